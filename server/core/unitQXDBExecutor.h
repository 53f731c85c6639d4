// TQXDBClassDirect: the command executor of the database server. Each
// connection slot of the intermediate server owns one for its whole life and
// hands it one decoded request at a time; the executor finds and opens its
// databases (the main profile database, the bound company's profile-section
// database and the planner database), fails over between the database
// folders of the setting "QXRemoteDBPath", keeps a cache of the bound
// company's section names and runs the numbered commands.
//
// The executor itself is used by one request at a time (the slot is
// reserved); executors of different slots run in parallel. Saves, adds,
// deletes and renames of one profile are serialised across all executors of
// the process by a lock per profile identifier, so concurrent clients never
// lose each other's changes and one identifier is never added twice.
//
// The units of the commands: unitQXDBExecutor.cpp (databases, dispatcher,
// profile commands), unitQXDBExecutorSync.cpp (commands 10 and 20),
// unitQXDBExecutorPlanner.cpp (200-203), unitQXDBExecutorFiles.cpp (90, 98,
// 99); unitQXDBExecutorKinds.h holds what tells a product from a company.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/unitQXDBClassDirect.h"
#include "common/unitSharedRoutines.h"
#include "server/core/unitAccountDB.h"
#include "server/core/unitAccountDBPS.h"
#include "server/core/unitAccountDBRecords.h"
#include "server/core/unitMARQPlannerLink.h"
#include "server/core/unitQXDBConcurrency.h"
#include "server/core/unitQXDBUserInfo.h"

class TMultiOptions;
class TOptionsList;
class TStrings;

// Kinds and flags the server writes into a received sync record's State.
inline constexpr int32_t SYNC_KIND_MAIN = 1;
inline constexpr int32_t SYNC_KIND_SITE = 2;
inline constexpr int32_t SYNC_FLAG_RESTRICTED = 16;

// The sync-record routines of commands 10 and 20 (see unitQXDBExecutorSync).
bool BuildTypeFlagsForSyncCommands(TSyncCommandList& Records, TSyncSectionList& Sections);
bool SyncMarkDefaultRestrictions(TSyncCommandList& Records, const TSyncSectionList& Sections);
int32_t CountSyncCommands(int32_t Kind, int32_t Mask, int32_t Value,
                          const TSyncCommandList& Records);
// The matching records' CommandIndex values as ranges "a-b,c"; false for a
// matching record with a negative index.
bool SyncCommandsListToIDList(int32_t Kind, int32_t Mask, int32_t Value, std::string& Text,
                              const TSyncCommandList& Records);
// Position of the client's record for a field; -1 none, -2 section unknown.
int32_t FindSyncCommand(const std::string& SectionName, const std::string& FieldName,
                        const TSyncCommandList& Records, const TSyncSectionList& Sections);
bool ApplySyncrecordsToMO(TMultiOptions* Target, const TSyncCommandList& Records,
                          const TSyncSectionList& Sections, int32_t Kind, bool& Changed);
bool ConvertMOToSyncList(TMultiOptions* Source, TSyncCommandList& Records,
                         TSyncSectionList& Sections);

// A date text of a client ("yyyy-mm-dd[ hh:nn[:ss]]" or "dd-mm-yyyy[ ...]")
// as "yyyy-mm-dd hh:nn:ss"; false when it is not a real date. Empty stays
// empty.
bool NormaliseDateText(const std::string& Text, std::string& Out);

// A path of the dump and file commands: must begin with "{DumpDir}"; the
// placeholders are replaced, '\' becomes '/', and the result must stay
// inside the dump folder once canonicalised, with no symbolic link as its
// last step. Empty when refused (Why says which check refused it).
std::string ResolveDumpPath(const std::string& Path, std::string& Why);

// One dump entry of command 90: a site's six files of a product.
struct TAutoSearchResultData {
    std::string SUIN;
    std::string Pass1, Pass2, Bkm, Lst1, Lst2, Dat;
    double Pass1_D = 0, Pass2_D = 0, Bkm_D = 0, Lst1_D = 0, Lst2_D = 0;
};
using TAutoSearchResultDataList = std::vector<TAutoSearchResultData>;
bool TAutoSearchResultDataListToMO(const TAutoSearchResultDataList& Entries, TMultiOptions* Answer);

// The two transactions of a change over the main and the section database
// (see unitQXDBExecutor.cpp).
struct TBothTransactions;

class TQXDBClassDirect {
public:
    TQXDBClassDirect();
    ~TQXDBClassDirect();
    TQXDBClassDirect(const TQXDBClassDirect&) = delete;
    TQXDBClassDirect& operator=(const TQXDBClassDirect&) = delete;

