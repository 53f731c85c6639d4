/*
 * Runs a modal settings dialog on a working copy of a product and copies the Varilex section back
 * only when the user saves. Control texts reach the copy through StoreSettings, which Save, Upload
 * and Export each call before BuildDataFile, because validation and the build read the product and
 * not the controls. Requests to the server-side scripts go through AskScript, both for the check
 * and for sending the data; VXScriptChecked spares repeated unforced checks until the address
 * changes or the dialog is opened again. Modified records edits not yet sent or exported: a
 * successful upload or export clears it, and Save reads it to remind the user.
 */
#include "desktop/editors/varilex/unitDlgVXDialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/controls/unitDownload.h"
#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitVarilex.h"
#include "desktop/editors/dialogs/unitSaveCancelBar.h"
#include "desktop/editors/varilex/unitDlgVXOverrides.h"
#include "platform/rtl/SysUtils.h"

bool VXScriptChecked = false;
std::string VXLastExportFolder;

namespace {

// Labels break lines at "\n"; the texts are written with CR LF.
QString LabelText(const std::string& S) {
    return Q(ReplaceString(S, "\r\n", "\n"));
}

// Changes only the text role of the field's own palette, so the rest of its look stays. Black is
// set explicitly for a good value, which undoes an earlier red.
void SetFontColour(QLineEdit* Edit, bool Ok) {
    QPalette p = Edit->palette();
    p.setColor(QPalette::Text, Ok ? QColor(Qt::black) : QColor(Qt::red));
    Edit->setPalette(p);
}

// Wrapping is off, so lines break only where the text has them and the label is as wide as its
// longest line.
QLabel* Note(const std::string& Text, QWidget* Parent) {
    auto* l = new QLabel(LabelText(Text), Parent);
    l->setWordWrap(false);
    return l;
}

}  // namespace

