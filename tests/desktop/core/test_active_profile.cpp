// The active profile's merge and derived fields, on profiles held in the
// lists (no database needed until a save).
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "tests/support/ShippedNameSpace.h"

using namespace coretest;

namespace {

// Checks what TProfile makes of one company and one product: merged fields, derived dates, phone
// parts and flags, and expanded path variables. SetUp creates the global lists and options, the
// Activate helper puts both profiles into the lists and activates them, and the tests read the
// results back from the profile and MainOptions. The globals are shared by the whole executable,
// so TearDown must empty them again. Keyword splitting is tested on a plain options list without a
// profile.
class ActiveProfileTest : public ::testing::Test {
protected:
    TCoreFixtureState State;
    std::string SavedAppName;
    void SetUp() override {
        testsupport::LoadShippedNameSpace();
        CreateFixedLists();
        MonthShortList = std::make_unique<TStringList>();
        // Three months are enough: the tests use month 2, and month 13 has to find nothing.
        for (const char* m : {"January=Jan", "February=Feb", "March=Mar"}) MonthShortList->Add(m);
        MainOptions = std::make_unique<TOptionsList>();
        CompanyList = std::make_unique<TCompanyList>();
        ProductList = std::make_unique<TProductList>();
        SavedAppName = AppName;
    }
    void TearDown() override {
        AppName = SavedAppName;
        // The active profile goes first, while the lists it was activated from still exist.
        ActiveProfile.reset();
        CompanyList.reset();
        ProductList.reset();
        MainOptions.reset();
        MonthShortList.reset();
    }
    // Company CMP-1 and product APP-0123ABCD with the given product fields.
    TProfile& Activate(const std::vector<std::pair<std::string, std::string>>& Fields) {
        auto c = std::make_unique<TCompany>();
        c->SetItems("Velocast/Company_UIN", "CMP-1");
        c->SetItems("Company_Info/Company_Name", "Acme");
        // The product sets this field too, with another value, so the merge shows which side wins.
        c->SetItems("Program_Info/Program_Name", "from company");
        c->SetItems("Company_Info/Support_Info/Sales_Phone", "+1 (555) 123-4567");
        c->SiteLogin.SetItems("SITE-1", "pub");
        CompanyList->AddCompany(std::move(c));
        auto p = std::make_unique<TProduct>();
        p->SetItems("Velocast/Company_UIN", "CMP-1");
        p->SetItems("Velocast/Product_UIN", "APP-0123ABCD");
        p->SetItems("Program_Info/Program_Name", "Tool");
        for (const auto& [k, v] : Fields) p->SetItems(k, v);
        ProductList->AddProduct(std::move(p));
        ActiveProfile = std::make_unique<TProfile>();
        // EXPECT, since a fatal ASSERT returns without a value and cannot stand in a function that
        // returns a reference.
        EXPECT_TRUE(ActiveProfile->Activate("CMP-1", "APP-0123ABCD")) << AllLogged();
        return *ActiveProfile;
    }
};

}  // namespace

TEST_F(ActiveProfileTest, MergeAndDerivedFields) {
    TProfile& p = Activate({{"Program_Info/Program_Release_Year", "2024"},
                            {"Program_Info/Program_Release_Month", "2"},
                            {"Program_Info/Program_Release_Day", "09"},
                            {"Program_Info/Expire_Info/Expire_Month", "13"}});
    EXPECT_EQ(p.Items("Program_Info/Program_Name"), "Tool");  // product wins
    EXPECT_EQ(p.Items("Company_Info/Company_Name"), "Acme");
    EXPECT_EQ(p.CompanySiteLogin.Items("SITE-1"), "pub");
    EXPECT_EQ(p.Items("Program_Info/Program_Release_Year_Short"), "24");
    EXPECT_EQ(p.Items("Program_Info/Program_Release_Month_Text"), "February");
    EXPECT_EQ(p.Items("Program_Info/Program_Release_Month_Text_Short"), "Feb");
    EXPECT_EQ(p.Items("Program_Info/Expire_Info/Expire_Month_Text"), "");  // out of range
    // Month and day are taken as stored, with no zero added or removed, and the year is the short
    // one: 2, 09 and 24.
    EXPECT_EQ(p.Items("Program_Info/Program_Release_Date"), "2/09/24");
    EXPECT_EQ(p.Items("Velocast/Search_String"), "Tool");
    // The parts are cut from the bare digits, country code included: 15551234567 gives 155, 512
    // and 345, and the last two digits are in none of them.
    EXPECT_EQ(p.Items("Company_Info/Support_Info/Sales_Phone_Part1"), "155");
    EXPECT_EQ(p.Items("Company_Info/Support_Info/Sales_Phone_Part2"), "512");
    EXPECT_EQ(p.Items("Company_Info/Support_Info/Sales_Phone_Part3"), "345");
    // rfind with position 0 matches only at the start of the name, so this demands that no Runtime
    // field exists under the unchanged AppName.
    for (int i = 0; i < p.Count(); ++i) EXPECT_NE(p.Names(i).rfind("Runtime/", 0), 0u);
    EXPECT_EQ(MainOptions->Items("Active Product"), "APP-0123ABCD");
}

