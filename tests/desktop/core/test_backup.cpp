// Backup and restore archives of every profile, against the real server
// program, and the archive checks that keep a damaged file from changing
// anything.
#ifdef MV_QXDBSERVER_EXE

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "DBServerFixture.h"
#include "TestEnv.h"
#include "desktop/core/unitBackup.h"
#include "platform/rtl/SysUtils.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& Name, const std::string& Bytes) {
    std::ofstream(Name, std::ios::binary | std::ios::trunc) << Bytes;
}
std::string Decompress(const std::string& Bytes) {
    std::string out(1 << 20, '\0');
    unsigned int len = unsigned(out.size());
    if (BZ2_bzBuffToBuffDecompress(out.data(), &len, const_cast<char*>(Bytes.data()),
                                   unsigned(Bytes.size()), 0, 0) != BZ_OK)
        return {};
    out.resize(len);
    return out;
}
std::string Compress(const std::string& Bytes) {
    std::string out(Bytes.size() + Bytes.size() / 100 + 600, '\0');
    unsigned int len = unsigned(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(Bytes.data()),
                             unsigned(Bytes.size()), 8, 0, 0);
    out.resize(len);
    return out;
}

std::string Int32(uint32_t N) {
    return {char(N), char(N >> 8), char(N >> 16), char(N >> 24)};
}
// An archive of Companies and Products, written as a backup writes it.
std::string Archive(const std::vector<TCompany*>& Companies,
                    const std::vector<TProduct*>& Products) {
    std::string body;
    auto records = [&](const auto& List) {
        body += std::string("\x04\0", 2) + Int32(uint32_t(List.size()));
        for (auto* item : List) {
            TStringStream record;
            item->SaveToStream(record);
            const std::string bytes = record.DataString();
            body += Int32(uint32_t(bytes.size())) + bytes;
        }
    };
    records(Companies);
    records(Products);
    return Compress(Int32(uint32_t(body.size())) + body);
}
std::string ProductArchive(const std::vector<TProduct*>& Products) {
    return Archive({}, Products);
}

class Backup : public ::testing::Test {
protected:
    TCoreFixtureState State;
    void SetUp() override { LoadShippedNameSpace(); }
    bool Shown(const std::string& Part) {
        for (const std::string& s : State.Dialogs.Shown)
            if (s.find(Part) != std::string::npos) return true;
        return false;
    }
    // Companies and products of the database, as loaded through the lists.
    std::map<std::string, std::string> Profiles() {
        std::map<std::string, std::string> all;
        EXPECT_TRUE(QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false));
        for (int i = 0; i < CompanyList->Index.Count(); ++i) {
            const std::string uin = CompanyList->Index.Items(i)->Items("Velocast/Company_UIN");
            TCompany* c = CompanyList->FindByUIN(uin);
            all[uin] = c ? Lines(*c) : "missing";
        }
        for (int i = 0; i < ProductList->Index.Count(); ++i) {
            const std::string uin = ProductList->Index.Items(i)->Items("Velocast/Product_UIN");
            TProduct* p = ProductList->FindByUIN(uin);
            all[uin] = p ? Lines(*p) : "missing";
        }
        return all;
    }
};

}  // namespace

