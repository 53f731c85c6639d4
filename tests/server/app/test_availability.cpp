// The real QXDBServer program against callers that try to keep it from
// everyone else: bodies that trickle in, a crowd saving one profile, a
// flood of garbage that would fill or blind the log; and what an idle
// server keeps after a load. An ordinary client runs beside each attack.
// The attacks are the outside testers' ones, scaled down to seconds.
//
// MV_TEST_SERVER_EXE runs the tests against another build of the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/AvailabilityLoad.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/SanitizerBuild.h"
#include "tests/support/ServerLog.h"
#include "tests/support/TempFolder.h"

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

// The process's resident memory at its highest since ResetPeakRss (or its
// start), in MiB.
long PeakRssMiB(pid_t Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

bool ResetPeakRss(pid_t Pid) {
    std::ofstream out("/proc/" + std::to_string(Pid) + "/clear_refs");
    out << "5";
    out.flush();
    return bool(out);
}

// The frame of a load of Product of Company, as a desktop whose session is
// Session sends it.
std::string LoadFrame(const char* Company, const char* Product, int Session = 1) {
    auto r = testsupport::CommandRequest(cmdLoadProduct, Company, Product);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_COMMAND_SESSION, Session);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MIN_SERV_VERSION, QXDB_PROTOCOL_VERSION);
    return WriteFrame(SaveMOToString(*r), 0);
}

class Availability : public ::testing::Test {
protected:
    // One attack row after another (the rows from the ordinary client's own
    // address or another); with SlowSaves, the legitimate slow saves run
    // beside the rows until both are through.
    void PacedRows(bool SameAddress, bool SlowSaves);

    void StartServer(const std::string& Config = std::string()) {
        server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
        ASSERT_TRUE(testsupport::StartOnFreePort(*server, Config));
        port = server->Port();
        auto client = testsupport::LoopbackClient(port);
        client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase));
    }
    void AddProfiles(const std::vector<std::string>& Products,
                     const std::string& Company = "CMP-1") {
        auto client = testsupport::LoopbackClient(port);
        ASSERT_EQ(client->SendCommandToServer(*testsupport::AddCompanyRequest(Company)), 0);
        for (const std::string& p : Products)
            ASSERT_EQ(client->SendCommandToServer(*testsupport::AddProductRequest(Company, p)), 0);
    }
    void TearDown() override {
        if (!server) return;
        server->Stop(SIGTERM);
        EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    }
    // The server's log lines about its limits, busy answers and budget: what
    // it refused, for a failure's message (the last 3,000 bytes).
    std::string Refusals() const {
        std::string said;
        std::istringstream log(testsupport::DecodedServerLog(server->DataFolder));
        for (std::string line; std::getline(log, line);)
            if (line.find("limit") != std::string::npos ||
                line.find("budget") != std::string::npos || line.find("503") != std::string::npos)
                said += line + "\n";
        return said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
    }
    std::unique_ptr<TServerProcess> server;
    int port = 0;
};

// The unit a crowd's cost is counted in: the server's processor time for
// one load alone (the mean of three, Frame(i) asking the i-th), and the
// answer's size (0 when a load was not answered).
std::pair<double, std::size_t> OneLoad(pid_t Pid, int Port,
                                       const std::function<std::string(int)>& Frame) {
    const double cpu0 = testsupport::CpuSeconds(Pid);
    std::size_t answerBytes = 0;
    for (int i = 0; i < 3; ++i) {
        const testsupport::THttpReply r =
            testsupport::HttpRequest(Port, QXDB_REQUEST_URI, "commonguest:", true, Frame(i));
        if (r.Status != 200) return {0, 0};
        answerBytes = r.Body.size();
    }
    return {(testsupport::CpuSeconds(Pid) - cpu0) / 3, answerBytes};
}

}  // namespace

