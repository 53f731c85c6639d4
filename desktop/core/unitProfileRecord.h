// What a company and a product share: the stored form (a multi-section
// options text, also the ".dat" file) with its enciphered fields, the save
// to the database with the user's Retry/Abort, and the list of loaded
// records with the index of all known ones.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unitOptionsList.h"

// A side list and the section of the stored form it mirrors.
using TSideList = std::pair<const char*, TOptionsList*>;

// Pairs each section name with the list in the same place of Lists.
template <size_t N>
std::array<TSideList, N> ZipSideLists(const std::array<const char*, N>& Sections,
                                      const std::array<TOptionsList*, N>& Lists) {
    std::array<TSideList, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = {Sections[i], Lists[i]};
    return out;
}

// The list of Sides mirroring section Name, nullptr when none does.
template <size_t N>
TOptionsList* FindSideList(const std::array<TSideList, N>& Sides, const std::string& Name) {
    for (const auto& [section, list] : Sides)
        if (Name == section) return list;
    return nullptr;
}

// Calls Fn(To's list, From's list) for the lists in the same places.
template <size_t N, typename Fn>
void ForEachSidePair(const std::array<TSideList, N>& To, const std::array<TSideList, N>& From,
                     Fn fn) {
    for (size_t i = 0; i < N; ++i) fn(*To[i].second, *From[i].second);
}

// Whether a field is kept enciphered (its line in AllFieldKeys has the
// value "*"), the names of some NameSpace sections, and the tidying of
// "[name]=value" lines.
bool IsSecretField(const std::string& Name);
void CollectSectionNames(std::initializer_list<const char*> Sections, THashedStringList& Names);
// A stored line whose name is written wholly in square brackets
// ('[name]=value', from older files) is read as 'name=value'; Protect gives
// such a name one more pair before it is stored, so that every name comes
// back as it was written.
void TidyBracketedNames(TOptionsList& List);
void ProtectBracketedNames(TOptionsList& List);
void EncipherValues(TOptionsList& List);
void DecipherValues(TOptionsList& List);
// Enciphers (or deciphers) the values of the secret fields of List; a line
// whose value becomes empty goes.
void MapSecretFields(TOptionsList& List, bool Encipher);
// Appends the raw lines of From to To; CopyLines clears To first.
void AppendLines(const TOptionsList& From, TOptionsList& To);
void CopyLines(const TOptionsList& From, TOptionsList& To);
// Drops the "SITE..." lines of Source without a value, then copies the rest
// to Target.
void DropEmptySiteEntries(TOptionsList& Target, TOptionsList& Source);

class TProfileRecord : public TOptionsList {
public:
    // The record as last read or received, values as stored.
    TMultiOptions LastReceived;
    int32_t MainRecordRevision = -1;
    int32_t SectionsTimeStamp = 0;

    using TOptionsList::LoadFromStream;
    using TOptionsList::SaveToStream;
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromMO(TMultiOptions& Options);
    void SaveToMO(TMultiOptions& Options);
    // Items(Key), kept until a line of the record changes. The lists find
    // their records by UIN and by name one record after another; a full
    // look-up per record made each search cost a hash and a copy per record,
    // and an import of many files quadratic in them. The reference holds
    // until the record's lines next change.
    const std::string& CachedItem(const char* Key) const {
        // The lists ask with one key nearly always: that one is found inline.
        const TItemCache& c = FItemCache;
        if (!c.Entries.empty() && c.Entries.front().KeyText == Key &&
            c.CaseSensitive == CaseSensitive() && c.LinearSearch == LinearSearch)
            return c.Entries.front().Value;
        return CachedItemLookUp(Key);
    }
    // Written through a temporary file, mode 0600 (it holds secrets).
    bool SaveToDATFile(const std::string& FileName);

protected:
    // Every change of the lines passes here: the cached values go.
    void LineChanging(int Index) override;
    void LinesMoving() override;
    void LineAppended(int Index) override;
    void LineDeleted(int Index) override;
    void LineInserting(int Index) override;

