#include "base/browser/unitEmbeddedBrowser.h"

#include <QApplication>
#include <QBuffer>
#include <QChildEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <map>

#include "base/unitShellOpen.h"

namespace {

// The pages the browsers show, by path; a browser replaces its own entry on
// every load and drops it when it goes. Kept here rather than in the URL so
// that a page of any size reaches the engine.
class TPageStore {
public:
    void Put(const QString& path, QByteArray html) {
        QMutexLocker lock(&FLock);
        FPages[path] = std::move(html);
    }
    bool Get(const QString& path, QByteArray& html) {
        QMutexLocker lock(&FLock);
        auto it = FPages.find(path);
        if (it == FPages.end()) return false;
        html = it->second;
        return true;
    }
    void DropPrefix(const QString& prefix) {
        QMutexLocker lock(&FLock);
        for (auto it = FPages.begin(); it != FPages.end();)
            it = it->first.startsWith(prefix) ? FPages.erase(it) : std::next(it);
    }

private:
    QMutex FLock;
    std::map<QString, QByteArray> FPages;
};

TPageStore& PageStore() {
    static TPageStore store;
    return store;
}

QString& PictureFolder() {
    static QString folder;
    return folder;
}

QMutex& PictureFolderLock() {
    static QMutex lock;
    return lock;
}

// A picture of the picture folder: a plain file name (no folders, nothing
// hidden), a regular file that really lies inside the folder.
bool ReadPicture(const QString& path, QByteArray& data, QByteArray& mime) {
    const QString prefix = QString::fromLatin1(BrowserPictureFolder);
    if (!path.startsWith(prefix)) return false;
    const QString name = path.mid(prefix.size());
    if (name.isEmpty() || name.contains('/') || name.contains('\\') || name.startsWith('.'))
        return false;
    QString folder;
    {
        QMutexLocker lock(&PictureFolderLock());
        folder = PictureFolder();
    }
    if (folder.isEmpty()) return false;
    const QFileInfo info(QDir(folder).filePath(name));
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (!info.isFile() || canonicalFolder.isEmpty() ||
        QFileInfo(info.canonicalFilePath()).absolutePath() != canonicalFolder)
        return false;
    static const std::map<QString, QByteArray> kTypes = {
        {"gif", "image/gif"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
        {"png", "image/png"}, {"css", "text/css"},
    };
    const auto type = kTypes.find(info.suffix().toLower());
    if (type == kTypes.end()) return false;
    QFile f(info.filePath());
    if (!f.open(QIODevice::ReadOnly)) return false;
    data = f.readAll();
    mime = type->second;
    return true;
}

class TPageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QByteArray html, mime;
        if (ReadPicture(job->requestUrl().path(), html, mime)) {
            auto* buffer = new QBuffer(job);
            buffer->setData(html);
            buffer->open(QIODevice::ReadOnly);
            job->reply(mime, buffer);
            return;
        }
        if (!PageStore().Get(job->requestUrl().path(), html)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(html);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }
};

// Installs the handler on the profile every browser uses (once).
void InstallPageHandler(QWebEngineProfile* profile) {
    if (profile->urlSchemeHandler(BrowserPageScheme)) return;
    profile->installUrlSchemeHandler(BrowserPageScheme, new TPageSchemeHandler(profile));
}

// Loads nothing from outside the program into its own pages: a page made
// from profile values (an imported description, a field's help) would
// otherwise tell the host of every image or stylesheet it names that the
// user opened it. Navigations are the navigation policy's to judge.
class TOwnResourcesInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    TOwnResourcesInterceptor(TNavigationPolicy Policy, QObject* Parent)
        : QWebEngineUrlRequestInterceptor(Parent), FPolicy(std::move(Policy)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& Info) override {
        const auto type = Info.resourceType();
        if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
            type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
            return;
        if (!IsOwnResource(Info.requestUrl(), FPolicy)) Info.block(true);
    }

private:
    const TNavigationPolicy FPolicy;
};

// Shows each image of the page that names an outside address as a framed
// text with that address, so the reader sees what the page wanted to show.
const char* const RemoteImagePlaceholderScript = R"JS(
(function () {
  var own = /^(mvpage|data|blob|about|file):/i;
  var n = 0;
  Array.prototype.slice.call(document.images).forEach(function (img) {
    var address = img.src || '';
    if (!address || own.test(address)) return;
    var box = document.createElement('span');
    box.className = 'remote-image';
    box.title = address;
    box.textContent = address;
    box.style.cssText = 'display:inline-block;border:1px dashed #888;padding:2px 4px;' +
      'color:#555;background:#f4f4f4;font:12px sans-serif;word-break:break-all;';
    img.parentNode.replaceChild(box, img);
    n++;
  });
  return n;
})()
)JS";

