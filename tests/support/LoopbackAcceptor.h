// The accepting side of the fake servers: a listening socket on 127.0.0.1
// and one thread per accepted connection.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

class LoopbackAcceptor {
public:
    // Serve gets each accepted socket and its number (1 for the first); the
    // acceptor shuts the socket down and closes it once Serve returns.
    using ServeFn = std::function<void(int fd, int index)>;

    LoopbackAcceptor(int backlog, ServeFn serve);
    ~LoopbackAcceptor();
    LoopbackAcceptor(const LoopbackAcceptor&) = delete;
    LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

    int Port() const { return FPort; }
    int Connections() const { return FConnections.load(); }
    bool Stopping() const { return FStop.load(); }

    // Stops accepting, shuts every open connection down and waits for the
    // threads serving them. The owner calls it before its own members go.
    void Stop();

private:
    void AcceptLoop();

    ServeFn FServe;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::thread FAcceptThread;
    std::mutex FLock;
    std::vector<std::thread> FThreads;
    std::vector<int> FFds;
};

}  // namespace testsupport
