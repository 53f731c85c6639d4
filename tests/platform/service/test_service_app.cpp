#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/ServiceApp.h"
#include "tests/support/Deadline.h"

namespace fs = std::filesystem;

namespace {

std::string TempFolder() {
    char tmpl[] = "/tmp/mvsvc-XXXXXX";
    return std::string(::mkdtemp(tmpl)) + "/";
}

std::string ReadFile(const std::string& Name) {
    std::ifstream in(Name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Has(const std::string& Text, const std::string& Line) {
    return Text.find(Line) != std::string::npos;
}

// Runs Body in a child process and returns its exit code (128 + signal when
// a signal ended it).
template <class F>
int InChild(F Body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(Body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TRecordingService : public svc::TService {
public:
    TRecordingService() : svc::TService("TestService", "Test Service") {
        OnCreate = [this] { Events += "create "; };
        OnStart = [this](bool& Started) {
            Events += "start ";
            Started = StartResult;
        };
        OnStop = [this](bool&) { Events += "stop "; };
        OnDestroy = [this] { Events += "destroy "; };
    }
    void DoCustomControl(uint32_t Code) override {
        Events += "control" + std::to_string(Code) + " ";
        RequestStop(7);
    }
    std::string Events;
    bool StartResult = true;
};

}  // namespace

// The unit restarts the program only after a failure, keeps its files
// private and its privileges fixed; a system unit names the account, a
// user unit does not; words with blanks, quotes, "%" and "$" stay literal.
TEST(ServiceUnit, TextForUserAndSystemUnits) {
    svc::TServiceUnit u;
    u.ServiceName = "QXDBServerService";
    u.Description = "Velocast Database Server";
    u.ExecPath = "/opt/my apps/QXDBServer";
    u.Args = {"-DataFolder:/srv/a b", "100%", "$HOME", "say\"hi\""};
    std::string user = svc::ServiceUnitText(u);
    for (const char* line :
         {"Description=Velocast Database Server\n",
          "ExecStart=\"/opt/my apps/QXDBServer\" \"-DataFolder:/srv/a b\" 100%% $$HOME "
          "\"say\\\"hi\\\"\"\n",
          "Restart=on-failure\n", "RestartPreventExitStatus=2\n", "UMask=0077\n",
          "NoNewPrivileges=yes\n", "WantedBy=default.target\n"})
        EXPECT_TRUE(Has(user, line)) << line << "\n" << user;
    EXPECT_FALSE(Has(user, "User="));

    u.SystemUnit = true;
    u.User = "qxdb";
    u.Description = "two\nlines";
    std::string system = svc::ServiceUnitText(u);
    EXPECT_TRUE(Has(system, "User=qxdb\n"));
    EXPECT_TRUE(Has(system, "WantedBy=multi-user.target\n"));
    EXPECT_TRUE(Has(system, "Description=two lines\n")) << "a line break cannot add a directive";
}

TEST(ServiceUnit, WrittenAndRemovedInTheConfigFolder) {
    std::string t = TempFolder();
    svc::TServiceUnit u;
    u.ServiceName = "QXDBServerService";
    u.Description = "Velocast Database Server";
    u.ExecPath = "/usr/bin/QXDBServer";
    u.UnitFolder = t + "systemd/user";
    std::string error;
    ASSERT_TRUE(svc::WriteServiceUnit(u, error)) << error;
    std::string file = t + "systemd/user/QXDBServerService.service";
    EXPECT_EQ(svc::ServiceUnitFileName(u), file);
    EXPECT_EQ(ReadFile(file), svc::ServiceUnitText(u));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(svc::RemoveServiceUnit(u, error)) << error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(svc::RemoveServiceUnit(u, error)) << "removing a missing unit is no failure";

    // A system unit never runs the server as root.
    u.SystemUnit = true;
    for (const char* account : {"", "root"}) {
        u.User = account;
        EXPECT_FALSE(svc::WriteServiceUnit(u, error)) << account;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(t);
}

// Events in order; a control code posted from another thread reaches the
// service's handler, which stops the run with its exit code.
TEST(ServiceApplication, EventsRunInOrderAndControlsReachTheService) {
    int code = InChild([] {
        TRecordingService s;
        std::thread poster([&s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            s.PostControl(256);
        });
        char name[] = "svc";
        char* argv[] = {name, nullptr};
        int rc = svc::RunServiceApplication(s, {}, 1, argv);
        poster.join();
        return s.Events == "create start control256 stop destroy " && rc == 7 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);

    code = InChild([] {
        TRecordingService s;
        s.StartResult = false;
        char name[] = "svc";
        char* argv[] = {name, nullptr};
        int rc = svc::RunServiceApplication(s, {}, 1, argv);
        return s.Events == "create start destroy " && rc == 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "a refused start skips execute and stop";
}

// SIGTERM and SIGINT stop the run in order with exit code 0.
TEST(ServiceApplication, StopSignalsEndTheRunInOrder) {
    for (int sig : {SIGTERM, SIGINT}) {
        int code = InChild([sig] {
            TRecordingService s;
            std::string* events = &s.Events;
            s.OnStart = [events, sig](bool&) {
                *events += "start ";
                ::kill(::getpid(), sig);
            };
            char name[] = "svc";
            char* argv[] = {name, nullptr};
            int rc = svc::RunServiceApplication(s, {}, 1, argv);
            return s.Events == "create start stop destroy " && rc == 0 ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << strsignal(sig);
    }
}

// SIGHUP never stops a daemon: it runs OnReload on the service thread, or
// is ignored when the service has none.
TEST(ServiceApplication, HangupReloadsAndKeepsRunning) {
    for (bool withReload : {true, false}) {
        int code = InChild([withReload] {
            TRecordingService s;
            std::string* events = &s.Events;
            svc::TService* service = &s;
            std::atomic<bool> reloaded{false};
            if (withReload)
                s.OnReload = [events, &reloaded] {
                    *events += "reload ";
                    reloaded = true;
                };
            std::thread later;
            s.OnStart = [events, service, &later, &reloaded, withReload](bool&) {
                *events += "start ";
                ::kill(::getpid(), SIGHUP);
                // The stop comes after the reload; without one, after a while
                // in which the signal had time to do harm.
                later = std::thread([service, &reloaded, withReload] {
                    if (withReload)
                        testsupport::WaitFor([&] { return reloaded.load(); });
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    service->RequestStop(5);
                });
            };
            char name[] = "svc";
            char* argv[] = {name, nullptr};
            int rc = svc::RunServiceApplication(s, {}, 1, argv);
            later.join();
            const std::string expected =
                withReload ? "create start reload stop destroy " : "create start stop destroy ";
            return s.Events == expected && rc == 5 ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << (withReload ? "with OnReload" : "without OnReload");
    }
}

// A stop that hangs is ended by the watchdog with exit code 1; one that
// keeps working for many times the stop's time (the engine still making a
// database on a slow machine) is waited for and ends as asked; a disarmed
// watchdog never fires.
TEST(ServiceApplication, WatchdogEndsAHangingStop) {
    struct TCase {
        const char* What;
        std::function<void()> Stop;
        int ExitCode;
    };
    const TCase cases[] = {
        {"hangs", [] { std::this_thread::sleep_for(std::chrono::seconds(30)); }, 1},
        // Three periods' worth of processor time, counted, not timed.
        {"works",
         [] {
             volatile unsigned long sink = 0;
             const double until = testsupport::ProcessCpuSeconds() + 3.0;
             while (testsupport::ProcessCpuSeconds() < until)
                 for (int i = 0; i < 100000; ++i) sink = sink + unsigned(i);
         },
         0},
    };
    for (const TCase& c : cases) {
        int code = InChild([&c] {
            TRecordingService s;
            s.StopTimeoutMs = 1000;
            s.OnStop = [&c](bool&) { c.Stop(); };
            s.OnStart = [](bool&) { ::kill(::getpid(), SIGTERM); };
            char name[] = "svc";
            char* argv[] = {name, nullptr};
            return svc::RunServiceApplication(s, {}, 1, argv);
        });
        EXPECT_EQ(code, c.ExitCode) << c.What;
    }

    const int code = InChild([] {
        svc::TWatchdog w;
        w.Arm(100, 3, nullptr);
        w.Disarm();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// An event that raises ends the run with exit code 1; a failed start is
// stopped (it may have made part of its objects) and destroyed.
TEST(ServiceApplication, RaisingEventEndsTheRunWithAFailure) {
    int code = InChild([] {
        TRecordingService s;
        std::string log;
        s.OnLog = [&log](const std::string& Line) { log += Line + "\n"; };
        s.OnStart = [&s](bool&) {
            s.Events += "start ";
            throw std::runtime_error("port table broken");
        };
        char name[] = "svc";
        char* argv[] = {name, nullptr};
        int rc = svc::RunServiceApplication(s, {}, 1, argv);
        bool logged =
            log.find("[Critical] Service start failed: port table broken") != std::string::npos;
        return s.Events == "create start stop destroy " && rc == 1 && logged ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(ServiceApplication, TellsARunFromTheOtherCommands) {
    const std::vector<std::pair<std::vector<const char*>, bool>> cases = {
        {{"p"}, true},
        {{"p", "-DataFolder:/x"}, true},
        {{"p", "--help"}, false},
        {{"p", "-h"}, false},
        {{"p", "/?"}, false},
        {{"p", "-Install:qxdb"}, false},
        {{"p", "-UNINSTALL"}, false},
        {{"p", "-installer"}, true},
    };
    for (const auto& [args, run] : cases) {
        std::vector<char*> argv;
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(svc::IsServiceRun(static_cast<int>(argv.size()), argv.data()), run)
            << argv.back();
    }
}

// A system unit of a program that names its folder switches: systemd makes
// /var/lib, /run and /var/log folders for the account and the program gets
// them by its switches; a folder the installer named stays its own. A user
// unit keeps the program's defaults.
TEST(ServiceUnit, SystemLayoutFoldersAndSwitches) {
    svc::TService service("QXDBServerService", "Velocast Database Server");
    svc::TServiceAppOptions o;
    o.SystemDirectoryName = "qxdbserver";
    o.SystemFolderSwitches = {"-DataFolder:", "-RuntimeFolder:", "-LogFolder:"};

    svc::TServiceUnit unit =
        svc::BuildServiceUnit(service, o, {"-BindAddress:127.0.0.1"}, true, "qxdb");
    std::string t = TempFolder();
    unit.UnitFolder = t + "system";
    std::string error;
    ASSERT_TRUE(svc::WriteServiceUnit(unit, error)) << error;
    const std::string text = ReadFile(t + "system/QXDBServerService.service");
    for (const char* line :
         {"User=qxdb\n", "StateDirectory=qxdbserver\n", "StateDirectoryMode=0700\n",
          "RuntimeDirectory=qxdbserver\n", "RuntimeDirectoryMode=0755\n",
          "LogsDirectory=qxdbserver\n", "UMask=0077\n", "WantedBy=multi-user.target\n",
          " -BindAddress:127.0.0.1 -DataFolder:/var/lib/qxdbserver/ "
          "-RuntimeFolder:/run/qxdbserver/ -LogFolder:/var/log/qxdbserver/\n"})
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;

    unit = svc::BuildServiceUnit(service, o, {"-datafolder:/srv/qx"}, true, "qxdb");
    EXPECT_EQ(unit.Args,
              (std::vector<std::string>{"-datafolder:/srv/qx", "-RuntimeFolder:/run/qxdbserver/",
                                        "-LogFolder:/var/log/qxdbserver/"}));

    unit = svc::BuildServiceUnit(service, o, {}, false, "");
    EXPECT_TRUE(unit.Args.empty());
    const std::string user = svc::ServiceUnitText(unit);
    EXPECT_FALSE(Has(user, "Directory")) << user;
    fs::remove_all(t);
}
