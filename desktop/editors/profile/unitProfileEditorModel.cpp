/*
 * Presents the borrowed hierarchy's nodes to Qt's views as a three-column tree. An index carries a
 * raw node pointer, put there by index or IndexOf and read back by Node, so indexes are good only
 * as long as the nodes live, and a rebuilt hierarchy needs Reset. Cell texts, fonts and colours
 * are not cached: data works them out from the node's record and Hierarchy.Fields on each request.
 * An edit goes the other way, through setData into the fields, and then the whole tree is
 * announced as changed.
 */
#include "desktop/editors/profile/unitProfileEditorModel.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

#include "base/controls/unitQtText.h"
#include "desktop/editors/profile/unitProfileRepairs.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kOSSupport = "Program_Info/Program_OS_Support";

}  // namespace

// Black on white stands until the owner fills LevelColours, so a tree painted before that is still
// readable.
TProfileTreeModel::TProfileTreeModel(TProfileHierarchy& Hierarchy, QObject* Parent)
    : QAbstractItemModel(Parent), Hierarchy(Hierarchy) {
    for (auto& c : LevelColours) c = {QColor(Qt::black), QColor(Qt::white)};
}

TEditorNode* TProfileTreeModel::Node(const QModelIndex& Index) const {
    return Index.isValid() ? static_cast<TEditorNode*>(Index.internalPointer()) : nullptr;
}

// A root has no parent to give its row, so it is looked up in Roots. A parentless node that is not
// found there leaves the row at -1 and yields an invalid index.
QModelIndex TProfileTreeModel::IndexOf(TEditorNode* N, int Column) const {
    if (!N) return QModelIndex();
    int row = N->Row();
    if (!N->Parent) {
        row = -1;
        for (size_t i = 0; i < Hierarchy.Roots.size(); ++i)
            if (Hierarchy.Roots[i].get() == N) row = int(i);
    }
    return row < 0 ? QModelIndex() : createIndex(row, Column, N);
}

// Nothing happens between the two calls because the caller has already rebuilt the hierarchy. The
// signals make views drop their old indexes, which hold pointers to the former nodes, and ask for
// everything again.
void TProfileTreeModel::Reset() {
    beginResetModel();
    endResetModel();
}

// One dataChanged signal covers rows of a single parent, so the method calls itself for each child
// that has rows. The early return keeps an empty parent from asking for row -1.
void TProfileTreeModel::RefreshRange(const QModelIndex& Parent) {
    const int rows = rowCount(Parent);
    if (rows == 0) return;
    Q_EMIT dataChanged(index(0, 0, Parent), index(rows - 1, 2, Parent));
    for (int r = 0; r < rows; ++r) {
        const QModelIndex child = index(r, 0, Parent);
        if (rowCount(child) > 0) RefreshRange(child);
    }
}

void TProfileTreeModel::RefreshAll() {
    RefreshRange(QModelIndex());
}

bool TProfileTreeModel::IsDateField(const vtItemsRec& Rec) const {
    return Rec.Kind == 2 && Rec.ValueKind == vkDate;
}

// With the default format, a date field captioned "Released" reads "Released (dd-mm-yyyy)".
QString TProfileTreeModel::FieldText(const vtItemsRec& Rec) const {
    if (Hierarchy.LacksDefinition(Rec)) return "?";
    QString caption = Q(Rec.Caption);
    if (IsDateField(Rec)) caption += " (" + Q(LowerCase(DateFormat)) + ")";
    return caption;
}

QString TProfileTreeModel::ValueText(const vtItemsRec& Rec) const {
    TProfileFields& f = Hierarchy.Fields;
    if (Rec.Kind == 1) {
        // A language group shows a count, such as "3 of 6 Descriptions Entered"; with none
        // entered, and for other groups, the cell stays blank.
        if (!(Rec.Flags & nfLanguageGroup)) return QString();
        const int n = f.DescriptionsCount(Rec);
        return n > 0 ? QString::number(n) + " of 6 Descriptions Entered" : QString();
    }
    if (Hierarchy.LacksDefinition(Rec)) return "?";
    if (IsDateField(Rec)) {
        const double d = f.DateOfField(Rec.ProfilePath);
        // A date below 1 counts as not set. For the expiry key that is a proper state and reads
        // "Disabled"; other dates ask for a choice.
        if (d >= 1) return Q(FormatDateTime(DateFormat, d));
        return SameText(Rec.ProfilePath, kExpireDateKey) ? "Disabled" : "Please select...";
    }
    std::string value = f.ReadNodeValue(Rec);
    if (Rec.ValueKind == vkFixedSelect || Rec.ValueKind == vkSelect) {
        const std::string mapping = f.NodeScriptValue(Rec, "PC_ValueVariantsMapping");
        // The cell shows the option's text from the mapping, while EditRole keeps the stored
        // value. A value the mapping has no text for is shown as stored.
        if (!Trim(mapping).empty()) {
            const std::string shown = OptionOf(mapping, value);
            if (!shown.empty()) value = shown;
        }
    }
    QString text = Q(value);
    if (Rec.ValueKind == vkString || Rec.ValueKind == vkUTF8String) text.replace("\r\n", " ");
    return text;
}

