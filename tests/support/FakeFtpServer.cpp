/*
 * Plays an FTP server out of memory: the acceptor hands each accepted socket to Serve, which reads
 * command lines, answers them one by one and moves file data over separate data connections.
 * Login, folder and encryption state belong to one connection, while files, modes, links and the
 * command logs are shared under FLock, through which the test's own accessors also go. A client
 * has to send EPSV or PASV before each listing or upload, as a listener serves one transfer.
 * Public switches make the server refuse, drop, stall or fall silent at chosen points, and
 * atomic-style counters and the FLate steps let a test see how far it got.
 */
#include "tests/support/FakeFtpServer.h"
#include "tests/support/Deadline.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/ioctl.h>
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
    // Ends the encryption but leaves Fd open: SSL_free does not close a socket given by
    // SSL_set_fd. Data sockets are therefore closed by hand in Serve, after Ssl has been freed and
    // cleared, so that this destructor does not write a TLS goodbye to a closed descriptor.
    ~TConn() {
        if (Ssl) {
            SSL_shutdown(Ssl);
            SSL_free(Ssl);
        }
    }
    // Both calls give zero or less at the end of the stream or on failure, so callers need just
    // one test.
    ssize_t Recv(char* buf, size_t n) {
        if (Ssl) return SSL_read(Ssl, buf, static_cast<int>(n));
        return recv(Fd, buf, n, 0);
    }
    bool Say(const std::string& line) {
        std::string s = line + "\r\n";
        if (Ssl) return SSL_write(Ssl, s.data(), static_cast<int>(s.size())) == int(s.size());
        // MSG_NOSIGNAL turns a write to a closed socket into a plain failure. Without a
        // certificate the constructor leaves SIGPIPE alone, and the signal would end the program.
        return send(Fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // Server side of the handshake; false when the client gave up on it.
    bool StartTls(void* ctx) {
        Ssl = SSL_new(static_cast<SSL_CTX*>(ctx));
        SSL_set_fd(Ssl, Fd);
        if (SSL_accept(Ssl) == 1) return true;
        SSL_free(Ssl);
        // Cleared after a failed handshake, so that neither Say nor the destructor touches the
        // freed session.
        Ssl = nullptr;
        return false;
    }
};

int ListenLoopback(int& port) {
    return testsupport::ListenLoopback(4, port);
}

}  // namespace

// Without a certificate FTls stays null: AUTH is then answered with 502 and an Implicit connection
// is dropped before any greeting. FTls must be set before FAcceptor starts, since Serve reads it;
// members are built in the order the class declares them.
FakeFtpServer::FakeFtpServer(std::string user, std::string pass, TlsTestCert* cert)
    : FUser(std::move(user)),
      FPass(std::move(pass)),
      FTls([cert]() -> void* {
          if (!cert) return nullptr;
          // A client that drops the connection must not end the test program
          // through a write of OpenSSL's.
          std::signal(SIGPIPE, SIG_IGN);
          SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
          // The context takes its own references to the certificate and the key, so freeing it
          // later leaves the caller's objects alive.
          SSL_CTX_use_certificate(ctx, static_cast<X509*>(cert->Cert));
          SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(cert->Key));
          return ctx;
      }()),
      FAcceptor(4, [this](int fd, int) { Serve(fd); }) {}

FakeFtpServer::~FakeFtpServer() {
    // The acceptor stops before the context is freed, because a running Serve may still make
    // sessions from it. Stopping also releases the waits in Serve that ask FAcceptor.Stopping().
    FAcceptor.Stop();
    if (FTls) SSL_CTX_free(static_cast<SSL_CTX*>(FTls));
}

std::string FakeFtpServer::File(const std::string& path) const {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(path);
    // The marker tells a file that is absent from one that is empty. Links are not followed: a
    // path known just as a link gives the marker too.
    return it == FFiles.end() ? std::string("<missing>") : it->second;
}

void FakeFtpServer::PutFile(const std::string& path, const std::string& data, int mode) {
    std::lock_guard<std::mutex> g(FLock);
    // Replaces content and mode but leaves a link of the same path in place, and listings look at
    // links first.
    FFiles[path] = data;
    FModes[path] = mode;
}

