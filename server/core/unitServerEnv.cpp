#include "server/core/unitServerEnv.h"

#include <atomic>
#include <mutex>

#include "server/core/unitOptions.h"

namespace {

std::mutex& EnvLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const TServerEnvironment>& Override() {
    static std::shared_ptr<const TServerEnvironment> env;
    return env;
}

std::atomic<TExtServer*> gExtServer{nullptr};

const TOptionsList& EmptyOptions() {
    static const TOptionsList empty;
    return empty;
}

}  // namespace

void SetServerEnvironment(TServerEnvironment Env) {
    if (!Env.Options) Env.Options = std::make_shared<TOptionsList>();
    auto next = std::make_shared<const TServerEnvironment>(std::move(Env));
    std::lock_guard<std::mutex> lock(EnvLock());
    Override() = std::move(next);
}

void ResetServerEnvironment() {
    std::lock_guard<std::mutex> lock(EnvLock());
    Override().reset();
}

std::shared_ptr<const TServerEnvironment> ServerEnvironment() {
    {
        std::lock_guard<std::mutex> lock(EnvLock());
        if (Override()) return Override();
    }
    // The globals are written only while the options load, before any
    // module runs; the settings are shared without a copy.
    auto env = std::make_shared<TServerEnvironment>();
    const TOptionsList* options = ServerOptions ? ServerOptions.get() : &EmptyOptions();
    env->Options = std::shared_ptr<const TOptionsList>(std::shared_ptr<void>(), options);
    env->ProgramFolder = ExeFolder;
    env->DataFolder = DataFolder;
    env->DumpFolder = DumpFolder;
    env->ConfigFile = ConfigFile;
    env->ProfilerFile = ProfilerFile;
    env->AppBuild = AppBuild;
    return env;
}

std::string ServerSetting(const std::string& Name) {
    {
        std::lock_guard<std::mutex> lock(EnvLock());
        if (Override()) return Override()->Options->Items(Name);
    }
    return ServerOptions ? ServerOptions->Items(Name) : std::string();
}

void SetGlobalExtServer(TExtServer* Server) {
    gExtServer = Server;
}

TExtServer* GlobalExtServer() {
    TExtServer* set = gExtServer.load();
    return set ? set : ::ExtServer;
}
