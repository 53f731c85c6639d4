#include "desktop/core/unitBackup.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

using Classes::TMemoryStream;

namespace {

void Log(const std::string& Text) {
    WriteExceptionLog(Text);
}

void PutInt32(std::string& Out, int32_t Value) {
    const auto v = static_cast<uint32_t>(Value);
    Out += char(v & 0xFF);
    Out += char((v >> 8) & 0xFF);
    Out += char((v >> 16) & 0xFF);
    Out += char((v >> 24) & 0xFF);
}

int32_t GetInt32(const unsigned char* b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}

struct TFileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TFilePtr = std::unique_ptr<FILE, TFileCloser>;

// The body is assembled in an unnamed temporary file, so a backup of any
// number of profiles holds one record in memory at a time.
class TBodyWriter {
public:
    TBodyWriter() : FFile(std::tmpfile()) {
        if (!FFile) throw EWriteError("Cannot create a temporary file");
    }
    void Write(const std::string& Bytes) {
        if (!Bytes.empty() &&
            std::fwrite(Bytes.data(), 1, Bytes.size(), FFile.get()) != Bytes.size())
            throw EWriteError("Cannot write the temporary file");
        FSize += int64_t(Bytes.size());
    }
    void WriteCount(int32_t Value) {
        std::string b{char(4), char(0)};
        PutInt32(b, Value);
        Write(b);
    }
    void WriteRecord(TPersistObj& Item) {
        TMemoryStream record;
        Item.SaveToStream(record);
        std::string b;
        PutInt32(b, int32_t(record.Size()));
        b.append(record.Memory(), size_t(record.Size()));
        Write(b);
    }
    int64_t Size() const { return FSize; }
    FILE* File() { return FFile.get(); }

private:
    TFilePtr FFile;
    int64_t FSize = 0;
};

// Reads the decompressed archive. Every read is bounded by the body bytes
// the archive declared and still owes; nothing beyond the body is read.
class TArchiveReader {
public:
    explicit TArchiveReader(FILE* File) : FFile(File) {
        int err = BZ_OK;
        FBz = BZ2_bzReadOpen(&err, FFile, 0, 0, nullptr, 0);
        // A constructor that throws runs no destructor: close the stream here.
        try {
            if (err != BZ_OK) throw EReadError("Not a bzip2 archive");
            unsigned char size[4];
            RawRead(size, 4);
            const int32_t n = GetInt32(size);
            if (n < 0) throw EReadError("Invalid body size");
            FRemaining = n;
        } catch (...) {
            Close();
            throw;
        }
    }
    ~TArchiveReader() { Close(); }
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    int64_t Remaining() const { return FRemaining; }

    void Read(void* Buffer, int64_t Count) {
        if (Count < 0 || Count > FRemaining) throw EReadError("Archive body ends early");
        RawRead(Buffer, Count);
        FRemaining -= Count;
    }
    int32_t ReadCount() {
        unsigned char len[2];
        Read(len, 2);
        const unsigned n = len[0] | unsigned(len[1]) << 8;
        if (n == 0 || n > 8) throw EReadError("Invalid count field");
        unsigned char bytes[8] = {};
        Read(bytes, n);
        const int32_t value = GetInt32(bytes);
        // Every record takes at least its 4-byte size.
        if (value < 0 || int64_t(value) > FRemaining / 4) throw EReadError("Invalid record count");
        return value;
    }
    // One record; its bytes grow with what the archive really yields, so a
    // lying size cannot make us allocate more than the data holds.
    void ReadRecord(TMemoryStream& Record) {
        unsigned char size[4];
        Read(size, 4);
        const int32_t n = GetInt32(size);
        Record.Clear();
        if (n <= 0) return;
        if (n > FRemaining) throw EReadError("Record size exceeds the archive body");
        char chunk[65536];
        int64_t left = n;
        while (left > 0) {
            const int64_t step = std::min<int64_t>(left, sizeof chunk);
            Read(chunk, step);
            Record.WriteBuffer(chunk, step);
            left -= step;
        }
        Record.Seek(0, soBeginning);
    }
    // The bzip2 stream must end right after the body, with its checksums good.
    void CheckEnd() {
        if (FRemaining != 0) throw EReadError("Archive body ends early");
        if (FEnded) return;
        char extra;
        int err = BZ_OK;
        const int got = BZ2_bzRead(&err, FBz, &extra, 1);
        if (got != 0 || err != BZ_STREAM_END) throw EReadError("Data after the archive body");
        FEnded = true;
    }

private:
    void Close() {
        int err = BZ_OK;
        if (FBz) BZ2_bzReadClose(&err, FBz);
        FBz = nullptr;
    }
    void RawRead(void* Buffer, int64_t Count) {
        char* p = static_cast<char*>(Buffer);
        while (Count > 0) {
            if (FEnded) throw EReadError("Archive ends early");
            int err = BZ_OK;
            const int step = int(std::min<int64_t>(Count, 1 << 20));
            const int got = BZ2_bzRead(&err, FBz, p, step);
            if (err != BZ_OK && err != BZ_STREAM_END) throw EReadError("Damaged archive");
            if (err == BZ_STREAM_END) FEnded = true;
            if (got <= 0 && !FEnded) throw EReadError("Damaged archive");
            p += got;
            Count -= got;
        }
    }

