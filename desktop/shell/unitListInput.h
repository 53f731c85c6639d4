// The list selection dialog: the user picks one line of a list given as one
// separated text. One instance, made by the program's start-up.
#pragma once

#include <QDialog>
#include <string>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"

class TdlgListInput : public QDialog {
public:
    explicit TdlgListInput(QWidget* Parent = nullptr);

    TTBYListBox* lbList;
    TTBYButton* btnOk;
    TTBYButton* btnCancel;

    // Shows the Separator-delimited fields of Items with the line equal to
    // Value (ASCII case ignored) selected. False for empty Items or when
    // not accepted (Value kept). Accepted: Value becomes the chosen line up
    // to its first "{", trimmed; empty when nothing is chosen or the last
    // line is chosen while ExcludeLast.
    bool Execute(const std::string& Caption, const std::string& Items, char Separator,
                 std::string& Value, bool ExcludeLast);

    void lbList1DblClick();
};

// The value a chosen line gives: the text before its first "{", trimmed.
std::string ListInputValue(const std::string& Line);

// The program's one instance (nullptr until CreateListInputDialog).
extern TdlgListInput* dlgListInput;
TdlgListInput* CreateListInputDialog(QWidget* Parent = nullptr);
void FreeListInputDialog();
