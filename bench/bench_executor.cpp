// DEPS: mv_server_core
// Figures of the command executor behind the intermediate server: an
// in-process module server on 127.0.0.1 with the "QXDBIServer" module over
// real embedded database files, driven by the real command client.
//
//   bench_executor [clients, default 50] [seconds for the load round, default 5]
//
// Prints: command 11 from N concurrent kept-alive clients (requests/s, p50,
// p99, failures and 1505 answers), command 10 on the quick path (an
// up-to-date client without changes), command 40 with 1,000 products and 100
// companies (the answer compressed), and "/status.dl".

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unitOptionsList.h"
#include "bench/BenchSupport.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "platform/db/FIBEngine.h"
#include "server/core/unitAccountDB.h"
#include "server/core/unitExtServer.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitQXDBIServerModule.h"
#include "server/core/unitServerEnv.h"
#include "server/core/unitServerInfoModule.h"
#include "server/core/unitServerStatus.h"
#include "tests/support/ServerProcess.h"

namespace {

using bench::Clock;
using bench::Ms;
using bench::Percentile;
using testsupport::CommandRequest;

// Writes the bulk rows that command 40 is measured on, going straight to the database file instead
// of through the server. If the file cannot be opened it returns without adding anything, and the
// caller gets no result to test.
void Fill(const std::string& MainPath) {
    TAccountDB db;
    if (db.OpenDatabase(MainPath) != 0) return;
    db.SetTransactionMode(0);
    // One transaction covers all 1,100 records, so the commit at the end is the single point where
    // companies and products are stored together.
    db.StartTransaction();
    db.AddDBCompanySmartStart();
    for (int c = 0; c < 100; ++c) {
        TDBCompany company;
        company.QX_CompanyUIN = "CMP-B" + std::to_string(c);
        company.QX_CompanyRev = 16;
        company.CI_CompanyName = "Company " + std::to_string(c);
        db.AddDBCompanySmart(&company);
    }
    db.AddDBProductSmartStart();
    for (int p = 0; p < 1000; ++p) {
        TDBProduct product;
        product.QX_ProductUIN = "PRD-B" + std::to_string(p);
        // The remainder spreads the products evenly, ten to a company: product 250 gets CMP-B50,
        // as do 50, 150 and so on up to 950. Changing either loop's count must keep this number
        // within the companies made above.
        product.QX_CompanyUIN = "CMP-B" + std::to_string(p % 100);
        product.QX_ProductRev = 16;
        product.PI_ProgramName = "Program " + std::to_string(p);
        product.PI_ProgramVersion = "1." + std::to_string(p);
        product.PD_E_CharDesc80 = "A short description of program " + std::to_string(p);
        db.AddDBProductSmart(&product);
    }
    db.CommitTransaction();
    db.CloseDatabase();
}

// An in-process module server on 127.0.0.1 over the folder's databases.
std::unique_ptr<TExtServer> StartServer(const std::string& dir, const std::string& dbFolder) {
    FIBSetEngineFolders(dir);
    auto options = std::make_shared<TOptionsList>();
    options->SetItems("QXRemoteDBPath", dbFolder);
    TServerEnvironment env;
    env.Options = options;
    env.DataFolder = env.ProgramFolder = dir + "/";
    env.DumpFolder = dir + "/Dump/";
    SetServerEnvironment(env);
    RegisterExtServerModule<TQXDBIServerModule>();
    RegisterExtServerModule<TInfoHTTPServer>();

    auto server = std::make_unique<TExtServer>(0, 0, false, false, 0);
    server->HTTPServer()->BindAddress = "127.0.0.1";
    // The hook hands requests to the status handler, which is how "/status.dl" is answered without
    // a module of its own.
    server->OnRequestHook = [](TExtServer* S, THTTPBackendInfo& Info) {
        return HandleStatusRequest(S, Info);
    };
    server->Start();
    // Waits for the listener, since main asks for the port number right after this function
    // returns.
    server->WaitListening(5000);
    return server;
}

// Command 11 straight into one executor (no HTTP, no frames).
void BenchOneExecutor(int rounds) {
    TQXDBClassDirect exec;
    std::vector<double> direct;
    for (int i = 0; i < rounds; ++i) {
        auto req = CommandRequest(cmdLoadProduct, "CMP-A", "PRD-1");
        const auto t0 = Clock::now();
        exec.ProcessCommand(req.get(), cmdLoadProduct, TUserInfo{});
        direct.push_back(Ms(Clock::now() - t0));
    }
    std::printf("command 11 in one executor: p50 %.2f ms, p99 %.2f ms\n", Percentile(direct, 50),
                Percentile(direct, 99));
}

// Command 11 straight into N executors on N threads.
void BenchExecutorThreads(int clients) {
    std::atomic<bool> halt{false};
    std::atomic<long> done{0};
    std::vector<std::thread> pool;
    for (int c = 0; c < clients; ++c)
        pool.emplace_back([&] {
            TQXDBClassDirect exec;
            while (!halt) {
                auto req = CommandRequest(cmdLoadProduct, "CMP-A", "PRD-1");
                exec.ProcessCommand(req.get(), cmdLoadProduct, TUserInfo{});
                ++done;
            }
        });
    // The first two seconds are a warm-up that does not count. The rate comes from the difference
    // of two readings three seconds apart: 4,000 commands before and 10,000 after give 2,000
    // commands/s.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = done.load();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after = done.load();
    halt = true;
    // The threads hold references to halt and done, so they must be joined before these locals go
    // away.
    for (auto& t : pool) t.join();
    std::printf("command 11 in %d executors on %d threads: %.0f commands/s\n", clients, clients,
                double(after - before) / 3.0);
}

// Command 10 on its quick path (nothing changed since the load); returns failures.
int BenchQuickSync(TCommandClient& client) {
    int failures = 0;
    auto load = CommandRequest(cmdLoadProduct, "CMP-A", "PRD-1");
    client.SendCommandToServer(*load);
    // The answer is read from the same object that carried the request. That is also why the loop
    // builds a new request for every round.
    const std::string rev = load->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
    const std::string ts = load->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
    std::vector<double> sync;
    for (int i = 0; i < 300; ++i) {
        auto req = CommandRequest(cmdSyncAndSaveProduct, "CMP-A", "PRD-1");
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_MAIN_RECORD_REVISION, rev);
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_SECTIONS_TIME_STAMP, ts);
        const auto t0 = Clock::now();
        if (client.SendCommandToServer(*req) != 0) ++failures;
        sync.push_back(Ms(Clock::now() - t0));
    }
    std::printf("command 10, quick path: p50 %.2f ms, p99 %.2f ms\n", Percentile(sync, 50),
                Percentile(sync, 99));
    return failures;
}

