/*
 * Turns the core's company and product lists into row records, and a row selection into task-pane
 * rows, popup entries, enabled actions and the action a key press runs. Row data comes from the
 * index sections, overlaid by the loaded record where there is one, and ends in nodes that keep
 * non-owning Profile pointers. The full reads build look-up maps once and then walk the index in
 * order, while the single-row reads ask the core about one UIN. The decision functions take their
 * input as arguments and keep no state between calls.
 */
#include "desktop/shell/unitProductManRules.h"

#include <unordered_map>
#include <unordered_set>

#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"

namespace {

constexpr const char* kCompanyUINKey = "Velocast/Company_UIN";
constexpr const char* kCompanyNameKey = "Company_Info/Company_Name";
constexpr const char* kProductNameKey = "Program_Info/Program_Name";
constexpr const char* kVersionKey = "Program_Info/Program_Version";
constexpr const char* kDescriptionKey = "Program_Descriptions/English/Char_Desc_80";

QString FromWide(const std::u16string& S) {
    return QString::fromStdU16String(S);
}

std::u16string Utf8ToWide(const std::string& S) {
    return QString::fromStdString(S).toStdU16String();
}

// UINs compare without case where the core's lists do (ASCII folding).
std::string FoldKey(const std::string& S) {
    return LowerCase(S);
}

// The loaded records by exact UIN: one map per read instead of a scan per row.
template <typename TList, typename TItem>
std::unordered_map<std::string, TItem*> LoadedByUIN(TList& List,
                                                    std::string (*UINOf)(const TOptionsList&)) {
    std::unordered_map<std::string, TItem*> loaded;
    // emplace leaves an existing entry alone, so of two loaded records with the same exact UIN the
    // first in the list wins; LoadedIgnoringCase overwrites instead and ends with the last.
    for (int i = 0; i < List.Count(); ++i) loaded.emplace(UINOf(*List.GetItem(i)), List.GetItem(i));
    return loaded;
}

// The loaded records by UIN without case, each UIN taken by the last record
// that has it (as the core's short-info look-ups take it): a row looks its
// record up here instead of scanning every loaded record, which made a list
// of many loaded products quadratic to refresh.
template <typename TList>
std::unordered_map<std::string, const TOptionsList*> LoadedIgnoringCase(
    TList& List, std::string (*UINOf)(const TOptionsList&)) {
    std::unordered_map<std::string, const TOptionsList*> found;
    for (int i = 0; i < List.Count(); ++i)
        found[FoldKey(UINOf(*List.GetItem(i)))] = List.GetItem(i);
    return found;
}

const TOptionsList* FindFolded(const std::unordered_map<std::string, const TOptionsList*>& Map,
                               const std::string& UIN) {
    // The keys were folded when Map was built, so the UIN has to go through the same FoldKey or a
    // mixed-case UIN would miss its record.
    const auto it = Map.find(FoldKey(UIN));
    return it == Map.end() ? nullptr : it->second;
}

void FillProductTexts(TProductManNode& Node, const TOptionsList& Source) {
    const std::string name = Source.Items(kProductNameKey);
    // A product without a name falls back on its UIN, so the row still has something to show and
    // to sort by; version and description may stay empty.
    Node.Name = Utf8ToWide(name.empty() ? Node.UIN : name);
    Node.Version = Utf8ToWide(Source.Items(kVersionKey));
    Node.Description = Utf8ToWide(Source.Items(kDescriptionKey));
}

// A row's kind and UIN, and its profile when the core reports it loaded (a
// failed look-up leaves the row unloaded).
template <typename TFind>
void SetRowProfile(TProductManNode& Node, int32_t Kind, const std::string& UIN, bool IsLoaded,
                   TFind Find) {
    Node.Kind = Kind;
    Node.UIN = UIN;
    // Cleared before the look-up, so a reused node does not keep a pointer from an earlier read
    // when the record is not loaded or Find throws.
    Node.Profile = nullptr;
    Node.Loaded = false;
    if (!IsLoaded) return;
    try {
        Node.Profile = Find();
        // A null result counts as not loaded too, so Loaded is true exactly when Profile is set.
        Node.Loaded = Node.Profile != nullptr;
    } catch (...) {}
}

}  // namespace

