// The intermediate server in process: its users, slot reservation and
// statistics; the module behind a real module server on 127.0.0.1 spoken to
// with the real command client; the status report and page; the info module.
#include "test_executor_env.h"

#include "base/unitDataList.h"
#include "base/unitMemoryStream.h"
#include "common/unitCommandClient.h"
#include "common/unitQXDBClassDirect.h"
#include "server/core/unitExtServer.h"
#include "server/core/unitQXDBIServerModule.h"
#include "server/core/unitQXDBIntermediateServer.h"
#include "server/core/unitServerInfoModule.h"
#include "server/core/unitServerLimits.h"
#include "server/core/unitServerStatus.h"
#include "server/core/unitSysInfo.h"
#include "tests/support/Deadline.h"
#include "tests/support/SecretForms.h"
#include "tests/support/ServerProcess.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

void EnsureModules() {
    static bool done = [] {
        RegisterExtServerModule<TQXDBIServerModule>();
        RegisterExtServerModule<TInfoHTTPServer>();
        return true;
    }();
    (void)done;
}

TOptionsList Settings(const std::map<std::string, std::string>& Values) {
    TOptionsList s;
    for (const auto& [k, v] : Values) s.SetItems(k, v);
    return s;
}

// One request given to the intermediate server directly.
// A slot's connection, looked up under the pool's lock as a request would.
TQXDBISConnection& SlotOf(TQXDBIServer& Server, int32_t Index) {
    std::lock_guard<TCriticalSection> lock(Server.PullCS);
    return *Server.Slots[size_t(Index)].Connection;
}

// Runs Do on a slot's binding under the pool's lock.
void WithSlot(TQXDBIServer& Server, int32_t Index, const std::function<void(TQXDBISlot&)>& Do) {
    std::lock_guard<TCriticalSection> lock(Server.PullCS);
    Do(Server.Slots[size_t(Index)]);
}

std::string CompanyOf(TQXDBIServer& Server, int32_t Index) {
    std::string company;
    WithSlot(Server, Index, [&](TQXDBISlot& S) { company = S.CompanyUIN; });
    return company;
}

struct TDirectRequest {
    THTTPBackendInfo Info;
    ::TMemoryStream Body, Reply;
    TDirectRequest(const std::string& Bytes, const std::string& Login = "commonguest",
                   const std::string& IP = "127.0.0.1") {
        Body.Write(Bytes.data(), int64_t(Bytes.size()));
        Info.RequestStream = &Body;
        Info.ReplyStream = &Reply;
        Info.URI = QXDB_REQUEST_URI;
        Info.Login = Login;
        Info.RemoteIP = IP;
    }
    // The answer's body: shared with other requests, or in the reply stream.
    std::string Answer() {
        if (Info.SharedReply) return Info.SharedReply.Joined();
        return std::string(reinterpret_cast<const char*>(Reply.Memory()), size_t(Reply.Size()));
    }
};

std::string Frame(TMultiOptions& Options) {
    return WriteOptionsFrame(Options, FRAME_MODE_PLAIN);
}

using IServerUnits = ExecutorTestBase;

TEST_F(IServerUnits, UsersFromSettings) {
    TQXDBIServer none(Settings({}));
    TUserInfo u;
    EXPECT_TRUE(none.FindUser("CommonGuest", "", u));
    EXPECT_EQ(u.Name, "Default user");
    EXPECT_TRUE(LogText().find("[Info] Default user record addeded") != std::string::npos);

    TQXDBIServer some(Settings({
        {"QXRemoteIntermediateServerUser_1",
         " alice | Secret1 | Alice |DENYCPDELETING,,denyscpchanging| "},
        {"QXRemoteIntermediateServerUser_2", "bob|Secret2|Bob|REPORTER, WLISTCOMP"},
        {"QXRemoteIntermediateServerUser_3", "carol||Carol|"},
        {"QXRemoteIntermediateServerUser_4", "dave|Secret4|Dave|NOSUCHFLAG"},
        {"qxremoteintermediateserveruser_5", "erin|Secret5|Erin|"},
    }));
    ASSERT_EQ(some.Users().size(), 1u);
    EXPECT_TRUE(some.FindUser("ALICE", "secret1", u));
    EXPECT_EQ(u.Flags, UF_DENYCPDELETING | UF_DENYSCPCHANGING);
    EXPECT_FALSE(some.FindUser("commonguest", "", u));
    const std::string log = LogText();
    EXPECT_TRUE(log.find("[Critical] [S] Invalid user info field value:  WLISTCOMP") !=
                std::string::npos);
    EXPECT_TRUE(log.find("[Critical] [S] Invalid user info: QXRemoteIntermediateServerUser_3") !=
                std::string::npos);
    for (const char* secret : {"Secret2", "Secret4"})
        EXPECT_EQ(log.find(secret), std::string::npos);
}

// A command binds its slot to the request's company and keeps the command's
// start and length, which other requests choosing a slot and the status
// report read: all of it under the pool's lock, as the server's clock shows.
TEST_F(IServerUnits, ACommandBindsItsSlotAndKeepsItsTimesUnderThePoolLock) {
    TQXDBIServer server(Settings({}));
    uint64_t now = 5000000;
    std::vector<int32_t> lockCounts;
    server.Clock = [&] {
        lockCounts.push_back(server.PullCS.GetLockCount());  // -1: nobody holds it
        return now += 3000;
    };
    TDirectRequest r(Frame(*Request(77, "Cmp-Ğ 日本")));
    server.OnHTTPRequest(r.Info);
    EXPECT_EQ(r.Info.ResultCode, QXDB_STATUS_UNKNOWN_COMMAND);
    WithSlot(server, 0, [](TQXDBISlot& S) {
        EXPECT_TRUE(S.IsReady);
        EXPECT_EQ(S.CompanyUIN, "Cmp-Ğ 日本");
        EXPECT_EQ(S.LastCommandTime, 3000u);
    });
    std::string status;
    server.GetServerStatusStr(status);
    EXPECT_NE(status.find("Slot #0:  [3sec]  Cmp-Ğ 日本  6sec."), std::string::npos) << status;
    ASSERT_GE(lockCounts.size(), 4u);  // reservation, start, end, report
    for (int32_t count : lockCounts) EXPECT_GE(count, 0);
}

