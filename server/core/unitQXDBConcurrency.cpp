#include "server/core/unitQXDBConcurrency.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/unitCriticalSection.h"
#include "base/unitExceptions.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAdmission.h"
#include "server/core/unitClientLog.h"
#include "server/core/unitExtServerBase.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitQXDBIntermediateServer.h"
#include "server/core/unitServerLimits.h"

namespace {

// Lines a client's request causes are counted, not each written (see
// unitClientLog); the kind of a line is the place that writes it.
void Log(const std::string& Text, const char* File = __builtin_FILE(),
         int Line = __builtin_LINE()) {
    ServerLog(Text, File, Line);
}

}  // namespace

// ---- The busy answer ---------------------------------------------------------

void AnswerBusy(THTTPBackendInfo& Info, const std::string& Reason, bool CloseConnection) {
    // The server's one busy answer, whichever limit was met.
    limits::SetBusyAnswer(Info, Reason, CloseConnection);
}

// ---- Per-profile locks -----------------------------------------------------------

namespace {
std::atomic<int> gMaxProfileLockWaiters{int(limits::DefaultMaxProfileLockWaiters)};
}

void SetMaxProfileLockWaiters(int Count) {
    gMaxProfileLockWaiters = Count >= 0 ? Count : int(limits::DefaultMaxProfileLockWaiters);
}

int MaxProfileLockWaiters() {
    return gMaxProfileLockWaiters.load();
}

TProfileLockTable& TProfileLockTable::Process() {
    static TProfileLockTable table;
    return table;
}

TProfileLockTable::TTry TProfileLockTable::Lock(const std::string& Key,
                                                std::chrono::steady_clock::time_point Deadline,
                                                int MaxWaiters) {
    TMutexLock lock(FLock);
    TEntry& e = FEntries[Key];  // stays in place while it has users
    // Users counts the holder and the waiters.
    if (admission::ProfileLockTurn(e.Held, e.Users - (e.Held ? 1 : 0), MaxWaiters) ==
        admission::TTurnVerdict::Refuse)
        return TTry::TooManyWaiting;
    ++e.Users;
    while (e.Held) {
        if (FFreed.wait_until(FLock, Deadline) == std::cv_status::timeout && e.Held) {
            if (--e.Users == 0) FEntries.erase(Key);
            return TTry::TimedOut;
        }
    }
    e.Held = true;
    return TTry::Taken;
}

void TProfileLockTable::Unlock(const std::string& Key) {
    {
        TMutexLock lock(FLock);
        auto it = FEntries.find(Key);
        if (it == FEntries.end()) return;
        it->second.Held = false;
        if (--it->second.Users == 0) FEntries.erase(it);
    }
    FFreed.notify_all();
}

size_t TProfileLockTable::Size() {
    TMutexLock lock(FLock);
    return FEntries.size();
}

