#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/unitCookiesManager.h"
#include "base/unitHTTP.h"
#include "base/unitStrUtils.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/Locales.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Body(THTTPClient& c) {
    return c.Document()->GetAsString();
}

std::vector<std::string> Lines(const FakeRequest& r) {
    return r.lines;
}

FakeHttpServer OkServer() {
    return FakeHttpServer(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "ok")); });
}

}  // namespace

// ---- the request head ---------------------------------------------------------

TEST(HTTPClientHead, ExactLinesInWireOrder) {
    FakeHttpServer srv(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "ok")); });
    std::string port = std::to_string(srv.Port());
    struct Case {
        const char* name;
        std::function<void(THTTPClient&)> setup;
        std::string method, path;
        std::vector<std::string> want;
    } cases[] = {
        {"POST with all defaults",
         [](THTTPClient& c) { c.Document()->WriteString("0123456789"); },
         "POST",
         "/p?q=1",
         {"POST /p?q=1 HTTP/1.0", "Host: 127.0.0.1:" + port, "User-Agent: Mozilla/4.0 (compatible)",
          "Content-Type: text/html", "Content-Length: 10"}},
        {"range from 100",
         [](THTTPClient& c) { c.SetRangeStart(100); },
         "GET",
         "/r",
         {"GET /r HTTP/1.0", "Host: 127.0.0.1:" + port, "Range: bytes=100-",
          "User-Agent: Mozilla/4.0 (compatible)"}},
        {"range to 99",
         [](THTTPClient& c) { c.SetRangeEnd(99); },
         "GET",
         "/r",
         {"GET /r HTTP/1.0", "Host: 127.0.0.1:" + port, "Range: bytes=0-99",
          "User-Agent: Mozilla/4.0 (compatible)"}},
        {"range 5 to 9, no agent",
         [](THTTPClient& c) {
             c.SetRangeStart(5);
             c.SetRangeEnd(9);
             c.SetUserAgent("");
         },
         "get",
         "/",
         {"GET / HTTP/1.0", "Host: 127.0.0.1:" + port, "Range: bytes=5-9"}},
        {"every line at once",
         [](THTTPClient& c) {
             c.SetProtocol("1.1");
             c.SetKeepAlive(false);
             c.UserName = "user";
             c.Password = "pass";
             c.Cookies().Add("a=1");
             c.Cookies().Add("b=2");
             c.SetAcceptCompression(httpcGzip);
             c.SetCompression(httpcGzip);
             c.SetStatus100(true);
             c.SetMimeType("application/octet-stream");
             c.Document()->WriteString("body");
             c.Headers().Add("X-One: 1");
             c.SetExtraHeader("Accept: */*");
         },
         "POST",
         "/all",
         {"POST /all HTTP/1.1", "Host: 127.0.0.1:" + port,
          "Authorization: Basic " + Base64EncodeString("user:pass"), "Connection: Close",
          "Cookie: a=1; b=2", "User-Agent: Mozilla/4.0 (compatible)", "Accept-Encoding: gzip",
          "Content-Type: application/octet-stream", "Content-Encoding: gzip", "Content-Length: 24",
          "Expect: 100-continue", "X-One: 1", "Accept: */*"}},
        {"hashed password, user from the URL wins",
         [](THTTPClient& c) {
             c.UserName = "ignored";
             c.SetHashPassword(true);
         },
         "GET",
         "",
         {}},
    };
    for (auto& c : cases) {
        THTTPClient cl;
        c.setup(cl);
        size_t before = srv.Requests().size();
        std::string url = srv.Url(c.path);
        if (c.path.empty()) url = "http://u:secret@127.0.0.1:" + port + "/h";
        ASSERT_TRUE(cl.HTTPMethod(c.method, url)) << c.name;
        auto reqs = srv.Requests();
        ASSERT_EQ(reqs.size(), before + 1) << c.name;
        if (c.path.empty()) {
            EXPECT_EQ(reqs.back().Header("Authorization"),
                      "Basic " + Base64EncodeString("u:" + MD5DigestHex("secret")));
            EXPECT_EQ(MD5DigestHex("secret"), "5EBE2294ECD0E0F08EAB7690D2A6EE69");
            continue;
        }
        EXPECT_EQ(Lines(reqs.back()), c.want) << c.name;
        if (std::string(c.name) == "every line at once") {
            EXPECT_EQ(testsupport::ZlibGunzip(reqs.back().body), "body");
        }
        if (std::string(c.name) == "POST with all defaults") {
            EXPECT_EQ(reqs.back().body, "0123456789");
        }
    }
}

