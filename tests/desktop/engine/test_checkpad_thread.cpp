#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CheckPADFixture.h"
#include "desktop/engine/unitTmlScriptExtension.h"
#include "tests/support/Deadline.h"
#include "tests/support/Locales.h"
#include "tests/support/TempFolder.h"

namespace {

// A small rules tree: "PADCheck" and fields, each running a program.
struct TRules {
    TDataList Tree;
    void Text(const std::string& Path, const std::string& Value) {
        Tree.ItemByPath(Path, '~', true)->SetAsString(Value);
    }
    void Program(const std::string& Node, const std::string& Body) {
        Text(Node, "");
        Text(Node + "~Script~Text", "begin TemplateText := ''; " + Body + " end.");
    }
    void Field(const std::string& Name, const std::string& Body) {
        Program("PADFields~" + Name, Body);
    }
    void Flag(const std::string& Name, const std::string& Key, bool Value) {
        Tree.ItemByPath("PADFields~" + Name + "~Script~" + Key, '~', true)->SetAsBoolean(Value);
    }
};

// A program statement that prints one issue row.
std::string Row(const std::string& Field, const std::string& DescriptionExpr) {
    return "WriteStream('[Issue]'#13#10'IssueKind=1'#13#10'FieldName=" + Field +
           "'#13#10'Description=' + " + DescriptionExpr + " + #13#10);";
}

std::vector<std::string> Fields(const TCheckRun& Run) {
    std::vector<std::string> f;
    for (const auto& x : Run.Findings) f.push_back(x.Field + ":" + x.Description);
    return f;
}

TEST(CheckPADThread, FieldListSkippedFieldsAndProgress) {
    TRules r;
    r.Program("PADCheck", Row("~PADCheck", "'p'"));
    r.Field("A", Row("A", "VarsList.Items['A']"));
    r.Field("B", Row("B", "'never'"));
    r.Flag("B", "isPADCheckEnabled", false);
    r.Field("C", Row("C", "VarsList.Items['intLanguage'] + VarsList.Items['intIsMervantis']"));
    TCheckRun run(r.Tree);
    run.Thread.Language = "German";
    run.Thread.SetVariable("intIsMervantis", true);
    run.Values.SetItems("A", "a-value");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(Fields(run), (std::vector<std::string>{"~PADCheck:p", "A:a-value", "C:GermanTRUE"}));
    // The skipped field reports no progress.
    EXPECT_EQ(run.Progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {4, 4}}));
    EXPECT_TRUE(run.Thread.Completed());

    // One field still runs the profile-wide check first; a Stop made while
    // idle does not touch the next run.
    run.Thread.Cancel();
    TStringList one;
    one.Add("C");
    ASSERT_TRUE(run.Run(&one));
    EXPECT_EQ(Fields(run), (std::vector<std::string>{"~PADCheck:p", "C:GermanTRUE"}));
    EXPECT_EQ(run.Progress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_TRUE(run.Thread.Completed());
}

// The rules see every value whole, however long: a fault far into a 1 MB
// value is still found where it is.
TEST(CheckPADThread, LongValuesReachTheRulesWhole) {
    TRules r;
    r.Program("PADCheck", "");
    r.Field("A", Row("A",
                     "IntToStr(Length(VarsList.Items['A'])) + ' ' + "
                     "IntToStr(Pos(Chr(1), VarsList.Items['A']))"));
    TCheckRun run(r.Tree);
    std::string value(1 << 20, 'x');
    value[900000] = '\x01';
    run.Values.SetItems("A", value);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(Fields(run), (std::vector<std::string>{"A:1048576 900001"}));
}

