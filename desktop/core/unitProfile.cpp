/*
 * Joins one company record and one product record into a single list of named fields, so that
 * templates can look up any field in one place, and takes the list apart again on saving. Activate
 * picks the pair from its arguments or the remembered settings, loads both into the shared lists,
 * merges them with their side lists, renames outdated keys, and then adds derived and runtime
 * fields. Save runs the other way: it refills the same cached records and hands them to the
 * database. Outdated keys are written back before derived fields are added, so that order must
 * stay.
 */
#include "desktop/core/unitProfile.h"

#include "base/unitStrUtils.h"
#include "base/unitTemplateVars.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitVarilex.h"
#include "platform/rtl/SysUtils.h"

std::unique_ptr<TProfile> ActiveProfile;
// Called, when set, as the last step of a successful Activate. The early failure returns skip it,
// so a listener is not told that a load failed.
std::function<void()> ProfileChangedHook;

namespace {

// One renaming step for MoveRetiredKeys, which deletes the old field in either case and carries
// its value over only when a new key is given.
struct TRetiredKey {
    const char* Old;
    const char* New;  // nullptr: the value is dropped
};

constexpr TRetiredKey RetiredKeys[] = {
    {"Affiliates_FORM_VER", nullptr},
    {"Simtel/Simtel_Email", "Simtel/Simtel_Agent"},
    {"Simtel/Simtel_Win31_Category", nullptr},
    {"Simtel/Simtel_WinXX_Category", "Simtel/Simtel_Category"},
    {"Velocast/Regsoft_Order_Page", "Affiliates/Affiliates_Regsoft_Order_Page"},
    {"Velocast/RegNow_Order_Page", "Affiliates/Affiliates_Regnow_Order_Page"},
    {"Velocast/Regsoft_Company_ID", "Affiliates/Affiliates_Regsoft_Vendor_ID"},
    {"Velocast/Regnow_Company_ID", "Affiliates/Affiliates_Regnow_Vendor_ID"},
    {"Velocast/Regsoft_Product_ID", "Affiliates/Affiliates_Regsoft_Product_ID"},
    {"Velocast/Regnow_Product_ID", "Affiliates/Affiliates_Regnow_Product_ID"},
    {"PADRING", "PADRING/PADRING"},
    {"Velocast/Additional_Categories", nullptr},
    {"Velocast/Program_Name_Aliases", nullptr},
};

// Links a collective system name to the single systems under it. AddRuntimeFields uses a row in
// both directions: a listed member turns on the family's flag, but a listed family turns on its
// members only where Implies is set. So "Win2000" also flags "Windows2000", while "WinServer"
// leaves "Windows2003" alone.
struct TOSFamily {
    bool Implies;  // the family implies its members
    const char* Family;
    std::vector<const char*> Members;
};

const std::vector<TOSFamily>& OSFamilies() {
    static const std::vector<TOSFamily> families = {
        {true,
         "Palm",
         {"Palm OS 1.0", "Palm OS 2.0", "Palm OS 2.1", "Palm OS 3.0", "Palm OS 3.1", "Palm OS 3.2",
          "Palm OS 4.0", "Palm OS 5.0", "Palm OS 6.0"}},
        {true,
         "Mac OS X",
         {"Mac OS X", "Mac OS X 10.1", "Mac OS X 10.2", "Mac OS X 10.3", "Mac OS X 10.4",
          "Mac OS X 10.5", "Mac OS X 10.6", "Mac OS X 10.7"}},
        {false, "Mac Other", {"Mac Other", "MAC 68k", "Mac PPC", "Mac OS 9"}},
        {true, "Win2000", {"Windows2000"}},
        {false, "WinMobile", {"Windows CE", "Windows Mobile 2003", "Windows Mobile 2005"}},
        {false, "WinServer", {"WinNT 3.x", "WinNT 4.x", "Windows2003"}},
        {true,
         "WinVista",
         {"Windows Vista Starter", "Windows Vista Home Basic", "Windows Vista Home Premium",
          "Windows Vista Business", "Windows Vista Enterprise", "Windows Vista Ultimate"}},
        {true,
         "WinVista x64",
         {"Windows Vista Home Basic x64", "Windows Vista Home Premium x64",
          "Windows Vista Business x64", "Windows Vista Enterprise x64",
          "Windows Vista Ultimate x64"}},
        {false, "WinOther", {"Win 3.1x", "WinME", "Win95", "Windows Media Center Edition 2005"}},
        {false, "Other", {"AS/400", "OS/2", "OS/2 Warp", "OS/2 Warp 4", "RIM", "BEOS"}},
        {false, "WinXP", {"WinXP", "Windows Tablet PC Edition 2005"}},
    };
    return families;
}

std::string Replaced(std::string Text, char From, char To) {
    for (char& c : Text)
        if (c == From) c = To;
    return Text;
}

// A slash separates the elements of a field path, so one inside a system name becomes a backslash,
// and spaces become underscores. "OS/2 Warp 4" gives "Runtime/OS_Flags/isOS\2_Warp_4".
std::string OSFlagKey(const std::string& Name) {
    return "Runtime/OS_Flags/is" + Replaced(Replaced(Name, ' ', '_'), '/', '\\');
}

std::string Flag(bool On) {
    return On ? "TRUE" : "FALSE";
}

// Characters 3 and 4 of a year ("2024" gives "24").
std::string YearShort(const std::string& Year) {
    // A year of two characters or fewer gives an empty text.
    return Year.size() > 2 ? Year.substr(2, 2) : std::string();
}

// Turns a month number into its name and short name. MonthShortList holds name=short lines from
// the first month on, so month "3" takes the line at index 2. An empty month or a missing list
// leaves both text fields as they were.
void SetMonthTexts(TOptionsList& P, const std::string& MonthKey, const std::string& TextKey,
                   const std::string& ShortKey) {
    const std::string month = P.Items(MonthKey);
    if (month.empty() || !MonthShortList) return;
    int32_t m = 0;
    if (TryStrToInt(Trim(month), m) && m >= 1 && m <= MonthShortList->Count())
        P.SetItems(TextKey, MonthShortList->Names(m - 1));
    // Looks up by the text field rather than the number, so a month that is not a valid number
    // still gets a short form when the text field already holds a known name.
    P.SetItems(ShortKey, MonthShortList->Values(P.Items(TextKey)));
}

// Copies the raw lines of Source over Target: a line of a name Target holds
// replaces it, others are appended.
void MergeLines(TOptionsList& Target, const TOptionsList& Source, bool Append) {
    for (int i = 0; i < Source.Count(); ++i) {
        const std::string& line = Source.Get(i);
        // Appending skips the name lookup, which suits the first merge into a list that has just
        // been cleared.
        if (Append) {
            Target.Add(line);
            continue;
        }
        const std::string name = Source.Names(i);
        // A line without a name cannot be matched to an earlier one, so it is added as it stands.
        const int at = name.empty() ? -1 : Target.IndexOfName(name);
        if (at >= 0)
            Target.Put(at, line);
        else
            Target.Add(line);
    }
}

}  // namespace