// Both flags and setData ask this, so a write is refused even when the rules disabled the field
// after a view had read its flags.
bool TProfileTreeModel::IsEditable(const vtItemsRec& Rec) const {
    // Every field with a value kind, unless read-only or disabled by its rules.
    if (Rec.Kind != 2 || (Rec.Flags & nfReadOnly) || Hierarchy.LacksDefinition(Rec)) return false;
    if (Rec.ValueKind == vkNone) return false;
    return !Hierarchy.Fields.IsDisabledByRules(Rec);
}

QString TProfileTreeModel::Simplified(const QString& Text) {
    QString out;
    // A character whose upper and lower case are the same is dropped unless it is a digit, which
    // removes spaces and punctuation: "E-mail 2" becomes "email2". Letters of scripts without case
    // are dropped too.
    for (QChar c : Text.toLower())
        if (c.isDigit() || c.toUpper() != c.toLower()) out += c;
    return out;
}

bool TProfileTreeModel::SearchMatches(const vtItemsRec& Rec, const QString& Typed) const {
    const QString s = Simplified(Typed);
    // An empty prefix would match every node, so typing only punctuation finds nothing.
    if (s.isEmpty()) return false;
    const QString caption = Simplified(Q(Rec.Caption));
    // Groups match by the start of their caption, fields by the whole caption or the start of
    // their stored value. Typing "pro" finds a group "Program Info", but a field "Program Name"
    // only if its value starts with "pro".
    if (Rec.Kind == 1) return caption.startsWith(s);
    return caption == s || Simplified(Q(Hierarchy.Fields.ReadNodeValue(Rec))).startsWith(s);
}

int TProfileTreeModel::rowCount(const QModelIndex& Parent) const {
    // Children hang under column 0 alone, which is also the column parent returns.
    if (Parent.column() > 0) return 0;
    if (!Parent.isValid()) return int(Hierarchy.Roots.size());
    return int(Node(Parent)->Children.size());
}

int TProfileTreeModel::columnCount(const QModelIndex&) const {
    return 3;
}

QModelIndex TProfileTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
    if (Row < 0 || Column < 0 || Column > 2) return QModelIndex();
    auto& list = Parent.isValid() ? Node(Parent)->Children : Hierarchy.Roots;
    if (Row >= int(list.size())) return QModelIndex();
    return createIndex(Row, Column, list[size_t(Row)].get());
}

QModelIndex TProfileTreeModel::parent(const QModelIndex& Child) const {
    TEditorNode* n = Node(Child);
    return n && n->Parent ? IndexOf(n->Parent) : QModelIndex();
}

