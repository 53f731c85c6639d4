/*
 * Runs HTTP, file and FTP transfers, URL joining and proxy lookup, with loopback servers scripted
 * by each test. A request is set up, sent and then read in blocks; status and headers are there
 * once Send succeeds, while a broken body shows only in a later read. A read that succeeds with
 * zero bytes marks the end, and one that returns false marks a failure. For FTP a session
 * connects, hands out a file to write, and the file's Close gives the server's verdict on the
 * upload.
 */
#include "platform/inet/InetSession.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeFtpServer.h"
#include "tests/support/FakeHttpServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

namespace {

// The end of the body and a failed read both stop the loop, so a test that must tell them apart
// reads in a loop of its own.
std::string ReadAll(TInetHttpRequest& r, size_t block = 1024) {
    std::string out;
    std::string buf(block, '\0');
    size_t n = 0;
    while (r.Read(buf.data(), block, n) && n > 0) out.append(buf, 0, n);
    return out;
}

// Nothing here waits for a time-out: the fake servers answer or close.
TInetOptions Opts() {
    TInetOptions o;
    o.ConnectTimeout = testsupport::kEventDeadlineMs;
    o.ReceiveTimeout = testsupport::kEventDeadlineMs;
    return o;
}

}  // namespace

TEST(InetHttp, GetReadsHeadersAndBodyInBlocks) {
    std::string body(5000, 'b');
    FakeHttpServer srv([&](const FakeRequest&) {
        return FakeReply{
            FakeHttpServer::Response(200, body, "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n")};
    });
    TInetHttpRequest r(Opts());
    r.SetUrl(srv.Url("/f.txt"));
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.StatusCode(), 200);
    EXPECT_EQ(r.ContentLength(), 5000);
    // The name is found whatever its case, and the two Set-Cookie lines are joined in the order
    // they came.
    EXPECT_EQ(r.HeaderValue("set-cookie"), "a=1, b=2");
    EXPECT_NE(r.RawHeaders().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    // 5000 is no multiple of 700, so at least one read hands back less than a full block.
    EXPECT_EQ(ReadAll(r, 700), body);
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Header("User-Agent"), "Tervani Software");
    EXPECT_EQ(reqs[0].Header("Pragma"), "no-cache");
}

TEST(InetHttp, PostSendsBodyAndKeepsProxyLoginFromServer) {
    FakeHttpServer srv(
        [](const FakeRequest&) { return FakeReply{FakeHttpServer::Response(200, "ok")}; });
    TInetOptions o = Opts();
    o.ProxyUser = "pu";
    o.ProxyPass = "pp";
    TInetHttpRequest r(o);
    r.SetUrl(srv.Url("/form"));
    r.SetPost("application/x-www-form-urlencoded", "a=1\r\nb=2");
    // A line break inside a header would start a second one on the wire, so the call must refuse
    // it; the server's record is checked for that header below.
    EXPECT_FALSE(r.AddHeader("X-Evil: 1\r\nInjected: yes"));
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(ReadAll(r), "ok");
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // The line break in the body is data and must arrive unchanged, unlike the one in the header.
    EXPECT_EQ(reqs[0].body, "a=1\r\nb=2");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].Header("Proxy-Authorization"), "");  // no proxy in use: never sent
    EXPECT_EQ(reqs[0].Header("Injected"), "");
}

