// Options lists, multi-section options, streamable object lists and the
// stream integer: the value types out of which both programs build their
// settings, profile records and protocol messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

class TPersistObjList;
class TMultiOptions;

// ---- Streamable objects ------------------------------------------------------

class TPersistObj {
public:
    virtual ~TPersistObj() = default;
    virtual void SaveToStream(TStream& Stream) = 0;
    virtual void LoadFromStream(TStream& Stream) = 0;
};

// An owning list of streamable objects. Its binary stream is a stream integer
// count and, per item, a 32-bit size and the item's own bytes.
class TPersistObjList {
public:
    TPersistObjList() = default;
    virtual ~TPersistObjList() = default;
    TPersistObjList(const TPersistObjList&) = delete;
    TPersistObjList& operator=(const TPersistObjList&) = delete;

    // Copies Source by streaming it into this list.
    virtual void Assign(TPersistObjList& Source);
    virtual void SaveToStream(TStream& Stream);
    // Raises EReadError for a stream that ends early or whose counts and sizes
    // cannot be satisfied by the bytes that remain.
    virtual void LoadFromStream(TStream& Stream);
    // Appends CreateItem() and returns its index.
    virtual int AddNew();
    virtual std::unique_ptr<TPersistObj> CreateItem() = 0;

    // Clears the list, then N times AddNew (N of 0 or below leaves it empty).
    void SetCount(int N);
    // Written through a temporary file beside fname that then replaces it.
    void SaveToFile(const std::string& fname);
    // Raises EFOpenError when the file cannot be opened.
    void LoadFromFile(const std::string& fname);

    int Count() const { return static_cast<int>(FItems.size()); }
    // The item at Index (owned by the list).
    TPersistObj* Get(int Index) const;
    int Add(std::unique_ptr<TPersistObj> Item);
    void Delete(int Index);
    int IndexOf(const TPersistObj* Item) const;
    virtual void Clear() { FItems.clear(); }

protected:
    // Told of every item that Add appends (at Index, already in FItems) and
    // of every item that Delete is about to take out, so that a descendant
    // can keep look-up structures in step.
    virtual void ItemAdded(int Index) { (void)Index; }
    virtual void ItemDeleting(int Index) { (void)Index; }

    std::vector<std::unique_ptr<TPersistObj>> FItems;
};

// ---- Options list ------------------------------------------------------------

// Lines of name=value with escaped values (see EncodeOptionValue), a section
// identifier and typed access by name. Names compare without regard to case;
// the hashed look-up finds the later of two lines of one name, the
// LinearSearch look-up the earlier.
class TOptionsList : public THashedStringList, public TPersistObj {
public:
    // A new empty list with a fresh UIN.
    TOptionsList();
    TOptionsList(const TOptionsList& Source);
    TOptionsList& operator=(const TOptionsList& Source);
    ~TOptionsList() override = default;

    // When true, look-ups by name and by line scan from the first line.
    bool LinearSearch = false;

    // The value of the line whose name matches, unescaped; empty when none.
    std::string Items(const std::string& Name) const;
    // Stores the escaped value; an empty value deletes the line.
    void SetItems(const std::string& Name, const std::string& Value);
    // -1 for an empty value; raises EConvertError for a value that is not an integer.
    int32_t Ints(const std::string& Name) const;
    void SetInts(const std::string& Name, int32_t Value);
    // True only for exactly "TRUE".
    bool Bool(const std::string& Name) const;
    void SetBool(const std::string& Name, bool Value);
    TStrings& Strings() { return *this; }

    std::string GetItems(const std::string& Name) const { return Items(Name); }
    int32_t GetInts(const std::string& Name) const { return Ints(Name); }
    bool GetBool(const std::string& Name) const { return Bool(Name); }
    TStrings& GetStrings() { return *this; }

    void GetValStr(const std::string& idstring, std::string& Val) const { Val = Items(idstring); }
    void GetValInt(const std::string& idstring, int32_t& Val) const { Val = Ints(idstring); }
    void GetValBool(const std::string& idstring, bool& Val) const { Val = Bool(idstring); }
    void SetValStr(const std::string& idstring, const std::string& Val) { SetItems(idstring, Val); }
    void SetValInt(const std::string& idstring, int32_t Val) { SetInts(idstring, Val); }
    void SetValBool(const std::string& idstring, bool Val) { SetBool(idstring, Val); }

    // Appends name=escaped value without looking for an existing line.
    void AddValue(const std::string& Name, const std::string& Value);
    // The raw stored line.
    std::string GetItemByIndex(int Index) const;
    std::string GetValueByIndex(int Index) const;
    void SetValueByIndex(int Index, const std::string& Value);
    // Ascending by Ints of each line's name; raises EConvertError for a
    // line whose value is not an integer (the list is then left unchanged).
    void SortByIntValues();

    // Copies the lines; from a TOptionsList also its Index and UIN.
    void Assign(const TStrings& Source) override;

