/*
 * Holds the data and the text rules behind the product and company editors, apart from any widget.
 * The binding tables tie each profile key to a control name and a rule, and the item lists supply
 * fixed choices. The functions split and join stored values, convert file sizes, and find, list
 * and delete keys in a profile by the form of their names. They keep no state between calls: what
 * they change is the profile passed in. User-defined keys are those left over once the known field
 * keys and the plain description keys are taken out, and reading and writing them rest on that
 * same test.
 */
#include "desktop/editors/classic/unitClassicEditorRules.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/controls/unitStdMessages.h"
#include "platform/rtl/SysUtils.h"

namespace {

using enum TBindRule;

// The product form's bound keys; the description texts of each language and
// the keys written on every save are handled by the form's save steps.
constexpr TBinding kProductBindings[] = {
    {"Velocast/Product_UIN", "editUIN", Text},
    {"Company_Info/Contact_Info/Author_First_Name", "editAuthorFName", Unicode},
    {"Company_Info/Contact_Info/Author_Last_Name", "editAuthorLName", Unicode},
    {"Company_Info/Contact_Info/Author_Email", "editAuthorEmail", Text},
    {"Program_Info/Program_Name", "editProgramName", Unicode},
    {"Program_Info/Program_Version", "editVersion", Text},
    {"Program_Info/Program_Release_Month", "editReleaseM", Text},
    {"Program_Info/Program_Release_Day", "editReleaseD", Text},
    {"Program_Info/Program_Release_Year", "editReleaseY", Text},
    {"Program_Info/Program_Cost_Dollars", "editCostDollars", Text},
    {"Program_Info/Program_Cost_Other", "editCostOther", Text},
    {"Program_Info/Program_Cost_Other_Code", "cbCostOtherCode", Currency},
    {"Program_Info/Program_Category_Class", "cbCategoryClass", ListOrNone},
    {"Program_Info/Program_Categories", "lbCategories", Categories},
    {"Program_Info/Program_OS_Support", "cbOperatingSystems", OSCheckList},
    {"Program_Info/Program_Language", "cbLanguages", LanguageList},
    {"Program_Info/Includes_JAVA_VM", "cbIncludeJava", CheckYN},
    {"Program_Info/Includes_VB_Runtime", "cbIncludeVB", CheckYN},
    {"Program_Info/Includes_DirectX", "cbIncludeDirectX", CheckYN},
    {"Program_Info/Program_Type", "cbType", ListOrFirst},
    {"Program_Info/Program_Release_Status", "cbStatus", ListOrNone},
    {"Program_Info/Program_Install_Support", "cbInstallSupport", ListOrNone},
    {"Program_Info/Program_Change_Info", "memoRecentChanges", Unicode},
    {"Program_Info/Program_System_Requirements", "editSystemReq", Unicode},
    {"Program_Info/Limitations", "editLimitations", Unicode},
    {"Program_Info/Awards", "memoAwards", Unicode},
    {"Program_Info/File_Info/Filename_Versioned", "editFileName", Text},
    {"Program_Info/File_Info/Filename_Previous", "editFileNamePrev", Text},
    {"Program_Info/File_Info/Filename_Generic", "editFileNameGeneric", Text},
    {"Program_Info/File_Info/Filename_Long", "editFileNameLong", Text},
    {"Program_Info/File_Info/File_Size_Bytes", "editSize", Text},
    {"Program_Info/File_Info/File_Size_K", "editSizeK", Text},
    {"Program_Info/File_Info/File_Size_MB", "editSizeMB", Text},
    {"Program_Info/Expire_Info/Has_Expire_Info", "cbHasExpireInfo", CheckYN},
    {"Program_Info/Expire_Info/Expire_Count", "editExpireCount", Text},
    {"Program_Info/Expire_Info/Expire_Based_On", "rbDays", ExpireBasedOn},
    {"Program_Info/Expire_Info/Expire_Other_Info", "editExpireInfo", Text},
    {"Program_Info/Expire_Info/Expire_Month", "editExpirationM", Text},
    {"Program_Info/Expire_Info/Expire_Day", "editExpirationD", Text},
    {"Program_Info/Expire_Info/Expire_Year", "editExpirationY", Text},
    {"Web_Info/Application_URLs/Application_Info_URL", "editURLAppInfo", Text},
    {"Web_Info/Application_URLs/Application_Order_URL", "editURLAppOrder", Text},
    {"Web_Info/Application_URLs/Application_Screenshot_URL", "editURLScreenShot", Text},
    {"Web_Info/Application_URLs/Application_Icon_URL", "editURLPrgIcon", Text},
    {"Web_Info/Application_URLs/Application_XML_File_URL", "editURLXML", Text},
    {"Web_Info/Download_URLs/Primary_Download_URL", "editURLPrimaryDL", Text},
    {"Web_Info/Download_URLs/Secondary_Download_URL", "editURLSecondaryDL", Text},
    {"Web_Info/Download_URLs/Additional_Download_URL_1", "editURLDL1", Text},
    {"Web_Info/Download_URLs/Additional_Download_URL_2", "editURLDL2", Text},
    {"Permissions/Distribution_Permissions", "memoDistributionAgreements", Unicode},
    {"Permissions/EULA", "memoEULA", Unicode},
    {"Press_Release/Headline", "memoPressReleaseHeadline", Unicode},
    {"Press_Release/Summary", "memoPressReleaseSummary", Unicode},
    {"Press_Release/Press_Release", "memoPressRelease", Unicode},
    {"Simtel/Simtel_Platform", "cbSimtel_Platform", ListBlankFirst},
    {"Simtel/Simtel_Category", "cbSimtel_Category", ListBlankFirst},
    {"Delphi/D1", "cbDELPHI_D1", CheckBool},
    {"Delphi/D2", "cbDELPHI_D2", CheckBool},
    {"Delphi/D3", "cbDELPHI_D3", CheckBool},
    {"Delphi/D4", "cbDELPHI_D4", CheckBool},
    {"Delphi/D5", "cbDELPHI_D5", CheckBool},
    {"Delphi/D6", "cbDELPHI_D6", CheckBool},
    {"Delphi/D7", "cbDELPHI_D7", CheckBool},
    {"Delphi/BCB1", "cbDELPHI_BCB1", CheckBool},
    {"Delphi/BCB3", "cbDELPHI_BCB3", CheckBool},
    {"Delphi/BCB4", "cbDELPHI_BCB4", CheckBool},
    {"Delphi/BCB5", "cbDELPHI_BCB5", CheckBool},
    {"Delphi/BCB6", "cbDELPHI_BCB6", CheckBool},
    {"Delphi/K1", "cbDELPHI_K1", CheckBool},
    {"Delphi/D1_URL", "editDELPHI_D1_URL", Text},
    {"Delphi/D2_URL", "editDELPHI_D2_URL", Text},
    {"Delphi/D3_URL", "editDELPHI_D3_URL", Text},
    {"Delphi/D4_URL", "editDELPHI_D4_URL", Text},
    {"Delphi/D5_URL", "editDELPHI_D5_URL", Text},
    {"Delphi/D6_URL", "editDELPHI_D6_URL", Text},
    {"Delphi/D7_URL", "editDELPHI_D7_URL", Text},
    {"Delphi/BCB1_URL", "editDELPHI_BCB1_URL", Text},
    {"Delphi/BCB3_URL", "editDELPHI_BCB3_URL", Text},
    {"Delphi/BCB4_URL", "editDELPHI_BCB4_URL", Text},
    {"Delphi/BCB5_URL", "editDELPHI_BCB5_URL", Text},
    {"Delphi/BCB6_URL", "editDELPHI_BCB6_URL", Text},
    {"Delphi/K1_URL", "editDELPHI_K1_URL", Text},
    {"Delphi/K2_URL", "editDELPHI_K2_URL", Text},
    {"Delphi/K3_URL", "editDELPHI_K3_URL", Text},
    {"Delphi/Type", "cbDELPHI_Type", ListOrNone},
    {"Delphi/Source", "cbDELPHI_Source", ListOrNone},
    {"Delphi/File_Location", "cbDELPHI_File_Location", ListOrNone},
    {"Delphi/Price", "editDELPHI_Price", Text},
    {"Delphi/Link_URL", "editDELPHI_Link_URL", Text},
    {"Delphi/Download_URL", "editDELPHI_Download_URL", Text},
    {"Delphi/Version", "editDELPHI_Version", Text},
    {"Delphi/Notes", "memoDELPHI_Notes", Text},
    {"PADRING/PADRING", "memoPadring", Text},
    {"Velocast/Search_String", "editSearchString", Unicode},
    {"Velocast/Search_String_Unique", "editSearchStringUnique", Unicode},
    {"Velocast/Press_Release_Search_String", "editPressReleaseSearchString", Unicode},
    {"Velocast/NewsFeed_Search_String", "editNewsFeedSearchString", Unicode},
    {"Velocast/Search_Engine_Search_String", "editSearchEnginesSearchString", Unicode},
    {"Velocast/Publish_on_CD", "cbPublishOnCD", CheckBool},
    {"Velocast/Comments_For_Reviewer", "memoCommentsForReviewer", Unicode},
    {"Velocast/Backlink", "editBacklink", CodePage},
};

// The control names must equal the object names on the form: a row whose control is not found is
// neither loaded nor saved, and no message is given. The name "editUIN" occurs in the product
// table too, which works because the lookup is confined to the form passed in.
constexpr TBinding kCompanyBindings[] = {
    {"Velocast/Company_UIN", "editUIN", Text},
    {"Company_Info/Company_Name", "editCompanyName", Unicode},
    {"Company_Info/Address_1", "editAddress1", Unicode},
    {"Company_Info/Address_2", "editAddress2", Unicode},
    {"Company_Info/City_Town", "editCityTown", Unicode},
    {"Company_Info/State_Province", "cbState", EditableList},
    {"Company_Info/Zip_Postal_Code", "editZip", Unicode},
    {"Company_Info/Country", "cbCountry", Country},
    {"Company_Info/Company_WebSite_URL", "editURL", Text},
    {"Company_Info/Contact_Info/Contact_First_Name", "editContactFName", Unicode},
    {"Company_Info/Contact_Info/Contact_Last_Name", "editContactLName", Unicode},
    {"Company_Info/Contact_Info/Contact_Email", "editContactEmail", Text},
    {"Company_Info/Support_Info/Sales_Email", "editEmailSales", Text},
    {"Company_Info/Support_Info/Support_Email", "editEmailSupport", Text},
    {"Company_Info/Support_Info/General_Email", "editEmailGeneral", Text},
    {"Company_Info/Support_Info/Sales_Phone", "editPhoneSales", Text},
    {"Company_Info/Support_Info/Support_Phone", "editPhoneSupport", Text},
    {"Company_Info/Support_Info/General_Phone", "editPhoneGeneral", Text},
    {"Company_Info/Support_Info/Fax_Phone", "editFax", Text},
    {"ASP/ASP_Member", "cbIsAspMember", CheckYNExact},
    {"ASP/ASP_Member_Number", "editASPMemberNumber", Text},
    {"OISV/OISV_Member", "cbIsOISVMember", CheckYNExact},
    {"OISV/OISV_Member_Number", "editOISVMemberNumber", Text},
};

// A list bound with ListOrNone is matched exactly and with case, so rewording an item here would
// turn values stored with the old wording into unlisted ones.
constexpr const char* kReleaseStatus[] = {"Major Update", "Minor Update", "New Release",
                                          "Beta",         "Alpha",        "Media Only"};
constexpr const char* kInstallSupport[] = {"Install and Uninstall", "Install Only",
                                           "No Install Support", "Uninstall Only"};
// The blank entry has to stay first: the platform row uses ListBlankFirst, which saves item 0 as
// an empty value. The other items are stored with their full text, description included.
constexpr const char* kSimtelPlatform[] = {
    "Select - Other Platform (blank)",
    "win3 - Windows 3.x 16-bit",
    "win95 - Win95/Win98/WinME",
    "winnt - Windows NT / Windows 2000",
    "winxp - Windows XP",
    "handheld - Handheld Computing (Palm OS, Pocket PC, Windows CE, etc.)"};
constexpr const char* kDelphiType[] = {"Freeware", "Shareware", "Commercial"};
constexpr const char* kDelphiSource[] = {"Included", "After purchase/registration", "On request",
                                         "None", "N/A"};
constexpr const char* kDelphiFileLocation[] = {"Uploaded or will be soon", "Please, download it",
                                               "Link (no download count)",
                                               "Sent/Sending via e-mail", "Just additional info"};

// USD stands ahead of the otherwise roughly alphabetical codes.
constexpr const char* kCurrencies[] = {
    "USD", "AED", "AFA", "ALL", "AMD", "ANG", "AOR", "ARS", "AUD", "AWG", "AZM", "BAK", "BBD",
    "BDT", "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYR", "BZD",
    "CAD", "CDF", "CHF", "CLP", "CNY", "COP", "CRC", "CSD", "CZK", "CUP", "CVE", "CYP", "DJF",
    "DKK", "DOP", "DZD", "EEK", "EGP", "ERN", "ETB", "EUR", "FJD", "FKP", "GBP", "GEL", "GHC",
    "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "INR",
    "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD",
    "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LTL", "LVL", "LYD", "MAD", "MDL", "MGA",
    "MGF", "MKD", "MMK", "MNT", "MOP", "MRO", "MTL", "MUR", "MVR", "MWK", "MXN", "MYR", "MZM",
    "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN",
    "PYG", "QAR", "ROL", "RUB", "RWF", "SAR", "SBD", "SCR", "SDD", "SEK", "SGD", "SHP", "SIT",
    "SKK", "SLL", "SOS", "SRD", "STD", "SVC", "SYP", "SZL", "THB", "TJS", "TMM", "TND", "TOP",
    "TRL", "TTD", "TWD", "TZS", "UAH", "UGX", "UYU", "UZS", "VEB", "VND", "VUV", "WST", "XAF",
    "XCD", "XOF", "XPF", "YER", "ZAR", "ZMK", "ZWD"};

// Old code first, its replacement second. Each replacement is in kCurrencies and is not itself an
// old code here, so a single lookup is enough.
constexpr std::pair<const char*, const char*> kObsoleteCurrencies[] = {
    {"AON", "AOR"}, {"ARP", "ARS"}, {"AWF", "AWG"}, {"BGL", "BGN"}, {"BTR", "BTN"}, {"PLZ", "PLN"},
    {"RUR", "RUB"}, {"SBL", "SBD"}, {"SRG", "SRD"}, {"TJR", "TJS"}, {"XAG", "XAF"}};

// The included file has to consist of string literals separated by commas, as it is pasted between
// these braces.
constexpr const char* kCategoryClasses[] = {
#include "desktop/editors/classic/unitCategoryClasses.inc"
};

// Each suffix brings its own leading slash, since DescriptionKeys puts it right behind the
// language name.
constexpr const char* kDescriptionSuffixes[] = {"/Keywords",      "/Char_Desc_45",
                                                "/Char_Desc_80",  "/Char_Desc_250",
                                                "/Char_Desc_450", "/Char_Desc_2000"};

// The underscore at the end makes the difference: "Char_Desc_80_" is found in "Char_Desc_80_Games"
// but not in the plain key "Char_Desc_80", which belongs to the form's own fields.
constexpr const char* kGroupedDescriptionMarks[] = {
    "Char_Desc_45_", "Char_Desc_80_", "Char_Desc_250_", "Char_Desc_450_", "Char_Desc_2000_"};

// Compares with case, unlike StartsWithText below; profile key prefixes other than "Runtime/" go
// through this one.
bool StartsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin());
}

