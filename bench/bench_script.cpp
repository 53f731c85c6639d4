// DEPS:mv_platform_script
// Run time of compiled scripts: a loop of simple integer statements (the
// target is 40 million iterations a second or more on one core, half of Lua
// 5.4's rate: bench/compare script), a string loop, calls of script routines,
// the fib, sieve and string-building programs bench/compare runs beside Lua
// (goals: fib(27) and the sieve at least as fast as Lua, a Boolean element
// about one byte, 1,000,000 appends under a second), and compiling.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "platform/script/PascalScript.h"

namespace {

std::shared_ptr<const TPSProgram> CompileOrDie(const std::string& text, benchmark::State& state) {
    TPSCompiler c;
    c.OnUses = [](TPSCompiler& comp, const std::string& unit) {
        return unit == "SYSTEM" && comp.AddVariable("N", "Integer") &&
               comp.AddVariable("Out", "Int64");
    };
    if (!c.Compile(text)) {
        state.SkipWithError(c.Messages().empty() ? "compile failed"
                                                 : c.Messages()[0].MessageToString().c_str());
        return nullptr;
    }
    return c.Program();
}

void RunLoop(benchmark::State& state, const char* text, bool withStep = false) {
    auto prog = CompileOrDie(text, state);
    if (!prog) return;
    const int64_t n = state.range(0);
    TPSExec e;
    int64_t steps = 0;
    if (withStep) e.OnStep = [&steps](TPSExec&) { return ++steps < (int64_t(1) << 62); };
    e.LoadProgram(prog);
    for (auto _ : state) {
        e.SetInteger("N", n);
        if (!e.RunScript()) state.SkipWithError(e.ExitMessage().c_str());
        benchmark::DoNotOptimize(e.GetInteger("Out"));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Each iteration: three assignments with arithmetic, a comparison and the loop step.
const char* kIntLoop =
    "var i, a, b: Integer; s: Int64; begin a := 0; b := 1; s := 0;\n"
    " for i := 1 to N do begin a := a + i; b := (b * 3) and 1023; if a > b then s := s + 1; end; "
    "Out := s; end.";

void BM_IntegerLoop(benchmark::State& state) {
    RunLoop(state, kIntLoop);
}
BENCHMARK(BM_IntegerLoop)->Arg(10000000)->Unit(benchmark::kMillisecond);

// The same with a step callback installed (as profile actions run).
void BM_IntegerLoopWithStepCallback(benchmark::State& state) {
    RunLoop(state, kIntLoop, true);
}
BENCHMARK(BM_IntegerLoopWithStepCallback)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_WhileLoopLocals(benchmark::State& state) {
    RunLoop(state,
            "procedure P; var i, a: Integer; begin i := 0; a := 0; while i < N do begin i := i + "
            "1; a := a xor i; end; Out := a; end;\n"
            "begin P; end.");
}
BENCHMARK(BM_WhileLoopLocals)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_ScriptCalls(benchmark::State& state) {
    RunLoop(state,
            "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
            "var i, s: Integer; begin s := 0; for i := 1 to N do s := Add(s, i) and $FFFF; Out := "
            "s; end.");
}
BENCHMARK(BM_ScriptCalls)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StringBuilding(benchmark::State& state) {
    RunLoop(state,
            "var i: Integer; s: string; begin s := ''; for i := 1 to N do begin s := s + Chr(65 + "
            "i mod 26); if Length(s) > 100 then s := Copy(s, 50, 10); end; Out := Length(s); end.");
}
BENCHMARK(BM_StringBuilding)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The three programs bench/compare runs beside Lua: string building by
// appending to the variable, recursive calls, and a sieve over a Boolean array.
void BM_StringAppend(benchmark::State& state) {
    RunLoop(state,
            "var i: Integer; s: string; begin s := ''; for i := 1 to N do s := s + IntToStr(i); "
            "Out := Length(s); end.");
}
BENCHMARK(BM_StringAppend)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Fib(benchmark::State& state) {
    RunLoop(state,
            "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := "
            "Fib(n - 1) + Fib(n - 2); end;\n"
            "begin Out := Fib(N); end.");
    state.SetItemsProcessed(state.iterations());  // runs of fib(N)
}
BENCHMARK(BM_Fib)->Arg(27)->Unit(benchmark::kMillisecond);

// Also reports what the array costs an element: the heap the run leaves in use
// (the array is a global, kept until the next run) over its length.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // large blocks are mapped on their own
}

void BM_Sieve(benchmark::State& state) {
    const char* text =
        "var flags: array of Boolean; i, j, count: Integer;\n"
        "begin SetLength(flags, N + 1); for i := 2 to N do flags[i] := True; count := 0;\n"
        " for i := 2 to N do if flags[i] then begin count := count + 1; j := i + i;\n"
        "  while j <= N do begin flags[j] := False; j := j + i; end; end;\n"
        " Out := count; end.";
    auto prog = CompileOrDie(text, state);
    if (!prog) return;
    const int64_t n = state.range(0);
    double perElement = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TPSExec e;
        e.LoadProgram(prog);
        e.SetInteger("N", n);
        const size_t before = HeapInUse();
        state.ResumeTiming();
        if (!e.RunScript()) state.SkipWithError(e.ExitMessage().c_str());
        state.PauseTiming();
        perElement = static_cast<double>(HeapInUse() - before) / static_cast<double>(n);
        if (e.GetInteger("Out") != 148933 && n == 2000000) state.SkipWithError("wrong count");
        state.ResumeTiming();
    }
    state.counters["bytes_per_element"] = perElement;
    state.SetItemsProcessed(state.iterations());  // sieves
}
BENCHMARK(BM_Sieve)->Arg(2000000)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
    std::string text = "var total: Integer;\n";
    for (int k = 0; k < 50; ++k)
        text += "function F" + std::to_string(k) +
                "(x: Integer): Integer; var i: Integer; begin Result := 0; for i := 1 to x do "
                "Result := Result + i * " +
                std::to_string(k) + "; end;\n";
    text += "begin total := F1(3) + F49(2); end.";
    for (auto _ : state) {
        TPSCompiler c;
        if (!c.Compile(text)) state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(c.Program());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMicrosecond);

// What a host pays per script when its uses handler declares the whole
// library every compilation (template scripts share declarations made once
// instead: bench_tmlscript).
void BM_CompileWithLibrary(benchmark::State& state) {
    for (auto _ : state) {
        TPSCompiler c;
        c.OnUses = [](TPSCompiler& comp, const std::string& unit) {
            return unit == "SYSTEM" && PSDeclareStdClasses(comp) &&
                   PSDeclareClassesLibrary(comp, true) && PSDeclareDateTimeLibrary(comp);
        };
        if (!c.Compile("var l: TStringList; begin l := TStringList.Create; l.Add(DateToStr(Now)); "
                       "l.Free; end."))
            state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(c.Program());
    }
}
BENCHMARK(BM_CompileWithLibrary)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
