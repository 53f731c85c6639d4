/*
 * Shows companies and their products in a list, with a task pane, a toolbar, a popup menu and
 * shortcuts that all work on one set of actions. A change of the current row goes through
 * ListCurrentChanged to UpdateActions, which enables the actions, retargets the toolbar's Edit and
 * Delete, shows the keys and rebuilds the pane. Rows are found by UIN, since refreshes replace
 * them and the profiles behind them. Two handler flags are switched off while the code itself
 * refills or expands rows, to avoid needless reloads. OnCreate must follow the constructor to load
 * layout and rows.
 */
#include "desktop/shell/unitProductManFrame.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/controls/TBYControls.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitSupportTools.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"

namespace {

// The action list alMain: name, caption, hint, shortcut, image, tag.
struct TActionSpec {
    // The frame's own field for this action; MakeActions stores the new QAction through it.
    QAction* TfraProductMan::*Member;
    const char* Name;
    const char* Caption;
    const char* Hint;
    // Portable key text, empty for none. Two rows may name the same key.
    const char* Shortcut;
    // A negative number means no icon.
    int Image;
    // Kept as the action's "tag" property, which RoutedAction passes on to RouteShortcut.
    int Tag;
};

// The order counts. FActions keeps it, and when no twin can run, ShowRoutedKeys gives the key to
// the first one, which for Ins is New Company.
constexpr TActionSpec kActions[] = {
    {&TfraProductMan::actCreateCompany, "actCreateCompany", "New Company",
     "Create a New Company Profile", "Ins", 33, 1},
    {&TfraProductMan::actEditCompany, "actEditCompany", "Edit", "Edit selected Company Profile",
     "F4", 7, 1},
    {&TfraProductMan::actDeleteCompany, "actDeleteCompany", "Delete",
     "Delete selected Company Profile", "", 32, 0},
    {&TfraProductMan::actImportCompanyFromPAD, "actImportCompanyFromPAD", "Import Company from PAD",
     "Import data into selected Company Profile from a PAD XML file", "", 86, 0},
    {&TfraProductMan::actExportCompanyToPAD, "actExportCompanyToPAD", "Export company to PAD",
     "Export company info to PAD", "Ctrl+X", 85, 0},
    {&TfraProductMan::actRefresh, "actRefresh", "Refresh", "Refresh list", "", -1, 0},
    {&TfraProductMan::actCreateProduct, "actCreateProduct", "New Product",
     "Create a New Product Profile", "Ins", 33, 1},
    {&TfraProductMan::actEditProduct, "actEditProduct", "Edit", "Edit selected Product Profile",
     "F4", 7, 1},
    {&TfraProductMan::actDeleteProduct, "actDeleteProduct", "Delete",
     "Delete selected Product Profile", "", 32, 0},
    {&TfraProductMan::actImportProductFromPAD, "actImportProductFromPAD", "Import product from PAD",
     "Import product info from PAD", "Ctrl+I", 86, 1},
    {&TfraProductMan::actExportProductToPAD, "actExportProductToPAD", "Generate PAD",
     "Generate a PAD XML file using the selected product profile", "Ctrl+X", 85, 1},
    {&TfraProductMan::actRefreshProduct, "actRefreshProduct", "", "Refresh products list", "", -1,
     0},
    {&TfraProductMan::actUpload, "actUpload", "Upload",
     "Export the selected profile into a PAD XML file and\r\nupload it to your Web server via FTP",
     "Ctrl+U", 74, 1},
    {&TfraProductMan::actClone, "actClone", "Clone", "Clone selected Product Profile", "", 27, 0},
    {&TfraProductMan::actValidateProduct, "actValidateProduct", "Validate...",
     "Validate selected Product Profile", "", 14, 0},
    {&TfraProductMan::actSubmissionService, "actSubmissionService", "Submit", "", "", 34, 0},
    {&TfraProductMan::actRefreshCompanyList, "actRefreshCompanyList", "", "", "", -1, 0},
    {&TfraProductMan::actAddProductFromDATFile, "actAddProductFromDATFile", "", "", "", -1, 0},
    {&TfraProductMan::actAddCompanyFromDATFile, "actAddCompanyFromDATFile", "", "", "", -1, 0},
    {&TfraProductMan::actImportProductFromDAT, "actImportProductFromDAT", "Import product from DAT",
     "Import product info from DAT file", "", 86, 0},
    {&TfraProductMan::actExportProductToDAT, "actExportProductToDAT", "Export Product to Velocast",
     "Export selected Product Profile into a Velocast *.dat file", "", 85, 0},
    {&TfraProductMan::actExportCompanyToDAT, "actExportCompanyToDAT", "Export Company to Velocast",
     "Export selected Company Profile into a Velocast *.dat file", "", 85, 0},
    {&TfraProductMan::actImportCompanyFromDAT, "actImportCompanyFromDAT", "Import company from DAT",
     "Import Company Info from Velocast *.dat file", "", 86, 0},
    {&TfraProductMan::actImport, "actImport", "Import...", "Start the Import Data wizard", "", 86,
     0},
    {&TfraProductMan::actExport, "actExport", "Export...", "Start the Export Data wizard", "", 85,
     0},
    {&TfraProductMan::actBugReport, "actBugReport", "Bug!", "Report a bug", "", 81, 0},
};

// A null action gives an empty name, which ShowRoutedKeys relies on when a key has no action to
// run.
std::string ActionName(const QAction* Action) {
    return Action ? Action->objectName().toStdString() : std::string();
}

// The key of an action in alMain ("Ins", "F4", "Ctrl+X"). Twins share one
// (New Company and New Product both Ins): the frame's shortcut routes it, and
// only the action it would run shows the key in menus, so no menu or window
// holds two things on one key.
std::string ActionShortcutText(const QAction* Action) {
    // The key is read from the property and not from QAction::shortcut(), because ShowRoutedKeys
    // clears that on the twin that does not show it. An action without the property gives an empty
    // text.
    return Action->property("RoutedKey").toString().toStdString();
}

}  // namespace

// ---- the list ---------------------------------------------------------------------------

TProductManTree::TProductManTree(QWidget* Parent) : QTreeView(Parent) {}

