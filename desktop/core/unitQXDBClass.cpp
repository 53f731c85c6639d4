/*
 * Gives the desktop program its way to stored profiles: file loads and saves that are tried again
 * after a failure, new UINs, and a facade that hands database calls to the server client. DBClass
 * holds the current implementation, and the free Store functions reach the facade through
 * QXDBClass(), which casts that pointer. The client exists only after SetMode(2); until then the
 * forwarding calls answer with their failure value. On a first run
 * CreateDatabaseAndConvertProfiles creates the database, scans the old folders into CompanyList
 * and ProductList, and adds each company before its products through the same facade calls. The
 * two lists are only working storage there and are emptied at the end.
 */
#include "desktop/core/unitQXDBClass.h"

#include "base/unitExceptions.h"
#include "common/unitCommandProtocol.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClassISClient.h"
#include "platform/rtl/Random.h"

// A plain pointer that owns nothing: no code here deletes the object, and the facade's destructor
// merely resets the pointer.
TProfileDatabase* DBClass = nullptr;

// The exception of a failed attempt is dropped, so the caller learns only that no attempt
// succeeded. The pauses block the calling thread: with the defaults they add up to 201 * 10 = 2010
// ms. With Attempts at 0 or below nothing runs and the answer is false.
bool RetryFileOperation(const std::function<void()>& Attempt,
                        const std::function<void()>& OnFailure, int Attempts, int PauseMs) {
    for (int i = 0; i < Attempts; ++i) {
        try {
            Attempt();
            return true;
        } catch (...) {
            if (OnFailure) {
                // A clean-up that throws must not end the loop, or the remaining attempts would be
                // lost.
                try {
                    OnFailure();
                } catch (...) {}
            }
            if (PauseMs > 0) Sleep(static_cast<uint32_t>(PauseMs));
        }
    }
    return false;
}

namespace {

// A list that fails to load part-way is cleared before the next try.
template <typename TList>
bool LoadListFromFile(TList& List, const std::string& FileName) {
    try {
        // A file that does not exist would otherwise cost all 201 attempts, about two seconds of
        // waiting.
        if (!FileExists(FileName)) return false;
        return RetryFileOperation([&] { List.LoadFromFile(FileName); }, [&] { List.Clear(); });
    } catch (...) {
        return false;
    }
}

}  // namespace

bool LoadMOFromFile(TMultiOptions& Options, const std::string& FileName) {
    return LoadListFromFile(Options, FileName);
}

bool LoadOptionsFromFile(TOptionsList& Options, const std::string& FileName) {
    return LoadListFromFile(Options, FileName);
}

bool LoadStringListFromFile(TStrings& List, const std::string& FileName) {
    return LoadListFromFile(List, FileName);
}

bool SaveMOToFile(TMultiOptions& Options, const std::string& FileName, int Mode) {
    return RetryFileOperation(
        [&] {
            // The stream is local to the attempt, so a repeated save starts from an empty buffer
            // and cannot append to what a failed try left behind.
            Classes::TMemoryStream mem;
            Options.SaveToStream(mem);
            SaveFileAtomically(FileName, std::string_view(mem.Memory(), size_t(mem.Size())), Mode);
        },
        nullptr);
}

// For 15 March 2024 and the number 6699 the pieces are "018" (24), "3", "0F" (15) and "1A2B",
// which gives "01830F1A2B". The widths are minimums: a number above 65535 takes a fifth digit, so
// the body's length is not fixed.
std::string FormatUINBody(TDateTime Date, int32_t RandomPart) {
    int year, month, day;
    DecodeDate(Date, year, month, day);
    return IntToHex(year % 1000, 3) + IntToHex(month, 1) + IntToHex(day, 2) +
           IntToHex(RandomPart, 4);
}

std::string GenerateCompanyUIN() {
    return "CMP-" + FormatUINBody(Date(), Random(0xFFFFF));
}

std::string GenerateProductUIN() {
    return "APP-" + FormatUINBody(Date(), Random(0xFFFFF));
}

