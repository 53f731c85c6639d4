// The main window: the menu bar, the "Product Manager" and "Download Sites
// Database" tabs, the start-up work that needs the window (the stored pair
// activated, placements restored, the periodic update check, the one-time
// installation notice) and the main menu's own commands (backup and restore
// of every profile, help, the update check).
//
// Later parts plug in here, each through one member: the product manager's
// frame and actions (SetProductManager), the download-sites frame
// (SetDownloadSites), the bug report (BugReport), the preferences and about
// windows (Preferences, About).
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <functional>
#include <string>
#include <thread>

#include "base/controls/TBYTabControl.h"

// What the main window uses of the product manager's frame. Actions left
// null show as disabled menu items.
struct TProductManLinks {
    QAction* actCreateCompany = nullptr;
    QAction* actCreateProduct = nullptr;
    QAction* actImport = nullptr;
    QAction* actExport = nullptr;
    QAction* actUpload = nullptr;
    QAction* actClone = nullptr;
    QAction* actValidateProduct = nullptr;
    QAction* actSubmissionService = nullptr;
    // The Edit and Delete twins (company or product) the frame's toolbar
    // holds at the moment the File menu opens.
    std::function<QAction*()> CurrentEdit;
    std::function<QAction*()> CurrentDelete;
    // Prepares the frame and fills its list; run once, when the window is
    // first shown.
    std::function<void()> OnCreate;
    // Reads the profile lists afresh (the frame's actRefresh).
    std::function<void()> Refresh;
    // After every activation of a profile.
    std::function<void()> OnProfileChanged;
    // Says in the frame's status line what a command did.
    std::function<void(const std::string& Text)> ShowStatus;
};

// What the main window uses of the download-sites frame.
struct TDownloadSitesLinks {
    std::function<void()> ShowHome;
    std::function<void(const std::string& URL)> Navigate;
};

class TfrmMain : public QMainWindow {
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // ---- components
    QMenu* mnFile;
    QMenu* mnCreate;
    QAction* mnCreateCompany;
    QAction* mnCreateProduct;
    QAction* mnEdit;
    QAction* mnDelete;
    QAction* mnImport;
    QAction* mnExport;
    QAction* mnUpload;
    QAction* mnClone;
    QAction* mnValidate;
    QAction* mnExit;
    QMenu* mnOptions;
    QMenu* mnTools;
    QAction* mnSubmit;
    QMenu* mnHelp;
    TTBYTabControl* PageControl;
    TTBYTabSheet* tsProductMan;
    TTBYTabSheet* tsSites;
    // The frames of the two tabs (not owned; their tab sheets own them).
    QWidget* fraProductMan;
    QWidget* fraDownloadSites;

    // alMainForm
    QAction* actAbout;
    QAction* actHelpTopics;
    QAction* actHelpContext;
    QAction* actCheckForUpdates;
    QAction* actOptions;
    QAction* actBackupUserInfo;
    QAction* actRestoreUserInfo;
    QAction* actBugReport;
    QAction* actSitesBrowseAll;
    QAction* actSitesPADOnly;
    QAction* actSitesReciprocal;
    QAction* actSitesPaidOnly;
    QAction* actSitesDisabledOnly;
    QAction* actSitesFAQ;

    // ---- where later parts plug in
    // Puts Frame (owned by the tab from now on) into the "Product Manager"
    // tab in place of the empty frame and binds the File and Tools items.
    void SetProductManager(QWidget* Frame, const TProductManLinks& Links);
    void SetDownloadSites(QWidget* Frame, const TDownloadSitesLinks& Links);
    // The interactive bug report (Help, "Bug Report..."); enables the item.
    void SetBugReport(std::function<void()> Run);
    // The preferences dialog and the about window; each enables its item.
    void SetPreferences(std::function<void()> Run);
    void SetAbout(std::function<void()> Run);
    // Opens an outside address; the desktop's browser unless a test replaces it.
    std::function<bool(const std::string& Target)> OpenURL;

    // ---- events and actions
    void FormCreate();
    void FormShow();
    void FormActivate();
    void FormClose();
    void mnFilePopup();
    void actAboutExecute();
    void actHelpTopicsExecute();
    void actHelpContextExecute();
    void actCheckForUpdatesExecute();
    void acrPreferencesExecute();
    void actBackupUserInfoExecute();
    void actRestoreUserInfoExecute();
    void actBugReportExecute();
    void mnExitClick();
    // The two halves of backup and restore after the file was chosen.
    bool BackupTo(const std::string& FileName);
    bool RestoreFrom(const std::string& FileName);

    // Set once the first activation's work ran.
    bool Activated() const { return !FFirstActivation; }
    // Runs once, after the window's first paint (start-up timing).
    std::function<void()> OnFirstPaint;

protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void CreateMenus();
    void CreateActions();
    void CreateTabs();
    void AttachImages();
    void BindProductManActions();
    void SendInstallationNotice();
    void SiteAction(const std::string& Path);
    QAction* NewAction(const char* Name, const char* Caption, const char* Hint, int Image);

    TProductManLinks FProductMan;
    TDownloadSitesLinks FSites;
    std::function<void()> FBugReport, FPreferences, FAbout;
    bool FFirstActivation = true;
    bool FShown = false;
    bool FPainted = false;
    bool FClosed = false;
    bool FMinimizing = false;
    std::thread FNotice;
    QMetaObject::Connection FEditLink, FDeleteLink;
};

// The application's exception handler: two lines in the exception log,
// nothing shown to the user.
void OnApplicationException(const std::string& Message);
