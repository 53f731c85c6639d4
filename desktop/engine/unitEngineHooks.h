// What the engine needs from the program around it and cannot decide itself:
// dialogs (the desktop installs its themed ones, tests install answers) and
// the limits that keep a template run bounded. Each hook has a safe default,
// so the engine runs headless: a dialog that nobody answers is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A save-file question: FileName is the suggested name, DefaultExt the
// extension added to a name without one, Filter "*.ext|*.ext". The dialog asks
// before overwriting and wants an existing folder. True with Chosen filled
// when the user confirmed.
struct TSaveDialogRequest {
    std::string FileName;
    std::string DefaultExt;
    std::string Filter;
};
using TSaveDialogHook = std::function<bool(const TSaveDialogRequest& Request, std::string& Chosen)>;

// Installs the save dialog (nullptr restores the default, which cancels).
// The engine calls it on the main thread through the dispatcher.
void SetEngineSaveDialogHook(TSaveDialogHook Hook);
bool EngineAskSaveFileName(const TSaveDialogRequest& Request, std::string& Chosen);

// Largest output one template run may produce; past it the run fails with a
// clear error instead of growing memory without bound. 64 MiB by default.
int64_t GetTmlOutputLimit();
void SetTmlOutputLimit(int64_t Bytes);
