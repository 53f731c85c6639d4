// The Varilex dialogs as a user meets them: the alternative editor, the site
// picker, the override editor and the settings dialog with a fake script
// folder on 127.0.0.1 that reads the forms with a standard form decoder.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "base/controls/TBYDialogs.h"
#include "base/controls/unitDownload.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "desktop/editors/profile/unitProfileEditor.h"
#include "desktop/editors/varilex/unitDlgVXAlternativeEditor.h"
#include "desktop/editors/varilex/unitDlgVXDialog.h"
#include "desktop/editors/varilex/unitDlgVXOverrides.h"
#include "desktop/editors/varilex/unitDlgVXSelectSite.h"
#include "desktop/engine/unitPADIssue.h"
#include "desktop/engine/widgets/unitCheckPADFrame.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FormDecoder.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace editortest;

namespace {

// Posts work to the next turn of the event loop. A handler uses it to return first and have the
// work run inside the dialog's own loop, where a click may open a further box that the next queued
// handler answers. Handler locals such as d and base must be captured by value, since they are
// gone by then.
void Later(std::function<void()> Fn) {
    QTimer::singleShot(0, std::move(Fn));
}

// Line breaks are turned into \r\n so that expected texts can be written in that form. A widget
// that is no message box yields its object name in angle brackets, which then shows up in the
// failure text.
std::string BoxText(QWidget* W) {
    auto* d = dynamic_cast<TTBYDialog*>(W);
    return d ? ReplaceString(d->lCaption->text().toStdString(), "\n", "\r\n")
             : "<" + W->objectName().toStdString() + ">";
}

// Clicks the message box's button Caption and returns its text.
std::string Press(QWidget* W, const std::string& Caption) {
    const std::string text = BoxText(W);
    auto* d = dynamic_cast<TTBYDialog*>(W);
    if (!d) {
        ADD_FAILURE() << "not a message box: " << text;
        // Rejecting a dialog of the wrong kind ends its modal loop, so the test reports a failure
        // and does not hang.
        if (auto* dlg = qobject_cast<QDialog*>(W)) dlg->reject();
        return text;
    }
    // Ampersands are stripped because Qt captions use them to mark the shortcut letter: "&Yes" is
    // matched by "Yes".
    for (TTBYButton* b : d->Buttons())
        if (QString(b->text()).remove(QLatin1Char('&')).toStdString() == Caption) {
            b->click();
            return text;
        }
    ADD_FAILURE() << "no button " << Caption << " on " << text;
    d->reject();
    return text;
}

// Entries are UIN=name. The tests lean on the order and the wording: row 2 is Gamma Soft with UIN
// S3, and "files" occurs in one name.
TOptionsList ThreeSites() {
    TOptionsList s;
    s.Add("S1=Alpha Downloads");
    s.Add("S2=Beta Files");
    s.Add("S3=Gamma Soft");
    return s;
}

// ---- alternative editor ----------------------------------------------------------------

struct AltRun {
    // Value and Site go in and out by reference, so a run can be fed the result of the one before.
    // Accepted tells Ok from Cancel.
    std::u16string Value;
    // Zero means no limit, and the counter label then stays empty.
    int32_t MaxLength = 0;
    bool MultiLine = false;
    bool BySite = false;
    std::string Site;
    bool Accepted = false;
};

// Opens the editor and lets Act drive it.
void RunAlternativeEditor(AltRun& R, qtsupport::ModalResponder& Responder,
                          std::function<void(TdlgVXAlternativeEditor*)> Act) {
    // Shared with the queued answer, which outlives this call when the
    // editor never shows.
    auto opened = std::make_shared<bool>(false);
    Responder.Then([Act, opened](QWidget* w) {
        *opened = true;
        auto* d = dynamic_cast<TdlgVXAlternativeEditor*>(w);
        ASSERT_NE(d, nullptr);
        Act(d);
    });
    // Blocks until the editor closes; the handler queued above drives it meanwhile. A by-site
    // value has no language, so the language is passed empty.
    R.Accepted =
        EditAlternativeValue(nullptr, "Program_Name", R.BySite, true, true, R.Value, R.MaxLength,
                             R.MultiLine, R.BySite ? "" : "German", ThreeSites(), R.Site);
    // Without this check a test whose editor never opened could pass with none of Act's
    // expectations run.
    EXPECT_TRUE(*opened) << "the editor never showed";
}

void Type(TdlgVXAlternativeEditor* D, const QString& Text) {
    D->editValue->selectAll();
    D->editValue->insertPlainText(Text);
}

// The counter works on the longest spin: "{a|bb}" gives at most 2 characters, so 80 - 2 = 78. With
// unmatched braces the raw length counts: "{{a|b}" has 6, so 74 are left. Both kinds of brace must
// be present before the syntax is checked, which is why "a}b" gives no warning. In "{a|b}}x{" the
// stray closing brace comes first and is the one reported. Of these rows just the empty text
// disables Ok; 11 characters with a limit of 10 do not.
TEST(VarilexAlternativeEditor, CountsChecksAndMarksWhileTyping) {
    struct {
        const char* text;
        int32_t max;
        const char* left;
        const char* warning;
        bool ok;
    } rows[] = {
        {"{a|bb}", 80, "Characters Left: 78", "", true},
        {"{{a|b}", 80, "Characters Left: 74",
         "Warning! Incorrect spinning syntax (Unmatched opening bracket found)", true},
        {"a}b", 0, "", "", true},
        {"{a|b}}x{", 0, "", "Warning! Incorrect spinning syntax (Unmatched closing bracket found)",
         true},
        {"", 10, "Characters Left: 10", "", false},
        {"elevenchars", 10, "Characters Left: -1", "", true},
    };
    qtsupport::ModalResponder r;
    for (const auto& row : rows) {
        AltRun run;
        run.MaxLength = row.max;
        // A good, non-empty start makes typing "" a real change, and lets reject close the editor
        // even for the rows with a broken text.
        run.Value = u"start";
        RunAlternativeEditor(run, r, [&](TdlgVXAlternativeEditor* d) {
            Type(d, QString::fromUtf8(row.text));
            EXPECT_EQ(d->lbChar->text().toStdString(), row.left) << row.text;
            EXPECT_EQ(d->labWarning->text().toStdString(), row.warning) << row.text;
            EXPECT_EQ(d->labWarning->isVisible(), *row.warning != 0) << row.text;
            EXPECT_EQ(d->btnOk->isEnabled(), row.ok) << row.text;
            d->reject();
        });
        EXPECT_FALSE(run.Accepted);
    }
    // The first of two unmatched braces is red, a non-ASCII run is marked,
    // the caption names site and language.
    AltRun run;
    run.Value = u"{{a|b} caf\u00e9";
    std::string refused;
    RunAlternativeEditor(run, r, [&](TdlgVXAlternativeEditor* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "Edit  \"Program_Name\"  (Lang: German)");
        QTextCursor c(d->editValue->document());
        // charFormat describes the character before the cursor, so position 1 reads the first
        // brace, 2 the second and 11 the é at index 10.
        c.setPosition(1);
        EXPECT_EQ(c.charFormat().foreground().color(), QColor(Qt::red));
        c.setPosition(2);
        EXPECT_NE(c.charFormat().foreground().color(), QColor(Qt::red));
        c.setPosition(11);
        EXPECT_EQ(c.charFormat().underlineStyle(), QTextCharFormat::WaveUnderline);
        d->resize(560, d->height());
        qtsupport::SaveScreen(d, "alternative_editor");
        // Opened broken: not even Cancel closes it until the text is mended.
        r.Then([&refused](QWidget* w) { refused = Press(w, "Close"); });
        // Reject opens the refusal box and returns once that has been answered, so refused is
        // already filled when it is checked two lines on. After the text is balanced the second
        // reject closes the editor.
        Later([d, &refused] {
            d->reject();
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(refused.rfind("Incorrect spinning syntax detected (Code: ", 0), 0u);
            Type(d, "{a|b} caf\u00e9");
            d->reject();
        });
    });
    EXPECT_FALSE(run.Accepted);
}

