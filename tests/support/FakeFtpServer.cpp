#include "tests/support/FakeFtpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// One side of a connection: the socket, encrypted once Ssl is set.
struct TConn {
    int Fd = -1;
    SSL* Ssl = nullptr;
    ~TConn() {
        if (Ssl) {
            SSL_shutdown(Ssl);
            SSL_free(Ssl);
        }
    }
    ssize_t Recv(char* buf, size_t n) {
        if (Ssl) return SSL_read(Ssl, buf, static_cast<int>(n));
        return recv(Fd, buf, n, 0);
    }
    bool Say(const std::string& line) {
        std::string s = line + "\r\n";
        if (Ssl) return SSL_write(Ssl, s.data(), static_cast<int>(s.size())) == int(s.size());
        return send(Fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Server side of the handshake; false when the client gave up on it.
    bool StartTls(void* ctx) {
        Ssl = SSL_new(static_cast<SSL_CTX*>(ctx));
        SSL_set_fd(Ssl, Fd);
        if (SSL_accept(Ssl) == 1) return true;
        SSL_free(Ssl);
        Ssl = nullptr;
        return false;
    }
};

int ListenLoopback(int& port) {
    return testsupport::ListenLoopback(4, port);
}

}  // namespace

FakeFtpServer::FakeFtpServer(std::string user, std::string pass, TlsTestCert* cert)
    : FUser(std::move(user)),
      FPass(std::move(pass)),
      FTls([cert]() -> void* {
          if (!cert) return nullptr;
          // A client that drops the connection must not end the test program
          // through a write of OpenSSL's.
          std::signal(SIGPIPE, SIG_IGN);
          SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
          SSL_CTX_use_certificate(ctx, static_cast<X509*>(cert->Cert));
          SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(cert->Key));
          return ctx;
      }()),
      FAcceptor(4, [this](int fd, int) { Serve(fd); }) {}

FakeFtpServer::~FakeFtpServer() {
    FAcceptor.Stop();
    if (FTls) SSL_CTX_free(static_cast<SSL_CTX*>(FTls));
}

std::string FakeFtpServer::File(const std::string& path) const {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(path);
    return it == FFiles.end() ? std::string("<missing>") : it->second;
}

void FakeFtpServer::PutFile(const std::string& path, const std::string& data) {
    std::lock_guard<std::mutex> g(FLock);
    FFiles[path] = data;
}

std::map<std::string, std::string> FakeFtpServer::Files() const {
    std::lock_guard<std::mutex> g(FLock);
    return FFiles;
}

std::vector<std::string> FakeFtpServer::Commands() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCommands;
}

std::vector<std::string> FakeFtpServer::ClearCommands() const {
    std::lock_guard<std::mutex> g(FLock);
    return FClearCommands;
}

