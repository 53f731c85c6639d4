#include "platform/net/ServerSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// Address as a socket address with Port: IPv4, or IPv6 (in brackets or
// not, with or without a zone naming an interface by name or number, as in
// "fe80::1%eth0"). 0, EINVAL when it is neither, ENODEV when its zone names
// no interface.
int ParseAddress(const std::string& Address, uint16_t Port, sockaddr_storage& Out,
                 socklen_t& Length) {
    Out = sockaddr_storage{};
    std::string addr = Address.empty() ? "0.0.0.0" : Address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&Out);
    if (::inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(Port);
        Length = sizeof(sockaddr_in);
        return 0;
    }
    if (addr.size() > 2 && addr.front() == '[' && addr.back() == ']')
        addr = addr.substr(1, addr.size() - 2);
    // A link-local address is bound on the interface its zone names.
    const std::size_t mark = addr.find('%');
    const std::string zone = mark == std::string::npos ? std::string() : addr.substr(mark + 1);
    if (mark != std::string::npos) addr.resize(mark);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&Out);
    if ((mark != std::string::npos && zone.empty()) ||
        ::inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) != 1)
        return EINVAL;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(Port);
    Length = sizeof(sockaddr_in6);
    if (zone.empty()) return 0;
    v6->sin6_scope_id = ::if_nametoindex(zone.c_str());
    if (v6->sin6_scope_id == 0 && zone.size() <= 9 &&
        zone.find_first_not_of("0123456789") == std::string::npos)
        v6->sin6_scope_id = static_cast<uint32_t>(std::stoul(zone));
    return v6->sin6_scope_id == 0 ? ENODEV : 0;
}

}  // namespace

TTCPServerSocket::TTCPServerSocket() : FFamily(AF_INET) {}

bool TTCPServerSocket::IsAddress(const std::string& Address) {
    sockaddr_storage a{};
    socklen_t length = 0;
    return ParseAddress(Address, 0, a, length) != EINVAL;
}

std::string TTCPServerSocket::AddressAndPort(const std::string& Address, const std::string& Port) {
    // An IPv6 address goes in brackets, or its last group would read as the port.
    const bool bareIPv6 = Address.find(':') != std::string::npos && Address.front() != '[';
    return (bareIPv6 ? "[" + Address + "]" : Address) + ":" + Port;
}

bool TTCPServerSocket::AwaitReady(int Fd, short Events, int TimeoutMs) {
    const int w = WaitFor(Fd, Events, TimeoutMs);
    if (w > 0) return true;
    SetError(w == 0 ? ErrTimeout : errno);
    return false;
}

TTCPServerSocket::~TTCPServerSocket() {
    CloseSocket();
}

