/*
 * Expands the expressions that stand between delimiter characters in a template, taking
 * identifiers from a list of name=value lines and copying the other text through. Run cuts the
 * template at the delimiters; Evaluate then reads one token at a time and recurses for what
 * follows, with the value to the left passed along as L. Operators have no precedence: a binary
 * one takes all that follows, up to the closing bracket, as its right side. A missing bracket or
 * comma moves the read position to the end, so the pending calls return what they have. Position
 * and condition flag are shared members, so the order of reading matters.
 */
#include "desktop/engine/unitTemplateExpressions.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "base/unitTextLength.h"
#include "desktop/engine/unitEngineHooks.h"
#include "platform/regex/RegExpr.h"
#include "platform/rtl/CodePage.h"

namespace {

using WStr = std::u16string;

// Conditions are plain text: comparisons return one of these two words and IsTrueText reads them
// back.
const WStr kTrue = u"TRUE";
const WStr kFalse = u"FALSE";

// Each item of an expression is one level of recursion; a text nested deeper
// than this ends there with the value built so far, as malformed input does,
// instead of exhausting the thread's stack.
constexpr int kMaxDepth = 2000;
// The same bound in bytes of stack, for builds whose frames are large
// (sanitizers) and threads whose stacks are small.
constexpr uintptr_t kMaxStackBytes = 256 * 1024;

// tkNone is not an error: it also says that the text begins with an operand, which EvaluateToken
// then reads.
enum TToken {
    tkNone,
    tkElement,
    tkUpper,
    tkLower,
    tkLength,
    tkTrimLeft,
    tkTrimWord,
    tkMakeFile,
    tkUrlProto,
    tkUrlDomain,
    tkUrlPath,
    tkUrlFileName,
    tkUrlParams,
    tkReplace,
    tkCopy,
    tkDelete,
    tkPregReplace,
    tkIf,
    tkElsif,
    tkElse,
    tkPlus,
    tkLessEq,
    tkGreaterEq,
    tkNotEqualText,
    tkNotEqual,
    tkEqual,
    tkEqualText,
    tkLess,
    tkGreater,
    tkOr,
    tkAnd,
    tkIn,
    tkOpen,
    tkClose,
    tkBraceOpen,
    tkBraceClose,
    tkNot,
};

// Text is in upper case, because MatchesAt folds only the expression's side. Where one entry
// begins another the longer one must stand first, as "<=" does before "<" and "==" before "=".
struct TTokenText {
    const char16_t* Text;
    TToken Token;
};

// Tried in this order; the first whose letters begin the expression wins.
constexpr TTokenText kTokens[] = {
    {u"ELEMENT(", tkElement},
    {u"UPPERCASE ", tkUpper},
    {u"LOWERCASE ", tkLower},
    {u"LENGTH(", tkLength},
    {u"TRIMLEFT(", tkTrimLeft},
    {u"TRIMWORD(", tkTrimWord},
    {u"MAKEFILE(", tkMakeFile},
    {u"URLPROTO(", tkUrlProto},
    {u"URLDOMAIN(", tkUrlDomain},
    {u"URLPATH(", tkUrlPath},
    {u"URLFILENAME(", tkUrlFileName},
    {u"URLPARAMS(", tkUrlParams},
    {u"REPLACE(", tkReplace},
    {u"COPY(", tkCopy},
    {u"DELETE(", tkDelete},
    {u"PREGREPLACE(", tkPregReplace},
    {u"IF(", tkIf},
    {u"ELSIF(", tkElsif},
    {u"ELSE", tkElse},
    {u"+", tkPlus},
    {u"<=", tkLessEq},
    {u">=", tkGreaterEq},
    {u"<>", tkNotEqualText},
    {u"!=", tkNotEqual},
    {u"==", tkEqual},
    {u"=", tkEqualText},
    {u"<", tkLess},
    {u">", tkGreater},
    {u"OR", tkOr},
    {u"AND", tkAnd},
    {u"IN", tkIn},
    {u"(", tkOpen},
    {u")", tkClose},
    {u"{", tkBraceOpen},
    {u"}", tkBraceClose},
    {u"!", tkNot},
};

// All but the empty text and the exact word "FALSE" is true, so "0" and "false" count as true.
bool IsTrueText(const WStr& S) {
    return !(S.empty() || S == kFalse);
}
const WStr& BoolText(bool B) {
    return B ? kTrue : kFalse;
}

// Names are paths, hence the "/". Since "-" and "." belong to names as well, "a-b" is one
// identifier, while "+" is left out and can join two operands.
bool IsIdentChar(char16_t C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' ||
           C == '-' || C == '.' || C == '/';
}

int HexDigit(char16_t C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

bool StartsWith(const WStr& S, const WStr& P) {
    return S.compare(0, P.size(), P) == 0;
}

// The expansion context: shared by every evaluation step of one expansion.
class TExpansion {
public:
    // The prefix is kept in both encodings: the wide one for look-ups, the UTF-8 one for the
    // nested expansion in MakeFile. Values is held by reference and must outlive the object.
    TExpansion(const TOptionsList& Values, char Delimiter, const std::string& Prefix)
        : FValues(Values),
          FDelimiter(Delimiter),
          FPrefix(UTF8ToWideString(Prefix)),
          FPrefix8(Prefix) {}

    std::string Run(const std::string& Text);

private:
    const TOptionsList& FValues;
    char FDelimiter;
    WStr FPrefix;
    std::string FPrefix8;
    // The template text and where its unread part (after the current
    // expression's closing delimiter) starts; MAKEFILE takes that part.
    const WStr* FText = nullptr;
    // Points at Run's own position, so that MakeFile can move it to the end of the template and
    // make Run's loop stop.
    size_t* FTextPos = nullptr;
    // True while the bracketed test of an IF or ELSIF is read; it switches off the English
    // fallback in ReadOperand.
    bool FCondition = false;
    int FDepth = 0;
    // The address of a local variable in Run. Evaluate compares it with one of its own to estimate
    // the stack used in between.
    uintptr_t FStackBase = 0;
    // Expression being evaluated and the read position in it.
    const WStr* FExpr = nullptr;
    size_t FPos = 0;
    // Index of the values list by normalised name (first line wins), built on
    // the first look-up: a field page asks for many values of one list.
    // Keys view the list's own lines (which do not change during an
    // expansion); names holding blanks are normalised into FKeyStore.
    std::unordered_map<std::string_view, int> FIndex;
    // A deque leaves its strings in place when it grows. In a vector they could move, and the
    // views used as keys in FIndex would dangle.
    std::deque<std::string> FKeyStore;
    bool FIndexBuilt = false;
    int FLookups = 0;

    bool AtEnd() const { return FPos >= FExpr->size(); }
    void SkipBlanks() {
        while (!AtEnd() && (*FExpr)[FPos] <= 32) ++FPos;
    }
    // From here on AtEnd is true, so pending Evaluate calls return their L and each later Require
    // fails. This is how a malformed expression unwinds without an exception.
    void StopExpression() { FPos = FExpr->size(); }

    bool MatchesAt(const char16_t* Tok) const;
    TToken ReadToken();
    bool TakeToken(const char16_t* Tok, bool Consume);
    WStr ReadOperand(bool& Consumed);
    WStr ReadLiteral(char16_t Quote);
    int ReadInteger();
    WStr LookupValue(const WStr& Name);
    WStr Evaluate(const WStr& L);
    WStr EvaluateToken(TToken Tok, const WStr& L);
    bool Require(const char16_t* Tok);
    // Comparisons and the logical operators: L and R are both evaluated.
    WStr EvaluateBinary(TToken Tok, const WStr& L, const WStr& R);
    // IF(...){...}, ELSIF(...){...} and ELSE{...}.
    WStr EvaluateBranch(TToken Tok, const WStr& L);
    // The text functions, whose arguments are read before the rest.
    WStr EvaluateFunction(TToken Tok, const WStr& L);
    WStr MakeFile(const WStr& Name, const WStr& Ext);
};

// Tokens are ASCII; letters are folded as ASCII, so a non-ASCII letter never
// spells a token.
inline char16_t AsciiUpper(char16_t C) {
    return C >= 'a' && C <= 'z' ? C - 32 : C;
}

// Tok must be in upper case. An expression that ends inside the token is no match.
bool TExpansion::MatchesAt(const char16_t* Tok) const {
    const size_t n = FExpr->size();
    size_t i = 0;
    for (; Tok[i]; ++i) {
        if (FPos + i >= n) return false;
        if (AsciiUpper((*FExpr)[FPos + i]) != Tok[i]) return false;
    }
    return true;
}

// FPos moves past blanks but stays before the text when no entry matches, so ReadOperand can start
// from the same place.
TToken TExpansion::ReadToken() {
    SkipBlanks();
    if (AtEnd()) return tkNone;
    const char16_t first = AsciiUpper((*FExpr)[FPos]);
    for (const auto& t : kTokens) {
        if (t.Text[0] == first && MatchesAt(t.Text)) {
            FPos += std::char_traits<char16_t>::length(t.Text);
            return t.Token;
        }
    }
    return tkNone;
}

bool TExpansion::TakeToken(const char16_t* Tok, bool Consume) {
    SkipBlanks();
    if (!MatchesAt(Tok)) return false;
    if (Consume) FPos += std::char_traits<char16_t>::length(Tok);
    return true;
}

// Starts after the opening quote and ends after the closing one; without a closing one it takes
// the rest of the expression. A backslash before n gives a carriage return and line feed, before r
// a carriage return, and before two hex digits the character of that code, so \41 gives "A".
WStr TExpansion::ReadLiteral(char16_t Quote) {
    WStr out;
    const WStr& e = *FExpr;
    while (FPos < e.size() && e[FPos] != Quote) {
        char16_t c = e[FPos++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (FPos < e.size() && e[FPos] == 'n') {
            out += u"\r\n";
            ++FPos;
        } else if (FPos < e.size() && e[FPos] == 'r') {
            out += u'\r';
            ++FPos;
        } else {
            int hi = FPos < e.size() ? HexDigit(e[FPos]) : -1;
            int lo = FPos + 1 < e.size() ? HexDigit(e[FPos + 1]) : -1;
            // Both characters are used up even when they are not hex digits, and a "?" takes their
            // place. The minimum keeps FPos within the expression when it ends in mid-escape.
            FPos = std::min(FPos + 2, e.size());
            if (hi < 0 || lo < 0) {
                out += u'?';
            } else {
                // The code is a byte of the system's 8-bit code page.
                std::string b(1, static_cast<char>(hi * 16 + lo));
                WStr w = MultiByteToWide(b, CP_ACP);
                out += w.empty() ? WStr(u"?") : w;
            }
        }
    }
    if (FPos < e.size()) ++FPos;  // the closing quote
    return out;
}

// Reads a quoted literal or the value of an identifier. Consumed tells whether there was anything
// to read; the returned text cannot, since an unknown name gives an empty string too.
WStr TExpansion::ReadOperand(bool& Consumed) {
    SkipBlanks();
    Consumed = false;
    if (AtEnd()) return WStr();
    const WStr& e = *FExpr;
    char16_t c = e[FPos];
    if (c == '"' || c == '\'') {
        ++FPos;
        Consumed = true;
        return ReadLiteral(c);
    }
    size_t start = FPos;
    while (FPos < e.size() && IsIdentChar(e[FPos])) ++FPos;
    WStr id = e.substr(start, FPos - start);
    Consumed = FPos > start;
    // Operating-system flags whose names hold characters outside the set.
    struct TTail {
        const char16_t* Name;
        const char16_t* Tails[3];
    };
    // The first tail that fits wins, so longer ones stand first. With "\2" ahead of "\2 Warp 4",
    // the rest " Warp 4" would be left over and read as further operands.
    static const TTail kTails[] = {
        {u"Runtime/OS_Flags/isHandheld", {u"\\Mobile_Other", nullptr, nullptr}},
        {u"Runtime/OS_Flags/OS", {u"\\2 Warp 4", u"\\2 Warp", u"\\2"}},
        {u"Runtime/OS_Flags/AS", {u"\\400", nullptr, nullptr}},
    };
    for (const auto& t : kTails) {
        if (id != t.Name) continue;
        for (const char16_t* tail : t.Tails) {
            if (!tail) break;
            WStr ts(tail);
            if (e.compare(FPos, ts.size(), ts) == 0) {
                id += ts;
                FPos += ts.size();
                break;
            }
        }
        break;
    }
    if (!Consumed) return WStr();
    // A description in a language the values list lacks falls back to English,
    // except inside a condition, which must be able to tell it is missing.
    static const WStr kDesc = u"Program_Descriptions/";
    if (!FCondition && StartsWith(id, kDesc)) {
        // For "Program_Descriptions/German/X" the section is "Program_Descriptions/German/". When
        // no name in the list begins with it, the look-up goes to
        // "Program_Descriptions/English/X". One entry of the language is enough to prevent that,
        // so a single missing text in a language that is present stays empty.
        size_t slash = id.rfind(u'/');
        std::string section = WideStringToUTF8(id.substr(0, slash + 1));
        bool found = false;
        for (int i = 0; i < FValues.Count() && !found; ++i) {
            std::string name = FValues.Names(i);
            for (char& ch : name)
                if (ch == ' ') ch = '_';
            found = name.compare(0, section.size(), section) == 0;
        }
        if (!found) id = u"Program_Descriptions/English/" + id.substr(slash + 1);
    }
    // An identifier holds no blanks at its ends (its characters exclude
    // them), so it is already trimmed.
    if (FPrefix.empty()) return LookupValue(id);
    // The prefixed name goes first. An empty value under it is treated like a missing one and
    // gives way to the bare name.
    WStr v = LookupValue(FPrefix + id);
    if (v.empty()) v = LookupValue(id);
    return v;
}

// Takes a run of signs and digits and converts it as a whole; a missing number reads as 0.
int TExpansion::ReadInteger() {
    SkipBlanks();
    size_t start = FPos;
    const WStr& e = *FExpr;
    while (FPos < e.size() &&
           (e[FPos] == '+' || e[FPos] == '-' || (e[FPos] >= '0' && e[FPos] <= '9')))
        ++FPos;
    std::string digits;
    for (size_t i = start; i < FPos; ++i) digits += static_cast<char>(e[i]);
    int32_t v = 0;
    return TryStrToInt(digits, v) ? v : 0;
}

// Whether line's name, with blanks read as "_", is exactly Key.
bool NameMatches(const std::string& Line, const std::string& Key) {
    // The size test comes first, so that the character after the key can be read.
    if (Line.size() <= Key.size() || Line[Key.size()] != '=') return false;
    for (size_t i = 0; i < Key.size(); ++i) {
        char c = Line[i];
        if (c == ' ') c = '_';
        // An "=" within the key's length means that the line's name ends earlier. Refusing it
        // keeps the scan in step with the index, which cuts names at the first "=".
        if (c != Key[i] || Line[i] == '=') return false;
    }
    return true;
}

// Returns an empty text for a name that is not in the list, just as for one whose value is empty.
WStr TExpansion::LookupValue(const WStr& Name) {
    // Identifiers are ASCII (only the language prefix may not be).
    std::string key;
    key.reserve(Name.size());
    bool ascii = true;
    for (char16_t c : Name) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        key += static_cast<char>(c);
    }
    if (!ascii) key = WideStringToUTF8(Name);
    int found = -1;
    // A text with few identifiers scans the list; one with many builds an
    // index once, which pays off only after a number of look-ups.
    if (!FIndexBuilt && ++FLookups <= 16) {
        for (int i = 0; i < FValues.Count() && found < 0; ++i)
            if (NameMatches(FValues.Get(i), key)) found = i;
    } else {
        if (!FIndexBuilt) {
            // Reached by the 17th look-up; the first 16 scan the list. The index then serves the
            // rest of the expansion.
            FIndexBuilt = true;
            FIndex.reserve(static_cast<size_t>(FValues.Count()) * 2);
            for (int i = 0; i < FValues.Count(); ++i) {
                const std::string& line = FValues.Get(i);
                const size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                std::string_view name(line.data(), eq);
                if (name.find(' ') != std::string_view::npos) {
                    std::string& k = FKeyStore.emplace_back(name);
                    for (char& ch : k)
                        if (ch == ' ') ch = '_';
                    name = k;
                }
                // emplace keeps an existing key, so the first of two lines with one name wins, as
                // it does in the scan above.
                FIndex.emplace(name, i);
            }
        }
        auto it = FIndex.find(key);
        if (it != FIndex.end()) found = it->second;
    }
    if (found < 0) return WStr();
    // The line's own value: with two lines of one name the first one wins.
    return UTF8ToWideString(DecodeOptionValue(FValues.ValueFromIndex(found)));
}

// Has tells a text without "://" from one that ends right after it; both return an empty text.
WStr UrlAfterScheme(const WStr& A, bool& Has) {
    size_t p = A.find(u"://");
    Has = p != WStr::npos;
    return Has ? A.substr(p + 3) : WStr();
}

WStr UrlPart(TToken Tok, const WStr& A) {
    bool has = false;
    WStr rest = UrlAfterScheme(A, has);
    if (!has) return WStr();
    auto cut = [](WStr s, char16_t c) {
        size_t p = s.find(c);
        return p == WStr::npos ? s : s.substr(0, p);
    };
    switch (Tok) {
        case tkUrlProto:
            return A.substr(0, A.find(u"://") + 3);
        case tkUrlDomain:
            return cut(cut(cut(rest, '/'), ':'), '?');
        // The path begins with "/", so the loop that drops the file name stops there at the
        // latest. An address without a slash after the host also gives "/".
        case tkUrlPath: {
            size_t p = rest.find(u'/');
            if (p == WStr::npos) return u"/";
            WStr path = cut(rest.substr(p), '?');
            while (!path.empty() && path.back() != '/') path.pop_back();
            return path;
        }
        case tkUrlFileName: {
            WStr s = cut(rest, '?');
            size_t p = s.rfind(u'/');
            return p == WStr::npos ? WStr() : s.substr(p + 1);
        }
        case tkUrlParams: {
            size_t p = rest.find(u'?');
            return p == WStr::npos ? WStr() : rest.substr(p);
        }
        default:
            return WStr();
    }
}

bool Contains(const WStr& Set, char16_t C) {
    return Set.find(C) != WStr::npos;
}

// TRIMLEFT drops the leading characters of Set (blanks and controls when Set
// is empty); TRIMWORD drops the last word and the characters of Set before it.
WStr TrimBySet(TToken Tok, const WStr& Set, WStr V) {
    // With a blank as Set, TRIMWORD turns "one two" into "one". A text that holds no character of
    // Set, or an empty Set, leaves TRIMWORD with nothing.
    if (Tok == tkTrimLeft) {
        size_t i = 0;
        if (Set.empty())
            while (i < V.size() && V[i] <= 32) ++i;
        else
            while (i < V.size() && Contains(Set, V[i])) ++i;
        return V.substr(i);
    }
    while (!V.empty() && !Contains(Set, V.back())) V.pop_back();
    while (!V.empty() && Contains(Set, V.back())) V.pop_back();
    return V;
}

// COPY keeps N characters from the 1-based From; DELETE removes them.
// Positions and counts are characters, as every length of a value is: a
// surrogate pair (an emoji) is one, and no cut falls inside it.
WStr CopyOrDelete(TToken Tok, WStr V, int From, int N) {
    const int64_t len = static_cast<int64_t>(WideLength(V));
    // Turns a 1-based range of characters into an offset and a length in UTF-16 units. The count
    // is cut to what is left: from 2 with count 10, "abc" gives two characters. The start must lie
    // within the text, which both uses check first.
    const auto span = [&](int64_t from, int64_t count) {
        const size_t at = WideUnitsOf(V, size_t(from - 1));
        const size_t units =
            WideUnitsOf(std::u16string_view(V).substr(at), size_t(std::min(count, len - from + 1)));
        return std::pair<size_t, size_t>(at, units);
    };
    if (Tok == tkCopy) {
        // A start below 1 is moved to 1 without shortening the count, so COPY(0,2) of "abc" gives
        // "ab". DELETE(0,2) changes nothing instead.
        int64_t from = std::max<int64_t>(From, 1);
        if (from > len || N <= 0) return WStr();
        const auto [at, units] = span(from, N);
        return V.substr(at, units);
    }
    if (From < 1 || From > len || N <= 0) return V;
    const auto [at, units] = span(From, N);
    V.erase(at, units);
    return V;
}

// The entry point of the recursion. The result includes L, the value to the left of the read
// position. A closing bracket or brace is not consumed here, since it belongs to the call that
// read the opening one.
WStr TExpansion::Evaluate(const WStr& L) {
    SkipBlanks();
    if (AtEnd() || (*FExpr)[FPos] == ')' || (*FExpr)[FPos] == '}') return L;
    // The address of this local stands for the current stack depth. The test assumes a stack that
    // grows towards lower addresses; otherwise only kMaxDepth limits the recursion.
    char here;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&here);
    if (FDepth >= kMaxDepth || (FStackBase > at && FStackBase - at > kMaxStackBytes)) {
        StopExpression();
        return L;
    }
    ++FDepth;
    // Lowers the depth on each way out, an exception included, so that the next expression of the
    // template starts from the right count.
    struct TDepthGuard {
        int& D;
        ~TDepthGuard() { --D; }
    } guard{FDepth};
    return EvaluateToken(ReadToken(), L);
}

bool TExpansion::Require(const char16_t* Tok) {
    // A required "," ")" or "{" that is missing ends the expression here.
    if (TakeToken(Tok, true)) return true;
    StopExpression();
    return false;
}

WStr TExpansion::EvaluateToken(TToken Tok, const WStr& L) {
    bool consumed = false;
    switch (Tok) {
        case tkNone:
        case tkBraceOpen: {
            if (AtEnd()) return L;
            WStr x = ReadOperand(consumed);
            // Nothing was read, so no rule fits the character here. Without the stop, the
            // recursion would meet the same character again until it ran into the depth limit.
            if (!consumed) {
                StopExpression();
                return L;
            }
            // L is joined outside the recursion, so only x becomes the left side of an operator
            // that follows. In "A B = C" the comparison sees B and C, and A is put in front of its
            // result.
            return L + Evaluate(x);
        }
        // Unlike a plain operand, a bracket is joined with L before the rest is read, so in "A (B)
        // = C" the text AB is compared with C. Without the closing bracket the joined text is
        // returned as it is.
        case tkOpen: {
            WStr v = Evaluate(WStr());
            if (!TakeToken(u")", true)) return L + v;
            return Evaluate(L + v);
        }
        // Gives the same result as writing the two operands side by side.
        case tkPlus:
            return L + Evaluate(WStr());
        // Negates one operand or one bracket, not the whole rest. The outcome becomes the left
        // side of what follows, so "!A AND B" means (!A) AND B.
        case tkNot: {
            WStr x;
            if (TakeToken(u"(", true)) {
                x = Evaluate(WStr());
                if (!Require(u")")) return L;
            } else {
                x = ReadOperand(consumed);
            }
            return L + Evaluate(BoolText(!IsTrueText(x)));
        }
        case tkOr:
        case tkAnd:
        case tkIn:
        case tkEqual:
        case tkNotEqual:
        case tkEqualText:
        case tkNotEqualText:
        case tkLess:
        case tkLessEq:
        case tkGreater:
        case tkGreaterEq:
            // The right side is evaluated to its end before the operator applies, so "A = B OR C"
            // compares A with the outcome of "B OR C". Brackets are needed for any other grouping.
            return EvaluateBinary(Tok, L, Evaluate(WStr()));
        case tkIf:
        case tkElsif:
        case tkElse:
            return EvaluateBranch(Tok, L);
        case tkClose:
        case tkBraceClose:
            return L;
        default:
            return EvaluateFunction(Tok, L);
    }
}

WStr TExpansion::EvaluateBinary(TToken Tok, const WStr& L, const WStr& R) {
    switch (Tok) {
        case tkOr:
            return BoolText(IsTrueText(L) || IsTrueText(R));
        case tkAnd:
            return BoolText(IsTrueText(L) && IsTrueText(R));
        case tkIn:
            // A search for an empty text would succeed in any R, so that case is settled first.
            // Otherwise case is ignored: "win" is in "Windows".
            if (L.empty()) return kFalse;
            return BoolText(WideLowerCase(R).find(WideLowerCase(L)) != WStr::npos);
        case tkEqual:
        case tkNotEqual: {
            bool eq = WideCompareStr(L, R) == 0;
            return BoolText(Tok == tkEqual ? eq : !eq);
        }
        case tkEqualText:
        case tkNotEqualText: {
            bool eq = WideCompareText(L, R) == 0;
            return BoolText(Tok == tkEqualText ? eq : !eq);
        }
        default:
            break;
    }
    int cmp;
    // Values are compared as numbers only if both sides are numeric: "10" > "9" is TRUE, whereas
    // "10" and "9a" are compared as text.
    if (IsNumericText(L) && IsNumericText(R)) {
        const double a = StrToFloatDef(WideStringToUTF8(L), 0);
        const double b = StrToFloatDef(WideStringToUTF8(R), 0);
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        cmp = WideCompareStr(L, R);
    }
    bool res = Tok == tkLess      ? cmp < 0
               : Tok == tkLessEq  ? cmp <= 0
               : Tok == tkGreater ? cmp > 0
                                  : cmp >= 0;
    return BoolText(res);
}

WStr TExpansion::EvaluateBranch(TToken Tok, const WStr& L) {
    // An ELSE has no test of its own. It is reached only when the branches before it were false,
    // since a true one stops the expression.
    if (Tok == tkElse) {
        if (!Require(u"{")) return L;
        WStr a = Evaluate(WStr());
        TakeToken(u"}", true);
        return L + a;
    }
    // The flag is up for the test alone and goes down before the block is read, so descriptions
    // inside the block fall back to English again.
    FCondition = true;
    WStr c = Evaluate(WStr());
    FCondition = false;
    if (!Require(u")")) return L;
    if (!Require(u"{")) return L;
    // The block is evaluated even when the test was false, because evaluating is what moves the
    // read position past it; the value is then dropped.
    WStr a = Evaluate(WStr());
    TakeToken(u"}", true);
    // Stopping the expression keeps the ELSIF and ELSE parts that follow from adding their text.
    // It also leaves out anything written after the chain.
    if (IsTrueText(c)) {
        StopExpression();
        return L + a;
    }
    return L + Evaluate(WStr());
}

WStr TExpansion::EvaluateFunction(TToken Tok, const WStr& L) {
    bool consumed = false;
    switch (Tok) {
        // The operand is all that follows, so "UPPERCASE A + B" folds both A and B, but not L.
        case tkUpper:
            return L + WideUpperCase(Evaluate(WStr()));
        case tkLower:
            return L + WideLowerCase(Evaluate(WStr()));
        // The brackets hold only the settings; the text to split is the value of what follows
        // them. With index 1 and "," as separator, "a,b,c" gives "b".
        case tkElement: {
            int n = ReadInteger();
            WStr seps = u" \t,;";
            if (TakeToken(u",", true)) seps = ReadOperand(consumed);
            if (!Require(u")")) return L;
            return L + ExtractElement(Evaluate(WStr()), n, seps);
        }
        case tkTrimLeft:
        case tkTrimWord: {
            WStr set = ReadOperand(consumed);
            if (!Require(u")")) return L;
            return L + TrimBySet(Tok, set, Evaluate(WStr()));
        }
        case tkReplace:
        case tkPregReplace: {
            WStr from = ReadOperand(consumed);
            if (!Require(u",")) return L;
            WStr to = ReadOperand(consumed);
            if (!Require(u")")) return L;
            WStr v = Evaluate(WStr());
            // An empty search text leaves the value as it is.
            if (Tok == tkReplace)
                return L + (from.empty() ? v : WideReplaceAllIgnoreCase(v, from, to));
            // The expression works on UTF-8, so all three texts are converted and the result is
            // converted back.
            TRegExpr re(WideStringToUTF8(from));
            return L + UTF8ToWideString(re.ReplaceAll(WideStringToUTF8(v), WideStringToUTF8(to)));
        }
        case tkCopy:
        case tkDelete: {
            // As with TRIMLEFT and REPLACE, the value worked on follows the brackets: COPY(2,3)
            // before "abcdef" gives "bcd".
            int i = ReadInteger();
            if (!Require(u",")) return L;
            int n = ReadInteger();
            if (!Require(u")")) return L;
            return L + CopyOrDelete(Tok, Evaluate(WStr()), i, n);
        }
        // Measures the operand inside its brackets, and the number becomes the left side of what
        // follows. "LENGTH(A) > 80" therefore compares the length, where COPY or ELEMENT would be
        // applied to the whole rest.
        case tkLength: {
            WStr a = ReadOperand(consumed);
            if (!Require(u")")) return L;
            return L + Evaluate(UTF8ToWideString(std::to_string(WideLength(a))));
        }
        // Like LENGTH, these work on the operand in the brackets, so their result can be compared
        // or extended by what follows.
        case tkUrlProto:
        case tkUrlDomain:
        case tkUrlPath:
        case tkUrlFileName:
        case tkUrlParams: {
            WStr a = ReadOperand(consumed);
            if (!Require(u")")) return L;
            return L + Evaluate(UrlPart(Tok, a));
        }
        case tkMakeFile: {
            WStr name = ReadOperand(consumed);
            if (!Require(u",")) return L;
            WStr ext = ReadOperand(consumed);
            if (!Require(u")")) return L;
            return L + MakeFile(name, ext);
        }
        default:
            return L;
    }
}

// Writes the rest of the template, expanded, to a file the user picks. Returns that file's name,
// or an empty text when the dialog is cancelled or an exception stops the writing.
WStr TExpansion::MakeFile(const WStr& Name, const WStr& Ext) {
    // The rest of the template is the file's content; the expansion ends here.
    std::string rest;
    // The rest is taken before the dialog is shown, so it stays out of the normal output even when
    // the user cancels.
    if (FText && FTextPos) {
        rest = WideStringToUTF8(FText->substr(std::min(*FTextPos, FText->size())));
        *FTextPos = FText->size();
    }
    StopExpression();
    // Runs in a new TExpansion with its own position and condition flag, so a further MAKEFILE in
    // the rest takes only the tail of that text.
    EvaluateTemplateExpressions(FValues, FDelimiter, rest, FPrefix8);
    TSaveDialogRequest req;
    req.FileName = WideStringToUTF8(Name);
    req.DefaultExt = WideStringToUTF8(Ext);
    req.Filter = "*." + req.DefaultExt + "|*." + req.DefaultExt;
    std::string chosen;
    if (!EngineAskSaveFileName(req, chosen)) return WStr();
    try {
        TStringList lines;
        lines.SetText(rest);
        std::string data;
        // Each line ends with a carriage return and line feed, the last one included, whatever
        // line ends the template uses.
        for (int i = 0; i < lines.Count(); ++i) data += lines.Strings(i) + "\r\n";
        SaveStringToFile(data, chosen);
    } catch (const std::exception&) {
        return WStr();
    }
    return UTF8ToWideString(chosen);
}

std::string TExpansion::Run(const std::string& Text) {
    const WStr s = UTF8ToWideString(Text);
    char base;
    FStackBase = reinterpret_cast<uintptr_t>(&base);
    WStr out;
    // The cast to unsigned char keeps a delimiter of 128 or more from being sign-extended into a
    // different UTF-16 unit.
    const char16_t delim = static_cast<unsigned char>(FDelimiter);
    size_t pos = 0;
    FText = &s;
    FTextPos = &pos;
    while (pos < s.size()) {
        size_t a = s.find(delim, pos);
        if (a == WStr::npos) {
            out.append(s, pos, WStr::npos);
            break;
        }
        out.append(s, pos, a - pos);
        size_t b = s.find(delim, a + 1);
        // A delimiter without a partner is ordinary text: with "%" as delimiter, "50% off" comes
        // out unchanged.
        if (b == WStr::npos) {
            out += delim;
            out.append(s, a + 1, WStr::npos);
            break;
        }
        WStr expr = s.substr(a + 1, b - a - 1);
        // Set before Evaluate runs, because MakeFile takes the unread text from here and may move
        // the position to the end, which finishes the loop.
        pos = b + 1;
        FCondition = false;
        FExpr = &expr;
        FPos = 0;
        out += Evaluate(WStr());
    }
    // Both point at locals of this call and must not outlast it.
    FText = nullptr;
    FTextPos = nullptr;
    return WideStringToUTF8(out);
}

}  // namespace

