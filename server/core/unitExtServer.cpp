#include "server/core/unitExtServer.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/unitExceptions.h"
#include "base/unitGZip.h"
#include "base/unitLog.h"
#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"
#include "base/unitTemplateVars.h"
#include "base/unitXMLOptions.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAdmission.h"

namespace {

// The status of every connection thread goes into the log at most this often
// when a module pool is full.
constexpr uint64_t kPoolDumpIntervalMs = 60000;

constexpr int32_t kDefaultMaxCount = 80;

// How long a request waits for an instance of a full module pool before it
// gets the busy answer; the wait is woken by each instance given back, and
// looks at the server's stop this often.
using admission::kInstanceWaitMs;
constexpr int kInstanceWaitSliceMs = 250;
constexpr int kUnzipBlock = 10240;

// A whole decimal number (optional sign, blanks around); false otherwise.
bool ParseInt64(const std::string& text, int64_t& value) {
    std::string_view s(text);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return TryParseDecimal(s, value);
}

// Creates the folder with its parents; errors leave it to the later users.
std::string PrepareFolder(const std::string& folder) {
    if (folder.empty()) return folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string withSlash = folder;
    AddTrailingBackslash(withSlash);
    return withSlash;
}

bool ReadFileWithRetries(const std::string& name, std::string& text) {
    for (int i = 0; i < 10; ++i) {
        std::ifstream in(name, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (!in.bad()) {
                text = ss.str();
                return true;
            }
        }
        thread_local std::mt19937 gen{std::random_device{}()};
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 99)(gen)));
    }
    return false;
}

void SafeWriteLog(const std::string& name, const std::string& line) {
    try {
        WriteLog(name, line);
    } catch (...) {
        // Log writers never raise into the request; a lost line is all it costs.
    }
}

// Puts a request's body and reply streams back when a step that replaced
// them (unzipped body, reply to be zipped) ends, however it ends.
class TStreamsGuard {
public:
    explicit TStreamsGuard(THTTPBackendInfo& Info)
        : FInfo(Info), FRequest(Info.RequestStream), FReply(Info.ReplyStream) {}
    ~TStreamsGuard() {
        FInfo.RequestStream = FRequest;
        FInfo.ReplyStream = FReply;
    }
    TStreamsGuard(const TStreamsGuard&) = delete;
    TStreamsGuard& operator=(const TStreamsGuard&) = delete;
    TStream* Reply() const { return FReply; }

private:
    THTTPBackendInfo& FInfo;
    TStream* FRequest;
    TStream* FReply;
};

