// The planner and captcha modules in the real QXDBServer program: a user of
// the group "planner" against the default database files, request by
// request with the exact status and answer; the guest is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
#include "server/planner/unitMARQModuleBase.h"
#include "server/planner/unitMARQRecords.h"
#include "server/planner/unitRecognizedCaptchas.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WireBytes.h"

using testsupport::TServerProcess;

namespace {

using testsupport::GeneralValue;
using testsupport::Le32;
using testsupport::SavedBytes;

const std::string kOK = "[General]\r\nResultCode=0\r\n\r\n";

class PlannerInServer : public ::testing::Test {
protected:
    void SetUp() override {
        s.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                      std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
        // Lists that name no right for the planner's modules: their default
        // rights apply.
        const std::string acl = s.DataFolder + "acl/";
        std::filesystem::create_directories(acl);
        std::ofstream(acl + "users.lst") << "commonguest=\r\nplanuser=pw\r\nother=pw\r\n";
        std::ofstream(acl + "groups.lst") << "[planner]\r\nplanuser\r\n\r\n";
        std::ofstream(acl + "permissions.lst") << "Root Password=rootpw\r\n";
        ASSERT_TRUE(s.Start()) << s.Output();
    }
    void TearDown() override {
        s.Stop();
        EXPECT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
    }
    testsupport::THttpReply Ask(const std::string& Module, const std::string& Query,
                                const std::string& Body = std::string(),
                                const std::string& Credentials = "planuser:pw") {
        return testsupport::HttpRequest(s.Port(), "/?Module=" + Module + "&" + Query, Credentials,
                                        true, Body);
    }
    TServerProcess s;
};

TEST_F(PlannerInServer, CommandFamiliesAnswerExactly) {
    TMARQHost host;
    host.UIN = "H";
    host.HostName = "worker-1";
    host.UpdatedAt = Now();
    TMultiOptions wizard;
    wizard.AddItem2("General")->SetItems("ProductUIN", "P-1");
    for (int i = 0; i < 2; ++i)
        wizard.AddItem2("Site" + std::to_string(i))->SetItems("SiteUIN", "S");
    TMemoryStream w;
    wizard.SaveToStream(w);
    TMARQHost stored = host;
    stored.ID = 1;

    // The rows run in order and the later ones read what the writing ones
    // stored: the table stops at the first writing row that fails, so that
    // failure is reported alone, not followed by the reads it spoils.
    struct Case {
        std::string Query, Body;
        int Status;
        std::string Answer;  // exact bytes; "" to check the block's keys
        std::string ResultCode, LastError;
        bool Writes = false;
    };
    const std::vector<Case> cases = {
        {"Command=AddMARQHost", SavedBytes(host), 206, Le32(1), "", "", true},
        {"Command=LoadMARQHost&ID=1", "", 206, SavedBytes(stored), "", ""},
        {"Command=LoadMARQHosts&HostName=worker-1", "", 206, Le32(1) + SavedBytes(stored), "", ""},
        {"Command=UpdateHost&OnlyTime=TRUE", Le32(0) + SavedBytes(stored), 200, kOK, "", "", true},
        {"Command=AddWizard", w.GetAsString(), 200, kOK, "", "", true},
        {"Command=AddWizard", w.GetAsString(), 200, "", "202",
         "LoadMARQPlanners: Operation Already Running"},
        {"Command=LoadPlannerItems&PlannerID=0", "", 206, Le32(0), "", ""},
        {"Command=DeleteMARQHost&ID=0", "", 200, kOK, "", ""},
        {"Command=PauseWizard", "abc", 200, "", "52", GetErrorString(100, 52)},
        {"Command=DeleteMARQHostByCSV&CSV=1%20OR%201%3D1", "", 200, "", "-1",
         "DeleteMARQHostByCSV Failed. Error Code: -1"},
        {"Command=Nothing", "", 200, "", "-1", "Unknown command: Nothing"},
    };
    for (const Case& c : cases) {
        const auto r = Ask("MARQPlanner", c.Query, c.Body);
        const bool ok = r.Status == c.Status &&
                        (c.Answer.empty() ? GeneralValue(r.Body, "ResultCode") == c.ResultCode &&
                                                GeneralValue(r.Body, "LastError") == c.LastError
                                          : r.Body == c.Answer);
        EXPECT_EQ(r.Status, c.Status) << c.Query << " " << r.Failure;
        if (!c.Answer.empty()) {
            EXPECT_EQ(r.Body, c.Answer) << c.Query;
        } else {
            EXPECT_EQ(GeneralValue(r.Body, "ResultCode"), c.ResultCode) << c.Query;
            EXPECT_EQ(GeneralValue(r.Body, "LastError"), c.LastError) << c.Query;
        }
        ASSERT_TRUE(ok || !c.Writes) << c.Query
                                     << " stored nothing to read back; rows after it "
                                        "were not run";
    }
    const auto items = Ask("MARQPlanner", "Command=LoadPlannerItems&PlannerID=1");
    EXPECT_EQ(items.Status, 206);
    EXPECT_EQ(items.Body.substr(0, 4), Le32(2));
    EXPECT_TRUE(std::filesystem::exists(s.DataFolder + "QXDB/marqplanner.rdb"));
}

// Reads a list answer (a count, then the records) into List; false when the
// answer is not one.
template <class L>
bool ReadListAnswer(const testsupport::THttpReply& Reply, L& List) {
    TMemoryStream m;
    m.Write(Reply.Body.data(), int64_t(Reply.Body.size()));
    m.SetPosition(0);
    return Reply.Status == 206 && ReadWireList(&m, List) && m.Position() == m.Size();
}

// Every command family that writes is read back through the commands that
// load, so a write that stores nothing, stores the wrong column or answers
// success without a row is seen; the by-list loads answer exactly the rows
// their lists name.
TEST_F(PlannerInServer, WritesAreReadBackByEveryLoadFamily) {
    auto add = [&](const std::string& Command, auto& Record) {
        const auto r = Ask("MARQPlanner", "Command=" + Command, SavedBytes(Record));
        EXPECT_EQ(r.Status, 206) << Command;
        EXPECT_EQ(r.Body.size(), 4u) << Command;
        if (r.Body.size() == 4) std::memcpy(&Record.ID, r.Body.data(), 4);
        return Record.ID;
    };
    auto okay = [&](const std::string& Query, const std::string& Body = std::string()) {
        const auto r = Ask("MARQPlanner", Query, Body);
        EXPECT_EQ(r.Status, 200) << Query;
        EXPECT_EQ(r.Body, kOK) << Query;
    };
    auto load = [&](auto& List, const std::string& Query) {
        List.Clear();
        EXPECT_TRUE(ReadListAnswer(Ask("MARQPlanner", Query), List)) << Query;
        return List.GetCount();
    };

    // Two planners, so each by-list load has a row it must leave out.
    TMARQPlanner planner, other;
    planner.HostName = "host-1";
    planner.ProductUIN = "P-1";
    planner.ProgressMax = 10;
    other.ProductUIN = "P-2";
    const int32_t id = add("AddMARQPlanner", planner);
    const int32_t otherID = add("AddMARQPlanner", other);
    ASSERT_GT(id, 0);
    ASSERT_GT(otherID, id);
    const std::string ids = std::to_string(id);

    // Progress and host: only their own columns change.
    TMARQPlanner sent = planner;
    sent.ProgressMax = 40;
    sent.ProgressPos = 7;
    sent.SubmittedCount = 3;
    sent.FailedCount = 1;
    sent.HostName = "not-this";
    okay("Command=UpdatePlannerProgress", Le32(0) + SavedBytes(sent));
    sent = planner;
    sent.HostName = "host-2";
    sent.ProgressMax = 99;
    okay("Command=ChangeWizardHost", Le32(0) + SavedBytes(sent));
    TMARQPlannerList planners;
    ASSERT_EQ(load(planners, "Command=LoadMARQPlanners&ProductUIN=P-1"), 1);
    EXPECT_EQ(planners.Items(0)->ProgressMax, 40);
    EXPECT_EQ(planners.Items(0)->ProgressPos, 7);
    EXPECT_EQ(planners.Items(0)->SubmittedCount, 3);
    EXPECT_EQ(planners.Items(0)->FailedCount, 1);
    EXPECT_EQ(planners.Items(0)->HostName, "host-2");

    // A worker of the planner (and one of the other), its answer entered.
    TMARQWorkerItem worker, otherWorker;
    worker.PlannerID = id;
    worker.Question = "2+2";
    otherWorker.PlannerID = otherID;
    const int32_t workerID = add("AddMARQWorkerItem", worker);
    add("AddMARQWorkerItem", otherWorker);
    TMARQWorkerItem answer = worker;
    answer.QuestionType = 2;
    answer.Answer = "four";
    answer.Question = "not-this";
    okay("Command=EnterAnswer", Le32(0) + SavedBytes(answer));
    TMARQWorkerItemList workers;
    for (const std::string& q : {"Command=LoadWorkers&PlannerID=" + ids,
                                 "Command=LoadMARQWorkerItems&MARQPlannerList=" + ids,
                                 "Command=LoadMARQWorkerItemsByCSV&MARQPlannerID_CSV=" + ids}) {
        ASSERT_EQ(load(workers, q), 1) << q;
        EXPECT_EQ(workers.Items(0)->ID, workerID) << q;
        EXPECT_EQ(workers.Items(0)->QuestionType, 2) << q;
        EXPECT_EQ(workers.Items(0)->Answer, "four") << q;
        EXPECT_EQ(workers.Items(0)->Question, "2+2") << q;
    }
    const std::string w = std::to_string(workerID);

    TMARQPlannerData data, otherData;
    data.PlannerID = id;
    data.Options = "Site=1";
    otherData.PlannerID = otherID;
    add("AddMARQPlannerData", data);
    add("AddMARQPlannerData", otherData);
    TMARQPlannerDataList datas;
    ASSERT_EQ(load(datas, "Command=LoadMARQPlannerDatasByCSV&MARQPlannerID_CSV=" + ids), 1);
    EXPECT_EQ(datas.Items(0)->Options, "Site=1");

    TMARQWorkerCapt capt, otherCapt;
    capt.PlannerID = id;
    capt.WorkerID = workerID;
    capt.Captcha = std::string("\x89PNG\0capt", 9);
    otherCapt.PlannerID = otherID;
    add("AddMARQWorkerCapt", capt);
    add("AddMARQWorkerCapt", otherCapt);
    TMARQWorkerCaptList capts;
    ASSERT_EQ(load(capts, "Command=LoadMARQWorkerCaptsByCSV&MARQPlannerID_CSV=" + ids +
                              "&MARQWorkerItemID_CSV=" + w),
              1);
    EXPECT_EQ(capts.Items(0)->Captcha, capt.Captcha);

    TMARQWorkerData shot, otherShot;
    shot.PlannerID = id;
    shot.WorkerID = workerID;
    shot.Log = "worker log";
    otherShot.PlannerID = otherID;
    add("AddMARQWorkerData", shot);
    add("AddMARQWorkerData", otherShot);
    TMARQWorkerDataList shots;
    ASSERT_EQ(load(shots, "Command=LoadMARQWorkerDatasByCSV&MARQPlannerID_CSV=" + ids +
                              "&MARQWorkerItemID_CSV=" + w),
              1);
    EXPECT_EQ(shots.Items(0)->Log, "worker log");

    // A result's dump is written by its own command and by nothing else.
    TMARQResults result, otherResult;
    result.PlannerID = id;
    result.ProductUIN = "P-1";
    result.SiteUIN = "S-1";
    result.ResultCode = 3;
    otherResult.ProductUIN = "P-1";
    otherResult.SiteUIN = "S-1";
    otherResult.ResultCode = 4;
    add("AddMARQResults", result);
    add("AddMARQResults", otherResult);
    TMARQResults dumped = result;
    dumped.Dump = std::string("dump\0bytes", 10);
    dumped.ResultCode = 9;
    okay("Command=UpdateMARQResultsDump", SavedBytes(dumped));
    TMARQResultsList results;
    ASSERT_EQ(
        load(results, "Command=LoadMARQResultsesByCSV&ProductUIN=P-1&SiteUIN=S-1&ResultCode_CSV=3"),
        1);
    EXPECT_EQ(results.Items(0)->ID, result.ID);
    const auto one = Ask("MARQPlanner", "Command=LoadMARQResults&ID=" + std::to_string(result.ID));
    ASSERT_EQ(one.Status, 206);
    TMARQResults stored;
    TMemoryStream m;
    m.Write(one.Body.data(), int64_t(one.Body.size()));
    m.SetPosition(0);
    stored.LoadFromStream(&m);
    EXPECT_EQ(stored.Dump, dumped.Dump);
    EXPECT_EQ(stored.ResultCode, 3);
    EXPECT_EQ(load(results,
                   "Command=LoadMARQResultsesByCSV&ProductUIN=P-1&SiteUIN=S-1"
                   "&ResultCode_CSV=3,4"),
              2);

    // Deleting the planner leaves the other one.
    okay("Command=DeletePlanner&PlannerID=" + ids);
    ASSERT_EQ(load(planners, "Command=LoadMARQPlanners"), 1);
    EXPECT_EQ(planners.Items(0)->ID, otherID);
}

// The first requests of a new server meet a planner database that does not
// exist yet: one of them makes it, the others wait for it rather than open a
// file whose tables are not there yet.
TEST_F(PlannerInServer, FirstRequestsAtOnceAllFindTheNewDatabase) {
    constexpr int kClients = 6;
    std::vector<testsupport::THttpReply> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            replies[size_t(i)] =
                Ask(i % 2 ? "RecognizedCaptchasDB" : "MARQPlanner",
                    i % 2 ? "Command=FetchRecognizedCaptchas&ID=1" : "Command=LoadHosts");
        });
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(replies[size_t(i)].Status, 206) << i << " " << replies[size_t(i)].Body;
        EXPECT_EQ(replies[size_t(i)].Body, Le32(0)) << i;
    }
}

