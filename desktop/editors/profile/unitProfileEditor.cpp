/*
 * Shows a company's and product's profile as a tree of fields edited in place, with a validation
 * panel and an information page docked beside it. LoadProfile repairs the data and creates the
 * fields, the hierarchy and the model; BuildHierarchy then puts the model into the view. A change
 * of selection stores the open edit, rebuilds the information page and queues the next value
 * editor, which the delegate creates. FEditing and FEditLink hold the one open edit, and the
 * methods that end it clear both. CreateCheckFrame has to run before LoadProfile, or the
 * validation panel gets none of its callbacks.
 */
#include "desktop/editors/profile/unitProfileEditor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <vector>

#include "base/controls/TBYControls.h"
#include "base/controls/TBYTheme.h"
#include "base/controls/unitStdMessages.h"
#include "base/unitInet.h"
#include "base/unitLog.h"
#include "base/unitShellOpen.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitVarilex.h"
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "desktop/editors/profile/unitFieldInfo.h"
#include "desktop/editors/profile/unitSiteList.h"
#include "desktop/editors/varilex/unitDlgVXDialog.h"
#include "desktop/editors/varilex/unitDlgVXOverrides.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Script values are text: "true" and "TRUE" both count, while an empty value or "1" does not.
bool IsTrue(const std::string& S) {
    return SameText(S, "TRUE");
}

// A pause this long between keys ends a typed search; until then selecting a row opens no editor.
constexpr int kSearchTimeoutMs = 500;

}  // namespace

// Returns a reference to a static, so assigning to it replaces the dialog for every frame in the
// program. EditText tests it first, so an emptied function makes the edit report false instead of
// throwing.
std::function<bool(QWidget*, const TTextDialogArgs&, std::string&)>& ProfileTextEditor() {
    static std::function<bool(QWidget*, const TTextDialogArgs&, std::string&)> editor =
        [](QWidget* Owner, const TTextDialogArgs& A, std::string& Text) {
            return EditProfileText(Owner, A.Caption, A.Description, A.HardLimit,
                                   A.CheckControlChars, A.ShowPreview, A.ShowWordCounter,
                                   A.CheckNonAscii, Text, A.ForceMemo, A.MultiLine, A.CounterMax,
                                   A.FieldName);
        };
    return editor;
}

// Replaceable in the same way as the text editor. A true result is what makes EditCategories mark
// the profile as changed.
std::function<bool(QWidget*, const std::string&, const std::string&, TProduct*,
                   const std::string&)>&
ProfileCategoriesEditor() {
    static std::function<bool(QWidget*, const std::string&, const std::string&, TProduct*,
                              const std::string&)>
        editor = EditProfileCategories;
    return editor;
}

// The default leads back into the frame: EditVarilexSettings calls this, and this calls
// RunVarilexDialog. Assigning another function therefore skips the dialog but keeps the marking of
// the change.
std::function<bool(TfrmProfileEditor&)>& VarilexSettingsEditor() {
    static std::function<bool(TfrmProfileEditor&)> editor = [](TfrmProfileEditor& Frame) {
        return Frame.RunVarilexDialog();
    };
    return editor;
}

// The default calls EditExternalExtension, which marks the profile as changed itself; a
// replacement has to do that on its own, because EditExternalExtensionOf only passes the result
// on.
std::function<bool(TfrmProfileEditor&, const std::string&)>& ExternalExtensionEditor() {
    static std::function<bool(TfrmProfileEditor&, const std::string&)> editor =
        [](TfrmProfileEditor& Frame, const std::string& Name) {
            return Frame.EditExternalExtension(Name);
        };
    return editor;
}

// Empty until someone assigns it, so callers test it before the call.
std::function<void()>& EngineProblemReporter() {
    static std::function<void()> reporter;
    return reporter;
}

// ---- the tree view ----------------------------------------------------------------

TProfileTreeView::TProfileTreeView(TfrmProfileEditor* Frame) : QTreeView(Frame), FFrame(Frame) {}

// True for half a second after the last key. With keys at 0 ms and 400 ms it holds until 900 ms,
// because each key restarts the clock.
bool TProfileTreeView::Searching() const {
    return FLastKey.isValid() && FLastKey.elapsed() < kSearchTimeoutMs && !FSearch.isEmpty();
}

// Keys typed quickly add up: "a" and then "b" 200 ms later look for "ab", while a "b" after 500 ms
// or more starts a new search for "b". With no match the current row stays, but the text is kept
// for the next key.
void TProfileTreeView::keyboardSearch(const QString& Search) {
    if (!FLastKey.isValid() || FLastKey.elapsed() >= kSearchTimeoutMs) FSearch.clear();
    FSearch += Search;
    // Started before the selection moves: SelectionChanged asks Searching() and must get true, or
    // it would open an editor that takes the next letters.
    FLastKey.start();
    auto* model = FFrame->Model();
    if (!model) return;
    TEditorNode* found = nullptr;
    // Every search starts over from the top of the tree.
    FFrame->Hierarchy()->ForEach([&](TEditorNode& n) {
        // The first match in tree order wins; the walk goes on to its end but changes nothing
        // more.
        if (!found && model->SearchMatches(n.Rec, FSearch)) found = &n;
    });
    if (!found) return;
    for (TEditorNode* p = found->Parent; p; p = p->Parent) expand(model->IndexOf(p));
    // Taken after the parents are expanded, because NodeExpanded may sort language groups and so
    // move rows.
    const QModelIndex at = model->IndexOf(found);
    setCurrentIndex(at);
    scrollTo(at, QAbstractItemView::PositionAtCenter);
}

// Handles two cases before the view's own keys: Enter opens or closes a row of Kind 1, and typing
// may go to the open value editor. With no model or no current row n is null and the view handles
// the key.
void TProfileTreeView::keyPressEvent(QKeyEvent* Event) {
    const QModelIndex current = currentIndex();
    TEditorNode* n = FFrame->Model() ? FFrame->Model()->Node(current) : nullptr;
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && n &&
        n->Rec.Kind == 1) {
        // Rebuilt from the node, so the toggle works whichever column is current.
        const QModelIndex i = FFrame->Model()->IndexOf(n);
        setExpanded(i, !isExpanded(i));
        Event->accept();
        return;
    }
    // Typing on a row whose value is edited in a dialog goes to that dialog,
    // not to the search among the fields.
    if (TPropertyEditLink* link = FFrame->OpenEditLink();
        link && n && link->Node == n && link->TypeKey(Event)) {
        Event->accept();
        return;
    }
    QTreeView::keyPressEvent(Event);
}

