/*
 * Checks the decision functions of the admission namespace against one table of situations and
 * expected answers. Small wrappers fill the input structs, call a decision with a callback that
 * records whom it was asked to close, and turn the outcome into text, so an expected value states
 * both the verdict and the requests made on the way to it. The table's entries hold lambdas, which
 * run one by one in the loop at the end of the test, where the row number and description are
 * attached to a failure. No entry shares state with another, since each lambda builds its own
 * input.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "server/core/unitAdmission.h"

namespace {

using namespace admission;

// What a new connection gets, and whose transfer was asked to give way
// ("own", "crowding"), as one text: "served", "gave way (own)", ...
std::string Connection(const TNewConnection& C, bool TransferGivesWay) {
    std::string asked;
    // The callback gives the same answer whoever is asked and notes the question even when it
    // answers no. That is why "busy (share) (own)" can be expected: its own connection was asked,
    // declined, and the newcomer was refused.
    const auto giveWay = [&](TGiveWay Whose) {
        asked += Whose == TGiveWay::OwnAddress ? "own" : "crowding";
        return TransferGivesWay;
    };
    // Stays empty for a value the switch does not list. There is no default branch, so a verdict
    // added to the enum shows up as an unexpected text instead of passing under an old name.
    std::string verdict;
    switch (AdmitConnection(C, giveWay)) {
        case TConnectionVerdict::Room:
            verdict = "served";
            break;
        case TConnectionVerdict::GaveWay:
            verdict = "gave way";
            break;
        case TConnectionVerdict::Reserve:
            verdict = "reserve";
            break;
        case TConnectionVerdict::RefusedOverShare:
            verdict = "busy (share)";
            break;
        case TConnectionVerdict::RefusedFullPool:
            verdict = "busy (pool)";
            break;
    }
    // Parentheses appear only if somebody was asked, so a bare verdict also asserts that the
    // callback was not called. Pool(100, 1, 3) must give plain "reserve" although the callback
    // would have agreed to give way.
    return asked.empty() ? verdict : verdict + " (" + asked + ")";
}

// Unlike Connection, the two kinds of request get separate answers, so a row can let the address's
// own body give way while the room's would not. The notes keep the order of asking, and the
// semicolon would keep two requests in one decision apart.
std::string Body(const TNewBody& B, bool OwnGivesWay, bool RoomGivesWay) {
    std::string asked;
    const bool room = AdmitBody(B, [&](TBodyGiveWay Whose) {
        asked += Whose == TBodyGiveWay::OwnSlowest ? "own;" : "room;";
        return Whose == TBodyGiveWay::OwnSlowest ? OwnGivesWay : RoomGivesWay;
    });
    return std::string(room ? "goes on" : "busy") + (asked.empty() ? "" : " (" + asked + ")");
}

// A connection from a known address to a pool of 100. InProgress may exceed that: 112 stands for
// the pool and its reserve of 12 both full. Own is what the asking address holds and Most the
// largest holding of one address, so equal values above zero mean that no other address holds
// more. Closing comes before Share because rows vary it while leaving the share at 50.
TNewConnection Pool(uint32_t InProgress, uint32_t Own, uint32_t Most, uint32_t Closing = 0,
                    uint32_t Share = 50) {
    TNewConnection c;
    c.Max = 100;
    c.InProgress = InProgress;
    c.ClosingForRoom = Closing;
    c.Share = Share;
    c.PeerKnown = true;
    c.Own = Own;
    c.Most = Most;
    return c;
}

// A body from a known address, with the share of 16 and the pool of 100 that the rows on bodies
// count with. A pool of 100 has room for 75 bodies, so 75 here means full while 40 leaves only the
// share to decide.
TNewBody Bodies(uint32_t Bodies, uint32_t Own, bool AlreadyIn = false) {
    TNewBody b;
    b.Max = 100;
    b.Share = 16;
    b.PeerKnown = true;
    b.Own = Own;
    b.Bodies = Bodies;
    b.AlreadyIn = AlreadyIn;
    return b;
}

// The least a waiter needs to be: NextTurn takes a deque of this local type, so it can rely on no
// more than these two fields.
struct TWaiter {
    // Names the winner in NextTurn's answer. Since 0 is the answer when nobody waits, the tickets
    // used in the rows start at 1.
    uint64_t Ticket;
    std::string Peer;
};

// Holders has one entry for each turn taken, so an address holding two turns is listed twice.
std::string Turn(const std::vector<std::string>& Holders, const std::deque<TWaiter>& Waiters) {
    return std::to_string(NextTurn(Holders, Waiters));
}

// Slots, inflate turns, the memory budget and the profile lock answer with the same enum, so one
// translation serves them all. Refuse reads as "busy", the word the rows use.
std::string Verdict(TTurnVerdict V) {
    switch (V) {
        case TTurnVerdict::Take:
            return "take";
        case TTurnVerdict::Wait:
            return "wait";
        case TTurnVerdict::Refuse:
            return "busy";
    }
    // Reached only by a value outside the three names. No row expects "?", so such a value fails
    // its row.
    return "?";
}

// Row 14: waiters for the budget's room, in line order, as "held" (H, some
// room held already; 0, none) and "gives up already" (!).
struct TBudgetWaiter {
    int64_t Held;
    bool GiveUp;
};
// Turns the index of the waiter to close into text, counted from 0 in line order.
std::string GivesWay(const std::vector<TBudgetWaiter>& Waiters) {
    // An index equal to the number of waiters means that nobody is to give way, so it has to be
    // compared with the size before it is used to reach an element.
    const std::size_t i = BudgetGivesWay(Waiters);
    return i == Waiters.size() ? "none" : std::to_string(i);
}

// Row 18: a request for a slot, counted as the pool counts.
std::string Slot(bool Free, bool OthersWait, uint32_t Own, uint32_t Most, uint32_t Closing = 0) {
    // Own and Most are counted per company here, not per address. Closing matters when the pool is
    // full: with 3 of at most 3 held the answer is busy, but with one slot being closed it becomes
    // wait, because a place is about to come back.
    TSlotRequest r;
    r.Free = Free;
    r.OthersWait = OthersWait;
    r.Own = Own;
    r.Most = Most;
    r.Closing = Closing;
    return Verdict(AdmitToSlot(r));
}

// The decision table of unitAdmission.h, row by row: a row whose rule
// changes fails here. (Rows 1-3, 11 and 16 act in mechanisms the suites of
// the listener and the command server test.)
TEST(Admission, DecisionTable) {
    // Answers are compared as text so that verdicts, numbers and yes-or-no results fit one table;
    // a bool passed through std::to_string reads "0" or "1".
    struct TRow {
        // The number of the rule in the decision table, not a position in this array. Several
        // entries may carry the same number, and they need not stand in order.
        int Row;
        const char* When;
        std::function<std::string()> Got;
        const char* Expected;
    };
    // Two results worth tracing. DrainDeadline(0, 1000, 8192, 4096, 4096, 120000) starts at 0 and
    // adds the grace of 1000 ms; of the 8192 bytes received 4096 count, which at 4096 bytes a
    // second earn another 1000 ms, giving 2000. BudgetStuck(600, 600, 401, 1000) is true because
    // all 600 held belong to waiters and 600 + 401 exceeds 1000; with 700 held, 100 belong to a
    // running request and will be returned.
    const TRow rows[] = {
        // Rows 4-8: a new connection of a pool of 100 (reserve 12, share 50).
        {4, "room in the pool", [] { return Connection(Pool(99, 60, 60), false); }, "served"},
        {7, "full pool, no address holds any (none known)",
         [] { return Connection(Pool(100, 0, 0), false); }, "reserve"},
        {5, "full pool, past its share, its own gives way",
         [] { return Connection(Pool(100, 50, 50), true); }, "gave way (own)"},
        {5, "full pool, past its share, none of its own gives way",
         [] { return Connection(Pool(100, 50, 50), false); }, "busy (share) (own)"},
        {5, "full pool, past its share, the reserve on its way out",
         [] { return Connection(Pool(100, 50, 50, 12), true); }, "busy (share)"},
        {6, "full pool, an address crowds it, which gives way",
         [] { return Connection(Pool(100, 1, 4), true); }, "gave way (crowding)"},
        {6, "full pool, the most held is just twice its own and one: nobody crowds",
         [] { return Connection(Pool(100, 1, 3), true); }, "reserve"},
        {7, "full pool, nothing gives way, its address holds nothing",
         [] { return Connection(Pool(100, 0, 40), false); }, "reserve (crowding)"},
        {7, "full pool, nothing gives way, its address holds half the reserve",
         [] { return Connection(Pool(100, 6, 40), false); }, "busy (pool) (crowding)"},
        {7, "full pool, its address holds the most",
         [] { return Connection(Pool(100, 3, 3), false); }, "busy (pool)"},
        {7, "pool and reserve full", [] { return Connection(Pool(112, 0, 40), false); },
         "busy (pool) (crowding)"},
        {7, "address unknown",
         [] {
             // The same counts got "reserve (crowding)" two rows of this rule earlier. Only the
             // unknown address differs, and without one the reserve is not given.
             TNewConnection c = Pool(100, 0, 40);
             c.PeerKnown = false;
             return Connection(c, false);
         },
         "busy (pool) (crowding)"},
        {8, "full pool, the reserve on its way out: nothing closed",
         [] { return Connection(Pool(100, 0, 40, 12), true); }, "reserve"},
        // Rows 9-10: a body begins in a pool of 100 (room 75, share 16).
        {9, "its address holds its share: its own slowest gives way",
         [] { return Body(Bodies(40, 16), true, false); }, "goes on (own;)"},
        {9, "its own giving way frees the room's last place",
         [] { return Body(Bodies(75, 16), true, false); }, "goes on (own;)"},
        {10, "the room full, a body gives way", [] { return Body(Bodies(75, 0), false, true); },
         "goes on (room;)"},
        {10, "the room full, none gives way", [] { return Body(Bodies(75, 0), false, false); },
         "busy (room;)"},
        {10, "the room full, the body already in",
         [] { return Body(Bodies(75, 0, true), false, false); }, "goes on"},
        {10, "fewer bodies than either cap: no rule looks",
         [] { return std::to_string(BodyRulesApply(15, 16, 100)); }, "0"},
        {10, "as many as the share: the rules look",
         [] { return std::to_string(BodyRulesApply(16, 16, 100)); }, "1"},
        {10, "room of a pool of 100", [] { return std::to_string(BodyRoom(100)); }, "75"},
        // Row 12: threads grown while none is free and requests wait.
        {12, "fewer moving than processors: one per admitted request",
         [] { return std::to_string(ThreadsToGrow(3, 8, 5)); }, "5"},
        {12, "a kept-alive request waits", [] { return std::to_string(ThreadsToGrow(3, 8, 0)); },
         "1"},
        {12, "as many moving as processors: none",
         [] { return std::to_string(ThreadsToGrow(8, 8, 5)); }, "0"},
        {12, "up to the pool without admitted requests waiting",
         [] { return std::to_string(GrowthCap(100, 0, 100)); }, "100"},
        {12, "a burst the pool can take: up to the pool",
         [] { return std::to_string(GrowthCap(100, 30, 80)); }, "100"},
        {12, "up to the pool and its reserve while one waits beside a pool all working",
         [] { return std::to_string(GrowthCap(100, 1, 100)); }, "112"},
        // Row 13: drained connections.
        {13, "drain places under 1,024 handles", [] { return std::to_string(DrainCapacity(1024)); },
         "256"},
        {13, "drain places without a handle limit", [] { return std::to_string(DrainCapacity(0)); },
         "4096"},
        {3, "open connections under 1,024 handles",
         [] { return std::to_string(ConnectionCapacity(1024)); }, "512"},
        {13, "a refused connection that sent nothing: its grace",
         [] { return std::to_string(DrainDeadline(5000, kRefusedLingerMs, 0, 100, 4096, 120000)); },
         "6000"},
        {13, "its bytes earn time at the minimum rate, up to its allowance",
         [] { return std::to_string(DrainDeadline(0, 1000, 8192, 4096, 4096, 120000)); }, "2000"},
        {13, "never past the body time limit",
         [] { return std::to_string(DrainDeadline(0, 1000, 1 << 30, 1 << 30, 1, 120000)); },
         "120000"},
        // Row 15: inflate turns.
        {15, "a turn is free", [] { return Verdict(InflateTurn(3, 0, 4)); }, "take"},
        {15, "every turn taken, a few may wait", [] { return Verdict(InflateTurn(4, 3, 4)); },
         "wait"},
        {15, "as many waiting as turns: refused", [] { return Verdict(InflateTurn(4, 4, 4)); },
         "busy"},
        {15, "turns of one processor", [] { return std::to_string(InflateTurns(1)); }, "2"},
        {15, "turns of eight", [] { return std::to_string(InflateTurns(8)); }, "4"},
        // Row 17: the module turn.
        {17, "the address asking fewest goes first, not the first come",
         [] {
             // A holds two turns and has two requests waiting, while B holds none and has one
             // waiting, so ticket 3 overtakes tickets 1 and 2.
             return Turn({"A", "A", ""}, {{1, "A"}, {2, "A"}, {3, "B"}});
         },
         "3"},
        {17, "among those asking alike, the first come",
         [] {
             // A and B each hold one turn and each have one request waiting, so the place in line
             // decides and ticket 4 wins.
             return Turn({"A", "B"}, {{4, "B"}, {5, "A"}});
         },
         "4"},
        {17, "nobody waits", [] { return Turn({"A"}, {}); }, "0"},
        // Row 14: the memory budget (a limit of 1,000 in these rows).
        {14, "parts within the free bytes: not counted",
         [] { return std::to_string(BudgetCounts(kBudgetFreeBytes)); }, "0"},
        {14, "one byte past them: counted",
         [] { return std::to_string(BudgetCounts(kBudgetFreeBytes + 1)); }, "1"},
        {14, "a request larger than the budget holds the whole budget",
         [] { return std::to_string(BudgetShare(5000, 1000)); }, "1000"},
        {14, "a request within the budget holds its parts",
         [] { return std::to_string(BudgetShare(999, 1000)); }, "999"},
        {14, "room, nobody waits", [] { return Verdict(BudgetAsk(600, 300, 1000, false, 2000)); },
         "take"},
        {14, "exactly the room left",
         [] { return Verdict(BudgetAsk(600, 400, 1000, false, 2000)); }, "take"},
        {14, "one byte more than the room left: waits",
         [] { return Verdict(BudgetAsk(600, 401, 1000, false, 2000)); }, "wait"},
        {14, "room, but others wait before it: waits its turn",
         [] { return Verdict(BudgetAsk(0, 1, 1000, true, 2000)); }, "wait"},
        {14, "no room and no time to wait: busy",
         [] { return Verdict(BudgetAsk(600, 401, 1000, false, 0)); }, "busy"},
        {14, "more than the whole budget can never fit: busy at once",
         [] { return Verdict(BudgetAsk(0, 1001, 1000, true, 2000)); }, "busy"},
        {14, "the whole budget, nothing held: taken",
         [] { return Verdict(BudgetAsk(0, 1000, 1000, false, 2000)); }, "take"},
        {14, "one holding room goes before one holding none",
         [] { return std::to_string(BudgetWaitsBefore(10, 0)); }, "1"},
        {14, "one holding room goes behind another holding room",
         [] { return std::to_string(BudgetWaitsBefore(10, 5)); }, "0"},
        {14, "one holding none goes last", [] { return std::to_string(BudgetWaitsBefore(0, 0)); },
         "0"},
        {14, "only waiters hold room and the first cannot fit: stuck",
         [] { return std::to_string(BudgetStuck(600, 600, 401, 1000)); }, "1"},
        {14, "a running request holds room too: room will come back",
         [] { return std::to_string(BudgetStuck(700, 600, 401, 1000)); }, "0"},
        {14, "only waiters hold room, the first fits exactly: not stuck",
         [] { return std::to_string(BudgetStuck(600, 600, 400, 1000)); }, "0"},
        {14, "stuck: the last in line holding room gives way",
         [] {
             // The last waiter, index 2, holds nothing, so closing it would free no room. Index 1
             // is the last one that has something to give back.
             return GivesWay({{300, false}, {300, false}, {0, false}});
         },
         "1"},
        {14, "stuck, one gives up already: no other",
         [] {
             // The room held by the second waiter is already on its way back, so closing the first
             // as well would drop a request that may yet fit.
             return GivesWay({{300, false}, {300, true}});
         },
         "none"},
        {14, "stuck, none in line holds room: none",
         [] {
             return GivesWay({{0, false}, {0, false}});
         },
         "none"},
        // Row 18: database slots.
        {18, "a slot free, nobody waits: no count looked at",
         [] { return Slot(true, false, 9, 9); }, "take"},
        {18, "full pool, its company holds most: busy at once",
         [] { return Slot(false, false, 3, 3); }, "busy"},
        {18, "full pool, its company holds as many as the most: busy",
         [] { return Slot(false, false, 2, 2); }, "busy"},
        {18, "full pool, its company holds fewer: waits", [] { return Slot(false, false, 1, 3); },
         "wait"},
        {18, "full pool, its company holds none: waits", [] { return Slot(false, false, 0, 3); },
         "wait"},
        {18, "full pool, no busy slot to wait for: busy", [] { return Slot(false, false, 0, 0); },
         "busy"},
        {18, "full pool, a slot being closed: the company holding most waits too",
         [] { return Slot(false, false, 3, 3, 1); }, "wait"},
        {18, "a slot free but others wait: the company holding most is busy",
         [] { return Slot(true, true, 3, 3); }, "busy"},
        {18, "a slot free but others wait: another company takes it",
         [] { return Slot(true, true, 1, 3); }, "take"},
        {18, "the waiter itself, a slot freed: takes it", [] { return Slot(true, false, 0, 3); },
         "take"},
        {18, "the rules act only when full or waited for",
         [] {
             // Three answers joined into one text: a free slot nobody waits for gives 0, a full
             // pool gives 1, and a free slot that others wait for gives 1.
             return std::to_string(SlotRulesApply(true, false)) +
                    std::to_string(SlotRulesApply(false, false)) +
                    std::to_string(SlotRulesApply(true, true));
         },
         "011"},
        // Row 19: profile lock waiters (8 may wait).
        {19, "the profile is free: taken", [] { return Verdict(ProfileLockTurn(false, 8, 8)); },
         "take"},
        {19, "held, fewer waiting than the most: waits",
         [] { return Verdict(ProfileLockTurn(true, 7, 8)); }, "wait"},
        {19, "held, as many waiting as may: busy",
         [] { return Verdict(ProfileLockTurn(true, 8, 8)); }, "busy"},
        {19, "held, no waiter allowed: busy", [] { return Verdict(ProfileLockTurn(true, 0, 0)); },
         "busy"},
    };
    for (const TRow& row : rows) {
        // Must stand before the check, because the trace applies only to failures reported while
        // it is in scope; it ends with the iteration, so the next row does not inherit it.
        SCOPED_TRACE("row " + std::to_string(row.Row) + ": " + row.When);
        // EXPECT and not ASSERT, so one changed rule does not hide the rows after it.
        EXPECT_EQ(row.Got(), row.Expected);
    }
}

}  // namespace