bool StartsWithNoCase(const char* p, std::size_t n, const char* prefix) {
    std::size_t k = std::strlen(prefix);
    if (n < k) return false;
    for (std::size_t i = 0; i < k; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string HTMLEscape(const std::string& Text) {
    return EscapeHTML(Text);
}

// ---------------------------------------------------------------------------

TExtServer::TExtServer(int32_t Port, int32_t AutoPortRange, bool SkipWhenNoHook, bool UseACL,
                       int32_t ExplicitPort)
    : FUseACL(UseACL), FSkipWhenNoHook(SkipWhenNoHook) {
    FInstanceWaitMs = kInstanceWaitMs;
    if (UseACL) FACL = std::make_unique<TExtServerACL>();
    InitExtServerModules(FACL.get());
    int32_t port = ExplicitPort != 0 ? ExplicitPort : Port;
    FHTTPServer = std::make_unique<THTTPServer>(static_cast<uint16_t>(port));
    if (AutoPortRange > 0 && Port < 65535) {
        FHTTPServer->AutoPortSelection = true;
        FHTTPServer->AutoPortFirst = Port + 1;
        FHTTPServer->AutoPortLast = std::min<int32_t>(Port + AutoPortRange, 65535);
    }
    FHTTPServer->ReceiveTimeout = 30000;
    FHTTPServer->MaxRequestSize = DefaultMaxRequestSize;
    FHTTPServer->MaxHeaderLineLength = DefaultMaxHeaderLineLength;
    FHTTPServer->OnLog = [this](const std::string& Text, int Level) { LogError(Text, Level); };
    FHTTPServer->OnMonitor = [this](TTCPServerSocket* S, bool W, const void* B, int L) {
        MonitorTraffic(S, W, B, L);
    };
    FHTTPServer->OnRequest = [this](THTTPBackendInfo& Info) { DispatchRequest(Info); };
    FHTTPServer->OnCheckRequest = [this](THTTPBackendInfo& Info) { return CheckRequest(Info); };
}

TExtServer::~TExtServer() {
    // The HTTP server stops every connection thread before the modules go.
    // Those threads read FHTTPServer until they end (a request waiting for a
    // module instance looks whether the server stops), so the server is
    // destroyed while the member still points at it, and the member lets go
    // of it only then: reset() would clear it before stopping the threads.
    delete FHTTPServer.get();
    (void)FHTTPServer.release();
    DoneExtServerModules();
    {
        TMutexLock g(FModulesCS);
        FFirstPool = nullptr;
        try {
            while (!FInstances.empty()) FInstances.pop_back();
        } catch (...) {
            // A module that fails to go away ends the loop; the rest goes with the list.
        }
        FPools.clear();
    }
    if (FTrafficMonitor) {
        std::lock_guard<TCriticalSection> g(FTrafficCS);
        if (FTrafficReceived > 0)
            SafeWriteLog("traffic.log", "<<<< " + std::to_string(FTrafficReceived));
        if (FTrafficSent > 0) SafeWriteLog("traffic.log", ">>>> " + std::to_string(FTrafficSent));
    }
}

void TExtServer::Start() {
    FHTTPServer->Start();
}

std::string TExtServer::Setting(const std::string& Name) {
    TMutexLock g(FSettingsLock);
    return FSettings.Items(Name);
}

std::string TExtServer::SettingsText() {
    TMutexLock g(FSettingsLock);
    return FSettingsText;
}

std::string TExtServer::ErrorPagesDir() {
    TMutexLock g(FSettingsLock);
    return FErrorPagesDir;
}

std::string TExtServer::FolderInUse(const std::string& SettingName, const std::string& Stored) {
    std::string v = Setting(SettingName);
    return PrepareFolder(v.empty() ? Stored : v);
}

void TExtServer::SetTimeout(int32_t Ms) {
    int32_t inUse;
    {
        TMutexLock g(FSettingsLock);
        FTimeout = Ms;
        int64_t v = 0;
        if (ParseInt64(FSettings.Items("Timeout"), v) && v > 0 && v <= INT32_MAX)
            inUse = static_cast<int32_t>(v);
        else
            inUse = FTimeout > 0 ? FTimeout : 30000;
    }
    FHTTPServer->ReceiveTimeout = inUse;
}

void TExtServer::SetErrorsDir(const std::string& Folder) {
    {
        TMutexLock g(FSettingsLock);
        FErrorsDir = Folder;
    }
    std::string inUse = FolderInUse("ErrorsDir", Folder);
    TMutexLock g(FSettingsLock);
    FErrorPagesDir = inUse;
}

void TExtServer::SetLogsDir(const std::string& Folder) {
    {
        TMutexLock g(FSettingsLock);
        FLogsDir = Folder;
    }
    std::string inUse = FolderInUse("LogsDir", Folder);
    if (inUse.empty()) return;
    SetLogFolder(inUse);
    for (const char* name : {"access.log", "errors.log", "hooks.log", "traffic.log"})
        RegisterLog(name, true, false, inUse + name);
}

void TExtServer::SetACLDir(const std::string& Folder) {
    {
        TMutexLock g(FSettingsLock);
        FACLDir = Folder;
    }
    std::string inUse = FolderInUse("ACLDir", Folder);
    if (FUseACL && FACL) FACL->SetFolder(inUse, false);
}

void TExtServer::ApplySettings(const std::string& Text) {
    std::string aclDir, oldACLDir, storedACLDir;
    int32_t timeout;
    std::string errorsDir, logsDir;
    {
        TMutexLock g(FSettingsLock);
        if (Text == FSettingsText) return;
        oldACLDir = FSettings.Items("ACLDir");
        FSettings.SetText(Text);
        FSettingsText = Text;
        FSettingsGeneration.fetch_add(1);
        int64_t v = 0;
        int64_t maxConn = ParseInt64(FSettings.Items("MaxClientConnections"), v) ? v : 100;
        maxConn = std::clamp<int64_t>(maxConn, 100, 500);
        FHTTPServer->MaxConnections = static_cast<uint32_t>(maxConn);
        // Size limits: a request body, its unzipped form and one header line.
        FHTTPServer->MaxRequestSize =
            ParseInt64(FSettings.Items("MaxRequestSize"), v) && v > 0 ? v : DefaultMaxRequestSize;
        FMaxUnzippedRequestSize = ParseInt64(FSettings.Items("MaxUnzippedRequestSize"), v) && v > 0
                                      ? v
                                      : DefaultMaxUnzippedRequestSize;
        limits::TMemoryBudget::Server().SetLimit(limits::PositiveSetting(
            FSettings, limits::kRequestMemoryBudget, limits::DefaultRequestMemoryBudget));
        FHTTPServer->HeadTimeout =
            ParseInt64(FSettings.Items("RequestHeadTimeout"), v) && v > 0 && v <= INT32_MAX
                ? static_cast<int32_t>(v)
                : DefaultHeadTimeout;
        // Only a setting replaces the time the threads were made with.
        if (!Trim(FSettings.Items(limits::kIdleThreadTimeout)).empty())
            TTCPServeThread::SetIdleLimit(static_cast<uint32_t>(
                std::min<int64_t>(limits::PositiveSetting(FSettings, limits::kIdleThreadTimeout,
                                                          limits::DefaultIdleThreadTimeout),
                                  INT32_MAX)));
        FHTTPServer->BodyTimeout = static_cast<int32_t>(
            std::min<int64_t>(limits::PositiveSetting(FSettings, limits::kRequestBodyTimeout,
                                                      limits::DefaultRequestBodyTimeout),
                              INT32_MAX));
        FHTTPServer->BodyMinRate = static_cast<int32_t>(
            std::min<int64_t>(limits::PositiveSetting(FSettings, limits::kRequestBodyMinRate,
                                                      limits::DefaultRequestBodyMinRate),
                              INT32_MAX));
        FHTTPServer->BodyTimeLimit = static_cast<int32_t>(
            std::min<int64_t>(limits::PositiveSetting(FSettings, limits::kRequestBodyTimeLimit,
                                                      limits::DefaultRequestBodyTimeLimit),
                              INT32_MAX));
        FHTTPServer->MaxConnectionsPerAddress = static_cast<uint32_t>(
            std::min<int64_t>(limits::PositiveSetting(FSettings, limits::kMaxConnectionsPerAddress,
                                                      limits::DefaultMaxConnectionsPerAddress),
                              UINT32_MAX));
        FHTTPServer->MaxBodiesPerAddress = static_cast<uint32_t>(
            std::min<int64_t>(limits::PositiveSetting(FSettings, limits::kMaxBodiesPerAddress,
                                                      limits::DefaultMaxBodiesPerAddress),
                              UINT32_MAX));
        FHTTPServer->MaxHeaderLineLength = ParseInt64(FSettings.Items("MaxHeaderLineLength"), v) &&
                                                   v >= 256 && v <= (int64_t(1) << 24)
                                               ? static_cast<uint32_t>(v)
                                               : DefaultMaxHeaderLineLength;
        aclDir = FSettings.Items("ACLDir");
        storedACLDir = FACLDir;
        timeout = FTimeout;
        errorsDir = FErrorsDir;
        logsDir = FLogsDir;
    }
    if (aclDir != oldACLDir) {
        std::string folder = PrepareFolder(aclDir.empty() ? storedACLDir : aclDir);
        if (FUseACL && FACL) FACL->SetFolder(folder, true);
    }
    SetTimeout(timeout);
    SetErrorsDir(errorsDir);
    SetLogsDir(logsDir);
    std::lock_guard<TCriticalSection> g(FTrafficCS);
    FAccessMonitor = Setting("Enable Access Monitor") == "TRUE";
    FHookMonitor = Setting("Enable Hook Monitor") == "TRUE";
    FErrorMonitor = Setting("Enable Error Monitor") != "FALSE";
    FTrafficMonitor = Setting("Enable Traffic Monitor") == "TRUE";
    if (FUseACL && FACL) FACL->SetDisableAnonymous(Setting("Disable Anonymous Access") == "TRUE");
}

int32_t TExtServer::ReloadACL() {
    if (!FUseACL || !FACL) return 0;
    return FACL->LoadACL(true);
}

void TExtServer::GetStatusText(std::string& Text) {
    FHTTPServer->GetStatusText(Text);
}

int32_t TExtServer::GetListenPort() {
    int64_t v = 0;
    if (!ParseInt64(FHTTPServer->Port(), v) || v < INT32_MIN || v > INT32_MAX) return -1;
    return static_cast<int32_t>(v);
}

void TExtServer::SetPortBoundHandler(std::function<void(TTCPServer*)> Handler) {
    FOnPortBound = Handler;
    FHTTPServer->OnAutomaticallySelectedPortBinded = std::move(Handler);
}

int32_t TExtServer::ModuleLimit(const std::string& ModuleName) {
    int64_t v = 0;
    if (!ParseInt64(Setting(ModuleName + "_MaxCount"), v) || v < INT32_MIN || v > INT32_MAX)
        return kDefaultMaxCount;
    return static_cast<int32_t>(v);
}

bool TExtServer::GetModulesStatus(TDataList& List) {
    struct Entry {
        std::string Name, Owner;
        uint32_t LockTick;
    };
    std::vector<Entry> snapshot;
    // A stuck pool must not hang a status request: wait at most 800 ms.
    if (!FModulesCS.TryLockFor(800)) return false;
    {
        std::lock_guard<TMutex> g(FModulesCS, std::adopt_lock);
        try {
            std::string address;
            for (const TMadeInstance& m : FInstances) {
                Entry e{m.Instance->ModuleName(), std::string(), 0};
                m.Pool->SlotAt(m.Slot).Holder.Read(address, e.Owner, e.LockTick);
                snapshot.push_back(std::move(e));
            }
        } catch (...) {
            // Out of memory for the copy: the status shows what was copied.
        }
    }
    uint32_t now = ServerTickCount();
    std::vector<std::string> names;
    for (const Entry& e : snapshot) {
        TDataList* node = List.GetChildrenByName(e.Name, true);
        if (std::find(names.begin(), names.end(), e.Name) == names.end()) names.push_back(e.Name);
        node->IncInteger("Count", 1);
        if (node->FindItem("LockedCount", false) == nullptr) node->SetInteger("LockedCount", 0);
        if (node->FindItem("MaxLockedTime", false) == nullptr)
            node->SetLongWord("MaxLockedTime", 0);
        if (!e.Owner.empty()) {
            node->IncInteger("LockedCount", 1);
            uint32_t age = now - e.LockTick;
            if (age > node->GetLongWord("MaxLockedTime")) node->SetLongWord("MaxLockedTime", age);
            node->Add("mod_" + e.Owner)->SetAsLongWord(age);
        } else {
            node->Add("mod_")->SetAsString("&lt;&lt; Free Slot &gt;&gt;");
        }
    }
    for (const std::string& n : names)
        List.GetChildrenByName(n, true)->SetInteger("MaxAllowed", ModuleLimit(n));
    return true;
}

void TExtServer::LogError(const std::string& Text, int) {
    if (!FErrorMonitor) return;
    // Request targets and module names come from the peer: a line break in
    // them must not start a forged log line.
    std::string line = Text;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    SafeWriteLog("errors.log", line);
}

std::string TExtServer::RedactHooksBlock(TTCPServerSocket* Socket, const char* Data, int Length) {
    // Called under FTrafficCS. Reads may split a header line anywhere, so
    // whether the last line of a block may be an Authorization line is carried
    // to the next block, whose first line is then masked too.
    // Connection threads come and go; the map only needs the live sockets.
    if (FHookAuthState.size() > 4096) FHookAuthState.clear();
    bool& inAuth = FHookAuthState[Socket];
    const bool continued = inAuth;
    std::string out;
    std::size_t n = static_cast<std::size_t>(Length);
    std::size_t pos = 0;
    bool first = true;
    while (pos < n) {
        const char* lf = static_cast<const char*>(std::memchr(Data + pos, '\n', n - pos));
        std::size_t end = lf ? static_cast<std::size_t>(lf - Data) : n;
        std::size_t len = end - pos;
        bool continuation = first && continued;
        bool named = StartsWithNoCase(Data + pos, len, "authorization") ||
                     StartsWithNoCase(Data + pos, len, "proxy-authorization");
        if (!lf) {
            // The line goes on in the next block: a start that may still grow
            // into an Authorization header counts as one.
            std::string head(Data + pos, std::min<std::size_t>(len, 19));
            for (char& c : head)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            bool mayBe = len > 0 && (std::string("authorization").rfind(head, 0) == 0 ||
                                     std::string("proxy-authorization").rfind(head, 0) == 0);
            inAuth = continuation || named || mayBe;
        } else if (first) {
            inAuth = false;
        }
        if (continuation) {
            out += "***";
        } else if (named) {
            std::size_t colon = std::string(Data + pos, len).find(':');
            if (colon != std::string::npos)
                out.append(Data + pos, colon + 1).append(" ***");
            else
                out += "***";
        } else {
            out.append(Data + pos, len);
        }
        if (lf) out += '\n';
        pos = end + (lf ? 1 : 0);
        first = false;
    }
    return out;
}

void TExtServer::MonitorTraffic(TTCPServerSocket* Socket, bool Writing, const void* Buffer,
                                int Length) {
    // Called for every block read or written: with both monitors off (the
    // usual case) it must not make every connection queue for one lock.
    if (!FTrafficMonitor.load(std::memory_order_relaxed) &&
        !FHookMonitor.load(std::memory_order_relaxed))
        return;
    try {
        std::lock_guard<TCriticalSection> g(FTrafficCS);
        if (FTrafficMonitor) {
            if (Writing)
                FTrafficSent += static_cast<uint32_t>(Length);
            else
                FTrafficReceived += static_cast<uint32_t>(Length);
            uint32_t now = ServerTickCount();
            if (now - FTrafficFlushTick > 60000) {
                SafeWriteLog("traffic.log", "<<<< " + std::to_string(FTrafficReceived));
                SafeWriteLog("traffic.log", ">>>> " + std::to_string(FTrafficSent));
                FTrafficReceived = FTrafficSent = 0;
                FTrafficFlushTick = now;
            }
        }
        if (FHookMonitor) {
            // Credentials never reach this log.
            std::string text =
                Writing ? std::string(static_cast<const char*>(Buffer),
                                      static_cast<std::size_t>(Length))
                        : RedactHooksBlock(Socket, static_cast<const char*>(Buffer), Length);
            SafeWriteLog("hooks.log", text + "\r\n");
        }
    } catch (...) {
        // Called for every socket block: a monitor failure must not fail the read or send.
    }
}

void TExtServer::THolderNote::Write(const std::string& Address, const std::string& RequestUIN,
                                    uint32_t Tick) {
    // Six words of address and two of identifier, cut to fit (an address
    // is at most 45 characters; the identifier is only shown).
    char text[kWords * 8] = {};
    std::memcpy(text, Address.data(), std::min<std::size_t>(Address.size(), 47));
    std::memcpy(text + 48, RequestUIN.data(), std::min<std::size_t>(RequestUIN.size(), 15));
    // Each word is stored with release order after the odd sequence: a
    // reader that loads any of them (with acquire order) then sees the
    // sequence moved on. Plain stores on x86; no fence, which the thread
    // checker cannot follow.
    const uint32_t s = FSequence.load(std::memory_order_relaxed);
    FSequence.store(s + 1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kWords; ++i) {
        uint64_t w;
        std::memcpy(&w, text + i * 8, 8);
        FWords[i].store(w, std::memory_order_release);
    }
    FTick.store(Tick, std::memory_order_release);
    FHeld.store(true, std::memory_order_release);
    FSequence.store(s + 2, std::memory_order_release);
}

void TExtServer::THolderNote::Clear() {
    const uint32_t s = FSequence.load(std::memory_order_relaxed);
    FSequence.store(s + 1, std::memory_order_relaxed);
    FHeld.store(false, std::memory_order_release);
    FSequence.store(s + 2, std::memory_order_release);
}

bool TExtServer::THolderNote::Read(std::string& Address, std::string& RequestUIN,
                                   uint32_t& Tick) const {
    char text[kWords * 8 + 1] = {};
    bool held = false;
    for (;;) {
        const uint32_t before = FSequence.load(std::memory_order_acquire);
        if (before & 1) {
            sched_yield();  // its holder is writing it: a few stores
            continue;
        }
        held = FHeld.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < kWords; ++i) {
            const uint64_t w = FWords[i].load(std::memory_order_acquire);
            std::memcpy(text + i * 8, &w, 8);
        }
        Tick = FTick.load(std::memory_order_acquire);
        if (FSequence.load(std::memory_order_relaxed) == before) break;
    }
    Address = held ? std::string(text) : std::string();
    RequestUIN = held ? std::string(text + 48) : std::string();
    if (!held) Tick = 0;
    return held;
}

TExtServer::TModulePool::~TModulePool() {
    for (auto& c : Chunks) delete c.load();
}

bool TExtServer::TModulePool::TakeFree(const std::string& Address, const std::string& RequestUIN,
                                       TExtServerModule*& Instance, std::size_t& Slot) {
    const std::size_t made = Made.load(std::memory_order_acquire);
    for (std::size_t c = 0; c * kChunk < made; ++c) {
        TChunk* chunk = Chunks[c].load(std::memory_order_acquire);
        uint64_t bits = chunk->Free.load();
        while (bits != 0) {
            const uint64_t bit = bits & (~bits + 1);  // the lowest: the first made
            if (!chunk->Free.compare_exchange_weak(bits, bits & ~bit, std::memory_order_acquire,
                                                   std::memory_order_relaxed))
                continue;  // another took one: look again at what is left
            Slot = c * kChunk + static_cast<std::size_t>(__builtin_ctzll(bit));
            TSlot& slot = chunk->Slots[Slot % kChunk];
            slot.Holder.Write(Address, RequestUIN, ServerTickMark());
            Instance = slot.Instance;
            Instance->Lock(RequestUIN);
            return true;
        }
    }
    return false;
}

std::vector<std::string> TExtServer::TModulePool::Holders() const {
    std::vector<std::string> holders;
    std::string address, uin;
    uint32_t tick = 0;
    const std::size_t made = Made.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < made; ++i)
        if (SlotAt(i).Holder.Read(address, uin, tick) && !address.empty())
            holders.push_back(address);
    return holders;
}