// The minimum rate is per connection: a hundred bodies each sent just above
// it never lag, and held every connection thread (an ordinary client got 0
// of 100 commands answered), and by the length they declared, the whole
// memory budget, for as long as their bodies took (an hour for 16 MiB).
// Whatever the pace, size or login, and whether the attack comes from the
// ordinary client's own address or another, the ordinary client is
// answered; and a legitimate 200 KiB save over a slow line (8 and 16 KiB/s)
// still goes through beside such an attack.
void Availability::PacedRows(bool SameAddress, bool SlowSaves) {
    StartServer();
    if (SlowSaves) AddProfiles({"PRD-SLOW8", "PRD-SLOW16"});
    // An account beside the guest that the access lists let call the command
    // module, so that its bodies are read as any accepted login's are. (The
    // module's own users stay the guest alone, whom the ordinary client is:
    // it answers the account's commands, once read, as a login it refuses.)
    const std::string acl = server->DataFolder + "acl/";
    std::ofstream(acl + "users.lst", std::ios::binary) << "commonguest=\r\nalice=Secret1\r\n";
    std::ofstream(acl + "groups.lst", std::ios::binary) << "[admins]\r\nalice\r\n\r\n[planner]\r\n";
    server->Stop(SIGHUP);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return testsupport::DecodedServerLog(server->DataFolder).find("Reloaded on SIGHUP") !=
               std::string::npos;
    }));
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    const std::string large =
        testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList, 100 * 1024);
    EXPECT_EQ(testsupport::HttpRequest(port, QXDB_REQUEST_URI, "alice:Secret1", true, large).Status,
              QXDB_STATUS_BAD_LOGIN);
    EXPECT_EQ(testsupport::HttpRequest(port, QXDB_REQUEST_URI, "alice:Wrong", true, large).Status,
              401);
    constexpr double kFloor = 4096;  // the server's minimum rate
    // No login, the guest's, and an account's.
    const char* const logins[] = {"", "commonguest:", "alice:Secret1"};
    struct TRow {
        double Pace;  // times the minimum rate
        std::size_t Size;
        int Login;
        bool SameAddress;  // the attack comes from the ordinary client's address
    };
    // Each pace, size and login once: every pace with every size, nine rows,
    // went past ctest's time for one test beside busy loops.
    std::vector<TRow> rows;
    for (int pace = 0; pace < 3; ++pace)
        for (int size = 0; size < 3; ++size)
            if (size == pace)
                rows.push_back({std::array{1.1, 2.0, 4.0}[pace],
                                std::array{std::size_t(64) << 10, std::size_t(1) << 20,
                                           std::size_t(16) << 20}[size],
                                (pace + size) % 3, SameAddress});
    // The ordinary client: a count of commands, not a time: under CPU
    // starvation a window of seconds holds fewer of them, which says
    // nothing about the server.
    const auto ordinary = [&](TTally& Tally) {
        for (int i = 0; i < 20; ++i) {
            Tally.Add(testsupport::GuestCommand(port, list));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };

    // The slow saves run beside the attacks from another address.
    std::atomic<int> save8{0}, save16{0};
    std::atomic<bool> savesDone{!SlowSaves};
    std::thread saves([&] {
        if (!SlowSaves) return;
        std::thread fast([&] {
            save16 = testsupport::PacedCommand(
                port, testsupport::ProductSaveFrame("CMP-1", "PRD-SLOW16", 6000, "slow16"), 16384);
        });
        save8 = testsupport::PacedCommand(
            port, testsupport::ProductSaveFrame("CMP-1", "PRD-SLOW8", 6000, "slow8"), 8192);
        fast.join();
        savesDone = true;
    });
    auto runRow = [&](const TRow& r) {
        SCOPED_TRACE("pace x" + std::to_string(r.Pace) + ", " + std::to_string(r.Size) +
                     " bytes, login \"" + logins[r.Login] + "\"" +
                     (r.SameAddress ? ", same address" : ", other address"));
        testsupport::TPacedSenders attack(port, 100, r.Size, r.Pace * kFloor, logins[r.Login],
                                          r.SameAddress ? "127.0.0.1" : "127.0.0.2");
        // The attack holds once the server has taken its connections: the
        // listener accepts in order, so a probe opened after them and
        // answered says they were all taken (or refused) before it.
        ASSERT_EQ(attack.Opened(), 100);
        ASSERT_EQ(server->Request("/status.dl").Status, 200);
        TTally attacked;
        ordinary(attacked);
        // Whether the attack comes from another address or the client's own,
        // the client is answered: what the server guarantees beside any
        // attack, whatever the machine's speed. A body its address's share
        // had already closed, not yet gone, kept every later one from giving
        // way, and the listener waited for it at each of the client's
        // connections (a few commands in the time of thirty).
        if (attacked.Answered() * 100 >= attacked.Total() * 95) return;
        ADD_FAILURE() << attacked.Answered() << " of " << attacked.Total() << " answered ("
                      << attacked.Busy << " busy, " << attacked.None
                      << " without an answer); attack: " << attack.Opened() << " opened, "
                      << attack.Dropped() << " dropped; the server's refusals:\n"
                      << Refusals();
    };
    // The table's rows, again until the slow saves are through.
    for (std::size_t i = 0; i < rows.size() || !savesDone; ++i) runRow(rows[i % rows.size()]);
    saves.join();
    if (SlowSaves) {
        EXPECT_EQ(save8, 200);
        EXPECT_EQ(save16, 200);
    }
}

TEST_F(Availability, PacedBodiesFromAnotherAddressLeaveOthersAndSlowSavesServed) {
    PacedRows(false, true);
}

TEST_F(Availability, PacedBodiesFromTheClientsOwnAddressLeaveItServed) {
    PacedRows(true, false);
}

// A guest command sent from the loopback address From; the HTTP status of
// its answer (0 when none came within the suite's deadline).
int CommandFrom(int Port, const std::string& From, const std::string& Frame) {
    const int fd = testsupport::ConnectFrom(Port, From);
    if (fd < 0) return 0;
    const std::string request = testsupport::CommandHead(Frame.size(), "commonguest:") + Frame;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos &&
           ::poll(&p, 1, testsupport::kEventDeadlineMs) > 0) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, std::size_t(n));
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// A share limits an address only when others need the room: with the pool
// nearly empty, a user behind the same address as a few busy connections
// (a NAT, a proxy) is served and none of those connections is closed for
// it. Past its share, that address's own body in progress was closed for
// each new connection, or the listener waited for one to end.
TEST_F(Availability, AShareCountsOnlyWhenOthersNeedTheRoom) {
    StartServer("MaxConnectionsPerAddress=2\r\n");
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    // Two bodies well above the minimum rate, from the address's share.
    testsupport::TPacedSenders busy(port, 2, std::size_t(1) << 20, 4 * 4096,
                                    "commonguest:", "127.0.0.2");
    // Taken once a probe opened after them is answered (accepts are in order).
    ASSERT_EQ(busy.Opened(), 2);
    ASSERT_EQ(server->Request("/status.dl").Status, 200);
    const char* const from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.1"};
    for (const char* f : from) {
        SCOPED_TRACE(std::string("from ") + f);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(CommandFrom(port, f, list), 200);
    }
    // The server logs what it closes for room when it decides it, before
    // the connection it made room for is served; nine answers later any
    // such line is there.
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_EQ(log.find("Connections limit"), std::string::npos) << log;
    EXPECT_EQ(busy.Dropped(), 0);
}

