// DEPS: mv_desktop_engine
// Compiling a template script with the whole script API: against
// declarations made once and shared (what the script extension does), and
// with every declaration made again for the template.
#include <benchmark/benchmark.h>

#include "desktop/engine/unitTmlScriptAPI.h"
#include "desktop/engine/unitTmlScriptExtension.h"

namespace {

// A field rule as the PAD rules are written: read values, test them, print
// an issue row.
const char* kRule =
    "var name, s: string; n: integer;\n"
    "begin\n"
    "  name := VarsList.Items['Program_Info/Program_Name'];\n"
    "  n := Length(name);\n"
    "  if (n = 0) or (n > 20) or not CheckCharsRange(name, 'alphanumeric', ' -') then begin\n"
    "    s := '[' + VarsList.Items['intLastNodePath'] + ']' + #13#10 +\n"
    "      optIssueKind + '=' + IntToStr(ikError) + #13#10 +\n"
    "      optFieldName + '=Program_Info/Program_Name' + #13#10 +\n"
    "      optDescription + '=' + EncodeStr('Name is too long: ' + name) + #13#10;\n"
    "    TemplateText := TemplateText + s;\n"
    "  end;\n"
    "  if not ExecRegExpr('^[A-Z]', name) then WriteStream('lower case');\n"
    "  VarsList.Items['checked'] := GetDomain('http://www.' + name + '.com/', true);\n"
    "end.";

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
        if (!c.Compile(kRule)) state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(c.Program());
    }
}
BENCHMARK(BM_TemplateScriptCompile)->Unit(benchmark::kMicrosecond);

void BM_TemplateScriptCompileDeclaringAll(benchmark::State& state) {
    RegisterTmlScriptAPI();
    for (auto _ : state) {
        TPSCompiler c;
        c.OnUses = DeclareScriptAPI;
        if (!c.Compile(kRule)) state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(c.Program());
    }
}
BENCHMARK(BM_TemplateScriptCompileDeclaringAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
