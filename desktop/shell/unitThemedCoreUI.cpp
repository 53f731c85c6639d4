#include "desktop/shell/unitThemedCoreUI.h"

#include <QApplication>
#include <QWidget>
#include <memory>

#include "base/controls/TBYDialogs.h"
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
    static std::unique_ptr<TfrmSplash> splash;
    return splash;
}

}  // namespace

void InstallThemedCoreUI() {
    TCoreUIHooks h;
    h.ShowCustom = [](const std::string& Title, const std::string& Message, TUIMessageKind Kind,
                      const std::string& Buttons, const std::string& CloseCaption,
                      const std::string& FocusedCaption) {
        std::string chosen;
        ShowCustom(Title, Message, DialogKind(Kind), Buttons, CloseCaption, FocusedCaption, chosen);
        return chosen;
    };
    h.AskLogin = [](const std::string& Caption, const std::string& Prompt, std::string& Login,
                    std::string& Password, bool& Remember) {
        return ShowAuthorizationDialog(Caption, Prompt, Login, Password, Remember);
    };
    h.ShowBusy = [](const std::string& Text) {
        RunInMainThread([&] { dlgAppBusy()->BeginBusy(Text, false, 0); });
    };
    h.HideBusy = [] { RunInMainThread([] { dlgAppBusy()->EndBusy(); }); };
    h.ShowSplash = [](const std::string& Text) {
        RunInMainThread([&] {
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
                AskServerAvailableClose("", Message, "", "", "", "");
                return false;
        }
        return false;
    };
    h.OfferPreviousSessionReport = [] { return OfferPreviousSessionReport(); };
    h.MinimizeApplication = [](void*) {
        RunInMainThread([] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) w->showMinimized();
        });
    };
    h.BringFormToFront = [](void* Form) {
        RunInMainThread([Form] {
            auto* w = static_cast<QWidget*>(Form);
            if (!w) return;
            if (w->isMinimized()) w->showNormal();
            w->raise();
            w->activateWindow();
        });
    };
    h.ProcessMessages = [] {
        if (IsMainThread()) QApplication::processEvents();
    };
    SetCoreUIHooks(h);
}
