#include "server/core/unitQXDDBService.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/unitExceptions.h"
#include "base/unitLog.h"
#include "base/unitResultCodes.h"
#include "common/unitSharedRoutines.h"
#include "platform/db/FIBEngine.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAccountDBBase.h"
#include "server/core/unitExtServerACL.h"
#include "server/core/unitMARQPlannerLink.h"
#include "server/core/unitOptions.h"
#include "server/core/unitQXDBIntermediateServer.h"
#include "server/core/unitServerEnv.h"
#include "server/core/unitServerLimits.h"
#include "server/core/unitServerStatus.h"
#include "server/core/unitStrayCompanyFiles.h"

namespace {

constexpr uint32_t kShutdownTimeoutMs = 10000;

// The service's lines (start, stop, reload, configuration) are the
// server's own events: the log's daily cap never drops them.
void Log(const std::string& Line) {
    TLogEventScope event;
    WriteExceptionLog(Line);
}

std::string PathOf(const std::string& URI) {
    std::size_t q = URI.find('?');
    return q == std::string::npos ? URI : URI.substr(0, q);
}

// Why the listener could not bind Address (BindError: the system's error),
// as the one who chose the address can act on it. Only a port in use moved
// it on to the ten ports above Port.
std::string ListenFailure(int BindError, const std::string& Address, const std::string& Port) {
    switch (BindError) {
        case EADDRINUSE:
            return "no port of " + Port + " and the ten above it could be bound on the address " +
                   Address;
        case EADDRNOTAVAIL:
            return "the address " + Address + " is not one this machine holds";
        case ENODEV:
            return "the zone of the address " + Address + " names no interface of this machine";
        case EINVAL:
            // The address has a form the socket takes: only a link-local
            // one, bound without the interface it is on, is refused so.
            return "the link-local address " + Address +
                   " cannot be bound without a zone that names its interface (address%interface)";
        default:
            return "cannot listen on " + TTCPServerSocket::AddressAndPort(Address, Port) +
                   (BindError != 0 ? std::string(": ") + std::strerror(BindError) : std::string());
    }
}

}  // namespace

std::string RestartPageHTML() {
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\">"
           "<title>Shutting down...</title>"
           "<meta http-equiv=\"refresh\" content=\"10;url=/status.html\"></head>\r\n"
           "<body><p>Shutting down...</p>"
           "<p><a href=\"/status.html\">status page</a></p>"
           "<p>It will be automatically redirected in <span id=\"s\">10</span> seconds.</p>\r\n"
           "<script>var n=10;setInterval(function(){if(n>0){n--;"
           "document.getElementById('s').textContent=n;}"
           "if(n==0){window.location='/status.html';}},1000);</script>\r\n"
           "</body></html>\r\n";
}

TQXDBServerService::TQXDBServerService()
    : svc::TService(ServerServiceName, ServerServiceDisplayName) {
    OnCreate = [this] { ServiceCreate(); };
    OnStart = [this](bool& Started) { ServiceStart(Started); };
    OnExecute = [this] { ServiceExecute(); };
    OnStop = [this](bool& Stopped) { ServiceStop(Stopped); };
    OnDestroy = [this] { ServiceDestroy(); };
    OnLog = [](const std::string& Line) { Log(Line); };
    OnReload = [this] { ReloadConfig(); };
}

