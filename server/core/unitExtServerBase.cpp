#include "server/core/unitExtServerBase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAdmission.h"
#include "server/core/unitServerLimits.h"

// ThreadSanitizer sees an addition to an epoll set as a publication to the
// thread its wait wakes, but not a re-arm, which the kernel orders all the
// same (under the set's lock). The park re-arms, and says so to it.
#if defined(__SANITIZE_THREAD__)
#define MV_PARK_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MV_PARK_ANNOTATE 1
#endif
#endif
#ifdef MV_PARK_ANNOTATE
#include <sanitizer/tsan_interface.h>
// The sanitizer's own bookkeeping of the handles a call reads is left out
// between these two (see Park).
extern "C" void AnnotateIgnoreReadsBegin(const char* File, int Line);
extern "C" void AnnotateIgnoreReadsEnd(const char* File, int Line);
#endif

namespace {

std::atomic<std::size_t> gStackSize{std::size_t(1) << 20};
// An idle thread ends after this: a pool grown by a burst shrinks back
// within a minute, and a new burst only pays for starting threads again.
std::atomic<uint32_t> gIdleLimit{uint32_t(limits::DefaultIdleThreadTimeout)};

constexpr int kLogLevel = 2;
// Header lines one request may have.
constexpr int kMaxHeaderLines = 50;
constexpr int kPollStep = 200;
// A thread's streams that grew past this for a large request or reply are
// replaced once the answer is out, so that an idle or kept-alive connection
// does not keep a big body reserved (a hundred threads may sit idle).
constexpr int64_t kKeepStreamCapacity = int64_t(256) << 10;
// How often the listener looks at the connections it drains, and how much
// it reads of one in a pass. (What admits, refuses and closes, and its
// constants, is unitAdmission's.)
constexpr int kRefusedPollStep = 20;
constexpr std::size_t kDrainPerPass = 256 * 1024;
constexpr std::size_t kDrainPerPassTotal = 4 * 1024 * 1024;
using admission::kBodyGraceMs;
using admission::kDeferAcceptSeconds;
using admission::kDrainMs;
using admission::kGrowStepMs;
using admission::kMaxRefused;
using admission::kRefusedLingerMs;
using admission::kStuckMs;

// The process's soft limit of open handles; 0 when it is unknown or none.
uint64_t HandleLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return uint64_t(limit.rlim_cur);
}

// The peer's IP address as text (an IPv4 peer of an IPv6 listener as
// IPv4, as requests name it); empty when it cannot be had.
std::string PeerAddress(int Fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            ::inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    }
    return text;
}

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The same clock as MonotonicMs, as of the system's last tick (a few ms
// behind at most), read without the time source: the marks the park keeps
// for every request (when a connection was parked, when a thread took one
// or left its park) only ever meet limits of 50 ms and more, and reading
// the precise clock for each cost more than the rest of their bookkeeping.
uint64_t TickMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::max<uint64_t>(uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000, 1);
}

// Whether what began at Since (a park mark; 0: nothing under way) has been
// under way kStuckMs by Now: its thread is held up.
bool HeldUp(uint64_t Since, uint64_t Now) {
    return Since != 0 && Now - std::min(Now, Since) >= kStuckMs;
}

// Whether s starts with Prefix (upper case), ASCII case ignored: header
// names and methods are ASCII, and no copy is made to compare them.
bool StartsNoCase(std::string_view s, std::string_view Prefix) {
    if (s.size() < Prefix.size()) return false;
    for (std::size_t i = 0; i < Prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != Prefix[i]) return false;
    }
    return true;
}

// Text after the first ':' of a header line.
std::string HeaderValue(const std::string& line) {
    std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

// A Content-Length value: decimal digits only (no sign, blank, base prefix or
// separator); a value beyond 64 bits saturates, so the size limit refuses it.
bool ParseContentLength(const std::string& v, int64_t& n) {
    if (v.empty()) return false;
    n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (c - '0');
    }
    return true;
}

// The current local time in the RFC 822 form with the zone offset. Every
// reply carries it: each thread formats it once per second, not per reply.
// The text is the calling thread's own, valid until its next call.
const char* Rfc822Now() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Plain characters: a thread-local with a destructor enters the C
    // library's unloading bookkeeping, and the embedded database engine then
    // crashed unloading its plugins at exit.
    thread_local std::time_t cachedAt = -1;
    thread_local char cached[64];
    std::time_t now = std::time(nullptr);
    if (now == cachedAt) return cached;
    std::tm tm{};
    localtime_r(&now, &tm);
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(cached, sizeof cached, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
    cachedAt = now;
    return cached;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i];
    }
    return out;
}

}  // namespace

uint32_t ServerTickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint32_t>(ms);
}

uint32_t ServerTickMark() {
    return static_cast<uint32_t>(TickMs());
}

std::string ServerClockText(uint32_t Ms) {
    uint32_t s = Ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

// ---------------------------------------------------------------------------
// TServerThread

TServerThread::TServerThread(bool FreeOnTerminate) : FFreeOnTerminate(FreeOnTerminate) {}

TServerThread::~TServerThread() {
    if (!FFreeOnTerminate && FStarted && !FJoined) {
        Terminate();
        WaitFor();
    }
}

void TServerThread::SetStackSize(std::size_t Bytes) {
    gStackSize = std::max<std::size_t>(Bytes, PTHREAD_STACK_MIN);
}

std::size_t TServerThread::StackSize() {
    return gStackSize.load();
}

bool TServerThread::Start() {
    if (FStarted) return true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, StackSize());
    if (FFreeOnTerminate) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t handle;
    FStarted = true;
    int rc = pthread_create(&handle, &attr, &TServerThread::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        FStarted = false;
        return false;
    }
    // A thread that frees itself may already be gone here; only a joinable
    // one's handle is kept.
    if (!FFreeOnTerminate) FHandle = static_cast<unsigned long>(handle);
    return true;
}

void* TServerThread::Entry(void* Self) {
    auto* self = static_cast<TServerThread*>(Self);
    self->FThreadID = static_cast<long>(::syscall(SYS_gettid));
    try {
        self->Execute();
    } catch (...) {
        // A thread body must not take the process down.
    }
    if (self->FFreeOnTerminate) delete self;
    return nullptr;
}

void TServerThread::Terminate() {
    FTerminated = true;
    Wake();
}

void TServerThread::WaitFor() {
    if (!FStarted || FJoined || FFreeOnTerminate) return;
    pthread_join(static_cast<pthread_t>(FHandle), nullptr);
    FJoined = true;
}

// ---------------------------------------------------------------------------
// THTTPBackendInfo

THTTPBackendInfo::THTTPBackendInfo() {
    Clear();
}

void THTTPBackendInfo::Clear() {
    Login.clear();
    Password.clear();
    RemoteIP.clear();
    URI.clear();
    ContentType = "application/octet-stream";
    ContentLength = 0;
    ContentEncoding.clear();
    AcceptEncoding.clear();
    Query.Clear();
    RequestHeaders.clear();
    ReceiveHeadersTime = ReceivePostDataTime = UnzipTime = ProcessTime = ZipTime =
        SendResponseTime = 0;
    ClearReply();
}

void THTTPBackendInfo::ClearReply() {
    ReplyHeaders.clear();
    SharedReply = {};
    if (auto* mem = dynamic_cast<TMemoryStream*>(ReplyStream)) mem->Clear();
    KeepAlive = true;
    ReplyContentType = "application/octet-stream";
    ResultCode = 500;
    ResultText.clear();
    ReplyGzipped = false;
    Committed = false;
}

void THTTPBackendInfo::SetResult(int32_t Code, const std::string& Text, const std::string& Body) {
    ResultCode = Code;
    ResultText = Text;
    if (!Body.empty() && ReplyStream) {
        ReplyStream->SetSize(0);
        ReplyStream->Seek(0, soBeginning);
        ReplyStream->Write(Body.data(), static_cast<int32_t>(Body.size()));
    }
}

void ParseQueryParams(const std::string& URI, TOptionsList& Query) {
    Query.Clear();
    std::size_t q = URI.find('?');
    if (q == std::string::npos) return;
    try {
        std::string rest = URI.substr(q + 1);
        std::size_t pos = 0;
        for (;;) {
            std::size_t amp = rest.find('&', pos);
            std::string piece = URLDecode(
                rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos));
            std::size_t eq = piece.find('=');
            std::string name = eq == std::string::npos ? piece : piece.substr(0, eq);
            std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
            if (!name.empty()) Query.SetItems(name, value);
            if (amp == std::string::npos) break;
            pos = amp + 1;
        }
    } catch (...) {
        // What was parsed so far stays.
    }
}

std::string BuildReplyHead(const THTTPBackendInfo& Info, int64_t BodySize) {
    // Every reply passes here: the head is written into one string in place,
    // piece by piece, with no temporary strings (one allocation per reply).
    std::string head;
    head.reserve(256);
    // Header text may carry values that came from the request (a module
    // name in a reason phrase); a line break there would let a caller
    // forge headers: each piece is blanked of them as it is appended.
    auto add = [&head](std::string_view Piece) {
        const std::size_t start = head.size();
        head.append(Piece);
        for (std::size_t i = start; i < head.size(); ++i)
            if (head[i] == '\r' || head[i] == '\n' || head[i] == '\0') head[i] = ' ';
    };
    // Plain digits whatever the locale, without the C library's formatting,
    // which took longer than the rest of the head.
    auto addNumber = [&head](int64_t Value) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, Value);
        head.append(digits, r.ptr);
    };
    head += "HTTP/1.1 ";
    addNumber(Info.ResultCode);
    if (!Info.ResultText.empty()) {
        // The reason text holds no control character at all: an escape
        // sequence from a module name would otherwise reach the client's
        // terminal or log.
        head += ' ';
        const std::size_t start = head.size();
        head += Info.ResultText;
        for (std::size_t i = start; i < head.size(); ++i) {
            const auto u = static_cast<unsigned char>(head[i]);
            if (u < 0x20 || u == 0x7F) head[i] = ' ';
        }
    }
    for (const std::string& line : Info.ReplyHeaders) {
        head += "\r\n";
        add(line);
    }
    head += "\r\nContent-Length: ";
    addNumber(BodySize);
    if (BodySize > 0) {
        head += "\r\nContent-Type: ";
        add(Info.ReplyContentType.empty() ? std::string_view("application/octet-stream")
                                          : std::string_view(Info.ReplyContentType));
    }
    if (Info.ReplyGzipped) head += "\r\nContent-Encoding: gzip";
    head += "\r\nDate: ";
    head += Rfc822Now();
    // The head starts with the status line and ends with this one, so it has
    // no blank at either end to trim.
    head += Info.KeepAlive ? "\r\nConnection: Keep-Alive" : "\r\nConnection: Close";
    head += "\r\n\r\n";
    return head;
}

// ---------------------------------------------------------------------------
// TTCPServeThread

// A connection of the listener's. Its socket object travels: a thread that
// takes the connection swaps it with its own, and swaps it back when it
// parks the connection, so what the socket has buffered and knows of its
// peer stays with the connection and nothing is set up again per request.
// The record outlives its connection: the listener keeps every record it
// made until the stop and gives a free one to the next connection. What a
// park tells of a connection is its word: the record's index and the
// generation of its connection, so a thread still holding word of an ended
// connection (taken before the end) reads a record that exists, and sees
// that the word is old however the record was used since.
struct TParkedConnection {
    // Free (no connection), parked (no thread has it), served (a thread
    // has it), served and told of (another thread was told of its bytes
    // meanwhile: the thread that has it reads again before it lets go), or
    // closed by the listener for its time (whoever takes it next frees it).
    enum TState : uint32_t { kFree, kParked, kServed, kServedTold, kExpired };
    static uint64_t Compose(uint32_t Generation, TState State) {
        return uint64_t(Generation) << 32 | State;
    }
    static uint32_t GenerationOf(uint64_t Word) { return uint32_t(Word >> 32); }
    static TState StateOf(uint64_t Word) { return TState(uint32_t(Word)); }
    // The word a park holds of this record's connection now.
    uint64_t Word() const {
        return uint64_t(GenerationOf(Status.load(std::memory_order_relaxed))) << 32 | Index;
    }
    std::unique_ptr<TTCPServerSocket> Socket;
    int Fd = -1;         // the socket's handle, fixed for the connection's life
    uint32_t Index = 0;  // the record's place, fixed
    std::string Peer;
    // The connection's generation (one more for each connection the record
    // has had, from 1) and state, changed only by the one exchange that
    // wins: whoever moves it from parked to served (or from expired) has
    // the connection to itself.
    std::atomic<uint64_t> Status{Compose(1, kFree)};
    // Monotonic ms at which it was parked last.
    std::atomic<uint64_t> ParkedAt{0};
    // Monotonic ms of the first bytes of a request head not yet whole; 0
    // when none has begun.
    std::atomic<uint64_t> HeadSince{0};
    // Admitted with its request already arrived and not yet taken: it
    // counts among the requests in progress (TTCPServer::FPending).
    bool Pending = false;
    // The park whose set holds it, from when the listener places it there
    // to its end: a request behind a held-up thread is handed on, never the
    // connection moved (see TTCPServer::RescueParks).
    std::atomic<TConnectionPark*> Park{nullptr};
};

// Requests a thread takes from its park at one wake.
constexpr int kParkBatch = 16;
// Connections a park takes before the next one is used (see ParkForNew).
constexpr uint32_t kParkFill = 4;
// What a park's set tells of the hand-over event (no record has this index).
constexpr uint64_t kHandOverWord = UINT32_MAX;
// What a park's set tells of the park lent to it having requests.
constexpr uint64_t kLentWord = UINT32_MAX - 1;
// A thread's newcomer decided and not yet named (no word: generations
// begin at 1).
constexpr uint64_t kNewcomerAwaited = 1;
// How often a home thread reads its own scheduling.
constexpr uint64_t kBalanceLookMs = 100;
// A home thread lends its park when, two readings in a row, it waited for a
// processor at least kCrowdedWaitPercent of the time it ran, and it ran at
// least a tenth of the time, and it and its host together ran at most
// kLendRunPermille of the time: one thread can do the work of both. A host
// gives the park back at the first reading at which it ran or waited to
// run kHostFullPercent of the time. Without processors to spare, eight
// threads of the same clients each ran a sixth of the time and waited
// twice as long, four waited a third to half as long as they ran; with
// twice the clients, eight each ran two fifths of the time and waited two
// thirds as long, and four were always running or waiting to run.
constexpr uint64_t kCrowdedWaitPercent = 130;
constexpr uint64_t kLendRunPermille = 500;
constexpr uint64_t kHostFullPercent = 90;
constexpr int kLendReadings = 2;

