#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitAdmission.h"
#include "server/core/unitExtServer.h"
#include "server/core/unitServerLimits.h"
#include "tests/support/Deadline.h"
#include "tests/support/Signal.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the server's line about a reader it closed gives: bytes the reader
// took of the answer's, in how many ms, its rate, and for how long it took
// nothing. False when the line after Says does not read so.
struct TReaderLine {
    unsigned long Taken = 0, Total = 0, Ms = 0, Rate = 0, None = 0;
};
bool ReadReaderLine(const std::string& Log, const std::string& Says, TReaderLine& Line) {
    const std::size_t at = Log.find(Says);
    return at != std::string::npos &&
           std::sscanf(Log.c_str() + at + Says.size(),
                       "%lu of %lu bytes taken in %lu ms: %lu bytes/s, none for the last %lu ms)",
                       &Line.Taken, &Line.Total, &Line.Ms, &Line.Rate, &Line.None) == 5;
}

// ---------------------------------------------------------------------------
// A module of the tests' own. Query parameters steer it: "hold" (raise
// gEchoStarted, then wait for gEchoRelease; the hold's value is kept in
// gEchoHeld), "code" (status to answer),
// "empty" (write no body), "throw", "policy" (add the serving thread's
// scheduling policy to the body).

std::atomic<int> gEchoRunning{0};
// Requests that entered an instance another request was in.
std::atomic<int> gEchoOverlaps{0};
testsupport::SignalSlot gEchoStarted;
testsupport::SignalSlot gEchoRelease;
std::mutex gEchoHeldLock;
std::string gEchoHeld;

// Holds the requests with "hold" until Release is raised or the scope ends.
struct EchoHold {
    testsupport::Signal Release;
    EchoHold() { gEchoRelease = &Release; }
    ~EchoHold() {
        Release.Notify();
        gEchoRelease = nullptr;
    }
};

class TEchoModule : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "Echo"; }
    static void InitModule() {}
    static void DoneModule() {}
    void SetOptions(const std::string& Text) override { FOptions = Text; }
    int32_t ProcessRequest(const std::string& UIN, THTTPBackendInfo& Info,
                           TModuleACL* ModuleACL) override {
        int32_t rc = TExtServerModule::ProcessRequest(UIN, Info, ModuleACL);
        if (rc != 0) return rc;
        ++gEchoRunning;
        if (FInside.exchange(true)) ++gEchoOverlaps;
        struct Done {
            std::atomic<bool>& Inside;
            ~Done() {
                Inside = false;
                --gEchoRunning;
            }
        } done{FInside};
        if (!Info.Query.Items("hold").empty()) {
            {
                std::lock_guard<std::mutex> g(gEchoHeldLock);
                gEchoHeld = Info.Query.Items("hold");
            }
            // The signal to wait for is taken before the start is told: a
            // test may set the next request's signals as soon as it hears.
            const auto release = gEchoRelease.load();
            if (const auto started = gEchoStarted.load()) started->Notify();
            if (release) release->Wait(testsupport::kEventDeadline);
        }
        if (!Info.Query.Items("throw").empty()) throw Exception("module failed");
        if (!Info.Query.Items("committed").empty()) Info.Committed = true;
        std::string code = Info.Query.Items("code");
        Info.ResultCode = code.empty() ? 200 : std::stoi(code);
        Info.ResultText = code.empty() ? "OK" : "";
        Info.ReplyContentType = "text/plain";
        if (Info.Query.Items("empty").empty()) {
            std::string body = "echo:";
            int64_t n = Info.RequestStream->Size();
            std::string in(static_cast<std::size_t>(n), '\0');
            Info.RequestStream->Seek(0, soBeginning);
            Info.RequestStream->Read(in.data(), static_cast<int32_t>(n));
            body += in;
            if (!Info.Query.Items("acl").empty() && ModuleACL)
                body += "|" + ModuleACL->Option("Key");
            if (!Info.Query.Items("policy").empty())
                body += sched_getscheduler(0) == SCHED_BATCH ? "batch" : "other";
            if (!Info.Query.Items("thread").empty()) body += std::to_string(::gettid());
            Info.ReplyStream->Write(body.data(), static_cast<int32_t>(body.size()));
        }
        return 0;
    }

private:
    std::string FOptions;
    std::atomic<bool> FInside{false};
};

// A module whose instances take until gGateOpen is raised to be made
// (gGateEntered told first): the server makes instances under its module
// lock, so while one is being made, every step that needs that lock waits.
testsupport::SignalSlot gGateEntered;
testsupport::SignalSlot gGateOpen;

class TGateModule : public TExtServerModule {
public:
    static void GetModuleName(std::string& Name) { Name = "Gate"; }
    static void InitModule() {}
    static void DoneModule() {}
    TGateModule() {
        if (const auto entered = gGateEntered.load()) entered->Notify();
        if (const auto open = gGateOpen.load()) open->Wait(testsupport::kEventDeadline);
    }
    void SetOptions(const std::string&) override {}
    int32_t ProcessRequest(const std::string&, THTTPBackendInfo& Info, TModuleACL*) override {
        Info.ResultCode = 200;
        Info.ResultText = "OK";
        return 0;
    }
};

void EnsureModules() {
    static bool done = [] {
        RegisterExtServerModule<TGateModule>();
        RegisterExtServerModule<TEchoModule>();
        return true;
    }();
    (void)done;
}

// ---------------------------------------------------------------------------
// Raw client

struct Reply {
    bool Ok = false;  // a head was read
    std::string StatusLine;
    std::vector<std::string> Headers;
    std::string Body;

    std::string Header(const std::string& name) const {
        for (const auto& h : Headers)
            if (h.rfind(name + ": ", 0) == 0) return h.substr(name.size() + 2);
        return std::string();
    }
    // The head with the Date value masked, for exact comparison.
    std::vector<std::string> Head() const {
        std::vector<std::string> out{StatusLine};
        for (const auto& h : Headers) out.push_back(h.rfind("Date: ", 0) == 0 ? "Date: *" : h);
        return out;
    }
};

class Client {
public:
    // From is the client's own loopback address (another peer than 127.0.0.1).
    explicit Client(int port, const char* From = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (From) {
            sockaddr_in own{};
            own.sin_family = AF_INET;
            ::inet_pton(AF_INET, From, &own.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Connected() const { return connected_; }
    int Fd() const { return fd_; }
    // False once the peer stopped taking data (closed, or the send timed out).
    bool SendAll(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    void Send(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    // Reads one answer; Ok false when the peer closed before a whole head.
    Reply Read(int timeoutMs = testsupport::kEventDeadlineMs) {
        Reply r;
        std::size_t headEnd;
        while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(timeoutMs)) return r;
        std::string head = buf_.substr(0, headEnd);
        buf_.erase(0, headEnd + 4);
        std::istringstream in(head);
        std::string line;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.StatusLine = line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            r.Headers.push_back(line);
        }
        std::size_t len =
            std::stoul(r.Header("Content-Length").empty() ? "0" : r.Header("Content-Length"));
        while (buf_.size() < len)
            if (!Fill(timeoutMs)) return r;
        r.Body = buf_.substr(0, len);
        buf_.erase(0, len);
        buf_.shrink_to_fit();  // memory tests count the client's bytes too
        r.Ok = true;
        return r;
    }
    // True when the server closed the connection (within timeoutMs).
    bool ClosedByPeer(int timeoutMs = testsupport::kEventDeadlineMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
    }

private:
    bool Fill(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string Auth(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + Base64EncodeString(user + ":" + password) + "\r\n";
}

// ---------------------------------------------------------------------------
// An in-process server on 127.0.0.1 with its own folder.

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureModules();
        dir_ = fs::temp_directory_path() /
               ("mv_server_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        WriteFile(dir_ / "acl/users.lst", "user=pass\r\n");
        WriteFile(dir_ / "acl/groups.lst", "");
        WriteFile(dir_ / "acl/permissions.lst",
                  "Root Password=rootpw\r\nmodEcho=user|none|400\r\n");
        WriteFile(dir_ / "acl/modEcho.acl", "Key=FromFile\r\n");
        WriteFile(dir_ / "errors/404.html",
                  "<p>{{ModuleName}}: {{Description}} ({{ResultCode}}) {{Unknown}}</p>");
    }
    void TearDown() override {
        // However the test ended, no thread is left waiting for it.
        holdUntil_.Notify();
        echoRelease_.Notify();
        server_.reset();
        gEchoRelease = nullptr;
        fs::remove_all(dir_);
    }
    std::string BaseSettings() const {
        // No traffic monitor: it writes every byte to a log under one lock,
        // which sets the server's pace on a slow host (a sanitizer's build)
        // below the minimum rates the tests set; its own test turns it on.
        return "ErrorsDir=" + (dir_ / "errors").string() + "\r\nACLDir=" + (dir_ / "acl").string() +
               "\r\nMaxRequestSize=100000\r\nMaxUnzippedRequestSize=200000\r\n"
               "MaxHeaderLineLength=2048\r\n";
    }
    // BeforeStart sets what the listener's threads read (its monitor).
    void StartServer(const std::string& extraSettings = std::string(), bool useACL = true,
                     TExtServerRequestHook hook = nullptr,
                     const std::function<void(THTTPServer&)>& BeforeStart = nullptr) {
        server_ = std::make_unique<TExtServer>(0, 0, false, useACL, 0);
        server_->OnRequestHook = std::move(hook);
        server_->SetLogsDir((dir_ / "logs").string());
        server_->ApplySettings(BaseSettings() + extraSettings);
        server_->HTTPServer()->BindAddress = "127.0.0.1";
        auto* http = server_->HTTPServer();
        TExtServer* srv = server_.get();
        http->OnLog = [this, srv](const std::string& text, int level) {
            {
                std::lock_guard<std::mutex> g(logLock_);
                log_.push_back(text);
            }
            srv->LogError(text, level);
            // A connection thread logs why its request ends before it lets
            // the connection go: a test may keep it there.
            if (const char* hold = holdAt_.load(); hold && text.find(hold) != std::string::npos)
                holdUntil_.Wait();
        };
        if (BeforeStart) BeforeStart(*http);
        server_->Start();
        ASSERT_TRUE(server_->WaitListening(5000));
        port_ = server_->GetListenPort();
        ASSERT_GT(port_, 0);
    }
    int LoggedCount(const std::string& text) {
        std::lock_guard<std::mutex> g(logLock_);
        int n = 0;
        for (const auto& l : log_) n += l.find(text) != std::string::npos;
        return n;
    }
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> g(logLock_);
        for (const auto& l : log_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string LogText() {
        std::lock_guard<std::mutex> g(logLock_);
        std::string all;
        for (const auto& l : log_) all += l + "\n";
        return all;
    }
    Reply Ask(const std::string& request) {
        Client c(port_);
        c.Send(request);
        return c.Read();
    }

    fs::path dir_;
    std::unique_ptr<TExtServer> server_;
    int port_ = 0;
    std::mutex logLock_;
    std::vector<std::string> log_;
    // While set, a thread that logs a line holding this text waits for
    // holdUntil_ (once per test) before it goes on.
    std::atomic<const char*> holdAt_{nullptr};
    testsupport::Signal holdUntil_;
    // A release for the echo module's held requests that outlasts the
    // server's threads.
    testsupport::Signal echoRelease_;
};

struct HeadCase {
    const char* Name;
    std::string Request;
    std::vector<std::string> Head;  // exact, "Date: *"
    std::string Body;               // exact
};

TEST_F(ServerFixture, AnswersWithExactHeads) {
    fs::remove(dir_ / "errors/404.html");  // plain heads; the pages have their own test
    StartServer();
    const std::string kv = "Connection: Keep-Alive";
    const std::vector<HeadCase> cases = {
        {"unknown module",
         "GET /x?Module=Nope HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 404 Module \"Nope\" not found", "Content-Length: 0", "Date: *", kv},
         ""},
        {"no module",
         "GET / HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 404 Module \"\" not found", "Content-Length: 0", "Date: *", kv},
         ""},
        {"wrong password",
         "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "bad") + "\r\n",
         {"HTTP/1.1 401 Access denied", "WWW-Authenticate: Basic realm=\"ExtServer Authorization\"",
          "Content-Length: 0", "Date: *", kv},
         ""},
        {"anonymous without right",
         "GET /?Module=Echo HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 403 Request forbidden", "Content-Length: 0", "Date: *", kv},
         ""},
        {"granted, lower-case name",
         "POST /?module=echo&acl=1 HTTP/1.1\r\n" + Auth("user", "pass") +
             "Content-Length: 5\r\n\r\nhello",
         {"HTTP/1.1 200 OK", "Content-Length: 19", "Content-Type: text/plain", "Date: *", kv},
         "echo:hello|FromFile"},
        {"root passes every check",
         "GET /?Module=Echo HTTP/1.1\r\n" + Auth("root", "rootpw") + "\r\n",
         {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Type: text/plain", "Date: *", kv},
         "echo:"},
        {"empty body, no reason",
         "GET /?Module=Echo&code=200&empty=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n",
         {"HTTP/1.1 200", "Content-Length: 0", "Date: *", kv},
         ""},
        {"close in any case",
         "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "connection: cLoSe\r\n\r\n",
         {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Type: text/plain", "Date: *",
          "Connection: Close"},
         "echo:"},
        {"gzip with another coding is no gzip",
         "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
             "Accept-Encoding: gzip, deflate\r\n\r\n",
         {"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Type: text/plain", "Date: *", kv},
         "echo:"},
        {"not a number as length",
         "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "Content-Length: 12a\r\n\r\n",
         {"HTTP/1.1 400 Bad Request", "Content-Length: 0", "Date: *", "Connection: Close"},
         ""},
        {"control characters in the module name",
         "GET /?Module=%1B[2J%07x%7F HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 404 Module \" [2J x \" not found", "Content-Length: 0", "Date: *", kv},
         ""},
        {"module raises",
         "GET /?Module=Echo&throw=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n",
         {"HTTP/1.1 500", "Content-Length: 0", "Date: *", kv},
         ""},
        {"later parameter wins",
         "GET /?Module=Nope&module=Other HTTP/1.1\r\n\r\n",
         {"HTTP/1.1 404 Module \"Other\" not found", "Content-Length: 0", "Date: *", kv},
         ""},
    };
    for (const auto& c : cases) {
        Reply r = Ask(c.Request);
        ASSERT_TRUE(r.Ok) << c.Name;
        EXPECT_EQ(r.Head(), c.Head) << c.Name;
        EXPECT_EQ(r.Body, c.Body) << c.Name;
    }
}

TEST_F(ServerFixture, ErrorPagesAreFilledAndEscaped) {
    StartServer();
    // The requested name reaches the page, the status line and the logs; in
    // the page it is escaped, in the status line it cannot break the head.
    Reply r = Ask("GET /?Module=%3Cb%3Ex%0D%0ASet-Cookie:%20a=b HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 404 Module \"<b>x  Set-Cookie: a=b\" not found");
    for (const auto& h : r.Headers) EXPECT_NE(h.rfind("Set-Cookie", 0), 0u) << h;
    EXPECT_EQ(r.Body,
              "<p>&lt;b&gt;x\r\nSet-Cookie: a=b: Module &quot;&lt;b&gt;x\r\nSet-Cookie: a=b&quot; "
              "not found (404) </p>");
    EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");

    // A module's own 404 without a body gets the page too; with a body it keeps it.
    r = Ask("GET /?Module=Echo&code=404&empty=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    EXPECT_EQ(r.Body, "<p>Echo:  (404) </p>");
    r = Ask("GET /?Module=Echo&code=404 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    EXPECT_EQ(r.Body, "echo:");
    // No page for a code without a file.
    r = Ask("GET /?Module=Echo HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 403 Request forbidden");
    EXPECT_EQ(r.Body, "");
}

TEST_F(ServerFixture, GzipBothWays) {
    StartServer();
    const std::string auth = Auth("user", "pass");
    // Reply compressed for exactly "gzip", also an empty one.
    Reply r = Ask("POST /?Module=Echo HTTP/1.1\r\n" + auth +
                  "Accept-Encoding: GZIP\r\nContent-Length: 3\r\n\r\nabc");
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Head(), (std::vector<std::string>{
                            "HTTP/1.1 200 OK", "Content-Length: " + std::to_string(r.Body.size()),
                            "Content-Type: text/plain", "Content-Encoding: gzip", "Date: *",
                            "Connection: Keep-Alive"}));
    EXPECT_EQ(testsupport::ZlibGunzip(r.Body), "echo:abc");
    r = Ask("GET /?Module=Echo&empty=1 HTTP/1.1\r\n" + auth + "Accept-Encoding: gzip\r\n\r\n");
    EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(testsupport::ZlibGunzip(r.Body), "");

    struct {
        const char* Name;
        std::string Body;
        std::string Status;
        std::string Reply;
    } bodies[] = {
        {"gzip body", testsupport::ZlibGzip("inner text"), "HTTP/1.1 200 OK", "echo:inner text"},
        {"not gzip data passes unchanged", "plain", "HTTP/1.1 200 OK", "echo:plain"},
        // A first deflate block of the reserved type 3 is invalid.
        {"corrupt gzip", testsupport::ZlibGzip("text").substr(0, 10) + "\x07garbage",
         "HTTP/1.1 500", ""},
        {"unzips beyond the limit", testsupport::ZlibGzip(std::string(300000, 'a')),
         "HTTP/1.1 413 Request Entity Too Large", ""},
    };
    for (const auto& b : bodies) {
        r = Ask("POST /?Module=Echo HTTP/1.1\r\n" + auth +
                "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(b.Body.size()) +
                "\r\n\r\n" + b.Body);
        ASSERT_TRUE(r.Ok) << b.Name;
        EXPECT_EQ(r.StatusLine, b.Status) << b.Name;
        EXPECT_EQ(r.Body, b.Reply) << b.Name;
    }
    EXPECT_TRUE(fs::exists(dir_ / "logs"));
}

TEST_F(ServerFixture, KeepAliveAndClose) {
    StartServer();
    Client c(port_);
    for (int i = 0; i < 3; ++i) {
        c.Send("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
        Reply r = c.Read();
        ASSERT_TRUE(r.Ok) << i;
        EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
    }
    EXPECT_FALSE(c.ClosedByPeer(300));
    c.Send("GET /?Module=Echo HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.Read().Header("Connection"), "Close");
    EXPECT_TRUE(c.ClosedByPeer());

    // An idle kept-alive connection is closed after the keep-alive time.
    server_->HTTPServer()->ParkTimeout = 300;
    Client idle(port_);
    idle.Send("GET /?Module=Echo HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(idle.Read().Ok);
    EXPECT_TRUE(idle.ClosedByPeer());
}

// Each answer's connection follows its own request: HTTP/1.1 keeps it open
// unless the request says "close", HTTP/1.0 closes it unless the request
// asks to keep it ("Connection" is a list of options). An HTTP/1.0 request
// was answered "Keep-Alive" and left open, so a client that reads to the
// end of the stream waited for the keep-alive time.
TEST_F(ServerFixture, EachConnectionFollowsItsOwnRequest) {
    StartServer();
    struct TRow {
        const char* Version;
        const char* Connection;  // the header line, or empty
        bool Kept;
    };
    const TRow rows[] = {
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "Connection: close\r\n", false},
        {"HTTP/1.1", "Connection: Upgrade, Close\r\n", false},
        {"HTTP/1.1", "Connection: keep-alive, close\r\n", false},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: keep-alive\r\n", true},
        {"HTTP/1.0", "Connection: Keep-Alive, TE\r\n", true},
        {"HTTP/1.0", "Connection: close\r\n", false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Version) + " " + row.Connection);
        Client c(port_);
        const std::string request = std::string("GET /?Module=Echo ") + row.Version + "\r\n" +
                                    Auth("user", "pass") + row.Connection + "\r\n";
        c.Send(request);
        const Reply r = c.Read();
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Body, "echo:");
        EXPECT_EQ(r.Header("Connection"), row.Kept ? "Keep-Alive" : "Close");
        if (row.Kept) {
            // Still open: the next request on it is answered.
            c.Send(request);
            EXPECT_TRUE(c.Read().Ok);
        } else {
            EXPECT_TRUE(c.ClosedByPeer());
        }
    }
}

// The listener binds an IPv6 address as it does an IPv4 one, and an IPv6
// peer is named by its address: "::1" was refused as if its ports were
// taken. An IPv4 peer of a listener on every IPv6 address is named as IPv4.
TEST_F(ServerFixture, AnIPv6AddressIsServed) {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loop{};
    loop.sin6_family = AF_INET6;
    loop.sin6_addr = in6addr_loopback;
    const bool hasV6 =
        probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loop), sizeof loop) == 0;
    if (probe >= 0) ::close(probe);
    if (!hasV6) GTEST_SKIP() << "no IPv6 loopback on this host";
    struct TRow {
        const char* Bind;
        bool V6Client;
        const char* Peer;  // as the access log names it
    };
    const TRow rows[] = {
        {"::1", true, "[::1]"},
        {"[::1]", true, "[::1]"},
        {"::", true, "[::1]"},
        {"::", false, "[127.0.0.1]"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Bind) + (row.V6Client ? " from ::1" : " from 127.0.0.1"));
        server_.reset();
        fs::remove_all(dir_ / "logs");
        StartServer("Enable Access Monitor=TRUE\r\n", true, nullptr,
                    [&](THTTPServer& http) { http.BindAddress = row.Bind; });
        int fd = -1;
        if (row.V6Client) {
            fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 sa = loop;
            sa.sin6_port = htons(static_cast<uint16_t>(port_));
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        } else {
            fd = testsupport::ConnectLoopback(port_);
            ASSERT_GE(fd, 0);
        }
        const std::string request =
            "GET /?Module=Echo HTTP/1.0\r\n" + Auth("user", "pass") + "\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        // HTTP/1.0: the answer ends with the connection.
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, testsupport::kEventDeadlineMs) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        ::close(fd);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
        EXPECT_EQ(got.substr(got.size() - 5), "echo:");
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "logs")) {
            std::ifstream in(e.path(), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_NE(all.find(std::string(row.Peer) + " (user) /?Module=Echo - 200 OK"),
                  std::string::npos)
            << all;
    }
}

