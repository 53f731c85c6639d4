// The product manager's imports of the suite's own data files: adding a
// company or product that the database does not hold yet, and importing
// data files over stored profiles. The UIN in the file is the profile's
// identity: a data file never creates a second profile with a used UIN.
#include <memory>

#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/shell/unitProductManFrame.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string ImportQuestion(const std::string& Kind) {
    return "Do you wish to save the imported data into the " + AppName + " " + Kind +
           " profile?\r\n\"No\" will cancel the Import operation.";
}

// Always returns false, so that a failed check can show its message and leave in one statement.
bool Refuse(const std::string& Text) {
    UIShowError(Text, "Close");
    return false;
}

// -1: the database could not be asked; else the number of rows found.
int32_t RowsInDatabase(bool Product, const std::string& UIN) {
    // Callers have to test for a negative result before they test for 0. Otherwise a database that
    // can't be reached would look like one that doesn't hold the profile.
    TQXDBClass* db = QXDBClass();
    if (!db) return -1;
    int32_t count = 0, id = 0;
    const int32_t rc =
        Product ? db->IsProductExistsInDB(UIN, count, id) : db->IsCompanyExistsInDB(UIN, count, id);
    return rc == 0 ? count : -1;
}

}  // namespace

void TfraProductMan::actAddProductFromDATFileExecute() {
    const std::vector<std::string> files =
        ChooseImportFiles(AppName + " Data Files (*.dat);;All files (*)", false);
    if (!files.empty()) AddProductFromDATFile(files.front());
}

void TfraProductMan::actAddCompanyFromDATFileExecute() {
    const std::vector<std::string> files =
        ChooseImportFiles(AppName + " Data Files (*.dat);;All files (*)", false);
    if (!files.empty()) AddCompanyFromDATFile(files.front());
}

void TfraProductMan::actImportCompanyFromDATExecute() {
    const std::vector<std::string> files =
        ChooseImportFiles(AppName + " Data Files (*.dat)", false);
    if (files.empty()) return;
    bool cancelled = false;
    ImportCompanyFromDATFile(files.front(), cancelled);
    // The import clears this field at its start, so an empty value means that it ended before a
    // profile was added or overwritten, and there is no row to update.
    if (FImportedCompanyUIN.empty()) return;
    UpdateCompanyItemInTable(FImportedCompanyUIN);
    SelectCompanyNode(FImportedCompanyUIN, false);
}

// Adds a product in a fixed order: check the file, check the database, let the user edit, write to
// the database, and only then put the product into the list. A failure or an exception before the
// database write leaves the database and the list as they were.
bool TfraProductMan::AddProductFromDATFile(const std::string& FileName) {
    try {
        // Cleared first so that a failed run can't leave the UIN of an earlier import behind.
        FImportedProductUIN.clear();
        auto product = std::make_unique<TProduct>();
        if (!product->LoadFromDATFile(FileName, false)) return false;
        const std::string uin = Trim(GetProductUIN(*product));
        const std::string companyUIN = Trim(product->Items("Velocast/Company_UIN"));
        if (uin.empty()) return Refuse("Invalid product UIN!");
        if (companyUIN.empty()) return Refuse("Invalid company UIN!");
        // The database is asked, not the list in memory, which may lack a product that is already
        // stored.
        const int32_t products = RowsInDatabase(true, uin);
        if (products < 0) return Refuse("Error!");
        if (products > 0)
            return Refuse("Error! A product profile with same UIN already exists in the database!");
        // The parent has to be stored already, or the product would belong to no company.
        const int32_t companies = RowsInDatabase(false, companyUIN);
        if (companies < 0) return Refuse("Error!");
        if (companies == 0)
            return Refuse(
                "Error! Parent company not exists for this product!\r\nPlease, add company at "
                "first!");
        TProfileValidationStatistic stat;
        // The editor works on the object itself and carries the import question; declining ends
        // the import with nothing written.
        if (!EditProduct(this, product.get(), stat, ImportQuestion("product"), "", 0)) return false;
        FImportedProductUIN = GetProductUIN(*product);
        TMultiOptions mo;
        // Taken after the editor has closed, so that the user's changes reach the database too.
        product->SaveToMO(mo);
        int32_t id = -1;
        if (AddProductToDatabase(mo, id) != 0) return false;
        const std::string added = FImportedProductUIN;
        // Ownership passes to the list here, once the database has accepted the product. Before
        // this point an early return frees it; after it the pointer is empty, so the lines below
        // use the copied UIN.
        ProductList->AddProduct(std::move(product));
        // The editor's statistics are stored only now, so a cancelled or failed add leaves none
        // behind.
        stat.UIN = added;
        StoreValidationStatistic(stat);
        RefreshCompanyProducts(companyUIN, true, true);
        SelectProductNode(added, true);
        return true;
    } catch (...) {
        return false;
    }
}

