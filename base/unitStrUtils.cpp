/*
 * Searches, cuts, cleans, folds and converts text, held either as byte strings or as UTF-16
 * strings, for the rest of the suite. Byte searches fold only A to Z, while the lower-casing
 * helpers go through a table chosen by the system's code page; wide text is folded one unit at a
 * time. Because folding keeps lengths, a position found in a folded copy is used directly on the
 * original. The public search functions count from 1 and give 0 for nothing found, whereas the
 * internal helpers count from 0 and give npos. The HTML extractors are built on these searches and
 * cleaners, and the encoding functions go through iconv or decode by hand. What persists between
 * calls is the case tables, one locale object and the identifier generator's per-thread state.
 */
#include "base/unitStrUtils.h"
#include "platform/rtl/Base64.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Random.h"

namespace {

// The system's ANSI code page: the code page of byte strings that are not
// UTF-8.
int StrUtilsAnsiCodePage() {
    return GetACP();
}

// ---- small helpers ---------------------------------------------------------

inline unsigned char U(char c) {
    // A plain char may be signed, so a byte from 0x80 up would turn into a negative table index or
    // spread its sign bit through a shift.
    return static_cast<unsigned char>(c);
}

// Bytes from 0x80 up pass unchanged, so this folding is also usable on UTF-8 text without damaging
// its sequences.
inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// Lower-casing of the Windows code pages this suite meets. The table is built
// once per code page because the folding is on several hot paths
// (CopyRangeByMask, KeepAlphaNumeric, GetDataFromTag).
struct TLowerTable {
    // Indexed by the byte value; a byte that has no lower-case form maps to itself.
    unsigned char map[256];
    explicit TLowerTable(int codePage) {
        for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
        for (int i = 'A'; i <= 'Z'; ++i) map[i] = static_cast<unsigned char>(i + 32);
        if (codePage == 1251) {
            // The main Cyrillic capitals lie exactly 32 below their small letters, so 0xC0 becomes
            // 0xE0. The remaining letters follow no fixed distance and need the pairs below, for
            // example 0xA8 to 0xB8, which TransliterateCyrillic relies on.
            for (int i = 0xC0; i <= 0xDF; ++i) map[i] = static_cast<unsigned char>(i + 32);
            const unsigned char pairs[][2] = {
                {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D},
                {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC}, {0xA5, 0xB4},
                {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
            for (auto& p : pairs) map[p[0]] = p[1];
        } else {  // Windows-1252
            // The range stops before 0xDF, which is already a small letter, and leaves out 0xD7,
            // the multiplication sign, which has no case.
            for (int i = 0xC0; i <= 0xDE; ++i)
                if (i != 0xD7) map[i] = static_cast<unsigned char>(i + 32);
            const unsigned char pairs[][2] = {
                {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}};
            for (auto& p : pairs) map[p[0]] = p[1];
        }
    }
};

// Both tables are built on the first call and live until the program ends, so callers may hold on
// to the reference. Every code page other than 1251 gets the Windows-1252 table.
const TLowerTable& LowerTableFor(int codePage) {
    static const TLowerTable t1251(1251);
    static const TLowerTable t1252(1252);
    return codePage == 1251 ? t1251 : t1252;
}

inline char LocaleLower(char c, const TLowerTable& t) {
    return char(t.map[U(c)]);
}

// Works byte for byte, so the result has the same length and positions as the input.
std::string LowerWith(const std::string& s, const TLowerTable& t) {
    std::string r(s);
    for (auto& c : r) c = LocaleLower(c, t);
    return r;
}

// Position (0-based) of needle in hay at or after from; npos when none.
size_t FindFold(const std::string& hay, const std::string& needle, size_t from,
                bool caseSensitive) {
    // The order of the tests matters: only once from is known to lie within the text can the
    // subtraction not wrap around. An empty needle counts as not found, unlike with
    // std::string::find.
    if (needle.empty() || from > hay.size() || needle.size() > hay.size() - from)
        return std::string::npos;
    if (caseSensitive) return hay.find(needle, from);
    // The last start at which the needle still fits, so hay[i + k] stays in range: 5 bytes of text
    // and a needle of 2 give 3.
    const size_t last = hay.size() - needle.size();
    for (size_t i = from; i <= last; ++i) {
        size_t k = 0;
        while (k < needle.size() && AsciiLower(hay[i + k]) == AsciiLower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

// The bounds are checked before anything is compared, so at may lie beyond the end; that simply
// gives false. An empty prefix matches at any position within the text.
bool StartsWithFold(const std::string& s, size_t at, const std::string& prefix) {
    if (at > s.size() || prefix.size() > s.size() - at) return false;
    for (size_t k = 0; k < prefix.size(); ++k)
        if (AsciiLower(s[at + k]) != AsciiLower(prefix[k])) return false;
    return true;
}

bool EqualsFold(const std::string& a, const std::string& b) {
    return a.size() == b.size() && StartsWithFold(a, 0, b);
}

// ---- iconv -----------------------------------------------------------------

// Converts with iconv; false on any invalid or incomplete input.
bool IconvConvert(const char* to, const char* from, const char* in, size_t inLen,
                  std::string& out) {
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes for each input byte plus a little spare usually suffice for one pass; a
    // full buffer is no error, as the loop empties it and goes on.
    std::vector<char> buf(inLen * 4 + 16);
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLen;
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf.data();
        size_t outLeft = buf.size();
        // iconv moves inPtr forward and lowers inLeft by what it consumed, so the next round
        // continues where this one stopped.
        size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // The output is taken over before the error test, so after a failure out can still hold
        // the part converted up to the bad byte. Callers must go by the result, not by whether out
        // is empty.
        out.append(buf.data(), buf.size() - outLeft);
        // E2BIG only says that the buffer is full. Other errors mean an invalid or cut-off
        // sequence, on which the loop would make no progress.
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

std::string CodePageName(int codePage) {
    return "CP" + std::to_string(codePage);
}

// Joins the bytes low byte first, whatever the machine's own order; an odd byte at the end is
// dropped.
WideString BytesToWide(const std::string& utf16le) {
    WideString r(utf16le.size() / 2, u'\0');
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<char16_t>(U(utf16le[2 * i]) | (U(utf16le[2 * i + 1]) << 8));
    return r;
}

// The counterpart of BytesToWide: the low byte goes first, to fit the "UTF-16LE" name handed to
// iconv.
std::string WideToBytes(const WideString& w) {
    std::string r(w.size() * 2, '\0');
    for (size_t i = 0; i < w.size(); ++i) {
        r[2 * i] = char(w[i] & 0xFF);
        r[2 * i + 1] = char(w[i] >> 8);
    }
    return r;
}

// ---- wide case mapping -----------------------------------------------------

// The C.UTF-8 locale of glibc carries the full Unicode case tables; a
// process-wide locale object is used so that setlocale() elsewhere does not
// change the result.
locale_t WideCaseLocale() {
    // Made once, on the first call, and kept for the life of the process. When the system lacks
    // this locale the object is null, and the case functions then fold only the basic Latin
    // letters.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

// ---- Case folding helpers --------------------------------------------------

std::string AsciiLowerCase(const std::string& S) {
    return LowerCase(S);
}

std::string LocaleLowerCase(const std::string& S) {
    return LowerWith(S, LowerTableFor(StrUtilsAnsiCodePage()));
}

// ---- Ranges and fields -----------------------------------------------------

std::string CopyRange(const std::string& Str, int FromPos, int ToPos) {
    // Both ends are 1-based and inclusive. The sum is done in 64 bits because the distance between
    // two extreme int values would overflow an int.
    const int64_t count = int64_t(ToPos) - FromPos + 1;
    if (count <= 0 || Str.empty()) return {};
    int64_t from = FromPos < 1 ? 1 : FromPos;
    // The part of the range that lies before the text is taken off the count. For "abcdef" from -1
    // to 3 the count is 5, from becomes 1 and n is 5 - 2 = 3, which gives "abc".
    int64_t n = count - (from - FromPos);
    if (from > int64_t(Str.size()) || n <= 0) return {};
    return Str.substr(size_t(from - 1),
                      size_t(std::min<int64_t>(n, int64_t(Str.size()) - from + 1)));
}

// Returns what lies between two masks. The masks are compared with a lower-cased copy and so must
// be lower case themselves, but the result is cut from the original: "Title=Foo;" with "title="
// and ";" gives "Foo". An empty first mask means the start of the text, an empty second one its
// end, and a mask that is not found gives an empty result.
std::string CopyRangeByMask(const std::string& Str, const std::string& MaskFrom,
                            const std::string& MaskTo) {
    const std::string lower = LocaleLowerCase(Str);
    size_t start = 0;
    if (!MaskFrom.empty()) {
        size_t p = lower.find(MaskFrom);
        if (p == std::string::npos) return {};
        start = p + MaskFrom.size();
    }
    size_t end = lower.size();
    if (!MaskTo.empty()) {
        // Searching from behind the first mask keeps the end from landing before the start, even
        // when both masks are the same text.
        end = lower.find(MaskTo, start);
        if (end == std::string::npos) return {};
    }
    return Str.substr(start, end - start);
}

// Fields are numbered from 0, so field 1 of "a;b;c" is "b". A number past the last field gives an
// empty string, just like a field that is empty.
std::string GetField(const std::string& Str, int Num, char Separator) {
    if (Num < 0) return {};
    size_t start = 0;
    for (int i = 0; i < Num; ++i) {
        size_t p = Str.find(Separator, start);
        if (p == std::string::npos) return {};
        start = p + 1;
    }
    if (start > Str.size()) return {};
    size_t end = Str.find(Separator, start);
    return Str.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// An empty text has no fields here, while SplitFields returns one empty field for it. Otherwise
// the two agree: "a;;" has three.
int FieldsCount(const std::string& Str, char Separator) {
    if (Str.empty()) return 0;
    return int(std::count(Str.begin(), Str.end(), Separator)) + 1;
}

std::vector<std::string> SplitFields(const std::string& Str, char Separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p = Str.find(Separator); p != std::string::npos; p = Str.find(Separator, start)) {
        out.push_back(Str.substr(start, p - start));
        start = p + 1;
    }
    // The remainder is added even when it is empty, so the result holds one more entry than there
    // are separators.
    out.push_back(Str.substr(start));
    return out;
}

// Returns the rest of the first field that starts with the prefix. Letter case is ignored by the
// system's code page, and the rest keeps its own case: prefix "id=" in "x=1;ID=Ab" gives "Ab".
std::string GetPrefixedField(const std::string& Str, const std::string& Prefix, char Separator) {
    const TLowerTable& t = LowerTableFor(StrUtilsAnsiCodePage());
    const std::string lowPrefix = LowerWith(Prefix, t);
    size_t start = 0;
    while (start <= Str.size()) {
        size_t end = Str.find(Separator, start);
        if (end == std::string::npos) end = Str.size();
        const std::string item = Str.substr(start, end - start);
        // For a field shorter than the prefix, substr returns just the field, so the comparison
        // fails on length and the cut in the return stays within the field.
        if (LowerWith(item.substr(0, lowPrefix.size()), t) == lowPrefix)
            return item.substr(lowPrefix.size());
        if (end == Str.size()) break;
        start = end + 1;
    }
    return {};
}

// Cuts the first token off Str and drops the delimiter behind it. Without a delimiter the whole
// text is the token and Str ends empty, so a caller can loop until Str is empty; "a;" then gives
// "a" and no empty token after it. Str and Token must be two different strings, because Token is
// assigned before Str is changed.
void ExtractNextToken(std::string& Str, const std::string& Delimiter, std::string& Token) {
    size_t p = Delimiter.empty() ? std::string::npos : Str.find(Delimiter);
    if (p == std::string::npos) {
        Token = Str;
        Str.clear();
    } else {
        Token = Str.substr(0, p);
        Str.erase(0, p + Delimiter.size());
    }
}

// Only the first "=" divides the text, so with GetValuePart "a=b=c" splits into "a" and "b=c". A
// text without "=" is all name and has an empty value.
std::string GetNamePart(const std::string& S) {
    size_t p = S.find('=');
    return p == std::string::npos ? S : S.substr(0, p);
}

std::string GetValuePart(const std::string& S) {
    size_t p = S.find('=');
    return p == std::string::npos ? std::string() : S.substr(p + 1);
}

// ---- Search and replace ----------------------------------------------------

int PosFromPos(const std::string& SubString, const std::string& SrcString, int FromPos,
               bool CaseSensitive) {
    // A start before the text is read as the text's start.
    size_t from = FromPos < 1 ? 0 : size_t(FromPos - 1);
    // FindFold works from 0, so the hit is shifted by one to leave 0 free for "not found".
    size_t p = FindFold(SrcString, SubString, from, CaseSensitive);
    return p == std::string::npos ? 0 : int(p + 1);
}

int PosBeforePos(const std::string& SubString, const std::string& SrcString, int FromPos,
                 bool CaseSensitive) {
    if (SubString.empty() || FromPos < 1) return 0;
    // Beyond the text, the whole text is searched.
    int64_t endLimit = std::min<int64_t>(FromPos, int64_t(SrcString.size()));
    // A hit must end at or before FromPos, not merely start there. In "abcab" a search for "ab"
    // before 5 finds 4, and before 4 it finds 1. When the substring is longer than the limit the
    // start is negative and the loop does not run.
    int64_t start = endLimit - int64_t(SubString.size());  // 0-based latest start
    for (; start >= 0; --start)
        if (CaseSensitive ? SrcString.compare(size_t(start), SubString.size(), SubString) == 0
                          : StartsWithFold(SrcString, size_t(start), SubString))
            return int(start + 1);
    return 0;
}

std::string ReplaceString(const std::string& Str, const std::string& FromStr,
                          const std::string& ToStr) {
    // std::string::find reports an empty pattern at every position, so without this exit the loop
    // below would never end.
    if (FromStr.empty()) return Str;
    std::string r;
    r.reserve(Str.size());
    size_t pos = 0;
    for (;;) {
        size_t p = Str.find(FromStr, pos);
        if (p == std::string::npos) break;
        r.append(Str, pos, p - pos);
        r += ToStr;
        // The search goes on behind the replaced piece in the source text, so ToStr may itself
        // contain FromStr without being replaced again.
        pos = p + FromStr.size();
    }
    r.append(Str, pos, std::string::npos);
    return r;
}

int WidePos(const WideString& SubStr, const WideString& S, bool CaseSensitive) {
    if (SubStr.empty()) return 0;
    // Both sides are folded one unit for one unit, so the position found in the folded copy is
    // also the position in S.
    size_t p = CaseSensitive ? S.find(SubStr) : WideLowerCase(S).find(WideLowerCase(SubStr));
    return p == WideString::npos ? 0 : int(p + 1);
}

int WidePosEx(const WideString& SubStr, const WideString& S, int Offset) {
    if (SubStr.empty()) return 0;
    size_t from = Offset < 1 ? 0 : size_t(Offset - 1);
    if (from > S.size()) return 0;
    size_t p = S.find(SubStr, from);
    return p == WideString::npos ? 0 : int(p + 1);
}

WideString WideStringReplaceEx(const WideString& S, const WideString& OldPattern,
                               const WideString& NewPattern, int Flags) {
    // An empty pattern would be found at every position and, with rfReplaceAll, the loop would not
    // advance.
    if (OldPattern.empty()) return S;
    const bool ignoreCase = (Flags & rfIgnoreCase) != 0;
    // Upper-casing is one unit for one unit, so positions found in the folded
    // copies hold in S.
    const WideString hay = ignoreCase ? WideUpperCase(S) : S;
    const WideString needle = ignoreCase ? WideUpperCase(OldPattern) : OldPattern;
    WideString r;
    size_t pos = 0;
    for (;;) {
        size_t p = hay.find(needle, pos);
        if (p == WideString::npos) break;
        // Positions come from hay, but the text is copied from S, so the parts left in place keep
        // their letter case.
        r.append(S, pos, p - pos);
        r += NewPattern;
        pos = p + needle.size();
        if (!(Flags & rfReplaceAll)) break;
    }
    r.append(S, pos, WideString::npos);
    return r;
}

WideString WideReplaceAllIgnoreCase(const WideString& S, const WideString& OldPattern,
                                    const WideString& NewPattern) {
    return WideStringReplaceEx(S, OldPattern, NewPattern, rfReplaceAll | rfIgnoreCase);
}

// ---- HTML helpers ------------------------------------------------------------

std::string DeleteHTMLTags(const std::string& Str) {
    std::string r;
    r.reserve(Str.size());
    bool inTag = false;
    for (char c : Str) {
        if (inTag) {
            if (c == '>') inTag = false;
        } else if (c == '<') {
            inTag = true;
        } else if (c != '>') {
            r += c;
        }
    }
    return r;
}

// Removes only what runs from the nearest "<" before a ">" up to that ">". A "<" that opens no tag
// therefore stays, unlike in DeleteHTMLTags: "1 < 2 <b>x" becomes "1 < 2 x".
std::string SmartDeleteHTMLTags(const std::string& aValue) {
    std::string r(aValue);
    size_t i = 0;
    size_t mark = std::string::npos;
    while (i < r.size()) {
        if (r[i] == '<') {
            mark = i;
        } else if (r[i] == '>' && mark != std::string::npos) {
            r.erase(mark, i - mark + 1);
            // After the erasure the text that followed the tag begins at mark, so the scan resumes
            // there and skips nothing.
            i = mark;
            mark = std::string::npos;
            continue;
        }
        ++i;
    }
    return r;
}

// Empties elements from directly behind the tag's name up to the closing tag, so the attributes
// and the ">" of the opening tag go too: for "script", "<script x>a</script>" becomes
// "<script</script>".
std::string CleanByTag(const std::string& aTag, const std::string& SrcString) {
    std::string r(SrcString);
    const std::string open = "<" + aTag;
    const std::string close = "</" + aTag;
    size_t from = 0;
    for (;;) {
        size_t p = FindFold(r, open, from, false);
        if (p == std::string::npos) break;
        size_t contentStart = p + open.size();
        size_t q = FindFold(r, close, contentStart, false);
        if (q == std::string::npos) break;  // no later closing tag: nothing more to clean
        r.erase(contentStart, q - contentStart);
        // Stepping past this "<" keeps the same opening tag from being found again, which would
        // repeat the loop forever.
        from = p + 1;
    }
    return r;
}

std::string DeleteHTMLBetweenTags_AllMatches(const std::string& StartTag, const std::string& EndTag,
                                             const std::string& ContainsText,
                                             const std::string& SrcString, int StartTagDeepLevel,
                                             int EndTagDeepLevel, bool CaseSensitive,
                                             bool DeleteInclusiveTags) {
    // Deletes the stretch of markup around each hit of ContainsText. EndTag carries its own slash,
    // as only "<" is put before it. For "x<p>ad</p>y" with "p", "/p" and "ad" at level 1, the
    // result is "xy" when the tags go too and "x<p></p>y" when they stay.
    std::string R(SrcString);
    if (R.empty() || StartTagDeepLevel < 1 || EndTagDeepLevel < 1) return R;
    const std::string endTag = "<" + EndTag;
    const std::string startTag = "<" + StartTag;
    int K = 1;
    for (;;) {
        if (K > int(R.size())) break;
        const int F = PosFromPos(ContainsText, R, K, CaseSensitive);
        if (F == 0) break;
        bool matched = true;
        int P = F, J = 0;
        // Walks forward from the hit over as many end tags as the level asks for; J keeps the last
        // one. Moving P one further makes the next search find the following tag instead of the
        // same one.
        for (int n = 0; n < EndTagDeepLevel && matched; ++n) {
            P = PosFromPos(endTag, R, P, CaseSensitive);
            if (P == 0 || P > int(R.size()))
                matched = false;
            else {
                J = P;
                P = P + 1;
            }
        }
        int Q = F, I = 0;
        // The same walk backward over the start tags. PosBeforePos gives 0 once Q has dropped
        // below 1, so a hit at the very start of the text ends the search cleanly.
        for (int n = 0; n < StartTagDeepLevel && matched; ++n) {
            Q = PosBeforePos(startTag, R, Q, CaseSensitive);
            if (Q == 0)
                matched = false;
            else {
                I = Q;
                Q = Q - 1;
            }
        }
        if (matched) {
            int& moved = DeleteInclusiveTags ? J : I;
            size_t gt = R.find('>', size_t(moved - 1));
            if (gt == std::string::npos)
                matched = false;
            else
                moved = int(gt) + 2;
        }
        // The erased stretch must hold at least one character. That shortens the text with every
        // deletion, so the loop comes to an end although K may go back to I.
        if (matched && I < J && J - 1 <= int(R.size())) {
            R.erase(size_t(I - 1), size_t(J - I));
            K = I;
            continue;
        }
        K = K + 1;
    }
    return R;
}

namespace {
const char* const kWhiteHtml[] = {"&#x000D;", "&#x000A;", "&#x0020;",
                                  "&#x0009",  "&#x000C;", "&#x200B;"};
const char* const kWhiteCtrl[] = {"\r", "\n", " ", "\t", "\f", "\r", "\n", "\t", "\f"};
// These entries are character codes spelled out as text, not control characters; they are matched
// exactly, so the hex letters must be capitals.
const char* const kWhiteCodes[] = {"#$0D", "#$0A", "#$20", "#$09", "#$0C",
                                   "#$D",  "#$A",  "#$9",  "#$C"};

// Strips each entry of the table, as often as it repeats, from one end of the text, and tells
// whether anything went. N is taken from the table, so entries can be added without keeping a
// count.
template <size_t N>
bool StripTable(std::string& s, const char* const (&table)[N], bool leading) {
    bool removed = false;
    for (const char* e : table) {
        const std::string entry(e);
        for (;;) {
            // Also keeps the subtraction in the next line from wrapping around when the text is
            // shorter than the entry.
            if (s.size() < entry.size()) break;
            const size_t at = leading ? 0 : s.size() - entry.size();
            if (s.compare(at, entry.size(), entry) != 0) break;
            s.erase(at, entry.size());
            removed = true;
        }
    }
    return removed;
}

// Goes over the three tables again until a whole round removes nothing, because taking off an
// entry of one table can bare an entry of an earlier one, such as a blank in front of "&#x0020;".
void StripWhite(std::string& s, bool leading) {
    for (;;) {
        bool removed = StripTable(s, kWhiteHtml, leading);
        // The call stands before the "||" so that it runs even when the previous table has already
        // removed something.
        removed = StripTable(s, kWhiteCtrl, leading) || removed;
        removed = StripTable(s, kWhiteCodes, leading) || removed;
        if (!removed) break;
    }
}
}  // namespace

std::string CleanWhiteSpace(const std::string& aData) {
    std::string r(aData);
    StripWhite(r, true);
    StripWhite(r, false);
    return r;
}

std::string GetValueByTag(const std::string& Data, const std::string& aTagBegin,
                          const std::string& aTagEnd, int aFromPos, int& FoundedPos) {
    // Stays 0 on each path that finds nothing. After a hit it is the 1-based position behind the
    // end tag, from which the caller can search on.
    FoundedPos = 0;
    if (aTagBegin.empty() || aTagEnd.empty()) return {};
    const int from = aFromPos == 0 ? 1 : aFromPos;
    const int B = PosFromPos(aTagBegin, Data, from, false);
    if (B == 0) return {};
    // Looking for the ">" separately lets aTagBegin be given without the attributes, as "<td" for
    // instance.
    const size_t C = Data.find('>', size_t(B));  // 0-based, after B
    if (C == std::string::npos) return {};
    const size_t E = FindFold(Data, aTagEnd, C + 1, false);
    if (E == std::string::npos) return {};
    // E counts from 0, hence the extra 1. In "<b>Hi</b>x" with "<b" and "</b>", E is 5 and the
    // result is 5 + 1 + 4 = 10, the position of "x".
    FoundedPos = int(E + 1 + aTagEnd.size());
    // The ends are trimmed before no-break spaces are turned into blanks, so "&nbsp;5" comes out
    // as " 5" with its blank. Tags are removed last.
    std::string v = CleanWhiteSpace(Data.substr(C + 1, E - C - 1));
    v = ReplaceString(v, "\xC2\xA0", " ");
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](char c) { return c == '\r' || c == '\n' || c == '\t'; }),
            v.end());
    for (size_t p; (p = FindFold(v, "&nbsp;", 0, false)) != std::string::npos;)
        v.replace(p, 6, " ");
    return DeleteHTMLTags(v);
}

std::string GetDataFromTag(const std::string& Data, const std::string& aTagName,
                           const std::string& aContentName, const std::string& aNameName,
                           const std::string& aNameValue, int aFromPos, int& FoundedPos) {
    // Finds a tag whose naming attribute has the wanted value and returns another attribute of it.
    // For "<meta name="color" content="red">" the arguments "meta", "content", "name" and "color"
    // give "red". A candidate that fails a check is passed over, and the search goes on one
    // character further.
    FoundedPos = 0;
    if (aTagName.empty() || aContentName.empty()) return {};
    const TLowerTable& lt = LowerTableFor(StrUtilsAnsiCodePage());
    const std::string wantTag = "<" + aTagName;
    size_t b = FindFold(Data, aTagName, size_t(aFromPos <= 1 ? 0 : aFromPos - 1), false);
    for (; b != std::string::npos; b = FindFold(Data, aTagName, b + 1, false)) {
        // 1. the tag's "<" must be followed only by blanks before the name.
        const size_t matchEnd = b + aTagName.size();  // one past the match
        const size_t L = Data.rfind('<', b);
        if (L == std::string::npos) continue;
        std::string head = Data.substr(L, matchEnd - L);
        // With the blanks taken out, "< meta" still counts as the tag, while the word inside "<a
        // meta" gives "<ameta" and is refused.
        head.erase(std::remove(head.begin(), head.end(), ' '), head.end());
        if (!EqualsFold(head, wantTag)) continue;
        // 2. the whole tag.
        const size_t E = Data.find('>', L);
        if (E == std::string::npos || E <= b) continue;
        // Turns tabs and line breaks inside the tag into single blanks, so the steps below need to
        // test only for ' '.
        const std::string T = CanonizeString(Data.substr(L, E - L + 1));
        if (T.find_first_not_of(' ') == std::string::npos) continue;
        // 3. the value of the naming attribute.
        std::string V;
        if (!aNameName.empty()) {
            for (size_t n = FindFold(T, aNameName, 0, false); n != std::string::npos;
                 n = FindFold(T, aNameName, n + 1, false)) {
                size_t i = n + aNameName.size();
                // Only letters belong to the value that is compared, so "og:title" is read as "og"
                // and aNameValue must consist of letters to match.
                auto isLetter = [&](char c) {
                    char l = LocaleLower(c, lt);
                    return l >= 'a' && l <= 'z';
                };
                while (i < T.size() && !isLetter(T[i])) ++i;
                size_t j = i;
                while (j < T.size() && isLetter(T[j])) ++j;
                V = T.substr(i, j - i);
                // The attribute's name may also occur elsewhere in the tag, so later places are
                // tried until one has the wanted value.
                if (EqualsFold(V, aNameValue)) break;
            }
        }
        // 4. the content attribute.
        if (!(aNameValue.empty() || EqualsFold(V, aNameValue))) continue;
        const size_t c = FindFold(T, aContentName, 0, false);
        if (c == std::string::npos) continue;
        const std::string A = T.substr(c + aContentName.size());
        // Set before the value is read, so a matching tag without a usable value gives an empty
        // result with a position above 0, and the caller can tell it from no tag at all. The
        // position is that of the tag's ">", counted from 1.
        FoundedPos = int(E + 1);
        const size_t stop = A.empty() ? 0 : A.size() - 1;  // A ends with the tag's ">"
        size_t i = 0;
        bool sawEquals = false;
        while (i < stop && (A[i] == ' ' || A[i] == '=')) {
            if (A[i] == '=') sawEquals = true;
            ++i;
        }
        if (i >= stop || !sawEquals) return {};
        const char first = A[i];
        const char lower = LocaleLower(first, lt);
        if (lower >= 'a' && lower <= 'z') {
            // An unquoted value: up to the next blank or the tag's end.
            size_t j = i;
            while (j < stop && A[j] != ' ') ++j;
            return A.substr(i, j - i);
        }
        // The opening character also serves as the closing one, so single and double quotes both
        // work; without a closing one the value runs to the tag's end.
        size_t j = i + 1;
        while (j < stop && A[j] != first) ++j;
        return A.substr(i + 1, j - i - 1);
    }
    return {};
}

// ---- Normalising -----------------------------------------------------------

namespace {
// Carriage returns and line feeds are counted apart, so n limits CR LF pairs as well as bare
// breaks: with 1, "a\r\n\r\nb" becomes "a\r\nb". Any other character, even a blank, starts both
// counts anew.
template <typename S>
S LimitBreaks(const S& str, int n) {
    S r;
    r.reserve(str.size());
    int cr = 0, lf = 0;
    for (auto c : str) {
        if (c == '\r') {
            if (++cr > n) continue;
        } else if (c == '\n') {
            if (++lf > n) continue;
        } else {
            cr = lf = 0;
        }
        r += c;
    }
    return r;
}
}  // namespace

std::string LimitLineBreaks(const std::string& Str, int N) {
    return LimitBreaks(Str, N);
}
WideString WideLimitLineBreaks(const WideString& Str, int N) {
    return LimitBreaks(Str, N);
}

// The result is lower case. Of the bytes above ASCII only those from 0xE0 up are kept, which is
// where the folded main letters lie: "Ab-1 c" gives "ab1c".
std::string KeepAlphaNumeric(const std::string& Str) {
    const std::string low = LocaleLowerCase(Str);
    std::string r;
    for (char c : low)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || U(c) >= 224) r += c;
    return r;
}

// Each run of blanks and control characters becomes one blank, written only when a visible
// character follows. A leading run therefore leaves one blank and a trailing run none: "  a\t\nb "
// gives " a b".
std::string CanonizeString(const std::string& Str) {
    std::string r;
    r.reserve(Str.size());
    bool pending = false;
    for (char c : Str) {
        if (U(c) <= 32) {
            pending = true;
        } else {
            if (pending) r += ' ';
            pending = false;
            r += c;
        }
    }
    return r;
}

// Counts the places where a run of letters begins. Digits and punctuation end a word, so "it's 2
// late" has three; bytes from 128 up count as letters, except 160, the no-break space.
int GetCountWords(const std::string& Str) {
    auto isLetter = [](unsigned char c) {
        return !(c <= 64 || (c >= 91 && c <= 96) || (c >= 123 && c <= 127) || c == 160);
    };
    int count = 0;
    bool inWord = false;
    for (char c : Str) {
        bool l = isLetter(U(c));
        if (l && !inWord) ++count;
        inWord = l;
    }
    return count;
}

std::string TransliterateCyrillic(const std::string& Str) {
    // Indexed by the Windows-1251 lower-case letters а (0xE0) .. я (0xFF).
    static const char* const kLatin[32] = {
        "a", "b", "v", "g", "d", "e", "zh", "z",  "i",  "y",   "k", "l", "m", "n", "o",  "p",
        "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "sch", "",  "y", "",  "e", "ju", "ya"};
    // The text is Windows-1251 whatever the system's code page, so it is folded
    // as such (ё/Ё are outside the shared range of the two tables).
    const TLowerTable& t = LowerTableFor(1251);
    std::string r;
    r.reserve(Str.size());
    for (char c : Str) {
        const char low = LocaleLower(c, t);
        // A byte that folding changed was a capital, so no second table is needed to tell.
        const bool upper = low != c;
        std::string out;
        if (U(low) >= 0xE0)
            out = kLatin[U(low) - 0xE0];
        else if (U(low) == 0xB8)
            out = "e";  // ё
        else {
            // Writes the original byte rather than the folded one, so Latin capitals and digits
            // come through unchanged.
            r += c;
            continue;
        }
        // Only the first letter is raised, so a capital that needs several letters becomes "Sch"
        // and not "SCH". The hard and soft signs have an empty replacement and must not be
        // indexed.
        if (upper && !out.empty()) out[0] = char(out[0] - 32);
        r += out;
    }
    return r;
}

bool IsWordSeparator(char16_t Ch) {
    switch (Ch) {
        case u' ':
        case u'.':
        case u',':
        case u':':
        case u'?':
        case u'(':
        case u')':
        case u'-':
        case u'|':
            return true;
        default:
            return false;
    }
}

WideString WideTrimLeftSpaces(const WideString& S) {
    size_t i = 0;
    while (i < S.size() && S[i] == u' ') ++i;
    return S.substr(i);
}

WideString WideCopy(const WideString& S, int Index, int Count) {
    // Without the second test a start beyond the text would make substr throw; a Count that
    // reaches too far is cut off by substr itself.
    if (Count <= 0 || Index > int(S.size())) return {};
    // An Index before the text starts at the text's start, as Delphi's Copy does.
    const size_t from = Index < 1 ? 0 : size_t(Index - 1);
    return S.substr(from, size_t(Count));
}

// Wraps every line on its own behind the last separator that fits. With 5, "aaa bbb ccc\n" becomes
// "aaa \r\nbbb \r\nccc\n": the separator stays at the end of its line and blanks at the start of
// the next one are dropped.
WideString WideWrapText(const WideString& Text, int MaxLen) {
    WideString r;
    size_t lineStart = 0;
    while (lineStart < Text.size()) {
        size_t lf = Text.find(u'\n', lineStart);
        const size_t lineEnd = lf == WideString::npos ? Text.size() : lf + 1;
        const WideString line = Text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd;
        if (MaxLen < 1) {  // no window to wrap in: the line stays whole
            r += line;
            continue;
        }
        // F and G are the 1-based first and last positions of the current window.
        int F = 1, G = MaxLen;
        for (;;) {
            // The rest no longer fills the window, so it goes out as it is, with its own line
            // feed.
            if (int(line.size()) < G) {
                r += WideTrimLeftSpaces(line.substr(size_t(F - 1)));
                break;
            }
            int I = 0;
            for (int k = G; k >= F; --k)
                if (IsWordSeparator(line[size_t(k - 1)])) {
                    I = k;
                    break;
                }
            // A window without a separator ends the wrapping of this line: the whole rest is
            // written uncut, even when it is longer than MaxLen.
            if (I == 0) {
                r += WideTrimLeftSpaces(line.substr(size_t(F - 1)));
                break;
            }
            r += WideTrimLeftSpaces(line.substr(size_t(F - 1), size_t(I - F + 1)));
            r += u"\r\n";
            F = I + 1;
            G = I + MaxLen;
        }
    }
    return r;
}

// ---- Encodings -------------------------------------------------------------

int64_t HexToInt(const std::string& HexStr) {
    uint64_t v = 0;
    for (char c : HexStr) {
        int d = HexDigitValue(c);
        if (d < 0) return 0;
        v = (v << 4) | uint64_t(d);
    }
    return int64_t(v);
}

// HexChar itself is escaped too unless IgnoreSymbols lists it, and it must not be listed if
// HexDecode is to restore the text.
std::string HexEncode(const std::string& Str, char HexChar, const std::string& IgnoreSymbols) {
    std::string r;
    r.reserve(Str.size() * 3);
    for (char c : Str) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            IgnoreSymbols.find(c) != std::string::npos) {
            r += c;
        } else {
            r += HexChar;
            AppendHexByte(r, U(c));
        }
    }
    return r;
}

std::string HexDecode(const std::string& Str, char EscapeChar) {
    std::string r;
    r.reserve(Str.size());
    for (size_t i = 0; i < Str.size(); ++i) {
        if (Str[i] != EscapeChar) {
            r += Str[i];
            continue;
        }
        auto nib = [&](size_t k) {
            // A digit that is missing or invalid counts as 0, and two characters are consumed in
            // either case, so "%4" at the end decodes to 0x40.
            int d = k < Str.size() ? HexDigitValue(Str[k]) : -1;
            return d < 0 ? 0 : d;
        };
        r += char((nib(i + 1) << 4) | nib(i + 2));
        i += 2;
    }
    return r;
}

std::string URLDecode(const std::string& Str) {
    std::string s(Str);
    // Done before the escapes are decoded, so that a plus sign written as "%2B" is not turned into
    // a blank.
    std::replace(s.begin(), s.end(), '+', ' ');
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            r += s[i];
            continue;
        }
        // At the end of the text this holds fewer than two characters. One digit is still decoded,
        // and a lone "%" is kept as it stands.
        const std::string digits = s.substr(i + 1, 2);
        bool ok = !digits.empty();
        int v = 0;
        for (char c : digits) {
            int d = HexDigitValue(c);
            if (d < 0) ok = false;
            v = v * 16 + (d < 0 ? 0 : d);
        }
        if (ok)
            r += char(v);
        else
            r += "%" + digits;
        i += digits.size();
    }
    return r;
}

std::string Base64EncodeBuffer(const void* Data, size_t Len, int LineLength) {
    // A null pointer or zero length ends here, before a view is made over the buffer.
    if (Len == 0 || Data == nullptr) return std::string();
    return Base64Encode(std::string_view(static_cast<const char*>(Data), Len), LineLength);
}

std::string Base64EncodeString(const std::string& S) {
    return Base64Encode(S);
}

std::string Base64DecodeString(const std::string& S) {
    return Base64DecodeFormText(S);
}

// Decodes the bytes as UTF-8; at the first sequence that breaks the rules, the whole text is read
// again in the system's code page, so the two readings never mix in one result.
WideString UTF8ToWideString(const std::string& Str) {
    WideString r;
    if (Str.empty()) return r;
    r.reserve(Str.size());
    const size_t n = Str.size();
    size_t i = 0;
    bool valid = true;
    while (i < n && valid) {
        const unsigned char c = U(Str[i]);
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            r += char16_t(c);
            ++i;
            continue;
        }
        if (c >= 0xC0 && c < 0xE0) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF8) {
            extra = 3;
            cp = c & 0x07;
        } else {
            valid = false;
            break;
        }  // a continuation byte or 0xF8.. cannot lead
        // i + extra is the index of the sequence's last byte and must lie inside the text.
        if (i + size_t(extra) >= n) {
            valid = false;
            break;
        }  // the sequence breaks off
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = U(Str[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits. For E2 82 AC the lead gives 2, then 0x82, then
            // 0x20AC, the euro sign.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid) break;
        i += size_t(extra) + 1;
        if (extra == 3) {
            // Characters beyond the 16-bit range become a surrogate pair.
            if (cp < 0x10000 || cp > 0x10FFFF) {
                valid = false;
                break;
            }
            // The remaining 20 bits are split in halves: 0x1F600 leaves 0xF600, which gives D83D
            // and DE00.
            cp -= 0x10000;
            r += char16_t(0xD800 + (cp >> 10));
            r += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            r += char16_t(cp);
        }
    }
    if (valid) return r;
    return MultiByteToWide(Str, CP_ACP);
}

std::string WideStringToUTF8(const WideString& Str) {
    std::string r;
    // Three bytes for each unit is the most that can be needed, as a pair of two units takes only
    // four.
    r.reserve(Str.size() * 3);
    for (size_t i = 0; i < Str.size(); ++i) {
        uint32_t c = Str[i];
        // The length is tested before the next unit is read. A surrogate without its partner is
        // not dropped but takes the three-byte form below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < Str.size() && Str[i + 1] >= 0xDC00 &&
            Str[i + 1] < 0xE000) {
            // A surrogate pair is one character: four bytes, as every UTF-8 reader expects.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(Str[i + 1]) - 0xDC00);
            ++i;
            r += char(0xF0 | (c >> 18));
            r += char(0x80 | ((c >> 12) & 0x3F));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        } else if (c < 0x80) {
            r += char(c);
        } else if (c < 0x800) {
            r += char(0xC0 | (c >> 6));
            r += char(0x80 | (c & 0x3F));
        } else {
            r += char(0xE0 | (c >> 12));
            r += char(0x80 | ((c >> 6) & 0x3F));
            r += char(0x80 | (c & 0x3F));
        }
    }
    return r;
}

