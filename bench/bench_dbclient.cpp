// DEPS: mv_desktop_core
// The desktop's database client against the real QXDBServer program on a
// temporary data folder over loopback: saves of a 64 KiB profile, the
// activation of a company with 50 products (warm), and backup and restore
// of 1,000 products with the process's peak memory before and after.
//
//   bench_dbclient [--benchmark_filter=Save]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>

#include "base/unitExceptions.h"
#include "desktop/core/unitBackup.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/ShippedNameSpace.h"

namespace {

// One server per benchmark, with the core's globals pointed at it.
struct TServer : testsupport::TDesktopDBServer {
    // The name space is loaded once per process and shared by later servers. A server that fails
    // to start ends the program, as there would be nothing to measure.
    TServer() {
        if (!NameSpace) testsupport::LoadShippedNameSpace();
        if (!Start(true)) std::abort();
    }
};

// Needs a running TServer in scope, as AddProduct does, since both write through the global
// client. Any result but 0 aborts.
void AddCompany(const std::string& UIN) {
    TCompany c;
    c.SetItems("Velocast/Company_UIN", UIN);
    c.SetItems("Company_Info/Company_Name", "Company " + UIN);
    TMultiOptions mo;
    c.SaveToMO(mo);
    int32_t id = -1;
    if (QXDBClass()->AddCompanyToDB(mo, id) != 0) std::abort();
}

// Callers add the company first. A Padding of 0 leaves the long description out altogether.
void AddProduct(const std::string& Company, const std::string& UIN, size_t Padding) {
    TProduct p;
    p.SetItems("Velocast/Company_UIN", Company);
    p.SetItems("Velocast/Product_UIN", UIN);
    p.SetItems("Program_Info/Program_Name", "Product " + UIN);
    p.SetItems("Program_Descriptions/English/Keywords", "alpha, beta, gamma, delta");
    p.SetItems("Company_Info/Support_Info/Sales_Phone", "+1 (555) 123-4567");
    if (Padding)
        p.SetItems("Program_Descriptions/English/Char_Desc_2000", std::string(Padding, 'd'));
    p.SiteLogin.SetItems("SITE-1", "user");
    TMultiOptions mo;
    p.SaveToMO(mo);
    int32_t id = -1;
    if (QXDBClass()->AddProductToDB(mo, id) != 0) std::abort();
}

// The kernel's high-water mark of resident memory, in kB. It does not fall when memory is freed,
// so a later reading includes earlier peaks. Returns 0 if the line is not found.
long PeakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

void BM_AddProduct(benchmark::State& State) {
    TServer server;
    AddCompany("CMP-ADD");
    int n = 0;
    // Each pass needs its own UIN; the 50 iterations make APP-ADD0 to APP-ADD49. Building the
    // product is timed along with the call.
    for (auto _ : State) AddProduct("CMP-ADD", "APP-ADD" + std::to_string(n++), 1000);
}
BENCHMARK(BM_AddProduct)->Unit(benchmark::kMillisecond)->Iterations(50);

// A 64 KiB profile: one changed field per save (the usual save), and a save
// that sends the whole 64 KiB text again.
void BM_Save64KProfile(benchmark::State& State) {
    TServer server;
    AddCompany("CMP-S");
    AddProduct("CMP-S", "APP-S", 64 * 1024);
    TProduct product;
    // Read back from the server, so the saves start from the stored record and not from the object
    // that created it.
    if (QXDBClass()->LoadProductFromDB("CMP-S", "APP-S", product) != 0) std::abort();
    const bool whole = State.range(0) == 1;
    int n = 0;
    for (auto _ : State) {
        // A new mark per pass makes every save carry a real change. With the whole text, pass 12
        // sends "12" plus 65,536 letters.
        const std::string mark = std::to_string(n++);
        if (whole)
            product.SetItems("Program_Descriptions/English/Char_Desc_2000",
                             mark + std::string(64 * 1024, 'e'));
        else
            product.SetItems("Program_Info/Program_Version", mark);
        bool changed = false;
        if (QXDBClass()->SaveProductToDB(product, changed) != 0) std::abort();
    }
}
// Argument 0 times the one-field save and argument 1 the whole text.
BENCHMARK(BM_Save64KProfile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_Activate50Products(benchmark::State& State) {
    TServer server;
    AddCompany("CMP-A");
    for (int i = 0; i < 50; ++i) AddProduct("CMP-A", "APP-A" + std::to_string(i), 2000);
    if (!QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false)) std::abort();
    ActiveProfile = std::make_unique<TProfile>();
    // Names the company once; the timed calls pass an empty company and switch by product alone.
    if (!ActiveProfile->Activate("CMP-A", "APP-A0")) std::abort();  // warms the cache
    int i = 0;
    for (auto _ : State)
        if (!ActiveProfile->Activate("", "APP-A" + std::to_string(i++ % 50))) std::abort();
    // The profile is global and would outlive this function, so it is released while the server is
    // still running.
    ActiveProfile.reset();
}
BENCHMARK(BM_Activate50Products)->Unit(benchmark::kMillisecond);

void BM_BackupRestore1000(benchmark::State& State) {
    const std::string file = "/tmp/bench_dbclient_1000.qxbk";
    for (auto _ : State) {
        // The whole body runs with the benchmark's timer paused, so its own time column means
        // nothing here; read the counters instead.
        State.PauseTiming();
        long backupPeak = 0, restorePeak = 0, before = 0;
        double backupMs = 0, restoreMs = 0;
        {
            TServer source;
            for (int c = 0; c < 10; ++c) AddCompany("CMP-B" + std::to_string(c));
            // Spreads the products evenly, 100 to a company: product 37 becomes APP-B37 of CMP-B7.
            for (int i = 0; i < 1000; ++i)
                AddProduct("CMP-B" + std::to_string(i % 10), "APP-B" + std::to_string(i), 4000);
            source.Connect();
            // Taken after the filling, so the memory used to create the products is not put down
            // to the backup.
            before = PeakKb();
            auto t0 = std::chrono::steady_clock::now();
            if (!BackupUserInfo(file)) std::abort();
            backupMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            backupPeak = PeakKb();
        }
        {
            // The source server's scope has ended, so the restore runs against a server of its own
            // and the file is all that passes between them.
            TServer target;
            target.Connect();
            auto t0 = std::chrono::steady_clock::now();
            if (!RestoreUserInfo(file)) std::abort();
            restoreMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            restorePeak = PeakKb();
        }
        State.counters["backup_ms"] = backupMs;
        State.counters["restore_ms"] = restoreMs;
        State.counters["peak_kb_before"] = double(before);
        // The three peaks can only rise from one to the next. Equal values mean that the step
        // fitted within memory already reached, not that it used none.
        State.counters["peak_kb_after_backup"] = double(backupPeak);
        State.counters["peak_kb_after_restore"] = double(restorePeak);
        State.ResumeTiming();
    }
    std::remove(file.c_str());
}
// One iteration, because a second would start from the peak the first had left.
BENCHMARK(BM_BackupRestore1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
