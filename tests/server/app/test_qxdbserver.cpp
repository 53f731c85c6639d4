// The real QXDBServer program, started as a child process in a temporary
// home folder and spoken to over HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/unitLog.h"
#include "tests/support/EndWithParent.h"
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

namespace {

// Address:Port as a socket address, as a client would name it (an IPv6
// address may be in brackets and carry a zone); null when it is none.
addrinfo* NumericAddress(std::string Address, int Port) {
    if (Address.size() > 2 && Address.front() == '[' && Address.back() == ']')
        Address = Address.substr(1, Address.size() - 2);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    return ::getaddrinfo(Address.c_str(), std::to_string(Port).c_str(), &hints, &found) == 0
               ? found
               : nullptr;
}

// A listener of this process on Address:Port, so that the server finds the
// port in use; -1 when it could not be made.
int HoldPort(const std::string& Address, int Port) {
    addrinfo* a = NumericAddress(Address, Port);
    if (!a) return -1;
    int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port may wait after a connection of the row before: listening, it
    // is in use all the same.
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd >= 0 && (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(a);
    return fd;
}

// The status line the server answers on Address:Port.
std::string StatusLineFrom(const std::string& Address, int Port) {
    addrinfo* a = NumericAddress(Address, Port);
    if (!a) return "no address";
    const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    ::freeaddrinfo(a);
    const std::string request = "GET /?Module=none HTTP/1.0\r\n\r\n";
    std::string got;
    if (connected &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        // HTTP/1.0: the answer ends with the connection.
        char buf[4096];
        for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, testsupport::kEventDeadlineMs) > 0;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
    }
    if (fd >= 0) ::close(fd);
    return connected ? got.substr(0, got.find("\r\n")) : "not connected";
}

// What the real server does with -BindAddress:Address on the configured
// port Port: the answer it gives there when it listens, the lines it
// writes about where it listens or why it does not, its exit code, and how
// many ports above Port it tried.
std::string BindOutcome(const std::string& Address, int Port) {
    TServerProcess s;
    s.BindLoopback = false;
    s.WriteConfig(PortConfig(Port));
    if (!s.Start({"-BindAddress:" + Address}, false)) return "not started";
    std::string outcome;
    const int bound = s.WaitForPort();
    if (bound > 0) {
        outcome = StatusLineFrom(Address, bound) + "; ";
        s.Stop();
    }
    const int code = s.WaitExit();
    std::istringstream said(s.Output());
    for (std::string line; std::getline(said, line);)
        if (line.rfind("Listening on ", 0) == 0 ||
            (line.rfind("QXDBServer: ", 0) == 0 && line.rfind("QXDBServer: data folder ", 0) != 0))
            outcome += line + "; ";
    const std::string log = DecodedLog(s.DataFolder);
    int tries = 0;
    for (std::size_t at = log.find("Attempt to bind interface port: "); at != std::string::npos;
         at = log.find("Attempt to bind interface port: ", at + 1))
        ++tries;
    return outcome + "exit " + std::to_string(code) + ", " + std::to_string(tries) + " more ports";
}

// Puts this process into a network of its own: the loopback interface only,
// up, holding 127.0.0.1, ::1 and the link-local fe80::1. Empty when done,
// else why it could not be made.
std::string EnterPrivateNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one, in a user namespace of its own,
        // with the same ids there.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("no network namespace: ") + std::strerror(errno);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    const int s4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq up{};
    std::strcpy(up.ifr_name, "lo");
    const bool isUp =
        ::ioctl(s4, SIOCGIFFLAGS, &up) == 0 &&
        (up.ifr_flags = short(up.ifr_flags | IFF_UP), ::ioctl(s4, SIOCSIFFLAGS, &up) == 0);
    ::close(s4);
    if (!isUp) return std::string("loopback not up: ") + std::strerror(errno);
    const int s6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in6_ifreq linkLocal{};
    ::inet_pton(AF_INET6, "fe80::1", &linkLocal.ifr6_addr);
    linkLocal.ifr6_prefixlen = 64;
    linkLocal.ifr6_ifindex = int(::if_nametoindex("lo"));
    const bool added = s6 >= 0 && ::ioctl(s6, SIOCSIFADDR, &linkLocal) == 0;
    if (s6 >= 0) ::close(s6);
    return added ? std::string() : std::string("fe80::1 not added: ") + std::strerror(errno);
}