    virtual void BuildStoredForm(TMultiOptions& Options) = 0;
    // FromMO: the sections come from the database (missing ones are added
    // empty) rather than from a file.
    virtual void ReadStoredForm(TMultiOptions& Options, bool FromMO) = 0;

    // Reads FileName through Read, retried while another program holds it;
    // then the user is asked "Abort|Retry" with FailureText. False on Abort.
    bool ReadDATFile(const std::string& FileName, const std::string& FailureText,
                     const std::function<void(TStream&)>& Read);
    // Adds the site sections to Options, empty site entries dropped and the
    // values enciphered.
    static void StoreSiteSections(TMultiOptions& Options, std::initializer_list<TSideList> Sides);

private:
    const std::string& CachedItemLookUp(const char* Key) const;

    // A copy starts empty: its lines were written through the notices anyway.
    struct TItemCache {
        struct TEntry {
            const char* KeyText;  // the caller's text: most ask with one literal
            std::string Key, Value;
        };
        std::deque<TEntry> Entries;  // grows without moving what it handed out
        bool CaseSensitive = false, LinearSearch = false;
        TItemCache() = default;
        TItemCache(const TItemCache&) {}
        TItemCache& operator=(const TItemCache&) {
            Entries.clear();
            return *this;
        }
    };
    mutable TItemCache FItemCache;
};

class TProfileDatabase;
class TProfileRecordList;

// What tells a company's save from a product's.
struct TRecordKind {
    const char* UINKey;
    std::string (*GenerateUIN)();
    const char* SampleUIN;
    const char* FailureText;
};

// Saves Record (given a UIN first when it has none) through Save until the
// database takes it or the user gives up (the connection is renewed between
// tries), then refreshes its entry in List (may be nullptr). The sample
// profile is refused.
bool SaveRecordToDatabase(TProfileRecord& Record, const TRecordKind& Kind,
                          const std::function<int32_t(TProfileDatabase&)>& Save,
                          TProfileRecordList* List);

// The loaded records (owned) and the index of all known ones: one section
// per UIN with the path of its ".dat" file and the fields IndexKeys names.
class TProfileRecordList : public TPersistObjList {
public:
    std::string Folder;
    TMultiOptions Index;

    // The list as a whole is not streamed: records go one by one.
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;

    // Whether a record of exactly this UIN is loaded.
    bool IsLoaded(const std::string& UIN) const;
    void AddIndexEntry(const std::string& UIN, const std::string& Path, const TOptionsList& Source);
    // Copies the index fields of the loaded record of UIN to its entry.
    void UpdateIndexEntry(const std::string& UIN);
    // UpdateIndexEntry for each of UINs with one pass over the records and
    // the index; returns each UIN's entry (nullptr when it has none).
    std::vector<TOptionsList*> UpdateIndexEntries(const std::vector<std::string>& UINs);
    void DeleteIndexEntry(const std::string& UIN);
    // Removes and frees Record (no-op when it is not in the list).
    void Remove(const TPersistObj* Record);

protected:
    // UINKey and IndexKeys must outlive the list (string literals, tables).
    TProfileRecordList(const char* UINKey, std::span<const char* const> IndexKeys);

    TProfileRecord* Record(int Position) const;
    std::string RecordUIN(int Position) const;
    // The first loaded record of UIN, nullptr when none is.
    TProfileRecord* FindLoadedRecord(const std::string& UIN, bool IgnoreCase) const;
    // Takes Record and refreshes its index entry; returns its position.
    int AddRecord(std::unique_ptr<TProfileRecord> Record);
    // The ".dat" files of Folder, sorted, without the Exclusions (lower case paths).
    std::vector<std::string> DATFiles(TStrings* Exclusions) const;
    // Indexes one ".dat" file from its "general" section: a newer file of a
    // UIN replaces the entry of an older one.
    void IndexDATFile(const std::string& Path);

private:
    const char* FUINKey;
    std::span<const char* const> FIndexKeys;
};
