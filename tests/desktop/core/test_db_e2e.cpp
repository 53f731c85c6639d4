// The database client, the facade and the active profile against the real
// QXDBServer program on a temporary data folder.
#ifdef MV_QXDBSERVER_EXE

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "DBServerFixture.h"
#include "TestEnv.h"
#include "desktop/core/unitQXDBClassISClient.h"

using namespace coretest;

namespace {

// Each test gets its own fixture object, and with it a newly started server. State is declared
// before Server, so it is built first and destroyed last.
class DBEndToEnd : public ::testing::Test {
protected:
    TCoreFixtureState State;
    TDBServer Server;
    void SetUp() override {
        // The names are loaded before the server starts. Start(true) leaves a main database in
        // place: the first test ends by showing that creating it again is refused. A fatal failure
        // here keeps the test body from running.
        LoadShippedNameSpace();
        ASSERT_TRUE(Server.Start(true)) << Server.Process.Output();
    }
};

}  // namespace

// The steps form one chain: the renamed product is the one edited before, and the options and the
// deletion then use its new UIN, so their order matters.
TEST_F(DBEndToEnd, CompaniesAndProductsAddLoadSaveRenameDelete) {
    auto company = MakeCompany("CMP-E2E1", "Acme");
    auto product = MakeProduct("CMP-E2E1", "APP-E2E1", "Rocket");
    ASSERT_EQ(AddToDB(*company), 0) << AllLogged();
    ASSERT_EQ(AddToDB(*product), 0) << AllLogged();
    ASSERT_TRUE(Server.DB->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    ASSERT_NE(CompanyList->Index.GetItemByID("CMP-E2E1"), nullptr);
    ASSERT_NE(ProductList->Index.GetItemByID("APP-E2E1"), nullptr);

    // The index only shows that the UIN is listed. FindByUIN gives the whole profile, whose lines
    // are compared with those of the profile that was added.
    TProduct* loaded = ProductList->FindByUIN("APP-E2E1");
    ASSERT_NE(loaded, nullptr) << AllLogged();
    EXPECT_EQ(Lines(*loaded), Lines(*product));
    EXPECT_GE(loaded->MainRecordRevision, 0);
    TCompany* loadedCompany = CompanyList->FindByUIN("CMP-E2E1");
    ASSERT_NE(loadedCompany, nullptr);
    EXPECT_EQ(Lines(*loadedCompany), Lines(*company));

    // Save a change and read it back through a fresh client.
    loaded->SetItems("Program_Info/Program_Version", "2.5");
    // The save has to carry the site lists as well as the main fields: one login is set, and one
    // listing gets an empty value.
    loaded->SiteLogin.SetItems("SITE-CCC", "second");
    loaded->VersionListed.SetItems("SITE-BBB", "");
    ASSERT_TRUE(SaveProductToDatabase(*loaded)) << AllLogged();
    // Taken after the save, because a save can write into the profile it is given, as the merge
    // test shows.
    const std::string saved = Lines(*loaded);
    Server.Connect();
    ASSERT_TRUE(Server.DB->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    TProduct* again = ProductList->FindByUIN("APP-E2E1");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Lines(*again), saved);

    // Start values that no expected answer matches: a product that exists gives 1 and an id of 0
    // or more, a missing one gives 0 and -1. A call that left them alone would be noticed.
    int32_t count = -1, id = -2;
    ASSERT_EQ(Server.DB->IsProductExistsInDB("APP-E2E1", count, id), 0);
    EXPECT_EQ(count, 1);
    EXPECT_GE(id, 0);
    ASSERT_EQ(Server.DB->ChangeProductUIN("APP-E2E1", "APP-E2E2"), 0) << AllLogged();
    // The return code tells only whether the query worked. A product that is not there still gives
    // 0, and its absence shows in count and id.
    ASSERT_EQ(Server.DB->IsProductExistsInDB("APP-E2E1", count, id), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(id, -1);
    // Read straight from the database into a local object, since ProductList was last loaded
    // before the rename. Version 2.5 shows that the earlier edit went along with the new UIN.
    TProduct renamed;
    ASSERT_EQ(Server.DB->LoadProductFromDB("CMP-E2E1", "APP-E2E2", renamed), 0) << AllLogged();
    EXPECT_EQ(renamed.Items("Program_Info/Program_Version"), "2.5");

    TOptionsList options;
    ASSERT_EQ(Server.DB->GetProductOptions("APP-E2E2", options), 0) << AllLogged();
    // Fractions are cut off, not rounded: 7.9 is stored as 7, where rounding would give 8, and
    // 45000.5 below becomes 45000. PVI puts that number first, then the 3 and the 4.
    EXPECT_TRUE(StoreProductVerificationIndex("APP-E2E2", 7.9));
    EXPECT_TRUE(StoreProductValidationInfo("APP-E2E2", 3, 4, 45000.5, false));
    ASSERT_EQ(Server.DB->GetProductOptions("APP-E2E2", options), 0);
    EXPECT_EQ(options.Items("MQVD"), "7");
    EXPECT_EQ(options.Items("PVI"), "45000|3|4");

    // The product goes before its company, so the company is deleted with no product left under
    // it.
    ASSERT_EQ(Server.DB->DeleteProductFromDB("CMP-E2E1", "APP-E2E2"), 0) << AllLogged();
    ASSERT_EQ(Server.DB->IsProductExistsInDB("APP-E2E2", count, id), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(Server.DB->DeleteCompanyFromDB("CMP-E2E1"), 0) << AllLogged();
    ASSERT_EQ(Server.DB->IsCompanyExistsInDB("CMP-E2E1", count, id), 0);
    EXPECT_EQ(count, 0);
    // A second creation of the main database is refused.
    EXPECT_NE(Server.DB->CreateMainDatabase(), 0);
}

// A description longer than its column was cut by the server and the save
// reported success. The server refuses it now, and the save shows that
// refusal, naming the field and its limit, instead of offering a retry;
// the stored profile keeps its earlier text.
TEST_F(DBEndToEnd, AValueTooLongForItsColumnIsShownNotSaved) {
    auto company = MakeCompany("CMP-E2E9", "Acme");
    // The last argument sets the length of the description: 100 characters of 'd', the text
    // expected back at the end.
    auto product = MakeProduct("CMP-E2E9", "APP-E2E9", "Rocket", 100);
    ASSERT_EQ(AddToDB(*company), 0) << AllLogged();
    ASSERT_EQ(AddToDB(*product), 0) << AllLogged();
    ASSERT_TRUE(Server.DB->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    TProduct* loaded = ProductList->FindByUIN("APP-E2E9");
    ASSERT_NE(loaded, nullptr) << AllLogged();
    // 500 bytes over the 9000 that the refusal has to name.
    loaded->SetItems("Program_Descriptions/English/Char_Desc_2000", std::string(9500, 'x'));
    EXPECT_FALSE(SaveProductToDatabase(*loaded));
    // Fatal on purpose: back() on an empty list would be undefined behaviour.
    ASSERT_FALSE(State.Dialogs.Shown.empty());
    const std::string shown = State.Dialogs.Shown.back();
    EXPECT_NE(shown.find("Program_Descriptions/English/Char_Desc_2000"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("9000 bytes"), std::string::npos) << shown;
    EXPECT_TRUE(State.Dialogs.ServerQuestions.empty()) << "no retry is offered";
    // A new connection and a new load make the text compared below come from the server, not from
    // the edited object in memory.
    Server.Connect();
    ASSERT_TRUE(Server.DB->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    TProduct* again = ProductList->FindByUIN("APP-E2E9");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Items("Program_Descriptions/English/Char_Desc_2000"), std::string(100, 'd'));
}

TEST_F(DBEndToEnd, TwoClientsEditingOneProductMerge) {
    auto company = MakeCompany("CMP-M", "Merge Co");
    auto product = MakeProduct("CMP-M", "APP-M", "Shared");
    ASSERT_EQ(AddToDB(*company), 0);
    ASSERT_EQ(AddToDB(*product), 0);
    TQXDBClassISClient a, b;
    TProduct pa, pb;
    // Both clients load before either one saves. That gives B an outdated copy when its turn
    // comes, which is what the merge needs.
    ASSERT_EQ(a.LoadProductFromDB("CMP-M", "APP-M", pa), 0) << AllLogged();
    ASSERT_EQ(b.LoadProductFromDB("CMP-M", "APP-M", pb), 0);

    pa.SetItems("Program_Info/Program_Version", "3.0");
    pa.SiteLogin.SetItems("SITE-A", "from-a");
    // Set to true so that the check after the save proves the call wrote false. The flag tells
    // whether the save brought another client's changes into the object passed in.
    bool changed = true;
    ASSERT_EQ(a.SaveProductToDB(pa, changed), 0) << AllLogged();
    EXPECT_FALSE(changed);

    // B edits other fields from its older copy: its save brings A's changes in.
    pb.SetItems("Program_Info/Program_Cost_Dollars", "19.95");
    pb.SiteLogin.SetItems("SITE-B", "from-b");
    ASSERT_EQ(b.SaveProductToDB(pb, changed), 0) << AllLogged();
    EXPECT_TRUE(changed);
    EXPECT_EQ(pb.Items("Program_Info/Program_Version"), "3.0");
    EXPECT_EQ(pb.Items("Program_Info/Program_Cost_Dollars"), "19.95");
    EXPECT_EQ(pb.SiteLogin.Items("SITE-A"), "from-a");
    EXPECT_EQ(pb.SiteLogin.Items("SITE-B"), "from-b");

    // A saves again without local changes and receives B's.
    ASSERT_EQ(a.SaveProductToDB(pa, changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Lines(pa), Lines(pb));
    // A third copy, loaded afresh, shows that the database holds the merged product too, and not
    // only the two objects in memory.
    TProduct fresh;
    ASSERT_EQ(a.LoadProductFromDB("CMP-M", "APP-M", fresh), 0);
    EXPECT_EQ(Lines(fresh), Lines(pb));
}

TEST_F(DBEndToEnd, ActiveProfileDerivesKeysAndStoresMovedValues) {
    auto company = MakeCompany("CMP-AP", "Profile Co");
    company->SetItems("Velocast/Common_Login", "pub");
    company->SetItems("Company_Info/Support_Info/Sales_Phone", "+1 (555) 123-4567");
    auto product = MakeProduct("CMP-AP", "APP-AP", "Activated");
    // Two old fields are planted here. Activation must move the value of the first to Simtel_Agent
    // and drop the second from the profile.
    product->SetItems("Simtel/Simtel_Email", "agent@example.com");
    product->SetItems("Program_Info/Program_Name_Alias_1", "Old Alias");
    ASSERT_EQ(AddToDB(*company), 0);
    ASSERT_EQ(AddToDB(*product), 0);
    ASSERT_TRUE(Server.DB->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    ActiveProfile = std::make_unique<TProfile>();
    ASSERT_TRUE(ActiveProfile->Activate("CMP-AP", "APP-AP")) << AllLogged();
    TProfile& p = *ActiveProfile;
    EXPECT_EQ(MainOptions->Items("Active Company"), "CMP-AP");
    EXPECT_EQ(p.Items("Company_Info/Company_Name"), "Profile Co");
    EXPECT_EQ(p.Items("Simtel/Simtel_Agent"), "agent@example.com");
    // An index of -1 means the name itself is gone, which a check for an empty value could not
    // tell.
    EXPECT_EQ(p.IndexOfName("Simtel/Simtel_Email"), -1);
    EXPECT_EQ(p.IndexOfName("Program_Info/Program_Name_Alias_1"), -1);
    EXPECT_EQ(p.Items("Program_Descriptions/English/Keywords_3"), "gamma");
    // Worked out from the digits alone: +1 (555) 123-4567 gives 15551234567, and its fourth to
    // sixth digits are 512. The leading 1 counts as a digit like the others.
    EXPECT_EQ(p.Items("Company_Info/Support_Info/Sales_Phone_Part2"), "512");
    EXPECT_EQ(p.Items("Product_Login"), "pub");
    EXPECT_EQ(p.ProductSiteLogin.Items("SITE-BBB"), "user");
    EXPECT_EQ(p.CompanySiteLogin.Items("SITE-AAA"), "login-CMP-AP");
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with "Runtime/".
    for (int i = 0; i < p.Count(); ++i) EXPECT_NE(p.Names(i).rfind("Runtime/", 0), 0u);

    // The moved value was stored at once, and nothing derived went with it.
    TQXDBClassISClient other;
    // Loaded through a separate client, so the checks see what the database holds and not the
    // active profile. Company_Name is visible in the profile but must not end up in the product's
    // record.
    TProduct stored;
    ASSERT_EQ(other.LoadProductFromDB("CMP-AP", "APP-AP", stored), 0);
    EXPECT_EQ(stored.Items("Simtel/Simtel_Agent"), "agent@example.com");
    EXPECT_EQ(stored.IndexOfName("Simtel/Simtel_Email"), -1);
    EXPECT_EQ(stored.IndexOfName("Program_Descriptions/English/Keywords_1"), -1);
    EXPECT_EQ(stored.IndexOfName("Company_Info/Company_Name"), -1);

    // An edit through the profile reaches both halves.
    p.SetItems("Company_Info/Company_Name", "Profile Co Ltd");
    p.SetItems("Program_Info/Program_Version", "4.0");
    ASSERT_TRUE(p.Save(false)) << AllLogged();
    TCompany storedCompany;
    ASSERT_EQ(other.LoadCompanyFromDB("CMP-AP", storedCompany), 0);
    EXPECT_EQ(storedCompany.Items("Company_Info/Company_Name"), "Profile Co Ltd");
    ASSERT_EQ(other.LoadProductFromDB("CMP-AP", "APP-AP", stored), 0);
    EXPECT_EQ(stored.Items("Program_Info/Program_Version"), "4.0");

    // A product that is gone: activation fails and forgets the choice.
    EXPECT_FALSE(p.Activate("CMP-AP", "APP-NONE"));
    EXPECT_EQ(MainOptions->Items("Active Product"), "");
    EXPECT_EQ(p.ActiveCompanyUIN, "");
}

// A plain TEST without the fixture, because the conversion creates the main database itself and so
// needs a server started without one.
TEST(DBConversion, OldProfileFilesAndSamplesReachTheNewDatabase) {
    TCoreFixtureState state;
    LoadShippedNameSpace();
    TDBServer server;
    ASSERT_TRUE(server.Start(false)) << server.Process.Output();
    const std::string old = FreshFolder("old-install");
    std::filesystem::create_directories(old + "Companies");
    std::filesystem::create_directories(old + "Products");
    // An old company that took the sample UIN under a name of its own is
    // renamed, and its products follow it.
    auto a = MakeCompany("Sample_Company", "My Co");
    auto real = MakeCompany("CMP-REAL", "Real Co");
    ASSERT_TRUE(a->SaveToDATFile(old + "Companies/a.dat"));
    ASSERT_TRUE(real->SaveToDATFile(old + "Companies/c.dat"));
    auto mine = MakeProduct("Sample_Company", "Sample_Product", "My Tool");
    mine->VarilexData.Clear();
    auto kept = MakeProduct("CMP-REAL", "APP-REAL", "Real Tool");
    ASSERT_TRUE(mine->SaveToDATFile(old + "Products/p1.dat"));
    ASSERT_TRUE(kept->SaveToDATFile(old + "Products/p2.dat"));

    const std::string samples = std::string(MV_DATA_BUILD_DIR) + "/TML/";
    ASSERT_TRUE(server.DB->CreateDatabaseAndConvertProfiles(old, samples + "Sample_Company.tml",
                                                            samples + "Sample_Product.tml"))
        << AllLogged();
    // The conversion leaves the cached lists empty, so they have to be loaded below before the new
    // database can be read through them.
    EXPECT_EQ(CompanyList->Count(), 0);
    EXPECT_EQ(CompanyList->Index.Count(), 0);
    EXPECT_EQ(ProductList->Index.Count(), 0);
    EXPECT_TRUE(Logged("Company: \"My Co\" CUIN replaced to: CMP-"));
    EXPECT_TRUE(Logged("Product: \"My Tool\" PUIN replaced to: APP-"));

    ASSERT_TRUE(server.DB->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    std::set<std::string> companies, products;
    std::string renamedCompany;
    for (int i = 0; i < CompanyList->Index.Count(); ++i) {
        TOptionsList* e = CompanyList->Index.Items(i);
        companies.insert(e->Items("Velocast/Company_UIN"));
        // The new UIN is not known in advance, so it is found by elimination: it starts with CMP-
        // and is not CMP-REAL.
        if (e->Items("Velocast/Company_UIN").rfind("CMP-", 0) == 0 &&
            e->Items("Velocast/Company_UIN") != "CMP-REAL")
            renamedCompany = e->Items("Velocast/Company_UIN");
    }
    // Two old companies and the sample make three different UINs. The set drops duplicates, so two
    // companies sharing a UIN would give fewer. The products add up the same way.
    EXPECT_EQ(companies.size(), 3u) << AllLogged();
    EXPECT_TRUE(companies.count("CMP-REAL"));
    EXPECT_TRUE(companies.count("Sample_Company"));  // from the sample file
    ASSERT_FALSE(renamedCompany.empty());
    TCompany* renamed = CompanyList->FindByUIN(renamedCompany);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->Items("Company_Info/Company_Name"), "My Co");
    std::string myToolUIN;
    for (int i = 0; i < ProductList->Index.Count(); ++i) {
        TOptionsList* e = ProductList->Index.Items(i);
        products.insert(e->Items("Velocast/Product_UIN"));
        // The tool is looked up by its company's new UIN. Had it not followed the company,
        // myToolUIN would stay empty and the prefix check below would fail.
        if (e->Items("Velocast/Company_UIN") == renamedCompany)
            myToolUIN = e->Items("Velocast/Product_UIN");
    }
    EXPECT_EQ(products.size(), 3u);
    EXPECT_TRUE(products.count("APP-REAL"));
    EXPECT_TRUE(products.count("Sample_Product"));
    EXPECT_EQ(myToolUIN.rfind("APP-", 0), 0u) << myToolUIN;
    // The main database exists now: a second conversion fails with the box.
    EXPECT_FALSE(server.DB->CreateDatabaseAndConvertProfiles("", "", ""));
    EXPECT_FALSE(state.Dialogs.Shown.empty());
    EXPECT_NE(state.Dialogs.Shown.back().find("Unable to create the main database."),
              std::string::npos);
}

#endif
