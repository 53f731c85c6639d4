// The planner database on real embedded files: schema, record operations,
// cascades, list loads, result queries and the orphan clean-up.
#include "tests/server/planner/planner_test_env.h"

#include "platform/rtl/SysUtils.h"

#include <filesystem>

namespace {

TEST_F(PlannerDBTest, FreshFileHoldsEverySchemaObject) {
    // The total is the sum of the parts checked below: 8 tables, 8 generators, 34 procedures and
    // 27 indices make 77. A schema change has to move the total and the matching part together.
    EXPECT_EQ(MARQPlannerSchemaStatements().size(), 77u);
    EXPECT_EQ(Rows("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                   "ORDER BY 1"),
              (std::vector<std::string>{"TMARQHOST", "TMARQPLANNER", "TMARQPLANNERDATA",
                                        "TMARQPLANNERITEM", "TMARQRESULTS", "TMARQWORKERCAPT",
                                        "TMARQWORKERDATA", "TMARQWORKERITEM"}));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0")[0], "8");
    const auto procs = Rows(
        "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_INPUTS, RDB$PROCEDURE_OUTPUTS FROM "
        "RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1");
    EXPECT_EQ(procs.size(), 34u);  // 8 inserts, 8 full updates, 18 narrow updates
    auto has = [&](const std::string& p) {
        return std::find(procs.begin(), procs.end(), p) != procs.end();
    };
    // Rows joins columns with ':', so an entry reads name:inputs:outputs. The insert hands one
    // value back, the updates none.
    EXPECT_TRUE(has("ADD_MARQHOST:7:1"));
    EXPECT_TRUE(has("UPDATE_MARQRESULTS:14:0"));
    EXPECT_TRUE(has("UPDATE_MARQRESULTSNODUMP:11:0"));
    EXPECT_TRUE(has("UPDATE_MARQWORKERITEMCLUT:4:0"));
    // The prefix picks out the indices the schema names itself and leaves out those the engine
    // creates for constraints under names of its own.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME STARTING WITH 'IDX_'")[0],
              "27");
    // RDB$RELATION_FIELDS only links a column to its field source; the type itself is kept in
    // RDB$FIELDS, hence the join.
    EXPECT_EQ(Rows("SELECT F.RDB$FIELD_TYPE FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
                   "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = "
                   "'TMARQRESULTS' AND RF.RDB$FIELD_NAME = 'SAVEDAT'")[0],
              "35");  // TIMESTAMP
    // The dialect decides how the engine reads date types and double quotes: in dialect 3 DATE
    // carries no time of day, and double quotes mark identifiers.
    EXPECT_EQ(Rows("SELECT MON$SQL_DIALECT FROM MON$DATABASE")[0], "3");
}

TEST_F(PlannerDBTest, HostAddLoadAndColumnWidths) {
    TMARQHost h;
    h.UIN = "H1";
    h.HostName = "a\"b";
    // Longer than the column: the load below must return the first 512 characters, with the insert
    // still succeeding.
    h.ComputerHardware = std::string(600, 'x');
    h.TimeShift = -3;
    h.UpdatedAt = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 0);
    ASSERT_EQ(db.AddMARQHost(h, true), 0);
    EXPECT_EQ(h.ID, 1);
    // The copy already carries ID 1, yet its insert yields 2: the insert assigns the ID and
    // ignores the one in the record.
    TMARQHost h2 = h;
    ASSERT_EQ(db.AddMARQHost(h2, true), 0);
    EXPECT_EQ(h2.ID, 2);
    // The side connection sees the stored form, where the quote is '$' plus its hex code 22.
    // LoadMARQHost turns it back into the quote.
    EXPECT_EQ(Rows("SELECT HostName FROM TMARQHost WHERE ID=1")[0], "a$22b");

