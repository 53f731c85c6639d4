// Bug reports: the package decoded back (logs made readable, configuration
// with its secrets masked, the server's status, the system report), the form
// as a script decodes it, the dialog's rules, a refused send, a cancelled
// gathering and locked logs; and the system report and process list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/unitCriticalSection.h"
#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitProfile.h"
#include "desktop/editors/varilex/unitDlgVXDialog.h"
#include "desktop/shell/unitBugReport.h"
#include "desktop/shell/unitSystemReport.h"
#include "tests/desktop/shell/SupportToolsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/SecretForms.h"

using namespace supporttest;

namespace {

// A log line as the program writes it with its logs enciphered.
std::string EncodedLogLine(const std::string& Line) {
    TCipherContext ctx;
    InitCipher(ctx, DefaultLogLineKey);
    return Base64EncodeString(EncryptString(ctx, Line));
}

const TBugReportSection* Find(const std::vector<TBugReportSection>& S, const std::string& Name) {
    for (const TBugReportSection& s : S)
        if (s.Name == Name) return &s;
    return nullptr;
}

std::vector<std::string> Names(const std::vector<TBugReportSection>& S) {
    std::vector<std::string> names;
    for (const TBugReportSection& s : S) names.push_back(s.Name);
    return names;
}

std::string FieldOf(const std::vector<std::pair<std::string, std::string>>& Form,
                    const std::string& Name) {
    for (const auto& [n, v] : Form)
        if (n == Name) return v;
    return "(missing)";
}

// The program's files for a package: two local assertion logs a day apart,
// one of the server's, and configuration files holding secrets.
struct TReportFiles {
    explicit TReportFiles(TSupportToolsEnv& Env) {
        const std::string local = GetDataFolder(105);
        WriteText(local + "assertions(01-12-2026).log", "12:00:01 older day\r\n");
        WriteText(local + "assertions(02-12-2026).log",
                  "12:00:02 plain line\r\n" + EncodedLogLine("12:00:03 enciphered line") + "\r\n");
        auto age = [](const std::string& Path, int Hours) {
            std::filesystem::last_write_time(
                Path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(Hours));
        };
        age(local + "assertions(01-12-2026).log", 48);
        age(local + "assertions(02-12-2026).log", 24);
        WriteText(Env.ServerFolder() + "dbsrv_assertions(02-12-2026).log", "server line\r\n");
        WriteText(GetDataPath(260),
                  "Theme=Aluminum\r\nQXRemoteIntermediateServerPassword=s3cret\r\n"
                  "QXRemoteIntermediateServerLogin=tester\r\nShortcut1=enciphered-proxy\r\n"
                  "Sites Repository=http://x/\r\n");
        WriteText(GetDataPath(150), "[General]\r\nProxyPass=hunter2\r\nColumns=4\r\n");
    }
};

}  // namespace

TEST(BugReportPackage, SectionsInOrderReadableAndRedacted) {
    TSupportToolsEnv env;
    TReportFiles files(env);
    TBugReportPackager p;
    p.ServerStatus = [] { return std::string("status text"); };
    std::vector<std::pair<int, int>> steps;
    p.Progress = [&](int Done, int Total) {
        steps.emplace_back(Done, Total);
        return true;
    };
    const std::string package = p.Build();
    std::vector<TBugReportSection> s;
    ASSERT_TRUE(ReadBugReportPackage(package, s));
    EXPECT_EQ(Names(s),
              (std::vector<std::string>{"assertions(02-12-2026).log", "assertions(01-12-2026).log",
                                        "AllUsr_dbsrv_assertions(02-12-2026).log", "config.dat",
                                        "alterconfig.dat", "#Server.Status", "#Application.Status",
                                        "#Application.ProcessesList"}));
    EXPECT_EQ(s[0].Data, "12:00:02 plain line\r\n12:00:03 enciphered line");
    EXPECT_EQ(s[2].Data, "server line");
    EXPECT_EQ(s[3].Data,
              "Theme=Aluminum\r\nQXRemoteIntermediateServerPassword=***\r\n"
              "QXRemoteIntermediateServerLogin=***\r\nShortcut1=***\r\n"
              "Sites Repository=http://x/");
    EXPECT_EQ(s[4].Data, "[General]\r\nProxyPass=***\r\nColumns=4");
    EXPECT_EQ(s[5].Data, "status text");
    EXPECT_EQ(s[6].Data.rfind("[Heap Status]\r\n", 0), 0u);
    EXPECT_NE(s[7].Data.find("test_desktop_shell"), std::string::npos);
    // One step per log and three for the fixed sections.
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps.back(), std::make_pair(6, 6));
}