// A kept-alive connection waits in its park between requests, and its park
// tells only of bytes that arrive after it was last read. Whatever the
// client sent is answered all the same: requests sent ahead in one burst
// larger than a read takes, and a request sent on a connection while its
// thread is held up by the one before (another thread hears of the bytes,
// the thread that has the connection reads them once it is free).
TEST_F(ServerFixture, EveryRequestSentIsAnsweredHoweverItsBytesArrive) {
    StartServer("Echo_MaxCount=64\r\n");
    // Requests of 2 KiB each: a read of 64 KiB ends exactly between two of
    // them, as if nothing more had come.
    const std::string head = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "X-Pad: ";
    const std::string plain = head + std::string(2048 - head.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(plain.size(), 2048u);
    {
        // 256 KiB of requests at once, while the answers are read.
        constexpr int kAhead = 128;
        Client c(port_);
        std::string burst;
        for (int i = 0; i < kAhead; ++i) burst += plain;
        std::thread sender([&] { c.Send(burst); });
        int answered = 0;
        while (answered < kAhead) {
            const Reply r = c.Read();
            if (!r.Ok) break;
            EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
            ++answered;
        }
        sender.join();
        EXPECT_EQ(answered, kAhead);
    }
    // Two connections per park and one more (a park takes four before the
    // next is used, and holds fewest after): others share the held one's
    // park.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const int count = 2 * std::max(1, CPU_COUNT(&cpus)) + 1;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        clients.back()->Send(plain);
        ASSERT_TRUE(clients.back()->Read().Ok) << i;
    }
    EchoHold hold;
    testsupport::Signal started;
    gEchoStarted = &started;
    Client& held = *clients[0];
    held.Send("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    ASSERT_TRUE(started.Wait(testsupport::kEventDeadline));
    gEchoStarted = nullptr;
    held.Send(plain);
    for (int i = 1; i < count; ++i) {
        clients[i]->Send(plain);
        EXPECT_TRUE(clients[i]->Read().Ok) << "connection " << i << " while one is held";
    }
    hold.Release.Notify();
    EXPECT_TRUE(held.Read().Ok) << "the held request";
    EXPECT_TRUE(held.Read().Ok) << "the request sent behind it";
}

TEST_F(ServerFixture, AFewConnectionsShareOneThreadUntilItHoldsFour) {
    // One thread serves what arrived on all of its park's connections at
    // one wake: a few kept-alive connections share one, and the next
    // connection goes to the next park (one park per processor), also when
    // connections come and go.
    StartServer("Echo_MaxCount=16\r\n");
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const bool oneProcessor = CPU_COUNT(&cpus) < 2;
    const std::string ask =
        "GET /?Module=Echo&thread=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    std::vector<std::unique_ptr<Client>> clients;
    // The thread that served each request of Rounds on each connection.
    auto threads = [&](int Rounds) {
        std::vector<std::vector<std::string>> served(clients.size());
        for (int r = 0; r < Rounds; ++r)
            for (std::size_t i = 0; i < clients.size(); ++i) {
                clients[i]->Send(ask);
                const Reply reply = clients[i]->Read();
                EXPECT_TRUE(reply.Ok) << i;
                served[i].push_back(reply.Body.substr(reply.Body.find(':') + 1));
            }
        return served;
    };
    // The thread that served most of a connection's requests (a thread
    // held up on a busy machine may have another take one now and then).
    auto mostly = [](const std::vector<std::string>& Served) {
        std::string most;
        long best = 0;
        for (const std::string& t : Served)
            if (const long n = std::count(Served.begin(), Served.end(), t); n > best) {
                best = n;
                most = t;
            }
        return best * 10 >= long(Served.size()) * 9 ? most : std::string("none");
    };
    for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(port_));
    auto served = threads(10);
    const std::string first = mostly(served[0]);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(mostly(served[i]), first) << "connection " << i;
    if (!oneProcessor) {
        EXPECT_NE(mostly(served[4]), first) << "the fifth connection";
    }
    // One of the four leaves and, once the server saw it go, a newcomer
    // takes its place in the park.
    clients[2].reset();
    auto* http = server_->HTTPServer();
    ASSERT_TRUE(testsupport::WaitFor([&] { return http->ConnectionCount() == 4; }));
    clients[2] = std::make_unique<Client>(port_);
    served = threads(10);
    EXPECT_EQ(mostly(served[0]), first);
    EXPECT_EQ(mostly(served[2]), first) << "the newcomer";
    if (!oneProcessor) {
        EXPECT_NE(mostly(served[4]), first) << "the fifth connection";
    }
}

// Scheduling figures of the tests' own for the serving threads, as the time
// since a thread's last reading goes: crowded (it ran an eighth of the time
// and waited four times as long) or never idle (it ran half the time and
// waited to run the other half).
std::atomic<bool> gCrowded{false};
bool TestScheduling(uint64_t& RunNs, uint64_t& WaitNs) {
    thread_local uint64_t run = 0, wait = 0, last = 0;
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
    const uint64_t span = last ? now - last : 0;
    last = now;
    run += gCrowded ? span / 8 : span / 2;
    wait += span / 2;
    RunNs = run;
    WaitNs = wait;
    return true;
}

TEST_F(ServerFixture, ThreadsCrowdedOnTheirProcessorsLendParksAndTakeThemBackWhenNeverIdle) {
    // While the serving threads wait for a processor more than they run,
    // half of them lend their parks to the other half and leave home:
    // every connection is served all the same, by half as many threads, and
    // by another thread while the one it waits behind is held up. Hosts
    // that are never idle give the parks back, to threads of their own.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
    // A park per processor, and two on one processor: the lending is the
    // same there.
    const int parks = std::max(2, CPU_COUNT(&cpus));
    StartServer("Echo_MaxCount=64\r\n", true, nullptr,
                [parks](THTTPServer& Http) { Http.Parks = uint32_t(parks); });
    auto* http = server_->HTTPServer();
    // The system's own figures, as the server reads them by default.
    uint64_t ran = 0, waited = 0;
    ASSERT_TRUE(http->ReadScheduling.load()(ran, waited));
    EXPECT_GT(ran, 0u);
    // Changed while threads read: each starts over from the new figures.
    gCrowded = true;
    http->ReadScheduling = &TestScheduling;
    const std::string ask =
        "GET /?Module=Echo&thread=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    // Four connections to each park.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4 * parks; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        clients.back()->Send(ask);
        ASSERT_TRUE(clients.back()->Read().Ok) << i;
    }
    // Threads that served most of each connection's requests over Rounds
    // rounds (a busy machine may have another take one now and then).
    auto servingThreads = [&](int Rounds) {
        std::vector<std::map<std::string, int>> served(clients.size());
        for (int r = 0; r < Rounds; ++r)
            for (std::size_t i = 0; i < clients.size(); ++i) {
                clients[i]->Send(ask);
                const Reply reply = clients[i]->Read();
                EXPECT_TRUE(reply.Ok) << i;
                if (!reply.Ok) return std::set<std::string>{"unanswered"};
                ++served[i][reply.Body.substr(reply.Body.find(':') + 1)];
            }
        std::set<std::string> threads;
        for (const auto& counts : served)
            for (const auto& [thread, n] : counts)
                if (n * 10 >= Rounds * 8) threads.insert(thread);
        return threads;
    };
    ASSERT_TRUE(testsupport::WaitFor([&] {
        servingThreads(1);
        return http->LentParks() == parks / 2;
    })) << http->LentParks()
        << " of " << parks << " parks lent";
    EXPECT_EQ(servingThreads(20).size(), std::size_t(parks - parks / 2));

    // The first park's thread held up: what waits behind it, in its park and
    // in the park lent to it, goes to another thread.
    {
        EchoHold hold;
        testsupport::Signal started;
        gEchoStarted = &started;
        clients[0]->Send("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
        ASSERT_TRUE(started.Wait(testsupport::kEventDeadline));
        gEchoStarted = nullptr;
        for (std::size_t i = 1; i < clients.size(); ++i) {
            clients[i]->Send(ask);
            EXPECT_TRUE(clients[i]->Read().Ok) << "connection " << i << " while one is held";
        }
        hold.Release.Notify();
        EXPECT_TRUE(clients[0]->Read().Ok) << "the held request";
    }

    gCrowded = false;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        servingThreads(1);
        return http->LentParks() == 0;
    })) << http->LentParks()
        << " parks still lent";
    EXPECT_EQ(servingThreads(20).size(), std::size_t(parks));
}

// A lend half made when the host's thread takes the park back (as a host
// that became full may at any time): the park's requests, one of them
// arriving while a thread without a home is offered the park, are answered
// all the same, and the park ends either lent or back in reach of a thread.
TEST_F(ServerFixture, AParkTakenBackWhileItIsBeingLentIsServedAllTheSame) {
    const std::string ask =
        "GET /?Module=Echo&thread=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    for (const int step : {1, 2}) {
        SCOPED_TRACE("taken back at step " + std::to_string(step) + " of the lend");
        std::unique_ptr<Client> late;  // the lent park's, asking in the window
        std::atomic<bool> reached{false};
        std::atomic<int> tookBack{-1};
        std::atomic<int> missed{0};  // offers found taken
        testsupport::Signal left;
        gCrowded = true;
        StartServer("Echo_MaxCount=64\r\n", true, nullptr, [&](THTTPServer& Http) {
            Http.Parks = 2;
            Http.ReadScheduling = &TestScheduling;
            Http.OnLendStep = [&, http = &Http](int Step, const std::function<bool()>& TakeBack) {
                if (Step == 0) ++missed;
                if (Step != step || reached.exchange(true)) return;
                // No thread reads its scheduling again: nothing lends or
                // takes back but what the test does.
                http->ReadScheduling = +[](uint64_t&, uint64_t&) { return false; };
                const int before = missed;
                tookBack = TakeBack();
                if (tookBack) {
                    late->Send(ask);
                    EXPECT_TRUE(testsupport::WaitFor([&] { return missed > before; }))
                        << "the offer of the park taken back was never taken";
                }
                left.Notify();
            };
        });
        auto* http = server_->HTTPServer();
        // Four connections fill the host's park; the next two join the other.
        std::vector<std::unique_ptr<Client>> host;
        for (int i = 0; i < 4; ++i) {
            host.push_back(std::make_unique<Client>(port_));
            host.back()->Send(ask);
            ASSERT_TRUE(host.back()->Read().Ok) << i;
        }
        Client lender(port_);
        lender.Send(ask);
        ASSERT_TRUE(lender.Read().Ok);
        late = std::make_unique<Client>(port_);
        late->Send(ask);
        ASSERT_TRUE(late->Read().Ok);
        ASSERT_TRUE(testsupport::WaitFor([&] {
            if (!reached) {
                lender.Send(ask);
                EXPECT_TRUE(lender.Read().Ok);
            }
            return reached.load();
        }));
        ASSERT_TRUE(left.Wait());
        if (!tookBack) late->Send(ask);
        EXPECT_TRUE(late->Read().Ok) << "the request on the park";
        for (int i = 0; i < 3; ++i) {
            late->Send(ask);
            EXPECT_TRUE(late->Read().Ok) << "request " << i << " after";
            lender.Send(ask);
            EXPECT_TRUE(lender.Read().Ok) << "request " << i << " after";
        }
        EXPECT_EQ(http->LentParks(), tookBack ? 0 : 1);
        server_.reset();
    }
    gCrowded = false;
}

// Scheduling figures that cannot be read: the first reading throws.
std::atomic<int> gSchedulingThrows{0};
bool ThrowingScheduling(uint64_t&, uint64_t&) {
    if (gSchedulingThrows.fetch_sub(1) > 0) throw std::runtime_error("scheduling unreadable");
    return false;
}

// A connection thread ended by an exception outside a request leaves the
// pool and its park, whatever it was doing: the park's connections are
// served by another thread, and the stop does not wait for one that is gone.
TEST_F(ServerFixture, AThreadEndedByAnExceptionLeavesThePoolAndItsPark) {
    gSchedulingThrows = 1;
    StartServer("", true, nullptr, [](THTTPServer& Http) {
        Http.Parks = 1;
        Http.ReadScheduling = &ThrowingScheduling;
    });
    auto* http = server_->HTTPServer();
    const std::string ask = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    Client kept(port_);
    kept.Send(ask);
    EXPECT_EQ(kept.Read().Body, "echo:");
    // The thread that served it read its scheduling after the request.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return Logged("Connection thread ended by an exception: scheduling unreadable"); }));
    EXPECT_TRUE(testsupport::WaitFor([&] {
        return uint32_t(http->PoolCount()) + 1 == http->TotalCreatedCount();
    })) << http->PoolCount()
        << " threads in the pool of " << http->TotalCreatedCount() << " made";
    kept.Send(ask);
    EXPECT_EQ(kept.Read().Body, "echo:") << "a kept-alive connection of its park";
    EXPECT_EQ(Ask(ask).Body, "echo:") << "a new connection";
    // The stop waits for the pool's threads: none of them is gone.
    server_.reset();
}

TEST_F(ServerFixture, ConnectionThreadsAndTheListenerKeepTheNormalPolicy) {
    // A batch thread's wake-up waits for the time slice of whatever runs
    // where it lands: a woken request must preempt like any other task.
    StartServer();
    Client c(port_);
    c.Send("GET /?Module=Echo&policy=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    Reply r = c.Read();
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Body, "echo:other");
    // The listener too, so new connections are taken at once.
    const long listener = server_->HTTPServer()->ThreadID();
    ASSERT_GT(listener, 0);
    EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(listener)), SCHED_OTHER);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