TProfile::TProfile() = default;
TProfile::~TProfile() = default;

// The section names and the pointers are paired by position. Swapping two pointers would attach a
// list to another list's section.
std::array<TSideList, 5> TProfile::CompanySideLists() {
    return ZipSideLists(CompanySideSections,
                        {&CompanyComments, &CompanySiteLogin, &CompanySitePassword,
                         &CompanySiteAccount, &CompanySMTP});
}

// The pointers must follow the order of ProductSideSections, and a new side list needs its entry
// at the same position in both.
std::array<TSideList, 16> TProfile::ProductSideLists() {
    return ZipSideLists(ProductSideSections,
                        {&ProductSiteLogin, &ProductSitePassword, &ProductComments, &VersionListed,
                         &VersionSubmitted, &VersionAutofound, &DateSubmitted, &SearchResultsShort,
                         &SearchFlag, &ProgramCategory, &StatusOverride, &ProductListings,
                         &VarilexData, &AutosearchInfo, &MARQInfo, &LastMARQResult});
}

namespace {

void AssignList(TOptionsList& To, TOptionsList& From) {
    To.Assign(From);
}

}  // namespace

// Any string list can be the source of the fields, but the side lists are copied only from another
// profile. From any other source they keep their present contents.
void TProfile::Assign(const TStrings& Source) {
    TOptionsList::Assign(Source);
    auto* source = dynamic_cast<const TProfile*>(&Source);
    if (!source) return;
    // The cast is needed because the side list getters are not const; the source is only read
    // through it.
    auto* from = const_cast<TProfile*>(source);
    ForEachSidePair(CompanySideLists(), from->CompanySideLists(), AssignList);
    ForEachSidePair(ProductSideLists(), from->ProductSideLists(), AssignList);
}

