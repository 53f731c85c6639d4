// Database files below folders named in any script, made and opened by the
// embedded engine and by a Firebird server, whatever the locale the process
// runs under; a name the engine can never take fails for good, naming the
// file.
#include "platform/db/FIBDatabase.h"

#include "FIBTestEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/FirebirdServer.h"
#include "tests/support/Locales.h"

namespace {

// Makes Path, opens it again and runs a statement on it; the first failure
// as text, empty when all went well.
std::string MakeAndOpen(const std::string& Path, const std::vector<std::string>& Login) {
    try {
        {
            TFIBDatabase db;
            db.SetDBName(Path);
            db.DBParams() = Login;
            db.CreateDatabase();
        }
        TFIBDatabase db;
        db.SetDBName(Path);
        db.DBParams() = Login;
        db.Open();
        TFIBTransaction tr;
        tr.SetDefaultDatabase(&db);
        TFIBQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        if (QueryRows(tr, q, "SELECT 1 FROM RDB$DATABASE") != std::vector<std::string>{"1"})
            return "no row from " + Path;
        q.FreeHandle();
        db.DropDatabase();
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// Run once per locale of the table.
class FIBPathsIn : public ::testing::TestWithParam<const char*> {};

TEST_P(FIBPathsIn, EmbeddedFilesBelowNonAsciiFolders) {
    FIBTestEngineSetup();
    TTempDir dir;
    testsupport::TLocaleScope scope(GetParam());
    for (const char* name : testsupport::kFolderNames) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = dir.Path() / name;
        std::filesystem::create_directories(folder);
        EXPECT_EQ(MakeAndOpen((folder / "db.fdb").string(), {"user_name=SYSDBA"}), "");
        EXPECT_FALSE(std::filesystem::exists(folder / "db.fdb"));
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, FIBPathsIn, ::testing::ValuesIn(testsupport::kLocales),
                         testsupport::LocaleTestName);

// A name that is no UTF-8 (a Latin-1 byte, as an old file system may hold)
// cannot reach the engine: it fails at once and for good, and says which file.
TEST(FIBPaths, NameTheEngineCannotTakeFailsForGoodNamingTheFile) {
    FIBTestEngineSetup();
    TTempDir dir;
    const std::filesystem::path folder = dir.Path() / "J\xfcrgen";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "db.fdb").string();
    TFIBDatabase db;
    db.SetDBName(path);
    db.DBParams() = {"user_name=SYSDBA"};
    try {
        db.CreateDatabase();
        FAIL() << "made " << path;
    } catch (const EFIBError& e) {
        EXPECT_TRUE(e.IsFinal()) << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// The same names on a Firebird server: the client hands the server the name
// as UTF-8 whatever this process's locale (the server runs under a UTF-8
// locale of its own).
TEST(FIBPaths, FilesBelowNonAsciiFoldersOnAFirebirdServer) {
    if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty())
        GTEST_SKIP() << off;
    const testsupport::TFirebirdServer firebird;
    ASSERT_TRUE(firebird.Running()) << firebird.Error();
    FIBTestEngineSetup();
    TTempDir dir;
    const std::vector<std::string> login = {"user_name=SYSDBA", "password=" + firebird.Password()};
    for (const char* locale : testsupport::kLocales) {
        testsupport::TLocaleScope scope(locale);
        const char* name = testsupport::kFolderNames.back();
        SCOPED_TRACE(std::string(locale) + " " + name);
        const std::filesystem::path folder = dir.Path() / locale / name;
        std::filesystem::create_directories(folder);
        EXPECT_EQ(MakeAndOpen(firebird.Prefix() + (folder / "db.fdb").string(), login), "");
    }
}

// A ':' in a local path: the engine reads a server's name up to the first
// one that is neither the path's first nor its last character, after
// following symbolic links. Such a file is never taken for a server's: it
// fails at once and for good, naming the file and the reason; a name the
// engine does take (a ':' at its very end) is made and opened.
TEST(FIBPaths, AColonInALocalPathIsNamedWithItsReasonNeverTakenForAServer) {
    FIBTestEngineSetup();
    TTempDir dir;
    std::filesystem::create_directories(dir.Path() / "12:30");
    std::filesystem::create_directories(dir.Path() / "plain");
    std::filesystem::create_symlink(dir.Path() / "12:30", dir.Path() / "plain" / "link");
    const struct {
        std::string Relative;
        bool Taken;
        std::string Told;
    } kCases[] = {
        {"12:30/db.fdb", false, "':'"},
        {"a:b/db.fdb", false, "':'"},
        {":lead/db.fdb", false, "':'"},
        {"trail:/db.fdb", false, "':'"},
        {"a:b:c/db.fdb", false, "':'"},
        {"plain/c:d.fdb", false, "':'"},
        {"plain/link/db.fdb", false, "leads to " + (dir.Path() / "12:30").string()},
        {"plain/db:", true, ""},
        {"plain/db.fdb", true, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Relative);
        const std::filesystem::path path = dir.Path() / c.Relative;
        std::filesystem::create_directories(path.parent_path());
        if (c.Taken) {
            EXPECT_EQ(MakeAndOpen(path.string(), {"user_name=SYSDBA"}), "");
            continue;
        }
        TFIBDatabase db;
        db.SetDBName(path.string());
        db.DBParams() = {"user_name=SYSDBA"};
        TFIBOpenFailure failure;
        EXPECT_FALSE(db.TryOpen(failure));
        EXPECT_TRUE(failure.Final);
        EXPECT_NE(failure.Message.find(path.string()), std::string::npos) << failure.Message;
        EXPECT_NE(failure.Message.find(c.Told), std::string::npos) << failure.Message;
        try {
            db.CreateDatabase();
            ADD_FAILURE() << "made " << path;
        } catch (const EFIBError& e) {
            EXPECT_TRUE(e.IsFinal()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Told), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}