    TMARQHost back;
    back.ID = 1;
    ASSERT_EQ(db.LoadMARQHost(back), 0);
    EXPECT_EQ(back.UIN, "H1");
    EXPECT_EQ(back.HostName, "a\"b");
    EXPECT_EQ(back.ComputerHardware, std::string(512, 'x'));
    EXPECT_EQ(back.TimeShift, -3);
    // Dates count in days, so 1e-6 allows a difference of about 0.09 seconds after the trip
    // through the column.
    EXPECT_NEAR(back.UpdatedAt, h.UpdatedAt, 1e-6);

    TMARQHost missing;
    missing.ID = 77;
    missing.HostName = "kept";
    // A load that finds no row also returns 0 and leaves the record as it was, so the return code
    // alone does not tell a caller whether the row exists.
    EXPECT_EQ(db.LoadMARQHost(missing), 0);
    EXPECT_EQ(missing.HostName, "kept");
}

TEST_F(PlannerDBTest, WideNamesAndEscapesAreCutWithoutSplittingACharacter) {
    // The limit counts encoded bytes, not letters. Each of these letters takes two, so 200 letters
    // need 400 bytes and the cut to 256 keeps 128 whole ones.
    EXPECT_EQ(EncodeDBWideString(std::u16string(200, u'Ж'), 256).size(), 256u);
    EXPECT_EQ(DecodeDBWideString(EncodeDBWideString(std::u16string(200, u'Ж'), 256)).size(), 128u);
    EXPECT_EQ(EncodeDBWideString(u"ab\"c", 256), "ab$22c");
    // A limit of 0 means no room at all, not an unlimited length.
    EXPECT_EQ(EncodeDBWideString(u"abc", 0), "");
    // The '%' grows into an escape of several characters, which no longer fits after 31 letters.
    // It is dropped whole, leaving 31 characters rather than a broken escape that fills the limit
    // of 32.
    EXPECT_EQ(EncodeDBStringCut(std::string(31, 'a') + "%", 32), std::string(31, 'a'));

    TMARQPlanner p;
    p.CompanyName = std::u16string(200, u'Ж');
    p.ProductName = u"Prod \"1\" 50%";
    p.OperatorName = std::string(40, 'o');
    ASSERT_EQ(db.AddMARQPlanner(p, true), 0);
    TMARQPlanner back;
    back.ID = p.ID;
    ASSERT_EQ(db.LoadMARQPlanner(back), 0);
    EXPECT_EQ(back.CompanyName, std::u16string(128, u'Ж'));
    EXPECT_EQ(back.ProductName, u"Prod \"1\" 50%");
    EXPECT_EQ(back.OperatorName, std::string(32, 'o'));
}

TEST_F(PlannerDBTest, NarrowUpdatesAndReloadsTouchOnlyTheirColumns) {
    TMARQPlanner p;
    p.UIN = "u1";
    p.HostName = "host-a";
    p.IsPaused = 0;
    p.Priority = 1;
    ASSERT_EQ(db.AddMARQPlanner(p, true), 0);
    p.UIN = "u2";
    p.HostName = "host-b";
    p.IsPaused = 1;
    p.Priority = 9;
    // All four fields differ from the stored row by now, but this update writes only UIN and
    // IsPaused. HostName stays host-a and Priority stays 1.
    ASSERT_EQ(db.UpdateMARQPlannerPaused(p, true), 0);
    EXPECT_EQ(Rows("SELECT UIN, HostName, IsPaused, Priority FROM TMARQPlanner")[0],
              "u2:host-a:1:1");

    TMARQPlanner r;
    r.ID = p.ID;
    r.HostName = "untouched";
    // The reload reads the same narrow set of columns back, so a field outside it keeps what the
    // caller had put there.
    ASSERT_EQ(db.ReloadMARQPlannerPaused(r, true), 0);
    EXPECT_EQ(r.UIN, "u2");
    EXPECT_EQ(r.IsPaused, 1);
    EXPECT_EQ(r.HostName, "untouched");

    TMARQResults res;
    res.PlannerID = 4;
    res.Log = "log";
    res.Dump = "dump";
    res.Status = 1;
    ASSERT_EQ(db.AddMARQResults(res, true), 0);
    // The planner, log and dump get new values only in memory; if the narrow update wrote any of
    // them, the row read below would show it.
    res.PlannerID = 99;
    res.Log = res.Dump = "changed";
    res.Status = 7;
    res.ResultCodeCaption = "cap";
    res.ResultCodeLongCaption = "long";
    ASSERT_EQ(db.UpdateMARQResultsNoDump(res, true), 0);
    EXPECT_EQ(Rows("SELECT PlannerID, Log, Dump, Status, ResultCodeCaption, "
                   "ResultCodeLongCaption FROM TMARQResults")[0],
              "4:log:dump:7:cap:long");

    // An update of a row that does not exist changes nothing and is no error.
    TMARQPlanner ghost;
    ghost.ID = 555;
    EXPECT_EQ(db.UpdateMARQPlannerLUT(ghost, true), 0);
}

