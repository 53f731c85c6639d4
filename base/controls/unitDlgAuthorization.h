// The login dialog: asks for a login and a password, for example when a
// server or a proxy asks for them during a transfer.
#pragma once

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <string>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"

class TdlgAuthorization : public QDialog {
public:
    explicit TdlgAuthorization(QWidget* parent = nullptr);
    TTBYPanel* pnlTop;
    TTBYPanel* pnlMain;
    TTBYPanel* pnlBottom;
    QLabel* lTabCaption;
    QLabel* imgKeys;
    QLineEdit* editUsername;
    QLineEdit* editPassword;
    TTBYCheckBox* cbRememberPassword;
    QAction* actOK;
    TTBYButton* btnOK;
    TTBYButton* btnCancel;

    void actOKExecute();
    void actOKUpdate();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
};

// Shows the dialog modally. False (nothing changed) unless OK was pressed;
// after OK Remember takes the check box, Login and Password the edited
// values, and the result is true when either of them changed. Any thread may
// call it: off the GUI thread it runs there and the caller waits.
bool ShowAuthorizationDialog(const std::string& Caption, const std::string& Prompt,
                             std::string& Login, std::string& Password, bool& Remember);

// Makes the transfers of unitInet ask for logins with this dialog (from their
// worker threads, through the GUI thread). The desktop program calls it at
// start-up; the prompt names the URL without any login in it.
void InstallInetLoginDialog();
