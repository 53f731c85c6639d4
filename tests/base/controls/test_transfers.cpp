#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "Helpers.h"
#include "base/controls/TBYDialogs.h"
#include "base/controls/unitDlgAuthorization.h"
#include "base/controls/unitDownload.h"
#include "base/unitInet.h"
#include "tests/support/FakeFtpServer.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/QtTestSupport.h"

namespace {

class Transfers : public ::testing::Test {
protected:
    std::string Path(const std::string& name) {
        return FDir.filePath(QString::fromStdString(name)).toStdString();
    }
    static void Write(const std::string& path, const std::string& data) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data.data(), qint64(data.size()));
    }
    static std::string Read(const std::string& path) {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) return "<none>";
        return f.readAll().toStdString();
    }
    void TearDown() override { SetInetLoginDialog(nullptr); }
    QTemporaryDir FDir;
};

// Finds the one visible transfer window.
TfrmDownload* TransferWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<TfrmDownload*>(w); f && f->isVisible()) return f;
    return nullptr;
}

}  // namespace

TEST_F(Transfers, DownloadShowsProgressAndNoLogin) {
    const std::string body(300 * 1024, 'd');
    FakeHttpServer srv([&](const FakeRequest&) {
        FakeReply r(FakeHttpServer::Response(200, body));
        return r;
    });
    std::string url = "http://user:secret@127.0.0.1:" + std::to_string(srv.Port()) + "/pad.xml";
    std::string shownUrl, windowTitle;
    QTimer peek;
    QObject::connect(&peek, &QTimer::timeout, [&] {
        if (TfrmDownload* f = TransferWindow()) {
            shownUrl = f->stURL->text().toStdString() + f->stURL->toolTip().toStdString();
            windowTitle = f->windowTitle().toStdString();
        }
    });
    peek.start(5);
    std::string error;
    EXPECT_EQ(DownloadFileWithProgress(url, Path("sub/pad.xml"), false, false, nullptr, error),
              inetOK);
    EXPECT_EQ(error, "No error");
    EXPECT_EQ(Read(Path("sub/pad.xml")), body);
    EXPECT_EQ(windowTitle, "File download");
    EXPECT_EQ(shownUrl.find("secret"), std::string::npos) << shownUrl;
    EXPECT_EQ(shownUrl.find("user"), std::string::npos) << shownUrl;
    EXPECT_NE(shownUrl.find("/pad.xml"), std::string::npos);
}

TEST_F(Transfers, FailedOrCancelledDownloadsKeepTheOldFile) {
    Write(Path("keep.xml"), "the user's copy");
    FakeHttpServer srv([&](const FakeRequest& r) {
        if (r.uri == "/missing") return FakeReply(FakeHttpServer::Response(404, "no"));
        // A slow answer: the header, then the body in pieces.
        FakeReply reply("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                        std::string(1000, 'x'));
        for (int i = 0; i < 99; ++i) reply.more.push_back(std::string(1000, 'y'));
        reply.pieceDelayMs = 30;
        return reply;
    });
    std::string url = srv.Url("/missing"), error;
    EXPECT_EQ(DownloadFileWithProgress(url, Path("keep.xml"), true, false, nullptr, error),
              inetFileNotFound);
    EXPECT_EQ(error, "File not found");
    EXPECT_EQ(Read(Path("keep.xml")), "the user's copy");

    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [] {
        if (TfrmDownload* f = TransferWindow())
            if (f->pbMain->ProgressPos() > 0) QTest::mouseClick(f->btnCancel, Qt::LeftButton);
    });
    cancel.start(100);
    url = srv.Url("/slow");
    EXPECT_EQ(DownloadFileWithProgress(url, Path("keep.xml"), true, false, nullptr, error),
              inetAborted);
    EXPECT_EQ(error, "Aborted");
    EXPECT_EQ(Read(Path("keep.xml")), "the user's copy");
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no leftovers
}

TEST_F(Transfers, DecliningToOverwriteLeavesTheFile) {
    Write(Path("old.xml"), "old");
    FakeHttpServer srv(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "new")); });
    qtsupport::ModalResponder r;
    std::string question;
    r.Then([&](QWidget* w) {
        auto* box = dynamic_cast<TTBYDialog*>(w);
        ASSERT_NE(box, nullptr);
        question = box->lCaption->text().toStdString();
        ASSERT_EQ(box->Buttons().size(), 2u);
        box->Buttons()[1]->click();  // No
    });
    std::string url = srv.Url("/x"), error;
    EXPECT_EQ(DownloadFileWithProgress(url, Path("old.xml"), false, false, nullptr, error), 0);
    EXPECT_EQ(Read(Path("old.xml")), "old");
    EXPECT_EQ(question.rfind("File already exists!\n\nFile size: 3\nDownloaded: ", 0), 0u);
    EXPECT_EQ(srv.Requests().size(), 0u);
}

