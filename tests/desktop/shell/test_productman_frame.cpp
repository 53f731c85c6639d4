// The product manager's frame on the offscreen platform over a fixture
// index (no server): the list model, expansion, search, keys and shortcut
// routing, the task pane and the popup menu, and its pictures in two themes.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "ProductManTestSupport.h"
#include "base/controls/TBYControls.h"
#include "base/controls/TBYTheme.h"
#include "desktop/shell/unitProductManFrame.h"
#include "tests/support/QtTestSupport.h"

using namespace pmtest;

namespace {

// Members are built in this order and destroyed in reverse, so the frame goes away while the
// globals and the dialog log it was built on still exist. Keep Frame last. Each fixture starts
// with an empty index, and the counts expected by the tests depend on that.
struct TFrameFixture {
    TCoreGlobals Globals;
    TDialogLog Dialogs;
    std::unique_ptr<TfraProductMan> Frame;

    TFrameFixture() {
        Frame = std::make_unique<TfraProductMan>();
        Frame->resize(1000, 560);
        // Shown at once because the tests send keys and clicks and measure item rectangles, which
        // needs a laid-out window. The result of the wait is dropped, so a window that is not
        // exposed in time does not fail here.
        Frame->show();
        (void)QTest::qWaitForWindowExposed(Frame.get(), testsupport::kEventDeadlineMs);
    }
    // Three companies, one of them without products.
    void FillFew() {
        IndexCompany("CMP-A", "ACME-Corp");
        IndexCompany("CMP-B", "Blue Soft");
        IndexCompany("CMP-Z", "Zeta Tools");
        IndexProduct("CMP-A", "APP-1", "Text Editor", "2.1", "A small text editor");
        IndexProduct("CMP-A", "APP-2", "Archiver", "1.0", "Packs files");
        IndexProduct("CMP-B", "APP-3", "Blue Player", "", "Plays music");
        // Indexing alone does not touch the list: rows appear only after this rebuild, so a test
        // that indexes more afterwards must rebuild or call one of the update methods.
        Frame->RebuildCompanyList();
    }
    // Looks the row up afresh on each call and gives an invalid index when the list has no such
    // row, which the tests use to check for absence.
    QModelIndex Row(const std::string& UIN, int32_t Kind) const {
        return Frame->FindNode(UIN, Kind);
    }
    void Expand(const std::string& CompanyUIN) {
        // Expanding reads the index again from the server; here the fixture is the index.
        Frame->FillCompanyProducts(Row(CompanyUIN, pmnCompany), true, false);
        // The fill comes first, so that real rows have replaced the placeholder when the branch
        // opens. The company is looked up a second time because a plain QModelIndex should not be
        // kept across a model change.
        Frame->vtList->expand(Row(CompanyUIN, pmnCompany));
    }
    // Reads the first column of the top level only, so the result is the companies in their shown
    // order, whatever is expanded below them.
    std::vector<std::string> TopTexts() const {
        std::vector<std::string> out;
        auto* m = Frame->ListModel();
        for (int i = 0; i < m->rowCount(); ++i)
            out.push_back(m->index(i, 0).data().toString().toStdString());
        return out;
    }
};

}  // namespace

