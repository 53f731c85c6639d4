/*
 * Builds the tab's widgets and lets the page's signals drive them, so the buttons, the progress
 * bar and the failure panel follow the browser whoever started the load. Browser and panFailed
 * take turns in the layout: a failed load swaps the panel in, a successful one or Retry swaps the
 * page back. FIndex is fixed in the constructor and serves both as the navigation limit and as the
 * home page. Building the frame loads nothing; that waits for ShowHome, Navigate or a toolbar
 * action.
 */
#include "desktop/shell/unitFraDownloadSites.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>

#include "base/controls/TBYControls.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/dialogs/unitIncludes.h"

namespace {

// MainOptions may be null here, and then the built-in default is used just as for an empty option.
// The text is not checked for being a usable address.
QUrl SitesIndexAddress() {
    std::string url = MainOptions ? MainOptions->Items("Sites Repository") : std::string();
    if (url.empty()) url = DefaultSitesRepository;
    return QUrl(QString::fromStdString(url));
}

}  // namespace

// FIndex is set in the initializer list because the browser's navigation policy below is made from
// it. A later change of the option does not reach a frame that already exists.
TfraDownloadSites::TfraDownloadSites(QWidget* Owner) : QWidget(Owner), FIndex(SitesIndexAddress()) {
    setObjectName("fraDownloadSites");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    tbxtMain = new TTBYToolBar("Download sites", this);
    tbxtMain->setObjectName("tbxtMain");
    tbxtMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tbxtMain->setIconSize(QSize(32, 32));
    const TImageList* large = frmIncludes ? &frmIncludes->ilLarge : nullptr;
    // Needs tbxtMain to exist already. Without frmIncludes, or with an image list too short for
    // the index, the action keeps its caption and gets no icon: a list of 65 images ends at index
    // 64, which serves Forward but not Backward.
    auto action = [this, large](const char* name, const char* caption, int image) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        a->setToolTip(caption);
        a->setStatusTip(caption);
        if (large && image < large->Count()) a->setIcon(QIcon(large->Images[size_t(image)]));
        tbxtMain->addAction(a);
        // The toolbar makes the button when the action is added, so its width can be set only
        // after addAction.
        if (auto* b = qobject_cast<QToolButton*>(tbxtMain->widgetForAction(a)))
            b->setMinimumWidth(48);
        return a;
    };
    actBackward = action("actBackward", "Backward", 65);
    actForward = action("actForward", "Forward", 64);
    tbxtMain->addSeparator();
    actRefresh = action("actRefresh", "Refresh", 48);
    actStop = action("actStop", "Stop", 60);
    tbxtMain->addSeparator();
    actHome = action("actHome", "Home", 30);
    root->addWidget(tbxtMain);

    Browser = new TEmbeddedBrowser(this, TNavigationPolicy::Remote(FIndex));
    Browser->setObjectName("Browser");
    Browser->setAccessibleName("Download sites");
    // Browser and panFailed have the same stretch, and a hidden widget takes no room, so whichever
    // is visible fills the space between toolbar and status bar.
    root->addWidget(Browser, 1);

    panFailed = new QWidget(this);
    panFailed->setObjectName("panFailed");
    auto* failed = new QVBoxLayout(panFailed);
    failed->setContentsMargins(24, 24, 24, 24);
    lFailed = new QLabel(panFailed);
    lFailed->setObjectName("lFailed");
    lFailed->setWordWrap(true);
    lFailed->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnRetry = new QPushButton("&Retry", panFailed);
    btnRetry->setObjectName("btnRetry");
    btnRetry->setAccessibleName("Retry loading the download sites page");
    failed->addWidget(lFailed);
    failed->addWidget(btnRetry, 0, Qt::AlignLeft);
    failed->addStretch(1);
    panFailed->hide();
    root->addWidget(panFailed, 1);
    connect(btnRetry, &QPushButton::clicked, this, [this] { Retry(); });

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    sbStatus->setSizeGripEnabled(false);
    lStatusText = new QLabel(sbStatus);
    lStatusText->setObjectName("lStatusText");
    panProgress = new TTBYPanel(sbStatus);
    panProgress->setObjectName("panProgress");
    panProgress->setFixedWidth(150);
    panProgress->SetBevelOuter(TBevelCut::bvNone);
    panProgress->SetProgressMode(TTBYProgressMode::prHorizontal);
    panProgress->SetProgressMax(100);
    sbStatus->addWidget(lStatusText, 100);
    sbStatus->addPermanentWidget(panProgress);
    // The bar shows only while a page loads; idle it would be an empty box.
    panProgress->hide();
    root->addWidget(sbStatus);

    connect(actBackward, &QAction::triggered, Browser, &QWebEngineView::back);
    connect(actForward, &QAction::triggered, Browser, &QWebEngineView::forward);
    connect(actRefresh, &QAction::triggered, Browser, &QWebEngineView::reload);
    connect(actStop, &QAction::triggered, Browser, &QWebEngineView::stop);
    connect(actHome, &QAction::triggered, this, [this] { Browser->load(FIndex); });

    QWebEnginePage* page = Browser->page();
    // FBusy changes before BrowserCommandStateChange runs, because that method reads it to enable
    // Stop.
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        FBusy = true;
        panProgress->show();
        BrowserCommandStateChange();
    });
    // Comes after a failed load as well as a good one, so Stop and the bar are reset either way.
    // The outcome is handled in loadingChanged, which carries the address and the error text.
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        FBusy = false;
        panProgress->hide();
        BrowserCommandStateChange();
    });
    // A load that was merely stopped matches neither branch, so it raises no failure panel.
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& Info) {
        if (Info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            ShowFailure(Info.url(), Info.errorString());
        else if (Info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            panFailed->hide();
            Browser->show();
        }
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this] { BrowserCommandStateChange(); });
    connect(page, &QWebEnginePage::loadProgress, this,
            [this](int p) { BrowserProgressChange(p, 100); });
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString& url) { BrowserStatusTextChange(url); });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] { BrowserCloseQuery(); });
    BrowserCommandStateChange();
}