    const std::string& UIN() const { return FUIN; }
    void SetUIN(const std::string& Value);
    // The cached hash of UIN; 0 when not computed yet.
    uint32_t UINHash = 0;
    int32_t Index() const { return FIndex; }
    void SetIndex(int32_t Value) { FIndex = Value; }
    // The list that created this section, not owned; nullptr for a free list.
    TPersistObjList* ParentList() const { return FParentList; }
    void SetParentList(TPersistObjList* Value) { FParentList = Value; }

    int IndexOf(const std::string& S) const override;
    int IndexOfName(const std::string& Name) const override;

    // The plain line form: lines ended by CR LF; on reading CR, LF and CR LF
    // all end a line and the lines read replace all lines. (The inherited
    // SaveToFile writes a temporary file and renames it; LoadFromFile raises
    // EFOpenError when the file cannot be opened.)
    using THashedStringList::SaveToStream;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;

    // One string value per line below Key. Never raise; false on failure.
    bool SaveToRegistry(const std::string& Key, HKEY Root);
    bool LoadFromRegistry(const std::string& Key, HKEY Root);

private:
    friend class TMultiOptions;
    // Stores a new UIN, telling the multi-section list that holds the section.
    void RenameTo(const std::string& Value);

    std::string FUIN;
    int32_t FIndex = 0;
    TPersistObjList* FParentList = nullptr;
    // The multi-section list whose index by UIN holds this section while it
    // is in that list, and its position there; never copied.
    TMultiOptions* FHolder = nullptr;
    int32_t FHolderPosition = -1;
};

// ---- Multi-section options ---------------------------------------------------

// An owning list of TOptionsList sections keyed by their UIN, stored as
// INI-like text ("[UIN]", the section's lines, a blank line) or in the
// registry (one subkey per section). The text leaves out a line that would
// not read back as written (one holding CR, LF or NUL, or one in brackets)
// and a section whose name holds CR, LF or NUL, and logs how many lines went.
class TMultiOptions : public TPersistObjList {
public:
    TMultiOptions() = default;

    // The file that Save writes.
    std::string Fname;

    // The section at position i; fetching it writes i into its Index.
    TOptionsList* Items(int i);
    TOptionsList* AddItem();
    // The section with that UIN, appended when there is none.
    TOptionsList* AddItem2(const std::string& UIN);
    // The first section whose UIN equals idstring exactly; nullptr when none.
    // Short lists are scanned; from IndexedFrom sections on, an index by UIN
    // is made on the first look-up and then kept in step with every add,
    // deletion, rename and clear, so that filling a long list section by
    // section through AddItem2 stays linear.
    TOptionsList* GetItemByID(const std::string& idstring);
    static constexpr int IndexedFrom = 32;

    void Clear() override;
    void Save() { SaveToFile(Fname); }
    void Assign(TPersistObjList& Source) override;
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    std::unique_ptr<TPersistObj> CreateItem() override;

    bool SaveToRegistry(const std::string& Key, HKEY Root);
    bool LoadFromRegistry(const std::string& Key, HKEY Root);

protected:
    void ItemAdded(int Index) override;
    void ItemDeleting(int Index) override;

private:
    friend class TOptionsList;
    // Per distinct UIN: how many sections carry it and the first of them
    // (nil when that first one left and the next is not known yet).
    struct TUINEntry {
        TOptionsList* First = nullptr;
        int32_t Count = 0;
    };
    TOptionsList* SectionAt(int Index) const;
    void IndexSection(const std::string& UIN, TOptionsList* Section);
    void UnindexSection(const std::string& UIN, TOptionsList* Section);
    void DropIndex() noexcept;
    // Section is about to carry Value as its UIN.
    void SectionRenaming(TOptionsList& Section, const std::string& Value);

    bool FUINIndexed = false;
    std::unordered_map<std::string, TUINEntry> FByUIN;
};

// ---- Stream helpers ----------------------------------------------------------

// The stream integer: a 16-bit length (4) and a 32-bit little-endian value.
void WriteCountField(TStream& Stream, int32_t Value);
// Raises EReadError when the stream ends inside the field. A length other than
// 4 is accepted: shorter fills the low bytes, longer is read and its extra
// bytes dropped.
void ReadCountField(TStream& Stream, int32_t& Value);
// A 32-bit size and Mem's bytes from its start.
void WriteSizedStream(TStream& Stream, TStream& Mem);
// Replaces Mem's content with a size-prefixed block and rewinds it; raises
// EReadError when the size is more than the bytes that remain.
void ReadSizedStream(TStream& Stream, TStream& Mem);
void WritePersistObj(TStream& Stream, TPersistObj& Item);
void ReadPersistObj(TStream& Stream, TPersistObj& Item);

// ---- Value escaping and identifiers ----------------------------------------------

// Bytes below 32, above 127 and "%" become "%" and two upper-case hex digits.
std::string EncodeOptionValue(const std::string& Value);
std::string DecodeOptionValue(const std::string& Text);
uint32_t HashUIN(const std::string& UIN);
