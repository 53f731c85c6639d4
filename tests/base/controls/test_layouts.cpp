/*
 * Checks that window placements, tree column layouts and hidden tabs survive being turned into
 * option texts or rules and applied again. Most tests set up a real widget, compare the exact text
 * saved, then load a text into a widget in another state and read its geometry back. Damaged or
 * partial texts are included, to fix which items are skipped and which stop the loading.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "base/controls/unitWindowLayouts.h"
#include "tests/support/QtTestSupport.h"

TEST(Placement, MaximisedFormKeepsItsRestoredRectangle) {
    QWidget form;
    form.setGeometry(100, 80, 400, 300);
    form.show();
    form.setWindowState(Qt::WindowMaximized);
    // Maximising may take effect only after events have been processed, so the text is taken once
    // the state has really changed.
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return form.isMaximized(); }, 1000));
    const std::string text = GetFormPlacement(&form);
    EXPECT_EQ(text, "State:M L:100 T:80 W:400 H:300");

    QWidget other;
    other.show();
    SetFormPlacement(&other, text);
    EXPECT_TRUE(other.windowState() & Qt::WindowMaximized);
    // The saved rectangle shows only when the window leaves the maximised state.
    other.setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return !other.isMaximized(); }, 1000));
    EXPECT_EQ(other.geometry(), QRect(100, 80, 400, 300));
}

TEST(Placement, ItemsAndBorders) {
    // A form of fixed size takes the position but keeps 250 by 150. Item names may be in lower
    // case, and an unreadable L leaves the old 50. SC centres the form and ignores L and T; a
    // blank text changes nothing.
    struct Case {
        std::string text;
        bool sizeable;
        QRect expected;
        TFormPosition position;
    } cases[] = {
        {"State:D L:10 T:20 W:300 H:200", true, {10, 20, 300, 200}, TFormPosition::poDesigned},
        {"State:D L:10 T:20 W:300 H:200", false, {10, 20, 250, 150}, TFormPosition::poDesigned},
        {"state:d l:abc T:30 W:310 H:210", true, {50, 30, 310, 210}, TFormPosition::poDesigned},
        {"State:SC L:0 T:0 W:250 H:150",
         true,
         {(qtsupport::kScreenWidth - 250) / 2, (qtsupport::kScreenHeight - 150) / 2, 250, 150},
         TFormPosition::poScreenCenter},
        {"   ", true, {50, 60, 250, 150}, TFormPosition::poScreenCenter},
    };
    for (const Case& c : cases) {
        QDialog form;
        if (!c.sizeable) form.setFixedSize(250, 150);
        form.setGeometry(50, 60, 250, 150);
        // Starts from poScreenCenter so that a change to poDesigned by a "State:D" text can be
        // seen.
        SetFormPosition(&form, TFormPosition::poScreenCenter);
        SetFormPlacement(&form, c.text);
        EXPECT_EQ(form.geometry(), c.expected) << c.text;
        EXPECT_EQ(FormPosition(&form), c.position) << c.text;
    }
}

TEST(Placement, SavedAndRestoredThroughTheOptions) {
    QWidget form;
    // The object name becomes part of the option key, after "Window_".
    form.setObjectName("frmProductManager");
    form.setGeometry(30, 40, 500, 350);
    form.show();
    TOptionsList options;
    SaveFormPlacements(options);
    EXPECT_EQ(options.Items("Window_frmProductManager"), "State:D L:30 T:40 W:500 H:350");
    form.setGeometry(0, 0, 200, 200);
    RestoreFormPlacements(options);
    EXPECT_EQ(form.geometry(), QRect(30, 40, 500, 350));
    form.setGeometry(0, 0, 200, 200);
    RestoreFormPlacements(options);  // once per run
    EXPECT_EQ(form.geometry(), QRect(0, 0, 200, 200));
}

TEST(Columns, OrderAndWidthsRoundTrip) {
    QTreeView tree;
    QStandardItemModel model(1, 3);
    tree.setModel(&model);
    QHeaderView* h = tree.header();
    h->setStretchLastSection(false);
    h->resizeSection(0, 50);
    h->resizeSection(1, 60);
    h->resizeSection(2, 70);
    h->moveSection(h->visualIndex(2), 0);  // shown order 2, 0, 1
    h->hideSection(0);
    TOptionsList list;
    SaveTreeColumns(list, h, "List Order", "List Width");
    // Columns are listed in shown order, counted from 1, with a minus for hidden ones: 2, 0, 1
    // with column 0 hidden becomes 3, -1, 2. The widths follow the same order.
    EXPECT_EQ(list.Items("List Order"), "3,-1,2");
    EXPECT_EQ(list.Items("List Width"), "70,50,60");

    QTreeView fresh;
    QStandardItemModel model2(1, 3);
    fresh.setModel(&model2);
    QHeaderView* f = fresh.header();
    f->setStretchLastSection(false);
    LoadTreeColumns(list, f, "List Order", "List Width");
    EXPECT_EQ(f->logicalIndex(0), 2);
    EXPECT_EQ(f->logicalIndex(1), 0);
    EXPECT_EQ(f->logicalIndex(2), 1);
    EXPECT_TRUE(f->isSectionHidden(0));
    EXPECT_EQ(f->sectionSize(2), 70);
    EXPECT_EQ(f->sectionSize(1), 60);
    f->showSection(0);
    EXPECT_EQ(f->sectionSize(0), 50);  // the hidden column's width came back

    // Entries for columns that are not there are passed over; a text that is
    // no number stops the rest.
    TOptionsList odd;
    // With three columns, 9 and -7 name none and are skipped together with their widths. The third
    // entry gives column 0 the third place and width 80; "x" ends the loading, so column 1 never
    // gets 90.
    odd.SetItems("O", "9,-7,1,x,2");
    odd.SetItems("W", "10,10,80,10,90");
    QTreeView third;
    QStandardItemModel model3(1, 3);
    third.setModel(&model3);
    QHeaderView* t = third.header();
    t->setStretchLastSection(false);
    const int before = t->sectionSize(1);
    LoadTreeColumns(odd, t, "O", "W");
    EXPECT_EQ(t->logicalIndex(2), 0);
    EXPECT_EQ(t->sectionSize(0), 80);
    EXPECT_EQ(t->sectionSize(1), before);  // after the "x": untouched
    EXPECT_FALSE(t->isSectionHidden(1));
}

TEST(Columns, ColourConversion) {
    // A TColor keeps red in its lowest byte, the reverse of the usual RRGGBB notation.
    EXPECT_EQ(QColorToTColor(QColor(255, 0, 0)), 0x0000FFu);
    EXPECT_EQ(TColorToQColor(QColorToTColor(QColor(1, 2, 3))), QColor(1, 2, 3));
}

TEST(HiddenTabs, RestoredFromTheRule) {
    TTBYTabControl tc;
    tc.resize(300, 100);
    for (const char* caption : {"General", "Passwords", "Category", "Description"}) {
        TTBYTabSheet* p = tc.AddPage();
        p->SetTabCaption(caption);
    }
    const std::vector<std::string> hidden = {"Product_Editor Tab Passwords",
                                             "Product_Editor Tab Category"};
    // The key is the prefix followed by the tab's caption, and the rule returns true for tabs that
    // stay visible.
    ApplyTabVisibility("Product_Editor Tab ", &tc, [&](const std::string& key) {
        return std::find(hidden.begin(), hidden.end(), key) == hidden.end();
    });
    EXPECT_TRUE(tc.GetPage(0)->TabVisible());
    EXPECT_FALSE(tc.GetPage(1)->TabVisible());
    EXPECT_FALSE(tc.GetPage(2)->TabVisible());
    EXPECT_TRUE(tc.GetPage(3)->TabVisible());
    EXPECT_EQ(tc.ActiveTab(), tc.GetPage(0));
    tc.show();
    tc.grab();
    EXPECT_TRUE(tc.TabRect(tc.GetPage(1)).isNull());
    // Hidden tabs leave no gap. QRect::right() is the last pixel inside, so the neighbour starts
    // one further on.
    EXPECT_EQ(tc.TabRect(tc.GetPage(3)).left(), tc.TabRect(tc.GetPage(0)).right() + 1);
}
