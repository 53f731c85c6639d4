/*
 * Shows a product's overrides as a tree with three columns and lets the user change them. The data
 * object holds the nodes and makes the changes; the model presents them to Qt and learns of added
 * and removed rows through callbacks it sets in the data. The delegate paints combo boxes and
 * radios as pictures, and the frame turns clicks, keys and actions into calls on the data. A host
 * calls Setup first, then LoadOverrides and BuildTree; SelectPath needs the built tree. Qt's
 * indexes hold plain node pointers, so changes to the tree have to be announced to the model.
 */
#include "desktop/editors/varilex/unitVXOverrideEditor.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "base/controls/TBYControls.h"
#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/varilex/unitDlgVXAlternativeEditor.h"

namespace {

// The delegate, the frame and the header set-up use the same columns as plain 0, 1 and 2, so a
// change of order has to be made there too.
enum { colField = 0, colMode = 1, colValue = 2 };

// General and language alternatives get a radio in the mode column, and just while their override
// picks "First"; with a random pick no alternative is ahead of the others.
bool IsModeRadio(const TVXOverrideEditorData& Data, const TOvNode* N) {
    if (!N || (N->Kind != okGeneralAlt && N->Kind != okLanguageAlt)) return false;
    const TOvRec* rec = Data.Record(N);
    return rec && SameText(rec->Override->Params[1], "First");
}

// True for a field node that has an override record, which is the kind of row that shows a combo
// box in the mode column.
bool HasOverride(const TVXOverrideEditorData& Data, const TOvNode* N) {
    return N && N->Kind == okField && Data.Record(N);
}

QColor ShadeColour() {
    const TColor c = HexToColor("F2F2F2");
    // TColor holds the red in its low byte.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

// ---- model -----------------------------------------------------------------------------

TVXOverrideModel::TVXOverrideModel(TVXOverrideEditorData* Data, QObject* Parent)
    : QAbstractItemModel(Parent), FData(Data) {
    // The data calls these around its changes to a node's children. Qt needs the begin call before
    // the change and the end call after it, otherwise the indexes kept by the view and its
    // selection go wrong.
    FData->BeginInsert = [this](TOvNode* P, int First, int Last) {
        beginInsertRows(IndexOf(P), First, Last);
    };
    FData->EndInsert = [this] { endInsertRows(); };
    FData->BeginRemove = [this](TOvNode* P, int First, int Last) {
        // The row under the mouse may be among those removed, so the pointer is dropped before it
        // can dangle; the next mouse move sets it again.
        Hot = nullptr;
        beginRemoveRows(IndexOf(P), First, Last);
    };
    FData->EndRemove = [this] { endRemoveRows(); };
}

TOvNode* TVXOverrideModel::Node(const QModelIndex& Index) const {
    // The internal pointer is the node itself, as set by createIndex below, so this may be used
    // with indexes of this model only.
    return Index.isValid() ? static_cast<TOvNode*>(Index.internalPointer()) : nullptr;
}

QModelIndex TVXOverrideModel::IndexOf(const TOvNode* N, int Column) const {
    // The root is not shown. It gives the invalid index, which Qt takes as the top level, so
    // inserting below the root works through the same callback.
    if (!N || N == &FData->Root || !N->Parent) return {};
    return createIndex(N->Row(), Column, const_cast<TOvNode*>(N));
}

QModelIndex TVXOverrideModel::index(int Row, int Column, const QModelIndex& Parent) const {
    const TOvNode* p = Parent.isValid() ? Node(Parent) : &FData->Root;
    if (!p || Row < 0 || size_t(Row) >= p->Children.size() || Column < 0 || Column > 2) return {};
    return createIndex(Row, Column, p->Children[size_t(Row)].get());
}

QModelIndex TVXOverrideModel::parent(const QModelIndex& Child) const {
    const TOvNode* n = Node(Child);
    // Rows directly below the root have no parent as far as Qt is concerned.
    if (!n || !n->Parent || n->Parent == &FData->Root) return {};
    return IndexOf(n->Parent);
}

int TVXOverrideModel::rowCount(const QModelIndex& Parent) const {
    // By Qt's convention the children of a row hang on its first column.
    if (Parent.isValid() && Parent.column() != 0) return 0;
    const TOvNode* p = Parent.isValid() ? Node(Parent) : &FData->Root;
    return p ? int(p->Children.size()) : 0;
}

int TVXOverrideModel::columnCount(const QModelIndex&) const {
    return 3;
}

QVariant TVXOverrideModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
    static const char* names[] = {"Field", "Mode", "Value"};
    return Section >= 0 && Section < 3 ? QVariant(names[Section]) : QVariant();
}

Qt::ItemFlags TVXOverrideModel::flags(const QModelIndex& Index) const {
    const TOvNode* n = Node(Index);
    if (!n) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Radios are checkable for Qt as well; the delegate draws them as radios and keeps a click
    // from clearing them.
    if (Index.column() == colField && n->Check != TOvCheck::None) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant TVXOverrideModel::data(const QModelIndex& Index, int Role) const {
    const TOvNode* n = Node(Index);
    if (!n) return {};
    const int col = Index.column();
    switch (Role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            if (col == colField) return Q(FData->FieldText(n));
            if (col == colValue) return Q(FData->ValueText(n));
            // Text appears in the mode column just for a field with an override. Where it is
            // empty, the delegate looks for a radio instead, so the two cannot meet in one cell.
            if (col == colMode && HasOverride(*FData, n))
                return SameText(FData->Record(n)->Override->Params[1], "Randomly") ? "Randomly"
                                                                                   : "Specify...";
            return {};
        case StaticTextRole:
            return col == colField ? Q(FData->StaticText(n)) : QVariant();
        case FirstRadioRole:
            // There are three answers: true for the alternative numbered 1, false for the other
            // radios, and no value where no radio belongs.
            if (col == colMode && IsModeRadio(*FData, n)) return AltNumber(n->AltName) == 1;
            return {};
        case Qt::CheckStateRole:
            if (col != colField || n->Check == TOvCheck::None) return {};
            return n->Checked ? Qt::Checked : Qt::Unchecked;
        case Qt::FontRole: {
            QFont f = QApplication::font();
            if (col == colField) {
                if (n->Kind == okSection || n->Kind == okGroup || n->Kind == okField)
                    f.setBold(true);
                if (TVXOverrideEditorData::IsAddRow(n)) f.setUnderline(true);
            }
            return f;
        }
        case Qt::ForegroundRole:
            // Add rows look like links, blue and red under the mouse. This test comes first, so
            // such a row keeps its link colour in the field column even if IsGreyed holds for it.
            if (col == colField && TVXOverrideEditorData::IsAddRow(n))
                return QColor(n == Hot ? Qt::red : Qt::blue);
            if (col == colField && (n->Kind == okSection || n->Kind == okGroup))
                return QColor(Qt::gray);
            if (FData->IsGreyed(n)) return QColor(Qt::gray);
            return {};
        case Qt::BackgroundRole:
            // Shades the rows that belong to the focused override. The test against 0 is needed
            // because -1 stands both for a row without an override and for no focused override.
            if (n->OvIndex >= 0 && n->OvIndex == FocusedOverride) return ShadeColour();
            return {};
        default:
            return {};
    }
}

bool TVXOverrideModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    TOvNode* n = Node(Index);
    if (!n || Role != Qt::CheckStateRole || Index.column() != colField) return false;
    const bool checked = Value.toInt() == Qt::Checked;
    if (n->Kind == okField) {
        FData->SetEnabled(n->OvIndex, checked);
    } else if (n->Kind == okByLanguage || n->Kind == okUnconditional) {
        // A radio: choosing it is the only change.
        if (!checked) return false;
        FData->SetFromLanguage(n->OvIndex, n->Kind == okByLanguage);
    } else {
        return false;
    }
    // One change can alter the state of several rows, such as the other radio of a pair. The range
    // names the top-level rows; the frame repaints the whole viewport on this signal, and that
    // brings the nested rows up to date.
    Q_EMIT dataChanged(index(0, 0, {}), index(rowCount() - 1, 2, {}));
    return true;
}

// Runs a change that may replace the whole tree. The reset makes Qt drop its indexes, whose node
// pointers would otherwise dangle; the view loses its selection and its open branches with them.
void TVXOverrideModel::Reset(const std::function<void()>& Change) {
    beginResetModel();
    Hot = nullptr;
    Change();
    endResetModel();
}

// ---- delegate --------------------------------------------------------------------------

TVXOverrideDelegate::TVXOverrideDelegate(TVXOverrideModel* Model, QObject* Parent)
    : QStyledItemDelegate(Parent), FModel(Model) {}

void TVXOverrideDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                const QModelIndex& Index) const {
    const TOvNode* n = FModel->Node(Index);
    QStyleOptionViewItem opt = Option;
    initStyleOption(&opt, Index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QVariant bg = Index.data(Qt::BackgroundRole);
    // The shade is painted before the item so that the text lies on top of it; a selected row
    // keeps its highlight instead.
    if (bg.isValid() && !(opt.state & QStyle::State_Selected))
        Painter->fillRect(opt.rect, bg.value<QColor>());
    if (Index.column() == 1 && n) {
        // The mode column shows a picture of the combo box or a radio.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, Painter, opt.widget);
        // The combo box drawn here is not a widget; ClickMode lays cbMode over the cell when it is
        // clicked.
        const QString text = Index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            QStyleOptionComboBox combo;
            combo.rect = opt.rect.adjusted(1, 1, -2, -1);
            combo.state = QStyle::State_Enabled;
            combo.currentText = text;
            combo.editable = false;
            combo.palette = opt.palette;
            style->drawComplexControl(QStyle::CC_ComboBox, &combo, Painter, opt.widget);
            style->drawControl(QStyle::CE_ComboBoxLabel, &combo, Painter, opt.widget);
        } else {
            const QVariant first = Index.data(TVXOverrideModel::FirstRadioRole);
            if (first.isValid()) {
                QStyleOptionButton radio;
                const int size = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth);
                // Centres the radio in the cell: a cell 100 pixels wide and an indicator of 16
                // leave 42 pixels on the left.
                radio.rect = QRect(opt.rect.left() + (opt.rect.width() - size) / 2,
                                   opt.rect.top() + (opt.rect.height() - size) / 2, size, size);
                radio.state =
                    QStyle::State_Enabled | (first.toBool() ? QStyle::State_On : QStyle::State_Off);
                style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, Painter, opt.widget);
            }
        }
        return;
    }
    if (Index.column() == 0 && n && n->Check == TOvCheck::Radio) {
        // A radio where the view would draw a check box.
        QStyleOptionViewItem plain = opt;
        plain.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        // Measured with opt, which still has the check feature, so the radio lands where the style
        // would put the check box. The default editorEvent tests clicks against the same
        // rectangle.
        const QRect check =
            style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
        // With the check feature gone the style keeps no room for an indicator, so the item itself
        // starts to the right of the radio.
        plain.rect.setLeft(check.right() + 4);
        style->drawControl(QStyle::CE_ItemViewItem, &plain, Painter, opt.widget);
        QStyleOptionButton radio;
        radio.rect = check;
        radio.state = QStyle::State_Enabled | (n->Checked ? QStyle::State_On : QStyle::State_Off);
        style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, Painter, opt.widget);
    } else {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, Painter, opt.widget);
    }
    const QString extra = Index.data(TVXOverrideModel::StaticTextRole).toString();
    if (Index.column() == 0 && !extra.isEmpty()) {
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        // The remark follows the field's own text, so that text is measured in the item's font,
        // which may be bold, before the font is changed for the remark.
        const int used = QFontMetrics(opt.font).horizontalAdvance(opt.text) + 6;
        QFont italic = opt.font;
        italic.setBold(false);
        italic.setItalic(true);
        Painter->save();
        Painter->setFont(italic);
        Painter->setPen(opt.state & QStyle::State_Selected
                            ? opt.palette.color(QPalette::HighlightedText)
                            : QColor(Qt::darkGray));
        Painter->drawText(textRect.adjusted(used, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          extra);
        Painter->restore();
    }
}

