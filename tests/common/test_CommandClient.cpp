/*
 * Runs a real TCommandClient over loopback HTTP against a server scripted inside the test process,
 * and checks both ends of the exchange: the request that arrives, and the result code, options,
 * log lines and waits that the caller gets. A test first gives the server an edit, a raw override
 * or a queue of raw answers, then calls SendCommandToServer, which replaces the options passed in
 * with the answer. What the server recorded is read afterwards through Seen or Http. The busy
 * tests also depend on the last busy reason, which is kept outside the client and therefore has to
 * be cleared before a test relies on it.
 */
#include "common/unitCommandClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "platform/net/SynaUtil.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Gives the integer as it lies in a frame, a two-byte length and then the value, low byte first: 3
// becomes 04 00 03 00 00 00. The failure cases chain these to build frames with one wrong field.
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

    // The edit works on the decoded request, so whatever it leaves alone goes back to the client
    // as an echo.
    explicit TScriptedServer(TEdit edit = {})
        : FEdit(std::move(edit)), FServer([this](const FakeRequest& r) { return Answer(r); }) {}

    // Comes into play once no scripted reply is left. Answer reads it without FLock, so it has to
    // be set before the first request goes out.
    std::function<FakeReply(const FakeRequest&)> Override;  // raw answers instead
    // Raw answers given first, one a request, before the scripted ones.
    void Script(std::vector<std::string> Replies) {
        std::lock_guard<std::mutex> g(FLock);
        FScript = std::move(Replies);
    }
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
    // Keeps a fixed order: record the request, then use the next scripted reply if there is one,
    // then Override, and the edited echo last. Recording comes first so that a request refused
    // with a raw answer still shows up in Seen.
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
            // One lock covers both lists, so a request is recorded and takes its reply as one
            // step. The block ends before Override and FEdit run, which keeps the tests' callbacks
            // outside the lock.
            std::lock_guard<std::mutex> g(FLock);
            FSeen.push_back(seen);
            if (!FScript.empty()) {
                std::string reply = FScript.front();
                FScript.erase(FScript.begin());
                // Closed only when the answer says so, as a server does: a
                // connection closed unannounced races the client's next
                // request on it.
                const bool close = reply.find("\r\nConnection: Close\r\n") != std::string::npos;
                return FakeReply(reply, close);
            }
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
    std::vector<std::string> FScript;
    // Declared last so that it is constructed after the members Answer uses and destroyed before
    // them. Moved up, it could call Answer while FLock or FScript does not exist.
    FakeHttpServer FServer;
};

struct TLogged {
    std::vector<std::string> Lines;
    TProtocolLog Log() {
        return [this](const std::string& l) { Lines.push_back(l); };
    }
};

// Fills the options in place and returns the same object, so the call can stand as an argument
// while the test later reads the answer from mo. Padding of a few thousand bytes lifts the plain
// frame over the 2048 bytes at which compression starts; 0 leaves CompanyData out.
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
    // Expected empty because a frame brings its own compression and none is asked of HTTP. The
    // Connection header below is empty too, since HTTP/1.1 keeps a connection open without it.
    EXPECT_EQ(r.Header("Accept-Encoding"), "");
    EXPECT_EQ(r.Header("Content-Type"), "text/html");
    EXPECT_EQ(r.Header("Connection"), "");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

    auto seen = server.Seen();
    ASSERT_TRUE(seen[0].Frame.Ok());
    EXPECT_EQ(seen[0].Frame.Mode, FRAME_MODE_PLAIN);
    EXPECT_EQ(seen[0].Command, "26");
    EXPECT_EQ(seen[0].MinServVersion, "3");
    // By now mo holds the echoed answer, so this compares the session number the server received
    // with the one that came back. The client makes that comparison itself and refuses an answer
    // whose number differs.
    EXPECT_EQ(seen[0].Session, mo.GetItemByID("General")->Items("CommandSession"));
}

// Padding of 100 keeps the plain frame under 2048 bytes; 5000 puts it over, and then the setting
// decides, in upper or lower case. An empty or blank setting means bzip2, and NONE switches
// packing off.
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
        // The answer need not use the request's mode. In the NONE case the request goes out plain,
        // but its echo is over the threshold and returns as bzip2, which the client must read all
        // the same.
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

