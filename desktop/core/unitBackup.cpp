#include "desktop/core/unitBackup.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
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
                                 "Error loading companies and products index from database !");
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
        const std::string failure =
            std::string("Error. Unable to add a ") + Kind + " profile to the database.";
        if (const TValueRefusal refusal = TakeLastValueRefusal(); !refusal.Empty()) {
            UIShowError(ValueRefusalMessage(failure, refusal), "Close");
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        try {
            if (DBClass) DBClass->Reconnect();
        } catch (...) {
            // A failed reconnect shows in the next try; the user decides below.
        }
        if (UIShowCustom("Error", failure, umkError, "Abort|Retry", "Abort", "") != "Retry")
            return result;
    }
}

}  // namespace

std::string ValueRefusalMessage(const std::string& Failure, const TValueRefusal& Refusal) {
    return Failure + "\r\nThe value of \"" + Refusal.Field + "\" is longer than the " +
           std::to_string(Refusal.Limit) + " bytes the database keeps for it.";
}

int32_t AddCompanyWithRetry(TMultiOptions& Sections, int32_t& ID) {
    return AddWithRetry(&TQXDBClass::AddCompanyToDB, "Company", Sections, ID);
}

int32_t AddProductWithRetry(TMultiOptions& Sections, int32_t& ID) {
    return AddWithRetry(&TQXDBClass::AddProductToDB, "Product", Sections, ID);
}

namespace {

// One record of the archive: where its bytes lie in the unpacked body.
struct TArchiveRecord {
    long Offset = 0;
    int32_t Size = 0;
    std::string UIN, CompanyUIN, Name;
};

// The archive's body unpacked into a temporary file while it is checked
// whole, and where each record lies: a restore then goes profile by profile
// (a company with its products) in any order, one record in memory at a time.
struct TArchiveIndex {
    TFilePtr Body;
    std::vector<TArchiveRecord> Companies, Products;
};

// What one restore step restores: a company with the products of the archive
// that belong to it, or a product whose company the archive does not hold.
struct TProfilePlan {
    int Company = -1;
    std::vector<int> Products;
    std::string Name;
};

std::string RecordName(const char* Kind, const std::string& Name, const std::string& UIN) {
    return std::string(Kind) + " \"" + Name + "\" (" + UIN + ")";
}

// Reads the whole archive once without touching the database: every count,
// size and record must parse and the compressed stream must end cleanly.
TArchiveIndex CheckArchive(const std::string& FileName) {
    TFilePtr f(std::fopen(FileName.c_str(), "rb"));
    if (!f) throw EReadError("Cannot open");
    TArchiveIndex index{TFilePtr(std::tmpfile()), {}, {}};
    if (!index.Body) throw EReadError("Cannot create a temporary file");
    TArchiveReader reader(f.get());
    TMemoryStream record;
    auto keep = [&](std::vector<TArchiveRecord>& List) -> TArchiveRecord& {
        TArchiveRecord r;
        r.Offset = std::ftell(index.Body.get());
        r.Size = int32_t(record.Size());
        if (r.Size > 0 &&
            std::fwrite(record.Memory(), 1, size_t(r.Size), index.Body.get()) != size_t(r.Size))
            throw EReadError("Cannot write the temporary file");
        record.Seek(0, soBeginning);
        List.push_back(std::move(r));
        return List.back();
    };
    const int32_t companies = reader.ReadCount();
    for (int32_t i = 0; i < companies; ++i) {
        reader.ReadRecord(record);
        TArchiveRecord& r = keep(index.Companies);
        if (r.Size == 0) continue;
        TCompany c;
        c.LoadFromStream(record);
        r.UIN = Trim(c.Items("Velocast/Company_UIN"));
        r.Name = CompanyShownName(c.Items("Company_Info/Company_Name"), r.UIN);
    }
    if (reader.Remaining() > 0) {
        const int32_t products = reader.ReadCount();
        for (int32_t i = 0; i < products; ++i) {
            reader.ReadRecord(record);
            TArchiveRecord& r = keep(index.Products);
            if (r.Size == 0) continue;
            TProduct p;
            p.LoadFromStream(record);
            r.UIN = Trim(p.Items("Velocast/Product_UIN"));
            r.CompanyUIN = Trim(p.Items("Velocast/Company_UIN"));
            r.Name = p.Items("Program_Info/Program_Name");
        }
    }
    reader.CheckEnd();
    if (std::fflush(index.Body.get()) != 0) throw EReadError("Cannot write the temporary file");
    return index;
}

// The profiles in the order of the archive's companies, then the products
// whose company the archive does not hold, each on its own.
std::vector<TProfilePlan> PlanProfiles(const TArchiveIndex& Index) {
    std::vector<TProfilePlan> plans;
    std::map<std::string, size_t> byCompany;
    for (size_t i = 0; i < Index.Companies.size(); ++i) {
        const TArchiveRecord& c = Index.Companies[i];
        plans.push_back({int(i), {}, RecordName("company", c.Name, c.UIN)});
        if (!c.UIN.empty()) byCompany.emplace(c.UIN, plans.size() - 1);
    }
    for (size_t j = 0; j < Index.Products.size(); ++j) {
        const TArchiveRecord& p = Index.Products[j];
        const auto it = p.CompanyUIN.empty() ? byCompany.end() : byCompany.find(p.CompanyUIN);
        if (it != byCompany.end())
            plans[it->second].Products.push_back(int(j));
        else
            plans.push_back({-1, {int(j)}, RecordName("product", p.Name, p.UIN)});
    }
    return plans;
}

template <class TRecord>
std::unique_ptr<TRecord> LoadRecord(const TArchiveIndex& Index, const TArchiveRecord& Entry) {
    auto item = std::make_unique<TRecord>();
    if (Entry.Size <= 0) return item;
    std::string bytes(size_t(Entry.Size), '\0');
    if (std::fseek(Index.Body.get(), Entry.Offset, SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), Index.Body.get()) != bytes.size())
        throw EReadError("Cannot read the temporary file");
    TMemoryStream record;
    record.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    record.Seek(0, soBeginning);
    item->LoadFromStream(record);
    return item;
}

