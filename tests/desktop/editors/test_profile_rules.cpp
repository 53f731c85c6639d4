// The field-tree editor's rules without a window: which nodes the hierarchy
// shows, enabling rules, values (sizes, secrets, dates, loading rules,
// virtual texts), the repairs on opening and what the tree's cells show.
#include <gtest/gtest.h>

#include <QFont>

#include "base/unitStrUtils.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitVarilex.h"
#include "desktop/editors/profile/unitProfileEditorModel.h"
#include "desktop/editors/profile/unitProfileHierarchy.h"
#include "desktop/editors/profile/unitProfileRepairs.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/Locales.h"

using namespace editortest;

namespace {

// ---- hierarchy ----------------------------------------------------------------------

// A tree with one item of each kind that can be hidden.
void SmallTree(TDataList& t) {
    // Keys here join their levels with "~", while paths read back from the hierarchy use "->". The
    // "/" inside a name such as Program_Info/Program_Name belongs to the profile key and does not
    // separate levels of the tree.
    const std::string h = "ProfileEditor~Hierarchy~";
    Set(t, h + "CompanyFields", "Caption=Company");
    Set(t, h + "CompanyFields~Company_Info~Company_Name",
        "Caption=Name\r\nProfilePath=Company_Info/Company_Name");
    Set(t, h + "ProductFields", "Caption=Product");
    Set(t, h + "ProductFields~Program_Info~Program_Name",
        "Caption=\r\nProfilePath=Program_Info/Program_Name");
    // The threshold is strict: with the limit at 100 the item stays hidden at build 100 and first
    // shows at build 101.
    Set(t, h + "ProductFields~Program_Info~Program_Version",
        "Caption=Version\r\nProfilePath=Program_Info/"
        "Program_Version\r\nHiddenForUsers=TRUE\r\nShowForUsersIfBuildHigher_MV=100");
    // Nothing in this item hides it. It disappears because its definition below is made with a
    // final false, so the hierarchy has to look at the definition as well as the item.
    Set(t, h + "ProductFields~Program_Info~Invisible",
        "Caption=Invisible\r\nProfilePath=Program_Info/Invisible");
    Set(t, h + "ProductFields~Program_Info~Site_Only",
        "Caption=Site only\r\nProfilePath=Program_Info/Site_Only");
    // PTC_HiddenFor takes several site types separated by "|". It is the counterpart of
    // PTC_VisibleOnlyFor, which is set further down on a definition and not on a hierarchy item.
    Set(t, h + "ProductFields~Program_Info~Cost",
        "Caption=Cost\r\nProfilePath=Program_Info/Cost\r\nPTC_HiddenFor=Site|General");
    // This company field needs a product too. It is missing from the company-only row of the
    // visibility test and present as soon as both profiles are open.
    Set(t, h + "CompanyFields~Company_Info~Product_Dependent",
        "Caption=Dep\r\nProfilePath=Company_Info/"
        "Product_Dependent\r\nPTC_HiddenIfProductNotVisible=TRUE");
    Set(t, h + "CompanyFields~Company_Info~Nameless",
        "Caption=\r\nProfilePath=Company_Info/Nameless");
    Define(t, "Company_Info/Company_Name", "Company");
    Define(t, "Program_Info/Program_Name", "Product");
    Define(t, "Program_Info/Program_Version", "Product");
    Define(t, "Program_Info/Invisible", "Product", "string", false);
    Define(t, "Program_Info/Site_Only", "Product");
    Set(t, "PADFields~Program_Info/Site_Only~Script~PTC_VisibleOnlyFor", "Site");
    Define(t, "Program_Info/Cost", "Product", "integer");
    Define(t, "Company_Info/Product_Dependent", "Company");
    Define(t, "Company_Info/Nameless", "Company");
    // Define leaves a caption equal to the field's path, as the expected text of Program_Name
    // shows. Blanking it here as well leaves no caption at either level, and the hierarchy then
    // falls back to "?".
    Set(t, "PADFields~Company_Info/Nameless~ProfileEditor~Caption", "");
    // This one switch accounts for both the vkUTF8String kind and the nfUTF8 flag that the flags
    // test expects on the program name.
    SetBool(t, "PADFields~Program_Info/Program_Name~Script~isUTF8", true);
}

// Builds the hierarchy for one combination of open profiles and returns "path:caption" for its
// fields. A profile that is not open is passed as null, which is what removes its branch. The
// profiles are declared before the fields object that points to them, so they outlive it.
std::vector<std::string> Shown(TDataList& Tree, bool Company, bool Product, int Build) {
    TCompany c;
    TProduct p;
    TProfileFields f(&Tree, Company ? &c : nullptr, Product ? &p : nullptr);
    TProfileHierarchy h(f);
    h.Build = Build;
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and does not compile
    // in a function that returns a vector.
    EXPECT_TRUE(h.BuildHierarchy());
    std::vector<std::string> out;
    h.ForEach([&](TEditorNode& n) {
        // Only nodes of Kind 2 carry a profile value. Roots and groups are passed over, so the
        // expected lists need not name them.
        if (n.Rec.Kind == 2) out.push_back(n.Rec.ProfilePath + ":" + n.Rec.Caption);
    });
    return out;
}

TEST(ProfileHierarchy, ShowsWhatScopeBuildAndSiteTypeAllow) {
    TDataList t;
    SmallTree(t);
    struct Row {
        bool Company, Product;
        int Build;
        std::vector<std::string> Fields;
    } rows[] = {
        // Company only: no product branch, no product-dependent field.
        {true, false, 101, {"Company_Info/Company_Name:Name", "Company_Info/Nameless:?"}},
        // Product only: the hidden-for-users item shows from build 101, the
        // item hidden for the "general" site type and the one without
        // Visible never; an empty caption comes from the definition.
        {false, true, 100, {"Program_Info/Program_Name:Program_Info/Program_Name"}},
        {false,
         true,
         101,
         {"Program_Info/Program_Name:Program_Info/Program_Name",
          "Program_Info/Program_Version:Version"}},
        {true,
         true,
         100,
         {"Company_Info/Company_Name:Name", "Company_Info/Product_Dependent:Dep",
          "Company_Info/Nameless:?", "Program_Info/Program_Name:Program_Info/Program_Name"}},
    };
    for (const auto& r : rows) {
        // Hierarchy order follows the tree: company fields were defined first.
        auto shown = Shown(t, r.Company, r.Product, r.Build);
        // Both sides are sorted, so a row checks which fields are shown and under which caption,
        // but not their order.
        std::sort(shown.begin(), shown.end());
        auto want = r.Fields;
        std::sort(want.begin(), want.end());
        // The three values run together in a failure message: "11100" means company open, product
        // open, build 100.
        EXPECT_EQ(shown, want) << r.Company << r.Product << r.Build;
    }
}

TEST(ProfileHierarchy, FlagsKindsAndExpansion) {
    TDataList t;
    SmallTree(t);
    TCompany c;
    TProduct p;
    TProfileFields f(&t, &c, &p);
    TProfileHierarchy h(f);
    // Set before the hierarchy is built and well above the limit of 100 in the tree, so the build
    // rule hides nothing here.
    h.Build = 200;
    ASSERT_TRUE(h.BuildHierarchy());
    TEditorNode* name = h.FindField("Program_Info/Program_Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Rec.ValueKind, vkUTF8String);
    // Compared as a whole, not masked, so any additional flag on this field would fail the test as
    // well.
    EXPECT_EQ(name->Rec.Flags, nfUTF8 | nfProductField);
    // Levels count from the roots at 0: ProductFields is 0, Program_Info is 1 and the field is 2.
    EXPECT_EQ(name->Rec.Level, 2);
    EXPECT_EQ(name->Rec.DefinitionPath, "PADFields->Program_Info/Program_Name");
    EXPECT_EQ(name->Rec.HierarchyPath,
              "ProfileEditor->Hierarchy->ProductFields->Program_Info->Program_Name");
    TEditorNode* product = h.FindByHierarchyPath("ProfileEditor->Hierarchy->ProductFields");
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->Rec.Flags, nfProductRoot | nfReadOnly);
    EXPECT_TRUE(product->Expanded);
    // The parent is the Program_Info group, which SmallTree never sets on its own. It exists only
    // as a step in the paths of its fields, and it still becomes a full node.
    EXPECT_FALSE(name->Parent->Expanded);  // only the roots start open
    // A group reached through its hierarchy path, a field by its key.
    EXPECT_EQ(h.FindField("ProfileEditor->Hierarchy->ProductFields"), product);
    EXPECT_EQ(h.FindField(""), nullptr);

    // A tree without a hierarchy section makes BuildHierarchy return false even though both
    // profiles are open, so its result has to be checked before any node is looked up.
    TDataList none;
    TProfileFields nf(&none, &c, &p);
    TProfileHierarchy nh(nf);
    EXPECT_FALSE(nh.BuildHierarchy());
}

TEST(ProfileHierarchy, ShippedTreeMakesLanguageGroupsFromTheProduct) {
    auto tree = ShippedTree();
    // ShippedTree gives a null pointer when there are no definitions to load. The ASSERT ends the
    // test here, before the pointer is used.
    ASSERT_TRUE(tree) << "definitions not generated";
    auto product = MakeProduct({{"Program_Descriptions/French/Keywords", "notes"},
                                {"Program_Descriptions/French/Char_Desc_45", "Prise de notes"},
                                {"Program_Descriptions/English/Keywords", "notes"}});
    TProfileFields f(tree.get(), nullptr, product.get());
    // This has to come before BuildHierarchy. It adds nodes to the tree for the languages found in
    // the product, and the hierarchy is then made from that tree, so called later it would leave
    // the French group out.
    f.AddProfileLanguageNodes();
    TProfileHierarchy h(f);
    ASSERT_TRUE(h.BuildHierarchy());
    TEditorNode* french = h.FindField("Program_Descriptions/French/Keywords");
    ASSERT_NE(french, nullptr);
    // Validated with the generic definition, its value kept in its own key.
    EXPECT_EQ(french->Rec.DefinitionPath, "PADFields->Program_Descriptions/<Language>/Keywords");
    // Masked to the two flags of interest, since the field may carry others, such as the one for
    // product fields.
    EXPECT_EQ(french->Rec.Flags & (nfDescriptionField | nfUTF8), nfDescriptionField | nfUTF8);
    EXPECT_EQ(f.ReadNodeValue(french->Rec), "notes");
    TEditorNode* english = h.FindField("Program_Descriptions/English/Keywords");
    ASSERT_NE(english, nullptr);
    // English has definitions of its own, so its path names the language, whereas French goes
    // through the generic <Language> entry.
    EXPECT_EQ(english->Rec.DefinitionPath, "PADFields->Program_Descriptions/English/Keywords");
    // The count is of filled descriptions in the group, not of fields offered: French has Keywords
    // and Char_Desc_45, which makes 2.
    EXPECT_EQ(f.DescriptionsCount(french->Parent->Rec), 2);
    EXPECT_TRUE(french->Parent->Rec.Flags & nfLanguageGroup);

    // Languages without descriptions wait under "Other Languages...", and
    // the described ones come first, English first.
    TEditorNode* d =
        h.FindByHierarchyPath("ProfileEditor->Hierarchy->ProductFields->Program_Descriptions");
    ASSERT_NE(d, nullptr);
    // Guards the indexed access below: English, French and the group for the remaining languages
    // make at least three children.
    ASSERT_GE(d->Children.size(), 3u);
    EXPECT_EQ(d->Children[0]->Rec.Caption, "English");
    EXPECT_EQ(d->Children[1]->Rec.Caption, "French");
    TEditorNode* other = h.FindByHierarchyPath(
        "ProfileEditor->Hierarchy->ProductFields->Program_Descriptions->Program_Descriptions_Other_"
        "Languages");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Rec.Caption, "Other Languages...");
    EXPECT_NE(h.FindField("Program_Descriptions/German/Char_Desc_80"), nullptr);
    // Two steps up: the field's parent is the German group, and that group's parent is the one for
    // the other languages.
    EXPECT_EQ(h.FindField("Program_Descriptions/German/Char_Desc_80")->Parent->Parent, other);

