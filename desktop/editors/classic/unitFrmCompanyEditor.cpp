/*
 * Builds the company form, loads a company's keys into its controls and writes the user's changes
 * back. ExecuteCompanyEditor drives it: the constructor creates the tabs and fills the lists, Open
 * copies the company into WorkingCopy and loads the controls, and after acceptance
 * SaveToWorkingCopy gathers the edits and the copy is assigned to the caller's object. Import and
 * export work on the same copy, so the caller's company stays untouched until then. Controls are
 * tied to keys through CompanyEditorBindings by object name, so the names given in the Build
 * methods must agree with that table.
 */
#include "desktop/editors/classic/unitFrmCompanyEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "base/controls/TBYTabControl.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitShellOpen.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/classic/unitClassicEditorBinding.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kOISVAddress = "http://www.oisv.org/";

// What AddEdit needs for one labelled box. Name becomes the object name; a null or empty Hint
// means no tooltip.
struct TField {
    const char *Label, *Name, *Hint;
};

TTBYButton* Button(QWidget* Parent, const char* Name, const QString& Text,
                   const QString& Hint = {}) {
    auto* b = new TTBYButton(Parent);
    b->setObjectName(Name);
    b->setText(Text);
    if (!Hint.isEmpty()) b->setToolTip(Hint);
    return b;
}

// Takes two grid cells, the label in Col and the box in Col + 1, so a caller passing 0 must keep
// column 1 free in that row. Later code reaches the box by its object name, which is why only the
// UIN row uses the returned pointer.
QLineEdit* AddEdit(QGridLayout* Grid, QWidget* Parent, int Row, int Col, const TField& F) {
    auto* label = new QLabel(F.Label, Parent);
    auto* e = new TTBYEdit(Parent);
    e->setObjectName(F.Name);
    // Screen readers get the label without its punctuation: "Sales E-mail: " loses the colon, then
    // the trailing blank, and becomes "Sales E-mail".
    e->setAccessibleName(QString(F.Label).remove(':').trimmed());
    label->setBuddy(e);
    if (F.Hint && *F.Hint) {
        label->setToolTip(F.Hint);
        e->setToolTip(F.Hint);
    }
    // frmIncludes may be null; the box is then built without the shared edit menu.
    if (frmIncludes) frmIncludes->AttachEditMenu(e);
    Grid->addWidget(label, Row, Col);
    Grid->addWidget(e, Row, Col + 1);
    return e;
}

QLabel* Text(QWidget* Parent, const QString& S, bool Bold = false) {
    auto* l = new QLabel(S, Parent);
    l->setWordWrap(true);
    if (Bold) l->setStyleSheet("font-weight: bold;");
    return l;
}

}  // namespace

TfrmCompanyEditor::TfrmCompanyEditor(QWidget* Owner) : TClassicEditorDialog(Owner) {
    setObjectName("frmCompanyEditor");
    setWindowTitle("Company editor");
    resize(782, 531);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    PageControl1 = new TTBYTabControl(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setAccessibleName("Company profile tabs");
    if (frmIncludes) PageControl1->SetImages(&frmIncludes->ilPageControls);
    root->addWidget(PageControl1, 1);
    // The Build methods attach their sheets to PageControl1, so it must exist by now, and they
    // create cbCountry and cbState, so they must run before the lists are filled below.
    BuildCompany();
    BuildASP();
    BuildOISV();

    auto* bar = new QHBoxLayout;
    btnImport = Button(this, "btnImport", "Import from PAD", "Import company info from PAD-file");
    btnExport = Button(this, "btnExport", "Export to PAD", "Export company info to PAD-file");
    bar->addWidget(btnImport);
    bar->addWidget(btnExport);
    AddClosingButtons(this, bar, {}, btnAccept, btnCancel, &btnHelp);
    root->addLayout(bar);
    connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { btnExportClick(); });

    // The countries of the data folder's list, the states of the core's.
    TStringList countries;
    const std::string file = GetDataPath(11);
    // A list that fails to load is reported but does not stop the form. Clearing drops whatever
    // was read before the failure, so the box ends up empty rather than partly filled.
    if (!LoadStringListFromFile(countries, file)) {
        ShowError("Cannot load: \r\n" + file, "Close");
        countries.Clear();
    }
    for (int i = 0; i < countries.Count(); ++i) {
        // Only the name part of a "name=value" line is shown; a line without a name is skipped,
        // unlike in the state list below.
        const std::string name = countries.Names(i);
        if (!name.empty()) cbCountry->addItem(QString::fromStdString(name));
    }
    // Qt selects the first item added to an empty combo box. Resetting the index keeps the first
    // country from looking like a choice before a company is loaded.
    cbCountry->setCurrentIndex(-1);
    if (StateShortList)
        for (int i = 0; i < StateShortList->Count(); ++i) {
            // A state line may be a "name=value" pair or a bare name: with no name part the whole
            // line is taken, and only a blank line adds nothing.
            std::string name = StateShortList->Names(i);
            if (name.empty()) name = StateShortList->Get(i);
            if (!name.empty()) cbState->addItem(QString::fromStdString(name));
        }
    cbState->setCurrentIndex(-1);

    // Comes last because it acts on the tab control as a whole, so all three sheets must already
    // be in it.
    TTabControlTarget tabs(PageControl1);
    ApplyTabVisibility("Company_Editor Tab ", tabs);
}

