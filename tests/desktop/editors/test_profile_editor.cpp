// The profile editor dialog on the offscreen platform: what closing does
// with the copies, the sample guard, a failed save, the start field, and a
// validation run with the real check thread whose issues mark the nodes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "base/controls/TBYDialogs.h"
#include "base/controls/TBYTheme.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitVarilex.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "tests/desktop/editors/EditorForms.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/ButtonNames.h"
#include "tests/support/QtTestSupport.h"

using namespace editortest;

namespace {

constexpr const char* kName = "Program_Info/Program_Name";

TdlgProfileEditor* Editor(QWidget* w) {
    auto* d = dynamic_cast<TdlgProfileEditor*>(w);
    EXPECT_NE(d, nullptr);
    if (!d) QTest::keyClick(w, Qt::Key_Escape);
    return d;
}

// Types Text into the Value cell of the field Key, as a user would.
void TypeValue(TdlgProfileEditor* d, const std::string& Key, const QString& Text) {
    editortest::TypeValue(d->frmProfileEditor, Key, Text);
}

// Runs Fn once the responder's handler has returned: a handler cannot answer
// a box that opens inside it (the responder's timer does not run nested).
void Later(QObject* Context, std::function<void()> Fn) {
    QTimer::singleShot(0, Context, std::move(Fn));
}

// Answers a question box with its button number Index (0: "Yes").
void Answer(QWidget* w, int Index, std::string* Text = nullptr) {
    auto* box = dynamic_cast<TTBYDialog*>(w);
    if (!box) {
        ADD_FAILURE() << "not a question box";
        if (auto* d = dynamic_cast<TdlgProfileEditor*>(w)) d->Cancel();
        return;
    }
    if (Text) *Text = box->lCaption->text().toStdString();
    QTest::mouseClick(box->Buttons()[size_t(Index)], Qt::LeftButton);
}

class ProfileEditorDialog : public ::testing::Test {
protected:
    void SetUp() override {
        MainOptions->Clear();
        LastEditorPath.clear();
        Product = MakeProduct({{"Velocast/Product_UIN", "P-1"},
                               {kName, "Notes"},
                               {"Program_Info/Program_OS_Support", "WinXP"}});
        // As stored profiles are: their inherited fields already made.
        ProcessProfileFieldsInheritance(nullptr, Product.get());
    }
    std::unique_ptr<TProduct> Product;
    TProfileValidationStatistic Stat;
};

TEST_F(ProfileEditorDialog, CancelDiscardsAndTheCloseBoxAsksOnlyWhenChanged) {
    qtsupport::ModalResponder r;
    std::string startedAt;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return d->frmProfileEditor->FocusedNode(); }));
        startedAt = d->frmProfileEditor->FocusedNode()->Rec.HierarchyPath;
        TypeValue(d, kName, "Changed");
        d->Cancel();
    });
    EXPECT_FALSE(EditProduct(nullptr, Product.get(), Stat, "", "", 0));
    EXPECT_EQ(Product->Items(kName), "Notes");
    EXPECT_EQ(r.Answered(), 1);
    EXPECT_EQ(startedAt, "ProfileEditor->Hierarchy->ProductFields->Program_Info");
    EXPECT_FALSE(Stat.Validated || Stat.ClearStored);

    // The close box: unchanged closes without a word; the next editor opens
    // where the last one was.
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return d->frmProfileEditor->FocusedNode(); }));
        startedAt = d->frmProfileEditor->FocusedNode()->Rec.HierarchyPath;
        Later(d, [d] { d->close(); });
    });
    EXPECT_FALSE(EditProduct(nullptr, Product.get(), Stat, "", "", 0));
    EXPECT_EQ(r.Answered(), 2);
    EXPECT_EQ(startedAt, "ProfileEditor->Hierarchy->ProductFields->Program_Info->Program_Name");

    for (int answer : {1, 0}) {
        std::string asked;
        r.Then([&](QWidget* w) {
            TdlgProfileEditor* d = Editor(w);
            TypeValue(d, kName, "Renamed ✓");
            Later(d, [d] { d->close(); });
        });
        r.Then([&](QWidget* w) { Answer(w, answer, &asked); });
        EXPECT_EQ(EditProduct(nullptr, Product.get(), Stat, "", kName, 0), answer == 0);
        EXPECT_EQ(asked, "Save changes?");
        EXPECT_EQ(Product->Items(kName), answer == 0 ? "Renamed ✓" : "Notes");
        // Saved after a change and no validation: the stored result goes.
        EXPECT_EQ(Stat.ClearStored, answer == 0);
        EXPECT_EQ(Stat.UIN, "P-1");
    }
}