TEST(HTTPClientHead, ThroughAProxyTheURIIsAbsoluteAndHostFollowsThePortRule) {
    FakeHttpServer proxy(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "via proxy")); });
    struct Case {
        std::string url, requestLine, host;
    } cases[] = {
        {"http://h/x", "GET http://h:80/x HTTP/1.0", "Host: h"},
        {"http://h:8080/", "GET http://h:8080/ HTTP/1.0", "Host: h:8080"},
    };
    for (const auto& c : cases) {
        THTTPClient cl;
        cl.SetProxyHost("127.0.0.1");
        cl.SetProxyPort(std::to_string(proxy.Port()));
        cl.SetProxyUser("pu");
        cl.SetProxyPass("pp");
        ASSERT_TRUE(cl.HTTPMethod("GET", c.url));
        EXPECT_EQ(Body(cl), "via proxy");
        auto r = proxy.Requests().back();
        ASSERT_GE(r.lines.size(), 3u);
        EXPECT_EQ(r.lines[0], c.requestLine);
        EXPECT_EQ(r.lines[1], c.host);
        EXPECT_EQ(r.lines[2], "Proxy-Authorization: Basic " + Base64EncodeString("pu:pp"));
        EXPECT_EQ(cl.TargetHost, "127.0.0.1");
        EXPECT_EQ(cl.LastHost(), "h");
    }
}

TEST(HTTPClientHead, LineBreaksInsideURLOrHeadersAreRefused) {
    FakeHttpServer srv = OkServer();
    struct Case {
        std::string url;
        std::function<void(THTTPClient&)> setup;
    } cases[] = {
        {srv.Url("/a\r\nX-Injected: 1"), [](THTTPClient&) {}},
        {srv.Url("/"), [](THTTPClient& c) { c.Headers().Add("X-A: 1\r\nX-Injected: 1"); }},
        {srv.Url("/"), [](THTTPClient& c) { c.SetExtraHeader("Accept: x\nX-Injected: 1"); }},
        {srv.Url("/"),
         [](THTTPClient& c) { c.SetUserAgent("agent\r\n\r\nGET /smuggled HTTP/1.0"); }},
        {srv.Url("/"), [](THTTPClient& c) { c.Cookies().Add("a=1\r\nX-Injected: 1"); }},
    };
    for (auto& c : cases) {
        THTTPClient cl;
        c.setup(cl);
        EXPECT_FALSE(cl.HTTPMethod("GET", c.url));
        EXPECT_EQ(cl.SockLastError(), 0);
    }
    EXPECT_EQ(srv.Requests().size(), 0u);
}

// ---- reading the response ---------------------------------------------------------

