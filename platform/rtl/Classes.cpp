/*
 * Implements byte streams over memory, strings and files, and string lists that can be sorted or
 * hashed. The streams supply Read, Write and Seek, and the TStream helpers are built on those
 * calls. TStrings parses and formats through Get, Put, Insert and Delete; TStringList stores the
 * lines and calls hooks around its changes, through which THashedStringList keeps two lookup
 * tables in step. Loading a list from a file runs from TFileStream through ReadRest to SetText,
 * and saving hands Text to SaveFileAtomically. Changes made between BeginUpdate and EndUpdate
 * raise one OnChange at the end.
 */
#include "platform/rtl/Classes.h"
#include "platform/rtl/TextLines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

// ---------------------------------------------------------------------------
// TStream
// ---------------------------------------------------------------------------

void TStream::SetSize(int64_t) {}

// Measured by seeking to the end and back, so the stream must be seekable. A stream whose own Seek
// calls Size has to override this, or the two would call each other without end.
int64_t TStream::Size() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// Read may return less than was asked for; here that becomes an EReadError. With the streams
// below, the bytes that did arrive are then already in buffer and the position has moved past
// them.
void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of 0 means the whole source from its start; a positive count copies from where the
    // source stands. The destination is written at its own position either way.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    char buf[65536];
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, sizeof buf);
        // Throws when the source ends early, and the blocks copied before that stay in the
        // destination. A count of 100000 goes as blocks of 65536 and 34464 bytes.
        source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        count -= n;
    }
    return total;
}

std::string TStream::ReadRest() {
    const int64_t pos = Position();
    const int64_t size = Size();
    std::string s;
    if (size > pos) {
        s.resize(static_cast<size_t>(size - pos));
        // Read may deliver fewer bytes than Size promised, so the string is cut to what arrived.
        s.resize(static_cast<size_t>(Read(s.data(), static_cast<int64_t>(s.size()))));
    }
    return s;
}

// ---------------------------------------------------------------------------
// Buffer-backed streams share their seek and read rules.
// ---------------------------------------------------------------------------

namespace {

// A target before the start is clamped to 0, while one past the end is kept as it is. ReadFrom and
// WriteTo both have to cope with such a position.
int64_t SeekIn(int64_t& position, int64_t size, int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case soBeginning:
            position = offset;
            break;
        case soCurrent:
            position += offset;
            break;
        case soEnd:
            position = size + offset;
            break;
    }
    if (position < 0) position = 0;
    return position;
}

int64_t ReadFrom(const std::string& data, int64_t& position, void* buffer, int64_t count) {
    const int64_t size = static_cast<int64_t>(data.size());
    // After a Seek past the end, size - position would be negative, so that case is answered with
    // 0 bytes before the subtraction.
    if (count <= 0 || position >= size) return 0;
    const int64_t n = std::min(count, size - position);
    std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
    position += n;
    return n;
}

int64_t WriteTo(std::string& data, int64_t& position, const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const size_t end = static_cast<size_t>(position + count);
    // Also fills a gap left by a Seek past the end: with 3 bytes of data and position 5, writing 2
    // bytes makes the size 7, and bytes 3 and 4 are zero.
    if (end > data.size()) data.resize(end);
    std::memcpy(data.data() + position, buffer, static_cast<size_t>(count));
    position += count;
    return count;
}

}  // namespace

namespace Classes {

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    return ReadFrom(FData, FPosition, buffer, count);
}
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    return WriteTo(FData, FPosition, buffer, count);
}
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    return SeekIn(FPosition, Size(), offset, origin);
}

// A negative size counts as 0, and growth adds zero bytes. The position moves only when it would
// lie past the new end.
void TMemoryStream::SetSize(int64_t newSize) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    if (FPosition > newSize) FPosition = std::max<int64_t>(newSize, 0);
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t n = source.Size();
    SetSize(n);
    // ReadBuffer makes a source that falls short raise an exception; the former contents are
    // already gone by then.
    if (n > 0) source.ReadBuffer(FData.data(), n);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) {
    // Writes all the data from byte 0, whatever FPosition is, and leaves FPosition alone.
    if (!FData.empty()) dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    // Replaced whole or not at all, through a link to where the file lives.
    SaveFileAtomically(fileName, FData);
}

}  // namespace Classes