TEST_F(ProfileEditorDialog, CloseQuestionAfterCancelSavesAndTheCaptionFollowsTheName) {
    qtsupport::ModalResponder r;
    std::string caption;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TypeValue(d, kName, "Notes Pro");
        caption = d->windowTitle().toStdString();
        Later(d, [d] { d->Cancel(); });
    });
    r.Then([](QWidget* w) { Answer(w, 0); });
    EXPECT_TRUE(EditProduct(nullptr, Product.get(), Stat, "Keep the product?", "", 0));
    EXPECT_EQ(Product->Items(kName), "Notes Pro");
    EXPECT_EQ(caption, "Product editor - Notes Pro");
}

TEST_F(ProfileEditorDialog, SampleProfilesAreNotSavedUnlessAllowed) {
    Product->SetItems("Velocast/Product_UIN", "Sample_Product");
    qtsupport::ModalResponder r;
    std::string said;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TypeValue(d, kName, "Mine");
        Later(d, [d] { d->Accept(); });
    });
    r.Then([&](QWidget* w) { Answer(w, 0, &said); });
    EXPECT_FALSE(EditProduct(nullptr, Product.get(), Stat, "", kName, 0));
    EXPECT_EQ(r.Answered(), 2);
    EXPECT_EQ(said.rfind("Sorry! It's a sample profile.", 0), 0u);
    EXPECT_EQ(Product->Items(kName), "Notes");

    MainOptions->SetItems("AllowSampleProfileUINUse", "true");
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TypeValue(d, kName, "Mine");
        d->Accept();
    });
    EXPECT_TRUE(EditProduct(nullptr, Product.get(), Stat, "", kName, 0));
    EXPECT_EQ(Product->Items(kName), "Mine");
}

TEST_F(ProfileEditorDialog, AFailedSaveKeepsTheDialogOpenWithTheEdits) {
    int tries = 0;
    TProfileSaveHook save = [&](TCompany*, TProduct* p, std::string& why) {
        ++tries;
        if (tries == 1) {
            why = "The database server did not answer.";
            return false;
        }
        return p->Items(kName) == "Kept edit";
    };
    qtsupport::ModalResponder r;
    std::string said;
    bool stillOpen = false;
    QString valueAfter;
    TdlgProfileEditor* editor = nullptr;
    r.Then([&](QWidget* w) {
        editor = Editor(w);
        TypeValue(editor, kName, "Kept edit");
        Later(editor, [&] { editor->Accept(); });
    });
    r.Then([&](QWidget* w) {
        Answer(w, 0, &said);
        // After the error box the dialog is still there with the edit.
        Later(editor, [&] {
            stillOpen = editor->isVisible();
            TEditorNode* n = editor->frmProfileEditor->Hierarchy()->FindField(kName);
            valueAfter = editor->frmProfileEditor->Model()->ValueText(n->Rec);
            editor->Accept();
        });
    });
    EXPECT_TRUE(EditProduct(nullptr, Product.get(), Stat, "", kName, 0, save));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(valueAfter, "Kept edit");
    EXPECT_NE(said.find("The database server did not answer."), std::string::npos);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(Product->Items(kName), "Kept edit");
}