QVariant TProfileTreeModel::data(const QModelIndex& Index, int Role) const {
    TEditorNode* n = Node(Index);
    if (!n) return QVariant();
    const vtItemsRec& r = n->Rec;
    const int col = Index.column();
    // A failing field read leaves its cell without data instead of throwing through Qt's painting
    // code.
    try {
        switch (Role) {
            case Qt::DisplayRole:
                if (col == colField) return FieldText(r);
                if (col == colValue) return ValueText(r);
                return QVariant();
            case Qt::EditRole:
                return col == colValue ? QVariant(Q(Hierarchy.Fields.ReadNodeValue(r)))
                                       : QVariant();
            case Qt::AccessibleTextRole: {
                // A screen reader names a cell by what it shows, and most
                // value and issue cells show nothing: each says whose it is.
                const QString field = FieldText(r);
                if (col == colValue) {
                    QString value = ValueText(r).trimmed();
                    // Text still being typed takes precedence over the stored value, which does
                    // not have it yet.
                    if (QString typed; EditedText && EditedText(n, typed)) value = typed.trimmed();
                    // Only fields are announced as "empty"; a group without a value is read by its
                    // caption alone.
                    if (r.Kind != 2) return value.isEmpty() ? field : field + ": " + value;
                    return field + ": " + (value.isEmpty() ? QString("empty") : value);
                }
                if (col == colIcon) {
                    if (IssueOf)
                        if (TPADIssue* issue = IssueOf(r))
                            return field + ": " + QString::fromStdU16String(issue->Description);
                    return field + ": no issue";
                }
                return QVariant();
            }
            case Qt::DecorationRole:
                if (col == colIcon && IssueOf && KindPicture)
                    if (TPADIssue* issue = IssueOf(r)) return KindPicture(issue->IssueKind);
                return QVariant();
            case Qt::ToolTipRole:
                if (col == colIcon && IssueOf)
                    if (TPADIssue* issue = IssueOf(r))
                        return QString::fromStdU16String(issue->Description);
                if (col == colValue && r.ProfilePath == kOSSupport)
                    return Q(WrapText(Hierarchy.Fields.ReadNodeValue(r), ',', 70));
                return QVariant();
            case Qt::FontRole: {
                QFont font = QApplication::font();
                if (col == colField && ((r.Flags & (nfCompanyRoot | nfProductRoot)) != 0)) {
                    font.setBold(true);
                    font.setPointSize(11);
                    return font;
                }
                if (col == colField && r.Kind == 1 &&
                    LowerCase(r.HierarchyPath)
                        .ends_with("->program_descriptions_other_languages")) {
                    font.setBold(true);
                    return font;
                }
                if (r.Kind == 2 && col == colValue) {
                    const bool grey =
                        (r.Flags & nfReadOnly) || Hierarchy.Fields.IsDisabledByRules(r);
                    // Follows ValueText: a date that reads "Please select..." is italic, an expiry
                    // date that reads "Disabled" is not on that account.
                    const bool unsetDate = IsDateField(r) &&
                                           !SameText(r.ProfilePath, kExpireDateKey) &&
                                           Hierarchy.Fields.DateOfField(r.ProfilePath) < 1;
                    if (grey || unsetDate) {
                        font.setItalic(true);
                        return font;
                    }
                }
                return QVariant();
            }
            case Qt::ForegroundRole: {
                if (r.Kind == 2) {
                    // Tested before the unset date, so a read-only or disabled date is grey even
                    // when it is missing, not red.
                    if ((r.Flags & nfReadOnly) || Hierarchy.Fields.IsDisabledByRules(r))
                        return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
                    if (IsDateField(r) && !SameText(r.ProfilePath, kExpireDateKey) &&
                        Hierarchy.Fields.DateOfField(r.ProfilePath) < 1)
                        return QColor(Qt::red);
                }
                // Levels beyond the table share its last colours: Level 0 uses entry 0, Level 3
                // and deeper use entry 3.
                const int level = std::clamp(r.Level + 1, 1, 4);
                return LevelColours[size_t(level - 1)].first;
            }
            case Qt::BackgroundRole: {
                const int level = std::clamp(r.Level + 1, 1, 4);
                return LevelColours[size_t(level - 1)].second;
            }
            default:
                return QVariant();
        }
    } catch (...) {
        return QVariant();
    }
}

bool TProfileTreeModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
    TEditorNode* n = Node(Index);
    if (!n || Role != Qt::EditRole || Index.column() != colValue || !IsEditable(n->Rec))
        return false;
    Hierarchy.Fields.WriteNodeValue(n->Rec, Value.toString().toStdString());
    // A value may change others (sizes, inherited contact data, rules).
    RefreshAll();
    return true;
}

Qt::ItemFlags TProfileTreeModel::flags(const QModelIndex& Index) const {
    TEditorNode* n = Node(Index);
    if (!n) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (Index.column() == colValue && IsEditable(n->Rec)) f |= Qt::ItemIsEditable;
    return f;
}

QVariant TProfileTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal) return QVariant();
    if (Role == Qt::DisplayRole) {
        if (Section == colField) return "Field";
        if (Section == colValue) return "Value";
    }
    // The icon column has no title; its header shows a picture once KindPicture is set.
    if (Role == Qt::DecorationRole && Section == colIcon && KindPicture) return KindPicture(1);
    return QVariant();
}
