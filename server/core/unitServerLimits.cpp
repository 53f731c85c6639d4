/*
 * Reads limit settings, builds the busy answer, thins out repeated refusals and accounts for the
 * memory requests hold. An account is bound to its thread through a thread-local pointer, so the
 * static calls find it without being passed one. It adds up its parts and asks the shared budget
 * only for the growth; the budget grants that, queues the caller or refuses. The budget's counters
 * and queue change only under its lock, and closing the account gives back everything it took.
 */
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
    // Text such as "0" lands on the fallback with Invalid set, while a missing or blank setting
    // falls back without it.
    if (TryParseDecimal(text, v, false) && v > 0) return v;
    if (Invalid) *Invalid = true;
    return Fallback;
}

std::string LogField(const std::string& Value) {
    if (Value.size() <= kMaxLoggedFieldLength) return Value;
    // The limit covers the kept part only: a 250-byte value becomes its first 200 bytes followed
    // by "...(250 bytes)".
    return Value.substr(0, kMaxLoggedFieldLength) + "...(" + std::to_string(Value.size()) +
           " bytes)";
}

void SetBusyAnswer(THTTPBackendInfo& Info, const std::string& Reason, bool CloseConnection) {
    Info.ResultCode = kBusyAnswerStatus;
    Info.ResultText = Reason.empty() ? std::string(kBusyAnswerReason) : Reason;
    // Setting the busy answer twice on one Info must not send the header twice.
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
                // The first refusal of a kind was already logged in full, so five of them are
                // reported as "x 4".
                counts += kind + " x " + std::to_string(seen - 1);
            }
        if (!counts.empty())
            Summary = "[Warning] Repeated refusals not logged one by one in the last " +
                      std::to_string((NowMs - FStart) / 1000) + " s: " + counts;
        FSeen.clear();
        FStart = NowMs;
        FStarted = true;
    }
    // A new kind starts at zero in the map, so only its first refusal in the interval yields true.
    return ++FSeen[Kind] == 1;
}

void TMemoryBudget::SetLimit(int64_t Bytes) {
    {
        TMutexLock g(FLock);
        FLimit = Bytes;
    }
    // A raised limit may make room for a waiter without any release.
    FFreed.notify_all();
}

int64_t TMemoryBudget::Limit() const {
    TMutexLock g(FLock);
    return FLimit;
}

std::deque<TMemoryBudget::TWaiter>::iterator TMemoryBudget::WaiterOf(uint64_t Turn) {
    return std::find_if(FWaiting.begin(), FWaiting.end(),
                        [Turn](const TWaiter& W) { return W.Turn == Turn; });
}

bool TMemoryBudget::Acquire(int64_t Bytes, int32_t WaitMs, int64_t Held) {
    TMutexLock g(FLock);
    switch (admission::BudgetAsk(FUsed, Bytes, FLimit, !FWaiting.empty(), WaitMs)) {
        case admission::TTurnVerdict::Take:
            FUsed += Bytes;
            return true;
        case admission::TTurnVerdict::Refuse:
            return false;
        case admission::TTurnVerdict::Wait:
            break;
    }
    const uint64_t turn = FNextTurn++;
    // The place in line depends on the bytes already held, not on arrival alone, so a waiter is
    // found again by its turn number and not by its position.
    const auto place = std::find_if(FWaiting.begin(), FWaiting.end(), [Held](const TWaiter& W) {
        return admission::BudgetWaitsBefore(Held, W.Held);
    });
    FWaiting.insert(place, {turn, Bytes, Held, false});
    FWaitingHeld += Held;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    // Its turn, and room (the limit may change while it waits); or no room
    // can come but from it.
    bool got = false, late = false;
    for (;;) {
        got = FWaiting.front().Turn == turn && admission::BudgetFits(FUsed, Bytes, FLimit);
        if (got || late || WaiterOf(turn)->GiveUp) break;
        // The wait gives up the lock, so every condition is checked again afterwards. After a
        // time-out the loop makes one more pass, which still takes room that came at the last
        // moment. When a waiter was just chosen to give way, the wait is skipped, since it may be
        // this one.
        if (!GiveWayWhenStuck()) late = FFreed.wait_until(FLock, until) == std::cv_status::timeout;
    }
    FWaitingHeld -= Held;
    FWaiting.erase(WaiterOf(turn));
    // Taken under the same hold of the lock as the check that it fits, so no other request can
    // claim the room in between.
    if (got) FUsed += Bytes;
    // The next in line may fit now, or no longer waits behind this one.
    FFreed.notify_all();
    return got;
}

