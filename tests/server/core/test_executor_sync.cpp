// Commands 10 and 20 against real database files: the two clocks of the
// protocol, conflicts, refused records and concurrent saves of one product.
#include "test_executor_env.h"

#include <atomic>
#include <map>
#include <thread>
#include <tuple>

namespace {

using TChange = std::tuple<std::string, std::string, std::string>;  // section, field, value

std::unique_ptr<TMultiOptions> SyncRequest(bool Product, const std::string& Company,
                                           const std::string& ProductUIN, const std::string& Rev,
                                           const std::string& TS,
                                           const std::vector<TChange>& Changes) {
    auto req = Request(Product ? cmdSyncAndSaveProduct : cmdSyncAndSaveCompany, Company,
                       Product ? ProductUIN : "");
    TOptionsList* g = req->GetItemByID(SECTION_GENERAL);
    g->SetItems(KEY_MAIN_RECORD_REVISION, Rev);
    g->SetItems(KEY_SECTIONS_TIME_STAMP, TS);
    TSyncCommandList records;
    TSyncSectionList sections;
    for (const auto& [section, field, value] : Changes) {
        int32_t index = FindSyncSection(section, sections);
        if (index < 0) {
            index = static_cast<int32_t>(sections.size());
            sections.push_back({index, 0, section});
        }
        records.push_back({0, static_cast<int32_t>(records.size()), index, field, value});
    }
    SyncListSaveToMO(records, sections, req.get());
    return req;
}

// The answer's records as "section|field=value" in their order.
std::vector<std::string> AnswerRecords(TMultiOptions& Answer) {
    TSyncCommandList records;
    TSyncSectionList sections;
    EXPECT_TRUE(SyncListLoadFromMO(&Answer, records, sections, false));
    std::vector<std::string> out;
    for (const auto& r : records) {
        std::string name;
        for (const auto& s : sections)
            if (s.SectionIndex == r.SectionIndex) name = s.Name;
        out.push_back(name + "|" + r.FieldName + "=" + r.Value);
    }
    return out;
}

bool Has(const std::vector<std::string>& List, const std::string& Item) {
    return std::find(List.begin(), List.end(), Item) != List.end();
}

class ExecutorSync : public ExecutorTestBase {
protected:
    void SetUp() override {
        ExecutorTestBase::SetUp();
        MakeSampleProduct();
        TMultiOptions profile;
        TOptionsList g = LoadProduct("CMP-A", "PRD-1", profile);
        ts = g.Items(KEY_SECTIONS_TIME_STAMP);
        Log();
    }
    std::string ts;
};

TEST_F(ExecutorSync, RecordIndexRanges) {
    auto rec = [](int32_t State, int32_t Index) { return TSyncCommand{State, Index, 0, "f", "v"}; };
    const int32_t refused = SYNC_KIND_MAIN | SYNC_FLAG_RESTRICTED;
    struct Case {
        TSyncCommandList Records;
        bool Ok;
        std::string Text;
    } cases[] = {
        {{rec(refused, 3), rec(refused, 4), rec(1, 8), rec(refused, 5), rec(refused, 9)},
         true,
         "3-5,9"},
        {{rec(1, 1)}, true, ""},
        {{rec(refused, 2), rec(refused, -1)}, false, ""},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(SyncCommandsListToIDList(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED,
                                           SYNC_FLAG_RESTRICTED, text, c.Records),
                  c.Ok);
        if (c.Ok) {
            EXPECT_EQ(text, c.Text);
        }
    }
}

// An up-to-date client with per-site changes: the main record is not
// touched, the fields are stored, and the next client gets them.
TEST_F(ExecutorSync, PerSiteChangesReachTheNextClient) {
    auto first = SyncRequest(true, "CMP-A", "PRD-1", "16", ts,
                             {{"Site One", "Login", "new"}, {"Site Two", "Login", "two"}});
    ASSERT_EQ(Run(*first), 0) << LogText();
    TOptionsList* g = first->GetItemByID(SECTION_GENERAL);
    EXPECT_EQ(g->Items(KEY_MAIN_RECORD_REVISION), "16");
    EXPECT_EQ(g->Items(KEY_SECTIONS_TIME_STAMP), ts);
    EXPECT_EQ(g->Items(KEY_CLEAR_MAIN_RECORD), "");
    EXPECT_TRUE(AnswerRecords(*first).empty());

    auto second = SyncRequest(true, "CMP-A", "PRD-1", "16", ts, {});
    ASSERT_EQ(Run(*second), 0) << LogText();
    const auto records = AnswerRecords(*second);
    EXPECT_TRUE(Has(records, "Site One|Login=new"));
    EXPECT_TRUE(Has(records, "Site Two|Login=two"));
    EXPECT_GT(second->GetItemByID(SECTION_GENERAL)->Ints(KEY_SECTIONS_TIME_STAMP), std::stoi(ts));

    TMultiOptions profile;
    LoadProduct("CMP-A", "PRD-1", profile);
    EXPECT_EQ(profile.GetItemByID("Site Two")->Items("Login"), "two");
}

TEST_F(ExecutorSync, StaleClientGetsTheWholeMainRecord) {
    auto req = SyncRequest(true, "CMP-A", "PRD-1", "", "", {});
    ASSERT_EQ(Run(*req), 0) << LogText();
    EXPECT_TRUE(LogText().find("[Sync] [Warning] Invalid revision: -1 / -1") != std::string::npos);
    TOptionsList* g = req->GetItemByID(SECTION_GENERAL);
    EXPECT_EQ(g->Items(KEY_CLEAR_MAIN_RECORD), "TRUE");
    EXPECT_EQ(g->Items(KEY_MAIN_RECORD_REVISION), "16");
    const auto records = AnswerRecords(*req);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().rfind("General|", 0), 0u);
    EXPECT_TRUE(Has(records, "General|Program_Info/Program_Name=Prog PRD-1"));
    EXPECT_TRUE(Has(records, "Varilex|Alt=x"));
    EXPECT_TRUE(Has(records, "Site One|Password=pw"));
}

