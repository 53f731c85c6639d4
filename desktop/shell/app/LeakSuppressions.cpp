// The leak checker of the sanitize build is told to ignore objects that
// libraries below the program keep for the life of the process and never free
// (ignored in every other build): fontconfig's configuration and cache, and
// the per-process objects of Chromium inside QtWebEngine.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt6WebEngineCore.so\n"
           // The UTF-8 character type the database engine is handed file
           // names under is made once; with LOCPATH set, glibc keeps that
           // path with it.
           "leak:__argz_add_sep\n";
}

// Chromium inside QtWebEngineCore frees some objects through a base class
// whose size differs from the allocated one (its own allocator accepts
// that); in the sanitize build the sized-delete check would stop the
// program in code that is not ours. Only that one check is off (ignored in
// every other build).
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
