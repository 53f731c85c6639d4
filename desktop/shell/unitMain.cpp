/*
 * Builds and runs the program's main window: its actions, its menus and its two tabs. The window
 * starts with disabled actions and empty frames; the Set methods later attach the real frames and
 * callbacks and enable what depends on them. The first show runs FormShow, and the first
 * activation after it runs FormActivate, which restores window placements and starts the update
 * check and the installation notice when they are due. Calls into the attached parts go through
 * function objects that may be empty, so each is tested before use. Closing saves the window
 * placements once.
 */
#include "desktop/shell/unitMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <fstream>
#include <sstream>

#include "base/controls/TBYControls.h"
#include "base/controls/unitDownload.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitExceptions.h"
#include "base/unitInet.h"
#include "base/unitLog.h"
#include "base/unitMemoryStream.h"
#include "base/unitShellOpen.h"
#include "desktop/core/unitBackup.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "desktop/shell/unitMainRules.h"
#include "desktop/shell/unitThemedCoreUI.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The sites index pages of the six site actions.
struct TSiteAction {
    const char* Name;
    const char* Caption;
    const char* Hint;
    const char* Path;
};
// CreateActions pairs these entries by index with its own array of action pointers, so a new or
// moved entry must be matched there. Path is the part that SitesPageURL joins to the configured
// address.
constexpr TSiteAction SiteActions[] = {
    {"actSitesBrowseAll", "Browse all", "No filter", "/all/"},
    {"actSitesPADOnly", "PAD only", "Show only the PAD-enabled sites", "/pad/"},
    {"actSitesReciprocal", "Reciprocal", "Show only the sites that require a link back",
     "/reciprocal/"},
    {"actSitesPaidOnly", "Paid only",
     "Show only the sites that require a payment to publish your software", "/paid/"},
    {"actSitesDisabledOnly", "Disabled only",
     "Show the sites that have been hidden from the site index for some reason", "/disabled/"},
    {"actSitesFAQ", "FAQ", "Frequently Asked Questions about the site database", "/faq.html"},
};

const char* const UserInfoFilter = "User info archive (*.qxbk);;All files (*)";

std::string FolderOf(const QString& File) {
    return ExtractFilePath(File.toStdString());
}

bool PassiveTransfers() {
    // Without loaded options the answer is false, and so it is for a value other than "TRUE" in
    // whatever letter case.
    return MainOptions && SameText(MainOptions->Items("Passive FTP"), "TRUE");
}

}  // namespace

void OnApplicationException(const std::string& Message) {
    WriteExceptionLog("TfrmMain.OnApplicationException:");
    WriteExceptionLog(Message);
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmMain");
    setWindowTitle("Mervantis");
    // Wide enough for the task pane and both list columns ("Product
    // description" too), within the screen.
    QSize first(1024, 700);
    // Width and height are limited separately: on a screen with 1280 x 680 available, the window
    // becomes 1024 x 680.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        first = first.boundedTo(screen->availableGeometry().size());
    resize(first);
    setProperty("FormPosition", int(TFormPosition::ScreenCenter));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    OpenURL = [](const std::string& Target) { return OpenWebOrMailAddress(Target); };
    // The order matters: the menus take in the actions made first, and FormCreate hands out
    // pictures to actions and menus that must exist by then.
    CreateActions();
    CreateMenus();
    CreateTabs();
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // The notice thread is waited for before the window goes, so leaving the program can last as
    // long as that transfer. The hook is cleared because its function holds a pointer to this
    // window.
    if (FNotice.joinable()) FNotice.join();
    ProfileChangedHook = nullptr;
}

// The window becomes the parent of the action, which frees it with the window and lets
// AttachImages find it among the children. An Image of -1 means no picture, and an empty Hint
// leaves Qt's default tool tip.
QAction* TfrmMain::NewAction(const char* Name, const char* Caption, const char* Hint, int Image) {
    auto* a = new QAction(QString::fromUtf8(Caption), this);
    a->setObjectName(Name);
    if (Hint && *Hint) {
        a->setToolTip(QString::fromUtf8(Hint));
        a->setStatusTip(QString::fromUtf8(Hint));
    }
    // The index into the shared small image list, for when it is attached.
    a->setProperty("ImageIndex", Image);
    return a;
}

