// The embedded browser and the HTML viewer window on the offscreen platform
// with the real web engine. The engine is heavy, so everything that needs it
// runs in one test (one engine start per test process).
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "base/browser/unitHTMLView.h"
#include "base/controls/TBYDialogs.h"
#include "base/unitShellOpen.h"
#include "tests/support/LoopbackAcceptor.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebPageTestSupport.h"

namespace {

// The application the engine's tests start ends after the last test.
[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new qtsupport::AppEndEnvironment);

QApplication* App() {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return qtsupport::StartOffscreenApp();
}

TEST(BrowserNavigation, OnlyTheOwnPageLoadsAndOnlyClickedWebOrMailLinksLeave) {
    const QUrl own("mvpage:/browser1/3");
    struct Case {
        const char* url;
        bool clicked, user;
        TNavigationDecision want;
    } cases[] = {
        {"", false, false, TNavigationDecision::Load},
        {"about:blank", false, false, TNavigationDecision::Load},
        {"mvpage:/browser1/3", false, false, TNavigationDecision::Load},
        {"mvpage:/browser1/3#part", true, true, TNavigationDecision::Load},
        {"mvpage:/browser1/2", false, false, TNavigationDecision::Cancel},
        {"http://example.com/", true, true, TNavigationDecision::OpenOutside},
        {"HTTPS://example.com/", true, true, TNavigationDecision::OpenOutside},
        {"mailto:someone@example.com", true, true, TNavigationDecision::OpenOutside},
        // Nobody clicked: a refresh tag or a redirect opens nothing.
        {"http://example.com/", false, false, TNavigationDecision::Cancel},
        {"http://example.com/", true, false, TNavigationDecision::Cancel},
        {"http://example.com/", false, true, TNavigationDecision::Cancel},
        {"ftp://example.com/file", true, true, TNavigationDecision::Cancel},
        {"file:///etc/passwd", true, true, TNavigationDecision::Cancel},
        {"javascript:alert(1)", true, true, TNavigationDecision::Cancel},
        {"data:text/html,<b>x</b>", true, true, TNavigationDecision::Cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideNavigation(QUrl(c.url), own, c.clicked, c.user), c.want) << c.url;
}

TEST(BrowserNavigation, OnlyWebAndMailAddressesReachTheDesktop) {
    std::vector<std::string> opened;
    SetWebAddressOpener([&](const std::string& a) {
        opened.push_back(a);
        return true;
    });
    struct Case {
        const char* address;
        bool opened;
    } cases[] = {
        {"http://example.com/a?b=c", true},
        {"HTTPS://example.com", true},
        {"mailto:someone@example.com", true},
        {"someone@example.com", false},  // an address holding "@" is no mail link
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"http:/etc/passwd", false},
        {"http:///etc/passwd", false},
        {"https:", false},
        {"ftp://example.com/", false},
        {"-e http://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) {
        opened.clear();
        EXPECT_EQ(OpenWebOrMailAddress(c.address), c.opened) << c.address;
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.address;
    }
    SetWebAddressOpener(nullptr);
}

TEST(BrowserNavigation, RemoteOriginKeepsOnlyTheIndexSiteInTheView) {
    const QUrl own("mvpage:/browser1/3");
    const auto remote =
        TNavigationPolicy::Remote(QUrl("http://sites.example.com:8080/index/home.html"));
    struct Case {
        const char* url;
        bool clicked, user, mainFrame;
        TNavigationDecision want;
    } cases[] = {
        {"http://sites.example.com:8080/index/home.html", false, false, true,
         TNavigationDecision::Load},
        {"http://SITES.example.com:8080/index/pad/list?x=1#top", true, true, true,
         TNavigationDecision::Load},
        {"mvpage:/browser1/3", false, false, true, TNavigationDecision::Load},
        // Above the index folder, another port, scheme or host: not the index site.
        {"http://sites.example.com:8080/admin/", true, true, true,
         TNavigationDecision::OpenOutside},
        {"http://sites.example.com:8080/index/../admin/", false, false, true,
         TNavigationDecision::Cancel},
        {"http://sites.example.com/index/home.html", true, true, true,
         TNavigationDecision::OpenOutside},
        {"https://sites.example.com:8080/index/", true, true, true,
         TNavigationDecision::OpenOutside},
        {"http://sites.example.com.evil.test:8080/index/", true, true, true,
         TNavigationDecision::OpenOutside},
        {"http://user@sites.example.com:8080/index/", false, false, true,
         TNavigationDecision::Cancel},
        // A redirect or refresh to another site opens nothing.
        {"http://other.test/", false, false, true, TNavigationDecision::Cancel},
        {"mailto:sites@example.com", true, true, true, TNavigationDecision::OpenOutside},
        {"file:///etc/passwd", true, true, true, TNavigationDecision::Cancel},
        {"ftp://sites.example.com/index/", true, true, true, TNavigationDecision::Cancel},
        // Frames stay off, even from the index site.
        {"http://sites.example.com:8080/index/frame.html", false, false, false,
         TNavigationDecision::Cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideNavigation(QUrl(c.url), own, c.clicked, c.user, remote, c.mainFrame),
                  c.want)
            << c.url;

    // An index address without a trailing "/" or path: its host, whole.
    struct Inside {
        const char* origin;
        const char* url;
        bool want;
    } inside[] = {
        {"http://host", "http://host/", true},
        {"http://host", "http://host/anything/below", true},
        {"http://host", "http://host.evil.test/", false},
        {"http://host", "http://host:80/", true},
        {"http://host", "http://host:81/", false},
        {"https://host/sites", "https://host/sites.html", true},
        {"https://host/sites/", "https://host/sitesx/", false},
        {"https://host/sites/", "https://host:443/sites/a", true},
        {"", "http://host/", false},
        // The server decodes the path: an encoded ".." or "/" is seen as such.
        {"http://host/sites/", "http://host/sites/..%2fadmin.php", false},
        {"http://host/sites/", "http://host/sites/%2e%2e/admin.php", false},
        {"http://host/sites/", "http://host/sites/..%5cadmin.php", false},
        {"http://host/sites/", "http://host/sites/x%252f..%252fadmin.php", false},
        {"http://host/sites/", "http://host/site%73/list.php", true},
        {"http://host/sites/", "http://host/sites/a%20b.php", true},
    };
    for (const auto& c : inside)
        EXPECT_EQ(IsInsideOrigin(QUrl(c.url), QUrl(c.origin)), c.want) << c.origin << " " << c.url;
}

TEST(BrowserNavigation, LocalFilesOnlyFromTheirFolder) {
    const auto dir = std::filesystem::temp_directory_path() / "mv-localfiles-test";
    std::filesystem::create_directories(dir / "data" / "TML");
    std::ofstream((dir / "data" / "TML" / "page.html").string()) << "x";
    std::ofstream((dir / "secret.txt").string()) << "x";
    std::error_code ec;
    std::filesystem::create_symlink(dir / "secret.txt", dir / "data" / "link.txt", ec);
    const QString data = QString::fromStdString((dir / "data").string());
    const auto local = TNavigationPolicy::LocalFiles(data);
    const QUrl own("mvpage:/browser1/3");
    auto file = [&](const std::string& rel) {
        return QUrl::fromLocalFile(QString::fromStdString((dir / rel).string()));
    };
    EXPECT_EQ(DecideNavigation(file("data/TML/page.html"), own, false, false, local),
              TNavigationDecision::Load);
    EXPECT_EQ(DecideNavigation(file("data/../secret.txt"), own, false, false, local),
              TNavigationDecision::Cancel);
    EXPECT_EQ(DecideNavigation(file("data2/x.html"), own, false, false, local),
              TNavigationDecision::Cancel);
    if (!ec) {
        EXPECT_EQ(DecideNavigation(file("data/link.txt"), own, false, false, local),
                  TNavigationDecision::Cancel);
    }
    // Without the policy, no local file loads.
    EXPECT_EQ(DecideNavigation(file("data/TML/page.html"), own, true, true),
              TNavigationDecision::Cancel);
    std::filesystem::remove_all(dir);
}

// A load ends with the engine's word on it: a page the engine could not
// load stands as its error page, and that is not the page asked for.
TEST(BrowserNavigation, AnErrorPageIsNotALoadedPage) {
    App();
    testsupport::TTempFolder dir;
    std::ofstream(dir.Path + "page.html") << "<html><body>here</body></html>";
    TEmbeddedBrowser browser;
    const struct {
        std::string File;
        bool Loads;
    } cases[] = {
        {dir.Path + "missing.html", false},
        {dir.Path + "page.html", true},
        {dir.Path + "gone/page.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(browser.LoadLocalFile(c.File), c.Loads) << c.File;
        EXPECT_EQ(browser.IsLoaded(), c.Loads) << c.File;
    }
    EXPECT_TRUE(browser.LoadHTML("<html><body>own</body></html>"));
}

TEST(BrowserResources, OwnPagesTakeOnlyTheProgramsOwn) {
    const auto local = TNavigationPolicy::LocalFiles("/srv/data");
    const auto remote = TNavigationPolicy::Remote(QUrl("https://sites.example.com/index/"));
    struct Case {
        const char* url;
        bool own, local, remote;
    } cases[] = {
        {"mvpage:/tml/logo.png", true, true, true},
        {"data:image/png;base64,AAAA", true, true, true},
        {"http://127.0.0.1:9/a.png", false, false, true},
        {"HTTPS://tracker.example.com/t.css", false, false, true},
        {"ftp://files.example.com/a.gif", false, false, true},
        {"file:///srv/data/TML/a.png", false, true, true},
        {"file:///etc/passwd", false, false, true},
    };
    for (const Case& c : cases) {
        const QUrl url(c.url);
        EXPECT_EQ(IsOwnResource(url, {}), c.own) << c.url;
        EXPECT_EQ(IsOwnResource(url, local), c.local) << c.url;
        EXPECT_EQ(IsOwnResource(url, remote), c.remote) << c.url;
    }
}

TEST(LoadFileToString, ReadsAtMostOneMillionBytesAndFoldsZeros) {
    const auto dir = std::filesystem::temp_directory_path() / "mv-loadfile-test";
    std::filesystem::create_directories(dir);
    const std::string big = (dir / "big.bin").string();
    {
        std::ofstream f(big, std::ios::binary);
        std::string block(1500000, 'x');
        block[10] = '\0';
        f << block;
    }
    const std::string plain = LoadFileToString(big, false);
    ASSERT_EQ(plain.size(), 1000000u);
    EXPECT_EQ(plain[10], '\0');
    EXPECT_EQ(LoadFileToString(big, true)[10], ' ');
    EXPECT_EQ(LoadFileToString((dir / "missing").string(), false), "");
    std::ofstream((dir / "empty").string()).close();
    EXPECT_EQ(LoadFileToString((dir / "empty").string(), false), "");
    std::filesystem::remove_all(dir);
}

// A page whose save was cut short, written again since: the user is told
// where its old content is kept, and the page is the file as it stands.
TEST(LoadFileToString, ACutSaveIsToldAndThePageReadAsItStands) {
    App();
    testsupport::TTempFolder t("page");
    const std::string file = t.Path + "extension.html";
    std::ofstream(file, std::ios::binary) << "<html>written since</html>";
    std::ofstream(file + ".save-backup", std::ios::binary) << "<html>from before</html>";
    std::string said;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        auto* box = dynamic_cast<TTBYDialog*>(w);
        ASSERT_NE(box, nullptr);
        said = box->lCaption->text().toStdString();
        box->reject();
    });
    EXPECT_EQ(LoadFileToString(file, false), "<html>written since</html>");
    EXPECT_EQ(said, "\"" + file +
                        "\" was being saved when the program stopped and may be incomplete; its "
                        "content from before that save is kept in \"" +
                        file + ".kept-backup\".");
}

using qtsupport::ElementCentre;

const char* const kFormPage = R"(<html><body><h3>Extension</h3>
<form><input type="text" name="Program_Name" value="Old &amp; name">
<input type="checkbox" name="Free" checked>
<select name="Type"><option value="Shareware">Shareware</option>
<option value="Freeware" selected>Freeware</option></select>
<textarea name="Notes">line</textarea>
<input type="text" name="Locked" value="x" readonly></form>
<p><a id="out" href="https://example.com/page">a link</a>
<a id="mail" href="mailto:me@example.com">mail</a></p></body></html>)";

// A form exchanges values with the program.
void CheckFormExchange(TEmbeddedBrowser* Browser) {
    ASSERT_TRUE(LoadHTMLIntoBrowser(kFormPage, Browser));
    auto els = Browser->ReadFormElements();
    ASSERT_EQ(els.size(), 5u);
    EXPECT_EQ(els[0].Name, "Program_Name");
    EXPECT_EQ(els[0].Value, "Old & name");
    EXPECT_EQ(els[0].Type, "text");
    EXPECT_TRUE(els[1].Checked);
    EXPECT_EQ(els[2].Tag, "SELECT");
    ASSERT_EQ(els[2].Options.size(), 2u);
    EXPECT_TRUE(els[2].Options[1].Selected);
    EXPECT_EQ(els[3].Value, "line");
    EXPECT_TRUE(els[4].ReadOnly);
    EXPECT_FALSE(els[0].ReadOnly);

    // Quotes, backslashes and script text in a value stay a value.
    els[0].Value = "New \"name\" \\ ');alert(1);// Привет";
    els[1].Checked = false;
    els[2].Options[0].Selected = true;
    els[2].Options[1].Selected = false;
    els[3].Value = "two\nlines";
    els[4].ReadOnly = false;
    ASSERT_TRUE(Browser->WriteFormElements(els));
    const auto back = Browser->ReadFormElements();
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0].Value, els[0].Value);
    EXPECT_FALSE(back[1].Checked);
    EXPECT_TRUE(back[2].Options[0].Selected);
    EXPECT_EQ(back[2].Value, "Shareware");
    EXPECT_EQ(back[3].Value, "two\nlines");
    EXPECT_FALSE(back[4].ReadOnly);
}

