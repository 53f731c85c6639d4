// TAccountDBPS: one company's profile-section database (a ".cdb" file):
// section names, and one row per field of the company's and its products'
// further sections, each row stamped with its table's change counter.
//
// One object per command handler, bound to one company at a time; several
// objects may have the same file open. Writers never wait for locks: two
// concurrent writes of one field row make one of them fail with 5.
// Result codes: see unitAccountDBBase.h.
#pragma once

#include "server/core/unitAccountDBBase.h"
#include "server/core/unitAccountDBRecords.h"

#include <cstdint>
#include <string>

class TAccountDBPS : public TAccountDBBase {
public:
    TAccountDBPS() = default;

    // Widths of the section name and field value columns (escaped bytes).
    static constexpr int kSectionNameWidth = 70;
    static constexpr int kFieldValueWidth = 3000;
    static constexpr int kFieldNameWidth = 16;

    // Logs "Creating DB...", creates the file and its schema: 0, 1 or 5.
    int CreateDatabase(const std::string& FileName);
    // Drops the open database's file: 0, or -1 (also when none is open).
    int DeleteDatabase();

    int LoadDBProfileSectionss(TDBProfileSectionsList* List, bool UseTransaction);
    // Finds Section's Name, adding it when missing; Section->ID := its ID.
    int FindDBProfileSectionsWithAdd(TDBProfileSections* Section, bool UseTransaction);

    // Prepared inside the caller's transaction (again after every section
    // lookup, which replaces the statement), then executed per field.
    int UpdateDBPSCompanyWithAddSmartStart();
    int UpdateDBPSCompanyWithAddSmart(TDBPSCompany* Row);
    int UpdateDBPSProductWithAddSmartStart();
    int UpdateDBPSProductWithAddSmart(TDBPSProduct* Row);

    // Rows of the owner changed since MinTStamp (all rows when MinTStamp is
    // not in 1..2146999999), read in a read-only snapshot.
    int LoadDBPSCompanySectionsByCompanyID(TDBPSCompanyList* List, int32_t CompanyID,
                                           int32_t MinTStamp);
    int LoadDBPSProducts(TDBPSProductList* List, int32_t ProductID, int32_t MinTStamp);

    int DeleteDBPSCompany(int32_t CompanyID, bool UseTransaction);
    int DeleteDBPSProductFields(int32_t ProductID, bool UseTransaction);

private:
    template <class T, class L>
    int LoadFieldRows(const char* Operation, const std::string& Sql, const TDBParams& Params,
                      L* List, int32_t T::*Owner);
    template <class T>
    int WriteField(const char* Operation, T* Row, int32_t T::*Owner, const char* OwnerParam);
    int DeleteRows(const char* Operation, const std::string& Sql, int32_t Owner,
                   bool UseTransaction);
};
