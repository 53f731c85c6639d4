#pragma once
// Admission: who is served, who waits, who gets the busy answer and whose
// connection is closed. The decisions live here as plain functions over
// counts and limits; the mechanisms that act on them (the listener and its
// connection threads, the memory budget, the module and slot pools) call
// them and do what they say.
//
// The decision table. "Busy" is the busy answer: 503 with Retry-After: 5
// and the reason given, the connection then closed after the client had
// time to read it. "Pool" is MaxConnections requests in progress (served
// by a thread; those admitted and waiting for one take no room until one
// takes them); "reserve" is an eighth of it.
//
// Each row: when it applies; who gives way; what the newcomer gets.
//
//  1. A connection has sent nothing. Nobody. It waits in the system
//     (kDeferAcceptSeconds), then in the park, holding no thread; closed
//     after ParkTimeout (30 s) without a request.
//  2. A request head begun is not whole in time. That connection. Closed
//     after HeadTimeout (10 s); never closed as idle once its head began.
//  3. Open connections reach half the handle limit. The newcomer. Busy
//     ("Service Unavailable").
//  4. A request arrives and the pool has room. Nobody. Served by a free
//     thread, or one made (one per processor at once; beyond, row 12).
//  5. Full pool, its address holds its share. Its own transfer least ahead
//     of its pace, never another address's. Served by that thread; else
//     busy.
//  6. Full pool, an address holds more than 2 x its own + 1. A transfer of
//     such an address, least ahead of its pace (past kBodyGraceMs first).
//     Served by that thread.
//  7. Full pool, nothing gave way (every request working). Nobody. Served
//     from the reserve when its address is known, holds less than half the
//     reserve and less than the most; else busy.
//  8. Full pool, the reserve's worth is on its way out for room. Nobody is
//     closed. Row 7 only.
//  9. A body begins, its address has MaxBodiesPerAddress. Its own body
//     least ahead of its pace. The body goes on.
// 10. A body begins, bodies fill three quarters of the pool. A body
//     BodyRoomOrder names. The body goes on; else busy. A body already
//     wholly in always goes on.
// 11. A body or a large answer lags its minimum rate. That connection. 408
//     for a body, a cut answer; a whole body has BodyTimeLimit.
// 12. Requests wait in the park, no thread free. Nobody. A thread is added
//     once fewer than one per processor took their request within
//     kStuckMs: up to the pool, and up to the pool and its reserve while
//     an admitted request waits for a thread and the pool is all working.
// 13. A refused or early-answered connection. The drained one nearest its
//     deadline when every drain place is taken. Its answer first; then read
//     and dropped (kRefusedLingerMs, kDrainMs, plus what its bytes earn).
// 14. A request's memory passes kBudgetFreeBytes. Nobody. Waits up to
//     kBudgetWaitMs in arrival order (those holding room first); then busy
//     ("Request memory budget in use"); at once when only waiters hold room
//     and the first cannot fit. A request larger than the budget runs alone.
// 15. A large frame to inflate. Nobody. One of InflateTurns turns; as many
//     may wait kBudgetWaitMs; else busy ("Service Unavailable").
// 16. A command that changes data. Nobody. Its answer's room (kChangeCopies
//     x its text) is taken before it writes: busy then, or its answer
//     whatever the room.
// 17. Every instance of its module works. Nobody. Waits up to
//     kInstanceWaitMs; a freed instance goes to the address asking fewest,
//     the first come among them; then busy ("All module instances are
//     busy").
// 18. Every database slot works. The company holding most busy slots: its
//     request is busy at once ("All connection slots are busy"). Another
//     company's waits up to the slot wait (10 s) and goes first when one is
//     freed; then busy alike.
// 19. Its profile is locked by another request. Nobody. One of
//     MaxProfileLockWaiters waits; any more busy ("Profile busy").
//
// Rows 3-13 are the listener's (unitExtServerBase), 14-16 the memory
// budget's and the command reader's (unitServerLimits, unitQXDBIntermediateServer),
// 17 the module server's (unitExtServer), 18-19 the database slots' and
// profile locks' (unitQXDBIntermediateServer, unitQXDBConcurrency). The
// functions below decide rows 4-10, 12-15 and 17-19; the test
// "Admission.DecisionTable" walks them row by row.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace admission {

