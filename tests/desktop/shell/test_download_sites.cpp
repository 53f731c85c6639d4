// The download-sites tab against an index site on 127.0.0.1, with the real
// web engine. The engine is heavy: one test walks the whole tab.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <atomic>
#include <optional>

#include "desktop/core/unitGlobals.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/shell/unitFraDownloadSites.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/WebPageTestSupport.h"

namespace {

std::string Page(const std::string& title, const std::string& body) {
    return FakeHttpServer::Response(200,
                                    "<html><head><title>" + title +
                                        "</title></head><body style='font-family:DejaVu Sans'>" +
                                        "<h2>" + title + "</h2>" + body + "</body></html>",
                                    "Content-Type: text/html; charset=utf-8\r\n");
}

using qtsupport::ElementCentre;

TEST(DownloadSitesTab, StaysOnTheIndexSiteAndHandsOtherLinksOut) {
    std::atomic<bool> down{false};
    FakeHttpServer server([&down](const FakeRequest& r) -> FakeReply {
        if (down) return FakeReply("", true);  // the connection drops unanswered
        if (r.uri == "/sites/")
            return Page(
                "Download sites",
                "<p><a id='pad' href='pad.html'>PAD-enabled sites</a></p>"
                "<p><a id='out' href='https://outside.example/page'>A site's own page</a></p>"
                "<table border=1 cellpadding=4><tr><th>Site</th><th>PAD</th></tr>"
                "<tr><td>Softpedia</td><td>yes</td></tr></table>");
        if (r.uri == "/sites/pad.html") return Page("PAD-enabled sites", "<p>Two sites.</p>");
        return FakeReply(FakeHttpServer::Response(404, "missing"));
    });
    MainOptions = std::make_unique<TOptionsList>();
    MainOptions->SetItems("Sites Repository", server.Url("/sites/"));
    CreateIncludesForm();
    std::vector<std::string> opened;
    TEmbeddedBrowser::SetOutsideOpener([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });

    TfraDownloadSites fra;
    fra.resize(900, 560);
    fra.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fra, testsupport::kEventDeadlineMs));
    const QUrl index(QString::fromStdString(server.Url("/sites/")));
    EXPECT_EQ(fra.IndexAddress(), index);
    fra.ShowHome();
    ASSERT_TRUE(qtsupport::WaitUntil(
        [&] { return fra.Browser->url() == index && !fra.actStop->isEnabled(); }, 15000));
    EXPECT_FALSE(fra.actBackward->isEnabled());
    EXPECT_FALSE(fra.actForward->isEnabled());
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return ElementCentre(fra.Browser, "pad").x() > 0; }));

    // A link inside the index site stays in the tab; Back is then possible.
    QWidget* surface = fra.Browser->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, ElementCentre(fra.Browser, "pad"));
    ASSERT_TRUE(qtsupport::WaitUntil(
        [&] { return fra.Browser->url().path() == "/sites/pad.html" && !fra.actStop->isEnabled(); },
        10000));
    EXPECT_TRUE(fra.actBackward->isEnabled());
    fra.actBackward->trigger();
    ASSERT_TRUE(qtsupport::WaitUntil(
        [&] {
            return fra.Browser->url() == index && fra.actForward->isEnabled() &&
                   !fra.actStop->isEnabled();
        },
        10000));
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return ElementCentre(fra.Browser, "out").x() > 0; }));

    // A link to another site goes to the user's browser; the tab stays. The
    // engine may have made a new drawing surface for the page it went back to.
    // A click counts as the user's for a second; on a loaded machine the
    // engine may ask later than that, so the click is given three tries.
    for (int attempt = 0; attempt < 3 && opened.empty(); ++attempt) {
        surface = fra.Browser->focusProxy();
        QTest::mouseClick(surface, Qt::LeftButton, {}, ElementCentre(fra.Browser, "out"));
        qtsupport::WaitUntil([&] { return !opened.empty(); }, 3000);
    }
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened, std::vector<std::string>{"https://outside.example/page"});
    EXPECT_EQ(fra.Browser->url(), index);

    // Navigating to a host that only begins like the index's loads nothing
    // and opens nothing.
    const std::string lookAlike =
        "http://127.0.0.1.evil.test:" + std::to_string(server.Port()) + "/sites/";
    const QUrl lookAlikeUrl(QString::fromStdString(lookAlike));
    // The engine reports the end of every navigation it was asked for, a
    // refused one too: the checks wait for that end.
    std::optional<QWebEngineLoadingInfo::LoadStatus> ended;
    QObject::connect(fra.Browser->page(), &QWebEnginePage::loadingChanged, &fra,
                     [&](const QWebEngineLoadingInfo& info) {
                         if (info.url() == lookAlikeUrl &&
                             info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                             ended = info.status();
                     });
    fra.Navigate(lookAlike);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return ended.has_value(); }));
    EXPECT_NE(*ended, QWebEngineLoadingInfo::LoadSucceededStatus);
    EXPECT_EQ(fra.Browser->url(), index);
    EXPECT_EQ(opened.size(), 1u);

    qtsupport::SaveScreen(&fra, "download_sites_tab");

    // Offline: what failed, where, and a Retry that loads the page once the
    // site answers again.
    down = true;
    fra.actRefresh->trigger();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return fra.panFailed->isVisible(); }));
    EXPECT_FALSE(fra.Browser->isVisible());
    EXPECT_NE(fra.lFailed->text().indexOf(index.toDisplayString()), -1)
        << fra.lFailed->text().toStdString();
    EXPECT_FALSE(fra.panProgress->isVisible());
    qtsupport::SaveScreen(&fra, "download_sites_offline");
    down = false;
    fra.btnRetry->click();
    ASSERT_TRUE(qtsupport::WaitUntil(
        [&] { return fra.Browser->isVisible() && !fra.actStop->isEnabled(); }, 15000));
    EXPECT_FALSE(fra.panFailed->isVisible());
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return ElementCentre(fra.Browser, "pad").x() > 0; }));
    TEmbeddedBrowser::SetOutsideOpener(nullptr);
    MainOptions.reset();
}

}  // namespace
