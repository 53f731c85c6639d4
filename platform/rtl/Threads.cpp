/*
 * Runs worker threads on pthreads and lets them hand calls to the main thread. With a dispatcher
 * from MakeQueuedDispatcher installed, a worker's call goes into one shared queue and the worker
 * sleeps until the main thread has run it, in CheckSynchronize or while waiting in
 * TThread::WaitFor. Without a dispatcher the call runs on the calling thread under a lock. A
 * thread's end is announced through the same queue, so one wait covers both calls and exits.
 * TEvent stands apart with its own lock and condition.
 */
#include "platform/rtl/Threads.h"

#include <pthread.h>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"

namespace {

std::mutex gDispatcherLock;
TMainThreadDispatcher gDispatcher;
// Recursive, so that a call running under it may use RunInMainThread again on the same thread
// without blocking itself.
std::recursive_mutex gInlineLock;
std::thread::id gMainThreadId = std::this_thread::get_id();

// Calls waiting for the main thread. One lock and two conditions: Work wakes
// the main thread (a call queued or a thread ended), Done wakes the callers.
struct TSyncItem {
    std::function<void()> Call;
    std::exception_ptr Error;
    bool Done = false;
};
struct TSyncQueue {
    std::mutex Lock;
    std::condition_variable Work, Done;
    std::deque<std::shared_ptr<TSyncItem>> Items;
};
TSyncQueue& SyncQueue() {
    static TSyncQueue q;
    return q;
}

// Runs what is queued now; the lock is held on entry and on return.
bool RunQueued(std::unique_lock<std::mutex>& guard) {
    TSyncQueue& q = SyncQueue();
    bool ran = false;
    while (!q.Items.empty()) {
        std::shared_ptr<TSyncItem> item = q.Items.front();
        // The item leaves the queue before its call runs, so a nested CheckSynchronize cannot run
        // it twice. The lock is dropped for the call so that other threads can queue meanwhile,
        // and the loop then picks up what they added.
        q.Items.pop_front();
        guard.unlock();
        try {
            item->Call();
        } catch (...) {
            item->Error = std::current_exception();
        }
        guard.lock();
        // Done changes under the lock the callers test it with, so no wake-up is missed. The
        // callers share one condition, hence notify_all.
        item->Done = true;
        ran = true;
        q.Done.notify_all();
    }
    return ran;
}

}  // namespace

TMainThreadDispatcher MakeQueuedDispatcher(std::function<void()> Wake) {
    return [Wake = std::move(Wake)](const std::function<void()>& call) {
        if (IsMainThread()) {
            call();
            return;
        }
        TSyncQueue& q = SyncQueue();
        auto item = std::make_shared<TSyncItem>();
        item->Call = call;
        {
            std::lock_guard<std::mutex> guard(q.Lock);
            q.Items.push_back(item);
            q.Work.notify_all();
        }
        // Comes after the item is queued, so the main thread finds it when woken, and outside the
        // lock, which CheckSynchronize needs.
        if (Wake) Wake();
        std::unique_lock<std::mutex> guard(q.Lock);
        q.Done.wait(guard, [&] { return item->Done; });
        if (item->Error) std::rethrow_exception(item->Error);
    };
}

bool CheckSynchronize(int32_t TimeoutMs) {
    if (!IsMainThread()) return false;
    TSyncQueue& q = SyncQueue();
    std::unique_lock<std::mutex> guard(q.Lock);
    if (q.Items.empty() && TimeoutMs > 0)
        q.Work.wait_for(guard, std::chrono::milliseconds(TimeoutMs),
                        [&] { return !q.Items.empty(); });
    return RunQueued(guard);
}

void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher) {
    std::lock_guard<std::mutex> guard(gDispatcherLock);
    gDispatcher = std::move(dispatcher);
}

void RunInMainThread(const std::function<void()>& call) {
    TMainThreadDispatcher dispatcher;
    {
        std::lock_guard<std::mutex> guard(gDispatcherLock);
        // Copied so that the dispatcher runs without the lock; it may block until the call is done
        // and would hold up other threads.
        dispatcher = gDispatcher;
    }
    if (dispatcher && !IsMainThread()) {
        dispatcher(call);
        return;
    }
    // No event loop: synchronised calls still run one at a time.
    std::lock_guard<std::recursive_mutex> guard(gInlineLock);
    call();
}

void SetMainThreadId() {
    gMainThreadId = std::this_thread::get_id();
}
bool IsMainThread() {
    return std::this_thread::get_id() == gMainThreadId;
}

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Start();
}

TThread::~TThread() {
    Terminate();
    if (FStarted && !FJoined) WaitFor();
}

void TThread::Start() {
    if (FStarted) return;
    FStarted = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (FStackSize > 0) pthread_attr_setstacksize(&attr, FStackSize);
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, &TThread::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Cleared again so that a later Start can retry and the destructor does not join a thread
        // that was never created.
        FStarted = false;
        throw EThread("Thread creation error: " + SysErrorMessage(rc));
    }
    FHandle = static_cast<uintptr_t>(handle);
}

void* TThread::Entry(void* self) {
    auto* t = static_cast<TThread*>(self);
    try {
        t->Execute();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(t->FLock);
        t->FFatalMessage = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> guard(t->FLock);
        t->FFatalMessage = "unknown exception";
    }
    // Set after a fatal message is stored but before OnTerminate runs, so Finished is already true
    // inside that handler.
    t->FFinished.store(true);
    if (t->OnTerminate) {
        try {
            t->Synchronize([t] { t->OnTerminate(t); });
        } catch (...) {}
    }
    TSyncQueue& q = SyncQueue();
    std::lock_guard<std::mutex> guard(q.Lock);
    // Must come after OnTerminate: the main thread's WaitFor stops serving the queue once it sees
    // this, and a handler still queued would leave both threads waiting.
    t->FExited = true;
    q.Work.notify_all();
    return nullptr;
}

int TThread::WaitFor() {
    if (FStarted && !FJoined) {
        if (IsMainThread()) {
            // The thread may be waiting for the main thread (Synchronize,
            // OnTerminate): keep serving it until it has left Execute.
            TSyncQueue& q = SyncQueue();
            std::unique_lock<std::mutex> guard(q.Lock);
            for (;;) {
                RunQueued(guard);
                if (FExited) break;
                q.Work.wait(guard, [&] { return FExited || !q.Items.empty(); });
            }
        }
        pthread_join(static_cast<pthread_t>(FHandle), nullptr);
        // A thread may be joined only once; later calls just return the value.
        FJoined = true;
    }
    return FReturnValue.load();
}

std::string TThread::FatalExceptionMessage() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FFatalMessage;
}

void TEvent::SetEvent() {
    std::lock_guard<std::mutex> guard(FLock);
    FSignaled = true;
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> guard(FLock);
    FSignaled = false;
}

bool TEvent::WaitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(FLock);
    auto ready = [this] { return FSignaled; };
    bool ok;
    if (timeoutMs == UINT32_MAX) {
        FCond.wait(guard, ready);
        ok = true;
    } else {
        ok = FCond.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
    }
    // An automatic event is used up by the waiter that got through, still under the lock, so two
    // SetEvent calls before a wait let only one waiter pass.
    if (ok && !FManualReset) FSignaled = false;
    return ok;
}
