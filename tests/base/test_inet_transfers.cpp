#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/unitInet.h"
#include "base/unitLog.h"
#include "base/unitMemoryStream.h"
#include "base/unitResultCodes.h"
#include "tests/support/CountingStream.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeFtpServer.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TlsTestServer.h"

namespace fs = std::filesystem;

namespace {

class InetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mv_inet_XXXXXX";
        FDir = mkdtemp(tmpl);
        SetInetLoginDialog(nullptr);
        SetInetProxySettings("", "", "", "", nullptr, nullptr);
        InetCloseHandles();
    }
    void TearDown() override {
        SetInetLoginDialog(nullptr);
        InetCloseHandles();
        fs::remove_all(FDir);
    }
    std::string Path(const std::string& name) const { return FDir + "/" + name; }
    static std::string ReadFile(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static void WriteFile(const std::string& p, const std::string& data) {
        std::ofstream f(p, std::ios::binary);
        f << data;
    }
    std::string FDir;
    std::atomic<bool> FCancel{false};
};

}  // namespace

TEST_F(InetTest, DownloadToStreamReportsProgressAndFinalURL) {
    std::string body(5000, 'd');
    FakeHttpServer srv([&](const FakeRequest& r) {
        if (r.uri == "/old")
            return FakeReply(FakeHttpServer::Response(302, "", "Location: /new\r\n"));
        return FakeReply(FakeHttpServer::Response(200, body));
    });
    SetInetAgentName("TestAgent/1.0");
    Classes::TMemoryStream dest;
    std::vector<int32_t> states;
    int64_t lastDone = 0, lastTotal = 0;
    std::string url = srv.Url("/old");
    int32_t rc = InetDownloadToStream(
        url, &dest, FCancel,
        [&](int64_t done, int64_t total, int32_t state) {
            if (states.empty() || states.back() != state) states.push_back(state);
            lastDone = done;
            lastTotal = total;
        },
        false, nullptr, false);
    SetInetAgentName("Tervani Software");
    EXPECT_EQ(rc, inetOK);
    EXPECT_EQ(dest.DataString(), body);
    EXPECT_EQ(url, srv.Url("/new"));
    EXPECT_EQ(lastDone, 5000);
    EXPECT_EQ(lastTotal, 5000);
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), inetStateInitializing);
    EXPECT_EQ(states.back(), inetStateFinished);
    EXPECT_NE(std::find(states.begin(), states.end(), inetStateDownloading), states.end());
    EXPECT_EQ(srv.Requests().back().Header("User-Agent"), "TestAgent/1.0");
}

// Whether the body comes at once or trickles in, the figures only grow, and
// the last download event and the end report carry the whole body.
TEST_F(InetTest, ProgressEndsWithTheWholeBody) {
    const int kPiece = 5000;
    for (int pieces : {1, 12}) {
        SCOPED_TRACE(pieces);
        FakeHttpServer srv([&](const FakeRequest&) {
            FakeReply r("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pieces * kPiece) +
                        "\r\n\r\n");
            r.more.assign(pieces, std::string(kPiece, 't'));
            r.pieceDelayMs = pieces > 1 ? 15 : 0;
            return r;
        });
        struct TEvent {
            int64_t done, total;
            int32_t state;
        };
        std::vector<TEvent> events;
        Classes::TMemoryStream dest;
        std::string url = srv.Url("/");
        ASSERT_EQ(InetDownloadToStream(
                      url, &dest, FCancel,
                      [&](int64_t done, int64_t total, int32_t state) {
                          events.push_back({done, total, state});
                      },
                      false, nullptr, false),
                  inetOK);
        EXPECT_EQ(dest.Size(), pieces * kPiece);
        const TEvent* lastDownload = nullptr;
        for (size_t i = 0; i < events.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(events[i].done, events[i - 1].done) << i;
            }
            if (events[i].state == inetStateDownloading) lastDownload = &events[i];
        }
        ASSERT_NE(lastDownload, nullptr);
        EXPECT_EQ(lastDownload->done, pieces * kPiece);
        EXPECT_EQ(events.back().state, inetStateFinished);
        EXPECT_EQ(events.back().done, pieces * kPiece);
        EXPECT_EQ(events.back().total, pieces * kPiece);
    }
}

