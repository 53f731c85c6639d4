// What the product manager's rows, task pane, popup menu, search and
// shortcut routing compute, without a window: the frame and its models only
// show what these functions decide, so the rules are tested on their own.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TCompanyList;
class TProductList;
class TProfileRecord;
class TOptionsList;

// ---- rows ----------------------------------------------------------------------------

enum TProductManNodeKind : int32_t { pmnCompany = 1, pmnProduct = 2, pmnPlaceholder = 3 };

// The record behind one row of the list. Profile points into the core's
// company or product list (not owned) and is only valid until those lists are
// cleared or reloaded; every command that does so rebuilds the rows.
struct TProductManNode {
    int32_t Kind = 0;
    TProfileRecord* Profile = nullptr;
    std::string UIN;
    std::u16string Name;
    std::u16string Version;
    std::u16string Description;
    bool Loaded = false;
};

inline constexpr int kProductManColumnCount = 4;
inline constexpr int kColumnName = 0;
inline constexpr int kColumnSubmitted = 1;
inline constexpr int kColumnListings = 2;
inline constexpr int kColumnDescription = 3;

// The text a row shows in Column (empty for the columns a row leaves blank).
QString ProductManNodeText(const TProductManNode& Node, int Column);
// Rows order by their lower-cased column-0 texts.
int CompareProductManTexts(const QString& A, const QString& B);

// Lower case; only ASCII digits and letters and the characters that have a
// distinct upper and lower case are kept.
QString MakeSearchKey(const QString& Text);
// A row matches when its key begins with the typed key (or equals it).
bool SearchKeyMatches(const QString& RowKey, const QString& TypedKey);

// A company row as the list is rebuilt: the node and whether any product of
// the index names the company (the row then shows an expand button).
struct TCompanyRowData {
    TProductManNode Node;
    bool HasProducts = false;
};

// One pass over the index sections: a row per company index section in index
// order, its shown name (CompanyShownName) from the loaded company or the
// section, and Loaded/Profile when the core holds the company.
std::vector<TCompanyRowData> ReadCompanyRows(TCompanyList& Companies, TProductList& Products);
// The rows of one company's products in index order (the company compared
// without case), texts from the loaded product or its index section. A
// per-expansion look-up of each UIN in the index would be quadratic in the
// index size, hence the single pass.
std::vector<TProductManNode> ReadCompanyProductRows(TProductList& Products,
                                                    const std::string& CompanyUIN);
// The texts of one company row / one product row (the update operations): a
// refreshed row names a company as a rebuilt list does.
bool ReadCompanyRow(TCompanyList& Companies, const std::string& UIN, TProductManNode& Node);
bool ReadProductRow(TProductList& Products, const std::string& UIN, TProductManNode& Node);
// Whether any product index section names the company (without case).
bool CompanyHasIndexedProducts(TProductList& Products, const std::string& CompanyUIN);
// The Velocast/Company_UIN of the loaded product, else of its index section.
std::string ProductCompanyUIN(TProductList& Products, const std::string& ProductUIN);

// ---- actions -------------------------------------------------------------------------

// Which actions a selection enables: a company row, or a product (selected,
// or the company row's).
enum class TEnableWhen { CompanyRow, ProductOrCompanyRow, Product, AnyExport };
struct TEnablingRule {
    const char* Action;
    TEnableWhen When;
};
extern const std::vector<TEnablingRule> ProductManEnablingRules;
bool IsEnabledBy(TEnableWhen When, bool CompanyRow, bool HasProduct);

// "Company: "name"   Product: "name"" with either half left out when empty.
QString ProductManStatusText(const QString& CompanyName, const QString& ProductName);

// The task pane's width from "ProductManager Tasks Table Width": absent,
// negative or unreadable 245; 0 collapses the pane to one pixel.
struct TTaskPaneWidth {
    int Width = 245;
    bool Collapsed = false;
};
TTaskPaneWidth TaskPaneWidthFromOptions(const TOptionsList& Options);

// ---- task pane -----------------------------------------------------------------------

enum TProductManTaskKind : int32_t {
    ptkAction = 1,
    ptkCompanyHeader = 2,
    ptkProductHeader = 3,
    ptkSpacer = 4,
    ptkSeparator = 5,
    ptkLinksHeader = 6
};

struct TProductManTaskRow {
    int32_t Kind = 0;
    std::string Action;  // the action's name for action rows
    bool CompanyTasksOnly = false;
    bool ProductTasksOnly = false;
};

// The task pane for a selection. Available tells whether an action is both
// enabled and visible (others get no row); a section without an action row is
// left out with its spacer. LinkActions are the main window's site actions.
std::vector<TProductManTaskRow> BuildTaskRows(
    bool CompanyRowSelected, bool ProductRowSelected, const std::vector<std::string>& LinkActions,
    const std::function<bool(const std::string&)>& Available);

// ---- popup menu ----------------------------------------------------------------------

struct TPopupEntry {
    std::string Action;  // empty for a separator
    int Image = -1;
    bool ShowDeleteShortcut = false;
};
std::vector<TPopupEntry> BuildPopupEntries(bool CompanyRowSelected, bool ProductRowSelected);

// ---- shortcut routing ----------------------------------------------------------------

struct TRoutableAction {
    std::string Name;
    std::string Shortcut;  // portable text ("Ins", "F4", "Ctrl+X"); empty for none
    int Tag = 0;
    bool Enabled = true;
};

// The action that a key press runs: the first enabled action with that
// shortcut starts; one with a tag is re-routed to the first action of the
// same shortcut whose name contains "Company" (company row selected) or
// "Product" (product row selected) unless its own name already does. -1 when
// no action runs.
int RouteShortcut(const std::vector<TRoutableAction>& Actions, const std::string& Shortcut,
                  bool CompanyRowSelected, bool ProductRowSelected);
