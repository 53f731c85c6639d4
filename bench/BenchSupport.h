// What the benchmarks share: milliseconds and percentiles of timings, a
// scratch folder that holds the embedded engine's files, and the load round
// of kept-alive command clients against an intermediate server together with
// the profile it reads.
#pragma once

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
#include <utility>
#include <vector>

#include "bench/BenchTiming.h"
#include "common/unitCommandProtocol.h"
#include "platform/db/FIBEngine.h"
#include "tests/support/CommandRequests.h"

namespace bench {

// A folder of the benchmark's own below TMPDIR (or /tmp), holding the
// embedded engine's lock and temporary files too; removed at the end.
struct TBenchFolder {
    std::filesystem::path Dir;
    explicit TBenchFolder(const std::string& Name) {
        const char* tmp = std::getenv("TMPDIR");
        Dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
              ("mvbench-" + Name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        FIBSetEngineFolders(Dir.string());
    }
    ~TBenchFolder() { std::filesystem::remove_all(Dir); }
    TBenchFolder(const TBenchFolder&) = delete;
    TBenchFolder& operator=(const TBenchFolder&) = delete;
};

// Makes the main database and adds company CMP-A and its product PRD-1: the
// product's General section holds its identifiers, the name "Bench" and
// ExtraGeneral; each of Sites is a section of twenty fields. False when the
// product was refused.
inline bool AddLoadProfile(TCommandClient& Setup,
                           const std::vector<std::pair<std::string, std::string>>& ExtraGeneral,
                           const std::vector<std::string>& Sites) {
    using testsupport::CommandRequest;
    using testsupport::ProfileText;
    Setup.SendCommandToServer(*CommandRequest(cmdCreateMainDatabase));
    auto company = CommandRequest(cmdAddCompanyToDB, "CMP-A");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General", {{"Velocast/Company_UIN", "CMP-A"}}}}));
    Setup.SendCommandToServer(*company);
    testsupport::TProfileSections sections = {{"General",
                                               {{"Velocast/Company_UIN", "CMP-A"},
                                                {"Velocast/Product_UIN", "PRD-1"},
                                                {"Program_Info/Program_Name", "Bench"}}}};
    sections[0].second.insert(sections[0].second.end(), ExtraGeneral.begin(), ExtraGeneral.end());
    std::vector<std::pair<std::string, std::string>> site;
    for (int i = 0; i < 20; ++i)
        site.emplace_back("Field" + std::to_string(i), "value " + std::to_string(i));
    for (const std::string& name : Sites) sections.emplace_back(name, site);
    auto product = CommandRequest(cmdAddProductToDB, "CMP-A", "PRD-1");
    product->AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_DATA, ProfileText(sections));
    return Setup.SendCommandToServer(*product) == 0;
}

// Reads a profile in its readable form (as the shipped samples are written:
// ";" comments, "[Section]" headers, "name=value" lines) into Sections.
inline bool ReadReadableProfile(const std::string& Path, testsupport::TProfileSections& Sections) {
    std::FILE* f = std::fopen(Path.c_str(), "r");
    if (f == nullptr) return false;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            Sections.emplace_back(line.substr(1, line.size() - 2),
                                  std::vector<std::pair<std::string, std::string>>{});
            continue;
        }
        const size_t eq = line.find('=');
        if (Sections.empty() || eq == std::string::npos) continue;
        Sections.back().second.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    std::fclose(f);
    return !Sections.empty();
}

// Makes the main database and adds the shipped sample company and product
// (Sample_Company.txt and Sample_Product.txt of Folder) under their own UINs.
inline bool AddSampleProfile(TCommandClient& Setup, const std::string& Folder) {
    using testsupport::CommandRequest;
    using testsupport::ProfileText;
    testsupport::TProfileSections company, product;
    if (!ReadReadableProfile(Folder + "/Sample_Company.txt", company) ||
        !ReadReadableProfile(Folder + "/Sample_Product.txt", product))
        return false;
    Setup.SendCommandToServer(*CommandRequest(cmdCreateMainDatabase));
    auto c = CommandRequest(cmdAddCompanyToDB, "Sample_Company");
    c->AddItem2(SECTION_COMPANY_DATA)->SetItems(KEY_DATA, ProfileText(company));
    if (Setup.SendCommandToServer(*c) != 0) return false;
    auto p = CommandRequest(cmdAddProductToDB, "Sample_Company", "Sample_Product");
    p->AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_DATA, ProfileText(product));
    return Setup.SendCommandToServer(*p) == 0;
}

// What a load round measured.
struct TLoadFigures {
    std::vector<double> Latencies;  // ms, of the measured seconds only
    double Seconds = 0;
    int Failures = 0;
    int Busy = 0;  // answered QXDB_STATUS_NO_FREE_SLOT
};

// Clients kept-alive guest clients of 127.0.0.1:Port send command 11 for
// Product of Company in a loop. Unless Cold, the first two seconds open the
// slots' connections and prepare their statements and the figures are of the
// warm connections over the Seconds after them; a Cold round measures from
// the clients' first request on, as the users of a fresh server meet it.
inline TLoadFigures RunLoadRound(int Port, int Clients, int Seconds, bool Cold = false,
                                 const std::string& Company = "CMP-A",
                                 const std::string& Product = "PRD-1") {
    std::atomic<bool> stop{false}, measuring{Cold};
    std::atomic<int> failures{0}, busy{0};
    std::mutex lock;
    TLoadFigures figures;
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c)
        threads.emplace_back([&] {
            auto client = testsupport::LoopbackClient(Port);
            std::vector<double> mine;
            while (!stop) {
                auto req = testsupport::CommandRequest(cmdLoadProduct, Company, Product);
                const auto t0 = Clock::now();
                const int32_t r = client->SendCommandToServer(*req);
                if (measuring) mine.push_back(Ms(Clock::now() - t0));
                if (r == QXDB_STATUS_NO_FREE_SLOT) ++busy;
                if (r != 0) ++failures;
            }
            std::lock_guard<std::mutex> g(lock);
            figures.Latencies.insert(figures.Latencies.end(), mine.begin(), mine.end());
        });
    if (!Cold) std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = Clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(Seconds));
    stop = true;
    figures.Seconds = Ms(Clock::now() - start) / 1000.0;
    for (auto& t : threads) t.join();
    figures.Failures = failures;
    figures.Busy = busy;
    return figures;
}

// One line of the round's figures, after Label.
inline void PrintLoadFigures(const char* Label, int Clients, const TLoadFigures& F) {
    std::printf(
        "%scommand 11, %d clients: %.0f requests/s, p50 %.2f ms, p99 %.2f ms, %d failed, "
        "%d answered 1505 (%zu requests)\n",
        Label, Clients, double(F.Latencies.size()) / F.Seconds, Percentile(F.Latencies, 50),
        Percentile(F.Latencies, 99), F.Failures, F.Busy, F.Latencies.size());
}

}  // namespace bench
