#include "server/core/unitServerEnv.h"

#include <atomic>
#include <mutex>

#include "platform/rtl/ThreadAnnotations.h"
#include "server/core/unitOptions.h"

namespace {

TMutex& EnvLock() {
    static TMutex lock;
    return lock;
}

// Both are replaced whole under EnvLock and read by copying the pointer
// under it.
std::shared_ptr<const TServerEnvironment>& Override() {
    static std::shared_ptr<const TServerEnvironment> env;
    return env;
}

std::shared_ptr<const TOptionsList>& Published() {
    static std::shared_ptr<const TOptionsList> options;
    return options;
}

std::atomic<TExtServer*> gExtServer{nullptr};

std::shared_ptr<const TOptionsList> EmptyOptions() {
    static const auto empty = std::make_shared<const TOptionsList>();
    return empty;
}

}  // namespace

void SetServerEnvironment(TServerEnvironment Env) {
    if (!Env.Options) Env.Options = std::make_shared<TOptionsList>();
    auto next = std::make_shared<const TServerEnvironment>(std::move(Env));
    TMutexLock lock(EnvLock());
    Override() = std::move(next);
}

void ResetServerEnvironment() {
    TMutexLock lock(EnvLock());
    Override().reset();
}

std::shared_ptr<const TServerEnvironment> ServerEnvironment() {
    {
        TMutexLock lock(EnvLock());
        if (Override()) return Override();
    }
    // The folders are set at start-up, before any module runs, and never
    // change; the settings are the list published last.
    auto env = std::make_shared<TServerEnvironment>();
    env->Options = PublishedServerOptions();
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
        TMutexLock lock(EnvLock());
        if (Override()) return Override()->Options->Items(Name);
    }
    return PublishedServerOptions()->Items(Name);
}

void PublishServerOptions(std::shared_ptr<const TOptionsList> Options) {
    // The list builds its look-up index on the first look-up; built here,
    // before any other thread sees the list, the readers only ever read.
    if (Options) Options->IndexOfName(std::string());
    std::shared_ptr<const TOptionsList> old;
    TMutexLock lock(EnvLock());
    old = std::move(Published());
    Published() = std::move(Options);
}

std::shared_ptr<const TOptionsList> PublishedServerOptions() {
    TMutexLock lock(EnvLock());
    return Published() ? Published() : EmptyOptions();
}

void SetGlobalExtServer(TExtServer* Server) {
    gExtServer = Server;
}

TExtServer* GlobalExtServer() {
    TExtServer* set = gExtServer.load();
    return set ? set : ::ExtServer;
}
