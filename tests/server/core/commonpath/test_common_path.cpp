// What an ordinary request costs the server while there is no crowd, counted
// rather than timed: the mechanisms that guard against crowds (admission, the
// park, the module turn, the memory budget, the refusal log) must cost a
// request that fits no lock shared between threads, no more than the
// request's own allocations, exactly one trip through the park and no change
// of a readiness set, and no readiness set that passes from thread to
// thread (each set's lock in the system is taken by whoever calls on it:
// one set for every thread made them queue there, and woke a sleeping
// thread for each request). This program replaces operator new,
// pthread_mutex_lock, epoll_ctl, epoll_wait, clock_gettime and recv to count
// them on the server's threads; the client (the test's thread) is not
// counted.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "server/core/unitExtServer.h"
#include "tests/support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MV_COUNT_WORK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MV_COUNT_WORK 0
#else
#define MV_COUNT_WORK 1
#endif
#else
#define MV_COUNT_WORK 1
#endif

namespace {

// Counting is on only between Begin and End, and never on the client's thread.
std::atomic<bool> gCounting{false};
thread_local bool tNotCounted = false;
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gSetCalls{0};
// Readings of a precise clock by threads that read from connections (those
// of the clock as of the last tick cost next to nothing; the listener's steps
// come with time, not with requests).
std::atomic<uint64_t> gClockReads{0};
[[maybe_unused]] thread_local bool tReceives = false;
// Calls on a readiness set (waits and changes) made by another thread than
// the one that called on it last: the set passed from thread to thread.
std::atomic<uint64_t> gSetHandOvers{0};
constexpr std::size_t kSetSlots = 1024;
std::atomic<long> gSetLastThread[kSetSlots];

[[maybe_unused]] void NoteSetCall(int Set) {
    if (Set < 0) return;
    const long me = static_cast<long>(::syscall(SYS_gettid));
    const long last = gSetLastThread[std::size_t(Set) % kSetSlots].exchange(me);
    if (last != 0 && last != me) gSetHandOvers.fetch_add(1, std::memory_order_relaxed);
}

// Every mutex locked while counting: how often, and whether more than one
// thread locked it (a lock shared between threads, such as a server-wide one,
// as opposed to a thread's or an instance's own).
struct TLockSeen {
    std::atomic<const void*> Mutex{nullptr};
    std::atomic<uint64_t> Count{0};
    std::atomic<long> FirstThread{0};
    std::atomic<bool> Shared{false};
};
constexpr std::size_t kLockSlots = 4096;
TLockSeen gLocks[kLockSlots];

[[maybe_unused]] bool Counted() {
    return gCounting.load(std::memory_order_relaxed) && !tNotCounted;
}

[[maybe_unused]] void NoteLock(const void* Mutex) {
    const long me = static_cast<long>(::syscall(SYS_gettid));
    std::size_t i = (reinterpret_cast<std::uintptr_t>(Mutex) >> 4) % kLockSlots;
    for (std::size_t probe = 0; probe < kLockSlots; ++probe, i = (i + 1) % kLockSlots) {
        const void* expected = nullptr;
        TLockSeen& s = gLocks[i];
        if (s.Mutex.load() != Mutex && !s.Mutex.compare_exchange_strong(expected, Mutex) &&
            expected != Mutex)
            continue;
        long first = 0;
        if (!s.FirstThread.compare_exchange_strong(first, me) && first != me) s.Shared = true;
        ++s.Count;
        return;
    }
}

void ResetCounts() {
    gAllocations = 0;
    gSetCalls = 0;
    gClockReads = 0;
    gSetHandOvers = 0;
    for (auto& t : gSetLastThread) t = 0;
    for (TLockSeen& s : gLocks) {
        s.Mutex = nullptr;
        s.Count = 0;
        s.FirstThread = 0;
        s.Shared = false;
    }
}

// Acquisitions of locks that more than one thread took while counting.
uint64_t SharedLockAcquisitions() {
    uint64_t n = 0;
    for (const TLockSeen& s : gLocks)
        if (s.Shared) n += s.Count;
    return n;
}

// A trivial module: answers "ok".
class TPlainModule : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "Plain"; }
    static void InitModule() {}
    static void DoneModule() {}
    void SetOptions(const std::string& Text) override { FOptions = Text; }
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ACL) override {
        if (TExtServerModule::ProcessRequest(UIN, Info, ACL) != 0) return 1;
        Info.ResultCode = 200;
        Info.ResultText = "OK";
        Info.ReplyContentType = "text/plain";
        // "options" asks for the settings this instance was given.
        if (!Info.Query.Items("options").empty())
            Info.ReplyStream->Write(FOptions.data(), static_cast<int32_t>(FOptions.size()));
        else
            Info.ReplyStream->Write("ok", 2);
        return 0;
    }

