// The main window as the program starts it: the main block in-process
// against a real QXDBServer in a temporary home, the maker's services played
// by a fake HTTP server.
#ifdef MV_QXDBSERVER_EXE

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "base/controls/TBYTheme.h"
#include "base/controls/unitAppBusy.h"
#include "base/unitExceptions.h"
#include "base/unitInet.h"
#include "base/unitLog.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitStartup.h"
#include "desktop/editors/dialogs/unitDlgCheckListBox.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/shell/unitAbout.h"
#include "desktop/shell/unitDlgOptions.h"
#include "desktop/shell/unitFraDownloadSites.h"
#include "desktop/shell/unitListInput.h"
#include "desktop/shell/unitMainBlock.h"
#include "desktop/shell/unitMainRules.h"
#include "desktop/shell/unitProductManFrame.h"
#include "desktop/shell/unitThemedCoreUI.h"
#include "tests/support/ButtonNames.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/ShortcutClashes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TypedKeys.h"

namespace {

using testsupport::ReadWholeFile;

// Every text a dialog shows, for checking what was asked.
std::string DialogText(QWidget* w) {
    std::string s;
    for (QLabel* l : w->findChildren<QLabel*>()) s += l->text().toStdString() + "\n";
    return s;
}

void Press(QWidget* w, const QString& Caption) {
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text().remove('&') == Caption) return b->click();
    ADD_FAILURE() << "no button " << Caption.toStdString() << " in " << DialogText(w);
}

// Closes every modal window as a user who wants none of them would: an
// editor by its Cancel, a question by No or Cancel, a message by Close or
// OK, any other dialog by Escape. Each is shown to Look first.
class TModalCloser {
public:
    explicit TModalCloser(std::function<void(QWidget*)> Look = {}) : FLook(std::move(Look)) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start(10);
    }

private:
    static void Close(QWidget* w) {
        if (auto* editor = dynamic_cast<TdlgProfileEditor*>(w)) return editor->Cancel();
        for (const char* b : {"No", "Cancel", "Close", "OK"})
            for (QAbstractButton* button : w->findChildren<QAbstractButton*>())
                if (button->text().remove('&') == b && button->isVisible()) return button->click();
        if (auto* d = qobject_cast<QDialog*>(w)) return d->reject();
        w->close();
    }
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == FLast || !w->isVisible()) return;
        FLast = w;
        if (FLook) FLook(w);
        // Closed from the loop, not from inside this timer: closing may ask a
        // question, whose own loop this timer must see.
        QTimer::singleShot(0, w, [w] { Close(w); });
    }
    std::function<void(QWidget*)> FLook;
    QTimer FTimer;
    QPointer<QWidget> FLast;
};

class MainWindow : public ::testing::Test {
protected:
    testsupport::TServerProcess Server;
    // The download-sites index the sites tab opens.
    FakeHttpServer Sites{[](const FakeRequest& r) {
        if (r.uri == "/sites/")
            return FakeReply(FakeHttpServer::Response(
                200,
                "<html><body style='font-family:DejaVu Sans'><h2>Download sites</h2>"
                "<p>Softpedia &mdash; PAD-enabled</p></body></html>",
                "Content-Type: text/html; charset=utf-8\r\n"));
        return FakeReply(FakeHttpServer::Response(404, "missing"));
    }};
    std::unique_ptr<TMainBlock> Block;
    std::string SavedHome, SavedData, SavedConfig;