TEST(ProductManFrame, ModelOverFixtureIndexes) {
    struct Case {
        const char* Name;
        // Stored as a function because it can only run once the case's own fixture has created the
        // globals it writes to.
        std::function<void()> Fill;
        int Companies;
        int FirstCompanyChildren;  // before expansion: 1 placeholder or 0
    } cases[] = {
        {"empty index", [] {}, 0, 0},
        {"one company",
         [] {
             IndexCompany("CMP-A", "Acme");
             IndexProduct("CMP-A", "APP-1", "Ed");
         },
         1, 1},
        {"company without products", [] { IndexCompany("CMP-A", "Acme"); }, 1, 0},
        {"non-Latin names",
         [] {
             IndexCompany("CMP-J", "株式会社テスト");
             IndexProduct("CMP-J", "APP-J", "エディタ");
         },
         1, 1},
    };
    for (const Case& c : cases) {
        TFrameFixture f;
        c.Fill();
        f.Frame->RebuildCompanyList();
        auto* m = f.Frame->ListModel();
        ASSERT_EQ(m->rowCount(), c.Companies) << c.Name;
        // With no companies, index(0, 0) is invalid, and rowCount of an invalid index would count
        // the top level instead of a company's children.
        if (c.Companies) {
            EXPECT_EQ(m->rowCount(m->index(0, 0)), c.FirstCompanyChildren) << c.Name;
            EXPECT_EQ(m->hasChildren(m->index(0, 0)), c.FirstCompanyChildren > 0) << c.Name;
        }
    }
    // 1,000 products: the placeholder becomes the sorted product rows on expansion.
    TFrameFixture f;
    IndexCompany("CMP-A", "Acme");
    // Indexed from 999 down to 0, so insertion order cannot pass for sorting. Adding 1000 keeps
    // the numbers at four digits, where text order equals number order; with plain numbers
    // "Product 10" would sort before "Product 2".
    for (int i = 999; i >= 0; --i)
        IndexProduct("CMP-A", "APP-" + std::to_string(i), "Product " + std::to_string(1000 + i));
    f.Frame->RebuildCompanyList();
    f.Expand("CMP-A");
    auto* m = f.Frame->ListModel();
    const QModelIndex company = f.Row("CMP-A", pmnCompany);
    // Exactly 1000, not 1001: the placeholder must be gone once the products are in.
    ASSERT_EQ(m->rowCount(company), 1000);
    EXPECT_EQ(m->index(0, 0, company).data().toString(), "Product 1000");
    EXPECT_EQ(m->index(999, 0, company).data().toString(), "Product 1999");
    EXPECT_TRUE(f.Frame->vtList->isExpanded(company));
    // A second fill with as many products rewrites the rows in place.
    const QPersistentModelIndex kept = m->index(5, 0, company);
    f.Frame->FillCompanyProducts(company, true, false);
    // A persistent index turns invalid when its row is removed. Still being valid, and still at
    // row 5, shows that the refill did not drop the rows and insert them again.
    EXPECT_TRUE(kept.isValid());
    EXPECT_EQ(kept.row(), 5);
}

TEST(ProductManFrame, SortedRowsBlankNamesAndUpdates) {
    TFrameFixture f;
    f.FillFew();
    // A company without a name is shown and sorted by its UIN, so "CMP-0" belongs between "Blue
    // Soft" and "Zeta Tools".
    IndexCompany("CMP-0", "");
    f.Frame->RebuildCompanyList();
    EXPECT_EQ(f.TopTexts(),
              (std::vector<std::string>{"ACME-Corp", "Blue Soft", "CMP-0", "Zeta Tools"}));

    // A new company lands in its sorted place, with an expand button when a product names it.
    IndexCompany("CMP-C", "charlie");
    IndexProduct("CMP-C", "APP-9", "Nine");
    f.Frame->UpdateCompanyItemInTable("CMP-C");
    // Sorting ignores case: "charlie" comes before "CMP-0" because h precedes m. A case-sensitive
    // sort would put the lower-case name after "Zeta Tools".
    EXPECT_EQ(f.TopTexts()[2], "charlie");
    EXPECT_TRUE(f.Frame->ListModel()->hasChildren(f.Row("CMP-C", pmnCompany)));
    // A renamed company moves.
    CompanyList->Index.GetItemByID("CMP-Z")->SetItems("Company_Info/Company_Name", "AAA Tools");
    f.Frame->UpdateCompanyItemInTable("CMP-Z");
    EXPECT_EQ(f.TopTexts()[0], "AAA Tools");

    // A product added under a collapsed company leaves the list as it was.
    IndexProduct("CMP-B", "APP-4", "Blue Recorder");
    f.Frame->UpdateProductItemInTable("APP-4");
    EXPECT_FALSE(f.Row("APP-4", pmnProduct).isValid());
    EXPECT_EQ(f.Frame->ListModel()->rowCount(f.Row("CMP-B", pmnCompany)),
              1);  // still the placeholder
    // Under an expanded company it gets its row.
    f.Expand("CMP-A");
    IndexProduct("CMP-A", "APP-5", "Zip Tool", "3");
    f.Frame->UpdateProductItemInTable("APP-5");
    ASSERT_TRUE(f.Row("APP-5", pmnProduct).isValid());
    // The first column joins name and version with a blank, here "Zip Tool" and "3".
    EXPECT_EQ(f.Row("APP-5", pmnProduct).data().toString(), "Zip Tool 3");
}

