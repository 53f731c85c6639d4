// The profile editor opened from the product manager against a real
// QXDBServer child: a new product is edited, accepted and listed; reopened,
// the value is there; Validate starts a run at once that lists the issues.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <filesystem>

#include "ProductManTestSupport.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/editors/classic/unitFrmCompanyEditor.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/shell/unitProductManFrame.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TypedKeys.h"

using namespace pmtest;

namespace {

constexpr const char* kName = "Program_Info/Program_Name";

TdlgProfileEditor* Editor(QWidget* w) {
    auto* d = dynamic_cast<TdlgProfileEditor*>(w);
    EXPECT_NE(d, nullptr);
    return d;
}

void TypeValue(TdlgProfileEditor* d, const std::string& Key, const QString& Text) {
    TfrmProfileEditor* f = d->frmProfileEditor;
    ASSERT_TRUE(f->GotoField(Key));
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->OpenEditorWidget() != nullptr; }));
    QLineEdit* edit = f->OpenEditorWidget();
    edit->selectAll();
    edit->insert(Text);
    f->EndEditAndInherit();
}

class ProfileEditorE2E : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::LoadShippedNameSpace();
        ASSERT_TRUE(Server.Start(true)) << Server.Process.Output();
        CreateFixedLists();
        ExeFolder = LocalDataFolder = std::string(MV_DATA_BUILD_DIR) + "/";
        // The user's folder is the test's own: test programs run side by
        // side, and its Temp/ takes downloads under fixed names.
        UserFolder = User.Path;
        std::filesystem::create_directories(User.Path + "Temp");
        LastEditorPath.clear();
        auto c = std::make_unique<TCompany>();
        c->SetItems("Velocast/Company_UIN", "CMP-A");
        c->SetItems("Company_Info/Company_Name", "Acme");
        TMultiOptions mo;
        c->SaveToMO(mo);
        int32_t id = -1;
        ASSERT_EQ(QXDBClass()->AddCompanyToDB(mo, id), 0);
    }
    void TearDown() override { ResetDataFolders(); }
    // A product of the company Acme, stored before the frame loads.
    static bool PlantProduct(const std::string& UIN, const std::string& Name,
                             const std::string& Version = "") {
        TProduct p;
        p.SetItems("Velocast/Product_UIN", UIN);
        p.SetItems("Velocast/Company_UIN", "CMP-A");
        p.SetItems(kName, Name);
        if (!Version.empty()) p.SetItems("Program_Info/Program_Version", Version);
        TMultiOptions mo;
        p.SaveToMO(mo);
        int32_t id = -1;
        return QXDBClass()->AddProductToDB(mo, id) == 0;
    }
    testsupport::TDesktopDBServer Server;
    testsupport::TTempFolder User{"mvuser"};
    TDialogLog Dialogs;
};

TEST_F(ProfileEditorE2E, NewProductEditAcceptReopenAndValidate) {
    TfraProductMan frame;
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    frame.SelectCompanyNode("CMP-A", false);
    qtsupport::ModalResponder r;
    std::string caption;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        caption = d->windowTitle().toStdString();
        TypeValue(d, kName, "Editor Made ✓");
        TypeValue(d, "Program_Info/Program_Version", "2.1");
        QTimer::singleShot(0, d, [d] { d->Accept(); });
    });
    frame.actCreateProduct->trigger();
    EXPECT_EQ(r.Answered(), 1);
    EXPECT_EQ(caption, "Product editor - ");
    EXPECT_FALSE(Dialogs.Any("Unable")) << Dialogs.All();
    TProduct* created = ProductList->FindByName("Editor Made ✓", "");
    ASSERT_NE(created, nullptr);
    const std::string uin = GetProductUIN(*created);
    QModelIndex row = frame.FindNode(uin, pmnProduct);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.data().toString(), "Editor Made ✓ 2.1");
    TProduct stored;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-A", uin, stored), 0);
    EXPECT_EQ(stored.Items(kName), "Editor Made ✓");
    EXPECT_EQ(stored.Items("Velocast/Company_UIN"), "CMP-A");

    // Reopened, the value is there.
    ASSERT_TRUE(frame.SelectProductNode(uin, false));
    QString shown;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TEditorNode* n = d->frmProfileEditor->Hierarchy()->FindField(kName);
        shown = d->frmProfileEditor->Model()->ValueText(n->Rec);
        caption = d->windowTitle().toStdString();
        d->Cancel();
    });
    frame.actEditProduct->trigger();
    EXPECT_EQ(shown, "Editor Made ✓");
    EXPECT_EQ(caption, "Profile editor - Acme / Editor Made ✓");

    // Validate runs the check as the editor opens and lists the issues.
    int issues = -1;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        TfrmProfileEditor* f = d->frmProfileEditor;
        ASSERT_TRUE(qtsupport::WaitUntil(
            [&] { return d->Statistic.Validated && f->CheckFrame->IsReady(); }, 30000));
        issues = f->CheckFrame->IssueList().GetCount();
        d->Cancel();
    });
    frame.actValidateProduct->trigger();
    EXPECT_GT(issues, 0);
    // A later plain Edit does not validate.
    bool validating = true;
    r.Then([&](QWidget* w) {
        TdlgProfileEditor* d = Editor(w);
        QApplication::processEvents();
        validating = !d->frmProfileEditor->CheckFrame->IsReady() || d->Statistic.Validated;
        d->Cancel();
    });
    frame.actEditProduct->trigger();
    EXPECT_FALSE(validating);
}