    // A date part leads to its date node; the date is a date kind.
    TEditorNode* date = h.FindField("Program_Info/Program_Release_Month");
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->Rec.ProfilePath, "Program_Info/<Program_Release_Date>");
    EXPECT_EQ(date->Rec.ValueKind, vkDate);
    EXPECT_NE(h.FindField("Virtual/Varilex"), nullptr);
}

// What the in-place editors read from the shipped definitions: the
// categories as a virtual field, URL and extra buttons, one-line texts, and
// the extension template with the groups it is shown in.
TEST(ProfileHierarchy, ShippedTreeCarriesTheEditorProperties) {
    auto tree = ShippedTree();
    ASSERT_TRUE(tree) << "definitions not generated";
    auto product = MakeProduct({{"Program_Info/Program_Categories", "Notes,Editors"}});
    auto company = MakeCompany({{"Company_Info/Company_Name", "Tervani"}});
    TProfileFields f(tree.get(), company.get(), product.get());
    TProfileHierarchy h(f);
    ASSERT_TRUE(h.BuildHierarchy());
    TEditorNode* categories = h.FindField("Program_Info/Program_Categories");
    ASSERT_NE(categories, nullptr);
    EXPECT_EQ(categories->Rec.ValueKind, vkVirtual);
    EXPECT_TRUE(categories->Rec.Flags & nfVirtual);
    // The field is virtual for the editors, yet its text is still what the product stores under
    // Program_Categories.
    EXPECT_EQ(f.ReadNodeValue(categories->Rec), "Notes,Editors");
    EXPECT_EQ(f.NodeEditorValue(categories->Rec, "DialogCaption"), "Program Categories");

    EXPECT_TRUE(h.FindField("Web_Info/Application_URLs/Application_Info_URL")->Rec.Flags &
                nfURLButton);
    EXPECT_TRUE(h.FindField("Company_Info/Company_WebSite_URL")->Rec.Flags & nfURLButton);
    EXPECT_FALSE(h.FindField("Program_Info/Program_Name")->Rec.Flags & nfURLButton);
    // The property is a list separated by "|" that starts with the button's number. Only the first
    // three characters are compared, so the rest of the definition may change without breaking
    // this test.
    EXPECT_EQ(
        f.TreeText(
             "PADFields->Program_Info/File_Info/File_Size_Bytes->ProfileEditor->ShowExtraButton_1")
            .substr(0, 3),
        "1||");
    // Short texts are typed on one line; the long descriptions are not.
    EXPECT_FALSE(f.TreeBool("PADFields->Program_Info/Program_Name->Script->PC_MultiLine"));
    EXPECT_TRUE(
        f.TreeBool("PADFields->Program_Descriptions/English/Char_Desc_2000->Script->PC_MultiLine"));

    // The template is a definition only; the two groups wait for pages.
    EXPECT_TRUE(f.TreeHas("PADFields->Virtual/ExternalPADExtension->ProfileEditor->Caption"));
    EXPECT_TRUE(f.TreeBool("PADFields->Virtual/ExternalPADExtension->Script->isProductField"));
    EXPECT_EQ(h.FindField("Virtual/ExternalPADExtension"), nullptr);
    EXPECT_TRUE(f.TreeHas("ProfileEditor->Hierarchy->ProductFields->Extensions"));
    EXPECT_TRUE(f.TreeHas("ProfileEditor->Hierarchy->CompanyFields->Extensions"));
    EXPECT_EQ(h.FindByHierarchyPath("ProfileEditor->Hierarchy->ProductFields->Extensions"),
              nullptr);
}