TEST_F(PlannerDBTest, ListInsertIsAllOrNothingAndStatementsArePreparedOnce) {
    TMARQWorkerItemList l;
    for (int i = 0; i < 3; ++i) l.AddNew()->ProcessID = i;
    // A date the engine cannot store makes the second insert fail.
    l.Items(1)->StartedAt = 1e12;
    EXPECT_EQ(db.AddMARQWorkerItems(l, true), 5);
    // The first item had been inserted before the second failed, so an empty table shows that the
    // rollback covers the whole list.
    EXPECT_EQ(Count("TMARQWorkerItem"), 0);
    EXPECT_GT(l.Items(0)->ID, 0);  // kept although rolled back

    // Without an own transaction the caller's transaction holds a run of
    // like writes and the statement is prepared once.
    TMARQWorkerItem w;
    ASSERT_EQ(db.AddMARQWorkerItem(w, true), 0);
    ASSERT_TRUE(db.StartTransaction(false));
    w.LUT = 1;
    ASSERT_EQ(db.UpdateMARQWorkerItemLUT(w, false), 0);
    const std::string prepared = db.PreparedSQL();
    EXPECT_EQ(prepared, "EXECUTE PROCEDURE UPDATE_MARQWORKERITEMLUT(?ID, ?UIN, ?LUT);");
    w.LUT = 2;
    ASSERT_EQ(db.UpdateMARQWorkerItemLUT(w, false), 0);
    EXPECT_EQ(db.PreparedSQL(), prepared);
    // Rows reads through a connection of its own, which sees the new LUT only once this
    // transaction is committed.
    ASSERT_TRUE(db.CommitTransaction());
    EXPECT_EQ(Rows("SELECT LUT FROM TMARQWorkerItem")[0], "2");
}

// Planner 1 and 2, each with one item, data, worker, captcha and worker data.
void Populate(TMARQPlannerDB& db) {
    // On a fresh file the three planners and their workers get IDs 1 to 3, which the tests use as
    // literals. The third has another host name, so a filter on "host" finds two.
    for (int p = 1; p <= 3; ++p) {
        TMARQPlanner pl;
        pl.ProductUIN = "prod" + std::to_string(p);
        pl.HostName = p == 3 ? "other" : "host";
        ASSERT_EQ(db.AddMARQPlanner(pl, true), 0);
        // The worker goes in before the item, captcha and data rows because they store the ID its
        // insert assigns.
        TMARQWorkerItem w;
        w.PlannerID = pl.ID;
        ASSERT_EQ(db.AddMARQWorkerItem(w, true), 0);
        TMARQPlannerItem it;
        it.PlannerID = pl.ID;
        it.WorkerID = w.ID;
        it.Status = p;
        ASSERT_EQ(db.AddMARQPlannerItem(it, true), 0);
        TMARQPlannerData d;
        d.PlannerID = pl.ID;
        ASSERT_EQ(db.AddMARQPlannerData(d, true), 0);
        TMARQWorkerCapt c;
        c.PlannerID = pl.ID;
        c.WorkerID = w.ID;
        ASSERT_EQ(db.AddMARQWorkerCapt(c, true), 0);
        TMARQWorkerData wd;
        wd.PlannerID = pl.ID;
        wd.WorkerID = w.ID;
        // The explicit length is needed: the bytes begin with a zero, at which a plain literal
        // would end as an empty string.
        wd.Screenshot = std::string("\0\1\2", 3);
        ASSERT_EQ(db.AddMARQWorkerData(wd, true), 0);
    }
}

