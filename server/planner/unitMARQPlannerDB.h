#pragma once
// TMARQPlannerDB: one connection to a MARQ planner database file, with the
// record operations of its eight tables, the filtered list loads, the result
// queries of the command executor and the orphan clean-up run at open.
//
// It stands on the profile databases' frame (TAccountDBBase: connection,
// transaction modes, failure log, column encoding, login setting) and uses
// SQL dialect 3. Results: 0 done; inserts and updates 5 on failure; loads,
// deletes and clears -1. Nothing raises to the caller.
//
// Nothing a caller passes becomes SQL text: texts, dates and times are bound
// parameters, and ID and code lists are parsed as integers and written back
// as numbers (a list that is not one is refused with the operation's failure
// code). Each object is used by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/unitAccountDBBase.h"
#include "server/core/unitMARQPlannerLink.h"
#include "server/planner/unitMARQPlannerDBSchema.h"
#include "server/planner/unitMARQRecords.h"

// ---- helpers shared with the captcha database and the modules --------------

// Parses "3, 0,5" into integers (blanks around a piece allowed, a sign
// allowed); false for an empty piece or anything that is not a number.
// An empty text gives an empty list and true.
bool ParseIDList(const std::string& CSV, std::vector<int32_t>& IDs);
// The IDs joined by commas.
std::string JoinIDList(const std::vector<int32_t>& IDs);
// The UTF-8 of each character, encoded; stops before the first character
// whose whole encoded form would pass Width; Width <= 0 gives "".
std::string EncodeDBWideString(const std::u16string& Text, int Width);
std::u16string DecodeDBWideString(const std::string& Text);
// The decimal ID of every record, then ExtraID when above 0 and not among
// them; for a nil or empty list ExtraID alone when above 0, else "".
std::string IDListToCSV(const TNamedObjectList* List, int32_t ExtraID);

template <class R>
struct TMARQTableOf;
#define MARQ_TABLE_OF(R, T)                                \
    template <>                                            \
    struct TMARQTableOf<R> {                               \
        static constexpr TMARQTable Value = TMARQTable::T; \
    };
MARQ_TABLE_OF(TMARQHost, Host)
MARQ_TABLE_OF(TMARQPlanner, Planner)
MARQ_TABLE_OF(TMARQPlannerItem, PlannerItem)
MARQ_TABLE_OF(TMARQPlannerData, PlannerData)
MARQ_TABLE_OF(TMARQWorkerItem, WorkerItem)
MARQ_TABLE_OF(TMARQWorkerCapt, WorkerCapt)
MARQ_TABLE_OF(TMARQWorkerData, WorkerData)
MARQ_TABLE_OF(TMARQResults, Results)
#undef MARQ_TABLE_OF

// Transaction modes of the frame used here.
constexpr int kMARQWriteMode = 0;
constexpr int kMARQReadMode = 3;  // read-only, read committed, no wait

// The WHERE clause of a list load: parts joined by " AND ", texts bound.
class TMARQFilter {
public:
    void AddText(const std::string& Column, const std::string& Value);  // when not empty
    void AddInt(const std::string& Column, int32_t Value);              // when >= 0
    void AddIDs(const std::string& Column, const std::vector<int32_t>& IDs, bool Negate = false);
    // A comma-separated list (when not empty); false when it is no list of numbers.
    bool AddCSV(const std::string& Column, const std::string& CSV, bool Negate = false);
    void AddRaw(const std::string& Part) { FParts.push_back(Part); }
    void AddBound(const std::string& Part, const std::string& Value);  // Part holds ?Pn
    // A value for a ?Pn the caller's statement holds itself.
    void AddValue(const std::string& Value) { FValues.push_back(Value); }
    std::string NextParam() const { return "P" + std::to_string(FValues.size()); }
    // " WHERE ..." or "".
    std::string Where() const;
    void Bind(TFIBQuery& Query) const;

private:
    std::vector<std::string> FParts;
    std::vector<std::string> FValues;  // bound as ?P0, ?P1, ...
};

class TMARQPlannerDB : public TAccountDBBase, public IMARQPlannerDB {
public:
    TMARQPlannerDB();
    ~TMARQPlannerDB() override;

