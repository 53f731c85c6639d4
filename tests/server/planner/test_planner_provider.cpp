// The direct planner provider on real files: reconnect rules, failure texts,
// the wizard with its per-product lock, worker registration and the host list.
#include "server/planner/unitMARQPlannerDBProviders.h"

#include "platform/rtl/SysUtils.h"
#include "server/planner/unitMARQPlannerDB.h"
#include "server/planner/unitPlannerDatabases.h"
#include "server/planner/unitRecognizedCaptchasDB.h"
#include "server/planner/unitRecognizedCaptchasDBProviders.h"
#include "tests/server/core/test_account_env.h"

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

// Fixture shared by the tests below. It adds helpers to AccountDBTestBase for pointing a provider
// at a file, searching log lines and building a wizard request. Log() hands over the lines
// gathered since its last call, so a bare Log() drops what came before the step under test.
class PlannerProviderTest : public AccountDBTestBase {
protected:
    // Setting the options does not open anything yet: the next operation compares the path with
    // the open one and connects then.
    void Use(TMARQPlannerDBDirect& P, const std::string& Path) {
        P.SetOptions("MARQPlannerDBPath=" + Path + "\r\n");
    }
    // Matches by substring, so a test can give only the stable part of a log line.
    bool Logged(const std::vector<std::string>& Lines, const std::string& Text) {
        for (const auto& l : Lines)
            if (l.find(Text) != std::string::npos) return true;
        return false;
    }
    // A wizard body: General with the planner keys and one extra, N sites.
    static void Wizard(TMultiOptions& O, const std::string& Product, int Sites,
                       const std::string& Status = "2") {
        // Cleared first so that one O serves several wizards; otherwise the Site sections of a
        // larger earlier request would stay in a smaller one.
        O.Clear();
        TOptionsList* g = O.AddItem2("General");
        g->SetItems("ProductUIN", Product);
        g->SetItems("OperatorName", "op");
        // Latin and Cyrillic letters are mixed, so the name read back also checks the conversion
        // to UTF-16.
        g->SetItems("ProductName", "Prodукт");
        // The only key here that has no planner field. The value has its own equals sign, so it
        // must be split at the first one only.
        g->SetItems("Custom", "a=b");
        for (int i = 0; i < Sites; ++i) {
            TOptionsList* s = O.AddItem2("Site" + std::to_string(i));
            // Only the last site takes Status. With three sites and "abc", sites 0 and 1 are valid
            // and the failure comes after them, which is what a rollback check needs.
            s->SetItems("SiteStatus", i == Sites - 1 ? Status : "1");
            s->SetItems("SiteUIN", "S" + std::to_string(i));
            s->SetItems("ProductCategory", "cat");
        }
    }
};

