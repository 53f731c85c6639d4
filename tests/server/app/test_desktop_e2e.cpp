// The real QXDBServer program on a fresh data folder, driven with the real
// command client the way the desktop program drives it: its first commands,
// a restart request without rights, and a burst of saves from eight clients
// that a kill -9 interrupts: after a restart every save that was answered
// with success is there.
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/unitDataList.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "tests/support/CommandRequests.h"

namespace {

using testsupport::CommandRequest;
using testsupport::LoopbackClient;
using testsupport::ProfileText;

// The request is owned here and destroyed on return, and the client writes the reply into that
// same object, so only the status survives. Steps that read a reply keep their own request and
// call SendCommandToServer directly.
int32_t Send(TCommandClient& C, std::unique_ptr<TMultiOptions> R) {
    return C.SendCommandToServer(*R);
}

std::unique_ptr<TMultiOptions> AddProduct(const std::string& Company, const std::string& UIN) {
    return testsupport::AddProductRequest(Company, UIN);
}

// A save of one per-site field and one main-record field, as command 10.
std::unique_ptr<TMultiOptions> Save(const std::string& Company, const std::string& Product,
                                    const std::string& Rev, const std::string& TS, int N) {
    // Rev and TS go back as the text an earlier reply gave, so a chain of saves passes them on
    // without converting them.
    auto r = CommandRequest(cmdSyncAndSaveProduct, Company, Product);
    r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_MAIN_RECORD_REVISION, Rev);
    r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_SECTIONS_TIME_STAMP, TS);
    TSyncSectionList sections = {{0, 0, "General"}, {1, 0, "Site One"}};
    // N is part of both field names, so no save overwrites the fields of another: N = 7 stores
    // Custom/Main7 = m and F7 = v7. That lets each answered save be looked up by itself after the
    // restart.
    TSyncCommandList records = {{0, 0, 0, "Custom/Main" + std::to_string(N), "m"},
                                {0, 1, 1, "F" + std::to_string(N), "v" + std::to_string(N)}};
    SyncListSaveToMO(records, sections, r.get());
    return r;
}