// Typing checks the text at every key, yet the spell checker is asked once
// per word; unknown words are underlined, bad characters red as well.
TEST(VarilexAlternativeEditor, SpellCheckerIsAskedOncePerWord) {
    qtsupport::ModalResponder r;
    AltRun run;
    std::map<std::string, int> asked;
    RunAlternativeEditor(run, r, [&](TdlgVXAlternativeEditor* d) {
        // Counts the questions per word; any partial word asked about while typing is counted too.
        // Since no count may exceed 1, the answers have to be remembered from one check to the
        // next.
        d->SetSpellChecker([&](const std::string& w) {
            ++asked[w];
            return w != "qwzzyx";
        });
        d->editValue->clear();
        QTest::keyClicks(d->editValue, "good qwzzyx good");
        // Retypes the whole text with one more word, which sends the known words through the check
        // again; their counts must stay at 1.
        Type(d, d->editValue->toPlainText() + QString::fromUtf16(u" café"));
        for (const auto& [word, n] : asked) EXPECT_EQ(n, 1) << word;
        EXPECT_EQ(asked.count("good"), 1u);
        const auto format = [d](int at) {
            QTextCursor c(d->editValue->document());
            // One further on, because charFormat looks at the character before the cursor. In
            // "good qwzzyx good café" the unknown word starts at 5 and the é is at 20.
            c.setPosition(at + 1);
            return c.charFormat();
        };
        EXPECT_EQ(format(0).underlineStyle(), QTextCharFormat::NoUnderline);
        EXPECT_EQ(format(5).underlineStyle(), QTextCharFormat::WaveUnderline);
        EXPECT_NE(format(5).foreground().color(), QColor(Qt::red));
        EXPECT_EQ(format(20).underlineStyle(), QTextCharFormat::WaveUnderline);  // the é
        EXPECT_EQ(format(20).foreground().color(), QColor(Qt::red));
        d->reject();
    });
}

TEST(VarilexAlternativeEditor, LineBreaksClosingAndSites) {
    qtsupport::ModalResponder r;
    // A single-line value loses pasted line breaks; the caret stays put.
    AltRun run;
    run.Value = u"ab";
    RunAlternativeEditor(run, r, [](TdlgVXAlternativeEditor* d) {
        QTextCursor c = d->editValue->textCursor();
        // The caret stands between a and b. The pasted text adds two characters once its line
        // break is dropped, so the caret ends at 1 + 2 = 3.
        c.setPosition(1);
        d->editValue->setTextCursor(c);
        d->editValue->insertPlainText("x\ny");
        EXPECT_EQ(d->editValue->toPlainText(), "axyb");
        EXPECT_EQ(d->editValue->textCursor().position(), 3);
        d->btnOk->click();
    });
    EXPECT_TRUE(run.Accepted);
    EXPECT_EQ(run.Value, u"axyb");
    // Multi-line keeps them.
    run.MultiLine = true;
    // run still holds "axyb" from the first editor, hence the expected text starts with it.
    RunAlternativeEditor(run, r, [](TdlgVXAlternativeEditor* d) {
        d->editValue->moveCursor(QTextCursor::End);
        d->editValue->insertPlainText("\nnext");
        d->btnOk->click();
    });
    EXPECT_EQ(run.Value, u"axyb\nnext");

    // Cancelling a good value broken in the editor closes and keeps it; Ok
    // on a broken text is refused.
    AltRun broken;
    broken.Value = u"{a|b}";
    std::string refused;
    RunAlternativeEditor(broken, r, [&](TdlgVXAlternativeEditor* d) {
        Type(d, "{a|b");  // no closing brace: both braces are not present, no check
        Type(d, "{a|{b}");
        r.Then([&](QWidget* w) { refused = Press(w, "Close"); });
        // Taken while this handler runs, so the wait below counts just the answer to the refusal
        // box.
        const int base = r.Answered();
        Later([d, &r, base] {
            d->btnOk->click();
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return r.Answered() == base + 1; }));
            EXPECT_TRUE(d->isVisible());
            // Cancel works here although the text is broken, because the value was good when the
            // editor opened.
            d->btnCancel->click();
        });
    });
    EXPECT_FALSE(broken.Accepted);
    EXPECT_EQ(broken.Value, u"{a|b}");
    EXPECT_EQ(refused.rfind("Incorrect spinning syntax detected (Code: ", 0), 0u) << refused;
    EXPECT_NE(refused.find(")\r\nPlease fix it before closing editor."), std::string::npos);

    // A by-site value needs a site; the picker sets it.
    AltRun site;
    site.BySite = true;
    site.Value = u"Notes";
    std::string info;
    RunAlternativeEditor(site, r, [&](TdlgVXAlternativeEditor* d) {
        EXPECT_EQ(d->windowTitle().toStdString(), "Edit  \"Program_Name\"  (Site: not specified)");
        r.Then([&](QWidget* w) { info = Press(w, "OK"); });
        r.Then([&](QWidget* w) {
            auto* p = dynamic_cast<TdlgVXSelectSite*>(w);
            ASSERT_NE(p, nullptr);
            p->lbSites->setCurrentRow(2);
            p->btnAccept->click();
        });
        const int base = r.Answered();
        Later([d, &r, base] {
            d->btnOk->click();
            ASSERT_TRUE(qtsupport::WaitUntil([&] { return r.Answered() == base + 1; }));
            // The click returns after the picker has closed, so title and label can be checked at
            // once.
            d->btnSelectSite->click();
            EXPECT_EQ(d->windowTitle().toStdString(), "Edit  \"Program_Name\"  (Site: Gamma Soft)");
            EXPECT_EQ(d->labSiteName->text().toStdString(), "Default: Gamma Soft");
            d->btnOk->click();
        });
    });
    EXPECT_EQ(info, "You need to select a site first.");
    EXPECT_TRUE(site.Accepted);
    // The UIN comes back, whereas title and label show the name.
    EXPECT_EQ(site.Site, "S3");
}

