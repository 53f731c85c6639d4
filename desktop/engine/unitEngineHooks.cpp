/*
 * Holds the process-wide save-dialog callback, guarded by a mutex, and the output limit, an atomic
 * that is read without that lock.
 */
#include "desktop/engine/unitEngineHooks.h"

#include <atomic>
#include <mutex>

#include "platform/rtl/Threads.h"

namespace {

std::mutex GHookLock;
TSaveDialogHook GSaveDialog;
std::atomic<int64_t> GOutputLimit{64LL * 1024 * 1024};

}  // namespace

void SetEngineSaveDialogHook(TSaveDialogHook Hook) {
    std::lock_guard<std::mutex> g(GHookLock);
    GSaveDialog = std::move(Hook);
}

bool EngineAskSaveFileName(const TSaveDialogRequest& Request, std::string& Chosen) {
    TSaveDialogHook hook;
    {
        // The hook is copied so that the lock is free while the dialog is open;
        // SetEngineSaveDialogHook would otherwise block until the user answers.
        std::lock_guard<std::mutex> g(GHookLock);
        hook = GSaveDialog;
    }
    if (!hook) return false;
    bool ok = false;
    std::string name;
    // Dialogs belong to the GUI thread; a worker waits for the answer.
    RunInMainThread([&] { ok = hook(Request, name); });
    if (ok) Chosen = name;
    return ok;
}

int64_t GetTmlOutputLimit() {
    return GOutputLimit.load();
}

void SetTmlOutputLimit(int64_t Bytes) {
    // Zero or a negative size becomes 1, so the stored limit stays positive.
    GOutputLimit.store(Bytes > 0 ? Bytes : 1);
}