// Clears the choice in memory and in the settings together. If the settings kept it, the next
// Activate with empty arguments would try the same unavailable pair again.
void TProfile::ForgetActive() {
    ActiveCompanyUIN.clear();
    ActiveProductUIN.clear();
    if (MainOptions) {
        MainOptions->SetItems("Active Company", "");
        MainOptions->SetItems("Active Product", "");
    }
}

// Drops only the company choice and leaves the merged fields in the list. A later Activate without
// a company UIN then finds no company and forgets the product as well.
void TProfile::ClearActiveCompany() {
    ActiveCompanyUIN.clear();
    if (MainOptions) MainOptions->SetItems("Active Company", "");
}

void TProfile::ClearActiveProduct() {
    ActiveProductUIN.clear();
    if (MainOptions) MainOptions->SetItems("Active Product", "");
}

// Searches the shared list on each call instead of holding a pointer. The record belongs to that
// list, and the result is null when the list does not exist.
TCompany* TProfile::GetActiveCompany() {
    return CompanyList ? CompanyList->FindByUIN(ActiveCompanyUIN) : nullptr;
}

TProduct* TProfile::GetActiveProduct() {
    return ProductList ? ProductList->FindByUIN(ActiveProductUIN) : nullptr;
}

// Returns true when a field with a non-empty value was removed, even if that value was dropped or
// the new key was already filled. Removing an empty field does not count, so it alone does not
// make Activate save.
bool TProfile::MoveRetiredKeys() {
    bool changed = false;
    for (const TRetiredKey& rule : RetiredKeys) {
        const int at = IndexOfName(rule.Old);
        if (at < 0) continue;
        const std::string value = GetValueByIndex(at);
        // A value already stored under the new key wins over the outdated one.
        if (rule.New && Items(rule.New).empty()) SetItems(rule.New, value);
        // The index is looked up again because setting the new key may have changed the positions.
        Delete(IndexOfName(rule.Old));
        if (!value.empty()) changed = true;
    }
    return changed;
}

// Splits a comma-separated text into numbered fields and also stores it with spaces for commas.
// "a, b" gives Key_1 "a", Key_2 "b" and Key_Space "a  b", with two spaces because the original one
// stays.
void SplitKeywords(TOptionsList& P, const std::string& Key) {
    // Commas are single bytes in UTF-8, so the walk over bytes splits the
    // text exactly where a walk over its characters would.
    std::string text = P.Items(Key);
    int n = 1;
    std::string piece;
    // An empty piece between two commas uses up no number. Pieces after the eighth are counted but
    // not stored.
    auto store = [&] {
        if (!piece.empty() && n <= 8) P.SetItems(Key + "_" + std::to_string(n), Trim(piece));
        if (!piece.empty()) ++n;
        piece.clear();
    };
    for (char& c : text) {
        // The comma is overwritten in the text itself, so the _Space field can be written only
        // after the walk has ended.
        if (c == ',') {
            c = ' ';
            store();
        } else {
            piece += c;
        }
    }
    P.SetItems(Key + "_Space", text);
    // The last piece has no comma after it and needs its own call.
    store();
}

