#include "desktop/editors/dialogs/unitIncludes.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "base/controls/unitStdMessages.h"

namespace {

// The icon behind each index of the PNG lists: an Adwaita symbolic icon
// (desktop/editors/dialogs/icons, copied by scripts/copy-icons) and the colour it is
// drawn in. Symbolic icons are one-colour masks, so the colour is ours: the
// Tango palette, blue for moving, green for making, red for removing and
// stopping. Indexes not listed have no picture and stay empty slots.
struct IconRow {
    int Index;
    const char* Name;
    QRgb Tint;
};
constexpr QRgb kInk = 0xFF3D4548, kBlue = 0xFF3465A4, kGreen = 0xFF4E9A06, kRed = 0xFFCC0000,
               kOrange = 0xFFCE5C00, kYellow = 0xFFC4A000;
constexpr IconRow kIncludeIcons[] = {
    IconRow{7, "document-edit", kInk},         // Edit
    IconRow{14, "object-select", kGreen},      // Validate
    IconRow{16, "preferences-system", kInk},   // Preferences
    IconRow{25, "document-save", kBlue},       // Save and exit
    IconRow{27, "edit-copy", kInk},            // Copy, Clone
    IconRow{30, "go-home", kBlue},             // Home
    IconRow{32, "edit-delete", kRed},          // Delete
    IconRow{33, "document-new", kGreen},       // New company, new product
    IconRow{34, "mail-send", kBlue},           // Submit
    IconRow{35, "help-browser", kBlue},        // Help
    IconRow{37, "dialog-information", kBlue},  // issue column of the field tree
    IconRow{48, "view-refresh", kBlue},        // Refresh
    IconRow{49, "window-close", kRed},         // Cancel
    IconRow{56, "application-exit", kInk},     // Exit
    IconRow{58, "help-about", kBlue},          // About, hint of a task
    IconRow{60, "process-stop", kRed},         // Stop
    IconRow{64, "go-next", kBlue},             // Forward
    IconRow{65, "go-previous", kBlue},         // Backward
    IconRow{73, "web-browser", kBlue},         // browse, verify link, site links
    IconRow{74, "send-to", kBlue},             // Upload
    IconRow{81, "dialog-warning", kOrange},    // Bug report
    IconRow{85, "document-save-as", kInk},     // Export, Generate PAD
    IconRow{86, "document-open", kInk},        // Import
    IconRow{87, "starred", kYellow},           // the active product
    IconRow{89, "edit-paste", kInk},           // Paste
};
// The glyphs of the tab controls and the list-ordering buttons.
constexpr IconRow kPageControlIcons[] = {
    IconRow{0, "window-close", kInk}, IconRow{1, "pan-start", kInk}, IconRow{2, "pan-end", kInk}};
constexpr IconRow kSpinIcons[] = {IconRow{0, "pan-up", kInk}, IconRow{1, "pan-down", kInk}};

const IconRow* FindRow(int index) {
    for (const auto& r : kIncludeIcons)
        if (r.Index == index) return &r;
    return nullptr;
}

// The mask at Path drawn in Tint; null when the file cannot be read.
QPixmap TintedIcon(const QString& path, QRgb tint) {
    QImage mask(path);
    if (mask.isNull()) return {};
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(0, 0, mask);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), QColor::fromRgba(tint));
    p.end();
    return QPixmap::fromImage(out);
}

// The picture of one icon at Pixels logical pixels; the double size where
// the screen needs it and the file exists.
QPixmap IconPixmap(const QString& root, const char* name, QRgb tint, int pixels, qreal ratio) {
    if (ratio >= 2.0) {
        QPixmap big = TintedIcon(QString("%1/%2/%3.png").arg(root).arg(pixels * 2).arg(name), tint);
        if (!big.isNull()) {
            big.setDevicePixelRatio(2.0);
            return big;
        }
    }
    return TintedIcon(QString("%1/%2/%3.png").arg(root).arg(pixels).arg(name), tint);
}

template <size_t N>
void FillGlyphList(TImageList& list, const IconRow (&rows)[N], int pixels) {
    list.Width = list.Height = pixels;
    list.Images.clear();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    for (const auto& r : rows)
        list.Images.push_back(IconPixmap(":/includes", r.Name, r.Tint, pixels, ratio));
}

