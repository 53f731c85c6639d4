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
    // Pattern and subjects are UTF-8 and an item matches a character, not a
    // byte: "." takes "é" or an emoji whole, "\xE9" is U+00E9. Bytes of a
    // subject that are no UTF-8 match no item (not even "."), the rest of
    // the subject matches as usual. Classes stay ASCII ("\w", "\d"), as
    // the patterns of the PAD standard mean them. Raises ERegExpr with
    // PCRE2's message and offset when Pattern is invalid (also when it is
    // no UTF-8).
    explicit TRegExpr(const std::string& Pattern,
                      const TRegExprLimits& Limits = GetDefaultRegExprLimits());
    ~TRegExpr();
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;

    // Searches Input from byte offset Start. True on a match (MatchPos and
    // MatchLen give it, 0-based bytes of the UTF-8 text, on character
    // boundaries). Raises ERegExprLimit at a limit.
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