// A park: a readiness set of connections and the thread whose home it is,
// which alone waits on it while it keeps up. A connection joins the set once
// and stays there for its life, edge-triggered: the set tells of bytes as
// they arrive, whoever waits, and a request costs no change of the set. The
// set also holds the stop event, and is itself in the listener's shared set
// while it is offered to threads without a home.
struct TConnectionPark {
    int Set = ::epoll_create1(EPOLL_CLOEXEC);
    // The thread that waits on it; nil when none has taken it yet or its
    // thread ended.
    std::atomic<TTCPServeThread*> Home{nullptr};
    // Monotonic ms at which its thread last left the set to serve what
    // arrived; 0 while it waits there (or has none).
    std::atomic<uint64_t> AwaySince{0};
    // Word of what its thread took at its last wake and has not yet begun
    // (0: none): each entry is claimed by one exchange, by the thread as it
    // begins it or by the listener when the thread is held up.
    std::atomic<uint64_t> Taken[kParkBatch] = {};
    // Times a thread took a connection out of this park (see
    // TTCPServer::ParkTakes): counted per park, where mostly its own thread
    // writes, not in one word every thread writes for every request.
    std::atomic<uint64_t> Takes{0};
    // Connections in its set: counted when the listener places one there
    // and when it ends.
    std::atomic<uint32_t> Connections{0};
    // Its place among the parks, fixed: a park of the upper half is lent to
    // the park half the count below it.
    std::size_t Index = 0;
    // The park lent to this one, whose set is in this one's set; nil when
    // none is.
    std::atomic<TConnectionPark*> Lent{nullptr};
    // Lent to another park now: its requests reach that park's thread.
    std::atomic<bool> LentOut{false};
    // The share of the time its thread ran, in permille, as of that
    // thread's last reading (see TTCPServer::Balance).
    std::atomic<uint32_t> RunPermille{0};
    TConnectionPark() = default;
    TConnectionPark(const TConnectionPark&) = delete;
    TConnectionPark& operator=(const TConnectionPark&) = delete;
    ~TConnectionPark() {
        if (Set >= 0) ::close(Set);
    }
};

namespace {

// Adds a connection's handle to a park's set, edge-triggered, for its life,
// with Word as what the set tells of it: from here another thread may take
// it. Publication is what the takers acquire. False when the system refused.
bool JoinPark(int Set, int Fd, uint64_t Word, [[maybe_unused]] const void* Publication) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = Word;
#ifdef MV_PARK_ANNOTATE
    // Everything read above is published with the call. The sanitizer
    // reads its records of both handles inside the call, after the
    // publication it was told of and before the kernel's own: those reads
    // are ordered before the taker closes the connection all the same.
    __tsan_release(const_cast<void*>(Publication));
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
    const bool armed = ::epoll_ctl(Set, EPOLL_CTL_ADD, Fd, &ev) == 0;
#ifdef MV_PARK_ANNOTATE
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
    return armed;
}

// The time the calling thread ran and waited to run since it began, as the
// system counts them.
bool ReadOwnScheduling(uint64_t& RunNs, uint64_t& WaitNs) {
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* end = text + n;
    auto [next, error] = std::from_chars(text, end, RunNs);
    if (error != std::errc() || next == end) return false;
    return std::from_chars(next + 1, end, WaitNs).ec == std::errc();
}

// Takes up to Max readiness events from Set, waiting up to Ms: what a set
// tells was published by JoinPark or OfferPark with Publication, which the
// taker acquires. The number taken; -1 on failure.
int TakeReady(int Set, epoll_event* Events, int Max, int Ms,
              [[maybe_unused]] const void* Publication) {
    const int n = Set >= 0 ? ::epoll_wait(Set, Events, Max, Ms) : -1;
#ifdef MV_PARK_ANNOTATE
    if (n > 0) __tsan_acquire(const_cast<void*>(Publication));
#endif
    return n;
}

}  // namespace

TTCPServeThread::TTCPServeThread()
    : TServerThread(true), Socket(std::make_unique<TTCPServerSocket>()) {}

TTCPServeThread::~TTCPServeThread() = default;

void TTCPServeThread::SetIdleLimit(uint32_t Ms) {
    gIdleLimit = Ms;
}
uint32_t TTCPServeThread::IdleLimit() {
    return gIdleLimit.load();
}

void TTCPServeThread::GetStatusText(std::string& Text) {
    Text.clear();
}

void TTCPServeThread::DoLog(const std::string& Text, int Level) {
    try {
        if (OnLog) OnLog(Text, Level);
    } catch (...) {
        // A failing log never stops serving, and there is nowhere else to say it.
    }
}

void TTCPServeThread::LogRefusal(const std::string& Kind, const std::string& Text) {
    if (FServer)
        FServer->LogRefusal(Kind, Text);
    else
        DoLog(Text, kLogLevel);
}

void TTCPServeThread::LagFrom(uint64_t Ms) {
    FLagFrom = Ms;
}

uint64_t TTCPServeThread::TransferSince() const {
    const uint64_t body = FBodySince.load();
    return body ? body : FAnswerSince.load();
}

bool TTCPServeThread::ClaimTransferForRoom() {
    if (TransferSince() == 0) return false;
    int phase = kTransfer;
    return FPhase.compare_exchange_strong(phase, kClosedForRoom);
}

bool TTCPServeThread::EndTransfer() {
    int phase = kTransfer;
    FPhase.compare_exchange_strong(phase, kWorking);
    return phase != kClosedForRoom;
}

uint64_t TTCPServeThread::HeadBegan() const {
    const TParkedConnection* c = FConnection.load();
    return c ? c->HeadSince.load() : 0;
}

void TTCPServeThread::SetHeadBegan(uint64_t Ms) {
    if (TParkedConnection* c = FConnection.load()) c->HeadSince = Ms;
}

bool TTCPServeThread::BeginBody(bool AlreadyIn, uint64_t WaitingMs) {
    FBodyWaitingMs = WaitingMs;
    if (FServer) return FServer->BodyStarting(this, AlreadyIn);
    FBodySince = MonotonicMs();
    FPhase = kTransfer;
    return true;
}

void TTCPServeThread::EndBody() {
    FBodySince = 0;
    if (FCountedBody && FServer) FServer->FBodies.fetch_sub(1, std::memory_order_relaxed);
    FCountedBody = false;
}

void TTCPServeThread::BeginAnswer() {
    FLagFrom = UINT64_MAX / 2;
    FAnswerSince = std::max<uint64_t>(MonotonicMs(), 1);
    int phase = kWorking;
    FPhase.compare_exchange_strong(phase, kTransfer);
}

void TTCPServeThread::EndAnswer() {
    FAnswerSince = 0;
    // Working again: no longer a candidate for closing.
    EndTransfer();
}

void TTCPServeThread::LeaveToDrain(int GraceMs, uint64_t Allowance) {
    // What the client still sends is the listener's now: its park is not
    // to be told of it.
    if (FServer) FServer->LeavePark(this);
    const int fd = Socket->Detach();
    if (fd < 0) return;
    if (!FServer || !FServer->AdoptForDrain(fd, GraceMs, Allowance)) ::close(fd);
}

void TTCPServeThread::Serve(uint64_t Word) {
    if (!FServer->TakeConnection(this, Word)) return;
    do {
        bool released = false;
        while (!released) {
            bool keep = false;
            try {
                // Once the stop told the thread to end, a request it took
                // with others at one wake is not begun: the stop cuts only
                // what is under way, once, and would wait for each such
                // answer's reader.
                if (!Terminated()) keep = ProcessConnection();
            } catch (const std::exception& e) {
                DoLog(std::string("Connection ended by an exception: ") + e.what(), kLogLevel);
            } catch (...) {
                DoLog("Connection ended by an exception", kLogLevel);
            }
            // Not let go when bytes may wait that its park will not tell of
            // again: they are read first.
            released = FServer->ReleaseConnection(this, keep && !Terminated());
        }
    } while (FServer->TakeNewcomer(this));
}

void TTCPServeThread::Execute() {
    bool left = false;
    try {
        left = ServeParks();
    } catch (const std::exception& e) {
        DoLog(std::string("Connection thread ended by an exception: ") + e.what(), kLogLevel);
    } catch (...) {
        DoLog("Connection thread ended by an exception", kLogLevel);
    }
    if (left) return;
    // However else it ended, it leaves the pool and its park, and the
    // connection it still held is closed: a thread that is gone serves
    // nothing, and the stop waits for every thread of the pool.
    try {
        if (FConnection.load()) FServer->ReleaseConnection(this, false);
    } catch (...) {
        // Closing only frees a record; nothing is left to undo.
    }
    if (OnRemove) {
        try {
            OnRemove(this);
        } catch (...) {
            // Leaving the pool only erases from a list; nothing is left to undo.
        }
    }
}

bool TTCPServeThread::ServeParks() {
    // A connection thread sleeps between requests and wakes for each one, and
    // keeps the normal policy: as a batch thread its wake-up did not preempt
    // what ran on the processor it landed on, so a request waited for that
    // task's time slice whenever the processors were shared (with the clients
    // on the same host, or other work), which showed in every percentile.
    StartTick = ServerTickCount();
    // Its idle time is counted in marks (a few ms make no difference to it).
    uint32_t idleSince = ServerTickMark();
    while (!Terminated()) {
        // A thread waits at its home park; one without a home waits in the
        // shared set for a park to take as its home or to help out. A free
        // thread sleeps until a request comes or the server stops, and ends
        // once its idle time is up: a pool of hundreds wakes for nothing.
        const uint32_t idle = ServerTickMark() - idleSince;
        const int wait = static_cast<int>(
            std::min<uint32_t>(IdleLimit() - std::min(idle, IdleLimit()) + 1, INT_MAX));
        bool served = false;
        if (FHome) {
            served = FServer->ServeHome(this, wait);
        } else if (void* ready = FServer->NextReady(wait)) {
            served = FServer->ServeReady(this, ready);
        }
        if (!served) {
            if (Terminated()) break;
            if (ServerTickMark() - idleSince >= IdleLimit() && FServer->LeaveWhenIdle(this))
                return true;
            continue;
        }
        idleSince = ServerTickMark();
    }
    return false;
}

// ---------------------------------------------------------------------------
// TTCPServer

TTCPServer::TTCPServer(TServeThreadFactory ServeThreadClass)
    : TServerThread(false), FServeThreadClass(std::move(ServeThreadClass)) {
    FListenSocket.EnableReuse(true);
    ReadScheduling.store(&ReadOwnScheduling);
}

TTCPServer::~TTCPServer() {
    StopAll();
}

std::string TTCPServer::Port() const {
    TMutexLock g(FPortLock);
    return FPort;
}

void TTCPServer::SetPort(const std::string& Value) {
    TMutexLock g(FPortLock);
    FPort = Value;
}

void TTCPServer::Start() {
    if (Port().empty()) throw Exception("Listen port not assigned");
    {
        TMutexLock g(FPoolLock);
        FStopping = false;
    }
    // Every connection holds a handle, parked or drained ones too: the soft
    // limit (often 1024 for a service) would make room for a few hundred.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            raised.rlim_cur = rlim_t(1) << 20;
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    if (FPark < 0) FPark = ::epoll_create1(EPOLL_CLOEXEC);
    if (FStopEvent < 0 && FPark >= 0) {
        FStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Level-triggered: once told, it wakes every free thread, one after another.
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        if (FStopEvent >= 0) ::epoll_ctl(FPark, EPOLL_CTL_ADD, FStopEvent, &ev);
    }
    if (FHandOverEvent < 0 && FPark >= 0) {
        FHandOverEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Level-triggered: set while connections wait to be taken.
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &FHandedOver;
        if (FHandOverEvent >= 0) ::epoll_ctl(FPark, EPOLL_CTL_ADD, FHandOverEvent, &ev);
    }
    if (FParks.empty() && FPark >= 0) {
        // One park per processor this process may run on, each offered in
        // the shared set until a thread takes it as its home.
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int parks = Parks > 0 ? int(Parks)
                          : ::sched_getaffinity(0, sizeof cpus, &cpus) == 0
                              ? std::max(1, CPU_COUNT(&cpus))
                              : int(EagerThreads());
        for (int i = 0; i < parks; ++i) {
            auto park = std::make_unique<TConnectionPark>();
            if (park->Set < 0) break;
            park->Index = FParks.size();
            epoll_event stop{};
            stop.events = EPOLLIN;
            stop.data.ptr = nullptr;
            if (FStopEvent >= 0) ::epoll_ctl(park->Set, EPOLL_CTL_ADD, FStopEvent, &stop);
            // Requests handed on wake a thread waiting at home as well.
            epoll_event handOver{};
            handOver.events = EPOLLIN;
            handOver.data.u64 = kHandOverWord;
            if (FHandOverEvent >= 0)
                ::epoll_ctl(park->Set, EPOLL_CTL_ADD, FHandOverEvent, &handOver);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.ptr = park.get();
            if (::epoll_ctl(FPark, EPOLL_CTL_ADD, park->Set, &ev) != 0) break;
            FParks.push_back(std::move(park));
        }
    }
    TServerThread::Start();
}

void TTCPServer::DoLog(const std::string& Text, int Level) {
    try {
        if (OnLog) OnLog(Text, Level);
    } catch (...) {
        // A failing log never stops the listener, and there is nowhere else to say it.
    }
}

void TTCPServer::LogRefusal(const std::string& Kind, const std::string& Text) {
    std::string summary;
    const bool full = FRefusals.Note(Kind, MonotonicMs(), summary);
    TLogEventScope event;
    if (!summary.empty()) DoLog(summary, kLogLevel);
    if (full) DoLog(Text, kLogLevel);
}

void TTCPServer::SetListenState(TListenState State) {
    TMutexLock g(FStateLock);
    FListenState = State;
    FListening = State == TListenState::Listening;
    FStateCond.notify_all();
}

bool TTCPServer::WaitListening(int Ms) {
    TMutexLock g(FStateLock);
    FStateCond.wait_for(FStateLock, std::chrono::milliseconds(Ms), [this]() REQUIRES(FStateLock) {
        return FListenState != TListenState::Starting;
    });
    return FListenState == TListenState::Listening;
}