bool StartsWithText(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

std::string FixedTwo(double v) {
    return PlainFloatText(v, 'f', 2);
}

// The number may be used only after a true result; blanks around it are allowed.
bool ParseInt64(const std::string& text, int64_t& v) {
    return TryParseDecimal(Trim(text), v);
}

// Either decimal mark: sizes typed in a comma locale still count.
bool ParseNumber(const std::string& text, double& v) {
    // Works on a copy, so the typed text keeps its comma: "1,5" is parsed as "1.5". Infinity and
    // NaN are turned down because the callers go on to round the number to an integer.
    std::string t = Trim(text);
    std::replace(t.begin(), t.end(), ',', '.');
    return TryParsePlainFloat(t, v) && std::isfinite(v);
}

}  // namespace

// The span points to a table with static storage, so it stays valid for the whole run; the same
// goes for the list functions below.
std::span<const TBinding> ProductEditorBindings() {
    return kProductBindings;
}
std::span<const TBinding> CompanyEditorBindings() {
    return kCompanyBindings;
}

std::span<const char* const> ReleaseStatusItems() {
    return kReleaseStatus;
}
std::span<const char* const> InstallSupportItems() {
    return kInstallSupport;
}
std::span<const char* const> SimtelPlatformItems() {
    return kSimtelPlatform;
}
std::span<const char* const> CategoryClassItems() {
    return kCategoryClasses;
}
std::span<const char* const> CurrencyCodeItems() {
    return kCurrencies;
}
std::span<const char* const> DelphiTypeItems() {
    return kDelphiType;
}
std::span<const char* const> DelphiSourceItems() {
    return kDelphiSource;
}
std::span<const char* const> DelphiFileLocationItems() {
    return kDelphiFileLocation;
}

