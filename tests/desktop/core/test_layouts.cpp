#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitWindowLayouts.h"

namespace {

struct FakeForm : TPlacementTarget {
    std::string name = "frmTest";
    bool maximized = false, sizeable = true;
    TFormPosition position = TFormPosition::Other;
    // The four values differ from each other and from those in most placement texts, so a field
    // that was left alone or mixed up shows.
    TPlacementRect rect{10, 20, 300, 200};
    std::string Name() const override { return name; }
    bool IsMaximized() const override { return maximized; }
    TFormPosition Position() const override { return position; }
    TPlacementRect NormalRect() const override { return rect; }
    bool IsSizeable() const override { return sizeable; }
    void SetPosition(TFormPosition p) override { position = p; }
    void SetLeft(int32_t v) override { rect.Left = v; }
    void SetTop(int32_t v) override { rect.Top = v; }
    void SetWidth(int32_t v) override { rect.Width = v; }
    void SetHeight(int32_t v) override { rect.Height = v; }
    void SetMaximized(bool m) override { maximized = m; }
};

// Columns in display order; each with visibility, width, resizability.
struct FakeTree : TColumnTarget {
    std::vector<int32_t> order;  // position -> column
    std::vector<bool> visible;
    std::vector<int32_t> width;
    std::vector<bool> resizable;
    explicit FakeTree(int n) : order(n), visible(n, true), width(n, 50), resizable(n, true) {
        for (int i = 0; i < n; ++i) order[i] = i;
    }
    int32_t ColumnCount() const override { return int32_t(order.size()); }
    int32_t ColumnAtPosition(int32_t p) const override { return order.at(p); }
    bool IsColumnVisible(int32_t c) const override { return visible.at(c); }
    int32_t ColumnWidth(int32_t c) const override { return width.at(c); }
    bool CanResizeColumn(int32_t c) const override { return resizable.at(c); }
    void MoveColumn(int32_t c, int32_t p) override {
        // The column is taken out before it is put in, so p is its final position: moving column 2
        // to position 0 turns 0,1,2 into 2,0,1. The column must exist, as erasing at end() is
        // undefined.
        order.erase(std::find(order.begin(), order.end(), c));
        order.insert(order.begin() + p, c);
    }
    void HideColumn(int32_t c) override { visible.at(c) = false; }
    void SetColumnWidth(int32_t c, int32_t w) override { width.at(c) = w; }
};

struct FakeTabs : TTabTarget {
    std::vector<std::string> captions;
    std::vector<bool> shown;
    int active = -1;
    // shown can take its size from captions because captions is declared, and so initialised,
    // first; by then the parameter c has been moved from.
    explicit FakeTabs(std::vector<std::string> c)
        : captions(std::move(c)), shown(captions.size(), true) {}
    int32_t TabCount() const override { return int32_t(captions.size()); }
    std::string TabCaption(int32_t i) const override { return captions.at(i); }
    void SetTabVisible(int32_t i, bool v) override { shown.at(i) = v; }
    void SetActiveTab(int32_t i) override { active = i; }
};

}  // namespace

TEST(Layouts, PlacementRoundTrips) {
    MainOptions = std::make_unique<TOptionsList>();
    FakeForm maximized;
    maximized.maximized = true;
    EXPECT_EQ(GetFormPlacement(maximized), "State:M L:10 T:20 W:300 H:200");
    FakeForm centred;
    centred.position = TFormPosition::ScreenCenter;
    EXPECT_EQ(GetFormPlacement(centred), "State:SC L:10 T:20 W:300 H:200");

    FakeForm restored;
    // The rectangle is emptied so that the width of 300 can only come from the text.
    restored.rect = {};
    SetFormPlacement(restored, "State:M L:10 T:20 W:300 H:200");
    EXPECT_TRUE(restored.maximized);
    EXPECT_EQ(restored.rect.Width, 300);  // kept for the restored state

    FakeForm dialog;  // a fixed border takes only left and top
    dialog.sizeable = false;
    SetFormPlacement(dialog, "State:DC L:5 T:6 W:999 H:999");
    EXPECT_EQ(dialog.rect.Left, 5);
    EXPECT_EQ(dialog.rect.Width, 300);
    EXPECT_EQ(dialog.position, TFormPosition::DesktopCenter);

    FakeForm bad;  // letters in L: keep the left, the rest applies
    // Keys and state are accepted in lower case, and each value stands alone: the bad l and h
    // leave 10 and 200, while t and w apply.
    SetFormPlacement(bad, "state:d l:abc t:77 w:400 h:xyz");
    EXPECT_EQ(bad.rect.Left, 10);
    EXPECT_EQ(bad.rect.Top, 77);
    EXPECT_EQ(bad.rect.Width, 400);
    EXPECT_EQ(bad.rect.Height, 200);
    EXPECT_EQ(bad.position, TFormPosition::Designed);

    FakeForm untouched;
    // Blank text means that no placement was saved, so even the position stays as it was.
    SetFormPlacement(untouched, "   ");
    EXPECT_EQ(untouched.position, TFormPosition::Other);

    // Saved for all forms, restored once per run.
    FakeForm a, b;
    b.name = "frmOther";
    b.maximized = true;
    SaveFormPlacements({&a, &b});
    EXPECT_EQ(MainOptions->Items("Window_frmOther"), "State:M L:10 T:20 W:300 H:200");
    // Clears the record of earlier restores, so the first restore below takes effect whatever ran
    // before.
    ResetFormPlacementsRestored();
    FakeForm c;
    c.name = "frmOther";
    RestoreFormPlacements({&c});
    EXPECT_TRUE(c.maximized);
    FakeForm d;
    d.name = "frmOther";
    // A new form of the same name is not restored a second time, so a window reopened during the
    // run stays where its code puts it.
    RestoreFormPlacements({&d});
    EXPECT_FALSE(d.maximized);
    MainOptions.reset();
}

