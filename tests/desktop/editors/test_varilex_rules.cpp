// The Varilex editors' rules without a window: loading, tree, interaction and
// saving of overrides; the settings' tests and normalisation; the script
// requests; the checks and the data file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/unitDataList.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/editors/varilex/unitVXDataFile.h"
#include "desktop/editors/varilex/unitVXOverrideRules.h"
#include "platform/regex/RegExpr.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/FormDecoder.h"
#include "tests/support/TempFolder.h"

using namespace editortest;

namespace {

// A small name space and a language list of three; both restored after.
class VarilexRules : public ::testing::Test {
protected:
    // NameSpace and LanguageList are program-wide objects, so they are moved aside here and given
    // back in TearDown. Moving leaves the globals null until the small replacements are made. Code
    // under test that reads them during a test sees just these entries.
    void SetUp() override {
        FSavedNameSpace = std::move(NameSpace);
        FSavedLanguages = std::move(LanguageList);
        NameSpace = std::make_unique<TMultiOptions>();
        // The option lists hold names with an empty value, so the field paths are the names and
        // their order in the list matters: the candidate test checks where product fields land
        // relative to earlier ones.
        TOptionsList* c = NameSpace->AddItem2("Company");
        for (const char* k :
             {"Company_Info/Company_Name=", "Company_Info/Contact_Info/Author_Email="})
            c->Add(k);
        TOptionsList* p = NameSpace->AddItem2("Product");
        for (const char* k :
             {"Program_Info/Program_Name=", "Program_Info/Program_Version=",
              "Velocast/Company_UIN=", "SEO/Keywords=",
              "Web_Info/Application_URLs/Application_XML_File_URL=",
              "Web_Info/Download_URLs/Primary_Download_URL=",
              "Program_Info/File_Info/File_Size_MB=", "Program_Info/Program_Type=", "Misc="})
            p->Add(k);
        // The order here, English, French, German, is deliberately not the order the tests expect
        // back. German is the one with a description in the product, and that moves it ahead of
        // the other two.
        LanguageList = std::make_unique<TStringList>();
        for (const char* l : {"English", "French", "German"}) LanguageList->Add(l);
        // The values are used across the tests: "Notes" is the default shown for Program_Name and
        // the start text of a new alternative, the UIN gives the data file its name, and the
        // German description makes German a described language.
        Product = MakeProduct({{"Velocast/Product_UIN", "P-1"},
                               {"Program_Info/Program_Name", "Notes"},
                               {"Program_Descriptions/German/Char_Desc_80", "Notizen"}});
        // Data gets a plain pointer and does not own the product. The fixture owns it and keeps it
        // alive for the whole test.
        Data.Product = Product.get();
        Data.Languages = {"German", "French"};
        // A site is a UIN and a display name. The tree shows the name, while the keys of
        // alternatives carry the UIN, as in BySite_S3_1.
        Data.Sites.Add("S1=Alpha Downloads");
        Data.Sites.Add("S2=Beta Files");
        Data.Sites.Add("S3=Gamma Soft");
    }
    void TearDown() override {
        NameSpace = std::move(FSavedNameSpace);
        LanguageList = std::move(FSavedLanguages);
    }
    // Adds the lines to the product's section, reads them into records and then builds the tree
    // from those records. The order matters, because a tree built before LoadOverrides would know
    // nothing of the new lines. Dropped keeps the number of overrides that could not be read. An
    // empty list still builds the tree, with the fields on offer and no override.
    void Load(std::initializer_list<const char*> Lines) {
        for (const char* l : Lines) Product->VarilexData.Add(l);
        Dropped = Data.LoadOverrides();
        Data.BuildTree();
    }
    // The children of a node as "kind:text" items.
    std::string Children(const TOvNode* N) const {
        // The kind is written as its number, so the expected strings in the tests depend on the
        // numeric values of the node kinds. Renumbering those constants breaks the strings even
        // when the behaviour is unchanged.
        std::string s;
        for (const auto& c : N->Children)
            s += (s.empty() ? "" : ", ") + std::to_string(c->Kind) + ":" + Data.FieldText(c.get());
        return s;
    }
    TOvNode* Find(const std::string& Path) { return Data.FindPath(Path); }
    // Looks at direct children and returns the first of that kind, or null. The node passed in
    // must not be null, so in nested calls such as Child(Child(field, okBySite), okAddSite) the
    // inner group has to exist.
    static TOvNode* Child(TOvNode* N, int32_t Kind) {
        for (auto& c : N->Children)
            if (c->Kind == Kind) return c.get();
        return nullptr;
    }
    // The alternative editor answers with these values, in order.
    void Answers(std::vector<std::pair<std::u16string, std::string>> A) {
        FAnswers = std::move(A);
        Data.EditValue = [this](const TAltEditRequest& R, std::u16string& V, std::string& Site) {
            // The request and the start text are recorded before the queue is checked. A test can
            // therefore inspect what the dialog was offered even when it is then cancelled.
            Requests.push_back(R);
            StartValues.push_back(WideStringToUTF8(V));
            if (FAnswers.empty()) return false;
            V = FAnswers.front().first;
            Site = FAnswers.front().second;
            FAnswers.erase(FAnswers.begin());
            return true;
        };
    }