QSize TVXOverrideDelegate::sizeHint(const QStyleOptionViewItem& Option,
                                    const QModelIndex& Index) const {
    QSize s = QStyledItemDelegate::sizeHint(Option, Index);
    // Rows are at least as high as RowHeight, which the frame takes from cbMode, so that the box
    // fits when it is laid over a cell.
    s.setHeight(std::max(s.height(), RowHeight));
    return s;
}

bool TVXOverrideDelegate::editorEvent(QEvent* Event, QAbstractItemModel* Model,
                                      const QStyleOptionViewItem& Option,
                                      const QModelIndex& Index) {
    const TOvNode* n = FModel->Node(Index);
    // A radio is never cleared by a click on it.
    if (n && n->Check == TOvCheck::Radio && n->Checked &&
        (Event->type() == QEvent::MouseButtonRelease ||
         Event->type() == QEvent::MouseButtonDblClick))
        return false;
    // A radio that is not set goes the ordinary way: Qt asks for the checked state, and setData
    // makes the choice.
    return QStyledItemDelegate::editorEvent(Event, Model, Option, Index);
}

// ---- frame -----------------------------------------------------------------------------

TfrmVXOverrideEditor::TfrmVXOverrideEditor(QWidget* Parent) : QWidget(Parent) {
    setObjectName("frmVXOverrideEditor");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* dock = new QHBoxLayout;
    tbxtMain = new TTBYToolBar("Overrides", this);
    tbxtRight = new TTBYToolBar("Save and Exit", this);
    tbxtMain->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tbxtRight->setToolButtonStyle(Qt::ToolButtonTextOnly);
    dock->addWidget(tbxtMain, 1);
    dock->addWidget(tbxtRight);
    layout->addLayout(dock);
    // Appends to the bar at once, so the order of the calls is the order of the buttons. With an
    // empty hint Qt falls back to the action's text as tool tip.
    auto action = [this](QToolBar* Bar, const char* Name, const char* Text, const char* Hint) {
        auto* a = new QAction(Text, this);
        a->setObjectName(Name);
        if (*Hint) a->setToolTip(Hint);
        Bar->addAction(a);
        return a;
    };
    actCollapseAll = action(tbxtMain, "actCollapseAll", "Collapse All", "");
    actEdit = action(tbxtMain, "actEdit", "Edit", "");
    actDelete = action(tbxtMain, "actDelete", "Delete", "");
    actDelete->setShortcut(QKeySequence::Delete);
    // Limits the Delete key to this frame and its children, so that it keeps its usual meaning
    // elsewhere in the window.
    actDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tbxtMain->addSeparator();
    actHelp = action(tbxtMain, "actHelp", "Help", "");
    actHelp->setShortcut(QKeySequence::HelpContents);
    tbxtMain->addSeparator();
    actSpinning = action(tbxtMain, "actSpinning", "Spinning",
                         "Generate alternatives for spinning rules at selected value");
    actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives =
        action(tbxtMain, "actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives",
               "Split spinning rule",
               "Split current alternative from {value1/value2...} to separate alternatives:");
    actSave = action(tbxtRight, "actSave", "Save", "");
    actExit = action(tbxtRight, "actExit", "Exit", "");

    vtOverrides = new QTreeView(this);
    vtOverrides->setObjectName("vtOverrides");
    vtOverrides->setAccessibleName("Overrides");
    vtOverrides->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vtOverrides->setDragEnabled(false);
    // Without tracking, Qt reports mouse moves while a button is down only, and the add rows would
    // not light up under the mouse.
    vtOverrides->setMouseTracking(true);
    vtOverrides->setUniformRowHeights(true);
    // Qt opens no editors of its own here; values are changed through the dialogs, the check boxes
    // and cbMode.
    vtOverrides->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(vtOverrides, 1);
    // The model sets its callbacks in Data, so the destructor has to take them out again.
    FModel = std::make_unique<TVXOverrideModel>(&Data);
    vtOverrides->setModel(FModel.get());
    auto* delegate = new TVXOverrideDelegate(FModel.get(), vtOverrides);
    vtOverrides->setItemDelegate(delegate);
    QHeaderView* header = vtOverrides->header();
    // The resize handling in eventFilter widens the Value column instead.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(100);
    header->resizeSection(0, 400);
    header->resizeSection(1, 100);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(2, 250);
    // "Field" and "Value" keep room for their text however they are dragged.
    connect(header, &QHeaderView::sectionResized, this, [header](int Section, int, int Size) {
        // Setting the least width raises the signal once more, this time with a size equal to the
        // limit, so the repetition ends there. The mode column is fixed and has no limit here.
        const int least = Section == 0 ? 300 : Section == 2 ? 200 : 0;
        if (Size < least) header->resizeSection(Section, least);
    });
    // Two filters are needed: mouse and resize events arrive at the viewport, key presses at the
    // tree itself.
    vtOverrides->viewport()->installEventFilter(this);
    vtOverrides->installEventFilter(this);

    // A child of the viewport, like the edit button below, so that rectangles from visualRect can
    // be used as its geometry unchanged.
    cbMode = new QComboBox(vtOverrides->viewport());
    cbMode->addItems({"Randomly", "Specify..."});
    cbMode->setAccessibleName("Mode");
    cbMode->hide();
    delegate->RowHeight = cbMode->sizeHint().height() + 1;
    btnEditOverride = new QToolButton(vtOverrides->viewport());
    btnEditOverride->setText("...");
    btnEditOverride->setAccessibleName("Edit alternative");
    btnEditOverride->hide();

    connect(actCollapseAll, &QAction::triggered, this, [this] {
        vtOverrides->collapseAll();
        UpdateEditButton();
    });
    connect(actEdit, &QAction::triggered, this, [this] { actEditExecute(); });
    connect(actDelete, &QAction::triggered, this, [this] { actDeleteExecute(); });
    connect(actHelp, &QAction::triggered, this, [] {
        // The options may be absent, and an empty entry counts as none; both lead to the default
        // address.
        std::string url = MainOptions ? MainOptions->Items("Varilex Help URL") : std::string();
        OpenDocumentWithDesktop(url.empty() ? DefaultVarilexHelpURL : url);
    });
    connect(actSpinning, &QAction::triggered, this, [this] { actSpinningExecute(); });
    connect(actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives, &QAction::triggered,
            this, [this] { actSplitExecute(); });
    // The frame neither saves nor closes by itself. The host decides through these callbacks, and
    // one that is not set makes the action do nothing.
    connect(actSave, &QAction::triggered, this, [this] {
        if (OnSave) OnSave();
    });
    connect(actExit, &QAction::triggered, this, [this] {
        if (OnExit) OnExit();
    });
    connect(btnEditOverride, &QToolButton::clicked, this, [this] { actEditExecute(); });
    // This signal comes from a choice by the user, not from setCurrentIndex, so preparing the box
    // in ClickMode does not count as a change.
    connect(cbMode, &QComboBox::activated, this, [this] { cbModeChange(); });
    connect(vtOverrides->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { FocusChanged(); });
    connect(vtOverrides->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateEditButton(); });
    // The edit button lies over a cell but does not move with it. Scrolling, resizing columns and
    // opening or closing branches can shift or hide that cell, so the button is placed anew after
    // them.
    connect(vtOverrides->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { UpdateEditButton(); });
    connect(vtOverrides->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { UpdateEditButton(); });
    connect(header, &QHeaderView::sectionResized, this, [this] { UpdateEditButton(); });
    connect(vtOverrides, &QTreeView::collapsed, this, [this] { UpdateEditButton(); });
    connect(vtOverrides, &QTreeView::expanded, this, [this] { UpdateEditButton(); });
    connect(FModel.get(), &QAbstractItemModel::dataChanged, this,
            [this] { vtOverrides->viewport()->update(); });
}