// ---- enabling rules ----------------------------------------------------------------

TEST(ProfileRules, EnablingRulesFirstDecisiveLineWins) {
    // Each row puts one set of rules on a bare node and asks whether it comes out disabled. The
    // rules refer to a field whose stored value is a lower-case "y", which is what tells the
    // case-sensitive lines from the others.
    TDataList t;
    Define(t, "Program_Info/Expire_Info/Has_Expire_Info", "Product");
    auto product = MakeProduct({{"Program_Info/Expire_Info/Has_Expire_Info", "y"}});
    TProfileFields f(&t, nullptr, product.get());
    const std::string field = "Program_Info/Expire_Info/Has_Expire_Info";
    // _CS compares case-sensitively and _NCS does not; "<>" negates and "|" lists alternatives.
    // With "y" stored, Disable_NCS with <>Y|N finds it in the list and leaves the node enabled,
    // while Disable_CS does not find it and disables. A false condition can decide too:
    // disable_ncs=FALSE settles on enabled, so the Disable_CS=true after it is not reached. Lines
    // with an unknown suffix or name are skipped, and without a decision the node is enabled.
    struct Row {
        const char* Rules;
        bool Disabled;
    } rows[] = {
        {"", false},
        {"Enable_NCS=Program_Info/Expire_Info/Has_Expire_Info=Y\r\nDisable_CS=true", false},
        {"Enable_CS=Program_Info/Expire_Info/Has_Expire_Info=Y\r\nDisable_CS=true", true},
        {"Disable_NCS=Program_Info/Expire_Info/Has_Expire_Info<>Y|N", false},
        {"Disable_CS=Program_Info/Expire_Info/Has_Expire_Info<>Y|N", true},
        {"Enable_CS=false", true},
        {"disable_ncs=FALSE\r\nDisable_CS=true", false},
        {"Disable_XX=true\r\nNote=true", false},
        {"Disable_CS==y", false},  // a blank field name decides nothing
        {"Disable_CS=Unknown/Field=y\r\nDisable_CS=true", true},
    };
    for (const auto& r : rows) {
        // A fresh node for each row with nothing but the rules filled in, so no other property can
        // influence the answer.
        vtItemsRec node;
        node.EnablingRules = r.Rules;
        EXPECT_EQ(f.IsDisabledByRules(node), r.Disabled) << r.Rules;
    }
    (void)field;
}

// ---- values --------------------------------------------------------------------------

void SizeTree(TDataList& t) {
    // All three sizes are defined together because writing one of them updates the others, and a
    // write to a key without a definition is refused.
    for (const char* f :
         {"Program_Info/File_Info/File_Size_Bytes", "Program_Info/File_Info/File_Size_K",
          "Program_Info/File_Info/File_Size_MB"})
        Define(t, f, "Product");
}

