/*
 * Keeps lists of Name=Value lines and collections of such lists, and stores them in streams, files
 * and the registry. The general object list writes a count and then one sized block per item,
 * while the collection writes text with a bracketed header per section. Values set by name are
 * percent-escaped on entry and unescaped on look-up, so the lines, the saved text and the registry
 * hold the escaped form. Adding, deleting and renaming a section call back into the collection
 * that holds it, which keeps the positions and the index by UIN, built on demand, in step.
 */
#include "base/unitOptionsList.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/unitLog.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/TextLines.h"

namespace {

// Plain char may be signed; a byte such as 0xE9 would then widen to a negative number and spoil
// the range tests and shifts below.
inline unsigned char U(char c) {
    return static_cast<unsigned char>(c);
}

// Process-wide counter of the UIN suffix: advanced before each use and set
// back to 0 past 99. Atomic so that lists made on several threads at once
// never draw the same counter value.
std::atomic<uint32_t> gUINCounter{0};

// A failed exchange reloads cur, so next is worked out again from the value another thread left.
// The results run 1, 2 and so on to 99, then 0 and 1 again.
uint32_t NextUINCounter() {
    uint32_t cur = gUINCounter.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = cur + 1 > 99 ? 0 : cur + 1;
    } while (!gUINCounter.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    return next;
}

// A random part of 123 and a counter of 7 give "1236-72".
std::string NewUIN() {
    // The process-wide generator is seeded once; reseeding it from the clock
    // for every list would give lists made within one clock tick the same
    // random part.
    const int32_t r = Random(999999);
    // The text "%d6-%d2": the literal 6 and 2 are part of every identifier
    // that stored files and peers hold.
    return std::to_string(r) + "6-" + std::to_string(NextUINCounter()) + "2";
}

int HexUpperDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts both cases, for the older value format only; the current format takes upper-case digits
// alone.
int HexAnyDigit(char c) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return HexUpperDigit(c);
}

// Puts the number together lowest byte first, whatever the byte order of the machine. The caller
// must make sure that four bytes are there from at onwards.
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(U(s[at])) | uint32_t(U(s[at + 1])) << 8 | uint32_t(U(s[at + 2])) << 16 |
           uint32_t(U(s[at + 3])) << 24;
}

// A position past the end counts as nothing left, so the size checks built on this never compare
// against a negative number.
int64_t Remaining(TStream& Stream) {
    const int64_t left = Stream.Size() - Stream.Position();
    return left < 0 ? 0 : left;
}

}  // namespace

// ---- TPersistObjList ---------------------------------------------------------

void TPersistObjList::Assign(TPersistObjList& Source) {
    // Copies by way of the stream format, so only what the items write is carried over. Saving
    // leaves the position at the end, hence the step back to 0 before loading.
    Classes::TMemoryStream mem;
    Source.SaveToStream(mem);
    mem.SetPosition(0);
    LoadFromStream(mem);
}

void TPersistObjList::SaveToStream(TStream& Stream) {
    WriteCountField(Stream, Count());
    for (auto& item : FItems) WritePersistObj(Stream, *item);
}

// Ten items need at least 40 bytes after the count. If reading an item fails, the exception passes
// on and the list keeps the items made so far, the unread ones as CreateItem left them.
void TPersistObjList::LoadFromStream(TStream& Stream) {
    int32_t n = 0;
    ReadCountField(Stream, n);
    // Every item takes at least its 4-byte size, so a count that the rest of
    // the stream cannot hold is a damaged or hostile stream: refuse it before
    // creating the items.
    if (n > 0 && int64_t(n) > Remaining(Stream) / 4)
        throw EReadError("Stream read error: item count " + std::to_string(n) +
                         " exceeds the data");
    // The old items go only here, so a refused count leaves the list as it was. A count of 0 or
    // less empties it.
    SetCount(n);
    for (auto& item : FItems) ReadPersistObj(Stream, *item);
}

int TPersistObjList::AddNew() {
    return Add(CreateItem());
}

// Starts afresh: items already in the list are dropped, not kept up to N.
void TPersistObjList::SetCount(int N) {
    Clear();
    for (int i = 0; i < N; ++i) AddNew();
}

void TPersistObjList::SaveToFile(const std::string& fname) {
    // Built in memory and written through a temporary file, so a failure on
    // the way never leaves a truncated file behind.
    Classes::TMemoryStream mem;
    SaveToStream(mem);
    SaveFileAtomically(fname, std::string_view(mem.Memory(), size_t(mem.Size())));
}