TEST_F(IServerUnits, SlotReservationRules) {
    TQXDBIServer server(Settings({{"QXRemoteIntermediateServerMaxConnections", "3"}}));
    uint64_t now = 10000000;
    server.Clock = [&] { return now; };
    server.SlotWaitMs = 0;
    THTTPBackendInfo info;
    info.Login = "u";
    int32_t a = -1, b = -1, c = -1, stat = -1;
    auto release = [&](int32_t Slot, const std::string& Company) {
        WithSlot(server, Slot, [&](TQXDBISlot& S) {
            S.CompanyUIN = Company;
            S.CommandStart = now;
            S.IsReady = true;
        });
    };
    // Two requests of one company at once get two slots; the first is
    // reused once ready.
    ASSERT_EQ(server.FindAndReserveConnection("A", a, info, stat), 0);
    ASSERT_EQ(server.FindAndReserveConnection("A", b, info, stat), 0);
    EXPECT_NE(a, b);
    release(a, "A");
    release(b, "B");
    ASSERT_EQ(server.FindAndReserveConnection("A", c, info, stat), 0);
    EXPECT_EQ(c, a);
    release(c, "A");

    // A slot of another company used 100 s ago is not taken while the pool
    // can grow; one used 700 s ago is.
    now += 100000;
    ASSERT_EQ(server.FindAndReserveConnection("C", c, info, stat), 0);
    EXPECT_EQ(c, 2);
    release(c, "C");
    now += 600000;
    WithSlot(server, 0, [&](TQXDBISlot& S) { S.CommandStart = now - 700000; });
    ASSERT_EQ(server.FindAndReserveConnection("D", c, info, stat), 0);
    EXPECT_EQ(c, 0);
    release(c, "D");

    // Pool full and every slot busy: 1505 once the wait for a slot is over
    // (the request answers busy; the pool itself logs nothing).
    int32_t x, y, z, w;
    ASSERT_EQ(server.FindAndReserveConnection("X", x, info, stat), 0);
    ASSERT_EQ(server.FindAndReserveConnection("Y", y, info, stat), 0);
    ASSERT_EQ(server.FindAndReserveConnection("Z", z, info, stat), 0);
    EXPECT_EQ(server.FindAndReserveConnection("W", w, info, stat), QXDB_STATUS_NO_FREE_SLOT);
    EXPECT_EQ(server.GetFreeConnectionsCount(), 0);

    // A binding idle for 20 minutes is released at the next reservation.
    release(x, "X");
    release(y, "Y");
    release(z, "Z");
    now += 1200000;
    ASSERT_EQ(server.FindAndReserveConnection("Y", w, info, stat), 0);
    {
        std::lock_guard<TCriticalSection> lock(server.PullCS);
        for (const TQXDBISlot& s : server.Slots)
            if (s.IsReady) {
                EXPECT_EQ(s.CompanyUIN, "");
            }
    }
    EXPECT_EQ(server.GetFreeConnectionsCount(), 2);

    std::string status;
    server.GetServerStatusStr(status);
    EXPECT_TRUE(status.find("User: u\r\nCommands processed: 10 (10)") != std::string::npos)
        << status;
    EXPECT_TRUE(status.find("Slot #0: ") != std::string::npos);
    EXPECT_TRUE(status.find("[busy]") != std::string::npos);
}

// A crowd on one profile held every slot, and an ordinary user's command for
// another company failed with 1505. At a full pool the company holding the
// most busy slots is turned away at once, while a request of another
// company waits and takes the next slot given back, before the crowd's.
TEST_F(IServerUnits, AFullPoolTurnsAwayTheCompanyHoldingMostAndKeepsTheNextSlotForOthers) {
    TQXDBIServer server(Settings({{"QXRemoteIntermediateServerMaxConnections", "2"}}));
    server.SlotWaitMs = testsupport::kEventDeadlineMs;
    THTTPBackendInfo info;
    info.Login = "u";
    int32_t a1 = -1, a2 = -1, refused = -1, stat = -1;
    ASSERT_EQ(server.FindAndReserveConnection("A", a1, info, stat), 0);
    ASSERT_EQ(server.FindAndReserveConnection("A", a2, info, stat), 0);
    for (int32_t s : {a1, a2}) WithSlot(server, s, [](TQXDBISlot& S) { S.CompanyUIN = "A"; });
    EXPECT_EQ(server.FindAndReserveConnection("A", refused, info, stat), QXDB_STATUS_NO_FREE_SLOT);

    std::atomic<int32_t> got{-1}, result{-1};
    std::thread other([&] {
        int32_t slot = -1, s = -1;
        result = server.FindAndReserveConnection("B", slot, info, s);
        got = slot;
    });
    ASSERT_TRUE(testsupport::WaitFor([&] { return server.SlotWaiters() == 1; }));
    // The slot A's request gives back goes to B, which waited for it.
    server.GiveBackSlot(a1);
    other.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(got.load(), a1);
    EXPECT_EQ(server.SlotWaiters(), 0);
    EXPECT_EQ(server.FindAndReserveConnection("A", refused, info, stat), QXDB_STATUS_NO_FREE_SLOT);
}

// A reservation that finds the pool's lock held waits for it with a
// time-out, then sees what the holder wrote under it: here, a slot bound to
// its company, which it takes instead of making another. Under
// ThreadSanitizer (make tsan) the timed wait must be one the sanitizer sees,
// or the holder's write and the reservation's read are reported as a race.
TEST_F(IServerUnits, AReservationThatWaitedForThePoolLockSeesWhatItsHolderWrote) {
    TQXDBIServer server(Settings({}));
    server.Clock = [] { return uint64_t{10000000}; };
    THTTPBackendInfo info;
    info.Login = "u";
    int32_t first = -1, stat = -1;
    ASSERT_EQ(server.FindAndReserveConnection("A", first, info, stat), 0);
    // Bound to A and used just now: a request of B would make a slot of its
    // own rather than take this one over.
    WithSlot(server, first, [](TQXDBISlot& S) {
        S.CompanyUIN = "A";
        S.CommandStart = 10000000;
    });
    server.GiveBackSlot(first);
    std::atomic<int32_t> got{-2}, result{-2};
    std::thread waiter;
    {
        std::lock_guard<TCriticalSection> lock(server.PullCS);
        waiter = std::thread([&] {
            int32_t slot = -1, s = -1;
            result = server.FindAndReserveConnection("B", slot, info, s);
            got = slot;
        });
        EXPECT_TRUE(testsupport::WaitFor([&] { return server.PullCS.GetLockCount() > 0; }));
        server.Slots[size_t(first)].CompanyUIN = "B";
    }
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(got.load(), first);
    EXPECT_EQ(server.SlotCount(), 1);
}

