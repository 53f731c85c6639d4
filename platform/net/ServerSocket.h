#pragma once
// The server side of a blocking TCP socket: bind, listen, accept, line and
// counted receive with time-outs, send, shutdown. One object is used by one
// thread at a time; only Shutdown() may be called from another thread to
// wake a blocked reader.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TTCPServerSocket {
public:
    // Called for every block read (Writing false) or written (Writing true).
    using TMonitorEvent =
        std::function<void(TTCPServerSocket* Sender, bool Writing, const void* Buffer, int Length)>;

    TTCPServerSocket();
    ~TTCPServerSocket();
    TTCPServerSocket(const TTCPServerSocket&) = delete;
    TTCPServerSocket& operator=(const TTCPServerSocket&) = delete;

    // Makes a fresh stream socket (closing any previous one): IPv4, or
    // IPv6 once an IPv6 address was bound.
    bool CreateSocket();
    // Address reuse is applied when the socket is created or bound.
    void EnableReuse(bool Value) { FReuse = Value; }
    void SetLinger(bool Enable, int TimeoutMs);
    // Address: an IPv4 or IPv6 address (an IPv6 one may be in brackets and
    // carry a zone, "fe80::1%eth0"); empty for every IPv4 address. On
    // failure LastError() tells why: EADDRINUSE for the port in use,
    // EADDRNOTAVAIL for an address this machine does not hold, ENODEV for a
    // zone that names no interface, EINVAL for a link-local address without
    // a zone (or no address at all).
    bool Bind(const std::string& Address, const std::string& Port);
    // Whether Address has a form Bind takes; whether the machine holds it,
    // or has the interface its zone names, only Bind tells.
    static bool IsAddress(const std::string& Address);
    // Address and Port as one names them together: "[::1]:80" for IPv6.
    static std::string AddressAndPort(const std::string& Address, const std::string& Port);
    bool Listen(int Backlog = 512);
    // The port the socket is bound to, 0 when unknown.
    int GetLocalSinPort() const;

    // True when a connection or data is waiting (or buffered) within TimeoutMs.
    bool CanRead(int TimeoutMs);
    // Bytes received and not yet read: what this object holds and what the
    // system holds for the connection. It does not wait.
    std::size_t Waiting() const;
    // Bytes this object has read and not yet handed out; no system call.
    std::size_t Buffered() const { return FBufEnd - FBufPos; }
    // Whether a whole line is among them: RecvString returns it at once.
    bool LineBuffered() const;
    // Whether the last read took everything the system held for the
    // connection then (it returned less than it asked for, nothing, the end
    // or a failure). False before the first read and after a read that
    // filled its block: more may wait. No system call.
    bool ReadToEnd() const { return FReadToEnd; }
    // A connection's wait for its next bytes: waits up to TimeoutMs and reads
    // what comes in the same system call. True when bytes are buffered or the
    // connection ended or failed (the next read reports which), false on
    // time-out.
    bool ReceiveWithin(int TimeoutMs);
    // Reads what has arrived, without waiting, and tells whether the bytes
    // buffered hold a whole request head: a line after blank lines (which
    // are dropped), up to an empty line. True as well when the connection
    // ended or failed (the next read reports it), or when more than MaxBytes
    // wait unread (the reader then refuses them).
    bool HeadBuffered(std::size_t MaxBytes);
    // Accepts one waiting connection; returns its handle (blocking) or -1, with
    // LastError() EAGAIN when the waiting connection went away meanwhile.
    int Accept();
    // Takes over an accepted handle (closing any previous one).
    void SetSocket(int Handle);
    int Socket() const { return FHandle.load(); }
    bool Connected() const { return FHandle.load() >= 0; }
    // The peer's address (an IPv4 peer of an IPv6 socket as IPv4); asked of
    // the system once per connection.
    std::string GetRemoteSinIP() const;

    // Reads one line ended by LF (a CR before it is dropped). Empty text with
    // LastError() set on time-out, disconnection or a line longer than
    // MaxLineLength().
    std::string RecvString(int TimeoutMs);
    // Reads exactly Count bytes and hands them to Sink in blocks. False with
    // LastError() set when the peer closed or a read timed out. Allowance,
    // when given, is asked before each wait for the next block: that wait
    // lasts no longer than what it returns either. At 0 only what has
    // already arrived is read, and the read fails as a time-out when
    // nothing has; below 0 it fails so at once.
    bool RecvBlock(std::size_t Count, int TimeoutMs,
                   const std::function<void(const char*, std::size_t)>& Sink,
                   const std::function<int()>& Allowance = nullptr);

    bool SendString(const std::string& Data) { return SendBuffer(Data.data(), Data.size()); }
    bool SendBuffer(const void* Buffer, std::size_t Length);
    // Sends First and then Second as with two SendBuffer calls (the same
    // bytes, one monitor event per part written), in as few system calls as
    // the socket takes. FirstSent tells whether First went out whole.
    bool SendBuffers(const void* First, std::size_t FirstLength, const void* Second,
                     std::size_t SecondLength, bool* FirstSent = nullptr);

    // Sends what the system takes of First and then Second (one monitor
    // event per part written), waiting up to TimeoutMs for room when it
    // takes nothing at first: the bytes sent; 0 with LastError() set when
    // none were (ErrTimeout when no room came).
    std::size_t SendSome(const void* First, std::size_t FirstLength, const void* Second,
                         std::size_t SecondLength, int TimeoutMs);
    // Bytes sent that the peer has not yet acknowledged (sent or not):
    // what is still on its way to it.
    std::size_t Unacknowledged() const;

    // Gives up the handle without closing it (the caller owns it now); -1
    // when there is none.
    int Detach();
    // Ends both directions; safe to call from another thread.
    void Shutdown();
    void CloseSocket();

    int LastError() const { return FLastError; }
    std::string LastErrorDesc() const;

    std::size_t MaxLineLength() const { return FMaxLineLength; }
    void SetMaxLineLength(std::size_t Value) { FMaxLineLength = Value; }
    int SendTimeout() const { return FSendTimeout; }
    void SetSendTimeout(int Ms) { FSendTimeout = Ms; }

    TMonitorEvent OnMonitor;

    // Error codes beside errno values.
    static constexpr int ErrTimeout = 10060;      // as WSAETIMEDOUT
    static constexpr int ErrLineTooLong = 10040;  // as WSAEMSGSIZE
    static constexpr int ErrConnClosed = 10054;   // as WSAECONNRESET

