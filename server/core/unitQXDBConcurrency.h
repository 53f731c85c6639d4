// What lets many requests run at once on one server, and several servers
// on one database, without losing or blocking each other's work:
//
// - the busy answer: what every request gets that should come back later;
// - the outcome of a command: its status, whether a profile was busy and
//   which value was too long, handed back as a value;
// - the per-profile locks: a table of process locks per profile key, in
//   front of the key's row of the main database's lock table;
// - the company-file lifecycle: while one executor drops or makes a company
//   database file, the other executors' opens of that file wait, and they
//   are asked to let go of it; the drop or the make waits until they have;
// - the pool's release paths (the intermediate server's slots letting go of
//   their databases), whose definitions live in this unit's .cpp.
//
// Shared state is guarded by TMutex and annotated for the lock analysis.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/unitCommandProtocol.h"
#include "platform/rtl/ThreadAnnotations.h"
#include "server/core/unitServerLimits.h"

class THTTPBackendInfo;
class TQXDBClassDirect;

// ---- The busy answer ---------------------------------------------------------

// The status of a request that should be sent again later.
inline constexpr int32_t kBusyStatus = limits::kBusyAnswerStatus;
// Sets Info's reply to the server's busy answer (limits::SetBusyAnswer):
// 503, Reason as its text and the Retry-After header. With CloseConnection
// the connection is not kept, so its thread is free for another peer at once.
void AnswerBusy(THTTPBackendInfo& Info, const std::string& Reason, bool CloseConnection);

// ---- The outcome of a command -------------------------------------------------

struct TCommandOutcome {
    // The command's result code (0 done; see TQXDBISConnection).
    int32_t Status = 0;
    // A profile lock was refused, or not had in time: unless the command
    // succeeded anyway, the client is told to try again later.
    bool ProfileBusy = false;
    // A value too long for its column (the first one counts).
    TValueRefusal Refusal;
    // Why the command failed in words the user can act on (a database file
    // the engine cannot make, named), when known.
    std::string FailureReason;

    void NoteRefusal(const std::string& Field, int64_t Width) {
        if (Refusal.Empty()) Refusal = TValueRefusal{Field, Width};
    }
    void NoteRefusal(const TValueRefusal& Other) {
        if (Refusal.Empty()) Refusal = Other;
    }
};

// ---- Per-profile locks -----------------------------------------------------------

// Requests that may wait for one profile's lock in this process besides its
// holder; any more are answered "busy" at once. A negative count means the
// default.
void SetMaxProfileLockWaiters(int Count);
int MaxProfileLockWaiters();

// The process's own locks, one per profile key, made on first use and
// dropped with their last holder or waiter.
class TProfileLockTable {
public:
    enum class TTry { Taken, TimedOut, TooManyWaiting };
    static TProfileLockTable& Process();

    // Each waiter holds a connection thread, a module instance and a
    // command slot: only MaxWaiters may wait for one key, so that a crowd
    // saving one profile cannot take them from everyone else. The rest are
    // turned away at once (admission's row 19); a wait ends at Deadline.
    TTry Lock(const std::string& Key, std::chrono::steady_clock::time_point Deadline,
              int MaxWaiters) EXCLUDES(FLock);
    void Unlock(const std::string& Key) EXCLUDES(FLock);
    // Keys that are held or waited for (tests).
    size_t Size() EXCLUDES(FLock);

private:
    struct TEntry {
        bool Held = false;
        int Users = 0;  // the holder and the waiters
    };
    TMutex FLock;
    std::condition_variable_any FFreed;
    std::unordered_map<std::string, TEntry> FEntries GUARDED_BY(FLock);
};

// The per-profile locks behind saves, adds, deletes and renames. A change of
// a profile first takes the process's own lock of each key, so the slots of
// one server queue in memory, then the key's row of the main database's
// lock table (TAccountDB::LockProfiles), which other servers sharing the
// database take too. The database lock is held by the main database's
// transaction of the change: the change's commit releases it.
class TProfileLock {
public:
    // Keys ("P:<UIN>", "C:<UIN>") are taken in sorted order, so two changes
    // that need the same two keys never wait on each other. A busy profile
    // is noted in Outcome.
    TProfileLock(TQXDBClassDirect& Exec, TCommandOutcome& Outcome, std::vector<std::string> Keys);
    // Rolls back the lock's transaction when the change did not end it.
    ~TProfileLock();
    TProfileLock(const TProfileLock&) = delete;
    TProfileLock& operator=(const TProfileLock&) = delete;

