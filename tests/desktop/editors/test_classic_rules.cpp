// The rules of the classic editor forms and their HTML extension pages,
// without a window: fixed lists, sizes, file names, categories, description
// languages, the user-defined keys, country spellings and page forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "base/controls/TBYDialogs.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/classic/unitClassicEditorRules.h"
#include "desktop/editors/classic/unitHTMLExtensions.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Locales.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace {

// The choices the public PAD standard allows for a field, in its order: the
// alternatives of the field's "^(A|B\/C)\Z" expression, unescaped.
std::vector<std::string> StandardChoices(const std::string& Field) {
    // The static is filled on the first call and kept, so the file is read once however many
    // fields are asked for.
    static const std::string standard =
        LoadFileToString(std::string(MV_TESTDATA_DIR) + "/../padspec/pad-4.0-spec.xml");
    // A field that is not found gives npos, and a search starting at npos gives npos again, so one
    // test after the three searches covers a miss at any step.
    const size_t field = standard.find("<Name>" + Field + "</Name>");
    const size_t from = standard.find("<RegEx>^(", field);
    const size_t to = standard.find(")\\Z</RegEx>", from);
    if (field == std::string::npos || from == std::string::npos || to == std::string::npos)
        return {};
    // The 9 is the length of "<RegEx>^(", so the cut starts behind the opening bracket and ends
    // before the closing one. The text comes straight out of XML, where an ampersand is written as
    // an entity, and has to be turned back before it can equal a list item.
    const std::string rx = ReplaceString(standard.substr(from + 9, to - from - 9), "&amp;", "&");
    // One empty item stands ready, so out.back() is valid from the first character on.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < rx.size(); ++i) {
        // A backslash hands over the character after it unread, so an escaped bar would not split
        // an item. "A|B\/C" gives "A" and "B/C". A backslash at the very end has nothing to escape
        // and is kept as it is.
        if (rx[i] == '\\' && i + 1 < rx.size())
            out.back() += rx[++i];
        else if (rx[i] == '|')
            out.emplace_back();
        else
            out.back() += rx[i];
    }
    return out;
}

// Copies the C strings into std::string, so that the comparisons go by content and not by pointer.
std::vector<std::string> Items(std::span<const char* const> List) {
    return {List.begin(), List.end()};
}

// The classic forms' drop-down lists offer what the standard allows, in its
// order.
TEST(ClassicRules, ChoiceListsAreTheStandardsInItsOrder) {
    // Without the file StandardChoices returns empty lists and the comparisons below would fail,
    // so the test is skipped before the first call.
    if (!std::filesystem::exists(std::string(MV_TESTDATA_DIR) + "/../padspec/pad-4.0-spec.xml"))
        GTEST_SKIP() << "the PAD standard is not beside this checkout";
    EXPECT_EQ(Items(ReleaseStatusItems()), StandardChoices("Program_Release_Status"));
    EXPECT_EQ(Items(InstallSupportItems()), StandardChoices("Program_Install_Support"));
    const auto categories = StandardChoices("Program_Category_Class");
    // The size is asserted, not just expected, because the next line reads item 50 and must not
    // run on a shorter list.
    ASSERT_EQ(categories.size(), 155u);
    EXPECT_EQ(categories[50], "Development::C / C++ / C#");
    EXPECT_EQ(Items(CategoryClassItems()), categories);
    // ProgramTypeList is a global that has to be created before use. The assertion after it ends
    // the test rather than let the loop go through a null pointer.
    CreateFixedLists();
    ASSERT_TRUE(ProgramTypeList);
    std::vector<std::string> types;
    for (int i = 0; i < ProgramTypeList->Count(); ++i) types.push_back(ProgramTypeList->Get(i));
    EXPECT_EQ(types, StandardChoices("Program_Type"));
    // No standard list: codes of three capitals, each once; the blank
    // platform first.
    std::set<std::string> codes;
    for (const char* c : CurrencyCodeItems()) {
        const std::string code = c;
        EXPECT_TRUE(code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                    [](char ch) { return ch >= 'A' && ch <= 'Z'; }))
            << c;
        // insert() reports in its second member whether the code was new, so a code listed twice
        // fails here and is named.
        EXPECT_TRUE(codes.insert(c).second) << c << " twice";
    }
    EXPECT_STREQ(SimtelPlatformItems().front(), "Select - Other Platform (blank)");
}

