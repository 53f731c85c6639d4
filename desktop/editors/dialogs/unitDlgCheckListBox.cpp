/*
 * Runs a modal list with check marks in one dialog object that is reused from run to run. Execute
 * refills the list, sets the marks from a separator-joined text, opens the dialog and turns the
 * marks left at OK into a text of the same form, which can serve as the next run's CheckedText.
 * Clicks on items, the two bulk buttons and the refill all end in cbListClickCheck, which decides
 * whether Ok is enabled. The marks live in cbList alone; the option choice is the one answer
 * carried over into the next run.
 */
#include "desktop/editors/dialogs/unitDlgCheckListBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "desktop/editors/dialogs/unitKeyPreview.h"

int32_t CheckListLastResult = 0;

TdlgCheckListBox::TdlgCheckListBox(QWidget* Parent) : QDialog(Parent) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgCheckListBox");
    setWindowTitle("CheckList");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(449, 295);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(6);

    pnlOptions = new TTBYPanel(this);
    pnlOptions->setObjectName("pnlOptions");
    pnlOptions->SetBevelOuter(TBevelCut::bvNone);
    auto* options = new QHBoxLayout(pnlOptions);
    options->setContentsMargins(4, 2, 4, 2);
    rbOption1 = new TTBYRadioButton(pnlOptions);
    rbOption1->setObjectName("rbOption1");
    rbOption2 = new TTBYRadioButton(pnlOptions);
    rbOption2->setObjectName("rbOption2");
    options->addWidget(rbOption1);
    options->addWidget(rbOption2);
    options->addStretch(1);
    pnlOptions->hide();
    root->addWidget(pnlOptions);

    cbList = new TTBYCheckListBox(this);
    cbList->setObjectName("cbList");
    cbList->setAccessibleName("Items");
    root->addWidget(cbList, 1);

    auto* buttons = new QHBoxLayout();
    auto button = [this, buttons](const char* name, const char* caption) {
        auto* b = new TTBYButton(this);
        b->setObjectName(name);
        b->setText(caption);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter then presses
        // one of them. Turned off, because Enter has its single meaning in FormKeyPress.
        b->setAutoDefault(false);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(caption) + 24);
        buttons->addWidget(b);
        return b;
    };
    btnAll = button("btnAll", "Check All");
    tbnInvert = button("tbnInvert", "Invert Selection");
    buttons->addStretch(1);
    btnOk = button("btnOk", "Ok");
    btnCancel = button("btnCancel", "Cancel");
    // Replaces the caption-based minimum, which would leave these two short captions with narrow
    // buttons.
    btnOk->setMinimumWidth(75);
    btnCancel->setMinimumWidth(75);
    root->addLayout(buttons);

    connect(btnAll, &QPushButton::clicked, this, [this] { btnAllClick(); });
    connect(tbnInvert, &QPushButton::clicked, this, [this] { tbnInvertClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    // itemChanged also fires for check states set by code, so the bulk changes below block the
    // list's signals and call cbListClickCheck once themselves.
    connect(cbList, &QListWidget::itemChanged, this, [this] { cbListClickCheck(); });
    new TKeyPreview(this, [this](QKeyEvent* e) { return FormKeyPress(e->key()); });
}

std::string TdlgCheckListBox::Execute(const std::string& Caption, const TStrings* Items,
                                      char Separator, const std::string& CheckedText,
                                      bool AllowEmpty, const std::string& Option1,
                                      const std::string& Option2) {
    // Reset before the test of Items, so that a run that shows nothing leaves 0 and not the result
    // of an earlier run.
    CheckListLastResult = 0;
    if (!Items) return "";

    setWindowTitle(QString::fromStdString(Caption));
    FAllowEmpty = AllowEmpty;
    {
        const QSignalBlocker block(cbList);
        cbList->clear();
        for (int i = 0; i < Items->Count(); ++i)
            cbList->AddItem(QString::fromStdString(Items->Get(i)), false);

        auto setAll = [this](bool on) {
            for (int i = 0; i < cbList->count(); ++i)
                cbList->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        };
        // The two words are compared exactly, before any splitting; "NONE" skips the marking
        // altogether.
        if (CheckedText == "ALL") {
            setAll(true);
        } else if (CheckedText != "NONE") {
            size_t start = 0;
            // With ';' the text "a;c" gives "a" (start 0, end 1), then "c" (start 2, end 3), and
            // start 4 ends the loop. An empty text still makes one round with an empty piece.
            while (start <= CheckedText.size()) {
                size_t end = CheckedText.find(Separator, start);
                if (end == std::string::npos) end = CheckedText.size();
                const QString piece =
                    QString::fromStdString(CheckedText.substr(start, end - start));
                // No stop at the first match: items with the same text are all checked. Pieces
                // match whole texts, case and blanks included, and a piece that names no item is
                // ignored.
                for (int i = 0; i < cbList->count(); ++i)
                    if (cbList->item(i)->text() == piece)
                        cbList->item(i)->setCheckState(Qt::Checked);
                start = end + 1;
            }
            // Mirrors ResultText, which reports no checks as "ALL" when an empty choice is not
            // allowed.
            if (CheckedText.empty() && !AllowEmpty) setAll(true);
        }
    }

    // Ok follows this run's checks from the start: left as the last run
    // ended, it could open disabled over a list with checked items.
    cbListClickCheck();

    if (!Option1.empty() && !Option2.empty()) {
        rbOption1->setText(QString::fromStdString(Option1));
        rbOption2->setText(QString::fromStdString(Option2));
        (FOptionChoice ? rbOption2 : rbOption1)->setChecked(true);
        pnlOptions->show();
    } else {
        pnlOptions->hide();
    }

    cbList->setCurrentRow(cbList->count() > 0 ? 0 : -1);
    cbList->setFocus();
    int result = exec();
    // Rejected is 0, the value that stands for a run still being prepared, so it must not be
    // stored as a result.
    if (result == QDialog::Rejected) result = mrCancel;  // the window's close box
    CheckListLastResult = result;
    if (result != mrOk) return "";
    // Only an accepted run gets here; Cancel leaves the stored choice as it was.
    FOptionChoice = rbOption2->isChecked();
    return ResultText(Separator);
}

// Of the items a, b and c, checks on a and c give "a;c" and checks on all three give "ALL". An
// empty list has as many checks as items, namely none; the test for checked > 0 sends it to the
// AllowEmpty rule instead.
std::string TdlgCheckListBox::ResultText(char Separator) const {
    std::string text;
    int checked = 0;
    for (int i = 0; i < cbList->count(); ++i) {
        if (!cbList->Checked(i)) continue;
        if (checked++) text += Separator;
        text += cbList->item(i)->text().toStdString();
    }
    if (checked > 0 && checked == cbList->count()) return "ALL";
    if (checked == 0) return FAllowEmpty ? "NONE" : "ALL";
    return text;
}

// Reads the marks as they stand now. After Cancel these are still the user's last marks, until
// Execute refills the list. The texts are listed one by one even when all are checked.
void TdlgCheckListBox::GetCheckedItems(TStrings* List) const {
    if (!List) return;
    List->Clear();
    for (int i = 0; i < cbList->count(); ++i)
        if (cbList->Checked(i)) List->Add(cbList->item(i)->text().toStdString());
}

bool TdlgCheckListBox::FormKeyPress(int Key) {
    // Enter accepts even while Ok is disabled: the caller then reads the
    // empty choice as its rule says ("ALL" or "NONE").
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        done(mrOk);
        return true;
    }
    if (Key == Qt::Key_Escape) {
        done(mrCancel);
        return true;
    }
    return false;
}

