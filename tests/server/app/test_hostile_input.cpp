// The real QXDBServer program under hostile input from loopback: requests of
// a few hundred bytes that used to cost gigabytes of memory or seconds of
// CPU, forged log lines, misspelt switches and signals. Each test prints
// the server's resident memory (before, at peak, after) and CPU seconds
// where they matter.
//
// MV_TEST_SERVER_EXE runs the tests against another build of the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unitLog.h"
#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/Deadline.h"
#include "tests/support/SanitizerBuild.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

using testsupport::CpuSeconds;
using testsupport::RssMiB;
using testsupport::TServerProcess;

namespace {

// The server's resident memory and CPU time around a piece of work.
struct TCost {
    long Before = 0, Peak = 0, After = 0;
    double Cpu = 0, Seconds = 0;
    std::string Text() const {
        char b[200];
        std::snprintf(b, sizeof b, "RSS %ld MiB before, %ld at peak, %ld after; %.2f s CPU, %.2f s",
                      Before, Peak, After, Cpu, Seconds);
        return b;
    }
};

template <class Work>
TCost Measure(pid_t Pid, Work W) {
    TCost c;
    c.Before = c.Peak = RssMiB(Pid);
    const double cpu0 = CpuSeconds(Pid);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            c.Peak = std::max(c.Peak, RssMiB(Pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    W();
    c.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done = true;
    sampler.join();
    // Memory handed back is counted once the server has had a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.After = RssMiB(Pid);
    c.Peak = std::max(c.Peak, c.After);
    c.Cpu = CpuSeconds(Pid) - cpu0;
    std::printf("    [cost] %s\n", c.Text().c_str());
    return c;
}

// A command POST as the desktop's built-in guest.
testsupport::THttpReply GuestPost(int Port, const std::string& Body) {
    return testsupport::HttpRequest(Port, QXDB_REQUEST_URI, "commonguest:", true, Body);
}

std::string CommandText(int Command, const std::string& Extra = std::string()) {
    return "[General]\r\nCommand=" + std::to_string(Command) +
           "\r\nCompanyUIN=CMP-1\r\nCommandSession=1\r\n" + Extra + "\r\n";
}

uintmax_t LogBytes(const std::string& DataFolder) {
    return testsupport::ServerLogBytes(DataFolder);
}

// Sends Request on a fresh connection and reads until the server closes it
// or TimeoutMs pass; what came back.
std::string RawExchange(int Port, const std::string& Request,
                        int TimeoutMs = testsupport::kEventDeadlineMs) {
    const int fd = testsupport::ConnectLoopback(Port);
    if (fd < 0) return {};
    timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, Request.data(), Request.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, size_t(n));
    }
    ::close(fd);
    return all;
}

class HostileInput : public ::testing::Test {
protected:
    void StartServer(const std::string& Config = std::string()) {
        server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
        server->WriteConfig(testsupport::FreePortConfig() + Config);
        ASSERT_TRUE(server->Start()) << server->Output();
        port = server->Port();
        // Commands about a company need the main database.
        testsupport::LoopbackClient(port)->SendCommandToServer(
            *testsupport::CommandRequest(cmdCreateMainDatabase));
    }
    void TearDown() override {
        if (!server) return;
        server->Stop(SIGTERM);
        EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    }
    std::unique_ptr<TServerProcess> server;
    int port = 0;
};

}  // namespace