TEST(InetHttp, RedirectsKeepLoginOnTheirHostOnly) {
    // Declared before srv, whose handler refers to it, so it is destroyed after srv.
    FakeHttpServer other(
        [](const FakeRequest&) { return FakeReply{FakeHttpServer::Response(200, "there")}; });
    FakeHttpServer srv([&](const FakeRequest& q) {
        if (q.uri == "/a")
            return FakeReply{FakeHttpServer::Response(302, "", "Location: /b\r\n", "Found")};
        if (q.uri == "/b")
            return FakeReply{FakeHttpServer::Response(
                302, "", "Location: " + other.Url("/c") + "\r\n", "Found")};
        if (q.uri == "/ftp")
            return FakeReply{
                FakeHttpServer::Response(302, "", "Location: ftp://127.0.0.1/x\r\n", "Found")};
        return FakeReply{FakeHttpServer::Response(404, "")};
    });
    TInetHttpRequest r(Opts());
    r.SetUrl(srv.Url("/a"));
    r.SetServerLogin("user", "secret");
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.StatusCode(), 200);
    EXPECT_EQ(ReadAll(r), "there");
    EXPECT_EQ(r.EffectiveUrl(), other.Url("/c"));
    auto reqs = srv.Requests();
    // This server sees /a and then /b; the third hop, /c, goes to the other server. The login must
    // still be there on /b and gone on /c.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].Header("Authorization").substr(0, 6), "Basic ");
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_EQ(other.Requests()[0].Header("Authorization"), "");

    TInetHttpRequest f(Opts());
    f.SetUrl(srv.Url("/ftp"));
    EXPECT_FALSE(f.Send());  // only http and https redirects are followed
}

TEST(InetHttp, BodyCutShortIsAFailure) {
    FakeHttpServer srv([](const FakeRequest&) {
        // The header promises 1000 bytes and the body has 600, so the missing 400 are what the
        // reader has to notice.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        return FakeReply{head + std::string(600, 'x'), true};
    });
    TInetHttpRequest r(Opts());
    r.SetUrl(srv.Url("/"));
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(r.ContentLength(), 1000);
    std::string got;
    char buf[256];
    size_t n = 0;
    bool ok;
    while ((ok = r.Read(buf, sizeof buf, n)) && n > 0) got.append(buf, n);
    // The 600 bytes are handed over first; only the return value then tells the cut from a normal
    // end, as both can come with n at zero.
    EXPECT_FALSE(ok);
    EXPECT_EQ(got.size(), 600u);
    EXPECT_EQ(r.LastError(), CURLE_PARTIAL_FILE);
}

TEST(InetHttp, AbortEndsAStalledRead) {
    FakeHttpServer srv([](const FakeRequest&) {
        FakeReply rep{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"};
        // Silent for longer than the read waits: without the abort the read
        // ends by its time-out.
        rep.holdMs = 2 * testsupport::kEventDeadlineMs;
        return rep;
    });
    TInetHttpRequest r(Opts());
    r.SetUrl(srv.Url("/"));
    ASSERT_TRUE(r.Send());
    char buf[100];
    size_t n = 0;
    // Takes bytes that have already come, so the loop below ends up waiting for the rest of the
    // promised 100.
    r.Read(buf, sizeof buf, n);
    std::thread t([&] {
        // The pause makes it likely, not certain, that the reader is already waiting when the
        // abort comes. The test holds in either order, provided an abort also ends reads begun
        // after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.Abort();
    });
    while (r.Read(buf, sizeof buf, n) && n > 0) {}
    t.join();
    EXPECT_EQ(r.LastError(), CURLE_ABORTED_BY_CALLBACK);
}

TEST(InetHttp, FileUrlIsRead) {
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/mv_inet_file_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "local bytes", 11), 11);
    close(fd);
    TInetHttpRequest r(Opts());
    r.SetUrl(std::string("file://") + path);
    ASSERT_TRUE(r.Send());
    EXPECT_EQ(ReadAll(r), "local bytes");
    std::remove(path);
}