// Navigation away without the user is cancelled and opens nothing; the
// user's click on a web link opens it outside, not in the pane.
void CheckNavigation(TEmbeddedBrowser* Browser, const std::vector<std::string>& Opened) {
    const QUrl own = Browser->OwnPage();
    Browser->RunScript("location.href = 'http://example.com/elsewhere'; 1");
    QTest::qWait(300);
    EXPECT_EQ(Browser->url(), own);
    EXPECT_TRUE(Opened.empty());
    ASSERT_TRUE(LoadHTMLIntoBrowser(
        "<html><head><meta http-equiv=\"refresh\" content=\"0;url=https://example.com/\">"
        "</head><body>refresh</body></html>",
        Browser));
    QTest::qWait(500);
    EXPECT_EQ(Browser->url(), Browser->OwnPage());
    EXPECT_TRUE(Opened.empty());

    ASSERT_TRUE(LoadHTMLIntoBrowser(kFormPage, Browser));
    const QUrl formPage = Browser->OwnPage();
    QWidget* surface = Browser->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, ElementCentre(Browser, "out"));
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return !Opened.empty(); }));
    EXPECT_EQ(Opened.front(), "https://example.com/page");
    EXPECT_EQ(Browser->url(), formPage);
}

// A page far above the engine's inline-document limit shows whole. Its
// bulk is a comment: the transfer is under test, not the engine's layout.
void CheckLargePage(TEmbeddedBrowser* Browser) {
    std::string large = "<html><body><p>start</p><!--" + std::string(3 * 1024 * 1024, 'c') + "-->";
    large += "<p id=\"end\">the end</p></body></html>";
    ASSERT_TRUE(LoadHTMLIntoBrowser(large, Browser));
    QVariant endText;
    ASSERT_TRUE(Browser->RunScript(
        "document.getElementById('end') ? document.getElementById('end').textContent : ''",
        &endText));
    EXPECT_EQ(endText.toString(), "the end");
}