// The product type cannot be changed by synchronisation; the other changes
// of the same request are stored.
TEST_F(ExecutorSync, RestrictedFieldIsRolledBack) {
    auto req = SyncRequest(true, "CMP-A", "PRD-1", "16", ts,
                           {{"General", "Program_Info/Program_Name", "Renamed"},
                            {"General", "Velocast/QXProductType", "Freeware"},
                            {"Site One", "Login", "changed"}});
    ASSERT_EQ(Run(*req), 0) << LogText();
    TOptionsList* g = req->GetItemByID(SECTION_GENERAL);
    EXPECT_EQ(g->Items(KEY_ROLLBACK_SYNC_RECORDS), "1");
    EXPECT_EQ(g->Items(KEY_MAIN_RECORD_REVISION), "17");
    TMultiOptions profile;
    LoadProduct("CMP-A", "PRD-1", profile);
    EXPECT_EQ(profile.GetItemByID("General")->Items("Program_Info/Program_Name"), "Renamed");
    EXPECT_EQ(profile.GetItemByID("General")->Items("Velocast/QXProductType"), "Shareware");
    EXPECT_EQ(profile.GetItemByID("Site One")->Items("Login"), "changed");
}

// A field the client changed after someone else did: the client wins and
// gets no record for it; the other newer field comes back.
TEST_F(ExecutorSync, ConflictOnOneFieldClientWins) {
    auto other = SyncRequest(true, "CMP-A", "PRD-1", "16", ts,
                             {{"Site One", "Login", "theirs"}, {"Site One", "Password", "p2"}});
    ASSERT_EQ(Run(*other), 0);
    auto mine = SyncRequest(true, "CMP-A", "PRD-1", "16", ts, {{"Site One", "Login", "mine"}});
    ASSERT_EQ(Run(*mine), 0) << LogText();
    const auto records = AnswerRecords(*mine);
    EXPECT_EQ(records, std::vector<std::string>{"Site One|Password=p2"});
    TMultiOptions profile;
    LoadProduct("CMP-A", "PRD-1", profile);
    EXPECT_EQ(profile.GetItemByID("Site One")->Items("Login"), "mine");
}