// Keys typed within half a second of each other add up to one search text. "m" and then "i" after
// 200 ms look for "mi"; after 600 ms "i" is a new search.
void TProductManTree::keyboardSearch(const QString& Search) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - FLastKeyMs > 500) FSearch.clear();
    FLastKeyMs = now;
    FSearch += Search;
    if (!OnSearch) return;
    const QModelIndex found = OnSearch(FSearch);
    if (!found.isValid()) return;
    // Moving the current row here has the same effect as an arrow key: the change handler updates
    // the actions for the company found.
    selectionModel()->setCurrentIndex(
        found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(found);
}

// OnKey sees the key first. What it handles never reaches QTreeView, which would otherwise act on
// the same key again.
void TProductManTree::keyPressEvent(QKeyEvent* Event) {
    if (OnKey && OnKey(Event)) {
        Event->accept();
        return;
    }
    QTreeView::keyPressEvent(Event);
}

TProductManTaskView::TProductManTaskView(QWidget* Parent) : QTreeView(Parent) {
    // Without tracking, mouse moves arrive only while a button is down, and the cursor could not
    // change over a command.
    setMouseTracking(true);
}

void TProductManTaskView::keyPressEvent(QKeyEvent* Event) {
    const int k = Event->key();
    // The keypad's Enter carries the keypad modifier, so that one is ignored; with any other
    // modifier the key goes to the base class.
    const bool plain = !(Event->modifiers() & ~Qt::KeypadModifier);
    if (plain && (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space)) {
        // The first column stands for the row whichever column is current. The key is accepted
        // below even with no current row.
        if (OnActivate && currentIndex().isValid()) OnActivate(currentIndex().siblingAtColumn(0));
        Event->accept();
        return;
    }
    QTreeView::keyPressEvent(Event);
}

// A row that is still current is kept. Otherwise the rows are searched from the top, and those
// that are not commands, such as titles, are passed over.
void TProductManTaskView::focusInEvent(QFocusEvent* Event) {
    // Coming in by Tab, the first command is the one to run.
    if (!currentIndex().isValid() && model())
        for (int i = 0; i < model()->rowCount(); ++i) {
            const QModelIndex row = model()->index(i, 0);
            if (row.data(kTaskKindRole).toInt() == ptkAction) {
                setCurrentIndex(row);
                break;
            }
        }
    QTreeView::focusInEvent(Event);
}

void TProductManTaskView::mouseMoveEvent(QMouseEvent* Event) {
    const QModelIndex i = indexAt(Event->position().toPoint());
    const bool action = i.isValid() && i.data(kTaskKindRole).toInt() == ptkAction;
    viewport()->setCursor(action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTreeView::mouseMoveEvent(Event);
}

void TProductManTaskView::leaveEvent(QEvent* Event) {
    viewport()->unsetCursor();
    QTreeView::leaveEvent(Event);
}

// ---- creation ----------------------------------------------------------------------------

TfraProductMan::TfraProductMan(QWidget* Parent) : QWidget(Parent) {
    setObjectName("fraProductMan");
    MakeActions();
    MakeViews();
    MakeToolBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tbxtCompanies);
    layout->addWidget(tbysTaskListSplitter, 1);
    layout->addWidget(StatusBar);
    UpdateActions();
}

TfraProductMan::~TfraProductMan() {
    // Destroying a std::thread that is still joinable ends the program, so a notice on its way is
    // waited for.
    if (FNotice.joinable()) FNotice.join();
}

// Builds the actions from kActions, connects each command through RunCommand, and makes the
// shortcuts last, because they are derived from the keys stored on the actions.
void TfraProductMan::MakeActions() {
    for (const TActionSpec& row : kActions) {
        auto* a = new QAction(QString::fromUtf8(row.Caption), this);
        a->setObjectName(row.Name);
        // An empty hint leaves Qt's own tool tip, which is made from the caption.
        if (*row.Hint) {
            a->setStatusTip(QString::fromUtf8(row.Hint).replace("\r\n", "\n"));
            a->setToolTip(a->statusTip());
        }
        if (*row.Shortcut) {
            a->setProperty("RoutedKey", QString(row.Shortcut));
            // Shown in menus; the frame's own shortcuts route the key by the selected row.
            a->setShortcutContext(Qt::WidgetShortcut);
        }
        // Toolbar buttons and task rows show the whole caption, "..." included.
        a->setIconText(a->text());
        if (row.Image >= 0) a->setIcon(ProductManImage(row.Image));
        a->setProperty("tag", row.Tag);
        this->*row.Member = a;
        FActions.push_back(a);
    }
    actSubmissionService->setVisible(true);
    // Handler takes member functions and lambdas alike, since a pointer to a member function can
    // be called with the frame as its argument. Going through RunCommand gives every command here
    // the same handling of typed keys and exceptions.
    const auto run = [this](QAction* a, std::function<void(TfraProductMan*)> Handler) {
        connect(a, &QAction::triggered, this,
                [this, Handler] { RunCommand([=, this] { Handler(this); }); });
    };
    run(actRefresh, &TfraProductMan::actRefreshExecute);
    run(actRefreshCompanyList, &TfraProductMan::actRefreshCompanyListExecute);
    run(actRefreshProduct, &TfraProductMan::actRefreshProductExecute);
    run(actDeleteCompany, &TfraProductMan::actDeleteCompanyExecute);
    run(actDeleteProduct, &TfraProductMan::actDeleteProductExecute);
    run(actSubmissionService, &TfraProductMan::actSubmissionServiceExecute);
    run(actBugReport, &TfraProductMan::actBugReportExecute);
    run(actCreateCompany, &TfraProductMan::actCreateCompanyExecute);
    run(actCreateProduct, &TfraProductMan::actCreateProductExecute);
    run(actEditCompany, &TfraProductMan::actEditCompanyExecute);
    run(actEditProduct, &TfraProductMan::actEditProductExecute);
    run(actValidateProduct, &TfraProductMan::actValidateProductExecute);
    run(actClone, &TfraProductMan::actCloneExecute);
    run(actImport, &TfraProductMan::actImportExecute);
    run(actImportCompanyFromPAD, &TfraProductMan::actImportCompanyFromPADExecute);
    run(actImportProductFromPAD, &TfraProductMan::actImportProductFromPADExecute);
    run(actImportProductFromDAT, &TfraProductMan::actImportProductFromDATExecute);
    run(actImportCompanyFromDAT, &TfraProductMan::actImportCompanyFromDATExecute);
    run(actAddProductFromDATFile, &TfraProductMan::actAddProductFromDATFileExecute);
    run(actAddCompanyFromDATFile, &TfraProductMan::actAddCompanyFromDATFileExecute);
    run(actExport, &TfraProductMan::actExportExecute);
    run(actExportProductToPAD, [](TfraProductMan* f) { f->ExportProduct(TImportKind::PAD); });
    run(actExportProductToDAT, [](TfraProductMan* f) { f->ExportProduct(TImportKind::DAT); });
    run(actExportCompanyToPAD, [](TfraProductMan* f) { f->ExportCompany(TImportKind::PAD); });
    run(actExportCompanyToDAT, [](TfraProductMan* f) { f->ExportCompany(TImportKind::DAT); });
    run(actUpload, &TfraProductMan::actUploadExecute);

    MakeShortcuts(this);
}

