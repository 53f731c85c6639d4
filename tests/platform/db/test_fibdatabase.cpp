/*
 * Runs the database layer against the embedded engine, and checks its text helpers on strings
 * alone. The fixture gives a test its own folder, one connection, one transaction and one query;
 * CreateDB makes the file and ties the three objects together, so it has to come before Exec or
 * other use of them. From there the path is to start the transaction, set the SQL, fill parameters
 * by name, execute, read fields and commit. Errors come back as EFIBError with an SQL code and
 * message. The engine's folders, the environment variables and the signal mask belong to the
 * process, so tests touching them affect those that follow.
 */
#include "platform/db/FIBDatabase.h"
#include "platform/db/FIBEngine.h"

#include "FIBTestEnv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

class FIBTest : public ::testing::Test {
protected:
    // The engine's folders must be set before its first call. The set-up keeps its folder in a
    // static, so repeating it for a later test changes nothing.
    void SetUp() override { FIBTestEngineSetup(); }

    // Creates a database with the given dialect and binds tr and q to it.
    void CreateDB(int Dialect = 3) {
        db.SetDBName(dir.File("t.fdb"));
        // Login entries are accepted in this quoted form as well as in the "user_name=" form used
        // further down.
        db.DBParams() = {"USER \"SYSDBA\"", "PASSWORD \"x\""};
        db.SetSQLDialect(Dialect);
        db.CreateDatabase();
        tr.SetDefaultDatabase(&db);
        db.SetDefaultTransaction(&tr);
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
    }

    // Runs one statement in a transaction of its own and commits it, so other transactions can see
    // the result. If ExecQuery throws, Commit is skipped and tr stays active. Afterwards q still
    // holds the statement, which matters where prepared statements are counted.
    void Exec(const std::string& Sql) {
        tr.StartTransaction();
        q.SetSQL(Sql);
        q.ExecQuery();
        tr.Commit();
    }

    // Members are destroyed in reverse order: the query, the transaction and the database go
    // before the folder that holds the file. Keep dir first.
    TTempDir dir;
    TFIBDatabase db;
    TFIBTransaction tr;
    TFIBQuery q;
};

