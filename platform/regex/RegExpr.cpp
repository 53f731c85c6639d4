#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/RegExpr.h"

#include <pcre2.h>

#include <mutex>
#include <string>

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

// A subject may hold bytes that are not UTF-8; PCRE2 matches around them,
// and then lets \Z and \z hold where such a byte begins, as if the subject
// ended there ("$" holds only at its real end): "^\d+\Z" would pass
// "12\xFFabc". Written as "$" forms of the same meaning, a check of a whole
// value fails on such a subject instead of passing what stands before the
// byte. Text quoted by \Q...\E stays as it is; neither escape is allowed in
// a class or before a quantifier, so the pattern as written compiled first
// refuses those.
std::string WithEndsAtTheRealEnd(const std::string& Pattern) {
    std::string out;
    for (size_t i = 0; i < Pattern.size(); ++i) {
        if (Pattern[i] != '\\' || i + 1 == Pattern.size()) {
            out += Pattern[i];
            continue;
        }
        const char c = Pattern[++i];
        if (c == 'Z') {
            out += "(?-m:$)";
        } else if (c == 'z') {
            out += "(?:(?-m:$)(?![\\s\\S]))";
        } else if (c == 'Q') {
            const size_t e = Pattern.find("\\E", i + 1);
            const size_t stop = e == std::string::npos ? Pattern.size() : e + 2;
            out.append(Pattern, i - 1, stop - (i - 1));
            i = stop - 1;
        } else {
            out.append({'\\', c});
        }
    }
    return out;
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
    if (const std::string ends = WithEndsAtTheRealEnd(Pattern); ends != Pattern) {
        pcre2_code_free(F->Code);
        F->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(ends.data()), ends.size(), options,
                                &err, &errOffset, nullptr);
        if (!F->Code) throw ERegExpr(PcreMessage(err));
    }
    F->Ctx = pcre2_match_context_create(nullptr);
    F->Data = pcre2_match_data_create_from_pattern(F->Code, nullptr);
    if (!F->Ctx || !F->Data) throw ERegExpr("Out of memory for a regular expression");
    pcre2_set_match_limit(F->Ctx, Limits.MatchLimit);
    pcre2_set_depth_limit(F->Ctx, Limits.DepthLimit);
    pcre2_set_heap_limit(F->Ctx, Limits.HeapLimitKB);
}

TRegExpr::~TRegExpr() = default;

bool TRegExpr::Exec(const std::string& Input, size_t Start) {
    FMatchPos = FMatchLen = 0;
    if (Start > Input.size()) return false;
    int rc = pcre2_match(F->Code, reinterpret_cast<PCRE2_SPTR>(Input.data()), Input.size(), Start,
                         0, F->Data, F->Ctx);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) RaiseMatchError(rc);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(F->Data);
    FMatchPos = ov[0];
    FMatchLen = ov[1] >= ov[0] ? ov[1] - ov[0] : 0;
    return true;
}

std::string TRegExpr::ReplaceAll(const std::string& Input, const std::string& Replacement) {
    uint32_t options =
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string out(Input.size() + Replacement.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE outLen = out.size();
        int rc = pcre2_substitute(
            F->Code, reinterpret_cast<PCRE2_SPTR>(Input.data()), Input.size(), 0, options, F->Data,
            F->Ctx, reinterpret_cast<PCRE2_SPTR>(Replacement.data()), Replacement.size(),
            reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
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
