// Work that requests asked at once share. A crowd loading one large profile
// made the server read, build and compress the same answer once per
// request: a hundred loads of a 4.5 MB product held every read turn of the
// database and hundreds of MB, and everyone else waited behind them. Here
// the first request of a kind does the work; requests of the same kind that
// come while it works wait for it to end and then share the next run, which
// one of them does. Every shared result thus comes from a run that began
// after each of its requests came: sharing never answers with data older
// than the request, whatever changed meanwhile (on this server or another
// one on the same databases), so nothing needs to be invalidated. A crowd
// costs one run at a time however large it is; a lone request pays one
// lookup.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unitBytePieces.h"
#include "platform/rtl/ThreadAnnotations.h"

// Runs of one kind of work (Key) that requests share, with results of
// type T.
template <class T>
class TSharedRuns {
public:
    // The result of the work Key: run by Run on this thread, or by another
    // request's Run that began after this call (Shared is then true). Run is
    // told whether other requests wait for its result (none take it later).
    // An exception from Run gives a default T. A request waits for others'
    // runs up to WaitMs, as long as one running its own would wait for a
    // database slot: a run that hangs (a database server that stopped
    // answering) holds its sharers no longer than that; nil then.
    std::shared_ptr<const T> Get(const std::string& Key, const std::function<T(bool)>& Run,
                                 bool& Shared, int32_t WaitMs) EXCLUDES(FLock) {
        Shared = false;
        std::shared_ptr<const T> result;
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(WaitMs, 0));
        FLock.lock();
        // A reference into the map stays valid while others are added; the
        // entry goes only with its last user.
        TEntry& entry = FEntries[Key];
        ++entry.Users;
        // A run that is under way read before this request came: this one
        // takes the next, whoever does it.
        const uint64_t wanted = entry.Started + 1;
        bool waiting = false;
        while (!result) {
            if (entry.Done >= wanted) {
                result = entry.Last;
                Shared = true;
            } else if (!entry.Running) {
                entry.Running = true;
                const uint64_t round = ++entry.Started;
                if (waiting) --FWaiting;
                waiting = false;
                // Every other request in here waits for this run: those that
                // come from now on wait for the next.
                const bool others = entry.Users > 1;
                FLock.unlock();
                std::shared_ptr<const T> made;
                try {
                    made = std::make_shared<const T>(Run(others));
                } catch (...) {
                    made = std::make_shared<const T>();
                }
                FLock.lock();
                entry.Last = made;
                entry.Done = round;
                entry.Running = false;
                FDone.notify_all();
                result = made;
            } else if (std::chrono::steady_clock::now() >= giveUp) {
                break;
            } else {
                if (!waiting) ++FWaiting;
                waiting = true;
                FDone.wait_until(FLock, giveUp);
            }
        }
        if (waiting) --FWaiting;
        if (--entry.Users == 0) FEntries.erase(Key);
        FLock.unlock();
        return result;
    }
    // Requests waiting for another's run now (tests).
    int32_t Waiting() const EXCLUDES(FLock) {
        TMutexLock g(FLock);
        return FWaiting;
    }

private:
    struct TEntry {
        uint64_t Started = 0;  // runs begun
        uint64_t Done = 0;     // runs ended; Last is the newest one's result
        bool Running = false;
        int32_t Users = 0;  // requests of the kind in Get
        std::shared_ptr<const T> Last;
    };
    mutable TMutex FLock;
    std::condition_variable_any FDone;
    std::unordered_map<std::string, TEntry> FEntries GUARDED_BY(FLock);
    int32_t FWaiting GUARDED_BY(FLock) = 0;
};

// What a request's answer tells its client, shared by requests that get the
// same answer.
struct TSharedReply {
    int32_t ResultCode = 500;
    std::string ResultText;
    std::vector<std::string> ReplyHeaders;
    // False when the answer ends the connection, whatever its request asked.
    bool KeepAlive = true;
    // The answer's body, whose shared piece is held once however many
    // requests send it.
    TBytePieces Body;
};

// Body as a reply's shared body, counted against the server's request
// memory budget (when larger than what the budget leaves uncounted) for as
// long as any request holds it.
std::shared_ptr<const std::string> BudgetCountedBody(std::string&& Body);

// Tells the server's request memory budget of a change in what shared
// answers hold: Bytes more (positive) or fewer (negative).
void CountSharedBytes(int64_t Bytes);
