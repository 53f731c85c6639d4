// How the tests wait and measure without trusting the wall clock. The suite
// runs on busy machines (every suite at once, beside other builds, under
// the sanitizers), where anything may take a hundred times its usual time:
// - a wait for something that must happen is bounded only so that a lost
//   event fails with a message instead of hanging the suite;
// - work that must not grow with the square of its input is compared with
//   itself at two sizes in CPU time, which other programs do not inflate;
// - pauses and retries are counted as the waits they make.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/SanitizerBuild.h"

namespace testsupport {

// The bound of a wait for an event: far beyond anything a loaded machine
// needs, and short of ctest's time-out for one test (300 s) so that the
// failure still reports itself.
inline constexpr std::chrono::milliseconds kEventDeadline =
    std::chrono::seconds(SanitizerBuild ? 200 : 120);
inline constexpr int kEventDeadlineMs = int(kEventDeadline.count());

// Polls Pred until it holds or Deadline passes; true when it held.
inline bool WaitFor(const std::function<bool()>& Pred,
                    std::chrono::milliseconds Deadline = kEventDeadline) {
    const auto until = std::chrono::steady_clock::now() + Deadline;
    while (!Pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether a call that began at Start ended within the event deadline: for
// calls that end only by what the test does (a cancel, an abort, a limit),
// never by a time-out of their own shorter than the deadline.
inline bool EndedWithinDeadline(std::chrono::steady_clock::time_point Start) {
    return std::chrono::steady_clock::now() - Start < kEventDeadline;
}

// CPU seconds this process has used, all its threads together.
inline double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The CPU seconds Work takes, the least of Rounds runs (the least is the
// run that others on the machine disturbed least).
inline double CpuSecondsOf(const std::function<void()>& Work, int Rounds = 3) {
    double best = 0;
    for (int r = 0; r < Rounds; ++r) {
        const double t0 = ProcessCpuSeconds();
        Work();
        const double took = ProcessCpuSeconds() - t0;
        best = r == 0 ? took : std::min(best, took);
    }
    return best;
}

// How many times more one run of Work over Large costs than Large / Small
// runs over Small: both handle as much input, so work in proportion to its
// input gives about 1 and work that grows with the square of it about
// Large / Small. The inputs are best made before (outside Work).
inline double GrowthRatio(const std::function<void(int Size)>& Work, int Small, int Large,
                          int Rounds = 3) {
    const int repeat = std::max(1, Large / Small);
    const double small = CpuSecondsOf(
        [&] {
            for (int i = 0; i < repeat; ++i) Work(Small);
        },
        Rounds);
    const double large = CpuSecondsOf([&] { Work(Large); }, Rounds);
    return large / std::max(small, 1e-9);
}

// How many times the calling thread has given up its processor to wait (a
// sleep, a blocked read, a lock): a call that pauses between retries shows
// one wait per pause, however fast or busy the machine is.
inline long ThreadWaits() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

}  // namespace testsupport
