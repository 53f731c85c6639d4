/*
 * Gives callers blocking reads and writes with time-outs over a TCP descriptor that is itself
 * non-blocking, in the clear or through TLS. Connect resolves and connects, directly or through an
 * HTTP CONNECT proxy, and SSLDoConnect may then put TLS on the same descriptor. Transfers go
 * through RawRecv and RawSend, and when these would block, WaitFor polls the socket together with
 * an eventfd that AbortSocket signals from another thread. The buffered readers share FInBuf and
 * FInPos, so line, packet and block reads can be mixed without losing bytes. Failures are left in
 * FLastError, which the send and receive calls clear when they start, so it must be looked at
 * before the next call.
 */
#include "platform/net/BlockSocket.h"
#include "platform/rtl/Base64.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The steady clock keeps deadlines and bandwidth windows right when the system time is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SSL* AsSsl(void* p) {
    return static_cast<SSL*>(p);
}

// The system store is loaded once: parsing the CA bundle is far slower than a
// handshake, and the store never changes while the program runs.
SSL_CTX* DefaultContext() {
    // A function-local static is initialised once even when several threads connect at the same
    // time. The context is shared by the connections without a CA file of their own, so no
    // connection may change its settings. It can be null, which SSLDoConnect tests for.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
            SSL_CTX_set_default_verify_paths(c);
            // With SSL_VERIFY_PEER an untrusted certificate chain makes SSL_connect itself fail,
            // so no separate check of the result follows the handshake.
            SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        }
        return c;
    }();
    return ctx;
}

// "[::1]" becomes "::1", since getaddrinfo and inet_pton take IPv6 addresses without the brackets
// of URL notation.
std::string StripBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string AddrToString(const sockaddr_storage& ss, int* port) {
    // Zero-filled, so an address family other than IPv4 or IPv6 yields an empty string.
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        if (port) *port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        if (port) *port = ntohs(a->sin6_port);
    } else if (port) {
        *port = 0;
    }
    return buf;
}

}  // namespace

TTCPBlockSocket::TTCPBlockSocket() {
    // Non-blocking, so that the read in ResetAbort returns at once when no abort was signalled. If
    // no eventfd can be had, FWake is negative and WaitFor polls the socket alone, noticing an
    // abort only when poll returns.
    FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The delegated constructor creates FWake first. The object then owns fd and closes it in
// CloseSocket.
TTCPBlockSocket::TTCPBlockSocket(int fd) : TTCPBlockSocket() {
    SetSocket(fd);
}

TTCPBlockSocket::~TTCPBlockSocket() {
    CloseSocket();
    if (FWake >= 0) close(FWake);
}

void TTCPBlockSocket::Status(THookSocketReason reason, const std::string& value) {
    if (OnStatus) OnStatus(this, reason, value);
}

// Zero clears the error silently; any other value also reaches the status hook, on the calling
// thread.
void TTCPBlockSocket::SetError(int err) {
    FLastError = err;
    if (err != 0) Status(HR_Error, std::to_string(err));
}

std::string TTCPBlockSocket::LastErrorDesc() const {
    switch (FLastError) {
        case 0:
            return "";
        case SOCK_ERR_HOST_NOT_FOUND:
            return "Host not found";
        case EPROTO:
            return "TLS/SSL error";
        default:
            return std::strerror(FLastError);
    }
}

// Records ECANCELED as it answers, so callers can simply return. The flag stays set until
// ResetAbort, and operations that check it keep failing until then.
bool TTCPBlockSocket::Cancelled() {
    if (StopFlag.load()) {
        SetError(ECANCELED);
        return true;
    }
    return false;
}

void TTCPBlockSocket::AbortSocket() {
    // The flag is set before the wake-up, so that a WaitFor roused by the eventfd finds it and
    // stops.
    StopFlag = true;
    if (FWake >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] auto r = write(FWake, &one, sizeof one);
    }
}

void TTCPBlockSocket::ResetAbort() {
    StopFlag = false;
    if (FWake >= 0) {
        uint64_t v;
        // Reading sets the eventfd's counter back to zero. A count left over would make every poll
        // in WaitFor return at once and turn the wait into a busy loop.
        [[maybe_unused]] auto r = read(FWake, &v, sizeof v);
    }
}

