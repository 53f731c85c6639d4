#include <gtest/gtest.h>

#include "base/unitHTTP.h"
#include "tests/base/FakeHttpServer.h"
#include "tests/platform/net/TlsTestServer.h"

// The TLS fixture lives beside the socket tests; it is compiled in here too.
#include "tests/platform/net/TlsTestServer.cpp"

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
                "GET /secure?x=1 HTTP/1.0\r\nHost: localhost:" + port + "\r\nUser-Agent: Mozilla/4.0 (compatible)");
    } else {
      EXPECT_NE(cl.SockLastError(), 0) << c.what;  // a socket error, never a response
      EXPECT_EQ(cl.ResultCode(), -1) << c.what;
    }
  }
}