// A second editor closed through its window (as a window manager closes it)
// ends its own loop and leaves the first editor's definitions alone: the
// first one still paints its tree and asks its question afterwards.
TEST_F(ProfileEditorDialog, ClosingOneEditorThroughItsWindowLeavesTheOtherWhole) {
    auto other = MakeProduct({{"Velocast/Product_UIN", "P-2"}, {kName, "Other"}});
    TProfileValidationStatistic otherStat;
    qtsupport::ModalResponder r;
    TdlgProfileEditor* first = nullptr;
    bool secondResult = true, definitionsKept = false;
    std::string asked;
    r.Then([&](QWidget* w) {
        first = Editor(w);
        TypeValue(first, kName, "Edited");
        Later(first, [&] {
            secondResult = EditProduct(nullptr, other.get(), otherStat, "", kName, 0);
            definitionsKept = FieldDefinitions != nullptr;
            first->close();
        });
    });
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* second = Editor(w);
        ASSERT_NE(second, first);
        Later(second, [second] { second->windowHandle()->close(); });
    });
    const qtsupport::ModalResponder::Handler question = [&](QWidget* w) {
        // The question is open over the first editor, whose tree repaints.
        first->grab();
        Answer(w, 1, &asked);
    };
    // The first editor may be seen on top again before its question opens.
    r.Then([&](QWidget* w) {
        if (w == first)
            r.Then(question);
        else
            question(w);
    });
    EXPECT_FALSE(EditProduct(nullptr, Product.get(), Stat, "", kName, 0));
    EXPECT_GE(r.Answered(), 3);
    EXPECT_FALSE(secondResult);
    EXPECT_TRUE(definitionsKept);
    EXPECT_EQ(asked, "Save changes?");
    EXPECT_EQ(other->Items(kName), "Other");
    EXPECT_EQ(FieldDefinitions, nullptr);  // freed with the last editor
}

TEST_F(ProfileEditorDialog, EnterMovesToTheNextFieldAndOpensItsEditor) {
    qtsupport::ModalResponder r;
    std::string next;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TypeValue(d, kName, "Next");
        TfrmProfileEditor* f = d->frmProfileEditor;
        ASSERT_TRUE(qtsupport::WaitUntil([&] {
            return f->IsEditing() && f->FocusedNode() && f->FocusedNode()->Rec.ProfilePath != kName;
        }));
        next = f->FocusedNode()->Rec.ProfilePath;
        d->Accept();
    });
    EXPECT_TRUE(EditProduct(nullptr, Product.get(), Stat, "", kName, 0));
    EXPECT_EQ(next, "Program_Info/Program_Version");
    EXPECT_EQ(Product->Items(kName), "Next");
}

// A failing validator engine offers the bug report; only the answer
// "Report this problem" starts it.
TEST_F(ProfileEditorDialog, EngineFailureOffersTheBugReport) {
    int reports = 0;
    EngineProblemReporter() = [&] { ++reports; };
    qtsupport::ModalResponder r;
    std::string said;
    TdlgProfileEditor* editor = nullptr;
    r.Then([&](QWidget* w) {
        editor = Editor(w);
        Later(editor, [&] {
            editor->frmProfileEditor->CheckFrame->OnError(editor->frmProfileEditor->CheckFrame);
        });
    });
    r.Then([&](QWidget* w) {
        Answer(w, 1);  // Cancel
        Later(editor, [&] {
            editor->frmProfileEditor->CheckFrame->OnError(editor->frmProfileEditor->CheckFrame);
        });
    });
    r.Then([&](QWidget* w) {
        Answer(w, 0, &said);
        Later(editor, [&] { editor->Cancel(); });
    });
    EditProduct(nullptr, Product.get(), Stat, "", kName, 0);
    EngineProblemReporter() = nullptr;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(said.rfind("The Validator engine has caused an exception", 0), 0u);
}

TEST_F(ProfileEditorDialog, RepairQuestionBeforeTheEditorShows) {
    Product->SetItems("Program_Info/Program_OS_Support", "WinXP,Amiga,Linux");
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        qtsupport::SaveScreen(w, "repair_os_question");
        Answer(w, 0);
    });
    r.Then([&](QWidget* w) { Editor(w)->Accept(); });
    EXPECT_TRUE(EditProduct(nullptr, Product.get(), Stat, "", "", 0));
    EXPECT_EQ(Product->Items("Program_Info/Program_OS_Support"), "WinXP,Linux");
}