void TTCPBlockSocket::FreeSsl() {
    if (FSsl) {
        SSL_free(AsSsl(FSsl));
        FSsl = nullptr;
    }
}

// Does nothing when already closed, and leaves FLastError as it is. Bytes received but not yet
// read are dropped. The HR_SocketClose hook runs while FFdLock is held, and since that mutex is
// not recursive, a handler must not call CloseSocket or SetSocket on this object.
void TTCPBlockSocket::CloseSocket() {
    std::lock_guard<std::mutex> g(FFdLock);
    if (FFd < 0) return;
    if (FSsl) SSL_shutdown(AsSsl(FSsl));  // best effort close_notify; never waits
    // The SSL object goes before the descriptor it works on. SSL_free leaves a descriptor given by
    // SSL_set_fd open, hence the separate close.
    FreeSsl();
    close(FFd);
    FFd = -1;
    FInBuf.clear();
    FInPos = 0;
    FPeerClosed = false;
    Status(HR_SocketClose, "");
}

void TTCPBlockSocket::SetSocket(int fd) {
    // Called before the lock is taken, because CloseSocket takes the same lock.
    CloseSocket();
    std::lock_guard<std::mutex> g(FFdLock);
    FFd = fd;
    if (fd >= 0) {
        int fl = fcntl(fd, F_GETFL);
        // The raw calls rely on EAGAIN to hand over to WaitFor; on a blocking descriptor neither
        // time-outs nor aborts would work.
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    FLastError = 0;
}

// Only stores the values; ConnectDirect applies them to each socket it creates.
void TTCPBlockSocket::Bind(const std::string& ip, const std::string& port) {
    FBindIP = ip;
    FBindPort = port;
}

// Waits until the socket is ready, the time is up or an abort comes. A negative timeout waits
// without limit, and 0 only looks once. On false, FLastError holds the reason.
bool TTCPBlockSocket::WaitFor(Wait what, int timeout) {
    if (Cancelled()) return false;
    pollfd p[2];
    p[0].fd = FFd;
    p[0].events = what == Wait::Read ? POLLIN : POLLOUT;
    p[0].revents = 0;
    p[1].fd = FWake;
    p[1].events = POLLIN;
    p[1].revents = 0;
    // The end time is fixed once, so an interrupted poll does not start the wait afresh: with a
    // timeout of 5000 and a signal after 2000 ms, the next poll gets 3000.
    int64_t deadline = timeout < 0 ? -1 : NowMs() + timeout;
    for (;;) {
        int left = -1;
        if (deadline >= 0) left = static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
        int r = poll(p, FWake >= 0 ? 2 : 1, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetError(errno);
            return false;
        }
        if (r == 0) {
            SetError(ETIMEDOUT);
            return false;
        }
        // Tested before the socket's own events, so an abort wins when both are ready.
        if (Cancelled()) return false;
        // Error and hang-up events count as ready too; the I/O call or SO_ERROR query that follows
        // finds out the actual error.
        if (p[0].revents) return true;
    }
}

// Tries the resolved addresses in order until one accepts, and reports the error of the last one
// tried. ConnectionTimeout applies to each address: at 15000 ms, three silent addresses take up to
// 45 seconds. An abort during getaddrinfo takes effect only after it returns.
bool TTCPBlockSocket::ConnectDirect(const std::string& hostIn, const std::string& port) {
    std::string host = StripBrackets(hostIn);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    Status(HR_ResolvingBegin, host + ":" + port);
    int gr = getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), port.c_str(), &hints, &res);
    Status(HR_ResolvingEnd, host);
    if (gr != 0 || !res) {
        SetError(gr == EAI_SYSTEM ? errno : SOCK_ERR_HOST_NOT_FOUND);
        return false;
    }
    int err = ECONNREFUSED;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (Cancelled()) {
            freeaddrinfo(res);
            return false;
        }
        int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        Status(HR_SocketCreate, "");
        if (!FBindIP.empty() && FBindIP != "0.0.0.0") {
            addrinfo* b = nullptr;
            addrinfo bh{};
            // The local address is resolved in the family of the address being tried, so an IPv4
            // bind address makes IPv6 candidates fail here and the loop move on. Port "0" lets the
            // system choose.
            bh.ai_family = ai->ai_family;
            bh.ai_socktype = SOCK_STREAM;
            bh.ai_flags = AI_PASSIVE;
            std::string bp = FBindPort.empty() ? "0" : FBindPort;
            if (getaddrinfo(FBindIP.c_str(), bp.c_str(), &bh, &b) != 0 || !b ||
                ::bind(fd, b->ai_addr, b->ai_addrlen) != 0) {
                // A null b means the bind address did not resolve; otherwise bind failed and errno
                // says why. It is read before freeaddrinfo and close can change it.
                err = b ? errno : SOCK_ERR_HOST_NOT_FOUND;
                if (b) freeaddrinfo(b);
                close(fd);
                continue;
            }
            freeaddrinfo(b);
            Status(HR_Bind, FBindIP);
        }
        {
            // Stored before connecting, because WaitFor polls FFd and CloseSocket closes it if the
            // attempt fails.
            std::lock_guard<std::mutex> g(FFdLock);
            FFd = fd;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            if (WaitFor(Wait::Write, ConnectionTimeout)) {
                // Writable means only that the attempt has ended. SO_ERROR holds its outcome,
                // which is copied to errno so that the code below treats it like an immediate
                // failure of connect.
                int soerr = 0;
                socklen_t len = sizeof soerr;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
                r = soerr == 0 ? 0 : -1;
                errno = soerr;
            } else {
                err = FLastError;
                CloseSocket();
                // An abort ends the whole search, while a time-out only gives up this address.
                if (err == ECANCELED) break;
                continue;
            }
        }
        if (r == 0) {
            freeaddrinfo(res);
            // Clears what an earlier address that failed may have left.
            FLastError = 0;
            Status(HR_Connect, host + ":" + port);
            return true;
        }
        err = errno;
        CloseSocket();
    }
    freeaddrinfo(res);
    SetError(err);
    return false;
}

