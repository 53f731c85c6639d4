// The check-list dialog: the user picks any number of items of a list. One
// instance, made by the program's start-up and reused for every run.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "platform/rtl/Classes.h"

// 0 while a run is being prepared, then the modal result of the last run
// (mrOk for OK).
extern int32_t CheckListLastResult;

class TdlgCheckListBox : public QDialog {
public:
    explicit TdlgCheckListBox(QWidget* Parent = nullptr);

    TTBYCheckListBox* cbList;
    TTBYPanel* pnlOptions;
    TTBYRadioButton* rbOption1;
    TTBYRadioButton* rbOption2;
    TTBYButton* btnAll;
    TTBYButton* tbnInvert;
    TTBYButton* btnOk;
    TTBYButton* btnCancel;

    // Shows Items (absent: nothing is shown and "" returned) with the items
    // named in CheckedText (cut at Separator; "ALL", "NONE") checked. Returns
    // the checked items joined with Separator, "ALL" when all are checked,
    // "NONE" when none is and AllowEmpty, "ALL" when none is and not
    // AllowEmpty; "" for Cancel. Both option captions given: two radio
    // buttons above the list, the last accepted choice selected.
    std::string Execute(const std::string& Caption, const TStrings* Items, char Separator,
                        const std::string& CheckedText, bool AllowEmpty,
                        const std::string& Option1 = "", const std::string& Option2 = "");
    // Clears List and adds the checked items in list order.
    void GetCheckedItems(TStrings* List) const;
    // True when the second option was chosen in the last accepted run.
    bool OptionChoice() const { return FOptionChoice; }

    bool FormKeyPress(int Key);
    void btnAllClick();
    void tbnInvertClick();
    void cbListClickCheck();

private:
    std::string ResultText(char Separator) const;
    bool FAllowEmpty = false;
    bool FOptionChoice = false;
};

// The program's one instance (nullptr until CreateCheckListDialog).
extern TdlgCheckListBox* dlgCheckListBox;
TdlgCheckListBox* CreateCheckListDialog(QWidget* Parent = nullptr);
void FreeCheckListDialog();
