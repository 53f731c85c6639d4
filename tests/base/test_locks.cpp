#include "base/unitCriticalSection.h"
#include "tests/support/Deadline.h"
#include "tests/support/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono;

// These tests enter a section again while holding it and leave it on other
// threads on purpose, which the compile-time lock analysis is there to reject.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Holds the lock on another thread until released.
class THolder {
public:
    explicit THolder(TCriticalSection& cs) : FCs(cs) {
        FThread = std::thread([this] {
            FCs.Enter();
            FHeld.Notify();
            FRelease.Wait(std::chrono::minutes(5));
            FCs.Leave();
        });
        FHeld.Wait();
    }
    void Release() { FRelease.Notify(); }
    ~THolder() {
        FRelease.Notify();
        FThread.join();
    }

private:
    TCriticalSection& FCs;
    std::thread FThread;
    testsupport::Signal FHeld, FRelease;
};

}  // namespace

TEST(CriticalSection, IsReentrantForItsOwnerAndExclusiveForOthers) {
    TCriticalSection cs("test.reentrant");
    EXPECT_EQ(cs.Name(), "test.reentrant");
    EXPECT_EQ(cs.GetLockCount(), -1);
    cs.Enter();
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter(0));
    EXPECT_EQ(cs.GetLockCount(), 0);

    bool other = true;
    std::thread([&] { other = cs.TryEnter(0); }).join();
    EXPECT_FALSE(other);

    cs.Leave();
    cs.Leave();
    std::thread([&] { other = cs.TryEnter(0); }).join();
    EXPECT_FALSE(other) << "still held once";
    cs.Leave();
    std::thread([&] {
        other = cs.TryEnter(0);
        if (other) cs.Leave();
    }).join();
    EXPECT_TRUE(other);
    EXPECT_EQ(cs.GetLockCount(), -1);
}

// A wait ends at its time-out, never before it; none or a negative one is
// no wait at all (a holder that never leaves must not keep them waiting).
TEST(CriticalSection, TryEnterWaitsAtMostItsTimeout) {
    TCriticalSection cs("test.timeout");
    THolder holder(cs);

    EXPECT_FALSE(cs.TryEnter(0));
    EXPECT_FALSE(cs.TryEnter(-5));

    const auto start = steady_clock::now();
    EXPECT_FALSE(cs.TryEnter(500));
    EXPECT_GE(steady_clock::now() - start, milliseconds(480));
}

// The holder's leave wakes a waiter at once: with a time-out longer than the
// test may wait, only that wake-up ends the wait in time.
TEST(CriticalSection, TryEnterSucceedsAsSoonAsTheHolderLeaves) {
    TCriticalSection cs("test.handover");
    THolder holder(cs);
    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(100));
        holder.Release();
    });
    const auto start = steady_clock::now();
    EXPECT_TRUE(cs.TryEnter(2 * testsupport::kEventDeadlineMs));
    EXPECT_TRUE(testsupport::EndedWithinDeadline(start));
    cs.Leave();
    releaser.join();
}

TEST(CriticalSection, LockCountShowsWaitingThreads) {
    TCriticalSection cs("test.count");
    cs.Enter();
    std::thread waiter([&] {
        cs.Enter();
        cs.Leave();
    });
    EXPECT_TRUE(testsupport::WaitFor([&] { return cs.GetLockCount() >= 1; }));
    EXPECT_EQ(cs.GetLockCount(), 1);
    cs.Leave();
    waiter.join();
    EXPECT_EQ(cs.GetLockCount(), -1);
}

TEST(CriticalSection, RegistryTracksLiveSectionsOnly) {
    const size_t before = LiveCriticalSectionCount();
    {
        TCriticalSection a("test.a");
        TCriticalSection b("test.b");
        EXPECT_EQ(LiveCriticalSectionCount(), before + 2);
    }
    EXPECT_EQ(LiveCriticalSectionCount(), before);
}

TEST(CriticalSection, SerialisesManyThreads) {
    TCriticalSection cs("test.many");
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<TCriticalSection> guard(cs);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}