TEST_F(PlannerDBTest, DeletesTakeTheirDependants) {
    Populate(db);
    ASSERT_EQ(db.DeleteMARQPlanner(1, true), 0);
    for (const char* t : {"TMARQPlannerItem", "TMARQPlannerData", "TMARQWorkerItem",
                          "TMARQWorkerCapt", "TMARQWorkerData"})
        EXPECT_EQ(Count(t, "PlannerID=1"), 0) << t;
    EXPECT_EQ(Count("TMARQPlanner"), 2);

    // Worker 2 belongs to planner 2, which is still there, so this shows the worker's own cascade
    // and not the planner's.
    ASSERT_EQ(db.DeleteMARQWorkerItem(2, true), 0);
    EXPECT_EQ(Count("TMARQWorkerCapt", "WorkerID=2"), 0);
    EXPECT_EQ(Count("TMARQWorkerData", "WorkerID=2"), 0);
    EXPECT_EQ(Count("TMARQPlannerItem", "WorkerID=2"), 1);  // keeps its WorkerID

    // A 0 in the list is accepted and matches no planner; the IDs on both sides of it are still
    // deleted.
    ASSERT_EQ(db.DeleteMARQPlannerByCSV("2,0,3", true), 0);
    EXPECT_EQ(Count("TMARQPlanner"), 0);
    EXPECT_EQ(Count("TMARQPlannerItem"), 0);
    EXPECT_EQ(Count("TMARQWorkerData"), 0);
    EXPECT_EQ(db.DeleteMARQHostByCSV("", true), 0);

    // Deleting rows does not set the generators back, so this second fill gets higher IDs. The
    // checks that follow count rows and name no ID.
    Populate(db);
    EXPECT_EQ(db.ClearMARQWorkerItems(true), 0);
    EXPECT_EQ(Count("TMARQWorkerCapt"), 0);
    EXPECT_EQ(Count("TMARQPlannerItem"), 3);
    EXPECT_EQ(db.ClearMARQPlanners(true), 0);
    EXPECT_EQ(Count("TMARQPlannerItem"), 0);
}

TEST_F(PlannerDBTest, IDListsAreNumbersOrRefused) {
    std::vector<int32_t> ids;
    // Blanks around a number are dropped, and zero and negative numbers are valid; JoinIDList
    // writes the list back without blanks.
    EXPECT_TRUE(ParseIDList(" 3, 0,-5 ", ids));
    EXPECT_EQ(JoinIDList(ids), "3,0,-5");
    // Empty text is a valid list, and parsing it clears the three numbers left from the call
    // before.
    EXPECT_TRUE(ParseIDList("", ids));
    EXPECT_TRUE(ids.empty());
    Populate(db);
    // Several of these begin with a valid number, so a parser that stopped at the first odd
    // character would accept them. 99999999999 has only digits but exceeds the 32-bit range.
    for (const char* bad :
         {"1) OR (1=1", "1,", "1;DELETE FROM TMARQHost", "x", "1,,2", "99999999999", "1 2"}) {
        EXPECT_FALSE(ParseIDList(bad, ids)) << bad;
        EXPECT_EQ(db.DeleteMARQPlannerByCSV(bad, true), -1) << bad;
        EXPECT_EQ(db.DeleteMARQResults(bad, true, ""), -1) << bad;
        TMARQPlannerItemList l;
        EXPECT_EQ(db.LoadMARQPlannerItemsByCSV(l, bad, "", ""), -1) << bad;
        EXPECT_EQ(l.GetCount(), 0);
    }
    EXPECT_EQ(Count("TMARQPlanner"), 3);
    // A text filter is a bound value, never part of the statement.
    TMARQHostList hosts;
    // One host is stored so that an empty result below comes from the filter and not from an empty
    // table.
    TMARQHost h;
    h.HostName = "x";
    ASSERT_EQ(db.AddMARQHost(h, true), 0);
    EXPECT_EQ(db.LoadMARQHosts(hosts, "x' OR '1'='1", "", ""), 0);
    EXPECT_EQ(hosts.GetCount(), 0);
}

