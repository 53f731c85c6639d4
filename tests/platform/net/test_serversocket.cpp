#include "platform/net/ServerSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Deadline.h"

namespace {

// A listening server socket on 127.0.0.1 and the connections made to it.
class Loopback {
public:
    Loopback() {
        FListen.EnableReuse(true);
        EXPECT_TRUE(FListen.Bind("127.0.0.1", "0"));
        EXPECT_TRUE(FListen.Listen());
    }
    // Connects a client from Source and hands the accepted end to Server.
    int Connect(TTCPServerSocket& Server, const char* Source = "127.0.0.1") {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        ::inet_pton(AF_INET, Source, &src.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(FListen.GetLocalSinPort()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        EXPECT_TRUE(FListen.CanRead(5000));
        Server.SetSocket(FListen.Accept());
        EXPECT_TRUE(Server.Connected());
        return fd;
    }

private:
    TTCPServerSocket FListen;
};

void SendInPieces(int fd, const std::string& data, std::size_t piece) {
    for (std::size_t off = 0; off < data.size();) {
        std::size_t n = std::min(piece, data.size() - off);
        ssize_t sent = ::send(fd, data.data() + off, n, MSG_NOSIGNAL);
        if (sent <= 0) return;
        off += static_cast<std::size_t>(sent);
    }
}

std::string ReadAll(int fd, std::size_t count) {
    std::string out;
    char buf[65536];
    while (out.size() < count) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(ServerSocket, LinesAndBodiesSurviveAnyReadBoundaries) {
    // A head whose second line is longer than one read block, a body, and a
    // pipelined next line, sent whole or in pieces that split every kind of
    // boundary (CR from LF, a line across blocks, the head from the body).
    const std::string longValue(100000, 'v');
    std::string body(200000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
    const std::string wire =
        "GET / HTTP/1.1\r\nLong: " + longValue + "\r\nBare: lf\n\r\n" + body + "NEXT\r\n";
    for (std::size_t piece : {wire.size(), std::size_t(1), std::size_t(7), std::size_t(65539)}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        Loopback net;
        TTCPServerSocket server;
        std::string monitored;
        server.OnMonitor = [&](TTCPServerSocket*, bool Writing, const void* Buffer, int Length) {
            EXPECT_FALSE(Writing);
            monitored.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Length));
        };
        server.SetMaxLineLength(200000);
        int client = net.Connect(server);
        std::thread sender(SendInPieces, client, std::cref(wire), piece);
        EXPECT_EQ(server.RecvString(5000), "GET / HTTP/1.1");
        EXPECT_EQ(server.RecvString(5000), "Long: " + longValue);
        EXPECT_EQ(server.RecvString(5000), "Bare: lf");
        EXPECT_EQ(server.RecvString(5000), "");
        std::string got;
        EXPECT_TRUE(server.RecvBlock(
            body.size(), 5000, [&](const char* Data, std::size_t N) { got.append(Data, N); }));
        EXPECT_TRUE(got == body) << "body differs";
        EXPECT_EQ(server.RecvString(5000), "NEXT");
        EXPECT_EQ(server.LastError(), 0);
        sender.join();
        EXPECT_TRUE(monitored == wire) << "monitor saw other bytes than were read";
        ::close(client);
    }
}

TEST(ServerSocket, ReadFailuresAreTold) {
    struct Case {
        const char* Name;
        std::string Sent;
        bool CloseAfter;
        int Error;  // of the first RecvString
    };
    const std::vector<Case> cases = {
        {"line over the limit", std::string(70, 'x') + "\r\n", false,
         TTCPServerSocket::ErrLineTooLong},
        {"endless line", std::string(200, 'x'), false, TTCPServerSocket::ErrLineTooLong},
        {"nothing comes", "", false, TTCPServerSocket::ErrTimeout},
        {"peer closes mid-line", "GET / HT", true, TTCPServerSocket::ErrConnClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Loopback net;
        TTCPServerSocket server;
        server.SetMaxLineLength(64);
        int client = net.Connect(server);
        SendInPieces(client, c.Sent, c.Sent.size());
        if (c.CloseAfter) ::shutdown(client, SHUT_WR);
        EXPECT_EQ(server.RecvString(300), "");
        EXPECT_EQ(server.LastError(), c.Error);
        ::close(client);
    }

    // A line exactly at the limit passes; a body cut short fails its read.
    Loopback net;
    TTCPServerSocket server;
    server.SetMaxLineLength(64);
    int client = net.Connect(server);
    SendInPieces(client, std::string(64, 'y') + "\r\nabc", 1000);
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(server.RecvString(1000), std::string(64, 'y'));
    std::string got;
    EXPECT_FALSE(
        server.RecvBlock(10, 1000, [&](const char* D, std::size_t N) { got.append(D, N); }));
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(server.LastError(), TTCPServerSocket::ErrConnClosed);
    ::close(client);
}

// With the caller's allowance spent, what has already arrived is still
// read: a sender is judged by what it sent, not by when the reader came to
// it (a busy host may hold the reading thread past its time). Below zero
// the read ends at once.
TEST(ServerSocket, ASpentAllowanceStillReadsWhatHasArrived) {
    struct Case {
        const char* Name;
        int Allowance;
        std::size_t Sent;  // of 10 bytes asked for
        bool Ok;
        std::size_t Got;
    };
    const std::vector<Case> cases = {
        {"all of it has arrived", 0, 10, true, 10},
        {"part of it has arrived", 0, 4, false, 4},
        {"the read is stopped", -1, 10, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Loopback net;
        TTCPServerSocket server;
        int client = net.Connect(server);
        SendInPieces(client, std::string(c.Sent, 'z'), c.Sent);
        ASSERT_TRUE(testsupport::WaitFor([&] { return server.Waiting() >= c.Sent; }));
        std::string got;
        EXPECT_EQ(server.RecvBlock(
                      10, 5000, [&](const char* D, std::size_t N) { got.append(D, N); },
                      [&] { return c.Allowance; }),
                  c.Ok);
        EXPECT_EQ(got.size(), c.Got);
        EXPECT_EQ(server.LastError(), c.Ok ? 0 : TTCPServerSocket::ErrTimeout);
        ::close(client);
    }
}

TEST(ServerSocket, WaitingForTheNextRequestReadsItOrTellsWhyNot) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* Name;
        int Peer;      // 0 nothing, 1 sends a line, 2 closes, 3 resets
        bool Returns;  // what ReceiveWithin answers
        int Error;     // of the RecvString that follows (when it returns true)
    };
    const std::vector<Case> cases = {
        {"nothing comes", 0, false, 0},
        {"a request line", 1, true, 0},
        {"peer closes", 2, true, TTCPServerSocket::ErrConnClosed},
        {"peer resets", 3, true, ECONNRESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Loopback net;
        TTCPServerSocket server;
        std::string monitored;
        server.OnMonitor = [&](TTCPServerSocket*, bool writing, const void* data, int n) {
            if (!writing) monitored.append(static_cast<const char*>(data), n);
        };
        int client = net.Connect(server);
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (c.Peer == 1) SendInPieces(client, "GET / HTTP/1.1\r\n", 100);
            if (c.Peer == 2) ::shutdown(client, SHUT_WR);
            if (c.Peer == 3) {
                linger hard{1, 0};  // close with a reset
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(client);
            }
        });
        // A peer that acts is waited for as long as the test waits for
        // anything; one that stays silent only a little while, and the wait
        // must last that long.
        const int waitMs = c.Returns ? testsupport::kEventDeadlineMs : 400;
        const auto t0 = Clock::now();
        EXPECT_EQ(server.ReceiveWithin(waitMs), c.Returns);
        const auto waited = Clock::now() - t0;
        peer.join();
        if (!c.Returns) {
            EXPECT_GE(waited, std::chrono::milliseconds(350));
        } else {
            EXPECT_EQ(server.RecvString(300), c.Peer == 1 ? "GET / HTTP/1.1" : "");
            EXPECT_EQ(server.LastError(), c.Error);
        }
        EXPECT_EQ(monitored, c.Peer == 1 ? "GET / HTTP/1.1\r\n" : "");
        if (c.Peer != 3) ::close(client);
    }

    // Another thread's shutdown ends the wait at once, as it ends a read.
    Loopback net;
    TTCPServerSocket server;
    int client = net.Connect(server);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.Shutdown();
    });
    const auto t0 = Clock::now();
    EXPECT_TRUE(server.ReceiveWithin(2 * testsupport::kEventDeadlineMs));
    EXPECT_TRUE(testsupport::EndedWithinDeadline(t0));
    stopper.join();
    EXPECT_EQ(server.RecvString(300), "");
    EXPECT_NE(server.LastError(), 0);
    ::close(client);
}