// Names come back in upper case, one entry per placeholder in order of appearance: "X(?UIN, ?Uin,
// ?)" gives UIN, UIN and an empty name for the bare mark. Quoted text and comments pass through
// untouched, even when a quote is never closed.
TEST(FIBTranslateParams, NamesOutsideQuotesAndComments) {
    struct Case {
        const char* In;
        const char* Out;
        std::vector<std::string> Names;
    } cases[] = {
        {"SELECT * FROM T WHERE A=?a AND B=:Bee",
         "SELECT * FROM T WHERE A=? AND B=?",
         {"A", "BEE"}},
        {"X(?UIN, ?Uin, ?)", "X(?, ?, ?)", {"UIN", "UIN", ""}},
        {"SELECT '?no :no' FROM T WHERE C=\"?x\"", "SELECT '?no :no' FROM T WHERE C=\"?x\"", {}},
        {"SELECT 'it''s ?x' , ?y FROM T", "SELECT 'it''s ?x' , ? FROM T", {"Y"}},
        {"A -- ?c\n/* :d */ ?e", "A -- ?c\n/* :d */ ?", {"E"}},
        {"unterminated '?x", "unterminated '?x", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(FIBTranslateParams(c.In, names), c.Out) << c.In;
        EXPECT_EQ(names, c.Names) << c.In;
    }
}

// A colon alone does not make a path remote: one after a leading slash or after a single drive
// letter still leaves it local, while "dbhost:" or "dbhost/3051:" in front of the path makes it
// remote.
TEST(FIBEngine, RemotePathRule) {
    EXPECT_FALSE(FIBIsRemotePath("/var/lib/x/main.rdb"));
    EXPECT_FALSE(FIBIsRemotePath("/var/lib/a:b/main.rdb"));
    EXPECT_FALSE(FIBIsRemotePath("C:\\data\\main.rdb"));
    EXPECT_FALSE(FIBIsRemotePath("main.rdb"));
    EXPECT_TRUE(FIBIsRemotePath("dbhost:/srv/main.rdb"));
    EXPECT_TRUE(FIBIsRemotePath("dbhost/3051:/srv/main.rdb"));
}

TEST(FIBEngine, FoldersKeepUserSetting) {
    TTempDir d;
    const std::string before = std::getenv("FIREBIRD_LOCK") ? std::getenv("FIREBIRD_LOCK") : "";
    FIBTestEngineSetup();
    // Copied into a string because the pointer getenv returns may not survive a later change to
    // the environment.
    const std::string lock = std::getenv("FIREBIRD_LOCK");
    EXPECT_TRUE(FIBSetEngineFolders(d.Path().string()));
    EXPECT_EQ(std::getenv("FIREBIRD_LOCK"), lock);
    // Folders already set win: the second call succeeds, yet leaves the variable alone and creates
    // nothing below the new folder.
    EXPECT_FALSE(std::filesystem::exists(d.Path() / "fblock"));
}

TEST(FIBEngine, BlockedSignalIsTakenBySigwait) {
    sigset_t old;
    // With a null new set this only reads the current mask, which is put back at the end so that
    // later tests do not inherit blocked signals.
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    FIBBlockTerminationSignals();
    // Started after the signals are blocked, because a new thread inherits its creator's mask. A
    // blocked SIGTERM stays pending, so it does not matter whether it is sent before or after this
    // thread begins to wait.
    std::thread waiter([] { EXPECT_EQ(FIBWaitTerminationSignal(), SIGTERM); });
    ::kill(::getpid(), SIGTERM);
    waiter.join();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(FIBTest, CreateRefusesExistingFileAndOpenMissingFails) {
    CreateDB();
    db.Close();
    TFIBDatabase again;
    again.SetDBName(dir.File("t.fdb"));
    again.DBParams() = {"user_name=SYSDBA", "password=x"};
    EXPECT_THROW(again.CreateDatabase(), EFIBError);
    EXPECT_FALSE(again.Connected());
    // The refused creation leaves both the existing file and this object usable: the same object
    // now opens that file.
    again.Open();
    EXPECT_TRUE(again.Connected());

    TFIBDatabase missing;
    missing.SetDBName(dir.File("none.fdb"));
    missing.DBParams() = {"user_name=SYSDBA", "password=x"};
    try {
        missing.Open();
        FAIL() << "opened a missing file";
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find("none.fdb"), std::string::npos) << e.what();
        EXPECT_NE(e.GDSCode(), 0);
    }
}

TEST_F(FIBTest, DatabaseDialectFollowsSetting) {
    for (int dialect : {1, 3}) {
        // Declared before the database so that the folder is removed only after the connection
        // object is gone.
        TTempDir d;
        TFIBDatabase x;
        TFIBTransaction t;
        TFIBQuery r;
        x.SetDBName(d.File("d.fdb"));
        x.DBParams() = {"user_name=SYSDBA"};
        x.SetSQLDialect(dialect);
        x.CreateDatabase();
        t.SetDefaultDatabase(&x);
        r.SetDatabase(&x);
        r.SetTransaction(&t);
        t.StartTransaction();
        // Asks the engine which dialect the new database has, rather than trusting the value held
        // by the object.
        r.SetSQL("SELECT MON$SQL_DIALECT FROM MON$DATABASE");
        r.ExecQuery();
        EXPECT_EQ(r.Fields(0).AsInteger(), dialect);
        t.Commit();
    }
}

TEST_F(FIBTest, ValuesRoundTripBothWays) {
    CreateDB(3);
    Exec(
        "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(10), TS TIMESTAMP, B BLOB SUB_TYPE 0, "
        "N NUMERIC(9,2), D DOUBLE PRECISION, BIG BIGINT)");

    std::string blob(100000, '\0');
    // 7 is odd, so i * 7 modulo 256 runs through all 256 byte values, zero included. At 100000
    // bytes the value is also too long for a single blob segment, whose length is a 16-bit number.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 7);
    // Dates are days counted from 1899-12-30 with the time as a fraction: 46000 is 2025-12-09, .5
    // is noon and 1/86400 adds one second, hence the text "2025-12-09 12:00:01" expected below.
    const double when = 46000.5 + 1.0 / 86400;  // a date with one second past noon

    tr.StartTransaction();
    q.SetSQL(
        "INSERT INTO T (ID, NAME, TS, B, N, D, BIG) VALUES (?ID, ?Name, ?At, ?B, ?N, ?D, ?Big)");
    q.ParamByName("id").SetAsInteger(1);
    q.ParamByName("NAME").SetAsString("ab\"c'");
    q.ParamByName("at").SetAsDateTime(when);
    q.ParamByName("b").SetAsString(blob);
    q.ParamByName("n").SetAsString("12.34");
    q.ParamByName("d").SetAsDouble(0.25);
    // 2 to the power of 40 does not fit in 32 bits, so a narrowing on the way in or out would
    // show.
    q.ParamByName("big").SetAsInt64(int64_t(1) << 40);
    q.ExecQuery();
    EXPECT_EQ(q.RowsAffected(), 1);
    // Runs the same statement again without setting its SQL anew; parameters can be refilled
    // between executions.
    q.ParamByName("id").SetAsInteger(2);
    for (const char* n : {"name", "at", "b", "n", "d", "big"}) q.ParamByName(n).SetNull();
    q.ExecQuery();
    tr.Commit();

    tr.StartTransaction();
    q.SetSQL("SELECT ID, NAME, TS, B, N, D, BIG FROM T ORDER BY ID");
    q.ExecQuery();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.FieldByName("id").AsInteger(), 1);
    EXPECT_EQ(q.FieldByName("NAME").AsString(), "ab\"c'");
    // The tolerance is in days: 1e-9 is about 0.09 milliseconds.
    EXPECT_NEAR(q.FieldByName("TS").AsDateTime(), when, 1e-9);
    EXPECT_EQ(q.FieldByName("TS").AsString(), "2025-12-09 12:00:01");
    EXPECT_EQ(q.FieldByName("B").AsString(), blob);
    EXPECT_DOUBLE_EQ(q.FieldByName("N").AsDouble(), 12.34);
    EXPECT_DOUBLE_EQ(q.FieldByName("D").AsDouble(), 0.25);
    EXPECT_EQ(q.FieldByName("BIG").AsInt64(), int64_t(1) << 40);
    q.Next();
    ASSERT_FALSE(q.Eof());
    // Starts at 1 because column 0, ID, is NOT NULL and holds 2. A null field reads as an empty
    // string or 0, so only IsNull tells it from a real empty or zero value.
    for (int i = 1; i < q.FieldCount(); ++i) {
        EXPECT_TRUE(q.Fields(i).IsNull()) << i;
        EXPECT_EQ(q.Fields(i).AsString(), "");
        EXPECT_EQ(q.Fields(i).AsInteger(), 0);
    }
    q.Next();
    EXPECT_TRUE(q.Eof());
    tr.Commit();
}

