/*
 * Corrects outdated or malformed values in the product and company profiles being edited. RunEarly
 * handles categories, system order and dates, and RunLate works through a fixed table of further
 * steps, two of which are calls on the shared fields object F. The steps read values from
 * F.Product and F.Company and mostly write back through Store; some first put a question through
 * Ask or give a notice through Warn. FConfirmed is cleared before each step, so what one step
 * leaves there does not reach the next. Some late steps depend on earlier ones, so the table's
 * order matters.
 */
#include "desktop/editors/profile/unitProfileRepairs.h"

#include <map>
#include <vector>

#include "base/unitStrUtils.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitVarilex.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct TRename {
    const char* Old;
    const char* New;
};
// RepairCountry consults these rows only after the value has failed to match the definition's own
// list, and stores the new name without checking it against that list.
constexpr TRename kCountries[] = {
    {"Czech (Rep)", "Czech Republic"},
    {"Bulgaria (Rep)", "Bulgaria"},
    {"China (People's Rep)", "China"},
    {"Congo (Rep)", "Congo"},
    {"Cote d'Ivoire (Rep)", "Cote d'Ivoire"},
    {"Honduras (Rep)", "Honduras"},
    {"Poland (Rep)", "Poland"},
    {"Panama (Rep)", "Panama"},
    {"Hungary (Rep)", "Hungary"},
    {"Fare Islands", "Faroe Islands"},
    {"Yugoslavia5", "Serbia"},
    {"Libyan Jamahiriya", "Libyan Arab Jamahiriya"},
    {"Papua - New Guinea", "Papua New Guinea"},
    {"Saint Christopher/Nevis", "Saint Kitts and Nevis"},
    {"Saint Vincent/Grenadines", "Saint Vincent and the Grenadines"},
    {"St Helena (Islands)", "Saint Helena"},
    {"St Pierre et Miquelon", "Saint Pierre and Miquelon"},
};

// A trailing '/' matches every key that begins with the row.
constexpr const char* kTypographyKeys[] = {
    "Program_Descriptions/",
    "Program_Info/Program_Name",
    "Permissions/Distribution_Permissions",
    "Permissions/EULA",
    "NewsFeed/NewsFeed_Site_Name",
    "NewsFeed/NewsFeed_Title",
    "NewsFeed/NewsFeed_Description_",
    "Article/Article_Title",
    "Article/Article_Summary",
    "Article/Article_Text",
    "Article/Article_Keywords",
    "Site/Site_Site_Title",
    "Site/Site_Keywords",
    "Site/Site_Description_",
};
// The rows that match by their beginning although they end without '/'.
constexpr const char* kTypographyPrefixRows[] = {"NewsFeed/NewsFeed_Description_",
                                                 "Article/Article_Text", "Site/Site_Description_"};

constexpr const char* kObsoleteKeys[] = {
    "Program_Info/Program_Specific_Category",
    "Program_Info/File_Info/Filename_Versioned",
    "Program_Info/File_Info/Filename_Previous",
    "Program_Info/File_Info/Filename_Generic",
    "Program_Info/File_Info/Filename_Long",
    "Program_Info/Includes_JAVA_VM",
    "Program_Info/Includes_VB_Runtime",
    "Program_Info/Includes_DirectX",
    "PADRING",
    "Simtel/Simtel_FORM",
    "Simtel/SIMTEL_FORM_VER",
    "Simtel/Simtel_Platform",
    "Simtel/Simtel_Category",
};

constexpr const char* kCategories = "Program_Info/Program_Categories";
constexpr const char* kOSSupport = "Program_Info/Program_OS_Support";
constexpr const char* kLanguage = "Program_Info/Program_Language";
constexpr const char* kCountry = "Company_Info/Country";

