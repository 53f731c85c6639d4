/*
 * Routes each dialog, progress and window request of the core through one replaceable table of
 * functions. The table starts out as the headless set, so the UI functions work before a GUI has
 * installed anything. SetCoreUIHooks replaces the whole table and fills its gaps from a fresh
 * headless set; ResetCoreUIHooks puts that set back. Both hold a lock while they write, but CoreUI
 * returns a plain reference without it, so hooks belong in place before other threads call. Most
 * UI functions just forward, while the message helpers build on UIShowCustom and
 * UIAskServerAvailable may replace its question with a busy message.
 */
#include "desktop/core/unitCoreUI.h"

#include <mutex>

#include "base/unitLog.h"
#include "common/unitCommandProtocol.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const MessagesLog = "messages.log";

// A function-local static is built on first use, so the lock is ready even for calls made during
// static initialization.
std::mutex& HooksLock() {
    static std::mutex m;
    return m;
}

// The first call fills the table, whichever function makes it, so no caller meets an unset hook.
TCoreUIHooks& Hooks() {
    static TCoreUIHooks hooks = HeadlessCoreUIHooks();
    return hooks;
}

// The first caption of a "|"-separated list.
std::string FirstCaption(const std::string& Buttons) {
    // "Yes|No" gives "Yes"; a text without a bar is one caption and comes back whole.
    const size_t bar = Buttons.find('|');
    return bar == std::string::npos ? Buttons : Buttons.substr(0, bar);
}

}  // namespace

TCoreUIHooks HeadlessCoreUIHooks() {
    TCoreUIHooks h;
    // Nobody can answer: the dialog counts as closed, which is the choice every
    // question of the core treats as the careful one (no, cancel, abort).
    h.ShowCustom = [](const std::string& Title, const std::string& Message, TUIMessageKind,
                      const std::string& Buttons, const std::string& CloseCaption,
                      const std::string&) {
        WriteLog(MessagesLog, "Headless " + Title + ": " + Message + " (" + Buttons + ")");
        // A close caption of "No" answers "No". Without one, a lone "OK" is answered "OK", since
        // there is nothing to choose, but "Yes|No" yields an empty string that matches neither
        // button.
        const std::string answer = CloseCaption.empty() && Buttons.find('|') == std::string::npos
                                       ? FirstCaption(Buttons)
                                       : CloseCaption;
        WriteLog(MessagesLog, "Headless " + Title + ": " + answer);
        return answer;
    };
    // The message parameter has no name here, so its secret cannot slip into the log; LogText is
    // written in its place.
    h.ShowCustomMasked = [](const std::string& Title, const std::string&,
                            const std::string& LogText, TUIMessageKind, const std::string& Buttons,
                            const std::string& CloseCaption, const std::string&) {
        WriteLog(MessagesLog, "Headless " + Title + ": " + LogText + " (" + Buttons + ")");
        const std::string answer = CloseCaption.empty() && Buttons.find('|') == std::string::npos
                                       ? FirstCaption(Buttons)
                                       : CloseCaption;
        WriteLog(MessagesLog, "Headless " + Title + ": " + answer);
        return answer;
    };
    // Leaves login, password and the remember flag untouched. The false result makes
    // HTTPAuthCallback report that there is no login to try.
    h.AskLogin = [](const std::string& Caption, const std::string& Prompt, std::string&,
                    std::string&, bool&) {
        WriteLog(MessagesLog, "Headless login: " + Caption + " " + Prompt + " (cancelled)");
        return false;
    };
    h.ShowBusy = [](const std::string& Text) { WriteLog(MessagesLog, "Busy: " + Text); };
    h.HideBusy = [] {};
    h.ShowSplash = [](const std::string&) {};
    h.HideSplash = [] {};
    // False stands for not retrying, so code that repeats while the answer is true comes to an end
    // when nobody is there.
    h.AskServerAvailable = [](TServerQuestion, const std::string& Message) {
        WriteLog(MessagesLog, "Headless server question: " + Message + " (cancelled)");
        return false;
    };
    h.OfferPreviousSessionReport = [] {
        WriteLog(MessagesLog, "Headless previous-session report offer (not sent)");
        return false;
    };
    // These hooks do nothing but must exist, because calling an empty std::function throws
    // std::bad_function_call.
    h.MinimizeApplication = [](void*) {};
    h.BringFormToFront = [](void*) {};
    h.ProcessMessages = [] {};
    h.BeginProgress = [](const std::string& Text) { WriteLog(MessagesLog, "Progress: " + Text); };
    // True means carry on; false would tell the caller that the user had cancelled.
    h.Progress = [](int64_t, int64_t) { return true; };
    h.EndProgress = [] {};
    h.ApplyTheme = [](const std::string&) {};
    h.CreateSharedForms = [] {};
    h.FreeSharedForms = [] {};
    return h;
}