// One request holds a profile's lock; as many as allowed wait for it, any
// more are busy at once, without waiting; the waiter takes the lock once
// it is given back. The holder is not counted among the waiters.
TEST(ProfileLocks, AsManyAsAllowedWaitAndTheRestAreBusyAtOnce) {
    using TTry = TProfileLockTable::TTry;
    TProfileLockTable& table = TProfileLockTable::Process();
    const std::string key = "P:Jürgen ø O'Brien";
    const auto now = [] { return std::chrono::steady_clock::now(); };  // no waiting
    ASSERT_EQ(table.Lock(key, now(), 1), TTry::Taken);
    EXPECT_EQ(table.Lock(key, now(), 0), TTry::TooManyWaiting);
    EXPECT_EQ(table.Lock(key, now(), 1), TTry::TimedOut);  // it waited, as the one allowed
    // A waiter, which tries again when it met one of the probes below
    // waiting in its place.
    std::atomic<int> waited{-1};
    std::thread waiter([&] {
        const auto until = now() + testsupport::kEventDeadline;
        TTry got = TTry::TooManyWaiting;
        while (got == TTry::TooManyWaiting && now() < until) got = table.Lock(key, until, 1);
        waited = int(got);
    });
    EXPECT_TRUE(
        testsupport::WaitFor([&] { return table.Lock(key, now(), 1) == TTry::TooManyWaiting; }));
    table.Unlock(key);
    waiter.join();
    EXPECT_EQ(waited.load(), int(TTry::Taken));
    EXPECT_EQ(table.Lock(key, now(), 2), TTry::TimedOut);
    table.Unlock(key);
    EXPECT_EQ(table.Lock(key, now(), 0), TTry::Taken);  // free: taken whatever the waiters allowed
    table.Unlock(key);
}

// A wait for a company file that another executor still drops or makes,
// or a claim of it, says when it ran out of time.
TEST_F(IServerUnits, CompanyFileWaitsAndClaimsSayWhetherTheySucceeded) {
    TCompanyFiles& files = TCompanyFiles::Process();
    int a = 0, b = 0;
    const auto* one = reinterpret_cast<const TQXDBClassDirect*>(&a);
    const auto* two = reinterpret_cast<const TQXDBClassDirect*>(&b);
    const std::string path = "/nowhere/Jürgen ø/Cmp-Ğ.cdb";
    const auto now = std::chrono::steady_clock::now();  // no waiting
    // Whether Who may open the file (it enters it, and leaves it again).
    const auto mayOpen = [&](const TQXDBClassDirect* Who) {
        const bool entered = files.Enter(path, Who, now);
        files.Leave(path, Who);
        return entered;
    };
    ASSERT_TRUE(files.Claim(path, one, now));
    EXPECT_TRUE(mayOpen(one));
    EXPECT_FALSE(mayOpen(two));
    EXPECT_FALSE(files.Claim("/NOWHERE/Jürgen ø/CMP-Ğ.cdb", two, now));
    files.Release(path, two);  // not its own: nothing changes
    EXPECT_FALSE(mayOpen(two));
    files.Release(path, one);
    EXPECT_TRUE(mayOpen(two));
    EXPECT_TRUE(files.Claim(path, two, now));
    files.Release(path, two);
}

// A drop waits only for the executors that have the file open: one that
// waits to open it (behind the drop's claim) is not counted, else the two
// would wait for each other.
TEST_F(IServerUnits, ADropWaitsForTheFilesOpenersOnly) {
    TCompanyFiles& files = TCompanyFiles::Process();
    int a = 0, b = 0, c = 0;
    const auto* reader = reinterpret_cast<const TQXDBClassDirect*>(&a);
    const auto* dropper = reinterpret_cast<const TQXDBClassDirect*>(&b);
    const auto* late = reinterpret_cast<const TQXDBClassDirect*>(&c);
    const std::string path = "/nowhere/Jürgen ø/Cmp-Ğ.cdb";
    const std::string other = "/NOWHERE/Jürgen ø/CMP-Ğ.cdb";  // the same file
    const auto now = std::chrono::steady_clock::now();        // no waiting
    ASSERT_TRUE(files.Enter(path, reader, now));
    ASSERT_TRUE(files.Enter(other, reader, now));  // again: still one
    ASSERT_TRUE(files.Claim(other, dropper, now));
    EXPECT_FALSE(files.WaitUnused(other, dropper, now));
    EXPECT_TRUE(files.WaitUnused(path, reader, now));  // its own entry only
    EXPECT_FALSE(files.Enter(path, late, now));        // behind the claim
    ASSERT_TRUE(files.Enter(path, dropper, now));      // the claim's owner enters
    EXPECT_FALSE(files.WaitUnused(path, dropper, now));
    files.Leave(path, late);  // never entered: nothing changes
    EXPECT_FALSE(files.WaitUnused(path, dropper, now));
    // The reader's leave wakes the drop's wait.
    std::thread leave([&] { files.Leave(other, reader); });
    EXPECT_TRUE(files.WaitUnused(path, dropper, now + std::chrono::minutes(5)));
    leave.join();
    EXPECT_FALSE(files.WaitUnused(path, late, now));  // the dropper has it
    files.Leave(path, dropper);
    files.Release(path, dropper);
    EXPECT_TRUE(files.WaitUnused(path, late, now));
    EXPECT_TRUE(files.Enter(path, late, now));
    files.Leave(path, late);
}

// Over generated sequences of claims, releases, enters and leaves by three
// executors on two files named in either letter case, the registry answers
// as a plain model does: an enter or a claim succeeds when no other
// executor claims the file, and a file is unused by Self when no other
// executor has entered it.
TEST_F(IServerUnits, TheFileRegistryAnswersAsAModel) {
    TCompanyFiles& files = TCompanyFiles::Process();
    int slots[3] = {};
    const TQXDBClassDirect* exec[3];
    for (int i = 0; i < 3; ++i) exec[i] = reinterpret_cast<const TQXDBClassDirect*>(&slots[i]);
    // Identifiers are ASCII; the data folder may not be.
    const std::string names[4] = {"/gen/Jürgen/Cmp-A.cdb", "/GEN/Jürgen/cmp-a.cdb",
                                  "/gen/Jürgen/cmp-b.cdb", "/gen/Jürgen/CMP-B.CDB"};
    std::map<std::string, int> owner;              // file -> executor
    std::map<std::string, std::set<int>> entered;  // file -> executors
    std::mt19937 random(5);
    const auto now = std::chrono::steady_clock::now();  // no waiting
    for (int step = 0; step < 4000; ++step) {
        const int who = int(random() % 3);
        const std::size_t pick = random() % 4;
        const std::string& name = names[pick];
        const std::string file = pick < 2 ? "a" : "b";  // the same file in either case
        const auto free = [&] { return !owner.count(file) || owner[file] == who; };
        SCOPED_TRACE("step " + std::to_string(step));
        switch (random() % 5) {
            case 0: {
                const bool ok = free();
                EXPECT_EQ(files.Claim(name, exec[who], now), ok);
                if (ok) owner[file] = who;
                break;
            }
            case 1:
                files.Release(name, exec[who]);
                if (owner.count(file) && owner[file] == who) owner.erase(file);
                break;
            case 2: {
                const bool ok = free();
                EXPECT_EQ(files.Enter(name, exec[who], now), ok);
                if (ok) entered[file].insert(who);
                break;
            }
            case 3:
                files.Leave(name, exec[who]);
                entered[file].erase(who);
                break;
            default: {
                std::set<int> others = entered[file];
                others.erase(who);
                EXPECT_EQ(files.WaitUnused(name, exec[who], now), others.empty());
            }
        }
        if (HasFailure()) break;
    }
    for (int i = 0; i < 3; ++i)
        for (const std::string& name : names) {
            files.Leave(name, exec[i]);
            files.Release(name, exec[i]);
        }
}