// Compression bombs: 173 bytes of bzip2 that inflate to 63 MiB were accepted
// and answered; 16 at once took the server from 1.4 GB to 4.7 GB. They are
// refused while inflating, and the server's memory stays where it was.
TEST_F(HostileInput, CompressionBombsAreRefusedWhileInflating) {
    StartServer();
    // Declared beyond the inflate cap, and within it (stopped by the ratio).
    const std::string text = CommandText(cmdIsCompanyExistsInDB) + std::string(63u << 20, 'a');
    const std::string small = CommandText(cmdIsCompanyExistsInDB) + std::string(15u << 20, 'a');
    const std::string bombs[] = {
        WriteFrame(text, FRAME_MODE_BZIP2), WriteFrame(small, FRAME_MODE_BZIP2),
        WriteFrame(text, FRAME_MODE_GZIP), WriteFrame(small, FRAME_MODE_GZIP)};
    EXPECT_LT(bombs[0].size(), 1000u);
    std::atomic<int> answered{0}, refused{0};
    const TCost cost = Measure(server->Pid(), [&] {
        std::vector<std::thread> senders;
        for (int i = 0; i < 16; ++i)
            senders.emplace_back([&, i] {
                auto r = GuestPost(port, bombs[i % 4]);
                if (r.Status == 200) ++answered;
                if (r.Status == 400) ++refused;
            });
        for (auto& t : senders) t.join();
    });
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(refused.load(), 16);
    EXPECT_LT(cost.Peak - cost.Before, 200) << cost.Text();
    EXPECT_LT(cost.Cpu, 5.0) << cost.Text();
    // An ordinary command is answered as before.
    EXPECT_EQ(GuestPost(port, WriteFrame(CommandText(cmdIsCompanyExistsInDB), 0)).Status, 200);
}

// A bomb is refused at the inflate ratio within a few MiB, but it was counted
// against the memory budget at what it claimed (twice 15 MiB here): bombs
// filled the budget as if they were genuine frames, and under a crowd of
// them the ordinary large frames waited for their 503. A bomb counts what it
// can hold now, so it is read and refused for what it is, beside a genuine
// frame.
TEST_F(HostileInput, BombsCountWhatTheyCanHoldAgainstTheBudget) {
    StartServer("RequestMemoryBudget=" + std::to_string(20 << 20) + "\r\n");
    const std::string bomb = WriteFrame(
        CommandText(cmdIsCompanyExistsInDB) + std::string(15u << 20, 'a'), FRAME_MODE_BZIP2);
    // About 2 MiB of text that bzip2 packs to a fraction: an honest ratio.
    std::string text = CommandText(cmdIsCompanyExistsInDB, "[Big]\r\n");
    for (int i = 0; text.size() < (2u << 20); ++i)
        text += "K" + std::to_string(i) + "=" + std::to_string(i * 7919u % 104729u) + "\r\n";
    const std::string genuine = WriteFrame(text, FRAME_MODE_BZIP2);
    std::atomic<int> bombs400{0}, busy{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            const int status = GuestPost(port, bomb).Status;
            if (status == 400) ++bombs400;
            if (status == 503) ++busy;
        });
    EXPECT_EQ(GuestPost(port, genuine).Status, 200);
    for (auto& t : senders) t.join();
    EXPECT_EQ(bombs400.load(), 4);
    EXPECT_EQ(busy.load(), 0);
    EXPECT_NE(testsupport::DecodedServerLog(server->DataFolder).find("Compressed frame refused"),
              std::string::npos);
}

// 40,000 empty sections in 46 KB cost 11 s of CPU (the sections were found
// one by one), and 40,000 lines of one name in 200 KB cost 6.5 s at the
// first look-up; a 3.6 KB bzip2 frame of 13.4 million such lines ran past
// 90 s. Loading is linear now, and frames beyond the caps are refused.
TEST_F(HostileInput, ManySectionsAndRepeatedNamesCostLittle) {
    StartServer();
    std::string sections = CommandText(cmdIsCompanyExistsInDB);
    std::string many = sections;
    for (int i = 0; i < 40000; ++i) many += "[S" + std::to_string(i) + "]\r\n";
    std::string under = sections;
    for (int i = 0; i < 15000; ++i) under += "[S" + std::to_string(i) + "]\r\nk=v\r\n";
    std::string names = "[General]\r\n";
    for (int i = 0; i < 40000; ++i) names += "a=b\r\n";
    names += CommandText(cmdIsCompanyExistsInDB).substr(11);
    // Just under the inflate cap: the ratio stops it while inflating.
    std::string flood = CommandText(cmdIsCompanyExistsInDB);
    flood.reserve(flood.size() + 5 * 3000000);
    for (int i = 0; i < 3000000; ++i) flood += "a=b\r\n";
    const std::string floodFrame = WriteFrame(flood, FRAME_MODE_BZIP2);
    std::printf("    flood frame: %zu bytes\n", floodFrame.size());

    struct TCase {
        const char* Name;
        std::string Body;
        int Status;
    } cases[] = {
        {"40,000 empty sections", WriteFrame(many, 0), 400},
        {"15,000 sections", WriteFrame(under, FRAME_MODE_BZIP2), 200},
        {"40,000 lines of one name", WriteFrame(names, 0), 200},
        {"3 million lines of one name, bzip2", floodFrame, 400},
    };
    for (const TCase& c : cases) {
        int status = 0;
        std::printf("    %s (%zu bytes)\n", c.Name, c.Body.size());
        const TCost cost = Measure(server->Pid(), [&] { status = GuestPost(port, c.Body).Status; });
        EXPECT_EQ(status, c.Status) << c.Name;
        EXPECT_LT(cost.Cpu, 2.0) << c.Name << ": " << cost.Text();
        EXPECT_LT(cost.Peak - cost.Before, 200) << c.Name << ": " << cost.Text();
    }
    // A hundred such requests at once leave an ordinary client answered.
    std::vector<std::thread> load;
    for (int i = 0; i < 100; ++i) load.emplace_back([&] { GuestPost(port, cases[0].Body); });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(GuestPost(port, WriteFrame(CommandText(cmdIsCompanyExistsInDB), 0)).Status, 200);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (auto& t : load) t.join();
    // How soon depends on the machine; the cost of each request is bounded above.
    std::printf("    ordinary command during 100 requests of 40,000 sections: %.0f ms\n", ms);
}