// Writing any of the three sizes recomputes the other two, and each row gives the stored result of
// a single write. K is cut, not rounded: 3000000000 / 1024 is 2929687.5 and is stored as 2929687.
// A computed MB has two decimals, so 1536000 bytes give 1.46. Bytes of "0" or "x" are kept as
// typed and empty the other two, and an unreadable MB does the same to bytes and K.
TEST(ProfileValues, FileSizesFollowOneAnother) {
    TDataList t;
    SizeTree(t);
    struct Row {
        const char* Field;
        const char* Value;
        // The byte count before the write matters when K is written. An exact count is kept as
        // long as it still gives the same K: 3000 / 1024 is cut to 2, so writing "2" keeps 3000.
        // With 4000 the result is 3, so the bytes become 2 * 1024 = 2048.
        const char* OldBytes;
        const char* Bytes;
        // K is stored as the whole number that was read from it, so "1,5" becomes "1" and the
        // bytes 1024.
        const char* K;
        // An MB that was typed keeps its own spelling, so "2" stays "2" and "1,5" stays "1,5".
        // Only an MB derived from another size is formatted.
        const char* MB;
    } rows[] = {
        {"File_Size_Bytes", "1536000", "", "1536000", "1500", "1.46"},
        {"File_Size_Bytes", "0", "5", "0", "", ""},
        {"File_Size_Bytes", "x", "5", "x", "", ""},
        // Downloads past 2 GiB keep their sizes.
        {"File_Size_Bytes", "3000000000", "", "3000000000", "2929687", "2861.02"},
        {"File_Size_K", "1,5", "5000", "1024", "1", "0.00"},
        {"File_Size_K", "2", "2048", "2048", "2", "0.00"},
        {"File_Size_K", "2", "3000", "3000", "2", "0.00"},
        {"File_Size_K", "2", "4000", "2048", "2", "0.00"},
        {"File_Size_MB", "2", "", "2097152", "2048", "2"},
        // Either decimal mark, whatever the locale.
        {"File_Size_MB", "1,5", "", "1572864", "1536", "1,5"},
        {"File_Size_MB", "1.5", "", "1572864", "1536", "1.5"},
        {"File_Size_MB", "x", "7", "", "", "x"},
    };
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        // The locale applies until the end of this pass. The computed MB must keep its point even
        // where the locale writes a decimal comma, because the text goes into the profile.
        testsupport::TLocaleScope locale(name);
        for (const auto& r : rows) {
            // A new product for each row, so that sizes derived in one row cannot pass for results
            // of the next.
            auto p = MakeProduct({{"Program_Info/File_Info/File_Size_Bytes", r.OldBytes}});
            TProfileFields f(&t, nullptr, p.get());
            ASSERT_TRUE(
                f.WriteFieldValue(std::string("Program_Info/File_Info/") + r.Field, r.Value, ""));
            EXPECT_EQ(p->Items("Program_Info/File_Info/File_Size_Bytes"), r.Bytes)
                << r.Field << " " << r.Value;
            EXPECT_EQ(p->Items("Program_Info/File_Info/File_Size_K"), r.K)
                << r.Field << " " << r.Value;
            EXPECT_EQ(p->Items("Program_Info/File_Info/File_Size_MB"), r.MB)
                << r.Field << " " << r.Value;
            // A real change sets both marks. That includes the row that writes K "2" over 2048
            // bytes: the bytes stay, but K and MB were empty before.
            EXPECT_TRUE(f.Modified && f.ChangedSinceValidation);
        }
    }
}

TEST(ProfileValues, StoringTheSameValueMarksNothing) {
    TDataList t;
    SizeTree(t);
    // The three values agree with one another: 2097152 / 1024 = 2048 and 2048 / 1024 = 2.00.
    // Recomputing from the bytes therefore yields exactly the stored texts, and there is nothing
    // to mark.
    auto p = MakeProduct({{"Program_Info/File_Info/File_Size_Bytes", "2097152"},
                          {"Program_Info/File_Info/File_Size_K", "2048"},
                          {"Program_Info/File_Info/File_Size_MB", "2.00"}});
    TProfileFields f(&t, nullptr, p.get());
    // The return value says that the field is known and could be written, not that something
    // changed. It is true here while Modified stays false. The key may also be given with its
    // "PADFields->" prefix.
    EXPECT_TRUE(
        f.WriteFieldValue("PADFields->Program_Info/File_Info/File_Size_Bytes", "2097152", ""));
    EXPECT_FALSE(f.Modified);
    // An unknown key and an empty key are both refused, with nothing stored.
    EXPECT_FALSE(f.WriteFieldValue("Unknown/Field", "1", ""));
    EXPECT_FALSE(f.WriteFieldValue("", "1", ""));
}

TEST(ProfileValues, MailSecretsAreStoredEnciphered) {
    TDataList t;
    Define(t, "SMTP Password", "Company");
    // ProfileSection sends the value to the company's SMTP list instead of its main list, and
    // ProfilePath names the key inside it. The next field has the two lines the other way round,
    // so their order does not matter.
    Set(t, "PADFields~SMTP Password", "ProfilePath=SMTP Password\r\nProfileSection=SMTP");
    Define(t, "Secret_Phrase", "Company");
    Set(t, "PADFields~Secret_Phrase", "ProfileSection=SMTP\r\nProfilePath=Secret_Phrase");
    Define(t, "Odd", "Company");
    // A section that no list stands for. Reading and writing both return false at the end of the
    // test, so such a value is not silently put in the main list.
    Set(t, "PADFields~Odd", "ProfileSection=Elsewhere");
    TCompany c;
    TProfileFields f(&t, &c, nullptr);
    ASSERT_TRUE(f.WriteFieldValue("SMTP Password", "s3cret pässword", ""));
    // Looks at the raw list behind the field: something must be stored, but not the plain text.
    // The non-ASCII letter also checks that UTF-8 survives the way there and back.
    EXPECT_NE(c.SMTP.Items("SMTP Password"), "s3cret pässword");
    EXPECT_FALSE(c.SMTP.Items("SMTP Password").empty());
    std::string v;
    bool utf8;
    ASSERT_TRUE(f.ReadFieldValue("SMTP Password", v, "", utf8));
    EXPECT_EQ(v, "s3cret pässword");
    // The first write set the mark, so it has to be cleared before the repeated write can prove
    // anything. Writing the same secret again must count as no change, although the list holds its
    // enciphered form.
    f.Modified = false;
    f.WriteFieldValue("SMTP Password", "s3cret pässword", "");
    EXPECT_FALSE(f.Modified);

    // The phrase list is normalised as well as enciphered: letters become lower case, the comma
    // and the exclamation mark go, and the spaces around "|" are dropped.
    ASSERT_TRUE(f.WriteFieldValue("Secret_Phrase", "Red, GREEN | blue!", ""));
    ASSERT_TRUE(f.ReadFieldValue("Secret_Phrase", v, "", utf8));
    EXPECT_EQ(v, "red green|blue");
    // Normalised once more after deciphering, so this holds whether the list was cleaned when it
    // was written or only when it was read.
    EXPECT_EQ(NormaliseListText(DecipherOptionValue(c.SMTP.Items("Secret_Phrase"))),
              "red green|blue");
    EXPECT_FALSE(f.ReadFieldValue("Odd", v, "", utf8));
    EXPECT_FALSE(f.WriteFieldValue("Odd", "x", ""));
}

