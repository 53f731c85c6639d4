#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/unitSharedAnswers.h"
#include "tests/support/Deadline.h"
#include "tests/support/Signal.h"

namespace {

// What one request got from Get.
struct TGot {
    std::shared_ptr<const int> Result;
    bool Shared = false;
};

// Runs of one key, numbered from 1 as they begin; the first is held until
// Release, and tells that it began.
struct TRuns {
    TSharedRuns<int> Shared;
    std::atomic<int> Begun{0};
    std::atomic<int> ToldOthers{0};  // runs told that others wait for them
    testsupport::Signal FirstBegan;
    testsupport::Signal Release;

    std::future<TGot> Ask(int32_t WaitMs = testsupport::kEventDeadlineMs) {
        return std::async(std::launch::async, [this, WaitMs] {
            TGot got;
            got.Result = Shared.Get(
                "key",
                [this](bool Others) {
                    const int n = ++Begun;
                    ToldOthers += Others;
                    if (n == 1) {
                        FirstBegan.Notify();
                        Release.Wait();
                    }
                    return n;
                },
                got.Shared, WaitMs);
            return got;
        });
    }
    bool WaitingAre(int N) {
        return testsupport::WaitFor([&] { return Shared.Waiting() == N; });
    }
};

// A request takes the result of a run only when that run began after it
// came: what a run under way read may be older than the request. Those that
// came during one run share the next, which one of them does.
TEST(SharedRuns, ARunUnderWayIsNeverSharedWithARequestThatCameDuringIt) {
    for (const int later : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(later) + " requests come during the first run");
        TRuns runs;
        auto first = runs.Ask();
        ASSERT_TRUE(runs.FirstBegan.Wait());
        std::vector<std::future<TGot>> others;
        for (int i = 0; i < later; ++i) others.push_back(runs.Ask());
        ASSERT_TRUE(runs.WaitingAre(later));
        runs.Release.Notify();

        const TGot got = first.get();
        ASSERT_TRUE(got.Result);
        EXPECT_EQ(*got.Result, 1);
        EXPECT_FALSE(got.Shared);
        int ran = 0;
        for (auto& f : others) {
            const TGot o = f.get();
            ASSERT_TRUE(o.Result);
            EXPECT_EQ(*o.Result, 2) << "the run under way when it came";
            ran += !o.Shared;
        }
        EXPECT_EQ(ran, 1) << "one of them runs, the others share its run";
        EXPECT_EQ(runs.Begun.load(), 2);
        // The first run was alone when it began; the second had the others.
        EXPECT_EQ(runs.ToldOthers.load(), later > 1 ? 1 : 0);
        EXPECT_EQ(runs.Shared.Waiting(), 0);
    }
}

// A run that hangs holds a request waiting for it no longer than its wait:
// it gives up with nothing (the caller answers busy), and the kind is not
// left stuck: the run's end and the next request go on as ever.
TEST(SharedRuns, ARequestWaitsForAnothersRunNoLongerThanItsWait) {
    TRuns runs;
    auto first = runs.Ask();
    ASSERT_TRUE(runs.FirstBegan.Wait());
    const TGot gaveUp = runs.Ask(50).get();
    EXPECT_FALSE(gaveUp.Result);
    EXPECT_FALSE(gaveUp.Shared);
    EXPECT_EQ(runs.Shared.Waiting(), 0);
    EXPECT_EQ(runs.Begun.load(), 1) << "giving up runs nothing";

    runs.Release.Notify();
    const TGot got = first.get();
    ASSERT_TRUE(got.Result);
    EXPECT_EQ(*got.Result, 1);
    const TGot next = runs.Ask(0).get();
    ASSERT_TRUE(next.Result) << "a request with no one to wait for runs its own";
    EXPECT_EQ(*next.Result, 2);
    EXPECT_FALSE(next.Shared);
}

}  // namespace
