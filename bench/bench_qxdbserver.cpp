// DEPS: mv_server_core
// Load on the real QXDBServer program: it is started on a temporary data
// folder with its default settings (default slot count), a company and a
// product are added, then N kept-alive command clients send command 11 for
// a while; "/status.dl" is timed on its own afterwards.
//
// With --sample FOLDER the product is the shipped sample product (read from
// FOLDER/Sample_Product.txt with its company), whose answer is long enough
// to go back bzip2-compressed; the round is then measured twice on the fresh
// server: from the clients' first request on ("first round") and once the
// slots are warm.
//
//   bench_qxdbserver <path of QXDBServer> [clients, default 50] [seconds, default 10]
//                    [--sample FOLDER]

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    std::string sample;
    std::vector<const char*> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sample") == 0 && i + 1 < argc)
            sample = argv[++i];
        else
            args.push_back(argv[i]);
    }
    const int clients = args.size() > 1 ? std::atoi(args[1]) : 50;
    const int seconds = args.size() > 2 ? std::atoi(args[2]) : 10;
    testsupport::TServerProcess server(args[0]);
    server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    const int port = server.Port();
    auto setup = testsupport::LoopbackClient(port);
    const bool added = sample.empty() ? bench::AddLoadProfile(*setup, {}, {"Site One"})
                                      : bench::AddSampleProfile(*setup, sample);
    if (!added) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }

    int failures = 0;
    if (sample.empty()) {
        const bench::TLoadFigures round = bench::RunLoadRound(port, clients, seconds);
        bench::PrintLoadFigures("QXDBServer, ", clients, round);
        failures += round.Failures;
    } else {
        // The setup client's connection already made slot 0; the clients'
        // first requests make the others.
        const bench::TLoadFigures first =
            bench::RunLoadRound(port, clients, seconds, true, "Sample_Company", "Sample_Product");
        bench::PrintLoadFigures("QXDBServer, sample product, first round, ", clients, first);
        const bench::TLoadFigures warm =
            bench::RunLoadRound(port, clients, seconds, false, "Sample_Company", "Sample_Product");
        bench::PrintLoadFigures("QXDBServer, sample product, warm, ", clients, warm);
        failures += first.Failures + warm.Failures;
    }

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
