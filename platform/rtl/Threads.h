// Threads, the main-thread dispatcher and the plain locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/rtl/ThreadAnnotations.h"

// Runs a call on the main thread and waits for it. The desktop program
// installs a dispatcher over its event loop; where none is installed (the
// server, tests) the call runs inline on the calling thread, one at a time.
using TMainThreadDispatcher = std::function<void(const std::function<void()>&)>;
void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher);
void RunInMainThread(const std::function<void()>& call);
// Marks the calling thread as the main thread (done by start-up).
void SetMainThreadId();
bool IsMainThread();

// A dispatcher that queues the call for the main thread and waits until the
// main thread has run it (an exception thrown by the call reaches the
// caller). Wake is called once per queued call, on the calling thread, so
// that the main thread's event loop comes round to CheckSynchronize (a GUI
// posts itself an event there). Besides its event loop the main thread also
// runs queued calls while it waits in TThread::WaitFor, so a worker that
// waits for the main thread never deadlocks a main thread that waits for it.
TMainThreadDispatcher MakeQueuedDispatcher(std::function<void()> Wake);
// Runs the queued synchronised calls on the main thread, waiting up to
// TimeoutMs for one to arrive; true when at least one ran. Does nothing off
// the main thread.
bool CheckSynchronize(int32_t TimeoutMs = 0);

// A worker thread: Execute runs on its own std::thread once Start is called
// (or at once when not created suspended). The destructor asks the thread to
// end and joins it; a derived class whose Execute reads its own members must
// call Terminate and WaitFor in its own destructor.
class TThread {
public:
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Resume() { Start(); }
    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Finished() const { return FFinished.load(); }
    bool Started() const { return FStarted; }
    // Joins the thread and returns ReturnValue. On the main thread the
    // queued synchronised calls keep running while it waits.
    int WaitFor();
    int ReturnValue() const { return FReturnValue.load(); }
    void SetReturnValue(int v) { FReturnValue.store(v); }
    // The exception text when Execute ended with an exception, else empty.
    std::string FatalExceptionMessage() const;
    std::function<void(TThread*)> OnTerminate;  // runs through Synchronize

    // Stack size for threads of this object; 0 means the system's default.
    void SetStackSize(size_t bytes) { FStackSize = bytes; }

protected:
    virtual void Execute() = 0;
    void Synchronize(const std::function<void()>& call) { RunInMainThread(call); }

private:
    static void* Entry(void* self);
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<int> FReturnValue{0};
    bool FStarted = false;
    bool FJoined = false;
    bool FExited = false;  // Entry has returned; guarded by the sync queue's lock
    size_t FStackSize = 0;
    uintptr_t FHandle = 0;
    mutable std::mutex FLock;
    std::string FFatalMessage;
};

namespace SyncObjs {

// The platform's plain re-entrant lock. The global name TCriticalSection
// belongs to the suite's own named lock.
class CAPABILITY("mutex") TCriticalSection {
public:
    void Enter() ACQUIRE() { FMutex.lock(); }
    void Leave() RELEASE() { FMutex.unlock(); }
    bool TryEnter() TRY_ACQUIRE(true) { return FMutex.try_lock(); }
    void Acquire() ACQUIRE() { Enter(); }
    void Release() RELEASE() { Leave(); }
    // For std::lock_guard and std::unique_lock.
    void lock() ACQUIRE() { Enter(); }
    void unlock() RELEASE() { Leave(); }
    bool try_lock() TRY_ACQUIRE(true) { return TryEnter(); }

private:
    std::recursive_mutex FMutex;
};

}  // namespace SyncObjs

namespace std {
MV_ANNOTATED_LOCK_GUARD(SyncObjs::TCriticalSection);
}

// An event that threads wait for (manual or automatic reset).
class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : FManualReset(manualReset), FSignaled(initialState) {}
    void SetEvent();
    void ResetEvent();
    // True when signalled within the time (ms; UINT32_MAX waits forever).
    bool WaitFor(uint32_t timeoutMs);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FManualReset;
    bool FSignaled;
};
