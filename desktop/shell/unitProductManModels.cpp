/*
 * Feeds Qt views with a two-level tree of companies and their products and with a flat two-column
 * task list, and paints the rows of both. A tree row is a heap node whose address travels in the
 * model index; it knows its parent and its position among its siblings, so positions must be right
 * before an index is built from them. A company with unread products holds one placeholder child,
 * swapped out when real products arrive. The tree remembers its last sort column and order, and
 * later additions and edits are slotted in by them. The task list pairs rows with actions by
 * position, and its delegate asks the model for a row's kind before painting it. Icons are painted
 * on first request and cached by number.
 */
#include "desktop/shell/unitProductManModels.h"

#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <map>

// ---- pictures ----------------------------------------------------------------------------

namespace {

struct TImageSpec {
    int Index;
    const char* Glyph;
    // Written as 0xRRGGBB with the alpha byte left at zero, so it has to be turned into a colour
    // by a call that ignores alpha.
    QRgb Colour;
};

// The pictures the product manager uses, drawn once: a coloured tile with a
// glyph that says what the command does.
constexpr TImageSpec kImages[] = {
    {7, "\u270E", 0x3C78B4},   // edit
    {14, "\u2713", 0x2E8B57},  // validate
    {27, "\u2750", 0x7A5FB0},  // clone
    {32, "\u2715", 0xC0392B},  // delete
    {33, "+", 0x2E8B57},       // new
    {34, "\u27A4", 0xD98A1E},  // submit
    {56, "\u23FB", 0x707070},  // exit
    {58, "?", 0x5A8FC8},       // hint
    {74, "\u2191", 0x1E8FA0},  // upload
    {81, "!", 0xC0392B},       // bug
    {85, "\u21E5", 0x3C78B4},  // export
    {86, "\u21E4", 0x2E8B57},  // import
    {87, "\u2605", 0xE0A800},  // active product
};

// Paints in 16 by 16 logical units while the pixmap holds physical pixels: at a ratio of 2 it is
// 32 by 32 pixels, yet the drawing coordinates below stay the same.
QPixmap DrawImage(const TImageSpec& Spec) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(16, 16) * ratio);
    // Must be set before the painter is opened, because the painter takes its scale from the
    // pixmap.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    // fromRgb forces the colour opaque; fromRgba would read the zero alpha byte of the table
    // entries and paint an invisible tile.
    p.fillPath(tile, QColor::fromRgb(Spec.Colour));
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString::fromUtf8(Spec.Glyph));
    return pixmap;
}

// The application's font in bold for emphasised rows; no font (the view's) otherwise.
QVariant BoldFontIf(bool Bold) {
    if (!Bold) return {};
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

}  // namespace

// Looks the number up in the cache first and scans the table only on a miss. A number that is not
// in the table gives a null icon, which is cached as well, so the table is scanned once per
// number. The pictures keep the device pixel ratio that held when they were first requested.
QIcon ProductManImage(int Index) {
    static std::map<int, QIcon> cache;
    if (auto it = cache.find(Index); it != cache.end()) return it->second;
    QIcon icon;
    for (const TImageSpec& spec : kImages)
        if (spec.Index == Index) icon = QIcon(DrawImage(spec));
    cache.emplace(Index, icon);
    return icon;
}

// ---- the company and product list ------------------------------------------------------

struct TProductManListModel::TRow {
    // Kind inside the node decides how the row behaves: which lookups find it, whether it can be
    // selected and whether it may be given children.
    TProductManNode Node;
    QString SortKey;    // lower-cased column-0 text
    QString SearchKey;  // MakeSearchKey of the name, company rows only
    // Not owned; null marks a top-level row, which lives in FCompanies.
    TRow* Parent = nullptr;
    // Index of this row within its sibling list. IndexOf trusts it blindly, so Renumber has to run
    // after any insertion, removal or reordering among the siblings.
    int Position = 0;
    // Owns the child rows through pointers, so sorting or growing the list moves the pointers and
    // leaves the rows at their addresses.
    TRows Children;
};

