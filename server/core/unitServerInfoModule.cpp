/*
 * Answers a request with a plain-text report built afresh each time: system information first,
 * then the running server's status text when there is a server. The base class decides first
 * whether the request goes on; the finished text is masked as a whole before any of it reaches the
 * reply.
 */
#include "server/core/unitServerInfoModule.h"

#include "server/core/unitExtServer.h"
#include "server/core/unitServerEnv.h"
#include "server/core/unitSysInfo.h"

int32_t TInfoHTTPServer::ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                                        TModuleACL* ModuleACL) {
    // A non-zero result is handed back untouched, before any system data is gathered.
    const int32_t base = TExtServerModule::ProcessRequest(UIN, Info, ModuleACL);
    if (base != 0) return base;
    try {
        const auto env = ServerEnvironment();
        std::string text;
        GetSystemInfoText(SI_ALL, {env->ProgramFolder, env->DumpFolder}, text);
        text += "\r\n";
        if (TExtServer* server = GlobalExtServer()) {
            std::string status;
            server->GetStatusText(status);
            text += status;
        }
        // The page reaches bug reports: no login of an address or bearer
        // value on it, wherever it came from (the environment, a request).
        text = MaskSecretsInText(text);
        Info.ResultCode = 200;
        if (Info.ReplyStream) {
            Info.ReplyStream->SetSize(0);
            Info.ReplyStream->Write(text.data(), int64_t(text.size()));
        }
        Info.ReplyContentType = "text/plain";
    } catch (const std::exception& e) {
        Info.SetResult(500, e.what(), "");
    }
    // Still 0 after an exception: the failure travels in Info as status 500.
    return base;
}
