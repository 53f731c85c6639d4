// The product manager's imports: PAD files (a company alone, or any number
// of files each describing a company and a product) and the suite's data
// files, deciding what happens when an imported profile meets a stored one
// by UIN or by name. A run of several files shows one progress window with
// Cancel; a file that fails is named with the reason and the run goes on;
// the rows are refreshed once at the end.
#include <QFileDialog>
#include <QFileInfo>
#include <filesystem>
#include <set>

#include "base/unitExceptions.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitKeepStorable.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/editors/dialogs/unitDlgProfileChanges.h"
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/shell/unitImportExportRules.h"
#include "desktop/shell/unitMainRules.h"
#include "desktop/shell/unitProductManFrame.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string ImportQuestion(const std::string& Kind) {
    return "Do you wish to save the imported data into the " + AppName + " " + Kind +
           " profile?\r\n\"No\" will cancel the Import operation.";
}

// Offered by ImportFiles for data files; the product name comes from AppName at each call.
std::string DATFilter() {
    return AppName + " Data Files (*.dat)";
}

// A bare file name without a directory gives an empty string.
std::string FolderOf(const std::string& File) {
    return std::filesystem::path(File).parent_path().string();
}

// Returns a reference in both cases, so callers need no null check. When NameSpace or the section
// is absent they get one shared empty list, in which ProfilesEqualIn finds no field that differs.
const TOptionsList& FieldList(const char* Section) {
    static const TOptionsList empty;
    TOptionsList* list = NameSpace ? NameSpace->GetItemByID(Section) : nullptr;
    return list ? *list : empty;
}

// Why the XML reader refused a file, for the message that names it.
std::string ReadFailure(int32_t Code) {
    // Used as the fallback when the reader returned a code but no reason text of its own.
    return Code == 3 ? "the fields could not be taken over"
                     : "not a readable PAD XML file (error " + std::to_string(Code) + ")";
}

// Puts the reason on a second line; with an empty Why the message is just the first sentence.
void CannotImport(const std::string& FileName, const std::string& Why) {
    UIShowError("Cannot import from " + FileName + (Why.empty() ? "" : "\r\n" + Why), "Close");
}

// The import's report line for one file, empty when nothing is to be said.
std::string ImportNoteLine(const std::string& FileName, const std::vector<std::string>& Notes) {
    // Joins the notes with "; " behind the bare file name: the notes "a" and "b" for /x/p.xml give
    // "p.xml: a; b".
    std::string line;
    for (const std::string& n : Notes) line += (line.empty() ? "" : "; ") + n;
    return line.empty() ? line : std::filesystem::path(FileName).filename().string() + ": " + line;
}

// Compares only the fields that Fields names, as exact strings, and stops at the first difference.
// The company UIN is left out because the two profiles may have been matched by name while their
// UINs differ.
bool ProfilesEqualIn(const TStrings& Fields, const TOptionsList& A, const TOptionsList& B) {
    for (int i = 0; i < Fields.Count(); ++i) {
        const std::string name = Fields.Names(i);
        if (name.empty() || name == "Velocast/Company_UIN") continue;
        if (A.Items(name) != B.Items(name)) return false;
    }
    return true;
}

// A company without a company name goes by its contact's last name, so it can still be matched by
// name in ImportPADCompany.
std::string CompanyNameOf(const TOptionsList& Company) {
    const std::string name = Company.Items("Company_Info/Company_Name");
    return name.empty() ? Company.Items("Company_Info/Contact_Info/Contact_Last_Name") : name;
}

}  // namespace

// ---- file choice -------------------------------------------------------------------------

std::vector<std::string> TfraProductMan::ChooseImportFiles(const std::string& Filter, bool Multi) {
    // The folder of the last import comes ahead of the export folder in the candidates.
    const std::string folder =
        FileDialogFolder({MainOptions ? MainOptions->Items("PAD_Import_Path") : std::string(),
                          MainOptions ? MainOptions->Items("PAD_Export_Path") : std::string()});
    std::vector<std::string> files;
    if (OnChooseImportFiles) {
        files = OnChooseImportFiles(Filter, folder, Multi);
    } else if (Multi) {
        for (const QString& f : QFileDialog::getOpenFileNames(
                 this, "Import", QString::fromStdString(folder), QString::fromStdString(Filter)))
            files.push_back(f.toStdString());
    } else {
        const QString f = QFileDialog::getOpenFileName(
            this, "Import", QString::fromStdString(folder), QString::fromStdString(Filter));
        if (!f.isEmpty()) files.push_back(f.toStdString());
    }
    // Remembers the folder of the first chosen file; a cancelled choice leaves the stored path as
    // it was.
    if (!files.empty() && MainOptions)
        MainOptions->SetItems("PAD_Import_Path", FolderOf(files.front()));
    return files;
}