TEST(ProductManFrame, SelectionActionsStatusAndOptions) {
    TFrameFixture f;
    f.FillFew();
    ASSERT_TRUE(f.Frame->SelectProductNode("APP-1", true));  // expands its collapsed company
    EXPECT_EQ(f.Frame->GetSelectedProductUIN(), "APP-1");
    EXPECT_EQ(f.Frame->GetSelectedProductCompanyUIN(), "CMP-A");
    // Selecting a row has a lasting side effect: it stores the active company and product in the
    // options, with the company taken from the product.
    EXPECT_EQ(MainOptions->Items("Active Company"), "CMP-A");
    EXPECT_EQ(MainOptions->Items("Active Product"), "APP-1");
    EXPECT_EQ(f.Frame->StatusLabel()->text(), "Company: \"ACME-Corp\"   Product: \"Text Editor\"");
    EXPECT_TRUE(f.Frame->actEditProduct->isEnabled());
    // Only the kind of the selected row counts. The company edit stays off on a product row,
    // although the product's company is known, and the shared Edit and Delete buttons switch to
    // the product commands.
    EXPECT_FALSE(f.Frame->actEditCompany->isEnabled());
    EXPECT_EQ(f.Frame->EditButtonTarget(), f.Frame->actEditProduct);
    EXPECT_EQ(f.Frame->DeleteButtonTarget(), f.Frame->actDeleteProduct);

    f.Frame->SelectCompanyNode("CMP-Z", false);
    EXPECT_EQ(f.Frame->GetSelectedCompanyUIN(), "CMP-Z");
    // The product part of the status text disappears when a company row is selected, even though a
    // product was selected just before.
    EXPECT_EQ(f.Frame->StatusLabel()->text(), "Company: \"Zeta Tools\"");
    EXPECT_EQ(f.Frame->EditButtonTarget(), f.Frame->actEditCompany);
    EXPECT_FALSE(f.Frame->actClone->isEnabled());
    // A company row is enough for creating a product, since it names the company the product goes
    // into; cloning needs a product.
    EXPECT_TRUE(f.Frame->actCreateProduct->isEnabled());
    EXPECT_EQ(f.Frame->FCurrentCompanyUIN, "CMP-Z");
    // An unknown UIN and an empty one are both answered with false.
    EXPECT_FALSE(f.Frame->SelectProductNode("APP-NONE", false));
    EXPECT_FALSE(f.Frame->SelectProductNode("", false));
}

TEST(ProductManFrame, SearchTypedIntoTheList) {
    TFrameFixture f;
    f.FillFew();
    f.Frame->vtList->setFocus();
    // The keys arrive one by one and the list searches on the text gathered so far, so the whole
    // word has to be typed within the restart interval.
    QTest::keyClicks(f.Frame->vtList, "blue");
    EXPECT_EQ(f.Frame->GetSelectedCompanyUIN(), "CMP-B");
    QTest::qWait(600);  // the typed text starts over after 500 ms
    // Without the pause this would be added to "blue" and match nothing. Blanks and hyphens are
    // ignored, so the typed text counts as "acmeco", a prefix of "acmecorp".
    QTest::keyClicks(f.Frame->vtList, "acme co");
    EXPECT_EQ(f.Frame->GetSelectedCompanyUIN(), "CMP-A");
    QTest::qWait(600);
    QTest::keyClicks(f.Frame->vtList, "acme corporation");
    EXPECT_EQ(f.Frame->GetSelectedCompanyUIN(), "CMP-A");  // no match: the selection stays
    // Product rows never match.
    QTest::qWait(600);
    // "Text Editor" belongs to the selected company and begins with this text, so a search that
    // looked at products would move the selection away from the company row.
    QTest::keyClicks(f.Frame->vtList, "text");
    EXPECT_EQ(f.Frame->GetSelectedCompanyUIN(), "CMP-A");
}