// Command 40 over 1,000 products and 100 companies; returns failures.
int BenchCacheList(TCommandClient& client, const std::string& dbFolder) {
    int failures = 0;
    // Filling happens here and not at the start, so the executor figures and the load round before
    // it run on the small database.
    Fill(dbFolder + "main.rdb");
    std::vector<double> list;
    size_t answerBytes = 0;
    for (int i = 0; i < 30; ++i) {
        auto req = CommandRequest(cmdGetCompaniesAndProductsCacheList);
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_COMPANIES_CACHE_LIST, "TRUE");
        const auto t0 = Clock::now();
        if (client.SendCommandToServer(*req) != 0) ++failures;
        list.push_back(Ms(Clock::now() - t0));
        // Overwritten in every round, so the size printed is that of the last answer.
        answerBytes = req->GetItemByID(SECTION_PRODUCTS_SHORT_DATA)->Items(KEY_DATA).size();
    }
    // The 1001 and 101 are fixed text, not counted from the answer: the records added by Fill and
    // one of each from before. Change them together with the loops in Fill.
    std::printf(
        "command 40, 1001 products / 101 companies: p50 %.2f ms, max %.2f ms "
        "(product list %zu bytes before compression)\n",
        Percentile(list, 50), Percentile(list, 100), answerBytes);
    return failures;
}

// The status page; returns failures.
int BenchStatusPage(int port) {
    int failures = 0;
    std::vector<double> status;
    for (int i = 0; i < 300; ++i) {
        const auto t0 = Clock::now();
        if (testsupport::HttpRequest(port, "/status.dl").Status != 200) ++failures;
        status.push_back(Ms(Clock::now() - t0));
    }
    std::printf("/status.dl: p50 %.2f ms, p99 %.2f ms\n", Percentile(status, 50),
                Percentile(status, 99));
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/bench_executor.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string dbFolder = dir + "/QXDB/";
    auto server = StartServer(dir, dbFolder);
    const int port = server->GetListenPort();

    auto setup = testsupport::LoopbackClient(port);
    // The profile must be in place before any measurement, because commands 10 and 11 ask for it
    // by its identifiers.
    if (!bench::AddLoadProfile(
            *setup, {{"Program_Descriptions/English/Char_Desc_2000", std::string(1500, 'd')}},
            {"Site One", "Site Two"})) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }

    // Any third argument raises the rounds from 300 to 3,000. If it is the word "direct", the
    // measurements through the server are left out as well and failures stays 0.
    BenchOneExecutor(argc > 3 ? 3000 : 300);
    BenchExecutorThreads(clients);
    int failures = 0;
    if (argc <= 3 || std::string(argv[3]) != "direct") {
        const bench::TLoadFigures round = bench::RunLoadRound(port, clients, seconds);
        bench::PrintLoadFigures("", clients, round);
        failures = round.Failures + BenchQuickSync(*setup) + BenchCacheList(*setup, dbFolder) +
                   BenchStatusPage(port);
    }

    // The order matters: the server goes first, as it works on the databases, then the engine is
    // shut down, and only then are the files deleted.
    server.reset();
    FIBShutdown();
    std::filesystem::remove_all(dir);
    // The exit code is 2 when any counted request failed and 1 when the set-up did; slow figures
    // do not change it.
    return failures == 0 ? 0 : 2;
}