// ---- the wizard and the commands ---------------------------------------------------------

void TfraProductMan::actImportExecute() {
    // A variant is offered when its action is enabled and the frame is not limited to the other
    // kind. With FProductTasksOnly set, for example, both company variants drop out whatever their
    // actions say.
    TWizardOffer offer;
    offer.CompanyPAD = actImportCompanyFromPAD->isEnabled() && !FProductTasksOnly;
    offer.ProductPAD = actImportProductFromPAD->isEnabled() && !FCompanyTasksOnly;
    offer.CompanyDAT = actImportCompanyFromDAT->isEnabled() && !FProductTasksOnly;
    offer.ProductDAT = actImportProductFromDAT->isEnabled() && !FCompanyTasksOnly;
    std::string id;
    if (!SelectVariant(window(), "Import...", BuildImportWizardOptions(offer), id)) return;
    bool cancelled = false;
    // The product targets go straight to the file loop, while the company targets run their
    // commands, so the PAD company import still shows its warning first.
    switch (WizardTarget(id)) {
        case TWizardTarget::ProductPAD:
            ImportFiles(TImportKind::PAD, cancelled);
            break;
        case TWizardTarget::ProductDAT:
            ImportFiles(TImportKind::DAT, cancelled);
            break;
        case TWizardTarget::CompanyPAD:
            actImportCompanyFromPADExecute();
            break;
        case TWizardTarget::CompanyDAT:
            actImportCompanyFromDATExecute();
            break;
        case TWizardTarget::None:
            break;
    }
}

void TfraProductMan::actImportCompanyFromPADExecute() {
    const std::string answer = UIShowCustom(
        "Warning!",
        "This will import only the company info from a PAD file.\r\nUse this function if you know "
        "what you are doing.\r\nIn all other cases, please, use the import button on the "
        "\"Products\" panel.\r\nIt will import both the company and the product info.",
        umkWarning, "OK|Cancel", "Cancel", "");
    if (answer != "OK") return;
    const std::vector<std::string> files = ChooseImportFiles("PAD files (*.xml)", false);
    if (files.empty()) return;
    bool cancelled = false;
    FImportNotes.clear();
    {
        // Must live for the whole import: ImportPADCompany asks TKeepStorable::Current() when it
        // adds a company to the list. The notes are read before the block ends and takes the
        // keeper with it.
        TKeepStorable keep;
        ImportPADCompany(files.front(), false, true, cancelled);
        if (std::string line = ImportNoteLine(files.front(), keep.Notes()); !line.empty())
            FImportNotes.push_back(std::move(line));
    }
    ReportImportNotes();
    // A failed or refused import can leave FImportedCompanyUIN empty; the current company's rows
    // are then refreshed instead, and without one there is nothing to do.
    const std::string company =
        FImportedCompanyUIN.empty() ? FCurrentCompanyUIN : FImportedCompanyUIN;
    if (company.empty()) return;
    UpdateCompanyItemInTable(company);
    RefreshCompanyProducts(company, false, true);
    SelectCompanyNode(company, true);
}

void TfraProductMan::actImportProductFromPADExecute() {
    bool cancelled = false;
    ImportFiles(TImportKind::PAD, cancelled);
}

void TfraProductMan::actImportProductFromDATExecute() {
    bool cancelled = false;
    ImportFiles(TImportKind::DAT, cancelled);
}

// Kind picks only the filter of the file dialog. ImportFileList looks at each file's extension to
// choose the importer.
void TfraProductMan::ImportFiles(TImportKind Kind, bool& Cancelled) {
    Cancelled = false;
    const std::vector<std::string> files =
        ChooseImportFiles(Kind == TImportKind::PAD ? "PAD files (*.xml)" : DATFilter(), true);
    if (files.empty()) return;
    ImportFileList(files, Cancelled);
}

