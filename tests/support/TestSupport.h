// Small helpers the test suites share: loopback sockets for fake servers and
// a plain zlib gzip that serves as an independent oracle for the suite's own
// gzip streams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace testsupport {

// Word as one word of a POSIX shell command line, whatever it holds (blanks,
// quotes, '$', letters of any script): in single quotes, each ' as '\''.
inline std::string ShellQuoted(const std::string& Word) {
    std::string quoted = "'";
    for (const char c : Word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// 127.0.0.1:Port (0: a port the system chooses when bound).
inline sockaddr_in LoopbackAddress(int Port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(Port));
    return a;
}

// A socket connected to 127.0.0.1:Port, or -1 when nobody accepts there.
inline int ConnectLoopback(int Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(Port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

// The same, sending each write at once (no Nagle delay): for clients that
// count the server's work per request.
inline int ConnectLoopbackNoDelay(int Port) {
    const int fd = ConnectLoopback(Port);
    int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Whether something accepts connections on 127.0.0.1:Port right now.
inline bool LoopbackAccepts(int Port) {
    const int fd = ConnectLoopback(Port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A listening socket on 127.0.0.1 with a port the system chose; port is set.
inline int ListenLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = LoopbackAddress();
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port held bound without listening for the object's lifetime:
// a connection to it is refused, and no other program can take it meanwhile
// (unlike a port that was merely free a moment ago).
class TRefusedLoopbackPort {
public:
    TRefusedLoopbackPort() : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a = LoopbackAddress();
        ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
    }
    ~TRefusedLoopbackPort() { ::close(FFd); }
    TRefusedLoopbackPort(const TRefusedLoopbackPort&) = delete;
    TRefusedLoopbackPort& operator=(const TRefusedLoopbackPort&) = delete;
    int Port() const { return FPort; }

private:
    int FFd;
    int FPort = 0;
};

// A loopback port that was free a moment ago and has nobody listening.
inline int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress();
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline std::string ZlibGzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// "<bad gzip>" when the data does not end as a complete gzip stream.
inline std::string ZlibGunzip(const std::string& data) {
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[4096];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<bad gzip>";
}

}  // namespace testsupport
