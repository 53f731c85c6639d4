// TAccountDBPS against a real profile-section database file.
#include "server/core/unitAccountDBPS.h"

#include "test_account_env.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

// Checks sections, field rows, change stamps, deletes, transactions and failure codes through real
// connections to a copied database. SetUp opens the copy in db, and tests that need a second
// attachment open another object on the same path. A field write follows a fixed order: set the
// mode, start the transaction, call the matching Start method, write the rows, then commit or roll
// back. Reads go through Rows or a list and start a transaction of their own, so they come after
// the commit. The captured log is shared by the process and emptied whenever it is read.
class AccountDBPSTest : public AccountDBTestBase {
protected:
    void SetUp() override {
        AccountDBTestBase::SetUp();
        path = FreshDatabase<TAccountDBPS>(dir, "cmp-a.cdb");
        ASSERT_EQ(db.OpenDatabase(path), 0);
        // Drops what setup has logged. The template database is created only by the first test
        // that needs it, so without this the exact log comparisons would depend on test order.
        Log();
    }

    int32_t Section(const std::string& Name) {
        TDBProfileSections s;
        s.Name = Name;
        // The streamed LogText runs only when the check fails, so a passing call leaves the
        // captured log untouched for later checks.
        EXPECT_EQ(db.FindDBProfileSectionsWithAdd(&s, true), 0) << LogText();
        return s.ID;
    }

    // Writes fields of one section of a product in the executor's order.
    void WriteProduct(int32_t ProductID, int32_t SectionID,
                      const std::vector<std::pair<std::string, std::string>>& F) {
        db.SetTransactionMode(0);
        db.StartTransaction();
        // This must succeed before the first row: a write without it returns 5, as
        // FieldWriteFailuresAndLogLines shows. A failing ASSERT leaves only this helper, skipping
        // the commit while the calling test carries on.
        ASSERT_EQ(db.UpdateDBPSProductWithAddSmartStart(), 0);
        for (const auto& [name, value] : F) {
            TDBPSProduct row;
            row.ProductID = ProductID;
            row.SectionID = SectionID;
            row.FieldName = name;
            row.FieldValue = value;
            ASSERT_EQ(db.UpdateDBPSProductWithAddSmart(&row), 0) << LogText();
        }
        db.CommitTransaction();
    }

    std::vector<TDBPSProduct> Rows(int32_t ProductID, int32_t MinTStamp) {
        TDBPSProductList l;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed load the caller still gets whatever the list holds.
        EXPECT_EQ(db.LoadDBPSProducts(&l, ProductID, MinTStamp), 0);
        std::vector<TDBPSProduct> out;
        for (int i = 0; i < l.GetCount(); ++i) {
            TDBPSProduct r;
            // Copies the row out, since the list is destroyed when this function returns.
            r.Assign(l.Items(i));
            out.push_back(r);
        }
        return out;
    }

    std::string path;
    TAccountDBPS db;
};

TEST_F(AccountDBPSTest, CreateLogsAndRefusesExistingFile) {
    TAccountDBPS other;
    EXPECT_EQ(other.CreateDatabase(path), 1);
    // The refused attempt has already logged its line. Reading the log here also empties it,
    // before the second creation adds its own.
    EXPECT_EQ(Log(), std::vector<std::string>{"Creating DB..."});
    EXPECT_EQ(other.CreateDatabase(dir.File("new.cdb")), 0);
}

TEST_F(AccountDBPSTest, SectionsAreFoundOrAdded) {
    EXPECT_EQ(Section("Site A"), 1);
    EXPECT_EQ(Section("Site \"B\"\r\n"), 2);
    // The repeated name gets its first ID back and adds no row, which is why the list below holds
    // two sections and not three.
    EXPECT_EQ(Section("Site A"), 1);
    TDBProfileSectionsList l;
    ASSERT_EQ(db.LoadDBProfileSectionss(&l, true), 0);
    ASSERT_EQ(l.GetCount(), 2);
    EXPECT_EQ(l.Items(1)->Name, "Site \"B\"\r\n");
    EXPECT_EQ(l.Items(1)->ID, 2);
}