// The category list whose save was cut short, written again since: the
// user is told where its old content is kept, and the list is the file as
// it stands.
TEST(ClassicRules, ACutSaveOfTheCategoryListIsToldAndTheListReadAsItStands) {
    testsupport::TTempFolder t("simtel");
    const std::string file = t.Path + "simtel_categories.dat";
    // The file stands for the shorter content written since, the backup for what the cut save had
    // put aside. They differ by "Business", so the result shows which of the two was read.
    std::ofstream(file, std::ios::binary) << "Games\r\n";
    std::ofstream(file + ".save-backup", std::ios::binary) << "Games\r\nBusiness\r\n";
    std::string said;
    // The answer is queued before the load, because the message comes up modally inside
    // LoadSimtelCategoryItems and the call cannot return until it is closed.
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        // The cast checks that the window is the program's own message box. A failed ASSERT leaves
        // just this lambda, not the whole test.
        auto* box = dynamic_cast<TTBYDialog*>(w);
        ASSERT_NE(box, nullptr);
        said = box->lCaption->text().toStdString();
        box->reject();
    });
    // The blank choice is put before the file's lines. "Business" stays out: the backup is
    // reported to the user, not merged into the list.
    EXPECT_EQ(LoadSimtelCategoryItems(file),
              (std::vector<std::string>{SimtelCategoryBlank, "Games"}));
    // The message names the backup as ".kept-backup", though it was found as ".save-backup". The
    // name the user is told is the one to look for after the load.
    EXPECT_EQ(said, "\"" + file +
                        "\" was being saved when the program stopped and may be incomplete; its "
                        "content from before that save is kept in \"" +
                        file + ".kept-backup\".");
}

// The match is exact, case included: "RUR" becomes "RUB" but "rur" stays "rur". Current codes and
// the empty string pass through unchanged.
TEST(ClassicRules, ObsoleteCurrencyCodesAreReplacedExactly) {
    const std::map<std::string, std::string> cases = {
        {"RUR", "RUB"}, {"AON", "AOR"}, {"XAG", "XAF"}, {"PLZ", "PLN"},
        {"rur", "rur"}, {"RUB", "RUB"}, {"", ""},       {"USD", "USD"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ReplaceObsoleteCurrency(in), out) << in;
    // Every replacement is an item of the list.
    for (const char* old :
         {"AON", "ARP", "AWF", "BGL", "BTR", "PLZ", "RUR", "SBL", "SRG", "TJR", "XAG"}) {
        // A replacement missing from the drop-down list could not be shown there, so each old code
        // must both change and land on a listed item. The comparison with the list is by text,
        // since "now" is a std::string.
        const std::string now = ReplaceObsoleteCurrency(old);
        EXPECT_NE(now, old);
        EXPECT_NE(std::find_if(CurrencyCodeItems().begin(), CurrencyCodeItems().end(),
                               [&](const char* c) { return now == c; }),
                  CurrencyCodeItems().end())
            << now;
    }
}

// The box the user typed in keeps its text as typed, and the other two are worked out from it.
// Text that is empty or no number leaves the others empty: "12a" in the bytes box stays there,
// while K and MB are blank.
TEST(ClassicRules, SizesFollowTheBoxTheUserChanged) {
    struct TCase {
        TSizeSource Source;
        const char* Text;
        const char *Bytes, *K, *MB;
    };
    // For "1.5" MB the bytes are 1.5 * 1048576 = 1572864 and K is 1572864 / 1024 = 1536. K drops
    // its fraction: 5000000000 / 1024 is 4882812.5 and is shown as 4882812. A computed MB has two
    // decimals, so the same bytes give "1.50" where the user's own "1.5" would be kept.
    const TCase cases[] = {
        {TSizeSource::MB, "1.5", "1572864", "1536", "1.5"},
        {TSizeSource::MB, "1,5", "1572864", "1536", "1,5"},  // either decimal mark
        {TSizeSource::Bytes, "1572864", "1572864", "1536", "1.50"},
        {TSizeSource::Bytes, "5000000000", "5000000000", "4882812", "4768.37"},  // past 32 bits
        {TSizeSource::K, "1024", "1048576", "1024", "1.00"},
        {TSizeSource::Bytes, "12a", "12a", "", ""},
        {TSizeSource::K, "", "", "", ""},
        {TSizeSource::MB, "x", "", "", "x"},
    };
    // The boxes write what goes into the file: the dot under every locale.
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        // The locale holds for one turn of the loop. Under a locale with a decimal comma, number
        // formatting that follows the locale would write "1,50", and the comparison would catch
        // it.
        testsupport::TLocaleScope locale(name);
        for (const TCase& c : cases) {
            const TSizeTexts s = RecomputeSizes(c.Source, c.Text);
            EXPECT_EQ(s.Bytes, c.Bytes) << c.Text;
            EXPECT_EQ(s.K, c.K) << c.Text;
            EXPECT_EQ(s.MB, c.MB) << c.Text;
        }
        // 3 * 1048576 + 524288 is 3670016 bytes, which is 3584 K and exactly three and a half MB.
        const TSizeTexts f = SizesOfFile(3 * 1048576 + 524288);
        EXPECT_EQ(f.K, "3584");
        EXPECT_EQ(f.MB, "3.50");
    }
}