// A destination that stops taking bytes (a full disk) ends the download as a
// failed read, and the figures count only what it took.
TEST_F(InetTest, RefusingDestinationFailsTheDownload) {
    auto reply = std::make_shared<const std::string>(
        FakeHttpServer::Response(200, std::string(4u << 20, 'f')));
    FakeHttpServer srv([&](const FakeRequest&) { return FakeReply(reply); });
    TCountingStream dest(300000);
    int64_t endDone = -1;
    std::string url = srv.Url("/");
    EXPECT_EQ(InetDownloadToStream(
                  url, &dest, FCancel,
                  [&](int64_t done, int64_t, int32_t state) {
                      if (state == inetStateFinished) endDone = done;
                  },
                  false, nullptr, false),
              inetServerTimeout);  // fewer bytes than announced
    EXPECT_EQ(endDone, dest.Size());
}

TEST_F(InetTest, StatusCodesMapToResults) {
    struct Case {
        int status;
        int32_t result;
    } cases[] = {{404, inetFileNotFound},          {410, inetFileNotFound},
                 {400, inetFileNotFound},          {403, inetAccessDenied},
                 {401, inetAuthorizationRequired}, {407, inetAuthorizationRequired},
                 {408, inetServerTimeout},         {504, inetServerTimeout},
                 {500, inetServerError},           {503, inetServerError},
                 {599, inetServerError},           {204, inetConnectionFailed},
                 {418, inetConnectionFailed}};
    int status = 0;
    FakeHttpServer srv([&](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(status, "err", "", "X"));
    });
    for (const auto& c : cases) {
        status = c.status;
        Classes::TMemoryStream dest;
        std::string url = srv.Url("/");
        EXPECT_EQ(InetDownloadToStream(url, &dest, FCancel, nullptr, false, nullptr, false),
                  c.result)
            << c.status;
    }
}

TEST_F(InetTest, LoginDialogOnceDeclinedOrAccepted) {
    FakeHttpServer srv([](const FakeRequest& r) {
        if (!r.Header("Authorization").empty())
            return FakeReply(FakeHttpServer::Response(200, "in"));
        return FakeReply(
            FakeHttpServer::Response(401, "", "WWW-Authenticate: Basic realm=\"r\"\r\n"));
    });
    for (bool accept : {false, true}) {
        int asked = 0;
        SetInetLoginDialog([&](int32_t status, const std::string&, std::string& u, std::string& p) {
            ++asked;
            EXPECT_EQ(status, 401);
            u = "me";
            p = "pw";
            return accept;
        });
        Classes::TMemoryStream dest;
        std::string url = srv.Url("/");
        int32_t rc = InetDownloadToStream(url, &dest, FCancel, nullptr, false, nullptr, false);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(rc, accept ? inetOK : inetAuthorizationRequired);
        if (accept) {
            EXPECT_EQ(dest.DataString(), "in");
        }
    }
}

TEST_F(InetTest, ProxyLoginFromTheDialogIsKeptForTheRun) {
    FakeHttpServer proxy([](const FakeRequest& r) {
        if (r.Header("Proxy-Authorization") == "Basic cHU6cHA=")
            return FakeReply(FakeHttpServer::Response(200, "via proxy"));
        return FakeReply(
            FakeHttpServer::Response(407, "", "Proxy-Authenticate: Basic realm=\"p\"\r\n"));
    });
    std::string saved[2];
    const char* names[2] = {"no_proxy", "NO_PROXY"};
    for (int i = 0; i < 2; ++i) {
        const char* v = getenv(names[i]);
        saved[i] = v ? v : "";
        unsetenv(names[i]);
    }
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    int asked = 0;
    SetInetLoginDialog([&](int32_t status, const std::string&, std::string& u, std::string& p) {
        ++asked;
        EXPECT_EQ(status, 407);
        u = "pu";
        p = "pp";
        return true;
    });
    for (int i = 0; i < 2; ++i) {
        Classes::TMemoryStream dest;
        std::string url = "http://example.invalid/file.txt";
        EXPECT_EQ(InetDownloadToStream(url, &dest, FCancel, nullptr, false, nullptr, false),
                  inetOK);
        EXPECT_EQ(dest.DataString(), "via proxy");
    }
    unsetenv("http_proxy");
    for (int i = 0; i < 2; ++i)
        if (!saved[i].empty()) setenv(names[i], saved[i].c_str(), 1);
    EXPECT_EQ(asked, 1);  // the second transfer already has the login
    EXPECT_EQ(GetInetProxySettings().User, "pu");
    EXPECT_EQ(proxy.Requests().back().uri, "http://example.invalid/file.txt");
}