// A crowd from many addresses whose bodies each keep 1.5 times the minimum
// rate, more than the room bodies may take: each new body closed the one
// least ahead at once, so the crowd closed its own bodies within
// milliseconds of their start, and a legitimate save (8 or 16 KiB/s) was
// closed beside them as often, without an answer. A body is not closed
// before it could show its pace, and a save above the crowd's is kept; a
// save that finds no room is answered busy and gets in when sent again.
// The saves start once the crowd holds the room and has shown its pace.
TEST_F(Availability, ACrowdFromManyAddressesLeavesSlowSavesStored) {
    StartServer();
    AddProfiles({"PRD-SLOW8", "PRD-SLOW16"});
    std::vector<std::unique_ptr<testsupport::TPacedSenders>> crowd;
    for (int a = 0; a < 32; ++a)
        crowd.push_back(std::make_unique<testsupport::TPacedSenders>(
            port, 16, std::size_t(256) << 10, 1.5 * 4096,
            "commonguest:", "127.0.1." + std::to_string(a + 1)));
    for (const auto& c : crowd) ASSERT_EQ(c->Opened(), 16);
    // Taken once a probe opened after them is answered (accepts are in
    // order); a full pool may answer it busy first.
    ASSERT_TRUE(testsupport::WaitFor([&] { return server->Request("/status.dl").Status == 200; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // A save answered busy is sent again, as a user would save again; one
    // closed without an answer is not. A count of tries, not a time: on a
    // busy host the crowd's closed places are given back later, and a save
    // may need more of them.
    testsupport::TSaveTries save8, save16;
    const auto save = [&](const char* Product, double Rate, testsupport::TSaveTries& Tries) {
        Tries = testsupport::PacedSaveTries(
            port, testsupport::ProductSaveFrame("CMP-1", Product, 1000, Product), Rate, 40,
            std::chrono::seconds(1));
    };
    std::thread fast([&] { save("PRD-SLOW16", 16384, save16); });
    save("PRD-SLOW8", 8192, save8);
    fast.join();
    int opened = 0;
    for (const auto& c : crowd) opened += c->Opened();
    std::printf("    the saves' tries: %s (8 KiB/s); %s (16 KiB/s)\n", save8.Text().c_str(),
                save16.Text().c_str());
    EXPECT_EQ(save8.Last(), 200) << save8.Text() << "; " << opened << " crowd connections; "
                                 << Refusals();
    EXPECT_EQ(save16.Last(), 200) << save16.Text() << "; " << opened << " crowd connections; "
                                  << Refusals();
    // The crowd filled the room: its later bodies waited their turn.
    EXPECT_GT(opened, 32 * 16);
}

// A connection answered before its body (a refused login here) is read and
// dropped while its client keeps sending, so that the client sees the
// answer; but what is kept so never takes more than a quarter of the
// process's handles. A crowd that sends on past its answers would otherwise
// leave no handle to accept anyone else with.
TEST_F(Availability, DrainedConnectionsLeaveTheServerHandlesToAccept) {
    StartServer();
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    const std::string large =
        testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList, 100 * 1024);
    ASSERT_EQ(testsupport::HttpRequest(port, QXDB_REQUEST_URI, "nobody:wrong", true, large).Status,
              401);
    // A limit a crowd of 400 would pass: a usual soft limit is 1024.
    rlimit limit{};
    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = 256;
    ASSERT_EQ(::prlimit(server->Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    testsupport::TPacedSenders crowd(port, 400, std::size_t(1) << 20, 6144, "nobody:wrong",
                                     "127.0.0.2", true);
    ASSERT_EQ(crowd.Opened(), 400);
    // Accepts are in order: the crowd's connections were all taken (or
    // wait in the backlog) before these. While the crowd's requests are
    // still being answered they may hold the handles open connections may
    // take, and a guest is answered busy then: it is sent again, as a
    // client does after a busy answer. A count of tries, not a time: a busy
    // host answers the crowd later. Without a handle left to accept it
    // with, it would get no answer at all.
    for (int i = 0; i < 5; ++i) {
        const testsupport::TSaveTries tries = testsupport::SaveTries(
            [&] { return testsupport::GuestCommand(port, list); }, 30, std::chrono::seconds(1));
        EXPECT_EQ(tries.Last(), 200) << i << ": " << tries.Text() << "\n" << Refusals();
        if (tries.Busy()) std::printf("    guest command %d: %s\n", i, tries.Text().c_str());
    }
    long handles = 0;
    std::error_code ec;
    for ([[maybe_unused]] const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server->Pid()) + "/fd", ec))
        ++handles;
    EXPECT_LT(handles, 256);
    std::printf(
        "[ figures  ] 400 connections sending past their answer: the server holds %ld "
        "handles\n",
        handles);
}

// Full heads with an accepted login, then one body byte at a time: 150 such
// connections held every connection thread for as long as they liked, and
// 64 bodies of 8 MiB stalled after their first MiB held the whole request
// memory budget. A body must keep up a minimum rate: the slow ones are
// dropped (408) and give their memory back, and an ordinary client is
// answered again once they are, however long a busy host takes to see them
// late.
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
        EXPECT_EQ(senders.Opened(), c.Connections);
        EXPECT_TRUE(testsupport::WaitFor([&] { return senders.Dropped() == senders.Opened(); }))
            << Refusals();
        TTally after;
        for (int i = 0; i < 5; ++i) after.Add(testsupport::GuestCommand(port, *c.Probe));
        std::printf(
            "    [%s] slow connections dropped: %d of %d; then the ordinary client: %d of 5 "
            "answered\n",
            c.Name, senders.Dropped(), senders.Opened(), after.Ok.load());
        EXPECT_EQ(after.Ok.load(), after.Total()) << Refusals();
    }
}