// Gives the blank choice followed by the non-empty lines of the file. When the file cannot be
// opened the result is the blank choice alone, so item 0 is there in any case, as the
// ListBlankFirst rule of the category row needs.
std::vector<std::string> LoadSimtelCategoryItems(const std::string& FileName) {
    std::vector<std::string> items{SimtelCategoryBlank};
    // A save of it cut short is put right first; where it cannot be, the
    // user is told where its old content is, and the file is read as it stands.
    if (const std::string note = RecoverInterruptedSave(FileName); !note.empty()) ShowWarning(note);
    // Opened only after the recovery step, which may still change the file. In binary mode a CR
    // can remain at the end of a line; trimming takes it off.
    std::ifstream in(FileName, std::ios::binary);
    std::string line;
    // A category list is a few kilobytes; a longer file is not one.
    while (items.size() < 2000 && std::getline(in, line)) {
        line = Trim(line);
        if (!line.empty()) items.push_back(line);
    }
    return items;
}

// Matches with case and returns an unknown or current code unchanged, so it can be applied to any
// stored value, and more than once.
std::string ReplaceObsoleteCurrency(const std::string& Code) {
    for (const auto& [from, to] : kObsoleteCurrencies)
        if (Code == from) return to;
    return Code;
}

// Accepts line breaks, commas and semicolons alike, in any mixture. "Games;Arcade\r\n, Puzzle"
// gives Games, Arcade and Puzzle: the empty pieces between neighbouring separators are dropped and
// blanks at the ends are trimmed. Duplicates are kept, and so is the order.
std::vector<std::string> SplitCategories(const std::string& Value) {
    std::vector<std::string> out;
    std::string piece;
    auto flush = [&] {
        std::string t = Trim(piece);
        if (!t.empty()) out.push_back(std::move(t));
        piece.clear();
    };
    for (char c : Value) {
        if (c == '\r' || c == '\n' || c == ',' || c == ';')
            flush();
        else
            piece += c;
    }
    // The last piece has no separator behind it and would be lost without this call.
    flush();
    return out;
}