// Connects to the proxy and asks it for a tunnel to the target. After success the socket carries
// the target's bytes, so a later SSLDoConnect shakes hands with the target and not with the proxy.
bool TTCPBlockSocket::OpenTunnel(const std::string& host, const std::string& port) {
    if (!ConnectDirect(HTTPTunnelIP, HTTPTunnelPort.empty() ? "8080" : HTTPTunnelPort))
        return false;
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and "443"
    // give "[::1]:443".
    std::string target =
        (host.find(':') != std::string::npos && host.front() != '[') ? "[" + host + "]" : host;
    target += ":" + port;
    std::string req = "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\n";
    if (!HTTPTunnelUser.empty())
        req += "Proxy-Authorization: Basic " + Base64Encode(HTTPTunnelUser + ":" + HTTPTunnelPass) +
               "\r\n";
    req += "\r\n";
    SendString(req);
    if (FLastError) return false;
    std::string line = RecvString(HTTPTunnelTimeout);
    if (FLastError) return false;
    // "HTTP/1.x 200 ..." opens the tunnel; anything else refuses it.
    size_t sp = line.find(' ');
    // For "HTTP/1.1 200 OK" the first space is at index 8 and atoi reads 200 from the text after
    // it. A line without a space gives 0, which counts as a refusal.
    int code = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    // The headers are read up to the empty line even though they are not used; left in the buffer,
    // they would be taken for the target's first bytes. An empty string also comes back on
    // failure, so FLastError is tested first.
    for (;;) {
        std::string h = RecvString(HTTPTunnelTimeout);
        if (FLastError) return false;
        if (h.empty()) break;
    }
    if (code != 200) {
        SetError(ECONNREFUSED);
        CloseSocket();
        return false;
    }
    return true;
}

// Returns nothing: success shows as FLastError being 0. A pending abort is not cleared here, so
// ResetAbort must come first after an AbortSocket.
void TTCPBlockSocket::Connect(const std::string& host, const std::string& port) {
    CloseSocket();
    FLastError = 0;
    FConnectedHost = StripBrackets(host);
    bool ok =
        HTTPTunnelIP.empty() ? ConnectDirect(host, port) : OpenTunnel(StripBrackets(host), port);
    // OpenTunnel can fail in its exchange with the proxy and leave the socket open. The error is
    // kept across the close, which runs the status hook.
    if (!ok && FFd >= 0) {
        int e = FLastError;
        CloseSocket();
        FLastError = e;
    }
    FSendCount = FRecvCount = 0;
    FSendStart = FRecvStart = NowMs();
}

