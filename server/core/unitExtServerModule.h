#pragma once
// The module contract of the module server and the process-wide registry of
// module classes. A module class registers itself by name once; the server
// makes pooled instances of it through the registry, hands each request to a
// free instance and reads the answer from the request record.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/core/unitExtServerBase.h"

class TExtServerACL;
class TModuleACL;

class TExtServerModule {
public:
    TExtServerModule() = default;
    virtual ~TExtServerModule() = default;
    TExtServerModule(const TExtServerModule&) = delete;
    TExtServerModule& operator=(const TExtServerModule&) = delete;

    // Receives the server's settings text before a request whenever it
    // changed since this instance last received it (so before its first).
    virtual void SetOptions(const std::string& Text) = 0;
    // The base only checks the lock: errNotLocked when the instance is free,
    // errLocked when another request holds it, 0 when UIN holds it. A module
    // calls it first and answers through Info (status, reason, content type,
    // headers, ReplyStream); the server ignores the returned value.
    // ModuleACL: may be nil; not owned.
    virtual int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                                   TModuleACL* ModuleACL);

    int32_t Lock(const std::string& UIN);
    int32_t Unlock(const std::string& UIN);

    // The registered name of the class that made this instance.
    const std::string& ModuleName() const { return FModuleName; }

    // Guarded by the owning server's "ModulesCS".
    std::string OwnerUIN;
    uint32_t LockTick = 0;
    // Which settings SetOptions last gave it (0: none yet); touched only by
    // the request holding the instance.
    uint64_t OptionsGeneration = 0;

private:
    friend std::unique_ptr<TExtServerModule> CreateExtServerModule(const std::string& Name);
    std::string FModuleName;
};

// A module class: its name as the query parameter "Module" gives it, the
// class-wide set-up and tear-down, and the maker of instances.
struct TExtServerModuleClass {
    std::string ModuleName;
    std::function<void()> InitModule;
    std::function<void()> DoneModule;
    std::function<std::unique_ptr<TExtServerModule>()> Create;
    // The largest body a request to the module can usefully carry, asked
    // before the body is read; empty or 0: the server's own limit.
    std::function<int64_t()> MaxBodySize;
};

// Raises Exception('Database Module class "<name>" already registered') when
// a class of that name (case ignored) is there already.
void RegisterExtServerModule(const TExtServerModuleClass& Class);

// Registers a class T with static GetModuleName(std::string&), InitModule()
// and DoneModule(), default-constructible.
template <class T>
void RegisterExtServerModule() {
    std::string name;
    T::GetModuleName(name);
    TExtServerModuleClass c{
        name,
        [] { T::InitModule(); },
        [] { T::DoneModule(); },
        []() -> std::unique_ptr<TExtServerModule> { return std::make_unique<T>(); },
        {}};
    if constexpr (requires { T::MaxBodySize(); }) c.MaxBodySize = [] { return T::MaxBodySize(); };
    RegisterExtServerModule(c);
}

// A new instance of the first class registered under Name (case ignored);
// nil when there is none or making it failed.
std::unique_ptr<TExtServerModule> CreateExtServerModule(const std::string& Name);
// Whether a class of that name is registered; gives its registered spelling.
bool FindExtServerModuleClass(const std::string& Name, std::string& RegisteredName);
// The body limit the class of that name gives; 0 for none.
int64_t ExtServerModuleBodyLimit(const std::string& Name);
// InitModule of every class in order, then (with an ACL) a module ACL for
// each; exceptions are swallowed.
void InitExtServerModules(TExtServerACL* ACL);
// DoneModule of every class in order; exceptions are swallowed.
void DoneExtServerModules();
