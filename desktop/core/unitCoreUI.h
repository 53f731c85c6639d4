// The one way in which the application core talks to the user. The core has
// no widgets: every message box, question, login prompt, busy or splash
// window and server-availability question it needs goes through these
// replaceable hooks. The desktop program installs hooks that show its themed
// dialogs; until it does (and in tests) a headless set writes each question
// to the messages log and answers as if the user had closed the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Icons of a custom message, as the themed dialog numbers them.
enum TUIMessageKind {
    umkNone = 0,
    umkWarning = 1,
    umkInformation = 2,
    umkError = 3,
    umkConfirm = 4
};

// The three forms of the server-availability question.
enum class TServerQuestion { RetryCancel, RetryAbort, Close };

struct TCoreUIHooks {
    // Shows Message under Title with the buttons of Buttons ("Yes|No|Cancel")
    // and returns the caption of the button chosen; closing the dialog without
    // a button yields CloseCaption. FocusedCaption may be empty (first button).
    std::function<std::string(const std::string& Title, const std::string& Message,
                              TUIMessageKind Kind, const std::string& Buttons,
                              const std::string& CloseCaption, const std::string& FocusedCaption)>
        ShowCustom;
    // ShowCustom for a message that holds a secret: the dialog shows Message,
    // every log gets LogText (the secret masked) instead.
    std::function<std::string(const std::string& Title, const std::string& Message,
                              const std::string& LogText, TUIMessageKind Kind,
                              const std::string& Buttons, const std::string& CloseCaption,
                              const std::string& FocusedCaption)>
        ShowCustomMasked;
    // The login prompt of an HTTP proxy or server; true when the user gave a
    // login. Login, Password and Remember are in-out.
    std::function<bool(const std::string& Caption, const std::string& Prompt, std::string& Login,
                       std::string& Password, bool& Remember)>
        AskLogin;
    std::function<void(const std::string& Text)> ShowBusy;
    std::function<void()> HideBusy;
    std::function<void(const std::string& Text)> ShowSplash;
    std::function<void()> HideSplash;
    // Diagnoses the database server and asks what to do; true for "&Retry"
    // (RetryAbort, RetryCancel); the Close form's result is not used.
    std::function<bool(TServerQuestion Kind, const std::string& Message)> AskServerAvailable;
    // Tells that the previous run did not end cleanly and offers to send the
    // developers a report; true when the user asked for it (the hook sends
    // it). The offer starts unticked: the report carries logs and settings.
    std::function<bool()> OfferPreviousSessionReport;
    // Takes the whole program off the screen for a minimise request of Form
    // (an opaque window handle of the shell), and brings Form back.
    std::function<void(void* Form)> MinimizeApplication;
    std::function<void(void* Form)> BringFormToFront;
    // Lets queued window events run while the core waits for something.
    std::function<void()> ProcessMessages;
    // A long piece of work with a progress bar and a Cancel button: Begin
    // shows it, Progress moves it and answers false once the user cancelled,
    // End takes it away. Begin and End nest.
    std::function<void(const std::string& Text)> BeginProgress;
    std::function<bool(int64_t Done, int64_t Total)> Progress;
    std::function<void()> EndProgress;
    // Applies the look named by the option "Theme" (the start-up's theme step).
    std::function<void(const std::string& Theme)> ApplyTheme;
    // The forms the editors share, made before the start-up connects to the
    // database server and freed when that fails (any exception ignored).
    std::function<void()> CreateSharedForms;
    std::function<void()> FreeSharedForms;
};

// The hooks in force. Set them from the GUI thread before the core shows
// anything; a hook left empty falls back to the headless one.
const TCoreUIHooks& CoreUI();
void SetCoreUIHooks(const TCoreUIHooks& Hooks);
// Back to the headless set.
void ResetCoreUIHooks();
TCoreUIHooks HeadlessCoreUIHooks();

// What the core calls. Each returns what the dialog gave.
std::string UIShowCustom(const std::string& Title, const std::string& Message, TUIMessageKind Kind,
                         const std::string& Buttons, const std::string& CloseCaption,
                         const std::string& FocusedCaption);
std::string UIShowCustomMasked(const std::string& Title, const std::string& Message,
                               const std::string& LogText, TUIMessageKind Kind,
                               const std::string& Buttons, const std::string& CloseCaption,
                               const std::string& FocusedCaption);
void UIShowInfo(const std::string& Message, const std::string& Button = "OK");
void UIShowWarning(const std::string& Message, const std::string& Button = "OK");
void UIShowError(const std::string& Message, const std::string& Button = "OK");
// True when the yes button was chosen.
bool UIShowConfirm(const std::string& Message, const std::string& YesCaption = "Yes",
                   const std::string& NoCaption = "No");
bool UIAskLogin(const std::string& Caption, const std::string& Prompt, std::string& Login,
                std::string& Password, bool& Remember);
void UIShowBusy(const std::string& Text);
void UIHideBusy();
void UIShowSplash(const std::string& Text);
void UIHideSplash();
// After a command the server refused busy (TakeLastBusyReason), the
// question says the server is busy with its reason, under the same
// buttons, instead of diagnosing an unavailable server.
bool UIAskServerAvailable(TServerQuestion Kind, const std::string& Message);
bool UIOfferPreviousSessionReport();
void UIMinimizeApplication(void* Form);
void UIBringFormToFront(void* Form);
void UIProcessMessages();
void UIBeginProgress(const std::string& Text);
// False once the user cancelled the work.
bool UIProgress(int64_t Done, int64_t Total);
void UIEndProgress();
void UIApplyTheme(const std::string& Theme);
void UICreateSharedForms();
void UIFreeSharedForms();