TEST_F(InetTest, FormPostSendsTheFieldsJoinedByLineBreaks) {
    FakeHttpServer srv([](const FakeRequest& r) {
        return FakeReply(FakeHttpServer::Response(200, "posted:" + r.body));
    });
    TStringList fields;
    fields.Add("SenderName=Joe");
    fields.Add("Body=line1\rline2");
    for (bool strip : {false, true}) {
        Classes::TMemoryStream dest;
        std::string url = srv.Url("/bug.php");
        ASSERT_EQ(InetDownloadToStream(url, &dest, FCancel, nullptr, false, &fields, strip),
                  inetOK);
        auto r = srv.Requests().back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.body, strip ? "SenderName=Joe\nBody=line1line2"
                                : "SenderName=Joe\r\nBody=line1\rline2");
    }
}

TEST_F(InetTest, TraceHoldsNoLoginCookieOrFormBody) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply(
            FakeHttpServer::Response(200, "page", "Set-Cookie: sid=TOPSECRETSID; path=/\r\n"));
    });
    InitLogs(FDir);
    RegisterLog("inet.log", false, false, Path("inet.log"));
    TStringList fields;
    fields.Add("Password=FORMSECRET");
    Classes::TMemoryStream dest;
    std::string url = "http://user:URLSECRET@127.0.0.1:" + std::to_string(srv.Port()) + "/p";
    EXPECT_EQ(InetDownloadToStream(url, &dest, FCancel, nullptr, false, &fields, false), inetOK);
    DoneLogs();
    InitLogs();
    std::string trace = ReadFile(Path("inet.log"));
    EXPECT_NE(trace.find("Downloading http://user:***@127.0.0.1"), std::string::npos) << trace;
    EXPECT_NE(trace.find("sid=***"), std::string::npos) << trace;
    for (const char* secret : {"URLSECRET", "TOPSECRETSID", "FORMSECRET"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
}

TEST_F(InetTest, CutBodyGivesTimeoutAndKeepsTheGoodCopy) {
    FakeHttpServer srv([](const FakeRequest&) {
        return FakeReply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(600, 'n'),
                         true);
    });
    std::string file = Path("sub/dir/pad.xml");
    std::string url = srv.Url("/");
    EXPECT_EQ(InetDownloadToFile(url, file, FCancel, nullptr, false, nullptr, false),
              inetServerTimeout);
    EXPECT_FALSE(fs::exists(file));
    WriteFile(file, "good old copy");
    EXPECT_EQ(InetDownloadToFile(url, file, FCancel, nullptr, false, nullptr, false),
              inetServerTimeout);
    EXPECT_EQ(ReadFile(file), "good old copy");
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("sub/dir")), fs::directory_iterator()),
              1);  // no leftovers
}

TEST_F(InetTest, DownloadToFileReplacesOnSuccess) {
    FakeHttpServer srv(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "new content")); });
    std::string file = Path("pad.xml");
    WriteFile(file, "old");
    std::string url = srv.Url("/");
    EXPECT_EQ(InetDownloadToFile(url, file, FCancel, nullptr, false, nullptr, false), inetOK);
    EXPECT_EQ(ReadFile(file), "new content");
    WriteFile(Path("blocker"), "a file where a folder should be");
    EXPECT_EQ(
        InetDownloadToFile(url, Path("blocker/x.xml"), FCancel, nullptr, false, nullptr, false),
        inetCannotSave);
}