void TQXDBServerService::ReloadConfig() {
    if (!FExtServer) return;
    const int32_t acl = FExtServer->ReloadACL();
    const std::string aclText = acl == 0 ? std::string("access lists loaded")
                                         : "access lists not loaded (" + IntToStr(acl) + ")";
    // A configuration that is there but cannot be read is not replaced by
    // the defaults: that could move the databases under the running server.
    TOptionsList fresh;
    std::string why;
    const TConfigFileState state = ServerConfigFileState(why);
    if (state == TConfigFileState::Unreadable ||
        (state == TConfigFileState::Readable && !ReadServerConfigFile(fresh))) {
        Log("[Warning] [S] Reload on SIGHUP: " + PrintableLogText(ConfigFile) +
            " could not be read" + (why.empty() ? "" : " (" + why + ")") +
            "; the configuration in use is kept; " + aclText);
        return;
    }
    CompleteServerOptions(fresh);
    const std::shared_ptr<const TOptionsList> before = PublishedServerOptions();
    const TReloadChanges changes = CompareReloadedOptions(*before, fresh);

    // Kept as they were, with a line that says so: the listener keeps its
    // port (the desktop finds it in the information file) and the folders
    // hold the lock file, the logs and the dump files.
    for (const std::string& key : changes.NeedRestart) fresh.SetItems(key, before->Items(key));

    PublishServerOptions(std::make_shared<const TOptionsList>(fresh));
    SetProfileLockTimeout(fresh.Ints("ProfileLockTimeout"));
    SetDefaultLogLimits(true, limits::PositiveSetting(fresh, limits::kMaxLogBytesPerDay,
                                                      limits::DefaultMaxLogBytesPerDay));
    FExtServer->ApplySettings(fresh.Text());
    SetStatusPagesOpenToNetwork(SameText(Trim(fresh.Items(limits::kOpenStatusPages)), "TRUE"));
    SetProfileLockTimeout(fresh.Ints("ProfileLockTimeout"));
    SetMaxProfileLockWaiters(
        int(std::min<int64_t>(limits::PositiveSetting(fresh, limits::kMaxProfileLockWaiters,
                                                      limits::DefaultMaxProfileLockWaiters),
                              INT32_MAX)));
    if (TQXDBIServer* is = GlobalQXDBIServer()) is->Reload(fresh, !changes.Databases.empty());

    // Setting names come from the file as they stand: what is not text in
    // them is written escaped.
    Log("[Info] [S] Reloaded on SIGHUP: configuration " + PrintableLogText(ConfigFile) + "; " +
        aclText + "; changed and applied: " + PrintableLogText(JoinNames(changes.Applied)) +
        "; database paths changed: " + PrintableLogText(JoinNames(changes.Databases)));
    for (const std::string& key : changes.NeedRestart)
        Log("[Warning] [S] Reload on SIGHUP: " + PrintableLogText(key) +
            " changed; it takes effect at the next start (needs a restart)");
}

TQXDBServerService::~TQXDBServerService() {
    ::ExtServer = nullptr;
    FExtServer.reset();
}

bool TQXDBServerService::LoadConfig() {
    bool ok = LoadServerOptions();
    if (!ok) Log("[Info] ServiceCreate - unable to load config!");
    return ok;
}

void TQXDBServerService::ServiceCreate() {
    Log("[Info] ServiceCreate - begin");
    ServerOptions = std::make_unique<TOptionsList>();
    LoadConfig();
    Log("[Info] ServiceCreate - end");
}

