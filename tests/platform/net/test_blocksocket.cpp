/*
 * Checks the blocking TCP socket, its proxy tunnel and TLS against loopback servers, and the URL
 * and date helpers against tables. Each socket test starts a server thread that handles one
 * connection, then drives the client and looks at LastError after the calls that matter. Signals
 * hold the server back where the order of packets counts. The server closes its side as soon as
 * its handler returns, so handlers end with a read that waits for the client when the connection
 * has to stay open.
 */
#include "platform/net/BlockSocket.h"
#include "platform/net/SynaUtil.h"
#include "tests/support/Deadline.h"
#include "tests/support/Signal.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// One-connection loopback server: accepts, runs the handler on the socket.
class OneShotServer {
public:
    // The thread starts last, as it uses the listening socket opened on the line before. It
    // captures this, so the object must stay where it was built.
    explicit OneShotServer(std::function<void(int fd)> handler) {
        FListen = testsupport::ListenLoopback(4, FPort);
        FThread = std::thread([this, handler] {
            int fd = accept(FListen, nullptr, nullptr);
            if (fd >= 0) {
                handler(fd);
                close(fd);
            }
        });
    }
    ~OneShotServer() {
        // Wakes an accept that no client ever reached; without it the join below could wait for
        // ever. The join also waits for the handler, so a handler has to end by itself or when the
        // client closes.
        shutdown(FListen, SHUT_RDWR);
        FThread.join();
        close(FListen);
    }
    std::string Port() const { return std::to_string(FPort); }

private:
    int FListen;
    int FPort = 0;
    std::thread FThread;
};

void WriteAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return, where a SIGPIPE would end the whole test program.
        ssize_t r = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (r <= 0) return;
        off += r;
    }
}

std::string ReadSome(int fd) {
    char buf[4096];
    // One recv of at most 4096 bytes. It blocks until something arrives, and a close or an error
    // gives an empty string, so it also serves to wait for the client to finish.
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    return r > 0 ? std::string(buf, r) : std::string();
}

}  // namespace

TEST(BlockSocket, LinesCountedAndPacketReads) {
    // Declared before the server, whose thread uses it, so it is destroyed after that thread has
    // been joined.
    testsupport::Signal readTwo;
    OneShotServer srv([&](int fd) {
        // Lines may end in CR LF or in LF alone; the third has no end yet and must be kept until
        // the next packet completes it.
        WriteAll(fd, "first\r\nsecond\nthird-no-end");
        readTwo.Wait();  // the rest comes as a later packet
        WriteAll(fd, "\r\n0123456789tail");
        ReadSome(fd);  // wait for the client's goodbye
    });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", srv.Port());
    ASSERT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.RecvString(1000), "first");
    EXPECT_EQ(s.RecvString(1000), "second");
    readTwo.Notify();
    EXPECT_EQ(s.RecvString(1000), "third-no-end");  // line completed by a later packet
    // The packet holds more than was asked for: ten bytes are taken, and "tail" must stay
    // available for the next read.
    EXPECT_EQ(s.RecvBufferStr(10, 1000), "0123456789");
    EXPECT_EQ(s.RecvPacket(1000), "tail");
    s.SendString("bye");
}

TEST(BlockSocket, TimeoutResetAndCanRead) {
    testsupport::Signal timedOut;
    OneShotServer srv([&](int fd) {
        WriteAll(fd, "abc");
        timedOut.Wait();  // silent until the client has given up waiting
    });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", srv.Port());
    ASSERT_EQ(s.LastError(), 0);
    EXPECT_TRUE(s.CanRead(1000));
    // Three bytes arrive, then silence: a counted read of 10 must time out and
    // not pass off the 3 bytes as the whole answer.
    std::string got = s.RecvBufferStr(10, 50);
    EXPECT_EQ(s.LastError(), ETIMEDOUT);
    EXPECT_EQ(got, "abc");
    EXPECT_FALSE(s.PeerClosed());
    // Lets the handler return, which closes the connection from the server's side.
    timedOut.Notify();
    // Then the server closes: a reset, not an empty success.
    s.RecvBufferStr(1, 2000);
    EXPECT_EQ(s.LastError(), ECONNRESET);
    EXPECT_TRUE(s.PeerClosed());
    // A closed connection can count as readable, because a read would return at once; what must
    // not happen is that it also claims to hold buffered data.
    EXPECT_FALSE(s.CanRead(0) && s.Buffered() > 0);
}

