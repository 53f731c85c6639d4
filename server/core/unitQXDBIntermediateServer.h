// The intermediate server: the server end of the command protocol. It checks
// the caller against its own user list, reads the request frame, reserves a
// connection slot (each with its own command executor and open databases),
// runs the command there, writes the answer frame and keeps per-user
// statistics for its status page.
//
// One global server is shared by every instance of the module
// "QXDBIServer"; "PullCS" guards the slots, their bindings and the
// statistics.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unitCriticalSection.h"
#include "common/unitCommandFrame.h"
#include "platform/rtl/ThreadAnnotations.h"
#include "server/core/unitExtServerBase.h"
#include "server/core/unitQXDBISConnection.h"
#include "server/core/unitQXDBUserInfo.h"
#include "server/core/unitServerLimits.h"
#include "server/core/unitSharedAnswers.h"

class TOptionsList;

struct TUserCounters {
    uint32_t Commands = 0;
    uint32_t SuccessfulCommands = 0;
    uint64_t IncomingTraffic = 0;
    uint64_t OutgoingTraffic = 0;
    double FirstActivity = 0;  // TDateTime; 0 = none
    double LastActivity = 0;
};

struct TUserStatRec {
    std::string Login;
    TUserCounters Totals;  // every earlier day added up
    TUserCounters Today;
    uint16_t Day = 0;  // day of the month Today belongs to
};

class TQXDBIServer {
public:
    // Settings: the server's options (users, slot limit, log switch,
    // comment); read once here.
    explicit TQXDBIServer(const TOptionsList& Settings);
    ~TQXDBIServer();
    TQXDBIServer(const TQXDBIServer&) = delete;
    TQXDBIServer& operator=(const TQXDBIServer&) = delete;

    // Puts the users, limits and switches of Settings in place of the
    // current ones (a reload on SIGHUP). A request keeps the ones it started
    // with. With ReconnectSlots the slots close their databases (at once when
    // free, else once their command is done), so that every later command
    // opens the databases the settings name now.
    void Reload(const TOptionsList& Settings, bool ReconnectSlots);
    // Login and password compared without regard to case.
    bool FindUser(const std::string& Login, const std::string& Password, TUserInfo& User) const;

    // 0 (SlotIndex reserved), 1501, or 1505: the pool was locked for
    // PullWaitMs, or no slot is free. A full pool keeps the requests of the
    // company that holds the most busy slots out at once; the others wait
    // up to SlotWaitMs for a slot, and go first when one is freed, so that
    // a crowd on one profile never keeps everyone else out (admission's
    // row 18).
    int32_t FindAndReserveConnection(const std::string& CompanyUIN, int32_t& SlotIndex,
                                     const THTTPBackendInfo& Info, int32_t& StatIndex);
    // Makes the reserved slot SlotIndex free again and wakes the requests
    // waiting for one.
    void GiveBackSlot(int32_t SlotIndex) EXCLUDES(PullCS);
    // Requests waiting for a slot now (tests).
    int32_t SlotWaiters() EXCLUDES(PullCS);
    // Loads waiting for the answer another one builds (tests).
    int32_t SharedLoadWaiters() const { return FLoadRuns.Waiting() + FLoadReplies.Waiting(); }
    // Lets the free slots bound to CompanyUIN (but ExceptSlot) go, waiting
    // up to ten passes of 100 ms for busy ones: 0 when none is left bound,
    // 1501 when busy ones still are (or the pool was locked).
    int32_t DisconnectSlotsForCompany(const std::string& CompanyUIN, int32_t ExceptSlot);
    // Makes the slots other than ExceptSlot let go of the company database
    // file Path: a free slot bound to a file of that name is disconnected at
    // once, a busy one bound to a company of that file once its command is
    // done. The number of slots that held the file or may hold it.
    int32_t ReleaseCompanyFile(const std::string& Path, int32_t ExceptSlot);
    // Closes the databases of the slots no request has used for IdleMs, so
    // that an idle server holds no attachments, caches or their memory; the
    // next command opens them again. Does nothing while the pool is locked.
    // The number of slots closed.
    int32_t ReleaseIdleSlots(uint64_t IdleMs);
    // Slots not held by a request, or -1 when the pool is locked for 1 s.
    int32_t GetFreeConnectionsCount();
    void GetServerStatusStr(std::string& Text);
    void OnHTTPRequest(THTTPBackendInfo& Info);