void TfrmCompanyEditor::BuildCompany() {
    TabCompanyInfo = new TTBYTabSheet(PageControl1);
    TabCompanyInfo->setObjectName("TabCompanyInfo");
    TabCompanyInfo->SetTabCaption("Company");
    TabCompanyInfo->SetTabControl(PageControl1);
    auto* g = new QGridLayout(TabCompanyInfo);
    g->setContentsMargins(10, 10, 10, 10);
    g->setVerticalSpacing(6);
    g->setHorizontalSpacing(8);
    auto* uin = AddEdit(g, TabCompanyInfo, 0, 0, {"Company UIN:", "editUIN", ""});
    // The UIN is displayed for information; disabling the box keeps the user from changing it.
    uin->setEnabled(false);
    AddEdit(g, TabCompanyInfo, 1, 0,
            {"Company Name:", "editCompanyName",
             "Contains company name, if the author does not have a company name they should have "
             "entered their own name under this field"});
    AddEdit(g, TabCompanyInfo, 2, 0,
            {"Address 1:", "editAddress1", "First line of the company's address"});
    AddEdit(g, TabCompanyInfo, 3, 0,
            {"Address 2:", "editAddress2", "Second line of the company's address"});
    AddEdit(g, TabCompanyInfo, 4, 0,
            {"City/Town:", "editCityTown", "City or town where the author resides"});
    cbState = new TTBYComboBox(TabCompanyInfo);
    cbState->setObjectName("cbState");
    // Editable, so that a state or province outside the list can be typed; the country box below
    // stays a pure pick list.
    cbState->setEditable(true);
    cbState->setAccessibleName("State/Province");
    cbState->setToolTip("State or province where the author resides");
    auto* stateLabel = new QLabel("State/Province:", TabCompanyInfo);
    stateLabel->setBuddy(cbState);
    g->addWidget(stateLabel, 5, 0);
    g->addWidget(cbState, 5, 1);
    AddEdit(g, TabCompanyInfo, 6, 0,
            {"Postal Code:", "editZip", "Postal code of the company's address"});
    cbCountry = new TTBYComboBox(TabCompanyInfo);
    cbCountry->setObjectName("cbCountry");
    cbCountry->setAccessibleName("Country");
    cbCountry->setToolTip("Country where the author resides");
    cbCountry->setMaxVisibleItems(20);
    auto* countryLabel = new QLabel("Country:", TabCompanyInfo);
    countryLabel->setBuddy(cbCountry);
    g->addWidget(countryLabel, 7, 0);
    g->addWidget(cbCountry, 7, 1);
    AddEdit(g, TabCompanyInfo, 8, 0,
            {"Company URL:", "editURL",
             "Should contain the basic URL to access the company's web site"});
    auto* browse = Button(TabCompanyInfo, "btnBrowseCompanyURL", "Browse",
                          "Click to launch browser to verify link");
    browse->setAccessibleName("Browse company URL");
    g->addWidget(browse, 9, 1, Qt::AlignRight);
    connect(browse, &QPushButton::clicked, this, [this] { btnBrowseCompanyURLClick(); });

    auto* contact = new QGroupBox("Contact Info: ", TabCompanyInfo);
    auto* cg = new QGridLayout(contact);
    AddEdit(cg, contact, 0, 0,
            {"First Name:", "editContactFName", "First name of the contact person"});
    AddEdit(cg, contact, 1, 0,
            {"Last Name:", "editContactLName", "Last name of the contact person"});
    AddEdit(cg, contact, 2, 0,
            {"Contact Email:", "editContactEmail", "Email address of the contact person"});
    auto* support = new QGroupBox("Support Info: ", TabCompanyInfo);
    auto* sg = new QGridLayout(support);
    AddEdit(sg, support, 0, 0,
            {"Sales E-mail: ", "editEmailSales",
             "Email address where sales inquiries should be directed"});
    AddEdit(sg, support, 1, 0,
            {"Support E-mail:", "editEmailSupport",
             "Email address where support inquiries should be directed"});
    AddEdit(sg, support, 2, 0,
            {"General E-mail:", "editEmailGeneral",
             "Email address where general inquiries should be directed"});
    AddEdit(sg, support, 3, 0,
            {"Sales Phone:", "editPhoneSales",
             "Phone number where sales inquiries should be directed"});
    AddEdit(sg, support, 4, 0,
            {"Support Phone:", "editPhoneSupport",
             "Phone number where support inquiries should be directed"});
    AddEdit(sg, support, 5, 0,
            {"General Phone:", "editPhoneGeneral",
             "Phone number where general inquiries should be directed"});
    AddEdit(sg, support, 6, 0, {"Fax:", "editFax", "Phone number where faxes should be directed"});
    // Both groups share column 2 beside the fields. Contact spans rows 0 to 3 and support rows 4
    // to 10 (4 + 7 - 1), so a new row on the left may call for new spans here.
    g->addWidget(contact, 0, 2, 4, 1);
    g->addWidget(support, 4, 2, 7, 1);
    // The fields on the left end at row 9 with the Browse button. Giving spare height to row 10
    // keeps them packed at the top instead of spreading apart.
    g->setRowStretch(10, 1);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(2, 1);
}

