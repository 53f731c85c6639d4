#include "server/core/unitServerEnv.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex& EnvLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const TServerEnvironment>& EnvSlot() {
    static std::shared_ptr<const TServerEnvironment> env = [] {
        auto e = std::make_shared<TServerEnvironment>();
        e->Options = std::make_shared<TOptionsList>();
        return e;
    }();
    return env;
}

}  // namespace

void SetServerEnvironment(TServerEnvironment Env) {
    if (!Env.Options) Env.Options = std::make_shared<TOptionsList>();
    auto next = std::make_shared<const TServerEnvironment>(std::move(Env));
    std::lock_guard<std::mutex> lock(EnvLock());
    EnvSlot() = std::move(next);
}

std::shared_ptr<const TServerEnvironment> ServerEnvironment() {
    std::lock_guard<std::mutex> lock(EnvLock());
    return EnvSlot();
}

std::string ServerSetting(const std::string& Name) {
    return ServerEnvironment()->Options->Items(Name);
}

namespace {
std::atomic<TExtServer*> gExtServer{nullptr};
}

void SetGlobalExtServer(TExtServer* Server) {
    gExtServer = Server;
}

TExtServer* GlobalExtServer() {
    return gExtServer.load();
}
