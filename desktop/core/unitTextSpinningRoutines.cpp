#include "desktop/core/unitTextSpinningRoutines.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <vector>

#include "base/unitHTTP.h"
#include "base/unitStrUtils.h"
#include "base/unitTextLength.h"
#include "platform/rtl/SysUtils.h"

namespace {

// ---- 32-bit arithmetic as the generator defines it -------------------------------

int32_t Wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int32_t Abs32(int32_t v) {
    // abs(INT32_MIN) stays INT32_MIN, as two's complement arithmetic gives it.
    return v == INT32_MIN ? v : (v < 0 ? -v : v);
}

bool StartsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
    if (s.size() - std::min(s.size(), at) < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

struct TSpinEntry {
    char Kind;   // '{', '|' or '}'
    size_t Pos;  // offset from the group's opening brace
};

// ---- Lower bound of the scanning steps a text needs -------------------------------
//
// Every plain character costs one step; a group costs one step plus at least
// the cheapest of its choices (an order group may vanish: nothing). A text
// whose bound exceeds the steps left can only end in an error, so an order
// expansion stops adding items there: everything before the cut is scanned
// exactly as it would have been, and the cut is never reached.

int64_t MinStepsSeq(std::string_view t, size_t& i, bool inGroup);

int64_t MinStepsGroup(std::string_view t, size_t& i) {
    // t[i] == '{'
    if (StartsWithNoCase(t, i + 1, "order:")) {
        int depth = 0;
        for (; i < t.size(); ++i) {
            if (t[i] == '{')
                ++depth;
            else if (t[i] == '}' && --depth == 0) {
                ++i;
                break;
            }
        }
        return 1;
    }
    ++i;
    int64_t best = INT64_MAX;
    while (true) {
        best = std::min(best, MinStepsSeq(t, i, true));
        if (i >= t.size()) return 1;  // unclosed: an error, one step at least
        if (t[i] == '}') {
            ++i;
            break;
        }
        ++i;  // '|'
    }
    return 1 + best;
}

int64_t MinStepsSeq(std::string_view t, size_t& i, bool inGroup) {
    int64_t total = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (inGroup && (c == '|' || c == '}')) return total;
        if (c == '{') {
            total += MinStepsGroup(t, i);
        } else {
            ++total;
            ++i;
        }
    }
    return total;
}

int64_t MinSteps(std::string_view t) {
    size_t i = 0;
    return MinStepsSeq(t, i, false);
}

// ---- Expansion --------------------------------------------------------------------

std::string_view ChoiceText(std::string_view group, const std::vector<TSpinEntry>& e, size_t k,
                            size_t firstStart) {
    const size_t from = k == 0 ? firstStart : e[k].Pos + 1;
    const size_t to = e[k + 1].Pos;
    return from < to ? group.substr(from, to - from) : std::string_view();
}

int OrderExpansion(TSpinGenerator& gen, const std::string& g, const std::vector<TSpinEntry>& e,
                   int64_t stepsLeft, size_t limit, std::string& out) {
    out.clear();
    const size_t a = e.size() - 1;  // number of choices
    SpinReseed(gen, g);
    const std::string_view rest = std::string_view(g).substr(7);
    const size_t c1 = rest.find(':');
    if (c1 == std::string_view::npos) return spinOrderNoSep;
    const std::string_view sep = rest.substr(0, c1);
    const size_t c2 = rest.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return spinOrderBadMin;
    int32_t minCount = 0;
    if (!TryStrToInt(rest.substr(c1 + 1, c2 - c1 - 1), minCount) || minCount < 0)
        return spinOrderBadMin;
    size_t header = 7 + c2 + 1;
    bool hasMax = false;
    int32_t maxCount = 0;
    if (const size_t c3 = rest.find(':', c2 + 1); c3 != std::string_view::npos) {
        if (TryStrToInt(rest.substr(c2 + 1, c3 - c2 - 1), maxCount)) {
            hasMax = true;
            header = 7 + c3 + 1;
        }
    }
    if (!hasMax || maxCount < minCount) maxCount = minCount;
    if (maxCount < 1) return spinOK;
    const int32_t n = minCount == maxCount ? minCount : SpinRandomRange(gen, minCount, maxCount);
    if (n <= 0) return spinOK;

    const int64_t sepCost = MinSteps(sep);
    std::vector<int64_t> itemCost(a, -1);
    std::vector<bool> used(a, false);
    size_t k = 0;
    int64_t cost = 0;
    for (int32_t i = 1; i <= n; ++i) {
        if (size_t(i) <= a) {
            k = size_t(SpinRandomRange(gen, 0, int32_t(a) - 1));
            if (used[k]) {
                for (size_t free = 0; free < a; ++free)
                    if (!used[free]) {
                        k = free;
                        break;
                    }
            }
            used[k] = true;
        }
        const std::string_view item = ChoiceText(g, e, k, header);
        if (itemCost[k] < 0) itemCost[k] = MinSteps(item);
        const int64_t step = (i > 1 ? sepCost : 0) + itemCost[k];
        // Past the choices the same item repeats; when it and the separator
        // are empty, the rest adds nothing.
        if (size_t(i) > a && step == 0) break;
        if (i > 1) out.append(sep);
        out.append(item);
        cost += step;
        if (cost > stepsLeft || out.size() > limit) break;
    }
    return spinOK;
}

int SpinTextImpl(const std::string& text, TSpinGenerator& gen, std::string& result) {
    result.clear();
    // The text still to scan, reversed: its first character is at the back, so
    // a group at the front is replaced without moving what follows it.
    std::string work(text.rbegin(), text.rend());
    int64_t steps = 2 * static_cast<int64_t>(text.size());
    std::vector<TSpinEntry> entries;
    std::string group, expansion;
    const size_t limit = SpinWorkLimit(text.size());
    while (!work.empty()) {
        if (--steps < 0) return spinTooManySteps;
        const size_t top = work.size() - 1;
        const char c = work[top];
        if (c == '}') return spinStrayClose;
        if (c != '{') {
            result += c;
            work.pop_back();
            continue;
        }
        entries.clear();
        entries.push_back({'{', 0});
        int depth = 0;
        size_t j = 1;
        bool closed = false;
        for (; j <= top; ++j) {
            const char ch = work[top - j];
            if (ch == '{') {
                if (entries.size() >= SpinMaxGroupEntries) return spinTooManyParts;
                entries.push_back({'{', j});
                ++depth;
            } else if (ch == '}') {
                if (depth == 0) {
                    if (entries.size() >= SpinMaxGroupEntries) return spinTooManyParts;
                    entries.push_back({'}', j});
                    closed = true;
                    break;
                }
                entries.pop_back();
                --depth;
            } else if (ch == '|' && depth == 0) {
                if (entries.size() >= SpinMaxGroupEntries) return spinTooManyParts;
                entries.push_back({'|', j});
            }
        }
        if (!closed) return spinUnclosed;
        const size_t length = j + 1;
        group.assign(work.rbegin(), work.rbegin() + std::ptrdiff_t(length));
        if (StartsWithNoCase(group, 0, "{order:")) {
            const int code = OrderExpansion(gen, group, entries, steps, limit, expansion);
            if (code != spinOK) return code;
        } else if (entries.size() == 2) {
            expansion.assign(group, 1, length - 2);
        } else {
            SpinReseed(gen, group);
            const size_t k = size_t(SpinRandomRange(gen, 0, int32_t(entries.size()) - 2));
            expansion.assign(ChoiceText(group, entries, k, 1));
        }
        work.resize(work.size() - length);
        work.append(expansion.rbegin(), expansion.rend());
        if (work.size() > limit) return spinTooManySteps;
    }
    return spinOK;
}

// The longest text of one innermost group's inside (no braces in it).
int LongestOfGroup(std::string_view inner, size_t limit, std::string& out) {
    out.clear();
    if (!StartsWithNoCase(inner, 0, "order:")) {
        size_t start = 0, bestFrom = 0, bestLen = 0;
        bool first = true;
        while (true) {
            size_t bar = inner.find('|', start);
            if (bar == std::string_view::npos) bar = inner.size();
            if (first || bar - start > bestLen) {
                bestFrom = start;
                bestLen = bar - start;
                first = false;
            }
            if (bar == inner.size()) break;
            start = bar + 1;
        }
        out.assign(inner.substr(bestFrom, bestLen));
        return spinOK;
    }
    std::string_view rest = inner.substr(6);
    const size_t c1 = rest.find(':');
    if (c1 == std::string_view::npos) return spinOrderNoSep;
    const std::string_view sep = rest.substr(0, c1);
    const size_t c2 = rest.find(':', c1 + 1);
    int32_t minCount = 0;
    if (c2 == std::string_view::npos || !TryStrToInt(rest.substr(c1 + 1, c2 - c1 - 1), minCount) ||
        minCount < 0)
        return spinOrderBadMin;
    size_t body = c2 + 1;
    int32_t count = minCount;
    if (const size_t c3 = rest.find(':', c2 + 1); c3 != std::string_view::npos) {
        int32_t maxCount = 0;
        if (TryStrToInt(rest.substr(c2 + 1, c3 - c2 - 1), maxCount)) {
            body = c3 + 1;
            count = std::max(maxCount, minCount);
        }
    }
    if (count <= 0) return spinOK;
    std::vector<std::string_view> choices;
    const std::string_view list = rest.substr(body);
    for (size_t start = 0;;) {
        size_t bar = list.find('|', start);
        if (bar == std::string_view::npos) bar = list.size();
        choices.push_back(list.substr(start, bar - start));
        if (bar == list.size()) break;
        start = bar + 1;
    }
    for (size_t j = 0; j < choices.size(); ++j)
        for (size_t k = j + 1; k < choices.size(); ++k)
            if (choices[j].size() < choices[k].size()) std::swap(choices[j], choices[k]);
    // The items past the last choice repeat the first: size the result before
    // building it, so a huge count fails instead of exhausting memory.
    const uint64_t shown = std::min<uint64_t>(uint64_t(count), choices.size());
    uint64_t size =
        uint64_t(count - 1) * sep.size() + (uint64_t(count) - shown) * choices[0].size();
    for (size_t j = 0; j < shown; ++j) size += choices[j].size();
    if (size > limit) return spinTooManySteps;
    out.reserve(size_t(size));
    for (int32_t j = 0; j < count; ++j) {
        if (j > 0) out.append(sep);
        out.append(size_t(j) < choices.size() ? choices[size_t(j)] : choices[0]);
        if (sep.empty() && choices[0].empty() && size_t(j) + 1 >= choices.size()) break;
    }
    return spinOK;
}

int LongestImpl(const std::string& text, std::string& result) {
    if (text.find('{') == std::string::npos) {
        result = text;
        return spinOK;
    }
    // Innermost groups first, left to right: the same order as replacing the
    // group around the first "}" again and again, in one pass.
    std::string out;
    out.reserve(text.size());
    std::vector<size_t> opens;
    std::string longest;
    const size_t limit = SpinWorkLimit(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            opens.push_back(out.size());
            out += c;
        } else if (c == '}') {
            if (opens.empty()) {
                // No group is open: with no "{" left the rest stays as it is;
                // otherwise this "}" has no "{" before it.
                if (text.find('{', i + 1) == std::string::npos) {
                    out.append(text, i, std::string::npos);
                    result = std::move(out);
                    return spinOK;
                }
                return out.empty() ? spinUnexpected : spinStrayClose;
            }
            const size_t open = opens.back();
            opens.pop_back();
            const int code = LongestOfGroup(std::string_view(out).substr(open + 1), limit, longest);
            if (code != spinOK) return code;
            out.resize(open);
            out += longest;
            if (out.size() > limit) return spinTooManySteps;
        } else {
            out += c;
        }
    }
    if (!opens.empty()) return spinUnexpected;
    result = std::move(out);
    return spinOK;
}