// The steps build on one another in one data folder: the main database comes before the company,
// the company before its products, and all of them before the burst. ASSERT guards what later
// steps need, EXPECT the rest.
TEST(DesktopEndToEnd, CommandSequenceThenKillDuringSaves) {
    testsupport::TServerProcess server;
    server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    const int port = server.Port();

    // The desktop's server check reads the status report first.
    auto status = server.Request("/status.dl");
    ASSERT_EQ(status.Status, 200);
    TDataList report;
    TStringStream in(status.Body);
    ASSERT_TRUE(report.LoadFromStream(&in, false));
    ASSERT_NE(report.GetChildrenByName("DB Connections", false), nullptr);
    EXPECT_GT(report.GetChildrenByName("DB Connections", false)->GetInteger("Free"), 0);
    ASSERT_NE(report.GetChildrenByName("Modules", false), nullptr);
    // IndexOf gives a position, so 0 or more means the entry is present; its value is not checked.
    EXPECT_GE(report.GetChildrenByName("Modules", false)->IndexOf("Age of oldest active command"),
              0);

    auto client = LoopbackClient(port);
    auto list = CommandRequest(cmdGetCompaniesAndProductsCacheList);
    list->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
    EXPECT_EQ(client->SendCommandToServer(*list), 1);  // no main database yet
    ASSERT_EQ(Send(*client, CommandRequest(cmdCreateMainDatabase)), 0);
    auto company = CommandRequest(cmdAddCompanyToDB, "CMP-E2E");
    company->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General", {{"Velocast/Company_UIN", "CMP-E2E"}}}}));
    ASSERT_EQ(client->SendCommandToServer(*company), 0);
    ASSERT_EQ(Send(*client, AddProduct("CMP-E2E", "PRD-0")), 0);
    // The same request that was answered 1 before the main database existed has to succeed now.
    auto products = CommandRequest(cmdGetCompaniesAndProductsCacheList);
    products->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
    ASSERT_EQ(client->SendCommandToServer(*products), 0);
    auto companies = CommandRequest(cmdGetCompaniesAndProductsCacheList);
    companies->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_COMPANIES_CACHE_LIST, "TRUE");
    ASSERT_EQ(client->SendCommandToServer(*companies), 0);
    EXPECT_EQ(Send(*client, CommandRequest(cmdLoadCompany, "CMP-E2E")), 0);
    auto load = CommandRequest(cmdLoadProduct, "CMP-E2E", "PRD-0");
    ASSERT_EQ(client->SendCommandToServer(*load), 0);
    const std::string rev = load->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
    const std::string ts = load->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
    // The burst below starts each new product at revision 16 without loading it first, so a
    // different starting revision shows up here.
    EXPECT_EQ(rev, "16");
    EXPECT_EQ(Send(*client, Save("CMP-E2E", "PRD-0", rev, ts, 0)), 0);
    // Creating the main database a second time is answered 1, not 0.
    EXPECT_EQ(Send(*client, CommandRequest(cmdCreateMainDatabase)), 1);
    // The planner database that command 28 made answers the result commands.
    auto results = CommandRequest(cmdAPLoadResults);
    results->GetItemByID(SECTION_GENERAL)->SetItems(KEY_ONLY_FOR_PRODUCT_UIN, "PRD-0");
    results->GetItemByID(SECTION_GENERAL)->SetItems(KEY_FROM_TIME, "2020-01-01");
    ASSERT_EQ(client->SendCommandToServer(*results), 0);
    EXPECT_NE(results->GetItemByID(SECTION_AP_RESULTS), nullptr);
    auto refused = CommandRequest(cmdAPLoadResults);
    // Pasted into a query as it stands, this text would close a bracket and add a condition that
    // is true for every row; the command has to answer 1.
    refused->GetItemByID(SECTION_GENERAL)->SetItems(KEY_FILTER1, "1) OR (1=1");
    EXPECT_EQ(client->SendCommandToServer(*refused), 1);

    // A restart needs rights the built-in guest does not have.
    auto restart = server.Request("/?Module=restart");
    EXPECT_NE(restart.Status, 200);
    // Status 0 stands for no HTTP answer at all, so the refusal must really arrive.
    EXPECT_NE(restart.Status, 0);
    EXPECT_TRUE(server.Running());

    // Eight clients save their own product in a burst; the server is killed
    // in the middle of it.
    constexpr int Clients = 8;
    for (int c = 1; c <= Clients; ++c)
        ASSERT_EQ(Send(*client, AddProduct("CMP-E2E", "PRD-" + std::to_string(c))), 0);
    // Sized before the threads start, with index 0 unused because PRD-0 is not part of the burst.
    // Each thread appends only to its own inner list and the lists are read after the joins, so no
    // lock is needed.
    std::vector<std::vector<int>> answered(Clients + 1);
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::vector<std::thread> threads;
    for (int c = 1; c <= Clients; ++c)
        threads.emplace_back([&, c] {
            auto mine = LoopbackClient(port);
            const std::string uin = "PRD-" + std::to_string(c);
            std::string r = "16", t = "0";
            for (int n = 1; !stop; ++n) {
                auto req = Save("CMP-E2E", uin, r, t, n);
                // The kill makes a send fail, which ends this client's loop. The number of that
                // save is not recorded.
                if (mine->SendCommandToServer(*req) != 0) break;
                answered[size_t(c)].push_back(n);
                ++saves;
                // The next save must build on the revision and stamp this reply returned, not on
                // those the client started with.
                r = req->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
                t = req->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
            }
        });
    while (saves < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // At least 40 saves have been answered by now, about five for each client. The kill comes
    // before stop is set, so the clients are still sending when it hits.
    server.Stop(SIGKILL);
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_NE(server.WaitExit(), 0);

    // A killed server leaves its information file behind: the port is read
    // from the new one.
    std::filesystem::remove(server.DataFolder + "dbsrvinfolog.dat");
    ASSERT_TRUE(server.Start()) << server.Output();
    auto after = LoopbackClient(server.Port());
    for (int c = 1; c <= Clients; ++c) {
        auto req = CommandRequest(cmdLoadProduct, "CMP-E2E", "PRD-" + std::to_string(c));
        ASSERT_EQ(after->SendCommandToServer(*req), 0) << c;
        TMultiOptions profile;
        TStringStream text(req->GetItemByID(SECTION_PRODUCT_DATA)->Items(KEY_DATA));
        profile.LoadFromStream(text);
        // Only answered saves are checked: a list of 1 to 5 requires F1 = v1 up to F5 = v5. A save
        // cut off by the kill may be stored or not.
        for (int n : answered[size_t(c)]) {
            EXPECT_EQ(profile.GetItemByID("Site One")->Items("F" + std::to_string(n)),
                      "v" + std::to_string(n))
                << "client " << c << " save " << n;
            // One save writes to both sections, so both are compared; an answered save must not be
            // half there.
            EXPECT_EQ(profile.GetItemByID("General")->Items("Custom/Main" + std::to_string(n)), "m")
                << "client " << c << " save " << n;
        }
    }
    // After the recovery an ordinary stop must still end with exit code 0.
    server.Stop();
    EXPECT_EQ(server.WaitExit(), 0) << server.OutputAndLog();
}

}  // namespace
