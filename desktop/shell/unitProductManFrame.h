// The "Product Manager" tab: the publisher's companies with their products,
// the task pane of the commands that fit the selection, the toolbar, the
// popup menu and the status line; and the commands that need no editor
// (refresh, adding a profile to the database, synchronising the selected
// product, deleting a company or a product, Submit, Bug!). The rows refer to
// profiles by UIN; the core's lists own the profiles.
#pragma once

#include <QAction>
#include <QPointer>
#include <QShortcut>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/unitProductManModels.h"

class QLabel;
class QMenu;
class QShortcut;
class QStatusBar;
class QToolBar;
class QToolButton;
class TCompany;
class TMultiOptions;
class TProduct;
class TTBYSplitter;
class TdlgUploadXML;

// The company and product list: incremental search over the company rows
// (the typed text starts over after 500 ms), Enter and Delete handed to the
// frame.
class TProductManTree : public QTreeView {
public:
    explicit TProductManTree(QWidget* Parent = nullptr);
    void keyboardSearch(const QString& Search) override;
    // The text typed so far (tests and the frame's status).
    const QString& SearchText() const { return FSearch; }

    std::function<QModelIndex(const QString&)> OnSearch;
    // True when the key was taken.
    std::function<bool(QKeyEvent*)> OnKey;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    QString FSearch;
    qint64 FLastKeyMs = 0;
};

// The task pane: a click on an action row runs its action.
class TProductManTaskView : public QTreeView {
public:
    explicit TProductManTaskView(QWidget* Parent = nullptr);
    // Enter or Space on a row runs it as a click does.
    std::function<void(const QModelIndex&)> OnActivate;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
};

class TfraProductMan : public QWidget {
public:
    explicit TfraProductMan(QWidget* Parent = nullptr);
    ~TfraProductMan() override;

    // ---- components, named as the form names them
    QToolBar* tbxtCompanies = nullptr;
    TProductManTaskView* vtTaskList = nullptr;
    TTBYSplitter* tbysTaskListSplitter = nullptr;
    TProductManTree* vtList = nullptr;
    QStatusBar* StatusBar = nullptr;
    QMenu* PopupMenu = nullptr;

    // ---- the action list alMain, in its order
    QAction *actCreateCompany, *actEditCompany, *actDeleteCompany, *actImportCompanyFromPAD,
        *actExportCompanyToPAD, *actRefresh, *actCreateProduct, *actEditProduct, *actDeleteProduct,
        *actImportProductFromPAD, *actExportProductToPAD, *actRefreshProduct, *actUpload, *actClone,
        *actValidateProduct, *actSubmissionService, *actRefreshCompanyList,
        *actAddProductFromDATFile, *actAddCompanyFromDATFile, *actImportProductFromDAT,
        *actExportProductToDAT, *actExportCompanyToDAT, *actImportCompanyFromDAT, *actImport,
        *actExport, *actBugReport;
    const std::vector<QAction*>& alMain() const { return FActions; }
    QAction* FindAction(const std::string& Name) const;

    // ---- state
    std::string FCurrentCompanyUIN;
    std::string FImportedCompanyUIN, FImportedProductUIN;
    // Whether the last ImportPADCompany added a new company (not merged).
    bool FImportAddedCompany = false;
    // One line a file for what the PAD files of an import spell otherwise
    // than PAD; told once when the import ends.
    std::vector<std::string> FImportNotes;
    std::string FLastProductUIN;
    bool FValidateOnEdit = false;
    bool FProductsReloaded = false;
    bool FCompanyTasksOnly = false;
    bool FProductTasksOnly = false;

    // Fired each time a command re-activated the active profile.
    std::function<void()> OnProfileChanged;
    // A company delete's progress: Done of Total products deleted so far.
    std::function<void(int Done, int Total)> OnDeleteProgress;

    // The main window's site actions shown under "Links" (not owned).
    void SetLinkActions(const std::vector<QAction*>& Actions);
    // The routed keys answer anywhere in Host's window (the frame itself
    // until then); Host must outlive the frame's shortcuts, which it owns.
    void SetShortcutHost(QWidget* Host);