void TfrmMain::CreateActions() {
    actAbout = NewAction("actAbout", "&About Mervantis", "About Mervantis", 58);
    actHelpTopics = NewAction("actHelpTopics", "Help Topics", "", 35);
    actHelpTopics->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    actHelpContext = NewAction("actHelpContext", "Help Context", "", -1);
    // F1 without Shift, Ctrl or Alt, seen before any control of the window.
    actHelpContext->setShortcut(QKeySequence(Qt::Key_F1));
    actHelpContext->setShortcutContext(Qt::WindowShortcut);
    actCheckForUpdates = NewAction("actCheckForUpdates", "Check for updates", "", 73);
    actOptions = NewAction("actOptions", "Preferences", "", 16);
    actBackupUserInfo = NewAction("actBackupUserInfo", "Backup User Info", "Backup User Info", -1);
    actRestoreUserInfo =
        NewAction("actRestoreUserInfo", "Restore User Info", "Restore User Info", -1);
    actBugReport = NewAction("actBugReport", "Bug Report...", "Report a bug", 81);
    // Must stand in the same order as SiteActions, since the loop below joins the two by index:
    // entry 1, "actSitesPADOnly", goes into actSitesPADOnly.
    QAction** sites[] = {&actSitesBrowseAll, &actSitesPADOnly,      &actSitesReciprocal,
                         &actSitesPaidOnly,  &actSitesDisabledOnly, &actSitesFAQ};
    for (size_t i = 0; i < std::size(SiteActions); ++i) {
        const TSiteAction& s = SiteActions[i];
        *sites[i] = NewAction(s.Name, s.Caption, s.Hint, 73);
        const std::string path = s.Path;
        connect(*sites[i], &QAction::triggered, this, [this, path] { SiteAction(path); });
        (*sites[i])->setEnabled(false);  // until the download-sites frame is attached
    }
    // The user types on into the dialog an action opens without waiting for
    // it: the keys typed before it has the focus go into it.
    const auto run = [this](QAction* Action, void (TfrmMain::*Execute)()) {
        connect(Action, &QAction::triggered, this, [this, Execute] {
            const TTypeAhead typeAhead;
            (this->*Execute)();
        });
    };
    run(actAbout, &TfrmMain::actAboutExecute);
    run(actHelpTopics, &TfrmMain::actHelpTopicsExecute);
    run(actHelpContext, &TfrmMain::actHelpContextExecute);
    run(actCheckForUpdates, &TfrmMain::actCheckForUpdatesExecute);
    run(actOptions, &TfrmMain::acrPreferencesExecute);
    run(actBackupUserInfo, &TfrmMain::actBackupUserInfoExecute);
    run(actRestoreUserInfo, &TfrmMain::actRestoreUserInfoExecute);
    run(actBugReport, &TfrmMain::actBugReportExecute);
    // Enabled when the part that runs them is attached.
    actAbout->setEnabled(false);
    actOptions->setEnabled(false);
    actBugReport->setEnabled(false);
}

