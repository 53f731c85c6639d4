/*
 * Makes a self-signed certificate for localhost and answers HTTP requests over TLS with it, giving
 * one fixed reply. The certificate goes to a PEM file that a client can load as its CA, while the
 * key stays in memory. One thread accepts and serves connections in turn, using that key and
 * certificate each time, so the certificate must outlive the server.
 */
#include "tests/support/TlsTestServer.h"
#include "tests/support/TestSupport.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

TlsTestCert::TlsTestCert() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const std::pair<int, const char*> exts[] = {{NID_subject_alt_name, "DNS:localhost"},
                                                {NID_basic_constraints, "critical,CA:TRUE"}};
    for (const auto& [nid, val] : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, val);
        // The certificate takes a copy, so the extension is freed here.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    char tmpl[] = "/tmp/mv_tls_ca_XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    PemPath = tmpl;
    FILE* f = std::fopen(tmpl, "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    Key = key;
    Cert = cert;
}

TlsTestCert::~TlsTestCert() {
    X509_free(static_cast<X509*>(Cert));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(Key));
    if (!PemPath.empty()) std::remove(PemPath.c_str());
}

void ServeTlsConnection(TlsTestCert& tc, int fd, const std::function<void(void*)>& handler) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // The context takes its own references, so freeing it leaves the key and certificate usable
    // for the next connection.
    SSL_CTX_use_certificate(ctx, static_cast<X509*>(tc.Cert));
    SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(tc.Key));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) handler(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

TlsHttpServer::TlsHttpServer(TlsTestCert& cert, std::string reply)
    : FCert(cert), FReply(std::move(reply)) {
    // Listening before the thread starts means FPort is set and clients can connect once the
    // constructor returns.
    FListen = testsupport::ListenLoopback(8, FPort);
    FThread = std::thread([this] {
        for (;;) {
            int fd = accept(FListen, nullptr, nullptr);
            if (fd < 0) return;
            ServeTlsConnection(FCert, fd, [this](void* p) {
                SSL* ssl = static_cast<SSL*>(p);
                ++FHandshakes;
                std::string req;
                char buf[4096];
                // The whole text is searched after each read, so a blank line split across two
                // reads is still found. A body is not waited for.
                while (req.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) return;
                    req.append(buf, static_cast<size_t>(n));
                }
                {
                    // Stored before the reply is sent, so a client holding the reply finds its
                    // request in LastRequest.
                    std::lock_guard<std::mutex> g(FLock);
                    FLast = req;
                }
                SSL_write(ssl, FReply.data(), static_cast<int>(FReply.size()));
                SSL_shutdown(ssl);
            });
            close(fd);
        }
    });
}

TlsHttpServer::~TlsHttpServer() {
    FStop = true;
    // Wakes the blocked accept, which then fails and ends the thread; the descriptor is closed
    // only after the join.
    shutdown(FListen, SHUT_RDWR);
    FThread.join();
    close(FListen);
}

std::string TlsHttpServer::LastRequest() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLast;
}
