/*
 * Turns profile records into their stored multi-section form and back, saves them to ".dat" files
 * or the database, and keeps the loaded records in step with an index. File and database share one
 * pair of hooks, BuildStoredForm and ReadStoredForm; a flag tells the reader which of the two its
 * sections came from. Record look-ups go through a per-record value cache that each line-change
 * notice empties. The index takes its fields either from loaded records or from the files
 * themselves, where the newer file of a UIN wins.
 */
#include "desktop/core/unitProfileRecord.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "base/unitExceptions.h"
#include "base/unitFileDataSection.h"
#include "base/unitStrUtils.h"
#include "common/unitCommandProtocol.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitKeepStorable.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitQXDBClass.h"

namespace fs = std::filesystem;

// ---- Field helpers --------------------------------------------------------------------

bool IsSecretField(const std::string& Name) {
    // Without AllFieldKeys no field counts as secret, so MapSecretFields then leaves each line as
    // it is.
    return AllFieldKeys && !Name.empty() && AllFieldKeys->Items(Name) == "*";
}

// Adds to what Names already holds. Without NameSpace nothing is added, and a section it does not
// have is passed over by the loop condition.
void CollectSectionNames(std::initializer_list<const char*> Sections, THashedStringList& Names) {
    if (!NameSpace) return;
    for (const char* name : Sections) {
        TOptionsList* section = NameSpace->GetItemByID(name);
        for (int i = 0; section && i < section->Count(); ++i) Names.Add(section->Names(i));
    }
}

namespace {

// Whether the name of a line is written wholly in square brackets.
bool BracketedName(const std::string& Line, size_t& Eq) {
    Eq = Line.find('=');
    // Eq >= 2 leaves room for both brackets and keeps Eq - 1 from wrapping when the line starts
    // with '='. "[a]=1" passes with Eq = 3; "[a=1" fails because the character before '=' is 'a'.
    return Eq != std::string::npos && Eq >= 2 && Line[0] == '[' && Line[Eq - 1] == ']';
}

}  // namespace

// Takes off one pair only, the reverse of ProtectBracketedNames: "[a]=1" becomes "a=1", and
// "[[a]]=1" becomes "[a]=1".
void TidyBracketedNames(TOptionsList& List) {
    for (int i = 0; i < List.Count(); ++i) {
        std::string line = List.Get(i);
        size_t eq = 0;
        if (!BracketedName(line, eq)) continue;
        // The closing bracket goes first: erasing the opening one would shift the text and leave
        // eq one too high.
        line.erase(eq - 1, 1);
        line.erase(0, 1);
        List.Put(i, line);
    }
}

void ProtectBracketedNames(TOptionsList& List) {
    for (int i = 0; i < List.Count(); ++i) {
        const std::string line = List.Get(i);
        size_t eq = 0;
        // The '=' stays with the value part, so "[a]=1" (eq = 3) is joined from "[", "[a]", "]"
        // and "=1" into "[[a]]=1". Other names need no extra pair.
        if (BracketedName(line, eq)) List.Put(i, "[" + line.substr(0, eq) + "]" + line.substr(eq));
    }
}

namespace {

// Rewrites the value of each named line Pick accepts through Fn; lines that
// become empty go.
template <typename Pick, typename Fn>
void MapValues(TOptionsList& List, Pick pick, Fn fn) {
    // Runs from the end because a deletion moves up the lines behind it, which have been dealt
    // with by then.
    for (int i = List.Count() - 1; i >= 0; --i) {
        const std::string name = List.Names(i);
        if (name.empty() || !pick(name)) continue;
        // Fn works on the value as GetValueByIndex gives it; since Put writes a raw line, the
        // result has to be encoded again first.
        const std::string escaped = EncodeOptionValue(fn(List.GetValueByIndex(i)));
        if (escaped.empty())
            List.Delete(i);
        else
            List.Put(i, name + "=" + escaped);
    }
}

bool AnyField(const std::string&) {
    return true;
}

std::string Enciphered(const std::string& Value) {
    return EncipherOptionValue(Value);
}

std::string Deciphered(const std::string& Value) {
    return DecipherOptionValue(Value);
}

}  // namespace

void EncipherValues(TOptionsList& List) {
    MapValues(List, AnyField, Enciphered);
}

void DecipherValues(TOptionsList& List) {
    MapValues(List, AnyField, Deciphered);
}

void MapSecretFields(TOptionsList& List, bool Encipher) {
    MapValues(List, IsSecretField, Encipher ? Enciphered : Deciphered);
}