TEST(BugReportPackage, CancelledGatheringGivesNothing) {
    TSupportToolsEnv env;
    TReportFiles files(env);
    for (int cancelAt : {1, 4, 6}) {
        TBugReportPackager p;
        p.ServerStatus = [] { return std::string(); };
        p.Progress = [&](int Done, int) { return Done < cancelAt; };
        EXPECT_EQ(p.Build(), "") << cancelAt;
        EXPECT_TRUE(p.Sections().empty());
    }
}

// Counts the opens and closes of one file as they happen.
class TFileWatch {
public:
    explicit TFileWatch(const std::string& Path) : FFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (FFd >= 0) ::inotify_add_watch(FFd, Path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~TFileWatch() {
        if (FFd >= 0) ::close(FFd);
    }
    bool Valid() const { return FFd >= 0; }
    // Waits up to Ms for events; false when none came.
    bool Wait(int Ms) {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, Ms) <= 0) return false;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(FFd, buf, sizeof(buf))) > 0;)
            for (char* at = buf; at < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                Opens += (e->mask & IN_OPEN) != 0;
                Closes += (e->mask & IN_CLOSE_NOWRITE) != 0;
                at += sizeof(inotify_event) + e->len;
            }
        return true;
    }
    int Opens = 0;
    int Closes = 0;

private:
    int FFd;
};

