// The hidden "Includes" form: the image lists that toolbars, buttons and tab
// controls of many forms share, and the edit menu of every edit box, memo and
// combo box of the editors. Other forms keep pointers into it, so it is made
// before the first of them and lives until the program ends.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/controls/TBYTheme.h"

class QAction;
class QMenu;

// How many images each of the three PNG lists holds (indexes 0 to 91).
inline constexpr int IncludeImageCount = 92;

// The three sizes of the PNG lists, by resource name prefix.
enum class TIncludeImageSize { Small, Medium, Large };
// "IMG_SMALL_", "IMG_MEDIUM_", "IMG_LARGE_".
const char* IncludeImagePrefix(TIncludeImageSize Size);
// 16, 24, 32 logical pixels.
int IncludeImagePixels(TIncludeImageSize Size);

// The icon shipped for an index of the PNG lists; empty when the index has
// none.
QString IncludeIconName(int Index);
// The picture of resource Name ("IMG_SMALL_7") from the folder Root (the
// program's resources by default; tests point it elsewhere), drawn for a
// screen of device pixel ratio Ratio (2 and above take the double-size
// picture where one exists). A null pixmap when there is none.
QPixmap LoadIncludeImage(const QString& Name, const QString& Root = ":/includes",
                         qreal Ratio = 1.0);
// Clears List and fills it with IncludeImageCount slots from Root; a picture
// that cannot be loaded leaves its slot empty, so later indexes keep their
// place.
void FillIncludeImageList(TImageList& List, TIncludeImageSize Size,
                          const QString& Root = ":/includes", qreal Ratio = 1.0);

// What the edit menu can do with the control it was opened on.
enum class TEditControlKind { None, Edit, Memo, SpinEdit, ComboBox, RichEdit };
TEditControlKind EditControlKind(const QWidget* Control);

class TfrmIncludes : public QWidget {
public:
    explicit TfrmIncludes(QWidget* Parent = nullptr);

    TImageList ilPageControls;  // close, scroll left, scroll right
    TImageList isSpinButtons;   // up, down
    TImageList ilSmall;
    TImageList ilMedium;
    TImageList ilLarge;

    QMenu* pmEditors;
    QAction* tbxiUndo;
    QAction* tbxiCut;
    QAction* tbxiCopy;
    QAction* tbxiPaste;
    QAction* tbxiDelete;
    QAction* tbxiSelectAll;

    // Set while the long-text editor is open: no "Undo" in the menu of edits,
    // memos and rich edits.
    bool HideUndo = false;

    void FormCreate();
    // Gives Control the shared menu in place of Qt's own: a right click (or
    // the menu key) opens pmEditors on it. Combo and spin boxes take it on
    // their inner line edit, where the click lands.
    void AttachEditMenu(QWidget* Control);
    // Opens the menu for Control at GlobalPos (not waiting for it to close).
    void PopupEditMenu(QWidget* Control, const QPoint& GlobalPos);
    // The control the menu works on; not owned.
    QWidget* PopupComponent() const { return FPopupComponent; }
    void SetPopupComponent(QWidget* Control);

    void pmEditorsPopup();
    void tbxiUndoClick();
    void tbxiCutClick();
    void tbxiCopyClick();
    void tbxiPasteClick();
    void tbxiDeleteClick();
    void tbxiSelectAllClick();

private:
    // Guarded: the menu outlives the controls it is opened on.
    QPointer<QWidget> FPopupComponent;
};

// The one instance (nullptr before CreateIncludesForm and after
// FreeIncludesForm). The start-up makes it before the core's start-up and
// frees it when that fails.
extern TfrmIncludes* frmIncludes;
TfrmIncludes* CreateIncludesForm();
void FreeIncludesForm();