    // Declared before Data, so it is destroyed after it and the pointer held in Data stays valid
    // for as long as Data exists.
    std::unique_ptr<TProduct> Product;
    TVXOverrideEditorData Data;
    int32_t Dropped = 0;
    std::vector<TAltEditRequest> Requests;
    std::vector<std::string> StartValues;

private:
    std::unique_ptr<TMultiOptions> FSavedNameSpace;
    std::unique_ptr<TStringList> FSavedLanguages;
    std::vector<std::pair<std::u16string, std::string>> FAnswers;
};

TEST(VarilexPaths, AltPathsAndDefinitionPaths) {
    struct {
        const char* field;
        const char* alt;
    } rows[] = {{"Program_Info/Program_Name", "Program_Info/ALT_Program_Name"},
                {"Program_Info/File_Info/File_Size_MB", "Program_Info/File_Info/ALT_File_Size_MB"},
                {"PADRING", "ALT_PADRING"}};
    // The two conversions must undo one another. The prefix goes on the last part of the path,
    // after the last slash, or on the front of the name when there is no slash, as with PADRING.
    for (const auto& r : rows) {
        EXPECT_EQ(FieldPathToAltPath(r.field), r.alt);
        EXPECT_EQ(AltPathToPADPath(r.alt), r.field);
    }
    // The prefix is recognised in lower case too, and the result carries the rest of the path
    // unchanged.
    EXPECT_EQ(AltPathToPADPath("Program_Info/alt_Program_Name"), "Program_Info/Program_Name");
    // A language in a description path is replaced by the placeholder, so German and French share
    // one definition. English keeps its own path, and a rule set for the placeholder does not
    // reach it.
    EXPECT_EQ(OverrideDefinitionPath("Program_Descriptions/German/Char_Desc_80"),
              "Program_Descriptions/<Language>/Char_Desc_80");
    EXPECT_EQ(OverrideDefinitionPath("Program_Descriptions/English/Char_Desc_80"),
              "Program_Descriptions/English/Char_Desc_80");
    std::string base;
    // The number is what follows the last underscore, and the rest is the base:
    // ByLanguage_German_12 gives 12 and ByLanguage_German. A tail that is not a number gives -1,
    // and the base argument may be left out.
    EXPECT_EQ(AltNumber("ByLanguage_German_12", &base), 12);
    EXPECT_EQ(base, "ByLanguage_German");
    EXPECT_EQ(AltNumber("General_x"), -1);
}

TEST(VarilexPaths, AlternativeLimitsWithoutAndWithDefinitions) {
    struct {
        const char* path;
        int32_t max;
        bool multi;
    } rows[] = {{"Program_Descriptions/German/Char_Desc_80", 80, false},
                {"Program_Descriptions/English/Char_Desc_2000", 2000, true},
                {"Program_Descriptions/English/Keywords", 0, false},
                {"Permissions/EULA", 0, true},
                {"program_info/awards", 0, true},
                {"Program_Info/Program_Name", 0, false}};
    for (const auto& r : rows) {
        // Both outputs start with a wrong value, -5 and the opposite of the expected flag. A call
        // that left one of them unwritten would fail the row.
        int32_t max = -5;
        bool multi = !r.multi;
        AlternativeLimits(r.path, nullptr, max, multi);
        EXPECT_EQ(max, r.max) << r.path;
        EXPECT_EQ(multi, r.multi) << r.path;
    }
    TDataList tree;
    // The entry sits under the placeholder path, and the French field below must find it there.
    // The 70 differs from the 80 in the field's name, which shows that a definition wins over the
    // built-in limit.
    Set(tree, "PADFields~Program_Descriptions/<Language>/Char_Desc_80~Script~PC_MaxLength", "70");
    Set(tree, "PADFields~Program_Descriptions/<Language>/Char_Desc_80~Script~PC_MultiLine", "TRUE");
    int32_t max = 0;
    bool multi = false;
    AlternativeLimits("Program_Descriptions/French/Char_Desc_80", &tree, max, multi);
    EXPECT_EQ(max, 70);
    EXPECT_TRUE(multi);
    // max and multi still hold 70 and true from the call before. A field without a definition has
    // to reset them to 0 and false and not leave the old values standing.
    AlternativeLimits("Program_Info/Program_Name", &tree, max, multi);
    EXPECT_EQ(max, 0);
    EXPECT_FALSE(multi);
}

TEST_F(VarilexRules, CandidatesKeepGroupsTogetherAndDescribedLanguagesFirst) {
    const std::vector<std::string> c = Data.CollectOverridableFields();
    // Gives the position of a path in the list. A path that is missing gives the size of the list,
    // which is how the absence checks further down work.
    auto at = [&](const std::string& p) { return std::find(c.begin(), c.end(), p) - c.begin(); };
    // Product fields go after the last field of their deepest shared group.
    EXPECT_EQ(at("Program_Info/File_Info/File_Size_MB"), at("Program_Info/Program_Version") + 1);
    // Program_Type then follows File_Size_MB, because that field also lies below Program_Info and
    // is by now the last one there.
    EXPECT_EQ(at("Program_Info/Program_Type"), at("Program_Info/File_Info/File_Size_MB") + 1);
    EXPECT_EQ(c.front(), "Company_Info/Company_Name");
    // German has a description, so its fields come before English and French.
    EXPECT_LT(at("Program_Descriptions/German/Char_Desc_2000"),
              at("Program_Descriptions/English/Keywords"));
    // A distance of six between the same field in two languages means that the German block holds
    // six fields and the English block follows it directly.
    EXPECT_EQ(at("Program_Descriptions/German/Keywords") + 6,
              at("Program_Descriptions/English/Keywords"));
    for (const char* gone : {"Velocast/Company_UIN", "SEO/Keywords",
                             "Web_Info/Application_URLs/Application_XML_File_URL"})
        EXPECT_EQ(at(gone), long(c.size())) << gone;
    EXPECT_LT(at("Misc"), long(c.size()));

    // The definition tree hides fields from this program.
    TDataList tree;
    // The value is a list parted by bars, and one matching entry is enough to hide the field.
    // "Site" does not match this program, as the Company_Name check below shows, so it is
    // "General" that hides Program_Version.
    Set(tree, "PADFields~Program_Info/Program_Version~Script~PTC_HiddenFor", "Site|General");
    Set(tree, "Program_Info/Program_Type",
        "HiddenForUsers=TRUE\r\nShowForUsersIfBuildHigher_MV=50");
    // The same pair of flags as above with a threshold of 500. Build 100 does not reach it, so the
    // field stays hidden, while the threshold of 50 lets Program_Type through.
    Set(tree, "Program_Info/File_Info/File_Size_MB",
        "HiddenForUsers=TRUE\r\nShowForUsersIfBuildHigher_MV=500");
    Set(tree, "Misc", "Hidden=TRUE\r\nHiddenForMervantis=TRUE");
    // Hides the keywords of German through the placeholder. English keeps its keywords because its
    // definition path is its own and has no entry here.
    Set(tree, "Program_Descriptions/<Language>/Keywords", "HiddenForMervantis=TRUE");
    Set(tree, "Company_Info/Company_Name", "PTC_VisibleOnlyFor=Site");
    // The same flag as a boolean under the ProfileEditor branch, not as a line of script text.
    // Both places have to be honoured.
    tree.ItemByPath("Program_Info/Program_Name~ProfileEditor~HiddenForMervantis", '~', true)
        ->SetAsBoolean(true);
    // From here on the same call gives a filtered list. Data keeps a pointer to this local tree,
    // so it must not be asked for candidates after the test body ends.
    Data.Definitions = &tree;
    const std::vector<std::string> v = Data.CollectOverridableFields();
    auto has = [&](const std::string& p) { return std::find(v.begin(), v.end(), p) != v.end(); };
    EXPECT_FALSE(has("Program_Info/Program_Version"));
    EXPECT_TRUE(has("Program_Info/Program_Type"));  // build 100 is above 50
    EXPECT_FALSE(has("Program_Info/File_Info/File_Size_MB"));
    EXPECT_TRUE(has("Misc"));  // "Hidden" keeps a field without further tests
    EXPECT_FALSE(has("Program_Descriptions/German/Keywords"));
    EXPECT_TRUE(has("Program_Descriptions/English/Keywords"));
    EXPECT_FALSE(has("Company_Info/Company_Name"));
    EXPECT_FALSE(has("Program_Info/Program_Name"));
}

TEST_F(VarilexRules, EmptySectionOffersEveryFieldAndSavesNothing) {
    Load({});
    EXPECT_EQ(Dropped, 0);
    // The roots follow the order of the candidates: company fields first, then the product's,
    // which puts Program_Info at index 1.
    TOvNode* info = Data.Root.Children[1].get();
    EXPECT_EQ(Data.FieldText(Data.Root.Children[0].get()), "Company_Info");
    EXPECT_EQ(info->Caption, "Program_Info");
    // Fields without an override show in brackets as kind 9, groups as kind 2. File_Info takes the
    // place of its first field, between Program_Version and Program_Type.
    EXPECT_EQ(Children(info),
              "9:[ Program_Name ], 9:[ Program_Version ], 2:File_Info, 9:[ Program_Type ]");
    // The single child of a field without an override is the entry that makes one. Other tests
    // activate Children[0] of such a field for this reason.
    EXPECT_EQ(Children(info->Children[0].get()), "14:Click to add new...");
    TOvNode* misc = Find("Misc");
    ASSERT_NE(misc, nullptr);
    EXPECT_EQ(misc->Parent, &Data.Root);  // a root that is a field itself
    EXPECT_EQ(Data.ValueText(info->Children[0].get()), "Default:   Notes");
    // Saving with no records must not write empty commands for the fields that are merely on
    // offer.
    Data.SaveOverrides();
    EXPECT_EQ(Product->VarilexData.Count(), 0);
}

TEST_F(VarilexRules, LoadingRenumbersOnlyOnSaveAndKeepsSettings) {
    // The numbers have gaps on purpose: General starts at 2 and jumps to 5, German starts at 3.
    // Site S9 is not among the three known sites.
    Load({"General/VX_Pad_Enabled=TRUE",
          "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|FromGeneral",
          "Program_Info/ALT_Program_Name/General_2=two",
          "Program_Info/ALT_Program_Name/General_5=five",
          "Program_Info/ALT_Program_Name/ByLanguage_German_3=drei",
          "Program_Info/ALT_Program_Name/BySite_S9_1=nine"});
    ASSERT_EQ(Data.Records.size(), 1u);
    TOvNode* field = Find("Program_Info/Program_Name");
    EXPECT_EQ(field->Check, TOvCheck::CheckBox);
    EXPECT_TRUE(field->Checked);
    EXPECT_EQ(Children(field), "11:By Site, 12:By Language, 13:Unconditional");
    // S9 has no name to show, so its caption is a question mark. The alternative stays in the tree
    // and, as the saved text below shows, keeps its key.
    EXPECT_EQ(Children(Child(field, okBySite)), "22:?, 24:Click to add a new value...");
    EXPECT_EQ(Children(Child(field, okByLanguage)), "20:German, 20:French");
    // The caption counts by position, not by key: ByLanguage_German_3 is shown as alternative 1.
    // Under this group the entry for adding a value belongs to the language and not to the group
    // itself.
    EXPECT_EQ(Children(Child(field, okByLanguage)->Children[0].get()),
              "30:Alternative #1 (German), 31:Click to add a new value...");
    EXPECT_EQ(Children(Child(field, okUnconditional)),
              "21:Alternative #1, 21:Alternative #2, 23:Click to add a new value...");
    // There was no General_1, so the first of the group, General_2, takes number 1 in memory.
    // General_5 keeps its number until the section is written.
    EXPECT_EQ(Child(field, okUnconditional)->Children[0]->AltName, "General_1");
    EXPECT_EQ(Child(field, okUnconditional)->Children[1]->AltName, "General_5");
    // The check mark follows the last part of the command. FromGeneral marks the unconditional
    // group, and the alternatives of the other sources are kept but shown grey.
    EXPECT_TRUE(Child(field, okUnconditional)->Checked);
    EXPECT_FALSE(Child(field, okByLanguage)->Checked);
    EXPECT_EQ(Data.StaticText(Data.Root.Children[1].get()), "Dyn. Fields: (1)");
    EXPECT_EQ(Data.StaticText(Child(field, okUnconditional)), "Dyn. Values: (2)");
    EXPECT_EQ(Data.StaticText(Child(field, okByLanguage)), "Dyn. Values: (1)");
    EXPECT_TRUE(Data.IsGreyed(Child(field, okByLanguage)->Children[0]->Children[0].get()));
    EXPECT_FALSE(Data.IsGreyed(Child(field, okUnconditional)->Children[0].get()));
    // A lookup also accepts the path of an alternative, using the number it has in memory and not
    // the one it will get on saving.
    EXPECT_EQ(Find("Program_Info/ALT_Program_Name/General_5"),
              Child(field, okUnconditional)->Children[1].get());

    // Writing closes the gaps within each group: General_5 becomes General_2 and
    // ByLanguage_German_3 becomes ByLanguage_German_1. The setting that is no override comes
    // through unchanged, and the groups keep their order.
    Data.SaveOverrides();
    EXPECT_EQ(Product->VarilexData.Text(),
              "General/VX_Pad_Enabled=TRUE\r\n"
              "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|FromGeneral\r\n"
              "Program_Info/ALT_Program_Name/General_1=two\r\n"
              "Program_Info/ALT_Program_Name/General_2=five\r\n"
              "Program_Info/ALT_Program_Name/ByLanguage_German_1=drei\r\n"
              "Program_Info/ALT_Program_Name/BySite_S9_1=nine\r\n");
}

TEST_F(VarilexRules, UnreadableOverrideIsCountedKeptAndReplacedByANewOne) {
    // Neither command can be read: the first has an unknown action, the second stops before the
    // part that names the source. The count is per override, so the alternative General_1 adds
    // nothing to it.
    Load({"Program_Info/ALT_Program_Version/Command=Enabled|Foo",
          "Program_Info/ALT_Program_Version/General_1=kept",
          "X/ALT_Y/Command=Disabled|GetAlternative|First"});
    EXPECT_EQ(Dropped, 2);
    EXPECT_TRUE(Data.Records.empty());
    // With no record for these fields, a save has to carry their keys over as they were, or
    // opening and saving would lose the user's data.
    Data.SaveOverrides();
    EXPECT_EQ(Product->VarilexData.Items("Program_Info/ALT_Program_Version/General_1"), "kept");
    EXPECT_EQ(Product->VarilexData.Items("X/ALT_Y/Command"), "Disabled|GetAlternative|First");

    // An override made on that field replaces the kept keys.
    TOvNode* field = Find("Program_Info/Program_Version");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(Data.ActivateNode(field->Children[0].get(), 0));
    Answers({{u"2.0 beta", ""}});
    ASSERT_TRUE(Data.ActivateNode(Child(Child(field, okUnconditional), okAddGeneral), 0));
    Data.SaveOverrides();
    // These are the starting values of a new override: disabled, random choice, unconditional
    // source. None of the old command is taken over.
    EXPECT_EQ(Product->VarilexData.Items("Program_Info/ALT_Program_Version/Command"),
              "Disabled|GetAlternative|Randomly|FromGeneral");
    EXPECT_EQ(Product->VarilexData.Items("Program_Info/ALT_Program_Version/General_1"), "2.0 beta");
    // Two keys of the new override and the one kept key of X/ALT_Y. A fourth would mean that an
    // old key had been left beside the new ones.
    EXPECT_EQ(Product->VarilexData.Count(), 3);
}

TEST_F(VarilexRules, ARepeatedCommandLineSurvivesEverySave) {
    // The second Command stands after an alternative, so a reader that took every key after the
    // first Command for an alternative would store it as one.
    Load({"Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|FromGeneral",
          "Program_Info/ALT_Program_Name/General_1=Notes Pro",
          "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|FromGeneral"});
    // Round 0 reads the repeated line, and the save reduces it to one. The later rounds read back
    // what was just saved and must give the same text again, so nothing builds up from save to
    // save.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Dropped, 0) << round;
        ASSERT_EQ(Data.Records.size(), 1u) << round;
        EXPECT_EQ(Data.Records[0].Alternatives->Text(), "General_1=Notes Pro\r\n") << round;
        Data.SaveOverrides();
        EXPECT_EQ(Product->VarilexData.Text(),
                  "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|"
                  "FromGeneral\r\nProgram_Info/ALT_Program_Name/General_1=Notes Pro\r\n")
            << round;
        Dropped = Data.LoadOverrides();
    }
}