TProductManListModel::TProductManListModel(QObject* Parent) : QAbstractItemModel(Parent) {}
TProductManListModel::~TProductManListModel() = default;

// Builds a detached row with its keys filled in. Position stays 0 until the caller puts the row in
// a list and renumbers that list.
std::unique_ptr<TProductManListModel::TRow> TProductManListModel::MakeRow(
    const TProductManNode& Node, TRow* Parent) const {
    auto row = std::make_unique<TRow>();
    row->Node = Node;
    row->Parent = Parent;
    row->SortKey = ProductManNodeText(Node, kColumnName).toLower();
    if (Node.Kind == pmnCompany)
        row->SearchKey = MakeSearchKey(QString::fromStdU16String(Node.Name));
    return row;
}

// The pointer inside an index is the row itself, so an index kept past the row's removal or a
// model reset must not be passed here.
TProductManListModel::TRow* TProductManListModel::RowOf(const QModelIndex& Index) const {
    return Index.isValid() ? static_cast<TRow*>(Index.internalPointer()) : nullptr;
}

QModelIndex TProductManListModel::IndexOf(const TRow* Row, int Column) const {
    return Row ? createIndex(Row->Position, Column, const_cast<TRow*>(Row)) : QModelIndex();
}

// Returns the list that owns the row, by reference, so callers can erase from it or insert into it
// directly.
TProductManListModel::TRows& TProductManListModel::Siblings(TRow* Row) {
    return Row->Parent ? Row->Parent->Children : FCompanies;
}

void TProductManListModel::Renumber(TRows& Rows) {
    for (size_t i = 0; i < Rows.size(); ++i) Rows[i]->Position = int(i);
}

// Placeholders and equal keys keep their order: the sort is stable.
void TProductManListModel::SortRows(TRows& Rows) const {
    const bool ascending = FSortOrder == Qt::AscendingOrder;
    // The name column has its key stored in the row, so nothing needs to be built for it.
    if (FSortColumn == kColumnName) {
        std::stable_sort(Rows.begin(), Rows.end(), [&](const auto& a, const auto& b) {
            const int c = QString::compare(a->SortKey, b->SortKey, Qt::CaseSensitive);
            return ascending ? c < 0 : c > 0;
        });
        return;
    }
    // Other columns have no stored key. Each text is produced once up front and found by row
    // address during the sort, instead of being rebuilt for every comparison.
    std::vector<std::pair<QString, TRow*>> keys;
    keys.reserve(Rows.size());
    for (auto& r : Rows)
        keys.emplace_back(ProductManNodeText(r->Node, FSortColumn).toLower(), r.get());
    std::map<TRow*, QString> byRow;
    for (auto& [k, r] : keys) byRow[r] = k;
    std::stable_sort(Rows.begin(), Rows.end(), [&](const auto& a, const auto& b) {
        const int c = QString::compare(byRow[a.get()], byRow[b.get()], Qt::CaseSensitive);
        return ascending ? c < 0 : c > 0;
    });
}

// Gives the place the row would take in the list if it were not in it, under the current sort. The
// list must already be sorted that way. The row goes behind equal keys: with "alpha", "delta",
// "delta", "zeta" ascending, a new "Delta" passes three rows, stops at "zeta" and gets 3.
int TProductManListModel::SortedPosition(const TRows& Rows, const TRow& Row) const {
    const bool ascending = FSortOrder == Qt::AscendingOrder;
    const QString key = ProductManNodeText(Row.Node, FSortColumn).toLower();
    int position = 0;
    for (const auto& r : Rows) {
        // Lets UpdateNode ask about a row that is still in the list; counting the row itself would
        // shift the answer by one.
        if (r.get() == &Row) continue;
        const QString other = FSortColumn == kColumnName
                                  ? r->SortKey
                                  : ProductManNodeText(r->Node, FSortColumn).toLower();
        const int c = QString::compare(key, other, Qt::CaseSensitive);
        if (ascending ? c < 0 : c > 0) break;
        ++position;
    }
    return position;
}