// With Shift held, Edit opens the classic forms; what they save is stored.
TEST_F(ProfileEditorE2E, ShiftEditOpensTheClassicForms) {
    ASSERT_TRUE(PlantProduct("PRD-S", "Classic", "1.0"));

    TfraProductMan frame;
    frame.ShiftHeld = [] { return true; };
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    frame.SelectCompanyNode("CMP-A", false);
    frame.RefreshCompanyProducts("CMP-A", false, true);
    ASSERT_TRUE(frame.SelectProductNode("PRD-S", false));
    qtsupport::ModalResponder r;
    bool classic = false;
    r.Then([&](QWidget* w) {
        auto* f = dynamic_cast<TfrmProductEditor*>(w);
        ASSERT_NE(f, nullptr);
        classic = true;
        f->findChild<QLineEdit*>("editVersion")->setText("3.0");
        QTimer::singleShot(0, f, [f] { f->PressSave(); });
    });
    frame.actEditProduct->trigger();
    EXPECT_TRUE(classic);
    EXPECT_FALSE(Dialogs.Any("Unable")) << Dialogs.All();
    TProduct stored;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-A", "PRD-S", stored), 0);
    EXPECT_EQ(stored.Items("Program_Info/Program_Version"), "3.0");
    // Only what the user changed is written: no form marker appears.
    EXPECT_LT(stored.IndexOfName("Simtel/Simtel_FORM"), 0);

    classic = false;
    frame.SelectCompanyNode("CMP-A", false);
    r.Then([&](QWidget* w) {
        auto* f = dynamic_cast<TfrmCompanyEditor*>(w);
        ASSERT_NE(f, nullptr);
        classic = true;
        f->findChild<QLineEdit*>("editCompanyName")->setText("Acme Zwei ä");
        QTimer::singleShot(0, f, [f] { f->PressSave(); });
    });
    frame.actEditCompany->trigger();
    EXPECT_TRUE(classic);
    ASSERT_TRUE(CompanyList->FindByUIN("CMP-A"));
    EXPECT_EQ(CompanyList->FindByUIN("CMP-A")->Items("Company_Info/Company_Name"), "Acme Zwei ä");
    EXPECT_LT(CompanyList->FindByUIN("CMP-A")->IndexOfName("ASP/ASP_FORM"), 0);
    TCompany company;
    ASSERT_EQ(QXDBClass()->LoadCompanyFromDB("CMP-A", company), 0);
    EXPECT_EQ(company.Items("Company_Info/Company_Name"), "Acme Zwei ä");
    EXPECT_FALSE(Dialogs.Any("Unable")) << Dialogs.All();
}

