/*
 * Tests the theme record, the bevel drawing and the widgets that take their look from the current
 * theme. The theme, the visual style switch and the tick source are shared by the whole program,
 * so tests that change the theme hold a ThemeScope, and the one that replaces the clock puts it
 * back. Looks are checked by grabbing a widget into an image and comparing pixels or whole
 * pictures between states. Where focus or exposure matters, a test waits for it first, since
 * window systems deliver both asynchronously.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include "Helpers.h"
#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "base/controls/TBYTheme.h"
#include "tests/support/QtTestSupport.h"

// ---- theme information ------------------------------------------------------

TEST(ThemeInfo, TableRowsAndStartValues) {
    struct Case {
        const char* name;
        bool system, frames, single, focus;
        TColor text, face, light, dark, accent;
    } cases[] = {
        {"Aluminum", false, true, false, true, 0x000000, 0xDFDFDF, 0xC7C7C7, 0x9F9F9F, clHighlight},
        {"Default", true, false, false, true, clBtnText, clBtnFace, clWindow, clBtnShadow,
         clHighlight},
        // Names are exact: other letter case gets the start values.
        {"aluminum", false, false, false, true, clBtnText, clBtnFace, clWindow, clBtnShadow,
         clHighlight},
        {"OfficeC", false, true, false, true, clBtnText, RGBColor(0xFF, 0xFF, 0xBF), clWindow,
         clBtnShadow, clHighlight},
        {"Relifer", false, false, true, true, 0x000000, 0xF0F0F0, 0xD8D4D0, 0xB0B0B0, 0x989490},
        {"Athen", false, false, true, true, 0x000000, 0xD0D0D0, RGBColor(0x70, 0xE0, 0xFF),
         0xE0A030, 0xE0A030},
        {"Eos", false, true, false, true, 0xE0FFFF, 0x708080, clWindow, clBtnShadow, 0x68CAE6},
        {"MacOSx", false, false, true, false, 0x000000, clBtnFace, 0xE5AD8A, 0xCC9A7A, 0xE0A030},
        {"Nexos5", false, false, false, true, clBtnText, 0xF4F4F4, clWindow, clBtnShadow,
         clHighlight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTBYThemeInfo i;
        FillTBYThemeInfo(i, c.name);
        // The record keeps the name it was given, even one without a table row such as "aluminum".
        // SetCurrentTBXTheme differs: there an unknown name becomes "Default".
        EXPECT_EQ(i.ThemeName, c.name);
        EXPECT_EQ(i.UseSystemThemes, c.system);
        EXPECT_EQ(i.ThemedFrames, c.frames);
        EXPECT_EQ(i.SingleBevel, c.single);
        EXPECT_EQ(i.FocusRects, c.focus);
        EXPECT_EQ(i.TextColor, c.text);
        EXPECT_EQ(i.FaceColor, c.face);
        EXPECT_EQ(i.LightColor, c.light);
        EXPECT_EQ(i.DarkColor, c.dark);
        EXPECT_EQ(i.AccentColor, c.accent);
    }
    EXPECT_EQ(MixColors(0x000000, 0x0000FF, 50), 0x000080u);  // (0*50 + 255*50 + 50) div 100
    // The amount is added to each colour byte separately and stops at 0xFF: 0x10 + 0x40 gives
    // 0x50, while 0xF0 + 0x40 would be 0x130 and becomes 0xFF without carrying into the next byte.
    EXPECT_EQ(LightenColor(0x10F0F0, 64), 0x50FFFFu);
}

namespace {
// Registers itself for its lifetime and records the parameter of each broadcast. Unregistering in
// the destructor keeps the theme code from calling a destroyed client.
struct CountingClient : TTBYThemeClient {
    CountingClient() { RegisterTBYThemeClient(this); }
    ~CountingClient() { UnregisterTBYThemeClient(this); }
    void TBMThemeChange(int p) override { params.push_back(p); }
    std::vector<int> params;
};
}  // namespace

TEST(ThemeInfo, ChangesAreBroadcastAndTheRecordFollows) {
    CountingClient c;
    // The scope's own switch to "Nexos4" is the first of the two recorded changes, the first
    // switch to "Nexos5" the second. The client is declared before the scope, so it is still alive
    // when the scope's destructor switches back to "Aluminum".
    ThemeScope scope("Nexos4");
    EXPECT_EQ(TBYThemeInfo().ThemeName, "Nexos4");
    // Same values, other name: still a change; the same name again is none.
    SetCurrentTBXTheme("Nexos5");
    SetCurrentTBXTheme("Nexos5");
    EXPECT_EQ(c.params, (std::vector<int>{2, 2}));
    // Unknown names mean "Default".
    SetCurrentTBXTheme("NoSuchTheme");
    EXPECT_EQ(CurrentTBXThemeName(), "Default");
    EXPECT_EQ(TBYRegime(), TTBYRegime::System);
    SetTBYVisualStyles(false);
    EXPECT_EQ(TBYRegime(), TTBYRegime::Classic);
    // A palette change of the application reaches the controls too.
    c.params.clear();
    QApplication::setPalette(QApplication::palette());
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Button, QColor(1, 2, 3));
    QApplication::setPalette(pal);
    EXPECT_FALSE(c.params.empty());
    QApplication::setPalette(QApplication::style()->standardPalette());
    UpdateTBYThemeInfo(TBYThemeInfo());
}

TEST(ThemeInfo, BevelsDrawTheirCutsEdgeByEdge) {
    ThemeScope scope("Aluminum");
    QImage img(10, 8, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    EXPECT_FALSE(DrawTBYBevel(p, QRect(0, 0, 10, 8), TBevelCut::bvNone));
    EXPECT_TRUE(DrawTBYBevel(p, QRect(0, 0, 10, 8), TBevelCut::bvRaised));
    p.end();
    EXPECT_EQ(img.pixelColor(0, 3), QColor(0xC7, 0xC7, 0xC7));  // left: light
    EXPECT_EQ(img.pixelColor(4, 0), QColor(0xC7, 0xC7, 0xC7));  // top: light
    EXPECT_EQ(img.pixelColor(9, 3), QColor(0x9F, 0x9F, 0x9F));  // right: dark
    EXPECT_EQ(img.pixelColor(4, 7), QColor(0x9F, 0x9F, 0x9F));  // bottom: dark
    // The light and dark edges meet in this corner, so the order or the length of the edge lines
    // decides its colour; a changed drawing order would show here first.
    EXPECT_EQ(img.pixelColor(0, 7), QColor(0x9F, 0x9F, 0x9F));  // lower-left belongs to dark
    EXPECT_EQ(img.pixelColor(4, 4), QColor(Qt::white));
}

// ---- framed controls ----------------------------------------------------------

TEST(FramedControls, HotFollowsFocusAndMouse) {
    ThemeScope scope("Aluminum");
    QWidget form;
    form.resize(300, 100);
    auto* edit = new TTBYEdit(&form);
    edit->setGeometry(10, 10, 120, 24);
    auto* other = new TTBYEdit(&form);
    other->setGeometry(10, 50, 120, 24);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, testsupport::kEventDeadlineMs));
    // The focus is parked on the other edit, because a focused edit counts as hot and the "normal"
    // pixel would then already be the hot one. The pixel at (0, 12) lies on the left border,
    // halfway down the 24-pixel height.
    other->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return other->hasFocus(); }));
    const QColor normal = Pixel(edit, 0, 12);

    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(edit, &enter);
    EXPECT_TRUE(edit->Hot());
    const QColor hot = Pixel(edit, 0, 12);
    EXPECT_NE(hot, normal);
    QApplication::sendEvent(edit, &leave);
    EXPECT_FALSE(edit->Hot());

    edit->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return edit->hasFocus(); }));
    QApplication::sendEvent(edit, &leave);
    EXPECT_TRUE(edit->Hot());  // focused: stays hot with the mouse gone
    other->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return other->hasFocus(); }));
    EXPECT_FALSE(edit->Hot());
    EXPECT_EQ(Pixel(edit, 0, 12), normal);

    // With "Default" the control keeps Qt's own look.
    TTBYEdit themed(&form);
    QLineEdit plain(&form);
    themed.setGeometry(150, 10, 120, 24);
    plain.setGeometry(150, 50, 120, 24);
    themed.show();
    plain.show();
    SetCurrentTBXTheme("Default");
    EXPECT_EQ(themed.grab().toImage(), plain.grab().toImage());
}

TEST(FramedControls, ComboStatesAndScrollAreaFrames) {
    ThemeScope scope("Tristan");
    QWidget form;
    form.resize(300, 200);
    auto* combo = new TTBYComboBox(&form);
    combo->addItems({"One", "Two"});
    combo->setGeometry(10, 10, 120, 24);
    auto* memo = new TTBYMemo(&form);
    memo->setGeometry(10, 50, 120, 60);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, testsupport::kEventDeadlineMs));
    // Takes the focus away from the combo box, so that its state depends on the mouse events
    // alone.
    memo->setFocus();
    EXPECT_EQ(combo->State(), TTBYComboBox::csNormal);
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(combo, &enter);
    EXPECT_EQ(combo->State(), TTBYComboBox::csHot);
    QApplication::sendEvent(combo, &leave);
    EXPECT_EQ(combo->State(), TTBYComboBox::csNormal);
    EXPECT_EQ(memo->frameWidth(), 2);  // the ring is not hidden under the viewport
    SetCurrentTBXTheme("Default");
    EXPECT_NE(memo->frameStyle(), int(QFrame::Box | QFrame::Plain));
}

// ---- panels -------------------------------------------------------------------

TEST(Panels, DisabledPanelKeepsNegativeTagChildrenUsable) {
    TTBYPanel panel;
    auto* normal = new QLineEdit(&panel);
    auto* kept = new QLineEdit(&panel);
    SetWidgetTag(kept, -1);
    auto* inner = new TTBYPanel(&panel);
    auto* deep = new QLineEdit(inner);
    panel.SetEnabled(false);
    EXPECT_FALSE(panel.Enabled());
    // Qt keeps every child of a disabled widget disabled, so the exception for negative tags works
    // only if the panel stays enabled for Qt and passes its state on to the children one by one,
    // nested panels included.
    EXPECT_TRUE(panel.isEnabled());  // never disabled at the Qt level
    EXPECT_FALSE(normal->isEnabled());
    EXPECT_TRUE(kept->isEnabled());
    EXPECT_FALSE(deep->isEnabled());
    panel.SetEnabled(true);
    EXPECT_TRUE(normal->isEnabled());
    EXPECT_TRUE(deep->isEnabled());
}

TEST(Panels, DockBackgroundFollowsTheParentUntilSetOtherwise) {
    TTBYPanel outer;
    outer.SetUseDockBackground(true);
    auto* inner = new TTBYPanel(&outer);
    EXPECT_TRUE(inner->ParentDockBackground());
    inner->SetUseDockBackground(true);  // same as the parent's
    EXPECT_TRUE(inner->ParentDockBackground());
    // Setting the same value as the parent's keeps the link to the parent; only a differing value
    // breaks it.
    inner->SetUseDockBackground(false);
    EXPECT_FALSE(inner->ParentDockBackground());
    TTBYPanel alone;
    alone.SetParentDockBackground(true);
    EXPECT_FALSE(alone.ParentDockBackground());  // no panel parent to follow
}

TEST(Panels, ProgressFillByRegime) {
    ThemeScope scope("Aluminum");
    TTBYPanel bar;
    bar.SetProgressMode(TTBYProgressMode::prHorizontal);
    bar.SetBevelOuter(TBevelCut::bvNone);
    bar.resize(202, 20);  // a 200-pixel bar inside one pixel
    struct Case {
        int max, pos, width;
    } cases[] = {{100, 37, 74}, {100, 150, 200}, {100, -5, 0}, {0, 10, 0}, {100, 100, 200}};
    // The bar is 202 - 2 = 200 pixels wide, so 37 of 100 gives 200 * 37 / 100 = 74. A position of
    // 150 is cut to the maximum and fills 200, -5 counts as 0, and a maximum of 0 gives an empty
    // bar instead of a division by zero.
    for (const Case& c : cases) {
        bar.SetProgressMax(c.max);
        bar.SetProgressPos(c.pos);
        EXPECT_EQ(bar.ProgressFillRect().width(), c.width) << c.max << " " << c.pos;
    }
    SetCurrentTBXTheme("Default");
    bar.resize(206, 20);  // inside three pixels in the system regime
    bar.SetProgressMax(100);
    bar.SetProgressPos(37);
    // The bar inside is again 206 - 6 = 200 pixels wide, but the fill is 70 and not the exact
    // share of 74: the system regime does not fill to the pixel. A full position must still reach
    // 200.
    EXPECT_EQ(bar.ProgressFillRect().width(), 70);
    bar.SetProgressPos(100);
    EXPECT_EQ(bar.ProgressFillRect().width(), 200);

    // Pixels: the accent colour fills the share, the rest is background.
    SetCurrentTBXTheme("Aluminum");
    bar.resize(202, 20);
    bar.SetProgressPos(50);
    QImage img = bar.grab().toImage();
    const QColor accent = TColorToQColor(TBYThemeInfo().AccentColor);
    // Half of 200 pixels is filled, from x = 1 to x = 100, so x = 50 lies well inside the fill and
    // x = 150 well outside.
    EXPECT_EQ(img.pixelColor(50, 10), accent);
    EXPECT_NE(img.pixelColor(150, 10), accent);
}

TEST(Panels, MovingBlockStepsEvery50msAndBounces) {
    ThemeScope scope("Aluminum");
    uint32_t now = 1000;
    SetTBYTickSource([&] { return now; });
    TTBYPanel bar;
    bar.SetProgressMode(TTBYProgressMode::prHorizontal);
    bar.SetProgressMax(-1);
    bar.resize(200, 20);
    std::vector<int> positions;
    // Painting is what moves the block, so the position is read after each grab. Paint i happens i
    // * 10 ms after the first: paint 4 at 40 ms still sees step 0, paint 5 at 50 ms step 1, paint
    // 75 at 750 ms the far end, 15, and paint 80 the first step back, 14. Paint 150 is at 0 again
    // and the next round starts.
    for (int i = 0; i < 160; ++i) {  // a paint every 10 ms for 1.6 s
        bar.grab();
        positions.push_back(bar.BlockPosition());
        now += 10;
    }
    // The source refers to the local variable now, which is gone before the theme scope's
    // destructor runs, so it is removed here.
    SetTBYTickSource(nullptr);
    // Five paints per step; 15 steps out, 15 back.
    EXPECT_EQ(positions[4], 0);
    EXPECT_EQ(positions[5], 1);
    EXPECT_EQ(positions[75], 15);
    EXPECT_EQ(positions[80], 14);
    EXPECT_EQ(positions[150], 0);
    EXPECT_EQ(positions[155], 1);
}

TEST(Panels, RadioGroupLayoutClampsAndClicks) {
    TTBYRadioGroup g;
    g.resize(210, 120);
    g.SetItems({"a", "b", "c", "d", "e"});
    g.SetColumns(0);
    EXPECT_EQ(g.Columns(), 1);
    g.SetColumns(20);
    EXPECT_EQ(g.Columns(), 16);
    g.SetColumns(2);
    // 3 rows; the fifth button stands in the second column's second row.
    const int h = g.fontMetrics().height();
    // The title line takes h + 1 pixels at the top, and what the rows cannot share evenly is split
    // above and below them. With a font height of 14, freeH is 101, rowH 33 and the remainder 2,
    // so top is 1 + 15 = 16. Buttons fill column by column: index 4 is column 4 / 3 = 1, row 4 % 3
    // = 1, here at y = 33 + 16 = 49.
    const int freeH = 120 - h - 5, rowH = freeH / 3, top = (freeH % 3) / 2 + h + 1;
    EXPECT_EQ(g.Button(4)->geometry(), QRect(100 + 8, rowH + top, 100, rowH));
    g.SetItemIndex(10);
    EXPECT_EQ(g.ItemIndex(), 4);
    g.SetItemIndex(-5);
    EXPECT_EQ(g.ItemIndex(), -1);
    int clicks = 0;
    g.OnClick = [&] { ++clicks; };
    g.show();
    QTest::mouseClick(g.Button(1), Qt::LeftButton, {}, QPoint(5, 5));
    // Clicking the chosen button again changes no selection but still calls OnClick, hence two
    // clicks below.
    QTest::mouseClick(g.Button(1), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(g.ItemIndex(), 1);
    EXPECT_TRUE(g.Button(1)->isChecked());  // a second click does not clear it
    EXPECT_EQ(clicks, 2);
    g.SetItems({"x", "y"});
    EXPECT_EQ(g.ButtonCount(), 2);
    // The chosen index outlives a new item list as long as it still fits: 1 is valid for two
    // items.
    EXPECT_EQ(g.ItemIndex(), 1);
    g.SetEnabled(false);
    EXPECT_FALSE(g.Button(0)->isEnabled());
}

TEST(Panels, CheckBoxMarkStates) {
    ThemeScope scope("Aluminum");
    TTBYPanel panel;
    panel.resize(200, 60);
    auto* box = new TTBYCheckBox(&panel);
    box->setText("Remember");
    box->setGeometry(5, 5, 150, 20);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, testsupport::kEventDeadlineMs));
    // The focus flag is masked out, because whether the box already has the focus after being
    // shown depends on the window system.
    EXPECT_EQ(box->MarkFlags() & ~cmFocused, cmEnabled);
    const QImage off = box->grab().toImage();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(100, 10));  // the caption counts too
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->MarkFlags() & cmChecked);
    EXPECT_NE(box->grab().toImage(), off);
    box->setCheckState(Qt::PartiallyChecked);
    EXPECT_TRUE(box->MarkFlags() & cmGrayed);
    box->setEnabled(false);
    // An exact comparison: a disabled box keeps its grey mark but must drop the enabled and focus
    // flags.
    EXPECT_EQ(box->MarkFlags(), cmDisabled | cmGrayed);
}

// ---- button ---------------------------------------------------------------------

TEST(Button, LayoutOfImageAndCaption) {
    // A margin or spacing of -1 means "work it out". In the first row 16 + 4 + 30 = 50 of 75
    // pixels are used, so the image starts at (75 - 50 + 1) / 2 = 13 and the caption at 13 + 16 +
    // 4 = 33. The same rounding centres the caption vertically: (32 - 14 + 1) / 2 = 9.
    struct Case {
        TButtonLayout layout;
        int margin, spacing;
        QSize image, caption;
        QPoint img, cap;
    } cases[] = {
        {TButtonLayout::blGlyphLeft, -1, 4, {16, 16}, {30, 14}, {13, 8}, {33, 9}},
        {TButtonLayout::blGlyphLeft, -1, 4, {16, 16}, {0, 0}, {30, 8}, {46, 16}},
        {TButtonLayout::blGlyphRight, 5, 4, {16, 16}, {30, 14}, {54, 8}, {20, 9}},
        {TButtonLayout::blGlyphTop, -1, -1, {16, 16}, {30, 14}, {30, 0}, {23, 16}},
        {TButtonLayout::blGlyphLeft, 2, -1, {16, 16}, {30, 14}, {2, 8}, {31, 9}},
    };
    // Without a caption the spacing is dropped, so the image alone is centred at (75 - 16 + 1) / 2
    // = 30. On the right with margin 5 it stands at 75 - 5 - 16 = 54 and the caption at 54 - 4 -
    // 30 = 20. On top with both values open, the 32 - 30 = 2 free pixels are divided by three,
    // which gives 0 for each gap. With margin 2 and open spacing, the caption is centred in the
    // rest: (75 - 18 - 30) / 2 = 13, so it starts at 2 + 16 + 13 = 31.
    for (const Case& c : cases) {
        TButtonPlacement p =
            CalcButtonLayout(75, 32, c.image, c.caption, c.layout, c.margin, c.spacing, false);
        EXPECT_EQ(p.Image, c.img);
        EXPECT_EQ(p.Caption, c.cap);
    }
    // Right-to-left reading swaps left and right.
    EXPECT_EQ(
        CalcButtonLayout(75, 32, {16, 16}, {30, 14}, TButtonLayout::blGlyphLeft, 5, 4, true).Image,
        QPoint(54, 8));
}

TEST(Button, PropertiesActionsAndClicks) {
    TTBYButton b;
    b.SetMargin(-5);
    EXPECT_EQ(b.Margin(), -1);
    TImageList two;
    two.Images = {QPixmap(16, 16), QPixmap(16, 16)};
    QAction action("Open");
    b.SetAction(&action, &two, 3);
    // An index of 3 in a list of two leaves the button without images, while the caption is still
    // taken from the action.
    EXPECT_EQ(b.Images(), nullptr);  // index outside the list
    EXPECT_EQ(b.text(), "Open");
    // Declared after the image list and the action, so both outlive the button that refers to
    // them.
    TTBYButton c;
    c.SetAction(&action, &two, 1);
    EXPECT_EQ(c.Images(), &two);
    EXPECT_EQ(c.ImageIndex(), 1);
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    int clicks = 0;
    QObject::connect(&c, &QAbstractButton::clicked, [&] { ++clicks; });
    c.resize(75, 25);
    c.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c, testsupport::kEventDeadlineMs));
    // What a window system sends for a double click.
    const QPointF at(10, 10);
    // The second press of a double click arrives as MouseButtonDblClick instead of
    // MouseButtonPress; a button that ignored it would lose every second click of a fast user. On
    // release the set of held buttons is already empty.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, at, c.mapToGlobal(at), Qt::LeftButton,
                      t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&c, &e);
    }
    EXPECT_EQ(clicks, 2);  // a double click presses twice
    EXPECT_EQ(triggered, 2);
}

TEST(Button, StatesShowInThePicture) {
    for (const char* theme : {"Aluminum", "Default"}) {
        SCOPED_TRACE(theme);
        ThemeScope scope(theme);
        QWidget form;
        form.resize(120, 60);
        auto* b = new TTBYButton(&form);
        b->setText("OK");
        b->setGeometry(10, 10, 75, 25);
        auto* other = new TTBYButton(&form);
        other->setGeometry(10, 35, 10, 10);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, testsupport::kEventDeadlineMs));
        // With the focus elsewhere, a focus rectangle cannot be the reason why two of the pictures
        // differ.
        other->setFocus();
        const QImage normal = b->grab().toImage();
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QApplication::sendEvent(b, &enter);
        EXPECT_TRUE(b->Hot());
        const QImage hot = b->grab().toImage();
        EXPECT_NE(hot, normal);
        b->setDown(true);
        EXPECT_NE(b->grab().toImage(), hot);
        // Pressed and hot are both undone before the button is disabled, so the last comparison
        // shows the effect of disabling alone.
        b->setDown(false);
        QApplication::sendEvent(b, &leave);
        EXPECT_FALSE(b->Hot());
        b->setEnabled(false);
        EXPECT_NE(b->grab().toImage(), normal);
    }
}

TEST(Button, FocusRectangleFollowsTheTheme) {
    for (const char* theme : {"Aluminum", "MacOSx"}) {
        ThemeScope scope(theme);
        QWidget form;
        auto* b = new TTBYButton(&form);
        b->setGeometry(0, 0, 75, 25);
        auto* other = new TTBYButton(&form);
        other->setGeometry(0, 30, 75, 25);
        form.show();
        QApplication::setActiveWindow(&form);
        other->setFocus();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return other->hasFocus(); }));
        const QImage unfocused = b->grab().toImage();
        b->setFocus();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return b->hasFocus(); }));
        const bool changed = b->grab().toImage() != unfocused;
        // "MacOSx" is the theme whose record has FocusRects off, so gaining the focus must leave
        // its picture unchanged; with "Aluminum" it must change.
        EXPECT_EQ(changed, std::string(theme) != "MacOSx") << theme;
    }
}

// ---- splitter and header -----------------------------------------------------------

TEST(SplitterAndHeader, MouseStatesAndTheirPictures) {
    ThemeScope scope("Aluminum");
    TTBYSplitter split(Qt::Horizontal);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(200, 50);
    split.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split, testsupport::kEventDeadlineMs));
    int ups = 0;
    split.OnMouseUp = [&] { ++ups; };
    // QSplitter counts a hidden handle 0 before the first widget, so the one between the two
    // widgets has index 1.
    QSplitterHandle* h = split.handle(1);
    QTest::mousePress(h, Qt::LeftButton, {}, QPoint(1, 10));
    QTest::mouseRelease(h, Qt::LeftButton, {}, QPoint(1, 10));
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(h->grab().toImage().pixelColor(0, 5), CurrentTBXTheme().GetViewColor(tvtToolbar));

    QTreeView tree;
    QStandardItemModel model(1, 2);
    model.setHorizontalHeaderLabels({"Name", "Size"});
    tree.setModel(&model);
    auto* header = new TTBYHeaderView(Qt::Horizontal, &tree);
    tree.setHeader(header);
    tree.resize(300, 100);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree, testsupport::kEventDeadlineMs));
    const QPoint second(header->sectionViewportPosition(1) + 10, 5);
    QMouseEvent move(QEvent::MouseMove, second, header->viewport()->mapToGlobal(second),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header->viewport(), &move);
    EXPECT_EQ(header->HotSection(), 1);
    // Grabbed while the mouse is over section 1, so the pixel at (2, 2) in section 0 shows the
    // plain face colour. The press that follows hits section 0, and its picture has to be taken
    // before the release ends the pressed state.
    const QImage normal = header->viewport()->grab().toImage();
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    const QImage pressed = header->viewport()->grab().toImage();
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    // The pressed column shows the dock, the others the face colour.
    EXPECT_NE(pressed.pixelColor(2, 2), normal.pixelColor(2, 2));
    EXPECT_EQ(normal.pixelColor(2, 2), TColorToQColor(TBYThemeInfo().FaceColor));
}

// A window too narrow for its toolbar's buttons shows the toolbar's overflow
// button; a screen reader names it by what it does and of which toolbar,
// also after the toolbar is renamed.
TEST(ToolBar, OverflowButtonIsNamedForItsToolbar) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new TTBYToolBar("Commands", &window);
    layout->addWidget(bar);
    for (const char* text : {"Validate", "Expand selected", "Collapse all", "Save", "Exit"})
        bar->addAction(text);
    window.resize(60, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::kEventDeadlineMs));
    // This is the object name Qt itself gives the button that opens a toolbar's hidden actions.
    // The button belongs to Qt, so it can be found only by that name.
    auto* more = bar->findChild<QAbstractButton*>("qt_toolbar_ext_button");
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return more->isVisible(); }));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name),
              "Commands: more buttons");
    // The accessible name must follow the new title; a name set once when the toolbar was built
    // would still say "Commands".
    bar->setWindowTitle("Download sites");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name),
              "Download sites: more buttons");
}
