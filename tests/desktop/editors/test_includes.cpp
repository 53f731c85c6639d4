// The shared image lists and the edit menu of the editors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>

#include "base/controls/TBYControls.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "tests/support/QtTestSupport.h"

namespace {

// Tells whether a pixmap has at least one pixel that isn't fully transparent. The conversion to
// ARGB32 gives each pixel an alpha value whatever the source format. Colour doesn't matter, so
// opaque white counts; a null pixmap has no rows to scan and gives false.
bool HasInk(const QPixmap& p) {
    const QImage img = p.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) return true;
    return false;
}

// The form is a global that the tests share. Settings left on it carry over to whoever uses it
// next, which is why HideUndo is put back after use.
TfrmIncludes& Includes() {
    CreateIncludesForm();
    return *frmIncludes;
}

TEST(IncludeImages, EveryIndexTheTableNamesShipsInAllSizes) {
    auto& f = Includes();
    for (const TImageList* list : {&f.ilSmall, &f.ilMedium, &f.ilLarge}) {
        ASSERT_EQ(list->Count(), IncludeImageCount);
        for (int i = 0; i < IncludeImageCount; ++i) {
            EXPECT_EQ(list->Images[size_t(i)].size(), QSize(list->Width, list->Height)) << i;
            // Checked in both directions: a named index must show something, and an unnamed one
            // must be blank, though the size check above still demands a full-size picture for it.
            EXPECT_EQ(HasInk(list->Images[size_t(i)]), !IncludeIconName(i).isEmpty())
                << "index " << i << " of the " << list->Width << " px list";
        }
    }
    EXPECT_EQ(f.ilSmall.Width, 16);
    EXPECT_EQ(f.ilMedium.Width, 24);
    EXPECT_EQ(f.ilLarge.Width, 32);
    // The indexes the forms use have pictures.
    for (int i : {7,  14, 25, 27, 30, 32, 33, 34, 35, 37, 48, 49,
                  56, 58, 60, 64, 65, 73, 74, 81, 85, 86, 87, 89})
        EXPECT_TRUE(HasInk(f.ilSmall.Images[size_t(i)])) << i;
    ASSERT_EQ(f.ilPageControls.Count(), 3);
    ASSERT_EQ(f.isSpinButtons.Count(), 2);
    EXPECT_TRUE(HasInk(f.ilPageControls.Images[2]));
    EXPECT_TRUE(HasInk(f.isSpinButtons.Images[1]));

    // High-DPI screens get the double-size picture at the same logical size.
    const QPixmap big = LoadIncludeImage("IMG_SMALL_7", ":/includes", 2.0);
    // At scale 2.0 the 16-pixel picture has 32 real pixels a side, and 32 / 2.0 gives the logical
    // 16.
    EXPECT_EQ(big.size(), QSize(32, 32));
    EXPECT_EQ(big.deviceIndependentSize(), QSizeF(16, 16));
    // The loader returns a null pixmap for an index without a picture or an unknown size name;
    // it's the list filling that puts a transparent picture in such a slot.
    EXPECT_TRUE(LoadIncludeImage("IMG_SMALL_8").isNull());
    EXPECT_TRUE(LoadIncludeImage("IMG_HUGE_7").isNull());
}

TEST(IncludeImages, AMissingPictureLeavesAnEmptySlotAndLaterIndexesKeepTheirPlace) {
    // A resource folder in which the picture of index 14 is missing.
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/16");
    // Index 14 lies between the two copied ones, so a list that skipped the gap would move picture
    // 32 to a lower index.
    for (int i : {7, 32})
        ASSERT_TRUE(QFile::copy(QString(":/includes/16/%1.png").arg(IncludeIconName(i)),
                                QString("%1/16/%2.png").arg(dir.path(), IncludeIconName(i))));
    TImageList list;
    list.Images.resize(5);  // filling starts from a cleared list
    FillIncludeImageList(list, TIncludeImageSize::Small, dir.path());
    ASSERT_EQ(list.Count(), IncludeImageCount);
    EXPECT_TRUE(HasInk(list.Images[7]));
    EXPECT_FALSE(HasInk(list.Images[14]));
    EXPECT_EQ(list.Images[14].size(), QSize(16, 16));
    EXPECT_TRUE(HasInk(list.Images[32]));
    EXPECT_EQ(list.Images[32].toImage(), Includes().ilSmall.Images[32].toImage());
}