TEST_F(ExecutorSync, BadPayloadsAndRefusals) {
    // Records without sections.
    auto noSections = SyncRequest(true, "CMP-A", "PRD-1", "16", ts, {{"Site One", "Login", "x"}});
    noSections->GetItemByID(SYNC_SECTIONS_INFO)->Clear();
    EXPECT_EQ(Run(*noSections), 1);
    // The record reader of the sync unit already refuses such a payload.
    EXPECT_TRUE(LogText().find("[Sync] Negative SyncListLoadFromMO result!") != std::string::npos);

    const TUserInfo samples{UF_DENYSCPCHANGING, "u", "", "U"};
    auto sampleCompany = SyncRequest(false, "Sample_Company", "", "16", "0", {});
    EXPECT_EQ(Run(*sampleCompany, samples), 3);
    // A company command does not look at the product.
    auto company = SyncRequest(false, "CMP-A", "", "16", "0", {});
    company->GetItemByID(SECTION_GENERAL)->SetItems(KEY_PRODUCT_UIN, "Sample_Product");
    EXPECT_EQ(Run(*company, samples), 0) << LogText();

    auto noUIN = SyncRequest(true, "CMP-A", " ", "16", "0", {});
    EXPECT_EQ(Run(*noUIN), 1);
    auto unknown = SyncRequest(true, "CMP-A", "PRD-404", "16", "0", {});
    EXPECT_EQ(Run(*unknown), 1);
}

// Two clients save different main-record fields of one product at the same
// time, each from the revision it last received: no field is lost.
TEST_F(ExecutorSync, ConcurrentSavesLoseNothing) {
    constexpr int Rounds = 6;
    std::atomic<int> failures{0};
    auto client = [&](const std::string& Prefix) {
        TQXDBClassDirect exec;
        std::string rev = "16", stamp = ts;
        for (int i = 0; i < Rounds; ++i) {
            auto req = SyncRequest(true, "CMP-A", "PRD-1", rev, stamp,
                                   {{"General", "Custom/" + Prefix + std::to_string(i), "v"},
                                    {"Site One", Prefix + std::to_string(i), "s"}});
            if (Run(exec, *req) != 0) {
                ++failures;
                continue;
            }
            rev = req->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
            stamp = req->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
        }
    };
    std::thread a(client, "A"), b(client, "B");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0) << LogText();
    TMultiOptions profile;
    TOptionsList g = LoadProduct("CMP-A", "PRD-1", profile);
    EXPECT_EQ(g.Ints(KEY_MAIN_RECORD_REVISION), 16 + 2 * Rounds);
    for (const char* p : {"A", "B"})
        for (int i = 0; i < Rounds; ++i) {
            EXPECT_EQ(profile.GetItemByID("General")->Items("Custom/" + std::string(p) +
                                                            std::to_string(i)),
                      "v")
                << p << i;
            EXPECT_EQ(profile.GetItemByID("Site One")->Items(p + std::to_string(i)), "s");
        }
}