// A run of the real check over the sample profiles: issue icons on the
// nodes, a double-click on an issue goes to its field, and the statistic.
TEST_F(ProfileEditorDialog, ValidationMarksTheNodesAndLeadsToTheField) {
    auto company = SampleCompany();
    auto product = SampleProduct();
    ASSERT_GT(product->Count(), 10);
    // One fault that the check reports as an error.
    product->SetItems("Program_Info/Program_Version", "1.2 beta 3");
    // Addresses at their patterns' limits in characters of several bytes:
    // valid, as they are on a file.
    std::string accented;
    for (int i = 0; i < 61; ++i) accented += "\xC3\xA9";
    company->SetItems("Company_Info/Contact_Info/Author_Email",
                      "\xD1\x81\xD0\xBB\xD1\x83\xD0\xB6\xD0\xB1\xD0\xB0.\xD0\xBF\xD0\xBE"
                      "\xD0\xB4\xD0\xB4\xD0\xB5\xD1\x80\xD0\xB6\xD0\xBA\xD0\xB8@example.ru");
    product->SetItems("Web_Info/Application_URLs/Application_Info_URL", "https://" + accented);
    std::vector<std::string> addressIssues;
    ProcessProfileFieldsInheritance(company.get(), product.get());
    MainOptions->SetItems("AllowSampleProfileUINUse", "TRUE");
    const auto themes = TBXThemeNames();
    qtsupport::ModalResponder r;
    TPADIssue* versionIssue = nullptr;
    bool marked = false, went = false;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TfrmProfileEditor* f = d->frmProfileEditor;
        ASSERT_TRUE(qtsupport::WaitUntil(
            [&] { return f->CheckFrame->IsReady() && d->Statistic.Validated; }));
        TPADIssueList& issues = f->CheckFrame->IssueList();
        for (int i = 0; i < issues.GetCount(); ++i) {
            if (issues.GetIssue(i)->FieldName == "Program_Info/Program_Version")
                versionIssue = issues.GetIssue(i);
            if (issues.GetIssue(i)->FieldName == "Company_Info/Contact_Info/Author_Email" ||
                issues.GetIssue(i)->FieldName == "Web_Info/Application_URLs/Application_Info_URL")
                addressIssues.push_back(issues.GetIssue(i)->FieldName + ": " +
                                        WideStringToUTF8(issues.GetIssue(i)->Description));
        }
        ASSERT_NE(versionIssue, nullptr);
        TEditorNode* version = f->Hierarchy()->FindField("Program_Info/Program_Version");
        ASSERT_NE(version, nullptr);
        const QModelIndex icon = f->Model()->IndexOf(version, colIcon);
        marked = !f->Model()->data(icon, Qt::DecorationRole).value<QPixmap>().isNull() &&
                 !f->Model()->data(icon, Qt::ToolTipRole).toString().isEmpty();
        f->GotoField("Program_Info/Program_Version");
        QApplication::processEvents();
        d->resize(1280, 800);
        qtsupport::SaveScreen(d, "profile_editor_validated");
        f->CheckFrame->OnIssueDblClick(f->CheckFrame, versionIssue);
        f->GotoField("Company_Info/Company_Name");
        f->CheckFrame->OnIssueDblClick(f->CheckFrame, versionIssue);
        went =
            f->FocusedNode() && f->FocusedNode()->Rec.ProfilePath == "Program_Info/Program_Version";
        if (themes.size() > 1) {
            SetCurrentTBXTheme(themes.back());
            QApplication::processEvents();
            qtsupport::SaveScreen(d, "profile_editor_validated_theme2");
            SetCurrentTBXTheme(themes.front());
        }
        d->Cancel();
    });
    EXPECT_FALSE(EditProfile(nullptr, company.get(), product.get(), "", "", 4, Stat));
    EXPECT_TRUE(marked);
    EXPECT_TRUE(went);
    EXPECT_EQ(addressIssues, std::vector<std::string>{});
    // Cancelled but validated and unchanged: the result is stored.
    EXPECT_TRUE(Stat.Validated);
    EXPECT_GT(Stat.ErrorCount, 0);
    EXPECT_EQ(Stat.UIN, "Sample_Product");
}

