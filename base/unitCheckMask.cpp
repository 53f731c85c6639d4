#include "base/unitCheckMask.h"

#include <string_view>

namespace {

bool IsMaskSpecial(char c) {
    return c == '#' || c == '*' || c == '?' || c == '[';
}

// The literal run that starts at mask position i: up to the next special
// character or the end.
std::string_view LiteralRun(std::string_view mask, size_t i) {
    size_t j = i;
    while (j < mask.size() && !IsMaskSpecial(mask[j])) ++j;
    return mask.substr(i, j - i);
}

}  // namespace

bool CheckMask(const std::string& InputStr, const std::string& Mask) {
    if (InputStr.empty() || Mask.empty()) return false;
    // After "*" and after a set only a literal (or the end) may follow: the
    // walk below places such a run at its first occurrence and never backtracks.
    static constexpr std::string_view kBadPairs[] = {"*?", "*#", "*[", "**",
                                                     "]?", "]#", "][", "]*"};
    for (std::string_view pair : kBadPairs)
        if (Mask.find(pair) != std::string::npos) return false;

    const std::string_view in(InputStr);
    const std::string_view mask(Mask);
    size_t m = 0;  // mask position
    size_t p = 0;  // input position
    while (m < mask.size() && p < in.size()) {
        const char c = mask[m];
        if (c == '#') {
            if (in[p] < '0' || in[p] > '9') return false;
            ++p;
            ++m;
        } else if (c == '?') {
            ++p;
            ++m;
        } else if (c == '*') {
            if (m + 1 == mask.size()) return true;
            const std::string_view run = LiteralRun(mask, m + 1);
            const size_t found = in.find(run, p);
            if (found == std::string_view::npos) return false;
            p = found;
            ++m;  // go on with the run's first character at p
        } else if (c == '[') {
            const size_t close = mask.find(']', m + 1);
            if (close == std::string_view::npos) return false;
            std::string_view set = mask.substr(m + 1, close - m - 1);
            bool negate = false;
            if (!set.empty() && set[0] == '!') {
                negate = true;
                set.remove_prefix(1);
            }
            if (set.empty()) return false;
            const std::string_view run = LiteralRun(mask, close + 1);
            size_t q = in.size();
            if (!run.empty()) {
                const size_t found = in.find(run, p);
                if (found != std::string_view::npos) q = found;
            }
            for (size_t k = p; k < q; ++k) {
                const bool inSet = set.find(in[k]) != std::string_view::npos;
                if (inSet == negate) return false;
            }
            p = q;
            m = close + 1;
        } else {
            if (in[p] != c) return false;
            ++p;
            ++m;
        }
    }
    if (m == mask.size() && p == in.size()) return true;
    return p == in.size() && m + 1 == mask.size() && mask[m] == '*';
}
