// DEPS: mv_common mv_test_support
// The real QXDBServer program against loads that try to take its threads,
// its memory or one profile's lock from everyone else, each with an
// ordinary client beside it that sends command 40 every 100 ms (and in the
// second and third attack also a 200 KiB command, or a save of another
// product):
//   slow bodies:       150 connections send a command's head, then one body
//                      byte a second;
//   slow large bodies: 64 connections declare 8 MiB, send 1 MiB, then one
//                      byte every 2 s;
//   one profile:       100 clients save 2,000 fields of one product, again
//                      and again (200 ms after a busy answer);
//   paced bodies:      100 connections declare 64 KiB (no login) or 1 MiB
//                      (guest) and send it just above the minimum rate,
//                      opened anew when answered, from the ordinary client's
//                      own address; and 3 x 50 from three other addresses;
//   slow readers:      50 guest connections from another address each load a
//                      product whose answer is about 6 MB and read it at
//                      1 KB/s, opened anew when closed (and once more from
//                      two addresses);
//   crowd:             100 guest connections from two other addresses load
//                      one product whose answer is about 4.5 MB, read at
//                      5 KB/s, beside a user of another company loading a
//                      product of about 100 KiB; then the same with each
//                      load sending its own session, as desktops do;
//   many addresses:    32 addresses x 16 guest bodies of 256 KiB at 6,144
//                      B/s (the minimum rate x 1.5), with three legitimate
//                      200 KiB saves at 8, 12 and 16 KiB/s beside them;
//   failed commands:   8 guest clients load companies that do not exist as
//                      fast as they can (the log's growth, and whether a
//                      SIGHUP after them is still logged);
//   silent crowd:      100 addresses x 3 connections that send nothing
//                      (opened anew when closed), beside an ordinary client
//                      that sends command 40 20 ms after connecting, every
//                      50 ms, and a 200 KiB save the same way;
//   drain:             300 connections that keep sending 1 MiB bodies at
//                      5 KB/s past their busy answers, and an ordinary
//                      client of the same address (behind the same proxy)
//                      whose 200 KiB commands must each get an answer, 503
//                      or not (the server starts with 1,024 handles, as a
//                      service does);
//   missing company:   100 guest clients load companies that do not exist
//                      (and the time of one such load on a Firebird
//                      server of its own, where the package is installed);
//   budget:            on a server of its own with RequestMemoryBudget 64 MiB,
//                      8 and 16 clients each save 1,000 fields of 6,500
//                      bytes (6.5 MB) once, sent again 100 ms after a busy
//                      answer, while 4 clients load those products; resident
//                      memory before and at the peak;
// then the server idles for a minute (threads and memory every 15 s) and is
// stopped with SIGTERM (seconds until it ended).
//
//   bench_availability [seconds per attack, default 20] [server program]
//                      [attacks to run, comma-separated, default all:
//                       slow,large,profile,paced,readers,addresses,failed,
//                       silent,drain,missinglog,missing,crowd,budget,idle]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMissingCompanyLog.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/AvailabilityLoad.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::RssMiB;
using testsupport::ThreadCount;
using testsupport::TTally;

double Since(Clock::time_point T0) {
    return std::chrono::duration<double>(Clock::now() - T0).count();
}

// A figure in the program's own notation (a decimal point), whatever the
// locale it runs in.
std::string Fixed(double Value, int Decimals) {
    return PlainFloatText(Value, 'f', Decimals);
}

struct TRow {
    TTally Ordinary, Second;
    long RssPeak = 0, ThreadsPeak = 0;
    double FirstOkAfter = -1;  // seconds into the attack of the ordinary client's first 200
    int Attackers = 0, AttackersDropped = 0;
    long AttackAcks = 0;
    double LongestAck = 0;
    std::vector<double> OrdinaryMs;  // each command 40's time, answered or not
    std::string Load;                // the load average as the attack ended
};

