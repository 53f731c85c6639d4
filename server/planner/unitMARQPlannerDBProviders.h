/*
 * Declares an abstract interface for reaching the planner tables and one concrete class that
 * implements it on a database opened in-process. Two row macros list the tables and their column
 * groups; each class expands the same rows through its own declaration macros, so the interface
 * and the overrides come from one list. Hand-written methods cover work that spans several records
 * or needs filters of its own. Data travels through the record and list arguments taken by
 * reference, while the int32_t result carries only the status. A caller reads that status first
 * and turns to LastAction, LastError and LastErrorStack after a failure, before the next operation
 * replaces them.
 */
#pragma once
// The planner provider: the programming interface through which the planner
// module reaches the MARQ planner database, and its direct implementation
// on the server's own database file. The direct provider opens, reopens or
// creates the database before every operation, turns every failure into -1
// with a stored text, call stack and step, and carries the viewer's
// composite operations (wizard, worker registration, viewer lists, hosts).
//
// A provider belongs to one module instance and is used by one request at a
// time; it takes no lock of its own (the wizard's per-product lock is
// process-wide, see AddWizard).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "server/planner/unitDirectDBProvider.h"
#include "server/planner/unitMARQRecords.h"

// A forward declaration is enough because the class appears here only as a template argument. Code
// that creates, destroys or calls into a TMARQPlannerDB needs the full type, so it belongs in a
// source file that includes the definition.
class TMARQPlannerDB;

// The tables of the planner, singular and plural, and their column groups.
#define MARQ_FOR_EACH_TABLE(X)   \
    X(Host, Hosts)               \
    X(Planner, Planners)         \
    X(PlannerItem, PlannerItems) \
    X(PlannerData, PlannerDatas) \
    X(WorkerItem, WorkerItems)   \
    X(WorkerCapt, WorkerCapts)   \
    X(WorkerData, WorkerDatas)   \
    X(Results, Resultses)

// The third name of a row matches the Name of a group in the schema's table definitions, where the
// columns are listed; a new group therefore needs an entry in both places. The group name need not
// be a column name: Logs writes the column Log, and CLUT writes both LUT and CLUT. PlannerData and
// WorkerCapt have no rows because their tables define no groups.
#define MARQ_FOR_EACH_GROUP(X)             \
    X(Host, Hosts, LastUpdate)             \
    X(Planner, Planners, Host)             \
    X(Planner, Planners, Progress)         \
    X(Planner, Planners, Priority)         \
    X(Planner, Planners, Paused)           \
    X(Planner, Planners, LUT)              \
    X(PlannerItem, PlannerItems, Worker)   \
    X(PlannerItem, PlannerItems, Status)   \
    X(PlannerItem, PlannerItems, Attempts) \
    X(WorkerItem, WorkerItems, Answer)     \
    X(WorkerItem, WorkerItems, LUT)        \
    X(WorkerItem, WorkerItems, CLUT)       \
    X(WorkerItem, WorkerItems, DLUT)       \
    X(WorkerData, WorkerDatas, Screenshot) \
    X(WorkerData, WorkerDatas, Logs)       \
    X(Results, Resultses, NoDump)          \
    X(Results, Resultses, Log)             \
    X(Results, Resultses, Dump)

// Callers can work against this type without knowing the database class behind it. Operations that
// fill or change something take a mutable reference, so the caller's own object may be altered by
// the call and should not be shared with code that expects it to stay the same. No method has
// default arguments, so each call spells out its filters in full.
class TMARQPlannerDBProvider {
public:
    // Virtual so that deleting a provider through a pointer to this interface also runs the
    // destructor of the concrete class and releases what that class holds.
    virtual ~TMARQPlannerDBProvider() = default;

    // The step under way at the last failure; "" after a success.
    std::string LastAction;
    // The text of the last failure; "" after a success.
    std::string LastError;
    // The call stack of the last failure; kept until the next failure.
    std::string LastErrorStack;