// The validation panel opens wide enough to read an issue, with the Info
// pane below it taking the smaller part, also when an earlier editor left a
// layout in which the panel never showed; the width the user gives it is
// the width it opens at next time.
TEST_F(ProfileEditorDialog, ValidationPanelOpensReadableAndKeepsItsWidth) {
    auto company = SampleCompany();
    auto product = SampleProduct();
    MainOptions->SetItems("AllowSampleProfileUINUse", "TRUE");
    qtsupport::ModalResponder r;
    // An editor closed without a validation stores its layout.
    r.Then([&](QWidget* w) { Editor(w)->Cancel(); });
    EditProfile(nullptr, company.get(), product.get(), "", "", 0, Stat);
    ASSERT_FALSE(MainOptions->Items("ProfileEditorLayout").empty());

    auto validate = [&](const std::function<void(TfrmProfileEditor*)>& Check) {
        r.Then([&](QWidget* w) {
            TdlgProfileEditor* d = Editor(w);
            d->setWindowState(Qt::WindowNoState);
            d->resize(1280, 800);
            QApplication::processEvents();
            TfrmProfileEditor* f = d->frmProfileEditor;
            f->actValidate->trigger();
            ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->CheckFrame->IsReady(); }));
            QApplication::processEvents();
            Check(f);
            d->Cancel();
        });
        EditProfile(nullptr, company.get(), product.get(), "", "", 0, Stat);
    };
    int opened = 0, infoHeight = 0, panelHeight = 0;
    validate([&](TfrmProfileEditor* f) {
        opened = f->tbxdpCheckPAD->width();
        panelHeight = f->tbxdpCheckPAD->height();
        infoHeight = f->tbxdpInfo->isVisible() ? f->tbxdpInfo->height() : 0;
        qtsupport::SaveScreen(f->window(), "profile_editor_validation_panel");
        f->resizeDocks({f->tbxdpCheckPAD}, {700}, Qt::Horizontal);
        QApplication::processEvents();
    });
    EXPECT_GE(opened, 480);
    EXPECT_GT(panelHeight, infoHeight);
    int reopened = 0;
    validate([&](TfrmProfileEditor* f) { reopened = f->tbxdpCheckPAD->width(); });
    EXPECT_NEAR(reopened, 700, 8);
}

// With the validation panel and the Info pane open, a screen reader names
// every button of the editor by what it does, also after the panes were
// floated, docked again and restyled (the dock names its title buttons
// "Close" and "Float" anew each time).
TEST_F(ProfileEditorDialog, PaneButtonsSayWhichPaneTheyHide) {
    auto company = SampleCompany();
    auto product = SampleProduct();
    MainOptions->SetItems("AllowSampleProfileUINUse", "TRUE");
    std::vector<std::string> unclear;
    std::map<std::string, std::string> names;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        if (!d) return;
        TfrmProfileEditor* f = d->frmProfileEditor;
        f->actValidate->trigger();
        EXPECT_TRUE(qtsupport::WaitUntil([&] { return f->CheckFrame->IsReady(); }));
        for (QDockWidget* dock : {static_cast<QDockWidget*>(f->tbxdpCheckPAD), f->tbxdpInfo}) {
            dock->setFloating(true);
            dock->setFloating(false);
        }
        d->setStyleSheet("QDockWidget { font-weight: bold; }");
        QApplication::processEvents();
        unclear = qtsupport::UnclearButtonNames(d);
        // The Info pane, once closed by its button, comes back from the View menu.
        auto* hide = f->tbxdpInfo->findChild<QAbstractButton*>("qt_dockwidget_closebutton");
        auto* view = d->findChild<QMenu*>("mnView");
        if (hide && view && !view->actions().isEmpty()) {
            hide->click();
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return f->tbxdpInfo->isHidden(); }));
            view->actions().front()->trigger();
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return f->tbxdpInfo->isVisible(); }));
        } else {
            ADD_FAILURE() << "no close button on the Info pane or no View menu to bring it back";
        }
        for (QDockWidget* dock : {static_cast<QDockWidget*>(f->tbxdpCheckPAD), f->tbxdpInfo})
            for (QAbstractButton* b : dock->findChildren<QAbstractButton*>())
                if (b->objectName().startsWith("qt_dockwidget_"))
                    names[dock->objectName().toStdString() + " " + b->objectName().toStdString()] =
                        b->accessibleName().toStdString();
        d->Cancel();
    });
    EditProfile(nullptr, company.get(), product.get(), "", "", 0, Stat);
    EXPECT_EQ(unclear, std::vector<std::string>{});
    EXPECT_EQ(names, (std::map<std::string, std::string>{
                         {"tbxdpCheckPAD qt_dockwidget_closebutton", "Hide the Validation pane"},
                         {"tbxdpCheckPAD qt_dockwidget_floatbutton", "Float the Validation pane"},
                         {"tbxdpInfo qt_dockwidget_closebutton", "Hide the Info pane"},
                         {"tbxdpInfo qt_dockwidget_floatbutton", "Float the Info pane"}}));
}

