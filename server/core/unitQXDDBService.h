// The server's service: the module server is made when the service starts
// and freed when it stops; "dbsrvinfolog.dat" tells the desktop program the
// port in use while the service runs; the request hook takes the restart
// request (which ends the process with exit code 1 so that the service
// manager starts it again) and passes status requests on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/service/ServiceApp.h"
#include "server/core/unitExtServer.h"

inline constexpr const char* ServerServiceName = "QXDBServerService";
inline constexpr const char* ServerServiceDisplayName = "Velocast Database Server";
inline constexpr const char* ServerServiceDescription =
    "Provides connections to Velocast profiles database";
// The custom control code that tells the service thread to stop.
inline constexpr uint32_t RestartControlCode = 256;

class TQXDBServerService : public svc::TService {
public:
    TQXDBServerService();
    ~TQXDBServerService() override;

    bool LoadConfig();
    void WriteServerInfoLog();
    bool OnServerRequest(TExtServer* Server, THTTPBackendInfo& Info);

    void ServiceCreate();
    void ServiceStart(bool& Started);
    void ServiceExecute();
    // Between passes of ServiceExecute: closes the databases of command
    // slots idle for the idle time-out and gives their memory back.
    void ReleaseIdleResources();
    void ServiceStop(bool& Stopped);
    void ServiceDestroy();
    void DoCustomControl(uint32_t Code) override;
    // SIGHUP: the configuration and the access lists read again in place.
    void ReloadConfig();

    // Whether Info is a restart request: the query parameter "Module" equal
    // to "restart", or the path "/restart" (the desktop's form), case ignored.
    static bool IsRestartRequest(const THTTPBackendInfo& Info);
    // 0 when the request's user may restart the server: root, or a user with
    // a right on the object "modrestart"; the password-less guest never may.
    // Otherwise the HTTP status to answer (401 or 403).
    static int32_t CheckRestartRights(TExtServer* Server, const THTTPBackendInfo& Info);

    std::atomic<bool> RestartRequested{false};
    TExtServer* Server() { return FExtServer.get(); }

private:
    std::unique_ptr<TExtServer> FExtServer;
    std::mutex FInfoLock;
    std::atomic<bool> FListenFailed{false};
    // The restart's watchdog: ends the process with exit code 1 when the
    // orderly stop takes longer than 10 s.
    svc::TWatchdog FShutdownThread;
};

// The HTML page of an accepted restart request.
std::string RestartPageHTML();