// A company without a name goes by its UIN everywhere: its row (after the
// list is built and after every way of editing it, saved unchanged or
// cancelled), the status line, the editors' titles and the delete question;
// the UIN is only shown, never stored as its name.
TEST_F(ProfileEditorE2E, ANamelessCompanyGoesByItsUINEverywhere) {
    const struct {
        const char* UIN;
        const char* Name;  // nullptr: no name line at all
    } companies[] = {{"CMP-NONE", nullptr}, {"CMP-BLANK", "   "}};
    for (const auto& c : companies) {
        TCompany company;
        company.SetItems("Velocast/Company_UIN", c.UIN);
        if (c.Name) company.SetItems("Company_Info/Company_Name", c.Name);
        TMultiOptions mo;
        company.SaveToMO(mo);
        int32_t id = -1;
        ASSERT_EQ(QXDBClass()->AddCompanyToDB(mo, id), 0) << c.UIN;
        TProduct p;
        p.SetItems("Velocast/Product_UIN", std::string("PRD-") + c.UIN);
        p.SetItems("Velocast/Company_UIN", c.UIN);
        p.SetItems(kName, "wiki2xhtml");
        TMultiOptions pmo;
        p.SaveToMO(pmo);
        ASSERT_EQ(QXDBClass()->AddProductToDB(pmo, id), 0) << c.UIN;
    }

    TfraProductMan frame;
    bool shift = false;
    frame.ShiftHeld = [&] { return shift; };
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    // How each way of editing the company closes its window.
    const struct {
        const char* Way;
        bool Classic;
        bool Save;
    } ways[] = {{"classic form, saved unchanged", true, true},
                {"classic form, cancelled", true, false},
                {"field-tree editor, saved unchanged", false, true},
                {"field-tree editor, cancelled", false, false}};
    for (const auto& c : companies) {
        const std::string uin = c.UIN;
        const auto rowText = [&](int Role) {
            return frame.FindNode(c.UIN, pmnCompany).data(Role).toString().toStdString();
        };
        const auto status = [&] { return frame.StatusLabel()->text().toStdString(); };
        EXPECT_EQ(rowText(Qt::DisplayRole), uin) << "as the list is built";
        frame.SelectCompanyNode(c.UIN, false);
        EXPECT_EQ(status(), "Company: \"" + uin + "\"");
        for (const auto& w : ways) {
            frame.SelectCompanyNode(c.UIN, false);
            shift = w.Classic;
            qtsupport::ModalResponder r;
            std::string title;
            r.Then([&](QWidget* d) {
                title = d->windowTitle().toStdString();
                if (auto* f = dynamic_cast<TClassicEditorDialog*>(d))
                    QTimer::singleShot(0, f,
                                       [f, &w] { w.Save ? f->PressSave() : f->PressCancel(); });
                else if (auto* e = Editor(d))
                    QTimer::singleShot(0, e, [e, &w] { w.Save ? e->Accept() : e->Cancel(); });
            });
            frame.actEditCompany->trigger();
            EXPECT_EQ(r.Answered(), 1) << w.Way;
            EXPECT_EQ(title, "Company editor - " + uin) << w.Way;
            EXPECT_EQ(rowText(Qt::DisplayRole), uin) << w.Way;
            EXPECT_EQ(rowText(Qt::AccessibleTextRole), uin) << w.Way;
            EXPECT_EQ(status(), "Company: \"" + uin + "\"") << w.Way;
        }
        // Its product's editor names the company the same way.
        shift = false;
        frame.RefreshCompanyProducts(c.UIN, false, true);
        ASSERT_TRUE(frame.SelectProductNode(std::string("PRD-") + c.UIN, false));
        qtsupport::ModalResponder r;
        std::string title;
        r.Then([&](QWidget* d) {
            title = d->windowTitle().toStdString();
            if (auto* e = Editor(d)) QTimer::singleShot(0, e, [e] { e->Cancel(); });
        });
        frame.actEditProduct->trigger();
        EXPECT_EQ(title, "Profile editor - " + uin + " / wiki2xhtml");
        // The delete question names it too (No keeps it).
        frame.SelectCompanyNode(c.UIN, false);
        Dialogs.Answers = {false};
        frame.actDeleteCompany->trigger();
        EXPECT_TRUE(Dialogs.Any("delete the company \"" + uin + "\" and")) << Dialogs.All();
        ASSERT_TRUE(frame.FindNode(c.UIN, pmnCompany).isValid());

        TCompany stored;
        ASSERT_EQ(QXDBClass()->LoadCompanyFromDB(c.UIN, stored), 0);
        EXPECT_EQ(stored.Items("Company_Info/Company_Name"), c.Name ? c.Name : "") << c.UIN;
    }
    // Listed again from the database, as after a restart.
    frame.actRefresh->trigger();
    for (const auto& c : companies)
        EXPECT_EQ(frame.FindNode(c.UIN, pmnCompany).data().toString().toStdString(), c.UIN);
    EXPECT_FALSE(Dialogs.Any("Unable")) << Dialogs.All();
}

