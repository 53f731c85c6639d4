// The active profile: one merged view of the company and the product the
// user has open (product values over company values), with the values of
// retired keys moved to their current keys and derived values added (short
// forms, split keywords, phone parts, combined names and, when the program
// runs under another name, flags under "Runtime/" that are never stored).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "desktop/core/unitProfileRecord.h"

class TCompany;
class TProduct;

class TProfile : public TOptionsList {
public:
    TProfile();
    ~TProfile() override;

    std::string ActiveCompanyUIN;
    std::string ActiveProductUIN;

    TOptionsList CompanyComments, ProductComments, VersionListed, VersionSubmitted,
        VersionAutofound, DateSubmitted, SearchResultsShort, SearchFlag, ProgramCategory,
        StatusOverride, CompanySiteLogin, CompanySitePassword, CompanySiteAccount, CompanySMTP,
        ProductSiteLogin, ProductSitePassword, ProductListings, VarilexData, AutosearchInfo,
        MARQInfo, LastMARQResult;

    void Assign(const TStrings& Source) override;
    // Empty arguments keep the current choice. False (and the choice
    // forgotten) when the company or the product cannot be found.
    bool Activate(const std::string& CompanyUIN, const std::string& ProductUIN);
    void ClearActiveCompany();
    void ClearActiveProduct();
    TCompany* GetActiveCompany();
    TProduct* GetActiveProduct();
    // Splits the profile back into company and product and stores both.
    bool Save(bool Reactivate);
    void ExpandVarilexPath(const std::string& Template, const std::string& SiteName,
                           const std::string& SiteUIN, const std::string& Language,
                           std::string& Result);

    // The company's five and the product's sixteen side lists, each with the
    // section it mirrors.
    std::array<TSideList, 5> CompanySideLists();
    std::array<TSideList, 16> ProductSideLists();

private:
    void ForgetActive();
    bool MoveRetiredKeys();
    void AddDerivedFields(TCompany& Company);
    void AddRuntimeFields();
};

extern std::unique_ptr<TProfile> ActiveProfile;
// Called after every successful activation (the main window's hook).
extern std::function<void()> ProfileChangedHook;

// The keyword split of one "…/Keywords" value: pieces between commas
// (trimmed) as Key_1 .. Key_8, the text with commas as blanks as Key_Space.
void SplitKeywords(TOptionsList& Profile, const std::string& Key);
// The first nine digits of a phone as three parts of three.
void SplitPhone(TOptionsList& Profile, const std::string& Key);
