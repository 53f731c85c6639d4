// What a client can make the real QXDBServer program write to its log by
// sending commands that fail: past the first of its kind, nothing. Guests
// asking for companies that do not exist filled the log at 1.4-1.8 KB a
// command (the database layer logged every failed open in full); a crowd
// without a free slot wrote a line a request and got a status the client
// took for a failed command. Both engines: the embedded one and a Firebird
// server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandFrame.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "common/unitSharedRoutines.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/Deadline.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ServerCommandTest.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"

using testsupport::AddCompanyRequest;
using testsupport::AddProductRequest;
using testsupport::CommandRequest;
using testsupport::LoopbackClient;
using testsupport::TServerProcess;

namespace {

enum class TEngine { Embedded, FirebirdServer };

// The summary a refusal counter writes once an interval is over: one line an
// interval, whatever the number of requests, so it is no line a request.
bool IsIntervalSummary(const std::string& Line) {
    // Written at the line's start, or after the time and the user's prefix
    // ("12:00:00 (root) [Warning] ...").
    return Line.find("[Warning] Repeated refusals not logged one by one") != std::string::npos;
}

// The lines of After that Before did not hold, less interval summaries.
std::string NewLines(const std::string& Before, const std::string& After) {
    std::string added = After.size() > Before.size() ? After.substr(Before.size()) : "";
    std::string out;
    size_t at = 0;
    while (at < added.size()) {
        size_t end = added.find('\n', at);
        if (end == std::string::npos) end = added.size();
        const std::string line = added.substr(at, end - at);
        if (!line.empty() && !IsIntervalSummary(line)) out += line + "\n";
        at = end + 1;
    }
    return out;
}

// Command 10 or 20 changing one main-record field.
std::unique_ptr<TMultiOptions> SaveField(bool Product, const std::string& Company,
                                         const std::string& UIN) {
    auto r = CommandRequest(Product ? cmdSyncAndSaveProduct : cmdSyncAndSaveCompany, Company,
                            Product ? UIN : "");
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MAIN_RECORD_REVISION, 1);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_SECTIONS_TIME_STAMP, 0);
    TSyncSectionList sections = {{0, 0, "General"}};
    TSyncCommandList records = {{0, 0, 0, "Custom/Note", "text"}};
    SyncListSaveToMO(records, sections, r.get());
    return r;
}

std::unique_ptr<TMultiOptions> WithGeneral(std::unique_ptr<TMultiOptions> R, const std::string& Key,
                                           const std::string& Value) {
    R->GetItemByID(SECTION_GENERAL)->SetItems(Key, Value);
    return R;
}

// One failing request of a kind; N makes its identifiers new each time, as
// an attacker's would be.
struct TFailingCase {
    const char* Name;
    std::function<std::unique_ptr<TMultiOptions>(const std::string& N)> Make;
};

const std::string kKept = "CMP-KEPT";

std::vector<TFailingCase> FailingCases() {
    return {
        // A company that does not exist.
        {"21 load company", [](auto& n) { return CommandRequest(cmdLoadCompany, "NOCO-" + n); }},
        {"11 load product of no company",
         [](auto& n) { return CommandRequest(cmdLoadProduct, "NOCO-" + n, "NOAPP-" + n); }},
        {"25 delete company",
         [](auto& n) { return CommandRequest(cmdDeleteCompanyFromDB, "NOCO-" + n); }},
        {"15 delete product of no company",
         [](auto& n) { return CommandRequest(cmdDeleteProductFromDB, "NOCO-" + n, "NOAPP-" + n); }},
        {"20 save company", [](auto& n) { return SaveField(false, "NOCO-" + n, ""); }},
        {"10 save product of no company",
         [](auto& n) { return SaveField(true, "NOCO-" + n, "NOAPP-" + n); }},
        {"16 add product to no company",
         [](auto& n) { return AddProductRequest("NOCO-" + n, "NOAPP-" + n); }},
        // A product that does not exist, of a company that does.
        {"11 load product",
         [](auto& n) { return CommandRequest(cmdLoadProduct, kKept, "NOAPP-" + n); }},
        {"15 delete product",
         [](auto& n) { return CommandRequest(cmdDeleteProductFromDB, kKept, "NOAPP-" + n); }},
        {"10 save product", [](auto& n) { return SaveField(true, kKept, "NOAPP-" + n); }},
        // The planner database is not there.
        {"200 planner results",
         [](auto& n) {
             return WithGeneral(CommandRequest(cmdAPLoadResults, kKept), KEY_ONLY_FOR_PRODUCT_UIN,
                                "APP" + n);
         }},
        {"202 planner results by planner",
         [](auto& n) {
             return WithGeneral(CommandRequest(cmdAPLoadResultsByPlannersID, kKept),
                                KEY_PLANNERS_ID, n);
         }},
        {"203 planner results by product",
         [](auto& n) {
             return WithGeneral(CommandRequest(cmdAPLoadResultsByProductUIN, kKept),
                                KEY_ONLY_FOR_PRODUCT_UIN, "APP" + n);
         }},
        {"201 planner delete",
         [](auto& n) {
             return WithGeneral(CommandRequest(cmdAPDeleteResults, kKept), KEY_TO_TIME,
                                "2020-01-0" + std::to_string(1 + n.size() % 9) + " 00:00:00");
         }},
    };
}