TEST_F(Backup, EmptyDatabaseGivesTheTwelveByteBody) {
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    const std::string file = FreshFolder("backup-empty") + "empty.qxbk";
    ASSERT_TRUE(BackupUserInfo(file)) << AllLogged();
    const std::string body = Decompress(ReadFile(file));
    EXPECT_EQ(body, std::string("\x0C\0\0\0\x04\0\0\0\0\0\x04\0\0\0\0\0", 16));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Backup, HundredProfilesRoundTripAndDamagedArchivesChangeNothing) {
    const std::string folder = FreshFolder("backup-100");
    const std::string file = folder + "all.qxbk";
    std::map<std::string, std::string> original;
    {
        TDBServer source;
        ASSERT_TRUE(source.Start(true)) << source.Process.Output();
        // 100 profiles: 10 companies (each one a database file of the
        // server, slow to create) with 9 products each.
        for (int c = 0; c < 10; ++c) {
            const std::string cn = std::to_string(1000 + c);
            ASSERT_EQ(AddToDB(*MakeCompany("CMP-" + cn, "Company " + cn)), 0);
            for (int i = 0; i < 9; ++i) {
                const std::string n = std::to_string(1000 + c * 9 + i);
                // Descriptions of up to 8000 bytes: long, and within the
                // 9000 their column keeps.
                auto p = MakeProduct("CMP-" + cn, "APP-" + n, "Product " + n, size_t(i) * 1000);
                ASSERT_EQ(AddToDB(*p), 0);
            }
        }
        original = Profiles();
        ASSERT_EQ(original.size(), 100u);
        // An archive of that name exists: the backup replaces it only when done.
        WriteFile(file, "previous archive");
        source.Connect();
        ASSERT_TRUE(BackupUserInfo(file)) << AllLogged();
        EXPECT_TRUE(Logged("Companies: 10"));
        EXPECT_TRUE(Logged("Products: 90"));
        // The backup does not keep every profile loaded.
        EXPECT_EQ(CompanyList->Count(), 0);
        EXPECT_EQ(ProductList->Count(), 0);

        // A backup that fails half-way leaves the archive as it was.
        const std::string good = ReadFile(file);
        source.Process.Stop();
        source.Process.WaitExit();
        source.Connect();
        EXPECT_FALSE(BackupUserInfo(file));
        EXPECT_EQ(ReadFile(file), good);
        size_t leftovers = 0;
        for (const auto& e : fs::directory_iterator(folder)) leftovers += e.path() != file;
        EXPECT_EQ(leftovers, 0u);
    }

    TDBServer target;
    ASSERT_TRUE(target.Start(true)) << target.Process.Output();
    const std::string good = ReadFile(file);
    // Truncated, damaged, lying about its size, or trailing bytes: each fails
    // with the read error and restores nothing.
    const std::string body = Decompress(good);
    ASSERT_GT(body.size(), 1000u);
    std::string lying = body;
    lying[4 + 6] = char(0x7F);  // the first record claims far more than the body holds
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    const std::pair<const char*, std::string> bad[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"flipped", flipped},
        {"lying record size", Compress(lying)},
        {"count beyond the body",
         Compress(body.substr(0, 4) + std::string("\x04\0\xFF\xFF\0\0", 6) + body.substr(10))},
        {"short body", Compress(body.substr(0, body.size() - 3))},
        {"not bzip2", "plain text"},
    };
    for (const auto& [name, bytes] : bad) {
        const std::string damaged = folder + "damaged.qxbk";
        WriteFile(damaged, bytes);
        State.Dialogs.Shown.clear();
        EXPECT_FALSE(RestoreUserInfo(damaged)) << name;
        EXPECT_TRUE(Shown("Cannot read file: " + damaged)) << name;
        int32_t count = -1, id = -1;
        ASSERT_EQ(QXDBClass()->IsCompanyExistsInDB("CMP-1000", count, id), 0);
        EXPECT_EQ(count, 0) << name;
    }

    target.Connect();
    ASSERT_TRUE(RestoreUserInfo(file)) << AllLogged();
    target.Connect();
    EXPECT_EQ(Profiles(), original);

    // A second restore finds everything: "No to All" answers every company,
    // the question comes back once for the products.
    target.Connect();
    State.Dialogs.Shown.clear();
    State.Dialogs.Answers = {"No to All", "No to All"};
    ASSERT_TRUE(RestoreUserInfo(file));
    ASSERT_EQ(State.Dialogs.Shown.size(), 2u);
    EXPECT_NE(State.Dialogs.Shown[0].find("Company \"Company 1000\" (CMP-1000) already exists."),
              std::string::npos)
        << State.Dialogs.Shown[0];
    EXPECT_NE(State.Dialogs.Shown[1].find("Product \"Product 1000\" (APP-1000) already exists."),
              std::string::npos);
}