// Splits at commas only, trims each piece and drops empty ones, so " , " gives an empty result.
std::vector<std::string> SplitCommaList(const std::string& Value) {
    std::vector<std::string> out;
    size_t start = 0;
    // The test is "<=" so that the end of the text acts as one last comma. For "a,b" start runs 0,
    // 2, 4 and the loop ends, as 4 is past the size of 3. For an empty text it makes one pass,
    // whose empty piece is skipped.
    while (start <= Value.size()) {
        size_t comma = Value.find(',', start);
        if (comma == std::string::npos) comma = Value.size();
        std::string t = Trim(Value.substr(start, comma - start));
        if (!t.empty()) out.push_back(std::move(t));
        start = comma + 1;
    }
    return out;
}

// The field being typed in gets its text back untouched, so that it is not reformatted under the
// user's cursor. The other two are derived from it, or come back empty when the text is no usable
// number. For 1572864 bytes they are "1536" and "1.50".
TSizeTexts RecomputeSizes(TSizeSource Changed, const std::string& Text) {
    TSizeTexts s;
    switch (Changed) {
        case TSizeSource::Bytes: {
            s.Bytes = Text;
            int64_t b = 0;
            if (ParseInt64(Text, b)) {
                // Integer division cuts off the rest: 1535 bytes give "1". The MB text is computed
                // from the bytes and not from this shortened figure.
                s.K = std::to_string(b / 1024);
                s.MB = FixedTwo(double(b) / 1048576.0);
            }
            break;
        }
        case TSizeSource::K: {
            s.K = Text;
            // 2^53 times 1024 is 2^63, one more than int64_t can hold, hence the strict comparison
            // below.
            int64_t k = 0;
            // Beyond this the byte count would not fit.
            if (ParseInt64(Text, k) && k < (int64_t(1) << 53) && k > -(int64_t(1) << 53)) {
                s.Bytes = std::to_string(k * 1024);
                s.MB = FixedTwo(double(k) / 1024.0);
            }
            break;
        }
        case TSizeSource::MB: {
            s.MB = Text;
            double mb = 0;
            // The limit keeps llround in range: 8.0e12 times 1048576 is about 8.39e18, below the
            // int64_t maximum of about 9.22e18. "1,5" gives 1572864 bytes and 1536 K. Both are
            // rounded here, whereas the step from bytes to K cuts off.
            if (ParseNumber(Text, mb) && std::fabs(mb) < 8.0e12) {
                s.Bytes = std::to_string(std::llround(mb * 1048576.0));
                s.K = std::to_string(std::llround(mb * 1024.0));
            }
            break;
        }
    }
    return s;
}