void FakeFtpServer::Serve(int fd) {
    TConn control;
    control.Fd = fd;
    std::string in, user, cwd = "/", renameFrom;
    bool loggedIn = false, protectData = false;
    int activePort = 0;
    auto full = [&cwd](const std::string& name) {
        return name.empty() || name[0] == '/' ? name : (cwd == "/" ? "/" : cwd + "/") + name;
    };
    int dataListen = -1;
    char buf[65536];
    control.Say("220 fake ftp ready");
    for (;;) {
        size_t nl;
        while ((nl = in.find('\n')) == std::string::npos) {
            ssize_t r = control.Recv(buf, sizeof buf);
            if (r <= 0) goto done;
            in.append(buf, static_cast<size_t>(r));
        }
        {
            std::string line = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string cmd = line.substr(0, line.find(' '));
            std::string arg =
                line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            for (auto& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            {
                std::lock_guard<std::mutex> g(FLock);
                const std::string shown = cmd == "PASS" ? "PASS ***" : line;
                FCommands.push_back(shown);
                if (!control.Ssl) FClearCommands.push_back(shown);
            }
            if (cmd == "AUTH") {
                if (!FTls || control.Ssl) {
                    control.Say("502 not implemented");
                    continue;
                }
                control.Say("234 proceed with negotiation");
                if (!control.StartTls(FTls)) break;  // the client refused the certificate
            } else if (cmd == "USER") {
                user = arg;
                control.Say("331 password please");
            } else if (cmd == "PASS") {
                loggedIn = user == FUser && arg == FPass;
                if (loggedIn) ++FLogins;
                control.Say(loggedIn ? "230 logged in" : "530 login incorrect");
            } else if (!loggedIn && cmd != "QUIT") {
                control.Say("530 please log in");
            } else if (cmd == "PBSZ") {
                control.Say(control.Ssl ? "200 PBSZ=0" : "503 no security");
            } else if (cmd == "PROT") {
                protectData = control.Ssl && (arg == "P" || arg == "p");
                control.Say(control.Ssl ? "200 protection set" : "503 no security");
            } else if (cmd == "PWD") {
                control.Say("257 \"" + cwd + "\"");
            } else if (cmd == "CWD") {
                cwd = arg.empty() || arg[0] == '/' ? arg : (cwd == "/" ? "/" : cwd + "/") + arg;
                control.Say("250 ok");
            } else if (cmd == "PORT" || cmd == "EPRT") {
                // "h1,h2,h3,h4,p1,p2" or "|1|127.0.0.1|port|"
                if (cmd == "PORT") {
                    int p[6] = {0};
                    std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3], &p[4],
                                &p[5]);
                    activePort = p[4] * 256 + p[5];
                } else {
                    const size_t last = arg.rfind('|', arg.size() - 2);
                    activePort = std::atoi(arg.c_str() + last + 1);
                }
                if (dataListen >= 0) close(dataListen);
                dataListen = -1;
                control.Say("200 PORT command successful");
            } else if (cmd == "RNFR") {
                renameFrom = full(arg);
                std::lock_guard<std::mutex> g(FLock);
                const bool there = FFiles.count(renameFrom) > 0;
                control.Say(there ? "350 ready for RNTO" : "550 no such file");
            } else if (cmd == "RNTO") {
                std::lock_guard<std::mutex> g(FLock);
                auto it = FFiles.find(renameFrom);
                if (it == FFiles.end()) {
                    control.Say("503 RNFR first");
                } else {
                    std::string data = std::move(it->second);
                    FFiles.erase(it);
                    FFiles[full(arg)] = std::move(data);
                    control.Say("250 renamed");
                }
                renameFrom.clear();
            } else if (cmd == "DELE") {
                std::lock_guard<std::mutex> g(FLock);
                control.Say(FFiles.erase(full(arg)) ? "250 deleted" : "550 no such file");
            } else if (cmd == "EPSV" || cmd == "PASV") {
                activePort = 0;
                if (dataListen >= 0) close(dataListen);
                int port = 0;
                dataListen = ListenLoopback(port);
                if (cmd == "EPSV") {
                    control.Say("229 Entering Extended Passive Mode (|||" + std::to_string(port) +
                                "|)");
                } else {
                    control.Say("227 Entering Passive Mode (127,0,0,1," +
                                std::to_string(port / 256) + "," + std::to_string(port % 256) +
                                ")");
                }
            } else if (cmd == "STOR") {
                const std::string path = full(arg);
                if (activePort > 0) {
                    // The file is opened before the connection back fails.
                    {
                        std::lock_guard<std::mutex> g(FLock);
                        FFiles[path].clear();
                    }
                    control.Say("150 Connecting to port " + std::to_string(activePort));
                    control.Say("425 Could not open data connection to port " +
                                std::to_string(activePort) + ": Connection refused");
                    activePort = 0;
                    continue;
                }
                if (dataListen < 0) {
                    control.Say("425 no data connection");
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(FLock);
                    FFiles[path].clear();
                }
                control.Say("150 ok to send data");
                std::string data;
                bool stored = false, dropped = false;
                {
                    TConn conn;
                    conn.Fd = accept(dataListen, nullptr, nullptr);
                    close(dataListen);
                    dataListen = -1;
                    if (conn.Fd >= 0 && (!protectData || conn.StartTls(FTls))) {
                        ssize_t r;
                        while ((r = conn.Recv(buf, sizeof buf)) > 0) {
                            data.append(buf, static_cast<size_t>(r));
                            if (data.size() >= DropDataAfter) {
                                data.resize(DropDataAfter);
                                dropped = true;
                            }
                            std::lock_guard<std::mutex> g(FLock);
                            FFiles[path] = data;
                            if (dropped) break;
                        }
                        stored = !dropped;
                    }
                    if (conn.Fd >= 0) {
                        if (conn.Ssl) {
                            SSL_free(conn.Ssl);  // the client has closed its side
                            conn.Ssl = nullptr;
                        }
                        close(conn.Fd);
                    }
                }
                if (stored && protectData) ++FEncryptedStores;
                control.Say(stored    ? FinalReply
                            : dropped ? "426 Connection closed; transfer aborted."
                                      : "425 no data connection");
            } else if (cmd == "QUIT") {
                control.Say("221 bye");
                break;
            } else {
                control.Say("200 ok");  // TYPE, MODE, NOOP and the like
            }
        }
    }
done:
    if (dataListen >= 0) close(dataListen);
}