    // Every operation but SetOptions returns 0 done or -1 failed (a few
    // also 104 or 202, as named).
    virtual void SetOptions(const std::string& Text) = 0;
    // 0, or 104 when the file cannot be created.
    virtual int32_t CreateDatabase() = 0;

    // ---- viewer operations ----
    // 0, -1 or 202 (a planner of the product exists already).
    virtual int32_t AddWizard(TMultiOptions& Options, TMARQPlannerList& Planners,
                              TMARQPlanner& Planner, TMARQPlannerData& Data,
                              TMARQPlannerItem& Item) = 0;
    // Has the same signature as DeletePlanner further down, and both take a bare planner ID, so
    // the compiler will not notice one being called in place of the other.
    virtual int32_t DeleteWizard(int32_t PlannerID) = 0;
    virtual int32_t PauseWizard(TMARQPlanner& Planner) = 0;
    virtual int32_t ChangeWizardHost(TMARQPlanner& Planner) = 0;
    virtual int32_t EnterAnswer(TMARQWorkerItem& Worker) = 0;
    // One status covers all three lists: a -1 does not tell which of them was being loaded, and
    // LastAction is where the step is found. IsHost and ShowAll are neighbouring bools, as
    // OperatorName and HostName are neighbouring strings, so swapped arguments compile without a
    // warning.
    virtual int32_t LoadLists(TMARQHostList& Hosts, TMARQPlannerList& Planners,
                              TMARQWorkerItemList& Workers, const std::string& OperatorName,
                              const std::string& HostName, bool IsHost, bool ShowAll) = 0;
    virtual int32_t LoadScreenshots(TMARQWorkerDataList& List, int32_t WorkerID) = 0;
    // Takes its worker IDs as text, so one call can name several workers, whereas LoadScreenshots
    // above takes a single numeric ID.
    virtual int32_t LoadCaptchas(TMARQWorkerCaptList& List, const std::string& WorkerIDs) = 0;
    virtual int32_t LoadHosts(TMARQHostList& List) = 0;
    virtual int32_t AddHost(TMARQHost& Host) = 0;
    virtual int32_t UpdateHost(TMARQHost& Host, bool OnlyTime) = 0;
    virtual int32_t LoadPlanners(TMARQPlannerList& List, const std::string& HostName) = 0;
    virtual int32_t LoadPlannerItems(TMARQPlannerItemList& List, int32_t PlannerID) = 0;
    virtual int32_t UpdatePlannerProgress(TMARQPlanner& Planner) = 0;
    virtual int32_t DeletePlanner(int32_t PlannerID) = 0;
    virtual int32_t LoadWorkers(TMARQWorkerItemList& List, int32_t PlannerID) = 0;
    // Here the item IDs come as a vector of integers, not as the comma-separated text that the
    // ByCSV methods take, so a caller holding one form has to convert it before using the other.
    virtual int32_t HostAddWorker(TMARQWorkerItem& Worker, int32_t PlannerID,
                                  const std::vector<int32_t>& PlannerItemIDs) = 0;
    // A separate entry from the generated UpdateMARQWorkerItemLUT, which takes the same record
    // type. A change to the behaviour of one does not reach the other by itself.
    virtual int32_t UpdateWorkerLUT(TMARQWorkerItem& Worker) = 0;
    virtual int32_t DeleteWorker(int32_t WorkerID) = 0;