    // What the settings gave, read once and then only replaced whole.
    struct TSettings {
        std::vector<TUserInfo> Users;
        bool WriteCommandsToLogs = false;
        std::string Comment;
        int32_t MaxConnections = 100;
        TFrameLimits FrameLimits;
    };
    std::shared_ptr<const TSettings> CurrentSettings() const EXCLUDES(FSettingsLock);

    std::vector<TUserInfo> Users() const { return CurrentSettings()->Users; }
    int32_t MaxConnections() const { return CurrentSettings()->MaxConnections; }
    bool WriteCommandsToLogs() const { return CurrentSettings()->WriteCommandsToLogs; }
    TFrameLimits FrameLimits() const { return CurrentSettings()->FrameLimits; }
    // The largest body of a frame within FrameLimits: its text plus the
    // header, or compressed (bzip2's worst case: 1% larger and 600 bytes).
    int64_t MaxFrameBodySize() const {
        const size_t max = CurrentSettings()->FrameLimits.MaxSize;
        return int64_t(max) + int64_t(max / 100) + 1024;
    }
    // Number of slots made so far.
    int32_t SlotCount();

    // Monotonic milliseconds for slot ages; tests move it.
    std::function<uint64_t()> Clock;
    // How long a reservation waits for the pool (10 s).
    int32_t PullWaitMs = 10000;
    // How long a request waits for a slot of a full pool when its company
    // does not hold the most busy slots.
    int32_t SlotWaitMs = 10000;
    // Taken before the settings' lock: a reservation reads the pool's size
    // from the settings.
    TCriticalSection PullCS ACQUIRED_BEFORE(FSettingsLock){"PullCS"};
    // The slots, indexed from 0, with their bindings; exposed for tests.
    std::vector<TQXDBISlot> Slots GUARDED_BY(PullCS);

private:
    // Refusals are counted, and each kind logged once per interval.
    void LogRefusal(const std::string& Kind, const std::string& Line);
    void RollOver(TUserStatRec& Rec, bool SetFirstActivity);
    // The steps of a request: the status page; the command frame read and
    // checked (false: the reply's status is set); the command run on a
    // reserved slot (its result code); the answer frame written.
    void ServeStatusPage(THTTPBackendInfo& Info);
    bool ReadCommand(THTTPBackendInfo& Info, std::string& Prefix, TMultiOptions& Options,
                     int32_t& Mode);
    // The reservation under the pool's lock; Stale gets the slots whose
    // binding was idle too long, to be closed once the lock is left.
    // CountStats: the request's statistics are counted (once a request).
    // Waiting: the request already waits for a slot. kWaitForSlot: no slot
    // is free, and the request may wait for one.
    static constexpr int32_t kWaitForSlot = -2;
    // A slot taken out of the pool: its number, to give it back under the
    // pool's lock, and its connection, which the taker alone uses meanwhile.
    struct TTakenSlot {
        size_t Index;
        TQXDBISConnection* Connection;
    };
    int32_t ReserveLocked(const std::string& CompanyUIN, int32_t& SlotIndex,
                          const THTTPBackendInfo& Info, int32_t& StatIndex,
                          std::vector<TTakenSlot>& Stale, bool CountStats, bool Waiting)
        REQUIRES(PullCS);
    void CountRequestLocked(const THTTPBackendInfo& Info, int32_t& StatIndex) REQUIRES(PullCS);
    // The pool's release paths (unitQXDBConcurrency.cpp) never close a
    // database under the pool's lock: a request arriving meanwhile would
    // wait for every close. The ready slots Match accepts are taken out of
    // the pool under the lock (they count as busy and hold their binding
    // meanwhile), closed outside it, then given back ready and unbound,
    // except the slot numbered Keep, which stays with the request that
    // reserved it.
    std::vector<TTakenSlot> TakeOutReadySlots(
        const std::function<bool(size_t, const TQXDBISlot&)>& Match) REQUIRES(PullCS);
    void CloseAndGiveBack(const std::vector<TTakenSlot>& Taken, int32_t Keep = -1) EXCLUDES(PullCS);
    // Logs why the frame was refused and sets the reply's status; false.
    bool RefuseFrame(THTTPBackendInfo& Info, const std::string& Prefix,
                     const TFrameReadResult& Frame);
    // Answers a request that cannot be read 400 and closes its connection;
    // false.
    static bool RefuseMalformed(THTTPBackendInfo& Info);
    // Answers busy for want of room in the memory budget; false.
    bool RefuseForBudget(THTTPBackendInfo& Info, const std::string& Prefix);
    // A busy result (503) comes with BusyReason, the answer's reason.
    int32_t RunOnSlot(THTTPBackendInfo& Info, std::string& Prefix, TMultiOptions& Options,
                      const TUserInfo& User, int32_t& Stat, std::string& BusyReason);
    // ChangesData: the command may have changed stored data, so its answer
    // goes out whatever the memory budget's room.
    void WriteAnswer(THTTPBackendInfo& Info, const std::string& Prefix, TMultiOptions& Options,
                     int32_t Mode, int32_t Stat, bool ChangesData);
    // The answer frame of a command that has run, into Answer; false when
    // the reply is set otherwise (busy for want of room, or a failure).
    bool BuildAnswerFrame(THTTPBackendInfo& Info, const std::string& Prefix, TMultiOptions& Options,
                          int32_t Mode, bool ChangesData, std::string& Answer);
    // Counts an answer of Bytes sent to the user of Stat.
    void CountAnswer(int32_t Stat, size_t Bytes) EXCLUDES(PullCS);
    // A load of a profile, shared with the loads asked at once: those with
    // the same request (RequestKey, the session too) share its answer
    // frame, those that differ only in their session the command's run on
    // a slot, each then framing its own answer.
    void ServeSharedLoad(THTTPBackendInfo& Info, std::string& Prefix, TMultiOptions& Options,
                         const TUserInfo& User, int32_t Mode, const std::string& RequestKey)
        EXCLUDES(PullCS);
    // The reply of such a load, which others send too when Shared; Stat
    // gets its statistics entry, and Counted tells whether the request was
    // counted (when it ran on a slot).
    TSharedReply BuildSharedLoad(THTTPBackendInfo& Info, std::string& Prefix,
                                 TMultiOptions& Options, const TUserInfo& User, int32_t Mode,
                                 bool Shared, int32_t& Stat, bool& Counted) EXCLUDES(PullCS);
    // The status report's opening lines, which need no lock.
    void AppendStatusBanner(std::string& Text);
    // The statistics and the slot list, read under the pool's lock.
    void AppendPoolStatus(std::string& Text) REQUIRES(PullCS);
    uint64_t Now() const;