void FakeFtpServer::PutLink(const std::string& path, const std::string& target) {
    std::lock_guard<std::mutex> g(FLock);
    // The target need not exist. A relative one is resolved against the link's own folder when a
    // STOR writes through it.
    FLinks[path] = target;
}

int FakeFtpServer::Mode(const std::string& path) const {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FModes.find(path);
    // Gives -1 for a link or an absent path. A mode can be recorded before its file exists, as
    // STOR does, so FFiles is asked as well.
    return FFiles.count(path) && it != FModes.end() ? it->second : -1;
}

bool FakeFtpServer::IsLink(const std::string& path) const {
    std::lock_guard<std::mutex> g(FLock);
    return FLinks.count(path) > 0;
}

// Takes no lock itself: LIST and STAT call it with FLock held, and locking a std::mutex twice in
// one thread would hang.
std::string FakeFtpServer::ListingLine(const std::string& path, const std::string& name) const {
    char line[512];
    if (const auto link = FLinks.find(path); link != FLinks.end()) {
        std::snprintf(line, sizeof line, "lrwxrwxrwx    1 pub  pub  %9zu Dec 16 12:00 %s -> %s",
                      link->second.size(), name.c_str(), link->second.c_str());
        return line;
    }
    const auto file = FFiles.find(path);
    // Empty when the path is neither link nor file; STAT then sends no line for it.
    if (file == FFiles.end()) return {};
    const auto m = FModes.find(path);
    const int mode = m == FModes.end() ? 0644 : m->second;
    std::string perms = "-";
    // Walks the nine permission bits from the owner's read bit down, taking the letter by
    // position. 0644 is 110 100 100 in bits and gives "rw-r--r--".
    for (int i = 8; i >= 0; --i) perms += (mode >> i) & 1 ? "rwx"[(8 - i) % 3] : '-';
    const auto count = NameCounts.find(path);
    std::snprintf(line, sizeof line, "%s %4d pub  pub  %9zu Dec 16 12:00 %s", perms.c_str(),
                  count == NameCounts.end() ? 1 : count->second, file->second.size(), name.c_str());
    return line;
}

std::map<std::string, std::string> FakeFtpServer::Files() const {
    std::lock_guard<std::mutex> g(FLock);
    return FFiles;
}

std::vector<std::string> FakeFtpServer::Names(const std::string& folder) const {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::string> names;
    // Keeps direct children: for folder "/a", "/a/b.txt" gives "b.txt" and "/a/c/d" is left out.
    // The folder comes without a closing slash, so the root is passed as an empty string.
    const std::string prefix = folder + "/";
    const auto add = [&](const std::string& path) {
        if (path.compare(0, prefix.size(), prefix) == 0 &&
            path.find('/', prefix.size()) == std::string::npos)
            names.push_back(path.substr(prefix.size()));
    };
    for (const auto& [path, data] : FFiles) add(path);
    for (const auto& [path, target] : FLinks) add(path);
    // Each map is in order by itself, but the links were appended after the files.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FakeFtpServer::Commands() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCommands;
}

// Commands that arrived before the control connection was encrypted. AUTH itself is among them, as
// it is logged before the handshake.
std::vector<std::string> FakeFtpServer::ClearCommands() const {
    std::lock_guard<std::mutex> g(FLock);
    return FClearCommands;
}