TEST_F(PlannerDBTest, ListLoadsFilterAndAppend) {
    Populate(db);
    TMARQPlannerList planners;
    // An empty text leaves its filter out. The host name finds planners 1 and 2, and the next call
    // adds planner 3, which gives the list the 1,2,3 used further down.
    ASSERT_EQ(db.LoadMARQPlanners(planners, "", "host", ""), 0);
    EXPECT_EQ(planners.GetCount(), 2);
    ASSERT_EQ(db.LoadMARQPlanners(planners, "", "", "prod3"), 0);
    EXPECT_EQ(planners.GetCount(), 3);  // appended

    TMARQPlannerItemList items;
    // Here -1 and a null planner list mean no restriction.
    ASSERT_EQ(db.LoadMARQPlannerItems(items, -1, nullptr, 2, -1), 0);
    ASSERT_EQ(items.GetCount(), 1);
    EXPECT_EQ(items.Items(0)->WorkerID, 2);
    TMARQPlannerList none;
    items.Clear();
    // A planner list that is present but empty matches nothing, unlike the null pointer above,
    // which does not filter.
    EXPECT_EQ(db.LoadMARQPlannerItems(items, -1, &none, 2, -1), 0);
    EXPECT_EQ(items.GetCount(), 0);
    // Both ID lists must match: the first allows two items, the second leaves one.
    ASSERT_EQ(db.LoadMARQPlannerItemsByCSV(items, "1,2", "", "2"), 0);
    ASSERT_EQ(items.GetCount(), 1);
    EXPECT_EQ(items.Items(0)->PlannerID, 2);

    TMARQHostList hosts;
    TMARQHost h;
    ASSERT_EQ(db.AddMARQHost(h, true), 0);
    ASSERT_EQ(db.AddMARQHost(h, true), 0);
    EXPECT_EQ(db.LoadMARQHosts(hosts, "", "", ""), 0);
    EXPECT_EQ(hosts.GetCount(), 2);

    TMARQWorkerDataList datas;
    ASSERT_EQ(db.LoadMARQWorkerDatas(datas, -1, &planners, -1, nullptr), 0);
    EXPECT_EQ(datas.GetCount(), 3);
    // All three bytes come back, so the column's content is not cut at the leading zero byte.
    EXPECT_EQ(datas.Items(0)->Screenshot, std::string("\0\1\2", 3));

    // The extra ID is added only when the list lacks it: 2 is there already, 9 is not. A 0 adds
    // nothing.
    EXPECT_EQ(IDListToCSV(&planners, 2), "1,2,3");
    EXPECT_EQ(IDListToCSV(&planners, 9), "1,2,3,9");
    EXPECT_EQ(IDListToCSV(nullptr, 4), "4");
    EXPECT_EQ(IDListToCSV(nullptr, 0), "");
}

