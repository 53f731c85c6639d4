/*
 * Shows a list of strings as editable text in a modal dialog and hands the edited lines back. The
 * constructor builds the memo and the button bar; ExecuteTextEditor fills the memo, runs the
 * dialog and replaces the caller's list only after acceptance, so a cancelled edit has nothing to
 * undo.
 */
#include "desktop/editors/classic/unitDlgTextEditor.h"

#include <QApplication>
#include <QVBoxLayout>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "desktop/editors/dialogs/unitIncludes.h"

namespace {
constexpr int kMinWidth = 300, kMinHeight = 200, kMargin = 8, kBarHeight = 41;
}

TdlgTextEditor::TdlgTextEditor(QWidget* Owner) : TClassicEditorDialog(Owner) {
    setObjectName("dlgTextEditor");
    setWindowTitle("Text editor");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(460, 320);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* memo = new TTBYMemo(this);
    memoText = memo;
    memoText->setObjectName("memoText");
    memoText->setAccessibleName("Text");
    // Without wrapping, a row on screen is one line of the list; the scroll bar reaches the end of
    // long ones.
    memoText->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if (frmIncludes) frmIncludes->AttachEditMenu(memoText);
    root->addWidget(memoText, 1);

    pnlBottom = new TTBYPanel(this);
    pnlBottom->setObjectName("pnlBottom");
    pnlBottom->setFixedHeight(kBarHeight);
    root->addWidget(pnlBottom);
    // The layout keeps both at the right edge however the window is sized:
    // Cancel 8 pixels from it, Save 8 pixels left of Cancel.
    auto* bar = new QHBoxLayout(pnlBottom);
    bar->setContentsMargins(kMargin, 0, kMargin, 0);
    bar->setSpacing(kMargin);
    AddClosingButtons(pnlBottom, bar, {.SaveName = "btnOk", .Hints = false}, btnOk, btnCancel);
    setTabOrder(memoText, btnOk);
    setTabOrder(btnOk, btnCancel);
}

bool ExecuteTextEditor(const std::string& Caption, TStrings& Lines, QWidget* Owner) {
    TdlgTextEditor dlg(Owner ? Owner : QApplication::activeWindow());
    dlg.setWindowTitle(QString::fromStdString(Caption));
    QStringList text;
    // Two lines "a" and "b" are joined with one line feed, and the split on the same character
    // after Save yields two lines again.
    for (int i = 0; i < Lines.Count(); ++i) text << QString::fromStdString(Lines.Get(i));
    dlg.memoText->setPlainText(text.join('\n'));
    dlg.memoText->setFocus();
    if (dlg.exec() != QDialog::Accepted) return false;
    Lines.Clear();
    const QString all = dlg.memoText->toPlainText();
    // Splitting an empty text would still give one empty piece, so the test lets a cleared memo
    // return a list with no lines.
    if (!all.isEmpty())
        for (const QString& line : all.split('\n')) Lines.Add(line.toStdString());
    return true;
}