TEST_F(Backup, RestoreOverwritesUnderTheCurrentParentAndSkipsOrphans) {
    const std::string folder = FreshFolder("backup-overwrite");
    const std::string file = folder + "one.qxbk";
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    auto c1 = MakeCompany("CMP-1", "First");
    auto c2 = MakeCompany("CMP-2", "Second");
    auto p = MakeProduct("CMP-1", "APP-1", "Moved");
    ASSERT_EQ(AddToDB(*c1), 0);
    ASSERT_EQ(AddToDB(*c2), 0);
    ASSERT_EQ(AddToDB(*p), 0);
    ASSERT_TRUE(BackupUserInfo(file));
    // The product now lives under the second company, with another version.
    server.Connect();
    ASSERT_EQ(QXDBClass()->DeleteProductFromDB("CMP-1", "APP-1"), 0);
    auto moved = MakeProduct("CMP-2", "APP-1", "Moved");
    moved->SetItems("Program_Info/Program_Version", "9.9");
    ASSERT_EQ(AddToDB(*moved), 0);
    // A product whose parent is nowhere.
    ASSERT_EQ(QXDBClass()->DeleteCompanyFromDB("CMP-1"), 0);

    server.Connect();
    // Profile by profile: CMP-1 is added again and APP-1, which the archive
    // holds under it, exists (overwritten); CMP-2 exists (kept).
    State.Dialogs.Answers = {"Yes", "No"};
    ASSERT_TRUE(RestoreUserInfo(file))
        << AllLogged() << ::testing::PrintToString(State.Dialogs.Shown);
    TProduct loaded;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-2", "APP-1", loaded), 0) << AllLogged();
    EXPECT_EQ(loaded.Items("Program_Info/Program_Version"), "1.0");
    EXPECT_EQ(loaded.Items("Velocast/Company_UIN"), "CMP-2");

    // An archive of one product whose company is neither in it nor in the
    // database: the product is skipped and the restore still succeeds.
    auto orphan = MakeProduct("CMP-9", "APP-9", "Orphan");
    WriteFile(file, ProductArchive({orphan.get()}));
    server.Connect();
    ASSERT_TRUE(RestoreUserInfo(file)) << AllLogged();
    EXPECT_TRUE(Logged("Parent company for product not exists: APP-9 CMP-9"));
    int32_t count = -1, id = -1;
    ASSERT_EQ(QXDBClass()->IsProductExistsInDB("APP-9", count, id), 0);
    EXPECT_EQ(count, 0);
}

// A profile the database refuses, as a new one or in place of the stored
// one, is counted as failed, by its name, and the restore goes on with the
// next one when the user does not break off.
TEST_F(Backup, ARefusedProfileIsCountedAsFailedByName) {
    const std::string file = FreshFolder("backup-refused") + "refused.qxbk";
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    ASSERT_EQ(AddToDB(*MakeCompany("CMP-1", "First")), 0);
    auto before = MakeProduct("CMP-1", "APP-1", "Before");
    // A description far longer than its column keeps.
    auto tooLong = MakeProduct("CMP-1", "APP-2", "Too Long", 20000);
    auto after = MakeProduct("CMP-1", "APP-3", "After");
    WriteFile(file, ProductArchive({before.get(), tooLong.get(), after.get()}));

    server.Connect();
    // The value too long is named with its limit and offers no Retry.
    State.Dialogs.Answers = {"Close", "No"};  // no break
    std::string summary;
    ASSERT_TRUE(RestoreUserInfo(file, &summary)) << AllLogged();
    EXPECT_EQ(State.Dialogs.Shown,
              (std::vector<std::string>{
                  "Error. Unable to add a Product profile to the database.\r\nThe value of "
                  "\"Program_Descriptions/English/Char_Desc_2000\" is longer than the 9000 bytes "
                  "the database keeps for it.",
                  "Break backup restoring operation?"}));
    EXPECT_EQ(summary, "Restored from " + file +
                           ": 2 added, 0 replaced, 0 kept, 1 failed (product \"Too Long\" "
                           "(APP-2)).");
    const std::pair<const char*, int32_t> stored[] = {{"APP-1", 1}, {"APP-2", 0}, {"APP-3", 1}};
    for (const auto& [uin, expected] : stored) {
        int32_t count = -1, id = -1;
        ASSERT_EQ(QXDBClass()->IsProductExistsInDB(uin, count, id), 0);
        EXPECT_EQ(count, expected) << uin;
    }

    // Over the stored one: the refusal is shown, the stored text stays.
    auto longer = MakeProduct("CMP-1", "APP-1", "Before", 20000);
    WriteFile(file, ProductArchive({longer.get()}));
    server.Connect();
    State.Dialogs.Shown.clear();
    State.Dialogs.Answers = {"Yes"};
    ASSERT_TRUE(RestoreUserInfo(file, &summary)) << AllLogged();
    EXPECT_EQ(summary, "Restored from " + file +
                           ": 0 added, 0 replaced, 0 kept, 1 failed (product \"Before\" (APP-1)).")
        << ::testing::PrintToString(State.Dialogs.Shown);
    TProduct kept;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-1", "APP-1", kept), 0);
    EXPECT_EQ(kept.Items("Program_Descriptions/English/Char_Desc_2000"), "");
}

