/*
 * Implements a tree of named, typed values and its binary form. A TDataList holds its items by
 * value in a vector, and an item may own a child TDataList, so trees are copied, saved and freed
 * by recursion. Setters store a value in its own type; the Def getters convert it or give a
 * default. Loading runs through Reader, ReadCount, ReadItems and ReadItem, writing through PutList
 * and PutItem, and the two sides must agree on the layout. Adding or deleting may move the items
 * of a list, so item pointers do not outlast such a change, while child lists keep their address.
 */
#include "base/unitDataList.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/unitMemoryStream.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/CodePage.h"

namespace {

// ---------------------------------------------------------------- helpers

std::u16string AnsiToWide(const std::string& s) {
    return MultiByteToWide(s, CP_ACP);
}

std::string WideToAnsi(const std::u16string& w) {
    return WideToMultiByte(w, CP_ACP);
}

std::u16string BytesToUtf16(const std::string& s) {
    // Rounds down: with an odd number of bytes the last one is dropped, so 5 bytes give 2 units.
    std::u16string w(s.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(uint8_t(s[2 * i]) | uint16_t(uint8_t(s[2 * i + 1])) << 8);
    return w;
}

std::string Utf16ToBytes(const std::u16string& w) {
    std::string s(w.size() * 2, '\0');
    for (size_t i = 0; i < w.size(); ++i) {
        s[2 * i] = static_cast<char>(w[i] & 0xFF);
        s[2 * i + 1] = static_cast<char>(w[i] >> 8);
    }
    return s;
}

// Lowest byte first: LeBytes(0x0102, 4) gives 02 01 00 00. A larger v is cut to its low n bytes,
// and n may be at most 8, the width of v.
std::string LeBytes(uint64_t v, int n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The inverse of LeBytes, working from the last byte down. Callers pass at most 8 bytes, as v
// holds no more.
uint64_t FromLe(const std::string& s) {
    uint64_t v = 0;
    for (size_t i = s.size(); i-- > 0;) v = v << 8 | uint8_t(s[i]);
    return v;
}

// Folds a to z to upper case, so names that differ just in ASCII case hash alike: "ab" and "AB"
// both give 33 * 31 + 34 = 1057. IndexOf compares hashes first to save text comparisons.
uint16_t NameHashOf(const std::string& name) {
    uint16_t h = 0;
    for (unsigned char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
        h = static_cast<uint16_t>(h * 31 + static_cast<uint8_t>(c - 32));
    }
    return h;
}

// When the word is none of the six, out keeps its old value and the caller must supply the
// default.
bool ParseBoolWord(const std::string& s, bool& out) {
    const std::string u = UpperCase(s);
    if (u == "1" || u == "TRUE" || u == "ON") {
        out = true;
        return true;
    }
    if (u == "0" || u == "FALSE" || u == "OFF") {
        out = false;
        return true;
    }
    return false;
}

// A date in the short date format's field order, separated by the date
// separator; a missing year is the current one. A decimal number is not a date.
bool ParseShortDate(const std::string& s, double& out) {
    const std::string& fmt = FormatSettings.ShortDateFormat;
    // Collects the fields by first appearance: "dd.mm.yyyy" and "d.m.yy" both give "dmy". Setting
    // bit 0x20 folds the case of the letters.
    std::string order;
    for (char c : fmt) {
        const char l = static_cast<char>(c | 0x20);
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) order += l;
    }
    if (order.size() != 3) order = "dmy";
    std::vector<int> parts;
    std::vector<int> widths;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = i;
        int v = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 5) v = v * 10 + (s[j++] - '0');
        // An empty part ends the parse, so an empty text, a doubled separator or a trailing one is
        // refused.
        if (j == i) return false;
        parts.push_back(v);
        widths.push_back(static_cast<int>(j - i));
        if (j == s.size()) break;
        // A part stops after five digits, which keeps v far from overflow; a sixth digit then
        // fails here as a wrong separator.
        if (s[j] != FormatSettings.DateSeparator) return false;
        i = j + 1;
    }
    int day = 0, month = 0, year = 0;
    if (parts.size() == 3) {
        for (size_t k = 0; k < 3; ++k) {
            if (order[k] == 'd')
                day = parts[k];
            else if (order[k] == 'm')
                month = parts[k];
            else {
                year = parts[k];
                // The number of digits typed decides: "49" becomes 2049 and "50" becomes 1950,
                // while "0049" stays the year 49.
                if (widths[k] <= 2) year += year < 50 ? 2000 : 1900;
            }
        }
    } else if (parts.size() == 2) {
        // Drops the year from the order, so with "mdy" two parts are read as month and day.
        std::string dm;
        for (char c : order)
            if (c != 'y') dm += c;
        for (size_t k = 0; k < 2; ++k) (dm[k] == 'd' ? day : month) = parts[k];
        int d, m;
        // Just the year is wanted from today's date; m and d are discarded.
        DecodeDate(Date(), year, m, d);
    } else {
        return false;
    }
    double dt;
    // The parts have been checked for form alone until here; a day such as 31 February is refused
    // now, with out left untouched.
    if (!TryEncodeDate(year, month, day, dt)) return false;
    out = dt;
    return true;
}