TEST(CheckPADThread, AlternativesAndCancelFromATemplate) {
    TRules r;
    r.Program("PADCheck", "");
    // The row for the field itself takes the alternative's name; the row
    // for another field keeps its own. The first alternative asks to stop.
    r.Field("A",
            Row("A", "VarsList.Items['A'] + '/' + VarsList.Items['intAlternativeProcessing']") +
                Row("Other", "'o'") +
                " if VarsList.Items['A'] = 'x' then VarsList.Items['intIsCancelled'] := "
                "'TRUE';");
    r.Field("B", Row("B", "VarsList.Items['A']"));
    TCheckRun run(r.Tree);
    TOptionsList* alts = run.Thread.FieldAlternatives()->AddItem2("A");
    alts->AddValue("P/ALT_A/General_1|Alternative #1", "x");
    alts->AddValue("P/ALT_A/General_2|Alternative #2", "y");
    run.Values.SetItems("A", "own");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(Fields(run),
              (std::vector<std::string>{"A:own/FALSE", "Other:o", "P/ALT_A/General_1:x/TRUE",
                                        "Other:o", "P/ALT_A/General_2:y/TRUE", "Other:o"}));
    EXPECT_TRUE(run.Thread.Cancelled());
    EXPECT_FALSE(run.Thread.Completed());

    // Without the stop, the next field sees the field's own value again.
    r.Field("A", Row("A", "VarsList.Items['A']"));
    TCheckRun run2(r.Tree);
    run2.Thread.FieldAlternatives()->AddItem2("A")->AddValue("P/ALT_A/General_1|Alt", "x");
    run2.Values.SetItems("A", "own");
    ASSERT_TRUE(run2.Run());
    EXPECT_EQ(Fields(run2), (std::vector<std::string>{"A:own", "P/ALT_A/General_1:x", "B:own"}));
    // Alternatives skipped when the field asks for it.
    r.Flag("A", "SkipAlternativesProcessing", true);
    TCheckRun run3(r.Tree);
    run3.Thread.FieldAlternatives()->AddItem2("A")->AddValue("P/ALT_A/General_1|Alt", "x");
    run3.Values.SetItems("A", "own");
    ASSERT_TRUE(run3.Run());
    EXPECT_EQ(Fields(run3), (std::vector<std::string>{"A:own", "B:own"}));
}

TEST(CheckPADThread, EngineFailures) {
    TRules r;
    r.Text("PADCheck", "");
    r.Text("PADCheck~Script~Text", "begin x := ; end.");
    r.Field("A", Row("A", "'a'"));
    TCheckRun run(r.Tree);
    std::vector<std::pair<int, std::string>> log;
    run.Thread.OnLog = [&](const std::u16string& s, int32_t k, bool) {
        log.push_back({k, std::string(s.begin(), s.end())});
    };
    ASSERT_TRUE(run.Run());
    ASSERT_EQ(run.Findings.size(), 1u);
    EXPECT_EQ(run.Findings[0].Field, "~PADCheck");
    EXPECT_EQ(run.Findings[0].Kind, 2);
    EXPECT_EQ(run.Findings[0].Description, CheckPADEngineFailureText);
    EXPECT_FALSE(run.Thread.Completed());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].first, 1);
    EXPECT_NE(log[0].second.find("Compiler report an error"), std::string::npos);
    EXPECT_EQ(log[1].first, 3);

    // A failing field ends the loop with its own failure row.
    r.Program("PADCheck", "");
    r.Text("PADFields~A~Script~Text", "begin RaiseException(erCustomError, 'boom'); end.");
    r.Field("B", Row("B", "'b'"));
    TCheckRun run2(r.Tree);
    ASSERT_TRUE(run2.Run());
    EXPECT_EQ(Fields(run2),
              (std::vector<std::string>{"~PADFields~A:" + std::string(CheckPADEngineFailureText)}));
}

