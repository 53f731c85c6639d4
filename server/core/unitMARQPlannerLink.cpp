/*
 * Keeps the installed planner factory and the start and stop hooks behind one mutex. Callers copy
 * the function out under the lock and run it after release, so a slow call holds up no setter and
 * a callback may use these functions without deadlock.
 */
#include "server/core/unitMARQPlannerLink.h"

#include <mutex>

namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

TMARQPlannerDBFactory& Factory() {
    static TMARQPlannerDBFactory factory;
    return factory;
}

TPlannerStartup& Startup() {
    static TPlannerStartup startup;
    return startup;
}

}  // namespace

void SetMARQPlannerDBFactory(TMARQPlannerDBFactory NewFactory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factory() = std::move(NewFactory);
}

std::unique_ptr<IMARQPlannerDB> NewMARQPlannerDB() {
    TMARQPlannerDBFactory factory;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        factory = Factory();
    }
    return factory ? factory() : nullptr;
}

void SetPlannerStartup(TPlannerStartup NewStartup) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    // Replaces both hooks at once; an empty member switches that step off.
    Startup() = std::move(NewStartup);
}

void StartPlannerStartup(const std::string& SettingsText) {
    std::function<void(const std::string&)> start;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        start = Startup().Start;
    }
    if (start) start(SettingsText);
}

void FinishPlannerStartup() {
    std::function<void()> finish;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        // Read at stop time, so it belongs to the latest installed pair.
        finish = Startup().Finish;
    }
    if (finish) finish();
}