TEST_F(ServerFixture, MalformedRequestsAreRefused) {
    StartServer();
    {
        Client c(port_);
        c.Send("HEAD / HTTP/1.1\r\n\r\n");
        EXPECT_FALSE(c.Read().Ok);
        EXPECT_TRUE(c.ClosedByPeer());
    }
    EXPECT_TRUE(Logged("Invalid method HEAD / HTTP/1.1"));

    std::string lines50, lines51;
    for (int i = 0; i < 50; ++i) lines50 += "X-H" + std::to_string(i) + ": v\r\n";
    lines51 = lines50 + "X-Last: v\r\n";
    EXPECT_EQ(Ask("GET /?Module=Nope HTTP/1.1\r\n" + lines50 + "\r\n").StatusLine.substr(0, 12),
              "HTTP/1.1 404");
    {
        Client c(port_);
        c.Send("GET /?Module=Nope HTTP/1.1\r\n" + lines51 + "\r\n");
        EXPECT_FALSE(c.Read().Ok);
    }
    EXPECT_TRUE(Logged("exceeded maximum number of header lines: 51"));

    struct {
        const char* Name;
        std::string Request;
        std::string Status;
    } refused[] = {
        {"over-long header line", "GET / HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"over-long request line", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"body beyond the limit", "POST /?Module=Echo HTTP/1.1\r\nContent-Length: 100001\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
        {"length beyond 32 bits",
         "POST /?Module=Echo HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
         "HTTP/1.1 413 Request Entity Too Large"},
    };
    for (const auto& c : refused) {
        Client cl(port_);
        cl.Send(c.Request);
        Reply r = cl.Read();
        ASSERT_TRUE(r.Ok) << c.Name;
        EXPECT_EQ(r.StatusLine, c.Status) << c.Name;
        EXPECT_EQ(r.Header("Connection"), "Close") << c.Name;
        EXPECT_TRUE(cl.ClosedByPeer()) << c.Name;
    }
}

TEST_F(ServerFixture, BusyInstancesGive503AndPoolStatusShowsThem) {
    StartServer("Echo_MaxCount=1\r\n");
    const std::string auth = Auth("user", "pass");
    testsupport::Signal started, release;
    gEchoStarted = &started;
    gEchoRelease = &release;
    std::thread slow([&] {
        Reply r = Ask("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + auth + "\r\n");
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    });
    struct Unhold {
        testsupport::Signal& Release;
        std::thread& Slow;
        ~Unhold() {
            Release.Notify();
            if (Slow.joinable()) Slow.join();
            gEchoStarted = nullptr;
            gEchoRelease = nullptr;
        }
    } unhold{release, slow};
    if (!started.Wait() || gEchoRunning.load() != 1)
        FAIL() << "the slow request never reached the module";

    TDataList busy;
    ASSERT_TRUE(server_->GetModulesStatus(busy));
    TDataList* echo = busy.GetChildrenByName("Echo", false);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->GetInteger("Count"), 1);
    EXPECT_EQ(echo->GetInteger("LockedCount"), 1);
    EXPECT_EQ(echo->GetInteger("MaxAllowed"), 1);

    // A crowd on the full pool: each refusal was logged in two lines and
    // most of them with a dump of every connection's status. The refusals
    // are counted, the dump comes at most once per interval, in English.
    static std::mutex linesLock;
    static std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(linesLock);
        lines.clear();
    }
    SetExceptionLogWriter([](const std::string& Text) {
        std::lock_guard<std::mutex> g(linesLock);
        lines.push_back(Text);
    });
    // With no wait for an instance to come free: each gets the busy answer at once.
    server_->SetInstanceWaitMs(0);
    Reply r;
    for (int i = 0; i < 30; ++i) r = Ask("GET /?Module=echo HTTP/1.1\r\n" + auth + "\r\n");
    SetExceptionLogWriter(nullptr);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 All module instances are busy");
    EXPECT_EQ(server_->BusyCount(), 30u);
    {
        std::lock_guard<std::mutex> g(linesLock);
        int refusals = 0, dumps = 0;
        for (const std::string& l : lines) {
            refusals += l.find("All instances of module echo are busy") != std::string::npos;
            dumps += l.find("Active connections count") != std::string::npos;
            EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](char c) { return (c & 0x80) == 0; }))
                << l;
        }
        EXPECT_EQ(refusals, 1);
        EXPECT_EQ(dumps, 1);
        // The dump has a few lines per thread; thirty refusals logged each
        // with one would be many hundreds.
        EXPECT_LT(lines.size(), 100u);
    }
    // A request that finds the pool full waits for the instance, and is
    // served once it is given back: ordered by the server's count of waiting
    // requests, not by a pause.
    server_->SetInstanceWaitMs(int(testsupport::kEventDeadlineMs));
    Reply waited;
    std::thread waiter([&] { waited = Ask("GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n"); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return server_->InstanceWaiters() == 1; }));
    release.Notify();
    slow.join();
    waiter.join();
    EXPECT_EQ(waited.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(server_->BusyCount(), 30u);
    EXPECT_EQ(server_->InstanceWaiters(), 0u);

    // Once free, the same instance serves again.
    r = Ask("GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    TDataList idle;
    ASSERT_TRUE(server_->GetModulesStatus(idle));
    echo = idle.GetChildrenByName("Echo", false);
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->GetInteger("Count"), 1);
    EXPECT_EQ(echo->GetInteger("LockedCount"), 0);
    EXPECT_EQ(echo->GetString("mod_"), "&lt;&lt; Free Slot &gt;&gt;");
}

// An instance given back goes to a waiting request of the address asking
// for the fewest, not to the first that came: a crowd from one address
// queued a hundred requests for a full pool, and another user's request
// waited behind all of them. Among one address's requests the first that
// came goes first.
TEST_F(ServerFixture, AnInstanceGivenBackGoesToTheAddressAskingFewest) {
    StartServer("Echo_MaxCount=1\r\n");
    server_->SetInstanceWaitMs(int(testsupport::kEventDeadlineMs));
    const std::string auth = Auth("user", "pass");
    // Each request served holds the instance until its own signal lets it
    // go: signal k started and released the k-th request served.
    std::vector<std::unique_ptr<testsupport::Signal>> started, release;
    for (int i = 0; i < 5; ++i) {
        started.push_back(std::make_unique<testsupport::Signal>());
        release.push_back(std::make_unique<testsupport::Signal>());
    }
    gEchoStarted = started[0].get();
    gEchoRelease = release[0].get();
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    struct Unhold {
        std::vector<std::unique_ptr<testsupport::Signal>>& Release;
        std::vector<std::thread>& Clients;
        ~Unhold() {
            for (auto& r : Release) r->Notify();
            for (auto& t : Clients)
                if (t.joinable()) t.join();
            gEchoStarted = nullptr;
            gEchoRelease = nullptr;
        }
    } unhold{release, clients};
    const auto ask = [&](const char* From, const std::string& Hold) {
        clients.emplace_back([&, From, Hold] {
            Client c(port_, From);
            c.Send("GET /?Module=Echo&hold=" + Hold + " HTTP/1.1\r\n" + auth + "\r\n");
            served += c.Read().StatusLine == "HTTP/1.1 200 OK";
        });
    };
    const auto held = [] {
        std::lock_guard<std::mutex> g(gEchoHeldLock);
        return gEchoHeld;
    };
    // The crowd's first request holds the one instance; three more of it
    // wait, then one of another user.
    ask("127.0.0.2", "crowd0");
    ASSERT_TRUE(started[0]->Wait());
    ASSERT_EQ(held(), "crowd0");
    for (int i = 1; i <= 3; ++i) {
        ask("127.0.0.2", "crowd" + std::to_string(i));
        ASSERT_TRUE(
            testsupport::WaitFor([&] { return server_->InstanceWaiters() == uint32_t(i); }));
    }
    ask("127.0.0.3", "other");
    ASSERT_TRUE(testsupport::WaitFor([&] { return server_->InstanceWaiters() == 4; }));
    const char* const order[] = {"other", "crowd1", "crowd2", "crowd3"};
    for (int k = 1; k <= 4; ++k) {
        gEchoStarted = started[k].get();
        gEchoRelease = release[k].get();
        release[k - 1]->Notify();
        ASSERT_TRUE(started[k]->Wait()) << "turn " << k << ", held by " << held();
        EXPECT_EQ(held(), order[k - 1]);
    }
    release[4]->Notify();
    for (auto& t : clients) t.join();
    EXPECT_EQ(served, 5);
}

// A crowd larger than the pool comes and goes, so requests take free
// instances while nobody waits and queue for their turn while the pool is
// full, back and forth: every request is served, by an instance no other
// request is in at the same time, and the pool stays within its limit.
TEST_F(ServerFixture, ACrowdComingAndGoingIsAllServedAndNeverSharesAnInstance) {
    StartServer("Echo_MaxCount=2\r\n");
    server_->SetInstanceWaitMs(int(testsupport::kEventDeadlineMs));
    const std::string auth = Auth("user", "pass");
    constexpr int kClients = 12;
    constexpr int kRequests = 40;
    gEchoOverlaps = 0;
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            Client c(port_, i % 2 ? "127.0.0.2" : "127.0.0.3");
            for (int k = 0; k < kRequests; ++k) {
                c.Send("GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n");
                const Reply r = c.Read();
                if (r.StatusLine != "HTTP/1.1 200 OK" || r.Body != "echo:") return;
                ++served;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(served, kClients * kRequests);
    EXPECT_EQ(gEchoOverlaps, 0);
    EXPECT_EQ(server_->InstanceWaiters(), 0u);
    TDataList pool;
    ASSERT_TRUE(server_->GetModulesStatus(pool));
    TDataList* echo = pool.GetChildrenByName("Echo", false);
    ASSERT_NE(echo, nullptr);
    EXPECT_LE(echo->GetInteger("Count"), 2);  // one, when the host ran the crowd one by one
    EXPECT_EQ(echo->GetInteger("LockedCount"), 0);
}

// A request that finds others waiting for a full pool queues with them,
// even when an instance is free that moment: here an instance is given back
// while the module lock is held (another module's instance is being made),
// so the waiter cannot take it yet, and a newcomer of the address that held
// it comes meanwhile. The waiter, whose turn it is, still goes first.
TEST_F(ServerFixture, ANewcomerQueuesBehindWaitersEvenWhenAnInstanceIsFree) {
    StartServer("Echo_MaxCount=1\r\n", false);
    server_->SetInstanceWaitMs(int(testsupport::kEventDeadlineMs));
    testsupport::Signal started[3], release[3], gateEntered, gateOpen;
    std::vector<std::thread> clients;
    struct Unhold {
        testsupport::Signal* Release;
        testsupport::Signal& GateOpen;
        std::vector<std::thread>& Clients;
        ~Unhold() {
            GateOpen.Notify();
            for (int i = 0; i < 3; ++i) Release[i].Notify();
            for (auto& t : Clients)
                if (t.joinable()) t.join();
            gEchoStarted = nullptr;
            gEchoRelease = nullptr;
            gGateEntered = nullptr;
            gGateOpen = nullptr;
        }
    } unhold{release, gateOpen, clients};
    const auto held = [] {
        std::lock_guard<std::mutex> g(gEchoHeldLock);
        return gEchoHeld;
    };
    const auto ask = [&](const char* From, const std::string& Target) {
        clients.emplace_back([this, From, Target] {
            Client c(port_, From);
            c.Send("GET /?Module=" + Target + " HTTP/1.1\r\n\r\n");
            (void)c.Read();
        });
    };
    gEchoStarted = &started[0];
    gEchoRelease = &release[0];
    ask("127.0.0.2", "Echo&hold=first");
    ASSERT_TRUE(started[0].Wait());
    ask("127.0.0.3", "Echo&hold=waiter");
    ASSERT_TRUE(testsupport::WaitFor([&] { return server_->InstanceWaiters() == 1; }));
    // The module lock is held while the gate's instance is made.
    gGateEntered = &gateEntered;
    gGateOpen = &gateOpen;
    ask("127.0.0.4", "Gate");
    ASSERT_TRUE(gateEntered.Wait());
    // The first request ends and gives its instance back (its answer waits
    // for the lock, to wake the waiter).
    gEchoStarted = &started[1];
    gEchoRelease = &release[1];
    release[0].Notify();
    ASSERT_TRUE(testsupport::WaitFor([] { return gEchoRunning.load() == 0; }));
    // A newcomer from the first one's address, taken from the park before
    // the gate opens.
    TTCPServer* http = server_->HTTPServer();
    const uint64_t takes = http->ParkTakes();
    ask("127.0.0.2", "Echo&hold=newcomer");
    ASSERT_TRUE(testsupport::WaitFor([&] { return http->ParkTakes() > takes; }));
    EXPECT_FALSE(started[1].Wait(std::chrono::milliseconds(0))) << "served first: " << held();
    gateOpen.Notify();
    ASSERT_TRUE(started[1].Wait());
    EXPECT_EQ(held(), "waiter");
    gEchoStarted = &started[2];
    gEchoRelease = &release[2];
    release[1].Notify();
    ASSERT_TRUE(started[2].Wait());
    EXPECT_EQ(held(), "newcomer");
}

TEST_F(ServerFixture, SettingsTurnAnonymousAccessOffAndApplyOnceEach) {
    WriteFile(dir_ / "acl/permissions.lst", "Root Password=rootpw\r\nmodEcho=user|none|404\r\n");
    StartServer();
    EXPECT_EQ(Ask("GET /?Module=Echo HTTP/1.1\r\n\r\n").StatusLine, "HTTP/1.1 200 OK");
    server_->ApplySettings(BaseSettings() + "Disable Anonymous Access=TRUE\r\n");
    EXPECT_EQ(Ask("GET /?Module=Echo HTTP/1.1\r\n\r\n").StatusLine, "HTTP/1.1 401 Access denied");
    // The files are read again only when the folder setting changes.
    WriteFile(dir_ / "acl/users.lst", "user=changed\r\n");
    server_->ApplySettings(BaseSettings() + "Disable Anonymous Access=TRUE\r\n");
    EXPECT_EQ(Ask("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n").StatusLine,
              "HTTP/1.1 200 OK");
    fs::copy(dir_ / "acl", dir_ / "acl2");
    server_->ApplySettings("ACLDir=" + (dir_ / "acl2").string() + "\r\nMaxClientConnections=7\r\n");
    EXPECT_EQ(Ask("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n").StatusLine,
              "HTTP/1.1 401 Access denied");
    EXPECT_EQ(Ask("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "changed") + "\r\n").StatusLine,
              "HTTP/1.1 200 OK");
    EXPECT_EQ(server_->HTTPServer()->MaxConnections.load(), 100u);  // clamped to 100..500
}

TEST_F(ServerFixture, WithoutAccessControlEveryModuleIsOpen) {
    StartServer(std::string(), false);
    EXPECT_EQ(Ask("GET /?Module=Echo&acl=1 HTTP/1.1\r\n\r\n").Body,
              "echo:");  // no module ACL either
}

TEST_F(ServerFixture, FullPoolAnswersNewConnectionsBusyAtOnce) {
    StartServer();
    server_->HTTPServer()->MaxConnections = 2;  // below the settings' clamp, to keep the test small
    const std::string busy =
        "GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    EchoHold hold;
    Client a(port_), b(port_);
    a.Send(busy);
    b.Send(busy);
    testsupport::WaitFor([] { return gEchoRunning >= 2; });
    ASSERT_EQ(gEchoRunning, 2);
    // Both threads work: nothing can make room, so the newcomer is told to
    // come back later, then closed.
    Client c(port_);
    c.Send("GET /?Module=Echo HTTP/1.1\r\n\r\n");
    const Reply refused = c.Read();
    ASSERT_TRUE(refused.Ok);
    EXPECT_EQ(refused.StatusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(refused.Header("Retry-After"), "5");
    EXPECT_TRUE(c.ClosedByPeer());
    EXPECT_TRUE(
        Logged("Connections limit exceeded (Connections: 2; Port: " + std::to_string(port_) + ")"));
    hold.Release.Notify();
    ASSERT_TRUE(a.Read().Ok);
    ASSERT_TRUE(b.Read().Ok);
    std::string status;
    testsupport::WaitFor([&] {  // commands are counted just after their answer
        server_->GetStatusText(status);
        return status.find("Last Command Status: In Progress") == std::string::npos;
    });
    EXPECT_NE(status.find("[General]\r\nServer uptime: 00:00:0"), std::string::npos) << status;
    // Threads: the two that served, and at most a free one beside them.
    const int threads = server_->HTTPServer()->PoolCount();
    EXPECT_GE(threads, 2);
    EXPECT_LE(threads, 3);
    EXPECT_NE(status.find("Active connections count: " + std::to_string(threads) +
                          "\r\nTotal created threads count: "),
              std::string::npos);
    EXPECT_NE(status.find("Total Commands Processed: 1\r\n"), std::string::npos);
    EXPECT_NE(status.find("Request URI: /?Module=Echo&hold=1\r\n"), std::string::npos);
    EXPECT_NE(status.find("Last Command Status: Complete"), std::string::npos);
}

TEST_F(ServerFixture, StatusReadsDuringLoadSeeConsistentFigures) {
    StartServer();
    const std::string request = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            Client c(port_);
            for (int k = 0; k < 40; ++k) {
                c.Send(request);
                if (c.Read().StatusLine == "HTTP/1.1 200 OK") ++ok;
            }
        });
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            std::string text;
            server_->GetStatusText(text);
            TDataList pool;
            server_->GetModulesStatus(pool);
        }
    });
    for (auto& t : clients) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(ok.load(), 8 * 40);
    // Every command is counted once by the thread that served it (just after
    // its answer went out, so the last ones may need a moment).
    std::string text;
    int total = 0;
    testsupport::WaitFor([&] {
        server_->GetStatusText(text);
        total = 0;
        for (std::size_t at = 0;
             (at = text.find("Total Commands Processed: ", at)) != std::string::npos; ++at)
            total += std::atoi(text.c_str() + at + 26);
        return total == 8 * 40;
    });
    EXPECT_EQ(total, 8 * 40) << text;
}

TEST_F(ServerFixture, GarbageAndTruncatedRequestsNeverHurtTheServer) {
    StartServer();
    server_->HTTPServer()->ReceiveTimeout = 200;  // truncated requests end quickly
    const std::string valid = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                              "Content-Encoding: gzip\r\nContent-Length: 30\r\n\r\n" +
                              testsupport::ZlibGzip("payload").substr(0, 30);
    std::mt19937 gen(12345);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, seed = gen()] {
            std::mt19937 rnd(seed);
            for (int i = 0; i < 40; ++i) {
                std::string data;
                switch (rnd() % 3) {
                    case 0:  // random bytes, with line breaks now and then
                        for (int k = rnd() % 400; k > 0; --k)
                            data += static_cast<char>(rnd() % 8 == 0 ? '\n' : rnd() % 256);
                        break;
                    case 1:  // a valid request cut anywhere
                        data = valid.substr(0, rnd() % valid.size());
                        break;
                    default:  // a valid request with bytes flipped
                        data = valid;
                        for (int k = 0; k < 5; ++k)
                            data[rnd() % data.size()] = static_cast<char>(rnd() % 256);
                }
                Client c(port_);
                c.Send(data);
            }
        });
    for (auto& t : senders) t.join();
    Reply r = Ask("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
}

TEST_F(ServerFixture, IdleThreadsLeaveThePool) {
    uint32_t old = TTCPServeThread::IdleLimit();
    TTCPServeThread::SetIdleLimit(200);
    StartServer();
    {
        Client c(port_);
        c.Send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(c.Read().Ok);
    }
    testsupport::WaitFor([&] { return server_->HTTPServer()->PoolCount() == 0; });
    EXPECT_EQ(server_->HTTPServer()->PoolCount(), 0);
    TTCPServeThread::SetIdleLimit(old);
    // A new connection makes a new thread.
    EXPECT_TRUE(Ask("GET / HTTP/1.1\r\n\r\n").Ok);
}

// Wake-ups of the whole process so far: every thread's context switches.
long ProcessContextSwitches() {
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + 24);
    }
    return total;
}

