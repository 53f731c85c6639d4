// The real QXDBServer program with its data folder below a folder named in
// several scripts (a user's home such as /home/jürgen), under each locale a
// user may run it in: it makes and opens every database of its own there
// (main, company, planner, captchas), embedded and on a Firebird server;
// a database path the engine can never take fails at once, naming the path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/CommandRequests.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/Locales.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WireBytes.h"

using testsupport::TServerProcess;

namespace {

// The root password the server's first start wrote: the planner's modules
// let only root (and their group) in.
std::string RootPassword(const TServerProcess& S) {
    const std::string p = S.ReadDataFile("acl/permissions.lst");
    size_t a = p.find("Root Password=");
    if (a == std::string::npos) return {};
    a += 14;
    return p.substr(a, p.find('\r', a) - a);
}

// Commands 28 (the main database, and the planner's beside a local one), 26
// and 16 (a company database), then with Modules the planner and captcha
// modules (their databases, made at first use when local).
void UseEveryDatabase(TServerProcess& S, bool Modules) {
    auto client = testsupport::LoopbackClient(S.Port());
    ASSERT_EQ(client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase)), 0)
        << testsupport::DecodedServerLog(S.DataFolder);
    ASSERT_EQ(client->SendCommandToServer(*testsupport::AddCompanyRequest("CMP-PATH")), 0);
    ASSERT_EQ(client->SendCommandToServer(*testsupport::AddProductRequest("CMP-PATH", "APP-PATH")),
              0);
    if (!Modules) return;
    for (const char* query : {"MARQPlanner&Command=LoadHosts",
                              "RecognizedCaptchasDB&Command=FetchRecognizedCaptchas&ID=1"}) {
        const auto r = testsupport::HttpRequest(S.Port(), std::string("/?Module=") + query,
                                                "root:" + RootPassword(S), true);
        EXPECT_EQ(r.Status, 206) << query << " " << r.Body;
        EXPECT_EQ(r.Body, testsupport::Le32(0)) << query;
    }
}

}  // namespace

// Run once per locale of the table; the server runs under it too.
class ServerDataPathsIn : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerDataPathsIn, DatabasesBelowANonAsciiFolder) {
    testsupport::TLocaleScope scope(GetParam());
    testsupport::TNamedTempFolder home(testsupport::kFolderNames.back());
    testsupport::TScopedEnv tmp("TMPDIR", home.Folder);
    TServerProcess s(testsupport::TestServerExe());
    ASSERT_TRUE(testsupport::StartOnFreePort(s));
    UseEveryDatabase(s, true);
    const std::string qxdb = s.DataFolder + "QXDB/";
    for (const char* file : {"main.rdb", "marqplanner.rdb", "recognizedcaptchas.rdb"})
        EXPECT_TRUE(std::filesystem::exists(qxdb + file)) << qxdb + file;
    s.Stop();
    EXPECT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
}

INSTANTIATE_TEST_SUITE_P(Locales, ServerDataPathsIn, ::testing::ValuesIn(testsupport::kLocales),
                         testsupport::LocaleTestName);

// On a Firebird server: the databases' paths name a folder of the same kind
// (the planner's files there are made by hand, so only the profiles' are).
TEST(ServerDataPaths, DatabasesBelowANonAsciiFolderOnAFirebirdServer) {
    if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty())
        GTEST_SKIP() << off;
    const testsupport::TFirebirdServer firebird;
    ASSERT_TRUE(firebird.Running()) << firebird.Error();
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        testsupport::TLocaleScope scope(locale);
        testsupport::TNamedTempFolder home(testsupport::kFolderNames.back());
        const std::string db = firebird.Prefix() + home.Folder + "/";
        TServerProcess s(testsupport::TestServerExe());
        ASSERT_TRUE(testsupport::StartOnFreePort(
            s, "QXRemoteDBPath=" + db + "\r\nMARQPlannerDBPath=" + db +
                   "marqplanner.rdb\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" +
                   firebird.Password() + "\r\n"));
        UseEveryDatabase(s, false);
        s.Stop();
        EXPECT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
    }
}

// Data folders the engine cannot take: a byte that is no UTF-8 (Latin-1),
// and a ':' anywhere in a folder's name (the engine reads a server's name up
// to it, and a local path is never one). The main database fails once, not
// after rounds of retries; the log and the answer name the file and why.
TEST(ServerDataPaths, AFolderTheEngineCannotTakeFailsAtOnceNamingIt) {
    const struct {
        const char* Name;
        const char* Reason;
    } kCases[] = {{"J\xfcrgen", "UTF-8"}, {"home-a:b", "':'"}, {"12:30", "':'"},
                  {":lead", "':'"},       {"trail:", "':'"},   {"a:b:c", "':'"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        testsupport::TNamedTempFolder home(c.Name);
        testsupport::TScopedEnv tmp("TMPDIR", home.Folder);
        TServerProcess s(testsupport::TestServerExe(), home.Folder);
        ASSERT_TRUE(testsupport::StartOnFreePort(s));
        auto client = testsupport::LoopbackClient(s.Port());
        TakeLastFailureReason();
        EXPECT_NE(client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase)),
                  0);
        const std::string path = s.DataFolder + "QXDB/main.rdb";
        const std::string told = TakeLastFailureReason();
        EXPECT_NE(told.find(path), std::string::npos) << told;
        EXPECT_NE(told.find(c.Reason), std::string::npos) << told;
        s.Stop();
        EXPECT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
        const std::string log = testsupport::DecodedServerLog(s.DataFolder);
        EXPECT_NE(log.find(path), std::string::npos) << log;
        size_t tries = 0;
        for (size_t at = log.find("Main db creating Result negative"); at != std::string::npos;
             at = log.find("Main db creating Result negative", at + 1))
            ++tries;
        EXPECT_EQ(tries, 1u) << log;
    }
}

// The same folders reached through a symbolic link whose own path is plain:
// the engine follows the link before it reads the name, so the file fails
// as the folder does, and the reason says where the link leads.
TEST(ServerDataPaths, ALinkToAFolderTheEngineCannotTakeIsNamedAsSuch) {
    testsupport::TNamedTempFolder home("12:30");
    testsupport::TTempFolder plain("mvlink");
    const std::string link = plain.Path + "home";
    ASSERT_EQ(::symlink(home.Folder.c_str(), link.c_str()), 0);
    TServerProcess s(testsupport::TestServerExe(), link);
    ASSERT_TRUE(testsupport::StartOnFreePort(s));
    auto client = testsupport::LoopbackClient(s.Port());
    TakeLastFailureReason();
    EXPECT_NE(client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase)), 0);
    const std::string told = TakeLastFailureReason();
    EXPECT_NE(told.find(s.DataFolder + "QXDB/main.rdb"), std::string::npos) << told;
    EXPECT_NE(told.find("leads to " + home.Folder), std::string::npos) << told;
    s.Stop();
    EXPECT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
}