// ---------------------------------------------------------------------------
// TFileStream
// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName) {
    if ((mode & fmCreate) == fmCreate) {
        // The new file is written through the careful save and takes the
        // old one's place when the stream is freed, so a stream cut by a
        // full disk or a crash never leaves half a file under the name.
        FWriter = std::make_unique<TAtomicFileWriter>(fileName);
        // Borrowed from FWriter, so that Read, Write and Seek need not know which way the stream
        // was opened.
        FHandle = FWriter->Handle();
        return;
    }
    // A save of this file cut short is put right (or named) before it is read.
    if (const std::string note = RecoverInterruptedSave(fileName); !note.empty())
        throw EFOpenError(note);
    // The low two bits of mode pick the access; a value other than the two tested below opens for
    // reading.
    int flags = O_RDONLY;
    if ((mode & 3) == fmOpenWrite)
        flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite)
        flags = O_RDWR;
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (FHandle >= 0) {
        struct stat st;
        // Opening a directory read-only succeeds, and only a later read would fail. The handle is
        // closed here because a constructor that throws runs no destructor, and errno is set after
        // the close, which may change it, so that the message names the right cause.
        if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            errno = EISDIR;
        }
    }
    if (FHandle < 0)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SysErrorMessage(errno));
}

TFileStream::~TFileStream() {
    if (FWriter) {
        // A stream whose write failed keeps the old file; a failed commit
        // does too (a destructor has no way to report it).
        if (!FWriteFailed) {
            // A destructor does not let exceptions out by default; one that escaped would end the
            // program.
            try {
                FWriter->Commit();
            } catch (const Exception&) {}
        }
        return;  // the writer owns the handle
    }
    if (FHandle >= 0) ::close(FHandle);
}

// One read call may return only part of the data, so this loops until count bytes are there. A
// shorter result means the end of the file or an error, and the caller cannot tell which.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::read(FHandle, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(FHandle, static_cast<const char*>(buffer) + done,
                                  static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Stays set for the life of the stream: after one failed write the destructor does not
            // commit, even if later writes succeed. A result of 0 counts as failure too, since
            // retrying it could loop forever.
            FWriteFailed = true;
            break;
        }
        done += n;
    }
    return done;
}

// Unlike SeekIn, a target before the start is not clamped: lseek fails, the position stays and the
// result is -1.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
    // A negative size makes ftruncate fail and so raises here, where the memory and string streams
    // take it as 0.
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) {
        FWriteFailed = true;
        throw EWriteError("Stream write error");
    }
    // ftruncate leaves the file offset where it was; without this a write after shrinking would
    // leave a gap of zero bytes.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

// Asks the file itself, so the position is not disturbed as it is in TStream::Size. The result is
// -1 on failure.
int64_t TFileStream::Size() {
    struct stat st;
    return ::fstat(FHandle, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// ---------------------------------------------------------------------------
// TStringStream
// ---------------------------------------------------------------------------

int64_t TStringStream::Read(void* buffer, int64_t count) {
    return ReadFrom(FData, FPosition, buffer, count);
}
int64_t TStringStream::Write(const void* buffer, int64_t count) {
    return WriteTo(FData, FPosition, buffer, count);
}
int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
    return SeekIn(FPosition, Size(), offset, origin);
}

void TStringStream::SetSize(int64_t newSize) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
    if (FPosition > newSize) FPosition = std::max<int64_t>(newSize, 0);
}

std::string TStringStream::ReadString(int64_t count) {
    std::string s;
    const int64_t size = Size();
    // Compared by subtraction because FPosition + count could overflow for a huge count. A
    // position past the end makes count negative, which gives an empty string.
    if (count > size - FPosition) count = size - FPosition;
    if (count <= 0) return s;
    s.assign(FData, static_cast<size_t>(FPosition), static_cast<size_t>(count));
    FPosition += count;
    return s;
}