    void SetUp() override {
        SavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        SavedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        SavedConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        Server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
        ASSERT_TRUE(Server.Start()) << Server.Output();
        // The desktop lives in the server's home, as for a user running both.
        ::setenv("HOME", Server.Root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (Server.Root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (Server.Root + "/config").c_str(), 1);
        ResetDataFolders();
    }
    void TearDown() override {
        Block.reset();
        ResetCoreUIHooks();
        ::setenv("HOME", SavedHome.c_str(), 1);
        ::setenv("XDG_DATA_HOME", SavedData.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", SavedConfig.c_str(), 1);
        ResetDataFolders();
        InitLogs(std::getenv("MV_TEST_LOGS"));
    }
    std::string UserData() const { return Server.Root + "/data/Mervantis/"; }
    // Options the user has before the start ("name=value" lines).
    void WriteOptions(const std::string& File, const std::string& Lines) {
        testsupport::CreatePrivateFolders(std::filesystem::path(File).parent_path());
        std::ofstream(File, std::ios::binary) << Lines;
    }
    void WriteConfig(const std::string& Lines) {
        WriteOptions(UserData() + "Data/config.dat", Lines);
    }
    // A stamp that keeps the update check quiet.
    static std::string Checked(double DaysAgo) {
        return "Update Last Checked=" + FormatUpdateStamp(Now() - DaysAgo) + "\r\n";
    }
    // What the window opens in the browser (nothing, unless a test says).
    std::function<bool(const std::string&)> OpenURL = [](const std::string&) { return false; };
    TfrmMain* StartMain() {
        // The sites tab never leaves the machine.
        const std::string config = UserData() + "Data/config.dat";
        if (ReadWholeFile(config).find("Sites Repository=") == std::string::npos)
            WriteOptions(config, ReadWholeFile(config) +
                                     "Sites Repository=" + Sites.Url("/sites/") + "\r\n");
        Block = std::make_unique<TMainBlock>();
        Block->ShowNotice = false;
        Block->OpenURL = OpenURL;
        EXPECT_EQ(Block->Start(), -1) << Block->LastMessage();
        TfrmMain* f = Block->frmMain();
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_TRUE(qtsupport::WaitUntil([f] { return f->Activated(); }));
        }
        return f;
    }
    void Finish() { Block->Finish(); }
};

}  // namespace

TEST_F(MainWindow, OpensMaximisedOnTheProductManagerInTheStoredLook) {
    WriteConfig(Checked(0) + "Theme=Tristan\r\n");
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    // The stored look and the product's user agent are in force.
    EXPECT_EQ(CurrentTBXThemeName(), "Tristan");
    EXPECT_EQ(InetAgentName().rfind("Mervantis ( V2.0 Build " + AppBuild + " ", 0), 0u)
        << InetAgentName();
    EXPECT_EQ(f->windowTitle(), "Mervantis");
    ASSERT_EQ(f->PageControl->GetPageCount(), 2);
    EXPECT_EQ(f->PageControl->GetPage(0)->TabCaption(), "Product Manager");
    EXPECT_EQ(f->PageControl->GetPage(1)->TabCaption(), "Download Sites Database");
    EXPECT_EQ(f->PageControl->ActiveTab(), f->tsProductMan);
    EXPECT_TRUE(f->isMaximized());
    EXPECT_TRUE(CompanyList->Index.GetItemByID("Sample_Company"));
    qtsupport::SaveScreen(f, "main_window");
    // The window in each look the program offers.
    for (const char* theme : {"Default", "Aluminum", "Tristan"}) {
        ApplyThemeByName(theme);
        QApplication::processEvents();
        EXPECT_EQ(CurrentTBXThemeName(), theme);
        qtsupport::SaveScreen(f, QString("main_window_theme_") + theme);
    }
    ApplyThemeByName("Aluminum");
}