    // ---- list loads ----
    virtual int32_t LoadMARQHostsList(TMARQHostList& List, const std::string& HostName,
                                      const std::string& ComputerName,
                                      const std::string& UserName) = 0;
    // The three filters share one type, so their order is the only thing that tells them apart:
    // operator, host, product. LoadMARQHostsList has the same shape with host, computer, user.
    virtual int32_t LoadMARQPlannersList(TMARQPlannerList& List, const std::string& OperatorName,
                                         const std::string& HostName,
                                         const std::string& ProductUIN) = 0;
    // PlannerID and WorkerID each name a single row, while Planners hands over a whole list. The
    // list is a pointer to const, so the call can read the caller's planners but cannot change
    // them.
    virtual int32_t LoadMARQPlannerItemsList(TMARQPlannerItemList& List, int32_t PlannerID,
                                             const TMARQPlannerList* Planners, int32_t WorkerID,
                                             int32_t Status) = 0;
    // Each set of IDs or statuses is one string, so a single call can cover several values, for
    // example "3,7,12" as PlannerIDs. The compiler cannot tell one set from another, which leaves
    // the order of the three strings to the caller.
    virtual int32_t LoadMARQPlannerItemsByCSVList(TMARQPlannerItemList& List,
                                                  const std::string& PlannerIDs,
                                                  const std::string& WorkerIDs,
                                                  const std::string& Statuses) = 0;
    virtual int32_t LoadMARQPlannerDatasList(TMARQPlannerDataList& List, int32_t PlannerID,
                                             const TMARQPlannerList* Planners) = 0;
    virtual int32_t LoadMARQPlannerDatasByCSVList(TMARQPlannerDataList& List,
                                                  const std::string& PlannerIDs) = 0;
    virtual int32_t LoadMARQWorkerItemsList(TMARQWorkerItemList& List, int32_t PlannerID,
                                            const TMARQPlannerList* Planners) = 0;
    virtual int32_t LoadMARQWorkerItemsByCSVList(TMARQWorkerItemList& List,
                                                 const std::string& PlannerIDs) = 0;
    virtual int32_t LoadMARQWorkerCaptsList(TMARQWorkerCaptList& List, int32_t PlannerID,
                                            const TMARQPlannerList* Planners, int32_t WorkerID,
                                            const TMARQWorkerItemList* Workers) = 0;
    virtual int32_t LoadMARQWorkerCaptsByCSVList(TMARQWorkerCaptList& List,
                                                 const std::string& PlannerIDs,
                                                 const std::string& WorkerIDs) = 0;
    virtual int32_t LoadMARQWorkerDatasList(TMARQWorkerDataList& List, int32_t PlannerID,
                                            const TMARQPlannerList* Planners, int32_t WorkerID,
                                            const TMARQWorkerItemList* Workers) = 0;
    virtual int32_t LoadMARQWorkerDatasByCSVList(TMARQWorkerDataList& List,
                                                 const std::string& PlannerIDs,
                                                 const std::string& WorkerIDs) = 0;
    virtual int32_t LoadMARQResultsesList(TMARQResultsList& List, const std::string& ProductUIN,
                                          const std::string& SiteUIN, int32_t ResultCode) = 0;
    // Differs from LoadMARQResultsesList only in the result code, which widens from one integer to
    // a text list. ProductUIN and SiteUIN are still one string each.
    virtual int32_t LoadMARQResultsesByCSVList(TMARQResultsList& List,
                                               const std::string& ProductUIN,
                                               const std::string& SiteUIN,
                                               const std::string& ResultCodes) = 0;

    // ---- table operations ----
#define MARQ_PROVIDER_TABLE_DECL(T, Ts)                               \
    virtual int32_t LoadMARQ##T(TMARQ##T& Record) = 0;                \
    virtual int32_t AddMARQ##T(TMARQ##T& Record) = 0;                 \
    virtual int32_t AddMARQ##Ts(TMARQ##T##List& List) = 0;            \
    virtual int32_t UpdateMARQ##T(TMARQ##T& Record) = 0;              \
    virtual int32_t UpdateMARQ##Ts(TMARQ##T##List& List) = 0;         \
    virtual int32_t DeleteMARQ##T(int32_t ID) = 0;                    \
    virtual int32_t DeleteMARQ##T##ByCSV(const std::string& CSV) = 0; \
    virtual int32_t ClearMARQ##Ts() = 0;
// Pastes the names together, so X(Results, Resultses, NoDump) yields ReloadMARQResultsNoDump,
// UpdateMARQResultsNoDump and UpdateMARQResultsesNoDump. The plural goes into the method name
// only; the list type is built from the singular, as in TMARQResultsList.
#define MARQ_PROVIDER_GROUP_DECL(T, Ts, G)                  \
    virtual int32_t ReloadMARQ##T##G(TMARQ##T& Record) = 0; \
    virtual int32_t UpdateMARQ##T##G(TMARQ##T& Record) = 0; \
    virtual int32_t UpdateMARQ##Ts##G(TMARQ##T##List& List) = 0;
    // Eight tables with eight methods each and eighteen groups with three each give 118 pure
    // virtual methods. One more row in either list therefore adds methods that the concrete
    // provider has to define before it links.
    MARQ_FOR_EACH_TABLE(MARQ_PROVIDER_TABLE_DECL)
    MARQ_FOR_EACH_GROUP(MARQ_PROVIDER_GROUP_DECL)
#undef MARQ_PROVIDER_TABLE_DECL
#undef MARQ_PROVIDER_GROUP_DECL
};

