// DEPS: mv_desktop_core
// The desktop core's start-up from the first step to "connected and
// loaded" against the real QXDBServer program on loopback (the main
// database exists: a normal start), with the sample profiles only and with
// 1,000 products in the index. Each iteration is a start and a shutdown;
// only the start is timed.
//
//   bench_startup

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitStartup.h"
#include "tests/support/ServerProcess.h"

namespace {

void Prepare(testsupport::TServerProcess& Server, const std::string& Home) {
    ::setenv("HOME", Home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
    ResetDataFolders();
    GetDataPath(1);
    if (!InstallDataFolder(MV_DATA_BUILD_DIR, LocalDataFolder)) std::abort();
    Server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    if (!Server.Start()) std::abort();
    WriteRegistryValue("HKCU\\Software\\Tervani\\Velocast\\4.0\\LocalDataDir", Server.DataFolder);
    // The first start makes the main database and the samples.
    if (CoreInitialization() != StartupOK) std::abort();
}

void BM_StartToConnectedAndLoaded(benchmark::State& State) {
    const std::string home = std::filesystem::temp_directory_path() / "bench-startup-XXXXXX";
    std::string buf = home;
    if (!::mkdtemp(buf.data())) std::abort();
    testsupport::TServerProcess server;
    Prepare(server, buf);
    const int products = int(State.range(0));
    for (int i = 0; i < products; ++i) {
        TProduct p;
        p.SetItems("Velocast/Company_UIN", "Sample_Company");
        p.SetItems("Velocast/Product_UIN", "APP-BENCH" + std::to_string(i));
        p.SetItems("Program_Info/Program_Name", "Bench product " + std::to_string(i));
        p.SetItems("Program_Info/Program_Version", "1.0");
        TMultiOptions mo;
        p.SaveToMO(mo);
        int32_t id = -1;
        if (QXDBClass()->AddProductToDB(mo, id) != 0) std::abort();
    }
    CoreFinalization();
    for (auto _ : State) {
        if (CoreInitialization() != StartupOK) std::abort();
        State.PauseTiming();
        State.counters["products_in_index"] = ProductList->Index.Count();
        CoreFinalization();
        State.ResumeTiming();
    }
    std::filesystem::remove_all(buf);
}
BENCHMARK(BM_StartToConnectedAndLoaded)
    ->Arg(0)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
