// Which company a command reaches in the real QXDBServer program, and
// whether what it was told to store is there: a company named in another
// letter case than it was stored in is that company for every command (16
// and 11 found it, 21 and 25 answered 1), and a save into a company whose
// file was removed while a slot held it open was acknowledged and lost.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/ServerCommandTest.h"
#include "tests/support/ServerLog.h"

using testsupport::AddCompanyRequest;
using testsupport::AddProductRequest;
using testsupport::CommandRequest;

namespace {

// Command 10 or 20 changing one main-record field (revision and stamp as
// loaded).
std::unique_ptr<TMultiOptions> SaveField(int32_t Command, const std::string& Company,
                                         const std::string& Product, const std::string& Value,
                                         int Rev, int TS) {
    auto r = CommandRequest(Command, Company, Product);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MAIN_RECORD_REVISION, Rev);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_SECTIONS_TIME_STAMP, TS);
    TSyncSectionList sections = {{0, 0, "General"}, {1, 0, "Site One"}};
    TSyncCommandList records = {{0, 0, 0, "Custom/Note", Value}, {0, 1, 0, "Login", Value}};
    SyncListSaveToMO(records, sections, r.get());
    return r;
}

using CompanyIdentifiers = testsupport::TServerCommandTest;

}  // namespace

// Every command that names a company, sent with the stored identifier in
// other letter cases, reaches that company; the delete last.
TEST_F(CompanyIdentifiers, AnyLetterCaseOfACompanyReachesItForEveryCommand) {
    StartServer();
    ASSERT_EQ(Send(*AddCompanyRequest("Cmp-Case")).first, 0);
    ASSERT_EQ(Send(*AddProductRequest("Cmp-Case", "APP-CASE")).first, 0);
    struct TRow {
        const char* Name;
        std::function<std::unique_ptr<TMultiOptions>(const std::string&)> Make;
    };
    const std::vector<TRow> rows = {
        {"21 load company", [](auto& c) { return CommandRequest(cmdLoadCompany, c); }},
        {"11 load product", [](auto& c) { return CommandRequest(cmdLoadProduct, c, "APP-CASE"); }},
        {"16 add product", [](auto& c) { return AddProductRequest(c, "APP-" + c); }},
        {"10 save product",
         [](auto& c) { return SaveField(cmdSyncAndSaveProduct, c, "APP-CASE", "p" + c, -1, -1); }},
    };
    for (const std::string spelling : {"CMP-CASE", "cmp-case", "cMP-cASE"})
        for (const TRow& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + " as " + spelling);
            EXPECT_EQ(Send(*row.Make(spelling)).first, 0);
        }
    EXPECT_EQ(Send(*CommandRequest(cmdDeleteCompanyFromDB, "cmp-CASE")).first, 0);
    EXPECT_NE(Send(*CommandRequest(cmdLoadCompany, "Cmp-Case")).first, 0);
    EXPECT_NE(Send(*CommandRequest(cmdLoadProduct, "Cmp-Case", "APP-CASE")).first, 0);
}