// Shift+F4 is Edit with Shift held, by keyboard: the classic form of the
// selected product or company, though Shift is up by the time the command
// asks; F4 alone opens the field-tree editor.
TEST_F(ProfileEditorE2E, ShiftF4OpensTheClassicFormsByKeyboard) {
    ASSERT_TRUE(PlantProduct("PRD-K", "Keyed"));

    TfraProductMan frame;
    frame.ShiftHeld = [] { return false; };
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    frame.activateWindow();
    // The keys are the window's: it must be the active one.
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return frame.isActiveWindow(); }));
    frame.SelectCompanyNode("CMP-A", false);
    frame.RefreshCompanyProducts("CMP-A", false, true);
    const struct {
        bool Product;
        QKeyCombination Key;
        bool Classic;
    } cases[] = {{true, Qt::SHIFT | Qt::Key_F4, true},
                 {false, Qt::SHIFT | Qt::Key_F4, true},
                 {true, QKeyCombination(Qt::Key_F4), false}};
    for (const auto& c : cases) {
        if (c.Product)
            ASSERT_TRUE(frame.SelectProductNode("PRD-K", false));
        else
            frame.SelectCompanyNode("CMP-A", false);
        bool opened = false, classic = false;
        qtsupport::ModalResponder r;
        r.Then([&](QWidget* w) {
            opened = true;
            classic = c.Product ? dynamic_cast<TfrmProductEditor*>(w) != nullptr
                                : dynamic_cast<TfrmCompanyEditor*>(w) != nullptr;
            if (auto* f = dynamic_cast<TClassicEditorDialog*>(w))
                QTimer::singleShot(0, f, [f] { f->PressCancel(); });
            else if (auto* d = qobject_cast<QDialog*>(w))
                QTimer::singleShot(0, d, [d] { d->reject(); });
        });
        frame.activateWindow();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return frame.isActiveWindow(); }));
        QTest::keyClick(frame.windowHandle(), c.Key.key(), c.Key.keyboardModifiers());
        EXPECT_TRUE(qtsupport::WaitUntil([&] { return r.Answered() == 1; }));
        EXPECT_TRUE(opened) << c.Product;
        EXPECT_EQ(classic, c.Classic) << c.Product;
        EXPECT_TRUE(qtsupport::WaitUntil([] { return !QApplication::activeModalWidget(); }));
    }
}

// A key in the list opens an editor, and the user types on: the keys typed
// as it takes the focus go into the field it starts on. Shift is down by the time the command asks
// (for the capital letter typed next): Insert without it still makes the
// profile in the editor, not from a data file.
TEST_F(ProfileEditorE2E, KeysTypedWhileAnEditorComesUpGoIntoIt) {
    ASSERT_TRUE(PlantProduct("PRD-K", "Keyed"));

    TfraProductMan frame;
    frame.ShiftHeld = [] { return true; };
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    const struct {
        bool OnProduct;  // Insert on a product row: a product of its company
        const char* Typed;
    } cases[] = {{false, "Kestrel Works"}, {true, "Relay Mail"}};
    for (const auto& c : cases) {
        frame.SelectCompanyNode("CMP-A", false);
        if (c.OnProduct) {
            frame.RefreshCompanyProducts("CMP-A", false, true);
            ASSERT_TRUE(frame.SelectProductNode("PRD-K", false));
        }
        frame.activateWindow();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return frame.isActiveWindow(); }));
        QString held;
        qtsupport::TTypistAtDialog typist(
            c.Typed, [](QWidget* w) { return dynamic_cast<TdlgProfileEditor*>(w) != nullptr; },
            [&](QWidget* w) {
                auto* d = dynamic_cast<TdlgProfileEditor*>(w);
                QLineEdit* edit = d->frmProfileEditor->OpenEditorWidget();
                held = edit ? edit->text() : QString();
                if (held != c.Typed) return false;
                d->Accept();
                return true;
            });
        QTest::keyClick(frame.windowHandle(), Qt::Key_Insert);
        EXPECT_GT(typist.Seen, 0) << c.Typed;
        EXPECT_EQ(typist.Others, 0) << c.Typed;
        EXPECT_FALSE(typist.GaveUp) << c.Typed << ": the editor holds " << held.toStdString();
        EXPECT_EQ(frame.vtList->currentIndex().data().toString().toStdString(), c.Typed);
        qtsupport::WaitUntil([] { return !QApplication::activeModalWidget(); }, 5000);
    }
    EXPECT_FALSE(Dialogs.Any("Unable")) << Dialogs.All();
}

}  // namespace
