/*
 * Builds, runs and ends the editor that sits over one field's value cell in the tree. PrepareEdit
 * reads the stored value, picks a kind of control and lays it out; the event filter then decides
 * which keys, clicks and wheel turns stay in the control and which go to the frame. EndEdit writes
 * the result back, except for the pseudo editor, whose dialogs store for themselves in
 * PseudoEditorClick. Node and Kind, set by PrepareEdit, steer the later steps, so it has to run
 * first. After a stored change the frame is told through ValueStored.
 */
#include "desktop/editors/profile/unitPropertyEditLink.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>

#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitVarilex.h"
#include "desktop/editors/dialogs/unitCharLimit.h"
#include "desktop/editors/dialogs/unitDlgCheckListBox.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/editors/profile/unitProfileEditor.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string S(const QString& Text) {
    return Text.toStdString();
}

// Blanks around the word and its case do not matter, so " true " counts; an empty or missing
// script value counts as false.
bool IsTrue(const std::string& Text) {
    return SameText(Trim(Text), "TRUE");
}

constexpr const char* kOSSupport = "Program_Info/Program_OS_Support";
constexpr const char* kSizeBytes = "Program_Info/File_Info/File_Size_Bytes";
constexpr const char* kSizeK = "Program_Info/File_Info/File_Size_K";
constexpr const char* kVideoFile = "Video/Video_Local_Machine_Video_File";
constexpr const char* kVideoThumbnail = "Video/Video_Local_Machine_Video_File_Thumbnail";
constexpr const char* kVideoSize = "Video/Video_File_Size_MB";
constexpr const char* kDesignedFilter = "Applications (*.exe *.zip);;All files (*)";
// Width in pixels of the Navigate and "..." buttons; the extra button is measured from its caption
// instead.
constexpr int kButtonWidth = 24;

// Day numbers count from 30 December 1899, so 2 is 1 January 1900 and 45000 is 15 March 2023. The
// cast drops a time of day: 45000.75 gives the same date as 45000.
QDate DateOf(double Days) {
    return QDate(1899, 12, 30).addDays(qint64(Days));
}

// The inverse of DateOf for whole days. Both must keep the same base date, or a date would shift
// each time it is edited and stored.
double DaysOf(const QDate& Date) {
    return double(QDate(1899, 12, 30).daysTo(Date));
}

}  // namespace

// The base class steps first, within the wide range PrepareEdit sets, and the result is then
// pulled into the limits. With limits 1 to 10, stepping up from 10 gives 11 and ends at 10;
// stepping down from a typed 50 gives 49 and ends at 10 too.
void TLimitSpinBox::stepBy(int Steps) {
    QSpinBox::stepBy(Steps);
    if (Low != 0 || High != 0) setValue(int(ClampToLimits(value(), Low, High)));
}

TPropertyEditLink::TPropertyEditLink(TfrmProfileEditor* Frame, QWidget* Parent)
    : QWidget(Parent), FFrame(Frame) {
    setObjectName("PropertyEditLink");
    // The link lies over the tree's cell and SetBounds leaves gaps of a pixel between the
    // controls; without its own background the cell beneath would show through there.
    setAutoFillBackground(true);
}

// The frame forgets the link here rather than on QObject::destroyed: by the
// time that is sent only the QWidget part is left, and the frame's pointer to
// the link may no longer be read as one.
TPropertyEditLink::~TPropertyEditLink() {
    FFrame->EditLinkGone(this);
}

// Fetched from the frame on each call and dereferenced unchecked, so the frame must have its
// fields for as long as an editor is in use.
TProfileFields& TPropertyEditLink::Fields() const {
    return *FFrame->Fields();
}

// Some controls are made of several widgets, and an event may arrive at an inner one, so the
// children are filtered as well. Only children present at the time of the call are covered: finish
// building a control before passing it here.
void TPropertyEditLink::Own(QWidget* Control) {
    Control->installEventFilter(this);
    for (QWidget* child : Control->findChildren<QWidget*>()) child->installEventFilter(this);
}

// ---- preparing --------------------------------------------------------------------