// A secret is known by its name in any letter case, by ASCII rules also
// under the Turkish locale (whose C library keeps "I" from "i").
TEST(CheckPADThread, SecretsAreMaskedAndTheDumpIsPrivate) {
    TRules r;
    r.Program("PADCheck", "");
    r.Field("A",
            "VarsList.Items['intDumpMessages'] := 'TRUE'; Log('key ' + "
            "VarsList.Items['Velocast/Pin'], 0, true); " +
                Row("A", "'the key is ' + VarsList.Items['Velocast/Pin']"));
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        TCheckRun run(r.Tree);
        run.Thread.SetSecretFields({"VELOCAST/PIN"});
        const std::string dir = ::testing::TempDir() + "/checkpad_dump";
        std::filesystem::remove_all(dir);
        run.Thread.DumpFolder = dir;
        std::vector<std::string> log;
        run.Thread.OnLog = [&](const std::u16string& s, int32_t, bool) {
            log.push_back(std::string(s.begin(), s.end()));
        };
        run.Values.SetItems("Velocast/Pin", "hunter2");
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(Fields(run), (std::vector<std::string>{"A:the key is ***"}));
        EXPECT_EQ(log, (std::vector<std::string>{"key ***"}));
        struct stat st {};
        ASSERT_EQ(::stat(run.Thread.DumpFileName().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(run.Thread.DumpFileName());
        std::stringstream dump;
        dump << in.rdbuf();
        EXPECT_NE(dump.str().find("the key is ***"), std::string::npos);
        EXPECT_EQ(dump.str().find("hunter2"), std::string::npos);
    }
}

// A dump whose rewrite fails half-way (a full disk, here the file-size
// limit) leaves the previous dump whole; a link planted at its name is
// replaced, not written through.
TEST(CheckPADThread, TheDumpIsReplacedWholeOrNotAtAll) {
    TRules r;
    r.Program("PADCheck", "");
    r.Field("A", "VarsList.Items['intDumpMessages'] := 'TRUE'; " +
                     Row("A", "VarsList.Items['A']"));
    TCheckRun run(r.Tree);
    testsupport::TTempFolder tmp("dump");
    run.Thread.DumpFolder = tmp.Path + "dump";
    run.Values.SetItems("A", "short");
    ASSERT_TRUE(run.Run());
    const std::string name = run.Thread.DumpFileName();
    auto read = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string first = read(name);
    ASSERT_NE(first.find("short"), std::string::npos);

    run.Values.SetItems("A", std::string(20000, 'x'));
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit small = was;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    run.Run();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(read(name), first);

    std::filesystem::remove(name);
    std::ofstream(tmp.Path + "elsewhere") << "kept";
    std::filesystem::create_symlink(tmp.Path + "elsewhere", name);
    run.Values.SetItems("A", "again");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(read(tmp.Path + "elsewhere"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(name));
    EXPECT_NE(read(name).find("again"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path + "dump"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"checkpad.dump"});
}

// ---- the GUI thread's side, through a real Qt event loop ----------------------

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        auto* a = new QCoreApplication(argc, argv);
        return a;
    }();
    return *app;
}

class CheckPADEventLoop : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication& app = App();
        SetMainThreadId();
        SetMainThreadDispatcher([&app](const std::function<void()>& call) {
            if (QThread::currentThread() == app.thread())
                call();
            else
                QMetaObject::invokeMethod(&app, call, Qt::BlockingQueuedConnection);
        });
    }
    void TearDown() override { SetMainThreadDispatcher(nullptr); }

    // Runs the loop until OnDone quits it (or a time-out fails the test).
    void Loop(TCheckPADThread& T) {
        T.OnDone = [&](TCheckPADThread*) {
            EXPECT_TRUE(IsMainThread());
            App().quit();
        };
        // Its own timer, gone with the loop: it never ends a later test's loop.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] {
            ADD_FAILURE() << "the run did not end";
            App().quit();
        });
        deadline.start(testsupport::kEventDeadlineMs);
        App().exec();
    }
};