    FILE* FFile;
    BZFILE* FBz = nullptr;
    int64_t FRemaining = 0;
    bool FEnded = false;
};

// The progress window with Cancel for the length of a backup or restore.
struct TProgressGuard {
    explicit TProgressGuard(const std::string& Text) { UIBeginProgress(Text); }
    ~TProgressGuard() {
        try {
            UIEndProgress();
        } catch (...) {}
    }
    TProgressGuard(const TProgressGuard&) = delete;
    TProgressGuard& operator=(const TProgressGuard&) = delete;
};

// The Yes/No/No to All/Yes to All question, with its remembered answer.
std::string AskOverride(std::string& Remembered, const std::string& Text) {
    if (!Remembered.empty()) return Remembered;
    const std::string answer =
        UIShowCustom("Confirm", Text, umkConfirm, "Yes|No|No to All|Yes to All", "No", "");
    if (answer == "Yes to All" || answer == "No to All") Remembered = answer;
    return answer;
}

bool IsYes(const std::string& Answer) {
    return Answer == "Yes" || Answer == "Yes to All";
}

void RestoreFailed() {
    UIShowInfo("Backup restoring failed!", "OK");
}

std::string ActiveCompany() {
    return ActiveProfile ? ActiveProfile->ActiveCompanyUIN : std::string();
}
std::string ActiveProduct() {
    return ActiveProfile ? ActiveProfile->ActiveProductUIN : std::string();
}

// Reads the whole archive once without touching the database: every count,
// size and record must parse and the compressed stream must end cleanly.
void CheckArchive(const std::string& FileName) {
    TFilePtr f(std::fopen(FileName.c_str(), "rb"));
    if (!f) throw EReadError("Cannot open");
    TArchiveReader reader(f.get());
    TMemoryStream record;
    const int32_t companies = reader.ReadCount();
    for (int32_t i = 0; i < companies; ++i) {
        reader.ReadRecord(record);
        if (record.Size() > 0) TCompany().LoadFromStream(record);
    }
    if (reader.Remaining() > 0) {
        const int32_t products = reader.ReadCount();
        for (int32_t i = 0; i < products; ++i) {
            reader.ReadRecord(record);
            if (record.Size() > 0) TProduct().LoadFromStream(record);
        }
    }
    reader.CheckEnd();
}

}  // namespace

