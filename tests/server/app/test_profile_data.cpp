// The real QXDBServer program and what it stores: a value longer than its
// column is refused whole (a cut identifier became another profile's, a cut
// text lost the user's words), a database that already holds two rows of
// one identifier is reported at start-up, loads beside saves on a Firebird
// server never fail, a product added right after its company finds the
// company's database, and a company deleted while another slot held its
// database is added again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/unitLog.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "server/core/unitAccountDB.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/MainDatabase.h"
#include "tests/support/ServerCommandTest.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"

using testsupport::AddCompanyRequest;
using testsupport::CommandRequest;
using testsupport::LoopbackClient;
using testsupport::ProfileText;
using testsupport::TProfileSections;
using testsupport::TServerProcess;

namespace {

std::unique_ptr<TMultiOptions> AddProduct(const std::string& Company, const std::string& UIN,
                                          const std::string& Description = "short") {
    auto r = CommandRequest(cmdAddProductToDB, Company, UIN);
    r->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(KEY_DATA,
                   ProfileText({{"General",
                                 {{"Velocast/Company_UIN", Company},
                                  {"Velocast/Product_UIN", UIN},
                                  {"Program_Descriptions/English/Char_Desc_2000", Description}}},
                                {"Site One", {{"Login", "user"}}}}));
    return r;
}

// Command 10 changing one main-record field (revision and stamp as loaded).
std::unique_ptr<TMultiOptions> SaveField(const std::string& Company, const std::string& Product,
                                         const std::string& Section, const std::string& Field,
                                         const std::string& Value, int Rev, int TS) {
    auto r = CommandRequest(cmdSyncAndSaveProduct, Company, Product);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_MAIN_RECORD_REVISION, Rev);
    r->GetItemByID(SECTION_GENERAL)->SetInts(KEY_SECTIONS_TIME_STAMP, TS);
    TSyncSectionList sections = {{0, 0, Section}};
    TSyncCommandList records = {{0, 0, 0, Field, Value}};
    SyncListSaveToMO(records, sections, r.get());
    return r;
}

// Loads a product: the result code, and the profile into Profile.
int32_t LoadProduct(TCommandClient& Client, const std::string& Company, const std::string& UIN,
                    TMultiOptions* Profile = nullptr, int* Rev = nullptr, int* TS = nullptr) {
    auto r = CommandRequest(cmdLoadProduct, Company, UIN);
    const int32_t code = Client.SendCommandToServer(*r);
    if (code != 0) return code;
    if (Rev) *Rev = r->GetItemByID(SECTION_GENERAL)->Ints(KEY_MAIN_RECORD_REVISION);
    if (TS) *TS = r->GetItemByID(SECTION_GENERAL)->Ints(KEY_SECTIONS_TIME_STAMP);
    if (Profile) LoadMOFromString(r->GetItemByID(SECTION_PRODUCT_DATA)->Items(KEY_DATA), *Profile);
    return 0;
}

using ProfileData = testsupport::TServerCommandTest;

}  // namespace

