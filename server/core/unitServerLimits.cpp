#include "server/core/unitServerLimits.h"

#include <chrono>

#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"

namespace limits {

int64_t PositiveSetting(const TOptionsList& Settings, const char* Name, int64_t Fallback,
                        bool* Invalid) {
    if (Invalid) *Invalid = false;
    const std::string text = Trim(Settings.Items(Name));
    if (text.empty()) return Fallback;
    int64_t v = 0;
    if (TryParseDecimal(text, v, false) && v > 0) return v;
    if (Invalid) *Invalid = true;
    return Fallback;
}

std::string LogField(const std::string& Value) {
    if (Value.size() <= kMaxLoggedFieldLength) return Value;
    return Value.substr(0, kMaxLoggedFieldLength) + "...(" + std::to_string(Value.size()) +
           " bytes)";
}

bool TRefusalCounter::Note(const std::string& Kind, uint64_t NowMs, std::string& Summary) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FStarted || NowMs - FStart >= FIntervalMs) {
        std::string counts;
        for (const auto& [kind, seen] : FSeen)
            if (seen > 1) {
                if (!counts.empty()) counts += "; ";
                counts += kind + " x " + std::to_string(seen - 1);
            }
        if (!counts.empty())
            Summary = "[Warning] Repeated refusals not logged one by one in the last " +
                      std::to_string((NowMs - FStart) / 1000) + " s: " + counts;
        FSeen.clear();
        FStart = NowMs;
        FStarted = true;
    }
    return ++FSeen[Kind] == 1;
}

void TMemoryBudget::SetLimit(int64_t Bytes) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FLimit = Bytes;
    }
    FFreed.notify_all();
}

int64_t TMemoryBudget::Limit() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLimit;
}

bool TMemoryBudget::Acquire(int64_t Bytes, int32_t WaitMs) {
    std::unique_lock<std::mutex> g(FLock);
    if (Bytes > FLimit) return false;
    if (!FFreed.wait_for(g, std::chrono::milliseconds(WaitMs),
                         [&] { return FUsed + Bytes <= FLimit; }))
        return false;
    FUsed += Bytes;
    return true;
}

void TMemoryBudget::Release(int64_t Bytes) {
    {
        std::lock_guard<std::mutex> g(FLock);
        FUsed -= Bytes;
    }
    FFreed.notify_all();
}

int64_t TMemoryBudget::Used() const {
    std::lock_guard<std::mutex> g(FLock);
    return FUsed;
}

TMemoryBudget& TMemoryBudget::Server() {
    static TMemoryBudget* budget = new TMemoryBudget;  // outlives every thread
    return *budget;
}

bool TBudgetTicket::Take(int64_t Bytes, int32_t WaitMs) {
    Reset();
    if (Bytes <= kBudgetFreeBytes) return true;
    if (!TMemoryBudget::Server().Acquire(Bytes, WaitMs)) return false;
    FBytes = Bytes;
    return true;
}

bool TBudgetTicket::Grow(int64_t Total, int32_t WaitMs) {
    if (Total <= FBytes || Total <= kBudgetFreeBytes) return true;
    if (!TMemoryBudget::Server().Acquire(Total - FBytes, WaitMs)) return false;
    FBytes = Total;
    return true;
}

TBudgetTicket& TBudgetTicket::operator=(TBudgetTicket&& Other) noexcept {
    if (this != &Other) {
        Reset();
        FBytes = Other.FBytes;
        Other.FBytes = 0;
    }
    return *this;
}

void TBudgetTicket::Reset() {
    if (FBytes > 0) TMemoryBudget::Server().Release(FBytes);
    FBytes = 0;
}

}  // namespace limits