TEST_F(MainWindow, MenusListTheirCommandsInOrderWithTheirPictures) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    const std::vector<std::pair<QMenu*, std::vector<QString>>> menus = {
        {f->mnFile,
         {"Create", "Edit", "Delete", "", "Import...", "Export...", "", "Upload", "Clone",
          "Validate...", "", "Check for updates", "", "Exit"}},
        {f->mnOptions, {"Preferences"}},
        {f->mnTools, {"Backup User Info", "Restore User Info", "", "Submit"}},
        {f->mnHelp, {"Help Topics", "", "Bug Report...", "", "About Mervantis"}},
    };
    for (const auto& [menu, items] : menus) {
        std::vector<QString> seen;
        for (QAction* a : menu->actions()) seen.push_back(QString(a->text()).remove('&'));
        EXPECT_EQ(seen, items) << menu->title().toStdString();
        menu->popup(f->mapToGlobal(QPoint(10, 20)));
        EXPECT_TRUE(qtsupport::WaitUntil([m = menu] { return m->isVisible(); }));
        qtsupport::SaveScreen(menu, "main_window_menu_" + menu->title().remove('&').toLower());
        menu->hide();
    }
    EXPECT_EQ(f->mnCreate->actions().size(), 2);
    EXPECT_TRUE(f->actBugReport->isEnabled());
    EXPECT_TRUE(f->actOptions->isEnabled());
    EXPECT_TRUE(f->actAbout->isEnabled());
    // The menu items show the shared small pictures.
    for (QAction* a : {f->actAbout, f->actCheckForUpdates, f->actHelpTopics, f->mnExit,
                       f->mnCreate->menuAction()})
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
    // Shown menus keep no placement of their own.
    Finish();
    const std::string config = ReadWholeFile(UserData() + "Data/config.dat");
    EXPECT_NE(config.find("Window_frmMain="), std::string::npos);
    EXPECT_EQ(config.find("Window_mnFile"), std::string::npos) << "menus are no windows";
}

// The shared forms and dialogs the editors use exist for the program's life.
TEST_F(MainWindow, SharedEditorFormsLiveAsLongAsTheProgram) {
    WriteConfig(Checked(0));
    ASSERT_NE(StartMain(), nullptr);
    EXPECT_NE(frmIncludes, nullptr);
    EXPECT_NE(dlgCheckListBox, nullptr);
    EXPECT_NE(dlgListInput, nullptr);
    Finish();
    EXPECT_EQ(frmIncludes, nullptr);
    EXPECT_EQ(dlgCheckListBox, nullptr);
    EXPECT_EQ(dlgListInput, nullptr);
}

// The product manager fills its tab with the publisher's companies; the
// commands it carries out are in the menus, the editor's stay disabled.
TEST_F(MainWindow, MenusCarryTheProductManagersCommands) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    auto* products = dynamic_cast<TfraProductMan*>(f->fraProductMan);
    ASSERT_NE(products, nullptr);
    EXPECT_EQ(products->parentWidget(), f->tsProductMan);
    EXPECT_TRUE(products->FindNode("Sample_Company", pmnCompany).isValid());
    EXPECT_TRUE(f->mnTools->actions().contains(products->actSubmissionService));
    products->SelectCompanyNode("Sample_Company", true);
    f->mnFilePopup();
    EXPECT_TRUE(f->mnDelete->isEnabled());
    EXPECT_TRUE(f->mnEdit->isEnabled());
    EXPECT_TRUE(f->mnCreate->actions().contains(products->actCreateCompany));
    EXPECT_TRUE(f->mnFile->actions().contains(products->actClone));
    // Validate... sits in the File menu too: the product manager's own
    // action, enabled with a product selected.
    EXPECT_TRUE(f->mnFile->actions().contains(products->actValidateProduct));
    EXPECT_FALSE(products->actValidateProduct->isEnabled());
    EXPECT_FALSE(f->mnUpload->isEnabled());
    // The site actions are the task pane's links.
    EXPECT_TRUE(f->actSitesFAQ->isEnabled());
}

TEST_F(MainWindow, PreferencesAndAboutOpenFromTheirMenus) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    qtsupport::ModalResponder answer;
    bool preferences = false, about = false;
    answer.Then([&](QWidget* w) {
        preferences = dynamic_cast<TdlgOptions*>(w) != nullptr;
        qtsupport::SaveScreen(w, "main_preferences");
        Press(w, "Cancel");
    });
    f->actOptions->trigger();
    answer.Then([&](QWidget* w) {
        about = dynamic_cast<TfrmAbout*>(w) != nullptr;
        qtsupport::SaveScreen(w, "main_about");
        Press(w, "OK");
    });
    f->actAbout->trigger();
    EXPECT_TRUE(preferences);
    EXPECT_TRUE(about);
}