// Adds two left-button actions to the usual selection: a click on the icon column shows the row's
// validation issue, and a click on the row that is already current opens its editor. The first
// still goes on to the view, so the row is selected as well.
void TProfileTreeView::mousePressEvent(QMouseEvent* Event) {
    const QModelIndex at = indexAt(Event->position().toPoint());
    TEditorNode* n = FFrame->Model() ? FFrame->Model()->Node(at) : nullptr;
    if (Event->button() == Qt::LeftButton && n) {
        if (at.column() == colIcon && FFrame->CheckFrame && FFrame->Model()->IssueOf) {
            if (TPADIssue* issue = FFrame->Model()->IssueOf(n->Rec)) {
                FFrame->ShowCheckPanel();
                FFrame->CheckFrame->FocusIssue(issue);
            }
        } else if (n == FFrame->FocusedNode() && n->Rec.Kind == 2 && !FFrame->IsEditing() &&
                   !Searching()) {
            // The current row does not change here, so SelectionChanged will not run and the
            // editor has to be asked for. The view finishes the press first; the queued call then
            // opens the editor, so the press cannot take the focus back from it.
            QTreeView::mousePressEvent(Event);
            QMetaObject::invokeMethod(
                this, [f = FFrame, n] { f->OpenEditor(n); }, Qt::QueuedConnection);
            return;
        }
    }
    QTreeView::mousePressEvent(Event);
}

// ---- the value editor -------------------------------------------------------------

TProfileValueDelegate::TProfileValueDelegate(TfrmProfileEditor* Frame)
    : QStyledItemDelegate(Frame), FFrame(Frame) {}

// Called by the view as a result of OpenEditor. A null result tells the view that there is nothing
// to edit, which happens when the index has no node or PrepareEdit refuses.
QWidget* TProfileValueDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem&,
                                             const QModelIndex& Index) const {
    TEditorNode* n = FFrame->Model()->Node(Index);
    if (!n) return nullptr;
    auto* link = new TPropertyEditLink(FFrame, Parent);
    // ShiftHeld, when set, stands in for the real keyboard state.
    const bool shift = FFrame->ShiftHeld
                           ? FFrame->ShiftHeld()
                           : (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
    if (!link->PrepareEdit(n, shift)) {
        delete link;
        return nullptr;
    }
    // Set only once PrepareEdit has accepted, so a refused edit does not leave the frame believing
    // that one is open. OpenEditLink needs both values.
    FFrame->FEditing = true;
    FFrame->FEditLink = link;
    return link;
}

void TProfileValueDelegate::setEditorData(QWidget*, const QModelIndex&) const {
    // The editor read its value when it was made.
}

// The value does not go through the model: the link stores it itself in EndEdit. The view calls
// this when EndEditNode emits commitData.
void TProfileValueDelegate::setModelData(QWidget* Editor, QAbstractItemModel*,
                                         const QModelIndex&) const {
    if (auto* link = dynamic_cast<TPropertyEditLink*>(Editor)) link->EndEdit();
}

void TProfileValueDelegate::updateEditorGeometry(QWidget* Editor,
                                                 const QStyleOptionViewItem& Option,
                                                 const QModelIndex&) const {
    Editor->setGeometry(Option.rect);
}

bool TProfileValueDelegate::eventFilter(QObject* Object, QEvent* Event) {
    // The link keeps its own keys and focus; the view's default handling
    // (Tab, focus loss ending the edit) does not apply to it.
    if (dynamic_cast<TPropertyEditLink*>(Object)) return false;
    return QStyledItemDelegate::eventFilter(Object, Event);
}

TPaneDock::TPaneDock(const QString& Title, QWidget* Parent) : QDockWidget(Title, Parent) {
    connect(this, &QDockWidget::topLevelChanged, this, [this] { NameButtons(); });
    connect(this, &QDockWidget::featuresChanged, this, [this] { NameButtons(); });
    NameButtons();
}

bool TPaneDock::event(QEvent* Event) {
    // The dock handles the event first, so the names set below replace those it has just given.
    const bool handled = QDockWidget::event(Event);
    // The dock renames its buttons on these, or (restoring a saved layout)
    // without telling, before it shows or lays itself out again.
    switch (Event->type()) {
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::StyleChange:
        case QEvent::ParentChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ApplicationLayoutDirectionChange:
        case QEvent::WindowTitleChange:
            NameButtons();
            break;
        default:
            break;
    }
    return handled;
}

// Finds the buttons by the object names Qt gives them; in a pane titled "Info" they become "Hide
// the Info pane" and "Float the Info pane". Other buttons keep their names.
void TPaneDock::NameButtons() {
    const QString pane = windowTitle();
    for (QAbstractButton* b : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
        QString name;
        if (b->objectName() == "qt_dockwidget_closebutton")
            name = "Hide the " + pane + " pane";
        else if (b->objectName() == "qt_dockwidget_floatbutton")
            name = "Float the " + pane + " pane";
        // A screen reader hears of every change: only real ones are made.
        if (!name.isEmpty() && b->accessibleName() != name) b->setAccessibleName(name);
    }
}

void TValidationDock::closeEvent(QCloseEvent* Event) {
    // Never closed: hidden, and only while the panel is idle.
    Event->ignore();
    // Without a CanHide callback the panel may be hidden at once.
    if (CanHide && !CanHide()) return;
    // Runs before hide(), because the callback reads the panel's width and CheckPanelWidth takes
    // the live width only from a visible panel.
    if (OnHiding) OnHiding();
    hide();
}

// ---- the frame ------------------------------------------------------------------

TfrmProfileEditor::TfrmProfileEditor(QWidget* Owner) : QMainWindow(Owner) {
    // A QMainWindow is a separate window even when it has a parent; this flag lets the frame sit
    // inside its owner.
    setWindowFlags(Qt::Widget);
    setObjectName("frmProfileEditor");
    setDockOptions(QMainWindow::AnimatedDocks);

    tbxtToolbar = new TTBYToolBar("Toolbar", this);
    // saveState and restoreState recognise toolbars and docks by object name, so changing one of
    // these names loses its place in layouts saved earlier.
    tbxtToolbar->setObjectName("tbxtToolbar");
    tbxtToolbar->setMovable(false);
    tbxtToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, tbxtToolbar);
    // Has no icon and does nothing when triggered until CreateCheckFrame connects it to the
    // panel's own action.
    actValidate = new QAction("Validate", this);
    actValidate->setObjectName("actValidate");
    actExpandSelected = new QAction("Expand selected", this);
    actExpandSelected->setObjectName("actExpandSelected");
    actExpandSelected->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    actCollapseAll = new QAction("Collapse all", this);
    actCollapseAll->setObjectName("actCollapseAll");
    actCollapseAll->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    tbxtToolbar->addAction(actValidate);
    tbxtToolbar->addSeparator();
    tbxtToolbar->addAction(actExpandSelected);
    tbxtToolbar->addAction(actCollapseAll);
    tbxtToolbarRight = new TTBYToolBar("Commands", this);
    tbxtToolbarRight->setObjectName("tbxtToolbarRight");
    tbxtToolbarRight->setMovable(false);
    tbxtToolbarRight->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    addToolBar(Qt::TopToolBarArea, tbxtToolbarRight);
    connect(actExpandSelected, &QAction::triggered, this, [this] { ExpandSelected(); });
    connect(actCollapseAll, &QAction::triggered, this, [this] { CollapseAll(); });

    vtList = new TProfileTreeView(this);
    vtList->setObjectName("vtList");
    vtList->setAccessibleName("Profile fields");
    vtList->viewport()->setObjectName("vtListViewport");
    vtList->setIndentation(14);
    vtList->setUniformRowHeights(true);
    vtList->setAllColumnsShowFocus(true);
    vtList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The view itself starts an edit only on the platform's edit key; clicks and selection changes
    // go through OpenEditor, with its extra checks.
    vtList->setEditTriggers(QAbstractItemView::EditKeyPressed);
    vtList->setStyleSheet("QTreeView::item { min-height: 21px; }");
    FDelegate = new TProfileValueDelegate(this);
    vtList->setItemDelegateForColumn(colValue, FDelegate);
    setCentralWidget(vtList);

    tbxdpCheckPAD = new TValidationDock("Validation", this);
    tbxdpCheckPAD->setObjectName("tbxdpCheckPAD");
    tbxdpCheckPAD->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    tbxdpCheckPAD->setAllowedAreas(Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea |
                                   Qt::TopDockWidgetArea);
    addDockWidget(Qt::RightDockWidgetArea, tbxdpCheckPAD);
    // The panel can be hidden when it has no content yet or its check frame is ready, so not in
    // the middle of a run.
    tbxdpCheckPAD->CanHide = [this] { return !CheckFrame || CheckFrame->IsReady(); };
    // Keeps the width the user gave the panel, for ShowCheckPanel to restore.
    tbxdpCheckPAD->OnHiding = [this] { FCheckPanelWidth = CheckPanelWidth(); };

    // The pane shows only its own page: its links to web and mail addresses
    // go to the user's programs, nothing else opens.
    tbxdpInfo = new TPaneDock("Info", this);
    tbxdpInfo->setObjectName("tbxdpInfo");
    tbxdpInfo->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    wbFieldInfo = new TEmbeddedBrowser(tbxdpInfo);
    wbFieldInfo->setMinimumSize(260, 120);
    tbxdpInfo->setWidget(wbFieldInfo);
    addDockWidget(Qt::RightDockWidgetArea, tbxdpInfo);
    splitDockWidget(tbxdpCheckPAD, tbxdpInfo, Qt::Vertical);
    // The page's pictures share one folder, so the path of one of them is enough to find it.
    SetBrowserPictureFolder(QString::fromStdString(ExtractFilePath(GetDataPath(303))));

    // A single shot: starting it again restarts the 40 ms, so after several quick commits only the
    // last chosen field opens.
    timOpenEditor.setInterval(40);
    timOpenEditor.setSingleShot(true);
    connect(&timOpenEditor, &QTimer::timeout, this, [this] { OpenNextEditor(); });
}

