// The module "QXDBIServer": the module server's door to the intermediate
// server. All instances share the one global intermediate server that the
// module class makes at set-up and frees at tear-down.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/unitExtServerModule.h"

class TQXDBIServerModule : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "QXDBIServer"; }
    // Makes the global intermediate server from the server's settings.
    static void InitModule();
    static void DoneModule();
    // The largest body a command frame within the intermediate server's
    // limits can have.
    static int64_t MaxBodySize();

    void SetOptions(const std::string& /*Text*/) override {}
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ModuleACL) override;
};