TfrmVXOverrideEditor::~TfrmVXOverrideEditor() {
    // The tree is a child widget and is deleted after the members of this class, the model among
    // them, so it has to let go of the model here. The callbacks point into the model too and must
    // not outlive it.
    vtOverrides->setModel(nullptr);
    Data.BeginInsert = nullptr;
    Data.EndInsert = nullptr;
    Data.BeginRemove = nullptr;
    Data.EndRemove = nullptr;
}

void TfrmVXOverrideEditor::Setup(TProduct* Product, const TOptionsList& Sites,
                                 TDataList* Definitions,
                                 const std::vector<std::string>& Languages) {
    // Product and Definitions are kept as pointers and have to live as long as the frame works
    // with them; the sites are copied.
    Data.Product = Product;
    Data.Sites.Assign(Sites);
    Data.Definitions = Definitions;
    Data.Languages = Languages;
    // The flag is kept because UpdateActions needs it as well: hidden spinning actions also stay
    // disabled.
    FShowSpinning = MainOptions && MainOptions->Items("ShowSpinningButton") == "TRUE";
    actSpinning->setVisible(FShowSpinning);
    actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives->setVisible(FShowSpinning);
    // window() is asked when the message is shown, so its owner is whatever window holds the frame
    // at that time.
    Data.OnError = [this](const std::string& Text) { ShowError(window(), Text, "Close"); };
    // Through this callback the data can ask for a value without knowing the dialog. Value and
    // Site are passed by reference, so the user's input comes back in them.
    Data.EditValue = [this](const TAltEditRequest& R, std::u16string& Value, std::string& Site) {
        return EditAlternativeValue(window(), R.FieldName, R.BySite, R.MarkControl, R.MarkNonASCII,
                                    Value, R.MaxLength, R.MultiLine, R.Language, R.Sites, Site);
    };
}