// Uses the same divisions as the Bytes case of RecomputeSizes, so a measured file and a typed byte
// count show the same texts.
TSizeTexts SizesOfFile(int64_t Bytes) {
    return {std::to_string(Bytes), std::to_string(Bytes / 1024),
            FixedTwo(double(Bytes) / 1048576.0)};
}

// Strips a version number from the end of a file name and keeps the extension. "setup-1.2.exe"
// splits into "setup-1.2" and ".exe"; the characters 2, dot, 1 and hyphen are removed in turn,
// which leaves "setup.exe". Digits before a letter stay, as in "mp3tool.exe".
std::string GenericFileName(const std::string& FileName) {
    const size_t dot = FileName.rfind('.');
    // A dot in first place does not begin an extension, so ".profile" counts as a name without
    // one.
    const bool hasExt = dot != std::string::npos && dot > 0;
    std::string base = hasExt ? FileName.substr(0, dot) : FileName;
    const std::string ext = hasExt ? FileName.substr(dot) : std::string();
    // Stops when the name is used up: "123.zip" leaves just ".zip".
    while (!base.empty()) {
        const char c = base.back();
        if (c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
            base.pop_back();
        else
            break;
    }
    return base + ext;
}

// Puts a text on one line. "one\r\n\r\ntwo" becomes "one two", with a single blank for the whole
// run, while "one\ntwo" becomes "onetwo", as a run without a CR leaves nothing behind. Other
// characters, blanks included, pass unchanged.
std::u16string OneParagraph(const std::u16string& Text) {
    std::u16string out;
    out.reserve(Text.size());
    size_t i = 0;
    while (i < Text.size()) {
        const char16_t c = Text[i];
        if (c != u'\r' && c != u'\n') {
            out += c;
            ++i;
            continue;
        }
        // A run of line breaks keeps at most one CR (a blank); LFs go.
        bool cr = false;
        while (i < Text.size() && (Text[i] == u'\r' || Text[i] == u'\n')) {
            cr = cr || Text[i] == u'\r';
            ++i;
        }
        if (cr) out += u' ';
    }
    return out;
}

// English heads the list even when the profile has no description in it; the others follow in the
// order in which their first key appears. Names differing only in case count as different
// languages.
std::vector<std::string> DescriptionLanguages(const TOptionsList& Profile) {
    std::vector<std::string> out{"English"};
    static constexpr std::string_view prefix = "Program_Descriptions/";
    for (int i = 0; i < Profile.Count(); ++i) {
        const std::string name = Profile.Names(i);
        if (!StartsWith(name, prefix)) continue;
        // The language is what stands between the prefix and the next slash:
        // "Program_Descriptions/German/Keywords" gives "German". A key without that second slash,
        // or with nothing before it, names no language and is passed over.
        const size_t slash = name.find('/', prefix.size());
        if (slash == std::string::npos) continue;
        const std::string lang = name.substr(prefix.size(), slash - prefix.size());
        if (lang.empty()) continue;
        if (std::find(out.begin(), out.end(), lang) == out.end()) out.push_back(lang);
    }
    return out;
}

// Builds the names only, in the order of the suffix table, whether or not a profile has such keys.
std::vector<std::string> DescriptionKeys(const std::string& Language) {
    std::vector<std::string> out;
    for (const char* s : kDescriptionSuffixes)
        out.push_back("Program_Descriptions/" + Language + s);
    return out;
}

void DeleteDescriptionLanguage(TOptionsList& Profile, const std::string& Language) {
    // The closing slash keeps the match to the whole name; without it, deleting "English" would
    // also take the keys of a language called "English2".
    const std::string prefix = "Program_Descriptions/" + Language + "/";
    // Backwards, because deleting an entry moves the later ones down.
    for (int i = Profile.Count() - 1; i >= 0; --i)
        if (StartsWith(Profile.Names(i), prefix)) Profile.Delete(i);
}

// Sorts keys into the user's own and those the program knows. FieldKeys may be null, and then no
// key is ruled out as a known field. Under "Program_Descriptions/" only grouped keys are the
// user's: ".../English/Char_Desc_80_Games" is, ".../English/Char_Desc_80" is not.
bool IsUserDefinedKey(const std::string& Key, const TStrings* FieldKeys) {
    if (Key.empty()) return false;
    // A known key may stand in the list as a bare line or as the name part of a "name=value" line,
    // so both lookups are needed.
    if (FieldKeys && (FieldKeys->IndexOf(Key) >= 0 || FieldKeys->IndexOfName(Key) >= 0))
        return false;
    if (StartsWith(Key, "Program_Descriptions/")) {
        for (const char* mark : kGroupedDescriptionMarks)
            if (Key.find(mark) != std::string::npos) return true;
        return false;
    }
    return true;
}

// Keys under "Runtime/" are shown by UserDefinedRows but refused here. The prefix is compared
// without case, so another capitalization does not get round the rule.
bool IsWritableUserDefinedKey(const std::string& Key, const TStrings* FieldKeys) {
    return !StartsWithText(Key, "Runtime/") && IsUserDefinedKey(Key, FieldKeys);
}

std::vector<std::pair<std::string, std::string>> UserDefinedRows(const TOptionsList& Profile,
                                                                 const TStrings* FieldKeys) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < Profile.Count(); ++i) {
        std::string name = Profile.Names(i);
        // The value is fetched by index and not by name, so entries sharing a name each keep their
        // own value.
        if (IsUserDefinedKey(name, FieldKeys))
            rows.emplace_back(std::move(name), Profile.GetValueByIndex(i));
    }
    // Sorts by the plain character codes, so capitals come before small letters. Being stable, the
    // sort keeps equal names in profile order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return rows;
}

