// Commands 10 and 20: store a client's changes of a profile and answer the
// changes others stored meanwhile.
#include <map>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitClientLog.h"
#include "server/core/unitQXDBExecutor.h"
#include "server/core/unitQXDBExecutorKinds.h"
#include "server/core/unitServerLimits.h"

namespace {

// Lines a client's request causes are counted, not each written (see
// unitClientLog); the kind of a line is the place that writes it.
void Log(const std::string& Text, const char* File = __builtin_FILE(),
         int Line = __builtin_LINE()) {
    // File and Line belong to the caller. Fail hands its own caller's place through here too, so a
    // failure is logged where it was found.
    ServerLog(Text, File, Line);
}

// This one field of the main record may not be changed by a client. SyncMarkDefaultRestrictions
// flags such a change, and the later steps skip it and answer it as refused.
const char* const RESTRICTED_SECTION = "General";
const char* const RESTRICTED_FIELD = "Velocast/QXProductType";

// Finds a section by the index its writer gave it, which need not be its position. The result
// points into Sections, so it is valid only until that list is changed; null means no section has
// the index.
const TSyncSection* SectionOfIndex(const TSyncSectionList& Sections, int32_t Index) {
    // Lists numbered by their writer carry index n at position n.
    if (Index >= 0 && size_t(Index) < Sections.size() &&
        Sections[size_t(Index)].SectionIndex == Index)
        return &Sections[size_t(Index)];
    for (const auto& s : Sections)
        if (s.SectionIndex == Index) return &s;
    return nullptr;
}

// State holds the kind in its low four bits, read with State & 15 throughout. The flag has to lie
// outside those bits, or a flagged record would no longer match its kind.
bool Restricted(const TSyncCommand& C) {
    return (C.State & SYNC_FLAG_RESTRICTED) != 0;
}

// The outgoing records of one answer, numbered on from what is already there.
class TOutgoing {
public:
    // SyncMainRecord may fill both lists directly with the whole main record; per-site fields are
    // then appended through AddToResult.
    TSyncCommandList Records;
    TSyncSectionList Sections;

    // Has to run after the lists were filled directly and before the first AddToResult. With
    // sections 0 to 2 and records 0 to 9 present, the next ones get 3 and 10; with empty lists
    // numbering begins at 0. Without it, new entries would reuse numbers already taken.
    void StartNumbering() {
        FSectionNo = FRecordNo = -1;
        for (const auto& s : Sections) FSectionNo = std::max(FSectionNo, s.SectionIndex);
        for (const auto& r : Records) FRecordNo = std::max(FRecordNo, r.CommandIndex);
        FCachedID = FCachedIndex = -1;
    }

    // Appends one field and creates its section on first use. SectionID is the database's number
    // and serves only as a cache key; what goes into the record is the answer's own section index.
    bool AddToResult(int32_t SectionID, const std::string& SectionName,
                     const std::string& FieldName, const std::string& Value) {
        int32_t index = -1;
        // Rows of one section that follow each other skip the search by name. The value -1 marks
        // an empty cache, so it is not accepted as a hit.
        if (SectionID == FCachedID && FCachedID != -1) {
            index = FCachedIndex;
        } else {
            for (auto it = Sections.rbegin(); it != Sections.rend(); ++it)
                if (it->Name == SectionName) {
                    index = it->SectionIndex;
                    break;
                }
            if (index < 0) {
                index = ++FSectionNo;
                Sections.push_back(TSyncSection{index, 0, SectionName});
            }
            FCachedID = SectionID;
            FCachedIndex = index;
        }
        Records.push_back(TSyncCommand{0, ++FRecordNo, index, FieldName, Value});
        return true;
    }

private:
    int32_t FSectionNo = -1, FRecordNo = -1, FCachedID = -1, FCachedIndex = -1;
};

}  // namespace

// ---- Record routines -----------------------------------------------------------

bool BuildTypeFlagsForSyncCommands(TSyncCommandList& Records, TSyncSectionList& Sections) {
    // Sets the kind of each section from its name and copies it to the section's records. State is
    // overwritten, so this has to run before SyncMarkDefaultRestrictions, whose flag it would
    // otherwise wipe out. False means a record names a section that is not in the list.
    if (!Records.empty() && Sections.empty()) return false;
    for (auto& s : Sections) s.State = IsSiteSection(s.Name) ? SYNC_KIND_SITE : SYNC_KIND_MAIN;
    const TSyncSection* last = nullptr;
    for (auto& r : Records) {
        // The last section is remembered, so a run of records from one section needs a single
        // look-up.
        if (!last || last->SectionIndex != r.SectionIndex) {
            last = SectionOfIndex(Sections, r.SectionIndex);
            if (!last) return false;
        }
        r.State = last->State;
    }
    return true;
}

