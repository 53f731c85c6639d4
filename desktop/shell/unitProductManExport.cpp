// The product manager's exports: a product as a PAD file ("Generate PAD",
// after a look at its last validation), a company alone as a PAD file, a
// company or a product as a data file; the one-time notice after the first
// PAD export or upload; and the upload command.
#include <QFileDialog>
#include <QStandardPaths>
#include <filesystem>

#include "base/controls/unitTypeAhead.h"
#include "base/unitInet.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "desktop/shell/unitDlgUploadXML.h"
#include "desktop/shell/unitImportExportRules.h"
#include "desktop/shell/unitMainRules.h"
#include "desktop/shell/unitProductManFrame.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string Filter(TfraProductMan::TImportKind Kind) {
    return Kind == TfraProductMan::TImportKind::PAD ? "PAD files (*.xml)"
                                                    : AppName + " Data Files (*.dat)";
}

// Returns false so that an export can report the failure and end in one statement.
bool CannotExport(const std::string& FileName) {
    UIShowError("Cannot export to " + FileName, "Close");
    return false;
}

// The data file at FileName may be replaced only by the profile it holds.
bool ExistingFileAllows(const std::string& FileName, const char* UINKey, const std::string& UIN,
                        const char* Mismatch) {
    // With an error code exists() does not throw. A path it cannot examine counts as absent, and
    // the result of the later write decides.
    std::error_code ec;
    if (!std::filesystem::exists(FileName, ec)) return true;
    TMultiOptions existing;
    // A file that cannot be read cannot show whose profile it holds, so it is not replaced.
    if (!LoadMOFromFile(existing, FileName)) {
        UIShowError("File already exists: " + FileName +
                        "\r\nUnable to load for UIN control! Operation cancelled.",
                    "Close");
        return false;
    }
    TOptionsList* general = existing.GetItemByID("General");
    // The comparison is exact. Product P1 may be exported again over its own earlier file, while
    // P2 is refused there.
    if (general && general->Items(UINKey) != UIN) {
        UIShowError("File already exists: " + FileName + "\r\n" + Mismatch, "Close");
        return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when the user cancels. Both kinds of export start in the folder of the
// last PAD export, but only a PAD export changes that folder.
std::string TfraProductMan::ChooseExportFile(TImportKind Kind, const std::string& Proposed) {
    // Never the process's working folder: before the first export the
    // dialog opens in the user's documents.
    const std::string folder =
        FileDialogFolder({MainOptions ? MainOptions->Items("PAD_Export_Path") : std::string()});
    std::string file;
    // When set, this function stands in for the dialog and gets the same filter, folder and
    // proposed name.
    if (OnChooseExportFile) {
        file = OnChooseExportFile(Filter(Kind), folder, Proposed);
    } else {
        // With an empty Proposed, as for a company PAD, the joined path ends in a separator and so
        // names the folder and no file.
        const QString start = QString::fromStdString(
            folder.empty() ? Proposed : (std::filesystem::path(folder) / Proposed).string());
        QFileDialog dlg(this, "Export", start, QString::fromStdString(Filter(Kind)));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        TAnswerGuard::GuardQuestionsOf(&dlg);  // "replace it?"
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            file = dlg.selectedFiles().first().toStdString();
    }
    // Only the folder is kept: "/home/u/pads/app.xml" stores "/home/u/pads". A cancelled dialog
    // leaves the old value.
    if (!file.empty() && Kind == TImportKind::PAD && MainOptions)
        MainOptions->SetItems("PAD_Export_Path",
                              std::filesystem::path(file).parent_path().string());
    return file;
}

// TaskListClick sets the two flags only while it triggers this action, which narrows the wizard to
// the side of the pane that was clicked. From the toolbar both are false and only the enabled
// state of the actions counts.
void TfraProductMan::actExportExecute() {
    TWizardOffer offer;
    offer.ProductPAD = actExportProductToPAD->isEnabled() && !FCompanyTasksOnly;
    offer.CompanyDAT = actExportCompanyToDAT->isEnabled() && !FProductTasksOnly;
    offer.ProductDAT = actExportProductToDAT->isEnabled() && !FCompanyTasksOnly;
    std::string id;
    if (!SelectVariant(window(), "Export...", BuildExportWizardOptions(offer), id)) return;
    switch (WizardTarget(id)) {
        case TWizardTarget::ProductPAD:
            ExportProduct(TImportKind::PAD);
            break;
        case TWizardTarget::ProductDAT:
            ExportProduct(TImportKind::DAT);
            break;
        case TWizardTarget::CompanyPAD:
            ExportCompany(TImportKind::PAD);
            break;
        case TWizardTarget::CompanyDAT:
            ExportCompany(TImportKind::DAT);
            break;
        case TWizardTarget::None:
            break;
    }
}

// A PAD export first looks at the product's last validation and may turn into a validation
// instead. A data file skips that question, but an existing file is checked for its UIN before it
// is replaced.
void TfraProductMan::ExportProduct(TImportKind Kind) {
    TProduct* product = GetSelectedProduct();
    if (!product) return;
    if (Kind == TImportKind::PAD) {
        // This check only advises. A missing database or a failed query gives a warning, an
        // exception is dropped, and in these cases the export goes on to the file dialog.
        try {
            TOptionsList options;
            TQXDBClass* db = QXDBClass();
            if (!db || db->GetProductOptions(GetProductUIN(*product), options) != 0) {
                UIShowWarning("Unable to check last product validation date!", "Close");
            } else {
                // The day number is the whole part of a TDateTime, which counts days, so the cast
                // gives midnight of that day for the date text.
                const TPVIQuestion q = PVIQuestion(options.Items("PVI"), [](int32_t Day) {
                    return DateToStrOrEmpty(static_cast<TDateTime>(Day));
                });
                if (q.Ask) {
                    const std::string answer = UIShowCustom("Information", q.Text, umkInformation,
                                                            q.Buttons, "Cancel", q.Focused);
                    // Cancel ends the export, and the two validation answers end it after the
                    // validation command has run. Other answers carry on. The texts must match the
                    // button captions in q.Buttons exactly.
                    if (answer == "Cancel") return;
                    if (answer == "Fix Critical Issues" || answer == "Start Validation") {
                        try {
                            actValidateProductExecute();
                        } catch (...) {}
                        return;
                    }
                }
            }
        } catch (...) {}
        // Questions were open in the meantime, so the selected product is fetched again instead of
        // using the old pointer.
        product = GetSelectedProduct();
        if (!product) return;
    }
    const std::string proposed = Kind == TImportKind::PAD ? ProposedPADFileName(*product)
                                                          : GetProductFileName(*product) + ".dat";
    const std::string file = ChooseExportFile(Kind, proposed);
    if (file.empty()) return;
    if (Kind == TImportKind::PAD) {
        if (ExportProductToPADFile(file)) ShowStatus("PAD file saved to " + file);
        return;
    }
    // Checked before ExportProductToDATFile, which saves the product and writes the file without
    // looking at what is there.
    if (!ExistingFileAllows(file, "Velocast/Product_UIN", GetProductUIN(*product),
                            "Product UIN missmatch! Operation cancelled."))
        return;
    if (ExportProductToDATFile(file)) ShowStatus("Product data file saved to " + file);
}

void TfraProductMan::ExportCompany(TImportKind Kind) {
    TCompany* company = GetSelectedCompany();
    if (!company) return;
    // The question is asked for a PAD only, as the second condition is not evaluated for a data
    // file. Anything but "OK" ends the command.
    if (Kind == TImportKind::PAD &&
        UIShowCustom("Warning!",
                     "This will export company related info only.\r\nTo create a valid PAD file "
                     "you should use "
                     "the \"Export\" button\r\non the \"Products\" panel instead.",
                     umkWarning, "OK|Cancel", "Cancel", "") != "OK")
        return;
    const std::string proposed =
        Kind == TImportKind::PAD ? std::string() : GetCompanyFileName(*company) + ".dat";
    const std::string file = ChooseExportFile(Kind, proposed);
    if (file.empty()) return;
    if (Kind == TImportKind::PAD) {
        if (ExportCompanyToPADFile(file)) ShowStatus("Company PAD file saved to " + file);
        return;
    }
    if (!ExistingFileAllows(file, "Velocast/Company_UIN", GetCompanyUIN(*company),
                            "Company UIN missmatch! Operation cancelled."))
        return;
    if (ExportCompanyToDATFile(file)) ShowStatus("Company data file saved to " + file);
}

// Works on the selected product and needs its company too. Both field lists are complete before
// the file is opened for writing, so a list that fails to build leaves an existing file as it was.
bool TfraProductMan::ExportProductToPADFile(const std::string& FileName) {
    try {
        TProduct* product = GetSelectedProduct();
        TCompany* company = product && CompanyList
                                ? CompanyList->FindByUIN(product->Items("Velocast/Company_UIN"))
                                : nullptr;
        TOptionsList companyFields, productFields;
        // Lists that cannot be built are a failure the user is told of.
        if (!product || !company || !BuildCompanyPADExportFields(*company, &companyFields) ||
            !product->BuildPADExportFields(&productFields))
            return CannotExport(FileName);
        // Only an exception from this call counts as a failed write; the catch below turns it into
        // the message and false.
        OptionsToPADXMLFile(FileName, &companyFields, &productFields);
        ReportFirstUpload();
        return true;
    } catch (...) {
        return CannotExport(FileName);
    }
}

bool TfraProductMan::ExportCompanyToPADFile(const std::string& FileName) {
    try {
        TCompany* company = GetSelectedCompany();
        TOptionsList fields;
        if (!company || !BuildCompanyPADExportFields(*company, &fields))
            return CannotExport(FileName);
        // The null product list makes this a file of company fields only.
        OptionsToPADXMLFile(FileName, &fields, nullptr);
        ReportFirstUpload();
        return true;
    } catch (...) {
        return CannotExport(FileName);
    }
}

// A product that was in memory is saved first, so the file and the database agree. One that was
// loaded for this call needs no save.
bool TfraProductMan::ExportProductToDATFile(const std::string& FileName) {
    bool wasLoaded = false;
    TProduct* product = GetSelectedProduct(&wasLoaded);
    if (!product) return false;
    const std::string uin = GetProductUIN(*product);
    if (wasLoaded && !SaveProductToDatabase(*product)) {
        UIShowError("Unable to synchronize product", "Close");
        return false;
    }
    try {
        TMultiOptions mo;
        product->SaveToMO(mo);
        // The keys are removed from mo, which only feeds the file; the product keeps them.
        if (TOptionsList* general = mo.GetItemByID("General")) StripProductDATKeys(*general);
        if (!SaveMOToFile(mo, FileName)) return CannotExport(FileName);
    } catch (...) {
        return CannotExport(FileName);
    }
    if (ActiveProfile && ActiveProfile->ActiveProductUIN == uin) ReactivateProfile();
    UpdateProductItemInTable(uin);
    return true;
}

// Follows the product's data file export, except that no keys are removed and the active company
// is compared without regard to letter case.
bool TfraProductMan::ExportCompanyToDATFile(const std::string& FileName) {
    bool wasLoaded = false;
    TCompany* company = GetSelectedCompany(&wasLoaded);
    if (!company) return false;
    const std::string uin = GetCompanyUIN(*company);
    if (wasLoaded && !SaveCompanyToDatabase(*company)) {
        UIShowError("Unable to synchronize company", "Close");
        return false;
    }
    try {
        TMultiOptions mo;
        company->SaveToMO(mo);
        if (!SaveMOToFile(mo, FileName)) return CannotExport(FileName);
    } catch (...) {
        return CannotExport(FileName);
    }
    if (ActiveProfile && SameText(ActiveProfile->ActiveCompanyUIN, uin)) ReactivateProfile();
    UpdateCompanyItemInTable(uin);
    return true;
}

// Sends one notice per installation, after the first PAD export or upload. Without an installation
// UIN nothing is sent and nothing is marked.
void TfraProductMan::ReportFirstUpload() {
    if (!InstallOptions || Trim(InstallOptions->Items("InstallationUIN")).empty() ||
        InstallOptions->Items("UploadedSuccessfully") == "TRUE")
        return;
    // The mark is stored before the notice goes out, so a notice that fails is not sent again.
    InstallOptions->SetItems("UploadedSuccessfully", "TRUE");
    SaveInstallOptions();
    const std::string url = FirstUploadNoticeURL(MainOptions ? *MainOptions : TOptionsList(),
                                                 Trim(InstallOptions->Items("InstallationUIN")));
    const bool passive = MainOptions && SameText(MainOptions->Items("Passive FTP"), "TRUE");
    // Its answer is of no interest; a slow statistics host must not hold the window up.
    if (FNotice.joinable()) FNotice.join();
    FNotice = SendStatisticsNotice(url, passive);
}

// Uploads the selected product with its company. The notice follows only when the dialog reports
// success, so a cancelled upload does not use up the one-time mark.
void TfraProductMan::actUploadExecute() {
    TProduct* product = nullptr;
    if (!SyncSelectedProduct(product, true) || !product) return;
    TCompany* company =
        CompanyList ? CompanyList->FindByUIN(product->Items("Velocast/Company_UIN")) : nullptr;
    if (!company) return;
    TdlgUploadXML dialog(window());
    // Gives the owner of this hook the dialog before it is shown.
    if (OnUploadDialog) OnUploadDialog(&dialog);
    if (!dialog.Execute(*company, *product)) return;
    UpdateProductItemInTable(GetProductUIN(*product));
    ReportFirstUpload();
}
