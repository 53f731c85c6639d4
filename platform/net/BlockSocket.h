#pragma once
// Blocking TCP socket with time-outs, shaped after the block socket the HTTP
// client and server were written against: connect with a time-out, line and
// counted receive, a readable check, send, an abort that works from another
// thread, TLS through OpenSSL and a CONNECT tunnel through an HTTP proxy.
//
// Internally the descriptor is non-blocking and every wait is a poll() that
// also watches a wake-up eventfd, so AbortSocket() ends any wait at once.
//
// Errors never raise: each operation sets LastError() to an errno value
// (ETIMEDOUT for a time-out, ECONNRESET when the peer closed in the middle of
// a read, ECANCELED after an abort, EPROTO for a TLS failure, and
// SOCK_ERR_HOST_NOT_FOUND when a name cannot be resolved). Callers that need
// the WinSock codes map them in the base library.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TTCPBlockSocket;

// Events reported to OnStatus; the value is the byte count for the two
// count events and the peer or address text for the others.
enum THookSocketReason {
    HR_ResolvingBegin,
    HR_ResolvingEnd,
    HR_SocketCreate,
    HR_SocketClose,
    HR_Bind,
    HR_Connect,
    HR_ReadCount,
    HR_WriteCount,
    HR_Error,
};

using THookSocketStatus = std::function<void(TTCPBlockSocket* sender, THookSocketReason reason,
                                             const std::string& value)>;

// No errno stands for "name not resolved"; a value outside errno's range.
constexpr int SOCK_ERR_HOST_NOT_FOUND = 0x10000 + 1;

class TTCPBlockSocket {
public:
    TTCPBlockSocket();
    // Adopts a connected descriptor (the accepting side of a server); the
    // socket owns it from here on.
    explicit TTCPBlockSocket(int fd);
    ~TTCPBlockSocket();
    TTCPBlockSocket(const TTCPBlockSocket&) = delete;
    TTCPBlockSocket& operator=(const TTCPBlockSocket&) = delete;

    // --- connection -------------------------------------------------------
    void CloseSocket();
    // Local address to bind before the next Connect ("" or "0.0.0.0": any).
    void Bind(const std::string& ip, const std::string& port);
    // Connects to host:port, through the HTTP tunnel when HTTPTunnelIP is set.
    void Connect(const std::string& host, const std::string& port);
    // TLS client handshake on the connected socket; the peer's chain is checked
    // against the system store (plus SSLCAFile when set) and its name against
    // the host given to Connect (or SSLHostName when set). False on failure.
    bool SSLDoConnect();
    bool SSLEnabled() const { return FSsl != nullptr; }
    // Takes over a descriptor (the socket owns it; any earlier one is closed).
    void SetSocket(int fd);
    int Socket() const { return FFd; }
    bool Active() const { return FFd >= 0; }

    std::string GetRemoteSinIP() const;
    int GetRemoteSinPort() const;
    std::string GetLocalSinIP() const;
    int GetLocalSinPort() const;

    // --- I/O --------------------------------------------------------------
    int SendBuffer(const void* buffer, int length);
    void SendString(const std::string& data);
    // One receive of at most length bytes (waiting up to timeout); 0 on error.
    int RecvBuffer(void* buffer, int length, int timeout);
    // Exactly length bytes, each wait bounded by timeout; returns the count
    // received (less than length only with LastError set).
    int RecvBufferEx(void* buffer, int length, int timeout);
    std::string RecvBufferStr(int length, int timeout);
    // Whatever is buffered or arrives with the next receive.
    std::string RecvPacket(int timeout);
    // One line without its CR LF or LF ending. Lines longer than
    // MaxLineLength() fail with ENOBUFS.
    std::string RecvString(int timeout);
    // True when data is buffered or arrives within timeout (ms; <0 forever).
    bool CanRead(int timeout);
    // Bytes already buffered here (not yet handed to the caller).
    size_t Buffered() const { return FInBuf.size() - FInPos; }

    // --- errors -----------------------------------------------------------
    int LastError() const { return FLastError; }
    // True once the peer has closed its side in order (a read found the end);
    // tells "read to the end" apart from a reset or a time-out.
    bool PeerClosed() const { return FPeerClosed; }
    std::string LastErrorDesc() const;
    void ResetLastError() { FLastError = 0; }

    // --- from another thread ----------------------------------------------
    // Sets StopFlag and wakes any blocking call, which then fails with
    // ECANCELED. Stays in effect until ResetAbort(), so an abort that lands
    // between two calls is not lost.
    void AbortSocket();
    void ResetAbort();
    std::atomic<bool> StopFlag{false};

    // --- settings ---------------------------------------------------------
    int ConnectionTimeout = 30000;  // ms; <0 waits as long as the system does
    int MaxSendBandwidth = 0;       // bytes per second, 0 unlimited
    int MaxRecvBandwidth = 0;
    size_t MaxLineLength() const { return FMaxLineLength; }
    void SetMaxLineLength(size_t n) { FMaxLineLength = n; }
    THookSocketStatus OnStatus;

    std::string HTTPTunnelIP, HTTPTunnelPort, HTTPTunnelUser, HTTPTunnelPass;
    int HTTPTunnelTimeout = 30000;
    std::string SSLCAFile;    // extra trust anchors (PEM); the system store is always used
    std::string SSLHostName;  // name to verify and send as SNI; default: the connected host

private:
    enum class Wait { Read, Write };
    bool WaitFor(Wait what, int timeout);
    bool ConnectDirect(const std::string& host, const std::string& port);
    bool OpenTunnel(const std::string& host, const std::string& port);
    int RawRecv(void* buffer, int length);
    int RawSend(const void* buffer, int length);
    bool FillBuffer(int timeout);
    void SetError(int err);
    void Status(THookSocketReason reason, const std::string& value);
    void Throttle(int64_t& counter, int64_t& start, int limit, int bytes);
    void FreeSsl();
    bool Cancelled();

    int FFd = -1;
    int FWake = -1;  // eventfd written by AbortSocket
    mutable std::mutex FFdLock;
    void* FSsl = nullptr;  // SSL*
    std::string FInBuf;
    size_t FInPos = 0;
    int FLastError = 0;
    bool FPeerClosed = false;
    size_t FMaxLineLength = 65536;
    std::string FBindIP, FBindPort;
    std::string FConnectedHost;
    int64_t FSendCount = 0, FSendStart = 0, FRecvCount = 0, FRecvStart = 0;
};