void TfrmCompanyEditor::BuildASP() {
    TabASP = new TTBYTabSheet(PageControl1);
    TabASP->setObjectName("TabASP");
    TabASP->SetTabCaption("ASP");
    TabASP->SetTabControl(PageControl1);
    auto* v = new QVBoxLayout(TabASP);
    v->setContentsMargins(20, 20, 20, 20);
    v->addWidget(Text(TabASP, "Association of Shareware Professional's PAD Extension Form", true));
    v->addWidget(Text(TabASP,
                      "Along with the standard information entered in your PAD file we would also "
                      "like to ask the following questions:"));
    auto* member = new TTBYCheckBox(TabASP);
    member->setObjectName("cbIsAspMember");
    member->setText(" I am an ASP member.");
    v->addWidget(member);
    v->addWidget(Text(TabASP, "If you are a member:"));
    auto* row = new QGridLayout;
    AddEdit(row, TabASP, 0, 0, {"My member number is:", "editASPMemberNumber", ""});
    // Column 2 holds nothing; it soaks up the spare width so that the number box does not stretch
    // across the tab.
    row->setColumnStretch(2, 1);
    v->addLayout(row);
    v->addStretch(1);
}

void TfrmCompanyEditor::BuildOISV() {
    TabOISV = new TTBYTabSheet(PageControl1);
    TabOISV->setObjectName("TabOISV");
    TabOISV->SetTabCaption("OISV");
    TabOISV->SetTabControl(PageControl1);
    auto* v = new QVBoxLayout(TabOISV);
    v->setContentsMargins(20, 20, 20, 20);
    v->addWidget(
        Text(TabOISV, "Organization of Independant Software Vendors PAD Extension Form", true));
    v->addWidget(Text(TabOISV,
                      "The Organization of Independent Software Vendors is a trade association of "
                      "independent software developers and vendors who sell their own software."));
    v->addWidget(Text(TabOISV, "Mission Statement:", true));
    v->addWidget(Text(TabOISV,
                      "To help independent software vendors succeed by sharing knowledge, "
                      "representing their interests and promoting quality software."));
    auto* member = new TTBYCheckBox(TabOISV);
    member->setObjectName("cbIsOISVMember");
    member->setText("I am an OISV member.");
    v->addWidget(member);
    auto* row = new QGridLayout;
    AddEdit(row, TabOISV, 0, 0, {"My OISV Member Number is:", "editOISVMemberNumber", ""});
    row->setColumnStretch(2, 1);
    v->addLayout(row);
    v->addWidget(Text(TabOISV,
                      "For more information on the Organization of Independant Software Vendors, "
                      "please visit our web site at"));
    // The address is both the target and the visible text, since arg replaces each %1.
    auto* link = new QLabel(QString("<a href=\"%1\">%1</a>").arg(kOISVAddress), TabOISV);
    link->setObjectName("Label34");
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setCursor(Qt::PointingHandCursor);
    // QLabel does not open links by itself unless told to; it emits linkActivated, and the handler
    // passes the address on to be opened outside the form.
    connect(link, &QLabel::linkActivated, this,
            [](const QString& address) { TEmbeddedBrowser::OpenOutside(QUrl(address)); });
    v->addWidget(link);
    v->addStretch(1);
}