TEST(ProductManFrame, KeysAndShortcutsFollowTheSelectedRow) {
    TFrameFixture f;
    f.FillFew();
    std::vector<std::string> ran;
    // Only the routing is under test here: the commands themselves (editors,
    // questions) are taken off the actions.
    for (QAction* a : f.Frame->alMain()) {
        // A null receiver and slot remove every connection of this signal, the frame's own
        // handlers included. The recorder has to be connected after that, or it would be removed
        // as well.
        QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
        QObject::connect(a, &QAction::triggered,
                         [&ran, a] { ran.push_back(a->objectName().toStdString()); });
    }
    f.Frame->vtList->setFocus();
    // Clears the record before each key, so that an action run by an earlier key cannot be
    // mistaken for the result of this one.
    const auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ran.clear();
        QTest::keyClick(f.Frame->vtList, Qt::Key(key), mods);
        return ran.empty() ? std::string("(none)") : ran.front();
    };
    ASSERT_TRUE(f.Frame->SelectProductNode("APP-2", false));
    EXPECT_EQ(press(Qt::Key_Insert), "actCreateProduct");
    EXPECT_EQ(press(Qt::Key_F4), "actEditProduct");
    EXPECT_EQ(press(Qt::Key_Return), "actEditProduct");
    EXPECT_EQ(press(Qt::Key_X, Qt::ControlModifier), "actExportProductToPAD");
    // The same keys are pressed again with a company row selected: Insert and F4 now have to reach
    // the company commands.
    f.Frame->SelectCompanyNode("CMP-B", false);
    EXPECT_EQ(press(Qt::Key_Insert), "actCreateCompany");
    EXPECT_EQ(press(Qt::Key_F4), "actEditCompany");
    EXPECT_EQ(press(Qt::Key_I, Qt::ControlModifier), "actImportProductFromPAD");
    // Upload works on a product, so its shortcut does nothing on a company row.
    EXPECT_EQ(press(Qt::Key_U, Qt::ControlModifier), "(none)");
    // Enter toggles a company row; a double click edits it.
    const QModelIndex b = f.Row("CMP-B", pmnCompany);
    // The products are put in beforehand because expanding reads the index from the server, which
    // this test does not have.
    f.Frame->FillCompanyProducts(b, true, false);
    press(Qt::Key_Return);
    EXPECT_TRUE(f.Frame->vtList->isExpanded(b));
    press(Qt::Key_Return);
    EXPECT_FALSE(f.Frame->vtList->isExpanded(b));
    ran.clear();
    // The signal is emitted directly, so this checks what the frame does with a double click, not
    // how the view detects one. The record is cleared by hand, as press is not used.
    Q_EMIT f.Frame->vtList->doubleClicked(b);
    EXPECT_EQ(ran, std::vector<std::string>{"actEditCompany"});
    ASSERT_TRUE(f.Frame->SelectProductNode("APP-3", false));
    ran.clear();
    Q_EMIT f.Frame->vtList->doubleClicked(f.Row("APP-3", pmnProduct));
    EXPECT_EQ(ran, std::vector<std::string>{"actEditProduct"});
    EXPECT_EQ(press(Qt::Key_Delete), "actDeleteProduct");
}

TEST(ProductManFrame, TaskPaneRunsItsActions) {
    TFrameFixture f;
    f.FillFew();
    f.Frame->SelectCompanyNode("CMP-A", false);
    auto* tasks = f.Frame->TaskModel();
    QModelIndex importRow;
    std::vector<std::string> captions;
    for (int i = 0; i < tasks->rowCount(); ++i) {
        captions.push_back(tasks->index(i, 0).data().toString().toStdString());
        // The import action is listed under both the company and the product tasks. The validity
        // check keeps the first hit, which is the company one, and the flags tested below depend
        // on that.
        if (tasks->Action(tasks->index(i, 0)) == f.Frame->actImport && !importRow.isValid())
            importRow = tasks->index(i, 0);
    }
    EXPECT_EQ(captions.front(), "Company tasks");
    EXPECT_NE(std::find(captions.begin(), captions.end(), "Product tasks"), captions.end());
    // No link actions are set yet, so the "Links" header is the last row.
    EXPECT_EQ(captions.back(), "Links");
    ASSERT_TRUE(importRow.isValid());
    // Both start with the opposite of the expected value, so the test fails if the action is never
    // triggered.
    bool companyOnly = false, productOnly = true;
    // The flags hold only while the action runs, so they have to be copied from inside the signal;
    // after the click they are already reset.
    QObject::connect(f.Frame->actImport, &QAction::triggered, [&] {
        companyOnly = f.Frame->FCompanyTasksOnly;
        productOnly = f.Frame->FProductTasksOnly;
    });
    // The click opens the import wizard: it is closed unanswered.
    qtsupport::ModalResponder wizard;
    // Must be set up before the click: the wizard is modal, and the click does not return until
    // something closes it.
    wizard.Then([](QWidget* w) {
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    });
    // visualRect gives viewport coordinates, which is why the click goes to the viewport and not
    // to the view itself.
    const QRect r = f.Frame->vtTaskList->visualRect(importRow);
    QTest::mouseClick(f.Frame->vtTaskList->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_TRUE(companyOnly);
    EXPECT_FALSE(productOnly);
    EXPECT_FALSE(f.Frame->FCompanyTasksOnly);  // cleared after the run
    // The main window's site actions appear under "Links".
    QAction browse("Browse all");
    browse.setObjectName("actBrowseAll");
    f.Frame->SetLinkActions({&browse});
    EXPECT_EQ(tasks->index(tasks->rowCount() - 1, 0).data().toString(), "Browse all");
}

TEST(ProductManFrame, PopupMenuBySelection) {
    TFrameFixture f;
    f.FillFew();
    ASSERT_TRUE(f.Frame->SelectProductNode("APP-1", false));
    // Fills the menu for the selected row without showing it; the picture test below needs a
    // separate popup call for that.
    f.Frame->PopupMenuPopup();
    std::vector<std::string> items;
    for (QAction* a : f.Frame->PopupMenu->actions())
        items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"New Product", "Edit", "Delete", "Clone", "Upload",
                                               "-", "Import...", "Export...", "Generate PAD", "-",
                                               "Validate..."}));
    EXPECT_EQ(f.Frame->PopupMenu->actions()[2]->shortcut(), QKeySequence(Qt::Key_Delete));
}