// A command of the main window opens its dialog, and an Escape typed as it
// takes the focus closes it.
TEST_F(MainWindow, AnEscapeTypedAsADialogTakesTheFocusClosesIt) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    const struct {
        const char* Name;
        QAction* Action;
    } cases[] = {{"Preferences", f->actOptions}, {"About", f->actAbout}};
    for (const auto& c : cases) {
        qtsupport::TTypistAtDialog typist("\x1b", [](QWidget* w) { return w != nullptr; });
        c.Action->trigger();
        EXPECT_GT(typist.Seen, 0) << c.Name;
        EXPECT_FALSE(typist.GaveUp) << c.Name << ": the Escape never reached the dialog";
    }
}

TEST_F(MainWindow, SitesTabBrowsesTheIndexSite) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    auto* sites = dynamic_cast<TfraDownloadSites*>(f->fraDownloadSites);
    ASSERT_NE(sites, nullptr);
    EXPECT_EQ(sites->parentWidget(), f->tsSites);
    f->PageControl->SetActiveTab(f->tsSites);
    EXPECT_TRUE(qtsupport::WaitUntil(
        [&] {
            return sites->Browser->url().toString().toStdString() == Sites.Url("/sites/") &&
                   !sites->actStop->isEnabled();
        },
        15000));
    qtsupport::SaveScreen(f, "main_download_sites");
}

TEST_F(MainWindow, OfflineStartKeepsTheFocusOnTheProductManager) {
    // Nothing answers at the sites address: the hidden sites tab shows its
    // failure, and its Retry must not take the focus from the shown tab.
    const int closed = testsupport::FreeLoopbackPort();
    WriteConfig(Checked(0) + "Sites Repository=http://127.0.0.1:" + std::to_string(closed) +
                "/sites/\r\n");
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    auto* sites = dynamic_cast<TfraDownloadSites*>(f->fraDownloadSites);
    ASSERT_NE(sites, nullptr);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return !sites->panFailed->isHidden(); }));
    QApplication::processEvents();
    ASSERT_EQ(f->PageControl->ActiveTab(), f->tsProductMan);
    QWidget* focus = f->focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_NE(focus, sites->btnRetry);
    EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
    // On its own tab the failure offers Retry to the keys.
    f->PageControl->SetActiveTab(f->tsSites);
    QApplication::processEvents();
    EXPECT_TRUE(sites->btnRetry->isVisible());
}

// Every menu of the main window has its Alt-letter, and the File menu shows
// Edit's key beside it.
TEST_F(MainWindow, EveryMenuHasItsKeyAndEditShowsF4) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    std::set<QChar> letters;
    for (QMenu* menu : {f->mnFile, f->mnOptions, f->mnTools, f->mnHelp}) {
        const QString title = menu->title();
        const qsizetype amp = title.indexOf('&');
        ASSERT_TRUE(amp >= 0 && amp + 1 < title.size()) << title.toStdString();
        EXPECT_TRUE(letters.insert(title.at(amp + 1).toLower()).second) << title.toStdString();
    }
    EXPECT_TRUE(f->mnFile->actions().contains(f->mnEdit));
    EXPECT_EQ(f->mnEdit->shortcut(), QKeySequence(Qt::Key_F4));
}

