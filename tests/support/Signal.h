// A one-way signal between a test and its fixture's threads: one side says
// that something has happened, the other waits for it instead of sleeping a
// fixed time and hoping it has.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/support/Deadline.h"

namespace testsupport {

class Signal {
public:
    void Notify() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FRaised = true;
        }
        FCond.notify_all();
    }
    // True when the signal came within the time; it stays raised.
    bool Wait(std::chrono::milliseconds timeout = kEventDeadline) {
        std::unique_lock<std::mutex> g(FLock);
        return FCond.wait_for(g, timeout, [this] { return FRaised; });
    }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FRaised = false;
};

}  // namespace testsupport