// 32 refused 64 MiB guest POSTs left 1.1 GB resident (8 at once here, to
// spare the machine the tests share). A body larger than any
// frame the server accepts is refused before it is read, and the memory of
// large bodies that were read goes back after their answers.
TEST_F(HostileInput, LargeGuestBodiesAreRefusedOrGivenBack) {
    {
        // A sanitize build's server keeps up to 256 MiB that it freed in the
        // sanitizer's quarantine, resident whatever the server gives back.
        testsupport::TNoQuarantine measurable;
        StartServer();
    }
    const std::string huge((64u << 20) - 1024, 'x');
    const std::string large(15u << 20, 'x');  // under the frame cap, no frame
    for (const std::string* body : {&huge, &large}) {
        std::atomic<int> refused{0};
        const TCost cost = Measure(server->Pid(), [&] {
            std::vector<std::thread> senders;
            for (int i = 0; i < 8; ++i)
                senders.emplace_back([&] {
                    // A refused huge body may lose its early answer to the
                    // reset of a connection whose sender is still writing.
                    int s = GuestPost(port, *body).Status;
                    if (s == 413 || s == 400 || s == 503 || (s == 0 && body == &huge)) ++refused;
                });
            for (auto& t : senders) t.join();
        });
        EXPECT_EQ(refused.load(), 8);
        EXPECT_LT(cost.After - cost.Before, 64) << cost.Text();
        if (body == &huge) {
            EXPECT_LT(cost.Peak - cost.Before, 64) << cost.Text();
        }
    }
}

// A 1 KB module name cost 2.7 KB of log per anonymous request, without end.
// Repeated refusals are counted and summed up, logged fields are cut short,
// and a day's log stops at its cap with one line that says so.
TEST_F(HostileInput, AnonymousRequestsCannotGrowTheLog) {
    StartServer("MaxLogBytesPerDay=300000\r\n");
    const uintmax_t before = LogBytes(server->DataFolder);
    const std::string name(1024, 'M');
    Measure(server->Pid(), [&] {
        for (int i = 0; i < 2000; ++i)
            EXPECT_EQ(server->Request("/?Module=" + name + std::to_string(i % 7)).Status, 404);
    });
    const uintmax_t grown = LogBytes(server->DataFolder) - before;
    std::printf("    log grew by %ju bytes for 2000 requests\n", grown);
    EXPECT_LT(grown, 20000u);
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_EQ(log.find(name), std::string::npos);

    // The cap: every request of a logged kind is a new line.
    server->Stop(SIGTERM);
    ASSERT_EQ(server->WaitExit(), 0);
    server->WriteConfig(testsupport::FreePortConfig() +
                        "MaxLogBytesPerDay=20000\r\n"
                        "QXRemoteIntermediateServerWriteCommandsToLogs=TRUE\r\n");
    ASSERT_TRUE(server->Start()) << server->Output();
    port = server->Port();
    for (int i = 0; i < 300; ++i)
        GuestPost(port, WriteFrame(CommandText(cmdIsCompanyExistsInDB), 0));
    const uintmax_t size = LogBytes(server->DataFolder);
    EXPECT_LT(size, 20000u + 400u);
    const std::string capped = testsupport::DecodedServerLog(server->DataFolder);
    const std::string note = "reached its limit of 20000 bytes";
    EXPECT_NE(capped.find(note), std::string::npos);
    EXPECT_EQ(capped.find(note), capped.rfind(note));
}

