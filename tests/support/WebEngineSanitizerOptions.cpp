// Address-sanitizer options for the test programs that start QtWebEngine.
//
// Chromium inside QtWebEngineCore frees some objects through a base class
// whose size differs from the allocated one (its own allocator accepts
// that); the sanitizer's sized-delete check then stops the test in code that
// is not ours. Only these programs turn that one check off; every other
// check, and the check itself in all other test programs, stays on.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
