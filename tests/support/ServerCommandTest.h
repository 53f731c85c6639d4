// A fixture for the tests that send commands to a real QXDBServer: the
// program on a free port with a main database, a command client of it, and
// a stop that must end cleanly.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <utility>

#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "tests/support/CommandRequests.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ServerLog.h"

namespace testsupport {

class TServerCommandTest : public ::testing::Test {
protected:
    // Config: lines added to the free port's configuration.
    void StartServer(const std::string& Config = std::string()) {
        if (!server) server = std::make_unique<TServerProcess>(TestServerExe());
        server->WriteConfig(FreePortConfig() + Config);
        ASSERT_TRUE(server->Start()) << server->Output();
        client = LoopbackClient(server->Port());
        ASSERT_EQ(client->SendCommandToServer(*CommandRequest(cmdCreateMainDatabase)), 0);
    }
    void TearDown() override {
        if (!server || !server->Running()) return;
        server->Stop(SIGTERM);
        EXPECT_EQ(server->WaitExit(), 0) << server->OutputAndLog();
    }
    // Sends Request: the result code and the refusal the answer carried.
    std::pair<int32_t, TValueRefusal> Send(TMultiOptions& Request) {
        const int32_t r = client->SendCommandToServer(Request);
        return {r, TakeLastValueRefusal()};
    }
    // The Firebird server of a test whose databases lie on one; declared
    // first, so that it outlives the program that uses it.
    std::unique_ptr<TFirebirdServer> firebird;
    std::unique_ptr<TServerProcess> server;
    std::unique_ptr<TCommandClient> client;
};

}  // namespace testsupport