bool TPropertyEditLink::PrepareEdit(TEditorNode* AtNode, bool Shift) {
    // An exception while reading the field or building the control ends as false, the same answer
    // as for a field that has no editor.
    try {
        Node = AtNode;
        ShiftHeld = Shift;
        if (!Node || Node->Rec.Kind != 2) return false;
        const vtItemsRec& r = Node->Rec;
        TProfileFields& f = Fields();
        const std::string value = f.ReadNodeValue(r);
        Kind = EditorKindFor(f, r, ShiftHeld);
        const QString name = Q(r.Caption);
        switch (Kind) {
            case TInplaceEditorKind::LineEdit: {
                LineEdit = new QLineEdit(this);
                LineEdit->setObjectName("InplaceEdit");
                LineEdit->setFrame(false);
                // A missing or unreadable PC_MaxLength becomes -1 and sets no limit, and neither
                // does 0 or a number from 1000000 up; 255 limits the edit to 255 characters.
                if (const int64_t m = ParseIntLoose(f.NodeScriptValue(r, "PC_MaxLength"), -1);
                    m > 0 && m < 1000000)
                    SetCharLimit(LineEdit, int(m));
                std::u16string wide = UTF8ToWideString(value);
                FixTypography(wide, true);
                std::string shown = WideStringToUTF8(wide);
                // FixTypography has already turned each CR LF into a blank; this catches a CR or
                // LF standing alone. Going byte by byte is fine in UTF-8, where these two values
                // never occur inside a longer character.
                for (char& c : shown)
                    if (c == '\r' || c == '\n') c = ' ';
                LineEdit->setText(Q(shown));
                LineEdit->selectAll();
                Edit = LineEdit;
                break;
            }
            case TInplaceEditorKind::FixedCombo:
            case TInplaceEditorKind::Combo: {
                Combo = new QComboBox(this);
                Combo->setObjectName("InplaceCombo");
                Combo->setMaxVisibleItems(16);
                const bool fixed = Kind == TInplaceEditorKind::FixedCombo;
                Combo->setEditable(!fixed);
                const std::string mapping = f.NodeScriptValue(r, "PC_ValueVariantsMapping");
                int at = -1;
                const auto items = SplitVariants(f.NodeScriptValue(r, "PC_ValueVariants"));
                for (size_t i = 0; i < items.size(); ++i) {
                    Combo->addItem(Q(MappedCaption(mapping, items[i])));
                    // The list shows mapped captions, but the stored value is compared with the
                    // unmapped item. If the same item is listed twice, the first one is selected.
                    if (items[i] == value && at < 0) at = int(i);
                }
                // Qt selects the first item by itself when it is added to an empty box. Setting -1
                // here undoes that, so a stored value outside the list is not shown as the first
                // choice.
                Combo->setCurrentIndex(at);
                // An editable box can still show a value that is not in its list; a fixed one
                // stays blank, and EndEdit then leaves the stored value alone.
                if (!fixed && at < 0) Combo->setEditText(Q(value));
                Edit = Combo;
                break;
            }
            case TInplaceEditorKind::Date: {
                // Only the expiry date gets a check box, which lets the user say that there is no
                // date at all.
                const bool expire = r.ProfilePath == kExpireDateKey;
                if (expire) {
                    DateCheck = new QCheckBox(this);
                    DateCheck->setObjectName("InplaceDateCheck");
                    DateCheck->setAccessibleName(name + " set");
                }
                DateEdit = new QDateEdit(this);
                DateEdit->setObjectName("InplaceDate");
                DateEdit->setCalendarPopup(true);
                DateEdit->setDisplayFormat("dd-MM-yyyy");
                const double d = f.DateOfField(r.ProfilePath);
                // Anything below 1 means that no date is stored. The picker cannot be blank, so it
                // starts at today; for the expiry date it is also disabled until the box is
                // ticked.
                DateEdit->setDate(d >= 1 ? DateOf(d) : QDate::currentDate());
                if (DateCheck) {
                    DateCheck->setChecked(d >= 1);
                    DateEdit->setEnabled(d >= 1);
                    QObject::connect(DateCheck, &QCheckBox::toggled, DateEdit,
                                     &QWidget::setEnabled);
                    // The check box is a sibling of the date edit, not its child, so the Own(Edit)
                    // call at the end does not reach it.
                    Own(DateCheck);
                }
                Edit = DateEdit;
                break;
            }
            case TInplaceEditorKind::Mask: {
                LineEdit = new QLineEdit(this);
                LineEdit->setObjectName("InplaceMaskEdit");
                LineEdit->setFrame(false);
                // Kept in the member because EndEdit needs the same mask again to turn the
                // displayed text into the value to store.
                Mask = ConvertEditMask(f.NodeScriptValue(r, "PC_Mask"));
                LineEdit->setInputMask(Q(Mask.InputMask));
                LineEdit->setText(Q(value));
                Edit = LineEdit;
                break;
            }
            case TInplaceEditorKind::Spin: {
                SpinEdit = new TLimitSpinBox(this);
                SpinEdit->setObjectName("InplaceSpin");
                SpinEdit->setFrame(false);
                // The spin box itself accepts the whole int range, so that a number can be typed
                // freely. The field's limits are kept in Low and High and applied by stepBy and
                // EndEdit; if both script values are missing, both are 0 and there are no limits.
                SpinEdit->setRange(INT32_MIN, INT32_MAX);
                SpinEdit->Low = int(ParseIntLoose(f.NodeScriptValue(r, "PC_MinValue"), 0));
                SpinEdit->High = int(ParseIntLoose(f.NodeScriptValue(r, "PC_MaxValue"), 0));
                SpinEdit->setValue(int(StrToInt64Def(Trim(value), 0)));
                SpinEdit->selectAll();
                Edit = SpinEdit;
                break;
            }
            case TInplaceEditorKind::Pseudo: {
                InplacePropertyButton = new QPushButton("...", this);
                InplacePropertyButton->setObjectName("InplacePropertyButton");
                InplacePropertyButton->setAccessibleName("Edit " + name);
                QFont bold = InplacePropertyButton->font();
                bold.setBold(true);
                bold.setPixelSize(13);
                InplacePropertyButton->setFont(bold);
                Panel = new TTBYPanel(this);
                Panel->setObjectName("PseudoEditorPanel");
                Panel->SetBevelOuter(TBevelCut::bvNone);
                Panel->SetBevelInner(TBevelCut::bvLowered);
                Panel->SetColor(clWindow);
                PseudoEditorPnl = new QWidget(Panel);
                PseudoEditorPnl->setObjectName("PseudoEditorPnl");
                PseudoEditorPnl->setAutoFillBackground(true);
                PseudoEditorPnl->setBackgroundRole(QPalette::Base);
                PseudoEditor = new QLabel(PseudoEditorPnl);
                PseudoEditor->setObjectName("PseudoEditor");
                PseudoEditor->move(2, 0);
                PseudoEditor->setCursor(Qt::PointingHandCursor);
                SetLabel(value);
                QObject::connect(InplacePropertyButton, &QPushButton::clicked, this,
                                 [this] { PseudoEditorClick(); });
                // The panel, its inner widget and the label are not children of the button, so
                // Own(Edit) would miss them. Without the filter a click on the shown value would
                // not open the dialog.
                for (QWidget* w : {static_cast<QWidget*>(Panel), PseudoEditorPnl,
                                   static_cast<QWidget*>(PseudoEditor)})
                    w->installEventFilter(this);
                Edit = InplacePropertyButton;
                break;
            }
            default:
                return false;
        }
        Edit->setAccessibleName(name);
        Own(Edit);
        // MakeButtons has to come before SetBounds, which reads the finished width of the extra
        // button and leaves the value whatever the buttons do not take.
        MakeButtons();
        // Focus given to the link goes on to the control, so the caller need not know which kind
        // was built.
        setFocusProxy(Edit);
        SetBounds();
        return true;
    } catch (...) {
        return false;
    }
}