// The replies fail at different points: the HTTP status, the frame's mode, count or size, the
// unpacking, the session number, the missing [General]. A status other than 200 becomes the result
// itself. A reply without a status line, and whatever is wrong inside a 200 answer, gives -1.
TEST(CommandClient, FailuresGiveTheirCodeLogTheirLineAndEmptyTheOptions) {
    const std::string text = "[General]\r\nCommandResult=0\r\n";
    // Cut in half for the table, this still has its mode and declared length, so the failure comes
    // from the decompressor and not from the header checks.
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
        // The second argument closes the connection after the reply, so one that states no length,
        // such as the bare hello line, still comes to an end for the client.
        server.Override = [&](const FakeRequest&) { return FakeReply(c.reply, true); };
        TLogged logged;
        TCommandClient client(server.Settings(), logged.Log());
        TMultiOptions mo;
        EXPECT_EQ(client.SendCommandToServer(Request(mo, 21)), c.result) << c.name;
        // The request must not stay behind in mo, or a caller that overlooked the code could take
        // its own options for an answer.
        EXPECT_EQ(mo.Count(), 0) << c.name;
        ASSERT_EQ(logged.Lines.size(), c.log.size())
            << c.name << ": " << ::testing::PrintToString(logged.Lines);
        for (size_t i = 0; i < c.log.size(); ++i) {
            // A search backwards from position 0 can match only at the start, so rfind(prefix, 0)
            // == 0 is a starts-with test. The part after the prefix, which depends on how far the
            // unpacking got, is left unchecked.
            if (c.log[i].back() == '*')
                EXPECT_EQ(logged.Lines[i].rfind(c.log[i].substr(0, c.log[i].size() - 1), 0), 0u)
                    << logged.Lines[i];
            else
                EXPECT_EQ(logged.Lines[i], c.log[i]) << c.name;
        }
    }
}

// The bytes 'b' and 'a' read as the length 0x6162 = 24930, far past the 11-byte body, so no mode
// can be read and -1 is reported. The body has no zero byte and is dumped as text; the mode 3
// reply in the failure table has some and is not.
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

// The check comes before the network is used: the result is -1, yet no request reaches the server
// and no line is logged.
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
    // HTTPMethod(2) stands for a request that got no answer, where (1) in the failure table stands
    // for an answer that came without status 200. The number behind the prefix is left unchecked.
    EXPECT_EQ(
        logged.Lines[0].rfind("[Sync] SendCommandToServer.HTTPMethod(2) negative result: ", 0), 0u);
    EXPECT_EQ(mo.Count(), 0);
}