class ClientCausedLog : public testsupport::TServerCommandTest,
                        public ::testing::WithParamInterface<TEngine> {
protected:
    // The server on the engine of the parameter, with the planner database
    // pointed at a file that is not there. False when the test cannot go
    // on: skipped says why when the user left Firebird servers out, and
    // otherwise the test has failed.
    bool StartOnEngine(const std::string& More = std::string()) {
        server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
        std::string config = "MARQPlannerDBPath=" + server->Root + "/gone/marqplanner.rdb\r\n";
        if (GetParam() == TEngine::FirebirdServer) {
            skipped = testsupport::TFirebirdServer::Off();
            if (!skipped.empty()) return false;
            firebird = std::make_unique<testsupport::TFirebirdServer>();
            if (!firebird->Running()) {
                ADD_FAILURE() << firebird->Error();
                return false;
            }
            const std::string folder = server->Root + "/fbdb/";
            std::filesystem::create_directories(folder);
            config =
                "QXRemoteDBPath=" + firebird->Prefix() + folder + "\r\nQXRemoteDBUser=SYSDBA\r\n" +
                "QXRemoteDBPassword=" + firebird->Password() + "\r\n" +
                "MARQPlannerDBPath=" + firebird->Prefix() + folder + "gone/marqplanner.rdb\r\n";
        }
        StartServer(config + More);
        return !HasFatalFailure();
    }
    std::string Log() const { return testsupport::DecodedServerLog(server->DataFolder); }
    std::string skipped;
};

}  // namespace

// Every command over a missing company, product or planner database: the
// first failure of each may be logged, the next ones of that command cost
// no byte of log, whatever identifiers they name.
TEST_P(ClientCausedLog, FailedCommandsCostNoLogPastTheFirst) {
    if (!StartOnEngine()) GTEST_SKIP() << skipped;
    ASSERT_EQ(Send(*AddCompanyRequest(kKept)).first, 0);
    constexpr int kRepeats = 8;
    for (const TFailingCase& c : FailingCases()) {
        SCOPED_TRACE(c.Name);
        // The first ones: what a failure of the kind logs the first time.
        for (const char* n : {"first", "second"}) EXPECT_NE(Send(*c.Make(n)).first, 0);
        const std::string before = Log();
        for (int i = 0; i < kRepeats; ++i)
            EXPECT_NE(Send(*c.Make("n" + std::to_string(i))).first, 0);
        const std::string after = Log();
        const std::string added = NewLines(before, after);
        std::printf("    [log] %-32s %7.1f bytes a request\n", c.Name,
                    double(after.size() - before.size()) / kRepeats);
        EXPECT_EQ(added, "") << c.Name;
    }
}

// Numbers in a request's General section that the server cannot read:
// letters, past 32 bits, blanks after them. Each was answered 500 and wrote
// an exception's line to the log (three guests wrote a MB in 3 s). Such a
// request is malformed: 400, and past the first of the kind it costs no
// log, whatever it names.
TEST_P(ClientCausedLog, MalformedNumbersInGeneralAreRefusedAsMalformed) {
    if (!StartOnEngine()) GTEST_SKIP() << skipped;
    ASSERT_EQ(Send(*AddCompanyRequest(kKept)).first, 0);
    struct TRow {
        const char* Key;
        const char* Value;  // and a count after it, so each request differs
        int32_t Command;
    };
    const TRow rows[] = {
        {KEY_COMMAND, "load", 0},
        {KEY_COMMAND, "99999999999", 0},
        {KEY_COMMAND, " 21 ", 0},
        {KEY_MIN_SERV_VERSION, "three", cmdLoadCompany},
        {KEY_MAIN_RECORD_REVISION, "1.", cmdSyncAndSaveCompany},
    };
    const auto send = [&](const TRow& Row, const std::string& N) {
        auto r = CommandRequest(Row.Command, kKept);
        r->GetItemByID(SECTION_GENERAL)->SetItems(Row.Key, Row.Value + N);
        return testsupport::HttpRequest(server->Port(), QXDB_REQUEST_URI, "commonguest:", true,
                                        WriteFrame(SaveMOToString(*r), 0))
            .Status;
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Key) + "=" + row.Value);
        EXPECT_EQ(send(row, "0"), 400);
    }
    const std::string before = Log();
    for (const TRow& row : rows)
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(send(row, std::to_string(i)), 400) << row.Value;
    EXPECT_EQ(NewLines(before, Log()), "");
    // Well-formed requests are served as before.
    EXPECT_EQ(Send(*CommandRequest(cmdLoadCompany, kKept)).first, 0);
}

