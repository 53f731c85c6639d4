// The missing-company log attack: guest clients send, as fast as they can,
// commands about companies (and their products) that do not exist, each
// naming a new one, the way one guest grew the log from 2 KB to its daily
// cap in 20 s. What counts is what each failed command costs in log bytes;
// past the first of each kind it must be nothing. Used by
// bench_availability; needs the common library and tests/support.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "tests/support/AvailabilityLoad.h"
#include "tests/support/ServerProcess.h"

namespace bench {

struct TMissingCompanyLogFigures {
    long Commands = 0;       // sent and answered
    long Failed = 0;         // answered with a status other than 200
    uintmax_t LogBytes = 0;  // the log's growth meanwhile
    double Seconds = 0;
    double BytesPerCommand() const { return Commands ? double(LogBytes) / double(Commands) : 0; }
};

// The bytes of the server's main log files now (stat of each, never cached).
inline uintmax_t MainLogBytes(const std::string& DataFolder) {
    uintmax_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DataFolder, ec)) {
        if (e.path().filename().string().rfind("dbsrv_assertions", 0) != 0) continue;
        const uintmax_t size = std::filesystem::file_size(e.path(), ec);
        if (!ec) n += size;
    }
    return n;
}

// Guests clients, for Seconds, cycle through commands 21, 11, 25, 15 and
// 10 about company "NOCO-<guest>-<n>" (and product "NOAPP-<guest>-<n>"),
// a new one each time.
inline TMissingCompanyLogFigures MissingCompanyLogAttack(testsupport::TServerProcess& Server,
                                                         double Seconds, int Guests = 6) {
    TMissingCompanyLogFigures f;
    const int port = Server.Port();
    const uintmax_t before = MainLogBytes(Server.DataFolder);
    std::atomic<long> commands{0}, failed{0};
    std::atomic<bool> stop{false};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> guests;
    for (int g = 0; g < Guests; ++g)
        guests.emplace_back([&, g] {
            static const int kCommands[] = {cmdLoadCompany, cmdLoadProduct, cmdDeleteCompanyFromDB,
                                            cmdDeleteProductFromDB, cmdSyncAndSaveProduct};
            for (long n = 0; !stop; ++n) {
                const std::string id = std::to_string(g) + "-" + std::to_string(n);
                const int command = kCommands[n % 5];
                const std::string text = "[General]\r\nCommand=" + std::to_string(command) +
                                         "\r\nCompany_UIN=NOCO-" + id + "\r\nProduct_UIN=NOAPP-" +
                                         id + "\r\nCommandSession=1\r\n\r\n";
                const int status = testsupport::GuestCommand(port, WriteFrame(text, 0));
                if (status == 0) continue;
                ++commands;
                if (status != 200) ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    stop = true;
    for (auto& t : guests) t.join();
    f.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.Commands = commands;
    f.Failed = failed;
    const uintmax_t after = MainLogBytes(Server.DataFolder);
    f.LogBytes = after > before ? after - before : 0;
    return f;
}

}  // namespace bench