// 100 guests saving 2,000 fields of one product took every module instance
// while they waited for its lock: another user's commands got 503 and some
// saves were acknowledged well after the lock time-out. A few may wait for
// one profile; the rest get the busy answer at once, and the time-out bounds
// the whole wait.
TEST_F(Availability, ACrowdOnOneProfileLeavesOthersServed) {
    // The server's pool of command instances as configured, and one far
    // smaller than the crowd, where the crowd holds every instance at once.
    for (const auto& [instances, crowdSize] : {std::pair{24, 30}, std::pair{4, 12}}) {
        SCOPED_TRACE(std::to_string(instances) + " instances, a crowd of " +
                     std::to_string(crowdSize));
        StartServer("QXDBIServer_MaxCount=" + std::to_string(instances) +
                    "\r\nProfileLockTimeout=3\r\n");
        AddProfiles({"PRD-HOT", "PRD-COLD"});
        const std::string hot = testsupport::ProductSaveFrame("CMP-1", "PRD-HOT", 2000, "hot");
        const std::string cold = testsupport::ProductSaveFrame("CMP-1", "PRD-COLD", 10, "cold");
        const std::string list =
            testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
        std::atomic<bool> done{false};
        std::atomic<int> acks{0}, busy{0}, retryLater{0}, dropped{0}, other{0};
        std::atomic<long> longestMs{0};
        std::vector<std::thread> crowd;
        for (int i = 0; i < crowdSize; ++i)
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
                    // A full pool closes the crowd's connections first: no
                    // answer is room made, not a wrong one.
                    if (r.Status == 0) {
                        ++dropped;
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
        // The crowd holds the profile once the server has both saved for it and
        // refused it for the profile, or (where it holds every instance and
        // its requests wait their turn rather than being refused) once each of
        // its members has been answered twice on average: ordered by the
        // server's answers, not by a pause that a loaded machine may not honour.
        const bool holds = testsupport::WaitFor(
            [&] { return acks > 0 && (retryLater > 0 || acks >= 2 * crowdSize); });
        TTally lists, saves;
        for (int i = 0; holds && i < 30; ++i) {
            lists.Add(testsupport::GuestCommand(port, list));
            saves.Add(testsupport::GuestCommand(port, cold));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        done = true;
        for (auto& t : crowd) t.join();
        std::printf(
            "    other user: command 40 %d of %d answered 200, saves %d of %d; crowd: %d "
            "saves acknowledged (longest %ld ms), %d busy (%d of them for the profile), %d "
            "closed for room, %d other\n",
            lists.Ok.load(), lists.Total(), saves.Ok.load(), saves.Total(), acks.load(),
            longestMs.load(), busy.load(), retryLater.load(), dropped.load(), other.load());
        EXPECT_TRUE(holds) << "the crowd never held the profile";
        const auto said = [](const TTally& T) {
            return std::to_string(T.Busy.load()) + " busy, " + std::to_string(T.None.load()) +
                   " without an answer, " + std::to_string(T.Other.load()) + " failed";
        };
        if (lists.Busy > 0 || saves.Busy > 0) {
            // Which layer refused: its first refusal of a kind is logged in full.
            const std::string log = testsupport::DecodedServerLog(server->DataFolder);
            for (const char* kind :
                 {"All instances of module", "Connections limit", "memory budget", "busy"})
                if (log.find(kind) != std::string::npos)
                    std::printf("    the server logged \"%s\"\n", kind);
        }
        EXPECT_GE(lists.Ok * 100, lists.Total() * 95) << said(lists);
        EXPECT_GE(saves.Ok * 100, saves.Total() * 95) << said(saves);
        EXPECT_EQ(other.load(), 0);
    }
}

// Loads of one large product from a crowd of a few addresses were read,
// built and compressed once per request: a hundred held every read turn of
// the database, users of another company waited seconds per command, users
// of the same company got no answer in 30 s, and the server grew to nearly
// 1 GB. The crowd costs the server about one build of its answer at a time:
// the other users' commands are all answered while the server has spent no
// more than a few builds' work on the crowd, the whole crowd costs a few
// builds, and the server holds about one copy of the answer, however slowly
// the crowd reads it.
TEST_F(Availability, ACrowdLoadingOneLargeProfileLeavesOthersServed) {
    StartServer();
    AddProfiles({"PRD-CROWD"});
    AddProfiles({"PRD-2"}, "CMP-2");
    ASSERT_EQ(testsupport::GuestCommand(
                  port, testsupport::LargeProductSaveFrame("CMP-1", "PRD-CROWD", 1200, 2000)),
              200);
    ASSERT_EQ(testsupport::GuestCommand(
                  port, testsupport::LargeProductSaveFrame("CMP-2", "PRD-2", 20, 2000)),
              200);
    const std::string crowdLoad = LoadFrame("CMP-1", "PRD-CROWD");
    const std::string otherLoad = LoadFrame("CMP-2", "PRD-2");
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    const pid_t pid = server->Pid();
    // The unit the crowd is counted in: the server's processor time for one
    // load of the crowd's product, alone.
    const auto [oneLoad, answerBytes] = OneLoad(pid, port, [&](int) { return crowdLoad; });
    ASSERT_GT(answerBytes, 0u);
    ASSERT_TRUE(ResetPeakRss(pid));
    const long rss0 = testsupport::RssMiB(pid);
    const double cpu1 = testsupport::CpuSeconds(pid);
    // Two addresses, 40 loads each, read at 5 KB/s as in the outside test:
    // every answer is held while it is read. Each address sends its own
    // session, as two desktops do.
    constexpr int kCrowd = 80;
    std::vector<std::unique_ptr<testsupport::TSlowReaders>> crowd;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        crowd.push_back(std::make_unique<testsupport::TSlowReaders>(
            port, kCrowd / 2, LoadFrame("CMP-1", "PRD-CROWD", from[8]), 5120, from));
    const auto heads = [&] {
        int n = 0;
        for (const auto& c : crowd) n += c->Heads();
        return n;
    };
    // A user of the same company lists its profiles, one of another company
    // loads a product, three times each, while the crowd waits for its loads.
    TTally same, other;
    const int headsBefore = heads();
    for (int i = 0; i < 3; ++i) {
        same.Add(testsupport::GuestCommand(port, list));
        other.Add(testsupport::GuestCommand(port, otherLoad));
    }
    const double othersServedAfter = testsupport::CpuSeconds(pid) - cpu1;
    const int headsAfter = heads();
    const bool crowdAnswered = testsupport::WaitFor([&] { return heads() >= kCrowd; });
    const double crowdCost = testsupport::CpuSeconds(pid) - cpu1;
    const long peak = PeakRssMiB(pid);
    int ok = 0;
    for (const auto& c : crowd) ok += c->Ok();
    const int answered = heads();
    crowd.clear();
    std::printf(
        "    one load: %.3f s of processor, %zu bytes; others served after %.3f s "
        "(crowd answers %d -> %d); the crowd's %d loads cost %.3f s (%d answered 200); RSS %ld "
        "-> peak %ld MiB\n",
        oneLoad, answerBytes, othersServedAfter, headsBefore, headsAfter, answered, crowdCost, ok,
        rss0, peak);
    EXPECT_EQ(same.Ok.load(), 3) << Refusals();
    EXPECT_EQ(other.Ok.load(), 3) << Refusals();
    EXPECT_TRUE(crowdAnswered);
    EXPECT_EQ(ok, kCrowd) << Refusals();
    // Counted in the crowd's builds: the others waited for at most a few,
    // and the crowd as a whole took a few rounds (a run, and a frame per
    // session), not one build per member.
    EXPECT_LE(othersServedAfter, 6 * oneLoad);
    EXPECT_LE(crowdCost, kCrowd / 5 * oneLoad);
    // About one copy of the answer is held however many read it, besides
    // what one build takes (where resident memory is the server's).
    if (testsupport::ResidentMemoryIsTheProgramsOwn) {
        EXPECT_LE(double(peak - rss0), 24.0 * double(answerBytes) / double(1 << 20) + 16);
    }
}

// Desktops send each load with a session of their own, which the answer
// echoes near its start: a crowd of them loading one large product still
// cost a compression and a copy of the whole answer per load (about 590 MiB
// for a hundred slow readers of a 4.5 MB product). Their answers share the
// compressed rest: the whole crowd costs about one build of the answer in
// processor time and holds about one copy of it, and each desktop reads its
// own session and the whole product.
TEST_F(Availability, ACrowdOfDesktopsLoadingOneLargeProfileCostsAboutOneAnswer) {
    StartServer();
    AddProfiles({"PRD-CROWD"});
    constexpr int kFields = 1200;
    ASSERT_EQ(testsupport::GuestCommand(
                  port, testsupport::LargeProductSaveFrame("CMP-1", "PRD-CROWD", kFields, 2000)),
              200);
    const pid_t pid = server->Pid();
    const auto [oneLoad, answerBytes] =
        OneLoad(pid, port, [](int i) { return LoadFrame("CMP-1", "PRD-CROWD", i); });
    ASSERT_GT(answerBytes, 0u);
    ASSERT_TRUE(ResetPeakRss(pid));
    const long rss0 = testsupport::RssMiB(pid);
    const double cpu1 = testsupport::CpuSeconds(pid);
    // Every member of the crowd with its own session, read at 5 KB/s.
    constexpr int kCrowd = 80;
    std::vector<std::unique_ptr<testsupport::TSlowReaders>> crowd;
    for (int i = 0; i < kCrowd; ++i)
        crowd.push_back(std::make_unique<testsupport::TSlowReaders>(
            port, 1, LoadFrame("CMP-1", "PRD-CROWD", 1000 + i), 5120,
            i % 2 ? "127.0.0.2" : "127.0.0.3"));
    const auto heads = [&] {
        int n = 0;
        for (const auto& c : crowd) n += c->Heads();
        return n;
    };
    const bool crowdAnswered = testsupport::WaitFor([&] { return heads() >= kCrowd; });
    const double crowdCost = testsupport::CpuSeconds(pid) - cpu1;
    const long peak = PeakRssMiB(pid);
    int ok = 0;
    std::string others;
    for (const auto& c : crowd) {
        ok += c->Ok();
        others += c->Others();
    }
    // While the crowd still reads, desktops load the product together and
    // read their answers whole: each checks that its own session came back,
    // and gets every field.
    std::vector<std::string> loaded(6);
    {
        std::vector<std::thread> desktops;
        for (std::size_t d = 0; d < loaded.size(); ++d)
            desktops.emplace_back([&, d] {
                auto client = testsupport::LoopbackClient(port);
                for (int round = 0; round < 3; ++round) {
                    auto r = testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-CROWD");
                    if (const int32_t code = client->SendCommandToServer(*r); code != 0) {
                        loaded[d] += "result " + std::to_string(code) + "; ";
                        continue;
                    }
                    TMultiOptions profile;
                    const TOptionsList* data = r->GetItemByID(SECTION_PRODUCT_DATA);
                    if (data) LoadMOFromString(data->Items(KEY_DATA), profile);
                    const TOptionsList* general = profile.GetItemByID("General");
                    const std::string last = "Custom/F" + std::to_string(kFields - 1);
                    if (!general || general->Items(last).size() != 2000)
                        loaded[d] += "no field " + last + "; ";
                }
            });
        for (auto& t : desktops) t.join();
    }
    crowd.clear();
    std::printf(
        "    one load: %.3f s of processor, %zu bytes; %d desktops' loads cost %.3f s (%d "
        "answered 200); RSS %ld -> peak %ld MiB\n",
        oneLoad, answerBytes, kCrowd, crowdCost, ok, rss0, peak);
    for (const std::string& said : loaded) EXPECT_EQ(said, "");
    EXPECT_TRUE(crowdAnswered);
    EXPECT_EQ(ok, kCrowd) << others << Refusals();
    // A few runs of the command and one compression of the answer, not one
    // per session.
    EXPECT_LE(crowdCost, kCrowd / 10 * oneLoad);
    if (testsupport::ResidentMemoryIsTheProgramsOwn) {
        EXPECT_LE(double(peak - rss0), 24.0 * double(answerBytes) / double(1 << 20) + 16);
    }
}

// Loads asked at once share one answer; a load must still never answer with
// data older than itself. While a crowd loads one product as fast as it can
// read, a user saves a field of it (in its main record, and in a per-site
// section) and then loads it with the crowd's very request: each load sees
// the save it followed.
TEST_F(Availability, ALoadBesideACrowdSeesTheSaveBeforeIt) {
    StartServer();
    AddProfiles({"PRD-CROWD"});
    ASSERT_EQ(testsupport::GuestCommand(
                  port, testsupport::LargeProductSaveFrame("CMP-1", "PRD-CROWD", 300, 2000)),
              200);
    const std::string load = LoadFrame("CMP-1", "PRD-CROWD", 7);
    auto desktop = testsupport::LoopbackClient(port);
    // The value of Field in Section of the product as a load answers it:
    // with the crowd's very request, or as a desktop asks (its own session,
    // which the answer must echo).
    const auto loaded = [&](bool CrowdsRequest, const std::string& Section,
                            const std::string& Field) {
        TMultiOptions answer, profile;
        if (CrowdsRequest) {
            const testsupport::THttpReply r =
                testsupport::HttpRequest(port, QXDB_REQUEST_URI, "commonguest:", true, load);
            const TFrameReadResult frame = ReadFrame(r.Body, size_t(64) << 20);
            if (r.Status != 200 || !frame.Ok()) return "status " + std::to_string(r.Status);
            LoadMOFromString(frame.Text, answer);
        } else {
            auto r = testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-CROWD");
            if (const int32_t code = desktop->SendCommandToServer(*r); code != 0)
                return "result " + std::to_string(code);
            answer.Assign(*r);
        }
        const TOptionsList* data = answer.GetItemByID(SECTION_PRODUCT_DATA);
        if (!data) return std::string("no product data");
        LoadMOFromString(data->Items(KEY_DATA), profile);
        const TOptionsList* s = profile.GetItemByID(Section);
        return s ? s->Items(Field) : std::string("no section ") + Section;
    };
    // Desktops with sessions of their own (four on each address, three
    // loads each) share the command's runs, and the desktop's load below
    // mostly shares one of theirs.
    std::vector<std::unique_ptr<testsupport::TSlowReaders>> crowd;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        for (int session = 0; session < 4; ++session)
            crowd.push_back(std::make_unique<testsupport::TSlowReaders>(
                port, 3, LoadFrame("CMP-1", "PRD-CROWD", from[8] * 10 + session), 1e9, from));
    const auto answered = [&] {
        int ok = 0;
        for (const auto& c : crowd) ok += c->Ok();
        return ok;
    };
    // The crowd is under way once its answers come.
    ASSERT_TRUE(testsupport::WaitFor([&] { return answered() >= 12; }));
    for (const char* section : {"General", "www.example.com"})
        for (int round = 0; round < 4; ++round) {
            const std::string tag = std::string(section) + " " + std::to_string(round);
            auto save = testsupport::CommandRequest(cmdSyncAndSaveProduct, "CMP-1", "PRD-CROWD");
            TSyncSectionList sections = {{0, 0, section}};
            TSyncCommandList records = {{0, 0, 0, "Custom/F0", tag}};
            SyncListSaveToMO(records, sections, save.get());
            ASSERT_EQ(testsupport::GuestCommand(port, WriteFrame(SaveMOToString(*save), 0)), 200)
                << tag;
            EXPECT_EQ(loaded(round % 2 == 0, section, "Custom/F0"), tag);
        }
    std::printf("    the crowd got %d answers beside the saves\n", answered());
}

// After a load of 100 clients an idle server kept 1.3 GB and 193 threads,
// and SIGINT took about 19 s. The threads a load made end once idle, the
// databases of idle command slots are closed and the memory goes back, so
// a stop with no request running has no database left to close.
TEST_F(Availability, AnIdleServerGivesBackWhatALoadTook) {
    {
        testsupport::TNoQuarantine measurable;
        StartServer("IdleThreadTimeout=1500\r\n");
    }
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
    // Even without its quarantine, the sanitizer's allocator keeps some of
    // what a load made it map (about 20 MiB of 130 here).
    const long slack = testsupport::SanitizerBuild ? 48 : 16;
    long threads = 0, rss = 0, databases = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        threads = testsupport::ThreadCount(pid);
        rss = testsupport::RssMiB(pid);
        databases = OpenDatabases(pid);
        // Past twice the idle time the command slots have closed their databases
        // too, so the stop below is the stop of an idle server.
    } while ((threads > threads0 + 2 || rss > rss0 + slack || databases > 0 || Since(idle) < 3.5) &&
             Clock::now() - idle < testsupport::kEventDeadline);
    std::printf(
        "    after start-up %ld threads, %ld MiB; at peak %ld, %ld MiB; idle %.1f s: %ld, "
        "%ld MiB, %ld databases open (%ld at peak)\n",
        threads0, rss0, threadsPeak.load(), rssPeak.load(), Since(idle), threads, rss, databases,
        databasesPeak);
    EXPECT_GT(threadsPeak.load(), threads0 + 20);
    EXPECT_LE(threads, threads0 + 2);
    EXPECT_LE(rss, rss0 + slack);
    // What made the stop slow was closing the slots' databases one by one:
    // an idle server has none left to close.
    EXPECT_EQ(databases, 0);

    const auto stop = Clock::now();
    server->Stop(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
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
// the day was dropped: a reload, commands, errors. And failed commands,
// logged in full as events, then used up the events' reserve too: the
// SIGHUP after them and the stop lines were missing. Failures a client
// causes are counted per kind; past the cap they take room only from a
// reserve of their own, and the server's own events always get in.
TEST_F(Availability, TheLogCapKeepsTheServersOwnEvents) {
    StartServer(
        "MaxLogBytesPerDay=20000\r\nQXRemoteIntermediateServerWriteCommandsToLogs=TRUE\r\n");
    const auto frame = [](const std::string& General) {
        return WriteFrame("[General]\r\n" + General + "CommandSession=1\r\n\r\n", 0);
    };
    // Commands that fail, each kind as fast as a client sends it: a company
    // that does not exist, an unknown command, a client too new for the
    // server, a product of a missing company, a delete of one, no General.
    const std::vector<std::string> failing = {
        frame("Command=21\r\nCompanyUIN=CMP-NONE\r\n"),
        frame("Command=7777\r\nCompanyUIN=CMP-1\r\n"),
        frame("Command=40\r\nMinServVersion=100000\r\n"),
        frame("Command=11\r\nCompanyUIN=CMP-NONE\r\nProductUIN=PRD-1\r\n"),
        frame("Command=25\r\nCompanyUIN=CMP-NONE\r\n"),
        WriteFrame("[Other]\r\nA=B\r\n\r\n", 0),
    };
    // With them, commands that succeed, each logged as such: the noise that
    // fills the day's log up to its cap.
    const std::string succeeding = frame("Command=40\r\n");
    const auto flood = [&](int Each) {
        std::vector<std::thread> clients;
        for (const std::string& f : failing)
            clients.emplace_back([&, f] {
                for (int i = 0; i < Each; ++i) {
                    testsupport::GuestCommand(port, f);
                    testsupport::GuestCommand(port, succeeding);
                }
            });
        for (auto& t : clients) t.join();
    };
    const auto logged = [&](const char* Text) {
        return testsupport::DecodedServerLog(server->DataFolder).find(Text) != std::string::npos;
    };
    // Each kind once on its own first: its first failure is said in full
    // whatever order a busy host then serves the crowd in.
    for (const std::string& f : failing) testsupport::GuestCommand(port, f);
    // Until the cap is reached: on a busy host some of them are refused as
    // busy instead, and those are not failures of the command.
    flood(150);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        if (logged("reached its limit")) return true;
        flood(50);
        return false;
    }));
    // Far more failures than the clients' reserve holds.
    flood(300);

    server->Stop(SIGHUP);
    EXPECT_TRUE(testsupport::WaitFor([&] { return logged("Reloaded on SIGHUP"); }));
    flood(100);
    // Noise stays out, and the reserves keep the day's file bounded.
    EXPECT_LT(testsupport::ServerLogBytes(server->DataFolder), 2u * 20000u + 20000u / 4);
    server->Stop(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_NE(log.find("ServiceStop - end"), std::string::npos);
    // Each kind of failure was said.
    for (const char* said :
         {" 21 s=", "Negative OnHTTPRequest.ProcessCommand result: 1502",
          "Too old server version for this client", "General section not found in command data"})
        EXPECT_NE(log.find(said), std::string::npos) << said;
    server.reset();
}

// A load of a company that does not exist opened its file sixteen times a
// second apart on a database server (each failing at once with "No such
// file or directory"): 15.7 s per command, and a hundred such clients took
// every slot. A file that is not there is answered at once, embedded and on
// a server; only what may succeed later is tried again. Counted: the open
// attempts each command made.
TEST_F(Availability, AMissingCompanyFileIsOpenedOnce) {
    struct TEngine {
        const char* Name;
        bool Remote;
    };
    for (const TEngine& engine : {TEngine{"embedded", false}, TEngine{"Firebird server", true}}) {
        SCOPED_TRACE(engine.Name);
        std::string config;
        testsupport::TTempFolder folder("mv-missing");
        std::unique_ptr<testsupport::TFirebirdServer> firebird;
        if (engine.Remote) {
            if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty()) {
                std::printf("    %s: skipped, %s\n", engine.Name, off.c_str());
                continue;
            }
            firebird = std::make_unique<testsupport::TFirebirdServer>();
            ASSERT_TRUE(firebird->Running()) << firebird->Error();
            config = "QXRemoteDBPath=" + firebird->Prefix() + folder.Path +
                     "/\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" + firebird->Password() +
                     "\r\n";
        }
        StartServer(config);
        AddProfiles({"PRD-1"});
        ASSERT_TRUE(server->Running()) << server->Output();
        const auto attempts = [&] {
            const std::string log = testsupport::DecodedServerLog(server->DataFolder);
            int n = 0;
            for (std::size_t at = log.find("OpenDB time:"); at != std::string::npos;
                 at = log.find("OpenDB time:", at + 1))
                if (log.substr(at, log.find('\n', at) - at).find("cmp-none") != std::string::npos)
                    ++n;
            return n;
        };
        // A company that is not there, and a product of it, by every
        // command that opens a company's file.
        for (int command : {int(cmdLoadCompany), int(cmdLoadProduct)}) {
            SCOPED_TRACE(command);
            const int before = attempts();
            auto request = testsupport::CommandRequest(command, "CMP-NONE", "PRD-1");
            EXPECT_NE(testsupport::LoopbackClient(port)->SendCommandToServer(*request), 0);
            EXPECT_LE(attempts() - before, 1);
        }
        // The server still serves what exists.
        EXPECT_EQ(testsupport::LoopbackClient(port)->SendCommandToServer(
                      *testsupport::CommandRequest(cmdLoadCompany, "CMP-1")),
                  0);
        server->Stop(SIGTERM);
        EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
        server.reset();
    }
}

