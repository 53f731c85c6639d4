// The frame of the main window's "Download Sites Database" tab: a browser
// confined to the download-sites index site, with back, forward, refresh,
// stop and home, a status line and a progress bar. Links that leave the
// index site open in the user's own browser.
#pragma once

#include <QUrl>
#include <QWidget>
#include <string>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/controls/TBYControls.h"

class QAction;
class QLabel;
class QPushButton;
class QStatusBar;
class QToolBar;

class TfraDownloadSites : public QWidget {
public:
    // The index site address is the option "Sites Repository" (its default
    // when the option is empty), read now.
    explicit TfraDownloadSites(QWidget* Owner = nullptr);

    QToolBar* tbxtMain;
    QAction* actBackward;
    QAction* actForward;
    QAction* actRefresh;
    QAction* actStop;
    QAction* actHome;
    TEmbeddedBrowser* Browser;
    QStatusBar* sbStatus;
    QLabel* lStatusText;
    TTBYPanel* panProgress;
    // Shown instead of the page when a page could not be loaded: what
    // failed and a Retry that loads it again.
    QWidget* panFailed;
    QLabel* lFailed;
    QPushButton* btnRetry;

    QUrl IndexAddress() const { return FIndex; }
    // Runs actHome (the main window calls it when the tab is first shown).
    void ShowHome();
    void Navigate(const std::string& URL);

    void BrowserCommandStateChange();
    void BrowserProgressChange(int Progress, int ProgressMax);
    void BrowserStatusTextChange(const QString& Text);
    void BrowserCloseQuery();

private:
    void ShowFailure(const QUrl& URL, const QString& Error);
    void Retry();

    QUrl FIndex;
    QUrl FFailedURL;
    bool FBusy = false;
};