TEST_F(Transfers, LoginRequestsAskThroughTheAuthorizationDialog) {
    FakeHttpServer srv([](const FakeRequest& r) {
        if (r.Header("Authorization") == "Basic " + InetEncodeBase64("pub:pw"))
            return FakeReply(FakeHttpServer::Response(200, "welcome"));
        return FakeReply(
            FakeHttpServer::Response(401, "", "WWW-Authenticate: Basic realm=\"r\"\r\n"));
    });
    InstallInetLoginDialog();
    std::string prompt;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgAuthorization*>(w);
        ASSERT_NE(d, nullptr);
        prompt = d->lTabCaption->text().toStdString();
        qtsupport::SaveScreen(d, "transfer-authorization");
        d->editUsername->setText("pub");
        d->editPassword->setText("pw");
        QTest::keyClick(d->editPassword, Qt::Key_Return);
    });
    std::string url = srv.Url("/private.xml"), error;
    EXPECT_EQ(DownloadFileWithProgress(url, Path("p.xml"), true, false, nullptr, error), inetOK);
    EXPECT_EQ(Read(Path("p.xml")), "welcome");
    EXPECT_EQ(r.Answered(), 1);
    EXPECT_NE(prompt.find("/private.xml"), std::string::npos);

    // Cancelled: the transfer reports that a login was needed.
    qtsupport::ModalResponder r2;
    r2.Then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    url = srv.Url("/private.xml");
    EXPECT_EQ(DownloadFileWithProgress(url, Path("q.xml"), true, false, nullptr, error),
              inetAuthorizationRequired);
    EXPECT_EQ(error, "Authorization required");
}

TEST_F(Transfers, UploadAndFormPost) {
    FakeFtpServer ftp("pub", "pw");
    Write(Path("pad.xml"), std::string(5000, 'p'));
    std::string error;
    const std::string ftpUrl = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/site/pad.xml";
    EXPECT_EQ(UploadFileWithProgress(ftpUrl, Path("pad.xml"), "pub", "pw", true, false,
                                     TInetFTPSecurity::Plain, error),
              inetOK);
    EXPECT_EQ(ftp.File("/site/pad.xml"), std::string(5000, 'p'));
    EXPECT_EQ(UploadFileWithProgress(ftpUrl, Path("pad.xml"), "pub", "wrong", true, false,
                                     TInetFTPSecurity::Plain, error),
              inetConnectionFailed);  // the server refused the login
    EXPECT_EQ(error, "Connection failed");

    FakeHttpServer srv([](const FakeRequest& r) {
        return FakeReply(FakeHttpServer::Response(200, "got:" + r.body));
    });
    TStringList fields;
    fields.Add("name=Mervantis");
    fields.Add("version=4");
    EXPECT_EQ(
        PostFormWithProgress(srv.Url("/form"), &fields, Path("answer.html"), false, false, error),
        inetOK);
    EXPECT_EQ(srv.Requests().back().method, "POST");
    EXPECT_NE(Read(Path("answer.html")).find("name=Mervantis"), std::string::npos);
}

TEST_F(Transfers, ErrorTextsAndPathsForDisplay) {
    const char* texts[] = {"No error",      "Bad header",        "Authorization required",
                           "Access denied", "Cannot load",       "Cannot save",
                           "WinInet error", "Connection failed", "File not found",
                           "Server error",  "Server timeout",    "Aborted"};
    for (int code = 0; code <= 11; ++code) {
        std::string t;
        TfrmDownload::GetErrorText(code, t);
        EXPECT_EQ(t, texts[code]);
    }
    std::string t = "x";
    TfrmDownload::GetErrorText(12, t);
    EXPECT_EQ(t, "");
    TfrmDownload::GetErrorText(-1, t);
    EXPECT_EQ(t, "");

    std::string sixty = std::string(60 - 17, 'a') + "\\files\\report.txt";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/short/path.txt", "/short/path.txt"},
        {sixty, sixty.substr(0, 26) + "...\\report.txt"},
        {std::string(50, 'n'), std::string(37, 'n') + "..."},
        {"/a/" + std::string(45, 't'), "..." + std::string("/") + std::string(45, 't')},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortenPathText(c.in), c.out) << c.in;
    EXPECT_EQ(ShortenPathText(sixty).size(), 40u);
}

