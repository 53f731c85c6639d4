// What tells a product from a company in the executor's commands that load,
// add, save and delete one: its records, keys, lock, log words and database
// operations. Shared by the executor's own units only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/unitCommandProtocol.h"

#include "server/core/unitAccountDB.h"
#include "server/core/unitAccountDBPS.h"
#include "server/core/unitAccountDBRecords.h"
#include "server/core/unitQXDBExecutor.h"

struct TProductKind {
    using Row = TDBProduct;
    using Rows = TDBProductList;
    using Field = TDBPSProduct;
    using Fields = TDBPSProductList;
    static constexpr const char* Noun = "Product";
    static constexpr const char* Plural = "Products";
    // How the sync log rates site sections found in a loaded main record.
    static constexpr const char* LoadedSiteSectionsTag = "[Sync]";
    static constexpr const char* LockPrefix = "P:";
    static std::vector<std::string> LockKeys(const std::string& UIN) { return {LockPrefix + UIN}; }
    // The request key of its identifier and the section of its data.
    static constexpr const char* RequestUINKey = KEY_PRODUCT_UIN;
    static constexpr const char* DataSection = SECTION_PRODUCT_DATA;
    static constexpr const char* UINKey = "Velocast/Product_UIN";
    static constexpr const char* RevisionKey = "Velocast/Product_Rev";
    // A product's field may be stored more than once: the newest row wins.
    static constexpr bool NewestFieldOnly = true;
    static constexpr int32_t Row::*Revision = &Row::QX_ProductRev;
    static constexpr int32_t Field::*Owner = &Field::ProductID;
    static constexpr auto LoadRows = &TAccountDB::LoadDBProducts;
    static constexpr auto Exists = &TAccountDB::IsProductExistsInDB;
    static constexpr auto DeleteRow = &TAccountDB::DeleteDBProductByUIN;
    static constexpr auto UpdateRow = &TAccountDB::UpdateDBProduct;
    static constexpr auto GetOptions = &TAccountDB::GetProductOptions;
    static constexpr auto SetOptions = &TAccountDB::SetProductOptions;
    static constexpr auto AddToDB = &TQXDBClassDirect::AddProductToDB;
    static constexpr auto RevisionInfo = &TAccountDB::GetDBProductsRevisionInfo;
    static constexpr auto AddRowStart = &TAccountDB::AddDBProductSmartStart;
    static constexpr auto AddRow = &TAccountDB::AddDBProductSmart;
    static constexpr auto LoadFields = &TAccountDBPS::LoadDBPSProducts;
    static constexpr auto DeleteFields = &TAccountDBPS::DeleteDBPSProductFields;
    static constexpr auto StartFieldWrites = &TAccountDBPS::UpdateDBPSProductWithAddSmartStart;
    static constexpr auto WriteField = &TAccountDBPS::UpdateDBPSProductWithAddSmart;
};

struct TCompanyKind {
    using Row = TDBCompany;
    using Rows = TDBCompanyList;
    using Field = TDBPSCompany;
    using Fields = TDBPSCompanyList;
    static constexpr const char* Noun = "Company";
    static constexpr const char* Plural = "Companies";
    // How the sync log rates site sections found in a loaded main record.
    static constexpr const char* LoadedSiteSectionsTag = "[Critical]";
    static constexpr const char* LockPrefix = "C:";
    // Identifiers that differ only in letter case name one database file:
    // adds and deletes of any of them take the file's lock as well, so that
    // none makes, moves or drops the file while another is doing so.
    static std::vector<std::string> LockKeys(const std::string& UIN) {
        return {LockPrefix + UIN, "F:" + CompanyDBFileKey(UIN)};
    }
    // The request key of its identifier and the section of its data.
    static constexpr const char* RequestUINKey = KEY_COMPANY_UIN;
    static constexpr const char* DataSection = SECTION_COMPANY_DATA;
    static constexpr const char* UINKey = "Velocast/Company_UIN";
    static constexpr const char* RevisionKey = "Velocast/Company_Rev";
    static constexpr bool NewestFieldOnly = false;
    static constexpr int32_t Row::*Revision = &Row::QX_CompanyRev;
    static constexpr int32_t Field::*Owner = &Field::CompanyID;
    static constexpr auto LoadRows = &TAccountDB::LoadDBCompanies;
    static constexpr auto Exists = &TAccountDB::IsCompanyExistsInDB;
    static constexpr auto DeleteRow = &TAccountDB::DeleteDBCompanyByUIN;
    static constexpr auto UpdateRow = &TAccountDB::UpdateDBCompany;
    static constexpr auto GetOptions = &TAccountDB::GetCompanyOptions;
    static constexpr auto SetOptions = &TAccountDB::SetCompanyOptions;
    static constexpr auto AddToDB = &TQXDBClassDirect::AddCompanyToDB;
    static constexpr auto RevisionInfo = &TAccountDB::GetDBCompanyRevisionInfo;
    static constexpr auto AddRowStart = &TAccountDB::AddDBCompanySmartStart;
    static constexpr auto AddRow = &TAccountDB::AddDBCompanySmart;
    static constexpr auto LoadFields = &TAccountDBPS::LoadDBPSCompanySectionsByCompanyID;
    static constexpr auto DeleteFields = &TAccountDBPS::DeleteDBPSCompany;
    static constexpr auto StartFieldWrites = &TAccountDBPS::UpdateDBPSCompanyWithAddSmartStart;
    static constexpr auto WriteField = &TAccountDBPS::UpdateDBPSCompanyWithAddSmart;
};

// A company named in another letter case than it was stored in is that
// company (its database file's name is lower-cased): while one lives, the
// request's "Company_UIN" is the stored spelling, so that every command
// finds the company as the product commands always did; the answer gets
// the client's own spelling back. One query of the main database when the
// request names a company.
class TStoredCompanySpelling {
public:
    TStoredCompanySpelling(TQXDBClassDirect& Exec, TOptionsList* General);
    ~TStoredCompanySpelling();
    TStoredCompanySpelling(const TStoredCompanySpelling&) = delete;
    TStoredCompanySpelling& operator=(const TStoredCompanySpelling&) = delete;

private:
    TOptionsList* FGeneral;  // not owned: the request's, which outlives this
    std::string FSent;
    bool FChanged = false;
};
