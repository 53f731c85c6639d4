// TQXDBISConnection: one connection slot of the intermediate server. It owns
// one command executor with its open databases and is held by one request
// at a time; between requests it stays bound to the company of its last
// command, so the next request for that company finds its databases open.
// That binding is the pool's (TQXDBISlot), not the connection's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/core/unitQXDBConcurrency.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitQXDBUserInfo.h"

class TQXDBISConnection {
public:
    explicit TQXDBISConnection(const std::string& Name);
    ~TQXDBISConnection();

    // Closes the executor's databases (the pool drops the slot's binding
    // itself, under its lock).
    void Disconnect();
    // Whether a database of the slot is open.
    bool HoldsDatabases();
    // Runs one decoded request. The outcome's status: 0 done, 1501
    // exception, 1502 unknown command, 1503 no "General", 503 profile busy,
    // or the handler's own code.
    TCommandOutcome ProcessCommand(TMultiOptions* Request, const TUserInfo& User);

    std::unique_ptr<TQXDBClassDirect> Executor;
    // Set by a reload while the slot is busy: its databases are closed once
    // its command is done.
    std::atomic<bool> ReconnectWhenDone{false};
    std::string Name;
};

// A slot as the pool holds it: its connection and its binding, which other
// requests choosing a slot and the status report read. The pool keeps these
// in a vector guarded by its lock (TQXDBIServer::Slots), so the lock
// analysis checks every access to a binding: the fields and the lock are
// the ones the connection kept before, but the connection never sees its
// binding, so nothing reaches it around the lock (its own command's times
// are kept by the request that runs it). No cost beyond the vector the pool
// had. A reference to an entry is good only while the lock is held: the
// vector grows under it.
struct TQXDBISlot {
    // Made on the slot's first reservation; nullptr before (or when making
    // it failed).
    std::unique_ptr<TQXDBISConnection> Connection;
    std::string CompanyUIN;
    // Not held by a request, nor taken out.
    bool IsReady = true;
    // Taken out of the pool while its databases are closed outside the
    // pool's lock (IsReady is false meanwhile).
    bool TakenOut = false;
    // Monotonic milliseconds: start and length of the last command.
    uint64_t CommandStart = 0;
    uint64_t LastCommandTime = 0;
};
