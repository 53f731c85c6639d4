#include "server/planner/unitMARQPlannerDBProviders.h"

#include "base/unitExceptions.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
#include "server/planner/unitMARQPlannerDB.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Wizards of one product on one database run one at a time in this process,
// so the second one sees the first one's planner instead of racing past the
// check (every module instance has a connection of its own).
class TProductLocks {
public:
    static TProductLocks& Instance() {
        static TProductLocks locks;
        return locks;
    }
    void Acquire(const std::string& Key) {
        std::unique_lock<std::mutex> lock(FLock);
        FFree.wait(lock, [&] { return FBusy.count(Key) == 0; });
        FBusy.insert(Key);
    }
    void Release(const std::string& Key) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FBusy.erase(Key);
        }
        FFree.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FFree;
    std::set<std::string> FBusy;
};

class TProductLock {
public:
    explicit TProductLock(std::string Key) : FKey(std::move(Key)) {
        TProductLocks::Instance().Acquire(FKey);
    }
    ~TProductLock() { TProductLocks::Instance().Release(FKey); }
    TProductLock(const TProductLock&) = delete;
    TProductLock& operator=(const TProductLock&) = delete;

private:
    std::string FKey;
};

}  // namespace

TMARQPlannerDBDirect::TMARQPlannerDBDirect()
    : TDirectDBProvider({"TMARQPlannerDBDirect", "MARQPlannerDBPath", "PrepareDB: "}) {}

TMARQPlannerDBDirect::~TMARQPlannerDBDirect() = default;

int32_t TMARQPlannerDBDirect::CreateDatabase() {
    return FDB->CreateDatabase(FDatabasePath) != 0 ? errCannotCreateFile : 0;
}

void TMARQPlannerDBDirect::OnReconnect(const char* Why) {
    WriteExceptionLog(std::string("Reconnect by ") + Why);
}

// ---------------------------------------------------------------- viewer

int32_t TMARQPlannerDBDirect::DeleteWizard(int32_t PlannerID) {
    return Uniform("DeleteMARQPlanner", [&] { return FDB->DeleteMARQPlanner(PlannerID, true); });
}

int32_t TMARQPlannerDBDirect::PauseWizard(TMARQPlanner& Planner) {
    return Uniform("UpdateMARQPlannerPaused",
                   [&] { return FDB->UpdateMARQPlannerPaused(Planner, true); });
}

int32_t TMARQPlannerDBDirect::ChangeWizardHost(TMARQPlanner& Planner) {
    return Uniform("UpdateMARQPlannerHost",
                   [&] { return FDB->UpdateMARQPlannerHost(Planner, true); });
}

int32_t TMARQPlannerDBDirect::EnterAnswer(TMARQWorkerItem& Worker) {
    return Uniform("UpdateMARQWorkerItemAnswer",
                   [&] { return FDB->UpdateMARQWorkerItemAnswer(Worker, true); });
}

int32_t TMARQPlannerDBDirect::LoadScreenshots(TMARQWorkerDataList& List, int32_t WorkerID) {
    return Uniform(
        "LoadMARQWorkerDatas",
        [&] { return FDB->LoadMARQWorkerDatas(List, -1, nullptr, WorkerID, nullptr); }, false);
}

int32_t TMARQPlannerDBDirect::LoadCaptchas(TMARQWorkerCaptList& List,
                                           const std::string& WorkerIDs) {
    return Uniform(
        "LoadMARQWorkerCapts", [&] { return FDB->LoadMARQWorkerCaptsByCSV(List, "", WorkerIDs); },
        false);
}

int32_t TMARQPlannerDBDirect::AddHost(TMARQHost& Host) {
    return Uniform("AddMARQHost", [&] { return FDB->AddMARQHost(Host, true); });
}

int32_t TMARQPlannerDBDirect::UpdateHost(TMARQHost& Host, bool OnlyTime) {
    if (OnlyTime)
        return Uniform("UpdateMARQHostLastUpdate",
                       [&] { return FDB->UpdateMARQHostLastUpdate(Host, true); });
    return Uniform("UpdateMARQHost", [&] { return FDB->UpdateMARQHost(Host, true); });
}

int32_t TMARQPlannerDBDirect::LoadPlanners(TMARQPlannerList& List, const std::string& HostName) {
    return Uniform("LoadMARQPlanners",
                   [&] { return FDB->LoadMARQPlanners(List, "", HostName, ""); });
}

