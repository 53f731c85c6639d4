// DEPS: mv_platform_rtl
// Start-up of the real QXDBServer program on an empty data folder: from
// fork to the first accepted TCP connection on the port that
// "dbsrvinfolog.dat" names, and from fork to the answer of the first planner
// command (the planner's files are made at start, beside the listener).
// Each iteration uses a fresh temporary home folder, so every start is a
// first start (folders, access lists, log, database files).
//
//   bench_server_start [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/ServerProcess.h"

namespace {

void BM_StartToListening(benchmark::State& State) {
    for (auto _ : State) {
        testsupport::TServerProcess server;
        auto t0 = std::chrono::steady_clock::now();
        if (!server.Start({}, false)) {
            State.SkipWithError("cannot start QXDBServer");
            break;
        }
        int port = server.WaitForPort(10000);
        while (port > 0 && !testsupport::LoopbackAccepts(port)) {}
        auto t1 = std::chrono::steady_clock::now();
        if (port <= 0) {
            State.SkipWithError(("QXDBServer did not listen: " + server.Output()).c_str());
            break;
        }
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        server.Stop();
        server.WaitExit();
    }
}
BENCHMARK(BM_StartToListening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartToFirstPlannerAnswer(benchmark::State& State) {
    for (auto _ : State) {
        testsupport::TServerProcess server;
        server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
        const std::string acl = server.DataFolder + "acl/";
        std::filesystem::create_directories(acl);
        std::ofstream(acl + "users.lst") << "planuser=pw\r\n";
        std::ofstream(acl + "groups.lst") << "[planner]\r\nplanuser\r\n\r\n";
        std::ofstream(acl + "permissions.lst") << "Root Password=rootpw\r\n";
        auto t0 = std::chrono::steady_clock::now();
        if (!server.Start()) {
            State.SkipWithError(("QXDBServer did not listen: " + server.Output()).c_str());
            break;
        }
        const auto r = testsupport::HttpRequest(
            server.Port(), "/?Module=MARQPlanner&Command=LoadHosts", "planuser:pw", true);
        auto t1 = std::chrono::steady_clock::now();
        if (r.Status != 206) {
            State.SkipWithError(("no planner answer: " + r.Failure + " " + r.Body).c_str());
            break;
        }
        State.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        server.Stop();
        server.WaitExit();
    }
}
BENCHMARK(BM_StartToFirstPlannerAnswer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