TEST(ServerSocket, TwoPartSendsKeepBytesAndMonitorEachPart) {
    struct Case {
        const char* Name;
        std::size_t Head, Body;
    };
    // The large body fills a small send buffer, so the parts go out in many
    // partial writes, one of which spans the head and the body.
    const std::vector<Case> cases = {{"small reply", 120, 2},
                                     {"large body", 300, 1 << 20},
                                     {"head only", 90, 0},
                                     {"body only", 0, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string head(c.Head, 'h'), body(c.Body, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
        Loopback net;
        TTCPServerSocket server;
        int client = net.Connect(server);
        int small = 4096;
        ::setsockopt(server.Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string headSeen, bodySeen;
        server.OnMonitor = [&](TTCPServerSocket*, bool Writing, const void* Buffer, int Length) {
            EXPECT_TRUE(Writing);
            const char* p = static_cast<const char*>(Buffer);
            // Every event lies inside one of the two parts.
            if (p >= head.data() && p + Length <= head.data() + head.size())
                headSeen.append(p, static_cast<std::size_t>(Length));
            else if (p >= body.data() && p + Length <= body.data() + body.size())
                bodySeen.append(p, static_cast<std::size_t>(Length));
            else
                ADD_FAILURE() << "a monitor event spans both parts or neither";
        };
        std::string received;
        std::thread reader([&] { received = ReadAll(client, head.size() + body.size()); });
        bool firstSent = false;
        EXPECT_TRUE(
            server.SendBuffers(head.data(), head.size(), body.data(), body.size(), &firstSent));
        EXPECT_TRUE(firstSent);
        reader.join();
        EXPECT_TRUE(received == head + body) << "peer got other bytes";
        EXPECT_TRUE(headSeen == head && bodySeen == body) << "monitor saw other bytes";
        ::close(client);
    }

    TTCPServerSocket closed;
    bool firstSent = true;
    EXPECT_FALSE(closed.SendBuffers("h", 1, "b", 1, &firstSent));
    EXPECT_FALSE(firstSent);
    EXPECT_EQ(closed.LastError(), TTCPServerSocket::ErrConnClosed);
}

TEST(ServerSocket, RemoteAddressFollowsTheConnection) {
    Loopback net;
    TTCPServerSocket server;
    int first = net.Connect(server, "127.0.0.1");
    EXPECT_EQ(server.GetRemoteSinIP(), "127.0.0.1");
    EXPECT_EQ(server.GetRemoteSinIP(), "127.0.0.1");
    // The same object takes the next connection, from another address.
    int second = net.Connect(server, "127.0.0.2");
    EXPECT_EQ(server.GetRemoteSinIP(), "127.0.0.2");
    server.CloseSocket();
    EXPECT_EQ(server.GetRemoteSinIP(), "");
    ::close(first);
    ::close(second);
}

}  // namespace