// Copies line by line without looking at names, so duplicates and lines without a name come
// through in order. From and To must be different lists: the count is read anew on each turn and
// would grow with each Add.
void AppendLines(const TOptionsList& From, TOptionsList& To) {
    for (int i = 0; i < From.Count(); ++i) To.Add(From.Get(i));
}

void CopyLines(const TOptionsList& From, TOptionsList& To) {
    To.Clear();
    AppendLines(From, To);
}

// Source itself loses the lines, not just the copy. The prefix test is case-sensitive and looks at
// the start of the name only.
void DropEmptySiteEntries(TOptionsList& Target, TOptionsList& Source) {
    for (int i = Source.Count() - 1; i >= 0; --i)
        if (Source.Names(i).rfind("SITE", 0) == 0 && Source.GetValueByIndex(i).empty())
            Source.Delete(i);
    CopyLines(Source, Target);
}

// ---- TProfileRecord -------------------------------------------------------------------

void TProfileRecord::SaveToStream(TStream& Stream) {
    TMultiOptions stored;
    BuildStoredForm(stored);
    stored.SaveToStream(Stream);
}

void TProfileRecord::SaveToMO(TMultiOptions& Options) {
    BuildStoredForm(Options);
}

void TProfileRecord::LoadFromStream(TStream& Stream) {
    TMultiOptions stored;
    stored.LoadFromStream(Stream);
    ReadStoredForm(stored, false);
}

void TProfileRecord::LoadFromMO(TMultiOptions& Options) {
    ReadStoredForm(Options, true);
}

// Looks first for the same pointer, then for the same text, and only then asks Items. As a pointer
// match is taken without comparing characters, Key must point to text that does not change while
// the entry lives, such as a literal; a reused buffer would get the value of its earlier key.
const std::string& TProfileRecord::CachedItemLookUp(const char* Key) const {
    // Which of two lines of one name Items finds depends on these two.
    TItemCache& cache = FItemCache;
    if (cache.CaseSensitive != CaseSensitive() || cache.LinearSearch != LinearSearch) {
        cache.Entries.clear();
        cache.CaseSensitive = CaseSensitive();
        cache.LinearSearch = LinearSearch;
    }
    for (const TItemCache::TEntry& e : cache.Entries)
        if (e.KeyText == Key) return e.Value;
    for (const TItemCache::TEntry& e : cache.Entries)
        if (e.Key == Key) return e.Value;
    // Whatever Items returns is kept, an empty result included, so a record lacking the key is not
    // searched again until its lines change.
    cache.Entries.push_back({Key, Key, Items(Key)});
    return cache.Entries.back().Value;
}

// Here and in the notices below the whole cache goes, since any line may be the one a cached key
// found. References handed out by CachedItem end at this point.
void TProfileRecord::LineChanging(int Index) {
    FItemCache.Entries.clear();
    TOptionsList::LineChanging(Index);
}

void TProfileRecord::LinesMoving() {
    FItemCache.Entries.clear();
    TOptionsList::LinesMoving();
}

// An append matters too: the new line may supply a key whose empty result was cached.
void TProfileRecord::LineAppended(int Index) {
    FItemCache.Entries.clear();
    TOptionsList::LineAppended(Index);
}

void TProfileRecord::LineDeleted(int Index) {
    FItemCache.Entries.clear();
    TOptionsList::LineDeleted(Index);
}

void TProfileRecord::LineInserting(int Index) {
    FItemCache.Entries.clear();
    TOptionsList::LineInserting(Index);
}

// Each try opens the file anew and calls Read from its start, so Read must cope with being run
// again after a partial read. Any answer other than "Retry" counts as giving up.
bool TProfileRecord::ReadDATFile(const std::string& FileName, const std::string& FailureText,
                                 const std::function<void(TStream&)>& Read) {
    while (true) {
        const bool ok = RetryFileOperation(
            [&] {
                TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
                Read(f);
            },
            nullptr);
        if (ok) return true;
        if (UIShowCustom("Error", FailureText + FileName, umkError, "Abort|Retry", "Abort", "") !=
            "Retry")
            return false;
    }
}

// The whole text is built in memory before the file is touched, so a failure while building it
// leaves the old file in place. Exceptions end here as false; telling the user is left to the
// caller.
bool TProfileRecord::SaveToDATFile(const std::string& FileName) {
    try {
        TStringStream text;
        SaveToStream(text);
        SaveFileAtomically(FileName, text.DataString(), 0600);
        return true;
    } catch (...) {
        return false;
    }
}