    // ---- Databases and fail-over --------------------------------------
    bool CheckDatabase(bool Main, bool Sections);
    bool ConnectCompany(const std::string& CompanyUIN);
    std::string GetDBFolder();
    std::string GetCompanyDBFileName(const std::string& Name);
    void CloseDatabases(bool KeepMain);
    bool GetSectionID(const std::string& CompanyUIN, const std::string& SectionName,
                      bool UseTransaction, int32_t& ID);
    bool GetSectionName(const std::string& CompanyUIN, int32_t SectionID, bool UseTransaction,
                        std::string& Name);
    void InvalidateSections() { SectionsComplete = false; }
    // The shared profile-text helpers, in the executor's own signature.
    static void LoadMOFromString(const std::string& Text, TMultiOptions* Target) {
        ::LoadMOFromString(Text, *Target);
    }
    static void SaveMOToString(TMultiOptions* Source, std::string& Text) {
        ::SaveMOToString(*Source, Text);
    }
    // Logged as the caller's own line (see unitClientLog).
    void ShowError(const std::string& Msg, const char* File = __builtin_FILE(),
                   int Line = __builtin_LINE());
    void ShowWarning(const std::string& Msg, const char* File = __builtin_FILE(),
                     int Line = __builtin_LINE());
    // What the running command came to besides its result code (a busy
    // profile, a value too long): started afresh by ProcessCommand and
    // SyncAndSave, complete once they return.
    TCommandOutcome& Outcome() { return FOutcome; }
    const TCommandOutcome& LastOutcome() const { return FOutcome; }

    // ---- Commands -------------------------------------------------------
    // Commands 10 (IsProduct) and 20: 0 done, 1 failed, 3 refused, or the
    // code of a failed profile-section write. Request becomes the answer.
    int32_t SyncAndSave(TMultiOptions* Request, bool IsProduct, const TUserInfo& User);
    // Every other command: 0 done, 1 failed, 2 unknown number, 3 refused.
    int32_t ProcessCommand(TMultiOptions* Request, int32_t Command, const TUserInfo& User);

    int32_t LoadProductFromDBToMO(const std::string& CompanyUIN, const std::string& ProductUIN,
                                  int32_t& SectionsTimeStamp, int32_t& MainRecordRevision,
                                  TMultiOptions* Target);
    int32_t LoadCompanyFromDBToMO(const std::string& CompanyUIN, TMultiOptions* Target,
                                  int32_t& SectionsTimeStamp, int32_t& MainRecordRevision);
    int32_t AddProductToDB(TMultiOptions* Profile, int32_t& ID);
    int32_t AddCompanyToDB(TMultiOptions* Profile, int32_t& ID);
    int32_t DeleteProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN);
    int32_t DeleteCompanyFromDB(const std::string& CompanyUIN);
    int32_t CreateMainDatabase();

    bool OpenPlannerDB();
    int32_t AP_LoadResults(TNamedObjectList* List, const std::string& ProductUIN,
                           const std::string& SiteUIN, const std::string& FromTime,
                           const std::string& ToTime, const std::string& Filter1,
                           const std::string& Filter2, int32_t FirstItem, int32_t ItemsCount,
                           bool IncludeLogs, bool IncludeDumps);
    int32_t AP_DeleteResults(const std::string& IDs, const std::string& BeforeTime);
    int32_t AP_LoadResultsByPlannersID(TNamedObjectList* List, const std::string& PlannersID,
                                       const std::string& ProductUIN, bool IncludeLogs,
                                       bool IncludeDumps);
    int32_t AP_LoadResultsByProductUIN(TNamedObjectList* List, const std::string& ProductUIN);

    int32_t AS_GetDumpList(const std::string& ProductUIN, const TStrings& Sites,
                           TAutoSearchResultDataList& Entries);
    int32_t SendFilesToClient(TMultiOptions* Request);
    int32_t ReciveFilesToServer(TMultiOptions* Request);

    // ---- State ----------------------------------------------------------
    std::string MainDBPath;
    std::string CompanyDBPath;
    TDBProfileSectionsList Sections;
    bool SectionsComplete = false;
    std::string SectionsCompany;
    int32_t PathCount = 0;
    int32_t PathIndex = 0;
    // Monotonic milliseconds (Clock); 0 = never.
    uint64_t FailoverStartTick = 0;
    uint64_t ReservedNoticeTick = 0;
    std::unique_ptr<TAccountDB> DB;
    std::unique_ptr<TAccountDBPS> DBPS;
    // Null when the program installed no planner factory.
    std::unique_ptr<IMARQPlannerDB> PlannerDB;
    // The server has no dialogs: errors and warnings always go to the log;
    // the switches are kept for callers that set them.
    bool ShowErrors = true;
    bool ShowWarnings = true;
    std::string ProfileTag;

    // The clock of the fail-over and retry spans (monotonic milliseconds)
    // and the retry limits of a database that does not open; tests shorten
    // them.
    std::function<uint64_t()> Clock;
    uint32_t OpenRetryLimitMs = 15000;
    uint32_t OpenRetryPauseMs = 1000;

    // Set by the pool that owns the executor: the pool's other executors
    // let go of the company database file Path, at once when idle, else
    // once their command is done. The number of them that held it or may
    // hold it; unset, none does. A file is only dropped or made anew when
    // no attachment of the process holds one of its name: the engine
    // refuses the drop, and while an attachment holds a file of that name
    // that was moved aside, no new one can be made and every open of the
    // name reaches the old file.
    std::function<int32_t(const std::string& Path)> ReleaseCompanyFileElsewhere;
    // How long a drop or a new file of a company's database waits for the
    // other executors to let the old one go, and how long their opens of
    // the file wait meanwhile: until the deadline of the change's profile
    // lock (a slot may wait that long for the lock, so it may hold the file
    // that long), else the profile lock's time-out from now.
    std::chrono::steady_clock::time_point CompanyFileReleaseDeadline() const;
    // Set by TProfileLock: when the running change's wait for its locks
    // gives up.
    std::chrono::steady_clock::time_point ChangeDeadline{};
    // Whether the open company database is still the file its path names.
    // The embedded engine writes on through its open handle to a file that
    // was removed (or replaced) meanwhile, and everything it is given then
    // is lost with the handle: a change is not acknowledged unless its file
    // is still there. True when not known (no file open, a database on a
    // Firebird server).
    bool CompanyFileStillThere();
    // Closes the company database, if open, and lets its file go.
    void CloseCompanyQuietly();

    // Largest answer text a command builds: the frame limit of the protocol
    // (tests lower it).
    static size_t MaxAnswerSize();
    static void SetMaxAnswerSize(size_t Bytes);
    // Largest file command 98 sends or command 99 stores.
    static constexpr size_t MaxTransferFileSize = 32u * 1024u * 1024u;

