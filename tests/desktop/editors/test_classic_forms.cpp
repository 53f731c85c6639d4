// The classic product and company editor forms and the plain text editor on
// the offscreen platform: every bound key through load and save, the load
// rules, the closing rule, description languages, the User Defined grid,
// company import and export, the HTML extension tabs, and pictures of every
// tab in two themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <fstream>

#include "base/controls/TBYDialogs.h"
#include "base/controls/TBYTabControl.h"
#include "base/controls/TBYTheme.h"
#include "base/unitStrUtils.h"
#include "base/unitTextLength.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/classic/unitClassicEditorBinding.h"
#include "desktop/editors/classic/unitDlgTextEditor.h"
#include "desktop/editors/classic/unitFrmCompanyEditor.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "platform/rtl/CodePage.h"
#include "tests/desktop/editors/EditorForms.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/ButtonNames.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

using editortest::SampleCompany;
using editortest::SampleProduct;

namespace {

// Runs Fn on the next turn of the event loop, and drops the call if Context is destroyed first.
// The modal tests need this: a handler gets the open dialog, queues a key press or click with
// Later and returns. The key or click then arrives in the dialog's own loop, so a question box it
// brings up does not run inside the handler that is still at work.
void Later(QObject* Context, std::function<void()> Fn) {
    QTimer::singleShot(0, Context, std::move(Fn));
}

// Answers a question box with its button number Index (0: "Yes").
void Answer(QWidget* w, int Index, std::string* Text = nullptr) {
    // A widget of another kind fails the test but is still closed. Left open, its modal loop would
    // keep the test from ever ending.
    auto* box = dynamic_cast<TTBYDialog*>(w);
    if (!box) {
        ADD_FAILURE() << "not a question box: " << w->metaObject()->className();
        w->close();
        return;
    }
    // The caption is read before the click, because the click ends the box.
    if (Text) *Text = box->lCaption->text().toStdString();
    // Index is not checked against the number of buttons. Callers pass 0 for a plain message or
    // "Yes" and 1 for "No".
    QTest::mouseClick(box->Buttons()[size_t(Index)], Qt::LeftButton);
}

// The forms read process-wide state such as MainOptions and AdminMode, so the tests share this
// fixture, which gives each of them the same starting point.
class ClassicForms : public ::testing::Test {
protected:
    // Runs once, before the first test. The form lists must be loaded before a form is built,
    // since FullProductValues and the load cases take entries from them. Code page 1252 is fixed
    // so that single-byte test data such as \xE9 means the same character on every machine.
    static void SetUpTestSuite() {
        editortest::LoadFormLists();
        SetACP(1252);
    }
    // Resetting before each test rather than after it means that a test that sets an option or
    // AdminMode, or stops halfway through on a failed assertion, cannot affect the next one.
    void SetUp() override {
        MainOptions->Clear();
        AdminMode = false;
    }
};

// A value for every row of the product table that the form can show as it
// is, chosen from the form's own lists where the row has one.
std::map<std::string, std::string> FullProductValues(TfrmProductEditor& f) {
    // Maps each bound key to the text to be stored under it. The form must be alive, because
    // several values are picked from the entries of its own controls.
    std::map<std::string, std::string> v;
    for (const TBinding& b : ProductEditorBindings()) {
        QWidget* c = f.findChild<QWidget*>(b.Control);
        EXPECT_NE(c, nullptr) << "control " << b.Control;
        auto* edit = qobject_cast<QLineEdit*>(c);
        // A missing control has already been reported above. Going on with the next row lets one
        // run name all the missing controls.
        if (!c) continue;
        std::string value;
        switch (b.Rule) {
            case TBindRule::Text:
                // The control name makes the values differ from box to box, so a text saved under
                // the wrong key cannot pass the comparison.
                value = std::string("t ") + b.Control;
                // The date boxes hold two or four characters.
                if (edit && edit->maxLength() < 5)
                    value = std::string(size_t(edit->maxLength()), '7');
                break;
            case TBindRule::Unicode:
                // Greek and Japanese together do not fit in code page 1252, so this text survives
                // only if the row is handled as Unicode from load to save.
                value = std::string("Ωμέγα 日本 ") + b.Control;
                break;
            case TBindRule::CodePage:
                // The lone byte \xE9 is "é" in code page 1252 but is not valid UTF-8. It must come
                // back as that one byte, not as the two bytes of the UTF-8 form.
                value = "http://caf\xE9.example/";
                break;
            case TBindRule::ListOrNone:
            case TBindRule::ListOrFirst:
            case TBindRule::Currency:
            case TBindRule::ListBlankFirst: {
                auto* cb = qobject_cast<QComboBox*>(c);
                // The third entry is taken because the first could also appear as a mere default,
                // which would hide a load that did nothing. A list of two entries or fewer gets a
                // text of its own instead, which the box has to keep although it is not listed.
                value = cb->count() > 2 ? cb->itemText(2).toStdString() : "Own Simtel Category";
                break;
            }
            case TBindRule::OSCheckList: {
                auto* l = qobject_cast<QListWidget*>(c);
                // Two entries that are not neighbours, given in list order and joined by a comma
                // without a space. The list must have at least four entries, or item(3) would be
                // null.
                value = (l->item(1)->text() + "," + l->item(3)->text()).toStdString();
                break;
            }
            case TBindRule::LanguageList: {
                auto* l = qobject_cast<QListWidget*>(c);
                // One listed language and one the test makes up, so the row also proves that an
                // entry unknown to the list is kept.
                value = (l->item(2)->text() + ",Klingon").toStdString();
                break;
            }
            case TBindRule::CheckYN:
            case TBindRule::CheckYNExact:
                value = "Y";
                break;
            case TBindRule::CheckBool:
                // This rule stores the word TRUE, where the two rules above store the letter Y.
                value = "TRUE";
                break;
            case TBindRule::ExpireBasedOn:
                value = "Either/Or";
                break;
            case TBindRule::Categories:
                value = "Utilities,Network Tools";
                break;
            default:
                // Country and EditableList belong to the company table and end up here. A rule
                // newly used by the product table needs a case of its own above, or this failure
                // reports it.
                ADD_FAILURE() << "rule not used by the product table";
        }
        // Controls whose name starts with "memo" get a second line, which checks that the CR LF
        // pair returns as stored and not as a bare LF. rfind with position 0 is a "starts with"
        // test.
        if (std::string(b.Control).rfind("memo", 0) == 0) value += "\r\nsecond line";
        v[b.Key] = value;
    }
    return v;
}

// Stores a value under each bound key, opens the form on it, saves without touching a control and
// compares key by key. A load rule and a save rule that do not mirror each other show up here.
TEST_F(ClassicForms, ProductBindingsRoundTripEveryBoundKey) {
    TfrmProductEditor f;
    const auto values = FullProductValues(f);
    TProduct p;
    for (const auto& [k, v] : values) p.SetItems(k, v);
    // Descriptions are set by hand next to the table's values. The German one holds a non-ASCII
    // letter, and German is not the language that the form shows first.
    p.SetItems("Program_Descriptions/English/Char_Desc_45", "Short");
    p.SetItems("Program_Descriptions/German/Char_Desc_80", "Kurz ä");
    p.SetItems("Program_Info/Program_Specific_Category", "old");
    p.SetItems("My/Own_Key", "kept");
    p.StatusOverride.SetItems("Site", "1");
    f.Open(p);
    f.SaveToWorkingCopy();
    const TProduct& w = *f.WorkingCopy;
    for (const auto& [k, v] : values) EXPECT_EQ(w.Items(k), v) << k;
    EXPECT_EQ(w.Items("Program_Descriptions/English/Char_Desc_45"), "Short");
    EXPECT_EQ(w.Items("Program_Descriptions/German/Char_Desc_80"), "Kurz ä");
    EXPECT_EQ(w.Items("My/Own_Key"), "kept");
    EXPECT_EQ(w.StatusOverride.Count(), 1);  // same version
    // An unchanged save writes no form marker and keeps the unbound keys.
    EXPECT_EQ(w.Items("Program_Info/Program_Specific_Category"), "old");
    EXPECT_EQ(w.Items("Simtel/Simtel_FORM"), "");
    EXPECT_EQ(w.Items("PADRING/PADRING_FORM"), "");

    // Every key that the sample product holds comes back unchanged.
    auto sample = SampleProduct();
    // A second form, so that nothing left in the first one can help. The loop goes through the
    // names of the sample and so finds lost or altered keys, but not added ones.
    TfrmProductEditor g;
    g.Open(*sample);
    g.SaveToWorkingCopy();
    for (int i = 0; i < sample->Count(); ++i) {
        const std::string k = sample->Names(i);
        EXPECT_EQ(g.WorkingCopy->Items(k), sample->Items(k)) << k;
    }
}

TEST_F(ClassicForms, ProductLoadRules) {
    // What the control shows of a stored value; an unchanged save keeps the
    // stored value exactly, also where the control's lists lack it.
    struct TCase {
        const char *Key, *Control, *Stored, *Shown;
    };
    // Some rows traced: "WinXP, Atari ST ,Linux" loses the blanks around its names and shows three
    // entries. "A;B\r\nC,, " is split at semicolon, line break and comma, the blank parts fall
    // away, and A,B,C is left. "202412" is cut to "2024" by the box. "y" ticks the Java box,
    // whereas "true" leaves the Delphi box at FALSE. An empty language shows as English, yet the
    // save must leave it empty.
    const TCase cases[] = {
        {"Program_Info/Program_OS_Support", "cbOperatingSystems", "WinXP, Atari ST ,Linux",
         "Atari ST,Linux,WinXP"},
        {"Program_Info/Program_Language", "cbLanguages", "", "English"},
        {"Program_Info/Program_Cost_Other_Code", "cbCostOtherCode", "RUR", "RUR"},
        {"Program_Info/Program_Cost_Other_Code", "cbCostOtherCode", "XYZ", "XYZ"},
        {"Program_Info/Program_Type", "cbType", "Bogus", "Bogus"},
        {"Program_Info/Program_Type", "cbType", "", "Shareware"},
        {"Program_Info/Program_Release_Status", "cbStatus", "Bogus", "Bogus"},
        {"Program_Info/Program_Category_Class", "cbCategoryClass", "File System", "File System"},
        {"Program_Info/Includes_JAVA_VM", "cbIncludeJava", "y", "Y"},
        {"Program_Info/Includes_DirectX", "cbIncludeDirectX", "", "N"},
        {"Delphi/D1", "cbDELPHI_D1", "true", "FALSE"},
        {"Program_Info/Expire_Info/Expire_Based_On", "rbDays", "weeks", "Days"},
        {"Simtel/Simtel_Platform", "cbSimtel_Platform", "Bogus", "Bogus"},
        {"Program_Info/Program_Categories", "lbCategories", "A;B\r\nC,, ", "A,B,C"},
        {"Program_Info/Program_Release_Year", "editReleaseY", "202412", "2024"},
        {"Velocast/Search_String", "editSearchString", "", ""},
    };
    for (const TCase& c : cases) {
        TProduct p;
        // The name is set in each case, so the last row also shows that an empty search string is
        // not filled from the name at load.
        p.SetItems("Program_Info/Program_Name", "My Program");
        p.SetItems(c.Key, c.Stored);
        TfrmProductEditor f;
        f.Open(p);
        // The row is put together from the control named in the case and the rule that the table
        // holds for the key. A key the table does not hold is read as plain text.
        const TBinding row{c.Key, c.Control, [&] {
                               for (const TBinding& b : ProductEditorBindings())
                                   if (std::string(b.Key) == c.Key) return b.Rule;
                               return TBindRule::Text;
                           }()};
        // A control without a value gives "(none)", which then fails the comparison with a
        // readable message.
        std::string shown = BindingValue(&f, row).value_or("(none)");
        if (row.Rule == TBindRule::OSCheckList) {
            // The check list reports its entries in its own order. Sorting them makes the expected
            // text independent of the order in which the list was loaded.
            std::vector<std::string> parts = SplitCommaList(shown);
            std::sort(parts.begin(), parts.end());
            shown.clear();
            for (const std::string& s : parts) shown += (shown.empty() ? "" : ",") + s;
        }
        EXPECT_EQ(shown, c.Shown) << c.Key << " = " << c.Stored;
        f.SaveToWorkingCopy();
        // Compares with the stored text, not the shown one: "Bogus", "y" and "202412" must all
        // still be there as they were.
        EXPECT_EQ(f.WorkingCopy->Items(c.Key), c.Stored) << c.Key;
    }
}

TEST_F(ClassicForms, VersionChangeEmptiesTheOverridesUnlessKept) {
    // Both rounds make the same change, 1.0 to 1.1, and differ only in the option. Without it the
    // one override is gone after the save (count 0), with it the override stays (count 1).
    for (const bool keep : {false, true}) {
        MainOptions->SetItems("DO_NOT_DROP_OVERRIDE", keep ? "TRUE" : "");
        TProduct p;
        p.SetItems("Program_Info/Program_Version", "1.0");
        p.StatusOverride.SetItems("Site", "1");
        TfrmProductEditor f;
        f.Open(p);
        f.findChild<QLineEdit*>("editVersion")->setText("1.1");
        f.SaveToWorkingCopy();
        EXPECT_EQ(f.WorkingCopy->StatusOverride.Count(), keep ? 1 : 0);
    }
}

TEST_F(ClassicForms, SearchStringFollowsTheNameUntilTheUserTypesAnother) {
    TProduct p;
    p.SetItems("Program_Info/Program_Name", "Editor");
    p.SetItems("Velocast/Search_String", "Editor");
    TfrmProductEditor f;
    f.Open(p);
    // The cursor goes to the end without selecting, so the typed text is added to the name and
    // does not replace it.
    f.editProgramName->end(false);
    QTest::keyClicks(f.editProgramName, " Pro");
    EXPECT_EQ(f.editSearchString->text(), "Editor Pro");
    EXPECT_EQ(f.windowTitle(), "Product editor -> Editor Pro");
    // From here on the search string differs from the name, which ends the link: the " X" typed
    // next changes the name alone.
    f.editSearchString->setText("My own");
    f.editProgramName->end(false);
    QTest::keyClicks(f.editProgramName, " X");
    EXPECT_EQ(f.editSearchString->text(), "My own");

    // A search string of its own at open is never replaced.
    p.SetItems("Velocast/Search_String", "Other");
    TfrmProductEditor g;
    g.Open(p);
    // At this open the name is "Editor" and the search string "Other". The two differ from the
    // start, so typing in the name must leave the search string alone.
    QTest::keyClicks(g.editProgramName, "2");
    EXPECT_EQ(g.editSearchString->text(), "Other");
}

TEST_F(ClassicForms, ClosingRuleAsksOnEscAndTheCloseBoxButNotOnCancel) {
    auto product = SampleProduct();
    product->SetItems("Program_Info/Program_Specific_Category", "old");
    qtsupport::ModalResponder r;
    // How names the way out of the editor, Answer the button pressed in the question box, and
    // Saved the expected result of ExecuteProductEditor.
    struct TCase {
        const char* How;
        int Answer;  // -1: no question expected
        bool Saved;
    };
    const TCase cases[] = {{"esc", 1, false},
                           {"close", 1, false},
                           {"cancel", -1, false},
                           {"esc", 0, true},
                           {"save", -1, true}};
    for (const TCase& c : cases) {
        // One responder serves all the cases and its count keeps rising, so each case looks at the
        // difference only.
        const int before = r.Answered();
        std::string asked;
        // Handlers are used in the order they were added: this one gets the editor, the one below
        // gets the question box that follows it.
        r.Then([&](QWidget* w) {
            auto* f = dynamic_cast<TfrmProductEditor*>(w);
            ASSERT_NE(f, nullptr);
            // Each case changes the version first, so there is always something to lose when the
            // editor closes.
            f->findChild<QLineEdit*>("editVersion")->setText("9.9");
            // The queued function runs after this handler has returned, so it takes its own copy
            // of the text and the form pointer by value.
            const std::string how = c.How;
            Later(f, [f, how] {
                if (how == "esc") QTest::keyClick(f, Qt::Key_Escape);
                if (how == "close") f->close();
                if (how == "cancel") QTest::mouseClick(f->btnCancel, Qt::LeftButton);
                if (how == "save") QTest::mouseClick(f->btnAccept, Qt::LeftButton);
            });
        });
        // Added only where a question is expected. An answer left waiting in the "cancel" case
        // would be handed to the editor of the next case.
        if (c.Answer >= 0) r.Then([&](QWidget* w) { Answer(w, c.Answer, &asked); });
        // The editor writes into the product it is given. Working on a copy keeps the original as
        // the reference for this case and the starting point of the next.
        TProduct copy;
        copy.Assign(*product);
        EXPECT_EQ(ExecuteProductEditor(copy), c.Saved) << c.How;
        // Two dialogs answered means the editor and its question, one means the editor alone.
        EXPECT_EQ(r.Answered() - before, c.Answer >= 0 ? 2 : 1) << c.How;
        if (c.Answer >= 0) {
            EXPECT_EQ(asked, "Save changes?");
        }
        EXPECT_EQ(copy.Items("Program_Info/Program_Version"),
                  c.Saved ? "9.9" : product->Items("Program_Info/Program_Version"));
        // A save writes only the changed version.
        EXPECT_EQ(copy.Items("Program_Info/Program_Specific_Category"), "old");
    }
}

// Walks through the language list of one form: add a language, leave it empty, try to delete
// English, delete another language and save. The steps build on each other through the list index,
// so their order matters.
TEST_F(ClassicForms, DescriptionLanguages) {
    TProduct p;
    p.SetItems("Program_Descriptions/English/Char_Desc_45", "English short");
    // "Chinese" is also the beginning of "ChineseSimplified". A deletion that compared only the
    // start of the key would remove both.
    p.SetItems("Program_Descriptions/Chinese/Char_Desc_45", "中文");
    p.SetItems("Program_Descriptions/ChineseSimplified/Char_Desc_45", "简体");
    TfrmProductEditor f;
    f.Open(p);
    EXPECT_EQ(f.cbLanguage->count(), 3);
    EXPECT_EQ(f.DescriptionBox(1)->toPlainText(), "English short");

    qtsupport::ModalResponder r;
    // "Add language" offers Russian and German; the user types another.
    r.Then([](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Add language");
        EXPECT_EQ(w->size(), QSize(300, 130));
        auto* combo = w->findChild<QComboBox*>("cbNewLanguage");
        EXPECT_EQ(combo->itemText(0), "Russian");
        EXPECT_EQ(combo->itemText(1), "German");
        combo->setEditText("Klingon");
        QTest::keyClick(combo, Qt::Key_Return);
    });
    // This call returns only when the dialog has closed, which the handler above brings about with
    // the Return key. The handler must therefore be in place before the call.
    f.btnLangAddClick();
    ASSERT_EQ(f.cbLanguage->count(), 4);
    EXPECT_EQ(f.cbLanguage->itemText(3), "Klingon");
    // setCurrentIndex only moves the selection. The test calls cbLanguageChange itself after it,
    // here and below, so that the boxes follow the new language.
    f.cbLanguage->setCurrentIndex(3);
    f.cbLanguageChange();  // left empty: nothing stored
    f.cbLanguage->setCurrentIndex(0);
    f.cbLanguageChange();

    // English cannot go; Chinese goes without ChineseSimplified.
    std::string said;
    // This message has just the one button, so index 0 closes it.
    r.Then([&](QWidget* w) { Answer(w, 0, &said); });
    f.btnLangDelClick();
    EXPECT_EQ(said, "English description cannot be deleted");
    f.cbLanguage->setCurrentIndex(1);
    f.cbLanguageChange();
    EXPECT_EQ(f.DescriptionBox(1)->toPlainText(), "中文");
    r.Then([&](QWidget* w) { Answer(w, 0, &said); });
    f.btnLangDelClick();
    EXPECT_EQ(said, "Delete this language from list?");
    // With Chinese gone the next language takes its place, and the boxes must show that language's
    // text. If they still held the Chinese text, the save below would store it under the wrong
    // language.
    EXPECT_EQ(f.cbLanguage->currentText(), "ChineseSimplified");
    EXPECT_EQ(f.DescriptionBox(1)->toPlainText(), "简体");
    f.SaveToWorkingCopy();
    EXPECT_EQ(f.WorkingCopy->Items("Program_Descriptions/Chinese/Char_Desc_45"), "");
    EXPECT_EQ(f.WorkingCopy->Items("Program_Descriptions/ChineseSimplified/Char_Desc_45"), "简体");
    // No key name may contain the language that was added and left empty, whichever description
    // length it might belong to.
    for (int i = 0; i < f.WorkingCopy->Count(); ++i)
        EXPECT_EQ(f.WorkingCopy->Names(i).find("Klingon"), std::string::npos);
}

TEST_F(ClassicForms, DescriptionBoxesCollapseBreaksCountAndMarkNonAsciiInEnglish) {
    TProduct p;
    TfrmProductEditor f;
    f.Open(p);
    f.show();
    f.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the two waits have to
    // come in this order.
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f.isActiveWindow(); }));
    QTextEdit* box = f.DescriptionBox(1);
    box->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return box->hasFocus(); }));
    // The two line breaks become a single space, which leaves "One Two café" with 12 characters.
    // This box holds the 45-character description, so 45 - 12 = 33 are left.
    box->setPlainText("One\n\nTwo café");
    EXPECT_EQ(box->toPlainText(), "One Two café");
    EXPECT_TRUE(f.stCharactersLeft->isVisible());
    EXPECT_EQ(f.stCharactersLeft->text(), "Characters Left: 33");
    auto colourAt = [&](int pos) {
        QTextCursor c(box->document());
        // charFormat describes the character before the cursor, hence pos + 1: for the "é" at
        // position 11 the cursor stands at 12.
        c.setPosition(pos + 1);
        return c.charFormat().foreground().color();
    };
    EXPECT_EQ(colourAt(11), QColor(Qt::red));   // é
    EXPECT_EQ(colourAt(4), QColor(Qt::black));  // T
    QTest::keyClick(box, Qt::Key_Return);       // no break from the keyboard
    EXPECT_EQ(box->toPlainText(), "One Two café");
    // Not in German.
    f.AddDescriptionLanguage("German");
    // The new product shows English at index 0, so German, just added, is at index 1.
    f.cbLanguage->setCurrentIndex(1);
    f.cbLanguageChange();
    box->setFocus();
    box->setPlainText("café");
    EXPECT_EQ(colourAt(3), QColor(Qt::black));
    f.hide();
}

