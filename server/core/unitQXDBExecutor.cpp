#include "server/core/unitQXDBExecutor.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "base/unitExceptions.h"
#include "base/unitLog.h"
#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "platform/db/FIBEngine.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitClientLog.h"
#include "server/core/unitQXDBExecutorKinds.h"
#include "server/core/unitServerEnv.h"
#include "server/core/unitServerLimits.h"

namespace {

// Lines a client's request causes are counted, not each written (see
// unitClientLog); the kind of a line is the place that writes it.
void Log(const std::string& Text, const char* File = __builtin_FILE(),
         int Line = __builtin_LINE()) {
    ServerLog(Text, File, Line);
}

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// A database path the embedded engine opens in this process (not
// "host:path" on a Firebird server, where a missing file may yet appear).
bool IsLocalDBPath(const std::string& Path) {
    return !FIBIsRemotePath(Path);
}

// The file part of a path written with either separator.
std::string FileNamePart(const std::string& Path) {
    const size_t p = Path.find_last_of("/\\");
    return p == std::string::npos ? Path : Path.substr(p + 1);
}

// Escaped options line of a stored field.
std::string FieldLine(const std::string& Name, const std::string& Value) {
    return Name + "=" + EncodeOptionValue(Value);
}

// Removes from General the keys that are never stored: run-time flags, the
// extension text and the revision.
void StripUnstoredKeys(TOptionsList* General, const char* RevisionKey) {
    for (int i = General->Count() - 1; i >= 0; --i)
        if (General->Names(i).rfind("Runtime/", 0) == 0) General->Delete(i);
    General->SetItems("Extensions", "");
    General->SetItems(RevisionKey, "");
}

// A copy of the main-record sections of Profile.
void CopyMainSections(TMultiOptions* Profile, TMultiOptions& Main) {
    for (int i = 0; i < Profile->Count(); ++i) {
        TOptionsList* s = Profile->Items(i);
        if (IsSiteSection(s->UIN())) continue;
        Main.AddItem2(s->UIN())->Assign(*s);
    }
}

// Rolls back a transaction the operation started; its own failure is logged
// and dropped, the operation's failure is what counts.
void RollbackQuietly(TAccountDBBase* DB, bool Started) {
    if (!Started || !DB) return;
    try {
        DB->RollbackTransaction();
    } catch (const std::exception& e) {
        Log(std::string("[Error] Rollback failed: ") + e.what());
    }
}

// Commits the main database's transaction, then the section database's one;
// 0, or 5 when a commit failed. After a failed main commit the section work
// is rolled back too; MainKept tells whether the main work stays committed
// although the section commit failed.
int32_t CommitBoth(TAccountDBBase* Main, TAccountDBBase* Sections, bool& MainKept,
                   const std::function<bool()>& SectionsFileThere) {
    MainKept = false;
    // Rows written into a file that is gone would be acknowledged and lost.
    if (Sections->InTransaction() && !SectionsFileThere()) {
        Log("[Error] Company database removed while the change was written; nothing committed");
        return 5;
    }
    if (Main->CommitTransaction() != 0) {
        RollbackQuietly(Sections, Sections->InTransaction());
        return 5;
    }
    MainKept = true;
    if (Sections->InTransaction() && Sections->CommitTransaction() != 0) return 5;
    MainKept = false;
    return 0;
}

}  // namespace

// The transactions of a change over both databases, started in write mode
// by the change itself (each start is remembered for the rollback).
struct TBothTransactions {
    TQXDBClassDirect& Exec;
    bool MainStarted = false;
    bool SectionsStarted = false;

    void StartMain() {
        Exec.DB->SetTransactionMode(0);
        Exec.DB->StartTransaction();
        MainStarted = true;
    }
    void StartSections() {
        Exec.DBPS->SetTransactionMode(0);
        Exec.DBPS->StartTransaction();
        SectionsStarted = true;
    }
};

