#pragma once
// TDataList: an ordered list of named, typed values in which every value may
// own a nested list, so that a list is a tree. It travels and is stored in a
// compact little-endian binary form (status reports, cookie jars, template
// and field-definition files).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

// Raised by the binary reader.
MV_DECLARE_EXCEPTION(EDataListException, Exception)

// Value type codes, as stored in the binary form.
enum TDataListType : uint8_t {
    dltString = 0,      // StrValue, text in the ANSI code page
    dltWideString = 1,  // WideValue
    dltUTF8String = 2,  // StrValue, UTF-8
    dltBoolean = 3,     // first byte of Value
    dltInteger = 4,     // Value as int32
    dltInt64 = 5,       // Value as int64
    dltFloat = 6,       // Value as double
    dltDateTime = 7,    // Value as TDateTime
    dltBLOB = 8,        // StrValue, raw bytes
    dltLongWord = 9,    // Value as uint32
    dltMethod = 10,     // Value: two 32-bit words
    dltUserData = 11,   // Value: an opaque 32-bit word
};

class TDataList;

// One item; stored by value in its list, so a pointer to an item is valid
// only until the next operation that adds, deletes, clears or assigns items
// of that list.
struct TDataListItem {
    std::string Name;
    uint8_t DataType = dltString;
    uint8_t IsNull = 1;  // 1: no value
    mutable uint32_t NameHash =
        0;  // cached lookup hash of Name; 0 until first computed (reset it when renaming)
    uint64_t Value = 0;    // the 8 value bytes of the non-text types
    std::string StrValue;  // string, UTF8String, BLOB
    std::u16string WideValue;
    std::unique_ptr<TDataList> Children;  // owned; nil when the item has none

    TDataListItem();
    ~TDataListItem();
    TDataListItem(TDataListItem&&) noexcept;
    TDataListItem& operator=(TDataListItem&&) noexcept;
    TDataListItem(const TDataListItem&) = delete;
    TDataListItem& operator=(const TDataListItem&) = delete;

    void Init(const std::string& AName);
    void ClearValue();
    void Clear();
    void Finalize();
    // Deep copy, children included.
    void Assign(const TDataListItem& Source);

    void SetAsString(const std::string& V);
    void SetAsBoolean(bool V);
    void SetAsInteger(int32_t V);
    void SetAsDateTime(double V);
    void SetAsInt64(int64_t V);
    void SetAsLongWord(uint32_t V);

    // Created on demand (capacity 0, delta 10); owned by the item.
    TDataList* GetChildren();
    TDataList* GetChildrenEx(int32_t Capacity, int32_t Delta);

    bool GetAsBooleanDef(bool Default) const;
    int32_t GetAsIntegerDef(int32_t Default, int32_t Min, int32_t Max) const;
    int64_t GetAsInt64Def(int64_t Default, int64_t Min, int64_t Max) const;
    uint32_t GetAsLongWordDef(uint32_t Default, uint32_t Min, uint32_t Max) const;
    double GetAsFloatDef(double Default, double Min, double Max) const;
    std::string GetAsStringDef(const std::string& Default) const;
    std::u16string GetAsWideStringDef(const std::u16string& Default) const;
    std::string GetAsRawDataDef(const std::string& Default) const;

    bool GetAsBoolean() const { return GetAsBooleanDef(false); }
    double GetAsFloat() const { return GetAsFloatDef(0, -1.7e308, 1.7e308); }
    std::string GetAsString() const { return GetAsStringDef(std::string()); }
    std::u16string GetAsWideString() const { return GetAsWideStringDef(std::u16string()); }
    std::string GetAsRawData() const { return GetAsRawDataDef(std::string()); }

    // One item of the binary form (exceptions on malformed input).
    void LoadFromStream(TStream* Stream);
    void SaveToStream(TStream* Stream) const;
};

