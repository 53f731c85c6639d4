// The server-availability check: the status report's thresholds as a table,
// then the real dialog against a fake server: findings, restart accepted and
// refused, a refused login, a garbled report, no answer, the service checks
// through a fake service manager, and the unclean-exit notice.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "base/unitDataList.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitSupportTools.h"
#include "desktop/shell/unitBugReport.h"
#include "desktop/shell/unitServerCheck.h"
#include "desktop/shell/unitThemedCoreUI.h"
#include "platform/os/LockFile.h"
#include "tests/desktop/shell/SupportToolsFixture.h"
#include "tests/support/FakeHttpServer.h"

using namespace supporttest;

namespace {

// A healthy report, then whatever the case changes.
std::string StatusBody(const std::function<void(TDataList&)>& Change = {}) {
    // The defaults sit well clear of the limits tested below: 10 GiB of disk against 52428800
    // bytes, 20 free connections against 5, 50 free slots against 5, and a 10 ms old command
    // against 120000 ms. A case that changes one value therefore gets a verdict caused by that
    // value alone.
    TDataList l(0, 10);
    TDataList* disks = l.AddChildren("Disk Space Status", 0, 10);
    disks->FindOrAdd("/")->GetChildren()->SetInt64("FreeDiskSpaceInBytes", int64_t(10) << 30);
    l.AddChildren("DB Connections", 0, 10)->SetInteger("Free", 20);
    l.AddChildren("Memory Status", 0, 10)->SetInt64("vm available", int64_t(1) << 30);
    TDataList* modules = l.AddChildren("Modules", 0, 10);
    modules->SetInteger("Minimum Free Slots", 50);
    modules->SetLongWord("Age of oldest active command", 10);
    // Runs on the finished tree but before it is saved, so a case can overwrite, clear or delete a
    // whole section.
    if (Change) Change(l);
    std::string s;
    l.SaveToString(s, true);
    return s;
}

// Changes the first entry, which is the "/" disk that StatusBody adds; a disk added later by a
// case stays without values. The section must still be in the list and hold at least one entry.
void SetDiskFree(TDataList& L, int64_t Free) {
    L.GetChildrenByName("Disk Space Status", false)
        ->GetChildrenAt(0)
        ->SetInt64("FreeDiskSpaceInBytes", Free);
}

// Finds a port that nothing listens on: binding port 0 lets the kernel pick a free one,
// getsockname reads the pick back, and closing the socket frees it. Nothing reserves the number
// after the return, so it should be used right away.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // getsockname takes the buffer size from this variable and writes the real length back, so it
    // must be set before the call.
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Holds the server's data-folder lock as a running server does.
struct TRunningServer {
    // The folder is made first because the lock file is created inside it. Folder must end with
    // its separator, since the file name is simply appended.
    explicit TRunningServer(const std::string& Folder) {
        ForceDirectories(Folder);
        int owner = 0;
        std::string error;
        EXPECT_TRUE(Lock.Acquire(Folder + "dbsrv.lock", owner, error)) << error;
    }
    // A member, so that it lives as long as the object. Tests declare the object after their
    // environment, which means it is destroyed before the environment is.
    os::TLockFile Lock;
};

}  // namespace