namespace {

// The frame of every add and delete: Body does the work and returns 0 or a
// failure code (an exception counts as -1); after 0 both transactions are
// committed, and OnMainKept runs when the main commit held but the section
// commit failed; after a failure whatever was started is rolled back.
template <class Body, class MainKept>
int32_t InBothDatabases(TQXDBClassDirect& Exec, Body&& Do, MainKept&& OnMainKept) {
    TBothTransactions both{Exec};
    int32_t result = -1;
    try {
        result = Do(both);
    } catch (const std::exception& e) {
        ServerLogException(e);
        result = -1;
    }
    if (result == 0) {
        bool mainKept = false;
        result = CommitBoth(Exec.DB.get(), Exec.DBPS.get(), mainKept,
                            [&] { return Exec.CompanyFileStillThere(); });
        if (mainKept) OnMainKept();
    }
    if (result != 0) {
        RollbackQuietly(Exec.DB.get(), both.MainStarted && Exec.DB->InTransaction());
        RollbackQuietly(Exec.DBPS.get(), both.SectionsStarted && Exec.DBPS->InTransaction());
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------

TQXDBClassDirect::TQXDBClassDirect()
    : DB(std::make_unique<TAccountDB>()),
      DBPS(std::make_unique<TAccountDBPS>()),
      PlannerDB(NewMARQPlannerDB()),
      Clock(&GetTickCount64) {}

TQXDBClassDirect::~TQXDBClassDirect() {
    try {
        DB->CloseDatabase();
    } catch (...) {}
    try {
        DBPS->CloseDatabase();
    } catch (...) {}
    try {
        LeaveCompanyFile();
    } catch (...) {}
    try {
        if (PlannerDB) PlannerDB->CloseDatabase();
    } catch (...) {}
}

uint64_t TQXDBClassDirect::Now() const {
    return Clock ? Clock() : GetTickCount64();
}

namespace {
std::atomic<size_t> gMaxAnswerSize{DEFAULT_MAX_FRAME_SIZE};
}

size_t TQXDBClassDirect::MaxAnswerSize() {
    return gMaxAnswerSize.load();
}

void TQXDBClassDirect::SetMaxAnswerSize(size_t Bytes) {
    gMaxAnswerSize = Bytes ? Bytes : DEFAULT_MAX_FRAME_SIZE;
}

void TQXDBClassDirect::ShowError(const std::string& Msg, const char* File, int Line) {
    Log("ShowError: " + Msg, File, Line);
}

void TQXDBClassDirect::ShowWarning(const std::string& Msg, const char* File, int Line) {
    Log("ShowWarning: " + Msg, File, Line);
}

// ---- Folders ----------------------------------------------------------------

std::string TQXDBClassDirect::GetDBFolder() {
    const std::string value = ServerSetting("QXRemoteDBPath");
    int32_t bars = 0;
    for (char c : value)
        if (c == '|') ++bars;
    if (bars < PathIndex) PathIndex = 0;
    std::vector<std::string> entries;
    std::string rest = value;
    while (!rest.empty()) {
        const size_t p = rest.find('|');
        if (p == std::string::npos) {
            entries.push_back(rest);
            rest.clear();
        } else {
            entries.push_back(rest.substr(0, p));
            rest.erase(0, p + 1);
        }
    }
    // The count is kept even when the entry is refused below, so the caller
    // can go on to the next entry.
    PathCount = static_cast<int32_t>(entries.size());
    std::string result =
        PathIndex >= 0 && PathIndex < PathCount ? entries[size_t(PathIndex)] : std::string();
    if (!result.empty() && result.back() != '\\' && result.back() != '/') {
        ShowError(
            "Invalid remote Database path (terminating symbol \"\\\" or \"/\" not detected): "
            "\r\n" +
            result);
        return std::string();
    }
    return result;
}

std::string TQXDBClassDirect::GetCompanyDBFileName(const std::string& Name) {
    const std::string key = CompanyDBFileKey(Name);
    if (key.empty()) return std::string();
    return GetDBFolder() + key + ".cdb";
}

std::chrono::steady_clock::time_point TQXDBClassDirect::CompanyFileReleaseDeadline() const {
    const auto now = std::chrono::steady_clock::now();
    return ChangeDeadline > now ? ChangeDeadline : now + std::chrono::seconds(ProfileLockTimeout());
}

int32_t TQXDBClassDirect::OpenCompanyDatabase(const std::string& Path) {
    // A file another slot still drops or makes is not opened: it may be the
    // old file, about to go.
    if (!EnterCompanyFile(Path, CompanyFileReleaseDeadline())) {
        Log("[Warning] Company database still dropped or made by another slot, not opened: " +
            Path);
        return TAccountDBBase::kOpenFailed;
    }
    const int32_t r = DBPS->OpenDatabase(Path);
    if (!DBPS->IsConnected()) LeaveCompanyFile();
    NoteCompanyFile();
    return r;
}

bool TQXDBClassDirect::EnterCompanyFile(const std::string& Path,
                                        std::chrono::steady_clock::time_point Deadline) {
    if (!FEnteredCompanyFile.empty() && FEnteredCompanyFile != Path) LeaveCompanyFile();
    if (!TCompanyFiles::Process().Enter(Path, this, Deadline)) return false;
    FEnteredCompanyFile = Path;
    return true;
}

void TQXDBClassDirect::LeaveCompanyFile() {
    if (FEnteredCompanyFile.empty()) return;
    TCompanyFiles::Process().Leave(FEnteredCompanyFile, this);
    FEnteredCompanyFile.clear();
}

void TQXDBClassDirect::NoteCompanyFile() {
    struct stat st {};
    FCompanyFileKnown = DBPS->IsConnected() && IsLocalDBPath(CompanyDBPath) &&
                        ::stat(CompanyDBPath.c_str(), &st) == 0;
    FCompanyFileDevice = FCompanyFileKnown ? uint64_t(st.st_dev) : 0;
    FCompanyFileInode = FCompanyFileKnown ? uint64_t(st.st_ino) : 0;
}

bool TQXDBClassDirect::CompanyFileStillThere() {
    if (!FCompanyFileKnown || !DBPS->IsConnected()) return true;
    struct stat st {};
    return ::stat(CompanyDBPath.c_str(), &st) == 0 && uint64_t(st.st_dev) == FCompanyFileDevice &&
           uint64_t(st.st_ino) == FCompanyFileInode;
}

// ---- Opening ----------------------------------------------------------------

int32_t TQXDBClassDirect::OpenWithRetries(const std::string& Path, const char* NegativeText,
                                          const std::function<int32_t()>& Open) {
    const uint64_t first = GetTickCount64();
    int32_t r;
    for (;;) {
        const uint64_t t0 = GetTickCount64();
        r = Open();
        Log("OpenDB time: " + IntToStr(int64_t(GetTickCount64() - t0)) + " " + Path);
        if (r == 0) break;
        Log(NegativeText + IntToStr(r));
        // Only what may succeed later is tried again: a file that is not
        // there (local or on a database server) will not appear by waiting,
        // and the engine says so (the open fails for good).
        if (r == TAccountDBBase::kOpenFailedForGood) break;
        if (GetTickCount64() - first > OpenRetryLimitMs) break;
        Sleep(OpenRetryPauseMs);
    }
    return r;
}

void TQXDBClassDirect::CloseMainQuietly() {
    try {
        DB->CloseDatabase();
    } catch (...) {}
}

void TQXDBClassDirect::CloseCompanyQuietly() {
    FCompanyFileKnown = false;
    try {
        DBPS->CloseDatabase();
    } catch (...) {}
    LeaveCompanyFile();
}

bool TQXDBClassDirect::OpenOverEntries(TOpenTarget Target, const std::string& CompanyName) {
    const bool main = Target == TOpenTarget::Main;
    bool opened = false;
    PathIndex = 0;
    for (;;) {
        const std::string folder = GetDBFolder();
        if (PathCount < 1) {
            ShowError("Database path not specified!");
            return false;
        }
        if (Trim(folder).empty()) {
            if (++PathIndex >= PathCount) break;
            continue;
        }
        std::string path;
        if (main) {
            MainDBPath = path = folder + "main.rdb";
            CloseMainQuietly();
        } else {
            CompanyDBPath = path = GetCompanyDBFileName(CompanyName);
            CloseCompanyQuietly();
        }
        Log("Connecting to: " + path);
        const int32_t r = OpenWithRetries(
            path, main ? "Main db connecting Result negative: " : "db connecting Result negative: ",
            [&] { return main ? DB->OpenDatabase(path) : OpenCompanyDatabase(path); });
        if (r == 0) {
            if (PathIndex != 0) {
                const uint64_t now = Now();
                if (ReservedNoticeTick == 0 || now - ReservedNoticeTick >= 3600000) {
                    ReservedNoticeTick = now;
                    ShowWarning("Database connected via resrved channel:\r\n" + path);
                }
            } else if (main && !StartsWithNoCase(CompanyDBPath, folder)) {
                CloseCompanyQuietly();
            } else if (!main && !StartsWithNoCase(MainDBPath, folder)) {
                CloseMainQuietly();
            }
            opened = true;
            break;
        }
        Log("Cannot connect: " + IntToStr(r));
        if (PathIndex + 1 >= PathCount)
            ShowError("Cannot connect to the database: " + path + ". ErrorCode: " + IntToStr(r));
        if (PathIndex == 0) FailoverStartTick = Now();
        if (++PathIndex >= PathCount) break;
    }
    if (PathIndex > PathCount) PathIndex = 0;
    return opened;
}

bool TQXDBClassDirect::CheckDatabase(bool Main, bool Sections) {
    if (!Main && !Sections) return true;
    try {
        std::string folder = GetDBFolder();
        if (PathIndex > 0 && Now() - FailoverStartTick >= 1200000) {
            PathIndex = 0;
            folder = GetDBFolder();
        }
        if (PathIndex == 0) {
            if (!StartsWithNoCase(MainDBPath, folder)) CloseMainQuietly();
            if (!StartsWithNoCase(CompanyDBPath, folder)) CloseCompanyQuietly();
        }
        if (Main && !DB->IsConnected() && !OpenOverEntries(TOpenTarget::Main, "")) return false;
        if (Sections && DBPS->IsConnected() && !CompanyFileStillThere()) {
            Log("[Warning] Company database removed or replaced while open, let go: " +
                CompanyDBPath);
            CloseCompanyQuietly();
        }
        if (Sections && !DBPS->IsConnected()) {
            std::string name = FileNamePart(CompanyDBPath);
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos) name.erase(dot);
            if (!Main) return OpenOverEntries(TOpenTarget::Company, name);
            // With the main database just checked, the company database lives
            // in the same folder: no walk over the entries.
            CloseCompanyQuietly();
            CompanyDBPath = GetCompanyDBFileName(name);
            Log("Connecting to: " + CompanyDBPath);
            const std::string path = CompanyDBPath;
            const int32_t r = OpenWithRetries(
                path, "db connecting Result negative: ", [&] { return OpenCompanyDatabase(path); });
            if (r == 0) return true;
            Log("Cannot connect: " + IntToStr(r));
            ShowError("Cannot connect to the database: " + path + ". ErrorCode: " + IntToStr(r));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Log(std::string("Exception in TQXDBClassDirect.CheckDatabase: ") + e.what());
        ShowError(e.what());
        return false;
    }
}

bool TQXDBClassDirect::ConnectCompany(const std::string& CompanyUIN) {
    try {
        if (!SectionsCompany.empty() && SectionsCompany != CompanyUIN) {
            SectionsCompany.clear();
            Sections.Clear();
        }
        const std::string wanted = GetCompanyDBFileName(CompanyUIN);
        if (wanted.empty()) return false;
        bool same = LowerCase(CompanyDBPath) == LowerCase(wanted);
        if (!same) {
            const std::string a = LowerCase(FileNamePart(CompanyDBPath));
            same = !a.empty() && a == LowerCase(FileNamePart(wanted));
        }
        if (same) return CheckDatabase(false, true);
        CloseCompanyQuietly();
        CompanyDBPath = wanted;
        return CheckDatabase(false, true);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
}

namespace {

// A step of CloseDatabases: its exception is logged and dropped, so the
// steps after it still run.
template <class Step>
void CloseStep(const char* What, Step&& Run) {
    try {
        Run();
    } catch (const std::exception& e) {
        Log(std::string("Exception at CloseDatabases ") + What + ": " + e.what());
    }
}

}  // namespace

void TQXDBClassDirect::CloseDatabases(bool KeepMain) {
    if (!KeepMain)
        CloseStep("DB closing", [&] {
            CloseStep("DB.CloseDatabase", [&] { DB->CloseDatabase(); });
            MainDBPath.clear();
            PathIndex = PathCount = 0;
            ReservedNoticeTick = FailoverStartTick = 0;
            CloseStep("FreeAndNil(DB)", [&] { DB = std::make_unique<TAccountDB>(); });
        });
    CloseStep("DBPS closing", [&] {
        CloseStep("DBPS.CloseDatabase", [&] { DBPS->CloseDatabase(); });
        LeaveCompanyFile();
        FCompanyFileKnown = false;
        CompanyDBPath.clear();
        Sections.Clear();
        SectionsCompany.clear();
        SectionsComplete = false;
        CloseStep("FreeAndNil(DBPS)", [&] { DBPS = std::make_unique<TAccountDBPS>(); });
    });
    try {
        if (PlannerDB) PlannerDB->CloseDatabase();
    } catch (...) {
        // the planner database reopens on its next use
    }
}

// ---- Section cache ------------------------------------------------------------

bool TQXDBClassDirect::PrepareSectionCache(const std::string& CompanyUIN) {
    if (CompanyUIN != SectionsCompany) {
        SectionsCompany.clear();
        Sections.Clear();
        SectionsComplete = false;
        return false;
    }
    return true;
}

bool TQXDBClassDirect::ReloadSections(const std::string& CompanyUIN, bool UseTransaction) {
    Sections.Clear();
    if (!CheckDatabase(false, true)) return false;
    if (DBPS->LoadDBProfileSectionss(&Sections, UseTransaction) != 0) return false;
    SectionsCompany = CompanyUIN;
    SectionsComplete = true;
    return true;
}

const TDBProfileSections* TQXDBClassDirect::FindCachedSection(
    const std::string& CompanyUIN, bool UseTransaction,
    const std::function<bool(const TDBProfileSections&)>& Match, bool& LoadFailed) {
    LoadFailed = false;
    const bool loaded = PrepareSectionCache(CompanyUIN);
    for (int pass = 1; pass <= 2; ++pass) {
        if ((pass == 1 && !loaded) || (pass == 2 && !SectionsComplete))
            if (!ReloadSections(CompanyUIN, UseTransaction)) {
                LoadFailed = true;
                return nullptr;
            }
        for (int32_t i = 0; i < Sections.GetCount(); ++i)
            if (Match(*Sections.Items(i))) return Sections.Items(i);
        if (SectionsComplete) break;
    }
    return nullptr;
}

bool TQXDBClassDirect::GetSectionID(const std::string& CompanyUIN, const std::string& SectionName,
                                    bool UseTransaction, int32_t& ID) {
    ID = -1;
    if (CompanyUIN.size() < 3) return false;
    bool loadFailed = false;
    if (const TDBProfileSections* cached = FindCachedSection(
            CompanyUIN, UseTransaction,
            [&](const TDBProfileSections& s) { return s.Name == SectionName; }, loadFailed)) {
        ID = cached->ID;
        return ID != -1;
    }
    if (loadFailed) return false;
    // A new section name of the company: while a change holds its profile
    // lock, the company's section lock is taken too, so two changes of
    // different profiles (or on different servers) cannot both add it. The
    // look-up below then sees a section the other change committed.
    if (DB->ProfileLockHeld() && DB->LockMoreProfiles({"S:" + CompanyUIN}) != 0) return false;
    auto rec = std::make_unique<TDBProfileSections>();
    rec->Name = SectionName;
    if (!CheckDatabase(false, true)) return false;
    if (DBPS->FindDBProfileSectionsWithAdd(rec.get(), UseTransaction) != 0) return false;
    ID = rec->ID;
    if (ID == -1) return false;
    Sections.Add(std::unique_ptr<TNamedObject>(std::move(rec)));
    return true;
}

bool TQXDBClassDirect::GetSectionName(const std::string& CompanyUIN, int32_t SectionID,
                                      bool UseTransaction, std::string& Name) {
    Name.clear();
    if (CompanyUIN.size() < 3) return false;
    bool loadFailed = false;
    const TDBProfileSections* cached = FindCachedSection(
        CompanyUIN, UseTransaction, [&](const TDBProfileSections& s) { return s.ID == SectionID; },
        loadFailed);
    if (!cached) return false;
    Name = cached->Name;
    return !Name.empty();
}

// ---- Dispatcher -----------------------------------------------------------------

namespace {

// A client can make commands fail as fast as it sends them (a company that
// does not exist, say): which step failed is logged once per step, result
// and interval, and otherwise counted into one summary line.
int32_t Failed(const std::string& Name, int32_t Code) {
    const std::string kind = "failed step " + Name + " " + IntToStr(Code);
    const std::string line = "[Sync] (S) Negative " + Name + " result: " + IntToStr(Code);
    if (TClientLogScope::Active()) {
        ServerLogAs(kind, line);
        return 1;
    }
    static limits::TRefusalCounter steps;
    std::string summary;
    const bool full = steps.Note(kind, GetTickCount64(), summary);
    if (!summary.empty()) {
        TLogEventScope event;
        Log(summary);
    }
    if (full) Log(line);
    return 1;
}

// The answer section Name, emptied: nothing of the request's own copy of it
// is sent back.
TOptionsList* FreshSection(TMultiOptions* Request, const char* Name) {
    TOptionsList* s = Request->AddItem2(Name);
    if (s) s->Clear();
    return s;
}

bool MainDatabaseReady(TQXDBClassDirect& Exec) {
    if (Exec.CheckDatabase(true, false)) return true;
    Log("[Sync] (S) Negative CheckDatabase(t, f) result!");
    return false;
}

template <class Kind>
int32_t LoadProfile(TQXDBClassDirect& Exec, const std::string& CompanyUIN, const std::string& UIN,
                    int32_t& SectionsTimeStamp, int32_t& MainRecordRevision, TMultiOptions* Target);

// Runs Command with the kind of profile it names: a product when Product.
template <class Fn>
int32_t ForKind(bool Product, Fn&& Command) {
    return Product ? Command(TProductKind{}) : Command(TCompanyKind{});
}

// The commands that read or change the main record of one product or
// company; UIN is the profile's identifier.
template <class Kind>
int32_t CommandLoad(TQXDBClassDirect& Exec, TMultiOptions* Request, TOptionsList* General,
                    const std::string& CompanyUIN, const std::string& UIN) {
    TMultiOptions profile;
    int32_t ts = -1, rev = -1;
    const int32_t r = LoadProfile<Kind>(Exec, CompanyUIN, UIN, ts, rev, &profile);
    if (r == limits::kBusyAnswerStatus) return r;
    if (r != 0) return Failed(std::string("Load") + Kind::Noun + "FromDBToMO", r);
    General->SetInts(KEY_MAIN_RECORD_REVISION, rev);
    General->SetInts(KEY_SECTIONS_TIME_STAMP, ts);
    std::string text;
    TQXDBClassDirect::SaveMOToString(&profile, text);
    // The parsed lines are not needed once their text is made.
    profile.Clear();
    TOptionsList* data = FreshSection(Request, Kind::DataSection);
    if (!data) return 1;
    data->SetItems(KEY_DATA, text);
    return 0;
}

template <class Kind>
int32_t CommandGetOptions(TQXDBClassDirect& Exec, TMultiOptions* Request, const std::string& UIN) {
    if (!MainDatabaseReady(Exec)) return 1;
    TOptionsList list;
    const int32_t r = (Exec.DB.get()->*Kind::GetOptions)(UIN, &list, true);
    if (r != 0) return Failed(std::string("Get") + Kind::Noun + "Options", r);
    TOptionsList* data = FreshSection(Request, Kind::DataSection);
    if (!data) return 1;
    data->AddStrings(list);
    return 0;
}

template <class Kind>
int32_t CommandSetOptions(TQXDBClassDirect& Exec, TMultiOptions* Request, const std::string& UIN) {
    TOptionsList* data = Request->GetItemByID(Kind::DataSection);
    if (!data) return 1;
    if (!MainDatabaseReady(Exec)) return 1;
    const int32_t r = (Exec.DB.get()->*Kind::SetOptions)(UIN, data, true);
    if (r != 0) return Failed(std::string("Set") + Kind::Noun + "Options", r);
    data->Clear();
    return 0;
}

template <class Kind>
int32_t CommandExists(TQXDBClassDirect& Exec, TMultiOptions* Request, const std::string& UIN) {
    if (!MainDatabaseReady(Exec)) return 1;
    int32_t count = 0, id = -1;
    const int32_t r = (Exec.DB.get()->*Kind::Exists)(UIN, count, id, true);
    if (r != 0) return Failed(std::string("Is") + Kind::Noun + "ExistsInDB", r);
    TOptionsList* data = FreshSection(Request, Kind::DataSection);
    if (!data) return 1;
    data->SetInts(KEY_ITEMS_COUNT, count);
    data->SetInts(KEY_ITEM_DBID, id);
    return 0;
}

template <class Kind>
int32_t CommandAdd(TQXDBClassDirect& Exec, TMultiOptions* Request) {
    TOptionsList* data = Request->GetItemByID(Kind::DataSection);
    if (!data) return 1;
    TMultiOptions profile;
    TQXDBClassDirect::LoadMOFromString(data->Items(KEY_DATA), &profile);
    data->Clear();
    int32_t id = -1;
    const int32_t r = (Exec.*Kind::AddToDB)(&profile, id);
    if (r != 0) return Failed(std::string("Add") + Kind::Noun + "ToDB", r);
    data->SetInts(KEY_ITEM_DBID, id);
    return 0;
}

}  // namespace

TStoredCompanySpelling::TStoredCompanySpelling(TQXDBClassDirect& Exec, TOptionsList* General)
    : FGeneral(General) {
    if (!FGeneral) return;
    FSent = FGeneral->Items(KEY_COMPANY_UIN);
    if (Trim(FSent).empty() || !Exec.CheckDatabase(true, false)) return;
    std::string stored;
    if (Exec.DB->FindCompanyOfFile(FSent, stored, true) != 0 || stored == FSent ||
        !SameText(stored, FSent))
        return;
    FGeneral->SetItems(KEY_COMPANY_UIN, stored);
    FChanged = true;
}

TStoredCompanySpelling::~TStoredCompanySpelling() {
    if (FChanged) FGeneral->SetItems(KEY_COMPANY_UIN, FSent);
}

void TQXDBClassDirect::StartOutcome() {
    FOutcome = TCommandOutcome{};
    DB->ClearRefusal();
    DBPS->ClearRefusal();
}

int32_t TQXDBClassDirect::FinishOutcome(int32_t Status) {
    FOutcome.NoteRefusal(DB->Refusal());
    FOutcome.NoteRefusal(DBPS->Refusal());
    FOutcome.Status = Status;
    return Status;
}

int32_t TQXDBClassDirect::ProcessCommand(TMultiOptions* Request, int32_t Command,
                                         const TUserInfo& User) {
    StartOutcome();
    try {
        TOptionsList* general = Request ? Request->GetItemByID(SECTION_GENERAL) : nullptr;
        if (!general) {
            Log("[Sync] (S) Empty Query!");
            return FinishOutcome(1);
        }
        TStoredCompanySpelling spelling(*this, general);
        return FinishOutcome(RunCommand(Request, Command, User, general));
    } catch (const std::exception& e) {
        ServerLogException(e);
        return FinishOutcome(1);
    }
}

int32_t TQXDBClassDirect::RunCommand(TMultiOptions* Request, int32_t Command, const TUserInfo& User,
                                     TOptionsList* General) {
    const std::string companyUIN = General->Items(KEY_COMPANY_UIN);
    const std::string productUIN = General->Items(KEY_PRODUCT_UIN);
    const bool denySamples = (User.Flags & UF_DENYSCPCHANGING) != 0;
    const bool denyDeleting = (User.Flags & UF_DENYCPDELETING) != 0;
    const bool sampleCompany = companyUIN == "Sample_Company" && denySamples;
    const bool sampleProduct = productUIN == "Sample_Product" && denySamples;
    int32_t r = 0;
    switch (Command) {
        case cmdLoadProduct:
        case cmdLoadCompany:
            return ForKind(Command == cmdLoadProduct, [&](auto kind) {
                using Kind = decltype(kind);
                return CommandLoad<Kind>(*this, Request, General, companyUIN,
                                         General->Items(Kind::RequestUINKey));
            });
        case cmdGetProductOptions:
        case cmdGetCompanyOptions:
            return ForKind(Command == cmdGetProductOptions, [&](auto kind) {
                using Kind = decltype(kind);
                return CommandGetOptions<Kind>(*this, Request, General->Items(Kind::RequestUINKey));
            });
        case cmdSetProductOptions:
        case cmdSetCompanyOptions:
            return ForKind(Command == cmdSetProductOptions, [&](auto kind) {
                using Kind = decltype(kind);
                return CommandSetOptions<Kind>(*this, Request, General->Items(Kind::RequestUINKey));
            });
        case cmdIsProductExistsInDB:
        case cmdIsCompanyExistsInDB:
            return ForKind(Command == cmdIsProductExistsInDB, [&](auto kind) {
                using Kind = decltype(kind);
                return CommandExists<Kind>(*this, Request, General->Items(Kind::RequestUINKey));
            });
        case cmdDeleteProductFromDB:
            if (sampleProduct || denyDeleting) return 3;
            r = DeleteProductFromDB(companyUIN, productUIN);
            return r == 0 ? 0 : Failed("DeleteProductFromDB", r);
        case cmdDeleteCompanyFromDB:
            if (sampleCompany || denyDeleting) return 3;
            r = DeleteCompanyFromDB(companyUIN);
            return r == 0 ? 0 : Failed("DeleteCompanyFromDB", r);
        case cmdAddProductToDB:
        case cmdAddCompanyToDB:
            return ForKind(Command == cmdAddProductToDB,
                           [&](auto kind) { return CommandAdd<decltype(kind)>(*this, Request); });
        case cmdChangeProductUIN: {
            if (sampleProduct) return 3;
            if (!MainDatabaseReady(*this)) return 1;
            TOptionsList* data = Request->GetItemByID(SECTION_PRODUCT_DATA);
            if (!data) return 1;
            const std::string newUIN = data->Items(KEY_PRODUCT_UIN);
            if (newUIN == "Sample_Product" && denySamples) return 3;
            data->Clear();
            // Both identifiers: the new one must not be added meanwhile.
            TProfileLock lock(*this, FOutcome, {"P:" + productUIN, "P:" + newUIN});
            if (lock.Result() != 0) return Failed("ChangeProductUIN", lock.Result());
            r = DB->ChangeProductUIN(productUIN, newUIN);
            if (r == 0) r = lock.Commit();
            return r == 0 ? 0 : Failed("ChangeProductUIN", r);
        }
        case cmdCreateMainDatabase:
            r = CreateMainDatabase();
            return r == 0 ? 0 : Failed("CreateMainDatabase", r);
        case cmdGetCompaniesAndProductsCacheList: {
            if (!MainDatabaseReady(*this)) return 1;
            const bool withProducts = General->Bool(KEY_GET_PRODUCTS_CACHE_LIST);
            const bool withCompanies = General->Bool(KEY_GET_COMPANIES_CACHE_LIST);
            TMultiOptions companies, products;
            r = DB->GetDBCompaniesAndProductsShortInfo(&companies, &products, withCompanies,
                                                       withProducts,
                                                       General->Items(KEY_ONLY_FOR_COMPANY_UIN));
            if (r != 0) return Failed("GetDBCompaniesAndProductsShortInfo", r);
            std::string text;
            if (withProducts) {
                SaveMOToString(&products, text);
                TOptionsList* s = FreshSection(Request, SECTION_PRODUCTS_SHORT_DATA);
                if (!s) return 1;
                s->SetItems(KEY_DATA, text);
            }
            if (withCompanies) {
                SaveMOToString(&companies, text);
                TOptionsList* s = FreshSection(Request, SECTION_COMPANIES_SHORT_DATA);
                if (!s) return 1;
                s->SetItems(KEY_DATA, text);
            }
            return 0;
        }
        case cmdASGetDump:
        case cmdGetFilesFromServer:
        case cmdSendFilesToServer:
            return CommandFiles(Request, Command, General);
        case cmdAPLoadResults:
        case cmdAPDeleteResults:
        case cmdAPLoadResultsByPlannersID:
        case cmdAPLoadResultsByProductUIN:
            return CommandPlanner(Request, Command, General);
        default:
            return 2;
    }
}

// ---- Loading a profile ------------------------------------------------------------

namespace {

// The per-site sections of a loaded profile from its field rows. Products
// take one row per field (the newest, the later on a tie); companies take
// the rows as they come.
template <class Row, class RowList>
int32_t AppendSiteSections(TQXDBClassDirect& Exec, const std::string& CompanyUIN, RowList& Rows,
                           bool NewestOnly, TMultiOptions* Target) {
    const int32_t n = Rows.GetCount();
    std::vector<int32_t> sectionOrder;
    std::map<int32_t, std::vector<int32_t>> bySection;
    for (int32_t i = 0; i < n; ++i) {
        const Row* r = Rows.Items(i);
        auto [it, added] = bySection.try_emplace(r->SectionID);
        if (added) sectionOrder.push_back(r->SectionID);
        it->second.push_back(i);
    }
    Exec.InvalidateSections();
    int32_t counted = 0;
    for (int32_t sectionID : sectionOrder) {
        std::string name;
        if (!Exec.GetSectionName(CompanyUIN, sectionID, true, name)) return -1;
        if (!IsSiteSection(name)) continue;
        const auto& rows = bySection[sectionID];
        std::map<std::string, int32_t> winner;  // field name -> row index
        if (NewestOnly)
            for (int32_t i : rows) {
                const Row* r = Rows.Items(i);
                if (r->FieldName.empty()) continue;
                auto it = winner.find(r->FieldName);
                if (it == winner.end() || Rows.Items(it->second)->TStamp <= r->TStamp)
                    winner[r->FieldName] = i;
            }
        TOptionsList* section = nullptr;
        for (int32_t i : rows) {
            ++counted;
            const Row* r = Rows.Items(i);
            if (r->FieldName.empty() || r->FieldValue.empty()) continue;
            if (NewestOnly && winner[r->FieldName] != i) continue;
            if (!section) section = Target->AddItem2(name);
            section->Add(FieldLine(r->FieldName, r->FieldValue));
        }
    }
    // Rows of a main-record section have no place in the per-site part: the
    // stored profile is inconsistent.
    return counted < n ? -1 : 0;
}

template <class Row, class RowList>
int32_t NewestStamp(RowList& Rows) {
    int32_t ts = 0;
    for (int32_t i = 0; i < Rows.GetCount(); ++i) {
        const Row* r = Rows.Items(i);
        if (!r->FieldName.empty() && r->TStamp > ts) ts = r->TStamp;
    }
    return ts;
}

// Copies of a profile's stored text that loading it for a client holds at
// once at most (see LoadProfile).
constexpr int64_t kProfileBuildCopies = 5;

// Reads with Read (0, or its failure) and charges kProfileBuildCopies times
// Base plus the bytes Size says were read to the request's memory: at once
// when there is room; else what was read goes (Drop) while the load waits
// for room, and is read again, so that a waiting load holds nothing the
// budget does not count. 0, Read's failure, or the busy status.
template <class TRead, class TSize, class TDrop>
int32_t ReadCharged(int64_t Base, TRead Read, TSize Size, TDrop Drop) {
    for (int pass = 0;; ++pass) {
        if (const int32_t r = Read(); r != 0) return r;
        const int64_t stored = Base + Size();
        const int64_t bytes = kProfileBuildCopies * stored;
        if (limits::TRequestMemory::Charge(limits::TRequestMemory::Answer, bytes, 0)) return 0;
        Drop();
        if (pass > 0 || !limits::TRequestMemory::Charge(limits::TRequestMemory::Answer, bytes)) {
            ServerLogAs("memory budget for loads",
                        "[Warning] Load refused: no room in the request memory budget for a "
                        "profile of " +
                            std::to_string(stored) + " bytes");
            return limits::kBusyAnswerStatus;
        }
    }
}

// Loads the profile UIN (a product or a company of CompanyUIN) into Target:
// the main record with its extension sections, then the per-site sections.
template <class Kind>
int32_t LoadProfile(TQXDBClassDirect& Exec, const std::string& CompanyUIN, const std::string& UIN,
                    int32_t& SectionsTimeStamp, int32_t& MainRecordRevision,
                    TMultiOptions* Target) {
    SectionsTimeStamp = MainRecordRevision = -1;
    try {
        Target->Clear();
        if (Trim(UIN).empty()) return -1;
        if (!Exec.ConnectCompany(CompanyUIN)) {
            Exec.ShowError("Cannot connect to the database: " + CompanyUIN);
            return -1;
        }
        if (!Exec.CheckDatabase(true, false)) return -1;
        // Within a client's request, what the load builds counts against
        // the server's memory budget before it is built: the stored text,
        // its parsed lines, the answer's text and its frame, plain and
        // compressed, each about the size of the stored text (the main
        // record's, then with the per-site fields'). A crowd loading a large
        // profile is then answered busy past the budget instead of holding
        // gigabytes.
        typename Kind::Rows rows;
        int64_t stored = 0;
        int32_t r = ReadCharged(
            0,
            [&] {
                rows.Clear();
                const int32_t read = (Exec.DB.get()->*Kind::LoadRows)(&rows, UIN);
                return read != 0 ? read : rows.GetCount() != 1 ? -1 : 0;
            },
            [&] { return stored = int64_t(rows.Items(0)->Extensions.size()); },
            [&] { rows.Clear(); });
        if (r != 0) return r;
        const typename Kind::Row* row = rows.Items(0);
        TQXDBClassDirect::LoadMOFromString(row->Extensions, Target);
        TOptionsList* general = Target->AddItem2(SECTION_GENERAL);
        row->SaveToOptions(general);
        general->SetItems("Extensions", "");
        const int32_t revision = row->*Kind::Revision;
        general->SetItems(Kind::RevisionKey, "");
        const int32_t id = row->ID;
        if (!Exec.CheckDatabase(false, true)) return -1;
        typename Kind::Fields fields;
        r = ReadCharged(
            stored,
            [&] {
                fields.Clear();
                return (Exec.DBPS.get()->*Kind::LoadFields)(&fields, id, -1) != 0 ? -1 : 0;
            },
            [&] {
                int64_t bytes = 0;
                for (int32_t i = 0; i < fields.GetCount(); ++i)
                    bytes += int64_t(fields.Items(i)->FieldName.size() +
                                     fields.Items(i)->FieldValue.size());
                return bytes;
            },
            [&] { fields.Clear(); });
        if (r != 0) return r;
        const int32_t ts = NewestStamp<typename Kind::Field>(fields);
        if (AppendSiteSections<typename Kind::Field>(Exec, CompanyUIN, fields,
                                                     Kind::NewestFieldOnly, Target) != 0)
            return -1;
        MainRecordRevision = revision;
        SectionsTimeStamp = ts;
        return 0;
    } catch (const std::exception& e) {
        Exec.ShowError(e.what());
        return -1;
    }
}

}  // namespace

int32_t TQXDBClassDirect::LoadProductFromDBToMO(const std::string& CompanyUIN,
                                                const std::string& ProductUIN,
                                                int32_t& SectionsTimeStamp,
                                                int32_t& MainRecordRevision,
                                                TMultiOptions* Target) {
    return LoadProfile<TProductKind>(*this, CompanyUIN, ProductUIN, SectionsTimeStamp,
                                     MainRecordRevision, Target);
}

int32_t TQXDBClassDirect::LoadCompanyFromDBToMO(const std::string& CompanyUIN,
                                                TMultiOptions* Target, int32_t& SectionsTimeStamp,
                                                int32_t& MainRecordRevision) {
    return LoadProfile<TCompanyKind>(*this, CompanyUIN, CompanyUIN, SectionsTimeStamp,
                                     MainRecordRevision, Target);
}

// ---- Adding ---------------------------------------------------------------------

namespace {

// Writes every per-site section of Profile as field rows of Owner.
template <class Kind>
int32_t WriteSiteSections(TQXDBClassDirect& Exec, TMultiOptions* Profile,
                          const std::string& CompanyUIN, int32_t Owner) {
    for (int i = 0; i < Profile->Count(); ++i) {
        TOptionsList* s = Profile->Items(i);
        if (!IsSiteSection(s->UIN())) continue;
        int32_t sectionID = -1;
        if (!Exec.GetSectionID(CompanyUIN, s->UIN(), false, sectionID)) return -1;
        int32_t r = (Exec.DBPS.get()->*Kind::StartFieldWrites)();
        if (r != 0) return r;
        for (int j = 0; j < s->Count(); ++j) {
            const std::string name = s->Names(j);
            if (name.empty()) continue;
            typename Kind::Field row;
            row.*Kind::Owner = Owner;
            row.SectionID = sectionID;
            row.FieldName = name;
            row.FieldValue = DecodeOptionValue(s->ValueFromIndex(j));
            if (!Exec.CheckDatabase(false, true)) return -1;
            r = (Exec.DBPS.get()->*Kind::WriteField)(&row);
            if (r != 0) return r;
        }
    }
    return 0;
}

// The main record of a new profile: the main-record sections of Profile
// without the keys that are never stored, at the current revision.
template <class Kind>
void BuildMainRecord(TMultiOptions* Profile, TOptionsList* General, typename Kind::Row& Row) {
    StripUnstoredKeys(General, Kind::RevisionKey);
    TMultiOptions main;
    CopyMainSections(Profile, main);
    Row.LoadFromOptions(main.AddItem2(SECTION_GENERAL), true);
    TQXDBClassDirect::SaveMOToString(&main, Row.Extensions);
    Row.*Kind::Revision = 16;
}

// Inserts the new main record; ID becomes its identifier.
template <class Kind>
int32_t InsertMainRecord(TQXDBClassDirect& Exec, typename Kind::Row& Row, int32_t& ID) {
    int32_t r = (Exec.DB.get()->*Kind::AddRowStart)();
    if (r == 0) r = (Exec.DB.get()->*Kind::AddRow)(&Row);
    if (r == 0) ID = Row.ID;
    return r;
}

// Whether every value of a new profile fits where it is stored: the main
// record's columns, the site sections' names and their values. Checked
// before a lock is taken or a file made, so a refused add leaves nothing
// behind; the refusal is noted for the answer.
template <class Kind>
bool ProfileFits(TCommandOutcome& Outcome, TMultiOptions* Profile, TOptionsList* General) {
    const std::string op = std::string("Add") + Kind::Noun + "ToDB";
    typename Kind::Row probe;
    probe.LoadFromOptions(General, false);
    TValueRefusal refusal;
    if (!TAccountDB::RecordFits(op.c_str(), probe, refusal)) {
        Outcome.NoteRefusal(refusal);
        return false;
    }
    auto refuse = [&](const std::string& Field, int Width) {
        Outcome.NoteRefusal(Field, Width);
        Log("[Sync] " + op + ": a name or value of a site section is longer than the " +
            IntToStr(Width) + " bytes its column holds; nothing was added");
        return false;
    };
    for (int i = 0; i < Profile->Count(); ++i) {
        TOptionsList* s = Profile->Items(i);
        if (!IsSiteSection(s->UIN())) continue;
        if (ValueTooLong(s->UIN(), TAccountDBPS::kSectionNameWidth))
            return refuse("section name", TAccountDBPS::kSectionNameWidth);
        for (int j = 0; j < s->Count(); ++j) {
            const std::string name = s->Names(j);
            if (name.empty()) continue;
            // A field row is keyed by its name: a longer one would be cut
            // and share the row of another name.
            if (ValueTooLong(name, TAccountDBPS::kFieldNameWidth))
                return refuse(name, TAccountDBPS::kFieldNameWidth);
            if (ValueTooLong(DecodeOptionValue(s->ValueFromIndex(j)),
                             TAccountDBPS::kFieldValueWidth))
                return refuse(name, TAccountDBPS::kFieldValueWidth);
        }
    }
    return true;
}

// Adds the profile whose rows Rows writes (given the general section and
// the transactions), as one change over both databases. The existence test
// and the insert of one identifier run under its lock, so two adds of it
// cannot both pass the test.
template <class Kind, class RowsFn>
int32_t AddProfile(TQXDBClassDirect& Exec, TMultiOptions* Profile, int32_t& ID, RowsFn&& Rows) {
    ID = -1;
    TOptionsList* general = Profile ? Profile->GetItemByID(SECTION_GENERAL) : nullptr;
    if (!general) return -1;
    const std::string uin = general->Items(Kind::UINKey);
    if (Trim(uin).empty()) return -1;
    if (!ProfileFits<Kind>(Exec.Outcome(), Profile, general)) return -1;
    std::vector<std::string> keys = Kind::LockKeys(uin);
    // A product is added only to a company that exists: the company's file
    // lock keeps its delete (which takes the company's products along) from
    // running between the test and the insert, on every server.
    if constexpr (std::is_same_v<Kind, TProductKind>)
        keys.push_back("F:" + CompanyDBFileKey(general->Items(TCompanyKind::UINKey)));
    TProfileLock lock(Exec, Exec.Outcome(), keys);
    if (lock.Result() != 0) return -1;
    // The existence test and the insert run in the lock's transaction,
    // which the commit of the change ends.
    const int32_t result = InBothDatabases(
        Exec, [&](TBothTransactions& Both) { return Rows(general, Both); },
        [&] {
            // A main record without its sections would make every new add
            // of the profile fail as a duplicate: it is taken away again.
            if ((Exec.DB.get()->*Kind::DeleteRow)(uin, true) != 0)
                Log(std::string("[Error] ") + Kind::Noun + " record kept without its sections");
        });
    if (result != 0) ID = -1;
    return result;
}

}  // namespace

int32_t TQXDBClassDirect::AddProductToDB(TMultiOptions* Profile, int32_t& ID) {
    return AddProfile<TProductKind>(*this, Profile, ID,
                                    [&](TOptionsList* General, TBothTransactions& Both) {
                                        return AddProductRows(Profile, General, ID, Both);
                                    });
}

int32_t TQXDBClassDirect::AddCompanyToDB(TMultiOptions* Profile, int32_t& ID) {
    return AddProfile<TCompanyKind>(*this, Profile, ID,
                                    [&](TOptionsList* General, TBothTransactions& Both) {
                                        return AddCompanyRows(Profile, General, ID, Both);
                                    });
}

int32_t TQXDBClassDirect::AddProductRows(TMultiOptions* Profile, TOptionsList* General, int32_t& ID,
                                         TBothTransactions& Both) {
    std::string companyUIN = General->Items("Velocast/Company_UIN");
    const std::string productUIN = General->Items("Velocast/Product_UIN");
    const std::string productType = General->Items("Velocast/QXProductType");
    if (Trim(companyUIN).empty()) return -1;
    if (!ConnectCompany(companyUIN) || !CheckDatabase(true, true)) return -1;
    Both.StartMain();
    int32_t count = 0, existing = -1;
    if (DB->IsProductExistsInDB(productUIN, count, existing, false) != 0 || count > 0) return -1;
    // The company must exist; named in another letter case, the product is
    // stored under the company's own identifier, which every list and
    // delete of the company finds.
    std::string company;
    if (DB->FindCompanyOfFile(companyUIN, company, false) != 0) return -1;
    if (company.empty()) {
        Log("[Sync] AddProductToDB: company " + companyUIN + " does not exist; " + productUIN +
            " was not added");
        return -1;
    }
    if (company != companyUIN) {
        General->SetItems("Velocast/Company_UIN", company);
        companyUIN = company;
    }
    TDBProduct row;
    BuildMainRecord<TProductKind>(Profile, General, row);
    if (!CheckDatabase(true, true)) return -1;
    // New section names are added and committed before the field rows'
    // transaction, while the company's section lock is held: a change of
    // another profile that waits for that lock then finds them.
    for (int i = 0; i < Profile->Count(); ++i) {
        int32_t sectionID = -1;
        const std::string& name = Profile->Items(i)->UIN();
        if (IsSiteSection(name) && !GetSectionID(companyUIN, name, true, sectionID)) return -1;
    }
    int32_t r = InsertMainRecord<TProductKind>(*this, row, ID);
    if (r != 0) return r;
    Both.StartSections();
    r = WriteSiteSections<TProductKind>(*this, Profile, companyUIN, ID);
    if (r != 0) return r;
    if (!Trim(productType).empty()) {
        TOptionsList options;
        options.SetItems("PT", Trim(productType));
        r = DB->SetProductOptions(productUIN, &options, false);
        if (r != 0) return r;
    }
    return 0;
}

int32_t TQXDBClassDirect::AddCompanyRows(TMultiOptions* Profile, TOptionsList* General, int32_t& ID,
                                         TBothTransactions& Both) {
    const std::string companyUIN = General->Items("Velocast/Company_UIN");
    if (!CheckDatabase(true, false)) return -1;
    const std::string path = GetCompanyDBFileName(companyUIN);
    if (path.empty()) return -1;
    // Two identifiers can name one file; the file of a company that still
    // exists is never touched. (Checked before the transaction: the check
    // runs in one of its own; the company lock keeps the answer valid.)
    std::string other;
    if (DB->FindCompanyFileClash(companyUIN, other) != 0) return -1;
    if (!other.empty()) {
        Log("[Error] Company " + companyUIN + " would share the database file of " + other);
        return -1;
    }
    Both.StartMain();
    int32_t count = 0, existing = -1;
    if (DB->IsCompanyExistsInDB(companyUIN, count, existing, false) != 0 || count > 0) return -1;
    TDBCompany row;
    BuildMainRecord<TCompanyKind>(Profile, General, row);
    {
        // Another slot may still hold a file of that name (one a delete
        // could not drop, or a leftover it read): until it lets go, the new
        // file could not be made, and opens of the name would reach the old
        // file, also once it is moved aside.
        TCompanyFileReplace replace(*this, path, CompanyFileReleaseDeadline());
        // A leftover file of that name is moved aside, never deleted: it may
        // be the only copy of a company deleted by mistake.
        if (FileExists(path)) {
            const std::string aside =
                path + ".old-" + FormatDateTime("yyyymmdd-hhnnss-zzz", ::Now());
            if (!RenameFile(path, aside) || FileExists(path)) return -1;
            Log("[Warning] Old company database moved aside: " + aside);
        }
        try {
            DBPS->CloseDatabase();
        } catch (...) {
            Log("[Error] Exception in DBPS.CloseDatabase");
        }
        LeaveCompanyFile();
        CompanyDBPath = path;
        Sections.Clear();
        SectionsCompany.clear();
        SectionsComplete = false;
        // Within the claim the file is entered at once.
        const auto now = std::chrono::steady_clock::now();
        if (!replace.Retry(
                [&] { return EnterCompanyFile(path, now) && DBPS->CreateDatabase(path) == 0; })) {
            // On a Firebird server another server may hold the file of a
            // deleted company, which then can neither be dropped nor made
            // anew. The delete left no rows in it (its company's and its
            // products' rows went with the delete, and a new company gets a
            // new number), so it is taken as the new company's file.
            // (Not while another slot of this process still makes it.)
            if (!FIBIsRemotePath(path) || !EnterCompanyFile(path, now) ||
                DBPS->OpenDatabase(path) != 0) {
                if (!DBPS->IsConnected()) LeaveCompanyFile();
                return -1;
            }
            Log("[Warning] Company database of a deleted company still held elsewhere, taken "
                "for the new company: " +
                path);
        }
        NoteCompanyFile();
    }
    if (!ConnectCompany(companyUIN) || !CheckDatabase(true, false)) return -1;
    const int32_t r = InsertMainRecord<TCompanyKind>(*this, row, ID);
    if (r != 0) return r;
    Both.StartSections();
    InvalidateSections();
    return WriteSiteSections<TCompanyKind>(*this, Profile, companyUIN, ID);
}

// ---- Deleting -------------------------------------------------------------------

namespace {

// Deletes the main record of UIN and then its field rows, in one change over
// both databases; the profile must exist.
template <class Kind>
int32_t DeleteProfileRows(TQXDBClassDirect& Exec, const std::string& CompanyUIN,
                          const std::string& UIN) {
    return InBothDatabases(
        Exec,
        [&](TBothTransactions& Both) -> int32_t {
            // A company whose file is gone (a disk fault, an admin's mistake,
            // a main database restored alone) has no field rows left to
            // delete: its main rows are, so that it can be added again.
            const bool connected = Exec.ConnectCompany(CompanyUIN);
            const bool noFile = !connected && Exec.DBPS->LastFailureMissing();
            if ((!connected && !noFile) || !Exec.CheckDatabase(true, !noFile)) return -1;
            if (noFile)
                Log("[Warning] Company database not there, main rows deleted alone: " + UIN);
            Both.StartMain();
            int32_t count = 0, id = -1;
            if ((Exec.DB.get()->*Kind::Exists)(UIN, count, id, false) != 0 || count == 0) return -1;
            if (!Exec.CheckDatabase(true, !noFile)) return -1;
            const int32_t r = (Exec.DB.get()->*Kind::DeleteRow)(UIN, false);
            if (r != 0) return r;
            // A company's products go with it: their rows would stay listed
            // without a company, and a new company of that identifier would
            // inherit them.
            std::vector<std::pair<int32_t, std::string>> products;
            if constexpr (std::is_same_v<Kind, TCompanyKind>) {
                if (Exec.DB->ListProductsOfCompany(UIN, products, false) != 0) return -1;
                for (const auto& [productID, productUIN] : products)
                    if (Exec.DB->DeleteDBProductByUIN(productUIN, false) != 0) return -1;
            }
            if (noFile) return 0;
            Both.StartSections();
            if (!Exec.CheckDatabase(false, true)) return -1;
            for (const auto& [productID, productUIN] : products)
                if (Exec.DBPS->DeleteDBPSProductFields(productID, false) != 0) return -1;
            return (Exec.DBPS.get()->*Kind::DeleteFields)(id, false);
        },
        [&] {
            Log(std::string("[Error] ") + Kind::Noun + " deleted, its section rows kept: " + UIN);
        });
}

}  // namespace

int32_t TQXDBClassDirect::DeleteProductFromDB(const std::string& CompanyUIN,
                                              const std::string& ProductUIN) {
    if (Trim(CompanyUIN).empty() || Trim(ProductUIN).empty()) return -1;
    TProfileLock lock(*this, FOutcome, TProductKind::LockKeys(ProductUIN));
    if (lock.Result() != 0) return -1;
    // A product whose company has no row (left by a database written before
    // a company delete took its products along) has no file to open: its
    // main record alone is deleted.
    TDBProductList rows;
    std::string company;
    if (DB->LoadDBProducts(&rows, ProductUIN) == 0 && rows.GetCount() == 1 &&
        DB->FindCompanyOfFile(rows.Items(0)->QX_CompanyUIN, company, true) == 0 &&
        company.empty()) {
        Log("[Warning] Product without a company deleted: " + ProductUIN);
        return InBothDatabases(
            *this,
            [&](TBothTransactions& Both) -> int32_t {
                if (!CheckDatabase(true, false)) return -1;
                Both.StartMain();
                int32_t count = 0, id = -1;
                if (DB->IsProductExistsInDB(ProductUIN, count, id, false) != 0 || count == 0)
                    return -1;
                return DB->DeleteDBProductByUIN(ProductUIN, false);
            },
            [] {});
    }
    return DeleteProfileRows<TProductKind>(*this, CompanyUIN, ProductUIN);
}

int32_t TQXDBClassDirect::DeleteCompanyFromDB(const std::string& CompanyUIN) {
    if (Trim(CompanyUIN).empty()) return -1;
    std::vector<std::string> keys = TCompanyKind::LockKeys(CompanyUIN);
    {
        // The company's products go with it, so the delete takes its turn
        // after their saves too: a save of one of them writing into the
        // company's file meanwhile would make the delete fail on a conflict.
        // Products are added only under the company file's lock, which the
        // delete holds, so the list read under the lock is complete once it
        // holds no product beyond the keys.
        std::vector<std::pair<int32_t, std::string>> products;
        if (!CheckDatabase(true, false) ||
            DB->ListProductsOfCompany(CompanyUIN, products, true) != 0)
            return -1;
        for (int attempt = 0;; ++attempt) {
            for (const auto& product : products)
                keys.push_back(TProductKind::LockPrefix + product.second);
            TProfileLock lock(*this, FOutcome, keys);
            if (lock.Result() != 0) return -1;
            if (DB->ListProductsOfCompany(CompanyUIN, products, false) != 0) return -1;
            const bool covered = std::all_of(products.begin(), products.end(), [&](const auto& p) {
                return std::find(keys.begin(), keys.end(), TProductKind::LockPrefix + p.second) !=
                       keys.end();
            });
            if (!covered) {
                if (attempt < 3) continue;
                Log("[Warning] Company delete refused: its products kept changing: " + CompanyUIN);
                FOutcome.ProfileBusy = true;
                return 6;
            }
            const int32_t result = DeleteProfileRows<TCompanyKind>(*this, CompanyUIN, CompanyUIN);
            if (result != 0) return result;
            break;
        }
        keys = TCompanyKind::LockKeys(CompanyUIN);
    }
    // The rows are gone; the file is dropped under the lock again, after
    // making sure that no server added the company anew meanwhile.
    TProfileLock lock(*this, FOutcome, keys);
    if (lock.Result() != 0) {
        Log("[Warning] Company database kept, its lock was not had: " + CompanyUIN);
        return 0;
    }
    int32_t count = 0, id = -1;
    if (DB->IsCompanyExistsInDB(CompanyUIN, count, id, true) != 0 || count > 0) {
        Log("[Warning] Company database kept, the company was added again: " + CompanyUIN);
        return 0;
    }
    // The file goes only when no other company maps to it, and once no
    // other slot holds it.
    std::string other;
    if (DB->FindCompanyFileClash(CompanyUIN, other) == 0 && other.empty()) {
        TCompanyFileReplace replace(*this, GetCompanyDBFileName(CompanyUIN),
                                    CompanyFileReleaseDeadline());
        // A file that is not there is dropped already.
        if (!replace.Retry([&] {
                if (!ConnectCompany(CompanyUIN)) return DBPS->LastFailureMissing();
                return DBPS->DeleteDatabase() == 0;
            }))
            Log("[Warning] Company database not dropped: " + CompanyUIN);
    } else {
        Log("[Warning] Company database kept, another company uses it: " + CompanyUIN);
    }
    CloseDatabases(true);
    return 0;
}

// ---- Creating the main database -----------------------------------------------------

int32_t TQXDBClassDirect::CreateMainDatabase() {
    try {
        const std::string folder = GetDBFolder();
        const std::string path = folder + "main.rdb";
        const bool local = IsLocalDBPath(path);
        if (local) {
            if (FileExists(path)) return 4;
            if (!DirectoryExists(folder)) ForceDirectories(folder);
            if (!DirectoryExists(folder)) return 5;
        }
        // Only what may succeed later is tried again (a lock, the network):
        // a folder the engine cannot reach or a name it cannot take stays so.
        // The engine's reason for the last failure names the file.
        auto create = [&](const char* What, auto& Db, const std::string& Path) {
            const uint64_t first = GetTickCount64();
            int32_t r;
            for (;;) {
                r = Db.CreateDatabase(Path);
                // A kind of each database's own: the planner's failure must
                // not count as the main database's first.
                ServerLogAs(std::string(What) + " creating",
                            std::string(What) + (r == 0 ? " creating Result positive"
                                                        : " creating Result negative"));
                if (r == 0 || Db.LastFailureFinal() || GetTickCount64() - first > OpenRetryLimitMs)
                    break;
                Sleep(OpenRetryPauseMs);
            }
            if (r != 0 && !Db.LastFailure().empty())
                ServerLogAs(std::string(What) + " not created",
                            std::string(What) + " not created: " + Db.LastFailure());
            return r;
        };
        const std::string plannerPath = folder + "marqplanner.rdb";
        if (PlannerDB && IsLocalDBPath(plannerPath) && !FileExists(plannerPath)) {
            Log("File not found: " + plannerPath);
            try {
                create("Planner db", *PlannerDB, plannerPath);
            } catch (...) {
                Log("Exception at Planner db creating");
            }
        }
        const int32_t r = create("Main db", *DB, path);
        // The user who asked for the database is told which file and why,
        // when that is something to act on; a transient failure is not.
        if (r != 0 && DB->LastFailureFinal()) FOutcome.FailureReason = DB->LastFailure();
        if (r != 0) return r;
        MainDBPath = path;
        return 0;
    } catch (const std::exception& e) {
        ShowError(e.what());
        return -1;
    }
}