// What a restore carries from record to record.
struct TRestore {
    TQXDBClass* DB = nullptr;
    std::string ActiveCompany, ActiveProduct;
    // Parent companies found in the database during this restore.
    std::set<std::string> Parents;
    // The "to All" answers given for companies and for products.
    std::string RememberedCompany, RememberedProduct;
    // Companies replaced under "Yes to All": their products are replaced
    // without a question of their own.
    std::set<std::string> CoveredCompanies;
    // What the summary tells; Failed names each profile the database
    // refused (whole: what of it was written is taken back).
    int32_t Added = 0, Replaced = 0, Kept = 0;
    std::vector<std::string> Failed{};
    bool SkippedSamples = false;
    // Takes back each change of the profile being restored, latest last.
    std::vector<std::function<bool()>> Undo{};
    // The record of the current profile the database refused.
    std::string Refused{};
    // Profiles not restored, and those whose changes could not be taken back.
    std::vector<std::string> NotRestored{}, NotUndone{};
    size_t ProfilesDone = 0, ProfilesTotal = 0;
};

// The stored samples cannot be changed, and every archive holds them: one
// that is already there is left as it is without a word.
bool SkipStoredSample(TRestore& R, const std::string& UIN, const char* SampleUIN) {
    if (UIN != SampleUIN) return false;
    R.SkippedSamples = true;
    return true;
}

// A status line, not a report: the first few by name, then a count.
std::string NameList(const std::vector<std::string>& Names) {
    constexpr size_t kNamed = 5;
    std::string s;
    for (size_t i = 0; i < Names.size() && i < kNamed; ++i) s += (i ? ", " : "") + Names[i];
    if (Names.size() > kNamed) s += " and " + std::to_string(Names.size() - kNamed) + " more";
    return s;
}