// An empty piece between two commas takes no number, so gamma is _3, but a piece holding just a
// space keeps its number and leaves _2 empty. Numbering ends at _8, while _Space still holds all
// ten keywords. In _Space each comma becomes a space, which is why "alpha, beta" has two.
TEST_F(ActiveProfileTest, KeywordSplits) {
    const std::string key = "Program_Descriptions/English/Keywords";
    struct TCase {
        std::string Text;
        std::vector<std::pair<std::string, std::string>> Expected;
    } cases[] = {
        {"alpha, beta,,gamma",
         {{"_1", "alpha"},
          {"_2", "beta"},
          {"_3", "gamma"},
          {"_4", ""},
          {"_Space", "alpha  beta  gamma"}}},
        {"alpha, ,beta", {{"_1", "alpha"}, {"_2", ""}, {"_3", "beta"}}},
        {"a,b,c,d,e,f,g,h,i,j", {{"_8", "h"}, {"_9", ""}, {"_Space", "a b c d e f g h i j"}}},
        {"Übersicht,Größe", {{"_1", "Übersicht"}, {"_2", "Größe"}}},
    };
    for (const TCase& c : cases) {
        TOptionsList p;
        p.SetItems(key, c.Text);
        SplitKeywords(p, key);
        for (const auto& [suffix, value] : c.Expected)
            EXPECT_EQ(p.Items(key + suffix), value) << c.Text << " " << suffix;
    }
}

TEST_F(ActiveProfileTest, RuntimeFlagsUnderAnotherName) {
    // Must be set before Activate, which fills in the Runtime fields; TearDown puts the old name
    // back.
    AppName = "Other Program";
    TProfile& p = Activate({{"Program_Info/Program_OS_Support", "Palm,WinXP"},
                            {"Program_Info/Program_Language", "English,German"},
                            {"Program_Info/Program_Type", "Freeware"},
                            {"ASP/ASP_Member", "Y"}});
    EXPECT_EQ(p.Items("Runtime/IsNew"), "TRUE");
    EXPECT_EQ(p.Items("Runtime/IsASPMember"), "TRUE");
    // The single entry Palm switches on the flags of separate Palm OS versions.
    EXPECT_EQ(p.Items("Runtime/OS_Flags/isPalm_OS_1.0"), "TRUE");
    EXPECT_EQ(p.Items("Runtime/OS_Flags/isPalm_OS_6.0"), "TRUE");
    EXPECT_EQ(p.Items("Runtime/OS_Flags/isWinXP"), "TRUE");
    EXPECT_EQ(p.Items("Runtime/OS_Flags/isOther"), "FALSE");
    EXPECT_EQ(p.Items("Runtime/OS_Flags/isVista"), "FALSE");
    EXPECT_EQ(p.Items("Runtime/Languages/isGerman"), "TRUE");
    EXPECT_EQ(p.Items("Runtime/Languages/isFrench"), "FALSE");
    EXPECT_EQ(p.Items("Runtime/Program_Type_Flags/isFreeware"), "TRUE");
    EXPECT_EQ(p.Items("Runtime/Program_Type_Flags/isData_Only"), "FALSE");
    // The year depends on the day of the run, so only its length is checked.
    EXPECT_EQ(p.Items("Runtime/Current_Date/Year").size(), 4u);
}

TEST_F(ActiveProfileTest, VarilexPathVariables) {
    TProfile& p = Activate({});
    std::string result;
    p.ExpandVarilexPath("{{VLEXPath}}{{SiteName}}/{{ProductUIN_Short}}/{{SiteUIN_Short_LowerCase}}",
                        "", "", "", result);
    // The short product UIN loses its prefix and the leading zero, APP-0123ABCD becoming 123ABCD,
    // and keeps its case, while the path at the front has the full UIN in lower case.
    EXPECT_EQ(result, "app-0123abcd/site-00000000000/lng-eng/farpost/123ABCD/00000000000");
    p.ExpandVarilexPath("{{SiteName_UpperCase}} {{SiteLanguage_LowerCase}}", "My Site", "SITE-1",
                        "Russian", result);
    // The upper-case site name also has its space turned into an underscore.
    EXPECT_EQ(result, "MY_SITE russian");
}

TEST_F(ActiveProfileTest, MissingProductForgetsTheChoice) {
    // A successful activation first, so that the empty values below prove the choice was cleared
    // and not merely never set.
    Activate({});
    EXPECT_FALSE(ActiveProfile->Activate("CMP-1", "APP-GONE"));
    EXPECT_EQ(ActiveProfile->ActiveCompanyUIN, "");
    EXPECT_EQ(MainOptions->Items("Active Company"), "");
    EXPECT_EQ(MainOptions->Items("Active Product"), "");
}