// A row matches by its beginning if it ends in '/' or is listed in kTypographyPrefixRows,
// otherwise only as a whole. So "Article/Article_Text_2" matches, while "Article/Article_Title_2"
// does not.
bool TypographyRowMatches(const std::string& Key) {
    for (const char* row : kTypographyKeys) {
        const std::string r = row;
        bool prefix = !r.empty() && r.back() == '/';
        for (const char* p : kTypographyPrefixRows)
            if (r == p) prefix = true;
        if (prefix ? Key.compare(0, r.size(), r) == 0 : Key == r) return true;
    }
    return false;
}

}  // namespace

// Returns true only when Text changed, which lets callers store nothing otherwise. Both replaced
// characters take a single UTF-16 unit, so going unit by unit cannot split a surrogate pair.
bool FixTypography(std::u16string& Text, bool NewlinesToBlanks) {
    std::u16string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        if (c == u'\u2013')
            out += u'-';
        else if (c == u'\u2019')
            out += u'\'';
        else if (NewlinesToBlanks && c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') {
            out += u' ';
            // Skips the '\n' of the pair, so one line break gives one blank. A lone '\r' or '\n'
            // is copied as it is.
            ++i;
        } else
            out += c;
    }
    if (out == Text) return false;
    Text = std::move(out);
    return true;
}

// Breaks after a separator once the line holds at least Width bytes, so lines can run longer than
// Width and an item is never cut. With ',' and width 3, "ab,cd,ef" becomes "ab,", "cd," and "ef"
// on three lines.
std::string WrapText(const std::string& Text, char Separator, int Width) {
    if (Width >= static_cast<int>(Text.size())) return Text;
    std::string out, line;
    for (char c : Text) {
        line += c;
        if (c == Separator && static_cast<int>(line.size()) >= Width) {
            out += (out.empty() ? "" : "\r\n") + line;
            line.clear();
        }
    }
    if (!line.empty()) out += (out.empty() ? "" : "\r\n") + line;
    return out;
}

TProfileRepairs::TProfileRepairs(TProfileFields& Fields) : F(Fields) {}

void TProfileRepairs::RunEarly() {
    if (!F.Product) return;
    // Each step stands alone: one failing does not stop the others.
    for (auto step : {&TProfileRepairs::RepairCategories, &TProfileRepairs::RepairOSOrder,
                      &TProfileRepairs::RepairDates}) {
        FConfirmed = false;
        try {
            (this->*step)();
        } catch (...) {}
    }
}

// Runs the steps strictly in table order. MoveCompanyDescription must precede RepairTypography,
// which corrects that text in the company profile but has no row for the product's copy.
void TProfileRepairs::RunLate() {
    using Step = void (TProfileRepairs::*)();
    const Step steps[] = {
        &TProfileRepairs::RepairOSSupport,
        &TProfileRepairs::RepairProgramLanguage,
        &TProfileRepairs::RepairDescriptionLanguages,
        nullptr,  // the product's language groups
        &TProfileRepairs::RepairCountry,
        &TProfileRepairs::RepairSecretPhrase,
        &TProfileRepairs::RepairClientEmail,
        &TProfileRepairs::MoveCompanyDescription,
        nullptr,  // the value-loading rules
        &TProfileRepairs::RepairObsoleteLanguageSections,
        &TProfileRepairs::WarnIndirectDownload,
        &TProfileRepairs::RepairTypography,
        &TProfileRepairs::RemoveObsoleteKeys,
    };
    // Tells the two null entries apart: the first adds the language nodes, and a later one applies
    // the loading rules. Moving or adding a null entry changes which call runs where.
    int nulls = 0;
    for (Step s : steps) {
        FConfirmed = false;
        // An exception ends just this step; values it had already stored are not rolled back.
        try {
            if (s)
                (this->*s)();
            else if (nulls++ == 0)
                F.AddProfileLanguageNodes();
            else
                F.ApplyAllValueLoadingRules();
        } catch (...) {}
    }
    FConfirmed = false;
}