// Transfers run inside this same loop, so a command sent during an upload is not read until that
// upload ends; a test that needs an answer meanwhile uses a second connection.
void FakeFtpServer::Serve(int fd) {
    TConn control;
    control.Fd = fd;
    std::string in, user, cwd = "/", renameFrom;
    bool loggedIn = false, protectData = false;
    int activePort = 0;
    // An absolute or empty name stays as it is; "x" becomes "/x" in the root and "/a/x" in "/a".
    // Dots are not resolved, so the result is used as a literal key.
    auto full = [&cwd](const std::string& name) {
        return name.empty() || name[0] == '/' ? name : (cwd == "/" ? "/" : cwd + "/") + name;
    };
    // The listener of the last EPSV or PASV, or -1. It is closed as soon as its one connection is
    // accepted.
    int dataListen = -1;
    char buf[65536];
    // Stays silent until the client sends something more or closes, at most for the event
    // deadline. FUnansweredWaits counts such waits in total, FUnansweredOpen those still going on.
    const auto unanswered = [&] {
        ++FUnansweredWaits;
        ++FUnansweredOpen;
        pollfd gone{fd, POLLIN, 0};
        poll(&gone, 1, testsupport::kEventDeadlineMs);
        --FUnansweredOpen;
    };
    if (Unreachable) {
        unanswered();
        return;
    }
    // Implicit encryption starts before the greeting, so even the 220 line is encrypted.
    if (Implicit && (!FTls || !control.StartTls(FTls))) return;
    control.Say("220 fake ftp ready");
    for (;;) {
        size_t nl;
        // One read may bring several lines or part of one. What follows the first line end stays
        // in the buffer and is served before the socket is read again.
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
            // The cast matters: toupper is undefined for negative values, which a plain char above
            // 127 may have.
            for (auto& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            {
                std::lock_guard<std::mutex> g(FLock);
                const std::string shown = cmd == "PASS" ? "PASS ***" : line;
                // Logged before the command is carried out, so a client that has its answer can
                // count on finding the command in the log.
                FCommands.push_back(shown);
                if (!control.Ssl) FClearCommands.push_back(shown);
            }
            // Runs without FLock, so the hook may call the accessors. It may also set Unreachable,
            // which is read right after it: the command is then logged but gets no reply.
            if (BeforeCommand) BeforeCommand(cmd);
            if (Unreachable) {
                if (cmd != "QUIT") unanswered();  // a QUIT is the client leaving
                break;
            }
            if (cmd == "AUTH") {
                if (!FTls || control.Ssl) {
                    control.Say("502 not implemented");
                    continue;
                }
                // Goes out in clear text: the client begins its handshake after reading this
                // reply.
                control.Say("234 proceed with negotiation");
                if (!control.StartTls(FTls)) break;  // the client refused the certificate
            } else if (cmd == "USER") {
                user = arg;
                control.Say("331 password please");
            } else if (cmd == "PASS") {
                // The user name is judged here together with the password, so USER gets the same
                // answer for a wrong name.
                loggedIn = user == FUser && arg == FPass;
                if (loggedIn) ++FLogins;
                control.Say(loggedIn ? "230 logged in" : "530 login incorrect");
            } else if (!loggedIn && cmd != "QUIT") {
                // The order of the branches is the access rule: AUTH, USER and PASS stand above
                // this one and work before login, and QUIT is let through.
                control.Say("530 please log in");
            } else if (cmd == "PBSZ") {
                control.Say(!control.Ssl ? "503 no security"
                            : RefusePbsz ? "534 PBSZ refused by server policy"
                                         : "200 PBSZ=0");
            } else if (cmd == "PROT") {
                const bool p = arg == "P" || arg == "p";
                if (control.Ssl && p && (RefuseProtP || RefusePbsz)) {
                    // Without a buffer size, no protection level either.
                    control.Say(RefusePbsz ? "503 PBSZ first"
                                           : "534 Protection level denied by server policy");
                    // A refusal leaves protectData as it was.
                    continue;
                }
                // Being true implies an encrypted control connection and so a context in FTls,
                // which the data handshakes rely on. Any level other than P turns data encryption
                // off.
                protectData = control.Ssl && p;
                control.Say(control.Ssl ? "200 protection set" : "503 no security");
            } else if (cmd == "PWD") {
                control.Say("257 \"" + cwd + "\"");
            } else if (cmd == "CWD") {
                // No folder is checked, since folders exist just as the beginnings of stored
                // paths.
                cwd = arg.empty() || arg[0] == '/' ? arg : (cwd == "/" ? "/" : cwd + "/") + arg;
                control.Say("250 ok");
            } else if (cmd == "PORT" || cmd == "EPRT") {
                // "h1,h2,h3,h4,p1,p2" or "|1|127.0.0.1|port|"
                if (cmd == "PORT") {
                    int p[6] = {0};
                    std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3], &p[4],
                                &p[5]);
                    // The port comes as two bytes, high one first: 195 and 80 give 195 * 256 + 80
                    // = 50000.
                    activePort = p[4] * 256 + p[5];
                } else {
                    const size_t last = arg.rfind('|', arg.size() - 2);
                    activePort = std::atoi(arg.c_str() + last + 1);
                }
                // Active and passive mode replace each other: the later request decides how the
                // next STOR behaves.
                if (dataListen >= 0) close(dataListen);
                dataListen = -1;
                control.Say("200 PORT command successful");
            } else if (cmd == "MLST" && AnswerMlst) {
                const std::string path = full(arg);
                std::lock_guard<std::mutex> g(FLock);
                std::string facts;
                // Links come first and are described as links, not followed.
                if (const auto link = FLinks.find(path); link != FLinks.end()) {
                    facts = "type=OS.unix=slink:" + link->second + ";";
                    if (!ModeFact.empty()) facts += ModeFact + "777;";
                } else if (const auto file = FFiles.find(path); file != FFiles.end()) {
                    char octal[16];
                    std::snprintf(octal, sizeof octal, "%o",
                                  unsigned(FModes.count(path) ? FModes.at(path) : 0644));
                    // A file of 5 bytes with mode 0644, ModeFact "UNIX.mode=" and an empty
                    // NamesFact gives "type=file;size=5;UNIX.mode=644;". An empty ModeFact or
                    // NamesFact leaves that fact out.
                    facts = "type=file;size=" + std::to_string(file->second.size()) + ";";
                    if (!ModeFact.empty()) facts += ModeFact + octal + ";";
                    if (!NamesFact.empty()) {
                        const auto count = NameCounts.find(path);
                        facts += NamesFact +
                                 std::to_string(count == NameCounts.end() ? 1 : count->second) +
                                 ";";
                    }
                }
                if (facts.empty()) {
                    control.Say("550 no such file");
                } else {
                    control.Say("250-Listing " + arg);
                    control.Say(" " + facts + " " + path);
                    control.Say("250 End");
                }
            } else if (cmd == "STAT" && AnswerStat && !arg.empty()) {
                std::string line;
                {
                    std::lock_guard<std::mutex> g(FLock);
                    // The shown name is the part after the last slash. Without a slash rfind gives
                    // npos, and adding 1 wraps to 0, which keeps the whole argument.
                    line = ListingLine(full(arg), arg.substr(arg.rfind('/') + 1));
                }
                control.Say("213-Status follows:");
                if (!line.empty()) control.Say(line);
                control.Say("213 End of status");
            } else if (cmd == "SIZE" && !AnswerSize) {
                control.Say("500 Unknown command.");
            } else if (cmd == "SIZE") {
                // The client has left a late STOR when it asks: that STOR
                // first takes what reached it.
                testsupport::WaitFor([&] { return FLate != 1 || FAcceptor.Stopping(); });
                {
                    // Locked after the wait, not before: the late STOR needs FLock to store the
                    // bytes this SIZE is waiting for.
                    std::lock_guard<std::mutex> g(FLock);
                    const auto file = FFiles.find(full(arg));
                    control.Say(file == FFiles.end()
                                    ? "550 no such file"
                                    : "213 " + std::to_string(file->second.size()));
                }
                int took = 2;
                // Moves a late STOR from step 2 to step 3, which lets it go on. In any other step
                // the exchange does nothing, so an ordinary SIZE leaves no mark for a later stall.
                FLate.compare_exchange_strong(took, 3);
            } else if (cmd == "SITE" && arg.rfind("CHMOD ", 0) == 0) {
                const std::string rest = arg.substr(6);
                // The path begins after the first space, so names with spaces work; strtol reads
                // the octal mode and stops at that space.
                const std::string path = full(rest.substr(rest.find(' ') + 1));
                std::lock_guard<std::mutex> g(FLock);
                if (FFiles.count(path)) {
                    FModes[path] = int(std::strtol(rest.c_str(), nullptr, 8));
                    control.Say("200 SITE CHMOD command successful");
                } else {
                    control.Say("550 no such file");
                }
            } else if (cmd == "MLST" || cmd == "STAT") {
                // Reached when the matching Answer switch is off, or by a STAT without an
                // argument; the branches that do answer must stay above.
                control.Say("500 Unknown command.");
            } else if ((cmd == "LIST" || cmd == "NLST") && !AnswerList) {
                control.Say("500 Unknown command.");
            } else if (cmd == "LIST" || cmd == "NLST") {
                // Listings need a passive listener: after PORT or EPRT there is none, and the
                // answer is 425.
                if (dataListen < 0) {
                    control.Say("425 no data connection");
                    continue;
                }
                std::string listing;
                {
                    std::lock_guard<std::mutex> g(FLock);
                    const std::string prefix = cwd == "/" ? "/" : cwd + "/";
                    // Merges files and links so that a path in both is listed once, in order of
                    // name.
                    std::map<std::string, bool> names;
                    for (const auto& [path, data] : FFiles) names[path] = true;
                    for (const auto& [path, target] : FLinks) names[path] = true;
                    for (const auto& [path, unused] : names) {
                        if (path.compare(0, prefix.size(), prefix) != 0 ||
                            path.find('/', prefix.size()) != std::string::npos)
                            continue;
                        listing += ListingLine(path, path.substr(prefix.size())) + "\r\n";
                    }
                }
                control.Say("150 Here comes the listing");
                {
                    TConn conn;
                    conn.Fd = accept(dataListen, nullptr, nullptr);
                    close(dataListen);
                    dataListen = -1;
                    if (conn.Fd >= 0 && (!protectData || conn.StartTls(FTls))) {
                        if (conn.Ssl)
                            SSL_write(conn.Ssl, listing.data(), int(listing.size()));
                        else
                            send(conn.Fd, listing.data(), listing.size(), MSG_NOSIGNAL);
                    }
                    if (conn.Fd >= 0) {
                        if (conn.Ssl) {
                            // Tells the client that the listing ended here and was not cut off.
                            SSL_shutdown(conn.Ssl);
                            SSL_free(conn.Ssl);
                            conn.Ssl = nullptr;
                        }
                        close(conn.Fd);
                    }
                }
                control.Say("226 Directory send OK");
            } else if (cmd == "RNFR") {
                // Kept even when the file is missing; RNTO looks it up again, as another
                // connection may have changed the files in between.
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
                    // Content and mode are taken out before the old entries go and the new ones
                    // are written, so a rename onto the same name keeps the file.
                    std::string data = std::move(it->second);
                    const int mode = FModes.count(renameFrom) ? FModes[renameFrom] : 0644;
                    FFiles.erase(it);
                    FModes.erase(renameFrom);
                    FLinks.erase(full(arg));  // the link itself is replaced
                    FFiles[full(arg)] = std::move(data);
                    FModes[full(arg)] = mode;
                    control.Say("250 renamed");
                }
                renameFrom.clear();
            } else if (cmd == "DELE") {
                std::lock_guard<std::mutex> g(FLock);
                // A later file of this name must not inherit the old mode.
                FModes.erase(full(arg));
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
                    // The reverse of the PORT sum: 50000 is sent as 195,80.
                    control.Say("227 Entering Passive Mode (127,0,0,1," +
                                std::to_string(port / 256) + "," + std::to_string(port % 256) +
                                ")");
                }
            } else if (cmd == "STOR" && RefuseDotNames &&
                       arg.substr(arg.rfind('/') + 1).rfind('.', 0) == 0) {
                // Judged by the last part of the path: "/a/.x" is refused, "/.a/x" is not. A
                // waiting listener stays open for the next try.
                control.Say("553 Prohibited file name: " + arg);
            } else if (cmd == "STOR") {
                std::string path = full(arg);
                {
                    // Written through a link into the file it points to,
                    // which keeps its bits; a new file gets NewFileMode.
                    std::lock_guard<std::mutex> g(FLock);
                    // One link is followed, not a chain. With "/a/l" pointing to "b" the data goes
                    // to "/a/b"; a target with a leading slash is taken whole.
                    if (const auto link = FLinks.find(path); link != FLinks.end())
                        path = link->second[0] == '/'
                                   ? link->second
                                   : path.substr(0, path.rfind('/') + 1) + link->second;
                    if (!FFiles.count(path)) FModes[path] = NewFileMode;
                }
                if (activePort > 0) {
                    // The file is opened before the connection back fails.
                    {
                        std::lock_guard<std::mutex> g(FLock);
                        FFiles[path].clear();
                    }
                    control.Say("150 Connecting to port " + std::to_string(activePort));
                    control.Say("425 Could not open data connection to port " +
                                std::to_string(activePort) + ": Connection refused");
                    // Used up by this one failure: another STOR without a new PORT or EPSV gets
                    // the plain 425 below.
                    activePort = 0;
                    continue;
                }
                if (dataListen < 0) {
                    control.Say("425 no data connection");
                    continue;
                }
                {
                    std::lock_guard<std::mutex> g(FLock);
                    // The old content is gone before any data arrives, so a broken upload leaves
                    // an empty or short file, never the old one.
                    FFiles[path].clear();
                }
                control.Say("150 ok to send data");
                std::string data;
                // Three outcomes: stored when the client ended the data itself, dropped when this
                // side cut it, and neither when the connection or its handshake failed.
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
                            // With a limit of 1000 and 4096 bytes read, 1000 are kept and stored,
                            // and the client gets 426.
                            if (data.size() >= DropDataAfter) {
                                data.resize(DropDataAfter);
                                dropped = true;
                            }
                            const bool stall = data.size() >= StallDataAfter;
                            std::string beyond;
                            if (stall) {
                                // What was read past the stall point is set aside: with a limit of
                                // 1000 and 4096 bytes read, 3096 wait here. They return to the
                                // file just in the late case.
                                beyond = data.substr(StallDataAfter);
                                data.resize(StallDataAfter);
                            }
                            const auto store = [&] {
                                std::lock_guard<std::mutex> g(FLock);
                                // Rewritten after each read, so other connections see the file
                                // grow. StoreOnly caps what the file holds without changing the
                                // reply, which gives a short file behind a reported success.
                                FFiles[path] = data.substr(0, StoreOnly);
                            };
                            store();
                            if (stall && LateQueuedBytes) {
                                // FLate steps: 0 no late upload, 1 stalled, 2 the queued bytes are
                                // stored, 3 a SIZE was answered. It is set before FStalls grows,
                                // so whoever sees the stall counted finds SIZE already waiting for
                                // it.
                                FLate = 1;
                                ++FStalls;
                                // Unread data may be queued on the data socket, and POLLIN would
                                // then fire at once; POLLRDHUP waits for the client to close its
                                // side.
                                pollfd gone[2] = {{control.Fd, POLLIN, 0}, {conn.Fd, POLLRDHUP, 0}};
                                poll(gone, 2, testsupport::kEventDeadlineMs);
                                // The client left: what had reached the server ...
                                data += beyond;
                                int arrived = 0;
                                // Asks how much is queued now, so that this step takes no more
                                // than that and leaves later bytes for the last step.
                                ioctl(conn.Fd, FIONREAD, &arrived);
                                while (arrived > 0 &&
                                       (r = conn.Recv(buf, std::min(sizeof buf, size_t(arrived)))) >
                                           0) {
                                    data.append(buf, size_t(r));
                                    arrived -= int(r);
                                }
                                store();
                                // Set after the store, as a waiting SIZE reads the file as soon as
                                // the step is no longer 1.
                                FLate = 2;
                                // ... and, once a SIZE was answered, what was on its way.
                                testsupport::WaitFor(
                                    [&] { return FLate == 3 || FAcceptor.Stopping(); });
                                while ((r = conn.Recv(buf, sizeof buf)) > 0) {
                                    data.append(buf, size_t(r));
                                    store();
                                }
                                // Back to the start for the next late upload; this one still ends
                                // as dropped, with 426.
                                FLate = 0;
                                dropped = true;
                            } else if (stall) {
                                // Nothing more is read: the bytes the client
                                // still sends never reach the file.
                                ++FStalls;
                                // Here just the control connection is watched: a further command
                                // or its closing ends the stall.
                                pollfd gone{control.Fd, POLLIN, 0};
                                poll(&gone, 1, testsupport::kEventDeadlineMs);
                                dropped = true;
                            }
                            if (dropped) break;
                        }
                        // Leaving the loop through the client's end of data counts as complete,
                        // leaving it through a cut does not.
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
                // FinalReply is sent as the test set it; even if it reports an error, the file
                // stays stored.
                control.Say(stored    ? FinalReply
                            : dropped ? "426 Connection closed; transfer aborted."
                                      : "425 no data connection");
                // Counted after the reply went out. A STOR turned away earlier, by name or for
                // want of a data connection, does not count.
                ++FStoresEnded;
            } else if (cmd == "QUIT") {
                control.Say("221 bye");
                break;
            } else {
                // Commands not handled above succeed without doing anything.
                control.Say("200 ok");  // TYPE, MODE, NOOP and the like
            }
        }
    }
done:
    // A client may leave after EPSV or PASV without a transfer, which leaves its listener open.
    if (dataListen >= 0) close(dataListen);
}