TEST(ProductManFrame, Pictures) {
    for (const char* theme : {"Aluminum", "Default"}) {
        // The theme is global state, so it is set before a frame is built and put back after the
        // loop for the tests that follow.
        SetCurrentTBXTheme(theme);
        const QString suffix = QString("_") + QString(theme).toLower();
        {
            // The inner block ends this fixture before the filled one is made, so two sets of
            // globals never exist together.
            TFrameFixture f;
            f.Frame->RebuildCompanyList();
            f.Frame->UpdateActions();
            qtsupport::SaveScreen(f.Frame.get(), "product_manager_empty" + suffix);
        }
        TFrameFixture f;
        f.FillFew();
        IndexCompany("CMP-R", "Рога и копыта");
        IndexProduct("CMP-R", "APP-R", "Редактор", "1.0", "Пишет тексты");
        // FillFew has already rebuilt the list, so the company added after it needs another
        // rebuild to show.
        f.Frame->RebuildCompanyList();
        f.Frame->SelectCompanyNode("CMP-B", false);
        qtsupport::SaveScreen(f.Frame.get(), "product_manager" + suffix);
        qtsupport::SaveScreen(f.Frame.get(), "product_manager_tasks_company" + suffix);
        ASSERT_TRUE(f.Frame->SelectProductNode("APP-1", false));
        // The active profile: its company and product bold, the product with its mark.
        f.Frame->ListModel()->SetActiveProfile("CMP-A", "APP-2");
        f.Frame->vtList->setFocus();
        QApplication::processEvents();
        qtsupport::SaveScreen(f.Frame.get(), "product_manager_tasks_product" + suffix);
        f.Frame->PopupMenuPopup();
        f.Frame->PopupMenu->popup(f.Frame->mapToGlobal(QPoint(400, 120)));
        // popup returns at once, unlike exec, so the picture has to wait until the menu is
        // visible.
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return f.Frame->PopupMenu->isVisible(); }));
        qtsupport::SaveScreen(f.Frame->PopupMenu, "product_manager_popup" + suffix);
        f.Frame->PopupMenu->hide();
    }
    SetCurrentTBXTheme("Aluminum");
}

TEST(ProductManFrame, StoredTaskPaneWidth) {
    struct Case {
        const char* Value;
        int Width;
    } cases[] = {{nullptr, 245}, {"0", 0}, {"180", 180}};
    for (const Case& c : cases) {
        TFrameFixture f;
        // Stored before OnCreate, which is where the width is applied. A null value leaves the
        // option absent, and the pane then gets 245.
        if (c.Value) MainOptions->SetItems("ProductManager Tasks Table Width", c.Value);
        f.Frame->OnCreate();  // no server here: the refresh is told and cancelled
        EXPECT_TRUE(f.Dialogs.Any("Unable to load products profiles index from the database."));
        // One pixel of difference is allowed for the splitter's layout. A stored "0" really ends
        // as a closed pane of width 0.
        EXPECT_LE(std::abs(f.Frame->tbysTaskListSplitter->sizes().value(0) - c.Width), 1)
            << (c.Value ? c.Value : "absent");
        EXPECT_TRUE(f.Frame->vtList->isColumnHidden(kColumnSubmitted));
        EXPECT_TRUE(f.Frame->vtList->isColumnHidden(kColumnListings));
    }
}

TEST(ProductManFrame, BugOpensTheBugReport) {
    TFrameFixture f;
    QString caption;
    qtsupport::ModalResponder responder;
    // The title is read while the dialog is open, then the dialog is rejected so that trigger can
    // return. If no dialog appeared, caption would stay empty and the comparison would fail.
    responder.Then([&](QWidget* w) {
        caption = w->windowTitle();
        static_cast<QDialog*>(w)->reject();
    });
    f.Frame->actBugReport->trigger();
    EXPECT_EQ(caption, "Bug report");
}
