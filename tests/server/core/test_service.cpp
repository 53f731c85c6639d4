// The server's start-up pieces in-process: options with their defaults and
// the listen-port fallback, the first-start access lists, the loopback rule
// of the password-less guest, and who may restart the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitMemoryStream.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitExtServer.h"
#include "server/core/unitExtServerACL.h"
#include "server/core/unitExtServerModule.h"
#include "server/core/unitOptions.h"
#include "server/core/unitQXDDBService.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TTempFolder;

unsigned ModeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string RootPasswordIn(const std::string& Folder) {
    TOptionsList p;
    p.LoadFromFile(Folder + "permissions.lst");
    return p.Items("Root Password");
}

// A module that answers 200, so that a test sees what access control let in.
class TGuestProbe : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "GuestProbe"; }
    static void InitModule() {}
    static void DoneModule() {}
    void SetOptions(const std::string&) override {}
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ACL) override {
        int32_t rc = TExtServerModule::ProcessRequest(UIN, Info, ACL);
        if (rc == 0) Info.ResultCode = 200;
        return rc;
    }
};

}  // namespace

TEST(ServerLoopback, RecognisesLoopbackPeersOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},        {"127.1.2.3", true},    {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},    {"192.168.127.1", false},
        {"127.0.0.1.evil", false},  {"127.example", false}, {"", false},
        {"::ffff:10.0.0.1", false}, {"127.0.0.", false},
    };
    for (const auto& [address, loopback] : cases)
        EXPECT_EQ(IsLoopbackAddress(address), loopback) << address;
}

// The default access lists: written only when none exists, private, with a
// fresh root password; the desktop's guest may use its modules from
// loopback, from nowhere else, and never restart the server.
TEST(ServerDefaultACL, GuestWorksLocallyOnly) {
    TTempFolder t;
    std::string acl = t.Path + "acl/";
    std::string passwordFile;
    ASSERT_TRUE(WriteDefaultACL(acl, passwordFile));
    EXPECT_EQ(passwordFile, acl + "permissions.lst");
    for (const char* f : {"users.lst", "groups.lst", "permissions.lst"})
        EXPECT_EQ(ModeOf(acl + f), 0600u) << f;
    const std::string root = RootPasswordIn(acl);
    EXPECT_GE(root.size(), 20u);
    EXPECT_FALSE(WriteDefaultACL(acl, passwordFile)) << "existing lists are never replaced";
    EXPECT_EQ(RootPasswordIn(acl), root);

    TTempFolder other;
    ASSERT_TRUE(WriteDefaultACL(other.Path, passwordFile));
    EXPECT_NE(RootPasswordIn(other.Path), root) << "every installation gets its own password";

    TExtServerACL a;
    ASSERT_EQ(a.SetFolder(acl, false), 0);
    struct Case {
        std::string User, Password, Object, Peer;
        int32_t Expected;
    };
    const std::vector<Case> cases = {
        {"commonguest", "", "modQXDBIServer", "127.0.0.1", 0},
        {"CommonGuest", "", "modQXDBIServer", "10.0.0.7", errIncorrectPassword},
        {"commonguest", "", "modQXDBIServer", "10.0.0.7", errIncorrectPassword},
        {"commonguest", "", "modMARQPlanner", "::1", errInsufficientRights},
        {"commonguest", "", "modRecognizedCaptchasDB", "127.0.0.1", errInsufficientRights},
        {"commonguest", "", "modinfo", "127.0.0.1", errInsufficientRights},
        {"commonguest", "", "modrestart", "127.0.0.1", errInsufficientRights},
        {"", "", "modQXDBIServer", "127.0.0.1", errInsufficientRights},
        {"", "", "modQXDBIServer", "10.0.0.7", errIncorrectPassword},
        {"root", root, "modrestart", "10.0.0.7", 0},
        {"root", "", "modrestart", "127.0.0.1", errIncorrectPassword},
    };
    for (const Case& c : cases)
        EXPECT_EQ(a.CheckRights(c.User, c.Password, c.Object, c.Peer), c.Expected)
            << c.User << " " << c.Object << " from " << c.Peer;
    EXPECT_TRUE(a.CheckUser("commonguest", "", "127.0.0.1"));
    EXPECT_FALSE(a.CheckUser("commonguest", "", "203.0.113.9"));
    EXPECT_FALSE(a.CheckUser("", "", "203.0.113.9"));
}