TEST(BugReportPackage, LockedLogIsRetriedThenReported) {
    TSupportToolsEnv env;
    const std::string log = GetDataFolder(105) + "assertions.log";
    WriteText(log, "line one\r\nline two\r\n");
    const int fd = ::open(log.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Released once the reader has closed the file after its first try,
    // which therefore met the lock: a later try reads it.
    TFileWatch watch(log);
    ASSERT_TRUE(watch.Valid());
    std::thread release([fd, &watch] {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kEventDeadline;
        while (watch.Closes == 0 && std::chrono::steady_clock::now() < deadline) watch.Wait(100);
        ::flock(fd, LOCK_UN);
    });
    std::string text;
    EXPECT_TRUE(ReadReportFile(log, true, text));
    release.join();
    EXPECT_EQ(text, "line one\r\nline two");
    watch.Wait(0);
    EXPECT_GE(watch.Opens, 2) << "read again after the locked try";
    // Held for good: five tries, then the section says so.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    watch.Opens = 0;
    EXPECT_TRUE(ReadReportFile(log, true, text));
    EXPECT_EQ(text, "Cannot load file: " + log);
    watch.Wait(0);
    EXPECT_EQ(watch.Opens, 5);
    ::close(fd);
    EXPECT_FALSE(ReadReportFile(log + ".missing", true, text));
}

// A file whose save was cut short and that was written again since goes
// into the report as it stands, the sentence that says where its old
// content is kept on a line of its own first.
TEST(BugReportPackage, ACutSaveThatCannotGoBackIsToldInTheSection) {
    TSupportToolsEnv env;
    const std::string file = GetDataFolder(105) + "config.dat";
    WriteText(file, "Server=written since\r\n");
    WriteText(file + ".save-backup", "Server=from before the save\r\n");
    std::string text;
    EXPECT_TRUE(ReadReportFile(file, false, text));
    EXPECT_EQ(text, "\"" + file +
                        "\" was being saved when the program stopped and may be incomplete; its "
                        "content from before that save is kept in \"" +
                        file + ".kept-backup\".\r\nServer=written since");
    EXPECT_TRUE(ReadReportFile(file, false, text));
    EXPECT_EQ(text, "Server=written since");
}

// Secrets kept where users keep them: the environment, config.dat (its lines
// ended by lone CRs, which the options reader splits on), an assertion log
// line with an address holding a password, the product's FTP login, and its
// Varilex control-panel login, which "Browse" with an ftp:// script folder
// hands to the opener (which refuses it and logs the address). The package,
// decoded back section by section, holds none of them.
TEST(BugReportPackage, CarriesNoneOfThePlantedSecrets) {
    TSupportToolsEnv env;
    testsupport::TScopedEnv proxy("https_proxy", "http://puser:ppass6@host:3128");
    testsupport::TScopedEnv database("DATABASE_URL", "postgres://dbu:dbpass8@db/x");
    testsupport::TScopedEnv header("AUTH_HEADER", "Bearer tok10");
    testsupport::TScopedEnv credentials("MY_CREDENTIALS", "cred12");
    testsupport::TScopedEnv locale("LC_TIME", "de_DE.UTF-8");
    WriteText(GetDataPath(260),
              "Active Company=CMP-1\rProxy_Password=hunter2\rSMTP Login=bob\r\n"
              "Home_URL=http://huser:hpass3@home.example/start\r\n"
              "Remarks=the db password = hunter4 (ask Jo)\r\n");
    const std::string local = GetDataFolder(105);
    WriteText(local + "assertions(01-12-2026).log",
              "12:00:01 Downloading http://luser:lpass4@example.com/x?token=ltok5\r\n");

    InitLogs(local);
    SetupDefaultLog(GetDataPath(105), true, true);
    {
        TdlgVXDialog vx;
        vx.Product.SetItems("Velocast/FTP_UserName", "ftpuser");
        vx.Product.SetItems("Velocast/FTP_Password", "ftppass7");
        vx.Product.VarilexData.Add("General/VX_Script_Base_URL=ftp://vx.example.com/panel/");
        vx.Product.VarilexData.Add("General/VX_ControlPanel_Login=vxuser");
        vx.Product.VarilexData.Add("General/VX_ControlPanel_Password=" +
                                   EncipherOptionValue("vxpass9"));
        vx.LoadControls();
        ASSERT_EQ(vx.editPassword->text(), "vxpass9");
        vx.btnBrowseURL6->click();
    }
    DoneLogs();
    InitLogs();

    TBugReportPackager p;
    p.ServerStatus = [] { return std::string("status"); };
    std::vector<TBugReportSection> s;
    ASSERT_TRUE(ReadBugReportPackage(p.Build(), s));
    std::string all;
    for (const TBugReportSection& sec : s) all += sec.Name + "\n" + sec.Data + "\n";
    for (const char* secret : {"ppass6", "dbpass8", "tok10", "cred12", "hunter2", "bob", "hpass3",
                               "lpass4", "ltok5", "ftppass7", "vxpass9", "hunter4"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    // What diagnoses the program is still there.
    const TBugReportSection* config = Find(s, "config.dat");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->Data,
              "Active Company=CMP-1\r\nProxy_Password=***\r\nSMTP Login=***\r\n"
              "Home_URL=http://huser:***@home.example/start\r\n"
              "Remarks=the db password = *** (ask Jo)");
    EXPECT_NE(all.find("https_proxy=***"), std::string::npos);
    EXPECT_NE(all.find("LC_TIME=de_DE.UTF-8"), std::string::npos);
    EXPECT_NE(all.find("Downloading http://luser:***@example.com/x?token=***"), std::string::npos);
    EXPECT_NE(all.find("Not opened (not an address or local file): ftp://vx.example.com/panel/"
                       "index.php?Action=Login&Login=***&Password=***"),
              std::string::npos)
        << all;
}

// Every form of the shared table where the package takes text from: a log
// line written by another program, the server's status page, a line of a
// configuration file. No section holds a secret; the logs and the status
// show each form as masked.
TEST(BugReportPackage, NoSecretFormLeavesInAnySection) {
    TSupportToolsEnv env;
    std::string lines, config;
    for (const auto& f : testsupport::SecretForms) {
        lines += std::string("12:00:01 ") + f.Text + "\r\n";
        config += std::string("Note=") + f.Text + "\r\n";
    }
    WriteText(GetDataFolder(105) + "assertions(01-12-2026).log", lines);
    WriteText(GetDataPath(260), config);
    TBugReportPackager p;
    p.ServerStatus = [&] { return lines; };
    std::vector<TBugReportSection> s;
    ASSERT_TRUE(ReadBugReportPackage(p.Build(), s));
    for (const TBugReportSection& sec : s)
        for (const auto& f : testsupport::SecretForms)
            EXPECT_EQ(sec.Data.find(f.Secret), std::string::npos) << sec.Name << ": " << f.Text;
    for (const char* name : {"assertions(01-12-2026).log", "#Server.Status"}) {
        const TBugReportSection* sec = Find(s, name);
        ASSERT_NE(sec, nullptr) << name;
        for (const auto& f : testsupport::SecretForms) {
            // Each line of the form that shows a mask, as the package shows
            // it (a form over several lines has lines that read as no log
            // line of their own).
            const std::string shown = f.Shown;
            for (size_t at = 0, line = 0; at <= shown.size(); ++line) {
                size_t end = shown.find('\n', at);
                if (end == std::string::npos) end = shown.size();
                std::string part = shown.substr(at, end - at);
                if (!part.empty() && part.back() == '\r') part.pop_back();
                if (part.find("***") != std::string::npos) {
                    EXPECT_NE(sec->Data.find((line == 0 ? "12:00:01 " : "") + part),
                              std::string::npos)
                        << name << ": " << f.Text;
                }
                at = end + 1;
            }
        }
    }
}

// "Browse" with script folders whose address puts the login into a fragment
// or behind user information, and passwords holding the characters that
// end a part of an address: neither the assertion log as it lies on the
// disk nor the package built from it holds a password.
TEST(BugReportPackage, TheAssertionLogItselfHoldsNoControlPanelPassword) {
    TSupportToolsEnv env;
    const std::string local = GetDataFolder(105);
    InitLogs(local);
    SetupDefaultLog(GetDataPath(105), true, true);
    const struct {
        const char* base;
        const char* password;
    } cases[] = {
        {"ftp://vx.example/cp#", "frag1pw"},     {"ftp://vx.example/cp#/", "sl/ash2"},
        {"ftp://vx.example/cp?x=1#y", "ha#sh3"}, {"ftp://ftpu:up/ss4@vx.example/cp/", "qu?est5"},
        {"ftp://vx.example/c#p/", "at@sign6"},
    };
    for (const auto& c : cases) {
        TdlgVXDialog vx;
        vx.Product.VarilexData.Add(std::string("General/VX_Script_Base_URL=") + c.base);
        vx.Product.VarilexData.Add("General/VX_ControlPanel_Login=vxlogin");
        vx.Product.VarilexData.Add("General/VX_ControlPanel_Password=" +
                                   EncipherOptionValue(c.password));
        vx.LoadControls();
        ASSERT_EQ(vx.editPassword->text().toStdString(), c.password);
        vx.btnBrowseURL6->click();
    }
    DoneLogs();
    InitLogs();

    std::string log, line;
    for (const auto& e : std::filesystem::directory_iterator(local))
        if (e.path().filename().string().rfind("assertions", 0) == 0)
            for (std::ifstream in(e.path()); std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                log += DecodeLogLine(line) + "\n";
            }
    ASSERT_NE(log.find("Not opened"), std::string::npos) << log;
    TBugReportPackager p;
    p.ServerStatus = [] { return std::string("status"); };
    std::vector<TBugReportSection> s;
    ASSERT_TRUE(ReadBugReportPackage(p.Build(), s));
    std::string all;
    for (const TBugReportSection& sec : s) all += sec.Name + "\n" + sec.Data + "\n";
    // The encoded forms too: "/" and "#" travel percent-encoded in the query.
    for (const char* secret : {"frag1pw", "sl/ash2", "sl%2Fash2", "ha#sh3", "ha%23sh3", "up/ss4",
                               "qu?est5", "qu%3Fest5", "at@sign6", "at%40sign6", "vxlogin"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log\n" << log;
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in the package";
    }
    EXPECT_NE(log.find("ftp://vx.example/cp#/index.php?Action=Login&Login=***&Password=***"),
              std::string::npos)
        << log;
}

// The whole way through the dialog: the form a script receives, and the
// package it carries decoded back.
TEST(BugReportDialog, SendsTheFormWithTheDecodablePackage) {
    TSupportToolsEnv env;
    TReportFiles files(env);
    std::string answer;
    // The reply is written into the user's temporary folder while the post
    // runs: files only the user can read, under no fixed name (a file planted
    // under the old fixed name stays untouched).
    const std::string temp = GetDataFolder(261);
    WriteText(temp + "tmp.tmp", "planted");
    std::vector<std::string> replyProblems;
    int posts = 0;
    std::mutex replyLock;
    auto seeReplyFiles = [&] {
        namespace fs = std::filesystem;
        std::lock_guard<std::mutex> g(replyLock);
        ++posts;
        for (const auto& e : fs::directory_iterator(temp)) {
            const std::string name = e.path().filename().string();
            if (name == "tmp.tmp") continue;
            if (name.find("tmp.tmp") != std::string::npos) replyProblems.push_back(name);
            if ((e.status().permissions() & fs::perms::all) !=
                (fs::perms::owner_read | fs::perms::owner_write))
                replyProblems.push_back(name + " not private");
        }
    };
    FakeHttpServer server([&](const FakeRequest& r) {
        if (r.uri.rfind("/?module=info", 0) == 0)
            return FakeReply(FakeHttpServer::Response(200, "server info page"), true);
        if (r.method == "POST") seeReplyFiles();
        return FakeReply(FakeHttpServer::Response(200, answer), true);
    });
    env.PointAtServer(server.Port());
    MainOptions->SetItems("Sites Repository", server.Url("/"));
    MainOptions->SetItems("User_UIN", "UIN-1");
    MainOptions->SetItems("Sender_Name", "Иван, Петров");
    MainOptions->SetItems("Sender_Email", "ivan@example.org");

    qtsupport::ModalResponder responder;
    responder.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgBugReport*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Bug report");
        EXPECT_EQ(d->lPageCaption->text(), "Mervantis Developers");
        EXPECT_TRUE(d->lPageText->text().startsWith("You are reporting this bug to the Mervantis"));
        EXPECT_EQ(d->editSender->text(), QString::fromUtf8("Иван, Петров"));
        EXPECT_TRUE(d->cbSaveSenderInfo->isChecked());
        d->memoMessage->setPlainText("Crash in C++ code & more = 100%");
        qtsupport::SaveScreen(w, "bug_report");
        // Clicked from the loop: the responder's timer must be free to
        // answer what the send shows.
        QTimer::singleShot(0, d->btnOk, [d] { d->btnOk->click(); });
    });
    EXPECT_TRUE(DoBugReport(false));

    std::vector<FakeRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].uri, "/?module=info");
    EXPECT_EQ(seen[0].Header("Authorization"), "Basic " + Base64EncodeString("tester:s3cret"));
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].uri, "/bugreport2.php");
    const auto form = DecodeForm(seen[1].body);
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0].first, "SenderUIN");
    EXPECT_EQ(form[1].first, "SenderName");
    EXPECT_EQ(form[4].first, "Log");
    EXPECT_EQ(FieldOf(form, "SenderUIN"), "UIN-1");
    EXPECT_EQ(FieldOf(form, "SenderName"), "Ivan Petrov");
    EXPECT_EQ(FieldOf(form, "SenderAddr"), "ivan@example.org");
    EXPECT_EQ(FieldOf(form, "Body"), "Crash in C++ code & more = 100%");
    std::vector<TBugReportSection> s;
    ASSERT_TRUE(ReadBugReportPackage(FieldOf(form, "Log"), s));
    const TBugReportSection* status = Find(s, "#Server.Status");
    ASSERT_NE(status, nullptr);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/?module=info";
    EXPECT_EQ(status->Data.rfind("Result for " + url + "\r\nTimeout: 4000\r\nExecution Time: ", 0),
              0u)
        << status->Data;
    EXPECT_NE(status->Data.find("Status Code: 200 OK\r\n------------------------------------\r\n"
                                "server info page"),
              std::string::npos);
    const TBugReportSection* config = Find(s, "config.dat");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->Data.find("s3cret"), std::string::npos);
    ASSERT_NE(Find(s, "#Application.Status"), nullptr);
    EXPECT_NE(Find(s, "#Application.Status")->Data.find("[Enviroment Variables]"),
              std::string::npos);
    EXPECT_NE(Find(s, "assertions(02-12-2026).log"), nullptr);
    for (const TBugReportSection& sec : s) EXPECT_EQ(sec.Data.find("s3cret"), std::string::npos);

    // The script refuses: the error is shown, the dialog still closes, and
    // the report counts as not sent.
    answer = "ERR: refused";
    qtsupport::ModalResponder refused;
    TShownDialog error;
    refused.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgBugReport*>(w);
        ASSERT_NE(d, nullptr);
        d->memoMessage->setPlainText("again");
        QTimer::singleShot(0, d->btnOk, [d] { d->btnOk->click(); });
    });
    refused.Then([&](QWidget* w) {
        error = ReadDialog(w);
        qtsupport::SaveScreen(w, "bug_report_refused");
        ClickButton(w, "Close");
    });
    EXPECT_FALSE(DoBugReport(false));
    EXPECT_EQ(error.Text, "Error sending bug-report:\nERR: refused");
    {
        std::lock_guard<std::mutex> g(replyLock);
        EXPECT_EQ(posts, 2);
        EXPECT_EQ(replyProblems, std::vector<std::string>{});
    }
    ASSERT_TRUE(FileExists(temp + "tmp.tmp"));
    EXPECT_EQ(LoadFileToString(temp + "tmp.tmp"), "planted");
    for (const auto& e : std::filesystem::directory_iterator(temp))
        EXPECT_EQ(e.path().filename(), "tmp.tmp") << "left behind";

    // Automatic: written to the exception log, never shown; no stored
    // sender means the no-reply sender.
    MainOptions->SetItems("Sender_Name", "");
    MainOptions->SetItems("Sender_Email", "");
    for (const char* root : {"HKCU", "HKLM"})
        for (const char* value : {"Sender_Name", "Sender_Email"})
            WriteRegistryValue(std::string(root) + "\\Software\\Tervani\\Mervantis\\1.0\\" + value,
                               "");
    EXPECT_FALSE(DoBugReport(true));
    const auto automatic = DecodeForm(server.Requests().back().body);
    EXPECT_EQ(FieldOf(automatic, "SenderName"), "no reply");
    EXPECT_EQ(FieldOf(automatic, "SenderAddr"), NoReplyAddress);
    EXPECT_EQ(FieldOf(automatic, "Body"), AutomaticReportText);
    EXPECT_NE(ExceptionLogText().find("*** Error sending bug-report:\r\nERR: refused"),
              std::string::npos);
    answer.clear();
    EXPECT_TRUE(DoBugReport(true, "text"));
}

