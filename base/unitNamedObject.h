#pragma once
// TNamedObject: the base of identified records (an integer ID and a UIN text)
// that stream themselves as typed values; TNamedObjectList: the owning list
// of such records, with change notices that subscribers may veto.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/unitRecordBlocks.h"
#include "platform/rtl/Classes.h"

class TDataList;
class TNamedObjectList;

// ---------------------------------------------------------------- typed values
// An entry is a tag byte (1 Integer, 3 Double, 5 string, 6 WideString), an
// int32 payload size and the payload, all little-endian. Readers raise
// Exception on a wrong tag or size and on input that ends early.

void WriteIntegerValue(TStream* Stream, int32_t Value);
void WriteDoubleValue(TStream* Stream, double Value);
void WriteStringValue(TStream* Stream, std::string_view Value);
void WriteWideStringValue(TStream* Stream, const std::u16string& Value);
int32_t ReadIntegerValue(TStream* Stream);
double ReadDoubleValue(TStream* Stream);
void ReadStringValue(TStream* Stream, std::string& Value);
void ReadWideStringValue(TStream* Stream, std::u16string& Value);
int32_t StringValueSize(std::string_view Value);
int32_t WideStringValueSize(const std::u16string& Value);

// ---------------------------------------------------------------- TNamedObjectUIN

// The UIN field of a named object. It reads as a text; a write tells the list
// that holds the object, so that the list's index by UIN follows every
// rename, however the field is written. The text lives on the heap, or, for
// a record read by a long list, in that list's arena (see
// unitRecordBlocks.h), so that reading a record takes no heap block for it.
class TNamedObjectUIN {
public:
    TNamedObjectUIN() = default;
    // A copy holds the text only: it belongs to no list.
    TNamedObjectUIN(const TNamedObjectUIN& Other) { Store(Other.view()); }
    ~TNamedObjectUIN() { Free(); }
    TNamedObjectUIN& operator=(const TNamedObjectUIN& Other) {
        if (this != &Other) Set(Other.view());
        return *this;
    }
    TNamedObjectUIN& operator=(const std::string& Value) {
        Set(Value);
        return *this;
    }
    TNamedObjectUIN& operator=(const char* Value) {
        Set(Value);
        return *this;
    }

    operator std::string() const { return std::string(FData, FSize); }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(FData, FSize); }
    std::string_view view() const { return std::string_view(FData, FSize); }
    const char* c_str() const { return FData; }
    const char* data() const { return FData; }
    std::size_t size() const { return FSize; }
    std::size_t length() const { return FSize; }
    bool empty() const { return FSize == 0; }
    void clear() { Set(std::string_view()); }

    friend bool operator==(const TNamedObjectUIN& A, const TNamedObjectUIN& B) {
        return A.view() == B.view();
    }
    friend bool operator==(const TNamedObjectUIN& A, const std::string& B) { return A.view() == B; }
    friend bool operator==(const TNamedObjectUIN& A, const char* B) {
        return A.view() == std::string_view(B);
    }
    friend bool operator<(const TNamedObjectUIN& A, const TNamedObjectUIN& B) {
        return A.view() < B.view();
    }
    friend std::string operator+(const TNamedObjectUIN& A, const std::string& B) {
        return A.str() + B;
    }
    friend std::string operator+(const std::string& A, const TNamedObjectUIN& B) {
        return A + std::string(B.view());
    }
    friend std::string operator+(const TNamedObjectUIN& A, const char* B) { return A.str() + B; }
    friend std::string operator+(const char* A, const TNamedObjectUIN& B) {
        return A + std::string(B.view());
    }
    friend std::ostream& operator<<(std::ostream& Out, const TNamedObjectUIN& U);

private:
    friend class TNamedObject;
    friend class TNamedObjectList;
    void Set(std::string_view Value);
    // Takes a copy of Value as the text (from the arena in scope, if any).
    void Store(std::string_view Value);
    void Free() noexcept;

    enum : uint8_t { kEmpty = 0, kHeap = 1, kArena = 2 };
    const char* FData = "";  // always ended by a zero byte
    uint32_t FSize = 0;
    uint8_t FKind = kEmpty;
    // The list whose index holds the object while it is in that list; nil
    // otherwise (Owner may name a list the object is not in, after Assign).
    TNamedObjectList* FList = nullptr;
};

// ---------------------------------------------------------------- TNamedObject

class TNamedObject {
public:
    TNamedObject();
    virtual ~TNamedObject();
    // Records come and go in bulk with their lists; their memory is recycled
    // per thread (see unitRecordBlocks.h).
    static void* operator new(std::size_t Size) { return TakeRecordBlock(Size); }
    static void operator delete(void* Block, std::size_t Size) noexcept {
        GiveRecordBlock(Block, Size);
    }

    virtual void Clear();
    // Copies Owner, ID, UIN and Data; nil changes nothing.
    virtual void Assign(const TNamedObject* Source);
    virtual int32_t GetStreamSize();
    virtual void SaveToStream(TStream* Stream);
    virtual void LoadFromStream(TStream* Stream);
    virtual void SaveToFile(const std::string& FileName);
    virtual void LoadFromFile(const std::string& FileName);
    virtual void SaveToDataList(TDataList* List);
    virtual void LoadFromDataList(TDataList* List);

    TNamedObjectList* Owner = nullptr;  // the list that holds the object; not owned
    int32_t ID = -1;
    TNamedObjectUIN UIN;
    void* Data = nullptr;  // a view's own handle; never streamed, not owned
};