// The main window is centred on the screen ("SC"): at the next start it has
// its size back, centred again; a placement of its own ("D") is restored
// where it was.
TEST_F(MainWindow, RestoresItsPlacementAtTheNextStart) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    f->showNormal();
    f->setGeometry(60, 50, 700, 500);
    EXPECT_TRUE(qtsupport::WaitUntil([f] { return !f->isMaximized(); }));
    EXPECT_TRUE(qtsupport::WaitUntil([f] { return f->geometry() == QRect(60, 50, 700, 500); }));
    Finish();
    const std::string config = ReadWholeFile(UserData() + "Data/config.dat");
    EXPECT_NE(config.find("Window_frmMain=State:SC L:60 T:50 W:700 H:500"), std::string::npos)
        << config;

    f = StartMain();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isMaximized());
    const QRect screen = f->screen()->geometry();
    EXPECT_EQ(f->geometry(), QRect(screen.x() + (screen.width() - 700) / 2,
                                   screen.y() + (screen.height() - 500) / 2, 700, 500));
    Finish();

    WriteConfig(Checked(0) + "Window_frmMain=State:D L:40 T:30 W:640 H:480\r\n");
    f = StartMain();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->isMaximized());
    EXPECT_EQ(f->geometry(), QRect(40, 30, 640, 480));
}

// The version file of the update server, served with the build it names.
struct TVersionServer {
    std::string Build;
    FakeHttpServer Http{[this](const FakeRequest& r) {
        if (r.uri == "/mv_ver.dat")
            return FakeReply(
                FakeHttpServer::Response(200, "Name=Mervantis\r\nBuild=" + Build + "\r\n"));
        return FakeReply(FakeHttpServer::Response(404, "no"));
    }};
    int Count(const std::string& Uri) const {
        int n = 0;
        for (const FakeRequest& r : Http.Requests()) n += r.uri == Uri;
        return n;
    }
};

TEST_F(MainWindow, UpdateCheckRunsFromThreeDaysOnAndOffersOnlyANewerBuild) {
    struct TCase {
        double DaysOld;
        int BuildOffset;  // to the running build
        bool Checked, Offered;
    };
    const TCase cases[] = {
        {2, +1, false, false}, {3, +1, true, true}, {3, 0, true, false}, {3, -1, true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.DaysOld) + " days, build " + std::to_string(c.BuildOffset));
        TVersionServer versions;
        versions.Build = std::to_string(BuildNumberValue(BuildNumber()) + c.BuildOffset);
        WriteConfig(Checked(c.DaysOld) + "Update_Server=" + versions.Http.Url("") + "\r\n");
        std::string asked;
        qtsupport::ModalResponder answer;
        if (c.Offered)
            answer.Then([&](QWidget* w) {
                asked = DialogText(w);
                qtsupport::SaveScreen(w, "update_question");
                Press(w, "No");
            });
        std::string opened;
        OpenURL = [&](const std::string& u) { return opened = u, true; };
        TfrmMain* f = StartMain();
        ASSERT_NE(f, nullptr);
        if (c.Offered) {
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return !asked.empty(); }));
        }
        EXPECT_EQ(versions.Count("/mv_ver.dat"), c.Checked ? 1 : 0);
        EXPECT_EQ(asked.find("There is a newer build of Mervantis available.") != std::string::npos,
                  c.Offered)
            << asked;
        EXPECT_TRUE(opened.empty());  // "No" opens nothing
        const std::string stamp = MainOptions->Items("Update Last Checked");
        TDateTime when = 0;
        ASSERT_TRUE(TryStrToDateTime(stamp, when)) << stamp;
        EXPECT_EQ(Now() - when < 1, c.Checked) << stamp;
        Finish();
    }
}

