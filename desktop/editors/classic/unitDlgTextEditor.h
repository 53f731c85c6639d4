// The plain text editor dialog: a list of lines in a memo without word
// wrap, "Save" and "Cancel" at the right edge of the bottom bar, and the
// classic editors' closing rule.
#pragma once

#include <string>

#include "desktop/editors/classic/unitClassicEditorDialog.h"
#include "platform/rtl/Classes.h"

class QPlainTextEdit;
class QPushButton;
class QWidget;

class TdlgTextEditor : public TClassicEditorDialog {
public:
    explicit TdlgTextEditor(QWidget* Owner = nullptr);

    QPlainTextEdit* memoText;
    QWidget* pnlBottom;
    QPushButton* btnOk;
    QPushButton* btnCancel;
};

// Shows Lines under Caption; on Save Lines takes the memo's lines and the
// result is true, otherwise Lines stay as they were.
bool ExecuteTextEditor(const std::string& Caption, TStrings& Lines, QWidget* Owner = nullptr);