private:
    enum class TOpenTarget { Main, Company };
    // Tries Open on Path with the retry rule; logs each try. The last
    // result code is returned (0 = open).
    int32_t OpenWithRetries(const std::string& Path, const char* NegativeText,
                            const std::function<int32_t()>& Open);
    // Walks the folder entries for one database (main or company).
    bool OpenOverEntries(TOpenTarget Target, const std::string& CompanyName);
    void CloseMainQuietly();
    // Opens the company database Path once no other executor is dropping
    // or making a file of that name.
    int32_t OpenCompanyDatabase(const std::string& Path);
    // Enters Path (TCompanyFiles) before it is opened or made, leaving the
    // file entered before; false when another executor still dropped or
    // made it at Deadline. LeaveCompanyFile follows every close, so that a
    // drop elsewhere waits only while this executor may have it open.
    bool EnterCompanyFile(const std::string& Path, std::chrono::steady_clock::time_point Deadline);
    void LeaveCompanyFile();
    std::string FEnteredCompanyFile;
    // Notes which file the open company database is (after an open or a
    // creation); forgets it when none is open.
    void NoteCompanyFile();
    bool FCompanyFileKnown = false;
    uint64_t FCompanyFileDevice = 0;
    uint64_t FCompanyFileInode = 0;
    // Loads the section cache for CompanyUIN when asked; false on failure.
    bool ReloadSections(const std::string& CompanyUIN, bool UseTransaction);
    bool PrepareSectionCache(const std::string& CompanyUIN);
    // The first cached section of CompanyUIN that Match accepts: the cache
    // is loaded first when it holds another company's sections, and again
    // when it was incomplete. Null when none matched, or when a load failed
    // (LoadFailed).
    const TDBProfileSections* FindCachedSection(
        const std::string& CompanyUIN, bool UseTransaction,
        const std::function<bool(const TDBProfileSections&)>& Match, bool& LoadFailed);

    int32_t RunCommand(TMultiOptions* Request, int32_t Command, const TUserInfo& User,
                       TOptionsList* General);
    int32_t SyncAndSaveOutcome(TMultiOptions* Request, bool IsProduct, const TUserInfo& User);
    int32_t SyncAndSaveLocked(TMultiOptions* Request, bool IsProduct, const TUserInfo& User);
    // The rows of a new product or company, inside the change that Both
    // frames; 0 or a failure code. General is Profile's general section.
    int32_t AddProductRows(TMultiOptions* Profile, TOptionsList* General, int32_t& ID,
                           TBothTransactions& Both);
    int32_t AddCompanyRows(TMultiOptions* Profile, TOptionsList* General, int32_t& ID,
                           TBothTransactions& Both);
    int32_t CommandPlanner(TMultiOptions* Request, int32_t Command, TOptionsList* General);
    int32_t CommandFiles(TMultiOptions* Request, int32_t Command, TOptionsList* General);
    int32_t LoadResultsInto(TMultiOptions* Request, TNamedObjectList* List);

    uint64_t Now() const;
    // Starts the outcome of a command afresh; Finish completes it with the
    // command's code and what the databases refused.
    void StartOutcome();
    int32_t FinishOutcome(int32_t Status);

    TCommandOutcome FOutcome;
};