// One shortcut per key: the action it runs depends on the selected row.
void TfraProductMan::MakeShortcuts(QWidget* Host) {
    // SetShortcutHost calls this again, so the old shortcuts go first: with two on one key Qt
    // reports the key as ambiguous and activates neither. QPointer turns null when a former host
    // has already deleted its shortcuts, and deleting null does nothing.
    for (const QPointer<QShortcut>& s : FShortcuts) delete s.data();
    FShortcuts.clear();
    std::vector<std::string> keys;
    for (QAction* a : FActions) {
        const std::string key = ActionShortcutText(a);
        if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(key);
        auto* s = new QShortcut(
            QKeySequence(QString::fromStdString(key), QKeySequence::PortableText), Host);
        // The main window's keys work wherever its focus is, as its menus show them.
        s->setContext(Qt::WindowShortcut);
        // Shift is taken from the key's text. None of the table's keys contains it, so F4 passes
        // false and Edit opens the tree editor.
        connect(s, &QShortcut::activated, this,
                [this, key] { RouteShortcutKey(key, key.find("Shift+") != std::string::npos); });
        FShortcuts.push_back(s);
    }
    // Shift+F4 is Edit with Shift held: the classic form, by keyboard as
    // Shift and a click on Edit opens it. The command is told so, for
    // Shift may be up by the time it asks.
    auto* classic = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F4), Host);
    classic->setContext(Qt::WindowShortcut);
    connect(classic, &QShortcut::activated, this, [this] { RouteShortcutKey("F4", true); });
    FShortcuts.push_back(classic);
}

// A null host leaves the present shortcuts on the frame.
void TfraProductMan::SetShortcutHost(QWidget* Host) {
    if (Host) MakeShortcuts(Host);
}

void TfraProductMan::MakeToolBar() {
    tbxtCompanies = new TTBYToolBar("Companies", this);
    tbxtCompanies->setObjectName("tbxtCompanies");
    tbxtCompanies->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    tbxtCompanies->setIconSize(QSize(16, 16));
    auto* create = new QAction(ProductManImage(33), "Create New...", this);
    // Qt drops the "..." when it makes the icon text from the caption, so it is set in full.
    create->setIconText(create->text());
    auto* createMenu = new QMenu(this);
    createMenu->addAction(actCreateProduct);
    createMenu->addAction(actCreateCompany);
    create->setMenu(createMenu);
    tbxtCompanies->addAction(create);
    // The button exists only once the action is in the toolbar. It opens its menu on a plain
    // click, as the action has no command of its own.
    if (auto* button = qobject_cast<QToolButton*>(tbxtCompanies->widgetForAction(create)))
        button->setPopupMode(QToolButton::InstantPopup);
    // Edit and Delete stand for the company's or the product's action, by the selected row.
    FEditButton = new QAction(this);
    FDeleteButton = new QAction(this);
    for (QAction* proxy : {FEditButton, FDeleteButton}) {
        tbxtCompanies->addAction(proxy);
        connect(proxy, &QAction::triggered, this, [proxy] {
            if (auto* target = proxy->data().value<QAction*>()) target->trigger();
        });
    }
    // Both start on the company's actions so that they have a caption and an icon; UpdateActions
    // sets them by the row.
    SetProxyAction(FEditButton, actEditCompany);
    SetProxyAction(FDeleteButton, actDeleteCompany);
    tbxtCompanies->addSeparator();
    tbxtCompanies->addAction(actClone);
    tbxtCompanies->addAction(actUpload);
    tbxtCompanies->addSeparator();
    tbxtCompanies->addAction(actImport);
    tbxtCompanies->addAction(actExport);
    tbxtCompanies->addSeparator();
    tbxtCompanies->addAction(actValidateProduct);
    tbxtCompanies->addSeparator();
    tbxtCompanies->addAction(actSubmissionService);
    tbxtCompanies->addSeparator();
    tbxtCompanies->addAction(actBugReport);
}

