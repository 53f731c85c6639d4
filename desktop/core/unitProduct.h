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

#include "base/unitOptionsList.h"

class TProductList;

struct TProductTypeInfo {
    const char* ID;
    const char* Caption;
};
extern const TProductTypeInfo ProductTypes[8];
// The order in which SortOSList puts operating-system names.
extern const char* const OSOrderText;

class TProduct : public TOptionsList {
public:
    // Owner is not owned; the product is not added to it.
    explicit TProduct(TProductList* Owner = nullptr);
    ~TProduct() override;

    TProductList* Owner = nullptr;
    TOptionsList SiteLogin, SitePassword, Comments, VersionListed, VersionSubmitted,
        VersionAutofound, DateSubmitted, SearchResultsShort, SearchFlag, ProgramCategory,
        StatusOverride, ProductListings, VarilexData, AutosearchInfo, MARQInfo, LastMARQResult;
    // The product as last read or received, values as stored.
    TMultiOptions LastReceived;
    int32_t MainRecordRevision = -1;
    int32_t SectionsTimeStamp = 0;

    // The sixteen side lists and their section names, in storage order.
    std::array<std::pair<const char*, TOptionsList*>, 16> SideLists();

    void Assign(const TStrings& Source) override;
    std::string NewProductUIN();
    // Up to 201 tries; then the user is asked whether to try again.
    bool LoadFromDATFile(const std::string& FileName, bool KeepLastReceived);
    // Written through a temporary file, mode 0600 (it holds secrets).
    bool SaveToDATFile(const std::string& FileName);
    using TOptionsList::LoadFromStream;
    using TOptionsList::SaveToStream;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromMO(TMultiOptions& Options);
    void SaveToMO(TMultiOptions& Options);
    // 0, an XML error code, or 3 for a failure after reading.
    int32_t ImportProductFromPADFields(const std::string& FileName, TStrings* NameSpaceList,
                                       bool KeepUIN);
    bool BuildPADExportFields(TOptionsList* List);
    // Removes (and so frees) the product from its owner; do not use it afterwards.
    void DetachFromList();

private:
    void BuildStoredForm(TMultiOptions& Options);
    void ReadStoredForm(TMultiOptions& Options, bool FromMO);
};

std::string GetProductUIN(const TOptionsList& Product);
void SetProductUIN(TOptionsList& Product, const std::string& UIN);
std::string GetProductFileName(const TOptionsList& Product);
bool SaveProductToDatabase(TProduct& Product);
bool SaveProductToDatabaseEx(TProduct& Product, bool& Changed);
void SortOSList(const std::string& Text, std::string& Sorted);
void DropEmptySiteEntries(TOptionsList& Target, TOptionsList& Source);
void GroupProgramDescriptions(TOptionsList& List);

// Shared by the product and company code: whether a field is kept enciphered
// (its line in AllFieldKeys has the value "*"), the names of some NameSpace
// sections, and the tidying of "[name]=value" lines.
bool IsSecretField(const std::string& Name);
void CollectSectionNames(std::initializer_list<const char*> Sections, THashedStringList& Names);
void TidyBracketedNames(TOptionsList& List);
void EncipherValues(TOptionsList& List);
void DecipherValues(TOptionsList& List);

class TProductList : public TPersistObjList {
public:
    TProductList();
    std::string Folder;
    TMultiOptions Index;

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    int AddNew() override;
    std::unique_ptr<TPersistObj> CreateItem() override;

    TProduct* GetItem(int Position) const;
    // Takes the product (its Owner becomes this list) and refreshes its index entry.
    int AddProduct(std::unique_ptr<TProduct> Product);
    bool IsLoaded(const std::string& UIN) const;
    TProduct* FindByUIN(const std::string& UIN);
    TProduct* FindByUINExact(const std::string& UIN);
    TProduct* FindByName(const std::string& Name, const std::string& CompanyUIN);
    bool LoadProductToChache(const std::string& UIN);
    void LoadAllProductsForCompanyToChache(const std::string& CompanyUIN);
    void ListCompanyProducts(const std::string& CompanyUIN, TStrings& List);
    bool GetProductShortInfo(const std::string& UIN, std::u16string& Name, std::u16string& Version,
                             std::u16string& Description, std::string& Options);
    void AddIndexEntry(const std::string& UIN, const std::string& Path, const TOptionsList& Source);
    void UpdateIndexEntry(const std::string& UIN);
    void RebuildIndex();
    void DeleteIndexEntry(const std::string& UIN);
    bool LoadFromDBList(TMultiOptions& Options, const std::string& CompanyUIN);
    bool ScanDATFolder(bool IndexOnly, TStrings* Exclusions);
    // Removes and frees Product (no-op when it is not in the list).
    void Remove(TProduct* Product);
};

extern std::unique_ptr<TProductList> ProductList;