// Makes the writable user-defined keys of the profile match the rows: first the existing keys are
// updated or deleted, then every row is written, which adds the new ones. A key absent from Rows
// is deleted, so callers have to pass the complete set and not just the changed rows.
void ApplyUserDefinedRows(TOptionsList& Profile,
                          const std::vector<std::pair<std::string, std::string>>& Rows,
                          const TStrings* FieldKeys) {
    // Ignores case and returns the first match, as a pointer into Rows that holds as long as Rows
    // is not altered.
    auto rowOf = [&](const std::string& name) -> const std::string* {
        for (const auto& [n, v] : Rows)
            if (SameText(n, name)) return &v;
        return nullptr;
    };
    // Backwards, since an entry may vanish during the walk through Delete.
    for (int i = Profile.Count() - 1; i >= 0; --i) {
        const std::string name = Profile.Names(i);
        // Keys the grid lists but may not write ("Runtime/") stay as they are.
        if (!IsWritableUserDefinedKey(name, FieldKeys)) continue;
        if (const std::string* v = rowOf(name))
            Profile.SetItems(name, *v);
        else
            Profile.Delete(i);
    }
    // Goes through the same filter as the first pass, so a row named like a known field or a
    // "Runtime/" key is ignored, as is one with a blank name.
    for (const auto& [name, value] : Rows)
        if (!Trim(name).empty() && IsWritableUserDefinedKey(name, FieldKeys))
            Profile.SetItems(name, value);
}