TEST(CommandClient, AnswerBeyondTheCapIsRefusedUnread) {
    TScriptedServer server([](TMultiOptions& mo) {
        mo.AddItem2("CompanyData")->SetItems("Data", std::string(300000, 'z'));
    });
    TCommandClientSettings settings = server.Settings();
    // The request goes out plain, but 300000 equal letters come back packed to far less than this
    // cap. The body therefore passes the transfer limit, and it is the length declared in the
    // frame, over 300000, that is refused.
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
    // The frame has 18 header bytes and 6020 of text, 6038 in all, above the 5106 the client takes
    // in. The log line accordingly names the transfer limit and not a field of the frame.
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

// ---- The busy answer ----------------------------------------------------------------

namespace {

// The server's busy answer as it goes on the wire: 503, the reason, the
// connection closed after it.
std::string Busy(const std::string& Reason, const std::string& RetryAfter) {
    // An empty RetryAfter leaves the header out. The spelling "Connection: Close" has to stay as
    // it is, because TScriptedServer::Answer searches for that exact text to decide whether to
    // close.
    return FakeHttpServer::Response(
        503, "",
        (RetryAfter.empty() ? "" : "Retry-After: " + RetryAfter + "\r\n") + "Connection: Close\r\n",
        Reason);
}

}  // namespace

// The wait is kept between 0 and 10 seconds, and is 5 when the header is missing or unreadable. Of
// two headers the first counts, and spaces around the value are ignored. A 30-digit number gives
// the upper bound and not an overflowed wait.
TEST(CommandClient, BusyWaitIsRetryAfterWithinItsBounds) {
    double now = 0;
    // A fixed clock makes the date cases exact: 08:12:38 is 7 seconds later and gives 7000,
    // 08:12:42 is 11 seconds later and is cut to 10000, and a date already past gives 0.
    ASSERT_TRUE(DecodeRfcDateTime("Tue, 15 Nov 1994 08:12:31 GMT", now));
    struct Case {
        std::vector<std::string> lines;
        int64_t ms;
    } cases[] = {
        {{"HTTP/1.1 503 Profile busy", "Retry-After: 5"}, 5000},
        {{"Retry-After: 0"}, 0},
        {{"retry-after:   8  "}, 8000},
        {{"Retry-After: 10"}, 10000},
        {{"Retry-After: 11"}, 10000},
        {{"Retry-After: 000000000000000007"}, 7000},
        {{"Retry-After: 86400"}, 10000},
        {{"Retry-After: 123456789012345678901234567890"}, 10000},
        {{"Retry-After: 2", "Retry-After: 9"}, 2000},
        // None, or none that can be read: the server's usual wait.
        {{"HTTP/1.1 503 Service Unavailable", "Content-Length: 0"}, 5000},
        {{"Retry-After:"}, 5000},
        {{"Retry-After: soon"}, 5000},
        {{"Retry-After: -3"}, 5000},
        {{"Retry-After: 2.5"}, 5000},
        {{"Retry-After: 0x10"}, 5000},
        {{"Retry-After: 3 s"}, 5000},
        {{"Retry-After: Tue, 15 Nov 1994 25:12:31 GMT"}, 5000},
        // The three forms of an HTTP date, measured from now.
        {{"Retry-After: Tue, 15 Nov 1994 08:12:38 GMT"}, 7000},
        {{"Retry-After: Tuesday, 15-Nov-94 08:12:40 GMT"}, 9000},
        {{"Retry-After: Tue Nov 15 08:12:33 1994"}, 2000},
        {{"Retry-After: Tue, 15 Nov 1994 08:12:31 GMT"}, 0},
        {{"Retry-After: Sun, 06 Nov 1994 08:49:37 GMT"}, 0},
        {{"Retry-After: Tue, 15 Nov 1994 08:12:42 GMT"}, 10000},
        {{"Retry-After: Fri, 01 Jan 2100 00:00:00 GMT"}, 10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BusyRetryWaitMs(c.lines, now), c.ms) << ::testing::PrintToString(c.lines);
}

// With n sends there are at most n - 1 waits. Five busy answers against four sends give three
// waits of 1000; the fifth answer stays unused, and the reason kept is that of the fourth. Before
// each resend the client asks the wait callback, which ends the retries by returning false.
TEST(CommandClient, ABusyAnswerIsSentAgainWithTheSameBytesWithinTheBound) {
    struct Case {
        const char* name;
        std::vector<std::string> script;  // answers before the server's own
        // Counts the first send too, so 1 means no retry, and the wait callback is not called.
        int32_t sends;                    // the client's setting
        bool giveUp;                      // the wait answers "gave up"
        int32_t result;
        size_t requests;
        std::vector<int64_t> waits;
        // Empty where a later send was taken: a busy answer that was overcome leaves no reason
        // behind.
        std::string busyReason;  // kept for the question after the failure
    } cases[] = {
        {"busy once, then taken", {Busy("Profile busy", "3")}, 4, false, 0, 2, {3000}, ""},
        {"busy up to the last send",
         {Busy("Request memory budget in use", "0"), Busy("Profile busy", "0"),
          Busy("All connection slots are busy", "1")},
         4,
         false,
         0,
         4,
         {0, 0, 1000},
         ""},
        {"busy beyond the bound",
         {Busy("Profile busy", "1"), Busy("Profile busy", "1"), Busy("Profile busy", "1"),
          Busy("Request memory budget in use", "1"), Busy("Profile busy", "1")},
         4,
         false,
         QXDB_STATUS_BUSY,
         4,
         {1000, 1000, 1000},
         "Request memory budget in use"},
        {"Retry-After absent", {Busy("Profile busy", "")}, 4, false, 0, 2, {5000}, ""},
        {"Retry-After huge", {Busy("Profile busy", "4000000000")}, 4, false, 0, 2, {10000}, ""},
        {"Retry-After malformed", {Busy("Profile busy", "later")}, 4, false, 0, 2, {5000}, ""},
        {"Retry-After a date gone by",
         {Busy("Profile busy", "Sun, 06 Nov 1994 08:49:37 GMT")},
         4,
         false,
         0,
         2,
         {0},
         ""},
        {"Retry-After a date far ahead",
         {Busy("Profile busy", "Fri, 01 Jan 2100 00:00:00 GMT")},
         4,
         false,
         0,
         2,
         {10000},
         ""},
        {"a status line without reason",
         {Busy("", "0"), Busy("", "0")},
         2,
         false,
         503,
         2,
         {0},
         "Service Unavailable"},
        {"the user gives up the wait",
         {Busy("Profile busy", "2")},
         4,
         true,
         QXDB_STATUS_BUSY,
         1,
         {2000},
         "Profile busy"},
        {"one send asked for",
         {Busy("Profile busy", "0")},
         1,
         false,
         QXDB_STATUS_BUSY,
         1,
         {},
         "Profile busy"},
    };
    for (const Case& c : cases) {
        // Reading the reason also clears it. It outlives the client of the previous case, so it is
        // emptied here.
        TakeLastBusyReason();
        TScriptedServer server(
            [](TMultiOptions& mo) { mo.AddItem2("CompanyData")->SetItems("ItemDBID", "42"); });
        server.Script(c.script);
        TCommandClientSettings settings = server.Settings();
        settings.BusySends = c.sends;
        // The callback stands in for the pause: it notes the wait and returns at once, so a case
        // that asks for 10 seconds does not take them.
        std::vector<int64_t> waits;
        std::vector<std::string> reasons;
        TLogged logged;
        TCommandClient client(settings, logged.Log(), {},
                              [&](int64_t Ms, const std::string& Reason, int32_t Send) {
                                  waits.push_back(Ms);
                                  reasons.push_back(Reason);
                                  EXPECT_EQ(Send, int32_t(waits.size())) << c.name;
                                  return !c.giveUp;
                              });
        TMultiOptions mo;
        // A save's bytes: a large one packed, so a resend must carry the same frame.
        Request(mo, 10, 20000);
        EXPECT_EQ(client.SendCommandToServer(mo), c.result) << c.name;
        EXPECT_EQ(waits, c.waits) << c.name;
        const auto requests = server.Http().Requests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        // Equal bodies also mean an equal CommandSession, so a resend repeats the same command and
        // is not built anew.
        for (const FakeRequest& r : requests) EXPECT_EQ(r.body, requests[0].body) << c.name;
        // The wait tells the reason of the answer it follows.
        ASSERT_LE(reasons.size(), c.script.size()) << c.name;
        for (size_t i = 0; i < reasons.size(); ++i) {
            // "HTTP/1.1 503 " has 13 characters, so the reason starts at index 13. A status line
            // that ends there has none, and the standard phrase is expected instead.
            const std::string status = c.script[i].substr(0, c.script[i].find("\r\n"));
            EXPECT_EQ(reasons[i], status.size() > 13 ? status.substr(13) : "Service Unavailable")
                << c.name;
        }
        // Only an answer that was taken carries the command's data.
        if (c.result == 0)
            EXPECT_EQ(mo.GetItemByID("CompanyData")->Ints("ItemDBID"), 42) << c.name;
        else
            EXPECT_EQ(mo.Count(), 0) << c.name;
        EXPECT_EQ(TakeLastBusyReason(), c.busyReason) << c.name;
    }
}

// The reason belongs to no single client. A success leaves it in place, reading it clears it, and
// a failure of another kind clears it too, even when a different client meets that failure.
TEST(CommandClient, TheBusyReasonStaysUntilAnotherFailure) {
    TScriptedServer server;
    TCommandClientSettings settings = server.Settings();
    TLogged logged;
    TCommandClient client(settings, logged.Log());
    TMultiOptions mo;
    TakeLastBusyReason();
    server.Script({Busy("Profile busy", "0")});
    // BusySends has its default here, under which one busy answer is final.
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 25)), QXDB_STATUS_BUSY);
    // A list loaded after the refused delete leaves the reason for its question.
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 40)), 0);
    EXPECT_EQ(TakeLastBusyReason(), "Profile busy");
    EXPECT_EQ(TakeLastBusyReason(), "");
    // Another failure is not a busy one.
    server.Script({Busy("Profile busy", "0"), FakeHttpServer::Response(1501, "", "", "Failed")});
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 25)), QXDB_STATUS_BUSY);
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 25)), 1501);
    EXPECT_EQ(TakeLastBusyReason(), "");
    // Nor is a server nobody answers for.
    server.Script({Busy("Profile busy", "0")});
    EXPECT_EQ(client.SendCommandToServer(Request(mo, 25)), QXDB_STATUS_BUSY);
    settings.Port = std::to_string(testsupport::FreeLoopbackPort());
    // Even with the retry bound set, a refused connection comes back with its own code and not as
    // busy.
    settings.BusySends = QXDB_BUSY_SENDS;
    TCommandClient gone(settings, logged.Log());
    EXPECT_EQ(gone.SendCommandToServer(Request(mo, 25)), 10061);
    EXPECT_EQ(TakeLastBusyReason(), "");
}