TEST(BlockSocket, ConnectErrors) {
    TTCPBlockSocket s;
    s.ConnectionTimeout = 2000;
    // A port that was just free: refused.
    const int port = testsupport::FreeLoopbackPort();
    s.Connect("127.0.0.1", std::to_string(port));
    EXPECT_EQ(s.LastError(), ECONNREFUSED);
    EXPECT_FALSE(s.Active());
    // The .invalid domain is reserved and never resolves. The same object is used after the
    // refused connect, so a failure must leave it usable.
    s.Connect("no-such-host.invalid", "80");
    EXPECT_EQ(s.LastError(), SOCK_ERR_HOST_NOT_FOUND);
}

TEST(BlockSocket, AbortFromAnotherThreadEndsAWaitAtOnce) {
    // The server sends nothing and reads until the client goes away, so no data can end the wait
    // in RecvString.
    OneShotServer srv([](int fd) { ReadSome(fd); });
    TTCPBlockSocket s;
    s.Connect("127.0.0.1", srv.Port());
    ASSERT_EQ(s.LastError(), 0);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.AbortSocket();
    });
    // Waits twice as long as the test does: only the abort ends it in time.
    const auto t0 = std::chrono::steady_clock::now();
    s.RecvString(2 * testsupport::kEventDeadlineMs);
    EXPECT_TRUE(testsupport::EndedWithinDeadline(t0));
    t.join();
    EXPECT_EQ(s.LastError(), ECANCELED);
    // Closing ends the server's ReadSome, which the server's destructor needs before its join can
    // return.
    s.CloseSocket();
}

TEST(BlockSocket, LineLongerThanLimitIsRefused) {
    OneShotServer srv([](int fd) {
        WriteAll(fd, std::string(5000, 'x'));
        ReadSome(fd);
    });
    TTCPBlockSocket s;
    // The server sends 5000 bytes with no line end. With a limit of 1024 the read has to give up
    // with ENOBUFS and not go on collecting.
    s.SetMaxLineLength(1024);
    s.Connect("127.0.0.1", srv.Port());
    s.RecvString(1000);
    EXPECT_EQ(s.LastError(), ENOBUFS);
    s.CloseSocket();
}

TEST(BlockSocket, TunnelSendsConnectAndRefusesNon200) {
    struct Case {
        std::string reply;
        bool ok;
    } cases[] = {{"HTTP/1.0 200 Connection established\r\n\r\n", true},
                 {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false}};
    for (const auto& c : cases) {
        // Written by the proxy's thread and read only after the inner block, where the destructor
        // has joined that thread.
        std::string seen;
        {
            OneShotServer proxy([&](int fd) {
                std::string req;
                // The request may arrive in several pieces; it is complete at the blank line.
                while (req.find("\r\n\r\n") == std::string::npos) {
                    std::string p = ReadSome(fd);
                    if (p.empty()) break;
                    req += p;
                }
                seen = req;
                // "hi" follows the proxy's reply in the same write, so the client must stop
                // reading the reply at its blank line and leave these bytes for the first
                // RecvString.
                WriteAll(fd, c.reply + "hi\n");
                ReadSome(fd);
            });
            TTCPBlockSocket s;
            s.HTTPTunnelIP = "127.0.0.1";
            s.HTTPTunnelPort = proxy.Port();
            s.HTTPTunnelUser = "u";
            s.HTTPTunnelPass = "p";
            s.Connect("target.example", "443");
            EXPECT_EQ(s.LastError() == 0, c.ok) << c.reply;
            if (c.ok) {
                EXPECT_EQ(s.RecvString(1000), "hi");
            }
            s.CloseSocket();
        }
        // The name goes to the proxy unresolved, and the login u:p becomes dTpw in Base64. The
        // request is the same whether the proxy then accepts or refuses.
        EXPECT_EQ(seen,
                  "CONNECT target.example:443 HTTP/1.0\r\nHost: target.example:443\r\n"
                  "Proxy-Authorization: Basic dTpw\r\n\r\n");
    }
}

// ---- TLS -----------------------------------------------------------------