TEST_F(FIBTest, OverlongVarcharParameterIsRefused) {
    CreateDB(1);
    Exec("CREATE TABLE T (NAME VARCHAR(5))");
    Exec("CREATE PROCEDURE P (S VARCHAR(5)) AS BEGIN INSERT INTO T VALUES (:S); END");
    // The width has to hold both for a column and for a procedure's argument. Five bytes fit
    // exactly; the sixth must raise an error instead of being cut off.
    for (const char* sql : {"INSERT INTO T VALUES (?S)", "EXECUTE PROCEDURE P(?S)"}) {
        tr.StartTransaction();
        q.SetSQL(sql);
        q.ParamByName("S").SetAsString("12345");
        EXPECT_NO_THROW(q.ExecQuery()) << sql;
        q.ParamByName("S").SetAsString("123456");
        try {
            q.ExecQuery();
            ADD_FAILURE() << "accepted 6 bytes for a width of 5: " << sql;
        } catch (const EFIBError& e) {
            EXPECT_EQ(e.SQLCode(), -802);
        }
        // The refused execution does not end the transaction, so the commit still stores the row
        // accepted before it.
        tr.Commit();
    }
    tr.StartTransaction();
    q.SetSQL("SELECT COUNT(*) FROM T");
    q.ExecQuery();
    // One accepted row from each of the two statements; the refused ones left nothing behind.
    EXPECT_EQ(q.Fields(0).AsInteger(), 2);
    tr.Commit();
}