// A crowd of 100 loading one product wrote "Negative FindAndReserveConnection
// result: 1505" 5,503 times a minute, and an ordinary user's loads of
// another company failed with 1505. A request without a free slot is
// answered busy (503, sent again later), logged once, and another
// company's commands find a slot. (Loads of one product asked at once now
// share one slot: the crowd loads several products of its company.)
TEST_P(ClientCausedLog, ACrowdOnOneCompanyIsAnsweredBusyAndOthersAreServed) {
    if (!StartOnEngine("QXRemoteIntermediateServerMaxConnections=2\r\n")) GTEST_SKIP() << skipped;
    constexpr int kProducts = 6;
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-CROWD")).first, 0);
    for (int p = 0; p <= kProducts; ++p)
        ASSERT_EQ(Send(*AddProductRequest("CMP-CROWD", "APP-CROWD" + std::to_string(p))).first, 0);
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-OTHER")).first, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> done{0}, busy{0}, otherStatus{0};
    std::vector<std::thread> crowd;
    for (int t = 0; t < 12; ++t)
        crowd.emplace_back([&, t] {
            auto c = LoopbackClient(server->Port());
            while (!stop) {
                const int32_t r = c->SendCommandToServer(*CommandRequest(
                    cmdLoadProduct, "CMP-CROWD", "APP-CROWD" + std::to_string(t % kProducts)));
                if (r == 0)
                    ++done;
                else if (r == 503)
                    ++busy;
                else
                    otherStatus = r;
            }
        });
    // The ordinary user starts once the crowd is turned away.
    EXPECT_TRUE(testsupport::WaitFor([&] { return busy.load() > 0; }));
    // The crowd's busy answer is the server's one: 503 with Retry-After.
    const std::string frame =
        EncodeFrame(BuildOptionsPlainFrame(*CommandRequest(
                        cmdLoadProduct, "CMP-CROWD", "APP-CROWD" + std::to_string(kProducts))),
                    0);
    testsupport::THttpReply busyReply;
    EXPECT_TRUE(testsupport::WaitFor([&] {
        busyReply =
            testsupport::HttpRequest(server->Port(), QXDB_REQUEST_URI, "commonguest:", true, frame);
        return busyReply.Status == 503;
    }));
    EXPECT_NE(busyReply.Head.find("Retry-After: "), std::string::npos) << busyReply.Head;
    std::vector<int32_t> failures;
    for (int i = 0; i < 30; ++i) {
        const int32_t r = Send(*CommandRequest(cmdLoadCompany, "CMP-OTHER")).first;
        if (r != 0) failures.push_back(r);
    }
    stop = true;
    for (auto& t : crowd) t.join();
    std::printf("    [crowd] %d loads, %d busy answers\n", done.load(), busy.load());
    EXPECT_EQ(otherStatus.load(), 0);
    // A busy answer (which the client sends again later) may still come
    // from the transport, where every client here shares one address;
    // the slot pool's failure status never does.
    std::printf("    [other company] %zu of 30 loads answered busy\n", failures.size());
    for (int32_t r : failures) EXPECT_EQ(r, 503);
    EXPECT_LT(failures.size(), 30u);
    // The refusal is logged in full once per interval, its repeats counted
    // in the summary that closes the interval. A crowd on a slow host may
    // outlast one interval: each further full line must follow a summary
    // that counted the repeats before it, never another full line.
    const std::string log = Log();
    size_t lines = 0;
    bool counted = true;
    std::string seen;  // the refusal's lines and the summaries, for the failure
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const bool summary = IsIntervalSummary(line);
        const bool full = line.find("No more free pull items") != std::string::npos;
        if (summary || full) seen += line.substr(0, 300) + "\n";
        if (summary && line.find("no free slot x ") != std::string::npos) counted = true;
        if (!full) continue;
        ++lines;
        EXPECT_TRUE(counted) << "full line " << lines << " without a summary before it:\n" << seen;
        counted = false;
    }
    std::printf("    [log] %zu full lines of the refusal\n", lines);
    EXPECT_EQ(log.find("Negative FindAndReserveConnection result: 1505\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientCausedLog,
                         ::testing::Values(TEngine::Embedded, TEngine::FirebirdServer),
                         [](const auto& Info) {
                             return Info.param == TEngine::Embedded ? "Embedded" : "FirebirdServer";
                         });