// Adds the restricted flag without touching the kind bits. A request without the section has
// nothing to mark, which counts as success.
bool SyncMarkDefaultRestrictions(TSyncCommandList& Records, const TSyncSectionList& Sections) {
    const int32_t pos = FindSyncSection(RESTRICTED_SECTION, Sections);
    if (pos < 0) return true;
    // FindSyncSection gives a position in the list, while records refer to the section's index, so
    // one is turned into the other.
    const int32_t index = Sections[size_t(pos)].SectionIndex;
    for (auto& r : Records)
        if (r.SectionIndex == index && r.FieldName == RESTRICTED_FIELD)
            r.State |= SYNC_FLAG_RESTRICTED;
    return true;
}

// Mask selects the flag bits to compare and Value what they must be. With the restricted flag as
// Mask, a Value of 0 counts the changes that may be stored, and the flag itself as Value counts
// the refused ones.
int32_t CountSyncCommands(int32_t Kind, int32_t Mask, int32_t Value,
                          const TSyncCommandList& Records) {
    int32_t n = 0;
    for (const auto& r : Records)
        if ((r.State & 15) == Kind && (r.State & Mask) == Value) ++n;
    return n;
}

// Writes the matching record numbers as runs: 3, 4, 5 and 9 become "3-5,9". Runs follow the order
// of the list without sorting, so 5 then 4 gives "5,4". Text is empty when nothing matches; false,
// for a negative number, can leave it unfinished.
bool SyncCommandsListToIDList(int32_t Kind, int32_t Mask, int32_t Value, std::string& Text,
                              const TSyncCommandList& Records) {
    Text.clear();
    int32_t first = -1, last = -1;
    auto flush = [&] {
        if (first < 0) return;
        if (!Text.empty()) Text += ",";
        Text += IntToStr(first);
        if (last != first) Text += "-" + IntToStr(last);
    };
    for (const auto& r : Records) {
        if ((r.State & 15) != Kind || (r.State & Mask) != Value) continue;
        if (r.CommandIndex < 0) return false;
        // Only the direct successor of the last number extends a run; anything else closes it and
        // opens a new one.
        if (first >= 0 && r.CommandIndex == last + 1) {
            last = r.CommandIndex;
            continue;
        }
        flush();
        first = last = r.CommandIndex;
    }
    // The last run is still open when the loop ends and would be missing from the text without
    // this call.
    flush();
    return true;
}

// Returns a position in Records, -1 when the section is known but has no such field, and -2 when
// the section itself is unknown. A caller that only wants a match tests for 0 or more.
int32_t FindSyncCommand(const std::string& SectionName, const std::string& FieldName,
                        const TSyncCommandList& Records, const TSyncSectionList& Sections) {
    int32_t index = -1;
    bool found = false;
    for (const auto& s : Sections)
        if (s.Name == SectionName) {
            index = s.SectionIndex;
            found = true;
        }
    if (!found) return -2;
    for (size_t i = 0; i < Records.size(); ++i)
        if (Records[i].SectionIndex == index && Records[i].FieldName == FieldName)
            return static_cast<int32_t>(i);
    return -1;
}

// Applies the allowed records of one kind to a profile, or of all kinds when Kind is 0. Changed
// tells whether the profile now differs, so the caller can skip the write. On false the profile
// may be partly changed and should be dropped.
bool ApplySyncrecordsToMO(TMultiOptions* Target, const TSyncCommandList& Records,
                          const TSyncSectionList& Sections, int32_t Kind, bool& Changed) {
    Changed = false;
    int32_t lastIndex = -1;
    std::string name;
    for (const auto& r : Records) {
        if (Kind != 0 && (r.State & 15) != Kind) continue;
        if (Restricted(r)) continue;
        if (r.SectionIndex < 0) return false;
        if (r.SectionIndex != lastIndex) {
            const TSyncSection* s = SectionOfIndex(Sections, r.SectionIndex);
            if (!s) return false;
            name = s->Name;
            lastIndex = r.SectionIndex;
        }
        TOptionsList* section = Target->GetItemByID(name);
        // A value creates its section when missing. An empty value clears the field but does not
        // create a section just to hold nothing.
        if (!r.Value.empty()) {
            if (!section) {
                section = Target->AddItem2(name);
                if (!section) return false;
                Changed = true;
            }
            // After the first difference the comparison is skipped: the profile will be written
            // anyway, and setting an equal value alters nothing.
            if (Changed || section->Items(r.FieldName) != r.Value) {
                section->SetItems(r.FieldName, r.Value);
                Changed = true;
            }
        } else if (section && !section->Items(r.FieldName).empty()) {
            section->SetItems(r.FieldName, "");
            Changed = true;
        }
    }
    return true;
}

