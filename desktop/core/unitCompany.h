// A company profile: the publisher's PAD fields, the suite's "Velocast/"
// fields and five side lists, with the same stored forms as a product, the
// PAD import of the defined company fields and the export field list; and the
// list of loaded companies with the index of all known ones.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"

class TCompanyList;

class TCompany : public TOptionsList {
public:
    // Owner is not owned; the company is not added to it.
    explicit TCompany(TCompanyList* Owner = nullptr);
    ~TCompany() override;

    TCompanyList* Owner = nullptr;
    TOptionsList Comments, SiteLogin, SitePassword, SiteAccount, SMTP;
    TMultiOptions LastReceived;
    int32_t MainRecordRevision = -1;
    int32_t SectionsTimeStamp = 0;

    void Assign(const TStrings& Source) override;
    bool LoadFromDATFile(const std::string& FileName);
    // Written through a temporary file, mode 0600 (it holds secrets).
    bool SaveToDATFile(const std::string& FileName);
    using TOptionsList::LoadFromStream;
    using TOptionsList::SaveToStream;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromMO(TMultiOptions& Options);
    void SaveToMO(TMultiOptions& Options);
    // "First Last <address>", commas removed; empty without an address.
    std::string GetContactAddress() const;
    void DetachFromList();

private:
    void BuildStoredForm(TMultiOptions& Options);
    void ReadStoredForm(TMultiOptions& Options, bool FromMO);
};

std::string GetCompanyUIN(const TOptionsList& Company);
void SetCompanyUIN(TOptionsList& Company, const std::string& UIN);
std::string NewCompanyUIN(TOptionsList& Company);
std::string GetCompanyFileName(const TOptionsList& Company);
bool SaveCompanyToDatabase(TCompany& Company);
bool SaveCompanyToDatabaseEx(TCompany& Company, bool& Changed);
int32_t ImportCompanyFromPADFile(TCompany& Company, const std::string& FileName,
                                 TStrings* NameSpaceList, bool KeepUIN);
bool BuildCompanyPADExportFields(TCompany& Company, TOptionsList* List);

class TCompanyList : public TPersistObjList {
public:
    std::string Folder;
    TMultiOptions Index;

    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    std::unique_ptr<TPersistObj> CreateItem() override;

    TCompany* GetItem(int Position) const;
    // Takes the company (its Owner becomes this list) and refreshes its index entry.
    int AddCompany(std::unique_ptr<TCompany> Company);
    bool IsLoaded(const std::string& UIN) const;
    TCompany* FindLoaded(const std::string& UIN) const;
    TCompany* FindByUIN(const std::string& UIN);
    bool LoadCompanyToChache(const std::string& UIN);
    bool GetCompanyShortInfo(const std::string& UIN, std::u16string& Name, std::u16string& Second);
    void FindUINByName(const std::string& Name, std::string& UIN);
    void AddIndexEntry(const std::string& UIN, const std::string& Path, const TOptionsList& Source);
    void UpdateIndexEntry(const std::string& UIN);
    void DeleteIndexEntry(const std::string& UIN);
    bool LoadIndex(TMultiOptions& Options);
    bool ScanDATFolder(TStrings* Exclusions);
    void Remove(TCompany* Company);
};

extern std::unique_ptr<TCompanyList> CompanyList;
