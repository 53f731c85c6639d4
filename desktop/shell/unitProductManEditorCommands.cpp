// The product manager's commands that open the field-tree profile editor:
// new company, new product, edit, validate and clone. The editor stores the
// accepted profile while it is still open, so a failed save leaves the user
// in the editor with every edit kept.
#include <QGuiApplication>
#include <functional>

#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitVarilex.h"
#include "desktop/editors/classic/unitFrmCompanyEditor.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/shell/unitProductManFrame.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A name is compared with these from its first character, so "Video/" takes its whole section out
// of a clone, while "Site/Site_" takes only the fields of "Site/" that go on with "Site_".
constexpr const char* kCloneDropped[] = {"Affiliates/Affiliates_",
                                         "NewsFeed/NewsFeed_",
                                         "Article/Article_",
                                         "Site/Site_",
                                         "SocialNetwork/",
                                         "Runtime/",
                                         "OnlineShops/",
                                         "Press_Release/",
                                         "Video/"};

std::string CloseQuestion(const std::string& Kind, const std::string& Operation) {
    return "Do you wish to save the " + AppName + " " + Kind +
           " profile?\r\n\"No\" will cancel the " + Operation + " operation.";
}

// Without MainOptions the answer is no. SameText ignores letter case, so "true" in the options
// counts as well.
bool SampleAllowed() {
    return MainOptions && SameText(MainOptions->Items("AllowSampleProfileUINUse"), "TRUE");
}

void SampleCompanyWarning() {
    UIShowWarning(
        "This is a sample company profile!\r\nPlease create new profile for your company\r\n"
        "and create your product profiles there.",
        "Close");
}

// Stores Copy into Target and saves it; on failure Target is put back as
// it was, so that the editor (and the loaded profile) keep their states.
template <typename T>
bool AssignAndSave(T& Target, T& Copy, bool (*Save)(T&)) {
    // Target stays the same object throughout and only its contents change, so pointers to it that
    // the lists and rows hold remain good. Save is given Target and not Copy, which is why the old
    // contents must be kept for the way back.
    T before;
    before.Assign(Target);
    Target.Assign(Copy);
    if (Save(Target)) return true;
    Target.Assign(before);
    return false;
}

// A classic form closes after its own question ("Save changes?"): the
// window manager may then give the focus to no window at all, which leaves a
// keyboard user nowhere. The window the form came from asks for it back.
void ReturnFocusAfterForm(QWidget* From) {
    // A null From gives a null window, and a window that is hidden by now is left alone.
    if (QWidget* w = From ? From->window() : nullptr; w && w->isVisible()) {
        w->activateWindow();
        w->raise();
    }
}

// Shift as it was with the click or key that asked, not as it is now.
bool ShiftIsDown(const std::function<bool()>& Override) {
    if (Override) return Override();
    return QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
}

}  // namespace

// A value set by TriggerByKey wins even when it is false, so a plain F4 opens the tree editor
// whatever the keyboard reports. Without one, as for a mouse click, ShiftHeld or Qt is asked.
bool TfraProductMan::ShiftDown() const {
    return FShiftByKey ? *FShiftByKey : ShiftIsDown(ShiftHeld);
}

