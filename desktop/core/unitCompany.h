// A company profile: the publisher's PAD fields, the suite's "Velocast/"
// fields and five side lists, with the same stored forms as a product, the
// PAD import of the defined company fields and the export field list; and the
// list of loaded companies with the index of all known ones.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "desktop/core/unitProfileRecord.h"

class TCompanyList;

// The stored sections of the five side lists, in the order of SideLists().
inline constexpr std::array<const char*, 5> CompanySideSections = {
    "Comments", "Site Login", "Site Password", "Site Account", "SMTP"};

class TCompany : public TProfileRecord {
public:
    // Owner is not owned; the company is not added to it.
    explicit TCompany(TCompanyList* Owner = nullptr);
    ~TCompany() override;

    TCompanyList* Owner = nullptr;
    TOptionsList Comments, SiteLogin, SitePassword, SiteAccount, SMTP;

    // The five side lists and their section names.
    std::array<TSideList, 5> SideLists();

    void Assign(const TStrings& Source) override;
    bool LoadFromDATFile(const std::string& FileName);
    // "First Last <address>", commas removed; empty without an address.
    std::string GetContactAddress() const;
    void DetachFromList();

protected:
    void BuildStoredForm(TMultiOptions& Options) override;
    void ReadStoredForm(TMultiOptions& Options, bool FromMO) override;
};

std::string GetCompanyUIN(const TOptionsList& Company);
void SetCompanyUIN(TOptionsList& Company, const std::string& UIN);
std::string NewCompanyUIN(TOptionsList& Company);
std::string GetCompanyFileName(const TOptionsList& Company);
// The name a company goes by wherever the user meets it: list rows, window
// titles, status texts and questions. A company whose name is blank goes by
// its UIN, so no path (a rebuilt list, a row refreshed after a save, a title)
// shows it as an empty text that a screen reader reads as nothing.
std::string CompanyShownName(const std::string& Name, const std::string& UIN);
std::string CompanyShownName(const TOptionsList& Company);
bool SaveCompanyToDatabase(TCompany& Company);
bool SaveCompanyToDatabaseEx(TCompany& Company, bool& Changed);
// The company's fields of a PAD file (read as ReadPADFileFields reads it);
// Notes (may be nil) receives what the user should be told about its spelling.
// With Error given a file that cannot be read is not shown to the user:
// Error says why, for the caller's one message.
int32_t ImportCompanyFromPADFile(TCompany& Company, const std::string& FileName,
                                 TStrings* NameSpaceList, bool KeepUIN,
                                 std::vector<std::string>* Notes = nullptr,
                                 std::string* Error = nullptr);
bool BuildCompanyPADExportFields(TCompany& Company, TOptionsList* List);

class TCompanyList : public TProfileRecordList {
public:
    TCompanyList();

    std::unique_ptr<TPersistObj> CreateItem() override;

    TCompany* GetItem(int Position) const;
    // Takes the company (its Owner becomes this list) and refreshes its index entry.
    int AddCompany(std::unique_ptr<TCompany> Company);
    TCompany* FindLoaded(const std::string& UIN) const;
    TCompany* FindByUIN(const std::string& UIN);
    bool LoadCompanyToChache(const std::string& UIN);
    // Name is the company's shown name (CompanyShownName), from the loaded
    // company or else its index section; true when it is loaded.
    bool GetCompanyShortInfo(const std::string& UIN, std::u16string& Name, std::u16string& Second);
    // The UIN of the first company whose normalised name (or contact's last
    // name when it has none) is Name's; empty when none, or when Name has no
    // search key at all.
    void FindUINByName(const std::string& Name, std::string& UIN);
    bool LoadIndex(TMultiOptions& Options);
    bool ScanDATFolder(TStrings* Exclusions);
};

extern std::unique_ptr<TCompanyList> CompanyList;
