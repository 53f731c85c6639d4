/*
 * Drives the PAD checking panel as a user would, with actions, header clicks and keys, and reads
 * back its list, log and saved layout. The fixture starts the application, installs the dispatcher
 * and counts the panel's callbacks; a run takes its profile from Values when the started callback
 * fires. Results come from a worker thread, so tests must keep the event loop turning until
 * Finished changes. Further tests cover stopping and closing during a run, the layout text, the
 * caption rules and the modal page of a single issue.
 */
#include <filesystem>
// The Check PAD panel with its real check thread and the shipped rules, on
// the offscreen platform with the GUI dispatcher, so the thread's callbacks
// arrive through the event loop as in the program.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QTextBlock>
#include <chrono>

#include "base/controls/unitGuiThread.h"
#include "base/unitStrUtils.h"
#include "desktop/engine/widgets/unitCheckPADFrame.h"
#include "desktop/engine/widgets/unitVirtualTreeHTMLRenderer.h"
#include "tests/desktop/engine/CheckPADFixture.h"
#include "tests/support/QtTestSupport.h"

namespace {

// The application the program's tests start (the renderer's too) ends after
// the last test.
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new qtsupport::AppEndEnvironment);

const std::string kBrokenPAD =
    std::string(MV_TESTDATA_DIR) + "/pad/14_vim-scripts__Flash-Live-Support-Agent-and-Chatroom.xml";

class CheckPADPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // The application comes first, as the dispatcher delivers through its event loop. A failed
        // assertion on the rules ends SetUp, and the test body is then not run.
        qtsupport::StartOffscreenApp();
        InstallGuiDispatcher();
        ASSERT_GT(ShippedRules().Count(), 0) << "rules not generated";
    }

    // A panel whose host fills the run from Values.
    std::unique_ptr<TfraCheckPAD> MakePanel() {
        auto panel = std::make_unique<TfraCheckPAD>();
        panel->resize(900, 520);
        // The setter wants a non-const pointer while the fixture shares one const rule set, hence
        // the cast; the panel gets a pointer, not a tree of its own.
        panel->SetCheckTemplate(const_cast<TDataList*>(&ShippedRules()));
        // The callbacks capture the fixture, so a panel must not outlive the test that made it.
        // Values is read when the run starts, which lets a test fill it at any time before that.
        panel->OnValidationStarted = [this](TfraCheckPAD*, TDataList*, TOptionsList* Profile,
                                            TStringList*) {
            ++Started;
            for (int i = 0; i < Values.Count(); ++i)
                Profile->SetItems(Values.Names(i), Values.Items(Values.Names(i)));
        };
        panel->OnValidationFinished = [this](TfraCheckPAD*) { ++Finished; };
        panel->OnError = [this](TfraCheckPAD*) { ++Errors; };
        return panel;
    }

    static std::string LogText(TfraCheckPAD& p) {
        return p.tbyrchedtlog->toPlainText().toStdString();
    }

    TOptionsList Values;
    int Started = 0, Finished = 0, Errors = 0;
};