void TdlgCheckListBox::btnAllClick() {
    const QSignalBlocker block(cbList);
    for (int i = 0; i < cbList->count(); ++i) cbList->item(i)->setCheckState(Qt::Checked);
    cbListClickCheck();
}

void TdlgCheckListBox::tbnInvertClick() {
    const QSignalBlocker block(cbList);
    for (int i = 0; i < cbList->count(); ++i)
        cbList->item(i)->setCheckState(cbList->Checked(i) ? Qt::Unchecked : Qt::Checked);
    cbListClickCheck();
}

// Stops at the first checked item. An empty list disables Ok unless an empty choice is allowed.
void TdlgCheckListBox::cbListClickCheck() {
    bool any = false;
    for (int i = 0; i < cbList->count() && !any; ++i) any = cbList->Checked(i);
    btnOk->setEnabled(any || FAllowEmpty);
}

TdlgCheckListBox* dlgCheckListBox = nullptr;

// Parent counts only for the call that creates the dialog; later calls return the existing one.
TdlgCheckListBox* CreateCheckListDialog(QWidget* Parent) {
    if (!dlgCheckListBox) dlgCheckListBox = new TdlgCheckListBox(Parent);
    return dlgCheckListBox;
}

// Qt deletes the dialog together with its parent, so this has to run before the parent goes. The
// pointer is reset so that CreateCheckListDialog can build a new dialog; a second call does
// nothing.
void FreeCheckListDialog() {
    delete dlgCheckListBox;
    dlgCheckListBox = nullptr;
}
