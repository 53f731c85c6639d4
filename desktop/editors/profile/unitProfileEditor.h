// TfrmProfileEditor: the field-tree editor of a company, a product or both.
// The body of the profile editor dialog: a toolbar, the field tree with its
// one-line value editor, and the docked "Validation" panel that checks the
// profile being edited.
#pragma once

#include <QAction>
#include <QDockWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/browser/unitEmbeddedBrowser.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/profile/unitExternalExtensions.h"
#include "desktop/editors/profile/unitProfileEditorModel.h"
#include "desktop/editors/profile/unitProfileRepairs.h"
#include "desktop/editors/profile/unitPropertyEditLink.h"
#include "desktop/engine/widgets/unitCheckPADFrame.h"

class TfrmProfileEditor;

// The tree: Enter on a group toggles it, typed letters search.
class TProfileTreeView : public QTreeView {
public:
    explicit TProfileTreeView(TfrmProfileEditor* Frame);
    void keyboardSearch(const QString& Search) override;
    bool Searching() const;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    TfrmProfileEditor* FFrame;  // not owned; the frame owns the view
    QString FSearch;
    QElapsedTimer FLastKey;
};

// The Value column's in-place editors (TPropertyEditLink).
class TProfileValueDelegate : public QStyledItemDelegate {
public:
    explicit TProfileValueDelegate(TfrmProfileEditor* Frame);
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                          const QModelIndex& Index) const override;
    void setEditorData(QWidget* Editor, const QModelIndex& Index) const override;
    void setModelData(QWidget* Editor, QAbstractItemModel* Model,
                      const QModelIndex& Index) const override;
    void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option,
                              const QModelIndex& Index) const override;
    bool eventFilter(QObject* Object, QEvent* Event) override;

private:
    TfrmProfileEditor* FFrame;  // not owned
};

// A pane of the editor. Its title buttons say which pane they hide or
// float; the dock names them anew ("Close", "Float") on a style, parent,
// direction, feature or floating change and when a saved layout is
// restored, and they are named again after it.
class TPaneDock : public QDockWidget {
public:
    TPaneDock(const QString& Title, QWidget* Parent);

protected:
    bool event(QEvent* Event) override;

private:
    void NameButtons();
};

// The "Validation" dock: its close box hides it, and only while no check runs.
class TValidationDock : public TPaneDock {
public:
    using TPaneDock::TPaneDock;
    std::function<bool()> CanHide;
    // Told just before the user hides the panel.
    std::function<void()> OnHiding;

protected:
    void closeEvent(QCloseEvent* Event) override;
};

class TPropertyEditLink;
struct TTextDialogArgs;

// The dialogs the pseudo editors open that live in other units; each is
// starts out as the program's own dialog; tests put their own in its place
// (unset: the click does nothing).
// Edits Text in the long-text dialog; true when accepted.
std::function<bool(QWidget* Owner, const TTextDialogArgs& Args, std::string& Text)>&
ProfileTextEditor();
// Edits the product's category list; true when it changed.
std::function<bool(QWidget* Owner, const std::string& Caption, const std::string& Description,
                   TProduct* Product, const std::string& FieldName)>&
ProfileCategoriesEditor();
// The Varilex node's dialog (the frame's EditVarilexSettings); true when the
// product's Varilex data changed.
std::function<bool(TfrmProfileEditor& Frame)>& VarilexSettingsEditor();
// An external extension's page; true when its form was saved.
std::function<bool(TfrmProfileEditor& Frame, const std::string& Name)>& ExternalExtensionEditor();

// Starts the interactive bug report when the validator engine fails and the
// user asks to report it; the program fills it at start-up (the report lives
// above the editors). Unset: the answer does nothing.
std::function<void()>& EngineProblemReporter();

class TfrmProfileEditor : public QMainWindow {
public:
    explicit TfrmProfileEditor(QWidget* Owner = nullptr);
    ~TfrmProfileEditor() override;

    // Controls.
    QToolBar* tbxtToolbar;
    QToolBar* tbxtToolbarRight;
    QAction *actValidate, *actExpandSelected, *actCollapseAll;
    QAction *tbxiSaveAndExit = nullptr, *tbxiCancel = nullptr;  // the dialog's actions
    TProfileTreeView* vtList;
    TValidationDock* tbxdpCheckPAD;
    TfraCheckPAD* CheckFrame = nullptr;
    QDockWidget* tbxdpInfo;
    TEmbeddedBrowser* wbFieldInfo;
    QTimer timOpenEditor;

    // Binds the frame to the profiles (borrowed: the dialog owns them and
    // Definitions; all must outlive the frame's use of them). Flags 2: no
    // invalid-country warning.
    void LoadProfile(TCompany* Company, TProduct* Product, TDataList* Definitions, int Flags);
    void BuildHierarchy();
    bool GotoField(const std::string& Path);
    void SetLevelColours(const TFontLevels& Levels);
    // Stores an open edit and recomputes the inherited fields.
    bool EndEditAndInherit();

    std::string Layout() const;
    void SetLayout(const std::string& Text);

    bool Modified() const { return FFields ? FFields->Modified : false; }
    // The keys of the repairs the user agreed to while the profile loaded
    // (true: a company key), which a save keeps as the user's changes.
    const std::vector<std::pair<bool, std::string>>& ConfirmedRepairs() const {
        return FConfirmedRepairs;
    }
    bool ChangedSinceValidation() const {
        return FFields ? FFields->ChangedSinceValidation : false;
    }
    void SetChangedSinceValidation(bool V) {
        if (FFields) FFields->ChangedSinceValidation = V;
    }
    std::string LastPath() const { return FLastPath; }
    TProfileFields* Fields() { return FFields.get(); }
    TProfileHierarchy* Hierarchy() { return FHierarchy.get(); }
    TProfileTreeModel* Model() { return FModel.get(); }
    TEditorNode* FocusedNode() const;
    bool IsEditing() const;
    // The open value editor's one-line edit, nil when none is open or the
    // editor has none.
    QLineEdit* OpenEditorWidget() const;
    // The open value editor, nil when none is open.
    TPropertyEditLink* OpenEditLink() const;

