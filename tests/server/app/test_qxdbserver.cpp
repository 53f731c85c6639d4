// The real QXDBServer program, started as a child process in a temporary
// home folder and spoken to over HTTP on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unitLog.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

using testsupport::TServerProcess;

namespace {

std::string PortConfig(int Port) {
    return "QXRemoteIntermediateServerListenPort=" + std::to_string(Port) + "\r\n";
}

unsigned ModeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::string DecodedLog(const std::string& DataFolder) {
    return testsupport::DecodedServerLog(DataFolder);
}

std::string RootPassword(const TServerProcess& S) {
    std::string p = S.ReadDataFile("acl/permissions.lst");
    std::size_t a = p.find("Root Password=");
    if (a == std::string::npos) return {};
    a += 14;
    return p.substr(a, p.find('\r', a) - a);
}

}  // namespace

// A first start on an empty folder: private folders, default access lists
// with a generated root password that the log points to but never shows,
// the information file, 404 for an unknown module, and an orderly stop on
// SIGTERM that removes the information file.
TEST(QXDBServerProgram, FirstStartServesAndStopsInOrder) {
    // No configuration at all: the default port, or one of the ten above it
    // when a server of this machine holds it.
    TServerProcess s;
    ASSERT_TRUE(s.Start()) << s.Output();
    int port = s.Port();
    EXPECT_GE(port, 23460);
    EXPECT_LE(port, 23470);
    EXPECT_EQ(s.ReadDataFile("dbsrvinfolog.dat"),
              "ListenPort=" + std::to_string(port) + "\r\nSrvBuild=1\r\n");

    for (const char* d : {"", "logs", "acl", "QXDB", "Dump"})
        EXPECT_EQ(ModeOf(s.DataFolder + d), 0700u) << d;
    for (const char* f : {"users.lst", "groups.lst", "permissions.lst"})
        EXPECT_EQ(ModeOf(s.DataFolder + "acl/" + f), 0600u) << f;
    std::string password = RootPassword(s);
    EXPECT_GE(password.size(), 20u);

    auto reply = s.Request("/qxdb/?Module=NoSuchModule");
    EXPECT_EQ(reply.Status, 404);

    s.Stop(SIGTERM);
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(s.DataFolder + "dbsrvinfolog.dat"));

    std::string log = DecodedLog(s.DataFolder);
    EXPECT_NE(log.find("the root password is in " + s.DataFolder + "acl/permissions.lst"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_NE(log.find("[Info] ServiceStop - end"), std::string::npos);
    // The options load at create and at start; the system entry comes once.
    EXPECT_EQ(log.find("== System Info"), log.rfind("== System Info"));
    EXPECT_NE(log.find("== System Info"), std::string::npos);
}

// Access lists that exist are never replaced, and a second start keeps the
// root password of the first.
TEST(QXDBServerProgram, ExistingAccessListsAreKept) {
    TServerProcess s;
    s.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
    std::filesystem::create_directories(s.DataFolder + "acl");
    std::ofstream(s.DataFolder + "acl/users.lst") << "alice=secret\r\n";
    ASSERT_TRUE(s.Start()) << s.Output();
    s.Stop();
    ASSERT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(s.ReadDataFile("acl/users.lst"), "alice=secret\r\n");
    EXPECT_FALSE(std::filesystem::exists(s.DataFolder + "acl/permissions.lst"));
}

// With the configured port taken the server listens on the next one and the
// information file says so; a port that is no number falls back to the
// default with a warning instead of ending the server.
TEST(QXDBServerProgram, TakenPortMovesToTheNextAndBadPortFallsBack) {
    int busyPort = 0;
    int busy = testsupport::ListenLoopback(4, busyPort);
    // The listener binds all addresses; the loopback holder must block it.
    TServerProcess s;
    s.WriteConfig(PortConfig(busyPort));
    ASSERT_TRUE(s.Start()) << s.Output();
    EXPECT_GT(s.Port(), busyPort);
    EXPECT_LE(s.Port(), busyPort + 10);
    EXPECT_EQ(s.Request("/?Module=none").Status, 404);
    s.Stop();
    EXPECT_EQ(s.WaitExit(), 0);
    ::close(busy);

    TServerProcess bad;
    bad.WriteConfig("QXRemoteIntermediateServerListenPort=abc\r\n");
    ASSERT_TRUE(bad.Start({}, false));
    int p = bad.WaitForPort();
    // 23460 itself may be taken on a shared machine: any port of its range.
    EXPECT_GE(p, 23460) << bad.Output();
    EXPECT_LE(p, 23470);
    bad.Stop();
    EXPECT_EQ(bad.WaitExit(), 0);
    EXPECT_NE(DecodedLog(bad.DataFolder).find("[Warning] [S] Invalid listen port \"abc\""),
              std::string::npos);
}

// The program listens on an IPv6 address it is given, as the desktop's
// client connects to one ("::1" was refused as if every port were taken);
// an address it cannot take is refused naming why.
TEST(QXDBServerProgram, AnIPv6BindAddressIsServedAndABadOneIsNamed) {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loop{};
    loop.sin6_family = AF_INET6;
    loop.sin6_addr = in6addr_loopback;
    const bool hasV6 =
        probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loop), sizeof loop) == 0;
    if (probe >= 0) ::close(probe);
    if (!hasV6) GTEST_SKIP() << "no IPv6 loopback on this host";
    TServerProcess s;
    s.BindLoopback = false;
    s.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(s.Start({"-BindAddress:::1"})) << s.Output();
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    loop.sin6_port = htons(static_cast<uint16_t>(s.Port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&loop), sizeof loop), 0);
    const std::string request = "GET /status.dl HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // HTTP/1.0 without keep-alive: the answer ends with the stream.
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, std::size_t(n));
    ::close(fd);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200") << got;
    s.Stop();
    EXPECT_EQ(s.WaitExit(), 0);

    TServerProcess bad;
    bad.BindLoopback = false;
    bad.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(bad.Start({"-BindAddress:localhost"}, false));
    EXPECT_NE(bad.WaitExit(), 0);
    EXPECT_NE(bad.Output().find("The bind address localhost is no IPv4 or IPv6 address"),
              std::string::npos)
        << bad.Output();
}

