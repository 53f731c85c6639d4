// The real QXDBServer program against callers that try to keep it from
// everyone else: bodies that trickle in, a crowd saving one profile, a
// flood of garbage that would fill or blind the log; and what an idle
// server keeps after a load. An ordinary client runs beside each attack.
// The attacks are the outside testers' ones, scaled down to seconds.
//
// MV_TEST_SERVER_EXE runs the tests against another build of the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AvailabilityLoad.h"
#include "tests/support/ServerLog.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TServerProcess;
using testsupport::TTally;

double Since(Clock::time_point T0) {
    return std::chrono::duration<double>(Clock::now() - T0).count();
}

// The database files the process Pid holds open.
long OpenDatabases(pid_t Pid) {
    long n = 0;
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        n += target.size() > 4 && target.compare(target.size() - 4, 4, ".rdb") == 0;
    }
    return n;
}

class Availability : public ::testing::Test {
protected:
    void StartServer(const std::string& Config = std::string()) {
        server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
        ASSERT_TRUE(testsupport::StartOnFreePort(*server, Config));
        port = server->Port();
        auto client = testsupport::LoopbackClient(port);
        client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase));
    }
    void AddProfiles(const std::vector<std::string>& Products) {
        auto client = testsupport::LoopbackClient(port);
        auto company = testsupport::CommandRequest(cmdAddCompanyToDB, "CMP-1");
        company->AddItem2(SECTION_COMPANY_DATA)
            ->SetItems(KEY_DATA, testsupport::ProfileText(
                                     {{"General", {{"Velocast/Company_UIN", "CMP-1"}}}}));
        ASSERT_EQ(client->SendCommandToServer(*company), 0);
        for (const std::string& p : Products)
            ASSERT_EQ(client->SendCommandToServer(*testsupport::AddProductRequest("CMP-1", p)), 0);
    }
    void TearDown() override {
        if (!server) return;
        server->Stop(SIGTERM);
        EXPECT_EQ(server->WaitExit(), 0) << server->Output();
    }
    // Sends Frame every 100 ms for Seconds; the answers of those sent after
    // Grace seconds go into Late, all into All.
    void Ordinary(const std::string& Frame, double Seconds, double Grace, TTally& All,
                  TTally& Late) {
        const auto t0 = Clock::now();
        while (Since(t0) < Seconds) {
            const bool late = Since(t0) >= Grace;
            const int s = testsupport::GuestCommand(port, Frame);
            All.Add(s);
            if (late) Late.Add(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::unique_ptr<TServerProcess> server;
    int port = 0;
};

}  // namespace

// Full heads with an accepted login, then one body byte at a time: 150 such
// connections held every connection thread for as long as they liked, and
// 64 bodies of 8 MiB stalled after their first MiB held the whole request
// memory budget. A body must keep up a minimum rate: the slow ones are
// dropped (408) and give their memory back, and an ordinary client is
// answered again after the first seconds.
TEST_F(Availability, SlowBodiesAreDroppedAndGiveBackTheirMemory) {
    StartServer("RequestBodyTimeout=1500\r\nRequestMemoryBudget=33554432\r\n");
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    const std::string large =
        testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList, 200 * 1024);
    struct TCase {
        const char* Name;
        int Connections;
        std::size_t Body, First;
        int StepMs;
        const std::string* Probe;
    };
    const TCase cases[] = {
        {"every thread held by bodies at 2 bytes/s", 110, 100000, 0, 500, &list},
        {"the memory budget held by stalled 8 MiB bodies", 4, 8u << 20, 1u << 20, 2000, &large},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TSlowSenders senders(port, c.Connections, c.Body, c.First, c.StepMs);
        TTally all, late;
        Ordinary(*c.Probe, 5.0, 3.0, all, late);
        std::printf(
            "    [%s] ordinary: %d answered, %d got 503 (%d after 3 s); slow "
            "connections dropped: %d of %d\n",
            c.Name, all.Answered(), all.Busy.load(), late.Busy.load(), senders.Dropped(),
            senders.Opened());
        EXPECT_GT(late.Total(), 0);
        EXPECT_EQ(late.Ok.load(), late.Total());
        EXPECT_EQ(senders.Dropped(), senders.Opened());
    }
}