TExtServer::TModulePool* TExtServer::FindPool(const std::string& ModuleName) const {
    // SameText folds exactly as the upper-casing that made the pool's name.
    for (TModulePool* p = FFirstPool.load(std::memory_order_acquire); p; p = p->Next)
        if (SameText(p->Name, ModuleName)) return p;
    return nullptr;
}

uint64_t TExtServer::TModulePool::NextTurn() const {
    return admission::NextTurn(Holders(), Waiters);
}

// A request that finds every instance of its module working waits for one
// to be given back instead of being refused at once: a crowd on one
// profile holds instances only while each of its requests waits its turn
// for the profile (or is turned away by the slot pool), so they come back
// one by one. The next one goes to a request of the address that asks for
// the fewest (instances held and requests waiting), the first that came
// among those: a crowd from one or two addresses queued a hundred
// requests, and another user's request waited behind all of them (3.7 s at
// the middle). Keeps of the refusal it
// replaces: the busy answer (503, Retry-After) once the wait is over,
// counted and logged as before. Never waits while the pool may still grow,
// and a request that finds others waiting queues with them even when an
// instance is free that moment. Cost: a waiting connection thread, for at
// most kInstanceWaitMs; a walk of the waiters for each turn decided.
bool TExtServer::TakeInstance(THTTPBackendInfo& Info, const std::string& ModuleName,
                              const std::string& RequestUIN, TExtServerModule*& Instance,
                              std::size_t& Slot) {
    // Nobody waits: the first free instance, if any, with no lock. (One that
    // joins the queue meanwhile came after this request.)
    if (TModulePool* pool = FindPool(ModuleName);
        pool && pool->Waiting.load() == 0 &&
        pool->TakeFree(Info.RemoteIP, RequestUIN, Instance, Slot))
        return true;
    int32_t count = 0;
    uint32_t busy = 0;
    {
        std::lock_guard<TMutex> g(FModulesCS);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(FInstanceWaitMs.load());
        bool waiting = false;
        uint64_t ticket = 0;
        // Joins the queue. Counted before the free marks are looked at
        // again, so that an instance given back meanwhile is either seen
        // here or given back by one that sees this waiter.
        const auto join = [&](TModulePool& Pool) {
            ticket = ++Pool.NextTicket;
            Pool.Waiters.push_back({ticket, Info.RemoteIP});
            Pool.Waiting.fetch_add(1);
            Pool.Turn = Pool.NextTurn();
            waiting = true;
            ++FInstanceWaiters;
        };
        // Leaves the queue (if in it) and decides the next turn; the next in
        // it may take what this one did not.
        const auto leave = [&](TModulePool* Pool) {
            if (!Pool) return;
            if (waiting) {
                const auto it =
                    std::find_if(Pool->Waiters.begin(), Pool->Waiters.end(),
                                 [&](const TModulePool::TWaiter& w) { return w.Ticket == ticket; });
                if (it != Pool->Waiters.end()) {
                    Pool->Waiters.erase(it);
                    Pool->Waiting.fetch_sub(1);
                }
                waiting = false;
                --FInstanceWaiters;
                if (!Pool->Waiters.empty()) FInstanceFreed.notify_all();
            }
            Pool->Turn = Pool->Waiters.empty() ? 0 : Pool->NextTurn();
        };
        for (;;) {
            TModulePool* pool = FindPool(ModuleName);
            // One that finds others waiting joins them first, so that the
            // turn is decided among all of them.
            if (pool && !waiting && !pool->Waiters.empty()) join(*pool);
            const bool turn = !pool || !waiting || pool->Turn == ticket;
            if (pool && turn && pool->TakeFree(Info.RemoteIP, RequestUIN, Instance, Slot)) {
                leave(pool);
                return true;
            }
            count = pool ? static_cast<int32_t>(pool->Made.load()) : 0;
            if (turn && count < ModuleLimit(ModuleName) &&
                std::size_t(count) < TModulePool::kChunk * TModulePool::kMaxChunks) {
                leave(pool);
                std::unique_ptr<TExtServerModule> made = CreateExtServerModule(ModuleName);
                if (made) {
                    TModulePool* own = FindPool(made->ModuleName());
                    if (!own) {
                        FPools.reserve(FPools.size() + 1);
                        FPools.push_back(
                            std::make_unique<TModulePool>(UpperCase(made->ModuleName())));
                        own = FPools.back().get();
                        own->Next = FFirstPool.load();
                        FFirstPool.store(own, std::memory_order_release);
                    }
                    const std::size_t at = own->Made.load();
                    auto& chunk = own->Chunks[at / TModulePool::kChunk];
                    if (!chunk.load())
                        chunk.store(new TModulePool::TChunk, std::memory_order_release);
                    FInstances.reserve(FInstances.size() + 1);
                    // After the reserve nothing below can throw: the instance is
                    // in its pool and in the list, or in neither.
                    made->Lock(RequestUIN);
                    Instance = made.get();
                    Slot = at;
                    TModulePool::TSlot& slot = own->SlotAt(at);
                    slot.Instance = made.get();
                    slot.Holder.Write(Info.RemoteIP, RequestUIN, ServerTickMark());
                    own->Made.store(static_cast<uint32_t>(at + 1), std::memory_order_release);
                    own->Turn = own->Waiters.empty() ? 0 : own->NextTurn();
                    FInstances.push_back({std::move(made), own, at});
                }
                return true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!pool || now >= deadline || !FHTTPServer || FHTTPServer->Terminated()) {
                leave(pool);
                break;
            }
            if (!waiting) {
                join(*pool);
                continue;  // an instance given back before this one was counted
            }
            FInstanceFreed.wait_until(
                FModulesCS,
                std::min(deadline, now + std::chrono::milliseconds(kInstanceWaitSliceMs)));
        }
        busy = ++FBusyCount;
    }
    // The refusal is logged after the pool's lock is left: a status dump of
    // a full server is long, and every other request needs that lock to
    // take or give back an instance.
    limits::SetBusyAnswer(Info, "All module instances are busy", true);
    // A crowd on one module meets a full pool many times a second: each
    // module's refusals are logged once per interval and otherwise counted,
    // and the connections' status (a line per thread) at most once per
    // interval, so that the log shows the cause without burying the rest.
    const uint64_t now = GetTickCount64();
    std::string summary;
    const bool full =
        FPoolRefusals.Note("module pool full: " + limits::LogField(ModuleName), now, summary);
    TLogEventScope event;
    if (!summary.empty()) WriteExceptionLog(summary);
    if (!full) return false;
    WriteExceptionLog("All instances of module " + limits::LogField(ModuleName) +
                      " are busy (ModuleInstancesCount=" + std::to_string(count) +
                      "; refusals so far: " + std::to_string(busy) + ")");
    uint64_t last = FLastPoolDump.load();
    if ((last != 0 && now - last < kPoolDumpIntervalMs) ||
        !FLastPoolDump.compare_exchange_strong(last, now))
        return false;
    std::string status;
    GetStatusText(status);
    // One log line per status line: the log escapes line breaks.
    for (std::size_t at = 0; at < status.size();) {
        std::size_t end = status.find('\n', at);
        if (end == std::string::npos) end = status.size();
        std::string line = status.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) WriteExceptionLog(line);
        at = end + 1;
    }
    return false;
}