// Replaces the whole tree. All earlier rows are destroyed, so indexes and node pointers obtained
// before the call are dead; the reset tells the views to drop theirs.
void TProductManListModel::SetCompanies(std::vector<TCompanyRowData> Rows) {
    beginResetModel();
    FCompanies.clear();
    FCompanies.reserve(Rows.size());
    for (TCompanyRowData& data : Rows) {
        auto row = MakeRow(data.Node, nullptr);
        // The placeholder makes rowCount return 1, so the view offers to expand the company before
        // its products have been read.
        if (data.HasProducts) {
            TProductManNode placeholder;
            placeholder.Kind = pmnPlaceholder;
            row->Children.push_back(MakeRow(placeholder, row.get()));
        }
        FCompanies.push_back(std::move(row));
    }
    SortRows(FCompanies);
    Renumber(FCompanies);
    endResetModel();
}

// Replaces a company's children with the given products, sorted by the current column. Rows are
// rewritten in place when possible, otherwise removed and inserted again. An empty list leaves the
// company with no children; an index that is not a company is ignored.
void TProductManListModel::SetCompanyProducts(const QModelIndex& Company,
                                              std::vector<TProductManNode> Rows) {
    TRow* company = RowOf(Company);
    if (!company || company->Node.Kind != pmnCompany) return;
    // Rebuilt from the row, so the parent index does not depend on which column the caller's index
    // pointed at.
    const QModelIndex parent = IndexOf(company);
    TRows fresh;
    fresh.reserve(Rows.size());
    for (const TProductManNode& node : Rows) fresh.push_back(MakeRow(node, company));
    SortRows(fresh);
    Renumber(fresh);
    // The kind check matters when one product arrives for a company that holds a placeholder: the
    // counts are both 1, but the placeholder has other flags and must really be replaced. Two
    // empty lists are kept out because there would be no last row to report as changed.
    const bool sameShape = fresh.size() == company->Children.size() && !fresh.empty() &&
                           std::all_of(company->Children.begin(), company->Children.end(),
                                       [](const auto& r) { return r->Node.Kind == pmnProduct; });
    if (sameShape) {
        // Same rows count: rewrite in place, so the view keeps its expansion and selection.
        for (size_t i = 0; i < fresh.size(); ++i) {
            // The old row objects stay, so indexes pointing at them remain valid. SearchKey needs
            // no copy, as MakeRow fills it for companies only.
            company->Children[i]->Node = fresh[i]->Node;
            company->Children[i]->SortKey = fresh[i]->SortKey;
        }
        Q_EMIT dataChanged(index(0, 0, parent),
                           index(int(fresh.size()) - 1, kProductManColumnCount - 1, parent));
        return;
    }
    // Removal and insertion are announced separately, each around its own change, so the row count
    // the view sees agrees with the signals at every step. The empty checks avoid announcing a
    // range that ends at -1.
    if (!company->Children.empty()) {
        beginRemoveRows(parent, 0, int(company->Children.size()) - 1);
        company->Children.clear();
        endRemoveRows();
    }
    if (!fresh.empty()) {
        beginInsertRows(parent, 0, int(fresh.size()) - 1);
        company->Children = std::move(fresh);
        endInsertRows();
    }
}

// Inserts the company at its sorted place and returns its index. The position has to be worked out
// first, since beginInsertRows needs it before the list changes.
QModelIndex TProductManListModel::AddCompany(const TProductManNode& Node, bool HasProducts) {
    auto row = MakeRow(Node, nullptr);
    const int position = SortedPosition(FCompanies, *row);
    beginInsertRows({}, position, position);
    // Taken before the move empties the unique_ptr; the row itself keeps its address inside the
    // list.
    TRow* raw = row.get();
    FCompanies.insert(FCompanies.begin() + position, std::move(row));
    Renumber(FCompanies);
    endInsertRows();
    // Runs after endInsertRows because the placeholder is a second insertion, under a parent the
    // view must already know.
    SetPlaceholder(IndexOf(raw), HasProducts);
    return IndexOf(raw);
}