TEST_F(IServerUnits, RefusedRequestsGetRealStatuses) {
    TQXDBIServer server(Settings({}));
    auto version = Request(cmdLoadProduct);
    version->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MIN_SERV_VERSION, 4);
    auto noGeneral = std::make_unique<TMultiOptions>();
    noGeneral->AddItem2("Other")->SetItems("a", "b");
    auto unknown = Request(77);
    // Numbers of General the server cannot read: each was answered 500.
    const auto malformed = [](const char* Key, const std::string& Value, int32_t Command) {
        auto r = Request(Command, "CMP-A", "PRD-1");
        r->GetItemByID(SECTION_GENERAL)->SetItems(Key, Value);
        return Frame(*r);
    };
    struct Case {
        std::string Body;
        std::string Login, IP;
        int32_t Status;
        const char* Logged;
    } cases[] = {
        {Frame(*version), "commonguest", "127.0.0.1", QXDB_STATUS_VERSION,
         "Too old server version for this client: s:3 c:4"},
        {Frame(*noGeneral), "commonguest", "::1", QXDB_STATUS_NO_GENERAL,
         "General section not found in command data"},
        {Frame(*unknown), "commonguest", "127.0.0.1", QXDB_STATUS_UNKNOWN_COMMAND,
         "Negative OnHTTPRequest.ProcessCommand result: 1502"},
        {std::string("\x04\x00\x07\x00\x00\x00", 6), "commonguest", "127.0.0.1", 400,
         "[Critical] Unknown protocol mode: 7"},
        {Frame(*version), "commonguest", "10.1.2.3", QXDB_STATUS_BAD_LOGIN,
         "Authorization negative:  l:\"commonguest\""},
        // A second refusal of one kind within the minute is counted, not logged.
        {Frame(*version), "nobody", "127.0.0.1", QXDB_STATUS_BAD_LOGIN, nullptr},
        {malformed(KEY_COMMAND, "load", 0), "commonguest", "127.0.0.1", 400,
         "\"Command\" is no whole number: \"load\""},
        {malformed(KEY_COMMAND, "99999999999", 0), "commonguest", "127.0.0.1", 400, nullptr},
        {malformed(KEY_COMMAND, " 21 ", 0), "commonguest", "127.0.0.1", 400, nullptr},
        {malformed(KEY_MIN_SERV_VERSION, "three", cmdLoadProduct), "commonguest", "127.0.0.1", 400,
         nullptr},
        {malformed(KEY_MAIN_RECORD_REVISION, "1.5", cmdSyncAndSaveProduct), "commonguest",
         "127.0.0.1", 400, nullptr},
        {malformed(KEY_SECTIONS_TIME_STAMP, "x", cmdSyncAndSaveProduct), "commonguest", "127.0.0.1",
         400, nullptr},
        {malformed(KEY_FIRST_ITEM, "first", cmdAPLoadResults), "commonguest", "127.0.0.1", 400,
         nullptr},
        {malformed(KEY_ITEMS_COUNT, "4294967296", cmdAPLoadResults), "commonguest", "127.0.0.1",
         400, nullptr},
        // What Ints reads is no malformed number: hexadecimal, leading blanks.
        {malformed(KEY_COMMAND, "$4D", 0), "commonguest", "127.0.0.1", QXDB_STATUS_UNKNOWN_COMMAND,
         nullptr},
        {malformed(KEY_MIN_SERV_VERSION, " 3", 77), "commonguest", "127.0.0.1",
         QXDB_STATUS_UNKNOWN_COMMAND, nullptr},
    };
    for (const auto& c : cases) {
        TDirectRequest r(c.Body, c.Login, c.IP);
        server.OnHTTPRequest(r.Info);
        EXPECT_EQ(r.Info.ResultCode, c.Status)
            << (c.Logged ? c.Logged : c.Login) << " " << r.Info.ResultText;
        // A refused frame ends its connection; a refused command does not.
        EXPECT_EQ(r.Info.KeepAlive, c.Status != 400) << c.Status;
        if (c.Logged) {
            EXPECT_TRUE(LogText().find(c.Logged) != std::string::npos) << c.Logged;
        }
    }
    EXPECT_EQ(LogText().find("l:\"nobody\""), std::string::npos);
    TDirectRequest wrongPath(Frame(*unknown));
    wrongPath.Info.URI = "/other/";
    server.OnHTTPRequest(wrongPath.Info);
    EXPECT_EQ(wrongPath.Info.ResultCode, 404);
}

// The server's memory budget at 8 MiB for a test, and as it was after.
class RequestMemory : public ::testing::Test {
protected:
    using TRequestMemory = limits::TRequestMemory;
    static constexpr int64_t MiB = int64_t(1) << 20;
    void SetUp() override {
        budget.SetLimit(8 * MiB);
        before = budget.Used();
    }
    void TearDown() override { budget.SetLimit(limit); }
    limits::TMemoryBudget& budget = limits::TMemoryBudget::Server();
    const int64_t limit = budget.Limit();
    int64_t before = 0;
};

// What one request holds counts against the server's budget as one
// account: its parts add up, each at its largest; a part past the whole
// budget runs alone; a charge without room fails and keeps what it had;
// what exists already is counted whether it fits or not; an account opened
// inside another joins it; everything goes back when the outer one closes.
TEST_F(RequestMemory, AnAccountCountsItsPartsTogetherUntilItCloses) {
    EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Frame, 4 * MiB, 0));
    EXPECT_EQ(budget.Used(), before);  // no account, nothing counted
    {
        TRequestMemory account;
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Body, 60000, 0));
        EXPECT_EQ(TRequestMemory::Held(), 0);  // a small request is not counted
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Body, 1 * MiB, 0));
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Frame, 2 * MiB, 0));
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Body, MiB / 2, 0));
        EXPECT_EQ(TRequestMemory::Held(), 3 * MiB);
        {
            TRequestMemory joined;
            EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Answer, 1 * MiB, 0));
        }
        EXPECT_EQ(TRequestMemory::Held(), 4 * MiB);
        EXPECT_EQ(budget.Used(), before + 4 * MiB);
        // Past the whole budget: held as the whole budget while nothing else
        // holds any; with another request holding some, no room.
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Answer, 20 * MiB, 0));
        EXPECT_EQ(TRequestMemory::Held(), 8 * MiB);
        EXPECT_FALSE(TRequestMemory::Refused());
    }
    EXPECT_EQ(budget.Used(), before);
    {
        budget.Count(7 * MiB);  // another request's
        TRequestMemory account;
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Frame, MiB / 2, 0));
        EXPECT_FALSE(TRequestMemory::Charge(TRequestMemory::Answer, 1 * MiB, 0));
        EXPECT_TRUE(TRequestMemory::Refused());
        EXPECT_EQ(TRequestMemory::Held(), MiB / 2);
        TRequestMemory::Count(TRequestMemory::Answer, 3 * MiB);
        EXPECT_EQ(budget.Used(), before + 7 * MiB + MiB / 2 + 3 * MiB);
        budget.Release(7 * MiB);
    }
    EXPECT_EQ(budget.Used(), before);
}