// Its settings key is "MARQPlannerDBPath".
class TMARQPlannerDBDirect : public TDirectDBProvider<TMARQPlannerDBProvider, TMARQPlannerDB> {
public:
    TMARQPlannerDBDirect();
    // Declared here and defined elsewhere because TMARQPlannerDB is still incomplete at this
    // point; an inline body could require its full definition in each file that includes this
    // header. The constructor is kept out of line in the same way.
    ~TMARQPlannerDBDirect() override;

    int32_t CreateDatabase() override;

    int32_t AddWizard(TMultiOptions& Options, TMARQPlannerList& Planners, TMARQPlanner& Planner,
                      TMARQPlannerData& Data, TMARQPlannerItem& Item) override;
    int32_t DeleteWizard(int32_t PlannerID) override;
    int32_t PauseWizard(TMARQPlanner& Planner) override;
    int32_t ChangeWizardHost(TMARQPlanner& Planner) override;
    int32_t EnterAnswer(TMARQWorkerItem& Worker) override;
    int32_t LoadLists(TMARQHostList& Hosts, TMARQPlannerList& Planners,
                      TMARQWorkerItemList& Workers, const std::string& OperatorName,
                      const std::string& HostName, bool IsHost, bool ShowAll) override;
    int32_t LoadScreenshots(TMARQWorkerDataList& List, int32_t WorkerID) override;
    int32_t LoadCaptchas(TMARQWorkerCaptList& List, const std::string& WorkerIDs) override;
    int32_t LoadHosts(TMARQHostList& List) override;
    int32_t AddHost(TMARQHost& Host) override;
    int32_t UpdateHost(TMARQHost& Host, bool OnlyTime) override;
    int32_t LoadPlanners(TMARQPlannerList& List, const std::string& HostName) override;
    int32_t LoadPlannerItems(TMARQPlannerItemList& List, int32_t PlannerID) override;
    int32_t UpdatePlannerProgress(TMARQPlanner& Planner) override;
    int32_t DeletePlanner(int32_t PlannerID) override;
    int32_t LoadWorkers(TMARQWorkerItemList& List, int32_t PlannerID) override;
    int32_t HostAddWorker(TMARQWorkerItem& Worker, int32_t PlannerID,
                          const std::vector<int32_t>& PlannerItemIDs) override;
    int32_t UpdateWorkerLUT(TMARQWorkerItem& Worker) override;
    int32_t DeleteWorker(int32_t WorkerID) override;