void TProfileRecord::StoreSiteSections(TMultiOptions& Options,
                                       std::initializer_list<TSideList> Sides) {
    for (auto [name, list] : Sides) {
        TOptionsList* section = Options.AddItem2(name);
        try {
            // Empty entries are dropped while the values are still plain, and enciphering then
            // works on the section's copy, so the side list keeps readable values. An exception is
            // logged and the next section still gets its turn.
            DropEmptySiteEntries(*section, *list);
            EncipherValues(*section);
        } catch (const std::exception& e) {
            LogException(e);
        }
    }
}

bool SaveRecordToDatabase(TProfileRecord& Record, const TRecordKind& Kind,
                          const std::function<int32_t(TProfileDatabase&)>& Save,
                          TProfileRecordList* List) {
    while (true) {
        // A UIN generated here stays in the record, so later rounds of the loop save under the
        // same one.
        if (Record.Items(Kind.UINKey).empty()) Record.SetItems(Kind.UINKey, Kind.GenerateUIN());
        const std::string uin = Record.Items(Kind.UINKey);
        if (uin == Kind.SampleUIN) {
            UIShowError("Sorry! You cannot make any changes to sample profile.", "Close");
            return false;
        }
        // A missing DBClass and an exception from Save both end up as -1 and take the same path as
        // an error code from the database.
        int32_t rc = -1;
        try {
            if (DBClass) rc = Save(*DBClass);
        } catch (...) {
            rc = -1;
        }
        if (rc == 0) {
            // The entry is refreshed from the record List itself holds under this UIN; if it holds
            // none, the index stays as it was.
            if (List) List->UpdateIndexEntry(uin);
            return true;
        }
        // A value the server will not store whole: retrying as it is cannot
        // help. An import leaves the value out and saves the rest; else the
        // user has to shorten it, and nothing of the save was kept.
        if (const TValueRefusal refusal = TakeLastValueRefusal(); !refusal.Empty()) {
            // When the refused value could be left out, the save is repeated at once, with no
            // pause, reconnect or question.
            if (TKeepStorable* keep = TKeepStorable::Current();
                keep && keep->LeaveOut(Record, refusal))
                continue;
            UIShowError(ValueRefusalText(refusal), "Close");
            return false;
        }
        // The connection is renewed before the question is asked, so a "Retry" goes straight to
        // the new one.
        Sleep(200);
        try {
            if (DBClass) DBClass->Reconnect();
        } catch (...) {
            // The question below offers the retry; a failed reconnect shows there.
        }
        if (!UIAskServerAvailable(TServerQuestion::RetryAbort, Kind.FailureText)) return false;
    }
}

// ---- TProfileRecordList ---------------------------------------------------------------

TProfileRecordList::TProfileRecordList(const char* UINKey, std::span<const char* const> IndexKeys)
    : FUINKey(UINKey), FIndexKeys(IndexKeys) {}

void TProfileRecordList::SaveToStream(TStream&) {
    UIShowError("<<Disabled function>>", "Close");
}

void TProfileRecordList::LoadFromStream(TStream&) {
    UIShowError("<<Disabled function>>", "Close");
}

// The cast is unchecked: whatever is put into this list must be a TProfileRecord.
TProfileRecord* TProfileRecordList::Record(int Position) const {
    return static_cast<TProfileRecord*>(Get(Position));
}

std::string TProfileRecordList::RecordUIN(int Position) const {
    return Record(Position)->CachedItem(FUINKey);
}

// Walks the records in list order, comparing cached UINs, so the first one wins when several
// match.
TProfileRecord* TProfileRecordList::FindLoadedRecord(const std::string& UIN,
                                                     bool IgnoreCase) const {
    for (int i = 0; i < Count(); ++i) {
        TProfileRecord* record = Record(i);
        const std::string& uin = record->CachedItem(FUINKey);
        if (IgnoreCase ? SameText(uin, UIN) : uin == UIN) return record;
    }
    return nullptr;
}

bool TProfileRecordList::IsLoaded(const std::string& UIN) const {
    return FindLoadedRecord(UIN, false) != nullptr;
}

int TProfileRecordList::AddRecord(std::unique_ptr<TProfileRecord> Record) {
    // Read before the move, after which Record is null.
    const std::string uin = Record->Items(FUINKey);
    FItems.push_back(std::move(Record));
    UpdateIndexEntry(uin);
    return Count() - 1;
}

void TProfileRecordList::Remove(const TPersistObj* Record) {
    const int at = IndexOf(Record);
    if (at >= 0) Delete(at);
}

void TProfileRecordList::AddIndexEntry(const std::string& UIN, const std::string& Path,
                                       const TOptionsList& Source) {
    try {
        TOptionsList* s = Index.AddItem2(UIN);
        s->SetItems("Velocast/Path_To_DAT_File", Path);
        for (const char* key : FIndexKeys) s->SetItems(key, Source.Items(key));
    } catch (...) {
        // The index is rebuilt from the files at the next scan.
    }
}