TEST(HTTPClientResponse, StatusLinesAndBodyFramings) {
    struct Case {
        const char* name;
        std::string raw;  // the whole answer; the server closes after it
        std::string method;
        bool ok;
        int code;
        std::string reason, body;
        int64_t realSize;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "GET", true, 200, "OK",
         "hello", 5},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", "GET", true, 200, "",
         "hi", 2},
        {"four-digit status", "HTTP/1.1 1502\r\nContent-Length: 0\r\n\r\n", "GET", true, 1502, "",
         "", 0},
        {"one-digit status", "HTTP/1.1 1\r\nContent-Length: 0\r\n\r\n", "GET", true, 1, "", "", 0},
        {"status not a number", "HTTP/1.1 abc Weird\r\nContent-Length: 0\r\n\r\n", "GET", true, 0,
         "Weird", "", 0},
        {"no status line", "hello\r\nworld", "GET", true, 0, "", "hello\r\nworld", -1},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "GET", true, 200, "OK", "hello", -1},
        {"chunk extension",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na;ext=1\r\n0123456789\r\n0\r\n\r\n",
         "GET", true, 200, "OK", "0123456789", -1},
        {"chunked wins over a later length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: "
         "3\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "GET", true, 200, "OK", "hello", 3},
        {"until close", "HTTP/1.0 200 OK\r\n\r\nto the end", "GET", true, 200, "OK", "to the end",
         -1},
        {"HEAD reads no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HEAD", true, 200,
         "OK", "", 5},
        {"204 reads no body", "HTTP/1.1 204 No Content\r\n\r\n", "GET", true, 204, "No Content", "",
         -1},
        {"304 reads no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", "GET", true,
         304, "Not Modified", "", 9},
        {"206 range",
         "HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-199/1000\r\nContent-Length: "
         "4\r\n\r\nabcd",
         "GET", true, 206, "Partial", "abcd", 1000},
        {"length cut short by close", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly this",
         "GET", false, 200, "OK", "", 1000},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort",
         "GET", false, 200, "OK", "", -1},
        {"chunk size not hexadecimal",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "GET", false, 200, "OK", "",
         -1},
        {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Le", "GET", false, 200, "OK", "", -1},
    };
    for (const auto& c : cases) {
        FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(c.raw, true); });
        THTTPClient cl;
        bool ok = cl.HTTPMethod(c.method, srv.Url("/"));
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(cl.ResultCode(), c.code) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(cl.ResultString(), c.reason) << c.name;
        EXPECT_EQ(Body(cl), c.body) << c.name;
        EXPECT_EQ(cl.RealSize(), c.realSize) << c.name;
    }
}

TEST(HTTPClientResponse, TimeoutInsideABodyIsAFailureForEveryFraming) {
    const std::string heads[] = {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart",
                                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\npart",
                                 "HTTP/1.0 200 OK\r\n\r\npart"};
    for (const auto& head : heads) {
        FakeHttpServer srv([&](const FakeRequest&) {
            // Silent for longer than the test waits: only the client's own
            // time-out ends the call as a time-out.
            FakeReply r(head);
            r.holdMs = testsupport::kEventDeadlineMs;
            return r;
        });
        THTTPClient cl;
        cl.Timeout = 100;
        EXPECT_FALSE(cl.HTTPMethod("GET", srv.Url("/"))) << head;
        EXPECT_EQ(cl.SockLastError(), 10060) << head;  // WSAETIMEDOUT
    }
}

TEST(HTTPClientResponse, MaximumCapacityCutsTheBody) {
    struct Case {
        std::string raw;
    } cases[] = {
        {FakeHttpServer::Response(200, std::string(1000, 'x'))},
        {FakeHttpServer::Response(200, FakeHttpServer::Chunked(std::string(1000, 'x'), 300),
                                  "Transfer-Encoding: chunked\r\n")},
        {"HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'x')},
        {FakeHttpServer::Response(200, testsupport::ZlibGzip(std::string(100000, 'x')),
                                  "Content-Encoding: gzip\r\n")},
    };
    for (const auto& c : cases) {
        FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(c.raw); });
        THTTPClient cl(0, 128, 64);
        cl.SetProtocol("1.1");
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
        EXPECT_EQ(cl.Document()->Size(), 128);
        EXPECT_TRUE(cl.MaxSizeExceeded());
        EXPECT_FALSE(cl.Sock()->Active());  // the rest is not read: the connection is dropped
    }
}

TEST(HTTPClientResponse, LargeBodiesUse64BitSizes) {
    // A length beyond 32 bits is read as announced (and cut by the maximum).
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(
            "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n" + std::string(64, 'y'), true);
    });
    THTTPClient cl(0, 64, 64);
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
    EXPECT_EQ(cl.RealSize(), 5000000000LL);
    EXPECT_EQ(cl.DownloadSize(), 5000000000LL);
    EXPECT_EQ(cl.Document()->Size(), 64);
    EXPECT_TRUE(cl.MaxSizeExceeded());
}