// Imports the files one after another, gathers the UINs of the products and companies concerned,
// and refreshes index and rows after the loop. A cancel ends the loop but not the method, so what
// was imported before it still shows up in the list.
void TfraProductMan::ImportFileList(const std::vector<std::string>& Files, bool& Cancelled) {
    Cancelled = false;
    if (Files.empty()) return;
    const bool one = Files.size() == 1;
    // Modes live outside the loop so that an answer "to all" holds for the later files. 0 is a
    // single file, whose questions offer no "all"; 1 asks for each file and offers it.
    // ImportPADProduct changes 1 to 2 (merge into the stored product) or 3 (give a clashing UIN a
    // new one). Data files keep a mode of their own.
    uint8_t mode = one ? 0 : 1, datMode = one ? 0 : 1;
    FLastProductUIN.clear();
    FImportNotes.clear();
    std::vector<std::string> products, companies;
    // Drops empty UINs and repeats, so twenty files of one company lead to one refresh of its
    // rows.
    const auto addUnique = [](std::vector<std::string>& list, const std::string& uin) {
        if (!uin.empty() && std::find(list.begin(), list.end(), uin) == list.end())
            list.push_back(uin);
    };
    if (!one) UIBeginProgress("Importing " + std::to_string(Files.size()) + " files");
    for (size_t i = 0; i < Files.size(); ++i) {
        // Asked before each file, so Cancel takes effect between files and does not undo those
        // already imported.
        if (!one && !UIProgress(static_cast<int64_t>(i), static_cast<int64_t>(Files.size()))) {
            Cancelled = true;
            break;
        }
        const std::string& file = Files[i];
        FImportedCompanyUIN.clear();
        FImportedProductUIN.clear();
        // A flag for this file alone: the PAD importers reset the flag they are given on entry. It
        // is carried over to Cancelled below.
        bool cancelled = false;
        // The extension is tested in lower case, so "X.DAT" counts as a data file too; the
        // importer gets the name as it was chosen.
        if (LowerCase(file).ends_with(".dat")) {
            ImportProductFromDATFile(file, cancelled, datMode);
        } else {
            // A value the database cannot hold is left out, not the file's
            // company and product with it; the summary names it.
            TKeepStorable keep;
            // The company has to come first: it sets FCurrentCompanyUIN, which ImportPADProduct
            // writes into the product as its parent. Batch is true even for a single file, while
            // the editor opens only when there is just one.
            if (ImportPADCompany(file, true, one, cancelled) && !cancelled) {
                // A file is one profile: a company added for it stays only
                // with its product.
                const bool addedCompany = FImportAddedCompany;
                // A company that was merged or reused leaves FImportAddedCompany false and so
                // stays even when its product is refused. A cancel in the product step also
                // returns false, so a newly added company goes then too.
                if (!ImportPADProduct(file, one, cancelled, mode) && addedCompany)
                    RemoveImportedCompany(FImportedCompanyUIN);
            }
            // Read after both steps, so it covers the company and the product. The file's spelling
            // notes are a separate line, added by ImportPADProduct.
            if (std::string line = ImportNoteLine(file, keep.Notes()); !line.empty())
                FImportNotes.push_back(std::move(line));
        }
        // When this file gave no product UIN, the last imported one is taken; a repeat from an
        // earlier file is dropped by addUnique, but this file's company still gets onto the list.
        const std::string product =
            FImportedProductUIN.empty() ? FLastProductUIN : FImportedProductUIN;
        if (!product.empty()) {
            addUnique(products, product);
            addUnique(companies, FImportedCompanyUIN.empty() ? GetProductCompanyUIN(product)
                                                             : FImportedCompanyUIN);
        }
        // Checked after the UINs are gathered, so the file that was cancelled is still counted in
        // the refresh. A cancel in one file ends the whole run.
        if (cancelled) {
            Cancelled = true;
            break;
        }
    }
    if (!one) UIEndProgress();
    ReportImportNotes();
    // One pass for all the products: their index sections, then their companies.
    for (const TOptionsList* entry : ProductList->UpdateIndexEntries(products))
        if (entry) addUnique(companies, entry->Items("Velocast/Company_UIN"));
    // Holds back repainting of the tree while the companies are refilled one by one; it must be
    // switched on again after the loop or the list stays frozen.
    vtList->setUpdatesEnabled(false);
    for (const std::string& uin : companies) {
        UpdateCompanyItemInTable(uin);
        RefreshCompanyProducts(uin, false, true);
    }
    vtList->setUpdatesEnabled(true);
    // Only a single-file import moves the selection to its product; a run of several leaves it
    // out.
    if (one && !FLastProductUIN.empty() && !Cancelled) SelectProductNode(FLastProductUIN, true);
    UpdateActions();
}