void TQXDBServerService::ServiceStart(bool& Started) {
    Log("[Info] ServiceStart - begin");
    LoadConfig();
    TOptionsList& o = *ServerOptions;
    if (!PrepareDataFolders()) Log("[Error] [S] Cannot create the data folder " + DataFolder);
    // Every process that opens the database files must agree on the engine's
    // lock folder; it lives in the data folder.
    FIBSetEngineFolders(DataFolder);

    std::string passwordFile;
    if (WriteDefaultACL(ACLFolderInUse(), passwordFile)) {
        Log("[Info] [S] Default access lists written; the root password is in " + passwordFile);
        std::cout << "Default access lists written; the root password is in " << passwordFile
                  << std::endl;
    }

    // The database login is a setting; its value is never logged.
    std::string dbUser = Trim(o.Items("QXRemoteDBUser"));
    if (!dbUser.empty()) SetAccountDBLogin(dbUser, o.Items("QXRemoteDBPassword"));
    // Before any request can add a company: files left by a server killed
    // while it added one are moved out of the way of the next such command.
    MoveAsideStrayCompanyFiles(o.Items("QXRemoteDBPath"), Log);
    ReportSharedProfileUINs(o.Items("QXRemoteDBPath"), Log);
    // Seconds a change waits for a profile another server is changing.
    SetProfileLockTimeout(o.Ints("ProfileLockTimeout"));
    SetMaxProfileLockWaiters(
        int(std::min<int64_t>(limits::PositiveSetting(o, limits::kMaxProfileLockWaiters,
                                                      limits::DefaultMaxProfileLockWaiters),
                              INT32_MAX)));

    // The planner's database files are made now (with the database login),
    // beside the rest of the start, so that no request waits for their
    // creation; one that comes while they are being made waits for them.
    StartPlannerStartup(o.Text());

    FExtServer = std::make_unique<TExtServer>(o.Ints("QXRemoteIntermediateServerListenPort"), 10,
                                              false, true, 0);
    std::string bind;
    if (GetCommandLineParam("BindAddress", bind) && !bind.empty()) {
        if (!TTCPServerSocket::IsAddress(bind)) {
            const std::string text = "The bind address " + bind +
                                     " is no IPv4 or IPv6 address (a host name is not "
                                     "looked up); not started";
            std::cerr << "QXDBServer: " << text << std::endl;
            Log("[Error] [S] " + text);
            bool stopped = true;
            ServiceStop(stopped);
            Started = false;
            return;
        }
        FExtServer->HTTPServer()->BindAddress = bind;
    }
    FExtServer->SetLogsDir(LogFolder + "logs/");
    FExtServer->SetACLDir(DataFolder + "acl/");
    FExtServer->SetTimeout(60000);
    Log("[Info] QXRemoteDBPath: " + o.Items("QXRemoteDBPath"));
    Log("[Info] MARQPlannerDBPath: " + o.Items("MARQPlannerDBPath"));
    FExtServer->ApplySettings(o.Text());
    SetStatusPagesOpenToNetwork(SameText(Trim(o.Items(limits::kOpenStatusPages)), "TRUE"));
    FExtServer->SetPortBoundHandler([this](TTCPServer*) { WriteServerInfoLog(); });
    FExtServer->OnRequestHook = [this](TExtServer* S, THTTPBackendInfo& Info) {
        return OnServerRequest(S, Info);
    };
    ::ExtServer = FExtServer.get();
    FExtServer->Start();
    // The information file names the port actually bound, so it is written
    // once the listener has bound (or given up).
    // The wait ends as soon as the listener has bound or given up; the long
    // bound only covers a machine too busy to start a thread.
    FListenFailed = !FExtServer->WaitListening(30000);
    if (FListenFailed) {
        // A server that cannot be reached is a failed start, so a service
        // manager sees it (and may retry) instead of a server that runs idle.
        const std::string text = "Not listening: " +
                                 ListenFailure(FExtServer->HTTPServer()->BindError(),
                                               FExtServer->HTTPServer()->BindAddress,
                                               o.Items("QXRemoteIntermediateServerListenPort")) +
                                 "; not started";
        std::cerr << "QXDBServer: " << text << std::endl;
        Log("[Error] [S] " + text);
        bool stopped = true;
        ServiceStop(stopped);
        Started = false;
        return;
    }
    WriteServerInfoLog();
    std::cout << "Listening on "
              << TTCPServerSocket::AddressAndPort(FExtServer->HTTPServer()->BindAddress,
                                                  std::to_string(FExtServer->GetListenPort()))
              << std::endl;
    Log("[Info] ServiceStart - end");
    Started = true;
}

void TQXDBServerService::ServiceExecute() {
    Log("[Info] ServiceExecute - begin");
    // The wait for requests ends early when the stop is asked for, so a stop
    // never waits out the pause between passes.
    while (!Terminated()) {
        ProcessRequests(true, 2000);
        if (!Terminated()) ReleaseIdleResources();
    }
    Log("[Info] ServiceExecute - end");
    if (RestartRequested) {
        Log("Trying to shutdown gracefully...");
        bool stopped = true;
        ServiceStop(stopped);
        ServiceDestroy();
        Log("HALTED.");
        Halt(1);
    }
}

void TQXDBServerService::ReleaseIdleResources() {
    TQXDBIServer* is = GlobalQXDBIServer();
    if (!is) return;
    const int64_t idle = limits::PositiveSetting(
        *PublishedServerOptions(), limits::kIdleThreadTimeout, limits::DefaultIdleThreadTimeout);
    // Closed attachments leave their caches in the allocator's free lists.
    if (is->ReleaseIdleSlots(static_cast<uint64_t>(idle)) > 0) ::malloc_trim(0);
}