// Folders that exist already, made by an earlier run or by hand with
// another mode, are made private at start as new ones are: the data folder,
// its logs, access lists, databases and dumps, and a log folder named by a
// switch.
TEST(QXDBServerProgram, ExistingDataAndLogFoldersAreMadePrivate) {
    const unsigned modes[] = {0755, 0777, 0750, 0711, 0705, 0700};
    for (unsigned mode : modes) {
        TServerProcess s;
        s.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
        const std::string logs = s.Root + "/own logs/";
        std::vector<std::string> folders = {logs, logs + "logs"};
        for (const char* d : {"", "acl", "QXDB", "Dump"}) folders.push_back(s.DataFolder + d);
        for (const std::string& f : folders) {
            std::filesystem::create_directories(f);
            ASSERT_EQ(::chmod(f.c_str(), mode), 0);
        }
        ASSERT_TRUE(s.Start({"-LogFolder:" + logs})) << s.Output();
        for (const std::string& f : folders)
            EXPECT_EQ(ModeOf(f), 0700u) << std::oct << mode << " " << f;
        s.Stop();
        EXPECT_EQ(s.WaitExit(), 0);
        // The log says which folders were opened to others.
        const std::string log = DecodedLog(logs);
        EXPECT_EQ(log.find("Other users can open the data folder"), std::string::npos) << log;
        EXPECT_EQ(log.find("Other users could open " + s.DataFolder + ";") != std::string::npos,
                  mode != 0700)
            << std::oct << mode << "\n"
            << log;
    }
}

