// Two real QXDBServer programs on one Firebird server (the databases are
// "host:path" values of both servers' configuration), eight clients each:
// adds of one identifier through both servers make exactly one profile, and
// concurrent saves (commands 10 and 20) of one product and one company with
// disjoint and overlapping field changes lose no acknowledged change and
// duplicate no field. The Firebird server is the test's own.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "common/unitQXDBClassDirect.h"
#include "server/core/unitAccountDB.h"
#include "server/core/unitAccountDBPS.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::CommandRequest;
using testsupport::LoopbackClient;
using testsupport::ProfileText;

constexpr int kServers = 2;
constexpr int kClientsPerServer = 8;
constexpr int kRounds = 4;
constexpr const char* kCompany = "CMP-2S";
constexpr const char* kProduct = "PRD-2S";

std::unique_ptr<TMultiOptions> AddProduct(const std::string& UIN) {
    return testsupport::AddProductRequest(kCompany, UIN);
}

std::unique_ptr<TMultiOptions> AddCompany(const std::string& UIN) {
    auto r = CommandRequest(cmdAddCompanyToDB, UIN);
    r->AddItem2(SECTION_COMPANY_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General", {{"Velocast/Company_UIN", UIN}}},
                                          {"Site One", {{"Login", "user"}}}}));
    return r;
}

// One save of client Tag's round: a main-record field of its own and one
// that every client changes; for the product also a per-site field of its
// own and a shared one.
std::unique_ptr<TMultiOptions> Save(bool Product, const std::string& Tag, const std::string& Rev,
                                    const std::string& TS) {
    auto r = Product ? CommandRequest(cmdSyncAndSaveProduct, kCompany, kProduct)
                     : CommandRequest(cmdSyncAndSaveCompany, kCompany);
    r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_MAIN_RECORD_REVISION, Rev);
    r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_SECTIONS_TIME_STAMP, TS);
    TSyncSectionList sections = {{0, 0, "General"}, {1, 0, "Site One"}};
    // State, command index, section index, field, value.
    TSyncCommandList records = {{0, 0, 0, "Custom/Own" + Tag, "m" + Tag},
                                {0, 1, 0, "Custom/Shared", Tag}};
    if (Product) {
        records.push_back({0, 2, 1, "Own" + Tag, "s" + Tag});
        records.push_back({0, 3, 1, "Shared", Tag});
    }
    SyncListSaveToMO(records, sections, r.get());
    return r;
}

// The stored profile as the load command answers it.
std::unique_ptr<TMultiOptions> Load(TCommandClient& Client, bool Product) {
    auto r = Product ? CommandRequest(cmdLoadProduct, kCompany, kProduct)
                     : CommandRequest(cmdLoadCompany, kCompany);
    auto profile = std::make_unique<TMultiOptions>();
    EXPECT_EQ(Client.SendCommandToServer(*r), 0);
    TOptionsList* data = r->GetItemByID(Product ? SECTION_PRODUCT_DATA : SECTION_COMPANY_DATA);
    if (!data) return profile;
    TStringStream text(data->Items(KEY_DATA));
    profile->LoadFromStream(text);
    return profile;
}

class TwoServers : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty())
            GTEST_SKIP() << off;
        ASSERT_TRUE(Firebird.Running()) << Firebird.Error();
        Password = Firebird.Password();
        DBPath = Firebird.Prefix() + Folder.Path;
        for (auto& server : Servers) {
            server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                               std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\nQXRemoteDBPath=" + DBPath + "\r\nMARQPlannerDBPath=" + DBPath +
                               "marqplanner.rdb\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" +
                               Password + "\r\nProfileLockTimeout=20\r\n");
            ASSERT_TRUE(server.Start()) << server.Output();
        }
        auto first = LoopbackClient(Servers[0].Port());
        ASSERT_EQ(first->SendCommandToServer(*CommandRequest(cmdCreateMainDatabase)), 0);
        ASSERT_EQ(first->SendCommandToServer(*AddCompany(kCompany)), 0);
        ASSERT_EQ(first->SendCommandToServer(*AddProduct(kProduct)), 0);
    }
    void TearDown() override {
        for (auto& server : Servers)
            if (server.Running()) {
                server.Stop();
                EXPECT_EQ(server.WaitExit(), 0) << server.OutputAndLog();
            }
    }

    // Runs Body(server, client, tag) on kClientsPerServer threads per server.
    template <class Body>
    void OnAllClients(Body&& Do) {
        std::vector<std::thread> threads;
        for (int s = 0; s < kServers; ++s)
            for (int c = 0; c < kClientsPerServer; ++c)
                threads.emplace_back([&, s, c] {
                    auto client = LoopbackClient(Servers[size_t(s)].Port());
                    Do(*client, "S" + std::to_string(s) + "C" + std::to_string(c));
                });
        for (auto& t : threads) t.join();
    }

    // The rows of the shared main database, read past both servers.
    template <class Rows, class Fn>
    int32_t CountRows(Fn&& Load) {
        const std::string oldUser = AccountDBUser(), oldPassword = AccountDBPassword();
        SetAccountDBLogin("SYSDBA", Password);
        TAccountDB db;
        EXPECT_EQ(db.OpenDatabase(DBPath + "main.rdb"), 0);
        Rows rows;
        EXPECT_EQ(Load(db, rows), 0);
        SetAccountDBLogin(oldUser, oldPassword);
        return rows.GetCount();
    }

    testsupport::TTempFolder Folder{"two-servers"};
    // Declared before the servers that use it, so that it outlives them.
    testsupport::TFirebirdServer Firebird;
    std::array<testsupport::TServerProcess, kServers> Servers;
    std::string Password, DBPath;
};

