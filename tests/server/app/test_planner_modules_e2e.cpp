// The planner and captcha modules in the real QXDBServer program: a user of
// the group "planner" against the default database files, request by
// request with the exact status and answer; the guest is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "base/unitResultCodes.h"
#include "platform/rtl/SysUtils.h"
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
        EXPECT_EQ(s.WaitExit(), 0) << s.Output();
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

    struct Case {
        std::string Query, Body;
        int Status;
        std::string Answer;  // exact bytes; "" to check the block's keys
        std::string ResultCode, LastError;
    };
    const std::vector<Case> cases = {
        {"Command=AddMARQHost", SavedBytes(host), 206, Le32(1), "", ""},
        {"Command=LoadMARQHost&ID=1", "", 206, SavedBytes(stored), "", ""},
        {"Command=LoadMARQHosts&HostName=worker-1", "", 206, Le32(1) + SavedBytes(stored), "", ""},
        {"Command=UpdateHost&OnlyTime=TRUE", Le32(0) + SavedBytes(stored), 200, kOK, "", ""},
        {"Command=AddWizard", w.GetAsString(), 200, kOK, "", ""},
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
        EXPECT_EQ(r.Status, c.Status) << c.Query;
        if (!c.Answer.empty()) {
            EXPECT_EQ(r.Body, c.Answer) << c.Query;
        } else {
            EXPECT_EQ(GeneralValue(r.Body, "ResultCode"), c.ResultCode) << c.Query;
            EXPECT_EQ(GeneralValue(r.Body, "LastError"), c.LastError) << c.Query;
        }
    }
    const auto items = Ask("MARQPlanner", "Command=LoadPlannerItems&PlannerID=1");
    EXPECT_EQ(items.Status, 206);
    EXPECT_EQ(items.Body.substr(0, 4), Le32(2));
    EXPECT_TRUE(std::filesystem::exists(s.DataFolder + "QXDB/marqplanner.rdb"));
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