    // ---- connection ----
    bool IsConnected() override;
    // Opens the file under its own spelling, keeps the lower-cased path for
    // comparisons (ConnectedPath) and runs ClearGarbage. 0, -1 or 2.
    int32_t OpenDatabase(const std::string& Path) override;
    void CloseDatabase() override;
    // 0, 1 (file not made) or 5 (schema failed). ConnectedPath is unchanged.
    int32_t CreateDatabase(const std::string& Path) override;
    bool LastFailureFinal() const override { return TAccountDBBase::LastFailureFinal(); }
    std::string LastFailure() const override { return TAccountDBBase::LastFailure(); }
    const std::string& ConnectedPath() const { return DBPath(); }
    // The file of the last open or create, as spelled then.
    const std::string& DatabaseName() const { return FDatabase.DBName(); }

    // ---- caller's transactions ----
    bool StartTransaction(bool ReadOnly);
    bool CommitTransaction();
    bool RollbackTransaction();
    void CloseQuery();
    // The statement prepared right now ("" when none).
    std::string PreparedSQL() const;

    // ---- generic record operations (the named ones below call these) ----
    template <class R>
    int LoadRecord(R& Record);
    template <class R>
    int ReloadGroup(R& Record, const std::string& Group, bool UseTransaction);
    template <class R>
    int AddRecord(R& Record, bool UseTransaction);
    template <class R>
    int AddRecords(TMARQList<R>& List, bool UseTransaction);
    // Group "" is the full update.
    template <class R>
    int UpdateRecord(R& Record, const std::string& Group, bool UseTransaction);
    template <class R>
    int UpdateRecords(TMARQList<R>& List, const std::string& Group, bool UseTransaction);
    template <class R>
    int SmartStart(bool Insert, const std::string& Group);
    template <class R>
    int Smart(R& Record, bool Insert, const std::string& Group);
    int DeleteRecord(TMARQTable Table, int32_t ID, bool UseTransaction);
    int DeleteRecordsByCSV(TMARQTable Table, const std::string& CSV, bool UseTransaction);
    int ClearRecords(TMARQTable Table, bool UseTransaction);
    // SELECT * of a table with Filter, one new record per row appended.
    template <class R>
    int LoadList(TNamedObjectList& List, const TMARQFilter& Filter, const std::string& Operation);

#define MARQ_TABLE_METHODS(T, Ts)                                                      \
    int LoadMARQ##T(TMARQ##T& Record) {                                                \
        return LoadRecord(Record);                                                     \
    }                                                                                  \
    int AddMARQ##T(TMARQ##T& Record, bool UseTransaction) {                            \
        return AddRecord(Record, UseTransaction);                                      \
    }                                                                                  \
    int AddMARQ##T##SmartStart() {                                                     \
        return SmartStart<TMARQ##T>(true, "");                                         \
    }                                                                                  \
    int AddMARQ##T##Smart(TMARQ##T& Record) {                                          \
        return Smart(Record, true, "");                                                \
    }                                                                                  \
    int AddMARQ##Ts(TMARQ##T##List& List, bool UseTransaction) {                       \
        return AddRecords(List, UseTransaction);                                       \
    }                                                                                  \
    int UpdateMARQ##T(TMARQ##T& Record, bool UseTransaction) {                         \
        return UpdateRecord(Record, "", UseTransaction);                               \
    }                                                                                  \
    int UpdateMARQ##T##SmartStart() {                                                  \
        return SmartStart<TMARQ##T>(false, "");                                        \
    }                                                                                  \
    int UpdateMARQ##T##Smart(TMARQ##T& Record) {                                       \
        return Smart(Record, false, "");                                               \
    }                                                                                  \
    int UpdateMARQ##Ts##List(TMARQ##T##List& List, bool UseTransaction) {              \
        return UpdateRecords(List, "", UseTransaction);                                \
    }                                                                                  \
    int DeleteMARQ##T(int32_t ID, bool UseTransaction) {                               \
        return DeleteRecord(TMARQTableOf<TMARQ##T>::Value, ID, UseTransaction);        \
    }                                                                                  \
    int DeleteMARQ##T##ByCSV(const std::string& CSV, bool UseTransaction) {            \
        return DeleteRecordsByCSV(TMARQTableOf<TMARQ##T>::Value, CSV, UseTransaction); \
    }                                                                                  \
    int ClearMARQ##Ts(bool UseTransaction) {                                           \
        return ClearRecords(TMARQTableOf<TMARQ##T>::Value, UseTransaction);            \
    }