TEST_F(CheckPADPanel, ValidatesARealPADFileAndListsSortsAndLogsTheIssues) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    Values = ReadPADFile(kBrokenPAD);
    ASSERT_GT(Values.Count(), 10);
    auto panel = MakePanel();
    panel->SetVisibleLog(true);
    panel->show();
    std::vector<std::string> hidden;
    // Only kind 3 is collected. These lines carry the raw issue records, which are checked further
    // down to reach the host without showing in the log.
    panel->OnGetLog = [&](const std::u16string& s, int kind, bool, bool&) {
        if (kind == 3) hidden.push_back(WideStringToUTF8(s));
    };
    ASSERT_TRUE(panel->IsReady());
    EXPECT_TRUE(panel->actValidate->isEnabled());
    panel->actValidate->trigger();
    // The actions switch within the trigger itself, before the event loop runs again, so a second
    // start can't slip in.
    EXPECT_FALSE(panel->actValidate->isEnabled());
    EXPECT_TRUE(panel->actCancel->isEnabled());
    // Waiting runs the event loop; without it the thread's callbacks would never arrive and
    // Finished would stay 0.
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return Finished == 1; }));
    EXPECT_EQ(Started, 1);
    EXPECT_EQ(Errors, 0);
    EXPECT_TRUE(panel->IsReady());
    EXPECT_TRUE(panel->actValidate->isEnabled());
    EXPECT_FALSE(panel->actCancel->isEnabled());

    // The issues: the missing program name is one of the errors.
    TPADIssueList& issues = panel->IssueList();
    ASSERT_GT(issues.GetCount(), 3);
    TPADIssue* noName = nullptr;
    // Kind 2 is a critical error, 1 a warning and 0 a hint. The three counts are compared with the
    // summary in the log later on.
    int e = 0, w = 0, i = 0;
    for (int k = 0; k < issues.GetCount(); ++k) {
        TPADIssue* issue = issues.GetIssue(k);
        if (issue->FieldName == "Program_Info/Program_Name") noName = issue;
        e += issue->IssueKind == 2;
        w += issue->IssueKind == 1;
        i += issue->IssueKind == 0;
    }
    ASSERT_NE(noName, nullptr);
    EXPECT_EQ(noName->IssueKind, 2);
    ASSERT_EQ(panel->vtIssues->model()->rowCount(), issues.GetCount());
    ASSERT_FALSE(hidden.empty());  // kind-3 lines reach the host, not the log
    EXPECT_NE(hidden.front().find("Issue type="), std::string::npos);
    EXPECT_EQ(LogText(*panel).find("Issue type="), std::string::npos);

    // Sorted by kind, errors first; then by description and reversed.
    for (int r = 1; r < issues.GetCount(); ++r)
        EXPECT_GE(panel->IssueAtRow(r - 1)->IssueKind, panel->IssueAtRow(r)->IssueKind);
    // The click lands 20 pixels inside the section, away from its edge, where a press would resize
    // the column instead of sorting it.
    QTest::mouseClick(panel->vtIssues->header()->viewport(), Qt::LeftButton, {},
                      QPoint(panel->vtIssues->header()->sectionViewportPosition(3) + 20, 5));
    EXPECT_EQ(panel->SortColumn(), 3);
    EXPECT_TRUE(panel->SortAscending());
    for (int r = 1; r < issues.GetCount(); ++r)
        EXPECT_LE(panel->IssueAtRow(r - 1)->Description, panel->IssueAtRow(r)->Description);
    QTest::mouseClick(panel->vtIssues->header()->viewport(), Qt::LeftButton, {},
                      QPoint(panel->vtIssues->header()->sectionViewportPosition(3) + 20, 5));
    EXPECT_FALSE(panel->SortAscending());
    for (int r = 1; r < issues.GetCount(); ++r)
        EXPECT_GE(panel->IssueAtRow(r - 1)->Description, panel->IssueAtRow(r)->Description);
    // Back to the order by kind, because the rows used below are looked up in this order.
    panel->SortBy(0, true);

    // The caption column: the editor's caption with its kind, the
    // description escaped so that it shows literally.
    auto* model = panel->vtIssues->model();
    // Sorting moves issues between rows, so the row is found by comparing pointers rather than
    // remembered.
    int noNameRow = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (panel->IssueAtRow(r) == noName) noNameRow = r;
    const QString caption = model->index(noNameRow, 1).data(HTMLTextRole).toString();
    EXPECT_TRUE(caption.startsWith("Critical error in ")) << caption.toStdString();
    // A slash would mean that the raw field path was shown instead of the editor's caption.
    EXPECT_FALSE(caption.contains("/")) << caption.toStdString();
    EXPECT_GE(panel->MeasureRow(noNameRow), 18);

    // Hints: the kind, the field, the description's hint.
    EXPECT_EQ(model->index(noNameRow, 0).data(Qt::ToolTipRole).toString(), "Error");
    EXPECT_EQ(model->index(noNameRow, 1).data(Qt::ToolTipRole).toString(),
              "Program_Info/Program_Name");

    // A screen reader reads the list and each issue's kind, field and
    // description; the log is named too.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel->vtIssues);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->text(QAccessible::Name).isEmpty());
    QStringList names;
    for (int k = 0; k < list->childCount(); ++k)
        if (QAccessibleInterface* cell = list->child(k)) names << cell->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("Error"));
    EXPECT_TRUE(names.contains(caption)) << caption.toStdString();
    EXPECT_TRUE(names.contains(QString::fromStdU16String(noName->Description)));
    QAccessibleInterface* logBox = QAccessible::queryAccessibleInterface(panel->tbyrchedtlog);
    ASSERT_NE(logBox, nullptr);
    EXPECT_FALSE(logBox->text(QAccessible::Name).isEmpty());

    // The summary: counts in the log, in navy.
    const std::string log = LogText(*panel);
    EXPECT_NE(log.find("All Done!"), std::string::npos);
    EXPECT_NE(log.find("Critical issues found: " + std::to_string(e)), std::string::npos);
    EXPECT_NE(log.find("Warnings: " + std::to_string(w)), std::string::npos);
    EXPECT_NE(log.find("Hints: " + std::to_string(i)), std::string::npos);
    EXPECT_NE(log.find("There are critical issues."), std::string::npos);
    EXPECT_NE(log.find("You can double-click the issue reports"), std::string::npos);
    const QTextBlock last = panel->tbyrchedtlog->document()->lastBlock();
    // The summary is the last thing written, so the colour is read from the last block of the log.
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 128));

    // Focus reports the issue; typing finds a field.
    TPADIssue* focused = nullptr;
    panel->OnIssueFocused = [&](TfraCheckPAD*, TPADIssue* issue) { focused = issue; };
    panel->FocusIssue(noName);
    EXPECT_EQ(focused, noName);
    EXPECT_TRUE(panel->acteditissue->isEnabled());
    // The focus moves to the last row first, so that getting back to the issue depends on the
    // typed text, which is lower case while the field name isn't.
    panel->vtIssues->setCurrentIndex(model->index(model->rowCount() - 1, 0));
    QTest::keyClicks(panel->vtIssues, "program_info/program_n");
    EXPECT_EQ(focused, noName);

    // Opening an ordinary issue goes to the host.
    TPADIssue* opened = nullptr;
    panel->OnIssueDblClick = [&](TfraCheckPAD*, TPADIssue* issue) { opened = issue; };
    QTest::keyClick(panel->vtIssues, Qt::Key_Return);
    EXPECT_EQ(opened, noName);

    QTest::qWait(50);
    qtsupport::SaveScreen(panel.get(), "check_pad_panel");

    // A second run replaces the issues of the first.
    const int count = issues.GetCount();
    panel->actValidate->trigger();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return Finished == 2; }));
    // The profile is unchanged, so the count must be too; keeping the issues of the first run
    // would raise it.
    EXPECT_EQ(issues.GetCount(), count);
}

