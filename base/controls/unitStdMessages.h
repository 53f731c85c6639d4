// The one way every part of the desktop program tells the user something or
// asks a question. Each routine writes the question to the messages log,
// shows the themed dialog (MessageDlg: a standard message box), waits for
// the answer and writes the answer to the log too.
//
// Any thread may call them: off the GUI thread the dialog runs on the GUI
// thread through the main-thread dispatcher (InstallGuiDispatcher) and the
// caller waits for the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

// Registers "messages.log" (daily, with the user prefix) with the log unit
// now running. The routines do it themselves before each line.
void RegisterMessagesLog();

void ShowInfo(const std::string& Msg, const std::string& Button = "OK");
void ShowInfo(QWidget* Owner, const std::string& Msg, const std::string& Button = "OK");
void ShowMessage(const std::string& Msg, const std::string& Button = "OK");
void ShowError(const std::string& Msg, const std::string& Button = "OK");
void ShowError(QWidget* Owner, const std::string& Msg, const std::string& Button = "OK");
void ShowWarning(const std::string& Msg, const std::string& Button = "OK");
void ShowWarning(QWidget* Owner, const std::string& Msg, const std::string& Button = "OK");
bool ShowConfirm(const std::string& Msg, const std::string& Yes = "Yes",
                 const std::string& No = "No", bool StayOnTop = false);
bool ShowConfirm(QWidget* Owner, const std::string& Msg, const std::string& Yes = "Yes",
                 const std::string& No = "No", bool StayOnTop = false);
void ShowCustom(const std::string& Title, const std::string& Msg, uint8_t Kind,
                const std::string& Buttons, const std::string& CloseButton,
                const std::string& FocusedButton, std::string& Chosen);

// The same for a message that holds a secret: the log gets LogText.
void ShowCustomMasked(const std::string& Title, const std::string& Msg, const std::string& LogText,
                      uint8_t Kind, const std::string& Buttons, const std::string& CloseButton,
                      const std::string& FocusedButton, std::string& Chosen);
// The standard message box.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint32_t {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};
using TMsgDlgButtons = uint32_t;
enum : int32_t {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
};
int32_t MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                   int32_t HelpCtx);
// "Yes,No,Cancel" for the set, in the fixed order; empty for none.
std::string MsgDlgButtonName(TMsgDlgButtons Buttons);
// "Ok", "Cancel"...; empty above 10.
std::string ModalResultName(int32_t Result);

// The start-up notice that the program is superseded by Brevanto. True when
// the user chose to open the Brevanto page and it opened (through Open, the
// desktop's opener by default; Open says whether it did): the program then
// ends at once with exit code 0, which the caller does. When the page could
// not be opened the user is told so and the notice comes back.
bool ShowDeprecationNotice(const std::function<bool(const std::string& Url)>& Open = {});
// The page the notice opens.
extern const char* const BrevantoControlPanelURL;
