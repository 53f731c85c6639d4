// DEPS: mv_platform_rtl
// Start-up of the real QXDBServer program on an empty data folder: from
// fork to the first accepted TCP connection on the port that
// "dbsrvinfolog.dat" names. Each iteration uses a fresh temporary home
// folder, so every start is a first start (folders, access lists, log).
//
//   bench_server_start [--benchmark_repetitions=5]

#include <benchmark/benchmark.h>

#include <chrono>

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

}  // namespace

BENCHMARK_MAIN();
