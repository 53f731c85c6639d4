// DEPS: mv_server_core
// Load generator for the module server: an in-process server on 127.0.0.1
// with a trivial module, driven by 1, 16 and 100 concurrent keep-alive
// connections; prints requests per second, errors and the process's memory.
//
//   bench_server_load [seconds per round, default 3]
//   bench_server_load --serve [port]   (only serves, for an outside tool such
//                                       as wrk: GET /?Module=Bench)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/unitExtServer.h"
#include "tests/support/TestSupport.h"

namespace {

// The smallest useful module: it answers each accepted request with a fixed two-byte body, so a
// round measures the server's own work rather than the module's. The name it reports is the one
// the clients put in Module= and the prefix of Bench_MaxCount in main.
class TBenchModule : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "Bench"; }
    static void InitModule() {}
    static void DoneModule() {}
    void SetOptions(const std::string&) override {}
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ACL) override {
        // The base class sees the request first; when it returns anything but 0, no answer is
        // written here and 1 is passed back.
        if (TExtServerModule::ProcessRequest(UIN, Info, ACL) != 0) return 1;
        static const char kBody[] = "ok";
        Info.ResultCode = 200;
        Info.ResultText = "OK";
        Info.ReplyContentType = "text/plain";
        Info.ReplyStream->Write(kBody, 2);
        return 0;
    }
};

// The key must include its colon and start the line. atol skips the blanks after it and stops at
// the unit, so "VmRSS:   5124 kB" gives 5124. A missing key gives -1.
long ProcStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// One keep-alive request and its whole answer; false on any failure.
bool RoundTrip(int fd, std::string& buf) {
    static const std::string kRequest = "GET /?Module=Bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
    // that would end the whole process. A partial send counts as a failure too.
    if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kRequest.size()))
        return false;
    buf.clear();
    char tmp[4096];
    for (;;) {
        std::size_t head = buf.find("\r\n\r\n");
        if (head != std::string::npos) {
            // A match beyond the header end lies in the body and is refused. The 16 below is the
            // length of "Content-Length: ".
            std::size_t cl = buf.find("Content-Length: ");
            if (cl == std::string::npos || cl > head) return false;
            std::size_t len = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
            // With the blank line at offset 80 and a length of 2, the answer is complete at 80 + 4
            // + 2 = 86 bytes; until then the loop reads on.
            if (buf.size() >= head + 4 + len) return buf.compare(0, 15, "HTTP/1.1 200 OK") == 0;
        }
        pollfd p{fd, POLLIN, 0};
        // The five seconds apply to each wait, not to the whole answer; a timeout and a poll error
        // both fail the request.
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
}

void Round(int port, int connections, double seconds) {
    std::atomic<long> done{0}, errors{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] {
            // Each thread owns one connection. If the first connect fails, it counts one error and
            // the round goes on with fewer clients.
            int fd = testsupport::ConnectLoopbackNoDelay(port);
            if (fd < 0) {
                ++errors;
                return;
            }
            std::string buf;
            while (!stop) {
                if (RoundTrip(fd, buf)) {
                    ++done;
                } else {
                    // After a failure a late answer could still arrive on the old socket and be
                    // taken for the next one, so the thread starts over on a new connection.
                    ++errors;
                    ::close(fd);
                    fd = testsupport::ConnectLoopbackNoDelay(port);
                    if (fd < 0) break;
                }
            }
            if (fd >= 0) ::close(fd);
        });
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Threads look at the flag between requests, so join waits for those under way. Elapsed time
    // is taken after the join and covers them: 3 s of sleep plus 0.01 s of finishing divides by
    // 3.01.
    stop = true;
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The client threads have ended by now, so the thread count leaves them out; the server shares
    // this process, so the memory figures include it.
    std::printf(
        "%4d connections: %9.0f requests/s  (%ld requests, %ld errors)  RSS %ld kB  VmSize %ld kB  "
        "threads %ld\n",
        connections, static_cast<double>(done.load()) / elapsed, done.load(), errors.load(),
        ProcStatusKb("VmRSS:"), ProcStatusKb("VmSize:"), ProcStatusKb("Threads:"));
}

}  // namespace

int main(int argc, char** argv) {
    RegisterExtServerModule<TBenchModule>();
    bool serve = argc > 1 && std::strcmp(argv[1], "--serve") == 0;
    int wanted = serve && argc > 2 ? std::atoi(argv[2]) : 0;
    TExtServer server(wanted, 0, false, false, 0);
    // Both limits lie well above the largest round of 100 connections, so the rounds stay below
    // them.
    server.ApplySettings("Bench_MaxCount=500\r\nMaxClientConnections=500\r\n");
    server.HTTPServer()->BindAddress = "127.0.0.1";
    server.Start();
    if (!server.WaitListening(5000)) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    int port = server.GetListenPort();
    if (serve) {
        std::printf("serving on 127.0.0.1:%d (GET /?Module=Bench); Ctrl-C ends\n", port);
        // The loop below does not end by itself, so without the flush a piped reader might not see
        // the port.
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Text that is not a number gives 0 and, like a negative value, falls back to 3 seconds.
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (seconds <= 0) seconds = 3.0;
    std::printf("module server on 127.0.0.1:%d, %.1f s per round, thread stack %zu kB\n", port,
                seconds, TServerThread::StackSize() / 1024);
    // The second round of 100 meets a server that has already carried that load, so its memory
    // line can be compared with the one before.
    for (int n : {1, 16, 100, 100}) Round(port, n, seconds);
    return 0;
}
