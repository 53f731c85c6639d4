// Starts the real QXDBServer program as a child process in a temporary home
// folder (HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into it), finds its
// port in "dbsrvinfolog.dat", speaks HTTP to it and stops it with a signal.
//
// A test target that uses it calls mv_uses_server_executable(<target>) in
// its CMakeLists.txt, which builds the program first and defines
// MV_QXDBSERVER_EXE. Typical use:
//
//   testsupport::TServerProcess server;
//   server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
//                      std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
//   ASSERT_TRUE(server.Start());            // waits until it listens
//   auto reply = server.Request("/status.dl");
//   server.Stop();                          // SIGTERM
//   EXPECT_EQ(server.WaitExit(), 0);
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unitLog.h"
#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

#ifdef MV_QXDBSERVER_EXE
inline std::string ServerExecutable() {
    return MV_QXDBSERVER_EXE;
}
#endif

inline std::string ReadWholeFile(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The server's default log in its data folder, deciphered, and its size.
inline std::string DecodedServerLog(const std::string& DataFolder) {
    std::string text;
    for (auto& e : std::filesystem::directory_iterator(DataFolder)) {
        if (e.path().filename().string().rfind("dbsrv_assertions", 0) != 0) continue;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += DecodeLogLine(line) + "\n";
        }
    }
    return text;
}

inline uintmax_t ServerLogBytes(const std::string& DataFolder) {
    uintmax_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(DataFolder))
        if (e.path().filename().string().rfind("dbsrv_assertions", 0) == 0) n += e.file_size();
    return n;
}

// The resident memory (MiB) and the processor time used so far (user and
// system, seconds) of a running process; 0 when it is gone.
inline long RssMiB(pid_t Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

inline double CpuSeconds(pid_t Pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(Pid) + "/stat");
    const std::size_t p = stat.rfind(')');
    if (p == std::string::npos) return 0;
    unsigned long long ut = 0, st = 0;
    // After ") ": state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime.
    if (std::sscanf(stat.c_str() + p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                    &ut, &st) != 2)
        return 0;
    return double(ut + st) / double(::sysconf(_SC_CLK_TCK));
}