// Idle pooled threads sleep until a connection or a stop wakes them: a pool
// of a hundred idle threads that looked for work every 200 ms woke 500 times
// a second, which a shared host pays for.
TEST_F(ServerFixture, IdleThreadsSleepUntilNeeded) {
    StartServer("Echo_MaxCount=100\r\n");
    server_->HTTPServer()->MaxConnectionsPerAddress = 0;  // the hundred all come from loopback
    {
        // A hundred requests at once make a hundred threads.
        testsupport::Signal release;
        gEchoRelease = &release;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<Client>(port_));
            clients.back()->Send("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + Auth("user", "pass") +
                                 "\r\n");
        }
        EXPECT_TRUE(testsupport::WaitFor([] { return gEchoRunning.load() == 100; }));
        release.Notify();
        for (auto& c : clients) ASSERT_TRUE(c->Read().Ok);
        gEchoRelease = nullptr;
    }
    ASSERT_GE(server_->HTTPServer()->PoolCount(), 100);
    std::this_thread::sleep_for(300ms);  // the closed connections end
    const long before = ProcessContextSwitches();
    std::this_thread::sleep_for(1000ms);
    const long woke = ProcessContextSwitches() - before;
    EXPECT_LT(woke, 100) << "wake-ups of 100 idle threads in one second";
    // They still serve at once.
    EXPECT_TRUE(Ask("GET / HTTP/1.1\r\n\r\n").Ok);
}

// A server at rest costs nothing: its listener woke every 5 ms, for ever,
// once no thread was free (an empty pool counts as none free, and so do
// threads that wait at their own parks). Whatever the pool holds, the
// listener wakes a few times a second at most, and a request that comes to
// a kept-alive connection of a park without a thread is still served.
TEST_F(ServerFixture, AServerAtRestWakesOnlyAFewTimesASecond) {
    const uint32_t oldIdle = TTCPServeThread::IdleLimit();
    TTCPServeThread::SetIdleLimit(300);
    StartServer();
    auto* http = server_->HTTPServer();
    // Wakes of the listener per second over about a second of rest.
    const auto wakesPerSecond = [&] {
        const uint64_t w0 = http->ListenerWakes();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(1000ms);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return double(http->ListenerWakes() - w0) / s;
    };
    EXPECT_LE(wakesPerSecond(), 10.0) << "a server that never served";
    Client kept(port_);
    kept.Send("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    ASSERT_TRUE(kept.Read().Ok);
    ASSERT_GT(http->PoolCount(), 0);
    EXPECT_LE(wakesPerSecond(), 10.0) << "threads waiting at their parks";
    ASSERT_TRUE(testsupport::WaitFor([&] { return http->PoolCount() == 0; }));
    EXPECT_LE(wakesPerSecond(), 10.0) << "every thread ended idle";
    TTCPServeThread::SetIdleLimit(oldIdle);
    // The kept-alive connection's park has no thread now.
    kept.Send("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    const Reply again = kept.Read();
    ASSERT_TRUE(again.Ok);
    EXPECT_EQ(again.Body, "echo:");
}

// A stop never waits on a parked connection's peer: each connection was
// closed lingering, waiting for its peer to take what was left of its answer
// (up to 5 s) or at least to acknowledge the close, one after another, so a
// stop with 1,000 kept-alive connections took 30 s and a request sent on
// one meanwhile waited all that time. Here the peers have stopped reading
// with answers left in the server's buffers: the stop ends while each of
// them would have held it the linger's time (64 x 5 s, past the deadline
// this test waits for the stop).
TEST_F(ServerFixture, AStopNeverWaitsForAParkedConnectionsPeer) {
    StartServer("MaxRequestSize=67108864\r\n");
    const std::string body(std::size_t(160) << 10, 'p');
    const std::string request = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    constexpr int kPeers = 64;
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        peers.push_back(fd);
    }
    // One after another, each answer begun before the next request.
    for (const int fd : peers) {
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  ssize_t(request.size()));
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, testsupport::kEventDeadlineMs), 1);
    }
    // Each answer is written whole (the server's buffer takes it: what a
    // request holds counts until then) and its connection waits in the
    // park for the next request.
    ASSERT_TRUE(testsupport::WaitFor([] { return limits::TMemoryBudget::Server().Used() == 0; }));
    EXPECT_EQ(server_->HTTPServer()->ConnectionCount(), kPeers);
    EXPECT_FALSE(Logged("answer not")) << LogText();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server_.reset();
        stopped = true;
    });
    const bool ended = testsupport::WaitFor([&] { return stopped.load(); });
    EXPECT_TRUE(ended) << "the stop waited for the peers";
    // Only now may the peers go: the stop must not have needed them.
    for (const int fd : peers) ::close(fd);
    stopper.join();
}