// Runs Attack for Seconds beside the ordinary client, which sends command
// 40 every 100 ms and, when Second is given, that frame in between.
template <class Attack>
void RunAttack(testsupport::TServerProcess& Server, double Seconds, const std::string* Second,
               TRow& R, Attack A) {
    const int port = Server.Port();
    const std::string list = testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
    std::atomic<bool> stop{false};
    const auto t0 = Clock::now();
    std::thread ordinary([&] {
        // The attack gets a moment to take hold first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        while (!stop) {
            const auto c0 = Clock::now();
            const int s = testsupport::GuestCommand(port, list);
            R.OrdinaryMs.push_back(Since(c0) * 1000);
            R.Ordinary.Add(s);
            if (s == 200 && R.FirstOkAfter < 0) R.FirstOkAfter = Since(t0);
            if (Second) R.Second.Add(testsupport::GuestCommand(port, *Second));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::thread sampler([&] {
        while (!stop) {
            R.RssPeak = std::max(R.RssPeak, RssMiB(Server.Pid()));
            R.ThreadsPeak = std::max(R.ThreadsPeak, ThreadCount(Server.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    A(stop, Seconds);
    R.Load = testsupport::ReadWholeFile("/proc/loadavg");
    stop = true;
    ordinary.join();
    sampler.join();
}

void PrintRow(const char* Name, const TRow& R, const char* SecondName) {
    std::printf("%s\n", Name);
    std::vector<double> ms = R.OrdinaryMs;
    std::sort(ms.begin(), ms.end());
    // Figures in the program's own notation, whatever the locale.
    const double share =
        R.Ordinary.Total() ? 100.0 * R.Ordinary.Answered() / R.Ordinary.Total() : 0.0;
    std::printf("  host load %.*s; ordinary command 40: answered share %s %%, p50 %s ms\n",
                int(std::min<std::size_t>(R.Load.size(), 14)), R.Load.c_str(),
                Fixed(share, 0).c_str(), Fixed(ms.empty() ? 0.0 : ms[ms.size() / 2], 1).c_str());
    std::printf(
        "  ordinary command 40: %d answered (%d of them 200), %d got 503, %d no answer; "
        "first 200 after %s s\n",
        R.Ordinary.Answered(), R.Ordinary.Ok.load(), R.Ordinary.Busy.load(), R.Ordinary.None.load(),
        Fixed(R.FirstOkAfter, 1).c_str());
    if (SecondName)
        std::printf("  ordinary %s: %d answered (%d of them 200), %d got 503, %d no answer\n",
                    SecondName, R.Second.Answered(), R.Second.Ok.load(), R.Second.Busy.load(),
                    R.Second.None.load());
    if (R.Attackers)
        std::printf("  attack: %d connections, %d of them dropped by the server\n", R.Attackers,
                    R.AttackersDropped);
    if (R.AttackAcks)
        std::printf("  attack: %ld saves acknowledged, the longest after %s s\n", R.AttackAcks,
                    Fixed(R.LongestAck, 1).c_str());
    std::printf("  server: RSS peak %ld MiB, threads peak %ld\n", R.RssPeak, R.ThreadsPeak);
}

// A crowd on one profile: 100 guest connections from two other addresses
// (50 each) load one product whose answer is about 4.5 MB and read it at
// 5 KB/s, opened anew when closed; beside them a user of another company
// loads a product of about 100 KiB (and command 40 as everywhere).
void CrowdOnOneProfile(testsupport::TServerProcess& Server, double Seconds) {
    const int port = Server.Port();
    {
        auto client = testsupport::LoopbackClient(port);
        client->SendCommandToServer(*testsupport::AddProductRequest("CMP-1", "PRD-CROWD"));
        auto company = testsupport::CommandRequest(cmdAddCompanyToDB, "CMP-2");
        company->AddItem2(SECTION_COMPANY_DATA)
            ->SetItems(KEY_DATA, testsupport::ProfileText(
                                     {{"General", {{"Velocast/Company_UIN", "CMP-2"}}}}));
        client->SendCommandToServer(*company);
        client->SendCommandToServer(*testsupport::AddProductRequest("CMP-2", "PRD-OTHER"));
    }
    const int savedLarge = testsupport::GuestCommand(
        port, testsupport::LargeProductSaveFrame("CMP-1", "PRD-CROWD", 2250, 2000));
    const int savedSmall = testsupport::GuestCommand(
        port, testsupport::LargeProductSaveFrame("CMP-2", "PRD-OTHER", 50, 2000));
    auto loadFrame = [](const char* Company, const char* Product) {
        return WriteFrame(
            SaveMOToString(*testsupport::CommandRequest(cmdLoadProduct, Company, Product)), 0);
    };
    const std::string crowdLoad = loadFrame("CMP-1", "PRD-CROWD");
    const std::string otherLoad = loadFrame("CMP-2", "PRD-OTHER");
    const testsupport::THttpReply one =
        testsupport::HttpRequest(port, QXDB_REQUEST_URI, "commonguest:", true, crowdLoad);
    std::printf(
        "crowd on one profile: saves answered %d and %d; one load answers %d with %zu "
        "bytes\n",
        savedLarge, savedSmall, one.Status, one.Body.size());
    TRow crowd;
    int whole = 0;
    RunAttack(Server, Seconds, &otherLoad, crowd, [&](std::atomic<bool>&, double S) {
        std::vector<std::unique_ptr<testsupport::TSlowReaders>> attack;
        for (const char* from : {"127.0.0.2", "127.0.0.3"})
            attack.push_back(
                std::make_unique<testsupport::TSlowReaders>(port, 50, crowdLoad, 5120, from));
        std::this_thread::sleep_for(std::chrono::duration<double>(S));
        for (const auto& a : attack) {
            crowd.Attackers += a->Opened();
            crowd.AttackersDropped += a->Dropped();
            whole += a->Whole();
        }
    });
    PrintRow("crowd on one profile (2 addresses x 50 loads of a 4.5 MB answer read at 5 KB/s)",
             crowd, "load of another company's 100 KiB product");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("  attack: %d answers read whole; server RSS 5 s after: %ld MiB\n", whole,
                RssMiB(Server.Pid()));
    // The same crowd as desktops send it: each load with its own session, so
    // no two requests are alike.
    TRow desktops;
    RunAttack(Server, Seconds, &otherLoad, desktops, [&](std::atomic<bool>&, double S) {
        std::vector<std::unique_ptr<testsupport::TSlowReaders>> attack;
        for (int i = 0; i < 100; ++i) {
            auto r = testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-CROWD");
            r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_COMMAND_SESSION, 1000 + i);
            attack.push_back(std::make_unique<testsupport::TSlowReaders>(
                port, 1, WriteFrame(SaveMOToString(*r), 0), 5120,
                i % 2 ? "127.0.0.4" : "127.0.0.5"));
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(S));
        for (const auto& a : attack) {
            desktops.Attackers += a->Opened();
            desktops.AttackersDropped += a->Dropped();
        }
    });
    PrintRow("crowd of desktops on one profile (the same, each load with its own session)",
             desktops, "load of another company's 100 KiB product");
}

// The main database, company CMP-1 and its Products on the server at Port.
void AddProfiles(int Port, const std::vector<std::string>& Products) {
    auto client = testsupport::LoopbackClient(Port);
    client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase));
    auto company = testsupport::CommandRequest(cmdAddCompanyToDB, "CMP-1");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA,
                   testsupport::ProfileText({{"General", {{"Velocast/Company_UIN", "CMP-1"}}}}));
    client->SendCommandToServer(*company);
    for (const std::string& p : Products)
        client->SendCommandToServer(*testsupport::AddProductRequest("CMP-1", p));
}

// Saves clients each save a product of Records fields of 6,500 bytes once
// (again after each busy answer) while 4 clients load those products, on a
// server of its own (Exe) with a memory budget of BudgetMiB: its resident
// memory before and at the peak, against the budget.
void BudgetRow(const std::string& Exe, long BudgetMiB, int Records, int Saves) {
    testsupport::TServerProcess server(Exe);
    if (!testsupport::StartOnFreePort(
            server, "RequestMemoryBudget=" + std::to_string(BudgetMiB << 20) + "\r\n"))
        return;
    const int port = server.Port();
    std::vector<std::string> products, saves, loads;
    for (int i = 0; i < Saves; ++i) {
        products.push_back("PRD-MEM" + std::to_string(i));
        saves.push_back(
            testsupport::LargeProductSaveFrame("CMP-1", products.back(), Records, 6500));
        loads.push_back(WriteFrame(
            SaveMOToString(*testsupport::CommandRequest(cmdLoadProduct, "CMP-1", products.back())),
            0));
    }
    AddProfiles(port, products);
    testsupport::GuestCommand(port, saves[0]);
    testsupport::GuestCommand(port, loads[0]);
    const long before = RssMiB(server.Pid());
    long peak = before;
    std::atomic<bool> done{false};
    std::atomic<int> stored{0}, busy{0};
    TTally loaded;
    const auto t0 = Clock::now();
    std::vector<std::thread> savers, loaders;
    for (int i = 0; i < Saves; ++i)
        savers.emplace_back([&, i] {
            const testsupport::TSaveTries tries = testsupport::SaveTries(
                [&] { return testsupport::GuestCommand(port, saves[size_t(i)]); }, 100,
                std::chrono::milliseconds(100));
            stored += tries.Last() == 200;
            busy += tries.Busy();
        });
    for (int i = 0; i < 4; ++i)
        loaders.emplace_back([&, i] {
            for (int n = i; !done; ++n)
                loaded.Add(testsupport::GuestCommand(port, loads[size_t(n % Saves)]));
        });
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, RssMiB(server.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (auto& t : savers) t.join();
    const double took = Since(t0);
    done = true;
    for (auto& t : loaders) t.join();
    sampler.join();
    std::printf("budget (%d saves of %s MB beside 4 loaders, RequestMemoryBudget %ld MiB)\n", Saves,
                Fixed(Records * 6500 / 1e6, 2).c_str(), BudgetMiB);
    std::printf(
        "  saves: %d of %d stored in %s s, %d busy answers on the way; loads: %d "
        "answered (%d of them 200), %d busy, %d no answer\n",
        stored.load(), Saves, Fixed(took, 1).c_str(), busy.load(), loaded.Answered(),
        loaded.Ok.load(), loaded.Busy.load(), loaded.None.load());
    std::printf(
        "  server: RSS %ld MiB before, peak %ld MiB (growth %ld MiB against the budget's "
        "%ld)\n",
        before, peak, peak - before, BudgetMiB);
    server.Stop(SIGTERM);
    server.WaitExit(60000);
}

}  // namespace

int main(int argc, char** argv) {
    // Each figure is out as soon as it is known, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    testsupport::TServerProcess server(argc > 2 && argv[2][0] ? std::string(argv[2])
                                                              : testsupport::ServerExecutable());
    const std::string chosen = argc > 3 ? "," + std::string(argv[3]) + "," : std::string();
    const auto wanted = [&](const char* Name) {
        return chosen.empty() || chosen.find("," + std::string(Name) + ",") != std::string::npos;
    };
    // The server starts with the soft handle limit a service usually has.
    rlimit handles{};
    ::getrlimit(RLIMIT_NOFILE, &handles);
    const rlimit own = handles;
    handles.rlim_cur = std::min<rlim_t>(1024, handles.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &handles);
    const bool started = testsupport::StartOnFreePort(server);
    ::setrlimit(RLIMIT_NOFILE, &own);
    if (!started) return 1;
    const int port = server.Port();
    AddProfiles(port, {"PRD-HOT", "PRD-COLD"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long startRss = RssMiB(server.Pid()), startThreads = ThreadCount(server.Pid());
    std::printf("after start-up: RSS %ld MiB, %ld threads; load average %s\n", startRss,
                startThreads, testsupport::ReadWholeFile("/proc/loadavg").c_str());

    if (wanted("slow")) {
        TRow slow;
        RunAttack(server, seconds, nullptr, slow, [&](std::atomic<bool>&, double S) {
            testsupport::TSlowSenders senders(port, 150, 100000, 0, 1000);
            std::this_thread::sleep_for(std::chrono::duration<double>(S));
            slow.Attackers = senders.Opened();
            slow.AttackersDropped = senders.Dropped();
        });
        PrintRow("slow bodies (150 connections, 1 byte/s)", slow, nullptr);
    }

    if (wanted("large")) {
        const std::string large = testsupport::SmallCommandFrame(cmdAddCompanyToDB, 200 * 1024);
        TRow slowLarge;
        RunAttack(server, seconds, &large, slowLarge, [&](std::atomic<bool>&, double S) {
            testsupport::TSlowSenders senders(port, 64, 8u << 20, 1u << 20, 2000);
            std::this_thread::sleep_for(std::chrono::duration<double>(S));
            slowLarge.Attackers = senders.Opened();
            slowLarge.AttackersDropped = senders.Dropped();
        });
        PrintRow("slow large bodies (64 x 8 MiB, 1 MiB then 1 byte/2 s)", slowLarge,
                 "200 KiB command 26");
    }

    if (wanted("profile")) {
        const std::string hot = testsupport::ProductSaveFrame("CMP-1", "PRD-HOT", 2000, "hot");
        const std::string cold = testsupport::ProductSaveFrame("CMP-1", "PRD-COLD", 10, "cold");
        TRow lock;
        std::atomic<long> acks{0};
        std::atomic<long> longestMs{0};
        RunAttack(server, seconds, &cold, lock, [&](std::atomic<bool>& Stop, double S) {
            std::atomic<bool> done{false};
            std::vector<std::thread> clients;
            for (int i = 0; i < 100; ++i)
                clients.emplace_back([&] {
                    while (!done) {
                        const auto t = Clock::now();
                        const int status = testsupport::GuestCommand(port, hot);
                        // Like the desktop, it tries again soon after a busy answer.
                        if (status == 503)
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        if (status != 200) continue;
                        ++acks;
                        const long ms = long(Since(t) * 1000);
                        long seen = longestMs;
                        while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {}
                    }
                });
            std::this_thread::sleep_for(std::chrono::duration<double>(S));
            Stop = true;
            done = true;
            for (auto& t : clients) t.join();
        });
        lock.AttackAcks = acks;
        lock.LongestAck = double(longestMs) / 1000;
        PrintRow("one profile (100 clients saving 2,000 fields of one product)", lock,
                 "save of another product");
    }

    if (wanted("paced")) {
        // From the ordinary client's own address, and from three others at
        // once (their 150 connections fill the pool, past any one share).
        struct TPaced {
            const char* Name;
            std::size_t Size;
            double Rate;
            const char* Login;
            std::vector<const char*> From;
            int Each;
        };
        const TPaced table[] = {
            {"paced bodies (100 x 64 KiB at 4,608 B/s, no login, own address, reopened when "
             "answered)",
             64u << 10,
             4608,
             "",
             {"127.0.0.1"},
             100},
            {"paced bodies (100 x 1 MiB at 4,506 B/s, guest, own address, reopened when answered)",
             1u << 20,
             4096 * 1.1,
             "commonguest:",
             {"127.0.0.1"},
             100},
            {"paced bodies (3 other addresses x 50 x 1 MiB at 4,506 B/s, guest, reopened when "
             "answered)",
             1u << 20,
             4096 * 1.1,
             "commonguest:",
             {"127.0.0.2", "127.0.0.3", "127.0.0.4"},
             50},
        };
        for (const TPaced& t : table) {
            TRow paced;
            RunAttack(server, seconds, nullptr, paced, [&](std::atomic<bool>&, double S) {
                std::vector<std::unique_ptr<testsupport::TPacedSenders>> senders;
                for (const char* from : t.From)
                    senders.push_back(std::make_unique<testsupport::TPacedSenders>(
                        port, t.Each, t.Size, t.Rate, t.Login, from));
                std::this_thread::sleep_for(std::chrono::duration<double>(S));
                for (const auto& s : senders) {
                    paced.Attackers += s->Opened();
                    paced.AttackersDropped += s->Dropped();
                }
            });
            PrintRow(t.Name, paced, nullptr);
        }
    }

    if (wanted("readers")) {
        // A product whose answer is about 6 MB: 3,000 fields of 2,000 bytes.
        {
            auto client = testsupport::LoopbackClient(port);
            client->SendCommandToServer(*testsupport::AddProductRequest("CMP-1", "PRD-BIG"));
        }
        const std::string saveFrame =
            testsupport::LargeProductSaveFrame("CMP-1", "PRD-BIG", 3000, 2000);
        const int saved = testsupport::GuestCommand(port, saveFrame);
        const std::string load = WriteFrame(
            SaveMOToString(*testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-BIG")), 0);
        const testsupport::THttpReply one =
            testsupport::HttpRequest(port, QXDB_REQUEST_URI, "commonguest:", true, load);
        std::printf(
            "slow readers: the product saved with status %d; one load answers %d with "
            "%zu bytes\n",
            saved, one.Status, one.Body.size());
        struct TReaders {
            const char* Name;
            std::vector<const char*> From;
        };
        const TReaders table[] = {
            {"slow readers (50 x a 6 MB answer read at 1 KB/s, one other address)", {"127.0.0.2"}},
            {"slow readers (2 addresses x 50 x a 6 MB answer read at 1 KB/s)",
             {"127.0.0.2", "127.0.0.3"}},
        };
        for (const TReaders& t : table) {
            TRow readers;
            int whole = 0;
            RunAttack(server, seconds, nullptr, readers, [&](std::atomic<bool>&, double S) {
                std::vector<std::unique_ptr<testsupport::TSlowReaders>> attack;
                for (const char* from : t.From)
                    attack.push_back(
                        std::make_unique<testsupport::TSlowReaders>(port, 50, load, 1024, from));
                std::this_thread::sleep_for(std::chrono::duration<double>(S));
                for (const auto& a : attack) {
                    readers.Attackers += a->Opened();
                    readers.AttackersDropped += a->Dropped();
                    whole += a->Whole();
                }
            });
            PrintRow(t.Name, readers, nullptr);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::printf("  attack: %d answers read whole; server RSS 5 s after: %ld MiB\n", whole,
                        RssMiB(server.Pid()));
        }
    }

    if (wanted("crowd")) CrowdOnOneProfile(server, seconds);

    if (wanted("addresses")) {
        TRow many;
        for (const char* p : {"PRD-S8", "PRD-S12", "PRD-S16"}) {
            auto client = testsupport::LoopbackClient(port);
            client->SendCommandToServer(*testsupport::AddProductRequest("CMP-1", p));
        }
        std::atomic<int> stored{0}, storedFirst{0};
        RunAttack(server, seconds, nullptr, many, [&](std::atomic<bool>&, double S) {
            std::vector<std::unique_ptr<testsupport::TPacedSenders>> senders;
            for (int a = 0; a < 32; ++a)
                senders.push_back(std::make_unique<testsupport::TPacedSenders>(
                    port, 16, 256u << 10, 6144,
                    "commonguest:", "127.0.1." + std::to_string(a + 1)));
            std::vector<std::thread> saves;
            const std::pair<const char*, double> slow[] = {
                {"PRD-S8", 8192}, {"PRD-S12", 12288}, {"PRD-S16", 16384}};
            for (const auto& [product, rate] : slow)
                saves.emplace_back([&, product = product, rate = rate] {
                    // About 200 KiB.
                    const std::string frame =
                        testsupport::ProductSaveFrame("CMP-1", product, 6000, "slow save");
                    // Sent again after a busy answer's Retry-After, as a
                    // user would save again: three tries at most.
                    const testsupport::TSaveTries tries =
                        testsupport::PacedSaveTries(port, frame, rate, 3, std::chrono::seconds(5));
                    std::printf("  slow save of %s at %s B/s: status %s\n", product,
                                Fixed(rate, 0).c_str(), tries.Text().c_str());
                    if (tries.Statuses.front() == 200) ++storedFirst;
                    if (tries.Last() == 200) ++stored;
                });
            std::this_thread::sleep_for(std::chrono::duration<double>(S));
            for (auto& t : saves) t.join();
            for (const auto& s : senders) {
                many.Attackers += s->Opened();
                many.AttackersDropped += s->Dropped();
            }
        });
        PrintRow("many addresses (32 x 16 x 256 KiB bodies at 6,144 B/s)", many, nullptr);
        std::printf(
            "  legitimate slow saves (200 KiB at 8, 12, 16 KiB/s): %d of 3 stored at the first "
            "try, %d of 3 within three tries\n",
            storedFirst.load(), stored.load());
    }

    if (wanted("missinglog")) {
        const bench::TMissingCompanyLogFigures f = bench::MissingCompanyLogAttack(server, seconds);
        std::printf(
            "missing-company log (6 guests, commands 21, 11, 25, 15, 10 for new missing "
            "companies): %ld commands in %s s, %ld failed, log grew %ju bytes (%s "
            "bytes a command)\n",
            f.Commands, Fixed(f.Seconds, 1).c_str(), f.Failed, f.LogBytes,
            Fixed(f.BytesPerCommand(), 2).c_str());
    }

    if (wanted("failed")) {
        // Failed commands: the log's growth and whether the server's own events
        // still get in.
        {
            const uintmax_t before = testsupport::ServerLogBytes(server.DataFolder);
            std::atomic<long> sent{0};
            std::atomic<bool> done{false};
            std::vector<std::thread> clients;
            const auto t0 = Clock::now();
            for (int i = 0; i < 8; ++i)
                clients.emplace_back([&, i] {
                    for (long n = 0; !done; ++n) {
                        testsupport::GuestCommand(
                            port, WriteFrame("[General]\r\nCommand=21\r\nCompanyUIN=NONE-" +
                                                 std::to_string(i) + "-" + std::to_string(n) +
                                                 "\r\nCommandSession=1\r\n\r\n",
                                             0));
                        ++sent;
                    }
                });
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            done = true;
            for (auto& t : clients) t.join();
            const double took = Since(t0);
            const uintmax_t grown = testsupport::ServerLogBytes(server.DataFolder) - before;
            server.Stop(SIGHUP);
            bool reloaded = false;
            for (int i = 0; i < 100 && !reloaded; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                reloaded =
                    testsupport::DecodedServerLog(server.DataFolder).find("Reloaded on SIGHUP") !=
                    std::string::npos;
            }
            std::printf("failed commands (8 guest clients, command 21 for missing companies)\n");
            std::printf(
                "  %ld commands in %s s (%s a second); log grew by %ju bytes (%s bytes "
                "a command); SIGHUP after them %s\n",
                sent.load(), Fixed(took, 1).c_str(), Fixed(double(sent) / took, 0).c_str(), grown,
                Fixed(double(grown) / double(sent), 1).c_str(),
                reloaded ? "logged" : "MISSING from the log");
        }
    }

    if (wanted("silent")) {
        const std::string list =
            testsupport::SmallCommandFrame(cmdGetCompaniesAndProductsCacheList);
        const std::string save = testsupport::SmallCommandFrame(cmdAddCompanyToDB, 200 * 1024);
        testsupport::TTally late, lateSave;
        std::vector<double> ms;
        const long rss0 = RssMiB(server.Pid());
        long threadsPeak = 0;
        int reopened = 0;
        {
            testsupport::TSilentCrowd crowd(port, 100, 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto t0 = Clock::now();
            while (Since(t0) < seconds) {
                const auto c0 = Clock::now();
                late.Add(testsupport::LateCommand(port, list, 20));
                ms.push_back(Since(c0) * 1000);
                lateSave.Add(testsupport::LateCommand(port, save, 20));
                threadsPeak = std::max(threadsPeak, ThreadCount(server.Pid()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            reopened = crowd.Reopened();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("silent crowd (100 addresses x 3 connections sending nothing)\n");
        std::printf(
            "  command 40 sent 20 ms after connecting: %d of %d answered (%d got 503), p50 %s ms\n",
            late.Answered(), late.Total(), late.Busy.load(),
            PlainFloatText(ms.empty() ? 0.0 : ms[ms.size() / 2], 'f', 1).c_str());
        std::printf(
            "  200 KiB command sent 20 ms after connecting: %d of %d answered (%d got 503)\n",
            lateSave.Answered(), lateSave.Total(), lateSave.Busy.load());
        std::printf(
            "  crowd connections closed by the server: %d; server threads peak %ld, RSS %ld "
            "-> %ld MiB\n",
            reopened, threadsPeak, rss0, RssMiB(server.Pid()));
    }

    if (wanted("drain")) {
        const std::string save = testsupport::SmallCommandFrame(cmdAddCompanyToDB, 200 * 1024);
        testsupport::TTally saves;
        int opened = 0;
        {
            testsupport::TPacedSenders crowd(port, 300, 1u << 20, 5000, "commonguest:", "127.0.0.5",
                                             true);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const auto t0 = Clock::now();
            while (Since(t0) < seconds) {
                saves.Add(testsupport::LateCommand(port, save, 0, "127.0.0.5"));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            opened = crowd.Opened();
        }
        std::printf(
            "drain (300 connections sending 1 MiB bodies at 5 KB/s past their answers, "
            "and a client of their address)\n");
        std::printf(
            "  200 KiB command: %d of %d answered (%d of them 200), %d got 503, %d no answer; "
            "crowd connections opened %d\n",
            saves.Answered(), saves.Total(), saves.Ok.load(), saves.Busy.load(), saves.None.load(),
            opened);
    }

    if (wanted("missing")) {
        TRow missing;
        TTally loads;
        std::atomic<long> loadMs{0};
        RunAttack(server, seconds, nullptr, missing, [&](std::atomic<bool>& Stop, double S) {
            std::atomic<bool> done{false};
            std::vector<std::thread> clients;
            for (int i = 0; i < 100; ++i)
                clients.emplace_back([&, i] {
                    for (long n = 0; !done; ++n) {
                        const auto t = Clock::now();
                        loads.Add(testsupport::GuestCommand(
                            port, WriteFrame("[General]\r\nCommand=21\r\nCompanyUIN=GONE-" +
                                                 std::to_string(i) + "\r\nCommandSession=1\r\n\r\n",
                                             0)));
                        loadMs += long(Since(t) * 1000);
                    }
                });
            std::this_thread::sleep_for(std::chrono::duration<double>(S));
            Stop = true;
            done = true;
            for (auto& t : clients) t.join();
        });
        PrintRow("missing company (100 guest clients load companies that do not exist)", missing,
                 nullptr);
        std::printf(
            "  attack: %d loads, %s ms each on average; %d answered (the command's failure), "
            "%d got 503, %d no answer\n",
            loads.Total(),
            Fixed(loads.Total() ? double(loadMs) / double(loads.Total()) : 0.0, 1).c_str(),
            loads.Answered(), loads.Busy.load(), loads.None.load());
        if (const testsupport::TFirebirdServer firebird; !firebird.Running()) {
            std::printf("  on a Firebird server: not measured, %s\n", firebird.Error().c_str());
        } else {
            testsupport::TTempFolder folder("mv-bench-fb");
            testsupport::TServerProcess remote(server.Executable);
            if (testsupport::StartOnFreePort(
                    remote, "QXRemoteDBPath=" + firebird.Prefix() + folder.Path +
                                "/\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" +
                                firebird.Password() + "\r\n")) {
                AddProfiles(remote.Port(), {});
                const auto t = Clock::now();
                testsupport::GuestCommand(
                    remote.Port(),
                    WriteFrame(
                        "[General]\r\nCommand=21\r\nCompanyUIN=GONE\r\nCommandSession=1\r\n\r\n",
                        0));
                std::printf("  on a Firebird server: one missing-company load took %s s\n",
                            Fixed(Since(t), 2).c_str());
                remote.Stop(SIGTERM);
                remote.WaitExit(60000);
            }
        }
    }

    if (wanted("budget"))
        for (const int saves : {8, 16}) BudgetRow(server.Executable, 64, 1000, saves);

    if (wanted("idle")) {
        std::printf("idle after the load:\n");
        for (int s = 0; s <= 60; s += 15) {
            if (s) std::this_thread::sleep_for(std::chrono::seconds(15));
            std::printf("  after %2d s: RSS %ld MiB, %ld threads\n", s, RssMiB(server.Pid()),
                        ThreadCount(server.Pid()));
        }
    }

    const auto t0 = Clock::now();
    server.Stop(SIGTERM);
    const int code = server.WaitExit(60000);
    std::printf("SIGTERM: ended after %s s with exit code %d\n", Fixed(Since(t0), 2).c_str(), code);
    std::printf("load average at the end: %s", testsupport::ReadWholeFile("/proc/loadavg").c_str());
    return code == 0 ? 0 : 1;
}