// A rule reads "new value<-alternatives". Replace_NCS turns WIN into Windows because the case is
// ignored; Replace_CS does not match and leaves it. The IFNOT forms replace a value that matches
// none of the alternatives, so Linux becomes Other while WINDOWS stays. Replace_To needs no match
// at all, and its result is not undone by the line after it.
TEST(ProfileValues, LoadingRulesNormaliseWhenShown) {
    TDataList t;
    Define(t, "Program_Info/OS", "Product");
    auto p = MakeProduct({{"Program_Info/OS", "WIN"}});
    TProfileFields f(&t, nullptr, p.get());
    struct Row {
        const char* Rules;
        const char* Before;
        const char* After;
    } rows[] = {
        {"Replace_NCS=Windows<-win|mac", "WIN", "Windows"},
        {"Replace_CS=Windows<-win|mac", "WIN", "WIN"},
        {"Replace_IFNOT_CS=Other<-Windows|Mac", "Linux", "Other"},
        {"Replace_IFNOT_NCS=Other<-windows|mac", "WINDOWS", "WINDOWS"},
        {"Replace_To=Fixed\r\nReplace_NCS=Windows<-win", "WIN", "Fixed"},
        {"Replace_CS=%41%42<-x", "x", "AB"},  // values are option-encoded
    };
    for (const auto& r : rows) {
        // The rules change in the tree after f was made, so they have to be read at the time of
        // each call. A copy taken at construction would break the later rows.
        Set(t, "PADFields~Program_Info/OS~Script~PC_ValueLoadingRules", r.Rules);
        p->SetItems("Program_Info/OS", r.Before);
        f.Modified = false;
        // True in every row, also where the value stays as it was. Whether something was replaced
        // shows only in Modified, which is why it is reset before each call.
        EXPECT_TRUE(f.ApplyValueLoadingRules("PADFields->Program_Info/OS"));
        EXPECT_EQ(p->Items("Program_Info/OS"), r.After) << r.Rules;
        EXPECT_EQ(f.Modified, std::string(r.Before) != r.After);
    }
}

TEST(ProfileValues, GetValueFromMarkers) {
    TDataList t;
    Set(t, "Lists~Countries", "Chad|Peru");
    // No profile is needed, since the markers are filled from the definitions tree alone.
    TProfileFields f(&t, nullptr, nullptr);
    EXPECT_EQ(f.ExpandGetValueFrom("A|$GetValueFrom:Lists->Countries$|Z"), "A|Chad|Peru|Z");
    // The marker's name is found in any case, and a path that does not exist expands to nothing. A
    // marker without its closing "$" is left in the text as it stands, as the next check shows.
    EXPECT_EQ(f.ExpandGetValueFrom("$getvaluefrom:Missing$x"), "x");
    EXPECT_EQ(f.ExpandGetValueFrom("$GetValueFrom:Lists->Countries"),
              "$GetValueFrom:Lists->Countries");
    std::string twenty, twentyOne;
    // The limit is 20 markers in one text. Twenty are expanded, but with one more the text comes
    // back exactly as it was, not partly expanded. The 20 semicolons give 21 fields, the last one
    // empty.
    for (int i = 0; i < 20; ++i) twenty += "$GetValueFrom:Lists->Countries$;";
    twentyOne = twenty + "$GetValueFrom:Lists->Countries$";
    EXPECT_EQ(FieldsCount(f.ExpandGetValueFrom(twenty), ';'), 21);
    EXPECT_NE(f.ExpandGetValueFrom(twenty).find("Chad"), std::string::npos);
    EXPECT_EQ(f.ExpandGetValueFrom(twentyOne), twentyOne);
}

// Covers the texts shown for fields that have no plain value of their own, then the dates that are
// put together from separate year, month and day fields.
TEST(ProfileValues, VirtualTextsAndDates) {
    TDataList t;
    auto p = MakeProduct({{"Program_Info/Program_Release_Year", "2012"},
                          {"Program_Info/Program_Release_Month", "6"},
                          {"Program_Info/Program_Release_Day", "15"},
                          {"Program_Info/Program_Categories", "Games,Arcade"}});
    // Four site entries give a count of 3: the Text entry next to Site2/ALT_1/Command adds
    // nothing, while the lower-case alt_2/command counts like the others. The General entries are
    // not counted.
    p->VarilexData.SetItems("Site1/ALT_1/Command", "a");
    p->VarilexData.SetItems("Site1/alt_2/command", "b");
    p->VarilexData.SetItems("Site2/ALT_1/Command", "c");
    p->VarilexData.SetItems("Site2/ALT_1/Text", "c");
    p->VarilexData.SetItems("General/VX_Pad_Enabled", "FALSE");
    TProfileFields f(&t, nullptr, p.get());
    EXPECT_EQ(f.VirtualFieldText("PADFields->Virtual/Varilex"), "Disabled. (Varilex fields: 3)");
    // VX_Pad_Enabled is still FALSE here, so one of the two switches is enough for the text to say
    // Enabled.
    p->VarilexData.SetItems("General/VX_AtFormFill_Enabled", "TRUE");
    EXPECT_EQ(f.VirtualFieldText("padfields->virtual/varilex"), "Enabled. (Varilex fields: 3)");
    EXPECT_EQ(f.VirtualFieldText("PADFields->Program_Info/Program_Categories"), "Games,Arcade");
    EXPECT_EQ(f.VirtualFieldText("PADFields->Virtual/ExternalPADExtension/x"),
              "Please click to edit...");
    EXPECT_EQ(f.VirtualFieldText("PADFields->Virtual/Autosearch_Program_Name_Aliases"),
              "0 aliases");

    // The month is stored as "6" without a leading zero and is still read. The date exists only as
    // its three parts, with no field for the whole.
    const double d = f.DateOfField(kReleaseDateKey);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", d), "2012-06-15");
    EXPECT_EQ(f.DateOfField(kExpireDateKey), 0);
    // Writing goes the other way and pads the parts: month 2 is stored as "02" and day 3 as "03".
    // A date of 0 stands for no date, and setting it empties the parts again.
    f.SetDateOfField(kExpireDateKey, EncodeDate(2031, 2, 3));
    EXPECT_EQ(p->Items("Program_Info/Expire_Info/Expire_Month"), "02");
    EXPECT_EQ(p->Items("Program_Info/Expire_Info/Expire_Day"), "03");
    EXPECT_EQ(p->Items("Program_Info/Expire_Info/Expire_Year"), "2031");
    f.SetDateOfField(kExpireDateKey, 0);
    EXPECT_EQ(p->Items("Program_Info/Expire_Info/Expire_Year"), "");
    // Parts that make no valid date give 0, the same answer as missing parts, so a caller cannot
    // tell the two apart from the result.
    p->SetItems("Program_Info/Program_Release_Month", "13");
    EXPECT_EQ(f.DateOfField(kReleaseDateKey), 0);
    // Reading stops at either decimal mark and cuts towards zero, so "-2.5" gives -2. The second
    // argument is returned only when the text does not start with a number.
    EXPECT_EQ(ParseIntLoose("1,9", -1), 1);
    EXPECT_EQ(ParseIntLoose("-2.5", 0), -2);
    EXPECT_EQ(ParseIntLoose("abc", -1), -1);
}