// Whatever the check reports, the user can reach and mend: no issue names a
// key the tree does not offer (the PAD header is the export's), and a
// double-click on each issue focuses its field. Both the samples and a
// product holding only what the editor lets a user type are checked.
TEST_F(ProfileEditorDialog, EveryIssueLeadsToAFieldTheUserCanEdit) {
    struct Case {
        const char* name;
        bool clean;  // the samples are complete: nothing to report at all
        std::unique_ptr<TCompany> company;
        std::unique_ptr<TProduct> product;
    };
    std::vector<Case> cases;
    cases.push_back({"samples", true, SampleCompany(), SampleProduct()});
    cases.push_back({"typed", false, nullptr,
                     MakeProduct({{"Velocast/Product_UIN", "P-7"},
                                  {kName, "Relay"},
                                  {"Program_Info/Program_Version", "1.0"},
                                  {"Program_Descriptions/English/Keywords", "relay, mail"}})});
    MainOptions->SetItems("AllowSampleProfileUINUse", "TRUE");
    for (Case& c : cases) {
        ProcessProfileFieldsInheritance(c.company.get(), c.product.get());
        qtsupport::ModalResponder r;
        std::vector<std::string> unreachable, missed;
        int issues = 0;
        r.Then([&](QWidget* w) {
            TdlgProfileEditor* d = Editor(w);
            TfrmProfileEditor* f = d->frmProfileEditor;
            ASSERT_TRUE(qtsupport::WaitUntil(
                [&] { return f->CheckFrame->IsReady() && d->Statistic.Validated; }));
            TPADIssueList& list = f->CheckFrame->IssueList();
            issues = list.GetCount();
            for (int i = 0; i < list.GetCount(); ++i) {
                TPADIssue* issue = list.GetIssue(i);
                if (Trim(issue->FieldName).empty() || IsAlternativePath(issue->FieldName)) continue;
                TEditorNode* field = f->Hierarchy()->FindField(issue->FieldName);
                if (!field) {
                    unreachable.push_back(issue->FieldName + ": " +
                                          WideStringToUTF8(issue->Description));
                    continue;
                }
                f->GotoField("ProfileEditor->Hierarchy->ProductFields->Program_Info");
                f->CheckFrame->OnIssueDblClick(f->CheckFrame, issue);
                if (f->FocusedNode() != field) missed.push_back(issue->FieldName);
            }
            d->Cancel();
        });
        EditProfile(nullptr, c.company.get(), c.product.get(), "", "", 4, Stat);
        EXPECT_EQ(issues == 0, c.clean) << c.name << ": " << issues;
        EXPECT_EQ(unreachable, std::vector<std::string>{}) << c.name;
        EXPECT_EQ(missed, std::vector<std::string>{}) << c.name;
    }
}

TEST_F(ProfileEditorDialog, PicturesOfTheSampleCompanyAndProduct) {
    auto company = SampleCompany();
    auto product = SampleProduct();
    qtsupport::ModalResponder r;
    int companyRows = 0;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        d->resize(1024, 700);
        TfrmProfileEditor* f = d->frmProfileEditor;
        f->GotoField("ProfileEditor->Hierarchy->ProductFields->Program_Descriptions");
        f->actExpandSelected->trigger();
        f->GotoField("Program_Info/Program_Name");
        QApplication::processEvents();
        qtsupport::SaveScreen(d, "profile_editor_dialog");
        d->Cancel();
    });
    EditProfile(nullptr, company.get(), product.get(), "", "", 0, Stat);
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        d->resize(1024, 700);
        TfrmProfileEditor* f = d->frmProfileEditor;
        companyRows = f->Model()->rowCount();
        // A company editor offers no validation.
        EXPECT_FALSE(f->actValidate->isVisible());
        QApplication::processEvents();
        qtsupport::SaveScreen(d, "profile_editor_company");
        d->Cancel();
    });
    EditCompany(nullptr, company.get(), 0, "", "");
    EXPECT_EQ(companyRows, 1);
}

}  // namespace