TEST_F(MainWindow, RedirectedVersionFileIsOpenedOnlyAfterAskingAndAFailureKeepsTheStamp) {
    FakeHttpServer http([](const FakeRequest& r) {
        if (r.uri == "/mv_ver.dat")
            return FakeReply(
                FakeHttpServer::Response(302, "", "Location: /moved.html\r\n", "Found"));
        return FakeReply(FakeHttpServer::Response(200, "Build=999999\r\n"));
    });
    WriteConfig(Checked(5) + "Update_Server=" + http.Url("") + "\r\n");
    std::string asked;
    qtsupport::ModalResponder answer;
    answer.Then([&](QWidget* w) {
        asked = DialogText(w);
        Press(w, "Yes");
    });
    // The question comes at the first activation, within the start; the
    // address it names is what "Yes" opens.
    std::string opened;
    Block = std::make_unique<TMainBlock>();
    Block->ShowNotice = false;
    Block->OpenURL = [&](const std::string& u) { return opened = u, true; };
    ASSERT_EQ(Block->Start(), -1);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return !asked.empty(); }));
    EXPECT_NE(asked.find("moved"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("newer build"), std::string::npos);
    EXPECT_EQ(opened, http.Url("/moved.html"));
    Finish();

    // An unreachable update server: the error is shown and the stamp stays.
    const int closed = testsupport::FreeLoopbackPort();
    WriteConfig(Checked(5) + "Update_Server=http://127.0.0.1:" + std::to_string(closed) + "\r\n");
    std::string error;
    qtsupport::ModalResponder failure;
    failure.Then([&](QWidget* w) {
        error = DialogText(w);
        Press(w, "OK");
    });
    TfrmMain* g = StartMain();
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return !error.empty(); }));
    // It says what failed and where, and the failure waits a day.
    EXPECT_NE(error.find("Could not check for updates at 127.0.0.1: "), std::string::npos) << error;
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(closed) + "/mv_ver.dat"), std::string::npos)
        << error;
    TDateTime when = 0;
    ASSERT_TRUE(TryStrToDateTime(MainOptions->Items("Update Last Checked"), when));
    EXPECT_GT(Now() - when, 4.9);
    ASSERT_TRUE(TryStrToDateTime(MainOptions->Items("Update Last Failed"), when));
    EXPECT_LT(Now() - when, 0.01);
    EXPECT_FALSE(UpdateCheckDue(MainOptions->Items("Update Last Checked"), Now(),
                                MainOptions->Items("Update Last Failed")));
}

TEST_F(MainWindow, InstallationNoticeIsSentOnce) {
    FakeHttpServer stats(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "GIF89a")); });
    WriteConfig(Checked(0) + "Statistics_Server=" + stats.Url("") + "\r\n");
    WriteOptions(UserData() + "config.ins", "InstallationUIN=INST-7\r\n");
    auto notices = [&] {
        int n = 0;
        for (const FakeRequest& r : stats.Requests()) n += r.uri == "/images/img0INST-7.jpg";
        return n;
    };
    ASSERT_NE(StartMain(), nullptr);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return notices() == 1; }));
    Finish();
    EXPECT_NE(ReadWholeFile(UserData() + "config.ins").find("InstallationSuccessfull=TRUE"),
              std::string::npos);
    // The notice is decided at the first activation and sent on a thread
    // the window joins when it goes: after Finish a second one is counted.
    ASSERT_NE(StartMain(), nullptr);
    Finish();
    EXPECT_EQ(notices(), 1);
}

TEST_F(MainWindow, BackupThenRestoreBringsAProductBackAndCancelKeepsNoArchive) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    const std::string archive = Server.Root + "/profiles.qxbk";
    ASSERT_TRUE(f->BackupTo(archive));
    ASSERT_TRUE(std::filesystem::exists(archive));

    ASSERT_EQ(QXDBClass()->DeleteProductFromDB("Sample_Company", "Sample_Product"), 0);
    ASSERT_TRUE(QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false));
    ASSERT_EQ(ProductList->Index.GetItemByID("Sample_Product"), nullptr);

    // The sample company is still there: it is left as it is, unasked, and
    // the sample product comes back.
    ASSERT_TRUE(f->RestoreFrom(archive));
    EXPECT_NE(ProductList->Index.GetItemByID("Sample_Product"), nullptr);

    // Cancel in the progress window: no archive, an earlier one untouched.
    TCoreUIHooks h = CoreUI();
    auto progress = h.Progress;
    h.Progress = [progress](int64_t Done, int64_t Total) {
        dlgAppBusy()->btnCancel->click();
        return progress(Done, Total);
    };
    SetCoreUIHooks(h);
    const std::string before = ReadWholeFile(archive);
    EXPECT_FALSE(f->BackupTo(archive));
    EXPECT_EQ(ReadWholeFile(archive), before);
    EXPECT_FALSE(f->BackupTo(Server.Root + "/second.qxbk"));
    EXPECT_FALSE(std::filesystem::exists(Server.Root + "/second.qxbk"));
}