const TCoreUIHooks& CoreUI() {
    return Hooks();
}

void SetCoreUIHooks(const TCoreUIHooks& NewHooks) {
    std::lock_guard<std::mutex> lock(HooksLock());
    const TCoreUIHooks headless = HeadlessCoreUIHooks();
    TCoreUIHooks& h = Hooks();
    // The old table is overwritten as a whole. A hook missing from NewHooks therefore becomes the
    // headless one, not the one installed before, so a partial set cannot be layered on an earlier
    // one.
    h = NewHooks;
    if (!h.ShowCustom) h.ShowCustom = headless.ShowCustom;
    // Never the plain ShowCustom: it may log the secret the message holds.
    if (!h.ShowCustomMasked) h.ShowCustomMasked = headless.ShowCustomMasked;
    if (!h.AskLogin) h.AskLogin = headless.AskLogin;
    if (!h.ShowBusy) h.ShowBusy = headless.ShowBusy;
    if (!h.HideBusy) h.HideBusy = headless.HideBusy;
    if (!h.ShowSplash) h.ShowSplash = headless.ShowSplash;
    if (!h.HideSplash) h.HideSplash = headless.HideSplash;
    if (!h.AskServerAvailable) h.AskServerAvailable = headless.AskServerAvailable;
    if (!h.OfferPreviousSessionReport)
        h.OfferPreviousSessionReport = headless.OfferPreviousSessionReport;
    if (!h.MinimizeApplication) h.MinimizeApplication = headless.MinimizeApplication;
    if (!h.BringFormToFront) h.BringFormToFront = headless.BringFormToFront;
    if (!h.ProcessMessages) h.ProcessMessages = headless.ProcessMessages;
    if (!h.BeginProgress) h.BeginProgress = headless.BeginProgress;
    if (!h.Progress) h.Progress = headless.Progress;
    if (!h.EndProgress) h.EndProgress = headless.EndProgress;
    if (!h.ApplyTheme) h.ApplyTheme = headless.ApplyTheme;
    if (!h.CreateSharedForms) h.CreateSharedForms = headless.CreateSharedForms;
    if (!h.FreeSharedForms) h.FreeSharedForms = headless.FreeSharedForms;
}

void ResetCoreUIHooks() {
    std::lock_guard<std::mutex> lock(HooksLock());
    Hooks() = HeadlessCoreUIHooks();
}

std::string UIShowCustom(const std::string& Title, const std::string& Message, TUIMessageKind Kind,
                         const std::string& Buttons, const std::string& CloseCaption,
                         const std::string& FocusedCaption) {
    // The answer is the caption itself, so callers compare it with the exact text they passed in
    // Buttons.
    return CoreUI().ShowCustom(Title, Message, Kind, Buttons, CloseCaption, FocusedCaption);
}

std::string UIShowCustomMasked(const std::string& Title, const std::string& Message,
                               const std::string& LogText, TUIMessageKind Kind,
                               const std::string& Buttons, const std::string& CloseCaption,
                               const std::string& FocusedCaption) {
    return CoreUI().ShowCustomMasked(Title, Message, LogText, Kind, Buttons, CloseCaption,
                                     FocusedCaption);
}

