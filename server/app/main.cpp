// QXDBServer: the database server. Runs in the foreground until SIGINT,
// SIGTERM or SIGHUP (or a restart request, which ends it with exit code 1);
// "-install" makes it a systemd service.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "base/unitExceptions.h"
#include "common/unitSharedRoutines.h"
#include "platform/db/FIBEngine.h"
#include "platform/os/LockFile.h"
#include "platform/service/ServiceApp.h"
#include "server/app/RegisterServerModules.h"
#include "server/core/unitMARQPlannerLink.h"
#include "server/core/unitOptions.h"
#include "server/core/unitQXDDBService.h"
#include "server/planner/unitPlannerDatabases.h"

// Present only in the sanitize build.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// A second server on the same data folder would fight over its databases
// and its information file; this exit code tells systemd not to retry.
constexpr int kExitRefused = 2;

svc::TServiceAppOptions AppOptions() {
    svc::TServiceAppOptions o;
    o.Description = ServerServiceDisplayName;
    o.Switches = {
        {"-DataFolder:<folder>", "use this data folder (default: $XDG_DATA_HOME/Velocast/)"},
        {"-MapDataFoldersToCurrent", "use the folder data/ beside the program"},
        {"-UseConfigFromCurrentFolder", "read dbsrvconfig.dat beside the program"},
        {"-BindAddress:<address>", "listen on this address only (default: all, 0.0.0.0)"},
        {"-RuntimeFolder:<folder>",
         "write the information and lock files here (default: the data folder)"},
        {"-LogFolder:<folder>", "write the logs here (default: the data folder)"},
    };
    // A system unit keeps its data, run-time files and logs where admins
    // look for them: /var/lib, /run and /var/log, made by systemd.
    o.SystemDirectoryName = "qxdbserver";
    o.SystemFolderSwitches = {"-DataFolder:", "-RuntimeFolder:", "-LogFolder:"};
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the stop signals go to the application's
    // signal thread only (the database engine must not see them).
    svc::BlockStopSignals();
    // Request bodies and inflated frames of a MiB or more get their own
    // mappings, which go back to the system when freed; with the allocator's
    // moving threshold they would stay resident after a burst of large
    // requests.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::signal(SIGPIPE, SIG_IGN);
    SetCommandLineParams(argc, argv);
    SetAppFileVersion("4.0.1." + BuildNumber());

    TQXDBServerService service;
    const svc::TServiceAppOptions options = AppOptions();
    // A misspelt switch would otherwise be ignored and the server run with
    // the defaults (all addresses, the default data folder).
    const std::string refused = svc::CheckSwitches(options, argc, argv);
    if (!refused.empty()) {
        std::cerr << "QXDBServer: " << refused << std::endl;
        return kExitRefused;
    }
    if (!svc::IsServiceRun(argc, argv))
        return svc::RunServiceApplication(service, options, argc, argv);

    InitServerGlobals();
    if (!RuntimeFolderError.empty()) {
        std::cerr << "QXDBServer: cannot use the run-time folder " << RuntimeFolder << ": "
                  << RuntimeFolderError << "; not started." << std::endl;
        return kExitRefused;
    }
    os::TLockFile lock;
    int owner = 0;
    std::string error;
    if (!lock.Acquire(RuntimeFolder + ServerLockFileName, owner, error)) {
        std::string text = "Another QXDBServer";
        if (owner > 0) text += " (pid " + std::to_string(owner) + ")";
        text += " is using the data folder " + DataFolder + "; not started.";
        if (owner == 0 && error != "locked by another process")
            text = "Cannot lock the data folder " + DataFolder + ": " + error;
        std::cerr << text << std::endl;
        WriteExceptionLog("[Error] " + text);
        return kExitRefused;
    }
    std::cout << "QXDBServer: data folder " << DataFolder << std::endl;

    RegisterServerModules();
    // The planner's database files are made when the service starts.
    SetPlannerStartup({&StartMakingPlannerDatabases, &FinishMakingPlannerDatabases});
    int code = svc::RunServiceApplication(service, options, argc, argv);
    // In the sanitize build the leak check runs once the engine's worker
    // threads have ended: the sanitizer runtime misrecords some of their
    // thread-local blocks, and its checker crashed scanning them (see
    // tests/support/LeakSuppressions.cpp).
    FIBShutdown();
    if (&__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
    WriteExceptionLog("[Info] Exit code " + std::to_string(code));
    DoneServerGlobals();
    return code;
}