TEST_F(MainWindow, FailedStartFreesTheSharedFormsAndEndsWithoutAWindow) {
    Server.Stop();
    ASSERT_GE(Server.WaitExit(), 0);
    // With no server running the program falls back on the default port,
    // where another program may well listen: it is pointed at a port that
    // stays refused instead.
    testsupport::TRefusedLoopbackPort refused;
    WriteConfig("QXRemoteIntermediateServerPort=" + std::to_string(refused.Port()) + "\r\n");
    int created = 0, freed = 0;
    SharedFormsHooks() = {[&] { ++created; }, [&] { ++freed; }};
    std::string asked;
    qtsupport::ModalResponder answer;
    answer.Then([&](QWidget* w) {
        asked = DialogText(w);
        Press(w, "Cancel");
    });
    Block = std::make_unique<TMainBlock>();
    Block->ShowNotice = false;
    EXPECT_EQ(Block->Start(), StartupFailed);
    SharedFormsHooks() = {};
    EXPECT_EQ(Block->frmMain(), nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(frmIncludes, nullptr);
    EXPECT_NE(Block->LastMessage().find("Unable to connect"), std::string::npos)
        << Block->LastMessage() << asked;
}

// Opens every window and dialog the program opens from its menus, the
// product manager and the editors, and shows each to Look when it appears;
// each is then closed as the user would close it. The main window is shown
// with a company and with a product selected.
void VisitEveryWindow(TfrmMain* f, const std::function<void(QWidget*)>& Look) {
    auto* products = dynamic_cast<TfraProductMan*>(f->fraProductMan);
    ASSERT_NE(products, nullptr);
    std::vector<std::string> seen;
    const auto look = [&](QWidget* w) {
        seen.push_back(w->objectName().toStdString());
        Look(w);
    };
    TModalCloser closer(look);

    for (const char* row : {"Sample_Company", "Sample_Product"}) {
        if (std::string(row) == "Sample_Company")
            products->SelectCompanyNode(row, true);
        else
            ASSERT_TRUE(products->SelectProductNode(row, true));
        look(f);
        for (QAction* a : {products->actEditCompany, products->actEditProduct, products->actUpload,
                           products->actImport, products->actExport, products->actCreateCompany,
                           products->actCreateProduct, f->actOptions, f->actAbout, f->actBugReport,
                           f->actBackupUserInfo, f->actRestoreUserInfo})
            if (a->isEnabled()) {
                a->trigger();
                EXPECT_TRUE(
                    qtsupport::WaitUntil([] { return !QApplication::activeModalWidget(); }));
            }
    }
    for (const char* kind : {"dlgProfileEditor", "dlgOptions", "frmAbout", "dlgSaveUserInfo"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), std::string(kind)), seen.end())
            << kind << " among " << ::testing::PrintToString(seen);
}

// What Check finds wrong in each window VisitEveryWindow opens.
std::vector<std::string> FaultsOfEveryWindow(TfrmMain* f,
                                             std::vector<std::string> (*Check)(const QWidget*)) {
    std::vector<std::string> faults;
    VisitEveryWindow(f, [&](QWidget* w) {
        for (const std::string& fault : Check(w)) faults.push_back(fault);
    });
    return faults;
}

// None of those windows answers two things to one key.
TEST_F(MainWindow, NoWindowHasTwoThingsOnOneKey) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FaultsOfEveryWindow(f, qtsupport::ShortcutClashes), std::vector<std::string>{});
}

// In each of those windows a screen reader names every button by what it
// does: no two alike, and no "Close" but the window's own.
TEST_F(MainWindow, EveryButtonIsNamedForWhatItDoes) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FaultsOfEveryWindow(f, qtsupport::UnclearButtonNames), std::vector<std::string>{});
}

