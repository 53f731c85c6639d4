#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/unitHTTP.h"
#include "base/unitInet.h"
#include "base/unitStrUtils.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/Signal.h"

namespace {

// A server whose "/r<n>" answers 302 to "/r<n-1>" and "/r0" answers 200.
FakeHttpServer RedirectChain() {
    return FakeHttpServer([](const FakeRequest& r) {
        if (r.uri.rfind("/r", 0) == 0) {
            int n = std::atoi(r.uri.c_str() + 2);
            if (n > 0)
                return FakeReply(FakeHttpServer::Response(
                    302, "", "Location: /r" + std::to_string(n - 1) + "\r\n", "Found"));
        }
        return FakeReply(FakeHttpServer::Response(200, "landed"));
    });
}

void RunAndWait(THTTPThread& t, const std::string& method, const std::string& url) {
    ASSERT_EQ(t.StartRequest(method, url, "text/html", 0, 0), 0);
    ASSERT_TRUE(t.WaitReady(testsupport::kEventDeadlineMs));
}

}  // namespace

TEST(HTTPCheckOnRedirect, FollowsUpToTenRedirects) {
    FakeHttpServer srv = RedirectChain();
    struct Case {
        std::string url;
        int32_t result, error;
        std::string out;
    } cases[] = {
        {srv.Url("/r1"), 0, 200, srv.Url("/r0")},
        {srv.Url("/r10"), 0, 200, srv.Url("/r0")},
        {srv.Url("/r11"), 2, 302, srv.Url("/r0")},
        {srv.Url("/r0"), 0, 200, srv.Url("/r0")},
    };
    for (const auto& c : cases) {
        int32_t rc = 0, ec = 0;
        std::string out;
        HTTPCheckOnRedirect(c.url, rc, ec, 5000, out);
        EXPECT_EQ(rc, c.result) << c.url;
        EXPECT_EQ(ec, c.error) << c.url;
        if (c.result == 0) {
            EXPECT_EQ(out, c.out) << c.url;
        }
    }
    int32_t rc = 0, ec = 0;
    std::string out = "x";
    HTTPCheckOnRedirect("", rc, ec, 5000, out);
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(ec, 12005);
    EXPECT_EQ(out, "");
}

TEST(HTTPThread, DefaultAllowsOneRedirect) {
    FakeHttpServer srv = RedirectChain();
    THTTPThread t;
    RunAndWait(t, "GET", srv.Url("/r1"));
    EXPECT_EQ(t.ResultCode, 0);
    EXPECT_EQ(t.GetDocument()->GetAsString(), "landed");
    RunAndWait(t, "GET", srv.Url("/r2"));
    EXPECT_EQ(t.ResultCode, 2);
    EXPECT_EQ(t.ErrorCode, 302);
}

TEST(HTTPThread, RedirectTurnsAPostIntoAGetWithoutBody) {
    FakeHttpServer srv([](const FakeRequest& r) {
        if (r.uri == "/form")
            return FakeReply(FakeHttpServer::Response(302, "", "Location: /done\r\n"));
        return FakeReply(FakeHttpServer::Response(200, r.method + ":" + r.body));
    });
    THTTPThread t;
    t.PostData = std::make_unique<TMemoryStream>();
    t.PostData->WriteString("a=1");
    RunAndWait(t, "POST", srv.Url("/form"));
    EXPECT_EQ(t.ResultCode, 0);
    EXPECT_EQ(t.GetDocument()->GetAsString(), "GET:");
    EXPECT_EQ(t.Method, "GET");
    EXPECT_EQ(srv.Requests()[0].body, "a=1");
}

TEST(HTTPThread, RedirectToAnotherSiteDropsLoginAndCookies) {
    FakeHttpServer other(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "other")); });
    FakeHttpServer srv([&](const FakeRequest& r) {
        if (r.uri == "/away")
            return FakeReply(FakeHttpServer::Response(
                302, "", "Set-Cookie: sid=1\r\nLocation: " + other.Url("/x") + "\r\n"));
        if (r.uri == "/ftp")
            return FakeReply(FakeHttpServer::Response(302, "", "Location: ftp://127.0.0.1/x\r\n"));
        return FakeReply(FakeHttpServer::Response(302, "", "Location: /away\r\n"));
    });
    THTTPThread t;
    t.MaxRedirects = 5;
    t.UserName = "me";
    t.Password = "secret";
    RunAndWait(t, "GET", srv.Url("/start"));
    EXPECT_EQ(t.ResultCode, 0);
    EXPECT_EQ(t.URL, other.Url("/x"));
    auto mine = srv.Requests();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[1].Header("Authorization"),
              "Basic " + Base64EncodeString("me:secret"));  // same site: kept
    auto theirs = other.Requests();
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].Header("Authorization"), "");
    EXPECT_EQ(theirs[0].Header("Cookie"), "");

    RunAndWait(t, "GET", srv.Url("/ftp"));
    EXPECT_EQ(t.ResultCode, 2);  // only http and https are followed
    EXPECT_EQ(t.ErrorCode, 302);
}