TEST(VarilexSitePicker, SearchShowAllAndSelect) {
    TOptionsList sites = ThreeSites();
    // An entry with an empty UIN is listed and found by searches like the others, which gives four
    // rows, but it must not enable the accept button.
    sites.Add("=Nameless");
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) {
        auto* d = dynamic_cast<TdlgVXSelectSite*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Select a site");
        EXPECT_EQ(d->lbSites->count(), 4);
        EXPECT_FALSE(d->btnAccept->isEnabled());
        d->btnSearchClick();  // empty search does nothing
        EXPECT_EQ(d->lbSites->count(), 4);
        d->editSearchText->setText("FILES");
        // Return in the search field has to search and not accept the dialog. Case is ignored:
        // "FILES" finds Beta Files.
        QTest::keyClick(d->editSearchText, Qt::Key_Return);
        ASSERT_EQ(d->lbSites->count(), 1);
        // All four names contain an a, so getting four back after a search that left one shows
        // that searches run over the full list and not over the last result.
        d->editSearchText->setText("a");
        d->btnSearch->click();
        EXPECT_EQ(d->lbSites->count(), 4);
        d->editSearchText->setText("O");
        d->btnSearch->click();
        EXPECT_EQ(d->lbSites->count(), 2);
        d->btnShowAll->click();
        d->lbSites->setCurrentRow(3);  // a site without UIN cannot be chosen
        EXPECT_FALSE(d->btnAccept->isEnabled());
        d->lbSites->setCurrentRow(1);
        EXPECT_TRUE(d->btnAccept->isEnabled());
        qtsupport::SaveScreen(d, "site_picker");
        d->btnAccept->click();
    });
    std::string uin = "old";
    EXPECT_TRUE(SelectSite(nullptr, "Select a site", sites, uin));
    EXPECT_EQ(uin, "S2");
    r.Then([](QWidget* w) { dynamic_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(SelectSite(nullptr, "Select a site", sites, uin));
    EXPECT_EQ(uin, "");
}

// ---- override editor -------------------------------------------------------------------

class VarilexEditors : public ::testing::Test {
protected:
    void SetUp() override {
        // NameSpace is global. The one in place is parked here and put back in TearDown, which
        // googletest runs even after a failed assertion in the test body, so later tests find it
        // unchanged.
        FSavedNameSpace = std::move(NameSpace);
        NameSpace = std::make_unique<TMultiOptions>();
        TOptionsList* c = NameSpace->AddItem2("Company");
        c->Add("Company_Info/Company_Name=");
        TOptionsList* p = NameSpace->AddItem2("Product");
        for (const char* k : {"Program_Info/Program_Name=", "Program_Info/Program_Version=",
                              "Program_Info/Program_Release_Status=",
                              "Web_Info/Download_URLs/Primary_Download_URL="})
            p->Add(k);
        // The UINs are used again later: C-1 ties the product to the company made by the upload
        // test, and P-1 is what the fake script expects and what names the exported file.
        Product =
            MakeProduct({{"Velocast/Product_UIN", "P-1"},
                         {"Velocast/Company_UIN", "C-1"},
                         {"Program_Info/Program_Name", "Notes"},
                         {"Program_Info/Program_Version", "2.1"},
                         {"Web_Info/Download_URLs/Primary_Download_URL", "http://x.com/notes.exe"},
                         {"Program_Descriptions/English/Char_Desc_80", "A note taker"}});
        // Two overrides. Program_Name is enabled, works in First mode and has two general values,
        // one for site S2 and one for German; Program_Version is disabled and random. The tests
        // address them as Records[0] and Records[1], so their order counts. The braces in
        // General_2 are what makes the data use spinning.
        for (const char* l :
             {"Program_Info/ALT_Program_Name/Command=Enabled|GetAlternative|First|FromGeneral",
              "Program_Info/ALT_Program_Name/General_1=Notes Pro",
              "Program_Info/ALT_Program_Name/General_2={Notes|Notebook} Deluxe",
              "Program_Info/ALT_Program_Name/BySite_S2_1=Notes for Beta",
              "Program_Info/ALT_Program_Name/ByLanguage_German_1=Notizen",
              "Program_Info/ALT_Program_Version/"
              "Command=Disabled|GetAlternative|Randomly|FromGeneral",
              "Program_Info/ALT_Program_Version/General_1=2.1 beta"})
            Product->VarilexData.Add(l);
        // Makes the spinning action visible in the override editor; TearDown empties the setting
        // again, as MainOptions is shared.
        MainOptions->SetItems("ShowSpinningButton", "TRUE");
    }
    void TearDown() override {
        NameSpace = std::move(FSavedNameSpace);
        MainOptions->SetItems("ShowSpinningButton", "");
    }
    std::unique_ptr<TProduct> Product;
    std::vector<std::string> Languages{"German", "French"};

private:
    std::unique_ptr<TMultiOptions> FSavedNameSpace;
};

// Uses EXPECT because googletest's ASSERT macros need a function that returns void. On a mismatch
// the caller gets null after the failure has been recorded.
TdlgVXOverrides* OverrideDialog(QWidget* W) {
    auto* d = dynamic_cast<TdlgVXOverrides*>(W);
    EXPECT_NE(d, nullptr);
    return d;
}

TEST_F(VarilexEditors, OverrideEditorOpensAtAPathEditsAndSaves) {
    qtsupport::ModalResponder r;
    const std::string before = Product->VarilexData.Text();
    r.Then([&](QWidget* w) {
        TdlgVXOverrides* d = OverrideDialog(w);
        TfrmVXOverrideEditor* f = d->frmOverrides;
        EXPECT_EQ(d->windowTitle(), "Dynamic data editor");
        TOvNode* focused = f->FocusedNode();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->AltName, "BySite_S2_1");
        EXPECT_TRUE(f->btnEditOverride->isVisible());
        EXPECT_TRUE(f->actEdit->isEnabled());
        EXPECT_TRUE(f->actSpinning->isVisible());
        EXPECT_FALSE(f->actSpinning->isEnabled());  // not on a by-site value
        f->vtOverrides->expandAll();
        qtsupport::SaveScreen(d, "override_editor");
        // Add an override to the release status and one value.
        TOvNode* status = f->Data.FindPath("Program_Info/Program_Release_Status");
        ASSERT_NE(status, nullptr);
        // The click creates the override, after which the field has three children; the first
        // entry under the third is the row that adds a value.
        f->ClickField(status->Children[0].get());
        ASSERT_EQ(status->Children.size(), 3u);
        TOvNode* addRow = status->Children[2]->Children[0].get();
        r.Then([](QWidget* w) {
            auto* a = dynamic_cast<TdlgVXAlternativeEditor*>(w);
            ASSERT_NE(a, nullptr);
            a->editValue->selectAll();
            a->editValue->insertPlainText("Beta");
            a->btnOk->click();
        });
        const int base = r.Answered();
        Later([f, d, addRow, &r, base] {
            f->ClickField(addRow);
            EXPECT_EQ(r.Answered(), base + 1);
            // The check box turns the override on.
            TOvNode* status = f->Data.FindPath("Program_Info/Program_Release_Status");
            f->Model()->setData(f->Model()->IndexOf(status), Qt::Checked, Qt::CheckStateRole);
            d->frmOverrides->actSave->trigger();
        });
    });
    EXPECT_TRUE(EditOverrides(nullptr, Product.get(), ThreeSites(),
                              "Program_Info/ALT_Program_Name/BySite_S2_1", nullptr, Languages));
    const TOptionsList& vx = Product->VarilexData;
    // In the command of a new override, Enabled comes from the check box; the other three parts
    // are what a new override starts with.
    EXPECT_EQ(vx.Items("Program_Info/ALT_Program_Release_Status/Command"),
              "Enabled|GetAlternative|Randomly|FromGeneral");
    EXPECT_EQ(vx.Items("Program_Info/ALT_Program_Release_Status/General_1"), "Beta");
    EXPECT_EQ(vx.Items("Program_Info/ALT_Program_Name/BySite_S2_1"), "Notes for Beta");

    // Exit leaves the section as it was.
    const std::string saved = vx.Text();
    r.Then([](QWidget* w) {
        TdlgVXOverrides* d = OverrideDialog(w);
        d->frmOverrides->Data.DeleteSelected(
            {d->frmOverrides->Data.FindPath("Program_Info/Program_Name")});
        d->frmOverrides->actExit->trigger();
    });
    EXPECT_FALSE(EditOverrides(nullptr, Product.get(), ThreeSites(), "", nullptr, Languages));
    EXPECT_EQ(vx.Text(), saved);
    EXPECT_NE(before, saved);
}