TProfileLock::TProfileLock(TQXDBClassDirect& Exec, TCommandOutcome& Outcome,
                           std::vector<std::string> Keys)
    : FExec(Exec), FKeys(std::move(Keys)) {
    std::sort(FKeys.begin(), FKeys.end());
    FKeys.erase(std::unique(FKeys.begin(), FKeys.end()), FKeys.end());
    // One time-out for the whole wait: for the process's locks and then for
    // the database's.
    FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(ProfileLockTimeout());
    FOuterDeadline = FExec.ChangeDeadline;
    FExec.ChangeDeadline = FDeadline;
    TProfileLockTable& table = TProfileLockTable::Process();
    for (const auto& key : FKeys) {
        auto got = table.Lock(key, std::chrono::steady_clock::now(), MaxProfileLockWaiters());
        if (got == TProfileLockTable::TTry::TimedOut) {
            // The key's holder may be dropping or making the company file
            // this executor has open, and it waits for every executor to let
            // the file go: one that waited for the key with the file open
            // would stall both until the deadline. The file is let go first
            // and opened again when the change needs it.
            FExec.CloseCompanyQuietly();
            got = table.Lock(key, FDeadline, MaxProfileLockWaiters());
        }
        if (got != TProfileLockTable::TTry::Taken) {
            FResult = 6;
            Outcome.ProfileBusy = true;
            Log(got == TProfileLockTable::TTry::TooManyWaiting
                    ? "[Warning] Profile lock refused: too many requests wait for " + key
                    : "[Warning] Profile lock not had within " +
                          std::to_string(ProfileLockTimeout()) + " s: " + key);
            return;
        }
        ++FProcessHeld;
    }
    if (!FExec.CheckDatabase(true, false)) {
        Log("[Error] Profile lock: the main database is not reachable");
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          FDeadline - std::chrono::steady_clock::now())
                          .count();
    // The database counts its wait in whole seconds; at least one.
    FResult =
        FExec.DB->LockProfiles(FKeys, static_cast<int>(std::max<int64_t>((left + 999) / 1000, 1)));
    if (FResult == 6) Outcome.ProfileBusy = true;
    if (FResult != 0) Log("[Error] Profile lock not taken: " + IntToStr(FResult));
}

TProfileLock::~TProfileLock() {
    try {
        if (FExec.DB->ProfileLockHeld()) FExec.DB->RollbackTransaction();
    } catch (const std::exception& e) {
        Log(std::string("[Error] Rollback failed: ") + e.what());
    }
    ReleaseProcessLocks();
    FExec.ChangeDeadline = FOuterDeadline;
}

int32_t TProfileLock::Commit() {
    if (FResult != 0) return 5;
    if (!FExec.DB->ProfileLockHeld()) {
        Log("[Error] Profile lock lost: the main database was closed during the change");
        return 5;
    }
    return FExec.DB->CommitTransaction();
}

void TProfileLock::ReleaseProcessLocks() {
    TProfileLockTable& table = TProfileLockTable::Process();
    while (FProcessHeld > 0) table.Unlock(FKeys[--FProcessHeld]);
}

// ---- Company files being dropped or made ------------------------------------------

TCompanyFiles& TCompanyFiles::Process() {
    static TCompanyFiles files;
    return files;
}

bool TCompanyFiles::WaitLocked(const std::string& Key, const TQXDBClassDirect* Self,
                               std::chrono::steady_clock::time_point Deadline) {
    for (;;) {
        const auto it = FOwners.find(Key);
        if (it == FOwners.end() || it->second == Self) return true;
        if (FDone.wait_until(FLock, Deadline) == std::cv_status::timeout) {
            const auto again = FOwners.find(Key);
            return again == FOwners.end() || again->second == Self;
        }
    }
}

bool TCompanyFiles::Claim(const std::string& Path, const TQXDBClassDirect* Self,
                          std::chrono::steady_clock::time_point Deadline) {
    const std::string key = LowerCase(Path);
    TMutexLock lock(FLock);
    if (!WaitLocked(key, Self, Deadline)) return false;
    FOwners[key] = Self;
    return true;
}

void TCompanyFiles::Release(const std::string& Path, const TQXDBClassDirect* Self) {
    {
        TMutexLock lock(FLock);
        const auto it = FOwners.find(LowerCase(Path));
        if (it != FOwners.end() && it->second == Self) FOwners.erase(it);
    }
    FDone.notify_all();
}

bool TCompanyFiles::Enter(const std::string& Path, const TQXDBClassDirect* Self,
                          std::chrono::steady_clock::time_point Deadline) {
    const std::string key = LowerCase(Path);
    TMutexLock lock(FLock);
    if (!WaitLocked(key, Self, Deadline)) return false;
    FUsers[key].insert(Self);
    return true;
}

void TCompanyFiles::Leave(const std::string& Path, const TQXDBClassDirect* Self) {
    {
        TMutexLock lock(FLock);
        const auto it = FUsers.find(LowerCase(Path));
        if (it == FUsers.end() || it->second.erase(Self) == 0) return;
        if (it->second.empty()) FUsers.erase(it);
    }
    FDone.notify_all();
}