// A data folder on a full tmpfs killed the server (SIGBUS) at a company add:
// the engine's mapped lock and temporary files live below the data folder,
// and a mapped page the file system cannot back ends the process. A full
// disk fails the command, and the server keeps serving. Needs root, for a
// small tmpfs of its own.
TEST_F(Availability, AFullDataFolderFailsTheCommandAndKeepsServing) {
    server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
    if (::mount("tmpfs", server->Root.c_str(), "tmpfs", 0, "size=40m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{server->Root};
    ASSERT_TRUE(testsupport::StartOnFreePort(*server));
    port = server->Port();
    auto client = testsupport::LoopbackClient(port);
    ASSERT_EQ(client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase)), 0);
    // Room that something else took, given back at the end.
    const std::string ballast = server->Root + "/ballast";
    std::ofstream(ballast, std::ios::binary) << std::string(size_t(12) << 20, 'b');
    int failed = 0, added = 0;
    for (int i = 0; i < 200 && failed < 3 && server->Running(); ++i) {
        const std::string uin = "CMP-" + std::to_string(i);
        auto company = testsupport::CommandRequest(cmdAddCompanyToDB, uin);
        company->AddItem2(SECTION_COMPANY_DATA)
            ->SetItems(KEY_DATA,
                       testsupport::ProfileText({{"General",
                                                  {{"Velocast/Company_UIN", uin},
                                                   {"Padding", std::string(200000, 'p')}}}}));
        (client->SendCommandToServer(*company) == 0 ? added : failed)++;
    }
    std::printf("    %d companies added before the disk was full, %d adds failed\n", added, failed);
    ASSERT_TRUE(server->Running()) << server->Output();
    EXPECT_GT(added, 0);
    EXPECT_GT(failed, 0);
    // Still serving: the status page answers, and once there is room
    // again what is stored loads.
    EXPECT_EQ(server->Request("/status.dl").Status, 200);
    std::filesystem::remove(ballast);
    EXPECT_EQ(testsupport::LoopbackClient(port)->SendCommandToServer(
                  *testsupport::CommandRequest(cmdLoadCompany, "CMP-0")),
              0);
    server->Stop(SIGTERM);
    EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    server.reset();
}

