// TPropertyEditLink: the editor the field tree puts into a field's Value
// cell: a one-line edit, a combo box, a date picker, a mask edit, a spin
// edit or a pseudo editor (the value as a label and a "..." button that opens
// the field's dialog), with the Navigate and extra buttons a field asks for.
// It keeps the keys that move from field to field and ends every edit
// through the profile editor's values.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <memory>

#include "base/controls/TBYControls.h"
#include "desktop/editors/profile/unitProfileHierarchy.h"
#include "desktop/editors/profile/unitPropertyEditRules.h"

class TfrmProfileEditor;
class TTypeAhead;

// A spin edit whose arrows stay within the field's limits while a typed
// number may leave them: it is forced into them when the edit ends.
class TLimitSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    int Low = 0, High = 0;  // both 0: no limits
    void stepBy(int Steps) override;
};

class TPropertyEditLink : public QWidget {
public:
    // Frame is borrowed: it owns the tree whose viewport holds the link.
    TPropertyEditLink(TfrmProfileEditor* Frame, QWidget* Parent);
    ~TPropertyEditLink() override;

    // Builds the editor of Node's kind with Node's value; false when the
    // field cannot be edited this way (no editor is shown).
    bool PrepareEdit(TEditorNode* Node, bool ShiftHeld);
    // Stores the edited value; false when nothing could be stored.
    bool EndEdit();
    // 0: whether copy and paste apply (the editor has the focus); 1 copy; 2 paste.
    bool ClipboardOp(int Operation);

    // Opens the pseudo editor's dialog; Typed (a key the user pressed on the
    // row) is added to the end of a text field's value in the dialog.
    void PseudoEditorClick(const QString& Typed = QString());
    // A printable key on a pseudo editor opens its dialog with the key typed,
    // as a one-line editor takes it; true when the key was taken.
    bool TypeKey(QKeyEvent* Key);
    void NavigateClick();
    void ExtraButtonClick();

    TInplaceEditorKind Kind = TInplaceEditorKind::None;
    TEditorNode* Node = nullptr;  // not owned
    // The editor control: for a pseudo editor its "..." button.
    QWidget* Edit = nullptr;
    QLineEdit* LineEdit = nullptr;
    QComboBox* Combo = nullptr;
    QDateEdit* DateEdit = nullptr;
    QCheckBox* DateCheck = nullptr;
    TLimitSpinBox* SpinEdit = nullptr;
    TQtMask Mask;
    QPushButton* InplacePropertyButton = nullptr;
    TTBYPanel* Panel = nullptr;
    QWidget* PseudoEditorPnl = nullptr;
    QLabel* PseudoEditor = nullptr;
    QPushButton* NavigateButton = nullptr;
    QPushButton* ExtraButton = nullptr;
    bool HasButtons = false;
    bool ShiftHeld = false;

protected:
    bool eventFilter(QObject* Object, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Own(QWidget* Control);
    void MakeButtons();
    void SetBounds();
    bool HandleKey(QObject* Object, QKeyEvent* Key);
    bool DateSeparatorAlreadyMoved(const QKeyEvent* Key);
    void ShowStored();
    void SetLabel(const std::string& Text);
    bool ChooseFile(const QString& Filter, const std::string& StartFile, std::string& Chosen);
    TfrmProfileEditor* FFrame;
    QString FTyped;                          // keys typed on the pseudo editor, for its dialog
    std::unique_ptr<TTypeAhead> FTypeAhead;  // holds the keys typed after the first
    // The date's section the last digit was typed into.
    QDateTimeEdit::Section FDigitSection = QDateTimeEdit::NoSection;
    TProfileFields& Fields() const;
};