// A restore cancelled between two profiles leaves each profile whole: those
// before the cancel with every product, those after not at all; it says
// which were restored and which not. Cancelled before each profile in turn,
// and not at all.
TEST_F(Backup, CancelledRestoreLeavesEveryProfileWhole) {
    const std::string file = FreshFolder("backup-cancel") + "all.qxbk";
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    // Three profiles: the second has two products.
    const std::vector<std::pair<std::string, std::vector<std::string>>> profiles = {
        {"CMP-1", {"APP-1"}}, {"CMP-2", {"APP-2", "APP-2B"}}, {"CMP-3", {"APP-3"}}};
    for (const auto& [company, products] : profiles) {
        ASSERT_EQ(AddToDB(*MakeCompany(company, "Name " + company)), 0);
        for (const std::string& p : products) ASSERT_EQ(AddToDB(*MakeProduct(company, p, p)), 0);
    }
    const auto original = Profiles();
    server.Connect();
    ASSERT_TRUE(BackupUserInfo(file)) << AllLogged();

    for (int cancelAt = 0; cancelAt <= 3; ++cancelAt) {
        server.Connect();
        // What the previous round restored goes again.
        for (const auto& [company, products] : profiles) {
            for (const std::string& p : products) QXDBClass()->DeleteProductFromDB(company, p);
            QXDBClass()->DeleteCompanyFromDB(company);
        }
        ASSERT_TRUE(Profiles().empty());
        TCoreUIHooks hooks = CoreUI();
        int calls = 0;
        hooks.Progress = [&](int64_t Done, int64_t Total) {
            ++calls;
            EXPECT_EQ(Total, 3);
            return Done < cancelAt;
        };
        SetCoreUIHooks(hooks);
        State.Dialogs.Shown.clear();
        server.Connect();
        std::string summary;
        EXPECT_EQ(RestoreUserInfo(file, &summary), cancelAt == 3) << cancelAt;
        server.Connect();
        const auto now = Profiles();
        for (size_t k = 0; k < profiles.size(); ++k) {
            const auto& [company, products] = profiles[k];
            const bool restored = int(k) < cancelAt;
            EXPECT_EQ(now.count(company), restored ? 1u : 0u) << cancelAt << " " << company;
            for (const std::string& p : products) {
                EXPECT_EQ(now.count(p), restored ? 1u : 0u) << cancelAt << " " << p;
                if (restored && now.count(p)) {
                    EXPECT_EQ(now.at(p), original.at(p));
                }
            }
        }
        if (cancelAt == 3) {
            EXPECT_EQ(summary, "Restored from " + file + ": 7 added, 0 replaced, 0 kept.");
            continue;
        }
        EXPECT_EQ(calls, cancelAt + 1);
        std::string notRestored;
        for (size_t k = size_t(cancelAt); k < profiles.size(); ++k)
            notRestored += std::string(notRestored.empty() ? "" : ", ") + "company \"Name " +
                           profiles[k].first + "\" (" + profiles[k].first + ")";
        const int added = cancelAt == 0 ? 0 : cancelAt == 1 ? 2 : 5;
        EXPECT_EQ(summary, "Restored from " + file + " (cancelled after " +
                               std::to_string(cancelAt) +
                               " of 3 profiles): " + std::to_string(added) +
                               " added, 0 replaced, 0 kept; not restored: " + notRestored + ".");
        EXPECT_EQ(State.Dialogs.Shown, std::vector<std::string>{summary});
    }
}