TEST_F(TwoServers, AddsOfOneIdentifierMakeOneProfile) {
    const std::vector<std::string> uins = {"PRD-A1", "PRD-A2", "PRD-A3"};
    std::mutex lock;
    std::map<std::string, int> added;
    OnAllClients([&](TCommandClient& Client, const std::string&) {
        for (const auto& uin : uins)
            if (Client.SendCommandToServer(*AddProduct(uin)) == 0) {
                std::lock_guard<std::mutex> g(lock);
                ++added[uin];
            }
        if (Client.SendCommandToServer(*AddCompany("CMP-A1")) == 0) {
            std::lock_guard<std::mutex> g(lock);
            ++added["CMP-A1"];
        }
    });
    for (const auto& uin : uins) {
        EXPECT_EQ(added[uin], 1) << uin << ": acknowledged adds";
        EXPECT_EQ(CountRows<TDBProductList>([&](TAccountDB& DB, TDBProductList& L) {
                      return DB.LoadDBProducts(&L, uin);
                  }),
                  1)
            << uin << ": stored profiles";
    }
    EXPECT_EQ(added["CMP-A1"], 1);
    EXPECT_EQ(CountRows<TDBCompanyList>([](TAccountDB& DB, TDBCompanyList& L) {
                  return DB.LoadDBCompanies(&L, "CMP-A1");
              }),
              1);
}