// "Characters Left" counts characters as PAD does: each description box at
// its limit and one past it, in astral, combining and CJK characters.
TEST_F(ClassicForms, DescriptionCountersCountCharacters) {
    TProduct p;
    TfrmProductEditor f;
    f.Open(p);
    f.show();
    f.activateWindow();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f.isActiveWindow(); }));
    const char* units[] = {"\xF0\x9F\x9A\x80", "\xF0\xA0\xAE\xB7", "e\xCC\x81", "\xE6\xBC\xA2",
                           "a\xF0\x9F\x98\x80\xE5\xAD\x97o\xCC\x88"};
    // Goes through the six description boxes. There is one counter label for all of them, so each
    // box takes the focus before its count is read.
    for (int i = 0; i < 6; ++i) {
        QTextEdit* box = f.DescriptionBox(i);
        box->setFocus();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return box->hasFocus(); }));
        const int max = TfrmProductEditor::DescriptionMaxLength(i);
        for (const char* unit : units)
            for (const int step : {0, 1}) {
                // Units are added whole until the text is long enough and then cut to the exact
                // length, because a unit may hold several characters. With a unit of two and a
                // limit of 45, the text grows to 46 and is cut to 45 for step 0.
                std::string s;
                while (Utf8Length(s) < size_t(max + step)) s += unit;
                box->setPlainText(QString::fromStdString(Utf8Left(s, size_t(max + step))));
                // At the limit the count is 0, and one character past it the count is -1. The box
                // must take the longer text whole, or the count would stop at 0.
                EXPECT_EQ(f.stCharactersLeft->text(), "Characters Left: " + QString::number(-step))
                    << i << " " << unit;
            }
    }
    f.hide();
}