private:
    std::string FOptions;
};

// Reads one whole answer into Buffer (no allocation); its status and body.
bool ReadAnswer(int Fd, char* Buffer, std::size_t Size, int& Status, std::string_view& Body) {
    std::size_t have = 0;
    for (;;) {
        const std::string_view text(Buffer, have);
        const std::size_t end = text.find("\r\n\r\n");
        if (end != std::string_view::npos) {
            const std::size_t cl = text.find("Content-Length: ");
            if (cl == std::string_view::npos || cl > end) return false;
            const std::size_t length = std::strtoul(Buffer + cl + 16, nullptr, 10);
            if (have >= end + 4 + length) {
                Status = std::atoi(Buffer + 9);
                Body = text.substr(end + 4, length);
                return have == end + 4 + length;
            }
        }
        pollfd p{Fd, POLLIN, 0};
        // The suite's deadline for an answer; a pass takes microseconds.
        if (have == Size || ::poll(&p, 1, 30000) <= 0) return false;
        const ssize_t n = ::recv(Fd, Buffer + have, Size - have, 0);
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
}

class CommonPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const bool registered = [] {
            RegisterExtServerModule<TPlainModule>();
            return true;
        }();
        (void)registered;
    }
    void SetUp() override {
        tNotCounted = true;
        server_ = std::make_unique<TExtServer>(0, 0, false, false, 0);
        server_->ApplySettings(Settings("first"));
        server_->HTTPServer()->BindAddress = "127.0.0.1";
        server_->Start();
        ASSERT_TRUE(server_->WaitListening(5000));
        port_ = server_->GetListenPort();
    }
    void TearDown() override {
        gCounting = false;
        server_.reset();
    }
    static std::string Settings(const std::string& Mark) {
        return "Plain_MaxCount=16\r\nMaxClientConnections=100\r\nMark=" + Mark + "\r\n";
    }
    // Rounds of one request on each connection, each waiting for all answers.
    void Rounds(const int* Fds, int Count, int RoundsToRun, const char* Request) {
        char buffer[4096];
        const std::size_t length = std::strlen(Request);
        for (int r = 0; r < RoundsToRun; ++r) {
            for (int i = 0; i < Count; ++i)
                ASSERT_EQ(::send(Fds[i], Request, length, MSG_NOSIGNAL), ssize_t(length));
            for (int i = 0; i < Count; ++i) {
                int status = 0;
                std::string_view body;
                ASSERT_TRUE(ReadAnswer(Fds[i], buffer, sizeof buffer, status, body));
                ASSERT_EQ(status, 200);
            }
        }
    }

    std::unique_ptr<TExtServer> server_;
    int port_ = 0;
};

constexpr const char* kRequest = "GET /?Module=Plain HTTP/1.1\r\nHost: a\r\n\r\n";