int32_t TMARQPlannerDBDirect::LoadPlannerItems(TMARQPlannerItemList& List, int32_t PlannerID) {
    return Uniform("LoadMARQPlannerItems",
                   [&] { return FDB->LoadMARQPlannerItems(List, PlannerID, nullptr, -1, -1); });
}

int32_t TMARQPlannerDBDirect::UpdatePlannerProgress(TMARQPlanner& Planner) {
    return Uniform("UpdateMARQPlannerProgress",
                   [&] { return FDB->UpdateMARQPlannerProgress(Planner, true); });
}

int32_t TMARQPlannerDBDirect::DeletePlanner(int32_t PlannerID) {
    return Uniform("DeleteMARQPlanner", [&] { return FDB->DeleteMARQPlanner(PlannerID, true); });
}

int32_t TMARQPlannerDBDirect::LoadWorkers(TMARQWorkerItemList& List, int32_t PlannerID) {
    return Uniform("LoadMARQWorkerItems",
                   [&] { return FDB->LoadMARQWorkerItems(List, PlannerID, nullptr); });
}

int32_t TMARQPlannerDBDirect::UpdateWorkerLUT(TMARQWorkerItem& Worker) {
    ClearTexts();
    if (!PrepareDB()) return -1;
    // The stamp is advisory: a refused update is not the worker's failure.
    FDB->UpdateMARQWorkerItemLUT(Worker, true);
    return 0;
}

int32_t TMARQPlannerDBDirect::DeleteWorker(int32_t WorkerID) {
    return Uniform("DeleteMARQWorkerItem",
                   [&] { return FDB->DeleteMARQWorkerItem(WorkerID, true); });
}

int32_t TMARQPlannerDBDirect::LoadLists(TMARQHostList& Hosts, TMARQPlannerList& Planners,
                                        TMARQWorkerItemList& Workers,
                                        const std::string& OperatorName,
                                        const std::string& HostName, bool IsHost, bool ShowAll) {
    ClearTexts();
    if (!PrepareDB()) return -1;
    try {
        LastAction = "Viewer: Loading hosts list";
        Hosts.Clear();
        int rc = FDB->LoadMARQHosts(Hosts, "", "", "");
        if (rc != 0) return Failed("LoadMARQHost", rc, false);
        LastAction = "Viewer: Loading planners list";
        Planners.Clear();
        rc = FDB->LoadMARQPlanners(Planners, ShowAll ? "" : OperatorName, IsHost ? HostName : "",
                                   "");
        if (rc != 0) return Failed("LoadMARQPlanners", rc, false);
        LastAction = "Viewer: Loading workers list";
        Workers.Clear();
        rc = FDB->LoadMARQWorkerItems(Workers, -1, &Planners);
        if (rc != 0) return Failed("LoadMARQWorkerItems", rc, false);
        LastAction.clear();
        return 0;
    } catch (const std::exception& e) {
        SetLastError(e.what());
        return -1;
    }
}

int32_t TMARQPlannerDBDirect::LoadHosts(TMARQHostList& List) {
    ClearTexts();
    if (!PrepareDB()) return -1;
    const int rc = FDB->LoadMARQHosts(List, "", "", "");
    if (rc != 0) return Failed("LoadMARQHosts", rc, true);
    const double now = Now();
    for (int32_t i = List.GetCount() - 1; i >= 0; --i) {
        TMARQHost* h = List.Items(i);
        if (h->UpdatedAt + 3 < now) {
            FDB->DeleteMARQHost(h->ID, true);
            List.Delete(i, true);
        }
    }
    return 0;
}