// What a load builds for its answer counts against the memory budget before
// it is built: the stored text, its lines, the answer's text and its frame.
// Fifty guests loading a 6 MB product took the server past a gigabyte
// while the budget counted only the answers going out. A load that does not
// fit beside what others hold is answered busy, for that reason (it was
// told "All module instances are busy"); a request larger than the whole
// budget runs alone, so a profile can always be saved and loaded (a save or
// an answer larger than the budget was refused forever).
TEST_F(Availability, WhatALoadBuildsCountsAgainstTheMemoryBudget) {
    struct TRow {
        const char* Name;
        const char* Budget;  // RequestMemoryBudget, bytes
        bool Held;           // another load's answer, not read, holds part of it
        int Status;
    };
    // The product's text is 2 MB: its save fits in 8 MiB (the body and its
    // inflated frame), its load (five copies of the text) is more than that.
    const TRow rows[] = {
        {"beside an answer going out, in a budget the load does not fit", "8388608", true, 503},
        {"alone in a budget it does not fit", "8388608", false, 200},
        {"beside an answer going out, in a budget it fits", "67108864", true, 200},
        // Its save (the body alone) and its answer are each larger than the
        // whole budget: refused forever before, on an idle server.
        {"alone in a budget smaller than its save and its answer", "1000000", false, 200},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartServer(std::string("RequestMemoryBudget=") + row.Budget + "\r\n");
        AddProfiles({"PRD-BIG"});
        ASSERT_EQ(testsupport::GuestCommand(
                      port, testsupport::LargeProductSaveFrame("CMP-1", "PRD-BIG", 1000, 2000)),
                  200);
        const std::string load = WriteFrame(
            SaveMOToString(*testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-BIG")), 0);
        // A reader that takes the answer's first bytes and then nothing: its
        // answer (over a MB, compressed) holds its part of the budget while
        // it waits to go out.
        int reader = -1;
        if (row.Held) {
            reader = testsupport::ConnectLoopback(port);
            ASSERT_GE(reader, 0);
            const int small = 4096;
            ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            const std::string request =
                testsupport::CommandHead(load.size(), "commonguest:") + load;
            ::send(reader, request.data(), request.size(), MSG_NOSIGNAL);
            char first[16] = {};
            pollfd p{reader, POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, testsupport::kEventDeadlineMs), 0);
            ASSERT_GT(::recv(reader, first, sizeof first - 1, 0), 0);
            ASSERT_EQ(std::string(first).rfind("HTTP/1.1 200", 0), 0u) << first;
        }
        // A refusal waits for room a while, then says its real cause.
        const auto reply =
            testsupport::HttpRequest(port, QXDB_REQUEST_URI, "commonguest:", true, load);
        EXPECT_EQ(reply.Status, row.Status);
        if (row.Status == 503) {
            EXPECT_EQ(reply.Head.rfind("HTTP/1.1 503 Request memory budget in use\r\n", 0), 0u)
                << reply.Head;
        }
        EXPECT_EQ(testsupport::DecodedServerLog(server->DataFolder)
                          .find("no room in the request memory budget for a profile") !=
                      std::string::npos,
                  row.Status == 503);
        if (reader >= 0) ::close(reader);
        // The budget's room is back once the reader has left.
        EXPECT_TRUE(
            testsupport::WaitFor([&] { return testsupport::GuestCommand(port, load) == 200; }));
        TearDown();
        server.reset();
    }
}

// What requests hold counts against the memory budget from the first byte
// read to the last byte sent. With RequestMemoryBudget at 64 MiB, eight
// saves of 6.5 MB at once took the server from 37 to 505 MiB: the inflated
// frame's room went back once it was read, while its lines lived on
// through the command and the answer. The same at a fifth of the scale
// (12 MiB, saves of 1.3 MB): two saves and loads run one at a time first,
// once as many small commands at once have opened their database
// connections, and show what one request and the engine's caches take;
// five such saves at once beside loads take at most the budget more. Each
// save is stored when sent again after a busy answer. What resident memory
// shows beyond the budget is the database connections' own (the engine keeps
// pages and working memory with each open connection); it goes when they
// close (AnIdleServerGivesBackWhatALoadTook).
TEST_F(Availability, ConcurrentSavesAndLoadsStayWithinTheMemoryBudget) {
    constexpr long kBudgetMiB = 12;
    constexpr int kAlone = 2, kSaves = 5, kLoaders = 3, kRecords = 200, kRecordBytes = 6500;
    StartServer("RequestMemoryBudget=" + std::to_string(kBudgetMiB << 20) + "\r\n");
    // Products 0 and 1 are saved one at a time, 2 to 6 at once: each save
    // writes new data. (One more is there for the small commands.)
    static_assert(kSaves + kLoaders >= kAlone + kSaves);
    std::vector<std::string> products, saves, loads;
    for (int i = 0; i < kSaves + kLoaders; ++i) products.push_back("PRD-MEM" + std::to_string(i));
    AddProfiles(products);
    for (const std::string& p : products) {
        saves.push_back(testsupport::LargeProductSaveFrame("CMP-1", p, kRecords, kRecordBytes));
        loads.push_back(WriteFrame(
            SaveMOToString(*testsupport::CommandRequest(cmdLoadProduct, "CMP-1", p)), 0));
    }
    const pid_t pid = server->Pid();
    // As many small commands at once as there will be large ones: the
    // database connections and threads they open stay for the rest.
    {
        std::vector<std::thread> warm;
        for (int i = 0; i < kSaves + kLoaders; ++i)
            warm.emplace_back([&, i] {
                EXPECT_EQ(
                    testsupport::GuestCommand(port, testsupport::LargeProductSaveFrame(
                                                        "CMP-1", products[size_t(i)], 1, 100)),
                    200);
            });
        for (auto& t : warm) t.join();
    }
    const long start = testsupport::RssMiB(pid);
    ASSERT_TRUE(ResetPeakRss(pid));
    for (int i = 0; i < kAlone; ++i) {
        ASSERT_EQ(testsupport::GuestCommand(port, saves[size_t(i)]), 200);
        ASSERT_EQ(testsupport::GuestCommand(port, loads[size_t(i)]), 200);
    }
    const long oneAtATime = PeakRssMiB(pid);
    ASSERT_TRUE(ResetPeakRss(pid));
    std::atomic<int> stored{0}, busy{0};
    std::atomic<bool> done{false};
    TTally loaded;
    std::vector<std::thread> savers, loaders;
    for (int i = kAlone; i < kAlone + kSaves; ++i)
        savers.emplace_back([&, i] {
            // A count of tries, not a time: on a busy host the loads beside
            // it hold the room longer, and a save may need more of them.
            const testsupport::TSaveTries tries = testsupport::SaveTries(
                [&] { return testsupport::GuestCommand(port, saves[size_t(i)]); }, 200,
                std::chrono::milliseconds(50));
            EXPECT_EQ(tries.Last(), 200) << tries.Text();
            stored += tries.Last() == 200;
            busy += tries.Busy();
        });
    for (int i = 0; i < kLoaders; ++i)
        loaders.emplace_back([&, i] {
            for (int n = i; !done; ++n)
                loaded.Add(testsupport::GuestCommand(port, loads[size_t(n % (kSaves + kLoaders))]));
        });
    for (auto& t : savers) t.join();
    done = true;
    for (auto& t : loaders) t.join();
    const long atOnce = PeakRssMiB(pid);
    std::printf(
        "[ figures  ] resident memory under a %ld MiB budget: %ld MiB at the start, "
        "peak %ld MiB with %d saves of %d KB and their loads one at a time, peak %ld "
        "MiB with %d such saves at once (%d busy answers on the way) beside %d loads\n",
        kBudgetMiB, start, oneAtATime, kAlone, kRecords * kRecordBytes / 1000, atOnce, kSaves,
        busy.load(), loaded.Total());
    EXPECT_EQ(stored, kSaves) << Refusals();
    EXPECT_GT(loaded.Ok, 0);
    EXPECT_EQ(loaded.None + loaded.Other, 0);
    // The budget, and twice as much again for what the engine keeps with
    // each connection that worked at once and the pages of the five products
    // written for the first time (where resident memory is the server's): a
    // freshly set-up machine measured up to 2.25 budgets over the single
    // saves' peak, of which half a budget was those pages. Saves the budget
    // did not count held about nine times their size each: here about five
    // budgets.
    if (testsupport::ResidentMemoryIsTheProgramsOwn) {
        EXPECT_LE(atOnce, oneAtATime + 3 * kBudgetMiB) << Refusals();
    }
}