// Each failed command also logged the step that failed ("Negative
// LoadCompanyFromDBToMO result"), about 80 bytes a command: 8 guests loading
// companies that do not exist wrote 10 MB in 15 s. Every command a client can
// make fail, as fast as it sends them, costs the log a line per kind and
// interval, not per command.
TEST_F(HostileInput, FailedCommandsCannotGrowTheLog) {
    StartServer();
    const auto frame = [](const std::string& General) {
        return WriteFrame("[General]\r\n" + General + "CommandSession=1\r\n\r\n", 0);
    };
    // A company that does not exist: loaded, its product loaded, both
    // deleted; and a product renamed in it.
    const std::vector<std::string> failing = {
        frame("Command=21\r\nCompanyUIN=CMP-NONE\r\n"),
        frame("Command=11\r\nCompanyUIN=CMP-NONE\r\nProductUIN=PRD-1\r\n"),
        frame("Command=25\r\nCompanyUIN=CMP-NONE\r\n"),
        frame("Command=15\r\nCompanyUIN=CMP-NONE\r\nProductUIN=PRD-1\r\n"),
    };
    // Each fails (the command's own status), and is said once first.
    for (const std::string& f : failing) EXPECT_EQ(GuestPost(port, f).Status, 1);
    const uintmax_t before = LogBytes(server->DataFolder);
    std::vector<std::thread> clients;
    for (const std::string& f : failing)
        clients.emplace_back([&, f] {
            for (int i = 0; i < 250; ++i) GuestPost(port, f);
        });
    for (auto& t : clients) t.join();
    const uintmax_t grown = LogBytes(server->DataFolder) - before;
    std::printf("    log grew by %ju bytes for 1000 failed commands\n", grown);
    EXPECT_LT(grown, 4000u);
}