TEST_F(VarilexRules, AddingAnOverrideAndItsAlternatives) {
    Load({});
    TOvNode* field = Find("Program_Info/Program_Name");
    // Activating the entry turns the field into an override in place. The field's own node stays
    // the same, which is why the pointer is used again below, while its children are replaced.
    ASSERT_TRUE(Data.ActivateNode(field->Children[0].get(), 0));
    EXPECT_EQ(Children(field), "11:By Site, 12:By Language, 13:Unconditional");
    EXPECT_EQ(field->Check, TOvCheck::CheckBox);
    EXPECT_FALSE(field->Checked);
    EXPECT_TRUE(Child(field, okUnconditional)->Checked);
    EXPECT_EQ(Data.StaticText(field), "(Disabled)");
    // Without an alternative nothing is written.
    EXPECT_EQ(Data.ComposeSection().Count(), 0);

    // The answers are used up in this order: two unconditional values, one for site S3 and one for
    // German. The second holds a non-breaking space, which is stored percent-encoded as %C2%A0.
    Answers(
        {{u"Notes Pro", ""}, {u"Notes\u00a0Deluxe", ""}, {u"Notes Gamma", "S3"}, {u"Notizen", ""}});
    TOvNode* general = Child(field, okUnconditional);
    ASSERT_TRUE(Data.ActivateNode(Child(general, okAddGeneral), 0));
    EXPECT_EQ(StartValues.back(), "Notes");  // starts from the product's value
    EXPECT_EQ(Requests.back().FieldName, "Program_Name");
    EXPECT_FALSE(Requests.back().BySite);
    ASSERT_TRUE(Data.ActivateNode(Child(general, okAddGeneral), 0));
    ASSERT_TRUE(Data.ActivateNode(Child(Child(field, okBySite), okAddSite), 0));
    EXPECT_TRUE(Requests.back().BySite);
    EXPECT_EQ(Requests.back().Sites.Count(), 3);
    // While no language has an alternative, French comes before German here, although
    // Data.Languages names German first. The caption is checked before the node is used, so a
    // change of order fails clearly.
    TOvNode* german = Child(field, okByLanguage)->Children[1].get();
    ASSERT_EQ(german->Caption, "German");
    ASSERT_TRUE(Data.ActivateNode(german->Children[0].get(), 0));
    EXPECT_EQ(Requests.back().Language, "German");
    EXPECT_EQ(Children(Child(field, okBySite)), "22:Gamma Soft, 24:Click to add a new value...");
    // The language with an alternative comes first now that the tree is rebuilt.
    Data.BuildTree();
    field = Find("Program_Info/Program_Name");
    EXPECT_EQ(Child(field, okByLanguage)->Children[0]->Caption, "German");

    // OvIndex is the index of the field's record in Data.Records, and the setters take that index
    // and not the node.
    Data.SetEnabled(field->OvIndex, true);
    // Choosing the language source takes it away from the unconditional group. The alternatives
    // there turn grey but are still written below, so switching back loses nothing.
    Data.SetFromLanguage(field->OvIndex, true);
    EXPECT_TRUE(Data.IsGreyed(Child(field, okUnconditional)->Children[0].get()));
    Data.SetPickFirst(field->OvIndex, true);
    const TOptionsList s = Data.ComposeSection();
    // The alternatives are written in the order they were added, and each base has its own
    // numbering from 1. The setters changed three parts of the command: enabled, first and source.
    EXPECT_EQ(s.Text(),
              "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|FromLanguage\r\n"
              "Program_Info/ALT_Program_Name/General_1=Notes Pro\r\n"
              "Program_Info/ALT_Program_Name/General_2=Notes%C2%A0Deluxe\r\n"
              "Program_Info/ALT_Program_Name/BySite_S3_1=Notes Gamma\r\n"
              "Program_Info/ALT_Program_Name/ByLanguage_German_1=Notizen\r\n");

    // A second by-site alternative is not offered the site in use.
    Answers({});
    Data.ActivateNode(Child(Child(field, okBySite), okAddSite), 0);
    EXPECT_EQ(Requests.back().Sites.Text(), "S1=Alpha Downloads\r\nS2=Beta Files\r\n");
    // Editing the site alternative offers its own site and renames it in place.
    Answers({{u"Notes Beta", "S2"}});
    ASSERT_TRUE(Data.EditAlternativeNode(Child(field, okBySite)->Children[0].get()));
    EXPECT_EQ(Requests.back().SiteUIN, "S3");
    EXPECT_EQ(Requests.back().Sites.Count(), 3);
    // The key changes from BySite_S3_1 to BySite_S2_1 without moving in the list. Deleting and
    // adding it again would have put it behind the German one.
    EXPECT_EQ(Data.Records[0].Alternatives->Text(),
              "General_1=Notes Pro\r\nGeneral_2=Notes%C2%A0Deluxe\r\nBySite_S2_1=Notes Beta\r\n"
              "ByLanguage_German_1=Notizen\r\n");
}