// Ended is empty for a restore that went through, else how it ended early.
std::string RestoreSummary(const TRestore& R, const std::string& FileName,
                           const std::string& Ended = {}) {
    std::string s = "Restored from " + FileName;
    if (!Ended.empty())
        s += " (" + Ended + " after " + std::to_string(R.ProfilesDone) + " of " +
             std::to_string(R.ProfilesTotal) + " profiles)";
    s += ": " + std::to_string(R.Added) + " added, " + std::to_string(R.Replaced) + " replaced, " +
         std::to_string(R.Kept) + " kept";
    if (!R.Failed.empty())
        s += ", " + std::to_string(R.Failed.size()) + " failed (" + NameList(R.Failed) + ")";
    if (R.SkippedSamples) s += "; the sample profiles were skipped (they cannot be changed)";
    if (!R.NotRestored.empty()) s += "; not restored: " + NameList(R.NotRestored);
    if (!R.NotUndone.empty())
        s += "; partly written, the database could not take back: " + NameList(R.NotUndone);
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
bool ConfirmOverride(std::string& Remembered, const std::string& Kind, const std::string& Name,
                     const std::string& UIN, const std::string& ExistingName) {
    std::string text = Kind + " \"" + Name + "\" (" + UIN + ") already exists.\r\n";
    if (ExistingName != Name)
        text += "Exists " + LowerCase(Kind) + " name: \"" + ExistingName + "\"\r\n";
    text += "Override old info?";
    return IsYes(AskOverride(Remembered, text));
}

// Replaces the stored profile of UIN through Store (which gets the loaded
// one and says whether the database took it; a refusal is noted under
// Name); the object then goes unless it is the active profile. The stored
// profile as it was is kept to be written back should the rest of its
// profile fail.
template <class TList, class TRecord>
TRestoreStep OverrideRestored(TRestore& R, TList& List, const std::string& UIN,
                              const std::string& Kind, const std::string& Name, bool Active,
                              const std::function<bool(TRecord&)>& Store, bool (*Save)(TRecord&)) {
    TRecord* target = List.FindByUIN(UIN);
    if (!target) {
        UIAskServerAvailable(TServerQuestion::Close,
                             "Error loading " + Kind + " from the database: " + UIN);
        RestoreFailed();
        return TRestoreStep::Stop;
    }
    auto before = std::make_shared<TRecord>();
    before->Assign(*target);
    if (Store(*target)) {
        ++R.Replaced;
        R.Undo.push_back([&List, UIN, before, Save] {
            TRecord* stored = List.FindByUIN(UIN);
            if (!stored) return false;
            stored->Assign(*before);
            return Save(*stored);
        });
    } else {
        Log("Not replaced: " + Name);
        R.Refused = Name;
    }
    if (!Active) List.Remove(target);
    return TRestoreStep::Next;
}

// Adds Record as a new profile. The index entry stays; the object goes
// unless it is the active profile, so a restore holds one profile at a
// time. A failed add is noted under Name and asks whether to break off.
template <class TList, class TRecord>
TRestoreStep AddRestored(TRestore& R, TList& List, int (TList::*Keep)(std::unique_ptr<TRecord>),
                         std::unique_ptr<TRecord> Record, int32_t (*Add)(TMultiOptions&, int32_t&),
                         const std::string& Name, int32_t& ID, bool Active,
                         std::function<bool()> Remove) {
    TMultiOptions sections;
    Record->SaveToMO(sections);
    if (Add(sections, ID) != 0) {
        Log("Not added: " + Name);
        R.Refused = Name;
        return UIShowConfirm("Break backup restoring operation?", "Yes", "No") ? TRestoreStep::Stop
                                                                               : TRestoreStep::Next;
    }
    ++R.Added;
    R.Undo.push_back(std::move(Remove));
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
                   "Company \"" + uin + "\" not found in the database.", count, id))
        return TRestoreStep::Stop;
    const bool active = SameText(uin, R.ActiveCompany);
    const std::string shown = CompanyShownName(Company->Items("Company_Info/Company_Name"), uin);
    const std::string name = RecordName("company", shown, uin);
    if (count > 0 || CompanyList->FindByUIN(uin) != nullptr) {
        if (SkipStoredSample(R, uin, SampleCompanyUIN)) return TRestoreStep::Next;
        std::u16string existing, second;
        CompanyList->GetCompanyShortInfo(uin, existing, second);
        if (!ConfirmOverride(R.RememberedCompany, "Company", shown, uin,
                             WideToMultiByte(existing, CP_UTF8))) {
            ++R.Kept;
            return TRestoreStep::Next;
        }
        if (R.RememberedCompany == "Yes to All") R.CoveredCompanies.insert(uin);
        return OverrideRestored<TCompanyList, TCompany>(
            R, *CompanyList, uin, "company", name, active,
            [&](TCompany& target) {
                target.Assign(*Company);
                return SaveCompanyToDatabase(target);
            },
            &SaveCompanyToDatabase);
    }
    TQXDBClass* db = R.DB;
    return AddRestored(R, *CompanyList, &TCompanyList::AddCompany, std::move(Company),
                       AddCompanyWithRetry, name, id, active, [db, uin] {
                           if (db->DeleteCompanyFromDB(uin) != 0) return false;
                           CompanyList->DeleteIndexEntry(uin);
                           for (int i = CompanyList->Count() - 1; i >= 0; --i)
                               if (GetCompanyUIN(*CompanyList->GetItem(i)) == uin)
                                   CompanyList->Remove(CompanyList->GetItem(i));
                           return true;
                       });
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
        RecordName("product", Product->Items("Program_Info/Program_Name"), productUIN);
    if (exists) {
        if (SkipStoredSample(R, productUIN, SampleProductUIN)) return TRestoreStep::Next;
        std::u16string existing, version, description;
        std::string options;
        ProductList->GetProductShortInfo(productUIN, existing, version, description, options);
        if (!R.CoveredCompanies.count(companyUIN) &&
            !ConfirmOverride(R.RememberedProduct, "Product",
                             Product->Items("Program_Info/Program_Name"), productUIN,
                             WideToMultiByte(existing, CP_UTF8))) {
            ++R.Kept;
            return TRestoreStep::Next;
        }
        return OverrideRestored<TProductList, TProduct>(
            R, *ProductList, productUIN, "product", name, active,
            [&](TProduct& target) {
                // The stored product keeps its parent.
                const std::string parent = target.Items("Velocast/Company_UIN");
                target.Assign(*Product);
                target.SetItems("Velocast/Company_UIN", parent);
                return SaveProductToDatabase(target);
            },
            &SaveProductToDatabase);
    }
    TQXDBClass* db = R.DB;
    return AddRestored(R, *ProductList, &TProductList::AddProduct, std::move(Product),
                       AddProductWithRetry, name, id, active, [db, companyUIN, productUIN] {
                           if (db->DeleteProductFromDB(companyUIN, productUIN) != 0) return false;
                           ProductList->DeleteIndexEntry(productUIN);
                           for (int i = ProductList->Count() - 1; i >= 0; --i)
                               if (GetProductUIN(*ProductList->GetItem(i)) == productUIN)
                                   ProductList->Remove(ProductList->GetItem(i));
                           return true;
                       });
}

