/*
 * Wraps the override editor frame in a modal dialog and runs it on a product. The frame's save and
 * exit callbacks only close the dialog; EditOverrides writes the overrides back after exec, and
 * only on acceptance.
 */
#include "desktop/editors/varilex/unitDlgVXOverrides.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QEvent>
#include <QVBoxLayout>

#include "desktop/core/unitOptions.h"

TdlgVXOverrides::TdlgVXOverrides(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgVXOverrides");
    setWindowTitle("Dynamic data editor");
    resize(780, 590);
    setMinimumSize(640, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frmOverrides = new TfrmVXOverrideEditor(this);
    frmOverrides->setObjectName("frmOverrides");
    layout->addWidget(frmOverrides);
    frmOverrides->OnSave = [this] { btnAcceptClick(); };
    frmOverrides->OnExit = [this] { btnCancelClick(); };
}

void TdlgVXOverrides::btnAcceptClick() {
    accept();
}

void TdlgVXOverrides::btnCancelClick() {
    reject();
}

void TdlgVXOverrides::changeEvent(QEvent* e) {
    MinimizeApplicationInstead(this, e);
    QDialog::changeEvent(e);
}

bool EditOverrides(QWidget* Owner, TProduct* Product, const TOptionsList& Sites,
                   const std::string& SelectPath, TDataList* FieldDefinitions,
                   const std::vector<std::string>& Languages) {
    if (!Product) return false;
    TdlgVXOverrides d(Owner);
    TfrmVXOverrideEditor* f = d.frmOverrides;
    // The frame needs its product before it can load, and the tree is built from what was loaded,
    // so a path can be selected only after that. A blank path selects nothing.
    f->Setup(Product, Sites, FieldDefinitions, Languages);
    f->LoadOverrides();
    f->BuildTree();
    if (!Trim(SelectPath).empty()) f->SelectPath(SelectPath);
    f->UpdateEditButton();
    const bool accepted = d.exec() == QDialog::Accepted;
    // Must run while d is alive, since the dialog owns the frame.
    if (accepted) f->SaveOverrides();
    return accepted;
}