// ---------------------------------------------------------------- TNamedObjectList

enum TNamedObjectAction : uint8_t {
    naNone = 0,
    naAdding = 1,
    naAdded = 2,
    naRemoving = 3,
    naRemoved = 4,
    naChanging = 5,
    naChanged = 6,
    naClear = 7,
    naRefresh = 8,
    naClearing = 11,  // sent before a clear frees the items; named "Unknown"
};

// Answers of a callback: 0 go on, 1 stop this notice, 2 veto (the item is
// taken out of the list, not freed).
// Arguments: the subscriber object, the item (nil for whole-list notices),
// the action code.
using TNamedObjectListCallback =
    std::function<uint8_t(void* Subscriber, TNamedObject* Item, int32_t Action)>;

class TSubscriber {
public:
    TNamedObjectListCallback Code;
    void* Data = nullptr;  // the subscriber object; not owned
};

class TNamedObjectList {
public:
    TNamedObjectList();
    // Clears (with its notices), then drops the subscribers.
    virtual ~TNamedObjectList();
    TNamedObjectList(const TNamedObjectList&) = delete;
    TNamedObjectList& operator=(const TNamedObjectList&) = delete;

    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    virtual TNamedObject* GetItem(int32_t Index) const;

    // Takes Item over unless a subscriber vetoes; on a veto Item stays with
    // the caller (its Owner nil) and the result is false.
    bool Add(std::unique_ptr<TNamedObject>& Item);
    // The same for an item the caller gives away: a vetoed item is freed.
    // Returns the item in the list, nil when vetoed.
    TNamedObject* Add(std::unique_ptr<TNamedObject>&& Item);
    // Out-of-range indexes do nothing. With FreeItem the item is freed unless
    // a subscriber vetoes "Removed" (the subscriber then keeps using it; the
    // list holds it aside until it is destroyed); without FreeItem the item
    // is handed back to the caller.
    std::unique_ptr<TNamedObject> Delete(int32_t Index, bool FreeItem);
    void Clear();

    virtual TNamedObject* FindByID(int32_t ID) const;
    // Case counts. Through an index by UIN, made on the first search and
    // then kept in step with every add, removal, rename and clear; a list
    // that is only read and walked never pays for it.
    virtual TNamedObject* FindByUIN(const std::string& UIN) const;

    virtual int32_t GetStreamSize() const;
    virtual void SaveToStream(TStream* Stream) const;
    // Appends up to Count items (Count < 0: to the end of the stream, 0:
    // none); returns the number read. An item whose reading fails is freed
    // and the exception passes on; the items read before it stay.
    virtual int32_t LoadFromStream(TStream* Stream, int32_t Count);
    virtual void SaveToFile(const std::string& FileName) const;
    virtual void LoadFromFile(const std::string& FileName);

    // One subscription per subscriber object; nil or an empty callback is ignored.
    void Subscribe(void* Subscriber, TNamedObjectListCallback Callback);
    void ClearSubscribers();
    // Calls the subscribers in order; returns the last answer (0 without any).
    uint8_t Notify(TNamedObject* Item, int32_t Action);
    virtual void GetActionName(int32_t Action, std::string& Name) const;

protected:
    // The record class a stream is read into; descendants return their own.
    virtual std::unique_ptr<TNamedObject> NewItem() const;

    // Descendants read it; they change it only through Add, Delete and
    // Clear, which keep the index by UIN in step.
    std::vector<std::unique_ptr<TNamedObject>> FItems;

private:
    friend class TNamedObjectUIN;

    void ReserveFor(int64_t Bytes, int64_t FirstItemBytes, int32_t Count);
    // Takes Item out of FItems (once) into FDetached; false when not in it.
    bool Detach(TNamedObject* Item);
    // Appends Item to FItems and to the index.
    void Append(std::unique_ptr<TNamedObject> Item);
    // Takes the item at Position out of FItems and out of the index.
    std::unique_ptr<TNamedObject> TakeOut(std::size_t Position);
    // Field, the UIN of an item of this list, takes Value.
    void RenameItem(TNamedObjectUIN& Field, std::string_view Value);

    // The index by UIN: an open-addressing table with one slot per distinct
    // UIN, holding its hash and the first and last positions with it; the
    // positions sharing a UIN are chained in list order through FUINNext.
    // The UIN is read from the item when probing, so the index copies no text.
    struct TUINSlot {
        uint32_t Hash;
        int32_t First;  // kNoSlotItem, kDeletedSlot or the first position
        int32_t Last;
    };
    void IndexUINs() const;
    long FindUINSlot(std::string_view UIN, uint32_t Hash) const;
    void IndexPosition(int32_t Position) const;
    void UnindexPosition(int32_t Position) const;

    mutable bool FUINIndexed = false;
    mutable std::vector<TUINSlot> FUINSlots;
    mutable std::vector<int32_t> FUINNext;  // per position: the next with its UIN, or -1
    mutable std::size_t FUINSlotsUsed = 0;  // slots not empty (live and deleted)
    std::unique_ptr<TNamedObject> Reclaim(TNamedObject* Item);

    std::vector<std::unique_ptr<TSubscriber>> FSubscribers;
    // Where a long stream's records and their texts are read into.
    std::unique_ptr<TRecordArena> FArena;
    // Items a subscriber's veto took out of the list: kept alive for the
    // subscriber and freed with the list.
    std::vector<std::unique_ptr<TNamedObject>> FDetached;
};
