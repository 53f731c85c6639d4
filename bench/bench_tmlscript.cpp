// DEPS: mv_desktop_engine
// Compiling a template script with the whole script API: against
// declarations made once and shared (what the script extension does), and
// with every declaration made again for the template.
#include <benchmark/benchmark.h>

#include "bench/BenchRule.h"
#include "desktop/engine/unitTmlScriptAPI.h"
#include "desktop/engine/unitTmlScriptExtension.h"

namespace {

void BM_TemplateScriptCompile(benchmark::State& state) {
    RegisterTmlScriptAPI();
    auto env = std::make_shared<TPSEnv>();
    env->Parent = PSBuiltinEnv();
    {
        TPSCompiler declare(env);
        if (!DeclareScriptAPI(declare, "SYSTEM")) state.SkipWithError("declarations failed");
    }
    for (auto _ : state) {
        TPSCompiler c(env);
        c.OnUses = [](TPSCompiler&, const std::string& unit) { return unit == "SYSTEM"; };
        if (!c.Compile(bench::kRule)) state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(c.Program());
    }
}
BENCHMARK(BM_TemplateScriptCompile)->Unit(benchmark::kMicrosecond);

void BM_TemplateScriptCompileDeclaringAll(benchmark::State& state) {
    RegisterTmlScriptAPI();
    for (auto _ : state) {
        TPSCompiler c;
        c.OnUses = DeclareScriptAPI;
        if (!c.Compile(bench::kRule)) state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(c.Program());
    }
}
BENCHMARK(BM_TemplateScriptCompileDeclaringAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
