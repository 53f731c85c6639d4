/*
 * Finds out why the database server cannot be used and shows one diagnosis with buttons, one of
 * which may restart the server. For a local host it first asks systemctl and the server's lock
 * file, and tries to start a stopped service; then it fetches a status report over HTTP and tests
 * it against limits. Each outcome but a successful start goes through Verdict, which logs it,
 * shows any dialog on the main thread and sets the caption that callers compare. The systemctl
 * runner, the start wait and the last restart time are shared state, guarded by mutexes or an
 * atomic.
 */
#include "desktop/shell/unitServerCheck.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/controls/TBYDialogs.h"
#include "base/unitDataList.h"
#include "base/unitExceptions.h"
#include "base/unitHTTP.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitMsgTable.h"
#include "desktop/shell/unitBugReport.h"
#include "desktop/shell/unitSystemReport.h"
#include "platform/rtl/Threads.h"
#include "platform/service/ServiceApp.h"

namespace {

// ---- service manager -------------------------------------------------------------

std::mutex& RunnerLock() {
    static std::mutex m;
    return m;
}

TSystemctlRunner& Runner() {
    static TSystemctlRunner runner;
    return runner;
}

// Runs systemctl through the runner that was set, or the real one when none is. The runner is
// copied under the lock and called after its release, so a slow command blocks nobody and a runner
// may itself call SetSystemctlRunner without a deadlock.
int Systemctl(bool UserUnit, const std::vector<std::string>& Args) {
    TSystemctlRunner r;
    {
        std::lock_guard<std::mutex> g(RunnerLock());
        r = Runner();
    }
    return r ? r(UserUnit, Args) : svc::RunSystemctl(UserUnit, Args);
}

enum class TUnit { None, User, System };

// The unit that "QXDBServer -install" writes: a user unit for an ordinary
// user, a system unit when root installed it.
TUnit FindUnit(const std::string& Name) {
    // "systemctl cat" exits with 0 only when it finds the unit, so it serves as an existence test
    // that changes nothing. The user unit is asked first and wins when both are installed.
    if (Systemctl(true, {"cat", Name}) == 0) return TUnit::User;
    if (Systemctl(false, {"cat", Name}) == 0) return TUnit::System;
    return TUnit::None;
}

// The name is appended directly, so the folder has to end with its separator. An unknown folder
// gives an empty path, which callers test so as not to probe a bare file name in the current
// directory.
std::string ServerFile(const char* Name) {
    const std::string folder = GetDBServerDataFolder();
    return folder.empty() ? std::string() : folder + Name;
}

// The server holds an exclusive flock on its lock file while it runs, so a
// server started by hand (or by a test) counts as running without a unit.
bool ServerHoldsLock() {
    const std::string file = ServerFile("dbsrv.lock");
    if (file.empty()) return false;
    // Opened without O_CREAT, so the check does not leave a lock file behind, which
    // ServerHasRunHere would take for a trace of the server. A file that cannot be opened counts
    // as not held.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared request clashes with the server's exclusive lock but not with another check running
    // at the same time. LOCK_NB makes it return at once, and only EWOULDBLOCK means that somebody
    // holds the lock; other errors count as not held. errno must be read before any further call.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // The probe got the lock itself, so it gives it back at once; a server starting now could not
    // take its exclusive lock while this one lasts.
    if (!held) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

// Either file in the data folder is taken as a sign that the server ran here before, which lets
// IsServiceInstalled accept a server that has no unit.
bool ServerHasRunHere() {
    for (const char* name : {"dbsrv.lock", "dbsrvinfolog.dat"}) {
        const std::string file = ServerFile(name);
        if (!file.empty() && FileExists(file)) return true;
    }
    return false;
}

// How the user starts the server on this machine: the unit's command, or
// the program itself when no unit is installed.
std::string StartHint(TUnit Unit) {
    // Both texts begin with an empty line because callers append them directly to a message. A
    // system unit needs root, hence the sudo in its command.
    if (Unit == TUnit::None)
        return "\r\n\r\nStart the database server with \"QXDBServer\" (\"make server\" in the "
               "source folder),\r\nor install it as a service with \"QXDBServer -install\" and "
               "start it with\r\n\"systemctl --user start " +
               std::string(ServerServiceName) + "\".";
    return std::string("\r\n\r\nStart it with \"") +
           (Unit == TUnit::User ? "systemctl --user start " : "sudo systemctl start ") +
           ServerServiceName + "\".";
}

// Milliseconds between starting the service and looking at it again. Atomic, since it is set and
// read without a lock.
std::atomic<int32_t> StartWaitMs{1000};
std::mutex RestartLock;
// Guarded by RestartLock; 0 until the first restart request.
TDateTime LastRestart = 0;

// ---- the status report -----------------------------------------------------------

struct THarmfulProcess {
    const char* Name;
    const char* InfoPage;
};
// Programs known to remove system services; the names never match a Linux
// process, the table is kept for the report's sake.
constexpr THarmfulProcess HarmfulProcesses[] = {
    {"360safe.exe", "https://tervani.com/mervantis/support/360safe/"},
    {"360tray.exe", "https://tervani.com/mervantis/support/360tray/"},
    {"360rp.exe", "https://tervani.com/mervantis/support/360rp/"},
};

std::string HarmfulProcessPage() {
    for (const THarmfulProcess& p : HarmfulProcesses) {
        TStringList found;
        if (FindProcesses(&found, p.Name) && found.Count() > 0) return p.InfoPage;
    }
    return {};
}

TServerFinding Finding(int32_t MsgID, std::string Diagnosis, std::string Detail = {},
                       bool Restart = false) {
    TServerFinding f;
    f.MsgID = MsgID;
    f.Diagnosis = std::move(Diagnosis);
    f.Detail = std::move(Detail);
    f.Restart = Restart;
    return f;
}

// Picks message 5 for a local server and 6 for a remote one. Detail goes to the log and the bug
// report, not into the dialog, and Restart decides whether the dialog offers the restart button.
TServerFinding ServerProblem(bool Local, const std::string& Detail, bool Restart) {
    const int32_t id = Local ? 5 : 6;
    return Finding(id, GetMsgText(id), Detail, Restart);
}

// Tests the report in a fixed order, disks, database connections, memory, modules, and returns the
// first problem. A finding left at its defaults, with an empty Diagnosis, means that nothing was
// wrong.
TServerFinding DiagnoseList(TDataList& Report, bool Local, const std::string& Host,
                            const std::string& Port) {
    if (TDataList* disks = Report.GetChildrenByName("Disk Space Status", false)) {
        for (int32_t i = 0; i < disks->Count(); ++i) {
            TDataList* values = disks->GetChildrenAt(i);
            // Disks without values are left to the second loop, so a measured shortage on any disk
            // is reported ahead of a disk that could not be measured.
            if (!values || values->Count() == 0) continue;
            const int64_t free = values->GetInt64("FreeDiskSpaceInBytes");
            if (free >= MinServerDiskSpace) continue;
            const std::string disk = disks->GetItem(i)->Name;
            // Whole megabytes for the message: 31457280 bytes become 30. A negative figure is
            // shown as 0.
            const int64_t mb = free < 0 ? 0 : free / 1048576;
            return Local ? Finding(9, FormatMsgText(9, {disk, mb, 50}))
                         : Finding(10, FormatMsgText(10, {disk, mb, 50, Host, Port}));
        }
        for (int32_t i = 0; i < disks->Count(); ++i) {
            TDataList* values = disks->GetChildrenAt(i);
            if (values && values->Count() > 0) continue;
            return Finding(11, FormatMsgText(11, {disks->GetItem(i)->Name, 50}));
        }
    }
    if (TDataList* db = Report.GetChildrenByName("DB Connections", false)) {
        // A report without a "Free" entry gets the largest value and so passes the test instead of
        // looking like a server with no connections left.
        const int32_t free = db->IndexOf("Free") >= 0 ? db->GetInteger("Free") : INT32_MAX;
        if (free <= MinFreeServerSlots)
            return ServerProblem(Local, "FreeDBConnections: " + IntToStr(free), true);
    }
    if (TDataList* memory = Report.GetChildrenByName("Memory Status", false)) {
        const int64_t vm = memory->GetInt64("vm available");
        // Reaching the limit exactly already counts as too little, unlike the disk test, where
        // only a value below it does. No restart is offered for memory.
        if (vm <= MinServerVirtualMemory) {
            const std::string detail = "Free virtual memory: " + IntToStr(vm);
            const int64_t mb = vm < 0 ? 0 : vm / 1048576;
            return Local ? Finding(7, FormatMsgText(7, {mb}), detail)
                         : Finding(8, FormatMsgText(8, {Host, Port, mb}), detail);
        }
    }
    TDataList* modules = Report.GetChildrenByName("Modules", false);
    // Without a module list there is nothing more to test, and the report counts as healthy.
    if (!modules) return {};
    const int32_t slots = modules->GetInteger("Minimum Free Slots");
    if (slots <= MinFreeServerSlots)
        return ServerProblem(Local, "FreeSlots: " + IntToStr(slots), true);
    const int64_t age = modules->GetInt64("Age of oldest active command");
    // An age equal to the limit still passes; only an older command is a problem.
    if (age <= MaxCommandAgeMs) return {};
    return ServerProblem(Local, "Age of oldest active command: " + IntToStr(age), true);
}

// ---- requests --------------------------------------------------------------------

struct TConnection {
    std::string Host, Port, Login, Password;
    // Path must begin with a slash. Host and Port have to be filled by now, which
    // CheckForServerAvailable sees to with its defaults.
    std::string URL(const char* Path) const { return "http://" + Host + ":" + Port + Path; }
};

// The login goes on the client (an Authorization header), never into the
// URL text, so no log or message ever shows it.
std::unique_ptr<THTTPClient> ClientFor(const TConnection& C) {
    auto client = std::make_unique<THTTPClient>(0, int64_t(16) << 20);
    client->UserName = C.Login;
    client->Password = C.Password;
    client->Timeout = ServerCheckTimeoutMs;
    client->SetKeepAlive(false);
    return client;
}

// Sends the restart command once. A failure is only logged, and Verdict reports a retry to its
// caller either way.
void SendRestartRequest(const TConnection& C) {
    {
        // The time is noted before the request goes out, so a failed attempt counts too. The inner
        // block frees the lock before the network call, which could otherwise hold up
        // LastServerRestartRequest until the timeout.
        std::lock_guard<std::mutex> g(RestartLock);
        LastRestart = Now();
    }
    WriteExceptionLog("*** Sending restart command...");
    auto client = ClientFor(C);
    if (!client->HTTPMethod("GET", C.URL("/restart")))
        WriteExceptionLog("*** Restart failed: " + client->Sock()->LastErrorDesc());
    else if (client->ResultCode() != httpStatusOK)
        WriteExceptionLog("*** Restart failed: StatusCode:" + IntToStr(client->ResultCode()));
}

bool IsRetry(const std::string& Caption) {
    return Caption == "Retry" || Caption == "&Retry";
}

const char* const RestartCaption = "Restart server and retry";
const char* const LogRule = "============================";

void Verdict(const std::string& Caption, const std::string& Message, std::string Buttons,
             std::string& Chosen, const std::string& CloseButton, const TConnection& C,
             const TServerFinding& F) {
    // Silent only if there is neither a finding nor a caption or message from the caller. A caller
    // that passes its own error text gets the dialog even when the server looks healthy.
    if (F.Diagnosis.empty() && Message.empty() && Caption.empty()) {
        Chosen = CloseButton;
        WriteExceptionLog(std::string("\r\n*** CheckForServerAvailable: \r\n") + LogRule +
                          "\r\nNo errors detected.\r\nAssumed user pressed: " + CloseButton +
                          "\r\n" + LogRule + "\r\n");
        return;
    }
    const std::string title = Caption.empty() ? "Error" : Caption;
    // The caller's message comes first and the diagnosis follows after an empty line; "Error"
    // below serves a call that brought nothing but a caption.
    std::string text = Message.empty() ? F.Diagnosis : Message + "\r\n\r\n" + F.Diagnosis;
    if (text.empty()) text = "Error";
    std::string logged = std::string("\r\n*** CheckForServerAvailable:\r\n") + LogRule + "\r\n";
    if (!F.Detail.empty()) logged += "Internal verdict: " + F.Detail + "\r\n";
    logged += text + "\r\n" + LogRule + "\r\n";
    WriteExceptionLog(logged);
    // Buttons is a list of captions parted by "|", and the restart button joins at its end.
    if (F.Restart) Buttons += std::string("|") + RestartCaption;

    bool sendReport = false;
    // The lambda works on this function's locals by reference and sendReport is read right
    // afterwards, so RunInMainThread must not return before the lambda has run.
    RunInMainThread([&] {
        auto d = std::make_unique<TTBYDialog>();
        d->setObjectName("dlgServerCheck");
        d->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        d->CheckBoxCaption = GetMsgText(14);
        d->CheckBoxChecked = false;
        d->ShowDialog(title, text, dkError, Buttons, CloseButton, std::string(), Chosen);
        // A dialog left without a choice counts as its close button, so Chosen is not empty unless
        // CloseButton is.
        if (Chosen.empty()) Chosen = CloseButton;
        sendReport = d->CheckBoxChecked;
    });
    // Has to come before Chosen is rewritten below: at this point a restart is not yet "&Retry",
    // so a ticked box still sends the report with it, while a plain retry sends none.
    if (sendReport && !IsRetry(Chosen))
        DoBugReport(true, std::string(AutomaticReportText) + "\r\n\r\n" + logged);
    if (Chosen == RestartCaption) {
        SendRestartRequest(C);
        // Callers know nothing of the restart caption; they see an ordinary retry and try their
        // operation again.
        Chosen = "&Retry";
    }
}

std::string Option(const char* Name) {
    return MainOptions ? Trim(MainOptions->Items(Name)) : std::string();
}

}  // namespace

// An empty R brings back the real systemctl.
void SetSystemctlRunner(TSystemctlRunner R) {
    std::lock_guard<std::mutex> g(RunnerLock());
    Runner() = std::move(R);
}

int IsServiceInstalled(const std::string& Name) {
    // A unit settles it; without one, a held lock or files from an earlier run will do.
    if (FindUnit(Name) != TUnit::None) return svcYes;
    return ServerHoldsLock() || ServerHasRunHere() ? svcYes : svcNo;
}

int IsServiceRunning(const std::string& Name) {
    // The lock is asked first because it also shows a server running without a unit, and it saves
    // the systemctl calls.
    if (ServerHoldsLock()) return svcYes;
    const TUnit unit = FindUnit(Name);
    if (unit == TUnit::None) return svcNo;
    const int rc = Systemctl(unit == TUnit::User, {"is-active", "--quiet", Name});
    if (rc == 0) return svcYes;
    // A negative code is kept apart as svcFailed, so the caller can tell a check that did not work
    // from a service that is not active.
    return rc < 0 ? svcFailed : svcNo;
}

int StartServiceByName(const std::string& Name) {
    const TUnit unit = FindUnit(Name);
    if (unit == TUnit::None) return svcFailed;
    // systemctl's exit codes follow the LSB: 4 insufficient privilege,
    // 5 not installed.
    switch (Systemctl(unit == TUnit::User, {"start", Name})) {
        case 0:
            return svcStarted;
        case 4:
            return svcAccessDenied;
        case 5:
            return svcNoSuchService;
        default:
            return svcFailed;
    }
}

// Other names for this machine, such as "::1" or its own host name, count as remote: the service
// steps are then skipped and the messages for remote servers are used.
bool IsLocalServerHost(const std::string& Host) {
    return SameText(Trim(Host), "localhost") || Trim(Host) == "127.0.0.1";
}

TServerFinding DiagnoseStatusReport(const std::string& Body, bool Local, const std::string& Host,
                                    const std::string& Port) {
    try {
        TDataList report(0, 10);
        TStringStream in(Body);
        if (!report.LoadFromStream(&in, false))
            return ServerProblem(Local, "Invalid status report", false);
        return DiagnoseList(report, Local, Host, Port);
    } catch (...) {
        // A garbled report is the server's problem, never the caller's.
        return ServerProblem(Local, "Invalid status report", false);
    }
}

void CheckForServerAvailable(const std::string& Caption, const std::string& Message,
                             const std::string& Buttons, std::string& Chosen, std::string Host,
                             std::string Port, std::string Login, std::string Password,
                             const std::string& CloseButton) {
    // Each value is settled in the same order: the argument, then the stored option, then a
    // built-in default. Host and port are trimmed, the password is used exactly as given.
    TConnection c{Trim(Host), Trim(Port), Login, Password};
    if (c.Host.empty()) c.Host = Option("QXRemoteIntermediateServerHost");
    if (c.Port.empty()) c.Port = Option("QXRemoteIntermediateServerPort");
    if (c.Login.empty()) c.Login = Option("QXRemoteIntermediateServerLogin");
    if (c.Password.empty() && MainOptions)
        c.Password = MainOptions->Items("QXRemoteIntermediateServerPassword");
    if (c.Host.empty()) c.Host = "127.0.0.1";
    if (c.Port.empty()) c.Port = "23460";
    // The database client's own fallback: the built-in guest account.
    if (c.Login.empty()) {
        c.Login = "commonguest";
        // A password that belongs to no login must not go out with the guest account.
        c.Password.clear();
    }
    const bool local = IsLocalServerHost(c.Host);
    auto verdict = [&](const TServerFinding& F) {
        Verdict(Caption, Message, Buttons, Chosen, CloseButton, c, F);
    };

    if (local) {
        const int installed = IsServiceInstalled(ServerServiceName);
        bool checkRunning = true;
        if (installed == svcAccessDenied) {
            checkRunning = false;
        } else if (installed == svcNo) {
            // With no sign of the server on this machine the check ends here without an HTTP
            // request: message 1 with start instructions, or 15 with a help page.
            const std::string page = HarmfulProcessPage();
            verdict(page.empty() ? Finding(1, GetMsgText(1) + StartHint(TUnit::None))
                                 : Finding(15, FormatMsgText(15, {page})));
            return;
        } else if (installed != svcYes) {
            WriteExceptionLog("*** ERROR: Cannot check if service is installed");
            checkRunning = false;
        }
        if (checkRunning) {
            const int running = IsServiceRunning(ServerServiceName);
            if (running == svcNo) {
                if (StartServiceByName(ServerServiceName) == svcStarted) {
                    // The start command may return before the server holds its lock, so it gets a
                    // moment before the second look.
                    std::this_thread::sleep_for(std::chrono::milliseconds(StartWaitMs.load()));
                    if (IsServiceRunning(ServerServiceName) == svcYes) {
                        // No dialog and no status request follow. "OK" differs from every close
                        // caption used below, so the Ask functions take it as a go-ahead to retry.
                        Chosen = "OK";
                        return;
                    }
                }
                // The unit is looked up again to fit the hint to it: a server known only by files
                // from an earlier run has none and gets the instructions for starting the program.
                verdict(Finding(2, GetMsgText(2) + StartHint(FindUnit(ServerServiceName))));
                return;
            }
            // A failed look is only logged; the HTTP request below then shows whether the server
            // answers.
            if (running != svcYes && running != svcAccessDenied)
                WriteExceptionLog("*** ERROR: Cannot check if service is running");
        }
    }

    auto client = ClientFor(c);
    // False means that no HTTP answer came at all, so the socket's error text goes into the
    // message; answers with an error status are handled after it.
    if (!client->HTTPMethod("GET", c.URL("/status.dl"))) {
        const int32_t id = local ? 3 : 4;
        verdict(Finding(id, FormatMsgText(id, {client->Sock()->LastErrorDesc(), c.Host, c.Port})));
        return;
    }
    const int32_t status = client->ResultCode();
    // Tested ahead of the other codes so that a refused login gets its own message 12 instead of
    // the general server problem.
    if (status == httpStatusUnauthorized) {
        verdict(Finding(12, GetMsgText(12)));
        return;
    }
    if (status != httpStatusOK) {
        verdict(ServerProblem(
            local, "StatusCode: " + IntToStr(status) + " host: " + c.Host + "  port: " + c.Port,
            false));
        return;
    }
    TMemoryStream* doc = client->Document();
    // The length comes from the stream's size, so a zero byte in the report does not cut it short.
    const std::string body(reinterpret_cast<const char*>(doc->Memory()), size_t(doc->Size()));
    // A healthy report goes through here too; Verdict then decides from the caption and message
    // whether a dialog is shown.
    verdict(DiagnoseStatusReport(body, local, c.Host, c.Port));
}

namespace {

// The check with one of the usual button sets; the caption chosen.
std::string CheckWith(const char* Buttons, const char* CloseButton, const std::string& Caption,
                      const std::string& Message, const std::string& Host, const std::string& Port,
                      const std::string& Login, const std::string& Password) {
    std::string chosen;
    CheckForServerAvailable(Caption, Message, Buttons, chosen, Host, Port, Login, Password,
                            CloseButton);
    return chosen;
}

}  // namespace

bool AskServerAvailableRetryCancel(const std::string& Caption, const std::string& Message,
                                   const std::string& Host, const std::string& Port,
                                   const std::string& Login, const std::string& Password) {
    // Anything but the close caption means try again, including "OK" after a silent start and a
    // restart turned into "&Retry". With empty Caption and Message a healthy server gives false,
    // because Verdict then picks the close button itself.
    return CheckWith("&Retry|&Cancel", "&Cancel", Caption, Message, Host, Port, Login, Password) !=
           "&Cancel";
}

bool AskServerAvailableRetryAbort(const std::string& Caption, const std::string& Message,
                                  const std::string& Host, const std::string& Port,
                                  const std::string& Login, const std::string& Password) {
    return CheckWith("&Retry|&Abort", "&Abort", Caption, Message, Host, Port, Login, Password) !=
           "&Abort";
}

void AskServerAvailableClose(const std::string& Caption, const std::string& Message,
                             const std::string& Host, const std::string& Port,
                             const std::string& Login, const std::string& Password) {
    // The choice is dropped, as there is nothing to repeat, but a restart the user picks in the
    // dialog is still sent.
    CheckWith("&Close", "&Close", Caption, Message, Host, Port, Login, Password);
}

bool OfferPreviousSessionReport() {
    bool ticked = false;
    // ticked is filled through the reference and read after the call, so this too relies on
    // RunInMainThread waiting for the lambda. The button pressed does not matter, only the check
    // box.
    RunInMainThread([&] {
        auto d = std::make_unique<TTBYDialog>();
        d->setObjectName("dlgPreviousSession");
        d->CheckBoxCaption = GetMsgText(14);
        d->CheckBoxChecked = false;
        std::string chosen;
        d->ShowDialog(AppName, GetMsgText(13), dkError, "Close", "Close", std::string(), chosen);
        ticked = d->CheckBoxChecked;
    });
    if (ticked)
        DoBugReport(true, std::string(AutomaticReportText) +
                              "\r\n\r\nReason: previous session was not ended correctly");
    return ticked;
}

TDateTime LastServerRestartRequest() {
    // The same lock as in SendRestartRequest, so a time that is just being written is not read
    // halfway.
    std::lock_guard<std::mutex> g(RestartLock);
    return LastRestart;
}

void SetServiceStartWait(int32_t Ms) {
    // Applies from the next start attempt on; 0 makes the second look follow at once.
    StartWaitMs = Ms;
}
