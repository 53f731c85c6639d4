// The profile locks of the main database: held by a transaction, waited for
// by another attachment up to the time-out, and the operations of the holder
// run inside the lock's transaction.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "server/core/unitAccountDB.h"
#include "server/core/unitAccountDBSchema.h"
#include "test_account_env.h"

namespace {

class AccountLockTest : public AccountDBTestBase {
protected:
    void SetUp() override {
        AccountDBTestBase::SetUp();
        path = FreshDatabase<TAccountDB>(dir, "main.rdb");
        ASSERT_EQ(holder.OpenDatabase(path), 0);
        ASSERT_EQ(other.OpenDatabase(path), 0);
        TDBProduct p;
        p.QX_ProductUIN = "PRD-1";
        p.QX_CompanyUIN = "CMP-1";
        p.QX_ProductRev = 1;
        holder.SetTransactionMode(0);
        holder.StartTransaction();
        ASSERT_EQ(holder.AddDBProductSmartStart(), 0);
        ASSERT_EQ(holder.AddDBProductSmart(&p), 0) << LogText();
        ASSERT_EQ(holder.CommitTransaction(), 0);
    }
    void TearDown() override {
        SetProfileLockTimeout(kDefaultProfileLockTimeout);
        AccountDBTestBase::TearDown();
    }

    // The product's revision as another attachment sees it committed.
    int32_t CommittedRevision() {
        TAccountDB reader;
        EXPECT_EQ(reader.OpenDatabase(path), 0);
        int32_t id = -1, rev = -1;
        EXPECT_EQ(reader.GetDBProductsRevisionInfo("PRD-1", id, rev), 0);
        return rev;
    }

    // Writes the product back at Rev inside whatever transaction runs.
    void WriteRevision(TAccountDB& DB, int32_t Rev) {
        TDBProductList list;
        ASSERT_EQ(DB.LoadDBProducts(&list, "PRD-1"), 0);
        ASSERT_EQ(list.GetCount(), 1);
        TDBProduct row = *list.Items(0);
        row.QX_ProductRev = Rev;
        ASSERT_EQ(DB.UpdateDBProduct(&row), 0) << LogText();
    }

    std::string path;
    TAccountDB holder, other;
};

TEST_F(AccountLockTest, SecondHolderWaitsForTheCommitAndSeesTheChange) {
    ASSERT_EQ(holder.LockProfiles({"P:PRD-1"}), 0) << LogText();
    EXPECT_TRUE(holder.ProfileLockHeld());
    WriteRevision(holder, 7);
    EXPECT_EQ(CommittedRevision(), 1) << "the change stays inside the lock's transaction";

    // Another key is free at once.
    ASSERT_EQ(other.LockProfiles({"P:PRD-2"}), 0);
    other.RollbackTransaction();

    // The same key waits until the holder commits, then reads its change:
    // the read-merge-write of the second holder starts from the first one's.
    auto waiter = std::async(std::launch::async, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = other.LockProfiles({"P:PRD-1"});
        int32_t id = -1, rev = -1;
        if (rc == 0) other.GetDBProductsRevisionInfo("PRD-1", id, rev);
        return std::make_tuple(rc, rev, std::chrono::steady_clock::now() - t0);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    ASSERT_EQ(holder.CommitTransaction(), 0);
    EXPECT_FALSE(holder.ProfileLockHeld());
    const auto [rc, rev, waited] = waiter.get();
    EXPECT_EQ(rc, 0) << LogText();
    EXPECT_EQ(rev, 7);
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_EQ(other.CommitTransaction(), 0);
    EXPECT_EQ(CommittedRevision(), 7);
}

TEST_F(AccountLockTest, TimeOutEndsInAFailureAndRollbackUndoesTheChange) {
    SetProfileLockTimeout(1);
    // Two keys, taken in order; the second one is busy.
    ASSERT_EQ(holder.LockProfiles({"P:PRD-2"}), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(other.LockProfiles({"P:PRD-1", "P:PRD-2"}), 6);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_FALSE(other.InTransaction()) << "a failed lock leaves no transaction running";
    EXPECT_NE(LogText().find("Profile lock not had within 1 s: P:PRD-2"), std::string::npos);

    // The first key was released with the failure; a rollback of a holder
    // drops what it changed under the lock.
    ASSERT_EQ(other.LockProfiles({"P:PRD-1"}), 0);
    WriteRevision(other, 9);
    other.RollbackTransaction();
    EXPECT_EQ(CommittedRevision(), 1);
    holder.RollbackTransaction();

    // A lock cannot be taken inside a running transaction.
    other.SetTransactionMode(0);
    other.StartTransaction();
    EXPECT_EQ(other.LockProfiles({"P:PRD-1"}), 5);
    other.RollbackTransaction();
}

TEST_F(AccountLockTest, DatabaseWithoutTheLockTableGetsItWhenOpened) {
    holder.CloseDatabase();
    other.CloseDatabase();
    RunSchemaOn(path, {std::string("DROP TABLE ") + kProfileLockTable});
    TAccountDB old;
    ASSERT_EQ(old.OpenDatabase(path), 0);
    EXPECT_NE(LogText().find("the profile lock table is ready"), std::string::npos);
    EXPECT_EQ(old.LockProfiles({"C:CMP-1"}), 0) << LogText();
    EXPECT_EQ(old.CommitTransaction(), 0);
    // Opening it again finds the table and logs nothing.
    TAccountDB again;
    ASSERT_EQ(again.OpenDatabase(path), 0);
    EXPECT_EQ(LogText(), "");
}

}  // namespace
