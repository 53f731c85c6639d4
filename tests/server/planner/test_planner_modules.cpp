// The planner and captcha modules over HTTP: a real module server on
// 127.0.0.1 with access control, real database files, the suite's own
// HTTP client. Each case states the request and the exact answer.
#include "server/planner/unitMARQPlannerDBHTTPServer.h"

#include "base/unitHTTP.h"
#include "base/unitMemoryStream.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitExtServer.h"
#include "server/planner/unitMARQPlannerDB.h"
#include "server/planner/unitRecognizedCaptchasDB.h"
#include "server/planner/unitRecognizedCaptchasDBProviders.h"
#include "tests/server/core/test_account_env.h"
#include "tests/support/Deadline.h"
#include "tests/support/WireBytes.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using testsupport::Le32;
using testsupport::SavedBytes;

struct TAnswer {
    int Status = 0;
    std::string Body;
    // Key of the options block the answer carries.
    std::string Value(const std::string& Key) const { return testsupport::GeneralValue(Body, Key); }
};

void WriteFile(const fs::path& P, const std::string& Text) {
    fs::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary) << Text;
}

class PlannerModulesTest : public AccountDBTestBase {
protected:
    void SetUp() override {
        AccountDBTestBase::SetUp();
        static bool registered = [] {
            RegisterPlannerModules();
            return true;
        }();
        (void)registered;
        const fs::path acl = dir.Path() / "acl";
        WriteFile(acl / "users.lst", "planuser=pw\r\nother=pw\r\n");
        WriteFile(acl / "groups.lst", "[planner]\r\nplanuser\r\n\r\n");
        WriteFile(acl / "permissions.lst", "Root Password=rootpw\r\n");
        plannerPath = FreshDatabase<TMARQPlannerDB>(dir, "planner.rdb");
        captchaPath = dir.File("captchas.rdb");
        server = std::make_unique<TExtServer>(0, 0, false, true, 0);
        server->SetLogsDir((dir.Path() / "logs").string());
        server->ApplySettings("ACLDir=" + acl.string() + "\r\nMARQPlannerDBPath=" + plannerPath +
                              "\r\nRecognizedCaptchasDBPath=" + captchaPath + "\r\n");
        server->HTTPServer()->BindAddress = "127.0.0.1";
        server->Start();
        ASSERT_TRUE(server->WaitListening(testsupport::kEventDeadlineMs));
        port = server->GetListenPort();
    }
    void TearDown() override {
        server.reset();
        AccountDBTestBase::TearDown();
    }

    TAnswer Call(const std::string& Module, const std::string& Query,
                 const std::string& Body = std::string(), const std::string& User = "planuser",
                 const std::string& Password = "pw") {
        THTTPClient c;
        c.UserName = User;
        c.Password = Password;
        // The first captcha request makes its file: on a loaded machine that
        // takes seconds, so the answer is waited for as any event is.
        c.Timeout = testsupport::kEventDeadlineMs;
        if (!Body.empty()) c.PostData()->Write(Body.data(), int64_t(Body.size()));
        EXPECT_TRUE(c.HTTPMethod(Body.empty() ? "GET" : "POST",
                                 "http://127.0.0.1:" + std::to_string(port) + "/?Module=" + Module +
                                     (Query.empty() ? "" : "&" + Query)));
        return {c.ResultCode(), c.Document()->GetAsString()};
    }
    TAnswer Planner(const std::string& Query, const std::string& Body = std::string()) {
        return Call("MARQPlanner", Query, Body);
    }
    TAnswer Captchas(const std::string& Query, const std::string& Body = std::string()) {
        return Call("RecognizedCaptchasDB", Query, Body);
    }

    std::string plannerPath, captchaPath;
    std::unique_ptr<TExtServer> server;
    int port = 0;
};

const std::string kOK = "[General]\r\nResultCode=0\r\n\r\n";