TfrmProfileEditor::~TfrmProfileEditor() {
    // Every value editor goes while the members it reports to still exist:
    // the open one and those the view closed but has not deleted yet.
    std::vector<TPropertyEditLink*> links;
    // Collected first and deleted afterwards, because deleting a child changes the list being
    // walked.
    for (QObject* child : vtList->viewport()->children())
        if (auto* link = dynamic_cast<TPropertyEditLink*>(child)) links.push_back(link);
    for (TPropertyEditLink* link : links) delete link;
    // The view goes before the model it shows.
    vtList->setModel(nullptr);
}

// OnConfirm, when set, answers instead of the question box.
bool TfrmProfileEditor::Confirm(const std::string& Text) {
    return OnConfirm ? OnConfirm(Text) : ShowConfirm(this, Text, "Yes", "No");
}

void TfrmProfileEditor::Warn(const std::string& Text) {
    if (OnWarn)
        OnWarn(Text);
    else
        ShowWarning(this, Text, "Close");
}

// A second call does nothing, so the connections below are made once.
void TfrmProfileEditor::CreateCheckFrame() {
    if (CheckFrame) return;
    CheckFrame = new TfraCheckPAD(tbxdpCheckPAD);
    CheckFrame->setObjectName("fraCheckPAD");
    CheckFrame->SetVisibleLog(true);
    CheckFrame->SetAllowOpenInEditor(true);
    tbxdpCheckPAD->setWidget(CheckFrame);
    // The toolbar's Validate runs the panel's own action.
    actValidate->setIcon(CheckFrame->actValidate->icon());
    connect(actValidate, &QAction::triggered, CheckFrame->actValidate, &QAction::trigger);
    // Copies the enabled state of the panel's action, so the toolbar button is disabled whenever
    // the panel disables its own.
    connect(CheckFrame->actValidate, &QAction::changed, this,
            [this] { actValidate->setEnabled(CheckFrame->actValidate->isEnabled()); });
}