TEST_F(CheckPADPanel, StopAndCloseDuringARun) {
    Values = ReadPADFile(kBrokenPAD);
    auto panel = MakePanel();
    panel->SetVisibleLog(true);
    // Stop right after the start: the run ends early, does not count as
    // completed and says so.
    panel->OnValidationStarted = [this, &panel](TfraCheckPAD*, TDataList*, TOptionsList* Profile,
                                                TStringList*) {
        ++Started;
        for (int i = 0; i < Values.Count(); ++i)
            Profile->SetItems(Values.Names(i), Values.Items(Values.Names(i)));
        // The cancel comes from inside the started callback, so the request is there before the
        // run has produced a result.
        panel->actCancel->trigger();
    };
    panel->actValidate->trigger();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return Finished == 1; }));
    EXPECT_TRUE(panel->IsCanceled());
    // A stopped run still reports that it finished, which is what ends the wait above, and reports
    // an error as well.
    EXPECT_EQ(Errors, 1);
    EXPECT_NE(LogText(*panel).find("Validation failed!"), std::string::npos);
    EXPECT_EQ(LogText(*panel).find("All Done!"), std::string::npos);
    EXPECT_TRUE(panel->IsReady());

    // Closing while the thread works: the panel goes at once, no callback
    // reaches it afterwards and nothing hangs.
    for (int delayMs : {0, 20, 60}) {
        // The three delays let the close fall at different stages of the run, from right after the
        // start to some way into the rules.
        auto running = MakePanel();
        running->actValidate->trigger();
        QTest::qWait(delayMs);
        const auto t0 = std::chrono::steady_clock::now();
        // Destroying the panel has to end its thread too, and within the deadline, or closing the
        // window would hang the program.
        running.reset();
        EXPECT_TRUE(testsupport::EndedWithinDeadline(t0)) << "after " << delayMs << " ms";
        // The event loop runs once more, so that a callback still queued for the destroyed panel
        // would show itself here.
        QTest::qWait(20);
    }
}

