// DEPS: mv_desktop_shell
// Gathering a bug report's package from seven 5 MB daily assertion logs
// (enciphered lines, as the program writes them): read, decode, compress,
// scramble and Base64, against bzip2 of the same file bytes on one thread
// (block size 3, the sections' own). Median of 5 rounds each, one run.
//
//   bench_bugreport
//
// Targets: package <= 2 s; package / raw bzip2 <= 1.5.

#include <bzlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unitCriticalSection.h"
#include "base/unitFileDataSection.h"
#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "bench/BenchTiming.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/shell/unitBugReport.h"

namespace {

using bench::Clock;
using bench::Median;

// Returns the paths in day order. The text depends on the day and line number alone, so each run
// enciphers the same lines. Folder must end in a separator, since the file name is appended to it
// directly.
std::vector<std::string> WriteLogs(const std::string& Folder) {
    TCipherContext ctx;
    InitCipher(ctx, DefaultLogLineKey);
    std::vector<std::string> files;
    for (int day = 1; day <= 7; ++day) {
        std::string bytes;
        bytes.reserve(5u << 20);
        // The size is tested before a line is added, so a file ends on the first whole line at or
        // past 5,242,880 bytes and is slightly larger than that.
        for (int n = 0; bytes.size() < (5u << 20); ++n) {
            const std::string line = "0" + std::to_string(day) + ":" + std::to_string(10 + n % 50) +
                                     ":" + std::to_string(10 + n % 49) + " (user) [Sync] Command " +
                                     std::to_string(n % 60) +
                                     " done for Company_UIN=" + std::to_string(100000 + n % 977) +
                                     "-01 Product_UIN=" + std::to_string(200000 + n % 3331) +
                                     "-02 in " + std::to_string(n % 400) + " ms";
            bytes += Base64EncodeString(EncryptString(ctx, line)) + "\r\n";
        }
        char name[64];
        // Build is handed no file list and has to find the logs itself, so keep this name pattern
        // and the folder as they are.
        std::snprintf(name, sizeof(name), "assertions(%02d-12-2026).log", day);
        files.push_back(Folder + name);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read back.
        std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    return files;
}

std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t RawBzip2(const std::vector<std::string>& Files) {
    size_t total = 0;
    for (const std::string& f : Files) {
        std::string in = ReadAll(f);
        // bzip2 asks for room of the input plus 1% plus 600 bytes to be sure that incompressible
        // data fits: 5,242,880 bytes in need 5,295,908 out.
        std::string out(in.size() + in.size() / 100 + 600, '\0');
        // Carries the buffer's capacity in and the compressed size out, so it has to be set afresh
        // for each file.
        unsigned len = unsigned(out.size());
        if (BZ2_bzBuffToBuffCompress(out.data(), &len, in.data(), unsigned(in.size()), 3, 0, 0) !=
            BZ_OK)
            std::abort();
        total += len;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    char tmpl[] = "/tmp/mv_benchbugreport_XXXXXX";
    // mkdtemp replaces the X's in place, which is why the template is a writable array.
    if (!::mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    // The order counts: both XDG variables are set first, and the folder is asked for afterwards,
    // so that the logs land below the temporary home.
    ResetDataFolders();
    const std::string folder = GetDataFolder(105);
    std::filesystem::create_directories(folder);
    const std::vector<std::string> files = WriteLogs(folder);
    size_t rawBytes = 0;
    for (const std::string& f : files) rawBytes += std::filesystem::file_size(f);

    std::vector<double> package, raw;
    size_t packageChars = 0, rawCompressed = 0;
    // Both sides are timed in each round, so a change in the machine's load tends to touch both. A
    // new packager per round carries no state over.
    for (int round = 0; round < 5; ++round) {
        TBugReportPackager p;
        p.ServerStatus = [] { return std::string(); };  // no server: not the subject here
        auto t0 = Clock::now();
        packageChars = p.Build().size();
        package.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        // This time includes reading the files, as the packager's does, so the ratio compares like
        // with like.
        rawCompressed = RawBzip2(files);
        raw.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // Where one file's time goes, on one thread.
    std::string decoded;
    auto t0 = Clock::now();
    // Has to run before the packing step, which takes the decoded text as its input.
    ReadReportFile(files[0], true, decoded);
    const double decode = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    {
        // Both streams are held in memory, so no disk access enters the packing time.
        TStringStream source(decoded), dest;
        WriteDataSection(0, BugReportKey, "x", SectionScrambleCipher, SectionCompressBZip2, &source,
                         &dest);
    }
    const double pack = std::chrono::duration<double>(Clock::now() - t0).count();
    const double pkg = Median(package), bz = Median(raw);
    std::printf("one file on one thread: read and decode %.3f s, pack %.3f s (%.1f MB decoded)\n",
                decode, pack, double(decoded.size()) / 1048576.0);
    std::printf("logs: 7 files, %.1f MB\n", double(rawBytes) / 1048576.0);
    std::printf("package: %.3f s median (%zu Base64 characters)\n", pkg, packageChars);
    std::printf("raw bzip2: %.3f s median (%zu bytes)\n", bz, rawCompressed);
    // A ratio of the two medians, not a median of ratios: 1.2 s against 1.0 s prints 1.20.
    std::printf("ratio package / raw bzip2: %.2f (target <= 1.5)\n", pkg / bz);
    // The verdict is only printed. A run over the target still returns 0, so a script has to read
    // the text.
    std::printf("package time %s 2 s target\n", pkg <= 2.0 ? "within" : "OVER");
    std::filesystem::remove_all(home);
    return 0;
}