std::function<bool(const std::string&)>& OutsideOpener() {
    static std::function<bool(const std::string&)> opener = OpenWebOrMailAddress;
    return opener;
}

int NextBrowserNumber() {
    static int n = 0;
    return ++n;
}

QUrl WithoutFragment(const QUrl& u) {
    return u.adjusted(QUrl::RemoveFragment);
}

}  // namespace

void RegisterBrowserSchemes() {
    static bool done = false;
    if (done) return;
    done = true;
    QWebEngineUrlScheme scheme(BrowserPageScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void SetBrowserPictureFolder(const QString& Folder) {
    QMutexLocker lock(&PictureFolderLock());
    PictureFolder() = Folder;
}

TNavigationPolicy TNavigationPolicy::LocalFiles(const QString& Folder) {
    TNavigationPolicy p;
    p.Mode = OwnPagesAndLocalFiles;
    p.LocalFolder = Folder;
    return p;
}

TNavigationPolicy TNavigationPolicy::Remote(const QUrl& Origin) {
    TNavigationPolicy p;
    p.Mode = RemoteOrigin;
    p.Origin = Origin;
    return p;
}

bool IsInsideOrigin(const QUrl& Url, const QUrl& Origin) {
    // Parsed parts, never a prefix of the text: "http://host.evil.test/"
    // begins with "http://host" but is another host.
    if (!Url.isValid() || !Origin.isValid() || Origin.host().isEmpty()) return false;
    if (Url.scheme().compare(Origin.scheme(), Qt::CaseInsensitive) != 0) return false;
    if (Url.host().compare(Origin.host(), Qt::CaseInsensitive) != 0) return false;
    const int defaultPort = Origin.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80;
    if (Url.port(defaultPort) != Origin.port(defaultPort)) return false;
    if (!Url.userInfo().isEmpty()) return false;
    QString folder = Origin.path(QUrl::FullyEncoded);
    folder = folder.left(folder.lastIndexOf('/') + 1);
    if (folder.isEmpty()) folder = "/";
    QString path = Url.path(QUrl::FullyEncoded);
    if (path.isEmpty()) path = "/";
    // The server decodes the path before it resolves it: "..%2fadmin.php"
    // below the folder is "../admin.php" to the server. So the path is
    // decoded once, and what then still holds ".." or an encoded slash
    // (for a server that decodes twice) is refused outright.
    const auto decoded = [](const QString& Encoded) {
        return QUrl::fromPercentEncoding(Encoded.toUtf8());
    };
    const QString plain = decoded(path);
    if (plain.contains("..") || plain.contains("%2f", Qt::CaseInsensitive)) return false;
    // "." segments are resolved before the comparison.
    path = QUrl("http://h" + path).adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
    return decoded(path).startsWith(decoded(folder));
}

bool IsOwnResource(const QUrl& Url, const TNavigationPolicy& Policy) {
    if (Policy.Mode == TNavigationPolicy::RemoteOrigin) return true;
    const QString scheme = Url.scheme().toLower();
    if (scheme == BrowserPageScheme || scheme == "data" || scheme == "blob" || scheme == "about")
        return true;
    return Policy.Mode == TNavigationPolicy::OwnPagesAndLocalFiles &&
           IsInsideLocalFolder(Url, Policy.LocalFolder);
}

bool IsInsideLocalFolder(const QUrl& Url, const QString& Folder) {
    if (!Url.isLocalFile() || Folder.isEmpty() || !QDir::isAbsolutePath(Folder)) return false;
    auto canonical = [](const QString& p) {
        const QFileInfo info(p);
        const QString c = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(p);
        return c.isEmpty() ? QDir::cleanPath(p) : c;
    };
    const QString folder = canonical(Folder);
    const QString file = canonical(Url.toLocalFile());
    return file.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

TNavigationDecision DecideNavigation(const QUrl& Url, const QUrl& OwnPage, bool LinkClicked,
                                     bool UserInput, const TNavigationPolicy& Policy,
                                     bool MainFrame) {
    const QString text = Url.toString();
    if (text.isEmpty() || text == "about:blank") return TNavigationDecision::Load;
    if (!OwnPage.isEmpty() && WithoutFragment(Url) == WithoutFragment(OwnPage))
        return TNavigationDecision::Load;
    switch (Policy.Mode) {
        case TNavigationPolicy::OwnPagesOnly:
            break;
        case TNavigationPolicy::OwnPagesAndLocalFiles:
            if (IsInsideLocalFolder(Url, Policy.LocalFolder)) return TNavigationDecision::Load;
            break;
        case TNavigationPolicy::RemoteOrigin:
            // Frames stay off on remote pages: they would show other sites in
            // the tab.
            if (!MainFrame) return TNavigationDecision::Cancel;
            if (IsInsideOrigin(Url, Policy.Origin)) return TNavigationDecision::Load;
            break;
    }
    // Only what the user asked for by a click leaves the program: a refresh
    // tag, a redirect or a form would otherwise open pages on their own.
    if (LinkClicked && UserInput && IsWebOrMailAddress(text.toStdString()))
        return TNavigationDecision::OpenOutside;
    return TNavigationDecision::Cancel;
}

// ---- page ---------------------------------------------------------------------

TBrowserPage::TBrowserPage(TEmbeddedBrowser* Browser) : QWebEnginePage(Browser), FBrowser(Browser) {
    settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings()->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

bool TBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    const auto decision = DecideNavigation(
        url, FBrowser ? FBrowser->OwnPage() : QUrl(), type == NavigationTypeLinkClicked,
        FBrowser && FBrowser->HadRecentUserInput(),
        FBrowser ? FBrowser->Policy() : TNavigationPolicy(), isMainFrame);
    if (decision == TNavigationDecision::OpenOutside) TEmbeddedBrowser::OpenOutside(url);
    return decision == TNavigationDecision::Load;
}

namespace {
// A link that asks for a new window: its one navigation is judged like a
// click in the browser itself and the page then goes.
class TPopupPage : public QWebEnginePage {
public:
    TPopupPage(QWebEngineProfile* profile, TEmbeddedBrowser* browser)
        : QWebEnginePage(profile, browser), FBrowser(browser) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!FDone) {
            FDone = true;
            if (FBrowser && FBrowser->HadRecentUserInput() &&
                IsWebOrMailAddress(url.toString().toStdString()))
                TEmbeddedBrowser::OpenOutside(url);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<TEmbeddedBrowser> FBrowser;
    bool FDone = false;
};
}  // namespace

QWebEnginePage* TBrowserPage::createWindow(WebWindowType) {
    return new TPopupPage(profile(), FBrowser);
}

// ---- view ---------------------------------------------------------------------

TEmbeddedBrowser::TEmbeddedBrowser(QWidget* Parent, TNavigationPolicy Policy)
    : QWebEngineView(Parent), FPolicy(std::move(Policy)) {
    RegisterBrowserSchemes();
    setObjectName(QString("browser%1").arg(NextBrowserNumber()));
    auto* page = new TBrowserPage(this);
    InstallPageHandler(page->profile());
    page->setUrlRequestInterceptor(new TOwnResourcesInterceptor(FPolicy, page));
    setPage(page);
    // The engine makes the page, and the widget the page draws in, on its
    // first real use (a load, the view shown, a look at its history). That
    // widget draws with OpenGL, and a window already made without it is
    // destroyed and made again by Qt: a dialog shown and then mapped a
    // second time, the focus going back to the window behind in between,
    // and a key typed then lost. The page is made now (asking for its
    // history, which loads nothing and leaves no entry), so the window the
    // browser sits in is made for it from the start.
    (void)page->history()->count();
    setContextMenuPolicy(Qt::NoContextMenu);
    // Only the end of the own page's load counts: a cancelled navigation
    // away (a link, a refresh tag) may report its own end later.
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (FOwnPage.isEmpty() || WithoutFragment(info.url()) != WithoutFragment(FOwnPage)) return;
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        // A cancelled navigation away (a refresh tag) may end the load with
        // a failure while the own page stands; a page the engine could not
        // load at all stands as its error page, and that is a failure.
        const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                        (!info.isErrorPage() && this->page()->url() == FOwnPage);
        if (!ok || FPolicy.Mode == TNavigationPolicy::RemoteOrigin) {
            FLoaded = true;
            FLoadOk = ok;
            WakeWaits();
            return;
        }
        // The page counts as shown once its outside images are placeholders.
        const int serial = FLoadSerial;
        QPointer<TEmbeddedBrowser> self(this);
        this->page()->runJavaScript(RemoteImagePlaceholderScript,
                                    QWebEngineScript::ApplicationWorld,
                                    [self, serial](const QVariant&) {
                                        if (!self || self->FLoadSerial != serial) return;
                                        self->FLoaded = true;
                                        self->FLoadOk = true;
                                        self->WakeWaits();
                                    });
    });
}

TEmbeddedBrowser::~TEmbeddedBrowser() {
    // A page answers the scripts it still runs as it goes, and the answers
    // look at this browser: the page goes first, while the browser is whole
    // (as a child it would go only after this browser's own part is gone).
    delete page();
    WakeWaits();
    PageStore().DropPrefix("/" + objectName() + "/");
}

// A wait of the browser (a page's load, a script's answer) sleeps in an
// event loop of its own, and what it waits for wakes it: the end of the
// load or the script's answer calls WakeWaits, which ends every loop
// waiting now; each looks at its own condition again and sleeps on while it
// does not hold. It replaces polling the condition between short runs of
// the event loop: every event still runs while it waits (a modal window, a
// timer, another browser's page), it returns only once Done holds or
// TimeoutMs has passed, and it takes no processor time while the engine
// works, which is when a loaded machine needs it most. A browser deleted
// meanwhile ends the wait with false.
bool TEmbeddedBrowser::WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
    QPointer<TEmbeddedBrowser> self(this);
    const QDeadlineTimer deadline(std::max(0, TimeoutMs));
    while (!Done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), &loop,
                           &QEventLoop::quit);
        FWaits.push_back(&loop);
        loop.exec();
        if (!self) return false;
        std::erase(FWaits, &loop);
    }
    return true;
}

