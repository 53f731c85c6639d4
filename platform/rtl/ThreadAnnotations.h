// Lock annotations that clang's -Wthread-safety checks at compile time: a
// field marked GUARDED_BY(lock) may be touched only while that lock is held.
// Other compilers see nothing. std::mutex and std::lock_guard carry no
// annotations in libstdc++, so annotated fields sit behind TMutex (or one of
// the suite's TCriticalSection classes), which are the same locks with names
// the analysis understands.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define MV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) MV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MV_THREAD_ANNOTATION(guarded_by(x))
// Lock order, for locks taken together (checked by -Wthread-safety-beta):
// a lock marked ACQUIRED_BEFORE(other) is never taken while other is held.
#define ACQUIRED_BEFORE(...) MV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) MV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define PT_GUARDED_BY(x) MV_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) MV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) MV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) MV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS MV_THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex the analysis knows as a lock. It is BasicLockable, so
// std::unique_lock and std::condition_variable_any take it as well.
class CAPABILITY("mutex") TMutex {
public:
    void lock() ACQUIRE() { FMutex.lock(); }
    void unlock() RELEASE() { FMutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return FMutex.try_lock(); }
    // Tries for up to Ms milliseconds. It polls an untimed try: the thread
    // checkers of this toolchain do not see timed mutex waits, and would
    // then report what the lock guards as a race.
    bool TryLockFor(uint32_t Ms) TRY_ACQUIRE(true) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (!FMutex.try_lock()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::mutex FMutex;
};

// libstdc++'s std::lock_guard carries no annotations either, so a lock taken
// through it would be invisible to the analysis. For the suite's own lock
// classes the guard is specialised here with the same behaviour plus the
// annotations (the standard allows specialising its class templates for a
// program's own types), so `std::lock_guard<TCriticalSection>` lines are
// checked as they stand. Expand inside namespace std.
#define MV_ANNOTATED_LOCK_GUARD(Lockable)                                                \
    template <>                                                                          \
    class SCOPED_CAPABILITY lock_guard<Lockable> {                                       \
    public:                                                                              \
        using mutex_type = Lockable;                                                     \
        explicit lock_guard(Lockable& m) ACQUIRE(m) : FLockable(m) { FLockable.lock(); } \
        lock_guard(Lockable& m, adopt_lock_t) REQUIRES(m) : FLockable(m) {}              \
        ~lock_guard() RELEASE() { FLockable.unlock(); }                                  \
        lock_guard(const lock_guard&) = delete;                                          \
        lock_guard& operator=(const lock_guard&) = delete;                               \
                                                                                         \
    private:                                                                             \
        Lockable& FLockable;                                                             \
    }

namespace std {
MV_ANNOTATED_LOCK_GUARD(TMutex);
}

// Holds a TMutex for its scope.
using TMutexLock = std::lock_guard<TMutex>;
