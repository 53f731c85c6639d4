// DEPS: mv_desktop_core
// The spinning check runs on every keystroke of the Varilex editors: a
// 2,000-character text with 50 groups must validate in well under a
// keystroke's time; hostile texts must fail fast and small.
#include <benchmark/benchmark.h>

#include <string>

#include "desktop/core/unitTextSpinningRoutines.h"

namespace {

std::string TypicalText() {
    std::string text;
    int group = 0;
    while (text.size() < 2000) {
        if (group < 50 && text.size() % 40 == 0) {
            text +=
                group % 5 == 4 ? "{order:, :1:2:fast|small|free}" : "{quick|rapid|speedy|swift}";
            ++group;
        } else {
            text += "word ";
        }
    }
    return text.substr(0, 2000);
}

void BM_ValidateSpinText(benchmark::State& state) {
    const std::string text = TypicalText();
    for (auto _ : state) benchmark::DoNotOptimize(ValidateSpinText(text));
    state.SetLabel(std::to_string(text.size()) + " chars");
}
BENCHMARK(BM_ValidateSpinText);

// Hostile texts: time per call; run one alone under /usr/bin/time -f %M for
// its peak memory.
void BM_HostileSpin(benchmark::State& state) {
    const std::string hostile[] = {
        "{order::2000000000:{order::2000000000:{order::2000000000:xyz}}}",
        "{order::99999:{" + std::string(1990, 'a') + "|b}}",
        std::string(500, '{') + std::string(500, '}'),
    };
    const std::string& text = hostile[state.range(0)];
    for (auto _ : state) {
        std::string out;
        benchmark::DoNotOptimize(SpinText(text, "example.org", out));
        std::string longest;
        benchmark::DoNotOptimize(LongestSpinVariant(text, longest));
    }
}
BENCHMARK(BM_HostileSpin)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