// At 1,000 connections, 901 got nothing: a connection the full pool cannot
// take is answered 503 with Retry-After before it is closed. And a pool full
// of bodies that keep their pace gives way: the body in progress longest is
// closed for the newcomer, so every newcomer is answered.
TEST_F(HostileInput, ConnectionsOverThePoolLimitGet503) {
    // A body behind its minimum rate may be closed to make room as well: at
    // one byte a second, the 20 bytes sent keep each body in time. The
    // shares of one address are lifted: only the pool's limit is at work.
    StartServer(
        "RequestBodyTimeout=60000\r\nRequestBodyMinRate=1\r\nMaxConnectionsPerAddress=1000\r\n"
        "MaxBodiesPerAddress=1000\r\n");
    // A hundred connections hold every thread, each waiting for its body.
    // One whose thread had not read its head yet may have been closed to make
    // room for another (it still counted as idle): such ones are opened again.
    const std::string head =
        "POST /?Module=info HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(20, 'b');
    std::vector<int> held(100, -1);
    auto gaveWay = [](int Fd) {
        pollfd p{Fd, POLLIN, 0};
        return Fd < 0 || ::poll(&p, 1, 0) != 0;
    };
    auto hold = [&] {
        for (int round = 0; round < 20; ++round) {
            int opened = 0;
            for (int& fd : held) {
                if (!gaveWay(fd)) continue;
                if (fd >= 0) ::close(fd);
                fd = testsupport::ConnectLoopback(port);
                ASSERT_GE(fd, 0);
                ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                ++opened;
            }
            if (opened == 0 && round > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    };
    hold();
    const std::string probe = "GET /status.dl HTTP/1.1\r\nConnection: close\r\n\r\n";
    auto refused = [](const std::string& Reply) {
        return Reply.rfind("HTTP/1.1 503", 0) == 0 &&
               Reply.find("\r\nRetry-After: 5\r\n") != std::string::npos;
    };
    // Every newcomer gets an answer: 503 while the pool is full and nothing
    // can give way, or the status itself when a held body (the one in
    // progress longest) or a connection whose thread was slow to read its
    // head gave way to it (so each such answer costs one held connection).
    int busy = 0, answered = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string reply = RawExchange(port, probe);
        busy += refused(reply) ? 1 : 0;
        answered += reply.rfind("HTTP/1.1 ", 0) == 0 ? 1 : 0;
    }
    const auto closed = std::count_if(held.begin(), held.end(), gaveWay);
    EXPECT_EQ(answered, 20);
    std::printf("    %d answered 503, %d held ones gave way\n", busy, int(closed));
    for (int fd : held) ::close(fd);
}

// A chunked body without Content-Length was read as empty; any transfer
// coding is now answered 501 and the connection closed.
TEST_F(HostileInput, TransferEncodingIsRefused) {
    StartServer();
    const std::string reply = RawExchange(
        port, std::string("POST ") + QXDB_REQUEST_URI +
                  " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                  "GET /status.dl HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 501", 0), 0u) << reply;
    EXPECT_EQ(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
}

// Command 90 followed a product folder that is a symbolic link out of the
// dump folder; every step of the path is resolved now. And a CR LF or NUL
// in a command value (command 99's path) reached the log raw, so the log
// reader showed a forged line; control characters are written escaped.
TEST_F(HostileInput, DumpLinksAndForgedLogLines) {
    StartServer();
    const std::string outside = server->Root + "/outside/";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + "SITE1.htm") << "SECRET-OUTSIDE";
    std::filesystem::create_directories(server->DataFolder + "Dump/PRD-IN");
    std::ofstream(server->DataFolder + "Dump/PRD-IN/SITE1.htm") << "INSIDE-TEXT";
    std::filesystem::create_directory_symlink(outside, server->DataFolder + "Dump/PRD-LINK");

    auto client = testsupport::LoopbackClient(port);
    for (const char* product : {"PRD-IN", "PRD-LINK"}) {
        auto req = testsupport::CommandRequest(cmdASGetDump);
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_SITE_UIN, "SITE1");
        req->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, product);
        ASSERT_EQ(client->SendCommandToServer(*req), 0) << product;
        TOptionsList* entry = req->GetItemByID("ASR_0");
        ASSERT_NE(entry, nullptr) << product;
        EXPECT_EQ(entry->Items("Pass1"),
                  std::string(product) == "PRD-IN" ? "INSIDE-TEXT" : std::string())
            << product;
    }

    auto save = testsupport::CommandRequest(cmdSendFilesToServer);
    TOptionsList* file = save->AddItem2("File_1");
    file->SetItems("Path", std::string("{DumpDir}x\r\n[Critical] FORGED LINE") + '\0' + ".exe");
    file->SetItems("Data", "x");
    EXPECT_NE(client->SendCommandToServer(*save), 0);
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_EQ(log.find("\n[Critical] FORGED LINE"), std::string::npos);
    EXPECT_NE(log.find("x\\r\\n[Critical] FORGED LINE\\x00.exe"), std::string::npos);
}

