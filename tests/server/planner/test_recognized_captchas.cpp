// The recognised-captcha record and database on real files.
#include "server/planner/unitRecognizedCaptchasDB.h"
#include "server/planner/unitRecognizedCaptchasDBProviders.h"

#include "base/unitMemoryStream.h"
#include "platform/rtl/SysUtils.h"
#include "tests/server/core/test_account_env.h"

namespace {

// Fixture that gives each test a fresh database file, opened through db. The path is kept so that
// a test can open a second connection or a provider on the same file.
class CaptchaDBTest : public AccountDBTestBase {
protected:
    void SetUp() override {
        AccountDBTestBase::SetUp();
        path = FreshDatabase<TRecognizedCaptchasDB>(dir, "c.rdb");
        ASSERT_EQ(db.OpenDatabase(path), 0);
    }
    void TearDown() override {
        // Closed before the base class cleans up, so that db no longer holds the file then.
        db.CloseDatabase();
        AccountDBTestBase::TearDown();
    }
    int32_t Add(int32_t Planner, double Created, const std::string& Value = "v") {
        TRecognizedCaptchas c;
        c.PlannerID = Planner;
        c.Created = Created;
        c.Value = Value;
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a function that returns the ID.
        EXPECT_EQ(db.AddRecognizedCaptchas(c, true), 0);
        return c.ID;
    }
    std::string path;
    TRecognizedCaptchasDB db;
};

TEST(RecognizedCaptchas, StreamAndClear) {
    TRecognizedCaptchas c;
    c.Value = "AB";
    EXPECT_EQ(c.GetStreamSize(), 57);
    c.ID = 4;
    c.PlannerID = 3;
    c.Captcha = "x";
    c.Clear();
    // The two numbers clear differently: ID goes to -1, PlannerID to 0.
    EXPECT_EQ(c.ID, -1);
    EXPECT_EQ(c.PlannerID, 0);
    EXPECT_EQ(c.Captcha, "");
    EXPECT_EQ(c.Value, "");
}

TEST_F(CaptchaDBTest, ValuesAreEncodedCutAndReadBack) {
    TRecognizedCaptchas c;
    // A bare apostrophe would end an SQL string, so this value comes back whole only if it is
    // encoded on the way.
    c.Value = "it's";
    c.Captcha = std::string(20000, 'z');
    c.Created = Now();
    ASSERT_EQ(db.AddRecognizedCaptchas(c, true), 0);
    EXPECT_EQ(c.ID, 1);
    TRecognizedCaptchas back;
    back.ID = 1;
    ASSERT_EQ(db.LoadRecognizedCaptchas(back), 0);
    EXPECT_EQ(back.Value, "it's");
    // The 20000 letters were cut to 16000 without an error; the add above returned 0.
    EXPECT_EQ(back.Captcha.size(), 16000u);
    TRecognizedCaptchas missing;
    missing.ID = 99;
    missing.Value = "kept";
    // A missing row is no failure and leaves the record as it was, so a caller cannot tell from
    // the 0 that anything was loaded.
    EXPECT_EQ(db.LoadRecognizedCaptchas(missing), 0);
    EXPECT_EQ(missing.Value, "kept");

    c.Value = "new";
    ASSERT_EQ(db.UpdateRecognizedCaptchas(c, true), 0);
    ASSERT_EQ(db.LoadRecognizedCaptchas(back), 0);
    EXPECT_EQ(back.Value, "new");
}

TEST_F(CaptchaDBTest, FetchTakesOnlyTheRowsItRead) {
    Add(7, Now());
    Add(7, Now());
    Add(8, Now());

    // A row of planner 7 that another connection is storing right now.
    TRecognizedCaptchasList l;
    {
        // Its transaction stays open during the first fetch, so the late row exists but db cannot
        // see it yet.
        TFIBSideConnection other(path);
        other.Tr.StartTransaction();
        other.Q.SetSQL(
            "EXECUTE PROCEDURE ADD_RECOGNIZEDCAPTCHAS('', CURRENT_TIMESTAMP, 7, 0, 'late', 'v')");
        other.Q.ExecQuery();

        // Fetching reads a planner's rows and removes them. A removal by planner number alone
        // could reach rows that were never returned, which is what the late row tests.
        ASSERT_EQ(db.FetchRecognizedCaptchas(7, l), 0);
        EXPECT_EQ(l.GetCount(), 2);
        // Committed only after the fetch, so the row first becomes visible to the next one.
        other.Tr.Commit();
    }

    l.Clear();
    ASSERT_EQ(db.FetchRecognizedCaptchas(7, l), 0);
    ASSERT_EQ(l.GetCount(), 1);  // the late row was kept
    EXPECT_EQ(l.Items(0)->Captcha, "late");
    l.Clear();
    ASSERT_EQ(db.FetchRecognizedCaptchas(7, l), 0);
    EXPECT_EQ(l.GetCount(), 0);
    ASSERT_EQ(db.LoadRecognizedCaptchases(l), 0);
    EXPECT_EQ(l.GetCount(), 1);  // planner 8's
}

TEST_F(CaptchaDBTest, OldRowsGoAtMidnightAndDeletesTakeNumbers) {
    // Date() is today's midnight and 1.0 / 1440 is one minute of a day.
    const double today = Date();
    Add(1, today - 1.0 / 1440);  // yesterday 23:59
    // Stored exactly at midnight, this row stays: only earlier ones are old.
    const int32_t keep = Add(1, today);
    ASSERT_EQ(db.ClearOldRecognizedCaptchases(), 0);
    TRecognizedCaptchasList l;
    ASSERT_EQ(db.LoadRecognizedCaptchases(l), 0);
    ASSERT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.Items(0)->ID, keep);