    // What the open editor asks of its frame.
    void EditorEnter();   // store, then the next field's editor
    void EditorEscape();  // drop the edit
    void EditorMoveSelection(int Key);
    void ScrollTreeByWheel(QWheelEvent* Event);
    // A value was stored: the cells show it (and others it changed).
    void ValueStored(TEditorNode* Node);
    bool EditText(const TTextDialogArgs& Args, std::string& Text);
    void EditCategories(const vtItemsRec& Node);
    // The Varilex node's dialog; marks the frame modified when it changed.
    bool EditVarilexSettings();
    bool EditExternalExtensionOf(const std::string& Name);
    // Hands a field's address to the desktop: only web and mail addresses.
    bool OpenAddress(const std::string& Address);
    void Inform(const std::string& Text);
    void Fail(const std::string& Text);
    // Copy and paste of the dialog's Edit menu: 0 asks whether they apply.
    bool ClipboardOp(int Operation);
    // Stores (EndEditNode) or drops (CancelEditNode) the open edit.
    void EndEditNode();
    void CancelEditNode();

    // Tests and embedders: Shift held when an editor opens; a file chosen
    // for the extra buttons; where addresses go; the long-text dialog.
    std::function<bool()> ShiftHeld;
    std::function<bool(const std::string& Filter, const std::string& Start, std::string& Chosen)>
        OnChooseFile;
    std::function<bool(const std::string& Address)> OnOpenAddress;
    std::function<bool(const TTextDialogArgs& Args, std::string& Text)> OnEditText;
    // After a long text was stored (the information pane shows it).
    std::function<void()> OnLongTextStored;

    // Asked with the repairs' questions; unset: the themed message boxes.
    std::function<bool(const std::string&)> OnConfirm;
    std::function<void(const std::string&)> OnWarn;
    std::function<void()> OnChangeCompanyOrProductName;
    std::function<void()> OnValidationStarted;
    std::function<void()> OnValidationFinished;

    // The download sites (UIN = name): the list fetched once from the sites
    // repository and kept for the rest of the editor's run.
    bool GetSiteList(TOptionsList& List);
    // The product's Varilex settings dialog with the site list and the
    // editor's languages; true when it changed the product.
    bool RunVarilexDialog();
    // The override editor, opened at Path (a field or alternative path).
    void EditOverridesForPath(const std::string& Path);

    // Creates the hosted validation panel (once).
    void CreateCheckFrame();
    // Opens the Value editor of a node (posted on selection).
    void OpenEditor(TEditorNode* Node);
    // The editor closed with Enter: the next field's editor opens shortly.
    void AdvanceAfterEdit();
    // The external extension pages found by the last LoadProfile.
    std::vector<TExtExtensionInfo> Extensions;
    // Edits an external extension's page (its field's pseudo editor); true,
    // and the frame marked modified, when the form was saved.
    bool EditExternalExtension(const std::string& Name);
    // Rebuilds the "Info" pane's page for the focused node (also after a
    // long text was edited); an error keeps the page shown before.
    void ShowFieldInfo();
    // The page ShowFieldInfo built last.
    const std::string& FieldInfoPage() const { return FFieldInfoPage; }
    // Shows the validation panel; coming from hidden it opens at its
    // remembered width, and never narrower than an issue needs.
    void ShowCheckPanel();

private:
    std::vector<std::pair<bool, std::string>> FConfirmedRepairs;
    void WireCheckFrame();
    void ValidationStarted(TDataList* DataList, TOptionsList* Profile, TStringList* FieldsList);
    void ValidationFinished();
    void IssueDblClick(TPADIssue* Issue);
    void SelectionChanged();
    void NodeExpanded(const QModelIndex& Index);
    void CollapseAll();
    void ExpandSelected();
    void OpenNextEditor();
    bool Confirm(const std::string& Text);
    void Warn(const std::string& Text);

    std::vector<std::string> VarilexLanguageChoice() const;

    std::string FSiteListText;
    std::unique_ptr<TProfileFields> FFields;
    std::unique_ptr<TProfileHierarchy> FHierarchy;
    std::unique_ptr<TProfileTreeModel> FModel;
    TProfileValueDelegate* FDelegate;
    TCompany* FCompany = nullptr;       // borrowed
    TProduct* FProduct = nullptr;       // borrowed
    TDataList* FDefinitions = nullptr;  // borrowed
    // The validation panel's width the user left it at (0: never shown),
    // and whether it has been shown in this editor.
    int FCheckPanelWidth = 0;
    bool FCheckPanelShown = false;
    int CheckPanelWidth() const;
    bool FValidationFinishing = false;
    bool FExpandingSelected = false;
    bool FWasEditing = false;
    bool FEditing = false;
    TEditorNode* FNextEditNode = nullptr;
    std::string FLastPath;
    std::string FFieldInfoPage;
    QPointer<TPropertyEditLink> FEditLink;
    // Called by the link's own destructor, while it is still a link.
    void EditLinkGone(const TPropertyEditLink* Link);
    friend class TPropertyEditLink;
    friend class TProfileTreeView;
    friend class TProfileValueDelegate;
};