TEST_F(VarilexEditors, ModeColumnSpinningAndSplitThroughTheTree) {
    qtsupport::ModalResponder r;
    int asked = 0;
    std::string warning;
    r.Then([&](QWidget* w) {
        TdlgVXOverrides* d = OverrideDialog(w);
        TfrmVXOverrideEditor* f = d->frmOverrides;
        f->vtOverrides->expandAll();
        // Mode of the version override: the combo opens over the cell.
        TOvNode* version = f->Data.FindPath("Program_Info/Program_Version");
        f->ClickMode(version);
        EXPECT_TRUE(f->cbMode->isVisible());
        EXPECT_EQ(f->cbMode->currentText(), "Randomly");
        f->cbMode->hidePopup();
        qtsupport::SaveScreen(d, "override_editor_modes");
        f->cbMode->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so the signal is sent by hand to make the editor take the new mode.
        Q_EMIT f->cbMode->activated(1);
        EXPECT_FALSE(f->cbMode->isVisible());
        EXPECT_EQ(f->Data.Records[1].Override->Params[1], "First");

        // Under "First" a click on the radio of General_2 makes it number 1.
        TOvNode* general = f->Data.FindPath("Program_Info/ALT_Program_Name/General_2");
        ASSERT_NE(general, nullptr);
        EXPECT_FALSE(
            f->Model()->IndexOf(general, 1).data(TVXOverrideModel::FirstRadioRole).toBool());
        f->ClickMode(general);
        // After the click the spinning text is at General_1, which is why the next step selects
        // that node.
        EXPECT_EQ(f->Data.Records[0].Alternatives->Items("General_1"), "{Notes|Notebook} Deluxe");

        // Spinning asks until it gets 1..99 and replaces the value by spins.
        TOvNode* spin = f->Data.FindPath("Program_Info/ALT_Program_Name/General_1");
        f->vtOverrides->selectionModel()->setCurrentIndex(
            f->Model()->IndexOf(spin),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ASSERT_TRUE(f->actSpinning->isEnabled());
        // 0 and 100 lie just outside the range and x is no number, so each brings the question
        // back; 3 ends the loop. answer is captured by value because the handlers run after this
        // loop is done.
        for (const char* answer : {"0", "100", "x", "3"})
            r.Then([answer, &asked](QWidget* w) {
                auto* in = dynamic_cast<QInputDialog*>(w);
                ASSERT_NE(in, nullptr);
                EXPECT_EQ(in->labelText(),
                          "Spinning. Please, enter the alternatives number to generate");
                ++asked;
                in->setTextValue(answer);
                in->accept();
            });
        Later([f, d, &asked, &r, &warning] {
            f->actSpinning->trigger();
            EXPECT_EQ(asked, 4);
            const TOptionsList& alts = *f->Data.Records[0].Alternatives;
            int generals = 0;
            for (int i = 0; i < alts.Count(); ++i)
                if (alts.Names(i).rfind("General_", 0) == 0) {
                    ++generals;
                    const std::string v = alts.GetValueByIndex(i);
                    EXPECT_TRUE(v == "Notes Pro" || v == "Notes Deluxe" || v == "Notebook Deluxe")
                        << v;
                }
            // Two general values, less the one that was spun, plus three spins: 2 - 1 + 3 = 4. The
            // spun text has just two outcomes, so three spins must repeat one, and repeats are
            // kept.
            EXPECT_EQ(generals, 4);
            // Split: a value that is not one rule gets a warning.
            TOvNode* first = f->Data.FindPath("Program_Info/ALT_Program_Name/General_1");
            // None of the possible values starts with a brace any more, so whichever is first now,
            // splitting it has to end in the warning.
            f->vtOverrides->selectionModel()->setCurrentIndex(
                f->Model()->IndexOf(first),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            r.Then([&warning](QWidget* w) { warning = Press(w, "Close"); });
            f->actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives->trigger();
            EXPECT_EQ(warning, "In first position not found {");
            d->frmOverrides->actExit->trigger();
        });
    });
    EXPECT_FALSE(EditOverrides(nullptr, Product.get(), ThreeSites(), "", nullptr, Languages));
}

// Typed letters find a node over the whole tree, collapsed branches too; a
// pause starts a new search. The text columns keep their least widths.
TEST_F(VarilexEditors, TypingSearchesEveryNodeAndColumnsKeepTheirWidths) {
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        TdlgVXOverrides* d = OverrideDialog(w);
        TfrmVXOverrideEditor* f = d->frmOverrides;
        f->vtOverrides->collapseAll();
        f->vtOverrides->setFocus();
        QTest::keyClicks(f->vtOverrides, "unc");
        const QModelIndex found = f->vtOverrides->currentIndex();
        EXPECT_EQ(found.siblingAtColumn(0).data().toString(), "Unconditional");
        // The match lies in a collapsed branch, so its parent must have been opened for it to be
        // seen.
        EXPECT_TRUE(f->vtOverrides->isExpanded(found.parent()));
        // The pause has to be longer than the search keeps its letters; otherwise the next key
        // would extend the search to "uncb".
        QTest::qWait(600);
        QTest::keyClicks(f->vtOverrides, "b");
        EXPECT_TRUE(
            f->vtOverrides->currentIndex().siblingAtColumn(0).data().toString().startsWith("By "));
        EXPECT_FALSE(f->IncrementalSearch("zzz"));

        QHeaderView* h = f->vtOverrides->header();
        h->resizeSection(0, 50);
        h->resizeSection(2, 20);
        EXPECT_EQ(h->sectionSize(0), 300);
        EXPECT_EQ(h->sectionSize(2), 200);
        f->actExit->trigger();
    });
    EXPECT_FALSE(EditOverrides(nullptr, Product.get(), ThreeSites(), "", nullptr, Languages));
}