// Each row changes a healthy report and gives the verdict expected for a local or a remote server.
// The same finding has two message numbers: 9 and 10 for a short disk, 5 and 6 for connections, 7
// and 8 for memory. The limits differ at their edge: 52428800 free bytes pass for a disk but not
// for virtual memory, and a command passes at 120000 ms but not at 120001.
TEST(ServerStatusVerdict, ThresholdsAndOrder) {
    TSupportToolsEnv env;
    struct Case {
        const char* name;
        std::function<void(TDataList&)> change;
        bool local;
        int32_t msg;
        const char* detail;
        bool restart;
    } cases[] = {
        {"healthy", {}, true, 0, "", false},
        {"disk one byte short", [](TDataList& l) { SetDiskFree(l, 52428799); }, true, 9, "", false},
        {"disk at the limit", [](TDataList& l) { SetDiskFree(l, 52428800); }, true, 0, "", false},
        {"disk negative", [](TDataList& l) { SetDiskFree(l, -1); }, true, 9, "", false},
        {"remote disk short", [](TDataList& l) { SetDiskFree(l, 1); }, false, 10, "", false},
        {"disk without values",
         [](TDataList& l) { l.GetChildrenByName("Disk Space Status", false)->FindOrAdd("/srv"); },
         true, 11, "", false},
        {"disk short wins over disk without values",
         [](TDataList& l) {
             // Both findings hold here: "/srv" has no values, which alone gives 11, and "/" has 5
             // bytes free, which alone gives 9. The short disk must win, although the other entry
             // was added for this case too.
             l.GetChildrenByName("Disk Space Status", false)->FindOrAdd("/srv");
             SetDiskFree(l, 5);
         },
         true, 9, "", false},
        {"five free connections",
         [](TDataList& l) { l.GetChildrenByName("DB Connections", false)->SetInteger("Free", 5); },
         true, 5, "FreeDBConnections: 5", true},
        {"six free connections",
         [](TDataList& l) { l.GetChildrenByName("DB Connections", false)->SetInteger("Free", 6); },
         true, 0, "", false},
        {"connections without Free",
         [](TDataList& l) { l.GetChildrenByName("DB Connections", false)->Clear(); }, true, 0, "",
         false},
        {"remote connections",
         [](TDataList& l) { l.GetChildrenByName("DB Connections", false)->SetInteger("Free", 0); },
         false, 6, "FreeDBConnections: 0", true},
        {"virtual memory at the limit",
         [](TDataList& l) {
             // Exactly the number that passes as free disk space; for virtual memory the limit
             // itself already counts as short.
             l.GetChildrenByName("Memory Status", false)->SetInt64("vm available", 52428800);
         },
         true, 7, "Free virtual memory: 52428800", false},
        {"remote virtual memory",
         [](TDataList& l) {
             l.GetChildrenByName("Memory Status", false)->SetInt64("vm available", 0);
         },
         false, 8, "Free virtual memory: 0", false},
        {"five free slots",
         [](TDataList& l) {
             // Slots and connections share message 5 and both offer a restart, so the detail text
             // is what tells the two apart.
             l.GetChildrenByName("Modules", false)->SetInteger("Minimum Free Slots", 5);
         },
         true, 5, "FreeSlots: 5", true},
        {"no modules", [](TDataList& l) { l.DeleteByName("Modules", false); }, true, 0, "", false},
        {"command 120000 ms old",
         [](TDataList& l) {
             l.GetChildrenByName("Modules", false)
                 ->SetLongWord("Age of oldest active command", 120000);
         },
         true, 0, "", false},
        {"command 120001 ms old",
         [](TDataList& l) {
             // One millisecond over the last age that passes.
             l.GetChildrenByName("Modules", false)
                 ->SetLongWord("Age of oldest active command", 120001);
         },
         true, 5, "Age of oldest active command: 120001", true},
    };
    for (const Case& c : cases) {
        const TServerFinding f =
            DiagnoseStatusReport(StatusBody(c.change), c.local, "db.example", "23460");
        EXPECT_EQ(f.MsgID, c.msg) << c.name;
        EXPECT_EQ(f.Detail, c.detail) << c.name;
        EXPECT_EQ(f.Restart, c.restart) << c.name;
        // A finding carries a diagnosis exactly when it has a message number: 0 goes with an empty
        // text, and other numbers must explain themselves.
        EXPECT_EQ(f.Diagnosis.empty(), c.msg == 0) << c.name;
    }
    // The remote texts name the server; the disk texts name the disk.
    const TServerFinding remote = DiagnoseStatusReport(
        StatusBody([](TDataList& l) { SetDiskFree(l, 1); }), false, "db.example", "23460");
    EXPECT_NE(remote.Diagnosis.find("db.example:23460"), std::string::npos) << remote.Diagnosis;
    EXPECT_NE(remote.Diagnosis.find("disk /"), std::string::npos) << remote.Diagnosis;
}

// Three kinds of damage: text that is no list, a report cut in half, and a good report behind four
// stray bytes. Each must end in an ordinary verdict with the same detail, 5 for a local server and
// 6 for a remote one.
TEST(ServerStatusVerdict, GarbledReportIsAServerProblem) {
    TSupportToolsEnv env;
    const std::string good = StatusBody();
    for (const std::string& body :
         {std::string("<html>Not a list</html>"), good.substr(0, good.size() / 2),
          std::string("\xff\xff\xff\x7f", 4) + good}) {
        for (bool local : {true, false}) {
            const TServerFinding f = DiagnoseStatusReport(body, local, "h", "1");
            EXPECT_EQ(f.MsgID, local ? 5 : 6);
            EXPECT_EQ(f.Detail, "Invalid status report");
        }
    }
}