bool BackupUserInfo(const std::string& FileName) {
    Log("BackupUserInfo...");
    if (FileName.empty()) return false;
    // Written beside the file a link names and put in its place only when
    // complete; a backup holds logins, so a new one is private.
    std::unique_ptr<TAtomicFileWriter> writer;
    TFilePtr out;
    try {
        writer = std::make_unique<TAtomicFileWriter>(FileName, 0600);
        const int fd = ::dup(writer->Handle());
        out.reset(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
        if (!out && fd >= 0) ::close(fd);
    } catch (const std::exception& e) {
        Log("BackupUserInfo: " + std::string(e.what()));
    }
    if (!out) {
        UIShowError("Cannot create " + FileName, "Close");
        return false;
    }
    bool done = false;
    auto discard = [&] {
        out.reset();
        if (!done) writer.reset();
    };
    TProgressGuard progress("Saving profiles to backup file");
    try {
        TQXDBClass* db = QXDBClass();
        if (!db || !CompanyList || !ProductList ||
            !db->LoadCopmaniesAndProductsChacheList(true, true, "", false)) {
            UIAskServerAvailable(TServerQuestion::Close,
                                 "Error loading copanies and products index from database !");
            discard();
            return false;
        }
        TBodyWriter body;
        const int32_t companies = CompanyList->Index.Count();
        const int32_t products = ProductList->Index.Count();
        body.WriteCount(companies);
        Log("Companies: " + std::to_string(companies));
        const std::string activeCompany = ActiveCompany();
        const std::string activeProduct = ActiveProduct();
        const int64_t total = int64_t(companies) + products;
        // The user may stop between two profiles; the earlier archive stays.
        auto cancelled = [&](int64_t done) {
            if (UIProgress(done, total)) return false;
            Log("BackupUserInfo: cancelled");
            discard();
            return true;
        };
        for (int32_t i = 0; i < companies; ++i) {
            if (cancelled(i)) return false;
            const std::string uin = CompanyList->Index.Items(i)->Items("Velocast/Company_UIN");
            TCompany* company = CompanyList->FindByUIN(uin);
            if (!company) {
                UIAskServerAvailable(TServerQuestion::Close,
                                     "Error loading company from the database: " + uin);
                discard();
                return false;
            }
            body.WriteRecord(*company);
            if (!SameText(uin, activeCompany)) CompanyList->Remove(company);
            if (i % 64 == 0) UIProcessMessages();
        }
        body.WriteCount(products);
        Log("Products: " + std::to_string(products));
        for (int32_t j = 0; j < products; ++j) {
            if (cancelled(int64_t(companies) + j)) return false;
            TOptionsList* entry = ProductList->Index.Items(j);
            const std::string companyUIN = entry->Items("Velocast/Company_UIN");
            const std::string productUIN = entry->Items("Velocast/Product_UIN");
            TProduct* product = ProductList->FindByUIN(productUIN);
            if (!product) {
                UIAskServerAvailable(TServerQuestion::Close,
                                     "Error loading product from the database: " + productUIN);
                discard();
                return false;
            }
            body.WriteRecord(*product);
            if (!SameText(productUIN, activeProduct) && !SameText(companyUIN, activeCompany))
                ProductList->Remove(product);
            if (j % 64 == 0) UIProcessMessages();
        }
        if (body.Size() > INT32_MAX) throw EWriteError("Backup body exceeds 2 GiB");

        int err = BZ_OK;
        BZFILE* bz = BZ2_bzWriteOpen(&err, out.get(), 8, 0, 0);
        if (err != BZ_OK) throw EWriteError("bzip2 writer failed");
        auto put = [&](const char* data, size_t len) {
            BZ2_bzWrite(&err, bz, const_cast<char*>(data), int(len));
            if (err != BZ_OK) throw EWriteError("bzip2 write failed");
        };
        try {
            std::string size;
            PutInt32(size, int32_t(body.Size()));
            put(size.data(), size.size());
            std::rewind(body.File());
            char chunk[65536];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, body.File())) > 0) put(chunk, got);
            if (std::ferror(body.File())) throw EWriteError("Cannot read the temporary file");
            BZ2_bzWriteClose(&err, bz, 0, nullptr, nullptr);
            bz = nullptr;
            if (err != BZ_OK) throw EWriteError("bzip2 close failed");
        } catch (...) {
            if (bz) BZ2_bzWriteClose(&err, bz, 1, nullptr, nullptr);
            throw;
        }
        if (std::fflush(out.get()) != 0) throw EWriteError("Cannot flush");
        if (std::fclose(out.release()) != 0) throw EWriteError("Cannot close");
        writer->Commit();
        done = true;
        return true;
    } catch (const std::exception& e) {
        Log("BackupUserInfo: " + std::string(e.what()));
        discard();
        UIShowError("Cannot write file: " + FileName, "Close");
        return false;
    }
}

namespace {

// Adds one profile, reconnecting and asking Abort/Retry after each failure.
int32_t AddWithRetry(int32_t (TQXDBClass::*Add)(TMultiOptions&, int32_t&), const char* Kind,
                     TMultiOptions& Sections, int32_t& ID) {
    ID = -1;
    for (;;) {
        int32_t result = -1;
        try {
            TQXDBClass* db = QXDBClass();
            result = db ? (db->*Add)(Sections, ID) : -1;
        } catch (...) {
            result = -1;
        }
        if (result == 0) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        try {
            if (DBClass) DBClass->Reconnect();
        } catch (...) {
            // A failed reconnect shows in the next try; the user decides below.
        }
        if (UIShowCustom(
                "Error",
                std::string("Error. Unable to add a ") + Kind + " profile to the database.",
                umkError, "Abort|Retry", "Abort", "") != "Retry")
            return result;
    }
}

}  // namespace