// A 17-character company or product identifier was cut to its 16-character
// column and answered 200: the victim with the first 16 characters then
// failed to load, and stayed broken. Every value longer than its column is
// refused with the command's failure status, the answer naming the value's
// key and limit, and nothing of it is stored.
TEST_F(ProfileData, OverlongValuesAreRefusedWholeAndHarmNoOtherProfile) {
    StartServer();
    const std::string victimC = "CMP-VICTIM000001", victimP = "APP-VICTIM000001";
    ASSERT_EQ(Send(*AddCompanyRequest(victimC)).first, 0);
    ASSERT_EQ(Send(*AddProduct(victimC, victimP)).first, 0);

    struct TCase {
        const char* What;
        std::unique_ptr<TMultiOptions> Request;
        std::string Field;
        int64_t Limit;
    };
    const std::string longText(20000, 'd');
    TCase cases[] = {
        {"company UIN + 1", AddCompanyRequest(victimC + "X"), "Velocast/Company_UIN", 16},
        {"company UIN of 124", AddCompanyRequest("CMP-" + std::string(120, 'A')),
         "Velocast/Company_UIN", 16},
        {"product UIN + 1", AddProduct(victimC, victimP + "X"), "Velocast/Product_UIN", 16},
        {"long description on add", AddProduct(victimC, "APP-LONGDESC", longText),
         "Program_Descriptions/English/Char_Desc_2000", 9000},
        {"site value on add",
         AddCompanyRequest("CMP-SITEVAL", {{"Site Two", {{"Notes", std::string(3001, 'n')}}}}),
         "Notes", 3000},
        {"long description on save",
         SaveField(victimC, victimP, "General", "Program_Descriptions/English/Char_Desc_2000",
                   longText, 16, 0),
         "Program_Descriptions/English/Char_Desc_2000", 9000},
        {"site value on save",
         SaveField(victimC, victimP, "Site One", "Login", std::string(1500, '"'), 16,
                   0),  // 4500 escaped
         "Login", 3000},
    };
    for (TCase& c : cases) {
        const auto [code, refusal] = Send(*c.Request);
        EXPECT_EQ(code, 1) << c.What;
        EXPECT_EQ(refusal.Field, c.Field) << c.What;
        EXPECT_EQ(refusal.Limit, c.Limit) << c.What;
    }
    // New identifier of a product (command 17) and a product's options
    // (command 13) are kept in columns too.
    auto rename = CommandRequest(cmdChangeProductUIN, victimC, victimP);
    rename->AddItem2(SECTION_PRODUCT_DATA)->SetItems(KEY_PRODUCT_UIN, victimP + "Y");
    EXPECT_EQ(Send(*rename).second.Field, KEY_PRODUCT_UIN);
    auto options = CommandRequest(cmdSetProductOptions, victimC, victimP);
    options->AddItem2(SECTION_PRODUCT_DATA)->SetItems("Big", std::string(2000, 'o'));
    const auto [optionsCode, optionsRefusal] = Send(*options);
    EXPECT_NE(optionsCode, 0);
    EXPECT_EQ(optionsRefusal.Limit, 1024);

    // The victims load unchanged, nothing of the refused adds is stored, and
    // a value that fits its column is taken whole; all of it after a restart.
    auto check = [&](const std::string& Description) {
        TMultiOptions profile;
        ASSERT_EQ(LoadProduct(*client, victimC, victimP, &profile), 0);
        EXPECT_EQ(
            profile.GetItemByID("General")->Items("Program_Descriptions/English/Char_Desc_2000"),
            Description);
        EXPECT_EQ(profile.GetItemByID("Site One")->Items("Login"), "user");
        EXPECT_EQ(Send(*CommandRequest(cmdLoadCompany, victimC)).first, 0);
        for (const char* uin : {"APP-LONGDESC", "APP-VICTIM000001X"}) {
            auto exists = CommandRequest(cmdIsProductExistsInDB, victimC, uin);
            ASSERT_EQ(Send(*exists).first, 0);
            EXPECT_EQ(exists->GetItemByID(SECTION_PRODUCT_DATA)->Ints(KEY_ITEMS_COUNT), 0) << uin;
        }
    };
    check("short");
    int rev = -1, ts = -1;
    ASSERT_EQ(LoadProduct(*client, victimC, victimP, nullptr, &rev, &ts), 0);
    const std::string fits(9000, 'f');
    EXPECT_EQ(Send(*SaveField(victimC, victimP, "General",
                              "Program_Descriptions/English/Char_Desc_2000", fits, rev, ts))
                  .first,
              0);
    server->Stop(SIGTERM);
    ASSERT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    ASSERT_TRUE(server->Start()) << server->Output();
    client = LoopbackClient(server->Port());
    check(fits);

    // No leftover company file of the refused adds.
    for (auto& e : std::filesystem::directory_iterator(server->DataFolder + "QXDB/")) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "cmp-victim000001.cdb" || name.find(".cdb") == std::string::npos)
            << name;
    }
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_EQ(log.find(" cut to "), std::string::npos) << "nothing is cut";
    EXPECT_EQ(log.find(std::string(100, 'd')), std::string::npos) << "values are not logged";
}

// A database written before over-long identifiers were refused can hold two
// rows of one identifier; the server names both at start-up and merges
// nothing.
TEST_F(ProfileData, SharedIdentifiersAreReportedAtStart) {
    StartServer();
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-TWIN")).first, 0);
    testsupport::PlantInMainDatabase(*server, [](TAccountDB& db) {
        ASSERT_EQ(db.AddDBCompanySmartStart(), 0);
        TDBCompany twin;
        twin.QX_CompanyUIN = "CMP-TWIN";
        twin.CI_CompanyName = "Second Twin";
        ASSERT_EQ(db.AddDBCompanySmart(&twin), 0);
    });
    if (HasFatalFailure()) return;
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    const size_t at = log.find(
        "2 companies share the identifier \"CMP-TWIN\": row 1 (\"\"), row 2 "
        "(\"Second Twin\")");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.rfind("[Error]", at), std::string::npos);
}