void TfraProductMan::MakeViews() {
    tbysTaskListSplitter = new TTBYSplitter(Qt::Horizontal, this);
    tbysTaskListSplitter->setObjectName("tbysTaskListSplitter");
    tbysTaskListSplitter->setChildrenCollapsible(true);

    vtTaskList = new TProductManTaskView(tbysTaskListSplitter);
    vtTaskList->setObjectName("vtTaskList");
    vtTaskList->setAccessibleName("Tasks");
    FTaskModel = new TProductManTaskModel(this);
    vtTaskList->setModel(FTaskModel);
    vtTaskList->setItemDelegate(new TProductManTaskDelegate(vtTaskList));
    vtTaskList->setHeaderHidden(true);
    vtTaskList->setRootIsDecorated(false);
    // One row at a time, reached by Tab and run with Enter as with a click.
    vtTaskList->setSelectionMode(QAbstractItemView::SingleSelection);
    vtTaskList->setSelectionBehavior(QAbstractItemView::SelectRows);
    vtTaskList->setFocusPolicy(Qt::StrongFocus);
    // Lets Tab leave the pane instead of moving from cell to cell.
    vtTaskList->setTabKeyNavigation(false);
    vtTaskList->OnActivate = [this](const QModelIndex& i) { TaskListClick(i); };
    vtTaskList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The first column takes up the spare width and the second stays at 32 pixels. Stretching the
    // last section would widen the second one instead.
    vtTaskList->header()->setStretchLastSection(false);
    vtTaskList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    vtTaskList->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    vtTaskList->header()->resizeSection(1, 32);
    connect(vtTaskList, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& i) { TaskListClick(i); });

    vtList = new TProductManTree(tbysTaskListSplitter);
    vtList->setObjectName("vtList");
    vtList->setAccessibleName("Companies and Products");
    vtList->setHeader(new TTBYHeaderView(Qt::Horizontal, vtList));
    FListModel = new TProductManListModel(this);
    vtList->setModel(FListModel);
    vtList->setItemDelegate(new TProductManListDelegate(vtList));
    // Spares the view from measuring each row, on the condition that the delegate gives all rows
    // the same height.
    vtList->setUniformRowHeights(true);
    vtList->setIndentation(40);
    vtList->setSelectionBehavior(QAbstractItemView::SelectRows);
    vtList->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the list for the next control; the arrows move in it.
    vtList->setTabKeyNavigation(false);
    vtList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vtList->setAllColumnsShowFocus(true);
    // A double click runs Edit, so it must not open or close the company as well.
    vtList->setExpandsOnDoubleClick(false);
    vtList->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = vtList->header();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Set before sorting is enabled, because enabling it sorts at once by whatever the indicator
    // shows.
    header->setSortIndicator(kColumnName, Qt::AscendingOrder);
    header->setStretchLastSection(true);
    header->resizeSection(kColumnName, 400);
    header->resizeSection(kColumnSubmitted, 110);
    header->resizeSection(kColumnListings, 120);
    header->resizeSection(kColumnDescription, 200);
    header->setMinimumSectionSize(80);
    vtList->setSortingEnabled(true);
    // Nothing shows these two again; the stored layout may still order them.
    vtList->setColumnHidden(kColumnSubmitted, true);
    vtList->setColumnHidden(kColumnListings, true);
    vtList->OnSearch = [this](const QString& typed) {
        return FListModel->FindCompanyBySearch(typed);
    };
    vtList->OnKey = [this](QKeyEvent* e) { return ListKey(e); };
    // The selection model comes with setModel, so the connection has to follow it. The flag is
    // tested when the signal arrives, so the code can mute the handler without disconnecting it.
    connect(vtList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (FChangeHandlerAttached) ListCurrentChanged(current);
            });
    connect(vtList, &QTreeView::expanded, this, [this](const QModelIndex& i) {
        if (FExpandHandlerAttached) ListExpanded(i);
    });
    connect(vtList, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& i) { ListDoubleClicked(i); });
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    connect(vtList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex i = vtList->indexAt(pos);
        // The row under the pointer becomes current first, because the menu is built for the
        // current row. A click on empty space keeps the row that was current.
        if (i.isValid()) vtList->setCurrentIndex(i);
        PopupMenuPopup();
        if (!PopupMenu->isEmpty()) PopupMenu->popup(vtList->viewport()->mapToGlobal(pos));
    });

    // The layout the user leaves is the one the next start shows.
    connect(tbysTaskListSplitter, &QSplitter::splitterMoved, this, [this] {
        // FLayoutLoaded stays false until OnCreate has applied the stored layout; until then a
        // resize by the code itself would overwrite the user's widths. A collapsed pane is stored
        // with width 0.
        if (FLayoutLoaded && MainOptions)
            MainOptions->SetInts("ProductManager Tasks Table Width",
                                 tbysTaskListSplitter->sizes().value(0));
    });
    // Order and widths are written together on each change of either one. The same flag keeps the
    // signals sent while the stored columns are being applied from saving a half-applied layout.
    const auto saveColumns = [this] {
        if (!FLayoutLoaded || !MainOptions) return;
        TQtColumnTarget columns(vtList->header());
        SaveTreeColumnsToConfig(columns, "ProductManager List Order", "ProductManager List Width");
    };
    connect(header, &QHeaderView::sectionResized, this, saveColumns);
    connect(header, &QHeaderView::sectionMoved, this, saveColumns);

    // Fixes the order in the splitter: tasks on the left, list on the right. By the stretch
    // factors extra window width goes to the list.
    tbysTaskListSplitter->addWidget(vtTaskList);
    tbysTaskListSplitter->addWidget(vtList);
    tbysTaskListSplitter->setStretchFactor(0, 0);
    tbysTaskListSplitter->setStretchFactor(1, 1);
    tbysTaskListSplitter->setSizes({245, 800});

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(false);
    FStatusLabel = new QLabel(StatusBar);
    FStatusLabel->setAccessibleName("Selected profile");
    StatusBar->addWidget(FStatusLabel, 100);
}

// Copies the target's look and state as they are now. Later changes of the target do not follow by
// themselves, so UpdateActions calls this after it has enabled or disabled the actions.
void TfraProductMan::SetProxyAction(QAction* Proxy, QAction* Target) {
    Proxy->setData(QVariant::fromValue(Target));
    Proxy->setText(Target->text());
    Proxy->setIconText(Target->iconText());
    Proxy->setIcon(Target->icon());
    Proxy->setToolTip(Target->toolTip());
    Proxy->setStatusTip(Target->statusTip());
    Proxy->setEnabled(Target->isEnabled());
}

// These actions come from outside the frame and appear in the task pane by name, so the pane is
// rebuilt at once.
void TfraProductMan::SetLinkActions(const std::vector<QAction*>& Actions) {
    FLinkActions = Actions;
    BuildTaskList();
}

// The frame's own actions are searched first and win over a link action of the same name. The
// result is null for an unknown name, and callers test for that.
QAction* TfraProductMan::FindAction(const std::string& Name) const {
    for (QAction* a : FActions)
        if (ActionName(a) == Name) return a;
    for (QAction* a : FLinkActions)
        if (ActionName(a) == Name) return a;
    return nullptr;
}