const std::string ValidationSite = "site-12345678";

}  // namespace

// ---- Generator ----------------------------------------------------------------------

uint16_t SpinSeed(const std::string& SiteName) {
    const std::string digest = MD5DigestHex(LowerCase(SiteName));
    return static_cast<uint16_t>(HexToInt(digest.substr(0, 4)));
}

void SpinReseed(TSpinGenerator& Gen, const std::string& GroupText) {
    if (!Gen.Seeded) {
        Gen.Seed = SpinSeed(Gen.SiteName);
        Gen.Seeded = true;
    }
    Gen.X = Gen.Seed;
    if (GroupText.empty()) return;
    uint8_t c = 0;
    for (char ch : GroupText) c ^= static_cast<uint8_t>(ch);
    Gen.X = Wrap32(int64_t(c) + ((int64_t(c) * 257) ^ int64_t(Gen.X)));
}

int32_t SpinRandomRange(TSpinGenerator& Gen, int32_t Lo, int32_t Hi) {
    if (Lo >= Hi) return Lo;
    Gen.X = Wrap32(int64_t(Abs32(Wrap32(int64_t(Gen.X) * 141))) + 28411) % 134456;
    const int32_t n = Wrap32(int64_t(Hi) - Lo + 1);
    int32_t divisor = Wrap32(int64_t(n == 0 ? 0 : 134456 / n) + 1);
    if (divisor == 0) divisor = 1;
    const int32_t v = Wrap32(int64_t(Lo) + int64_t(Abs32(Gen.X)) / divisor);
    return std::clamp(v, Lo, Hi);
}