void TProfileRepairs::RepairCategories() {
    if (!F.Product) return;
    std::string v = F.Product->Items(kCategories);
    const std::string old = v;
    // Separators are unified before double commas are collapsed, because a "\r\n" turns into two
    // commas. "A;B\r\nC" becomes "A,B,,C" and then "A,B,C".
    for (const char* sep : {";", "\n", "\r"}) v = StringReplace(v, sep, ",", rfReplaceAll);
    v = StringReplace(v, ",,", ",", rfReplaceAll);
    if (v != old) Store(*F.Product, kCategories, v);
}

void TProfileRepairs::RepairOSOrder() {
    if (!F.Product) return;
    const std::string v = F.Product->Items(kOSSupport);
    if (v.empty()) return;
    std::string sorted;
    SortOSList(v, sorted);
    Store(*F.Product, kOSSupport, sorted);
}

void TProfileRepairs::RepairDates() {
    if (!F.Product) return;
    for (const char* key :
         {"Program_Info/Program_Release_Day", "Program_Info/Expire_Info/Expire_Day",
          "Program_Info/Program_Release_Month", "Program_Info/Expire_Info/Expire_Month"}) {
        const std::string v = F.Product->Items(key);
        // Pads a single digit, so "7" becomes "07". A "0", an empty value and values that already
        // have two digits stay as they are.
        if (v.size() == 1 && v[0] >= '1' && v[0] <= '9') Store(*F.Product, key, "0" + v);
    }
    for (const char* key :
         {"Program_Info/Program_Release_Year", "Program_Info/Expire_Info/Expire_Year"}) {
        const std::string v = F.Product->Items(key);
        // The cast keeps isdigit defined for bytes above 127, which may be negative as plain char.
        if (v.size() != 2 || !isdigit(static_cast<unsigned char>(v[0])) ||
            !isdigit(static_cast<unsigned char>(v[1])))
            continue;
        const int n = (v[0] - '0') * 10 + (v[1] - '0');
        // Only years whose century is taken as clear are expanded: "98" becomes "1998" and "07"
        // becomes "2007". "00" and 26 to 90 are left alone.
        if (n >= 91 && n <= 99)
            Store(*F.Product, key, "19" + v);
        else if (n >= 1 && n <= 25)
            Store(*F.Product, key, "20" + v);
    }
}

// Splits the list into entries the definition knows and entries it does not, and drops the latter
// only if the user agrees. On refusal the field keeps its old text entirely, spacing included.
void TProfileRepairs::RepairOSSupport() {
    if (!F.Product) return;
    const std::string variantsPath =
        "PADFields->Program_Info/Program_OS_Support->Script->PC_ValueVariants";
    // Without a list of variants there is nothing to judge the entries by, so the field is left
    // alone.
    if (!F.TreeHas(variantsPath)) return;
    const std::string variants = F.TreeText(variantsPath);
    const std::string value = F.Product->Items(kOSSupport);
    std::string kept, unsupported;
    for (const std::string& token : SplitFields(value, ',')) {
        const std::string t = Trim(token);
        if (t.empty()) continue;
        std::string& into = HasBarEntry(variants, t, false) ? kept : unsupported;
        into += into.empty() ? token : "," + t;
    }
    if (!unsupported.empty()) {
        const std::string question =
            "The Program_OS_Support field in your product profile\r\ncontains operating systems "
            "that "
            "are not supported by the\r\nPAD Specification.  Do you wish " +
            AppName + " to correct this\r\nby removing the unsupported entries?\r\n\r\n" +
            WrapText(unsupported, ',', 70);
        if (!Ask(question)) return;
    }
    // This can differ even when nothing was unsupported, since blanks after commas and empty
    // entries are dropped. Such a tidy-up is stored without a question.
    if (kept != value) Store(*F.Product, kOSSupport, kept);
}

