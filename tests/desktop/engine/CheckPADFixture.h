// Runs the PAD check thread over a profile and collects what it hands over.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/unitDataList.h"
#include "base/unitOptionsList.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/engine/unitCheckPADThread.h"
#include "tests/support/Deadline.h"

// Feeds a profile to a check thread and gathers its findings for assertions. A test fills Values,
// calls Run, then reads Findings or Keys. The callbacks set in the constructor write Findings,
// Progress and Done under Lock, while Run waits on Cond until Done is set or the time runs out.
struct TFinding {
    std::string Field;
    int Kind = -1;
    std::string Description;
};

// The rules tree the build generated into the data folder.
inline const TDataList& ShippedRules() {
    // Built once on first use and never deleted, so the reference stays good until the process
    // ends.
    static TDataList* rules = [] {
        auto* r = new TDataList();
        // A failed load leaves an empty tree, which a test can detect by a Count() of 0.
        if (!LoadDataListFile(*r, std::string(MV_DATA_BUILD_DIR) + "/PadHierarchy.dl", false))
            r->Clear();
        return r;
    }();
    return *rules;
}

// A file read as Check PAD reads one.
inline TOptionsList ReadPADFile(const std::string& Path) {
    TOptionsList o;
    PADFileToCheckValues(Path, o, nullptr);
    return o;
}

// One run, callbacks inline on the worker (no dispatcher installed).
class TCheckRun {
public:
    explicit TCheckRun(const TDataList& Rules) {
        Thread.SetCheckTemplate(&Rules);
        Thread.OnPrepare = [this](TCheckPADThread*, TDataList*, TOptionsList* Profile,
                                  TStringList*) {
            for (int i = 0; i < Values.Count(); ++i)
                Profile->SetItems(Values.Names(i), Values.Items(Values.Names(i)));
        };
        Thread.OnIssues = [this](TCheckPADThread*, TMultiOptions* Rows) {
            std::lock_guard<std::mutex> g(Lock);
            for (int i = 0; i < Rows->Count(); ++i) {
                TOptionsList* r = Rows->Items(i);
                const std::string kind = r->Items("IssueKind");
                // A row without IssueKind gets -1, below the default minimum of Keys; text that is
                // no number makes std::stoi throw.
                Findings.push_back({r->Items("FieldName"), kind.empty() ? -1 : std::stoi(kind),
                                    r->Items("Description")});
            }
        };
        Thread.OnProgress = [this](TCheckPADThread*, int32_t Pos, int32_t Max) {
            std::lock_guard<std::mutex> g(Lock);
            Progress.push_back({Pos, Max});
        };
        Thread.OnDone = [this](TCheckPADThread*) {
            std::lock_guard<std::mutex> g(Lock);
            Done = true;
            Cond.notify_all();
        };
    }
    bool Run(const TStringList* Fields = nullptr, int TimeoutMs = testsupport::kEventDeadlineMs) {
        {
            // Reset before Start, since the worker may finish before Start returns; clearing Done
            // afterwards could lose that signal and wait until the timeout.
            std::lock_guard<std::mutex> g(Lock);
            Done = false;
            Findings.clear();
            Progress.clear();
        }
        if (Thread.Start(Fields) != 0) return false;
        std::unique_lock<std::mutex> l(Lock);
        // The predicate also catches an OnDone that came before the wait; a timeout gives false.
        return Cond.wait_for(l, std::chrono::milliseconds(TimeoutMs), [this] { return Done; });
    }
    // "field kind" for every finding of at least MinKind, sorted.
    std::vector<std::string> Keys(int MinKind = 2) const {
        // Findings is read without Lock here, so call this after Run has returned true. Duplicates
        // stay: two errors on one field give two equal keys.
        std::vector<std::string> k;
        for (const auto& f : Findings)
            if (f.Kind >= MinKind) k.push_back(f.Field + " " + std::to_string(f.Kind));
        std::sort(k.begin(), k.end());
        return k;
    }

    TCheckPADThread Thread;
    TOptionsList Values;
    std::vector<TFinding> Findings;
    std::vector<std::pair<int, int>> Progress;
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
};