// On a Firebird server 1-2 % of loads of a product failed with "BLOB not
// found" while the product was saved beside them. Loads read one consistent
// version now: none fails.
TEST_F(ProfileData, LoadsBesideSavesOnAFirebirdServerNeverFail) {
    if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty())
        GTEST_SKIP() << off;
    firebird = std::make_unique<testsupport::TFirebirdServer>();
    ASSERT_TRUE(firebird->Running()) << firebird->Error();
    server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
    const std::string folder = server->Root + "/fbdb/";
    std::filesystem::create_directories(folder);
    const std::string db = firebird->Prefix() + folder;
    StartServer("QXRemoteDBPath=" + db + "\r\nMARQPlannerDBPath=" + db +
                "marqplanner.rdb\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" +
                firebird->Password() + "\r\n");
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-FB")).first, 0);
    ASSERT_EQ(Send(*AddProduct("CMP-FB", "APP-FB")).first, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> loads{0}, failed{0}, saves{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            auto c = LoopbackClient(server->Port());
            for (int i = 0; !stop; ++i) {
                int rev = -1, ts = -1;
                if (LoadProduct(*c, "CMP-FB", "APP-FB", nullptr, &rev, &ts) != 0) continue;
                // A new value each time: every save replaces the BLOB.
                if (c->SendCommandToServer(
                        *SaveField("CMP-FB", "APP-FB", "General", "Custom/W" + std::to_string(w),
                                   std::string(2000 + i % 7, char('a' + i % 26)), rev, ts)) == 0)
                    ++saves;
            }
        });
    for (int r = 0; r < 4; ++r)
        threads.emplace_back([&] {
            auto c = LoopbackClient(server->Port());
            while (!stop) {
                ++loads;
                if (LoadProduct(*c, "CMP-FB", "APP-FB") != 0) ++failed;
            }
        });
    // As long as it takes for a good number of each, however busy the machine.
    testsupport::WaitFor([&] { return saves.load() > 20 && loads.load() > 100; });
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("    [loads] %d loads, %d failed, %d saves\n", loads.load(), failed.load(),
                saves.load());
    // A failure shows the server's log: what the failed loads met.
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    EXPECT_GT(saves.load(), 20) << log;
    EXPECT_GT(loads.load(), 100) << log;
    EXPECT_EQ(failed.load(), 0) << log;
    EXPECT_EQ(log.find("BLOB not found"), std::string::npos) << log;
}

// A product added right after its company failed now and then on a busy
// machine. Companies added, given products at once and deleted again, over
// and over beside other work: every command succeeds.
TEST_F(ProfileData, ProductsAddedRightAfterTheirCompanySucceed) {
    StartServer();
    std::atomic<bool> stop{false};
    // Load beside the adds: readers of another company keep the slots busy.
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-BUSY")).first, 0);
    ASSERT_EQ(Send(*AddProduct("CMP-BUSY", "APP-BUSY")).first, 0);
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i)
        load.emplace_back([&] {
            auto c = LoopbackClient(server->Port());
            while (!stop) LoadProduct(*c, "CMP-BUSY", "APP-BUSY");
        });
    std::atomic<int> failures{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&, t] {
            auto c = LoopbackClient(server->Port());
            auto other = LoopbackClient(server->Port());
            for (int i = 0; i < 3; ++i) {
                const std::string company = "CMP-A" + std::to_string(t);
                if (c->SendCommandToServer(*AddCompanyRequest(company)) != 0) {
                    ++failures;
                    continue;
                }
                // The products come on another connection, as from another slot.
                for (int p = 0; p < 3; ++p)
                    if ((p % 2 ? *c : *other)
                            .SendCommandToServer(*AddProduct(company, "APP-" + company.substr(4) +
                                                                          std::to_string(i) +
                                                                          std::to_string(p))) != 0)
                        ++failures;
                if (c->SendCommandToServer(*CommandRequest(cmdDeleteCompanyFromDB, company)) != 0)
                    ++failures;
            }
        });
    for (auto& t : adders) t.join();
    stop = true;
    for (auto& t : load) t.join();
    EXPECT_EQ(failures.load(), 0) << testsupport::DecodedServerLog(server->DataFolder);
}