// A stop ends within its own bound whatever a thread had taken. A thread
// takes every request that arrived in its park at one wake; once the stop
// had cut the one it was answering, it began the next of them, whose
// answer nobody read either, and waited the pace's whole time for each (a
// stop beside a batch of unread loads took 46 s). Here the park's thread
// takes two requests whose answers nobody reads: the stop cuts the answer
// under way at the end of its grace, and never begins the other one.
TEST_F(ServerFixture, AStopBeginsNoRequestItsThreadHadTakenBeforeIt) {
    constexpr int kPaceMs = 60000;  // RequestBodyTimeout: what each unread answer cost
    StartServer(
        "MaxRequestSize=67108864\r\nMaxUnzippedRequestSize=67108864\r\n"
        "RequestBodyTimeout=" +
            std::to_string(kPaceMs) + "\r\n",
        true, nullptr, [](THTTPServer& Http) { Http.Parks = 1; });
    auto* http = server_->HTTPServer();
    const std::string ask = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    // Three connections in the one park, each taken by the listener.
    Client held(port_), first(port_), second(port_);
    for (Client* c : {&held, &first, &second}) {
        c->Send(ask);
        ASSERT_TRUE(c->Read().Ok);
    }
    // The park's thread is held in a request while the other two requests
    // arrive, and the listener, which would hand them to another thread,
    // has stopped: the thread takes both at its next wake.
    EchoHold hold;
    testsupport::Signal started;
    gEchoStarted = &started;
    held.Send("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    ASSERT_TRUE(started.Wait(testsupport::kEventDeadline));
    gEchoStarted = nullptr;
    http->StopListener();
    // Answers larger than what the socket buffers take.
    const std::string body(std::size_t(4) << 20, 's');
    const std::string head = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    first.Send(head);
    second.Send(head);
    std::thread senders([&] {
        std::thread other([&] { second.SendAll(body); });
        first.SendAll(body);
        other.join();
    });
    hold.Release.Notify();
    EXPECT_TRUE(held.Read().Ok);
    // One answer has begun, and nobody reads it.
    pollfd begun[2] = {{first.Fd(), POLLIN, 0}, {second.Fd(), POLLIN, 0}};
    ASSERT_EQ(::poll(begun, 2, testsupport::kEventDeadlineMs), 1);
    Client& other = begun[0].revents ? second : first;
    server_.reset();
    senders.join();
    // The other request was never begun: not a byte of an answer came.
    char c = 0;
    EXPECT_LE(::recv(other.Fd(), &c, 1, 0), 0) << "the request taken with it was answered";
    // A stop that waited for an unread answer's pace would have logged it
    // as a slow reader.
    EXPECT_EQ(LoggedCount("answer not read"), 0) << LogText();
}

TEST_F(ServerFixture, PoolIsSharedAcrossSpellingsAndReusedInCreationOrder) {
    // More instances than one word of the pool's free map holds.
    constexpr int kMax = 70;
    StartServer("Echo_MaxCount=" + std::to_string(kMax) + "\r\n");
    server_->HTTPServer()->MaxConnectionsPerAddress = 0;  // the crowd all comes from loopback
    const std::string auth = Auth("user", "pass");
    const char* const spellings[] = {"Echo", "echo", "ECHO"};
    auto waitRunning = [](int n) {
        return testsupport::WaitFor([n] { return gEchoRunning.load() == n; });
    };
    // Holds n requests at once in the module; returns their threads.
    auto holdMany = [&](int n, testsupport::Signal& release) {
        gEchoRelease = &release;
        std::vector<std::thread> held;
        for (int i = 0; i < n; ++i)
            held.emplace_back([&, i] {
                Reply r = Ask("GET /?Module=" + std::string(spellings[i % 3]) +
                              "&hold=1 HTTP/1.1\r\n" + auth + "\r\n");
                EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
            });
        return held;
    };
    auto status = [&](int& count, int& locked, std::vector<std::string>& slots) {
        TDataList list;
        ASSERT_TRUE(server_->GetModulesStatus(list));
        TDataList* echo = list.GetChildrenByName("Echo", false);
        ASSERT_NE(echo, nullptr);
        count = echo->GetInteger("Count");
        locked = echo->GetInteger("LockedCount");
        slots.clear();
        for (int32_t i = 0; i < echo->Count(); ++i)
            if (echo->GetItem(i)->Name.rfind("mod_", 0) == 0)
                slots.push_back(echo->GetItem(i)->Name);
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testsupport::Signal release;
        std::vector<std::thread> held = holdMany(kMax, release);
        bool allIn = waitRunning(kMax);
        // Every spelling counts against the one limit.
        Reply full = Ask("GET /?Module=eChO HTTP/1.1\r\n" + auth + "\r\n");
        release.Notify();
        for (auto& t : held) t.join();
        gEchoRelease = nullptr;
        ASSERT_TRUE(allIn) << "only " << gEchoRunning.load() << " requests reached the module";
        EXPECT_EQ(full.StatusLine, "HTTP/1.1 503 All module instances are busy");
        // The second round is served by the instances the first one made.
        int count = 0, locked = 0;
        std::vector<std::string> slots;
        status(count, locked, slots);
        EXPECT_EQ(count, kMax);
        EXPECT_EQ(locked, 0);
    }

    // With every instance free, a request takes the first one made.
    testsupport::Signal started, release;
    gEchoStarted = &started;
    std::vector<std::thread> one = holdMany(1, release);
    bool in = started.Wait();
    int count = 0, locked = 0;
    std::vector<std::string> slots;
    status(count, locked, slots);
    release.Notify();
    for (auto& t : one) t.join();
    gEchoStarted = nullptr;
    gEchoRelease = nullptr;
    ASSERT_TRUE(in);
    EXPECT_EQ(count, kMax);
    EXPECT_EQ(locked, 1);
    ASSERT_EQ(slots.size(), static_cast<std::size_t>(kMax));
    EXPECT_NE(slots.front(), "mod_") << "the first instance should be the one taken";
}

TEST_F(ServerFixture, HooksLogHoldsNoCredentials) {
    StartServer("Enable Hook Monitor=TRUE\r\n");
    const std::string secret = Base64EncodeString("user:pass");
    Ask("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    // A header split across two reads is masked as well.
    TTCPServerSocket fake;
    server_->MonitorTraffic(&fake, false, "GET / HTTP/1.1\r\nAuthor", 22);
    std::string rest = "ization: Basic " + Base64EncodeString("split:secret") + "\r\n\r\n";
    server_->MonitorTraffic(&fake, false, rest.data(), static_cast<int>(rest.size()));
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "logs")) {
        std::ifstream in(e.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(all.find("GET /?Module=Echo"), std::string::npos) << "hooks log not written";
    EXPECT_EQ(all.find(secret), std::string::npos);
    EXPECT_EQ(all.find(Base64EncodeString("split:secret")), std::string::npos);
}

TEST_F(ServerFixture, AccessErrorAndTrafficLogLines) {
    StartServer("Enable Access Monitor=TRUE\r\nEnable Traffic Monitor=TRUE\r\n");
    Ask("POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "Content-Length: 2\r\n\r\nhi");
    Ask("GET /?Module=Nope HTTP/1.1\r\n\r\n");
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "logs")) {
        std::ifstream in(e.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    for (const char* expected : {"[127.0.0.1] (user) /?Module=Echo - 200 OK [RcvHead: ",
                                 "] [127.0.0.1] <<< user 15 /?Module=Echo",  // body 2 + target 13
                                 "] [127.0.0.1] >>> user 7 /?Module=Echo",
                                 "[127.0.0.1] () /?Module=Nope - 404 Module \"Nope\" not found"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
    EXPECT_EQ(all.find(Base64EncodeString("user:pass")), std::string::npos);
}

// ---------------------------------------------------------------------------
// Hostile clients: each case is an input an outside attack test sent.

// Bytes the process has allocated: the sanitizer's count in a sanitize build,
// else the C library's.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

int64_t AllocatedBytes() {
    if (&__sanitizer_get_current_allocated_bytes != nullptr)
        return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
    struct mallinfo2 mi = mallinfo2();
    return static_cast<int64_t>(mi.uordblks + mi.hblkhd);
}

void SetSendTimeout(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

TEST_F(ServerFixture, ContentLengthMustBeOnePlainNumber) {
    StartServer();
    const std::string head = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass");
    // Read as 0 before, the body became a second request: two answers to one.
    for (const char* length : {"abc", "-5", "0x40", "1,1", "+4", "4 4", ""}) {
        Client c(port_);
        c.Send(head + "Content-Length: " + length + "\r\n\r\nGET /?Module=Nope HTTP/1.1\r\n\r\n");
        Reply r = c.Read();
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 400 Bad Request") << length;
        EXPECT_EQ(r.Header("Connection"), "Close") << length;
        EXPECT_FALSE(c.Read(500).Ok) << length;  // no second answer
    }
    // Two lengths: the same twice is one length, two different ones are refused.
    Reply same = Ask(head + "Content-Length: 4\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_EQ(same.Body, "echo:body");
    Client c(port_);
    c.Send(head + "Content-Length: 4\r\nContent-Length: 40\r\n\r\nbody");
    EXPECT_EQ(c.Read().StatusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(ServerFixture, RequestHeadHasOneDeadline) {
    StartServer("RequestHeadTimeout=600\r\n");
    // A header line every 150 ms never hits the per-line time-out; the head's
    // deadline still ends it.
    Client slow(port_);
    auto t0 = std::chrono::steady_clock::now();
    slow.Send("GET /?Module=Echo HTTP/1.1\r\n");
    bool closed = false;
    for (int i = 0; !closed && testsupport::EndedWithinDeadline(t0); ++i) {
        slow.Send("X-Slow-" + std::to_string(i) + ": v\r\n");
        closed = slow.ClosedByPeer(150);
    }
    EXPECT_TRUE(closed);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
    // Logged by the thread that ends it, a moment after the close.
    EXPECT_TRUE(testsupport::WaitFor([&] { return Logged("head not complete within 600 ms"); }))
        << LogText();
    // A request line dribbled byte by byte is held to the same deadline.
    Client dribble(port_);
    t0 = std::chrono::steady_clock::now();
    closed = false;
    while (!closed && testsupport::EndedWithinDeadline(t0)) {
        dribble.Send("G");
        closed = dribble.ClosedByPeer(150);
    }
    EXPECT_TRUE(closed);
    // A prompt client is not affected.
    EXPECT_EQ(Ask("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n").StatusLine,
              "HTTP/1.1 200 OK");
}

// A connection waiting for its next request, or for its first, holds no
// thread, and is never closed to make room: connections whose request had
// already arrived were closed as idle, without an answer, while a crowd of
// silent connections from many addresses turned the pool over.
TEST_F(ServerFixture, WaitingConnectionsHoldNoThreadAndAreNeverClosedForRoom) {
    StartServer();
    auto* http = server_->HTTPServer();
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    // Each of 100 addresses holds three connections: two that never send
    // (reconnected when closed) and one kept alive after a request.
    std::vector<std::unique_ptr<Client>> crowd;
    std::vector<std::string> from;
    for (int a = 1; a <= 100; ++a) {
        const std::string address = "127.0.1." + std::to_string(a);
        for (int k = 0; k < 3; ++k) {
            from.push_back(address);
            crowd.push_back(std::make_unique<Client>(port_, address.c_str()));
            ASSERT_TRUE(crowd.back()->Connected());
            if (k == 2) {
                crowd.back()->Send(get);
                ASSERT_TRUE(crowd.back()->Read().Ok) << address;
            }
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reconnected{0};
    std::thread keeper([&] {
        while (!stop) {
            for (std::size_t i = 0; i < crowd.size() && !stop; ++i)
                if (crowd[i]->ClosedByPeer(0)) {
                    crowd[i] = std::make_unique<Client>(port_, from[i].c_str());
                    ++reconnected;
                }
            std::this_thread::sleep_for(10ms);
        }
    });
    struct TRow {
        const char* Name;
        std::string First;  // sent at once
        std::string Rest;   // sent 20 ms later, as a client across a network might
    };
    const TRow rows[] = {
        {"sends its request 20 ms after connecting", "", get},
        {"sends its head in two parts 20 ms apart", "GET /?Module=Echo HTTP/1.1\r\n",
         Auth("user", "pass") + "\r\n"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        int answered = 0;
        for (int i = 0; i < 20; ++i) {
            Client late(port_, "127.0.2.1");
            if (!row.First.empty()) late.Send(row.First);
            std::this_thread::sleep_for(20ms);
            late.Send(row.Rest);
            answered += late.Read().StatusLine == "HTTP/1.1 200 OK";
        }
        EXPECT_EQ(answered, 20) << LogText();
    }
    // Kept-alive clients of the crowd are served again, on the same connection.
    int again = 0;
    for (std::size_t i = 2; i < crowd.size(); i += 30) {
        crowd[i]->Send(get);
        again += crowd[i]->Read().StatusLine == "HTTP/1.1 200 OK";
    }
    EXPECT_EQ(again, 10);
    stop = true;
    keeper.join();
    EXPECT_EQ(reconnected, 0) << "waiting connections closed";
    // Three hundred waiting connections, a request at a time: a few threads.
    EXPECT_LT(http->PoolCount(), 10);
    // The kept-alive ones wait in the park; the silent ones wait in the
    // system until they send.
    EXPECT_GE(http->ConnectionCount(), 100);
    EXPECT_FALSE(Logged("closed")) << LogText();
}

// A connection that has sent nothing waits in the system, not in the
// server: it holds neither a thread nor a place among the open connections
// until its first bytes come, and is then served as any other.
TEST_F(ServerFixture, AConnectionThatSentNothingWaitsInTheSystem) {
    StartServer();
    auto* http = server_->HTTPServer();
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(silent.back()->Connected());
    }
    // Accepted in the order they connect, the silent ones would be open
    // before this one is answered.
    Client talking(port_);
    talking.Send(get);
    EXPECT_EQ(talking.Read().StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(http->ConnectionCount(), 1);
    silent[0]->Send(get);
    EXPECT_EQ(silent[0]->Read().StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(http->ConnectionCount(), 2);
}

// The listener never waits on one peer, and a share limits an address only
// when others need the room: while the pool has room an address past its
// share is served; at a full pool an address past its share gets 503 with
// Retry-After at once unless a transfer of its own gives way, never
// another peer's; another address holding little is served from the
// reserve. A request being worked on is never closed for a newcomer, and a
// connection waiting for its next request holds no room at all. The
// listener once waited a second for one of a busy address's connections to
// end at each new one of that address, accepting nobody meanwhile.
TEST_F(ServerFixture, AnAddressPastItsShareCompetesOnlyWithItself) {
    const std::string auth = Auth("user", "pass");
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n";
    const std::string hold = "GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + auth + "\r\n";
    constexpr const char* A = "127.0.0.2";
    constexpr const char* B = "127.0.0.3";
    constexpr const char* C = "127.0.0.4";
    struct TRow {
        const char* Name;
        // Connections each address holds before the newcomer, in this
        // order: address, working on a request (else waiting for its next)?
        std::vector<std::pair<const char*, bool>> Held;
        const char* NewFrom;
        const char* Status;  // the newcomer's status line
    };
    const TRow rows[] = {
        {"room in the pool: the address past its share is served",
         {{A, true}, {A, true}},
         A,
         "HTTP/1.1 200 OK"},
        {"waiting connections take no room: the pool is not full",
         {{B, false}, {A, false}, {A, true}, {B, true}, {A, false}},
         A,
         "HTTP/1.1 200 OK"},
        {"full pool: all of the address's own are working, so it is refused",
         {{A, true}, {A, true}, {B, true}, {B, true}},
         A,
         "HTTP/1.1 503 Service Unavailable"},
        {"full pool: another address holding nothing is served from the reserve",
         {{A, true}, {A, true}, {A, true}, {B, true}},
         C,
         "HTTP/1.1 200 OK"},
        {"full pool: after a refusal another address is served at once",
         {{A, true}, {A, true}, {B, true}, {B, true}},
         C,
         "HTTP/1.1 200 OK"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        server_.reset();
        StartServer();
        auto* http = server_->HTTPServer();
        http->MaxConnections = 4;
        http->MaxConnectionsPerAddress = 2;
        testsupport::Signal release;
        gEchoRelease = &release;
        std::vector<std::unique_ptr<Client>> held;
        int working = 0;
        for (const auto& [from, busy] : row.Held) {
            held.push_back(std::make_unique<Client>(port_, from));
            if (busy) {
                held.back()->Send(hold);
                ++working;
                ASSERT_TRUE(testsupport::WaitFor([&] { return gEchoRunning.load() == working; }));
            } else {
                held.back()->Send(get);
                ASSERT_TRUE(held.back()->Read().Ok);
            }
        }
        // A refusal of the busy address first, where the row's newcomer is
        // another's: it must not hold up the next connection.
        if (std::string(row.Name).find("after a refusal") != std::string::npos) {
            Client refused(port_, A);
            refused.Send(get);
            const Reply r = refused.Read();
            EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 Service Unavailable");
            EXPECT_EQ(r.Header("Retry-After"), "5");
        }
        Client newcomer(port_, row.NewFrom);
        newcomer.Send(get);
        const Reply r = newcomer.Read();
        EXPECT_EQ(r.StatusLine, row.Status);
        if (r.StatusLine.find(" 503 ") != std::string::npos) {
            EXPECT_EQ(r.Header("Retry-After"), "5");
        }
        // Nothing held was closed: the waiting ones answer their next
        // request, the working ones their answer.
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (row.Held[i].second) continue;
            SCOPED_TRACE("waiting connection " + std::to_string(i));
            held[i]->Send(get);
            EXPECT_EQ(held[i]->Read().StatusLine, "HTTP/1.1 200 OK");
        }
        release.Notify();
        for (std::size_t i = 0; i < held.size(); ++i)
            if (row.Held[i].second) {
                EXPECT_EQ(held[i]->Read().StatusLine, "HTTP/1.1 200 OK") << "working " << i;
            }
        gEchoRelease = nullptr;
    }
}

// A pool larger than the threads made eagerly (one per processor) and
// filled by one address, all of it working: another address's request is
// served while every request of the crowd is still held, whether the crowd
// came one by one (the newcomer then comes from the reserve) or all at
// once (its requests then wait for threads beside the newcomer's, admitted
// while the pool had room). The pool grew only up to its size, so the
// newcomer waited in either case until a request of the crowd ended.
TEST_F(ServerFixture, ANewcomerIsServedWhileACrowdHoldsEveryThread) {
    const std::string auth = Auth("user", "pass");
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n";
    const std::string hold = "GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + auth + "\r\n";
    const uint32_t max = 2 * std::max(2u, std::thread::hardware_concurrency()) + 4;
    for (const bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "the pool all at once" : "the pool one by one");
        server_.reset();
        // No thread ends for idleness meanwhile: a request that waited for
        // one to end would be served only then.
        StartServer("Echo_MaxCount=" + std::to_string(2 * max) +
                    "\r\nIdleThreadTimeout=3600000\r\n");
        auto* http = server_->HTTPServer();
        http->MaxConnections = max;
        http->MaxConnectionsPerAddress = 0;
        testsupport::Signal release;
        gEchoRelease = &release;
        std::vector<std::unique_ptr<Client>> crowd;
        for (uint32_t i = 0; i < max; ++i) {
            crowd.push_back(std::make_unique<Client>(port_, "127.0.0.2"));
            crowd.back()->Send(hold);
            if (!burst) {
                ASSERT_TRUE(
                    testsupport::WaitFor([&] { return gEchoRunning.load() == int(i) + 1; }));
            }
        }
        Client newcomer(port_, "127.0.0.3");
        newcomer.Send(get);
        EXPECT_EQ(newcomer.Read().StatusLine, "HTTP/1.1 200 OK");
        // Nothing of the crowd ended, and every request of it has a thread
        // (none was answered).
        const auto answered = [&] {
            int n = 0;
            for (const auto& c : crowd) {
                pollfd p{c->Fd(), POLLIN, 0};
                n += ::poll(&p, 1, 0) == 1;
            }
            return n;
        };
        EXPECT_TRUE(testsupport::WaitFor([&] {
            return gEchoRunning.load() + answered() == int(crowd.size());
        })) << gEchoRunning.load()
            << " held and " << answered() << " answered of " << crowd.size();
        release.Notify();
        for (std::size_t i = 0; i < crowd.size(); ++i)
            EXPECT_EQ(crowd[i]->Read().StatusLine, "HTTP/1.1 200 OK") << "crowd " << i;
        gEchoRelease = nullptr;
    }
    TTCPServeThread::SetIdleLimit(uint32_t(limits::DefaultIdleThreadTimeout));
}

TEST_F(ServerFixture, SlowAndIdleConnectionsDoNotLockOthersOut) {
    // The pool's cap of 100, and a head deadline longer than the test waits:
    // a client served only once slow heads time out is never served in time.
    StartServer("RequestHeadTimeout=" + std::to_string(2 * testsupport::kEventDeadlineMs) + "\r\n");
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    std::vector<std::unique_ptr<Client>> slow, idle;
    for (int i = 0; i < 150; ++i) {
        slow.push_back(std::make_unique<Client>(port_));
        slow.back()->Send("GET /?Module=Echo HTTP/1.1\r\nX-Slow: ");
    }
    int idleServed = 0;
    for (int i = 0; i < 110; ++i) {
        idle.push_back(std::make_unique<Client>(port_));
        idle.back()->Send(get);
        idleServed += idle.back()->Read().Ok ? 1 : 0;
    }
    EXPECT_EQ(idleServed, 110);
    const auto t0 = std::chrono::steady_clock::now();
    Client normal(port_);
    normal.Send(get);
    Reply r = normal.Read();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_LE(server_->HTTPServer()->PoolCount(), 100);
    std::printf(
        "[ figures  ] 150 slow-header + 110 idle kept-alive connections: normal client "
        "answered in %lld ms\n",
        static_cast<long long>(took.count()));
}

TEST_F(ServerFixture, LargeRefusedBodiesAreNeverStored) {
    StartServer("MaxRequestSize=67108864\r\n");
    ASSERT_EQ(Ask("GET / HTTP/1.1\r\n\r\n").StatusLine.substr(0, 12), "HTTP/1.1 404");
    const int64_t baseline = AllocatedBytes();
    const int64_t kBody = int64_t(60) << 20;
    const std::string length = "Content-Length: " + std::to_string(kBody) + "\r\n\r\n";
    struct {
        const char* Name;
        std::string Head;
        std::string Status;
    } cases[] = {
        {"unknown module", "POST /?Module=Nope HTTP/1.1\r\n",
         "HTTP/1.1 404 Module \"Nope\" not found"},
        {"wrong password", "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "bad"),
         "HTTP/1.1 401 Access denied"},
        {"no right", "POST /?Module=Echo HTTP/1.1\r\n", "HTTP/1.1 403 Request forbidden"},
    };
    // The answer comes before any of the body was sent.
    for (const auto& c : cases) {
        Client cl(port_);
        cl.Send(c.Head + length);
        Reply r = cl.Read();
        EXPECT_EQ(r.StatusLine, c.Status) << c.Name;
        EXPECT_EQ(r.Header("Connection"), "Close") << c.Name;
    }
    // Sixteen clients send their whole 60 MiB bodies at once.
    const std::string chunk(1 << 20, 'x');
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i)
        senders.emplace_back([&, i] {
            Client cl(port_);
            SetSendTimeout(cl.Fd(), 5000);
            cl.Send(cases[i % 3].Head + length);
            for (int64_t sent = 0; sent < kBody && cl.SendAll(chunk); sent += chunk.size()) {}
            if (cl.Read().StatusLine == cases[i % 3].Status) ++refused;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused, 16);
    const int64_t after = AllocatedBytes();
    EXPECT_LT(after - baseline, int64_t(8) << 20);
    std::printf(
        "[ figures  ] 16 refused 60 MiB bodies: allocated %lld KiB before, %lld KiB after\n",
        static_cast<long long>(baseline >> 10), static_cast<long long>(after >> 10));
}

// Bodies that each get 2 KiB every 200 ms once started, well above the
// minimum rate: what sets them apart is what they sent at once.
class PacedBodies {
public:
    // Bodies of 16 MiB declared for the echo module.
    PacedBodies()
        : head_("POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                "Content-Length: " + std::to_string(16 << 20) + "\r\n\r\n") {
        feeder_ = std::thread([this] {
            const std::string chunk(8192, 'p');
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> g(lock_);
                    for (const auto& [c, step] : paced_)
                        ::send(c->Fd(), chunk.data(), step, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(200ms);
            }
        });
    }
    ~PacedBodies() { Stop(); }
    // First bytes at once, then Step bytes every 200 ms (the default is
    // 2.5 times the minimum rate).
    void Start(Client& C, std::size_t First, std::size_t Step = 2048) {
        C.Send(head_ + std::string(First, 'x'));
        std::lock_guard<std::mutex> g(lock_);
        paced_.emplace_back(&C, std::min<std::size_t>(Step, 8192));
    }
    void Stop() {
        stop_ = true;
        if (feeder_.joinable()) feeder_.join();
    }

private:
    std::string head_;
    std::mutex lock_;
    std::vector<std::pair<Client*, std::size_t>> paced_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// Bodies that keep just above the minimum rate never lag, so the rate alone
// let a peer hold every thread and, by declaring large lengths, the whole
// memory budget for as long as it liked. What a body holds is bounded
// whatever its pace: memory as its bytes arrive, one address's bodies in
// progress, and the bodies of all addresses (a body gives way, or the new
// one waits its turn). Each body's pace is set by bytes sent once the
// server has begun it, and every step waits for the server to have seen
// them, so no feeder thread and no pause of the host decides which body is
// slowest; the only clock is the second in which a new body cannot yet be
// told slow, and the test waits it out.
TEST_F(ServerFixture, WhatBodiesHoldIsBoundedWhateverTheirPace) {
    // No body here lags so long that it is dropped as slow, however long
    // the host takes between steps.
    StartServer(
        "MaxRequestSize=67108864\r\nRequestBodyTimeout=3600000\r\n"
        "RequestBodyTimeLimit=3600000\r\n");
    auto* http = server_->HTTPServer();
    http->MaxConnections = 4;  // three bodies fill the room bodies may take
    http->MaxBodiesPerAddress = 2;
    const std::string head = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                             "Content-Length: " + std::to_string(16 << 20) + "\r\n\r\n";
    const auto used = [] { return limits::TMemoryBudget::Server().Used(); };
    const auto bodies = [&](int n) {
        return testsupport::WaitFor([&] { return http->BodiesInProgress() == n; });
    };

    // Memory as the bytes arrive: 16 MiB declared, 256 KiB sent once the
    // body began (so they count toward its pace: far ahead of it).
    Client first(port_, "127.0.0.2");
    first.Send(head);
    ASSERT_TRUE(bodies(1)) << LogText();
    first.Send(std::string(256 << 10, 'x'));
    ASSERT_TRUE(testsupport::WaitFor([&] { return used() >= int64_t(256) << 10; }));
    EXPECT_LT(used(), int64_t(4) << 20);
    // It sends no more, so what it holds stays.
    const int64_t firstHolds = used();

    // A third body of one address closes that address's body moving at the
    // lowest multiple of the rate: the one that sent nothing since it began.
    Client second(port_, "127.0.0.2"), third(port_, "127.0.0.2");
    second.Send(head);
    ASSERT_TRUE(bodies(2)) << LogText();
    third.Send(head);
    EXPECT_TRUE(second.ClosedByPeer()) << LogText();
    ASSERT_TRUE(bodies(2)) << LogText();
    // The third moves well ahead of the rate as well, once the server has
    // its bytes.
    third.Send(std::string(128 << 10, 'x'));
    ASSERT_TRUE(testsupport::WaitFor([&] { return used() >= firstHolds + (128 << 10); }))
        << LogText();

    // Bodies of all addresses keep a quarter of the pool for other work:
    // two new bodies of one address come at once, and the one the server
    // takes second finds the room full. No body gives way for it: the
    // other new one is the slowest, but still in the second in which it
    // cannot show its pace, and its address holds no more than an even
    // share. It waits its turn with the busy answer.
    Client fourth(port_, "127.0.0.3"), fifth(port_, "127.0.0.3");
    fourth.Send(head);
    fifth.Send(head);
    pollfd answered[2] = {{fourth.Fd(), POLLIN, 0}, {fifth.Fd(), POLLIN, 0}};
    ASSERT_EQ(::poll(answered, 2, testsupport::kEventDeadlineMs), 1) << LogText();
    Client& waiting = answered[0].revents ? fourth : fifth;
    Client& holding = answered[0].revents ? fifth : fourth;
    const Reply busy = waiting.Read();
    EXPECT_EQ(busy.StatusLine, "HTTP/1.1 503 Service Unavailable") << LogText();
    EXPECT_FALSE(busy.Header("Retry-After").empty());
    ASSERT_TRUE(bodies(3)) << LogText();
    const auto roomFull = std::chrono::steady_clock::now();
    EXPECT_TRUE(Logged("no body in progress gives way for a new one")) << LogText();

    // Once every body could show its pace, the one moving at the lowest
    // multiple of the rate gives way for a new one: the one that sent
    // nothing, although its address holds the fewest bodies.
    std::this_thread::sleep_until(roomFull + 1100ms);
    Client sixth(port_, "127.0.0.4");
    sixth.Send(head);
    EXPECT_TRUE(holding.ClosedByPeer()) << LogText();
    ASSERT_TRUE(bodies(3)) << LogText();

    // The room kept is there for an ordinary request.
    Client ordinary(port_);
    ordinary.Send("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    EXPECT_EQ(ordinary.Read().StatusLine, "HTTP/1.1 200 OK");
    for (Client* c : {&first, &third, &sixth}) EXPECT_FALSE(c->ClosedByPeer(0)) << LogText();
    EXPECT_EQ(http->BodiesInProgress(), 3);
}

// At a full pool a newcomer's request makes room by closing a transfer
// of an address holding many; while an eighth of the pool is still on
// its way out for room nothing more is closed, and the newcomer gets the
// busy answer: a crowd arriving faster than the closed connections end
// would otherwise close one transfer for each of its connections before
// any of them could take a thread. Counted, not timed: the closed body's
// thread is held on its way out until the newcomer after it is answered.
TEST_F(ServerFixture, NothingMoreIsClosedForRoomWhileAnEighthIsOnItsWayOut) {
    StartServer("MaxRequestSize=67108864\r\n");
    auto* http = server_->HTTPServer();
    const std::string auth = Auth("user", "pass");
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n";
    const std::string hold = "GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + auth + "\r\n";
    constexpr const char* A = "127.0.0.2";  // the bodies
    constexpr const char* B = "127.0.0.3";
    constexpr const char* C = "127.0.0.4";
    // Threads to spare beyond the eight the pool serves, so that the
    // newcomer admitted by a closing is taken at once, whatever the
    // number of processors, while the closed thread is held.
    {
        http->MaxConnections = 16;
        testsupport::Signal release;
        gEchoRelease = &release;
        std::vector<std::unique_ptr<Client>> warm;
        for (int i = 0; i < 9; ++i) {
            warm.push_back(std::make_unique<Client>(port_, "127.0.0.5"));
            warm.back()->Send(hold);
        }
        ASSERT_TRUE(testsupport::WaitFor([&] { return gEchoRunning.load() == 9; }));
        release.Notify();
        for (auto& c : warm) ASSERT_TRUE(c->Read().Ok);
        gEchoRelease = nullptr;
        ASSERT_GE(http->PoolCount(), 9);
    }
    // Eight requests in progress (an eighth of it: one), six of them A's
    // bodies, the most bodies may take of eight.
    http->MaxConnections = 8;
    gEchoRelease = &echoRelease_;
    // A transfer closed for room says so on its own thread before it lets
    // its connection go.
    holdAt_ = "closed to make room";
    PacedBodies paced;
    std::vector<std::unique_ptr<Client>> bodies;
    for (int i = 0; i < 6; ++i) {
        bodies.push_back(std::make_unique<Client>(port_, A));
        paced.Start(*bodies.back(), 1024);
        ASSERT_TRUE(testsupport::WaitFor([&] { return http->BodiesInProgress() == i + 1; }));
    }
    Client heldB(port_, B), heldC(port_, C);
    heldB.Send(hold);
    heldC.Send(hold);
    ASSERT_TRUE(testsupport::WaitFor([&] { return gEchoRunning.load() == 2; }));
    const auto closedBodies = [&] {
        int n = 0;
        for (const auto& c : bodies) n += c->ClosedByPeer(0);
        return n;
    };
    // B holds one, A six: one of A's bodies gives way, and B's second
    // request is served while the closed body is on its way out.
    Client first(port_, B);
    first.Send(hold);
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return Logged("closed to make room") || Logged("Connections limit exceeded");
    })) << LogText();
    ASSERT_FALSE(Logged("Connections limit exceeded")) << LogText();
    ASSERT_TRUE(testsupport::WaitFor([&] { return gEchoRunning.load() == 3; })) << LogText();
    EXPECT_EQ(closedBodies(), 1);
    // The pool is full again and A still holds most, but an eighth of the
    // pool is on its way out: C's second request gets the busy answer,
    // and no other body is closed for it.
    Client second(port_, C);
    second.Send(get);
    const Reply r = second.Read();
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 Service Unavailable") << LogText();
    EXPECT_EQ(r.Header("Retry-After"), "5");
    EXPECT_EQ(LoggedCount("closed the body in progress least ahead of its pace"), 1) << LogText();
    EXPECT_EQ(closedBodies(), 1);
    // Once the closed one has gone, everything held is answered.
    holdUntil_.Notify();
    echoRelease_.Notify();
    for (Client* c : {&heldB, &heldC, &first}) EXPECT_EQ(c->Read().StatusLine, "HTTP/1.1 200 OK");
    paced.Stop();
}

// Only a body or answer still moving may be closed for room: a
// connection working on its request never is, not even while its body's
// mark is still set. Here a body that stalled is being answered 408 (its
// thread is held as it logs why) when a full pool makes room for a
// newcomer from the stalled body's address: one of the address's moving
// bodies gives way, and the stalled one's client still reads its answer.
TEST_F(ServerFixture, AConnectionWorkingOnItsRequestIsNeverClosedForRoom) {
    StartServer("MaxRequestSize=67108864\r\n");
    auto* http = server_->HTTPServer();
    const std::string auth = Auth("user", "pass");
    const std::string hold = "GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + auth + "\r\n";
    constexpr const char* A = "127.0.0.2";
    http->MaxConnections = 8;
    gEchoRelease = &echoRelease_;
    holdAt_ = "body not received at";
    // A body that stops after its first bytes: its time is short, the
    // others' long, so only it stalls.
    http->BodyTimeout = 200;
    Client stalled(port_, A);
    stalled.Send("POST /?Module=Echo HTTP/1.1\r\n" + auth + "Content-Length: 100000\r\n\r\n" +
                 std::string(1024, 's'));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Logged("body not received at"); })) << LogText();
    http->BodyTimeout = 10000;
    // The pool full: five moving bodies of the same address, and two
    // requests being worked on of two others.
    PacedBodies paced;
    std::vector<std::unique_ptr<Client>> bodies;
    for (int i = 0; i < 5; ++i) {
        bodies.push_back(std::make_unique<Client>(port_, A));
        paced.Start(*bodies.back(), 1024);
        ASSERT_TRUE(testsupport::WaitFor([&] { return http->BodiesInProgress() == i + 2; }));
    }
    Client heldB(port_, "127.0.0.3"), heldC(port_, "127.0.0.4");
    heldB.Send(hold);
    heldC.Send(hold);
    ASSERT_TRUE(testsupport::WaitFor([&] { return gEchoRunning.load() == 2; }));
    // The newcomer is served in the room of one of the moving bodies.
    Client newcomer(port_, "127.0.0.3");
    newcomer.Send("GET /?Module=Echo HTTP/1.1\r\n" + auth + "\r\n");
    EXPECT_EQ(newcomer.Read().StatusLine, "HTTP/1.1 200 OK") << LogText();
    EXPECT_FALSE(stalled.ClosedByPeer(0));
    int closed = 0;
    for (const auto& c : bodies) closed += c->ClosedByPeer(0);
    EXPECT_EQ(closed, 1);
    holdUntil_.Notify();
    EXPECT_EQ(stalled.Read().StatusLine, "HTTP/1.1 408 Request Timeout") << LogText();
    echoRelease_.Notify();
    for (Client* c : {&heldB, &heldC}) EXPECT_EQ(c->Read().StatusLine, "HTTP/1.1 200 OK");
    paced.Stop();
}

// A body the memory budget has no room for, within its wait, gets the busy
// answer with the real cause (it said "Service Unavailable", while the log
// named the budget), as every refusal for the budget does.
TEST_F(ServerFixture, ABodyWithoutRoomInTheBudgetIsToldSo) {
    StartServer("MaxRequestSize=67108864\r\n");
    auto& budget = limits::TMemoryBudget::Server();
    // Other requests hold all but 256 KiB.
    const int64_t others = budget.Limit() - budget.Used() - (256 << 10);
    budget.Count(others);
    struct TGiveBack {
        int64_t Bytes;
        ~TGiveBack() { limits::TMemoryBudget::Server().Release(Bytes); }
    } giveBack{others};
    Client c(port_);
    c.Send("POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
           "Content-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'x'));
    const Reply busy = c.Read();
    EXPECT_EQ(busy.StatusLine, std::string("HTTP/1.1 503 ") + limits::kBudgetBusyReason)
        << LogText();
    EXPECT_FALSE(busy.Header("Retry-After").empty());
    EXPECT_TRUE(Logged("no room in the request memory budget for a body"));
}

// Which body gives way for a new one: the one moving at the lowest multiple
// of the minimum rate, not the oldest, so that a save sent well above the
// rate outlasts bodies that keep just above it, from however many
// addresses. The oldest body once went first: 32 addresses sending bodies
// at 1.5 times the rate closed every legitimate 200 KiB save sent at 8 to
// 16 KiB/s beside them. What a body sent before it began (here 64 KiB with
// its head) tells how long it waited, not its pace: it does not count.
TEST_F(ServerFixture, ABodyGivesWayByItsPace) {
    struct TBody {
        const char* From;
        std::size_t Step;              // bytes every 200 ms; 1,229 is 1.5 times the minimum rate
        std::size_t First = 64 << 10;  // sent at once, in before its body begins
    };
    struct TRow {
        const char* Name;
        std::vector<TBody> Held;  // started in this order
        TBody Newcomer;
        std::size_t Closed;  // index into Held
    };
    const TRow rows[] = {
        {"past its address's share, its body least ahead, not its oldest",
         {{"127.0.0.2", 2048}, {"127.0.0.2", 1229}, {"127.0.0.2", 1638}},
         {"127.0.0.2", 2048},
         1},
        // What came at full speed before the server began the body is worth
        // a grace, so a request sent whole at once never looks like the
        // slowest of a crowd while its thread reads it.
        {"what was in when it began puts a body ahead",
         {{"127.0.0.2", 2048}, {"127.0.0.2", 1229}, {"127.0.0.2", 1434, 0}},
         {"127.0.0.2", 2048},
         2},
        {"addresses alike: the body least ahead of any address",
         {{"127.0.0.2", 2048},
          {"127.0.0.2", 4096},
          {"127.0.0.3", 3072},
          {"127.0.0.3", 3200},
          {"127.0.0.4", 1229},
          {"127.0.0.4", 3840}},
         {"127.0.0.5", 2048},
         4},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        StartServer("MaxRequestSize=67108864\r\n");
        auto* http = server_->HTTPServer();
        // Three quarters of eight: six bodies fill the room bodies may take.
        http->MaxConnections = 8;
        http->MaxBodiesPerAddress = 3;
        PacedBodies paced;
        std::vector<std::unique_ptr<Client>> held;
        for (const TBody& b : row.Held) {
            held.push_back(std::make_unique<Client>(port_, b.From));
            paced.Start(*held.back(), b.First, b.Step);
            const int n = int(held.size());
            ASSERT_TRUE(testsupport::WaitFor([&] { return http->BodiesInProgress() == n; }))
                << LogText();
        }
        // Past the grace in which a body is not closed for another.
        std::this_thread::sleep_for(1100ms);
        Client newcomer(port_, row.Newcomer.From);
        paced.Start(newcomer, row.Newcomer.First, row.Newcomer.Step);
        EXPECT_TRUE(held[row.Closed]->ClosedByPeer()) << LogText();
        for (std::size_t i = 0; i < held.size(); ++i)
            if (i != row.Closed) {
                EXPECT_FALSE(held[i]->ClosedByPeer(0)) << "body " << i;
            }
        EXPECT_FALSE(newcomer.ClosedByPeer(0));
        paced.Stop();
        held.clear();
        server_.reset();
    }
}

// What of a body was in when it began (sent whole, at a pace nobody saw)
// puts it ahead of its pace by a grace, at most, as soon as it begins:
// while its thread still reads those bytes, once it has read them, and
// after a trickle that follows them. Counted as nothing until read, a
// request sent whole looked like the slowest body of a crowd while its
// thread read it; counted whole, a large first burst covered the trickle
// after it for minutes. (Over real sockets the thread reads what was in at
// once, before any newcomer could judge it: the pace's own figures show it.)
TEST(BodyRoom, WhatWasInWhenABodyBeganPutsItAheadByAGraceAtMost) {
    constexpr uint64_t kGrace = admission::kBodyGraceMs;
    constexpr uint64_t kSince = 50000;
    struct TRow {
        const char* Name;
        uint64_t WaitingMs;  // the minimum rate's time for what was in when it began
        uint64_t ReadMs;     // ... for what its thread has read since
        double Moved;
    };
    const TRow rows[] = {
        {"an answer: what it moved", 0, 300, 300},
        {"what was in, not yet read", 400, 0, 400},
        {"what was in, read", 400, 400, 400},
        {"what came after it counts at the rate", 400, 700, 700},
        // 64 KiB at 4096 B/s.
        {"a large burst, not yet read: the grace", 16000, 0, double(kGrace)},
        {"a large burst, read: the grace", 16000, 16000, double(kGrace)},
        {"a trickle after a large burst counts only itself", 16000, 16200, double(kGrace) + 200},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // The thread marks its lag from its start, the grace and what it read.
        EXPECT_EQ(admission::MovedMs(kSince + kGrace + row.ReadMs, kSince, row.WaitingMs),
                  row.Moved);
    }
}

// The room bodies may take, as a crowd from 32 addresses fills it: bodies
// keeping 1.5 times the minimum rate, sent in steps every 100 ms, and more
// new ones every 20 ms than can ever fit, beside three saves at 2, 3 and 4
// times the rate that begin once the crowd holds the room. The listener's
// choice, simulated without a clock: the saves get in and are never
// closed, and the crowd cannot close its own bodies faster than one room a
// second. Each new body once closed the body least ahead at once: a
// thousand closings a second, none of them old enough to tell its pace.
TEST(BodyRoom, ACrowdNeitherClosesASaveNorChurnsTheRoom) {
    constexpr std::size_t kRoom = 75;
    struct TBody {
        int Address;     // 0-31 the crowd, 32 the saves
        double Pace;     // times the minimum rate
        uint64_t Since;  // ms
        double Moved = 0;
        double Left;  // ms of the rate's time still to send
    };
    std::mt19937 random(7);
    std::vector<TBody> room;
    const auto held = [&](int Address) {
        return uint32_t(std::count_if(room.begin(), room.end(),
                                      [&](const TBody& b) { return b.Address == Address; }));
    };
    int closings = 0, savesIn = 0, savesDone = 0, savesClosed = 0;
    std::vector<double> savesWaiting;
    // One body of Address asks for room at Now: true when it got it.
    const auto arrive = [&](int Address, double Pace, double Length, uint64_t Now) {
        if (room.size() >= kRoom) {
            std::vector<admission::TBodyInRoom> view;
            for (const TBody& b : room) view.push_back({Now - b.Since, b.Moved, held(b.Address)});
            const std::vector<std::size_t> order = admission::BodyRoomOrder(view, held(Address));
            if (order.empty()) return false;
            savesClosed += room[order[0]].Address == 32;
            room.erase(room.begin() + std::ptrdiff_t(order[0]));
            ++closings;
        }
        room.push_back({Address, Pace, Now, 0, Length});
        return true;
    };
    std::uniform_int_distribution<int> anyAddress(0, 31);
    std::uniform_real_distribution<double> jitter(0.9, 1.1);
    // Simulated milliseconds: no clock is read, so the bound on closings
    // below is a count of the listener's decisions, whatever the machine.
    constexpr uint64_t kSimulatedMs = 20000;
    for (uint64_t now = 0; now < kSimulatedMs; now += 20) {
        if (now % 100 == 0)
            for (TBody& b : room) {
                const double step = std::min(b.Left, 100 * b.Pace * jitter(random));
                b.Moved += step;
                b.Left -= step;
            }
        savesDone += int(std::count_if(room.begin(), room.end(), [](const TBody& b) {
            return b.Address == 32 && b.Left <= 0;
        }));
        std::erase_if(room, [](const TBody& b) { return b.Left <= 0; });
        for (int i = 0; i < 20; ++i) arrive(anyAddress(random), 1.5, 64000, now);
        if (now == 3000) savesWaiting = {2, 3, 4};
        for (auto it = savesWaiting.begin(); it != savesWaiting.end();)
            if (arrive(32, *it, 16000, now)) {
                ++savesIn;
                it = savesWaiting.erase(it);
            } else {
                ++it;
            }
        // A save that waits asks again. Two get in at once; the third of
        // one address beside a crowd spread evenly waits until one of those
        // is in.
        if (now == 3020) {
            EXPECT_EQ(savesIn, 2) << "the saves wait for room";
        }
        if (now == 10000) {
            EXPECT_EQ(savesIn, 3) << "the third save waits for room";
        }
    }
    EXPECT_EQ(savesClosed, 0);
    EXPECT_EQ(savesDone, 3);
    // At most one room's worth of closings per 50 rounds of arrivals (one
    // simulated second): a count of decisions, not of time.
    const int rounds = int(kSimulatedMs / 20);
    EXPECT_LE(closings, int(kRoom) * rounds / 50) << "closings in " << rounds << " rounds";
}

// Over generated rooms, what may give way: past its grace, a body below the
// middle of the room; in its grace, only one of the address holding most,
// when that holds more than an even share and the newcomer's address, with
// the new body, no more than one; those past their grace first, each part
// slowest first.
TEST(BodyRoom, OnlyBodiesThatLagTheRoomOrAreYoungOfItsLargestHolderGiveWay) {
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        const int addresses = 1 + int(random() % 12);
        const std::size_t n = 1 + random() % 40;
        std::vector<int> of(n);
        std::vector<uint32_t> count(std::size_t(addresses), 0);
        for (int& a : of) ++count[std::size_t(a = int(random() % std::size_t(addresses)))];
        std::vector<admission::TBodyInRoom> room;
        for (std::size_t i = 0; i < n; ++i) {
            const uint64_t age = random() % 4000;
            room.push_back({age, double(random() % 3) * 0.5 * double(age + random() % 400),
                            count[std::size_t(of[i])]});
        }
        const uint32_t own = random() % 5;
        const std::vector<std::size_t> order = admission::BodyRoomOrder(room, own);
        const auto score = [&](std::size_t i) {
            return (1000 + std::max(0.0, room[i].MovedMs)) / (double(room[i].AgeMs) + 1000);
        };
        std::vector<double> scores;
        for (std::size_t i = 0; i < n; ++i) scores.push_back(score(i));
        std::vector<double> sorted = scores;
        std::sort(sorted.begin(), sorted.end());
        const double middle = sorted[n / 2];
        const uint32_t most = *std::max_element(count.begin(), count.end());
        // The newcomer's address is one more unless it holds bodies (its
        // bodies are then among those drawn).
        int present = own == 0 ? 1 : 0;
        for (uint32_t c : count) present += c > 0;
        const bool mostGives =
            double(own + 1) * present <= double(n) && double(most) * present > double(n);
        bool young = false;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = order[k];
            SCOPED_TRACE("round " + std::to_string(round) + ", body " + std::to_string(i));
            const bool graced = room[i].AgeMs >= 1000;
            const bool largest = mostGives && room[i].AddressBodies == most;
            EXPECT_TRUE(graced ? scores[i] < middle : largest);
            EXPECT_FALSE(young && graced) << "past their grace first";
            if (k > 0 && (room[order[k - 1]].AgeMs >= 1000) == graced) {
                EXPECT_LE(scores[order[k - 1]], scores[i]);
            }
            young = young || !graced;
        }
        // And every body that may give way is in the order.
        std::size_t may = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool largest = mostGives && room[i].AddressBodies == most;
            may += room[i].AgeMs >= 1000 ? scores[i] < middle : largest;
        }
        EXPECT_EQ(order.size(), may);
        if (HasFailure()) break;
    }
}

// Young bodies (in their grace, so pace plays no part) give way by how the
// room is shared: a newcomer whose address, with the new body, stays
// within an even share takes one of the address holding more than an even
// share. A user beside a crowd of 32 addresses sharing a room of 75 once
// had its second save answered busy for as long as the crowd lasted, and
// a first save beside a crowd sharing the room exactly evenly too.
TEST(BodyRoom, YoungBodiesGiveWayUntilTheRoomIsSharedEvenly) {
    struct TCase {
        const char* What;
        std::vector<std::pair<int, uint32_t>> Crowd;  // addresses x bodies each
        uint32_t Own;                                 // the newcomer's bodies in the room
        bool GivesWay;
    } cases[] = {
        {"a first save beside a crowd sharing the room exactly evenly", {{32, 2}}, 0, true},
        {"a second save beside 32 addresses sharing 75", {{10, 3}, {22, 2}}, 1, true},
        {"a third one would hold more than an even share", {{9, 3}, {23, 2}}, 2, false},
        {"an address alone in the room", {}, 75, false},
        {"a crowd shared evenly takes nothing from itself", {{24, 3}, {1, 2}}, 2, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<admission::TBodyInRoom> room(c.Own, {500, 500, c.Own});
        for (const auto& [addresses, each] : c.Crowd)
            for (int a = 0; a < addresses; ++a)
                for (uint32_t b = 0; b < each; ++b) room.push_back({500, 500, each});
        const std::vector<std::size_t> order = admission::BodyRoomOrder(room, c.Own);
        EXPECT_EQ(!order.empty(), c.GivesWay);
        for (std::size_t i : order) EXPECT_NE(room[i].AddressBodies, c.Own);
    }
}

// A body that has only just begun has not shown its pace yet: it is not
// closed for another body until it could. Taken at the minimum rate, a save
// that began beside a crowd keeping 1.5 times the rate was the body least
// ahead at once, and closed for the crowd's next body within its first
// second.
TEST_F(ServerFixture, ABodyJustBegunIsNotClosedForAnother) {
    StartServer("MaxRequestSize=67108864\r\n");
    auto* http = server_->HTTPServer();
    // Three quarters of eight: six bodies fill the room bodies may take.
    http->MaxConnections = 8;
    constexpr std::size_t kCrowdStep = 1229;  // 1.5 times the minimum rate
    constexpr std::size_t kSaveStep = 1638;   // twice the minimum rate
    PacedBodies paced;
    std::vector<std::unique_ptr<Client>> crowd;
    const auto crowdBody = [&] {
        const std::string from = "127.0.0." + std::to_string(2 + crowd.size());
        crowd.push_back(std::make_unique<Client>(port_, from.c_str()));
        paced.Start(*crowd.back(), kCrowdStep, kCrowdStep);
    };
    for (int i = 0; i < 6; ++i) {
        crowdBody();
        ASSERT_TRUE(testsupport::WaitFor([&] { return http->BodiesInProgress() == i + 1; }));
    }
    // The crowd has shown its pace.
    std::this_thread::sleep_for(2000ms);
    const auto closed = [&] {
        int n = 0;
        for (const auto& c : crowd) n += c->ClosedByPeer(0);
        return n;
    };
    Client save(port_, "127.0.0.100");
    paced.Start(save, kSaveStep, kSaveStep);
    ASSERT_TRUE(testsupport::WaitFor([&] { return closed() == 1; })) << LogText();
    // The crowd's next body, while the save has only just begun: a crowd
    // body gives way for it, or it waits its turn; the save is kept.
    crowdBody();
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return closed() + save.ClosedByPeer(0) == 2 ||
               Logged("no body in progress gives way for a new one");
    })) << LogText();
    EXPECT_FALSE(save.ClosedByPeer(0)) << LogText();
    paced.Stop();
}

// What a reader makes the server hold is bounded whatever its pace: a large
// answer counts against the memory budget, with its request's body, until
// its last byte is out; a reader slower than the minimum rate is dropped,
// and the memory goes back when it leaves. 50 readers of a 6 MB answer at
// 1 KB/s once held gigabytes, for as long as they liked. An answer is built
// already when it goes out, and is never refused then: one larger than the
// budget's room (it was answered busy, forever when larger than the whole
// budget) runs alone.
TEST_F(ServerFixture, WhatReadersHoldIsBoundedWhateverTheirPace) {
    constexpr std::size_t kAnswer = std::size_t(16) << 20;
    struct TRow {
        const char* Name;
        const char* Budget;    // RequestMemoryBudget
        std::size_t ReadStep;  // bytes a read takes at most
        int PauseMs;           // between reads
        const char* Status;    // the answer's status line
        bool Whole;            // the whole answer arrives
    };
    const TRow rows[] = {
        {"a reader below the minimum rate is dropped", "536870912", 4096, 50, "HTTP/1.1 200 OK",
         false},
        {"a reader above it gets the whole answer", "536870912", 1 << 20, 0, "HTTP/1.1 200 OK",
         true},
        {"a request larger than the budget runs alone", "25165824", 1 << 20, 0, "HTTP/1.1 200 OK",
         true},
    };
    const std::string body(kAnswer, 'a');
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        server_.reset();
        StartServer(std::string("MaxRequestSize=67108864\r\nMaxUnzippedRequestSize=67108864\r\n"
                                "RequestBodyTimeout=4000\r\nRequestBodyMinRate=262144\r\n"
                                "RequestMemoryBudget=") +
                    row.Budget + "\r\n");
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 16384;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // The connection ends after the answer, so that its end shows it whole.
        const std::string request =
            "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
            "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body;
        std::thread sender([&] {
            std::size_t off = 0;
            while (off < request.size()) {
                const ssize_t n =
                    ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += std::size_t(n);
            }
        });
        // The pace's window is wide, and the answer's room taken at once, so
        // that what this client does between reads (and a busy host's pauses
        // of it) stays well within the rate a reader above it keeps.
        std::string got;
        got.reserve(kAnswer + 4096);
        std::vector<char> buf(row.ReadStep);
        int64_t heldWhileSent = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, testsupport::kEventDeadlineMs) <= 0) break;
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got.append(buf.data(), std::size_t(n));
            if (got.size() < kAnswer)
                heldWhileSent = std::max(heldWhileSent, limits::TMemoryBudget::Server().Used());
            // Once the server says it dropped the reader, what the socket
            // buffers still hold is not worth reading at this pace.
            if (row.PauseMs && Logged("answer not read at")) break;
            if (row.PauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(row.PauseMs));
        }
        sender.join();
        ::close(fd);
        EXPECT_EQ(got.substr(0, got.find("\r\n")), row.Status);
        const std::size_t headEnd = got.find("\r\n\r\n");
        const std::size_t bodyGot = headEnd == std::string::npos ? 0 : got.size() - headEnd - 4;
        EXPECT_EQ(bodyGot == kAnswer + 5, row.Whole) << bodyGot << " bytes of the answer";
        if (!row.Whole && std::string(row.Status).find("200") != std::string::npos) {
            EXPECT_TRUE(Logged("answer not read at 262144 bytes/s"));
        }
        // The body and the answer, or the whole budget.
        EXPECT_EQ(heldWhileSent,
                  std::min<int64_t>(2 * int64_t(kAnswer) + 5, std::atoll(row.Budget)));
        // The memory goes back once the reader has left.
        EXPECT_TRUE(
            testsupport::WaitFor([] { return limits::TMemoryBudget::Server().Used() == 0; }));
    }
}