// Follows the same order as AddProductFromDATFile, but without a parent to look for.
bool TfraProductMan::AddCompanyFromDATFile(const std::string& FileName) {
    try {
        FImportedCompanyUIN.clear();
        auto company = std::make_unique<TCompany>();
        if (!company->LoadFromDATFile(FileName)) return false;
        // A product file also carries the UIN of its company and would pass the checks below, so
        // the product UIN is what gives it away.
        if (!Trim(company->Items("Velocast/Product_UIN")).empty())
            return Refuse("Please select company. Not a product!");
        const std::string uin = Trim(GetCompanyUIN(*company));
        if (uin.empty()) return Refuse("Invalid company UIN!");
        const int32_t rows = RowsInDatabase(false, uin);
        if (rows < 0) return Refuse("Error!");
        if (rows > 0) return Refuse("Error! Company with same UIN already exists in database!");
        if (!EditCompany(this, company.get(), 0, "", ImportQuestion("company"))) return false;
        FImportedCompanyUIN = GetCompanyUIN(*company);
        TMultiOptions mo;
        company->SaveToMO(mo);
        int32_t id = -1;
        if (AddCompanyToDatabase(mo, id) != 0) return false;
        const std::string added = FImportedCompanyUIN;
        CompanyList->AddCompany(std::move(company));
        UpdateCompanyItemInTable(added);
        SelectCompanyNode(added, true);
        return true;
    } catch (...) {
        return false;
    }
}

