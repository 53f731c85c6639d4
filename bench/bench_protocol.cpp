// DEPS:mv_common
// The command protocol's hot paths: framing and compressing a large request,
// and the save of a large profile (difference, then applying it).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"

namespace {

// About 1 MB of options text shaped like a profile-index answer.
std::string ProfileText(size_t bytes) {
    std::string s = "[General]\r\nCommand=40\r\n\r\n";
    for (int i = 0; s.size() < bytes; ++i) {
        s += "[APP-" + std::to_string(100000 + i) + "]\r\n";
        s += "Program_Info/Program_Name=Product number " + std::to_string(i) + "\r\n";
        s += "Program_Info/Program_Version=" + std::to_string(i % 10) + "." +
             std::to_string(i % 7) + "\r\n";
        s += "Velocast/Company_UIN=CMP-" + std::to_string(7000 + i % 13) + "\r\n\r\n";
    }
    s.resize(bytes);
    return s;
}

void BM_FrameBzip2_1MB(benchmark::State& state) {
    const std::string text = ProfileText(1 << 20);
    for (auto _ : state) {
        std::string body = WriteFrame(text, FRAME_MODE_BZIP2);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_FrameBzip2_1MB)->Unit(benchmark::kMillisecond);

void BM_FrameBzip2RoundTrip_1MB(benchmark::State& state) {
    const std::string text = ProfileText(1 << 20);
    for (auto _ : state) {
        TFrameReadResult r = ReadFrame(WriteFrame(text, FRAME_MODE_BZIP2));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FrameBzip2RoundTrip_1MB)->Unit(benchmark::kMillisecond);

// 17 sections (a product's "General" and 16 more) of 5,000 lines; every
// tenth line of each section changed, one line in twenty removed.
void FillProfiles(TMultiOptions& oldMO, TMultiOptions& newMO) {
    for (int s = 0; s < 17; ++s) {
        std::string uin = s == 0 ? "General" : "Site Section " + std::to_string(s);
        TOptionsList* o = oldMO.AddItem2(uin);
        TOptionsList* n = newMO.AddItem2(uin);
        for (int i = 0; i < 5000; ++i) {
            std::string name = "site" + std::to_string(i) + "/Field";
            std::string value = "value " + std::to_string(i) + " of " + uin;
            o->SetItems(name, value);
            if (i % 20 == 7) continue;
            n->SetItems(name, i % 10 == 3 ? value + " changed" : value);
        }
    }
}

void BM_DiffAndApply_17x5000(benchmark::State& state) {
    TMultiOptions oldMO, newMO;
    FillProfiles(oldMO, newMO);
    size_t records = 0;
    std::unique_ptr<TMultiOptions> peer;
    for (auto _ : state) {
        // The copy to merge into is made, and the previous one freed, untimed.
        state.PauseTiming();
        peer = std::make_unique<TMultiOptions>();
        peer->Assign(oldMO);
        state.ResumeTiming();
        TSyncCommandList commands;
        TSyncSectionList sections;
        BuildMODifference(&newMO, &oldMO, commands, sections);
        bool changed = false;
        Process2MODifference(commands, sections, {}, {}, "", peer.get(), &oldMO, changed);
        records = commands.size();
    }
    state.counters["records"] = double(records);
}
BENCHMARK(BM_DiffAndApply_17x5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