// Adds one product at its sorted place under the company and returns its index, or an invalid
// index if the given one is not a company.
QModelIndex TProductManListModel::AddProduct(const QModelIndex& Company,
                                             const TProductManNode& Node) {
    TRow* company = RowOf(Company);
    if (!company || company->Node.Kind != pmnCompany) return {};
    const QModelIndex parent = IndexOf(company);
    // A placeholder stands for unread products; a real product row replaces it.
    if (company->Children.size() == 1 && company->Children[0]->Node.Kind == pmnPlaceholder) {
        beginRemoveRows(parent, 0, 0);
        company->Children.clear();
        endRemoveRows();
    }
    auto row = MakeRow(Node, company);
    // Computed after the placeholder is gone; otherwise the placeholder could be counted as a row
    // that comes first.
    const int position = SortedPosition(company->Children, *row);
    TRow* raw = row.get();
    beginInsertRows(parent, position, position);
    company->Children.insert(company->Children.begin() + position, std::move(row));
    Renumber(company->Children);
    endInsertRows();
    return IndexOf(raw);
}

// Replaces a row's data, moves it if its sort place changed and returns its index after the move.
// The caller should go on with the returned index, as a plain index held from before may carry the
// old row number.
QModelIndex TProductManListModel::UpdateNode(const QModelIndex& Index,
                                             const TProductManNode& Node) {
    TRow* row = RowOf(Index);
    if (!row) return {};
    // The row keeps its own kind whatever the new node says, because its level in the tree and its
    // children depend on it.
    const int32_t kind = row->Node.Kind;
    row->Node = Node;
    row->Node.Kind = kind;
    // SortedPosition takes this row's key from its node, but it compares the other rows by their
    // stored SortKey. A stale key here would misplace the rows added or edited later.
    row->SortKey = ProductManNodeText(row->Node, kColumnName).toLower();
    if (kind == pmnCompany) row->SearchKey = MakeSearchKey(QString::fromStdU16String(Node.Name));
    TRows& siblings = Siblings(row);
    const QModelIndex parent = IndexOf(row->Parent);
    const int from = row->Position;
    int to = SortedPosition(siblings, *row);
    if (to != from) {
        // beginMoveRows counts the destination before the row leaves.
        beginMoveRows(parent, from, from, parent, to > from ? to + 1 : to);
        auto owned = std::move(siblings[size_t(from)]);
        siblings.erase(siblings.begin() + from);
        siblings.insert(siblings.begin() + to, std::move(owned));
        Renumber(siblings);
        endMoveRows();
    }
    // Sent after the move, when Position is up to date, and also when the row stayed in place,
    // since its text may have changed.
    Q_EMIT dataChanged(IndexOf(row, 0), IndexOf(row, kProductManColumnCount - 1));
    return IndexOf(row);
}

// Adds a placeholder to a company that has no children. Existing children are left alone, and
// passing false changes nothing.
void TProductManListModel::SetPlaceholder(const QModelIndex& Company, bool HasProducts) {
    TRow* company = RowOf(Company);
    if (!company || company->Node.Kind != pmnCompany) return;
    const QModelIndex parent = IndexOf(company);
    if (HasProducts && company->Children.empty()) {
        beginInsertRows(parent, 0, 0);
        TProductManNode placeholder;
        placeholder.Kind = pmnPlaceholder;
        // Needs no renumbering: it is the sole child, and a new row's Position is already 0.
        company->Children.push_back(MakeRow(placeholder, company));
        endInsertRows();
    }
}