void TTCPServer::Execute() {
    {
        TMutexLock g(FPoolLock);
        TotalCreated = 0;
    }
    StartTick = ServerTickCount();
    if (FPark < 0 || FParks.empty() || !FListenSocket.CreateSocket()) {
        DoLog("Cannot create listen socket. Reason:" + FListenSocket.LastErrorDesc(), kLogLevel);
        SetListenState(TListenState::GaveUp);
        return;
    }
    // No lingering close, for the listener nor the connections it accepts
    // (they take the listener's): a close that waited for the peer to
    // acknowledge held the thread closing it, and a stop closing a thousand
    // kept-alive connections one after another took half a minute. What an
    // answer still has on its way goes out after the close all the same.
    std::string port = Port();
    bool bound = FListenSocket.Bind(BindAddress, port);
    bool autoSelected = false;
    // Only a port in use is cured by another port: an address this machine
    // does not hold, or one that lacks its zone, fails on every port alike.
    if (!bound && (!AutoPortSelection || FListenSocket.LastError() != EADDRINUSE)) {
        DoLog("Cannot bind interface(" + TTCPServerSocket::AddressAndPort(BindAddress, port) +
                  "). Reason: " + FListenSocket.LastErrorDesc(),
              kLogLevel);
        FBindError = FListenSocket.LastError();
        SetListenState(TListenState::GaveUp);
        return;
    }
    if (!bound) {
        if (AutoPortFirst < 0 || AutoPortLast < AutoPortFirst || AutoPortLast > 65535) {
            DoLog("Invalid Automatic port selection range: " + std::to_string(AutoPortFirst) +
                      ".." + std::to_string(AutoPortLast),
                  kLogLevel);
            SetListenState(TListenState::GaveUp);
            return;
        }
        for (int32_t p = AutoPortFirst; p <= AutoPortLast && !bound; ++p) {
            if (std::to_string(p) == port) continue;
            DoLog("Attempt to bind interface port: " + std::to_string(p), kLogLevel);
            if (FListenSocket.Bind(BindAddress, std::to_string(p))) {
                DoLog("Interface succesfully binded.", kLogLevel);
                SetPort(std::to_string(p));
                bound = true;
                autoSelected = true;
            } else {
                DoLog("Cannot bind interface. Reason: " + FListenSocket.LastErrorDesc(), kLogLevel);
                if (FListenSocket.LastError() != EADDRINUSE) break;
            }
        }
        if (!bound) {
            DoLog("Cannot bind interface: " + BindAddress, kLogLevel);
            FBindError = FListenSocket.LastError();
            SetListenState(TListenState::GaveUp);
            return;
        }
    }
    // Port 0 asks the system for a free port; the port in use is then known.
    if (Port() == "0") SetPort(std::to_string(FListenSocket.GetLocalSinPort()));
    if (!FListenSocket.Listen()) {
        DoLog("Cannot listen port (" + Port() + "). Reason: " + FListenSocket.LastErrorDesc(),
              kLogLevel);
        SetListenState(TListenState::GaveUp);
        return;
    }
    // The system holds a new connection until its first bytes arrive, so
    // one that sends nothing is never accepted for that time. One still
    // silent after it is accepted all the same, and waits in the park.
    const int deferSeconds = kDeferAcceptSeconds;
    ::setsockopt(FListenSocket.Socket(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
                 sizeof deferSeconds);
    // Told only once the port listens: whoever it tells (the information file
    // that clients read to find the server) may connect at once.
    if (autoSelected && OnAutomaticallySelectedPortBinded) {
        try {
            OnAutomaticallySelectedPortBinded(this);
        } catch (...) {
            DoLog("Exception at OnAutomaticallySelectedPortBinded!", kLogLevel);
        }
    }
    FDrainPoll = ::epoll_create1(EPOLL_CLOEXEC);
    {
        TMutexLock g(FAdoptedLock);
        FAdoptClosed = false;
    }
    SetListenState(TListenState::Listening);
    uint64_t lastDrain = 0;
    while (!Terminated()) {
        // Answered connections are looked after between accepts, at most
        // once a step however fast connections come in.
        if (!FRefused.empty() || HasAdopted()) {
            const uint64_t now = MonotonicMs();
            if (HasAdopted() || now - lastDrain >= uint64_t(kRefusedPollStep)) {
                ServiceRefused(false);
                lastDrain = now;
            }
        }
        if (MonotonicMs() - FLastExpiry >= uint64_t(kPollStep)) ExpireParked();
        // Requests waiting behind a thread that is held up go to one that waits.
        if (MonotonicMs() - FLastRescue >= uint64_t(kGrowStepMs)) FParksAway = RescueParks();
        // While no thread is free, the listener looks often whether requests
        // wait for one that their working threads will not soon give back.
        // While none waits it sleeps: a request arriving in a park without
        // a thread (the pool may be empty) wakes it at once, as a new
        // connection does, so a server at rest does not step for nothing.
        const bool noneFree =
            FFreeThreads.load(std::memory_order_relaxed) == 0 &&
            FThreadCount.load(std::memory_order_relaxed) <
                admission::GrowthCap(MaxConnections.load(),
                                     FPending.load(std::memory_order_relaxed),
                                     FThreadCount.load(std::memory_order_relaxed));
        const bool waiting = noneFree && GrowForStuckThreads();
        FListenerWakes.fetch_add(1, std::memory_order_relaxed);
        const int step = waiting || FParksAway ? kGrowStepMs
                         : FRefused.empty()    ? kPollStep
                                               : kRefusedPollStep;
        if (!ListenerReady(step, noneFree && !waiting)) {
            TrimAfterIdleThreads();
            continue;
        }
        AcceptOne();
    }
    {
        TMutexLock g(FAdoptedLock);
        FAdoptClosed = true;
    }
    ServiceRefused(true);
    if (FDrainPoll >= 0) ::close(FDrainPoll);
    FDrainPoll = -1;
    FListenSocket.CloseSocket();
    SetListenState(TListenState::GaveUp);
}

void TTCPServer::LogNotes(const TNotes& Notes) {
    for (const auto& [kind, text] : Notes) LogRefusal(kind, text);
}

void* TTCPServer::NextReady(int Ms) {
    FFreeThreads.fetch_add(1, std::memory_order_relaxed);
    epoll_event ev{};
    const int n = TakeReady(FPark, &ev, 1, Ms, &FPark);
    FFreeThreads.fetch_sub(1, std::memory_order_relaxed);
    if (n != 1) return nullptr;
    return ev.data.ptr;  // nil: the stop
}

bool TTCPServer::ServeReady(TTCPServeThread* Thread, void* Ready) {
    if (Ready != &FHandedOver) return ServePark(Thread, static_cast<TConnectionPark*>(Ready));
    const uint64_t word = TakeHandedOver();
    if (!word) return false;
    Thread->Serve(word);
    return true;
}

void TTCPServer::HandOver(uint64_t Word) {
    // A request that no thread is free to take is admitted as a new
    // connection's is, also when it came on a connection already open (kept
    // alive, or accepted before its bytes): unadmitted, it would wait beside
    // readers holding every thread until one of them ended, neither served
    // nor told to come back.
    using C = TParkedConnection;
    TParkedConnection* c = FFreeThreads.load() == 0 ? RecordAt(uint32_t(Word)) : nullptr;
    const uint32_t generation = C::GenerationOf(Word);
    uint64_t parked = C::Compose(generation, C::kParked);
    if (c && c->Status.compare_exchange_strong(parked, C::Compose(generation, C::kServed),
                                               std::memory_order_acq_rel)) {
        TNotes notes;
        bool admitted = true;
        TTCPServeThread* gaveWay = nullptr;
        if (!c->Pending) {
            TMutexLock g(FPoolLock);
            admitted = Admit(c->Peer, notes, gaveWay);
            c->Pending = admitted;
            if (admitted) FPending.fetch_add(1);
        }
        LogNotes(notes);
        if (!admitted) {
            ::epoll_ctl(c->Park.load(std::memory_order_relaxed)->Set, EPOLL_CTL_DEL, c->Fd,
                        nullptr);
            RefuseConnection(c->Socket->Detach());
            Forget(c);
            return;
        }
        // A thread told of it meanwhile let it go: the one that takes it
        // from the list serves it.
        c->Status.store(C::Compose(generation, C::kParked), std::memory_order_release);
        if (gaveWay) GiveToNewcomer(gaveWay, Word);
    }
    TMutexLock g(FHandOverLock);
    FHandedOver.push_back(Word);
    if (FHandedOver.size() == 1 && FHandOverEvent >= 0) {
        const uint64_t one = 1;
        (void)!::write(FHandOverEvent, &one, sizeof one);
    }
}

uint64_t TTCPServer::TakeHandedOver() {
    TMutexLock g(FHandOverLock);
    uint64_t word = 0;
    if (!FHandedOver.empty()) {
        word = FHandedOver.front();
        FHandedOver.erase(FHandedOver.begin());
    }
    if (FHandedOver.empty() && FHandOverEvent >= 0) {
        uint64_t count = 0;
        (void)!::read(FHandOverEvent, &count, sizeof count);
    }
    return word;
}

void TTCPServer::LeavePark(TTCPServeThread* Thread) {
    if (const TParkedConnection* c = Thread->FConnection.load())
        ::epoll_ctl(c->Park.load(std::memory_order_relaxed)->Set, EPOLL_CTL_DEL, c->Fd, nullptr);
}

bool TTCPServer::ServeHome(TTCPServeThread* Thread, int Ms) {
    TConnectionPark* home = Thread->FHome;
    epoll_event ev[kParkBatch];
    const int n = TakeReady(home->Set, ev, kParkBatch, Ms, &FPark);
    if (n <= 0) return false;
    // Those taken are served in turn; while the thread is held up by one,
    // the listener hands the others to a thread that waits. A request
    // handed on has waited behind another thread already: it goes first.
    bool served = false;
    bool handedOver = false;
    bool lent = false;
    int taken = 0;
    for (int i = 0; i < n; ++i) {
        if (ev[i].data.u64 == kHandOverWord)
            handedOver = true;
        else if (ev[i].data.u64 == kLentWord)
            lent = true;
        else
            home->Taken[taken++].store(ev[i].data.u64, std::memory_order_release);
    }
    // The lent park's set stays readable in this one's while requests wait
    // there: what does not fit now is told of again at the next wake.
    TConnectionPark* other = lent ? home->Lent.load(std::memory_order_acquire) : nullptr;
    if (other && taken < kParkBatch) {
        epoll_event more[kParkBatch];
        const int m = TakeReady(other->Set, more, kParkBatch - taken, 0, &FPark);
        for (int i = 0; i < m; ++i) {
            if (more[i].data.u64 == kHandOverWord)
                handedOver = true;
            else if (more[i].data.u64 != 0)
                home->Taken[taken++].store(more[i].data.u64, std::memory_order_release);
        }
    }
    home->AwaySince.store(TickMs(), std::memory_order_release);
    if (const uint64_t c = handedOver ? TakeHandedOver() : 0) {
        Thread->Serve(c);
        served = true;
    }
    for (int i = 0; i < taken; ++i) {
        // nil: the stop, or taken over by the listener.
        if (const uint64_t c = home->Taken[i].exchange(0, std::memory_order_acq_rel)) {
            Thread->Serve(c);
            served = true;
        }
    }
    home->AwaySince.store(0, std::memory_order_relaxed);
    Balance(Thread);
    return served;
}

void TTCPServer::Balance(TTCPServeThread* Thread) {
    // Contract: see the class's. Cost: a look at the clock of the last tick
    // per wake, and one small read of the system's figures a tenth of a
    // second, by the thread itself: no lock, nothing shared but the parks'
    // own words.
    const uint64_t now = TickMs();
    if (now - std::min(now, Thread->FLookedAt) < kBalanceLookMs) return;
    uint64_t run = 0;
    uint64_t wait = 0;
    const auto read = ReadScheduling.load(std::memory_order_relaxed);
    if (!read || !read(run, wait)) return;
    const bool first = Thread->FLookedAt == 0 || run < Thread->FRunNs || wait < Thread->FWaitNs;
    const uint64_t span = (now - Thread->FLookedAt) * 1000000;
    const uint64_t ran = run - Thread->FRunNs;
    const uint64_t waited = wait - Thread->FWaitNs;
    Thread->FLookedAt = now;
    Thread->FRunNs = run;
    Thread->FWaitNs = wait;
    if (first) {
        Thread->FStrain = 0;
        return;
    }
    TConnectionPark* home = Thread->FHome;
    const uint64_t runPermille = std::min<uint64_t>(ran * 1000 / std::max<uint64_t>(span, 1), 1000);
    home->RunPermille.store(uint32_t(runPermille), std::memory_order_relaxed);
    if (home->Lent.load(std::memory_order_relaxed)) {
        Thread->FStrain = 0;
        if ((ran + waited) * 100 >= span * kHostFullPercent) TakeBack(home);
        return;
    }
    // A host, never a lender (the middle one of an odd count neither): a
    // lent park never has one lent to it.
    if (home->Index < (FParks.size() + 1) / 2) return;
    TConnectionPark* host = FParks[home->Index - FParks.size() / 2].get();
    const bool crowded =
        waited * 100 >= ran * kCrowdedWaitPercent && ran * 10 >= span &&
        runPermille + host->RunPermille.load(std::memory_order_relaxed) <= kLendRunPermille;
    Thread->FStrain = crowded ? Thread->FStrain + 1 : 0;
    if (Thread->FStrain < kLendReadings) return;
    Thread->FStrain = 0;
    Lend(Thread, host);
}

void TTCPServer::Lend(TTCPServeThread* Thread, TConnectionPark* Host) {
    TConnectionPark* home = Thread->FHome;
    // A host without a thread (one that just ended) would be offered with
    // the lent set in it: its requests still reach whoever takes it, but
    // the lend is for when threads are many, not few.
    if (Host->Home.load() == nullptr) return;
    // Lent out and left before the host can see the lend: a take-back at
    // any step finds the park as one that is lent, and offers it to a
    // thread that can take it. Only this park is ever lent to the host.
    Thread->FHome = nullptr;
    home->AwaySince.store(0, std::memory_order_relaxed);
    home->LentOut.store(true);
    home->Home.store(nullptr);
    if (OnLendStep) OnLendStep(1, [this, Host] { return TakeBack(Host); });
    // Level-triggered: the host is told again while requests wait there.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kLentWord;
    if (::epoll_ctl(Host->Set, EPOLL_CTL_ADD, home->Set, &ev) != 0) {
        home->LentOut.store(false);
        OfferPark(home);
        return;
    }
    if (OnLendStep) OnLendStep(2, [this, Host] { return TakeBack(Host); });
    Host->Lent.store(home);
}

bool TTCPServer::TakeBack(TConnectionPark* Host) {
    TConnectionPark* lent = Host->Lent.exchange(nullptr);
    if (!lent) return false;
    ::epoll_ctl(Host->Set, EPOLL_CTL_DEL, lent->Set, nullptr);
    lent->LentOut.store(false);
    OfferPark(lent);
    return true;
}

bool TTCPServer::ServePark(TTCPServeThread* Thread, TConnectionPark* Park) {
    // A park offered has no thread: this one makes it its home. (One whose
    // thread is held up is the rescue's.)
    TTCPServeThread* none = nullptr;
    if (!Park->Home.compare_exchange_strong(none, Thread)) {
        if (OnLendStep) OnLendStep(0, [] { return false; });
        return false;
    }
    Thread->FHome = Park;
    return ServeHome(Thread, 0);
}

void TTCPServer::LeaveHome(TTCPServeThread* Thread) {
    TConnectionPark* home = Thread->FHome;
    if (!home) return;
    Thread->FHome = nullptr;
    home->AwaySince.store(0, std::memory_order_relaxed);
    home->Home.store(nullptr);
    TakeBack(home);
    OfferPark(home);
}

void TTCPServer::OfferPark(TConnectionPark* Park) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = Park;
#ifdef MV_PARK_ANNOTATE
    __tsan_release(&FPark);
#endif
    ::epoll_ctl(FPark, EPOLL_CTL_MOD, Park->Set, &ev);
}

bool TTCPServer::RescueParks() {
    // Contract: a request that arrived waits behind another request only
    // while that one's thread is on its requests less than kStuckMs, and
    // then goes to any thread that waits, one without a home or one waiting
    // at its own park; a request in a park without a thread waits for none.
    // Cost while every thread keeps up: a look at each park's two words
    // every kGrowStepMs. Nothing moves between sets: the listener hands on
    // what the held-up thread took and has not begun and what arrived there
    // since (the listener adds a thread while requests wait and none is
    // free). A park without a thread was offered to threads without a home
    // as it lost its thread; it is handed on like a held-up one while none
    // waits.
    FLastRescue = MonotonicMs();
    const uint64_t now = TickMs();
    bool away = false;
    for (const auto& park : FParks) {
        TConnectionPark* p = park.get();
        // A lent park's requests are its host's: handed on with the host's.
        // Read after its thread: a lend marks it lent before it leaves it.
        const bool homeless = p->Home.load() == nullptr;
        if (p->LentOut.load()) continue;
        const uint64_t since = p->AwaySince.load(std::memory_order_acquire);
        away = away || since != 0;
        if (!homeless && !HeldUp(since, now)) continue;
        if (homeless && FFreeThreads.load(std::memory_order_relaxed) != 0) continue;
        for (auto& taken : p->Taken)
            if (const uint64_t c = taken.exchange(0, std::memory_order_acq_rel)) HandOver(c);
        HandOverReady(p);
    }
    return away;
}