bool TTCPServerSocket::CreateSocket() {
    CloseSocket();
    int fd = ::socket(FFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    char* end = nullptr;
    errno = 0;
    long port = std::strtol(Port.c_str(), &end, 10);
    sockaddr_storage sa{};
    socklen_t length = 0;
    const int invalid = Port.empty() || *end != '\0' || port < 0 || port > 65535
                            ? EINVAL
                            : ParseAddress(Address, static_cast<uint16_t>(port), sa, length);
    if (invalid != 0) {
        SetError(invalid);
        return false;
    }
    // The socket must be of the address's family.
    if (FHandle.load() >= 0 && sa.ss_family != FFamily) CloseSocket();
    FFamily = sa.ss_family;
    if (FHandle.load() < 0 && !CreateSocket()) return false;
    if (FFamily == AF_INET6) {
        // "::" is every address, IPv4 ones too, whatever the system's default.
        const int no = 0;
        ::setsockopt(FHandle.load(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    if (::bind(FHandle.load(), reinterpret_cast<sockaddr*>(&sa), length) != 0) {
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
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (FHandle.load() < 0 ||
        ::getsockname(FHandle.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

bool TTCPServerSocket::CanRead(int TimeoutMs) {
    if (FBufPos < FBufEnd) return true;
    int fd = FHandle.load();
    if (fd < 0) return false;
    int r = WaitFor(fd, POLLIN, TimeoutMs);
    if (r < 0) SetError(errno);
    return r > 0;
}

std::size_t TTCPServerSocket::Waiting() const {
    int queued = 0;
    const int fd = FHandle.load();
    if (fd < 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    return Buffered() + static_cast<std::size_t>(queued);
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
    ResetBuffer();
    FRemoteIP.clear();
    FPendingError = 0;
    FRecvTimeoutMs = -1;
    FReadToEnd = false;
    SetError(0);
    if (Handle >= 0) {
        // A reply's head and body may still leave in two segments; without
        // this the second waits for the peer's delayed acknowledgement.
        int one = 1;
        ::setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ApplyLinger();
    }
}

std::string TTCPServerSocket::GetRemoteSinIP() const {
    // The peer of a connected socket does not change; asked once, not per request.
    if (!FRemoteIP.empty()) return FRemoteIP;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (FHandle.load() < 0 ||
        ::getpeername(FHandle.load(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return std::string();
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            ::inet_ntop(AF_INET, a.s6_addr + 12, buf, sizeof buf);
        else
            ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
    } else {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&sa)->sin_addr, buf, sizeof buf);
    }
    FRemoteIP = buf;
    return FRemoteIP;
}

void TTCPServerSocket::ResetBuffer() {
    FBufPos = FBufEnd = 0;
    // A connection that needed a long line does not leave the next one a big
    // buffer; the usual block is kept for the next connection.
    if (FBufCap > kReadBlock) {
        FBuf.reset();
        FBufCap = 0;
    }
}

void TTCPServerSocket::NoteRead(long Got) {
    // A read that did not fill its block emptied what the system held (as
    // did one that found nothing, the end, or a failure); a full block may
    // have left more behind.
    FReadToEnd = Got < static_cast<long>(kReadBlock);
}

char* TTCPServerSocket::ReadRoom() {
    if (FBufPos >= FBufEnd) FBufPos = FBufEnd = 0;
    if (FBufCap - FBufEnd < kReadBlock) {
        std::size_t cap = std::max(FBufCap * 2, FBufEnd + kReadBlock);
        std::unique_ptr<char[]> grown(new char[cap]);
        if (FBufEnd > 0) std::memcpy(grown.get(), FBuf.get(), FBufEnd);
        FBuf = std::move(grown);
        FBufCap = cap;
    }
    return FBuf.get() + FBufEnd;
}

void TTCPServerSocket::Received(char* Room, std::size_t Count) {
    FBufEnd += Count;
    if (OnMonitor) OnMonitor(this, false, Room, static_cast<int>(Count));
}

bool TTCPServerSocket::ReceiveWithin(int TimeoutMs) {
    if (FBufPos < FBufEnd || FPendingError != 0) return true;
    int fd = FHandle.load();
    if (fd < 0) return false;
    if (TimeoutMs <= 0) return CanRead(0);
    // A blocking read with the socket's own time-out: one system call per
    // request instead of a readiness wait and a read, and no timer armed and
    // cancelled each time (the time-out rarely changes, so it is seldom set).
    if (TimeoutMs != FRecvTimeoutMs) {
        timeval tv{};
        tv.tv_sec = TimeoutMs / 1000;
        tv.tv_usec = (TimeoutMs % 1000) * 1000;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return CanRead(TimeoutMs);
        FRecvTimeoutMs = TimeoutMs;
    }
    char* room = ReadRoom();
    ssize_t n = ::recv(fd, room, kReadBlock, 0);
    NoteRead(n);
    if (n > 0) {
        Received(room, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0) return true;  // the peer has closed: the next read says so
    // A signal ends the wait early: the caller comes back, as after a time-out.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    FPendingError = errno;
    return true;
}

bool TTCPServerSocket::HeadBuffered(std::size_t MaxBytes) {
    const int fd = FHandle.load();
    if (fd < 0 || FPendingError != 0) return true;
    for (;;) {
        // Blank lines before a request are dropped, as readers skip them.
        while (FBufPos < FBufEnd && (FBuf[FBufPos] == '\r' || FBuf[FBufPos] == '\n')) ++FBufPos;
        const char* base = FBuf.get() + FBufPos;
        const std::size_t n = FBufEnd - FBufPos;
        for (std::size_t i = 1; i < n; ++i)
            if (base[i] == '\n' &&
                (base[i - 1] == '\n' || (i >= 2 && base[i - 1] == '\r' && base[i - 2] == '\n')))
                return true;
        if (n > MaxBytes) return true;
        if (FBufPos > 0) {
            std::memmove(FBuf.get(), FBuf.get() + FBufPos, n);
            FBufEnd = n;
            FBufPos = 0;
        }
        char* room = ReadRoom();
        ssize_t got;
        do {
            got = ::recv(fd, room, kReadBlock, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        NoteRead(got);
        if (got > 0) {
            Received(room, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        // Ended or failed: the next read says which.
        if (got < 0) FPendingError = errno;
        return true;
    }
}

bool TTCPServerSocket::FillBuffer(int TimeoutMs) {
    int fd = FHandle.load();
    if (fd < 0) {
        SetError(ErrConnClosed);
        return false;
    }
    if (FPendingError != 0) {
        SetError(FPendingError);
        FPendingError = 0;
        return false;
    }
    char* room = ReadRoom();
    // Data is usually waiting already (the caller polled for it): read first
    // and wait only when there is nothing, one system call instead of two.
    ssize_t n;
    do {
        n = ::recv(fd, room, kReadBlock, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        FReadToEnd = true;
        if (!AwaitReady(fd, POLLIN, TimeoutMs)) return false;
        do {
            n = ::recv(fd, room, kReadBlock, 0);
        } while (n < 0 && errno == EINTR);
    }
    NoteRead(n);
    if (n <= 0) {
        SetError(n == 0 ? ErrConnClosed : errno);
        return false;
    }
    Received(room, static_cast<std::size_t>(n));
    return true;
}

bool TTCPServerSocket::LineBuffered() const {
    return FBufPos < FBufEnd && std::memchr(FBuf.get() + FBufPos, '\n', FBufEnd - FBufPos);
}

std::string TTCPServerSocket::RecvString(int TimeoutMs) {
    SetError(0);
    // The time-out runs from the first wait: a line already here reads no
    // clock.
    std::optional<Clock::time_point> deadline;
    std::size_t scanned = FBufPos;
    for (;;) {
        const char* base = FBuf.get();
        const void* hit =
            scanned < FBufEnd ? std::memchr(base + scanned, '\n', FBufEnd - scanned) : nullptr;
        if (hit) {
            std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
            std::size_t len = lf - FBufPos;
            if (len > FMaxLineLength + 1) {
                SetError(ErrLineTooLong);
                return std::string();
            }
            if (len > 0 && base[lf - 1] == '\r') --len;
            std::string line(base + FBufPos, len);
            FBufPos = lf + 1;
            return line;
        }
        scanned = FBufEnd;
        if (scanned - FBufPos > FMaxLineLength + 1) {
            SetError(ErrLineTooLong);
            return std::string();
        }
        // Keep what is unread at the front so the buffer does not creep.
        if (FBufPos > 0) {
            std::memmove(FBuf.get(), FBuf.get() + FBufPos, FBufEnd - FBufPos);
            FBufEnd -= FBufPos;
            scanned -= FBufPos;
            FBufPos = 0;
        }
        if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        if (!FillBuffer(RemainingMs(*deadline))) return std::string();
    }
}

bool TTCPServerSocket::RecvBlock(std::size_t Count, int TimeoutMs,
                                 const std::function<void(const char*, std::size_t)>& Sink,
                                 const std::function<int()>& Allowance) {
    SetError(0);
    while (Count > 0) {
        if (FBufPos >= FBufEnd) {
            // Each block gets the full time-out, as a slow but steady sender must
            // not fail a large body; the caller's allowance may cut it short.
            // With the allowance spent, what has arrived is still read: a
            // sender is judged by what it sent, not by when this thread came
            // to read it (a busy host may hold the thread longer than the
            // allowance, while the bytes wait in the socket).
            int wait = TimeoutMs;
            if (Allowance) {
                const int left = Allowance();
                if (left < 0) {
                    SetError(ErrTimeout);
                    return false;
                }
                wait = std::min(wait, left);
            }
            if (!FillBuffer(wait)) return false;
        }
        std::size_t n = std::min(Count, Buffered());
        Sink(FBuf.get() + FBufPos, n);
        FBufPos += n;
        Count -= n;
    }
    return true;
}

bool TTCPServerSocket::SendBuffer(const void* Buffer, std::size_t Length) {
    return SendBuffers(Buffer, Length, nullptr, 0);
}

bool TTCPServerSocket::SendBuffers(const void* First, std::size_t FirstLength, const void* Second,
                                   std::size_t SecondLength, bool* FirstSent) {
    SetError(0);
    if (FirstSent) *FirstSent = FirstLength == 0;
    int fd = FHandle.load();
    if (fd < 0) {
        SetError(ErrConnClosed);
        return false;
    }
    iovec parts[2] = {{const_cast<void*>(First), FirstLength},
                      {const_cast<void*>(Second), SecondLength}};
    int part = 0;
    while (part < 2) {
        if (parts[part].iov_len == 0) {
            if (part == 0 && FirstSent) *FirstSent = true;
            ++part;
            continue;
        }
        msghdr msg{};
        msg.msg_iov = parts + part;
        msg.msg_iovlen = static_cast<std::size_t>(2 - part);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!AwaitReady(fd, POLLOUT, FSendTimeout)) return false;
                continue;
            }
            SetError(errno);
            return false;
        }
        // One monitor event per part, as if each had been sent on its own.
        for (auto left = static_cast<std::size_t>(n); left > 0 && part < 2;) {
            std::size_t take = std::min(left, parts[part].iov_len);
            if (take > 0 && OnMonitor)
                OnMonitor(this, true, parts[part].iov_base, static_cast<int>(take));
            parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + take;
            parts[part].iov_len -= take;
            left -= take;
            if (parts[part].iov_len == 0) {
                if (part == 0 && FirstSent) *FirstSent = true;
                ++part;
            }
        }
    }
    return true;
}

std::size_t TTCPServerSocket::SendSome(const void* First, std::size_t FirstLength,
                                       const void* Second, std::size_t SecondLength,
                                       int TimeoutMs) {
    SetError(0);
    const int fd = FHandle.load();
    if (fd < 0) {
        SetError(ErrConnClosed);
        return 0;
    }
    iovec parts[2] = {{const_cast<void*>(First), FirstLength},
                      {const_cast<void*>(Second), SecondLength}};
    msghdr msg{};
    msg.msg_iov = FirstLength ? parts : parts + 1;
    msg.msg_iovlen = FirstLength ? 2 : 1;
    bool waited = false;
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            std::size_t left = std::size_t(n);
            for (const iovec& part : parts) {
                const std::size_t take = std::min(left, part.iov_len);
                if (take > 0 && OnMonitor) OnMonitor(this, true, part.iov_base, int(take));
                left -= take;
            }
            return std::size_t(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
            if (!AwaitReady(fd, POLLOUT, TimeoutMs)) return 0;
            waited = true;
            continue;
        }
        SetError(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK ? errno : ErrTimeout);
        return 0;
    }
}

std::size_t TTCPServerSocket::Unacknowledged() const {
    int queued = 0;
    const int fd = FHandle.load();
    if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return std::size_t(queued);
}

void TTCPServerSocket::Shutdown() {
    int fd = FHandle.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int TTCPServerSocket::Detach() {
    const int fd = FHandle.exchange(-1);
    ResetBuffer();
    FRemoteIP.clear();
    return fd;
}

void TTCPServerSocket::CloseSocket() {
    int fd = FHandle.exchange(-1);
    if (fd >= 0) ::close(fd);
    ResetBuffer();
    FRemoteIP.clear();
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
