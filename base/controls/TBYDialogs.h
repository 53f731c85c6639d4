// The one message window of both programs: a title, a message, one of four
// icons, a row of buttons given as one '|'-separated text, an optional check
// box; it answers the caption of the button that ended it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <cstdint>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"

// Dialog kinds.
enum : uint8_t { dkWarning = 0, dkError = 1, dkInformation = 2, dkConfirmation = 3 };

class TTBYDialog : public QDialog {
public:
    explicit TTBYDialog(QWidget* owner = nullptr);

    TTBYPanel* pnlMain;
    TTBYPanel* pnlCaption;
    QLabel* imConfirm;
    QLabel* imInfo;
    QLabel* imWarning;
    QLabel* imError;
    QLabel* lCaption;

    int CloseIndex = 0;
    int ResultIndex = 0;
    TTBYButton* FocusButton = nullptr;
    std::string CheckBoxCaption;
    bool CheckBoxChecked = false;

    void ShowDialog(const std::string& title, const std::string& message, uint8_t kind,
                    const std::string& buttons, const std::string& closeButton,
                    const std::string& focusedButton, std::string& chosen);
    void ShowError(const std::string& message, const std::string& button);
    void ShowWarning(const std::string& message, const std::string& button);
    void ShowInfo(const std::string& message, const std::string& button);
    bool ShowConfirm(const std::string& message, const std::string& yes, const std::string& no);

    // The buttons and the check box made by the last ShowDialog (owned by the
    // panels). For tests and callers that inspect the form.
    const std::vector<TTBYButton*>& Buttons() const { return FButtons; }
    TTBYCheckBox* CheckBox() const { return FCheckBox; }
    // The window's outer size as laid out (client plus the border allowed for).
    QSize OuterSize() const { return FOuter; }
    // Window border the layout allows for around the client area.
    static constexpr int kBorderWidth = 6;
    static constexpr int kBorderHeight = 29;

    void ButtonClick(TTBYButton* button);

protected:
    void done(int r) override;
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    std::vector<TTBYButton*> FButtons;
    TTBYCheckBox* FCheckBox = nullptr;
    QSize FOuter;
};

// The dialog's icons (48 x 48, transparent), drawn once.
QPixmap TBYDialogIcon(uint8_t kind);

void TBYShowError(QWidget* owner, const std::string& message, const std::string& button);
void TBYShowError(const std::string& message, const std::string& button);
void TBYShowWarning(QWidget* owner, const std::string& message, const std::string& button);
void TBYShowWarning(const std::string& message, const std::string& button);
void TBYShowInfo(QWidget* owner, const std::string& message, const std::string& button);
void TBYShowInfo(const std::string& message, const std::string& button);
bool TBYShowConfirm(QWidget* owner, const std::string& message, const std::string& yes,
                    const std::string& no, bool stayOnTop);
bool TBYShowConfirm(const std::string& message, const std::string& yes, const std::string& no,
                    bool stayOnTop);
void TBYShowCustom(QWidget* owner, const std::string& title, const std::string& message,
                   uint8_t kind, const std::string& buttons, const std::string& closeButton,
                   const std::string& focusedButton, std::string& chosen);
void TBYShowCustom(const std::string& title, const std::string& message, uint8_t kind,
                   const std::string& buttons, const std::string& closeButton,
                   const std::string& focusedButton, std::string& chosen);
