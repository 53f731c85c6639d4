/*
 * Connects the core's user interface hooks to the themed dialogs and to Qt's windows.
 * InstallThemedCoreUI fills one TCoreUIHooks with small lambdas and hands it over in a single call
 * at the end. The busy, progress, splash, theme and window hooks do their work through
 * RunInMainThread, because Qt widgets may be used only on the main thread. SharedFormsHooks must
 * be filled before the install, since its two members are copied at that moment.
 */
#include "desktop/shell/unitThemedCoreUI.h"

#include <QApplication>
#include <QWidget>
#include <climits>
#include <memory>

#include "base/controls/TBYDialogs.h"
#include "base/controls/TBYTheme.h"
#include "base/controls/unitAppBusy.h"
#include "base/controls/unitDlgAuthorization.h"
#include "base/controls/unitSplash.h"
#include "base/controls/unitStdMessages.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/shell/unitServerCheck.h"
#include "platform/rtl/Threads.h"

namespace {

// The core numbers its icons differently from the themed dialog.
uint8_t DialogKind(TUIMessageKind k) {
    // A kind without a case of its own, such as one added to the core later, is shown as
    // information.
    switch (k) {
        case umkWarning:
            return dkWarning;
        case umkError:
            return dkError;
        case umkConfirm:
            return dkConfirmation;
        default:
            return dkInformation;
    }
}

std::unique_ptr<TfrmSplash>& Splash() {
    // The one owner of the splash form, empty until ShowSplash fills it and again after
    // HideSplash.
    static std::unique_ptr<TfrmSplash> splash;
    return splash;
}

}  // namespace

TSharedFormsHooks& SharedFormsHooks() {
    static TSharedFormsHooks hooks;
    return hooks;
}

void ApplyThemeByName(const std::string& Theme) {
    // An unknown name falls back to "Default"; the switch repaints the
    // controls, the record their colours come from is refilled after it.
    SetCurrentTBXTheme(Theme);
    UpdateTBYThemeInfo(TBYThemeInfo());
}

void InstallThemedCoreUI() {
    TCoreUIHooks h;
    h.ShowCustom = [](const std::string& Title, const std::string& Message, TUIMessageKind Kind,
                      const std::string& Buttons, const std::string& CloseCaption,
                      const std::string& FocusedCaption) {
        std::string chosen;
        ShowCustom(Title, Message, DialogKind(Kind), Buttons, CloseCaption, FocusedCaption, chosen);
        return chosen;
    };
    h.ShowCustomMasked = [](const std::string& Title, const std::string& Message,
                            const std::string& LogText, TUIMessageKind Kind,
                            const std::string& Buttons, const std::string& CloseCaption,
                            const std::string& FocusedCaption) {
        std::string chosen;
        ShowCustomMasked(Title, Message, LogText, DialogKind(Kind), Buttons, CloseCaption,
                         FocusedCaption, chosen);
        return chosen;
    };
    h.AskLogin = [](const std::string& Caption, const std::string& Prompt, std::string& Login,
                    std::string& Password, bool& Remember) {
        return ShowAuthorizationDialog(Caption, Prompt, Login, Password, Remember);
    };
    h.ShowBusy = [](const std::string& Text) {
        // Text is captured by reference, so this relies on RunInMainThread returning only after
        // the inner call has run. The other hooks that capture by reference need the same.
        RunInMainThread([&] { dlgAppBusy()->BeginBusy(Text, false, 0); });
    };
    h.HideBusy = [] { RunInMainThread([] { dlgAppBusy()->EndBusy(); }); };
    h.ShowSplash = [](const std::string& Text) {
        RunInMainThread([&] {
            // A repeated call keeps the form and only changes its message. With an empty Text the
            // form is made but no message is passed to it.
            if (!Splash()) Splash() = std::make_unique<TfrmSplash>();
            if (!Text.empty()) Splash()->ShowConvertingMessage(QString::fromStdString(Text));
        });
    };
    h.HideSplash = [] { RunInMainThread([] { Splash().reset(); }); };
    // The question comes with its diagnosis: service, status report, restart.
    h.AskServerAvailable = [](TServerQuestion Kind, const std::string& Message) {
        switch (Kind) {
            case TServerQuestion::RetryCancel:
                return AskServerAvailableRetryCancel("", Message, "", "", "", "");
            case TServerQuestion::RetryAbort:
                return AskServerAvailableRetryAbort("", Message, "", "", "", "");
            case TServerQuestion::Close:
                // The function called for this kind returns nothing, so the hook supplies the
                // answer false itself.
                AskServerAvailableClose("", Message, "", "", "", "");
                return false;
        }
        return false;
    };
    h.OfferPreviousSessionReport = [] { return OfferPreviousSessionReport(); };
    h.MinimizeApplication = [](void*) {
        RunInMainThread([] {
            // Hidden windows are in this list too, and showMinimized would make them visible as
            // minimized ones, hence the test.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) w->showMinimized();
        });
    };
    h.BringFormToFront = [](void* Form) {
        RunInMainThread([Form] {
            // The cast from void* adjusts no address, so the caller must have passed a QWidget
            // pointer; a pointer to another base of the form would be misread.
            auto* w = static_cast<QWidget*>(Form);
            if (!w) return;
            // Raising a window does not bring it back from the minimized state, so it is restored
            // first.
            if (w->isMinimized()) w->showNormal();
            w->raise();
            w->activateWindow();
        });
    };
    h.ProcessMessages = [] {
        // On any other thread this does nothing. On the main thread, pending event handlers run
        // inside the call, so callers must be ready for their state to change.
        if (IsMainThread()) QApplication::processEvents();
    };
    h.BeginProgress = [](const std::string& Text) {
        RunInMainThread([&] { dlgAppBusy()->BeginBusy(Text, true, 0); });
    };
    h.Progress = [](int64_t Done, int64_t Total) {
        bool goOn = true;
        RunInMainThread([&] {
            // The bar counts in 32 bits; large totals are scaled down together.
            while (Total > INT32_MAX) {
                // Halving both keeps their ratio: 2,500,000,000 of 5,000,000,000 becomes
                // 625,000,000 of 1,250,000,000 after two rounds, still one half and now within 32
                // bits.
                Total /= 2;
                Done /= 2;
            }
            dlgAppBusy()->SetProgress(int32_t(Done), int32_t(Total), true);
            // Read after SetProgress and still on the main thread; false tells the caller to stop
            // its work.
            goOn = !dlgAppBusy()->Cancelled;
        });
        return goOn;
    };
    h.EndProgress = [] { RunInMainThread([] { dlgAppBusy()->EndBusy(); }); };
    h.ApplyTheme = [](const std::string& Theme) {
        RunInMainThread([&] { ApplyThemeByName(Theme); });
    };
    // These are copies, so a later change to SharedFormsHooks does not reach the core until the
    // install is run again.
    h.CreateSharedForms = SharedFormsHooks().Create;
    h.FreeSharedForms = SharedFormsHooks().Free;
    SetCoreUIHooks(h);
}