// Removes the row together with its children. The erase destroys the row, so its position and
// parent are read beforehand and the row must not be touched afterwards.
void TProductManListModel::RemoveRow(const QModelIndex& Index) {
    TRow* row = RowOf(Index);
    if (!row) return;
    TRows& siblings = Siblings(row);
    const int position = row->Position;
    beginRemoveRows(IndexOf(row->Parent), position, position);
    siblings.erase(siblings.begin() + position);
    Renumber(siblings);
    endRemoveRows();
}

// The pointer leads into the row and stays good until that row is removed or the model is reset.
const TProductManNode* TProductManListModel::Node(const QModelIndex& Index) const {
    const TRow* row = RowOf(Index);
    return row ? &row->Node : nullptr;
}

// Writing through this pointer refreshes no sort or search key, moves no row and tells no view.
// Changes to displayed or sorted fields belong in UpdateNode.
TProductManNode* TProductManListModel::Node(const QModelIndex& Index) {
    TRow* row = RowOf(Index);
    return row ? &row->Node : nullptr;
}

// Searches in displayed order and returns the first match. Kind is compared too, so a company and
// a product with the same UIN are told apart. Products are found only under companies whose
// products have been loaded into the tree.
QModelIndex TProductManListModel::FindNode(const std::string& UIN, int32_t Kind) const {
    for (const auto& company : FCompanies) {
        if (company->Node.Kind == Kind && company->Node.UIN == UIN) return IndexOf(company.get());
        for (const auto& child : company->Children)
            if (child->Node.Kind == Kind && child->Node.UIN == UIN) return IndexOf(child.get());
    }
    return {};
}

QModelIndex TProductManListModel::FirstCompany() const {
    for (const auto& company : FCompanies)
        if (company->Node.Kind == pmnCompany) return IndexOf(company.get());
    return {};
}

// The typed text goes through the same MakeSearchKey as the stored names, so both sides are
// compared in one form. When several companies match, the topmost in the current sort order wins.
QModelIndex TProductManListModel::FindCompanyBySearch(const QString& Typed) const {
    const QString key = MakeSearchKey(Typed);
    for (const auto& company : FCompanies)
        if (company->Node.Kind == pmnCompany && SearchKeyMatches(company->SearchKey, key))
            return IndexOf(company.get());
    return {};
}

// Looking at the first child is enough, because a placeholder does not share the list with
// products. A company with no children gives false.
bool TProductManListModel::ProductsRead(const QModelIndex& Company) const {
    const TRow* row = RowOf(Company);
    return row && !row->Children.empty() && row->Children[0]->Node.Kind == pmnProduct;
}

// Switches which company and product are shown as active, repainting the rows that lose the mark
// and those that gain it.
void TProductManListModel::SetActiveProfile(const std::string& CompanyUIN,
                                            const std::string& ProductUIN) {
    if (CompanyUIN == FActiveCompany && ProductUIN == FActiveProduct) return;
    // Looked up before the fields are overwritten, as afterwards nothing would tell which rows
    // lose the mark. A row that is not loaded gives an invalid index and is skipped below.
    const QModelIndex oldRows[] = {FindNode(FActiveCompany, pmnCompany),
                                   FindNode(FActiveProduct, pmnProduct)};
    FActiveCompany = CompanyUIN;
    FActiveProduct = ProductUIN;
    const QModelIndex newRows[] = {FindNode(FActiveCompany, pmnCompany),
                                   FindNode(FActiveProduct, pmnProduct)};
    // The whole row is reported, because the bold font applies to every column and not just to the
    // name.
    for (const QModelIndex& i : oldRows)
        if (i.isValid()) Q_EMIT dataChanged(i, i.siblingAtColumn(kProductManColumnCount - 1));
    for (const QModelIndex& i : newRows)
        if (i.isValid()) Q_EMIT dataChanged(i, i.siblingAtColumn(kProductManColumnCount - 1));
}