// Applies the stored layout, fills the list and brings back the last selection, in that order: a
// row can be selected only once it is there, and saving of the layout starts only after it has
// been applied.
void TfraProductMan::OnCreate() {
    FValidateOnEdit = false;
    FCompanyTasksOnly = false;
    FProductTasksOnly = false;
    if (MainOptions) {
        const TTaskPaneWidth width = TaskPaneWidthFromOptions(*MainOptions);
        // Before the first layout the splitter may be narrower than the stored pane. With a
        // splitter of 100 and a pane of 245 the total becomes 545, which leaves 300 for the list.
        const int total = std::max(tbysTaskListSplitter->width(), width.Width + 300);
        // A collapsed pane goes to the splitter's edge; the user drags it back out.
        const int pane = width.Collapsed ? 0 : width.Width;
        tbysTaskListSplitter->setSizes({pane, total - pane});
        TQtColumnTarget columns(vtList->header());
        LoadTreeColumnsFromConfig(columns, "ProductManager List Order",
                                  "ProductManager List Width");
    }
    // Hidden once more, whatever the stored columns have set.
    vtList->setColumnHidden(kColumnSubmitted, true);
    vtList->setColumnHidden(kColumnListings, true);
    FCurrentCompanyUIN = MainOptions ? MainOptions->Items("Active Company") : std::string();
    // A separate copy, because the refresh may change the current row, and ListCurrentChanged then
    // writes another UIN into FCurrentCompanyUIN.
    const std::string activeCompany = FCurrentCompanyUIN;
    actRefreshExecute();
    if (CompanyList && !activeCompany.empty() && CompanyList->Index.GetItemByID(activeCompany))
        SelectCompanyNode(activeCompany, true);
    FLayoutLoaded = true;
    const std::string activeProduct = MainOptions ? MainOptions->Items("Active Product") : "";
    if (!activeProduct.empty() && ProductList && CompanyList) {
        // The product is selected only when the index knows both it and its company. Otherwise the
        // selection made for the company above stays.
        TOptionsList* section = ProductList->Index.GetItemByID(activeProduct);
        if (section && CompanyList->Index.GetItemByID(section->Items("Velocast/Company_UIN")))
            SelectProductNode(activeProduct, true);
    }
}

// ---- rows and their upkeep ---------------------------------------------------------------

void TfraProductMan::RebuildCompanyList() {
    // The selection is remembered by UIN because SetCompanies replaces the rows. On a product row
    // this is empty and nothing is selected again below.
    const std::string selected = GetSelectedCompanyUIN();
    vtList->setUpdatesEnabled(false);
    // The former state is kept and put back, not simply set to true, so a caller that has muted
    // the handler finds it still muted.
    const bool attached = FChangeHandlerAttached;
    FChangeHandlerAttached = false;
    if (CompanyList && ProductList)
        FListModel->SetCompanies(ReadCompanyRows(*CompanyList, *ProductList));
    else
        FListModel->SetCompanies({});
    if (ActiveProfile)
        FListModel->SetActiveProfile(ActiveProfile->ActiveCompanyUIN,
                                     ActiveProfile->ActiveProductUIN);
    // Restored before the company is selected again, so that the change handler can bring actions
    // and task pane in line with the new row.
    FChangeHandlerAttached = attached;
    vtList->setUpdatesEnabled(true);
    if (!selected.empty()) SelectCompanyNode(selected, true);
}