// Each entry of the section has a country's main name as its name and a comma-separated list of
// spellings as its value. With an entry "Germany" holding "Deutschland, BRD", a stored "
// deutschland" gives "Germany". Both sides are in lower case and trimmed before they are compared.
// An empty result covers no match, an empty input, a missing section and a null list alike.
std::string MatchCountrySpelling(const std::string& Stored, TMultiOptions* ListVariables) {
    const std::string wanted = LowerCase(Trim(Stored));
    if (wanted.empty() || !ListVariables) return {};
    TOptionsList* section = ListVariables->GetItemByID("Company_Info/Country");
    if (!section) return {};
    for (int i = 0; i < section->Count(); ++i) {
        const std::string name = section->Names(i);
        if (name.empty()) continue;
        // Only the spellings are compared, not the main name itself; ShowBinding has already
        // looked for that by its exact text.
        for (const std::string& spelling : SplitCommaList(LowerCase(section->GetValueByIndex(i))))
            if (spelling == wanted) return name;
    }
    return {};
}

// Only empty keys receive the program name; a search string already present stays, even after the
// program is renamed.
void FillEmptySearchStrings(TOptionsList& Product) {
    const std::string name = Product.Items("Program_Info/Program_Name");
    for (const char* key : {"Velocast/Search_String", "Velocast/Search_String_Unique"})
        if (Product.Items(key).empty()) Product.SetItems(key, name);
}

