// The product manager's commands that need no editor: the refreshes, adding
// a profile to the database with retries, synchronising the selected product,
// the deletes, Submit and Bug!.
#include <QApplication>
#include <QUrl>
#include <functional>

#include "base/controls/unitAppBusy.h"
#include "base/unitShellOpen.h"
#include "base/unitStrUtils.h"
#include "common/unitCommandProtocol.h"
#include "desktop/core/unitBackup.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitKeepStorable.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitSupportTools.h"
#include "desktop/shell/unitBugReport.h"
#include "desktop/shell/unitProductManFrame.h"

namespace {

// Shown in the busy window while an index list comes from the server.
void ShowLoading(const std::string& Text) {
    UIShowBusy(Text);
}

std::string Quoted(const std::u16string& Name) {
    return "\"" + WideStringToUTF8(Name) + "\"";
}

// "\"A\", \"B\"" of at most Max names, then ", ..." for the rest.
std::string NameList(const std::vector<std::u16string>& Names, size_t Max = 10) {
    std::string text;
    for (size_t i = 0; i < Names.size() && i < Max; ++i) text += (i ? ", " : "") + Quoted(Names[i]);
    if (Names.size() > Max) text += ", ...";
    return text;
}

// Loads an index list with the busy window up, as long as it fails and the
// user answers Retry; the lists then hold what they hold.
void LoadWithRetry(const std::function<bool()>& Load, const std::string& FailureText) {
    // The busy window is taken down before the question, so the two are not up together. A
    // successful load or a declined retry ends the loop.
    for (;;) {
        ShowLoading("Loading profiles");
        const bool loaded = Load();
        UIHideBusy();
        if (loaded || !AskServerAvailableRetryCancel(FailureText)) return;
    }
}

// Loaded products of UIN leave the core's list (and are freed).
void DetachLoadedProducts(const std::string& UIN) {
    // Counts down because removing an item moves the later ones forward; going up would skip the
    // neighbour of each removed product.
    for (int i = ProductList->Count() - 1; i >= 0; --i)
        if (GetProductUIN(*ProductList->GetItem(i)) == UIN)
            ProductList->Remove(ProductList->GetItem(i));
}

}  // namespace

// ---- refresh -----------------------------------------------------------------------------

bool TfraProductMan::LoadProductIndex(const std::string& CompanyUIN) {
    // A missing database object counts as a failed load, so the callers need only one failure
    // path. An empty CompanyUIN is what the full refresh passes; the company delete passes the one
    // it needs.
    TQXDBClass* db = QXDBClass();
    return db && db->LoadCopmaniesAndProductsChacheList(false, true, CompanyUIN, false);
}

// The order matters: the lists are emptied and the rows rebuilt before loading starts, so no row
// refers to a freed profile meanwhile. Products are indexed first, then companies, whose refresh
// rebuilds the rows again, and only then is a company selected.
void TfraProductMan::actRefreshExecute() {
    if (CompanyList) CompanyList->Clear();
    if (ProductList) ProductList->Clear();
    // The rows' profile references went with the loaded objects.
    RebuildCompanyList();
    LoadWithRetry([this] { return LoadProductIndex(""); },
                  "Unable to load products profiles index from the database.");
    actRefreshCompanyListExecute();
    SelectFirstCompany(true);
    UpdateActions();
}

void TfraProductMan::actRefreshCompanyListExecute() {
    LoadWithRetry(
        [] {
            TQXDBClass* db = QXDBClass();
            return db && db->LoadCopmaniesAndProductsChacheList(true, false, "", false);
        },
        "Unable to load companies profiles index from the database.");
    RebuildCompanyList();
}

void TfraProductMan::actRefreshProductExecute() {
    // The flag spares a single rebuild of the index. It is cleared right after, so the next
    // refresh rebuilds again unless the flag has been set anew.
    if (!FProductsReloaded && ProductList) ProductList->RebuildIndex();
    FProductsReloaded = false;
    RefreshCompanyProducts(GetSelectedProductCompanyUIN(), true, false);
    UpdateActions();
}

// ---- adding to the database --------------------------------------------------------------

