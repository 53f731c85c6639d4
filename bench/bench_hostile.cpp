// DEPS: mv_common
// The real QXDBServer program under hostile load, side by side with a normal
// load: an ordinary client sends one small command every 20 ms and its
// answer times are measured while
//   normal:  8 other clients send ordinary commands;
//   hostile: waves of 16 compression bombs (bzip2 and gzip, 173 bytes to a
//            few KiB that claim up to 63 MiB) and 100 requests of 40,000
//            empty sections, all at once.
// Prints the ordinary client's answer times (median, 99th percentile,
// worst), the server's resident memory (before, peak, after) against its
// request memory budget, and its CPU seconds.
//
//   bench_hostile [seconds per phase, default 10] [server program]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/ServerProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CpuSeconds;
using testsupport::RssMiB;

// Takes its own copy to sort, so the caller's list keeps its order. The index is cut off at the
// last element: with 300 values, 50 gives index 150, while 100 would give 300 and becomes 299, the
// worst value. An empty list gives 0.
double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, size_t(P / 100.0 * double(V.size())))];
}

// The smallest request text used here. The empty line closes the section, so further text can be
// appended after it, as the hostile bodies do.
std::string CommandText(int Command) {
    return "[General]\r\nCommand=" + std::to_string(Command) +
           "\r\nCompanyUIN=CMP-1\r\nCommandSession=1\r\n\r\n";
}

// Opens the way for both kinds of load: the same address and the same guest login, so only the
// body differs. The result is the HTTP status alone; the answer's content is not looked at.
int GuestPost(int Port, const std::string& Body) {
    return testsupport::HttpRequest(Port, QXDB_REQUEST_URI, "commonguest:", true, Body).Status;
}

// The figures of one phase. The ordinary client's thread fills the answers, the sampler the peak
// and the load thread the hostile counts, so each field has one writer while the threads run.
struct TPhase {
    std::vector<double> Answers;  // the ordinary client's answer times, ms
    int Failed = 0;               // its answers other than 200
    long RssBefore = 0, RssPeak = 0, RssAfter = 0;
    double Cpu = 0;
    long HostileSent = 0, HostileRefused = 0;
};