void TfraProductMan::ReportImportNotes() {
    if (FImportNotes.empty()) return;
    std::string text =
        "Some imported PAD files spell elements otherwise than PAD does, and a reader that "
        "respects letter case will not find them there, or hold what the profiles cannot keep. "
        "The profiles keep PAD's spelling, which their export writes, and everything else of "
        "the file that the database can store:";
    for (const std::string& line : FImportNotes) text += "\r\n" + line;
    // Cleared before the message is shown, so the same lines are not told again by a later call.
    FImportNotes.clear();
    UIShowWarning(text, "Close");
}

// ---- identities --------------------------------------------------------------------------

bool TfraProductMan::ConfirmInvalidCompanyUIN(const std::string& UIN) {
    // A valid UIN passes without a question. Otherwise "Yes" means cancel, so true tells the
    // caller to give the import up.
    if (IsValidCompanyUIN(UIN)) return false;
    return UIShowCustom("Warning!",
                        "Imporing Company UIN is invalid: \"" + UIN +
                            "\"\r\nCancel current operation (Yes)?",
                        umkWarning, "Yes|No", "Yes", "") == "Yes";
}

bool TfraProductMan::ConfirmInvalidProductUIN(const std::string& UIN) {
    // Same sense as for companies: true stops the import, and ImportPADProduct then returns false
    // for the file.
    if (IsValidProductUIN(UIN)) return false;
    return UIShowCustom("Warning!",
                        "Imporing Product UIN is invalid: \"" + UIN +
                            "\"\r\nCancel current operation (Yes)?",
                        umkWarning, "Yes|No", "Yes", "") == "Yes";
}

// ---- PAD company -------------------------------------------------------------------------

void TfraProductMan::RemoveImportedCompany(const std::string& UIN) {
    TQXDBClass* db = QXDBClass();
    // The database goes first. If it refuses, the method leaves the list, the index and the row
    // alone, so they keep matching what is stored, and the company is noted in the log.
    if (UIN.empty() || !db || db->DeleteCompanyFromDB(UIN) != 0) {
        WriteExceptionLog("The company added for a product that was not imported stays: " + UIN);
        return;
    }
    // Runs backwards because Remove shifts the entries behind the removed one; going forwards
    // would skip some.
    for (int i = CompanyList->Count() - 1; i >= 0; --i)
        if (GetCompanyUIN(*CompanyList->GetItem(i)) == UIN)
            CompanyList->Remove(CompanyList->GetItem(i));
    CompanyList->DeleteIndexEntry(UIN);
    DeleteListNode(UIN, pmnCompany);
    // Otherwise the current company would go on naming one that is gone.
    if (FCurrentCompanyUIN == UIN) FCurrentCompanyUIN.clear();
    // Has to stay last: ImportFileList passes this very member as UIN, by reference, so clearing
    // it empties the parameter as well. Once empty, it also keeps the removed company out of that
    // method's refresh.
    FImportedCompanyUIN.clear();
}