// Needs a connected socket. On a failed handshake the socket is closed, so the caller cannot carry
// on unencrypted over it.
bool TTCPBlockSocket::SSLDoConnect() {
    if (FFd < 0) {
        SetError(ENOTCONN);
        return false;
    }
    SSL_CTX* ctx = DefaultContext();
    SSL_CTX* own = nullptr;
    if (!SSLCAFile.empty()) {
        // A CA file adds to the system store, in a context made for this connection alone, so the
        // shared one stays unchanged.
        own = SSL_CTX_new(TLS_client_method());
        if (own) {
            SSL_CTX_set_min_proto_version(own, TLS1_2_VERSION);
            SSL_CTX_set_default_verify_paths(own);
            SSL_CTX_load_verify_locations(own, SSLCAFile.c_str(), nullptr);
            SSL_CTX_set_verify(own, SSL_VERIFY_PEER, nullptr);
        }
        // Assigned even when null, so a failure to create it ends in EPROTO instead of going on
        // without the caller's CA file.
        ctx = own;
    }
    if (!ctx) {
        SetError(EPROTO);
        return false;
    }
    SSL* ssl = SSL_new(ctx);
    if (own) SSL_CTX_free(own);  // the SSL object keeps its own reference
    if (!ssl) {
        SetError(EPROTO);
        return false;
    }
    // Stored before the handshake, so that CloseSocket frees it if that fails.
    FSsl = ssl;
    // The name the certificate must match. SSLHostName overrides the host given to Connect, for
    // instance when connecting by address to a server whose certificate carries a name.
    std::string name = SSLHostName.empty() ? FConnectedHost : SSLHostName;
    SSL_set_fd(ssl, FFd);
    in6_addr tmp;
    bool isIp =
        inet_pton(AF_INET, name.c_str(), &tmp) == 1 || inet_pton(AF_INET6, name.c_str(), &tmp) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is compared with the certificate's IP entries, and no server name is sent, as
    // that TLS extension carries host names only.
    if (isIp) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, name.c_str());
        // A wildcard must fill its whole label: "*.example.com" is accepted, "www*.example.com" is
        // not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, name.c_str());
    }
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, where an entry left by an earlier
        // call would make a mere "try again" look like a failure.
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            // The time-out covers each wait for the peer, not the handshake as a whole.
            if (!WaitFor(e == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write, ConnectionTimeout)) {
                int err = FLastError;
                CloseSocket();
                FLastError = err;
                return false;
            }
            continue;
        }
        CloseSocket();
        SetError(EPROTO);
        return false;
    }
    FLastError = 0;
    return true;
}

// Returns the bytes read, 0 at the end of the stream, -1 when the caller must wait and try again,
// or -2 after a failure already recorded by SetError.
int TTCPBlockSocket::RawRecv(void* buffer, int length) {
    if (FSsl) {
        ERR_clear_error();
        int r = SSL_read(AsSsl(FSsl), buffer, length);
        if (r > 0) return r;
        int e = SSL_get_error(AsSsl(FSsl), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_SYSCALL && errno == 0) return 0;  // peer closed without close_notify
        SetError(e == SSL_ERROR_SYSCALL ? errno : EPROTO);
        return -2;
    }
    for (;;) {
        ssize_t r = ::recv(FFd, buffer, length, 0);
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        SetError(errno);
        return -2;
    }
}