namespace {

// What differs between adding a product and adding a company; the method pointer lets one retry
// loop serve both. The two callers fill it by position, so the order of the fields matters.
struct TAddKind {
    const char* UINKey;
    const char* SampleUIN;
    const char* FailureText;
    int32_t (TQXDBClass::*Add)(TMultiOptions&, int32_t&);
};

// Returns 0 once the profile is added. Apart from a missing General section, each failure has been
// put to the user here before the method returns, so a caller can simply stop on a nonzero result.
int32_t AddToDatabase(TMultiOptions& Profile, int32_t& ItemID, const TAddKind& Kind) {
    TOptionsList* general = Profile.GetItemByID("General");
    if (!general) return -1;
    // The sample profile is refused before the database is touched, and outside the loop, since a
    // retry could not change the answer.
    if (general->Items(Kind.UINKey) == Kind.SampleUIN) {
        UIShowError("Sorry! You cannot make any changes to sample profile.", "Close");
        return -1;
    }
    int32_t result = -1;
    for (;;) {
        // An exception is turned into -1 so that it takes the same path as an error code: refusal
        // check, reconnect, question.
        try {
            TQXDBClass* db = QXDBClass();
            result = db ? (db->*Kind.Add)(Profile, ItemID) : -1;
        } catch (...) {
            result = -1;
        }
        if (result == 0) return 0;
        // A value longer than its column fails again on every retry: an
        // import leaves it out and adds the rest; else the user is told
        // which one and its limit, and nothing is retried.
        if (const TValueRefusal refusal = TakeLastValueRefusal(); !refusal.Empty()) {
            // When LeaveOut succeeds, the loop goes straight round again without the pause, the
            // reconnect or the question. A profile with two overlong values can thus get through
            // on the third attempt.
            if (TKeepStorable* keep = TKeepStorable::Current();
                keep && keep->LeaveOut(*general, refusal))
                continue;
            UIShowError(ValueRefusalMessage(Kind.FailureText, refusal), "Close");
            return result;
        }
        // The connection is renewed before the user is asked, so Retry runs on the new one. A
        // failed reconnect is ignored here because the question follows anyway, and the next
        // attempt would report the failure.
        Sleep(200);
        try {
            if (TQXDBClass* db = QXDBClass()) db->Reconnect();
        } catch (...) {}
        if (!AskServerAvailableRetryCancel(Kind.FailureText)) return result;
    }
}

}  // namespace

int32_t TfraProductMan::AddProductToDatabase(TMultiOptions& Profile, int32_t& ItemID) {
    return AddToDatabase(
        Profile, ItemID,
        {"Velocast/Product_UIN", SampleProductUIN,
         "Unable to add a Product profile to the database.", &TQXDBClass::AddProductToDB});
}

int32_t TfraProductMan::AddCompanyToDatabase(TMultiOptions& Profile, int32_t& ItemID) {
    return AddToDatabase(
        Profile, ItemID,
        {"Velocast/Company_UIN", SampleCompanyUIN,
         "Unable to add a Company profile to the database.", &TQXDBClass::AddCompanyToDB});
}

// ---- synchronising -----------------------------------------------------------------------

void TfraProductMan::ReactivateProfile() {
    if (ActiveProfile) ActiveProfile->Activate("", "");
    // The listener is told after the activation so that it sees the new state, and it is told even
    // when there is no active profile.
    if (OnProfileChanged) OnProfileChanged();
}

// Brings the database up to date with the selected product by one of three ways: nothing to do
// when it was not loaded before, a save through the active profile when it is the active product,
// or a direct save otherwise. Product may be set even when the result is false, so use it only
// after true.
bool TfraProductMan::SyncSelectedProduct(TProduct*& Product, bool CheckCompany) {
    Product = nullptr;
    if (GetSelectedProductUIN().empty() || !ProductList) return false;
    bool wasLoaded = false;
    Product = GetSelectedProduct(&wasLoaded);
    if (!Product || ProductList->IndexOf(Product) < 0) return false;
    if (CheckCompany && !GetProductCompany(Product)) return false;
    // A product that was not in memory before this call has just been fetched and can't hold
    // unsaved changes.
    if (!wasLoaded) return true;
    // The test for an empty UIN keeps a profile without an active product from matching a product
    // whose own UIN is empty.
    if (ActiveProfile && !ActiveProfile->ActiveProductUIN.empty() &&
        ActiveProfile->ActiveProductUIN == GetProductUIN(*Product)) {
        // Saving has to come before the re-activation, which may reload the product and drop edits
        // that were not yet written.
        ActiveProfile->Save(false);
        ReactivateProfile();
        // Re-activating may reload the product: take the object the list holds now.
        Product = GetSelectedProduct();
        return Product != nullptr;
    }
    if (!SaveProductToDatabase(*Product)) {
        UIShowError("Unable to synchronize product", "Close");
        return false;
    }
    return true;
}

// ---- deleting ----------------------------------------------------------------------------

