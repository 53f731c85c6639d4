#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/RegExpr.h"

#include <pcre2.h>

#include <mutex>
#include <string>
#include <string_view>

namespace {

std::mutex GLimitsLock;
TRegExprLimits GLimits;

std::string PcreMessage(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof(buf));
    if (n < 0) return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

bool IsLimitError(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

[[noreturn]] void RaiseMatchError(int rc) {
    if (IsLimitError(rc))
        throw ERegExprLimit("Regular expression is too complex for this text: " + PcreMessage(rc));
    throw ERegExpr("Regular expression failed: " + PcreMessage(rc));
}

[[noreturn]] void RaiseUnguardedEnd() {
    throw ERegExprLimit(
        "Regular expression is too complex for this text: too large to tell where a text that "
        "is not UTF-8 ends");
}

// The length of the UTF-8 character that begins at S (N > 0 bytes left), or
// 0 when the bytes there are none: a stray continuation byte, a cut or
// overlong form, a surrogate, a code point beyond U+10FFFF.
size_t Utf8CharLen(const unsigned char* S, size_t N) {
    const unsigned c = S[0];
    if (c < 0x80) return 1;
    size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (N < len || S[1] < lo || S[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (S[i] < 0x80 || S[i] > 0xBF) return 0;
    return len;
}

bool IsUtf8(const std::string& S) {
    const auto* p = reinterpret_cast<const unsigned char*>(S.data());
    for (size_t at = 0, len = 0; at < S.size(); at += len)
        if ((len = Utf8CharLen(p + at, S.size() - at)) == 0) return false;
    return true;
}

// Whether the item of Pattern at Pos (Len bytes, trailing comments and
// white space included) is \Z or \z, as PCRE2 read it.
bool IsEndItem(const std::string& Pattern, size_t Pos, size_t Len) {
    return Len >= 2 && Pattern[Pos] == '\\' && (Pattern[Pos + 1] == 'Z' || Pattern[Pos + 1] == 'z');
}

int FindEndItem(pcre2_callout_enumerate_block* B, void* Pattern) {
    return IsEndItem(*static_cast<const std::string*>(Pattern), B->pattern_position,
                     B->next_item_length);
}

// What the callout below reads: the callout block gives only the stretch of
// valid text PCRE2 is in, not how the whole subject goes on.
struct TEnds {
    std::string Pattern;
    std::string_view Subject;  // of the match under way
};

// A subject may hold bytes that are not UTF-8; PCRE2 matches each stretch
// between them as if it were the whole text, so \Z and \z hold where such a
// byte begins, or before a line break just ahead of one ("$" holds at the
// real end only): "^\d+\Z" would pass "12\xFF" "abc". Called before each item
// of the pattern as PCRE2 parsed it (so never for the letters in a comment,
// a quote or a verb's name), this fails a \Z or \z that has such a byte
// within a line break's length (three bytes at most) of where it stands:
// the text does not end there. On UTF-8 text it fails nothing.
int EndsAtTheRealEnd(pcre2_callout_block* B, void* Data) {
    const TEnds& e = *static_cast<const TEnds*>(Data);
    if (!IsEndItem(e.Pattern, B->pattern_position, B->next_item_length)) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(e.Subject.data());
    const size_t from = B->current_position, n = e.Subject.size();
    for (size_t at = from, len = 0; at < n && at <= from + 3; at += len)
        if ((len = Utf8CharLen(s + at, n - at)) == 0) return 1;
    return 0;
}

}  // namespace

TRegExprLimits GetDefaultRegExprLimits() {
    std::lock_guard<std::mutex> g(GLimitsLock);
    return GLimits;
}

void SetDefaultRegExprLimits(const TRegExprLimits& Limits) {
    std::lock_guard<std::mutex> g(GLimitsLock);
    GLimits = Limits;
}

struct TRegExpr::TImpl {
    pcre2_code* Code = nullptr;
    TEnds Ends;
    // Code has \Z or \z but no callout (the pattern with callouts is too
    // large), so a match on a text that is not UTF-8 cannot be trusted.
    bool EndsUnguarded = false;
    pcre2_match_context* Ctx = nullptr;
    pcre2_match_data* Data = nullptr;
    ~TImpl() {
        if (Data) pcre2_match_data_free(Data);
        if (Ctx) pcre2_match_context_free(Ctx);
        if (Code) pcre2_code_free(Code);
    }
};

TRegExpr::TRegExpr(const std::string& Pattern, const TRegExprLimits& Limits)
    : F(std::make_unique<TImpl>()) {
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    // Characters, not bytes, whatever the subject holds: without the second
    // flag an invalid subject would fail every match with an error.
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    F->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(), options,
                            &err, &errOffset, nullptr);
    if (!F->Code) throw ERegExpr(PcreMessage(err) + " (at " + std::to_string(errOffset + 1) + ")");
    // Where the pattern holds the letters at all, PCRE2 tells which of them
    // are the ends: the same pattern with a callout before every item.
    bool guarded = false;
    if (Pattern.find("\\Z") != std::string::npos || Pattern.find("\\z") != std::string::npos) {
        F->Ends.Pattern = Pattern;
        pcre2_code* withCallouts =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(),
                          options | PCRE2_AUTO_CALLOUT, &err, &errOffset, nullptr);
        if (!withCallouts) {
            F->EndsUnguarded = true;
        } else if (pcre2_callout_enumerate(withCallouts, FindEndItem, &F->Ends.Pattern) == 0) {
            pcre2_code_free(withCallouts);
        } else {
            pcre2_code_free(F->Code);
            F->Code = withCallouts;
            guarded = true;
        }
    }
    F->Ctx = pcre2_match_context_create(nullptr);
    F->Data = pcre2_match_data_create_from_pattern(F->Code, nullptr);
    if (!F->Ctx || !F->Data) throw ERegExpr("Out of memory for a regular expression");
    pcre2_set_match_limit(F->Ctx, Limits.MatchLimit);
    pcre2_set_depth_limit(F->Ctx, Limits.DepthLimit);
    pcre2_set_heap_limit(F->Ctx, Limits.HeapLimitKB);
    if (guarded) pcre2_set_callout(F->Ctx, EndsAtTheRealEnd, &F->Ends);
}

TRegExpr::~TRegExpr() = default;

bool TRegExpr::Exec(const std::string& Input, size_t Start) {
    FMatchPos = FMatchLen = 0;
    if (Start > Input.size()) return false;
    F->Ends.Subject = Input;
    int rc = pcre2_match(F->Code, reinterpret_cast<PCRE2_SPTR>(Input.data()), Input.size(), Start,
                         0, F->Data, F->Ctx);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) RaiseMatchError(rc);
    if (F->EndsUnguarded && !IsUtf8(Input)) RaiseUnguardedEnd();
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(F->Data);
    FMatchPos = ov[0];
    FMatchLen = ov[1] >= ov[0] ? ov[1] - ov[0] : 0;
    return true;
}

std::string TRegExpr::ReplaceAll(const std::string& Input, const std::string& Replacement) {
    uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string out(Input.size() + Replacement.size() + 64, '\0');
    F->Ends.Subject = Input;
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE outLen = out.size();
        int rc = pcre2_substitute(
            F->Code, reinterpret_cast<PCRE2_SPTR>(Input.data()), Input.size(), 0, options, F->Data,
            F->Ctx, reinterpret_cast<PCRE2_SPTR>(Replacement.data()), Replacement.size(),
            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc > 0 && F->EndsUnguarded && !IsUtf8(Input)) RaiseUnguardedEnd();
        if (rc >= 0) {
            out.resize(outLen);
            return out;
        }
        if (rc == PCRE2_ERROR_NOMEMORY && attempt == 0) {
            // The first pass told how long the result is; the second has room.
            out.assign(outLen, '\0');
            continue;
        }
        RaiseMatchError(rc);
    }
    RaiseMatchError(PCRE2_ERROR_NOMEMORY);
}
