// DEPS:mv_base
// Name look-ups and alternating writes and reads on a 5,000-line options list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/unitOptionsList.h"

namespace {

constexpr int kLines = 5000;

std::vector<std::string> Names() {
    std::vector<std::string> names;
    names.reserve(kLines);
    for (int i = 0; i < kLines; ++i) names.push_back("Program_Info/Field_" + std::to_string(i));
    return names;
}

void Fill(TOptionsList& list, const std::vector<std::string>& names) {
    for (const auto& n : names) list.SetItems(n, "value of " + n);
}

// One look-up by name per iteration, cycling through all names.
void BM_ItemsLookup(benchmark::State& state) {
    const auto names = Names();
    TOptionsList list;
    Fill(list, names);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.Items(names[i]));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_ItemsLookup);

// Per iteration: 5,000 writes of existing names, each followed by a read.
void BM_AlternatingWriteRead5000(benchmark::State& state) {
    const auto names = Names();
    TOptionsList list;
    Fill(list, names);
    int round = 0;
    for (auto _ : state) {
        const std::string value = "v" + std::to_string(round++);
        for (const auto& n : names) {
            list.SetItems(n, value);
            benchmark::DoNotOptimize(list.Items(n));
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_AlternatingWriteRead5000)->Unit(benchmark::kMillisecond);

// Per iteration: a 5,000-line list built from empty, reading each name back.
void BM_BuildAndRead5000(benchmark::State& state) {
    const auto names = Names();
    for (auto _ : state) {
        TOptionsList list;
        for (const auto& n : names) {
            list.SetItems(n, "x");
            benchmark::DoNotOptimize(list.Items(n));
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BuildAndRead5000)->Unit(benchmark::kMillisecond);

// Per iteration: 5,000 options removed from the front half of the list one by
// one, each followed by a read. Removing a line that is not the last makes the
// hashed list drop its indexes, so each read after a removal rebuilds them.
void BM_RemoveAndRead5000(benchmark::State& state) {
    const auto names = Names();
    for (auto _ : state) {
        state.PauseTiming();
        TOptionsList list;
        Fill(list, names);
        state.ResumeTiming();
        for (const auto& n : names) {
            list.SetItems(n, "");
            benchmark::DoNotOptimize(list.Items(names.back()));
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_RemoveAndRead5000)->Unit(benchmark::kMillisecond);

// Per iteration: a section looked up by UIN among 200 (hash first, then text).
void BM_GetItemByID(benchmark::State& state) {
    TMultiOptions mo;
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(mo.AddItem()->UIN());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mo.GetItemByID(ids[i]));
        if (++i == ids.size()) i = 0;
    }
}
BENCHMARK(BM_GetItemByID);

}  // namespace

BENCHMARK_MAIN();