// Bodies larger than curl's receive buffer, so they arrive in many pieces:
// whatever the reader asks for, the bytes come out whole and in order, also
// when a read takes part of a piece, when it alternates with copying reads,
// and when the answer comes after a redirect that carried a body of its own.
TEST(InetHttp, ReadIntoHandsOnTheWholeBodyInOrder) {
    std::string body(3u << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost or swapped stretch of that length could go
    // unnoticed. The second term shifts the pattern every 4093 bytes: byte 0 is 0, while byte 4096
    // is 1.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4093);
    // Built once and shared, so that serving the 3 MB answer again does not need a new copy in the
    // handler.
    auto reply = std::make_shared<const std::string>(FakeHttpServer::Response(200, body));
    FakeHttpServer srv([&](const FakeRequest& q) {
        if (q.uri == "/old")
            return FakeReply{FakeHttpServer::Response(302, std::string(5000, 'R'),
                                                      "Location: /big\r\n", "Found")};
        FakeReply r;
        r.shared = reply;
        return r;
    });
    char path[] = "/tmp/mv_inet_big_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(fd);

    // The largest size_t stands for no limit on a single ReadInto.
    const size_t kAll = std::numeric_limits<size_t>::max();
    struct Case {
        std::string url;
        size_t max;
        bool alternate;  // every other read through Read into a buffer
    } cases[] = {
        {srv.Url("/big"), kAll, false},
        {srv.Url("/old"), kAll, false},
        {srv.Url("/big"), 1000, false},
        {srv.Url("/big"), 70000, true},
        {std::string("file://") + path, kAll, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " max " + std::to_string(c.max));
        TInetHttpRequest r(Opts());
        r.SetUrl(c.url);
        ASSERT_TRUE(r.Send());
        std::string got;
        // Only the alternating case reads into this buffer; without a limit there is no size to
        // give it, so it stays empty.
        std::string buf(c.max == kAll ? 0 : c.max, '\0');
        bool ok = true;
        for (int i = 0;; ++i) {
            size_t n = 0;
            if (c.alternate && i % 2) {
                ok = r.Read(buf.data(), buf.size(), n);
                got.append(buf, 0, n);
            } else {
                size_t pieces = 0;
                ok = r.ReadInto(
                    [&](const char* data, size_t size) {
                        // One ReadInto may call the sink several times, so the sizes are summed
                        // and compared with the n it reports.
                        pieces += size;
                        got.append(data, size);
                        return true;
                    },
                    c.max, n);
                EXPECT_EQ(pieces, n);
            }
            EXPECT_LE(n, c.max);
            if (!ok || n == 0) break;
        }
        EXPECT_TRUE(ok) << r.LastErrorText();
        // Compared with == inside EXPECT_TRUE so that a failure prints the length received and not
        // two 3 MB strings.
        EXPECT_TRUE(got == body) << got.size();
    }
    std::remove(path);
}

// The refusal comes on bytes straight from curl (no limit) or on bytes kept
// from a piece a small read took part of (limit 1000).
TEST(InetHttp, RefusingSinkStopsTheTransfer) {
    auto reply = std::make_shared<const std::string>(
        FakeHttpServer::Response(200, std::string(2u << 20, 's')));
    FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(reply); });
    for (size_t max : {std::numeric_limits<size_t>::max(), size_t{1000}}) {
        SCOPED_TRACE(max);
        TInetHttpRequest r(Opts());
        r.SetUrl(srv.Url("/"));
        ASSERT_TRUE(r.Send());
        size_t taken = 0, reported = 0, n = 0;
        bool ok = true;
        while (ok) {
            ok = r.ReadInto(
                [&](const char*, size_t size) {
                    // The check comes before the count, so taken may pass 100000 by part of a
                    // piece. The refused piece is not counted.
                    if (taken >= 100000) return false;
                    taken += size;
                    return true;
                },
                max, n);
            // Added for the failing call too: pieces the sink accepted before it refused must
            // still be reported, or the two totals would differ.
            reported += n;
            // The 2 MB body is far longer than the 100000 bytes the sink accepts, so reaching a
            // normal end would mean that the refusal was lost.
            ASSERT_TRUE(!ok || n > 0) << "ended without the refusal";
        }
        EXPECT_EQ(reported, taken);
        EXPECT_EQ(r.LastError(), CURLE_WRITE_ERROR);
        char buf[16];
        EXPECT_FALSE(r.Read(buf, sizeof buf, n));  // the transfer stays stopped
        EXPECT_EQ(n, 0u);
    }
}