TEST(BugReportDialog, RefusedInputKeepsTheDialogOpen) {
    TSupportToolsEnv env;
    struct Case {
        const char* email;
        const char* message;
        const char* error;
    } cases[] = {
        {"", "text",
         "The e-mail address field cannot be empty. Please, specify your contact "
         "e-mail address."},
        {"Alex@Example.com ", "text",
         "Sorry, you forgot to specify your e-mail address. This is a required field.\nPlease, "
         "specify your valid contact e-mail address."},
        {"me@example.org", "  ", "The \"Message text\" field cannot be empty"},
    };
    for (const Case& c : cases) {
        TdlgBugReport d;
        d.Prepare();
        d.show();
        d.editSender->setText("Me");
        d.editEmail->setText(c.email);
        d.memoMessage->setPlainText(c.message);
        qtsupport::ModalResponder responder;
        TShownDialog shown;
        responder.Then([&](QWidget* w) {
            shown = ReadDialog(w);
            ClickButton(w, "Close");
        });
        d.btnOkClick();
        EXPECT_EQ(shown.Text, c.error);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.result(), 0);
    }
}

// The sender comes only from what the user gave: the settings, else what an
// earlier report remembered (HKCU, then HKLM). The active company, often a
// third party's imported PAD profile, never fills it, neither when the dialog
// opens nor when "Remember" is unticked, nor for an automatic report.
TEST(BugReportDialog, SenderOnlyFromWhatTheUserGave) {
    TSupportToolsEnv env;
    ActiveProfile = std::make_unique<TProfile>();
    ActiveProfile->SetItems("Company_Info/Contact_Info/Contact_Full_Name", "Profile Person");
    ActiveProfile->SetItems("Company_Info/Contact_Info/Contact_Email", "support@stranger.example");
    const std::string key = "\\Software\\Tervani\\Mervantis\\1.0\\";
    auto forget = [&] {
        for (const char* option : {"Sender_Name", "Sender_Email"}) {
            const int i = MainOptions->IndexOfName(option);
            if (i >= 0) MainOptions->Delete(i);
            for (const char* root : {"HKCU", "HKLM"})
                WriteRegistryValue(std::string(root) + key + option, "");
        }
    };
    struct Case {
        const char* where;  // "" (nothing remembered), "options", "HKCU", "HKLM"
        const char* name;
        const char* email;
    } cases[] = {
        {"", "", ""},
        {"options", "Me", "me@example.org"},
        {"HKCU", "Cu", "cu@example.org"},
        {"HKLM", "", "lm@example.org"},
    };
    for (const Case& c : cases) {
        forget();
        const std::string where = c.where;
        for (const auto& [option, value] :
             {std::pair{"Sender_Name", c.name}, std::pair{"Sender_Email", c.email}}) {
            if (where == "options")
                MainOptions->SetItems(option, value);
            else if (!where.empty())
                WriteRegistryValue(where + key + option, value);
        }
        EXPECT_EQ(GetSenderName(), c.name) << where;
        EXPECT_EQ(GetSenderEmail(), c.email) << where;
        TdlgBugReport d;
        d.Prepare();
        EXPECT_EQ(d.editSender->text().toStdString(), c.name) << where;
        EXPECT_EQ(d.editEmail->text().toStdString(), c.email) << where;
        EXPECT_EQ(d.cbSaveSenderInfo->isChecked(), !where.empty()) << where;
        // Unticking keeps what the edits hold; the typed sender stays too.
        d.editSender->setText("Typed");
        if (d.cbSaveSenderInfo->isChecked()) d.cbSaveSenderInfo->click();
        EXPECT_EQ(d.editSender->text(), "Typed") << where;
        EXPECT_EQ(d.editEmail->text().toStdString(), c.email) << where;
    }

    // A sender typed and remembered comes back the next time; unticked and
    // sent, it is forgotten everywhere.
    forget();
    {
        TdlgBugReport d;
        d.Prepare();
        d.editSender->setText("Typed Me");
        d.editEmail->setText("typed@example.org");
        d.cbSaveSenderInfo->setChecked(true);
        qtsupport::ModalResponder responder;
        responder.Then([&](QWidget* w) { ClickButton(w, "Close"); });
        d.btnOkClick();  // refused (empty message); the sender is remembered
    }
    {
        TdlgBugReport d;
        d.Prepare();
        EXPECT_EQ(d.editSender->text(), "Typed Me");
        EXPECT_EQ(d.editEmail->text(), "typed@example.org");
        EXPECT_TRUE(d.cbSaveSenderInfo->isChecked());
        d.cbSaveSenderInfo->click();
        qtsupport::ModalResponder responder;
        responder.Then([&](QWidget* w) { ClickButton(w, "Close"); });
        d.btnOkClick();
    }
    EXPECT_EQ(MainOptions->IndexOfName("Sender_Email"), -1);
    EXPECT_EQ(MainOptions->IndexOfName("Sender_Name"), -1);
    for (const char* root : {"HKCU", "HKLM"})
        EXPECT_EQ(ReadRegistryValue(std::string(root) + key + "Sender_Email"), "");
    EXPECT_EQ(GetSenderEmail(), "");
    ActiveProfile.reset();
}