// A record the database refuses takes its whole profile back: a company
// added for it goes again with the products added before, a company replaced
// gets its stored form back; the other profiles are restored.
TEST_F(Backup, RefusedRecordTakesItsWholeProfileBack) {
    const std::string file = FreshFolder("backup-whole") + "mixed.qxbk";
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    auto stored = MakeCompany("CMP-R", "Stored Name");
    ASSERT_EQ(AddToDB(*stored), 0);
    ASSERT_EQ(AddToDB(*MakeProduct("CMP-R", "APP-R", "Stored Product")), 0);
    const auto before = Profiles();

    auto newCompany = MakeCompany("CMP-N", "New");
    auto replaced = MakeCompany("CMP-R", "Replaced Name");
    auto good = MakeCompany("CMP-G", "Good");
    auto newFirst = MakeProduct("CMP-N", "APP-N1", "New First");
    auto newTooLong = MakeProduct("CMP-N", "APP-N2", "New Too Long", 20000);
    auto replacedTooLong = MakeProduct("CMP-R", "APP-R", "Stored Product", 20000);
    auto goodProduct = MakeProduct("CMP-G", "APP-G", "Good Product");
    WriteFile(file, Archive({newCompany.get(), replaced.get(), good.get()},
                            {newFirst.get(), newTooLong.get(), replacedTooLong.get(),
                             goodProduct.get()}));
    server.Connect();
    // Never break off; replace the stored company (its product follows).
    State.Dialogs.Answers = {"Close", "No", "Yes to All"};
    std::string summary;
    ASSERT_TRUE(RestoreUserInfo(file, &summary)) << AllLogged();
    server.Connect();
    const auto now = Profiles();
    for (const char* gone : {"CMP-N", "APP-N1", "APP-N2"}) EXPECT_EQ(now.count(gone), 0u) << gone;
    EXPECT_EQ(now.at("CMP-R"), before.at("CMP-R"));
    EXPECT_EQ(now.at("APP-R"), before.at("APP-R"));
    EXPECT_EQ(now.count("CMP-G"), 1u);
    EXPECT_EQ(now.count("APP-G"), 1u);
    EXPECT_EQ(summary, "Restored from " + file +
                           ": 2 added, 0 replaced, 0 kept, 2 failed (company \"New\" (CMP-N): "
                           "product \"New Too Long\" (APP-N2), company \"Replaced Name\" "
                           "(CMP-R): product \"Stored Product\" (APP-R)).")
        << ::testing::PrintToString(State.Dialogs.Shown);
}

// Restoring over the same profiles: "Yes to All" for the companies replaces
// their products too, the stored samples are left alone without a word, and
// the summary line says so.
TEST_F(Backup, YesToAllCoversTheProductsAndTheSamplesAreSkipped) {
    const std::string folder = FreshFolder("backup-yes-to-all");
    const std::string file = folder + "all.qxbk";
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    auto sample = MakeCompany("Sample_Company", "Sample Company");
    auto sampleProduct = MakeProduct("Sample_Company", "Sample_Product", "Sample Product");
    auto c1 = MakeCompany("CMP-1", "First");
    auto c2 = MakeCompany("CMP-2", "Second");
    ASSERT_EQ(AddToDB(*sample), 0);
    ASSERT_EQ(AddToDB(*sampleProduct), 0);
    ASSERT_EQ(AddToDB(*c1), 0);
    ASSERT_EQ(AddToDB(*c2), 0);
    for (const char* uin : {"APP-1", "APP-2"}) {
        auto p = MakeProduct(uin == std::string("APP-1") ? "CMP-1" : "CMP-2", uin, uin);
        ASSERT_EQ(AddToDB(*p), 0);
    }
    ASSERT_TRUE(BackupUserInfo(file));

    server.Connect();
    State.Dialogs.Shown.clear();
    State.Dialogs.Answers = {"Yes to All"};
    std::string summary;
    ASSERT_TRUE(RestoreUserInfo(file, &summary)) << AllLogged();
    // One question, for the first company that is not a sample.
    ASSERT_EQ(State.Dialogs.Shown.size(), 1u) << ::testing::PrintToString(State.Dialogs.Shown);
    EXPECT_NE(State.Dialogs.Shown[0].find("already exists"), std::string::npos);
    EXPECT_FALSE(Shown("sample profile"));
    EXPECT_EQ(summary, "Restored from " + file +
                           ": 0 added, 4 replaced, 0 kept; the sample profiles were skipped "
                           "(they cannot be changed).");
}

