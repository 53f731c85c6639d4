// Streams and string lists: the runtime classes the suite's units build on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/rtl/SysUtils.h"

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

class TStream {
public:
    virtual ~TStream() = default;

    // Copy up to count bytes; return how many were moved (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t newSize);
    virtual int64_t Size();

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

    // Raise EReadError "Stream read error" / EWriteError "Stream write error"
    // when fewer bytes than asked for move.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    void WriteString(std::string_view s) { WriteBuffer(s.data(), static_cast<int64_t>(s.size())); }
    // Copies count bytes from source's position; count 0 copies all of source
    // from its start. Returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
    // The bytes from the position to the end.
    std::string ReadRest();
};

namespace Classes {

// The platform's memory stream: a growable buffer. (The suite has a bounded
// memory stream of its own that takes the global name TMemoryStream.)
class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }

    void Clear();
    char* Memory() { return FData.data(); }
    const char* Memory() const { return FData.data(); }
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& dest);
    void SaveToFile(const std::string& fileName);
    std::string DataString() const { return FData; }

private:
    std::string FData;
    int64_t FPosition = 0;
};

}  // namespace Classes

// File modes: one access mode, optionally or'ed with a share mode (sharing
// is not enforced on this platform).
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
public:
    // Raises EFCreateError (fmCreate) or EFOpenError. A created file
    // replaces the old one whole when the stream is freed, unless a write
    // failed.
    TFileStream(const std::string& fileName, uint32_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override;
    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    std::string FFileName;
    int FHandle = -1;
    std::unique_ptr<TAtomicFileWriter> FWriter;  // a created file until it is freed
    bool FWriteFailed = false;
};

class TStringStream : public TStream {
public:
    explicit TStringStream(std::string data = {}) : FData(std::move(data)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return static_cast<int64_t>(FData.size()); }
    const std::string& DataString() const { return FData; }
    std::string ReadString(int64_t count);

private:
    std::string FData;
    int64_t FPosition = 0;
};

// ---------------------------------------------------------------------------
// String lists
// ---------------------------------------------------------------------------

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings {
public:
    virtual ~TStrings() = default;

    virtual int Count() const = 0;
    virtual const std::string& Get(int index) const = 0;
    virtual void Put(int index, const std::string& s) = 0;
    virtual void* GetObject(int index) const;
    virtual void PutObject(int index, void* obj);
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual int Add(const std::string& s);
    int AddObject(const std::string& s, void* obj);
    virtual int IndexOf(const std::string& s) const;
    virtual int IndexOfName(const std::string& name) const;
    int IndexOfObject(const void* obj) const;
    virtual void Assign(const TStrings& source);
    void AddStrings(const TStrings& source);
    virtual void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    const std::string& Strings(int index) const { return Get(index); }
    void SetStrings(int index, const std::string& s) { Put(index, s); }
    void* Objects(int index) const { return GetObject(index); }
    void SetObjects(int index, void* obj) { PutObject(index, obj); }

    // Name/value access: the name is the text before the first
    // NameValueSeparator; a line without one has an empty name.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    std::string Values(const std::string& name) const;
    void SetValues(const std::string& name, const std::string& value);

    // Every line followed by LineBreak (CR LF, the form the suite's files hold).
    std::string Text() const;
    // CR, LF and CR LF all end a line; a final line break adds no empty line.
    virtual void SetText(std::string_view text);
    std::string CommaText() const;
    void SetCommaText(std::string_view text);
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    // Written through a temporary file and a rename.
    void SaveToFile(const std::string& fileName) const;

    bool CaseSensitive() const { return FCaseSensitive; }
    virtual void SetCaseSensitive(bool value);

    char Delimiter = ',';
    char QuoteChar = '"';
    char NameValueSeparator = '=';
    bool StrictDelimiter = false;
    std::string LineBreak = "\r\n";
    std::function<void(TStrings*)> OnChange;

protected:
    int CompareStrings(std::string_view a, std::string_view b) const;
    virtual void Changed();
    bool Updating() const { return FUpdateCount > 0; }
    bool FCaseSensitive = false;

private:
    int FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
    using TCompare = std::function<int(TStringList& list, int index1, int index2)>;

    int Count() const override { return static_cast<int>(FItems.size()); }
    const std::string& Get(int index) const override;
    void Put(int index, const std::string& s) override;
    void* GetObject(int index) const override;
    void PutObject(int index, void* obj) override;
    int Add(const std::string& s) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    void Exchange(int index1, int index2) override;
    int IndexOf(const std::string& s) const override;

    // Binary search in a sorted list; index is where s is or would go.
    bool Find(const std::string& s, int& index) const;
    virtual void Sort();
    void CustomSort(const TCompare& compare);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    TDuplicates Duplicates = dupIgnore;
    void SetCaseSensitive(bool value) override;
    void SetText(std::string_view text) override;

protected:
    struct TStringItem {
        std::string FString;
        void* FObject = nullptr;
    };
    void CheckIndex(int index, bool forInsert = false) const;
    // Notices to a derived index: LineChanging before line index is rewritten
    // or removed, LineAppended after line index got its (new) text,
    // LineDeleted after line index was removed and the lines after it moved
    // up, LineInserting before a line is inserted at index (the lines from
    // index on move down), LinesMoving when lines are reordered or all vanish
    // (sort, exchange, clear, new text).
    virtual void LineChanging(int) {}
    virtual void LinesMoving() {}
    virtual void LineAppended(int) {}
    virtual void LineDeleted(int) {}
    virtual void LineInserting(int) {}
    std::vector<TStringItem> FItems;

private:
    bool FSorted = false;
};

