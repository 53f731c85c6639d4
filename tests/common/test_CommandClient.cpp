#include "common/unitCommandClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

std::string SI(int32_t v) {
    std::string s;
    AppendStreamInteger(s, v);
    return s;
}

// What the scripted server saw of one request.
struct TSeen {
    TFrameReadResult Frame;
    std::string Command, Session, MinServVersion;
};

// A scripted intermediate server: decodes the request frame, lets the test
// change the options into the answer, and answers in the mode the server
// would choose, with "CommandResult" 0.
class TScriptedServer {
public:
    using TEdit = std::function<void(TMultiOptions&)>;

    explicit TScriptedServer(TEdit edit = {})
        : FEdit(std::move(edit)), FServer([this](const FakeRequest& r) { return Answer(r); }) {}

    std::function<FakeReply(const FakeRequest&)> Override;  // raw answers instead
    FakeHttpServer& Http() { return FServer; }
    std::vector<TSeen> Seen() {
        std::lock_guard<std::mutex> g(FLock);
        return FSeen;
    }
    TCommandClientSettings Settings(const std::string& login = "tester",
                                    const std::string& password = "secret") {
        TCommandClientSettings s;
        s.Host = "127.0.0.1";
        s.Port = std::to_string(FServer.Port());
        s.Login = login;
        s.Password = password;
        return s;
    }

private:
    FakeReply Answer(const FakeRequest& request) {
        TMultiOptions options;
        TSeen seen;
        seen.Frame = ReadOptionsFrame(request.body.data(), request.body.size(), options);
        if (TOptionsList* g = options.GetItemByID("General")) {
            seen.Command = g->Items("Command");
            seen.Session = g->Items("CommandSession");
            seen.MinServVersion = g->Items("MinServVersion");
        }
        {
            std::lock_guard<std::mutex> g(FLock);
            FSeen.push_back(seen);
        }
        if (Override) return Override(request);
        if (FEdit) FEdit(options);
        options.AddItem2("General")->SetInts("CommandResult", 0);
        std::string plain = BuildOptionsPlainFrame(options);
        std::string body = EncodeFrame(plain, ChooseAnswerFrameMode(plain.size(), seen.Frame.Mode));
        return FakeReply(
            FakeHttpServer::Response(200, body, "Content-Type: application/octet-stream\r\n"));
    }

    TEdit FEdit;
    std::mutex FLock;
    std::vector<TSeen> FSeen;
    FakeHttpServer FServer;
};

struct TLogged {
    std::vector<std::string> Lines;
    TProtocolLog Log() {
        return [this](const std::string& l) { Lines.push_back(l); };
    }
};

TMultiOptions& Request(TMultiOptions& mo, int32_t command, size_t padding = 0) {
    TOptionsList* g = mo.AddItem2("General");
    g->SetInts("Command", command);
    g->SetItems("Company_UIN", "CMP-0A1B2C");
    if (padding > 0) mo.AddItem2("CompanyData")->SetItems("Data", std::string(padding, 'x'));
    return mo;
}

}  // namespace

TEST(CommandClient, OneExchangePostsTheFrameWithCredentialsOutsideTheURL) {
    TScriptedServer server(
        [](TMultiOptions& mo) { mo.AddItem2("CompanyData")->SetItems("ItemDBID", "42"); });
    TLogged logged;
    // A password with "@", ":" and "/" must reach the server unchanged.
    TCommandClient client(server.Settings("ann@example.com", "p@ss:w/rd"), logged.Log());
    EXPECT_EQ(client.CommandURL(), "http://127.0.0.1:" + std::to_string(server.Http().Port()) +
                                       "/qxdb/?Module=QXDBIServer");
    TMultiOptions mo;
    ASSERT_EQ(client.SendCommandToServer(Request(mo, 26)), 0)
        << ::testing::PrintToString(logged.Lines);
    EXPECT_EQ(mo.GetItemByID("CompanyData")->Ints("ItemDBID"), 42);
    EXPECT_EQ(mo.GetItemByID("General")->Ints("Command"), 26);
    EXPECT_TRUE(logged.Lines.empty());

    auto requests = server.Http().Requests();
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.uri, "/qxdb/?Module=QXDBIServer");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.Header("Authorization"),
              "Basic " + Base64EncodeString("ann@example.com:p@ss:w/rd"));
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Http().Port()));
    EXPECT_EQ(r.Header("Accept-Encoding"), "");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    EXPECT_EQ(r.Header("Connection"), "");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

    auto seen = server.Seen();
    ASSERT_TRUE(seen[0].Frame.Ok());
    EXPECT_EQ(seen[0].Frame.Mode, FRAME_MODE_PLAIN);
    EXPECT_EQ(seen[0].Command, "26");
    EXPECT_EQ(seen[0].MinServVersion, "3");
    EXPECT_EQ(seen[0].Session, mo.GetItemByID("General")->Items("CommandSession"));
}

