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