void TfraDownloadSites::ShowHome() {
    actHome->trigger();
}

void TfraDownloadSites::Navigate(const std::string& URL) {
    // The page's policy decides: an address outside the index site does
    // not load in the tab.
    Browser->load(QUrl(QString::fromStdString(URL)));
}

// Keeps the address for Retry and gives the same reason in the panel and the status line. A blank
// error text becomes "no answer", so the message does not end without a reason.
void TfraDownloadSites::ShowFailure(const QUrl& URL, const QString& Error) {
    FFailedURL = URL;
    const QString why = Error.trimmed().isEmpty() ? QString("no answer") : Error.trimmed();
    lFailed->setText("The download sites page could not be loaded:\n" + URL.toDisplayString() +
                     "\n\n" + why + "\n\nCheck the connection to the Internet, then try again.");
    lStatusText->setText("Could not load " + URL.toDisplayString() + ": " + why);
    Browser->hide();
    panFailed->show();
    // On a hidden tab (a start without a connection) the focus stays where
    // the user is; the tab's own focus order reaches Retry once it is shown.
    if (isVisible()) btnRetry->setFocus();
}

// FFailedURL was set by the ShowFailure call that made the button visible; the index page stands
// in when that failure came without an address. Another failure returns through loadingChanged and
// brings the panel back.
void TfraDownloadSites::Retry() {
    panFailed->hide();
    Browser->show();
    Browser->load(FFailedURL.isEmpty() ? FIndex : FFailedURL);
}

void TfraDownloadSites::BrowserCommandStateChange() {
    actStop->setEnabled(FBusy);
    QWebEngineHistory* h = Browser->history();
    actBackward->setEnabled(h->canGoBack());
    actForward->setEnabled(h->canGoForward());
}

void TfraDownloadSites::BrowserProgressChange(int Progress, int ProgressMax) {
    panProgress->SetProgressMax(ProgressMax);
    // A finished page leaves the bar empty rather than full.
    panProgress->SetProgressPos(Progress >= ProgressMax ? 0 : Progress);
}

void TfraDownloadSites::BrowserStatusTextChange(const QString& Text) {
    lStatusText->setText(Text);
}

void TfraDownloadSites::BrowserCloseQuery() {
    // A page may not close the main window's tab: the request is dropped.
}