WideString StringToWideCP(const std::string& Str, int CodePage) {
    if (Str.empty()) return {};
    std::string out;
    // The explicit byte order keeps iconv from putting a byte order mark in front. One invalid
    // byte makes the whole result empty, where WideToStringCP replaces single characters.
    if (!IconvConvert("UTF-16LE", CodePageName(CodePage).c_str(), Str.data(), Str.size(), out))
        return {};
    return BytesToWide(out);
}

std::string WideToStringCP(const WideString& Str, int CodePage) {
    if (Str.empty()) return {};
    const std::string to = CodePageName(CodePage);
    std::string r;
    for (char16_t c : Str) {
        // One unit at a time so that a character the code page lacks costs only itself.
        std::string in = WideToBytes(WideString(1, c)), out;
        // The halves of a surrogate pair are converted separately and fail separately, so a
        // character beyond 16 bits becomes two question marks.
        if (IconvConvert(to.c_str(), "UTF-16LE", in.data(), in.size(), out) && !out.empty())
            r += out;
        else
            r += '?';
    }
    return r;
}

// ---- Comparison --------------------------------------------------------------

char16_t WideLowerChar(char16_t C) {
    // A surrogate is half a character and has no case of its own.
    if (C >= 0xD800 && C < 0xE000) return C;
    locale_t loc = WideCaseLocale();
    if (loc == static_cast<locale_t>(nullptr))
        return (C >= u'A' && C <= u'Z') ? char16_t(C + 32) : C;
    wint_t l = towlower_l(wint_t(C), loc);
    // A result that does not fit one unit is refused, which keeps folded copies as long as the
    // original; WidePos and WideStringReplaceEx depend on that.
    return l <= 0xFFFF ? char16_t(l) : C;
}