// ---- The facade ----------------------------------------------------------------

TQXDBClass::TQXDBClass(int32_t AMode) {
    // The order matters: FMode must be 0 for SetMode to see a change to 2, and FShowErrors must be
    // set before SetMode hands it to a new client.
    FMode = 0;
    SetShowErrors(true);
    SetMode(AMode);
}

TQXDBClass::~TQXDBClass() {
    // The global is reset only if it points at this object, so destroying a second facade does not
    // cut off the one in use.
    if (DBClass == this) DBClass = nullptr;
}

TQXDBClass* QXDBClass() {
    return dynamic_cast<TQXDBClass*>(DBClass);
}

void TQXDBClass::SetMode(int32_t AMode) {
    // Values other than 2 are ignored, so mode 2 is never left again and the client then lives as
    // long as the facade.
    if (AMode == FMode || AMode != 2) return;
    FMode = 2;
    if (!FClient) {
        FClient = std::make_unique<TQXDBClassISClient>();
        // The client's constructor ends by switching its own ShowErrors on; without this copy a
        // facade told to be quiet would still get the client's dialogs.
        FClient->ShowErrors = FShowErrors;
    }
}

void TQXDBClass::SetShowErrors(bool On) {
    FShowErrors = On;
    if (FClient) FClient->ShowErrors = On;
}

void TQXDBClass::ShowError(const std::string& Text) {
    if (FShowErrors) UIShowError(Text, "Close");
}

// Expands to two statements that both return, so it has to be the last thing in a method body. The
// first argument is the answer when there is no client: false for the bool method, -1 for the
// others.
#define MV_FORWARD(fail, call)               \
    if (FMode != 2 || !FClient) return fail; \
    return FClient->call

bool TQXDBClass::LoadCopmaniesAndProductsChacheList(bool Companies, bool Products,
                                                    const std::string& CompanyUIN,
                                                    bool CompanyOnly) {
    MV_FORWARD(false,
               LoadCopmaniesAndProductsChacheList(Companies, Products, CompanyUIN, CompanyOnly));
}
int32_t TQXDBClass::LoadProductFromDB(const std::string& CompanyUIN, const std::string& ProductUIN,
                                      TProduct& Product) {
    MV_FORWARD(-1, LoadProductFromDB(CompanyUIN, ProductUIN, Product));
}
int32_t TQXDBClass::SaveProductToDB(TProduct& Product, bool& Changed) {
    // Cleared before the forward, because outside mode 2 the client is never called and the
    // caller's variable would keep its old value.
    Changed = false;
    MV_FORWARD(-1, SaveProductToDB(Product, Changed));
}
int32_t TQXDBClass::LoadCompanyFromDB(const std::string& CompanyUIN, TCompany& Company) {
    MV_FORWARD(-1, LoadCompanyFromDB(CompanyUIN, Company));
}
int32_t TQXDBClass::SaveCompanyToDB(TCompany& Company, bool& Changed) {
    Changed = false;
    MV_FORWARD(-1, SaveCompanyToDB(Company, Changed));
}
int32_t TQXDBClass::AddCompanyToDB(TMultiOptions& Profile, int32_t& ItemID) {
    MV_FORWARD(-1, AddCompanyToDB(Profile, ItemID));
}
int32_t TQXDBClass::DeleteProductFromDB(const std::string& CompanyUIN,
                                        const std::string& ProductUIN) {
    MV_FORWARD(-1, DeleteProductFromDB(CompanyUIN, ProductUIN));
}
int32_t TQXDBClass::DeleteCompanyFromDB(const std::string& CompanyUIN) {
    MV_FORWARD(-1, DeleteCompanyFromDB(CompanyUIN));
}
int32_t TQXDBClass::GetProductOptions(const std::string& ProductUIN, TOptionsList& List) {
    MV_FORWARD(-1, GetProductOptions(ProductUIN, List));
}
// Outside mode 2 the method returns -1 without touching Count or ItemID, so they may be read only
// after checking the result.
int32_t TQXDBClass::IsCompanyExistsInDB(const std::string& CompanyUIN, int32_t& Count,
                                        int32_t& ItemID) {
    MV_FORWARD(-1, IsCompanyExistsInDB(CompanyUIN, Count, ItemID));
}
int32_t TQXDBClass::IsProductExistsInDB(const std::string& ProductUIN, int32_t& Count,
                                        int32_t& ItemID) {
    MV_FORWARD(-1, IsProductExistsInDB(ProductUIN, Count, ItemID));
}
int32_t TQXDBClass::ChangeProductUIN(const std::string& OldUIN, const std::string& NewUIN) {
    MV_FORWARD(-1, ChangeProductUIN(OldUIN, NewUIN));
}
int32_t TQXDBClass::CreateMainDatabase() {
    MV_FORWARD(-1, CreateMainDatabase());
}
#undef MV_FORWARD

