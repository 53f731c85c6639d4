// The site list of the Varilex editors, fetched from a fake sites
// repository on 127.0.0.1: a failed fetch is reported as a failure.
#include <gtest/gtest.h>

#include <QDialog>
#include <atomic>

#include "desktop/core/unitGlobals.h"
#include "desktop/editors/profile/unitSiteList.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/QtTestSupport.h"

namespace {

TEST(SiteList, FetchedOnceAndAFailureIsAFailure) {
    qtsupport::StartOffscreenApp();
    std::atomic<int> status = 200;
    FakeHttpServer server([&](const FakeRequest& q) {
        if (q.uri != "/repo/sitelist.php") return FakeReply(FakeHttpServer::Response(404, "no"));
        return FakeReply(
            FakeHttpServer::Response(status, status == 200 ? "site-a\r\nsite-b\r\n" : "down"));
    });
    MainOptions->SetItems("Sites Repository", server.Url("/repo/"));
    std::string cached;
    TStringList list;
    EXPECT_TRUE(GetSiteList(nullptr, cached, list));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(1), "site-b");
    EXPECT_EQ(cached, "site-a\r\nsite-b\r\n");
    // Kept for the rest of the run: no second request.
    const int connections = server.Connections();
    TStringList again;
    EXPECT_TRUE(GetSiteList(nullptr, cached, again));
    EXPECT_EQ(again.Count(), 2);
    EXPECT_EQ(server.Connections(), connections);

    // The repository fails: the error is shown and the answer is false.
    status = 500;
    cached.clear();
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(GetSiteList(nullptr, cached, list));
    EXPECT_EQ(r.Answered(), 1);
    MainOptions->SetItems("Sites Repository", "");
}

}  // namespace