// Must run before exec and before any save, import or export, since those dereference the
// WorkingCopy created here. Each call starts from a fresh copy, so nothing of an earlier company
// remains.
void TfrmCompanyEditor::Open(const TCompany& Company) {
    WorkingCopy = std::make_unique<TCompany>();
    WorkingCopy->Assign(Company);
    setWindowTitle("Company editor - " + QString::fromStdString(CompanyShownName(*WorkingCopy)));
    // Import and export are offered in admin mode only; the buttons exist otherwise too, but
    // hidden.
    btnImport->setVisible(AdminMode);
    btnExport->setVisible(AdminMode);
    LoadControls();
    PageControl1->SetActiveTab(TabCompanyInfo);
    if (auto* name = findChild<QLineEdit*>("editCompanyName")) name->setFocus();
}

// Fills every bound control from WorkingCopy, in table order. Called by Open and again after an
// import, so the country warning can appear at either point.
void TfrmCompanyEditor::LoadControls() {
    for (const TBinding& row : CompanyEditorBindings()) {
        const bool shown = LoadBinding(this, row, *WorkingCopy);
        // LoadBinding returns false when the stored value could not be shown. Only the country is
        // reported to the user, and the message quotes the stored text because the list cannot
        // display it.
        if (!shown && row.Rule == TBindRule::Country && !SuppressCountryWarning)
            ShowWarning(this,
                        "Invalid country value \"" + WorkingCopy->Items(row.Key) +
                            "\"\r\nPlease select appropriate value from the list.",
                        "Close");
    }
}

// Writes the controls back into WorkingCopy, not into the caller's company. It runs on acceptance
// and before each export, so an export followed by Cancel still leaves the caller's data alone.
void TfrmCompanyEditor::SaveToWorkingCopy() {
    TFormsChanged changed;
    for (const TBinding& row : CompanyEditorBindings()) {
        // An unchanged row is skipped, so its key keeps the stored text instead of being rewritten
        // from what the control shows.
        if (!BindingChanged(this, row)) continue;
        // The flags accumulate over the loop: one changed key beginning "ASP/" sets ASP for the
        // whole save, and later rows cannot clear it. Unchanged rows never get here, so merely
        // having ASP data does not count.
        changed.ASP = changed.ASP || std::string_view(row.Key).starts_with("ASP/");
        changed.OISV = changed.OISV || std::string_view(row.Key).starts_with("OISV/");
        SaveBinding(this, row, *WorkingCopy);
    }
    // Runs after the loop because the flags are complete only once every row has been checked.
    ApplyCompanySaveConstants(*WorkingCopy, changed);
}