TEST_F(PlannerModulesTest, AccessIsForRootAndThePlannerGroup) {
    EXPECT_EQ(Call("MARQPlanner", "Command=LoadMARQHosts", "", "", "").Status, 403);
    EXPECT_EQ(Call("RecognizedCaptchasDB", "Command=LoadRecognizedCaptchases", "", "", "").Status,
              403);
    EXPECT_EQ(Call("MARQPlanner", "Command=LoadMARQHosts", "", "other", "pw").Status, 403);
    EXPECT_EQ(Call("MARQPlanner", "Command=LoadMARQHosts", "", "root", "rootpw").Status, 206);
    const TAnswer a = Planner("Command=LoadMARQHosts");
    EXPECT_EQ(a.Status, 206);
    EXPECT_EQ(a.Body, Le32(0));
}

TEST_F(PlannerModulesTest, TableCommandsAnswerRecordsOrTheOptionsBlock) {
    TMARQPlannerList two;
    two.AddNew()->ProductUIN = "A";
    two.AddNew()->ProductUIN = "B";
    TMemoryStream m;
    two.SaveToStream(&m);
    const std::string twoPlanners = Le32(2) + m.GetAsString();

    TMARQHost host;
    host.HostName = "h1";
    struct Case {
        std::string Query, Body;
        int Status;
        std::string Bytes;  // exact body; "" when only checked by keys
        std::string ResultCode, LastError;
    };
    const std::vector<Case> cases = {
        {"Command=AddMARQPlanners", twoPlanners, 206, Le32(2) + Le32(1) + Le32(2), "", ""},
        {"Command=AddMARQHost", SavedBytes(host), 206, Le32(1), "", ""},
        {"Command=UpdateMARQHost", SavedBytes(host), 200, kOK, "", ""},
        {"Command=DeleteMARQPlanner&ID=0", "", 200, kOK, "", ""},
        {"Command=DeleteMARQPlannerByCSV&CSV=", "", 200, kOK, "", ""},
        {"Command=AddMARQHosts", Le32(3) + SavedBytes(host) + SavedBytes(host), 200, "", "603",
         "Cannot load MARQHostList from stream"},
        {"Command=AddMARQHost", "\x05", 200, "", "603", "Cannot load MARQHost from stream"},
        {"", "", 200, "", "-1", "Unknown command: "},
        {"Command=loadmarqhost", "", 200, "", "-1", "Unknown command: loadmarqhost"},
        {"Command=DeleteMARQPlannerByCSV&CSV=1)%20OR%20(1%3D1", "", 200, "", "-1",
         "DeleteMARQPlannerByCSV Failed. Error Code: -1"},
        {"Command=LoadMARQPlannerItemsByCSV&MARQPlannerID_CSV=1;2", "", 200, "", "-1",
         "LoadMARQPlannerItemsByCSVList Failed. Error Code: -1"},
    };
    for (const auto& c : cases) {
        const TAnswer a = Planner(c.Query, c.Body);
        EXPECT_EQ(a.Status, c.Status) << c.Query;
        if (!c.Bytes.empty()) {
            EXPECT_EQ(a.Body, c.Bytes) << c.Query;
        }
        if (!c.ResultCode.empty()) {
            EXPECT_EQ(a.Value("ResultCode"), c.ResultCode) << c.Query;
            EXPECT_EQ(a.Value("LastError"), c.LastError) << c.Query;
        }
    }
    EXPECT_EQ(Planner("Command=LoadMARQHosts").Body.substr(0, 4), Le32(1));  // nothing added

    // A row that does not exist answers an empty record with the asked ID,
    // nothing of what the instance loaded before.
    TAnswer a = Planner("Command=LoadMARQPlanner&ID=1");
    ASSERT_EQ(a.Status, 206);
    TMARQPlanner expected;
    expected.ID = 1;
    expected.ProductUIN = "A";
    EXPECT_EQ(a.Body, SavedBytes(expected));
    a = Planner("Command=LoadMARQPlanner&ID=77");
    TMARQPlanner empty;
    empty.ID = 77;
    EXPECT_EQ(a.Body, SavedBytes(empty));

    // Reload answers the record as the database left it.
    TMARQPlanner probe;
    probe.ID = 2;
    probe.HostName = "mine";
    a = Planner("Command=ReloadMARQPlannerPaused", SavedBytes(probe));
    EXPECT_EQ(a.Status, 206);
    TMARQPlanner back;
    TMemoryStream r;
    r.Write(a.Body.data(), int64_t(a.Body.size()));
    r.SetPosition(0);
    back.LoadFromStream(&r);
    EXPECT_EQ(back.HostName, "mine");
    EXPECT_EQ(back.IsPaused, 0);
}

