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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unitOptionsList.h"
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

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    const size_t i = std::min(V.size() - 1, size_t(P / 100.0 * double(V.size())));
    return V[i];
}

std::unique_ptr<TMultiOptions> Request(int32_t Command, const std::string& Company = "",
                                       const std::string& Product = "") {
    auto mo = std::make_unique<TMultiOptions>();
    TOptionsList* g = mo->AddItem2(SECTION_GENERAL);
    g->SetInts(KEY_COMMAND, Command);
    g->SetItems(KEY_COMPANY_UIN, Company);
    g->SetItems(KEY_PRODUCT_UIN, Product);
    return mo;
}

std::string Profile(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>&
        Sections) {
    TMultiOptions mo;
    for (const auto& [name, lines] : Sections) {
        TOptionsList* s = mo.AddItem2(name);
        for (const auto& [k, v] : lines) s->SetItems(k, v);
    }
    std::string text;
    TQXDBClassDirect::SaveMOToString(&mo, text);
    return text;
}

std::unique_ptr<TCommandClient> Client(int Port) {
    TCommandClientSettings s;
    s.Host = "127.0.0.1";
    s.Port = std::to_string(Port);
    s.Login = "commonguest";
    return std::make_unique<TCommandClient>(s, [](const std::string&) {});
}

int Get(int Port, const std::string& Path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    const std::string req = "GET " + Path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
    ::close(fd);
    return all.size() > 12 ? std::atoi(all.c_str() + 9) : -1;
}

void Fill(const std::string& MainPath) {
    TAccountDB db;
    if (db.OpenDatabase(MainPath) != 0) return;
    db.SetTransactionMode(0);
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

// The module server on 127.0.0.1 over the databases of Dir.
std::unique_ptr<TExtServer> StartServer(const std::string& Dir, const std::string& DbFolder) {
    FIBSetEngineFolders(Dir);
    auto options = std::make_shared<TOptionsList>();
    options->SetItems("QXRemoteDBPath", DbFolder);
    TServerEnvironment env;
    env.Options = options;
    env.DataFolder = env.ProgramFolder = Dir + "/";
    env.DumpFolder = Dir + "/Dump/";
    SetServerEnvironment(env);
    RegisterExtServerModule<TQXDBIServerModule>();
    RegisterExtServerModule<TInfoHTTPServer>();

    auto server = std::make_unique<TExtServer>(0, 0, false, false, 0);
    server->HTTPServer()->BindAddress = "127.0.0.1";
    server->OnRequestHook = [](TExtServer* S, THTTPBackendInfo& Info) {
        return HandleStatusRequest(S, Info);
    };
    server->Start();
    server->WaitListening(5000);
    return server;
}

// The main database with company CMP-A and its product PRD-1 (two sites).
bool CreateProfiles(TCommandClient& Setup) {
    Setup.SendCommandToServer(*Request(cmdCreateMainDatabase));
    auto company = Request(cmdAddCompanyToDB, "CMP-A");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, Profile({{"General", {{"Velocast/Company_UIN", "CMP-A"}}}}));
    Setup.SendCommandToServer(*company);
    std::vector<std::pair<std::string, std::string>> site;
    for (int i = 0; i < 20; ++i)
        site.emplace_back("Field" + std::to_string(i), "value " + std::to_string(i));
    auto product = Request(cmdAddProductToDB, "CMP-A", "PRD-1");
    product->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(
            KEY_DATA,
            Profile({{"General",
                      {{"Velocast/Company_UIN", "CMP-A"},
                       {"Velocast/Product_UIN", "PRD-1"},
                       {"Program_Info/Program_Name", "Bench"},
                       {"Program_Descriptions/English/Char_Desc_2000", std::string(1500, 'd')}}},
                     {"Site One", site},
                     {"Site Two", site}}));
    return Setup.SendCommandToServer(*product) == 0;
}

// Command 11 straight into one executor (no HTTP, no frames).
void BenchOneExecutor(int Rounds) {
    TQXDBClassDirect exec;
    std::vector<double> direct;
    for (int i = 0; i < Rounds; ++i) {
        auto req = Request(cmdLoadProduct, "CMP-A", "PRD-1");
        const auto t0 = Clock::now();
        exec.ProcessCommand(req.get(), cmdLoadProduct, TUserInfo{});
        direct.push_back(Ms(Clock::now() - t0));
    }
    std::printf("command 11 in one executor: p50 %.2f ms, p99 %.2f ms\n", Percentile(direct, 50),
                Percentile(direct, 99));
}