TEST(ProfileValues, ContactChangesRecomputeInheritedFields) {
    auto tree = ShippedTree();
    ASSERT_TRUE(tree);
    auto c = MakeCompany({{"Company_Info/Contact_Info/Contact_Email", "old@example.com"}});
    auto p = MakeProduct({});
    TProfileFields f(tree.get(), c.get(), p.get());
    // Brings the two profiles into agreement first, so that after the write only the new address
    // can leave something to inherit.
    ProcessProfileFieldsInheritance(c.get(), p.get());
    TCompany before;
    before.Assign(*c);
    ASSERT_TRUE(
        f.WriteFieldValue("Company_Info/Contact_Info/Contact_Email", "new@example.com", ""));
    // The inheritance is run on a copy, so the check cannot itself change the company that is
    // examined afterwards. A false result means that it found nothing left to change.
    TCompany expect;
    expect.Assign(*c);
    // What the inheritance would make from the new address is already there.
    EXPECT_FALSE(ProcessProfileFieldsInheritance(&expect, p.get()));
    EXPECT_EQ(c->Items("Company_Info/Contact_Info/Contact_Email"), "new@example.com");
}

// ---- repairs -----------------------------------------------------------------------

struct RepairRun {
    // The shipped definitions are the default; a test may put its own tree here before Run. A
    // profile that is not set stays null, and the repairs then work on the other one alone.
    std::unique_ptr<TDataList> Tree = ShippedTree();
    std::unique_ptr<TCompany> Company;
    std::unique_ptr<TProduct> Product;
    std::vector<std::string> Questions, Warnings;
    // The reply given to every question. It has to be set before Run, which asks the questions.
    bool Answer = true;
    // Runs both stages of the repairs in their order on the same objects, as on opening a profile.
    // The two callbacks take the place of message boxes and keep the texts, so a test can count
    // the questions and warnings.
    void Run() {
        TProfileFields f(Tree.get(), Company.get(), Product.get());
        TProfileRepairs r(f);
        r.Confirm = [this](const std::string& q) {
            Questions.push_back(q);
            return Answer;
        };
        r.Warn = [this](const std::string& w) { Warnings.push_back(w); };
        r.RunEarly();
        r.RunLate();
        // Copied out because the fields object ends with this function.
        Modified = f.Modified;
    }
    bool Modified = false;
};

// The separators ";" and line feed both become commas. Two-digit years get a century, 07 becoming
// 2007 and 98 becoming 1998, and a one-digit day is padded to two.
TEST(ProfileRepairs, EarlyRepairsOfSeparatorsAndDates) {
    RepairRun r;
    ASSERT_TRUE(r.Tree);
    r.Product = MakeProduct({{"Program_Info/Program_Categories", "Games;Arcade\nPuzzle"},
                             {"Program_Info/Program_Release_Year", "07"},
                             {"Program_Info/Expire_Info/Expire_Year", "98"},
                             {"Program_Info/Program_Release_Day", "7"},
                             {"Program_Info/Program_Release_Month", "07"}});
    r.Run();
    EXPECT_EQ(r.Product->Items("Program_Info/Program_Categories"), "Games,Arcade,Puzzle");
    EXPECT_EQ(r.Product->Items("Program_Info/Program_Release_Year"), "2007");
    EXPECT_EQ(r.Product->Items("Program_Info/Expire_Info/Expire_Year"), "1998");
    EXPECT_EQ(r.Product->Items("Program_Info/Program_Release_Day"), "07");
    EXPECT_EQ(r.Product->Items("Program_Info/Program_Release_Month"), "07");
    EXPECT_TRUE(r.Modified);

    RepairRun fifty;
    // A year of 50 is not assigned to either century and stays as it was typed.
    fifty.Product = MakeProduct({{"Program_Info/Program_Release_Year", "50"}});
    fifty.Run();
    EXPECT_EQ(fifty.Product->Items("Program_Info/Program_Release_Year"), "50");
}

TEST(ProfileRepairs, UnsupportedSystemsAreRemovedOnlyWhenTheUserAgrees) {
    for (bool answer : {true, false}) {
        RepairRun r;
        r.Answer = answer;
        // Amiga is the one name that is not supported. It stands between two supported names on
        // purpose, so that the reordering can be seen.
        r.Product = MakeProduct({{"Program_Info/Program_OS_Support", "WinXP, Amiga,Win7 x32"}});
        r.Run();
        ASSERT_EQ(r.Questions.size(), 1u);
        EXPECT_NE(r.Questions[0].find("Do you wish Mervantis to correct this"), std::string::npos);
        // The names in question come after an empty line. The space before Amiga is the one that
        // followed the comma in the list, so the name is quoted as it was stored.
        EXPECT_TRUE(r.Questions[0].ends_with("\r\n\r\n Amiga"));
        // The list was put in its order before the question.
        EXPECT_EQ(r.Product->Items("Program_Info/Program_OS_Support"),
                  answer ? "WinXP,Win7 x32" : "WinXP,Win7 x32, Amiga");
    }
}

TEST(ProfileRepairs, LanguagesCountriesAndObsoleteKeys) {
    RepairRun r;
    r.Company = MakeCompany({{"Company_Info/Country", "czech (rep)"}});
    r.Product = MakeProduct(
        {{"Program_Info/Program_Language", "english, polska"},
         {"Program_Descriptions/french/Keywords", "moved"},
         {"Program_Info/Includes_DirectX", "Y"},
         {"Program_Descriptions/English/Char_Desc_45", "Notes \xE2\x80\x93 fast\xE2\x80\x99s "},
         {"Web_Info/Download_URLs/Primary_Download_URL", "http://x.com/app-01a2b3c4/"}});
    // The list is global to the program. It is filled just for this run, so that "french" has a
    // proper spelling to be moved to, and cleared afterwards so that other tests do not find it
    // filled.
    VarilexLanguages->Clear();
    VarilexLanguages->Add("French");
    r.Run();
    VarilexLanguages->Clear();
    EXPECT_EQ(r.Company->Items("Company_Info/Country"), "Czech Republic");
    // A language is recognised in any case and also by its own name, so "polska" becomes Polish,
    // and the space after the comma goes.
    EXPECT_EQ(r.Product->Items("Program_Info/Program_Language"), "English,Polish");
    const int moved = r.Product->IndexOfName("Program_Descriptions/French/Keywords");
    ASSERT_GE(moved, 0);
    // Names returns the key as it is spelled in the list. This proves the capital letter itself,
    // whichever spellings IndexOfName accepts.
    EXPECT_EQ(r.Product->Names(moved), "Program_Descriptions/French/Keywords");
    EXPECT_EQ(r.Product->Items("Program_Descriptions/French/Keywords"), "moved");
    EXPECT_EQ(r.Product->Items("Program_Info/Includes_DirectX"), "");
    // The bytes E2 80 93 are an en dash and E2 80 99 a closing quote in UTF-8. They become "-" and
    // "'", and the space at the end is removed.
    EXPECT_EQ(r.Product->Items("Program_Descriptions/English/Char_Desc_45"), "Notes - fast's");
    // Only the download address is reported. The corrections of country, language and key are made
    // without a warning or a question.
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_NE(r.Warnings[0].find("direct download URL"), std::string::npos);
    EXPECT_TRUE(r.Questions.empty());
}