    // ---- interfaces
    void OnCreate();
    void UpdateCompanyItemInTable(const std::string& UIN);
    void UpdateProductItemInTable(const std::string& UIN);
    std::string GetSelectedCompanyUIN() const;
    std::string GetSelectedProductUIN() const;
    std::string GetSelectedProductCompanyUIN() const;
    std::string GetProductCompanyUIN(const std::string& ProductUIN) const;
    // WasLoaded (may be nullptr): whether the core's list held it before.
    TCompany* GetSelectedCompany(bool* WasLoaded = nullptr);
    TProduct* GetSelectedProduct(bool* WasLoaded = nullptr);
    TCompany* GetProductCompany(TProduct* Product);
    QModelIndex FindNode(const std::string& UIN, int32_t Kind) const;
    void DeleteListNode(const std::string& UIN, int32_t Kind);
    void SelectCompanyNode(const std::string& UIN, bool Scroll);
    bool SelectProductNode(const std::string& UIN, bool Scroll);
    void SelectFirstCompany(bool Scroll);
    void RefreshCompanyProducts(const std::string& CompanyUIN, bool Lock, bool Reload);
    void UpdateActions();
    void RebuildCompanyList();
    void FillCompanyProducts(const QModelIndex& Company, bool Lock, bool Reload);

    // ---- commands that need no editor
    int32_t AddProductToDatabase(TMultiOptions& Profile, int32_t& ItemID);
    int32_t AddCompanyToDatabase(TMultiOptions& Profile, int32_t& ItemID);
    bool SyncSelectedProduct(TProduct*& Product, bool CheckCompany);
    void actRefreshExecute();
    void actRefreshCompanyListExecute();
    void actRefreshProductExecute();
    void actDeleteCompanyExecute();
    void actDeleteProductExecute();
    void actSubmissionServiceExecute();
    void actBugReportExecute();

    // ---- the commands that open the profile editor
    // Whether Shift is held now (the classic editor forms open instead of
    // the field-tree editor); tests put their own answer here.
    std::function<bool()> ShiftHeld;
    // The command was asked for by a key: Shift as it was with that key
    // (Shift+F4 asks for the classic form), whatever it is by the time the
    // command asks, a fast typist's next capital letter perhaps.
    std::optional<bool> FShiftByKey;
    bool ShiftDown() const;
    // Edit with Shift: the selected product in the classic product form.
    void EditProductInClassicForm();
    void actCreateCompanyExecute();
    void actCreateProductExecute();
    void actEditCompanyExecute();
    void actEditProductExecute();
    void actValidateProductExecute();
    void actCloneExecute();

    // ---- import and export
    enum class TImportKind { PAD, DAT };
    void actImportExecute();
    void actImportCompanyFromPADExecute();
    void actImportProductFromPADExecute();
    void actImportProductFromDATExecute();
    void actImportCompanyFromDATExecute();
    void actAddProductFromDATFileExecute();
    void actAddCompanyFromDATFileExecute();
    void ImportFiles(TImportKind Kind, bool& Cancelled);
    // The file loop of ImportFiles over chosen files (".dat" files go to
    // the data-file import).
    void ImportFileList(const std::vector<std::string>& Files, bool& Cancelled);
    bool ImportPADCompany(const std::string& FileName, bool Batch, bool AskToEdit, bool& Cancelled);
    // Takes out a company added by this import whose product did not follow.
    void RemoveImportedCompany(const std::string& UIN);
    bool ImportPADProduct(const std::string& FileName, bool AskToEdit, bool& Cancelled,
                          uint8_t& Mode);
    // Tells the user, once, the import notes the files left (FImportNotes).
    void ReportImportNotes();
    // True when the import is to be skipped.
    bool ConfirmInvalidCompanyUIN(const std::string& UIN);
    bool ConfirmInvalidProductUIN(const std::string& UIN);
    bool AddProductFromDATFile(const std::string& FileName);
    bool AddCompanyFromDATFile(const std::string& FileName);
    bool ImportProductFromDATFile(const std::string& FileName, bool& Cancelled, uint8_t& Mode);
    bool ImportCompanyFromDATFile(const std::string& FileName, bool& Cancelled);