// Builds the controls and connects them but loads no values: LoadControls does that once the
// caller has filled in Product. Qt parents own the widgets, so the plain pointers need no delete.
TdlgVXDialog::TdlgVXDialog(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgVXDialog");
    setWindowTitle("Varilex settings");
    resize(688, 621);
    auto* layout = new QVBoxLayout(this);

    rgVXMode = new QGroupBox("Varilex Mode", this);
    auto* modeRow = new QHBoxLayout(rgVXMode);
    auto* modes = new QVBoxLayout;
    rbFull = new QRadioButton("Full (PAD and forms)", rgVXMode);
    rbFormsOnly = new QRadioButton("Forms only", rgVXMode);
    rbDisable = new QRadioButton("Disable", rgVXMode);
    // The button ids are the TVXMode values themselves. Mode and SetMode convert by a plain cast,
    // so a new mode needs a button added here under its own value.
    FModeGroup = new QButtonGroup(this);
    FModeGroup->addButton(rbFull, int(TVXMode::Full));
    FModeGroup->addButton(rbFormsOnly, int(TVXMode::FormsOnly));
    FModeGroup->addButton(rbDisable, int(TVXMode::Disabled));
    modes->addWidget(rbFull);
    modes->addWidget(rbFormsOnly);
    modes->addWidget(rbDisable);
    modes->addStretch(1);
    modeRow->addLayout(modes);
    // Room for four lines is reserved, so switching between descriptions of up to four lines does
    // not make the group grow or shrink.
    labCurrentModeDescription = new QLabel(rgVXMode);
    labCurrentModeDescription->setMinimumHeight(labCurrentModeDescription->fontMetrics().height() *
                                                4);
    modeRow->addWidget(labCurrentModeDescription, 1);
    layout->addWidget(rgVXMode);

    pnlScript = new QGroupBox("Varilex script settings: ", this);
    auto* script = new QGridLayout(pnlScript);
    auto* urlLabel = new QLabel("Server-side script folder URL:", pnlScript);
    editScriptBase = new QLineEdit(pnlScript);
    editScriptBase->setAccessibleName("Server-side script folder URL");
    urlLabel->setBuddy(editScriptBase);
    btnBrowseURL6 = new QToolButton(pnlScript);
    btnBrowseURL6->setText("...");
    btnBrowseURL6->setToolTip("Browse...");
    btnBrowseURL6->setAccessibleName("Browse");
    auto* example = new QLabel("Example: http://www.yourcompany.com/varilex/", pnlScript);
    example->setEnabled(false);
    auto* loginLabel = new QLabel("Login:", pnlScript);
    editLogin = new QLineEdit(pnlScript);
    editLogin->setAccessibleName("Login");
    loginLabel->setBuddy(editLogin);
    auto* passwordLabel = new QLabel("Password:", pnlScript);
    editPassword = new QLineEdit(pnlScript);
    editPassword->setEchoMode(QLineEdit::Password);
    editPassword->setAccessibleName("Password");
    passwordLabel->setBuddy(editPassword);
    script->addWidget(urlLabel, 0, 0);
    script->addWidget(editScriptBase, 0, 1, 1, 3);
    script->addWidget(btnBrowseURL6, 0, 4);
    script->addWidget(example, 1, 1, 1, 3);
    script->addWidget(loginLabel, 2, 0);
    script->addWidget(editLogin, 2, 1);
    script->addWidget(passwordLabel, 2, 2);
    script->addWidget(editPassword, 2, 3, 1, 2);
    layout->addWidget(pnlScript);

    pnlDynamicData = new QGroupBox("Dynamic Data", this);
    auto* dynamic = new QGridLayout(pnlDynamicData);
    labOverridesCount = new QLabel(pnlDynamicData);
    btnEditOverrides = new TTBYButton(pnlDynamicData);
    btnEditOverrides->setText("Edit dynamic data");
    btnEditOverrides->setMinimumWidth(btnEditOverrides->sizeHint().width() + 16);
    labOverridesDescription = Note(
        "Edit alternative values and conditions under \r\nwhich you want the standard PAD fields "
        "to\r\nbe altered.",
        pnlDynamicData);
    dynamic->addWidget(labOverridesCount, 0, 0);
    dynamic->addWidget(btnEditOverrides, 1, 0);
    dynamic->addWidget(labOverridesDescription, 0, 1, 2, 1);
    dynamic->setColumnStretch(1, 1);
    layout->addWidget(pnlDynamicData);

    tbypVarilex = new QGroupBox("Dynamic URLs Settings: ", this);
    auto* urls = new QGridLayout(tbypVarilex);
    labVXMask = Note(
        "Velocast will generate a unique PAD URL for each\r\ndownload site. This URL contains a "
        "static part \r\n(file name).   Please specify the virtual file name that\r\nyou wish to "
        "emulate. Example: yourproductname.xml",
        tbypVarilex);
    editPadMask = new QLineEdit(tbypVarilex);
    editPadMask->setAccessibleName("PAD virtual file name");
    labDUDescr = Note(
        "Velocast can also generate dynamic download\r\nURLs for your product.  Check this box to "
        "enable\r\nthis feature and specify the virtual file name to\r\nemulate.   Example: "
        "yourproductname.exe",
        tbypVarilex);
    chbDynamicURL = new QCheckBox("Enabled", tbypVarilex);
    editDistrMask = new QLineEdit(tbypVarilex);
    editDistrMask->setAccessibleName("Download virtual file name");
    urls->addWidget(labVXMask, 0, 0);
    urls->addWidget(editPadMask, 0, 1);
    urls->addWidget(labDUDescr, 1, 0, 2, 1);
    urls->addWidget(chbDynamicURL, 1, 1);
    urls->addWidget(editDistrMask, 2, 1);
    layout->addWidget(tbypVarilex);

    auto* actions = new QGridLayout;
    btnBuildAndUpload = new TTBYButton(this);
    btnBuildAndUpload->setText("Upload");
    btnBuild = new TTBYButton(this);
    btnBuild->setText("Export");
    actions->addWidget(btnBuildAndUpload, 0, 0, Qt::AlignTop);
    actions->addWidget(
        Note("Create a data file and upload it to your server. \r\nThis file will be "
             "used by the Varilex\r\nserver-side script to generate your PAD "
             "file\r\ndynamically.",
             this),
        0, 1);
    actions->addWidget(btnBuild, 0, 2, Qt::AlignTop);
    actions->addWidget(Note("Create a data file and save it to your disk. \r\nYou can then edit "
                            "this file manually or \r\nmanually upload it to your server.",
                            this),
                       0, 3);
    layout->addLayout(actions);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    // Save goes through btnAcceptClick, which may keep the dialog open. Cancel rejects at once and
    // leaves Accepted false, so the caller's product stays as it was.
    const TSaveCancelButtons made = AddSaveCancelButtons(
        this, buttons,
        {.Save = [this] { btnAcceptClick(); }, .Cancel = [this] { reject(); }, .MinWidth = 0});
    btnAccept = made.Save;
    btnCancel = made.Cancel;
    layout->addLayout(buttons);

    // idClicked and clicked come from the user's clicks, not from setChecked. LoadControls and
    // ScriptCheckFailed can therefore set the mode and the box without starting a script check.
    connect(FModeGroup, &QButtonGroup::idClicked, this, [this] { rgVXModeClick(); });
    connect(chbDynamicURL, &QCheckBox::clicked, this, [this] { chbDynamicURLClick(); });
    // textChanged, unlike the click signals, also fires on setText. Loading the fields runs these
    // handlers too, which colours the loaded values, while Changed ignores the calls until Loaded
    // is set.
    connect(editScriptBase, &QLineEdit::textChanged, this, [this] { editScriptBaseChange(); });
    connect(editPadMask, &QLineEdit::textChanged, this,
            [this] { editMaskChange(editPadMask, "padmask"); });
    connect(editDistrMask, &QLineEdit::textChanged, this,
            [this] { editMaskChange(editDistrMask, "distrmask"); });
    connect(editLogin, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(editPassword, &QLineEdit::textChanged, this, [this] { Changed(); });
    connect(btnEditOverrides, &QPushButton::clicked, this, [this] { btnEditOverridesClick(); });
    connect(btnBrowseURL6, &QToolButton::clicked, this, [this] { btnBrowseURLClick(); });
    connect(btnBuildAndUpload, &QPushButton::clicked, this, [this] { btnBuildAndUploadClick(); });
    connect(btnBuild, &QPushButton::clicked, this, [this] { btnBuildClick(); });
}

// checkedId is -1 when no button is checked, and that counts as Disabled. The cast is reached only
// with an id given in the constructor.
TVXMode TdlgVXDialog::Mode() const {
    const int id = FModeGroup->checkedId();
    return id < 0 ? TVXMode::Disabled : TVXMode(id);
}

// A value without a button leaves the current choice alone. In the exclusive group, checking one
// button unchecks the other.
void TdlgVXDialog::SetMode(TVXMode M) {
    if (QAbstractButton* b = FModeGroup->button(int(M))) b->setChecked(true);
}

// Edits count only after Loaded is set, so filling the fields from the product does not make the
// dialog look modified.
void TdlgVXDialog::Changed() {
    if (Loaded) Modified = true;
}

// Fills the controls from the working copy, so Product must be assigned first. Call it while
// Loaded is still false, or the setText calls below mark the dialog as modified.
void TdlgVXDialog::LoadControls() {
    const QSignalBlocker block(chbDynamicURL);
    const TVXSettings s = ReadVXSettings(Product);
    SetMode(s.Mode);
    // The box is shown checked only in Full mode. A stored dynamic URL flag combined with another
    // mode loads as unchecked.
    chbDynamicURL->setChecked(s.Mode == TVXMode::Full && s.DynamicURL);
    if (s.Mode == TVXMode::Full) FullModeSeen = true;
    editPadMask->setText(Q(s.PadMask));
    editDistrMask->setText(Q(s.DistrMask));
    editScriptBase->setText(Q(s.ScriptBase));
    editLogin->setText(Q(s.Login));
    editPassword->setText(Q(s.Password));
    // Comes last because it reads the mode and the box set above to decide what is enabled.
    VXModeConfigControls();
}

// Brings the count, the description and the enabled states in line with the mode, the box and the
// product. Call it after a change to any of these. With "Forms only", full is false and on is
// true: the URL group is greyed while dynamic data stays editable. The script group is not
// touched, so the address and login can be edited in every mode.
void TdlgVXDialog::VXModeConfigControls() {
    labOverridesCount->setText(
        QString("Varilex Fields: %1").arg(CountVarilexFields(Product.VarilexData)));
    labCurrentModeDescription->setText(LabelText(ModeDescription(Mode())));
    const bool full = Mode() == TVXMode::Full;
    const bool on = Mode() != TVXMode::Disabled;
    chbDynamicURL->setEnabled(full);
    labDUDescr->setEnabled(full);
    tbypVarilex->setEnabled(full);
    labVXMask->setEnabled(full);
    editPadMask->setEnabled(full);
    // The download name needs both Full mode and the box checked, so a click on the box has to
    // come through here as well.
    editDistrMask->setEnabled(full && chbDynamicURL->isChecked());
    pnlDynamicData->setEnabled(on);
    labOverridesCount->setEnabled(on);
    btnEditOverrides->setEnabled(on);
    labOverridesDescription->setEnabled(on);
}

// Copies the controls into the working copy, not into the caller's product. The texts are passed
// on in every mode, even from greyed fields; only the dynamic URL flag is forced to false outside
// Full.
void TdlgVXDialog::StoreSettings() {
    TVXSettings s;
    s.Mode = Mode();
    s.DynamicURL = s.Mode == TVXMode::Full && chbDynamicURL->isChecked();
    s.ScriptBase = editScriptBase->text().toStdString();
    s.PadMask = editPadMask->text().toStdString();
    s.DistrMask = editDistrMask->text().toStdString();
    s.Login = editLogin->text().toStdString();
    s.Password = editPassword->text().toStdString();
    StoreVXSettings(s, Product);
}

void TdlgVXDialog::rgVXModeClick() {
    VXModeConfigControls();
    Changed();
    // When the check fails, ScriptCheckFailed has already moved the mode to "Forms only" by the
    // time the next line asks again. FullModeSeen is thus set only if Full mode was really kept.
    if (Mode() == TVXMode::Full && !CheckScript(false)) ScriptCheckFailed();
    if (Mode() == TVXMode::Full) FullModeSeen = true;
}

void TdlgVXDialog::chbDynamicURLClick() {
    VXModeConfigControls();
    Changed();
    // Unchecking needs no server, so the script is asked only when the box has just been turned
    // on. A failure costs the Full mode too, not just the box.
    if (chbDynamicURL->isChecked() && !CheckScript(false)) ScriptCheckFailed();
}

// Takes back a choice that needs the server-side script. CheckScript has already reported its own
// error; the message here explains why the mode drops from Full to "Forms only". The controls are
// refreshed last, when both the box and the mode have their final values.
void TdlgVXDialog::ScriptCheckFailed() {
    chbDynamicURL->setChecked(false);
    if (Mode() == TVXMode::Full) {
        ShowError(this,
                  "The Varilex server-side script was not found the following URL: \"" +
                      editScriptBase->text().toStdString() +
                      "\".\r\nPlease, make sure that the server-side part of Varilex is "
                      "installed\r\non your server and the URL is specified correctly. The "
                      "server-side\r\nsupport is turned off for now. Please, select the \"Full "
                      "(PAD and forms)\"\r\nmode again after checking the server-side part.",
                  "Close");
        SetMode(TVXMode::FormsOnly);
    }
    VXModeConfigControls();
}

void TdlgVXDialog::editScriptBaseChange() {
    // An earlier successful check says nothing about a new address, so the next unforced
    // CheckScript has to ask the server again.
    VXScriptChecked = false;
    const std::string text = editScriptBase->text().toStdString();
    const std::string normal = NormaliseScriptURL(text);
    // setText calls this handler again with the normalised text, and that inner call does the
    // colouring and marking, so the outer one only restores the cursor and returns. This ends
    // because normalising an already normal text must leave it unchanged; a change to the
    // normalising rules has to keep that property.
    if (normal != text) {
        const int cursor = editScriptBase->cursorPosition();
        editScriptBase->setText(Q(normal));  // runs this handler again
        // setText moves the cursor to the end, so the old place is put back, cut to the new
        // length: cursor 12 in a text that shrinks to 10 characters lands at 10.
        editScriptBase->setCursorPosition(std::min(cursor, int(normal.size())));
        return;
    }
    std::string message;
    // The colour is the only feedback while typing. The message is dropped, and a red value is
    // still kept and stored.
    SetFontColour(editScriptBase, TestField("baseurl", text, message));
    Changed();
}

// Works like editScriptBaseChange for both virtual names, with Test choosing the rule. The script
// check stays valid, since these names are not part of the script address.
void TdlgVXDialog::editMaskChange(QLineEdit* Edit, const char* Test) {
    const std::string text = Edit->text().toStdString();
    const std::string normal = NormaliseVirtualName(text);
    if (normal != text) {
        const int cursor = Edit->cursorPosition();
        Edit->setText(Q(normal));
        Edit->setCursorPosition(std::min(cursor, int(normal.size())));
        return;
    }
    std::string message;
    SetFontColour(Edit, TestField(Test, text, message));
    Changed();
}

bool TdlgVXDialog::AskScript(const std::string& Script, const std::string& Body, bool ReportTyped,
                             TOptionsList& Answer) {
    const std::string asked = WithSlash(editScriptBase->text().toStdString()) + Script;
    // The download may change url, so asked keeps the address first requested for the comparison
    // below and for the error text.
    std::string url = asked;
    const std::string file = GetDataPath(261) + "vx.dat";
    TStringList post;
    post.Add(Body);
    std::string error;
    const int32_t result = DownloadFileWithProgress(url, file, true, false, &post, error);
    if (result != 0) {
        ShowError(this, TransferFailedText("reach the Varilex service at", asked, error), "Close");
        return false;
    }
    // A differing url means the request ended at another address. Its content is not taken as the
    // script's answer, even though the transfer itself succeeded.
    if (url != asked) {
        DeleteFile(file);
        ShowError(this,
                  "Cannot found script " +
                      (ReportTyped ? editScriptBase->text().toStdString() + Script : url),
                  "Close");
        return false;
    }
    // The answer is parsed from a temporary file, which is removed whether or not parsing works,
    // before any message is shown.
    try {
        Answer.LoadFromFile(file);
    } catch (...) {
        DeleteFile(file);
        ShowError(this, "Cannot load " + file, "Close");
        return false;
    }
    DeleteFile(file);
    return true;
}

// Returns true when the script answered OK, now or, unless Force is set, earlier. Force also
// refreshes ScriptVersion and ScriptBuild, which the cached path leaves as they are. Failures are
// reported here or in AskScript, so callers need no message of their own for them.
bool TdlgVXDialog::CheckScript(bool Force) {
    if (!Force && VXScriptChecked) return true;
    if (editScriptBase->text().isEmpty()) {
        ShowError(this, "Script folder URL not specified.", "Close");
        return false;
    }
    TOptionsList answer;
    if (!AskScript("vx.php", CheckScriptBody(GetProductUIN(Product)), true, answer)) return false;
    if (answer.Items("Message") == "OK") {
        VXScriptChecked = true;
        ScriptVersion = answer.Items("Version");
        // A missing or non-numeric build becomes -1, which UploadDataFile treats as too old.
        ScriptBuild = StrToIntDef(Trim(answer.Items("Build")), -1);
        return true;
    }
    const std::string message = answer.Items("Message");
    ShowError(this, message.empty() ? "Unknown script error." : message, "Close");
    return false;
}

void TdlgVXDialog::btnEditOverridesClick() {
    // The editor works on this dialog's working copy, so its changes are still lost if this dialog
    // is cancelled. The refresh afterwards updates the field count.
    if (EditOverrides(this, &Product, Sites, "", FieldDefinitions, Languages)) Modified = true;
    VXModeConfigControls();
}

void TdlgVXDialog::btnBrowseURLClick() {
    const std::string base = Trim(editScriptBase->text().toStdString());
    if (base.empty()) return;
    OpenDocumentWithDesktop(
        ControlPanelURL(base, editLogin->text().toStdString(), editPassword->text().toStdString()));
}

// Validates the working copy and, unless CheckOnly is set, builds the data file and uploads or
// exports it. Valid tells whether validation passed, Done whether the file was sent or saved. With
// CheckOnly, Done stays false even for good data, so that caller must look at Valid.
void TdlgVXDialog::BuildDataFile(bool CheckOnly, bool Upload, bool& Done, bool& Valid) {
    Done = false;
    Valid = false;
    const TVXValidation v = ValidateVarilexData(Product);
    // Notices are shown whatever the verdict; v.Valid alone decides whether the work goes on.
    for (const TVXNotice& n : v.Notices) {
        if (n.Kind == TVXNotice::Error)
            ShowError(this, n.Text, "Close");
        else if (n.Kind == TVXNotice::Warning)
            ShowWarning(this, n.Text, "Close");
        else
            ShowMessage(n.Text, "OK");
    }
    if (!v.Valid) return;
    Valid = true;
    if (CheckOnly) return;
    // Without a company list the build runs with a null company.
    TCompany* company =
        CompanyList ? CompanyList->FindLoaded(Product.Items("Velocast/Company_UIN")) : nullptr;
    std::string data, error;
    // The builder asks this question through the callback, so the prompt appears in the middle of
    // the build.
    const bool built = BuildVarilexDataFile(
        Product, company,
        [this] { return ShowConfirm(this, "Do you wish to export Varilex section as well?"); },
        data, error);
    if (!built) {
        ShowError(this, error, "Close");
        return;
    }
    if (Upload) {
        bool uses = false;
        ProductUsesSpinning(Product, uses);
        Done = UploadDataFile(data, uses);
    } else {
        Done = ExportDataFile(data);
    }
}

bool TdlgVXDialog::UploadDataFile(const std::string& Data, bool UsesSpinning) {
    // ScriptBuild starts at -1, so the first upload asks the server unless a check has already
    // run. A low build is asked for again, because the scripts may have been upgraded since: a
    // remembered 16 that now comes back as 17 passes. A build already known to be above 16 skips
    // the request.
    if (ScriptBuild <= 16) {
        if (!CheckScript(true)) return false;
        if (ScriptBuild <= 16) {
            ShowError(this,
                      "The version of Varilex scripts on your site is not up-to-date.\r\nPlease, "
                      "upgrade the server-side scripts before uploading the\r\nVarilex data. ",
                      "Close");
            return false;
        }
    }
    // Spun text needs build 40 or later. Build 39 takes plain data but is refused here when the
    // product uses spinning.
    if (UsesSpinning && ScriptBuild < 40) {
        ShowError(this,
                  "The version of Varilex scripts on your site does not support text "
                  "spinning.\r\nPlease, upgrade the server-side scripts before uploading "
                  "the\r\nVarilex data. ",
                  "Close");
        return false;
    }
    TOptionsList answer;
    const std::string body =
        UploadBody(editLogin->text().toStdString(), editPassword->text().toStdString(),
                   GetProductUIN(Product), Product.Items("Program_Info/Program_Name"), Data);
    if (!AskScript("index.php", body, false, answer)) return false;
    if (answer.Items("Message") == "OK") {
        ShowInfo(this, "Data file has been successfully uploaded!", "OK");
        return true;
    }
    const std::string message = answer.Items("Message");
    ShowError(this, message.empty() ? "Unknown script error." : message, "Close");
    return false;
}

bool TdlgVXDialog::ExportDataFile(const std::string& Data) {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, "Select destination folder for data file:", Q(VXLastExportFolder),
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means the chooser was cancelled; it also guards the back() call below, which
    // needs at least one character.
    if (chosen.isEmpty()) return false;
    std::string folder = chosen.toStdString();
    if (folder.back() != '/') folder += '/';
    if (!DirectoryExists(folder)) {
        ShowError(this, "Destination folder not exists!", "Close");
        return false;
    }
    // Remembered before the overwrite question, so the next export starts in this folder even if
    // the user declines or the write fails.
    VXLastExportFolder = folder;
    const std::string name = DataFileName(Product);
    const std::string path = folder + name;
    if (FileExists(path) && !ShowConfirm(this, "File already exists!\r\nOverwrite?")) return false;
    // The file carries the control-panel password under a key anyone can
    // reverse: only its owner may read it, and a failed write never leaves
    // half a file in place of an earlier export.
    try {
        SaveFileAtomically(path, Data, 0600);
    } catch (const std::exception&) {
        ShowError(this, "Cannot export data to file:\r\n" + path, "Close");
        return false;
    }
    ShowInfo(this, "File  '" + name + "' has been successfully saved.", "OK");
    return true;
}

// Save passes two gates. Invalid data needs a confirmation, and unsent changes bring a reminder.
// Both can leave the dialog open, and Accepted is set only after both are passed.
void TdlgVXDialog::btnAcceptClick() {
    StoreSettings();
    bool done = false, valid = false;
    BuildDataFile(true, false, done, valid);
    if (!valid &&
        !ShowConfirm(this,
                     "Some fields do not comply the PAD specification.\r\nYou may wish to review "
                     "the data.\r\nAre you sure you wish to save profile anyway?\r\nClick \"Yes\" "
                     "to save data as is or \"No\" to continue editing."))
        return;
    // Asked only where the server may hold data: Full mode was loaded or kept in this dialog, or
    // the product has the PAD flag on. Yes does not upload but returns to the dialog, where a
    // successful Upload or Export clears Modified, so the next Save skips the question. No saves
    // straight away.
    if (Modified &&
        (FullModeSeen || Product.VarilexData.Items("General/VX_Pad_Enabled") == "TRUE") &&
        ShowConfirm(this,
                    "You've  changed the Varilex data. You need to upload this data to\r\nyour "
                    "server in order the changes to have effect. Do you wish to upload\r\nthe data "
                    "file now?")) {
        ShowInfo(this,
                 "Please, use the Upload button to upload the Varilex data\r\nto your server or "
                 "use the Export button to export the data\r\nfor manual editing/upload.",
                 "OK");
        return;
    }
    Accepted = true;
    accept();
}

void TdlgVXDialog::btnBuildAndUploadClick() {
    StoreSettings();
    bool done = false, valid = false;
    BuildDataFile(false, true, done, valid);
    // A cancelled or failed upload leaves Modified set, so Save still reminds the user.
    if (done) Modified = false;
}

void TdlgVXDialog::btnBuildClick() {
    StoreSettings();
    bool done = false, valid = false;
    BuildDataFile(false, false, done, valid);
    if (done) Modified = false;
}

bool ExecuteVXDialog(QWidget* Owner, TProduct* Product, const TOptionsList& Sites,
                     TDataList* FieldDefinitions, const std::vector<std::string>& Languages) {
    if (!Product) return false;
    TdlgVXDialog d(Owner);
    // The dialog edits a copy, and LoadControls reads it, so the assignments must come before that
    // call.
    d.Product.Assign(*Product);
    d.Sites.Assign(Sites);
    d.Languages = Languages;
    d.FieldDefinitions = FieldDefinitions;
    d.LoadControls();
    VXScriptChecked = false;
    // Loading fires the change handlers, so the flags are reset after it. Loaded comes last, and
    // from here on edits count as changes.
    d.Modified = false;
    d.Loaded = true;
    d.exec();
    if (!d.Accepted) return false;
    // Only the Varilex section goes back; anything else changed in the working copy is dropped.
    // Clear comes first because AddStrings appends and would otherwise keep the old lines.
    Product->VarilexData.Clear();
    Product->VarilexData.AddStrings(d.Product.VarilexData);
    return true;
}