private:
    bool FillBuffer(int TimeoutMs);
    // Records what a read returned (Got: its count, or below 0 on failure).
    void NoteRead(long Got);
    // Room for a read block after the unread bytes; the start of that room.
    char* ReadRoom();
    void Received(char* Room, std::size_t Count);
    void SetError(int Code) { FLastError = Code; }
    // Waits for the poll events; false (with the time-out or system error
    // set) when they did not come.
    bool AwaitReady(int Fd, short Events, int TimeoutMs);
    void ApplyLinger();
    void ResetBuffer();

    std::atomic<int> FHandle{-1};
    int FFamily;  // of the sockets CreateSocket makes
    bool FReuse = false;
    bool FLinger = false;
    int FLingerMs = 0;
    int FLastError = 0;
    // A failure ReceiveWithin met; the next read reports it.
    int FPendingError = 0;
    bool FReadToEnd = false;
    // The receive time-out the socket has now (-1: not set on it).
    int FRecvTimeoutMs = -1;
    int FSendTimeout = 60000;
    std::size_t FMaxLineLength = 65536;
    // Bytes received: [FBufPos, FBufEnd) are not yet consumed. A plain array,
    // not a string: a string would zero each read block before every recv.
    std::unique_ptr<char[]> FBuf;
    std::size_t FBufCap = 0;
    std::size_t FBufPos = 0;
    std::size_t FBufEnd = 0;
    mutable std::string FRemoteIP;  // cached per connection; empty until asked
};