TEST_F(PlannerModulesTest, ListQueriesTakeCommaSeparatedFilters) {
    TMARQPlannerDB db;
    ASSERT_EQ(db.OpenDatabase(plannerPath), 0);
    TMARQPlannerItemList items;
    for (int p : {1, 2, 3})
        for (int s : {3, 4}) {
            auto* it = items.AddNew();
            it->PlannerID = p;
            it->Status = s;
        }
    ASSERT_EQ(db.AddMARQPlannerItems(items, true), 0);
    db.CloseDatabase();
    const TAnswer a = Planner("Command=LoadMARQPlannerItems&MARQPlannerList=1,2&Status=3");
    ASSERT_EQ(a.Status, 206);
    EXPECT_EQ(a.Body, Le32(2) + SavedBytes(*items.Items(0)) + SavedBytes(*items.Items(2)));
}

TEST_F(PlannerModulesTest, ViewerCommands) {
    TMultiOptions wizard;
    TOptionsList* g = wizard.AddItem2("General");
    g->SetItems("ProductUIN", "PX");
    g->SetItems("OperatorName", "op");
    for (int i = 0; i < 3; ++i) wizard.AddItem2("S" + std::to_string(i))->SetItems("SiteUIN", "s");
    TMemoryStream w;
    wizard.SaveToStream(w);
    const std::string body = w.GetAsString();

    EXPECT_EQ(Planner("Command=AddWizard", body).Body, kOK);
    TAnswer a = Planner("Command=AddWizard", body);
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Value("ResultCode"), "202");
    EXPECT_EQ(a.Value("LastError"), "LoadMARQPlanners: Operation Already Running");

    a = Planner("Command=PauseWizard", "abc");
    EXPECT_EQ(a.Value("ResultCode"), "52");
    EXPECT_EQ(a.Value("LastError"), GetErrorString(100, 52));

    TMARQWorkerItem worker;
    worker.ProcessID = 9;
    a = Planner("Command=AddWorker&PlannerID=1&optPlannerItemIDList=5%0D%0A0",
                Le32(0) + SavedBytes(worker));
    EXPECT_EQ(a.Value("ResultCode"), "802");
    EXPECT_EQ(a.Value("LastError"), "Incorrect PlannerItemID");
    a = Planner("Command=AddWorker&optPlannerItemIDList=1", Le32(0) + SavedBytes(worker));
    EXPECT_EQ(a.Value("LastError"), "Incorrect PlannerID");
    a = Planner("Command=AddWorker&PlannerID=1&optPlannerItemIDList=1%0D%0A2",
                Le32(0) + SavedBytes(worker));
    EXPECT_EQ(a.Status, 206);
    EXPECT_EQ(a.Body, Le32(1));

    EXPECT_EQ(Planner("Command=LoadScreenshots").Body, Le32(0));
    a = Planner("Command=LoadScreenshots&WorkerID=1");
    EXPECT_EQ(a.Body.substr(0, 4), Le32(1));
    a = Planner("Command=LoadCaptchas");
    EXPECT_EQ(a.Body.substr(0, 4), Le32(1));  // an empty body is no filter
    a = Planner("Command=LoadCaptchas", "1) OR (1=1");
    EXPECT_EQ(a.Value("ResultCode"), "-1");
    EXPECT_EQ(Planner("Command=LoadPlannerItems&PlannerID=0").Body, Le32(0));
    a = Planner("Command=LoadPlannerItems&PlannerID=1");
    EXPECT_EQ(a.Body.substr(0, 4), Le32(3));
    a = Planner("Command=LoadLists&ShowAll=TRUE");
    EXPECT_EQ(a.Status, 206);
    EXPECT_EQ(a.Body.substr(0, 8), Le32(0) + Le32(1));  // no hosts, one planner
    EXPECT_EQ(Planner("Command=LoadLists&ShowAll=true&OperatorName=someone").Body,
              Le32(0) + Le32(0) + Le32(0));

    TMARQWorkerItem lut;
    lut.ID = 999;
    EXPECT_EQ(Planner("Command=UpdateWorkerLUT", Le32(0) + SavedBytes(lut)).Body, kOK);
    EXPECT_EQ(Planner("Command=DelteWorker&WorkerID=1").Body, kOK);
    EXPECT_EQ(Planner("Command=DeleteWizard&PlannerID=1").Body, kOK);
    EXPECT_EQ(Planner("Command=LoadPlanners").Body, Le32(0));
}