int32_t AddCompanyWithRetry(TMultiOptions& Sections, int32_t& ID) {
    return AddWithRetry(&TQXDBClass::AddCompanyToDB, "Company", Sections, ID);
}

int32_t AddProductWithRetry(TMultiOptions& Sections, int32_t& ID) {
    return AddWithRetry(&TQXDBClass::AddProductToDB, "Product", Sections, ID);
}

namespace {

// What a restore carries from record to record.
struct TRestore {
    TQXDBClass* DB;
    TMemoryStream Record;
    std::string ActiveCompany, ActiveProduct;
    // Parent companies found in the database during this restore; a
    // restore never deletes, so a company once found stays.
    std::set<std::string> Parents;
    // The "to All" answer given in the current list.
    std::string Remembered;
    // Companies replaced under "Yes to All": their products are replaced
    // without a question of their own.
    std::set<std::string> CoveredCompanies;
    // What the summary tells; Failed names each profile the database
    // refused to add or to replace.
    int32_t Added = 0, Replaced = 0, Kept = 0;
    std::vector<std::string> Failed{};
    bool SkippedSamples = false;
};

// The stored samples cannot be changed, and every archive holds them: one
// that is already there is left as it is without a word.
bool SkipStoredSample(TRestore& R, const std::string& UIN, const char* SampleUIN) {
    if (UIN != SampleUIN) return false;
    R.SkippedSamples = true;
    return true;
}

std::string RestoreSummary(const TRestore& R, const std::string& FileName) {
    std::string s = "Restored from " + FileName + ": " + std::to_string(R.Added) + " added, " +
                    std::to_string(R.Replaced) + " replaced, " + std::to_string(R.Kept) + " kept";
    if (!R.Failed.empty()) {
        // A status line, not a report: the first few by name, then a count.
        constexpr size_t kNamed = 5;
        s += ", " + std::to_string(R.Failed.size()) + " failed (";
        for (size_t i = 0; i < R.Failed.size() && i < kNamed; ++i)
            s += (i ? ", " : "") + R.Failed[i];
        if (R.Failed.size() > kNamed)
            s += " and " + std::to_string(R.Failed.size() - kNamed) + " more";
        s += ")";
    }
    if (R.SkippedSamples) s += "; the sample profiles were skipped (they cannot be changed)";
    return s + ".";
}

// After one record: go on with the next, or end the restore as failed.
enum class TRestoreStep { Next, Stop };

// Whether the database holds UIN (Count above 0); false, with the failure
// shown, when the database cannot say.
bool AskExists(TRestore& R, int32_t (TQXDBClass::*Exists)(const std::string&, int32_t&, int32_t&),
               const char* Call, const std::string& UIN, const std::string& Failure, int32_t& Count,
               int32_t& ID) {
    if ((R.DB->*Exists)(UIN, Count, ID) == 0) return true;
    Log(std::string("Error at ") + Call);
    UIAskServerAvailable(TServerQuestion::Close, Failure);
    RestoreFailed();
    return false;
}

// Asks whether a record replaces the stored one (Kind "Company", "Product").
bool ConfirmOverride(TRestore& R, const std::string& Kind, const std::string& Name,
                     const std::string& UIN, const std::string& ExistingName) {
    std::string text = Kind + " \"" + Name + "\" (" + UIN + ") already exists.\r\n";
    if (ExistingName != Name)
        text += "Exists " + LowerCase(Kind) + " name: \"" + ExistingName + "\"\r\n";
    text += "Override old info?";
    return IsYes(AskOverride(R.Remembered, text));
}

// Replaces the stored profile of UIN through Store (which gets the loaded
// one and says whether the database took it; a refusal is counted under
// Name); the object then goes unless it is the active profile.
template <class TList, class TRecord>
TRestoreStep OverrideRestored(TRestore& R, TList& List, const std::string& UIN,
                              const std::string& Kind, const std::string& Name, bool Active,
                              const std::function<bool(TRecord&)>& Store) {
    TRecord* target = List.FindByUIN(UIN);
    if (!target) {
        UIAskServerAvailable(TServerQuestion::Close,
                             "Error loading " + Kind + " from the database: " + UIN);
        RestoreFailed();
        return TRestoreStep::Stop;
    }
    if (Store(*target)) {
        ++R.Replaced;
    } else {
        Log("Not replaced: " + Name);
        R.Failed.push_back(Name);
    }
    if (!Active) List.Remove(target);
    return TRestoreStep::Next;
}

// Adds Record as a new profile. The index entry stays; the object goes
// unless it is the active profile, so a restore holds one profile at a
// time. A failed add is counted under Name and asks whether to break off.
template <class TList, class TRecord>
TRestoreStep AddRestored(TRestore& R, TList& List, int (TList::*Keep)(std::unique_ptr<TRecord>),
                         std::unique_ptr<TRecord> Record, int32_t (*Add)(TMultiOptions&, int32_t&),
                         const std::string& Name, int32_t& ID, bool Active) {
    TMultiOptions sections;
    Record->SaveToMO(sections);
    if (Add(sections, ID) != 0) {
        Log("Not added: " + Name);
        R.Failed.push_back(Name);
        return UIShowConfirm("Break backup restoring operation?", "Yes", "No") ? TRestoreStep::Stop
                                                                               : TRestoreStep::Next;
    }
    ++R.Added;
    TRecord* added = Record.get();
    (List.*Keep)(std::move(Record));
    if (!Active) List.Remove(added);
    return TRestoreStep::Next;
}

TRestoreStep RestoreCompany(TRestore& R, std::unique_ptr<TCompany> Company) {
    const std::string uin = Trim(Company->Items("Velocast/Company_UIN"));
    if (uin.empty()) {
        Log("Company with empty UIN skipped");
        return TRestoreStep::Next;
    }
    int32_t count = 0, id = -1;
    if (!AskExists(R, &TQXDBClass::IsCompanyExistsInDB, "IsCompanyExistsInDB", uin,
                   "Company \"" + uin + "\" not found int the database.", count, id))
        return TRestoreStep::Stop;
    const bool active = SameText(uin, R.ActiveCompany);
    const std::string name =
        "company \"" + Company->Items("Company_Info/Company_Name") + "\" (" + uin + ")";
    if (count > 0 || CompanyList->FindByUIN(uin) != nullptr) {
        if (SkipStoredSample(R, uin, SampleCompanyUIN)) return TRestoreStep::Next;
        std::u16string existing, second;
        CompanyList->GetCompanyShortInfo(uin, existing, second);
        if (!ConfirmOverride(R, "Company", Company->Items("Company_Info/Company_Name"), uin,
                             WideToMultiByte(existing, CP_UTF8))) {
            ++R.Kept;
            return TRestoreStep::Next;
        }
        if (R.Remembered == "Yes to All") R.CoveredCompanies.insert(uin);
        return OverrideRestored<TCompanyList, TCompany>(R, *CompanyList, uin, "company", name,
                                                        active, [&](TCompany& target) {
                                                            target.Assign(*Company);
                                                            return SaveCompanyToDatabase(target);
                                                        });
    }
    return AddRestored(R, *CompanyList, &TCompanyList::AddCompany, std::move(Company),
                       AddCompanyWithRetry, name, id, active);
}

TRestoreStep RestoreProduct(TRestore& R, std::unique_ptr<TProduct> Product) {
    const std::string productUIN = Trim(Product->Items("Velocast/Product_UIN"));
    if (productUIN.empty()) {
        Log("Product with empty UIN skipped");
        return TRestoreStep::Next;
    }
    const std::string companyUIN = Trim(Product->Items("Velocast/Company_UIN"));
    if (companyUIN.empty()) {
        Log("Product with empty parent Company UIN skipped: " + productUIN);
        return TRestoreStep::Next;
    }
    int32_t count = 0, id = -1;
    if (!AskExists(R, &TQXDBClass::IsProductExistsInDB, "IsProductExistsInDB", productUIN,
                   "Product \"" + productUIN + "\" not found in the database.", count, id))
        return TRestoreStep::Stop;
    const bool exists = count > 0 || ProductList->FindByUIN(productUIN) != nullptr;
    int32_t companyCount = R.Parents.count(companyUIN) ? 1 : 0, companyID = -1;
    if (companyCount == 0 &&
        !AskExists(R, &TQXDBClass::IsCompanyExistsInDB, "IsCompanyExistsInDB", companyUIN,
                   "Company \"" + companyUIN + "\" not found in the database.", companyCount,
                   companyID))
        return TRestoreStep::Stop;
    if (companyCount <= 0) {
        Log("Parent company for product not exists: " + productUIN + " " + companyUIN);
        return TRestoreStep::Next;
    }
    R.Parents.insert(companyUIN);
    const bool active = SameText(productUIN, R.ActiveProduct);
    const std::string name =
        "product \"" + Product->Items("Program_Info/Program_Name") + "\" (" + productUIN + ")";
    if (exists) {
        if (SkipStoredSample(R, productUIN, SampleProductUIN)) return TRestoreStep::Next;
        std::u16string existing, version, description;
        std::string options;
        ProductList->GetProductShortInfo(productUIN, existing, version, description, options);
        if (!R.CoveredCompanies.count(companyUIN) &&
            !ConfirmOverride(R, "Product", Product->Items("Program_Info/Program_Name"), productUIN,
                             WideToMultiByte(existing, CP_UTF8))) {
            ++R.Kept;
            return TRestoreStep::Next;
        }
        return OverrideRestored<TProductList, TProduct>(
            R, *ProductList, productUIN, "product", name, active, [&](TProduct& target) {
                // The stored product keeps its parent.
                const std::string parent = target.Items("Velocast/Company_UIN");
                target.Assign(*Product);
                target.SetItems("Velocast/Company_UIN", parent);
                return SaveProductToDatabase(target);
            });
    }
    return AddRestored(R, *ProductList, &TProductList::AddProduct, std::move(Product),
                       AddProductWithRetry, name, id, active);
}

}  // namespace