// Drops everything but digits, then cuts groups of three. "555-12" gives "555", "12" and an empty
// third part; the size test keeps substr from throwing when the digits run out.
void SplitPhone(TOptionsList& P, const std::string& Key) {
    std::string digits;
    for (char c : P.Items(Key))
        if (c >= '0' && c <= '9') digits += c;
    for (int part = 0; part < 3; ++part)
        P.SetItems(Key + "_Part" + std::to_string(part + 1),
                   digits.size() > size_t(part * 3) ? digits.substr(part * 3, 3) : std::string());
}

// Adds fields calculated from the merged ones. Several steps build on earlier ones, such as the
// release date, which uses the short year set near the top.
void TProfile::AddDerivedFields(TCompany& Company) {
    // The plain text is made from the HTML only when it is empty, so a text entered separately is
    // kept.
    if (Items("Article/Article_Text_Plain").empty())
        SetItems("Article/Article_Text_Plain", DeleteHTMLTags(Items("Article/Article_Text")));
    if (Items("Article/Article_Author_Info_Plain").empty())
        SetItems("Article/Article_Author_Info_Plain",
                 DeleteHTMLTags(Items("Article/Article_Author_Info")));

    SetItems("Program_Info/Program_Release_Year_Short",
             YearShort(Items("Program_Info/Program_Release_Year")));
    SetItems("Program_Info/Expire_Info/Expire_Year_Short",
             YearShort(Items("Program_Info/Expire_Info/Expire_Year")));

    SetMonthTexts(*this, "Program_Info/Program_Release_Month",
                  "Program_Info/Program_Release_Month_Text",
                  "Program_Info/Program_Release_Month_Text_Short");
    SetMonthTexts(*this, "Program_Info/Expire_Info/Expire_Month",
                  "Program_Info/Expire_Info/Expire_Month_Text",
                  "Program_Info/Expire_Info/Expire_Month_Text_Short");

    if (CountryShortList)
        SetItems("Company_Info/Country_Short",
                 CountryShortList->Values(Items("Company_Info/Country")));
    if (StateShortList)
        SetItems("Company_Info/State_Province_Short",
                 StateShortList->Values(Items("Company_Info/State_Province")));

    SetItems("Company_Info/Contact_Info/Author_Full_Name",
             Items("Company_Info/Contact_Info/Author_First_Name") + " " +
                 Items("Company_Info/Contact_Info/Author_Last_Name"));
    SetItems("Company_Info/Contact_Info/Contact_Full_Name",
             Items("Company_Info/Contact_Info/Contact_First_Name") + " " +
                 Items("Company_Info/Contact_Info/Contact_Last_Name"));

    // The keys are gathered first because SplitKeywords adds fields to the list being walked. The
    // length test keeps the subtraction of 9, the length of "/Keywords", from wrapping around on
    // short names.
    std::vector<std::string> keywordKeys;
    for (int i = 0; i < Count(); ++i) {
        const std::string name = Names(i);
        if (name.rfind("Program_Descriptions/", 0) == 0 && name.size() >= 9 &&
            name.compare(name.size() - 9, 9, "/Keywords") == 0)
            keywordKeys.push_back(name);
    }
    for (const std::string& key : keywordKeys) SplitKeywords(*this, key);

    for (const char* key :
         {"Company_Info/Support_Info/Sales_Phone", "Company_Info/Support_Info/Support_Phone",
          "Company_Info/Support_Info/General_Phone", "Company_Info/Support_Info/Fax_Phone"})
        SplitPhone(*this, key);

    // Read from the company record and not from the merged list, where a product field of the same
    // name would have replaced the company's value.
    const std::string login = Company.Items("Velocast/Common_Login");
    const std::string password = Company.Items("Velocast/Common_Password");
    SetItems("Company_Login", login);
    SetItems("Product_Login", login);
    SetItems("Company_Password", password);
    SetItems("Product_Password", password);

    ProcessProfileFieldsInheritance(this, this);

    if (Items("Velocast/Search_String").empty())
        SetItems("Velocast/Search_String", Items("Program_Info/Program_Name"));
    SetItems("Program_Info/Program_Release_Date",
             Items("Program_Info/Program_Release_Month") + "/" +
                 Items("Program_Info/Program_Release_Day") + "/" +
                 Items("Program_Info/Program_Release_Year_Short"));

    // Gives an empty text when the lists or the section are missing, so the callers need to test
    // only for an empty result.
    auto listVar = [](const char* Section, const std::string& Name) -> std::string {
        if (!ListVars) return {};
        TOptionsList* s = ListVars->GetItemByID(Section);
        return s ? s->Items(Name) : std::string();
    };
    const std::string categories = Items("Program_Info/Program_Categories");
    const std::string specific = Items("Program_Info/Program_Specific_Category");
    const std::string klass = Items("Program_Info/Program_Category_Class");
    std::string category = categories;
    if (!categories.empty()) category += ",";
    category += specific;
    const std::string specificVar = listVar("Program_Info/Program_Specific_Category", specific);
    if (!specificVar.empty()) category += "," + specificVar;
    category += klass;
    const std::string classVar = listVar("Program_Info/Program_Category_Class", klass);
    if (!classVar.empty()) category += "," + classVar;
    SetItems("Program_Category", category);
}