// A change that was stored is told to its client whatever happens around
// it: its answer is closed neither for a full pool's newcomer nor for a
// reader slower than the minimum rate (cut, it would tell the client that a
// stored change failed). Another answer gives way to the newcomer of its
// own address; a third, read by nobody, is dropped for its pace, which
// tells that the pace's time is past for the first one as well.
TEST_F(ServerFixture, ACommittedChangesAnswerIsCutByNoRuleThatShedsWork) {
    constexpr std::size_t kAnswer = std::size_t(4) << 20;
    const std::string body(kAnswer, 'c');
    constexpr const char* A = "127.0.0.2";
    constexpr const char* B = "127.0.0.3";
    // A connection that asks for the body back and reads nothing yet.
    struct TStalled {
        int Fd = -1;
        std::thread Sender;
        ~TStalled() {
            if (Sender.joinable()) Sender.join();
            if (Fd >= 0) ::close(Fd);
        }
    };
    const auto stall = [&](TStalled& S, const char* From, bool Committed) {
        S.Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 16384;
        ::setsockopt(S.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, From, &own.sin_addr);
        ::bind(S.Fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(S.Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        const std::string request =
            std::string("POST /?Module=Echo") + (Committed ? "&committed=1" : "") +
            " HTTP/1.1\r\n" + Auth("user", "pass") +
            "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body;
        S.Sender = std::thread([fd = S.Fd, request] {
            std::size_t off = 0;
            while (off < request.size()) {
                const ssize_t n =
                    ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += std::size_t(n);
            }
        });
        // Its answer has begun.
        pollfd p{S.Fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, testsupport::kEventDeadlineMs), 1);
    };
    const auto readAll = [](int Fd) {
        std::string got;
        std::vector<char> buf(1 << 20);
        for (;;) {
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, testsupport::kEventDeadlineMs) <= 0) break;
            const ssize_t n = ::recv(Fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got.append(buf.data(), std::size_t(n));
        }
        const std::size_t headEnd = got.find("\r\n\r\n");
        return headEnd == std::string::npos ? std::size_t(0) : got.size() - headEnd - 4;
    };
    for (const bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "a committed change's answer" : "another answer");
        server_.reset();
        StartServer(
            "MaxRequestSize=67108864\r\nMaxUnzippedRequestSize=67108864\r\n"
            "RequestBodyTimeout=1000\r\nRequestBodyMinRate=262144\r\n"
            "RequestMemoryBudget=536870912\r\n");
        auto* http = server_->HTTPServer();
        http->MaxConnections = 2;
        http->MaxConnectionsPerAddress = 1;
        TStalled first, clock;
        stall(first, A, committed);
        stall(clock, B, false);
        // The pool is full, and A holds its share: its own answer in
        // progress is all that could give way to its newcomer.
        Client newcomer(port_, A);
        newcomer.Send("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
        EXPECT_EQ(newcomer.Read().StatusLine,
                  committed ? "HTTP/1.1 503 Service Unavailable" : "HTTP/1.1 200 OK");
        // An answer given up on is reset: its reader is told before it reads.
        const auto reset = [](int Fd) {
            pollfd p{Fd, 0, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
        };
        if (!committed) {
            EXPECT_TRUE(testsupport::WaitFor([&] { return reset(first.Fd); })) << "gave way";
        }
        // Read by nobody, the third answer is dropped once its pace's time
        // is up, and so would the first be by now.
        EXPECT_TRUE(testsupport::WaitFor([&] { return Logged("answer not read at 262144"); }));
        EXPECT_TRUE(testsupport::WaitFor([&] { return reset(clock.Fd); })) << "too slow";
        EXPECT_EQ(readAll(first.Fd) == kAnswer + 5, committed) << "the first answer whole";
        EXPECT_EQ(LoggedCount("committed answer not read"), 0);
    }
}

// A sender or reader is judged by the bytes it moved, not by when the
// server's thread came to them: a busy host may hold the thread past the
// pace's deadline while the body already waits in the socket, or while the
// reader has emptied it. Both were closed as slow (408, and "answer not
// read") under a sanitizer on a loaded machine. The serving thread is held
// here in the monitor, within a body's read or an answer's first send,
// until the deadline is past.
TEST_F(ServerFixture, APaceIsJudgedByWhatMovedNotByWhenTheServerCame) {
    constexpr int kWindowMs = 1000;  // RequestBodyTimeout
    for (const bool holdAnswer : {false, true}) {
        SCOPED_TRACE(holdAnswer ? "held within the answer" : "held within the body");
        std::atomic<std::size_t> headBytes{SIZE_MAX}, read{0};
        std::atomic<bool> held{false};
        std::atomic<int64_t> heldAt{0};
        testsupport::Signal holding, release;
        const auto msNow = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        };
        server_.reset();
        StartServer(
            "MaxRequestSize=67108864\r\nRequestBodyTimeout=" + std::to_string(kWindowMs) +
                "\r\nRequestBodyMinRate=65536\r\n",
            true, nullptr, [&](THTTPServer& http) {
                http.OnMonitor = [&](TTCPServerSocket*, bool Writing, const void*, int Length) {
                    // A block of the body is one read after the whole
                    // head; the answer's first send carries its head.
                    const std::size_t before = read.fetch_add(Writing ? 0 : std::size_t(Length));
                    const bool hold = holdAnswer ? Writing : !Writing && before >= headBytes;
                    if (!hold || held.exchange(true)) return;
                    heldAt = msNow();
                    holding.Notify();
                    release.Wait();
                };
            });
        const std::string body(std::size_t(1) << 20, 'q');
        const std::string head = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        headBytes = head.size();
        Client c(port_);
        std::thread sender([&] { c.SendAll(head + body); });
        Reply r;
        std::thread reader([&] { r = c.Read(); });
        const bool wasHeld = holding.Wait();
        // Past the deadline the thread had when it was held, by some margin.
        EXPECT_TRUE(wasHeld &&
                    testsupport::WaitFor([&] { return msNow() >= heldAt + 2 * kWindowMs + 500; }));
        release.Notify();
        sender.join();
        reader.join();
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK") << LogText();
        EXPECT_EQ(r.Body.size(), body.size() + 5) << LogText();
        server_.reset();  // its threads no longer call the monitor
    }
}

