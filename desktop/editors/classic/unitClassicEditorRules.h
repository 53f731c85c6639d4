// The rules of the classic product and company editor forms, kept apart
// from the widgets so that they are tested without a window: the binding
// tables (one row per bound key), the fixed lists, and what the forms compute
// from values (categories, sizes, file names, description languages, the
// user-defined keys, the country spelling).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unitOptionsList.h"

// How a bound control's state is read from and written to its key.
enum class TBindRule {
    Text,            // the control's text as it is
    Unicode,         // UTF-8 in the profile, decoded on load and encoded on save
    CodePage,        // 8-bit text of the runtime code page
    ListOrNone,      // drop-down list: equal item or none; saved empty when none
    ListOrFirst,     // drop-down list: equal item, else the first
    ListBlankFirst,  // drop-down list with a "(blank)" first item: that item saves empty
    Currency,        // as ListOrNone, after an obsolete code is replaced
    EditableList,    // editable combo box: any text
    Country,         // drop-down list of countries, matched through the list variables
    OSCheckList,     // check list: entries outside the list are dropped
    LanguageList,    // check list: empty counts as the first item; unknown entries appended
    CheckYN,         // "y" in any case checks; saved "Y"/"N"
    CheckYNExact,    // only "Y" checks; saved "Y"/"N"
    CheckBool,       // only "TRUE" checks; saved "TRUE"/"FALSE"
    ExpireBasedOn,   // three radio buttons: "Days", "Uses", "Either/Or"
    Categories,      // list box of categories, saved joined with ","
};

struct TBinding {
    const char* Key;
    const char* Control;  // object name of the control on the form
    TBindRule Rule;
};

// In table order; the forms load and save by walking these.
std::span<const TBinding> ProductEditorBindings();
std::span<const TBinding> CompanyEditorBindings();

// ---- fixed lists --------------------------------------------------------------

std::span<const char* const> ReleaseStatusItems();   // cbStatus
std::span<const char* const> InstallSupportItems();  // cbInstallSupport
std::span<const char* const> SimtelPlatformItems();  // cbSimtel_Platform, "(blank)" first
std::span<const char* const> CategoryClassItems();   // cbCategoryClass, "Group::Category"
std::span<const char* const> CurrencyCodeItems();    // cbCostOtherCode
std::span<const char* const> DelphiTypeItems();
std::span<const char* const> DelphiSourceItems();
std::span<const char* const> DelphiFileLocationItems();
// The first item of cbSimtel_Category; the category names follow it from
// the data file "simtel_categories.dat" (see LoadSimtelCategoryItems).
inline constexpr const char* SimtelCategoryBlank = "Select - Category (blank)";
// The blank item and the names of FileName, one a line (blank lines
// skipped); only the blank item when the file cannot be read. A save of the
// file cut short that cannot be put back is shown to the user.
std::vector<std::string> LoadSimtelCategoryItems(const std::string& FileName);

// The new code of an obsolete currency code ("RUR" -> "RUB"), else Code.
std::string ReplaceObsoleteCurrency(const std::string& Code);

// ---- value rules ----------------------------------------------------------------

// Cut at CR, LF, "," and ";", trimmed, empty pieces dropped.
std::vector<std::string> SplitCategories(const std::string& Value);
// Comma-separated, trimmed entries (empty ones dropped).
std::vector<std::string> SplitCommaList(const std::string& Value);

// The three size boxes, recomputed from the one the user changed. A text
// that is not a number empties the other two.
struct TSizeTexts {
    std::string Bytes, K, MB;
};
enum class TSizeSource { Bytes, K, MB };
TSizeTexts RecomputeSizes(TSizeSource Changed, const std::string& Text);
TSizeTexts SizesOfFile(int64_t Bytes);
// "myapp-1.2.3.zip" -> "myapp.zip": the run of blanks, "-", "." and digits
// at the end of the base name goes, the extension stays.
std::string GenericFileName(const std::string& FileName);

// A single-paragraph description box's text: runs of line breaks collapsed,
// then each LF dropped and each CR made a blank.
std::u16string OneParagraph(const std::u16string& Text);

// "English" and every language that is the second path element of a key
// beginning "Program_Descriptions/", in first-occurrence order.
std::vector<std::string> DescriptionLanguages(const TOptionsList& Profile);
// The six description keys of Language.
std::vector<std::string> DescriptionKeys(const std::string& Language);
// Deletes every key of Language's descriptions (and nothing of a language
// whose name merely begins with it).
void DeleteDescriptionLanguage(TOptionsList& Profile, const std::string& Language);

// A key the User Defined grid lists: not a known field of the name space
// (FieldKeys holds it neither as a line nor as a line's name) and not a
// description key of the grouped kinds.
bool IsUserDefinedKey(const std::string& Key, const TStrings* FieldKeys);
// A grid row the form may write: a user-defined key, never one under
// "Runtime/", so that the grid cannot change a known field such as the UIN.
bool IsWritableUserDefinedKey(const std::string& Key, const TStrings* FieldKeys);
// The user-defined keys and values of Profile, in key order.
std::vector<std::pair<std::string, std::string>> UserDefinedRows(const TOptionsList& Profile,
                                                                 const TStrings* FieldKeys);
// Writes the grid back: user-defined keys without a row go, the others take
// their row's value; then every writable row with a name is stored.
void ApplyUserDefinedRows(TOptionsList& Profile,
                          const std::vector<std::pair<std::string, std::string>>& Rows,
                          const TStrings* FieldKeys);

// The name of the country list line whose value (lower case, cut at ",")
// holds Stored (trimmed, lower case); empty when none. ListVariables may be
// nullptr.
std::string MatchCountrySpelling(const std::string& Stored, TMultiOptions* ListVariables);

// After the product's bindings are saved: empty search strings take the
// program name.
void FillEmptySearchStrings(TOptionsList& Product);
// Which extension forms the user changed in a save (a form's marker key
// says the form was filled in, so it is written only with a change there).
struct TFormsChanged {
    bool Simtel = false, Padring = false, ASP = false, OISV = false;
};
// The marker keys of the forms the user changed; nothing else (the product's
// other keys, such as its specific category, stay as they are).
void ApplyProductSaveConstants(TOptionsList& Product, const TFormsChanged& Changed,
                               bool PadringHasText);
void ApplyCompanySaveConstants(TOptionsList& Company, const TFormsChanged& Changed);
// Whether a save with NewVersion empties the "StatusOverride" section.
bool DropsStatusOverride(const std::string& StoredVersion, const std::string& NewVersion,
                         const TOptionsList* Config);
