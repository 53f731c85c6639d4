#include "server/core/unitAdmission.h"

#include <algorithm>
#include <utility>

namespace admission {

uint32_t Reserve(uint32_t Max) {
    return std::max<uint32_t>(1, Max / kReserveDivisor);
}

uint32_t BodyRoom(uint32_t Max) {
    return Max - Max / kBodyRoomKeptDivisor;
}

uint32_t ThreadCap(uint32_t Max) {
    return Max + Reserve(Max);
}

bool Crowds(uint32_t Held, uint32_t Own) {
    return Held > 2 * Own + 1;
}

TConnectionVerdict AdmitConnection(const TNewConnection& C,
                                   const std::function<bool(TGiveWay)>& GiveWay) {
    // While the pool has room any address may use it: a share only limits
    // an address when others need the room.
    if (C.InProgress < C.Max) return TConnectionVerdict::Room;
    // A full pool: one transfer gives way at once, and its thread serves the
    // new one next, or the new one is refused at once. A body or answer
    // that keeps its pace is never closed for a newcomer of an address like
    // its own: bodies are held to their room as they begin (rows 9-10).
    // (The oldest body once gave way here: a crowd from many addresses
    // whose bodies were closed for each of its new connections churned
    // until the only body left was a legitimate slow save, which was closed
    // next.) While the reserve is still on its way out for room, nothing
    // more is closed.
    const uint32_t reserve = Reserve(C.Max);
    const bool mayClose = C.ClosingForRoom < reserve;
    // An address past its share competes only with itself.
    if (C.Share && C.PeerKnown && C.Own >= C.Share)
        return mayClose && GiveWay(TGiveWay::OwnAddress) ? TConnectionVerdict::GaveWay
                                                         : TConnectionVerdict::RefusedOverShare;
    // Every address crowding the newcomer's gives way alike: which of them
    // closes is decided by pace, not by the addresses' order.
    if (mayClose && Crowds(C.Most, C.Own) && GiveWay(TGiveWay::Crowding))
        return TConnectionVerdict::GaveWay;
    // Nothing could give way: every request is working (handlers that
    // cannot be cut). An address that holds little is served from the
    // reserve, so that one or two busy addresses never shut everyone else
    // out; an address holding many never takes from it.
    if (C.PeerKnown && (C.Own == 0 || C.Own < C.Most) &&
        C.Own < std::max<uint32_t>(1, reserve / 2) && C.InProgress < C.Max + reserve)
        return TConnectionVerdict::Reserve;
    return TConnectionVerdict::RefusedFullPool;
}

bool BodyRulesApply(uint32_t Others, uint32_t Share, uint32_t Max) {
    const uint32_t room = BodyRoom(Max);
    return (Share != 0 && Others >= Share) || (room != 0 && Others >= room);
}

bool AdmitBody(const TNewBody& B, const std::function<bool(TBodyGiveWay)>& GiveWay) {
    uint32_t bodies = B.Bodies;
    // An address past its share closes its own body least ahead of its pace.
    if (B.Share && B.PeerKnown && B.Own >= B.Share && GiveWay(TBodyGiveWay::OwnSlowest) &&
        bodies > 0)
        --bodies;
    // Bodies of all addresses together keep a quarter of the pool for other
    // work. Past that, a body gives way only as BodyRoomOrder allows; else
    // the new one is answered busy. (Each new body once closed the body
    // least ahead of its pace at once: a crowd from many addresses then
    // closed its own bodies within milliseconds of their start, so every
    // body was too young to tell its pace, and a legitimate save was closed
    // as often as the crowd's.) A body already in holds its thread no
    // longer than any other request: it always has room.
    const uint32_t room = BodyRoom(B.Max);
    if (B.AlreadyIn || room == 0 || bodies < room) return true;
    return GiveWay(TBodyGiveWay::ForRoom);
}

double MovedMs(uint64_t LagFromMs, uint64_t SinceMs, uint64_t WaitingMs) {
    // The lag mark is when it falls behind: its start, the grace and the
    // rate's time for what it moved. A body's bytes that were in when it
    // began were sent at a pace nobody saw: they put it ahead by at most
    // the grace, whether its thread has read them yet or not. Counted as
    // nothing, a request sent whole at full speed looked, while its thread
    // read what had come, like the slowest body there, and gave way to a
    // crowd from its own address; counted whole, a large first burst would
    // cover a trickle after it for minutes.
    const double grace = double(kBodyGraceMs);
    const double waited = double(WaitingMs);
    const double since = double(LagFromMs) - double(SinceMs) - grace - waited;
    return std::max(0.0, since) + std::min(waited, grace);
}

std::vector<std::size_t> BodyRoomOrder(const std::vector<TBodyInRoom>& Bodies, uint32_t OwnBodies) {
    if (Bodies.empty()) return {};
    const double grace = double(kBodyGraceMs);
    std::vector<double> score;
    score.reserve(Bodies.size());
    for (const TBodyInRoom& b : Bodies)
        score.push_back((grace + std::max(0.0, b.MovedMs)) / (double(b.AgeMs) + grace));
    std::vector<double> sorted = score;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double middle = sorted[sorted.size() / 2];
    uint32_t most = 0;
    // Each body counts as its share of its address; the newcomer's address
    // shares the room too, also before it holds a body in it.
    double addresses = OwnBodies == 0 ? 1 : 0;
    for (const TBodyInRoom& b : Bodies) {
        most = std::max(most, b.AddressBodies);
        addresses += 1.0 / std::max<uint32_t>(b.AddressBodies, 1);
    }
    // The address holding most gives way only when it holds more than an
    // even share of the room and the newcomer's, with the new body, holds
    // no more than one. Each such closing moves a body from an address
    // holding more to one holding at least two fewer, so these closings
    // end once the room is shared evenly. (Once the address holding most
    // gave way only when it held more than twice the newcomer's: beside a
    // crowd of 32 addresses sharing a room of 75, a user with one save in
    // had its second answered busy for as long as the crowd lasted.)
    const double size = double(Bodies.size());
    const bool mostGives =
        double(OwnBodies + 1) * addresses <= size + 1e-9 && double(most) * addresses > size + 1e-9;
    // Bodies that have shown a pace below the middle go first; one still in
    // its grace only of an address holding most. (A body past its grace of
    // the address holding most once gave way too: beside a crowd spread
    // evenly, a user with three saves in flight was that address.)
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t i = 0; i < Bodies.size(); ++i) {
        if (Bodies[i].AgeMs >= kBodyGraceMs) {
            if (score[i] < middle) order.emplace_back(0, i);
        } else if (mostGives && Bodies[i].AddressBodies == most) {
            order.emplace_back(1, i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const auto& A, const auto& B) {
        return A.first != B.first ? A.first < B.first : score[A.second] < score[B.second];
    });
    std::vector<std::size_t> indices;
    indices.reserve(order.size());
    for (const auto& o : order) indices.push_back(o.second);
    return indices;
}

uint32_t ThreadsToGrow(uint32_t Moving, uint32_t Eager, uint32_t Pending) {
    // As many as wait to be taken, when that many are admitted and new.
    return Moving < Eager ? std::max<uint32_t>(1, Pending) : 0;
}

uint32_t GrowthCap(uint32_t Max, uint32_t Pending, uint32_t Served) {
    return Pending > 0 && Served >= Max ? ThreadCap(Max) : Max;
}

std::size_t DrainCapacity(uint64_t HandleLimit) {
    if (HandleLimit == 0) return kMaxRefused;
    return std::size_t(std::min<uint64_t>(kMaxRefused, HandleLimit / kDrainHandleShare));
}

std::size_t ConnectionCapacity(uint64_t HandleLimit) {
    if (HandleLimit == 0) return std::size_t(1) << 20;
    return std::max<std::size_t>(1, std::size_t(HandleLimit / kConnectionHandleShare));
}

uint64_t DrainDeadline(uint64_t Since, uint64_t GraceMs, uint64_t Taken, uint64_t Allowance,
                       uint32_t MinRate, uint64_t TimeLimitMs) {
    // What the client sent earns it time at the minimum rate, as a body's
    // bytes do, but only up to what its request may still hold; and never
    // past the time a whole body is given.
    uint64_t deadline = Since + GraceMs;
    if (MinRate > 0) deadline += std::min(Taken, Allowance) * 1000 / MinRate;
    if (TimeLimitMs > 0) deadline = std::min(deadline, Since + std::max(GraceMs, TimeLimitMs));
    return deadline;
}

int InflateTurns(unsigned Processors) {
    // Inflating is the one step of a request that can keep a processor busy
    // for long: large frames get half the processors, so ordinary commands
    // always find one free.
    return std::max(2, int(Processors / 2));
}

TTurnVerdict InflateTurn(int Busy, int Waiting, int Turns) {
    if (Busy < Turns) return TTurnVerdict::Take;
    // A few may queue; the rest are refused at once, so that a flood of large
    // frames does not hold connection threads and module instances waiting.
    return Waiting < Turns ? TTurnVerdict::Wait : TTurnVerdict::Refuse;
}

bool BudgetCounts(int64_t Parts) {
    return Parts > kBudgetFreeBytes;
}

int64_t BudgetShare(int64_t Parts, int64_t Limit) {
    return std::min(Parts, Limit);
}

bool BudgetFits(int64_t Used, int64_t Bytes, int64_t Limit) {
    return Used + Bytes <= Limit;
}

TTurnVerdict BudgetAsk(int64_t Used, int64_t Bytes, int64_t Limit, bool OthersWait,
                       int32_t WaitMs) {
    if (!OthersWait && BudgetFits(Used, Bytes, Limit)) return TTurnVerdict::Take;
    // Waiters take their room in the order they came: a large request
    // waiting for room is not passed again and again by smaller ones.
    return WaitMs <= 0 || Bytes > Limit ? TTurnVerdict::Refuse : TTurnVerdict::Wait;
}

bool BudgetWaitsBefore(int64_t Held, int64_t WaiterHeld) {
    // One whose request holds room already (a body growing, a frame after
    // its body) is under way, and each of its steps would otherwise queue
    // again behind every newcomer.
    return Held > 0 && WaiterHeld == 0;
}

bool BudgetStuck(int64_t Used, int64_t WaitingHeld, int64_t FirstBytes, int64_t Limit) {
    // Room comes back only from requests that run: when every byte in use is
    // held by requests waiting for more, and the first in line does not fit,
    // none of them would ever get any.
    return Used <= WaitingHeld && !BudgetFits(Used, FirstBytes, Limit);
}

bool SlotRulesApply(bool Free, bool OthersWait) {
    return !Free || OthersWait;
}

TTurnVerdict AdmitToSlot(const TSlotRequest& R) {
    if (!SlotRulesApply(R.Free, R.OthersWait)) return TTurnVerdict::Take;
    // A full pool, or requests already waiting for it: the company holding
    // the most busy slots gives way; the others wait their turn. A slot
    // being closed comes back in a moment: worth waiting for. No busy slot
    // at all: none will be given back to wait for.
    if (R.Closing == 0 && ((R.Own > 0 && R.Own >= R.Most) || R.Most == 0))
        return TTurnVerdict::Refuse;
    return R.Free ? TTurnVerdict::Take : TTurnVerdict::Wait;
}

TTurnVerdict ProfileLockTurn(bool Held, int Waiting, int MaxWaiters) {
    // Each waiter holds a connection thread, a module instance and a slot:
    // a crowd on one profile cannot take them from everyone else.
    if (!Held) return TTurnVerdict::Take;
    return Waiting < MaxWaiters ? TTurnVerdict::Wait : TTurnVerdict::Refuse;
}

}  // namespace admission