int32_t TMARQPlannerDBDirect::AddWizard(TMultiOptions& Options, TMARQPlannerList& Planners,
                                        TMARQPlanner& Planner, TMARQPlannerData& Data,
                                        TMARQPlannerItem& Item) {
    ClearTexts();
    if (!PrepareDB()) return -1;
    TOptionsList* general = nullptr;
    for (int i = 0; i < Options.Count(); ++i)
        if (Options.Items(i)->UIN() == "General") {
            general = Options.Items(i);
            break;
        }
    if (!general) {
        SetLastError("Incorrect data. Section [General] not found");
        return -1;
    }
    const std::string product = general->Items("ProductUIN");
    if (product.empty()) {
        SetLastError("Incorrect data. Product UIN not specified");
        return -1;
    }
    TProductLock productLock(FDatabasePath + "\n" + product);
    Planners.Clear();
    int rc = FDB->LoadMARQPlanners(Planners, "", "", product);
    if (rc != 0) return Failed("LoadMARQPlanners", rc, true);
    if (Planners.GetCount() > 0) {
        SetLastError("LoadMARQPlanners: Operation Already Running");
        return errOperationAlreadyRunning;
    }
    bool started = false;
    auto fail = [&](const char* Name, int Value) {
        Failed(Name, Value, true);
        FDB->RollbackTransaction();
        return -1;
    };
    try {
        FDB->StartTransaction(false);
        started = true;
        // The records are reused from request to request: nothing of an
        // earlier request may reach the new rows.
        Planner.ClearFields();
        Planner.UIN.clear();
        Planner.LoadFromStrings(general, true);
        Planner.AddedAt = Now();
        Planner.LUT = int32_t(GetTickCount());
        Planner.IsPaused = 0;
        Planner.ID = -1;
        rc = FDB->AddMARQPlanner(Planner, false);
        if (rc != 0) return fail("AddMARQPlanner", rc);

        Data.ClearFields();
        Data.UIN.clear();
        Data.ID = -1;
        Data.PlannerID = Planner.ID;
        for (int i = 0; i < general->Count(); ++i) Data.Options += general->Get(i) + "\r\n";
        rc = FDB->AddMARQPlannerData(Data, false);
        if (rc != 0) return fail("AddMARQPlannerData", rc);

        for (int s = 0; s < Options.Count(); ++s) {
            TOptionsList* site = Options.Items(s);
            if (site->UIN() == "General") continue;
            Item.ClearFields();
            Item.UIN.clear();
            const std::string status = site->Items("SiteStatus");
            int32_t value = 0;
            if (!status.empty() && !TryDecimalToInt(status, value))
                throw EConvertError("'" + status + "' is not a valid integer value");
            Item.Status = value;
            Item.SiteUIN = site->Items("SiteUIN");
            Item.SiteName = site->Items("SiteName");
            Item.MARQFilename = site->Items("MARQFilename");
            Item.SiteFilename = site->Items("SiteFilename");
            Item.SiteLanguage = site->Items("SiteLanguage");
            Item.SiteCategory = site->Items("SiteCategory");
            Item.ProgramCategory = site->Items("ProductCategory");
            Item.PlannerID = Planner.ID;
            Item.WorkerID = 0;
            Item.ID = -1;
            rc = FDB->AddMARQPlannerItem(Item, false);
            if (rc != 0) return fail("AddMARQPlannerItem", rc);
            std::this_thread::yield();
        }
        return FDB->CommitTransaction() ? 0 : -1;
    } catch (const std::exception& e) {
        if (started) FDB->RollbackTransaction();
        SetLastError(e.what());
        return -1;
    }
}

int32_t TMARQPlannerDBDirect::HostAddWorker(TMARQWorkerItem& Worker, int32_t PlannerID,
                                            const std::vector<int32_t>& PlannerItemIDs) {
    ClearTexts();
    if (!PrepareDB()) return -1;
    auto fail = [&](const char* Name, int Value) {
        Failed(Name, Value, true);
        FDB->RollbackTransaction();
        Worker.ID = -1;
        return -1;
    };
    try {
        FDB->StartTransaction(false);
        Worker.ID = -1;
        Worker.PlannerID = PlannerID;
        Worker.ProgressMax = Worker.ProgressPos = Worker.SubmittedCount = 0;
        Worker.SkippedCount = Worker.FailedCount = Worker.QuestionType = 0;
        Worker.Question.clear();
        Worker.Answer.clear();
        Worker.StartedAt = Now();
        Worker.LUT = int32_t(GetTickCount());
        Worker.CLUT = Worker.DLUT = 0;
        int rc = FDB->AddMARQWorkerItem(Worker, false);
        if (rc != 0) return fail("AddMARQWorkerItem", rc);

        TMARQWorkerCapt capt;
        capt.PlannerID = PlannerID;
        capt.WorkerID = Worker.ID;
        rc = FDB->AddMARQWorkerCapt(capt, false);
        if (rc != 0) return fail("AddMARQWorkerCapt", rc);

        TMARQWorkerData data;
        data.PlannerID = PlannerID;
        data.WorkerID = Worker.ID;
        rc = FDB->AddMARQWorkerData(data, false);
        if (rc != 0) return fail("AddMARQWorkerData", rc);

        for (int32_t id : PlannerItemIDs) {
            TMARQPlannerItem item;
            item.ID = id;
            item.PlannerID = PlannerID;
            item.WorkerID = Worker.ID;
            rc = FDB->UpdateMARQPlannerItemWorker(item, false);
            if (rc != 0) return fail("UpdateMARQPlannerItemWorker", rc);
        }
        if (!FDB->CommitTransaction()) {
            Worker.ID = -1;
            return -1;
        }
        return 0;
    } catch (const std::exception&) {
        FDB->RollbackTransaction();
        FPrevDBOperationFailed = true;
        Worker.ID = -1;
        WriteExceptionLog("Exception in TMARQPlannerDBDirect.HostAddWorker");
        return -1;
    }
}