// Takes back what the current profile wrote, latest first.
void UndoProfile(TRestore& R, const std::string& Profile) {
    bool undone = true;
    for (auto it = R.Undo.rbegin(); it != R.Undo.rend(); ++it) {
        try {
            if (!(*it)()) undone = false;
        } catch (...) {
            undone = false;
        }
    }
    R.Undo.clear();
    if (!undone) {
        Log("Not taken back: " + Profile);
        R.NotUndone.push_back(Profile);
    }
}

// Restores one profile whole: should the database refuse any record of it
// (or the restore stop inside it), what it wrote of it is taken back.
TRestoreStep RestoreProfile(TRestore& R, const TArchiveIndex& Index, const TProfilePlan& Plan) {
    R.Undo.clear();
    R.Refused.clear();
    const int32_t added = R.Added, replaced = R.Replaced, kept = R.Kept;
    auto step = [&](TRestoreStep Step) {
        if (Step == TRestoreStep::Next && R.Refused.empty()) return true;
        UndoProfile(R, Plan.Name);
        R.Added = added;
        R.Replaced = replaced;
        R.Kept = kept;
        if (!R.Refused.empty())
            R.Failed.push_back(R.Refused == Plan.Name ? Plan.Name : Plan.Name + ": " + R.Refused);
        else
            R.NotRestored.push_back(Plan.Name);
        return false;
    };
    if (Plan.Company >= 0) {
        const TRestoreStep s =
            RestoreCompany(R, LoadRecord<TCompany>(Index, Index.Companies[size_t(Plan.Company)]));
        if (!step(s)) return s;
    }
    for (int j : Plan.Products) {
        const TRestoreStep s =
            RestoreProduct(R, LoadRecord<TProduct>(Index, Index.Products[size_t(j)]));
        if (!step(s)) return s;
    }
    R.Undo.clear();
    return TRestoreStep::Next;
}

}  // namespace