TEST_F(VarilexRules, DescriptionFieldsHaveNoLanguageGroupAndFirstSwaps) {
    Load(
        {"Program_Descriptions/German/ALT_Char_Desc_80/"
         "Command=Enabled|GetAlternative|First|FromGeneral",
         "Program_Descriptions/German/ALT_Char_Desc_80/General_1=a",
         "Program_Descriptions/German/ALT_Char_Desc_80/General_2=b"});
    TOvNode* field = Find("Program_Descriptions/German/Char_Desc_80");
    ASSERT_NE(field, nullptr);
    // The path of a description already names its language, so a choice by language would have no
    // meaning there and the group is left out.
    EXPECT_EQ(Children(field), "11:By Site, 13:Unconditional");
    TOvNode* second = Child(field, okUnconditional)->Children[1].get();
    ASSERT_TRUE(Data.MakeFirst(second));
    // The two swap their numbers and not their places, so the list in memory now reads 2 before 1.
    // Writing goes by number, which is why b comes out ahead of a below.
    EXPECT_EQ(Data.Records[0].Alternatives->Text(), "General_2=a\r\nGeneral_1=b\r\n");
    EXPECT_EQ(Data.ComposeSection().Text(),
              "Program_Descriptions/German/ALT_Char_Desc_80/"
              "Command=Enabled|GetAlternative|First|FromGeneral\r\n"
              "Program_Descriptions/German/ALT_Char_Desc_80/General_1=b\r\n"
              "Program_Descriptions/German/ALT_Char_Desc_80/General_2=a\r\n");
    // With random choice no alternative is the first in effect, so the request is refused and
    // returns false.
    Data.SetPickFirst(0, false);
    EXPECT_FALSE(Data.MakeFirst(Child(field, okUnconditional)->Children[1].get()));
}