TEST_F(PlannerProviderTest, ReconnectRulesAndFailureTexts) {
    TMARQPlannerDBDirect p;
    TMARQHost h;
    EXPECT_EQ(p.AddMARQHost(h), -1);
    EXPECT_EQ(p.LastError, "DatabasePath not specified");
    // LastAction names the step that failed, here the connecting, and not the operation that was
    // called.
    EXPECT_EQ(p.LastAction, "PrepareDB");

    // A missing local file is created, then opened once under its path.
    const std::string file = dir.File("Sub.Planner.rdb");
    Use(p, file);
    ASSERT_EQ(p.AddMARQHost(h), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(p.LastError, "");
    EXPECT_EQ(p.LastAction, "");
    // The new file stays connected: no reconnect follows the creation.
    Log();
    ASSERT_EQ(p.LoadMARQHost(h), 0);
    EXPECT_TRUE(Log().empty());

    // A refused list is the operation's failure; the next call reopens.
    EXPECT_EQ(p.DeleteMARQHostByCSV("1) OR (1=1"), -1);
    EXPECT_EQ(p.LastError, "DeleteMARQHostByCSV Failed. Error Code: -1");
    // Copied now because the text is compared again after a later call has succeeded.
    const std::string stack = p.LastErrorStack;
    EXPECT_FALSE(stack.empty());
    // Drops the lines so far, so the reconnect line found below can only come from the next load.
    Log();
    ASSERT_EQ(p.LoadMARQHost(h), 0);
    EXPECT_TRUE(Logged(Log(), "Reconnect by FPrevDBOperationFailed"));
    EXPECT_EQ(p.LastError, "");
    EXPECT_EQ(p.LastErrorStack, stack);  // kept until the next failure

    // Paths differ in letter case on this platform: another file is used.
    Use(p, dir.File("SUB.PLANNER.RDB"));
    Log();
    ASSERT_EQ(p.LoadMARQHost(h), 0);
    EXPECT_TRUE(Logged(Log(), "Reconnect by <>"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("SUB.PLANNER.RDB")));

    // A server path is opened, never created.
    Use(p, "127.0.0.1/1:/nowhere/planner.rdb");
    EXPECT_EQ(p.LoadMARQHost(h), -1);
    // The text names OpenDatabase, which shows that no creation was tried for a path with a host
    // in front.
    EXPECT_EQ(p.LastError, "OpenDatabase(127.0.0.1/1:/nowhere/planner.rdb) - Failed");
    EXPECT_EQ(p.LastAction, "PrepareDB");
    // A local file that cannot be made.
    Use(p, dir.File("no/such/folder.rdb"));
    EXPECT_EQ(p.LoadMARQHost(h), -1);
    EXPECT_EQ(p.LastError, "CreateDatabase(" + dir.File("no/such/folder.rdb") + ") - Failed");
    // Called directly, the creation gives its own code 104; through LoadMARQHost the same failure
    // came out as -1.
    EXPECT_EQ(p.CreateDatabase(), 104);
}

TEST_F(PlannerProviderTest, WorkerStampIgnoresARefusedUpdate) {
    TMARQPlannerDBDirect p;
    Use(p, FreshDatabase<TMARQPlannerDB>(dir, "p.rdb"));
    TMARQWorkerItem w;
    w.ID = 12345;  // no such row
    // As a count of days this lies billions of years ahead, beyond what a database timestamp
    // holds.
    w.StartedAt = 1e12;
    // The stamp returns 0 for a record whose full update fails just below, so a caller cannot take
    // 0 as proof that a row changed.
    EXPECT_EQ(p.UpdateWorkerLUT(w), 0);
    EXPECT_EQ(p.UpdateMARQWorkerItem(w), -1);
    // The database's code 5 appears only in the text; the return value is a plain -1.
    EXPECT_EQ(p.LastError, "UpdateMARQWorkerItem Failed. Error Code: 5");
}

TEST_F(PlannerProviderTest, WizardAddsPlannerDataAndItemsOnceAndRollsBackWhole) {
    TMARQPlannerDBDirect p;
    Use(p, FreshDatabase<TMARQPlannerDB>(dir, "p.rdb"));
    TMultiOptions o;
    TMARQPlannerList planners;
    TMARQPlanner planner;
    TMARQPlannerData data;
    TMARQPlannerItem item;
    // AddWizard works in records the caller passes in. Old values are planted here to show below
    // that none of them reach the stored rows.
    planner.UIN = item.UIN = "left-over";
    planner.HostName = "left-over";
    item.Options = "left-over";

    Wizard(o, "PR1", 3);
    // One call spreads the request over three tables: the known General keys go to the planner,
    // the remaining ones to its data row, and each Site section becomes an item.
    ASSERT_EQ(p.AddWizard(o, planners, planner, data, item), 0) << p.LastError;
    TMARQPlannerDB& db = p.Database();
    TMARQPlannerList all;
    ASSERT_EQ(db.LoadMARQPlanners(all, "", "", ""), 0);
    ASSERT_EQ(all.GetCount(), 1);
    EXPECT_EQ(all.Items(0)->OperatorName, "op");
    EXPECT_EQ(all.Items(0)->ProductName, u"Prodукт");
    EXPECT_EQ(all.Items(0)->HostName, "");  // nothing of the reused record
    EXPECT_EQ(all.Items(0)->UIN, "");
    EXPECT_EQ(all.Items(0)->IsPaused, 0);
    TMARQPlannerDataList datas;
    ASSERT_EQ(db.LoadMARQPlannerDatas(datas, all.Items(0)->ID, nullptr), 0);
    ASSERT_EQ(datas.GetCount(), 1);
    TOptionsList rest;
    rest.SetText(datas.Items(0)->Options);
    // General had four keys; ProductUIN, OperatorName and ProductName went to the planner, which
    // leaves Custom alone.
    EXPECT_EQ(rest.Count(), 1);
    EXPECT_EQ(rest.Items("Custom"), "a=b");
    TMARQPlannerItemList items;
    ASSERT_EQ(db.LoadMARQPlannerItems(items, all.Items(0)->ID, nullptr, -1, -1), 0);
    ASSERT_EQ(items.GetCount(), 3);
    EXPECT_EQ(items.Items(2)->Status, 2);
    EXPECT_EQ(items.Items(0)->WorkerID, 0);
    EXPECT_EQ(items.Items(0)->Attempts, 0);
    EXPECT_EQ(items.Items(0)->ProgramCategory, "cat");
    EXPECT_EQ(items.Items(0)->Options, "");

    Wizard(o, "PR1", 1);
    // PR1 already has a planner from the first wizard, so its lock refuses the request with 202
    // rather than the general -1.
    EXPECT_EQ(p.AddWizard(o, planners, planner, data, item), 202);
    EXPECT_EQ(p.LastError, "LoadMARQPlanners: Operation Already Running");

    Wizard(o, "PR2", 3, "abc");
    // PR2 is free, so this passes the lock and fails at the third site, whose status is not a
    // number.
    EXPECT_EQ(p.AddWizard(o, planners, planner, data, item), -1);
    all.Clear();
    ASSERT_EQ(db.LoadMARQPlanners(all, "", "", "PR2"), 0);
    EXPECT_EQ(all.GetCount(), 0);
    items.Clear();
    // With -1 as the planner the load is not limited to one planner, so items left behind by the
    // failed wizard would be counted too.
    ASSERT_EQ(db.LoadMARQPlannerItems(items, -1, nullptr, -1, -1), 0);
    EXPECT_EQ(items.GetCount(), 3);  // only the first wizard's

    Wizard(o, "", 1);
    EXPECT_EQ(p.AddWizard(o, planners, planner, data, item), -1);
    EXPECT_EQ(p.LastError, "Incorrect data. Product UIN not specified");
    o.Clear();
    // The section name is matched with its letter case: "general" does not count as "General".
    o.AddItem2("general")->SetItems("ProductUIN", "X");
    EXPECT_EQ(p.AddWizard(o, planners, planner, data, item), -1);
    EXPECT_EQ(p.LastError, "Incorrect data. Section [General] not found");
}

TEST_F(PlannerProviderTest, TwoWizardsForOneProductCannotBothStart) {
    const std::string path = FreshDatabase<TMARQPlannerDB>(dir, "p.rdb");
    // Each round has its own product, RACE0 to RACE2, because the planner of an earlier round
    // stays in the file and would refuse all four threads.
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> done{0}, busy{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, round] {
                // Each thread has its own provider on the same file, so the lock must hold between
                // providers and not just inside one.
                TMARQPlannerDBDirect p;
                Use(p, path);
                TMultiOptions o;
                // Fifty sites lengthen the write, giving the other threads time to arrive during
                // it.
                Wizard(o, "RACE" + std::to_string(round), 50);
                TMARQPlannerList l;
                TMARQPlanner pl;
                TMARQPlannerData d;
                TMARQPlannerItem it;
                const int32_t rc = p.AddWizard(o, l, pl, d, it);
                (rc == 0 ? done : busy)++;
                // Every code but 0 is counted as busy above, so this check is what tells a proper
                // 202 from some other failure.
                EXPECT_TRUE(rc == 0 || rc == 202) << rc << " " << p.LastError;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(done, 1);
        EXPECT_EQ(busy, 3);
    }
}

TEST_F(PlannerProviderTest, WorkerRegistrationAndViewerLists) {
    TMARQPlannerDBDirect p;
    Use(p, FreshDatabase<TMARQPlannerDB>(dir, "p.rdb"));
    TMultiOptions o;
    Wizard(o, "P", 2);
    TMARQPlannerList pl;
    TMARQPlanner planner;
    TMARQPlannerData data;
    TMARQPlannerItem item;
    ASSERT_EQ(p.AddWizard(o, pl, planner, data, item), 0);

    TMARQWorkerItem w;
    w.UIN = "W";
    w.ProcessID = 42;
    w.Question = "old";
    // The file is fresh, so 1 and 2 are the numbers of the wizard's two items; registering the
    // worker ties both to it.
    ASSERT_EQ(p.HostAddWorker(w, planner.ID, {1, 2}), 0);
    EXPECT_EQ(w.ID, 1);
    TMARQPlannerItemList items;
    ASSERT_EQ(p.LoadPlannerItems(items, planner.ID), 0);
    EXPECT_EQ(items.Items(0)->WorkerID, 1);
    EXPECT_EQ(items.Items(1)->WorkerID, 1);
    TMARQWorkerCaptList capts;
    ASSERT_EQ(p.LoadCaptchas(capts, ""), 0);
    // No captcha was added by the test itself: registering the worker stored this row.
    EXPECT_EQ(capts.GetCount(), 1);
    EXPECT_EQ(p.LoadCaptchas(capts, "1;2"), -1);
    EXPECT_EQ(p.LastError, "LoadMARQWorkerCapts Failed. Error Code: -1");

    TMARQHost fresh, old, edge;
    fresh.UpdatedAt = Now();
    // The limit is three days. The margins of 0.01 day are about 14 minutes, enough that the
    // test's own running time cannot move a host across it.
    old.UpdatedAt = Now() - 3.01;
    edge.UpdatedAt = Now() - 2.99;
    for (TMARQHost* h : {&fresh, &old, &edge}) ASSERT_EQ(p.AddHost(*h), 0);
    TMARQHostList hosts;
    ASSERT_EQ(p.LoadHosts(hosts), 0);
    EXPECT_EQ(hosts.GetCount(), 2);
    TMARQHostList left;
    // Read past the provider: the old host is deleted from the table, not merely left out of the
    // list.
    ASSERT_EQ(p.Database().LoadMARQHosts(left, "", "", ""), 0);
    EXPECT_EQ(left.GetCount(), 2);

    TMARQWorkerItemList workers;
    // The planner's operator is "op", yet it is listed for "someone" because the last argument is
    // true.
    ASSERT_EQ(p.LoadLists(hosts, pl, workers, "someone", "", false, true), 0);
    EXPECT_EQ(pl.GetCount(), 1);
    EXPECT_EQ(workers.GetCount(), 1);
    // The lists still hold the previous result, so the zero counts also show that LoadLists
    // empties them.
    ASSERT_EQ(p.LoadLists(hosts, pl, workers, "someone", "", false, false), 0);
    EXPECT_EQ(pl.GetCount(), 0);  // the operator filter applies
    EXPECT_EQ(workers.GetCount(), 0);
}

// Requests that come while the start-up makes the files wait for them and
// use what it made: each file is made once, by the start-up, whichever
// thread gets to it first, also when the main database's command asks for
// the planner file to be made meanwhile. Files that exist are not made again.
TEST_F(PlannerProviderTest, RequestsWaitForTheFilesTheStartIsMaking) {
    const std::string settings = "MARQPlannerDBPath=" + dir.File("Plänner.rdb") +
                                 "\r\nRecognizedCaptchasDBPath=" + dir.File("Captchas.rdb") +
                                 "\r\n";
    // Counts the files the start-up made and fails on any line of another creation. It uses up the
    // log, so it is called once per phase.
    auto madeAtStart = [&] {
        int n = 0;
        for (const auto& line : Log()) {
            EXPECT_EQ(line.find("CreateDatabase("), std::string::npos) << line;
            if (line.find("was made at start") != std::string::npos) ++n;
        }
        return n;
    };
    Log();
    StartMakingPlannerDatabases(settings);
    TMARQPlannerDB direct;  // as the command that makes the main database
    // Returns 0 although the start-up makes the file: the command gets that file instead of an
    // error.
    EXPECT_EQ(direct.CreateDatabase(dir.File("Plänner.rdb")), 0);
    direct.CloseDatabase();
    TMARQPlannerDBDirect planner;
    planner.SetOptions(settings);
    TMARQHost host;
    EXPECT_EQ(planner.AddMARQHost(host), 0) << planner.LastError;
    TRecognizedCaptchasDBDirect captchas;
    captchas.SetOptions(settings);
    TRecognizedCaptchasList list;
    EXPECT_EQ(captchas.LoadRecognizedCaptchasesList(list), 0) << captchas.LastError;
    // Must come before the count, since the log is complete only when the making has ended.
    FinishMakingPlannerDatabases();
    EXPECT_EQ(madeAtStart(), 2);

    StartMakingPlannerDatabases(settings);
    FinishMakingPlannerDatabases();
    EXPECT_EQ(madeAtStart(), 0);
    TMARQHostList hosts;
    EXPECT_EQ(planner.LoadMARQHostsList(hosts, "", "", ""), 0);
    // The host added in the first phase is still there, so the second start did not replace the
    // file.
    EXPECT_EQ(hosts.GetCount(), 1);
}

}  // namespace