// Index counts from 0 and a run of separators counts as one, so element 1 of "a;;b" is "b". An
// index past the last element gives an empty text, and a negative one acts like 0.
std::u16string ExtractElement(const std::u16string& Text, int Index,
                              const std::u16string& Separators) {
    size_t p = 0;
    for (int n = 0; n < Index; ++n) {
        while (p < Text.size() && !Contains(Separators, Text[p])) ++p;
        while (p < Text.size() && Contains(Separators, Text[p])) ++p;
    }
    size_t e = p;
    while (e < Text.size() && !Contains(Separators, Text[e])) ++e;
    return Text.substr(p, e - p);
}

// The character test comes before the conversion, so that forms such as "1e5", which a float
// parser may accept, stay text in comparisons.
bool IsNumericText(const std::u16string& Text) {
    if (Text.empty()) return false;
    std::string a;
    for (char16_t c : Text) {
        if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
        a += static_cast<char>(c);
    }
    double v = 0;
    return TryStrToFloat(a, v);
}

// Text is both input and output. It is assigned only after Run returns, so an exception leaves it
// as it was.
void EvaluateTemplateExpressions(const TOptionsList& Values, char Delimiter, std::string& Text,
                                 const std::string& Prefix) {
    TExpansion x(Values, Delimiter, Prefix);
    Text = x.Run(Text);
}