void TQXDBServerService::ServiceStop(bool& Stopped) {
    Log("[Info] ServiceStop - begin");
    ::ExtServer = nullptr;
    FExtServer.reset();
    // No request is left to wait for the planner's files; their making
    // ends before the engine is shut down.
    FinishPlannerStartup();
    std::string info = RuntimeFolder + ServerInfoFileName;
    if (FileExists(info) && !DeleteFile(info)) Log("[Info] Unable to delete file: " + info);
    Log("[Info] ServiceStop - end");
    Stopped = true;
}

void TQXDBServerService::ServiceDestroy() {
    Log("[Info] ServiceDestroy - begin");
    ServerOptions.reset();
    Log("[Info] ServiceDestroy - end");
}

void TQXDBServerService::DoCustomControl(uint32_t Code) {
    if (Code == RestartControlCode) RequestStop(1);
}

void TQXDBServerService::WriteServerInfoLog() {
    std::lock_guard<std::mutex> g(FInfoLock);
    std::string name = RuntimeFolder + ServerInfoFileName;
    try {
        TOptionsList info;
        // -1 tells the desktop program to use its own port setting.
        int32_t port = FExtServer && !FListenFailed ? FExtServer->GetListenPort() : -1;
        info.SetInts("ListenPort", port);
        info.SetItems("SrvBuild", AppBuild);
        info.SaveToFile(name);
        // The port and build only: other accounts' desktop programs read it
        // to find a system service (the unit's UMask would keep it private).
        if (RuntimeFolder != DataFolder) ::chmod(name.c_str(), 0644);
    } catch (...) {
        Log("[Info] Unable to save file: " + name);
    }
}

bool TQXDBServerService::IsRestartRequest(const THTTPBackendInfo& Info) {
    return SameText(Info.Query.Items("Module"), "restart") ||
           SameText(PathOf(Info.URI), "/restart");
}

int32_t TQXDBServerService::CheckRestartRights(TExtServer* Server, const THTTPBackendInfo& Info) {
    TExtServerACL* acl = Server ? Server->ACL() : nullptr;
    if (!acl || !acl->CheckUser(Info.Login, Info.Password, Info.RemoteIP)) return 401;
    // Whatever the lists say, the password-less guest cannot restart.
    if (IsGuestLogin(Info.Login, Info.Password)) return 403;
    return acl->CheckRights(Info.Login, Info.Password, "modrestart", Info.RemoteIP) == 0 ? 0 : 403;
}

bool TQXDBServerService::OnServerRequest(TExtServer* Server, THTTPBackendInfo& Info) {
    if (!IsRestartRequest(Info)) return DispatchStatusRequest(Server, Info);
    int32_t refused = CheckRestartRights(Server, Info);
    if (refused != 0) {
        // Any caller can ask: not one of the server's own events.
        WriteExceptionLog("[Warning] Restart refused for (" + limits::LogField(Info.Login) +
                          ") from " + Info.RemoteIP);
        Info.ResultCode = refused;
        Info.ResultText = GetErrorString(resHTTPError, refused);
        if (refused == 401)
            Info.ReplyHeaders.push_back(
                "WWW-Authenticate: Basic realm=\"ExtServer Authorization\"");
        return true;
    }
    try {
        Log("**** RESTART command received. Trying to shutdown...");
        RestartRequested = true;
        FShutdownThread.Arm(kShutdownTimeoutMs, 1, [] {
            Log("**** Failed to shutdown gracefuly in proper timeout(" +
                std::to_string(kShutdownTimeoutMs / 1000) + "sec)");
            Log("**** HALTED");
        });
        PostControl(RestartControlCode);
        std::string page = RestartPageHTML();
        Info.ResultCode = 200;
        Info.ResultText = "OK";
        Info.ReplyContentType = "text/html";
        if (Info.ReplyStream) {
            Info.ReplyStream->SetSize(0);
            Info.ReplyStream->Seek(0, soBeginning);
            Info.ReplyStream->Write(page.data(), static_cast<int64_t>(page.size()));
        }
        return true;
    } catch (...) {
        ::_exit(1);
    }
}
