/*
 * Gives every way of closing the dialog one defined result: Accepted for saving, Rejected for a
 * "No" to the question, mrAbortResult for the Cancel button. Esc and the close box meet in
 * AskToSave, while the buttons call done directly and so skip the question. Minimizing is passed
 * to MinimizeApplicationInstead.
 */
#include "desktop/editors/classic/unitClassicEditorDialog.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>

#include "base/controls/TBYButtons.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"

TClassicEditorDialog::TClassicEditorDialog(QWidget* Owner) : QDialog(Owner) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setModal(true);
}

void TClassicEditorDialog::PressSave() {
    // Moving the focus makes the edited control handle its loss of focus while the dialog is still
    // open.
    if (FSaveButton) FSaveButton->setFocus(Qt::OtherFocusReason);
    done(QDialog::Accepted);
}

void TClassicEditorDialog::PressCancel() {
    done(mrAbortResult);
}

void TClassicEditorDialog::AddClosingButtons(QWidget* Parent, QBoxLayout* Layout,
                                             TSaveCancelBar Bar, QPushButton*& Save,
                                             QPushButton*& Cancel, QPushButton** Help) {
    // Replaces any handlers the caller put into Bar.
    Bar.Save = [this] { PressSave(); };
    Bar.Cancel = [this] { PressCancel(); };
    if (Help) Bar.Help = [this] { HelpRequested(); };
    const TSaveCancelButtons made = AddSaveCancelButtons(Parent, Layout, Bar);
    Save = made.Save;
    Cancel = made.Cancel;
    if (Help) *Help = made.Help;
    FSaveButton = Save;
}

void TClassicEditorDialog::reject() {
    AskToSave();
}

void TClassicEditorDialog::closeEvent(QCloseEvent* Event) {
    // Refuses the close itself; the window goes away only if AskToSave ends in done.
    Event->ignore();
    AskToSave();
}

void TClassicEditorDialog::AskToSave() {
    // A second Esc while the question is up must not stack another one.
    if (FAsking || !isVisible()) return;
    FAsking = true;
    const bool save = ShowConfirm(this, "Save changes?", "Yes", "No", false);
    FAsking = false;
    if (save)
        PressSave();
    else
        done(QDialog::Rejected);
}

void TClassicEditorDialog::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        HelpRequested();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TClassicEditorDialog::changeEvent(QEvent* Event) {
    MinimizeApplicationInstead(this, Event);
    QDialog::changeEvent(Event);
}