void TEmbeddedBrowser::WakeWaits() {
    for (QEventLoop* loop : FWaits) loop->quit();
}

bool TEmbeddedBrowser::LoadHTML(const std::string& Html, int TimeoutMs) {
    ShowHTML(Html);
    return WaitFor([&] { return FLoaded; }, TimeoutMs) && FLoadOk;
}

void TEmbeddedBrowser::ShowHTML(const std::string& Html) {
    static int serial = 0;
    const QString path = QString("/%1/%2").arg(objectName()).arg(++serial);
    PageStore().DropPrefix("/" + objectName() + "/");
    PageStore().Put(path, QByteArray::fromStdString(Html));
    QUrl url;
    url.setScheme(BrowserPageScheme);
    url.setPath(path);
    FOwnPage = url;
    FLoaded = false;
    FLoadOk = false;
    ++FLoadSerial;
    page()->load(url);
}

bool TEmbeddedBrowser::LoadLocalFile(const std::string& Path, int TimeoutMs) {
    PageStore().DropPrefix("/" + objectName() + "/");
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(Path));
    FOwnPage = url;
    FLoaded = false;
    FLoadOk = false;
    ++FLoadSerial;
    page()->load(url);
    return WaitFor([&] { return FLoaded; }, TimeoutMs) && FLoadOk;
}