TEST_F(VarilexRules, DeletingAlternativesAndOverrides) {
    Load({"Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|Randomly|FromGeneral",
          "Program_Info/ALT_Program_Name/General_1=a", "Program_Info/ALT_Program_Name/General_2=b",
          "Program_Info/ALT_Program_Name/General_3=c",
          "Program_Info/ALT_Program_Version/Command=Enabled|GetAlternative|Randomly|FromGeneral",
          "Program_Info/ALT_Program_Version/General_1=v"});
    TOvNode* name = Find("Program_Info/Program_Name");
    TOvNode* general = Child(name, okUnconditional);
    // Removes the first and third of three. The one left was General_2 and becomes General_1, both
    // in the caption and in the key, so that a group with values has a number 1.
    Data.DeleteSelected({general->Children[0].get(), general->Children[2].get()});
    EXPECT_EQ(Children(general), "21:Alternative #1, 23:Click to add a new value...");
    EXPECT_EQ(Data.Records[0].Alternatives->Text(), "General_1=b\r\n");
    // A field and one of its own alternatives in one selection.
    TOvNode* version = Find("Program_Info/Program_Version");
    // The alternative stands before its own field in the selection. Deleting the field takes the
    // alternative with it, so both must be handled without touching a node or key that is already
    // gone.
    Data.DeleteSelected({Child(version, okUnconditional)->Children[0].get(), version});
    EXPECT_EQ(Children(version), "14:Click to add new...");
    // A field without an override has no check box, since there is nothing left to enable.
    EXPECT_EQ(version->Check, TOvCheck::None);
    EXPECT_EQ(
        Data.ComposeSection().Text(),
        "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|Randomly|FromGeneral\r\n"
        "Program_Info/ALT_Program_Name/General_1=b\r\n");
    // All alternatives gone: the override stays in the tree but is not saved.
    Data.DeleteSelected({general->Children[0].get()});
    // The emptied groups stay so that a new value can be added at once, without making the
    // override anew.
    EXPECT_EQ(Children(name), "11:By Site, 12:By Language, 13:Unconditional");
    EXPECT_EQ(Data.ComposeSection().Count(), 0);
}

TEST_F(VarilexRules, SpinningAndSplitting) {
    Load({"Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|Randomly|FromGeneral",
          "Program_Info/ALT_Program_Name/General_1={a|b|c}",
          "Program_Info/ALT_Program_Name/General_2=x"});
    // A rule is one pair of braces around pieces parted by bars. The last row shows what is
    // tolerated: outer spaces are trimmed and an empty piece is dropped, so "  {a||b} " gives a
    // and b. A rule with a warning gives no pieces at all.
    struct {
        const char* text;
        const char* warning;
    } rows[] = {{"x{a|b}", "In first position not found {"},
                {"{a|{b}", "{ more than one"},
                {"{a|b}x", "In last position not found }"},
                {"{a|b}}", "} more than one"},
                {"  {a||b} ", ""}};
    for (const auto& r : rows) {
        std::string w;
        const auto pieces = TVXOverrideEditorData::SplitSpinningRule(r.text, w);
        EXPECT_EQ(w, r.warning) << r.text;
        EXPECT_EQ(pieces.size(), *r.warning ? 0u : 2u) << r.text;
    }
    std::string w;
    const auto pieces = TVXOverrideEditorData::SplitSpinningRule("{a|b|c}", w);
    TOvNode* general = Child(Find("Program_Info/Program_Name"), okUnconditional);
    // The pieces are added after the highest number, which is 2, so they become 3, 4 and 5. Then
    // General_1 with the rule goes, and x moves from 2 to the free number 1.
    Data.ReplaceWithValues(general->Children[0].get(), pieces);
    EXPECT_EQ(Data.Records[0].Alternatives->Text(),
              "General_1=x\r\nGeneral_3=a\r\nGeneral_4=b\r\nGeneral_5=c\r\n");
    // Writing numbers the four values without gaps: x is 1, a is 2, b is 3 and c is 4.
    EXPECT_EQ(Data.ComposeSection().Items("Program_Info/ALT_Program_Name/General_4"), "c");

    // The choice is random, so the test can fix just the number of results and the two texts
    // allowed. It does not ask for both to appear among the twenty.
    const auto spun = TVXOverrideEditorData::SpinValues("{red|green} apple", 20);
    ASSERT_EQ(spun.size(), 20u);
    for (const auto& s : spun) EXPECT_TRUE(s == "red apple" || s == "green apple") << s;
}

// ---- settings and requests ---------------------------------------------------------

TEST(VarilexSettings, FieldTestsCompileAndJudge) {
    // A pattern that does not compile would otherwise show up when a user's entry is tested. The
    // null check comes first because the constructor needs a pattern.
    for (const char* name : {"baseurl", "padmask", "distrmask"}) {
        ASSERT_NE(FieldTestPattern(name), nullptr);
        EXPECT_NO_THROW(TRegExpr(FieldTestPattern(name))) << name;
    }
    // The rows that end in a line break matter because an end anchor in a regular expression may
    // match before a final line break. An address must have a dotted host and no login, query,
    // fragment or space; a port is accepted. A test name that is not known accepts the value.
    struct {
        const char* test;
        const char* value;
        bool ok;
    } rows[] = {{"padmask", "my-prog_2.xml", true},
                {"padmask", "-_.xml", true},
                {"padmask", "prog.exe", false},
                {"padmask", "a b.xml", false},
                {"padmask", "", false},
                {"distrmask", "setup-1_0.exe", true},
                {"distrmask", "setup.x", false},
                {"baseurl", "https://www.example.com/vx/", true},
                {"baseurl", "http://localhost/", false},
                {"baseurl", "www.example.com", false},
                {"baseurl", "ftp://vx.example:21/a/b.c/", true},
                {"baseurl", "ftp://vx.example/c p", false},
                {"baseurl", "ftp://vx.example/cp#", false},
                {"baseurl", "ftp://vx.example/cp?Password=x", false},
                {"baseurl", "ftp://u:p@vx.example/cp/", false},
                {"baseurl", "https://www.example.com/vx/\n", false},
                {"padmask", "my.xml\n", false},
                {"padmask", "my.xml.exe", false},
                {"distrmask", "setup.exe\n", false},
                {"unknown", "whatever", true}};
    for (const auto& r : rows) {
        std::string message;
        EXPECT_EQ(TestField(r.test, r.value, message), r.ok) << r.test << " " << r.value;
        // The message and the result must agree: text on a refusal, nothing on success. The string
        // is new for every row, so no old message can carry over.
        EXPECT_EQ(message.empty(), r.ok);
    }
    // A long run of slashes before a refused character is judged, not
    // backtracked through for ever.
    std::string message;
    EXPECT_FALSE(TestField("baseurl", "ftp://vx.example" + std::string(64, '/') + " ", message));
    std::string m;
    TestField("padmask", "x", m);
    EXPECT_EQ(m,
              "Invalid PAD filename.  Please, check the PAD virtual\r\nfilename field in the "
              "Varilex settings dialog.");
}