// The module server passes the peer to the user check: the same guest
// request is served from loopback and refused with 401 from elsewhere.
TEST(ServerDefaultACL, ModuleServerRefusesTheGuestFromOtherPeers) {
    static bool registered = [] {
        RegisterExtServerModule<TGuestProbe>();
        return true;
    }();
    (void)registered;
    TTempFolder t;
    std::string passwordFile;
    ASSERT_TRUE(WriteDefaultACL(t.Path, passwordFile));
    {
        std::ofstream p(t.Path + "permissions.lst", std::ios::app);
        p << "modGuestProbe=commonguest|admins|440\r\n";
    }
    TExtServer server(0, 0, false, true, 0);
    server.SetACLDir(t.Path);
    for (const auto& [peer, status] :
         std::vector<std::pair<std::string, int>>{{"127.0.0.1", 200}, {"198.51.100.4", 401}}) {
        TMemoryStream request, reply;
        THTTPBackendInfo info;
        info.RequestStream = &request;
        info.ReplyStream = &reply;
        info.URI = "/?Module=GuestProbe";
        ParseQueryParams(info.URI, info.Query);
        info.Login = "commonguest";
        info.RemoteIP = peer;
        server.DispatchRequest(info);
        EXPECT_EQ(info.ResultCode, status) << peer;
    }
}

TEST(ServerRestart, RecognisesBothForms) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/?Module=restart", true}, {"/qxdb/?Module=ReStArT", true},
        {"/restart", true},         {"/RESTART?x=1", true},
        {"/restartx", false},       {"/?Module=restarts", false},
        {"/status.dl", false},      {"/qxdb/restart", false},
    };
    for (const auto& [uri, restart] : cases) {
        THTTPBackendInfo info;
        info.URI = uri;
        ParseQueryParams(uri, info.Query);
        EXPECT_EQ(TQXDBServerService::IsRestartRequest(info), restart) << uri;
    }
}

// Only an authenticated user with the right restarts: root, or a member of
// "admins"; the guest never, whatever the lists say; a non-loopback guest is
// not even a user.
TEST(ServerRestart, NeedsAnAuthenticatedUserWithTheRight) {
    TTempFolder t;
    std::string passwordFile;
    ASSERT_TRUE(WriteDefaultACL(t.Path, passwordFile));
    const std::string root = RootPasswordIn(t.Path);
    std::ofstream(t.Path + "users.lst") << "commonguest=\r\nadmin=pw\r\nbob=pw2\r\n";
    std::ofstream(t.Path + "groups.lst") << "[admins]\r\nadmin\r\n\r\n";
    {
        // Even an "others" right on restart does not let the guest restart.
        std::ofstream p(t.Path + "permissions.lst", std::ios::app);
        p << "modrestart=root|admins|044\r\n";
    }
    TExtServer server(0, 0, false, true, 0);
    server.SetACLDir(t.Path);
    struct Case {
        std::string User, Password, Peer;
        int32_t Expected;
    };
    const std::vector<Case> cases = {
        {"root", root, "192.0.2.1", 0},     {"admin", "pw", "192.0.2.1", 0},
        {"bob", "pw2", "127.0.0.1", 0},  // others digit 4 in the appended line
        {"admin", "bad", "127.0.0.1", 401}, {"commonguest", "", "127.0.0.1", 403},
        {"", "", "127.0.0.1", 403},         {"commonguest", "", "192.0.2.1", 401},
        {"", "", "192.0.2.1", 401},
    };
    for (const Case& c : cases) {
        THTTPBackendInfo info;
        info.Login = c.User;
        info.Password = c.Password;
        info.RemoteIP = c.Peer;
        EXPECT_EQ(TQXDBServerService::CheckRestartRights(&server, info), c.Expected)
            << c.User << " from " << c.Peer;
    }
    THTTPBackendInfo info;
    info.Login = "root";
    info.Password = root;
    EXPECT_EQ(TQXDBServerService::CheckRestartRights(nullptr, info), 401) << "no ACL, no restart";
}

