// The embedded browser of the program's HTML panes, extension pages and the
// download-sites tab: a web view that shows only the program's own pages.
//
// - Pages are handed over as HTML text and served from memory through the
//   program's own URL scheme, so their size is not bound by the engine's
//   limit on inline documents.
// - Page JavaScript is off. The program reads and fills the page's forms by
//   scripts of its own, run in the application's separate script world.
// - The program's own pages take their images and stylesheets only from the
//   program (IsOwnResource); an outside image shows as its address.
// - The program's own page loads; what else may load in the view is the
//   navigation policy each use chooses (TNavigationPolicy); every other
//   navigation is cancelled. A link the user clicks to an http, https or
//   mailto address goes to the user's browser; nothing else leaves the
//   program, and a refresh tag or a redirect never opens anything.
#pragma once

#include <QDateTime>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <string>
#include <vector>

// The URL scheme of the program's pages. Registered once, before the first
// web engine object is made (the constructor below does it when needed).
inline constexpr const char* BrowserPageScheme = "mvpage";
void RegisterBrowserSchemes();
// The pictures the program's pages show: the files directly inside the
// folder set here are served as BrowserPageScheme + ":" +
// BrowserPictureFolder + file name (pages from memory may not read file://
// addresses). Nothing is served before a folder is set.
inline constexpr const char* BrowserPictureFolder = "/tml/";
void SetBrowserPictureFolder(const QString& Folder);

// What a browser may show besides the program's own page. Page scripts stay
// off in every mode.
struct TNavigationPolicy {
    enum TMode {
        OwnPagesOnly,           // nothing else
        OwnPagesAndLocalFiles,  // also files inside LocalFolder
        RemoteOrigin,           // also the pages of one web site, below Origin
    };
    TMode Mode = OwnPagesOnly;
    // OwnPagesAndLocalFiles: an absolute folder; files at any depth in it.
    QString LocalFolder;
    // RemoteOrigin: a page loads when its scheme, host and port equal
    // Origin's and its path begins with Origin's path up to its last "/".
    QUrl Origin;

    static TNavigationPolicy LocalFiles(const QString& Folder);
    static TNavigationPolicy Remote(const QUrl& Origin);
};
// Whether a page under Policy may load Url as an image, stylesheet, font or
// other part of itself: the program's own scheme and inline data always,
// files inside LocalFolder where the policy allows them, and anything on a
// remote site's pages. Nothing else reaches the network: an outside image
// shows as a placeholder with its address as text.
bool IsOwnResource(const QUrl& Url, const TNavigationPolicy& Policy);
// True when Url lies inside the site of a RemoteOrigin policy's Origin.
bool IsInsideOrigin(const QUrl& Url, const QUrl& Origin);
// True when Url is a file:// address of a file inside Folder (after
// resolving "..", and symbolic links where the file exists).
bool IsInsideLocalFolder(const QUrl& Url, const QString& Folder);

// What the navigation policy decides for one request.
enum class TNavigationDecision { Load, Cancel, OpenOutside };
// Url is the address asked for, OwnPage the page the browser loads now,
// LinkClicked whether the engine reports a link activation, UserInput
// whether the user clicked or pressed a key in the view just before,
// MainFrame whether the navigation is the page's own (not a frame's).
TNavigationDecision DecideNavigation(const QUrl& Url, const QUrl& OwnPage, bool LinkClicked,
                                     bool UserInput, const TNavigationPolicy& Policy = {},
                                     bool MainFrame = true);

// One element of a page's forms (INPUT, SELECT or TEXTAREA).
struct TBrowserFormOption {
    std::string Value, Text;
    bool Selected = false;
};
struct TBrowserFormElement {
    int Form = 0;          // number of its form in the document
    int Index = 0;         // number of the element in its form
    std::string FormName;  // the name of its form ("" when it has none)
    std::string Tag;       // "INPUT", "SELECT" or "TEXTAREA"
    std::string Type;      // lower case: "text", "checkbox", "radio", "select-one", ...
    std::string Name;
    std::string Value;
    bool Checked = false;
    bool ReadOnly = false;
    std::vector<TBrowserFormOption> Options;  // of a SELECT
};

class QEventLoop;
class TEmbeddedBrowser;

class TBrowserPage : public QWebEnginePage {
public:
    explicit TBrowserPage(TEmbeddedBrowser* Browser);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    TEmbeddedBrowser* FBrowser;  // the view that owns the page
};

// Made before the window it sits in is shown: the window is then made for
// the browser's drawing once (a browser put into a window already shown has
// Qt make that window again).
class TEmbeddedBrowser : public QWebEngineView {
public:
    explicit TEmbeddedBrowser(QWidget* Parent = nullptr, TNavigationPolicy Policy = {});
    ~TEmbeddedBrowser() override;

    const TNavigationPolicy& Policy() const { return FPolicy; }

    // Shows Html (UTF-8) as the browser's page and waits, running the event
    // loop, until its load has ended or TimeoutMs passed; true when it
    // loaded (a page the engine could not load is false at once).
    bool LoadHTML(const std::string& Html, int TimeoutMs = 15000);
    // Starts showing Html without waiting; IsLoaded tells when it is shown.
    void ShowHTML(const std::string& Html);
    bool IsLoaded() const { return FLoaded && FLoadOk; }
    // Shows the local file Path (absolute) as the browser's page and waits
    // as LoadHTML does. Links of the page to other local files load only as
    // far as the navigation policy lets them.
    bool LoadLocalFile(const std::string& Path, int TimeoutMs = 15000);
    // The address of the page shown (the program's scheme, or the local
    // file's address).
    QUrl OwnPage() const { return FOwnPage; }

    // Runs Script in the application's script world and waits for its
    // result; false when it did not answer within TimeoutMs.
    bool RunScript(const QString& Script, QVariant* Result = nullptr, int TimeoutMs = 5000);

    // The form elements of the page, in document order; empty when none.
    std::vector<TBrowserFormElement> ReadFormElements();
    // Puts Value, Checked, ReadOnly and the options' selection of each given
    // element (found by Form and Index) into the page; false when the page
    // did not answer.
    bool WriteFormElements(const std::vector<TBrowserFormElement>& Elements);

    // Opens an address in the user's browser; the desktop opener unless a
    // test or the program sets another.
    static void SetOutsideOpener(std::function<bool(const std::string&)> Opener);
    static bool OpenOutside(const QUrl& Url);

    // The user clicked or pressed a key in the view within the last second.
    bool HadRecentUserInput() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* e) override;

private:
    void WatchChild(QObject* child);
    // Runs an event loop until Done holds (true) or TimeoutMs passed.
    bool WaitFor(const std::function<bool()>& Done, int TimeoutMs);
    void WakeWaits();
    std::vector<QEventLoop*> FWaits;  // the loops of the waits running now
    TNavigationPolicy FPolicy;
    QUrl FOwnPage;
    QDateTime FLastUserInput;
    bool FLoaded = false;
    bool FLoadOk = false;
    int FLoadSerial = 0;  // which load a late answer of the page belongs to
    friend class TBrowserPage;
};