bool RestoreUserInfo(const std::string& FileName, std::string* Summary) {
    Log("RestoreUserInfo...");
    if (FileName.empty()) return false;
    TFilePtr in(std::fopen(FileName.c_str(), "rb"));
    if (!in) {
        UIShowError("Cannot open file: " + FileName, "Close");
        return false;
    }
    TQXDBClass* db = QXDBClass();
    TProgressGuard progress("Restoring profiles from file");
    struct TRebuild {
        ~TRebuild() {
            try {
                if (ProductList) ProductList->RebuildIndex();
            } catch (...) {}
        }
    } rebuild;
    try {
        CheckArchive(FileName);
        // The existing profiles are found (and their names shown) through the
        // indexes, so they are read afresh first.
        if (!db || !CompanyList || !ProductList ||
            !db->LoadCopmaniesAndProductsChacheList(true, true, "", false)) {
            UIAskServerAvailable(TServerQuestion::Close,
                                 "Error loading copanies and products index from database !");
            return false;
        }
        TArchiveReader reader(in.get());
        TRestore r{db, {}, ActiveCompany(), ActiveProduct(), {}, {}, {}};
        const int32_t companies = reader.ReadCount();
        Log("Companies: " + std::to_string(companies));
        // Cancel stops between two profiles: those restored so far stay, each
        // one whole.
        auto cancelled = [&](int64_t done, int64_t total) {
            if (UIProgress(done, total)) return false;
            Log("RestoreUserInfo: cancelled");
            return true;
        };
        for (int32_t i = 0; i < companies; ++i) {
            if (cancelled(i, companies)) return false;
            reader.ReadRecord(r.Record);
            auto company = std::make_unique<TCompany>();
            if (r.Record.Size() > 0) company->LoadFromStream(r.Record);
            if (RestoreCompany(r, std::move(company)) == TRestoreStep::Stop) return false;
        }
        if (reader.Remaining() > 0) {
            const int32_t products = reader.ReadCount();
            Log("Products: " + std::to_string(products));
            r.Remembered.clear();
            for (int32_t k = 0; k < products; ++k) {
                if (cancelled(k, products)) return false;
                reader.ReadRecord(r.Record);
                auto product = std::make_unique<TProduct>();
                if (r.Record.Size() > 0) product->LoadFromStream(r.Record);
                if (RestoreProduct(r, std::move(product)) == TRestoreStep::Stop) return false;
            }
        }
        Log(RestoreSummary(r, FileName));
        if (Summary) *Summary = RestoreSummary(r, FileName);
        return true;
    } catch (const std::exception& e) {
        Log("RestoreUserInfo: " + std::string(e.what()));
        UIShowError("Cannot read file: " + FileName, "Close");
        return false;
    }
}