TEST(ClassicRules, GenericFileNamesCategoriesAndParagraphs) {
    // The run of digits, dots, hyphens and blanks before the extension is cut. "app_v2-10.tar"
    // loses "2-10" but keeps "app_v", because the cut stops at the first letter from the right. A
    // name made of digits alone leaves just its extension, and a name without an extension is cut
    // in the same way.
    const std::map<std::string, std::string> names = {
        {"myapp-1.2.3.zip", "myapp.zip"}, {"tool 2.0.exe", "tool.exe"}, {"setup.exe", "setup.exe"},
        {"app_v2-10.tar", "app_v.tar"},   {"noext-1", "noext"},         {"123.zip", ".zip"}};
    for (const auto& [in, out] : names) EXPECT_EQ(GenericFileName(in), out) << in;

    // Commas, semicolons and line breaks all separate categories. Blanks around a name are trimmed
    // and empty pieces dropped, so ";;" and the closing " , " add nothing.
    EXPECT_EQ(SplitCategories("Utilities, Tools;;\r\nNetwork\n , "),
              (std::vector<std::string>{"Utilities", "Tools", "Network"}));
    // Two commas in a row and a comma at the end give no empty items here either.
    EXPECT_EQ(SplitCommaList(" WinXP ,, Linux,"), (std::vector<std::string>{"WinXP", "Linux"}));

    // Each run of breaks (an empty line between paragraphs too) is one blank.
    EXPECT_EQ(OneParagraph(u"One\r\n\r\nTwo\r\nThree\nFour"), u"One Two ThreeFour");
    // An odd run such as "\r\r\n" is still one blank, and letters outside Latin pass through
    // untouched. In the text before, the lone "\n" between "Three" and "Four" goes without leaving
    // a blank.
    EXPECT_EQ(OneParagraph(u"Ωμέγα\r\r\nЖ"), u"Ωμέγα Ж");
}

TEST(ClassicRules, DescriptionLanguagesAndDeletingOneOfThem) {
    TOptionsList p;
    // German is stored first and has two keys, set apart from each other. The result must still
    // put English in front and name German once.
    p.SetItems("Program_Descriptions/German/Keywords", "k");
    p.SetItems("Program_Descriptions/English/Char_Desc_45", "e");
    p.SetItems("Program_Descriptions/Chinese/Char_Desc_80", "c");
    p.SetItems("Program_Descriptions/ChineseSimplified/Char_Desc_80", "cs");
    p.SetItems("Program_Descriptions/German/Char_Desc_450", "g");
    EXPECT_EQ(DescriptionLanguages(p),
              (std::vector<std::string>{"English", "German", "Chinese", "ChineseSimplified"}));
    // "Chinese" is also the beginning of "ChineseSimplified". The deletion has to match the whole
    // language part of the key, or the simplified texts would go with it.
    DeleteDescriptionLanguage(p, "Chinese");
    EXPECT_EQ(p.Items("Program_Descriptions/Chinese/Char_Desc_80"), "");
    EXPECT_EQ(p.Items("Program_Descriptions/ChineseSimplified/Char_Desc_80"), "cs");
    EXPECT_EQ(DescriptionKeys("German").back(), "Program_Descriptions/German/Char_Desc_2000");
}