// ---- System report and processes ------------------------------------------------

TEST(SystemReport, SectionsLabelsAndMaskedEnvironment) {
    testsupport::TScopedEnv token("MV_TEST_API_TOKEN", "tok-123");
    testsupport::TScopedEnv plain("MV_TEST_PLAIN", "not-diagnostic");
    testsupport::TScopedEnv session("XDG_SESSION_TYPE", "x11");
    testsupport::TScopedEnv cookie("XDG_SESSION_COOKIE", "cookie-1");
    testsupport::TScopedEnv dsn("QT_MV_TEST_DSN", "host=db password=qtpw-2");
    TStringList paths;
    paths.Add("/tmp/x");
    paths.Add("relative/path");
    const std::string all = GetSystemInfoReport(sirAll, &paths, nullptr);
    const char* const ordered[] = {"[Heap Status]",
                                   "Total Addr Space:  ",
                                   "Total Uncommitted: ",
                                   "Total Committed:   ",
                                   "Total Allocated:   ",
                                   "Total Free:        ",
                                   "Free Small:        ",
                                   "Free Big:          ",
                                   "Unused:            ",
                                   "Overhead:          ",
                                   "Heap Error Code:   0",
                                   "[Global Memory Status]",
                                   "Memory Load:    ",
                                   "Total Phys:     ",
                                   "Avail Phys:     ",
                                   "Total PageFile: ",
                                   "Avail PageFile: ",
                                   "Total Virtual:  ",
                                   "Avail Virtual:  ",
                                   "[System Info]",
                                   "OS Version: ",
                                   "Screen Resolution: 1280x800  0dpi",
                                   "CPU Type:         ",
                                   "CPU Number Of Processors: ",
                                   "Active Processor Mask:    ",
                                   "[Disk Spaces]",
                                   "Disk info:  /",
                                   "[Enviroment Variables]",
                                   "MV_TEST_API_TOKEN=***",
                                   "MV_TEST_PLAIN=***"};
    size_t at = 0;
    for (const char* label : ordered) {
        const size_t found = all.find(label, at);
        ASSERT_NE(found, std::string::npos) << label << " after " << all.substr(0, at);
        at = found + std::strlen(label);
    }
    for (const char* hidden : {"tok-123", "not-diagnostic", "cookie-1", "qtpw-2"})
        EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(all.find("\r\nQT_MV_TEST_DSN=host=db password=***\r\n"), std::string::npos);
    EXPECT_NE(all.find("\r\nXDG_SESSION_TYPE=x11\r\n"), std::string::npos);
    EXPECT_NE(all.find("Mb\r\n"), std::string::npos);
    // One part alone, and the disks only with paths.
    EXPECT_EQ(GetSystemInfoReport(sirDiskSpaces, nullptr, nullptr), "[Disk Spaces]\r\n");
    const std::string heap = GetSystemInfoReport(sirHeapStatus, nullptr, nullptr);
    EXPECT_EQ(heap.rfind("[Heap Status]\r\nTotal Addr Space:  ", 0), 0u);
    EXPECT_EQ(heap.find("[Global"), std::string::npos);
}