TEST(HTTPClientResponse, SaveDataHandsTheBodyOverInPieces) {
    std::string body(2500, 'a');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    FakeHttpServer srv([&](const FakeRequest&) {
        return FakeReply(
            FakeHttpServer::Response(206, body, "Content-Range: bytes 500-2999/3000\r\n"));
    });
    THTTPClient cl;
    std::string got;
    std::vector<int64_t> offsets;
    cl.OnSaveData = [&](THTTPClient*, int32_t code, int64_t start, const void* data, int32_t size) {
        EXPECT_EQ(code, 206);
        offsets.push_back(start);
        got.append(static_cast<const char*>(data), size);
    };
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
    EXPECT_EQ(got, body);
    EXPECT_EQ(offsets, (std::vector<int64_t>{500, 1524, 2548}));
}

// ---- connections ---------------------------------------------------------------------

TEST(HTTPClientConnection, KeepAliveOnlyWithHTTP11) {
    for (const char* proto : {"1.0", "1.1"}) {
        FakeHttpServer srv = OkServer();
        THTTPClient cl;
        cl.SetProtocol(proto);
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/1")));
        cl.Clear(false);  // the response's lines and body are not the next request's
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/2")));
        EXPECT_EQ(Body(cl), "ok");
        EXPECT_EQ(srv.Connections(), std::string(proto) == "1.1" ? 1 : 2) << proto;
    }
}

TEST(HTTPClientConnection, ChunkedAnswerLeavesTheConnectionReusable) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, FakeHttpServer::Chunked("chunky", 4),
                                                  "Transfer-Encoding: chunked\r\n"));
    });
    THTTPClient cl;
    cl.SetProtocol("1.1");
    for (int i = 0; i < 3; ++i) {
        cl.Clear(false);
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
        EXPECT_EQ(Body(cl), "chunky");
    }
    EXPECT_EQ(srv.Connections(), 1);
}

TEST(HTTPClientConnection, StaleBytesOrAClosedIdleConnectionMeanReconnect) {
    struct Case {
        const char* name;
        FakeReply first;
    } cases[] = {
        {"stale bytes after the answer",
         FakeReply(FakeHttpServer::Response(200, "one") + "garbage")},
        {"server closed the idle connection",
         FakeReply(FakeHttpServer::Response(200, "one"), true)},
    };
    for (auto& c : cases) {
        int n = 0;
        FakeHttpServer srv([&](const FakeRequest&) {
            return ++n == 1 ? c.first : FakeReply(FakeHttpServer::Response(200, "two"));
        });
        THTTPClient cl;
        cl.SetProtocol("1.1");
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cl.Clear(false);
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/"))) << c.name;
        EXPECT_EQ(Body(cl), "two") << c.name;
        EXPECT_EQ(srv.Connections(), 2) << c.name;
    }
}

TEST(HTTPClientConnection, ConnectionClosedByHeaderAndSocketErrors) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, "x", "Connection: close\r\n"));
    });
    THTTPClient cl;
    cl.SetProtocol("1.1");
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
    EXPECT_FALSE(cl.Sock()->Active());

    int port;
    {
        FakeHttpServer gone = OkServer();
        port = gone.Port();
    }
    THTTPClient c2;
    EXPECT_FALSE(c2.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_EQ(c2.SockLastError(), 10061);  // WSAECONNREFUSED
    EXPECT_EQ(c2.ResultCode(), -1);
}

TEST(HTTPClientConnection, AbortFromAnotherThread) {
    FakeHttpServer srv([](const FakeRequest&) {
        // Silent for twice as long as the test waits: only the abort ends
        // the call in time.
        FakeReply r("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
        r.holdMs = 2 * testsupport::kEventDeadlineMs;
        return r;
    });
    THTTPClient cl;
    cl.Timeout = 2 * testsupport::kEventDeadlineMs;
    std::thread t([&] {
        // Once the answer has begun, so that the abort meets a call under way.
        testsupport::WaitFor([&] { return !srv.Requests().empty(); });
        cl.Abort();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(cl.HTTPMethod("GET", srv.Url("/")));
    EXPECT_TRUE(testsupport::EndedWithinDeadline(t0));
    t.join();
    EXPECT_EQ(cl.ResultCode(), 2);
    EXPECT_EQ(cl.ResultString(), "Cancelled");
    // the client is usable again
    FakeHttpServer ok = OkServer();
    cl.Clear(false);
    EXPECT_TRUE(cl.HTTPMethod("GET", ok.Url("/")));
    EXPECT_EQ(Body(cl), "ok");
}

TEST(HTTPClientConnection, ReceiveBandwidthLimit) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, std::string(30000, 'b')));
    });
    THTTPClient cl;
    cl.SetMaxRecvBandwidth(100000);  // bytes per second
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(cl.Document()->Size(), 30000);
    EXPECT_GE(took, std::chrono::milliseconds(250));
}