// Written out instead of using the forwarding macro because a successful add has a second step: a
// verification index carried in the profile is copied into the product's database options.
int32_t TQXDBClass::AddProductToDB(TMultiOptions& Profile, int32_t& ItemID) {
    if (FMode != 2 || !FClient) return -1;
    const int32_t result = FClient->AddProductToDB(Profile, ItemID);
    if (result == 0) {
        TOptionsList* general = Profile.GetItemByID("General");
        TOptionsList* marq = Profile.GetItemByID("MARQ Info");
        if (general && marq) {
            const std::string uin = general->Items("Velocast/Product_UIN");
            const int32_t index = StrToIntDef(marq->Items("Verification Index"), 0);
            // An absent or non-numeric index becomes 0 and is not stored. The outcome of the store
            // is ignored, so the add still reports success when only this step fails.
            if (!Trim(uin).empty() && index != 0) StoreProductVerificationIndex(uin, index);
        }
    }
    return result;
}

int32_t TQXDBClass::SetProductOptions(const std::string& ProductUIN, TOptionsList& List) {
    if (FMode != 2 || !FClient) return -1;
    const int32_t result = FClient->SetProductOptions(ProductUIN, List);
    if (ProductList)
        if (TOptionsList* entry = ProductList->Index.GetItemByID(ProductUIN)) {
            // The index entry holds the options as one string in which each line, the last one
            // included, ends with CR LF.
            std::string text;
            for (int i = 0; i < List.Count(); ++i) text += List.Get(i) + "\r\n";
            entry->SetItems("Options", text);
        }
    return result;
}

// Gives 0 in mode 2 and -2 in mode 0, so 0 reads as success like the results of the other calls.
int32_t TQXDBClass::ReconnectResult() {
    return FMode - 2;
}

// Reads the product's options, changes one entry and writes the whole set back, so the other
// options survive. If the read fails nothing is written, since saving the empty list would wipe
// them. The fraction of Index is cut off: 12.9 is stored as "12".
bool StoreProductVerificationIndex(const std::string& ProductUIN, double Index) {
    try {
        TQXDBClass* db = QXDBClass();
        if (!db) return false;
        TOptionsList options;
        if (db->GetProductOptions(ProductUIN, options) != 0) return false;
        options.SetItems("MQVD", std::to_string(int64_t(Index)));
        return db->SetProductOptions(ProductUIN, options) == 0;
    } catch (...) {
        return false;
    }
}

// Uses the same read, change and write-back sequence as StoreProductVerificationIndex. The three
// values share one entry, separated by bars: day number 45000.75 with 3 and 7 becomes "45000|3|7",
// the time of day being dropped. With Clear set the entry is emptied and the other arguments are
// ignored.
bool StoreProductValidationInfo(const std::string& ProductUIN, int32_t First, int32_t Second,
                                TDateTime Date, bool Clear) {
    try {
        TQXDBClass* db = QXDBClass();
        if (!db) return false;
        TOptionsList options;
        if (db->GetProductOptions(ProductUIN, options) != 0) return false;
        if (Clear)
            options.SetItems("PVI", "");
        else
            options.SetItems("PVI", std::to_string(int64_t(Date)) + "|" + std::to_string(First) +
                                        "|" + std::to_string(Second));
        return db->SetProductOptions(ProductUIN, options) == 0;
    } catch (...) {
        return false;
    }
}