// ---------------------------------------------------------------------------
// TStrings
// ---------------------------------------------------------------------------

void* TStrings::GetObject(int) const {
    return nullptr;
}
void TStrings::PutObject(int, void*) {}

int TStrings::Add(const std::string& s) {
    const int n = Count();
    Insert(n, s);
    return n;
}

// Uses the index that Add returns, since a sorted list may not put the line last. When a sorted
// list ignores a duplicate, that index is the existing line's and its object is replaced.
int TStrings::AddObject(const std::string& s, void* obj) {
    const int i = Add(s);
    PutObject(i, obj);
    return i;
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
    return FCaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

int TStrings::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), s) == 0) return i;
    return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = Get(i);
        const size_t p = line.find(NameValueSeparator);
        // The name ends at the first separator: with "=" as separator, "a=b=c" has the name "a"
        // and "=x" has the empty name. A line without a separator is never found.
        if (p != std::string::npos &&
            CompareStrings(std::string_view(line).substr(0, p), name) == 0)
            return i;
    }
    return -1;
}

int TStrings::IndexOfObject(const void* obj) const {
    for (int i = 0; i < Count(); ++i)
        if (GetObject(i) == obj) return i;
    return -1;
}

void TStrings::Assign(const TStrings& source) {
    // Clear would empty the source if both were the same list. Only lines and objects are copied,
    // not settings such as Delimiter.
    if (&source == this) return;
    BeginUpdate();
    Clear();
    AddStrings(source);
    EndUpdate();
}

void TStrings::AddStrings(const TStrings& source) {
    BeginUpdate();
    for (int i = 0; i < source.Count(); ++i) AddObject(source.Get(i), source.GetObject(i));
    EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
    // Has to be a copy: the Put below overwrites the line at index1 before its text is stored at
    // index2.
    const std::string s1 = Get(index1);
    void* o1 = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s1);
    PutObject(index2, o1);
}

// newIndex counts positions after the line was taken out: moving 0 to 2 in a, b, c leaves b, c,
// inserts at 2 and gives b, c, a.
void TStrings::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    BeginUpdate();
    const std::string s = Get(curIndex);
    void* o = GetObject(curIndex);
    Delete(curIndex);
    Insert(newIndex, s);
    PutObject(newIndex, o);
    EndUpdate();
}

void TStrings::EndUpdate() {
    // Only the outermost call reports, and it does so whether or not anything changed. A call
    // without a matching BeginUpdate is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TStrings::Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStrings::SetCaseSensitive(bool value) {
    FCaseSensitive = value;
}

std::string TStrings::Names(int index) const {
    return NameOfLine(Get(index), NameValueSeparator);
}

std::string TStrings::ValueFromIndex(int index) const {
    return ValueOfLine(Get(index), NameValueSeparator);
}