// Reads the file, finds the stored company it meets by UIN or else by name, and then reuses it,
// merges into it or adds a new one. On true, FCurrentCompanyUIN names the company that the product
// of the same file belongs to. If the stored company is reused unchanged, FImportedCompanyUIN
// stays empty. On false the file is skipped, and with Cancelled set the whole run ends.
bool TfraProductMan::ImportPADCompany(const std::string& FileName, bool Batch, bool AskToEdit,
                                      bool& Cancelled) {
    FImportedCompanyUIN.clear();
    FImportAddedCompany = false;
    Cancelled = false;
    // Held by pointer because a new company is handed over to CompanyList at the end.
    auto imported = std::make_unique<TCompany>();
    std::vector<std::string> notes;
    std::string why;
    const int32_t rc = ImportCompanyFromPADFile(*imported, FileName, nullptr, true, &notes, &why);
    if (rc != 0) {
        CannotImport(FileName, why.empty() ? ReadFailure(rc) : why);
        return false;
    }
    // In a batch the product's import of the same file reports it.
    if (!Batch)
        if (std::string line = ImportNoteLine(FileName, notes); !line.empty())
            FImportNotes.push_back(std::move(line));
    // A file without a UIN gets a fresh one before the lookup, which leaves the name as the way to
    // meet a stored company.
    if (GetCompanyUIN(*imported).empty()) NewCompanyUIN(*imported);
    const std::string uin = GetCompanyUIN(*imported);
    const TOptionsList& fields = FieldList("Company");

    TCompany* target = nullptr;  // the stored company merged into; nullptr: a new one
    bool merge = false;
    bool askToEdit = AskToEdit;
    // Same name in one batch: equal fields reuse the stored company, else the user decides.
    const auto compareAndAsk = [&](TCompany* Existing) {
        // False means "keep the stored company" for both reasons, equal fields and a refused
        // override; the callers treat the two alike.
        if (ProfilesEqualIn(fields, *Existing, *imported)) return false;
        return ShowProfileChanges("Company info differs from the previously stored. Override?",
                                  fields, *Existing, *imported);
    };
    TCompany* existing = CompanyList->FindByUIN(uin);
    if (existing) {
        const std::string existingName = existing->Items("Company_Info/Company_Name");
        // In a batch, equal UIN and equal name count as the same company, and only differing
        // fields raise a question. A different name, or the sample UIN, leads to the question
        // about a new UIN instead.
        if (Batch && uin != SampleCompanyUIN &&
            existingName == imported->Items("Company_Info/Company_Name")) {
            if (!compareAndAsk(existing)) {
                // Nothing is written, yet this is a success: the product of the file goes under
                // the stored company.
                FCurrentCompanyUIN = GetCompanyUIN(*existing);
                return true;
            }
            target = existing;
            merge = true;
        } else {
            const std::string answer = UIShowCustom(
                "Warning!",
                "A company with the same UIN ( " + uin + " / " + CompanyShownName(*existing) +
                    " ) is already in the list of companies.\r\nGenerate a new UIN "
                    "for this company?",
                umkWarning, "Yes|No|Cancel", "Cancel", "");
            if (answer == "Yes") {
                // The imported company becomes a separate one, so its name must be free as well as
                // its UIN. The test passed to FindFreeName says whether a name is taken:
                // FindUINByName leaves found empty for a free one.
                NewCompanyUIN(*imported);
                const std::string start = imported->Items("Company_Info/Company_Name");
                imported->SetItems("Company_Info/Company_Name",
                                   FindFreeName(start, [](const std::string& n) {
                                       std::string found;
                                       CompanyList->FindUINByName(n, found);
                                       return !found.empty();
                                   }));
            } else if (answer == "No") {
                target = existing;
                merge = true;
                // After "No" in a batch the fields are merged without opening the editor, even for
                // a single file; the company-only command still opens it.
                if (Batch) askToEdit = false;
            } else {
                // Unlike a plain false, which skips this file, this also ends the run in
                // ImportFileList.
                Cancelled = true;
                return false;
            }
        }
    } else {
        std::string found;
        CompanyList->FindUINByName(CompanyNameOf(*imported), found);
        // Needs both the name's UIN and a company under that UIN; if either is lacking, the import
        // goes on as a new company.
        TCompany* named = found.empty() ? nullptr : CompanyList->FindByUIN(found);
        if (named) {
            if (Batch) {
                if (!compareAndAsk(named)) {
                    FCurrentCompanyUIN = GetCompanyUIN(*named);
                    return true;
                }
            } else if (!UIShowConfirm("Company \"" + CompanyNameOf(*imported) +
                                          "\" already exists.\r\nOverride old info?",
                                      "Yes", "No")) {
                // Refusing here ends the import without setting Cancelled.
                return false;
            }
            target = named;
            merge = true;
        }
    }

    // Merging and editing work on this separate copy, so closing the editor with "No" leaves the
    // stored company untouched.
    TCompany result;
    if (merge)
        MergeImportedCompany(result, *target, *imported);
    else
        result.Assign(*imported);
    if (askToEdit && !EditCompany(this, &result, 0, "", ImportQuestion("company"))) return false;

    if (merge) {
        // Assign brings over the UIN held in result, so the stored one is kept aside and put back.
        // If the file's company B met stored company A by name, A stays A and the products that
        // refer to it keep their parent.
        const std::string targetUIN = GetCompanyUIN(*target);
        target->Assign(result);
        SetCompanyUIN(*target, targetUIN);
        FImportedCompanyUIN = targetUIN;
        SaveCompanyToDatabase(*target);
        FCurrentCompanyUIN = targetUIN;
        return true;
    }
    imported->Assign(result);
    // Read again here since the editor may have changed the fields, and before the object is moved
    // into the list.
    FImportedCompanyUIN = GetCompanyUIN(*imported);
    TMultiOptions mo;
    imported->SaveToMO(mo);
    int32_t id = -1;
    // On failure the list does not get the company, and FImportAddedCompany stays false, so
    // ImportFileList does not try to remove it.
    if (AddCompanyToDatabase(mo, id) != 0) return false;
    // The list keeps what the database holds.
    if (const TKeepStorable* keep = TKeepStorable::Current()) keep->Apply(*imported);
    // Set only once the database has taken the company, as it allows RemoveImportedCompany to
    // delete it there.
    FImportAddedCompany = true;
    FCurrentCompanyUIN = FImportedCompanyUIN;
    CompanyList->AddCompany(std::move(imported));
    return true;
}