// A company deleted while another slot still held its database file kept
// the file (the drop was refused as "in use", the delete answered 0), and
// every add of the company again then failed while that slot held the old
// file. Holders that the delete did not release: a slot reached with the
// identifier in other letter case (it names the same file), a slot taken
// over for another company once the pool was full, and a client that keeps
// reading the company while it is deleted, added again and given products.
TEST_F(ProfileData, CompanyAddedAgainWhileAnotherSlotHeldItsFileSucceeds) {
    StartServer("QXRemoteIntermediateServerMaxConnections=2\r\n");
    auto holder = LoopbackClient(server->Port());
    auto send = [&](int32_t Command, const std::string& Company) {
        holder->SendCommandToServer(*CommandRequest(Command, Company));
    };
    struct TCase {
        const char* What;
        std::string Company;
        std::function<void()> Hold;
    } cases[] = {
        // The holder's own slot, bound to "cmp-case", opens the same file.
        {"identifier in other letter case", "CMP-CASE", [&] { send(cmdLoadCompany, "cmp-case"); }},
        // The pool is full: commands for other companies take over the free
        // slot that waited longest, which keeps the company's file open.
        // (The pauses keep the slots' ages apart.)
        {"slot taken over for other companies", "CMP-TAKEN",
         [&] {
             for (const char* other : {"CMP-OTHER1", "CMP-OTHER2"}) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 send(cmdIsCompanyExistsInDB, other);
             }
         }},
    };
    for (TCase& c : cases) {
        ASSERT_EQ(Send(*AddCompanyRequest(c.Company)).first, 0) << c.What;
        ASSERT_EQ(Send(*AddProduct(c.Company, "APP-1" + c.Company.substr(4))).first, 0) << c.What;
        c.Hold();
        EXPECT_EQ(Send(*CommandRequest(cmdDeleteCompanyFromDB, c.Company)).first, 0) << c.What;
        EXPECT_EQ(Send(*AddCompanyRequest(c.Company)).first, 0) << c.What;
        const std::string product = "APP-2" + c.Company.substr(4);
        EXPECT_EQ(Send(*AddProduct(c.Company, product)).first, 0) << c.What;
        TMultiOptions loaded;
        ASSERT_EQ(LoadProduct(*client, c.Company, product, &loaded), 0) << c.What;
        ASSERT_NE(loaded.GetItemByID("Site One"), nullptr) << c.What;
        EXPECT_EQ(loaded.GetItemByID("Site One")->Items("Login"), "user") << c.What;
    }

    // A reader of the company beside its delete, new add and products.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        auto c = LoopbackClient(server->Port());
        while (!stop) c->SendCommandToServer(*CommandRequest(cmdLoadCompany, "CMP-READ"));
    });
    int failed = 0;
    for (int round = 0; round < 2; ++round) {
        failed += Send(*AddCompanyRequest("CMP-READ")).first != 0;
        failed += Send(*AddProduct("CMP-READ", "APP-READ" + std::to_string(round))).first != 0;
        failed += Send(*CommandRequest(cmdDeleteCompanyFromDB, "CMP-READ")).first != 0;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(failed, 0);
    const std::string log = testsupport::DecodedServerLog(server->DataFolder);
    for (const char* text : {"Company database not dropped", "is in use"}) {
        const size_t at = log.find(text);
        EXPECT_EQ(at, std::string::npos)
            << log.substr(at == std::string::npos ? 0 : (at > 1500 ? at - 1500 : 0), 3000);
    }
}

// Two identifiers that differ only in letter case name one database file.
// Added at the same moment from two clients, each add passed the test for a
// company sharing its file before the other had committed: the second moved
// the first one's new file aside, and the first company, answered 0, lost
// its database (the second then either failed to make its own file, and the
// products added to the first right after failed to open it, or made it, and
// both companies were answered 0 on one file). One of the two adds wins, the
// other is refused, and the winner's products are added and load.
TEST_F(ProfileData, TwinIdentifiersAddedAtOnceLeaveTheWinnerWhole) {
    StartServer();
    auto first = LoopbackClient(server->Port());
    auto second = LoopbackClient(server->Port());
    int twoWinners = 0, noWinner = 0, failedProducts = 0;
    for (int round = 0; round < 12; ++round) {
        const std::string upper = "CMP-TWIN" + std::to_string(round);
        const std::string lower = "cmp-twin" + std::to_string(round);
        std::atomic<int> ready{0};
        int32_t results[2] = {-1, -1};
        auto add = [&](TCommandClient& Client, const std::string& UIN, int32_t& Result) {
            auto request = AddCompanyRequest(UIN);
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            Result = Client.SendCommandToServer(*request);
        };
        std::thread a([&] { add(*first, upper, results[0]); });
        std::thread b([&] { add(*second, lower, results[1]); });
        a.join();
        b.join();
        if (results[0] == 0 && results[1] == 0) ++twoWinners;
        if (results[0] != 0 && results[1] != 0) ++noWinner;
        if (results[0] != 0 && results[1] != 0) continue;
        const std::string winner = results[0] == 0 ? upper : lower;
        // The products come from both connections, as from different slots.
        for (int p = 0; p < 2; ++p) {
            const std::string product = "APP-TWIN" + std::to_string(round) + std::to_string(p);
            TCommandClient& c = p == 0 ? *first : *second;
            if (c.SendCommandToServer(*AddProduct(winner, product)) != 0 ||
                LoadProduct(c, winner, product) != 0)
                ++failedProducts;
        }
    }
    EXPECT_EQ(twoWinners, 0);
    EXPECT_EQ(noWinner, 0);
    EXPECT_EQ(failedProducts, 0) << testsupport::DecodedServerLog(server->DataFolder);
}
