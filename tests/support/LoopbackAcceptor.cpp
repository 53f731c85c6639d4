/*
 * One thread accepts connections and gives each a thread of its own. Stop ends the accepting
 * thread first, then shuts the open sockets down and joins the serving threads. FLock guards the
 * socket list they share.
 */
#include "tests/support/LoopbackAcceptor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "tests/support/TestSupport.h"

namespace testsupport {

LoopbackAcceptor::LoopbackAcceptor(int backlog, ServeFn serve) : FServe(std::move(serve)) {
    FListen = ListenLoopback(backlog, FPort);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
    Stop();
}

void LoopbackAcceptor::Stop() {
    // Only the first call does the work, so the destructor may follow an explicit Stop.
    if (FStop.exchange(true)) return;
    ::shutdown(FListen, SHUT_RDWR);
    FAcceptThread.join();
    {
        std::lock_guard<std::mutex> g(FLock);
        for (int fd : FFds) ::shutdown(fd, SHUT_RDWR);
    }
    // No thread is added once the accepting thread has ended.
    for (auto& t : FThreads) t.join();
    ::close(FListen);
}

void LoopbackAcceptor::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // FStop is set before the listening socket is shut down, so the failure that causes
            // ends the loop here.
            if (FStop) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const int index = ++FConnections;
        std::lock_guard<std::mutex> g(FLock);
        FFds.push_back(fd);
        FThreads.emplace_back([this, fd, index] {
            FServe(fd, index);
            ::shutdown(fd, SHUT_RDWR);
            // Closing and removing under one lock keeps Stop from shutting down a descriptor
            // number already reused.
            std::lock_guard<std::mutex> g(FLock);
            ::close(fd);
            FFds.erase(std::remove(FFds.begin(), FFds.end(), fd), FFds.end());
        });
    }
}

}  // namespace testsupport