// Returns true when the file was read and the form shows its data. On failure the user is told,
// with the importer's reason if it gave one, and both WorkingCopy and the controls stay as they
// were.
bool TfrmCompanyEditor::ImportFrom(const std::string& FileName) {
    // The import clears what it imports into before it reads the file: a
    // copy takes the blow, so a broken file leaves the working copy whole.
    TCompany imported;
    // Starting from the working copy rather than an empty company carries over whatever the import
    // does not touch.
    imported.Assign(*WorkingCopy);
    std::string why;
    if (ImportCompanyFromPADFile(imported, FileName, nullptr, false, nullptr, &why) != 0) {
        ShowError(this, "Cannot import from " + FileName + (why.empty() ? "" : "\r\n" + why),
                  "Close");
        return false;
    }
    // Reached only after a result of 0, so the working copy takes the imported data as a whole;
    // the controls are then reloaded to match it.
    WorkingCopy->Assign(imported);
    LoadControls();
    return true;
}

// Saves the controls first, so the file holds what the form shows, including edits not yet
// accepted.
bool TfrmCompanyEditor::ExportTo(const std::string& FileName) {
    SaveToWorkingCopy();
    try {
        TOptionsList fields;
        // A false result and an exception from building or writing both fall through to the one
        // error message below.
        if (BuildCompanyPADExportFields(*WorkingCopy, &fields)) {
            OptionsToPADXMLFile(FileName, &fields, nullptr);
            return true;
        }
    } catch (const std::exception&) {}
    ShowError(this, "Cannot export to " + FileName, "Close");
    return false;
}

void TfrmCompanyEditor::btnImportClick() {
    QFileDialog dlg(this, "Import", {}, "PAD files (*.xml);;All files (*)");
    dlg.setObjectName("dlgImport");
    dlg.setDefaultSuffix("xml");
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    // The result can be ignored, as ImportFrom reports its own failure.
    ImportFrom(dlg.selectedFiles().first().toStdString());
}

void TfrmCompanyEditor::btnExportClick() {
    QFileDialog dlg(this, "Export", {}, "PAD files (*.xml);;All files (*)");
    dlg.setObjectName("dlgExport");
    // A name typed without an extension gets one: "acme" is saved as "acme.xml".
    dlg.setDefaultSuffix("xml");
    dlg.selectFile("pad_file.xml");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    TAnswerGuard::GuardQuestionsOf(&dlg);  // "replace it?"
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    ExportTo(dlg.selectedFiles().first().toStdString());
}

void TfrmCompanyEditor::btnBrowseCompanyURLClick() {
    // Uses the text now in the box, so an address can be tried before it is saved. The lookup
    // relies on the object name "editURL" given in BuildCompany.
    BrowseProfileAddress(this, findChild<QLineEdit*>("editURL")->text().toStdString());
}

void TfrmCompanyEditor::HelpRequested() {
    // The help service opens the program's home page for every page name.
    OpenHomePage();
}

// Returns true only when the user accepted and Company has taken the edited copy. Cancelling
// returns false, and so does a standard exception at any step, which callers therefore cannot tell
// from a cancel.
bool ExecuteCompanyEditor(TCompany& Company, bool SuppressCountryWarning, QWidget* Owner) {
    try {
        TfrmCompanyEditor form(Owner ? Owner : QApplication::activeWindow());
        // Must be set before Open, because Open loads the controls and that is where the warning
        // would appear.
        form.SuppressCountryWarning = SuppressCountryWarning;
        form.Open(Company);
        if (form.exec() != QDialog::Accepted) return false;
        // The order matters: the edits have to reach WorkingCopy before it is assigned, or Company
        // would miss what was typed since the last load or export.
        form.SaveToWorkingCopy();
        Company.Assign(*form.WorkingCopy);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