void TPropertyEditLink::MakeButtons() {
    const vtItemsRec& r = Node->Rec;
    if (r.Flags & nfURLButton) {
        NavigateButton = new QPushButton(this);
        NavigateButton->setObjectName("InplacePropertyButton2");
        NavigateButton->setToolTip("Navigate");
        NavigateButton->setAccessibleName("Navigate");
        // The icon at index 73 exists only if the list holds at least 74 images; otherwise an
        // arrow stands in for it.
        if (frmIncludes && frmIncludes->ilSmall.Count() > 73)
            NavigateButton->setIcon(QIcon(frmIncludes->ilSmall.Images[73]));
        else
            NavigateButton->setText("→");
        QObject::connect(NavigateButton, &QPushButton::clicked, this, [this] { NavigateClick(); });
        Own(NavigateButton);
        HasButtons = true;
    }
    const TExtraButtonSpec spec =
        ParseExtraButton(Fields().NodeEditorValue(r, "ShowExtraButton_1"));
    if (spec.Valid) {
        ExtraButton = new QPushButton(Q(spec.Caption), this);
        ExtraButton->setObjectName("ExtraButton1");
        ExtraButton->setProperty("Tag", spec.Tag);
        if (!Trim(spec.Hint).empty()) ExtraButton->setToolTip(Q(spec.Hint));
        // Caption width plus 10 pixels, and 24 more for an icon: a caption of 40 pixels gives 50,
        // or 74 with an image. The width is fixed here because SetBounds places the button by its
        // current width.
        int width = ExtraButton->fontMetrics().horizontalAdvance(Q(spec.Caption)) + 10;
        if (spec.Image >= 0 && frmIncludes && spec.Image < frmIncludes->ilSmall.Count()) {
            ExtraButton->setIcon(QIcon(frmIncludes->ilSmall.Images[size_t(spec.Image)]));
            width += 24;
        }
        ExtraButton->setFixedWidth(width);
        QObject::connect(ExtraButton, &QPushButton::clicked, this, [this] { ExtraButtonClick(); });
        Own(ExtraButton);
        HasButtons = true;
    }
    if (InplacePropertyButton) HasButtons = true;
}