void TExtServer::ReleaseInstance(TExtServerModule* Instance, std::size_t Slot,
                                 const std::string& RequestUIN) {
    Instance->Unlock(RequestUIN);
    if (!Instance->OwnerUIN.empty()) return;  // held on by a lock of its own: not free
    TModulePool* pool = FindPool(Instance->ModuleName());
    if (!pool || Slot >= pool->Made.load() || pool->SlotAt(Slot).Instance != Instance) return;
    pool->SlotAt(Slot).Holder.Clear();
    pool->Chunks[Slot / TModulePool::kChunk].load()->Free.fetch_or(uint64_t(1)
                                                                   << (Slot % TModulePool::kChunk));
    // Without waiters there is no turn to decide and nobody to wake: the
    // common request takes no lock. (A waiter counted after this look sees
    // the free mark itself.)
    if (pool->Waiting.load() == 0) return;
    TMutexLock g(FModulesCS);
    if (!pool->Waiters.empty()) {
        pool->Turn = pool->NextTurn();
        FInstanceFreed.notify_all();
    }
}

bool TExtServer::UnzipRequest(THTTPBackendInfo& Info, std::unique_ptr<TMemoryStream>& Unzipped) {
    TStream* body = Info.RequestStream;
    int64_t size = body->Size();
    int64_t cap = FMaxUnzippedRequestSize.load();
    try {
        body->Seek(0, soBeginning);
        TGUnzipStream unzip(body);
        // Just above the cap, so that the check below sees the overflow first.
        unzip.SetMaxOutput(cap + kUnzipBlock);
        int64_t step = std::min<int64_t>(size * 2, cap);
        Unzipped = std::make_unique<TMemoryStream>(step, -1, step);
        std::vector<char> buf(kUnzipBlock);
        int64_t total = 0;
        for (;;) {
            sched_yield();
            int32_t n = unzip.Read(buf.data(), kUnzipBlock);
            if (n <= 0) break;
            total += n;
            if (total > cap) {
                LogError("Unzip Post Data: unzipped body exceeds the limit of " +
                             std::to_string(cap) + " bytes",
                         2);
                Info.ResultCode = 413;
                Info.ResultText = "Request Entity Too Large";
                return false;
            }
            Unzipped->Write(buf.data(), n);
        }
        Unzipped->Seek(0, soBeginning);
        Info.RequestStream = Unzipped.get();
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("Unzip Post Data: ") + e.what(), 2);
        Info.ResultCode = 500;
        return false;
    }
}