TEST(InetHttp, CombineUrl) {
    struct Case {
        const char *base, *rel, *want;
    } cases[] = {
        {"http://h/a/b/c.html", "../d.html", "http://h/a/d.html"},
        {"http://h/a/b", "/x?y=1", "http://h/x?y=1"},
        {"http://h/a/", "https://o/z", "https://o/z"},
        {"http://h:81/a/b", "c", "http://h:81/a/c"},
    };
    // A relative path starts from the directory of the base: for /a/b/c.html that is /a/b/, and
    // ../ leads to /a/d.html. A leading slash replaces the whole path, a full address replaces
    // everything, and the port of the base is kept.
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(InetCombineUrl(c.base, c.rel, out)) << c.base << " + " << c.rel;
        EXPECT_EQ(out, c.want);
    }
    std::string out;
    EXPECT_FALSE(InetCombineUrl("not a url", "x", out));
    // A line break in the relative part must fail the call, since the result could otherwise carry
    // an extra header line into a request.
    EXPECT_FALSE(InetCombineUrl("http://h/", "/a\r\nX: y", out));
}

TEST(InetProxy, FromEnvironment) {
    setenv("http_proxy", "http://user:pw@p1:8080/", 1);
    setenv("https_proxy", "p2:3128", 1);
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    TInetProxyInfo i = InetGetProxyInfo();
    EXPECT_TRUE(i.Named);
    // The scheme and the closing slash are dropped along with the login, and a value without a
    // scheme, like p2:3128, is taken as it is.
    EXPECT_EQ(i.ProxyList, "http=p1:8080 https=p2:3128");  // credentials stay out
    EXPECT_EQ(i.Bypass, "localhost,127.0.0.1");
    unsetenv("http_proxy");
    unsetenv("https_proxy");
    // The upper-case names may be inherited from the shell that runs the tests; left in place,
    // they could make the last check find a proxy.
    unsetenv("HTTP_PROXY");
    unsetenv("HTTPS_PROXY");
    unsetenv("no_proxy");
    EXPECT_FALSE(InetGetProxyInfo().Named);
}

TEST(InetFtp, SessionKeepsOneConnectionForSeveralFiles) {
    FakeFtpServer ftp("me", "pw");
    TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "pw", true);
    ASSERT_TRUE(s.Connect()) << s.LastError();
    for (std::string name : {"/pub/a.xml", "/pub/b.xml"}) {
        auto f = s.OpenFile(name);
        ASSERT_TRUE(f) << s.LastError();
        // name[5] is the letter after "/pub/", so the files hold 'a' and 'b' and a mix-up between
        // the two uploads would show.
        std::string data(3000, name[5]);
        size_t w = 0;
        // The 3000 bytes go out as 1024, 1024 and 952; the min keeps the last write inside the
        // string.
        for (size_t i = 0; i < data.size(); i += 1024) {
            ASSERT_TRUE(f->Write(data.data() + i, std::min<size_t>(1024, data.size() - i), w))
                << f->LastErrorText();
        }
        ASSERT_TRUE(f->Close()) << f->LastErrorText();
        EXPECT_EQ(ftp.File(name), data);
    }
    // Both files must have gone through the one connection and login made by Connect.
    EXPECT_EQ(ftp.ControlConnections(), 1);
    EXPECT_EQ(ftp.Logins(), 1);
    for (const auto& c : ftp.Commands()) EXPECT_EQ(c.find("pw"), std::string::npos) << c;
}

TEST(InetFtp, ErrorsOfLoginAndFinalReply) {
    FakeFtpServer ftp("me", "pw");
    {
        // In a block of its own, so that the session with the wrong password is gone before the
        // next one logs in to the same server.
        TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "wrong", true);
        EXPECT_FALSE(s.Connect());
        EXPECT_EQ(s.LastError(), CURLE_LOGIN_DENIED);
        EXPECT_EQ(s.LastResponse(), "530 login incorrect");
    }
    ftp.FinalReply = "452 Insufficient storage space";
    TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "pw", true);
    ASSERT_TRUE(s.Connect());
    auto f = s.OpenFile("/x.bin");
    ASSERT_TRUE(f);
    size_t w = 0;
    // A successful write says only that the bytes were accepted for sending. The server's final
    // reply is judged in Close, so a caller that skips its result would miss the refusal.
    ASSERT_TRUE(f->Write("abc", 3, w));
    EXPECT_FALSE(f->Close());  // the bytes went out but the server refused the file
    EXPECT_EQ(s.LastResponse(), "452 Insufficient storage space");
}