// 100 guests saving 2,000 fields of one product took every module instance
// while they waited for its lock: another user's commands got 503 and some
// saves were acknowledged well after the lock time-out. A few may wait for
// one profile; the rest get the busy answer at once, and the time-out bounds
// the whole wait.
TEST_F(Availability, ACrowdOnOneProfileLeavesOthersServed) {
    StartServer("QXDBIServer_MaxCount=24\r\nProfileLockTimeout=3\r\n");
    AddProfiles({"PRD-HOT", "PRD-COLD"});
    const std::string hot = testsupport::ProductSaveFrame("CMP-1", "PRD-HOT", 2000, "hot");
    const std::string cold = testsupport::ProductSaveFrame("CMP-1", "PRD-COLD", 10, "cold");
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    std::atomic<bool> done{false};
    std::atomic<int> acks{0}, busy{0}, retryLater{0}, other{0};
    std::atomic<long> longestMs{0};
    std::vector<std::thread> crowd;
    for (int i = 0; i < 30; ++i)
        crowd.emplace_back([&] {
            while (!done) {
                const auto t = Clock::now();
                const testsupport::THttpReply r =
                    testsupport::HttpRequest(port, QXDB_REQUEST_URI, "commonguest:", true, hot);
                // Like the desktop, the crowd tries again soon after a busy
                // answer (sooner than it is asked to).
                if (r.Status == 503) {
                    ++busy;
                    if (r.Head.find("\r\nRetry-After: ") != std::string::npos) ++retryLater;
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                if (r.Status != 200) {
                    ++other;
                    continue;
                }
                ++acks;
                const long ms = long(Since(t) * 1000);
                long seen = longestMs;
                while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {}
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    TTally lists, saves;
    const auto t0 = Clock::now();
    while (Since(t0) < 6) {
        lists.Add(testsupport::GuestCommand(port, list));
        saves.Add(testsupport::GuestCommand(port, cold));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    done = true;
    for (auto& t : crowd) t.join();
    std::printf(
        "    other user: command 40 %d of %d answered 200, saves %d of %d; crowd: %d "
        "saves acknowledged (longest %ld ms), %d busy (%d of them for the profile), %d "
        "other\n",
        lists.Ok.load(), lists.Total(), saves.Ok.load(), saves.Total(), acks.load(),
        longestMs.load(), busy.load(), retryLater.load(), other.load());
    EXPECT_GE(lists.Ok * 100, lists.Total() * 95);
    EXPECT_GE(saves.Ok * 100, saves.Total() * 95);
    EXPECT_GT(acks.load(), 0);
    EXPECT_GT(retryLater.load(), 0);
    EXPECT_EQ(other.load(), 0);
}

// After a load of 100 clients an idle server kept 1.3 GB and 193 threads,
// and SIGINT took about 19 s. The threads a load made end once idle, the
// databases of idle command slots are closed and the memory goes back, so
// a stop with no request running has no database left to close.
TEST_F(Availability, AnIdleServerGivesBackWhatALoadTook) {
    StartServer("IdleThreadTimeout=1500\r\n");
    AddProfiles({"PRD-1"});
    const pid_t pid = server->Pid();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long threads0 = testsupport::ThreadCount(pid), rss0 = testsupport::RssMiB(pid);
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    const std::string large =
        testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList, 1u << 20);
    const std::string save = testsupport::ProductSaveFrame("CMP-1", "PRD-1", 200, "load");
    std::atomic<bool> done{false};
    std::atomic<long> threadsPeak{0}, rssPeak{0};
    long databasesPeak = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 100; ++i)
        clients.emplace_back([&, i] {
            const std::string* frames[] = {&list, &large, &save};
            for (int n = i; !done; ++n) testsupport::GuestCommand(port, *frames[n % 3]);
        });
    const auto t0 = Clock::now();
    while (Since(t0) < 3) {
        threadsPeak = std::max(threadsPeak.load(), testsupport::ThreadCount(pid));
        rssPeak = std::max(rssPeak.load(), testsupport::RssMiB(pid));
        databasesPeak = std::max(databasesPeak, OpenDatabases(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
    for (auto& t : clients) t.join();
    const auto idle = Clock::now();
    long threads = 0, rss = 0, databases = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        threads = testsupport::ThreadCount(pid);
        rss = testsupport::RssMiB(pid);
        databases = OpenDatabases(pid);
        // Past twice the idle time the command slots have closed their databases
        // too, so the stop below is the stop of an idle server.
    } while ((threads > threads0 + 2 || rss > rss0 + 16 || databases > 0 || Since(idle) < 3.5) &&
             Clock::now() - idle < testsupport::kEventDeadline);
    std::printf(
        "    after start-up %ld threads, %ld MiB; at peak %ld, %ld MiB; idle %.1f s: %ld, "
        "%ld MiB, %ld databases open (%ld at peak)\n",
        threads0, rss0, threadsPeak.load(), rssPeak.load(), Since(idle), threads, rss, databases,
        databasesPeak);
    EXPECT_GT(threadsPeak.load(), threads0 + 20);
    EXPECT_LE(threads, threads0 + 2);
    EXPECT_LE(rss, rss0 + 16);
    // What made the stop slow was closing the slots' databases one by one:
    // an idle server has none left to close.
    EXPECT_EQ(databases, 0);

    const auto stop = Clock::now();
    server->Stop(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0) << server->Output();
    std::printf("    SIGTERM: ended after %.2f s\n", Since(stop));
    server.reset();
}

// 3,000 garbage request lines from anyone added 1.5 MB of log (512 bytes
// each). Malformed requests are counted per kind: the first of a kind is
// logged, the rest only counted.
TEST_F(Availability, GarbageRequestLinesAreCountedNotLoggedOneByOne) {
    StartServer();
    const uintmax_t before = testsupport::ServerLogBytes(server->DataFolder);
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 375; ++i) {
                const int fd = testsupport::ConnectLoopback(port);
                if (fd < 0) continue;
                const std::string garbage =
                    "\x16\x03\x01 GARBAGE" + std::string(200, 'g') + "\r\n\r\n";
                ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
                char buf[256];
                while (::recv(fd, buf, sizeof buf, 0) > 0) {}
                ::close(fd);
            }
        });
    for (auto& t : senders) t.join();
    const uintmax_t grown = testsupport::ServerLogBytes(server->DataFolder) - before;
    std::printf("    log grew by %ju bytes for 3000 garbage requests\n", grown);
    EXPECT_LT(grown, 5000u);
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    const std::size_t first = log.find("Invalid method");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(first, log.rfind("Invalid method"));
    // Still serving.
    EXPECT_EQ(server->Request("/status.dl").Status, 200);
}

// Once noise had filled the day's log up to its cap, every later line of
// the day was dropped: a reload, commands, errors. The cap is for noise;
// the server's own events still get in.
TEST_F(Availability, TheLogCapKeepsTheServersOwnEvents) {
    StartServer(
        "MaxLogBytesPerDay=20000\r\nQXRemoteIntermediateServerWriteCommandsToLogs=TRUE\r\n");
    const std::string noise = testsupport::SmallCommandFrame(cmdIsCompanyExistsInDB);
    for (int i = 0; i < 600; ++i) testsupport::GuestCommand(port, noise);
    const auto capped = [&] {
        return testsupport::DecodedServerLog(server->DataFolder).find("reached its limit") !=
               std::string::npos;
    };
    ASSERT_TRUE(capped());

    server->Stop(SIGHUP);
    std::string log;
    testsupport::WaitFor([&] {
        log = testsupport::DecodedServerLog(server->DataFolder);
        return log.find("Reloaded on SIGHUP") != std::string::npos;
    });
    EXPECT_NE(log.find("Reloaded on SIGHUP"), std::string::npos);
    auto load = testsupport::CommandRequest(cmdLoadCompany, "CMP-MISSING");
    EXPECT_NE(testsupport::LoopbackClient(port)->SendCommandToServer(*load), 0);
    log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_NE(log.find("CMP-MISSING"), std::string::npos);
    EXPECT_NE(log.find("Negative OnHTTPRequest.ProcessCommand result"), std::string::npos);
    // Noise stays out, and the events' reserve keeps the day's file bounded.
    for (int i = 0; i < 100; ++i) testsupport::GuestCommand(port, noise);
    EXPECT_LT(testsupport::ServerLogBytes(server->DataFolder), 2u * 20000u);
}