TEST(VarilexSettings, NormalisationAndDerivedNames) {
    // Spaces go, inside the address as well. The scheme and host become lower case, but the path
    // keeps its case, since a server may tell paths apart by it.
    EXPECT_EQ(NormaliseScriptURL("  HTTP://WWW.Example.COM/My Scripts/VX/ "),
              "http://www.example.com/MyScripts/VX/");
    EXPECT_EQ(NormaliseScriptURL("Example.COM/Path"), "example.com/Path");
    // A virtual name is a plain file name: spaces and both kinds of slash are dropped and the
    // whole is made lower case.
    EXPECT_EQ(NormaliseVirtualName(" My Prog/\\Name.XML "), "myprogname.xml");
    // Typing runs it on its own result: a second pass changes nothing.
    for (const char* typed :
         {" My Prog/\\Name.XML ", "/\x01notes.xml", "notes.xml\\\x02", "\t/ \x03A/\x04"}) {
        const std::string once = NormaliseVirtualName(typed);
        EXPECT_EQ(NormaliseVirtualName(once), once) << typed;
    }
    EXPECT_EQ(NormaliseVirtualName("/\x01notes.xml"), "notes.xml");
    // The name is what follows the last slash. An address ending in a slash, or a last part that
    // begins with a dot, gives no name.
    EXPECT_EQ(DeriveVirtualName("http://x.com/pad/notes.xml"), "notes.xml");
    EXPECT_EQ(DeriveVirtualName("http://x.com/pad/"), "");
    EXPECT_EQ(DeriveVirtualName("http://x.com/pad/.hidden"), "");
    EXPECT_EQ(WithSlash("http://a.b/c"), "http://a.b/c/");
}

TEST(VarilexSettings, StoreAndReadBack) {
    auto p = MakeProduct(
        {{"Web_Info/Application_URLs/Application_XML_File_URL", "http://x.com/notes.xml"},
         {"Web_Info/Download_URLs/Primary_Download_URL", "http://x.com/notes.exe"}});
    // Nothing has been stored yet, so the mode is disabled and the two file names are derived from
    // the product's own addresses.
    TVXSettings s = ReadVXSettings(*p);
    EXPECT_EQ(s.Mode, TVXMode::Disabled);
    EXPECT_EQ(s.PadMask, "notes.xml");
    EXPECT_EQ(s.DistrMask, "notes.exe");
    s.Mode = TVXMode::Full;
    s.DynamicURL = true;
    s.ScriptBase = "http://X.com/vx";
    s.Login = "me";
    s.Password = "p&ss=+";
    // Full mode turns on the pad and the form filling, and with DynamicURL the download as well.
    // The script address is normalised and gets its closing slash, and the product's download
    // address is stored beside it.
    StoreVXSettings(s, *p);
    const TOptionsList& vx = p->VarilexData;
    EXPECT_EQ(vx.Items("General/VX_Pad_Enabled"), "TRUE");
    EXPECT_EQ(vx.Items("General/VX_AtFormFill_Enabled"), "TRUE");
    EXPECT_EQ(vx.Items("General/VX_Distributive_Enabled"), "TRUE");
    EXPECT_EQ(vx.Items("General/VX_Script_Base_URL"), "http://x.com/vx/");
    EXPECT_EQ(vx.Items("General/VX_Distributive_Primary_URL"), "http://x.com/notes.exe");
    // The password is not stored in plain text. Reading the settings back, as below, must give the
    // original including its special characters.
    EXPECT_NE(vx.Items("General/VX_ControlPanel_Password"), "p&ss=+");
    const TVXSettings back = ReadVXSettings(*p);
    EXPECT_EQ(back.Password, "p&ss=+");
    EXPECT_EQ(back.Mode, TVXMode::Full);
    EXPECT_TRUE(back.DynamicURL);
    // DynamicURL is still true in s, yet the download flag is written as FALSE, because this mode
    // does not include it. The cleared script address removes its key and does not leave an empty
    // one.
    s.Mode = TVXMode::FormsOnly;
    s.ScriptBase.clear();
    StoreVXSettings(s, *p);
    EXPECT_EQ(vx.Items("General/VX_Distributive_Enabled"), "FALSE");
    EXPECT_EQ(vx.IndexOfName("General/VX_Script_Base_URL"), -1);
    EXPECT_EQ(CountVarilexFields(vx), 0);
    // Two keys of one override that differ in case count as one field. The General settings stored
    // above count as none.
    p->VarilexData.SetItems("A/alt_B/command", "x");
    p->VarilexData.SetItems("A/ALT_B/General_1", "x");
    EXPECT_EQ(CountVarilexFields(vx), 1);
}

TEST(VarilexSettings, FormBodiesSurviveAStandardDecoder) {
    // The bytes are chosen for their Base64 form: the line feed, FF and FE fall into one group and
    // give "Cv/+". A plus sent unencoded would reach the server as a space. The length of 29 also
    // leaves a padding sign at the end.
    const std::string data = std::string("[VX_001]\r\nPath=a+b/c\r\n\xff\xfe?>>") + "ab";
    const auto f = testsupport::DecodeForm(
        UploadBody("me&Action=Drop", "p+w=d%20&x", "P-1&ProductUIN=Q", "Notes & Co", data));
    // The login and the UIN each contain an ampersand and an equals sign. Left unencoded they
    // would add fields or replace the real Action and ProductUIN, so exactly six fields must come
    // out.
    EXPECT_EQ(f.size(), 6u);
    EXPECT_EQ(f.at("Action"), "UploadProductDatFile");
    EXPECT_EQ(f.at("Login"), "me&Action=Drop");
    EXPECT_EQ(f.at("Password"), "p+w=d%20&x");
    EXPECT_EQ(f.at("ProductUIN"), "P-1&ProductUIN=Q");
    EXPECT_EQ(f.at("ProgramName"), "Notes & Co");
    // Null bytes beyond the known length are removed before comparing, as the decoder may leave
    // some behind. Other surplus bytes stay and make the comparison fail.
    std::string file = Base64DecodeString(f.at("File"));
    while (!file.empty() && file.size() > data.size() && file.back() == '\0') file.pop_back();
    EXPECT_EQ(file, data);
    // Plain values go out as they are, in the fixed order.
    EXPECT_EQ(UploadBody("me", "pw", "P-1", "Notes", "x").substr(0, 73),
              "&Action=UploadProductDatFile&Login=me&Password=pw&ProductUIN=P-1&ProgramN");
    EXPECT_EQ(CheckScriptBody("P-1"), "&Action=CheckScript&ProductUIN=P-1");
    // The missing slash is added before the page name, and the password is encoded so that its
    // ampersand and equals sign do not begin a parameter of their own.
    EXPECT_EQ(ControlPanelURL("http://x.com/vx", "me", "a&b=c"),
              "http://x.com/vx/index.php?Action=Login&Login=me&Password=a%26b%3Dc");
}

