#include "desktop/shell/unitMainBlock.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/controls/unitGuiThread.h"
#include "base/controls/unitStdMessages.h"
#include "base/unitExceptions.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitStartup.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/dialogs/unitDlgCheckListBox.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/editors/profile/unitProfileEditor.h"
#include "desktop/shell/unitAbout.h"
#include "desktop/shell/unitBugReport.h"
#include "desktop/shell/unitDlgOptions.h"
#include "desktop/shell/unitFraDownloadSites.h"
#include "desktop/shell/unitListInput.h"
#include "desktop/shell/unitProductManFrame.h"
#include "desktop/shell/unitThemedCoreUI.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point t0) {
    return std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
}

// One line for the terminal: the dialog's line breaks become blanks.
std::string OneLine(std::string Text) {
    for (char& c : Text)
        if (c == '\r' || c == '\n') c = ' ';
    return Text;
}

// SIGTERM, SIGINT and SIGHUP close the main window as the Exit command does
// (placements and configuration saved); the handler only writes a byte that
// the loop reads.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

// Installed before the start-up, so that a stop during it (a question on
// screen, an update check under way) ends the program in order too.
void OnStopSignals(QObject* Owner, std::function<void()> Stop) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, Owner);
    QObject::connect(notifier, &QSocketNotifier::activated, Owner, [Stop] {
        char b;
        [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], &b, 1);
        Stop();
    });
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

// Scripted runs (tests, demonstrations) name the buttons to press, in order,
// in MERVANTIS_AUTO_ANSWERS ("Continue with Mervantis (not recommended)|OK"):
// each modal dialog that shows one of them gets it pressed.
void InstallAutoAnswers(QObject* Owner) {
    const char* env = std::getenv("MERVANTIS_AUTO_ANSWERS");
    if (!env || !*env) return;
    auto answers = std::make_shared<QStringList>(QString::fromUtf8(env).split('|'));
    auto last = std::make_shared<QPointer<QWidget>>();
    auto* timer = new QTimer(Owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, Owner, [answers, last, timer] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == *last || !w->isVisible() || answers->isEmpty()) return;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (QString(b->text()).remove('&') != answers->front()) continue;
            *last = w;
            std::fprintf(stderr, "Mervantis: answered \"%s\"\n",
                         answers->front().toUtf8().constData());
            answers->pop_front();
            if (answers->isEmpty()) timer->stop();
            b->click();
            return;
        }
    });
    timer->start();
}

}  // namespace

TMervantisApplication::TMervantisApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool DeliverCatching(const std::function<bool()>& Deliver) {
    try {
        return Deliver();
    } catch (const std::exception& e) {
        OnApplicationException(e.what());
    } catch (...) {
        OnApplicationException("Unknown exception");
    }
    return false;
}

bool TMervantisApplication::notify(QObject* receiver, QEvent* event) {
    return DeliverCatching([&] { return QApplication::notify(receiver, event); });
}

TMainBlock::TMainBlock() = default;

TMainBlock::~TMainBlock() {
    Finish();
}

void TMainBlock::InstallHooks() {
    InstallGuiDispatcher();
    InstallThemedCoreUI();
    // The start-up's last message explains a failed start on the terminal.
    TCoreUIHooks h = CoreUI();
    auto show = h.ShowCustom;
    h.ShowCustom = [this, show](const std::string& Title, const std::string& Message,
                                TUIMessageKind Kind, const std::string& Buttons,
                                const std::string& Close, const std::string& Focused) {
        FLastMessage = Message;
        return show(Title, Message, Kind, Buttons, Close, Focused);
    };
    auto ask = h.AskServerAvailable;
    h.AskServerAvailable = [this, ask](TServerQuestion Kind, const std::string& Message) {
        FLastMessage = Message;
        return ask(Kind, Message);
    };
    // The includes form holds what the editors' forms share; it exists before
    // the first of them and goes again when the start-up fails.
    auto create = h.CreateSharedForms;
    auto free = h.FreeSharedForms;
    h.CreateSharedForms = [create] {
        CreateIncludesForm();
        create();
    };
    h.FreeSharedForms = [free] {
        free();
        FreeIncludesForm();
    };
    SetCoreUIHooks(h);
}

