// Leak checking of the sanitize build for this test program.
//
// The Firebird client library and its embedded engine keep character-set
// converters (iconv, ICU) for the life of the process and never free them;
// the leak checker is told to ignore exactly those.
//
// The leak checker scans every live thread's dynamic TLS blocks as it
// recorded them. GCC 12's sanitizer runtime records a block that its own
// allocator placed 16 bytes past a page start as if it carried the header of
// glibc 2.19, reading "start" and "size" from the 16 bytes before it: on
// this glibc those are the allocator's own chunk header, so the record of
// such a block is a range like 0x30000061e-0x2b00001720 (seen with
// ASAN_OPTIONS=verbosity=2: "glibc >=2.19 suspected"). The embedded engine's
// worker threads have such blocks, and the tracer crashed with signal 11
// scanning them, after every check of the test had passed, whatever the exit
// order. So, once the tests are done, the engine is shut down first (its
// worker threads end, and their records with them), then the leak check runs;
// the check at exit has nothing left to do. The libraries stay loaded
// (RTLD_NODELETE) so that the check never meets an unloaded one. What the
// tests leaked is still reported and fails the run.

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
           // setlocale keeps the locale path it was given (LOCPATH, set by the
           // tests that switch to a user's locale) for the life of the process.
           "leak:__argz_add_sep\n"
           // Fontconfig (widget tests) keeps its cache for the life of the process.
           "leak:libfontconfig.so\n"
           // Chromium inside QtWebEngine keeps per-process objects it never frees.
           "leak:libQt6WebEngineCore.so\n"
           // Fcitx 5's Qt input-method plugin keeps a guard of each window it
           // served past the window's end, and with it the window's input
           // context and its calls in flight (the Fcitx tests record whole
           // stacks, so that these show whose they are).
           "leak:libfcitx5platforminputcontextplugin.so\n"
           "leak:libFcitx5Qt6DBusAddons.so\n";
}

// Present only in the sanitize build.
extern "C" void __lsan_do_leak_check() __attribute__((weak));
// Present in the programs that link the Firebird client; shutting an engine
// down twice (the environments' tear-down does it again) is harmless.
extern "C" int fb_shutdown(unsigned int, const int) __attribute__((weak));
constexpr int kShutdownAppStopped = -3;  // fb_shutrsn_app_stopped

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
    // Before the environments' tear-down.
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override {
        KeepLibrariesLoaded();
        if (&fb_shutdown != nullptr) fb_shutdown(0, kShutdownAppStopped);
        __lsan_do_leak_check();
    }
};

const bool gKeepLibrariesLoaded = [] {
    if (&__lsan_do_leak_check != nullptr)
        ::testing::UnitTest::GetInstance()->listeners().Append(new TKeepLibrariesLoaded);
    return true;
}();

}  // namespace
