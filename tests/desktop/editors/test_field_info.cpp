// The profile editor's "Info" pane: the variables and the page built as
// plain text from small definition trees and from the shipped one, and the
// pane in the editor dialog with the real web engine showing the page and
// its pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/editors/profile/unitFieldInfo.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/QtTestSupport.h"

using namespace editortest;

namespace {

const TFieldInfoProgram kProgram{"Mervantis", "321"};

// Makes a field node by hand, without building the editor's tree. The same field name goes into
// both paths, so Program_Info/Notes gets the definition path PADFields->Program_Info/Notes. Flags
// replaces the default instead of adding to it, so a read-only product field needs nfProductField
// | nfReadOnly.
vtItemsRec FieldNode(const std::string& Field, uint32_t Flags = nfProductField) {
    vtItemsRec r;
    r.Kind = 2;
    r.Caption = "Node caption";
    r.ProfilePath = Field;
    r.DefinitionPath = "PADFields->" + Field;
    r.Flags = Flags;
    return r;
}

TEST(FieldInfo, VariablesOfFieldsAndGroups) {
    TDataList tree;
    Define(tree, "Program_Info/Program_Name", "Product");
    // The line break in this text must come out as an HTML break in the variable. In these paths
    // '~' separates the levels, and the slash belongs to the field name.
    Set(tree, "PADFields~Program_Info/Program_Name~ProfileEditor~Description",
        "The name.\r\nShort.");
    Set(tree, "PADFields~Program_Info/Program_Name~Script~PC_MaxLength", "80");
    Define(tree, "Program_Info/Notes", "Product");
    Set(tree, "PADFields~Program_Info/Notes~ProfileEditor~InfoTemplateOptions",
        "Caption=Caption from the options\r\nTmlPath=My->Template");
    Set(tree, "ProfileEditor~Hierarchy~ProductFields~Grp",
        "Caption=Group\r\nDescription=First phrase|second phrase by |AppName||Caption|");
    auto product = MakeProduct({{"Program_Info/Program_Name", "Notes"}});
    TProfileFields fields(&tree, nullptr, product.get());

    // One list serves all three calls, so the later checks also need each call to replace the
    // Caption and TmlPath left by the one before.
    TOptionsList v;
    BuildFieldInfoVariables(
        fields, FieldNode("Program_Info/Program_Name", nfProductField | nfReadOnly), kProgram, v);
    EXPECT_EQ(v.Items("TmlPath"), kFieldInfoTemplate);
    EXPECT_EQ(v.Items("Caption"), "Node caption");
    EXPECT_EQ(v.Items("Description"), "The name.<br>Short.");
    EXPECT_EQ(v.Items("PC_MaxLength"), "80");
    EXPECT_EQ(v.Items("isProductField"), "TRUE");
    EXPECT_EQ(v.Items("isCompanyField"), "FALSE");
    EXPECT_EQ(v.Items("ReadOnly"), "TRUE");
    // The other product's name: Mervantis gives Velocast here, and Velocast gives Mervantis in the
    // next call.
    EXPECT_EQ(v.Items("AlternativeAppName"), "Velocast");
    EXPECT_EQ(v.Items("AppVer"), "2.0");
    EXPECT_EQ(v.Items("AppBuild"), "321");
    // The pictures come from the data folder under the program's scheme.
    EXPECT_EQ(v.Items("PEExtFile_InfoIcon"), "mvpage:/tml/info16.gif");
    EXPECT_EQ(v.Items("PEExtFile_CaptionBackground"), "mvpage:/tml/aluminum_light.jpg");

    // The field's own options win over what the pane would set.
    BuildFieldInfoVariables(fields, FieldNode("Program_Info/Notes"), {"Velocast", "1"}, v);
    EXPECT_EQ(v.Items("Caption"), "Caption from the options");
    EXPECT_EQ(v.Items("TmlPath"), "My->Template");
    EXPECT_EQ(v.Items("AlternativeAppName"), "Mervantis");

    // A group: '|' breaks lines, the page variables stay references and are
    // expanded in the description.
    vtItemsRec group;
    // A group has no field path; its definition is found through HierarchyPath, whose arrows lead
    // to the entry that Set wrote above with '~'.
    group.Kind = 1;
    group.Caption = "Group";
    group.HierarchyPath = "ProfileEditor->Hierarchy->ProductFields->Grp";
    BuildFieldInfoVariables(fields, group, kProgram, v);
    EXPECT_EQ(v.Items("TmlPath"), kHierarchyItemInfoTemplate);
    // The single bar has become a break, |AppName| is Mervantis and |Caption| is Group. Nothing
    // stands between the two references, hence the joined MervantisGroup.
    EXPECT_EQ(v.Items("Description"), "First phrase<br>second phrase by MervantisGroup");
    EXPECT_EQ(GroupDescriptionLines("a|b|AppName|"), "a\r\nb|AppName|");
    // Read from the left: the bar before x opens no page variable, so it breaks the line; so does
    // the one after x, since the next bar follows at once; |PC_RegExp| is a variable and stays
    // whole; the last bar has no partner and breaks the line.
    EXPECT_EQ(GroupDescriptionLines("|x||PC_RegExp|y|"), "\r\nx\r\n|PC_RegExp|y\r\n");
}

TEST(FieldInfo, LongTextsShowTheirValueEscapedAndNeverExpanded) {
    TDataList tree;
    Define(tree, "Program_Info/Notes", "Product");
    Set(tree, "PADFields~Program_Info/Notes~Script~PC_MultiLine", "TRUE");
    Set(tree, "PADFields~Program_Info/Notes~ProfileEditor~Description", "Notes of |AppName|.");
    auto product = MakeProduct({});
    TProfileFields fields(&tree, nullptr, product.get());
    struct Case {
        std::string value;
        // The limit applies to the raw value. 36 letters plus the four characters of the bold tag
        // and y make 40 and stay hidden; 37 make 41 and are shown. Counted after escaping, the
        // first would already be 46. In the third value the bars survive, although the same bars
        // around AppName in the description are expanded.
        std::string want;
    } cases[] = {
        {std::string(36, 'x') + "<b>y", "Notes of Mervantis."},  // 40 characters: not shown
        {std::string(37, 'x') + "<b>y",
         "Notes of Mervantis.<p class=\"info\"><b>Current value:</b><br>" + std::string(37, 'x') +
             "&lt;b&gt;y</p>"},
        // A value from an imported file is shown as it is, never run.
        {"|MAKEFILE(\"x\",\"sh\")| begin end. and more text to pass forty chars",
         "Notes of Mervantis.<p class=\"info\"><b>Current value:</b><br>|MAKEFILE(\"x\",\"sh\")| "
         "begin end. and more text to pass forty chars</p>"},
    };
    for (const auto& c : cases) {
        // The fields object was built before this write, so the value has to be read from the
        // product on each call, not kept from construction.
        product->SetItems("Program_Info/Notes", c.value);
        TOptionsList v;
        BuildFieldInfoVariables(fields, FieldNode("Program_Info/Notes"), kProgram, v);
        EXPECT_EQ(v.Items("Description"), c.want) << c.value;
    }
}

TEST(FieldInfo, ShippedTemplatesExpandForThreeKindsOfNodes) {
    auto tree = ShippedTree();
    ASSERT_TRUE(tree);
    auto product = MakeProduct({{"Program_Info/Program_Name", "Notes"}});
    TProfileFields fields(tree.get(), nullptr, product.get());
    const std::string name =
        BuildFieldInfoPage(fields, FieldNode("Program_Info/Program_Name"), kProgram);
    EXPECT_NE(name.find("<div class=\"caption\">Node caption</div>"), std::string::npos) << name;
    EXPECT_NE(name.find("src='mvpage:/tml/info16.gif'"), std::string::npos);
    EXPECT_NE(name.find("Product field &middot; Mervantis 2.0 (build 321)"), std::string::npos);
    // A leftover bar can stand for a failed expression because neither the node's caption nor the
    // product's value contains one.
    EXPECT_EQ(name.find('|'), std::string::npos) << "an expression was left unexpanded";

    vtItemsRec group;
    group.Kind = 1;
    group.Caption = "Company";
    group.HierarchyPath = "ProfileEditor->Hierarchy->CompanyFields";
    const std::string g = BuildFieldInfoPage(fields, group, kProgram);
    EXPECT_NE(g.find("<div class=\"caption\">Company</div>"), std::string::npos) << g;

    // Without its template the page is empty.
    TDataList empty;
    // Product and node are those of the first page, so the missing template alone accounts for the
    // difference.
    TProfileFields none(&empty, nullptr, product.get());
    EXPECT_EQ(BuildFieldInfoPage(none, FieldNode("Program_Info/Program_Name"), kProgram), "");
}

// EditProfile is modal and blocks, so the checks are queued as a callback beforehand and run while
// the dialog is open. A failed ASSERT inside the callback leaves only the callback, not the test.
TEST(FieldInfoPane, ShowsThePageWithItsPicturesForEachSelection) {
    qtsupport::StartOffscreenApp();
    auto product = std::make_unique<TProduct>();
    ASSERT_TRUE(product->LoadFromDATFile(GetDataPath(35), false));
    qtsupport::ModalResponder r;
    // Counts finished pages, so the check after the dialog closes also notices a callback that
    // never ran or stopped early.
    size_t shown = 0;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgProfileEditor*>(w);
        ASSERT_NE(d, nullptr);
        d->resize(1100, 700);
        TfrmProfileEditor* f = d->frmProfileEditor;
        f->tbxdpInfo->show();
        const struct {
            const char* path;
            const char* picture;
            const char* text;
        } shots[] = {
            {"Program_Info/Program_Name", "profile_editor_info_text", "At most"},
            {"Program_Descriptions/English/Char_Desc_2000", "profile_editor_info_long",
             "Current value:"},
            {"Program_Info/Program_Type", "profile_editor_info_select",
             "How the program is licensed"},
            {"ProfileEditor->Hierarchy->ProductFields->Program_Info", "profile_editor_info_group",
             ""},
        };
        for (const auto& s : shots) {
            ASSERT_TRUE(f->GotoField(s.path)) << s.path;
            ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->wbFieldInfo->IsLoaded(); })) << s.path;
            QVariant body, pictures;
            ASSERT_TRUE(f->wbFieldInfo->RunScript("document.body.innerText", &body));
            EXPECT_NE(body.toString().indexOf(s.text), -1)
                << s.path << ": " << body.toString().toStdString();
            // Every picture of the page arrived (the limits' notes show one).
            ASSERT_TRUE(qtsupport::WaitUntil([&] {
                // Gives -1 while a picture is still loading or has failed, since a failed one
                // counts as complete but has no width. Otherwise it gives the number of pictures,
                // so a page with none gives 0 and ends the wait at once.
                f->wbFieldInfo->RunScript(
                    "(function(){var a=document.images;for(var i=0;i<a.length;i++)"
                    "if(!a[i].complete||a[i].naturalWidth==0)return -1;return a.length;})()",
                    &pictures);
                return pictures.toInt() >= 0;
            })) << s.path;
            if (std::string(s.text) == "At most") {
                EXPECT_EQ(pictures.toInt(), 1);
            }
            QTest::qWait(150);  // the engine paints after the load
            qtsupport::SaveScreen(d, s.picture);
            ++shown;
        }
        d->Cancel();
    });
    TProfileValidationStatistic stat;
    EXPECT_FALSE(EditProfile(nullptr, nullptr, product.get(), "", "", 0, stat));
    EXPECT_EQ(shown, 4u) << "pages shown before the editor closed";
}

}  // namespace