void TfrmMain::CreateMenus() {
    auto placeholder = [this](const char* Name, const char* Caption) {
        QAction* a = NewAction(Name, Caption, "", -1);
        a->setEnabled(false);
        return a;
    };
    mnFile = menuBar()->addMenu("&File");
    mnFile->setObjectName("mnFile");
    mnCreate = mnFile->addMenu("Create");
    mnCreate->setObjectName("mnCreate");
    mnCreate->menuAction()->setProperty("ImageIndex", 33);
    mnCreateCompany = placeholder("mnCreateCompany", "New Company");
    mnCreateProduct = placeholder("mnCreateProduct", "New Product");
    mnEdit = placeholder("mnEdit", "Edit");
    // Shown beside the item; the product manager's own shortcut runs the key.
    mnEdit->setShortcut(QKeySequence(Qt::Key_F4));
    mnEdit->setShortcutContext(Qt::WidgetShortcut);
    mnDelete = placeholder("mnDelete", "Delete");
    mnImport = placeholder("mnImport", "Import...");
    mnExport = placeholder("mnExport", "Export...");
    mnUpload = placeholder("mnUpload", "Upload");
    mnClone = placeholder("mnClone", "Clone");
    mnValidate = placeholder("mnValidate", "Validate...");
    mnSubmit = placeholder("mnSubmit", "Submit");
    mnExit = NewAction("mnExit", "Exit", "", 56);
    connect(mnExit, &QAction::triggered, this, [this] { mnExitClick(); });
    // Edit and Delete are brought up to date each time the menu is about to open, as their targets
    // can change between two openings.
    connect(mnFile, &QMenu::aboutToShow, this, [this] { mnFilePopup(); });

    mnOptions = menuBar()->addMenu("&Options");
    mnOptions->setObjectName("mnOptions");
    mnOptions->addAction(actOptions);

    mnTools = menuBar()->addMenu("&Tools");
    mnTools->setObjectName("mnTools");

    mnHelp = menuBar()->addMenu("&Help");
    mnHelp->setObjectName("mnHelp");
    mnHelp->addAction(actHelpTopics);
    mnHelp->addSeparator();
    mnHelp->addAction(actBugReport);
    mnHelp->addSeparator();
    mnHelp->addAction(actAbout);
    // This action is in no menu, so the window itself has to hold it for F1 to work.
    addAction(actHelpContext);
    // Fills the Create, File and Tools menus for the first time, so it has to come after the
    // placeholders and the menus are made.
    BindProductManActions();
}

// The File and Tools menus hold the product manager's own actions once it
// is attached, the disabled placeholders until then.
void TfrmMain::BindProductManActions() {
    // Chooses item by item, so a product manager that supplies only some of the actions leaves the
    // other placeholders in view.
    auto pick = [](QAction* Own, QAction* Placeholder) { return Own ? Own : Placeholder; };
    mnCreate->clear();
    mnCreate->addAction(pick(FProductMan.actCreateCompany, mnCreateCompany));
    mnCreate->addAction(pick(FProductMan.actCreateProduct, mnCreateProduct));
    // QMenu::clear deletes only actions that the menu itself owns, here the separators. The other
    // actions have other owners and survive, which is why the menus can be filled again on each
    // call.
    mnFile->clear();
    mnFile->addMenu(mnCreate);
    // Edit and Delete stay the window's own items even with a product manager attached;
    // mnFilePopup ties them to whichever action is current.
    mnFile->addAction(mnEdit);
    mnFile->addAction(mnDelete);
    mnFile->addSeparator();
    mnFile->addAction(pick(FProductMan.actImport, mnImport));
    mnFile->addAction(pick(FProductMan.actExport, mnExport));
    mnFile->addSeparator();
    mnFile->addAction(pick(FProductMan.actUpload, mnUpload));
    mnFile->addAction(pick(FProductMan.actClone, mnClone));
    mnFile->addAction(pick(FProductMan.actValidateProduct, mnValidate));
    mnFile->addSeparator();
    mnFile->addAction(actCheckForUpdates);
    mnFile->addSeparator();
    mnFile->addAction(mnExit);
    mnTools->clear();
    mnTools->addAction(actBackupUserInfo);
    mnTools->addAction(actRestoreUserInfo);
    mnTools->addSeparator();
    mnTools->addAction(pick(FProductMan.actSubmissionService, mnSubmit));
}

