// A user of the intermediate server as the command handlers see it.
#pragma once

#include <cstdint>
#include <string>

struct TUserInfo {
    uint32_t Flags = 0;
    std::string Login;
    std::string Password;  // never logged
    std::string Name;
};

// User flags; the handlers test only DENYCPDELETING and DENYSCPCHANGING.
inline constexpr uint32_t UF_REPORTER = 1;
inline constexpr uint32_t UF_WLISTCOMP = 2;
inline constexpr uint32_t UF_DENYCPDELETING = 8;
inline constexpr uint32_t UF_DENYSCPCHANGING = 16;
inline constexpr uint32_t UF_DENYMARQLOGSOPERATIONS = 32;