TEST(CommandClient, RequestAndAnswerModesFollowSizeAndSetting) {
    struct Case {
        const char* setting;
        size_t padding;
        int32_t requestMode;
    } cases[] = {
        {"", 100, FRAME_MODE_PLAIN},      {"", 5000, FRAME_MODE_BZIP2},
        {"bzip", 5000, FRAME_MODE_BZIP2}, {"GZIP", 5000, FRAME_MODE_GZIP},
        {"NONE", 5000, FRAME_MODE_PLAIN}, {"   ", 5000, FRAME_MODE_BZIP2},
    };
    for (const Case& c : cases) {
        // The answer carries the padding back, so its mode follows the request's.
        TScriptedServer server;
        TCommandClientSettings settings = server.Settings();
        settings.CompressionType = c.setting;
        TLogged logged;
        TCommandClient client(settings, logged.Log());
        TMultiOptions mo;
        ASSERT_EQ(client.SendCommandToServer(Request(mo, 23, c.padding)), 0) << c.setting;
        EXPECT_EQ(server.Seen()[0].Frame.Mode, c.requestMode) << c.setting << " " << c.padding;
        EXPECT_EQ(mo.GetItemByID("CompanyData")->Items("Data"), std::string(c.padding, 'x'));
    }
}

TEST(CommandClient, ConsecutiveCommandsShareOneKeptAliveConnection) {
    TScriptedServer server;
    TCommandClient client(server.Settings(), TLogged().Log());
    for (int i = 0; i < 3; ++i) {
        TMultiOptions mo;
        ASSERT_EQ(client.SendCommandToServer(Request(mo, 24)), 0);
    }
    EXPECT_EQ(server.Http().Requests().size(), 3u);
    EXPECT_EQ(server.Http().Connections(), 1);
}

TEST(CommandClient, FailuresGiveTheirCodeLogTheirLineAndEmptyTheOptions) {
    const std::string text = "[General]\r\nCommandResult=0\r\n";
    std::string bz = WriteFrame(std::string(4000, 'y'), FRAME_MODE_BZIP2);
    struct Case {
        const char* name;
        std::string reply;
        int32_t result;
        std::vector<std::string> log;  // expected lines; a line ending in "*" is a prefix
    } cases[] = {
        {"status of four digits",
         FakeHttpServer::Response(1505, "", "", "No free slot"),
         1505,
         {"[Sync] SendCommandToServer.HTTPMethod(1) negative result: 1505"}},
        {"command's own status",
         FakeHttpServer::Response(3, ""),
         3,
         {"[Sync] SendCommandToServer.HTTPMethod(1) negative result: 3"}},
        {"no status line",
         "hello\r\n",
         -1,
         {"[Sync] SendCommandToServer.HTTPMethod(1) negative result: 0"}},
        {"unknown mode with text body",
         FakeHttpServer::Response(200, SI(3) + "text"),
         -1,
         {"[Sync] Unknown protocol mode: 3"}},
        {"count 2",
         FakeHttpServer::Response(200, SI(0) + SI(2) + SI(int32_t(text.size())) + text),
         -1,
         {"[Sync] Illegal replay count: 2"}},
        {"size beyond body",
         FakeHttpServer::Response(200, SI(0) + SI(1) + SI(500) + text),
         -1,
         {"[Sync] Illegal replay size: 500"}},
        {"truncated bzip2",
         FakeHttpServer::Response(200, bz.substr(0, bz.size() / 2)),
         -1,
         {"[Sync] Exception at SendCommandToServer:",
          "[Sync] [].ShowError: Compressed frame data ends after*"}},
        {"session of another command",
         FakeHttpServer::Response(
             200, WriteFrame("[General]\r\nCommandSession=1\r\nCommandResult=0\r\n\r\n",
                             FRAME_MODE_PLAIN)),
         -1,
         {"[Sync] CommandSession missmatch!"}},
        {"answer without General",
         FakeHttpServer::Response(200, WriteFrame("[Other]\r\na=b\r\n\r\n", FRAME_MODE_PLAIN)),
         -1,
         {}},
    };
    for (const Case& c : cases) {
        TScriptedServer server;
        server.Override = [&](const FakeRequest&) { return FakeReply(c.reply, true); };
        TLogged logged;
        TCommandClient client(server.Settings(), logged.Log());
        TMultiOptions mo;
        EXPECT_EQ(client.SendCommandToServer(Request(mo, 21)), c.result) << c.name;
        EXPECT_EQ(mo.Count(), 0) << c.name;
        ASSERT_EQ(logged.Lines.size(), c.log.size())
            << c.name << ": " << ::testing::PrintToString(logged.Lines);
        for (size_t i = 0; i < c.log.size(); ++i) {
            if (c.log[i].back() == '*')
                EXPECT_EQ(logged.Lines[i].rfind(c.log[i].substr(0, c.log[i].size() - 1), 0), 0u)
                    << logged.Lines[i];
            else
                EXPECT_EQ(logged.Lines[i], c.log[i]) << c.name;
        }
    }
}

