#include "base/unitNamedObject.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>

#include "base/unitDataList.h"
#include "base/unitMemoryStream.h"
#include "platform/rtl/SysUtils.h"

// ================================================================ typed values

namespace {

enum : uint8_t { tagInteger = 1, tagDouble = 3, tagString = 5, tagWideString = 6 };

const char* const kReadError = "Error reading data from stream";
const char* const kBadType = "Error reading data from stream. Incorrect data type.";
const char* const kBadSize = "Error reading data from stream. Incorrect data size.";
const char* const kWriteError = "Error writing data to stream";

void WriteEntry(TStream* Stream, uint8_t Tag, const void* Payload, int32_t Size) {
    const uint32_t u = static_cast<uint32_t>(Size);
    const uint8_t hdr[5] = {Tag, uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    if (Stream->Write(hdr, 1) != 1 || Stream->Write(hdr + 1, 4) != 4) throw Exception(kWriteError);
    if (Size > 0 && Stream->Write(Payload, Size) != Size) throw Exception(kWriteError);
}

void ReadExact(TStream* Stream, void* Buffer, int64_t Count) {
    if (Count > 0 && Stream->Read(Buffer, Count) != Count) throw Exception(kReadError);
}

// Reads the tag and the size of an entry; returns the size.
int32_t ReadHeader(TStream* Stream, uint8_t Tag) {
    uint8_t tag;
    ReadExact(Stream, &tag, 1);
    if (tag != Tag) throw Exception(kBadType);
    uint8_t b[4];
    ReadExact(Stream, b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// An entry read in place from a memory-backed stream: one bounds check and
// one seek instead of a read call per field. Gives the payload and its size
// when the whole entry is there with the expected tag; anything else (a wrong
// tag, a size SizeOk refuses, input that ends early, another kind of stream)
// is left to the field-by-field reader, which raises the right error.
template <typename SizeCheck>
const uint8_t* InPlaceEntry(TStream* Stream, uint8_t Tag, int32_t& Size, SizeCheck SizeOk) {
    const uint8_t* p;
    int64_t avail;
    if (!InPlaceBytes(Stream, p, avail) || avail < 5 || p[0] != Tag) return nullptr;
    Size = static_cast<int32_t>(Le32(p + 1));
    if (Size < 0 || Size > avail - 5 || !SizeOk(Size)) return nullptr;
    InPlaceSkip(Stream, 5 + int64_t{Size});
    return p + 5;
}

// A payload size from the input must fit what is left of it before memory is
// taken for it.
void CheckPayload(TStream* Stream, int32_t Size) {
    if (Size < 0) throw Exception(kBadSize);
    if (Size > Stream->Size() - Stream->Position()) throw Exception(kReadError);
}

}  // namespace

void WriteIntegerValue(TStream* Stream, int32_t Value) {
    const uint32_t u = static_cast<uint32_t>(Value);
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    WriteEntry(Stream, tagInteger, b, 4);
}

void WriteDoubleValue(TStream* Stream, double Value) {
    uint64_t u;
    std::memcpy(&u, &Value, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
    WriteEntry(Stream, tagDouble, b, 8);
}

void WriteStringValue(TStream* Stream, std::string_view Value) {
    WriteEntry(Stream, tagString, Value.data(), static_cast<int32_t>(Value.size()));
}

void WriteWideStringValue(TStream* Stream, const std::u16string& Value) {
    std::string b(Value.size() * 2, '\0');
    for (size_t i = 0; i < Value.size(); ++i) {
        b[2 * i] = static_cast<char>(Value[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>(Value[i] >> 8);
    }
    WriteEntry(Stream, tagWideString, b.data(), static_cast<int32_t>(b.size()));
}

int32_t ReadIntegerValue(TStream* Stream) {
    int32_t n;
    if (const uint8_t* p = InPlaceEntry(Stream, tagInteger, n, [](int32_t s) { return s == 4; }))
        return static_cast<int32_t>(Le32(p));
    if (ReadHeader(Stream, tagInteger) != 4) throw Exception(kBadSize);
    uint8_t b[4];
    ReadExact(Stream, b, 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

double ReadDoubleValue(TStream* Stream) {
    int32_t n;
    if (const uint8_t* p = InPlaceEntry(Stream, tagDouble, n, [](int32_t s) { return s == 8; })) {
        const uint64_t u = uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32;
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    if (ReadHeader(Stream, tagDouble) != 8) throw Exception(kBadSize);
    uint8_t b[8];
    ReadExact(Stream, b, 8);
    uint64_t u = 0;
    for (int i = 8; i-- > 0;) u = u << 8 | b[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

void ReadStringValue(TStream* Stream, std::string& Value) {
    int32_t n;
    if (const uint8_t* p = InPlaceEntry(Stream, tagString, n, [](int32_t) { return true; })) {
        Value.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return;
    }
    const int32_t size = ReadHeader(Stream, tagString);
    CheckPayload(Stream, size);
    Value.resize(static_cast<size_t>(size));
    ReadExact(Stream, Value.data(), size);
}

void ReadWideStringValue(TStream* Stream, std::u16string& Value) {
    int32_t n;
    if (const uint8_t* p =
            InPlaceEntry(Stream, tagWideString, n, [](int32_t s) { return s % 2 == 0; })) {
        Value.resize(static_cast<size_t>(n / 2));
        for (size_t i = 0; i < Value.size(); ++i)
            Value[i] = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
        return;
    }
    const int32_t size = ReadHeader(Stream, tagWideString);
    // The writer never writes half a character; an odd size is damage, not
    // something to read past the value's end for.
    if (size % 2 != 0) throw Exception(kBadSize);
    CheckPayload(Stream, size);
    std::string b(static_cast<size_t>(size), '\0');
    ReadExact(Stream, b.data(), size);
    Value.assign(static_cast<size_t>(size / 2), u'\0');
    for (size_t i = 0; i < Value.size(); ++i)
        Value[i] = static_cast<char16_t>(uint8_t(b[2 * i]) | uint16_t(uint8_t(b[2 * i + 1])) << 8);
}

int32_t StringValueSize(std::string_view Value) {
    return static_cast<int32_t>(Value.size()) + 5;
}

int32_t WideStringValueSize(const std::u16string& Value) {
    return 2 * static_cast<int32_t>(Value.size()) + 5;
}

// ================================================================ TNamedObjectUIN

void TNamedObjectUIN::Set(std::string_view Value) {
    if (FList != nullptr)
        FList->RenameItem(*this, Value);
    else
        Store(Value);
}

void TNamedObjectUIN::Store(std::string_view Value) {
    if (Value.size() > UINT32_MAX - 1) throw std::length_error("UIN too long");
    // The new text is made before the old one goes: Value may be part of it.
    const char* data = "";
    uint8_t kind = kEmpty;
    if (!Value.empty()) {
        char* text = static_cast<char*>(TakeArenaText(Value.size() + 1));
        kind = kArena;
        if (text == nullptr) {
            text = new char[Value.size() + 1];
            kind = kHeap;
        }
        std::memcpy(text, Value.data(), Value.size());
        text[Value.size()] = '\0';
        data = text;
    }
    Free();
    FData = data;
    FSize = static_cast<uint32_t>(Value.size());
    FKind = kind;
}

void TNamedObjectUIN::Free() noexcept {
    if (FKind == kHeap)
        delete[] FData;
    else if (FKind == kArena)
        GiveArenaBlock(const_cast<char*>(FData));
    FData = "";
    FSize = 0;
    FKind = kEmpty;
}

std::ostream& operator<<(std::ostream& Out, const TNamedObjectUIN& U) {
    return Out << U.view();
}

// ================================================================ TNamedObject

// The members' initial values are the cleared state.
TNamedObject::TNamedObject() = default;

TNamedObject::~TNamedObject() = default;

void TNamedObject::Clear() {
    ID = -1;
    UIN.clear();
    Data = nullptr;
}

void TNamedObject::Assign(const TNamedObject* Source) {
    if (Source == nullptr) return;
    Owner = Source->Owner;
    ID = Source->ID;
    UIN = Source->UIN;
    Data = Source->Data;
}

int32_t TNamedObject::GetStreamSize() {
    return StringValueSize(UIN) + 9;
}

void TNamedObject::SaveToStream(TStream* Stream) {
    WriteIntegerValue(Stream, ID);
    WriteStringValue(Stream, UIN);
}

void TNamedObject::LoadFromStream(TStream* Stream) {
    ID = ReadIntegerValue(Stream);
    int32_t n;
    if (const uint8_t* p = InPlaceEntry(Stream, tagString, n, [](int32_t) { return true; })) {
        // Straight from the stream's memory into the text.
        UIN.Set(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
        return;
    }
    std::string uin;
    ReadStringValue(Stream, uin);
    UIN = uin;
}

void TNamedObject::SaveToFile(const std::string& FileName) {
    // Built in memory, then replaced whole, through a link to where the file
    // lives.
    TMemoryStream m;
    SaveToStream(&m);
    m.SaveToFile(FileName);
}

void TNamedObject::LoadFromFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
}

void TNamedObject::SaveToDataList(TDataList* List) {
    if (List == nullptr) return;
    List->SetInteger("ID", ID);
    List->SetString("UIN", UIN);
}

void TNamedObject::LoadFromDataList(TDataList* List) {
    if (List == nullptr) return;
    ID = List->GetInteger("ID");
    UIN = List->GetString("UIN");
}

// ================================================================ TNamedObjectList

namespace {

using TItemArray = std::vector<std::unique_ptr<TNamedObject>>;

// Streams from this long on are read into the list's arena.
constexpr int64_t kArenaLeastBytes = 256 << 10;
constexpr int32_t kArenaLeastItems = 4096;

// Arrays smaller than this are cheap to make again and are not kept.
constexpr std::size_t kSpareLeast = 8192;  // items

int64_t ArrayBytes(std::size_t Items) {
    return static_cast<int64_t>(Items * sizeof(TItemArray::value_type));
}

// A freed long list's empty array is kept as the thread's spare for the next
// list it reads: freeing a large array makes the heap merge the small blocks
// it keeps for reuse (the records' texts among them), and the next list would
// then pay for splitting each one again.
void KeepSpareItems(TItemArray& Items) {
    if (!RecordBlocksKept || Items.capacity() < kSpareLeast) return;
    auto* spare = new (std::nothrow) TItemArray();
    if (spare == nullptr) return;
    spare->swap(Items);
    if (!KeepSpare(spare, ArrayBytes(spare->capacity()),
                   [](void* p) { delete static_cast<TItemArray*>(p); }))
        delete spare;  // the list's array is freed as before
}

// An empty list about to hold Count items takes the spare when it is that long.
void TakeSpareItems(TItemArray& Items, std::size_t Count) {
    if (!Items.empty() || Items.capacity() >= Count) return;
    if (auto* spare = static_cast<TItemArray*>(TakeSpare(ArrayBytes(Count)))) {
        Items.swap(*spare);
        delete spare;
    }
}

}  // namespace

TNamedObjectList::TNamedObjectList() = default;

TNamedObjectList::~TNamedObjectList() {
    Clear();
    ClearSubscribers();
    KeepSpareItems(FItems);
}

TNamedObject* TNamedObjectList::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= GetCount()) return nullptr;
    return FItems[static_cast<size_t>(Index)].get();
}

bool TNamedObjectList::Detach(TNamedObject* Item) {
    auto it =
        std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == Item; });
    if (it == FItems.end()) return false;
    FDetached.push_back(TakeOut(static_cast<std::size_t>(it - FItems.begin())));
    return true;
}

std::unique_ptr<TNamedObject> TNamedObjectList::Reclaim(TNamedObject* Item) {
    auto it = std::find_if(FDetached.begin(), FDetached.end(),
                           [&](const auto& p) { return p.get() == Item; });
    if (it == FDetached.end()) return nullptr;
    std::unique_ptr<TNamedObject> p = std::move(*it);
    FDetached.erase(it);
    return p;
}

void TNamedObjectList::Append(std::unique_ptr<TNamedObject> Item) {
    Item->UIN.FList = this;
    FItems.push_back(std::move(Item));
    if (!FUINIndexed) return;
    FUINNext.push_back(-1);
    IndexPosition(static_cast<int32_t>(FItems.size() - 1));
}

std::unique_ptr<TNamedObject> TNamedObjectList::TakeOut(std::size_t Position) {
    if (FUINIndexed) {
        UnindexPosition(static_cast<int32_t>(Position));
        // The positions after it move down by one.
        const int32_t gone = static_cast<int32_t>(Position);
        for (TUINSlot& s : FUINSlots) {
            if (s.First > gone) --s.First;
            if (s.Last > gone) --s.Last;
        }
        FUINNext.erase(FUINNext.begin() + static_cast<std::ptrdiff_t>(Position));
        for (int32_t& n : FUINNext)
            if (n > gone) --n;
    }
    std::unique_ptr<TNamedObject> p = std::move(FItems[Position]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Position));
    p->UIN.FList = nullptr;
    return p;
}

bool TNamedObjectList::Add(std::unique_ptr<TNamedObject>& Item) {
    if (!Item) return false;
    TNamedObject* raw = Item.get();
    if (Notify(raw, naAdding) == 2) return false;
    raw->Owner = this;
    Append(std::move(Item));
    if (Notify(raw, naAdded) == 2) {
        // The veto took it out; it goes back to the caller.
        raw->Owner = nullptr;
        Item = Reclaim(raw);
        if (!Item) Item = nullptr;
        return false;
    }
    return true;
}

TNamedObject* TNamedObjectList::Add(std::unique_ptr<TNamedObject>&& Item) {
    std::unique_ptr<TNamedObject> p = std::move(Item);
    TNamedObject* raw = p.get();
    return Add(p) ? raw : nullptr;
}

std::unique_ptr<TNamedObject> TNamedObjectList::Delete(int32_t Index, bool FreeItem) {
    TNamedObject* item = GetItem(Index);
    if (item == nullptr) return nullptr;
    Notify(item, naRemoving);  // its answer does not stop the deletion
    std::unique_ptr<TNamedObject> taken;
    auto it =
        std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == item; });
    if (it != FItems.end())
        taken = TakeOut(static_cast<std::size_t>(it - FItems.begin()));
    else
        taken = Reclaim(item);  // a veto above already took it out
    if (Notify(item, naRemoved) == 2) {
        // The subscriber keeps the item: hold it aside, alive, for it.
        if (taken) FDetached.push_back(std::move(taken));
        return nullptr;
    }
    if (FreeItem) return nullptr;  // freed here
    return taken;
}

void TNamedObjectList::Clear() {
    Notify(nullptr, naClearing);
    // The index goes first: the items are freed, not taken out one by one.
    FUINIndexed = false;
    FUINSlots = {};
    FUINNext = {};
    FUINSlotsUsed = 0;
    while (!FItems.empty()) FItems.pop_back();  // last to first
    Notify(nullptr, naClear);
}

TNamedObject* TNamedObjectList::FindByID(int32_t ID) const {
    for (const auto& p : FItems)
        if (p->ID == ID) return p.get();
    return nullptr;
}

TNamedObject* TNamedObjectList::FindByUIN(const std::string& UIN) const {
    if (FItems.empty()) return nullptr;
    IndexUINs();
    const long slot = FindUINSlot(UIN, SeededStringHash(UIN, false));
    return slot < 0 ? nullptr : FItems[size_t(FUINSlots[size_t(slot)].First)].get();
}

// ---------------------------------------------------------------- the index by UIN

namespace {
constexpr int32_t kNoSlotItem = -1;
constexpr int32_t kDeletedSlot = -2;
}  // namespace

void TNamedObjectList::IndexUINs() const {
    if (FUINIndexed) return;
    // Load factor at most one half after building.
    std::size_t capacity = 16;
    while (capacity < (FItems.size() + 1) * 2) capacity *= 2;
    FUINSlots.assign(capacity, TUINSlot{0, kNoSlotItem, kNoSlotItem});
    FUINNext.assign(FItems.size(), -1);
    FUINSlotsUsed = 0;
    FUINIndexed = true;
    for (std::size_t i = 0; i < FItems.size(); ++i) IndexPosition(static_cast<int32_t>(i));
}

long TNamedObjectList::FindUINSlot(std::string_view UIN, uint32_t Hash) const {
    if (FUINSlots.empty()) return -1;
    const std::size_t mask = FUINSlots.size() - 1;
    for (std::size_t slot = Hash & mask; FUINSlots[slot].First != kNoSlotItem;
         slot = (slot + 1) & mask) {
        const TUINSlot& s = FUINSlots[slot];
        if (s.First >= 0 && s.Hash == Hash && FItems[size_t(s.First)]->UIN.view() == UIN)
            return static_cast<long>(slot);
    }
    return -1;
}

void TNamedObjectList::IndexPosition(int32_t Position) const {
    if ((FUINSlotsUsed + 1) * 4 > FUINSlots.size() * 3) {
        // Growing re-reads every item, this one included.
        FUINIndexed = false;
        IndexUINs();
        return;
    }
    const std::string_view uin = FItems[size_t(Position)]->UIN.view();
    const uint32_t h = SeededStringHash(uin, false);
    FUINNext[size_t(Position)] = -1;
    const long found = FindUINSlot(uin, h);
    if (found < 0) {
        const std::size_t mask = FUINSlots.size() - 1;
        std::size_t slot = h & mask;
        while (FUINSlots[slot].First >= 0) slot = (slot + 1) & mask;
        if (FUINSlots[slot].First == kNoSlotItem) ++FUINSlotsUsed;
        FUINSlots[slot] = TUINSlot{h, Position, Position};
        return;
    }
    // The chain runs in list order: an append goes last at once, a rename
    // walks to its place.
    TUINSlot& s = FUINSlots[size_t(found)];
    if (Position > s.Last) {
        FUINNext[size_t(s.Last)] = Position;
        s.Last = Position;
    } else if (Position < s.First) {
        FUINNext[size_t(Position)] = s.First;
        s.First = Position;
    } else {
        int32_t p = s.First;
        while (FUINNext[size_t(p)] < Position) p = FUINNext[size_t(p)];
        FUINNext[size_t(Position)] = FUINNext[size_t(p)];
        FUINNext[size_t(p)] = Position;
    }
}

void TNamedObjectList::UnindexPosition(int32_t Position) const {
    const std::string_view uin = FItems[size_t(Position)]->UIN.view();
    const long found = FindUINSlot(uin, SeededStringHash(uin, false));
    if (found < 0) return;
    TUINSlot& s = FUINSlots[size_t(found)];
    const int32_t after = FUINNext[size_t(Position)];
    FUINNext[size_t(Position)] = -1;
    if (s.First == Position) {
        s.First = after >= 0 ? after : kDeletedSlot;
        if (after < 0) s.Last = kDeletedSlot;
        return;
    }
    int32_t p = s.First;
    while (p >= 0 && FUINNext[size_t(p)] != Position) p = FUINNext[size_t(p)];
    if (p < 0) return;
    FUINNext[size_t(p)] = after;
    if (s.Last == Position) s.Last = p;
}

void TNamedObjectList::RenameItem(TNamedObjectUIN& Field, std::string_view Value) {
    if (!FUINIndexed) {
        Field.Store(Value);
        return;
    }
    // The item's position: among those indexed under its present UIN.
    const long found = FindUINSlot(Field.view(), SeededStringHash(Field.view(), false));
    int32_t position = found < 0 ? -1 : FUINSlots[size_t(found)].First;
    while (position >= 0 && &FItems[size_t(position)]->UIN != &Field)
        position = FUINNext[size_t(position)];
    if (position < 0) {
        // Not where the index says; the index is made again on the next search.
        Field.Store(Value);
        FUINIndexed = false;
        return;
    }
    UnindexPosition(position);
    Field.Store(Value);
    IndexPosition(position);
}

int32_t TNamedObjectList::GetStreamSize() const {
    int32_t n = 0;
    for (const auto& p : FItems) n += p->GetStreamSize();
    return n;
}

void TNamedObjectList::SaveToStream(TStream* Stream) const {
    for (const auto& p : FItems) p->SaveToStream(Stream);
}

std::unique_ptr<TNamedObject> TNamedObjectList::NewItem() const {
    return std::make_unique<TNamedObject>();
}

int32_t TNamedObjectList::LoadFromStream(TStream* Stream, int32_t Count) {
    if (Count == 0 || Stream == nullptr) return 0;
    int32_t read = 0;
    int64_t pos = Stream->Position();
    // A long stream is read into the list's arena; a short one, or a few
    // items asked for, is not worth a page.
    if (RecordBlocksKept && !FArena && (Count < 0 || Count >= kArenaLeastItems) &&
        Stream->Size() - pos >= kArenaLeastBytes)
        FArena = std::make_unique<TRecordArena>();
    TRecordArenaScope arena(FArena.get());
    while (pos < Stream->Size()) {
        std::unique_ptr<TNamedObject> item = NewItem();
        item->LoadFromStream(Stream);  // on failure the item is freed as the exception passes
        const int64_t after = Stream->Position();
        // A record class that reads nothing would otherwise add items forever.
        if (after <= pos) throw Exception(kReadError);
        if (read == 0) ReserveFor(Stream->Size() - pos, after - pos, Count);
        pos = after;
        // A vetoed item was read but nothing holds it: it is freed here.
        Add(std::move(item));
        ++read;
        if (Count > 0 && read >= Count) break;
    }
    return read;
}

void TNamedObjectList::ReserveFor(int64_t Bytes, int64_t FirstItemBytes, int32_t Count) {
    // Room for as many items as the input holds at the first one's size, so
    // that a long stream does not grow the list step by step: every step is a
    // large allocation amid the records' small ones, and each makes the heap
    // merge the small blocks it keeps for reuse. Sized from the bytes that are
    // there, never from a count alone, and at most a million items; a longer
    // list grows as it goes.
    int64_t expect = std::min<int64_t>(Bytes / FirstItemBytes + 1, 1 << 20);
    if (Count > 0) expect = std::min<int64_t>(expect, Count);
    TakeSpareItems(FItems, static_cast<size_t>(expect));
    FItems.reserve(FItems.size() + static_cast<size_t>(expect));
}

void TNamedObjectList::SaveToFile(const std::string& FileName) const {
    TMemoryStream m;
    SaveToStream(&m);
    m.SaveToFile(FileName);
}

void TNamedObjectList::LoadFromFile(const std::string& FileName) {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f, -1);
}

void TNamedObjectList::Subscribe(void* Subscriber, TNamedObjectListCallback Callback) {
    if (Subscriber == nullptr || !Callback) return;
    for (const auto& s : FSubscribers)
        if (s->Data == Subscriber) return;
    auto s = std::make_unique<TSubscriber>();
    s->Code = std::move(Callback);
    s->Data = Subscriber;
    FSubscribers.push_back(std::move(s));
}

void TNamedObjectList::ClearSubscribers() {
    FSubscribers.clear();
}

uint8_t TNamedObjectList::Notify(TNamedObject* Item, int32_t Action) {
    uint8_t answer = 0;
    // By index: a callback may subscribe others while it runs.
    for (size_t i = 0; i < FSubscribers.size(); ++i) {
        TSubscriber* s = FSubscribers[i].get();
        answer = s->Code(s->Data, Item, Action);
        if (answer == 1) break;
        if (answer == 2 && Item != nullptr) Detach(Item);
    }
    return answer;
}

void TNamedObjectList::GetActionName(int32_t Action, std::string& Name) const {
    static constexpr const char* kNames[] = {"None",     "Adding",  "Added", "Removing", "Removed",
                                             "Changing", "Changed", "Clear", "Refresh"};
    if (Action >= 0 && Action < static_cast<int32_t>(std::size(kNames)))
        Name = kNames[Action];
    else
        Name = "Unknown";
}
