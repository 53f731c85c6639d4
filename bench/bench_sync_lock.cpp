// DEPS: mv_common mv_test_support
// The cost of the database's profile lock per save: command 10 with a
// main-record and a per-site change, one client, one real QXDBServer, on
// embedded database files and on a Firebird server of its own (where the
// package is installed). Given a second program (a build
// without the lock), both run in turn and the ratio of their p50 is printed.
//
//   bench_sync_lock [<QXDBServer to compare with>] [saves, default 400]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using bench::Clock;
using bench::Ms;
using bench::Percentile;
using testsupport::CommandRequest;

// p50 of Saves saves (after 50 unmeasured ones) on a fresh server run by
// Exe; DBFolder empty: the data folder's own embedded files, else a folder
// on a Firebird server whose SYSDBA password is Password. Negative on
// failure.
double SaveP50(const std::string& Exe, const std::string& DBFolder, const std::string& Password,
               int Saves) {
    testsupport::TServerProcess server(Exe);
    std::string config =
        "QXRemoteIntermediateServerListenPort=" + std::to_string(testsupport::FreeLoopbackPort()) +
        "\r\n";
    if (!DBFolder.empty())
        config += "QXRemoteDBPath=" + DBFolder + "\r\nMARQPlannerDBPath=" + DBFolder +
                  "marqplanner.rdb\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" + Password +
                  "\r\n";
    server.WriteConfig(config);
    auto failed = [&](const char* What) {
        std::fprintf(stderr, "%s: %s failed\n%s\n", Exe.c_str(), What, server.Output().c_str());
        return -1.0;
    };
    if (!server.Start()) return failed("start");
    auto client = testsupport::LoopbackClient(server.Port());
    if (!bench::AddLoadProfile(*client, {}, {"Site One"})) return failed("set-up");
    std::string rev = "16", ts = "0";
    std::vector<double> times;
    for (int i = 0; i < Saves + 50; ++i) {
        auto req = CommandRequest(cmdSyncAndSaveProduct, "CMP-A", "PRD-1");
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_MAIN_RECORD_REVISION, rev);
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_SECTIONS_TIME_STAMP, ts);
        TSyncSectionList sections = {{0, 0, "General"}, {1, 0, "Site One"}};
        TSyncCommandList records = {{0, 0, 0, "Custom/Counter", std::to_string(i)},
                                    {0, 1, 1, "Field1", std::to_string(i)}};
        SyncListSaveToMO(records, sections, req.get());
        const auto t0 = Clock::now();
        if (client->SendCommandToServer(*req) != 0) return failed("save");
        if (i >= 50) times.push_back(Ms(Clock::now() - t0));
        rev = req->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
        ts = req->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
    }
    server.Stop();
    server.WaitExit();
    return Percentile(times, 50);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string other = argc > 1 ? argv[1] : "";
    const int saves = argc > 2 ? std::atoi(argv[2]) : 400;
    testsupport::TTempFolder remote("bench-sync-lock");
    const testsupport::TFirebirdServer firebird;
    std::vector<std::pair<std::string, std::string>> places = {{"embedded", ""}};
    if (firebird.Running())
        places.emplace_back("Firebird server", firebird.Prefix() + remote.Path);
    else
        std::printf("on a Firebird server: not measured, %s\n", firebird.Error().c_str());
    int failures = 0;
    for (const auto& [name, folder] : places) {
        // The two programs alternate, three rounds each, against the
        // host's changing load; each round has a fresh database.
        std::vector<double> mine, theirs;
        for (int round = 0; round < 3; ++round) {
            const std::string sub = folder.empty() ? "" : folder + std::to_string(round) + "a/";
            if (!sub.empty())
                std::filesystem::create_directories(remote.Path + std::to_string(round) + "a");
            mine.push_back(
                SaveP50(testsupport::ServerExecutable(), sub, firebird.Password(), saves));
            if (other.empty()) continue;
            const std::string sub2 = folder.empty() ? "" : folder + std::to_string(round) + "b/";
            if (!sub2.empty())
                std::filesystem::create_directories(remote.Path + std::to_string(round) + "b");
            theirs.push_back(SaveP50(other, sub2, firebird.Password(), saves));
        }
        std::printf("command 10, %s, p50 of each round (ms):", name.c_str());
        for (size_t i = 0; i < mine.size(); ++i) {
            std::printf(" %.2f", mine[i]);
            if (i < theirs.size()) std::printf(" / %.2f", theirs[i]);
        }
        std::printf("\n");
        for (double v : mine) failures += v < 0;
        for (double v : theirs) failures += v < 0;
        const double a = Percentile(mine, 50);
        std::printf("command 10, %s, this build: p50 %.3f ms (median of %zu rounds)\n",
                    name.c_str(), a, mine.size());
        if (other.empty()) continue;
        const double b = Percentile(theirs, 50);
        std::printf("command 10, %s, %s: p50 %.3f ms\n", name.c_str(), other.c_str(), b);
        if (b > 0) std::printf("command 10, %s: ratio this / other %.3f\n", name.c_str(), a / b);
    }
    return failures == 0 ? 0 : 2;
}
