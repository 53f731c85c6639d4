// Timing helpers every benchmark uses: milliseconds, medians and percentiles
// of a run's timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

// The value below which P percent of the timings lie (0 for none).
inline double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, size_t(P / 100.0 * double(V.size())))];
}

// The middle timing (the upper one of two; 0 for none).
inline double Median(std::vector<double> V) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

}  // namespace bench