std::string TStrings::Values(const std::string& name) const {
    const int i = IndexOfName(name);
    // A missing name and a name with nothing after the separator both give an empty string;
    // IndexOfName tells them apart.
    return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value deletes the line, so "name=" cannot be stored this way. Replacing an existing
// name goes through Put, which a sorted TStringList refuses with an exception.
void TStrings::SetValues(const std::string& name, const std::string& value) {
    const int i = IndexOfName(name);
    if (!value.empty()) {
        const std::string line = name + NameValueSeparator + value;
        if (i < 0)
            Add(line);
        else
            Put(i, line);
    } else if (i >= 0) {
        Delete(i);
    }
}

// The last line gets a LineBreak too, so one empty line and an empty list give different texts.
// The first loop only adds up the size, so that the string is allocated once.
std::string TStrings::Text() const {
    std::string out;
    size_t total = 0;
    for (int i = 0; i < Count(); ++i) total += Get(i).size() + LineBreak.size();
    out.reserve(total);
    for (int i = 0; i < Count(); ++i) {
        out += Get(i);
        out += LineBreak;
    }
    return out;
}

// Sets Line to a view into Text, valid as long as Text's bytes are, and returns where the next
// line starts. For "a\r\nb" from 0, Line is "a" and the result is 3. While Pos is inside Text the
// result is greater than Pos, which is what ends the callers' loops.
size_t NextTextLine(std::string_view Text, size_t Pos, std::string_view& Line) {
    size_t end = Pos;
    while (end < Text.size() && Text[end] != '\r' && Text[end] != '\n') ++end;
    Line = Text.substr(Pos, end - Pos);
    // CR LF is taken as one break, and a lone CR or LF is a break as well; LF CR counts as two.
    if (end < Text.size() && Text[end] == '\r') ++end;
    if (end < Text.size() && Text[end] == '\n') ++end;
    return end;
}

void TStrings::SetText(std::string_view text) {
    BeginUpdate();
    Clear();
    // The text ends at its first byte 0, as the platform's text did.
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::string_view line;
    // Stops at the end of the text, so a closing break adds no line: "a\n" gives one line, "a\n\n"
    // gives "a" and an empty one.
    for (size_t i = 0; i < text.size();) {
        i = NextTextLine(text, i, line);
        Add(std::string(line));
    }
    EndUpdate();
}

namespace {

bool NeedsQuote(std::string_view s, char delimiter, char quote, bool strict) {
    for (char c : s) {
        if (c == delimiter || c == quote) return true;
        // Without the cast, bytes from 0x80 up could be negative where char is signed, and UTF-8
        // text would be quoted needlessly.
        if (!strict && static_cast<unsigned char>(c) <= ' ') return true;
    }
    return false;
}

std::string Quote(std::string_view s, char quote) {
    std::string r(1, quote);
    for (char c : s) {
        if (c == quote) r += quote;
        r += c;
    }
    r += quote;
    return r;
}

}  // namespace

std::string TStrings::DelimitedText() const {
    // A single empty line would otherwise give the same empty text as a list with no lines; the
    // pair of quotes keeps them apart when read back.
    if (Count() == 1 && Get(0).empty()) return std::string(2, QuoteChar);
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) out += Delimiter;
        const std::string& s = Get(i);
        out += NeedsQuote(s, Delimiter, QuoteChar, StrictDelimiter) ? Quote(s, QuoteChar) : s;
    }
    return out;
}

// Unless StrictDelimiter is set, blanks and control characters separate items just as the
// delimiter does: "a b,c" gives three items. A quote is special only as the first character of an
// item; later in an unquoted item it is plain text.
void TStrings::SetDelimitedText(std::string_view text) {
    BeginUpdate();
    Clear();
    size_t i = 0;
    auto isBlank = [&](char c) {
        return !StrictDelimiter && c != '\0' && static_cast<unsigned char>(c) <= ' ';
    };
    while (i < text.size() && isBlank(text[i])) ++i;
    while (i < text.size()) {
        std::string item;
        if (text[i] == QuoteChar) {
            ++i;
            while (i < text.size()) {
                if (text[i] == QuoteChar) {
                    // A doubled quote inside a quoted item stands for one, the reverse of what
                    // Quote writes. A single one closes the item, and an item never closed runs to
                    // the end of the text.
                    if (i + 1 < text.size() && text[i + 1] == QuoteChar) {
                        item += QuoteChar;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != Delimiter && !isBlank(text[i])) item += text[i++];
        }
        Add(item);
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i < text.size() && text[i] == Delimiter) {
            ++i;
            // A delimiter at the very end stands for one more, empty, item.
            if (i == text.size()) Add(std::string());
            while (i < text.size() && isBlank(text[i])) ++i;
        }
    }
    EndUpdate();
}

std::string TStrings::CommaText() const {
    // The method is const and needs other settings than the list's own, so it formats a copy.
    TStringList copy;
    copy.Assign(*this);
    copy.Delimiter = ',';
    copy.QuoteChar = '"';
    copy.StrictDelimiter = false;
    return copy.DelimitedText();
}

void TStrings::SetCommaText(std::string_view text) {
    // The list's own settings are put aside and restored, because SetDelimitedText reads them from
    // the members.
    const char d = Delimiter, q = QuoteChar;
    const bool strict = StrictDelimiter;
    Delimiter = ',';
    QuoteChar = '"';
    StrictDelimiter = false;
    SetDelimitedText(text);
    Delimiter = d;
    QuoteChar = q;
    StrictDelimiter = strict;
}

void TStrings::LoadFromStream(TStream& stream) {
    // Takes what lies between the stream's current position and its end; it does not rewind first.
    SetText(stream.ReadRest());
}

void TStrings::SaveToStream(TStream& stream) const {
    stream.WriteString(Text());
}

void TStrings::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TStrings::SaveToFile(const std::string& fileName) const {
    SaveFileAtomically(fileName, Text());
}

// ---------------------------------------------------------------------------
// TStringList
// ---------------------------------------------------------------------------

void TStringList::CheckIndex(int index, bool forInsert) const {
    // An insert may also name the place just after the last line, so index == Count() is accepted
    // there and nowhere else.
    const int limit = Count() + (forInsert ? 1 : 0);
    if (index < 0 || index >= limit)
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::Get(int index) const {
    CheckIndex(index);
    // The reference points into FItems and may dangle once lines are added or removed; copy the
    // text to keep it longer.
    return FItems[static_cast<size_t>(index)].FString;
}

void TStringList::Put(int index, const std::string& s) {
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    CheckIndex(index);
    // The hook must run while the old text is still in place, because the hash tables find their
    // entry by it; LineAppended then enters the new text.
    LineChanging(index);
    FItems[static_cast<size_t>(index)].FString = s;
    LineAppended(index);
    Changed();
}

void* TStringList::GetObject(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].FObject;
}

void TStringList::PutObject(int index, void* obj) {
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].FObject = obj;
}