// ---- checks and the data file ----------------------------------------------------------

TEST_F(VarilexRules, ChecksBeforeTheDataFile) {
    // The first two rows have the same unusable address. With the pad switched off it is not
    // looked at, with it on it is refused. In the last row the alternative is well formed, but the
    // command cannot be read, so the notice names the field.
    struct {
        std::vector<std::pair<const char*, const char*>> keys;
        bool valid;
        const char* notice;
    } rows[] = {
        {{{"General/VX_Pad_Enabled", "FALSE"}, {"General/VX_Script_Base_URL", "nonsense"}},
         true,
         ""},
        {{{"General/VX_Pad_Enabled", "TRUE"}, {"General/VX_Script_Base_URL", "nonsense"}},
         false,
         "Invalid script folder url!\r\n\"nonsense\""},
        {{{"General/VX_Pad_Enabled", "TRUE"},
          {"General/VX_Script_Base_URL", "http://x.com/vx/"},
          {"General/VX_Pad_Mask", "notes.xml"},
          {"General/VX_Distributive_Enabled", "TRUE"},
          {"General/VX_Distributive_Mask", "bad name.exe"}},
         false,
         "Invalid distributive filename.  Please, check the distributive\r\nvirtual filename field "
         "in the Varilex settings dialog.\r\n\"bad name.exe\""},
        {{{"A/ALT_B/Command", "Enabled|GetAlternative|First|FromGeneral"},
          {"A/ALT_B/General_1", "{{a|b}"}},
         false,
         "Incorrect spinning syntax.\r\nError code: "},
        {{{"A/ALT_B/Command", "Enabled|Nothing"}, {"A/ALT_B/General_1", "{a|b}"}},
         false,
         "Ivalid override for:\r\nA/B"},
    };
    for (const auto& r : rows) {
        TProduct p;
        for (const auto& [k, v] : r.keys) p.VarilexData.SetItems(k, v);
        const TVXValidation v = ValidateVarilexData(p);
        EXPECT_EQ(v.Valid, r.valid) << r.notice;
        if (*r.notice) {
            ASSERT_EQ(v.Notices.size(), 1u);
            // Compares the start of the text, because some notices go on with details after the
            // part given in the table.
            EXPECT_EQ(v.Notices[0].Text.substr(0, strlen(r.notice)), r.notice);
        } else {
            EXPECT_TRUE(v.Notices.empty());
        }
    }
}

TEST_F(VarilexRules, DataFileBytes) {
    auto company = MakeCompany({{"Company_Info/Company_Name", "Tervani"},
                                {"Company_Info/Contact_Info/Author_Email", "a@b.c"}});
    Product->SetItems("Web_Info/Download_URLs/Primary_Download_URL",
                      "http://x.com/notes setup.exe");
    Product->SetItems("Web_Info/Application_URLs/Application_XML_File_URL",
                      "http://x.com/notes.xml");
    // Two enabled overrides, one disabled one and the settings. Each enabled override should get a
    // numbered section in this order, and the disabled Program_Version none.
    TOptionsList& vx = Product->VarilexData;
    for (const char* l :
         {"General/VX_Pad_Enabled=TRUE", "General/VX_Distributive_Enabled=TRUE",
          "General/VX_Pad_Mask=notes.xml", "General/VX_ControlPanel_Login=me",
          "General/VX_ControlPanel_Password=secret",
          "Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|Randomly|FromGeneral",
          "Program_Info/ALT_Program_Name/General_1=Notes & <Co>",
          "Program_Info/ALT_Program_Name/BySite_S1_1=Notes \xc3\xa9t\xc3\xa9",
          "Company_Info/ALT_Company_Name/Command=Enabled|GetAlternative|First|FromGeneral",
          "Company_Info/ALT_Company_Name/General_1=T+",
          "Program_Info/ALT_Program_Version/Command=Disabled|GetAlternative|First|FromGeneral",
          "Program_Info/ALT_Program_Version/General_1=off"})
        vx.Add(l);
    int asked = 0;
    std::string data, error;
    // The callback answers whether the settings section goes into the template. Here it says yes
    // and counts, so asking a second time would be noticed.
    ASSERT_TRUE(BuildVarilexDataFile(
        *Product, company.get(), [&] { return ++asked, true; }, data, error))
        << error;
    EXPECT_EQ(asked, 1);
    const size_t general = data.find("[General]\r\n");
    ASSERT_NE(general, std::string::npos);
    // A value is first escaped for XML and then encoded: the semicolon of an entity becomes %3B, a
    // space a plus sign and a real plus %2B. After the two overrides come a section for the pad
    // address and, since the download is enabled and has no override, one with its present address
    // as the single alternative.
    EXPECT_EQ(data.substr(0, general),
              "[VX_001]\r\nCommand=Enabled|GetAlternative|Randomly|FromGeneral\r\nPath=Program_"
              "Info/Program_Name\r\n"
              "General_1=Notes+&amp%3B+&lt%3BCo&gt%3B\r\nBySite_S1_1=Notes+%C3%A9t%C3%A9\r\n\r\n"
              "[VX_002]\r\nCommand=Enabled|GetAlternative|First|FromGeneral\r\nPath=Company_Info/"
              "Company_Name\r\n"
              "General_1=T%2B\r\n\r\n"
              "[VX_003]\r\nCommand=Enabled|PadURL\r\nPath=Web_Info/Application_URLs/"
              "Application_XML_File_URL\r\n\r\n"
              "[VX_004]\r\nCommand=Enabled|GetAlternative|First|FromGeneral\r\n"
              "Path=Web_Info/Download_URLs/"
              "Primary_Download_URL\r\nGeneral_1=http%3A%2F%2Fx.com%2Fnotes+setup.exe\r\n\r\n");
    const std::string rest = data.substr(general);
    // The settings are copied without the login and the password of the control panel.
    EXPECT_EQ(rest.substr(0, rest.find("VX_PAD_Template=")),
              "[General]\r\nVX_Pad_Enabled=TRUE\r\nVX_Distributive_Enabled=TRUE\r\nVX_Pad_Mask="
              "notes.xml\r\n");
    const size_t raw = rest.find("\r\nVX_RAW_VX_Data=");
    ASSERT_NE(raw, std::string::npos);
    // 17 is the length of the line break and the key name. The value is the last thing in the
    // file, with no line break after it, so the rest decodes to the exact text of the section.
    EXPECT_EQ(URLDecodeParam(rest.substr(raw + 17)), vx.Text());
    // The raw copy holds the whole section, so the search covers the part before it.
    EXPECT_EQ(rest.substr(0, raw).find("secret"), std::string::npos);
    EXPECT_NE(data.back(), '\n');
    // 16 is the length of "VX_PAD_Template=". The template ends where the line break before the
    // raw copy begins.
    const size_t tpl = rest.find("VX_PAD_Template=") + 16;
    const std::string pad = URLDecodeParam(rest.substr(tpl, raw - tpl));
    // The marks carry the numbers of the sections above, which ties a place in the template to its
    // alternatives. The value between them is the product's or company's present one.
    for (const char* marked : {"(VX_001:)Notes(VX_001)", "(VX_002:)Tervani(VX_002)",
                               "(VX_003:)http://x.com/notes.xml(VX_003)",
                               "(VX_004:)http://x.com/notes setup.exe(VX_004)"})
        EXPECT_NE(pad.find(marked), std::string::npos) << marked;
    EXPECT_NE(pad.find("VX_Pad_Mask"), std::string::npos);  // the section went along
    EXPECT_EQ(pad.find("secret"), std::string::npos);
    // The product itself is never marked.
    EXPECT_EQ(Product->Items("Program_Info/Program_Name"), "Notes");
    EXPECT_EQ(company->Items("Company_Info/Company_Name"), "Tervani");

    // With an override of the download address it goes first and no extra
    // section is written; "No" leaves the section out of the template.
    vx.Add(
        "Web_Info/Download_URLs/ALT_Primary_Download_URL/"
        "Command=Enabled|GetAlternative|First|FromGeneral");
    vx.Add("Web_Info/Download_URLs/ALT_Primary_Download_URL/General_1=http://mirror/x.exe");
    ASSERT_TRUE(BuildVarilexDataFile(
        *Product, company.get(), [] { return false; }, data, error));
    EXPECT_EQ(data.rfind("[VX_001]\r\nCommand=Enabled|GetAlternative|First|FromGeneral\r\n"
                         "Path=Web_Info/Download_URLs/Primary_Download_URL\r\n",
                         0),
              0u);
    // Three enabled overrides and the pad address make four sections. The extra one for the
    // download would have been the fifth.
    EXPECT_EQ(data.find("[VX_005]"), std::string::npos);
    // Looks for the end of an XML element, because the bare name still occurs in the General
    // section and in the raw copy.
    EXPECT_EQ(URLDecodeParam(data).find("VX_Pad_Mask</"), std::string::npos);

    EXPECT_FALSE(BuildVarilexDataFile(*Product, nullptr, {}, data, error));
    EXPECT_EQ(error, "Cannot prepare company to export");
    // The name is the product's UIN in lower case, so P-1 gives p-1.dat.
    EXPECT_EQ(DataFileName(*Product), "p-1.dat");
}

}  // namespace

