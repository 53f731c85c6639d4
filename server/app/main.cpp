// QXDBServer: the database server. Runs in the foreground until SIGINT,
// SIGTERM or SIGHUP (or a restart request, which ends it with exit code 1);
// "-install" makes it a systemd service.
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
#include "server/core/unitOptions.h"
#include "server/core/unitQXDDBService.h"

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
    };
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the stop signals go to the application's
    // signal thread only (the database engine must not see them).
    svc::BlockStopSignals();
    ::signal(SIGPIPE, SIG_IGN);
    SetCommandLineParams(argc, argv);
    SetAppFileVersion("4.0.1." + BuildNumber());

    TQXDBServerService service;
    const svc::TServiceAppOptions options = AppOptions();
    if (!svc::IsServiceRun(argc, argv))
        return svc::RunServiceApplication(service, options, argc, argv);

    InitServerGlobals();
    os::TLockFile lock;
    int owner = 0;
    std::string error;
    if (!lock.Acquire(DataFolder + ServerLockFileName, owner, error)) {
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
    int code = svc::RunServiceApplication(service, options, argc, argv);
    FIBShutdown();
    WriteExceptionLog("[Info] Exit code " + std::to_string(code));
    DoneServerGlobals();
    return code;
}
