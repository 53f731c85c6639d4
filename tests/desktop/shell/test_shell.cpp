/*
 * Checks how window placement, tree columns, tab visibility and the core's questions are carried
 * over to real Qt widgets. The placement and column tests wrap a widget in a target object, save
 * its state as text, and load that text into the same or a fresh widget to see it come back. The
 * dialog test installs global hooks, queues an answer before each call that opens a modal dialog,
 * and resets the hooks at the end.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <thread>

#include "base/controls/TBYDialogs.h"
#include "base/controls/unitAppBusy.h"
#include "base/controls/unitDlgAuthorization.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "desktop/shell/unitThemedCoreUI.h"
#include "tests/support/QtTestSupport.h"

// ---- window placement --------------------------------------------------------------

TEST(QtPlacement, MaximisedFormKeepsItsRestoredRectangle) {
    QWidget form;
    form.setGeometry(100, 80, 400, 300);
    form.show();
    form.setWindowState(Qt::WindowMaximized);
    // The window system may apply the state later than the call, so the test waits before it reads
    // the placement.
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return form.isMaximized(); }));
    TQtFormTarget target(&form);
    const std::string text = GetFormPlacement(target);
    EXPECT_EQ(text, "State:M L:100 T:80 W:400 H:300");

    QWidget other;
    other.show();
    TQtFormTarget second(&other);
    SetFormPlacement(second, text);
    EXPECT_TRUE(other.windowState() & Qt::WindowMaximized);
    // Leaving the maximised state brings out the restored rectangle, which shows that the numbers
    // were applied along with the "M".
    other.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return !other.isMaximized(); }));
    EXPECT_EQ(other.geometry(), QRect(100, 80, 400, 300));
}

TEST(QtPlacement, BordersCentringAndBadItems) {
    struct Case {
        std::string text;
        bool sizeable;
        QRect expected;
    } cases[] = {
        {"State:D L:10 T:20 W:300 H:200", true, {10, 20, 300, 200}},
        {"State:D L:10 T:20 W:300 H:200", false, {10, 20, 250, 150}},  // fixed: left, top only
        {"state:d l:abc T:30 W:310 H:210", true, {50, 30, 310, 210}},
        {"State:SC L:0 T:0 W:250 H:150",
         true,
         {(qtsupport::kScreenWidth - 250) / 2, (qtsupport::kScreenHeight - 150) / 2, 250, 150}},
    };
    for (const Case& c : cases) {
        QDialog form;
        if (!c.sizeable) form.setFixedSize(250, 150);
        // The starting place shows through where an item is not used: "L:abc" is no number, so the
        // left edge stays 50 while T, W and H are applied. The fixed form likewise keeps its 250
        // by 150.
        form.setGeometry(50, 60, 250, 150);
        TQtFormTarget target(&form);
        SetFormPlacement(target, c.text);
        EXPECT_EQ(form.geometry(), c.expected) << c.text;
    }
}

TEST(QtPlacement, SavedAndRestoredThroughMainOptions) {
    // MainOptions is shared by the whole program, so it is set aside for an empty list and put
    // back at the end.
    auto saved = std::move(MainOptions);
    MainOptions = std::make_unique<TOptionsList>();
    QWidget form;
    form.setObjectName("frmProductManager");
    form.setGeometry(30, 40, 500, 350);
    form.show();
    SaveFormPlacements(TQtFormTargets().Targets());
    EXPECT_EQ(MainOptions->Items("Window_frmProductManager"), "State:D L:30 T:40 W:500 H:350");
    // Moves the form away, so that a restore that does nothing would fail the check below.
    form.setGeometry(0, 0, 200, 200);
    ResetFormPlacementsRestored();
    RestoreFormPlacements(TQtFormTargets().Targets());
    EXPECT_EQ(form.geometry(), QRect(30, 40, 500, 350));
    MainOptions = std::move(saved);
}

// ---- columns and tabs --------------------------------------------------------------------

TEST(QtColumns, OrderAndWidthsRoundTripWithHiddenColumns) {
    QTreeView tree;
    QStandardItemModel model(1, 3);
    tree.setModel(&model);
    QHeaderView* h = tree.header();
    // A stretched last column would take its width from the header and not from resizeSection.
    h->setStretchLastSection(false);
    h->resizeSection(0, 50);
    h->resizeSection(1, 60);
    h->resizeSection(2, 70);
    h->moveSection(h->visualIndex(2), 0);  // shown order 2, 0, 1
    h->hideSection(0);
    TOptionsList list;
    SaveTreeColumns(list, TQtColumnTarget(h), "List Order", "List Width");
    // One entry per shown position, holding the column number counted from 1, negative when
    // hidden. Shown order 2, 0, 1 with column 0 hidden gives 3, -1, 2. The widths follow the same
    // order.
    EXPECT_EQ(list.Items("List Order"), "3,-1,2");
    EXPECT_EQ(list.Items("List Width"), "70,50,60");

    QTreeView fresh;
    QStandardItemModel model2(1, 3);
    fresh.setModel(&model2);
    QHeaderView* f = fresh.header();
    f->setStretchLastSection(false);
    TQtColumnTarget target(f);
    LoadTreeColumns(list, target, "List Order", "List Width");
    EXPECT_EQ(f->logicalIndex(0), 2);
    EXPECT_EQ(f->logicalIndex(1), 0);
    EXPECT_EQ(f->logicalIndex(2), 1);
    EXPECT_TRUE(f->isSectionHidden(0));
    EXPECT_EQ(f->sectionSize(2), 70);
    // Qt reports a size of 0 for a hidden section, so it is shown before its width is read.
    f->showSection(0);
    EXPECT_EQ(f->sectionSize(0), 50);  // the hidden column's width came back

    // Entries for columns the tree does not have are passed over.
    TOptionsList odd;
    // Columns 9 and 7 do not exist in a tree of three; the third entry puts column 0 at position 2
    // and gives it the third width, 80.
    odd.SetItems("O", "9,-7,1");
    odd.SetItems("W", "10,10,80");
    LoadTreeColumns(odd, target, "O", "W");
    EXPECT_EQ(f->logicalIndex(2), 0);
    EXPECT_EQ(f->sectionSize(0), 80);
}

TEST(QtTabs, HiddenEditorTabs) {
    TTBYTabControl tc;
    tc.resize(300, 100);
    for (const char* caption : {"General", "Passwords", "Category", "Description"})
        tc.AddPage()->SetTabCaption(caption);
    TTabControlTarget target(&tc);
    ApplyTabVisibility("Product_Editor Tab ", target);
    EXPECT_TRUE(tc.GetPage(0)->TabVisible());
    EXPECT_FALSE(tc.GetPage(1)->TabVisible());
    EXPECT_FALSE(tc.GetPage(2)->TabVisible());
    EXPECT_TRUE(tc.GetPage(3)->TabVisible());
    EXPECT_EQ(tc.ActiveTab(), tc.GetPage(0));
    tc.show();
    tc.grab();
    EXPECT_TRUE(tc.TabRect(tc.GetPage(1)).isNull());
    // QRect::right() is the last pixel inside, so one more is where the next tab starts: the two
    // hidden tabs leave no gap.
    EXPECT_EQ(tc.TabRect(tc.GetPage(3)).left(), tc.TabRect(tc.GetPage(0)).right() + 1);
    // Core colours keep red in the lowest byte, so 0x0000FF is red and (1, 2, 3) becomes 0x030201.
    EXPECT_EQ(CoreColorToQColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(QColorToCoreColor(QColor(1, 2, 3)), 0x030201u);
}

// ---- the core's dialogs -------------------------------------------------------------------

TEST(ThemedCoreUI, CoreQuestionsShowTheThemedDialogs) {
    InstallThemedCoreUI();
    bool errorIcon = false;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TTBYDialog*>(w);
        ASSERT_NE(d, nullptr);
        // Read while the dialog is open, as it is gone once UIShowError returns.
        errorIcon = d->imError->isVisible();
        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Escape);
    });
    UIShowError("Broken", "Close");
    EXPECT_TRUE(errorIcon);

    r.Then([](QWidget* w) {
        auto* d = dynamic_cast<TTBYDialog*>(w);
        EXPECT_TRUE(d->imConfirm->isVisible());
        QTest::mouseClick(d->Buttons()[0], Qt::LeftButton);
    });
    EXPECT_TRUE(UIShowConfirm("Go on?"));

    // From a worker: the login dialog runs on the GUI thread.
    r.Then([](QWidget* w) {
        auto* d = dynamic_cast<TdlgAuthorization*>(w);
        ASSERT_NE(d, nullptr);
        d->editUsername->setText("pub");
        d->editPassword->setText("pw");
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    // -1 means that the worker has no answer yet; 0 and 1 are its two results.
    std::atomic<int> asked{-1};
    std::string login, password;
    std::thread worker([&] {
        bool remember = false;
        asked = UIAskLogin("Proxy", "Log in", login, password, remember) ? 1 : 0;
    });
    // The GUI thread has to keep handling events here, because the worker's dialog runs on it.
    // Joining first would leave each thread waiting for the other.
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return asked.load() >= 0; }));
    worker.join();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(login, "pub");

    UIShowBusy("Saving");
    EXPECT_TRUE(dlgAppBusy()->isVisible());
    UIHideBusy();
    EXPECT_FALSE(dlgAppBusy()->isVisible());
    ResetCoreUIHooks();
}