TEST_F(CheckPADPanel, LayoutTextRoundTripsAndSkipsBadEntries) {
    auto panel = MakePanel();
    panel->show();
    const auto encode = [](const std::string& text) { return Base64EncodeString(text); };
    // Column 1 descending; column 2 shown at position 1 is hidden.
    panel->SetLayout(encode("vtOrder=1,-3,2,4\r\nvtWidth=24,24,300,500\r\nvtSort=-2\r\n"));
    QHeaderView* header = panel->vtIssues->header();
    EXPECT_EQ(panel->SortColumn(), 1);
    EXPECT_FALSE(panel->SortAscending());
    EXPECT_EQ(header->logicalIndex(1), 2);
    EXPECT_TRUE(header->isSectionHidden(2));
    // Widths follow the order shown, not the column number: logical column 1 stands third, so it
    // gets the third width, 300.
    EXPECT_EQ(header->sectionSize(1), 300);

    const std::string saved = panel->Layout();
    auto other = MakePanel();
    other->show();
    other->SetLayout(saved);
    // Saving, loading and saving again must give identical text, hidden column and sort direction
    // included.
    EXPECT_EQ(other->Layout(), saved);
    TOptionsList decoded;
    decoded.SetText(Base64DecodeString(saved));
    EXPECT_EQ(decoded.Items("vtSort"), "-2");
    EXPECT_EQ(decoded.Items("vtOrder"), "1,-3,2,4");

    // Entries that name no column are skipped; the rest still applies.
    auto damaged = MakePanel();
    damaged->show();
    // With four columns, 99, -7 and a sort by 40 name nothing and are skipped, while 1 and 4 still
    // count. The HTMLForm entry belongs to another window, yet it must be kept and written back.
    damaged->SetLayout(
        encode("vtOrder=1,99,-7,4\r\nvtWidth=24,999999,5,400\r\nvtSort=40\r\n"
               "HTMLForm=State:SC L:x T:10 W:700 H:550\r\n"));
    EXPECT_EQ(damaged->SortColumn(), 0);  // the sort entry named no column
    EXPECT_EQ(damaged->vtIssues->header()->count(), 4);
    EXPECT_EQ(damaged->vtIssues->header()->logicalIndex(3), 3);
    EXPECT_NE(Base64DecodeString(damaged->Layout()).find("HTMLForm=State:SC"), std::string::npos);
    // Not Base64 at all: nothing changes.
    damaged->SetLayout("%%%%");
    EXPECT_EQ(damaged->SortColumn(), 0);
}

TEST(CheckPADTexts, SummaryAndCaptions) {
    EXPECT_EQ(CheckPADSummaryText("English", 0), u"All Done!");
    EXPECT_EQ(CheckPADSummaryText("Russian", 0), u"Задачи завершены!");
    EXPECT_EQ(CheckPADSummaryText("russian", 1), u"Validation failed!");
    // A number without a message gives empty text, below the range as well as above it.
    EXPECT_EQ(CheckPADSummaryText("English", 11), u"");
    EXPECT_EQ(CheckPADSummaryText("English", -1), u"");

    TOptionsList captions;
    // The caption of a field is stored under a path built around the field name.
    captions.SetItems("PADFields~Program_Info/Program_Name~ProfileEditor~Caption", "Program name");
    TMultiOptions aliases;
    TOptionsList* section = aliases.AddItem2("Program_Info/Program_Version");
    // The part before the bar is the path an issue can name; the part after it is the caption to
    // show.
    section->SetItems("Varilex/ALT_Program_Version/General_1|Version (site A)", "2.0");
    TPADIssue issue;
    issue.FieldName = "Program_Info/Program_Name";
    // The order of lookup is the issue's own caption, the editor's caption for the field, the
    // alias, and last the bare field name. Each step below takes away or changes what decided the
    // one before.
    EXPECT_EQ(IssueCaptionText(issue, captions, aliases), "Program name");
    issue.IssueCaption = "Own caption";
    EXPECT_EQ(IssueCaptionText(issue, captions, aliases), "Own caption");
    issue.IssueCaption.clear();
    // The alias is stored in mixed case and must be found from lower case.
    issue.FieldName = "varilex/alt_program_version/general_1";
    EXPECT_EQ(IssueCaptionText(issue, captions, aliases), "Version (site A)");
    issue.FieldName = "Company_Info/Company_Name";
    EXPECT_EQ(IssueCaptionText(issue, captions, aliases), "Company_Info/Company_Name");
}

}  // namespace

