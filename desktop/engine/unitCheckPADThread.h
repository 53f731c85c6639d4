// The validator's worker: checks one profile against the PAD rules of the
// field-definition tree by running the rules' check templates through its
// own template processor. Each template run prints issue rows (sections of
// multi-section options text); the thread hands them, with progress and log
// lines, to its owner through callbacks that run in the GUI thread while the
// worker waits. One run at a time; between runs the worker sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/unitDataList.h"
#include "base/unitOptionsList.h"
#include "desktop/engine/unitTmlProcessor.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Threads.h"

class TCheckPADThread;

using TCheckPADStartEvent = std::function<void(TCheckPADThread* Sender, TDataList* DataList,
                                               TOptionsList* Profile, TStringList* FieldsList)>;
using TCheckPADProgressEvent =
    std::function<void(TCheckPADThread* Sender, int32_t Position, int32_t Max)>;
using TCheckPADIssuesEvent = std::function<void(TCheckPADThread* Sender, TMultiOptions* Issues)>;
using TCheckPADNotifyEvent = std::function<void(TCheckPADThread* Sender)>;
using TCheckPADLogEvent =
    std::function<void(const std::u16string& Str, int32_t Kind, bool NewLine)>;

// The text the failure row of an engine failure carries.
inline constexpr const char* CheckPADEngineFailureText =
    "The Validator engine has caused an exception and cannot continue.";

// Once per process: the script API's import groups, and the application
// core's services the engine's hooks stand for (text spinning, the XML error
// box). Called by the thread's constructor.
void InitCheckPADEngine();

class TCheckPADThread : public TThread {
public:
    TCheckPADThread();
    // Cancels a run, wakes the worker for termination and joins it. The
    // owner destroys the thread from the GUI thread only while it is idle or
    // after OnDone; a run is cancelled first, so that wait is short.
    ~TCheckPADThread() override;

    // A deep copy of Tree becomes the rules tree; field captions below
    // "ProfileEditor" nodes are collected into the caption list (when set).
    void SetCheckTemplate(const TDataList* Tree);
    // 1 when a run is going on (nothing changes); else the field list becomes
    // a copy of Fields (empty when none: every field), the worker is woken and
    // 0 is returned; -1 when the list cannot be taken.
    int32_t Start(const TStringList* Fields);
    // Stops the run before its next field; a running script or download of
    // the current template ends at its next step as well.
    void Cancel();
    // A boolean is stored as "TRUE"/"FALSE", anything else as its text.
    void SetVariable(const std::string& Name, const std::string& Value);
    void SetVariable(const std::string& Name, bool Value);
    void SetVariable(const std::string& Name, const char* Value) {
        SetVariable(Name, std::string(Value));
    }
    void SetVariable(const std::string& Name, int32_t Value) {
        SetVariable(Name, std::to_string(Value));
    }
    void SetVariable(const std::string& Name, int64_t Value) {
        SetVariable(Name, std::to_string(Value));
    }
    // The processor's variables as the last run left them (valid in OnDone).
    TOptionsList* GetVariables();

    // Profile fields whose values must never leave the thread in clear text:
    // in log lines, issue rows and the dump they read "***". Filled at
    // creation from the core's enciphered fields ("=*" in the name space).
    void SetSecretFields(const std::set<std::string>& Fields);

    std::string Language;
    bool Cancelled() const { return FCancelled.load(); }
    bool Completed() const { return FCompleted.load(); }
    bool IsIdle() const { return FState.load() == stIdle; }
    TMultiOptions* FieldAlternatives() { return FAlternatives.get(); }
    TDataList* RulesTree() { return FRules.get(); }
    const std::string& UIN() const { return FUIN; }

    TCheckPADStartEvent OnPrepare;
    TCheckPADProgressEvent OnProgress;
    TCheckPADIssuesEvent OnIssues;
    TCheckPADNotifyEvent OnDone;
    TCheckPADLogEvent OnLog;
    TOptionsList* CaptionList = nullptr;  // not owned

    // Where "checkpad.dump" is written; the user's temporary folder by default.
    std::string DumpFolder;
    std::string DumpFileName() const;

protected:
    void Execute() override;

private:
    enum { stIdle = 0, stRunning = 1, stEnded = 2 };
    void RunOnce();
    // Runs one template; false after an engine failure (its row delivered).
    bool RunTemplate(const std::string& Path, const std::string& FailureField);
    void ReadIssueRows();
    void KeepDump();
    void DeliverIssues();
    void SyncLog(const std::u16string& Str, int32_t Kind, bool NewLine);
    void SyncProgress(int32_t Position, int32_t Max);
    void SyncCall(const std::function<void()>& Call);
    void CheckCancelVariable();
    std::string MaskSecrets(const std::string& Text) const;
    void WriteDump();

    std::string FUIN;
    std::unique_ptr<TStringList> FDump;
    std::unique_ptr<TDataList> FRules;
    std::unique_ptr<TOptionsList> FProfile;
    std::unique_ptr<TMultiOptions> FIssues;
    std::unique_ptr<TStringList> FFields;
    std::unique_ptr<TTmlProcessor> FProcessor;
    std::unique_ptr<TOptionsList> FExtraVars;
    std::unique_ptr<TMultiOptions> FAlternatives;
    std::set<std::string> FSecretFields;

    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FStopNow{false};  // the user's Stop: also ends the running template
    std::atomic<bool> FCompleted{false};
    std::atomic<int> FState{stIdle};
    TEvent FWake{false, false};
    // The run control of the template run going on, so that Cancel from the
    // GUI thread also stops a script or a download in the middle.
    std::mutex FControlLock;
    std::shared_ptr<TTmlRunControl> FControl;
    bool FLastRunFailed = false;
};
