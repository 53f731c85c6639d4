/*
 * Lets the user pick one line of a separated text in a modal dialog and hands back the value part
 * of that line. The constructor builds the list and its two buttons; Execute refills the list on
 * each call, waits for the answer and passes the chosen line through ListInputValue. One shared
 * instance is reused between calls, so the title and the lines are set anew each time.
 */
#include "desktop/shell/unitListInput.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"

TdlgListInput::TdlgListInput(QWidget* Parent) : QDialog(Parent) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgListInput");
    resize(609, 322);
    setMinimumSize(300, 200);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);
    lbList = new TTBYListBox(this);
    lbList->setObjectName("lbList");
    lbList->setAccessibleName("Choices");
    root->addWidget(lbList, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new TTBYButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setText("Ok");
    btnOk->setDefault(true);
    btnOk->setMinimumWidth(75);
    btnCancel = new TTBYButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("Cancel");
    btnCancel->setMinimumWidth(75);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    root->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbList, &QListWidget::itemDoubleClicked, this, [this] { lbList1DblClick(); });
}

std::string ListInputValue(const std::string& Line) {
    // Without a "{" find gives npos and the whole line is taken: "Shareware {2}" and " Shareware "
    // both give "Shareware".
    return Trim(Line.substr(0, Line.find('{')));
}

bool TdlgListInput::Execute(const std::string& Caption, const std::string& Items, char Separator,
                            std::string& Value, bool ExcludeLast) {
    if (Items.empty()) return false;
    setWindowTitle(QString::fromStdString(Caption));
    lbList->clear();
    const int count = FieldsCount(Items, Separator);
    for (int i = 0; i < count; ++i) {
        const std::string line = GetField(Items, i, Separator);
        lbList->addItem(QString::fromStdString(line));
        // When several lines equal Value, the last of them ends up as the current row.
        if (SameText(line, Value)) lbList->setCurrentRow(i);
    }
    lbList->setFocus();
    if (exec() != QDialog::Accepted) return false;

    const int row = lbList->currentRow();
    // A list can have a current row that is not selected, so both are checked before a line counts
    // as chosen.
    const bool chosen = row >= 0 && lbList->item(row)->isSelected();
    // With three lines and ExcludeLast, choosing row 2 clears Value, yet the call still returns
    // true.
    if (chosen && !(ExcludeLast && row == lbList->count() - 1))
        Value = ListInputValue(lbList->item(row)->text().toStdString());
    else
        Value.clear();
    return true;
}

void TdlgListInput::lbList1DblClick() {
    // Going through the button gives a double click the same path as Ok.
    btnOk->click();
}

TdlgListInput* dlgListInput = nullptr;

TdlgListInput* CreateListInputDialog(QWidget* Parent) {
    // Parent matters only to the call that creates the dialog.
    if (!dlgListInput) dlgListInput = new TdlgListInput(Parent);
    return dlgListInput;
}

void FreeListInputDialog() {
    delete dlgListInput;
    dlgListInput = nullptr;
}