std::string SpinPickChoice(TSpinGenerator& Gen, const std::string& GroupText) {
    std::vector<TSpinEntry> entries;
    int depth = 0;
    for (size_t j = 0; j < GroupText.size(); ++j) {
        const char ch = GroupText[j];
        if (j == 0) {
            entries.push_back({'{', 0});
        } else if (ch == '{') {
            ++depth;
        } else if (ch == '}') {
            if (depth == 0) {
                entries.push_back({'}', j});
                break;
            }
            --depth;
        } else if (ch == '|' && depth == 0) {
            entries.push_back({'|', j});
        }
    }
    if (entries.size() < 2 || entries.back().Kind != '}') return std::string();
    SpinReseed(Gen, GroupText);
    const size_t k = size_t(SpinRandomRange(Gen, 0, int32_t(entries.size()) - 2));
    return std::string(ChoiceText(GroupText, entries, k, 1));
}

// ---- Expansion and checks -------------------------------------------------------------

int SpinText(const std::string& Text, const std::string& SiteName, std::string& Result) {
    try {
        TSpinGenerator gen;
        gen.SiteName = SiteName;
        return SpinTextImpl(Text, gen, Result);
    } catch (...) {
        return spinUnexpected;
    }
}

int LongestSpinVariant(const std::string& Text, std::string& Result) {
    try {
        return LongestImpl(Text, Result);
    } catch (...) {
        return spinEscaped;
    }
}