// Follows the grid from filling to saving. Four stored keys give two rows, since the program's own
// two keys are left out. Then one row is edited, one removed and three are added.
TEST_F(ClassicForms, UserDefinedGridListsOnlyUserKeysAndRefusesKnownOnes) {
    TProduct p;
    p.SetItems("Velocast/Product_UIN", "P-1");
    p.SetItems("Program_Info/Program_Name", "Editor");
    p.SetItems("My/Key", "one");
    p.SetItems("My/Other", "two");
    TfrmProductEditor f;
    f.Open(p);
    // Showing the tab fills the grid and sets UserDefinedTag to 1. The first change to a cell
    // turns it into 2.
    f.PageControl1->SetActiveTab(f.TabUserDefined);
    ASSERT_EQ(f.UserDefinedTag, 1);
    ASSERT_EQ(f.editUserDefined->rowCount(), 2);
    EXPECT_EQ(f.editUserDefined->item(0, 0)->text(), "My/Key");
    f.editUserDefined->item(0, 1)->setText("changed");
    EXPECT_EQ(f.UserDefinedTag, 2);
    // Removes the row of My/Other. After the save the key itself must be gone, so a missing row
    // counts as a deletion.
    f.editUserDefined->removeRow(1);
    for (auto [name, value] : {std::pair{"UIN", "row"}, std::pair{"Velocast/Product_UIN", "HIJACK"},
                               std::pair{"New/Key", "новый"}}) {
        f.editUserDefinedClick();  // a blank last row to type into
        const int last = f.editUserDefined->rowCount() - 1;
        // The table takes ownership of the new items and deletes them when they are replaced or
        // their rows go away.
        f.editUserDefined->setItem(last, 0, new QTableWidgetItem(name));
        f.editUserDefined->setItem(last, 1, new QTableWidgetItem(value));
    }
    // FormClose takes the rows over and empties the grid, so it has to come before the save, and
    // the rows cannot be looked at afterwards.
    f.FormClose();
    EXPECT_EQ(f.editUserDefined->rowCount(), 0);
    f.SaveToWorkingCopy();
    const TProduct& w = *f.WorkingCopy;
    // The typed row named a key the program owns, so the old value stays and "HIJACK" is dropped.
    EXPECT_EQ(w.Items("Velocast/Product_UIN"), "P-1");
    EXPECT_EQ(w.Items("My/Key"), "changed");
    EXPECT_EQ(w.Items("My/Other"), "");
    EXPECT_EQ(w.Items("New/Key"), "новый");
    EXPECT_EQ(w.Items("UIN"), "row");  // not a known field: a user key like any other
}