// Requests that hold room and wait for more can hold all of it between
// them: then none of them gets any until their waits run out, and each is
// answered busy after its whole wait (saves under a small budget beside
// loads were refused again and again, two seconds each). The one that
// came last gives way at once instead, and the other goes on. The two here
// hold 3 MiB each of 8 and want 3 more, waiting longer than the test waits
// for one of them to give way.
TEST_F(RequestMemory, RequestsWaitingForRoomNeverWaitForEachOther) {
    std::latch holding(2);
    std::atomic<int> got{0}, refused{0};
    const auto request = [&] {
        TRequestMemory account;
        EXPECT_TRUE(TRequestMemory::Charge(TRequestMemory::Body, 3 * MiB, 0));
        holding.arrive_and_wait();
        // Longer than the test waits for the refusal.
        if (TRequestMemory::Charge(TRequestMemory::Frame, 3 * MiB,
                                   2 * testsupport::kEventDeadlineMs))
            ++got;
        else
            ++refused;
    };
    std::thread a(request), b(request);
    EXPECT_TRUE(testsupport::WaitFor([&] { return refused == 1; }));
    if (refused == 0) budget.SetLimit(16 * MiB);  // ends the waits
    a.join();
    b.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(budget.Used(), before);
}

// A request that holds room already (a body under way, a frame after its
// body) waits for more ahead of those that hold none, whichever came
// first: each of its steps would otherwise queue again behind every
// newcomer. Among either kind the first come goes first.
TEST(MemoryBudget, ARequestHoldingRoomWaitsAheadOfThoseHoldingNone) {
    for (const bool holderFirst : {false, true}) {
        SCOPED_TRACE(holderFirst ? "the holder came first" : "the holder came last");
        limits::TMemoryBudget budget;
        budget.SetLimit(100);
        budget.Count(80);  // requests that run
        budget.Count(10);  // what the holder's request holds
        // 1: got its room; -1: refused; 0: waits.
        std::atomic<int> holder{0}, newcomer{0};
        const auto ask = [&budget](int64_t Held, std::atomic<int>& Got) {
            return std::thread([&budget, Held, &Got] {
                Got = budget.Acquire(20, 2 * testsupport::kEventDeadlineMs, Held) ? 1 : -1;
            });
        };
        std::thread first = holderFirst ? ask(10, holder) : ask(0, newcomer);
        EXPECT_TRUE(testsupport::WaitFor([&] { return budget.Waiting() == 1; }));
        std::thread second = holderFirst ? ask(0, newcomer) : ask(10, holder);
        EXPECT_TRUE(testsupport::WaitFor([&] { return budget.Waiting() == 2; }));
        budget.Release(20);  // room for one of them
        EXPECT_TRUE(testsupport::WaitFor([&] { return holder != 0 || newcomer != 0; }));
        EXPECT_EQ(holder.load(), 1);
        EXPECT_EQ(newcomer.load(), 0) << "waits its turn";
        budget.Release(60);  // room for the other
        first.join();
        second.join();
        EXPECT_EQ(holder.load(), 1);
        EXPECT_EQ(newcomer.load(), 1);
        EXPECT_EQ(budget.Used(), 50);
    }
}

// A save's answer holds the stored fields the client has not seen, and was
// charged against the memory budget only after the save had run: under
// pressure a stored save was answered busy, and its client sent again a
// sync whose revision had moved on. A command that changed data is answered
// with what it did, room or not. A load, which changes nothing, is still
// refused for want of room, after its wait, and the answer says so (it said
// "All module instances are busy").
TEST_F(IServerUnits, ACommandThatChangedDataIsAnsweredWhateverTheBudgetsRoom) {
    MakeMainDatabase();
    AddCompany("CMP-A");
    AddProduct("CMP-A", "PRD-1");
    TQXDBIServer server(Settings({}));
    auto& budget = limits::TMemoryBudget::Server();
    const int64_t limit = budget.Limit();
    budget.SetLimit(int64_t(64) << 20);
    const auto save = [&](const TSyncCommandList& Records) {
        auto r = Request(cmdSyncAndSaveProduct, "CMP-A", "PRD-1");
        TSyncSectionList sections = {{0, 0, "General"}, {1, 0, "Site One"}};
        EXPECT_TRUE(SyncListSaveToMO(Records, sections, r.get()));
        auto request = std::make_unique<TDirectRequest>(Frame(*r));
        server.OnHTTPRequest(request->Info);
        return request;
    };
    const auto text = [](TDirectRequest& R) {
        TMultiOptions answer;
        const std::string body = R.Answer();
        EXPECT_TRUE(ReadOptionsFrame(body.data(), body.size(), answer).Ok());
        return SaveMOToString(answer);
    };
    // 200 KB of per-site fields, stored while there is room.
    TSyncCommandList site;
    for (int i = 0; i < 200; ++i)
        site.push_back({0, i, 1, "F" + std::to_string(i), std::string(1000, 'v')});
    ASSERT_EQ(save(site)->Info.ResultCode, 200) << LogText();
    // Other requests hold all but 300 KB; a small save from a client that
    // has not seen those fields is answered with them.
    const int64_t others = budget.Limit() - budget.Used() - (300 << 10);
    budget.Count(others);
    auto small = save({{0, 0, 0, "Custom/Note", "kept"}});
    EXPECT_EQ(small->Info.ResultCode, 200) << small->Info.ResultText << "\n" << LogText();
    EXPECT_NE(text(*small).find(std::string(1000, 'v')), std::string::npos);

    TDirectRequest load(Frame(*Request(cmdLoadProduct, "CMP-A", "PRD-1")));
    server.OnHTTPRequest(load.Info);
    EXPECT_EQ(load.Info.ResultCode, 503);
    EXPECT_EQ(load.Info.ResultText, limits::kBudgetBusyReason);
    budget.Release(others);
    TDirectRequest loaded(Frame(*Request(cmdLoadProduct, "CMP-A", "PRD-1")));
    server.OnHTTPRequest(loaded.Info);
    EXPECT_EQ(loaded.Info.ResultCode, 200);
    EXPECT_NE(text(loaded).find("Custom/Note=kept"), std::string::npos);
    budget.SetLimit(limit);
}

