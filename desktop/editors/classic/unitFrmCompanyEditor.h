// The classic company editor form: the company's fields on three tabs,
// bound by the company binding table, on a private copy that goes back to
// the caller's company only when the user saves. In Admin mode the form
// also imports the company from a PAD file and exports it to one.
#pragma once

#include <QPushButton>
#include <memory>
#include <string>

#include "desktop/core/unitCompany.h"
#include "desktop/editors/classic/unitClassicEditorDialog.h"

class QComboBox;
class QLineEdit;
class TTBYTabControl;
class TTBYTabSheet;

class TfrmCompanyEditor : public TClassicEditorDialog {
public:
    explicit TfrmCompanyEditor(QWidget* Owner = nullptr);

    TTBYTabControl* PageControl1;
    TTBYTabSheet *TabCompanyInfo, *TabASP, *TabOISV;
    QPushButton *btnImport, *btnExport, *btnAccept, *btnCancel, *btnHelp;
    QComboBox *cbCountry, *cbState;

    std::unique_ptr<TCompany> WorkingCopy;
    bool SuppressCountryWarning = false;

    // Assigns the company to the working copy and loads every control.
    void Open(const TCompany& Company);
    void LoadControls();
    // Writes every control the user changed into the working copy; a
    // control left as it was loaded writes nothing.
    void SaveToWorkingCopy();
    // Import and export of the working copy, the file chosen already.
    bool ImportFrom(const std::string& FileName);
    bool ExportTo(const std::string& FileName);

    void btnImportClick();
    void btnExportClick();
    void btnBrowseCompanyURLClick();

protected:
    void HelpRequested() override;

private:
    void BuildCompany();
    void BuildASP();
    void BuildOISV();
};

// Edits Company in the form; true when the user saved (Company then holds
// the edited values).
bool ExecuteCompanyEditor(TCompany& Company, bool SuppressCountryWarning, QWidget* Owner = nullptr);