std::string StripSpinSyntax(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    bool putBlank = false;  // the last output character is a blank put here
    const auto blank = [&] {
        if (!out.empty() && !putBlank) {
            out += ' ';
            putBlank = true;
        }
    };
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c != '{' && c != '|' && c != '}') {
            out += c;
            putBlank = false;
            continue;
        }
        if (c == '{' && Text.size() - i - 1 >= 8 && StartsWithNoCase(Text, i + 1, "order:")) {
            // The header: separator and minimum up to the second ":", then a
            // maximum when a ":" follows within six characters after a number.
            const size_t afterOrder = i + 7;
            const size_t c1 = Text.find(':', afterOrder);
            const size_t c2 = c1 == std::string::npos ? c1 : Text.find(':', c1 + 1);
            if (c2 != std::string::npos) {
                i = c2;
                const size_t c3 = Text.find(':', c2 + 1);
                if (c3 != std::string::npos && c3 - c2 <= 6) {
                    int32_t n = 0;
                    if (TryStrToInt(std::string_view(Text).substr(c2 + 1, c3 - c2 - 1), n) &&
                        n >= 0)
                        i = c3;
                }
            } else {
                i = afterOrder - 1;
            }
        }
        blank();
    }
    return out;
}

int32_t SpinTextMaxLength(const std::string& Text) {
    // In characters, as every length the user sees is counted.
    int32_t length = int32_t(Utf8Length(Text));
    if (Text.find('{') != std::string::npos && Text.find('}') != std::string::npos) {
        std::string longest;
        if (LongestSpinVariant(Text, longest) == spinOK) length = int32_t(Utf8Length(longest));
    }
    return length;
}

int32_t SpinTextMaxLengthW(const std::u16string& Text) {
    try {
        return SpinTextMaxLength(WideStringToUTF8(Text));
    } catch (...) {
        return int32_t(WideLength(Text));
    }
}

int ValidateSpinText(const std::string& Text) {
    try {
        if (Text.find('{') == std::string::npos || Text.find('}') == std::string::npos)
            return spinOK;
        // One seed for the fixed validation site: the text is checked on
        // every keystroke.
        static const uint16_t seed = SpinSeed(ValidationSite);
        TSpinGenerator gen;
        gen.SiteName = ValidationSite;
        gen.Seed = seed;
        gen.Seeded = true;
        std::string result;
        int code;
        try {
            code = SpinTextImpl(Text, gen, result);
        } catch (...) {
            code = spinUnexpected;
        }
        if (code == spinOK) code = LongestImpl(Text, result);
        return code;
    } catch (...) {
        return spinEscaped;
    }
}

int ValidateSpinTextW(const std::u16string& Text) {
    try {
        return ValidateSpinText(WideStringToUTF8(Text));
    } catch (...) {
        return spinEscaped;
    }
}
