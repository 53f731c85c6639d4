/*
 * Turns text into planner fields: strict parsers for decimal integers and date-times, and a loader
 * that passes name=value lines through them. On failure the two public parsers return false and
 * leave the caller's value untouched, so the loader picks the fallback itself. The date-time
 * parser walks its text with one shared position that its helpers advance only on success.
 */
#include "server/planner/unitMARQRecords.h"

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"

#include <cstdint>

namespace {

// Value is overwritten even when a non-digit makes the read fail, so use it only after true.
bool ReadDigits(const std::string& Text, size_t& Pos, size_t Count, int& Value) {
    if (Pos + Count > Text.size()) return false;
    Value = 0;
    for (size_t i = 0; i < Count; ++i) {
        const char c = Text[Pos + i];
        if (c < '0' || c > '9') return false;
        Value = Value * 10 + (c - '0');
    }
    Pos += Count;
    return true;
}

bool Expect(const std::string& Text, size_t& Pos, char C) {
    if (Pos >= Text.size() || Text[Pos] != C) return false;
    ++Pos;
    return true;
}

}  // namespace

bool TryDecimalToInt(const std::string& Text, int32_t& Value) {
    size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
    // A lone sign fails here. The ten-digit limit counts leading zeros and keeps v far from
    // overflowing 64 bits.
    if (i == Text.size() || Text.size() - i > 10) return false;
    int64_t v = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9') return false;
        v = v * 10 + (Text[i] - '0');
    }
    if (negative) v = -v;
    // Checked after the sign is applied, so "-2147483648" passes and "2147483648" fails.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    Value = int32_t(v);
    return true;
}

bool ParseMARQDateTime(const std::string& Text, double& Value) {
    size_t p = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // Evaluation stops at the first mismatch; "2024-3-05" fails at the month, which needs two
    // digits. The final test refuses trailing text.
    if (!ReadDigits(Text, p, 4, y) || !Expect(Text, p, '-') || !ReadDigits(Text, p, 2, mo) ||
        !Expect(Text, p, '-') || !ReadDigits(Text, p, 2, d) || !Expect(Text, p, ' ') ||
        !ReadDigits(Text, p, 2, h) || !Expect(Text, p, ':') || !ReadDigits(Text, p, 2, mi) ||
        !Expect(Text, p, ':') || !ReadDigits(Text, p, 2, s) || p != Text.size())
        return false;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, s, 0, time)) return false;
    // Days plus a fraction of a day: 12:00:00 adds 0.5.
    Value = date + time;
    return true;
}

void TMARQPlanner::LoadFromStrings(TOptionsList* Strings, bool Remove) {
    if (Strings == nullptr) return;
    auto take = [&](const char* Key) {
        // Copied out before the line is deleted, since the caller still needs the text.
        std::string value = Strings->Items(Key);
        if (Remove) {
            const int i = Strings->IndexOfName(Key);
            if (i >= 0) Strings->Delete(i);
        }
        return value;
    };
    auto takeInt = [&](const char* Key) {
        int32_t v = -1;
        // The line is taken before it is parsed, so with Remove a malformed number disappears from
        // the list too.
        return TryDecimalToInt(take(Key), v) ? v : -1;
    };
    OperatorName = take("OperatorName");
    HostName = take("HostName");
    CompanyUIN = take("CompanyUIN");
    ProductUIN = take("ProductUIN");
    CompanyName = UTF8ToWideString(take("CompanyName"));
    ProductName = UTF8ToWideString(take("ProductName"));
    SiteName = take("SiteName");
    ProgressMax = takeInt("ProgressMax");
    ProgressPos = takeInt("ProgressPos");
    SubmittedCount = takeInt("SubmittedCount");
    SkippedCount = takeInt("SkippedCount");
    FailedCount = takeInt("FailedCount");
    Priority = takeInt("Priority");
    IsPaused = takeInt("IsPaused");
    double at = 0;
    AddedAt = ParseMARQDateTime(take("AddedAt"), at) ? at : 0;
    LUT = takeInt("LUT");
}
