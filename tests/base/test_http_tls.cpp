#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/unitHTTP.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TlsTestServer.h"

#include "tests/support/TestSupport.h"

TEST(HTTPClientTls, HttpsNeedsATrustedCertificateForTheHost) {
    TlsTestCert cert;
    TlsHttpServer srv(cert, FakeHttpServer::Response(200, "over tls"));
    std::string port = std::to_string(srv.Port());
    struct Case {
        const char* what;
        bool trust;
        std::string host;
        bool ok;
    } cases[] = {
        {"trusted and named", true, "localhost", true},
        {"not trusted", false, "localhost", false},
        {"trusted, another name", true, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        THTTPClient cl;
        if (c.trust) cl.Sock()->SSLCAFile = cert.PemPath;
        bool ok = cl.HTTPMethod("GET", "https://" + c.host + ":" + port + "/secure?x=1");
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(cl.ResultCode(), 200);
            EXPECT_EQ(cl.Document()->GetAsString(), "over tls");
            EXPECT_EQ(srv.LastRequest().substr(0, srv.LastRequest().find("\r\n\r\n")),
                      "GET /secure?x=1 HTTP/1.0\r\nHost: localhost:" + port +
                          "\r\nUser-Agent: Mozilla/4.0 (compatible)");
        } else {
            EXPECT_NE(cl.SockLastError(), 0) << c.what;  // a socket error, never a response
            EXPECT_EQ(cl.ResultCode(), -1) << c.what;
        }
    }
}

namespace {

// A CONNECT proxy for one tunnel: records the CONNECT head, answers 200 and
// relays bytes both ways until either side closes.
class TunnelProxy {
public:
    TunnelProxy() {
        FListen = testsupport::ListenLoopback(4, FPort);
        FThread = std::thread([this] { Run(); });
    }
    ~TunnelProxy() {
        shutdown(FListen, SHUT_RDWR);
        FThread.join();
        close(FListen);
    }
    int Port() const { return FPort; }
    std::string Head;

private:
    void Run() {
        int c = accept(FListen, nullptr, nullptr);
        if (c < 0) return;
        char buf[16384];
        while (Head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) {
                close(c);
                return;
            }
            Head.append(buf, static_cast<size_t>(n));
        }
        std::string target = Head.substr(8, Head.find(' ', 8) - 8);
        std::string host = target.substr(0, target.rfind(':')),
                    port = target.substr(target.rfind(':') + 1);
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        int t = -1;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0) {
            t = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(t, res->ai_addr, res->ai_addrlen) != 0) {
                close(t);
                t = -1;
            }
            freeaddrinfo(res);
        }
        std::string reply = t >= 0 ? "HTTP/1.0 200 Connection established\r\n\r\n"
                                   : "HTTP/1.0 502 Bad Gateway\r\n\r\n";
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (t >= 0) {
            pollfd p[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
            for (;;) {
                if (poll(p, 2, 5000) <= 0) break;
                int from = (p[0].revents != 0) ? c : t, to = from == c ? t : c;
                ssize_t n = recv(from, buf, sizeof buf, 0);
                if (n <= 0 || send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            close(t);
        }
        close(c);
    }
    int FListen = -1;
    int FPort = 0;
    std::thread FThread;
};

}  // namespace

TEST(HTTPClientTls, HttpsGoesThroughTheProxyAsATunnel) {
    TlsTestCert cert;
    TlsHttpServer srv(cert, FakeHttpServer::Response(200, "tunnelled"));
    TunnelProxy proxy;
    THTTPClient cl;
    cl.Sock()->SSLCAFile = cert.PemPath;
    cl.SetProxyHost("127.0.0.1");
    cl.SetProxyPort(std::to_string(proxy.Port()));
    cl.SetProxyUser("pu");
    cl.SetProxyPass("pp");
    std::string port = std::to_string(srv.Port());
    ASSERT_TRUE(cl.HTTPMethod("GET", "https://localhost:" + port + "/in"));
    EXPECT_EQ(cl.Document()->GetAsString(), "tunnelled");
    EXPECT_EQ(proxy.Head, "CONNECT localhost:" + port + " HTTP/1.0\r\nHost: localhost:" + port +
                              "\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n");
    // inside the tunnel the server sees an ordinary request, without the proxy login
    std::string req = srv.LastRequest();
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /in HTTP/1.0");
    EXPECT_EQ(req.find("Proxy-Authorization"), std::string::npos);
}
