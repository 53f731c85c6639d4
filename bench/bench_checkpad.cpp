// DEPS: mv_desktop_engine
// The PAD check thread with the shipped rules on a real PAD file: a full
// validation from Start to OnDone (target 0.5 s or less) and the time from
// Start to the first progress report (target 100 ms or less). The first
// benchmark runs once in a fresh thread, compiling the check programs; the
// others repeat on one thread, as the Check PAD panel does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/unitXMLOptions.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/engine/unitCheckPADThread.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TBench {
    TDataList Rules;
    TOptionsList Values;
    TCheckPADThread Thread;
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
    Clock::time_point FirstProgress{};

    TBench() {
        if (!LoadDataListFile(Rules, std::string(MV_DATA_BUILD_DIR) + "/PadHierarchy.dl", false))
            throw Exception("PadHierarchy.dl is missing");
        XMLFileToOptions(std::string(MV_TESTDATA_DIR) + "/pad/01_DANTravisD__PAD_files.xml",
                         &Values, nullptr, true);
        Thread.SetCheckTemplate(&Rules);
        Thread.OnPrepare = [this](TCheckPADThread*, TDataList*, TOptionsList* P, TStringList*) {
            P->Assign(Values);
        };
        Thread.OnProgress = [this](TCheckPADThread*, int32_t, int32_t) {
            if (FirstProgress == Clock::time_point{}) FirstProgress = Clock::now();
        };
        Thread.OnDone = [this](TCheckPADThread*) {
            std::lock_guard<std::mutex> g(Lock);
            Done = true;
            Cond.notify_all();
        };
    }
    // Seconds to OnDone and to the first progress report.
    std::pair<double, double> Run() {
        Done = false;
        FirstProgress = {};
        const auto start = Clock::now();
        Thread.Start(nullptr);
        std::unique_lock<std::mutex> l(Lock);
        Cond.wait(l, [this] { return Done; });
        const auto end = Clock::now();
        return {std::chrono::duration<double>(end - start).count(),
                std::chrono::duration<double>(FirstProgress - start).count()};
    }
};

void BM_CheckPADColdFullValidation(benchmark::State& state) {
    TBench b;
    for (auto _ : state) {
        auto [full, first] = b.Run();
        state.SetIterationTime(full);
        state.counters["first_progress_ms"] = first * 1000;
    }
}
BENCHMARK(BM_CheckPADColdFullValidation)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CheckPADFullValidation(benchmark::State& state) {
    TBench b;
    b.Run();
    double worstFirst = 0;
    for (auto _ : state) {
        auto [full, first] = b.Run();
        state.SetIterationTime(full);
        worstFirst = std::max(worstFirst, first);
    }
    state.counters["worst_first_progress_ms"] = worstFirst * 1000;
}
BENCHMARK(BM_CheckPADFullValidation)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
