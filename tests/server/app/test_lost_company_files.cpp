// A company whose database file is gone (a disk fault, an admin's mistake,
// "main.rdb" restored alone) in the real QXDBServer program, on the embedded
// engine and on a Firebird server: the start-up names it, its loads fail at
// once, a delete removes its rows and a re-add makes it anew. Before, the
// delete and the re-add failed for good and the company stayed listed.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ServerCommandTest.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerProcess.h"

using testsupport::AddCompanyRequest;
using testsupport::AddProductRequest;
using testsupport::CommandRequest;
using testsupport::LoopbackClient;
using testsupport::TServerProcess;

namespace {

enum class TEngine { Embedded, FirebirdServer };

class LostCompanyFiles : public testsupport::TServerCommandTest,
                         public ::testing::WithParamInterface<TEngine> {
protected:
    // The server on the parameter's engine; false when the test cannot
    // go on: skipped says why when the user left Firebird servers out, and
    // otherwise the test has failed.
    bool StartOnEngine() {
        server = std::make_unique<TServerProcess>(testsupport::TestServerExe());
        folder = server->DataFolder + "QXDB/";
        std::string config;
        if (GetParam() == TEngine::FirebirdServer) {
            skipped = testsupport::TFirebirdServer::Off();
            if (!skipped.empty()) return false;
            firebird = std::make_unique<testsupport::TFirebirdServer>();
            if (!firebird->Running()) {
                ADD_FAILURE() << firebird->Error();
                return false;
            }
            folder = server->Root + "/fbdb/";
            std::filesystem::create_directories(folder);
            config = "QXRemoteDBPath=" + firebird->Prefix() + folder +
                     "\r\nMARQPlannerDBPath=" + firebird->Prefix() + folder +
                     "marqplanner.rdb\r\nQXRemoteDBUser=SYSDBA\r\nQXRemoteDBPassword=" +
                     firebird->Password() + "\r\n";
        }
        StartServer(config);
        return !HasFatalFailure();
    }
    void Restart() {
        server->Stop(SIGTERM);
        ASSERT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
        ASSERT_TRUE(server->Start()) << server->Output();
        client = LoopbackClient(server->Port());
    }
    std::string CompanyFile(const std::string& UIN) const {
        return folder + LowerCase(UIN) + ".cdb";
    }
    // The identifiers command 40 lists (companies and products).
    std::string Listed() {
        auto r = CommandRequest(cmdGetCompaniesAndProductsCacheList);
        r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_COMPANIES_CACHE_LIST, "TRUE");
        r->GetItemByID(SECTION_GENERAL)->SetItems(KEY_GET_PRODUCTS_CACHE_LIST, "TRUE");
        if (client->SendCommandToServer(*r) != 0) return "(list failed)";
        return r->GetItemByID(SECTION_COMPANIES_SHORT_DATA)->Items(KEY_DATA) + "\n" +
               r->GetItemByID(SECTION_PRODUCTS_SHORT_DATA)->Items(KEY_DATA);
    }
    std::string folder;
    std::string skipped;
};

size_t Count(const std::string& Text, const std::string& What) {
    size_t n = 0;
    for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
    return n;
}

}  // namespace

// The file removed while the server was down (so no slot holds it): the
// start-up names the company once; it loads nothing; a delete removes it and
// its products from every list; it is added again, with a product, and
// loads.
TEST_P(LostCompanyFiles, ACompanyWithoutItsFileIsNamedDeletedAndAddedAgain) {
    if (!StartOnEngine()) GTEST_SKIP() << skipped;
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-GONE")).first, 0);
    ASSERT_EQ(Send(*AddProductRequest("CMP-GONE", "APP-GONE")).first, 0);
    ASSERT_EQ(Send(*AddCompanyRequest("CMP-STAYS")).first, 0);
    server->Stop(SIGTERM);
    ASSERT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    ASSERT_TRUE(std::filesystem::remove(CompanyFile("CMP-GONE")));
    ASSERT_TRUE(server->Start()) << server->Output();
    client = LoopbackClient(server->Port());

    if (GetParam() == TEngine::Embedded) {
        // The start-up's check reads the local folders.
        const std::string log = testsupport::DecodedServerLog(server->DataFolder);
        EXPECT_EQ(Count(log, "without a database file"), 1u) << log;
        EXPECT_NE(log.find("without a database file in " + folder + ": CMP-GONE "),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(Send(*CommandRequest(cmdLoadCompany, "CMP-GONE")).first, 0);
    EXPECT_NE(Send(*CommandRequest(cmdLoadProduct, "CMP-GONE", "APP-GONE")).first, 0);
    EXPECT_EQ(Send(*CommandRequest(cmdDeleteCompanyFromDB, "CMP-GONE")).first, 0);
    const std::string listed = Listed();
    EXPECT_EQ(listed.find("CMP-GONE"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("APP-GONE"), std::string::npos) << listed;
    EXPECT_NE(listed.find("CMP-STAYS"), std::string::npos) << listed;

    EXPECT_EQ(Send(*AddCompanyRequest("CMP-GONE")).first, 0);
    EXPECT_EQ(Send(*AddProductRequest("CMP-GONE", "APP-GONE")).first, 0);
    EXPECT_EQ(Send(*CommandRequest(cmdLoadCompany, "CMP-GONE")).first, 0);
    EXPECT_EQ(Send(*CommandRequest(cmdLoadProduct, "CMP-GONE", "APP-GONE")).first, 0);
    EXPECT_EQ(Send(*CommandRequest(cmdLoadCompany, "CMP-STAYS")).first, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, LostCompanyFiles,
                         ::testing::Values(TEngine::Embedded, TEngine::FirebirdServer),
                         [](const auto& Info) {
                             return Info.param == TEngine::Embedded ? "Embedded" : "FirebirdServer";
                         });
