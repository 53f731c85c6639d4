// The Firebird client library and its embedded engine keep character-set
// converters (iconv, ICU) for the life of the process and never free them;
// the leak checker of the sanitize build is told to ignore exactly those
// (ignored in every other build).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:libEngine12.so\n"
           "leak:libicuuc.so\n"
           "leak:libicui18n.so\n"
           "leak:__gconv_lookup_cache\n";
}
