// The main profile database on a Firebird server ("host:path") instead of a
// file of the embedded engine. Runs when a server answers on 127.0.0.1:3050
// (scripts/firebird-server starts Debian's); its SYSDBA password comes from
// MV_FIREBIRD_PASSWORD or Debian's /etc/firebird/3.0/SYSDBA.password.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "server/core/unitAccountDB.h"
#include "test_account_env.h"
#include "tests/support/TestSupport.h"

namespace {

std::string ServerPassword() {
    if (const char* p = std::getenv("MV_FIREBIRD_PASSWORD")) return p;
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ISC_PASSWORD=", 0) != 0) continue;
        std::string v = line.substr(13);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

}  // namespace

TEST_F(AccountDBTestBase, MainDatabaseOnAFirebirdServer) {
    std::string password = ServerPassword();
    if (!testsupport::LoopbackAccepts(3050) || password.empty())
        GTEST_SKIP() << "no Firebird server with a known SYSDBA password on 127.0.0.1:3050";
    const std::string oldUser = AccountDBUser(), oldPassword = AccountDBPassword();
    SetAccountDBLogin("SYSDBA", password);

    // The server's own account writes the file: the folder is open to it.
    TTempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string path = "127.0.0.1:" + dir.File("main.rdb");
    {
        TAccountDB db;
        ASSERT_EQ(db.CreateDatabase(path), 0) << TAccountLogCapture::Instance().Joined();
        db.SetTransactionMode(0);
        db.StartTransaction();
        ASSERT_EQ(db.AddDBCompanySmartStart(), 0);
        TDBCompany c;
        c.QX_CompanyUIN = "CMP-REMOTE";
        c.QX_CompanyRev = 1;
        c.CI_CompanyName = "Remote \"Inc\"";
        ASSERT_EQ(db.AddDBCompanySmart(&c), 0) << TAccountLogCapture::Instance().Joined();
        db.CommitTransaction();
        db.CloseDatabase();
    }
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