// A reader that keeps above the minimum rate gets its whole answer. The
// answer's pace counted the bytes written to the socket, and each wait for
// room lasted at most the pace's lead; but the system wakes a writer blocked
// on a full send buffer only once about a third of it has gone, which for
// a reader at a few times the rate took longer than that lead: 775 KB read
// at two to four times the floor was closed as "not read", every time. A
// reader that stops is still closed, once the rate it kept since its answer
// began is below the minimum, and the log names that rate.
TEST_F(ServerFixture, AReaderAboveTheMinimumRateGetsTheWholeAnswer) {
    constexpr int kRate = 16384;     // RequestBodyMinRate
    constexpr int kWindowMs = 2000;  // RequestBodyTimeout
    const std::string body(std::size_t(700) << 10, 'r');
    struct TRow {
        const char* Name;
        double Pace;            // times the minimum rate
        std::size_t StopAfter;  // the reader stops reading after this many bytes
    };
    const TRow rows[] = {
        {"a reader at 2.5 times the rate", 2.5, SIZE_MAX},
        {"a reader that stops", 2.5, std::size_t(64) << 10},
    };
    StartServer("MaxRequestSize=67108864\r\nRequestBodyTimeout=" + std::to_string(kWindowMs) +
                "\r\nRequestBodyMinRate=" + std::to_string(kRate) + "\r\n");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 16384;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        const std::string request = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                    body;
        std::thread sender([&] {
            for (std::size_t off = 0; off < request.size();) {
                const ssize_t n =
                    ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += std::size_t(n);
            }
        });
        // Read by a schedule: a pause of this reader (a busy host) is made
        // up by reading what waits at once.
        const double bytesPerSecond = row.Pace * kRate;
        const auto t0 = std::chrono::steady_clock::now();
        std::string got;
        std::size_t wanted = SIZE_MAX;
        char buf[4096];
        while (got.size() < std::min(wanted, row.StopAfter)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, testsupport::kEventDeadlineMs) <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
            if (const std::size_t headEnd = got.find("\r\n\r\n");
                wanted == SIZE_MAX && headEnd != std::string::npos)
                wanted = headEnd + 4 + body.size() + 5;
            std::this_thread::sleep_until(
                t0 + std::chrono::microseconds(int64_t(double(got.size()) * 1e6 / bytesPerSecond)));
        }
        if (row.StopAfter != SIZE_MAX) {
            EXPECT_TRUE(testsupport::WaitFor([&] { return Logged("answer not read at"); }));
        }
        ::shutdown(fd, SHUT_RDWR);
        sender.join();
        ::close(fd);
        if (row.StopAfter == SIZE_MAX) {
            EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
            EXPECT_EQ(got.size(), wanted) << LogText();
            EXPECT_EQ(got.substr(got.size() - std::min<std::size_t>(got.size(), 6)), "rrrrrr");
            EXPECT_FALSE(Logged("answer not read at")) << LogText();
        } else {
            // The rate it kept: what it took in the time it had.
            const std::string log = LogText();
            const std::string says = "answer not read at 16384 bytes/s within 2000 ms (";
            TReaderLine line;
            ASSERT_TRUE(ReadReaderLine(log, says, line)) << log;
            EXPECT_EQ(line.Total, body.size() + 5);
            EXPECT_GE(line.Taken, row.StopAfter - 512);
            EXPECT_LT(line.Taken, line.Total);
            EXPECT_EQ(line.Rate, line.Taken * 1000 / line.Ms);
            EXPECT_LE(line.None, line.Ms);
            // Closed for its rate since the answer began, which the line
            // gives: below the minimum, after the grace and the time what it
            // took earned. (A lead capped at the grace closed it while the
            // line said it kept above the rate.)
            const auto rateFloor = static_cast<unsigned long>(kRate);
            EXPECT_LT(line.Rate, rateFloor);
            EXPECT_GE(line.Ms,
                      static_cast<unsigned long>(kWindowMs) + line.Taken * 1000 / rateFloor);
        }
    }
}

// A reader that takes a part of its answer fast and then nothing is closed
// once it has taken nothing for the stall time, however far ahead of the
// minimum rate the part put it: each byte it took earned it the rate's
// time, and a reader that stopped after 1.5 MB held its thread and its
// answer for minutes. The reader learns it at once, before it reads again:
// its connection is reset, and what the system still held of the answer is
// thrown away. (Closed the usual way, the system went on sending that to a
// reader who lost it all the same, and told it minutes later.)
TEST_F(ServerFixture, AReaderThatStopsIsClosedOnceItTakesNothingForTheStallTime) {
    constexpr int kRate = 1024;      // RequestBodyMinRate
    constexpr int kWindowMs = 1000;  // RequestBodyTimeout
    constexpr int kStallMs = 1500;
    constexpr std::size_t kPart = std::size_t(512) << 10;
    const std::string body(std::size_t(2) << 20, 's');
    StartServer("MaxRequestSize=67108864\r\nRequestBodyTimeout=" + std::to_string(kWindowMs) +
                "\r\nRequestBodyMinRate=" + std::to_string(kRate) + "\r\n");
    server_->HTTPServer()->AnswerStallTimeout = kStallMs;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string request = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    std::thread sender([&] {
        for (std::size_t off = 0; off < request.size();) {
            const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += std::size_t(n);
        }
    });
    // The part, as fast as it comes; then nothing.
    std::size_t got = 0;
    std::vector<char> buf(1 << 16);
    while (got < kPart) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, testsupport::kEventDeadlineMs) <= 0) break;
        const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), kPart - got), 0);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    EXPECT_EQ(got, kPart);
    const std::string says = "answer not read for " + std::to_string(kStallMs) + " ms (";
    const bool closed = got == kPart && testsupport::WaitFor([&] { return Logged(says); });
    EXPECT_TRUE(closed) << LogText();
    // Told without reading: the reset is there.
    EXPECT_TRUE(closed && testsupport::WaitFor([&] {
                    pollfd p{fd, 0, 0};
                    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
                }));
    // What its own side had taken still reads; then the reset, with the
    // rest of the answer never sent.
    std::size_t after = 0;
    int ended = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n <= 0) {
            ended = n < 0 ? errno : 0;
            break;
        }
        after += std::size_t(n);
    }
    EXPECT_EQ(ended, ECONNRESET) << after << " bytes read after the server gave up";
    int ownBuffer = 0;
    socklen_t ownLength = sizeof ownBuffer;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ownBuffer, &ownLength);
    EXPECT_LE(after, std::size_t(ownBuffer));
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    // The line gives what it took and when: it was closed for taking
    // nothing for the stall time, long before its rate since the answer
    // began would have fallen below the minimum.
    const std::string log = LogText();
    TReaderLine line;
    ASSERT_TRUE(ReadReaderLine(log, says, line)) << log;
    EXPECT_EQ(line.Total, body.size() + 5);
    EXPECT_GE(line.Taken, kPart - 512);
    EXPECT_LT(line.Taken, line.Total);
    EXPECT_GE(line.None, static_cast<unsigned long>(kStallMs));
    // Which rule closed it is the line's own word, not a time.
    EXPECT_FALSE(Logged("answer not read at")) << log;
    // Its thread and its answer's memory are given back.
    EXPECT_TRUE(testsupport::WaitFor([] { return limits::TMemoryBudget::Server().Used() == 0; }));
}

// A reader of a large answer from From, sending its request from a thread
// of its own: it takes Part bytes as fast as they come (none when 0), then
// nothing.
struct TStalledReader {
    int Fd = -1;
    std::thread Sender;
    TStalledReader(int Port, const char* From, const std::string& Request, std::size_t Part) {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 16384;
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, From, &own.sin_addr);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(Port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(Fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        Sender = std::thread([fd = Fd, &Request] {
            for (std::size_t off = 0; off < Request.size();) {
                const ssize_t n =
                    ::send(fd, Request.data() + off, Request.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += std::size_t(n);
            }
        });
        std::size_t got = 0;
        std::vector<char> buf(1 << 16);
        while (got < Part) {
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, testsupport::kEventDeadlineMs) <= 0) break;
            const ssize_t n = ::recv(Fd, buf.data(), std::min(buf.size(), Part - got), 0);
            if (n <= 0) break;
            got += std::size_t(n);
        }
        EXPECT_EQ(got, Part);
    }
    ~TStalledReader() {
        ::shutdown(Fd, SHUT_RDWR);
        Sender.join();
        ::close(Fd);
    }
};