// Runs Body in a child process in a network of its own (see
// EnterPrivateNetwork) and returns its lines; one line "!" and the reason
// when no such network could be made.
std::vector<std::string> InPrivateNetwork(const std::function<std::vector<std::string>()>& Body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {"!no pipe"};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string text;
        const std::string why = EnterPrivateNetwork();
        // Set once in the namespace: entering it may clear it.
        testsupport::EndWithParent(parent);
        if (!why.empty()) {
            text = "!" + why + "\n";
        } else {
            for (const std::string& line : Body()) text += line + "\n";
        }
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(pipeFds[1], text.data() + sent, text.size() - sent);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        text.append(buf, std::size_t(n));
    ::close(pipeFds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// An address the server cannot bind is refused for its true reason, and
// only a port in use moves it on to the next port: a link-local address is
// served with a zone and refused without one saying so, an address this
// machine does not hold is named as such at once, a host name is no
// address. An IPv6 address is printed in brackets with its port. The rows
// run in a network of the test's own, where the loopback interface holds
// fe80::1 and every port is free but those the row holds.
TEST(QXDBServerProgram, ABindAddressIsRefusedOnlyForATrueReason) {
    constexpr int kPort = 47240;
    struct TRow {
        const char* Address;
        int Held;  // ports from kPort up held on the address by the test
        std::string Outcome;
    };
    const std::string notFound = "HTTP/1.1 404 Module \"none\" not found; ";
    auto refused = [](const std::string& Why) {
        return "QXDBServer: " + Why + "; not started; exit 1, 0 more ports";
    };
    const TRow rows[] = {
        {"127.0.0.1", 1, notFound + "Listening on 127.0.0.1:47241; exit 0, 1 more ports"},
        {"::1", 1, notFound + "Listening on [::1]:47241; exit 0, 1 more ports"},
        {"[::1]", 0, notFound + "Listening on [::1]:47240; exit 0, 0 more ports"},
        {"::1", 11,
         "QXDBServer: Not listening: no port of 47240 and the ten above it could be bound on "
         "the address ::1; not started; exit 1, 10 more ports"},
        {"fe80::1%lo", 0, notFound + "Listening on [fe80::1%lo]:47240; exit 0, 0 more ports"},
        {"[fe80::1%1]", 0, notFound + "Listening on [fe80::1%1]:47240; exit 0, 0 more ports"},
        {"fe80::1", 0,
         refused("Not listening: the link-local address fe80::1 cannot be bound without a zone "
                 "that names its interface (address%interface)")},
        {"fe80::1%nosuch", 0,
         refused("Not listening: the zone of the address fe80::1%nosuch names no interface of "
                 "this machine")},
        {"fe80::2%lo", 0,
         refused("Not listening: the address fe80::2%lo is not one this machine holds")},
        {"::2", 0, refused("Not listening: the address ::2 is not one this machine holds")},
        {"1.2.3.4", 0, refused("Not listening: the address 1.2.3.4 is not one this machine holds")},
        {"localhost", 0,
         refused("The bind address localhost is no IPv4 or IPv6 address (a host name is not "
                 "looked up)")},
        {"fe80::1%", 0,
         refused("The bind address fe80::1% is no IPv4 or IPv6 address (a host name is not "
                 "looked up)")},
    };
    const std::vector<std::string> got = InPrivateNetwork([&] {
        std::vector<std::string> outcomes;
        for (const TRow& row : rows) {
            std::vector<int> held;
            for (int i = 0; i < row.Held; ++i) held.push_back(HoldPort(row.Address, kPort + i));
            const bool holding = std::count(held.begin(), held.end(), -1) == 0;
            outcomes.push_back(holding ? BindOutcome(row.Address, kPort) : "ports not held");
            for (int fd : held)
                if (fd >= 0) ::close(fd);
        }
        return outcomes;
    });
    if (got.size() == 1 && got[0].rfind('!', 0) == 0) GTEST_SKIP() << got[0].substr(1);
    ASSERT_EQ(got.size(), std::size(rows));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], rows[i].Outcome)
            << rows[i].Address << " with " << rows[i].Held << " ports held";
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