// A second server on the same data folder is refused with a clear message
// and exit code 2, and the first one goes on serving.
TEST(QXDBServerProgram, SecondInstanceOnTheSameFolderIsRefused) {
    TServerProcess s;
    s.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(s.Start()) << s.Output();

    TServerProcess second;
    second.KeepFolder = true;  // s owns the folder
    second.Root = s.Root;
    second.DataFolder = s.DataFolder;
    ASSERT_TRUE(second.Start({}, false));
    EXPECT_EQ(second.WaitExit(), 2);
    EXPECT_NE(second.Output().find("Another QXDBServer (pid " + std::to_string(s.Pid()) +
                                   ") is using the data folder"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(s.Request("/?Module=none").Status, 404);
    s.Stop();
    EXPECT_EQ(s.WaitExit(), 0);
}

// Restart needs an authenticated user with the right to it. The guest from
// loopback is a known user (403, not 401) but may not restart; a wrong root
// password is 401; root restarts with the query form, a member of "admins"
// with the desktop's "/restart" form; both end the process with exit code 1.
TEST(QXDBServerProgram, RestartNeedsTheRight) {
    TServerProcess s;
    s.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(s.Start()) << s.Output();
    const std::string root = "root:" + RootPassword(s);

    struct Case {
        std::string Target, Credentials;
        bool WithAuth;
        int Status;
    };
    const std::vector<Case> refused = {
        {"/?Module=restart", "", false, 403},           // no credentials: the guest
        {"/restart", "commonguest:", true, 403},        // the built-in guest
        {"/?Module=RESTART", "root:wrong", true, 401},  // wrong root password
        {"/restart", "root:", true, 401},               // root never without a password
        {"/?Module=restart", "nobody:x", true, 401},    // unknown user
    };
    for (const Case& c : refused)
        EXPECT_EQ(s.Request(c.Target, c.Credentials, c.WithAuth).Status, c.Status)
            << c.Target << " " << c.Credentials;
    EXPECT_TRUE(s.Running());

    // A restart's stop waits for the databases the start makes; one that
    // outlasts the restart's watchdog ends halted and leaves the information
    // file. The restart below comes after the server has made them.
    ASSERT_TRUE(testsupport::WaitFor([&] {
        const std::string log = testsupport::DecodedServerLog(s.DataFolder);
        std::size_t made = 0;
        for (std::size_t at = log.find("was made at start"); at != std::string::npos;
             at = log.find("was made at start", at + 1))
            ++made;
        return made == 2;
    })) << s.OutputAndLog();

    auto reply = s.Request("/?Module=Restart", root, true);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Body.find("Shutting down..."), std::string::npos);
    EXPECT_EQ(s.WaitExit(), 1);
    EXPECT_FALSE(std::filesystem::exists(s.DataFolder + "dbsrvinfolog.dat"));

    // A member of "admins", with the desktop's form of the request.
    std::ofstream(s.DataFolder + "acl/users.lst") << "commonguest=\r\nadmin=adminpw\r\n";
    std::ofstream(s.DataFolder + "acl/groups.lst") << "[admins]\r\nadmin\r\n\r\n";
    ASSERT_TRUE(s.Start()) << s.Output();
    EXPECT_EQ(s.Request("/restart", "admin:wrong", true).Status, 401);
    EXPECT_EQ(s.Request("/restart", "admin:adminpw", true).Status, 200);
    EXPECT_EQ(s.WaitExit(), 1);
}

// The status requests are answered by the hook without any login.
TEST(QXDBServerProgram, StatusPageNeedsNoLogin) {
    TServerProcess s;
    s.WriteConfig(PortConfig(testsupport::FreeLoopbackPort()));
    ASSERT_TRUE(s.Start()) << s.Output();
    auto reply = s.Request("/status.html");
    s.Stop();
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Body.find("QXDBServer status"), std::string::npos);
}