void TfrmVXOverrideEditor::LoadOverrides() {
    const int32_t dropped = Data.LoadOverrides();
    if (dropped > 0)
        ShowError(window(), "Detected and deleted invalid overrides: " + std::to_string(dropped),
                  "Close");
}

void TfrmVXOverrideEditor::BuildTree() {
    FModel->Reset([this] { Data.BuildTree(); });
    // The node that the mode box was opened for may have been replaced by the rebuild.
    FModeNode = nullptr;
}

void TfrmVXOverrideEditor::SaveOverrides() {
    Data.SaveOverrides();
}

bool TfrmVXOverrideEditor::SelectPath(const std::string& Path) {
    // A path that leads to no node leaves selection and scroll position as they are and gives
    // false.
    TOvNode* n = Data.FindPath(Trim(Path));
    if (!n) return false;
    const QModelIndex index = FModel->IndexOf(n);
    if (!n->Children.empty()) vtOverrides->expand(index);
    // A row inside a closed branch has no place on the screen, so its ancestors are opened before
    // it is scrolled to.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) vtOverrides->expand(p);
    vtOverrides->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    vtOverrides->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

std::vector<TOvNode*> TfrmVXOverrideEditor::SelectedNodes() const {
    std::vector<TOvNode*> out;
    // Qt lists a row here when its columns are all selected, which is why the selections made in
    // code below pass the Rows flag.
    for (const QModelIndex& i : vtOverrides->selectionModel()->selectedRows(0))
        out.push_back(FModel->Node(i));
    return out;
}

TOvNode* TfrmVXOverrideEditor::FocusedNode() const {
    return FModel->Node(vtOverrides->currentIndex());
}

void TfrmVXOverrideEditor::UpdateActions() {
    const std::vector<TOvNode*> selected = SelectedNodes();
    int fields = 0, alternatives = 0;
    for (TOvNode* n : selected) {
        if (n && n->Kind == okField) ++fields;
        if (TVXOverrideEditorData::IsAlternative(n)) ++alternatives;
    }
    TOvNode* focused = FocusedNode();
    // Delete accepts a mixture of fields and alternatives; selected rows of other kinds do not
    // enable it.
    actDelete->setEnabled(fields + alternatives > 0);
    // Editing works on the focused node and spinning on the first selected one. Asking for a
    // single selected row that also has the focus makes them the same node, and it means that
    // focused is not null where its Kind is read below.
    const bool edit =
        alternatives == 1 && fields == 0 && selected.size() == 1 && selected[0] == focused;
    actEdit->setEnabled(edit);
    // Generated values of a by-site alternative would have no site, and a
    // site has at most one: spinning works on the other kinds only.
    const bool spin = FShowSpinning && edit && focused->Kind != okSiteAlt;
    actSpinning->setEnabled(spin);
    actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives->setEnabled(spin);
}

void TfrmVXOverrideEditor::UpdateEditButton() {
    UpdateActions();
    cbMode->hide();
    // Without a node cbModeChange alters nothing, so the box and its node are given up together.
    FModeNode = nullptr;
    TOvNode* n = FocusedNode();
    if (TVXOverrideEditorData::IsAlternative(n) &&
        vtOverrides->selectionModel()->isSelected(FModel->IndexOf(n))) {
        const QRect cell = vtOverrides->visualRect(FModel->IndexOf(n, 2));
        // The button appears when the value cell lies wholly inside the viewport; for a cell that
        // is cut off at an edge it stays hidden.
        if (cell.isValid() && vtOverrides->viewport()->rect().contains(cell)) {
            // right() is the last pixel inside the cell, hence the + 1: with right() at 299 the
            // button covers the 17 pixels from 283 to 299.
            btnEditOverride->setGeometry(cell.right() - 17 + 1, cell.top(), 17, cell.height() - 1);
            btnEditOverride->show();
            btnEditOverride->raise();
            return;
        }
    }
    btnEditOverride->hide();
}

void TfrmVXOverrideEditor::Refresh() {
    vtOverrides->viewport()->update();
    UpdateEditButton();
}

void TfrmVXOverrideEditor::FocusChanged() {
    TOvNode* n = FocusedNode();
    const int32_t ov = n ? n->OvIndex : -1;
    // Rows of one override share its index, so moving the focus among them leaves the shading
    // alone and needs no repaint.
    if (ov != FModel->FocusedOverride) {
        FModel->FocusedOverride = ov;
        vtOverrides->viewport()->update();
    }
    UpdateEditButton();
}

void TfrmVXOverrideEditor::ClickField(TOvNode* Node) {
    if (!Node || !TVXOverrideEditorData::IsAddRow(Node)) return;
    // Read before ActivateNode, because Node should not be relied on once the data has acted on
    // it.
    TOvNode* field = Node->Kind == okAddOverride ? Node->Parent : nullptr;
    if (Data.ActivateNode(Node, 0)) {
        // Only a row that adds an override to a field leads here; the field is opened so that its
        // new children can be seen.
        if (field) vtOverrides->expand(FModel->IndexOf(field));
        Refresh();
    }
}

void TfrmVXOverrideEditor::ClickMode(TOvNode* Node) {
    if (HasOverride(Data, Node)) {
        const QModelIndex cell = FModel->IndexOf(Node, 1);
        QRect r = vtOverrides->visualRect(cell);
        const QRect client = vtOverrides->viewport()->rect().adjusted(0, 0, -18, 0);
        r = r.intersected(client);
        FModeNode = Node;
        cbMode->setGeometry(r);
        // Entry 0 is "Randomly" and entry 1 is "Specify...", in the order the constructor added
        // them; cbModeChange counts on the same order.
        cbMode->setCurrentIndex(SameText(Data.Record(Node)->Override->Params[1], "Randomly") ? 0
                                                                                             : 1);
        cbMode->show();
        cbMode->setFocus();
        cbMode->showPopup();
        return;
    }
    // A click on the alternative that is already number 1 changes nothing. For another one the
    // data makes it the first, and the repaint moves the radio's dot.
    if (IsModeRadio(Data, Node) && AltNumber(Node->AltName) != 1) {
        Data.MakeFirst(Node);
        Refresh();
    }
}

void TfrmVXOverrideEditor::cbModeChange() {
    // The box can outlive its node, as UpdateEditButton and BuildTree clear FModeNode; a choice is
    // then dropped.
    if (!FModeNode || !HasOverride(Data, FModeNode)) {
        cbMode->hide();
        return;
    }
    // The second argument is true for "Specify..." and false for "Randomly".
    Data.SetPickFirst(FModeNode->OvIndex, cbMode->currentIndex() == 1);
    FModeNode = nullptr;
    cbMode->hide();
    Refresh();
}

bool TfrmVXOverrideEditor::IncrementalSearch(const QString& Typed) {
    constexpr qint64 kSearchTimeoutMs = 500;
    // Letters that follow each other within half a second add up: "d" and then "o" look for "do".
    // After a longer pause the text starts again with the new letter.
    if (!FSearchClock.isValid() || FSearchClock.elapsed() > kSearchTimeoutMs) FSearchText.clear();
    FSearchClock.restart();
    FSearchText += Typed;
    // Every node in display order, depth first, collapsed branches included.
    std::vector<QModelIndex> nodes;
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        if (parent.isValid()) nodes.push_back(parent);
        // The children are pushed from last to first, so the first one is taken from the stack
        // next and the list comes out in display order.
        for (int r = FModel->rowCount(parent) - 1; r >= 0; --r)
            pending.push_back(FModel->index(r, 0, parent));
    }
    if (nodes.empty()) return false;
    const QModelIndex current = vtOverrides->currentIndex().siblingAtColumn(0);
    size_t start = 0;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == current) {
            // A search that goes on stays on the node it found; a new one
            // looks past it.
            start = FSearchText.size() > 1 ? i : i + 1;
            break;
        }
    for (size_t k = 0; k < nodes.size(); ++k) {
        // Goes once round the whole list: with 5 nodes and start 3 the order is 3, 4, 0, 1, 2. If
        // the current row is the last one, start can equal the size, and the remainder turns it
        // into 0.
        const QModelIndex n = nodes[(start + k) % nodes.size()];
        if (!n.data().toString().startsWith(FSearchText, Qt::CaseInsensitive)) continue;
        // The match may lie in a closed branch, so its ancestors are opened before it becomes
        // current.
        for (QModelIndex p = n.parent(); p.isValid(); p = p.parent()) vtOverrides->expand(p);
        vtOverrides->selectionModel()->setCurrentIndex(
            n, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        vtOverrides->scrollTo(n);
        return true;
    }
    return false;
}