QModelIndex TProductManListModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Row < 0 || Column < 0 || Column >= kProductManColumnCount) return {};
    const TRows* rows = &FCompanies;
    if (Parent.isValid()) rows = &RowOf(Parent)->Children;
    if (Row >= int(rows->size())) return {};
    // The row's address is stored in the index, which is how RowOf and parent find their way back
    // without a search.
    return createIndex(Row, Column, (*rows)[size_t(Row)].get());
}

QModelIndex TProductManListModel::parent(const QModelIndex& Child) const {
    const TRow* row = RowOf(Child);
    return row && row->Parent ? IndexOf(row->Parent) : QModelIndex();
}

int TProductManListModel::rowCount(const QModelIndex& Parent) const {
    if (!Parent.isValid()) return int(FCompanies.size());
    // Children hang from the first column only, as Qt's tree views expect.
    if (Parent.column() != 0) return 0;
    return int(RowOf(Parent)->Children.size());
}

int TProductManListModel::columnCount(const QModelIndex&) const {
    return kProductManColumnCount;
}

bool TProductManListModel::hasChildren(const QModelIndex& Parent) const {
    return rowCount(Parent) > 0;
}

QVariant TProductManListModel::data(const QModelIndex& Index, int Role) const {
    const TRow* row = RowOf(Index);
    if (!row) return {};
    const TProductManNode& node = row->Node;
    // The checks for an empty UIN keep rows that have no UIN from looking active while no profile
    // is set.
    const bool active =
        (node.Kind == pmnCompany && !FActiveCompany.empty() && node.UIN == FActiveCompany) ||
        (node.Kind == pmnProduct && !FActiveProduct.empty() && node.UIN == FActiveProduct);
    switch (Role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return ProductManNodeText(node, Index.column());
        case Qt::AccessibleTextRole: {
            // An empty cell (a company's description, a product without
            // one) says whose it is, for a screen reader names it by this.
            const QString text = ProductManNodeText(node, Index.column());
            if (Index.column() == kColumnName || !text.trimmed().isEmpty()) return text;
            return ProductManNodeText(node, kColumnName) + ": no description";
        }
        case Qt::DecorationRole:
            if (Index.column() == kColumnName && node.Kind == pmnProduct && active)
                return ProductManImage(87);
            return {};
        case Qt::FontRole:
            return BoldFontIf(active);
        default:
            return {};
    }
}

