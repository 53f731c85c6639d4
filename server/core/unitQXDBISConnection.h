// TQXDBISConnection: one connection slot of the intermediate server. It owns
// one command executor with its open databases and is held by one request
// at a time (IsReady false); between requests it stays bound to the company
// of its last command, so the next request for that company finds its
// databases open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/core/unitQXDBConcurrency.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitQXDBUserInfo.h"

inline namespace mv_base_locks {
class TCriticalSection;
}

class TQXDBISConnection {
public:
    // PullCS: the pool's lock, under which the slot's binding changes; it
    // must outlive the slot. Clock: monotonic milliseconds.
    TQXDBISConnection(const std::string& Name, TCriticalSection* PullCS,
                      std::function<uint64_t()> Clock);
    ~TQXDBISConnection();

    void SetIsReadyStatus(bool Value) { IsReady = Value; }
    // Closes the executor's databases; a ready slot also loses its binding.
    void Disconnect();
    // Whether a database of the slot is open.
    bool HoldsDatabases();
    // Runs one decoded request. The outcome's status: 0 done, 1501
    // exception, 1502 unknown command, 1503 no "General", 503 profile busy,
    // or the handler's own code.
    TCommandOutcome ProcessCommand(TMultiOptions* Request, const TUserInfo& User);

    std::unique_ptr<TQXDBClassDirect> Executor;
    // Guarded by PullCS (read by other requests choosing a slot, and by the
    // status report). Not marked for the lock analysis: it would have to
    // equate FPullCS with the pool's own field, which it cannot.
    std::string CompanyUIN;
    bool IsReady = true;
    // Taken out of the pool while its databases are closed outside the
    // pool's lock (IsReady is false meanwhile).
    bool TakenOut = false;
    // Set by a reload while the slot is busy: its databases are closed once
    // its command is done.
    std::atomic<bool> ReconnectWhenDone{false};
    // Monotonic milliseconds: start and length of the last command.
    uint64_t CommandStart = 0;
    uint64_t LastCommandTime = 0;
    std::string Name;

private:
    TCriticalSection* FPullCS;  // not owned
    std::function<uint64_t()> FClock;
};