// The inner line edit of a spin box (Qt keeps its accessor protected).
QLineEdit* SpinLineEdit(const QWidget* spin) {
    return spin->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
}

// The line edit an edit-like control types into; nullptr for memos and rich
// edits, and for a combo box without one.
QLineEdit* LineOf(QWidget* control) {
    if (auto* e = qobject_cast<QLineEdit*>(control)) return e;
    if (auto* c = qobject_cast<QComboBox*>(control)) return c->lineEdit();
    if (qobject_cast<QAbstractSpinBox*>(control)) return SpinLineEdit(control);
    return nullptr;
}

// Text on the clipboard; false when the clipboard cannot be reached. An
// empty clipboard has no data at all on some platforms: that is no text,
// not an error.
bool ClipboardHoldsText(bool& holds) {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) return false;
    const QMimeData* data = cb->mimeData();
    holds = data && data->hasText() && !data->text().isEmpty();
    return true;
}

}  // namespace

const char* IncludeImagePrefix(TIncludeImageSize Size) {
    switch (Size) {
        case TIncludeImageSize::Small:
            return "IMG_SMALL_";
        case TIncludeImageSize::Medium:
            return "IMG_MEDIUM_";
        case TIncludeImageSize::Large:
            return "IMG_LARGE_";
    }
    return "";
}

int IncludeImagePixels(TIncludeImageSize Size) {
    switch (Size) {
        case TIncludeImageSize::Small:
            return 16;
        case TIncludeImageSize::Medium:
            return 24;
        case TIncludeImageSize::Large:
            return 32;
    }
    return 16;
}

QString IncludeIconName(int Index) {
    const IconRow* r = FindRow(Index);
    return r ? QString(r->Name) : QString();
}

QPixmap LoadIncludeImage(const QString& Name, const QString& Root, qreal Ratio) {
    for (auto size :
         {TIncludeImageSize::Small, TIncludeImageSize::Medium, TIncludeImageSize::Large}) {
        const QString prefix = IncludeImagePrefix(size);
        if (!Name.startsWith(prefix)) continue;
        bool ok = false;
        const int index = Name.mid(prefix.size()).toInt(&ok);
        const IconRow* r = ok ? FindRow(index) : nullptr;
        if (!r) return {};
        return IconPixmap(Root, r->Name, r->Tint, IncludeImagePixels(size), Ratio);
    }
    return {};
}

void FillIncludeImageList(TImageList& List, TIncludeImageSize Size, const QString& Root,
                          qreal Ratio) {
    const int pixels = IncludeImagePixels(Size);
    List.Width = List.Height = pixels;
    List.Images.clear();
    List.Images.reserve(IncludeImageCount);
    for (int i = 0; i < IncludeImageCount; ++i) {
        QPixmap p = LoadIncludeImage(IncludeImagePrefix(Size) + QString::number(i), Root, Ratio);
        if (p.isNull()) {
            // An empty slot of the list's size: painting it draws nothing.
            p = QPixmap(pixels, pixels);
            p.fill(Qt::transparent);
        }
        List.Images.push_back(std::move(p));
    }
}

TEditControlKind EditControlKind(const QWidget* Control) {
    if (!Control) return TEditControlKind::None;
    if (qobject_cast<const QComboBox*>(Control)) return TEditControlKind::ComboBox;
    if (qobject_cast<const QAbstractSpinBox*>(Control)) return TEditControlKind::SpinEdit;
    if (qobject_cast<const QLineEdit*>(Control)) return TEditControlKind::Edit;
    if (qobject_cast<const QPlainTextEdit*>(Control)) return TEditControlKind::Memo;
    if (qobject_cast<const QTextEdit*>(Control)) return TEditControlKind::RichEdit;
    return TEditControlKind::None;
}

// ---- the form ---------------------------------------------------------------------------

