// The dialog that hosts the Varilex override editor ("Dynamic data editor").
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "desktop/editors/varilex/unitVXOverrideEditor.h"

class TProduct;
class TDataList;

class TdlgVXOverrides : public QDialog {
public:
    explicit TdlgVXOverrides(QWidget* Parent = nullptr);
    TfrmVXOverrideEditor* frmOverrides;
    void btnAcceptClick();
    void btnCancelClick();

protected:
    void changeEvent(QEvent* e) override;
};

// Edits the overrides of Product (its Varilex section is replaced when the
// user saves). Sites: site UIN = site name; SelectPath: a field path or an
// alternative path to open at, may be empty; FieldDefinitions may be nil.
bool EditOverrides(QWidget* Owner, TProduct* Product, const TOptionsList& Sites,
                   const std::string& SelectPath, TDataList* FieldDefinitions,
                   const std::vector<std::string>& Languages);