// The dialog as a user meets it, one state after another, against a fake
// server: what is shown, what is sent, what is logged.
TEST(ServerCheckDialog, FindingsLoginGarbageAndNoAnswer) {
    TSupportToolsEnv env;
    // The held lock makes the check take the local server for a running one and go on to ask for
    // its status. ServiceChecks below holds no such lock, and its server sees no request.
    TRunningServer running(env.ServerFolder());
    std::string body;
    int status = 200;
    // The reply is built from status and body at the time of each request, so a row changes what
    // the one server answers by assigning them. Both are declared before the server because its
    // handler refers to them.
    FakeHttpServer server([&](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(status, body, "", status == 200 ? "OK" : "No"),
                         true);
    });
    env.PointAtServer(server.Port());
    struct Case {
        const char* screen;
        int status;
        std::string body;
        int32_t msg;
    } cases[] = {
        {"server_check_disk", 200, StatusBody([](TDataList& l) { SetDiskFree(l, 52428799); }), 9},
        {"server_check_login", 401, "", 12},
        {"server_check_invalid", 200, "garbage, not a data list", 5},
        {"server_check_status", 500, "", 5},
    };
    for (const Case& c : cases) {
        status = c.status;
        body = c.body;
        qtsupport::ModalResponder responder;
        TShownDialog shown;
        // The answer is queued before the call, because the dialog is modal and the call returns
        // only after it has been closed.
        ReadAndAnswer(responder, shown, c.screen, "&Cancel");
        EXPECT_FALSE(AskServerAvailableRetryCancel("",
                                                   "Unable to load products profiles index "
                                                   "from the database.",
                                                   "", "", "", ""));
        EXPECT_EQ(responder.Answered(), 1) << c.screen;
        // No title was passed, so the dialog falls back to "Error"; the restart test passes
        // "Products" and sees that instead.
        EXPECT_EQ(shown.Title, "Error") << c.screen;
        EXPECT_EQ(shown.Buttons, "&Retry|&Cancel") << c.screen;
        EXPECT_TRUE(shown.HasCheckBox && !shown.Checked) << c.screen;
        // A find position of 0 means that the caller's own message opens the text; the diagnosis
        // follows it.
        EXPECT_EQ(shown.Text.rfind("Unable to load products profiles index", 0), 0u) << c.screen;
        // The stored message may hold placeholders that the dialog has filled in, so only the
        // fixed text before the first "%" is compared, 30 characters at most. Without a "%" find
        // returns npos and substr keeps all 30.
        const std::string diagnosis = GetMsgText(c.msg).substr(0, 30);
        EXPECT_NE(shown.Text.find(diagnosis.substr(0, diagnosis.find('%'))), std::string::npos)
            << c.screen << ": " << shown.Text;
    }
    // The login went in the Authorization header, never into the URL or a log.
    const std::vector<FakeRequest> seen = server.Requests();
    // One request for each of the four rows: neither the 401 nor the 500 makes the check ask again
    // by itself.
    ASSERT_EQ(seen.size(), 4u);
    for (const FakeRequest& r : seen) {
        EXPECT_EQ(r.uri, "/status.dl");
        // The login goes out with the first request of each check, without waiting for the server
        // to demand it by a 401.
        EXPECT_EQ(r.Header("Authorization"), "Basic " + Base64EncodeString("tester:s3cret"));
    }
    const std::string log = ExceptionLogText();
    EXPECT_NE(log.find("Internal verdict: StatusCode: 500 host: 127.0.0.1  port: " +
                       std::to_string(server.Port())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Internal verdict: Invalid status report"), std::string::npos);
    // The header needs the password, but the log must not show it in plain text.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST(ServerCheckDialog, RestartAcceptedAndRefused) {
    TSupportToolsEnv env;
    TRunningServer running(env.ServerFolder());
    // Read by the handler at each "/restart", so the same server accepts the first restart and
    // refuses the second.
    int restartStatus = 200;
    FakeHttpServer server([&](const FakeRequest& r) {
        if (r.uri == "/restart")
            return FakeReply(FakeHttpServer::Response(restartStatus, "", "", "Whatever"), true);
        return FakeReply(
            FakeHttpServer::Response(
                200, StatusBody([](TDataList& l) {
                    // Five free connections is a finding that offers a restart, so the dialog gets
                    // its third button.
                    l.GetChildrenByName("DB Connections", false)->SetInteger("Free", 5);
                })),
            true);
    });
    env.PointAtServer(server.Port());
    for (int answer : {200, 403}) {
        restartStatus = answer;
        qtsupport::ModalResponder responder;
        TShownDialog shown;
        responder.Then([&](QWidget* w) {
            // The dialog is read before the click, because the click ends it.
            shown = ReadDialog(w);
            if (answer == 200) qtsupport::SaveScreen(w, "server_check_restart");
            ClickButton(w, "Restart server and retry");
        });
        // Taken anew in each pass: a time left over from the first restart would be earlier than
        // this, so the refused request must have recorded its own.
        const TDateTime before = Now();
        std::string chosen;
        CheckForServerAvailable("Products", "Unable to delete a product profile from the database.",
                                "&Retry|&Abort", chosen, "", "", "", "", "&Abort");
        EXPECT_EQ(shown.Title, "Products");
        // The restart button is added behind the buttons the caller asked for.
        EXPECT_EQ(shown.Buttons, "&Retry|&Abort|Restart &server and retry");
        // The caller gets back one of its own buttons, not the restart caption, whether the server
        // took the restart or answered 403.
        EXPECT_EQ(chosen, "&Retry");
        EXPECT_GE(LastServerRestartRequest(), before);
    }
    const std::vector<FakeRequest> seen = server.Requests();
    // Each pass sends a status request and then a restart, so two passes make four, and index 1 is
    // the first restart.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].uri, "/restart");
    EXPECT_EQ(seen[1].Header("Authorization"), "Basic " + Base64EncodeString("tester:s3cret"));
    const std::string log = ExceptionLogText();
    EXPECT_NE(log.find("*** Sending restart command..."), std::string::npos);
    EXPECT_NE(log.find("*** Restart failed: StatusCode:403"), std::string::npos) << log;
    EXPECT_NE(log.find("Internal verdict: FreeDBConnections: 5"), std::string::npos);
}

TEST(ServerCheckDialog, RemoteHostNeedsNoServiceAndNamesTheClosedPort) {
    TSupportToolsEnv env;
    // "127.1" is this machine too, but not by one of the local names: the
    // check treats it as a remote server.
    FakeHttpServer server([&](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, StatusBody()), true);
    });
    env.PointAtServer(server.Port(), "127.1");
    std::string chosen;
    CheckForServerAvailable("", "", "&Close", chosen, "", "", "", "", "&Close");
    EXPECT_EQ(chosen, "&Close");  // nothing found, nothing asked: no dialog
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Authorization"),
              "Basic " + Base64EncodeString("tester:s3cret"));
    // The log keeps this apart from a real click: it says that the press was assumed.
    EXPECT_NE(ExceptionLogText().find("No errors detected.\r\nAssumed user pressed: &Close"),
              std::string::npos);

    const int closed = ClosedPort();
    qtsupport::ModalResponder responder;
    TShownDialog shown;
    ReadAndAnswer(responder, shown, "server_check_remote", "&Retry");
    EXPECT_TRUE(AskServerAvailableRetryAbort("",
                                             "Unable to load products profiles index from "
                                             "the database.",
                                             "127.0.0.2", std::to_string(closed), "u", "p"));
    EXPECT_NE(shown.Text.find("127.0.0.2:" + std::to_string(closed)), std::string::npos)
        << shown.Text;
    EXPECT_TRUE(env.SystemctlCalls.empty());  // a remote server has no local service
}