TEST(Layouts, ColumnLayouts) {
    TOptionsList list;
    FakeTree tree(3);
    // Entries follow the display order, numbered from 1 so that a minus sign can mark any column
    // as hidden. Columns 2, 0 and 1 with column 0 hidden give 3,-1,2, and the widths follow in the
    // same order: 33, 11, 22.
    tree.order = {2, 0, 1};
    tree.visible[0] = false;
    tree.width = {11, 22, 33};
    SaveTreeColumns(list, tree, "Order", "Width");
    EXPECT_EQ(list.Items("Order"), "3,-1,2");
    EXPECT_EQ(list.Items("Width"), "33,11,22");

    FakeTree back(3);
    LoadTreeColumns(list, back, "Order", "Width");
    EXPECT_EQ(back.order, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_FALSE(back.visible[0]);
    EXPECT_EQ(back.width, (std::vector<int32_t>{11, 22, 33}));

    struct Case {
        const char* order;
        const char* width;
        std::vector<int32_t> expectedOrder;
        std::vector<int32_t> expectedWidth;
    };
    // A skipped entry still uses up its position. In the first case the 2 stands fourth, a
    // position three columns do not have, so nothing changes. In the second, the lowest int32 has
    // no positive counterpart and is skipped, then the 1 moves column 0 to position 1 with width
    // 6. In the third, column 1 comes first with width 10, and reading stops at x.
    const Case cases[] = {
        // Entries naming columns this tree does not have are skipped.
        {"7,-9,0,2", "1,2,3,4", {0, 1, 2}, {50, 50, 50}},
        {"-2147483648,1", "5,6", {1, 0, 2}, {6, 50, 50}},
        // A value that is no number stops the rest.
        {"2,x,1", "10,20,30", {1, 0, 2}, {50, 10, 50}},
        {"3,2,1", "", {2, 1, 0}, {50, 50, 50}},
    };
    for (const Case& c : cases) {
        TOptionsList l;
        l.SetItems("Order", c.order);
        l.SetItems("Width", c.width);
        FakeTree t(3);
        LoadTreeColumns(l, t, "Order", "Width");
        EXPECT_EQ(t.order, c.expectedOrder) << c.order;
        EXPECT_EQ(t.width, c.expectedWidth) << c.order;
    }
    FakeTree fixed(2);  // a column that may not be resized keeps its width
    fixed.resizable[1] = false;
    TOptionsList l;
    l.SetItems("Order", "2,1");
    l.SetItems("Width", "70,80");
    LoadTreeColumns(l, fixed, "Order", "Width");
    // The first entry asks for 70 for column 1, which is fixed and stays at 50; the second gives
    // column 0 its 80.
    EXPECT_EQ(fixed.width, (std::vector<int32_t>{80, 50}));
}

TEST(Layouts, ColoursAndLevels) {
    EXPECT_EQ(ColorToHex(0x0000FF), "FF0000");  // red is the lowest byte
    EXPECT_EQ(ColorToHex(0x123456), "563412");
    EXPECT_EQ(HexToColor("FF0000"), 0x0000FFu);
    EXPECT_EQ(HexToColor("563412"), 0x123456u);
    // Text that is no colour gives black instead of an error.
    EXPECT_EQ(HexToColor("not hex"), clBlack);

    MainOptions = std::make_unique<TOptionsList>();
    // Level 1 lands at index 0 of the result. Blanks around the two colours are ignored.
    MainOptions->SetItems("PEFontLevel_1", " 00FF00 | 0000FF ");
    // Three and seven digits are both refused, so each colour falls back to its default.
    MainOptions->SetItems("PEFontLevel_3", "ABC|FFFFFFF");
    const TFontLevels levels = GetFontLevels();
    EXPECT_EQ(levels[0].first, 0x00FF00u);
    EXPECT_EQ(levels[0].second, 0xFF0000u);
    EXPECT_EQ(levels[1].first, clBlack);  // no value: black on white
    EXPECT_EQ(levels[1].second, clWhite);
    EXPECT_EQ(levels[2].first, clBlack);  // not six digits
    EXPECT_EQ(levels[2].second, clWhite);
    SetFontLevel(4, 0x0000FF, 0x00FF00);
    EXPECT_EQ(MainOptions->Items("PEFontLevel_4"), "FF0000|00FF00");
    MainOptions.reset();
}

TEST(Layouts, HiddenEditorTabs) {
    FakeTabs product({"General", "Passwords", "Category", "passwords"});
    // The active tab, Category, is one of those to be hidden, so another tab has to become active.
    product.active = 2;
    ApplyTabVisibility("Product_Editor Tab ", product);
    // Captions are compared with case: Passwords is hidden, passwords stays.
    EXPECT_EQ(product.shown, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(product.active, 0);
    FakeTabs company({"Private", "Accounts", "Comments", "Main"});
    ApplyTabVisibility("Company_Editor Tab ", company);
    EXPECT_EQ(company.shown, (std::vector<bool>{false, false, false, true}));
    // The hidden tabs depend on the editor as well: Passwords is hidden for products but shown for
    // companies. The prefix ends with a blank because the caption is appended to it directly.
    EXPECT_TRUE(IsEditorTabVisible("Company_Editor Tab Passwords"));
}
