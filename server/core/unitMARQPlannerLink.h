#pragma once
// The few planner-database operations that the command executor uses: open,
// close and create the database, read submission results and delete them.
// The server core never links the planner library; the planner implements
// this interface and the server program installs a factory for it, so the
// dependency between the two libraries keeps pointing one way.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/unitNamedObject.h"

class IMARQPlannerDB {
public:
    virtual ~IMARQPlannerDB() = default;

    // True when the connection exists and is open; false on any failure.
    virtual bool IsConnected() = 0;
    // 0 connected, -1 still not connected afterwards, 2 on an exception.
    virtual int32_t OpenDatabase(const std::string& Path) = 0;
    // Closes an open connection; never throws; the object can open again.
    virtual void CloseDatabase() = 0;
    // 0 done, 1 the file cannot be created, 5 a statement failed.
    virtual int32_t CreateDatabase(const std::string& Path) = 0;
    // Whether the last open or create failed so that no retry can mend it,
    // and why ("" when unknown).
    virtual bool LastFailureFinal() const { return false; }
    virtual std::string LastFailure() const { return {}; }

    // An empty list of the results record class (TMARQResults), owned by the
    // caller; the load operations below append to such a list only.
    virtual std::unique_ptr<TNamedObjectList> NewResultsList() = 0;

    // Filtered and paged form: every non-empty condition applies; rows
    // FirstItem..FirstItem+ItemsCount-1 when both are at least 1. 0 or -1.
    virtual int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN,
                                      const std::string& SiteUIN, const std::string& FromTime,
                                      const std::string& ToTime, const std::string& Filter1,
                                      const std::string& Filter2, int32_t FirstItem,
                                      int32_t ItemsCount, bool IncludeLogs, bool IncludeDumps) = 0;
    // Planners form: results of the comma-separated PlannerIDs. 0 or -1.
    virtual int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& PlannerIDs,
                                      const std::string& ProductUIN, bool IncludeLogs,
                                      bool IncludeDumps) = 0;
    // Latest result per site of one product (SiteUIN, ResultCode, Status
    // only); -1 at once for an empty ProductUIN.
    virtual int32_t LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN) = 0;

    // Deletes the results whose ID is in the comma-separated IDs (when not
    // empty), then those saved before BeforeDate (when not empty); in a write
    // transaction of its own when UseTransaction. 0 or -1.
    virtual int32_t DeleteMARQResults(const std::string& IDs, bool UseTransaction,
                                      const std::string& BeforeDate) = 0;
};

using TMARQPlannerDBFactory = std::function<std::unique_ptr<IMARQPlannerDB>()>;

// Installed once by the server program before the listener starts (tests
// install their own). Thread-safe.
void SetMARQPlannerDBFactory(TMARQPlannerDBFactory Factory);
// A new, unconnected planner database object; nullptr when no factory is
// installed (the executor then fails its planner commands with its error).
std::unique_ptr<IMARQPlannerDB> NewMARQPlannerDB();

// The planner library's part of the server's start and stop: Start makes
// its database files in the background (given the settings text), Finish
// waits for that work. Installed once by the server program, like the
// factory; either may be empty. Thread-safe.
struct TPlannerStartup {
    std::function<void(const std::string& SettingsText)> Start;
    std::function<void()> Finish;
};
void SetPlannerStartup(TPlannerStartup Startup);
// Run by the service when it starts (before the listener) and when it stops
// (after the listener is gone); nothing when none is installed.
void StartPlannerStartup(const std::string& SettingsText);
void FinishPlannerStartup();