namespace {

// The "Diff list" view of an issue with its own page (the one panel test
// that starts the web engine).
TEST(CheckPADDiffList, OpensTheIssuePageModally) {
    // QtWebEngine reads this when it starts, so it has to be set before any page is created. Its
    // sandbox can't start in some environments, for instance as root.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // Qt wants this attribute set before the application object is created, so it stands ahead of
    // StartOffscreenApp.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qtsupport::StartOffscreenApp();
    InstallGuiDispatcher();
    TfraCheckPAD panel;
    panel.resize(700, 300);
    panel.show();
    auto issue = std::make_unique<TPADIssue>();
    issue->IssueKind = 1;
    issue->FieldName = "Program_Info/Program_Version";
    issue->Description = u"The version differs from the one on the <b>site</b>";
    // This value makes opening the issue show its own page instead of calling the host, as the
    // last check confirms.
    issue->DblClickAction = 1;
    issue->HTML =
        "<html><body style='font-family:DejaVu Sans;font-size:13px'><p id='v'>Profile: 2.1 "
        "&mdash; site: 2.0</p><table border=1 cellspacing=0 cellpadding=3><tr><th>Field</th>"
        "<th>Profile</th><th>Site</th></tr><tr><td>Program_Version</td><td>2.1</td>"
        "<td style='background:#fffbdf'>2.0</td></tr></table></body></html>";
    // The list takes ownership and the local pointer is empty afterwards, so the issue is used
    // through the returned pointer.
    TPADIssue* added = static_cast<TPADIssue*>(panel.IssueList().Add(std::move(issue)));
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(panel.vtIssues->model()->rowCount(), 1);
    // The description shows literally, brackets and all.
    EXPECT_EQ(panel.vtIssues->model()->index(0, 3).data(HTMLTextRole).toString(),
              "The version differs from the one on the &lt;b&gt;site&lt;/b&gt;");

    bool hostCalled = false;
    panel.OnIssueDblClick = [&](TfraCheckPAD*, TPADIssue*) { hostCalled = true; };
    QString caption, label, page;
    qtsupport::ModalResponder responder;
    // The answer is prepared before the window exists, because the key press below doesn't return
    // until the modal window has closed.
    responder.Then([&](QWidget* w) {
        auto* view = dynamic_cast<TfrmHTMLView*>(w);
        // A failed assertion here leaves only the lambda, not the test, so the checks after the
        // key press still run on empty strings.
        ASSERT_NE(view, nullptr);
        caption = view->windowTitle();
        label = view->lDescription->text();
        QVariant v;
        // Reading an element by script shows that the page was really loaded, not just that a
        // window opened.
        view->embdwbmain->RunScript("document.getElementById('v').textContent", &v);
        page = v.toString();
        QTest::qWait(300);  // the page paints once the window shows
        qtsupport::SaveScreen(view, "check_pad_diff_list");
        view->Buttons()[0]->click();
    });
    panel.FocusIssue(added);
    QTest::keyClick(panel.vtIssues, Qt::Key_Return);
    EXPECT_EQ(responder.Answered(), 1);
    EXPECT_EQ(caption, "Diff list");
    // The label gets the description unescaped, unlike the list cell, where the brackets had to be
    // escaped to show literally.
    EXPECT_EQ(label.toStdString(), "The version differs from the one on the <b>site</b>");
    EXPECT_EQ(page, QString::fromUtf8("Profile: 2.1 \u2014 site: 2.0"));
    EXPECT_EQ(panel.DiffWindow()->ChosenButton, "Close");
    EXPECT_FALSE(hostCalled);
}

}  // namespace