TEST_F(ClassicForms, BrowseOpensOnlyWebAndMailAddresses) {
    std::vector<std::string> opened;
    // The opener is replaced by one that only records the address, so the test starts no browser
    // or mail program.
    TEmbeddedBrowser::SetOutsideOpener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    TfrmProductEditor f;
    f.Open(TProduct());
    QLineEdit* edit = f.findChild<QLineEdit*>("editURLAppInfo");
    qtsupport::ModalResponder r;
    struct TCase {
        const char* Address;
        bool Opens;
    };
    // Three kinds of outcome: web and mail addresses are opened, other addresses are refused with
    // a message, and an empty box does nothing at all.
    const TCase cases[] = {{"https://example.com/app", true}, {"mailto:sales@example.com", true},
                           {"file:///etc/passwd", false},     {"/usr/bin/xterm", false},
                           {"javascript:alert(1)", false},    {"", false}};
    for (const TCase& c : cases) {
        opened.clear();
        const int before = r.Answered();
        std::string said;
        // A message is expected only for a refused address that is not empty. For the other cases
        // no handler may be left waiting.
        if (!c.Opens && *c.Address) r.Then([&](QWidget* w) { Answer(w, 0, &said); });
        edit->setText(c.Address);
        f.BrowseClick(edit);
        EXPECT_EQ(opened.size(), c.Opens ? 1u : 0u) << c.Address;
        if (!c.Opens && *c.Address) {
            EXPECT_EQ(r.Answered() - before, 1) << c.Address;
            EXPECT_NE(said.find(c.Address), std::string::npos);
        }
    }
    // The recorder refers to the local vector, so it must be taken out before the test returns.
    TEmbeddedBrowser::SetOutsideOpener(nullptr);
}