TEST_F(VarilexEditors, InvalidOverridesAreReportedOnOpening) {
    Product->VarilexData.Add("X/ALT_Y/Command=Enabled|Foo");
    qtsupport::ModalResponder r;
    std::string shown;
    r.Then([&](QWidget* w) { shown = Press(w, "Close"); });
    r.Then([](QWidget* w) { OverrideDialog(w)->frmOverrides->actSave->trigger(); });
    EXPECT_TRUE(EditOverrides(nullptr, Product.get(), ThreeSites(), "", nullptr, Languages));
    EXPECT_EQ(shown, "Detected and deleted invalid overrides: 1");
    // Kept, as another version may read it.
    EXPECT_EQ(Product->VarilexData.Items("X/ALT_Y/Command"), "Enabled|Foo");
}

// ---- settings dialog -------------------------------------------------------------------

// The script folder "/vx/" of a fake site: "vx.php" answers the check with
// Build, "index.php" takes the upload; "/moved/" redirects.
class FakeScript {
public:
    // Build is what the script reports about itself; the tests use 39 and 40, either side of the
    // build from which spinning is supported.
    explicit FakeScript(int Build)
        : FBuild(Build), FServer([this](const FakeRequest& R) { return Answer(R); }) {}
    std::string Folder() const { return FServer.Url("/vx/"); }
    std::string Moved() const { return FServer.Url("/moved/"); }
    std::string Missing() const { return FServer.Url("/none/"); }
    // Decoded fields of the last upload; stays empty while index.php has not been called.
    std::map<std::string, std::string> Upload;
    // Counts well-formed checks only, since it is raised after the form has been verified. Atomic,
    // so the test may read it even if the server answers on another thread.
    std::atomic<int> Checks{0};

private:
    FakeReply Answer(const FakeRequest& R) {
        if (R.uri == "/vx/vx.php") {
            const auto form = testsupport::DecodeForm(R.body);
            // Exactly these two fields are accepted, so a client sending anything extra is
            // noticed. count is asked before at, which would throw for a missing field. The
            // refusal still has status 200 and is told by its Message line.
            if (form.size() != 2 || form.count("Action") == 0 ||
                form.at("Action") != "CheckScript" || form.count("ProductUIN") == 0 ||
                form.at("ProductUIN") != "P-1")
                return FakeHttpServer::Response(200, "Message=Bad check request\r\n");
            ++Checks;
            return FakeHttpServer::Response(
                200, "Message=OK\r\nVersion=2.0\r\nBuild=" + std::to_string(FBuild) + "\r\n");
        }
        if (R.uri == "/vx/index.php") {
            Upload = testsupport::DecodeForm(R.body);
            return FakeHttpServer::Response(200, "Message=OK\r\n");
        }
        // The target is the working script, so a client that followed the redirect would reach
        // vx.php; the settings test expects the script to be reported as missing instead.
        if (R.uri.rfind("/moved/", 0) == 0)
            return FakeHttpServer::Response(302, "", "Location: /vx/vx.php\r\n", "Found");
        return FakeHttpServer::Response(404, "no", "", "Not Found");
    }
    int FBuild;
    // Declared last because its callback uses this object: the members it touches exist before the
    // server is built and are destroyed after it.
    FakeHttpServer FServer;
};