char16_t WideUpperChar(char16_t C) {
    if (C >= 0xD800 && C < 0xE000) return C;
    locale_t loc = WideCaseLocale();
    if (loc == static_cast<locale_t>(nullptr))
        return (C >= u'a' && C <= u'z') ? char16_t(C - 32) : C;
    wint_t u = towupper_l(wint_t(C), loc);
    return u <= 0xFFFF ? char16_t(u) : C;
}

WideString WideLowerCase(const WideString& S) {
    WideString r(S);
    for (auto& c : r) c = WideLowerChar(c);
    return r;
}

WideString WideUpperCase(const WideString& S) {
    WideString r(S);
    for (auto& c : r) c = WideUpperChar(c);
    return r;
}

namespace {
int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Compares by code unit; with ignoreCase, after lower-casing each unit.
int CompareUnits(const WideString& a, const WideString& b, size_t limit, bool ignoreCase) {
    // Cutting both lengths first makes texts that differ only behind the limit equal: "abcX" and
    // "abcY" with limit 3 give 0.
    const size_t na = std::min(a.size(), limit), nb = std::min(b.size(), limit);
    const size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        char16_t x = ignoreCase ? WideLowerChar(a[i]) : a[i];
        char16_t y = ignoreCase ? WideLowerChar(b[i]) : b[i];
        if (x != y) return Sign(int(x) - int(y));
    }
    // With the common part equal, the shorter text comes first.
    return Sign(int(na > nb) - int(na < nb));
}
}  // namespace

