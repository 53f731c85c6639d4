#pragma once
// The planner module "MARQPlanner": runs the table commands, the list
// queries and the viewer's commands on its own direct provider and answers
// with binary records (status 206) or the options block (status 200).

#include <memory>
#include <string>

#include "server/planner/unitMARQModuleBase.h"
#include "server/planner/unitMARQPlannerDBProviders.h"

class TMARQPlannerDBHTTPServer : public TMARQModuleBase {
public:
    TMARQPlannerDBHTTPServer();
    ~TMARQPlannerDBHTTPServer() override;

    static void GetModuleName(std::string& Name) { Name = "MARQPlanner"; }
    static void InitModule() {}
    static void DoneModule() {}

    void SetOptions(const std::string& Text) override;
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ModuleACL) override;

    TMARQPlannerDBDirect& Provider() { return *FProvider; }

    // Each record and list is reused from request to request.
#define MARQ_MODULE_MEMBERS(T, Ts) \
    TMARQ##T F##T;                 \
    TMARQ##T##List F##T##List;
    MARQ_FOR_EACH_TABLE(MARQ_MODULE_MEMBERS)
#undef MARQ_MODULE_MEMBERS

protected:
    void ProviderTexts(std::string& LastError, std::string& LastErrorStack,
                       std::string& LastAction) override;
    bool Dispatch(const std::string& Command, THTTPBackendInfo& Info) override;

private:
    friend struct TMARQPlannerCommands;
    std::unique_ptr<TMARQPlannerDBDirect> FProvider;
};

// Registers the planner and the captcha modules with the module registry and
// gives both objects "modMARQPlanner" / "modRecognizedCaptchasDB" the
// default right root|planner|440 (a permissions file entry overrides it).
// The server program calls this once at start-up.
void RegisterPlannerModules();