// Copies only the FIndexKeys fields and leaves the entry's file path alone. A UIN with no loaded
// record changes nothing.
void TProfileRecordList::UpdateIndexEntry(const std::string& UIN) {
    try {
        if (TProfileRecord* record = FindLoadedRecord(UIN, false)) {
            TOptionsList* s = Index.AddItem2(UIN);
            for (const char* key : FIndexKeys) s->SetItems(key, record->Items(key));
        }
    } catch (...) {
        // As above: a stale entry is mended by the next scan.
    }
}

// The result runs parallel to UINs, one pointer for each, duplicates included. The entries belong
// to Index, so the pointers hold only as long as it keeps them. A UIN that is indexed but not
// loaded gets its entry back unchanged.
std::vector<TOptionsList*> TProfileRecordList::UpdateIndexEntries(
    const std::vector<std::string>& UINs) {
    // The first record and the first entry of each UIN, as the single
    // look-ups find them.
    std::unordered_map<std::string, TProfileRecord*> records;
    // try_emplace keeps the first record of a UIN and ignores later ones, matching
    // FindLoadedRecord.
    for (int i = 0; i < Count(); ++i)
        records.try_emplace(Record(i)->CachedItem(FUINKey), Record(i));
    std::unordered_map<std::string, TOptionsList*> entries;
    for (int i = 0; i < Index.Count(); ++i)
        entries.try_emplace(Index.Items(i)->UIN(), Index.Items(i));
    std::vector<TOptionsList*> out;
    out.reserve(UINs.size());
    for (const std::string& uin : UINs) {
        TOptionsList* entry = nullptr;
        if (const auto e = entries.find(uin); e != entries.end()) entry = e->second;
        try {
            if (const auto r = records.find(uin); r != records.end()) {
                // The new entry is also put into the map, so a UIN listed twice adds one section:
                // the second round finds it there and returns the same pointer.
                if (!entry) entry = entries[uin] = Index.AddItem2(uin);
                for (const char* key : FIndexKeys) entry->SetItems(key, r->second->Items(key));
            }
        } catch (...) {
            // As in UpdateIndexEntry: a stale entry is mended by the next scan.
        }
        out.push_back(entry);
    }
    return out;
}

// Removes each entry whose UIN matches regardless of case, unlike the exact match used when
// entries are updated.
void TProfileRecordList::DeleteIndexEntry(const std::string& UIN) {
    try {
        for (int i = Index.Count() - 1; i >= 0; --i)
            if (SameText(Index.Items(i)->UIN(), UIN)) Index.Delete(i);
    } catch (...) {
        // Nothing to undo: what was deleted stays deleted.
    }
}

// A folder that cannot be opened gives an empty result, and an error on the way ends the walk with
// the files found so far.
std::vector<std::string> TProfileRecordList::DATFiles(TStrings* Exclusions) const {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && SameText(it->path().extension().string(), ".dat"))
            files.push_back(it->path());
    // Directory order is unspecified; sorting gives callers the same sequence on each run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (const fs::path& file : files) {
        // Folder is joined without adding a separator, so it must end with one. The full path is
        // then lower-cased for the exclusion check: with Folder "/data/", the file "A.DAT" is
        // looked up as "/data/a.dat".
        std::string path = Folder + file.filename().string();
        if (Exclusions && Exclusions->IndexOf(LowerCase(path)) >= 0) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

void TProfileRecordList::IndexDATFile(const std::string& Path) {
    try {
        std::string text;
        if (!ReadTextSection(Path, "general", text)) return;
        TOptionsList lines;
        lines.SetText(text);
        const std::string uin = lines.Items(FUINKey);
        if (uin.empty()) return;
        std::error_code ec;
        const auto mtime = fs::last_write_time(Path, ec);
        // Drops entries whose file is older than this one. With an entry from 10:00 and this file
        // from 11:00 the entry goes; the other way round it stays. If the entry's file is gone,
        // last_write_time yields the minimum time, so that entry counts as older.
        for (int i = Index.Count() - 1; i >= 0; --i) {
            TOptionsList* s = Index.Items(i);
            std::error_code e2;
            if (s->UIN() == uin &&
                fs::last_write_time(s->Items("Velocast/Path_To_DAT_File"), e2) < mtime)
                Index.Delete(i);
        }
        // An entry that survived the loop is at least as new, so this file is then ignored; on
        // equal times the one indexed first stays.
        if (!Index.GetItemByID(uin)) AddIndexEntry(uin, Path, lines);
    } catch (...) {
        // An unreadable file is left out of the index; the others still count.
    }
}