TEST(HTTPClientConnection, ExpectContinue) {
    for (bool serverContinues : {true, false}) {
        FakeHttpServer srv([&](const FakeRequest& r) {
            if (!serverContinues)
                return FakeReply(FakeHttpServer::Response(417, "", "", "Expectation Failed"), true);
            return FakeReply(FakeHttpServer::Response(200, "got " + r.body));
        });
        srv.ContinueOnExpect = serverContinues;
        THTTPClient cl;
        cl.SetProtocol("1.1");
        cl.SetStatus100(true);
        cl.Document()->WriteString("payload");
        ASSERT_TRUE(cl.HTTPMethod("POST", srv.Url("/")));
        if (serverContinues) {
            EXPECT_EQ(cl.ResultCode(), 200);
            EXPECT_EQ(Body(cl), "got payload");
        } else {
            EXPECT_EQ(cl.ResultCode(), 417);
            EXPECT_EQ(cl.ResultString(), "Expectation Failed");
        }
    }
}

// ---- cookies, authentication, gzip -----------------------------------------------

TEST(HTTPClientCookies, SetCookieIsSentBackAndEmptyValueRemovesIt) {
    int n = 0;
    FakeHttpServer srv([&](const FakeRequest&) {
        ++n;
        std::string h = n == 1   ? "Set-Cookie: sid=abc; path=/\r\nSet-Cookie: other=1\r\n"
                        : n == 3 ? "Set-Cookie: sid=\r\n"
                                 : "";
        return FakeReply(FakeHttpServer::Response(200, "x", h));
    });
    THTTPClient cl;
    for (int i = 0; i < 4; ++i) {
        cl.Clear(false);
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
    }
    auto r = srv.Requests();
    EXPECT_EQ(r[0].Header("Cookie"), "");
    EXPECT_EQ(r[1].Header("Cookie"), "sid=abc; other=1");
    EXPECT_EQ(r[3].Header("Cookie"), "other=1");
    cl.Clear(true);
    EXPECT_EQ(cl.Cookies().Count(), 0);
}

TEST(HTTPClientCookies, AttachedJarTakesAndSendsCookies) {
    TCookiesManager jar;
    FakeHttpServer srv([&](const FakeRequest& r) {
        std::string h = r.uri == "/login" ? "Set-Cookie: s=1; Path=/app\r\n" : "";
        return FakeReply(FakeHttpServer::Response(200, "x", h));
    });
    THTTPClient cl;
    cl.SetCookiesManager(&jar);
    cl.Headers().Add("X-Caller: 1");
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/login")));
    cl.Clear(false);
    cl.Headers().Add("X-Caller: 2");
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/app/page")));
    cl.Clear(false);
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/application")));
    auto r = srv.Requests();
    EXPECT_EQ(r[1].lines.back(), "Cookie: s=1");  // after the caller's lines
    EXPECT_EQ(r[1].lines[r[1].lines.size() - 2], "X-Caller: 2");
    EXPECT_EQ(r[2].Header("Cookie"), "");  // "/application" is not below "/app"
    EXPECT_EQ(cl.Cookies().Count(), 1);
}

TEST(HTTPClientAuth, RealmAndLocation) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(
            401, "", "WWW-Authenticate: Basic realm=\"Secret Area\"\r\nLocation:  /next \r\n",
            "Unauthorized"));
    });
    THTTPClient cl;
    ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
    EXPECT_EQ(cl.ResultCode(), 401);
    EXPECT_EQ(cl.Realm(), "Secret Area");
    EXPECT_EQ(cl.GetLocation(), "/next");
}

