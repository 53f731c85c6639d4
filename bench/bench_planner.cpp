// DEPS: mv_server_planner
// The planner's hot paths, on the embedded engine in a temporary folder:
//  * MARQ record streams written and read (records per second);
//  * 2,000 planner items inserted in one transaction;
//  * a page of 50 results out of 100,000 (first page and a page deep in);
//  * a wizard of 2,000 sites through the direct provider.
#include "base/unitMemoryStream.h"
#include "bench/BenchSupport.h"
#include "platform/rtl/SysUtils.h"
#include "server/planner/unitMARQPlannerDB.h"
#include "server/planner/unitMARQPlannerDBProviders.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Made on the first call and kept until the program exits, so the database files of all benchmarks
// here share one folder.
bench::TBenchFolder& Files() {
    static bench::TBenchFolder files("planner");
    return files;
}

// Gives a path in the shared folder with no file at it. The library may call a benchmark function
// more than once, and a file left by an earlier call would otherwise still be there; removing a
// file that does not exist is not an error.
std::string FreshFile(const std::string& Name) {
    const std::string path = (Files().Dir / Name).string();
    std::filesystem::remove(path);
    return path;
}

// A results list like the ones the module answers: short texts, a log.
void FillResults(TMARQResultsList& L, int Count) {
    // The remainders spread the records over 50 planners, 7 products, 900 sites and 5 result
    // codes. For i = 1234 that gives planner 35, product P2, site S334, code 4 and a SavedAt of
    // 45001.234. IDs start again at 1 on each call.
    for (int i = 0; i < Count; ++i) {
        auto* r = L.AddNew();
        r->ID = i + 1;
        r->UIN = "R" + std::to_string(i);
        r->PlannerID = 1 + i % 50;
        r->ProductUIN = "P" + std::to_string(i % 7);
        r->SiteUIN = "S" + std::to_string(i % 900);
        r->SiteName = "Site name " + std::to_string(i % 900);
        r->SiteCategory = "Category";
        r->ResultCode = i % 5;
        r->SavedAt = 45000 + i / 1000.0;
        r->Log = "submitted";
        r->Status = 1;
        r->ResultCodeCaption = "OK";
        r->ResultCodeLongCaption = "Submitted";
    }
}

void BM_ResultStreamsWriteAndRead(benchmark::State& state) {
    TMARQResultsList list;
    FillResults(list, 10000);
    TMemoryStream m;
    for (auto _ : state) {
        // One stream serves all iterations: it is emptied before each write, then set back to the
        // start, because writing leaves the position behind the last record.
        m.Clear();
        list.SaveToStream(&m);
        m.SetPosition(0);
        TMARQResultsList back;
        back.LoadFromStream(&m, -1);
        benchmark::DoNotOptimize(back.GetCount());
    }
    // Each record is written once and read once per iteration.
    state.counters["records/s"] =
        benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResultStreamsWriteAndRead)->Unit(benchmark::kMillisecond);