QVariant TProductManListModel::headerData(int Section, Qt::Orientation Orientation,
                                          int Role) const {
    if (Orientation != Qt::Horizontal) return {};
    // Looked up by section number, so the order has to follow the column constants used for the
    // tooltip and alignment below.
    static const char* const captions[kProductManColumnCount] = {
        "Companies and Products", "Submitted", "Listings Tracked", "Product description"};
    if (Section < 0 || Section >= kProductManColumnCount) return {};
    if (Role == Qt::DisplayRole) return QString(captions[Section]);
    if (Role == Qt::ToolTipRole && Section == kColumnSubmitted)
        return QString("Last Automatic Submission");
    if (Role == Qt::TextAlignmentRole &&
        (Section == kColumnSubmitted || Section == kColumnListings))
        return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags TProductManListModel::flags(const QModelIndex& Index) const {
    const TRow* row = RowOf(Index);
    if (!row) return Qt::NoItemFlags;
    if (row->Node.Kind == pmnPlaceholder) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Sorts both levels and remembers the column and order for later insertions. A column out of
// range, such as the -1 Qt uses for "no sorting", leaves the present order alone.
void TProductManListModel::sort(int Column, Qt::SortOrder Order) {
    if (Column < 0 || Column >= kProductManColumnCount) return;
    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // Persistent indexes hold row numbers that the sort makes stale. The row addresses survive it,
    // so they are noted here and turned into new indexes afterwards. This is what keeps selection
    // and expansion on the same companies and products.
    std::vector<TRow*> rows;
    rows.reserve(size_t(before.size()));
    for (const QModelIndex& i : before) rows.push_back(RowOf(i));
    FSortColumn = Column;
    FSortOrder = Order;
    SortRows(FCompanies);
    Renumber(FCompanies);
    for (auto& company : FCompanies) {
        SortRows(company->Children);
        Renumber(company->Children);
    }
    // Built after the renumbering, because IndexOf reads Position; each entry keeps the column it
    // had before and matches the old list entry by entry.
    QModelIndexList after;
    after.reserve(before.size());
    for (int i = 0; i < before.size(); ++i)
        after.push_back(IndexOf(rows[size_t(i)], before[i].column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged();
}

// ---- task pane -----------------------------------------------------------------------------

TProductManTaskModel::TProductManTaskModel(QObject* Parent) : QAbstractItemModel(Parent) {}

// Replaces all rows and fetches the action for each action row through Lookup. Other kinds get a
// null entry, so that FRows and FActions keep the same length and one row number serves both.
void TProductManTaskModel::SetRows(std::vector<TProductManTaskRow> Rows,
                                   const std::function<QAction*(const std::string&)>& Lookup) {
    beginResetModel();
    FRows = std::move(Rows);
    FActions.clear();
    for (const TProductManTaskRow& r : FRows)
        FActions.emplace_back(r.Kind == ptkAction ? Lookup(r.Action) : nullptr);
    endResetModel();
}

const TProductManTaskRow* TProductManTaskModel::Row(const QModelIndex& Index) const {
    if (!Index.isValid() || Index.row() >= int(FRows.size())) return nullptr;
    return &FRows[size_t(Index.row())];
}

QAction* TProductManTaskModel::Action(const QModelIndex& Index) const {
    if (!Index.isValid() || Index.row() >= int(FActions.size())) return nullptr;
    return FActions[size_t(Index.row())];
}

QModelIndex TProductManTaskModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Parent.isValid() || Row < 0 || Row >= int(FRows.size()) || Column < 0 || Column > 1)
        return {};
    // The list is flat, so the row number identifies a row and no pointer is stored in the index.
    return createIndex(Row, Column);
}

QModelIndex TProductManTaskModel::parent(const QModelIndex&) const {
    return {};
}

int TProductManTaskModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : int(FRows.size());
}

int TProductManTaskModel::columnCount(const QModelIndex&) const {
    return 2;
}

// Column 0 carries the icon and caption, column 1 the hint picture for actions that have a status
// tip. Headers and separators have no action, so each use of it is guarded by a null check.
QVariant TProductManTaskModel::data(const QModelIndex& Index, int Role) const {
    const TProductManTaskRow* row = Row(Index);
    if (!row) return {};
    // Answered for either column, since the delegate asks for the kind before sizing or painting a
    // cell.
    if (Role == kTaskKindRole) return row->Kind;
    QAction* action = Action(Index);
    const bool header = row->Kind == ptkCompanyHeader || row->Kind == ptkProductHeader ||
                        row->Kind == ptkLinksHeader;
    const auto caption = [&]() -> QString {
        if (row->Kind == ptkCompanyHeader) return "Company tasks";
        if (row->Kind == ptkProductHeader) return "Product tasks";
        if (row->Kind == ptkLinksHeader) return "Links";
        // Unless set explicitly, iconText is the action's text without the mnemonic ampersand and
        // trailing dots, which suits a caption drawn as a link.
        if (action) return action->iconText();
        return {};
    };
    switch (Role) {
        case Qt::DisplayRole:
            return Index.column() == 0 ? caption() : QVariant();
        case Qt::AccessibleTextRole:
            // A screen reader names every cell it can reach: the hint
            // picture by the hint it stands for, blank rows as what they are.
            if (Index.column() != 0 && action && !action->statusTip().isEmpty())
                return QString(action->statusTip()).replace('\n', ' ');
            if (!caption().isEmpty()) return caption();
            return QString("Separator");
        case Qt::AccessibleDescriptionRole:
            if (action && !action->statusTip().isEmpty())
                return QString(action->statusTip()).replace('\n', ' ');
            return {};
        case Qt::DecorationRole:
            if (!action) return {};
            if (Index.column() == 0) return action->icon();
            if (!action->statusTip().isEmpty()) return ProductManImage(58);
            return {};
        case Qt::ToolTipRole:
            if (action && !action->statusTip().isEmpty()) return action->statusTip();
            return {};
        case Qt::FontRole:
            return BoldFontIf(header);
        default:
            return {};
    }
}

Qt::ItemFlags TProductManTaskModel::flags(const QModelIndex& Index) const {
    const TProductManTaskRow* row = Row(Index);
    if (!row) return Qt::NoItemFlags;
    // Without the selectable flag a click does not highlight the row; the delegate shows the
    // current row in its own way.
    return Qt::ItemIsEnabled;
}

// ---- delegates ------------------------------------------------------------------------------

QSize TProductManListDelegate::sizeHint(const QStyleOptionViewItem& Option,
                                        const QModelIndex& Index) const {
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    size.setHeight(kProductManRowHeight);
    return size;
}

QSize TProductManTaskDelegate::sizeHint(const QStyleOptionViewItem& Option,
                                        const QModelIndex& Index) const {
    QSize size = QStyledItemDelegate::sizeHint(Option, Index);
    const int kind = Index.data(kTaskKindRole).toInt();
    // The kind comes from the model, so a separator gets half the height of the other rows.
    size.setHeight(kind == ptkSeparator ? kProductManRowHeight / 2 : kProductManRowHeight);
    return size;
}

// Draws separators by hand and leaves other rows to the widget's style, after changing the option
// so that action rows look like links.
void TProductManTaskDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                    const QModelIndex& Index) const {
    const int kind = Index.data(kTaskKindRole).toInt();
    if (kind == ptkSeparator) {
        // The line belongs to the first column; the second stays blank.
        if (Index.column() != 0) return;
        const int y = Option.rect.top() + Option.rect.height() / 2;
        Painter->save();
        Painter->setPen(Option.palette.color(QPalette::Mid));
        // Starts 20 pixels in and stops 4 short of the edge: in a cell from 0 to 200 it runs from
        // 20 to 196.
        Painter->drawLine(Option.rect.left() + 16 + 4, y, Option.rect.right() - 4, y);
        Painter->restore();
        return;
    }
    // A copy to modify. The original Option is still needed below for its untouched focus and
    // mouse-over flags.
    QStyleOptionViewItem option = Option;
    initStyleOption(&option, Index);
    // The pane is a list of links, not a selectable list; the row the keys
    // are on is underlined and framed like a focused link.
    const QWidget* widget = option.widget;
    // Needs the keyboard focus to be in the view itself, so the frame and underline vanish when
    // focus goes elsewhere.
    const bool current = (Option.state & QStyle::State_HasFocus) && widget && widget->hasFocus() &&
                         kind == ptkAction;
    // Cleared so that the style paints neither a selection background nor its own focus frame;
    // current was worked out beforehand for that reason.
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (kind == ptkAction && ((Option.state & QStyle::State_MouseOver) || current) &&
        Index.column() == 0)
        option.font.setUnderline(true);
    // Indents actions under their header. The focus frame starts from this rectangle too: with a
    // left edge of 0 the text area begins at 8 and the frame at 6.
    if (kind == ptkAction) option.rect.adjust(8, 0, 0, 0);
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);
    if (current && Index.column() == 0) {
        QStyleOptionFocusRect focus;
        // Copies just the base part, such as palette and state, because the two option types
        // differ beyond it. The rectangle is replaced on the next line.
        focus.QStyleOption::operator=(Option);
        focus.rect = option.rect.adjusted(-2, 1, 0, -1);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, Painter, widget);
    }
}
