// DEPS: mv_base
// Lines per second written to the default log by many threads at once,
// plain and enciphered. Run: ./bench_log  (items_per_second is lines/s).

#include "base/unitLog.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Empty means no run is set up. Thread 0 alone writes it, in SetUpLog and TearDownLog, outside the
// timed loop.
std::string Folder;

void SetUpLog(bool encipher) {
    if (Folder.empty()) {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/mv_benchlog_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        Folder = tmpl;
    }
    InitLogs(Folder);
    SetupDefaultLog(Folder + "/bench_assertions.log", true, true);
    if (encipher) EnableLogEncryption();
}

void TearDownLog() {
    DoneLogs();
    std::filesystem::remove_all(Folder);
    // Clearing the name makes the next SetUpLog take a new folder, as this one has just been
    // deleted.
    Folder.clear();
}

void BM_DefaultLog(benchmark::State& state, bool encipher) {
    // The library holds all threads at the start and the end of the timed loop, so no thread
    // writes before thread 0 has set up the log or after it tears it down.
    if (state.thread_index() == 0) SetUpLog(encipher);
    const std::string text =
        "[Sync] Command 11 done for Company_UIN=123456-01 Product_UIN=654321-02 thread " +
        std::to_string(state.thread_index());
    for (auto _ : state) WriteToDefaultLog(text);
    // Each thread reports its own count and the library adds them up.
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) TearDownLog();
}

void BM_NamedLogRoutedToDefault(benchmark::State& state) {
    if (state.thread_index() == 0) {
        SetUpLog(true);
        RegisterLog("traffic.log", true, false);
    }
    for (auto _ : state)
        WriteLog("traffic.log", "[127.0.0.1] [req] <<< user 1024 /qxdb/?Module=QXDBIServer");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) TearDownLog();
}

}  // namespace

BENCHMARK_CAPTURE(BM_DefaultLog, plain, false)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK_CAPTURE(BM_DefaultLog, enciphered, true)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_NamedLogRoutedToDefault)->Threads(16)->UseRealTime();

BENCHMARK_MAIN();