int WideCompareStr(const WideString& S1, const WideString& S2) {
    return CompareUnits(S1, S2, WideString::npos, false);
}

int WideCompareText(const WideString& S1, const WideString& S2) {
    return CompareUnits(S1, S2, WideString::npos, true);
}

int WideCompareTextLen(const WideString& S1, const WideString& S2, int N) {
    // Also keeps a negative N from becoming a huge limit in the conversion to size_t.
    if (N <= 0) return 0;
    return CompareUnits(S1, S2, size_t(N), true);
}

// ---- Files and formatting --------------------------------------------------

void AddTrailingBackslash(std::string& Path) {
    // An empty path stays empty, since a lone "/" would turn it into the root directory.
    if (!Path.empty() && Path.back() != '/') Path += '/';
}

std::string IntToStrPad(int64_t N, int Digits) {
    std::string s = std::to_string(N);
    if (int(s.size()) < Digits) s.insert(0, size_t(Digits) - s.size(), '0');
    return s;
}

// Fractions of a second are dropped and the hours do not start again after a day: 90061000 gives
// "25:01:01".
std::string MillisecondsToTimeStr(uint32_t MS) {
    const uint32_t hours = MS / 3600000u;
    const uint32_t minutes = ((MS / 1000u) % 3600u) / 60u;
    const uint32_t seconds = (MS / 1000u) % 60u;
    return IntToStrPad(hours, 2) + ":" + IntToStrPad(minutes, 2) + ":" + IntToStrPad(seconds, 2);
}

