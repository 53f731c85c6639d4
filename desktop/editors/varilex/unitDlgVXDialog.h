// The Varilex settings dialog of one product: the mode, the server-side
// script folder with the control panel's login, the virtual file names, the
// override count with the override editor, and the data file's upload and
// export.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <cstdint>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/varilex/unitVXDataFile.h"

class TDataList;

// Set by a successful script check; cleared when the dialog opens and when
// the script folder address changes. Lives for the program's run.
extern bool VXScriptChecked;
// The folder chosen last for an export, for the program's run.
extern std::string VXLastExportFolder;

class TdlgVXDialog : public QDialog {
public:
    explicit TdlgVXDialog(QWidget* Parent = nullptr);

    QGroupBox* rgVXMode;
    QRadioButton* rbFull;
    QRadioButton* rbFormsOnly;
    QRadioButton* rbDisable;
    QButtonGroup* FModeGroup;
    QLabel* labCurrentModeDescription;
    QGroupBox* pnlScript;
    QLineEdit* editScriptBase;
    QToolButton* btnBrowseURL6;
    QLineEdit* editLogin;
    QLineEdit* editPassword;
    QGroupBox* pnlDynamicData;
    QLabel* labOverridesCount;
    TTBYButton* btnEditOverrides;
    QLabel* labOverridesDescription;
    QGroupBox* tbypVarilex;
    QLabel* labVXMask;
    QLineEdit* editPadMask;
    QLabel* labDUDescr;
    QCheckBox* chbDynamicURL;
    QLineEdit* editDistrMask;
    TTBYButton* btnBuildAndUpload;
    TTBYButton* btnBuild;
    TTBYButton* btnAccept;
    TTBYButton* btnCancel;

    TProduct Product;  // the working copy
    TOptionsList Sites;
    std::vector<std::string> Languages;
    TDataList* FieldDefinitions = nullptr;  // not owned, may be nil
    std::string ScriptVersion;
    int32_t ScriptBuild = -1;
    bool FullModeSeen = false;
    bool Modified = false;
    bool Loaded = false;
    bool Accepted = false;

    TVXMode Mode() const;
    void SetMode(TVXMode Mode);
    void LoadControls();
    void VXModeConfigControls();
    void StoreSettings();
    bool CheckScript(bool Force);
    void ScriptCheckFailed();
    void BuildDataFile(bool CheckOnly, bool Upload, bool& Done, bool& Valid);
    bool UploadDataFile(const std::string& Data, bool UsesSpinning);
    bool ExportDataFile(const std::string& Data);

    void rgVXModeClick();
    void chbDynamicURLClick();
    void editScriptBaseChange();
    void editMaskChange(QLineEdit* Edit, const char* Test);
    void btnEditOverridesClick();
    void btnBrowseURLClick();
    void btnAcceptClick();
    void btnBuildAndUploadClick();
    void btnBuildClick();

private:
    void Changed();
    // Posts Body to the script folder + Script; the answer's lines, or false
    // after telling the user what went wrong. A redirect is reported with
    // the address typed (the check) or the final one (the upload).
    bool AskScript(const std::string& Script, const std::string& Body, bool ReportTyped,
                   TOptionsList& Answer);
};

// Edits the Varilex settings of Product; true when the user saved (the
// product's Varilex section has then been replaced). FieldDefinitions may
// be nil.
bool ExecuteVXDialog(QWidget* Owner, TProduct* Product, const TOptionsList& Sites,
                     TDataList* FieldDefinitions, const std::vector<std::string>& Languages);
