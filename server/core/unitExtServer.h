#pragma once
// The module server: owns the HTTP server, the access-control object, the
// settings and the pool of module instances. For each request it lets the
// hook answer first, picks the module named by the query parameter "Module",
// takes a free instance (making one up to the module's limit, else 503),
// checks access (404, 401, 403 in that order), unzips the body and zips the
// reply for gzip clients, runs the module and writes its logs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/unitCriticalSection.h"
#include "base/unitDataList.h"
#include "base/unitOptionsList.h"
#include "server/core/unitExtServerACL.h"
#include "server/core/unitExtServerBase.h"
#include "server/core/unitExtServerModule.h"
#include "server/core/unitServerLimits.h"

class TExtServer;

// True when the hook has answered the request itself.
using TExtServerRequestHook = std::function<bool(TExtServer* Server, THTTPBackendInfo& Info)>;

class TExtServer {
public:
    // The listener is not started here: the owner sets folders, settings and
    // the hook, then calls Start(), so that no request ever meets a half-made
    // server. Port: the port wanted (ExplicitPort, when not 0, replaces it);
    // AutoPortRange above 0 lets the server try the next ports when it is taken.
    TExtServer(int32_t Port, int32_t AutoPortRange, bool SkipWhenNoHook, bool UseACL,
               int32_t ExplicitPort);
    ~TExtServer();
    TExtServer(const TExtServer&) = delete;
    TExtServer& operator=(const TExtServer&) = delete;

    // Starts listening; raises when no port is set.
    void Start();
    // Waits up to Ms for the listener to bind; true when it listens.
    bool WaitListening(int Ms) { return FHTTPServer->WaitListening(Ms); }

    void ApplySettings(const std::string& Text);
    void SetTimeout(int32_t Ms);
    void SetErrorsDir(const std::string& Folder);
    void SetLogsDir(const std::string& Folder);
    void SetACLDir(const std::string& Folder);

    void GetStatusText(std::string& Text);
    // Reads the access lists again; 0, or the error of the list that failed.
    int32_t ReloadACL();
    int32_t GetListenPort();
    void SetPortBoundHandler(std::function<void(TTCPServer*)> Handler);
    // Pool status per module; false (nothing added) when the pool's lock could
    // not be had within 800 ms.
    bool GetModulesStatus(TDataList& List) EXCLUDES(FModulesCS);

    void DispatchRequest(THTTPBackendInfo& Info);
    void LogError(const std::string& Text, int Level);
    void MonitorTraffic(TTCPServerSocket* Socket, bool Writing, const void* Buffer, int Length);

    // Set before Start(); called on the connection threads.
    TExtServerRequestHook OnRequestHook;

    THTTPServer* HTTPServer() { return FHTTPServer.get(); }
    TExtServerACL* ACL() { return FACL.get(); }
    bool UseACL() const { return FUseACL; }
    uint32_t BusyCount() const { return FBusyCount.load(); }
    // How long a request waits for an instance of a full module pool before
    // the busy answer (0: it gets the answer at once), and how many wait now.
    void SetInstanceWaitMs(int Ms) { FInstanceWaitMs = Ms; }
    uint32_t InstanceWaiters() const { return FInstanceWaiters.load(); }
    std::string ErrorPagesDir() EXCLUDES(FSettingsLock);
    std::string SettingsText() EXCLUDES(FSettingsLock);

    // Limits applied when the settings name none.
    static constexpr int64_t DefaultMaxRequestSize = int64_t(64) << 20;
    static constexpr int64_t DefaultMaxUnzippedRequestSize = int64_t(128) << 20;
    static constexpr uint32_t DefaultMaxHeaderLineLength = 16384;
    static constexpr int32_t DefaultHeadTimeout = 10000;

private:
    std::string Setting(const std::string& Name) EXCLUDES(FSettingsLock);
    std::string FolderInUse(const std::string& SettingName, const std::string& Stored)
        EXCLUDES(FSettingsLock);
    int32_t ModuleLimit(const std::string& ModuleName) EXCLUDES(FSettingsLock);
    void ApplyErrorPage(THTTPBackendInfo& Info);
    // Who holds one instance, for the turn and the status page: written by
    // the request that holds it and read by others without a lock, so each
    // read sees one whole note (a sequence count around the words).
    class THolderNote {
    public:
        void Write(const std::string& Address, const std::string& RequestUIN, uint32_t Tick);
        void Clear();
        // False when the instance is free.
        bool Read(std::string& Address, std::string& RequestUIN, uint32_t& Tick) const;