// Fills the "Runtime/" fields with TRUE and FALSE texts and today's date. Save leaves names of the
// Runtime section out of the product unless a product section lists them too.
void TProfile::AddRuntimeFields() {
    SetItems("Runtime/IsNew", "TRUE");
    SetItems("Runtime/IsUpdate", "FALSE");
    SetItems("Runtime/IsASPMember", Flag(Items("ASP/ASP_Member") == "Y"));

    std::string support = Items("Program_Info/Program_OS_Support");
    if (!support.empty()) {
        // With a comma at both ends, each name can be searched for together with its separators.
        // "Mac OS X" is then not found inside "Mac OS X 10.1", as a plain search would do. The
        // names must be separated by bare commas, since no spaces are trimmed.
        if (support.front() != ',') support = "," + support;
        if (support.back() != ',') support += ",";
    }
    auto occurs = [&](const std::string& name) {
        return support.find("," + name + ",") != std::string::npos;
    };
    bool vista = false;
    if (OSList)
        for (int i = 0; i < OSList->Count(); ++i) {
            const std::string key = OSFlagKey(OSList->Get(i));
            const bool on = occurs(OSList->Get(i));
            SetItems(key, Flag(on));
            if (on && key.find("Vista") != std::string::npos) vista = true;
        }
    SetItems("Runtime/OS_Flags/isVista", Flag(vista));
    // Must follow the loop over OSList, which writes FALSE for systems that are not listed by name
    // and would otherwise reset the members a family turns on here.
    for (const TOSFamily& row : OSFamilies()) {
        if (occurs(row.Family)) {
            if (row.Implies)
                for (const char* member : row.Members) SetItems(OSFlagKey(member), "TRUE");
            continue;
        }
        // One listed member is enough to turn on the family. With none listed, the flag is not
        // touched.
        for (const char* member : row.Members)
            if (occurs(member)) {
                SetItems(OSFlagKey(row.Family), "TRUE");
                break;
            }
    }

    const std::string languages = Items("Program_Info/Program_Language");
    if (LanguageList)
        for (int i = 0; i < LanguageList->Count(); ++i)
            SetItems("Runtime/Languages/is" + LanguageList->Get(i),
                     Flag(languages.find(LanguageList->Get(i)) != std::string::npos));
    const std::string type = Items("Program_Info/Program_Type");
    if (ReleaseStatusList)
        for (int i = 0; i < ReleaseStatusList->Count(); ++i) {
            const std::string& name = ReleaseStatusList->Get(i);
            SetItems(
                "Runtime/Program_Type_Flags/is" + Replaced(Replaced(name, '/', '\\'), ' ', '_'),
                Flag(type.find(name) != std::string::npos));
        }

    int year = 0, month = 0, day = 0;
    DecodeDate(Now(), year, month, day);
    char buf[8];
    // Month and day are padded to two digits, so month 3 gives "03".
    std::snprintf(buf, sizeof buf, "%02d", month);
    const std::string mm = buf;
    std::snprintf(buf, sizeof buf, "%02d", day);
    const std::string dd = buf;
    const std::string yearShort = std::to_string(year % 100);
    SetItems("Runtime/Current_Date/Year", std::to_string(year));
    SetItems("Runtime/Current_Date/Year_Short", yearShort);
    SetItems("Runtime/Current_Date/Month", mm);
    // Months count from 1 and list positions from 0. The range test also covers a list with fewer
    // than twelve entries.
    if (MonthShortList && month >= 1 && month <= MonthShortList->Count()) {
        const std::string name = MonthShortList->Names(month - 1);
        SetItems("Runtime/Current_Date/Month_Text", name);
        SetItems("Runtime/Current_Date/Month_Text_Short", MonthShortList->Values(name));
    }
    SetItems("Runtime/Current_Date/Day", dd);
    SetItems("Runtime/Current_Date/Date", mm + "/" + dd + "/" + yearShort);
}