// ---- company -------------------------------------------------------------------------

TEST_F(ClassicForms, CompanyBindingsRoundTripAndCountrySpellings) {
    TCompany c;
    TfrmCompanyEditor f;
    std::map<std::string, std::string> values;
    // Each value starts as a text naming its control, and the three conditions then replace it
    // where the rule needs something special: Y for a check box, a country the list knows so that
    // no warning appears, and a text the editable list lacks.
    for (const TBinding& b : CompanyEditorBindings()) {
        std::string v = b.Rule == TBindRule::Unicode ? std::string("Ωμέγα ") + b.Control
                                                     : std::string("t-") + b.Control;
        if (b.Rule == TBindRule::CheckYNExact) v = "Y";
        if (b.Rule == TBindRule::Country) v = "Germany";
        if (b.Rule == TBindRule::EditableList) v = "Somewhere Not Listed";
        values[b.Key] = v;
        c.SetItems(b.Key, v);
    }
    c.SetItems("Company_Info/PublisherID", "unbound");
    f.Open(c);
    f.SaveToWorkingCopy();
    for (const auto& [k, v] : values) EXPECT_EQ(f.WorkingCopy->Items(k), v) << k;
    EXPECT_EQ(f.WorkingCopy->Items("Company_Info/PublisherID"), "unbound");
    EXPECT_EQ(f.WorkingCopy->Items("ASP/ASP_FORM"), "");
    EXPECT_EQ(f.WorkingCopy->Items("OISV/OISV_FORM"), "");

    // A spelling of the list variables is shown as the name; an unknown one
    // warns (unless the caller suppressed it) and is shown as it is. An
    // unchanged save keeps either as stored.
    TOptionsList* spellings = ListVars->AddItem2("Company_Info/Country");
    // Gives Germany two other spellings. This happens before the forms below are opened, because
    // the country is looked up at load.
    spellings->SetItems("Germany", "deutschland,allemagne");
    qtsupport::ModalResponder r;
    // Traced: " DEUTSCHLAND " matches "deutschland" once blanks and case are set aside, so the box
    // shows "Germany" without a warning. "Atlantis" matches nothing, is shown as it is and warns
    // unless that is suppressed. The third value is what the box shows; the working copy is
    // compared with the stored spelling instead.
    for (auto [stored, suppress, saved, warned] :
         {std::tuple{" DEUTSCHLAND ", false, "Germany", false},
          std::tuple{"Atlantis", false, "Atlantis", true},
          std::tuple{"Atlantis", true, "Atlantis", false}}) {
        TCompany x;
        x.SetItems("Company_Info/Country", stored);
        x.SetItems("ASP/ASP_Member", "y");  // only "Y" counts
        std::string said;
        const int before = r.Answered();
        if (warned) r.Then([&](QWidget* w) { Answer(w, 0, &said); });
        TfrmCompanyEditor g;
        // Must be set before Open, since the warning comes up while the company is loaded.
        g.SuppressCountryWarning = suppress;
        g.Open(x);
        EXPECT_EQ(g.cbCountry->currentText().toStdString(), saved) << stored;
        g.SaveToWorkingCopy();
        EXPECT_EQ(g.WorkingCopy->Items("Company_Info/Country"), stored);
        EXPECT_EQ(g.WorkingCopy->Items("ASP/ASP_Member"), "y");
        EXPECT_EQ(r.Answered() - before, warned ? 1 : 0);
        if (warned) {
            EXPECT_EQ(said,
                      "Invalid country value \"Atlantis\"\nPlease select appropriate value from "
                      "the list.");
        }
    }
}