void TPersistObjList::LoadFromFile(const std::string& fname) {
    // Other programs may read the file during the load but not write to it, so the count and the
    // blocks come from one state of the file.
    TFileStream f(fname, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

TPersistObj* TPersistObjList::Get(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FItems[size_t(Index)].get();
}

// Takes ownership and returns the new position. The hook runs after the item is in FItems, because
// descendants fetch it from there by index.
int TPersistObjList::Add(std::unique_ptr<TPersistObj> Item) {
    FItems.push_back(std::move(Item));
    ItemAdded(Count() - 1);
    return Count() - 1;
}

void TPersistObjList::Delete(int Index) {
    Get(Index);  // range check
    // The hook must run before the erase, while the item is alive and still at Index.
    ItemDeleting(Index);
    FItems.erase(FItems.begin() + Index);
}

// Compares addresses, not contents; an equal copy is not found and gives -1.
int TPersistObjList::IndexOf(const TPersistObj* Item) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].get() == Item) return i;
    return -1;
}

// ---- TOptionsList ------------------------------------------------------------

TOptionsList::TOptionsList() {
    SetUIN(NewUIN());
}

TOptionsList::TOptionsList(const TOptionsList& Source) : THashedStringList(), TPersistObj() {
    // The copy takes over the source's UIN through Assign instead of drawing one of its own.
    Assign(Source);
}

TOptionsList& TOptionsList::operator=(const TOptionsList& Source) {
    Assign(Source);
    return *this;
}

// A missing name and an empty value both give an empty string, so the caller cannot tell them
// apart here.
std::string TOptionsList::Items(const std::string& Name) const {
    const int i = IndexOfName(Name);
    return i < 0 ? std::string() : DecodeOptionValue(ValueFromIndex(i));
}

// An empty value removes the line, and does nothing if the name is absent. Otherwise the line is
// replaced at its place or added at the end. Only the value is escaped; Name goes in as given.
void TOptionsList::SetItems(const std::string& Name, const std::string& Value) {
    const std::string escaped = EncodeOptionValue(Value);
    const int i = IndexOfName(Name);
    if (!escaped.empty()) {
        std::string line;
        line.reserve(Name.size() + 1 + escaped.size());
        line.append(Name).append(1, '=').append(escaped);
        if (i < 0)
            Add(line);
        else
            Put(i, line);
    } else if (i >= 0) {
        Delete(i);
    }
}

// Gives -1 for a missing or empty value, which a stored -1 cannot be told from. Other text goes to
// StrToInt, whose conversion error passes on to the caller.
int32_t TOptionsList::Ints(const std::string& Name) const {
    const std::string v = Items(Name);
    return v.empty() ? -1 : StrToInt(v);
}

void TOptionsList::SetInts(const std::string& Name, int32_t Value) {
    SetItems(Name, std::to_string(Value));
}

bool TOptionsList::Bool(const std::string& Name) const {
    // Only the exact text TRUE counts; a missing name, "true" or "1" reads as false.
    return Items(Name) == "TRUE";
}

void TOptionsList::SetBool(const std::string& Name, bool Value) {
    SetItems(Name, Value ? "TRUE" : "FALSE");
}

// Adds a line even if the name is already present or the value is empty, unlike SetItems.
void TOptionsList::AddValue(const std::string& Name, const std::string& Value) {
    Add(Name + "=" + EncodeOptionValue(Value));
}

std::string TOptionsList::GetItemByIndex(int Index) const {
    return Get(Index);
}

// A line without a name is decoded whole. A named one is looked up by its name, so among duplicate
// names the result is the value the look-up finds, not necessarily the one at Index.
std::string TOptionsList::GetValueByIndex(int Index) const {
    const std::string name = Names(Index);
    return name.empty() ? DecodeOptionValue(Get(Index)) : Items(name);
}

void TOptionsList::SetValueByIndex(int Index, const std::string& Value) {
    const std::string name = Names(Index);
    if (name.empty())
        Put(Index, EncodeOptionValue(Value));
    else
        SetItems(name, Value);
}