bool TExtServer::ZipReply(THTTPBackendInfo& Info, TStream* Target, TMemoryStream* Source) {
    try {
        Target->SetSize(0);
        Target->Seek(0, soBeginning);
        TGZipStream zip(Target, 9);
        int64_t size = Source->Size();
        const uint8_t* p = Source->Memory();
        for (int64_t done = 0; done < size;) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(size - done, int64_t(1) << 20));
            zip.Write(p + done, n);
            done += n;
        }
        zip.Close();
        Info.ReplyGzipped = true;
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("Zip Response: ") + e.what(), 2);
        Target->SetSize(0);
        Info.ResultCode = 500;
        return false;
    }
}

bool TExtServer::CheckAccess(THTTPBackendInfo& Info, const std::string& ModuleName,
                             TModuleACL*& ModuleACL) {
    ModuleACL = nullptr;
    if (!FUseACL || !FACL) return true;
    if (!FACL->CheckUser(Info.Login, Info.Password, Info.RemoteIP)) {
        Info.ResultCode = 401;
        Info.ResultText = GetErrorString(resHTTPError, 401);
        Info.ReplyHeaders.push_back("WWW-Authenticate: Basic realm=\"ExtServer Authorization\"");
        return false;
    }
    if (FACL->CheckRights(Info.Login, Info.Password, "mod" + ModuleName, Info.RemoteIP) != 0) {
        Info.ResultCode = 403;
        Info.ResultText = GetErrorString(resHTTPError, 403);
        return false;
    }
    ModuleACL = FACL->FindModuleACL(ModuleName);
    return true;
}