void TTCPServer::HandOverReady(TConnectionPark* Park) {
    epoll_event ev[kParkBatch];
    int n = kParkBatch;
    while (n == kParkBatch) {
        n = TakeReady(Park->Set, ev, kParkBatch, 0, &FPark);
        for (int i = 0; i < n; ++i) {
            const uint64_t word = ev[i].data.u64;
            if (word == kLentWord) {
                if (TConnectionPark* lent = Park->Lent.load()) HandOverReady(lent);
            } else if (word != 0 && word != kHandOverWord) {
                HandOver(word);
            }
        }
    }
}

TConnectionPark* TTCPServer::ParkForNew() {
    // Contract: a new connection joins the first park in use that holds
    // fewer than kParkFill connections, else the park holding fewest. A
    // thread takes what arrived on all of its park's connections at one
    // wake; spread one or two to a processor, a few busy connections kept
    // every thread sleeping and waking for nearly every request, which costs
    // more than a small request's own work. A request behind one that holds
    // its park's thread up is handed on by the rescue (RescueParks).
    const std::size_t used =
        std::max<std::size_t>(1, std::min<std::size_t>(FParks.size(), MaxConnections.load()));
    TConnectionPark* fewest = FParks[0].get();
    for (std::size_t i = 0; i < used; ++i) {
        TConnectionPark* p = FParks[i].get();
        const uint32_t held = p->Connections.load(std::memory_order_relaxed);
        if (held < kParkFill) return p;
        if (held < fewest->Connections.load(std::memory_order_relaxed)) fewest = p;
    }
    return fewest;
}

bool TTCPServer::TakeConnection(TTCPServeThread* Thread, uint64_t Word) {
    // Word of bytes from a park may come to any thread that waits there,
    // and may be old: the record's generation and state say what it is
    // worth.
    using C = TParkedConnection;
    TParkedConnection* c = RecordAt(uint32_t(Word));
    if (!c) return false;
    const uint32_t generation = C::GenerationOf(Word);
    uint64_t status = c->Status.load(std::memory_order_acquire);
    for (;;) {
        if (C::GenerationOf(status) != generation) return false;  // an ended connection
        const C::TState state = C::StateOf(status);
        if (state == C::kParked) {
            if (c->Status.compare_exchange_weak(status, C::Compose(generation, C::kServed),
                                                std::memory_order_acq_rel))
                break;
        } else if (state == C::kServed) {
            // Another thread has it: it reads again before it lets go.
            if (c->Status.compare_exchange_weak(status, C::Compose(generation, C::kServedTold),
                                                std::memory_order_acq_rel))
                return false;
        } else if (state == C::kExpired) {
            if (c->Status.compare_exchange_weak(status, C::Compose(generation, C::kServed),
                                                std::memory_order_acq_rel)) {
                // Its time was up: the listener shut it down.
                if (c->HeadSince.load() != 0)
                    LogRefusal("slow request head",
                               "Receive Headers: request head not complete within " +
                                   std::to_string(HeadTimeout.load()) + " ms");
                Forget(c);
                return false;
            }
        } else {
            return false;  // told already
        }
    }
    c->Park.load(std::memory_order_relaxed)->Takes.fetch_add(1, std::memory_order_relaxed);
    BeginServing(Thread, c);
    return true;
}

void TTCPServer::BeginServing(TTCPServeThread* Thread, TParkedConnection* Connection) {
    Thread->FPhase = TTCPServeThread::kWorking;
    Thread->FBodySince = 0;
    Thread->FAnswerSince = 0;
    Thread->Socket.swap(Connection->Socket);
    Thread->ReceiveTimeout = ReceiveTimeout.load(std::memory_order_relaxed);
    SetupServeThread(Thread);
    Thread->FConnection = Connection;
    Thread->Busy = true;
    if (Connection->Pending) {
        Connection->Pending = false;
        FPending.fetch_sub(1);
    }
    Thread->FServingSince.store(TickMs(), std::memory_order_relaxed);
    // The last free thread took this one: up to one thread per processor,
    // the next request does not wait for a thread to end its own (beyond,
    // see GrowForStuckThreads).
    const uint32_t eager = std::min(EagerThreads(), MaxConnections.load());
    if (FFreeThreads.load(std::memory_order_relaxed) == 0 &&
        FThreadCount.load(std::memory_order_relaxed) < eager)
        EnsureFreeThread(eager);
}

void TTCPServer::GiveToNewcomer(TTCPServeThread* Thread, uint64_t Word) {
    // Contract: the thread of the transfer closed for the newcomer serves
    // it next, not the requests that waited for a thread before it came (a
    // crowd that came at once may hold every thread with more of its
    // requests waiting, each of which would stall a thread again, and the
    // newcomer would wait for the crowd's stall bound). It keeps the path it
    // adds to: the newcomer is parked and listed as any request, and a free
    // thread still takes it first. It never hands over a connection another
    // thread holds, nor one whose request was served already (TakeNewcomer
    // claims it from its park, as any thread does). Cost: one walk of the
    // pool under its lock per transfer closed for a newcomer.
    TMutexLock g(FPoolLock);
    uint64_t awaited = kNewcomerAwaited;
    if (std::find(FPool.begin(), FPool.end(), Thread) != FPool.end())
        Thread->FNewcomer.compare_exchange_strong(awaited, Word, std::memory_order_acq_rel);
}

bool TTCPServer::TakeNewcomer(TTCPServeThread* Thread) {
    using C = TParkedConnection;
    uint64_t word = Thread->FNewcomer.load(std::memory_order_acquire);
    if (word == 0) return false;
    // The listener names it once it has joined its park, a moment after it
    // decided; one not named within kStuckMs waits for any thread. The
    // wait is the only cost a closed transfer's thread adds, and it is
    // bounded so: a thread never waits on a listener that is held up.
    const uint64_t until = MonotonicMs() + kStuckMs;
    while (word == kNewcomerAwaited && MonotonicMs() < until) {
        std::this_thread::yield();
        word = Thread->FNewcomer.load(std::memory_order_acquire);
    }
    if (word == kNewcomerAwaited &&
        Thread->FNewcomer.compare_exchange_strong(word, 0, std::memory_order_acq_rel))
        return false;
    Thread->FNewcomer.store(0, std::memory_order_relaxed);
    TParkedConnection* c = RecordAt(uint32_t(word));
    const uint32_t generation = C::GenerationOf(word);
    uint64_t parked = C::Compose(generation, C::kParked);
    if (!c || !c->Status.compare_exchange_strong(parked, C::Compose(generation, C::kServed),
                                                 std::memory_order_acq_rel))
        return false;  // another thread has it, or it ended
    // Another thread served its request already: it waits in its park
    // again, unless that thread was told of more bytes meanwhile.
    if (!c->Pending && ParkAgain(c, generation)) return false;
    BeginServing(Thread, c);
    return true;
}

bool TTCPServer::ParkAgain(TParkedConnection* Connection, uint32_t Generation) {
    using C = TParkedConnection;
    uint64_t served = C::Compose(Generation, C::kServed);
    if (Connection->Status.compare_exchange_strong(served, C::Compose(Generation, C::kParked),
                                                   std::memory_order_acq_rel))
        return true;
    // Told of bytes in the moment between: still the caller's, which takes
    // it up again.
    Connection->Status.store(C::Compose(Generation, C::kServed), std::memory_order_relaxed);
    return false;
}

bool TTCPServer::ReleaseConnection(TTCPServeThread* Thread, bool Keep) {
    using C = TParkedConnection;
    TParkedConnection* c = Thread->FConnection.load();
    const uint32_t generation = C::GenerationOf(c->Status.load(std::memory_order_relaxed));
    const bool keep = Keep && !Thread->Going() && Thread->Socket->Socket() >= 0;
    if (keep) {
        // Its park tells only of bytes that arrive from now on: those that
        // may wait already, and those another thread was told of, are read
        // before the connection is let go.
        if (!Thread->Socket->ReadToEnd()) return false;
        uint64_t told = C::Compose(generation, C::kServedTold);
        if (c->Status.compare_exchange_strong(told, C::Compose(generation, C::kServed),
                                              std::memory_order_acq_rel))
            return false;
    }
    Thread->FServingSince.store(0, std::memory_order_relaxed);
    Thread->FBodySince = 0;
    Thread->FAnswerSince = 0;
    Thread->Socket.swap(c->Socket);
    {
        // Others read the address of a served connection under the thread's
        // own lock: the connection is not a served one any more once it is
        // left, and only then may it be freed.
        TMutexLock g(Thread->FConnectionLock);
        Thread->FConnection = nullptr;
    }
    Thread->Busy = false;
    Thread->FPhase = TTCPServeThread::kWorking;
    if (!keep) {
        Forget(c);
        return true;
    }
    // Back in the park, where it has stayed: no system call.
    c->ParkedAt = TickMs();
    if (ParkAgain(c, generation)) return true;
    BeginServing(Thread, c);
    return false;
}

void TTCPServer::Join(TParkedConnection* Connection) {
    using C = TParkedConnection;
    Connection->ParkedAt = TickMs();
    // Once in the set another thread may take it and end it: nothing of
    // the record is read after.
    const int set = Connection->Park.load(std::memory_order_relaxed)->Set;
    const int fd = Connection->Fd;
    const uint64_t word = Connection->Word();
    const uint32_t generation = C::GenerationOf(word);
    Connection->Status.store(C::Compose(generation, C::kParked), std::memory_order_release);
    if (JoinPark(set, fd, word, &FPark)) return;
    // Not in the set: no thread can have heard of it.
    uint64_t parked = C::Compose(generation, C::kParked);
    if (Connection->Status.compare_exchange_strong(parked, C::Compose(generation, C::kServed),
                                                   std::memory_order_acq_rel))
        Forget(Connection);
}

void TTCPServer::Forget(TParkedConnection* Connection) {
    {
        TMutexLock g(FConnLock);
        const auto it = std::find(FConnections.begin(), FConnections.end(), Connection);
        if (it != FConnections.end()) {
            *it = FConnections.back();
            FConnections.pop_back();
        }
    }
    if (Connection->Pending) FPending.fetch_sub(1);
    Connection->Pending = false;
    // Closing the socket takes it out of its park; the record waits for the
    // next connection (see TParkedConnection).
    if (Connection->Socket) Connection->Socket->CloseSocket();
    if (TConnectionPark* park = Connection->Park.exchange(nullptr, std::memory_order_relaxed))
        park->Connections.fetch_sub(1, std::memory_order_relaxed);
    Connection->Peer.clear();
    Connection->HeadSince = 0;
    Connection->Fd = -1;
    // Word of this connection is old from here on.
    const uint32_t generation =
        TParkedConnection::GenerationOf(Connection->Status.load(std::memory_order_relaxed));
    Connection->Status.store(TParkedConnection::Compose(generation + 1, TParkedConnection::kFree),
                             std::memory_order_release);
    TMutexLock g(FConnLock);
    FFreeRecords.push_back(Connection);
}

void TTCPServer::ExpireParked() {
    // Contract: a parked connection is closed once it waited the keep-alive
    // time for its next request, unless bytes of one are waiting. The
    // listener only shuts it down; the thread that then takes it out of
    // the park frees it. Cost: one walk of the connections a step.
    FLastExpiry = MonotonicMs();
    const uint64_t now = FLastExpiry;
    const uint64_t limit = uint64_t(std::max(ParkTimeout.load(), 0));
    const int32_t headLimit = HeadTimeout.load();
    TMutexLock g(FConnLock);
    for (TParkedConnection* c : FConnections) {
        uint64_t status = c->Status.load(std::memory_order_acquire);
        if (TParkedConnection::StateOf(status) != TParkedConnection::kParked) continue;
        // A head begun and not whole within its time is late, whatever
        // bytes of it still arrive.
        const uint64_t head = c->HeadSince.load();
        const bool late =
            head != 0 && headLimit > 0 && now - std::min(now, head) >= uint64_t(headLimit);
        if (!late) {
            if (now - std::min(now, c->ParkedAt.load()) < limit) continue;
            int queued = 0;
            if (::ioctl(c->Fd, FIONREAD, &queued) == 0 && queued > 0) continue;
        }
        const uint64_t expired = TParkedConnection::Compose(TParkedConnection::GenerationOf(status),
                                                            TParkedConnection::kExpired);
        if (c->Status.compare_exchange_strong(status, expired, std::memory_order_acq_rel))
            ::shutdown(c->Fd, SHUT_RDWR);
    }
}

uint32_t TTCPServer::EagerThreads() {
    static const uint32_t n = std::max(2u, std::thread::hardware_concurrency());
    return n;
}