TEST_F(PlannerModulesTest, ADatabaseThatCannotBeOpenedAnswersItsReason) {
    server->ApplySettings("ACLDir=" + (dir.Path() / "acl").string() +
                          "\r\nMARQPlannerDBPath=" + dir.File("none/x.rdb") + "\r\n");
    const TAnswer a = Planner("Command=LoadMARQHosts");
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(a.Value("ResultCode"), "-1");
    EXPECT_EQ(a.Value("LastError"), "CreateDatabase(" + dir.File("none/x.rdb") + ") - Failed");
    EXPECT_EQ(a.Value("LastAction"), "PrepareDB");
    EXPECT_NE(a.Value("LastErrorStack"), "");
}

TEST_F(PlannerModulesTest, CaptchaCommands) {
    TRecognizedCaptchasList list;
    for (int i = 0; i < 3; ++i) {
        auto* c = list.AddNew();
        c->Created = Now();
        c->PlannerID = i < 2 ? 12 : 13;
        c->Captcha = "img" + std::to_string(i);
        c->Value = "it's";
    }
    TMemoryStream m;
    list.SaveToStream(&m);
    TAnswer a = Captchas("Command=AddRecognizedCaptchases", Le32(3) + m.GetAsString());
    ASSERT_EQ(a.Status, 206);
    EXPECT_EQ(a.Body, Le32(3) + Le32(1) + Le32(2) + Le32(3));
    for (int i = 0; i < 3; ++i) list.Items(i)->ID = i + 1;
    a = Captchas("Command=AddRecognizedCaptchases", Le32(2) + SavedBytes(*list.Items(0)));
    EXPECT_EQ(a.Value("ResultCode"), "603");
    EXPECT_EQ(a.Value("LastError"), "Cannot load RecognizedCaptchasList from stream");

    a = Captchas("Command=FetchRecognizedCaptchas&ID=12");
    ASSERT_EQ(a.Status, 206);
    EXPECT_EQ(a.Body, Le32(2) + SavedBytes(*list.Items(0)) + SavedBytes(*list.Items(1)));
    EXPECT_EQ(Captchas("Command=FetchRecognizedCaptchas&ID=12").Body, Le32(0));

    EXPECT_EQ(Captchas("Command=DeleteRecognizedCaptchas&ID=-3").Body, kOK);
    a = Captchas("Command=LoadRecognizedCaptchas&ID=3");
    EXPECT_EQ(a.Body, SavedBytes(*list.Items(2)));
    a = Captchas("Command=DeleteRecognizedCaptchasByCSV&CSV=3%20OR%201=1");
    EXPECT_EQ(a.Value("ResultCode"), "-1");
    EXPECT_EQ(Captchas("Command=DeleteRecognizedCaptchasByCSV&CSV=3").Body, kOK);
    EXPECT_EQ(Captchas("Command=LoadRecognizedCaptchases").Body, Le32(0));
    EXPECT_EQ(Captchas("Command=fetchrecognizedcaptchas").Value("LastError"),
              "Unknown command: fetchrecognizedcaptchas");
}

}  // namespace
