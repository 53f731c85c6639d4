// The product manager's two trees as item models with their delegates: the
// company and product list (companies on top, their products as children,
// one placeholder child until a company's products are read) and the task
// pane (headers, action rows, spacers and separators).
#pragma once

#include <QAbstractItemModel>
#include <QAction>
#include <QIcon>
#include <QPointer>
#include <QStyledItemDelegate>
#include <memory>
#include <vector>

#include "desktop/shell/unitProductManRules.h"

// The product manager's small pictures by their number in the shared list;
// a number without a picture gives an empty icon.
QIcon ProductManImage(int Index);

inline constexpr int kProductManRowHeight = 23;

class TProductManListModel : public QAbstractItemModel {
public:
    explicit TProductManListModel(QObject* Parent = nullptr);
    ~TProductManListModel() override;

    // Replaces every row by Rows, sorted.
    void SetCompanies(std::vector<TCompanyRowData> Rows);
    // Replaces (or, with as many rows as now, rewrites in place) the children
    // of a company row; the children are sorted.
    void SetCompanyProducts(const QModelIndex& Company, std::vector<TProductManNode> Rows);
    // A company row added at its sorted place; with HasProducts it gets the placeholder.
    QModelIndex AddCompany(const TProductManNode& Node, bool HasProducts);
    QModelIndex AddProduct(const QModelIndex& Company, const TProductManNode& Node);
    // Rewrites a row's data (kind stays) and moves it to its sorted place.
    QModelIndex UpdateNode(const QModelIndex& Index, const TProductManNode& Node);
    void SetPlaceholder(const QModelIndex& Company, bool HasProducts);
    void RemoveRow(const QModelIndex& Index);

    const TProductManNode* Node(const QModelIndex& Index) const;
    TProductManNode* Node(const QModelIndex& Index);
    // The first row of Kind with exactly UIN, in tree order.
    QModelIndex FindNode(const std::string& UIN, int32_t Kind) const;
    QModelIndex FirstCompany() const;
    // The first company row from the top whose search key begins with Typed's key.
    QModelIndex FindCompanyBySearch(const QString& Typed) const;
    // Whether a company's children are product rows (read) rather than the placeholder.
    bool ProductsRead(const QModelIndex& Company) const;

    // The active profile's rows are bold; its product shows image 87.
    void SetActiveProfile(const std::string& CompanyUIN, const std::string& ProductUIN);

    int CompanyCount() const { return int(FCompanies.size()); }

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    bool hasChildren(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;
    void sort(int Column, Qt::SortOrder Order) override;

private:
    struct TRow;
    using TRows = std::vector<std::unique_ptr<TRow>>;
    TRow* RowOf(const QModelIndex& Index) const;
    QModelIndex IndexOf(const TRow* Row, int Column = 0) const;
    TRows& Siblings(TRow* Row);
    void SortRows(TRows& Rows) const;
    int SortedPosition(const TRows& Rows, const TRow& Row) const;
    void Renumber(TRows& Rows);
    std::unique_ptr<TRow> MakeRow(const TProductManNode& Node, TRow* Parent) const;

    TRows FCompanies;
    int FSortColumn = kColumnName;
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    std::string FActiveCompany, FActiveProduct;
};

class TProductManTaskModel : public QAbstractItemModel {
public:
    explicit TProductManTaskModel(QObject* Parent = nullptr);

    // Actions are looked up by name in Lookup (not owned; they live with the frame).
    void SetRows(std::vector<TProductManTaskRow> Rows,
                 const std::function<QAction*(const std::string&)>& Lookup);
    const TProductManTaskRow* Row(const QModelIndex& Index) const;
    QAction* Action(const QModelIndex& Index) const;
    int Count() const { return int(FRows.size()); }

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = {}) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = {}) const override;
    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

private:
    std::vector<TProductManTaskRow> FRows;
    std::vector<QPointer<QAction>> FActions;
};

// Rows of the list: the fixed row height.
class TProductManListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
};

// Task rows: separators half height with a line at mid-height, headers
// bold, action rows underlined under the mouse.
class TProductManTaskDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;
};

// The data role that carries a task row's kind.
inline constexpr int kTaskKindRole = Qt::UserRole + 1;