// The planner's two files are made when the server starts, never by the
// first request that needs one: a server stopped before any request leaves
// both, and its log says the start made them; started again on them, it
// makes nothing and its first planner command writes to them.
TEST_F(PlannerInServer, DatabasesAreMadeAtStartNotByTheFirstRequest) {
    s.Stop();
    ASSERT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
    for (const char* file : {"marqplanner.rdb", "recognizedcaptchas.rdb"})
        EXPECT_TRUE(std::filesystem::exists(s.DataFolder + "QXDB/" + file)) << file;
    std::string log = testsupport::DecodedServerLog(s.DataFolder);
    for (const char* line : {"The planner database was made at start: ",
                             "The recognised-captcha database was made at start: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    ASSERT_TRUE(s.Start()) << s.Output();
    TMARQHost host;
    host.HostName = "worker-1";
    const auto added = Ask("MARQPlanner", "Command=AddMARQHost", SavedBytes(host));
    EXPECT_EQ(added.Status, 206);
    EXPECT_EQ(added.Body, Le32(1));
    s.Stop();
    ASSERT_EQ(s.WaitExit(), 0) << s.OutputAndLog();
    // The second start found both files: the log names each making once.
    log = testsupport::DecodedServerLog(s.DataFolder);
    size_t made = 0;
    for (size_t at = log.find("was made at start"); at != std::string::npos;
         at = log.find("was made at start", at + 1))
        ++made;
    EXPECT_EQ(made, 2u) << log;
    ASSERT_TRUE(s.Start()) << s.Output();
}

TEST_F(PlannerInServer, CaptchasAreFetchedOnce) {
    TRecognizedCaptchasList list;
    for (int i = 0; i < 2; ++i) {
        auto* c = list.AddNew();
        c->Created = Now();
        c->PlannerID = 12;
        c->Captcha = "img" + std::to_string(i);
        c->Value = "text";
    }
    TMemoryStream m;
    list.SaveToStream(&m);
    auto r =
        Ask("RecognizedCaptchasDB", "Command=AddRecognizedCaptchases", Le32(2) + m.GetAsString());
    ASSERT_EQ(r.Status, 206);
    EXPECT_EQ(r.Body, Le32(2) + Le32(1) + Le32(2));
    list.Items(0)->ID = 1;
    list.Items(1)->ID = 2;
    r = Ask("RecognizedCaptchasDB", "Command=FetchRecognizedCaptchas&ID=12");
    EXPECT_EQ(r.Status, 206);
    EXPECT_EQ(r.Body, Le32(2) + SavedBytes(*list.Items(0)) + SavedBytes(*list.Items(1)));
    r = Ask("RecognizedCaptchasDB", "Command=FetchRecognizedCaptchas&ID=12");
    EXPECT_EQ(r.Status, 206);
    EXPECT_EQ(r.Body, Le32(0));
}

TEST_F(PlannerInServer, OnlyRootAndThePlannerGroupGetIn) {
    for (const char* module : {"MARQPlanner", "RecognizedCaptchasDB"}) {
        EXPECT_EQ(
            testsupport::HttpRequest(s.Port(), std::string("/?Module=") + module + "&Command=x")
                .Status,
            403)
            << module;
        EXPECT_EQ(Ask(module, "Command=x", "", "commonguest:").Status, 403) << module;
        EXPECT_EQ(Ask(module, "Command=x", "", "other:pw").Status, 403) << module;
        EXPECT_EQ(Ask(module, "Command=x", "", "root:rootpw").Status, 200) << module;
        EXPECT_EQ(Ask(module, "Command=x").Status, 200) << module;
    }
}

}  // namespace