TEST(ClassicRules, TheUserDefinedGridNeverTouchesKnownFields) {
    // Whether a key counts as known is decided by AllFieldKeys, so the shipped name space is
    // loaded before its first use below.
    testsupport::LoadShippedNameSpace();
    TOptionsList p;
    p.SetItems("Velocast/Product_UIN", "P-1");
    p.SetItems("Program_Info/Program_Name", "Editor");
    p.SetItems("Runtime/Current_Date/Date", "2020");
    p.SetItems("Runtime/Own", "listed, never written");
    p.SetItems("Program_Descriptions/German/Keywords", "k");
    p.SetItems("My/Own_Key", "mine");
    p.SetItems("My/Dropped", "gone");
    // The name begins like the known Char_Desc_45 but is a different key. Names are compared
    // whole, so this one belongs to the user and has to appear in the grid.
    p.SetItems("Program_Descriptions/English/Char_Desc_45_Alt", "alt");

    const auto rows = UserDefinedRows(p, AllFieldKeys.get());
    std::vector<std::string> names;
    // The second half of a row is the value. The names are enough here, and they come sorted
    // although the keys were set in another order.
    for (const auto& r : rows) names.push_back(r.first);
    EXPECT_EQ(names, (std::vector<std::string>{"My/Dropped", "My/Own_Key",
                                               "Program_Descriptions/English/Char_Desc_45_Alt",
                                               "Runtime/Own"}));

    // The user edits a row, deletes one, adds one and types known names.
    ApplyUserDefinedRows(p,
                         {{"My/Own_Key", "changed"},
                          {"Program_Descriptions/English/Char_Desc_45_Alt", "alt"},
                          {"Velocast/Product_UIN", "HIJACK"},
                          {"velocast/product_uin", "HIJACK"},
                          {"Program_Info/Program_Name", "Other"},
                          {"Runtime/Current_Date/Date", "1999"},
                          {"Runtime/New", "x"},
                          {"Runtime/Own", "changed"},
                          {"Program_Descriptions/German/Keywords", "overwritten"},
                          {"New/Key", "new ✓"},
                          {"", "nameless"}},
                         AllFieldKeys.get());
    // Known fields keep their values although the rows carry new ones, and the row with the name
    // in small letters does not get through either.
    EXPECT_EQ(p.Items("Velocast/Product_UIN"), "P-1");
    EXPECT_EQ(p.Items("Program_Info/Program_Name"), "Editor");
    EXPECT_EQ(p.Items("Runtime/Current_Date/Date"), "2020");
    // Runtime keys are not written from the grid, whether the name is new, as here, or already
    // listed, as "Runtime/Own" is.
    EXPECT_EQ(p.Items("Runtime/New"), "");
    EXPECT_EQ(p.Items("Runtime/Own"), "listed, never written");
    EXPECT_EQ(p.Items("Program_Descriptions/German/Keywords"), "k");
    EXPECT_EQ(p.Items("My/Own_Key"), "changed");
    // The rows handed over stand for the whole grid, so a user key that was listed before and has
    // no row now is deleted. A caller that passed just the changed rows would lose the others.
    EXPECT_EQ(p.Items("My/Dropped"), "");
    EXPECT_EQ(p.Items("New/Key"), "new ✓");
    // The row without a name is left out and does not become an entry with an empty key.
    EXPECT_EQ(p.IndexOfName(""), -1);
}