// Each answer's connection follows its own request, whether its load ran
// the command or took another's run: a shared load copied the connection
// of the request that ran it (of 20 "Connection: close" loads, 10 were
// kept open). The first load is held at the slot pool while the others
// come; they share the next run, which one of them does.
TEST_F(IServerUnits, ASharedLoadKeepsItsOwnRequestsConnection) {
    MakeMainDatabase();
    AddCompany("CMP-A");
    AddProduct("CMP-A", "PRD-1");
    TQXDBIServer server(Settings({}));
    server.PullWaitMs = testsupport::kEventDeadlineMs;
    const std::string frame = Frame(*Request(cmdLoadProduct, "CMP-A", "PRD-1"));
    const bool keeps[] = {true, false, true, false, true, false};
    constexpr int kLoads = int(std::size(keeps));
    std::vector<std::unique_ptr<TDirectRequest>> loads;
    for (const bool keep : keeps) {
        loads.push_back(std::make_unique<TDirectRequest>(frame));
        loads.back()->Info.KeepAlive = keep;
    }
    std::vector<std::thread> threads;
    {
        std::unique_lock<TCriticalSection> held(server.PullCS);
        for (auto& load : loads)
            threads.emplace_back([&server, &load] { server.OnHTTPRequest(load->Info); });
        // One load runs (and waits for the pool), the others wait for it.
        EXPECT_TRUE(
            testsupport::WaitFor([&] { return server.SharedLoadWaiters() == kLoads - 1; }));
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kLoads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loads[size_t(i)]->Info.ResultCode, 200) << loads[size_t(i)]->Info.ResultText;
        EXPECT_EQ(loads[size_t(i)]->Info.KeepAlive, keeps[i]);
    }
}

TEST_F(IServerUnits, StatusPageThresholds) {
    auto report = [](int32_t FreeDB, int32_t MinFree, uint32_t Age) {
        TDataList r(0, 10);
        r.SetString("Application Build", "756");
        TDataList* m = r.AddChildren("Memory Status", 0, 10);
        m->SetInt64("vm available", 52428800);
        m->SetInt64("pm available", 52428801);
        r.AddChildren("Disk Space Status", 0, 10)->FindOrAdd("/data");
        r.AddChildren("DB Connections", 0, 10)->SetInteger("Free", FreeDB);
        r.AddChildren("Modules", 0, 10)->SetLongWord("Age of oldest live command", Age);
        r.SetInteger("Minimum Free Slots", MinFree);
        std::string page;
        BuildStatusHTMLPageFrom(r, page);
        return page;
    };
    const std::string bad = report(5, 5, 60000);
    EXPECT_TRUE(bad.find("<span class=\"error\">5</span>") != std::string::npos);
    EXPECT_TRUE(bad.find("<span class=\"error\">60000ms</span>") != std::string::npos);
    EXPECT_TRUE(bad.find("<span class=\"error\">50 MB</span>") != std::string::npos);
    EXPECT_TRUE(bad.find("<span class=\"ok\">50 MB</span>") != std::string::npos);
    EXPECT_TRUE(bad.find("/data:  Not available") != std::string::npos);
    EXPECT_TRUE(bad.find("Build number: 756") != std::string::npos);
    const std::string good = report(6, 999, 59999);
    EXPECT_TRUE(good.find("<span class=\"ok\">6</span>") != std::string::npos);
    EXPECT_TRUE(good.find("<span class=\"ok\">All free</span>") != std::string::npos);
    EXPECT_TRUE(good.find("<span class=\"ok\">59999ms</span>") != std::string::npos);
    EXPECT_EQ(good.find("{{"), std::string::npos);
}

// ---- Behind a real module server ---------------------------------------------------

class IServerHTTP : public ExecutorTestBase {
protected:
    void SetUp() override {
        ExecutorTestBase::SetUp();
        EnsureModules();
    }
    void TearDown() override {
        SetGlobalExtServer(nullptr);
        server.reset();
        ExecutorTestBase::TearDown();
    }
    void StartServer(const std::map<std::string, std::string>& Extra = {}) {
        std::map<std::string, std::string> s = {
            {"QXRemoteDBPath", dbFolder}, {"MARQPlannerDBPath", dbFolder + "marqplanner.rdb"}};
        for (const auto& [k, v] : Extra) s[k] = v;
        SetEnv(s);
        server = std::make_unique<TExtServer>(0, 0, false, false, 0);
        server->HTTPServer()->BindAddress = "127.0.0.1";
        server->OnRequestHook = [](TExtServer* S, THTTPBackendInfo& Info) {
            return HandleStatusRequest(S, Info);
        };
        server->Start();
        ASSERT_TRUE(server->WaitListening(5000));
        SetGlobalExtServer(server.get());
        port = server->GetListenPort();
    }
    std::unique_ptr<TCommandClient> Client(const std::string& Login = "commonguest",
                                           const std::string& Password = "") {
        return testsupport::LoopbackClient(port, Login, Password);
    }
    // GET of a path; the status and the body.
    std::pair<int, std::string> Get(const std::string& Path) {
        testsupport::THttpReply r = testsupport::HttpRequest(port, Path);
        return {r.Status, r.Body};
    }

    std::unique_ptr<TExtServer> server;
    int port = 0;
};

// The desktop's first steps against a fresh data folder, through HTTP.
TEST_F(IServerHTTP, DesktopSequence) {
    StartServer();
    auto client = Client();
    auto send = [&](std::unique_ptr<TMultiOptions> Req) {
        return client->SendCommandToServer(*Req);
    };

    auto [status, body] = Get("/STATUS.DL");
    ASSERT_EQ(status, 200);
    TDataList report;
    TStringStream in(body);
    ASSERT_TRUE(report.LoadFromStream(&in, false));
    EXPECT_GE(report.GetChildrenByName("DB Connections", false)->GetInteger("Free"), 1);
    TDataList* modules = report.GetChildrenByName("Modules", false);
    ASSERT_NE(modules, nullptr);
    EXPECT_GE(modules->IndexOf("Age of oldest live command"), 0);
    EXPECT_GE(modules->IndexOf("Age of oldest active command"), 0);
    EXPECT_EQ(Get("/status.dl?x=1").first, 404);

    auto list = Request(cmdGetCompaniesAndProductsCacheList);
    list->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
    EXPECT_EQ(send(std::move(list)), 1);
    EXPECT_EQ(send(Request(cmdCreateMainDatabase)), 0);
    auto company = Request(cmdAddCompanyToDB, "CMP-A");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General", {{"Velocast/Company_UIN", "CMP-A"}}}}));
    EXPECT_EQ(send(std::move(company)), 0);
    auto product = Request(cmdAddProductToDB, "CMP-A", "PRD-1");
    product->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General",
                                           {{"Velocast/Company_UIN", "CMP-A"},
                                            {"Velocast/Product_UIN", "PRD-1"},
                                            {"Program_Info/Program_Name", std::string(900, 'n')},
                                            {"Custom/Notes", std::string(3000, 'n')}}},
                                          {"Site One", {{"Login", "x"}}}}));
    EXPECT_EQ(send(std::move(product)), 0);
    auto products = Request(cmdGetCompaniesAndProductsCacheList);
    products->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
    ASSERT_EQ(client->SendCommandToServer(*products), 0);
    EXPECT_FALSE(products->GetItemByID(SECTION_PRODUCTS_SHORT_DATA)->Items(KEY_DATA).empty());
    EXPECT_EQ(send(Request(cmdLoadCompany, "CMP-A")), 0);
    auto load = Request(cmdLoadProduct, "CMP-A", "PRD-1");
    ASSERT_EQ(client->SendCommandToServer(*load), 0);
    EXPECT_EQ(load->GetItemByID(SECTION_GENERAL)->Items(KEY_COMMAND_RESULT), "0");
    auto sync = Request(cmdSyncAndSaveProduct, "CMP-A", "PRD-1");
    sync->GetItemByID(SECTION_GENERAL)->SetItems(KEY_MAIN_RECORD_REVISION, "16");
    sync->GetItemByID(SECTION_GENERAL)->SetItems(KEY_SECTIONS_TIME_STAMP, "0");
    EXPECT_EQ(send(std::move(sync)), 0);
    EXPECT_EQ(send(Request(cmdCreateMainDatabase)), 1);
    EXPECT_EQ(send(Request(77)), QXDB_STATUS_UNKNOWN_COMMAND);
    EXPECT_EQ(Client("commonguest", "x")->SendCommandToServer(*Request(cmdLoadCompany, "CMP-A")),
              QXDB_STATUS_BAD_LOGIN);

    auto [infoStatus, infoPage] = Get("/qxdb/info.html?Module=QXDBIServer");
    EXPECT_EQ(infoStatus, 200);
    EXPECT_TRUE(infoPage.find("User: commonguest<BR>") != std::string::npos) << infoPage;
}

