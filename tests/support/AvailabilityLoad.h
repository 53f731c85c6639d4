// Loads that try to take a real QXDBServer's threads, memory or profile
// locks away from everyone else, and the ordinary client beside them: for
// the tests and the benchmark that drive the program from 127.0.0.1.
// Whoever includes this links the common library.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "common/unitSharedRoutines.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/ServerProcess.h"

namespace testsupport {

// The number of threads of a running process; 0 when it is gone.
inline long ThreadCount(pid_t Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::atol(line.c_str() + 8);
    return 0;
}

// A command POST as the desktop's built-in guest; the HTTP status (0 when
// no answer came).
inline int GuestCommand(int Port, const std::string& Frame) {
    return HttpRequest(Port, QXDB_REQUEST_URI, "commonguest:", true, Frame).Status;
}

// The frame of a small command about company CMP-1 (command 40 lists the
// profiles), with Padding bytes of an extra value to make it as large as
// wanted.
inline std::string SmallCommandFrame(int Command, std::size_t Padding = 0) {
    std::string text = "[General]\r\nCommand=" + std::to_string(Command) +
                       "\r\nCompanyUIN=CMP-1\r\nCommandSession=1\r\n";
    if (Padding) text += "Padding=" + std::string(Padding, 'p') + "\r\n";
    return WriteFrame(text + "\r\n", 0);
}

// The frame of a save of product Product of Company that changes Records
// fields of its main record.
inline std::string ProductSaveFrame(const std::string& Company, const std::string& Product,
                                    int Records, const std::string& Tag) {
    auto r = CommandRequest(cmdSyncAndSaveProduct, Company, Product);
    TSyncSectionList sections = {{0, 0, "General"}};
    TSyncCommandList records;
    for (int i = 0; i < Records; ++i)
        records.push_back({0, i, 0, "Custom/F" + std::to_string(i), Tag});
    SyncListSaveToMO(records, sections, r.get());
    return WriteFrame(SaveMOToString(*r), 0);
}

// The same with Records fields of Bytes random letters each, so that the
// frames stay large when compressed too.
inline std::string LargeProductSaveFrame(const std::string& Company, const std::string& Product,
                                         int Records, std::size_t Bytes) {
    auto r = CommandRequest(cmdSyncAndSaveProduct, Company, Product);
    TSyncSectionList sections = {{0, 0, "General"}};
    TSyncCommandList records;
    uint32_t seed = 12345;
    for (int i = 0; i < Records; ++i) {
        std::string value(Bytes, 'a');
        for (char& c : value) {
            seed = seed * 1103515245u + 12345u;
            c = char('a' + (seed >> 16) % 26);
        }
        records.push_back({0, i, 0, "Custom/F" + std::to_string(i), value});
    }
    SyncListSaveToMO(records, sections, r.get());
    return WriteFrame(SaveMOToString(*r), 0);
}

// Answers an ordinary client got: 200, 503, none at all, and any other
// (a command's own failure code).
struct TTally {
    std::atomic<int> Ok{0}, Busy{0}, None{0}, Other{0};
    void Add(int Status) {
        (Status == 200 ? Ok : Status == 503 ? Busy : Status == 0 ? None : Other)++;
    }
    int Total() const { return Ok + Busy + None + Other; }
    int Answered() const { return Ok + Other; }
};

// Connections that send a guest command's head and then their body slowly:
// FirstBytes at once, then one byte every StepMs, until the server drops
// them or Stop(). One thread drives them all.
class TSlowSenders {
public:
    TSlowSenders(int Port, int Count, std::size_t BodyLength, std::size_t FirstBytes, int StepMs)
        : FStepMs(StepMs) {
        const std::string head = std::string("POST ") + QXDB_REQUEST_URI +
                                 " HTTP/1.1\r\nAuthorization: Basic " + Base64("commonguest:") +
                                 "\r\nContent-Length: " + std::to_string(BodyLength) + "\r\n\r\n";
        const std::string first(FirstBytes, 'x');
        for (int i = 0; i < Count; ++i) {
            const int fd = ConnectLoopback(Port);
            if (fd < 0) continue;
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            FFds.push_back(fd);
        }
        // The first bytes go out once every head is in, as the server reads
        // them: a full pool answers some connections 503 instead.
        if (!first.empty())
            for (int fd : FFds) {
                timeval tv{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
            }
        // Counted before the thread runs: a test waits for Dropped() to
        // reach it.
        FOpened = int(FFds.size());
        FThread = std::thread([this] { Run(); });
    }
    ~TSlowSenders() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        for (int fd : FFds)
            if (fd >= 0) ::close(fd);
        FFds.clear();
    }
    int Opened() const { return FOpened; }
    // Connections the server has closed or answered.
    int Dropped() const { return FDropped; }

private:
    void Run() {
        while (!FStop) {
            for (int& fd : FFds) {
                if (fd < 0) continue;
                // An answer (503, 408) or the end of the connection: dropped.
                pollfd p{fd, POLLIN, 0};
                bool ended = ::poll(&p, 1, 0) != 0;
                if (!ended) {
                    const ssize_t n = ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    ended = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                }
                if (!ended) continue;
                ::close(fd);
                fd = -1;
                ++FDropped;
            }
            for (int waited = 0; waited < FStepMs && !FStop; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int FStepMs;
    std::vector<int> FFds;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FOpened{0}, FDropped{0};
};

// A connection to 127.0.0.1:Port from the loopback address From (another
// peer than 127.0.0.1 for the server); -1 when it failed.
inline int ConnectFrom(int Port, const std::string& From) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    ::inet_pton(AF_INET, From.c_str(), &own.sin_addr);
    sockaddr_in a = LoopbackAddress(Port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// The head of a command POST declaring Length bytes; Credentials "user:pw",
// or empty for none at all.
inline std::string CommandHead(std::size_t Length, const std::string& Credentials) {
    std::string head = std::string("POST ") + QXDB_REQUEST_URI + " HTTP/1.1\r\n";
    if (!Credentials.empty()) head += "Authorization: Basic " + Base64(Credentials) + "\r\n";
    return head + "Content-Length: " + std::to_string(Length) + "\r\n\r\n";
}

// Connections from From that each declare a body of BodyLength and send it
// at BytesPerSecond, as a sender that keeps just above the server's
// minimum rate would. Each one the server answers or closes is opened anew
// at once, until Stop(); with SendPastAnswers, an answer is not looked at
// and the body goes on until the server closes. One thread drives them all.
class TPacedSenders {
public:
    TPacedSenders(int Port, int Count, std::size_t BodyLength, double BytesPerSecond,
                  const std::string& Credentials, const std::string& From,
                  bool SendPastAnswers = false)
        : FPort(Port),
          FLength(BodyLength),
          FRate(BytesPerSecond),
          FPastAnswers(SendPastAnswers),
          FFrom(From),
          FHead(CommandHead(BodyLength, Credentials)),
          FConns(std::size_t(Count)) {
        for (TConn& c : FConns) Open(c);
        FThread = std::thread([this] { Run(); });
    }
    ~TPacedSenders() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        for (TConn& c : FConns)
            if (c.Fd >= 0) ::close(c.Fd);
        FConns.clear();
    }
    // Connections made, and those the server answered or closed.
    int Opened() const { return FOpened; }
    int Dropped() const { return FDropped; }

private:
    struct TConn {
        int Fd = -1;
        double Sent = 0;
    };
    void Open(TConn& C) {
        C.Fd = ConnectFrom(FPort, FFrom);
        C.Sent = 0;
        if (C.Fd < 0) return;
        ++FOpened;
        ::send(C.Fd, FHead.data(), FHead.size(), MSG_NOSIGNAL);
    }
    void Run() {
        constexpr int kStepMs = 100;
        const std::string filler(65536, 'x');
        while (!FStop) {
            for (TConn& c : FConns) {
                if (c.Fd < 0) {
                    Open(c);
                    continue;
                }
                pollfd p{c.Fd, POLLIN, 0};
                bool ended = !FPastAnswers && ::poll(&p, 1, 0) != 0;
                const double due = std::min(double(FLength), c.Sent + FRate * kStepMs / 1000.0);
                const auto n = std::size_t(due) - std::size_t(c.Sent);
                if (!ended && n > 0) {
                    const ssize_t sent = ::send(c.Fd, filler.data(), std::min(n, filler.size()),
                                                MSG_NOSIGNAL | MSG_DONTWAIT);
                    ended = sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                }
                c.Sent = due;
                if (!ended) continue;
                ::close(c.Fd);
                c.Fd = -1;
                ++FDropped;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
    }
    int FPort;
    std::size_t FLength;
    double FRate;
    bool FPastAnswers;
    std::string FFrom, FHead;
    std::vector<TConn> FConns;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FOpened{0}, FDropped{0};
};

// Connections that send nothing at all, PerAddress from each of Addresses
// loopback addresses (127.0.1.1 on), each opened anew when the server
// closes it, until Stop(). One thread watches them all.
class TSilentCrowd {
public:
    TSilentCrowd(int Port, int Addresses, int PerAddress) : FPort(Port) {
        for (int a = 1; a <= Addresses; ++a)
            for (int k = 0; k < PerAddress; ++k) {
                FConns.push_back({-1, "127.0.1." + std::to_string(a)});
                FConns.back().Fd = ConnectFrom(FPort, FConns.back().From);
            }
        FThread = std::thread([this] {
            while (!FStop) {
                for (TConn& c : FConns) {
                    pollfd p{c.Fd, POLLIN, 0};
                    if (c.Fd >= 0 && ::poll(&p, 1, 0) == 0) continue;
                    if (c.Fd >= 0) ::close(c.Fd);
                    c.Fd = ConnectFrom(FPort, c.From);
                    ++FReopened;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~TSilentCrowd() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        for (TConn& c : FConns)
            if (c.Fd >= 0) ::close(c.Fd);
        FConns.clear();
    }
    // Connections the server closed (and that were opened anew).
    int Reopened() const { return FReopened; }

private:
    struct TConn {
        int Fd;
        std::string From;
    };
    int FPort;
    std::vector<TConn> FConns;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FReopened{0};
};

// Reads the status line of the answer on Fd, waiting up to WaitMs for each
// piece of it, and closes Fd; the HTTP status (0 when none came).
inline int StatusAndClose(int Fd, int WaitMs) {
    std::string answer;
    char buf[4096];
    pollfd p{Fd, POLLIN, 0};
    while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, WaitMs) > 0) {
        const ssize_t n = ::recv(Fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, std::size_t(n));
    }
    ::close(Fd);
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Sends Frame as a guest command DelayMs after connecting (from the
// loopback address From, when given), as a client across a network whose
// request follows its connection a little later; the HTTP status of the
// answer (0 when none came).
inline int LateCommand(int Port, const std::string& Frame, int DelayMs,
                       const std::string& From = std::string()) {
    const int fd = From.empty() ? ConnectLoopback(Port) : ConnectFrom(Port, From);
    if (fd < 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    const std::string request = CommandHead(Frame.size(), "commonguest:") + Frame;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return StatusAndClose(fd, 30000);
}

// Connections from From that each send Frame as a guest command at once and
// then read the answer at BytesPerSecond (with a small receive buffer, so
// the reading pace is what the server sees), as a reader on a slow line or
// one that wants to hold the server's memory would. Each one the server
// closes, or whose answer is in, is opened anew at once, until Stop().
// One thread drives them all.
class TSlowReaders {
public:
    TSlowReaders(int Port, int Count, const std::string& Frame, double BytesPerSecond,
                 const std::string& From)
        : FPort(Port),
          FRate(BytesPerSecond),
          FFrom(From),
          FRequest(CommandHead(Frame.size(), "commonguest:") + Frame),
          FConns(std::size_t(Count)) {
        for (TConn& c : FConns) Open(c);
        FThread = std::thread([this] { Run(); });
    }
    ~TSlowReaders() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        for (TConn& c : FConns)
            if (c.Fd >= 0) ::close(c.Fd);
        FConns.clear();
    }
    int Opened() const { return FOpened; }
    // Connections the server closed before the answer was in.
    int Dropped() const { return FDropped; }
    // Answers read whole.
    int Whole() const { return FWhole; }
    // Answers whose head came, and those of them that were 200.
    int Heads() const { return FHeads; }
    int Ok() const { return FOk; }
    // The status lines of the heads that were not 200 (for a report).
    std::string Others() const {
        std::lock_guard<std::mutex> g(FOthersLock);
        return FOthers;
    }

private:
    struct TConn {
        int Fd = -1;
        double Read = 0, Due = 0;
        std::size_t Length = 0;  // of the whole answer, once its head is in
        std::string Head;
    };
    void Open(TConn& C) {
        C = TConn{};
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, FFrom.c_str(), &own.sin_addr);
        sockaddr_in a = LoopbackAddress(FPort);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return;
        }
        C.Fd = fd;
        ++FOpened;
        std::size_t off = 0;
        while (off < FRequest.size()) {
            const ssize_t n =
                ::send(fd, FRequest.data() + off, FRequest.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += std::size_t(n);
        }
    }
    void Run() {
        constexpr int kStepMs = 100;
        std::vector<char> buf(65536);
        while (!FStop) {
            for (TConn& c : FConns) {
                if (c.Fd < 0) {
                    Open(c);
                    continue;
                }
                c.Due += FRate * kStepMs / 1000.0;
                while (c.Due >= 1) {
                    const std::size_t want = std::min(buf.size(), std::size_t(c.Due));
                    const ssize_t n = ::recv(c.Fd, buf.data(), want, MSG_DONTWAIT);
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    if (n <= 0) {
                        ::close(c.Fd);
                        c.Fd = -1;
                        ++FDropped;
                        break;
                    }
                    c.Due -= double(n);
                    c.Read += double(n);
                    if (c.Length == 0 && c.Head.size() < 4096) {
                        c.Head.append(buf.data(), std::size_t(n));
                        const std::size_t end = c.Head.find("\r\n\r\n");
                        const std::size_t at = c.Head.find("Content-Length: ");
                        if (end != std::string::npos && at != std::string::npos) {
                            c.Length = end + 4 + std::size_t(std::atoll(c.Head.c_str() + at + 16));
                            if (c.Head.rfind("HTTP/1.1 200", 0) == 0) {
                                ++FOk;
                            } else {
                                std::lock_guard<std::mutex> g(FOthersLock);
                                FOthers += c.Head.substr(0, c.Head.find("\r\n")) + "\n";
                            }
                            // Counted last: a test that waits for the heads
                            // then reads what they were.
                            ++FHeads;
                        }
                    }
                    if (c.Length && c.Read >= double(c.Length)) {
                        ::close(c.Fd);
                        c.Fd = -1;
                        ++FWhole;
                        break;
                    }
                }
                if (c.Due > FRate) c.Due = FRate;  // no saving up while nothing came
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
    }
    int FPort;
    double FRate;
    std::string FFrom, FRequest;
    std::vector<TConn> FConns;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::atomic<int> FOpened{0}, FDropped{0}, FWhole{0}, FHeads{0}, FOk{0};
    mutable std::mutex FOthersLock;
    std::string FOthers;
};

// Sends Frame as a guest command at BytesPerSecond, as a desktop on a slow
// line does; the HTTP status of the answer (0 when none came).
inline int PacedCommand(int Port, const std::string& Frame, double BytesPerSecond) {
    const int fd = ConnectLoopback(Port);
    if (fd < 0) return 0;
    const std::string head = CommandHead(Frame.size(), "commonguest:");
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    const auto step = std::size_t(BytesPerSecond / 10);
    for (std::size_t at = 0; at < Frame.size(); at += step) {
        const std::size_t n = std::min(step, Frame.size() - at);
        if (::send(fd, Frame.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return StatusAndClose(fd, 60000);
}

// The statuses of one save's tries, in order.
struct TSaveTries {
    std::vector<int> Statuses;
    int Last() const { return Statuses.empty() ? 0 : Statuses.back(); }
    // The busy answers among them.
    int Busy() const { return int(std::count(Statuses.begin(), Statuses.end(), 503)); }
    std::string Text() const {
        std::string t;
        for (int s : Statuses) t += (t.empty() ? "" : ", ") + std::to_string(s);
        return t;
    }
};

// Send() sent again after each busy answer (503), Pause after it, as a user
// saves again, up to Tries times; anything else ends it. Send returns the
// HTTP status of one try.
template <class TSend>
TSaveTries SaveTries(TSend Send, int Tries, std::chrono::milliseconds Pause) {
    TSaveTries tries;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        if (attempt) std::this_thread::sleep_for(Pause);
        tries.Statuses.push_back(Send());
        if (tries.Statuses.back() != 503) break;
    }
    return tries;
}

// PacedCommand sent again after each busy answer (see SaveTries).
inline TSaveTries PacedSaveTries(int Port, const std::string& Frame, double BytesPerSecond,
                                 int Tries, std::chrono::milliseconds Pause) {
    return SaveTries([&] { return PacedCommand(Port, Frame, BytesPerSecond); }, Tries, Pause);
}

}  // namespace testsupport