TEST(HTTPThread, LoginPromptDeclinedOrAccepted) {
    FakeHttpServer srv([](const FakeRequest& r) {
        if (r.Header("Authorization") == "Basic " + Base64EncodeString("joe:pw"))
            return FakeReply(FakeHttpServer::Response(200, "welcome"));
        return FakeReply(
            FakeHttpServer::Response(401, "", "WWW-Authenticate: Basic realm=\"R1\"\r\n"));
    });
    for (bool accept : {false, true}) {
        THTTPThread t;
        int asked = 0;
        std::string seenRealm, seenHost;
        t.OnAuthorization = [&](THTTPThread*, const std::string& realm, const std::string& host,
                                std::string& u, std::string& p) {
            ++asked;
            seenRealm = realm;
            seenHost = host;
            u = "joe";
            p = "pw";
            return accept;
        };
        RunAndWait(t, "GET", srv.Url("/secret"));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(seenRealm, "R1");
        EXPECT_EQ(seenHost, "127.0.0.1");
        if (accept) {
            EXPECT_EQ(t.ResultCode, 0);
            EXPECT_EQ(t.GetDocument()->GetAsString(), "welcome");
        } else {
            EXPECT_EQ(t.ResultCode, 2);
            EXPECT_EQ(t.ErrorCode, 401);
        }
    }
    THTTPThread none;  // no prompt set: declined
    RunAndWait(none, "GET", srv.Url("/secret"));
    EXPECT_EQ(none.ResultCode, 2);
    EXPECT_EQ(none.ErrorCode, 401);
}

TEST(HTTPThread, ProxyPromptFillsTheProxyLogin) {
    FakeHttpServer proxy([](const FakeRequest& r) {
        if (r.Header("Proxy-Authorization") == "Basic " + Base64EncodeString("pu:pp"))
            return FakeReply(FakeHttpServer::Response(200, "through"));
        return FakeReply(
            FakeHttpServer::Response(407, "", "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"));
    });
    THTTPThread t;
    t.ProxyHost = "127.0.0.1";
    t.ProxyPort = std::to_string(proxy.Port());
    std::string host;
    t.OnProxyAuthorizationFunc = [&](THTTPThread*, const std::string&, const std::string& h,
                                     std::string& u, std::string& p) {
        host = h;
        u = "pu";
        p = "pp";
        return true;
    };
    RunAndWait(t, "GET", "http://example.invalid/");
    EXPECT_EQ(t.ResultCode, 0);
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(t.GetDocument()->GetAsString(), "through");
}