TEST_F(FIBTest, EngineErrorsCarryMessageAndSqlCode) {
    CreateDB(3);
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)");
    tr.StartTransaction();
    q.SetSQL("SELECT * FROM NO_SUCH_TABLE");
    try {
        q.ExecQuery();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_EQ(e.SQLCode(), -204);
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    }
    // Uses the transaction in which the previous statement failed: an error in one statement
    // leaves it active.
    q.SetSQL("INSERT INTO T VALUES (1)");
    q.ExecQuery();
    try {
        // Executing the same text a second time inserts the same key again.
        q.ExecQuery();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_EQ(e.SQLCode(), -803);  // duplicate key
    }
    tr.Rollback();
    EXPECT_THROW(q.ExecQuery(), EFIBError);  // no active transaction
}

TEST_F(FIBTest, DialectOneProceduresGeneratorsAndTerminators) {
    CreateDB(1);
    // Dialect 1 reads double-quoted text as a string literal; statements may
    // end with "; ".
    Exec("CREATE GENERATOR G_ID; ");
    Exec("CREATE TABLE T (ID INT NOT NULL, S VARCHAR(20));");
    tr.StartTransaction();
    // The names with a colon in the body are the procedure's own variables and must reach the
    // engine as they stand, not be turned into parameters.
    q.SetSQL(
        "CREATE PROCEDURE ADD_T (SS VARCHAR(20)) RETURNS (SID INT) AS\n"
        "BEGIN\n  SID = GEN_ID(G_ID, 1);\n  INSERT INTO T (ID, S) VALUES (:SID, :SS);\nEND;");
    q.ExecQuery();
    tr.Commit();

    tr.StartTransaction();
    q.SetSQL("EXECUTE PROCEDURE ADD_T(?S)");
    q.ParamByName("S").SetAsString("one");
    q.ExecQuery();
    EXPECT_EQ(q.FieldByName("SID").AsInteger(), 1);
    q.ParamByName("S").SetAsString("two");
    q.ExecQuery();
    EXPECT_EQ(q.FieldByName("SID").AsInteger(), 2);
    q.SetSQL("SELECT ID FROM T WHERE S = \"two\"");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 2);
    tr.Commit();
    // A step of 0 reads the generator without moving it: the two calls of ADD_T left it at 2, and
    // a step of 5 then gives 7.
    EXPECT_EQ(db.Gen_Id("G_ID", 0), 2);
    EXPECT_EQ(db.Gen_Id("G_ID", 5), 7);
    // Text that is more than a plain generator name ends in an error.
    EXPECT_THROW(db.Gen_Id("G_ID) FROM RDB$DATABASE; --", 1), EFIBError);
}

TEST_F(FIBTest, ExecuteBlockKeepsItsVariables) {
    CreateDB(3);
    tr.StartTransaction();
    // Only ?X in the header is a parameter; :X in the body is the block's variable and has to
    // stay, so 21 goes in and 42 comes out.
    q.SetSQL(
        "EXECUTE BLOCK (X INTEGER = ?X) RETURNS (Y INTEGER) AS BEGIN Y = :X * 2; SUSPEND; END");
    q.ParamByName("X").SetAsInteger(21);
    q.ExecQuery();
    EXPECT_EQ(q.FieldByName("Y").AsInteger(), 42);
    tr.Commit();
    EXPECT_TRUE(db.TestConnected());
    db.Close();
    EXPECT_FALSE(db.TestConnected());
}