// A cancel ends a download the server keeps waiting, and nothing is left.
TEST_F(InetTest, CancelStopsAndJoins) {
    FakeHttpServer srv([](const FakeRequest&) {
        // Silent for longer than the test waits: only the cancel ends it.
        FakeReply r("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(2000, 'c'));
        r.holdMs = 2 * testsupport::kEventDeadlineMs;
        return r;
    });
    std::string file = Path("partial.bin");
    std::string url = srv.Url("/");
    std::chrono::steady_clock::time_point cancelledAt;
    bool set = false;
    auto progress = [&](int64_t done, int64_t, int32_t) {
        if (!set && done >= 2000) {
            set = true;
            cancelledAt = std::chrono::steady_clock::now();
            FCancel = true;
        }
    };
    int32_t rc = InetDownloadToFile(url, file, FCancel, progress, false, nullptr, false);
    EXPECT_EQ(rc, inetAborted);
    ASSERT_TRUE(set);
    EXPECT_TRUE(testsupport::EndedWithinDeadline(cancelledAt));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(FDir));
}

TEST_F(InetTest, FileURLIsReadWithoutNetwork) {
    WriteFile(Path("local.txt"), "from disk");
    Classes::TMemoryStream dest;
    std::string url = "file://" + Path("local.txt");
    EXPECT_EQ(InetDownloadToStream(url, &dest, FCancel, nullptr, false, nullptr, false), inetOK);
    EXPECT_EQ(dest.DataString(), "from disk");
}

TEST_F(InetTest, UploadsReuseAKeptSession) {
    FakeFtpServer ftp("pub", "pw");
    std::string base = "ftp://127.0.0.1:" + std::to_string(ftp.Port());
    WriteFile(Path("a.xml"), std::string(3000, 'a'));
    WriteFile(Path("b.xml"), "bbb");
    std::vector<int32_t> states;
    auto progress = [&](int64_t, int64_t, int32_t s) { states.push_back(s); };
    EXPECT_EQ(InetUploadFile(base + "/site/a.xml", Path("a.xml"), "pub", "pw", FCancel, progress,
                             true, true, TInetFTPSecurity::Plain),
              inetOK);
    EXPECT_EQ(InetUploadFile(base + "/site/b.xml", Path("b.xml"), "pub", "pw", FCancel, nullptr,
                             true, true, TInetFTPSecurity::Plain),
              inetOK);
    EXPECT_EQ(ftp.File("/site/a.xml"), std::string(3000, 'a'));
    EXPECT_EQ(ftp.File("/site/b.xml"), "bbb");
    EXPECT_EQ(ftp.ControlConnections(), 1);
    EXPECT_TRUE(InetHasCachedSession());
    EXPECT_NE(std::find(states.begin(), states.end(), inetStateUploading), states.end());
    InetCloseHandles();
    EXPECT_FALSE(InetHasCachedSession());
    // without KeepSession every upload logs in on its own and keeps nothing
    EXPECT_EQ(InetUploadFile(base + "/c.xml", Path("b.xml"), "pub", "pw", FCancel, nullptr, true,
                             false, TInetFTPSecurity::Plain),
              inetOK);
    EXPECT_EQ(ftp.ControlConnections(), 2);
    EXPECT_FALSE(InetHasCachedSession());
}

TEST_F(InetTest, UploadFailures) {
    FakeFtpServer ftp("pub", "pw");
    std::string base = "ftp://127.0.0.1:" + std::to_string(ftp.Port());
    WriteFile(Path("a.xml"), "data");
    EXPECT_EQ(InetUploadFile(base + "/a.xml", Path("missing.xml"), "pub", "pw", FCancel, nullptr,
                             true, false, TInetFTPSecurity::Plain),
              inetCannotLoad);
    EXPECT_EQ(InetUploadFile(base + "/a.xml", Path("a.xml"), "pub", "wrong", FCancel, nullptr, true,
                             false, TInetFTPSecurity::Plain),
              inetConnectionFailed);
    EXPECT_EQ(GetInternetLastResponse(), "530 login incorrect");
    // A full quota is a file the server could not save, not a failed connection.
    ftp.FinalReply = "552 Quota exceeded";
    EXPECT_EQ(InetUploadFile(base + "/a.xml", Path("a.xml"), "pub", "pw", FCancel, nullptr, true,
                             false, TInetFTPSecurity::Plain),
              inetCannotSave);
    EXPECT_EQ(GetInternetLastResponse(), "552 Quota exceeded");
    EXPECT_NE(GetInetLastErrorCode(), 0);
    for (const auto& c : ftp.Commands()) EXPECT_EQ(c.find("wrong"), std::string::npos);
}