// ---- the edit menu ----------------------------------------------------------------------------

struct MenuState {
    bool undoVisible, undoEnabled, cut, copy, paste, del, selectAll;
};

// Runs the menu's opening handler without showing the menu. The component has to be set first,
// because the handler sets the items from it. The result is a copy, so it stays valid when the
// next call changes the shared items.
MenuState Popup(QWidget* control) {
    auto& f = Includes();
    f.SetPopupComponent(control);
    f.pmEditorsPopup();
    // Filled by position, in the order of MenuState's members. All are bool, so a swapped pair
    // would compile and mislead the tests.
    return {f.tbxiUndo->isVisible(),     f.tbxiUndo->isEnabled(),  f.tbxiCut->isEnabled(),
            f.tbxiCopy->isEnabled(),     f.tbxiPaste->isEnabled(), f.tbxiDelete->isEnabled(),
            f.tbxiSelectAll->isEnabled()};
}

TEST(EditMenu, StateFollowsTheControlKind) {
    auto& f = Includes();
    QApplication::clipboard()->setText("pasted");

    TTBYEdit edit;
    edit.setText("Привет world");
    // Selects the six Cyrillic letters, which the insert replaces; the text is then Hello, two
    // spaces and world, and the next selection covers Hello.
    edit.setSelection(0, 6);
    edit.insert("Hello ");  // something to undo
    edit.setSelection(0, 5);
    auto s = Popup(&edit);
    EXPECT_TRUE(s.undoVisible && s.undoEnabled && s.cut && s.copy && s.paste && s.del &&
                s.selectAll);

    TTBYMemo memo;
    s = Popup(&memo);  // empty, nothing done yet
    EXPECT_TRUE(s.undoVisible);
    EXPECT_FALSE(s.undoEnabled || s.cut || s.copy || s.del || s.selectAll);
    EXPECT_TRUE(s.paste);

    QComboBox combo;
    combo.setEditable(true);
    combo.setEditText("Windows");
    combo.lineEdit()->setSelection(0, 3);
    combo.lineEdit()->insert("X");  // the combo's line edit could undo, the menu still hides it
    s = Popup(&combo);
    EXPECT_FALSE(s.undoVisible);
    EXPECT_FALSE(s.cut || s.copy || s.del);  // no selection now
    EXPECT_TRUE(s.selectAll && s.paste);

    QSpinBox spin;
    spin.setValue(42);
    s = Popup(&spin);
    EXPECT_TRUE(s.undoVisible && s.selectAll);

    TTBYTntRichEdit rich;
    rich.setPlainText("日本語");
    rich.selectAll();
    s = Popup(&rich);
    EXPECT_TRUE(s.undoVisible && s.copy && s.selectAll);

    // While the long-text editor is open: no Undo for edits, memos and rich
    // edits; back after it closes.
    f.HideUndo = true;
    EXPECT_FALSE(Popup(&edit).undoVisible);
    EXPECT_FALSE(Popup(&memo).undoVisible);
    EXPECT_FALSE(Popup(&rich).undoVisible);
    f.HideUndo = false;
    EXPECT_TRUE(Popup(&edit).undoVisible);

    // Another kind of control leaves the items as they were.
    QApplication::clipboard()->clear();
    QWidget plain;
    // The clipboard is now empty, so Paste can only still be on if the handler left the items from
    // the last edit popup untouched.
    s = Popup(&plain);
    EXPECT_TRUE(s.undoVisible && s.paste);
    // The form outlives the local controls above, so it must not keep pointing at one of them.
    f.SetPopupComponent(nullptr);
}

TEST(EditMenu, ComboCopyCutPasteWorkOnItsSelection) {
    auto& f = Includes();
    QComboBox combo;
    combo.setEditable(true);
    combo.setEditText("Windows XP");
    combo.lineEdit()->setSelection(8, 2);
    f.SetPopupComponent(&combo);
    f.pmEditorsPopup();
    ASSERT_TRUE(f.tbxiCopy->isEnabled());
    QApplication::clipboard()->setText("old");
    f.tbxiCopy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "XP");
    EXPECT_EQ(combo.currentText(), "Windows XP");

    combo.lineEdit()->setSelection(0, 8);
    f.tbxiCutClick();
    EXPECT_EQ(QApplication::clipboard()->text(), "Windows ");
    EXPECT_EQ(combo.currentText(), "XP");

    QApplication::clipboard()->setText("Vista ");
    combo.lineEdit()->setCursorPosition(0);
    f.tbxiPasteClick();
    EXPECT_EQ(combo.currentText(), "Vista XP");

    combo.lineEdit()->setSelection(0, 6);
    f.tbxiDeleteClick();
    EXPECT_EQ(combo.currentText(), "XP");
    f.tbxiSelectAllClick();
    EXPECT_EQ(combo.lineEdit()->selectedText(), "XP");
    // Delete without a selection removes nothing (the menu disables it; a
    // stray call must not eat a character).
    combo.lineEdit()->setCursorPosition(0);
    // QLineEdit's own del() with nothing selected removes the character after the cursor. With the
    // cursor at 0 that would leave P, so this position would show it.
    f.tbxiDeleteClick();
    EXPECT_EQ(combo.currentText(), "XP");
    f.SetPopupComponent(nullptr);
}