void TfraProductMan::actDeleteCompanyExecute() {
    // The steps run from confirmation through a fresh index and the products one by one to the
    // company itself. The company goes last so that a stop halfway leaves the remaining products
    // with their parent.
    const std::string companyUIN = Trim(GetSelectedCompanyUIN());
    if (companyUIN.empty() || !ProductList || !CompanyList) return;
    const bool wasActive = ActiveProfile && SameText(ActiveProfile->ActiveCompanyUIN, companyUIN);
    // The question names the company: the list's selection may not be
    // where the user thinks it is.
    std::u16string name, second;
    CompanyList->GetCompanyShortInfo(companyUIN, name, second);
    if (!UIShowConfirm(
            "All company products, passwords, version info etc. will be deleted as well.\r\n"
            "Are you sure you wish to delete the company " +
                Quoted(name) + " and its products?",
            "Yes", "No"))
        return;
    TQXDBClass* db = QXDBClass();
    // The index of the company being deleted, fresh from the database: the
    // index in memory may hold another company's products only (after an
    // import) or miss products added since, which would be left behind.
    ShowLoading("Loading profiles");
    const bool loaded = LoadProductIndex(companyUIN);
    UIHideBusy();
    // Nothing has been deleted yet, so giving up here leaves the company and its products whole.
    if (!loaded) {
        AskServerAvailableClose("Unable to update products list from database");
        return;
    }
    struct TVictim {
        std::string UIN;
        std::u16string Name;
    };
    // UINs and names are copied out first because the delete loop removes entries from the index.
    // The names are also needed for the messages after those entries have gone.
    std::vector<TVictim> victims;
    for (int i = 0; i < ProductList->Index.Count(); ++i) {
        TOptionsList* section = ProductList->Index.Items(i);
        // The index is filtered even after loading for one company, so no entry of another company
        // can slip into the delete.
        if (!SameText(section->Items("Velocast/Company_UIN"), companyUIN) ||
            Trim(section->UIN()).empty())
            continue;
        const std::string name = section->Items("Program_Info/Program_Name");
        victims.push_back({section->UIN(), UTF8ToWideString(name.empty() ? section->UIN() : name)});
    }

    std::vector<std::u16string> deleted;
    // The busy window, with its Cancel, comes up only for two or more products.
    TdlgAppBusy* busy = victims.size() > 1 ? dlgAppBusy() : nullptr;
    if (busy) busy->BeginBusy("Deleting company products", true, 300);
    bool cancelled = false;
    // Holds the position of the first product not deleted; the full size means that all went. With
    // five products and an error on the third it becomes 2, so two are reported as deleted and
    // three as kept.
    size_t failedAt = victims.size();
    for (size_t i = 0; i < victims.size(); ++i) {
        if (OnDeleteProgress) OnDeleteProgress(int(i), int(victims.size()));
        if (busy) {
            busy->SetProgress(int32_t(i), int32_t(victims.size()), true);
            // Cancel is looked at between products only, so a delete already begun is finished and
            // counted.
            if (busy->Cancelled) {
                cancelled = true;
                failedAt = i;
                break;
            }
        }
        const int32_t rc = db ? db->DeleteProductFromDB(companyUIN, victims[i].UIN) : -1;
        if (rc != 0) {
            failedAt = i;
            break;
        }
        // The memory follows only after the database has confirmed the delete, so both agree
        // wherever the loop stops.
        ProductList->DeleteIndexEntry(victims[i].UIN);
        DetachLoadedProducts(victims[i].UIN);
        deleted.push_back(victims[i].Name);
    }
    // The loop reports before each delete, so three products give 0, 1 and 2 of 3; this adds the
    // closing 3 of 3. It is left out after a stop.
    if (OnDeleteProgress && failedAt == victims.size())
        OnDeleteProgress(int(victims.size()), int(victims.size()));
    if (busy) busy->EndBusy();

    // A company without products gives 0 < 0 here and goes straight on to its own delete.
    if (failedAt < victims.size()) {
        // What was and was not deleted: the company stays with the products not reached.
        std::vector<std::u16string> kept;
        for (size_t i = failedAt; i < victims.size(); ++i) kept.push_back(victims[i].Name);
        std::string detail = "\r\n\r\nDeleted products: " +
                             (deleted.empty() ? std::string("none") : NameList(deleted)) +
                             ".\r\nNot deleted: " + NameList(kept) +
                             ".\r\nThe company profile has been kept.";
        // The list shows what the database holds now, whatever happened behind our back.
        RefreshCompanyProducts(companyUIN, true, true);
        if (cancelled)
            UIShowInfo("The company delete has been cancelled." + detail, "Close");
        else
            AskServerAvailableClose("Unable to delete a product profile from the database." +
                                    detail);
        UpdateActions();
        return;
    }
    // By now the products are gone for good, so a failure here has to name them although the
    // company remains.
    if (!db || db->DeleteCompanyFromDB(companyUIN) != 0) {
        RefreshCompanyProducts(companyUIN, true, true);
        AskServerAvailableClose("Unable to delete a company profile from the database." +
                                (deleted.empty() ? std::string()
                                                 : "\r\n\r\nIts products have been deleted: " +
                                                       NameList(deleted) + "."));
        UpdateActions();
        return;
    }
    // Runs backwards for the same reason as in DetachLoadedProducts. The loaded object, the index
    // entry and the row are three separate records of the company, and each has to go.
    for (int i = CompanyList->Count() - 1; i >= 0; --i)
        if (SameText(GetCompanyUIN(*CompanyList->GetItem(i)), companyUIN))
            CompanyList->Remove(CompanyList->GetItem(i));
    CompanyList->DeleteIndexEntry(companyUIN);
    DeleteListNode(companyUIN, pmnCompany);
    if (wasActive && ActiveProfile) ActiveProfile->ClearActiveCompany();
    SelectFirstCompany(false);
    UpdateActions();
}