// Answers the boxes a dialog opens, never the dialogs themselves: while a
// transfer runs the dialog is the active window again between two boxes.
class BoxResponder {
public:
    using Handler = std::function<void(QWidget*)>;
    // Polls from a timer, which also fires inside the nested event loops of modal dialogs, so
    // boxes are answered while the test is blocked in a click. The timer is the context of the
    // connection and thus ends it when destroyed.
    BoxResponder() {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    void Then(Handler H) { FHandlers.push_back(std::move(H)); }

private:
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        // The same box is not answered twice while it is still closing, and a box for which no
        // handler is queued stays open.
        if (!w || w == FLast || FHandlers.empty() || !w->isVisible()) return;
        // The transfer window is modal to its owner but asks nothing.
        if (dynamic_cast<TdlgVXDialog*>(w) || dynamic_cast<TdlgVXOverrides*>(w) ||
            dynamic_cast<TfrmDownload*>(w))
            return;
        // FLast and the queue are brought up to date before the handler runs, because the handler
        // may start an event loop in which Poll is entered again. Moving the handler out first
        // keeps it alive after pop_front.
        FLast = w;
        Handler h = std::move(FHandlers.front());
        FHandlers.pop_front();
        h(w);
    }
    QTimer FTimer;
    std::deque<Handler> FHandlers;
    // QPointer turns null when the box is deleted, so a later box at the same address is not taken
    // for the old one.
    QPointer<QWidget> FLast;
};

TdlgVXDialog* Settings(QWidget* W) {
    auto* d = dynamic_cast<TdlgVXDialog*>(W);
    EXPECT_NE(d, nullptr);
    return d;
}

TEST_F(VarilexEditors, SettingsNormaliseAndFallBackWhenTheScriptIsMissing) {
    FakeScript script(40);
    qtsupport::ModalResponder r;
    // r answers the settings dialog itself, b the boxes it opens.
    BoxResponder b;
    std::vector<std::string> messages;
    r.Then([&](QWidget* w) {
        TdlgVXDialog* d = Settings(w);
        EXPECT_EQ(d->windowTitle(), "Varilex settings");
        EXPECT_TRUE(d->rbDisable->isChecked());
        EXPECT_EQ(d->editDistrMask->text(), "notes.exe");  // from the download address
        // Both overrides count, the disabled Program_Version included.
        EXPECT_EQ(d->labOverridesCount->text(), "Varilex Fields: 2");
        EXPECT_FALSE(d->Modified);
        // The file mask is turned to lower case and loses its blanks and slash, whereas the script
        // address below loses its blanks but keeps its case.
        d->editPadMask->setText(" My Notes/Pad.XML ");
        EXPECT_EQ(d->editPadMask->text(), "mynotespad.xml");
        d->editScriptBase->setText(QString::fromStdString(" " + script.Missing() + "Sub Dir/ "));
        EXPECT_EQ(d->editScriptBase->text().toStdString(), script.Missing() + "SubDir/");
        EXPECT_TRUE(d->Modified);
        // Each failed check brings two boxes, the transfer's message and then the script message,
        // so two failures need four answers.
        b.Then([&](QWidget* w) { messages.push_back(Press(w, "Close")); });
        b.Then([&](QWidget* w) { messages.push_back(Press(w, "Close")); });
        // A redirecting script is not found either.
        b.Then([&](QWidget* w) { messages.push_back(Press(w, "Close")); });
        b.Then([&](QWidget* w) { messages.push_back(Press(w, "Close")); });
        Later([d, &script] {
            d->chbDynamicURL->setChecked(true);
            // The click returns after the check and its boxes are done. Since the script is
            // missing, Full is not kept: the mode falls back to Forms only, the dynamic URL box is
            // unticked and the PAD mask is disabled.
            d->rbFull->click();
            EXPECT_TRUE(d->rbFormsOnly->isChecked());
            EXPECT_FALSE(d->chbDynamicURL->isChecked());
            EXPECT_FALSE(d->editPadMask->isEnabled());
            EXPECT_EQ(d->labCurrentModeDescription->text().left(15), "FORMS ONLY MODE");
            d->editScriptBase->setText(QString::fromStdString(script.Moved()));
            d->rbFull->click();
            EXPECT_TRUE(d->rbFormsOnly->isChecked());
            d->editScriptBase->setText(QString::fromStdString(script.Folder()));
            d->rbFull->click();
            EXPECT_TRUE(d->rbFull->isChecked());
            EXPECT_EQ(d->ScriptBuild, 40);
            // One well-formed check arrived, the last; the redirected attempt did not reach vx.php
            // with a valid form.
            EXPECT_EQ(script.Checks, 1);
            EXPECT_EQ(d->ScriptVersion, "2.0");
            EXPECT_TRUE(d->editPadMask->isEnabled());
            d->resize(688, 621);
            qtsupport::SaveScreen(d, "varilex_settings");
            d->btnCancel->click();
        });
    });
    const std::string before = Product->VarilexData.Text();
    EXPECT_FALSE(ExecuteVXDialog(nullptr, Product.get(), ThreeSites(), nullptr, Languages));
    EXPECT_EQ(Product->VarilexData.Text(), before);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].rfind("The Varilex server-side script", 0),
              std::string::npos);  // the transfer's own error
    EXPECT_EQ(
        messages[1].rfind("The Varilex server-side script was not found the following URL: \"" +
                              script.Missing() + "SubDir/\".\r\nPlease, make sure",
                          0),
        0u)
        << messages[1];
    EXPECT_EQ(messages[2], "Cannot found script " + script.Moved() + "vx.php");
    EXPECT_EQ(messages[3].rfind("The Varilex server-side script was not found", 0), 0u);
}

