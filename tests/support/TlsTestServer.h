#pragma once
// TLS fixtures for tests: a self-signed certificate for "localhost" made at
// run time (no key material in the tree) and a loopback TLS server that
// answers every connection with one fixed reply.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct TlsTestCert {
    TlsTestCert();
    ~TlsTestCert();
    TlsTestCert(const TlsTestCert&) = delete;
    TlsTestCert& operator=(const TlsTestCert&) = delete;
    void* Key = nullptr;   // EVP_PKEY*
    void* Cert = nullptr;  // X509*
    std::string PemPath;   // the certificate as a PEM file, to trust it
};

// Runs the TLS server side of one accepted connection: handshake, then
// the handler with an SSL* (as void*).
void ServeTlsConnection(TlsTestCert& cert, int fd, const std::function<void(void* ssl)>& handler);

class TlsHttpServer {
public:
    TlsHttpServer(TlsTestCert& cert, std::string reply);
    ~TlsHttpServer();
    int Port() const { return FPort; }
    std::string LastRequest() const;
    int Handshakes() const { return FHandshakes.load(); }

private:
    TlsTestCert& FCert;
    std::string FReply;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FHandshakes{0};
    std::thread FThread;
    mutable std::mutex FLock;
    std::string FLast;
};