void TfrmMain::CreateTabs() {
    PageControl = new TTBYTabControl(this);
    PageControl->setObjectName("PageControl");
    // Makes one page with an empty panel that fills it, and stores the panel in Frame.
    // ReplaceFrame later finds that panel through the same pointer and swaps it for the real
    // frame.
    auto sheet = [this](const char* Name, const char* Caption, QWidget*& Frame,
                        const char* FrameName) {
        auto* page = new TTBYTabSheet();
        page->setObjectName(Name);
        page->SetTabControl(PageControl);
        // The position is taken from the page count after the page was given its control: with a
        // count of 2 the page goes to position 1.
        page->SetTabPosition(PageControl->GetPageCount() - 1);
        page->SetTabCaption(Caption);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        // An empty frame holds the place until the tab's own frame is attached.
        auto* frame = new TTBYPanel(page);
        frame->setObjectName(FrameName);
        layout->addWidget(frame);
        Frame = frame;
        return page;
    };
    tsProductMan = sheet("tsProductMan", "Product Manager", fraProductMan, "fraProductMan");
    tsSites = sheet("tsSites", "Download Sites Database", fraDownloadSites, "fraDownloadSites");
    PageControl->Loaded();
    PageControl->SetActiveTab(tsProductMan);
    // Ctrl+Tab and Ctrl+PgDn switch the tabs, and Tab reaches the strip.
    PageControl->SetWizardMode(false);
    PageControl->setAccessibleName("Main tabs");
    setCentralWidget(PageControl);
}

namespace {

void ReplaceFrame(TTBYTabSheet* Sheet, QWidget*& Slot, QWidget* Frame) {
    // A null frame keeps the placeholder. The test for the same frame matters too, because the
    // code below would otherwise delete the very widget it is putting in.
    if (!Frame || Frame == Slot) return;
    Frame->setParent(Sheet);
    // The layout hands back the place holder's item: it is ours to free.
    delete Sheet->layout()->replaceWidget(Slot, Frame);
    // The old widget goes only after the layout has let go of it. Pointers to it kept elsewhere
    // are invalid from here on; Slot is set to the new frame at once.
    delete Slot;
    Slot = Frame;
    // setParent hides a widget, so the frame has to be shown explicitly.
    Frame->show();
}

}  // namespace

void TfrmMain::SetProductManager(QWidget* Frame, const TProductManLinks& Links) {
    ReplaceFrame(tsProductMan, fraProductMan, Frame);
    // The links are stored before the menus are rebuilt, since BindProductManActions reads them.
    // They are taken over even when Frame is null and the old frame stays.
    FProductMan = Links;
    BindProductManActions();
}

void TfrmMain::SetDownloadSites(QWidget* Frame, const TDownloadSitesLinks& Links) {
    ReplaceFrame(tsSites, fraDownloadSites, Frame);
    FSites = Links;
    for (QAction* a : {actSitesBrowseAll, actSitesPADOnly, actSitesReciprocal, actSitesPaidOnly,
                       actSitesDisabledOnly, actSitesFAQ})
        a->setEnabled(bool(FSites.Navigate));
}

void TfrmMain::SetBugReport(std::function<void()> Run) {
    // An empty function detaches the report again and disables its action. SetPreferences and
    // SetAbout work the same way.
    FBugReport = std::move(Run);
    actBugReport->setEnabled(bool(FBugReport));
}

void TfrmMain::SetPreferences(std::function<void()> Run) {
    FPreferences = std::move(Run);
    actOptions->setEnabled(bool(FPreferences));
}

void TfrmMain::SetAbout(std::function<void()> Run) {
    FAbout = std::move(Run);
    actAbout->setEnabled(bool(FAbout));
}

// The menu items take their pictures from the shared small image list.
void TfrmMain::AttachImages() {
    if (!frmIncludes) return;
    const TImageList& list = frmIncludes->ilSmall;
    QList<QAction*> actions = findChildren<QAction*>();
    actions.append(mnCreate->menuAction());
    for (QAction* a : actions) {
        // An action without the property gives 0 from toInt with ok false. Without this check such
        // actions would all get the first picture of the list.
        bool ok = false;
        const int index = a->property("ImageIndex").toInt(&ok);
        if (ok && index >= 0 && index < list.Count() && !list.Images[size_t(index)].isNull())
            a->setIcon(QIcon(list.Images[size_t(index)]));
    }
}