TEST_F(FIBTest, TransactionParameterSets) {
    CreateDB(3);
    Exec("CREATE TABLE T (ID INTEGER)");
    TFIBTransaction reader;
    reader.SetDefaultDatabase(&db);
    // Items may be written with or without the "isc_tpb_" prefix, even mixed in one list.
    reader.TRParams() = {"read", "isc_tpb_concurrency", "isc_tpb_nowait"};
    TFIBQuery rq;
    rq.SetDatabase(&db);
    rq.SetTransaction(&reader);
    // Has to start before the insert below, since a concurrency transaction sees the data as it
    // was when it began.
    reader.StartTransaction();

    tr.TRParams() = {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_rec_version",
                     "isc_tpb_nowait"};
    Exec("INSERT INTO T VALUES (1)");

    rq.SetSQL("SELECT COUNT(*) FROM T");
    rq.ExecQuery();
    EXPECT_EQ(rq.Fields(0).AsInteger(), 0);  // snapshot from before the insert
    rq.SetSQL("INSERT INTO T VALUES (2)");
    EXPECT_THROW(rq.ExecQuery(), EFIBError);  // read-only
    reader.Commit();

    reader.TRParams() = {"read", "read_committed", "isc_tpb_wait", "rec_version"};
    reader.StartTransaction();
    rq.SetSQL("SELECT COUNT(*) FROM T");
    rq.ExecQuery();
    // Read committed sees the row that the snapshot did not; the refused insert of 2 added none.
    EXPECT_EQ(rq.Fields(0).AsInteger(), 1);
    reader.Commit();

    // An unknown item makes the start fail, and no transaction is left open.
    reader.TRParams() = {"read", "no_such_item"};
    EXPECT_THROW(reader.StartTransaction(), EFIBError);
    EXPECT_FALSE(reader.InTransaction());
}

TEST_F(FIBTest, NoWaitWritersConflictInsteadOfBlocking) {
    CreateDB(3);
    Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
    Exec("INSERT INTO T VALUES (1, 0)");
    tr.TRParams() = {"write", "read_committed", "rec_version", "nowait"};
    TFIBTransaction other;
    other.SetDefaultDatabase(&db);
    other.TRParams() = tr.TRParams();
    TFIBQuery oq;
    oq.SetDatabase(&db);
    oq.SetTransaction(&other);

    // Left uncommitted so that the row stays locked while the other transaction tries to update
    // it. Both run on this thread, so a waiting update would never return: the commit that frees
    // the row comes later.
    tr.StartTransaction();
    q.SetSQL("UPDATE T SET V = 1 WHERE ID = 1");
    q.ExecQuery();
    other.StartTransaction();
    oq.SetSQL("UPDATE T SET V = 2 WHERE ID = 1");
    try {
        oq.ExecQuery();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_EQ(e.SQLCode(), -913);  // lock conflict, reported at once
    }
    other.Rollback();
    tr.Commit();
}

TEST_F(FIBTest, PreparedStatementsAreKeptPerTextAndReused) {
    CreateDB(3);
    Exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(10))");
    Exec("INSERT INTO T VALUES (1, 'one')");
    Exec("INSERT INTO T VALUES (2, 'two')");
    // The set-up statements may still be held, so the counts below are taken relative to this one.
    const size_t base = db.PreparedStatementCount();

    // One text, new values each time: one statement, the right rows.
    tr.StartTransaction();
    // The third value, 3, matches no row, so Eof is true at once and the expected name is empty.
    for (const auto& [id, name] : {std::pair{2, "two"}, {1, "one"}, {3, ""}}) {
        q.SetSQL("SELECT NAME FROM T WHERE ID = ?ID");
        q.ParamByName("ID").SetAsInteger(id);
        q.ExecQuery();
        EXPECT_EQ(q.Eof() ? "" : q.Fields(0).AsString(), name);
    }
    EXPECT_EQ(db.PreparedStatementCount(), base + 1);

    // Two queries of one text at once: each has a statement of its own.
    TFIBQuery other;
    other.SetDatabase(&db);
    other.SetTransaction(&tr);
    other.SetSQL("SELECT NAME FROM T WHERE ID = ?ID");
    other.ParamByName("ID").SetAsInteger(1);
    other.ExecQuery();
    // Runs while the other query's result is still open; sharing one statement would replace the
    // row that query is about to read.
    q.ParamByName("ID").SetAsInteger(2);
    q.ExecQuery();
    EXPECT_EQ(other.Fields(0).AsString(), "one");
    EXPECT_EQ(q.Fields(0).AsString(), "two");
    EXPECT_EQ(db.PreparedStatementCount(), base + 2);
    other.FreeHandle();
    q.FreeHandle();
    tr.Commit();

    // The kept statements are bounded; the least recently used go first.
    db.SetStatementCacheSize(2);
    // Lowering the limit takes effect at once, not at the next statement.
    EXPECT_EQ(db.PreparedStatementCount(), 2u);
    for (int i = 0; i < 5; ++i) {
        tr.StartTransaction();
        q.SetSQL("SELECT " + std::to_string(i) + " FROM T");
        q.ExecQuery();
        tr.Commit();
    }
    EXPECT_EQ(db.PreparedStatementCount(), 3u);  // two kept, one still with q
    // Hands the third statement back; the limit of two then forces one out, so the count falls
    // from 3 to 2.
    q.FreeHandle();
    EXPECT_EQ(db.PreparedStatementCount(), 2u);

    // A kept statement on T does not block a schema change of T.
    Exec("SELECT COUNT(*) FROM T");
    EXPECT_NO_THROW(Exec("DROP TABLE T"));
    q.FreeHandle();  // a schema statement is never kept
    // The schema change also dropped the statements kept from before it, otherwise two would
    // remain.
    EXPECT_EQ(db.PreparedStatementCount(), 0u);
    db.Close();
    EXPECT_EQ(db.PreparedStatementCount(), 0u);
}