// A page of profile values names an outside image, stylesheet, background
// and font: nothing reaches the host, and the image shows as its address.
void CheckOwnResourcesOnly(TfrmHTMLView& View) {
    testsupport::LoopbackAcceptor host(8, [](int, int) {});
    const std::string at = "http://127.0.0.1:" + std::to_string(host.Port());
    const std::string page =
        "<html><head><link rel=stylesheet href='" + at +
        "/s.css'><style>@font-face{"
        "font-family:F;src:url(" +
        at +
        "/f.woff)} p{font-family:F}</style></head>"
        "<body style='font-family:DejaVu Sans;font-size:13px'><p>Description</p>"
        "<img id=pic src='" +
        at +
        "/pic.png?user=1' width=120 height=40>"
        "<div style='background:url(" +
        at +
        "/bg.png);height:20px'></div>"
        "<img src='data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7' "
        "id=inline></body></html>";
    ASSERT_TRUE(LoadHTMLIntoBrowser(page, View.embdwbmain));
    // Once the page, its images, stylesheet and font have all loaded or
    // failed, any request for them has been made.
    ASSERT_TRUE(qtsupport::WaitUntil([&] {
        QVariant done;
        View.embdwbmain->RunScript(
            "document.readyState == 'complete' && document.fonts.status == 'loaded'", &done);
        return done.toBool();
    }));
    EXPECT_EQ(host.Connections(), 0);
    QVariant shown;
    ASSERT_TRUE(View.embdwbmain->RunScript(
        "[document.images.length, document.querySelector('.remote-image').textContent]"
        ".join('|')",
        &shown));
    EXPECT_EQ(shown.toString().toStdString(), "1|" + at + "/pic.png?user=1");
    qtsupport::SaveScreen(&View, "html_view_remote_image");
    host.Stop();
}