TEST_F(CommonPath, KeptAliveRequestsTakeOneParkTripNoSetChangeNoSharedLockOrSetAndFewAllocations) {
    // Two connections, which share a park and its thread: no more than the
    // threads made up front on any machine, so the pool does not grow while
    // counting.
    constexpr int kConnections = 2;
    constexpr int kRounds = 750;
    constexpr uint64_t kRequests = uint64_t(kConnections) * kRounds;
    int fds[kConnections];
    for (int& fd : fds) {
        fd = testsupport::ConnectLoopbackNoDelay(port_);
        ASSERT_GE(fd, 0);
    }
    // Threads, instances and buffers are made first, uncounted.
    Rounds(fds, kConnections, 100, kRequest);
    TTCPServer* http = server_->HTTPServer();
    const uint64_t takes = http->ParkTakes();
    ResetCounts();
    gCounting = true;
    Rounds(fds, kConnections, kRounds, kRequest);
    gCounting = false;
    const uint64_t parkTrips = http->ParkTakes() - takes;
    for (int fd : fds) ::close(fd);

    // Each request of a client that waits for its answer comes back from the
    // park once, and only once: no hand-over to another thread on the way.
    // (A head that arrives in two pieces may take a second trip.)
    EXPECT_GE(parkTrips, kRequests);
    EXPECT_LE(parkTrips, kRequests + kRequests / 50);
    if (!MV_COUNT_WORK) GTEST_SKIP() << "the sanitizers own the allocator and the locks";
    // The request line and the answer's head are the request's own
    // allocations; nothing that guards against crowds adds one.
    const uint64_t allocations = gAllocations.load();
    EXPECT_LE(allocations, 2 * kRequests + kRequests / 20)
        << double(allocations) / double(kRequests) << " allocations per request";
    // No lock shared between threads is left on the path: the module turn
    // takes and gives back an instance with atomic steps while nobody waits,
    // and the connection's hand-back, the settings, the request's
    // identifier, the budget and the refusal log take none. (What a timer
    // takes now and then is no lock per request.)
    const uint64_t shared = SharedLockAcquisitions();
    const uint64_t setCalls = gSetCalls.load();
    const uint64_t handOvers = gSetHandOvers.load();
    const uint64_t clockReads = gClockReads.load();
    std::printf(
        "per request: %.2f park trips, %.2f allocations, %.2f shared lock acquisitions, "
        "%.2f changes of a park's set, %.2f hand-overs of a set between threads, "
        "%.2f readings of a precise clock\n",
        double(parkTrips) / double(kRequests), double(allocations) / double(kRequests),
        double(shared) / double(kRequests), double(setCalls) / double(kRequests),
        double(handOvers) / double(kRequests), double(clockReads) / double(kRequests));
    EXPECT_LE(shared, kRequests / 100)
        << double(shared) / double(kRequests) << " shared lock acquisitions per request";
    // The connection stays in its park between requests: letting it wait
    // there again changes no set.
    EXPECT_LE(setCalls, kRequests / 50)
        << double(setCalls) / double(kRequests) << " changes of a park's set per request";
    // Each connection's set is waited on and changed by the thread that
    // serves it: a set passes to another thread only when one was held up
    // (a busy machine may hold one now and then).
    EXPECT_LE(handOvers, kRequests / 50)
        << double(handOvers) / double(kRequests) << " hand-overs of a set per request";
    // The clock is read for what a request's times show (its head, its
    // command, its answer), not for each line or each mark: in a virtual
    // machine a reading costs as much as the rest of a mark's bookkeeping.
    EXPECT_LE(clockReads, 8 * kRequests)
        << double(clockReads) / double(kRequests) << " readings of a precise clock per request";
}