    static std::shared_ptr<const TSettings> ReadSettings(const TOptionsList& Settings);

    mutable TMutex FSettingsLock;
    std::shared_ptr<const TSettings> FSettings GUARDED_BY(FSettingsLock);
    limits::TRefusalCounter FRefusals;
    std::vector<TUserStatRec> FUserStats GUARDED_BY(PullCS);
    // Signalled when a slot becomes free; the requests waiting for one.
    std::condition_variable_any FSlotFreed;
    int32_t FSlotWaiters GUARDED_BY(PullCS) = 0;
    // A load's command run, as the answer's options text with the session
    // of the request that ran it; and a load's whole reply.
    struct TLoadRun {
        bool Done = false;   // the command ran
        TSharedReply Reply;  // the reply when it did not
        // When others wait for it: a large answer as the text around the
        // session, compressed once for all of them; any other as its text.
        std::shared_ptr<const TSplicedFrame> Frame;
        std::string Answer;
    };
    // The answer of a load that ran, as the text around its session (which
    // Options hold no more), shared with every load that gets the same text
    // while one holds it; nullptr (Options unchanged) for an answer too
    // small to be worth it or whose session does not split it so.
    std::shared_ptr<const TSplicedFrame> SharedAnswerFrame(const std::string& RunKey,
                                                           TMultiOptions& Options)
        EXCLUDES(FLoadFramesLock);
    mutable TMutex FLoadFramesLock;
    std::unordered_map<std::string, std::weak_ptr<const TSplicedFrame>> FLoadFrames
        GUARDED_BY(FLoadFramesLock);
    TSharedRuns<TLoadRun> FLoadRuns;
    TSharedRuns<TSharedReply> FLoadReplies;
    double FStarted = 0;
};

// Replaces the global intermediate server (the module's set-up and tear-down).
void SetGlobalQXDBIServer(std::unique_ptr<TQXDBIServer> Server);
// The global intermediate server of the module, or nullptr.
TQXDBIServer* GlobalQXDBIServer();
// Free slots of the global intermediate server; -1 without one.
int32_t GetFreeDBConnections();