// Turns a whole profile into records numbered from 0. Empty fields are left out, so the result
// cannot express that a field was cleared. States stay 0; the kinds are not set here.
bool ConvertMOToSyncList(TMultiOptions* Source, TSyncCommandList& Records,
                         TSyncSectionList& Sections) {
    Records.clear();
    Sections.clear();
    for (int i = 0; i < Source->Count(); ++i) {
        TOptionsList* s = Source->Items(i);
        if (!s) return false;
        if (s->Count() == 0) continue;
        // Numbered by position in Sections rather than by i, because skipped empty sections would
        // leave gaps and defeat the direct hit in SectionOfIndex.
        const int32_t index = static_cast<int32_t>(Sections.size());
        Sections.push_back(TSyncSection{index, 0, s->UIN()});
        for (int j = 0; j < s->Count(); ++j) {
            const std::string name = s->Names(j);
            const std::string value = DecodeOptionValue(s->ValueFromIndex(j));
            if (name.empty() || value.empty()) continue;
            Records.push_back(
                TSyncCommand{0, static_cast<int32_t>(Records.size()), index, name, value});
        }
    }
    return true;
}

// ---- The command -----------------------------------------------------------------

int32_t TQXDBClassDirect::SyncAndSave(TMultiOptions* Request, bool IsProduct,
                                      const TUserInfo& User) {
    StartOutcome();
    // Stands before the save and lives until after it. The lock key and the look-ups inside
    // therefore use the stored spelling, and two saves that write one company in different letter
    // case take the same lock.
    TStoredCompanySpelling spelling(*this,
                                    Request ? Request->GetItemByID(SECTION_GENERAL) : nullptr);
    return FinishOutcome(SyncAndSaveOutcome(Request, IsProduct, User));
}

// Checks the request, takes the profile's lock and runs the save under it. It answers 1 for a bad
// request, a failed lock or an exception, 3 for a protected sample profile, and otherwise the code
// of the save or of the commit.
int32_t TQXDBClassDirect::SyncAndSaveOutcome(TMultiOptions* Request, bool IsProduct,
                                             const TUserInfo& User) {
    try {
        TOptionsList* general = Request ? Request->GetItemByID(SECTION_GENERAL) : nullptr;
        if (!general) {
            Log("[Sync] Empty Query!");
            return 1;
        }
        const std::string companyUIN = general->Items(KEY_COMPANY_UIN);
        const std::string productUIN = general->Items(KEY_PRODUCT_UIN);
        // A product save needs the company as well, since the product's per-site fields are kept
        // in the database that ConnectCompany opens for that company.
        if (Trim(companyUIN).empty() || (IsProduct && Trim(productUIN).empty())) {
            Log("[Sync] Invalid uin: " + companyUIN + " / " + productUIN);
            return 1;
        }
        // Tested before the lock is taken, so a user who may not change the samples does not hold
        // up others.
        if ((User.Flags & UF_DENYSCPCHANGING) != 0 &&
            (IsProduct ? productUIN == "Sample_Product" : companyUIN == "Sample_Company")) {
            Log("[Sync] [Not allowed] Sample profiles changing not allowed for user");
            return 3;
        }
        // One save of a profile at a time, across every server that shares
        // the database: the main record is read, changed and written back
        // whole, and two overlapping saves would otherwise lose the earlier
        // one's changes.
        TProfileLock lock(*this, FOutcome, {IsProduct ? "P:" + productUIN : "C:" + companyUIN});
        // The lock key is spelled like the LockPrefix keys of the two kinds. A command that locks
        // through LockKeys then excludes a save of the same profile; the spellings have to be
        // changed together.
        if (lock.Result() != 0) {
            Log("[Sync] Negative profile lock result: " + IntToStr(lock.Result()));
            return 1;
        }
        const int32_t r = SyncAndSaveLocked(Request, IsProduct, User);
        // The main record's change and the lock commit together; what the
        // save committed before a failure stays, as it always did.
        const int32_t c = lock.Commit();
        if (c != 0) Log("[Sync] Negative commit of the main record: " + IntToStr(c));
        // The save's own failure is reported first; the commit's code counts only when the save
        // succeeded.
        return r != 0 ? r : c;
    } catch (const std::exception& e) {
        ServerLogException(e);
        return 1;
    }
}