bool TCompanyFiles::WaitUnused(const std::string& Path, const TQXDBClassDirect* Self,
                               std::chrono::steady_clock::time_point Deadline) {
    const std::string key = LowerCase(Path);
    TMutexLock lock(FLock);
    auto unused = [&]() REQUIRES(FLock) {
        const auto it = FUsers.find(key);
        return it == FUsers.end() || (it->second.size() == 1 && it->second.count(Self) == 1);
    };
    while (!unused())
        if (FDone.wait_until(FLock, Deadline) == std::cv_status::timeout) return unused();
    return true;
}

TCompanyFileReplace::TCompanyFileReplace(TQXDBClassDirect& Exec, const std::string& Path,
                                         std::chrono::steady_clock::time_point Deadline)
    : FExec(Exec), FPath(Path), FDeadline(Deadline) {
    FClaimed = TCompanyFiles::Process().Claim(FPath, &FExec, FDeadline);
    if (!FClaimed)
        Log("[Warning] Company database still dropped or made by another slot: " + FPath);
}

TCompanyFileReplace::~TCompanyFileReplace() {
    if (FClaimed) TCompanyFiles::Process().Release(FPath, &FExec);
}

bool TCompanyFileReplace::Retry(const std::function<bool()>& Try) {
    // Another slot still works on the file: nothing of it is touched.
    if (!FClaimed) return false;
    constexpr auto kStep = std::chrono::milliseconds(50);
    for (bool logged = false;; logged = true) {
        const int32_t held =
            FExec.ReleaseCompanyFileElsewhere ? FExec.ReleaseCompanyFileElsewhere(FPath) : 0;
        // The busy slots asked above close the file once their commands
        // end, and with the claim made no executor of this process opens it
        // meanwhile; so the try waits until none has it open. A slot whose
        // command was for another company may keep the file open when done:
        // it is asked again at each step.
        const bool unused = TCompanyFiles::Process().WaitUnused(
            FPath, &FExec, std::min(FDeadline, std::chrono::steady_clock::now() + kStep));
        const bool last = std::chrono::steady_clock::now() >= FDeadline;
        if (unused || last) {
            if (Try()) return true;
            // Nothing of this process holds it: another process does.
            if (held == 0 && unused) return false;
        }
        if (last) return false;
        if (!logged)
            Log("[Info] Company database held by " + IntToStr(held) +
                " other slot(s), waiting for them: " + FPath);
        // A slot just closed may take a moment to let the engine go.
        if (unused) std::this_thread::sleep_for(kStep);
    }
}

// ---- The pool's release paths ------------------------------------------------------
// (members of the intermediate server: the slots, under the pool's lock)

std::vector<TQXDBIServer::TTakenSlot> TQXDBIServer::TakeOutReadySlots(
    const std::function<bool(size_t, const TQXDBISlot&)>& Match) {
    std::vector<TTakenSlot> taken;
    for (size_t i = 0; i < Slots.size(); ++i) {
        TQXDBISlot& s = Slots[i];
        if (!s.Connection || !s.IsReady || !Match(i, s)) continue;
        s.IsReady = false;
        s.TakenOut = true;
        taken.push_back({i, s.Connection.get()});
    }
    return taken;
}

void TQXDBIServer::CloseAndGiveBack(const std::vector<TTakenSlot>& Taken, int32_t Keep) {
    if (Taken.empty()) return;
    // Each slot is this thread's alone until it is given back.
    for (const TTakenSlot& t : Taken) t.Connection->Disconnect();
    std::lock_guard<TCriticalSection> lock(PullCS);
    for (const TTakenSlot& t : Taken) {
        TQXDBISlot& s = Slots[t.Index];
        s.CompanyUIN.clear();
        t.Connection->ReconnectWhenDone = false;
        if (int32_t(t.Index) == Keep) continue;
        s.TakenOut = false;
        s.IsReady = true;
    }
    FSlotFreed.notify_all();
}