TEST(SystemReport, RedactionRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Theme=Aluminum", "Theme=Aluminum"},
        {"QXRemoteIntermediateServerPassword=x", "QXRemoteIntermediateServerPassword=***"},
        {"ExtServerPass=x", "ExtServerPass=***"},
        {"MARQPlannerDBProxyLogin=x", "MARQPlannerDBProxyLogin=***"},
        {"GITHUB_TOKEN=abc", "GITHUB_TOKEN=***"},
        {"aws_secret_access_key=abc", "aws_secret_access_key=***"},
        {"Shortcut1=abc", "Shortcut1=***"},
        {"Shortcut2=abc", "Shortcut2=abc"},
        {"Pass%77ord=abc", "Pass%77ord=***"},
        {"MYSQL_PWD=abc", "MYSQL_PWD=***"},
        {"db_pw=abc", "db_pw=***"},
        {"upload[sig]=abc", "upload[sig]=***"},
        {"[Passwords]\r\nA=1\r\nApiKey=2\r\n", "[Passwords]\r\nA=1\r\nApiKey=***\r\n"},
        {"no equals sign password", "no equals sign password"},
        // Lines end as the options reader ends them, and keep their breaks.
        {"A=1\rProxy_Password=x\rB=2\r\n", "A=1\rProxy_Password=***\rB=2\r\n"},
        {"Key=1\n\r\nLogin=2", "Key=***\n\r\nLogin=***"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactSecretLines(c.in), c.out) << c.in;
}

