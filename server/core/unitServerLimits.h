// The server's resource limits: the names of their settings in
// "dbsrvconfig.dat" and their defaults, in one place. The README lists them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/rtl/ThreadAnnotations.h"
#include "server/core/unitAdmission.h"

class TOptionsList;
class THTTPBackendInfo;

namespace limits {

// The busy answer: every refusal for want of capacity (a full pool, an
// address over its share, no room in the memory budget, a busy profile or
// module) says the same thing, 503 with Retry-After, so that a client backs
// off alike whichever limit it met.
using admission::kBusyAnswerReason;
using admission::kBusyAnswerStatus;
using admission::kBusyRetryAfterHeader;
// Sets Info's reply to the busy answer: status 503, Reason (the standard
// reason when empty) as its text, Retry-After, and no body. With
// CloseConnection the connection is not kept, so the thread is free for
// someone else at once.
void SetBusyAnswer(THTTPBackendInfo& Info, const std::string& Reason = std::string(),
                   bool CloseConnection = true);
// The whole busy answer as it goes on the wire (head only, Content-Length
// 0, Connection: Close), for a connection no thread serves.
std::string BusyAnswerMessage(const std::string& Reason = std::string());

// Largest text one command frame may inflate to. A full profile sync of a
// large company is a few MiB; this leaves a wide margin.
inline constexpr const char* kMaxInflatedRequestSize = "MaxInflatedRequestSize";
inline constexpr int64_t DefaultMaxInflatedRequestSize = int64_t(16) << 20;
// A compressed frame whose text passes this many times its compressed bytes
// (checked once past 1 MiB) is a compression bomb; real profile text stays
// far below it.
inline constexpr const char* kMaxRequestInflateRatio = "MaxRequestInflateRatio";
inline constexpr int64_t DefaultMaxRequestInflateRatio = 1000;
// Lines (section headers included) and sections of one command frame.
inline constexpr const char* kMaxRequestLines = "MaxRequestLines";
inline constexpr int64_t DefaultMaxRequestLines = 500000;
inline constexpr const char* kMaxRequestSections = "MaxRequestSections";
inline constexpr int64_t DefaultMaxRequestSections = 20000;
// Bytes that all request bodies in flight and all inflated frames may hold
// together; a request that would pass it waits briefly, then gets 503.
inline constexpr const char* kRequestMemoryBudget = "RequestMemoryBudget";
inline constexpr int64_t DefaultRequestMemoryBudget = int64_t(512) << 20;
// How long a request waits for room in the budget before its 503.
using admission::kBudgetWaitMs;
// A request body must arrive at this many bytes a second at least; what
// was sent earns time, but never more than the body time-out ahead, so a
// sender that stalls is dropped (408) within that time and its memory goes
// back at once.
inline constexpr const char* kRequestBodyTimeout = "RequestBodyTimeout";
inline constexpr int64_t DefaultRequestBodyTimeout = 10000;  // ms
inline constexpr const char* kRequestBodyMinRate = "RequestBodyMinRate";
inline constexpr int64_t DefaultRequestBodyMinRate = 4096;  // bytes a second
// However it is paced, a whole body must be in within this many ms: a sender
// just above the minimum rate cannot hold a thread for an hour. A 200 KiB
// save over a slow line (8 KiB/s) takes 25 s.
inline constexpr const char* kRequestBodyTimeLimit = "RequestBodyTimeLimit";
inline constexpr int64_t DefaultRequestBodyTimeLimit = 120000;  // ms
// A reader that takes no byte of its answer for this many ms is closed,
// whatever it took before: the bound web servers keep between two writes
// (nginx's send_timeout), well past what a slow line's outage holds up.
inline constexpr int32_t kAnswerStallMs = 60000;
// One address's share: connections it holds at once, and bodies it has in
// progress at once. Past either, its own oldest gives way, never another
// peer's. An office behind one address still has room for dozens of desktops.
inline constexpr const char* kMaxConnectionsPerAddress = "MaxConnectionsPerAddress";
inline constexpr int64_t DefaultMaxConnectionsPerAddress = 50;
inline constexpr const char* kMaxBodiesPerAddress = "MaxBodiesPerAddress";
inline constexpr int64_t DefaultMaxBodiesPerAddress = 16;
// Milliseconds a connection thread waits for its next connection before it
// ends; threads a burst made do not outlive it by more.
inline constexpr const char* kIdleThreadTimeout = "IdleThreadTimeout";
inline constexpr int64_t DefaultIdleThreadTimeout = 30000;
// Requests that may wait in this server for one profile's lock besides its
// holder; any more get the busy answer (503 with Retry-After) at once.
inline constexpr const char* kMaxProfileLockWaiters = "MaxProfileLockWaiters";
inline constexpr int64_t DefaultMaxProfileLockWaiters = 8;
// Bytes of main log one day may grow by; the line saying the cap was
// reached is written once.
inline constexpr const char* kMaxLogBytesPerDay = "MaxLogBytesPerDay";
inline constexpr int64_t DefaultMaxLogBytesPerDay = int64_t(64) << 20;
// Commands fail (the server keeps running) while a file system that the
// database engine writes to has less than this free.
inline constexpr int64_t kMinFreeDiskBytes = int64_t(16) << 20;
// Longest logged value taken from a request (a module name, a path).
inline constexpr size_t kMaxLoggedFieldLength = 200;
// Status pages answer callers other than loopback only with a valid login
// unless this is "TRUE".
inline constexpr const char* kOpenStatusPages = "StatusPagesOpenToNetwork";

// A positive whole-number setting; Fallback when it is missing, and when it
// is no positive number (then *Invalid is set, for a warning).
int64_t PositiveSetting(const TOptionsList& Settings, const char* Name, int64_t Fallback,
                        bool* Invalid = nullptr);

// Value from a request cut to kMaxLoggedFieldLength bytes for a log line.
std::string LogField(const std::string& Value);

// Repeated refusals are counted, not each logged: the first refusal of a
// kind in an interval is logged in full, the others only add to a count that
// one summary line reports once the interval is over.
class TRefusalCounter {
public:
    explicit TRefusalCounter(uint32_t IntervalMs = 60000) : FIntervalMs(IntervalMs) {}
    // True when this refusal is to be logged in full. Summary is set to the
    // line for the interval that just ended, when it counted any.
    bool Note(const std::string& Kind, uint64_t NowMs, std::string& Summary);

private:
    TMutex FLock;
    const uint32_t FIntervalMs;
    uint64_t FStart GUARDED_BY(FLock) = 0;
    bool FStarted GUARDED_BY(FLock) = false;
    std::map<std::string, uint64_t> FSeen GUARDED_BY(FLock);  // per kind, this interval
};

// The bytes that requests hold, under one limit for the whole server. A
// request whose parts together stay within kBudgetFreeBytes is not counted,
// so that a flood of large requests never holds up ordinary ones (and an
// ordinary request never takes the budget's lock).
using admission::kBudgetFreeBytes;
// The reason of the busy answer when the budget had no room.
using admission::kBudgetBusyReason;
class TMemoryBudget {
public:
    void SetLimit(int64_t Bytes);
    int64_t Limit() const;
    // Takes Bytes when they fit and no one waits before, waiting up to
    // WaitMs for others to give theirs back (in the order the waiters
    // came); false when they do not fit in time (or never can). Held is
    // what the caller's request holds already: when all the room in use is
    // held by waiters and the first does not fit, no room can come back, and
    // the waiter that came last holding some is refused at once. (Who
    // takes, waits and gives way is admission's, its row 14.)
    bool Acquire(int64_t Bytes, int32_t WaitMs, int64_t Held = 0);
    // Takes Bytes whether they fit or not: memory that is held already.
    void Count(int64_t Bytes);
    void Release(int64_t Bytes);
    int64_t Used() const;
    // Requests waiting for room now (tests).
    int32_t Waiting() const;
    // The server's one budget.
    static TMemoryBudget& Server();

private:
    mutable TMutex FLock;
    std::condition_variable_any FFreed;
    int64_t FLimit GUARDED_BY(FLock) = DefaultRequestMemoryBudget;
    int64_t FUsed GUARDED_BY(FLock) = 0;
    struct TWaiter {
        uint64_t Turn;
        int64_t Bytes, Held;  // wanted, and held already by its request
        bool GiveUp;          // refused, to give its room back
    };
    // Refuses the last waiter holding room when no room can come but from
    // waiters; true when it chose one.
    bool GiveWayWhenStuck() REQUIRES(FLock);
    // The waiter holding the turn.
    std::deque<TWaiter>::iterator WaiterOf(uint64_t Turn) REQUIRES(FLock);
    // The requests waiting for room, oldest first, and what they hold.
    std::deque<TWaiter> FWaiting GUARDED_BY(FLock);
    int64_t FWaitingHeld GUARDED_BY(FLock) = 0;
    uint64_t FNextTurn GUARDED_BY(FLock) = 0;
};

// What one request holds, counted against the server's budget from the
// first byte of its body read to the last byte of its answer sent: its body
// as it arrives, the frame read from it (the inflated text and its lines,
// which live until the answer is built) and its answer (built, then sent).
// Each part counts at its largest so far, the parts together, and never
// more than the whole budget: a larger request runs alone rather than never.
//
// Contract: a serve thread opens one account on its thread before it reads
// a request's body and closes it after the answer's last byte; an account
// opened while one is open on the thread joins it, so a handler run on its
// own is counted too. Charge takes room before the memory is allocated and
// may wait for others to give theirs back; Count records memory that is
// held already (an answer whose command has run), and never refuses or
// waits. Without an account nothing is counted. Everything goes back when
// the account closes, whatever the request's outcome.
class TRequestMemory {
public:
    enum TPart { Body, Frame, Answer, PartCount };
    TRequestMemory();
    ~TRequestMemory();
    TRequestMemory(const TRequestMemory&) = delete;
    TRequestMemory& operator=(const TRequestMemory&) = delete;
    // Holds at least Bytes for Part of the request on this thread, waiting
    // up to WaitMs for room; false when there is none in time (the request
    // is then refused busy, and the part keeps what it held).
    static bool Charge(TPart Part, int64_t Bytes, int32_t WaitMs = kBudgetWaitMs);
    // Holds at least Bytes for Part at once, room or not.
    static void Count(TPart Part, int64_t Bytes);
    // Bytes the request on this thread holds of the server's budget.
    static int64_t Held();
    // True when the last charge of the request on this thread found no room.
    static bool Refused();

private:
    // Takes from the server's budget what the parts add up to (at most the
    // whole budget): with Force at once, else waiting up to WaitMs.
    bool Take(bool Force, int32_t WaitMs);
    int64_t FParts[PartCount] = {};
    int64_t FHeld = 0;
    bool FRefused = false;
    bool FJoined = false;  // another account was open on the thread
};

}  // namespace limits