#define MARQ_GROUP_METHODS(T, Ts, G)                                         \
    int ReloadMARQ##T##G(TMARQ##T& Record, bool UseTransaction) {            \
        return ReloadGroup(Record, #G, UseTransaction);                      \
    }                                                                        \
    int UpdateMARQ##T##G(TMARQ##T& Record, bool UseTransaction) {            \
        return UpdateRecord(Record, #G, UseTransaction);                     \
    }                                                                        \
    int UpdateMARQ##T##G##SmartStart() {                                     \
        return SmartStart<TMARQ##T>(false, #G);                              \
    }                                                                        \
    int UpdateMARQ##T##G##Smart(TMARQ##T& Record) {                          \
        return Smart(Record, false, #G);                                     \
    }                                                                        \
    int UpdateMARQ##Ts##List##G(TMARQ##T##List& List, bool UseTransaction) { \
        return UpdateRecords(List, #G, UseTransaction);                      \
    }

    MARQ_TABLE_METHODS(Host, Hosts)
    MARQ_TABLE_METHODS(Planner, Planners)
    MARQ_TABLE_METHODS(PlannerItem, PlannerItems)
    MARQ_TABLE_METHODS(PlannerData, PlannerDatas)
    MARQ_TABLE_METHODS(WorkerItem, WorkerItems)
    MARQ_TABLE_METHODS(WorkerCapt, WorkerCapts)
    MARQ_TABLE_METHODS(WorkerData, WorkerDatas)
    MARQ_TABLE_METHODS(Results, Resultses)
    MARQ_GROUP_METHODS(Host, Hosts, LastUpdate)
    MARQ_GROUP_METHODS(Planner, Planners, Host)
    MARQ_GROUP_METHODS(Planner, Planners, Progress)
    MARQ_GROUP_METHODS(Planner, Planners, Priority)
    MARQ_GROUP_METHODS(Planner, Planners, Paused)
    MARQ_GROUP_METHODS(Planner, Planners, LUT)
    MARQ_GROUP_METHODS(PlannerItem, PlannerItems, Worker)
    MARQ_GROUP_METHODS(PlannerItem, PlannerItems, Status)
    MARQ_GROUP_METHODS(PlannerItem, PlannerItems, Attempts)
    MARQ_GROUP_METHODS(WorkerItem, WorkerItems, Answer)
    MARQ_GROUP_METHODS(WorkerItem, WorkerItems, LUT)
    MARQ_GROUP_METHODS(WorkerItem, WorkerItems, CLUT)
    MARQ_GROUP_METHODS(WorkerItem, WorkerItems, DLUT)
    MARQ_GROUP_METHODS(WorkerData, WorkerDatas, Screenshot)
    MARQ_GROUP_METHODS(WorkerData, WorkerDatas, Logs)
    MARQ_GROUP_METHODS(Results, Resultses, NoDump)
    MARQ_GROUP_METHODS(Results, Resultses, Log)
    MARQ_GROUP_METHODS(Results, Resultses, Dump)