TEST_F(AccountDBPSTest, FieldRowsAndChangeCounter) {
    const int32_t s1 = Section("S1"), s2 = Section("S2");
    WriteProduct(7, s1, {{"Name", "one"}, {"Desc", "line\r\n\"two\""}});
    WriteProduct(7, s2, {{"Name", "other section"}});
    WriteProduct(8, s1, {{"Name", "product 8"}});
    auto all = Rows(7, -1);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].FieldValue, "line\r\n\"two\"");
    EXPECT_EQ(all[0].TStamp, 1);
    // Stamps come from one counter shared by all products: product 7 takes 1 and 2 in the first
    // section and 3 in the second, then product 8 takes 4.
    EXPECT_EQ(all[2].TStamp, 3);
    EXPECT_EQ(Rows(7, 0).size(), 3u);
    // A minimum far above the counter's current value returns all the rows, just as -1 and 0 do,
    // rather than none.
    EXPECT_EQ(Rows(7, 2147000000).size(), 3u);

    // The same value again: still one row, with a new stamp.
    WriteProduct(7, s1, {{"Name", "one"}});
    auto changed = Rows(7, 4);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].ID, all[0].ID);
    // Product 8 holds stamp 4, so the rewrite gets 5 although product 7's own highest stamp was 3.
    EXPECT_EQ(changed[0].TStamp, 5);
    EXPECT_EQ(Rows(7, -1).size(), 3u);
    EXPECT_EQ(Rows(7, 1).size(), 3u);
    // The minimum is exclusive. The rows now carry 5, 2 and 3, so a minimum of 1 passes all three,
    // while 2 drops the row stamped 2.
    EXPECT_EQ(Rows(7, 2).size(), 2u);

    // A name is stored whole or refused, never cut: names that agree in
    // their first 16 escaped bytes would share one row. 16 bytes once
    // escaped fit; one more, or an escape that makes 15 characters 17
    // bytes, is refused and named.
    WriteProduct(9, s1, {{"ABCDEFGHIJKLMNOP", "a"}});
    ASSERT_EQ(Rows(9, -1).size(), 1u);
    for (const std::string name : {"ABCDEFGHIJKLMNOP-1", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMN$"}) {
        // Clears the refusal of the previous pass, so that the checks below can only be met by
        // this name's own refusal.
        db.ClearRefusal();
        db.SetTransactionMode(0);
        db.StartTransaction();
        ASSERT_EQ(db.UpdateDBPSProductWithAddSmartStart(), 0);
        TDBPSProduct row;
        row.ProductID = 9;
        row.SectionID = s1;
        row.FieldName = name;
        row.FieldValue = "b";
        EXPECT_EQ(db.UpdateDBPSProductWithAddSmart(&row), 5) << name;
        db.RollbackTransaction();
        // Read after the rollback on purpose: the refusal details outlive the transaction that was
        // undone.
        EXPECT_EQ(db.Refusal().Field, name);
        EXPECT_EQ(db.Refusal().Limit, 16);
    }
    auto kept = Rows(9, -1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].FieldName, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(kept[0].FieldValue, "a");
    EXPECT_EQ(LogText().find("cut to 16"), std::string::npos);

    // A value is stored whole or refused, never cut.
    WriteProduct(10, s1, {{"Long", std::string(2997, 'x') + "\""}});
    // The value is 2998 characters long and ends in a quote, so losing even its last character
    // would fail the comparison.
    auto longRow = Rows(10, -1);
    ASSERT_EQ(longRow.size(), 1u);
    EXPECT_EQ(longRow[0].FieldValue, std::string(2997, 'x') + "\"");
}

TEST_F(AccountDBPSTest, CompanyRowsAndDeletes) {
    const int32_t s = Section("S");
    db.SetTransactionMode(0);
    db.StartTransaction();
    ASSERT_EQ(db.UpdateDBPSCompanyWithAddSmartStart(), 0);
    // Company 1 is written twice to the same section and field. The second write restamps the one
    // row from 1 to 2, and company 2 then takes 3.
    for (int cid : {1, 1, 2}) {
        TDBPSCompany row;
        row.CompanyID = cid;
        row.SectionID = s;
        row.FieldName = "F";
        row.FieldValue = "v" + std::to_string(cid);
        ASSERT_EQ(db.UpdateDBPSCompanyWithAddSmart(&row), 0);
    }
    db.CommitTransaction();
    TDBPSCompanyList l;
    ASSERT_EQ(db.LoadDBPSCompanySectionsByCompanyID(&l, 1, -1), 0);
    ASSERT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.Items(0)->TStamp, 2);
    // Loads append to the list without clearing it. The minimum equals the row's stamp, so nothing
    // qualifies and the count stays at the 1 from the first load.
    ASSERT_EQ(db.LoadDBPSCompanySectionsByCompanyID(&l, 1, 2), 0);
    EXPECT_EQ(l.GetCount(), 1);  // nothing newer appended

    EXPECT_EQ(db.DeleteDBPSCompany(1, true), 0);
    EXPECT_EQ(db.DeleteDBPSProductFields(42, true), 0);  // no rows: still done
    TDBPSCompanyList after;
    db.LoadDBPSCompanySectionsByCompanyID(&after, 1, -1);
    EXPECT_EQ(after.GetCount(), 0);
    db.LoadDBPSCompanySectionsByCompanyID(&after, 2, -1);
    EXPECT_EQ(after.GetCount(), 1);
    TDBProfileSectionsList sections;
    db.LoadDBProfileSectionss(&sections, true);
    EXPECT_EQ(sections.GetCount(), 1);  // section names stay
}