// Save answers "Save"; the close box and Escape the default.
void CheckButtons(TfrmHTMLView& View) {
    ASSERT_EQ(View.Buttons().size(), 2u);
    QTest::mouseClick(View.Buttons()[0], Qt::LeftButton);
    EXPECT_EQ(View.ChosenButton, "Save");
    EXPECT_FALSE(View.isVisible());
    View.show();
    View.close();
    EXPECT_EQ(View.ChosenButton, "Cancel");
    View.show();
    QTest::keyClick(&View, Qt::Key_Escape);
    EXPECT_EQ(View.ChosenButton, "Cancel");
    EXPECT_EQ(View.result(), QDialog::Rejected);
}

TEST(HTMLView, FormsNavigationLargePagesAndButtons) {
    App();
    std::vector<std::string> opened;
    TEmbeddedBrowser::SetOutsideOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });

    TfrmHTMLView view(nullptr, "Save|Cancel", "Cancel");
    view.setWindowTitle("Diff list");
    view.lDescription->setText("Program_Info/Program_Name differs from the file on the site");
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, testsupport::kEventDeadlineMs));

    ASSERT_NO_FATAL_FAILURE(CheckFormExchange(view.embdwbmain));
    ASSERT_NO_FATAL_FAILURE(CheckNavigation(view.embdwbmain, opened));
    ASSERT_NO_FATAL_FAILURE(CheckLargePage(view.embdwbmain));
    ASSERT_NO_FATAL_FAILURE(CheckOwnResourcesOnly(view));

    // A diff-style page for the picture.
    ASSERT_TRUE(LoadHTMLIntoBrowser(
        "<html><body style='font-family:DejaVu Sans;font-size:13px'><table border=1 "
        "cellspacing=0 cellpadding=4><tr><th>Field</th><th>Profile</th><th>PAD file</th></tr>"
        "<tr><td>Program_Version</td><td>2.1</td><td style='background:#fde6e6'>2.0</td></tr>"
        "<tr><td>File_Size_Bytes</td><td>1048576</td><td style='background:#fde6e6'>1000000"
        "</td></tr></table></body></html>",
        view.embdwbmain));
    QTest::qWait(300);
    qtsupport::SaveScreen(&view, "html_view");

    ASSERT_NO_FATAL_FAILURE(CheckButtons(view));

    // One "Close" button: 75 wide, ending 8 px from the panel's right edge.
    TfrmHTMLView close(nullptr, "Close", "Close");
    close.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&close, testsupport::kEventDeadlineMs));
    ASSERT_EQ(close.Buttons().size(), 1u);
    const QRect r = close.Buttons()[0]->geometry();
    EXPECT_EQ(r.width(), 75);
    EXPECT_EQ(close.tntpnlbottom->width() - (r.x() + r.width()), 8);
    EXPECT_EQ(close.width(), 600);

    TEmbeddedBrowser::SetOutsideOpener(nullptr);
}

}  // namespace
