// DEPS: mv_desktop_engine
// The PAD check thread with the shipped rules on a real PAD file: a full
// validation from Start to OnDone (target 0.5 s or less) and the time from
// Start to the first progress report (target 100 ms or less). The first
// benchmark runs once in a fresh thread, compiling the check programs; the
// others repeat on one thread, as the Check PAD panel does. Two made files
// measure what a hostile or careless file costs, from reading it to OnDone
// (target 0.5 s each): one value of 1 MB (ASCII, prose, Japanese), and a
// file just under the read size limit whose bulk is one value.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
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

    std::string File = std::string(MV_TESTDATA_DIR) + "/pad/01_DANTravisD__PAD_files.xml";
    bool ReadEachRun = false;

    explicit TBench(const std::string& Path = std::string(), bool ReadEach = false) {
        if (!LoadDataListFile(Rules, std::string(MV_DATA_BUILD_DIR) + "/PadHierarchy.dl", false))
            throw Exception("PadHierarchy.dl is missing");
        if (!Path.empty()) File = Path;
        ReadEachRun = ReadEach;
        XMLFileToOptions(File, &Values, nullptr, true);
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
        if (ReadEachRun) {
            Values.Clear();
            if (XMLFileToOptions(File, &Values, nullptr, true) != XML_NOERROR)
                throw Exception("The made PAD file could not be read: " + File);
        }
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

// A copy of the real file with Value (already markup-safe) as the long
// description, written into the temporary folder.
std::string MadeFile(const std::string& Name, const std::string& Value) {
    std::ifstream in(std::string(MV_TESTDATA_DIR) + "/pad/01_DANTravisD__PAD_files.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string tag = "<Char_Desc_2000>";
    const size_t at = text.find(tag);
    const size_t end = text.find("</Char_Desc_2000>", at);
    if (at == std::string::npos || end == std::string::npos)
        throw Exception("The real file has no long description");
    text.replace(at + tag.size(), end - at - tag.size(), Value);
    const std::string path = (std::filesystem::temp_directory_path() / Name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void RunMade(benchmark::State& state, const std::string& Path) {
    TBench b(Path, true);
    b.Run();
    for (auto _ : state) state.SetIterationTime(b.Run().first);
    state.counters["file_MB"] = double(std::filesystem::file_size(Path)) / (1024 * 1024);
    std::filesystem::remove(Path);
}

void BM_CheckPADOneMegabyteValue(benchmark::State& state) {
    RunMade(state, MadeFile("bench_checkpad_1mb.xml", std::string(1 << 20, 'x')));
}
BENCHMARK(BM_CheckPADOneMegabyteValue)->UseManualTime()->Unit(benchmark::kMillisecond);

// One megabyte of Sentence repeated, a line break after every eighth, as a
// pasted manual would be.
std::string Prose(const std::string& Sentence) {
    std::string text;
    for (int i = 0; text.size() < (1 << 20); ++i) {
        text += Sentence;
        if (i % 8 == 7) text += "&#13;&#10;";
    }
    return text;
}

// The same size as prose: words, sentences and line breaks.
void BM_CheckPADOneMegabyteText(benchmark::State& state) {
    RunMade(state,
            MadeFile("bench_checkpad_1mb_text.xml",
                     Prose("The quick brown fox jumps over the lazy dog, again and again. ")));
}
BENCHMARK(BM_CheckPADOneMegabyteText)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same in a script of three bytes a character (Japanese), as a
// publisher writing in it would paste.
void BM_CheckPADOneMegabyteCJK(benchmark::State& state) {
    RunMade(
        state,
        MadeFile("bench_checkpad_1mb_cjk.xml",
                 Prose("\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA8\xE4\xBB\xAE\xE5\x90\x8D"
                       "\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82")));  // 漢字と仮名の文章。
}
BENCHMARK(BM_CheckPADOneMegabyteCJK)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CheckPADNearSizeLimit(benchmark::State& state) {
    const size_t room = DefaultXMLSizeLimit - 64 * 1024;  // the rest of the file fits below
    RunMade(state, MadeFile("bench_checkpad_limit.xml", std::string(room, 'y')));
}
BENCHMARK(BM_CheckPADNearSizeLimit)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