// Replaces the whole profile and leaves the tree empty until BuildHierarchy. The three pointers
// are kept, not copied, so the objects must live as long as the editor works on them. Company and
// Product are tested for null where they are used later, so a profile may lack one of them.
void TfrmProfileEditor::LoadProfile(TCompany* Company, TProduct* Product, TDataList* Definitions,
                                    int Flags) {
    // A pending timer could otherwise open a node of the hierarchy that is about to be destroyed.
    timOpenEditor.stop();
    FCompany = Company;
    FProduct = Product;
    FDefinitions = Definitions;
    FValidationFinishing = FExpandingSelected = false;
    FLastPath.clear();
    FNextEditNode = nullptr;
    // Taken down from the outside in: the view shows the model, the model is built on the
    // hierarchy, and the hierarchy on the fields. Another order would leave one of them referring
    // to something already gone.
    vtList->setModel(nullptr);
    FModel.reset();
    FHierarchy.reset();
    FFields = std::make_unique<TProfileFields>(Definitions, Company, Product);
    FFields->OnChangeCompanyOrProductName = [this] {
        if (OnChangeCompanyOrProductName) OnChangeCompanyOrProductName();
    };
    // Inheritance can alter the data before the user has touched it, and that counts as a change
    // to the profile.
    if (ProcessProfileFieldsInheritance(Company, Product)) FFields->MarkChanged();
    TProfileRepairs repairs(*FFields);
    repairs.Confirm = [this](const std::string& t) { return Confirm(t); };
    repairs.Warn = [this](const std::string& t) { Warn(t); };
    // Flags is a bit set and only the bit of value 2 is read here: 2 and 3 suppress the warning, 0
    // and 1 do not.
    repairs.NoCountryWarning = (Flags & 2) != 0;
    repairs.RunEarly();
    // The late repairs run only when there are definitions; the early ones run in either case.
    if (Definitions) repairs.RunLate();
    FConfirmedRepairs.clear();
    // Keeps each confirmed repair as a pair: true for the company or false for the product, then
    // the key. Entries for other lists are dropped.
    for (const auto& [list, key] : repairs.ConfirmedStores)
        if (list == Company || list == Product)
            FConfirmedRepairs.emplace_back(list == Company, key);
    Extensions = LoadExternalExtensions(Definitions, Company, Product);
    FHierarchy = std::make_unique<TProfileHierarchy>(*FFields);
    FHierarchy->Build = static_cast<int>(ParseIntLoose(AppBuild, -1));
    FModel = std::make_unique<TProfileTreeModel>(*FHierarchy);
    // Gives the model the text now standing in the open editor, before it is stored. The result is
    // false when another node or none is being edited, or when the link has none of the four
    // widgets tried here.
    FModel->EditedText = [this](const TEditorNode* Node, QString& Text) {
        TPropertyEditLink* link = OpenEditLink();
        if (!link || link->Node != Node) return false;
        if (link->LineEdit)
            Text = link->LineEdit->text();
        else if (link->Combo)
            Text = link->Combo->currentText();
        else if (link->SpinEdit)
            Text = link->SpinEdit->text();
        else if (link->DateEdit)
            Text = link->DateEdit->text();
        else
            return false;
        return true;
    };
    const TFontLevels levels = GetFontLevels();
    SetLevelColours(levels);
    // Comes after the model is created, because it also sets two callbacks on the model.
    WireCheckFrame();
}

// The colours belong to the model, and LoadProfile makes a new model each time, so it sets them
// again. Without a model the call does nothing.
void TfrmProfileEditor::SetLevelColours(const TFontLevels& Levels) {
    if (!FModel) return;
    for (size_t i = 0; i < 4; ++i)
        FModel->LevelColours[i] = {TColorToQColor(Levels[i].first),
                                   TColorToQColor(Levels[i].second)};
}

// Fills the tree from the hierarchy that LoadProfile created; before that it does nothing. If
// building fails, the view still gets its model back and the user sees an error.
void TfrmProfileEditor::BuildHierarchy() {
    if (!FHierarchy) return;
    // Detached while the nodes are rebuilt, so the view keeps no index to a node that is being
    // replaced.
    vtList->setModel(nullptr);
    if (!FHierarchy->BuildHierarchy()) {
        FModel->Reset();
        vtList->setModel(FModel.get());
        ShowError(this, "Error building editor hierarchy!", "Close");
        return;
    }
    FModel->Reset();
    vtList->setModel(FModel.get());
    QHeaderView* h = vtList->header();
    h->setStretchLastSection(false);
    h->setMinimumSectionSize(24);
    // Shown as Field, icon, Value.
    h->moveSection(h->visualIndex(colIcon), 1);
    h->resizeSection(colField, 290);
    h->resizeSection(colIcon, 24);
    h->setSectionResizeMode(colIcon, QHeaderView::Fixed);
    h->setSectionResizeMode(colValue, QHeaderView::Stretch);
    FHierarchy->ForEach([this](TEditorNode& n) {
        if (n.Expanded) vtList->setExpanded(FModel->IndexOf(&n), true);
    });
    // setModel gives the view a new selection model, so this connection can only be made after it
    // and has to be made again each time.
    connect(vtList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SelectionChanged(); });
    connect(vtList, &QTreeView::expanded, this, [this](const QModelIndex& i) { NodeExpanded(i); });
}

// Null when there is no model or no current row; callers have to test it.
TEditorNode* TfrmProfileEditor::FocusedNode() const {
    return FModel ? FModel->Node(vtList->currentIndex()) : nullptr;
}

bool TfrmProfileEditor::IsEditing() const {
    return FEditing;
}

// Opens the value editor of a row of Kind 2 by way of the delegate's createEditor. Calls that come
// too late or twice end quietly in one of the checks, so callers may ask freely.
void TfrmProfileEditor::OpenEditor(TEditorNode* Node) {
    if (!Node || !FModel || Node->Rec.Kind != 2) return;
    const QModelIndex value = FModel->IndexOf(Node, colValue);
    if (!value.isValid() || !(FModel->flags(value) & Qt::ItemIsEditable)) return;
    if (vtList->indexWidget(value)) return;  // already open
    // Only the current row may open: a queued request can arrive after the selection has moved on.
    if (vtList->currentIndex().siblingAtColumn(colField) != FModel->IndexOf(Node)) return;
    if (FEditing) return;
    vtList->edit(value);
}

// Stores the edit of the row being left before anything is shown for the new one. With no current
// row it only ends the edit and disables the expand action.
void TfrmProfileEditor::SelectionChanged() {
    TEditorNode* n = FocusedNode();
    if (TPropertyEditLink* link = OpenEditLink(); link && link->Node != n) EndEditNode();
    actExpandSelected->setEnabled(n && !n->Children.empty());
    if (!n) return;
    FLastPath = n->Rec.HierarchyPath;
    ShowFieldInfo();
    // Top-level rows open no editor, and neither does a row reached by typing, since its editor
    // would take the letters that follow.
    if (n->Parent && !vtList->Searching())
        QMetaObject::invokeMethod(
            this,
            [this, n] {
                // Runs after the selection change is complete. When the user moves quickly through
                // several rows, the requests for rows already left fail this test and only the
                // last one opens.
                if (FocusedNode() == n) OpenEditor(n);
            },
            Qt::QueuedConnection);
}

