/*
 * Charges the bodies of shared answers to the server's request memory budget and gives the bytes
 * back when they go.
 */
#include "server/core/unitSharedAnswers.h"

#include "server/core/unitServerLimits.h"

std::shared_ptr<const std::string> BudgetCountedBody(std::string&& Body) {
    // Taken before the move, which may leave Body empty.
    const int64_t bytes = int64_t(Body.size());
    auto* text = new std::string(std::move(Body));
    if (bytes <= limits::kBudgetFreeBytes) return std::shared_ptr<const std::string>(text);
    limits::TMemoryBudget::Server().Count(bytes);
    // Runs when the last holder lets go, and releases exactly the count charged above.
    return std::shared_ptr<const std::string>(text, [bytes](const std::string* T) {
        delete T;
        limits::TMemoryBudget::Server().Release(bytes);
    });
}

void CountSharedBytes(int64_t Bytes) {
    if (Bytes > 0)
        limits::TMemoryBudget::Server().Count(Bytes);
    else if (Bytes < 0)
        limits::TMemoryBudget::Server().Release(-Bytes);
}