class TDataList {
public:
    // Capacity below 0 counts as 0, Delta below 1 as 1.
    explicit TDataList(int32_t Capacity = 0, int32_t Delta = 10);
    // A nested list: takes the owner item's name (none for a nil owner).
    static std::unique_ptr<TDataList> CreateOwned(const TDataListItem* Owner, int32_t Capacity,
                                                  int32_t Delta);
    virtual ~TDataList();
    TDataList(const TDataList&) = delete;
    TDataList& operator=(const TDataList&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    int32_t HighIndex() const { return Count() - 1; }
    int32_t Capacity() const { return FCapacity; }
    int32_t Delta() const { return FDelta; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& V) { FName = V; }

    void Clear();
    // Deep copy of Source's items (nil: the list ends empty). Name is kept.
    void Assign(const TDataList* Source);

    // Binary form. The reader clears the list first; on malformed input it
    // raises (RaiseErrors) or returns false, keeping the items read so far.
    bool LoadFromStream(TStream* Stream, bool RaiseErrors);
    bool SaveToStream(TStream* Stream, bool RaiseErrors) const;
    void SaveToString(std::string& Text, bool RaiseErrors) const;
    void ToBinaryString(std::string& Text) const { SaveToString(Text, true); }
    // The tree as one line of text.
    virtual void Dump(std::string& Text) const;

    int32_t IndexOf(const std::string& AName) const;
    // Always appends (never looks for an existing item of the name).
    TDataListItem* Add(const std::string& AName);
    TDataListItem* FindItem(const std::string& AName, bool CreateIfMissing);
    TDataListItem* FindOrAdd(const std::string& AName) { return FindItem(AName, true); }
    TDataListItem* GetItem(int32_t Index);
    const TDataListItem* GetItem(int32_t Index) const;
    TDataListItem* ItemAt(int32_t Index) { return GetItem(Index); }
    bool Delete(int32_t Index, bool Fast);
    bool DeleteByName(const std::string& AName, bool Fast) { return Delete(IndexOf(AName), Fast); }
    TDataList* GetChildrenAt(int32_t Index);
    TDataList* GetChildrenByName(const std::string& AName, bool Create);
    TDataList* AddChildren(const std::string& AName, int32_t Capacity, int32_t Delta);

    // Path of names joined by a text separator ("->"); never creates.
    TDataListItem* FindByPath(const std::string& Path, const std::string& Separator);
    // Path of names joined by one character ('~'); empty steps are skipped.
    TDataListItem* ItemByPath(const std::string& Path, char SeparatorChar, bool CreateMissing);

    bool GetBooleanDef(const std::string& AName, bool Default) const;
    int32_t GetIntegerDef(const std::string& AName, int32_t Default, int32_t Min,
                          int32_t Max) const;
    int64_t GetInt64Def(const std::string& AName, int64_t Default, int64_t Min, int64_t Max) const;
    std::string GetStringDef(const std::string& AName, const std::string& Default) const;
    int32_t GetInteger(const std::string& AName) const;
    int64_t GetInt64(const std::string& AName) const;
    uint32_t GetLongWord(const std::string& AName) const;
    std::string GetString(const std::string& AName) const {
        return GetStringDef(AName, std::string());
    }

    void SetInteger(const std::string& AName, int32_t V) { FindItem(AName, true)->SetAsInteger(V); }
    void SetString(const std::string& AName, const std::string& V) {
        FindItem(AName, true)->SetAsString(V);
    }
    void SetInt64(const std::string& AName, int64_t V) { FindItem(AName, true)->SetAsInt64(V); }
    void SetLongWord(const std::string& AName, uint32_t V) {
        FindItem(AName, true)->SetAsLongWord(V);
    }
    void IncInteger(const std::string& AName, int32_t Delta) {
        SetInteger(AName, GetInteger(AName) + Delta);
    }

    // Deepest nesting the reader accepts; deeper input is malformed.
    static constexpr int MaxDepth = 256;

private:
    friend struct TDataListItem;
    struct Reader;
    static int32_t ReadCount(Reader& R, int Depth);
    void LoadItems(Reader& R, int Depth);
    void ReadItems(Reader& R, int32_t Count, int Depth);
    static void ReadItem(Reader& R, TDataListItem& It, int Depth);
    void SaveItems(std::string& Out) const;
    void SetCapacity(int32_t NewCapacity);
    const TDataListItem* FindConst(const std::string& AName) const;

    std::vector<TDataListItem> FItems;
    int32_t FCapacity = 0;
    int32_t FDelta = 1;
    std::string FName;
};