void TMainBlock::PlugIn() {
    TfrmMain* form = FMain.get();
    form->SetBugReport([] { DoBugReport(false); });
    EngineProblemReporter() = [] { DoBugReport(false); };
    form->SetPreferences([] { ShowPreferences(); });
    form->SetAbout([form] {
        TfrmAbout about(form);
        about.exec();
    });

    auto* products = new TfraProductMan();
    products->SetLinkActions({form->actSitesBrowseAll, form->actSitesPADOnly,
                              form->actSitesReciprocal, form->actSitesPaidOnly,
                              form->actSitesDisabledOnly, form->actSitesFAQ});
    TProductManLinks links;
    links.actImport = products->actImport;
    links.actExport = products->actExport;
    links.actUpload = products->actUpload;
    links.actCreateCompany = products->actCreateCompany;
    links.actCreateProduct = products->actCreateProduct;
    links.actClone = products->actClone;
    links.actValidateProduct = products->actValidateProduct;
    links.CurrentEdit = [products] { return products->EditButtonTarget(); };
    links.actSubmissionService = products->actSubmissionService;
    links.CurrentDelete = [products] { return products->DeleteButtonTarget(); };
    links.OnCreate = [products] { products->OnCreate(); };
    links.Refresh = [products] { products->actRefresh->trigger(); };
    links.ShowStatus = [products](const std::string& Text) { products->ShowStatus(Text); };
    links.OnProfileChanged = [products] {
        if (ActiveProfile)
            products->ListModel()->SetActiveProfile(ActiveProfile->ActiveCompanyUIN,
                                                    ActiveProfile->ActiveProductUIN);
    };
    form->SetProductManager(products, links);
    // Its keys work on every tab of the window, not only while it shows.
    products->SetShortcutHost(form);

    auto* sites = new TfraDownloadSites();
    form->SetDownloadSites(sites, {[sites] { sites->ShowHome(); },
                                   [sites](const std::string& URL) { sites->Navigate(URL); }});
}

int TMainBlock::Start() {
    QApplication::setApplicationName("Mervantis");
    InstallHooks();
    if (ShowNotice && ShowDeprecationNotice()) return 0;
    ResetDataFolders();
    ResetFormPlacementsRestored();
    InstallShippedData();
    const auto t0 = TClock::now();
    const int started = CoreInitialization();
    CoreStartupMs = MsSince(t0);
    if (started != StartupOK) return started;
    FCoreStarted = true;
    const auto t1 = TClock::now();
    FMain = std::make_unique<TfrmMain>();
    FMain->OnFirstPaint = [this, t1] { FirstPaintMs = MsSince(t1); };
    if (OpenURL) {
        FMain->OpenURL = OpenURL;
        TfrmAbout::SetLinkOpener(OpenURL);
        TEmbeddedBrowser::SetOutsideOpener(OpenURL);
    }
    PlugIn();
    QApplication::processEvents();
    // Shared by the editors for the program's life.
    CreateCheckListDialog();
    CreateListInputDialog();
    QApplication::processEvents();
    FMain->show();
    QApplication::processEvents();
    return -1;
}

void TMainBlock::Finish() {
    if (FMain) {
        FMain->FormClose();
        FMain.reset();
    }
    FreeListInputDialog();
    FreeCheckListDialog();
    if (FCoreStarted) {
        FCoreStarted = false;
        CoreFinalization();
        FreeIncludesForm();
    }
}

int MervantisMain(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    SetCommandLineParams(argc, argv);
    // The browser engine refuses to start its sandbox for root and ends the
    // program. Its pages are the program's own and the sites index, shown
    // with scripts off, so as root it runs without the sandbox, once said.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::fprintf(stderr,
                     "Mervantis: running as root: the embedded browser runs without its sandbox "
                     "(it shows only the program's own pages and the sites index, scripts off)\n");
    }
    // The download-sites browser shares the program's drawing contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TMervantisApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Mervantis");
    QApplication::setWindowIcon(QIcon::fromTheme("mervantis"));
    QObject owner;
    InstallAutoAnswers(&owner);
    TMainBlock block;
    bool stopped = false;
    OnStopSignals(&owner, [&block, &stopped] {
        stopped = true;
        // A question on screen is closed as if the user closed it; the main
        // window closes as with Exit; every loop then returns.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        if (TfrmMain* form = block.frmMain()) form->close();
        QApplication::exit(0);
    });
    const int result = block.Start();
    if (result >= 0) {
        if (result != 0)
            std::fprintf(stderr, "Mervantis could not start: %s\n",
                         block.LastMessage().empty() ? "see the log in the data folder"
                                                     : OneLine(block.LastMessage()).c_str());
        return result;
    }
    QApplication::setQuitOnLastWindowClosed(true);
    // A stop that came during the start-up: the loop would wait for a window
    // that is already closed.
    const int code = stopped || !block.frmMain()->isVisible() ? 0 : QApplication::exec();
    block.Finish();
    return code;
}
