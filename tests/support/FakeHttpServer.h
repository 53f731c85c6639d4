#pragma once
// In-process HTTP server on 127.0.0.1 (port 0) for tests. Every accepted
// connection runs on its own thread and serves requests one after another
// until the client closes or a reply asks to close. The handler sees the raw
// request and returns the raw bytes to answer, so tests can send exact,
// broken or slow answers.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackAcceptor.h"

struct FakeRequest {
    std::string method, uri, version;
    std::vector<std::string> lines;  // request line and header lines, without CR LF
    std::string body;
    int connection = 0;  // 1 for the first accepted connection, 2 for the next...
    std::string Header(const std::string& name) const;  // value of the first such line
};

struct FakeReply {
    FakeReply(std::string d = "", bool c = false) : data(std::move(d)), close(c) {}
    // A prepared answer sent without a copy (large bodies).
    explicit FakeReply(std::shared_ptr<const std::string> s) : shared(std::move(s)) {}
    std::string data;  // bytes to send
    // Sent after data without a copy (large bodies in benchmarks).
    std::shared_ptr<const std::string> shared;
    bool close = false;  // close the connection after sending
    int holdMs = 0;      // keep the connection silent this long after sending (then close)
    std::vector<std::string> more;  // further pieces, each sent pieceDelayMs after the previous
    int pieceDelayMs = 0;
};

class FakeHttpServer {
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;
    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int Port() const { return FAcceptor.Port(); }
    std::string Url(const std::string& path = "/") const;
    std::vector<FakeRequest> Requests() const;
    int Connections() const { return FAcceptor.Connections(); }
    // Send "HTTP/1.1 100 Continue" when a request asks for it (default on).
    std::atomic<bool> ContinueOnExpect{true};

    // A complete answer: status line, Content-Length (unless the headers name
    // a Transfer-Encoding or noLength is set), the extra header lines, body.
    static std::string Response(int code, const std::string& body,
                                const std::string& extraHeaders = "",
                                const std::string& reason = "OK",
                                const std::string& version = "HTTP/1.1", bool noLength = false);
    static std::string Chunked(const std::string& body, size_t chunk);

private:
    void Serve(int fd, int index);

    Handler FHandler;
    mutable std::mutex FLock;
    std::vector<FakeRequest> FRequests;
    // Last: its threads use the members above.
    testsupport::LoopbackAcceptor FAcceptor;
};