bool TfrmProfileEditor::EditExternalExtension(const std::string& Name) {
    // The leading :: reaches the free function of the same name, which this method hides. A false
    // result leaves the profile unmarked and the tree as it was.
    if (!::EditExternalExtension(this, Extensions, Name, FCompany, FProduct)) return false;
    if (FFields) FFields->MarkChanged();
    if (FModel) FModel->RefreshAll();
    return true;
}

// A failure while building the page is swallowed: the pane keeps its last page and the user can go
// on moving through the tree.
void TfrmProfileEditor::ShowFieldInfo() {
    TEditorNode* n = FocusedNode();
    if (!n || !FFields) return;
    try {
        FFieldInfoPage = BuildFieldInfoPage(*FFields, n->Rec, CurrentInfoProgram());
        // Shown without waiting for the load: moving through the tree with
        // the keys stays quick.
        wbFieldInfo->ShowHTML(FFieldInfoPage);
    } catch (...) {}
}

// Continues with the next row after Enter, but only if that is a field. With fields A and B
// followed by a group, Enter in A opens B, and Enter in B ends the chain.
void TfrmProfileEditor::AdvanceAfterEdit() {
    TEditorNode* next = FHierarchy ? FHierarchy->NextInTreeOrder(FocusedNode()) : nullptr;
    if (!next || next->Rec.Kind != 2) return;
    FNextEditNode = next;
    timOpenEditor.start();
}

void TfrmProfileEditor::OpenNextEditor() {
    TEditorNode* n = FNextEditNode;
    // Cleared before the selection moves, so the request is used once.
    FNextEditNode = nullptr;
    if (!n) return;
    for (TEditorNode* p = n->Parent; p; p = p->Parent) vtList->expand(FModel->IndexOf(p));
    const QModelIndex at = FModel->IndexOf(n);
    vtList->setCurrentIndex(at);
    vtList->scrollTo(at, QAbstractItemView::PositionAtCenter);
    // setCurrentIndex has already queued an opening through SelectionChanged; this direct call
    // comes first, and the queued one then finds the editor open and returns.
    OpenEditor(n);
}

void TfrmProfileEditor::NodeExpanded(const QModelIndex& Index) {
    TEditorNode* n = FModel->Node(Index);
    if (!n) return;
    n->Expanded = true;
    // Only rows with this flag have language groups to sort. The two layout signals around the
    // sort tell the view that rows move; without them it would go on using the old positions.
    if (n->Rec.Flags & nfDescriptions) {
        // Described languages move up as descriptions are filled in.
        FModel->layoutAboutToBeChanged();
        FHierarchy->SortLanguageGroups(*n);
        FModel->layoutChanged();
    }
    // From here on, opening one Level 1 row closes the other open Level 1 rows. Other levels are
    // left alone, and ExpandSelected suspends the rule through its flag.
    if (n->Rec.Level != 1 || FExpandingSelected) return;
    FHierarchy->ForEach([&](TEditorNode& other) {
        if (&other != n && other.Rec.Level == 1 && vtList->isExpanded(FModel->IndexOf(&other)))
            vtList->collapse(FModel->IndexOf(&other));
    });
}

// The open edit is stored first, so that inheritance works with the value just typed. The tree is
// refreshed only when Inherit reports a change.
bool TfrmProfileEditor::EndEditAndInherit() {
    EndEditNode();
    const bool changed = FFields && FFields->Inherit();
    if (changed && FModel) FModel->RefreshAll();
    return changed;
}

// Stores and closes the open edit; without one it does nothing. commitData leads through the
// delegate's setModelData to the link's EndEdit, and closeEditor lets the view dismiss the widget.
void TfrmProfileEditor::EndEditNode() {
    if (TPropertyEditLink* link = OpenEditLink()) {
        // Cleared before the signals: storing refreshes the tree and may come back here, and this
        // method must then find no open edit instead of committing twice.
        FEditLink = nullptr;
        FEditing = false;  // the editor itself goes later
        Q_EMIT FDelegate->commitData(link);
        Q_EMIT FDelegate->closeEditor(link, QAbstractItemDelegate::NoHint);
    }
}

// Closes the edit without emitting commitData, so setModelData is not called and the typed value
// is not stored that way. The keyboard focus returns to the tree.
void TfrmProfileEditor::CancelEditNode() {
    if (TPropertyEditLink* link = OpenEditLink()) {
        FEditLink = nullptr;
        FEditing = false;
        Q_EMIT FDelegate->closeEditor(link, QAbstractItemDelegate::RevertModelCache);
        vtList->setFocus();
    }
}

// Compares the pointers because a closed editor is deleted later: if a new one is open by then,
// its state must stay untouched.
void TfrmProfileEditor::EditLinkGone(const TPropertyEditLink* Link) {
    if (FEditLink.data() == Link) {
        FEditLink = nullptr;
        FEditing = false;
    }
}

TPropertyEditLink* TfrmProfileEditor::OpenEditLink() const {
    return FEditing && FModel ? FEditLink.data() : nullptr;
}

// Null also when an editor is open but works with a combo box, a spin box or a date instead of a
// line edit.
QLineEdit* TfrmProfileEditor::OpenEditorWidget() const {
    TPropertyEditLink* link = OpenEditLink();
    return link ? link->LineEdit : nullptr;
}

// Queued, so the editor is not closed while its own call is still running. The edit is stored
// before the advance, which starts from the row still focused.
void TfrmProfileEditor::EditorEnter() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            EndEditNode();
            vtList->setFocus();
            AdvanceAfterEdit();
        },
        Qt::QueuedConnection);
}

void TfrmProfileEditor::EditorEscape() {
    QMetaObject::invokeMethod(
        this, [this] { CancelEditNode(); }, Qt::QueuedConnection);
}

void TfrmProfileEditor::EditorMoveSelection(int Key) {
    QMetaObject::invokeMethod(
        this,
        [this, Key] {
            const QModelIndex at = vtList->currentIndex();
            // Any key other than Up moves down. At either end of the tree the index is invalid,
            // and the editor stays open where it is.
            const QModelIndex to =
                Key == Qt::Key_Up ? vtList->indexAbove(at) : vtList->indexBelow(at);
            if (!to.isValid()) return;
            // The open edit is stored as the selection leaves its field.
            vtList->setFocus();
            vtList->setCurrentIndex(to.siblingAtColumn(colField));
        },
        Qt::QueuedConnection);
}