void BM_TwoThousandItemsInOneTransaction(benchmark::State& state) {
    TMARQPlannerDB db;
    if (db.CreateDatabase(FreshFile("items.rdb")) != 0) {
        // The benchmark is reported as failed instead of timed, and the return keeps the loop from
        // running without a database.
        state.SkipWithError("cannot create the database");
        return;
    }
    TMARQPlannerItemList items;
    for (int i = 0; i < 2000; ++i) {
        auto* it = items.AddNew();
        it->PlannerID = 1;
        it->SiteUIN = "S" + std::to_string(i);
        it->SiteName = "Site " + std::to_string(i);
        it->MARQFilename = "site" + std::to_string(i) + ".marq";
        it->ProgramCategory = "Utilities::System";
    }
    for (auto _ : state)
        if (db.AddMARQPlannerItems(items, true) != 0) state.SkipWithError("insert failed");
}
// The count is fixed because the iterations share one database: each run sends it the same five
// batches, 10,000 items in all, however fast the machine is.
BENCHMARK(BM_TwoThousandItemsInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(5);

TMARQPlannerDB& HundredThousandResults() {
    static TMARQPlannerDB db;
    // The initialiser of a local static runs once, on the first call. Both page benchmarks call
    // this function before their loops, so the filling is not timed and the second one finds the
    // results in place.
    static bool made = [] {
        if (db.CreateDatabase(FreshFile("results.rdb")) != 0) return false;
        // Ten batches of 10,000 make up the 100,000 while one batch at a time is held in memory.
        for (int chunk = 0; chunk < 10; ++chunk) {
            TMARQResultsList l;
            FillResults(l, 10000);
            if (db.AddMARQResultses(l, true) != 0) return false;
        }
        return true;
    }();
    (void)made;
    return db;
}

void BM_ResultsPageOfFifty(benchmark::State& state) {
    TMARQPlannerDB& db = HundredThousandResults();
    // The position of the page's first result, counted from 1. The largest argument, 99951, asks
    // for results 99951 to 100000, the last full page.
    const int32_t first = int32_t(state.range(0));
    for (auto _ : state) {
        TMARQResultsList page;
        // A page with fewer than 50 results counts as a failure too, so a quick but short answer
        // is not taken for a good time.
        if (db.LoadMARQResultses(&page, "", "", "", "", "", "", first, 50, false, false) != 0 ||
            page.GetCount() != 50)
            state.SkipWithError("page failed");
    }
}
BENCHMARK(BM_ResultsPageOfFifty)->Arg(1)->Arg(50001)->Arg(99951)->Unit(benchmark::kMillisecond);

void BM_ResultsPageOfFiftyFiltered(benchmark::State& state) {
    TMARQPlannerDB& db = HundredThousandResults();
    for (auto _ : state) {
        TMARQResultsList page;
        // FillResults gives P3 to the records where i % 7 is 3, which is 1,429 in each batch of
        // 10,000. The page starts at result 201 and must still be full after the filters.
        if (db.LoadMARQResultses(&page, "P3", "", "", "", "0,1", "", 201, 50, false, false) != 0 ||
            page.GetCount() != 50)
            state.SkipWithError("page failed");
    }
}
BENCHMARK(BM_ResultsPageOfFiftyFiltered)->Unit(benchmark::kMillisecond);

void BM_WizardOfTwoThousandSites(benchmark::State& state) {
    TMARQPlannerDBDirect provider;
    provider.SetOptions("MARQPlannerDBPath=" + FreshFile("wizard.rdb") + "\r\n");
    int round = 0;
    for (auto _ : state) {
        // Building the 2,001 sections, one General and one for each site, is kept out of the
        // measured time.
        state.PauseTiming();
        TMultiOptions o;
        TOptionsList* g = o.AddItem2("General");
        // Each iteration names another product, P0, P1 and so on, so no wizard repeats the product
        // of an earlier one in the same database.
        g->SetItems("ProductUIN", "P" + std::to_string(round++));
        g->SetItems("OperatorName", "bench");
        for (int i = 0; i < 2000; ++i) {
            TOptionsList* s = o.AddItem2("Site" + std::to_string(i));
            s->SetItems("SiteStatus", "0");
            s->SetItems("SiteUIN", "S" + std::to_string(i));
            s->SetItems("SiteName", "Site " + std::to_string(i));
            s->SetItems("ProductCategory", "Utilities");
        }
        // New objects for each iteration, made before the clock resumes, so nothing is carried
        // over from the wizard before.
        TMARQPlannerList l;
        TMARQPlanner p;
        TMARQPlannerData d;
        TMARQPlannerItem it;
        state.ResumeTiming();
        if (provider.AddWizard(o, l, p, d, it) != 0)
            state.SkipWithError(provider.LastError.c_str());
    }
}
// Fixed for the same reason as the items: the wizards of one run all go to the same database.
BENCHMARK(BM_WizardOfTwoThousandSites)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