void TfrmVXOverrideEditor::actEditExecute() {
    TOvNode* n = FocusedNode();
    // The action, the "..." button and the Enter key all lead here, so the kind of the node is
    // tested in this one place for all three.
    if (!TVXOverrideEditorData::IsAlternative(n)) return;
    if (Data.EditAlternativeNode(n)) Refresh();
}

void TfrmVXOverrideEditor::actDeleteExecute() {
    // Collected before the selection is cleared below, since it is the source of this list.
    std::vector<TOvNode*> selected = SelectedNodes();
    TOvNode* focused = FocusedNode();
    // Keep the focused row selected; the others go out of the selection
    // before their nodes are reused.
    vtOverrides->selectionModel()->clearSelection();
    Data.DeleteSelected(selected);
    // The focused node may have been deleted, in which case the view has moved on to another row.
    // So focused is tested for null but not followed, and the current index is asked for again.
    if (focused && vtOverrides->currentIndex().isValid())
        vtOverrides->selectionModel()->select(
            vtOverrides->currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Refresh();
}

void TfrmVXOverrideEditor::actSpinningExecute() {
    const std::vector<TOvNode*> selected = SelectedNodes();
    TOvNode* n = selected.empty() ? nullptr : selected[0];
    if (!TVXOverrideEditorData::IsAlternative(n) || n->Kind == okSiteAlt) return;
    const std::string value = Data.AlternativeValue(n);
    int32_t count = 0;
    // Asks again until the answer is a whole number from 1 to 99; Cancel or a blank answer ends
    // the action without a change.
    while (true) {
        bool ok = false;
        const QString answer = QInputDialog::getText(
            window(), "Spinning", "Spinning. Please, enter the alternatives number to generate",
            QLineEdit::Normal, "", &ok);
        if (!ok || answer.trimmed().isEmpty()) return;
        bool number = false;
        count = answer.trimmed().toInt(&number);
        if (number && count >= 1 && count <= 99) break;
    }
    Data.ReplaceWithValues(n, TVXOverrideEditorData::SpinValues(value, count));
    Refresh();
}

void TfrmVXOverrideEditor::actSplitExecute() {
    const std::vector<TOvNode*> selected = SelectedNodes();
    TOvNode* n = selected.empty() ? nullptr : selected[0];
    if (!TVXOverrideEditorData::IsAlternative(n) || n->Kind == okSiteAlt) return;
    std::string warning;
    const std::vector<std::string> pieces =
        TVXOverrideEditorData::SplitSpinningRule(Data.AlternativeValue(n), warning);
    // A warning stops the split and leaves the alternative as it is. So does an empty list below,
    // as there would be nothing to put in its place.
    if (!warning.empty()) {
        ShowWarning(window(), warning, "Close");
        return;
    }
    if (pieces.empty()) return;
    Data.ReplaceWithValues(n, pieces);
    Refresh();
}

bool TfrmVXOverrideEditor::eventFilter(QObject* Watched, QEvent* Event) {
    // Returning true ends an event here. The others go on to the tree after this code has run, so
    // an ordinary click still selects a row or toggles a check box.
    if (Watched == vtOverrides->viewport()) {
        if (Event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(Event);
            const QModelIndex index = vtOverrides->indexAt(e->position().toPoint());
            TOvNode* n = FModel->Node(index);
            if (n && e->button() == Qt::LeftButton) {
                if (index.column() == 1)
                    ClickMode(n);
                else if (index.column() == 0)
                    ClickField(n);
            }
            UpdateEditButton();
            if (index.column() == 1 && cbMode->isVisible()) return true;
        } else if (Event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(Event);
            const QModelIndex index = vtOverrides->indexAt(e->position().toPoint());
            // Add rows react in the field column only. Outside the rows the index is invalid and
            // its column is -1, so n is null and the highlight goes away.
            const TOvNode* n = index.column() == 0 ? FModel->Node(index) : nullptr;
            if (!TVXOverrideEditorData::IsAddRow(n)) n = nullptr;
            // Mouse moves come in large numbers; cursor and repaint are touched only when another
            // row, or none, becomes the hot one.
            if (n != FModel->Hot) {
                FModel->Hot = n;
                vtOverrides->viewport()->setCursor(n ? Qt::PointingHandCursor : Qt::ArrowCursor);
                vtOverrides->viewport()->update();
            }
        } else if (Event->type() == QEvent::Resize) {
            QHeaderView* h = vtOverrides->header();
            // Spare width goes to the Value column, less 20 pixels. With a viewport of 900 and
            // columns of 400, 100 and 250 the excess is 150, and Value grows to 380. The 20 pixels
            // left over are below the limit of 30, so the next event of the same size changes
            // nothing. The column is not made narrower here.
            const int excess = vtOverrides->viewport()->width() - h->length();
            if (excess > 30) h->resizeSection(2, h->sectionSize(2) + excess - 20);
            UpdateEditButton();
        }
    } else if (Watched == vtOverrides && Event->type() == QEvent::KeyPress) {
        // The keyboard reaches what the mouse does: Enter adds on an add row
        // and edits an alternative.
        auto* e = static_cast<QKeyEvent*>(Event);
        const QString typed = e->text();
        // Shift is not among the modifiers tested, so capital letters take part in the search.
        if (!(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            typed.size() == 1 && typed[0].isPrint() && !QString(" +-*").contains(typed[0])) {
            // Space checks and + - * open and close branches, as in any tree.
            IncrementalSearch(typed);
            return true;
        }
        // On rows of other kinds Enter is not consumed and reaches the tree as usual.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            TOvNode* n = FocusedNode();
            if (TVXOverrideEditorData::IsAddRow(n)) {
                ClickField(n);
                return true;
            }
            if (TVXOverrideEditorData::IsAlternative(n)) {
                actEditExecute();
                return true;
            }
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfrmVXOverrideEditor::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    UpdateEditButton();
}
