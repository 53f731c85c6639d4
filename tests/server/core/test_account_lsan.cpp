// Leak checking of the sanitize build for this test program.
//
// The Firebird client library and its embedded engine keep character-set
// converters (iconv, ICU) for the life of the process and never free them;
// the leak checker is told to ignore exactly those.
//
// The engine is a plugin that the client library loads with dlopen and
// unloads again when the engine is shut down (after the last test). The
// plugin has thread-local data; the leak checker keeps its own record of
// every thread's dynamic TLS blocks and, at exit, scanned the record of the
// unloaded plugin: a range of freed memory (with
// LSAN_OPTIONS=verbosity=1:log_threads=1 it shows as "DTLS 11 at
// 0x428-0x80000152a"), so its tracer crashed with signal 11 after every
// check of the test had passed. In the sanitize build the engine plugins are
// therefore kept loaded to the end of the process (RTLD_NODELETE); the leak
// check itself is the usual one at exit, so no leak is hidden.

#include <dirent.h>
#include <dlfcn.h>

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/db/FIBEngine.h"
#include "tests/platform/db/FIBTestEnv.h"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:libEngine12.so\n"
           "leak:libicuuc.so\n"
           "leak:libicui18n.so\n"
           "leak:__gconv_lookup_cache\n";
}

// Present only in the sanitize build.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

class TKeepEnginePluginsLoaded : public ::testing::Environment {
public:
    void SetUp() override {
        if (&__lsan_do_leak_check == nullptr) return;
        FIBTestEngineSetup();  // the engine's folders before its first use
        Firebird::IConfigManager* config = FIBMaster()->getConfigManager();
        const char* dir =
            config ? config->getDirectory(Firebird::IConfigManager::DIR_PLUGINS) : nullptr;
        if (dir == nullptr) return;
        DIR* d = ::opendir(dir);
        if (d == nullptr) return;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("libEngine", 0) != 0 || name.find(".so") == std::string::npos) continue;
            // The handle is never closed: the plugin stays until the process ends.
            ::dlopen((std::string(dir) + "/" + name).c_str(), RTLD_NOW | RTLD_NODELETE);
        }
        ::closedir(d);
    }
};

::testing::Environment* const gKeepEnginePluginsLoaded =
    ::testing::AddGlobalTestEnvironment(new TKeepEnginePluginsLoaded);

}  // namespace
