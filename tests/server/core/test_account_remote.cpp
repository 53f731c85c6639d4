// The main profile database on a Firebird server ("host:path") instead of a
// file of the embedded engine, on a Firebird server of the test's own.
#include <memory>
#include <string>

#include "server/core/unitAccountDB.h"
#include "test_account_env.h"
#include "tests/support/FirebirdServer.h"

// Creates the main database through a server connection, stores one company in a committed
// transaction, closes, and reads the company back through a second TAccountDB. The same path is
// then opened with a wrong password and must be refused. The login is set outside the database
// objects, so it is saved first and put back at the end.
TEST_F(AccountDBTestBase, MainDatabaseOnAFirebirdServer) {
    if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty())
        GTEST_SKIP() << off;
    const testsupport::TFirebirdServer firebird;
    ASSERT_TRUE(firebird.Running()) << firebird.Error();
    const std::string oldUser = AccountDBUser(), oldPassword = AccountDBPassword();
    SetAccountDBLogin("SYSDBA", firebird.Password());

    TTempDir dir;
    const std::string path = firebird.Prefix() + dir.File("main.rdb");
    {
        TAccountDB db;
        ASSERT_EQ(db.CreateDatabase(path), 0) << TAccountLogCapture::Instance().Joined();
        db.SetTransactionMode(0);
        db.StartTransaction();
        ASSERT_EQ(db.AddDBCompanySmartStart(), 0);
        TDBCompany c;
        c.QX_CompanyUIN = "CMP-REMOTE";
        c.QX_CompanyRev = 1;
        // The quotes have to survive the trip into the SQL and back unchanged.
        c.CI_CompanyName = "Remote \"Inc\"";
        ASSERT_EQ(db.AddDBCompanySmart(&c), 0) << TAccountLogCapture::Instance().Joined();
        db.CommitTransaction();
        db.CloseDatabase();
    }
    // A new object with its own connection, so the row cannot come from memory of the first.
    TAccountDB again;
    ASSERT_EQ(again.OpenDatabase(path), 0);
    TDBCompanyList list;
    ASSERT_EQ(again.LoadDBCompanies(&list, "CMP-REMOTE"), 0);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.Items(0)->CI_CompanyName, "Remote \"Inc\"");
    again.CloseDatabase();

    SetAccountDBLogin("SYSDBA", "wrong");
    TAccountDB refused;
    EXPECT_NE(refused.OpenDatabase(path), 0) << "a Firebird server checks the password";
    SetAccountDBLogin(oldUser, oldPassword);
}