void TfrmMain::FormCreate() {
    AttachImages();
    if (MainOptions) ApplyThemeByName(MainOptions->Items("Theme"));
    QApplication::setApplicationName(QString::fromStdString(AppName));
    QApplication::setApplicationDisplayName(QString::fromStdString(AppName));
    // Coming back to the program brings back the form that minimised it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) RestoreMinimizedForm();
    });
    // The hook looks at FProductMan when it is called and not now, so it can be set before the
    // product manager is attached and follows a later change of the links.
    ProfileChangedHook = [this] {
        if (FProductMan.OnProfileChanged) FProductMan.OnProfileChanged();
    };
}

void TfrmMain::FormShow() {
    if (MainOptions && ActiveProfile) {
        // Activation forgets a pair it cannot find; the stored choice stays
        // for the next start all the same.
        const std::string company = MainOptions->Items("Active Company");
        const std::string product = MainOptions->Items("Active Product");
        ActiveProfile->Activate("", "");
        MainOptions->SetItems("Active Company", company);
        MainOptions->SetItems("Active Product", product);
    }
    // Called after the activation above, so the product manager starts with the profile already
    // settled. The splash screen stays up until this is done.
    if (FProductMan.OnCreate) FProductMan.OnCreate();
    UIHideSplash();
}

void TfrmMain::FormActivate() {
    // Both changeEvent and the timer set in showEvent lead here, so the work below must run for
    // the first call only.
    if (!FFirstActivation) return;
    // Cleared before the work starts, because a dialog opened further down can change the
    // activation and bring the program back here.
    FFirstActivation = false;
    // Without a stored placement, under "Window_frmMain" for this window, the window starts
    // maximised. This is decided before the placements are restored.
    if (MainOptions && MainOptions->Items("Window_" + objectName().toStdString()).empty())
        setWindowState(windowState() | Qt::WindowMaximized);
    {
        TQtFormTargets forms;
        RestoreFormPlacements(forms.Targets());
    }
    if (MainOptions && UpdateCheckDue(MainOptions->Items("Update Last Checked"), Now(),
                                      MainOptions->Items("Update Last Failed")))
        actCheckForUpdatesExecute();
    SendInstallationNotice();
    if (FSites.ShowHome) FSites.ShowHome();
}

void TfrmMain::FormClose() {
    // A window can receive more than one close event; only the first one saves the placements.
    if (FClosed) return;
    FClosed = true;
    TQtFormTargets forms;
    SaveFormPlacements(forms.Targets());
}

void TfrmMain::SendInstallationNotice() {
    if (!InstallOptions || !MainOptions || !InstallationNoticeDue(*InstallOptions)) return;
    // The mark is set and saved before the notice goes out, and the outcome of the transfer does
    // not change it.
    InstallOptions->SetItems("InstallationSuccessfull", "TRUE");
    SaveInstallOptions();
    // Its answer is of no interest and a slow statistics host must not hold
    // the window up, so it goes out on a thread of its own.
    const std::string url =
        InstallationNoticeURL(*MainOptions, Trim(InstallOptions->Items("InstallationUIN")));
    // The address and the transfer mode are read here and passed on as values, so the sending
    // itself needs nothing from the options.
    const bool passive = PassiveTransfers();
    FNotice = SendStatisticsNotice(url, passive);
}

void TfrmMain::mnFilePopup() {
    // Makes a menu item mirror its twin in state and text and passes a click on to it. Without a
    // twin the item is disabled, keeps its last text and has no link.
    auto bind = [](QAction* Item, QAction* Twin, QMetaObject::Connection& Link) {
        Item->setEnabled(Twin && Twin->isEnabled());
        if (Twin) Item->setText(Twin->text());
        // The link from the previous opening is removed first. Otherwise each opening would add
        // one more, and after three openings a single click would trigger the twin three times.
        QObject::disconnect(Link);
        if (Twin) Link = connect(Item, &QAction::triggered, Twin, &QAction::trigger);
    };
    bind(mnEdit, FProductMan.CurrentEdit ? FProductMan.CurrentEdit() : nullptr, FEditLink);
    bind(mnDelete, FProductMan.CurrentDelete ? FProductMan.CurrentDelete() : nullptr, FDeleteLink);
}

void TfrmMain::actAboutExecute() {
    if (FAbout) FAbout();
}