TEST(EditMenu, RightClickOpensTheSharedMenuOnTheControl) {
    auto& f = Includes();
    QWidget form;
    form.setWindowTitle("Edit menu");
    auto* layout = new QHBoxLayout(&form);
    auto* combo = new QComboBox(&form);
    combo->setEditable(true);
    combo->setEditText("Shareware");
    auto* memo = new TTBYMemo(&form);
    memo->setPlainText("A memo with text");
    layout->addWidget(combo);
    layout->addWidget(memo);
    f.AttachEditMenu(combo);
    f.AttachEditMenu(memo);
    form.resize(420, 220);
    form.show();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return form.isVisible(); }));

    // The event goes to the combo's inner line edit, which is what a real click hits, yet the menu
    // must report the combo itself as its component.
    QContextMenuEvent onCombo(QContextMenuEvent::Mouse, QPoint(5, 5),
                              combo->lineEdit()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(combo->lineEdit(), &onCombo);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f.pmEditors->isVisible(); }));
    EXPECT_EQ(f.PopupComponent(), combo);
    EXPECT_FALSE(f.tbxiUndo->isVisible());
    // Hidden again so that the next wait for visibility is answered by the memo's menu and not by
    // this one.
    f.pmEditors->hide();

    memo->selectAll();
    QContextMenuEvent onMemo(QContextMenuEvent::Mouse, QPoint(10, 10),
                             memo->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(memo->viewport(), &onMemo);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f.pmEditors->isVisible(); }));
    EXPECT_EQ(f.PopupComponent(), memo);
    EXPECT_TRUE(f.tbxiUndo->isVisible());
    EXPECT_TRUE(f.tbxiCopy->isEnabled());
    qtsupport::SaveScreen(f.pmEditors, "edit_menu");
    f.pmEditors->hide();
}

// The icon set as a reader checks it: every index of the three lists with
// its number.
TEST(IncludeImages, ContactSheet) {
    auto& f = Includes();
    // Rounds up so that a partly filled last row gets its space: 90 images, say, give 97 / 8 = 12
    // rows.
    const int cols = 8, cell = 80, rows = (IncludeImageCount + cols - 1) / cols;
    QWidget sheet;
    sheet.resize(cols * cell, rows * 56);
    QPixmap pm(sheet.size());
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setFont(QApplication::font());
    for (int i = 0; i < IncludeImageCount; ++i) {
        const int x = (i % cols) * cell, y = (i / cols) * 56;
        p.setPen(QColor(0xDD, 0xDD, 0xDD));
        // An outline drawn by drawRect is one pixel wider and taller than the size given, so 79 by
        // 55 fills the 80 by 56 cell exactly.
        p.drawRect(x, y, cell - 1, 55);
        p.setPen(Qt::black);
        p.drawText(x + 4, y + 14, QString::number(i));
        // The offsets centre the three sizes on one line: 20 + 8, 16 + 12 and 12 + 16 all give 28.
        // Across, they occupy 4 to 20, 22 to 46 and 46 to 78 of the cell's 80 pixels.
        p.drawPixmap(x + 4, y + 20, f.ilSmall.Images[size_t(i)]);
        p.drawPixmap(x + 22, y + 16, f.ilMedium.Images[size_t(i)]);
        p.drawPixmap(x + 46, y + 12, f.ilLarge.Images[size_t(i)]);
    }
    p.end();
    QDir().mkpath(MV_SCREENS_DIR);
    EXPECT_TRUE(pm.save(QString(MV_SCREENS_DIR) + "/include_icons.png"));
}

}  // namespace