bool TEmbeddedBrowser::RunScript(const QString& Script, QVariant* Result, int TimeoutMs) {
    auto answered = std::make_shared<bool>(false);
    auto value = std::make_shared<QVariant>();
    QPointer<TEmbeddedBrowser> self(this);
    page()->runJavaScript(Script, QWebEngineScript::ApplicationWorld,
                          [answered, value, self](const QVariant& v) {
                              *value = v;
                              *answered = true;
                              if (self) self->WakeWaits();
                          });
    if (!WaitFor([&] { return *answered; }, TimeoutMs)) return false;
    if (Result) *Result = *value;
    return true;
}

namespace {
const char* const ReadFormsScript = R"JS(
(function () {
  var out = [];
  for (var f = 0; f < document.forms.length; f++) {
    var els = document.forms[f].elements;
    for (var e = 0; e < els.length; e++) {
      var el = els[e], tag = el.tagName;
      if (tag !== 'INPUT' && tag !== 'SELECT' && tag !== 'TEXTAREA') continue;
      var o = { form: f, index: e, formName: Element.prototype.getAttribute.call(document.forms[f], 'name') || '', tag: tag, type: (el.type || '').toLowerCase(),
                name: el.name || '', value: el.value || '', checked: !!el.checked,
                readOnly: !!el.readOnly || el.hasAttribute('readonly'), options: [] };
      if (tag === 'SELECT')
        for (var i = 0; i < el.options.length; i++)
          o.options.push({ value: el.options[i].value, text: el.options[i].text,
                           selected: el.options[i].selected });
      out.push(o);
    }
  }
  return JSON.stringify(out);
})()
)JS";

