// DEPS: mv_desktop_engine
// The engine's hot paths: expanding a template tree of 250 fields (target 5
// ms or less), a 1 KB expression text (target 50 us or less), and one rule
// template compiled and run with the full script API (target 1 ms or less).
#include <benchmark/benchmark.h>

#include "base/unitOptionsList.h"
#include "bench/BenchRule.h"
#include "desktop/engine/unitTemplateExpressions.h"
#include "desktop/engine/unitTmlProcessor.h"
#include "desktop/engine/unitTmlScriptAPI.h"

namespace {

// 250 field nodes, each with a "Vars" child and a text that references
// variables, a shared sibling node and its own sub-node; one node expands all.
std::unique_ptr<TDataList> FieldTree() {
    auto t = std::make_unique<TDataList>();
    std::string all;
    for (int i = 0; i < 250; ++i) {
        std::string f = "PADFields~F" + std::to_string(i);
        t->ItemByPath(f, '~', true)
            ->SetAsString("[" + f + "]\r\nFieldName={{intLastNodePath}}\r\nValue={{v" +
                          std::to_string(i % 50) + "}}\r\n{{Detail}}{{..~Common}}\r\n");
        t->ItemByPath(f + "~Vars~Kind", '~', true)->SetAsString(std::to_string(i % 3));
        t->ItemByPath(f + "~Detail", '~', true)->SetAsString("IssueKind={{Kind}}\r\n");
        all += "{{~" + f + "}}";
    }
    t->ItemByPath("PADFields~Common", '~', true)->SetAsString("Hint=checked\r\n");
    t->ItemByPath("PADCheck", '~', true)->SetAsString(all);
    return t;
}

void BM_TemplateTree250Fields(benchmark::State& state) {
    auto tree = FieldTree();
    TTmlProcessor p(65536, 32768);
    p.Separator = "~";
    p.SetTemplate(tree.get());
    TOptionsList vars;
    for (int i = 0; i < 50; ++i)
        vars.SetItems("v" + std::to_string(i), "value " + std::to_string(i));
    for (auto _ : state) {
        TOptionsList v(vars);
        if (!p.Execute("~PADCheck", &v, false)) state.SkipWithError(p.ErrorInfo.Message.c_str());
        benchmark::DoNotOptimize(p.Output()->Size());
    }
}
BENCHMARK(BM_TemplateTree250Fields)->Unit(benchmark::kMicrosecond);

void BM_Expression1KB(benchmark::State& state) {
    TOptionsList values;
    values.AddValue("Program_Info/Program_Name", "Editor");
    values.AddValue("Program_Info/Program_Version", "2.5");
    values.AddValue("Web_Info/Application_URLs/Application_Info_URL",
                    "http://host.example/a/b.html?q=1");
    for (int i = 0; i < 200; ++i) values.AddValue("Field" + std::to_string(i), "value");
    std::string text;
    while (text.size() < 1024)
        text +=
            "<p>|IF((Program_Info/Program_Name == 'Editor') AND (Program_Info/Program_Version > "
            "'2'))"
            "{UPPERCASE Program_Info/Program_Name + ' ' + "
            "Program_Info/Program_Version}ELSE{'none'}| "
            "|URLDOMAIN(Web_Info/Application_URLs/Application_Info_URL)| "
            "|REPLACE('e', 'E') Program_Info/Program_Name|</p>\n";
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        std::string t = text;
        EvaluateTemplateExpressions(values, '|', t, "");
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_Expression1KB)->Unit(benchmark::kMicrosecond);

// Run with a new processor each time (extension, run time and bindings made
// anew); range(0) = 1 gives every run a new text, so it is compiled too.
void BM_RuleTemplate(benchmark::State& state) {
    RegisterTmlScriptAPI();
    const bool compileEachTime = state.range(0) != 0;
    TDataList tree;
    tree.ItemByPath("PADFields~Program_Name", '~', true)->SetAsString("");
    TOptionsList vars;
    vars.SetItems("Program_Info/Program_Name", "A rather long program name 2000");
    int64_t i = 0;
    for (auto _ : state) {
        std::string rule = bench::kRule;
        if (compileEachTime) rule += "\n{" + std::to_string(i++) + "}";
        tree.ItemByPath("PADFields~Program_Name~Script~Text", '~', true)->SetAsString(rule);
        TTmlProcessor p(65536, 32768);
        p.Separator = "~";
        p.SetTemplate(&tree);
        TOptionsList v(vars);
        if (!p.Execute("~PADFields~Program_Name", &v, false))
            state.SkipWithError(p.ErrorInfo.Message.c_str());
        benchmark::DoNotOptimize(p.Output()->Size());
    }
}
BENCHMARK(BM_RuleTemplate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
