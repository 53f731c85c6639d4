/*
 * Puts questions and notices to the user from any thread and records both sides of the exchange in
 * the messages log. A public routine logs its message, passes a lambda to OnGui that runs the
 * dialog on the GUI thread, then logs the caption or result that came back. One-button dialogs
 * share OneButton, ShowCustom goes through ShowCustomMasked, and MessageDlg builds a standard Qt
 * box from the kButtons table. The deprecation notice is built on these routines and loops until
 * the user continues or the page opens.
 */
#include "base/controls/unitStdMessages.h"

#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <utility>
#include <vector>

#include "base/controls/TBYDialogs.h"
#include "base/controls/unitMnemonics.h"
#include "base/unitLog.h"
#include "base/unitShellOpen.h"
#include "platform/rtl/Threads.h"

// A const at namespace scope would be private to this source file; the extern declaration in the
// included header makes it visible to others.
const char* const BrevantoControlPanelURL = "https://www.brevanto.com/";

namespace {

// The answer guard in unitTypeAhead.cpp writes to the same log with the name spelled out, so a
// change here must be made there too.
const char* const kMessagesLog = "messages.log";

void Log(const std::string& line) {
    RegisterMessagesLog();
    WriteLog(kMessagesLog, line, false);
}

// Dialogs are widgets: they are made and run on the GUI thread whoever asks.
template <class F>
void OnGui(F&& f) {
    // The lambdas passed in capture their caller's locals by reference, so this must not return
    // before f has run.
    RunInMainThread(std::function<void()>(std::forward<F>(f)));
}

// The dialog comes in as a function pointer, so info, error and warning differ just in that
// pointer and in the tag put before both log lines.
void OneButton(const char* tag, void (*show)(QWidget*, const std::string&, const std::string&),
               QWidget* owner, const std::string& msg, const std::string& button) {
    // Written before the dialog opens, so the question is on record even if the program ends while
    // it is still up.
    Log(std::string(tag) + msg);
    OnGui([&] { show(owner, msg, button); });
    // The one caption is also the close answer, whatever ended the dialog.
    Log(std::string(tag) + button);
}

}  // namespace

void RegisterMessagesLog() {
    // Each time, not once: the desktop's start-up starts the log unit afresh
    // in its data folder after the start-up notice has asked its question,
    // and a fresh unit knows no named log (a line for one writes nothing).
    RegisterLog(kMessagesLog, true, true);
}

void ShowInfo(const std::string& Msg, const std::string& Button) {
    ShowInfo(nullptr, Msg, Button);
}
void ShowInfo(QWidget* Owner, const std::string& Msg, const std::string& Button) {
    OneButton("ShowInfo: ", &TBYShowInfo, Owner, Msg, Button);
}
void ShowMessage(const std::string& Msg, const std::string& Button) {
    // Shows the same dialog as ShowInfo without an owner; the log tag alone tells the two apart.
    OneButton("ShowMessage: ", &TBYShowInfo, nullptr, Msg, Button);
}
void ShowError(const std::string& Msg, const std::string& Button) {
    ShowError(nullptr, Msg, Button);
}
void ShowError(QWidget* Owner, const std::string& Msg, const std::string& Button) {
    OneButton("ShowError: ", &TBYShowError, Owner, Msg, Button);
}
void ShowWarning(const std::string& Msg, const std::string& Button) {
    ShowWarning(nullptr, Msg, Button);
}
void ShowWarning(QWidget* Owner, const std::string& Msg, const std::string& Button) {
    OneButton("ShowWarning: ", &TBYShowWarning, Owner, Msg, Button);
}

bool ShowConfirm(const std::string& Msg, const std::string& Yes, const std::string& No,
                 bool StayOnTop) {
    return ShowConfirm(nullptr, Msg, Yes, No, StayOnTop);
}
bool ShowConfirm(QWidget* Owner, const std::string& Msg, const std::string& Yes,
                 const std::string& No, bool StayOnTop) {
    Log("ShowConfirm: " + Msg);
    bool result = false;
    OnGui([&] { result = TBYShowConfirm(Owner, Msg, Yes, No, StayOnTop); });
    // Logs the caption rather than the boolean: with Yes set to "Delete", a true result is logged
    // as "ShowConfirm: Delete".
    Log("ShowConfirm: " + (result ? Yes : No));
    return result;
}