TEST_F(ClassicForms, CompanyImportAndExportInAdminMode) {
    // AdminMode is set before the form is built. isVisibleTo answers whether a button would be
    // seen if the form were shown, so the form can stay hidden.
    for (const bool admin : {false, true}) {
        AdminMode = admin;
        TfrmCompanyEditor f;
        f.Open(TCompany());
        EXPECT_EQ(f.btnImport->isVisibleTo(&f), admin);
        EXPECT_EQ(f.btnExport->isVisibleTo(&f), admin);
    }
    testsupport::TTempFolder dir("mvcmp");
    auto company = SampleCompany();
    company->SetItems("Velocast/Own_Note", "not a PAD field");
    TfrmCompanyEditor f;
    f.Open(*company);
    const std::string before = f.WorkingCopy->Text();

    // A broken file changes nothing, neither the copy nor the controls.
    {
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the file before ImportFrom reads it. The XML stops in the middle of the company name.
        std::ofstream(dir.Path + "broken.xml") << "<XML_DIZ_INFO><Company_Info><Company_Name>Half";
        qtsupport::ModalResponder r;
        std::string said;
        r.Then([&](QWidget* w) { Answer(w, 0, &said); });
        EXPECT_FALSE(f.ImportFrom(dir.Path + "broken.xml"));
        // One message: the file, and why it was refused.
        EXPECT_EQ(said.rfind("Cannot import from " + dir.Path + "broken.xml\n", 0), 0u) << said;
        EXPECT_NE(said.find("it was cut short"), std::string::npos) << said;
        EXPECT_EQ(f.WorkingCopy->Text(), before);
        // Saving reads the controls back into the copy. If the failed import had changed a
        // control, "Half" or an empty name would turn up in the comparison below.
        f.SaveToWorkingCopy();
        EXPECT_EQ(f.WorkingCopy->Items("Velocast/Own_Note"), "not a PAD field");
        EXPECT_EQ(f.WorkingCopy->Items("Company_Info/Company_Name"),
                  company->Items("Company_Info/Company_Name"));
    }
    // Export, change a field in the file, import it back.
    ASSERT_TRUE(f.ExportTo(dir.Path + "pad_file.xml"));
    std::ifstream in(dir.Path + "pad_file.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), {});
    const std::string name = company->Items("Company_Info/Company_Name");
    // Stops the test here if the name is not in the file, because replace would throw on a
    // position of npos.
    ASSERT_NE(xml.find(name), std::string::npos);
    xml.replace(xml.find(name), name.size(), "Ünïcödé Soft");
    std::ofstream(dir.Path + "changed.xml") << xml;
    EXPECT_TRUE(f.ImportFrom(dir.Path + "changed.xml"));
    EXPECT_EQ(f.findChild<QLineEdit*>("editCompanyName")->text(), "Ünïcödé Soft");
    // The import brings in the changed name, while the company keeps the UIN it had before.
    EXPECT_EQ(GetCompanyUIN(*f.WorkingCopy), GetCompanyUIN(*company));
    AdminMode = false;
}

// ---- text editor ----------------------------------------------------------------------

TEST_F(ClassicForms, TextEditorClosingAndLines) {
    qtsupport::ModalResponder r;
    TStringList lines;
    lines.Add("first query");
    lines.Add("второй");
    // Esc on an unchanged text asks; "No" keeps the lines.
    std::string asked;
    // The first handler only queues the Esc key for the editor. The question box that Esc brings
    // up goes to the second handler, whose index 1 is "No".
    r.Then([](QWidget* w) { Later(w, [w] { QTest::keyClick(w, Qt::Key_Escape); }); });
    r.Then([&](QWidget* w) { Answer(w, 1, &asked); });
    EXPECT_FALSE(ExecuteTextEditor("Please select search queries (one line - one query)", lines));
    EXPECT_EQ(asked, "Save changes?");
    EXPECT_EQ(lines.Count(), 2);
    // The size is held at 300 x 200 at least; an empty memo saved is an empty list.
    r.Then([](QWidget* w) {
        auto* d = dynamic_cast<TdlgTextEditor*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Queries");
        EXPECT_EQ(d->memoText->toPlainText(), "first query\nвторой");
        // A request below the minimum is raised to it: 100 x 50 must end up at no less than 300 x
        // 200.
        d->resize(100, 50);
        EXPECT_GE(d->width(), 300);
        EXPECT_GE(d->height(), 200);
        d->memoText->clear();
        Later(d, [d] { QTest::mouseClick(d->btnOk, Qt::LeftButton); });
    });
    EXPECT_TRUE(ExecuteTextEditor("Queries", lines));
    // An empty memo must not turn into a list with one empty line.
    EXPECT_EQ(lines.Count(), 0);
}

// ---- extension tabs -----------------------------------------------------------------------

TEST_F(ClassicForms, ExtensionTabsBindTheirFormsAndKeepNonLatinText) {
    testsupport::TTempFolder dir("mvhtml");
    // Two page files cover the two ways a tab gets its caption: this one has a title, the other
    // has none and takes its file name without the extension, "b".
    std::ofstream(dir.Path + "a.htm")
        << "<html><head><title>OISV Extension</title></head><body><form name=\"OISV\">"
           "<input type=\"text\" name=\"OISV_Member_Number\">"
           "<input type=\"radio\" name=\"OISV_Member\" value=\"Y\"> Yes"
           "<input type=\"radio\" name=\"OISV_Member\" value=\"N\"> No"
           "</form><a id=\"out\" href=\"http://example.com/\">site</a></body></html>";
    // The form has no name of its own. Its hidden field Company_Info_FORM names the group, so the
    // Company_Name box belongs to the key Company_Info/Company_Name.
    std::ofstream(dir.Path + "b.html")
        << "<html><body><form><input type=\"hidden\" name=\"Company_Info_FORM\" value=\"Y\">"
           "<input type=\"text\" name=\"Company_Name\"><textarea name=\"Notes\"></textarea>"
           "</form></body></html>";
    TProduct p;
    p.SetItems("OISV/OISV_Member_Number", "42");
    p.SetItems("OISV/OISV_Member", "Y");
    p.SetItems("Company_Info/Company_Name", "Ωμέγα 日本語 Soft");  // a UTF-8 field
    TfrmProductEditor f(nullptr, dir.Path);
    const auto& pages = f.Extensions.Pages();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_NE(pages[0].Browser, nullptr);
    ASSERT_NE(pages[1].Browser, nullptr);
    EXPECT_EQ(pages[0].Sheet->TabCaption(), "OISV Extension");
    EXPECT_EQ(pages[1].Sheet->TabCaption(), "b");
    // The tabs follow the order of the file names, stand side by side and come directly before the
    // Velocast tab.
    EXPECT_EQ(pages[0].Sheet->TabIndex() + 1, pages[1].Sheet->TabIndex());
    EXPECT_EQ(pages[1].Sheet->TabIndex() + 1, f.TabVelocast->TabIndex());

    // The second round opens what the first one saved. Text that was converted wrongly on the way
    // to the page or back would be wrong by then.
    for (int round = 0; round < 2; ++round) {
        f.Open(p);
        auto els = pages[1].Browser->ReadFormElements();
        // The hidden field, the text box and the text area, in page order, so index 1 is the
        // company name.
        ASSERT_EQ(els.size(), 3u);
        EXPECT_EQ(els[1].Value, "Ωμέγα 日本語 Soft");
        auto oisv = pages[0].Browser->ReadFormElements();
        // The number box and the two radio buttons. Index 1 is the button with the value Y, which
        // the stored "Y" must have ticked.
        ASSERT_EQ(oisv.size(), 3u);
        EXPECT_EQ(oisv[0].Value, "42");
        EXPECT_TRUE(oisv[1].Checked);
        f.SaveToWorkingCopy();
        p.Assign(*f.WorkingCopy);
        EXPECT_EQ(p.Items("Company_Info/Company_Name"), "Ωμέγα 日本語 Soft");
        EXPECT_EQ(p.Items("Company_Info/Company_Info_FORM"), "Y");
        EXPECT_EQ(p.Items("OISV/OISV_Member"), "Y");
    }
    f.show();
    f.PageControl1->SetActiveTab(pages[0].Sheet);
    QApplication::processEvents();
    // The condition never holds, so this simply waits until the limit is reached.
    qtsupport::WaitUntil([] { return false; }, 300);  // the page paints
    qtsupport::SaveScreen(&f, "product_editor_extension_tab");
    f.hide();
    // The user picks "No": the group saves "N".
    ASSERT_TRUE(pages[0].Browser->RunScript("document.forms[0].elements[2].checked = true; 1"));
    f.SaveToWorkingCopy();
    // The script ticked the third element, the button with the value N. Radio buttons of one name
    // exclude each other, so "Y" is no longer ticked and the group has one value to save.
    EXPECT_EQ(f.WorkingCopy->Items("OISV/OISV_Member"), "N");
}

// A page names keys through its forms: the program's own keys and names with
// line breaks are refused, and the user hears of them once per save.
TEST_F(ClassicForms, ExtensionTabsRefuseTheProgramsKeysAndSayWhichOnce) {
    testsupport::TTempFolder dir("mvhtml");
    // The page holds three names that must be refused. One contains a line break followed by a key
    // of the program, one contains an equals sign, and the second form names Velocast/Product_UIN
    // directly. ASP_Member is an ordinary field and must still work.
    std::ofstream(dir.Path + "asp.htm")
        << "<html><head><title>ASP</title></head><body><form name=\"ASP\">"
           "<input type=\"text\" name=\"Member&#13;&#10;Velocast/Product_UIN\">"
           "<input type=\"radio\" name=\"a=b\" value=\"1\" checked>"
           "<input type=\"text\" name=\"ASP_Member\"></form>"
           "<form name=\"Velocast\"><input type=\"hidden\" name=\"Product_UIN\" "
           "value=\"APP-INJECTED\"></form></body></html>";
    TProduct p;
    p.SetItems("Velocast/Product_UIN", "APP-1");
    p.SetItems("ASP/ASP_Member", "Y");
    TfrmProductEditor f(nullptr, dir.Path);
    const auto& pages = f.Extensions.Pages();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_NE(pages[0].Browser, nullptr);
    f.Open(p);
    ASSERT_TRUE(
        pages[0].Browser->RunScript("document.forms[0].elements[0].value = 'APP-INJECTED'; 1"));
    qtsupport::ModalResponder r;
    std::string warning;
    // One handler for one message: the refused names are gathered and reported together. The line
    // break appears in the message as the visible characters \r\n, so each name keeps to one line.
    r.Then([&](QWidget* w) { Answer(w, 0, &warning); });
    f.SaveToWorkingCopy();
    EXPECT_EQ(r.Answered(), 1);
    EXPECT_EQ(warning,
              "The extension page tried to change fields it may not change; they were left as "
              "they were:\n"
              "ASP/a=b\nASP/Member\\r\\nVelocast/Product_UIN\nVelocast/Product_UIN");
    // Writes the product out and reads it back, because a line break or equals sign inside a name
    // would do its harm only when the text is read again: "ASP/a=b" would return as the key ASP/a.
    TStringStream dat;
    f.WorkingCopy->SaveToStream(dat);
    TProduct back;
    // Writing leaves the position at the end, so it goes back to the start before reading.
    dat.SetPosition(0);
    back.LoadFromStream(dat);
    EXPECT_EQ(back.Items("Velocast/Product_UIN"), "APP-1");
    EXPECT_EQ(back.Items("ASP/ASP_Member"), "Y");
    EXPECT_EQ(back.IndexOfName("ASP/a"), -1);
}

// ---- screen readers --------------------------------------------------------------------------

// Every control of both forms, on every tab, and of the dialogs they open
// has a name a screen reader can say, whether the profile is new (boxes
// without a value have only their own name to say) or filled in.
TEST_F(ClassicForms, EveryControlOfEveryTabHasAName) {
    // Set before the forms are built, as the import and export test does.
    AdminMode = true;  // the import and export buttons show too
    // Shows the form, goes through its tabs and collects the controls without a name. A control
    // seen on several tabs or in both passes is listed once.
    const auto eachTab = [](TClassicEditorDialog& Form, TTBYTabControl* Tabs,
                            std::vector<std::string>& Faults) {
        Form.show();
        for (int i = 0; i < Tabs->GetPageCount(); ++i) {
            Tabs->SetActiveTab(Tabs->GetPage(i));
            QApplication::processEvents();
            for (const std::string& f : qtsupport::UnnamedControls(&Form))
                if (std::find(Faults.begin(), Faults.end(), f) == Faults.end()) Faults.push_back(f);
        }
    };
    std::vector<std::string> faults;
    // An empty product and a filled one, because a box with a value could pass for named through
    // its content.
    const std::unique_ptr<TProduct> products[] = {std::make_unique<TProduct>(), SampleProduct()};
    for (const auto& product : products) {
        TfrmProductEditor f;
        f.Open(*product);
        eachTab(f, f.PageControl1, faults);
        // The language the Descriptions tab adds is asked for in a dialog of its own.
        f.PageControl1->SetActiveTab(f.TabDescriptions);
        qtsupport::ModalResponder r;
        // The names are checked while the dialog is open. It is then rejected from its own loop,
        // so no language is added.
        r.Then([&](QWidget* w) {
            for (const std::string& s : qtsupport::UnnamedControls(w)) faults.push_back(s);
            Later(w, [w] { static_cast<QDialog*>(w)->reject(); });
        });
        auto* add = f.findChild<QAbstractButton*>("btnLangAdd");
        ASSERT_NE(add, nullptr);
        add->click();
        EXPECT_EQ(r.Answered(), 1);
        f.hide();
    }
    const std::unique_ptr<TCompany> companies[] = {std::make_unique<TCompany>(), SampleCompany()};
    for (const auto& company : companies) {
        TfrmCompanyEditor f;
        // Nothing stands ready to answer a message box in this loop, so the country warning is
        // turned off before Open.
        f.SuppressCountryWarning = true;
        f.Open(*company);
        eachTab(f, f.PageControl1, faults);
        f.hide();
    }
    TdlgTextEditor text;
    text.show();
    QApplication::processEvents();
    for (const std::string& s : qtsupport::UnnamedControls(&text)) faults.push_back(s);
    // Comparing with an empty list, rather than asking whether the list is empty, makes a failure
    // print the names of the faulty controls.
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// ---- pictures --------------------------------------------------------------------------------

TEST_F(ClassicForms, PicturesOfEveryTabInTwoThemes) {
    const auto& themes = TBXThemeNames();
    // front() and back() below need at least one theme.
    ASSERT_FALSE(themes.empty());
    const std::string original = CurrentTBXThemeName();
    // The first and the last theme. If there is only one, it is used twice, so both sets of
    // pictures are still written.
    const std::vector<std::string> looks = {themes.front(),
                                            themes.size() > 1 ? themes.back() : themes.front()};
    auto product = SampleProduct();
    auto company = SampleCompany();
    // Gives the User Defined tab a row to show in its picture.
    product->SetItems("My/Own_Key", "a user key");
    for (size_t t = 0; t < looks.size(); ++t) {
        SetCurrentTBXTheme(looks[t]);
        const QString suffix = t == 0 ? "" : "_theme2";
        {
            // The form is built after the theme was set and is gone before the next one is set, so
            // no window lives through a change of theme.
            TfrmProductEditor f;
            f.Open(*product);
            f.show();
            for (int i = 0; i < f.PageControl1->GetPageCount(); ++i) {
                TTBYTabSheet* page = f.PageControl1->GetPage(i);
                f.PageControl1->SetActiveTab(page);
                QApplication::processEvents();
                // The first three characters of the page's object name are dropped and the rest is
                // put in lower case for the file name: a page called "TabUserDefined" would give
                // "product_editor_userdefined", with "_theme2" added in the second round.
                qtsupport::SaveScreen(
                    &f, "product_editor_" + page->objectName().mid(3).toLower() + suffix);
            }
            f.hide();
        }
        {
            TfrmCompanyEditor f;
            f.Open(*company);
            f.show();
            for (int i = 0; i < f.PageControl1->GetPageCount(); ++i) {
                TTBYTabSheet* page = f.PageControl1->GetPage(i);
                f.PageControl1->SetActiveTab(page);
                QApplication::processEvents();
                qtsupport::SaveScreen(
                    &f, "company_editor_" + page->objectName().mid(3).toLower() + suffix);
            }
            f.hide();
        }
        {
            // The dialog is built directly and not through ExecuteTextEditor, so no modal loop
            // runs and the test can take the picture and go on.
            TdlgTextEditor d;
            d.setWindowTitle("Please select search queries (one line - one query)");
            d.memoText->setPlainText("editor software\nfree text editor\nредактор текста");
            d.show();
            QApplication::processEvents();
            qtsupport::SaveScreen(&d, "text_editor" + suffix);
            d.hide();
        }
    }
    // The theme applies to the whole process, so the one found at the start is put back for the
    // tests that follow.
    SetCurrentTBXTheme(original);
}

}  // namespace
