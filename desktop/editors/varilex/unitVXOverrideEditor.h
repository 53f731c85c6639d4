// The Varilex override editor frame: a three-column tree of the product's
// fields with their overrides and alternatives ("Field", "Mode", "Value"),
// and its toolbar. What it shows and does is TVXOverrideEditorData; this is
// the model, the painting and the wiring.
#pragma once

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/editors/varilex/unitVXOverrideRules.h"

class TProduct;
class TDataList;

// The documentation page of the Varilex feature: the option "Varilex Help
// URL", else this address.
inline constexpr const char* DefaultVarilexHelpURL =
    "https://www.tervani.com/mervantis/help/varilex.html";

class TVXOverrideModel : public QAbstractItemModel {
public:
    // Data is not owned and must outlive the model.
    explicit TVXOverrideModel(TVXOverrideEditorData* Data, QObject* Parent = nullptr);

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

    TOvNode* Node(const QModelIndex& Index) const;
    QModelIndex IndexOf(const TOvNode* Node, int Column = 0) const;
    void Reset(const std::function<void()>& Change);

    // The override that holds the focused node (its rows are shaded), and
    // the node under the mouse.
    int32_t FocusedOverride = -2;
    const TOvNode* Hot = nullptr;
    // The role of the text drawn after the main text of the "Field" column.
    static constexpr int StaticTextRole = Qt::UserRole + 1;
    // Under "First": whether the alternative is number 1 (its radio is on).
    static constexpr int FirstRadioRole = Qt::UserRole + 2;

private:
    TVXOverrideEditorData* FData;
};

class TVXOverrideDelegate : public QStyledItemDelegate {
public:
    TVXOverrideDelegate(TVXOverrideModel* Model, QObject* Parent);
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
    bool editorEvent(QEvent* Event, QAbstractItemModel* Model, const QStyleOptionViewItem& Option,
                     const QModelIndex& Index) override;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    // Rows are as high as the mode combo box plus one, so its picture fits.
    int RowHeight = 0;

private:
    TVXOverrideModel* FModel;
};

class TfrmVXOverrideEditor : public QWidget {
public:
    explicit TfrmVXOverrideEditor(QWidget* Parent = nullptr);
    ~TfrmVXOverrideEditor() override;

    TVXOverrideEditorData Data;
    QToolBar* tbxtMain;
    QToolBar* tbxtRight;
    QTreeView* vtOverrides;
    QComboBox* cbMode;
    QToolButton* btnEditOverride;
    QAction* actCollapseAll;
    QAction* actEdit;
    QAction* actDelete;
    QAction* actHelp;
    QAction* actSpinning;
    QAction* actAlternetiveSplitTopLevelSpinningRuleToSeparateAlternatives;
    QAction* actSave;
    QAction* actExit;

    std::function<void()> OnSave;
    std::function<void()> OnExit;

    // Product is edited in place on Save and must outlive the frame;
    // Definitions (may be nil) is only read.
    void Setup(TProduct* Product, const TOptionsList& Sites, TDataList* Definitions,
               const std::vector<std::string>& Languages);
    void LoadOverrides();
    void BuildTree();
    bool SelectPath(const std::string& Path);
    void UpdateEditButton();
    void UpdateActions();
    void SaveOverrides();

    TVXOverrideModel* Model() const { return FModel.get(); }
    std::vector<TOvNode*> SelectedNodes() const;
    TOvNode* FocusedNode() const;

    // What the tree's mouse handling does, callable from tests.
    void ClickField(TOvNode* Node);
    void ClickMode(TOvNode* Node);
    void actEditExecute();
    void actDeleteExecute();
    void actSpinningExecute();
    void actSplitExecute();
    // Typed letters go to the node whose field text begins with them,
    // searched over every node (collapsed ones too) from the focused one on;
    // a pause of more than half a second starts a new search. True when a
    // node was found (it is focused, its parents expanded).
    bool IncrementalSearch(const QString& Typed);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Refresh();
    void cbModeChange();
    void FocusChanged();

    std::unique_ptr<TVXOverrideModel> FModel;
    TOvNode* FModeNode = nullptr;
    bool FShowSpinning = false;
    QString FSearchText;
    QElapsedTimer FSearchClock;
};