namespace {

// Logs at the caller's place and gives the general failure code, so a step can log and leave in
// one statement.
int32_t Fail(const std::string& Text, const char* File = __builtin_FILE(),
             int Line = __builtin_LINE()) {
    Log(Text, File, Line);
    return 1;
}

// Per-site fields belong in the section database. This check keeps them from being read from or
// written into the main record.
bool HasSiteSection(TMultiOptions& Main) {
    for (int i = 0; i < Main.Count(); ++i)
        if (IsSiteSection(Main.Items(i)->UIN())) return true;
    return false;
}

// One save of a profile: the client's records, the answer's records and
// what is known of the stored main record.
struct TSyncSave {
    // SyncAndSaveLocked fills the first five members by position, so their order matters. Request
    // and General are borrowed and serve both ways: the steps read the client's data from them and
    // write the answer into them.
    TQXDBClassDirect& Exec;
    TMultiOptions* Request;
    TOptionsList* General;
    std::string CompanyUIN;
    std::string UIN;  // the saved profile's own
    int32_t ClientRev = 0;
    int32_t ClientTS = 0;
    TSyncCommandList Records{};
    TSyncSectionList Sections{};
    // Filled first by SyncMainRecord and then by AnswerStoredFields, which writes it into the
    // request.
    TOutgoing Out{};
    // The value -1 means not known yet. SyncMainRecord normally fills ID and DBRev, and the later
    // steps need ID to find and write the profile's fields.
    int32_t ID = -1;
    int32_t DBRev = -1;

