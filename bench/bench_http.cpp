// DEPS: mv_base mv_test_support
// Loopback throughput of the HTTP client and the transfer threads.
//   build-*/bench/bench_http --benchmark_counters_tabular=true
//   build-*/bench/bench_http --download URL [N]   (median MB/s of N downloads)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/unitHTTP.h"
#include "base/unitInet.h"
#include "tests/support/CountingStream.h"
#include "tests/support/FakeHttpServer.h"

namespace {

const std::string& Payload(size_t size) {
    static std::string p;
    if (p.size() != size) {
        p.resize(size);
        for (size_t i = 0; i < size; ++i) p[i] = static_cast<char>('a' + i % 23);
    }
    return p;
}

// GETs one prepared answer over and over with the client's document as the
// destination; Size is the body length the answer carries.
void RunClientGet(benchmark::State& state, std::shared_ptr<const std::string> reply, size_t size) {
    FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(reply); });
    THTTPClient cl(0, -1, 1 << 20);
    cl.SetProtocol("1.1");
    for (auto _ : state) {
        cl.Clear(false);
        if (!cl.HTTPMethod("GET", srv.Url("/")) ||
            cl.Document()->Size() != static_cast<int64_t>(size))
            state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// A by-length body read into the client's document.
void BM_ClientByLength(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    RunClientGet(state,
                 std::make_shared<const std::string>(FakeHttpServer::Response(200, Payload(size))),
                 size);
}
BENCHMARK(BM_ClientByLength)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 10 MB chunked body in chunks of 4 KB.
void BM_ClientChunked(benchmark::State& state) {
    const size_t size = 10u << 20;
    RunClientGet(
        state,
        std::make_shared<const std::string>(FakeHttpServer::Response(
            200, FakeHttpServer::Chunked(Payload(size), 4096), "Transfer-Encoding: chunked\r\n")),
        size);
}
BENCHMARK(BM_ClientChunked)->UseRealTime()->Unit(benchmark::kMillisecond);

// The command road: a small POST and answer on a kept-alive connection.
void BM_ClientSmallKeptAlive(benchmark::State& state) {
    const std::string reply = FakeHttpServer::Response(
        200, std::string(300, 'r'), "Content-Type: application/octet-stream\r\n");
    FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(reply); });
    THTTPClient cl(32768, -1, 32768);
    cl.SetProtocol("1.1");
    const std::string body(600, 'q');
    for (auto _ : state) {
        cl.Clear(false);
        cl.Document()->WriteString(body);
        if (!cl.HTTPMethod("POST", srv.Url("/qxdb/?Module=QXDBIServer")))
            state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_ClientSmallKeptAlive)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A download through the transfer thread into a memory stream.
void BM_InetDownload(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    auto reply = std::make_shared<const std::string>(FakeHttpServer::Response(200, Payload(size)));
    FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(reply); });
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        TCountingStream dest;
        std::string url = srv.Url("/");
        if (InetDownloadToStream(url, &dest, cancel, nullptr, false, nullptr, false) != 0 ||
            dest.Size() != static_cast<int64_t>(size))
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_InetDownload)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// One download of URL through the transfer thread into a counting sink,
// with a progress callback attached as the transfer dialog has; MB/s (MiB),
// or -1 when the download failed.
double DownloadOnce(const std::string& url) {
    std::atomic<bool> cancel{false};
    TCountingStream dest;
    int64_t events = 0;
    std::string u = url;
    auto t0 = std::chrono::steady_clock::now();
    int32_t rc = InetDownloadToStream(
        u, &dest, cancel, [&](int64_t, int64_t, int32_t) { ++events; }, false, nullptr, false);
    std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    if (rc != inetOK || dest.Size() <= 0) return -1;
    return static_cast<double>(dest.Size()) / (1 << 20) / dt.count();
}

}  // namespace

// bench_http --download URL [N]: N downloads (default 1) of URL, prints the
// median MB/s, for comparing with other download tools on the same server.
int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--download") {
        int n = argc >= 4 ? std::max(1, std::atoi(argv[3])) : 1;
        std::vector<double> rates;
        for (int i = 0; i < n; ++i) {
            double r = DownloadOnce(argv[2]);
            if (r < 0) {
                std::fprintf(stderr, "download of %s failed\n", argv[2]);
                return 1;
            }
            rates.push_back(r);
        }
        std::sort(rates.begin(), rates.end());
        double median = n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
        std::printf("%.1f\n", median);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