TEST(ProcessList, TwoInstancesAndMasks) {
    // Two sleeping children, ended with the test however it ends, and with
    // the test program if that is killed.
    struct TSleepers {
        pid_t Pids[2] = {-1, -1};
        TSleepers() {
            const pid_t parent = ::getpid();
            for (pid_t& p : Pids) {
                // Returns once the child is "sleep": the pipe closes at its exec.
                int exec[2];
                if (::pipe2(exec, O_CLOEXEC) != 0) return;
                p = ::fork();
                if (p == 0) {
                    testsupport::EndWithParent(parent);
                    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                ::close(exec[1]);
                char c;
                while (::read(exec[0], &c, 1) < 0 && errno == EINTR) {}
                ::close(exec[0]);
            }
        }
        ~TSleepers() {
            for (pid_t p : Pids)
                if (p > 0) {
                    ::kill(p, SIGTERM);
                    ::waitpid(p, nullptr, 0);
                }
        }
    } sleepers;
    const pid_t(&kids)[2] = sleepers.Pids;
    for (pid_t k : kids) ASSERT_GT(k, 0);
    TStringList list;
    ASSERT_TRUE(FindProcesses(&list, "SLEEP"));
    std::vector<int> pids;
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.Get(i), "sleep");
        pids.push_back(ProcessIdOf(list, i));
    }
    for (pid_t k : kids) EXPECT_NE(std::find(pids.begin(), pids.end(), int(k)), pids.end());
    ASSERT_TRUE(FindProcesses(&list, "test_desktop_sh*"));
    bool self = false;
    for (int i = 0; i < list.Count(); ++i) self |= ProcessIdOf(list, i) == int(::getpid());
    EXPECT_TRUE(self);
    EXPECT_FALSE(FindProcesses(nullptr, ""));
    TStringList all;
    GetProcessList(all);
    EXPECT_GE(all.Count(), 3);
    // Sorted: the instances of one program stand together.
    std::vector<int> sleeps;
    for (int i = 0; i < all.Count(); ++i)
        if (all.Get(i) == "sleep") sleeps.push_back(i);
    ASSERT_GE(sleeps.size(), 2u);
    EXPECT_EQ(sleeps.back() - sleeps.front() + 1, int(sleeps.size()));
}