// The new company belongs to this method until the editor is accepted. The save hook writes it to
// the database while the editor is open, and CompanyList takes it over afterwards; on cancel it is
// freed and the list was never touched.
void TfraProductMan::actCreateCompanyExecute() {
    // Shift held: the company comes from a data file instead.
    if (ShiftDown()) {
        actAddCompanyFromDATFileExecute();
        return;
    }
    auto company = std::make_unique<TCompany>();
    NewCompanyUIN(*company);
    int32_t id = -1;
    // The hook gets the editor's copy, not the company above, and ignores the product, which is
    // there because one hook type serves both kinds of profile. The database call reports success
    // as 0; otherwise the reason goes back in why.
    TProfileSaveHook save = [&](TCompany* copy, TProduct*, std::string& why) {
        TMultiOptions mo;
        copy->SaveToMO(mo);
        if (AddCompanyToDatabase(mo, id) == 0) return true;
        why = "Unable to add a Company profile to the database.";
        return false;
    };
    if (!EditCompany(this, company.get(), 2, "Company_Info/Company_Name",
                     CloseQuestion("company", "Create Company Profile"), save))
        return;
    // The UIN is read before the move, which leaves the pointer empty. The list must hold the
    // company before its row can be read from it, and the row must exist before it can be
    // selected.
    const std::string uin = GetCompanyUIN(*company);
    CompanyList->AddCompany(std::move(company));
    UpdateCompanyItemInTable(uin);
    SelectCompanyNode(uin, true);
}

// The product goes to the company of the selected row. GetSelectedCompanyUIN is empty on a product
// row, so the product's company is asked for first, then the company row itself; with no company
// found the command ends silently.
void TfraProductMan::actCreateProductExecute() {
    if (ShiftDown()) {
        actAddProductFromDATFileExecute();
        return;
    }
    std::string companyUIN = GetSelectedProductCompanyUIN();
    if (companyUIN.empty()) companyUIN = GetSelectedCompanyUIN();
    if (Trim(companyUIN).empty()) return;
    // Asked before a product is created, so a refusal leaves nothing to undo.
    if (companyUIN == SampleCompanyUIN && !SampleAllowed()) {
        SampleCompanyWarning();
        return;
    }
    auto product = std::make_unique<TProduct>();
    product->NewProductUIN();
    product->SetItems("Velocast/Company_UIN", companyUIN);
    TProfileValidationStatistic stat;
    int32_t id = -1;
    TProfileSaveHook save = [&](TCompany*, TProduct* copy, std::string& why) {
        // The link to the company is written again just before storing, so whatever happened to
        // that field in the editor, the product lands under companyUIN, whose rows are refreshed
        // below.
        copy->SetItems("Velocast/Company_UIN", companyUIN);
        TMultiOptions mo;
        copy->SaveToMO(mo);
        if (AddProductToDatabase(mo, id) == 0) return true;
        why = "Unable to add a Product profile to the database.";
        return false;
    };
    if (!EditProduct(this, product.get(), stat, CloseQuestion("product", "Create Product Profile"),
                     "Program_Info/Program_Name", 0, save))
        return;
    const std::string uin = GetProductUIN(*product);
    ProductList->AddProduct(std::move(product));
    StoreValidationStatistic(stat);
    // Reload is false: the rows are read from ProductList, which has just taken the product, and
    // the index is not loaded from the database again.
    RefreshCompanyProducts(companyUIN, true, false);
    SelectProductNode(uin, true);
}

