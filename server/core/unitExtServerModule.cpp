/*
 * Keeps the process-wide list of module classes and the ownership check that gives an instance to
 * one request at a time. Lookups compare names without case, under the registry's lock. Creation
 * and the body limit copy what they need and call it after releasing that lock, while the
 * InitModule and DoneModule hooks run with it held. Lock, Unlock and ProcessRequest take no mutex
 * themselves, so the caller must serialise access to OwnerUIN.
 */
#include "server/core/unitExtServerModule.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitExtServerACL.h"

namespace {

// The registry lives from its first use to the end of the process, so module
// units may register from their own start-up code in any order.
struct TModuleRegistry {
    // Recursive because InitModule and DoneModule run with it held and may look up or create
    // modules on the same thread. A hook must not register a class: growing Classes would
    // invalidate the loop that is calling it.
    std::recursive_mutex Lock;
    std::vector<TExtServerModuleClass> Classes;
};

TModuleRegistry& Registry() {
    static TModuleRegistry registry;
    return registry;
}

}  // namespace

int32_t TExtServerModule::ProcessRequest(const std::string& UIN, THTTPBackendInfo&, TModuleACL*) {
    if (OwnerUIN.empty()) return errNotLocked;
    if (OwnerUIN != UIN) return errLocked;
    return 0;
}

int32_t TExtServerModule::Lock(const std::string& UIN) {
    // Locks are not counted: a repeat by the holder keeps the first LockTick, and a single Unlock
    // frees the instance.
    if (OwnerUIN == UIN) return 0;
    if (!OwnerUIN.empty()) return errLocked;
    OwnerUIN = UIN;
    LockTick = ServerTickMark();
    return 0;
}

int32_t TExtServerModule::Unlock(const std::string& UIN) {
    // Unlocking a free instance succeeds, so a second Unlock does no harm.
    if (OwnerUIN.empty()) return 0;
    if (OwnerUIN != UIN) return errCannotUnlock;
    OwnerUIN.clear();
    return 0;
}

void RegisterExtServerModule(const TExtServerModuleClass& Class) {
    TModuleRegistry& r = Registry();
    std::lock_guard<std::recursive_mutex> g(r.Lock);
    // The search and the append share one hold of the lock, so two threads cannot both add the
    // same name.
    for (const auto& c : r.Classes)
        if (SameText(c.ModuleName, Class.ModuleName))
            throw Exception("Database Module class \"" + Class.ModuleName +
                            "\" already registered");
    r.Classes.push_back(Class);
}

std::unique_ptr<TExtServerModule> CreateExtServerModule(const std::string& Name) {
    try {
        TExtServerModuleClass cls;
        {
            TModuleRegistry& r = Registry();
            std::lock_guard<std::recursive_mutex> g(r.Lock);
            auto it = std::find_if(
                r.Classes.begin(), r.Classes.end(),
                [&](const TExtServerModuleClass& c) { return SameText(c.ModuleName, Name); });
            if (it == r.Classes.end() || !it->Create) return nullptr;
            // A copy, because once the lock is released another registration may reallocate
            // Classes and leave the iterator dangling.
            cls = *it;
        }
        std::unique_ptr<TExtServerModule> m = cls.Create();
        if (m) m->FModuleName = cls.ModuleName;
        return m;
    } catch (...) {
        // A throwing constructor looks the same to the caller as an unknown name.
        return nullptr;
    }
}

bool FindExtServerModuleClass(const std::string& Name, std::string& RegisteredName) {
    TModuleRegistry& r = Registry();
    std::lock_guard<std::recursive_mutex> g(r.Lock);
    for (const auto& c : r.Classes)
        if (SameText(c.ModuleName, Name)) {
            // Written on a match only; otherwise the caller's string keeps its old value.
            RegisteredName = c.ModuleName;
            return true;
        }
    return false;
}

int64_t ExtServerModuleBodyLimit(const std::string& Name) {
    std::function<int64_t()> limit;
    {
        TModuleRegistry& r = Registry();
        std::lock_guard<std::recursive_mutex> g(r.Lock);
        for (const auto& c : r.Classes)
            if (SameText(c.ModuleName, Name)) {
                limit = c.MaxBodySize;
                break;
            }
    }
    // Runs outside the lock, and an exception from it reaches the caller.
    return limit ? limit() : 0;
}

void InitExtServerModules(TExtServerACL* ACL) {
    std::vector<std::string> names;
    try {
        TModuleRegistry& r = Registry();
        std::lock_guard<std::recursive_mutex> g(r.Lock);
        for (const auto& c : r.Classes) {
            try {
                if (c.InitModule) c.InitModule();
            } catch (const std::exception& e) {
                WriteExceptionLog("[Error] InitModule of " + c.ModuleName + ": " + e.what());
            } catch (...) {
                WriteExceptionLog("[Error] InitModule of " + c.ModuleName + " failed");
            }
            // Reached even after InitModule threw, so a class whose set-up failed still gets its
            // ACL and can still be created.
            names.push_back(c.ModuleName);
        }
        if (ACL)
            for (const auto& n : names) ACL->AddModuleACL(n);
    } catch (...) {
        // Only the module ACLs can fail here (no memory); their checks then refuse.
        WriteExceptionLog("[Error] Module access lists could not be made");
    }
}

void DoneExtServerModules() {
    try {
        TModuleRegistry& r = Registry();
        std::lock_guard<std::recursive_mutex> g(r.Lock);
        // Runs in registration order, not reversed, and includes classes whose InitModule failed,
        // so DoneModule must cope with partial set-up.
        for (const auto& c : r.Classes) {
            try {
                if (c.DoneModule) c.DoneModule();
            } catch (const std::exception& e) {
                WriteExceptionLog("[Error] DoneModule of " + c.ModuleName + ": " + e.what());
            } catch (...) {
                WriteExceptionLog("[Error] DoneModule of " + c.ModuleName + " failed");
            }
        }
    } catch (...) {
        // Shutting down: nothing but the registry's lock can fail, and nothing is left to do.
    }
}