TEST_F(CommonPath, ChangedSettingsReachEveryInstanceBeforeItsNextRequest) {
    // Instances get the settings only when they changed: each of several
    // instances in use sees every change before the request after it.
    constexpr int kConnections = 3;
    int fds[kConnections];
    for (int& fd : fds) {
        fd = testsupport::ConnectLoopbackNoDelay(port_);
        ASSERT_GE(fd, 0);
    }
    const char* ask = "GET /?Module=Plain&options=1 HTTP/1.1\r\nHost: a\r\n\r\n";
    char buffer[4096];
    for (const char* mark : {"first", "second", "third"}) {
        server_->ApplySettings(Settings(mark));
        for (int round = 0; round < 4; ++round) {
            for (int fd : fds)
                ASSERT_EQ(::send(fd, ask, std::strlen(ask), MSG_NOSIGNAL),
                          ssize_t(std::strlen(ask)));
            for (int fd : fds) {
                int status = 0;
                std::string_view body;
                ASSERT_TRUE(ReadAnswer(fd, buffer, sizeof buffer, status, body));
                EXPECT_EQ(status, 200);
                EXPECT_NE(body.find(std::string("Mark=") + mark), std::string_view::npos) << body;
            }
        }
    }
    for (int fd : fds) ::close(fd);
}

}  // namespace

#if MV_COUNT_WORK
// These are the program's allocation functions: what they allocate with
// malloc they free with free, which the compiler cannot tell at a call it
// inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t Size) {
    if (Counted()) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(Size ? Size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
    return ::operator new(Size);
}
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
    if (Counted()) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(Size ? Size : 1);
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
    return ::operator new(Size, std::nothrow);
}
void operator delete(void* P) noexcept {
    std::free(P);
}
void operator delete[](void* P) noexcept {
    std::free(P);
}
void operator delete(void* P, std::size_t) noexcept {
    std::free(P);
}
void operator delete[](void* P, std::size_t) noexcept {
    std::free(P);
}

// The C library's Name, which the counting definition below stands in
// front of. Found on the first call, without a guarded static (whose guard
// may itself lock).
template <typename TFunction>
TFunction Real(std::atomic<TFunction>& Found, const char* Name) {
    TFunction f = Found.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, Name));
        Found.store(f, std::memory_order_release);
    }
    return f;
}

extern "C" int epoll_ctl(int Set, int Op, int Fd, struct epoll_event* Event) {
    static std::atomic<int (*)(int, int, int, struct epoll_event*)> real{nullptr};
    const auto ctl = Real(real, "epoll_ctl");
    if (Counted()) {
        // Changes of a connection's place in a set; a park offered in the
        // shared set while a thread is held up (a busy machine) is the
        // listener's step, not a request's.
        struct stat st {};
        if (::fstat(Fd, &st) == 0 && S_ISSOCK(st.st_mode))
            gSetCalls.fetch_add(1, std::memory_order_relaxed);
        NoteSetCall(Set);
    }
    return ctl(Set, Op, Fd, Event);
}

extern "C" int epoll_wait(int Set, struct epoll_event* Events, int MaxEvents, int Timeout) {
    static std::atomic<int (*)(int, struct epoll_event*, int, int)> real{nullptr};
    const auto wait = Real(real, "epoll_wait");
    // Noted as the call begins: a thread asleep in the set holds its place.
    if (Counted()) NoteSetCall(Set);
    return wait(Set, Events, MaxEvents, Timeout);
}

extern "C" int clock_gettime(clockid_t Clock, struct timespec* Time) {
    static std::atomic<int (*)(clockid_t, struct timespec*)> real{nullptr};
    const auto read = Real(real, "clock_gettime");
    if (Counted() && tReceives && Clock != CLOCK_MONOTONIC_COARSE && Clock != CLOCK_REALTIME_COARSE)
        gClockReads.fetch_add(1, std::memory_order_relaxed);
    return read(Clock, Time);
}

extern "C" ssize_t recv(int Fd, void* Buffer, size_t Size, int Flags) {
    static std::atomic<ssize_t (*)(int, void*, size_t, int)> real{nullptr};
    const auto receive = Real(real, "recv");
    tReceives = true;
    return receive(Fd, Buffer, Size, Flags);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* Mutex) {
    static std::atomic<int (*)(pthread_mutex_t*)> real{nullptr};
    const auto lock = Real(real, "pthread_mutex_lock");
    if (Counted()) NoteLock(Mutex);
    return lock(Mutex);
}
#endif
