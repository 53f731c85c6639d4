// DEPS: mv_base mv_test_support
// Loopback throughput of the HTTP client and the transfer threads.
//   build-*/bench/bench_http --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>

#include "base/unitHTTP.h"
#include "base/unitInet.h"
#include "tests/support/FakeHttpServer.h"

namespace {

// A sink that only counts, so the figures show the transfer and not the
// growth of a destination buffer.
class TCountingStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        FSize += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
    int64_t Size() override { return FSize; }

private:
    int64_t FSize = 0;
};

const std::string& Payload(size_t size) {
    static std::string p;
    if (p.size() != size) {
        p.resize(size);
        for (size_t i = 0; i < size; ++i) p[i] = static_cast<char>('a' + i % 23);
    }
    return p;
}

// A by-length body read into the client's document.
void BM_ClientByLength(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    auto reply = std::make_shared<const std::string>(FakeHttpServer::Response(200, Payload(size)));
    FakeHttpServer srv([&](const FakeRequest&) {
        FakeReply r;
        r.shared = reply;
        return r;
    });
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
BENCHMARK(BM_ClientByLength)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 10 MB chunked body in chunks of 4 KB.
void BM_ClientChunked(benchmark::State& state) {
    const size_t size = 10u << 20;
    auto reply = std::make_shared<const std::string>(FakeHttpServer::Response(
        200, FakeHttpServer::Chunked(Payload(size), 4096), "Transfer-Encoding: chunked\r\n"));
    FakeHttpServer srv([&](const FakeRequest&) {
        FakeReply r;
        r.shared = reply;
        return r;
    });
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
    FakeHttpServer srv([&](const FakeRequest&) {
        FakeReply r;
        r.shared = reply;
        return r;
    });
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

}  // namespace

BENCHMARK_MAIN();
