// DEPS: mv_server_core
// Load on the real QXDBServer program: it is started on a temporary data
// folder with its default settings (default slot count), a company and a
// product are added, then N kept-alive command clients send command 11 for
// a while; "/status.dl" is timed on its own afterwards.
//
//   bench_qxdbserver <path of QXDBServer> [clients, default 50] [seconds, default 10]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/support/ServerProcess.h"

using bench::Clock;
using bench::Ms;
using bench::Percentile;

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
    auto setup = testsupport::LoopbackClient(port);
    if (!bench::AddLoadProfile(*setup, {}, {"Site One"})) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }

    const bench::TLoadFigures round = bench::RunLoadRound(port, clients, seconds);
    bench::PrintLoadFigures("QXDBServer, ", clients, round);
    int failures = round.Failures;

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
    return failures == 0 ? 0 : 2;
}
