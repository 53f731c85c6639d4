// DEPS: mv_server_core
// Profile databases on the embedded engine, in a temporary folder:
//  * one company's 1,000 per-site field values (10 sections of 100 fields)
//    written in one transaction, then read back by change counter;
//  * one product loaded by its identifier from a main database of 200.
#include "bench/BenchSupport.h"
#include "server/core/unitAccountDB.h"
#include "server/core/unitAccountDBPS.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

// Measures two database paths, each on a fresh database file in one temporary folder that both
// benchmarks share. The folder is a function-local static, so it is made on first use and lasts
// until the program exits. Creating the database, and for the product benchmark filling it,
// happens before the timed loop and is not measured. A step that fails is reported through
// SkipWithError instead of yielding a plain timing.
bench::TBenchFolder& Files() {
    static bench::TBenchFolder files("accountdb");
    return files;
}

void BM_CompanyThousandSiteFieldsWriteAndReadBack(benchmark::State& state) {
    TAccountDBPS db;
    const std::string path = (Files().Dir / "cmp-bench.cdb").string();
    std::filesystem::remove(path);
    if (db.CreateDatabase(path) != 0) {
        state.SkipWithError("cannot create the database");
        return;
    }
    // Highest TStamp read back so far, carried from round to round so that each read asks from
    // where the last one ended.
    int32_t lastStamp = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        db.SetTransactionMode(0);
        db.StartTransaction();
        for (int s = 0; s < 10; ++s) {
            TDBProfileSections section;
            section.Name = "Site " + std::to_string(s);
            db.FindDBProfileSectionsWithAdd(&section, false);
            db.UpdateDBPSCompanyWithAddSmartStart();
            for (int f = 0; f < 100; ++f) {
                TDBPSCompany row;
                row.CompanyID = 1;
                row.SectionID = section.ID;
                row.FieldName = "Field_" + std::to_string(f);
                // The round number makes every value differ from the one stored under the same key
                // a round earlier.
                row.FieldValue = "Value " + std::to_string(round) + " of field " +
                                 std::to_string(f) + " with a line break\r\nand \"quotes\"";
                if (db.UpdateDBPSCompanyWithAddSmart(&row) != 0)
                    state.SkipWithError("field write failed");
            }
        }
        db.CommitTransaction();
        TDBPSCompanyList changed;
        // Each round writes 10 x 100 fields, so any count but 1,000 is an error.
        if (db.LoadDBPSCompanySectionsByCompanyID(&changed, 1, lastStamp) != 0 ||
            changed.GetCount() != 1000)
            state.SkipWithError("read back failed");
        for (int i = 0; i < changed.GetCount(); ++i)
            lastStamp = std::max(lastStamp, changed.Items(i)->TStamp);
    }
    db.CloseDatabase();
}
BENCHMARK(BM_CompanyThousandSiteFieldsWriteAndReadBack)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_ProductLoadByUIN(benchmark::State& state) {
    TAccountDB db;
    const std::string path = (Files().Dir / "main.rdb").string();
    // The library may call this function several times while it settles the iteration count, so a
    // file from an earlier call has to go first.
    std::filesystem::remove(path);
    if (db.CreateDatabase(path) != 0) {
        state.SkipWithError("cannot create the database");
        return;
    }
    db.SetTransactionMode(0);
    db.StartTransaction();
    db.AddDBProductSmartStart();
    for (int i = 0; i < 200; ++i) {
        TDBProduct p;
        p.QX_ProductUIN = "APP-" + std::to_string(i);
        p.QX_CompanyUIN = "CMP-1";
        p.QX_ProductRev = 1;
        // Fills just the text columns still empty, which keeps the identifiers set above; Text is
        // null for other columns.
        for (const auto& f : TDBProduct::Fields())
            if (f.Text && p.*f.Text == "") p.*f.Text = std::string("Text of ") + f.Column;
        p.PD_E_CharDesc2000 = std::string(1900, 'd');
        p.P_EULA = std::string(20000, 'e');
        if (db.AddDBProductSmart(&p) != 0) state.SkipWithError("add failed");
    }
    db.CommitTransaction();
    for (auto _ : state) {
        TDBProductList list;
        // APP-123 lies within APP-0 to APP-199, so exactly one product must come back.
        if (db.LoadDBProducts(&list, "APP-123") != 0 || list.GetCount() != 1)
            state.SkipWithError("load failed");
    }
    db.CloseDatabase();
}
BENCHMARK(BM_ProductLoadByUIN)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