TfrmIncludes::TfrmIncludes(QWidget* Parent) : QWidget(Parent) {
    setObjectName("frmIncludes");
    setWindowTitle("Includes");
    pmEditors = new QMenu(this);
    pmEditors->setObjectName("pmEditors");
    auto add = [this](const char* name, const char* caption, void (TfrmIncludes::*click)()) {
        QAction* a = pmEditors->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
        return a;
    };
    tbxiUndo = add("tbxiUndo", "Undo", &TfrmIncludes::tbxiUndoClick);
    pmEditors->addSeparator();
    tbxiCut = add("tbxiCut", "Cut", &TfrmIncludes::tbxiCutClick);
    tbxiCopy = add("tbxiCopy", "Copy", &TfrmIncludes::tbxiCopyClick);
    tbxiPaste = add("tbxiPaste", "Paste", &TfrmIncludes::tbxiPasteClick);
    tbxiDelete = add("tbxiDelete", "Delete", &TfrmIncludes::tbxiDeleteClick);
    pmEditors->addSeparator();
    tbxiSelectAll = add("tbxiSelectAll", "Select All", &TfrmIncludes::tbxiSelectAllClick);
    connect(pmEditors, &QMenu::aboutToShow, this, [this] { pmEditorsPopup(); });
    FormCreate();
}

void TfrmIncludes::FormCreate() {
    HideUndo = false;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    FillIncludeImageList(ilSmall, TIncludeImageSize::Small, ":/includes", ratio);
    FillIncludeImageList(ilMedium, TIncludeImageSize::Medium, ":/includes", ratio);
    FillIncludeImageList(ilLarge, TIncludeImageSize::Large, ":/includes", ratio);
    FillGlyphList(ilPageControls, kPageControlIcons, 16);
    FillGlyphList(isSpinButtons, kSpinIcons, 16);
}

void TfrmIncludes::AttachEditMenu(QWidget* Control) {
    if (!Control) return;
    QWidget* target = Control;
    if (auto* line = LineOf(Control); line && line != Control) target = line;
    target->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(target, &QWidget::customContextMenuRequested, this,
            [this, Control, target](QPoint pos) {
                // Scroll areas report the position in their viewport.
                QWidget* from = target;
                if (auto* area = qobject_cast<QAbstractScrollArea*>(target))
                    from = area->viewport();
                PopupEditMenu(Control, from->mapToGlobal(pos));
            });
}

void TfrmIncludes::PopupEditMenu(QWidget* Control, const QPoint& GlobalPos) {
    SetPopupComponent(Control);
    pmEditors->popup(GlobalPos);
}

void TfrmIncludes::SetPopupComponent(QWidget* Control) {
    FPopupComponent = Control;
}

void TfrmIncludes::pmEditorsPopup() {
    QWidget* c = FPopupComponent;
    const TEditControlKind kind = EditControlKind(c);
    if (kind == TEditControlKind::None) return;

    bool undoable = false, selected = false, hasText = false;
    switch (kind) {
        case TEditControlKind::Edit:
        case TEditControlKind::SpinEdit:
        case TEditControlKind::ComboBox:
            if (QLineEdit* e = LineOf(c)) {
                undoable = e->isUndoAvailable();
                selected = e->hasSelectedText();
                hasText = !e->text().isEmpty();
            } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
                hasText = !combo->currentText().isEmpty();
            }
            break;
        case TEditControlKind::Memo: {
            auto* m = static_cast<QPlainTextEdit*>(c);
            undoable = m->document()->isUndoAvailable();
            selected = m->textCursor().hasSelection();
            hasText = !m->document()->isEmpty();
            break;
        }
        case TEditControlKind::RichEdit: {
            auto* r = static_cast<QTextEdit*>(c);
            undoable = r->document()->isUndoAvailable();
            selected = r->textCursor().hasSelection();
            hasText = !r->document()->isEmpty();
            break;
        }
        case TEditControlKind::None:
            break;
    }

    const bool combo = kind == TEditControlKind::ComboBox;
    tbxiUndo->setVisible(!combo && !HideUndo);
    tbxiUndo->setEnabled(!combo && undoable);
    tbxiCut->setEnabled(selected);
    tbxiCopy->setEnabled(selected);
    tbxiDelete->setEnabled(selected);
    tbxiSelectAll->setEnabled(hasText);

    bool holds = false;
    if (ClipboardHoldsText(holds)) {
        tbxiPaste->setEnabled(holds);
    } else {
        tbxiPaste->setEnabled(false);
        // A rich edit has its own paste path that copes without a readable
        // clipboard; telling the user would only confuse.
        if (kind != TEditControlKind::RichEdit)
            ShowError("Unable to read data from clipboard!", "Close");
    }
}