TEST(ClassicRules, CountrySpellingsAndSaveRules) {
    TMultiOptions vars;
    // The key is the country's proper name and the value a comma list of other spellings. The list
    // belongs to vars, which is what the lookup receives.
    TOptionsList* c = vars.AddItem2("Company_Info/Country");
    c->SetItems("Germany", "deutschland, Allemagne");
    c->SetItems("United States", "usa,u.s.a., America");
    const std::map<std::string, std::string> cases = {{"  USA ", "United States"},
                                                      {"ALLEMAGNE", "Germany"},
                                                      {"america", "United States"},
                                                      {"Atlantis", ""},
                                                      {"", ""},
                                                      {"u.s", ""}};
    // The input is trimmed and compared without regard to case, and so are the listed spellings:
    // "america" meets " America". A spelling has to match as a whole, so "u.s" does not find
    // "u.s.a.". With no match the result is empty.
    for (const auto& [in, out] : cases) EXPECT_EQ(MatchCountrySpelling(in, &vars), out) << in;
    // A null variable list is allowed and counts as having no spellings.
    EXPECT_EQ(MatchCountrySpelling("usa", nullptr), "");

    TOptionsList config;
    // A changed version drops the status override and an unchanged one keeps it. The configuration
    // key can forbid the drop, which is why the last call repeats the first one's versions and
    // expects the opposite.
    EXPECT_TRUE(DropsStatusOverride("1.0", "1.1", &config));
    EXPECT_FALSE(DropsStatusOverride("1.0", "1.0", &config));
    config.SetItems("DO_NOT_DROP_OVERRIDE", "TRUE");
    EXPECT_FALSE(DropsStatusOverride("1.0", "1.1", &config));

    // Empty search strings take the program name, not the key's name.
    TOptionsList p;
    p.SetItems("Program_Info/Program_Name", "Редактор");
    p.SetItems("Velocast/Search_String_Unique", "own");
    // Works key by key: the empty Search_String takes the program name, while Search_String_Unique
    // already has a value and keeps it.
    FillEmptySearchStrings(p);
    EXPECT_EQ(p.Items("Velocast/Search_String"), "Редактор");
    EXPECT_EQ(p.Items("Velocast/Search_String_Unique"), "own");
    // A form's marker keys only with a change in that form.
    p.SetItems("Program_Info/Program_Specific_Category", "Utilities");
    // With no form marked as changed, neither marker key may appear. The second call marks both
    // forms, so the same profile shows the two cases one after the other.
    ApplyProductSaveConstants(p, {}, false);
    EXPECT_EQ(p.Items("Simtel/SIMTEL_FORM_VER"), "");
    EXPECT_EQ(p.Items("PADRING/PADRING_FORM"), "");
    ApplyProductSaveConstants(p, {.Simtel = true, .Padring = true}, false);
    EXPECT_EQ(p.Items("Simtel/SIMTEL_FORM_VER"), "1.6 11/26/2002");
    EXPECT_EQ(p.Items("PADRING/PADRING_FORM"), "N");
    // The category set before the two calls comes through the save constants unchanged.
    EXPECT_EQ(p.Items("Program_Info/Program_Specific_Category"), "Utilities");
    TOptionsList company;
    // The flags work one by one: with OISV alone marked, the ASP marker stays empty.
    ApplyCompanySaveConstants(company, {.OISV = true});
    EXPECT_EQ(company.Items("ASP/ASP_FORM"), "");
    EXPECT_EQ(company.Items("OISV/OISV_FORM"), "Y");
}

// ---- extension pages ---------------------------------------------------------------

TBrowserFormElement Input(const std::string& Type, const std::string& Name,
                          const std::string& Value = "", bool Checked = false) {
    TBrowserFormElement e;
    e.Tag = "INPUT";
    e.Type = Type;
    e.Name = Name;
    e.Value = Value;
    e.Checked = Checked;
    return e;
}

// The two type names are those a browser's DOM reports for a select element, which is how the code
// under test tells a single choice from a multiple one.
TBrowserFormElement Select(const std::string& Name, bool Multiple,
                           std::vector<TBrowserFormOption> Options) {
    TBrowserFormElement e;
    e.Tag = "SELECT";
    e.Type = Multiple ? "select-multiple" : "select-one";
    e.Name = Name;
    e.Options = std::move(Options);
    return e;
}

TEST(ExtensionPages, FormPrefixes) {
    const std::vector<TBrowserFormElement> simtel = {Input("text", "Simtel_Platform"),
                                                     Input("hidden", "Simtel_FORM", "Y")};
    const std::vector<TBrowserFormElement> notY = {Input("hidden", "Simtel_FORM", "N")};
    const std::vector<TBrowserFormElement> plain = {Input("text", "A")};
    // The prefix is looked for in steps. A name passed in wins, then an input called X_FORM with
    // the value "Y" gives "X/", and last comes the tab's caption. The marker with the value "N"
    // does not count, so that page falls back to "My Page/". With nothing to go by the prefix is
    // empty, without a lone slash.
    EXPECT_EQ(ExtensionFormPrefix("OISV", simtel, "Tab"), "OISV/");
    EXPECT_EQ(ExtensionFormPrefix("", simtel, "Tab"), "Simtel/");
    EXPECT_EQ(ExtensionFormPrefix("", notY, "My Page"), "My Page/");
    EXPECT_EQ(ExtensionFormPrefix("", plain, "My Page"), "My Page/");
    EXPECT_EQ(ExtensionFormPrefix("", plain, ""), "");
    // The caption ends at the first dot of the file name, not at its extension, so "a.b.htm" gives
    // "a".
    EXPECT_EQ(ExtensionTabCaption("/x/a.b.htm"), "a");
}