void TfrmMain::actHelpTopicsExecute() {
    OpenHomePage();
}

void TfrmMain::actHelpContextExecute() {
    OpenHomePage();
}

void TfrmMain::acrPreferencesExecute() {
    if (FPreferences) FPreferences();
}

void TfrmMain::actBugReportExecute() {
    if (FBugReport) FBugReport();
}

void TfrmMain::mnExitClick() {
    close();
}

void TfrmMain::actCheckForUpdatesExecute() {
    if (!MainOptions) return;
    std::string url = VersionFileURL(*MainOptions);
    // The download can change url when it is redirected, so the address asked for is kept apart.
    // DecideUpdate compares the two, and the failure message names this one.
    const std::string requested = url;
    const std::string folder = GetDataPath(261);
    ForceDirectories(folder);
    const std::string file = folder + "mv_ver.dat";
    std::string error;
    const int32_t result =
        DownloadFileWithProgress(url, file, true, PassiveTransfers(), nullptr, error);
    if (result != 0) {
        // "Update Last Checked" stays as it was; the failure has a stamp of
        // its own, so the next try waits a day.
        MainOptions->SetItems("Update Last Failed", FormatUpdateStamp(Now()));
        ShowMessage(UpdateCheckFailedText(error, requested), "OK");
        return;
    }
    // Both stamps are written as soon as the download has succeeded, before the content is looked
    // at. Clearing the failure stamp ends the wait that an earlier failure caused.
    MainOptions->SetItems("Update Last Checked", FormatUpdateStamp(Now()));
    MainOptions->SetItems("Update Last Failed", "");
    // An exception while the file is read or judged ends the check without a message. The stamps
    // above are already set, so the check counts as done.
    try {
        const std::string text = LoadFileToString(file);
        // The text is in memory by now, so the file is removed whatever the decision turns out to
        // be.
        DeleteFile(file);
        switch (DecideUpdate(requested, url, text, AppBuild)) {
            case TUpdateOutcome::OfferRedirect:
                // The final address of a redirect came from the network: the
                // user sees it and decides.
                if (ShowConfirm(this,
                                "The update information has moved to:\r\n" + url +
                                    "\r\nOpen this address in the browser?",
                                "Yes", "No"))
                    OpenURL(url);
                break;
            case TUpdateOutcome::RefusedRedirect:
                // The address is masked before it goes into the log, and it is neither shown nor
                // opened.
                WriteExceptionLog("Update check: redirect to a non-web address ignored: " +
                                  MaskAddressForLog(url));
                break;
            case TUpdateOutcome::OfferUpgrade:
                if (ShowConfirm(this,
                                "There is a newer build of " + AppName +
                                    " available.\r\nUpgrade the program?",
                                "Yes", "No"))
                    OpenURL(UpgradeAddress(*MainOptions));
                break;
            case TUpdateOutcome::Nothing:
                break;
        }
    } catch (...) {}
}

void TfrmMain::actBackupUserInfoExecute() {
    const QString start = QString::fromStdString(
        FileDialogFolder({MainOptions ? MainOptions->Items("Backup_Path") : std::string(),
                          MainOptions ? MainOptions->Items("Restore_Path") : std::string()}));
    QFileDialog dlg(this, "Enter user info archive", start, UserInfoFilter);
    TTypeAhead::Welcome(&dlg);
    dlg.setObjectName("dlgSaveUserInfo");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    TAnswerGuard::GuardQuestionsOf(&dlg);  // "replace it?"
    // A name typed without an extension gets this one: "june" becomes "june.qxbk".
    dlg.setDefaultSuffix("qxbk");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    const QString file = dlg.selectedFiles().first();
    // The folder is remembered as soon as a file is chosen, so the next dialog proposes it even
    // when the backup itself fails.
    if (MainOptions) MainOptions->SetItems("Backup_Path", FolderOf(file));
    BackupTo(file.toStdString());
}