TEST_F(Transfers, FileCountsAndRefreshWindow) {
    uint32_t now = 100000;
    SetTBYTickSource([&] { return now; });
    TfrmDownload f;
    f.SetFileCount(3);
    EXPECT_FALSE(f.pbGlobal->isVisible());
    f.show();
    EXPECT_TRUE(f.pbGlobal->isVisible());
    EXPECT_TRUE(f.stCounter->isVisible());
    FakeHttpServer srv(
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "x")); });
    for (int i = 1; i <= 3; ++i) {
        std::string url = srv.Url("/f");
        EXPECT_EQ(f.DownloadFile(url, Path("f" + std::to_string(i)), true, false, nullptr), 0);
        if (i == 1) {
            f.TransferProgress(0, -1, inetStateConnecting);
            EXPECT_EQ(f.stCounter->text(), "1 of 3 files downloaded.");
            EXPECT_EQ(f.pbGlobal->toolTip(), "Processed 1 of 3 files");
            EXPECT_TRUE(f.isVisible());
        }
    }
    EXPECT_FALSE(f.isVisible());  // hidden after the third

    // Downloading states refresh at most once per 500 ms; others at once.
    f.show();
    now += 1000;
    const int before = f.Refreshes();
    for (int i = 0; i < 10; ++i) {
        f.TransferProgress(i * 2048, 40960, inetStateDownloading);
        now += 100;
    }
    EXPECT_EQ(f.Refreshes() - before, 2);
    f.TransferProgress(0, 0, inetStateDisconnecting);
    EXPECT_EQ(f.sbMainPanel->text(), " Disconnecting");
    EXPECT_EQ(f.Refreshes() - before, 3);
    SetTBYTickSource(nullptr);
}

TEST_F(Transfers, WindowPictures) {
    // Pictures taken during real, slow transfers, which are then cancelled.
    FakeHttpServer srv([](const FakeRequest&) {
        FakeReply reply("HTTP/1.1 200 OK\r\nContent-Length: 400000\r\n\r\n" +
                        std::string(4000, 'x'));
        for (int i = 0; i < 99; ++i) reply.more.push_back(std::string(4000, 'y'));
        reply.pieceDelayMs = 20;
        return reply;
    });
    for (const char* kind : {"download", "post"}) {
        QTimer snap;
        QObject::connect(&snap, &QTimer::timeout, [&] {
            TfrmDownload* f = TransferWindow();
            if (!f || f->pbMain->ProgressPos() < 100) return;
            snap.stop();
            qtsupport::SaveScreen(f, QString("transfer-") + kind);
            f->btnCancelClick();
        });
        snap.start(10);
        std::string url = srv.Url("/big/mervantis-pad.xml"), error;
        TStringList fields;
        fields.Add("name=Mervantis");
        const int32_t result =
            std::string(kind) == "download"
                ? DownloadFileWithProgress(url, Path("pad.xml"), true, false, nullptr, error)
                : PostFormWithProgress(url, &fields, Path("answer.html"), false, false, error);
        EXPECT_EQ(result, inetAborted) << kind;
    }
}

// ---- the login dialog -------------------------------------------------------------

TEST(AuthorizationDialog, OkNeedsBothFieldsAndReportsChanges) {
    struct Case {
        std::string login, password;  // given
        std::string typeLogin;        // typed over the login ("" keeps it)
        bool clickRemember;
        bool expected;
    } cases[] = {
        {"pub", "pw", "", true, false},  // unchanged: false, but Remember is stored
        {"pub", "pw", "other", false, true},
    };
    for (const Case& c : cases) {
        std::string login = c.login, password = c.password;
        bool remember = false;
        qtsupport::ModalResponder r;
        r.Then([&](QWidget* w) {
            auto* d = dynamic_cast<TdlgAuthorization*>(w);
            if (!c.typeLogin.empty()) d->editUsername->setText(QString::fromStdString(c.typeLogin));
            if (c.clickRemember)
                QTest::mouseClick(d->cbRememberPassword, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        EXPECT_EQ(ShowAuthorizationDialog("Authorization", "Log in", login, password, remember),
                  c.expected);
        EXPECT_EQ(remember, c.clickRemember);
        EXPECT_EQ(login, c.typeLogin.empty() ? c.login : c.typeLogin);
    }

    // An empty password keeps OK disabled and Enter does nothing; Esc cancels.
    std::string login = "pub", password;
    bool remember = true;
    bool okEnabled = true, stillOpen = false;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgAuthorization*>(w);
        okEnabled = d->btnOK->isEnabled();
        QTest::keyClick(d->editUsername, Qt::Key_Return);
        stillOpen = d->isVisible();
        QTest::keyClick(d->editUsername, Qt::Key_Escape);
    });
    EXPECT_FALSE(ShowAuthorizationDialog("A", "P", login, password, remember));
    EXPECT_FALSE(okEnabled);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(remember);
}

TEST(AuthorizationDialog, AskedFromAWorkerThread) {
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) {
        auto* d = dynamic_cast<TdlgAuthorization*>(w);
        d->editPassword->setText("new");
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    std::atomic<int> result{-1};
    std::string login = "pub", password = "old";
    std::thread worker([&] {
        bool remember = false;
        result = ShowAuthorizationDialog("A", "P", login, password, remember) ? 1 : 0;
    });
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return result.load() >= 0; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(password, "new");
}