// ---- PAD product -------------------------------------------------------------------------

bool TfraProductMan::ImportPADProduct(const std::string& FileName, bool AskToEdit, bool& Cancelled,
                                      uint8_t& Mode) {
    FImportedProductUIN.clear();
    Cancelled = false;
    auto imported = std::make_unique<TProduct>();
    // Filled by the reader; the merge further down uses it to test which elements the file has.
    TStringList elements;
    std::vector<std::string> notes;
    std::string why;
    const int32_t rc =
        imported->ImportProductFromPADFields(FileName, &elements, true, &notes, &why);
    if (rc != 0) {
        CannotImport(FileName, why.empty() ? ReadFailure(rc) : why);
        return false;
    }
    if (std::string line = ImportNoteLine(FileName, notes); !line.empty())
        FImportNotes.push_back(std::move(line));
    // Noted before a new UIN is made, because afterwards it could not be told apart. Only a UIN
    // that came from the file is checked for validity.
    const bool fromFile = !GetProductUIN(*imported).empty();
    if (!fromFile) imported->NewProductUIN();
    if (fromFile && ConfirmInvalidProductUIN(GetProductUIN(*imported))) return false;
    const std::string name = imported->Items("Program_Info/Program_Name");

    // Gives the product a new UIN and a name that no listed product uses, starting the search from
    // the name in the file.
    const auto newIdentity = [&] {
        imported->NewProductUIN();
        imported->SetItems("Program_Info/Program_Name",
                           FindFreeName(name, [](const std::string& n) {
                               return ProductList->FindByName(n, "") != nullptr;
                           }));
    };
    TProduct* target = nullptr;
    TProduct* existing = ProductList->FindByUIN(GetProductUIN(*imported));
    // Decides which question fits. A stored "Foo" met by UIN from a file that says "Bar" is a
    // clash of UINs, answered below. If the UIN is unknown, or the names agree, the lookup by name
    // decides.
    bool nameCheck = !existing || existing->Items("Program_Info/Program_Name") == name;
    if (!nameCheck) {
        const std::string text =
            "A product with the same UIN ( " + GetProductUIN(*imported) +
            " ) is already in the list of products.\r\nGenerate a new UIN for this product?";
        std::string answer;
        if (Mode == 1)
            answer = UIShowCustom("Warning!", text, umkWarning,
                                  "Yes|Yes to all|No|No to all|Cancel", "Cancel", "");
        else if (Mode == 0)
            answer = UIShowCustom("Warning!", text, umkWarning, "Yes|No|Cancel", "Cancel", "");
        else
            answer = Mode == 3 ? "Yes" : "No";
        if (answer == "Yes to all") Mode = 3;
        if (answer == "No to all") Mode = 2;
        if (answer == "Yes" || answer == "Yes to all") {
            newIdentity();
        } else if (answer == "No" || answer == "No to all") {
            target = existing;
        } else {
            Cancelled = true;
            return false;
        }
    } else {
        // With Mode 2 or 3 neither question is asked and the stored product becomes the target.
        existing = ProductList->FindByName(name, "");
        if (existing) {
            if (Mode == 1) {
                const std::string answer = UIShowCustom(
                    "Warning!", "Product \"" + name + "\" already exists.\r\nOverride old info?",
                    umkWarning, "Yes|No|All", "No", "");
                // This also settles later UIN clashes: Mode 2 answers them with "No", which merges
                // into the stored product.
                if (answer == "All") Mode = 2;
                // Skips this file only; Cancelled stays false and the run goes on with the next.
                if (answer != "Yes" && answer != "All") return false;
            } else if (Mode == 0) {
                if (!ShowProfileChanges("Product \"" + name + "\" already exists. Override?",
                                        FieldList("Product"), *existing, *imported))
                    return false;
            }
            target = existing;
        }
    }

    if (target) {
        const std::string storedCompany = target->Items("Velocast/Company_UIN");
        // A product cannot move to another company by import. If it is stored under A and the
        // company step settled on B, the file is refused before anything of the product is
        // written.
        if (storedCompany != FCurrentCompanyUIN) {
            UIShowError(
                "Product parent company changing not allowed!\r\n\r\nExisting product parent "
                "company UIN: " +
                    storedCompany +
                    "\r\nImporting product parent company UIN: " + FCurrentCompanyUIN,
                "Close");
            return false;
        }
        // The question comes up only when both sides hold such data; otherwise the merge is told
        // to take the file's.
        bool takeFileVarilex = true;
        if (BothHaveVarilex(*imported, *target))
            takeFileVarilex =
                UIShowCustom("Warning!",
                             "The PAD file that you are importing contains some Varilex "
                             "data.\r\nDo you wish to "
                             "overwrite your " +
                                 AppName +
                                 " profile Varilex data\r\nwith the values from this PAD file?",
                             umkConfirm, "Yes|No", "No", "") == "Yes";
        // The merged profile is built in imported, and the stored product stays as it is until the
        // editor has been passed.
        MergeImportedProduct(*imported, *target,
                             PADElementTest(elements, LoadFileToString(FileName)), takeFileVarilex);
    }
    TProfileValidationStatistic stat;
    if (AskToEdit && !EditProduct(this, imported.get(), stat, ImportQuestion("product"), "", 1))
        return false;
    // Set after the editor, so the parent is the company settled by ImportPADCompany, whatever the
    // file or the editor put there.
    imported->SetItems("Velocast/Company_UIN", FCurrentCompanyUIN);

    if (target) {
        // The stored UIN is put back after Assign, as with companies, so the save goes to the
        // product that was met and not to the UIN from the file.
        const std::string uin = GetProductUIN(*target);
        target->Assign(*imported);
        SetProductUIN(*target, uin);
        SaveProductToDatabase(*target);
        FImportedProductUIN = uin;
        stat.UIN = uin;
        StoreValidationStatistic(stat);
        ProductList->UpdateIndexEntry(uin);
        UpdateProductItemInTable(uin);
        FLastProductUIN = uin;
        return true;
    }
    // Copied now because imported is moved into ProductList below and must not be read after that.
    const std::string uin = GetProductUIN(*imported);
    FImportedProductUIN = uin;
    TMultiOptions mo;
    imported->SaveToMO(mo);
    int32_t id = -1;
    // A product the database refuses does not reach the list; the false lets ImportFileList take
    // out a company added for it.
    if (AddProductToDatabase(mo, id) != 0) return false;
    if (const TKeepStorable* keep = TKeepStorable::Current()) keep->Apply(*imported);
    ProductList->AddProduct(std::move(imported));  // which refreshes its index section
    stat.UIN = uin;
    StoreValidationStatistic(stat);
    FLastProductUIN = uin;
    return true;
}