TEST(ExtensionPages, LoadAndSaveFollowTheElementKinds) {
    TOptionsList p;
    p.SetItems("ASP/Member", "Y");
    p.SetItems("ASP/Number", "42");
    p.SetItems("ASP/Kind", "two");
    p.SetItems("ASP/Old", "stale");
    // No key is treated as UTF-8 here. The values are plain ASCII, so the conversion plays no part
    // in this test.
    const TIsUTF8Key none = [](const std::string&) { return false; };
    std::vector<TBrowserFormElement> form = {
        Input("radio", "Member", "Y"),
        Input("radio", "Member", "N", true),
        Input("text", "Number", "page"),
        Input("checkbox", "Agree", "on", true),
        Input("checkbox", "Old", "yes", false),
        Input("hidden", "ASP_FORM", "Y"),
        Input("submit", "", "Send"),
        Select("Kind", false, {{"one", "One", true}, {"", "TWO", false}}),
        Select("Many", true, {{"a", "A", true}, {"b", "B", false}, {"c", "C", true}})};
    // Stored values win over what the page came with: the page has "N" checked and the number
    // "page", the profile says "Y" and "42". A key without a stored value clears a checkbox but
    // leaves a selection alone, which is why "Many" can still be saved below as the page set it.
    LoadExtensionForm(form, "ASP/", p, none);
    EXPECT_TRUE(form[0].Checked);
    EXPECT_FALSE(form[1].Checked);
    EXPECT_EQ(form[2].Value, "42");
    EXPECT_FALSE(form[3].Checked);  // no stored "on"
    EXPECT_FALSE(form[7].Options[0].Selected);
    EXPECT_TRUE(form[7].Options[1].Selected);  // the text, any case

    // The user picks "N", ticks the box without a value, keeps two of many.
    form[0].Checked = false;
    form[1].Checked = true;
    form[3].Checked = true;
    // A radio group stores the value of its checked button. A selection stores the option's value,
    // or its text where the value is empty, so "two" is replaced by "TWO". Several selected
    // options are joined with commas in page order.
    SaveExtensionForm(form, "ASP/", p, none);
    EXPECT_EQ(p.Items("ASP/Member"), "N");
    EXPECT_EQ(p.Items("ASP/Number"), "42");
    EXPECT_EQ(p.Items("ASP/Agree"), "on");
    EXPECT_EQ(p.Items("ASP/Old"), "");  // unchecked box removes
    EXPECT_EQ(p.Items("ASP/ASP_FORM"), "Y");
    EXPECT_EQ(p.Items("ASP/Kind"), "TWO");
    EXPECT_EQ(p.Items("ASP/Many"), "a,c");
    EXPECT_EQ(p.IndexOfName("ASP/"), -1);  // the nameless button stores nothing
}