// Mode lives with the caller and carries an answer from one file to the next: 2 overwrites without
// asking, 3 skips without asking. True also covers a product that was skipped on purpose;
// Cancelled tells the caller that the user chose Cancel.
bool TfraProductMan::ImportProductFromDATFile(const std::string& FileName, bool& Cancelled,
                                              uint8_t& Mode) {
    FImportedCompanyUIN.clear();
    FImportedProductUIN.clear();
    Cancelled = false;
    const std::string tail = "\r\n" + FileName;
    // The file is first read as plain sections, enough for the checks and the question. It is
    // loaded as a full product only once overwriting is decided.
    TMultiOptions mo;
    if (!LoadMOFromFile(mo, FileName)) return Refuse("Unable to load file! Skipped." + tail);
    TOptionsList* general = mo.GetItemByID("General");
    if (!general) return Refuse("Invalid product DAT file! Skipped." + tail);
    if (!Trim(general->Items("Company_Info/Company_Name")).empty())
        return Refuse("Please select product, not a company! File skipped." + tail);
    const std::string uin = general->Items("Velocast/Product_UIN");
    const std::string companyUIN = general->Items("Velocast/Company_UIN");
    if (Trim(uin).empty()) return Refuse("Invalid product UIN! File Skipped!" + tail);
    if (Trim(companyUIN).empty()) return Refuse("Invalid parent company UIN! File Skipped!" + tail);
    // A true result ends the import of this file, with no further message from here.
    if (ConfirmInvalidProductUIN(uin)) return false;
    const int32_t companies = RowsInDatabase(false, companyUIN);
    if (companies < 0) return Refuse("Error!");
    if (companies == 0)
        return Refuse(
            "Error! Parent company not exists for this product!\r\nPlease, import a company at "
            "first!\r\nFile Skipped: " +
            FileName);
    TProduct* stored = ProductList->FindByUIN(uin);
    // A product missing from the list takes the adding path. That path asks the database itself,
    // so a product that is stored but not listed is refused there and not added twice.
    if (!stored) {
        const bool added = AddProductFromDATFile(FileName);
        if (!added) UIShowError("Error importing product from file:" + tail, "Close");
        return added;
    }
    // Skipping is not an error, so the caller gets true and can go on with the next file.
    if (Mode == 3) return true;
    if (Mode != 2) {
        const std::string storedName = stored->Items("Program_Info/Program_Name");
        const std::string fileName = general->Items("Program_Info/Program_Name");
        const std::string note =
            storedName != fileName ? " ( New product name: " + fileName + " ) " : "";
        const std::string answer = UIShowCustom(
            "Warning!",
            "A product with the same UIN ( " + uin + " ) is already in the\r\nlist of products ( " +
                storedName + " ).\r\nOverwrite" + note + " ? ",
            umkWarning, "Yes|Yes to all|No|No to all|Cancel", "Cancel", "");
        // The "to all" answers also settle the present file: "Yes to all" passes the last test
        // below and overwrites, while "No to all" stops there like a plain "No".
        if (answer == "Yes to all") Mode = 2;
        if (answer == "No to all") Mode = 3;
        if (answer == "Cancel") {
            Cancelled = true;
            return false;
        }
        if (answer != "Yes" && answer != "Yes to all") return true;
    }
    // Loaded into a separate object, so a file that fails here, or that names another company,
    // leaves the stored product unchanged.
    TProduct loaded;
    if (!loaded.LoadFromDATFile(FileName, false))
        return Refuse("Error! Product not imported from file:" + tail);
    const std::string storedCompany = stored->Items("Velocast/Company_UIN");
    if (storedCompany != loaded.Items("Velocast/Company_UIN"))
        return Refuse(
            "Product parent company changing not allowed!\r\n\r\nExisting product parent company "
            "UIN: " +
            storedCompany +
            "\r\nImporting product parent company UIN: " + loaded.Items("Velocast/Company_UIN"));
    // The UIN is read before Assign replaces the contents and written back after, so the stored
    // product keeps its identity exactly as it was spelled.
    const std::string storedUIN = GetProductUIN(*stored);
    stored->Assign(loaded);
    SetProductUIN(*stored, storedUIN);
    const bool saved = SaveProductToDatabase(*stored);
    if (!saved) UIShowError("Error! Unable to save product!", "Close");
    // The row is refreshed even after a failed save, because the object in memory already holds
    // the new data.
    UpdateProductItemInTable(storedUIN);
    FImportedProductUIN = storedUIN;
    // Re-activated only after a successful save, so that the active profile picks up data which
    // the database holds as well.
    if (saved && ActiveProfile && ActiveProfile->ActiveProductUIN == storedUIN) ReactivateProfile();
    return saved;
}