void AddResults(TMARQPlannerDB& db, int Count) {
    TMARQResultsList l;
    for (int i = 0; i < Count; ++i) {
        // On a fresh file row i gets ID i + 1. Row 7, for example, has ID 8, planner 2, product
        // P1, site S3, code 2 and the date 8 January. Odd rows are P1, so that product occurs only
        // at sites S1 and S3.
        auto* r = l.AddNew();
        r->PlannerID = 1 + i % 3;
        r->ProductUIN = i % 2 ? "P1" : "P2";
        r->SiteUIN = "S" + std::to_string(i % 4);
        r->ResultCode = i % 5;
        r->SavedAt = EncodeDate(2024, 1, 1) + i;
        r->Log = "log" + std::to_string(i);
        r->Dump = "dump" + std::to_string(i);
    }
    ASSERT_EQ(db.AddMARQResultses(l, true), 0);
}

TEST_F(PlannerDBTest, ResultQueriesPageFilterAndPickTheLatest) {
    AddResults(db, 20);
    TMARQResultsList l;
    // Paging takes a first row counted from 1 and a number of rows: 11 and 5 give IDs 11 to 15.
    // The two flags at the end ask for Log and Dump; without them the texts stay empty.
    ASSERT_EQ(db.LoadMARQResultses(&l, "", "", "", "", "", "", 11, 5, false, false), 0);
    ASSERT_EQ(l.GetCount(), 5);
    EXPECT_EQ(l.Items(0)->ID, 11);
    EXPECT_EQ(l.Items(0)->Log, "");
    l.Clear();
    ASSERT_EQ(db.LoadMARQResultses(&l, "", "", "", "", "", "", 0, 5, false, true), 0);
    ASSERT_EQ(l.GetCount(), 20);  // no paging without both numbers
    EXPECT_EQ(l.Items(3)->Log, "");
    EXPECT_EQ(l.Items(3)->Dump, "dump3");
    l.Clear();
    // Of the two code lists the first names codes to take and the second codes to leave out; a
    // code in both, such as 0, is left out.
    ASSERT_EQ(db.LoadMARQResultses(&l, "P1", "", "2024-01-05 00:00:00", "2024-01-10", "0,2", "0", 0,
                                   0, true, true),
              0);
    // P1 has the odd rows; saved from day 4 to day 9 (rows 5, 7, 9 with
    // codes 0, 2, 4); code 0 or 2 but not 0 leaves row 7 (ID 8).
    ASSERT_EQ(l.GetCount(), 1);
    EXPECT_EQ(l.Items(0)->ID, 8);
    EXPECT_EQ(l.Items(0)->Log, "log7");
    l.Clear();
    // A malformed date or code list is refused with -1, and nothing is appended to the list.
    EXPECT_EQ(db.LoadMARQResultses(&l, "", "", "not a date", "", "", "", 0, 0, false, false), -1);
    EXPECT_EQ(db.LoadMARQResultses(&l, "", "", "", "", "1) OR (1=1", "", 0, 0, false, false), -1);
    EXPECT_EQ(l.GetCount(), 0);

    ASSERT_EQ(db.LoadMARQResultses(&l, "1,2", "P2", false, false), 0);
    for (int i = 0; i < l.GetCount(); ++i) {
        EXPECT_EQ(l.Items(i)->ProductUIN, "P2");
        EXPECT_NE(l.Items(i)->PlannerID, 3);
    }
    l.Clear();

    // This form needs a product: empty text is an error here, whereas in the longer form it means
    // no filter.
    EXPECT_EQ(db.LoadMARQResultses(&l, std::string()), -1);
    // It returns the latest row per site. For S1 that is row 17 with code 17 % 5 = 2, for S3 row
    // 19 with code 4.
    ASSERT_EQ(db.LoadMARQResultses(&l, "P1"), 0);
    ASSERT_EQ(l.GetCount(), 2);  // sites S1 and S3, latest rows 18 and 20
    std::vector<std::string> got;
    for (int i = 0; i < l.GetCount(); ++i)
        got.push_back(l.Items(i)->SiteUIN + ":" + std::to_string(l.Items(i)->ResultCode));
    // Sorted first, so that the check does not depend on the order in which the sites come back.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"S1:2", "S3:4"}));
    // These rows carry no record ID, so they cannot be used to address a stored row.
    EXPECT_EQ(l.Items(0)->ID, -1);

    // The date is an exclusive bound: the rows of 1 and 2 January go, the one saved on the 3rd
    // stays, which leaves 18 of 20.
    ASSERT_EQ(db.DeleteMARQResults("", true, "2024-01-03"), 0);
    EXPECT_EQ(Count("TMARQResults"), 18);
    ASSERT_EQ(db.DeleteMARQResults("3,4", true, ""), 0);
    EXPECT_EQ(Count("TMARQResults"), 16);
    EXPECT_EQ(db.DeleteMARQResults("", true, ""), 0);
}

