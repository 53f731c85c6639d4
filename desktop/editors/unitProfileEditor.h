// TfrmProfileEditor: the field-tree editor of a company, a product or both.
// The body of the profile editor dialog: a toolbar, the field tree with its
// one-line value editor, and the docked "Validation" panel that checks the
// profile being edited.
#pragma once

#include <QAction>
#include <QDockWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <functional>
#include <memory>

#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/unitProfileEditorModel.h"
#include "desktop/editors/unitProfileRepairs.h"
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

// The one-line text editor of the Value column.
class TProfileValueDelegate : public QStyledItemDelegate {
public:
    explicit TProfileValueDelegate(TfrmProfileEditor* Frame);
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                          const QModelIndex& Index) const override;
    bool eventFilter(QObject* Object, QEvent* Event) override;

private:
    TfrmProfileEditor* FFrame;  // not owned
};

// The "Validation" dock: its close box hides it, and only while no check runs.
class TValidationDock : public QDockWidget {
public:
    using QDockWidget::QDockWidget;
    std::function<bool()> CanHide;

protected:
    void closeEvent(QCloseEvent* Event) override;
};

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
    bool ChangedSinceValidation() const { return FFields ? FFields->ChangedSinceValidation : false; }
    void SetChangedSinceValidation(bool V) {
        if (FFields) FFields->ChangedSinceValidation = V;
    }
    std::string LastPath() const { return FLastPath; }
    TProfileFields* Fields() { return FFields.get(); }
    TProfileHierarchy* Hierarchy() { return FHierarchy.get(); }
    TProfileTreeModel* Model() { return FModel.get(); }
    TEditorNode* FocusedNode() const;
    bool IsEditing() const;
    // The open value editor, nil when none is open.
    QLineEdit* OpenEditorWidget() const;

    // Asked with the repairs' questions; unset: the themed message boxes.
    std::function<bool(const std::string&)> OnConfirm;
    std::function<void(const std::string&)> OnWarn;
    std::function<void()> OnChangeCompanyOrProductName;
    std::function<void()> OnValidationStarted;
    std::function<void()> OnValidationFinished;

    // Creates the hosted validation panel (once).
    void CreateCheckFrame();
    // Opens the Value editor of a node (posted on selection).
    void OpenEditor(TEditorNode* Node);
    // The editor closed with Enter: the next field's editor opens shortly.
    void AdvanceAfterEdit();

private:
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

    std::unique_ptr<TProfileFields> FFields;
    std::unique_ptr<TProfileHierarchy> FHierarchy;
    std::unique_ptr<TProfileTreeModel> FModel;
    TProfileValueDelegate* FDelegate;
    TCompany* FCompany = nullptr;  // borrowed
    TProduct* FProduct = nullptr;  // borrowed
    TDataList* FDefinitions = nullptr;  // borrowed
    bool FFirstValidationPending = true;
    bool FValidationFinishing = false;
    bool FExpandingSelected = false;
    bool FWasEditing = false;
    bool FEditing = false;
    TEditorNode* FNextEditNode = nullptr;
    std::string FLastPath;
    friend class TProfileTreeView;
    friend class TProfileValueDelegate;
};