template <typename T>
T Clamp(T v, T lo, T hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Rounds halves to even and clamps into [lo, hi]; NaN gives nothing.
bool RoundInto(double d, double lo, double hi, double& out) {
    if (std::isnan(d)) return false;
    // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    d = std::nearbyint(d);
    out = d < lo ? lo : (d > hi ? hi : d);
    return true;
}

}  // namespace

// ====================================================================
// TDataListItem
// ====================================================================

TDataListItem::TDataListItem() = default;
// Destroying Children needs the complete TDataList, and it frees the whole subtree below the item.
TDataListItem::~TDataListItem() = default;
// A move hands over the Children pointer, so a child list stays at its address when the vector
// relocates its items.
TDataListItem::TDataListItem(TDataListItem&&) noexcept = default;
TDataListItem& TDataListItem::operator=(TDataListItem&&) noexcept = default;

void TDataListItem::Init(const std::string& AName) {
    Name = AName;
    DataType = dltString;
    IsNull = 1;
    // Zero means "not computed yet"; IndexOf fills it in at the first lookup. Code that changes
    // Name must reset it, or lookups go on with the old hash.
    NameHash = 0;
    Value = 0;
    StrValue.clear();
    WideValue.clear();
    Children.reset();
}

// Leaves DataType, Value and Children as they are; it is IsNull that marks the number in Value as
// absent.
void TDataListItem::ClearValue() {
    StrValue.clear();
    WideValue.clear();
    IsNull = 1;
}

void TDataListItem::Clear() {
    ClearValue();
    Children.reset();
}

// Drops the name and the children along with the value; Delete calls it before the slot is
// overwritten or removed.
void TDataListItem::Finalize() {
    Clear();
    Name.clear();
    NameHash = 0;
}

void TDataListItem::Assign(const TDataListItem& Source) {
    // Without this test, resetting Children would destroy the source's own children before they
    // are copied.
    if (&Source == this) return;
    // Source must not lie in this item's own subtree, which is freed here before the copy starts.
    Children.reset();
    Name = Source.Name;
    DataType = Source.DataType;
    IsNull = Source.IsNull;
    NameHash = Source.NameHash;
    Value = Source.Value;
    StrValue = Source.StrValue;
    WideValue = Source.WideValue;
    if (Source.Children) {
        // Name has to be copied before this, because CreateOwned names the new list after this
        // item.
        Children = TDataList::CreateOwned(this, 0, 0);
        Children->Assign(Source.Children.get());
    }
}

void TDataListItem::SetAsString(const std::string& V) {
    ClearValue();
    DataType = dltString;
    StrValue = V;
    IsNull = 0;
}

void TDataListItem::SetAsBoolean(bool V) {
    ClearValue();
    DataType = dltBoolean;
    // Replaces just the low byte. The upper bits may hold data of an earlier value, so readers of
    // a Boolean must mask with 0xFF.
    Value = (Value & ~uint64_t(0xFF)) | (V ? 1 : 0);
    IsNull = 0;
}

void TDataListItem::SetAsInteger(int32_t V) {
    ClearValue();
    DataType = dltInteger;
    // The cast to uint32_t keeps a negative V from spreading into the upper half: -1 sets the low
    // 32 bits and leaves the rest alone.
    Value = (Value & ~uint64_t(0xFFFFFFFF)) | static_cast<uint32_t>(V);
    IsNull = 0;
}

void TDataListItem::SetAsDateTime(double V) {
    ClearValue();
    DataType = dltDateTime;
    // Stores the bit pattern of the double, not a converted number; AsDouble undoes it.
    std::memcpy(&Value, &V, 8);
    IsNull = 0;
}

void TDataListItem::SetAsInt64(int64_t V) {
    ClearValue();
    DataType = dltInt64;
    Value = static_cast<uint64_t>(V);
    IsNull = 0;
}

void TDataListItem::SetAsLongWord(uint32_t V) {
    ClearValue();
    DataType = dltLongWord;
    Value = (Value & ~uint64_t(0xFFFFFFFF)) | V;
    IsNull = 0;
}

TDataList* TDataListItem::GetChildren() {
    // Makes the list on first use; later calls return the same one. Code that just wants to look
    // should test Children instead, as this call would create an empty list.
    if (!Children) Children = TDataList::CreateOwned(this, 0, 10);
    return Children.get();
}

TDataList* TDataListItem::GetChildrenEx(int32_t Capacity, int32_t Delta) {
    // Capacity and Delta take effect just when this call creates the list; an existing one keeps
    // its own.
    if (!Children) Children = TDataList::CreateOwned(this, Capacity, Delta);
    return Children.get();
}

// ---------------------------------------------------------------- getters