void ShowCustom(const std::string& Title, const std::string& Msg, uint8_t Kind,
                const std::string& Buttons, const std::string& CloseButton,
                const std::string& FocusedButton, std::string& Chosen) {
    // Msg is passed twice, as the text shown and as the text logged, so a message with a secret
    // must go to ShowCustomMasked directly.
    ShowCustomMasked(Title, Msg, Msg, Kind, Buttons, CloseButton, FocusedButton, Chosen);
}

void ShowCustomMasked(const std::string& Title, const std::string& Msg, const std::string& LogText,
                      uint8_t Kind, const std::string& Buttons, const std::string& CloseButton,
                      const std::string& FocusedButton, std::string& Chosen) {
    // LogText replaces the message alone. The button captions, and later the chosen one, are
    // logged as they are, so they must hold no secret.
    Log("ShowCustom: " + LogText + " (" + Buttons + ")");
    // The answer is collected in a fresh string, so whatever the caller had in Chosen is replaced
    // even when the dialog sets nothing.
    std::string chosen;
    OnGui([&] { TBYShowCustom(Title, Msg, Kind, Buttons, CloseButton, FocusedButton, chosen); });
    Chosen = chosen;
    Log("ShowCustom: " + Chosen);
}

// ---- the standard message box ---------------------------------------------------

namespace {

// Ties a flag of the button set to its log name, its Qt button and the result it gives.
struct TButtonRow {
    TMsgDlgBtn Button;
    const char* Name;
    QMessageBox::StandardButton Standard;  // NoButton: a button of our own
    int32_t Result;
};
// The row order fixes the order of names in MsgDlgButtonName. Help gives mrNone, the same value as
// a box closed with no Cancel button, so a caller cannot tell these two apart.
constexpr TButtonRow kButtons[] = {
    {mbYes, "Yes", QMessageBox::Yes, mrYes},
    {mbNo, "No", QMessageBox::No, mrNo},
    {mbOK, "OK", QMessageBox::Ok, mrOk},
    {mbCancel, "Cancel", QMessageBox::Cancel, mrCancel},
    {mbAbort, "Abort", QMessageBox::Abort, mrAbort},
    {mbRetry, "Retry", QMessageBox::Retry, mrRetry},
    {mbIgnore, "Ignore", QMessageBox::Ignore, mrIgnore},
    {mbAll, "All", QMessageBox::NoButton, mrAll},
    {mbNoToAll, "NoToAll", QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, "YesToAll", QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, "Help", QMessageBox::Help, mrNone},
};

// Indexed by the mr values, so the order must match them: index 6 is "Yes" because mrYes is 6.
constexpr const char* kResultNames[] = {"None", "Ok", "Cancel", "Abort",   "Retry",   "Ignore",
                                        "Yes",  "No", "All",    "NoToAll", "YesToAll"};

// Must run on the GUI thread, as it creates a widget; MessageDlg reaches it through OnGui.
int32_t RunMessageBox(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons) {
    QMessageBox box;
    // Titles and icons are both indexed by TMsgDlgType: mtConfirmation is 3, giving "Confirm" and
    // the question icon. A new type needs an entry in both arrays.
    static const char* const titles[] = {"Warning", "Error", "Information", "Confirm", "Mervantis"};
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Information, QMessageBox::Question,
                                              QMessageBox::NoIcon};
    box.setWindowTitle(titles[int(type)]);
    box.setIcon(icons[int(type)]);
    box.setText(QString::fromStdString(msg));
    std::vector<std::pair<QAbstractButton*, int32_t>> made;
    for (const TButtonRow& row : kButtons) {
        if (!(buttons & row.Button)) continue;
        QAbstractButton* b = row.Standard != QMessageBox::NoButton
                                 ? static_cast<QAbstractButton*>(box.addButton(row.Standard))
                                 : box.addButton(row.Name, QMessageBox::AcceptRole);
        made.emplace_back(b, row.Result);
    }
    // Each button answers to an Alt key of its own (the standard ones come
    // with some, not all).
    QStringList plain;
    // Strips the marks already there, so that "&Yes" becomes "Yes" before WithMnemonics assigns
    // keys across the whole set.
    static const QRegularExpression mnemonic("&(.)");
    for (const auto& m : made) plain << QString(m.first->text()).replace(mnemonic, "\\1");
    const QStringList labels = WithMnemonics(plain);
    // Labels are matched to buttons by position, so WithMnemonics has to return one label per
    // caption in the same order.
    for (size_t i = 0; i < made.size(); ++i) made[i].first->setText(labels[qsizetype(i)]);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [b, result] : made)
        if (b == clicked) return result;
    // Closed without a button: Esc answers Cancel where there is one.
    return (buttons & mbCancel) ? mrCancel : mrNone;
}

}  // namespace

