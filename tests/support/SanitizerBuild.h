// Whether this test program was built with AddressSanitizer, as the sanitize
// build ("make sanitize") builds every program of the tree, the ones the tests
// start included. The few tests that measure time or resident memory need it:
// the checked memory accesses make code several times slower, and the
// sanitizer's allocator keeps freed memory in a quarantine (to catch a use
// after free) rather than handing it back; malloc_trim does not reach it.
#pragma once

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

}  // namespace testsupport
