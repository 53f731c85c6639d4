// The desktop's command client loads a large product over a link that is
// really slow: the real QXDBServer and the client in a network namespace of
// their own whose loopback the system limits to a few kilobytes a second,
// as a slow line does (packets queued and dropped, acknowledgements late).
// Each rate and size is a case of its own, so that they run side by side.
//
// Making the namespace and limiting its link takes the administrator's
// rights: without them the cases are skipped, saying so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AvailabilityLoad.h"
#include "tests/support/Deadline.h"
#include "tests/support/ServerLog.h"

namespace {

// Runs a program with Args from the calling thread (so in its network
// namespace) and waits for it; its exit code, 127 when it could not run.
int Run(std::vector<std::string> Args) {
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        std::vector<char*> argv;
        for (std::string& a : Args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The calling thread's network in a namespace of its own, whose loopback
// is up, for as long as this lives; the children the thread starts (the
// server) are in it as well. The thread's own network comes back at the end.
class TPrivateNetwork {
public:
    TPrivateNetwork() {
        if (::geteuid() != 0) {
            Why = "a network namespace takes the administrator's rights";
            return;
        }
        FOwn = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (FOwn < 0 || ::unshare(CLONE_NEWNET) != 0) {
            Why = std::string("the system made no network namespace: ") + std::strerror(errno);
            return;
        }
        FIn = true;
        if (Run({"ip", "link", "set", "lo", "up"}) != 0) Why = "ip could not bring loopback up";
    }
    ~TPrivateNetwork() {
        if (FIn) ::setns(FOwn, CLONE_NEWNET);
        if (FOwn >= 0) ::close(FOwn);
    }
    TPrivateNetwork(const TPrivateNetwork&) = delete;
    TPrivateNetwork& operator=(const TPrivateNetwork&) = delete;
    // Limits the loopback to Kbit kilobits a second. It keeps its own
    // packet size (64 KiB): a packet takes seconds at these rates, so the
    // peer's kernel takes a packet's worth at once and acknowledgements
    // come seconds apart, behind the packets queued for up to a second.
    bool Limit(int Kbit) {
        FKbit = Kbit;
        return Run({"tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate",
                    std::to_string(Kbit) + "kbit", "burst", "128kb", "latency", "1s"}) == 0;
    }
    // Takes the link away for Ms, as a line that drops out does (every
    // packet lost, those queued as well), then gives it back at its rate.
    bool DropOut(int Ms) {
        if (Run({"tc", "qdisc", "replace", "dev", "lo", "root", "blackhole"}) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        return Limit(FKbit);
    }
    // Bytes the loopback has carried: the namespace's of the calling
    // thread, which threads it starts share.
    static uint64_t Carried() {
        std::ifstream in("/proc/thread-self/net/dev");
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos || line.substr(0, colon).find("lo") == std::string::npos)
                continue;
            std::istringstream fields(line.substr(colon + 1));
            uint64_t bytes = 0;  // received, as many as sent on a loopback
            fields >> bytes;
            return bytes;
        }
        return 0;
    }
    std::string Why;  // empty when the namespace is there

private:
    int FOwn = -1;
    bool FIn = false;
    int FKbit = 0;
};

struct TLink {
    int Kbit;            // the link's rate
    int Records;         // fields of 2,000 letters the product holds
    std::size_t Answer;  // the least its load's answer is, in bytes
    const char* Name;
    int DropOutMs = 0;  // the link drops out for this long on the way
};

// A case's name in the list of tests.
void PrintTo(const TLink& Link, std::ostream* Out) {
    *Out << Link.Name;
}

class SlowLink : public ::testing::TestWithParam<TLink> {};

}  // namespace

// A desktop whose line keeps well above the server's minimum rate (4,096
// bytes a second) gets the whole product, however late the line's
// acknowledgements come. Loads of 0.8 and 2 MB at 64, 96 and 128 kbit/s
// were all closed as slow readers, the server's log line saying the reader
// had taken 7,400 to 12,500 bytes a second: what it took earned it no more
// than 10 s ahead, and no acknowledgement came for 10 s. So does one whose
// line drops out for 20 s on the way: a reader
// that takes nothing for a minute is closed, and the drop-out, with the
// line's slowed retries after it, holds the acknowledgements for less.
TEST_P(SlowLink, ADesktopLoadsALargeProductWhole) {
    const TLink link = GetParam();
    TPrivateNetwork network;
    if (!network.Why.empty()) GTEST_SKIP() << network.Why;
    testsupport::TServerProcess server(testsupport::TestServerExe());
    ASSERT_TRUE(testsupport::StartOnFreePort(server));
    const int port = server.Port();
    // The product is stored, and read once, before the link is slow.
    std::string stored;
    {
        auto client = testsupport::LoopbackClient(port);
        ASSERT_EQ(client->SendCommandToServer(*testsupport::CommandRequest(cmdCreateMainDatabase)),
                  0);
        ASSERT_EQ(client->SendCommandToServer(*testsupport::AddCompanyRequest("CMP-1")), 0);
        ASSERT_EQ(client->SendCommandToServer(*testsupport::AddProductRequest("CMP-1", "PRD-1")),
                  0);
        ASSERT_EQ(testsupport::GuestCommand(port, testsupport::LargeProductSaveFrame(
                                                      "CMP-1", "PRD-1", link.Records, 2000)),
                  200);
        auto r = testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-1");
        ASSERT_EQ(client->SendCommandToServer(*r), 0);
        const TOptionsList* data = r->GetItemByID(SECTION_PRODUCT_DATA);
        ASSERT_NE(data, nullptr);
        stored = data->Items(KEY_DATA);
    }
    const testsupport::THttpReply fast = testsupport::HttpRequest(
        port, QXDB_REQUEST_URI, "commonguest:", true,
        WriteFrame(SaveMOToString(*testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-1")),
                   0));
    ASSERT_EQ(fast.Status, 200);
    EXPECT_GE(fast.Body.size(), link.Answer);
    ASSERT_TRUE(network.Limit(link.Kbit)) << "tc could not limit the link";
    // The line drops out once half the answer's bytes have crossed it.
    std::atomic<bool> droppedOut{false};
    std::thread line;
    if (link.DropOutMs > 0) {
        const uint64_t from = TPrivateNetwork::Carried();
        line = std::thread([&, from] {
            const auto halfWay = [&] {
                return TPrivateNetwork::Carried() >= from + link.Answer / 2;
            };
            droppedOut = testsupport::WaitFor(halfWay) && network.DropOut(link.DropOutMs);
        });
    }
    // A desktop's own connection, new on the slow link.
    auto desktop = testsupport::LoopbackClient(port);
    auto r = testsupport::CommandRequest(cmdLoadProduct, "CMP-1", "PRD-1");
    EXPECT_EQ(desktop->SendCommandToServer(*r), 0) << server.OutputAndLog();
    if (line.joinable()) {
        line.join();
        EXPECT_TRUE(droppedOut) << "the line did not drop out";
    }
    const TOptionsList* data = r->GetItemByID(SECTION_PRODUCT_DATA);
    const std::string loaded = data ? data->Items(KEY_DATA) : std::string();
    EXPECT_EQ(loaded.size(), stored.size());
    EXPECT_TRUE(loaded == stored) << "the product differs from the one stored";
    EXPECT_EQ(testsupport::DecodedServerLog(server.DataFolder).find("answer not read"),
              std::string::npos)
        << server.OutputAndLog();
    server.Stop(SIGTERM);
    EXPECT_EQ(server.WaitExit(), 0) << server.OutputAndLog();
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowLink,
                         ::testing::Values(TLink{64, 660, 780000, "64kbit_0_8MB"},
                                           TLink{96, 660, 780000, "96kbit_0_8MB"},
                                           TLink{128, 660, 780000, "128kbit_0_8MB"},
                                           TLink{64, 1700, 2000000, "64kbit_2MB"},
                                           TLink{96, 1700, 2000000, "96kbit_2MB"},
                                           TLink{128, 1700, 2000000, "128kbit_2MB"},
                                           TLink{128, 1700, 2000000, "128kbit_2MB_outage", 20000}),
                         [](const ::testing::TestParamInfo<TLink>& Info) {
                             return std::string(Info.param.Name);
                         });
