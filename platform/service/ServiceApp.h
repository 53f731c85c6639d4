// The service application of the Windows programs as a foreground program
// that systemd can run: the service's create, start, execute, stop and
// destroy events run in that order on the main thread; SIGINT, SIGTERM and
// SIGHUP stop it in order (exit code 0); the program may end a run with its
// own exit code (the server's restart request ends with 1, which systemd's
// Restart=on-failure turns into a new start); a watchdog ends the process
// when a stop hangs. "-install" writes and enables a systemd unit,
// "-uninstall" disables and removes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace svc {

// Ends the process with ExitCode when it is not disarmed within the time.
// OnFire runs first (on the watchdog's thread) so that the program can log
// why. Destroying the object disarms it.
class TWatchdog {
public:
    TWatchdog() = default;
    ~TWatchdog();
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    // What ends the time. Fixed: Ms after Arm. Stalled: a whole period of
    // Ms in which the process worked less than a tenth of that time on
    // all its processors together; a process that keeps working gets
    // another period. A stop that waits for something that never comes
    // does next to nothing; one that waits for slow work (a database the
    // engine still makes on a loaded machine) keeps a processor busy.
    enum class TLimit { Fixed, Stalled };

    // Arms once; later calls while armed change nothing.
    void Arm(uint32_t Ms, int ExitCode, std::function<void()> OnFire, TLimit Limit = TLimit::Fixed);
    void Disarm();
    bool Armed();

private:
    std::mutex FLock;
    std::condition_variable FCond;
    std::thread FThread;
    bool FArmed = false;
    bool FDisarmed = false;
};

// ---- systemd unit --------------------------------------------------------------

struct TServiceUnit {
    std::string ServiceName;  // the unit is ServiceName + ".service"
    std::string Description;
    std::string ExecPath;           // absolute path of the program
    std::vector<std::string> Args;  // passed to the program as they stand
    // A system unit (written by root) runs the program as User, never as
    // root; a user unit runs it as the user who installed it.
    bool SystemUnit = false;
    std::string User;
    // A system unit with a directory name has systemd make
    // /var/lib/<name> (StateDirectory=, private to User), /run/<name>
    // (RuntimeDirectory=, readable by all) and /var/log/<name>
    // (LogsDirectory=) for it.
    std::string DirectoryName;
    // Where the unit file goes: the systemd folder of users' units
    // ($XDG_CONFIG_HOME/systemd/user/) or of system units (/etc/systemd/system/)
    // when empty.
    std::string UnitFolder;
};

std::string ServiceUnitText(const TServiceUnit& Unit);
std::string ServiceUnitFileName(const TServiceUnit& Unit);
// Writes the unit file (mode 0644, by temporary file and rename); false with
// Error on failure. A system unit without a user, or with the user root, is
// refused.
bool WriteServiceUnit(const TServiceUnit& Unit, std::string& Error);
// Removes the unit file; true when it is gone afterwards.
bool RemoveServiceUnit(const TServiceUnit& Unit, std::string& Error);
// Runs systemctl (with --user for a user unit) and the given arguments; the
// exit code, or -1 when it could not be run.
int RunSystemctl(bool UserUnit, const std::vector<std::string>& Args);

// ---- the service ---------------------------------------------------------------

class TService {
public:
    TService(std::string Name, std::string DisplayName);
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const std::string& Name() const { return FName; }
    const std::string& DisplayName() const { return FDisplayName; }

    // Events, run on the main thread in this order. OnStart may refuse the
    // start by setting Started false; OnExecute, when given, runs until it
    // returns (it calls ProcessRequests while !Terminated()); without it the
    // application waits for the stop itself.
    std::function<void()> OnCreate;
    std::function<void(bool& Started)> OnStart;
    std::function<void()> OnExecute;
    std::function<void(bool& Stopped)> OnStop;
    std::function<void()> OnDestroy;
    std::function<void()> OnAfterInstall;
    // Run on the service thread (through ProcessRequests) when SIGHUP asks
    // the service to reload its configuration; without it SIGHUP is ignored
    // with a log line. A hang-up never stops a daemon.
    std::function<void()> OnReload;
    // Where the application's own lines go (signal received, watchdog).
    std::function<void(const std::string& Line)> OnLog;

    // The control code SIGHUP posts.
    static constexpr uint32_t ReloadControlCode = 6;
    // Control codes from 128 up are the service's own; the base ignores them.
    virtual void DoCustomControl(uint32_t Code);

    // Posts a control code to the service thread; any thread may call it.
    void PostControl(uint32_t Code);
    // Handles the queued control codes; with Wait, first waits up to Ms for
    // one (returns at once once the stop was asked for).
    void ProcessRequests(bool Wait, uint32_t Ms = 2000);
    // Asks the service to stop (any thread); ExitCode is what the run returns
    // unless the program ends it otherwise.
    void RequestStop(int ExitCode = 0);
    bool Terminated() const { return FTerminated.load(); }

    // Ends the run from inside OnExecute after the program has stopped and
    // destroyed itself: the application runs no further event and returns
    // ExitCode.
    void Halt(int ExitCode);
    bool Halted() const { return FHalted; }
    int ExitCode() const { return FExitCode.load(); }

    // How long a stop asked for by a signal may stall (do next to no work)
    // before the watchdog ends the process (exit code 1). A stop that hangs
    // is ended; a slow one that works is waited for, however long it takes
    // (the service manager's own stop time-out still bounds it).
    uint32_t StopTimeoutMs = 30000;

private:
    std::string FName, FDisplayName;
    std::mutex FLock;
    std::condition_variable FCond;
    std::deque<uint32_t> FControls;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FExitCode{0};
    bool FHalted = false;
};

// One command-line switch for the help text.
struct TSwitchHelp {
    std::string Switch;
    std::string Text;
};

struct TServiceAppOptions {
    std::string Description;            // the unit's description
    std::vector<TSwitchHelp> Switches;  // the program's own switches
    // The system unit's directory name (see TServiceUnit::DirectoryName) and
    // the program's switches ("-DataFolder:") that get its state, run-time
    // and log folders, in that order; a switch the installer gave already
    // is kept as given.
    std::string SystemDirectoryName;
    std::vector<std::string> SystemFolderSwitches;
};

// The unit "-install" writes for Service: Rest are the installer's other
// switches, SystemUnit and User as the installing account decides them.
TServiceUnit BuildServiceUnit(const TService& Service, const TServiceAppOptions& Options,
                              const std::vector<std::string>& Rest, bool SystemUnit,
                              const std::string& User);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; threads made
// later inherit the mask, so only the application's signal thread takes them.
// Call from main() before any thread exists.
void BlockStopSignals();

// False when the command line asks for the help text, "-install" or
// "-uninstall" rather than a run of the service (the program then needs none
// of its run-time set-up).
bool IsServiceRun(int argc, char** argv);
// Empty when every argument is a switch of Options written "-Name" (the
// only form the program reads) or a built-in one (-install[:user],
// -uninstall, --help, also with "--" or "/"); otherwise a one-line message
// that names the first unknown switch (a switch of Options with another
// prefix included), a switch without the value it needs, a value given to
// a switch that takes none, or a stray argument.
std::string CheckSwitches(const TServiceAppOptions& Options, int argc, char** argv);

// Runs the application as its command line asks: "-install[:user]",
// "-uninstall", "--help" (also "-help", "-h", "-?"), or the service itself.
// Returns the process's exit code.
int RunServiceApplication(TService& Service, const TServiceAppOptions& Options, int argc,
                          char** argv);

}  // namespace svc
