#include "server/core/unitServerLimits.h"

#include <algorithm>
#include <chrono>

#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitExtServerBase.h"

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

void SetBusyAnswer(THTTPBackendInfo& Info, const std::string& Reason, bool CloseConnection) {
    Info.ResultCode = kBusyAnswerStatus;
    Info.ResultText = Reason.empty() ? std::string(kBusyAnswerReason) : Reason;
    if (std::find(Info.ReplyHeaders.begin(), Info.ReplyHeaders.end(), kBusyRetryAfterHeader) ==
        Info.ReplyHeaders.end())
        Info.ReplyHeaders.push_back(kBusyRetryAfterHeader);
    if (Info.ReplyStream) {
        Info.ReplyStream->SetSize(0);
        Info.ReplyStream->Seek(0, soBeginning);
    }
    Info.ReplyGzipped = false;
    if (CloseConnection) Info.KeepAlive = false;
}

std::string BusyAnswerMessage(const std::string& Reason) {
    THTTPBackendInfo info;
    SetBusyAnswer(info, Reason, true);
    return BuildReplyHead(info, 0);
}

bool TRefusalCounter::Note(const std::string& Kind, uint64_t NowMs, std::string& Summary) {
    TMutexLock g(FLock);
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
        TMutexLock g(FLock);
        FLimit = Bytes;
    }
    FFreed.notify_all();
}

int64_t TMemoryBudget::Limit() const {
    TMutexLock g(FLock);
    return FLimit;
}

bool TMemoryBudget::Acquire(int64_t Bytes, int32_t WaitMs) {
    TMutexLock g(FLock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (Bytes <= FLimit && FUsed + Bytes > FLimit)
        if (FFreed.wait_until(FLock, until) == std::cv_status::timeout) break;
    // The limit may have changed while it waited.
    if (Bytes > FLimit || FUsed + Bytes > FLimit) return false;
    FUsed += Bytes;
    return true;
}

void TMemoryBudget::Release(int64_t Bytes) {
    {
        TMutexLock g(FLock);
        FUsed -= Bytes;
    }
    FFreed.notify_all();
}

int64_t TMemoryBudget::Used() const {
    TMutexLock g(FLock);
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

namespace {
thread_local TRequestMemory* tRequestMemory = nullptr;
}

TRequestMemory::TRequestMemory() : FOuter(tRequestMemory) {
    tRequestMemory = this;
}

TRequestMemory::~TRequestMemory() {
    tRequestMemory = FOuter;
}

bool TRequestMemory::Charge(int64_t Bytes) {
    TRequestMemory* scope = tRequestMemory;
    if (!scope) return true;
    // More than the whole budget is held as the whole budget: such a
    // request runs alone, when nothing else holds any, instead of never.
    // No wait: the command holds a slot and a module instance meanwhile,
    // which others need more than this request needs its answer now.
    return scope->FTicket.Grow(std::min(Bytes, TMemoryBudget::Server().Limit()), 0);
}

}  // namespace limits