// The company's file removed while a slot holds it open: saves of the
// company and of its product fail instead of being acknowledged into the
// removed file, and so do loads.
TEST_F(CompanyIdentifiers, ASaveIntoACompanyWhoseFileWasRemovedIsNotAcknowledged) {
    StartServer();
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-HELD")).first, 0);
    ASSERT_EQ(Send(*AddProductRequest("CMP-HELD", "APP-HELD")).first, 0);
    // The slot that serves the next commands holds the file open.
    auto load = CommandRequest(cmdLoadProduct, "CMP-HELD", "APP-HELD");
    ASSERT_EQ(client->SendCommandToServer(*load), 0);
    const int rev = load->GetItemByID(SECTION_GENERAL)->Ints(KEY_MAIN_RECORD_REVISION);
    const int ts = load->GetItemByID(SECTION_GENERAL)->Ints(KEY_SECTIONS_TIME_STAMP);
    ASSERT_EQ(
        Send(*SaveField(cmdSyncAndSaveProduct, "CMP-HELD", "APP-HELD", "kept", rev, ts)).first, 0);
    ASSERT_TRUE(std::filesystem::remove(server->DataFolder + "QXDB/cmp-held.cdb"));
    EXPECT_NE(Send(*SaveField(cmdSyncAndSaveProduct, "CMP-HELD", "APP-HELD", "lost", -1, -1)).first,
              0);
    EXPECT_NE(Send(*SaveField(cmdSyncAndSaveCompany, "CMP-HELD", "", "lost", -1, -1)).first, 0);
    EXPECT_NE(Send(*CommandRequest(cmdLoadProduct, "CMP-HELD", "APP-HELD")).first, 0);
    EXPECT_NE(Send(*AddProductRequest("CMP-HELD", "APP-HELD2")).first, 0);
}

// Ten colleagues loading and saving a company and its product, naming the
// company in three letter cases, while it is deleted and added again: each
// delete takes its turn among their changes. It is answered done (or, at
// most, busy), its file is dropped once the running commands end, not when
// a wait gives up, and nothing of it is logged as an error. A delete may be
// told "busy" while too many of their saves queue; sent again, it is done.
TEST_F(CompanyIdentifiers, ADeleteTakesItsTurnAmongColleaguesChanges) {
    StartServer();
    const char* const kSpellings[] = {"CMP-DEL", "cmp-del", "Cmp-Del"};
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> colleagues;
    struct TJoin {
        std::atomic<bool>& Stop;
        std::vector<std::thread>& Threads;
        ~TJoin() {
            Stop = true;
            for (auto& t : Threads)
                if (t.joinable()) t.join();
        }
    } join{stop, colleagues};
    for (int i = 0; i < 10; ++i)
        colleagues.emplace_back([&, i] {
            auto c = testsupport::LoopbackClient(server->Port());
            for (int n = 0; !stop; ++n) {
                const std::string company = kSpellings[(i + n) % 3];
                auto request =
                    n % 3 == 0   ? CommandRequest(cmdLoadCompany, company)
                    : n % 3 == 1 ? CommandRequest(cmdLoadProduct, company, "APP-DEL")
                                 : SaveField(cmdSyncAndSaveProduct, company, "APP-DEL",
                                             "v" + std::to_string(n), -1, -1);
                c->SendCommandToServer(*request);
                ++sent;
            }
        });
    auto untilDone = [&](const std::function<std::unique_ptr<TMultiOptions>()>& Make) {
        int32_t r = 0;
        for (int tries = 0; tries < 50; ++tries)
            if ((r = Send(*Make()).first) != 503) break;
        return r;
    };
    int deleted = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(untilDone([] { return AddCompanyRequest("Cmp-Del"); }), 0)
            << testsupport::DecodedServerLog(server->DataFolder);
        ASSERT_EQ(untilDone([] { return AddProductRequest("Cmp-Del", "APP-DEL"); }), 0)
            << testsupport::DecodedServerLog(server->DataFolder);
        // The colleagues are at work on the company before it goes.
        for (const int from = sent; sent < from + 30;) std::this_thread::yield();
        const char* spelling = kSpellings[round % 3];
        ASSERT_EQ(untilDone([&] { return CommandRequest(cmdDeleteCompanyFromDB, spelling); }), 0)
            << testsupport::DecodedServerLog(server->DataFolder);
        ++deleted;
    }
    stop = true;
    for (auto& t : colleagues) t.join();
    EXPECT_GT(deleted, 0);
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    for (const char* unwanted : {"[Error]", "[Critical]", "not dropped", "not had within",
                                 "still dropped or made", "deadlock"})
        EXPECT_EQ(log.find(unwanted), std::string::npos) << unwanted << "\n" << log;
}