// Replaces the product rows of one company and keeps its expansion and the selected product. Lock
// stops repainting meanwhile; Reload first reads the company's product index from the database,
// and if that fails the old rows stay.
void TfraProductMan::FillCompanyProducts(const QModelIndex& Company, bool Lock, bool Reload) {
    const std::string selectedProduct = GetSelectedProductUIN();
    if (Lock) vtList->setUpdatesEnabled(false);
    const bool expandAttached = FExpandHandlerAttached;
    FExpandHandlerAttached = false;
    // Every way out goes through this, so neither the expand handler nor the repainting stays off.
    const auto finish = [&] {
        FExpandHandlerAttached = expandAttached;
        if (Lock) vtList->setUpdatesEnabled(true);
    };
    const TProductManNode* node = FListModel->Node(Company);
    if (!node || node->Kind != pmnCompany || !ProductList) return finish();
    // Copied from the node, because the rows may change further down.
    const std::string companyUIN = node->UIN;
    if (Reload) {
        FProductsReloaded = true;
        if (!LoadProductIndex(companyUIN)) {
            AskServerAvailableClose("Unable to load products list from database");
            return finish();
        }
    }
    // A persistent index follows the row while the model changes around it, which a plain one does
    // not.
    const QPersistentModelIndex company(Company);
    const bool wasExpanded = vtList->isExpanded(company);
    FListModel->SetCompanyProducts(company, ReadCompanyProductRows(*ProductList, companyUIN));
    // The view may close a company when its rows are taken out. It is opened again only if it was
    // open and still has products.
    if (wasExpanded && !vtList->isExpanded(company) && FListModel->rowCount(company) > 0)
        vtList->expand(company);
    if (!selectedProduct.empty()) {
        const QModelIndex again = FListModel->FindNode(selectedProduct, pmnProduct);
        // Only a product of this company is selected again. The change handler is off meanwhile,
        // as for the user the selection has not moved.
        if (again.isValid() && again.parent() == company) {
            const bool attached = FChangeHandlerAttached;
            FChangeHandlerAttached = false;
            vtList->selectionModel()->setCurrentIndex(
                again, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            FChangeHandlerAttached = attached;
        }
    }
    finish();
}

void TfraProductMan::RefreshCompanyProducts(const std::string& CompanyUIN, bool Lock, bool Reload) {
    const bool attached = FChangeHandlerAttached;
    FChangeHandlerAttached = false;
    if (Lock) vtList->setUpdatesEnabled(false);
    const QModelIndex company = FindNode(CompanyUIN, pmnCompany);
    // Lock is passed as false since this method does the locking. setUpdatesEnabled does not count
    // its calls, so the inner one would turn repainting on too early.
    if (company.isValid()) FillCompanyProducts(company, false, Reload);
    if (Lock) vtList->setUpdatesEnabled(true);
    FChangeHandlerAttached = attached;
}

// Updates the row if there is one and otherwise adds it. When the list cannot supply the data
// nothing changes; removing a row is left to DeleteListNode.
void TfraProductMan::UpdateCompanyItemInTable(const std::string& UIN) {
    if (!CompanyList || !ProductList) return;
    TProductManNode node;
    const QModelIndex existing = FindNode(UIN, pmnCompany);
    if (existing.isValid()) {
        if (ReadCompanyRow(*CompanyList, UIN, node)) FListModel->UpdateNode(existing, node);
        return;
    }
    if (!ReadCompanyRow(*CompanyList, UIN, node)) return;
    // Whether the company has products is answered from the index, without filling in their rows.
    FListModel->AddCompany(node, CompanyHasIndexedProducts(*ProductList, UIN));
}

// An existing row is updated even when its company is collapsed, but a new one is added only under
// an open company.
void TfraProductMan::UpdateProductItemInTable(const std::string& UIN) {
    if (!ProductList) return;
    TProductManNode node;
    const QModelIndex existing = FindNode(UIN, pmnProduct);
    if (existing.isValid()) {
        if (ReadProductRow(*ProductList, UIN, node)) FListModel->UpdateNode(existing, node);
        return;
    }
    const QModelIndex company = FindNode(GetProductCompanyUIN(UIN), pmnCompany);
    // A collapsed company gets the row when it is next expanded or refreshed.
    if (!company.isValid() || !vtList->isExpanded(company)) return;
    if (ReadProductRow(*ProductList, UIN, node)) FListModel->AddProduct(company, node);
}

// ---- lookup and selection ----------------------------------------------------------------

QModelIndex TfraProductMan::FindNode(const std::string& UIN, int32_t Kind) const {
    return FListModel->FindNode(UIN, Kind);
}

void TfraProductMan::DeleteListNode(const std::string& UIN, int32_t Kind) {
    const QModelIndex i = FindNode(UIN, Kind);
    if (i.isValid()) FListModel->RemoveRow(i);
}

// Empty when a product or nothing is current. At most one of this and GetSelectedProductUIN gives
// a value, so the frame uses the pair to tell which kind of row is selected.
std::string TfraProductMan::GetSelectedCompanyUIN() const {
    const TProductManNode* node = FListModel->Node(vtList->currentIndex());
    return node && node->Kind == pmnCompany ? node->UIN : std::string();
}

std::string TfraProductMan::GetSelectedProductUIN() const {
    const TProductManNode* node = FListModel->Node(vtList->currentIndex());
    return node && node->Kind == pmnProduct ? node->UIN : std::string();
}

std::string TfraProductMan::GetSelectedProductCompanyUIN() const {
    return GetProductCompanyUIN(GetSelectedProductUIN());
}

std::string TfraProductMan::GetProductCompanyUIN(const std::string& ProductUIN) const {
    return ProductList ? ProductCompanyUIN(*ProductList, ProductUIN) : std::string();
}

namespace {

// The profile of a row of Kind: the row's own while List still holds that
// object (a pointer into a list that was cleared is not trusted), else loaded
// through the list; the row then keeps it.
template <typename TItem, typename TList>
TItem* RowProfile(TProductManNode* Node, int32_t Kind, TList* List, bool* WasLoaded) {
    // Set before anything can fail, so that each early return reports false.
    if (WasLoaded) *WasLoaded = false;
    try {
        if (!Node || Node->Kind != Kind || !List) return nullptr;
        if (Node->Profile && List->IndexOf(Node->Profile) >= 0) {
            if (WasLoaded) *WasLoaded = true;
            return static_cast<TItem*>(Node->Profile);
        }
        // Asked before FindByUIN, which loads the profile and would make the answer yes. Callers
        // use the difference: a profile that was in memory may hold unsaved changes and is saved
        // before an edit or export.
        const bool before = List->IsLoaded(Node->UIN);
        TItem* item = List->FindByUIN(Node->UIN);
        if (WasLoaded) *WasLoaded = before;
        Node->Profile = item;
        Node->Loaded = item != nullptr;
        return item;
    } catch (...) {
        // An exception while loading looks to callers like a row without a profile.
        return nullptr;
    }
}

}  // namespace

TCompany* TfraProductMan::GetSelectedCompany(bool* WasLoaded) {
    return RowProfile<TCompany>(FListModel->Node(vtList->currentIndex()), pmnCompany,
                                CompanyList.get(), WasLoaded);
}

TProduct* TfraProductMan::GetSelectedProduct(bool* WasLoaded) {
    return RowProfile<TProduct>(FListModel->Node(vtList->currentIndex()), pmnProduct,
                                ProductList.get(), WasLoaded);
}

// A blank company UIN is not looked up and gives null, as does a product of null.
TCompany* TfraProductMan::GetProductCompany(TProduct* Product) {
    if (!Product || !CompanyList) return nullptr;
    const std::string uin = Trim(Product->Items("Velocast/Company_UIN"));
    return uin.empty() ? nullptr : CompanyList->FindByUIN(uin);
}

// A blank or unknown UIN leaves the selection as it is. Otherwise the change runs
// ListCurrentChanged, provided that handler is attached.
void TfraProductMan::SelectCompanyNode(const std::string& UIN, bool Scroll) {
    if (Trim(UIN).empty()) return;
    const QModelIndex i = FindNode(UIN, pmnCompany);
    if (!i.isValid()) return;
    vtList->selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (Scroll) vtList->scrollTo(i, QAbstractItemView::PositionAtCenter);
}

// Acts only when neither a company nor a product is current, so it does not take a selection away.
void TfraProductMan::SelectFirstCompany(bool Scroll) {
    if (!GetSelectedCompanyUIN().empty() || !GetSelectedProductUIN().empty()) return;
    const QModelIndex first = FListModel->FirstCompany();
    if (first.isValid()) SelectCompanyNode(FListModel->Node(first)->UIN, Scroll);
}

// Selects a product even when its company is collapsed or its rows are not filled yet. If the
// company has no row the selection is kept; if the product cannot be found in the end, it is
// cleared. Both return false.
bool TfraProductMan::SelectProductNode(const std::string& UIN, bool Scroll) {
    if (Trim(UIN).empty()) return false;
    try {
        const std::string companyUIN = GetProductCompanyUIN(UIN);
        QModelIndex company = FindNode(companyUIN, pmnCompany);
        if (!company.isValid()) return false;
        QModelIndex product = FindNode(UIN, pmnProduct);
        if (!product.isValid()) {
            // A company not opened so far may have no product rows. They are filled from
            // ProductList, without a database load.
            RefreshCompanyProducts(companyUIN, true, false);
            product = FindNode(UIN, pmnProduct);
        }
        // Looked up again, because the refresh may have changed the rows.
        company = FindNode(companyUIN, pmnCompany);
        if (!vtList->isExpanded(company)) {
            const bool attached = FExpandHandlerAttached;
            // With the handler attached, opening the company would run ListExpanded and load its
            // products from the database once more.
            FExpandHandlerAttached = false;
            vtList->expand(company);
            FExpandHandlerAttached = attached;
            product = FindNode(UIN, pmnProduct);
        }
        vtList->selectionModel()->clearSelection();
        if (!product.isValid()) {
            // Clearing the selection leaves the current index, and the selected UINs are read from
            // that, so it has to be cleared too.
            vtList->selectionModel()->clearCurrentIndex();
            return false;
        }
        if (Scroll) vtList->scrollTo(product, QAbstractItemView::EnsureVisible);
        vtList->selectionModel()->setCurrentIndex(
            product, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- actions and the task pane -----------------------------------------------------------

void TfraProductMan::ShowStatus(const std::string& Text) {
    // The message stays for 30 seconds and hides the label with the selected profile for that
    // time, as Qt does with a status bar's ordinary widgets.
    StatusBar->showMessage(QString::fromUtf8(Text.data(), qsizetype(Text.size())), 30000);
}

void TfraProductMan::UpdateActions() {
    std::string c = GetSelectedCompanyUIN();
    const std::string p = GetSelectedProductUIN();
    // Noted before c is filled in for a product row; from then on c alone no longer tells which
    // kind of row is current.
    const bool companyRow = !c.empty();
    if (c.empty() && !p.empty()) c = GetProductCompanyUIN(p);
    for (const TEnablingRule& rule : ProductManEnablingRules)
        if (QAction* a = FindAction(rule.Action))
            a->setEnabled(IsEnabledBy(rule.When, companyRow, !p.empty()));
    SetProxyAction(FEditButton, companyRow ? actEditCompany : actEditProduct);
    SetProxyAction(FDeleteButton, companyRow ? actDeleteCompany : actDeleteProduct);
    std::u16string companyName, productName;
    if (!c.empty() && CompanyList) {
        std::u16string second;
        CompanyList->GetCompanyShortInfo(c, companyName, second);
    }
    if (!p.empty() && ProductList) {
        std::u16string version, description;
        std::string options;
        ProductList->GetProductShortInfo(p, productName, version, description, options);
        // Written for product rows only, so selecting a company keeps the last product for the
        // next start, when OnCreate reads both values.
        if (MainOptions) {
            MainOptions->SetItems("Active Company", c);
            MainOptions->SetItems("Active Product", p);
        }
    }
    if (ActiveProfile)
        FListModel->SetActiveProfile(ActiveProfile->ActiveCompanyUIN,
                                     ActiveProfile->ActiveProductUIN);
    FStatusLabel->setText(ProductManStatusText(QString::fromStdU16String(companyName),
                                               QString::fromStdU16String(productName)));
    ShowRoutedKeys();
    BuildTaskList();
}

// For each shortcut the action it would run now gets the key text, and its twins lose theirs. If
// F4 leads to actEditCompany, that one shows it and actEditProduct shows none.
void TfraProductMan::ShowRoutedKeys() {
    for (const QPointer<QShortcut>& s : FShortcuts) {
        if (!s) continue;
        // The portable form has the same spelling as the keys in kActions, so the two texts can be
        // compared directly.
        const std::string key = s->key().toString(QKeySequence::PortableText).toStdString();
        QAction* shown = FindAction(ActionName(RoutedAction(key)));
        for (QAction* a : FActions) {
            if (ActionShortcutText(a) != key) continue;
            // Nothing to run now: the first of the twins shows the key.
            if (!shown) shown = a;
            a->setShortcut(a == shown ? s->key() : QKeySequence());
        }
    }
}

// The list for RouteShortcut has the same order as FActions, so the index it returns can be used
// there directly. A negative index means that the key has nothing to run.
QAction* TfraProductMan::RoutedAction(const std::string& Key) const {
    std::vector<TRoutableAction> actions;
    actions.reserve(FActions.size());
    for (QAction* a : FActions)
        actions.push_back({ActionName(a), ActionShortcutText(a), a->property("tag").toInt(),
                           a->isEnabled() && a->isVisible()});
    const int target = RouteShortcut(actions, Key, !GetSelectedCompanyUIN().empty(),
                                     !GetSelectedProductUIN().empty());
    return target < 0 ? nullptr : FActions[size_t(target)];
}

// The pane is rebuilt as a whole for the current kind of row. Rows refer to actions by name, and a
// name that FindAction does not know counts as unavailable.
void TfraProductMan::BuildTaskList() {
    std::vector<std::string> links;
    for (QAction* a : FLinkActions) links.push_back(ActionName(a));
    const auto available = [this](const std::string& name) {
        const QAction* a = FindAction(name);
        return a && a->isEnabled() && a->isVisible();
    };
    vtTaskList->setUpdatesEnabled(false);
    FTaskModel->SetRows(BuildTaskRows(!GetSelectedCompanyUIN().empty(),
                                      !GetSelectedProductUIN().empty(), links, available),
                        [this](const std::string& name) { return FindAction(name); });
    vtTaskList->setUpdatesEnabled(true);
}

// Serves the mouse as well as Enter and Space. Titles and actions that are disabled or hidden by
// now are ignored.
void TfraProductMan::TaskListClick(const QModelIndex& Index) {
    const TProductManTaskRow* row = FTaskModel->Row(Index);
    QAction* action = FTaskModel->Action(Index);
    if (!row || row->Kind != ptkAction || !action || !action->isEnabled() || !action->isVisible())
        return;
    if (action == actImport || action == actExport) {
        FCompanyTasksOnly = row->CompanyTasksOnly;
        FProductTasksOnly = row->ProductTasksOnly;
        // trigger() returns only when the wizard has ended, so the flags hold for all of it. The
        // destructor clears them on every way out, and the toolbar's Import and Export offer the
        // full choice again.
        struct TClear {
            TfraProductMan* F;
            ~TClear() { F->FCompanyTasksOnly = F->FProductTasksOnly = false; }
        } clear{this};
        action->trigger();
        return;
    }
    action->trigger();
}

void TfraProductMan::PopupMenuPopup() {
    // Deletes the items the menu itself owns, such as the Delete items made below; the shared
    // actions belong to the frame and are only taken out.
    PopupMenu->clear();
    const bool companyRow = !GetSelectedCompanyUIN().empty();
    const bool productRow = !GetSelectedProductUIN().empty();
    for (const TPopupEntry& entry : BuildPopupEntries(companyRow, productRow)) {
        // An entry without an action name stands for a separator.
        if (entry.Action.empty()) {
            PopupMenu->addSeparator();
            continue;
        }
        QAction* action = FindAction(entry.Action);
        if (!action) continue;
        if (!entry.ShowDeleteShortcut) {
            PopupMenu->addAction(action);
            continue;
        }
        // The Delete key is the list's, not the action's: the item only shows it.
        auto* item = PopupMenu->addAction(action->icon(), action->text());
        item->setShortcut(QKeySequence(Qt::Key_Delete));
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setEnabled(action->isEnabled());
        // The item only passes the click on, so the real action runs with its own handling.
        connect(item, &QAction::triggered, action, &QAction::trigger);
    }
}

bool TfraProductMan::RouteShortcutKey(const std::string& Key, bool Shift) {
    QAction* target = RoutedAction(Key);
    if (!target) return false;
    TriggerByKey(target, Shift);
    return true;
}

void TfraProductMan::TriggerByKey(QAction* Action, bool Shift) {
    // The outer value is put back instead of being cleared, because a command can open a window
    // with its own event loop, and another key may start a command inside it.
    const std::optional<bool> outer = FShiftByKey;
    FShiftByKey = Shift;
    Action->trigger();
    FShiftByKey = outer;
}

// ---- focus, keys and mouse ---------------------------------------------------------------

void TfraProductMan::ListCurrentChanged(const QModelIndex& Current) {
    // Without a node, or on a product, only the actions need updating. On an open company its
    // products are loaded again as well.
    const TProductManNode* node = FListModel->Node(Current);
    if (!node) {
        UpdateActions();
        return;
    }
    if (node->Kind == pmnProduct) {
        UpdateActions();
        return;
    }
    if (node->Kind != pmnCompany) return;
    UpdateActions();
    // Copied, since the refresh below may replace the node it comes from.
    const std::string uin = node->UIN;
    FCurrentCompanyUIN = uin;
    const QPersistentModelIndex company(Current);
    // A collapsed company needs no products yet; ListExpanded loads them when the user opens it.
    if (!vtList->isExpanded(company)) return;
    FProductsReloaded = true;
    if (!LoadProductIndex(uin)) {
        AskServerAvailableClose("Unable to load products list from database");
        return;
    }
    actRefreshProductExecute();
    // The refresh may have removed the row, in which case the persistent index is invalid. The
    // products were loaded above, so the fill does not ask the database again.
    if (company.isValid() && vtList->isExpanded(company)) {
        FChangeHandlerAttached = false;
        FillCompanyProducts(company, true, false);
        vtList->expand(company);
        FChangeHandlerAttached = true;
    }
}

// Runs when the user opens a company; expansions made by the code mute it. The products are read
// from the database each time.
void TfraProductMan::ListExpanded(const QModelIndex& Index) {
    const TProductManNode* node = FListModel->Node(Index);
    if (node && node->Kind == pmnCompany)
        RunCommand([&] { FillCompanyProducts(Index, true, true); });
}

// Returns true when the key was used, and otherwise the tree handles it. Enter edits a product but
// opens or closes a company; Delete works on both. Combinations with Shift, Ctrl or Alt are left
// to the tree.
bool TfraProductMan::ListKey(QKeyEvent* Event) {
    if (Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return false;
    const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    const bool del = Event->key() == Qt::Key_Delete;
    if (!enter && !del) return false;
    if (!GetSelectedProductUIN().empty()) {
        // False is passed because keys with Shift were turned away above.
        TriggerByKey(enter ? actEditProduct : actDeleteProduct, false);
        return true;
    }
    if (!GetSelectedCompanyUIN().empty()) {
        if (del) {
            TriggerByKey(actDeleteCompany, false);
        } else {
            // Child rows hang on the first column, so the expansion is asked for and set there.
            const QModelIndex i = vtList->currentIndex().siblingAtColumn(0);
            vtList->setExpanded(i, !vtList->isExpanded(i));
        }
        return true;
    }
    return false;
}

// Goes through the actions, so a disabled one does nothing. As no key is involved, Shift held
// during the double click still leads to the classic form.
void TfraProductMan::ListDoubleClicked(const QModelIndex& Index) {
    const TProductManNode* node = FListModel->Node(Index);
    if (!node) return;
    if (node->Kind == pmnCompany) actEditCompany->trigger();
    if (node->Kind == pmnProduct) actEditProduct->trigger();
}

void TfraProductMan::RunCommand(const std::function<void()>& Command) {
    // The user types on into the editor or question a command opens without
    // waiting for it: the keys typed before it has the focus go into it.
    const TTypeAhead typeAhead;
    // An exception must not travel on into Qt's event loop, which does not support that, so its
    // text is shown to the user instead.
    try {
        Command();
    } catch (const std::exception& e) {
        UIShowError(e.what(), "Close");
    }
}