// Adds the company when the list doesn't know its UIN, else asks and overwrites the stored one. It
// keeps no "to all" answer, so each call asks for itself.
bool TfraProductMan::ImportCompanyFromDATFile(const std::string& FileName, bool& Cancelled) {
    FImportedCompanyUIN.clear();
    Cancelled = false;
    const std::string tail = "\r\n" + FileName;
    TMultiOptions mo;
    if (!LoadMOFromFile(mo, FileName)) return Refuse("Unable to load file! File skipped:" + tail);
    TOptionsList* general = mo.GetItemByID("General");
    if (!general) return Refuse("Invalid company DAT file! File skipped:" + tail);
    // Either a program name or a product UIN is enough to mark a product file.
    if (!Trim(general->Items("Program_Info/Program_Name")).empty() ||
        !Trim(general->Items("Velocast/Product_UIN")).empty())
        return Refuse("Please select company, not a product! File skipped:" + tail);
    const std::string uin = general->Items("Velocast/Company_UIN");
    if (Trim(uin).empty()) return Refuse("Invalid Company UIN! File Skipped:" + tail);
    if (ConfirmInvalidCompanyUIN(uin)) return false;
    TCompany* stored = CompanyList->FindByUIN(uin);
    if (!stored) {
        const bool added = AddCompanyFromDATFile(FileName);
        if (!added) UIShowError("Error importing company from file:" + tail, "Close");
        return added;
    }
    const std::string storedName =
        CompanyShownName(stored->Items("Company_Info/Company_Name"), uin);
    const std::string fileName = CompanyShownName(general->Items("Company_Info/Company_Name"), uin);
    const std::string note =
        storedName != fileName ? " ( New Company name: " + fileName + " ) " : "";
    const std::string answer = UIShowCustom("Warning!",
                                            "A Company with the same UIN ( " + uin +
                                                " ) is already in the\r\nlist of companies ( " +
                                                storedName + " ).\r\nOverwrite" + note + " ? ",
                                            umkWarning, "Yes|No|Cancel", "Cancel", "");
    // "No" leaves the company as it is and still counts as success. Any answer other than "Yes" or
    // "No" is taken as a cancel.
    if (answer == "No") return true;
    if (answer != "Yes") {
        Cancelled = true;
        return false;
    }
    TCompany loaded;
    if (!loaded.LoadFromDATFile(FileName))
        return Refuse("Error! Unable to load Company from file:" + tail);
    // Held deciphered in memory; compared as stored, enciphered.
    const std::string storedPhrase = stored->SMTP.Items("Secret_Phrase");
    const std::string filePhrase = loaded.SMTP.Items("Secret_Phrase");
    // Asked only when a stored phrase would be lost, which includes a data file with an empty
    // phrase. When none is stored, the file's phrase goes in without a question.
    if (!storedPhrase.empty() && storedPhrase != filePhrase) {
        const std::string head =
            "Velocast is using a secret phrase to generate/restore passwords on the\r\ndownload "
            "sites. You are "
            "going to overwrite the secret phrase in your\r\ncompany profile with a secret phrase "
            "from the data "
            "file.\r\n\r\n";
        const auto text = [&](const std::string& a, const std::string& b) {
            return head + "Existing phrase: \"" + a + "\"\r\nData file phrase: \"" + b + "\"";
        };
        // The dialog shows both phrases; the messages log gets them masked.
        const std::string choice = UIShowCustomMasked(
            "Confirmation",
            text(DecipherOptionValue(storedPhrase), DecipherOptionValue(filePhrase)),
            text("***", "***"), umkConfirm, "Overwrite|Use Existing|Cancel Import", "Cancel Import",
            "");
        if (choice == "Use Existing") {
            // The stored phrase is put into the loaded copy because Assign below copies that over
            // the stored company; kept only in the old object, it would be overwritten.
            loaded.SMTP.SetItems("Secret_Phrase", storedPhrase);
        } else if (choice != "Overwrite") {
            // The stored company has not been touched up to here, so leaving now needs no undoing.
            UIShowInfo("Company importing skipped for file:" + tail, "OK");
            Cancelled = true;
            return true;
        }
    }
    const std::string storedUIN = GetCompanyUIN(*stored);
    // As with products, the stored UIN is put back after the contents have been replaced.
    stored->Assign(loaded);
    SetCompanyUIN(*stored, storedUIN);
    const bool saved = SaveCompanyToDatabase(*stored);
    if (!saved) UIShowError("Error! Unable to save Company!", "Close");
    // The row and the imported UIN are set whether or not the save worked, since the company in
    // memory has changed either way. Only the re-activation depends on the save.
    UpdateCompanyItemInTable(storedUIN);
    FImportedCompanyUIN = storedUIN;
    if (saved && ActiveProfile && SameText(ActiveProfile->ActiveCompanyUIN, storedUIN))
        ReactivateProfile();
    return saved;
}