// The values travel as a JSON literal, never pasted into the script's code.
const char* const WriteFormsScript = R"JS(
(function (items) {
  var n = 0;
  items.forEach(function (it) {
    var form = document.forms[it.form];
    if (!form) return;
    var el = form.elements[it.index];
    if (!el) return;
    var tag = el.tagName, type = (el.type || '').toLowerCase();
    if (tag === 'SELECT') {
      for (var i = 0; i < el.options.length && i < it.options.length; i++)
        el.options[i].selected = !!it.options[i];
    } else if (type === 'checkbox' || type === 'radio') {
      el.checked = it.checked;
    } else {
      el.value = it.value;
    }
    if (it.readOnly) el.setAttribute('readonly', 'readonly'); else el.removeAttribute('readonly');
    n++;
  });
  return n;
})(%1)
)JS";
}  // namespace

std::vector<TBrowserFormElement> TEmbeddedBrowser::ReadFormElements() {
    std::vector<TBrowserFormElement> out;
    QVariant v;
    if (!RunScript(ReadFormsScript, &v)) return out;
    const QJsonArray items = QJsonDocument::fromJson(v.toString().toUtf8()).array();
    for (const auto& item : items) {
        const QJsonObject o = item.toObject();
        TBrowserFormElement e;
        e.Form = o["form"].toInt();
        e.Index = o["index"].toInt();
        e.FormName = o["formName"].toString().toStdString();
        e.Tag = o["tag"].toString().toStdString();
        e.Type = o["type"].toString().toStdString();
        e.Name = o["name"].toString().toStdString();
        e.Value = o["value"].toString().toStdString();
        e.Checked = o["checked"].toBool();
        e.ReadOnly = o["readOnly"].toBool();
        for (const auto& opt : o["options"].toArray()) {
            const QJsonObject p = opt.toObject();
            e.Options.push_back({p["value"].toString().toStdString(),
                                 p["text"].toString().toStdString(), p["selected"].toBool()});
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool TEmbeddedBrowser::WriteFormElements(const std::vector<TBrowserFormElement>& Elements) {
    QJsonArray items;
    for (const auto& e : Elements) {
        QJsonArray options;
        for (const auto& o : e.Options) options.append(o.Selected);
        items.append(QJsonObject{{"form", e.Form},
                                 {"index", e.Index},
                                 {"value", QString::fromStdString(e.Value)},
                                 {"checked", e.Checked},
                                 {"readOnly", e.ReadOnly},
                                 {"options", options}});
    }
    const QString json = QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact));
    return RunScript(QString(WriteFormsScript).arg(json));
}

void TEmbeddedBrowser::SetOutsideOpener(std::function<bool(const std::string&)> Opener) {
    OutsideOpener() = Opener ? std::move(Opener) : OpenWebOrMailAddress;
}

bool TEmbeddedBrowser::OpenOutside(const QUrl& Url) {
    const std::string text = Url.toString().toStdString();
    if (!IsWebOrMailAddress(text)) return false;
    return OutsideOpener()(text);
}

bool TEmbeddedBrowser::HadRecentUserInput() const {
    return FLastUserInput.isValid() && FLastUserInput.msecsTo(QDateTime::currentDateTime()) < 1000;
}

void TEmbeddedBrowser::WatchChild(QObject* child) {
    if (child && child->isWidgetType()) child->installEventFilter(this);
}

bool TEmbeddedBrowser::event(QEvent* e) {
    // The engine draws into a child widget it makes on the first load; the
    // user's clicks and keys arrive there.
    if (e->type() == QEvent::ChildAdded || e->type() == QEvent::ChildPolished)
        WatchChild(static_cast<QChildEvent*>(e)->child());
    return QWebEngineView::event(e);
}

bool TEmbeddedBrowser::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonRelease:
            FLastUserInput = QDateTime::currentDateTime();
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
                FLastUserInput = QDateTime::currentDateTime();
            break;
        }
        default:
            break;
    }
    return QWebEngineView::eventFilter(watched, event);
}