// Runs Load on other threads for Seconds while the ordinary client measures.
template <class Load>
TPhase RunPhase(testsupport::TServerProcess& Server, double Seconds, Load L) {
    TPhase r;
    const pid_t pid = Server.Pid();
    const int port = Server.Port();
    // The peak starts at the current value, so it is valid even before the sampler's first
    // reading.
    r.RssBefore = r.RssPeak = RssMiB(pid);
    const double cpu0 = CpuSeconds(pid);
    std::atomic<bool> stop{false};
    // Reads the memory every 5 ms, because a short peak during a wave would be missed by readings
    // at the start and end only.
    std::thread sampler([&] {
        while (!stop) {
            r.RssPeak = std::max(r.RssPeak, RssMiB(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Load runs on its own thread and must return soon after stop is set, otherwise the join below
    // never ends.
    std::thread load([&] { L(stop, r); });
    const std::string ordinary = WriteFrame(CommandText(cmdIsCompanyExistsInDB), 0);
    const auto end = Clock::now() + std::chrono::duration<double>(Seconds);
    // The client sends one request at a time and pauses after each answer, so slow answers also
    // mean fewer samples. The pause is not part of the measured time. The end is tested only
    // between requests, so a phase can run a little longer than Seconds.
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        if (GuestPost(port, ordinary) != 200) ++r.Failed;
        r.Answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Both threads use r and stop by reference, so they are joined before r is read and returned.
    // Joining the load also waits for requests still under way.
    stop = true;
    load.join();
    sampler.join();
    // Half a second of rest lets the server release memory before the closing reading. The CPU
    // figure is taken after it too and so includes the work of finishing the last requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.RssAfter = RssMiB(pid);
    r.RssPeak = std::max(r.RssPeak, r.RssAfter);
    r.Cpu = CpuSeconds(pid) - cpu0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    testsupport::TServerProcess server(argc > 2 ? std::string(argv[2])
                                                : testsupport::ServerExecutable());
    if (!testsupport::StartOnFreePort(server)) return 1;
    const int port = server.Port();
    // Creates the main database first, so that the company query sent in both phases has one to
    // look in.
    testsupport::LoopbackClient(port)->SendCommandToServer(
        *testsupport::CommandRequest(cmdCreateMainDatabase));

    // The hostile bodies, made once.
    const std::string big = CommandText(cmdIsCompanyExistsInDB) + std::string(63u << 20, 'a');
    const std::string small = CommandText(cmdIsCompanyExistsInDB) + std::string(15u << 20, 'a');
    const std::vector<std::string> bombs = {
        WriteFrame(big, FRAME_MODE_BZIP2), WriteFrame(small, FRAME_MODE_BZIP2),
        WriteFrame(big, FRAME_MODE_GZIP), WriteFrame(small, FRAME_MODE_GZIP)};
    std::string sections = CommandText(cmdIsCompanyExistsInDB);
    // Every section gets a different name, S0 to S39999, so none repeats an earlier one.
    for (int i = 0; i < 40000; ++i) sections += "[S" + std::to_string(i) + "]\r\n";
    const std::string sectionsFrame = WriteFrame(sections, FRAME_MODE_BZIP2);
    std::printf("bomb bodies: %zu, %zu, %zu, %zu bytes; sections body: %zu bytes\n",
                bombs[0].size(), bombs[1].size(), bombs[2].size(), bombs[3].size(),
                sectionsFrame.size());

    const std::string ordinary = WriteFrame(CommandText(cmdIsCompanyExistsInDB), 0);
    const TPhase normal = RunPhase(server, seconds, [&](std::atomic<bool>& Stop, TPhase&) {
        std::vector<std::thread> clients;
        // Eight threads send without a pause, each waiting for its answer before the next request,
        // so at most eight of these are open at once.
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&] {
                while (!Stop) GuestPost(port, ordinary);
            });
        for (auto& t : clients) t.join();
    });

    std::mutex countLock;
    const TPhase hostile = RunPhase(server, seconds, [&](std::atomic<bool>& Stop, TPhase& R) {
        // Stop is looked at only between waves; a wave that has begun is always completed and
        // counted.
        while (!Stop) {
            // One wave: 16 bombs and 100 requests of 40,000 sections at once.
            std::vector<std::thread> wave;
            std::atomic<long> sent{0}, refused{0};
            for (int i = 0; i < 16; ++i)
                wave.emplace_back([&, i] {
                    ++sent;
                    // Refused means any status other than 200, whatever the reason.
                    if (GuestPost(port, bombs[size_t(i) % bombs.size()]) != 200) ++refused;
                });
            for (int i = 0; i < 100; ++i)
                wave.emplace_back([&] {
                    ++sent;
                    if (GuestPost(port, sectionsFrame) != 200) ++refused;
                });
            // The threads count into this wave's local variables, so all must finish before the
            // totals are added and the variables end.
            for (auto& t : wave) t.join();
            std::lock_guard<std::mutex> g(countLock);
            R.HostileSent += sent;
            R.HostileRefused += refused;
        }
    });

    // This value applies when the configuration has no such entry; it comes to 512 MiB.
    std::string budgetText = "536870912";
    const std::string config = server.ReadDataFile("dbsrvconfig.dat");
    const std::size_t b = config.find("RequestMemoryBudget=");
    // The key with its equals sign is 20 characters long, so the value begins at b + 20 and runs
    // to the carriage return. Without one, the rest of the text is taken and atol stops at the
    // first character that is not a digit.
    if (b != std::string::npos) budgetText = config.substr(b + 20, config.find('\r', b) - b - 20);
    const long budgetMiB = std::atol(budgetText.c_str()) / (1024 * 1024);

    std::printf("\n%-44s %14s %14s\n", "", "normal load", "hostile load");
    auto row = [](const char* Name, double A, double B, const char* Unit) {
        std::printf("%-44s %11.1f %-2s %11.1f %-2s\n", Name, A, Unit, B, Unit);
    };
    row("ordinary client: answers", double(normal.Answers.size()), double(hostile.Answers.size()),
        "");
    row("ordinary client: answers other than 200", normal.Failed, hostile.Failed, "");
    row("ordinary client: median answer time", Percentile(normal.Answers, 50),
        Percentile(hostile.Answers, 50), "ms");
    row("ordinary client: 99th percentile", Percentile(normal.Answers, 99),
        Percentile(hostile.Answers, 99), "ms");
    row("ordinary client: worst answer time", Percentile(normal.Answers, 100),
        Percentile(hostile.Answers, 100), "ms");
    row("hostile requests sent", 0, double(hostile.HostileSent), "");
    row("hostile requests refused", 0, double(hostile.HostileRefused), "");
    row("server RSS before", double(normal.RssBefore), double(hostile.RssBefore), "MB");
    row("server RSS at peak", double(normal.RssPeak), double(hostile.RssPeak), "MB");
    row("server RSS after", double(normal.RssAfter), double(hostile.RssAfter), "MB");
    row("server CPU seconds", normal.Cpu, hostile.Cpu, "s");
    // The growth is measured from the start of the normal phase, not of the hostile one, so memory
    // that the normal load left in use counts too. With 40 MiB at the start and a peak of 500, the
    // growth is 460 and within a budget of 512.
    std::printf("request memory budget: %ld MiB; hostile peak above the start: %ld MiB (%s)\n",
                budgetMiB, hostile.RssPeak - normal.RssBefore,
                hostile.RssPeak - normal.RssBefore <= budgetMiB ? "within" : "BEYOND");
    std::printf("ordinary client under hostile load, 99th percentile %s 100 ms\n",
                Percentile(hostile.Answers, 99) <= 100 ? "within" : "BEYOND");

    server.Stop(SIGTERM);
    // The exit code tells only whether the server ended with 0 after SIGTERM. A "BEYOND" in the
    // printed lines does not change it.
    return server.WaitExit() == 0 ? 0 : 1;
}