// ---------------------------------------------------------------- list loads

int32_t TMARQPlannerDBDirect::LoadMARQHostsList(TMARQHostList& List, const std::string& HostName,
                                                const std::string& ComputerName,
                                                const std::string& UserName) {
    return Uniform("LoadMARQHostsList",
                   [&] { return FDB->LoadMARQHosts(List, HostName, ComputerName, UserName); });
}

int32_t TMARQPlannerDBDirect::LoadMARQPlannersList(TMARQPlannerList& List,
                                                   const std::string& OperatorName,
                                                   const std::string& HostName,
                                                   const std::string& ProductUIN) {
    return Uniform("LoadMARQPlannersList",
                   [&] { return FDB->LoadMARQPlanners(List, OperatorName, HostName, ProductUIN); });
}

int32_t TMARQPlannerDBDirect::LoadMARQPlannerItemsList(TMARQPlannerItemList& List,
                                                       int32_t PlannerID,
                                                       const TMARQPlannerList* Planners,
                                                       int32_t WorkerID, int32_t Status) {
    return Uniform("LoadMARQPlannerItemsList", [&] {
        return FDB->LoadMARQPlannerItems(List, PlannerID, Planners, WorkerID, Status);
    });
}

int32_t TMARQPlannerDBDirect::LoadMARQPlannerItemsByCSVList(TMARQPlannerItemList& List,
                                                            const std::string& PlannerIDs,
                                                            const std::string& WorkerIDs,
                                                            const std::string& Statuses) {
    return Uniform("LoadMARQPlannerItemsByCSVList", [&] {
        return FDB->LoadMARQPlannerItemsByCSV(List, PlannerIDs, WorkerIDs, Statuses);
    });
}

int32_t TMARQPlannerDBDirect::LoadMARQPlannerDatasList(TMARQPlannerDataList& List,
                                                       int32_t PlannerID,
                                                       const TMARQPlannerList* Planners) {
    return Uniform("LoadMARQPlannerDatasList",
                   [&] { return FDB->LoadMARQPlannerDatas(List, PlannerID, Planners); });
}

int32_t TMARQPlannerDBDirect::LoadMARQPlannerDatasByCSVList(TMARQPlannerDataList& List,
                                                            const std::string& PlannerIDs) {
    return Uniform("LoadMARQPlannerDatasByCSVList",
                   [&] { return FDB->LoadMARQPlannerDatasByCSV(List, PlannerIDs); });
}

int32_t TMARQPlannerDBDirect::LoadMARQWorkerItemsList(TMARQWorkerItemList& List, int32_t PlannerID,
                                                      const TMARQPlannerList* Planners) {
    return Uniform("LoadMARQWorkerItemsList",
                   [&] { return FDB->LoadMARQWorkerItems(List, PlannerID, Planners); });
}

int32_t TMARQPlannerDBDirect::LoadMARQWorkerItemsByCSVList(TMARQWorkerItemList& List,
                                                           const std::string& PlannerIDs) {
    return Uniform("LoadMARQWorkerItemsByCSVList",
                   [&] { return FDB->LoadMARQWorkerItemsByCSV(List, PlannerIDs); });
}

int32_t TMARQPlannerDBDirect::LoadMARQWorkerCaptsList(TMARQWorkerCaptList& List, int32_t PlannerID,
                                                      const TMARQPlannerList* Planners,
                                                      int32_t WorkerID,
                                                      const TMARQWorkerItemList* Workers) {
    return Uniform("LoadMARQWorkerCaptsList", [&] {
        return FDB->LoadMARQWorkerCapts(List, PlannerID, Planners, WorkerID, Workers);
    });
}

int32_t TMARQPlannerDBDirect::LoadMARQWorkerCaptsByCSVList(TMARQWorkerCaptList& List,
                                                           const std::string& PlannerIDs,
                                                           const std::string& WorkerIDs) {
    return Uniform("LoadMARQWorkerCaptsByCSVList",
                   [&] { return FDB->LoadMARQWorkerCaptsByCSV(List, PlannerIDs, WorkerIDs); });
}