// The buttons from the right: the extra button, Navigate, the "..." button;
// what remains is the value's.
void TPropertyEditLink::SetBounds() {
    int right = width();
    const int h = height();
    // Each button present takes its width and one pixel of gap from the right; an absent one takes
    // nothing. In a cell 300 wide with Navigate and "...", Navigate starts at 276, "..." at 251,
    // and the value gets the first 250 pixels, or 228 after an expiry check box.
    auto place = [&](QWidget* W, int Width) {
        if (!W) return;
        right -= Width;
        W->setGeometry(right, 0, Width, h);
        right -= 1;
    };
    if (ExtraButton) place(ExtraButton, ExtraButton->width());
    place(NavigateButton, kButtonWidth);
    place(InplacePropertyButton, kButtonWidth);
    QWidget* value = Panel ? static_cast<QWidget*>(Panel) : Edit;
    int left = 0;
    if (DateCheck) {
        DateCheck->setGeometry(2, 0, 20, h);
        left = 22;
    }
    if (value) value->setGeometry(left, 0, std::max(0, right - left + (HasButtons ? 0 : 0)), h);
    if (PseudoEditorPnl) {
        // The panel has no layout, so its contents are sized by hand, and only after the panel has
        // received its new geometry.
        PseudoEditorPnl->setGeometry(Panel->rect());
        PseudoEditor->setGeometry(2, 0, std::max(0, Panel->width() - 4), Panel->height());
    }
}

void TPropertyEditLink::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    SetBounds();
}

void TPropertyEditLink::SetLabel(const std::string& Text) {
    // Editors without a label ignore the call, so ShowStored and others may call it without
    // checking the kind.
    if (!PseudoEditor) return;
    QString shown = Q(Text);
    // The pair is replaced before the single characters; the other way round, a CR LF would turn
    // into two blanks.
    shown.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
    PseudoEditor->setText(shown);
}

// ---- keys -------------------------------------------------------------------------