void TOptionsList::SortByIntValues() {
    if (Count() < 2) return;
    // Keys are taken once, before anything moves: a conversion error then
    // leaves the list as it was, and duplicate names all sort by the value
    // that a look-up of the name gives.
    std::vector<std::pair<int32_t, size_t>> keys(FItems.size());
    // With a=10, b=2 and c= the keys are 10, 2 and -1, so the order becomes c, b, a. Lines with
    // equal keys keep their order, as the sort is stable.
    for (size_t i = 0; i < FItems.size(); ++i) keys[i] = {Ints(Names(int(i))), i};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    LinesMoving();
    std::vector<TStringItem> sorted;
    sorted.reserve(FItems.size());
    // Each line is moved out exactly once, since the keys hold each old position once; FItems is
    // then replaced as a whole.
    for (const auto& k : keys) sorted.push_back(std::move(FItems[k.second]));
    FItems = std::move(sorted);
    Changed();
}

// Lines come from any string list; the index and UIN only from another options list. The holder
// stays the target's own, and it hears of the new UIN through RenameTo. Setting the hash to 0
// marks it as not computed, so the next scan by UIN works it out again.
void TOptionsList::Assign(const TStrings& Source) {
    if (&Source == this) return;
    THashedStringList::Assign(Source);
    if (const auto* src = dynamic_cast<const TOptionsList*>(&Source)) {
        FIndex = src->FIndex;
        RenameTo(src->FUIN);
        UINHash = 0;
    }
}

void TOptionsList::SetUIN(const std::string& Value) {
    RenameTo(Value);
    UINHash = HashUIN(Value);
}

void TOptionsList::RenameTo(const std::string& Value) {
    // The holder must be told while FUIN still has the old text, because it finds the index entry
    // to remove by that text.
    if (FHolder) FHolder->SectionRenaming(*this, Value);
    FUIN = Value;
}

int TOptionsList::IndexOf(const std::string& S) const {
    if (!LinearSearch) return THashedStringList::IndexOf(S);
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), S) == 0) return i;
    return -1;
}

// The linear way returns the first line whose part before the first "=" matches; lines without "="
// are passed over.
int TOptionsList::IndexOfName(const std::string& Name) const {
    if (!LinearSearch) return THashedStringList::IndexOfName(Name);
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = Get(i);
        const size_t p = line.find('=');
        if (p != std::string::npos &&
            CompareStrings(std::string_view(line).substr(0, p), Name) == 0)
            return i;
    }
    return -1;
}

void TOptionsList::SaveToStream(TStream& Stream) {
    THashedStringList::SaveToStream(Stream);
}

void TOptionsList::LoadFromStream(TStream& Stream) {
    THashedStringList::LoadFromStream(Stream);
}