bool TExtServer::CheckRequest(THTTPBackendInfo& Info) {
    // The hook is asked first here too: its answers (status pages, restart)
    // use no body, and one it gives goes out without the body being read.
    if (OnRequestHook) {
        if (OnRequestHook(this, Info)) return false;
    } else if (FSkipWhenNoHook) {
        return true;  // nothing is dispatched: no module to ask
    }
    const std::optional<uint32_t> start = AccessStart();
    const std::string moduleName = Info.Query.Items("Module");
    std::string registered;
    TModuleACL* moduleACL = nullptr;
    if (!FindExtServerModuleClass(moduleName, registered)) {
        Info.ResultCode = 404;
        Info.ResultText = "Module \"" + moduleName + "\" not found";
    } else if (CheckAccess(Info, registered, moduleACL)) {
        // A body the module could only refuse is refused before it is read.
        const int64_t cap = ExtServerModuleBodyLimit(registered);
        if (cap <= 0 || Info.ContentLength <= cap) return true;
        Info.ResultCode = 413;
        Info.ResultText = "Request Entity Too Large";
        Info.KeepAlive = false;
    }
    FinishRequest(Info, start);
    return false;
}

void TExtServer::RunModule(THTTPBackendInfo& Info, TExtServerModule* Instance,
                           const std::string& RequestUIN, TModuleACL* ModuleACL) {
    std::unique_ptr<TMemoryStream> unzipped, zipSource;
    // Declared after the streams it points to, so it puts the originals back
    // before the temporary ones are freed.
    TStreamsGuard streams(Info);
    // Each step is timed only when it runs: the clock is read for what is
    // done, not per request.
    const bool unzip =
        Info.RequestStream && Info.RequestStream->Size() > 0 && Info.ContentEncoding == "gzip";
    Info.UnzipTime = 0;
    if (unzip) {
        const uint32_t t0 = ServerTickCount();
        const bool ok = UnzipRequest(Info, unzipped);
        Info.UnzipTime = ServerTickCount() - t0;
        if (!ok) return;
    }
    if (Info.AcceptEncoding == "gzip") {
        zipSource = std::make_unique<TMemoryStream>(32768, -1, 32768);
        Info.ReplyStream = zipSource.get();
    }
    const uint32_t t1 = ServerTickCount();
    // The settings reach an instance when they changed since it last got
    // them (a new instance has had none), not with every request.
    const uint64_t settings = FSettingsGeneration.load();
    if (Instance->OptionsGeneration != settings) {
        Instance->SetOptions(SettingsText());
        Instance->OptionsGeneration = settings;
    }
    Instance->ProcessRequest(RequestUIN, Info, ModuleACL);
    const uint32_t t2 = ServerTickCount();
    Info.ProcessTime = t2 - t1;
    Info.ZipTime = 0;
    if (zipSource) {
        ZipReply(Info, streams.Reply(), zipSource.get());
        Info.ZipTime = ServerTickCount() - t2;
    }
}