// A slot limit that is no positive number (a typo) falls back to the default
// with a warning; it used to leave no slot, so every command got 1505.
TEST_F(IServerHTTP, MisspeltSlotLimitFallsBackToTheDefault) {
    for (const char* bad : {"1O0", "many", "0", "-5"}) {
        StartServer({{"QXRemoteIntermediateServerMaxConnections", bad}});
        ASSERT_NE(GlobalQXDBIServer(), nullptr);
        EXPECT_EQ(GlobalQXDBIServer()->MaxConnections(), 100) << bad;
        EXPECT_NE(Client()->SendCommandToServer(*Request(cmdLoadCompany, "CMP-A")),
                  QXDB_STATUS_NO_FREE_SLOT)
            << bad;
        SetGlobalExtServer(nullptr);
        server.reset();
    }
}

// The status pages show build, memory and disk figures: a caller on another
// machine needs a valid login unless the setting opens them; loopback
// callers need none.
TEST_F(IServerHTTP, StatusPagesAskCallersFromTheNetworkForALogin) {
    StartServer({{"QXRemoteIntermediateServerUser_1", "desk|secret|Desk|"}});
    auto ask = [&](const std::string& IP, const std::string& Login, const std::string& Password,
                   const std::string& URI) {
        THTTPBackendInfo info;
        TMemoryStream reply;
        info.ReplyStream = &reply;
        info.URI = URI;
        info.RemoteIP = IP;
        info.Login = Login;
        info.Password = Password;
        ParseQueryParams(URI, info.Query);
        EXPECT_TRUE(HandleStatusRequest(server.get(), info));
        return info.ResultCode;
    };
    for (const char* uri : {"/status.dl", "/status.html", "/?Module=ServerHealthStatus"}) {
        EXPECT_EQ(ask("127.0.0.1", "", "", uri), 200) << uri;
        EXPECT_EQ(ask("::1", "", "", uri), 200) << uri;
        EXPECT_EQ(ask("192.0.2.7", "", "", uri), 401) << uri;
        EXPECT_EQ(ask("192.0.2.7", "commonguest", "", uri), 401) << uri;
        EXPECT_EQ(ask("192.0.2.7", "desk", "wrong", uri), 401) << uri;
        EXPECT_EQ(ask("192.0.2.7", "desk", "secret", uri), 200) << uri;
    }
    SetStatusPagesOpenToNetwork(true);
    EXPECT_EQ(ask("192.0.2.7", "", "", "/status.dl"), 200);
    SetStatusPagesOpenToNetwork(false);
}

// The page reaches the desktop's bug reports: secrets under harmless names
// are masked too, the login of every address and bearer-like values, while
// what the page is for (the names, hosts, plain values) stays.
TEST_F(IServerHTTP, InfoModuleBlanksSecrets) {
    struct TCase {
        const char* Name;
        const char* Value;
        const char* Shown;   // the line as the page shows it
        const char* Secret;  // what must not be on the page
    } cases[] = {
        {"MV_TEST_API_TOKEN", "tok-123", "MV_TEST_API_TOKEN=", "tok-123"},
        {"MV_TEST_DATABASE_URL", "postgres://dbuser:S3cretDbPw@db.example:5432/app",
         "MV_TEST_DATABASE_URL=postgres://dbuser:***@db.example:5432/app", "S3cretDbPw"},
        {"MV_TEST_HTTPS_PROXY", "http://puser:ProxyPw9@proxy.example:3128",
         "MV_TEST_HTTPS_PROXY=http://puser:***@proxy.example:3128", "ProxyPw9"},
        {"MV_TEST_UPSTREAMS", "a=https://x:Pw1x@h1/ b=ftp://y:Pw2y@h2/",
         "MV_TEST_UPSTREAMS=a=https://x:***@h1/ b=ftp://y:***@h2/", "Pw2y"},
        {"MV_TEST_HEADER", "Bearer eyJhbGciOi.J9x-y_z", "MV_TEST_HEADER=Bearer ***", "eyJhbGciOi"},
        {"MV_TEST_ORIGIN_HDR", "basic dXNlcjpwYXNz", "MV_TEST_ORIGIN_HDR=basic ***",
         "dXNlcjpwYXNz"},
        {"MV_TEST_AUTH_HEADER", "Bearer abc", "MV_TEST_AUTH_HEADER=", "abc"},
        {"MV_TEST_PLAIN", "visible", "MV_TEST_PLAIN=visible", nullptr},
        {"MV_TEST_PROSE", "Basic authentication only", "MV_TEST_PROSE=Basic authentication only",
         nullptr},
        {"MV_TEST_SITE", "https://www.example.com/path?q=1",
         "MV_TEST_SITE=https://www.example.com/path?q=1", nullptr},
        // Names the desktop's reports hide are hidden here too.
        {"MYSQL_PWD", "my-pw-1", "MYSQL_PWD=", "my-pw-1"},
        {"MV_TEST_ORACLE_LOGIN", "scott/tiger", "MV_TEST_ORACLE_LOGIN=", "tiger"},
        {"MV_TEST_SESSION_COOKIE", "c00kie", "MV_TEST_SESSION_COOKIE=", "c00kie"},
    };
    for (const TCase& c : cases) ::setenv(c.Name, c.Value, 1);
    // Every form of the shared table as the value of a harmless name.
    std::vector<std::string> formNames;
    for (const auto& f : testsupport::SecretForms) {
        formNames.push_back("MV_TEST_FORM_" + std::to_string(formNames.size()));
        ::setenv(formNames.back().c_str(), f.Text, 1);
    }
    StartServer();
    auto [status, text] = Get("/?module=info");
    for (const TCase& c : cases) ::unsetenv(c.Name);
    for (const std::string& n : formNames) ::unsetenv(n.c_str());
    for (size_t i = 0; i < formNames.size(); ++i) {
        const auto& f = testsupport::SecretForms[i];
        EXPECT_EQ(text.find(f.Secret), std::string::npos) << f.Text;
        EXPECT_NE(text.find(formNames[i] + "=" + f.Shown + "\r\n"), std::string::npos) << f.Text;
    }
    ASSERT_EQ(status, 200);
    for (const char* header : {"[Heap Status]", "[Global Memory Status]", "[System Info]",
                               "[Disk Spaces]", "[Enviroment Variables]"})
        EXPECT_NE(text.find(header), std::string::npos) << header;
    for (const TCase& c : cases) {
        EXPECT_NE(text.find(std::string(c.Shown) + "\r\n"), std::string::npos) << c.Name;
        if (c.Secret) {
            EXPECT_EQ(text.find(c.Secret), std::string::npos) << c.Name;
        }
    }
    // Masking what is masked already changes nothing.
    EXPECT_EQ(MaskSecretsInText(text), text);
}

}  // namespace