// The one caption serves as button, close answer and focus, so pressing it and closing the dialog
// come to the same, and the answer is dropped.
void UIShowInfo(const std::string& Message, const std::string& Button) {
    UIShowCustom("Information", Message, umkInformation, Button, Button, Button);
}

void UIShowWarning(const std::string& Message, const std::string& Button) {
    UIShowCustom("Warning", Message, umkWarning, Button, Button, Button);
}

void UIShowError(const std::string& Message, const std::string& Button) {
    UIShowCustom("Error", Message, umkError, Button, Button, Button);
}

// Closing the dialog gives NoCaption and so counts as no. The two captions must differ: with equal
// ones each answer would read as yes.
bool UIShowConfirm(const std::string& Message, const std::string& YesCaption,
                   const std::string& NoCaption) {
    return UIShowCustom("Confirm", Message, umkConfirm, YesCaption + "|" + NoCaption, NoCaption,
                        std::string()) == YesCaption;
}

bool UIAskLogin(const std::string& Caption, const std::string& Prompt, std::string& Login,
                std::string& Password, bool& Remember) {
    // The three references go straight to the hook, which may change them; use them as a new login
    // only after true.
    return CoreUI().AskLogin(Caption, Prompt, Login, Password, Remember);
}

void UIShowBusy(const std::string& Text) {
    CoreUI().ShowBusy(Text);
}
void UIHideBusy() {
    CoreUI().HideBusy();
}
void UIShowSplash(const std::string& Text) {
    CoreUI().ShowSplash(Text);
}
void UIHideSplash() {
    CoreUI().HideSplash();
}
bool UIAskServerAvailable(TServerQuestion Kind, const std::string& Message) {
    // A server that answered busy runs and is reached: the diagnosis of an
    // unavailable one would send the user after a fault that is not there.
    const std::string reason = TakeLastBusyReason();
    // With no busy reason the server may really be unreachable, so the hook makes its diagnosis.
    // Otherwise the question is built here, and the AskServerAvailable hook is not called.
    if (reason.empty()) return CoreUI().AskServerAvailable(Kind, Message);
    const std::string other = Kind == TServerQuestion::RetryAbort    ? "Abort"
                              : Kind == TServerQuestion::RetryCancel ? "Cancel"
                                                                     : "Close";
    const std::string text = Message + "\r\n\r\nThe database server is busy (" + reason +
                             ").\r\nIt is running, but took nothing of the request: what you "
                             "have\r\nis kept. Try again in a moment.";
    // RetryAbort shows "Retry|Abort", and closing it answers "Abort", hence false. The Close form
    // has no Retry button, so its result is false whatever the user does.
    return UIShowCustom("Server busy", text, umkWarning,
                        other == "Close" ? other : "Retry|" + other, other, "") == "Retry";
}
bool UIOfferPreviousSessionReport() {
    return CoreUI().OfferPreviousSessionReport();
}
void UIMinimizeApplication(void* Form) {
    CoreUI().MinimizeApplication(Form);
}
void UIBringFormToFront(void* Form) {
    CoreUI().BringFormToFront(Form);
}
// For loops that wait on the GUI thread: HTTPAuthCallback calls it between short sleeps, so that
// the open login dialog can still react.
void UIProcessMessages() {
    CoreUI().ProcessMessages();
}

void UIBeginProgress(const std::string& Text) {
    CoreUI().BeginProgress(Text);
}

// The work is not stopped from here; the caller has to check the result and end its own loop.
bool UIProgress(int64_t Done, int64_t Total) {
    return CoreUI().Progress(Done, Total);
}

void UIEndProgress() {
    CoreUI().EndProgress();
}

// The name is handed on unchecked, so dealing with an unknown theme is up to the installed hook.
void UIApplyTheme(const std::string& Theme) {
    CoreUI().ApplyTheme(Theme);
}

void UICreateSharedForms() {
    CoreUI().CreateSharedForms();
}

// Does nothing under the headless set, as does its counterpart UICreateSharedForms, so a run
// without a GUI can call both.
void UIFreeSharedForms() {
    CoreUI().FreeSharedForms();
}