// Rewrites each language in the definition's spelling, looked up without regard to case. Unknown
// names keep their place and text, and duplicates are not merged.
void TProfileRepairs::RepairProgramLanguage() {
    if (!F.Product) return;
    const std::string variants =
        F.TreeText("PADFields->Program_Info/Program_Language->Script->PC_ValueVariants");
    // Returning here also skips the two aliases below, so with no variants the value is not
    // touched at all.
    if (variants.empty()) return;
    std::map<std::string, std::string> map;
    for (const std::string& v : SplitFields(variants, '|')) map[LowerCase(Trim(v))] = Trim(v);
    // Set after the definition's variants, so these aliases win if the list has an entry of the
    // same name.
    map["polska"] = "Polish";
    map["tegulu"] = "Telugu";
    const std::string value = F.Product->Items(kLanguage);
    std::string out;
    bool first = true;
    for (const std::string& token : SplitFields(value, ',')) {
        if (Trim(token).empty()) continue;
        const std::string t = Trim(token);
        auto it = map.find(LowerCase(t));
        out += (first ? "" : ",") + (it != map.end() ? it->second : t);
        first = false;
    }
    if (out != value) Store(*F.Product, kLanguage, out);
}

void TProfileRepairs::RepairDescriptionLanguages() {
    if (!F.Product) return;
    std::vector<std::string> langs;
    F.CollectLanguages(langs, true, true, true);
    std::map<std::string, std::string> map;
    for (const std::string& l : langs) map[LowerCase(Trim(l))] = Trim(l);
    map["polska"] = "Polish";
    static const std::string kPrefix = "Program_Descriptions/";
    // Renames are collected first and carried out after the loop, because storing under new keys
    // changes the list being indexed.
    std::vector<std::pair<std::string, std::string>> moves;
    for (int i = 0; i < F.Product->Count(); ++i) {
        const std::string key = F.Product->Names(i);
        if (key.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        const size_t slash = key.find('/', kPrefix.size());
        // The key needs a non-empty language followed by another '/', otherwise it has no language
        // part to correct.
        if (slash == std::string::npos || slash == kPrefix.size()) continue;
        const std::string l = key.substr(kPrefix.size(), slash - kPrefix.size());
        auto it = map.find(LowerCase(Trim(l)));
        if (it == map.end() || it->second == l) continue;
        // Only the language part changes: "Program_Descriptions/polska/X" moves to
        // "Program_Descriptions/Polish/X".
        moves.emplace_back(key, kPrefix + it->second + key.substr(slash));
    }
    for (const auto& [from, to] : moves) {
        const std::string value = F.Product->Items(from);
        Store(*F.Product, from, "");
        // Text already present under the correct language wins, and the value from the old key is
        // then dropped. That value had to be read before the old key was cleared.
        if (Trim(F.Product->Items(to)).empty()) Store(*F.Product, to, value);
    }
}

// Tries the definition's list, then the fixed renames, then the synonyms, and stops at the first
// that settles the value. Only after all three fail does it warn or fill in a default.
void TProfileRepairs::RepairCountry() {
    if (!F.Company) return;
    const std::string variants = F.ExpandGetValueFrom(
        F.TreeText("PADFields->Company_Info/Country->Script->PC_ValueVariants"));
    const std::string v = F.Company->Items(kCountry);
    // Returns true when the candidate is in the list, even if nothing had to be stored. A match
    // that differs in case or outer blanks is replaced by the list's own spelling.
    auto apply = [&](const std::string& candidate) {
        for (const std::string& variant : SplitFields(variants, '|'))
            if (SameText(Trim(variant), Trim(candidate))) {
                if (F.Company->Items(kCountry) != variant) Store(*F.Company, kCountry, variant);
                return true;
            }
        return false;
    };
    if (!variants.empty() && apply(v)) return;
    for (const auto& c : kCountries)
        if (SameText(v, c.Old)) {
            Store(*F.Company, kCountry, c.New);
            return;
        }
    // Each entry has a country as its name and comma-separated synonyms as its value. A synonym
    // counts only if its country is itself in the definition's list; otherwise the search goes on.
    if (ListVars && !Trim(v).empty())
        if (TOptionsList* synonyms = ListVars->GetItemByID(kCountry))
            for (int i = 0; i < synonyms->Count(); ++i)
                for (const std::string& s :
                     SplitFields(LowerCase(synonyms->ValueFromIndex(i)), ','))
                    if (s == LowerCase(v) && apply(synonyms->Names(i))) return;
    // This flag suppresses the default below as well as the warning.
    if (NoCountryWarning) return;
    // Without a list of countries there is nothing to call a value invalid by.
    if (!Trim(v).empty() && !Trim(variants).empty()) {
        if (Warn)
            Warn("Invalid company country value \"" + v +
                 "\"\r\nPlease select appropriate value from the list.");
    } else if (Trim(v).empty()) {
        // Only a blank country gets the default. A filled one that cannot be checked for lack of
        // variants passes both branches and stays unchanged.
        Store(*F.Company, kCountry, "United States of America");
    }
}

void TProfileRepairs::RepairSecretPhrase() {
    if (!F.Company) return;
    const std::string stored = F.Company->SMTP.Items("Secret_Phrase");
    if (stored.empty()) return;
    const std::string clear = DecipherOptionValue(stored);
    const std::string normal = NormaliseListText(clear);
    // The deciphered texts are compared, and the phrase is enciphered and stored again only if
    // normalising changed it. It lives in the company's SMTP list, so Store is given that list and
    // not the profile.
    if (normal != clear) Store(F.Company->SMTP, "Secret_Phrase", EncipherOptionValue(normal));
}

// The check address that only repeats the contact address goes. It is taken
// from the editor's copy, so it is kept when the editor is cancelled; and it
// does not mark the editor, as it changes nothing the user sees.
void TProfileRepairs::RepairClientEmail() {
    // The casts give the braced list a single element type. Either profile may be absent, hence
    // the null test in the loop.
    for (TOptionsList* p :
         {static_cast<TOptionsList*>(F.Company), static_cast<TOptionsList*>(F.Product)}) {
        if (!p) continue;
        const std::string check = Trim(p->Items("Velocast/PADCheck_ClientEmail"));
        const std::string contact = Trim(p->Items("Velocast/Client_Contact_Email"));
        const std::string companyContact =
            F.Company ? Trim(F.Company->Items("Velocast/Client_Contact_Email")) : std::string();
        // The product's check address is also compared with the company's contact. Two empty
        // addresses do not count as a repeat, because the check address must be filled.
        if (!check.empty() && (check == contact || check == companyContact))
            p->SetItems("Velocast/PADCheck_ClientEmail", "");
    }
}

// Needs both profiles, as otherwise the text would have nowhere to go. A description the company
// already has wins, and the product's copy is cleared in either case.
void TProfileRepairs::MoveCompanyDescription() {
    if (!F.Company || !F.Product) return;
    const std::string v = F.Product->Items("Velocast/Company_Description");
    if (v.empty()) return;
    if (F.Company->Items("Velocast/Company_Description").empty())
        Store(*F.Company, "Velocast/Company_Description", v);
    Store(*F.Product, "Velocast/Company_Description", "");
}

// Finds keys whose first part is itself a language name, in either profile, and clears them after
// one question for all. With "German" among the languages, "German/X" qualifies but
// "Program_Descriptions/German/X" does not.
void TProfileRepairs::RepairObsoleteLanguageSections() {
    std::vector<std::string> langs;
    F.CollectLanguages(langs, true, true, true);
    for (auto& l : langs) l = LowerCase(l);
    // Keys are remembered by name and not by index, so clearing one cannot make a later entry
    // point at the wrong key.
    std::vector<std::pair<TOptionsList*, std::string>> found;
    for (TOptionsList* p :
         {static_cast<TOptionsList*>(F.Company), static_cast<TOptionsList*>(F.Product)}) {
        if (!p) continue;
        for (int i = p->Count() - 1; i >= 0; --i) {
            const std::string key = p->Names(i);
            const size_t slash = key.find('/');
            if (slash == std::string::npos || slash == 0) continue;
            const std::string first = LowerCase(key.substr(0, slash));
            if (std::find(langs.begin(), langs.end(), first) != langs.end())
                found.emplace_back(p, key);
        }
    }
    if (found.empty()) return;
    std::string listing;
    // The cap applies to the message alone: of 30 keys found, 25 are listed followed by "...", yet
    // a "Yes" clears all 30.
    for (size_t i = 0; i < found.size() && i < 25; ++i) listing += found[i].second + "\r\n";
    if (found.size() > 25) listing += "...\r\n";
    const std::string question =
        "Your product profile contains an obsolete section \"User Defined\".\r\nPlease use the "
        "\"Varilex\" section instead. " +
        AppName +
        " will\r\nnow delete the \"User Defined\" section from your profile.\r\nClick \"Yes\" to "
        "proceed or \"No\" to cancel this operation.\r\n\r\n" +
        listing;
    if (!Ask(question)) return;
    for (auto& [list, key] : found) Store(*list, key, "");
}

// Gives a notice and leaves the address unchanged. It looks for "/app-0" followed by at least
// seven hexadecimal digits, so "/app-01a2b3c4.zip" triggers it and "/app-0.zip" does not.
void TProfileRepairs::WarnIndirectDownload() {
    if (!F.Product) return;
    const std::string value = F.Product->Items("Web_Info/Download_URLs/Primary_Download_URL");
    const std::string v = LowerCase(value);
    const size_t at = v.find("/app-0");
    if (at == std::string::npos) return;
    // 6 is the length of "/app-0". The text was lowercased before, so testing 'a' to 'f' covers
    // capitals too.
    const std::string rest = v.substr(at + 6);
    if (rest.size() < 7) return;
    for (size_t i = 0; i < 7; ++i)
        if (!isdigit(static_cast<unsigned char>(rest[i])) && !(rest[i] >= 'a' && rest[i] <= 'f'))
            return;
    if (Warn)
        Warn(
            "You should specify a direct download URL in the\r\nWeb_Info/Download_URLs/"
            "Primary_Download_URL field!\r\n\r\nCurrent value: \r\n" +
            value);
}

void TProfileRepairs::RepairTypography() {
    if (F.Product) {
        // Counting down keeps the indices still to be visited valid should storing a value remove
        // the current entry.
        for (int i = F.Product->Count() - 1; i >= 0; --i) {
            const std::string key = F.Product->Names(i);
            if (!TypographyRowMatches(key)) continue;
            const std::string value = F.Product->Items(key);
            std::u16string w = UTF8ToWideString(value);
            // Line breaks are kept here, since the second argument is false. Outer blanks are
            // trimmed in both branches, even when no character was replaced.
            if (FixTypography(w, false))
                Store(*F.Product, key, Trim(WideStringToUTF8(w)));
            else if (Trim(value) != value)
                Store(*F.Product, key, Trim(value));
        }
    }
    if (F.Company) {
        const std::string v = F.Company->Items("Velocast/Company_Description");
        std::u16string w = UTF8ToWideString(v);
        // Unlike the product's fields, this text is stored untrimmed, and blanks alone do not
        // cause a store.
        if (!v.empty() && FixTypography(w, false))
            Store(*F.Company, "Velocast/Company_Description", WideStringToUTF8(w));
    }
}

void TProfileRepairs::RemoveObsoleteKeys() {
    if (!F.Product) return;
    // The keys are matched whole, and those already empty are passed over, so a profile without
    // them is not written to.
    for (const char* key : kObsoleteKeys)
        if (!F.Product->Items(key).empty()) Store(*F.Product, key, "");
}
