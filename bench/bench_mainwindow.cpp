// DEPS: mv_desktop_shell mv_test_support
// The desktop program's start against the real QXDBServer on loopback, in
// two measures, each the median of 5 rounds and each set against the core's
// start-up alone (CoreInitialization to "connected and loaded"):
//   - in-process: from the core's start-up returning to the main window's
//     first paint, offscreen (target 300 ms);
//   - the real program: from starting the process to its first activation,
//     seen as its update-check request at a local fake server; the first
//     activation follows the first paint (target 1.5 s).
//
//   bench_mainwindow

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/BenchTiming.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/shell/unitMainBlock.h"
#include "desktop/shell/unitMainRules.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ServerProcess.h"

namespace {

using bench::Median;

using TClock = std::chrono::steady_clock;

void WriteOptions(const std::string& Home, const std::string& Lines) {
    std::filesystem::create_directories(Home + "/data/Mervantis/Data");
    std::ofstream(Home + "/data/Mervantis/Data/config.dat", std::ios::binary) << Lines;
}

}  // namespace

int main() {
    qtsupport::StartOffscreenApp();
    testsupport::TServerProcess server;
    server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    if (!server.Start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
        return 1;
    }
    const std::string home = server.Root;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

    constexpr int rounds = 5;
    std::vector<double> core, paint;
    // One start first makes the main database and the samples; not counted.
    for (int i = 0; i <= rounds; ++i) {
        WriteOptions(home, "Update Last Checked=" + FormatUpdateStamp(Now()) + "\r\n");
        TMainBlock block;
        block.ShowNotice = false;
        if (block.Start() != -1) return 1;
        qtsupport::WaitUntil([&] { return block.FirstPaintMs >= 0; }, 5000);
        if (i > 0) {
            core.push_back(block.CoreStartupMs);
            paint.push_back(block.FirstPaintMs);
        }
        block.Finish();
        ResetCoreUIHooks();
    }

    FakeHttpServer updates(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "Build=1\r\n")); });
    std::vector<double> process;
    for (int i = 0; i < rounds; ++i) {
        WriteOptions(home, "Update_Server=" + updates.Url("") + "\r\n");
        const size_t before = updates.Requests().size();
        const auto t0 = TClock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("MERVANTIS_AUTO_ANSWERS", "Continue with Mervantis (not recommended)", 1);
            std::freopen("/dev/null", "w", stderr);
            ::execl(MV_MERVANTIS_EXE, MV_MERVANTIS_EXE, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        while (updates.Requests().size() == before && TClock::now() - t0 < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        process.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    const double c = Median(core), p = Median(paint), s = Median(process);
    std::printf("core start-up alone (CoreInitialization):      %8.1f ms\n", c);
    std::printf(
        "core start-up returning -> first paint:         %8.1f ms  (%.2f x core; target 300 ms)\n",
        p, p / c);
    std::printf(
        "process start -> first activation (real program): %6.1f ms  (%.2f x core; target 1500 "
        "ms)\n",
        s, s / c);
    return 0;
}