    const int32_t a = Add(2, today), b = Add(2, today);
    // An empty list succeeds and deletes nothing; the row in keep is still counted at the end.
    EXPECT_EQ(db.DeleteRecognizedCaptchasByCSV("", true), 0);
    EXPECT_EQ(db.DeleteRecognizedCaptchasByCSV(std::to_string(a) + " OR 1=1", true), -1);
    ASSERT_EQ(db.DeleteRecognizedCaptchasByCSV(std::to_string(a) + "," + std::to_string(b), true),
              0);
    l.Clear();
    ASSERT_EQ(db.LoadRecognizedCaptchases(l), 0);
    EXPECT_EQ(l.GetCount(), 1);
    ASSERT_EQ(db.ClearRecognizedCaptchases(true), 0);
}

TEST_F(CaptchaDBTest, TheProviderClearsOldRowsWhenItConnects) {
    Add(1, Date() - 2);
    Add(1, Now());
    // Closed so that the provider makes its own connection, which is when the old rows are
    // cleared.
    db.CloseDatabase();
    TRecognizedCaptchasDBDirect p;
    TRecognizedCaptchasList l;
    EXPECT_EQ(p.LoadRecognizedCaptchasesList(l), -1);
    EXPECT_EQ(p.LastError, "DatabasePath not specified");
    p.SetOptions("RecognizedCaptchasDBPath=" + path + "\r\n");
    ASSERT_EQ(p.LoadRecognizedCaptchasesList(l), 0);
    // The row from two days ago went during the connect; today's is left.
    EXPECT_EQ(l.GetCount(), 1);
    // Rows stored while connected stay until the next connect.
    TRecognizedCaptchas old;
    old.Created = Date() - 2;
    ASSERT_EQ(p.AddRecognizedCaptchas(old), 0);
    l.Clear();
    ASSERT_EQ(p.LoadRecognizedCaptchasesList(l), 0);
    // Today's row and the old one just added: loading over an open connection clears nothing.
    EXPECT_EQ(l.GetCount(), 2);

    // A missing local file is created with the schema.
    p.SetOptions("RecognizedCaptchasDBPath=" + dir.File("fresh.rdb") + "\r\n");
    l.Clear();
    ASSERT_EQ(p.LoadRecognizedCaptchasesList(l), 0);
    // The load succeeds with no rows, so the table was made along with the file.
    EXPECT_EQ(l.GetCount(), 0);
}

}  // namespace