void TExtServer::DispatchToModule(THTTPBackendInfo& Info, const std::string& RequestUIN,
                                  TExtServerModule*& Instance, std::size_t& Slot) {
    const std::string moduleName = Info.Query.Items("Module");
    const bool traffic = FTrafficMonitor;
    if (traffic) {
        int64_t in = (Info.RequestStream ? Info.RequestStream->Size() : 0) +
                     static_cast<int64_t>(Info.URI.size());
        SafeWriteLog("traffic.log", "[" + RequestUIN + "] [" + Info.RemoteIP + "] <<< " +
                                        Info.Login + " " + std::to_string(in) + " " + Info.URI);
    }
    if (!TakeInstance(Info, moduleName, RequestUIN, Instance, Slot)) return;  // all busy: 503
    TModuleACL* moduleACL = nullptr;
    if (!Instance) {
        Info.ResultCode = 404;
        Info.ResultText = "Module \"" + moduleName + "\" not found";
    } else if (CheckAccess(Info, Instance->ModuleName(), moduleACL)) {
        RunModule(Info, Instance, RequestUIN, moduleACL);
    }
    if (traffic && Info.ReplyStream && Info.ReplyStream->Size() > 0)
        SafeWriteLog("traffic.log", "[" + RequestUIN + "] [" + Info.RemoteIP + "] >>> " +
                                        Info.Login + " " +
                                        std::to_string(Info.ReplyStream->Size()) + " " + Info.URI);
}