void TfraProductMan::actDeleteProductExecute() {
    const std::string productUIN = GetSelectedProductUIN();
    // The company is looked up from the product and not from the selection, because the database
    // delete needs the actual parent.
    const std::string companyUIN = GetProductCompanyUIN(productUIN);
    if (Trim(productUIN).empty() || Trim(companyUIN).empty() || !ProductList) return;
    std::u16string name, version, description;
    std::string options;
    ProductList->GetProductShortInfo(productUIN, name, version, description, options);
    // A product without a name is shown by its UIN, so the question never asks about an empty pair
    // of quotes.
    if (name.empty()) name = UTF8ToWideString(productUIN);
    if (!UIShowConfirm("All passwords, version info etc. will be deleted as well.\r\n"
                       "Are you sure you wish to delete the product " +
                           Quoted(name) + "?",
                       "Yes", "No"))
        return;
    TQXDBClass* db = QXDBClass();
    if (!db || db->DeleteProductFromDB(companyUIN, productUIN) != 0) {
        AskServerAvailableClose("Unable to delete a product profile from the database.");
        return;
    }
    const bool wasActive = ActiveProfile && ActiveProfile->ActiveProductUIN == productUIN;
    // Index entry and loaded object both go before the index is rebuilt and the rows refreshed, so
    // neither step starts from the deleted product.
    ProductList->DeleteIndexEntry(productUIN);
    DetachLoadedProducts(productUIN);
    ProductList->RebuildIndex();
    RefreshCompanyProducts(companyUIN, true, true);
    UpdateActions();
    if (wasActive && ActiveProfile) {
        ActiveProfile->ClearActiveProduct();
        // The selection moves to the first row under the company. When the company has no products
        // left, the node test below fails and the selection stays as it is.
        const QModelIndex company = FindNode(companyUIN, pmnCompany);
        const QModelIndex first = FListModel->index(0, 0, company);
        const TProductManNode* node = FListModel->Node(first);
        if (node && node->Kind == pmnProduct)
            vtList->selectionModel()->setCurrentIndex(
                first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FListModel->SetActiveProfile(ActiveProfile->ActiveCompanyUIN,
                                     ActiveProfile->ActiveProductUIN);
        // Needed a second time, since the selection and the active product have changed after the
        // first call.
        UpdateActions();
    }
}

// ---- Submit and Bug! ---------------------------------------------------------------------

void TfraProductMan::actSubmissionServiceExecute() {
    // The sites index home page: "/" on the server of the sites repository.
    const std::string repository = MainOptions ? MainOptions->Items("Sites Repository") : "";
    // Resolving "/" keeps the scheme and host and replaces the whole path, so a repository in the
    // folder /a/b leads to the root of its server. An empty option yields an address without a
    // host, which the next test turns into the error message.
    const QUrl url = QUrl(QString::fromStdString(repository)).resolved(QUrl("/"));
    if (!url.isValid() || url.host().isEmpty() ||
        !OpenWebOrMailAddress(url.toString().toStdString()))
        UIShowError("Cannot open " + url.toString().toStdString(), "Close");
}

void TfraProductMan::actBugReportExecute() {
    DoBugReport(false);
}
