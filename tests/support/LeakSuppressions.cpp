// Leak checking of the sanitize build for this test program.
//
// The Firebird client library and its embedded engine keep character-set
// converters (iconv, ICU) for the life of the process and never free them;
// the leak checker is told to ignore exactly those.
//
// The engine is a plugin that the client library loads with dlopen and
// unloads, with its character-set plugin and ICU, when the engine is shut
// down after the last test. These libraries have thread-local data; the leak
// checker keeps its own record of every thread's dynamic TLS blocks and, at
// exit, scanned the records of the unloaded ones: ranges of freed memory
// (with LSAN_OPTIONS=verbosity=1:log_threads=1 one shows as "DTLS 11 at
// 0x428-0x80000152a"), so its tracer crashed with signal 11 after every
// check of the test had passed. Keeping the libraries loaded (RTLD_NODELETE)
// did not cover every exit order, so in the sanitize build the leak check
// runs explicitly once the tests are done, before the environments' tear-down
// shuts the engine down; the check at exit then has nothing left to do. What
// the tests leaked is still reported (and fails the run); only what the
// tear-down itself might leak goes unchecked.

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:libEngine12.so\n"
           "leak:libicuuc.so\n"
           "leak:libicui18n.so\n"
           "leak:__gconv_lookup_cache\n"
           // Fontconfig (widget tests) keeps its cache for the life of the process.
           "leak:libfontconfig.so\n"
           // Chromium inside QtWebEngine keeps per-process objects it never frees.
           "leak:libQt6WebEngineCore.so\n";
}

// Present only in the sanitize build.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

int CollectName(dl_phdr_info* Info, size_t, void* Names) {
    if (Info->dlpi_name && Info->dlpi_name[0])
        static_cast<std::vector<std::string>*>(Names)->push_back(Info->dlpi_name);
    return 0;
}

// Marks every loaded library so that a later dlclose leaves it loaded (the
// names are taken first: the loader's lock is held while they are listed).
void KeepLibrariesLoaded() {
    std::vector<std::string> names;
    ::dl_iterate_phdr(&CollectName, &names);
    for (const std::string& n : names) ::dlopen(n.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

class TKeepLibrariesLoaded : public ::testing::EmptyTestEventListener {
public:
    // Before the environments' tear-down, which shuts the engine down.
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override {
        KeepLibrariesLoaded();
        __lsan_do_leak_check();
    }
};

const bool gKeepLibrariesLoaded = [] {
    if (&__lsan_do_leak_check != nullptr)
        ::testing::UnitTest::GetInstance()->listeners().Append(new TKeepLibrariesLoaded);
    return true;
}();

}  // namespace