// Another holder of a profile's database lock (another server, or a
// maintenance tool on the same database) keeps the save of that profile
// waiting; past the time-out the save is answered as failed and changes
// nothing, and once the holder commits the save goes through. Other profiles
// are not held up.
TEST_F(ExecutorSync, ProfileHeldInTheDatabaseMakesTheSaveWaitThenFail) {
    SetProfileLockTimeout(1);
    TAccountDB tool;
    ASSERT_EQ(tool.OpenDatabase(dbFolder + "main.rdb"), 0);
    ASSERT_EQ(tool.LockProfiles({"P:PRD-1"}), 0);

    auto save = [&] {
        return SyncRequest(true, "CMP-A", "PRD-1", "16", ts,
                           {{"General", "Custom/Held", "v"}, {"Site One", "Held", "s"}});
    };
    auto req = save();
    EXPECT_EQ(Run(*ex, *req), 1);
    EXPECT_NE(LogText().find("Profile lock not had within 1 s: P:PRD-1"), std::string::npos);
    auto company = SyncRequest(false, "CMP-A", "", "16", ts, {{"General", "Custom/Free", "v"}});
    EXPECT_EQ(Run(*ex, *company), 0) << LogText();

    ASSERT_EQ(tool.CommitTransaction(), 0);
    TMultiOptions profile;
    TOptionsList g = LoadProduct("CMP-A", "PRD-1", profile);
    EXPECT_EQ(g.Ints(KEY_MAIN_RECORD_REVISION), 16);
    EXPECT_EQ(profile.GetItemByID("General")->Items("Custom/Held"), "");
    EXPECT_EQ(profile.GetItemByID("Site One")->Items("Held"), "");
    req = save();
    EXPECT_EQ(Run(*ex, *req), 0) << LogText();
    SetProfileLockTimeout(kDefaultProfileLockTimeout);
}

// Saves of two products of one company that both bring the same new
// per-site sections, each through its own executor (as two servers would):
// every section name is stored once, and both products' fields are there.
TEST_F(ExecutorSync, NewSectionsOfOneCompanyAreAddedOnce) {
    AddProduct("CMP-A", "PRD-2");
    constexpr int Rounds = 6;
    std::atomic<int> failures{0};
    auto client = [&](const std::string& Product) {
        TQXDBClassDirect exec;
        std::string rev = "16", stamp = "0";
        for (int i = 0; i < Rounds; ++i) {
            auto req = SyncRequest(true, "CMP-A", Product, rev, stamp,
                                   {{"Site New " + std::to_string(i), Product, "x"}});
            if (Run(exec, *req) != 0) {
                ++failures;
                continue;
            }
            rev = req->GetItemByID(SECTION_GENERAL)->Items(KEY_MAIN_RECORD_REVISION);
            stamp = req->GetItemByID(SECTION_GENERAL)->Items(KEY_SECTIONS_TIME_STAMP);
        }
    };
    std::thread a(client, "PRD-1"), b(client, "PRD-2");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0) << LogText();
    TAccountDBPS sections;
    ASSERT_EQ(sections.OpenDatabase(dbFolder + "cmp-a.cdb"), 0);
    TDBProfileSectionsList list;
    ASSERT_EQ(sections.LoadDBProfileSectionss(&list, true), 0);
    std::map<std::string, int> perName;
    for (int32_t i = 0; i < list.GetCount(); ++i) ++perName[list.Items(i)->Name];
    for (int i = 0; i < Rounds; ++i) EXPECT_EQ(perName["Site New " + std::to_string(i)], 1) << i;
    for (const char* product : {"PRD-1", "PRD-2"}) {
        TMultiOptions profile;
        LoadProduct("CMP-A", product, profile);
        for (int i = 0; i < Rounds; ++i) {
            TOptionsList* site = profile.GetItemByID("Site New " + std::to_string(i));
            ASSERT_NE(site, nullptr) << product << " " << i;
            EXPECT_EQ(site->Items(product), "x");
        }
    }
}

}  // namespace

// A command's wait for a company file that another slot drops or makes has
// the profile lock's whole time-out: a load on a slot that saved a moment
// before waited only for what the save's wait had left, and was refused
// while a colleague made the company's file.
TEST_F(ExecutorSync, AWaitForACompanyFileAfterASaveHasItsWholeTimeOut) {
    auto req = SyncRequest(true, "CMP-A", "PRD-1", "16", ts, {{"General", "Custom/Then", "v"}});
    ASSERT_EQ(Run(*ex, *req), 0) << LogText();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_GE(ex->CompanyFileReleaseDeadline(), after + std::chrono::seconds(ProfileLockTimeout()));
}