TEST(ServerCheckDialog, ServiceChecks) {
    TSupportToolsEnv env;
    FakeHttpServer server([&](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, StatusBody()), true);
    });
    // "localhost" is one of the local names and no lock is held, so the check turns to the service
    // manager first.
    env.PointAtServer(server.Port(), "localhost");

    // A user unit that is stopped and starts at once: no dialog, "OK".
    bool started = false;
    std::vector<std::string> calls;
    // Plays systemctl through its exit codes. "cat" succeeds only for the user manager, so the
    // unit exists there alone; "is-active" gives 3 until "start" has set the flag, and 0 from then
    // on.
    SetSystemctlRunner([&](bool User, const std::vector<std::string>& Args) {
        calls.push_back(std::string(User ? "--user " : "") + Args[0]);
        if (Args[0] == "cat") return User ? 0 : 1;
        if (Args[0] == "is-active") return started ? 0 : 3;
        if (Args[0] == "start") started = true;
        return 0;
    });
    std::string chosen;
    CheckForServerAvailable("", "Unable to load", "&Retry|&Cancel", chosen, "", "", "", "",
                            "&Cancel");
    // "OK" is not among the buttons offered: it reports that the service was started and nobody
    // had to be asked.
    EXPECT_EQ(chosen, "OK");
    EXPECT_TRUE(server.Requests().empty());
    // The start must go to the manager that knows the unit, here the user's.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "--user start"), calls.end());

    struct Case {
        const char* screen;
        TSystemctlRunner runner;
        bool serverRanHere;
        int32_t msg;
        const char* hint;
    } cases[] = {
        // No unit and no server ever ran here: not installed, how to start.
        {"server_check_not_installed", [](bool, const std::vector<std::string>&) { return 1; },
         false, 1, "QXDBServer -install"},
        // A system unit whose start is refused.
        {"server_check_not_running",
         [](bool User, const std::vector<std::string>& Args) {
             // The reverse of the runner above: only the system manager knows the unit. Its start
             // fails with 4, so the hint names the sudo command.
             if (Args[0] == "cat") return User ? 1 : 0;
             if (Args[0] == "is-active") return 3;
             return 4;
         },
         false, 2, "sudo systemctl start QXDBServerService"},
        // No systemd at all, a server that ran here by hand and stopped.
        {"server_check_stopped", [](bool, const std::vector<std::string>&) { return -1; }, true, 2,
         "Start the database server with \"QXDBServer\""},
    };
    for (const Case& c : cases) {
        SetSystemctlRunner(c.runner);
        // This file is the trace of a server that once ran here and turns "not installed" into
        // "not running". It stays for later rows, so the row that writes it has to be the last.
        if (c.serverRanHere) WriteText(env.ServerFolder() + "dbsrvinfolog.dat", "Port=1\r\n");
        qtsupport::ModalResponder responder;
        TShownDialog shown;
        ReadAndAnswer(responder, shown, c.screen, "&Cancel");
        EXPECT_FALSE(AskServerAvailableRetryCancel("", "Unable to load", "", "", "", ""));
        const std::string msg = GetMsgText(c.msg);
        // The first 40 characters identify the message; the hint is checked separately.
        EXPECT_NE(shown.Text.find(msg.substr(0, 40)), std::string::npos) << c.screen;
        EXPECT_NE(shown.Text.find(c.hint), std::string::npos) << c.screen << ": " << shown.Text;
    }
    EXPECT_TRUE(server.Requests().empty());  // a stopped server is not asked for its status
}

