// A product profile: the fields of its PAD file under their element paths,
// the suite's "Velocast/" fields and sixteen side lists, with its two stored
// forms (a multi-section options text, also the ".dat" file), the PAD import
// and the field list of the PAD export; and the list of loaded products with
// the index of all known ones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/core/unitProfileRecord.h"

class TProductList;

struct TProductTypeInfo {
    const char* ID;
    const char* Caption;
};
extern const TProductTypeInfo ProductTypes[8];
// The order in which SortOSList puts operating-system names.
extern const char* const OSOrderText;

// The stored sections of the sixteen side lists, in storage order.
inline constexpr std::array<const char*, 16> ProductSideSections = {
    "Site Login",        "Site Password",     "Comments",       "Version Listed",
    "Version Submitted", "Version Autofound", "Date Submitted", "Search Results Short",
    "Search Flag",       "Program Category",  "StatusOverride", "Product Listings",
    "Varilex",           "Autosearch Info",   "MARQ Info",      "Last MARQ Result"};

class TProduct : public TProfileRecord {
public:
    // Owner is not owned; the product is not added to it.
    explicit TProduct(TProductList* Owner = nullptr);
    ~TProduct() override;

    TProductList* Owner = nullptr;
    TOptionsList SiteLogin, SitePassword, Comments, VersionListed, VersionSubmitted,
        VersionAutofound, DateSubmitted, SearchResultsShort, SearchFlag, ProgramCategory,
        StatusOverride, ProductListings, VarilexData, AutosearchInfo, MARQInfo, LastMARQResult;

    // The sixteen side lists and their section names, in storage order.
    std::array<TSideList, 16> SideLists();

    void Assign(const TStrings& Source) override;
    std::string NewProductUIN();
    // Up to 201 tries; then the user is asked whether to try again.
    bool LoadFromDATFile(const std::string& FileName, bool KeepLastReceived);
    // 0, an XML error code, or 3 for a failure after reading. Every record
    // of the file is kept (repeated ones numbered, see ReadPADFileFields), and
    // the PAD version the file declares, which its export keeps. Notes (may
    // be nil) receives what the user should be told about the file's spelling.
    // With Error given a file that cannot be read is not shown to the user:
    // Error says why, for the caller's one message.
    int32_t ImportProductFromPADFields(const std::string& FileName, TStrings* NameSpaceList,
                                       bool KeepUIN, std::vector<std::string>* Notes = nullptr,
                                       std::string* Error = nullptr);
    bool BuildPADExportFields(TOptionsList* List);
    // Removes (and so frees) the product from its owner; do not use it afterwards.
    void DetachFromList();

protected:
    void BuildStoredForm(TMultiOptions& Options) override;
    void ReadStoredForm(TMultiOptions& Options, bool FromMO) override;
};

std::string GetProductUIN(const TOptionsList& Product);
void SetProductUIN(TOptionsList& Product, const std::string& UIN);
std::string GetProductFileName(const TOptionsList& Product);
bool SaveProductToDatabase(TProduct& Product);
bool SaveProductToDatabaseEx(TProduct& Product, bool& Changed);
void SortOSList(const std::string& Text, std::string& Sorted);
void GroupProgramDescriptions(TOptionsList& List);

class TProductList : public TProfileRecordList {
public:
    TProductList();

    int AddNew() override;
    std::unique_ptr<TPersistObj> CreateItem() override;

    TProduct* GetItem(int Position) const;
    // Takes the product (its Owner becomes this list) and refreshes its index entry.
    int AddProduct(std::unique_ptr<TProduct> Product);
    TProduct* FindByUIN(const std::string& UIN);
    TProduct* FindByUINExact(const std::string& UIN);
    TProduct* FindByName(const std::string& Name, const std::string& CompanyUIN);
    bool LoadProductToChache(const std::string& UIN);
    void LoadAllProductsForCompanyToChache(const std::string& CompanyUIN);
    void ListCompanyProducts(const std::string& CompanyUIN, TStrings& List);
    bool GetProductShortInfo(const std::string& UIN, std::u16string& Name, std::u16string& Version,
                             std::u16string& Description, std::string& Options);
    void RebuildIndex();
    bool LoadFromDBList(TMultiOptions& Options, const std::string& CompanyUIN);
    bool ScanDATFolder(bool IndexOnly, TStrings* Exclusions);
};

extern std::unique_ptr<TProductList> ProductList;
