// A one-way signal between a test and its fixture's threads: one side says
// that something has happened, the other waits for it instead of sleeping a
// fixed time and hoping it has.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/support/Deadline.h"

namespace testsupport {

class Signal {
    struct TState {
        std::mutex Lock;
        std::condition_variable Cond;
        bool Raised = false;

        void Notify() {
            std::lock_guard<std::mutex> g(Lock);
            Raised = true;
            Cond.notify_all();
        }
        bool Wait(std::chrono::milliseconds timeout) {
            std::unique_lock<std::mutex> g(Lock);
            return Cond.wait_for(g, timeout, [this] { return Raised; });
        }
    };

public:
    void Notify() { FState->Notify(); }
    // True when the signal came within the time; it stays raised.
    bool Wait(std::chrono::milliseconds timeout = kEventDeadline) { return FState->Wait(timeout); }

private:
    friend class SignalSlot;
    // Shared with the slots it is named in: a thread woken by Notify still
    // unlocks the signal's mutex after the test may have left the scope the
    // signal was made in.
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// Names a signal to threads the test does not join (a server's serve
// threads, a module's instances). What load() gives keeps the signal's
// state alive for as long as the thread holds it, so a signal that ends
// while a thread still waits on it, or is about to, is never written to
// after its end.
class SignalSlot {
public:
    using TState = Signal::TState;
    SignalSlot& operator=(Signal* s) {
        std::lock_guard<std::mutex> g(FLock);
        FState = s ? s->FState : nullptr;
        return *this;
    }
    std::shared_ptr<TState> load() const {
        std::lock_guard<std::mutex> g(FLock);
        return FState;
    }

private:
    mutable std::mutex FLock;
    std::shared_ptr<TState> FState;
};

}  // namespace testsupport