// Where a key goes: the focused control, else the window.
QWidget* FocusOr(QWidget* Window) {
    QWidget* w = QApplication::focusWidget();
    return w ? w : Window;
}

// The keyboard alone gets around the main window: Tab and Shift+Tab go
// through the tab strip, the task pane and the list and on (the list keeps
// no one), Ctrl+Tab and Ctrl+PgDn switch the tabs, and the product manager's
// keys work from wherever the focus is.
TEST_F(MainWindow, TabReachesEveryPaneAndTheKeysWorkEverywhere) {
    WriteConfig(Checked(0));
    TfrmMain* f = StartMain();
    ASSERT_NE(f, nullptr);
    auto* products = dynamic_cast<TfraProductMan*>(f->fraProductMan);
    ASSERT_NE(products, nullptr);
    ASSERT_TRUE(products->SelectProductNode("Sample_Product", true));
    QApplication::setActiveWindow(f);
    ASSERT_TRUE(qtsupport::WaitUntil([f] { return f->isActiveWindow(); }));
    products->vtList->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return products->vtList->hasFocus(); }));
    const QModelIndex selected = products->vtList->currentIndex();
    for (const bool back : {false, true}) {
        std::vector<QWidget*> visited;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(FocusOr(f), back ? Qt::Key_Backtab : Qt::Key_Tab,
                            back ? Qt::ShiftModifier : Qt::NoModifier);
            visited.push_back(QApplication::focusWidget());
            if (visited.back() == products->vtList) break;
        }
        const auto reached = [&](QWidget* w) {
            return std::find(visited.begin(), visited.end(), w) != visited.end();
        };
        EXPECT_TRUE(reached(products->vtTaskList)) << back;
        EXPECT_TRUE(reached(f->PageControl)) << back;
        EXPECT_EQ(visited.back(), products->vtList) << "Tab goes round to the list " << back;
        EXPECT_GT(visited.size(), 2u) << back;
        EXPECT_EQ(products->vtList->currentIndex(), selected) << "Tab moved the selection";
    }

    // The editors that the keys below open are cancelled.
    int created = 0;
    QObject::connect(products->actCreateCompany, &QAction::triggered, [&] { ++created; });
    QObject::connect(products->actCreateProduct, &QAction::triggered, [&] { ++created; });
    TModalCloser closer;
    // Insert creates from the tab strip as from the list.
    f->PageControl->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->PageControl->hasFocus(); }));
    QTest::keyClick(f->PageControl, Qt::Key_Insert);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return created == 1; }));

    struct Switch {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        TTBYTabSheet* expected;
    } switches[] = {
        {Qt::Key_Tab, Qt::ControlModifier, f->tsSites},
        {Qt::Key_Tab, Qt::ControlModifier, f->tsProductMan},
        {Qt::Key_PageDown, Qt::ControlModifier, f->tsSites},
        {Qt::Key_PageUp, Qt::ControlModifier, f->tsProductMan},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, f->tsSites},
    };
    // The editor has gone: the main window is the active one again.
    QApplication::setActiveWindow(f);
    products->vtList->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return products->vtList->hasFocus(); }));
    for (const Switch& s : switches) {
        QTest::keyClick(FocusOr(f), s.key, s.mods);
        EXPECT_EQ(f->PageControl->ActiveTab(), s.expected)
            << QKeySequence(s.key | s.mods).toString().toStdString();
    }
    // On the other tab the product manager's keys still work (from its tab
    // strip; a web page that has the focus keeps its own keys).
    ASSERT_EQ(f->PageControl->ActiveTab(), f->tsSites);
    f->PageControl->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return f->PageControl->hasFocus(); }));
    QTest::keyClick(f->PageControl, Qt::Key_Insert);
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return created == 2; }));
}

#endif  // MV_QXDBSERVER_EXE