TEST_F(VarilexEditors, SavingAsksAboutUploadAndCancelKeepsOverrides) {
    qtsupport::ModalResponder r;
    BoxResponder b;
    // Cancel after editing the overrides leaves the product alone.
    r.Then([&](QWidget* w) {
        TdlgVXDialog* d = Settings(w);
        // Queued from inside the first handler, as the override editor opens on top of the
        // settings dialog.
        r.Then([](QWidget* w) {
            TdlgVXOverrides* o = OverrideDialog(w);
            o->frmOverrides->Data.DeleteSelected(
                {o->frmOverrides->Data.FindPath("Program_Info/Program_Name")});
            o->frmOverrides->actSave->trigger();
        });
        Later([d] {
            d->rbFormsOnly->click();
            d->btnEditOverrides->click();
            // The saved deletion shows in the count of the settings dialog at once, 2 - 1 = 1, but
            // would reach the product when the settings are accepted, which Cancel prevents.
            EXPECT_EQ(d->labOverridesCount->text(), "Varilex Fields: 1");
            d->btnCancel->click();
        });
    });
    const std::string before = Product->VarilexData.Text();
    EXPECT_FALSE(ExecuteVXDialog(nullptr, Product.get(), ThreeSites(), nullptr, Languages));
    EXPECT_EQ(Product->VarilexData.Text(), before);

    // Save in Forms only mode, Full never shown: no upload question.
    r.Then([&](QWidget* w) {
        TdlgVXDialog* d = Settings(w);
        d->rbFormsOnly->click();
        d->editLogin->setText("me");
        d->editPassword->setText("s3cret");
        d->btnAccept->click();
    });
    EXPECT_TRUE(ExecuteVXDialog(nullptr, Product.get(), ThreeSites(), nullptr, Languages));
    EXPECT_EQ(Product->VarilexData.Items("General/VX_AtFormFill_Enabled"), "TRUE");
    EXPECT_EQ(Product->VarilexData.Items("General/VX_ControlPanel_Login"), "me");
    // The password is stored enciphered, so it has to be deciphered before comparing.
    EXPECT_EQ(DecipherOptionValue(Product->VarilexData.Items("General/VX_ControlPanel_Password")),
              "s3cret");
    EXPECT_EQ(Product->VarilexData.Items("Program_Info/ALT_Program_Name/General_1"), "Notes Pro");

    // Full mode with a bad file name: Save asks about the data, then about the upload.
    FakeScript script(40);
    std::vector<std::string> asked;
    r.Then([&](QWidget* w) {
        TdlgVXDialog* d = Settings(w);
        d->editScriptBase->setText(QString::fromStdString(script.Folder()));
        d->rbFull->click();
        d->editPadMask->setText("bad!.xml");
        b.Then([&](QWidget* w) { asked.push_back(Press(w, "Close")); });
        b.Then([&](QWidget* w) { asked.push_back(Press(w, "Yes")); });
        b.Then([&](QWidget* w) { asked.push_back(Press(w, "Yes")); });
        b.Then([&](QWidget* w) { asked.push_back(Press(w, "OK")); });
        Later([d] {
            d->btnAccept->click();
            // Answering Yes to the upload question keeps the dialog open for the Upload button, so
            // Cancel is needed to end it and the call returns false.
            EXPECT_TRUE(d->isVisible());
            d->btnCancel->click();
        });
    });
    EXPECT_FALSE(ExecuteVXDialog(nullptr, Product.get(), ThreeSites(), nullptr, Languages));
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].rfind("Invalid PAD filename.", 0), 0u);
    EXPECT_EQ(asked[1].rfind("Some fields do not comply the PAD specification.\r\n", 0), 0u);
    EXPECT_EQ(asked[2].rfind("You've  changed the Varilex data.", 0), 0u);
    EXPECT_EQ(asked[3].rfind("Please, use the Upload button", 0), 0u);
}

TEST_F(VarilexEditors, UploadAndExportTheDataFile) {
    if (!CompanyList) CompanyList = std::make_unique<TCompanyList>();
    auto company = MakeCompany({{"Company_Info/Company_Name", "Tervani"}});
    // Must equal the product's Company_UIN. It is set before AddCompany, because the move there
    // leaves company empty.
    SetCompanyUIN(*company, "C-1");
    CompanyList->AddCompany(std::move(company));
    testsupport::TTempFolder folder("vxexport");
    // Build 39 is refused because the data contains spinning; build 40 accepts it and goes on to
    // the export. script is made anew per build, so its Upload starts empty.
    for (int build : {39, 40}) {
        FakeScript script(build);
        qtsupport::ModalResponder r;
        BoxResponder b;
        std::vector<std::string> shown;
        r.Then([&](QWidget* w) {
            TdlgVXDialog* d = Settings(w);
            d->editScriptBase->setText(QString::fromStdString(script.Folder()));
            // These values hold characters with a meaning in a form: sent unescaped, the login
            // would end at & and add a second Action field, and + in the password would turn into
            // a blank.
            d->editLogin->setText("me&Action=Drop");
            d->editPassword->setText("p+w=d%");
            b.Then([&](QWidget* w) { shown.push_back(Press(w, "Yes")); });  // export the section?
            b.Then([&](QWidget* w) { shown.push_back(Press(w, build < 40 ? "Close" : "OK")); });
            Later([d] {
                d->rbFormsOnly->click();
                d->btnBuildAndUpload->click();
                d->btnCancel->click();
            });
        });
        ExecuteVXDialog(nullptr, Product.get(), ThreeSites(), nullptr, Languages);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], "Do you wish to export Varilex section as well?");
        if (build < 40) {
            // The data uses spinning ("{Notes|Notebook}").
            EXPECT_EQ(
                shown[1].rfind(
                    "The version of Varilex scripts on your site does not support text spinning.",
                    0),
                0u);
            EXPECT_TRUE(script.Upload.empty());
            continue;
        }
        EXPECT_EQ(shown[1], "Data file has been successfully uploaded!");
        // Checked before the lookups below, because operator[] on a map would add a missing field
        // and hide its absence.
        ASSERT_EQ(script.Upload.size(), 6u);
        EXPECT_EQ(script.Upload["Action"], "UploadProductDatFile");
        EXPECT_EQ(script.Upload["Login"], "me&Action=Drop");
        EXPECT_EQ(script.Upload["Password"], "p+w=d%");
        EXPECT_EQ(script.Upload["ProductUIN"], "P-1");
        EXPECT_EQ(script.Upload["ProgramName"], "Notes");
        std::string file = Base64DecodeString(script.Upload["File"]);
        while (!file.empty() && file.back() == '\0') file.pop_back();
        // Overrides become numbered sections, with the path kept without its ALT_ part. Values are
        // form-encoded: "{Notes|Notebook} Deluxe" turns into %7BNotes%7CNotebook%7D+Deluxe.
        EXPECT_EQ(file.rfind("[VX_001]\r\nCommand=Enabled|GetAlternative|First|FromGeneral\r\nPath="
                             "Program_Info/Program_Name\r\n"
                             "General_1=Notes+Pro\r\nGeneral_2=%7BNotes%7CNotebook%7D+Deluxe\r\n",
                             0),
                  0u);
        EXPECT_NE(file.find("\r\n[General]\r\n"), std::string::npos);

        // Export twice: the second asks before overwriting.
        std::vector<std::string> exported;
        // In the first round the file does not exist yet and the overwrite box is not expected, so
        // no answer is queued for it; the second round finds the file of the first.
        for (const char* overwrite : {"", "Yes"}) {
            r.Then([&, overwrite](QWidget* w) {
                TdlgVXDialog* d = Settings(w);
                b.Then([&](QWidget* w) { Press(w, "No"); });  // no section in the template
                b.Then([&](QWidget* w) {
                    auto* f = dynamic_cast<QFileDialog*>(w);
                    ASSERT_NE(f, nullptr);
                    EXPECT_EQ(f->windowTitle(), "Select destination folder for data file:");
                    f->setDirectory(QString::fromStdString(folder.Path));
                    // done is protected in QFileDialog but public in QDialog; the cast makes the
                    // call possible, and being virtual it still runs the file dialog's own
                    // version.
                    static_cast<QDialog*>(f)->done(QDialog::Accepted);
                });
                if (*overwrite) b.Then([&](QWidget* w) { exported.push_back(Press(w, "Yes")); });
                b.Then([&](QWidget* w) { exported.push_back(Press(w, "OK")); });
                Later([d] {
                    d->btnBuild->click();
                    EXPECT_FALSE(d->Modified);
                    d->btnCancel->click();
                });
            });
            ExecuteVXDialog(nullptr, Product.get(), ThreeSites(), nullptr, Languages);
        }
        ASSERT_EQ(exported.size(), 3u);
        // The file is named after the product UIN P-1 in lower case.
        EXPECT_EQ(exported[0], "File  'p-1.dat' has been successfully saved.");
        EXPECT_EQ(exported[1], "File already exists!\r\nOverwrite?");
        std::ifstream in(folder.Path + "p-1.dat", std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        EXPECT_EQ(written.rfind("[VX_001]\r\n", 0), 0u);
        EXPECT_EQ(VXLastExportFolder, folder.Path);
        // It holds the control-panel password: its owner's alone, and no
        // temporary file is left beside it.
        namespace fs = std::filesystem;
        EXPECT_EQ(fs::status(folder.Path + "p-1.dat").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path), fs::directory_iterator()), 1);
    }
    // CompanyList is global, so the company added above is taken out for the tests that follow.
    CompanyList->FindLoaded("C-1")->DetachFromList();
}

}  // namespace

