// Regular expressions over PCRE2, bounded: every match runs under a match
// limit, a depth limit and a heap limit, so a pattern from a template or a
// profile that backtracks without end fails with ERegExprLimit instead of
// hanging the thread that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"

// A pattern that does not compile.
MV_DECLARE_EXCEPTION(ERegExpr, Exception)
// A match that ran into one of the limits.
MV_DECLARE_EXCEPTION(ERegExprLimit, ERegExpr)

struct TRegExprLimits {
    uint32_t MatchLimit = 1000000;  // calls of the internal match routine
    uint32_t DepthLimit = 10000;    // backtracking depth
    uint32_t HeapLimitKB = 65536;   // backtracking memory
};

// The limits that new expressions get; a process-wide setting.
TRegExprLimits GetDefaultRegExprLimits();
void SetDefaultRegExprLimits(const TRegExprLimits& Limits);

class TRegExpr {
public:
    // Utf8: pattern and subjects are UTF-8 (malformed subject bytes do not
    // match anything); otherwise both are 8-bit texts compared byte by byte.
    // Raises ERegExpr with PCRE2's message and offset when Pattern is invalid.
    explicit TRegExpr(const std::string& Pattern, bool Utf8 = false,
                      const TRegExprLimits& Limits = GetDefaultRegExprLimits());
    ~TRegExpr();
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;

    // Searches Input from byte offset Start. True on a match (MatchPos and
    // MatchLen give it, 0-based bytes). Raises ERegExprLimit at a limit.
    bool Exec(const std::string& Input, size_t Start = 0);
    size_t MatchPos() const { return FMatchPos; }
    size_t MatchLen() const { return FMatchLen; }

    // Every match replaced by Replacement taken literally ("$1" stays "$1").
    // Raises ERegExprLimit at a limit.
    std::string ReplaceAll(const std::string& Input, const std::string& Replacement);

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
    size_t FMatchPos = 0;
    size_t FMatchLen = 0;
};
