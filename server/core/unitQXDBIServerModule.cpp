/*
 * Ties the one global intermediate server to the module's life: set-up creates it, requests that
 * pass the base class's check go to its OnHTTPRequest, and tear-down destroys it.
 */
#include "server/core/unitQXDBIServerModule.h"

#include "base/unitExceptions.h"
#include "common/unitCommandProtocol.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitQXDBIntermediateServer.h"
#include "server/core/unitServerEnv.h"

void TQXDBIServerModule::InitModule() {
    WriteExceptionLog("[Info] QXDBIServer initializing...");
    const auto env = ServerEnvironment();
    SetGlobalQXDBIServer(std::make_unique<TQXDBIServer>(*env->Options));
}

void TQXDBIServerModule::DoneModule() {
    WriteExceptionLog("[Info] QXDBIServer finalizing...");
    // The old server is destroyed before this returns, but outside the global lock; its destructor
    // closes the slots' databases.
    SetGlobalQXDBIServer(nullptr);
}

int64_t TQXDBIServerModule::MaxBodySize() {
    TQXDBIServer* server = GlobalQXDBIServer();
    return server ? server->MaxFrameBodySize() : 0;
}

int32_t TQXDBIServerModule::ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                                           TModuleACL* ModuleACL) {
    const int32_t base = TExtServerModule::ProcessRequest(UIN, Info, ModuleACL);
    if (base != 0) {
        WriteExceptionLog("[Critical] ProcessRequest(UIN, Info, ModuleACL) error: " +
                          IntToStr(base));
        Info.ResultCode = QXDB_STATUS_BASE_CHECK;
        return base;
    }
    try {
        TQXDBIServer* server = GlobalQXDBIServer();
        if (!server) throw Exception("intermediate server not initialised");
        server->OnHTTPRequest(Info);
    } catch (const std::exception& e) {
        // OnHTTPRequest catches std::exception itself, so this is reached chiefly when no global
        // server exists.
        WriteExceptionLog(std::string("[Critical] ProcessRequest exception: ") + e.what());
        Info.ResultCode = QXDB_STATUS_MODULE_EXCEPTION;
    }
    // Still 0 after an exception: the failure shows only in Info.ResultCode and the log.
    return base;
}