int32_t TQXDBIServer::DisconnectSlotsForCompany(const std::string& CompanyUIN, int32_t ExceptSlot) {
    for (int pass = 1; pass <= 10; ++pass) {
        if (!PullCS.TryEnter(PullWaitMs)) {
            Log("[Error] DisconnectSlotsForCompany: Cannot lock PullCS within 10 seconds. Probably "
                "deadlocked.");
            return QXDB_STATUS_COMMAND_FAILED;
        }
        int busy = 0;
        std::vector<TTakenSlot> taken;
        {
            std::lock_guard<TCriticalSection> lock(PullCS, std::adopt_lock);
            auto ofCompany = [&](size_t I, const TQXDBISlot& S) {
                return int32_t(I) != ExceptSlot && S.CompanyUIN == CompanyUIN;
            };
            taken = TakeOutReadySlots(ofCompany);
            for (size_t i = 0; i < Slots.size(); ++i)
                if (Slots[i].Connection && !Slots[i].IsReady && !Slots[i].TakenOut &&
                    ofCompany(i, Slots[i]))
                    ++busy;
        }
        CloseAndGiveBack(taken);
        if (busy == 0) return 0;
        if (pass == 10) {
            // Not done: the caller learns that slots still hold the company.
            Log("[Warning] Unable to wait all slots ready for company: " + CompanyUIN);
            return QXDB_STATUS_COMMAND_FAILED;
        }
        Sleep(100);
    }
    return 0;
}

int32_t TQXDBIServer::ReleaseCompanyFile(const std::string& Path, int32_t ExceptSlot) {
    auto fileName = [](const std::string& P) {
        const size_t at = P.find_last_of("/\\");
        return LowerCase(at == std::string::npos ? P : P.substr(at + 1));
    };
    const std::string name = fileName(Path);
    if (name.empty()) return 0;
    if (!PullCS.TryEnter(PullWaitMs)) {
        Log("[Error] ReleaseCompanyFile: Cannot lock PullCS within 10 seconds. Probably "
            "deadlocked.");
        return 0;
    }
    int32_t held = 0;
    std::vector<TTakenSlot> taken;
    {
        std::lock_guard<TCriticalSection> lock(PullCS, std::adopt_lock);
        for (size_t i = 0; i < Slots.size(); ++i) {
            TQXDBISlot& s = Slots[i];
            if (!s.Connection || int32_t(i) == ExceptSlot) continue;
            if (s.TakenOut) {
                // Being closed by another path right now.
                ++held;
            } else if (!s.IsReady && !s.CompanyUIN.empty() &&
                       CompanyDBFileKey(s.CompanyUIN) + ".cdb" == name) {
                // A busy one may be opening the file right now.
                s.Connection->ReconnectWhenDone = true;
                ++held;
            }
        }
        // A free slot's executor is idle: its binding can be read.
        taken = TakeOutReadySlots([&](size_t I, const TQXDBISlot& S) {
            const TQXDBClassDirect& exec = *S.Connection->Executor;
            if (int32_t(I) == ExceptSlot || fileName(exec.CompanyDBPath) != name) return false;
            if (exec.DBPS->IsConnected()) ++held;
            return true;
        });
    }
    CloseAndGiveBack(taken);
    return held;
}

int32_t TQXDBIServer::ReleaseIdleSlots(uint64_t IdleMs) {
    if (!PullCS.TryEnter(0)) return 0;
    std::vector<TTakenSlot> taken;
    {
        std::lock_guard<TCriticalSection> lock(PullCS, std::adopt_lock);
        const uint64_t now = Now();
        taken = TakeOutReadySlots([&](size_t, const TQXDBISlot& S) {
            return now - S.CommandStart >= IdleMs && S.Connection->HoldsDatabases();
        });
    }
    CloseAndGiveBack(taken);
    return int32_t(taken.size());
}