bool TTCPServer::ListenerReady(int Ms, bool WatchShared) {
    if (!WatchShared || FPark < 0) return FListenSocket.CanRead(Ms);
    pollfd ready[2] = {{FListenSocket.Socket(), POLLIN, 0}, {FPark, POLLIN, 0}};
    int n;
    do {
        n = ::poll(ready, 2, Ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (ready[0].revents & POLLIN) != 0;
}

bool TTCPServer::GrowForStuckThreads() {
    // Requests waiting in the park (the park's set is readable while any
    // connection in it is ready) and no thread free to take them.
    pollfd ready{FPark, POLLIN, 0};
    if (FPark < 0 || ::poll(&ready, 1, 0) <= 0) return false;
    if (FFreeThreads.load() != 0) return true;
    TNotes notes;
    {
        TMutexLock g(FPoolLock);
        const uint64_t now = MonotonicMs();
        uint32_t moving = 0;
        for (const TTCPServeThread* t : FPool) {
            moving += !HeldUp(t->FServingSince.load(std::memory_order_relaxed), now);
        }
        const uint32_t pending = FPending.load();
        const uint32_t want = admission::ThreadsToGrow(moving, EagerThreads(), pending);
        const uint32_t cap = admission::GrowthCap(MaxConnections.load(), pending, ServedCount());
        for (uint32_t i = 0; i < want; ++i)
            if (!StartThread(cap, notes)) break;
    }
    LogNotes(notes);
    return true;
}

void TTCPServer::EnsureFreeThread(uint32_t Cap) {
    TNotes notes;
    {
        TMutexLock g(FPoolLock);
        if (FFreeThreads.load() == 0 || FPending.load() >= FFreeThreads.load())
            StartThread(Cap, notes);
    }
    LogNotes(notes);
}

void TTCPServer::AcceptOne() {
    int fd = FListenSocket.Accept();
    if (fd < 0 && (FListenSocket.LastError() == EAGAIN || FListenSocket.LastError() == EWOULDBLOCK))
        return;
    if (fd < 0) {
        DoLog("Cannot accept socket. Reason: " + FListenSocket.LastErrorDesc(), kLogLevel);
        // Out of handles the connection stays pending and the wait returns at
        // once; a short pause keeps that from spinning and flooding the log.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    bool full = false;
    {
        TMutexLock g(FConnLock);
        full = FConnections.size() >= ConnectionCapacity();
    }
    TParkedConnection* c = full ? nullptr : NewRecord();
    if (!c) {
        LogRefusal("connections over the handles",
                   "Connections limit exceeded (open connections: " +
                       std::to_string(ConnectionCapacity()) + "; Port: " + Port() + ")");
        RefuseConnection(fd);
        return;
    }
    c->Fd = fd;
    c->Peer = PeerAddress(fd);
    if (!c->Socket) c->Socket = std::make_unique<TTCPServerSocket>();
    c->Socket->SetSocket(fd);
    c->Socket->SetMaxLineLength(MaxHeaderLineLength.load());
    c->Socket->OnMonitor = OnMonitor;
    // A connection whose request has not arrived needs no thread: it waits
    // in the park like a kept-alive one. One whose request is here is
    // admitted as a request in progress, or refused.
    int queued = 0;
    const bool requestIn = ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
    TNotes notes;
    bool admitted = true;
    TTCPServeThread* gaveWay = nullptr;
    if (requestIn) {
        TMutexLock g(FPoolLock);
        admitted = Admit(c->Peer, notes, gaveWay);
        if (admitted) {
            c->Pending = true;
            FPending.fetch_add(1);
        }
    }
    LogNotes(notes);
    if (!admitted) {
        RefuseConnection(c->Socket->Detach());
        Forget(c);
        return;
    }
    TConnectionPark* park = ParkForNew();
    park->Connections.fetch_add(1, std::memory_order_relaxed);
    c->Park.store(park, std::memory_order_relaxed);
    {
        TMutexLock g(FConnLock);
        FConnections.push_back(c);
    }
    const uint64_t word = c->Word();
    Join(c);
    if (gaveWay) GiveToNewcomer(gaveWay, word);
}

TParkedConnection* TTCPServer::NewRecord() {
    TMutexLock g(FConnLock);
    if (!FFreeRecords.empty()) {
        TParkedConnection* c = FFreeRecords.back();
        FFreeRecords.pop_back();
        return c;
    }
    const std::size_t chunk = FRecordCount / kRecordChunk;
    if (chunk >= kRecordChunks) return nullptr;
    if (FRecordCount % kRecordChunk == 0)
        FRecordChunks[chunk].store(new TParkedConnection[kRecordChunk], std::memory_order_release);
    TParkedConnection* c =
        FRecordChunks[chunk].load(std::memory_order_relaxed) + FRecordCount % kRecordChunk;
    c->Index = static_cast<uint32_t>(FRecordCount++);
    return c;
}

TParkedConnection* TTCPServer::RecordAt(uint32_t Index) const {
    if (Index / kRecordChunk >= kRecordChunks) return nullptr;
    TParkedConnection* chunk = FRecordChunks[Index / kRecordChunk].load(std::memory_order_acquire);
    return chunk ? chunk + Index % kRecordChunk : nullptr;
}

uint32_t TTCPServer::ClosingForRoomCount() const {
    uint32_t n = 0;
    for (const TTCPServeThread* t : FPool) n += t->Busy && t->Going();
    return n;
}

uint32_t TTCPServer::ServedCount() const {
    // Admitted requests not yet taken wait for a thread in the park: they
    // take no room until one takes them.
    uint32_t n = 0;
    for (const TTCPServeThread* t : FPool) n += t->Busy && !t->Going();
    return n;
}

std::string TTCPServer::PeerOf(const TTCPServeThread* Thread) const {
    TMutexLock g(Thread->FConnectionLock);
    const TParkedConnection* c = Thread->FConnection.load();
    return c ? c->Peer : std::string();
}

void TTCPServer::ShutdownConnectionOf(const TTCPServeThread* Thread) {
    TMutexLock g(Thread->FConnectionLock);
    if (const TParkedConnection* c = Thread->FConnection.load()) ::shutdown(c->Fd, SHUT_RDWR);
}

TTCPServeThread* TTCPServer::StartThread(uint32_t Cap, TNotes& Notes) {
    if (FStopping || FPool.size() >= Cap) return nullptr;
    std::unique_ptr<TTCPServeThread> made = FServeThreadClass();
    ++TotalCreated;
    made->ID = TotalCreated;
    made->FServer = this;
    made->OnRemove = [this](TTCPServeThread* t) { RemoveThread(t); };
    made->OnLog = OnLog;
    made->ReceiveTimeout = ReceiveTimeout.load();
    SetupServeThread(made.get());
    TTCPServeThread* thread = made.get();
    FPool.push_back(thread);
    FThreadCount = static_cast<uint32_t>(FPool.size());
    if (!thread->Start()) {
        // The system would not make another thread.
        FPool.pop_back();
        FThreadCount = static_cast<uint32_t>(FPool.size());
        Notes.emplace_back("threads not started", "Cannot start connection thread");
        return nullptr;
    }
    (void)made.release();  // frees itself once started
    return thread;
}

bool TTCPServer::ThreadFor(uint32_t Cap, TNotes& Notes) {
    // A free thread beyond those the admitted connections will take, or a
    // new one up to one per processor; beyond, the listener adds threads
    // once the working ones are seen not to come free soon, and the request
    // waits in the park meanwhile.
    if (FFreeThreads.load() > FPending.load() || FPool.size() >= std::min(Cap, EagerThreads()))
        return true;
    return StartThread(Cap, Notes) != nullptr || FPool.size() >= Cap;
}

bool TTCPServer::Admit(const std::string& Peer, TNotes& Notes, TTCPServeThread*& GaveWay) {
    // Contract: the listener never waits here; what to do is decided by
    // admission::AdmitConnection (its rows 4-8), this only counts and acts.
    // Admitted requests that wait in the park for a thread take no room
    // until one takes them (they could neither give way nor be told from
    // their address's); while they wait the listener grows the pool into
    // its reserve (row 12). Connections waiting for their next request hold
    // no thread and never give way. Cost while the pool has room: one walk
    // of the pool.
    admission::TNewConnection c;
    c.Max = MaxConnections.load();
    c.InProgress = ServedCount();
    std::map<std::string, uint32_t> held;
    if (c.InProgress >= c.Max) {
        held = Holdings(false);
        const auto own = held.find(Peer);
        c.ClosingForRoom = ClosingForRoomCount();
        c.Share = MaxConnectionsPerAddress.load();
        c.PeerKnown = !Peer.empty();
        c.Own = Peer.empty() || own == held.end() ? 0 : own->second;
        for (const auto& h : held) c.Most = std::max(c.Most, h.second);
    }
    // Called within AdmitConnection, under the pool's lock held here.
    const auto giveWay = [&](admission::TGiveWay Whose) REQUIRES(FPoolLock) {
        if (Whose == admission::TGiveWay::OwnAddress)
            return EvictFromAddresses([&](const std::string& P) { return P == Peer; }, Notes);
        return EvictFromAddresses(
            [&](const std::string& P) {
                const auto h = held.find(P);
                return P != Peer && h != held.end() && admission::Crowds(h->second, c.Own);
            },
            Notes);
    };
    FGaveWay = nullptr;
    switch (admission::AdmitConnection(c, giveWay)) {
        case admission::TConnectionVerdict::Room:
        case admission::TConnectionVerdict::Reserve:
            return ThreadFor(admission::ThreadCap(c.Max), Notes);
        case admission::TConnectionVerdict::GaveWay:
            // The thread of the transfer closed takes the new connection
            // once free (GiveToNewcomer).
            GaveWay = FGaveWay;
            if (GaveWay) GaveWay->FNewcomer.store(kNewcomerAwaited, std::memory_order_release);
            return true;
        case admission::TConnectionVerdict::RefusedOverShare:
            Notes.emplace_back("connections over one address's share",
                               "Connections limit of one address exceeded (Connections: " +
                                   std::to_string(c.Share) + "; Address: " + Peer +
                                   "; Port: " + Port() + ")");
            return false;
        case admission::TConnectionVerdict::RefusedFullPool:
            break;
    }
    Notes.emplace_back("connections over the pool",
                       "Connections limit exceeded (Connections: " + std::to_string(ServedCount()) +
                           "; Port: " + Port() + ")");
    return false;
}

void TTCPServer::RefuseConnection(int Fd) {
    if (Fd < 0) return;
    const std::string answer = OverflowAnswer();
    // The answer is written before anything else: a refused client always
    // learns it may come back, whatever happens to the connection next.
    if (!answer.empty()) {
        ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
        // A fresh connection's send buffer takes the short answer at once.
        ::send(Fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(Fd, SHUT_WR);
    }
    if (answer.empty() || FDrainPoll < 0) {
        ::shutdown(Fd, SHUT_RDWR);
        ::close(Fd);
        return;
    }
    // Nothing of its request has been read: it may still send a whole one.
    StartDrain({Fd, MonotonicMs(), uint64_t(kRefusedLingerMs), LingerPace().MaxBytes, 0});
}

bool TTCPServer::AdoptForDrain(int Fd, int GraceMs, uint64_t Allowance) {
    TMutexLock g(FAdoptedLock);
    // FRefused belongs to the listener; only the hand-over list is counted here.
    if (FAdoptClosed || !FListening || FAdopted.size() >= kMaxRefused) return false;
    FAdopted.push_back(
        {Fd, MonotonicMs(), static_cast<uint64_t>(std::max(GraceMs, 0)), Allowance, 0});
    FHasAdopted = true;
    return true;
}

bool TTCPServer::HasAdopted() const {
    return FHasAdopted.load(std::memory_order_relaxed);
}

void TTCPServer::StartDrain(const TRefused& Entry) {
    if (FDrainPoll < 0) {
        ::close(Entry.Fd);
        return;
    }
    if (FRefused.size() >= DrainCapacity()) {
        // Every place is taken: the drained connection nearest its deadline
        // goes first. It already had its answer, and would have been closed
        // soon anyway; the new one may not have read its own yet. Cost: one
        // walk of the drained connections, only while they are that many.
        const TLinger pace = LingerPace();
        auto nearest = FRefused.end();
        uint64_t soonest = UINT64_MAX;
        for (auto it = FRefused.begin(); it != FRefused.end(); ++it) {
            const uint64_t d = DrainDeadline(it->second, pace);
            if (d < soonest) {
                soonest = d;
                nearest = it;
            }
        }
        if (nearest != FRefused.end()) {
            ::close(nearest->second.Fd);  // also leaves the readiness set
            FRefused.erase(nearest);
        }
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = Entry.Fd;
    if (FRefused.size() >= DrainCapacity() ||
        ::epoll_ctl(FDrainPoll, EPOLL_CTL_ADD, Entry.Fd, &ev) != 0 ||
        !FRefused.emplace(Entry.Fd, Entry).second)
        ::close(Entry.Fd);
    FDrainedCount = static_cast<int>(FRefused.size());
}

std::size_t TTCPServer::DrainCapacity() {
    return admission::DrainCapacity(HandleLimit());
}

std::size_t TTCPServer::ConnectionCapacity() {
    return admission::ConnectionCapacity(HandleLimit());
}

uint64_t TTCPServer::DrainDeadline(const TRefused& Entry, const TLinger& Pace) {
    return admission::DrainDeadline(Entry.Since, Entry.GraceMs, Entry.Taken, Entry.Allowance,
                                    Pace.MinRate, Pace.TimeLimitMs);
}

void TTCPServer::ServiceRefused(bool CloseAll) {
    // Contract: a connection answered before its request was read is kept
    // only to read and drop what its client still sends, so that closing
    // does not reset the connection under the answer (a client that sends
    // its whole body before it reads, as the desktop does, would see a
    // reset instead of the answer). It never stores a byte, never holds a
    // thread, and ends when the client closes or falls behind DrainDeadline.
    // Cost: one readiness query a pass, reads only of connections that have
    // bytes (at most kDrainPerPass each, kDrainPerPassTotal in all), and one
    // walk of the drained connections (at most DrainCapacity) for their
    // deadlines.
    if (HasAdopted()) {
        std::vector<TRefused> adopted;
        {
            TMutexLock g(FAdoptedLock);
            adopted.swap(FAdopted);
            FHasAdopted = false;
        }
        for (const TRefused& r : adopted) StartDrain(r);
    }
    char sink[16384];
    if (!CloseAll && FDrainPoll >= 0 && !FRefused.empty()) {
        epoll_event ready[256];
        const int n = ::epoll_wait(FDrainPoll, ready, 256, 0);
        // What is not read in this pass stays ready for the next one.
        std::size_t total = 0;
        for (int i = 0; i < n && total < kDrainPerPassTotal; ++i) {
            const auto it = FRefused.find(ready[i].data.fd);
            if (it == FRefused.end()) continue;
            TRefused& r = it->second;
            bool ended = false;
            for (std::size_t taken = 0; taken < kDrainPerPass;) {
                const ssize_t got = ::recv(r.Fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got > 0) {
                    taken += static_cast<std::size_t>(got);
                    total += static_cast<std::size_t>(got);
                    r.Taken += static_cast<uint64_t>(got);
                    continue;
                }
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
                ended = true;  // the client closed, or the connection failed
                break;
            }
            r.Ended = ended;  // closed in the walk below
        }
    }
    const TLinger pace = LingerPace();
    const uint64_t now = MonotonicMs();
    for (auto it = FRefused.begin(); it != FRefused.end();) {
        const TRefused& r = it->second;
        if (CloseAll || r.Ended || now >= DrainDeadline(r, pace)) {
            ::close(r.Fd);
            it = FRefused.erase(it);
        } else {
            ++it;
        }
    }
    FDrainedCount = static_cast<int>(FRefused.size());
}

bool TTCPServer::MayGiveWay(const TTCPServeThread& Thread) {
    return Thread.Busy && Thread.FPhase.load() == TTCPServeThread::kTransfer;
}

double TTCPServer::MovedMs(const TTCPServeThread& Thread, uint64_t Since) {
    return admission::MovedMs(Thread.FLagFrom.load(), Since,
                              Thread.FBodySince.load() ? Thread.FBodyWaitingMs.load() : 0);
}

bool TTCPServer::EvictSlowestTransfer(const TPeerFilter& Peers, uint64_t MinAgeMs,
                                      const TTCPServeThread* Except, TNotes& Notes,
                                      bool BodiesOnly) {
    // Contract: of the bodies (and answers) in progress that pass the
    // filters, the one moving at the lowest multiple of the minimum rate
    // gives way: what it has moved, in the time the rate gives for it, over
    // its age, both counted from a grace before it began. For that grace a
    // transfer is credited with the middle of the candidates' paces (never
    // below the rate), so that one that has only just begun is not taken at
    // the bare rate; a body's bytes that were in when it began do not count.
    // (This serves one address's share and a full pool's newcomer; the room
    // of all bodies is BodyRoomOrder's.) It never closes a connection that
    // is working on a request or already closed. Cost: one walk of the
    // pool, and sorting its candidates.
    const uint64_t now = MonotonicMs();
    struct TCandidate {
        TTCPServeThread* Thread;
        std::string Peer;
        uint64_t Since;
        double Moved;  // ms of the rate's time for what it moved, grace excluded
        double Pace;
    };
    std::vector<TCandidate> candidates;
    for (TTCPServeThread* t : FPool) {
        const uint64_t s = BodiesOnly ? t->FBodySince.load() : t->TransferSince();
        if (t == Except || s == 0 || !MayGiveWay(*t) || now - std::min(s, now) < MinAgeMs) continue;
        std::string peer = PeerOf(t);
        if (Peers && !Peers(peer)) continue;
        const double moved = MovedMs(*t, s);
        const double age = double(now - std::min(s, now)) + double(kBodyGraceMs);
        candidates.push_back({t, std::move(peer), s, moved, (double(kBodyGraceMs) + moved) / age});
    }
    if (candidates.empty()) return false;
    std::vector<double> paces;
    for (const TCandidate& c : candidates) paces.push_back(c.Pace);
    std::nth_element(paces.begin(), paces.begin() + paces.size() / 2, paces.end());
    const double middle = std::max(1.0, paces[paces.size() / 2]);
    for (TCandidate& c : candidates)
        c.Pace = (middle * double(kBodyGraceMs) + c.Moved) /
                 (double(now - std::min(c.Since, now)) + double(kBodyGraceMs));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& A, const TCandidate& B) { return A.Pace < B.Pace; });
    // One whose claim failed because its transfer was over by then is
    // passed over.
    for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) {
        const TCandidate& c = candidates[i];
        if (!c.Thread->ClaimTransferForRoom()) continue;
        FGaveWay = c.Thread;
        ShutdownConnectionOf(c.Thread);
        Notes.emplace_back("bodies in progress closed for room",
                           "Connections limit reached: closed the body in progress least ahead of "
                           "its pace (for " +
                               std::to_string(now - std::min(c.Since, now)) + " ms, at " +
                               std::to_string(int(c.Pace * 100)) +
                               " % of the minimum rate's pace; Address: " + c.Peer +
                               "; Port: " + Port() + ")");
        return true;
    }
    return false;
}

bool TTCPServer::EvictFromAddresses(const TPeerFilter& Peers, TNotes& Notes) {
    // Transfers that have taken a while go first; one that has only just
    // begun goes last.
    return EvictSlowestTransfer(Peers, kBodyGraceMs, nullptr, Notes) ||
           EvictSlowestTransfer(Peers, 0, nullptr, Notes);
}

uint32_t TTCPServer::CountFrom(const std::string& Peer, bool BodiesOnly) const {
    uint32_t n = 0;
    for (const TTCPServeThread* t : FPool)
        if (t->Busy && !t->Going() && (!BodiesOnly || t->FBodySince.load()) && PeerOf(t) == Peer)
            ++n;
    return n;
}

std::map<std::string, uint32_t> TTCPServer::Holdings(bool BodiesOnly) const {
    std::map<std::string, uint32_t> held;
    for (const TTCPServeThread* t : FPool) {
        if (!t->Busy || t->Going() || (BodiesOnly && !t->FBodySince.load())) continue;
        const std::string peer = PeerOf(t);
        if (!peer.empty()) ++held[peer];
    }
    return held;
}

bool TTCPServer::EvictForBodyRoom(const TTCPServeThread* Newcomer, uint32_t OwnBodies,
                                  TNotes& Notes) {
    const uint64_t now = MonotonicMs();
    const std::map<std::string, uint32_t> held = Holdings(true);
    std::vector<admission::TBodyInRoom> bodies;
    std::vector<std::pair<TTCPServeThread*, std::string>> threads;
    for (TTCPServeThread* t : FPool) {
        const uint64_t since = t->FBodySince.load();
        if (t == Newcomer || since == 0 || !MayGiveWay(*t)) continue;
        std::string peer = PeerOf(t);
        const auto h = held.find(peer);
        bodies.push_back(
            {now - std::min(since, now), MovedMs(*t, since), h == held.end() ? 0u : h->second});
        threads.emplace_back(t, std::move(peer));
    }
    // One whose body was in by the time of its claim is passed over.
    const std::vector<std::size_t> order = admission::BodyRoomOrder(bodies, OwnBodies);
    for (std::size_t i = 0; i < order.size() && i < 3; ++i) {
        const auto& [thread, peer] = threads[order[i]];
        if (!thread->ClaimTransferForRoom()) continue;
        ShutdownConnectionOf(thread);
        Notes.emplace_back("bodies in progress closed for room",
                           "Connections limit reached: closed the body in progress least ahead of "
                           "its pace (for " +
                               std::to_string(bodies[order[i]].AgeMs) + " ms; Address: " + peer +
                               "; Port: " + Port() + ")");
        return true;
    }
    return false;
}

bool TTCPServer::BodyStarting(TTCPServeThread* Thread, bool AlreadyIn) {
    // What to do is decided by admission::AdmitBody (rows 9-10); this counts
    // and acts. While the bodies in progress (this one among them) are
    // within both caps, neither rule can act: nothing is walked or locked.
    const uint32_t share = MaxBodiesPerAddress.load();
    const uint32_t max = MaxConnections.load();
    const uint32_t others = FBodies.fetch_add(1);
    Thread->FCountedBody = true;
    const auto begin = [&] {
        Thread->FLagFrom = UINT64_MAX / 2;
        Thread->FBodySince = std::max<uint64_t>(MonotonicMs(), 1);
        Thread->FPhase = TTCPServeThread::kTransfer;
    };
    if (!admission::BodyRulesApply(others, share, max)) {
        begin();
        return true;
    }
    TNotes notes;
    bool room = true;
    {
        TMutexLock g(FPoolLock);
        admission::TNewBody body;
        const std::string peer = PeerOf(Thread);
        body.Max = max;
        body.Share = share;
        body.PeerKnown = !peer.empty();
        body.Own = peer.empty() ? 0 : CountFrom(peer, true);
        body.AlreadyIn = AlreadyIn;
        for (const TTCPServeThread* t : FPool)
            body.Bodies += t != Thread && t->Busy && !t->Going() && t->FBodySince.load() != 0;
        room = admission::AdmitBody(body, [&](admission::TBodyGiveWay Whose) REQUIRES(FPoolLock) {
            if (Whose == admission::TBodyGiveWay::OwnSlowest)
                return EvictSlowestTransfer([&](const std::string& P) { return P == peer; }, 0,
                                            Thread, notes, true);
            return EvictForBodyRoom(Thread, body.Own, notes);
        });
        if (room)
            begin();
        else
            notes.emplace_back("bodies over the room",
                               "Connections limit reached: no body in progress gives way for a "
                               "new one (Bodies: " +
                                   std::to_string(body.Bodies) + "; Address: " + peer +
                                   "; Port: " + Port() + ")");
    }
    LogNotes(notes);
    return room;
}

uint64_t TTCPServer::ListenerWakes() const {
    return FListenerWakes.load(std::memory_order_relaxed);
}

uint64_t TTCPServer::ParkTakes() const {
    uint64_t takes = 0;
    for (const auto& p : FParks) takes += p->Takes.load(std::memory_order_relaxed);
    return takes;
}

int TTCPServer::LentParks() const {
    int lent = 0;
    for (const auto& p : FParks) lent += p->LentOut.load() ? 1 : 0;
    return lent;
}

uint32_t TTCPServer::TotalCreatedCount() {
    TMutexLock g(FPoolLock);
    return TotalCreated;
}

void TTCPServer::SetupServeThread(TTCPServeThread*) {}

void TTCPServer::RemoveThread(TTCPServeThread* Thread) {
    try {
        TMutexLock g(FPoolLock);
        auto it = std::find(FPool.begin(), FPool.end(), Thread);
        if (it != FPool.end()) FPool.erase(it);
        FThreadCount = static_cast<uint32_t>(FPool.size());
        // A park whose thread ended goes to the next thread that comes free.
        LeaveHome(Thread);
        FPoolEmpty.notify_all();
    } catch (...) {
        // Called from an ending thread, which must not throw.
    }
}

bool TTCPServer::LeaveWhenIdle(TTCPServeThread* Thread) {
    {
        TMutexLock g(FPoolLock);
        if (Thread->Busy) return false;
        auto it = std::find(FPool.begin(), FPool.end(), Thread);
        if (it != FPool.end()) FPool.erase(it);
        FThreadCount = static_cast<uint32_t>(FPool.size());
        Thread->OnRemove = nullptr;
        // Its park goes to the next thread that comes free, or to a new
        // one; before the stop can see the pool without it, since the stop
        // closes the parks.
        LeaveHome(Thread);
        ++FThreadsEnded;
        FPoolEmpty.notify_all();
    }
    return true;
}

void TTCPServer::TrimAfterIdleThreads() {
    if (FThreadsEnded.load(std::memory_order_relaxed) == 0) return;
    // Threads of one burst end together: one trim a second serves them all.
    const uint64_t now = MonotonicMs();
    if (now - FLastTrim < 1000) return;
    FThreadsEnded = 0;
    FLastTrim = now;
    // What the ended threads' requests used stays in the allocator's free
    // lists otherwise, resident for good after a burst.
    ::malloc_trim(0);
}

int TTCPServer::BodiesInProgress() {
    TMutexLock g(FPoolLock);
    int n = 0;
    for (const TTCPServeThread* t : FPool) n += t->Busy && !t->Going() && t->FBodySince.load() != 0;
    return n;
}

int TTCPServer::PoolCount() {
    TMutexLock g(FPoolLock);
    return static_cast<int>(FPool.size());
}

int TTCPServer::ConnectionCount() {
    TMutexLock g(FConnLock);
    return static_cast<int>(FConnections.size());
}

void TTCPServer::StopListener() {
    Terminate();
    WaitFor();
}

void TTCPServer::StopAll() {
    StopListener();
    // Every free thread wakes and ends; a working one ends after its request.
    if (FStopEvent >= 0) {
        const uint64_t one = 1;
        (void)!::write(FStopEvent, &one, sizeof one);
    }
    {
        TMutexLock g(FPoolLock);
        FStopping = true;
        for (TTCPServeThread* t : FPool) t->Terminate();
        // Ending threads remove themselves; give them the grace period first.
        const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
        while (!FPool.empty() &&
               FPoolEmpty.wait_until(FPoolLock, graceEnd) != std::cv_status::timeout) {}
        if (!FPool.empty()) {
            // A thread still here is blocked in a read, a send or a handler.
            // Killing it could leave a lock held, so its connection is cut
            // instead and the thread is waited for: it then ends on its own.
            for (TTCPServeThread* t : FPool) ShutdownConnectionOf(t);
            while (!FPool.empty()) FPoolEmpty.wait(FPoolLock);
        }
    }
    // No thread is left: what the park still holds is closed, and no
    // word of a connection is held any more.
    {
        TMutexLock g(FConnLock);
        FConnections.clear();
        FFreeRecords.clear();
        for (std::size_t i = 0; i * kRecordChunk < FRecordCount; ++i)
            delete[] FRecordChunks[i].exchange(nullptr);
        FRecordCount = 0;
    }
    {
        TMutexLock g(FHandOverLock);
        FHandedOver.clear();
    }
    FParks.clear();
    FPending = 0;
    if (FStopEvent >= 0) ::close(FStopEvent);
    if (FHandOverEvent >= 0) ::close(FHandOverEvent);
    if (FPark >= 0) ::close(FPark);
    FStopEvent = FHandOverEvent = FPark = -1;
}

void TTCPServer::GetStatusText(std::string& Text) {
    try {
        TMutexLock g(FPoolLock);
        std::vector<std::string> lines;
        lines.push_back("[General]");
        lines.push_back("Server uptime: " + ServerClockText(ServerTickCount() - StartTick));
        lines.push_back("Active connections count: " + std::to_string(FPool.size()));
        lines.push_back("Total created threads count: " + std::to_string(TotalCreated));
        lines.push_back("");
        for (TTCPServeThread* t : FPool) {
            std::string own;
            t->GetStatusText(own);
            lines.push_back(own);
        }
        Text = JoinLines(lines);
    } catch (...) {
        Text.clear();
    }
}

// ---------------------------------------------------------------------------
// THTTPServeThread

THTTPServeThread::THTTPServeThread() : Info(std::make_unique<THTTPBackendInfo>()) {
    // A thread may be made before it has a request: it shows as idle since
    // it was made, not as one whose command is in progress.
    const uint32_t now = std::max<uint32_t>(ServerTickCount(), 1);
    FStatus.CommandStart = FStatus.CommandEnd = FStatus.IdleSince = now;
}

THTTPServeThread::~THTTPServeThread() = default;

void THTTPServeThread::PublishStatus(bool Started) {
    TMutexLock g(FStatusLock);
    PublishStatusLocked(Started);
}

void THTTPServeThread::PublishStatusLocked(bool Started) {
    if (Started) {
        FStatus.RemoteIP = Info->RemoteIP;
        FStatus.Login = Info->Login;
        FStatus.URI = Info->URI;
    }
    FStatus.Times[0] = Info->ReceiveHeadersTime;
    FStatus.Times[1] = Info->ReceivePostDataTime;
    FStatus.Times[2] = Info->UnzipTime;
    FStatus.Times[3] = Info->ProcessTime;
    FStatus.Times[4] = Info->ZipTime;
    FStatus.Times[5] = Info->SendResponseTime;
}

void THTTPServeThread::GetStatusText(std::string& Text) {
    TStatus s;
    {
        TMutexLock g(FStatusLock);
        s = FStatus;
    }
    uint32_t now = ServerTickCount();
    std::vector<std::string> lines;
    lines.push_back("[" + std::to_string(ID) + "]");
    lines.push_back("Thread ID: " + std::to_string(ThreadID()));
    lines.push_back("Thread Uptime: " + ServerClockText(now - StartTick));
    lines.push_back("Total Commands Processed: " + std::to_string(s.CommandsProcessed));
    lines.push_back("Total Commands Time: " + std::to_string(s.TotalCommandsTime));
    if (s.IdleSince) lines.push_back("Idle Time: " + ServerClockText(now - s.IdleSince));
    if (s.CommandEnd) {
        lines.push_back("Last Command Status: Complete");
        lines.push_back("Last Command Time: " + std::to_string(s.CommandEnd - s.CommandStart));
    } else {
        lines.push_back("Last Command Status: In Progress");
        lines.push_back("Last Command Time: " + std::to_string(now - s.CommandStart));
    }
    lines.push_back("RemoteIP: " + s.RemoteIP);
    lines.push_back("UserName: " + s.Login);
    lines.push_back("Request URI: " + s.URI);
    lines.push_back("Receive Headers Time: " + std::to_string(s.Times[0]));
    lines.push_back("Receive PostData Time: " + std::to_string(s.Times[1]));
    lines.push_back("Unzip Time: " + std::to_string(s.Times[2]));
    lines.push_back("Process Time: " + std::to_string(s.Times[3]));
    lines.push_back("Zip Time: " + std::to_string(s.Times[4]));
    lines.push_back("Send Response Time: " + std::to_string(s.Times[5]));
    lines.push_back("");
    Text = JoinLines(lines);
}

int THTTPServeThread::HeadReadTimeout() const {
    if (HeadTimeout <= 0) return ReceiveTimeout;
    // A line already here needs no wait: the clock is read only when the
    // thread must wait for bytes. (A head that has arrived is not late.)
    if (Socket->LineBuffered()) return std::max(ReceiveTimeout, 1);
    const int64_t left = int64_t(HeadTimeout) - int64_t(ServerTickCount() - FHeadStart);
    if (left <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(left, ReceiveTimeout));
}

int THTTPServeThread::ReceiveHeaders(const std::string& RequestLine) {
    Info->Clear();
    if (!StartsNoCase(RequestLine, "GET") && !StartsNoCase(RequestLine, "POST")) {
        LogRefusal("invalid method", "Invalid method " + limits::LogField(RequestLine));
        return 1;
    }
    std::size_t b1 = RequestLine.find(' ');
    std::string version;
    if (b1 != std::string::npos) {
        std::size_t b2 = RequestLine.find(' ', b1 + 1);
        Info->URI =
            RequestLine.substr(b1 + 1, b2 == std::string::npos ? std::string::npos : b2 - b1 - 1);
        if (b2 != std::string::npos) version = Trim(std::string_view(RequestLine).substr(b2 + 1));
    }
    // The connection follows the request: HTTP/1.1 keeps it open unless
    // the request says "close"; HTTP/1.0 (or a request without a version)
    // closes it unless the request asks to keep it.
    bool close = false, keep = false;
    Info->KeepAlive =
        StartsNoCase(version, "HTTP/") && version != "HTTP/1.0" && version != "HTTP/0.9";
    int count = 0;
    // Made only when it is logged: the common request pays nothing for it.
    const auto headLate = [this] {
        return "THTTPServeThread.ReceiveHeaders. Invalid request: head not complete within " +
               std::to_string(HeadTimeout) + " ms";
    };
    for (;;) {
        const int timeout = HeadReadTimeout();
        if (timeout <= 0) {
            LogRefusal("slow request head", headLate());
            return 1;
        }
        std::string line = Socket->RecvString(timeout);
        // A read cut short to the head's deadline timed out on that deadline.
        if (Socket->LastError() == TTCPServerSocket::ErrTimeout && timeout < ReceiveTimeout) {
            LogRefusal("slow request head", headLate());
            return 1;
        }
        if (Socket->LastError() != 0) {
            if (Socket->LastError() == TTCPServerSocket::ErrLineTooLong) {
                LogRefusal("header line too long",
                           "THTTPServeThread.ReceiveHeaders. Invalid request: header line too "
                           "long");
                return 400;
            }
            LogRefusal("request head not complete", "THTTPServeThread.ReceiveHeaders: (" +
                                                        std::to_string(Socket->LastError()) + ") " +
                                                        Socket->LastErrorDesc());
            return 1;
        }
        if (line.empty()) break;
        if (++count > kMaxHeaderLines) {
            LogRefusal("too many header lines",
                       "THTTPServeThread.ReceiveHeaders. Invalid request: exceeded maximum "
                       "number of header lines: " +
                           std::to_string(count));
            return 1;
        }
        Info->RequestHeaders.push_back(line);
        const std::string_view up = line;
        if (StartsNoCase(up, "AUTHORIZATION: BASIC ")) {
            std::string decoded = Base64DecodeString(line.substr(21));
            std::size_t colon = decoded.find(':');
            Info->Login = decoded.substr(0, colon);
            Info->Password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
        } else if (StartsNoCase(up, "CONTENT-TYPE:")) {
            Info->ContentType = Trim(HeaderValue(line));
        } else if (StartsNoCase(up, "CONTENT-LENGTH:")) {
            // Anything but plain digits, or two lengths that differ, would let
            // the body be taken for a second request: the request is refused.
            int64_t n = 0;
            if (!ParseContentLength(Trim(HeaderValue(line)), n) ||
                (FLengthSeen && n != FDeclaredLength))
                FBadLength = true;
            FLengthSeen = true;
            FDeclaredLength = n;
            Info->ContentLength = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
        } else if (StartsNoCase(up, "CONTENT-ENCODING")) {
            Info->ContentEncoding = LowerCase(Trim(HeaderValue(line)));
        } else if (StartsNoCase(up, "ACCEPT-ENCODING")) {
            Info->AcceptEncoding = LowerCase(Trim(HeaderValue(line)));
        } else if (StartsNoCase(up, "CONNECTION:")) {
            // A list of options: "close" wins over "keep-alive".
            const std::string value = UpperCase(HeaderValue(line));
            for (std::size_t from = 0; from <= value.size();) {
                std::size_t comma = value.find(',', from);
                if (comma == std::string::npos) comma = value.size();
                const std::string option = Trim(value.substr(from, comma - from));
                close = close || option == "CLOSE";
                keep = keep || option == "KEEP-ALIVE";
                from = comma + 1;
            }
        } else if (StartsNoCase(up, "TRANSFER-ENCODING:")) {
            // No transfer coding is decoded here: a chunked body read as
            // Content-Length bytes would be taken for an empty request and
            // its chunks for the next one.
            FUnknownCoding = true;
        }
    }
    if (close)
        Info->KeepAlive = false;
    else if (keep)
        Info->KeepAlive = true;
    if (FUnknownCoding) {
        LogRefusal(
            "transfer coding",
            "THTTPServeThread.ReceiveHeaders. Invalid request: Transfer-Encoding is not supported");
        return 501;
    }
    if (FBadLength) {
        LogRefusal("bad Content-Length",
                   "THTTPServeThread.ReceiveHeaders. Invalid request: bad Content-Length");
        return 400;
    }
    return 0;
}

int THTTPServeThread::SendResponse() {
    TStream* body = Info->ReplyStream;
    // The body in at most three pieces: a shared reply's own bytes around
    // its shared ones, or the reply stream's.
    std::array<std::string_view, 3> pieces{};
    std::string copy;
    if (const TBytePieces& shared = Info->SharedReply) {
        pieces = {shared.Before,
                  shared.Shared
                      ? std::string_view(*shared.Shared).substr(shared.From, shared.Length)
                      : std::string_view(),
                  shared.After};
    } else if (body && body->Size() > 0) {
        if (auto* mem = dynamic_cast<TMemoryStream*>(body)) {
            pieces[0] = std::string_view(reinterpret_cast<const char*>(mem->Memory()),
                                         static_cast<std::size_t>(mem->Size()));
        } else {
            copy.assign(static_cast<std::size_t>(body->Size()), '\0');
            body->Seek(0, soBeginning);
            body->Read(copy.data(), static_cast<int32_t>(copy.size()));
            pieces[0] = copy;
        }
    }
    const std::size_t length = pieces[0].size() + pieces[1].size() + pieces[2].size();
    const std::string head = BuildReplyHead(*Info, int64_t(length));
    if (length > std::size_t(limits::kBudgetFreeBytes)) return SendLargeAnswer(head, pieces);
    if (length != pieces[0].size()) {
        copy = Info->SharedReply.Joined();
        pieces[0] = copy;
    }
    // Head and body leave together: one system call and, for a small reply,
    // one segment instead of two.
    bool headSent = false;
    if (!Socket->SendBuffers(head.data(), head.size(), pieces[0].data(), length, &headSent)) {
        // A client that leaves before its answer can do so as often as it likes.
        LogRefusal("answer not delivered",
                   std::string(headSent ? "THTTPServeThread.SendResponse: ("
                                        : "THTTPServeThread.SendHeaders: (") +
                       std::to_string(Socket->LastError()) + ") " + Socket->LastErrorDesc());
        return Socket->LastError();
    }
    return 0;
}

int THTTPServeThread::SendLargeAnswer(const std::string& Head,
                                      const std::array<std::string_view, 3>& Body) {
    const std::size_t Length = Body[0].size() + Body[1].size() + Body[2].size();
    // A large answer counts against the request memory budget until it is
    // out, so that readers who take their time cannot make the server hold
    // more than the budget whatever their number. It is counted, never
    // refused: it is built already, and its command may have changed data,
    // which a busy answer would deny. (Handlers take the room before they
    // build; what they took covers it.) A shared body is counted once, by
    // its maker.
    if (!Info->SharedReply)
        limits::TRequestMemory::Count(limits::TRequestMemory::Answer, static_cast<int64_t>(Length));
    // The reader must keep up the minimum rate on average since its answer
    // began: after a grace of BodyTimeout, each byte it has taken earns it
    // the rate's time, however far ahead that puts it. A slow link hands
    // on a reader's bytes in bursts (its kernel takes a hundred KB or more
    // at once) and its acknowledgements may stall for seconds: a lead
    // capped at BodyTimeout threw that credit away and closed readers well
    // above the rate. So the deadline passes only once the rate since the
    // start is below the minimum, the figure the log line gives: a reader
    // that stops is closed BodyTimeout plus what it took at the rate's time
    // after its answer began, no later than one that read the whole answer
    // at the minimum rate would have ended. While it lags behind that pace
    // a full pool may close it as it would an idle connection, and it
    // counts as a transfer in progress the address holding most gives up
    // first. Whatever its lead, a reader that takes nothing for
    // AnswerStallTimeout is closed, as web servers close one between two
    // writes: a reader that took a large part fast and then stopped held its
    // thread and its answer for as long as that part earned, minutes.
    // What it has taken is what its side acknowledged, not what this side
    // wrote: the system wakes a writer blocked on a full send buffer only
    // once about a third of it has gone, which for a reader well above the
    // rate took longer than the whole lead, so each wait for room ends at
    // the pace's deadline, and the bytes that went meanwhile move it on.
    constexpr std::size_t kPiece = 16384;
    // The kernel's send buffer would otherwise grow to megabytes for one
    // slow reader, holding the answer out of sight of the budget; a fixed
    // quarter MiB keeps a fast reader fast on loopback and LAN.
    if (const int fd = Socket->Socket(); fd >= 0) {
        const int sendBuffer = 256 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    // A committed change's answer is neither paced nor closed for room: cut,
    // it would tell the client that a stored change failed. Only a reader
    // that takes nothing at all for the receive time-out loses it.
    const bool committed = Info->Committed;
    const int stallMs = std::max(ReceiveTimeout, 1);
    const int quietMs = std::max(AnswerStallTimeout, 1);
    const bool paced = !committed && BodyTimeout > 0 && BodyMinRate > 0;
    const double msPerByte = paced ? 1000.0 / BodyMinRate : 0.0;
    const uint64_t start = MonotonicMs();
    double deadline = double(start) + (paced ? double(BodyTimeout) : double(INT_MAX));
    if (!committed) BeginAnswer();
    if (paced) LagFrom(start + kBodyGraceMs);
    struct TEnd {
        THTTPServeThread* T;
        ~TEnd() { T->EndAnswer(); }
    } end{this};
    // A reader given up on (too slow, stalled, or closed to make room)
    // learns it at once: its connection is reset, and what the system still
    // holds of the answer for it is thrown away. Closed the usual way, the
    // system went on sending that for minutes to a reader who lost the
    // answer all the same at its end.
    const auto reset = [this] {
        const linger abort{1, 0};
        ::setsockopt(Socket->Socket(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    };
    const std::size_t total = Head.size() + Length;
    // Bytes of the head and body given to the system, and of them those
    // the reader's side has acknowledged.
    std::size_t written = 0, taken = 0;
    uint64_t tookLast = start;
    while (written < total) {
        // The head's rest, and the body's piece that holds the next byte.
        const std::size_t headLeft = Head.size() - std::min(written, Head.size());
        std::size_t at = written - (Head.size() - headLeft), part = 0;
        while (part < 2 && at >= Body[part].size()) at -= Body[part++].size();
        const std::size_t n = std::min(kPiece, Body[part].size() - std::min(at, Body[part].size()));
        // Past the deadline a piece still goes out when the socket has room
        // for it at once: a reader is judged by what it took, not by when
        // this thread came to send (a busy host may hold the thread longer
        // than the pace's time while the reader has emptied the socket).
        // A reader that has taken all it was given waits on this side, and
        // the time it waits is no lag of its own: it has the whole lead
        // again. (A thread a busy host held past the deadline once had an
        // answer closed whose reader had taken every byte sent.)
        if (paced && written > 0 && Socket->Unacknowledged() == 0)
            deadline = std::max(deadline, double(MonotonicMs()) + double(BodyTimeout));
        // A wait lasts a sixth of the stall time at most. The system wakes a
        // writer only once a third of its buffer is free, so the last bytes
        // a reader takes may be seen only at the next wake, and its stall
        // counts from then: a reader that stops is closed within 7/6 of the
        // stall time (70 s) of its last byte.
        const double left = (paced ? std::min(deadline, double(tookLast) + quietMs) : deadline) -
                            double(MonotonicMs());
        const int waitMs = committed   ? stallMs
                           : left <= 0 ? 0
                                       : static_cast<int>(std::min(left, quietMs / 6.0) + 1);
        const std::size_t moved = Socket->SendSome(Head.data() + Head.size() - headLeft, headLeft,
                                                   n ? Body[part].data() + at : nullptr, n, waitMs);
        if (moved == 0 && Socket->LastError() != TTCPServerSocket::ErrTimeout) {
            LogRefusal("answer not delivered",
                       std::string(written >= Head.size() ? "THTTPServeThread.SendResponse: ("
                                                          : "THTTPServeThread.SendHeaders: (") +
                           std::to_string(Socket->LastError()) + ") " + Socket->LastErrorDesc());
            if (!EndTransfer()) reset();
            return Socket->LastError();
        }
        written += moved;
        if (!paced && !committed) continue;
        const std::size_t nowTaken = written - std::min(written, Socket->Unacknowledged());
        const uint64_t now = MonotonicMs();
        if (nowTaken > taken) {
            if (paced) {
                deadline += double(nowTaken - taken) * msPerByte;
                LagFrom(start + kBodyGraceMs + static_cast<uint64_t>(double(nowTaken) * msPerByte));
            }
            taken = nowTaken;
            tookLast = now;
        }
        if (committed) {
            // Only a reader that takes nothing at all for the stall time
            // loses a committed answer.
            if (moved == 0 && now - tookLast >= uint64_t(stallMs)) {
                LogRefusal("slow reader", "Send Response: committed answer not read for " +
                                              std::to_string(now - tookLast) + " ms (" +
                                              std::to_string(taken - std::min(taken, Head.size())) +
                                              " of " + std::to_string(Length) + " bytes taken)");
                reset();
                return TTCPServerSocket::ErrTimeout;
            }
            continue;
        }
        const bool stalled = now - tookLast >= uint64_t(quietMs);
        if (moved == 0 && (double(now) >= deadline || stalled)) {
            const std::size_t bodyTaken = taken - std::min(taken, Head.size());
            const uint64_t spent = std::max<uint64_t>(now - start, 1);
            LogRefusal("slow reader",
                       "Send Response: answer not read " +
                           (double(now) >= deadline
                                ? "at " + std::to_string(BodyMinRate) + " bytes/s within " +
                                      std::to_string(BodyTimeout) + " ms ("
                                : "for " + std::to_string(quietMs) + " ms (") +
                           std::to_string(bodyTaken) + " of " + std::to_string(Length) +
                           " bytes taken in " + std::to_string(spent) +
                           " ms: " + std::to_string(uint64_t(bodyTaken) * 1000 / spent) +
                           " bytes/s, none for the last " + std::to_string(now - tookLast) +
                           " ms)");
            reset();
            return TTCPServerSocket::ErrTimeout;
        }
    }
    return 0;
}

void THTTPServeThread::CallRequestHandler() {
    Info->ResultCode = 500;
    try {
        if (OnRequest) OnRequest(*Info);
    } catch (...) {
        // The answer goes out with the status the handler had set by then.
    }
}

void THTTPServeThread::SendEarlyAnswer(uint64_t BodyLeft) {
    Info->KeepAlive = false;
    Info->ReplyStream = ReplyStream.get();
    if (SendResponse() != 0) return;
    // The client may still be sending the body: closing at once would reset
    // the connection and could lose the answer. The rest is read and dropped,
    // never stored, by the listener while it keeps the pace: this thread is
    // free for the next connection at once.
    const int fd = Socket->Socket();
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    LeaveToDrain(kDrainMs, BodyLeft);
}

void THTTPServeThread::SendRefusal(int Code, const std::string& Text) {
    Info->ClearReply();
    Info->ReplyStream = ReplyStream.get();
    ReplyStream->Clear();
    Info->ResultCode = Code;
    Info->ResultText = Text;
    SendEarlyAnswer(0);
}

void THTTPServeThread::SendBusy(const std::string& Reason) {
    Info->ClearReply();
    Info->ReplyStream = ReplyStream.get();
    ReplyStream->Clear();
    limits::SetBusyAnswer(*Info, Reason);
    SendEarlyAnswer(uint64_t(std::max<int64_t>(Info->ContentLength, 0)));
}

void THTTPServeThread::CountCommand(uint32_t CommandStart, uint32_t Now) {
    const uint32_t now = Now ? Now : ServerTickCount();
    TMutexLock g(FStatusLock);
    PublishStatusLocked(false);
    FStatus.CommandsProcessed++;
    FStatus.IdleSince = FStatus.CommandEnd = now ? now : 1;
    FStatus.TotalCommandsTime += now - CommandStart;
}

void THTTPServeThread::ReleaseLargeStreams() {
    bool released = false;
    if (RequestStream->Capacity() > kKeepStreamCapacity) {
        RequestStream = std::make_unique<TMemoryStream>(32768, -1, 32768);
        released = true;
    }
    if (ReplyStream->Capacity() > kKeepStreamCapacity) {
        ReplyStream = std::make_unique<TMemoryStream>(32768, -1, 32768);
        released = true;
    }
    Info->RequestStream = RequestStream.get();
    Info->ReplyStream = ReplyStream.get();
    Info->SharedReply = {};
    // The allocator keeps freed heap memory for reuse; after a large request
    // it goes back to the system instead of staying resident.
    if (released) ::malloc_trim(0);
}

bool THTTPServeThread::ReadRequestLine(std::string& Line, bool& Ended) {
    // The head's deadline runs from its first byte, over every line.
    Ended = false;
    for (;;) {
        const int timeout = HeadReadTimeout();
        Line = timeout > 0 ? Socket->RecvString(timeout) : std::string();
        if (timeout <= 0 || Socket->LastError() != 0) {
            Ended = true;
            if (timeout > 0 && Socket->LastError() == TTCPServerSocket::ErrLineTooLong)
                SendRefusal(400, "Bad Request");
            else if (timeout <= 0 || (Socket->LastError() == TTCPServerSocket::ErrTimeout &&
                                      timeout < ReceiveTimeout))  // the head's deadline
                LogRefusal("slow request head",
                           "Receive Headers: request line not complete within " +
                               std::to_string(HeadTimeout) + " ms");
            else if (Socket->LastError() == TTCPServerSocket::ErrTimeout)
                LogRefusal("slow request head", "Receive Headers: " + Socket->LastErrorDesc());
            return false;
        }
        if (!Line.empty()) return true;
        // Empty lines between requests are skipped; when nothing follows
        // them yet the connection goes back to the park.
        if (Socket->Buffered() == 0) return false;
    }
}

bool THTTPServeThread::CheckBeforeBody() {
    if (Info->ContentLength <= THTTPServer::CheckBeforeBodySize || !OnCheckRequest) return true;
    bool allowed = true;
    try {
        allowed = OnCheckRequest(*Info);
    } catch (...) {
        // A failing check decides nothing: the handler sees the request as usual.
        allowed = true;
    }
    if (allowed) return true;
    SendEarlyAnswer(uint64_t(std::max<int64_t>(Info->ContentLength, 0)));
    return false;
}

bool THTTPServeThread::ReceiveBody() {
    Info->ReceivePostDataTime = 0;
    if (Info->ContentLength > 0) {
        const uint32_t bodyStart = ServerTickCount();
        TMemoryStream* body = RequestStream.get();
        const auto declared = static_cast<std::size_t>(Info->ContentLength);
        // The body counts against its address's share of bodies in progress
        // until it is in, however it ends. When no body gives way for it, it
        // waits its turn with the busy answer, as a full pool's refusal does.
        struct TEnd {
            THTTPServeThread* T;
            ~TEnd() { T->EndBody(); }
        } end{this};
        const std::size_t waiting = Socket->Waiting();
        if (!BeginBody(waiting >= declared,
                       BodyMinRate > 0
                           ? uint64_t(std::min(waiting, declared)) * 1000 / uint64_t(BodyMinRate)
                           : 0)) {
            SendBusy();
            return false;
        }
        // Memory is reserved, and taken from the shared budget, as the bytes
        // arrive, not for the length a sender merely declares: a body that
        // trickles in holds only what it has sent. Room grows by doubling, so
        // a large body is copied a few times at most.
        bool noRoom = false;
        auto room = [&](std::size_t Needed) {
            if (Needed <= static_cast<std::size_t>(body->Capacity())) return true;
            const auto grown =
                std::min(declared, std::max({Needed, static_cast<std::size_t>(body->Capacity()) * 2,
                                             static_cast<std::size_t>(limits::kBudgetFreeBytes)}));
            if (!limits::TRequestMemory::Charge(limits::TRequestMemory::Body,
                                                static_cast<int64_t>(grown)))
                return false;
            body->Reserve(static_cast<int64_t>(grown));
            return true;
        };
        // A body that trickles in would hold this thread for as long as its
        // sender likes: it must keep up a minimum rate. What it sent earns it
        // time, but never more than BodyTimeout ahead, so a sender that
        // stalls after a fast start is dropped within BodyTimeout as well.
        // And all of it must be in within BodyTimeLimit, so that a sender
        // that keeps just above the rate cannot hold a thread for an hour.
        // While it is behind the minimum rate (after a short grace), a full
        // pool may also close it to make room for a new connection; a full
        // pool or its address's share closes the body least ahead of its
        // pace in any case.
        const bool paced = BodyTimeout > 0;
        const double window = BodyTimeout;
        const double msPerByte = BodyMinRate > 0 ? 1000.0 / BodyMinRate : 0.0;
        const uint64_t start = MonotonicMs();
        const double limit =
            BodyTimeLimit > 0 ? double(start) + double(BodyTimeLimit) : double(UINT64_MAX);
        double deadline = paced ? std::min(double(start) + window, limit) : limit;
        std::size_t received = 0;
        auto lagFrom = [&] {
            // A body in progress always carries a mark, so that the pool can
            // claim it; it counts as lagging only once behind its pace.
            LagFrom(paced && msPerByte > 0
                        ? start + kBodyGraceMs + static_cast<uint64_t>(double(received) * msPerByte)
                        : UINT64_MAX / 2);
        };
        lagFrom();
        auto sink = [&](const char* data, std::size_t n) {
            if (noRoom) return;
            if (!room(received + n)) {
                noRoom = true;
                return;
            }
            body->Write(data, static_cast<int32_t>(n));
            received += n;
            if (paced)
                deadline = std::min(
                    {deadline + double(n) * msPerByte, double(MonotonicMs()) + window, limit});
            lagFrom();
        };
        // Past the pace's deadline, what the sender has sent by then is
        // still read and earns its time: it is late only when nothing more
        // has come. The whole time limit ends the read as it stands.
        auto allowance = [&] {
            const double now = double(MonotonicMs());
            if (noRoom || now >= limit) return -1;
            const double left = deadline - now;
            return left <= 0 ? 0 : static_cast<int>(std::min(left + 1, double(INT_MAX)));
        };
        const bool ok = Socket->RecvBlock(declared, ReceiveTimeout, sink, allowance);
        if (!EndTransfer()) {
            LogRefusal("slow request body",
                       "Receive Post Data: a body in progress closed to make room (" +
                           std::to_string(received) + " of " + std::to_string(Info->ContentLength) +
                           " bytes)");
            return false;
        }
        if (noRoom) {
            LogRefusal("memory budget",
                       "Receive Post Data: no room in the request memory budget "
                       "for a body of " +
                           std::to_string(Info->ContentLength) + " bytes");
            SendBusy(limits::kBudgetBusyReason);
            return false;
        }
        if (!ok || received < declared) {
            // The pace's deadline is always nearer than a read's own time-out.
            if (Socket->LastError() == TTCPServerSocket::ErrTimeout &&
                double(MonotonicMs()) + 1 >= limit) {
                LogRefusal("slow request body",
                           "Receive Post Data: body not complete within " +
                               std::to_string(BodyTimeLimit) + " ms (" + std::to_string(received) +
                               " of " + std::to_string(Info->ContentLength) + " bytes)");
                SendRefusal(408, "Request Timeout");
            } else if (paced && Socket->LastError() == TTCPServerSocket::ErrTimeout) {
                LogRefusal("slow request body",
                           "Receive Post Data: body not received at " +
                               std::to_string(BodyMinRate) + " bytes/s within " +
                               std::to_string(BodyTimeout) + " ms (" + std::to_string(received) +
                               " of " + std::to_string(Info->ContentLength) + " bytes)");
                SendRefusal(408, "Request Timeout");
            } else {
                LogRefusal("request body not complete",
                           "Receive Post Data: " + Socket->LastErrorDesc());
            }
            return false;
        }
        RequestStream->Seek(0, soBeginning);
        Info->ReceivePostDataTime = ServerTickCount() - bodyStart;
    }
    return true;
}

THTTPServeThread::TServed THTTPServeThread::ServeRequest() {
    // The head is read only once it is whole: until then the connection
    // waits in the park, holding no thread, within the head's time.
    const std::size_t headBytes = (Socket->MaxLineLength() + 2) * (kMaxHeaderLines + 2);
    const bool whole = Socket->HeadBuffered(headBytes);
    uint64_t began = HeadBegan();
    if (!whole) {
        if (Socket->Buffered() == 0) return TServed::Park;
        if (began == 0) began = MonotonicMs();
        if (HeadTimeout > 0 && MonotonicMs() - began >= uint64_t(HeadTimeout)) {
            LogRefusal("slow request head", "Receive Headers: request head not complete within " +
                                                std::to_string(HeadTimeout) + " ms");
            return TServed::End;
        }
        SetHeadBegan(began);
        return TServed::Park;
    }
    SetHeadBegan(0);
    // One reading of the clock starts both the head's time and the command's
    // (the tick count is the same clock, cut to 32 bits).
    const uint64_t startMs = MonotonicMs();
    FHeadStart = static_cast<uint32_t>(began ? began : startMs);
    std::string line;
    bool ended = false;
    if (!ReadRequestLine(line, ended)) return ended ? TServed::End : TServed::Park;
    // What the request holds counts against the memory budget from its
    // first byte read to its answer's last byte sent.
    limits::TRequestMemory requestMemory;
    const uint32_t commandStart = static_cast<uint32_t>(startMs);
    {
        TMutexLock g(FStatusLock);
        FStatus.IdleSince = 0;
        FStatus.CommandEnd = 0;
        FStatus.CommandStart = commandStart;
    }
    RequestStream->Clear();
    ReplyStream->Clear();
    FDeclaredLength = 0;
    FLengthSeen = FBadLength = FUnknownCoding = false;
    const int rc = ReceiveHeaders(line);
    Info->ReplyStream = ReplyStream.get();
    Info->RequestStream = RequestStream.get();
    Info->ReceiveHeadersTime = ServerTickCount() - commandStart;
    if (rc != 0) {
        // ReceiveHeaders has logged why (counted per kind).
        if (rc == 400) SendRefusal(400, "Bad Request");
        if (rc == 501) SendRefusal(501, "Not Implemented");
        CountCommand(commandStart);
        return TServed::End;
    }
    Info->RemoteIP = Socket->GetRemoteSinIP();
    ParseQueryParams(Info->URI, Info->Query);
    PublishStatus(true);

    // The body is bounded, and a large one is read only for a request that
    // may have it, before any of it is stored.
    if (FDeclaredLength > MaxRequestSize) {
        LogRefusal("request too large",
                   "Receive Post Data: request body of " + std::to_string(FDeclaredLength) +
                       " bytes exceeds the limit of " + std::to_string(MaxRequestSize));
        SendRefusal(413, "Request Entity Too Large");
        CountCommand(commandStart);
        return TServed::End;
    }
    if (!CheckBeforeBody()) {
        CountCommand(commandStart);
        return TServed::End;
    }
    // Large bodies in flight share one memory budget, taken as they arrive.
    if (!ReceiveBody()) {
        CountCommand(commandStart);
        ReleaseLargeStreams();
        return TServed::End;
    }
    CallRequestHandler();
    const uint32_t sendStart = ServerTickCount();
    const int sent = SendResponse();
    const uint32_t sendEnd = ServerTickCount();
    Info->SendResponseTime = sendEnd - sendStart;
    CountCommand(commandStart, sendEnd);
    ReleaseLargeStreams();
    return sent == 0 && Info->KeepAlive && !Terminated() && Socket->Connected() ? TServed::Next
                                                                                : TServed::End;
}

bool THTTPServeThread::ProcessConnection() {
    if (!OnRequest) return false;
    // Whatever serving a connection logs, its client caused.
    TLogClientScope client;
    // Made here, on this thread, not by the listener: filling fresh memory is
    // slow enough that a burst of new connections would queue behind it.
    if (!RequestStream) RequestStream = std::make_unique<TMemoryStream>(32768, -1, 32768);
    if (!ReplyStream) ReplyStream = std::make_unique<TMemoryStream>(32768, -1, 32768);
    // Requests the client sent ahead are served at once; once none is
    // buffered the connection waits for its next one in the park.
    TServed served;
    do {
        served = ServeRequest();
    } while (served == TServed::Next && Socket->Buffered() > 0);
    return served != TServed::End;
}

// ---------------------------------------------------------------------------
// THTTPServer

THTTPServer::THTTPServer(uint16_t Port)
    : TTCPServer([] { return std::unique_ptr<TTCPServeThread>(new THTTPServeThread()); }) {
    SetPort(std::to_string(Port));
}

THTTPServer::~THTTPServer() {
    StopAll();
}

std::string THTTPServer::OverflowAnswer() const {
    return limits::BusyAnswerMessage();
}

TTCPServer::TLinger THTTPServer::LingerPace() const {
    TLinger pace;
    pace.MinRate = uint32_t(std::max(BodyMinRate.load(), 0));
    pace.TimeLimitMs = uint64_t(std::max(BodyTimeLimit.load(), 0));
    pace.MaxBytes = uint64_t(std::max<int64_t>(MaxRequestSize.load(), 0));
    return pace;
}

void THTTPServer::SetupServeThread(TTCPServeThread* Thread) {
    auto* t = static_cast<THTTPServeThread*>(Thread);
    t->HeadTimeout = HeadTimeout.load(std::memory_order_relaxed);
    t->BodyTimeout = BodyTimeout.load();
    t->BodyMinRate = BodyMinRate.load();
    t->BodyTimeLimit = BodyTimeLimit.load();
    t->AnswerStallTimeout = AnswerStallTimeout.load();
    t->MaxRequestSize = MaxRequestSize.load();
    // The handlers are set before the start and never change: copied once.
    if (!t->OnRequest) t->OnRequest = OnRequest;
    if (!t->OnCheckRequest) t->OnCheckRequest = OnCheckRequest;
}