std::optional<uint32_t> TExtServer::AccessStart() const {
    // Only the access log shows a request's whole time: without it the
    // clock is not read for it.
    if (!FAccessMonitor) return std::nullopt;
    return ServerTickCount();
}

void TExtServer::FinishRequest(THTTPBackendInfo& Info, std::optional<uint32_t> Start) {
    try {
        ApplyErrorPage(Info);
    } catch (...) {
        // An unreadable error page leaves the answer without one.
    }
    try {
        if (Info.ResultCode != 200 && Info.ResultCode != 206) {
            // Refusals and failed commands (unknown company, unknown
            // command, client too new, ...) come as fast as a caller can send
            // them: each kind (status) is logged once per interval and
            // otherwise counted; only the server's own failure (500) is
            // logged each time. The connection's client caused them: they
            // take room past the log's cap only from the clients' reserve.
            const int32_t code = Info.ResultCode;
            const bool counted = code != 500;
            TLogEventScope event;
            std::string summary;
            const bool full = !counted || FRefusals.Note(std::to_string(Info.ResultCode),
                                                         GetTickCount64(), summary);
            if (!summary.empty()) LogError(summary, 2);
            if (full)
                LogError("[" + Info.RemoteIP + "] (" + limits::LogField(Info.Login) + ") " +
                             limits::LogField(Info.URI) + " - " + std::to_string(Info.ResultCode) +
                             " " + limits::LogField(Info.ResultText),
                         2);
        }
        if (FAccessMonitor && Start) {
            uint32_t total = ServerTickCount() - *Start;
            uint32_t rest = total - Info.UnzipTime - Info.ProcessTime - Info.ZipTime;
            SafeWriteLog("access.log",
                         "[" + Info.RemoteIP + "] (" + limits::LogField(Info.Login) + ") " +
                             limits::LogField(Info.URI) + " - " + std::to_string(Info.ResultCode) +
                             " " + limits::LogField(Info.ResultText) +
                             " [RcvHead: " + std::to_string(Info.ReceiveHeadersTime) +
                             "; RcvPost: " + std::to_string(Info.ReceivePostDataTime) + "; Proc: " +
                             std::to_string(total) + " = " + std::to_string(Info.UnzipTime) +
                             " + " + std::to_string(Info.ProcessTime) + " + " +
                             std::to_string(Info.ZipTime) + " + {" + std::to_string(rest) + "}]");
        }
    } catch (...) {
        // Log lines never raise into the request (string building aside, nothing can fail).
    }
}

void TExtServer::DispatchRequest(THTTPBackendInfo& Info) {
    if (OnRequestHook) {
        if (OnRequestHook(this, Info)) return;
    } else if (FSkipWhenNoHook) {
        return;
    }
    const std::optional<uint32_t> start = AccessStart();
    std::string requestUIN;
    TExtServerModule* instance = nullptr;
    std::size_t slot = 0;
    try {
        requestUIN = GenerateDateRandomID();
        DispatchToModule(Info, requestUIN, instance, slot);
    } catch (...) {
        // A module's exception included: the request fails with 500 (logged below).
        Info.ResultCode = 500;
    }
    if (instance) ReleaseInstance(instance, slot, requestUIN);
    FinishRequest(Info, start);
}

void TExtServer::ApplyErrorPage(THTTPBackendInfo& Info) {
    if (Info.ResultCode < 400 || !Info.ReplyStream || Info.ReplyStream->Size() > 0) return;
    std::string dir = ErrorPagesDir();
    if (dir.empty() || !std::filesystem::is_directory(dir)) return;
    std::string file = dir + std::to_string(Info.ResultCode) + ".html";
    if (!std::filesystem::is_regular_file(file)) return;
    std::string text;
    if (!ReadFileWithRetries(file, text) || text.empty()) return;
    // Every value may come from the request, so each is escaped before it is
    // put into the page.
    TOptionsList vars;
    vars.SetItems("UserName", HTMLEscape(Info.Login));
    vars.SetItems("RemoteIP", HTMLEscape(Info.RemoteIP));
    vars.SetItems("ModuleName", HTMLEscape(Info.Query.Items("Module")));
    vars.SetItems("RelativeURL", HTMLEscape(Info.URI));
    vars.SetItems("ResultCode", std::to_string(Info.ResultCode));
    vars.SetItems("Description", HTMLEscape(Info.ResultText));
    std::string page = InsertVarsByTemplate(text, vars, true);
    Info.ReplyStream->SetSize(0);
    Info.ReplyStream->Seek(0, soBeginning);
    Info.ReplyStream->Write(page.data(), static_cast<int32_t>(page.size()));
}