bool RestoreUserInfo(const std::string& FileName, std::string* Summary) {
    Log("RestoreUserInfo...");
    if (FileName.empty()) return false;
    // An archive whose save was cut short gets its old content back first,
    // or the user is told where it is kept.
    if (const std::string note = RecoverInterruptedSave(FileName); !note.empty()) {
        UIShowError(note, "Close");
        return false;
    }
    TFilePtr in(std::fopen(FileName.c_str(), "rb"));
    if (!in) {
        UIShowError("Cannot open file: " + FileName, "Close");
        return false;
    }
    in.reset();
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
        const TArchiveIndex index = CheckArchive(FileName);
        // The existing profiles are found (and their names shown) through the
        // indexes, so they are read afresh first.
        if (!db || !CompanyList || !ProductList ||
            !db->LoadCopmaniesAndProductsChacheList(true, true, "", false)) {
            UIAskServerAvailable(TServerQuestion::Close,
                                 "Error loading companies and products index from database !");
            return false;
        }
        Log("Companies: " + std::to_string(index.Companies.size()));
        Log("Products: " + std::to_string(index.Products.size()));
        const std::vector<TProfilePlan> plans = PlanProfiles(index);
        TRestore r{};
        r.DB = db;
        r.ActiveCompany = ActiveCompany();
        r.ActiveProduct = ActiveProduct();
        r.ProfilesTotal = plans.size();
        // Ends the restore early: what was not reached is named, and the
        // user is told what was restored and what not.
        auto endEarly = [&](const std::string& How, size_t Next) {
            for (size_t k = Next; k < plans.size(); ++k) r.NotRestored.push_back(plans[k].Name);
            const std::string summary = RestoreSummary(r, FileName, How);
            Log(summary);
            if (Summary) *Summary = summary;
            UIShowInfo(summary, "Close");
            return false;
        };
        // Cancel stops between two profiles: those restored so far stay,
        // each one whole.
        for (size_t i = 0; i < plans.size(); ++i) {
            if (!UIProgress(int64_t(i), int64_t(plans.size()))) {
                Log("RestoreUserInfo: cancelled");
                return endEarly("cancelled", i);
            }
            const TRestoreStep step = RestoreProfile(r, index, plans[i]);
            r.ProfilesDone = i + 1;
            if (step == TRestoreStep::Stop) {
                r.ProfilesDone = i;
                return endEarly("stopped", i + 1);
            }
        }
        r.ProfilesDone = plans.size();
        Log(RestoreSummary(r, FileName));
        if (Summary) *Summary = RestoreSummary(r, FileName);
        return true;
    } catch (const std::exception& e) {
        Log("RestoreUserInfo: " + std::string(e.what()));
        UIShowError("Cannot read file: " + FileName, "Close");
        return false;
    }
}
