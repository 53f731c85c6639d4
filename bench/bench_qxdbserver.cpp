// DEPS: mv_server_core
// Load on the real QXDBServer program: it is started on a temporary data
// folder with its default settings (default slot count), a company and a
// product are added, then N kept-alive command clients send command 11 for
// a while; "/status.dl" is timed on its own afterwards.
//
//   bench_qxdbserver <path of QXDBServer> [clients, default 50] [seconds, default 10]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "tests/support/ServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, size_t(P / 100.0 * double(V.size())))];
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

std::string Profile(const std::vector<std::pair<std::string, std::string>>& General,
                    const std::vector<std::pair<std::string, std::string>>& Site) {
    TMultiOptions mo;
    for (const auto& [k, v] : General) mo.AddItem2("General")->SetItems(k, v);
    for (const auto& [k, v] : Site) mo.AddItem2("Site One")->SetItems(k, v);
    TStringStream out;
    mo.SaveToStream(out);
    return out.DataString();
}

std::unique_ptr<TCommandClient> Client(int Port) {
    TCommandClientSettings s;
    s.Host = "127.0.0.1";
    s.Port = std::to_string(Port);
    s.Login = "commonguest";
    return std::make_unique<TCommandClient>(s, [](const std::string&) {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_qxdbserver <QXDBServer> [clients] [seconds]\n");
        return 2;
    }
    const int clients = argc > 2 ? std::atoi(argv[2]) : 50;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    testsupport::TServerProcess server(argv[1]);
    server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    const int port = server.Port();
    auto setup = Client(port);
    setup->SendCommandToServer(*Request(cmdCreateMainDatabase));
    auto company = Request(cmdAddCompanyToDB, "CMP-A");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, Profile({{"Velocast/Company_UIN", "CMP-A"}}, {}));
    setup->SendCommandToServer(*company);
    std::vector<std::pair<std::string, std::string>> site;
    for (int i = 0; i < 20; ++i)
        site.emplace_back("Field" + std::to_string(i), "value " + std::to_string(i));
    auto product = Request(cmdAddProductToDB, "CMP-A", "PRD-1");
    product->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(KEY_DATA, Profile({{"Velocast/Company_UIN", "CMP-A"},
                                      {"Velocast/Product_UIN", "PRD-1"},
                                      {"Program_Info/Program_Name", "Bench"}},
                                     site));
    if (setup->SendCommandToServer(*product) != 0) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<int> failures{0}, busy{0};
    std::vector<std::thread> threads;
    // The first two seconds open the slots' connections and prepare their
    // statements; the figures are of warm connections.
    std::atomic<bool> measuring{false};
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            auto client = Client(port);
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
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    const double elapsed = Ms(Clock::now() - start) / 1000.0;
    for (auto& t : threads) t.join();
    std::printf(
        "QXDBServer, command 11, %d clients: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, "
        "%d failed, %d answered 1505 (%zu requests)\n",
        clients, double(latencies.size()) / elapsed, Percentile(latencies, 50),
        Percentile(latencies, 99), failures.load(), busy.load(), latencies.size());

    std::vector<double> status;
    for (int i = 0; i < 300; ++i) {
        const auto t0 = Clock::now();
        if (server.Request("/status.dl").Status != 200) ++failures;
        status.push_back(Ms(Clock::now() - t0));
    }
    std::printf("QXDBServer, /status.dl: p50 %.2f ms, p99 %.2f ms\n", Percentile(status, 50),
                Percentile(status, 99));
    server.Stop();
    server.WaitExit();
    return failures.load() == 0 ? 0 : 2;
}