// An empty argument means the choice remembered in the settings, so Activate("", "") reloads the
// current pair. The field list is cleared first and stays empty on failure. If either record
// cannot be found, both choices are forgotten.
bool TProfile::Activate(const std::string& CompanyUIN, const std::string& ProductUIN) {
    Clear();
    if (!MainOptions) return false;
    if (!CompanyUIN.empty()) MainOptions->SetItems("Active Company", CompanyUIN);
    if (!ProductUIN.empty()) MainOptions->SetItems("Active Product", ProductUIN);
    ActiveCompanyUIN = MainOptions->Items("Active Company");
    ActiveProductUIN = MainOptions->Items("Active Product");
    if (!CompanyList || !ProductList) return false;

    TCompany* company = nullptr;
    if (!ActiveCompanyUIN.empty()) {
        // The result of loading is not tested; whether the record can be found afterwards decides.
        CompanyList->LoadCompanyToChache(ActiveCompanyUIN);
        company = CompanyList->FindLoaded(ActiveCompanyUIN);
    }
    if (!company) {
        ForgetActive();
        return false;
    }
    TProduct* product = nullptr;
    if (!ActiveProductUIN.empty()) {
        ProductList->LoadProductToChache(ActiveProductUIN);
        product = ProductList->FindByUINExact(ActiveProductUIN);
    }
    if (!product) {
        ForgetActive();
        return false;
    }
    ProductList->LoadAllProductsForCompanyToChache(ActiveCompanyUIN);

    BeginUpdate();
    // The company goes in first and the product second, so that the product's value wins where
    // both have a field of the same name.
    MergeLines(*this, *company, true);
    MergeLines(*this, *product, false);
    EndUpdate();
    // The side lists must be in place before the Save below, because Save copies the profile's
    // side lists back over those of the records.
    ForEachSidePair(CompanySideLists(), company->SideLists(), AssignList);
    ForEachSidePair(ProductSideLists(), product->SideLists(), AssignList);

    const bool moved = MoveRetiredKeys();
    PutProgramNameAliases(this, nullptr, nullptr);
    // Saved before the derived fields exist, so they do not reach the records here. The argument
    // is false because a reactivation would start Activate again from inside itself.
    if (moved) Save(false);

    AddDerivedFields(*company);
    if (AppName != "Mervantis") AddRuntimeFields();
    if (ProfileChangedHook) ProfileChangedHook();
    return true;
}

