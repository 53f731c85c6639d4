#include "server/core/unitExtServerBase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "server/core/unitServerLimits.h"

namespace {

std::atomic<std::size_t> gStackSize{std::size_t(1) << 20};
// An idle thread ends after this: a pool grown by a burst shrinks back
// within a minute, and a new burst only pays for starting threads again.
std::atomic<uint32_t> gIdleLimit{uint32_t(limits::DefaultIdleThreadTimeout)};

constexpr int kLogLevel = 2;
constexpr int kPollStep = 200;
// A thread's streams that grew past this for a large request or reply are
// replaced once the answer is out, so that an idle or kept-alive connection
// does not keep a big body reserved (a hundred threads may sit idle).
constexpr int64_t kKeepStreamCapacity = int64_t(256) << 10;
// Marks of a connection thread's idle state (see TTCPServeThread::FIdleMark).
constexpr uint64_t kWorking = 0;
constexpr uint64_t kEvicted = 1;
// An answered connection whose client may still be sending is read and
// dropped for this grace (after an early answer; after a refusal by a full
// pool), and longer while its bytes keep the pace (see TTCPServer::TLinger).
constexpr int kDrainMs = 2000;
constexpr int kRefusedLingerMs = 1000;
// How often the listener looks at the connections it drains, how many it
// keeps, and how much it reads of one in a pass.
constexpr int kRefusedPollStep = 20;
constexpr std::size_t kMaxRefused = 4096;
// ...nor more than this part of the process's handles: clients that keep
// sending past their answer must leave handles to accept others with.
constexpr rlim_t kDrainHandleShare = 4;
constexpr std::size_t kDrainPerPass = 256 * 1024;
constexpr std::size_t kDrainPerPassTotal = 4 * 1024 * 1024;
// A request body is not counted as behind its pace before this, so that a
// body that starts a little late is not taken for a slow one.
constexpr uint64_t kBodyGraceMs = 1000;

// The peer's IP address as text; empty when it cannot be had.
std::string PeerAddress(int Fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, text, sizeof text);
    return text;
}