// Writes marks only for the parts flagged as changed. The padring mark follows the text in both
// directions, so emptying it turns "Y" into "N", while the Simtel mark is only ever set.
void ApplyProductSaveConstants(TOptionsList& Product, const TFormsChanged& Changed,
                               bool PadringHasText) {
    if (Changed.Simtel) {
        Product.SetItems("Simtel/Simtel_FORM", "Y");
        Product.SetItems("Simtel/SIMTEL_FORM_VER", "1.6 11/26/2002");
    }
    if (Changed.Padring) Product.SetItems("PADRING/PADRING_FORM", PadringHasText ? "Y" : "N");
}

// As with Simtel, the marks are set to "Y" and not taken back here.
void ApplyCompanySaveConstants(TOptionsList& Company, const TFormsChanged& Changed) {
    if (Changed.ASP) Company.SetItems("ASP/ASP_FORM", "Y");
    if (Changed.OISV) Company.SetItems("OISV/OISV_FORM", "Y");
}

// True when the version changed and the setting does not forbid it. The versions are compared as
// texts, so going from "1.0" to "1.00" is a change. With a null Config there is no such setting
// and a change is enough.
bool DropsStatusOverride(const std::string& StoredVersion, const std::string& NewVersion,
                         const TOptionsList* Config) {
    if (NewVersion == StoredVersion) return false;
    return !(Config && Config->GetBool("DO_NOT_DROP_OVERRIDE"));
}