// Field names come back from a backup as they were written, whatever their
// characters, in both record kinds.
TEST_F(Backup, OddFieldNamesSurviveABackup) {
    const std::string file = FreshFolder("backup-names") + "names.qxbk";
    const char* const names[] = {"]]]", "[x]", "[[x]]", "a]b[", "k=v", "\xD0\x98\xD0\xBC\xD1\x8F"};
    std::map<std::string, std::string> original;
    {
        TDBServer source;
        ASSERT_TRUE(source.Start(true)) << source.Process.Output();
        auto c = MakeCompany("CMP-7", "Odd Names");
        auto p = MakeProduct("CMP-7", "APP-7", "Odd Names");
        for (const char* n : names) {
            c->Add(std::string(n) + "=c");
            p->Add(std::string(n) + "=p");
        }
        ASSERT_EQ(AddToDB(*c), 0);
        ASSERT_EQ(AddToDB(*p), 0);
        original = Profiles();
        for (const char* n : names)
            for (const auto& [uin, lines] : original)
                EXPECT_NE(lines.find(std::string(n) + "="), std::string::npos) << uin << " " << n;
        source.Connect();
        ASSERT_TRUE(BackupUserInfo(file)) << AllLogged();
    }
    TDBServer target;
    ASSERT_TRUE(target.Start(true)) << target.Process.Output();
    ASSERT_TRUE(RestoreUserInfo(file)) << AllLogged();
    target.Connect();
    EXPECT_EQ(Profiles(), original);
}

// An archive whose save in place was killed (a second name keeps the save
// from renaming) is restored from its content before that save; one
// written again after the cut is left as it is and the user is told where
// the old content waits.
TEST_F(Backup, AnArchiveCutInItsSaveIsRestoredFromItsOldContent) {
    const std::string folder = FreshFolder("backup-cut");
    TDBServer server;
    ASSERT_TRUE(server.Start(true)) << server.Process.Output();
    ASSERT_EQ(AddToDB(*MakeCompany("CMP-7", "Kept")), 0);
    for (const bool writtenLater : {false, true}) {
        SCOPED_TRACE(writtenLater ? "written again after the cut" : "as the cut left it");
        const std::string file = folder + (writtenLater ? "later.qxbk" : "cut.qxbk");
        server.Connect();
        ASSERT_TRUE(BackupUserInfo(file)) << AllLogged();
        const std::string whole = ReadFile(file);
        fs::create_hard_link(file, file + ".second");
        // Killed by the file-size limit at a page of its write.
        const off_t limit = off_t((whole.size() / 4096 + 1) * 4096);
        const pid_t child = ::fork();
        if (child == 0) {
            rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            try {
                TAtomicFileWriter w(file, 0600);
                w.Write(std::string(size_t(limit) * 2, 'x'));
                rlimit r{};
                ::getrlimit(RLIMIT_FSIZE, &r);
                r.rlim_cur = rlim_t(limit);
                ::setrlimit(RLIMIT_FSIZE, &r);
                w.Commit();
            } catch (...) {}
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        ASSERT_EQ(fs::file_size(file), uintmax_t(limit));
        if (writtenLater) WriteFile(file, "synced from elsewhere");
        server.Connect();
        ASSERT_EQ(QXDBClass()->DeleteCompanyFromDB("CMP-7"), 0);
        server.Connect();
        State.Dialogs.Shown.clear();
        EXPECT_EQ(RestoreUserInfo(file), !writtenLater) << AllLogged();
        int32_t count = -1, id = -1;
        ASSERT_EQ(QXDBClass()->IsCompanyExistsInDB("CMP-7", count, id), 0);
        if (!writtenLater) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(ReadFile(file), whole);
            EXPECT_FALSE(fs::exists(file + ".save-backup"));
            continue;
        }
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ReadFile(file), "synced from elsewhere");
        EXPECT_EQ(ReadFile(file + ".kept-backup"), whole);
        EXPECT_TRUE(Shown("that content is kept in \"" + file + ".kept-backup\""))
            << ::testing::PrintToString(State.Dialogs.Shown);
        // Put back the company for nothing else to depend on this row.
        server.Connect();
        ASSERT_EQ(AddToDB(*MakeCompany("CMP-7", "Kept")), 0);
    }
}

#endif