namespace {

int32_t Low32(uint64_t v) {
    // Drops the upper half first and then takes the sign from bit 31: 0xFFFFFFFF gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

double AsDouble(uint64_t v) {
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// The text of a text-typed item in the ANSI code page.
std::string ItemText(const TDataListItem& it) {
    switch (it.DataType) {
        case dltUTF8String:
            // Goes through UTF-16, the common form between UTF-8 and the ANSI code page.
            return WideToAnsi(UTF8ToWideString(it.StrValue));
        case dltWideString:
            return WideToAnsi(it.WideValue);
        default:
            return it.StrValue;
    }
}

}  // namespace

// Truth depends on the type: an Integer is true at exactly 1, a LongWord at anything but 0.
// Default covers a null item, a text that is not a known word, a BLOB that is not one byte long
// and an unlisted type.
bool TDataListItem::GetAsBooleanDef(bool Default) const {
    if (IsNull) return Default;
    switch (DataType) {
        case dltString:
        case dltWideString:
        case dltUTF8String: {
            bool b;
            return ParseBoolWord(ItemText(*this), b) ? b : Default;
        }
        case dltBoolean:
            return (Value & 0xFF) != 0;
        case dltInteger:
            return Low32(Value) == 1;
        case dltInt64:
            return Low32(Value) == 1;
        case dltFloat:
        case dltDateTime:
            return AsDouble(Value) != 0;
        case dltBLOB:
            return StrValue.size() == 1 ? StrValue[0] != 0 : Default;
        case dltLongWord:
            return static_cast<uint32_t>(Value) != 0;
        case dltMethod:
        case dltUserData:
            return static_cast<uint32_t>(Value) != 0;
        default:
            return Default;
    }
}

namespace {

// A double already rounded into T's range given as Min..Max; the bounds of a
// 64-bit range are not exact as doubles, so they saturate.
template <typename T>
T FromRounded(double d) {
    // The 64-bit maximum becomes 2^63 as a double, one more than an int64_t can hold, so the bound
    // itself must be caught here and not reach the cast.
    if (d >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    if (d <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

// The integer getters of every width: a stored number is taken at its own
// width and then converted to T (so a 32-bit integer is sign-extended, a
// LongWord zero-extended and a wider value cut to T's bits); a BLOB counts
// when it holds exactly T's bytes; a text is read as a 64-bit decimal and must
// fit a 32-bit signed T, while an unsigned T keeps its low bits.
template <typename T>
T IntegerOf(const TDataListItem& it, T Default, T Min, T Max) {
    // A null item returns Default as given, without the Clamp at the end.
    if (it.IsNull) return Default;
    T r = Default;
    switch (it.DataType) {
        case dltString:
        case dltWideString:
        case dltUTF8String: {
            int64_t v;
            // The text "3000000000" leaves an int32_t at Default but gives a uint32_t 3000000000,
            // and "4294967297" gives a uint32_t 1.
            if (TryParseDecimal(ItemText(it), v) &&
                (!std::is_same_v<T, int32_t> || (v >= INT32_MIN && v <= INT32_MAX)))
                r = static_cast<T>(v);
            break;
        }
        case dltBoolean:
            r = (it.Value & 0xFF) != 0 ? 1 : 0;
            break;
        case dltInteger:
            // A stored -1 stays -1 as int64_t and becomes 4294967295 as uint32_t.
            r = static_cast<T>(Low32(it.Value));
            break;
        case dltInt64:
            r = static_cast<T>(static_cast<int64_t>(it.Value));
            break;
        case dltLongWord:
            r = static_cast<T>(static_cast<uint32_t>(it.Value));
            break;
        case dltFloat:
        case dltDateTime: {
            double d;
            // The bounds apply before the conversion, so -3.7 with Min 0 gives 0 and not an
            // out-of-range cast. NaN leaves r at Default.
            if (RoundInto(AsDouble(it.Value), static_cast<double>(Min), static_cast<double>(Max),
                          d))
                r = FromRounded<T>(d);
            break;
        }
        case dltBLOB:
            if (it.StrValue.size() == sizeof(T)) r = static_cast<T>(FromLe(it.StrValue));
            break;
        default:
            break;
    }
    // Default is clamped too once the item is not null: an unreadable text with Default 0 and the
    // range 5 to 10 gives 5.
    return Clamp<T>(r, Min, Max);
}

}  // namespace

int32_t TDataListItem::GetAsIntegerDef(int32_t Default, int32_t Min, int32_t Max) const {
    return IntegerOf<int32_t>(*this, Default, Min, Max);
}

int64_t TDataListItem::GetAsInt64Def(int64_t Default, int64_t Min, int64_t Max) const {
    return IntegerOf<int64_t>(*this, Default, Min, Max);
}

uint32_t TDataListItem::GetAsLongWordDef(uint32_t Default, uint32_t Min, uint32_t Max) const {
    return IntegerOf<uint32_t>(*this, Default, Min, Max);
}

double TDataListItem::GetAsFloatDef(double Default, double Min, double Max) const {
    if (IsNull) return Default;
    double r = Default;
    switch (DataType) {
        case dltString:
        case dltWideString:
        case dltUTF8String: {
            double d;
            // A text counts here as a short date; one that does not parse as such leaves the
            // default.
            if (ParseShortDate(ItemText(*this), d)) r = d;
            break;
        }
        case dltFloat:
        case dltDateTime:
            r = AsDouble(Value);
            break;
        case dltBLOB:
            if (StrValue.size() == 8) r = AsDouble(FromLe(StrValue));
            break;
        // Boolean and integer types are not converted to a float; they end up with the default.
        default:
            break;
    }
    // NaN cannot be ordered against Min and Max, so it is returned as it is.
    if (std::isnan(r)) return r;
    return Clamp(r, Min, Max);
}

std::string TDataListItem::GetAsStringDef(const std::string& Default) const {
    if (IsNull) return Default;
    switch (DataType) {
        case dltString:
        case dltWideString:
        case dltUTF8String:
            return ItemText(*this);
        case dltBoolean:
            return (Value & 0xFF) != 0 ? "TRUE" : "FALSE";
        case dltInteger:
            return IntToStr(Low32(Value));
        case dltInt64:
            return IntToStr(static_cast<int64_t>(Value));
        case dltFloat:
            return FloatToStr(AsDouble(Value));
        case dltDateTime:
            // The text holds the date alone, so the time of day is not in it.
            return DateToStr(AsDouble(Value));
        case dltBLOB:
            return StrValue;
        case dltLongWord:
            return UIntToStr(static_cast<uint32_t>(Value));
        default:
            return Default;
    }
}

std::u16string TDataListItem::GetAsWideStringDef(const std::u16string& Default) const {
    if (IsNull) return Default;
    switch (DataType) {
        case dltString:
            return AnsiToWide(StrValue);
        case dltUTF8String:
            return UTF8ToWideString(StrValue);
        case dltWideString:
            return WideValue;
        case dltBoolean:
            return (Value & 0xFF) != 0 ? u"True" : u"False";
        case dltInteger:
        case dltInt64:
        case dltFloat:
        case dltDateTime:
        case dltLongWord:
            // The narrow getter does the formatting, so numbers and dates read the same in both
            // string forms.
            return AnsiToWide(GetAsStringDef(std::string()));
        // No writer stores text in a BLOB; its bytes are taken as UTF-16LE code
        // units, the same form the raw-bytes getter gives for a WideString.
        case dltBLOB:
            return BytesToUtf16(StrValue);
        default:
            return Default;
    }
}

// Gives the stored bytes without converting text between encodings. Numbers come out lowest byte
// first at the width of their type: an Integer 1 gives 01 00 00 00.
std::string TDataListItem::GetAsRawDataDef(const std::string& Default) const {
    if (IsNull) return Default;
    switch (DataType) {
        case dltString:
        case dltUTF8String:
        case dltBLOB:
            return StrValue;
        case dltWideString:
            return Utf16ToBytes(WideValue);
        case dltBoolean:
            return LeBytes(Value, 1);
        case dltInteger:
        case dltLongWord:
        case dltUserData:
            return LeBytes(Value, 4);
        case dltInt64:
        case dltFloat:
        case dltDateTime:
        case dltMethod:
            return LeBytes(Value, 8);
        default:
            return Default;
    }
}

// ====================================================================
// Binary form
// ====================================================================

// The reader's view of the stream: the bytes at hand between P and End, taken
// in place from a memory-backed stream (all of its rest at once) or else read
// ahead in blocks into Buf. When it ends it puts the stream right after the
// last byte the parser used, so a list embedded in a larger stream leaves the
// stream where the list ends. Every count and length from the input is
// checked against what remains before anything is allocated for it.
struct TDataList::Reader {
    TStream* S;
    const uint8_t* P = nullptr;
    const uint8_t* End = nullptr;
    const uint8_t* Begin = nullptr;  // in place: where the stream's position stood
    bool InPlace = false;
    int64_t Unfetched = 0;  // bytes of the stream beyond End
    std::string Buf;

    explicit Reader(TStream* s) : S(s) {
        int64_t avail = 0;
        InPlace = InPlaceBytes(s, Begin, avail);
        if (InPlace) {
            // Unfetched stays 0 in place, since End is already the end of the input and Refill has
            // nothing to fetch.
            P = Begin;
            End = Begin + avail;
        } else {
            // A position beyond the end counts as nothing left, not as a negative amount.
            Unfetched = std::max<int64_t>(s->Size() - s->Position(), 0);
        }
    }
    ~Reader() {
        // In place the stream has not moved yet: it moves on by what was
        // used. Read ahead, it gives back what was not used.
        const int64_t move = InPlace ? P - Begin : -(End - P);
        // With 100 bytes read ahead and 40 used, move is -60; in place with 40 used, it is 40.
        // This also runs when a parse error unwinds the Reader, so the stream then stands after
        // the last byte taken.
        if (move == 0) return;
        // An exception that left this destructor would end the program, so a failed seek has to
        // stop here.
        try {
            S->Seek(move, soCurrent);
        } catch (...) {
            // The stream cannot seek back; it simply stands further on.
        }
    }

    // Bytes of the stream not yet used by the parser.
    int64_t Remaining() const { return (End - P) + Unfetched; }

    // Copies up to n bytes; returns how many arrived.
    size_t Take(void* dst, size_t n) {
        if (static_cast<size_t>(End - P) >= n) {
            std::memcpy(dst, P, n);
            P += n;
            return n;
        }
        return TakeSlow(static_cast<char*>(dst), n);
    }

    // Serves a read that crosses the end of the block: it copies what is at hand, refills and goes
    // on. A result below n means that the input has ended.
    [[gnu::noinline]] size_t TakeSlow(char* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            // Refill overwrites Buf, so it may run just when P has reached End; unread bytes would
            // be lost otherwise.
            if (P == End && !Refill()) break;
            const size_t k = std::min(n - done, static_cast<size_t>(End - P));
            std::memcpy(out + done, P, k);
            P += k;
            done += k;
        }
        return done;
    }

    bool Refill() {
        if (Unfetched <= 0) return false;
        // A block is at most 65536 bytes and no larger than what the stream has left.
        Buf.resize(static_cast<size_t>(std::min<int64_t>(Unfetched, 1 << 16)));
        const int64_t got = S->Read(Buf.data(), static_cast<int64_t>(Buf.size()));
        P = reinterpret_cast<const uint8_t*>(Buf.data());
        End = P + std::max<int64_t>(got, 0);
        // A failed or empty read sets Unfetched to 0, so Remaining stops promising bytes that will
        // not come and later reads end at once.
        Unfetched = got > 0 ? Unfetched - got : 0;
        return got > 0;
    }

    void Need(void* dst, size_t n) {
        if (Take(dst, n) != n) throw EReadError("Stream read error");
    }

    // N bytes of fixed size: a plain load while they are at hand. False
    // when the input ends first.
    template <size_t N>
    bool TryFixed(uint8_t (&b)[N]) {
        if (static_cast<size_t>(End - P) >= N) {
            std::memcpy(b, P, N);
            P += N;
            return true;
        }
        return TakeSlow(reinterpret_cast<char*>(b), N) == N;
    }

    template <size_t N>
    void Fixed(uint8_t (&b)[N]) {
        if (!TryFixed(b)) throw EReadError("Stream read error");
    }

    uint8_t U8() {
        uint8_t b[1];
        Fixed(b);
        return b[0];
    }

    int32_t I32() {
        uint8_t b[4];
        Fixed(b);
        // Assembled as unsigned and converted at the end: FF FF FF FF gives -1, which the length
        // checks of the callers refuse.
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                    uint32_t(b[3]) << 24);
    }

    // N little-endian bytes (1, 4 or 8).
    template <size_t N>
    uint64_t Le() {
        uint8_t b[N];
        Fixed(b);
        uint64_t v = 0;
        // Starts at the highest byte, so that b[0] ends up in the low 8 bits.
        for (size_t i = N; i-- > 0;) v = v << 8 | b[i];
        return v;
    }

    // A byte string of a length read from the input: shorter input is a
    // short read, refused before the memory is allocated.
    void Bytes(std::string& out, int64_t n) {
        if (n < 0 || n > Remaining()) throw EReadError("Stream read error");
        const size_t len = static_cast<size_t>(n);
        if (static_cast<size_t>(End - P) >= len) {
            out.assign(reinterpret_cast<const char*>(P), len);
            P += len;
            return;
        }
        // The bytes go past the current block. Remaining relies on the size the stream reported,
        // so Need still throws when fewer arrive.
        out.resize(len);
        Need(out.data(), len);
    }

    // n UTF-16LE code units, checked like Bytes.
    void Wide(std::u16string& out, int64_t chars) {
        // chars is 64 bits wide, so doubling a length read as 32 bits cannot overflow.
        if (chars < 0 || chars * 2 > Remaining()) throw EReadError("Stream read error");
        out.resize(static_cast<size_t>(chars));
        for (char16_t& c : out) {
            uint8_t b[2];
            Fixed(b);
            c = static_cast<char16_t>(b[0] | b[1] << 8);
        }
    }
};

namespace {
// Counts and name lengths above 16777215 are treated as malformed input.
constexpr int32_t kMaxNodeCount = 0xFFFFFF;
constexpr int32_t kMaxNameLength = 0xFFFFFF;
// The smallest complete item: type and null bytes, a name length, a children
// count and the terminator.
constexpr int64_t kMinItemBytes = 12;
}  // namespace

// A list's item count, checked; nesting is bounded so that hostile input
// cannot exhaust the stack.
int32_t TDataList::ReadCount(Reader& R, int Depth) {
    uint8_t cnt[4];
    // TryFixed and not Fixed, so that a missing count gets this message and exception type and not
    // a plain read error.
    if (!R.TryFixed(cnt))
        throw EDataListException("DataList: Malformed input data. Cannot read \"node_size\" value");
    const int32_t count = static_cast<int32_t>(uint32_t(cnt[0]) | uint32_t(cnt[1]) << 8 |
                                               uint32_t(cnt[2]) << 16 | uint32_t(cnt[3]) << 24);
    if (count < 0 || count > kMaxNodeCount)
        throw EDataListException(
            "DataList: Range check error. \"node_size\" value too big or negative");
    // A count of 0 passes at any depth, because a leaf on the deepest allowed level still carries
    // a children count, and that is read with a Depth one higher.
    if (count > 0 && Depth > MaxDepth)
        throw EDataListException("DataList: Malformed input data. Nesting too deep");
    return count;
}

// The order of the fields must mirror PutItem. An item named "A" with the string "hi" takes 1 + 1
// + 4 + 1 + 4 + 2 + 4 + 2 = 19 bytes: type, null flag, name length, name, text length, text,
// children count, terminator.
void TDataList::ReadItem(Reader& R, TDataListItem& It, int Depth) {
    It.DataType = R.U8();
    It.IsNull = R.U8() != 0 ? 1 : 0;
    // A name length cut short can only mean the input ended early: that is a
    // malformed input, never a complete (shorter) item.
    const int32_t nameLen = R.I32();
    if (nameLen < 0 || nameLen > kMaxNameLength)
        throw EDataListException("DataListItem: Range check error. Item name too long");
    R.Bytes(It.Name, nameLen);
    // A null item has no value bytes in the stream; its type is kept all the same.
    if (!It.IsNull) {
        switch (It.DataType) {
            case dltString:
            case dltUTF8String:
            case dltBLOB:
                R.Bytes(It.StrValue, R.I32());
                break;
            case dltWideString:
                R.Wide(It.WideValue, R.I32());
                break;
            case dltBoolean:
                It.Value = R.Le<1>();
                break;
            case dltInteger:
            case dltLongWord:
                It.Value = R.Le<4>();
                break;
            // Int64, Float and DateTime take 8 bytes, and so does a type code that is not listed,
            // just as PutItem writes it.
            default:
                It.Value = R.Le<8>();
                break;
        }
    }
    // Most items are leaves: a list is made only for children that exist.
    const int32_t children = ReadCount(R, Depth + 1);
    if (children > 0) {
        // Attached only when complete: an item that fails keeps no children.
        auto list = CreateOwned(&It, 0, 10);
        list->ReadItems(R, children, Depth + 1);
        It.Children = std::move(list);
    }
    uint8_t crlf[2];
    R.Fixed(crlf);  // the terminator is not checked
}

void TDataList::ReadItems(Reader& R, int32_t Count, int Depth) {
    // The logical capacity is the count; real slots follow what the input can
    // hold, so a large count over a short input costs no memory.
    FCapacity = Count;
    // An item takes at least 12 bytes, so a count of 1000000 with 120 bytes left reserves 120 / 12
    // + 1 = 11 slots.
    FItems.reserve(
        static_cast<size_t>(std::min<int64_t>(Count, R.Remaining() / kMinItemBytes + 1)));
    for (int32_t i = 0; i < Count; ++i) {
        // A new item is unnamed, null and of type string. Nothing is added to
        // this list while it (and its children) is read, so the reference
        // stays valid; an item that fails stays in the list as read so far.
        ReadItem(R, FItems.emplace_back(), Depth);
    }
}

void TDataList::LoadItems(Reader& R, int Depth) {
    Clear();
    ReadItems(R, ReadCount(R, Depth), Depth);
}

bool TDataList::LoadFromStream(TStream* Stream, bool RaiseErrors) {
    try {
        // Clearing comes before the checks, so a refused stream leaves the list empty and not with
        // its old items.
        Clear();
        if (Stream == nullptr || Stream->Size() == 0)
            throw EDataListException("DataList: Source stream is empty");
        // Declared inside the try, so its destructor has put the stream in place before the
        // handler runs.
        Reader r(Stream);
        LoadItems(r, 0);
        return true;
    } catch (const Exception&) {
        // Without RaiseErrors every malformed input, a missing count included,
        // is a quiet false; the items read so far stay.
        if (RaiseErrors) throw;
        return false;
    }
}

void TDataListItem::LoadFromStream(TStream* Stream) {
    // Reads a single item with no list count in front of it, the form TDataListItem::SaveToStream
    // writes. Errors reach the caller as exceptions, and the item then holds what was read up to
    // that point.
    Finalize();
    Init(std::string());
    TDataList::Reader r(Stream);
    TDataList::ReadItem(r, *this, 0);
}

// ---------------------------------------------------------------- writing

namespace {

void PutI32(std::string& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const char b[4] = {char(u & 0xFF), char(u >> 8 & 0xFF), char(u >> 16 & 0xFF),
                       char(u >> 24 & 0xFF)};
    out.append(b, 4);
}

// Declared ahead because PutList and PutItem call each other.
void PutItem(std::string& out, const TDataListItem& it);

void PutList(std::string& out, const TDataList* list) {
    // A missing child list and an empty one are written alike, so an item saved with an empty list
    // has no Children after loading.
    if (list == nullptr) {
        PutI32(out, 0);
        return;
    }
    PutI32(out, list->Count());
    for (int32_t i = 0; i < list->Count(); ++i) PutItem(out, *list->GetItem(i));
}

void PutItem(std::string& out, const TDataListItem& it) {
    out += static_cast<char>(it.DataType);
    out += static_cast<char>(it.IsNull);
    PutI32(out, static_cast<int32_t>(it.Name.size()));
    out += it.Name;
    // The type byte above is written for a null item as well, but no value follows; ReadItem
    // relies on the null flag to know that.
    if (!it.IsNull) {
        switch (it.DataType) {
            case dltString:
            case dltUTF8String:
            case dltBLOB:
                PutI32(out, static_cast<int32_t>(it.StrValue.size()));
                out += it.StrValue;
                break;
            case dltWideString:
                // The length counts 16-bit units, not bytes: "hi" is written as 2 followed by four
                // bytes.
                PutI32(out, static_cast<int32_t>(it.WideValue.size()));
                out += Utf16ToBytes(it.WideValue);
                break;
            case dltBoolean:
                out += LeBytes(it.Value, 1);
                break;
            case dltInteger:
            case dltLongWord:
                out += LeBytes(it.Value, 4);
                break;
            default:
                out += LeBytes(it.Value, 8);
                break;
        }
    }
    PutList(out, it.Children.get());
    out += "\r\n";
}

}  // namespace

void TDataListItem::SaveToStream(TStream* Stream) const {
    std::string out;
    PutItem(out, *this);
    Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TDataList::SaveItems(std::string& Out) const {
    PutList(Out, this);
}

bool TDataList::SaveToStream(TStream* Stream, bool RaiseErrors) const {
    try {
        if (Stream == nullptr) throw EWriteError("Stream write error");
        // The whole image is built in memory and written with a single call, so a failure while
        // building it leaves the stream untouched.
        std::string out;
        SaveItems(out);
        Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
        return true;
    } catch (const Exception&) {
        if (RaiseErrors) throw;
        return false;
    }
}

void TDataList::SaveToString(std::string& Text, bool RaiseErrors) const {
    Text.clear();
    TStringStream ss;
    // When this throws, Text is left empty, because it was cleared beforehand.
    SaveToStream(&ss, RaiseErrors);
    Text = ss.DataString();
}

// ====================================================================
// TDataList
// ====================================================================

TDataList::TDataList(int32_t Capacity, int32_t Delta)
    : FCapacity(std::max(Capacity, 0)), FDelta(std::max(Delta, 1)) {
    // FDelta is at least 1 by now, so a growth step in Add makes room for the new item.
    FItems.reserve(static_cast<size_t>(FCapacity));
}

std::unique_ptr<TDataList> TDataList::CreateOwned(const TDataListItem* Owner, int32_t Capacity,
                                                  int32_t Delta) {
    auto list = std::make_unique<TDataList>(Capacity, Delta);
    // Just the name is copied and no link to Owner is kept, so the item may move freely, but
    // renaming it later does not rename this list.
    if (Owner) list->FName = Owner->Name;
    return list;
}

TDataList::~TDataList() {
    Clear();
}

void TDataList::SetCapacity(int32_t NewCapacity) {
    FCapacity = NewCapacity;
    // reserve does not shrink a vector, so a smaller capacity needs a new one with the items moved
    // over. A NewCapacity below the count loses no items, as push_back grows v when needed. Either
    // way, pointers to items may become invalid.
    if (static_cast<size_t>(NewCapacity) < FItems.capacity()) {
        std::vector<TDataListItem> v;
        v.reserve(static_cast<size_t>(NewCapacity));
        for (auto& it : FItems) v.push_back(std::move(it));
        FItems.swap(v);
    } else {
        FItems.reserve(static_cast<size_t>(NewCapacity));
    }
}

void TDataList::Clear() {
    // Swapping with an empty vector gives the memory back, which clear() would keep, and frees the
    // children along with the items.
    std::vector<TDataListItem>().swap(FItems);
    FCapacity = 0;
}

void TDataList::Assign(const TDataList* Source) {
    if (Source == this) return;
    // Source must not belong to this list's own tree, which is freed here.
    Clear();
    if (Source == nullptr) return;
    // The growth step comes from Source, while FName stays this list's own.
    FDelta = Source->FDelta;
    SetCapacity(Source->Count());
    for (const auto& src : Source->FItems) {
        FItems.emplace_back();
        FItems.back().Assign(src);
    }
}

// Appends to Text without clearing it, so the recursion into Children can write to the same
// string.
void TDataList::Dump(std::string& Text) const {
    for (const auto& it : FItems) {
        Text += it.Name;
        Text += " = ";
        Text += it.GetAsString();
        Text += "    ";
        if (it.Children) {
            Text += " {  ";
            it.Children->Dump(Text);
            Text += "  }     ";
        }
    }
}

int32_t TDataList::IndexOf(const std::string& AName) const {
    const uint16_t h = NameHashOf(AName);
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TDataListItem& it = FItems[i];
        // Caches the hash although the method is const. A name whose hash really is 0 is hashed
        // again at each lookup, which gives the same result.
        if (it.NameHash == 0) it.NameHash = NameHashOf(it.Name);
        // Equal hashes do not prove equal names, so SameText decides. With duplicate names the
        // first item is the one found.
        if (it.NameHash == h && SameText(it.Name, AName)) return static_cast<int32_t>(i);
    }
    return -1;
}

TDataListItem* TDataList::Add(const std::string& AName) {
    // Capacity grows in steps: a list made by GetChildren starts at 0 with a step of 10, so the
    // first Add makes it 10 and the eleventh 20. Pointers to existing items may become invalid
    // here.
    if (Count() + 1 > FCapacity) SetCapacity(FCapacity + FDelta);
    FItems.emplace_back();
    FItems.back().Init(AName);
    return &FItems.back();
}

TDataListItem* TDataList::FindItem(const std::string& AName, bool CreateIfMissing) {
    const int32_t i = IndexOf(AName);
    if (i >= 0) return &FItems[static_cast<size_t>(i)];
    // Add does not check for duplicates itself, so this is the call to use when a name should
    // appear once.
    return CreateIfMissing ? Add(AName) : nullptr;
}

const TDataListItem* TDataList::FindConst(const std::string& AName) const {
    const int32_t i = IndexOf(AName);
    return i >= 0 ? &FItems[static_cast<size_t>(i)] : nullptr;
}

TDataListItem* TDataList::GetItem(int32_t Index) {
    // An index out of range gives null and not an exception, so callers with an unchecked index
    // must test the result.
    if (Index < 0 || Index > HighIndex()) return nullptr;
    return &FItems[static_cast<size_t>(Index)];
}

const TDataListItem* TDataList::GetItem(int32_t Index) const {
    if (Index < 0 || Index > HighIndex()) return nullptr;
    return &FItems[static_cast<size_t>(Index)];
}

bool TDataList::Delete(int32_t Index, bool Fast) {
    if (Index < 0 || Index > HighIndex()) return false;
    const size_t i = static_cast<size_t>(Index);
    FItems[i].Finalize();
    // For the last item there is nothing to move up, and the Fast branch would move it onto
    // itself.
    if (i + 1 < FItems.size()) {
        // Fast fills the gap with the last item and changes the order: deleting index 1 of A, B,
        // C, D leaves A, D, C. The slower way shifts the rest and leaves A, C, D.
        if (Fast)
            FItems[i] = std::move(FItems.back());
        else
            std::move(FItems.begin() + Index + 1, FItems.end(), FItems.begin() + Index);
    }
    FItems.pop_back();
    // Gives memory back once the slack exceeds one step: with a step of 10 and a capacity of 20,
    // falling to 9 items shrinks the capacity to 9.
    if (FCapacity - Count() > FDelta) SetCapacity(Count());
    return true;
}

TDataList* TDataList::GetChildrenAt(int32_t Index) {
    TDataListItem* it = GetItem(Index);
    return it ? it->GetChildren() : nullptr;
}

TDataList* TDataList::GetChildrenByName(const std::string& AName, bool Create) {
    TDataListItem* it = FindItem(AName, Create);
    if (!it) return nullptr;
    // With Create, both the item and its child list exist afterwards. Without it nothing is made,
    // and null means either a missing item or one that has no child list.
    return Create ? it->GetChildren() : it->Children.get();
}

TDataList* TDataList::AddChildren(const std::string& AName, int32_t Capacity, int32_t Delta) {
    // Adds a new item even when the name is taken; lookups by name then still find the earlier
    // one.
    return Add(AName)->GetChildrenEx(Capacity, Delta);
}

TDataListItem* TDataList::FindByPath(const std::string& Path, const std::string& Separator) {
    TDataList* list = this;
    std::string_view path(Path);
    for (;;) {
        // Reached when the path is used up or the last item found has no child list. A trailing
        // separator ends here too, so "A/" finds nothing.
        if (path.empty() || list == nullptr) return nullptr;
        // An empty separator makes the whole path a single name.
        const size_t pos = Separator.empty() ? std::string_view::npos : path.find(Separator);
        if (pos == 0) {
            // Leading and doubled separators are skipped, so "//A" reads as "A".
            path.remove_prefix(Separator.size());
            continue;
        }
        TDataListItem* it = list->FindItem(std::string(path.substr(0, pos)), false);
        if (it == nullptr || pos == std::string_view::npos) return it;
        path.remove_prefix(pos + Separator.size());
        list = it->Children.get();
    }
}

TDataListItem* TDataList::ItemByPath(const std::string& Path, char SeparatorChar,
                                     bool CreateMissing) {
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= Path.size()) {
        size_t end = Path.find(SeparatorChar, start);
        if (end == std::string::npos) end = Path.size();
        // Empty steps are dropped, so "/A//B/" gives the steps A and B, and the trailing separator
        // does no harm here, unlike in FindByPath.
        if (end > start) steps.push_back(Path.substr(start, end - start));
        start = end + 1;
    }
    TDataList* list = this;
    TDataListItem* it = nullptr;
    for (size_t i = 0; i < steps.size(); ++i) {
        // With CreateMissing, a missing step is added to the list reached so far, so one call can
        // build a whole branch.
        it = list->FindItem(steps[i], CreateMissing);
        if (it == nullptr) return nullptr;
        // GetChildren makes a missing child list even when CreateMissing is false; the list is
        // then empty and is saved like no list. The last step is left out, so the item returned
        // gets no list it did not have.
        if (i + 1 < steps.size()) list = it->GetChildren();
    }
    // Null when the path has no steps, as with an empty path or one made of separators.
    return it;
}

bool TDataList::GetBooleanDef(const std::string& AName, bool Default) const {
    const TDataListItem* it = FindConst(AName);
    return it ? it->GetAsBooleanDef(Default) : Default;
}

int32_t TDataList::GetIntegerDef(const std::string& AName, int32_t Default, int32_t Min,
                                 int32_t Max) const {
    const TDataListItem* it = FindConst(AName);
    // For a missing item Default is returned as given, without applying Min and Max.
    return it ? it->GetAsIntegerDef(Default, Min, Max) : Default;
}

int64_t TDataList::GetInt64Def(const std::string& AName, int64_t Default, int64_t Min,
                               int64_t Max) const {
    const TDataListItem* it = FindConst(AName);
    return it ? it->GetAsInt64Def(Default, Min, Max) : Default;
}

std::string TDataList::GetStringDef(const std::string& AName, const std::string& Default) const {
    const TDataListItem* it = FindConst(AName);
    return it ? it->GetAsStringDef(Default) : Default;
}

int32_t TDataList::GetInteger(const std::string& AName) const {
    // The lower bound is one above the smallest int32_t, so a stored -2147483648 comes back as
    // -2147483647.
    return GetIntegerDef(AName, 0, -2147483647, 2147483647);
}

int64_t TDataList::GetInt64(const std::string& AName) const {
    // The range is symmetric here too: the smallest int64_t comes back as -INT64_MAX.
    return GetInt64Def(AName, 0, -INT64_MAX, INT64_MAX);
}

uint32_t TDataList::GetLongWord(const std::string& AName) const {
    const TDataListItem* it = FindConst(AName);
    // The bounds span the full 32 bits, so a stored LongWord passes through Clamp unchanged.
    return it ? it->GetAsLongWordDef(0, 0, 4294967295u) : 0;
}