void TfrmProfileEditor::ScrollTreeByWheel(QWheelEvent* Event) {
    QScrollBar* bar = vtList->verticalScrollBar();
    // One wheel notch is 120 units: with 3 lines per notch, 120 * 3 / 120 gives 3 steps. Turning
    // the wheel up gives a positive number, which is subtracted below to move towards the top.
    const int notches = Event->angleDelta().y() * QApplication::wheelScrollLines() / 120;
    // The scroll bar counts rows in one mode and pixels in the other, so a step is one row or one
    // row's height. The lower limit of 1 covers an empty tree, whose size hint is -1.
    const int step = vtList->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                         ? 1
                         : std::max(1, vtList->sizeHintForRow(0));
    bar->setValue(bar->value() - notches * step);
    Event->accept();
}

// The whole tree is refreshed, not only the edited row. The page and the OnLongTextStored callback
// follow only for long texts.
void TfrmProfileEditor::ValueStored(TEditorNode* Node) {
    if (FModel) FModel->RefreshAll();
    if (Node && FFields && IsLongText(*FFields, Node->Rec)) {
        // The information pane shows long texts: it follows the new one.
        ShowFieldInfo();
        if (OnLongTextStored) OnLongTextStored();
    }
}

// OnEditText takes precedence over the program-wide editor. False means that no editor was
// available or that it did not report a new text.
bool TfrmProfileEditor::EditText(const TTextDialogArgs& Args, std::string& Text) {
    if (OnEditText) return OnEditText(Args, Text);
    return ProfileTextEditor() && ProfileTextEditor()(this, Args, Text);
}

void TfrmProfileEditor::EditCategories(const vtItemsRec& Node) {
    if (!FFields || !FProduct || !ProfileCategoriesEditor()) return;
    // The dialog's own description wins; if it is blank or only spaces, the field's general
    // description is shown instead.
    std::string description = FFields->NodeEditorValue(Node, "DialogDescription");
    if (Trim(description).empty()) description = FFields->NodeEditorValue(Node, "Description");
    if (ProfileCategoriesEditor()(this, FFields->NodeEditorValue(Node, "DialogCaption"),
                                  description, FProduct, Node.Caption))
        FFields->MarkChanged();
}

bool TfrmProfileEditor::EditVarilexSettings() {
    if (!FFields || !VarilexSettingsEditor()) return false;
    if (!VarilexSettingsEditor()(*this)) return false;
    FFields->MarkChanged();
    return true;
}

// Does not mark the profile itself: the default function ends in EditExternalExtension, which does
// that and refreshes the tree.
bool TfrmProfileEditor::EditExternalExtensionOf(const std::string& Name) {
    return ExternalExtensionEditor() && ExternalExtensionEditor()(*this, Name);
}

bool TfrmProfileEditor::OpenAddress(const std::string& Address) {
    // Field values come from imported PAD files: never a local file or a
    // command, whatever the value says.
    if (!IsWebOrMailAddress(Address)) {
        WriteToDefaultLog("Not opened (not a web or mail address): " + MaskAddressForLog(Address));
        return false;
    }
    // A replacement handler too sees only addresses that passed the check above.
    return OnOpenAddress ? OnOpenAddress(Address) : OpenWebOrMailAddress(Address);
}

void TfrmProfileEditor::Inform(const std::string& Text) {
    ShowInfo(this, Text, "OK");
}

void TfrmProfileEditor::Fail(const std::string& Text) {
    ShowError(this, Text, "Close");
}

// False when no edit is open or when the open one did not carry out the operation.
bool TfrmProfileEditor::ClipboardOp(int Operation) {
    TPropertyEditLink* link = OpenEditLink();
    return link && link->ClipboardOp(Operation);
}

// Needs a loaded profile. The open edit is stored first, before its row can disappear into a
// closed branch.
void TfrmProfileEditor::CollapseAll() {
    EndEditAndInherit();
    FHierarchy->ForEach([this](TEditorNode& n) {
        if (n.Children.empty()) return;
        // Rows of Level 0 are expanded, not collapsed, so the main groups below them stay in
        // sight.
        vtList->setExpanded(FModel->IndexOf(&n), n.Rec.Level == 0);
    });
}

void TfrmProfileEditor::ExpandSelected() {
    TEditorNode* n = FocusedNode();
    if (!n) return;
    // While this is set NodeExpanded does not close the other Level 1 rows, so the branches
    // already open stay open.
    FExpandingSelected = true;
    for (TEditorNode* p = n->Parent; p; p = p->Parent) vtList->expand(FModel->IndexOf(p));
    vtList->expandRecursively(FModel->IndexOf(n));
    FExpandingSelected = false;
}