// A value set in any field the shipped editor offers is still there after
// the repairs of the next opening: no offered key is dropped as obsolete.
TEST(ProfileRepairs, EveryOfferedFieldSurvivesTheNextOpening) {
    RepairRun r;
    ASSERT_TRUE(r.Tree);
    r.Company = MakeCompany({});
    r.Product = MakeProduct({});
    // Holds plain pointers to the lists owned by r, so r has to keep the same company and product
    // until the last check.
    std::vector<std::pair<TOptionsList*, std::string>> offered;
    {
        TProfileFields f(r.Tree.get(), r.Company.get(), r.Product.get());
        TProfileHierarchy h(f);
        ASSERT_TRUE(h.BuildHierarchy());
        h.ForEach([&](TEditorNode& n) {
            if (n.Rec.Kind != 2 || (n.Rec.Flags & nfVirtual) || n.Rec.ProfilePath.empty()) return;
            // The cast gives both branches of the conditional one type, since pointers to the two
            // profile classes do not convert to each other.
            TOptionsList* list = (n.Rec.Flags & nfCompanyField)
                                     ? static_cast<TOptionsList*>(r.Company.get())
                                     : r.Product.get();
            const std::string variants =
                f.TreeText("PADFields->" + n.Rec.DefinitionPath + "->Script->PC_ValueVariants");
            list->SetItems(n.Rec.ProfilePath,
                           variants.empty() ? "1" : variants.substr(0, variants.find('|')));
            offered.emplace_back(list, n.Rec.ProfilePath);
        });
    }
    // Without this, a hierarchy that came out almost empty would let the test pass while proving
    // nothing.
    ASSERT_GT(offered.size(), 50u);
    r.Answer = false;  // keep whatever a question is about
    r.Run();
    std::string dropped;
    // Asks only whether the key is still there. A repair may rewrite the value, and that is not
    // counted as a loss.
    for (const auto& [list, key] : offered)
        if (list->IndexOfName(key) < 0) dropped += key + " ";
    // All lost keys are collected first, so one failure names every one of them.
    EXPECT_EQ(dropped, "");
}

// The shipped definitions carry what the editors' buttons and the country
// repair need: the country list, the site fields with their copy buttons
// and the company's mail settings in its SMTP section.
TEST(ProfileHierarchy, ShippedTreeHasCountriesSiteAndMailFields) {
    RepairRun r;
    ASSERT_TRUE(r.Tree);
    r.Company = MakeCompany({{"Company_Info/Country", "Atlantis"}});
    r.Product = MakeProduct({});
    r.Run();
    ASSERT_EQ(r.Warnings.size(), 1u);
    EXPECT_NE(r.Warnings[0].find("Invalid company country value \"Atlantis\""), std::string::npos);
    // These spellings differ from the list in case only, once with a non-ASCII letter. No product
    // is set, so the repairs also have to work with a company alone.
    for (const char* spelled : {"germany", "united states", "côte d'ivoire"}) {
        RepairRun known;
        known.Company = MakeCompany({{"Company_Info/Country", spelled}});
        known.Run();
        EXPECT_TRUE(known.Warnings.empty()) << spelled;
    }

    TProfileFields f(r.Tree.get(), r.Company.get(), r.Product.get());
    TProfileHierarchy h(f);
    ASSERT_TRUE(h.BuildHierarchy());
    EXPECT_EQ(h.FindField("Company_Info/Country")->Rec.ValueKind, vkSelect);
    const std::pair<const char*, const char*> buttons[] = {
        {"Site/Site_Site_Title", "4"},
        {"Site/Site_Site_URL", "5"},
        {"Site/Site_Description_100", "6"},
        {"Site/Site_Description_250", "7"},
        {"Site/Site_Description_450", "8"},
        {"Site/Site_Keywords", "9"},
        {"Press_Release/Press_Release_Plain", "15"}};
    for (const auto& [field, tag] : buttons) {
        TEditorNode* n = h.FindField(field);
        ASSERT_NE(n, nullptr) << field;
        // The number before the first "|" tells which button action the field gets, so only that
        // part is compared.
        const std::string button = f.NodeEditorValue(n->Rec, "ShowExtraButton_1");
        EXPECT_EQ(button.substr(0, button.find('|')), tag) << field;
    }
    // The mail settings live in the company's SMTP section, the passwords
    // enciphered.
    TEditorNode* from = h.FindField("SMTP/SMTP_From");
    TEditorNode* password = h.FindField("SMTP/SMTP_Password");
    ASSERT_TRUE(from && password && h.FindField("SMTP/POP3_Password"));
    EXPECT_TRUE(from->Rec.Flags & nfCompanyField);
    ASSERT_TRUE(f.WriteFieldValue("SMTP/SMTP_From", "Ann Lee <ann@example.com>", ""));
    ASSERT_TRUE(f.WriteFieldValue("SMTP/SMTP_Password", "s3cret", ""));
    // The field is addressed as SMTP/SMTP_From but stored as "SMTP From", with a space, in the
    // SMTP list. The definition translates between the two, so code that reads the list directly
    // needs the second form.
    EXPECT_EQ(r.Company->SMTP.Items("SMTP From"), "Ann Lee <ann@example.com>");
    EXPECT_NE(r.Company->SMTP.Items("SMTP Password"), "s3cret");
    EXPECT_EQ(f.ReadNodeValue(password->Rec), "s3cret");
}

// The list in these rows holds just two countries. The default for an empty country and the
// corrected "Faroe Islands" are not among them and still bring no warning; only a name that can be
// neither matched nor corrected does.
TEST(ProfileRepairs, CountryWarningsAndDefaults) {
    struct Row {
        const char* Country;
        bool WithList;
        const char* After;
        size_t Warnings;
    } rows[] = {
        {"Atlantis", true, "Atlantis", 1},
        {"Atlantis", false, "Atlantis", 0},  // no list: nothing to judge by
        {"", true, "United States of America", 0},
        {"germany", true, "Germany", 0},
        {"Fare Islands", true, "Faroe Islands", 0},
    };
    for (const auto& row : rows) {
        RepairRun r;
        // Replaces the shipped definitions, so the row alone decides whether there is a list of
        // countries.
        r.Tree = std::make_unique<TDataList>();
        Define(*r.Tree, "Company_Info/Country", "Company");
        if (row.WithList)
            Set(*r.Tree, "PADFields~Company_Info/Country~Script~PC_ValueVariants",
                "Germany|Czech Republic");
        r.Company = MakeCompany({{"Company_Info/Country", row.Country}});
        r.Run();
        EXPECT_EQ(r.Company->Items("Company_Info/Country"), row.After) << row.Country;
        EXPECT_EQ(r.Warnings.size(), row.Warnings) << row.Country;
    }
}

