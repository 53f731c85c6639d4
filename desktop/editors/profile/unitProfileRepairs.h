// The repairs the field-tree editor applies to its copies of the profiles
// before it shows them: list separators, date digits, the spelling of
// countries and languages, unsupported systems, typographic characters and
// obsolete keys. Each change marks the editor; whether it is kept is decided
// when the dialog closes, since only the copies are touched.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/editors/profile/unitProfileFields.h"

// Replaces the en dash and the right single quotation mark (and, with
// NewlinesToBlanks, every CR LF); true when the text changed.
bool FixTypography(std::u16string& Text, bool NewlinesToBlanks);
// Cuts Text after Separator characters into lines of at least Width
// characters, joined with CR LF.
std::string WrapText(const std::string& Text, char Separator, int Width);

class TProfileRepairs {
public:
    // Fields is borrowed and must outlive the repairs.
    explicit TProfileRepairs(TProfileFields& Fields);

    // Asked before a repair that removes data; true for "Yes".
    std::function<bool(const std::string& Text)> Confirm;
    std::function<void(const std::string& Text)> Warn;
    // Load flag 2: no warning about an invalid company country.
    bool NoCountryWarning = false;
    // The keys a repair the user agreed to changed: the user's changes, kept
    // on saving as any edit is, while a repair made without asking only
    // shows the profile and is not written back.
    std::vector<std::pair<const TOptionsList*, std::string>> ConfirmedStores;

    // Before the definition tree is loaded (product only).
    void RunEarly();
    // Once the tree is loaded, in their order.
    void RunLate();

    void RepairCategories();
    void RepairOSOrder();
    void RepairDates();
    void RepairOSSupport();
    void RepairProgramLanguage();
    void RepairDescriptionLanguages();
    void RepairCountry();
    void RepairSecretPhrase();
    void RepairClientEmail();
    void MoveCompanyDescription();
    void RepairObsoleteLanguageSections();
    void WarnIndirectDownload();
    void RepairTypography();
    void RemoveObsoleteKeys();

private:
    TProfileFields& F;
    // Whether the user agreed to the running step's repair.
    bool FConfirmed = false;
    bool Ask(const std::string& Question) {
        FConfirmed = Confirm && Confirm(Question);
        return FConfirmed;
    }
    void Store(TOptionsList& List, const std::string& Key, const std::string& Value) {
        if (FConfirmed) ConfirmedStores.emplace_back(&List, Key);
        F.StoreValue(List, Key, Value);
    }
};
