// Loads that try to take a real QXDBServer's threads, memory or profile
// locks away from everyone else, and the ordinary client beside them: for
// the tests and the benchmark that drive the program from 127.0.0.1.
// Whoever includes this links the common library.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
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
        FOpened = int(FFds.size());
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

}  // namespace testsupport