// A string list with hash indexes over whole lines and over names. Both look
// ups find the LATER of two equal lines. Names and lines compare without
// regard to case unless CaseSensitive is set.
//
// The indexes follow appends, rewrites, inserts and deletes as they happen
// (a write or an append costs O(1); an insert or a delete before the end
// shifts the stored positions without re-hashing), so alternating changes
// and look-ups never rebuild them. Reordering (sort, exchange) and new text
// drop them, and the next look-up rebuilds them in one pass.
// A 32-bit hash of Key for hash tables that face outside input: seeded once
// per process, so that keys chosen to collide under one run's hash do not
// collide under the next; FoldCase folds ASCII letters to upper case first.
uint32_t SeededStringHash(std::string_view Key, bool FoldCase);

class THashedStringList : public TStringList {
public:
    int IndexOf(const std::string& s) const override;
    int IndexOfName(const std::string& name) const override;

protected:
    void LineChanging(int index) override;
    void LinesMoving() override;
    void LineAppended(int index) override;
    void LineDeleted(int index) override;
    void LineInserting(int index) override;

private:
    // One open-addressing table per kind of look-up, with one slot per
    // distinct key: the slot holds the key's hash and the latest line with
    // that key, and the lines sharing a key are chained from there through
    // `next`, latest first. Equal keys therefore never lengthen a probe run,
    // and the hash is seeded per process so that chosen distinct keys cannot
    // be made to collide either: indexing N lines costs O(N) whatever the
    // names. The key itself is read from the line when probing, so indexing a
    // line allocates nothing and copies no text.
    struct TSlot {
        uint32_t hash;
        int32_t index;  // kEmpty, kDeleted or the latest line with the key
    };
    struct TLineIndex {
        std::vector<TSlot> cells;   // a power of two of them
        std::vector<int32_t> next;  // per line: the previous line with its key, or -1
        size_t used = 0;            // slots not empty (live and deleted)
    };
    static constexpr int32_t kEmpty = -1;
    static constexpr int32_t kDeleted = -2;

    // The key of line index: the whole line, or (byName) the text before the
    // first separator; false when the line has no name.
    bool KeyOf(int index, bool byName, std::string_view& key) const;
    uint32_t HashKey(std::string_view key) const;
    // The hash a key is filed under: a name's whole text; for a whole line its
    // name, the value's length and the value's first and last bytes, so that
    // a line with a huge value costs no more to index than a short one.
    uint32_t KeyHash(bool byName, std::string_view key) const;
    bool SameKey(std::string_view a, std::string_view b) const;
    // The slot that holds key, or -1.
    long FindSlot(const TLineIndex& table, bool byName, std::string_view key, uint32_t h) const;
    void Rebuild(TLineIndex& table, bool byName) const;
    void IndexAdd(TLineIndex& table, bool byName, int index) const;
    void IndexRemove(TLineIndex& table, bool byName, int index) const;
    int IndexFind(const TLineIndex& table, bool byName, std::string_view key) const;
    void ShiftPositions(int from, int delta) const;
    // Each index is made on the first look-up of its kind: a list searched
    // only by name never files its whole lines.
    const TLineIndex& EnsureIndex(bool byName) const;

    mutable bool FValueValid = false;
    mutable bool FNameValid = false;
    mutable TLineIndex FValueIndex;
    mutable TLineIndex FNameIndex;
};