bool TMemoryBudget::GiveWayWhenStuck() {
    // The waiter chosen gives up at once (its request is answered busy and
    // gives its room back), instead of all of them waiting out their time.
    if (!admission::BudgetStuck(FUsed, FWaitingHeld, FWaiting.front().Bytes, FLimit)) return false;
    const std::size_t chosen = admission::BudgetGivesWay(FWaiting);
    if (chosen == FWaiting.size()) return false;
    FWaiting[chosen].GiveUp = true;
    FFreed.notify_all();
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

int32_t TMemoryBudget::Waiting() const {
    TMutexLock g(FLock);
    return int32_t(FWaiting.size());
}

TMemoryBudget& TMemoryBudget::Server() {
    static TMemoryBudget* budget = new TMemoryBudget;  // outlives every thread
    return *budget;
}

void TMemoryBudget::Count(int64_t Bytes) {
    TMutexLock g(FLock);
    // May push the use past the limit; later requests then find less room until enough is
    // released. Nobody is woken, as this never makes room.
    FUsed += Bytes;
}

namespace {
thread_local TRequestMemory* tRequestMemory = nullptr;
}

// A joined account stays empty: charges go to the outer one, which alone releases them.
TRequestMemory::TRequestMemory() : FJoined(tRequestMemory != nullptr) {
    if (!FJoined) tRequestMemory = this;
}

TRequestMemory::~TRequestMemory() {
    if (FJoined) return;
    tRequestMemory = nullptr;
    if (FHeld > 0) TMemoryBudget::Server().Release(FHeld);
}

bool TRequestMemory::Take(bool Force, int32_t WaitMs) {
    int64_t total = 0;
    for (const int64_t part : FParts) total += part;
    if (!admission::BudgetCounts(total)) return true;
    TMemoryBudget& budget = TMemoryBudget::Server();
    // More than the whole budget is held as the whole budget: such a
    // request runs when nothing else holds any, instead of never.
    total = admission::BudgetShare(total, budget.Limit());
    // What is held never shrinks before the account closes. With a limit of 512 MiB, 300 held and
    // parts adding up to 700, the share is 512 and only the missing 212 is asked for.
    if (total <= FHeld) return true;
    if (Force)
        budget.Count(total - FHeld);
    else if (!budget.Acquire(total - FHeld, WaitMs, FHeld))
        return false;
    FHeld = total;
    return true;
}

bool TRequestMemory::Charge(TPart Part, int64_t Bytes, int32_t WaitMs) {
    TRequestMemory* account = tRequestMemory;
    if (!account || Bytes <= account->FParts[Part]) return true;
    const int64_t held = account->FParts[Part];
    account->FParts[Part] = Bytes;
    account->FRefused = !account->Take(false, WaitMs);
    // Put back so that a later charge does not add in memory that was never granted.
    if (account->FRefused) account->FParts[Part] = held;
    return !account->FRefused;
}

void TRequestMemory::Count(TPart Part, int64_t Bytes) {
    TRequestMemory* account = tRequestMemory;
    if (!account || Bytes <= account->FParts[Part]) return;
    account->FParts[Part] = Bytes;
    // The result can be ignored because a forced take cannot fail; the refused flag keeps the
    // outcome of the last charge.
    account->Take(true, 0);
}

int64_t TRequestMemory::Held() {
    return tRequestMemory ? tRequestMemory->FHeld : 0;
}

bool TRequestMemory::Refused() {
    return tRequestMemory && tRequestMemory->FRefused;
}

}  // namespace limits