// "ftp://" asks for explicit TLS first: the login goes out only encrypted,
// to a certificate the system (here: the test's own authority) vouches for.
TEST_F(InetTest, UploadsAskForTLSAndSendNoLoginWithoutIt) {
    TlsTestCert cert;
    WriteFile(Path("a.xml"), "secret data");
    const auto upload = [&](const FakeFtpServer& Ftp, TInetFTPSecurity Security) {
        return InetUploadFile("ftp://localhost:" + std::to_string(Ftp.Port()) + "/site/a.xml",
                              Path("a.xml"), "pub", "pw", FCancel, nullptr, true, false, Security);
    };
    {
        FakeFtpServer ftp("pub", "pw", &cert);
        SetInetFTPTrustedCAFile(cert.PemPath);
        EXPECT_EQ(upload(ftp, TInetFTPSecurity::TLS), inetOK) << GetInternetLastResponse();
        SetInetFTPTrustedCAFile("");
        EXPECT_EQ(ftp.File("/site/a.xml"), "secret data");
        EXPECT_EQ(ftp.EncryptedStores(), 1);
        EXPECT_EQ(ftp.ClearCommands(), std::vector<std::string>{"AUTH TLS"});
        const auto all = ftp.Commands();
        for (const char* step : {"USER pub", "PASS ***", "PBSZ 0", "PROT P"})
            EXPECT_NE(std::find(all.begin(), all.end(), step), all.end()) << step;
    }
    {
        // A certificate nobody vouches for: refused with the reason, no login.
        FakeFtpServer ftp("pub", "pw", &cert);
        EXPECT_EQ(upload(ftp, TInetFTPSecurity::TLS), inetConnectionFailed);
        EXPECT_EQ(GetInetLastErrorCode(), winInetInvalidCA);
        EXPECT_NE(GetInternetLastResponse().find("certificate"), std::string::npos)
            << GetInternetLastResponse();
        EXPECT_EQ(ftp.Commands(), std::vector<std::string>{"AUTH TLS"});
        EXPECT_EQ(ftp.File("/site/a.xml"), "<missing>");
    }
    {
        // A server without TLS hears no login unless the caller allows it.
        FakeFtpServer ftp("pub", "pw");
        EXPECT_EQ(upload(ftp, TInetFTPSecurity::TLS), inetConnectionFailed);
        EXPECT_EQ(GetInetLastErrorCode(), winInetTLSNotOffered);
        for (const auto& c : ftp.Commands()) EXPECT_EQ(c.rfind("AUTH ", 0), 0u) << c;
        EXPECT_EQ(upload(ftp, TInetFTPSecurity::Plain), inetOK);
        EXPECT_EQ(ftp.File("/site/a.xml"), "secret data");
    }
}

TEST(InetHelpers, Base64) {
    EXPECT_EQ(InetEncodeBase64("abcd"), "YWJjZA==");
    EXPECT_EQ(InetEncodeBase64(""), "");
    EXPECT_EQ(InetEncodeBase64("abc"), "YWJj");
    EXPECT_EQ(InetDecodeBase64("YWJj\r\nZA =="), "abcd");
    EXPECT_EQ(InetDecodeBase64("YW Jj"), "abc");
    EXPECT_EQ(InetDecodeBase64(InetEncodeBase64(std::string("\0\xff\x10z", 4))),
              std::string("\0\xff\x10z", 4));
}

TEST(InetHelpers, ProxyLists) {
    struct Case {
        const char *list, *host, *port;
    } cases[] = {{"http=p1:8080 https=p2:3128", "p1", "8080"},
                 {"p1:8080", "p1", "8080"},
                 {"https=p2:1 http=p3:81", "p3", "81"},
                 {"", "", ""}};
    for (const auto& c : cases) {
        std::string h, p;
        GetHTTPProxyFromList(c.list, h, p);
        EXPECT_EQ(h, c.host) << c.list;
        EXPECT_EQ(p, c.port) << c.list;
    }
    setenv("http_proxy", "http://p1:8080", 1);
    std::string h, p;
    GetSystemHTTPProxy(h, p);
    unsetenv("http_proxy");
    EXPECT_EQ(h, "p1");
    EXPECT_EQ(p, "8080");
}