    // 0 when both locks are held; 6 when the profile was busy: too many
    // requests of this server wait for it already, or it was not had within
    // the time-out; else the database was not reachable (logged).
    int32_t Result() const { return FResult; }
    // Commits the lock's transaction and what the change did in it: 0, or 5
    // when the commit failed or the transaction was lost on the way (the
    // database was closed in between).
    int32_t Commit();
    // The moment the wait for these locks gives up: waits that belong to
    // the same change (a company file let go by other slots) end there too.
    std::chrono::steady_clock::time_point Deadline() const { return FDeadline; }

private:
    void ReleaseProcessLocks();
    TQXDBClassDirect& FExec;
    std::vector<std::string> FKeys;
    size_t FProcessHeld = 0;
    int32_t FResult = -1;
    std::chrono::steady_clock::time_point FDeadline;
    // The executor's change deadline before this lock, given back at its
    // end: a later command of the executor waits for a company file with a
    // time-out of its own, not with what this change had left of its.
    std::chrono::steady_clock::time_point FOuterDeadline;
};

// ---- Company files being dropped or made ------------------------------------------

// The company database files an executor of this process is dropping or
// making anew (lower-cased paths), each with that executor, and the
// executors that have each file open. Opens of a file being dropped or
// made by other executors wait, so that none takes hold of it again while
// the others are asked to let it go.
class TCompanyFiles {
public:
    static TCompanyFiles& Process();
    // Waits (up to Deadline) until no executor but Self drops or makes Path,
    // then marks Path as Self's; false (nothing marked) when another
    // executor still held it at the deadline.
    [[nodiscard]] bool Claim(const std::string& Path, const TQXDBClassDirect* Self,
                             std::chrono::steady_clock::time_point Deadline) EXCLUDES(FLock);
    void Release(const std::string& Path, const TQXDBClassDirect* Self) EXCLUDES(FLock);

    // The executors that have Path open. An executor enters a file before
    // it opens it, once no other drops or makes it (the wait of Claim;
    // false when another still does at Deadline: its old file must not be
    // opened then), and leaves it once closed. So a drop or a new file is
    // tried only when no other executor has the old one open: a try before
    // then fails ("in use") and costs the log an error. An executor waiting
    // to enter is not counted, so a drop never waits for one that waits for
    // the drop. Entering again what Self has entered changes nothing; Leave
    // of a file not entered changes nothing.
    [[nodiscard]] bool Enter(const std::string& Path, const TQXDBClassDirect* Self,
                             std::chrono::steady_clock::time_point Deadline) EXCLUDES(FLock);
    void Leave(const std::string& Path, const TQXDBClassDirect* Self) EXCLUDES(FLock);
    // Waits (up to Deadline) until no executor but Self has Path entered;
    // false when some other still had at the deadline.
    [[nodiscard]] bool WaitUnused(const std::string& Path, const TQXDBClassDirect* Self,
                                  std::chrono::steady_clock::time_point Deadline) EXCLUDES(FLock);

private:
    bool WaitLocked(const std::string& Key, const TQXDBClassDirect* Self,
                    std::chrono::steady_clock::time_point Deadline) REQUIRES(FLock);
    TMutex FLock;
    // Told at every release and leave.
    std::condition_variable_any FDone;
    std::map<std::string, const TQXDBClassDirect*> FOwners GUARDED_BY(FLock);
    std::map<std::string, std::set<const TQXDBClassDirect*>> FUsers GUARDED_BY(FLock);
};

// The time during which one executor drops or makes the file Path: the
// other executors' opens of it wait, and Retry asks them to let it go.
// Deadline: when the whole change gives up (its profile lock's deadline).
class TCompanyFileReplace {
public:
    TCompanyFileReplace(TQXDBClassDirect& Exec, const std::string& Path,
                        std::chrono::steady_clock::time_point Deadline);
    ~TCompanyFileReplace();
    TCompanyFileReplace(const TCompanyFileReplace&) = delete;
    TCompanyFileReplace& operator=(const TCompanyFileReplace&) = delete;

    // Runs Try until it succeeds; before each try the other executors are
    // asked to let the file go, and the try waits until none of them has it
    // open (TCompanyFiles::WaitUnused), or the deadline. Another try follows
    // only while some of them held it or may still hold it, until the
    // deadline. False at once, with no try, when another executor still
    // dropped or made the file at the deadline. It keeps the path it
    // replaced (try, ask again, give up at the deadline) and never tries
    // while an executor of this process has the file open, save at the
    // deadline. Cost: one walk of the slot pool every 50 ms while one has.
    bool Retry(const std::function<bool()>& Try);
    // Whether the file is this change's (see TCompanyFiles::Claim).
    bool Claimed() const { return FClaimed; }

private:
    TQXDBClassDirect& FExec;
    const std::string FPath;
    const std::chrono::steady_clock::time_point FDeadline;
    bool FClaimed = false;
};