// ---- First run: the main database and the profiles of an older installation ----

bool TQXDBClass::ImportCompanyFileToDB(const std::string& Path, int32_t& ID,
                                       const std::string& UIN) {
    TMultiOptions options;
    if (!LoadMOFromFile(options, Path)) {
        ShowError("Unable to load a company profile from file: \r\n" + Path);
        return false;
    }
    TOptionsList* general = options.GetItemByID("General");
    if (!general) return false;
    // An empty UIN means the company keeps the one in its file; the conversion passes a value here
    // so that a replaced UIN reaches the database.
    if (!UIN.empty()) general->SetItems("Velocast/Company_UIN", UIN);
    // Checked after the replacement above, so a company that was given a new UIN does not count as
    // the sample.
    if (general->Items("Velocast/Company_UIN") == SampleCompanyUIN) FSampleCompanyMet = true;
    return AddCompanyToDB(options, ID) == 0;
}

bool TQXDBClass::ImportProductFileToDB(const std::string& Path, const std::string& UIN) {
    TMultiOptions options;
    if (!LoadMOFromFile(options, Path)) {
        ShowError("Unable to load a product profile from file: \r\n" + Path);
        return false;
    }
    TOptionsList* general = options.GetItemByID("General");
    if (!general) return false;
    // Keeps the product attached to its company when the conversion gave that company a new UIN.
    if (!UIN.empty() && UIN != general->Items("Velocast/Company_UIN"))
        general->SetItems("Velocast/Company_UIN", UIN);
    TOptionsList* varilex = options.GetItemByID("Varilex");
    const std::string name = general->Items("Program_Info/Program_Name");
    // A product that carries the sample's UIN but a name of its own, and no entries under
    // "Varilex", gets a UIN of its own here. Otherwise it would share its key with the sample
    // product. The flag below is tested afterwards, so a product renumbered here does not keep the
    // sample from being added.
    if ((!varilex || varilex->Count() == 0) &&
        general->Items("Velocast/Product_UIN") == SampleProductUIN && name != "Sample Product" &&
        name != "Dedudeve ZEVA Vuzazuduz") {
        const std::string uin = GenerateProductUIN();
        general->SetItems("Velocast/Product_UIN", uin);
        WriteExceptionLog("Product: \"" + name + "\" PUIN replaced to: " + uin);
    }
    if (general->Items("Velocast/Product_UIN") == SampleProductUIN) FSampleProductMet = true;
    int32_t id = -1;
    return AddProductToDB(options, id) == 0;
}