uint64_t MonotonicMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Text after the first ':' of a header line.
std::string HeaderValue(const std::string& line) {
    std::size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

// The reason text holds no control character at all: an escape sequence from
// a module name would otherwise reach the client's terminal or log.
std::string ReasonSafe(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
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
std::string Rfc822Now() {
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

void Yield() {
    sched_yield();
}

}  // namespace

uint32_t ServerTickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint32_t>(ms);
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
    if (auto* mem = dynamic_cast<TMemoryStream*>(ReplyStream)) mem->Clear();
    KeepAlive = true;
    ReplyContentType = "application/octet-stream";
    ResultCode = 500;
    ResultText.clear();
    ReplyGzipped = false;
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
    // not assembled from a list of line copies.
    std::string head;
    head.reserve(256);
    auto addLine = [&head](std::string_view Line) {
        if (!head.empty()) head += "\r\n";
        const std::size_t start = head.size();
        head.append(Line);
        // Header text may carry values that came from the request (a module
        // name in a reason phrase); a line break there would let a caller
        // forge headers.
        for (std::size_t i = start; i < head.size(); ++i)
            if (head[i] == '\r' || head[i] == '\n' || head[i] == '\0') head[i] = ' ';
    };
    std::string status = "HTTP/1.1 " + std::to_string(Info.ResultCode);
    if (!Info.ResultText.empty()) status += " " + ReasonSafe(Info.ResultText);
    addLine(status);
    for (const std::string& line : Info.ReplyHeaders) addLine(line);
    const int64_t size = BodySize;
    addLine("Content-Length: " + std::to_string(size));
    if (size > 0)
        addLine("Content-Type: " + (Info.ReplyContentType.empty()
                                        ? std::string("application/octet-stream")
                                        : Info.ReplyContentType));
    if (Info.ReplyGzipped) addLine("Content-Encoding: gzip");
    addLine("Date: " + Rfc822Now());
    // The head starts with the status line and ends with this one, so it has
    // no blank at either end to trim.
    addLine(Info.KeepAlive ? "Connection: Keep-Alive" : "Connection: Close");
    head += "\r\n\r\n";
    return head;
}

// ---------------------------------------------------------------------------
// TTCPServeThread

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

void TTCPServeThread::Wake() {
    std::lock_guard<std::mutex> g(FWakeLock);
    FWakeCond.notify_all();
}

void TTCPServeThread::IdleWait(int Ms) {
    std::unique_lock<std::mutex> g(FWakeLock);
    FWakeCond.wait_for(g, std::chrono::milliseconds(Ms),
                       [this] { return Busy.load() || Terminated(); });
}

// Once the listener has closed a connection for room, its mark stays
// kEvicted until the connection has ended: the connection is as good as
// gone (a successor may wait for its thread), so nothing the thread does
// meanwhile may make it look idle or working again.
void TTCPServeThread::EnterIdle() {
    uint64_t mark = FIdleMark.load();
    while (mark != kEvicted && !FIdleMark.compare_exchange_weak(mark, 2 + MonotonicMs())) {}
}

bool TTCPServeThread::LeaveIdle() {
    uint64_t mark = FIdleMark.load();
    while (mark != kEvicted && !FIdleMark.compare_exchange_weak(mark, kWorking)) {}
    return mark != kEvicted;
}

void TTCPServeThread::LogRefusal(const std::string& Kind, const std::string& Text) {
    if (FServer)
        FServer->LogRefusal(Kind, Text);
    else
        DoLog(Text, kLogLevel);
}

void TTCPServeThread::LagFrom(uint64_t Ms) {
    uint64_t mark = FIdleMark.load();
    while (mark != kEvicted && !FIdleMark.compare_exchange_weak(mark, 2 + Ms)) {}
}

bool TTCPServeThread::IdleSinceMs(uint64_t& Since) const {
    Since = FIdleMark.load();
    // A body's lag may lie ahead: until then it is working.
    return Busy && Since > kEvicted && Since - 2 <= MonotonicMs();
}

bool TTCPServeThread::ClaimForEviction(uint64_t Since) {
    return FIdleMark.compare_exchange_strong(Since, kEvicted);
}

uint64_t TTCPServeThread::TransferSince() const {
    const uint64_t body = FBodySince.load();
    return body ? body : FAnswerSince.load();
}

bool TTCPServeThread::ClaimBodyForEviction() {
    if (TransferSince() == 0) return false;
    uint64_t mark = FIdleMark.load();
    // A body in progress always has its lag mark set (see ReceiveBody).
    if (mark == kWorking || mark == kEvicted) return false;
    return FIdleMark.compare_exchange_strong(mark, kEvicted);
}

bool TTCPServeThread::Going() const {
    return FLeaving || FIdleMark.load() == kEvicted;
}

void TTCPServeThread::MarkLeaving() {
    FLeaving = true;
}

bool TTCPServeThread::BeginBody(bool AlreadyIn, uint64_t WaitingMs) {
    FBodyWaitingMs = WaitingMs;
    if (FServer) return FServer->BodyStarting(this, AlreadyIn);
    FBodySince = MonotonicMs();
    return true;
}

void TTCPServeThread::EndBody() {
    FBodySince = 0;
}

void TTCPServeThread::BeginAnswer() {
    FAnswerSince = std::max<uint64_t>(MonotonicMs(), 1);
}

void TTCPServeThread::EndAnswer() {
    FAnswerSince = 0;
    // Working again: no longer a candidate for closing.
    uint64_t mark = FIdleMark.load();
    while (mark != kEvicted && !FIdleMark.compare_exchange_weak(mark, kWorking)) {}
}

void TTCPServeThread::LeaveToDrain(int GraceMs, uint64_t Allowance) {
    MarkLeaving();
    const int fd = Socket->Detach();
    if (fd < 0) return;
    if (!FServer || !FServer->AdoptForDrain(fd, GraceMs, Allowance)) ::close(fd);
}

void TTCPServeThread::HandOver() {
    FLeaving = false;
    FBodySince = 0;
    FAnswerSince = 0;
    Busy = true;
    if (Started())
        Wake();
    else
        Start();
}

void TTCPServeThread::Execute() {
    // A connection thread sleeps between requests and wakes for each one. As a
    // batch thread its wake-up does not preempt whatever runs on the CPU it lands
    // on, so the sender's wake-up needs no cross-CPU interrupt; under load that
    // is most of what a small request costs the client. It waits at most until
    // the running task's slice ends. The listener keeps normal priority, so a
    // burst of new connections is still accepted at once. Needs no privileges;
    // should the system refuse, the thread just keeps the normal policy.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
    StartTick = ServerTickCount();
    uint32_t idleSince = StartTick;
    bool left = false;
    for (;;) {
        if (Busy) {
            try {
                ProcessConnection();
            } catch (const std::exception& e) {
                DoLog(std::string("Connection ended by an exception: ") + e.what(), kLogLevel);
            } catch (...) {
                DoLog("Connection ended by an exception", kLogLevel);
            }
            // As good as gone from here on: the pool must not count this
            // thread as serving while it looks for a successor.
            MarkLeaving();
            FBodySince = 0;
            FAnswerSince = 0;
            Socket->CloseSocket();
            idleSince = ServerTickCount();
            // A connection that gave way may have a successor waiting.
            if (FServer && FServer->TakeSuccessor(this)) continue;
            if (!FServer) {
                FIdleMark = kWorking;
                Busy = false;
            }
        }
        if (Terminated()) break;
        // A hand-over and a stop request both wake the thread, so it sleeps
        // until its idle time is up rather than looking every 200 ms: a
        // pool of hundreds of idle threads would otherwise wake thousands of
        // times a second for nothing.
        const uint32_t idle = ServerTickCount() - idleSince;
        IdleWait(static_cast<int>(std::min<uint32_t>(IdleLimit() - std::min(idle, IdleLimit()) + 1,
                                                     static_cast<uint32_t>(INT_MAX))));
        if (!Busy && ServerTickCount() - idleSince > IdleLimit() && FServer) {
            // Leaving the pool happens under its lock, after which the listener can
            // no longer pick this thread.
            if (FServer->LeaveWhenIdle(this)) {
                left = true;
                break;
            }
        }
    }
    if (!left && OnRemove) {
        try {
            OnRemove(this);
        } catch (...) {
            // Leaving the pool only erases from a list; nothing is left to undo.
        }
    }
}

// ---------------------------------------------------------------------------
// TTCPServer

TTCPServer::TTCPServer(TServeThreadFactory ServeThreadClass)
    : TServerThread(false), FServeThreadClass(std::move(ServeThreadClass)) {
    FListenSocket.EnableReuse(true);
}

TTCPServer::~TTCPServer() {
    StopAll();
}

std::string TTCPServer::Port() const {
    std::lock_guard<std::mutex> g(FPortLock);
    return FPort;
}

void TTCPServer::SetPort(const std::string& Value) {
    std::lock_guard<std::mutex> g(FPortLock);
    FPort = Value;
}

void TTCPServer::Start() {
    if (Port().empty()) throw Exception("Listen port not assigned");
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
    std::lock_guard<std::mutex> g(FStateLock);
    FListenState = State;
    FListening = State == TListenState::Listening;
    FStateCond.notify_all();
}

bool TTCPServer::WaitListening(int Ms) {
    std::unique_lock<std::mutex> g(FStateLock);
    FStateCond.wait_for(g, std::chrono::milliseconds(Ms),
                        [this] { return FListenState != TListenState::Starting; });
    return FListenState == TListenState::Listening;
}

void TTCPServer::Execute() {
    {
        TMutexLock g(FPoolLock);
        TotalCreated = 0;
    }
    StartTick = ServerTickCount();
    if (!FListenSocket.CreateSocket()) {
        DoLog("Cannot create listen socket. Reason:" + FListenSocket.LastErrorDesc(), kLogLevel);
        SetListenState(TListenState::GaveUp);
        return;
    }
    FListenSocket.SetLinger(true, 5000);
    std::string port = Port();
    bool bound = FListenSocket.Bind(BindAddress, port);
    bool autoSelected = false;
    if (!bound && !AutoPortSelection) {
        DoLog("Cannot bind interface(" + BindAddress + ":" + port +
                  "). Reason: " + FListenSocket.LastErrorDesc(),
              kLogLevel);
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
            }
        }
        if (!bound) {
            DoLog("Cannot bind interface: " + BindAddress, kLogLevel);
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
        std::lock_guard<std::mutex> g(FAdoptedLock);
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
        if (!FListenSocket.CanRead(FRefused.empty() ? kPollStep : kRefusedPollStep)) {
            TrimAfterIdleThreads();
            Yield();
            continue;
        }
        AcceptOne();
    }
    {
        std::lock_guard<std::mutex> g(FAdoptedLock);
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
    const std::string peer = PeerAddress(fd);
    TNotes notes;
    bool admitted = false;
    {
        TMutexLock g(FPoolLock);
        admitted = Admit(fd, peer, notes);
    }
    LogNotes(notes);
    if (!admitted) RefuseConnection(fd);
}

uint32_t TTCPServer::ClosingForRoomCount() const {
    uint32_t n = 0;
    for (const TPoolEntry& e : FPool) n += e.Thread->Busy && e.Thread->FIdleMark.load() == kEvicted;
    return n;
}

uint32_t TTCPServer::ServedCount() const {
    uint32_t n = 0;
    for (const TPoolEntry& e : FPool) n += e.Thread->Busy && (!e.Thread->Going() || e.NextFd >= 0);
    return n;
}

TTCPServer::TPoolEntry* TTCPServer::GoingWithoutSuccessor() {
    for (TPoolEntry& e : FPool)
        if (e.Thread->Busy && e.Thread->Going() && e.NextFd < 0) return &e;
    return nullptr;
}

void TTCPServer::Succeed(TPoolEntry& Entry, int Fd, const std::string& Peer) {
    Entry.NextFd = Fd;
    Entry.NextPeer = Peer;
    // It may be waiting for its client's next request or a body's bytes; its
    // socket was shut down, so it sees the end at once.
    Entry.Thread->Wake();
}

bool TTCPServer::Admit(int Fd, const std::string& Peer, TNotes& Notes) {
    // Contract: the listener never waits here. A thread is taken now, or a
    // connection on its way out is given the new one as its successor (its
    // thread serves it as soon as the old one has ended), or the new one is
    // refused at once. Threads never number more than MaxConnections. Cost:
    // a few walks of the pool.
    // While the pool has room any address may use it: a share only limits
    // an address when others need the room.
    if (ServedCount() < MaxConnections.load()) {
        if (TTCPServeThread* thread = FreeOrNewThread()) return StartOn(thread, Fd, Peer, Notes);
        if (TPoolEntry* going = GoingWithoutSuccessor()) {
            Succeed(*going, Fd, Peer);
            return true;
        }
    }
    // A full pool: one connection gives way at once, and its thread serves
    // the new one next, or the new one is refused at once. An address past
    // its share competes only with itself: one of its own gives way or it
    // is refused. Any other makes room from the connection that has waited
    // longest for its next request (or lags behind its body's or answer's
    // pace), else from the addresses holding more than twice as many
    // connections as the newcomer's (the one holding most among them); else
    // it is served from the reserve below if its address holds little, or
    // refused. A body or answer that keeps its pace is never closed for a
    // newcomer of an address like its own: bodies are held to three
    // quarters of the pool as they begin (BodyStarting). (The
    // oldest body once gave way here: a crowd from many addresses whose
    // bodies were closed for each of its new connections churned until the
    // only body left was a legitimate slow save, which was closed next; and
    // a save slowed by a busy host was the oldest body beside a crowd.)
    // While an eighth of the pool is still on its way out for room, nothing
    // more that works is closed.
    const uint32_t share = MaxConnectionsPerAddress.load();
    bool madeRoom = false;
    if (share && !Peer.empty() && CountFrom(Peer, false) >= share) {
        madeRoom = EvictFromAddresses([&](const std::string& P) { return P == Peer; }, Notes);
        if (!madeRoom)
            Notes.emplace_back(
                "connections over one address's share",
                "Connections limit of one address exceeded (Connections: " + std::to_string(share) +
                    "; Address: " + Peer + "; Port: " + Port() + ")");
    } else {
        const std::map<std::string, uint32_t> held = Holdings(false);
        const auto ownHeld = held.find(Peer);
        const uint32_t own = Peer.empty() || ownHeld == held.end() ? 0 : ownHeld->second;
        uint32_t most = 0;
        for (const auto& h : held) most = std::max(most, h.second);
        // Every address holding more than twice the newcomer's gives way
        // alike, the one holding most among them: which of them closes is
        // decided by idleness and pace, not by the addresses' order (the
        // lowest address of several holding most once always gave way, and
        // a user with three saves in flight beside a crowd was that one).
        const auto many = [&](const std::string& P) {
            const auto h = held.find(P);
            return P != Peer && h != held.end() && h->second > 2 * own + 1;
        };
        // Connections leaving after their answer do not count here: a crowd
        // answered busy at each new body kept an eighth of the pool leaving,
        // and nothing was closed for anyone.
        const bool mayClose =
            ClosingForRoomCount() < std::max<uint32_t>(1, MaxConnections.load() / 8);
        madeRoom = EvictLongestIdle(Notes) ||
                   (mayClose && most > 2 * own + 1 && EvictFromAddresses(many, Notes));
        // Nothing could give way: every connection is working (handlers
        // that cannot be cut). An address that holds little (fewer than
        // half the reserve) is then served from a reserve of an eighth of
        // the pool beyond it, so that one or two busy addresses never shut
        // everyone else out; an address holding many never takes from it.
        const uint32_t max = MaxConnections.load();
        const uint32_t reserve = std::max<uint32_t>(1, max / 8);
        if (!madeRoom && !Peer.empty() && (own == 0 || own < most) &&
            own < std::max<uint32_t>(1, reserve / 2)) {
            if (ServedCount() < max + reserve) {
                if (TTCPServeThread* thread = FreeOrNewThread(max + reserve))
                    return StartOn(thread, Fd, Peer, Notes);
                if (TPoolEntry* going = GoingWithoutSuccessor()) {
                    Succeed(*going, Fd, Peer);
                    return true;
                }
            }
        }
        if (!madeRoom)
            Notes.emplace_back("connections over the pool",
                               "Connections limit exceeded (Connections: " +
                                   std::to_string(FPool.size()) + "; Port: " + Port() + ")");
    }
    if (!madeRoom) return false;
    if (TTCPServeThread* thread = FreeOrNewThread()) return StartOn(thread, Fd, Peer, Notes);
    TPoolEntry* going = GoingWithoutSuccessor();
    if (!going) return false;  // cannot happen: the one closed has none
    Succeed(*going, Fd, Peer);
    return true;
}

bool TTCPServer::StartOn(TTCPServeThread* Thread, int Fd, const std::string& Peer, TNotes& Notes) {
    EntryOf(Thread)->Peer = Peer;
    HandOverTo(Thread, Fd);
    if (Thread->Started()) return true;
    // The system would not make another thread: the connection is refused
    // as a full pool's would be.
    FPool.erase(std::find_if(FPool.begin(), FPool.end(),
                             [&](const TPoolEntry& e) { return e.Thread == Thread; }));
    Thread->Socket->Detach();
    delete Thread;
    Notes.emplace_back("threads not started", "Cannot start connection thread");
    return false;
}

bool TTCPServer::TakeSuccessor(TTCPServeThread* Thread) {
    int fd = -1;
    {
        TMutexLock g(FPoolLock);
        TPoolEntry* e = EntryOf(Thread);
        if (e && e->NextFd >= 0 && !Thread->Terminated()) {
            fd = e->NextFd;
            e->NextFd = -1;
            e->Peer = e->NextPeer;
            Thread->FLeaving = false;
            Thread->FBodySince = 0;
            Thread->FAnswerSince = 0;
            Thread->FIdleMark = kWorking;
            Thread->Socket->SetSocket(fd);
            Thread->Socket->SetLinger(true, 5000);
            Thread->Socket->SetMaxLineLength(MaxHeaderLineLength.load());
            Thread->ReceiveTimeout = ReceiveTimeout.load();
            SetupServeThread(Thread);
            return true;  // stays busy
        }
        if (e && e->NextFd >= 0) {
            fd = e->NextFd;
            e->NextFd = -1;
        }
        Thread->FIdleMark = kWorking;
        Thread->Busy = false;
    }
    if (fd >= 0) ::close(fd);  // stopping: the waiting connection is dropped
    return false;
}

void TTCPServer::RefuseConnection(int Fd) {
    const std::string answer = OverflowAnswer();
    if (answer.empty() || FRefused.size() >= DrainCapacity() || FDrainPoll < 0) {
        ::shutdown(Fd, SHUT_RDWR);
        ::close(Fd);
        return;
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
    // A fresh connection's send buffer takes the short answer at once.
    ::send(Fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(Fd, SHUT_WR);
    // Nothing of its request has been read: it may still send a whole one.
    StartDrain({Fd, MonotonicMs(), uint64_t(kRefusedLingerMs), LingerPace().MaxBytes, 0});
}

bool TTCPServer::AdoptForDrain(int Fd, int GraceMs, uint64_t Allowance) {
    std::lock_guard<std::mutex> g(FAdoptedLock);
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
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = Entry.Fd;
    if (FRefused.size() >= DrainCapacity() || FDrainPoll < 0 ||
        ::epoll_ctl(FDrainPoll, EPOLL_CTL_ADD, Entry.Fd, &ev) != 0 ||
        !FRefused.emplace(Entry.Fd, Entry).second)
        ::close(Entry.Fd);
}

std::size_t TTCPServer::DrainCapacity() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxRefused;
    return std::size_t(std::min<rlim_t>(kMaxRefused, limit.rlim_cur / kDrainHandleShare));
}

uint64_t TTCPServer::DrainDeadline(const TRefused& Entry, const TLinger& Pace) {
    // What the client sent earns it time at the minimum rate, as a body's
    // bytes do, but only up to what its request may still hold; and never
    // past the time a whole body is given.
    uint64_t deadline = Entry.Since + Entry.GraceMs;
    if (Pace.MinRate > 0) deadline += std::min(Entry.Taken, Entry.Allowance) * 1000 / Pace.MinRate;
    if (Pace.TimeLimitMs > 0)
        deadline = std::min(deadline, Entry.Since + std::max(Entry.GraceMs, Pace.TimeLimitMs));
    return deadline;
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
            std::lock_guard<std::mutex> g(FAdoptedLock);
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
}

TTCPServeThread* TTCPServer::FreeOrNewThread(uint32_t Cap) {
    for (const TPoolEntry& e : FPool)
        if (!e.Thread->Busy) return e.Thread;
    if (FPool.size() >= (Cap ? Cap : MaxConnections.load())) return nullptr;
    std::unique_ptr<TTCPServeThread> made = FServeThreadClass();
    ++TotalCreated;
    made->ID = TotalCreated;
    made->FServer = this;
    TTCPServeThread* thread = made.release();  // frees itself once started
    FPool.push_back({thread, std::string(), -1, std::string()});
    return thread;
}

TTCPServer::TPoolEntry* TTCPServer::EntryOf(const TTCPServeThread* Thread) {
    for (TPoolEntry& e : FPool)
        if (e.Thread == Thread) return &e;
    return nullptr;
}

bool TTCPServer::EvictLongestIdle(TNotes& Notes) {
    // A thread may start working between the look and the claim; then the
    // next-longest idle one is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        TTCPServeThread* oldest = nullptr;
        uint64_t since = 0;
        for (const TPoolEntry& e : FPool) {
            uint64_t s = 0;
            if (!e.Thread->Going() && e.Thread->IdleSinceMs(s) && (!oldest || s < since)) {
                oldest = e.Thread;
                since = s;
            }
        }
        if (!oldest) return false;
        if (!oldest->ClaimForEviction(since)) continue;
        oldest->Socket->Shutdown();
        const uint64_t idleMs = MonotonicMs() + 2 - since;
        Notes.emplace_back("idle connections closed for room",
                           "Connections limit reached: closed the longest idle connection (idle " +
                               std::to_string(idleMs) + " ms; Port: " + Port() + ")");
        return true;
    }
    return false;
}

bool TTCPServer::MayGiveWay(const TTCPServeThread& Thread, uint64_t Since, uint64_t Mark) {
    return Thread.Busy && !Thread.Going() && Since != 0 && Mark != kWorking && Mark != kEvicted;
}

double TTCPServer::MovedMs(const TTCPServeThread& Thread, uint64_t Since, uint64_t Mark) {
    // The mark is 2 + when it falls behind: its start, the grace and the
    // rate's time for what it moved. A body's bytes that were in when it
    // began are no part of its pace.
    const double waited = Thread.FBodySince.load() ? double(Thread.FBodyWaitingMs.load()) : 0.0;
    return std::max(0.0, double(Mark - 2) - double(Since) - double(kBodyGraceMs) - waited);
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
    // is working on a request or already going. Cost: one walk of the pool,
    // and sorting its candidates.
    const uint64_t now = MonotonicMs();
    struct TCandidate {
        TTCPServeThread* Thread;
        const TPoolEntry* Entry;
        uint64_t Since;
        double Moved;  // ms of the rate's time for what it moved, grace excluded
        double Pace;
    };
    std::vector<TCandidate> candidates;
    for (const TPoolEntry& e : FPool) {
        TTCPServeThread* t = e.Thread;
        const uint64_t s = BodiesOnly ? t->FBodySince.load() : t->TransferSince();
        const uint64_t m = t->FIdleMark.load();
        if (t == Except || !MayGiveWay(*t, s, m) || now - s < MinAgeMs) continue;
        if (Peers && !Peers(e.Peer)) continue;
        const double moved = MovedMs(*t, s, m);
        const double age = double(now - std::min(s, now)) + double(kBodyGraceMs);
        candidates.push_back({t, &e, s, moved, (double(kBodyGraceMs) + moved) / age});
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
    // A body already closed for room, whose thread has not yet seen it, is
    // passed over: choosing it again would close nothing, and on a busy host
    // one such body kept every later body of its address from giving way.
    // So is one whose claim failed because its body was in by then.
    for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) {
        const TCandidate& c = candidates[i];
        if (!c.Thread->ClaimBodyForEviction()) continue;
        c.Thread->Socket->Shutdown();
        Notes.emplace_back("bodies in progress closed for room",
                           "Connections limit reached: closed the body in progress least ahead of "
                           "its pace (for " +
                               std::to_string(now - c.Since) + " ms, at " +
                               std::to_string(int(c.Pace * 100)) +
                               " % of the minimum rate's pace; Address: " + c.Entry->Peer +
                               "; Port: " + Port() + ")");
        return true;
    }
    return false;
}

bool TTCPServer::EvictIdleFrom(const TPeerFilter& Peers, uint64_t MinAgeMs, TNotes& Notes) {
    const uint64_t now = MonotonicMs();
    for (int attempt = 0; attempt < 3; ++attempt) {
        TTCPServeThread* oldest = nullptr;
        uint64_t since = 0;
        for (const TPoolEntry& e : FPool) {
            uint64_t s = 0;
            if (Peers(e.Peer) && !e.Thread->Going() && e.Thread->IdleSinceMs(s) &&
                now + 2 - std::min(s, now + 2) >= MinAgeMs && (!oldest || s < since)) {
                oldest = e.Thread;
                since = s;
            }
        }
        if (!oldest) return false;
        if (!oldest->ClaimForEviction(since)) continue;
        oldest->Socket->Shutdown();
        Notes.emplace_back("idle connections closed for room",
                           "Connections limit of one address reached: closed its longest idle "
                           "connection (Address: " +
                               EntryOf(oldest)->Peer + "; Port: " + Port() + ")");
        return true;
    }
    return false;
}

bool TTCPServer::EvictFromAddresses(const TPeerFilter& Peers, TNotes& Notes) {
    // Connections kept open for nothing go first, then bodies (and answers)
    // that have taken a while; a connection that has only just come in,
    // waiting for its head, goes last.
    return EvictIdleFrom(Peers, kBodyGraceMs, Notes) ||
           EvictSlowestTransfer(Peers, kBodyGraceMs, nullptr, Notes) ||
           EvictIdleFrom(Peers, 0, Notes) || EvictSlowestTransfer(Peers, 0, nullptr, Notes);
}

uint32_t TTCPServer::CountFrom(const std::string& Peer, bool BodiesOnly) const {
    uint32_t n = 0;
    for (const TPoolEntry& e : FPool)
        if (e.Thread->Busy && !e.Thread->Going() && e.Peer == Peer &&
            (!BodiesOnly || e.Thread->FBodySince.load()))
            ++n;
    return n;
}

std::map<std::string, uint32_t> TTCPServer::Holdings(bool BodiesOnly) const {
    std::map<std::string, uint32_t> held;
    for (const TPoolEntry& e : FPool)
        if (e.Thread->Busy && !e.Thread->Going() && !e.Peer.empty() &&
            (!BodiesOnly || e.Thread->FBodySince.load()))
            ++held[e.Peer];
    return held;
}

std::vector<std::size_t> TTCPServer::BodyRoomOrder(const std::vector<TBodyInRoom>& Bodies,
                                                   uint32_t OwnBodies) {
    if (Bodies.empty()) return {};
    const double grace = double(kBodyGraceMs);
    std::vector<double> score;
    score.reserve(Bodies.size());
    for (const TBodyInRoom& b : Bodies)
        score.push_back((grace + std::max(0.0, b.MovedMs)) / (double(b.AgeMs) + grace));
    std::vector<double> sorted = score;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double middle = sorted[sorted.size() / 2];
    uint32_t most = 0;
    // Each body counts as its share of its address; the newcomer's address
    // shares the room too, also before it holds a body in it.
    double addresses = OwnBodies == 0 ? 1 : 0;
    for (const TBodyInRoom& b : Bodies) {
        most = std::max(most, b.AddressBodies);
        addresses += 1.0 / std::max<uint32_t>(b.AddressBodies, 1);
    }
    // The address holding most gives way only when it holds more than an
    // even share of the room and the newcomer's, with the new body, holds
    // no more than one. Each such closing moves a body from an address
    // holding more to one holding at least two fewer, so these closings
    // end once the room is shared evenly. (Once the address holding most
    // gave way only when it held more than twice the newcomer's: beside a
    // crowd of 32 addresses sharing a room of 75, a user with one save in
    // had its second answered busy for as long as the crowd lasted.)
    const double size = double(Bodies.size());
    const bool mostGives =
        double(OwnBodies + 1) * addresses <= size + 1e-9 && double(most) * addresses > size + 1e-9;
    // Bodies that have shown a pace below the middle go first; one still in
    // its grace only of an address holding most. (A body past its grace of
    // the address holding most once gave way too: beside a crowd spread
    // evenly, a user with three saves in flight was that address.)
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t i = 0; i < Bodies.size(); ++i) {
        if (Bodies[i].AgeMs >= kBodyGraceMs) {
            if (score[i] < middle) order.emplace_back(0, i);
        } else if (mostGives && Bodies[i].AddressBodies == most) {
            order.emplace_back(1, i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const auto& A, const auto& B) {
        return A.first != B.first ? A.first < B.first : score[A.second] < score[B.second];
    });
    std::vector<std::size_t> indices;
    for (const auto& o : order) indices.push_back(o.second);
    return indices;
}

bool TTCPServer::EvictForBodyRoom(const TTCPServeThread* Newcomer, uint32_t OwnBodies,
                                  TNotes& Notes) {
    const uint64_t now = MonotonicMs();
    const std::map<std::string, uint32_t> held = Holdings(true);
    std::vector<TBodyInRoom> bodies;
    std::vector<const TPoolEntry*> entries;
    for (const TPoolEntry& e : FPool) {
        TTCPServeThread* t = e.Thread;
        const uint64_t since = t->FBodySince.load();
        const uint64_t mark = t->FIdleMark.load();
        if (t == Newcomer || !MayGiveWay(*t, since, mark)) continue;
        const auto h = held.find(e.Peer);
        bodies.push_back({now - std::min(since, now), MovedMs(*t, since, mark),
                          h == held.end() ? 0u : h->second});
        entries.push_back(&e);
    }
    // A body already closed for room, whose thread has not yet seen it, is
    // passed over, as is one whose body was in by the time of its claim.
    const std::vector<std::size_t> order = BodyRoomOrder(bodies, OwnBodies);
    for (std::size_t i = 0; i < order.size() && i < 3; ++i) {
        const TPoolEntry& e = *entries[order[i]];
        if (!e.Thread->ClaimBodyForEviction()) continue;
        e.Thread->Socket->Shutdown();
        Notes.emplace_back("bodies in progress closed for room",
                           "Connections limit reached: closed the body in progress least ahead of "
                           "its pace (for " +
                               std::to_string(bodies[order[i]].AgeMs) + " ms; Address: " + e.Peer +
                               "; Port: " + Port() + ")");
        return true;
    }
    return false;
}

bool TTCPServer::BodyStarting(TTCPServeThread* Thread, bool AlreadyIn) {
    TNotes notes;
    bool room = true;
    {
        TMutexLock g(FPoolLock);
        const TPoolEntry* own = EntryOf(Thread);
        const std::string peer = own ? own->Peer : std::string();
        const uint32_t share = MaxBodiesPerAddress.load();
        const uint32_t ownBodies = peer.empty() ? 0 : CountFrom(peer, true);
        if (share && !peer.empty() && ownBodies >= share)
            EvictSlowestTransfer([&](const std::string& P) { return P == peer; }, 0, Thread, notes,
                                 true);
        // Bodies of all addresses together keep a quarter of the pool for
        // other work. Past that, a body gives way only as BodyRoomOrder
        // allows; else the new one gets the busy answer. (Each new body once
        // closed the body least ahead of its pace at once: a crowd from many
        // addresses then closed its own bodies within milliseconds of their
        // start, so every body was too young to tell its pace, and a
        // legitimate save was closed as often as the crowd's.)
        const uint32_t max = MaxConnections.load();
        const uint32_t bodyRoom = max - max / 4;
        uint32_t bodies = 0;
        for (const TPoolEntry& e : FPool)
            bodies += e.Thread != Thread && e.Thread->Busy && !e.Thread->Going() &&
                      e.Thread->FBodySince.load() != 0;
        if (!AlreadyIn && bodyRoom && bodies >= bodyRoom &&
            !EvictForBodyRoom(Thread, ownBodies, notes)) {
            room = false;
            notes.emplace_back("bodies over the room",
                               "Connections limit reached: no body in progress gives way for a "
                               "new one (Bodies: " +
                                   std::to_string(bodies) + "; Address: " + peer +
                                   "; Port: " + Port() + ")");
        }
        if (room) Thread->FBodySince = std::max<uint64_t>(MonotonicMs(), 1);
    }
    LogNotes(notes);
    return room;
}

uint32_t TTCPServer::TotalCreatedCount() {
    TMutexLock g(FPoolLock);
    return TotalCreated;
}

void TTCPServer::HandOverTo(TTCPServeThread* thread, int fd) {
    thread->Socket->SetSocket(fd);
    thread->Socket->SetLinger(true, 5000);
    thread->Socket->SetMaxLineLength(MaxHeaderLineLength.load());
    thread->Socket->OnMonitor = OnMonitor;
    thread->ReceiveTimeout = ReceiveTimeout.load();
    thread->OnRemove = [this](TTCPServeThread* t) { RemoveThread(t); };
    thread->OnLog = OnLog;
    SetupServeThread(thread);
    thread->HandOver();
}

void TTCPServer::SetupServeThread(TTCPServeThread*) {}

void TTCPServer::RemoveThread(TTCPServeThread* Thread) {
    try {
        TMutexLock g(FPoolLock);
        auto it = std::find_if(FPool.begin(), FPool.end(),
                               [&](const TPoolEntry& e) { return e.Thread == Thread; });
        if (it != FPool.end()) FPool.erase(it);
        FPoolEmpty.notify_all();
    } catch (...) {
        // Called from an ending thread's destructor, which must not throw.
    }
}

bool TTCPServer::LeaveWhenIdle(TTCPServeThread* Thread) {
    TMutexLock g(FPoolLock);
    if (Thread->Busy) return false;
    auto it = std::find_if(FPool.begin(), FPool.end(),
                           [&](const TPoolEntry& e) { return e.Thread == Thread; });
    if (it != FPool.end()) FPool.erase(it);
    Thread->OnRemove = nullptr;
    ++FThreadsEnded;
    FPoolEmpty.notify_all();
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
    for (const TPoolEntry& e : FPool)
        n += e.Thread->Busy && !e.Thread->Going() && e.Thread->FBodySince.load() != 0;
    return n;
}

int TTCPServer::PoolCount() {
    TMutexLock g(FPoolLock);
    return static_cast<int>(FPool.size());
}

void TTCPServer::StopListener() {
    Terminate();
    WaitFor();
}

void TTCPServer::StopAll() {
    StopListener();
    TMutexLock g(FPoolLock);
    for (const TPoolEntry& e : FPool) e.Thread->Terminate();
    // Ending threads remove themselves; give them the grace period first.
    const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (!FPool.empty() &&
           FPoolEmpty.wait_until(FPoolLock, graceEnd) != std::cv_status::timeout) {}
    if (FPool.empty()) return;
    // A thread still here is blocked in a read, a send or a handler. Killing it
    // could leave a lock held, so its connection is cut instead and the thread
    // is waited for: it then ends on its own.
    for (const TPoolEntry& e : FPool) e.Thread->Socket->Shutdown();
    while (!FPool.empty()) FPoolEmpty.wait(FPoolLock);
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
        for (const TPoolEntry& e : FPool) {
            std::string own;
            e.Thread->GetStatusText(own);
            lines.push_back(own);
        }
        Text = JoinLines(lines);
    } catch (...) {
        Text.clear();
    }
}

