#include "platform/net/ServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the given poll events; 1 ready, 0 time-out, -1 error.
int WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) return 1;
        return r;
    }
}

constexpr std::size_t kReadBlock = 65536;

}  // namespace

TTCPServerSocket::TTCPServerSocket() = default;

TTCPServerSocket::~TTCPServerSocket() {
    CloseSocket();
}

bool TTCPServerSocket::CreateSocket() {
    CloseSocket();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    FHandle = fd;
    if (FReuse) {
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    ApplyLinger();
    SetError(0);
    return true;
}

void TTCPServerSocket::SetLinger(bool Enable, int TimeoutMs) {
    FLinger = Enable;
    FLingerMs = TimeoutMs;
    ApplyLinger();
}

void TTCPServerSocket::ApplyLinger() {
    int fd = FHandle.load();
    if (fd < 0) return;
    linger l{};
    l.l_onoff = FLinger ? 1 : 0;
    l.l_linger = (FLingerMs + 999) / 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

bool TTCPServerSocket::Bind(const std::string& Address, const std::string& Port) {
    if (FHandle.load() < 0 && !CreateSocket()) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    char* end = nullptr;
    errno = 0;
    long port = std::strtol(Port.c_str(), &end, 10);
    if (Port.empty() || *end != '\0' || port < 0 || port > 65535) {
        SetError(EINVAL);
        return false;
    }
    sa.sin_port = htons(static_cast<uint16_t>(port));
    std::string addr = Address.empty() ? "0.0.0.0" : Address;
    if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
        SetError(EINVAL);
        return false;
    }
    if (::bind(FHandle.load(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        // A failed bind leaves the socket unusable for another try on some
        // systems; start the next try from a fresh one.
        CreateSocket();
        SetError(err);
        return false;
    }
    SetError(0);
    return true;
}

bool TTCPServerSocket::Listen(int Backlog) {
    if (::listen(FHandle.load(), Backlog) != 0) {
        SetError(errno);
        return false;
    }
    // A connection reset between the readiness wait and accept() would
    // otherwise block the listener until the next client comes.
    int flags = ::fcntl(FHandle.load(), F_GETFL, 0);
    if (flags >= 0) ::fcntl(FHandle.load(), F_SETFL, flags | O_NONBLOCK);
    SetError(0);
    return true;
}

int TTCPServerSocket::GetLocalSinPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (FHandle.load() < 0 ||
        ::getsockname(FHandle.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

bool TTCPServerSocket::CanRead(int TimeoutMs) {
    if (FBufPos < FBuffer.size()) return true;
    int fd = FHandle.load();
    if (fd < 0) return false;
    int r = WaitFor(fd, POLLIN, TimeoutMs);
    if (r < 0) SetError(errno);
    return r > 0;
}

int TTCPServerSocket::Accept() {
    int fd;
    do {
        fd = ::accept4(FHandle.load(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetError(errno);
        return -1;
    }
    SetError(0);
    return fd;
}

void TTCPServerSocket::SetSocket(int Handle) {
    CloseSocket();
    FHandle = Handle;
    FBuffer.clear();
    FBufPos = 0;
    SetError(0);
    if (Handle >= 0) {
        // Replies go out in two writes (head, body); without this the second
        // waits for the peer's delayed acknowledgement.
        int one = 1;
        ::setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ApplyLinger();
    }
}

std::string TTCPServerSocket::GetRemoteSinIP() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (FHandle.load() < 0 ||
        ::getpeername(FHandle.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return std::string();
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
    return buf;
}

bool TTCPServerSocket::FillBuffer(int TimeoutMs) {
    int fd = FHandle.load();
    if (fd < 0) {
        SetError(ErrConnClosed);
        return false;
    }
    int w = WaitFor(fd, POLLIN, TimeoutMs);
    if (w == 0) {
        SetError(ErrTimeout);
        return false;
    }
    if (w < 0) {
        SetError(errno);
        return false;
    }
    if (FBufPos >= FBuffer.size()) {
        FBuffer.clear();
        FBufPos = 0;
    }
    std::size_t old = FBuffer.size();
    FBuffer.resize(old + kReadBlock);
    ssize_t n;
    do {
        n = ::recv(fd, FBuffer.data() + old, kReadBlock, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        FBuffer.resize(old);
        SetError(n == 0 ? ErrConnClosed : errno);
        return false;
    }
    FBuffer.resize(old + static_cast<std::size_t>(n));
    if (OnMonitor) OnMonitor(this, false, FBuffer.data() + old, static_cast<int>(n));
    return true;
}

std::string TTCPServerSocket::RecvString(int TimeoutMs) {
    SetError(0);
    auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::size_t scanned = FBufPos;
    for (;;) {
        std::size_t lf = FBuffer.find('\n', scanned);
        if (lf != std::string::npos) {
            std::size_t len = lf - FBufPos;
            if (len > FMaxLineLength + 1) {
                SetError(ErrLineTooLong);
                return std::string();
            }
            std::string line = FBuffer.substr(FBufPos, len);
            FBufPos = lf + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        scanned = FBuffer.size();
        if (scanned - FBufPos > FMaxLineLength + 1) {
            SetError(ErrLineTooLong);
            return std::string();
        }
        // Keep what is unread at the front so the buffer does not creep.
        if (FBufPos > 0) {
            FBuffer.erase(0, FBufPos);
            scanned -= FBufPos;
            FBufPos = 0;
        }
        if (!FillBuffer(RemainingMs(deadline))) return std::string();
    }
}

bool TTCPServerSocket::RecvBlock(std::size_t Count, int TimeoutMs,
                                 const std::function<void(const char*, std::size_t)>& Sink) {
    SetError(0);
    while (Count > 0) {
        if (FBufPos >= FBuffer.size()) {
            // Each block gets the full time-out, as a slow but steady sender must
            // not fail a large body.
            if (!FillBuffer(TimeoutMs)) return false;
        }
        std::size_t n = std::min(Count, FBuffer.size() - FBufPos);
        Sink(FBuffer.data() + FBufPos, n);
        FBufPos += n;
        Count -= n;
    }
    return true;
}

bool TTCPServerSocket::SendBuffer(const void* Buffer, std::size_t Length) {
    SetError(0);
    int fd = FHandle.load();
    if (fd < 0) {
        SetError(ErrConnClosed);
        return false;
    }
    const char* p = static_cast<const char*>(Buffer);
    std::size_t left = Length;
    while (left > 0) {
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                int w = WaitFor(fd, POLLOUT, FSendTimeout);
                if (w == 0) {
                    SetError(ErrTimeout);
                    return false;
                }
                if (w < 0) {
                    SetError(errno);
                    return false;
                }
                continue;
            }
            SetError(errno);
            return false;
        }
        if (OnMonitor) OnMonitor(this, true, p, static_cast<int>(n));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

void TTCPServerSocket::Shutdown() {
    int fd = FHandle.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TTCPServerSocket::CloseSocket() {
    int fd = FHandle.exchange(-1);
    if (fd >= 0) ::close(fd);
    FBuffer.clear();
    FBufPos = 0;
}

std::string TTCPServerSocket::LastErrorDesc() const {
    switch (FLastError) {
        case 0:
            return std::string();
        case ErrTimeout:
            return "Connection timed out";
        case ErrLineTooLong:
            return "Line too long";
        case ErrConnClosed:
            return "Connection reset by peer";
        default:
            return std::strerror(FLastError);
    }
}