// Header names match in any letter case by ASCII rules: under the Turkish
// locale the C library leaves "i" and "I" apart, which lost the chunked
// framing of "transfer-encoding" and the address of "location".
TEST(HTTPClient, HeaderNamesMatchUnderEveryLocale) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(
            "HTTP/1.1 200 OK\r\nlocation: /next\r\ntransfer-encoding: chunked\r\n"
            "CONNECTION: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
            true);
    });
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        THTTPClient cl;
        ASSERT_TRUE(cl.HTTPMethod("GET", srv.Url("/")));
        EXPECT_EQ(Body(cl), "hello");
        EXPECT_EQ(cl.GetLocation(), "/next");
    }
}

TEST(HTTPClientGzip, BothWaysAndFailures) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    FakeHttpServer srv([&](const FakeRequest& r) {
        if (r.uri == "/bad")
            return FakeReply(FakeHttpServer::Response(200, "\x1f\x8b\x08garbage!",
                                                      "Content-Encoding: gzip\r\n"));
        std::string got =
            r.Header("Content-Encoding") == "gzip" ? testsupport::ZlibGunzip(r.body) : r.body;
        return FakeReply(FakeHttpServer::Response(200, testsupport::ZlibGzip("echo:" + got),
                                                  "Content-Encoding: gzip\r\n"));
    });
    {
        THTTPClient cl;
        cl.SetCompression(httpcGzip);
        cl.SetAcceptCompression(httpcGzip);
        cl.Document()->WriteString(text);
        ASSERT_TRUE(cl.HTTPMethod("POST", srv.Url("/")));
        EXPECT_LT(srv.Requests().back().body.size(), text.size() / 3);
        EXPECT_EQ(Body(cl), "echo:" + text);
    }
    {
        THTTPClient cl;
        cl.SetDirectCompression(true);
        cl.SetCompression(httpcGzip);
        cl.SetDirectDecompression(true);
        cl.PostData()->WriteString(text);
        ASSERT_TRUE(cl.HTTPMethod("POST", srv.Url("/")));
        std::string got;
        char buf[1024];
        int64_t n;
        while ((n = cl.Response()->Read(buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(got, "echo:" + text);
    }
    {
        THTTPClient cl;
        EXPECT_FALSE(cl.HTTPMethod("GET", srv.Url("/bad")));
        EXPECT_EQ(cl.ResultCode(), 100);
        EXPECT_FALSE(cl.ResultString().empty());
    }
}

// ---- hostile answers ------------------------------------------------------------------

TEST(HTTPClientResponse, RandomAndTruncatedAnswersNeverHangOrOverrun) {
    const std::string good[] = {
        FakeHttpServer::Response(200, std::string(3000, 'g'),
                                 "Set-Cookie: a=b; path=/\r\nContent-Encoding: gzip\r\n"),
        FakeHttpServer::Response(
            206, FakeHttpServer::Chunked(std::string(3000, 'c'), 700),
            "Transfer-Encoding: chunked\r\nContent-Range: bytes 5-3004/9999\r\n"),
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nxyz",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc",
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc",
    };
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::mutex lock;  // the answer is handed to the server thread
    std::string answer;
    FakeHttpServer srv([&](const FakeRequest&) {
        std::lock_guard<std::mutex> g(lock);
        return FakeReply(answer, true);
    });
    for (int i = 0; i < 150; ++i) {
        {
            std::lock_guard<std::mutex> g(lock);
            answer = good[i % 5];
            switch (i % 3) {
                case 0:
                    answer.resize(rnd() % (answer.size() + 1));
                    break;  // cut anywhere
                case 1:
                    for (int k = 0; k < 8; ++k)
                        answer[rnd() % answer.size()] = static_cast<char>(rnd());
                    break;
                default:
                    answer = std::string(rnd() % 200, '\0') + answer;
                    break;
            }
        }
        THTTPClient cl(0, 4096, 1024);
        cl.Timeout = 300;
        cl.HTTPMethod("GET", srv.Url("/"));
        EXPECT_LE(cl.Document()->Size(), 4096);
    }
}