    private:
        static constexpr std::size_t kWords = 8;  // 48 bytes of address, 16 of identifier
        std::atomic<uint32_t> FSequence{0};
        std::atomic<uint64_t> FWords[kWords] = {};
        std::atomic<uint32_t> FTick{0};
        std::atomic<bool> FHeld{false};
    };
    // The instances of one module. Made instances stay to the server's end
    // and their places never move, so a request that finds nobody waiting
    // takes and gives back an instance with atomic steps on the free marks
    // alone: no lock, no wait, no allocation. FModulesCS and the fair turn
    // come in only when requests wait for a full pool (or one grows).
    struct TModulePool {
        static constexpr std::size_t kChunk = 64;
        // At most 16,384 instances of one module.
        static constexpr std::size_t kMaxChunks = 256;
        struct TSlot {
            TExtServerModule* Instance = nullptr;  // written before Made counts it
            THolderNote Holder;
        };
        struct TChunk {
            std::atomic<uint64_t> Free{0};  // bit i: Slots[i] is free
            TSlot Slots[kChunk];
        };
        explicit TModulePool(std::string UpperName) : Name(std::move(UpperName)) {}
        ~TModulePool();
        const std::string Name;       // upper-cased
        TModulePool* Next = nullptr;  // set before the pool is published
        std::atomic<TChunk*> Chunks[kMaxChunks] = {};
        std::atomic<uint32_t> Made{0};     // instances made, in creation order
        std::atomic<uint32_t> Waiting{0};  // Waiters.size(), read without the lock
        TSlot& SlotAt(std::size_t I) const { return Chunks[I / kChunk].load()->Slots[I % kChunk]; }
        // Takes the first free instance in creation order; false when none is.
        bool TakeFree(const std::string& Address, const std::string& RequestUIN,
                      TExtServerModule*& Instance, std::size_t& Slot);
        // The addresses holding instances, one entry per instance held.
        std::vector<std::string> Holders() const;

        // The rest only under FModulesCS.
        // The requests waiting for an instance of a full pool, by ticket, in
        // the order they came, with their client's address.
        struct TWaiter {
            uint64_t Ticket;
            std::string Peer;
        };
        std::deque<TWaiter> Waiters;
        uint64_t NextTicket = 0;
        // The waiter that takes the next instance given back: of those whose
        // address asks for the fewest (instances held and requests waiting),
        // the first that came; 0 for none. Cost: a walk of the instances and
        // the waiters, so it is kept in Turn, decided again whenever the
        // waiters or the holders change rather than by every waiter woken.
        uint64_t NextTurn() const;
        uint64_t Turn = 0;
    };
    // The pool of a module by name, case ignored; nil when no instance of
    // it was made yet. Takes no lock: pools are only ever added.
    TModulePool* FindPool(const std::string& ModuleName) const;
    // Slot: the instance's place in its module's pool, for ReleaseInstance.
    bool TakeInstance(THTTPBackendInfo& Info, const std::string& ModuleName,
                      const std::string& RequestUIN, TExtServerModule*& Instance, std::size_t& Slot)
        EXCLUDES(FModulesCS);
    // Unlocks an instance TakeInstance gave and marks it free; takes
    // FModulesCS only when requests wait for the pool.
    void ReleaseInstance(TExtServerModule* Instance, std::size_t Slot,
                         const std::string& RequestUIN) EXCLUDES(FModulesCS);
    // 401 or 403 set in Info when the caller may not use the module.
    bool CheckAccess(THTTPBackendInfo& Info, const std::string& ModuleName, TModuleACL*& ModuleACL);
    // Before a large body is read: false when the request is answered already,
    // by the hook, or refused (answer set and logged) for an unknown module or
    // a caller without access, so such a body is never stored.
    bool CheckRequest(THTTPBackendInfo& Info);
    // Picks the instance, checks access and runs the module.
    void DispatchToModule(THTTPBackendInfo& Info, const std::string& RequestUIN,
                          TExtServerModule*& Instance, std::size_t& Slot);
    // Unzips the body, runs the module and zips its reply.
    void RunModule(THTTPBackendInfo& Info, TExtServerModule* Instance,
                   const std::string& RequestUIN, TModuleACL* ModuleACL);
    // When a request began, for the access log; none while that is off (a
    // request that began meanwhile has no access line).
    std::optional<uint32_t> AccessStart() const;
    // Error page and the error and access log lines of a finished request.
    void FinishRequest(THTTPBackendInfo& Info, std::optional<uint32_t> Start);
    bool UnzipRequest(THTTPBackendInfo& Info, std::unique_ptr<TMemoryStream>& Unzipped);
    bool ZipReply(THTTPBackendInfo& Info, TStream* Target, TMemoryStream* Source);
    std::string RedactHooksBlock(TTCPServerSocket* Socket, const char* Data, int Length)
        REQUIRES(FTrafficCS);