TEST(BlockSocket, TlsVerifiesChainAndHostName) {
    TlsTestCert tc;
    struct Case {
        const char* what;
        bool trustCa;
        const char* hostName;
        bool ok;
    } cases[] = {
        {"untrusted self-signed", false, "localhost", false},
        {"trusted, right name", true, "localhost", true},
        {"trusted, wrong name", true, "other.example", false},
    };
    for (const auto& c : cases) {
        OneShotServer srv([&](int fd) {
            ServeTlsConnection(tc, fd, [](void* ssl) {
                const char msg[] = "secure\r\n";
                // sizeof counts the closing zero byte of the literal, which must not go out after
                // the line.
                SSL_write(static_cast<SSL*>(ssl), msg, sizeof msg - 1);
                char b[16];
                // Waits for the client's "x", so the connection is not closed while the client is
                // still reading.
                SSL_read(static_cast<SSL*>(ssl), b, sizeof b);
            });
        });
        TTCPBlockSocket s;
        // The certificate is self-signed, so naming its own file as the CA is what makes the chain
        // valid.
        if (c.trustCa) s.SSLCAFile = tc.PemPath;
        // The connection goes to an address, so the name to check the certificate against has to
        // be given separately, and before the handshake.
        s.SSLHostName = c.hostName;
        s.Connect("127.0.0.1", srv.Port());
        ASSERT_EQ(s.LastError(), 0);
        bool ok = s.SSLDoConnect();
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(s.RecvString(2000), "secure") << c.what;
            s.SendString("x");
        } else {
            EXPECT_EQ(s.LastError(), EPROTO) << c.what;
            // A failed check must also leave the socket inactive, so that nothing can be sent over
            // an unverified connection.
            EXPECT_FALSE(s.Active());
        }
        s.CloseSocket();
    }
}

// ---- URL and date helpers ------------------------------------------------

TEST(SynaUtil, ParseURL) {
    struct Case {
        std::string url, prot, user, pass, host, port, path, para;
    } cases[] = {
        {"http://h/p?q=1", "http", "", "", "h", "80", "/p", "q=1"},
        {"h:8080", "http", "", "", "h", "8080", "/", ""},
        {"HTTPS://u:p%40w@h/x/y.html#frag", "https", "u", "p@w", "h", "443", "/x/y.html", ""},
        {"http://[::1]:23460/qxdb/?Module=QXDBIServer", "http", "", "", "::1", "23460", "/qxdb/",
         "Module=QXDBIServer"},
        {"ftp://a@h:21/dir/f.xml", "ftp", "a", "", "h", "21", "/dir/f.xml", ""},
        {"http://h?x=a/b", "http", "", "", "h", "80", "/", "x=a/b"},
    };
    // The rows fix the edge cases: ports default to 80 and 443, "h:8080" is a host and port and
    // not a scheme, %40 in a password decodes to @, IPv6 brackets and the fragment are dropped,
    // and a slash after the question mark belongs to the query.
    for (const auto& c : cases) {
        TParsedURL u = ParseURL(c.url);
        EXPECT_EQ(u.Prot, c.prot) << c.url;
        EXPECT_EQ(u.User, c.user) << c.url;
        EXPECT_EQ(u.Pass, c.pass) << c.url;
        EXPECT_EQ(u.Host, c.host) << c.url;
        EXPECT_EQ(u.Port, c.port) << c.url;
        EXPECT_EQ(u.Path, c.path) << c.url;
        EXPECT_EQ(u.Para, c.para) << c.url;
    }
}

TEST(SynaUtil, DecodeRfcDateTime) {
    double d1 = 0, d2 = 0, d3 = 0;
    // One moment in the three date forms HTTP allows; the second has a two-digit year, and 94 must
    // be read as 1994.
    ASSERT_TRUE(DecodeRfcDateTime("Sun, 06 Nov 1994 08:49:37 GMT", d1));
    ASSERT_TRUE(DecodeRfcDateTime("Sunday, 06-Nov-94 08:49:37 GMT", d2));
    ASSERT_TRUE(DecodeRfcDateTime("Sun Nov  6 08:49:37 1994", d3));
    // 1994-11-06 is day 34644 after 1899-12-30
    EXPECT_NEAR(d1, 34644 + (8 * 3600 + 49 * 60 + 37) / 86400.0, 1e-9);
    EXPECT_DOUBLE_EQ(d1, d2);
    EXPECT_DOUBLE_EQ(d1, d3);
    double x;
    EXPECT_FALSE(DecodeRfcDateTime("tomorrow", x));
    EXPECT_FALSE(DecodeRfcDateTime("", x));
}