// Empties the cached company and product and refills them from the merged list, then stores them.
// Returns false when either is not loaded or a database save fails.
bool TProfile::Save(bool Reactivate) {
    const std::string companyKey = Items("Velocast/Company_UIN");
    const std::string productKey = Items("Velocast/Product_UIN");
    TCompany* company = GetActiveCompany();
    if (!company) return false;
    company->Clear();
    company->SetItems("Velocast/Company_UIN", companyKey);
    ForEachSidePair(company->SideLists(), CompanySideLists(), AssignList);

    TProduct* product = GetActiveProduct();
    if (!product) return false;
    product->Clear();
    product->SetItems("Velocast/Product_UIN", productKey);
    product->SetItems("Velocast/Company_UIN", companyKey);
    ForEachSidePair(product->SideLists(), ProductSideLists(), AssignList);

    // The company receives exactly the names of its own sections, and a name absent from the
    // merged list is passed on with whatever Items returns for it.
    THashedStringList companyKeys;
    CollectSectionNames({"Company", "Company/Private"}, companyKeys);
    for (int i = 0; i < companyKeys.Count(); ++i) {
        const std::string& key = companyKeys.Get(i);
        company->SetItems(key, Items(key));
    }
    THashedStringList companyOnly;
    CollectSectionNames({"Company", "Company/Private", "Runtime"}, companyOnly);
    THashedStringList productKeys;
    CollectSectionNames({"Product", "Product/Private"}, productKeys);
    for (int i = 0; i < Count(); ++i) {
        const std::string name = Names(i);
        if (name.empty()) continue;
        // The numbered and _Space keyword fields come from SplitKeywords and are made again on
        // activation. The original "Keywords" field has no underscore after it and is saved.
        if (name.find("Program_Descriptions/") != std::string::npos &&
            name.find("Keywords_") != std::string::npos)
            continue;
        // A name listed for both records goes to both. One that no section knows goes to the
        // product, so an unfamiliar field is kept instead of being lost.
        if (productKeys.IndexOf(name) >= 0 || companyOnly.IndexOf(name) < 0)
            product->SetItems(name, GetValueByIndex(i));
    }

    // The sample company and product are not written to the database. The results start as true so
    // that skipping them counts as success.
    bool companySaved = true, companyChanged = false;
    if (companyKey != SampleCompanyUIN)
        companySaved = SaveCompanyToDatabaseEx(*company, companyChanged);
    bool productSaved = true, productChanged = false;
    if (productKey != SampleProductUIN)
        productSaved = SaveProductToDatabaseEx(*product, productChanged);
    // Reloads only if something was really changed, so that derived fields match the stored data
    // again.
    if (Reactivate && (companyChanged || productChanged)) Activate("", "");
    return companySaved && productSaved;
}

// Fills a path template with the site, language and product values. If anything throws on the way,
// the caller gets the template back unexpanded.
void TProfile::ExpandVarilexPath(const std::string& Template, const std::string& SiteName,
                                 const std::string& SiteUIN, const std::string& Language,
                                 std::string& Result) {
    Result = Template;
    try {
        const std::string site = SiteName.empty() ? "farpost" : SiteName;
        const std::string siteUIN = SiteUIN.empty() ? "SITE-00000000000" : SiteUIN;
        const std::string language = Language.empty() ? "English" : Language;
        std::string code = LowerCase(language);
        // Two languages have a three-letter code; any other keeps its full name in lower case, so
        // "German" leads to "lng-german". The comparison follows the conversion to lower case, so
        // the spelling passed in does not matter.
        if (code == "english") code = "eng";
        if (code == "russian") code = "rus";
        const std::string productUIN = Items("Velocast/Product_UIN");
        TOptionsList vars;
        // Offers each value as given, in lower case and in upper case, so a template can choose by
        // the ending of the variable's name.
        auto three = [&](const std::string& base, const std::string& value) {
            vars.SetItems(base, value);
            vars.SetItems(base + "_LowerCase", LowerCase(value));
            vars.SetItems(base + "_UpperCase", UpperCase(value));
        };
        // Product UIN "P1" with the default site and English gives "p1/site-00000000000/lng-eng/".
        vars.SetItems("VLEXPath", LowerCase(productUIN + "/" + siteUIN + "/lng-" + code + "/"));
        three("SiteUIN", siteUIN);
        // Cuts off the first five characters, such as "SITE-". A UIN of five characters or fewer
        // gives an empty text.
        three("SiteUIN_Short", siteUIN.size() > 5 ? siteUIN.substr(5) : std::string());
        three("SiteLanguage", language);
        // Spaces become underscores before the encoding, so they do not turn up as escapes in the
        // path.
        three("SiteName", URLEncodeParam(Replaced(site, ' ', '_')));
        three("ProductUIN", productUIN);
        three("ProductUIN_Short", productUIN.size() > 5 ? productUIN.substr(5) : std::string());
        Result = InsertVarsByTemplate(Template, vars, true);
    } catch (...) {
        Result = Template;
    }
}