// The unclean-exit notice of the session marker goes through the themed
// hook: unticked it sends nothing and says so in the log.
TEST(PreviousSessionNotice, StartsUntickedAndSendsOnlyWhenTicked) {
    TSupportToolsEnv env;
    int posts = 0;
    FakeHttpServer server([&](const FakeRequest& r) {
        if (r.method == "POST") ++posts;
        return FakeReply(FakeHttpServer::Response(200, ""), true);
    });
    // Bug reports go to the address in this option, so the fake server can count them.
    MainOptions->SetItems("Sites Repository", server.Url("/"));
    InstallThemedCoreUI();
    // A marker that is already there when CheckPreviousSession runs counts as a session that did
    // not end correctly, so it is written before each call.
    WriteText(GetDataPath(401), "999999:5\r\n");
    qtsupport::ModalResponder responder;
    TShownDialog shown;
    ReadAndAnswer(responder, shown, "previous_session", "Close");
    // True means that an unclean exit was found; it does not tell whether a report was sent, as
    // both halves of the test expect it.
    EXPECT_TRUE(CheckPreviousSession());
    ResetCoreUIHooks();
    // Clears the marker so that the second half starts from the one it writes itself.
    RemoveSessionMarker();
    EXPECT_EQ(shown.Title, "Mervantis");
    EXPECT_EQ(shown.Buttons, "&Close");
    EXPECT_TRUE(shown.HasCheckBox);
    EXPECT_FALSE(shown.Checked);
    EXPECT_NE(shown.Text.find("previous Mervantis session"), std::string::npos) << shown.Text;
    EXPECT_EQ(posts, 0);
    const std::string log = ExceptionLogText();
    EXPECT_NE(log.find("*** Previous session was not ended correctly"), std::string::npos);
    EXPECT_NE(log.find("*** User cancelled sending bug-report"), std::string::npos);

    // Ticked: the report goes out with the reason.
    InstallThemedCoreUI();
    WriteText(GetDataPath(401), "999999:5\r\n");
    qtsupport::ModalResponder ticked;
    ticked.Then([](QWidget* w) {
        // The box starts unticked, so one click ticks it. This must come before "Close", which
        // ends the dialog and settles whether the report goes out.
        dynamic_cast<TTBYDialog*>(w)->CheckBox()->click();
        ClickButton(w, "Close");
    });
    EXPECT_TRUE(CheckPreviousSession());
    ResetCoreUIHooks();
    RemoveSessionMarker();
    // The count was still 0 after the unticked half, so 1 is this report alone. The test stops
    // here otherwise, since the lines below read the last request.
    ASSERT_EQ(posts, 1);
    const auto form = DecodeForm(server.Requests().back().body);
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[3].second, std::string(AutomaticReportText) +
                                  "\r\n\r\nReason: previous session was not ended correctly");
}