namespace {

// Before a company is deleted, the other slots bound to it let go of its
// database; a busy one is waited for, then left with a warning, and the
// result says that not all let go.
TEST_F(IServerUnits, DisconnectSlotsForCompany) {
    TQXDBIServer server(Settings({}));
    server.PullWaitMs = 1000;
    THTTPBackendInfo info;
    int32_t a, b, c, stat;
    ASSERT_EQ(server.FindAndReserveConnection("A", a, info, stat), 0);
    ASSERT_EQ(server.FindAndReserveConnection("A", b, info, stat), 0);
    ASSERT_EQ(server.FindAndReserveConnection("A", c, info, stat), 0);
    for (int32_t s : {a, b, c}) WithSlot(server, s, [](TQXDBISlot& S) { S.CompanyUIN = "A"; });
    server.GiveBackSlot(a);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(server.DisconnectSlotsForCompany("A", c), QXDB_STATUS_COMMAND_FAILED);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(CompanyOf(server, a), "");
    EXPECT_EQ(CompanyOf(server, b), "A");
    EXPECT_EQ(CompanyOf(server, c), "A");
    EXPECT_NE(LogText().find("[Warning] Unable to wait all slots ready for company: A"),
              std::string::npos);
}

// A planner database whose close looks, from another thread, whether the
// pool's lock is free: it watches the close path of every slot release.
class TWatchedPlanner : public TFakePlanner {
public:
    TWatchedPlanner(std::shared_ptr<TFakePlannerState> S, std::function<void()> OnClose)
        : TFakePlanner(std::move(S)), FOnClose(std::move(OnClose)) {}
    void CloseDatabase() override {
        if (IsConnected()) FOnClose();
        TFakePlanner::CloseDatabase();
    }

private:
    std::function<void()> FOnClose;
};

// A slot's databases are never closed while the pool's lock is held, on any
// path that releases slots: a request arriving meanwhile would wait for all
// the closes (seconds with many company files on a busy host). The slots
// are closed, then given back ready and unbound.
TEST_F(IServerUnits, SlotsAreClosedOutsideThePoolLock) {
    const int kSlots = 4;
    TQXDBIServer server(Settings({{"QXRemoteIntermediateServerMaxConnections", "8"}}));
    server.PullWaitMs = 1000;
    uint64_t now = 10000000;
    server.Clock = [&] { return now; };
    std::atomic<int> closes{0}, underLock{0};
    SetMARQPlannerDBFactory([&, state = planner] {
        return std::make_unique<TWatchedPlanner>(state, [&] {
            ++closes;
            bool free = false;
            std::thread([&] {
                if (server.PullCS.TryEnter(0)) {
                    free = true;
                    server.PullCS.Leave();
                }
            }).join();
            if (!free) ++underLock;
        });
    });
    const std::string path = dbFolder + "cmp-a.cdb";
    // kSlots slots bound to CMP-A with a database open, ready and idle.
    auto fill = [&] {
        THTTPBackendInfo info;
        std::vector<int32_t> slots(kSlots);
        int32_t stat = -1;
        for (auto& s : slots) ASSERT_EQ(server.FindAndReserveConnection("CMP-A", s, info, stat), 0);
        for (int32_t s : slots) {
            TQXDBISConnection& slot = SlotOf(server, s);
            slot.Executor->PlannerDB->OpenDatabase("planner");
            slot.Executor->CompanyDBPath = path;
            WithSlot(server, s, [&](TQXDBISlot& S) {
                S.CompanyUIN = "CMP-A";
                S.CommandStart = now;
                S.IsReady = true;
            });
        }
    };
    THTTPBackendInfo info;
    int32_t other = -1, stat = -1;
    const std::pair<const char*, std::function<void()>> paths[] = {
        {"idle closer",
         [&] {
             now += 60000;
             EXPECT_EQ(server.ReleaseIdleSlots(1000), kSlots);
         }},
        {"company file let go", [&] { EXPECT_EQ(server.ReleaseCompanyFile(path, -1), 0); }},
        {"company deleted", [&] { EXPECT_EQ(server.DisconnectSlotsForCompany("CMP-A", -1), 0); }},
        {"reload",
         [&] {
             server.Reload(Settings({{"QXRemoteIntermediateServerMaxConnections", "8"}}), true);
         }},
        {"binding idle for 20 minutes",
         [&] {
             now += 1200001;
             ASSERT_EQ(server.FindAndReserveConnection("CMP-B", other, info, stat), 0);
             server.GiveBackSlot(other);
         }},
    };
    for (const auto& [what, release] : paths) {
        fill();
        closes = underLock = 0;
        release();
        EXPECT_EQ(closes.load(), kSlots) << what;
        EXPECT_EQ(underLock.load(), 0) << what;
        EXPECT_EQ(server.GetFreeConnectionsCount(), 8) << what;
        std::lock_guard<TCriticalSection> lock(server.PullCS);
        for (const TQXDBISlot& s : server.Slots) {
            EXPECT_TRUE(s.IsReady) << what;
            EXPECT_EQ(s.CompanyUIN, "") << what;
            EXPECT_FALSE(s.Connection->HoldsDatabases()) << what;
        }
    }
}

}  // namespace
