// Leak checking of the sanitize build for this test program.
//
// The Firebird client library and its embedded engine keep character-set
// converters (iconv, ICU) for the life of the process and never free them;
// the leak checker is told to ignore exactly those.
//
// The leak check itself runs once every test is done and the engine is shut
// down, not at exit. At exit a thread of the client library (its signal
// watcher) is still alive and ends only while the library is unloaded, just
// after the check, and engine threads told to stop by the shutdown may still
// be on their way out. The checker's tracer stops every thread and scans its
// stack; a thread that unmaps its stack meanwhile crashes the tracer. Under a
// loaded `make sanitize` run that failed a test whose own checks had passed.
// Here the thread list is first let settle, so only sleeping threads remain.
// Every block still held at this point is either reachable (freed later with
// its global owner) or a leak that is reported as before: nothing is hidden.

#include <dirent.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/db/FIBEngine.h"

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

int LiveThreads() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

class TLeakCheckAfterEngine : public ::testing::Environment {
public:
    void TearDown() override {
        if (&__lsan_do_leak_check == nullptr) return;
        using Clock = std::chrono::steady_clock;
        FIBShutdown();  // a second shutdown (the engine environment's) does nothing
        // Settled: no thread came or went for 200 ms (at most 5 s of waiting).
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int last = LiveThreads();
        auto stableSince = Clock::now();
        while (Clock::now() < deadline &&
               Clock::now() - stableSince < std::chrono::milliseconds(200)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int n = LiveThreads();
            if (n != last) {
                last = n;
                stableSince = Clock::now();
            }
        }
        __lsan_do_leak_check();  // ends the process with the leak report when there are leaks
    }
};

::testing::Environment* const gLeakCheckAfterEngine =
    ::testing::AddGlobalTestEnvironment(new TLeakCheckAfterEngine);

}  // namespace