// Misspelt switches were ignored ("-BindAddres:127.0.0.1" listened on every
// address); unknown switches and switches without their values end the
// program with exit 2 and a line that names them.
TEST(HostileSwitches, UnknownOrIncompleteSwitchesAreRefused) {
    struct TCase {
        std::vector<std::string> Args;
        std::string Named;
    } cases[] = {{{"-BindAddres:0.0.0.0"}, "-BindAddres:0.0.0.0"},
                 {{"-DataFolder", "/x"}, "-DataFolder"},
                 {{"-DataFolder:"}, "-DataFolder:"},
                 {{"stray"}, "stray"},
                 {{"-UseConfigFromCurrentFolder:yes"}, "-UseConfigFromCurrentFolder"},
                 // The program reads its switches as "-Name" only.
                 {{"--DataFolder:/x"}, "--DataFolder:/x"},
                 {{"/DataFolder:/x"}, "/DataFolder:/x"},
                 {{"--BindAddress:0.0.0.0"}, "--BindAddress:0.0.0.0"}};
    for (const TCase& c : cases) {
        TServerProcess s(testsupport::TestServerExe());
        ASSERT_TRUE(s.Start(c.Args, false));
        EXPECT_EQ(s.WaitExit(), 2) << c.Named;
        const std::string out = s.Output();
        EXPECT_NE(out.find(c.Named), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_FALSE(std::filesystem::exists(s.DataFolder + "dbsrvinfolog.dat")) << c.Named;
    }
}

// A server that could bind no address (-BindAddress:10.255.255.1) logged
// "Not listening", ran on and ended with exit 0. It ends with a failure
// code and says why on standard error, so a service manager sees it.
TEST(HostileSwitches, UnbindableAddressIsAFailedStart) {
    TServerProcess s(testsupport::TestServerExe());
    s.BindLoopback = false;
    s.WriteConfig(testsupport::FreePortConfig());
    ASSERT_TRUE(s.Start({"-BindAddress:10.255.255.1"}, false));
    const int code = s.WaitExit();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "still running";
    const std::string out = s.Output();
    EXPECT_NE(out.find("Not listening"), std::string::npos) << out;
    EXPECT_NE(out.find("10.255.255.1"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(s.DataFolder + "dbsrvinfolog.dat"));
}

// "-RuntimeFolder:/nonexistent/x" made the whole path (as root). Only the
// last folder is made; a missing parent ends the program with exit 2 and a
// line that names the folder.
TEST(HostileSwitches, RuntimeFolderMakesOnlyItsLastFolder) {
    TServerProcess s(testsupport::TestServerExe());
    const std::string missing = s.Root + "/nonexistent/x/";
    ASSERT_TRUE(s.Start({"-RuntimeFolder:" + missing}, false));
    EXPECT_EQ(s.WaitExit(), 2);
    EXPECT_NE(s.Output().find(missing), std::string::npos) << s.Output();
    EXPECT_FALSE(std::filesystem::exists(s.Root + "/nonexistent"));
}

// A folder or a 2 MiB file in place of dbsrvconfig.dat made SIGHUP apply the
// defaults (or hold the main thread and hundreds of MB); both count as
// unreadable now, so the configuration in use stays, and the log says why.
// Setting names that are not text reach the reload's line escaped.
TEST_F(HostileInput, HangupKeepsTheConfigurationWhenTheFileIsNone) {
    StartServer("MaxRequestSize=1000\r\n");
    const std::string body(4000, 'x');
    ASSERT_EQ(GuestPost(port, body).Status, 413);
    const std::string config = server->DataFolder + "dbsrvconfig.dat";
    auto hangup = [&](const std::string& Expect) {
        server->Stop(SIGHUP);
        std::string log;
        testsupport::WaitFor([&] {
            log = testsupport::DecodedServerLog(server->DataFolder);
            return log.find(Expect) != std::string::npos;
        });
        EXPECT_NE(log.find(Expect), std::string::npos) << log;
        EXPECT_TRUE(server->Running());
        return log;
    };
    std::filesystem::remove(config);
    std::filesystem::create_directory(config);
    hangup("could not be read (it is a folder, not a file)");
    EXPECT_EQ(GuestPost(port, body).Status, 413) << "the configuration in use is kept";
    std::filesystem::remove(config);

    const std::string kept = "QXRemoteIntermediateServerListenPort=" + std::to_string(port) +
                             "\r\nMaxRequestSize=1000\r\n";
    std::ofstream(config, std::ios::binary) << kept << std::string(2 << 20, '#');
    hangup("bytes long, more than the 1048576");
    EXPECT_EQ(GuestPost(port, body).Status, 413);

    std::ofstream(config, std::ios::binary | std::ios::trunc)
        << kept << "Bad\x01\xff\xfeName=1\r\nGr\xc3\xbc\xc3\x9f=2\r\n";
    const std::string log = hangup("Reloaded on SIGHUP");
    EXPECT_NE(log.find("Bad\\x01\\xFF\\xFEName"), std::string::npos) << log;
    EXPECT_NE(log.find("Gr\xc3\xbc\xc3\x9f"), std::string::npos) << "UTF-8 text stays";
    EXPECT_EQ(log.find('\xff'), std::string::npos);
}

// SIGHUP ended the server with exit 0, which systemd's Restart=on-failure
// never restarts. It reloads the configuration and the access lists in
// place now.
TEST_F(HostileInput, HangupReloadsTheConfigurationInPlace) {
    StartServer();
    const std::string body(4000, 'x');
    EXPECT_EQ(GuestPost(port, body).Status, 400);  // read, then refused as no frame
    server->WriteConfig("QXRemoteIntermediateServerListenPort=" + std::to_string(port) +
                        "\r\nMaxRequestSize=1000\r\n");
    server->Stop(SIGHUP);
    testsupport::WaitFor([&] {
        return testsupport::DecodedServerLog(server->DataFolder).find("Reloaded on SIGHUP") !=
               std::string::npos;
    });
    ASSERT_NE(testsupport::DecodedServerLog(server->DataFolder).find("Reloaded on SIGHUP"),
              std::string::npos);
    EXPECT_TRUE(server->Running());
    EXPECT_EQ(GuestPost(port, body).Status, 413);
    EXPECT_EQ(server->Request("/status.dl").Status, 200);
}

// "AppData_Dir" without its trailing "/" put the databases in a sibling
// folder ("/srv/qx" gave "/srv/qxQXDB/").
TEST_F(HostileInput, DataFolderSettingWithoutTrailingSlash) {
    server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
    const std::string data = server->Root + "/srv/qx";
    std::filesystem::create_directories(data);
    server->WriteConfig(testsupport::FreePortConfig() + "AppData_Dir=" + data + "\r\n");
    // The information file goes into the folder the setting names.
    ASSERT_TRUE(server->Start({}, false));
    testsupport::WaitFor([&] {
        return std::filesystem::exists(data + "/dbsrvinfolog.dat") ||
               std::filesystem::exists(data + "dbsrvinfolog.dat");
    });
    EXPECT_TRUE(std::filesystem::exists(data + "/dbsrvinfolog.dat")) << server->Output();
    EXPECT_TRUE(std::filesystem::is_directory(data + "/QXDB"));
    EXPECT_FALSE(std::filesystem::exists(data + "QXDB"));
    EXPECT_FALSE(std::filesystem::exists(data + "Dump"));
}

// A server killed while it added a company left that company's database file
// behind with no company naming it. The next start moves such files aside
// (never deletes them) and says so in the log; the files of real companies,
// and a file another process holds, stay where they are.
TEST_F(HostileInput, StartMovesAsideCompanyFilesNoCompanyNames) {
    StartServer();
    auto company = testsupport::CommandRequest(cmdAddCompanyToDB, "CMP-KEEP");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA,
                   testsupport::ProfileText({{"General", {{"Velocast/Company_UIN", "CMP-KEEP"}}}}));
    ASSERT_EQ(testsupport::LoopbackClient(port)->SendCommandToServer(*company), 0);
    server->Stop(SIGKILL);
    ASSERT_EQ(server->WaitExit(), 128 + SIGKILL);

    const std::string db = server->DataFolder + "QXDB/";
    ASSERT_TRUE(std::filesystem::exists(db + "cmp-keep.cdb"));
    // The leftover is a real company file, as the killed command leaves it.
    std::filesystem::copy_file(db + "cmp-keep.cdb", db + "cmp-gone.cdb");
    std::filesystem::copy_file(db + "cmp-keep.cdb", db + "cmp-held.cdb");
    const int held = ::open((db + "cmp-held.cdb").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The killed server's information file still names its port.
    std::filesystem::remove(server->DataFolder + "dbsrvinfolog.dat");
    ASSERT_TRUE(server->Start()) << server->Output();
    port = server->Port();
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(db + "cmp-gone.cdb"));
    EXPECT_TRUE(std::filesystem::exists(db + "cmp-keep.cdb"));
    EXPECT_TRUE(std::filesystem::exists(db + "cmp-held.cdb"));
    std::vector<std::string> aside;
    for (auto& e : std::filesystem::directory_iterator(db))
        if (e.path().filename().string().rfind("cmp-gone.cdb.old-", 0) == 0)
            aside.push_back(e.path().filename().string());
    EXPECT_EQ(aside.size(), 1u);
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_NE(
        log.find("Company database that no company names moved aside: " + db + "cmp-gone.cdb"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("cmp-keep.cdb ->"), std::string::npos);

    // The company whose file was left behind can be added again, and the
    // one that was kept still loads.
    auto again = testsupport::CommandRequest(cmdAddCompanyToDB, "CMP-GONE");
    again->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA,
                   testsupport::ProfileText({{"General", {{"Velocast/Company_UIN", "CMP-GONE"}}}}));
    EXPECT_EQ(testsupport::LoopbackClient(port)->SendCommandToServer(*again), 0);
    EXPECT_EQ(testsupport::LoopbackClient(port)->SendCommandToServer(
                  *testsupport::CommandRequest(cmdLoadCompany, "CMP-KEEP")),
              0);
}

// SIGHUP reloads the whole configuration in place: the databases' paths (a
// command after the reload opens the folder named now), the intermediate
// server's users and frame limits, and the access lists. A value that needs
// a restart (the listen port) is kept, and the log says so.
TEST_F(HostileInput, HangupReloadsDatabasesUsersAndLimits) {
    StartServer();
    std::string sections = CommandText(cmdIsCompanyExistsInDB);
    for (int i = 0; i < 30; ++i) sections += "[S" + std::to_string(i) + "]\r\nA=B\r\n";
    const std::string frame = WriteFrame(sections, 0);
    auto post = [&](const std::string& Credentials) {
        return testsupport::HttpRequest(port, QXDB_REQUEST_URI, Credentials, true, frame).Status;
    };
    auto createMain = [&](const std::string& Login, const std::string& Password) {
        return testsupport::LoopbackClient(port, Login, Password)
            ->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase));
    };
    EXPECT_EQ(post("commonguest:"), 200);
    EXPECT_NE(createMain("alice", "Secret1"), 0);  // no such user yet

    const std::string acl = server->DataFolder + "acl/";
    std::ofstream(acl + "users.lst", std::ios::binary) << "commonguest=\r\nalice=Secret1\r\n";
    std::ofstream(acl + "groups.lst", std::ios::binary) << "[admins]\r\nalice\r\n\r\n[planner]\r\n";
    const std::string db2 = server->Root + "/db2/";
    std::filesystem::create_directories(db2);
    const int otherPort = testsupport::FreeLoopbackPort();
    server->WriteConfig("QXRemoteIntermediateServerListenPort=" + std::to_string(otherPort) +
                        "\r\nQXRemoteDBPath=" + db2 +
                        "\r\nQXRemoteIntermediateServerUser_1=alice|Secret1|Alice|"
                        "\r\nMaxRequestSections=10\r\n");
    server->Stop(SIGHUP);
    testsupport::WaitFor([&] {
        return testsupport::DecodedServerLog(server->DataFolder).find("Reloaded on SIGHUP") !=
               std::string::npos;
    });
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    ASSERT_NE(log.find("Reloaded on SIGHUP"), std::string::npos) << log;
    ASSERT_TRUE(server->Running());

    // The guest is no user of the intermediate server any more; alice is,
    // and her command makes the main database in the new folder.
    EXPECT_NE(createMain("commonguest", ""), 0);
    EXPECT_EQ(createMain("alice", "Secret1"), 0);
    EXPECT_TRUE(std::filesystem::exists(db2 + "main.rdb"));
    EXPECT_EQ(post("alice:Secret1"), 400);  // 30 sections, 10 allowed now

    EXPECT_NE(log.find("database paths changed: QXRemoteDBPath"), std::string::npos) << log;
    EXPECT_NE(log.find("QXRemoteIntermediateServerListenPort changed; it takes effect at the next "
                       "start (needs a restart)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Secret1"), std::string::npos);
    // Still on the port it started with, as the information file says.
    EXPECT_EQ(server->Request("/status.dl").Status, 200);
    EXPECT_NE(server->ReadDataFile("dbsrvinfolog.dat").find("ListenPort=" + std::to_string(port)),
              std::string::npos);
}