TEST_F(AccountDBPSTest, FieldWriteFailuresAndLogLines) {
    // Not prepared: the write fails with 5 and logs name and message.
    TDBPSProduct row;
    db.StartTransaction();
    EXPECT_EQ(db.UpdateDBPSProductWithAddSmart(&row), 5);
    db.RollbackTransaction();
    auto log = Log();
    // ASSERT on the size, because the next line indexes the vector and must not run on an empty
    // one.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "UpdateDBPSProductWithAddSmart");

    // A section name of more than 16 bytes of UIN fails the find.
    TDBProfileSections s;
    s.Name = "S";
    // Seventeen characters, one more than fits.
    s.UIN = "0123456789ABCDEFG";
    EXPECT_EQ(db.FindDBProfileSectionsWithAdd(&s, true), 5);
    log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "  Query Failed: EXECUTE PROCEDURE FIND_DBPROFILESECTIONS_WA(?UIN, ?Name)");
}

TEST_F(AccountDBPSTest, ConcurrentWritesOfOneRowDoNotWait) {
    const int32_t s = Section("S");
    WriteProduct(1, s, {{"F", "start"}});
    TAccountDBPS other;
    ASSERT_EQ(other.OpenDatabase(path), 0);

    db.SetTransactionMode(0);
    db.StartTransaction();
    ASSERT_EQ(db.UpdateDBPSProductWithAddSmartStart(), 0);
    TDBPSProduct row;
    row.ProductID = 1;
    row.SectionID = s;
    row.FieldName = "F";
    row.FieldValue = "mine";
    // This write stays uncommitted until near the end of the test, so the row is held against the
    // other connection.
    ASSERT_EQ(db.UpdateDBPSProductWithAddSmart(&row), 0);

    other.SetTransactionMode(0);
    other.StartTransaction();
    ASSERT_EQ(other.UpdateDBPSProductWithAddSmartStart(), 0);
    row.FieldValue = "theirs";
    // Both connections run on this one thread, so a write that waited for the commit would hang
    // the test: the commit comes only further down.
    EXPECT_EQ(other.UpdateDBPSProductWithAddSmart(&row), 5);  // at once, not after a wait
    other.RollbackTransaction();

    // A snapshot reader sees the committed state while the write is open.
    TDBPSProductList before;
    ASSERT_EQ(other.LoadDBPSProducts(&before, 1, -1), 0);
    ASSERT_EQ(before.GetCount(), 1);
    EXPECT_EQ(before.Items(0)->FieldValue, "start");
    // An operation with its own transaction neither joins nor ends the
    // running one.
    TDBPSProductList inside;
    EXPECT_EQ(db.LoadDBPSProducts(&inside, 1, -1), -1);
    EXPECT_EQ(inside.GetCount(), 0);
    // Appends a second row to the list, hence Items(1) below. It still reads "start", which shows
    // that the refused load on db did not commit the open write.
    ASSERT_EQ(other.LoadDBPSProducts(&before, 1, -1), 0);
    EXPECT_EQ(before.Items(1)->FieldValue, "start");
    db.StartTransaction();  // still running: nothing happens
    db.CommitTransaction();
    // Finding "mine" proves that the extra StartTransaction neither discarded the pending write
    // nor began a new transaction in its place.
    EXPECT_EQ(Rows(1, -1)[0].FieldValue, "mine");
}