    // The refused main-record changes go back to the client as rollbacks.
    bool RollbackRefusedMain() {
        // Used when the client's revision is current. Otherwise the whole stored record is
        // answered, and that already carries the value the client has to return to.
        if (CountSyncCommands(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED, SYNC_FLAG_RESTRICTED,
                              Records) <= 0)
            return true;
        std::string list;
        if (!SyncCommandsListToIDList(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED, SYNC_FLAG_RESTRICTED,
                                      list, Records))
            return false;
        General->SetItems(KEY_ROLLBACK_SYNC_RECORDS, list);
        return true;
    }
};

// Reads the request into S and marks each record with its kind and restriction. Every later step
// relies on those marks, so nothing may use the records before this has returned 0.
int32_t ReadClientRecords(TSyncSave& S) {
    S.ClientRev = S.General->Ints(KEY_MAIN_RECORD_REVISION);
    S.ClientTS = S.General->Ints(KEY_SECTIONS_TIME_STAMP);
    if (S.ClientRev < 0 || S.ClientTS < 0) {
        Log("[Sync] [Warning] Invalid revision: " + IntToStr(S.ClientRev) + " / " +
            IntToStr(S.ClientTS));
        // A negative number is treated as 0, as if the client had no state yet: with time stamp 0,
        // fields with any positive stamp are answered.
        if (S.ClientRev < 0) S.ClientRev = 0;
        if (S.ClientTS < 0) S.ClientTS = 0;
    }
    // Removes a list that came in with the request. RollbackRefusedSites appends to this key, so
    // old numbers would otherwise be sent back as refused.
    S.General->SetItems(KEY_ROLLBACK_SYNC_RECORDS, "");
    if (!SyncListLoadFromMO(S.Request, S.Records, S.Sections, true))
        return Fail("[Sync] Negative SyncListLoadFromMO result!");
    if (!BuildTypeFlagsForSyncCommands(S.Records, S.Sections))
        return Fail("[Sync] Negative BuildTypeFlagsForSyncCommands result!");
    if (!SyncMarkDefaultRestrictions(S.Records, S.Sections))
        return Fail("[Sync] Negative SyncMarkDefaultRestrictions result!");
    return 0;
}

// The stored main record as a profile (without the keys that are never
// stored); S learns its identifier and revision.
template <class Kind>
int32_t LoadMainRecord(TSyncSave& S, TMultiOptions& Main) {
    // In these calls the first flag goes with use of DB, the main database, and the second with
    // use of DBPS, the section database.
    if (!S.Exec.CheckDatabase(true, false))
        return Fail("[Sync] Negative CheckDatabase(t, f) (2) result!");
    typename Kind::Rows rows;
    const int32_t r = (S.Exec.DB.get()->*Kind::LoadRows)(&rows, S.UIN);
    if (r != 0)
        return Fail(std::string("[Sync] Negative DB.LoadDB") + Kind::Plural +
                    " result: " + IntToStr(r));
    // The identifier has to match exactly one row; none or several would leave it open which
    // record to change.
    if (rows.GetCount() != 1)
        return Fail("[Sync] Illegal " + LowerCase(Kind::Plural) +
                    " count: " + IntToStr(rows.GetCount()));
    const typename Kind::Row* row = rows.Items(0);
    // The Extensions text fills the profile first and the row's columns go into its general
    // section afterwards, so for a key present in both the column's value is the one that counts.
    TQXDBClassDirect::LoadMOFromString(row->Extensions, &Main);
    row->SaveToOptions(Main.AddItem2(SECTION_GENERAL));
    S.DBRev = row->*Kind::Revision;
    S.ID = row->ID;
    TOptionsList* general = Main.GetItemByID(SECTION_GENERAL);
    // Extensions holds the serialised profile itself and would be nested inside it at the next
    // save. The revision travels under its own key of the request.
    general->SetItems("Extensions", "");
    general->SetItems(Kind::RevisionKey, "");
    if (S.ID == -1) return 1;
    if (HasSiteSection(Main))
        return Fail(std::string(Kind::LoadedSiteSectionsTag) +
                    " Sites sections detected in main record after loading from db!");
    return 0;
}

// Writes the changed main record back at the next revision; with SendMain
// its general section stays whole for the answer.
template <class Kind>
int32_t SaveMainRecord(TSyncSave& S, TMultiOptions& Main, bool SendMain) {
    if (S.ID < 0) return 1;
    // Tested before the revision is raised, so a refused record leaves S.DBRev as it was loaded.
    if (HasSiteSection(Main))
        return Fail("[Critical] Sites sections detected in main record before saving to database!");
    TOptionsList* g = Main.AddItem2(SECTION_GENERAL);
    // Blanked again after loading, because the client's changes applied in between may have set
    // these keys.
    g->SetItems("Extensions", "");
    g->SetItems(Kind::RevisionKey, "");
    TOptionsList kept;
    // The copy is taken before the row is loaded from g and put back after the update, so the
    // answer does not depend on what those calls leave in g.
    if (SendMain) kept.Assign(*g);
    // The profile lock makes this step reliable: no other save of the profile raises the number
    // between load and update. With 7 stored, the row is written as 8 and the client is told 8.
    ++S.DBRev;
    typename Kind::Row row;
    row.LoadFromOptions(g, true);
    TQXDBClassDirect::SaveMOToString(&Main, row.Extensions);
    row.ID = S.ID;
    row.*Kind::Revision = S.DBRev;
    if (!S.Exec.CheckDatabase(true, false))
        return Fail("[Sync] Negative CheckDatabase(t, f) (3) result!");
    const int32_t r = (S.Exec.DB.get()->*Kind::UpdateRow)(&row);
    if (r != 0)
        return Fail(std::string("[Sync] Negative DB.UpdateDB") + Kind::Noun +
                    " result: " + IntToStr(r));
    S.General->SetInts(KEY_MAIN_RECORD_REVISION, S.DBRev);
    if (SendMain) {
        g->Clear();
        g->AddStrings(kept);
    }
    return 0;
}

// The main record: the client's changes applied and stored, and the whole
// record answered when the client's revision is not the stored one.
template <class Kind>
int32_t SyncMainRecord(TSyncSave& S) {
    // Only changes that may be stored are counted. A request whose main changes are all refused
    // can still take the quick path.
    const int32_t mainChanges =
        CountSyncCommands(SYNC_KIND_MAIN, SYNC_FLAG_RESTRICTED, 0, S.Records);
    // Quick path: no main-record change, so an up-to-date client needs no
    // main-record load at all.
    if (mainChanges == 0) {
        if (!S.Exec.CheckDatabase(true, false))
            return Fail("[Sync] Negative CheckDatabase(t, f) result!");
        // Fills S.ID and S.DBRev without loading the record; AnswerStoredFields needs the ID even
        // when the main record is up to date.
        const int32_t r = (S.Exec.DB.get()->*Kind::RevisionInfo)(S.UIN, S.ID, S.DBRev);
        if (r != 0)
            return Fail("[Sync] Negative DB.GetDBProductsRevisionInfo result: " + IntToStr(r));
        if (S.DBRev == S.ClientRev) {
            if (!S.RollbackRefusedMain())
                return Fail("[Sync] Negative SyncCommandsListToIDList result!");
            return 0;
        }
    }
    TMultiOptions main;
    if (const int32_t r = LoadMainRecord<Kind>(S, main)) return r;
    bool apply, sendMain;
    // A client that is behind gets the whole record, with its own changes applied first. At client
    // revision 5 and stored revision 7, a change is stored as 8 and the complete record goes back
    // with 8. A client that is current gets only the new revision and the refused changes.
    if (S.DBRev != S.ClientRev) {
        apply = mainChanges > 0;
        sendMain = true;
    } else {
        if (!S.RollbackRefusedMain())
            return Fail("[Sync] Negative SyncCommandsListToIDList result!");
        apply = true;
        sendMain = false;
    }
    if (apply) {
        bool changed = false;
        if (!ApplySyncrecordsToMO(&main, S.Records, S.Sections, SYNC_KIND_MAIN, changed))
            return Fail("[Sync] Negative ApplySyncrecordsToMO result!");
        // Changes that match what is stored cause no write and no new revision, so other clients
        // are not made to load the record again.
        if (changed)
            if (const int32_t r = SaveMainRecord<Kind>(S, main, sendMain)) return r;
    }
    if (sendMain) {
        if (S.DBRev < 0) return Fail("[Sync] Invalid DBMRevision");
        // Set here as well, because without a write SaveMainRecord has not reported the revision.
        S.General->SetInts(KEY_MAIN_RECORD_REVISION, S.DBRev);
        // The record sent leaves out empty fields. The flag goes with it so that the records stand
        // for the whole main record and not for a set of changes.
        S.General->SetItems(KEY_CLEAR_MAIN_RECORD, "TRUE");
        if (!ConvertMOToSyncList(&main, S.Out.Records, S.Out.Sections))
            return Fail("[Sync] Negative ConvertMOToSyncList result!");
    }
    return 0;
}

// The per-site fields stored since the client's time stamp go into the
// answer, unless the client changes the same field (its change wins, a
// refused one is answered with the stored value).
template <class Kind>
int32_t AnswerStoredFields(TSyncSave& S) {
    // Runs before the client's own fields are written; afterwards they would be read back as newer
    // stored values.
    TQXDBClassDirect& exec = S.Exec;
    if (!exec.ConnectCompany(S.CompanyUIN))
        return Fail("[Sync] Negative ConnectCompany result: " + S.CompanyUIN);
    exec.InvalidateSections();
    // Only the quick path can get here without an ID, since LoadMainRecord fails on -1. The
    // profile is then looked up once more.
    if (S.ID == -1) {
        if (!exec.CheckDatabase(true, false))
            return Fail("[Sync] Negative CheckDatabase(t, f) (4) result!");
        const int32_t r = (exec.DB.get()->*Kind::RevisionInfo)(S.UIN, S.ID, S.DBRev);
        if (r != 0)
            return Fail("[Sync] Negative DB.GetDBProducts(Company)RevisionInfo result: " +
                        IntToStr(r));
        if (S.ID < 0) return 1;
    }
    if (!exec.CheckDatabase(false, true))
        return Fail("[Sync] Negative CheckDatabase(f, t) (5) result!");

    // Out may already hold the whole main record, so the numbering has to go on from there.
    S.Out.StartNumbering();
    typename Kind::Fields rows;
    const int32_t r = (exec.DBPS.get()->*Kind::LoadFields)(&rows, S.ID, S.ClientTS);
    if (r != 0)
        return Fail(
            "[Sync] Negative LoadDBPSProduct(Company)SectionsByProduct(Company)ID result: " +
            IntToStr(r));
    if (rows.GetCount() > 0) {
        int32_t maxTS = -1;
        for (int32_t i = 0; i < rows.GetCount(); ++i) {
            // The rows are filtered again here: another owner's row, one not newer than the
            // client's stamp and one without a field name are passed over.
            const typename Kind::Field& row = *rows.Items(i);
            if (row.*Kind::Owner != S.ID || row.TStamp <= S.ClientTS || row.FieldName.empty())
                continue;
            // Taken before the conflict test, so a row that gives way to the client's own change
            // still moves the time stamp on.
            maxTS = std::max(maxTS, row.TStamp);
            std::string name;
            if (!exec.GetSectionName(S.CompanyUIN, row.SectionID, true, name))
                return Fail("[Sync] Negative GetSectionName result!");
            if (name.empty()) return 1;
            const int32_t pos = FindSyncCommand(name, row.FieldName, S.Records, S.Sections);
            if (pos >= 0) {
                TSyncCommand& mine = S.Records[size_t(pos)];
                // A stored site field that matches a record of another kind means the request
                // contradicts the database, so the save stops.
                if ((mine.State & 15) != SYNC_KIND_SITE) return 1;
                if (!Restricted(mine)) continue;
                // Without its kind bits the record no longer counts as a site change, and
                // RollbackRefusedSites leaves it out: the stored value added below already answers
                // it.
                mine.State &= ~15;
            }
            // The client has not touched the field, or may not change it: it
            // gets the newer stored value.
            if (!S.Out.AddToResult(row.SectionID, name, row.FieldName, row.FieldValue))
                return Fail("[Sync] Negative AddToResult result!");
        }
        S.General->SetInts(KEY_SECTIONS_TIME_STAMP, maxTS);
    }
    if (!S.Out.Records.empty() && !SyncListSaveToMO(S.Out.Records, S.Out.Sections, S.Request))
        return Fail("[Sync] Negative SyncListSaveToMO result!");
    return 0;
}

// The sections the client's per-site changes name, created where missing
// before the write transaction starts; 0 or 1.
int32_t ResolveClientSections(TSyncSave& S) {
    // The map only spares a second look-up of the same section. The IDs are not handed on;
    // WriteClientFields asks for them again with creation switched off.
    std::map<int32_t, int32_t> sectionIDs;  // received section index -> database ID
    for (const auto& r : S.Records) {
        if ((r.State & 15) != SYNC_KIND_SITE || Restricted(r)) continue;
        if (r.SectionIndex < 0) return 1;
        if (sectionIDs.count(r.SectionIndex)) continue;
        const TSyncSection* s = SectionOfIndex(S.Sections, r.SectionIndex);
        if (!s) return 1;
        int32_t sid = -1;
        if (!S.Exec.GetSectionID(S.CompanyUIN, s->Name, true, sid))
            return Fail("[Sync] Negative GetSectionID result!");
        if (sid < 0) return 1;
        sectionIDs[r.SectionIndex] = sid;
    }
    return 0;
}

// The client's per-site changes that were not refused, written in one
// transaction of the section database.
template <class Kind>
int32_t WriteClientFields(TSyncSave& S) {
    // Needs S.ID from the main-record step and the sections made by ResolveClientSections. A
    // failed look-up or write rolls back the rows written so far.
    TQXDBClassDirect& exec = S.Exec;
    auto rollbackAndFail = [&](const std::string& Text, const char* File = __builtin_FILE(),
                               int Line = __builtin_LINE()) {
        exec.DBPS->RollbackTransaction();
        return Fail(Text, File, Line);
    };
    bool started = false;
    try {
        int32_t lastIndex = -1, sectionID = -1;
        for (const auto& r : S.Records) {
            if ((r.State & 15) != SYNC_KIND_SITE || Restricted(r)) continue;
            // The transaction starts at the first record to be written, so a save without per-site
            // changes opens none. Until started is set there is nothing to roll back.
            if (!started) {
                if (!exec.CheckDatabase(false, true))
                    return Fail("[Sync] Negative CheckDatabase(f, t) (6) result!");
                exec.DBPS->SetTransactionMode(0);
                exec.DBPS->StartTransaction();
                started = true;
            }
            // The section ID and the prepared statement are kept while records stay in one
            // section; a change of section renews both.
            if (r.SectionIndex != lastIndex) {
                const TSyncSection* s = SectionOfIndex(S.Sections, r.SectionIndex);
                if (!s || !exec.GetSectionID(S.CompanyUIN, s->Name, false, sectionID))
                    return rollbackAndFail("[Sync] Negative GetSectionID result!");
                if (sectionID < 0) {
                    exec.DBPS->RollbackTransaction();
                    return 1;
                }
                lastIndex = r.SectionIndex;
                // A section look-up may have used the statement: prepare again.
                const int32_t p = (exec.DBPS.get()->*Kind::StartFieldWrites)();
                if (p != 0) {
                    exec.DBPS->RollbackTransaction();
                    Log(std::string("[Sync] Negative DBPS.UpdateDBPS") + Kind::Noun +
                        "WithAddSmartStart result: " + IntToStr(p));
                    return p;
                }
            }
            if (!exec.CheckDatabase(false, true))
                return rollbackAndFail("[Sync] Negative CheckDatabase(f, t) (7) result!");
            typename Kind::Field row;
            row.*Kind::Owner = S.ID;
            row.SectionID = sectionID;
            row.FieldName = r.FieldName;
            // An empty value is written like any other, so clearing a field is stored as a row and
            // can reach other clients by its time stamp.
            row.FieldValue = r.Value;
            const int32_t w = (exec.DBPS.get()->*Kind::WriteField)(&row);
            if (w != 0) {
                exec.DBPS->RollbackTransaction();
                Log(std::string("[Sync] Negative DBPS.UpdateDBPS") + Kind::Noun +
                    "WithAddSmart result: " + IntToStr(w));
                return w;
            }
        }
        // Rows written into a file that is gone would be acknowledged and lost.
        if (started && !exec.CompanyFileStillThere())
            return rollbackAndFail("[Sync] Company database removed while the save was written");
        if (started && exec.DBPS->CommitTransaction() != 0) {
            Log("[Sync] Negative DBPS.CommitTransaction result");
            return 5;
        }
    } catch (const std::exception& e) {
        ServerLogException(e);
        // An exception can come before the transaction exists, so the rollback depends on started.
        if (started) {
            try {
                exec.DBPS->RollbackTransaction();
            } catch (...) {
                // the failure that brought us here is the one reported
            }
        }
        return 1;
    }
    return 0;
}

// The refused per-site changes go back to the client as rollbacks too.
int32_t RollbackRefusedSites(TSyncSave& S) {
    // Runs last, after AnswerStoredFields has taken out the refused changes it answered with a
    // stored value. The numbers join those of the main record: "0" and "4-5" become "0,4-5".
    std::string list;
    if (!SyncCommandsListToIDList(SYNC_KIND_SITE, SYNC_FLAG_RESTRICTED, SYNC_FLAG_RESTRICTED, list,
                                  S.Records))
        return Fail("[Sync] Negative SyncCommandsListToIDList (2) result!");
    if (!list.empty()) {
        const std::string have = S.General->Items(KEY_ROLLBACK_SYNC_RECORDS);
        S.General->SetItems(KEY_ROLLBACK_SYNC_RECORDS, have.empty() ? list : have + "," + list);
    }
    return 0;
}

// Whether every change the client sends fits where it is stored: a value
// of a main-record column, a site section's name, a site field's name (also
// one with an empty value: it is written too) and its value.
// Checked before anything is written, so a refused save changes nothing;
// the refusal is noted for the answer.
template <class Kind>
bool ClientRecordsFit(const TSyncSave& S) {
    // Runs after the records are marked and before the first write. The first value or name that
    // is too long ends the check.
    const std::string op = std::string("SyncAndSave") + Kind::Noun;
    auto refuse = [&](const std::string& Field, int Width, const char* What = "value") {
        // The refusal is noted in the outcome as well as logged, so the answer can name the field
        // and the width it has to keep.
        S.Exec.Outcome().NoteRefusal(Field, Width);
        Log("[Sync] " + op + ": the " + What + " of " + limits::LogField(Field) +
            " is longer than the " + IntToStr(Width) +
            " bytes its column holds; nothing was saved");
        return false;
    };
    for (const auto& r : S.Records) {
        // A refused change is not stored, so its length does not matter.
        if (Restricted(r)) continue;
        const TSyncSection* section = SectionOfIndex(S.Sections, r.SectionIndex);
        if (!section) continue;  // refused later, as an unknown section
        // A field row is keyed by its name: a longer one would be cut and
        // land on the row of another name that agrees in its first bytes.
        if ((r.State & 15) == SYNC_KIND_SITE &&
            ValueTooLong(r.FieldName, TAccountDBPS::kFieldNameWidth))
            return refuse(r.FieldName, TAccountDBPS::kFieldNameWidth, "name");
        if (r.Value.empty()) continue;
        if ((r.State & 15) == SYNC_KIND_SITE) {
            if (ValueTooLong(section->Name, TAccountDBPS::kSectionNameWidth))
                return refuse("section name", TAccountDBPS::kSectionNameWidth);
            if (ValueTooLong(r.Value, TAccountDBPS::kFieldValueWidth))
                return refuse(r.FieldName, TAccountDBPS::kFieldValueWidth);
            continue;
        }
        // Widths are looked up only for the general section, whose keys can be columns of the row.
        // Other main sections are kept inside the Extensions text.
        if ((r.State & 15) != SYNC_KIND_MAIN || section->Name != SECTION_GENERAL) continue;
        // There is no row at this point; the typed null pointer only tells KeyWidth which kind's
        // columns are meant.
        const int width =
            TAccountDB::KeyWidth(static_cast<const typename Kind::Row*>(nullptr), r.FieldName);
        if (ValueTooLong(r.Value, width)) return refuse(r.FieldName, width);
    }
    return true;
}

// Each step runs only when those before it gave 0, and the order matters. The main record supplies
// the ID for the field steps, stored fields are read before new ones are written, and sections are
// created before the write transaction. A main record already updated is not undone by a later
// step.
template <class Kind>
int32_t SaveProfile(TSyncSave& S) {
    int32_t r = ReadClientRecords(S);
    if (r == 0 && !ClientRecordsFit<Kind>(S)) r = 1;
    if (r == 0) r = SyncMainRecord<Kind>(S);
    if (r == 0) r = AnswerStoredFields<Kind>(S);
    if (r == 0) r = ResolveClientSections(S);
    if (r == 0) r = WriteClientFields<Kind>(S);
    if (r == 0) r = RollbackRefusedSites(S);
    return r;
}

}  // namespace

int32_t TQXDBClassDirect::SyncAndSaveLocked(TMultiOptions* Request, bool IsProduct,
                                            const TUserInfo& /*User*/) {
    // Expects the caller to hold the profile's lock and to have checked that the general section
    // and the identifiers are there, so neither is tested again.
    TOptionsList* general = Request->GetItemByID(SECTION_GENERAL);
    const std::string companyUIN = general->Items(KEY_COMPANY_UIN);
    TSyncSave save{*this, Request, general, companyUIN,
                   IsProduct ? general->Items(KEY_PRODUCT_UIN) : companyUIN};
    // The kind is chosen once here; the steps below are compiled for each kind and take tables,
    // keys and calls from it.
    return IsProduct ? SaveProfile<TProductKind>(save) : SaveProfile<TCompanyKind>(save);
}