// Every refusal for want of capacity (rows 3, 5, 7, 10, 14-19) is the busy
// answer, so that a client backs off alike whichever limit it met.
inline constexpr int32_t kBusyAnswerStatus = 503;
inline constexpr const char* kBusyAnswerReason = "Service Unavailable";
inline constexpr const char* kBusyRetryAfterHeader = "Retry-After: 5";
// Row 14: a request whose parts together stay within this is not counted
// against the memory budget (an ordinary request never takes its lock); one
// past it waits this long for room, then gets the busy answer with this
// reason.
inline constexpr int64_t kBudgetFreeBytes = 65536;
inline constexpr int32_t kBudgetWaitMs = 2000;
inline constexpr const char* kBudgetBusyReason = "Request memory budget in use";

// Row 1: the system holds a new connection this long for its first bytes.
inline constexpr int kDeferAcceptSeconds = 10;
// Rows 6, 9-11: a transfer (a body or a large answer) is not judged by its
// pace before this, so one that starts a little late is not taken for slow.
inline constexpr uint64_t kBodyGraceMs = 1000;
// Row 7: the reserve beyond the pool, a part of it (at least one).
inline constexpr uint32_t kReserveDivisor = 8;
// Row 10: bodies of all addresses together leave this part of the pool
// (a quarter) to other work.
inline constexpr uint32_t kBodyRoomKeptDivisor = 4;
// Row 12: beyond one thread per processor, a thread is added only while
// requests wait and the working threads have been on their request this
// long (waiting on a database, a lock, a slow client); the listener looks
// this often while no thread is free. A thread serves the requests that
// arrived at its park one after another: once it has been on them this
// long, those still waiting there go to a thread that waits.
inline constexpr uint64_t kStuckMs = 50;
inline constexpr int kGrowStepMs = 5;
// Row 13: an answered connection whose client may still send is read and
// dropped for this grace (after an early answer; after a refusal), and
// longer while its bytes keep the pace. At most kMaxRefused are drained,
// and no more than 1/kDrainHandleShare of the process's handles.
inline constexpr int kDrainMs = 2000;
inline constexpr int kRefusedLingerMs = 1000;
inline constexpr std::size_t kMaxRefused = 4096;
inline constexpr uint64_t kDrainHandleShare = 4;
// Row 3: open connections (served and parked) may hold half the handles.
inline constexpr uint64_t kConnectionHandleShare = 2;
// Row 16: what a command that changes data holds besides its request, in
// copies of its text: its working copies, and its answer's text, frame and
// reply.
inline constexpr int64_t kChangeCopies = 4;
// Row 17: how long a request waits for an instance of its module.
inline constexpr int kInstanceWaitMs = 10000;

// Row 7: the reserve of a pool of Max.
uint32_t Reserve(uint32_t Max);
// Row 10: how many bodies the pool of Max gives room to at once.
uint32_t BodyRoom(uint32_t Max);

// Rows 4-8: a new connection whose request has arrived. Counts are of
// requests in progress, those closed for room not counted.
struct TNewConnection {
    uint32_t Max = 0;             // MaxConnections
    uint32_t InProgress = 0;      // served by a thread
    uint32_t ClosingForRoom = 0;  // closed for room and not yet ended
    uint32_t Share = 0;           // MaxConnectionsPerAddress; 0: none
    bool PeerKnown = false;       // its address could be read
    uint32_t Own = 0;             // its address's requests in progress
    uint32_t Most = 0;            // the most any address holds
};
// Whose transfer is asked to give way: the newcomer's address's own, or
// that of an address crowding it (see Crowds).
enum class TGiveWay { OwnAddress, Crowding };
enum class TConnectionVerdict {
    Room,              // row 4
    GaveWay,           // rows 5, 6: the thread of the transfer closed takes it
    Reserve,           // row 7
    RefusedOverShare,  // row 5: busy
    RefusedFullPool,   // rows 7, 8: busy
};
// Decides rows 4-8. GiveWay closes one transfer as asked (at most once)
// and says whether one gave way.
TConnectionVerdict AdmitConnection(const TNewConnection& C,
                                   const std::function<bool(TGiveWay)>& GiveWay);
