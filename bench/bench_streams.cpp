// DEPS: mv_base
// Reading speed of the data-list and named-object list streams (a list of a
// million named objects; the data list also when a named-object list was read
// before it on the same thread), FindByUIN in that million, and the cost of
// CheckMask as its input grows (it must stay linear).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/unitCheckMask.h"
#include "base/unitDataList.h"
#include "base/unitMemoryStream.h"
#include "base/unitNamedObject.h"

namespace {

// A status-report-like tree: sections of named integer, string and date items.
std::string DataListBytes(int sections, int itemsPerSection) {
    TDataList l;
    for (int s = 0; s < sections; ++s) {
        TDataList* c = l.Add("Section " + std::to_string(s))->GetChildren();
        for (int i = 0; i < itemsPerSection; ++i) {
            c->SetInteger("Counter" + std::to_string(i), i * 7);
            c->SetString("Text" + std::to_string(i),
                         "value of item " + std::to_string(i) + " in a status report");
            c->Add("When" + std::to_string(i))->SetAsDateTime(45000.5 + i);
        }
    }
    std::string out;
    l.SaveToString(out, true);
    return out;
}

std::string NamedObjectUIN(int i) {
    return "PRODUCT-" + std::to_string(i) + "-0123456789abcdef0123456789abcdef";
}

std::string NamedObjectBytes(int count) {
    TStringStream s;
    TNamedObject o;
    for (int i = 0; i < count; ++i) {
        o.ID = i;
        o.UIN = NamedObjectUIN(i);
        o.SaveToStream(&s);
    }
    return s.DataString();
}

constexpr int kNamedObjects = 1000000;

// The data each reader benchmark reads, shared with the memcpy baseline.
const std::string& DataListData() {
    static const std::string bytes = DataListBytes(200, 100);
    return bytes;
}

const std::string& NamedObjectData() {
    static const std::string bytes = NamedObjectBytes(kNamedObjects);
    return bytes;
}

void BM_DataListRead(benchmark::State& state) {
    const std::string& bytes = DataListData();
    TMemoryStream mem(static_cast<int64_t>(bytes.size()), -1, 0);
    mem.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    for (auto _ : state) {
        mem.SetPosition(0);
        TDataList l;
        if (!l.LoadFromStream(&mem, false)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(l.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DataListRead)->Unit(benchmark::kMillisecond);

// The same read once a million named objects have been read and freed on this
// thread: their recycled records and item array must not slow the data list.
void BM_DataListReadAfterNamedObjects(benchmark::State& state) {
    {
        const std::string& other = NamedObjectData();
        TMemoryStream mem(static_cast<int64_t>(other.size()), -1, 0);
        mem.Write(other.data(), static_cast<int64_t>(other.size()));
        mem.SetPosition(0);
        TNamedObjectList l;
        if (l.LoadFromStream(&mem, -1) != kNamedObjects) state.SkipWithError("read failed");
    }
    BM_DataListRead(state);
}
BENCHMARK(BM_DataListReadAfterNamedObjects)->Unit(benchmark::kMillisecond);

// Arg 0: a list read again and again, once one was read and freed (the
// figure does not depend on how many rounds fit in the time); arg 1: the
// first list the process reads, whose memory is new to it.
void BM_NamedObjectListRead(benchmark::State& state) {
    const std::string& bytes = NamedObjectData();
    TMemoryStream mem(static_cast<int64_t>(bytes.size()), -1, 0);
    mem.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (state.range(0) == 0) {
        mem.SetPosition(0);
        TNamedObjectList warm;
        if (warm.LoadFromStream(&mem, -1) != kNamedObjects) state.SkipWithError("read failed");
    }
    for (auto _ : state) {
        mem.SetPosition(0);
        TNamedObjectList l;
        benchmark::DoNotOptimize(l.LoadFromStream(&mem, -1));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_NamedObjectListRead)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamedObjectListRead)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// FindByUIN of random present UINs in a list of a million; the first search
// (which makes the index) is reported apart.
void BM_NamedObjectFindByUIN(benchmark::State& state) {
    const std::string& bytes = NamedObjectData();
    TStringStream mem(bytes);
    TNamedObjectList l;
    if (l.LoadFromStream(&mem, -1) != kNamedObjects) state.SkipWithError("read failed");
    std::vector<std::string> wanted;
    std::mt19937 rng(46);
    for (int i = 0; i < 4096; ++i) wanted.push_back(NamedObjectUIN(int(rng() % kNamedObjects)));
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(l.FindByUIN(wanted[0]));
    state.counters["first_search_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    size_t i = 0;
    for (auto _ : state) {
        TNamedObject* found = l.FindByUIN(wanted[i++ & 4095]);
        if (found == nullptr) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_NamedObjectFindByUIN)->Unit(benchmark::kMicrosecond);

// The peer of the search: the same UINs in a std::unordered_map.
void BM_UnorderedMapFindSameUINs(benchmark::State& state) {
    std::unordered_map<std::string, int> m;
    m.reserve(kNamedObjects);
    for (int i = 0; i < kNamedObjects; ++i) m.emplace(NamedObjectUIN(i), i);
    std::vector<std::string> wanted;
    std::mt19937 rng(46);
    for (int i = 0; i < 4096; ++i) wanted.push_back(NamedObjectUIN(int(rng() % kNamedObjects)));
    size_t i = 0;
    for (auto _ : state) {
        auto it = m.find(wanted[i++ & 4095]);
        if (it == m.end()) state.SkipWithError("not found");
        benchmark::DoNotOptimize(it);
    }
}
BENCHMARK(BM_UnorderedMapFindSameUINs)->Unit(benchmark::kMicrosecond);

// The floor for a reader: copying the same bytes once (0: the data list's,
// 1: the named objects').
void BM_MemcpySameBytes(benchmark::State& state) {
    const std::string& bytes = state.range(0) == 0 ? DataListData() : NamedObjectData();
    std::string copy(bytes.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Arg(0)->Arg(1);

void BM_CheckMask(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // Near-misses everywhere: the run after "*" and the set scan cover the input.
    std::string input(n, 'a');
    input += "b.txt";
    const std::string masks[] = {"*b.txt", "[a]b.txt", "a*a*a*b?txt", "[!x]b.txt"};
    for (auto _ : state)
        for (const std::string& m : masks) benchmark::DoNotOptimize(CheckMask(input, m));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * static_cast<int64_t>(n));
}
BENCHMARK(BM_CheckMask)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN);

void BM_MemoryStreamSmallWrites(benchmark::State& state) {
    // One-byte growth steps: the logical capacity grows by a byte at a time,
    // the real buffer geometrically, so 8 MB of small writes stays linear.
    const std::string chunk(16, 'x');
    for (auto _ : state) {
        TMemoryStream s(0, -1, 1);
        for (int i = 0; i < (8 << 20) / 16; ++i) s.Write(chunk.data(), 16);
        benchmark::DoNotOptimize(s.Size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 << 20));
}
BENCHMARK(BM_MemoryStreamSmallWrites)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