// ---------------------------------------------------------------------------
// THTTPServeThread

THTTPServeThread::THTTPServeThread() : Info(std::make_unique<THTTPBackendInfo>()) {}

THTTPServeThread::~THTTPServeThread() = default;

void THTTPServeThread::PublishStatus(bool Started) {
    std::lock_guard<std::mutex> g(FStatusLock);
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
        std::lock_guard<std::mutex> g(FStatusLock);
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
    const int64_t left = int64_t(HeadTimeout) - int64_t(ServerTickCount() - FHeadStart);
    if (left <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(left, ReceiveTimeout));
}

int THTTPServeThread::ReceiveHeaders(const std::string& RequestLine) {
    Info->Clear();
    std::string upper = UpperCase(RequestLine);
    if (!StartsWith(upper, "GET") && !StartsWith(upper, "POST")) {
        LogRefusal("invalid method", "Invalid method " + limits::LogField(RequestLine));
        return 1;
    }
    std::size_t b1 = RequestLine.find(' ');
    if (b1 != std::string::npos) {
        std::size_t b2 = RequestLine.find(' ', b1 + 1);
        Info->URI =
            RequestLine.substr(b1 + 1, b2 == std::string::npos ? std::string::npos : b2 - b1 - 1);
    }
    int count = 0;
    const std::string headLate =
        "THTTPServeThread.ReceiveHeaders. Invalid request: head not "
        "complete within " +
        std::to_string(HeadTimeout) + " ms";
    for (;;) {
        const int timeout = HeadReadTimeout();
        if (timeout <= 0) {
            LogRefusal("slow request head", headLate);
            return 1;
        }
        std::string line = Socket->RecvString(timeout);
        // A read cut short to the head's deadline timed out on that deadline.
        if (Socket->LastError() == TTCPServerSocket::ErrTimeout && timeout < ReceiveTimeout) {
            LogRefusal("slow request head", headLate);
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
        if (++count > 50) {
            LogRefusal("too many header lines",
                       "THTTPServeThread.ReceiveHeaders. Invalid request: exceeded maximum "
                       "number of header lines: " +
                           std::to_string(count));
            return 1;
        }
        Info->RequestHeaders.push_back(line);
        std::string up = UpperCase(line);
        if (StartsWith(up, "AUTHORIZATION: BASIC ")) {
            std::string decoded = Base64DecodeString(line.substr(21));
            std::size_t colon = decoded.find(':');
            Info->Login = decoded.substr(0, colon);
            Info->Password = colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
        } else if (StartsWith(up, "CONTENT-TYPE:")) {
            Info->ContentType = Trim(HeaderValue(line));
        } else if (StartsWith(up, "CONTENT-LENGTH:")) {
            // Anything but plain digits, or two lengths that differ, would let
            // the body be taken for a second request: the request is refused.
            int64_t n = 0;
            if (!ParseContentLength(Trim(HeaderValue(line)), n) ||
                (FLengthSeen && n != FDeclaredLength))
                FBadLength = true;
            FLengthSeen = true;
            FDeclaredLength = n;
            Info->ContentLength = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
        } else if (StartsWith(up, "CONTENT-ENCODING")) {
            Info->ContentEncoding = LowerCase(Trim(HeaderValue(line)));
        } else if (StartsWith(up, "ACCEPT-ENCODING")) {
            Info->AcceptEncoding = LowerCase(Trim(HeaderValue(line)));
        } else if (StartsWith(up, "CONNECTION:")) {
            Info->KeepAlive = UpperCase(Trim(HeaderValue(line))) != "CLOSE";
        } else if (StartsWith(up, "TRANSFER-ENCODING:")) {
            // No transfer coding is decoded here: a chunked body read as
            // Content-Length bytes would be taken for an empty request and
            // its chunks for the next one.
            FUnknownCoding = true;
        }
    }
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
    const std::string head =
        BuildReplyHead(*Info, Info->ReplyStream ? Info->ReplyStream->Size() : 0);
    TStream* body = Info->ReplyStream;
    const char* data = nullptr;
    std::size_t length = 0;
    std::string copy;
    if (body && body->Size() > 0) {
        if (auto* mem = dynamic_cast<TMemoryStream*>(body)) {
            data = reinterpret_cast<const char*>(mem->Memory());
            length = static_cast<std::size_t>(mem->Size());
        } else {
            copy.assign(static_cast<std::size_t>(body->Size()), '\0');
            body->Seek(0, soBeginning);
            body->Read(copy.data(), static_cast<int32_t>(copy.size()));
            data = copy.data();
            length = copy.size();
        }
    }
    if (length > std::size_t(limits::kBudgetFreeBytes)) return SendLargeAnswer(head, data, length);
    // Head and body leave together: one system call and, for a small reply,
    // one segment instead of two.
    bool headSent = false;
    if (!Socket->SendBuffers(head.data(), head.size(), data, length, &headSent)) {
        // A client that leaves before its answer can do so as often as it likes.
        LogRefusal("answer not delivered",
                   std::string(headSent ? "THTTPServeThread.SendResponse: ("
                                        : "THTTPServeThread.SendHeaders: (") +
                       std::to_string(Socket->LastError()) + ") " + Socket->LastErrorDesc());
        return Socket->LastError();
    }
    return 0;
}

int THTTPServeThread::SendLargeAnswer(const std::string& Head, const char* Data,
                                      std::size_t Length) {
    // What a large answer holds counts against the request memory budget
    // until it is out, so that readers who take their time cannot make the
    // server hold more than the budget whatever their number; one that does
    // not fit gets the busy answer instead, and its memory goes back at once.
    limits::TBudgetTicket answerBytes;
    if (!answerBytes.Take(static_cast<int64_t>(Length))) {
        LogRefusal("memory budget",
                   "Send Response: no room in the request memory budget for an "
                   "answer of " +
                       std::to_string(Length) + " bytes");
        Info->ClearReply();
        ReplyStream->Clear();
        Info->ReplyStream = ReplyStream.get();
        limits::SetBusyAnswer(*Info);
        const std::string busy = BuildReplyHead(*Info, 0);
        MarkLeaving();
        Socket->SendBuffers(busy.data(), busy.size(), nullptr, 0);
        return TTCPServerSocket::ErrConnClosed;
    }
    // The reader must keep up the same minimum rate as a body's sender: what
    // it has taken earns time, never more than BodyTimeout ahead, so a
    // reader that stalls or trickles is dropped within about BodyTimeout
    // after the socket buffers are full. While it lags behind that pace a
    // full pool may close it as it would an idle connection, and it counts
    // as a transfer in progress the address holding most gives up first.
    // Sent in pieces, so each wait is bounded by what is left of the pace.
    constexpr std::size_t kPiece = 16384;
    // The kernel's send buffer would otherwise grow to megabytes for one
    // slow reader, holding the answer out of sight of the pace and the
    // budget; a fixed quarter MiB keeps a fast reader fast on loopback and LAN.
    if (const int fd = Socket->Socket(); fd >= 0) {
        const int sendBuffer = 256 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    }
    const bool paced = BodyTimeout > 0 && BodyMinRate > 0;
    const double msPerByte = paced ? 1000.0 / BodyMinRate : 0.0;
    const uint64_t start = MonotonicMs();
    double deadline = double(start) + (paced ? double(BodyTimeout) : double(INT_MAX));
    BeginAnswer();
    struct TEnd {
        THTTPServeThread* T;
        int SendTimeout;
        ~TEnd() {
            T->EndAnswer();
            T->Socket->SetSendTimeout(SendTimeout);
        }
    } end{this, Socket->SendTimeout()};
    std::size_t sent = 0;
    bool headSent = false;
    while (!headSent || sent < Length) {
        if (paced) LagFrom(start + kBodyGraceMs + static_cast<uint64_t>(double(sent) * msPerByte));
        const double left = deadline - double(MonotonicMs());
        const std::size_t n = std::min(kPiece, Length - sent);
        bool pieceHeadSent = headSent;
        bool ok = left > 0;
        if (ok) {
            Socket->SetSendTimeout(static_cast<int>(std::min(left + 1, double(INT_MAX))));
            ok = headSent ? Socket->SendBuffer(Data + sent, n)
                          : Socket->SendBuffers(Head.data(), Head.size(), Data, n, &pieceHeadSent);
        }
        if (!ok) {
            if (left <= 0 || Socket->LastError() == TTCPServerSocket::ErrTimeout)
                LogRefusal("slow reader",
                           "Send Response: answer not read at " + std::to_string(BodyMinRate) +
                               " bytes/s within " + std::to_string(BodyTimeout) + " ms (" +
                               std::to_string(sent) + " of " + std::to_string(Length) + " bytes)");
            else
                LogRefusal("answer not delivered",
                           std::string(pieceHeadSent ? "THTTPServeThread.SendResponse: ("
                                                     : "THTTPServeThread.SendHeaders: (") +
                               std::to_string(Socket->LastError()) + ") " +
                               Socket->LastErrorDesc());
            return Socket->LastError() ? Socket->LastError() : TTCPServerSocket::ErrTimeout;
        }
        headSent = true;
        sent += n;
        if (paced)
            deadline = std::min(deadline + double(n) * msPerByte,
                                double(MonotonicMs()) + double(BodyTimeout));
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
    MarkLeaving();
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

void THTTPServeThread::SendBusy() {
    Info->ClearReply();
    Info->ReplyStream = ReplyStream.get();
    ReplyStream->Clear();
    limits::SetBusyAnswer(*Info);
    SendEarlyAnswer(uint64_t(std::max<int64_t>(Info->ContentLength, 0)));
}

void THTTPServeThread::CountCommand(uint32_t CommandStart) {
    uint32_t now = ServerTickCount();
    PublishStatus(false);
    std::lock_guard<std::mutex> g(FStatusLock);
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
    // The allocator keeps freed heap memory for reuse; after a large request
    // it goes back to the system instead of staying resident.
    if (released) ::malloc_trim(0);
}

bool THTTPServeThread::WaitForRequestLine(std::string& Line) {
    EnterIdle();
    const uint32_t waitStart = ServerTickCount();
    const uint32_t keepAlive = static_cast<uint32_t>(std::abs(static_cast<long>(KeepAliveTimeout)));
    bool headStarted = false;
    while (!Terminated() && Socket->Connected()) {
        if (Socket->ReceiveWithin(kPollStep)) {
            // The head's deadline runs from its first byte, over every line.
            if (!headStarted) FHeadStart = ServerTickCount();
            headStarted = true;
            const int timeout = HeadReadTimeout();
            Line = timeout > 0 ? Socket->RecvString(timeout) : std::string();
            if (timeout <= 0 || Socket->LastError() != 0) {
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
        } else {
            Yield();
        }
        if (ServerTickCount() - waitStart > keepAlive) break;
    }
    return false;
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
    const uint32_t bodyStart = ServerTickCount();
    if (Info->ContentLength > 0) {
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
        limits::TBudgetTicket bodyBytes;
        bool noRoom = false;
        auto room = [&](std::size_t Needed) {
            if (Needed <= static_cast<std::size_t>(body->Capacity())) return true;
            const auto grown =
                std::min(declared, std::max({Needed, static_cast<std::size_t>(body->Capacity()) * 2,
                                             static_cast<std::size_t>(limits::kBudgetFreeBytes)}));
            if (!bodyBytes.Grow(static_cast<int64_t>(grown))) return false;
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
        auto allowance = [&] {
            if (noRoom) return 0;
            const double left = deadline - double(MonotonicMs());
            return left <= 0 ? 0 : static_cast<int>(std::min(left + 1, double(INT_MAX)));
        };
        const bool ok = Socket->RecvBlock(declared, ReceiveTimeout, sink, allowance);
        if (!LeaveIdle()) {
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
            SendBusy();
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
        // What the handler holds of the body stays counted until the answer
        // is out.
        FBodyBytes = std::move(bodyBytes);
    }
    Info->ReceivePostDataTime = ServerTickCount() - bodyStart;
    return true;
}

bool THTTPServeThread::ServeRequest() {
    std::string line;
    if (!WaitForRequestLine(line)) return false;
    const uint32_t commandStart = ServerTickCount();
    {
        std::lock_guard<std::mutex> g(FStatusLock);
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
        return false;
    }
    // A full pool may have closed this connection while its head arrived.
    if (!LeaveIdle()) return false;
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
        return false;
    }
    if (!CheckBeforeBody()) {
        CountCommand(commandStart);
        return false;
    }
    // Large bodies in flight share one memory budget, taken as they arrive.
    if (!ReceiveBody()) {
        FBodyBytes.Reset();
        CountCommand(commandStart);
        ReleaseLargeStreams();
        return false;
    }
    CallRequestHandler();
    const uint32_t sendStart = ServerTickCount();
    const int sent = SendResponse();
    // Only now: a connection still sending its answer is working, not as
    // good as gone (a slow reader's answer may take minutes).
    if (!Info->KeepAlive) MarkLeaving();
    Info->SendResponseTime = ServerTickCount() - sendStart;
    CountCommand(commandStart);
    FBodyBytes.Reset();
    ReleaseLargeStreams();
    return sent == 0 && Info->KeepAlive && !Terminated() && Socket->Connected();
}

void THTTPServeThread::ProcessConnection() {
    if (!OnRequest) return;
    // Whatever serving a connection logs, its client caused.
    TLogClientScope client;
    // Made here, on this thread, not by the listener: filling fresh memory is
    // slow enough that a burst of new connections would queue behind it.
    if (!RequestStream) RequestStream = std::make_unique<TMemoryStream>(32768, -1, 32768);
    if (!ReplyStream) ReplyStream = std::make_unique<TMemoryStream>(32768, -1, 32768);
    while (ServeRequest()) {}
    ReleaseLargeStreams();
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
    t->KeepAliveTimeout = KeepAliveTimeout.load();
    t->HeadTimeout = HeadTimeout.load();
    t->BodyTimeout = BodyTimeout.load();
    t->BodyMinRate = BodyMinRate.load();
    t->BodyTimeLimit = BodyTimeLimit.load();
    t->MaxRequestSize = MaxRequestSize.load();
    t->OnRequest = OnRequest;
    t->OnCheckRequest = OnCheckRequest;
}