// Row 6: an address holding Held crowds a newcomer whose address holds Own.
bool Crowds(uint32_t Held, uint32_t Own);
// The largest pool that admitted requests may need: the pool and its reserve.
uint32_t ThreadCap(uint32_t Max);

// Rows 9-10: a body begins. Counts are of bodies in progress, this one and
// those closed for room not counted.
struct TNewBody {
    uint32_t Max = 0;    // MaxConnections
    uint32_t Share = 0;  // MaxBodiesPerAddress; 0: none
    bool PeerKnown = false;
    uint32_t Own = 0;        // its address's bodies
    uint32_t Bodies = 0;     // all addresses' bodies
    bool AlreadyIn = false;  // wholly received: holds its thread no longer than any request
};
enum class TBodyGiveWay { OwnSlowest, ForRoom };
// While fewer bodies than either cap are in progress (Others: those begun
// before this one) no rule of rows 9-10 can act, and nothing is looked at.
bool BodyRulesApply(uint32_t Others, uint32_t Share, uint32_t Max);
// Decides rows 9-10; false: the body has no room (busy). GiveWay closes one
// body as asked and says whether one gave way.
bool AdmitBody(const TNewBody& B, const std::function<bool(TBodyGiveWay)>& GiveWay);

// Rows 6, 9-10: the minimum rate's time for what a transfer that began at
// SinceMs has moved, grace excluded, as its pace is judged: LagFromMs is
// the mark from which it lags its pace (its start, kBodyGraceMs and the
// rate's time for what its thread has read), WaitingMs the rate's time for
// what of a body was in when it began (0 for an answer).
double MovedMs(uint64_t LagFromMs, uint64_t SinceMs, uint64_t WaitingMs);

// Row 10: a body in progress as the room sees it.
struct TBodyInRoom {
    uint64_t AgeMs;
    double MovedMs;          // the minimum rate's time for what it has sent
    uint32_t AddressBodies;  // bodies its address has in progress
};
// Which bodies may give way, slowest first, when the room is full and a
// new body of an address holding OwnBodies begins: those past a grace in
// which they could show their pace that move at a lower multiple of the
// minimum rate than the middle body of the room (every body scored alike:
// what it moved, plus the grace, over its age plus the grace); then, of
// the address holding most, when it holds more than an even share of the
// room and the newcomer's address, with the new body, no more than one
// (the newcomer's address counted among those sharing), those still in
// their grace (a crowd that took the room at its first instant, or that
// shares it unevenly). Otherwise the newcomer waits its turn with the busy
// answer. So a save moving above the crowd around it is never chosen, and
// closing one body for another can only go on while the closed ones are
// slower than the room's middle. Cost: one sort of the bodies.
std::vector<std::size_t> BodyRoomOrder(const std::vector<TBodyInRoom>& Bodies, uint32_t OwnBodies);

// Row 12: threads to add now, while no thread is free and requests wait:
// Moving threads took their request within kStuckMs (or are free), Eager
// is one per processor, Pending admitted requests wait for a thread. None
// once Moving reaches Eager.
uint32_t ThreadsToGrow(uint32_t Moving, uint32_t Eager, uint32_t Pending);
// Row 12: how many threads the listener may grow the pool to: the pool, and
// its reserve while admitted requests (Pending) wait for a thread and
// Served requests fill the pool (a newcomer admitted from the reserve, or
// beside a crowd that came at once, is then never left waiting for a
// crowd's request to end; a burst the pool can take grows it no further).
uint32_t GrowthCap(uint32_t Max, uint32_t Pending, uint32_t Served);

// Row 13: how many connections may be drained at once under a handle limit
// (0: none known), and how many may be open (row 3).
std::size_t DrainCapacity(uint64_t HandleLimit);
std::size_t ConnectionCapacity(uint64_t HandleLimit);
// Row 13: when a drained connection, drained since Since with GraceMs, that
// sent Taken bytes of an Allowance is closed: after its grace, plus the
// time its bytes earn at MinRate (none when 0), never past TimeLimitMs
// (none when 0).
uint64_t DrainDeadline(uint64_t Since, uint64_t GraceMs, uint64_t Taken, uint64_t Allowance,
                       uint32_t MinRate, uint64_t TimeLimitMs);

