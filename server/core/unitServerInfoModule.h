// The module "info": a plain-text dump of the machine, the process's memory,
// the environment (secret-looking values blanked) and the connection
// threads. It goes through access control like every module; the default
// access lists give it to root and the admins only.
#pragma once

#include <string>

#include "server/core/unitExtServerModule.h"

class TInfoHTTPServer : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "info"; }
    static void InitModule() {}
    static void DoneModule() {}

    void SetOptions(const std::string& Text) override { OptionsText = Text; }
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ModuleACL) override;

    std::string OptionsText;
};