#undef MARQ_TABLE_METHODS
#undef MARQ_GROUP_METHODS

    // ---- list loads (append; texts are no filter when empty, integers
    // when negative, lists when nil; an empty list loads nothing) ----
    int LoadMARQHosts(TMARQHostList& List, const std::string& HostName,
                      const std::string& ComputerName, const std::string& UserName);
    int LoadMARQPlanners(TMARQPlannerList& List, const std::string& OperatorName,
                         const std::string& HostName, const std::string& ProductUIN);
    int LoadMARQPlannerItems(TMARQPlannerItemList& List, int32_t PlannerID,
                             const TMARQPlannerList* Planners, int32_t WorkerID, int32_t Status);
    int LoadMARQPlannerItemsByCSV(TMARQPlannerItemList& List, const std::string& PlannerIDs,
                                  const std::string& WorkerIDs, const std::string& Statuses);
    int LoadMARQPlannerDatas(TMARQPlannerDataList& List, int32_t PlannerID,
                             const TMARQPlannerList* Planners);
    int LoadMARQPlannerDatasByCSV(TMARQPlannerDataList& List, const std::string& PlannerIDs);
    int LoadMARQWorkerItems(TMARQWorkerItemList& List, int32_t PlannerID,
                            const TMARQPlannerList* Planners);
    int LoadMARQWorkerItemsByCSV(TMARQWorkerItemList& List, const std::string& PlannerIDs);
    int LoadMARQWorkerCapts(TMARQWorkerCaptList& List, int32_t PlannerID,
                            const TMARQPlannerList* Planners, int32_t WorkerID,
                            const TMARQWorkerItemList* Workers);
    int LoadMARQWorkerCaptsByCSV(TMARQWorkerCaptList& List, const std::string& PlannerIDs,
                                 const std::string& WorkerIDs);
    int LoadMARQWorkerDatas(TMARQWorkerDataList& List, int32_t PlannerID,
                            const TMARQPlannerList* Planners, int32_t WorkerID,
                            const TMARQWorkerItemList* Workers);
    int LoadMARQWorkerDatasByCSV(TMARQWorkerDataList& List, const std::string& PlannerIDs,
                                 const std::string& WorkerIDs);
    int LoadMARQResultses(TMARQResultsList& List, const std::string& ProductUIN,
                          const std::string& SiteUIN, int32_t ResultCode);
    int LoadMARQResultsesByCSV(TMARQResultsList& List, const std::string& ProductUIN,
                               const std::string& SiteUIN, const std::string& ResultCodes);

    // ---- result queries (also the command executor's view) ----
    std::unique_ptr<TNamedObjectList> NewResultsList() override;
    int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN,
                              const std::string& SiteUIN, const std::string& FromTime,
                              const std::string& ToTime, const std::string& Filter1,
                              const std::string& Filter2, int32_t FirstItem, int32_t ItemsCount,
                              bool IncludeLogs, bool IncludeDumps) override;
    int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& PlannerIDs,
                              const std::string& ProductUIN, bool IncludeLogs,
                              bool IncludeDumps) override;
    int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN) override;
    int32_t DeleteMARQResults(const std::string& IDs, bool UseTransaction,
                              const std::string& BeforeDate) override;
    // Deletes up to 100 orphans a table (rows of planners below the smallest
    // existing planner ID); failures are logged only.
    void ClearGarbage();

private:
    template <class R>
    void ReadRow(R& Record);
    template <class R>
    void BindRecord(const R& Record, const TMARQGroupDef* Group, bool WithID);
    int LoadResults(TNamedObjectList* List, const TMARQFilter& Filter, const std::string& Tail,
                    bool WithLog, bool WithDump);
    void ReadColumn(int Index, const TDBColumn& Column, int32_t& Value);
    void ReadColumn(int Index, const TDBColumn& Column, double& Value);
    void ReadColumn(int Index, const TDBColumn& Column, std::string& Value);
    void ReadColumn(int Index, const TDBColumn& Column, std::u16string& Value);
    static void BindColumn(TFIBParam& Param, const TDBColumn& Column, const int32_t& Value);
    static void BindColumn(TFIBParam& Param, const TDBColumn& Column, const double& Value);
    static void BindColumn(TFIBParam& Param, const TDBColumn& Column, const std::string& Value);
    static void BindColumn(TFIBParam& Param, const TDBColumn& Column, const std::u16string& Value);
    // Runs a SELECT with bound filter values in an own read transaction.
    template <class RowFn>
    int SelectFiltered(const std::string& Operation, const std::string& Sql,
                       const TMARQFilter& Filter, RowFn&& Row);
    std::string SmartStatement(TMARQTable Table, bool Insert, const TMARQGroupDef* Group) const;
    static std::string OperationName(const char* Verb, TMARQTable Table, bool Plural,
                                     const std::string& Group);
};

// Installs the factory through which the command executor gets its planner
// database objects (the server program calls this once at start-up).
void InstallMARQPlannerDBFactory();

#include "server/planner/unitMARQPlannerDB.inl"