// Row 15: inflate turns on a machine of Processors.
int InflateTurns(unsigned Processors);
enum class TTurnVerdict { Take, Wait, Refuse };
// Row 15: a frame asks for a turn while Busy are taken and Waiting wait.
TTurnVerdict InflateTurn(int Busy, int Waiting, int Turns);

// Row 17: the waiter that takes the next instance given back: of those
// whose address asks for the fewest (instances held, Holders naming each
// taken instance's address, and requests waiting), the first that came; 0
// for none. Waiters: in the order they came, each with its Ticket and Peer.
template <class THolders, class TWaiters>
uint64_t NextTurn(const THolders& Holders, const TWaiters& Waiters) {
    std::map<std::string, uint32_t> asks;
    for (const std::string& holder : Holders)
        if (!holder.empty()) ++asks[holder];
    for (const auto& w : Waiters) ++asks[w.Peer];
    uint64_t best = 0;
    uint32_t fewest = 0;
    for (const auto& w : Waiters) {
        const uint32_t n = asks[w.Peer];
        if (best == 0 || n < fewest) {
            best = w.Ticket;
            fewest = n;
        }
    }
    return best;
}

// ---- Rows 14, 18 and 19: the memory budget, database slots, profile locks ----
// Called by TRequestMemory and TMemoryBudget (row 14), the slot reservation
// of TQXDBIServer (row 18) and TProfileLockTable (row 19); like the others,
// they take no lock and never wait.

// Row 14: a request's parts that add up to Parts are counted against the
// budget only past kBudgetFreeBytes (an ordinary request never takes the
// budget's lock), and then as no more than the whole budget of Limit: a
// larger request runs alone rather than never.
bool BudgetCounts(int64_t Parts);
int64_t BudgetShare(int64_t Parts, int64_t Limit);
// Row 14: Bytes more fit while Used of Limit are held.
bool BudgetFits(int64_t Used, int64_t Bytes, int64_t Limit);
// Row 14: a request asks for Bytes more: taken when they fit and nobody
// waits (OthersWait); else it waits its turn up to WaitMs, unless it may not
// wait or they can never fit (busy).
TTurnVerdict BudgetAsk(int64_t Used, int64_t Bytes, int64_t Limit, bool OthersWait, int32_t WaitMs);
// Row 14: a waiter whose request holds Held goes in line before one whose
// request holds WaiterHeld: those holding room first, else in arrival order.
bool BudgetWaitsBefore(int64_t Held, int64_t WaiterHeld);
// Row 14: no room can come back: all of Used is held by waiters
// (WaitingHeld), and the first in line, wanting FirstBytes, does not fit.
bool BudgetStuck(int64_t Used, int64_t WaitingHeld, int64_t FirstBytes, int64_t Limit);
// Row 14: when stuck, the waiter that is busy at once (its room then comes
// back): the last in line holding room; Waiters.size() for none, or when
// one gives up already. Waiters: in line order, each with Held and GiveUp.
template <class TWaiters>
std::size_t BudgetGivesWay(const TWaiters& Waiters) {
    std::size_t last = Waiters.size();
    for (std::size_t i = 0; i < Waiters.size(); ++i) {
        if (Waiters[i].GiveUp) return Waiters.size();
        if (Waiters[i].Held > 0) last = i;
    }
    return last;
}

// Row 18: a request asks for a database slot.
struct TSlotRequest {
    bool Free = false;        // a slot is ready for it, or one more may be made
    bool OthersWait = false;  // others wait for a slot, and it is not one of them
    uint32_t Own = 0;         // busy slots its company holds
    uint32_t Most = 0;        // the most busy slots one company holds
    uint32_t Closing = 0;     // slots being closed: back in a moment
};
// Row 18: while a slot is free and nobody waits no rule acts, and busy
// slots need not be counted.
bool SlotRulesApply(bool Free, bool OthersWait);
// Row 18: Take a free slot, Wait for one, or Refuse (busy).
TTurnVerdict AdmitToSlot(const TSlotRequest& R);

// Row 19: a request asks for a profile's lock, Held or not, while Waiting
// others wait for it: up to MaxWaiters may wait, any more are busy at once.
TTurnVerdict ProfileLockTurn(bool Held, int Waiting, int MaxWaiters);

}  // namespace admission