TEST_F(PlannerDBTest, OpenRunsTheOrphanCleanUpAndKeepsThePathsSpelling) {
    Populate(db);  // planners 1..3
    ASSERT_EQ(db.DeleteMARQPlannerByCSV("1,2", true), 0);
    TMARQPlannerItemList items;
    // Items can be stored for planners that do not exist, which is how the orphans for the
    // clean-up are made.
    for (int p : {1, 2, 2, 7}) {
        auto* it = items.AddNew();
        it->PlannerID = p;
    }
    ASSERT_EQ(db.AddMARQPlannerItems(items, true), 0);
    // Closed before the copy so that the file is complete and at rest; the clean-up runs at the
    // next open.
    db.CloseDatabase();

    // A mixed-case file name opens under its own spelling.
    const std::string mixed = dir.File("Mixed.Planner.RDB");
    std::filesystem::copy_file(path, mixed);
    // Rows and Count connect through path, so it must follow to the copy that the clean-up works
    // on.
    path = mixed;
    ASSERT_EQ(db.OpenDatabase(mixed), 0);
    EXPECT_EQ(db.ConnectedPath(), LowerCase(mixed));
    EXPECT_TRUE(db.IsConnected());
    // Planner 3 is the smallest left: rows of 1 and 2 go, 7 stays.
    EXPECT_EQ(Rows("SELECT PlannerID FROM TMARQPlannerItem ORDER BY PlannerID"),
              (std::vector<std::string>{"3", "7"}));

    db.CloseDatabase();
    EXPECT_FALSE(db.IsConnected());
    // Opening a missing file fails instead of creating one.
    EXPECT_NE(db.OpenDatabase(dir.File("missing.rdb")), 0);
    EXPECT_NE(db.CreateDatabase(mixed), 0);  // never overwrites a file
}

TEST_F(PlannerDBTest, TheExecutorReachesItThroughTheFactory) {
    // The factory has to be installed before NewMARQPlannerDB is called, which relies on it for
    // the object.
    InstallMARQPlannerDBFactory();
    auto link = NewMARQPlannerDB();
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->OpenDatabase(path), 0);
    // The rows are written through the fixture's connection and read through link, so both work on
    // the same file at once.
    AddResults(db, 4);
    auto list = link->NewResultsList();
    // Starting at row 2 with two rows gives IDs 2 and 3, with Log but no Dump; ID 2 was written as
    // row 1, hence "log1".
    ASSERT_EQ(link->LoadMARQResultses(list.get(), "", "", "", "", "", "", 2, 2, true, false), 0);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(static_cast<TMARQResults*>(list->GetItem(0))->Log, "log1");
    EXPECT_EQ(link->DeleteMARQResults("1", true, ""), 0);
    link->CloseDatabase();
    // The factory is global state, so it is reset here to keep it from reaching tests that run
    // later.
    SetMARQPlannerDBFactory(nullptr);
    EXPECT_EQ(Count("TMARQResults"), 3);
}

}  // namespace