// ---- entry points --------------------------------------------------------------------

namespace {

// Serves a site list of two entries and points the "Sites Repository" setting at it for as long as
// the object lives, so it has to be created before an editor asks for the sites. Requests also
// counts requests answered with 404, so a second fetch shows whatever address it uses.
class SiteIndex {
public:
    SiteIndex()
        : FServer([this](const FakeRequest& R) {
              ++Requests;
              return R.uri == "/sites/sitelist.php"
                         ? FakeHttpServer::Response(200, "S1=Alpha Downloads\r\nS2=Beta Files\r\n")
                         : FakeHttpServer::Response(404, "no", "", "Not Found");
          }) {
        MainOptions->SetItems("Sites Repository", FServer.Url("/sites/"));
    }
    ~SiteIndex() { MainOptions->SetItems("Sites Repository", ""); }
    std::atomic<int> Requests{0};

private:
    FakeHttpServer FServer;
};

TEST_F(VarilexEditors, ValidationIssueOpensTheOverrideEditorAtItsAlternative) {
    SiteIndex index;
    TfrmProfileEditor f;
    f.CreateCheckFrame();
    f.LoadProfile(nullptr, Product.get(), nullptr, 0);
    ASSERT_NE(f.CheckFrame, nullptr);
    qtsupport::ModalResponder r;
    // run is captured by value, as the handlers execute after the loop. The first visit leaves by
    // Exit and the second by Save, to show that the profile becomes modified by a save and not by
    // a mere visit.
    for (int run = 0; run < 2; ++run)
        r.Then([run](QWidget* w) {
            TdlgVXOverrides* d = OverrideDialog(w);
            TOvNode* n = d->frmOverrides->FocusedNode();
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->AltName, "General_2");
            EXPECT_EQ(d->frmOverrides->Data.Sites.Count(), 2);
            if (run == 0)
                d->frmOverrides->actExit->trigger();
            else
                d->frmOverrides->actSave->trigger();
        });
    TPADIssue issue;
    issue.FieldName = "Program_Info/ALT_Program_Name/General_2";
    // Calls the callback a double click would use; it returns after the override editor has
    // closed.
    f.CheckFrame->OnIssueDblClick(f.CheckFrame, &issue);
    EXPECT_FALSE(f.Modified());
    f.CheckFrame->OnIssueDblClick(f.CheckFrame, &issue);
    EXPECT_TRUE(f.Modified());
    EXPECT_EQ(r.Answered(), 2);
    EXPECT_EQ(index.Requests, 1);  // the site list is fetched once per editor
}

TEST_F(VarilexEditors, VarilexNodeOpensTheSettingsOnTheProduct) {
    SiteIndex index;
    TfrmProfileEditor f;
    f.LoadProfile(nullptr, Product.get(), nullptr, 0);
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) { Settings(w)->btnCancel->click(); });
    r.Then([](QWidget* w) {
        TdlgVXDialog* d = Settings(w);
        EXPECT_EQ(d->Sites.Count(), 2);
        d->rbFormsOnly->click();
        d->btnAccept->click();
    });
    f.EditVarilexSettings();
    EXPECT_FALSE(f.Modified());
    f.EditVarilexSettings();
    EXPECT_TRUE(f.Modified());
    // The change is in Product itself, as the editor was given a pointer and works on the caller's
    // object.
    EXPECT_EQ(Product->VarilexData.Items("General/VX_AtFormFill_Enabled"), "TRUE");
    EXPECT_EQ(index.Requests, 1);
}

TEST_F(VarilexEditors, ProductEditorButtonOpensTheSettings) {
    SiteIndex index;
    TfrmProductEditor f;
    f.Open(*Product);
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) {
        TdlgVXDialog* d = Settings(w);
        EXPECT_EQ(d->Sites.Count(), 2);
        EXPECT_EQ(d->labOverridesCount->text(), "Varilex Fields: 2");
        d->btnCancel->click();
    });
    f.btnVarilexDialogExecuteClick();
    // Without this the expectations in the handler could be skipped unnoticed if the dialog failed
    // to open.
    EXPECT_EQ(r.Answered(), 1);
}

}  // namespace