// The listen port: a number from 1 to 65535 is used; nothing, 0 and negative
// numbers silently give 23460; text and numbers beyond 65535 give 23460 too
// (with a warning) instead of ending the server.
TEST(ServerOptionsLoading, ListenPortAndDefaults) {
    TTempFolder t;
    DataFolder = t.Path;
    ConfigFile = t.Path + "dbsrvconfig.dat";
    const std::vector<std::pair<std::string, int32_t>> ports = {
        {"", 23460},      {"0", 23460},     {"-5", 23460},    {"abc", 23460},
        {"70000", 23460}, {"23461", 23461}, {" 2000 ", 2000},
    };
    for (const auto& [text, port] : ports) {
        std::ofstream(ConfigFile) << "QXRemoteIntermediateServerListenPort=" << text << "\r\n";
        ServerOptions = std::make_unique<TOptionsList>();
        EXPECT_TRUE(LoadServerOptions());
        EXPECT_EQ(ServerOptions->Ints("QXRemoteIntermediateServerListenPort"), port) << text;
    }
    TOptionsList& o = *ServerOptions;
    EXPECT_EQ(o.Items("QXRemoteDBPath"), t.Path + "QXDB/");
    EXPECT_EQ(o.Items("MARQPlannerDBPath"), t.Path + "QXDB/marqplanner.rdb");
    EXPECT_EQ(o.Items("RecognizedCaptchasDBPath"), t.Path + "QXDB/recognizedcaptchas.rdb");
    EXPECT_EQ(o.Items("AppData_Dir"), t.Path);
    EXPECT_EQ(DumpFolder, t.Path + "Dump/");
    EXPECT_EQ(ProfilerFile, t.Path + "dbsrvprofiler.dat");

    // "AppData_Dir" naming an existing folder replaces the data folder, as
    // written; an absolute dump folder stands as it is.
    TTempFolder other;
    std::ofstream(ConfigFile) << "AppData_Dir=" << other.Path
                              << "\r\nAutosearch2_Folder=/srv/dump/\r\n"
                              << "MARQPlannerDBPath=db:/x.rdb\r\n";
    ServerOptions = std::make_unique<TOptionsList>();
    EXPECT_TRUE(LoadServerOptions());
    EXPECT_EQ(DataFolder, other.Path);
    EXPECT_EQ(DumpFolder, "/srv/dump/");
    EXPECT_EQ(ServerOptions->Items("QXRemoteDBPath"), other.Path + "QXDB/");
    EXPECT_EQ(ServerOptions->Items("MARQPlannerDBPath"), "db:/x.rdb");

    // A missing file: false, and the defaults apply all the same.
    DataFolder = t.Path;
    ConfigFile = t.Path + "missing.dat";
    ServerOptions = std::make_unique<TOptionsList>();
    EXPECT_FALSE(LoadServerOptions());
    EXPECT_EQ(ServerOptions->Ints("QXRemoteIntermediateServerListenPort"), 23460);
    ServerOptions.reset();
    DoneServerGlobals();
}

namespace {
std::vector<std::string> gLogLines;
void CaptureLine(const std::string& Line) {
    gLogLines.push_back(Line);
}
}  // namespace

// The configuration can hold passwords: its text never reaches the log, the
// log names the file only, and a file that others can read gets one warning
// line (the options load twice at every start).
TEST(ServerOptionsLoading, ConfigTextStaysOutOfTheLog) {
    TTempFolder t;
    DataFolder = t.Path;
    ConfigFile = t.Path + "dbsrvconfig.dat";
    std::ofstream(ConfigFile) << "QXRemoteDBPassword=s3cret-value\r\n"
                              << "QXRemoteIntermediateServerUser_1=bob|pw-of-bob|Bob|\r\n";
    ::chmod(ConfigFile.c_str(), 0644);
    gLogLines.clear();
    SetExceptionLogWriter(&CaptureLine);
    for (int i = 0; i < 2; ++i) {
        ServerOptions = std::make_unique<TOptionsList>();
        EXPECT_TRUE(LoadServerOptions());
    }
    SetExceptionLogWriter(nullptr);
    int warnings = 0, configLines = 0;
    for (const std::string& line : gLogLines) {
        EXPECT_EQ(line.find("s3cret-value"), std::string::npos) << line;
        EXPECT_EQ(line.find("pw-of-bob"), std::string::npos) << line;
        if (line == "[Warning] [S] Config file is readable by other users: " + ConfigFile)
            ++warnings;
        if (line == "[Info] [S] Config: " + ConfigFile) ++configLines;
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(configLines, 2);
    EXPECT_EQ(ServerOptions->Items("QXRemoteDBPassword"), "s3cret-value");
    ServerOptions.reset();
    DoneServerGlobals();
}