// Before the editor opens, a company already in memory is written to the database; after an
// accepted edit of the active company the profile is activated again. The UIN is kept as a string,
// because the object behind the pointer may change on the way.
void TfraProductMan::actEditCompanyExecute() {
    bool wasLoaded = false;
    TCompany* company = GetSelectedCompany(&wasLoaded);
    if (!company || CompanyList->IndexOf(company) < 0) return;
    const std::string uin = GetCompanyUIN(*company);
    // Copied before Activate("", "") below, so the later comparisons still use the company that
    // was active when the command began.
    const std::string activeCompany =
        ActiveProfile ? ActiveProfile->ActiveCompanyUIN : std::string();
    if (uin == SampleCompanyUIN) {
        const std::string chosen = UIShowCustom(
            "Warning!",
            "This is a SAMPLE company profile!\r\nDo not put your company info here!\r\n"
            "Create a new company profile instead.",
            umkWarning, "Understood!|Cancel", "Cancel", "Understood!");
        if (chosen != "Understood!") return;
    }
    // A company that was in memory before this call may hold changes the database lacks; one that
    // was loaded just now has none to write.
    if (wasLoaded) {
        if (SameText(uin, activeCompany) && ActiveProfile) {
            ActiveProfile->Save(false);
            ActiveProfile->Activate("", "");
            // The pointer is fetched again after the change of the active profile instead of being
            // relied on.
            company = GetSelectedCompany();
            if (!company) return;
        } else if (!SaveCompanyToDatabase(*company)) {
            UIShowError("Unable to synchronize company", "Close");
            return;
        }
    }
    if (ShiftDown()) {
        // The classic form edits a copy; the company takes it only when it
        // is stored, so a failed save leaves the loaded company as it was.
        TCompany copy;
        copy.Assign(*company);
        const bool saved = ExecuteCompanyEditor(copy, false, this);
        ReturnFocusAfterForm(this);
        if (saved) {
            // Products refer to their company by its UIN, so a changed one is reported and put
            // back. The other edits in the copy are kept and saved.
            if (GetCompanyUIN(copy) != uin) {
                UIShowError("Sorry, but CompanyUIN changing not allowed!", "Close");
                SetCompanyUIN(copy, uin);
            }
            if (!AssignAndSave<TCompany>(*company, copy, &SaveCompanyToDatabase))
                UIShowError("Unable to synchronize company", "Close");
            else if (SameText(uin, activeCompany))
                ReactivateProfile();
        }
        UpdateCompanyItemInTable(uin);
        return;
    }
    // The same UIN rule as for the classic form, applied while the editor is open. If the save
    // fails, AssignAndSave has restored the loaded company and the edits live on in the editor's
    // copy.
    TProfileSaveHook save = [&](TCompany* copy, TProduct*, std::string& why) {
        if (GetCompanyUIN(*copy) != uin) {
            UIShowError("Sorry, but CompanyUIN changing not allowed!", "Close");
            SetCompanyUIN(*copy, uin);
        }
        if (AssignAndSave<TCompany>(*company, *copy, &SaveCompanyToDatabase)) return true;
        why = "Unable to synchronize company";
        return false;
    };
    if (EditCompany(this, company, 0, "", "", save) && SameText(uin, activeCompany))
        ReactivateProfile();
    UpdateCompanyItemInTable(uin);
}