TEST(ProfileRepairs, CleanProfileStaysUnmodifiedAndClientEmailGoesFromTheCopy) {
    RepairRun r;
    r.Company = MakeCompany({{"Company_Info/Country", "Germany"},
                             {"Velocast/Client_Contact_Email", "a@b.de"},
                             {"Velocast/PADCheck_ClientEmail", " a@b.de "}});
    r.Product = MakeProduct({{"Program_Info/Program_Name", "Notes"},
                             {"Program_Info/Program_OS_Support", "WinXP,Linux"}});
    r.Run();
    EXPECT_FALSE(r.Modified);
    EXPECT_TRUE(r.Questions.empty());
    EXPECT_EQ(r.Company->Items("Velocast/PADCheck_ClientEmail"), "");
}

TEST(ProfileRepairs, WrapAndTypography) {
    // Shorter than the width, so it stays on one line. In the next text each piece with its comma
    // is exactly 4 characters: breaks come after the separator, and "ccc,d" is split because it
    // would be 5.
    EXPECT_EQ(WrapText("a,b", ',', 5), "a,b");
    EXPECT_EQ(WrapText("aaa,bbb,ccc,d", ',', 4), "aaa,\r\nbbb,\r\nccc,\r\nd");
    std::u16string s = u"a\u2013b\u2019c\r\nd";
    // The return value tells whether the text was changed in place. The line break turns into a
    // single space, and a second pass over the cleaned text finds nothing more to do.
    EXPECT_TRUE(FixTypography(s, true));
    EXPECT_EQ(s, u"a-b'c d");
    EXPECT_FALSE(FixTypography(s, true));
}

// ---- the tree's cells ----------------------------------------------------------------

TEST(ProfileTreeModel, CellTextsFontsAndSearch) {
    auto tree = ShippedTree();
    ASSERT_TRUE(tree);
    auto p = MakeProduct({{"Program_Info/Program_Name", "Sample Notes"},
                          {"Program_Info/Program_Version", "1.2"},
                          {"Program_Descriptions/English/Keywords", "a"},
                          {"Program_Descriptions/English/Char_Desc_45", "b"},
                          {"Program_Descriptions/English/Char_Desc_2000", "line one\r\nline two"},
                          {"Program_Info/Expire_Info/Has_Expire_Info", "N"}});
    TProfileFields f(tree.get(), nullptr, p.get());
    f.AddProfileLanguageNodes();
    TProfileHierarchy h(f);
    ASSERT_TRUE(h.BuildHierarchy());
    TProfileTreeModel m(h);
    TEditorNode* english = h.FindField("Program_Descriptions/English/Keywords")->Parent;
    // Counts the three English descriptions set above. A group with none filled, such as German in
    // the next check, shows an empty cell and not "0 of 6".
    EXPECT_EQ(m.ValueText(english->Rec), "3 of 6 Descriptions Entered");
    EXPECT_EQ(m.ValueText(h.FindField("Program_Descriptions/German/Keywords")->Parent->Rec), "");
    // The cell has one line, so the line break of the stored text is shown as a space. The stored
    // value keeps it.
    EXPECT_EQ(m.ValueText(h.FindField("Program_Descriptions/English/Char_Desc_2000")->Rec),
              "line one line two");
    TEditorNode* release = h.FindField(kReleaseDateKey);
    EXPECT_EQ(m.FieldText(release->Rec), "Release Date (dd-mm-yyyy)");
    EXPECT_EQ(m.ValueText(release->Rec), "Please select...");
    const QModelIndex releaseValue = m.IndexOf(release, colValue);
    // A date that is not set is shown as a red, italic request. The expiry date below is empty
    // too, but says Disabled because Has_Expire_Info is "N".
    EXPECT_EQ(m.data(releaseValue, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_TRUE(m.data(releaseValue, Qt::FontRole).value<QFont>().italic());
    TEditorNode* expire = h.FindField(kExpireDateKey);
    EXPECT_EQ(m.ValueText(expire->Rec), "Disabled");
    // The expiry fields are disabled while the program has no expiry.
    TEditorNode* count = h.FindField("Program_Info/Expire_Info/Expire_Count");
    ASSERT_NE(count, nullptr);
    EXPECT_FALSE(m.flags(m.IndexOf(count, colValue)) & Qt::ItemIsEditable);
    // Changed directly in the product, without telling the model. The next call to flags already
    // answers differently, so the enabling rules must be evaluated on each call and not
    // remembered.
    p->SetItems("Program_Info/Expire_Info/Has_Expire_Info", "Y");
    EXPECT_TRUE(m.flags(m.IndexOf(count, colValue)) & Qt::ItemIsEditable);
    // Editing stores through the field's rules.
    TEditorNode* name = h.FindField("Program_Info/Program_Name");
    EXPECT_TRUE(m.setData(m.IndexOf(name, colValue), QString("Notes Pro ✓")));
    EXPECT_EQ(p->Items("Program_Info/Program_Name"), "Notes Pro ✓");
    // A group has no value of its own, so the edit is refused.
    EXPECT_FALSE(m.setData(m.IndexOf(english, colValue), QString("x")));

    // Search compares simplified texts: lower case, with spaces and punctuation removed, but
    // accented letters and digits kept.
    EXPECT_EQ(TProfileTreeModel::Simplified("Pro-gram Näme 2!"), "programnäme2");
    // Depends on the edit above. The value is now "Notes Pro ✓", and "notes p" simplifies to
    // "notesp", which begins it.
    EXPECT_TRUE(m.SearchMatches(name->Rec, "notes p"));       // the value's beginning
    EXPECT_TRUE(m.SearchMatches(name->Rec, "Program Name"));  // the whole caption
    // A field's caption must match in full, so "Program" alone is not enough, and the value does
    // not begin with it either.
    EXPECT_FALSE(m.SearchMatches(name->Rec, "Program"));
    // For a group the beginning of the caption is enough, unlike for a field.
    EXPECT_TRUE(m.SearchMatches(english->Rec, "eng"));
}

}  // namespace