// ---- rows ----------------------------------------------------------------------------

QString ProductManNodeText(const TProductManNode& Node, int Column) {
    // A company fills the name column alone. A placeholder row, or any unknown kind, gets an empty
    // text from the next line.
    if (Node.Kind == pmnCompany) return Column == kColumnName ? FromWide(Node.Name) : QString();
    if (Node.Kind != pmnProduct) return {};
    if (Column == kColumnName) {
        QString text = FromWide(Node.Name);
        // Name "Editor" with version "2.1" shows as "Editor 2.1". Without a version no space is
        // added, as it would become part of the text that rows are compared by.
        if (!Node.Version.empty()) text += u' ' + FromWide(Node.Version);
        return text;
    }
    if (Column == kColumnDescription) return FromWide(Node.Description);
    return {};
}

int CompareProductManTexts(const QString& A, const QString& B) {
    // Both sides are lowered first, so "beta" and "Beta" give 0. The result is then reduced to -1,
    // 0 or 1, whatever size of number compare returns.
    const int c = QString::compare(A.toLower(), B.toLower(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QString MakeSearchKey(const QString& Text) {
    const QString lower = Text.toLower();
    QString key;
    key.reserve(lower.size());
    for (const QChar c : lower) {
        const char16_t u = c.unicode();
        const bool asciiDigit = u >= u'0' && u <= u'9';
        const bool asciiLetter = u >= u'a' && u <= u'z';
        // Beyond ASCII a character stays only if its two cases differ, which keeps accented Latin,
        // Greek or Cyrillic letters and drops punctuation and scripts without case. "Ärger & Co.
        // 7" becomes "ärgerco7": the spaces, the ampersand and the dot go, the ä stays.
        const bool cased = u >= 0x80 && c.toLower() != c.toUpper();
        if (asciiDigit || asciiLetter || cased) key += c;
    }
    return key;
}

bool SearchKeyMatches(const QString& RowKey, const QString& TypedKey) {
    // Both keys must come from MakeSearchKey, since the comparison itself is exact in case. An
    // empty typed key, as from typing punctuation alone, matches every row whose key is not empty.
    return RowKey.startsWith(TypedKey, Qt::CaseSensitive);
}

std::vector<TCompanyRowData> ReadCompanyRows(TCompanyList& Companies, TProductList& Products) {
    // The companies named by at least one product, gathered once so that HasProducts costs one set
    // look-up per company instead of a scan over the products.
    std::unordered_set<std::string> named;
    for (int i = 0; i < Products.Index.Count(); ++i)
        named.insert(FoldKey(Products.Index.Items(i)->Items(kCompanyUINKey)));
    // The two maps have different jobs: the exact one decides Profile and Loaded, the folded one
    // supplies the name. A loaded record whose UIN differs from the section's in case alone
    // therefore lends the row its name but leaves it marked as not loaded.
    const auto loaded = LoadedByUIN<TCompanyList, TCompany>(Companies, GetCompanyUIN);
    const auto folded = LoadedIgnoringCase(Companies, GetCompanyUIN);

    std::vector<TCompanyRowData> rows;
    rows.reserve(size_t(Companies.Index.Count()));
    for (int i = 0; i < Companies.Index.Count(); ++i) {
        TOptionsList* section = Companies.Index.Items(i);
        TCompanyRowData row;
        row.Node.Kind = pmnCompany;
        row.Node.UIN = section->UIN();
        const TOptionsList* source = section;
        if (const TOptionsList* l = FindFolded(folded, row.Node.UIN)) source = l;
        row.Node.Name = Utf8ToWide(CompanyShownName(source->Items(kCompanyNameKey), row.Node.UIN));
        if (auto it = loaded.find(row.Node.UIN); it != loaded.end()) {
            row.Node.Profile = it->second;
            row.Node.Loaded = true;
        }
        row.HasProducts = named.count(FoldKey(row.Node.UIN)) > 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<TProductManNode> ReadCompanyProductRows(TProductList& Products,
                                                    const std::string& CompanyUIN) {
    // The same pair of maps as in ReadCompanyRows: exact for Profile and Loaded, folded for the
    // texts.
    const auto loaded = LoadedByUIN<TProductList, TProduct>(Products, GetProductUIN);
    const auto folded = LoadedIgnoringCase(Products, GetProductUIN);
    std::vector<TProductManNode> rows;
    for (int i = 0; i < Products.Index.Count(); ++i) {
        TOptionsList* section = Products.Index.Items(i);
        // The index section's company decides which rows belong here, even when the loaded record
        // of the product names another one; the loaded record is consulted later, for the texts
        // and the profile.
        if (!SameText(section->Items(kCompanyUINKey), CompanyUIN)) continue;
        TProductManNode node;
        node.Kind = pmnProduct;
        node.UIN = section->UIN();
        const TOptionsList* source = section;
        if (const TOptionsList* l = FindFolded(folded, node.UIN)) source = l;
        FillProductTexts(node, *source);
        if (auto it = loaded.find(node.UIN); it != loaded.end()) {
            node.Profile = it->second;
            node.Loaded = true;
        }
        rows.push_back(std::move(node));
    }
    return rows;
}

bool ReadCompanyRow(TCompanyList& Companies, const std::string& UIN, TProductManNode& Node) {
    std::u16string second;
    // The name is fetched before the UIN is checked, so after a false return it may already have
    // changed while Kind and UIN have not; use Node only when the result is true. The second text
    // is not needed for a row.
    Companies.GetCompanyShortInfo(UIN, Node.Name, second);
    if (!Companies.Index.GetItemByID(UIN) && !Companies.IsLoaded(UIN)) return false;
    SetRowProfile(Node, pmnCompany, UIN, Companies.IsLoaded(UIN),
                  [&] { return Companies.FindLoaded(UIN); });
    return true;
}

bool ReadProductRow(TProductList& Products, const std::string& UIN, TProductManNode& Node) {
    std::string options;
    // Fills three texts in one call; options is demanded by the call and then dropped. As in
    // ReadCompanyRow this happens before the UIN is checked, so Node counts only when the result
    // is true.
    Products.GetProductShortInfo(UIN, Node.Name, Node.Version, Node.Description, options);
    // A product that is loaded but has no index section still gets its row; false means that
    // neither place knows the UIN.
    if (!Products.Index.GetItemByID(UIN) && !Products.IsLoaded(UIN)) return false;
    SetRowProfile(Node, pmnProduct, UIN, Products.IsLoaded(UIN),
                  [&] { return Products.FindByUINExact(UIN); });
    return true;
}

// Stops at the first match, which suits a question about one company; ReadCompanyRows answers it
// for all companies with a set instead.
bool CompanyHasIndexedProducts(TProductList& Products, const std::string& CompanyUIN) {
    for (int i = 0; i < Products.Index.Count(); ++i)
        if (SameText(Products.Index.Items(i)->Items(kCompanyUINKey), CompanyUIN)) return true;
    return false;
}

std::string ProductCompanyUIN(TProductList& Products, const std::string& ProductUIN) {
    if (ProductUIN.empty()) return {};
    try {
        // The loaded record goes first, so its company wins over the index section's. If the
        // look-up finds no record after all, control falls through to the index.
        if (Products.IsLoaded(ProductUIN))
            if (TProduct* p = Products.FindByUINExact(ProductUIN)) return p->Items(kCompanyUINKey);
        if (TOptionsList* section = Products.Index.GetItemByID(ProductUIN))
            return section->Items(kCompanyUINKey);
    } catch (...) {}
    // Reached when neither place has the product, and also when a look-up throws: the caller gets
    // an empty UIN in place of an exception.
    return {};
}

// ---- actions -------------------------------------------------------------------------

const std::vector<TEnablingRule> ProductManEnablingRules = {
    {"actDeleteCompany", TEnableWhen::CompanyRow},
    {"actEditCompany", TEnableWhen::CompanyRow},
    {"actExportCompanyToPAD", TEnableWhen::CompanyRow},
    {"actExportCompanyToDAT", TEnableWhen::CompanyRow},
    {"actCreateProduct", TEnableWhen::ProductOrCompanyRow},
    {"actImportProductFromPAD", TEnableWhen::ProductOrCompanyRow},
    {"actImportProductFromDAT", TEnableWhen::ProductOrCompanyRow},
    {"actDeleteProduct", TEnableWhen::Product},
    {"actEditProduct", TEnableWhen::Product},
    {"actExportProductToPAD", TEnableWhen::Product},
    {"actExportProductToDAT", TEnableWhen::Product},
    {"actUpload", TEnableWhen::Product},
    {"actClone", TEnableWhen::Product},
    {"actValidateProduct", TEnableWhen::Product},
    {"actExport", TEnableWhen::AnyExport},
};

bool IsEnabledBy(TEnableWhen When, bool CompanyRow, bool HasProduct) {
    switch (When) {
        case TEnableWhen::CompanyRow:
            return CompanyRow;
        case TEnableWhen::ProductOrCompanyRow:
            return CompanyRow || HasProduct;
        case TEnableWhen::Product:
            return HasProduct;
        case TEnableWhen::AnyExport:
            return CompanyRow || HasProduct;
    }
    // Only a value outside the enumeration gets here, and it enables nothing.
    return false;
}

QString ProductManStatusText(const QString& CompanyName, const QString& ProductName) {
    QString text;
    if (!CompanyName.isEmpty()) text = "Company: \"" + CompanyName + "\"";
    if (!ProductName.isEmpty()) {
        if (!text.isEmpty()) text += "   ";
        text += "Product: \"" + ProductName + "\"";
    }
    return text;
}

TTaskPaneWidth TaskPaneWidthFromOptions(const TOptionsList& Options) {
    TTaskPaneWidth result;
    int32_t value = -1;
    try {
        value = Options.Ints("ProductManager Tasks Table Width");
    } catch (...) {
        value = -1;
    }
    // A stored 300 gives width 300, while -5 leaves the defaults of TTaskPaneWidth untouched, just
    // as a failed read does through the -1. Only an exact 0 sets Collapsed.
    if (value > 0)
        result.Width = value;
    else if (value == 0)
        result = {1, true};
    return result;
}

// ---- task pane -----------------------------------------------------------------------

std::vector<TProductManTaskRow> BuildTaskRows(
    bool CompanyRowSelected, bool ProductRowSelected, const std::vector<std::string>& LinkActions,
    const std::function<bool(const std::string&)>& Available) {
    std::vector<TProductManTaskRow> rows;
    // One section: its header and rows, dropped whole when no action row is in it.
    const auto section = [&](int32_t Header, bool CompanyOnly, bool ProductOnly,
                             std::initializer_list<const char*> Actions, bool Spacer) {
        std::vector<TProductManTaskRow> part;
        if (Spacer) part.push_back({ptkSpacer, {}, false, false});
        part.push_back({Header, {}, false, false});
        // Set by action rows alone. Separators do not count, so a section whose actions are all
        // unavailable vanishes although its separators were already added to part.
        bool any = false;
        for (const char* a : Actions) {
            // An empty name in the list stands for a separator; testing it first keeps Available
            // from being asked about an empty name.
            if (!*a) {
                part.push_back({ptkSeparator, {}, CompanyOnly, ProductOnly});
            } else if (Available(a)) {
                part.push_back({ptkAction, a, CompanyOnly, ProductOnly});
                any = true;
            }
        }
        if (any) rows.insert(rows.end(), part.begin(), part.end());
    };
    // Without a company row the section shrinks to creating and importing. The company flag is set
    // either way, so the import row here can be told from the one under the product header, which
    // carries the same action name.
    if (CompanyRowSelected)
        section(ptkCompanyHeader, true, false,
                {"actCreateCompany", "actEditCompany", "actDeleteCompany", "", "actImport",
                 "actExport"},
                false);
    else
        section(ptkCompanyHeader, true, false, {"actCreateCompany", "actImport"}, false);
    // The spacer flag is worked out after the company section was added, so the sections are
    // parted only if the first one produced rows; the order of the two steps matters.
    if (ProductRowSelected)
        section(
            ptkProductHeader, false, true,
            {"actCreateProduct", "actEditProduct", "actDeleteProduct", "", "actClone", "actUpload",
             "", "actImport", "actExport", "actExportProductToPAD", "", "actValidateProduct"},
            !rows.empty());
    else
        section(ptkProductHeader, false, true, {"actCreateProduct", "actImport"}, !rows.empty());
    // The links header below is added even when no link is available, unlike the sections above;
    // its spacer appears only if something stands before it.
    if (!rows.empty()) rows.push_back({ptkSpacer, {}, false, false});
    rows.push_back({ptkLinksHeader, {}, false, false});
    for (const std::string& a : LinkActions)
        if (Available(a)) rows.push_back({ptkAction, a, false, false});
    return rows;
}

// ---- popup menu ----------------------------------------------------------------------

std::vector<TPopupEntry> BuildPopupEntries(bool CompanyRowSelected, bool ProductRowSelected) {
    std::vector<TPopupEntry> entries;
    // Each selected block closes with its own separator, because the shared import and export
    // entries follow. A company row alone gives 4 + 2 = 6 entries, a product row alone 6 + 2 + 3 =
    // 11, and no selection an empty list.
    if (CompanyRowSelected)
        entries.insert(entries.end(), {{"actCreateCompany", 33, false},
                                       {"actEditCompany", 7, false},
                                       {"actDeleteCompany", 32, true},
                                       {{}, -1, false}});
    if (ProductRowSelected)
        entries.insert(entries.end(), {{"actCreateProduct", 33, false},
                                       {"actEditProduct", 7, false},
                                       {"actDeleteProduct", 32, true},
                                       {"actClone", 27, false},
                                       {"actUpload", 74, false},
                                       {{}, -1, false}});
    if (CompanyRowSelected || ProductRowSelected)
        entries.insert(entries.end(), {{"actImport", 86, false}, {"actExport", 85, false}});
    if (ProductRowSelected)
        entries.insert(entries.end(), {{"actExportProductToPAD", 85, false},
                                       {{}, -1, false},
                                       {"actValidateProduct", 14, false}});
    return entries;
}

// ---- shortcut routing ----------------------------------------------------------------

int RouteShortcut(const std::vector<TRoutableAction>& Actions, const std::string& Shortcut,
                  bool CompanyRowSelected, bool ProductRowSelected) {
    // Actions without a shortcut carry an empty text, so an empty Shortcut would otherwise match
    // the first enabled one of them.
    if (Shortcut.empty()) return -1;
    int started = -1;
    for (size_t i = 0; i < Actions.size(); ++i)
        if (Actions[i].Shortcut == Shortcut && Actions[i].Enabled) {
            started = int(i);
            break;
        }
    // A tag of 0 or below keeps an action out of re-routing. A start of -1 leaves here as well,
    // before it could be used as an index.
    if (started < 0 || Actions[size_t(started)].Tag <= 0) return started;
    const std::string& name = Actions[size_t(started)].Name;
    const char* word = nullptr;
    // The company row takes precedence when both flags are set. word stays null when the started
    // action already fits the selection, and that action then runs.
    if (CompanyRowSelected && name.find("Company") == std::string::npos)
        word = "Company";
    else if (!CompanyRowSelected && ProductRowSelected && name.find("Product") == std::string::npos)
        word = "Product";
    if (!word) return started;
    // The first counterpart settles the matter even when disabled. Say Ins belongs to
    // actCreateCompany at 0 and actCreateProduct at 1, both enabled with tag 1: on a product row
    // the first pass finds 0, this one looks for "Product" and returns 1. With actCreateProduct
    // disabled the result is -1, so the key does not create a company instead.
    for (size_t i = 0; i < Actions.size(); ++i)
        if (Actions[i].Shortcut == Shortcut && Actions[i].Name.find(word) != std::string::npos)
            return Actions[i].Enabled ? int(i) : -1;
    return started;
}