int TStringList::Add(const std::string& s) {
    if (!FSorted) {
        Insert(Count(), s);
        return Count() - 1;
    }
    int index;
    // Find sets index even when it finds nothing, and the line then goes there. With dupAccept an
    // equal line is inserted before the ones already present.
    if (Find(s, index)) {
        if (Duplicates == dupIgnore) return index;
        if (Duplicates == dupError) throw EListError("String list does not allow duplicates");
    }
    Insert(index, s);
    return index;
}

// Does not look at FSorted: Add passes the index that Find gave, which keeps the order Find
// depends on.
void TStringList::Insert(int index, const std::string& s) {
    CheckIndex(index, true);
    if (index == Count()) {
        FItems.push_back({s, nullptr});
        LineAppended(index);
    } else {
        // Makes room in the hash tables before FItems changes; the new line is entered only after
        // it is in FItems, since hashing reads it by index.
        LineInserting(index);
        FItems.insert(FItems.begin() + index, {s, nullptr});
        LineAppended(index);
    }
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    // Takes the line out of the hash tables while its text can still be read. LineDeleted then
    // renumbers the lines behind it, which the last line does not have.
    LineChanging(index);
    if (index == Count() - 1) {
        FItems.pop_back();
    } else {
        FItems.erase(FItems.begin() + index);
        LineDeleted(index);
    }
    Changed();
}

void TStringList::Clear() {
    if (FItems.empty()) return;
    // The hash tables are dropped as a whole rather than emptied line by line.
    LinesMoving();
    FItems.clear();
    Changed();
}

void TStringList::Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    LinesMoving();
    std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
    Changed();
}

int TStringList::IndexOf(const std::string& s) const {
    if (!FSorted) return TStrings::IndexOf(s);
    int index;
    return Find(s, index) ? index : -1;
}