TEST(CommandClient, UnknownModeDumpsTheServersTextReply) {
    TScriptedServer server;
    // A proxy's text in place of a frame: its first bytes read as no stream integer.
    server.Override = [&](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, "bad gateway"));
    };
    TLogged logged;
    TCommandClient client(server.Settings(), logged.Log());
    TMultiOptions mo;
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 21)), -1);
    ASSERT_EQ(logged.Lines.size(), 2u) << ::testing::PrintToString(logged.Lines);
    EXPECT_EQ(logged.Lines[0], "[Sync] Unknown protocol mode: -1");
    EXPECT_EQ(logged.Lines[1], "[Sync] Server's reply dump: bad gateway");
}

TEST(CommandClient, NothingIsSentWithoutGeneral) {
    TScriptedServer server;
    TLogged logged;
    TCommandClient client(server.Settings(), logged.Log());
    TMultiOptions mo;
    mo.AddItem2("ProductData")->SetItems("a", "b");
    EXPECT_EQ(client.SendCommandToServer(mo), -1);
    EXPECT_TRUE(server.Http().Requests().empty());
    EXPECT_TRUE(logged.Lines.empty());
}

TEST(CommandClient, RefusedConnectionGivesTheSocketCode) {
    TCommandClientSettings settings;
    settings.Host = "127.0.0.1";
    settings.Port = std::to_string(testsupport::FreeLoopbackPort());
    TLogged logged;
    TCommandClient client(settings, logged.Log());
    TMultiOptions mo;
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 11)),
              10061);  // WinSock's "connection refused"
    ASSERT_EQ(logged.Lines.size(), 1u);
    EXPECT_EQ(
        logged.Lines[0].rfind("[Sync] SendCommandToServer.HTTPMethod(2) negative result: ", 0), 0u);
    EXPECT_EQ(mo.Count(), 0);
}

TEST(CommandClient, AnswerBeyondTheCapIsRefusedUnread) {
    TScriptedServer server([](TMultiOptions& mo) {
        mo.AddItem2("CompanyData")->SetItems("Data", std::string(300000, 'z'));
    });
    TCommandClientSettings settings = server.Settings();
    settings.MaxFrameSize = 100000;
    settings.CompressionType = "NONE";
    TLogged logged;
    TCommandClient client(settings, logged.Log());
    TMultiOptions mo;
    // bzip2 packs the answer small: the cap then applies to its declared length.
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 21)), -1);
    ASSERT_FALSE(logged.Lines.empty());
    EXPECT_EQ(logged.Lines[0], "[Sync] Exception at SendCommandToServer:");
    EXPECT_NE(logged.Lines[1].find("Illegal frame length"), std::string::npos) << logged.Lines[1];
}

TEST(CommandClient, BodyBeyondTheCapIsCutAndRefused) {
    TScriptedServer server;
    std::string text = "[General]\r\nData=" + std::string(6000, 'q') + "\r\n\r\n";
    server.Override = [&](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, WriteFrame(text, FRAME_MODE_PLAIN)));
    };
    TCommandClientSettings settings = server.Settings();
    settings.MaxFrameSize = 1000;  // answer bodies up to 1000 + 10 + 4096 bytes
    TLogged logged;
    TCommandClient client(settings, logged.Log());
    TMultiOptions mo;
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 21)), -1);
    EXPECT_EQ(logged.Lines, std::vector<std::string>{"[Sync] Reply exceeds 5106 bytes"});
    EXPECT_EQ(mo.Count(), 0);
}