bool TOptionsList::SaveToRegistry(const std::string& Key, HKEY Root) {
    try {
        TRegistry reg(Root);
        // Removing the key first keeps values of names no longer in the list from surviving the
        // save.
        reg.DeleteKey(Key);
        if (!reg.OpenKey(Key, true)) return false;
        for (int i = 0; i < Count(); ++i) {
            const std::string& line = Get(i);
            const size_t p = line.find('=');
            if (p == std::string::npos) continue;
            // The value is written as the line holds it, still escaped. Lines without "=" have no
            // value name and are not stored.
            reg.WriteString(line.substr(0, p), line.substr(p + 1));
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TOptionsList::LoadFromRegistry(const std::string& Key, HKEY Root) {
    try {
        // Cleared before the key is opened, so a false result leaves the list empty or partly
        // filled, not with its former lines.
        Clear();
        TRegistry reg(Root);
        if (!reg.OpenKeyReadOnly(Key)) return false;
        TStringList names;
        reg.GetValueNames(names);
        for (int i = 0; i < names.Count(); ++i)
            Add(names.Get(i) + "=" + reg.ReadString(names.Get(i)));
        return true;
    } catch (...) {
        return false;
    }
}

// ---- TMultiOptions -----------------------------------------------------------

TOptionsList* TMultiOptions::Items(int i) {
    auto* section = dynamic_cast<TOptionsList*>(Get(i));
    if (!section) throw EInvalidCast("Invalid class typecast");
    // Positions shift when sections are deleted, so the section's own index is brought up to date
    // on each fetch.
    section->SetIndex(i);
    return section;
}

std::unique_ptr<TPersistObj> TMultiOptions::CreateItem() {
    return std::make_unique<TOptionsList>();
}

TOptionsList* TMultiOptions::AddItem() {
    std::unique_ptr<TPersistObj> item = CreateItem();
    // The plain pointer is taken before the move; after Add the list owns the section and the
    // pointer stays good until the section is deleted.
    auto* section = dynamic_cast<TOptionsList*>(item.get());
    if (!section) throw EInvalidCast("Invalid class typecast");
    section->SetParentList(this);
    Add(std::move(item));
    return section;
}

// Returns the section that already has this UIN, or adds one. AddItem gives the new section a
// generated UIN, which SetUIN then replaces, in the index too if there is one.
TOptionsList* TMultiOptions::AddItem2(const std::string& UIN) {
    if (TOptionsList* found = GetItemByID(UIN)) return found;
    TOptionsList* section = AddItem();
    section->SetUIN(UIN);
    return section;
}

// Finds the first section with the UIN, or nullptr. Short lists are scanned; from IndexedFrom
// sections on, a map is built on the first look-up and kept up afterwards. It is also kept up if
// the list shrinks below the limit, though the scan is then used.
TOptionsList* TMultiOptions::GetItemByID(const std::string& idstring) {
    if (Count() < IndexedFrom) {
        // Cached 32-bit hashes are compared first; equal strings decide.
        const uint32_t hash = HashUIN(idstring);
        for (int i = 0; i < Count(); ++i) {
            TOptionsList* section = Items(i);
            // 0 means not computed yet. A UIN whose hash really is 0 is just hashed again on each
            // scan.
            if (section->UINHash == 0) section->UINHash = HashUIN(section->UIN());
            if (section->UINHash == hash && section->UIN() == idstring) return section;
        }
        return nullptr;
    }
    if (!FUINIndexed) {
        try {
            FByUIN.reserve(size_t(Count()));
            for (int i = 0; i < Count(); ++i)
                if (TOptionsList* section = SectionAt(i)) IndexSection(section->FUIN, section);
            FUINIndexed = true;
        } catch (...) {
            // A half-filled map must not be used or added to later, so it is thrown away before
            // the exception passes on.
            DropIndex();
            throw;
        }
    }
    auto it = FByUIN.find(idstring);
    if (it == FByUIN.end()) return nullptr;
    TUINEntry& e = it->second;
    if (!e.First) {
        // The first of several sections with this UIN left: find the next.
        for (int i = 0; i < Count() && !e.First; ++i) {
            TOptionsList* section = SectionAt(i);
            if (section && section->FUIN == idstring) e.First = section;
        }
        if (!e.First) return nullptr;
    }
    // Fetched by position, as a scan would have fetched it.
    TOptionsList* section = Items(e.First->FHolderPosition);
    if (section->UINHash == 0) section->UINHash = HashUIN(section->FUIN);
    return section;
}

void TMultiOptions::Clear() {
    // The map points at sections that are about to be freed, so it goes first.
    DropIndex();
    TPersistObjList::Clear();
}

TOptionsList* TMultiOptions::SectionAt(int Index) const {
    return dynamic_cast<TOptionsList*>(FItems[size_t(Index)].get());
}

// First is the section with the lowest position. If it is at 3 and a section at 1 takes the same
// UIN, First moves to 1. While First is nullptr in a live entry it stays so: the new section need
// not be the lowest, and the next look-up finds out.
void TMultiOptions::IndexSection(const std::string& UIN, TOptionsList* Section) {
    TUINEntry& e = FByUIN[UIN];
    if (e.Count == 0 || (e.First && Section->FHolderPosition < e.First->FHolderPosition))
        e.First = Section;
    ++e.Count;
}

void TMultiOptions::UnindexSection(const std::string& UIN, TOptionsList* Section) {
    auto it = FByUIN.find(UIN);
    if (it == FByUIN.end()) return;
    // The entry goes with its last section. When others remain and First leaves, First is only
    // cleared; a scan here would make a run of deletions slow, so GetItemByID does it when needed.
    if (--it->second.Count <= 0)
        FByUIN.erase(it);
    else if (it->second.First == Section)
        it->second.First = nullptr;
}

void TMultiOptions::DropIndex() noexcept {
    FUINIndexed = false;
    FByUIN = {};
}

void TMultiOptions::ItemAdded(int Index) {
    TOptionsList* section = SectionAt(Index);
    if (!section) return;
    // Set even when there is no index, since renames report to the holder and a later index build
    // relies on the positions.
    section->FHolder = this;
    section->FHolderPosition = Index;
    if (!FUINIndexed) return;
    try {
        IndexSection(section->FUIN, section);
    } catch (...) {
        DropIndex();  // made again on the next look-up; the section is added
    }
}

// Runs while the section is still in FItems. Deleting position 2 of 5 turns the positions 3 and 4
// into 2 and 3.
void TMultiOptions::ItemDeleting(int Index) {
    if (TOptionsList* section = SectionAt(Index)) {
        if (FUINIndexed) UnindexSection(section->FUIN, section);
        section->FHolder = nullptr;
        section->FHolderPosition = -1;
    }
    // The sections after it move down by one.
    for (int i = Index + 1; i < Count(); ++i)
        if (TOptionsList* after = SectionAt(i)) after->FHolderPosition = i - 1;
}

// Runs before the section's UIN changes. If the map cannot be updated it is dropped and the rename
// goes ahead; the next look-up that needs the map builds it again.
void TMultiOptions::SectionRenaming(TOptionsList& Section, const std::string& Value) {
    if (!FUINIndexed || Section.FUIN == Value) return;
    try {
        UnindexSection(Section.FUIN, &Section);
        IndexSection(Value, &Section);
    } catch (...) {
        DropIndex();
    }
}

void TMultiOptions::Assign(TPersistObjList& Source) {
    auto* src = dynamic_cast<TMultiOptions*>(&Source);
    if (!src) {
        TPersistObjList::Assign(Source);
        return;
    }
    // Without this test, assigning a collection to itself would clear it before copying.
    if (src == this) return;
    Clear();
    // Items numbers each source section first, so the copy takes over an index equal to its
    // position.
    for (int i = 0; i < src->Count(); ++i) AddItem()->Assign(*src->Items(i));
}

namespace {

// The reader ends a line at CR or LF, stops at the first NUL and takes a line
// in brackets for a section header: a line like that would come back as
// other lines, another section, or cut the text short.
bool BreaksLines(std::string_view Text) {
    // The length 3 is given because a view made from the bare literal would stop at the NUL and
    // leave it out of the set.
    return Text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ReadsBackAsLine(std::string_view Line) {
    // "[x]" is refused, while "[x]=1" and a lone "[" pass, matching the header test in
    // LoadFromStream.
    return !BreaksLines(Line) && !(Line.size() >= 2 && Line.front() == '[' && Line.back() == ']');
}

}  // namespace

void TMultiOptions::SaveToStream(TStream& Stream) {
    std::string text;
    int refused = 0;
    for (int i = 0; i < Count(); ++i) {
        TOptionsList* section = Items(i);
        // Without its header, a section's lines would land in the one before.
        if (BreaksLines(section->UIN())) {
            // Counts the section's lines and its header.
            refused += section->Count() + 1;
            continue;
        }
        text += "[" + section->UIN() + "]\r\n";
        for (int k = 0; k < section->Count(); ++k) {
            const std::string& line = section->Get(k);
            if (!ReadsBackAsLine(line)) {
                ++refused;
                continue;
            }
            text.append(line).append("\r\n");
        }
        text += "\r\n";
    }
    if (refused > 0)
        WriteToDefaultLog("Options: " + std::to_string(refused) +
                          " line(s) that would not read back as written were left out");
    Stream.WriteBuffer(text.data(), int64_t(text.size()));
}

void TMultiOptions::LoadFromStream(TStream& Stream) {
    Clear();
    std::string text = Stream.ReadRest();
    const size_t nul = text.find('\0');
    // Cut at the first NUL, where the text ends for the reader.
    if (nul != std::string::npos) text.resize(nul);
    TOptionsList* current = nullptr;
    // The sections read so far by name: looking each header up in the list
    // itself would make a text of many sections quadratic to load.
    std::unordered_map<std::string, TOptionsList*> byUIN;
    std::string_view line;
    for (size_t i = 0; i < text.size();) {
        i = NextTextLine(text, i, line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A repeated header keeps the section's first place but only the lines
            // after it.
            std::string uin(line.substr(1, line.size() - 2));
            // The name has been moved into the map, so it is used from there. Given "[a]", x=1,
            // "[b]", "[a]", y=2, the result is a with only y=2, followed by b.
            auto [it, added] = byUIN.try_emplace(std::move(uin), nullptr);
            if (added) {
                it->second = AddItem();
                it->second->SetUIN(it->first);
            }
            current = it->second;
            current->Clear();
        } else if (!line.empty() && current) {
            current->Add(std::string(line));
        }
    }
}

bool TMultiOptions::SaveToRegistry(const std::string& Key, HKEY Root) {
    try {
        TRegistry reg(Root);
        reg.DeleteKey(Key);
        if (!reg.CreateKey(Key)) return false;
        for (int i = 0; i < Count(); ++i) {
            TOptionsList* section = Items(i);
            // Each section becomes a subkey named by its UIN. The first failure ends the save,
            // leaving the sections written so far in place.
            if (!section->SaveToRegistry(Key + "\\" + section->UIN(), Root)) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool TMultiOptions::LoadFromRegistry(const std::string& Key, HKEY Root) {
    try {
        Clear();
        TRegistry reg(Root);
        if (!reg.OpenKeyReadOnly(Key)) return false;
        TStringList names;
        reg.GetKeyNames(names);
        for (int i = 0; i < names.Count(); ++i) {
            const std::string& name = names.Get(i);
            if (!AddItem2(name)->LoadFromRegistry(Key + "\\" + name, Root)) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Stream helpers ----------------------------------------------------------

void WriteCountField(TStream& Stream, int32_t Value) {
    const auto v = static_cast<uint32_t>(Value);
    const unsigned char bytes[6] = {4,
                                    0,
                                    static_cast<unsigned char>(v),
                                    static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 24)};
    Stream.WriteBuffer(bytes, 6);
}

void ReadCountField(TStream& Stream, int32_t& Value) {
    unsigned char len[2];
    Stream.ReadBuffer(len, 2);
    // The length may differ from 4. A shorter value is filled up with zero bytes, so length 2 with
    // 2C 01 gives 300; of length 100, four bytes are used and 96 skipped in steps of 64 and 32.
    const unsigned n = len[0] | unsigned(len[1]) << 8;
    unsigned char bytes[4] = {0, 0, 0, 0};
    Stream.ReadBuffer(bytes, std::min<unsigned>(n, 4));
    // Bytes beyond the 32-bit value are read past, never stored.
    for (unsigned extra = n > 4 ? n - 4 : 0; extra > 0;) {
        unsigned char skip[64];
        const unsigned k = std::min<unsigned>(extra, sizeof skip);
        Stream.ReadBuffer(skip, k);
        extra -= k;
    }
    Value = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                 uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
}

// Writes all of Mem, wherever its position was, after its size in four bytes. The size is read
// back as a signed 32-bit number, hence the limit. An empty Mem gives the size alone.
void WriteSizedStream(TStream& Stream, TStream& Mem) {
    const int64_t size = Mem.Size();
    if (size > INT32_MAX) throw EWriteError("Stream write error: block too large");
    const auto v = static_cast<uint32_t>(size);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    Stream.WriteBuffer(bytes, 4);
    if (size > 0) {
        Mem.SetPosition(0);
        Stream.CopyFrom(Mem, size);
    }
}

void ReadSizedStream(TStream& Stream, TStream& Mem) {
    unsigned char bytes[4];
    Stream.ReadBuffer(bytes, 4);
    const auto size = static_cast<int32_t>(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                                           uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24);
    // Mem loses its former contents; a size of 0 or less leaves it empty. On success its position
    // is 0, ready for reading.
    Mem.SetSize(0);
    Mem.SetPosition(0);
    if (size > 0) {
        // Checked before anything is allocated: a size beyond the data is a
        // truncated or hostile stream.
        if (int64_t(size) > Remaining(Stream))
            throw EReadError("Stream read error: block of " + std::to_string(size) +
                             " bytes exceeds the data");
        Mem.CopyFrom(Stream, size);
        Mem.SetPosition(0);
    }
}

void WritePersistObj(TStream& Stream, TPersistObj& Item) {
    // Saved to memory first because the size has to precede the data.
    Classes::TMemoryStream mem;
    Item.SaveToStream(mem);
    WriteSizedStream(Stream, mem);
}

void ReadPersistObj(TStream& Stream, TPersistObj& Item) {
    // The item reads from its own copy of the block, so it cannot run on into the next one, and
    // bytes it leaves unread do not shift the items after it.
    Classes::TMemoryStream mem;
    ReadSizedStream(Stream, mem);
    Item.LoadFromStream(mem);
}

// ---- Value escaping and identifiers ----------------------------------------------

std::string EncodeOptionValue(const std::string& Value) {
    std::string r;
    r.reserve(Value.size() + 8);
    for (char c : Value) {
        const unsigned char b = U(c);
        // A line feed becomes "%0A" and "%" becomes "%25". Text outside ASCII is escaped byte by
        // byte, while 127 itself stays as it is.
        if (b < 32 || b > 127 || c == '%') {
            r += '%';
            AppendHexByte(r, b);
        } else {
            r += c;
        }
    }
    return r;
}

namespace {

// The older writer quoted values between "%" characters; its values are read
// as they always were.
std::string DecodeLegacyOptionValue(const std::string& Text) {
    // The first pass rebuilds the quoted text: hex pairs become bytes and a stray "%" is doubled
    // so that it does not end the text. The second pass then removes the quotes. "%a%41b%%c%"
    // turns into "%aAb%%c%" and then "aAb%c".
    std::string quoted = "%";
    const size_t last = Text.size() - 1;  // the closing "%"
    for (size_t i = 1; i < last;) {
        if (Text[i] != '%') {
            quoted += Text[i++];
        } else if (i + 1 < last && Text[i + 1] == '%') {
            quoted += "%%";
            i += 2;
        } else if (i + 2 < last && HexAnyDigit(Text[i + 1]) >= 0 && HexAnyDigit(Text[i + 2]) >= 0) {
            quoted += char(HexAnyDigit(Text[i + 1]) << 4 | HexAnyDigit(Text[i + 2]));
            i += 3;
        } else {
            quoted += "%%";
            ++i;
        }
    }
    quoted += '%';
    // The text between the first "%" and its closing "%", "%%" standing for "%".
    std::string r;
    for (size_t i = 1; i < quoted.size(); ++i) {
        if (quoted[i] == '%') {
            if (i + 1 < quoted.size() && quoted[i + 1] == '%') {
                r += '%';
                ++i;
            } else {
                break;
            }
        } else {
            r += quoted[i];
        }
    }
    // The marker stands for a single NUL byte; the search goes on after the byte put in its place.
    static const std::string kNullMarker = "=>\x01NULL\x01<=";
    for (size_t p = 0; (p = r.find(kNullMarker, p)) != std::string::npos; ++p)
        r.replace(p, kNullMarker.size(), 1, '\0');
    return r;
}

}  // namespace

std::string DecodeOptionValue(const std::string& Text) {
    if (Text.empty()) return {};
    // The current encoder never ends a value with a bare "%", since it writes "%25" for it, so its
    // own output does not come this way.
    if (Text.front() == '%' && Text.back() == '%') return DecodeLegacyOptionValue(Text);
    // The common case holds no escape at all.
    if (Text.find('%') == std::string::npos) return Text;
    std::string r;
    r.reserve(Text.size());
    const size_t n = Text.size();
    for (size_t i = 0; i < n;) {
        if (Text[i] != '%') {
            r += Text[i++];
            continue;
        }
        // Digits beyond the end count as invalid. Sequences that are not a full upper-case pair
        // stay as text: "%41" gives "A", but "%4a" and "%4" are unchanged.
        const int hi = i + 1 < n ? HexUpperDigit(Text[i + 1]) : -1;
        const int lo = i + 2 < n ? HexUpperDigit(Text[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
            r += char(hi << 4 | lo);
            i += 3;
        } else if (hi >= 0) {
            r += '%';
            r += Text[i + 1];
            i += 2;
        } else {
            r += '%';
            ++i;
        }
    }
    return r;
}

// Takes the text in pieces of 8, 4, 2 and 1 bytes, with 32-bit overflow simply wrapping. For "abc"
// the pair gives 0x6261, or 25185; doubled and with 99 added for "c" that is 50469. Different
// texts can share a hash, so a match still needs the strings compared.
uint32_t HashUIN(const std::string& UIN) {
    uint32_t h = 0;
    size_t i = 0;
    const size_t n = UIN.size();
    for (; i + 8 <= n; i += 8) h = (((h << 4) + Le32(UIN, i)) << 4) + Le32(UIN, i + 4);
    if (n - i >= 4) {
        h = (h << 4) + Le32(UIN, i);
        i += 4;
    }
    if (n - i >= 2) {
        h = (h << 2) + (uint32_t(U(UIN[i])) | uint32_t(U(UIN[i + 1])) << 8);
        i += 2;
    }
    if (n - i >= 1) h = (h << 1) + U(UIN[i]);
    return h;
}
