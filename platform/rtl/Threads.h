// Threads, the main-thread dispatcher and the plain locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Runs a call on the main thread and waits for it. The desktop program
// installs a dispatcher over its event loop; where none is installed (the
// server, tests) the call runs inline on the calling thread, one at a time.
using TMainThreadDispatcher = std::function<void(const std::function<void()>&)>;
void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher);
void RunInMainThread(const std::function<void()>& call);
// Marks the calling thread as the main thread (done by start-up).
void SetMainThreadId();
bool IsMainThread();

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
    // Joins the thread and returns ReturnValue.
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
    size_t FStackSize = 0;
    uintptr_t FHandle = 0;
    mutable std::mutex FLock;
    std::string FFatalMessage;
};

namespace SyncObjs {

// The platform's plain re-entrant lock. The global name TCriticalSection
// belongs to the suite's own named lock.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

private:
    std::recursive_mutex FMutex;
};

}  // namespace SyncObjs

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