TEST_F(CheckPADEventLoop, RowsProgressAndLogReachTheGUIThread) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    TCheckPADThread t;
    t.SetCheckTemplate(&ShippedRules());
    TOptionsList values =
        ReadPADFile(std::string(MV_TESTDATA_DIR) + "/pad/18_pponec__jworksheet.xml");
    t.OnPrepare = [&](TCheckPADThread*, TDataList* rules, TOptionsList* profile, TStringList*) {
        EXPECT_TRUE(IsMainThread());
        EXPECT_NE(rules->FindByPath("PADFields", "~"), nullptr);
        profile->Assign(values);
    };
    std::vector<std::pair<int, int>> progress;
    t.OnProgress = [&](TCheckPADThread*, int32_t p, int32_t m) {
        EXPECT_TRUE(IsMainThread());
        progress.push_back({p, m});
    };
    std::vector<std::string> errors;
    t.OnIssues = [&](TCheckPADThread*, TMultiOptions* rows) {
        EXPECT_TRUE(IsMainThread());
        for (int i = 0; i < rows->Count(); ++i)
            if (rows->Items(i)->Items("IssueKind") == "2")
                errors.push_back(rows->Items(i)->Items("FieldName"));
    };
    ASSERT_EQ(t.Start(nullptr), 0);
    EXPECT_EQ(t.Start(nullptr), 1);  // a run is going on
    Loop(t);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().first, 1);
    // Fields left out of the check (the editor's virtual fields close the
    // list) report no progress, so the last step may stop short of the end.
    EXPECT_LE(progress.back().first, progress.back().second);
    EXPECT_GT(progress.back().first, progress.back().second / 2);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(errors, (std::vector<std::string>{"Program_Descriptions/English/Char_Desc_250",
                                                "Program_Descriptions/English/Char_Desc_450"}));
    EXPECT_TRUE(t.Completed());
    EXPECT_TRUE(t.IsIdle());

    // Log lines of the templates, in the GUI thread with their kind.
    TRules r;
    r.Program("PADCheck", "Log('checking', 2, true);");
    t.SetCheckTemplate(&r.Tree);
    t.OnPrepare = nullptr;
    std::vector<std::string> log;
    t.OnLog = [&](const std::u16string& s, int32_t k, bool nl) {
        EXPECT_TRUE(IsMainThread());
        log.push_back(std::string(s.begin(), s.end()) + "/" + std::to_string(k) + (nl ? "+" : ""));
    };
    ASSERT_EQ(t.Start(nullptr), 0);
    Loop(t);
    EXPECT_EQ(log, (std::vector<std::string>{"checking/2+"}));
}

// Stop takes effect in a looping script and while a script waits for a
// server that never answers (for longer than the test waits).
TEST_F(CheckPADEventLoop, CancelStopsLoopsAndDownloads) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(::listen(server, 4), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/pad.xml";

    const std::string bodies[] = {
        "while true do TemplateText := TemplateText;",
        "TemplateText := HTTPDownload('" + url + "', rc, ec, " +
            std::to_string(2 * testsupport::kEventDeadlineMs) + ");",
    };
    for (const auto& body : bodies) {
        TRules r;
        r.Program("PADCheck", "");
        r.Text("PADFields~A", "");
        r.Text("PADFields~A~Script~Text", "var rc, ec: integer; begin " + body + " end.");
        r.Field("B", Row("B", "'b'"));
        TCheckPADThread t;
        t.SetCheckTemplate(&r.Tree);
        std::vector<std::string> rows;
        t.OnIssues = [&](TCheckPADThread*, TMultiOptions* m) {
            for (int i = 0; i < m->Count(); ++i) rows.push_back(m->Items(i)->Items("FieldName"));
        };
        QTimer::singleShot(300, [&] { t.Cancel(); });
        ASSERT_EQ(t.Start(nullptr), 0);
        Loop(t);
        EXPECT_TRUE(rows.empty()) << body;  // no failure row, no later field
        EXPECT_TRUE(t.Cancelled());
        EXPECT_FALSE(t.Completed());
    }
    ::close(server);
}

}  // namespace