void TfrmMain::actRestoreUserInfoExecute() {
    // An archive is most often restored from where the last one was saved.
    const QString start = QString::fromStdString(
        FileDialogFolder({MainOptions ? MainOptions->Items("Restore_Path") : std::string(),
                          MainOptions ? MainOptions->Items("Backup_Path") : std::string()}));
    QFileDialog dlg(this, "Select user info archive", start, UserInfoFilter);
    TTypeAhead::Welcome(&dlg);
    dlg.setObjectName("dlgOpenUserInfo");
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setDefaultSuffix("qxbk");
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    const QString file = dlg.selectedFiles().first();
    if (MainOptions) MainOptions->SetItems("Restore_Path", FolderOf(file));
    RestoreFrom(file.toStdString());
}

bool TfrmMain::BackupTo(const std::string& FileName) {
    // The status line reports success only; a failure reaches the caller as false.
    if (!BackupUserInfo(FileName)) return false;
    if (FProductMan.ShowStatus) FProductMan.ShowStatus("Backup saved to " + FileName);
    return true;
}

bool TfrmMain::RestoreFrom(const std::string& FileName) {
    // The profile active before stays the active one: the refreshed list
    // selects a row, and a selected row would otherwise become active.
    const std::string company = ActiveProfile ? ActiveProfile->ActiveCompanyUIN : std::string();
    const std::string product = ActiveProfile ? ActiveProfile->ActiveProductUIN : std::string();
    std::string summary;
    const bool restored = RestoreUserInfo(FileName, &summary);
    // A restore cancelled or stopped part-way has written some profiles
    // whole: the list shows what the database holds either way. One that
    // wrote nothing (an unreadable archive) has no summary.
    if (!restored && summary.empty()) return false;
    // Refresh is preferred because it brings the visible list up to date as well. Without a
    // product manager only the cached list is reloaded, provided the database object exists.
    if (FProductMan.Refresh) {
        FProductMan.Refresh();
    } else if (QXDBClass()) {
        QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false);
    }
    if (MainOptions) {
        // The refresh may have stored another pair through its row selection, so the earlier pair
        // is written back before the activation below.
        MainOptions->SetItems("Active Company", company);
        MainOptions->SetItems("Active Product", product);
    }
    // Without an active product there is nothing to activate again, and a
    // failed activation would forget the active company as well.
    if (ActiveProfile && !product.empty()) ActiveProfile->Activate("", "");
    if (FProductMan.OnProfileChanged) FProductMan.OnProfileChanged();
    if (FProductMan.ShowStatus) FProductMan.ShowStatus(summary);
    // Can be false although the list was refreshed and a summary shown: that is a restore that
    // stopped part-way.
    return restored;
}

void TfrmMain::SiteAction(const std::string& Path) {
    // Without a browser frame or options nothing happens, and the current tab stays in front.
    if (!FSites.Navigate || !MainOptions) return;
    FSites.Navigate(SitesPageURL(*MainOptions, Path));
    PageControl->SetActiveTab(tsSites);
}

void TfrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // Qt sends a show event each time the window appears again; the start-up work belongs to the
    // first one.
    if (FShown) return;
    FShown = true;
    FormShow();
    // The platform may not activate a window of its own accord (offscreen,
    // some window managers): the first activation's work runs anyway.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TfrmMain::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // An activation that arrives before the first show is ignored, so FormActivate does not run
    // ahead of FormShow.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && FShown) FormActivate();
    // Minimising the main window takes the whole program off the screen.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && !FMinimizing) {
        // The call below can change the window state again and re-enter this method; the flag
        // stops a second round.
        FMinimizing = true;
        HandleMinimizeCommand(0xF020, this);
        FMinimizing = false;
    }
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    // The placements are saved before the base class handles the close, while the window still has
    // its size and state.
    FormClose();
    QMainWindow::closeEvent(e);
}

bool TfrmMain::event(QEvent* e) {
    // The base class handles the event first, so the callback runs after the first paint has been
    // processed.
    const bool r = QMainWindow::event(e);
    if (e->type() == QEvent::Paint && !FPainted) {
        // Set before the callback, which may itself cause another paint.
        FPainted = true;
        if (OnFirstPaint) OnFirstPaint();
    }
    return r;
}