// For example, mbYes | mbCancel is 1 + 8 = 9 and gives "Yes,Cancel". Bits without a table row are
// skipped.
std::string MsgDlgButtonName(TMsgDlgButtons Buttons) {
    std::string s;
    for (const TButtonRow& row : kButtons)
        if (Buttons & row.Button) {
            if (!s.empty()) s += ',';
            s += row.Name;
        }
    return s;
}

std::string ModalResultName(int32_t Result) {
    // The bounds match the eleven entries of kResultNames and must grow with them.
    if (Result < 0 || Result > 10) return "";
    return kResultNames[Result];
}

int32_t MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                   int32_t /*HelpCtx: no help system here*/) {
    Log("MessageDlg: " + Msg + " (" + MsgDlgButtonName(Buttons) + ")");
    int32_t result = mrNone;
    OnGui([&] { result = RunMessageBox(Msg, DlgType, Buttons); });
    Log("MessageDlg: " + ModalResultName(result));
    return result;
}

// ---- the deprecation notice -----------------------------------------------------------

bool ShowDeprecationNotice(const std::function<bool(const std::string& Url)>& Open) {
    // These captions serve as button text and as the values the answer is compared with. The
    // button list is joined with "|", so neither may contain that character.
    const std::string open = "Open Brevanto Control Panel";
    const std::string keep = "Continue with Mervantis (not recommended)";
    for (;;) {
        std::string chosen;
        // Closing the notice counts as continuing, since keep is the close answer, while the focus
        // starts on open.
        ShowCustom("ATTENTION!",
                   "Mervantis is deprecated! In its place, an entire new PAD authoring web-based "
                   "platform \r\nhas been developed to support the latest PAD specification. We "
                   "suggest that you create \r\na Brevanto account in Brevanto Control Panel, "
                   "import your existing PAD files \r\nand upgrade them to the version 4+. PAD4 is "
                   "fully backward compatible with the version \r\n3.x and thus is accepted on "
                   "all PAD-enabled sites while PAD3 is already rejected by some \r\ndownload "
                   "sites.",
                   dkInformation, open + "|" + keep, keep, open, chosen);
        if (chosen != open) return false;
        // An empty Open falls back to the desktop's opener; a false result from either leads to
        // the error below and another round.
        if (Open ? Open(BrevantoControlPanelURL) : OpenWebOrMailAddress(BrevantoControlPanelURL))
            return true;
        // Ending here would leave the user with nothing: the notice stays,
        // and says why the page did not open.
        ShowError(std::string("No web browser could be opened for ") + BrevantoControlPanelURL +
                      ": the desktop's opener (xdg-open) is missing or found no browser.\r\n\r\n"
                      "Open the address in a browser yourself, or continue with Mervantis.",
                  "OK");
    }
}
