// The item model of the editor's field tree: three columns (the field's
// caption, its value, the icon of its issue) over the hierarchy's nodes.
// Texts, fonts and colours are computed on demand for the cells the view
// paints; the model holds no widget.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QPixmap>
#include <array>
#include <functional>

#include "desktop/editors/profile/unitProfileHierarchy.h"

enum : int { colField = 0, colValue = 1, colIcon = 2 };

class TProfileTreeModel : public QAbstractItemModel {
public:
    // Hierarchy is borrowed; call Reset after rebuilding it.
    explicit TProfileTreeModel(TProfileHierarchy& Hierarchy, QObject* Parent = nullptr);

    // The issue a node shows and the picture of an issue kind; unset: none.
    std::function<TPADIssue*(const vtItemsRec&)> IssueOf;
    std::function<QPixmap(int Kind)> KindPicture;
    // The text of the value editor open on a node, as typed so far; false
    // when none is open there. A screen reader reads the value cell by it.
    std::function<bool(const TEditorNode*, QString&)> EditedText;
    // Text and background colours of tree levels 1 to 4.
    std::array<std::pair<QColor, QColor>, 4> LevelColours;
    // The short date format the program forces ("dd-mm-yyyy").
    std::string DateFormat = "dd-mm-yyyy";

    TEditorNode* Node(const QModelIndex& Index) const;
    QModelIndex IndexOf(TEditorNode* Node, int Column = colField) const;
    void Reset();
    // Every cell is painted afresh (values may follow one another).
    void RefreshAll();

    // The texts of a node, as the cells show them.
    QString FieldText(const vtItemsRec& Rec) const;
    QString ValueText(const vtItemsRec& Rec) const;
    bool IsEditable(const vtItemsRec& Rec) const;
    // Incremental search: whether Node matches the typed text.
    bool SearchMatches(const vtItemsRec& Rec, const QString& Typed) const;
    static QString Simplified(const QString& Text);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex index(int Row, int Column,
                      const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

    TProfileHierarchy& Hierarchy;

private:
    bool IsDateField(const vtItemsRec& Rec) const;
    void RefreshRange(const QModelIndex& Parent);
};