TEST_F(AccountDBPSTest, ThreadsWriteTheirOwnProducts) {
    const int32_t s = Section("S");
    constexpr int kThreads = 4, kFields = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each thread opens its own TAccountDBPS. The index is captured by value because the loop goes
    // on changing it, while failures and path are shared by reference.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TAccountDBPS mine;
            if (mine.OpenDatabase(path) != 0) {
                ++failures;
                return;
            }
            mine.SetTransactionMode(0);
            mine.StartTransaction();
            if (mine.UpdateDBPSProductWithAddSmartStart() != 0) ++failures;
            for (int i = 0; i < kFields; ++i) {
                TDBPSProduct row;
                // Products 100 to 103, one per thread. Section and field names are the same in all
                // threads, so the product number alone keeps them from writing the same row.
                row.ProductID = 100 + t;
                row.SectionID = s;
                row.FieldName = "F" + std::to_string(i);
                row.FieldValue = "v";
                if (mine.UpdateDBPSProductWithAddSmart(&row) != 0) ++failures;
            }
            mine.CommitTransaction();
            TDBPSProductList l;
            if (mine.LoadDBPSProducts(&l, 100 + t, -1) != 0 || l.GetCount() != kFields) ++failures;
        });
    // Joining comes first, so that the failure count is final and the threads' commits are done
    // before db reads the rows.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0) << LogText();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Rows(100 + t, -1).size(), size_t(kFields));
}

TEST_F(AccountDBPSTest, EveryOperationReportsItsFailureCode) {
    // With the database closed, the calls in the table below have no connection to work on and
    // must fail.
    db.CloseDatabase();
    TDBProfileSections section;
    TDBProfileSectionsList sl;
    TDBPSCompany cr;
    TDBPSProduct pr;
    TDBPSCompanyList cl;
    TDBPSProductList pl;
    // The expected codes fall into two groups: loads and deletes return -1, while the section
    // find, the Start calls, the row writes and ExecSQL return 5.
    const struct {
        const char* Name;
        std::function<int()> Call;
        int Code;
    } cases[] = {
        {"LoadDBProfileSectionss", [&] { return db.LoadDBProfileSectionss(&sl, true); }, -1},
        {"FindDBProfileSectionsWithAdd",
         [&] { return db.FindDBProfileSectionsWithAdd(&section, true); }, 5},
        {"UpdateDBPSCompanyWithAddSmartStart",
         [&] { return db.UpdateDBPSCompanyWithAddSmartStart(); }, 5},
        {"UpdateDBPSCompanyWithAddSmart", [&] { return db.UpdateDBPSCompanyWithAddSmart(&cr); }, 5},
        {"UpdateDBPSProductWithAddSmartStart",
         [&] { return db.UpdateDBPSProductWithAddSmartStart(); }, 5},
        {"UpdateDBPSProductWithAddSmart", [&] { return db.UpdateDBPSProductWithAddSmart(&pr); }, 5},
        {"LoadDBPSCompanySectionsByCompanyID",
         [&] { return db.LoadDBPSCompanySectionsByCompanyID(&cl, 1, 0); }, -1},
        {"LoadDBPSProducts", [&] { return db.LoadDBPSProducts(&pl, 1, 0); }, -1},
        {"DeleteDBPSCompany", [&] { return db.DeleteDBPSCompany(1, true); }, -1},
        {"DeleteDBPSProductFields", [&] { return db.DeleteDBPSProductFields(1, true); }, -1},
        {"DeleteDatabase", [&] { return db.DeleteDatabase(); }, -1},
        {"ExecSQL", [&] { return db.ExecSQL({"SELECT 1 FROM RDB$DATABASE"}, 0); }, 5},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(k.Call(), k.Code) << k.Name;
        // Log() empties the capture on each pass, so an operation cannot pass on lines left by the
        // one before it.
        EXPECT_FALSE(Log().empty()) << k.Name << " logged nothing";
    }
    EXPECT_EQ(db.OpenDatabase(dir.File("none.cdb")), TAccountDBBase::kOpenFailedForGood);
}

TEST_F(AccountDBPSTest, DeleteDatabase) {
    TAccountDBPS closed;
    // This object was never opened, so there is nothing to delete: the call returns -1 and logs
    // its own name first.
    EXPECT_EQ(closed.DeleteDatabase(), -1);
    EXPECT_EQ(Log()[0], "DeleteDatabase");
    EXPECT_EQ(db.DeleteDatabase(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(db.IsConnected());
}

}  // namespace