TEST(QXDBServerProgram, HelpListsTheSwitches) {
    TServerProcess s;
    ASSERT_TRUE(s.Start({"--help"}, false));
    EXPECT_EQ(s.WaitExit(), 0);
    for (const char* sw :
         {"-DataFolder:", "-MapDataFoldersToCurrent", "-UseConfigFromCurrentFolder",
          "-BindAddress:", "-install", "-uninstall"})
        EXPECT_NE(s.Output().find(sw), std::string::npos) << sw;
    EXPECT_FALSE(std::filesystem::exists(s.DataFolder)) << "help touches no data folder";
}

// Where the data and the configuration are: "-MapDataFoldersToCurrent" puts
// both in "data/" beside the program; "-UseConfigFromCurrentFolder" reads the
// configuration beside the program while the data stay in the XDG folder;
// "-DataFolder:" names the folder outright.
TEST(QXDBServerProgram, DataFolderAndConfigSwitches) {
    struct Case {
        std::vector<std::string> Args;
        std::string Config;  // below the home folder
        std::string Data;    // below the home folder
    };
    const std::vector<Case> cases = {
        {{"-MapDataFoldersToCurrent"}, "bin/data/dbsrvconfig.dat", "bin/data/"},
        {{"-useconfigfromcurrentfolder"}, "bin/dbsrvconfig.dat", "data/Velocast/"},
        {{"-DataFolder:{root}/elsewhere/srv"}, "elsewhere/srv/dbsrvconfig.dat", "elsewhere/srv/"},
    };
    for (const Case& c : cases) {
        TServerProcess s;
        std::filesystem::create_directories(s.Root + "/bin");
        std::filesystem::copy_file(s.Executable, s.Root + "/bin/QXDBServer");
        s.Executable = s.Root + "/bin/QXDBServer";
        std::string config = s.Root + "/" + c.Config;
        std::filesystem::create_directories(std::filesystem::path(config).parent_path());
        int port = testsupport::FreeLoopbackPort();
        std::ofstream(config) << PortConfig(port);
        s.DataFolder = s.Root + "/" + c.Data;
        std::vector<std::string> args = c.Args;
        for (std::string& a : args)
            if (a.find("{root}") != std::string::npos) a.replace(a.find("{root}"), 6, s.Root);
        ASSERT_TRUE(s.Start(args)) << c.Args[0] << "\n" << s.Output();
        EXPECT_EQ(s.Port(), port) << c.Args[0];
        s.Stop();
        EXPECT_EQ(s.WaitExit(), 0);
    }
}

namespace {

// Whether process Pid has ended: gone, or a zombie its new parent has not
// reaped yet.
bool Ended(pid_t Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t paren = line.rfind(')');
    return paren == std::string::npos || line.compare(paren + 1, 2, " Z") == 0;
}

}  // namespace

// A test program killed outright (CTest's time-out sends SIGKILL) leaves no
// server of its own running: here the program is a forked child that starts
// a server the usual way and is killed with it still listening.
TEST(QXDBServerProgram, AServerEndsWithTheTestProgramThatStartedIt) {
    const std::string temp =
        (std::filesystem::temp_directory_path() / ("orphan-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(temp);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(pipeFds[0]);
        ::setenv("TMPDIR", temp.c_str(), 1);
        TServerProcess server;
        const pid_t pid = server.Start() ? server.Pid() : -1;
        (void)!::write(pipeFds[1], &pid, sizeof pid);
        for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    pid_t serverPid = -1;
    const bool told = ::read(pipeFds[0], &serverPid, sizeof serverPid) == sizeof serverPid;
    ::close(pipeFds[0]);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(told && serverPid > 0) << "the child program started no server";
    const bool ended = testsupport::WaitFor([&] { return Ended(serverPid); });
    if (!ended) ::kill(serverPid, SIGKILL);
    EXPECT_TRUE(ended) << "the server outlived the program that started it";
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
}