bool TQXDBClass::CreateDatabaseAndConvertProfiles(const std::string& OldFolder,
                                                  const std::string& SampleCompanyFile,
                                                  const std::string& SampleProductFile) {
    if (FMode != 2) return false;
    const int32_t code = CreateMainDatabase();
    if (code != 0) {
        // The server's words name the file and what stands in the way.
        const std::string reason = TakeLastFailureReason();
        ShowError("Unable to create the main database.\r\n" +
                  (reason.empty() ? std::string() : reason + "\r\n") +
                  "Error code: " + std::to_string(code));
        return false;
    }
    bool begun = false;
    bool busy = false;
    // Does nothing until begun is set, so a failure before the scan leaves the contents of the
    // global lists alone. Both the entries and the Index are cleared.
    auto emptyLists = [&] {
        if (!begun) return;
        if (CompanyList) {
            CompanyList->Clear();
            CompanyList->Index.Clear();
        }
        if (ProductList) {
            ProductList->Clear();
            ProductList->Index.Clear();
        }
    };
    // Can be called on every way out: busy makes the second call do nothing, and an exception from
    // the UI cannot hide the result of the conversion.
    auto hidePanel = [&] {
        if (!busy) return;
        busy = false;
        try {
            UIHideBusy();
        } catch (...) {}
    };
    try {
        // The import methods only ever set these flags, so they must be reset before each
        // conversion.
        FSampleCompanyMet = false;
        FSampleProductMet = false;
        if (!CompanyList) CompanyList = std::make_unique<TCompanyList>();
        if (!ProductList) ProductList = std::make_unique<TProductList>();
        if (!OldFolder.empty()) {
            UIShowBusy(
                "Converting product database...\r\n\r\nStarting from this build of "
                "Velocast,\r\nproduct profiles are stored in a\r\ndatabase.");
            busy = true;
            begun = true;
            WriteExceptionLog("Conversion profiles: Loading old profiles: " + OldFolder);
            std::string folder = OldFolder;
            if (!folder.empty() && folder.back() != '/') folder += '/';
            CompanyList->Folder = folder + "Companies/";
            CompanyList->ScanDATFolder(nullptr);
            ProductList->Folder = folder + "Products/";
            ProductList->ScanDATFolder(true, nullptr);

            // Holds the company UINs already dealt with, in upper case, so that a second file
            // whose UIN differs only in case is not added again.
            TStringList handled;
            for (int c = 0; c < CompanyList->Index.Count(); ++c) {
                TOptionsList* entry = CompanyList->Index.Items(c);
                std::string uin = entry->Items("Velocast/Company_UIN");
                const std::string original = uin;
                WriteExceptionLog("Conversion profiles: Processing company: " + uin);
                if (handled.IndexOf(UpperCase(uin)) >= 0) continue;
                handled.Add(UpperCase(uin));
                // A company with the sample's UIN but another name is a real one and gets a new
                // UIN, leaving the sample's UIN free for the sample itself.
                if (uin == SampleCompanyUIN &&
                    entry->Items("Company_Info/Company_Name") != "Sample Company") {
                    uin = GenerateCompanyUIN();
                    WriteExceptionLog("Company: \"" + entry->Items("Company_Info/Company_Name") +
                                      "\" CUIN replaced to: " + uin);
                    handled.Add(UpperCase(uin));
                }
                const std::string path = entry->Items("Velocast/Path_To_DAT_File");
                int32_t id = -1;
                if (!ImportCompanyFileToDB(path, id, uin)) {
                    ShowError("Unable to add a company profile to the database: \r\n" + path);
                    hidePanel();
                    emptyLists();
                    return false;
                }
                for (int p = 0; p < ProductList->Index.Count(); ++p) {
                    TOptionsList* product = ProductList->Index.Items(p);
                    // Products still carry the UIN from the old files, so they are matched by
                    // original; the import below then writes the possibly replaced uin into them.
                    if (product->Items("Velocast/Company_UIN") != original) continue;
                    const std::string ppath = product->Items("Velocast/Path_To_DAT_File");
                    WriteExceptionLog("Conversion profiles: Processing product: " + ppath);
                    if (!ImportProductFileToDB(ppath, uin)) {
                        ShowError("Unable to add a product profile to the database: \r\n" + ppath);
                        hidePanel();
                        emptyLists();
                        return false;
                    }
                }
            }
        }
        hidePanel();
        // Runs for an empty OldFolder too. Both files must exist, and the product is tried only
        // after its company was added. A failure here does not change the result: the conversion
        // still returns true.
        if (!FSampleCompanyMet && FileExists(SampleCompanyFile) && FileExists(SampleProductFile)) {
            WriteExceptionLog("Conversion profiles: Processing Sample company");
            int32_t id = -1;
            if (ImportCompanyFileToDB(SampleCompanyFile, id, "")) {
                WriteExceptionLog("Conversion profiles: Processing Sample product");
                if (!FSampleProductMet) ImportProductFileToDB(SampleProductFile, "");
            }
        }
        // Without an old folder begun is still false here, and emptyLists would skip the clearing.
        begun = true;
        emptyLists();
        return true;
    } catch (const std::exception& e) {
        LogException(e);
        hidePanel();
        emptyLists();
        return false;
    }
}