std::string GenerateDateRandomID() {
    // Each thread draws from its own generator (xorshift64*), seeded once
    // from the process-wide one: a server makes an identifier for every
    // request on every connection thread, and the process's generator is
    // one lock for all of them. Reseeding from the clock on every call would
    // give two identifiers made in the same clock tick the same random part.
    thread_local uint64_t state = 0;
    if (state == 0)
        state = (uint64_t(uint32_t(Random(INT32_MAX))) << 32 | uint32_t(Random(INT32_MAX))) | 1;
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const auto rnd =
        static_cast<int32_t>(((state * 2685821657736338717ULL) >> 44) % 0xFFFFF);  // below 1048575
    // The date part is the local date, worked out once a second per thread
    // (a server asks for an identifier per request); plain characters, as a
    // thread-local with a destructor would enter the C library's unloading
    // bookkeeping.
    thread_local std::time_t dateAt = -1;
    thread_local char date[16];
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    // Any change of the second, even backwards when the clock is set, makes the date be worked out
    // again.
    if (ts.tv_sec != dateAt) {
        int year, month, day;
        DecodeDate(Now(), year, month, day);
        // The year keeps its last three digits, so 31 December 2024 gives "018", "C" and "1F".
        const std::string text = IntToHex(year % 1000, 3) + IntToHex(month, 1) + IntToHex(day, 2);
        // Leaves room for the closing zero, so the text cannot run over the buffer.
        const std::size_t n = std::min(text.size(), sizeof date - 1);
        text.copy(date, n);
        date[n] = '\0';
        dateAt = ts.tv_sec;
    }
    // Four is the least number of digits; values above 0xFFFF take five, so the length of the
    // identifier is not fixed.
    return date + IntToHex(rnd, 4);
}

bool SaveStringToFile(const std::string& S, const std::string& FileName) {
    SaveFileAtomically(FileName, S);
    return true;
}

void LoadStringFromFile(const std::string& FileName, std::string& S) {
    S = LoadFileToString(FileName);
}

bool WriteStringToStream(const std::string& S, TStream& Stream) {
    // An empty text counts as written without touching the stream. Otherwise a partial write gives
    // false, although some bytes may already be in the stream.
    if (S.empty()) return true;
    return Stream.Write(S.data(), int64_t(S.size())) == int64_t(S.size());
}
