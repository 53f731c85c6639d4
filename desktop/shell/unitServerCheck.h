// Why a database operation failed: the local server's service (systemd, or
// the server's own lock file when it runs without a unit), then the
// server's binary status report against fixed thresholds, shown with the
// caller's message in one themed dialog that can restart the server and
// send an automatic bug report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

inline constexpr const char* ServerServiceName = "QXDBServerService";

// ---- Service checks -------------------------------------------------------------

// Results of the service checks: 1 yes (installed, running), 2 no, 0 started;
// failures -1 (no service manager, start not available), -2 access denied,
// -3 invalid handle, -4 invalid name, -5 no such service, -6 already running.
enum : int {
    svcStarted = 0,
    svcYes = 1,
    svcNo = 2,
    svcFailed = -1,
    svcAccessDenied = -2,
    svcNoSuchService = -5,
};

// Runs systemctl ("--user" for a user unit) with the arguments and gives its
// exit code, -1 when it cannot run. Tests replace it; an empty runner
// restores the real one.
using TSystemctlRunner = std::function<int(bool UserUnit, const std::vector<std::string>& Args)>;
void SetSystemctlRunner(TSystemctlRunner Runner);

// Installed: a user or system unit of that name exists, or the server has
// run from its data folder without one. Running: the server holds its data
// folder's lock, or the unit is active. Start: through the unit only.
int IsServiceInstalled(const std::string& Name);
int IsServiceRunning(const std::string& Name);
int StartServiceByName(const std::string& Name);

// ---- The status report's verdict ------------------------------------------------

inline constexpr int64_t MinServerDiskSpace = 52428800;
inline constexpr int64_t MinServerVirtualMemory = 52428800;
inline constexpr int32_t MinFreeServerSlots = 5;
inline constexpr int64_t MaxCommandAgeMs = 120000;

struct TServerFinding {
    int32_t MsgID = 0;      // message-table id; 0: nothing found
    std::string Diagnosis;  // the message's text, arguments filled in
    std::string Detail;     // the internal verdict for the exception log
    bool Restart = false;   // a restart may help
};

// The first finding of a "/status.dl" body, in the fixed order disk space
// (with values, then without), database connections, virtual memory, module
// slots, age of the oldest command. A body that is no data list is a server
// problem with the detail "Invalid status report".
TServerFinding DiagnoseStatusReport(const std::string& Body, bool Local, const std::string& Host,
                                    const std::string& Port);
bool IsLocalServerHost(const std::string& Host);

// ---- The check and its wrappers -------------------------------------------------

// Empty connection settings come from the options. Chosen gets the chosen
// caption, CloseButton when the dialog was closed, "OK" when the service was
// started, "&Retry" after a restart request.
void CheckForServerAvailable(const std::string& Caption, const std::string& Message,
                             const std::string& Buttons, std::string& Chosen, std::string Host,
                             std::string Port, std::string Login, std::string Password,
                             const std::string& CloseButton);
bool AskServerAvailableRetryCancel(const std::string& Caption, const std::string& Message,
                                   const std::string& Host, const std::string& Port,
                                   const std::string& Login, const std::string& Password);
bool AskServerAvailableRetryAbort(const std::string& Caption, const std::string& Message,
                                  const std::string& Host, const std::string& Port,
                                  const std::string& Login, const std::string& Password);
void AskServerAvailableClose(const std::string& Caption, const std::string& Message,
                             const std::string& Host, const std::string& Port,
                             const std::string& Login, const std::string& Password);

// The unclean-exit notice of the session marker: the program's name, the
// notice and a check box to send the developers a report, unticked (the
// report carries logs and settings). True when the box was ticked; the
// report has then been sent.
bool OfferPreviousSessionReport();

// When the last restart request was sent (0 before the first).
TDateTime LastServerRestartRequest();
// How long a start through the service manager is given before the service
// is asked again (1000 ms; tests shorten it).
void SetServiceStartWait(int32_t Ms);
// Read time-out of the status and restart requests.
inline constexpr int32_t ServerCheckTimeoutMs = 20000;