// Same results as RawRecv: -1 asks for a wait, -2 means the error is recorded.
int TTCPBlockSocket::RawSend(const void* buffer, int length) {
    if (FSsl) {
        ERR_clear_error();
        int r = SSL_write(AsSsl(FSsl), buffer, length);
        if (r > 0) return r;
        int e = SSL_get_error(AsSsl(FSsl), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
        SetError(e == SSL_ERROR_SYSCALL && errno ? errno : EPROTO);
        return -2;
    }
    for (;;) {
        // With MSG_NOSIGNAL, sending to a closed peer returns EPIPE instead of raising SIGPIPE,
        // which would end the process by default.
        ssize_t r = ::send(FFd, buffer, length, MSG_NOSIGNAL);
        if (r >= 0) return static_cast<int>(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        SetError(errno);
        return -2;
    }
}

// Sleeps until the bytes counted since start fit the limit in bytes per second. With a limit of
// 1000, 500 bytes sent at once are due 500 ms after start. A limit of 0 or less means none.
void TTCPBlockSocket::Throttle(int64_t& counter, int64_t& start, int limit, int bytes) {
    if (limit <= 0 || bytes <= 0) return;
    counter += bytes;
    int64_t due = start + counter * 1000 / limit;
    int64_t now = NowMs();
    if (due > now) std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
    if (now - start > 10000) {  // keep the window short so an idle pause is not saved up
        start = NowMs();
        counter = 0;
    }
}

// Returns the number of bytes sent; fewer than length means that FLastError tells why.
int TTCPBlockSocket::SendBuffer(const void* buffer, int length) {
    FLastError = 0;
    if (FFd < 0) {
        SetError(ENOTCONN);
        return 0;
    }
    const char* p = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        if (Cancelled()) break;
        int chunk = length - sent;
        // Pieces of a tenth of the limit keep each sleep to about 100 ms, with the abort flag
        // tested in between: a limit of 50000 gives pieces of 5000. The minimum of 1 keeps limits
        // below 10 from giving empty pieces.
        if (MaxSendBandwidth > 0) chunk = std::min(chunk, std::max(1, MaxSendBandwidth / 10));
        int r = RawSend(p + sent, chunk);
        if (r == -2) break;
        if (r == -1) {
            // Each stall may last at least a minute: 15000 is raised to 60000, 120000 stays, and a
            // negative value waits without limit.
            if (!WaitFor(Wait::Write,
                         ConnectionTimeout < 0 ? -1 : std::max(ConnectionTimeout, 60000)))
                break;
            // As sent has not moved, the retry passes the same pointer and length, which OpenSSL
            // requires after an unfinished SSL_write.
            continue;
        }
        sent += r;
        Status(HR_WriteCount, std::to_string(r));
        Throttle(FSendCount, FSendStart, MaxSendBandwidth, r);
    }
    return sent;
}

void TTCPBlockSocket::SendString(const std::string& data) {
    SendBuffer(data.data(), static_cast<int>(data.size()));
}

// Appends one block to FInBuf behind any unread bytes; true means that at least one new byte
// arrived.
bool TTCPBlockSocket::FillBuffer(int timeout) {
    if (FFd < 0) {
        SetError(ENOTCONN);
        return false;
    }
    if (FInPos > 0 && FInPos == FInBuf.size()) {
        FInBuf.clear();
        FInPos = 0;
    }
    const size_t chunk = 65536;
    for (;;) {
        if (Cancelled()) return false;
        size_t old = FInBuf.size();
        FInBuf.resize(old + chunk);
        int r = RawRecv(FInBuf.data() + old, static_cast<int>(chunk));
        // Cut back to what really arrived; after -1 or -2 the buffer is as long as before.
        FInBuf.resize(old + (r > 0 ? r : 0));
        if (r > 0) {
            Status(HR_ReadCount, std::to_string(r));
            Throttle(FRecvCount, FRecvStart, MaxRecvBandwidth, r);
            return true;
        }
        if (r == 0) {
            FPeerClosed = true;
            // An orderly close by the peer is reported as an error too, so that a reader waiting
            // for more can tell it from data.
            SetError(ECONNRESET);
            return false;
        }
        if (r == -2) return false;
        if (!WaitFor(Wait::Read, timeout)) return false;
    }
}

// Returns as soon as there is anything, up to length bytes; RecvBufferEx is the one that waits for
// all of them.
int TTCPBlockSocket::RecvBuffer(void* buffer, int length, int timeout) {
    FLastError = 0;
    if (length <= 0) return 0;
    if (Buffered() == 0 && !FillBuffer(timeout)) return 0;
    int n = static_cast<int>(std::min<size_t>(length, Buffered()));
    std::memcpy(buffer, FInBuf.data() + FInPos, n);
    FInPos += n;
    return n;
}

// Reads until length bytes are there. On failure it returns what it got so far, with FLastError
// set. The timeout limits each wait for more data, so a slow but steady sender can take much
// longer in total.
int TTCPBlockSocket::RecvBufferEx(void* buffer, int length, int timeout) {
    FLastError = 0;
    char* p = static_cast<char*>(buffer);
    int got = 0;
    if (length <= 0) return 0;
    // Buffered bytes arrived first and must be handed out before anything new is received.
    size_t take = std::min<size_t>(length, Buffered());
    std::memcpy(p, FInBuf.data() + FInPos, take);
    FInPos += take;
    got += static_cast<int>(take);
    // Large remainders are received straight into the caller's memory.
    while (got < length) {
        if (Cancelled()) return got;
        int r = RawRecv(p + got, length - got);
        if (r > 0) {
            got += r;
            Status(HR_ReadCount, std::to_string(r));
            Throttle(FRecvCount, FRecvStart, MaxRecvBandwidth, r);
            continue;
        }
        if (r == 0) {
            FPeerClosed = true;
            SetError(ECONNRESET);
            return got;
        }
        if (r == -2) return got;
        if (!WaitFor(Wait::Read, timeout)) return got;
    }
    return got;
}

std::string TTCPBlockSocket::RecvBufferStr(int length, int timeout) {
    std::string s;
    if (length <= 0) return s;
    s.resize(length);
    int n = RecvBufferEx(s.data(), length, timeout);
    s.resize(n);
    return s;
}

// Returns everything buffered, or else the next block that arrives; its borders need not match
// those of the sender's messages.
std::string TTCPBlockSocket::RecvPacket(int timeout) {
    FLastError = 0;
    if (Buffered() == 0 && !FillBuffer(timeout)) return std::string();
    std::string s = FInBuf.substr(FInPos);
    FInBuf.clear();
    FInPos = 0;
    return s;
}

// Returns one line without its LF or CR LF: "abc\r\n" gives "abc". An empty result is an empty
// line when FLastError is 0, and a failure otherwise. After a time-out the partial line stays
// buffered, and the next call goes on with it.
std::string TTCPBlockSocket::RecvString(int timeout) {
    FLastError = 0;
    size_t scanFrom = FInPos;
    for (;;) {
        size_t nl = FInBuf.find('\n', scanFrom);
        if (nl != std::string::npos) {
            size_t end = nl;
            if (end > FInPos && FInBuf[end - 1] == '\r') --end;
            std::string line = FInBuf.substr(FInPos, end - FInPos);
            FInPos = nl + 1;
            return line;
        }
        // Checked only while no line end is in the buffer; a limit of 0 turns it off.
        if (FMaxLineLength > 0 && Buffered() > FMaxLineLength) {
            SetError(ENOBUFS);
            return std::string();
        }
        // Keep the partial line at the front so the buffer does not creep.
        if (FInPos > 0) {
            FInBuf.erase(0, FInPos);
            FInPos = 0;
        }
        // Only the new bytes are searched next. This must follow the erase, which shifts the
        // positions.
        scanFrom = FInBuf.size();
        if (!FillBuffer(timeout)) return std::string();
    }
}

bool TTCPBlockSocket::CanRead(int timeout) {
    FLastError = 0;
    if (Buffered() > 0) return true;
    if (FFd < 0) return false;
    // Bytes OpenSSL has already decrypted no longer make the descriptor readable, so poll could
    // wait for data that is already here.
    if (FSsl && SSL_pending(AsSsl(FSsl)) > 0) return true;
    if (!WaitFor(Wait::Read, timeout)) {
        if (FLastError == ETIMEDOUT) FLastError = 0;  // nothing to read is no error
        return false;
    }
    // Also reached when the peer has closed, since poll reports that as readable; the next receive
    // then tells.
    return true;
}

// Asks the system for the connected peer, which is the proxy when a tunnel is in use. Empty when
// not connected.
std::string TTCPBlockSocket::GetRemoteSinIP() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (FFd < 0 || getpeername(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return AddrToString(ss, nullptr);
}

int TTCPBlockSocket::GetRemoteSinPort() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int port = 0;
    if (FFd < 0 || getpeername(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    AddrToString(ss, &port);
    return port;
}

std::string TTCPBlockSocket::GetLocalSinIP() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
    return AddrToString(ss, nullptr);
}

// Gives the port actually in use, also when the system chose it; 0 when there is no socket.
int TTCPBlockSocket::GetLocalSinPort() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int port = 0;
    if (FFd < 0 || getsockname(FFd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    AddrToString(ss, &port);
    return port;
}