// The page names the keys: what it may not write stays as it was, also
// after the product goes through a data file and back.
TEST(ExtensionPages, KeysThePageMayNotWriteAreRefused) {
    TProduct p;
    p.SetItems("Velocast/Product_UIN", "APP-1");
    p.SetItems("ASP/Kept", "1");
    const TIsUTF8Key none = [](const std::string&) { return false; };
    std::vector<std::string> refused;
    // Profile text is stored line by line as name=value, so a name with a line break, an equals
    // sign or a control character could come back as another key. The one good input at the end
    // shows that a refusal does not stop the rest of the form. The length 7 is given because a
    // plain C string would end at the zero byte.
    SaveExtensionForm({Input("text", "Member\r\nVelocast/Product_UIN", "APP-INJECTED"),
                       Input("text", "a=b", "x"), Input("text", std::string("Mem\0ber", 7), "x"),
                       Input("radio", "Tab\tbed", "x", true), Input("text", "Member", "Y")},
                      "ASP/", p, none, &refused);
    // Here the names are well formed but lie under a prefix the program keeps for itself. The list
    // of refused keys is added to, not cleared, so it still holds those of the call before.
    SaveExtensionForm(
        {Input("text", "Product_UIN", "APP-INJECTED"), Input("text", "FTP_Password", "x")},
        "Velocast/", p, none, &refused);
    // The reserved prefix is recognised in small letters too.
    SaveExtensionForm({Input("text", "OS_Flags", "x")}, "runtime/", p, none, &refused);
    // Each refused key is named; how often the walk meets one is its own affair.
    EXPECT_EQ(
        std::set<std::string>(refused.begin(), refused.end()),
        (std::set<std::string>{"ASP/Tab\tbed", "ASP/Member\r\nVelocast/Product_UIN", "ASP/a=b",
                               std::string("ASP/Mem\0ber", 11), "Velocast/Product_UIN",
                               "Velocast/FTP_Password", "runtime/OS_Flags"}));
    TStringStream dat;
    p.SaveToStream(dat);
    TProduct back;
    // Writing left the stream at its end, and the load reads from the current position.
    dat.SetPosition(0);
    back.LoadFromStream(dat);
    EXPECT_EQ(back.Items("Velocast/Product_UIN"), "APP-1");
    EXPECT_EQ(back.Items("ASP/Member"), "Y");
    EXPECT_EQ(back.Items("ASP/Kept"), "1");
    // Had "ASP/a=b" been written, reading it back would have split it at the equals sign into the
    // key "ASP/a".
    EXPECT_EQ(back.IndexOfName("ASP/a"), -1);
    EXPECT_EQ(back.IndexOfName("ASP/Mem"), -1);
    EXPECT_EQ(back.IndexOfName("Velocast/FTP_Password"), -1);
}

TEST(ExtensionPages, NonLatinTextSavedTwiceIsUnchanged) {
    // The byte E9 means "é" in code page 1252. The test fixes the code page so that its result
    // does not depend on the machine.
    SetACP(1252);
    TOptionsList p;
    const std::string greek = "Ελληνικά — 日本語 ✓";
    p.SetItems("Program_Info/Program_Name", greek);  // a Unicode field
    p.SetItems("ZZ/Plain", "caf\xE9");               // code page text
    // The returned function tells which keys hold UTF-8. The others are in the code page and are
    // converted on the way to the page and back.
    const TIsUTF8Key utf8 = ExtensionUTF8Keys(nullptr);
    // Text converted once too often can survive one pass and be damaged by the next, so the second
    // round starts from what the first one saved.
    for (int round = 0; round < 2; ++round) {
        std::vector<TBrowserFormElement> form = {Input("text", "Program_Name"),
                                                 Input("text", "Plain")};
        // Load and save take one prefix per call, so the two inputs go into separate forms.
        std::vector<TBrowserFormElement> name = {form[0]};
        std::vector<TBrowserFormElement> plain = {form[1]};
        LoadExtensionForm(name, "Program_Info/", p, utf8);
        LoadExtensionForm(plain, "ZZ/", p, utf8);
        EXPECT_EQ(name[0].Value, greek);
        EXPECT_EQ(plain[0].Value, "café");
        SaveExtensionForm(name, "Program_Info/", p, utf8);
        SaveExtensionForm(plain, "ZZ/", p, utf8);
        EXPECT_EQ(p.Items("Program_Info/Program_Name"), greek);
        EXPECT_EQ(p.Items("ZZ/Plain"), "caf\xE9");
    }
}

TEST(ExtensionPages, PageFilesHtmFirstThenHtml) {
    testsupport::TTempFolder dir("mvext");
    // The names mix cases and endings so that the order shows both rules: the .htm files come
    // before the .html files whatever their case, and within a group capitals sort first, which
    // puts "C.HTM" before "a.htm".
    for (const char* f : {"b.html", "a.htm", "C.HTM", "notes.txt", "z.html"}) {
        FILE* fp = fopen((dir.Path + f).c_str(), "w");
        ASSERT_TRUE(fp);
        fclose(fp);
    }
    // A folder whose name ends like a page must not be taken for one.
    std::filesystem::create_directory(dir.Path + "folder.htm");
    std::vector<std::string> names;
    for (const auto& f : ExtensionPageFiles(dir.Path))
        names.push_back(std::filesystem::path(f).filename());
    EXPECT_EQ(names, (std::vector<std::string>{"C.HTM", "a.htm", "b.html", "z.html"}));
}

}  // namespace