// Binary search, valid only while the lines are in CompareStrings order. On a miss, index is where
// s belongs: "b" in a, c gives 1. With dupAccept the search goes on to the left after a hit, so
// "b" in a, b, b, c gives 1, the first match.
bool TStringList::Find(const std::string& s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(FItems[static_cast<size_t>(mid)].FString, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // With lo at mid and hi at mid - 1 the loop ends at once; this is enough where
                // equal lines are not kept.
                if (Duplicates != dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort() {
    if (FItems.size() < 2) return;
    LinesMoving();
    // Stable, so lines that compare equal, such as "A" and "a" without case sensitivity, keep
    // their order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const TStringItem& a, const TStringItem& b) {
                         return CompareStrings(a.FString, b.FString) < 0;
                     });
    Changed();
}

void TStringList::CustomSort(const TCompare& compare) {
    if (FItems.size() < 2) return;
    LinesMoving();
    // Sort a permutation so the comparer can address lines by index.
    std::vector<int> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    // The strings are moved only after sorting is done, because compare reads this list by its old
    // indexes throughout the sort.
    std::vector<TStringItem> sorted;
    sorted.reserve(FItems.size());
    for (int i : order) sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
    FItems = std::move(sorted);
    Changed();
}

void TStringList::SetSorted(bool value) {
    // Sorts only when the flag goes from off to on; switching it off leaves the lines in their
    // present order.
    if (value && !FSorted) {
        FSorted = false;
        Sort();
    }
    FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive) return;
    FCaseSensitive = value;
    // The hashes fold case or not according to FCaseSensitive, so the old tables no longer fit. A
    // sorted list has to be sorted again as well, or Find would search in the wrong order.
    LinesMoving();
    if (FSorted) {
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

void TStringList::SetText(std::string_view text) {
    BeginUpdate();
    LinesMoving();
    FItems.clear();
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (!FSorted) {
        // Direct fill: one pass, and the hash indexes rebuild once on demand.
        std::string_view line;
        for (size_t i = 0; i < text.size();) {
            i = NextTextLine(text, i, line);
            FItems.push_back({std::string(line), nullptr});
        }
        LinesMoving();
    } else {
        // Goes through Add line by line, so that each one lands in its sorted place and the
        // Duplicates rule applies.
        TStrings::SetText(text);
    }
    EndUpdate();
}

// ---------------------------------------------------------------------------
// THashedStringList
// ---------------------------------------------------------------------------

bool THashedStringList::KeyOf(int index, bool byName, std::string_view& key) const {
    const std::string& line = FItems[static_cast<size_t>(index)].FString;
    if (!byName) {
        key = line;
        return true;
    }
    const size_t p = line.find(NameValueSeparator);
    // A line without a separator has no name and stays out of the name table. The key is a view
    // into the line, good only until that line changes.
    if (p == std::string::npos) return false;
    key = std::string_view(line).substr(0, p);
    return true;
}

namespace {

// Drawn once per process: names that collide under one run's hash do not
// collide under the next, so a crafted list cannot build long probe runs.
uint64_t HashSeed() {
    // Hashes differ from run to run, so they must not be stored or compared between processes. The
    // static is initialized once even when several threads arrive together.
    static const uint64_t seed = [] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

}  // namespace

uint32_t SeededStringHash(std::string_view Key, bool FoldCase) {
    // Seeded FNV-1a over the bytes, with a final avalanche so that the low
    // bits used for the slot depend on every byte.
    uint64_t h = HashSeed();
    for (char c : Key) {
        unsigned char b = static_cast<unsigned char>(c);
        if (FoldCase && b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
        h = (h ^ b) * 0x100000001B3ull;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

uint32_t THashedStringList::HashKey(std::string_view key) const {
    // Keys that SameKey takes as equal must hash alike, so case is folded exactly when the
    // comparison ignores it.
    return SeededStringHash(key, !FCaseSensitive);
}

uint32_t THashedStringList::KeyHash(bool byName, std::string_view key) const {
    if (byName) return HashKey(key);
    // Equal lines (in the list's sense) have equal names, equal value lengths
    // and equal ends, so they hash alike; the middle of a long value is left
    // to the comparison that follows a hash match.
    constexpr size_t kEnd = 64;
    const size_t p = key.find(NameValueSeparator);
    const std::string_view name =
        p == std::string_view::npos ? std::string_view() : key.substr(0, p);
    const std::string_view value = p == std::string_view::npos ? key : key.substr(p + 1);
    // Up to 128 value bytes the whole line is hashed. At 129, the first and last 64 bytes are used
    // and only the one in the middle is left out.
    if (value.size() <= 2 * kEnd) return HashKey(key);
    uint64_t h = HashKey(name);
    h = h * 0x9E3779B97F4A7C15ull ^ HashKey(value.substr(0, kEnd));
    h = h * 0x9E3779B97F4A7C15ull ^ HashKey(value.substr(value.size() - kEnd));
    h = h * 0x9E3779B97F4A7C15ull ^ value.size();
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool THashedStringList::SameKey(std::string_view a, std::string_view b) const {
    return FCaseSensitive ? a == b : SameText(a, b);
}

// Returns the cell whose line has this key, or -1. The stored hash is compared first, which spares
// most text comparisons.
long THashedStringList::FindSlot(const TLineIndex& table, bool byName, std::string_view key,
                                 uint32_t h) const {
    if (table.cells.empty()) return -1;
    // The number of cells is a power of two, so the mask does the work of a modulo.
    const size_t mask = table.cells.size() - 1;
    std::string_view candidate;
    // Probing passes over deleted cells and stops only at an empty one. IndexAdd keeps at least a
    // quarter of the cells empty, so the loop ends.
    for (size_t slot = h & mask; table.cells[slot].index != kEmpty; slot = (slot + 1) & mask) {
        const TSlot& s = table.cells[slot];
        if (s.index >= 0 && s.hash == h && KeyOf(s.index, byName, candidate) &&
            SameKey(candidate, key))
            return static_cast<long>(slot);
    }
    return -1;
}

void THashedStringList::Rebuild(TLineIndex& table, bool byName) const {
    // Load factor at most one half after a rebuild.
    size_t capacity = 16;
    while (capacity < (FItems.size() + 1) * 2) capacity *= 2;
    table.cells.assign(capacity, TSlot{0, kEmpty});
    // next links lines with the same key, from each to the one before it, and -1 ends the chain.
    table.next.assign(FItems.size(), -1);
    table.used = 0;
    const size_t mask = capacity - 1;
    std::string_view key;
    for (int i = 0; i < Count(); ++i) {
        if (!KeyOf(i, byName, key)) continue;
        const uint32_t h = KeyHash(byName, key);
        const long found = FindSlot(table, byName, key, h);
        // Only the latest line of a key has a cell. For the names in "a=1", "b=2", "a=3" the cell
        // of "a" holds 2, next[2] is 0 and next[0] is -1.
        if (found >= 0) {
            // Lines come in order, so this one is the latest of its key.
            table.next[size_t(i)] = table.cells[size_t(found)].index;
            table.cells[size_t(found)].index = i;
            continue;
        }
        size_t slot = h & mask;
        while (table.cells[slot].index != kEmpty) slot = (slot + 1) & mask;
        table.cells[slot] = TSlot{h, i};
        ++table.used;
    }
}

void THashedStringList::IndexAdd(TLineIndex& table, bool byName, int index) const {
    std::string_view key;
    if (!KeyOf(index, byName, key)) return;
    // used counts deleted cells too, since they lengthen probing; a rebuild clears them. With 16
    // cells the rebuild comes when 12 are in use.
    if ((table.used + 1) * 4 > table.cells.size() * 3) {
        // Growing re-reads every line, this one included.
        Rebuild(table, byName);
        return;
    }
    if (table.next.size() <= size_t(index)) table.next.resize(size_t(index) + 1, -1);
    const uint32_t h = KeyHash(byName, key);
    const long found = FindSlot(table, byName, key, h);
    if (found >= 0) {
        // Kept in descending line order: an append goes in front at once; a
        // rewrite or insert before the end walks down to its place.
        int32_t& head = table.cells[size_t(found)].index;
        if (index > head) {
            table.next[size_t(index)] = head;
            head = index;
            return;
        }
        int32_t p = head;
        while (table.next[size_t(p)] > index) p = table.next[size_t(p)];
        table.next[size_t(index)] = table.next[size_t(p)];
        table.next[size_t(p)] = index;
        return;
    }
    const size_t mask = table.cells.size() - 1;
    size_t slot = h & mask;
    while (table.cells[slot].index >= 0) slot = (slot + 1) & mask;
    // A deleted cell taken over is already in the count.
    if (table.cells[slot].index == kEmpty) ++table.used;
    table.cells[slot] = TSlot{h, index};
    table.next[size_t(index)] = -1;
}

// Needs the line's old text, which leads to its cell, so it must run before the line is rewritten
// or erased.
void THashedStringList::IndexRemove(TLineIndex& table, bool byName, int index) const {
    std::string_view key;
    if (!KeyOf(index, byName, key) || table.cells.empty()) return;
    const long found = FindSlot(table, byName, key, KeyHash(byName, key));
    if (found < 0) return;
    int32_t& head = table.cells[size_t(found)].index;
    if (head == index) {
        // The next older line with the key takes over the cell. If there is none, the cell is
        // marked deleted and not empty, because an empty one would end the probing for keys stored
        // beyond it.
        head = table.next[size_t(index)] >= 0 ? table.next[size_t(index)] : kDeleted;
        return;
    }
    for (int32_t p = head; p >= 0; p = table.next[size_t(p)]) {
        if (table.next[size_t(p)] == index) {
            table.next[size_t(p)] = table.next[size_t(index)];
            return;
        }
    }
}

int THashedStringList::IndexFind(const TLineIndex& table, bool byName, std::string_view key) const {
    const long found = FindSlot(table, byName, key, KeyHash(byName, key));
    // Of several lines with the key this gives the one with the highest index, where
    // TStrings::IndexOf gives the first.
    return found < 0 ? -1 : table.cells[size_t(found)].index;
}

void THashedStringList::ShiftPositions(int from, int delta) const {
    for (bool byName : {false, true}) {
        // A table that is not valid is skipped, as its next use rebuilds it anyway.
        if (!(byName ? FNameValid : FValueValid)) continue;
        TLineIndex* table = byName ? &FNameIndex : &FValueIndex;
        // The empty and deleted marks are negative and so are never shifted; neither is the -1
        // that ends a chain.
        for (TSlot& s : table->cells)
            if (s.index >= from) s.index += delta;
        // The chain array moves with the lines: a delete drops the entry of
        // the removed line, an insert opens one for the new line.
        if (delta < 0 && size_t(from) <= table->next.size())
            table->next.erase(table->next.begin() + (from - 1));
        else if (delta > 0 && size_t(from) <= table->next.size())
            table->next.insert(table->next.begin() + from, -1);
        for (int32_t& n : table->next)
            if (n >= from) n += delta;
    }
}

// Builds the table at the first lookup after it was dropped. A lookup may therefore write to the
// list although it is const, so threads sharing one list need a lock even for reading.
const THashedStringList::TLineIndex& THashedStringList::EnsureIndex(bool byName) const {
    bool& valid = byName ? FNameValid : FValueValid;
    TLineIndex& table = byName ? FNameIndex : FValueIndex;
    if (!valid) {
        Rebuild(table, byName);
        valid = true;
    }
    return table;
}

void THashedStringList::LineChanging(int index) {
    // Both tables change only while valid, so a list that is filled but never searched pays
    // nothing for hashing.
    if (FValueValid) IndexRemove(FValueIndex, false, index);
    if (FNameValid) IndexRemove(FNameIndex, true, index);
}

void THashedStringList::LineAppended(int index) {
    if (FValueValid) IndexAdd(FValueIndex, false, index);
    if (FNameValid) IndexAdd(FNameIndex, true, index);
}

void THashedStringList::LineDeleted(int index) {
    ShiftPositions(index + 1, -1);
}

void THashedStringList::LineInserting(int index) {
    ShiftPositions(index, 1);
}

void THashedStringList::LinesMoving() {
    // For changes that move many lines at once: one rebuild at the next lookup replaces many
    // single updates.
    FValueValid = FNameValid = false;
}

int THashedStringList::IndexOf(const std::string& s) const {
    return IndexFind(EnsureIndex(false), false, s);
}

int THashedStringList::IndexOfName(const std::string& name) const {
    return IndexFind(EnsureIndex(true), true, name);
}
