/*
 * Runs a program under systemd or in the foreground, and installs it as a systemd unit.
 * RunServiceApplication reads the command line: install and uninstall requests write or remove the
 * unit file and call systemctl, while a normal run goes through the create, start, execute, stop
 * and destroy events. Stop and reload signals are blocked and collected by one thread, which turns
 * them into RequestStop and PostControl calls on the service. These calls change shared state
 * under the service's lock and wake ProcessRequests, which runs the handlers in the thread that
 * called it. A stop signal also arms a watchdog that ends the process when the stop hangs.
 */
#include "platform/service/ServiceApp.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/os/Folders.h"
#include "platform/rtl/SysUtils.h"

// Handed to the systemctl child as it is, because "systemctl --user" finds the user's service
// manager through variables such as XDG_RUNTIME_DIR.
extern char** environ;

namespace svc {

// ---- TWatchdog -------------------------------------------------------------------

TWatchdog::~TWatchdog() {
    // Joins the thread as well; destroying a std::thread that is still joinable would terminate
    // the process.
    Disarm();
}

namespace {

// The processor time all threads of the process have used, in seconds.
double ProcessCpuSeconds() {
    // A failed clock reads as 0. If both readings of a period fail, their difference is 0, which a
    // Stalled limit takes as no progress.
    timespec t{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

// Starts a thread that waits for Disarm, at most Ms at a time. A Fixed limit fires after the first
// period; a Stalled one grants further periods as long as the process used enough processor time
// in the last. While it is armed a second call changes nothing, so the first limit, exit code and
// callback stay in force.
void TWatchdog::Arm(uint32_t Ms, int ExitCode, std::function<void()> OnFire, TLimit Limit) {
    std::lock_guard<std::mutex> g(FLock);
    if (FArmed) return;
    FArmed = true;
    FDisarmed = false;
    // The new thread needs FLock, which Arm holds until it returns, so FThread is assigned before
    // the thread gets past its first line.
    FThread = std::thread([this, Ms, ExitCode, Limit, OnFire = std::move(OnFire)] {
        std::unique_lock<std::mutex> l(FLock);
        // Enough work in a period to count as progress: a tenth of it. An
        // idle process (timers, the engine's own background threads) stays
        // far below that; a thread that computes gets it even on a machine
        // with many times more work than processors.
        const double working = double(Ms) / 10000.0;
        for (;;) {
            // Ms is in milliseconds and the clock in seconds, so a tenth of the period is Ms /
            // 10000: with Ms = 40000 the process must use 4 seconds of processor time, summed over
            // its threads, to get another 40. The wait gives up the lock, so Disarm can get in.
            const double before = ProcessCpuSeconds();
            if (FCond.wait_for(l, std::chrono::milliseconds(Ms), [this] { return FDisarmed; }))
                return;
            if (Limit == TLimit::Fixed || ProcessCpuSeconds() - before < working) break;
        }
        // OnFire runs without the lock, so a slow callback does not block Armed. From here on
        // Disarm can no longer prevent the exit.
        l.unlock();
        if (OnFire) {
            try {
                OnFire();
            } catch (...) {}
        }
        // The stop hangs somewhere; nothing in this process can be trusted to
        // unwind any more, so no destructor runs.
        ::_exit(ExitCode);
    });
}

// Takes the thread object out under the lock but joins it after releasing the lock: the watchdog
// thread must lock FLock again to leave its wait, and joining with the lock held would deadlock.
// Without an armed watchdog it does nothing.
void TWatchdog::Disarm() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FArmed) return;
        FDisarmed = true;
        FArmed = false;
        t = std::move(FThread);
    }
    FCond.notify_all();
    if (t.joinable()) t.join();
}

bool TWatchdog::Armed() {
    std::lock_guard<std::mutex> g(FLock);
    return FArmed;
}

// ---- systemd unit ----------------------------------------------------------------

namespace {

// One word of ExecStart: quoted when it holds blanks or quotes; "%" and "$"
// are doubled so that systemd takes them literally.
std::string UnitWord(const std::string& Word) {
    std::string body;
    // An empty word must be written as "", or the argument would vanish from the command line and
    // the ones after it would move up. As an example of the other rules, the word 5% "a" becomes
    // "5%% \"a\"", quoted because of the blank and the quotes.
    bool quote = Word.empty();
    for (char c : Word) {
        switch (c) {
            case '%':
                body += "%%";
                break;
            case '$':
                body += "$$";
                break;
            case '\\':
                body += "\\\\";
                quote = true;
                break;
            case '"':
                body += "\\\"";
                quote = true;
                break;
            case ' ':
            case '\t':
            case '\'':
                body += c;
                quote = true;
                break;
            default:
                body += c;
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

// Unit-file values end at the line break; a break inside one would start a
// new directive.
std::string OneLine(std::string Text) {
    for (char& c : Text)
        if (c == '\r' || c == '\n') c = ' ';
    return Text;
}

// An explicit folder wins; otherwise the kind of unit decides. The result ends with a delimiter,
// since ServiceUnitFileName appends the file name directly.
std::string DefaultUnitFolder(const TServiceUnit& Unit) {
    if (!Unit.UnitFolder.empty()) return IncludeTrailingPathDelimiter(Unit.UnitFolder);
    return Unit.SystemUnit ? "/etc/systemd/system/" : os::UserUnitFolder();
}

}  // namespace

// Builds the text only and checks nothing; WriteServiceUnit refuses units without a name, a
// program path or, for system units, a proper account.
std::string ServiceUnitText(const TServiceUnit& Unit) {
    std::string exec = UnitWord(Unit.ExecPath);
    for (const std::string& a : Unit.Args) exec += " " + UnitWord(a);
    std::string t;
    t += "[Unit]\n";
    t += "Description=" + OneLine(Unit.Description) + "\n";
    t += "After=network.target\n";
    t += "\n[Service]\n";
    t += "Type=simple\n";
    t += "ExecStart=" + OneLine(exec) + "\n";
    if (Unit.SystemUnit) t += "User=" + OneLine(Unit.User) + "\n";
    if (Unit.SystemUnit && !Unit.DirectoryName.empty()) {
        // Made by systemd, owned by the account: the data stays private, the
        // run-time folder tells other accounts' programs the port.
        const std::string name = OneLine(Unit.DirectoryName);
        t += "StateDirectory=" + name + "\n";
        t += "StateDirectoryMode=0700\n";
        t += "RuntimeDirectory=" + name + "\n";
        t += "RuntimeDirectoryMode=0755\n";
        t += "LogsDirectory=" + name + "\n";
        t += "LogsDirectoryMode=0750\n";
    }
    // A run that ends with a failure code (the restart request ends with 1)
    // is started again; a stop asked for by systemd is not.
    t += "Restart=on-failure\n";
    // Exit code 2: the program refused to start (another one holds its data
    // folder); starting it again would only repeat the refusal.
    t += "RestartPreventExitStatus=2\n";
    // These limits work with the signal handling below: systemd stops the unit with SIGTERM, which
    // TSignalThread turns into an orderly stop, and kills what is left after 40 seconds. A stop
    // that may take longer needs a larger TimeoutStopSec. The umask keeps new files private to the
    // account unless the program widens their mode itself.
    t += "RestartSec=2\n";
    t += "UMask=0077\n";
    t += "NoNewPrivileges=yes\n";
    t += "KillSignal=SIGTERM\n";
    t += "TimeoutStopSec=40\n";
    t += "\n[Install]\n";
    // The target that "systemctl enable" links the unit to: system units start with the normal
    // multi-user boot, user units with the user's own service manager.
    t += std::string("WantedBy=") + (Unit.SystemUnit ? "multi-user.target" : "default.target") +
         "\n";
    return t;
}

std::string ServiceUnitFileName(const TServiceUnit& Unit) {
    return DefaultUnitFolder(Unit) + Unit.ServiceName + ".service";
}

// Returns false with the reason in Error; on success Error is empty. The checks come before the
// folder is made, so a refused unit leaves nothing on disk.
bool WriteServiceUnit(const TServiceUnit& Unit, std::string& Error) {
    Error.clear();
    if (Unit.ServiceName.empty() || Unit.ExecPath.empty()) {
        Error = "no service name or program path";
        return false;
    }
    if (Unit.SystemUnit && (Unit.User.empty() || Unit.User == "root")) {
        Error = "a system service needs an account other than root to run as";
        return false;
    }
    std::string folder = DefaultUnitFolder(Unit);
    if (folder.empty() || !os::ForceFolder(folder, 0755)) {
        Error = "cannot create the folder " + folder;
        return false;
    }
    try {
        // Replacing the file in one step keeps systemd from reading a half-written unit. Mode 0644
        // leaves it readable to everyone, so the arguments in ExecStart are not a place for
        // secrets.
        SaveFileAtomically(ServiceUnitFileName(Unit), ServiceUnitText(Unit), 0644);
    } catch (const std::exception& e) {
        Error = e.what();
        return false;
    }
    return true;
}

bool RemoveServiceUnit(const TServiceUnit& Unit, std::string& Error) {
    Error.clear();
    std::string name = ServiceUnitFileName(Unit);
    // A file that is already gone counts as removed, so uninstalling twice succeeds.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        Error = std::strerror(errno);
        return false;
    }
    return true;
}

// Runs systemctl and waits for it. Returns its exit code, or -1 when it could not be started,
// could not be waited for or was ended by a signal, so callers need only compare with 0.
int RunSystemctl(bool UserUnit, const std::vector<std::string>& Args) {
    std::vector<std::string> words{"systemctl"};
    if (UserUnit) words.push_back("--user");
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the child is
    // started. The list has to end with a null pointer.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A signal handled during the wait interrupts waitpid with EINTR; the child is still running
    // then, so the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- TService --------------------------------------------------------------------

TService::TService(std::string Name, std::string DisplayName)
    : FName(std::move(Name)), FDisplayName(std::move(DisplayName)) {}

TService::~TService() = default;

void TService::DoCustomControl(uint32_t) {}

// Can be called from any thread. The code is only queued here; nothing happens until some thread
// calls ProcessRequests.
void TService::PostControl(uint32_t Code) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FControls.push_back(Code);
    }
    FCond.notify_all();
}

// Handles the queued codes in the order they were posted. With Wait it first sleeps until a code
// arrives, a stop is requested or Ms have passed; without Wait it takes what is there and returns.
void TService::ProcessRequests(bool Wait, uint32_t Ms) {
    std::deque<uint32_t> codes;
    {
        std::unique_lock<std::mutex> l(FLock);
        if (Wait && FControls.empty() && !FTerminated)
            FCond.wait_for(l, std::chrono::milliseconds(Ms),
                           [this] { return !FControls.empty() || FTerminated.load(); });
        // Swapping the queue out lets the handlers run without the lock, so they may call
        // PostControl or RequestStop. Codes they post stay queued for the next call.
        codes.swap(FControls);
    }
    for (uint32_t c : codes) {
        // Codes from 128 up go to the derived class. Below that only the reload code has a
        // meaning, and other codes are dropped. A reload that fails with a std::exception is
        // logged and the service keeps running.
        if (c >= 128) {
            DoCustomControl(c);
        } else if (c == ReloadControlCode && OnReload) {
            try {
                OnReload();
            } catch (const std::exception& e) {
                if (OnLog) OnLog(std::string("[Error] Reload failed: ") + e.what());
            }
        }
    }
}

void TService::RequestStop(int ExitCode) {
    {
        std::lock_guard<std::mutex> g(FLock);
        // The first request decides the exit code: after RequestStop(1) a SIGTERM, which asks for
        // 0, still leaves 1. The flag is set under the lock so that a thread about to sleep in
        // ProcessRequests cannot miss the wake-up.
        if (!FTerminated) FExitCode = ExitCode;
        FTerminated = true;
    }
    FCond.notify_all();
}

void TService::Halt(int ExitCode) {
    // Set here as well because RequestStop keeps the old code when a stop is already under way; a
    // halt overrides it. FHalted comes before FTerminated, so a run loop that sees the stop also
    // sees the halt and skips the stop and destroy events.
    FExitCode = ExitCode;
    FHalted = true;
    RequestStop(ExitCode);
}

// ---- the application -----------------------------------------------------------

void BlockStopSignals() {
    // Threads inherit the mask of the thread that makes them, so this must run before the program
    // starts others; a thread with these signals open could receive one and end the process by the
    // default action. A blocked signal stays pending until TSignalThread collects it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

// Swallows what OnLog throws: it is called from the signal thread, where an escaping exception
// would terminate the process, and from the exception handlers of the run.
void Log(TService& S, const std::string& Line) {
    if (S.OnLog) {
        try {
            S.OnLog(Line);
        } catch (...) {}
    }
}

// Accepts -name, --name and /name in any letter case. With Value given, "-install:bob" matches too
// and stores "bob"; a plain "-install" matches and leaves Value as it was.
bool IsSwitch(const std::string& Arg, const char* Name, std::string* Value = nullptr) {
    if (Arg.size() < 2 || (Arg[0] != '-' && Arg[0] != '/')) return false;
    std::string body = Arg.substr(Arg[1] == '-' ? 2 : 1);
    std::string name = Name;
    if (SameText(body, name)) return true;
    if (Value && body.size() > name.size() && body[name.size()] == ':' &&
        SameText(body.substr(0, name.size()), name)) {
        *Value = body.substr(name.size() + 1);
        return true;
    }
    return false;
}

// The absolute path of the running program, which ExecStart needs however the program was called.
// It is empty when the link cannot be read, and WriteServiceUnit then refuses the unit.
std::string SelfPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

void PrintHelp(const TService& S, const TServiceAppOptions& O, const char* Program) {
    std::cout << S.DisplayName() << "\n\nUsage: " << Program << " [switches]\n\n"
              << "Runs in the foreground until SIGINT or SIGTERM; SIGHUP reloads the "
                 "configuration.\n\nSwitches:\n";
    std::vector<TSwitchHelp> all = O.Switches;
    all.push_back({"-install[:user]",
                   "write and enable a systemd unit (a user unit; as root a system unit that "
                   "runs as user)"});
    all.push_back({"-uninstall", "disable and remove the systemd unit"});
    all.push_back({"--help", "show this text"});
    for (const TSwitchHelp& h : all) {
        std::string sw = "  " + h.Switch;
        // Short switches are padded to a common column; longer ones are printed whole and push
        // their text to the right.
        if (sw.size() < 30) sw.resize(30, ' ');
        std::cout << sw << " " << h.Text << "\n";
    }
}

// Compares only the beginning of each argument, so that "-Data:/srv/x" counts as giving "-Data:".
bool GivenSwitch(const std::vector<std::string>& Args, const std::string& Switch) {
    for (const std::string& a : Args)
        if (a.size() >= Switch.size() && SameText(a.substr(0, Switch.size()), Switch)) return true;
    return false;
}

// Run by root it writes a system unit, otherwise a unit for the calling user. The account comes
// from the switch or, failing that, from SUDO_USER; a user unit needs none and ignores a name
// given.
int Install(TService& S, const TServiceAppOptions& O, const std::vector<std::string>& Rest,
            const std::string& UserValue) {
    const bool system = ::geteuid() == 0;
    std::string account;
    if (system) {
        account = UserValue;
        const char* sudoUser = std::getenv("SUDO_USER");
        if (account.empty() && sudoUser) account = sudoUser;
    }
    TServiceUnit unit = BuildServiceUnit(S, O, Rest, system, account);
    if (unit.SystemUnit) {
        if (unit.User.empty() || unit.User == "root") {
            std::cerr << "As root, name the account the server is to run as: -install:<user>\n"
                         "(the server never runs as root).\n";
            return 1;
        }
    }
    std::string error;
    if (!WriteServiceUnit(unit, error)) {
        std::cerr << "Cannot write " << ServiceUnitFileName(unit) << ": " << error << "\n";
        return 1;
    }
    std::cout << "Wrote " << ServiceUnitFileName(unit) << "\n";
    if (S.OnAfterInstall) S.OnAfterInstall();
    const bool user = !unit.SystemUnit;
    const std::string ctl = user ? "systemctl --user" : "systemctl";
    // systemd must reread its unit files before it can enable a new one. A failure here is not an
    // error of the installation, as the file is in place: the user gets the commands to enter
    // later, and the result is still 0.
    if (RunSystemctl(user, {"daemon-reload"}) != 0 ||
        RunSystemctl(user, {"enable", S.Name()}) != 0) {
        std::cout << "systemd could not be told; once it runs, enter:\n  " << ctl
                  << " daemon-reload && " << ctl << " enable " << S.Name() << "\n";
    } else {
        std::cout << "Enabled " << S.Name() << ".\n";
    }
    std::cout << "Start it with:\n  " << ctl << " start " << S.Name() << "\n";
    // Without lingering, systemd ends a user's service manager, and the service with it, after the
    // last logout.
    if (user)
        std::cout << "To keep it running while you are logged out:\n  loginctl enable-linger "
                  << os::UserName() << "\n";
    return 0;
}

int Uninstall(TService& S) {
    TServiceUnit unit;
    unit.ServiceName = S.Name();
    // The same test as in Install, so root removes the system unit and other users their own; a
    // unit that root installed is not found without root.
    unit.SystemUnit = ::geteuid() == 0;
    const bool user = !unit.SystemUnit;
    // Must come before the file is removed, while systemd still knows the unit: it stops the
    // service and deletes the links made by enable. The result is ignored so that the file can
    // also be removed where systemd does not run.
    RunSystemctl(user, {"disable", "--now", S.Name()});
    std::string error;
    if (!RemoveServiceUnit(unit, error)) {
        std::cerr << "Cannot remove " << ServiceUnitFileName(unit) << ": " << error << "\n";
        return 1;
    }
    RunSystemctl(user, {"daemon-reload"});
    std::cout << "Removed " << ServiceUnitFileName(unit) << "\n";
    return 0;
}

// Takes SIGINT, SIGTERM and SIGHUP (blocked everywhere else): the first two
// become an orderly stop, SIGHUP a reload of the configuration.
class TSignalThread {
public:
    // The caller must have blocked the stop signals already, as sigwaitinfo only collects blocked
    // signals reliably.
    TSignalThread(TService& S, TWatchdog& W) : FService(S), FWatchdog(W) {
        // The thread is made with the wake signal blocked, so that it alone
        // takes it; the caller's own mask is left as it was.
        sigset_t wake, old;
        sigemptyset(&wake);
        sigaddset(&wake, kWakeSignal);
        ::pthread_sigmask(SIG_BLOCK, &wake, &old);
        FThread = std::thread([this] { Run(); });
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~TSignalThread() {
        // The flag is set before the signal, so the woken thread finds it and ends. If the thread
        // is not waiting yet, the blocked signal stays pending and its next sigwaitinfo returns at
        // once.
        FDone = true;
        ::pthread_kill(FThread.native_handle(), kWakeSignal);
        FThread.join();
    }

private:
    void Run() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        // The end of the run wakes the thread with a signal of its own: a
        // server at rest does not wake to look whether it ended.
        sigaddset(&set, kWakeSignal);
        while (!FDone) {
            int sig = ::sigwaitinfo(&set, nullptr);
            // Covers an interrupted wait and the wake signal; both go back to the test of FDone.
            if (sig <= 0 || sig == kWakeSignal) continue;
            if (sig == SIGHUP) {
                // The conventional meaning for a daemon: read the
                // configuration again, in place.
                Log(FService, FService.OnReload
                                  ? "[Info] Signal Hangup received, reloading the configuration"
                                  : "[Info] Signal Hangup received and ignored");
                if (FService.OnReload) FService.PostControl(TService::ReloadControlCode);
                continue;
            }
            // A second stop signal passes through here too but changes nothing more than the log:
            // the exit code is settled and the watchdog is already armed. With the Stalled limit,
            // a stop that is slow but computing gets more time.
            Log(FService, std::string("[Info] Signal ") + ::strsignal(sig) + " received, stopping");
            FService.RequestStop(0);
            TService* s = &FService;
            FWatchdog.Arm(
                FService.StopTimeoutMs, 1, [s] { Log(*s, "**** Failed to stop in time; HALTED"); },
                TWatchdog::TLimit::Stalled);
        }
    }

    // The default action of SIGUSR2 ends the process, so the thread has to have it blocked before
    // the destructor sends it.
    static constexpr int kWakeSignal = SIGUSR2;
    TService& FService;
    TWatchdog& FWatchdog;
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

}  // namespace

// Rest becomes the argument list of the unit, so the service later starts with the switches that
// stood beside -install. User and the folder settings apply to system units only.
TServiceUnit BuildServiceUnit(const TService& Service, const TServiceAppOptions& Options,
                              const std::vector<std::string>& Rest, bool SystemUnit,
                              const std::string& User) {
    TServiceUnit unit;
    unit.ServiceName = Service.Name();
    unit.Description = Options.Description.empty() ? Service.DisplayName() : Options.Description;
    unit.ExecPath = SelfPath();
    unit.Args = Rest;
    unit.SystemUnit = SystemUnit;
    if (!SystemUnit) return unit;
    unit.User = User;
    unit.DirectoryName = Options.SystemDirectoryName;
    if (unit.DirectoryName.empty()) return unit;
    // The folders systemd makes, handed to the program by its own switches
    // (a switch the installer gave wins).
    const std::string folders[] = {"/var/lib/", "/run/", "/var/log/"};
    // The switches match the folders by position: state, run time, logs. They must carry their own
    // dash and colon, since the path is appended directly: "-Data:" with the directory name "app"
    // gives "-Data:/var/lib/app/".
    for (size_t i = 0; i < Options.SystemFolderSwitches.size() && i < 3; ++i) {
        const std::string& sw = Options.SystemFolderSwitches[i];
        if (!GivenSwitch(Rest, sw)) unit.Args.push_back(sw + folders[i] + unit.DirectoryName + "/");
    }
    return unit;
}

// True when RunServiceApplication would run the service with these arguments instead of printing
// help, installing or uninstalling. The ignored value is passed only so that the form
// "-install:user" is recognized.
bool IsServiceRun(int argc, char** argv) {
    std::string ignored;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i] ? argv[i] : "";
        if (IsSwitch(a, "help") || IsSwitch(a, "h") || IsSwitch(a, "?") ||
            IsSwitch(a, "install", &ignored) || IsSwitch(a, "uninstall"))
            return false;
    }
    return true;
}

// Returns the message for the first bad argument, or an empty string when all are accepted.
std::string CheckSwitches(const TServiceAppOptions& Options, int argc, char** argv) {
    struct TKnown {
        std::string Name;
        int Value;       // 0: none, 1: required, 2: optional
        bool AnyPrefix;  // "-", "--" and "/" all work (the service's own)
    };
    std::vector<TKnown> known = {{"install", 2, true},
                                 {"uninstall", 0, true},
                                 {"help", 0, true},
                                 {"h", 0, true},
                                 {"?", 0, true}};
    // The program reads its own switches in the form "-Name" only: another
    // prefix would be silently ignored, so it is refused here.
    for (const TSwitchHelp& h : Options.Switches) {
        // The help text doubles as the definition: "-Port:<n>" gives the name "Port" with a
        // required value, "-Verbose" a switch without one. Changing a colon there changes what is
        // accepted.
        std::string name = h.Switch.substr(h.Switch.find_first_not_of("-/"));
        const std::size_t colon = name.find(':');
        known.push_back({name.substr(0, colon), colon == std::string::npos ? 0 : 1, false});
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i] ? argv[i] : "";
        if (a.size() < 2 || (a[0] != '-' && a[0] != '/'))
            return "unexpected argument \"" + a + "\" (switches are -Name or -Name:value)";
        const bool plain = a[0] == '-' && a[1] != '-';
        const std::string body = a.substr(a[1] == '-' ? 2 : 1);
        const std::size_t colon = body.find(':');
        const std::string name = body.substr(0, colon);
        const TKnown* match = nullptr;
        for (const TKnown& k : known)
            if (SameText(k.Name, name)) match = &k;
        if (!match) return "unknown switch " + a + " (see --help)";
        if (!match->AnyPrefix && !plain)
            return "unknown switch " + a + " (the switch is written -" + match->Name +
                   (match->Value == 1 ? ":<value>" : "") + ")";
        // "-Port" and "-Port:" are both refused, the second because the colon is its last
        // character. Switches with an optional value pass both tests.
        if (match->Value == 1 && (colon == std::string::npos || colon + 1 == body.size()))
            return "switch " + a + " needs a value (-" + match->Name + ":<value>)";
        if (match->Value == 0 && colon != std::string::npos)
            return "switch -" + match->Name + " takes no value: " + a;
    }
    return std::string();
}

