// The closing rule the classic editor forms and the plain text editor share:
// Esc and the window's close box ask "Save changes?" (whether or not
// anything changed); "Yes" saves as the Save button would, "No" discards.
// The Cancel button closes at once without saving. F1 asks for help.
#pragma once

#include <QDialog>

#include "desktop/editors/dialogs/unitSaveCancelBar.h"

class QAbstractButton;
class QPushButton;

class TClassicEditorDialog : public QDialog {
public:
    explicit TClassicEditorDialog(QWidget* Owner = nullptr);

    // The result of the Cancel button (closes without the question).
    static constexpr int mrAbortResult = 3;

    // What Save does: the control being edited gives up the focus, then the
    // form closes with the result Accepted.
    void PressSave();
    void PressCancel();

protected:
    void changeEvent(QEvent* Event) override;
    void reject() override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    // The Save button, focused before the form closes; may stay nullptr.
    QAbstractButton* FSaveButton = nullptr;
    // Adds the Save and Cancel buttons (and Help, given somewhere to keep it)
    // of Bar's look to the end of Layout, children of Parent: Save does
    // PressSave and becomes FSaveButton, Cancel PressCancel, Help asks for help.
    void AddClosingButtons(QWidget* Parent, QBoxLayout* Layout, TSaveCancelBar Bar,
                           QPushButton*& Save, QPushButton*& Cancel, QPushButton** Help = nullptr);
    virtual void HelpRequested() {}

private:
    void AskToSave();
    bool FAsking = false;
};
