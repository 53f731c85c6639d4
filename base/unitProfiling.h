#pragma once
// Hooks that the profile code calls around loading and saving. They do
// nothing in this build; they exist so that a profiler can be put behind them.

#include <cstdint>
#include <string>

inline void ProfileEnter(const std::string& /*Name*/) {}
inline void ProfileLeave(const std::string& /*Name*/) {}
inline void AddProfilerRecord(int32_t /*Kind*/, int32_t /*Value*/) {}