// Help takes effect as soon as it is met, even after -install; install wins over uninstall.
// Otherwise the events run in this thread, and the result is the exit code for the process.
int RunServiceApplication(TService& Service, const TServiceAppOptions& Options, int argc,
                          char** argv) {
    std::vector<std::string> rest;
    bool install = false, uninstall = false;
    std::string installUser;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i] ? argv[i] : "";
        if (IsSwitch(a, "help") || IsSwitch(a, "h") || IsSwitch(a, "?")) {
            PrintHelp(Service, Options, argc > 0 ? argv[0] : "program");
            return 0;
        }
        if (IsSwitch(a, "install", &installUser))
            install = true;
        else if (IsSwitch(a, "uninstall"))
            uninstall = true;
        else
            rest.push_back(a);
    }
    if (install) return Install(Service, Options, rest, installUser);
    if (uninstall) return Uninstall(Service);

    BlockStopSignals();
    // Declared before signals, so it is destroyed after it: the signal thread has ended before the
    // watchdog goes away. Until then an armed watchdog also covers OnStop and OnDestroy.
    TWatchdog stopWatchdog;
    TSignalThread signals(Service, stopWatchdog);
    // An event that raises ends the run with a failure code after the events
    // that clean up; the reason goes to the program's log.
    auto guarded = [&Service](const char* Event, const std::function<void()>& Call) {
        try {
            Call();
            return true;
        } catch (const std::exception& e) {
            Log(Service, std::string("[Critical] Service ") + Event + " failed: " + e.what());
        } catch (...) {
            Log(Service, std::string("[Critical] Service ") + Event + " failed");
        }
        Service.RequestStop(1);
        return false;
    };
    bool created = guarded("create", [&] {
        if (Service.OnCreate) Service.OnCreate();
    });
    bool started = true;
    // A start that raised may have made part of its objects: stop frees them.
    bool startRaised = created && !guarded("start", [&] {
                           // A stop requested during OnCreate skips OnStart, but the run still
                           // passes through the execute, stop and destroy steps below.
                           if (!Service.Terminated() && Service.OnStart) Service.OnStart(started);
                       });
    // OnStop runs here only when the start raised. An OnStart that clears started without raising
    // goes straight to OnDestroy, as does a failed OnCreate.
    if (!created || startRaised || !started) {
        bool stopped = true;
        if (startRaised && Service.OnStop) guarded("stop", [&] { Service.OnStop(stopped); });
        guarded("destroy", [&] {
            if (Service.OnDestroy) Service.OnDestroy();
        });
        return 1;
    }
    guarded("execute", [&] {
        // An OnExecute handler replaces the loop below, so it has to call ProcessRequests itself
        // for reloads to happen, and return once Terminated is true.
        if (Service.OnExecute)
            Service.OnExecute();
        else
            while (!Service.Terminated()) Service.ProcessRequests(true);
    });
    // A halt leaves without OnStop and OnDestroy; only the signal thread and the watchdog are
    // still ended, by their destructors.
    if (Service.Halted()) return Service.ExitCode();
    bool stopped = true;
    guarded("stop", [&] {
        if (Service.OnStop) Service.OnStop(stopped);
    });
    guarded("destroy", [&] {
        if (Service.OnDestroy) Service.OnDestroy();
    });
    return Service.ExitCode();
}

}  // namespace svc