// Command 11 straight into N executors on N threads.
void BenchExecutorThreads(int Clients) {
    std::atomic<bool> halt{false};
    std::atomic<long> done{0};
    std::vector<std::thread> pool;
    for (int c = 0; c < Clients; ++c)
        pool.emplace_back([&] {
            TQXDBClassDirect exec;
            while (!halt) {
                auto req = Request(cmdLoadProduct, "CMP-A", "PRD-1");
                exec.ProcessCommand(req.get(), cmdLoadProduct, TUserInfo{});
                ++done;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long before = done.load();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after = done.load();
    halt = true;
    for (auto& t : pool) t.join();
    std::printf("command 11 in %d executors on %d threads: %.0f commands/s\n", Clients, Clients,
                double(after - before) / 3.0);
}

// Command 11 from N kept-alive clients; the number of failed requests.
int BenchClients(int Port, int Clients, int Seconds) {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<int> failures{0}, busy{0};
    std::vector<std::thread> threads;
    // The first two seconds open the slots' connections and prepare their
    // statements; the figures are of warm connections.
    std::atomic<bool> measuring{false};
    for (int c = 0; c < Clients; ++c)
        threads.emplace_back([&] {
            auto client = Client(Port);
            std::vector<double> mine;
            while (!stop) {
                auto req = Request(cmdLoadProduct, "CMP-A", "PRD-1");
                const auto t0 = Clock::now();
                const int32_t r = client->SendCommandToServer(*req);
                if (measuring) mine.push_back(Ms(Clock::now() - t0));
                if (r == QXDB_STATUS_NO_FREE_SLOT) ++busy;
                if (r != 0) ++failures;
            }
            std::lock_guard<std::mutex> g(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = Clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    stop = true;
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    for (auto& t : threads) t.join();
    std::printf(
        "command 11, %d clients: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, %d failed, "
        "%d answered 1505 (%zu requests)\n",
        Clients, double(latencies.size()) / elapsed, Percentile(latencies, 50),
        Percentile(latencies, 99), failures.load(), busy.load(), latencies.size());
    return failures.load();
}

// Command 10 from an up-to-date client without changes; the failures.
int BenchQuickPath(TCommandClient& Setup) {
    int failures = 0;
    auto load = Request(cmdLoadProduct, "CMP-A", "PRD-1");
    Setup.SendCommandToServer(*load);
    const std::string rev = load->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
    const std::string ts = load->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
    std::vector<double> sync;
    for (int i = 0; i < 300; ++i) {
        auto req = Request(cmdSyncAndSaveProduct, "CMP-A", "PRD-1");
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_MAIN_RECORD_REVISION, rev);
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_SECTIONS_TIME_STAMP, ts);
        const auto t0 = Clock::now();
        if (Setup.SendCommandToServer(*req) != 0) ++failures;
        sync.push_back(Ms(Clock::now() - t0));
    }
    std::printf("command 10, quick path: p50 %.2f ms, p99 %.2f ms\n", Percentile(sync, 50),
                Percentile(sync, 99));
    return failures;
}

// Command 40 over 1,000 more products and 100 more companies; the failures.
int BenchCacheList(TCommandClient& Setup, const std::string& MainPath) {
    int failures = 0;
    Fill(MainPath);
    std::vector<double> list;
    size_t answerBytes = 0;
    for (int i = 0; i < 30; ++i) {
        auto req = Request(cmdGetCompaniesAndProductsCacheList);
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_COMPANIES_CACHE_LIST, "TRUE");
        const auto t0 = Clock::now();
        if (Setup.SendCommandToServer(*req) != 0) ++failures;
        list.push_back(Ms(Clock::now() - t0));
        answerBytes = req->GetItemByID(SECTION_PRODUCTS_SHORT_DATA)->Items(KEY_DATA).size();
    }
    std::printf(
        "command 40, 1001 products / 101 companies: p50 %.2f ms, max %.2f ms "
        "(product list %zu bytes before compression)\n",
        Percentile(list, 50), Percentile(list, 100), answerBytes);
    return failures;
}

// "/status.dl"; the failures.
int BenchStatusPage(int Port) {
    int failures = 0;
    std::vector<double> status;
    for (int i = 0; i < 300; ++i) {
        const auto t0 = Clock::now();
        if (Get(Port, "/status.dl") != 200) ++failures;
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
    char tmpl[] = "/tmp/bench_executor.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string dbFolder = dir + "/QXDB/";
    auto server = StartServer(dir, dbFolder);
    const int port = server->GetListenPort();
    auto finish = [&](int Code) {
        server.reset();
        FIBShutdown();
        std::filesystem::remove_all(dir);
        return Code;
    };

    auto setup = Client(port);
    if (!CreateProfiles(*setup)) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    BenchOneExecutor(argc > 3 ? 3000 : 300);
    BenchExecutorThreads(clients);
    if (argc > 3 && std::string(argv[3]) == "direct") return finish(0);

    int failures = BenchClients(port, clients, seconds);
    failures += BenchQuickPath(*setup);
    failures += BenchCacheList(*setup, dbFolder + "main.rdb");
    failures += BenchStatusPage(port);
    return finish(failures == 0 ? 0 : 2);
}