    // The filters vary from table to table, so these list loads are written out by hand. A new row
    // in MARQ_FOR_EACH_TABLE does not create one; it has to be added to both classes.
    int32_t LoadMARQHostsList(TMARQHostList& List, const std::string& HostName,
                              const std::string& ComputerName,
                              const std::string& UserName) override;
    int32_t LoadMARQPlannersList(TMARQPlannerList& List, const std::string& OperatorName,
                                 const std::string& HostName,
                                 const std::string& ProductUIN) override;
    int32_t LoadMARQPlannerItemsList(TMARQPlannerItemList& List, int32_t PlannerID,
                                     const TMARQPlannerList* Planners, int32_t WorkerID,
                                     int32_t Status) override;
    int32_t LoadMARQPlannerItemsByCSVList(TMARQPlannerItemList& List, const std::string& PlannerIDs,
                                          const std::string& WorkerIDs,
                                          const std::string& Statuses) override;
    int32_t LoadMARQPlannerDatasList(TMARQPlannerDataList& List, int32_t PlannerID,
                                     const TMARQPlannerList* Planners) override;
    int32_t LoadMARQPlannerDatasByCSVList(TMARQPlannerDataList& List,
                                          const std::string& PlannerIDs) override;
    int32_t LoadMARQWorkerItemsList(TMARQWorkerItemList& List, int32_t PlannerID,
                                    const TMARQPlannerList* Planners) override;
    int32_t LoadMARQWorkerItemsByCSVList(TMARQWorkerItemList& List,
                                         const std::string& PlannerIDs) override;
    int32_t LoadMARQWorkerCaptsList(TMARQWorkerCaptList& List, int32_t PlannerID,
                                    const TMARQPlannerList* Planners, int32_t WorkerID,
                                    const TMARQWorkerItemList* Workers) override;
    int32_t LoadMARQWorkerCaptsByCSVList(TMARQWorkerCaptList& List, const std::string& PlannerIDs,
                                         const std::string& WorkerIDs) override;
    int32_t LoadMARQWorkerDatasList(TMARQWorkerDataList& List, int32_t PlannerID,
                                    const TMARQPlannerList* Planners, int32_t WorkerID,
                                    const TMARQWorkerItemList* Workers) override;
    int32_t LoadMARQWorkerDatasByCSVList(TMARQWorkerDataList& List, const std::string& PlannerIDs,
                                         const std::string& WorkerIDs) override;
    int32_t LoadMARQResultsesList(TMARQResultsList& List, const std::string& ProductUIN,
                                  const std::string& SiteUIN, int32_t ResultCode) override;
    int32_t LoadMARQResultsesByCSVList(TMARQResultsList& List, const std::string& ProductUIN,
                                       const std::string& SiteUIN,
                                       const std::string& ResultCodes) override;

// Must mirror MARQ_PROVIDER_TABLE_DECL line for line. The override keyword turns a differing
// signature into a compile error, and a method left out here stays pure virtual, which makes the
// class impossible to instantiate unless the base template supplies it.
#define MARQ_PROVIDER_TABLE_OVERRIDE(T, Ts)                        \
    int32_t LoadMARQ##T(TMARQ##T& Record) override;                \
    int32_t AddMARQ##T(TMARQ##T& Record) override;                 \
    int32_t AddMARQ##Ts(TMARQ##T##List& List) override;            \
    int32_t UpdateMARQ##T(TMARQ##T& Record) override;              \
    int32_t UpdateMARQ##Ts(TMARQ##T##List& List) override;         \
    int32_t DeleteMARQ##T(int32_t ID) override;                    \
    int32_t DeleteMARQ##T##ByCSV(const std::string& CSV) override; \
    int32_t ClearMARQ##Ts() override;
#define MARQ_PROVIDER_GROUP_OVERRIDE(T, Ts, G)           \
    int32_t ReloadMARQ##T##G(TMARQ##T& Record) override; \
    int32_t UpdateMARQ##T##G(TMARQ##T& Record) override; \
    int32_t UpdateMARQ##Ts##G(TMARQ##T##List& List) override;
    MARQ_FOR_EACH_TABLE(MARQ_PROVIDER_TABLE_OVERRIDE)
    MARQ_FOR_EACH_GROUP(MARQ_PROVIDER_GROUP_OVERRIDE)
#undef MARQ_PROVIDER_TABLE_OVERRIDE
#undef MARQ_PROVIDER_GROUP_OVERRIDE

protected:
    // Comes from the base template and is not part of the provider interface, so code that holds
    // only a TMARQPlannerDBProvider cannot call it.
    void OnReconnect(const char* Why) override;
};