void TfraProductMan::actEditProductExecute() {
    // The request to validate holds for one run. It is taken and cleared before anything can
    // return, so a command that ends early cannot turn the next plain Edit into a validation.
    const bool validate = FValidateOnEdit;
    FValidateOnEdit = false;
    if (ShiftDown()) {
        EditProductInClassicForm();
        return;
    }
    const std::string activeProduct =
        ActiveProfile ? ActiveProfile->ActiveProductUIN : std::string();
    const std::string activeCompany =
        ActiveProfile ? ActiveProfile->ActiveCompanyUIN : std::string();
    bool productLoaded = false;
    TProduct* product = GetSelectedProduct(&productLoaded);
    if (!product) return;
    if (GetProductUIN(*product) == SampleProductUIN) {
        const std::string chosen = UIShowCustom(
            "Warning!",
            "This is a SAMPLE product profile!\r\nDo not put your product info here!\r\n"
            "Create the new company and product profiles instead.",
            umkWarning, "Understood!|Cancel", "Cancel", "Understood!");
        if (chosen != "Understood!") return;
    }
    if (ProductList->IndexOf(product) < 0 || !CompanyList) return;
    // This must come before FindByUIN, which loads a company that is not in memory yet; asked
    // afterwards, the answer would be yes even for a company fetched only now.
    const bool companyLoaded =
        CompanyList->FindLoaded(product->Items("Velocast/Company_UIN")) != nullptr;
    TCompany* company = CompanyList->FindByUIN(product->Items("Velocast/Company_UIN"));
    if (!company || CompanyList->IndexOf(company) < 0) return;
    // Both UINs are kept as strings, for the pointers may be replaced below.
    const std::string productUIN = GetProductUIN(*product), companyUIN = GetCompanyUIN(*company);
    if (productLoaded || companyLoaded) {
        // The active profile is concerned when it holds either part. If company A and product P1
        // are active and P2 of A is edited with A loaded, A alone makes this true.
        const bool activeHolds =
            ActiveProfile && ((productLoaded && productUIN == activeProduct) ||
                              (companyLoaded && SameText(companyUIN, activeCompany)));
        if (activeHolds) {
            ActiveProfile->Save(false);
            ReactivateProfile();
            // Reactivating may put other objects into the lists, so both profiles are looked up
            // again and either one may be missing.
            product = ProductList->FindByUIN(productUIN);
            company = CompanyList->FindByUIN(companyUIN);
            if (!product || !company) return;
        }
        // What the active profile holds was saved with it above. Only loaded parts outside it are
        // written here: in the example with A and P2, the company is skipped and P2, if loaded, is
        // saved on its own.
        if (companyLoaded && !SameText(companyUIN, activeCompany) &&
            !SaveCompanyToDatabase(*company)) {
            UIShowError("Unable to synchronize company", "Close");
            return;
        }
        if (productLoaded && productUIN != activeProduct && !SaveProductToDatabase(*product)) {
            UIShowError("Unable to synchronize product", "Close");
            return;
        }
    }
    TProfileValidationStatistic stat;
    // The product is stored first, then the company. The first failure ends the hook with its own
    // message, and the editor stays open for another try.
    TProfileSaveHook save = [&](TCompany* c, TProduct* p, std::string& why) {
        if (!AssignAndSave<TProduct>(*product, *p, &SaveProductToDatabase)) {
            why = "Unable to synchronize product";
            return false;
        }
        if (!AssignAndSave<TCompany>(*company, *c, &SaveCompanyToDatabase)) {
            why = "Unable to synchronize company";
            return false;
        }
        return true;
    };
    const bool accepted = EditProfile(this, company, product, "", "", validate ? 4 : 0, stat, save);
    if (accepted && productUIN == activeProduct) {
        ReactivateProfile();
    } else {
        StoreValidationStatistic(stat);
    }
    UpdateCompanyItemInTable(companyUIN);
    UpdateProductItemInTable(productUIN);
    if (accepted && productUIN != activeProduct) SelectProductNode(productUIN, false);
}

// Product and company are both edited as copies, and each loaded object takes its copy over only
// together with a save. A product without a company is still editable; the form then gets no
// company.
void TfraProductMan::EditProductInClassicForm() {
    TProduct* product = nullptr;
    if (!SyncSelectedProduct(product, false) || !product) return;
    const std::string uin = GetProductUIN(*product);
    TProduct copy;
    copy.Assign(*product);
    // The form shows the author fields, which are the company's: a change of
    // them is saved with the company, and an unchanged save touches neither.
    TCompany* company = GetProductCompany(product);
    TCompany companyCopy;
    if (company) companyCopy.Assign(*company);
    const bool saved = ExecuteProductEditor(copy, this, company ? &companyCopy : nullptr);
    ReturnFocusAfterForm(this);
    if (!saved) {
        UpdateProductItemInTable(uin);
        return;
    }
    if (!AssignAndSave<TProduct>(*product, copy, &SaveProductToDatabase)) {
        UIShowError("Unable to synchronize product", "Close");
        UpdateProductItemInTable(uin);
        return;
    }
    if (company && companyCopy.Text() != company->Text() &&
        !AssignAndSave<TCompany>(*company, companyCopy, &SaveCompanyToDatabase)) {
        UIShowError("Unable to synchronize company", "Close");
        UpdateProductItemInTable(uin);
        return;
    }
    // Read once before ReactivateProfile, so that both uses below go by the same state.
    const bool active = ActiveProfile && ActiveProfile->ActiveProductUIN == uin;
    if (active) ReactivateProfile();
    UpdateProductItemInTable(uin);
    if (!active) SelectProductNode(uin, false);
}

