// Whether this test program was built with AddressSanitizer, as the sanitize
// build ("make sanitize") builds every program of the tree, the ones the tests
// start included. The few tests that measure time or resident memory need it:
// the checked memory accesses make code several times slower, and the
// sanitizer's allocator keeps freed memory in a quarantine (to catch a use
// after free) rather than handing it back; malloc_trim does not reach it.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/TempFolder.h"

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SanitizerBuild = true;
#else
inline constexpr bool SanitizerBuild = false;
#endif
#else
inline constexpr bool SanitizerBuild = false;
#endif

// Whether this test program was built with ThreadSanitizer, as `make tsan`
// builds the server and its suites. Resident memory there is mostly the
// sanitizer's: every byte the program touches has several bytes of shadow
// beside it, so a figure of what the server holds is not taken there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool ThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool ThreadSanitizerBuild = true;
#else
inline constexpr bool ThreadSanitizerBuild = false;
#endif
#else
inline constexpr bool ThreadSanitizerBuild = false;
#endif

// Whether a program's resident memory is what the program itself holds.
// Under either sanitizer it is not: ThreadSanitizer shadows every byte
// touched, and AddressSanitizer adds shadow and a red zone to every block
// (a crowd's many answers in flight grow the figure by several MiB more).
inline constexpr bool ResidentMemoryIsTheProgramsOwn = !SanitizerBuild && !ThreadSanitizerBuild;

// For the scope, programs started in a sanitize build run without the
// quarantine, so that what stays resident is what the program itself still
// holds (a load's freed bodies stayed there: +135 MiB after, +1 without),
// and hand the pages of freed blocks back to the system as soon as they
// can, as the system's allocator does with its trim (by default they keep
// them: 44-53 MiB more after a load of 100 clients, 13-21 without).
// Elsewhere it changes nothing.
class TNoQuarantine {
public:
    TNoQuarantine()
        : FOptions(std::string(Current() ? Current() : "") +
                   ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=0"),
          FEnv("ASAN_OPTIONS", SanitizerBuild ? FOptions.c_str() : Current()) {}

private:
    static const char* Current() { return std::getenv("ASAN_OPTIONS"); }
    std::string FOptions;
    TScopedEnv FEnv;
};

}  // namespace testsupport
