// TAccountDB: the main profile database "main.rdb" (companies and products).
//
// One object per command handler, used by one request at a time; several
// objects may have the same file open (each has its own attachment). Every
// operation returns a result code (see unitAccountDBBase.h) and logs its
// failure; a profile identifier that is not made of letters, digits, '-'
// and '_' is refused with the operation's failure code before any statement
// is built.
#pragma once

#include "server/core/unitAccountDBBase.h"
#include "server/core/unitAccountDBRecords.h"

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class TOptionsList;
class TMultiOptions;

class TAccountDB : public TAccountDBBase {
public:
    TAccountDB() = default;

    // Creates the file (never overwriting one) and its schema: 0, 1 or 5.
    int CreateDatabase(const std::string& FileName);
    // As TAccountDBBase::OpenDatabase; a database made before the profile
    // lock table existed gets it (a failure there is logged, and the locks
    // then fail, never the open).
    int OpenDatabase(const std::string& FileName);

    // Serialises changes of profiles across every server and tool that
    // shares this database. Starts a write transaction that waits at most
    // ProfileLockTimeout() seconds for a row lock and updates the lock row
    // of each key in it, in the order given (callers sort them). Until
    // CommitTransaction or RollbackTransaction ends it, every operation of
    // this object runs inside it, so the lock, what is read and what is
    // written commit together. 0 taken; 6 another holder kept a key past
    // the time-out; 5 another failure (logged). No transaction is left
    // running after a failure, and none may be running before.
    // TimeoutSeconds above 0 replaces ProfileLockTimeout() for this lock.
    int LockProfiles(const std::vector<std::string>& Keys, int TimeoutSeconds = 0);
    // Takes further lock rows inside the running LockProfiles transaction
    // (always after its own keys, so waits never form a circle); 0, 6 or 5.
    // A failure leaves the transaction running for its owner to end.
    int LockMoreProfiles(const std::vector<std::string>& Keys);

    int LoadDBCompanies(TDBCompanyList* List, const std::string& CompanyUIN);
    int LoadDBProducts(TDBProductList* List, const std::string& ProductUIN);

    // Prepared once inside the caller's transaction, then executed per record.
    int AddDBCompanySmartStart();
    int AddDBCompanySmart(TDBCompany* Company);
    int UpdateDBCompany(TDBCompany* Company);
    int AddDBProductSmartStart();
    int AddDBProductSmart(TDBProduct* Product);
    int UpdateDBProduct(TDBProduct* Product);

    // Whether every text value of Rec fits its column; the first that does
    // not is given in Refusal and logged under Operation.
    // Checked before anything of a change is written.
    static bool RecordFits(const char* Operation, const TDBCompany& Rec, TValueRefusal& Refusal);
    static bool RecordFits(const char* Operation, const TDBProduct& Rec, TValueRefusal& Refusal);
    // The width of the text column that keeps the options key Key of a
    // company or product; 0 when no such column keeps it.
    static int KeyWidth(const TDBCompany*, const std::string& Key);
    static int KeyWidth(const TDBProduct*, const std::string& Key);

    int GetDBCompaniesAndProductsShortInfo(TMultiOptions* Companies, TMultiOptions* Products,
                                           bool WithCompanies, bool WithProducts,
                                           const std::string& CompanyUIN);
    int GetDBProductsRevisionInfo(const std::string& ProductUIN, int32_t& ID, int32_t& Rev);
    int GetDBCompanyRevisionInfo(const std::string& CompanyUIN, int32_t& ID, int32_t& Rev);
    int IsCompanyExistsInDB(const std::string& CompanyUIN, int32_t& Count, int32_t& ID,
                            bool UseTransaction);
    int IsProductExistsInDB(const std::string& ProductUIN, int32_t& Count, int32_t& ID,
                            bool UseTransaction);
    int DeleteDBProductByUIN(const std::string& ProductUIN, bool UseTransaction);
    int DeleteDBCompanyByUIN(const std::string& CompanyUIN, bool UseTransaction);
    int GetCompanyOptions(const std::string& CompanyUIN, TOptionsList* Options,
                          bool UseTransaction);
    int GetProductOptions(const std::string& ProductUIN, TOptionsList* Options,
                          bool UseTransaction);
    int SetProductOptions(const std::string& ProductUIN, TOptionsList* Options,
                          bool UseTransaction);
    int SetCompanyOptions(const std::string& CompanyUIN, TOptionsList* Options,
                          bool UseTransaction);
    int ChangeProductUIN(const std::string& OldUIN, const std::string& NewUIN);

