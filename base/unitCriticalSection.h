// Named re-entrant locks and the keyed line cipher that logs, stored secrets
// and scrambled file sections share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtl/ThreadAnnotations.h"

// ---------------------------------------------------------------------------
// TCriticalSection: the suite's own named lock (not the runtime's class of the
// same name). Re-entrant for the thread that holds it; TryEnter waits on a
// condition variable, it never spins. Built from a plain mutex and a
// condition variable rather than a timed mutex: the timed mutex's wait
// (pthread_mutex_clocklock) is one ThreadSanitizer does not see, so it took
// every section for unlocked and a sanitizer run of the server meant
// nothing. The plain mutex guards only the owner and depth, for a moment:
// its hand-over from Leave to the next Enter is what orders the work done
// under the section, for the sanitizer as for the processor. Also usable with std::lock_guard /
// std::unique_lock (lock/unlock/try_lock); std::lock_guard is the annotated
// one, so fields marked GUARDED_BY a section are checked through it.
//
// The inline namespace keeps the name global in the source while giving the
// class its own link names: the runtime's lock class (platform/rtl/Threads.h)
// is also called TCriticalSection, and two classes of one link name in one
// program would have their members silently exchanged by the linker.
// ---------------------------------------------------------------------------
inline namespace mv_base_locks {

class CAPABILITY("mutex") TCriticalSection {
public:
    explicit TCriticalSection(const std::string& Name);
    ~TCriticalSection();
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter() ACQUIRE();
    void Leave() RELEASE();
    // Timeout in milliseconds; below 1 makes one attempt without waiting.
    bool TryEnter(int32_t Timeout) TRY_ACQUIRE(true);
    // -1 when nobody holds or waits for the lock; otherwise the number of
    // threads blocked in Enter/TryEnter (0 when it is only held). Read without
    // locking, so it is a snapshot.
    int32_t GetLockCount() const;

    const std::string& Name() const { return FName; }

    void lock() ACQUIRE() { Enter(); }
    void unlock() RELEASE() { Leave(); }
    bool try_lock() TRY_ACQUIRE(true) { return TryEnter(0); }

private:
    std::string FName;
    // The owner, its depth, the plain mutex guarding them and the condition
    // variable a waiter sleeps on; owned, made and freed with the section.
    // Defined in the .cpp and held by a plain pointer: the headers of the
    // condition variable and of the smart pointers declare the runtime's
    // throw entry point, which the exception hook's unit (it includes this
    // header) defines with its own signature.
    struct TState;
    TState* FState;
    std::atomic<int32_t> FWaiting{0};  // snapshots for GetLockCount
    std::atomic<int32_t> FDepth{0};
};

}  // namespace mv_base_locks

namespace std {
MV_ANNOTATED_LOCK_GUARD(mv_base_locks::TCriticalSection);
}

// Number of TCriticalSection objects alive in the process.
size_t LiveCriticalSectionCount();

// ---------------------------------------------------------------------------
// The line cipher: a 16-bit running key with ciphertext feedback. It hides
// text from a casual reader; it is not a protection against an attacker.
// ---------------------------------------------------------------------------
struct TCipherContext {
    int32_t Key = 0;  // running key
    int32_t Multiplier = 0;
    int32_t Addend = 0;
};

// The seeds are fixed once here: every program and tool that reads the
// enciphered data (logs, stored secrets, scrambled sections) uses them.
inline constexpr uint16_t CipherKeySeed = 0x3E91;
inline constexpr uint16_t CipherMultiplierSeed = 52845;
inline constexpr uint16_t CipherAddendSeed = 22719;

void InitCipher(TCipherContext& Context, const std::string& Key);
// Both leave the context as it was: the same input gives the same output.
std::string EncryptString(const TCipherContext& Context, const std::string& S);
std::string DecryptString(const TCipherContext& Context, const std::string& S);
// In place; the advanced running key is stored back so a stream may be
// processed in pieces. Len below 1 does nothing.
void EncryptBuffer(TCipherContext& Context, void* Buffer, int32_t Len);
void DecryptBuffer(TCipherContext& Context, void* Buffer, int32_t Len);