// Validation is the edit command with a flag set, so it shares the sample warning, the saving
// beforehand and the refresh of the rows.
void TfraProductMan::actValidateProductExecute() {
    if (GetSelectedProductUIN().empty()) return;
    FValidateOnEdit = true;
    try {
        actEditProductExecute();
    } catch (...) {
        // The edit command clears the flag itself; this covers an exception on the way, which then
        // goes on to the caller, such as RunCommand, to be shown.
        FValidateOnEdit = false;
        throw;
    }
}

// A clone is a copy of the stored product with a new UIN, a free name and without the fields that
// belong to the original alone. It is then edited and added as a new product; the original is only
// read.
void TfraProductMan::actCloneExecute() {
    TProduct* source = nullptr;
    if (!SyncSelectedProduct(source, false) || !source) return;
    const std::string companyUIN = source->Items("Velocast/Company_UIN");
    if (companyUIN == SampleCompanyUIN && !SampleAllowed()) {
        SampleCompanyWarning();
        return;
    }
    auto copy = std::make_unique<TProduct>();
    copy->Assign(*source);
    for (auto& [section, list] : copy->SideLists()) list->Clear();
    // After Assign, which brings the original's UIN along with the other fields.
    copy->NewProductUIN();

    // "Name(2)" when "Name" and "Name(1)" are taken, in the loaded list and
    // in every index section.
    const std::string start = copy->Items("Program_Info/Program_Name");
    std::string name = start;
    // Both searches share this counter, so a number once refused is not tried again. With "App"
    // and "App(1)" loaded the first loop stops at "App(2)"; if an index section holds that name,
    // the second goes on with "App(3)".
    int n = 0;
    while (ProductList->FindByName(name, "")) name = start + "(" + std::to_string(++n) + ")";
    // After each new name the scan starts from the first section again, since a section already
    // passed may hold it. It ends because the number rises with each hit and the sections are
    // finite.
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; i < ProductList->Index.Count(); ++i)
            if (ProductList->Index.Items(i)->Items("Program_Info/Program_Name") == name) {
                name = start + "(" + std::to_string(++n) + ")";
                again = true;
                break;
            }
    }
    copy->SetItems("Program_Info/Program_Name", name);
    copy->SetItems("Velocast/Program_Name_Aliases", "");
    copy->SetItems("Velocast/Ignore_Program_Name_Aliases", "");
    TStringList none;
    PutProgramNameAliases(copy.get(), &none, &none);
    // Backwards, because a deletion moves the later fields down by one. With field 3 of 0 to 4
    // deleted, the old field 4 becomes 3 and has been checked already.
    for (int i = copy->Count() - 1; i >= 0; --i)
        for (const char* prefix : kCloneDropped)
            if (copy->Names(i).rfind(prefix, 0) == 0) {
                copy->Delete(i);
                // Index i now stands for another field or none, so the remaining prefixes must not
                // be tried on it.
                break;
            }

    TProfileValidationStatistic stat;
    int32_t id = -1;
    TProfileSaveHook save = [&](TCompany*, TProduct* p, std::string& why) {
        TMultiOptions mo;
        p->SaveToMO(mo);
        if (AddProductToDatabase(mo, id) == 0) return true;
        why = "Unable to add a Product profile to the database.";
        return false;
    };
    if (!EditProduct(this, copy.get(), stat, CloseQuestion("product", "Clone Product Profile"), "",
                     0, save))
        return;
    const std::string uin = GetProductUIN(*copy);
    ProductList->AddProduct(std::move(copy));
    StoreValidationStatistic(stat);
    // Unlike a new product, a clone has the company's product index loaded from the database again
    // before the rows are filled.
    RefreshCompanyProducts(companyUIN, true, true);
    SelectProductNode(uin, true);
}
