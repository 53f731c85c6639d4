#include "server/planner/unitPlannerDatabases.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitLog.h"
#include "base/unitOptionsList.h"
#include "platform/db/FIBEngine.h"
#include "server/planner/unitMARQPlannerDB.h"
#include "server/planner/unitMARQPlannerDBProviders.h"
#include "server/planner/unitRecognizedCaptchasDB.h"
#include "server/planner/unitRecognizedCaptchasDBProviders.h"

namespace {

struct TMaking {
    std::mutex Lock;
    std::condition_variable Ended;
    std::set<std::string> Pending;
    std::vector<std::thread> Threads;

    // A server that ends without its stop (a failed start) still joins.
    ~TMaking() {
        for (std::thread& t : Threads)
            if (t.joinable()) t.join();
    }
};

// Set on the making's own threads, which never wait for themselves.
thread_local bool tMaking = false;

TMaking& Making() {
    static TMaking making;
    return making;
}

void Ended(const std::string& Path) {
    TMaking& m = Making();
    {
        std::lock_guard<std::mutex> g(m.Lock);
        m.Pending.erase(Path);
    }
    m.Ended.notify_all();
}

// The start-up's own lines are the server's events: the log's daily cap
// never drops them.
void Log(const std::string& Line) {
    TLogEventScope event;
    WriteExceptionLog(Line);
}

template <class Provider>
void Make(const std::string& SettingsText, const std::string& Path, const char* What,
          bool Missing) {
    try {
        Provider provider;
        provider.SetOptions(SettingsText);
        if (!Missing) {
            // Opened once and closed: the engine's one-time start in this
            // process (its search for the Unicode library, thousands of file
            // look-ups) happens here rather than in the first request.
            if (!provider.PrepareDB())
                Log(std::string("[Warning] [S] The ") + What +
                    " could not be opened at start: " + provider.LastError);
            return;
        }
        bool made = false;
        if (!provider.MakeMissingFile(made))
            Log(std::string("[Error] [S] The ") + What + " could not be made at start: " +
                provider.LastError + "; a request makes it when it needs it");
        else if (made)
            Log(std::string("[Info] [S] The ") + What + " was made at start: " + Path);
    } catch (const std::exception& e) {
        Log(std::string("[Error] [S] The ") + What + " could not be made at start: " + e.what());
    }
}

}  // namespace

void StartMakingPlannerDatabases(const std::string& SettingsText) {
    TOptionsList settings;
    settings.SetText(SettingsText);
    struct TFile {
        const char* Key;
        const char* What;
        void (*MakeIt)(const std::string&, const std::string&, const char*, bool);
    };
    static const TFile files[] = {
        {"MARQPlannerDBPath", "planner database", &Make<TMARQPlannerDBDirect>},
        {"RecognizedCaptchasDBPath", "recognised-captcha database",
         &Make<TRecognizedCaptchasDBDirect>},
    };
    TMaking& m = Making();
    std::lock_guard<std::mutex> g(m.Lock);
    for (const TFile& f : files) {
        const std::string path = settings.Items(f.Key);
        if (path.empty() || FIBIsRemotePath(path)) continue;
        const bool missing = !std::filesystem::exists(path);
        // Only a file being made is waited for; one named twice is made once.
        if (missing && !m.Pending.insert(path).second) continue;
        try {
            m.Threads.emplace_back([SettingsText, path, f, missing] {
                tMaking = true;
                f.MakeIt(SettingsText, path, f.What, missing);
                if (missing) Ended(path);
            });
        } catch (const std::exception&) {
            // No thread to be had: the first request makes the file, as it
            // would without the start-up making.
            m.Pending.erase(path);
        }
    }
}

void FinishMakingPlannerDatabases() {
    TMaking& m = Making();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(m.Lock);
        threads.swap(m.Threads);
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
}

bool WaitPlannerDatabaseMade(const std::string& Path, int BoundMs, bool* Waited) {
    if (Waited) *Waited = false;
    if (tMaking) return true;
    TMaking& m = Making();
    std::unique_lock<std::mutex> g(m.Lock);
    if (m.Pending.count(Path) == 0) return true;
    if (Waited) *Waited = true;
    if (m.Ended.wait_for(g, std::chrono::milliseconds(BoundMs),
                         [&] { return m.Pending.count(Path) == 0; }))
        return true;
    g.unlock();
    Log("[Warning] [S] " + Path + " is still being made after " + std::to_string(BoundMs / 1000) +
        " s; the request goes on without waiting longer");
    return false;
}