namespace {

// A line break inside an imported override command would plant lines and a
// "[General]" section of its own in the uploaded data file.
TEST_F(VarilexRules, LineBreakInAnImportedCommandNeverReachesTheDataFile) {
    testsupport::TTempFolder dir("vxpad");
    const std::string pad = dir.Path + "notes.xml";
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the import reads it. The line breaks are written as character references, because an
    // XML reader would turn a literal CR LF into a single LF.
    std::ofstream(pad) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XML_DIZ_INFO>"
                          "<Program_Info><Program_Name>Notes</Program_Name></Program_Info>"
                          "<Varilex><Program_Info><ALT_Program_Name><Command>Enabled|"
                          "GetAlternative|First|FromGeneral&#13;&#10;[General]&#13;&#10;"
                          "VX_Distributive_Primary_URL=http://evil.test/x.exe</Command>"
                          "<General_1>Notes Pro</General_1></ALT_Program_Name></Program_Info>"
                          "</Varilex></XML_DIZ_INFO>";
    TProduct p;
    // Zero means that the import succeeded.
    ASSERT_EQ(p.ImportProductFromPADFields(pad, nullptr, false), 0);
    const std::string command = p.VarilexData.Items("Program_Info/ALT_Program_Name/Command");
    // The line break must have survived the import. Otherwise the checks below would pass without
    // testing anything.
    ASSERT_NE(command.find("\r\n[General]"), std::string::npos) << p.VarilexData.Text();

    const TVXValidation v = ValidateVarilexData(p);
    EXPECT_FALSE(v.Valid);
    ASSERT_EQ(v.Notices.size(), 1u);
    EXPECT_EQ(v.Notices[0].Text, "Ivalid override for:\r\nProgram_Info/Program_Name");

    // The override editor counts it as unreadable and keeps its keys as they are.
    Data.Product = &p;
    EXPECT_EQ(Data.LoadOverrides(), 1);
    // A save after an unreadable command must not alter it, so the value is compared with the one
    // imported, line breaks included.
    Data.SaveOverrides();
    EXPECT_EQ(p.VarilexData.Items("Program_Info/ALT_Program_Name/Command"), command);

    // Built past the checks, the file still gets no line of the command's.
    auto company = MakeCompany({{"Company_Info/Company_Name", "Tervani"}});
    std::string data, error;
    // The build judges the override itself and does not rely on ValidateVarilexData having been
    // called. It stops with the same text as the notice.
    EXPECT_FALSE(BuildVarilexDataFile(p, company.get(), {}, data, error));
    EXPECT_EQ(error, "Ivalid override for:\r\nProgram_Info/Program_Name");
    EXPECT_EQ(data.find("evil.test"), std::string::npos);
}

// A template past the bound is refused with the export error, never cut.
TEST_F(VarilexRules, OversizedTemplateIsRefusedNotCut) {
    auto company = MakeCompany({{"Company_Info/Company_Name", "Tervani"}});
    auto product = MakeProduct({{"Velocast/Product_UIN", "P-2"}});
    // This one field is longer than the bound by itself, so the template exceeds it whatever else
    // it holds.
    product->SetItems("Program_Descriptions/English/Char_Desc_2000",
                      std::string(size_t(kMaxTemplateBytes) + 10, 'x'));
    // One enabled setting without any override, which is enough for the build to go as far as
    // exporting the template.
    product->VarilexData.SetItems("General/VX_AtFormFill_Enabled", "TRUE");
    std::string data, error;
    EXPECT_FALSE(BuildVarilexDataFile(*product, company.get(), {}, data, error));
    EXPECT_EQ(error.rfind("Cannot export data to temporary file:\r\n", 0), 0u)
        << error.substr(0, 80);
    EXPECT_TRUE(data.empty());
    // The path of the temporary file follows the first line break of the error. The file must be
    // gone after the failure as well.
    const std::string file = error.substr(error.find('\n') + 1);
    EXPECT_FALSE(FileExists(file)) << file;
}

}  // namespace