// Opens the way to a field, selects it and starts its editor. False means no hierarchy, an unknown
// path or an exception; true means the row was found, even if it has no editor to open.
bool TfrmProfileEditor::GotoField(const std::string& Path) {
    try {
        if (!FHierarchy) return false;
        TEditorNode* n = FHierarchy->FindField(Path);
        if (!n) return false;
        for (TEditorNode* p = n->Parent; p; p = p->Parent) vtList->expand(FModel->IndexOf(p));
        const QModelIndex at = FModel->IndexOf(n);
        vtList->selectionModel()->clearSelection();
        vtList->setCurrentIndex(at);
        if (n->Rec.Kind == 1) vtList->expand(at);
        vtList->setFocus();
        vtList->scrollTo(at, QAbstractItemView::PositionAtCenter);
        // Needed when the field was already current: no selection change is then reported, so
        // nothing else would open the editor. For a group the call does nothing.
        OpenEditor(n);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- validation ------------------------------------------------------------------

void TfrmProfileEditor::WireCheckFrame() {
    // Only LoadProfile calls this here, so a panel created after it stays unwired until the next
    // load.
    if (!CheckFrame) return;
    if (MainOptions) CheckFrame->SetColorOptions(MainOptions.get());
    CheckFrame->SetCheckTemplate(FDefinitions);
    CheckFrame->OnIssueDblClick = [this](TfraCheckPAD*, TPADIssue* Issue) { IssueDblClick(Issue); };
    CheckFrame->OnValidationStarted = [this](TfraCheckPAD*, TDataList* DataList,
                                             TOptionsList* Profile, TStringList* FieldsList) {
        ValidationStarted(DataList, Profile, FieldsList);
    };
    CheckFrame->OnValidationFinished = [this](TfraCheckPAD*) { ValidationFinished(); };
    CheckFrame->OnError = [](TfraCheckPAD*) {
        std::string chosen;
        ShowCustom(
            "Error!",
            "The Validator engine has caused an exception and cannot continue.\r\n\r\nThe "
            "Validator engine has caused an exception when trying to\r\nvalidate your profile. "
            "Do you wish to automatically create\r\nand send a report to the " +
                AppName +
                " developers?\r\n\r\nThere is a chance that the problem can be\r\nfixed the "
                "same business day.",
            1, "Report this problem|Cancel", "Report this problem", "Report this problem", chosen);
        // The report is sent only if the user chose it and a reporter has been assigned.
        if (chosen == "Report this problem" && EngineProblemReporter()) EngineProblemReporter()();
    };
    CheckFrame->OnGetLog = [](const std::u16string& Str, int Kind, bool, bool& Logged) {
        // Only messages of Kind 3 reach the program's log, but the panel is told that each message
        // was logged.
        if (Kind == 3) WriteToDefaultLog(WideStringToUTF8(Str));
        Logged = true;
    };
    if (FModel) {
        FModel->IssueOf = [this](const vtItemsRec& Rec) -> TPADIssue* {
            // Rows show issues only when the panel is ready. ValidationFinished sets the flag to
            // let them through for its own repaint, whatever the panel says at that moment.
            if (!CheckFrame || !(FValidationFinishing || CheckFrame->IsReady())) return nullptr;
            return IssueForNode(Rec, CheckFrame->IssueList());
        };
        FModel->KindPicture = [this](int Kind) {
            // A kind outside the image list, such as -1, gives an empty picture instead of an
            // access beyond its end.
            return Kind >= 0 && Kind < CheckFrame->ilMain.Count()
                       ? CheckFrame->ilMain.Images[size_t(Kind)]
                       : QPixmap();
        };
    }
}

// Prepares a run: Profile receives the values to check and FieldsList the names of the fields to
// check. Both are the panel's own lists and are emptied first.
void TfrmProfileEditor::ValidationStarted(TDataList*, TOptionsList* Profile,
                                          TStringList* FieldsList) {
    try {
        ShowCheckPanel();
        // Remembered before the next line ends the edit and clears FEditing; ValidationFinished
        // uses it to reopen the editor.
        FWasEditing = FEditing;
        // Stores the text still in the editor, so the run checks what the user sees.
        EndEditAndInherit();
        // Has its own try, so an exception in the callback does not stop the lists from being
        // filled.
        if (OnValidationStarted) try {
                OnValidationStarted();
            } catch (...) {}
        Profile->Clear();
        FieldsList->Clear();
        TMultiOptions noAliases;
        // Clears the aliases of an earlier run, which would otherwise remain when there is no
        // product or it has no alternatives.
        CheckFrame->SetFieldAliasesList(noAliases);
        if (FCompany)
            for (int i = 0; i < FCompany->Count(); ++i)
                Profile->SetItems(FCompany->Names(i), FCompany->Items(FCompany->Names(i)));
        if (FProduct) {
            for (int i = 0; i < FProduct->Count(); ++i) {
                const std::string key = FProduct->Names(i);
                // The company and the product share one list here, so the product's value under
                // this name gets a "Product::" prefix to keep it apart from the company's. The
                // list of fields below uses the same prefix, so names and values still match.
                Profile->SetItems(
                    key == "Velocast/Company_UIN" ? "Product::Velocast/Company_UIN" : key,
                    FProduct->Items(key));
            }
            const TOptionsList& vx = FProduct->VarilexData;
            for (int i = 0; i < vx.Count(); ++i)
                Profile->SetItems("Varilex/" + vx.Names(i), vx.Items(vx.Names(i)));
            TMultiOptions view;
            if (BuildAlternativesView(*FProduct, &view)) CheckFrame->SetFieldAliasesList(view);
        }
        TDataListItem* fields =
            FDefinitions ? FDefinitions->FindByPath("PADFields", "->") : nullptr;
        if (!fields || !fields->Children) {
            ShowError(this, "Error processing profile fields hierarchy!", "Close");
            return;
        }
        for (int i = 0; i < fields->Children->Count(); ++i) {
            const std::string name = fields->Children->GetItem(i)->Name;
            // Virtual fields are left out of the check; the program categories are the one
            // exception.
            if (IsTrue(FFields->FieldScriptValue(name, "isVirtual")) &&
                !SameText(name, "Program_Info/Program_Categories"))
                continue;
            const bool company = IsTrue(FFields->FieldScriptValue(name, "isCompanyField"));
            const bool product = IsTrue(FFields->FieldScriptValue(name, "isProductField"));
            // A field is checked only if the list it belongs to is loaded: a product field is
            // skipped when only a company is open.
            if (!((company && FCompany) || (product && FProduct))) continue;
            if (!IsVisibleForType(FProduct != nullptr,
                                  FFields->FieldScriptValue(name, "PTC_VisibleOnlyFor"),
                                  FFields->FieldScriptValue(name, "PTC_HiddenFor")))
                continue;
            // Applies only when a company is edited without a product.
            if (!FProduct &&
                IsTrue(FFields->FieldScriptValue(name, "PTC_HiddenIfProductNotVisible")))
                continue;
            // A key the tree offers no field for (the PAD header, which the
            // export writes) is no fault the user could mend here.
            if (!FHierarchy || !FHierarchy->FindField(name)) continue;
            FieldsList->Add(
                product && name == "Velocast/Company_UIN" ? "Product::Velocast/Company_UIN" : name);
        }
    } catch (...) {}
}

void TfrmProfileEditor::ValidationFinished() {
    try {
        if (OnValidationFinished) try {
                OnValidationFinished();
            } catch (...) {}
        // Lets IssueOf return issues during the refresh and the repaint below.
        FValidationFinishing = true;
        if (FModel) FModel->RefreshAll();
        // repaint() draws at once, while the flag is still set; an update() would draw only after
        // it had been cleared.
        vtList->viewport()->repaint();
        // Going through SelectionChanged also rebuilds the page and queues the editor that was
        // open before the run.
        if (FWasEditing)
            if (TEditorNode* n = FocusedNode()) SelectionChanged(), (void)n;
    } catch (...) {}
    // Placed after the try block, so both flags are reset even when something above threw.
    FValidationFinishing = false;
    FWasEditing = false;
}

// An issue without a field name leads nowhere. One on an alternative path opens the overrides
// dialog; for the others the path is first mapped by GetInheritedFieldPath and the tree then goes
// to that field.
void TfrmProfileEditor::IssueDblClick(TPADIssue* Issue) {
    if (!Issue || Trim(Issue->FieldName).empty()) return;
    if (IsAlternativePath(Issue->FieldName)) {
        EditOverridesForPath(Issue->FieldName);
        return;
    }
    GotoField(GetInheritedFieldPath(Issue->FieldName));
}

// ---- Varilex -----------------------------------------------------------------------

bool TfrmProfileEditor::GetSiteList(TOptionsList& List) {
    return ::GetSiteList(window(), FSiteListText, List);
}

std::vector<std::string> TfrmProfileEditor::VarilexLanguageChoice() const {
    std::vector<std::string> languages;
    if (FFields) FFields->CollectLanguages(languages, true, true, true);
    return languages;
}

// The dialog opens whether or not a site list was obtained. Without a product there is nothing to
// edit, and false keeps the profile unmarked.
bool TfrmProfileEditor::RunVarilexDialog() {
    if (!FProduct) return false;
    TOptionsList sites;
    GetSiteList(sites);
    return ExecuteVXDialog(window(), FProduct, sites, FDefinitions, VarilexLanguageChoice());
}

void TfrmProfileEditor::EditOverridesForPath(const std::string& Path) {
    if (!FProduct) return;
    TOptionsList sites;
    GetSiteList(sites);
    if (EditOverrides(window(), FProduct, sites, Path, FDefinitions, VarilexLanguageChoice()) &&
        FFields)
        FFields->Modified = true;
}

// ---- layout -----------------------------------------------------------------------

namespace {
// Narrower than this, an issue's text is cut in the panel.
constexpr int kReadableCheckPanelWidth = 480;
// What the field tree keeps beside a right-hand panel.
constexpr int kTreeWidthBesidePanel = 320;
}  // namespace

int TfrmProfileEditor::CheckPanelWidth() const {
    // Only a panel shown in this editor has a width of the user's making;
    // a hidden one keeps whatever the restored state gave it.
    return FCheckPanelShown && !tbxdpCheckPAD->isHidden() ? tbxdpCheckPAD->width()
                                                          : FCheckPanelWidth;
}

void TfrmProfileEditor::ShowCheckPanel() {
    // A panel already visible keeps the size the user gave it.
    if (!tbxdpCheckPAD->isHidden()) return;
    tbxdpCheckPAD->show();
    FCheckPanelShown = true;
    // A floating panel, or one docked at the top or bottom, has no width to share with the tree.
    if (tbxdpCheckPAD->isFloating() || dockWidgetArea(tbxdpCheckPAD) != Qt::RightDockWidgetArea)
        return;
    const int half = width() / 2;
    const int floor = std::min(kReadableCheckPanelWidth, half);
    // A remembered width is used if it reaches the readable minimum, otherwise half the frame. In
    // a frame 1200 wide the minimum is 480, so a remembered 0 gives 600.
    int w = FCheckPanelWidth >= floor ? FCheckPanelWidth : std::max(floor, half);
    // Leaves 320 for the tree, so a remembered 1000 becomes 880 in a frame of 1200. The minimum
    // still wins in a narrow frame: at 600 the half is 300 and the rest only 280, so the panel
    // gets 300.
    w = std::max(floor, std::min(w, width() - kTreeWidthBesidePanel));
    resizeDocks({tbxdpCheckPAD}, {w}, Qt::Horizontal);
    // Below it the Info pane takes a third, so several issues show.
    if (!tbxdpInfo->isHidden() && !tbxdpInfo->isFloating() &&
        dockWidgetArea(tbxdpInfo) == Qt::RightDockWidgetArea) {
        const int h = std::max(vtList->height(), 300);
        // The second height is the remainder, so rounding loses nothing: 500 splits into 333 and
        // 167.
        resizeDocks({tbxdpCheckPAD, tbxdpInfo}, {h * 2 / 3, h - h * 2 / 3}, Qt::Vertical);
    }
}

// Packs the columns, the docks, the panel's own layout and its width into one list of named values
// and encodes its text; SetLayout reads it back.
std::string TfrmProfileEditor::Layout() const {
    TOptionsList o;
    TQtColumnTarget columns(vtList->header());
    SaveTreeColumns(o, columns, "peiOrder", "peiWidth");
    o.SetItems("pelWidth", std::to_string(vtList->width()));
    o.SetItems("pelHeight", std::to_string(vtList->height()));
    // The dock state is binary, so it is encoded on its own before it goes into the text list.
    const QByteArray state = saveState().toBase64();
    o.SetItems("Docks", state.toStdString());
    if (CheckFrame) o.SetItems("CPL", CheckFrame->Layout());
    // Left out while no width is known; SetLayout then reads 0.
    if (const int w = CheckPanelWidth(); w > 0) o.SetItems("cpWidth", std::to_string(w));
    return InetEncodeBase64(o.Text());
}

// Blank text changes nothing. An exception ends the restoring quietly, with the parts done before
// it left in place.
void TfrmProfileEditor::SetLayout(const std::string& Text) {
    try {
        if (Trim(Text).empty()) return;
        const std::string decoded = Base64DecodeString(Text);
        if (Trim(decoded).empty()) return;
        TOptionsList o;
        o.SetText(decoded);
        const std::string docks = o.Items("Docks");
        if (!docks.empty()) restoreState(QByteArray::fromBase64(QByteArray::fromStdString(docks)));
        TQtColumnTarget columns(vtList->header());
        LoadTreeColumns(o, columns, "peiOrder", "peiWidth");
        // The panel's own layout is applied only if the panel exists already, so CreateCheckFrame
        // has to come first.
        if (CheckFrame && !Trim(o.Items("CPL")).empty()) CheckFrame->SetLayout(o.Items("CPL"));
        // A missing, unreadable or negative width becomes 0, and ShowCheckPanel then chooses the
        // width itself.
        FCheckPanelWidth = std::max(0, StrToIntDef(Trim(o.Items("cpWidth")), 0));
    } catch (...) {}
}