bool TPropertyEditLink::TypeKey(QKeyEvent* Key) {
    if (Kind != TInplaceEditorKind::Pseudo || !Node) return false;
    // Combinations with Ctrl, Alt or Meta are left for shortcuts. Shift is not tested, since
    // capitals need it.
    if (Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = Key->text();
    // Space presses the "..." button like any button.
    if (text.isEmpty() || !text.at(0).isPrint() || text == " ") return false;
    // The dialog opens once the key's own handling is over, so that it does
    // not run inside the key event that asked for it. The keys typed after
    // this one are held from now on and go into it, in order, however soon
    // they come.
    if (FTyped.isEmpty()) {
        if (!FTypeAhead) FTypeAhead = std::make_unique<TTypeAhead>();
        // Started only by the first key, when FTyped is still empty, so "a" and "b" arriving here
        // before it fires open one dialog with "ab". FTyped is emptied before the dialog runs, so
        // that a later key can start a new one. As the link is the timer's context, nothing runs
        // if the link is gone by then.
        QTimer::singleShot(0, this, [this] {
            const QString typed = FTyped;
            FTyped.clear();
            PseudoEditorClick(typed);
        });
    }
    FTyped += text;
    return true;
}

// The date editor moves on to the next part by itself once a part is full
// ("15" of the day); the separator typed next ("15-03-2026") must not move
// it once more, or the month would go into the year.
bool TPropertyEditLink::DateSeparatorAlreadyMoved(const QKeyEvent* Key) {
    const QString text = Key->text();
    const QDateTimeEdit::Section typedInto = FDigitSection;
    // The remembered section serves one key only. After an arrow key or a first separator it is
    // empty, so the next separator reaches the date edit and moves it as usual.
    FDigitSection = QDateTimeEdit::NoSection;
    if (text.size() != 1) return false;
    if (text.at(0).isDigit()) {
        // The filter sees the key before the date edit does, so this is the section the digit goes
        // into, not the one the edit may jump to afterwards. For "15-" the day is noted at "5"; at
        // "-" the current section is already the month, and the separator is swallowed.
        FDigitSection = DateEdit->currentSection();
        return false;
    }
    if (!QString("-/.").contains(text.at(0))) return false;
    return typedInto != QDateTimeEdit::NoSection && DateEdit->currentSection() != typedInto;
}

bool TPropertyEditLink::HandleKey(QObject* Object, QKeyEvent* Key) {
    // Comes first, so that a printable key on a pseudo editor is taken as text for its dialog. For
    // the other kinds TypeKey returns false at once.
    if (TypeKey(Key)) return true;
    if (DateEdit &&
        (Object == DateEdit || DateEdit->isAncestorOf(qobject_cast<QWidget*>(Object))) &&
        DateSeparatorAlreadyMoved(Key))
        return true;
    const int k = Key->key();
    if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        // The pseudo editor's button opens its dialog on a press of its own;
        // Enter moves on as everywhere else.
        FFrame->EditorEnter();
        return true;
    }
    if (k == Qt::Key_Escape) {
        // Escape on the "..." button is swallowed here without reaching the frame's EditorEscape.
        if (Object == InplacePropertyButton) return true;
        FFrame->EditorEscape();
        return true;
    }
    // Plain Up and Down move to another field of the tree, even from a closed combo box. They stay
    // with the control where they have a use of their own: in an open list, in an open calendar,
    // and in a spin edit, where they step the number.
    if ((k == Qt::Key_Up || k == Qt::Key_Down) &&
        !(Key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        if (Combo && Combo->view()->isVisible()) return false;
        if (DateEdit && DateEdit->calendarWidget() && DateEdit->calendarWidget()->isVisible())
            return false;
        if (SpinEdit &&
            (Object == SpinEdit || SpinEdit->isAncestorOf(qobject_cast<QWidget*>(Object))))
            return false;
        FFrame->EditorMoveSelection(k);
        return true;
    }
    return false;
}

bool TPropertyEditLink::eventFilter(QObject* Object, QEvent* Event) {
    switch (Event->type()) {
        case QEvent::KeyPress:
            if (HandleKey(Object, static_cast<QKeyEvent*>(Event))) return true;
            break;
        case QEvent::MouseButtonRelease:
            if (Object == Panel || Object == PseudoEditorPnl || Object == PseudoEditor) {
                // Delayed until the mouse event has been dealt with, so that the dialog's own
                // event loop does not run inside its delivery.
                QTimer::singleShot(0, this, [this] { PseudoEditorClick(); });
                return true;
            }
            break;
        case QEvent::Wheel:
            // The wheel scrolls the tree; it never turns a closed combo box
            // or a spin edit under the mouse to another value.
            if (!(Combo && Combo->view()->isVisible())) {
                FFrame->ScrollTreeByWheel(static_cast<QWheelEvent*>(Event));
                return true;
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(Object, Event);
}

// ---- ending -----------------------------------------------------------------------

bool TPropertyEditLink::EndEdit() {
    try {
        if (!Node) return false;
        // Each case that stores goes on to ValueStored below; a case that returns by itself leaves
        // the stored value and the frame untouched.
        const vtItemsRec& r = Node->Rec;
        TProfileFields& f = Fields();
        switch (Kind) {
            case TInplaceEditorKind::LineEdit:
                f.WriteNodeValue(r, StoredLineText(S(LineEdit->text()),
                                                   IsTrue(f.NodeScriptValue(r, "PC_MultiLine"))));
                break;
            case TInplaceEditorKind::FixedCombo:
                // Nothing chosen (a stored value outside the list): moving
                // on must not wipe the value.
                if (Combo->currentIndex() < 0) return true;
                [[fallthrough]];
            case TInplaceEditorKind::Combo:
                // The box holds captions, so the text is mapped back to the stored form, the
                // reverse of MappedCaption in PrepareEdit.
                f.WriteNodeValue(r, MappedValue(f.NodeScriptValue(r, "PC_ValueVariantsMapping"),
                                                S(Combo->currentText())));
                break;
            case TInplaceEditorKind::Date: {
                // A date without a check box always counts as set. An unticked box stores 0, which
                // PrepareEdit later reads as no date.
                const bool on = !DateCheck || DateCheck->isChecked();
                const double d = DaysOf(DateEdit->date());
                f.SetDateOfField(r.ProfilePath, on && d >= 1 ? d : 0);
                break;
            }
            case TInplaceEditorKind::Mask:
                // With an input mask, text() leaves out the positions not filled in, while
                // displayText() keeps them, so the characters still line up with the mask.
                f.WriteNodeValue(r, MaskedText(Mask, LineEdit->displayText().toStdU16String()));
                break;
            case TInplaceEditorKind::Spin: {
                // Takes over what has been typed but not yet turned into a value. The limits come
                // after that: a typed 50 with limits 1 to 10 is stored as 10.
                SpinEdit->interpretText();
                const int64_t v = ClampToLimits(SpinEdit->value(), SpinEdit->Low, SpinEdit->High);
                f.WriteNodeValue(r, std::to_string(v));
                break;
            }
            case TInplaceEditorKind::Pseudo:
                return true;  // the dialogs store
            default:
                return false;
        }
        FFrame->ValueStored(Node);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the pseudo editor's dialogs ---------------------------------------------------

void TPropertyEditLink::PseudoEditorClick(const QString& Typed) {
    // The user types on into the dialog that opens here without waiting for
    // it: every key typed before it has the focus goes into it too.
    const std::unique_ptr<TTypeAhead> typeAhead =
        FTypeAhead ? std::move(FTypeAhead) : std::make_unique<TTypeAhead>();
    // typeAhead is a local that lives until this method returns, so it spans whichever dialog
    // opens below and is released on every way out, early returns and exceptions included.
    if (!Node || Kind != TInplaceEditorKind::Pseudo) return;
    try {
        const vtItemsRec& r = Node->Rec;
        TProfileFields& f = Fields();
        const std::string d = r.DefinitionPath;
        if (r.ValueKind == vkMultiSelect) {
            TStringList items;
            for (const auto& item : SplitVariants(f.NodeScriptValue(r, "PC_ValueVariants")))
                items.Add(item);
            const std::string delimiters = f.NodeScriptValue(r, "PC_ValueDelimiter");
            // Only the first character of the script value is used; without one the items are
            // joined with a comma.
            const char delimiter = delimiters.empty() ? ',' : delimiters[0];
            std::string caption = f.NodeEditorValue(r, "DialogCaption");
            if (Trim(caption).empty()) caption = "Please select...";
            std::unique_ptr<TdlgCheckListBox> own;
            TdlgCheckListBox* dlg = dlgCheckListBox;
            // The application's shared dialog is used if there is one; otherwise one is made for
            // this call, and own deletes it on return.
            if (!dlg) {
                own = std::make_unique<TdlgCheckListBox>(FFrame);
                dlg = own.get();
            }
            dlg->Execute(caption, &items, delimiter, f.ReadNodeValue(r), true);
            // The outcome is read from this global, not from Execute's result. Anything but mrOk
            // leaves the field as it was.
            if (CheckListLastResult != mrOk) return;
            TStringList checked;
            dlg->GetCheckedItems(&checked);
            std::string text;
            // The delimiter goes before every item but the first, so A and B with ";" give "A;B".
            // With nothing checked the text is empty, and that is stored as well.
            for (int i = 0; i < checked.Count(); ++i)
                text += (i ? std::string(1, delimiter) : "") + checked.Get(i);
            if (r.ProfilePath == kOSSupport) {
                std::string sorted;
                SortOSList(text, sorted);
                text = sorted;
            }
            f.WriteNodeValue(r, text);
            SetLabel(text);
            FFrame->ValueStored(Node);
            return;
        }
        if (r.ValueKind == vkString || r.ValueKind == vkUTF8String) {
            const TTextDialogArgs args = TextDialogArgs(f, r);
            std::u16string wide = UTF8ToWideString(f.ReadNodeValue(r));
            // In a single-line field CR LF pairs become blanks; a multi-line field keeps them. The
            // same is done again after the dialog, because the user may have typed or pasted such
            // characters there.
            FixTypography(wide, !args.MultiLine);
            // The typed key goes after the stored value: "Foo" and "b" open the dialog with
            // "Foob". This is a working copy, so when EditText returns false the key is lost and
            // the field keeps its value.
            std::string text = WideStringToUTF8(wide) + Typed.toStdString();
            if (!FFrame->EditText(args, text)) return;
            wide = UTF8ToWideString(text);
            FixTypography(wide, !args.MultiLine);
            text = Trim(WideStringToUTF8(wide));
            f.WriteNodeValue(r, text);
            SetLabel(text);
            FFrame->ValueStored(Node);
            return;
        }
        if (SameText(d, "PADFields->Virtual/Varilex")) {
            FFrame->EditVarilexSettings();
        } else if (SameText(d, "PADFields->Program_Info/Program_Categories")) {
            FFrame->EditCategories(r);
        } else if (LowerCase(d).rfind("padfields->virtual/externalpadextension/", 0) == 0) {
            // The prefix was compared in lower case, but the rest is cut from the original path,
            // so the extension's name keeps its own case.
            if (FFrame->EditExternalExtensionOf(
                    d.substr(std::string("PADFields->Virtual/ExternalPADExtension/").size())))
                f.MarkChanged();
        } else if (SameText(d, "PADFields->Virtual/Autosearch_Program_Name_Aliases") ||
                   SameText(d, "PADFields->Virtual/Autosearch_Program_Name_Negative_Aliases")) {
            if (!f.Product) return;
            const bool negative = LowerCase(d).find("negative") != std::string::npos;
            TStringList aliases, ignore;
            // Both lists are read although only one is edited, because PutProgramNameAliases below
            // takes the two together.
            GetProgramNameAliases(f.Product, &aliases, &ignore);
            TStringList& list = negative ? ignore : aliases;
            // A key typed on the row goes on after the names, as in any text.
            std::string text = list.Text() + Typed.toStdString();
            if (!FFrame->EditText(AliasDialogArgs(f, r), text)) return;
            if (negative) {
                // An unchanged list of negative names stops here, before the product is written or
                // the profile is marked as changed.
                if (Trim(text) == Trim(list.Text())) return;
                list.SetText(Trim(text));
            } else {
                list.SetText(text);
            }
            PutProgramNameAliases(f.Product, &aliases, &ignore);
            f.MarkChanged();
        } else {
            return;
        }
        // These rows show a text worked out from their definition path, so the label is built anew
        // after the dialog, not taken from what the user typed.
        SetLabel(f.VirtualFieldText(d));
        FFrame->ValueStored(Node);
    } catch (...) {}
}

// ---- the Navigate and extra buttons -------------------------------------------------

void TPropertyEditLink::NavigateClick() {
    if (!Node) return;
    // A line edit may hold an address that is not stored yet, and that is the one opened; the
    // other kinds use the stored value. A blank address does nothing.
    const std::string url =
        Trim(LineEdit && Kind == TInplaceEditorKind::LineEdit ? S(LineEdit->text())
                                                              : Fields().ReadNodeValue(Node->Rec));
    if (!url.empty()) FFrame->OpenAddress(url);
}

bool TPropertyEditLink::ChooseFile(const QString& Filter, const std::string& StartFile,
                                   std::string& Chosen) {
    // If the frame has a handler, it replaces the dialog entirely and its answer is passed on as
    // it is.
    if (FFrame->OnChooseFile) return FFrame->OnChooseFile(S(Filter), StartFile, Chosen);
    QFileDialog dlg(FFrame, "Select file");
    TTypeAhead::Welcome(&dlg);
    dlg.setNameFilter(Filter);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    // With an error code, exists() reports a path it cannot check as false and does not throw; the
    // dialog then simply opens without a file selected.
    std::error_code ec;
    if (!StartFile.empty() && std::filesystem::exists(StartFile, ec)) dlg.selectFile(Q(StartFile));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    Chosen = S(dlg.selectedFiles().first());
    return true;
}

void TPropertyEditLink::ExtraButtonClick() {
    if (!Node || !ExtraButton) return;
    try {
        TProfileFields& f = Fields();
        // MakeButtons stored the number from the field's button definition in this property; it
        // alone selects the action below.
        const int tag = ExtraButton->property("Tag").toInt();
        std::error_code ec;
        if (tag == 1) {
            std::string file;
            if (!ChooseFile(kDesignedFilter, "", file)) return;
            const auto size = std::filesystem::file_size(file, ec);
            // If the size cannot be read, the action stops before anything is stored.
            if (ec) return;
            f.WriteFieldValue(kSizeBytes, std::to_string(size), "");
        } else if (tag == 20) {
            std::string video, file;
            bool utf8 = false;
            f.ReadFieldValue(kVideoFile, video, "", utf8);
            if (!ChooseFile("All files (*)", video, file)) return;
            const auto size = std::filesystem::file_size(file, ec);
            f.WriteFieldValue(kVideoSize, MegabytesText(ec ? 0 : int64_t(size)), "");
        } else if (tag == 21 || tag == 22) {
            const char* key = tag == 21 ? kVideoFile : kVideoThumbnail;
            std::string current, file;
            bool utf8 = false;
            f.ReadFieldValue(key, current, "", utf8);
            if (!ChooseFile("All files (*)", current, file)) return;
            f.WriteFieldValue(key, Trim(file), "");
        } else if (const TCopyAction* copy = CopyActionFor(tag)) {
            std::string message;
            // A refused copy action changes nothing in the editor. Its message is shown if there
            // is one; an empty message means ending silently.
            if (!RunCopyAction(f, *copy, message)) {
                if (!message.empty()) FFrame->Inform(message);
                return;
            }
        } else {
            return;
        }
        // The control still holds the text from before the action. Without this refresh EndEdit
        // would later write that old text over the value just stored.
        ShowStored();
        FFrame->ValueStored(Node);
    } catch (...) {}
}

// After an action stored a value: the editor shows what is stored now.
void TPropertyEditLink::ShowStored() {
    TProfileFields& f = Fields();
    const std::string value = f.ReadNodeValue(Node->Rec);
    if (SpinEdit) {
        std::string bytes;
        bool utf8 = false;
        f.ReadFieldValue(kSizeBytes, bytes, "", utf8);
        SpinEdit->setValue(
            int(StrToInt64Def(Trim(Node->Rec.ProfilePath == kSizeBytes ? bytes : value), 0)));
    } else if (LineEdit) {
        if (Node->Rec.ProfilePath == kSizeBytes) {
            std::string k;
            bool utf8 = false;
            f.ReadFieldValue(kSizeK, k, "", utf8);
            LineEdit->setText(Q(k));
        } else {
            LineEdit->setText(Q(value));
        }
    } else {
        SetLabel(value);
    }
}

// ---- clipboard --------------------------------------------------------------------

bool TPropertyEditLink::ClipboardOp(int Operation) {
    // The date picker and the pseudo editor have no target here, so each operation answers false
    // for them.
    QWidget* target = LineEdit   ? static_cast<QWidget*>(LineEdit)
                      : SpinEdit ? static_cast<QWidget*>(SpinEdit)
                      : Combo    ? static_cast<QWidget*>(Combo)
                                 : nullptr;
    if (!target) return false;
    QClipboard* clip = QGuiApplication::clipboard();
    if (Operation == 0)
        return target->hasFocus() || target->isAncestorOf(QApplication::focusWidget());
    if (Combo) {
        if (Operation == 1) {
            if (!clip) {
                FFrame->Fail("Unable to write data to clipboard!");
                return true;
            }
            clip->setText(Combo->currentText());
            return true;
        }
        if (!clip) {
            FFrame->Fail("Unable to read data from clipboard!");
            return false;
        }
        // Only an item of the list is taken; other text leaves the box as it is.
        const int at = Combo->findText(clip->text(), Qt::MatchExactly);
        if (at >= 0) Combo->setCurrentIndex(at);
        return true;
    }
    // A spin box does its typing in an inner line edit, which is looked up here so that both kinds
    // share the copy and paste below.
    QLineEdit* edit = LineEdit ? LineEdit : SpinEdit->findChild<QLineEdit*>();
    if (!edit) return false;
    if (Operation == 1) {
        if (!clip) {
            FFrame->Fail("Unable to write data to clipboard!");
            return true;
        }
        // Copies the selected part only. PrepareEdit selects everything in a line or spin edit, so
        // a copy right after opening takes the whole value.
        edit->copy();
        return true;
    }
    if (!clip) {
        FFrame->Fail("Unable to read data from clipboard!");
        return false;
    }
    edit->paste();
    return true;
}