    std::unique_ptr<THTTPServer> FHTTPServer;
    std::unique_ptr<TExtServerACL> FACL;
    bool FUseACL;
    bool FSkipWhenNoHook;

    // The settings and the folders below. Taken last: a module's limit is
    // read while its pool is locked, the monitors' settings while the
    // traffic's lock is held.
    TMutex FSettingsLock;
    TOptionsList FSettings GUARDED_BY(FSettingsLock);
    std::string FSettingsText GUARDED_BY(FSettingsLock);
    int32_t FTimeout GUARDED_BY(FSettingsLock) = 30000;
    std::string FErrorsDir GUARDED_BY(FSettingsLock);
    std::string FLogsDir GUARDED_BY(FSettingsLock);
    std::string FACLDir GUARDED_BY(FSettingsLock);
    std::string FErrorPagesDir GUARDED_BY(FSettingsLock);
    // Counts the settings applied (from 1); an instance is given the
    // settings text again only when this moved since it last was, so an
    // ordinary request neither copies the text nor takes FSettingsLock.
    std::atomic<uint64_t> FSettingsGeneration{1};
    std::atomic<int64_t> FMaxUnzippedRequestSize{DefaultMaxUnzippedRequestSize};

    limits::TRefusalCounter FRefusals;
    // A full module pool: counted per module like every refusal, and the
    // connections' status dumped at most once per interval (monotonic ms of
    // the last dump; 0 none yet).
    limits::TRefusalCounter FPoolRefusals;
    std::atomic<uint64_t> FLastPoolDump{0};

    // A plain lock for what a crowd needs: the waiters and their turn, a
    // pool that grows, the status. A request that fits never takes it. It is
    // never taken again by its holder.
    TMutex FModulesCS ACQUIRED_BEFORE(FSettingsLock);
    // Told under FModulesCS whenever an instance is given back while requests wait.
    std::condition_variable_any FInstanceFreed;
    // Owned, in creation order, with their place.
    struct TMadeInstance {
        std::unique_ptr<TExtServerModule> Instance;
        TModulePool* Pool;
        std::size_t Slot;
    };
    std::vector<TMadeInstance> FInstances GUARDED_BY(FModulesCS);
    // Owned; the newest first in the list FFirstPool starts (read without the lock).
    std::vector<std::unique_ptr<TModulePool>> FPools GUARDED_BY(FModulesCS);
    std::atomic<TModulePool*> FFirstPool{nullptr};

    TCriticalSection FTrafficCS ACQUIRED_BEFORE(FSettingsLock){"TrafficCS"};
    std::atomic<bool> FAccessMonitor{false};
    std::atomic<bool> FErrorMonitor{true};
    std::atomic<bool> FHookMonitor{false};
    std::atomic<bool> FTrafficMonitor{true};
    uint32_t FTrafficSent GUARDED_BY(FTrafficCS) = 0;
    uint32_t FTrafficReceived GUARDED_BY(FTrafficCS) = 0;
    uint32_t FTrafficFlushTick GUARDED_BY(FTrafficCS) = 0;
    // Per connection socket: whether its last read block ended inside an
    // Authorization line, so the next block's start is masked too.
    std::map<TTCPServerSocket*, bool> FHookAuthState GUARDED_BY(FTrafficCS);

    std::atomic<uint32_t> FBusyCount{0};
    std::atomic<int> FInstanceWaitMs;
    std::atomic<uint32_t> FInstanceWaiters{0};
    std::function<void(TTCPServer*)> FOnPortBound;
};

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HTMLEscape(const std::string& Text);