TEST_F(TwoServers, ConcurrentSavesLoseNoAcknowledgedChange) {
    std::mutex lock;
    std::set<std::string> savedProduct, savedCompany;
    OnAllClients([&](TCommandClient& Client, const std::string& Tag) {
        std::string rev[2] = {"0", "0"}, ts[2] = {"0", "0"};
        for (int n = 0; n < kRounds; ++n)
            for (int kind = 0; kind < 2; ++kind) {
                const std::string tag = Tag + "R" + std::to_string(n);
                auto req = Save(kind == 0, tag, rev[kind], ts[kind]);
                if (Client.SendCommandToServer(*req) != 0) continue;
                {
                    std::lock_guard<std::mutex> g(lock);
                    (kind == 0 ? savedProduct : savedCompany).insert(tag);
                }
                rev[kind] = req->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
                ts[kind] = req->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
            }
    });
    const size_t all = size_t(kServers * kClientsPerServer * kRounds);
    EXPECT_EQ(savedProduct.size(), all) << "saves answered with a failure";
    EXPECT_EQ(savedCompany.size(), all) << "saves answered with a failure";

    auto reader = LoopbackClient(Servers[1].Port());
    for (const bool product : {true, false}) {
        const auto profile = Load(*reader, product);
        TOptionsList* general = profile->GetItemByID("General");
        ASSERT_NE(general, nullptr);
        const std::set<std::string>& saved = product ? savedProduct : savedCompany;
        int lost = 0;
        for (const auto& tag : saved)
            if (general->Items("Custom/Own" + tag) != "m" + tag) ++lost;
        EXPECT_EQ(lost, 0) << (product ? "product" : "company")
                           << ": acknowledged main-record changes lost";
        EXPECT_EQ(saved.count(general->Items("Custom/Shared")), 1u)
            << "the shared field holds one of the saved values";
        if (!product) continue;
        TOptionsList* site = profile->GetItemByID("Site One");
        ASSERT_NE(site, nullptr);
        for (const auto& tag : saved) EXPECT_EQ(site->Items("Own" + tag), "s" + tag) << tag;
        EXPECT_EQ(saved.count(site->Items("Shared")), 1u);
    }

    // Nothing stored twice: one main record each, one row per site field.
    EXPECT_EQ(CountRows<TDBProductList>([](TAccountDB& DB, TDBProductList& L) {
                  return DB.LoadDBProducts(&L, kProduct);
              }),
              1);
    int32_t id = -1, rev = -1;
    CountRows<TDBProductList>([&](TAccountDB& DB, TDBProductList&) {
        return DB.GetDBProductsRevisionInfo(kProduct, id, rev);
    });
    EXPECT_EQ(rev, 16 + int32_t(all)) << "every save wrote the record at the next revision";
    const std::string oldUser = AccountDBUser(), oldPassword = AccountDBPassword();
    SetAccountDBLogin("SYSDBA", Password);
    TAccountDBPS sections;
    ASSERT_EQ(sections.OpenDatabase(DBPath + "cmp-2s.cdb"), 0);
    TDBPSProductList fields;
    ASSERT_EQ(sections.LoadDBPSProducts(&fields, id, 0), 0);
    SetAccountDBLogin(oldUser, oldPassword);
    std::map<std::pair<int32_t, std::string>, int> perField;
    for (int32_t i = 0; i < fields.GetCount(); ++i)
        ++perField[{fields.Items(i)->SectionID, fields.Items(i)->FieldName}];
    for (const auto& [key, count] : perField) EXPECT_EQ(count, 1) << key.second;
    EXPECT_EQ(perField.size(), all + 2) << "Login, Shared and one field per save";
}

}  // namespace

// A company deleted through one server while the other held its file could
// never be added again: the file stayed, every re-add failed, and the other
// server still took new products into the deleted company. Now no server
// accepts a product for a deleted company, and a re-add succeeds through
// either server, also when the other one still holds the file.
TEST_F(TwoServers, CompanyDeletedWhileTheOtherServerHeldItsFileIsAddedAgain) {
    auto first = LoopbackClient(Servers[0].Port());
    auto second = LoopbackClient(Servers[1].Port());
    TCommandClient* clients[] = {first.get(), second.get()};
    for (int round = 0; round < 4; ++round) {
        TCommandClient& deleter = *clients[round % 2];
        TCommandClient& holder = *clients[1 - round % 2];
        // The holder's slot opens the company's file, and keeps it open.
        ASSERT_EQ(holder.SendCommandToServer(*CommandRequest(cmdLoadCompany, kCompany)), 0)
            << round;
        ASSERT_EQ(deleter.SendCommandToServer(*CommandRequest(cmdDeleteCompanyFromDB, kCompany)), 0)
            << round;
        for (TCommandClient* c : clients)
            EXPECT_EQ(c->SendCommandToServer(*AddProduct("PRD-LATE")), 1) << round;
        // Re-added through the deleter in even rounds, the holder in odd.
        TCommandClient& adder = round < 2 ? deleter : holder;
        ASSERT_EQ(adder.SendCommandToServer(*AddCompany(kCompany)), 0) << round;
        for (TCommandClient* c : clients) {
            auto load = CommandRequest(cmdLoadCompany, kCompany);
            ASSERT_EQ(c->SendCommandToServer(*load), 0) << round;
            TMultiOptions profile;
            LoadMOFromString(load->GetItemByID(SECTION_COMPANY_DATA)->Items(KEY_DATA), profile);
            ASSERT_NE(profile.GetItemByID("Site One"), nullptr) << round;
            EXPECT_EQ(profile.GetItemByID("Site One")->Items("Login"), "user") << round;
        }
        EXPECT_EQ(CountRows<TDBProductList>([](TAccountDB& DB, TDBProductList& L) {
                      return DB.LoadDBProducts(&L, "PRD-LATE");
                  }),
                  0)
            << round;
        // Products join the new company through both servers.
        const std::string p = "PRD-R" + std::to_string(round);
        EXPECT_EQ(holder.SendCommandToServer(*AddProduct(p)), 0) << round;
        auto load = CommandRequest(cmdLoadProduct, kCompany, p);
        EXPECT_EQ(deleter.SendCommandToServer(*load), 0) << round;
    }
}