TEST_F(FIBTest, CloseAndDropReleaseEverything) {
    CreateDB(3);
    Exec("CREATE TABLE T (ID INTEGER)");
    Exec("INSERT INTO T VALUES (1)");
    tr.StartTransaction();
    q.SetSQL("SELECT ID FROM T");
    q.ExecQuery();
    EXPECT_TRUE(q.Open());
    db.Close();  // open cursor and transaction go first
    EXPECT_FALSE(q.Open());
    EXPECT_FALSE(tr.InTransaction());
    db.Open();
    // Taken while the database is open, to check the file itself once the drop is done.
    const std::string file = db.DBName();
    EXPECT_TRUE(std::filesystem::exists(file));
    db.DropDatabase();
    EXPECT_FALSE(db.Connected());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Dropping needs a connection, and the first drop ended it.
    EXPECT_THROW(db.DropDatabase(), EFIBError);
}

TEST_F(FIBTest, ThreadsWithOwnAttachmentsShareOneFile) {
    CreateDB(3);
    Exec("CREATE TABLE T (TH INTEGER, I INTEGER)");
    db.Close();
    constexpr int kThreads = 4, kRows = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // The thread number is captured by value because t changes as the loop goes on. The rest is
    // captured by reference, which holds because the threads are joined before those locals go
    // away.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // An exception leaving a thread's function would end the whole process, so it is
            // turned into a test failure here.
            try {
                TFIBDatabase d;
                TFIBTransaction w;
                TFIBQuery x;
                d.SetDBName(dir.File("t.fdb"));
                d.DBParams() = {"user_name=SYSDBA", "password=x"};
                d.Open();
                w.SetDefaultDatabase(&d);
                x.SetDatabase(&d);
                x.SetTransaction(&w);
                w.StartTransaction();
                x.SetSQL("INSERT INTO T VALUES (?T, ?I)");
                for (int i = 0; i < kRows; ++i) {
                    x.ParamByName("T").SetAsInteger(t);
                    x.ParamByName("I").SetAsInteger(i);
                    x.ExecQuery();
                }
                w.Commit();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    db.Open();
    tr.StartTransaction();
    q.SetSQL("SELECT COUNT(*), COUNT(DISTINCT TH) FROM T");
    q.ExecQuery();
    // 4 threads with 50 rows each make 200, and the distinct count of 4 shows that every thread's
    // commit arrived.
    EXPECT_EQ(q.Fields(0).AsInteger(), kThreads * kRows);
    EXPECT_EQ(q.Fields(1).AsInteger(), kThreads);
    tr.Commit();
}

}  // namespace