int32_t TMARQPlannerDBDirect::LoadMARQWorkerDatasList(TMARQWorkerDataList& List, int32_t PlannerID,
                                                      const TMARQPlannerList* Planners,
                                                      int32_t WorkerID,
                                                      const TMARQWorkerItemList* Workers) {
    return Uniform("LoadMARQWorkerDatasList", [&] {
        return FDB->LoadMARQWorkerDatas(List, PlannerID, Planners, WorkerID, Workers);
    });
}

int32_t TMARQPlannerDBDirect::LoadMARQWorkerDatasByCSVList(TMARQWorkerDataList& List,
                                                           const std::string& PlannerIDs,
                                                           const std::string& WorkerIDs) {
    return Uniform("LoadMARQWorkerDatasByCSVList",
                   [&] { return FDB->LoadMARQWorkerDatasByCSV(List, PlannerIDs, WorkerIDs); });
}

int32_t TMARQPlannerDBDirect::LoadMARQResultsesList(TMARQResultsList& List,
                                                    const std::string& ProductUIN,
                                                    const std::string& SiteUIN,
                                                    int32_t ResultCode) {
    return Uniform("LoadMARQResultsesList",
                   [&] { return FDB->LoadMARQResultses(List, ProductUIN, SiteUIN, ResultCode); });
}

int32_t TMARQPlannerDBDirect::LoadMARQResultsesByCSVList(TMARQResultsList& List,
                                                         const std::string& ProductUIN,
                                                         const std::string& SiteUIN,
                                                         const std::string& ResultCodes) {
    return Uniform("LoadMARQResultsesByCSVList", [&] {
        return FDB->LoadMARQResultsesByCSV(List, ProductUIN, SiteUIN, ResultCodes);
    });
}

// ---------------------------------------------------------------- tables

#define MARQ_PROVIDER_TABLE_IMPL(T, Ts)                                                          \
    int32_t TMARQPlannerDBDirect::LoadMARQ##T(TMARQ##T& Record) {                                \
        return Uniform("LoadMARQ" #T, [&] { return FDB->LoadMARQ##T(Record); });                 \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::AddMARQ##T(TMARQ##T& Record) {                                 \
        return Uniform("AddMARQ" #T, [&] { return FDB->AddMARQ##T(Record, true); });             \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::AddMARQ##Ts(TMARQ##T##List& List) {                            \
        return Uniform("AddMARQ" #Ts, [&] { return FDB->AddMARQ##Ts(List, true); });             \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::UpdateMARQ##T(TMARQ##T& Record) {                              \
        return Uniform("UpdateMARQ" #T, [&] { return FDB->UpdateMARQ##T(Record, true); });       \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::UpdateMARQ##Ts(TMARQ##T##List& List) {                         \
        return Uniform("UpdateMARQ" #Ts, [&] { return FDB->UpdateMARQ##Ts##List(List, true); }); \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::DeleteMARQ##T(int32_t ID) {                                    \
        return Uniform("DeleteMARQ" #T, [&] { return FDB->DeleteMARQ##T(ID, true); });           \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::DeleteMARQ##T##ByCSV(const std::string& CSV) {                 \
        return Uniform("DeleteMARQ" #T "ByCSV",                                                  \
                       [&] { return FDB->DeleteMARQ##T##ByCSV(CSV, true); });                    \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::ClearMARQ##Ts() {                                              \
        return Uniform("ClearMARQ" #Ts, [&] { return FDB->ClearMARQ##Ts(true); });               \
    }
#define MARQ_PROVIDER_GROUP_IMPL(T, Ts, G)                                                       \
    int32_t TMARQPlannerDBDirect::ReloadMARQ##T##G(TMARQ##T& Record) {                           \
        return Uniform("ReloadMARQ" #T #G, [&] { return FDB->ReloadMARQ##T##G(Record, true); }); \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::UpdateMARQ##T##G(TMARQ##T& Record) {                           \
        return Uniform("UpdateMARQ" #T #G, [&] { return FDB->UpdateMARQ##T##G(Record, true); }); \
    }                                                                                            \
    int32_t TMARQPlannerDBDirect::UpdateMARQ##Ts##G(TMARQ##T##List& List) {                      \
        return Uniform("UpdateMARQ" #Ts #G,                                                      \
                       [&] { return FDB->UpdateMARQ##Ts##List##G(List, true); });                \
    }
MARQ_FOR_EACH_TABLE(MARQ_PROVIDER_TABLE_IMPL)
MARQ_FOR_EACH_GROUP(MARQ_PROVIDER_GROUP_IMPL)
#undef MARQ_PROVIDER_TABLE_IMPL
#undef MARQ_PROVIDER_GROUP_IMPL
