/*
 * Serve runs for one connection: it gathers received bytes in a buffer, cuts one request off the
 * front, passes it to the handler and writes the reply's parts in order before looking for the
 * next request. The request list is shared between connections and guarded by FLock. The handler
 * is called without that lock, so connections open at the same time can be inside it together.
 * Response and Chunked build raw bytes a handler can put into its reply.
 */
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 can be as plain char.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// send may take only part of the data, so this loops until the rest is gone. MSG_NOSIGNAL turns a
// peer that has closed into a false result; without it SIGPIPE could end the test program.
bool SendAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t r = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return false;
        off += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// The colon is part of the match, so "Content" does not find "Content-Length: 5". The search skips
// the request line. A missing header and an empty one both give "".
std::string FakeRequest::Header(const std::string& name) const {
    std::string want = Lower(name) + ":";
    for (size_t i = 1; i < lines.size(); ++i) {
        if (Lower(lines[i].substr(0, want.size())) == want) {
            std::string v = lines[i].substr(want.size());
            size_t b = v.find_first_not_of(' ');
            return b == std::string::npos ? "" : v.substr(b);
        }
    }
    return "";
}

FakeHttpServer::FakeHttpServer(Handler handler)
    : FHandler(std::move(handler)),
      FAcceptor(64, [this](int fd, int index) { Serve(fd, index); }) {}

FakeHttpServer::~FakeHttpServer() {
    FAcceptor.Stop();
}

std::string FakeHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<FakeRequest> FakeHttpServer::Requests() const {
    std::lock_guard<std::mutex> g(FLock);
    return FRequests;
}

void FakeHttpServer::Serve(int fd, int index) {
    // Lives across requests: bytes read beyond one request stay here as the start of the next.
    std::string in;
    char buf[65536];
    auto fill = [&]() {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return false;
        in.append(buf, static_cast<size_t>(r));
        return true;
    };
    for (;;) {
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return;
        {
            FakeRequest req;
            req.connection = index;
            std::string head = in.substr(0, headEnd);
            in.erase(0, headEnd + 4);
            size_t pos = 0;
            // The head has lost its final CR LF, so the last line is the one with no line end
            // after it. Even an empty head yields one line, which keeps lines[0] valid below.
            while (pos <= head.size()) {
                size_t nl = head.find("\r\n", pos);
                req.lines.push_back(
                    head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
                if (nl == std::string::npos) break;
                pos = nl + 2;
            }
            {
                const std::string& rl = req.lines[0];
                // For "GET /a HTTP/1.1", a is 3 and b is 6, so the uri is the 2 characters from 4.
                // Without spaces the whole line becomes the method.
                size_t a = rl.find(' '), b = rl.find(' ', a == std::string::npos ? 0 : a + 1);
                req.method = rl.substr(0, a);
                if (a != std::string::npos)
                    req.uri =
                        rl.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
                if (b != std::string::npos) req.version = rl.substr(b + 1);
            }
            size_t length = static_cast<size_t>(std::atoll(req.Header("Content-Length").c_str()));
            bool expect = Lower(req.Header("Expect")) == "100-continue";
            // With ContinueOnExpect off, a request that expects 100 reaches the handler with an
            // empty body, without waiting for one.
            if (!expect || ContinueOnExpect) {
                if (expect && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
                while (in.size() < length)
                    if (!fill()) return;
                req.body = in.substr(0, length);
                in.erase(0, length);
            }
            FakeReply reply = FHandler(req);
            {
                std::lock_guard<std::mutex> g(FLock);
                // Recorded before any reply byte leaves, so a client that has its answer finds its
                // request in Requests().
                FRequests.push_back(req);
            }
            if (!SendAll(fd, reply.data)) return;
            if (reply.shared && !SendAll(fd, *reply.shared)) return;
            for (const auto& piece : reply.more) {
                // The pause also comes before the first piece, separating it from data and shared.
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pieceDelayMs));
                if (!SendAll(fd, piece)) return;
            }
            if (reply.holdMs > 0) {
                pollfd p{fd, POLLIN, 0};
                // Wait silently; a client that gives up and closes ends the wait.
                auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.holdMs);
                while (!FAcceptor.Stopping() && std::chrono::steady_clock::now() < until) {
                    // The short poll lets the loop notice Stopping() and the deadline about every
                    // 10 ms.
                    if (poll(&p, 1, 10) > 0) {
                        if (recv(fd, buf, sizeof buf, MSG_PEEK) <= 0) break;
                        // a next request on a connection we are holding: ignore it
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
                break;
            }
            if (reply.close) break;
        }
    }
}

std::string FakeHttpServer::Response(int code, const std::string& body,
                                     const std::string& extraHeaders, const std::string& reason,
                                     const std::string& version, bool noLength) {
    std::string s =
        version + " " + std::to_string(code) + (reason.empty() ? "" : " " + reason) + "\r\n";
    // extraHeaders must end each of its lines with CR LF, since the blank line follows directly.
    bool te = Lower(extraHeaders).find("transfer-encoding:") != std::string::npos;
    if (!te && !noLength) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    s += extraHeaders;
    s += "\r\n";
    s += body;
    return s;
}

// "abcde" with chunk 2 gives sizes 2, 2 and 1, then the closing 0; sizes are in hex, so 26 is
// written 1a. chunk must be above 0 or the loop would not advance.
std::string FakeHttpServer::Chunked(const std::string& body, size_t chunk) {
    std::string s;
    char hex[32];
    for (size_t i = 0; i < body.size(); i += chunk) {
        size_t n = std::min(chunk, body.size() - i);
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        s += hex;
        s.append(body, i, n);
        s += "\r\n";
    }
    s += "0\r\n\r\n";
    return s;
}