// A kept-alive client's next request is a new request like any other: while
// readers that stopped reading hold every connection thread, it is served or
// told to come back, at once, not left waiting for one of them to end;
// whether its address holds none of them or all.
TEST_F(ServerFixture, AKeptAliveClientIsAnsweredWhileStalledReadersHoldThePool) {
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    const std::string body(std::size_t(2) << 20, 's');
    const std::string post = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    constexpr std::size_t kPart = std::size_t(512) << 10;
    // Another address: a reader gives way. The readers' own: nothing may.
    const std::pair<const char*, const char*> rows[] = {
        {"127.0.0.1", "HTTP/1.1 200 OK"}, {"127.0.0.2", "HTTP/1.1 503 Service Unavailable"}};
    for (const auto& [from, status] : rows) {
        SCOPED_TRACE(from);
        server_.reset();
        // The readers are closed neither for their stall nor for their rate
        // while the test runs: what the pool does for the client is all.
        StartServer("MaxRequestSize=67108864\r\nRequestBodyMinRate=1\r\n");
        auto* http = server_->HTTPServer();
        http->MaxConnections = 2;  // below the settings' clamp, to keep the test small
        http->AnswerStallTimeout = std::numeric_limits<int32_t>::max();
        Client kept(port_, from);
        kept.Send(get);
        ASSERT_EQ(kept.Read().StatusLine, "HTTP/1.1 200 OK");
        std::vector<std::unique_ptr<TStalledReader>> readers;
        for (int i = 0; i < 2; ++i)
            readers.push_back(std::make_unique<TStalledReader>(port_, "127.0.0.2", post, kPart));
        kept.Send(get);
        const Reply again = kept.Read();
        EXPECT_EQ(again.StatusLine, status) << LogText();
        EXPECT_EQ(again.Header("Retry-After"), again.StatusLine == "HTTP/1.1 200 OK" ? "" : "5");
        readers.clear();
    }
}

// A crowd of readers that came all at once, twice what the pool holds, and
// that take nothing: once they hold every thread of the pool and its
// reserve, with more of their requests waiting for one, a client coming
// after them, on a new connection or a kept-alive one, is served or told so
// at once. The reader that gives way for the client hands its thread to the
// client, not to the next of the crowd's waiting requests, which would stall
// it again and leave the client waiting for the crowd's stall bound.
TEST_F(ServerFixture, AClientIsAnsweredBesideACrowdOfStalledReadersThatCameAtOnce) {
    const std::string get = "GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n";
    const std::string body(std::size_t(1) << 20, 's');
    const std::string post = "POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // More than the threads made at once (one per processor).
    const uint32_t max = 2 * std::max(2u, std::thread::hardware_concurrency()) + 4;
    StartServer("MaxRequestSize=67108864\r\nRequestBodyMinRate=1\r\nEcho_MaxCount=" +
                std::to_string(4 * max) + "\r\n");
    auto* http = server_->HTTPServer();
    http->MaxConnections = max;
    http->AnswerStallTimeout = std::numeric_limits<int32_t>::max();
    Client kept(port_);
    kept.Send(get);
    ASSERT_EQ(kept.Read().StatusLine, "HTTP/1.1 200 OK");
    const char* from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<TStalledReader>> crowd;
    for (uint32_t i = 0; i < 2 * max; ++i)
        crowd.push_back(std::make_unique<TStalledReader>(port_, from[i % 4], post, 0));
    // The crowd fills the pool: as many of its readers as the pool holds
    // have their answers begun (on a slow host the last of them may come
    // once it is full, and be told to come back).
    const auto answered = [&] {
        uint32_t n = 0;
        for (const auto& reader : crowd) {
            char head[12];
            n += ::recv(reader->Fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) == 12 &&
                 std::string(head, 12) == "HTTP/1.1 200";
        }
        return n;
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return answered() >= max; }))
        << answered() << " of the crowd answered";
    Client fresh(port_);
    for (Client* client : {&fresh, &kept}) {
        SCOPED_TRACE(client == &kept ? "kept alive" : "new");
        client->Send(get);
        // Its address holds none of the pool: a reader gives way.
        EXPECT_EQ(client->Read().StatusLine, "HTTP/1.1 200 OK") << LogText();
    }
    crowd.clear();
}

// However well paced, a whole body must be in within its time limit.
TEST_F(ServerFixture, ABodyHasAWholeTimeLimit) {
    StartServer("MaxRequestSize=67108864\r\n");
    server_->HTTPServer()->BodyTimeLimit = 1500;
    Client c(port_);
    c.Send("POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
           "Content-Length: 10000000\r\n\r\n");
    Reply r;
    for (int i = 0; i < 600 && !r.Ok; ++i) {
        c.SendAll(std::string(2048, 'p'));  // 20 KiB/s
        pollfd p{c.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) r = c.Read(5000);
    }
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 408 Request Timeout");
    EXPECT_TRUE(Logged("body not complete within 1500 ms"));
}

TEST_F(ServerFixture, RefusedBodiesDoNotHoldTheirThreads) {
    StartServer();
    server_->HTTPServer()->MaxConnections = 2;
    const std::string head = "POST /?Module=Echo HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n";
    Client a(port_), b(port_);
    for (Client* c : {&a, &b}) {
        c->Send(head);
        EXPECT_EQ(c->Read(1000).StatusLine, "HTTP/1.1 413 Request Entity Too Large");
        EXPECT_TRUE(c->SendAll(std::string(65536, 'x')));  // and the body keeps coming
    }
    // Both are the listener's to drain, and their threads let them go (a
    // thread lets go a moment after its answer left, which on a busy host
    // may come after the client read it).
    auto* http = server_->HTTPServer();
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return http->DrainedCount() == 2 && http->ConnectionCount() == 0; }));
    Client c(port_);
    c.Send("GET /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    EXPECT_EQ(c.Read(1000).StatusLine, "HTTP/1.1 200 OK");
    // The drained connections are closed when their time is up: sending
    // then fails.
    const auto closed = [](Client& cl) {
        SetSendTimeout(cl.Fd(), 500);
        for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(100ms))
            if (!cl.SendAll(std::string(4096, 'x'))) return true;
        return false;
    };
    EXPECT_TRUE(closed(a));
    EXPECT_TRUE(closed(b));
}

// A refused connection always gets its 503 with Retry-After, also once
// every place for draining refused connections is taken by clients that
// keep sending: the one nearest its deadline, which had its answer, is
// closed for it. The server raises its soft handle limit at start, since
// the drain's places are a share of it. A full drain once closed every
// newcomer without a word: clients saw a reset or an empty reply.
TEST_F(ServerFixture, ARefusedClientGetsItsAnswerWhenEveryDrainPlaceIsTaken) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit original = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 512) GTEST_SKIP() << "hard limit";
    limit.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    StartServer("MaxRequestSize=67108864\r\n");
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur,
              original.rlim_max == RLIM_INFINITY ? limit.rlim_cur : original.rlim_max);
    // A quarter of 160 handles: forty drain places.
    limit.rlim_cur = 160;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    struct TRestore {
        rlimit Limit;
        ~TRestore() { ::setrlimit(RLIMIT_NOFILE, &Limit); }
    } restore{original};
    auto* http = server_->HTTPServer();
    http->MaxConnections = 1;
    // What each drained save sends earns it far more than the test's time,
    // however slow the machine: the places are never freed by a deadline.
    http->BodyMinRate = 64;
    http->BodyTimeLimit = 0;
    EchoHold hold;
    // One address holds the pool, so nobody of it is served from the reserve.
    constexpr const char* kFrom = "127.0.0.2";
    Client busy(port_, kFrom);
    busy.Send("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + Auth("user", "pass") + "\r\n");
    ASSERT_TRUE(testsupport::WaitFor([] { return gEchoRunning.load() == 1; }));
    // Refused saves whose bodies keep coming: each has sent enough to be
    // drained for many minutes.
    const std::string save = "POST /?Module=Echo HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
    std::vector<std::unique_ptr<Client>> refused;
    for (int i = 0; i < 40; ++i) {
        refused.push_back(std::make_unique<Client>(port_, kFrom));
        refused.back()->Send(save + std::string(65536, 'x'));
        EXPECT_EQ(refused.back()->Read().StatusLine, "HTTP/1.1 503 Service Unavailable");
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return http->DrainedCount() == 40; }))
        << http->DrainedCount();
    // A save sends its whole body before it reads, as the desktop does: a
    // newcomer closed instead of drained resets its sending, and its
    // client never reads the answer. It takes the place of the drained one
    // nearest its deadline: the count passes through 39 while the places
    // change hands, never above the forty, and its body keeps it there.
    Client newSave(port_, kFrom);
    // Its send buffer small, so that the body cannot all be on its way
    // before the listener either drains or closes it.
    const int sendBuffer = 65536;
    ASSERT_EQ(::setsockopt(newSave.Fd(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    EXPECT_TRUE(newSave.SendAll(save + std::string(1000000, 'x'))) << "the body went out";
    Reply r = newSave.Read();
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(r.Header("Retry-After"), "5");
    EXPECT_LE(http->DrainedCount(), 40);
    EXPECT_TRUE(testsupport::WaitFor([&] { return http->DrainedCount() == 40; }))
        << http->DrainedCount();
    // A request without a body, every place still taken, gets its answer
    // too. It holds a place for a grace only, or until its client closes:
    // the count then falls to 39, where it stays. (Closed instead of
    // drained, it never held one, and the count stays at 40.)
    {
        Client newcomer(port_, kFrom);
        newcomer.Send("GET /?Module=Echo HTTP/1.1\r\n\r\n");
        r = newcomer.Read();
        EXPECT_EQ(r.StatusLine, "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(r.Header("Retry-After"), "5");
        EXPECT_LE(http->DrainedCount(), 40);
    }
    EXPECT_TRUE(testsupport::WaitFor([&] { return http->DrainedCount() == 39; }))
        << http->DrainedCount();
}

// An answer sent before the request was read (a refusal at a full pool, a
// module's refusal before a large body) reaches a client that sends its
// whole body before it reads, as the desktop does: what the client still
// sends is read and dropped while it keeps the minimum body rate, up to the
// largest request, so the connection is not reset under the answer. A
// client slower than that rate is closed as a slow body would be. The
// listener once dropped such a client after one or two seconds, so a save
// refused on a slow line saw a reset instead of 503 and Retry-After.
TEST_F(ServerFixture, AnEarlyAnswerReachesAClientStillSendingItsBody) {
    const std::string auth = Auth("user", "pass");
    struct TRow {
        const char* Name;
        bool FullPool;             // else the module is unknown: 404 before the body
        std::size_t BytesPerStep;  // sent every 100 ms
        const char* Status;        // the answer read after the body; "" when closed first
    };
    const TRow rows[] = {
        {"refused at a full pool, body at four times the minimum rate", true, 1640,
         "HTTP/1.1 503 Service Unavailable"},
        {"unknown module, body at six times the minimum rate", false, 2460,
         "HTTP/1.1 404 Module \"Nope\" not found"},
        {"refused at a full pool, body at a quarter of the minimum rate", true, 100, ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        server_.reset();
        StartServer();
        auto* http = server_->HTTPServer();
        testsupport::Signal release;
        gEchoRelease = &release;
        std::unique_ptr<Client> holder;
        if (row.FullPool) {
            http->MaxConnections = 1;
            holder = std::make_unique<Client>(port_);
            holder->Send("GET /?Module=Echo&hold=1 HTTP/1.1\r\n" + auth + "\r\n");
            ASSERT_TRUE(testsupport::WaitFor([] { return gEchoRunning.load() == 1; }));
        }
        // A module looks at a request before its body only past 64 KiB; a
        // refused one is drained for a second whatever its size.
        const std::size_t size = (row.FullPool ? 48 : 72) * 1024;
        Client c(port_);
        c.Send(std::string("POST /?Module=") + (row.FullPool ? "Echo" : "Nope") + " HTTP/1.1\r\n" +
               auth + "Content-Length: " + std::to_string(size) + "\r\n\r\n");
        bool whole = true;
        // Below the rate the server closes within seconds; the loop ends
        // there, not after the 70 s such a body would take.
        for (std::size_t at = 0; at < size && whole; at += row.BytesPerStep) {
            whole = c.SendAll(std::string(std::min(row.BytesPerStep, size - at), 'b'));
            std::this_thread::sleep_for(100ms);
        }
        const Reply r = c.Read();
        if (*row.Status) {
            EXPECT_TRUE(whole);
            EXPECT_EQ(r.StatusLine, row.Status);
            if (row.FullPool) {
                EXPECT_EQ(r.Header("Retry-After"), "5");
            }
        } else {
            EXPECT_FALSE(whole && r.Ok) << r.StatusLine;
        }
        release.Notify();
        if (holder) {
            EXPECT_EQ(holder->Read().StatusLine, "HTTP/1.1 200 OK");
        }
        gEchoRelease = nullptr;
    }
}

TEST_F(ServerFixture, HookAnswersALargeRequestBeforeItsBody) {
    std::atomic<int> hookCalls{0};
    StartServer("MaxRequestSize=67108864\r\n", true, [&](TExtServer*, THTTPBackendInfo& Info) {
        ++hookCalls;
        if (Info.Query.Items("Module") != "Status") return false;
        Info.SetResult(200, "OK", "status");
        return true;
    });
    const std::string length = "Content-Length: " + std::to_string(60 << 20) + "\r\n\r\n";
    Client status(port_);
    status.Send("POST /?Module=Status HTTP/1.1\r\n" + length);
    Reply r = status.Read();
    EXPECT_EQ(r.StatusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.Body, "status");
    EXPECT_EQ(r.Header("Connection"), "Close");
    // Not the hook's: the module checks refuse it, still before the body.
    Client other(port_);
    other.Send("POST /?Module=Nope HTTP/1.1\r\n" + length);
    EXPECT_EQ(other.Read().StatusLine, "HTTP/1.1 404 Module \"Nope\" not found");
    EXPECT_EQ(hookCalls, 2);
}

TEST_F(ServerFixture, LargeBuffersAreReleasedOnceAnswered) {
    StartServer("MaxRequestSize=67108864\r\n");
    // The connections wait in the park for as long as the test takes, on
    // any host: what is measured is what they hold while they stay open.
    server_->HTTPServer()->ParkTimeout = std::numeric_limits<int32_t>::max();
    ASSERT_EQ(Ask("GET / HTTP/1.1\r\n\r\n").StatusLine.substr(0, 12), "HTTP/1.1 404");
    // Sixteen accepted 1 MiB bodies, echoed back; the connections stay open.
    const std::string body(1 << 20, 'b');
    const int64_t baseline = AllocatedBytes();
    std::vector<std::unique_ptr<Client>> clients;
    int64_t peak = 0;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(port_));
        clients.back()->Send("POST /?Module=Echo HTTP/1.1\r\n" + Auth("user", "pass") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        Reply r = clients.back()->Read();
        EXPECT_EQ(r.Body.size(), body.size() + 5) << i;
        peak = std::max(peak, AllocatedBytes());
    }
    int64_t after = 0;
    testsupport::WaitFor([&] {  // the thread frees its streams just after the answer
        after = AllocatedBytes();
        return after - baseline < (int64_t(8) << 20);
    });
    EXPECT_LT(after - baseline, int64_t(8) << 20);
    for (auto& c : clients) EXPECT_FALSE(c->ClosedByPeer(0));
    std::printf(
        "[ figures  ] 16 kept-alive connections after 1 MiB echoes: allocated %lld KiB "
        "before, %lld KiB at the peak, %lld KiB after\n",
        static_cast<long long>(baseline >> 10), static_cast<long long>(peak >> 10),
        static_cast<long long>(after >> 10));
}

TEST(ServerPorts, TakenPortFallsBackToTheNextFree) {
    EnsureModules();
    // Hold a port, then ask for it with a range of ten after it.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof sa;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
    int taken = ntohs(sa.sin_port);
    if (taken > 65000) GTEST_SKIP() << "port too high for a range";

    TExtServer server(taken, 10, false, false, 0);
    // Told only once the port listens: the information file that names it
    // is read by clients that connect at once.
    std::atomic<int> reported{0}, connected{-1};
    server.SetPortBoundHandler([&](TTCPServer* s) {
        reported = std::stoi(s->Port());
        const int fd = testsupport::ConnectLoopback(reported);
        connected = fd >= 0 ? 1 : 0;
        if (fd >= 0) ::close(fd);
    });
    server.Start();
    ASSERT_TRUE(server.WaitListening(5000));
    int port = server.GetListenPort();
    EXPECT_GT(port, taken);
    EXPECT_LE(port, taken + 10);
    EXPECT_EQ(reported.load(), port);
    EXPECT_EQ(connected.load(), 1);
    Client c(port);
    c.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.Read().StatusLine, "HTTP/1.1 404 Module \"\" not found");
    ::close(holder);
}

TEST(ServerPorts, ListenerFailuresAreLogged) {
    std::mutex lock;
    std::vector<std::string> lines;
    auto logTo = [&](const std::string& t, int) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(t);
    };
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::listen(holder, 1);
    socklen_t len = sizeof sa;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
    uint16_t taken = ntohs(sa.sin_port);

    THTTPServer bad(taken);
    bad.OnLog = logTo;
    bad.AutoPortSelection = true;
    bad.AutoPortFirst = taken + 5;
    bad.AutoPortLast = 70000;
    bad.Start();
    EXPECT_FALSE(bad.WaitListening(5000));
    THTTPServer plain(taken);
    plain.OnLog = logTo;
    plain.Start();
    EXPECT_FALSE(plain.WaitListening(5000));
    THTTPServer none(0);
    none.SetPort("");
    EXPECT_THROW(none.Start(), Exception);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Invalid Automatic port selection range: " + std::to_string(taken + 5) +
                            "..70000"),
              lines.end());
    bool bindLine = false;
    for (const auto& l : lines)
        if (l.rfind("Cannot bind interface(0.0.0.0:" + std::to_string(taken) + "). Reason: ", 0) ==
            0)
            bindLine = true;
    EXPECT_TRUE(bindLine);
    ::close(holder);
}

TEST(ServerQuery, ParseQueryParamsRules) {
    struct {
        const char* URI;
        std::vector<std::pair<std::string, std::string>> Expected;
        int Count;
    } cases[] = {
        {"/?Module=A&module=B", {{"Module", "B"}}, 1},
        {"/?a=&b=1", {{"b", "1"}, {"a", ""}}, 1},
        {"/p?x=1+2%3D3&flag&=v", {{"x", "1 2=3"}, {"flag", ""}}, 1},
        {"/no-query", {}, 0},
        {"/?Module=%", {{"Module", "%"}}, 1},
    };
    for (const auto& c : cases) {
        TOptionsList q;
        ParseQueryParams(c.URI, q);
        EXPECT_EQ(q.Count(), c.Count) << c.URI;
        for (const auto& [name, value] : c.Expected)
            EXPECT_EQ(q.Items(name), value) << c.URI << " " << name;
    }
}

}  // namespace