    // Another company whose profile-section file would have the same name
    // as CompanyUIN's (see CompanyDBFileKey): OtherUIN is its identifier, or
    // empty when there is none. 0, or -1 when the read fails. Callers refuse
    // to add such a company, and never drop a file that another company
    // still maps to.
    int FindCompanyFileClash(const std::string& CompanyUIN, std::string& OtherUIN);
    // The identifiers of every company, in one read transaction: 0, or -1
    // when the read fails (then UINs is empty).
    int ListCompanyUINs(std::vector<std::string>& UINs);
    // One line for each identifier that more than one company or product
    // row holds (a database written before over-long identifiers were
    // refused may hold such rows: a cut identifier became another's),
    // naming the rows by ID and name. Such rows are never merged. 0 or -1.
    int FindSharedUINs(std::vector<std::string>& Lines);
    // The company row that CompanyUIN names once identifiers are taken
    // without regard to letter case, as its database file is (see
    // CompanyDBFileKey): StoredUIN is its own identifier, empty when there
    // is none. 0, or -1 when the read fails.
    int FindCompanyOfFile(const std::string& CompanyUIN, std::string& StoredUIN,
                          bool UseTransaction);
    // The products (ID and identifier) whose company identifier names the
    // same company as CompanyUIN, in any letter case. 0 or -1.
    int ListProductsOfCompany(const std::string& CompanyUIN,
                              std::vector<std::pair<int32_t, std::string>>& Products,
                              bool UseTransaction);
    // One line for each product whose company has no row (a database
    // written before a company delete took its products along may hold
    // such rows). 0 or -1.
    int FindProductsWithoutCompany(std::vector<std::string>& Lines);

private:
    void EnsureProfileLockTable();
    // Widens the text columns of a file made with narrower ones (and the
    // procedures that take their values).
    void EnsureColumnWidths();
    // Updates (or inserts) the lock row of each key in the running
    // transaction, retrying after a holder committed; 0, 6 or 5 (logged).
    // Timeout: seconds a conflicting holder is waited for, over all tries.
    int TakeLockRows(const std::vector<std::string>& Keys, int Timeout);
    template <class T>
    void ReadRecordRow(T& Rec);
    template <class T, class L>
    int LoadRows(const char* Operation, const char* Table, const char* KeyColumn, L* List,
                 const std::string& UIN);
    template <class T>
    int AddStart(const char* Operation, const char* Procedure);
    template <class T>
    void BindRecord(const char* Operation, const T& Rec);
    template <class T>
    int AddRecord(const char* Operation, T* Rec);
    template <class T>
    int UpdateRecord(const char* Operation, const char* Procedure, T* Rec);

    int LoadOptions(const char* Operation, const char* Table, const char* KeyColumn,
                    const std::string& UIN, TOptionsList* Options, bool UseTransaction);
    int SetOptions(const char* Operation, const char* Table, const char* KeyColumn,
                   const std::string& UIN, TOptionsList* Options, bool UseTransaction);
    int Exists(const char* Operation, const char* Table, const char* KeyColumn,
               const std::string& UIN, int32_t& Count, int32_t& ID, bool UseTransaction);
    int RevisionInfo(const char* Operation, const char* Table, const char* KeyColumn,
                     const char* RevColumn, const std::string& UIN, int32_t& ID, int32_t& Rev);
    int DeleteByUIN(const char* Operation, const char* Table, const char* KeyColumn,
                    const std::string& UIN, bool UseTransaction);
};

// The name part of a company's profile-section file: blanks become '_';
// '(', ')', '-', digits, letters and '_' stay; everything else is dropped;
// the result is lower-cased. Empty when nothing is left.
std::string CompanyDBFileKey(const std::string& CompanyUIN);