TEST(HTTPThread, BusyCancelAndSocketFailure) {
    testsupport::Signal arrived;
    FakeHttpServer slow([&](const FakeRequest&) {
        // Silent for longer than the test waits: only the abort ends the request.
        FakeReply r("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
        r.holdMs = 2 * testsupport::kEventDeadlineMs;
        arrived.Notify();
        return r;
    });
    THTTPThread t;
    int done = 0;
    t.OnDone = [&](THTTPThread*) { ++done; };
    ASSERT_EQ(t.StartRequest("GET", slow.Url("/"), "text/html", 0, 0), 0);
    ASSERT_TRUE(arrived.Wait());  // the abort below meets a request under way
    EXPECT_EQ(t.StartRequest("GET", "http://other/", "text/html", 0, 0), 1);
    EXPECT_EQ(t.URL, slow.Url("/"));
    EXPECT_EQ(t.Reset(true), 1);
    t.Abort();
    ASSERT_TRUE(t.WaitReady(testsupport::kEventDeadlineMs));
    EXPECT_EQ(t.ResultCode, 100);
    EXPECT_EQ(t.ErrorCode, 2);
    EXPECT_EQ(done, 1);

    int port;
    {
        FakeHttpServer gone([](const FakeRequest&) { return FakeReply(""); });
        port = gone.Port();
    }
    RunAndWait(t, "GET", "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(t.ResultCode, 3);
    EXPECT_EQ(t.ErrorCode, 10061);
    EXPECT_EQ(t.Reset(true), 0);
}

TEST(HTTPThread, ProgressReachesTheCallbackAndEndsAtHundred) {
    std::string body(3 << 20, 'p');
    FakeHttpServer srv([&](const FakeRequest&) {
        FakeReply r;
        r.data = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        r.more = {body.substr(0, 1 << 20), body.substr(1 << 20, 1 << 20), body.substr(2 << 20)};
        r.pieceDelayMs = 150;
        return r;
    });
    THTTPThread t;
    t.ProgressRate = 10;
    std::vector<std::pair<int64_t, int64_t>> seen;
    t.OnProgress = [&](THTTPThread* s) { seen.emplace_back(s->Done.load(), s->Total.load()); };
    RunAndWait(t, "GET", srv.Url("/"));
    EXPECT_EQ(t.ResultCode, 0);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.back().first, 100);
    EXPECT_EQ(seen.back().second, 100);
    bool midway = false;
    for (auto& s : seen)
        if (s.second == static_cast<int64_t>(body.size()) && s.first > 0 && s.first < s.second)
            midway = true;
    EXPECT_TRUE(midway);
}

TEST(URLRoutines, ResolveRelativeURL) {
    struct Case {
        const char *base, *rel, *want;
    } cases[] = {
        {"http://h/a/b/c.html", "../d.html", "http://h/a/d.html"},
        {"http://h/a/b/c.html", "../../d.html", "http://h/d.html"},
        {"http://h/a/b/c.html", "../../../../d.html", "http://h/d.html"},
        {"http://h/a/b/c.html", "/x/y", "http://h/x/y"},
        {"http://h/a/b/c.html", "https://o/p", "https://o/p"},
        {"http://h/a/b/c.html", "e.html", "http://h/a/b/e.html"},
        {"h\\a\\b.html", "..\\c.html", "h/c.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveRelativeURL(c.base, c.rel), c.want) << c.base << " + " << c.rel;
    EXPECT_EQ(CombineURL("http://h/a/b", "/b"), "http://h/b");
    EXPECT_EQ(CombineURL("http://h/a/b", "http://o/z"), "http://o/z");
}

TEST(URLRoutines, GetMetaRefreshURL) {
    struct Case {
        std::string html;
        bool found;
        std::string url;
    } cases[] = {
        {"<html><head><meta http-equiv=\"refresh\" content=\"0; URL='/next'\"></head></html>", true,
         "http://h/next"},
        {"<META HTTP-EQUIV=\"Refresh\" CONTENT=\"5;url=http://o/x.html\">", true,
         "http://o/x.html"},
        {"<meta http-equiv=\"refresh\" content=\"5\">", false, "http://h/a/page.html"},
        {"<html><body>no refresh</body></html>", false, "http://h/a/page.html"},
    };
    for (const auto& c : cases) {
        std::string url = "http://h/a/page.html";
        EXPECT_EQ(GetMetaRefreshURL(c.html, url), c.found) << c.html;
        EXPECT_EQ(url, c.url) << c.html;
    }
}

TEST(HTTPThread, CallbacksGoThroughTheMainThreadDispatcherWhenAskedTo) {
    FakeHttpServer srv(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "x")); });
    std::atomic<int> dispatched{0};
    SetMainThreadDispatcher([&](const std::function<void()>& call) {
        ++dispatched;
        call();
    });
    for (bool sync : {true, false}) {
        dispatched = 0;
        THTTPThread t;
        t.SyncProgress = sync;
        int progress = 0, done = 0;
        t.OnProgress = [&](THTTPThread*) { ++progress; };
        t.OnDone = [&](THTTPThread*) { ++done; };
        RunAndWait(t, "GET", srv.Url("/"));
        EXPECT_EQ(done, 1);
        EXPECT_GE(progress, 2);  // before the request and the final 100 of 100
        if (sync) {
            EXPECT_EQ(dispatched, progress + done);
        } else {
            EXPECT_EQ(dispatched, 0);
        }
    }
    SetMainThreadDispatcher(nullptr);
}

TEST(HTTPThread, LoginPromptsOfSeveralThreadsComeOneAtATime) {
    FakeHttpServer srv([](const FakeRequest& r) {
        if (!r.Header("Authorization").empty())
            return FakeReply(FakeHttpServer::Response(200, "ok"));
        return FakeReply(
            FakeHttpServer::Response(401, "", "WWW-Authenticate: Basic realm=\"r\"\r\n"));
    });
    std::atomic<int> inside{0}, most{0}, asked{0};
    auto prompt = [&](THTTPThread*, const std::string&, const std::string&, std::string& u,
                      std::string& p) {
        int now = ++inside;
        most = std::max(most.load(), now);
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        u = "u";
        p = "p";
        --inside;
        return true;
    };
    std::vector<std::unique_ptr<THTTPThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<THTTPThread>());
        threads.back()->SyncAuthorization = false;
        threads.back()->OnAuthorization = prompt;
        ASSERT_EQ(threads.back()->StartRequest("GET", srv.Url("/"), "text/html", 0, 0), 0);
    }
    for (auto& t : threads) {
        ASSERT_TRUE(t->WaitReady(5000));
        EXPECT_EQ(t->ResultCode, 0);
    }
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(most, 1);
}