inline std::string Base64(const std::string& In) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < In.size(); i += 3) {
        unsigned v =
            (unsigned char)In[i] << 16 | (unsigned char)In[i + 1] << 8 | (unsigned char)In[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == In.size()) {
        unsigned v = (unsigned char)In[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == In.size()) {
        unsigned v = (unsigned char)In[i] << 16 | (unsigned char)In[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

struct THttpReply {
    int Status = 0;  // 0 when no answer came
    std::string Head;
    std::string Body;
    std::string Failure;  // with Status 0: what went wrong, for the test's message
};

// One HTTP/1.1 GET (or POST with a body) to 127.0.0.1:Port with
// "Connection: close"; Credentials "user:password" adds Basic authorization.
// The exchange is bounded by the suite's event deadline only: a server that
// is slow on a loaded machine (a first database to open, a busy disk) is
// waited for, and only a lost answer ends in Status 0 with Failure set. The
// whole request is written (a short write is continued); when the server
// stops reading early, its answer is still read.
inline THttpReply HttpRequest(int Port, const std::string& Target,
                              const std::string& Credentials = std::string(), bool WithAuth = false,
                              const std::string& Body = std::string()) {
    THttpReply r;
    const auto until = std::chrono::steady_clock::now() + kEventDeadline;
    // Milliseconds left of the deadline, for poll (at least 1 while any).
    auto left = [&until]() -> int {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
        return ms <= 0 ? 0 : int(std::max<long long>(1, ms));
    };
    // Waits until fd is ready for Events or the deadline passes.
    auto ready = [&left](int fd, short Events) {
        for (;;) {
            const int ms = left();
            if (ms == 0) return false;
            pollfd p{fd, Events, 0};
            const int n = ::poll(&p, 1, ms);
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    };
    const int fd = ConnectLoopback(Port);
    if (fd < 0) {
        r.Failure = "cannot connect to 127.0.0.1:" + std::to_string(Port);
        return r;
    }
    std::string req =
        (Body.empty() ? "GET " : "POST ") + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (WithAuth || !Credentials.empty())
        req += "Authorization: Basic " + Base64(Credentials) + "\r\n";
    if (!Body.empty()) req += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
    req += "Connection: close\r\n\r\n" + Body;
    std::string writeFailure;
    for (std::size_t sent = 0; sent < req.size();) {
        if (!ready(fd, POLLOUT)) {
            writeFailure = "request not written within the event deadline";
            break;
        }
        const ssize_t n =
            ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            writeFailure = std::string("request write failed: ") + std::strerror(errno);
            break;
        }
    }
    std::string all;
    std::string readFailure;
    char buf[8192];
    for (;;) {
        if (!ready(fd, POLLIN)) {
            readFailure = "no complete answer within the event deadline";
            break;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) {
            readFailure = n == 0 ? "connection closed before a complete answer"
                                 : std::string("read failed: ") + std::strerror(errno);
            break;
        }
        all.append(buf, static_cast<std::size_t>(n));
        // The server may keep the connection; stop once the body is complete.
        std::size_t end = all.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string head = all.substr(0, end);
        std::size_t cl = head.find("Content-Length: ");
        if (cl != std::string::npos &&
            all.size() >= end + 4 + std::strtoul(head.c_str() + cl + 16, nullptr, 10))
            break;
    }
    ::close(fd);
    std::size_t end = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
        r.Failure = writeFailure.empty() ? readFailure : writeFailure + "; " + readFailure;
        return r;
    }
    r.Status = std::atoi(all.c_str() + 9);
    r.Head = all.substr(0, end);
    r.Body = all.substr(end + 4);
    return r;
}

class TServerProcess {
public:
    // Exe: the program to run. A fresh temporary home folder is made in Base
    // (TempBase() when empty).
    explicit TServerProcess(std::string Exe
#ifdef MV_QXDBSERVER_EXE
                            = ServerExecutable()
#endif
                                ,
                            const std::string& Base = std::string())
        : Executable(std::move(Exe)) {
        std::string tmpl = (Base.empty() ? TempBase() : Base) + "/qxdbsrv-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        Root = ::mkdtemp(buf.data());
        DataFolder = Root + "/data/Velocast/";
    }
    ~TServerProcess() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (!KeepFolder) {
            std::error_code ec;
            std::filesystem::remove_all(Root, ec);
        }
    }
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    std::string Executable;  // the program Start runs
    std::string Root;        // the temporary home folder
    std::string DataFolder;  // the server's default data folder below it
    bool KeepFolder = false;
    // Start passes "-BindAddress:127.0.0.1" first unless this is cleared.
    bool BindLoopback = true;

    // Writes "dbsrvconfig.dat" into the data folder (made when missing).
    void WriteConfig(const std::string& Text) {
        CreatePrivateFolders(DataFolder);
        std::ofstream(DataFolder + "dbsrvconfig.dat", std::ios::binary) << Text;
        ::chmod((DataFolder + "dbsrvconfig.dat").c_str(), 0600);
    }

    // Starts the program with Args and "-BindAddress:127.0.0.1" (see
    // BindLoopback); with Wait,
    // waits until the information file names a port. False when the program
    // could not be started or did not listen within TimeoutMs.
    bool Start(const std::vector<std::string>& Args = {}, bool Wait = true,
               int TimeoutMs = kEventDeadlineMs) {
        FPort = -1;
        FExitCode = -1;
        std::vector<std::string> words{Executable};
        if (BindLoopback) words.push_back("-BindAddress:127.0.0.1");
        words.insert(words.end(), Args.begin(), Args.end());
        std::string out = Root + "/output.txt";
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            EndWithParent(parent);
            ::setenv("HOME", Root.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (Root + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (Root + "/config").c_str(), 1);
            ::unsetenv("FIREBIRD_LOCK");
            ::unsetenv("FIREBIRD_TMP");
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
            // The test process may block signals in its threads; the child
            // starts with none blocked.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(Executable.c_str(), argv.data());
            ::_exit(127);
        }
        FPid = pid;
        return !Wait || WaitForPort(TimeoutMs) > 0;
    }

    // The port the information file names once it names one above 0; -1
    // when the program ended or the time ran out first.
    int WaitForPort(int TimeoutMs = kEventDeadlineMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            std::string info = ReadWholeFile(DataFolder + "dbsrvinfolog.dat");
            std::size_t p = info.find("ListenPort=");
            if (p != std::string::npos) {
                int port = std::atoi(info.c_str() + p + 11);
                if (port > 0) return FPort = port;
            }
            if (!Running()) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    int Port() const {
        return FPort;
    }
    pid_t Pid() const {
        return FPid;
    }

    THttpReply Request(const std::string& Target, const std::string& Credentials = std::string(),
                       bool WithAuth = false) {
        return HttpRequest(FPort, Target, Credentials, WithAuth);
    }

    void Stop(int Signal = SIGTERM) {
        if (FPid > 0) ::kill(FPid, Signal);
    }

    // Whether the child still runs (reaps it when it ended).
    bool Running() {
        if (FPid <= 0) return false;
        int status = 0;
        pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == 0) return true;
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        FPid = -1;
        return false;
    }

    // The exit code (128 + signal when a signal ended it); -1 when it still
    // runs after TimeoutMs.
    int WaitExit(int TimeoutMs = kEventDeadlineMs) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (Running()) {
            if (std::chrono::steady_clock::now() >= until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return FExitCode;
    }

    // What the program wrote to its standard output and error.
    std::string Output() const {
        return ReadWholeFile(Root + "/output.txt");
    }
    // The output and the main log, for a failure to show what the program
    // met (a stop that took too long, say, is only in its log).
    std::string OutputAndLog() const {
        std::string log;
        try {
            log = DecodedServerLog(DataFolder);
        } catch (const std::exception& e) {
            log = e.what();
        }
        return Output() + "--- log ---\n" + log;
    }
    std::string ReadDataFile(const std::string& Name) const {
        return ReadWholeFile(DataFolder + Name);
    }

private:
    pid_t FPid = -1;
    int FPort = -1;
    int FExitCode = -1;
};

// The configuration line that puts the program on a free loopback port.
inline std::string FreePortConfig() {
    return "QXRemoteIntermediateServerListenPort=" + std::to_string(FreeLoopbackPort()) + "\r\n";
}

// Starts the program on a free loopback port, with Extra lines of
// configuration; false, with its output on standard error, when it did not
// start.
inline bool StartOnFreePort(TServerProcess& Server, const std::string& Extra = std::string()) {
    Server.WriteConfig(FreePortConfig() + Extra);
    if (Server.Start()) return true;
    std::fprintf(stderr, "QXDBServer did not start: %s\n", Server.Output().c_str());
    return false;
}

}  // namespace testsupport