    void actExportExecute();
    void ExportProduct(TImportKind Kind);
    void ExportCompany(TImportKind Kind);
    bool ExportProductToPADFile(const std::string& FileName);
    bool ExportCompanyToPADFile(const std::string& FileName);
    bool ExportProductToDATFile(const std::string& FileName);
    bool ExportCompanyToDATFile(const std::string& FileName);
    void ReportFirstUpload();
    void actUploadExecute();

    // The file dialogs; tests and scripted runs replace them. Filter is
    // "Name (*.x)"; an empty answer is a cancel.
    std::function<std::vector<std::string>(const std::string& Filter, const std::string& Folder,
                                           bool Multi)>
        OnChooseImportFiles;
    std::function<std::string(const std::string& Filter, const std::string& Folder,
                              const std::string& Proposed)>
        OnChooseExportFile;
    // Called with the upload dialog before it is shown (tests).
    std::function<void(TdlgUploadXML*)> OnUploadDialog;

    // ---- keyboard, mouse and popup
    // Runs what a shortcut key (portable text: "Ins", "F4", "Ctrl+X") does for
    // the selected row, Shift held with it or not; true when an action ran.
    bool RouteShortcutKey(const std::string& Key, bool Shift = false);
    // Runs Action as asked for by a key, with Shift as it was with the key.
    void TriggerByKey(QAction* Action, bool Shift);
    void PopupMenuPopup();
    // Runs the task row's action as a click on it does.
    void TaskListClick(const QModelIndex& Index);

    TProductManListModel* ListModel() const { return FListModel; }
    TProductManTaskModel* TaskModel() const { return FTaskModel; }
    QLabel* StatusLabel() const { return FStatusLabel; }
    // Says in the status line what a command did (where a file went); the
    // selected profile's line comes back after a while.
    void ShowStatus(const std::string& Text);
    // The action the toolbar's Edit / Delete button runs now.
    QAction* EditButtonTarget() const { return FEditButton->data().value<QAction*>(); }
    QAction* DeleteButtonTarget() const { return FDeleteButton->data().value<QAction*>(); }

private:
    void MakeActions();
    void MakeShortcuts(QWidget* Host);
    void MakeToolBar();
    void MakeViews();
    void BuildTaskList();
    // The action a routed key runs for the selected row; nullptr for none.
    QAction* RoutedAction(const std::string& Key) const;
    // Each routed key shows beside the one action it runs now.
    void ShowRoutedKeys();
    static void SetProxyAction(QAction* Proxy, QAction* Target);
    void ListCurrentChanged(const QModelIndex& Current);
    bool ListKey(QKeyEvent* Event);
    void ListDoubleClicked(const QModelIndex& Index);
    void ListExpanded(const QModelIndex& Index);
    bool LoadProductIndex(const std::string& CompanyUIN);
    // Runs the command of a toolbar, menu or task row; a command's failure
    // is told to the user, never lost in the event loop.
    void RunCommand(const std::function<void()>& Command);
    void ReactivateProfile();
    std::vector<std::string> ChooseImportFiles(const std::string& Filter, bool Multi);
    std::string ChooseExportFile(TImportKind Kind, const std::string& Proposed);

    std::vector<QAction*> FActions;
    std::vector<QAction*> FLinkActions;
    // Owned by their host (the main window once set), which may go first.
    std::vector<QPointer<QShortcut>> FShortcuts;
    TProductManListModel* FListModel = nullptr;
    TProductManTaskModel* FTaskModel = nullptr;
    QLabel* FStatusLabel = nullptr;
    QAction* FEditButton = nullptr;
    QAction* FDeleteButton = nullptr;
    bool FChangeHandlerAttached = true;
    bool FExpandHandlerAttached = true;
    bool FLayoutLoaded = false;  // the stored layout is written back only once read
    std::thread FNotice;         // the first-upload notice in flight
};
