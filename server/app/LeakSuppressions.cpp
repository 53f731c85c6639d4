// The Firebird client library and its embedded engine keep character-set
// converters (iconv, ICU) for the life of the process and never free them;
// the leak checker of the sanitize build is told to ignore exactly those
// (ignored in every other build).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:libEngine12.so\n"
           "leak:libicuuc.so\n"
           "leak:libicui18n.so\n"
           "leak:__gconv_lookup_cache\n"
           // The UTF-8 character type the engine is handed file names under
           // is made once; with LOCPATH set, glibc keeps that path with it.
           "leak:__argz_add_sep\n";
}