namespace {

// Runs a command on whichever kind of editor Control is: Line on the line
// edit of edits, spin edits and combo boxes, Memo and Rich on those.
template <class LineOp, class MemoOp, class RichOp>
void OnEditor(QWidget* Control, LineOp Line, MemoOp Memo, RichOp Rich) {
    switch (EditControlKind(Control)) {
        case TEditControlKind::Edit:
        case TEditControlKind::SpinEdit:
        case TEditControlKind::ComboBox:
            if (QLineEdit* e = LineOf(Control)) Line(e);
            break;
        case TEditControlKind::Memo:
            Memo(static_cast<QPlainTextEdit*>(Control));
            break;
        case TEditControlKind::RichEdit:
            Rich(static_cast<QTextEdit*>(Control));
            break;
        case TEditControlKind::None:
            break;
    }
}

// A combo box's own clipboard path: its selected text as plain text. False
// when the clipboard cannot be written (the user has been told).
bool CopyComboSelection(QLineEdit* e) {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb) {
        ShowError("Unable to write data to clipboard!", "Close");
        return false;
    }
    cb->setText(e->selectedText());
    return true;
}

}  // namespace

void TfrmIncludes::tbxiUndoClick() {
    if (EditControlKind(FPopupComponent) == TEditControlKind::ComboBox) return;
    OnEditor(
        FPopupComponent, [](QLineEdit* e) { e->undo(); }, [](QPlainTextEdit* m) { m->undo(); },
        [](QTextEdit* r) { r->undo(); });
}

void TfrmIncludes::tbxiCutClick() {
    if (EditControlKind(FPopupComponent) == TEditControlKind::ComboBox) {
        QLineEdit* e = LineOf(FPopupComponent);
        if (e && CopyComboSelection(e)) e->insert(QString());
        return;
    }
    OnEditor(
        FPopupComponent, [](QLineEdit* e) { e->cut(); }, [](QPlainTextEdit* m) { m->cut(); },
        [](QTextEdit* r) { r->cut(); });
}

void TfrmIncludes::tbxiCopyClick() {
    if (EditControlKind(FPopupComponent) == TEditControlKind::ComboBox) {
        if (QLineEdit* e = LineOf(FPopupComponent)) CopyComboSelection(e);
        return;
    }
    OnEditor(
        FPopupComponent, [](QLineEdit* e) { e->copy(); }, [](QPlainTextEdit* m) { m->copy(); },
        [](QTextEdit* r) { r->copy(); });
}

void TfrmIncludes::tbxiPasteClick() {
    if (EditControlKind(FPopupComponent) == TEditControlKind::ComboBox) {
        QLineEdit* e = LineOf(FPopupComponent);
        if (!e) return;
        QClipboard* cb = QGuiApplication::clipboard();
        if (!cb) {
            ShowError("Unable to read data from clipboard!", "Close");
            return;
        }
        e->insert(cb->text());
        return;
    }
    OnEditor(
        FPopupComponent, [](QLineEdit* e) { e->paste(); }, [](QPlainTextEdit* m) { m->paste(); },
        [](QTextEdit* r) { r->paste(); });
}

void TfrmIncludes::tbxiDeleteClick() {
    OnEditor(
        FPopupComponent,
        [](QLineEdit* e) {
            if (e->hasSelectedText()) e->del();
        },
        [](QPlainTextEdit* m) { m->textCursor().removeSelectedText(); },
        [](QTextEdit* r) { r->textCursor().removeSelectedText(); });
}

void TfrmIncludes::tbxiSelectAllClick() {
    OnEditor(
        FPopupComponent, [](QLineEdit* e) { e->selectAll(); },
        [](QPlainTextEdit* m) { m->selectAll(); }, [](QTextEdit* r) { r->selectAll(); });
}

// ---- the instance -------------------------------------------------------------------------

TfrmIncludes* frmIncludes = nullptr;

TfrmIncludes* CreateIncludesForm() {
    if (!frmIncludes) frmIncludes = new TfrmIncludes();
    return frmIncludes;
}

void FreeIncludesForm() {
    delete frmIncludes;
    frmIncludes = nullptr;
}
