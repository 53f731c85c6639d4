// The Import... and Export... wizards as the task pane and the toolbar open
// them, and "Upload PAD" against FTP servers on 127.0.0.1 (a fake one, and
// pure-ftpd where the server's own rules matter): a refused login keeps the
// dialog and what was typed, a dropped transfer stores nothing, a
// successful one stores the changed settings and leaves the published file
// as reachable as before, or says that it could not.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "ImportExportTestSupport.h"
#include "base/controls/unitDownload.h"
#include "base/controls/unitMnemonics.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "desktop/shell/unitDlgUploadXML.h"
#include "platform/inet/InetSession.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeFtpServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/RealFtpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>

using namespace ietest;

namespace {

// Runs the next step each time the watched dialog is shown.
class TShowScript : public QObject {
public:
    std::deque<std::function<void()>> Steps;
    int Shown = 0;
    bool eventFilter(QObject* Object, QEvent* Event) override {
        if (Event->type() == QEvent::Show && !Steps.empty()) {
            ++Shown;
            auto step = std::move(Steps.front());
            Steps.pop_front();
            QTimer::singleShot(0, this, step);
        }
        return QObject::eventFilter(Object, Event);
    }
};

class UploadE2E : public ImportExportFixture {
protected:
    void SetUp() override {
        ImportExportFixture::SetUp();
        if (HasFatalFailure()) return;
        TCompany c;
        c.SetItems("Velocast/Company_UIN", "CMP-A");
        c.SetItems("Company_Info/Company_Name", "Acme");
        TProduct p;
        p.SetItems("Velocast/Company_UIN", "CMP-A");
        p.SetItems("Velocast/Product_UIN", "APP-A1");
        p.SetItems("Program_Info/Program_Name", "Alpha Tool");
        p.SetItems("Web_Info/Application_URLs/Application_XML_File_URL",
                   "http://127.0.0.1/public_html/pad/alpha.xml");
        for (TProfileRecord* r : std::initializer_list<TProfileRecord*>{&c, &p}) {
            TMultiOptions mo;
            r->SaveToMO(mo);
            int32_t id = -1;
            ASSERT_EQ(
                r == &c ? QXDBClass()->AddCompanyToDB(mo, id) : QXDBClass()->AddProductToDB(mo, id),
                0);
        }
        Frame->actRefresh->trigger();
        ASSERT_TRUE(Frame->SelectProductNode("APP-A1", false));
        // The fake servers offer no TLS unless a test gives them a certificate:
        // every test starts without an earlier answer about sending in the clear.
        for (const char* host : {"127.0.0.1", "localhost"}) {
            MainOptions->SetItems(std::string(PlainFTPLoginKey) + host, "");
            MainOptions->SetItems(std::string(FTPCertificateKey) + host, "");
            MainOptions->SetItems(std::string(FTPInPlaceKey) + host, "");
        }
    }
    void TearDown() override {
        SetInetFTPTrustedCAFile("");
        ImportExportFixture::TearDown();
    }
};

const char* const kClearQuestion = "offers no encrypted connection (TLS)";
const char* const kUntrustedQuestion = "shows a certificate that this system does not trust";

std::string Fingerprint(const TlsTestCert& Cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(static_cast<X509*>(Cert.Cert), EVP_sha256(), md, &n);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", md[i]);
        hex += two;
    }
    return InetNormalFingerprint(hex);
}

QPushButton* ButtonWithID(QWidget* Dialog, const std::string& ID) {
    return Dialog->findChild<QPushButton*>(QString::fromStdString("btn_" + ID));
}

}  // namespace

TEST_F(UploadE2E, WizardsOfferWhatFitsTheSelection) {
    qtsupport::ModalResponder r;
    std::vector<std::string> offered;
    const auto record = [&](const char* Picture) {
        return [&, Picture](QWidget* w) {
            auto* d = dynamic_cast<TdlgSelectVariant*>(w);
            ASSERT_NE(d, nullptr);
            offered.clear();
            for (QPushButton* b : d->VariantButtons())
                offered.push_back(b->objectName().toStdString());
            if (*Picture) qtsupport::SaveScreen(d, Picture);
            d->btnCancel->click();
        };
    };
    Frame->SelectCompanyNode("CMP-A", false);
    r.Then(record("import_wizard"));
    Frame->actImport->trigger();
    EXPECT_EQ(offered, (std::vector<std::string>{"btn_padcompany", "btn_padproduct",
                                                 "btn_datcompany", "btn_datproduct"}));

    // From the task pane's product section: only the product entries.
    ASSERT_TRUE(Frame->SelectProductNode("APP-A1", false));
    const QModelIndex importRow = [&] {
        auto* m = Frame->TaskModel();
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->Action(m->index(i, 0)) == Frame->actImport &&
                m->Row(m->index(i, 0))->ProductTasksOnly)
                return m->index(i, 0);
        return QModelIndex();
    }();
    ASSERT_TRUE(importRow.isValid());
    r.Then(record("import_wizard_product_tasks"));
    Frame->TaskListClick(importRow);
    EXPECT_EQ(offered, (std::vector<std::string>{"btn_padproduct", "btn_datproduct"}));

    r.Then(record("export_wizard"));
    Frame->actExport->trigger();
    EXPECT_EQ(offered, (std::vector<std::string>{"btn_padproduct", "btn_datproduct"}));

    // A choice runs its command: the data-file export with its proposed name.
    ExportTo = Data.Path + "alpha.dat";
    r.Then([&](QWidget* w) { ButtonWithID(w, "datproduct")->click(); });
    Frame->actExport->trigger();
    EXPECT_TRUE(std::filesystem::exists(ExportTo)) << Answers.All();
}

TEST_F(UploadE2E, RefusedLoginThenSuccessStoresTheChangedSettings) {
    FakeFtpServer ftp("pub", "right");
    const QString host = QString("127.0.0.1:%1").arg(ftp.Port());
    TShowScript script;
    bool sawTransfer = false, transferUsable = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!sawTransfer && dynamic_cast<TfrmDownload*>(w) && w->isVisible()) {
                sawTransfer = true;
                // Its Cancel must work while its owner is kept from the user.
                transferUsable = w->isEnabled();
                qtsupport::SaveScreen(w, "upload_pad_transfer");
            }
    });
    watch.start(2);
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        script.Steps.push_back([&, d] {
            EXPECT_EQ(d->editHost->text(), "127.0.0.1");
            EXPECT_EQ(d->editRoot->text(), "/public_html");
            EXPECT_EQ(d->editPath->text(), "/pad/alpha.xml");
            EXPECT_EQ(d->editFullURL->text(), "ftp://127.0.0.1/public_html/pad/alpha.xml");
            EXPECT_FALSE(d->cbSavePassword->isChecked());
            d->editHost->setText(host);
            d->editUserName->setText("pub");
            d->editPassword->setText("wrong");
            d->cbSavePassword->setChecked(true);
            d->cbPassiveFTP->setChecked(true);  // the test server takes passive transfers only
            qtsupport::SaveScreen(d, "upload_pad");
            d->btnUpload->click();
        });
        script.Steps.push_back([&, d] {
            // Shown again with what was typed.
            EXPECT_EQ(d->editHost->text(), host);
            EXPECT_EQ(d->editPassword->text(), "wrong");
            d->editPassword->setText("right");
            d->editRoot->clear();
            d->btnUpload->click();
        });
        // Never reached when the upload succeeds; a failure must not hang the test.
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Answers.Queue.push_back("Yes");  // the server offers no TLS: send the login anyway
    Frame->actUpload->trigger();
    EXPECT_EQ(script.Shown, 2) << Answers.All();
    EXPECT_EQ(Answers.Count(kClearQuestion), 1) << Answers.All();  // asked once for the host
    EXPECT_EQ(MainOptions->Items(std::string(PlainFTPLoginKey) + "127.0.0.1"), "TRUE");
    ASSERT_GE(Answers.Asked.size(), 2u) << Answers.All();
    EXPECT_TRUE(Answers.Any("(")) << Answers.All();  // "%s (%d)" of the refused login
    EXPECT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
    EXPECT_NE(ftp.File("/pad/alpha.xml").find("<Program_Name>Alpha Tool</Program_Name>"),
              std::string::npos);
    EXPECT_TRUE(sawTransfer);
    EXPECT_TRUE(transferUsable);

    TProduct stored;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-A", "APP-A1", stored), 0);
    EXPECT_EQ(stored.Items("Velocast/FTP_DocRoot"), "@@empty@@");
    EXPECT_EQ(stored.Items("Velocast/FTP_UserName"), "pub");
    EXPECT_EQ(stored.Items("Velocast/FTP_Password"), "right");
    EXPECT_EQ(stored.IndexOfName("Velocast/FTP_Path"), -1);
    EXPECT_EQ(MainOptions->Items("Passive FTP"), "TRUE");
    EXPECT_FALSE(std::filesystem::exists(GetDataPath(261) + "pad_file.xml"));
}

TEST_F(UploadE2E, DroppedTransferStoresNothing) {
    FakeFtpServer ftp("pub", "right");
    ftp.FinalReply = "426 Connection closed; transfer aborted.";
    TShowScript script;
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        script.Steps.push_back([&, d] {
            d->editHost->setText(QString("127.0.0.1:%1").arg(ftp.Port()));
            d->editUserName->setText("pub");
            d->editPassword->setText("right");
            d->cbPassiveFTP->setChecked(true);
            d->btnUpload->click();
        });
        script.Steps.push_back([d] { d->btnCancel->click(); });
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Answers.Queue.push_back("Yes");
    Frame->actUpload->trigger();
    EXPECT_EQ(script.Shown, 2) << Answers.All();
    EXPECT_TRUE(Answers.Any("426")) << Answers.All();
    EXPECT_FALSE(Answers.Any("Upload complete."));
    TProduct stored;
    ASSERT_EQ(QXDBClass()->LoadProductFromDB("CMP-A", "APP-A1", stored), 0);
    EXPECT_EQ(stored.IndexOfName("Velocast/FTP_UserName"), -1);

    // Without an XML address there is nothing to upload to.
    stored.SetItems("Web_Info/Application_URLs/Application_XML_File_URL", "");
    ASSERT_TRUE(SaveProductToDatabase(stored));
    Frame->actRefresh->trigger();
    ASSERT_TRUE(Frame->SelectProductNode("APP-A1", false));
    Frame->actUpload->trigger();
    EXPECT_TRUE(Answers.Any("Please, fill the \"Application XML Info URL\" field first"));
}

// Nothing listens at the host: the message says what failed, with which
// host, and why, not a bare number. The dialog's buttons and check boxes
// each answer to an Alt key of their own.
TEST_F(UploadE2E, NothingListeningNamesTheHostAndWhy) {
    const int closed = testsupport::FreeLoopbackPort();
    TShowScript script;
    QString keys;
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        script.Steps.push_back([&, d] {
            for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) {
                const QChar m = MnemonicOf(b->text());
                EXPECT_FALSE(m.isNull()) << b->objectName().toStdString();
                EXPECT_FALSE(keys.contains(m)) << b->objectName().toStdString();
                keys += m;
            }
            d->editHost->setText(QString("127.0.0.1:%1").arg(closed));
            d->editUserName->setText("pub");
            d->editPassword->setText("right");
            d->btnUpload->click();
        });
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Frame->actUpload->trigger();
    EXPECT_EQ(script.Shown, 2) << Answers.All();
    EXPECT_EQ(keys.size(), 4);
    EXPECT_TRUE(
        Answers.Any("Could not upload the PAD file to 127.0.0.1: Connection failed "
                    "(the attempt to connect to the server failed)"))
        << Answers.All();
    EXPECT_TRUE(Answers.Any(":" + std::to_string(closed) + "/")) << Answers.All();
    EXPECT_FALSE(Answers.Any("(12029)")) << Answers.All();
}

// The login goes out encrypted when the server offers TLS with a certificate
// the system vouches for; a refused certificate and a "No" send nothing.
TEST_F(UploadE2E, TheLoginTravelsEncryptedOrOnlyWithTheUsersWord) {
    TlsTestCert cert;
    FakeFtpServer tls("pub", "right", &cert);
    FakeFtpServer plain("pub", "right");
    TShowScript script;
    const auto upload = [](TdlgUploadXML* d, const QString& Host) {
        d->editHost->setText(Host);
        d->editUserName->setText("pub");
        d->editPassword->setText("right");
        d->cbPassiveFTP->setChecked(true);
        d->btnUpload->click();
    };
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        // No TLS: the user says "No", then the answer holds without asking.
        script.Steps.push_back([&, d] { upload(d, QString("127.0.0.1:%1").arg(plain.Port())); });
        script.Steps.push_back([&, d] { d->btnUpload->click(); });
        // TLS with a certificate nobody vouches for, then one the system trusts.
        script.Steps.push_back([&, d] { upload(d, QString("localhost:%1").arg(tls.Port())); });
        script.Steps.push_back([&, d] {
            SetInetFTPTrustedCAFile(cert.PemPath);
            d->btnUpload->click();
        });
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Answers.Queue.push_back("No");
    Answers.Queue.push_back("No");  // nor trust the certificate nobody vouches for
    Frame->actUpload->trigger();
    EXPECT_EQ(script.Shown, 4) << Answers.All();
    EXPECT_EQ(Answers.Count(kClearQuestion), 1) << Answers.All();
    EXPECT_EQ(Answers.Count("you chose not to send your login to it unencrypted"), 1)
        << Answers.All();
    EXPECT_EQ(MainOptions->Items(std::string(PlainFTPLoginKey) + "127.0.0.1"), "FALSE");
    for (const std::string& c : plain.Commands()) EXPECT_EQ(c.rfind("AUTH ", 0), 0u) << c;
    EXPECT_EQ(Answers.Count(kUntrustedQuestion), 1) << Answers.All();
    EXPECT_EQ(MainOptions->Items(std::string(FTPCertificateKey) + "localhost"), "");
    EXPECT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
    EXPECT_NE(
        tls.File("/public_html/pad/alpha.xml").find("<Program_Name>Alpha Tool</Program_Name>"),
        std::string::npos);
    EXPECT_EQ(tls.EncryptedStores(), 1);
    // Two connections (the refused one and the good one), each unencrypted only
    // for its request to encrypt.
    EXPECT_EQ(tls.ClearCommands(), (std::vector<std::string>{"AUTH TLS", "AUTH TLS"}));
    EXPECT_EQ(tls.Logins(), 1);
}

// A certificate the system does not vouch for (self-signed, and for
// "localhost" while the address says 127.0.0.1): the question shows its
// fingerprint and why; on the user's word it is trusted for that host and
// the upload goes encrypted; later a server there with another certificate
// is refused before the login, whoever signed it.
TEST_F(UploadE2E, AnUntrustedCertificateIsTrustedOnTheUsersWordAndAChangedOneRefused) {
    TlsTestCert cert, other;
    FakeFtpServer first("pub", "right", &cert);
    first.PutFile("/public_html/pad/alpha.xml", "old");
    FakeFtpServer second("pub", "right", &other);
    int port = first.Port();
    TShowScript script;
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        script.Steps.push_back([&, d] {
            d->editHost->setText(QString("127.0.0.1:%1").arg(port));
            d->editUserName->setText("pub");
            d->editPassword->setText("right");
            d->cbPassiveFTP->setChecked(true);
            d->btnUpload->click();
        });
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Answers.Queue.push_back("Yes");
    Frame->actUpload->trigger();
    ASSERT_EQ(Answers.Count(kUntrustedQuestion), 1) << Answers.All();
    const std::string question = Answers.Asked[0].Message;
    EXPECT_NE(question.find(Fingerprint(cert)), std::string::npos) << question;
    EXPECT_NE(question.find("127.0.0.1"), std::string::npos) << question;
    EXPECT_NE(question.find("certificate problem: self-signed certificate"), std::string::npos)
        << question;
    EXPECT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
    EXPECT_EQ(MainOptions->Items(std::string(FTPCertificateKey) + "127.0.0.1"), Fingerprint(cert));
    EXPECT_NE(first.File("/public_html/pad/alpha.xml").find("<Program_Name>Alpha Tool"),
              std::string::npos);
    EXPECT_EQ(first.EncryptedStores(), 1);
    EXPECT_EQ(first.Logins(), 1) << "nothing was sent before the user's word";

    // The same host with another certificate: refused, nothing asked or sent.
    Answers.Asked.clear();
    script.Steps.clear();
    script.Shown = 0;
    port = second.Port();
    Frame->actUpload->trigger();
    EXPECT_EQ(script.Shown, 2) << Answers.All();
    EXPECT_EQ(Answers.Count(kUntrustedQuestion), 0) << Answers.All();
    EXPECT_EQ(Answers.Count("shows another certificate than the one you chose to trust"), 1)
        << Answers.All();
    EXPECT_TRUE(Answers.Any(Fingerprint(other))) << Answers.All();
    EXPECT_EQ(second.Logins(), 0);
    EXPECT_EQ(second.Files().size(), 0u);
    EXPECT_EQ(MainOptions->Items(std::string(FTPCertificateKey) + "127.0.0.1"), Fingerprint(cert));
}

// Active mode ("Passive FTP" unticked) against a server whose connection
// back fails: the message says so and offers passive mode; "No" shows the
// dialog again, "Yes" uploads passively. The file already on the server
// stays whole until the complete new one replaces it. (Active mode over TLS
// is in UploadsOverTLSReachEachServerWholeWithTheirRightsKept.)
TEST_F(UploadE2E, AFailedActiveUploadSaysWhyOffersPassiveAndKeepsThePublishedFile) {
    FakeFtpServer ftp("pub", "right");
    ftp.PutFile("/public_html/pad/alpha.xml", "old");
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "localhost", "TRUE");
    TShowScript script;
    std::string between;
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        script.Steps.push_back([&, d] {
            d->editHost->setText(QString("localhost:%1").arg(ftp.Port()));
            d->editUserName->setText("pub");
            d->editPassword->setText("right");
            d->cbPassiveFTP->setChecked(false);
            d->btnUpload->click();
        });
        script.Steps.push_back([&, d] {
            between = ftp.File("/public_html/pad/alpha.xml");
            EXPECT_FALSE(d->cbPassiveFTP->isChecked());
            d->btnUpload->click();
        });
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Answers.Queue.push_back("No");
    Answers.Queue.push_back("Yes");
    Frame->actUpload->trigger();
    const char* offer = "Tick \"Passive FTP\" and upload again?";
    EXPECT_EQ(Answers.Count(offer), 2) << Answers.All();
    EXPECT_TRUE(Answers.Any("425 Could not open data connection")) << Answers.All();
    EXPECT_TRUE(Answers.Any("The file already on the server was not changed.")) << Answers.All();
    EXPECT_EQ(between, "old");
    EXPECT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
    EXPECT_EQ(script.Shown, 2) << Answers.All();
    const auto files = ftp.Files();
    ASSERT_EQ(files.size(), 1u) << "no temporary file is left";
    EXPECT_NE(files.begin()->second.find("<Program_Name>Alpha Tool"), std::string::npos);
    EXPECT_EQ(MainOptions->Items("Passive FTP"), "TRUE");
}

namespace {

// Fills the dialog for a server on Port and uploads (to Host, the
// server's address by another name where a certificate must match it); the
// dialog shown again after a failure is cancelled.
void UploadToPort(TShowScript& Script, TfraProductMan* Frame, int Port, const std::string& User,
                  const std::string& Password, const QString& Path = QString(),
                  const QString& Host = "127.0.0.1", bool Passive = true) {
    Frame->OnUploadDialog = [=, &Script](TdlgUploadXML* d) {
        d->installEventFilter(&Script);
        Script.Steps.push_back([=] {
            d->editHost->setText(QString("%1:%2").arg(Host).arg(Port));
            if (!Path.isEmpty()) d->editPath->setText(Path);
            d->editUserName->setText(QString::fromStdString(User));
            d->editPassword->setText(QString::fromStdString(Password));
            d->cbPassiveFTP->setChecked(Passive);
            d->btnUpload->click();
        });
        Script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Frame->actUpload->trigger();
}

void UploadTo(TShowScript& Script, TfraProductMan* Frame, const TRealFtpServer& Server,
              const QString& Path = QString(), const QString& Host = "127.0.0.1",
              bool Passive = true) {
    UploadToPort(Script, Frame, Server.Port(), Server.User(), Server.Password(), Path, Host,
                 Passive);
}

const char* const kPublished = "/public_html/pad/alpha.xml";
const std::string kOldPAD = "<XML_DIZ_INFO>published</XML_DIZ_INFO>";

// The PAD file the upload sends, whole: its start and its end.
bool IsWholePAD(const std::string& Content) {
    const size_t end = Content.rfind("</XML_DIZ_INFO>");
    return Content.find("<Program_Name>Alpha Tool</Program_Name>") != std::string::npos &&
           end != std::string::npos &&
           Content.find_first_not_of("\r\n", end + 15) == std::string::npos;
}

}  // namespace

// The upload replaces the published file by a rename, and a new file takes
// the server's umask: its permissions are set back, where the server
// refuses that the user is told instead of "Upload complete.", a server
// that refuses renames is offered the in-place upload with its risk, and
// every temporary file the server keeps is named.
TEST_F(UploadE2E, ThePublishedFileStaysAsReachableAsBefore) {
    if (const std::string why = TRealFtpServer::Available(); !why.empty()) FAIL() << why;
    struct TRow {
        const char* Name;
        TRealFtpSettings Settings;
        const char* Answer;  // to the in-place question
        bool Uploaded;
        int Mode;
        std::vector<std::string> Told, NotTold;
    } rows[] = {
        {"umask 022",
         {"133:022", false, false, false, nullptr, ""},
         "",
         true,
         0644,
         {"Upload complete."},
         {"could not be set back"}},
        {"umask 077",
         {"177:077", false, false, false, nullptr, ""},
         "",
         true,
         0644,
         {"Upload complete."},
         {"could not be set back"}},
        {"umask 077, no chmod",
         {"177:077", false, false, true, nullptr, ""},
         "",
         true,
         0600,
         {"its access rights could not be set back: it had 0644 before, and has 0600 now",
          "127.0.0.1", "/public_html/pad/alpha.xml"},
         {"Upload complete."}},
        {"no rename, in place",
         {"177:077", true, false, false, nullptr, ""},
         "Yes",
         true,
         0644,
         {"refused to put the uploaded file in place of /public_html/pad/alpha.xml",
          "left cut or empty", "Upload complete."},
         {"Connection failed", "temporary file"}},
        {"no rename, no delete",
         {"177:077", true, true, false, nullptr, ""},
         "No",
         false,
         0644,
         {"refused to put the uploaded file in place", "The file on the server was not changed.",
          "/public_html/pad/.alpha.xml."},
         {"Connection failed", "Upload complete."}},
        // The server's own 552 reply reaches the message only when the
        // server sends it before it drops the data connection: on a loaded
        // machine libcurl may see the drop first and never read it.
        {"quota",
         {"133:022", false, false, false, nullptr, "5:1"},
         "",
         false,
         0644,
         {"Could not upload the PAD file to 127.0.0.1"},
         {"Upload complete."}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        TRealFtpServer ftp(r.Settings);
        ASSERT_TRUE(ftp.Running()) << ftp.Error();
        ftp.PutFile(kPublished, kOldPAD, 0644);
        if (!r.Settings.Quota.empty()) ftp.PutFile("/.ftpquota", "0 1048570\n", 0600);
        MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
        MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "");
        Answers.Asked.clear();
        if (*r.Answer) Answers.Queue.push_back(r.Answer);
        TShowScript script;
        UploadTo(script, Frame.get(), ftp);
        EXPECT_EQ(script.Shown, r.Uploaded ? 1 : 2) << Answers.All();
        EXPECT_EQ(ftp.File(kPublished).find("<Program_Name>Alpha Tool") != std::string::npos,
                  r.Uploaded);
        EXPECT_EQ(ftp.Mode(kPublished), r.Mode);
        for (const std::string& t : r.Told)
            EXPECT_TRUE(Answers.Any(t)) << t << "\n" << Answers.All();
        for (const std::string& t : r.NotTold)
            EXPECT_FALSE(Answers.Any(t)) << t << "\n" << Answers.All();
        // What the message names is what is there.
        const std::vector<std::string> names = ftp.Names("/public_html/pad");
        for (const std::string& n : names) {
            if (n != "alpha.xml") {
                EXPECT_TRUE(Answers.Any("/public_html/pad/" + n)) << n;
            }
        }
    }
}

// A host whose certificate the user trusted never receives the login in the
// clear: trusting it ends an earlier "send unencrypted", and when the host
// later offers no TLS the upload is refused naming that certificate, with
// no question and nothing sent, whatever the configuration says.
TEST_F(UploadE2E, ATrustedHostNeverGetsTheLoginInTheClear) {
    if (const std::string why = TRealFtpServer::Available(); !why.empty()) FAIL() << why;
    TlsTestCert cert;
    TRealFtpSettings tls;
    tls.Certificate = &cert;
    TRealFtpServer ftp(tls);
    ASSERT_TRUE(ftp.Running()) << ftp.Error();
    ftp.PutFile(kPublished, kOldPAD, 0644);
    const std::string plainKey = std::string(PlainFTPLoginKey) + "127.0.0.1";
    MainOptions->SetItems(plainKey, "TRUE");  // answered once, before TLS was offered
    Answers.Queue.push_back("Yes");           // trust the certificate
    TShowScript script;
    UploadTo(script, Frame.get(), ftp);
    ASSERT_EQ(Answers.Count(kUntrustedQuestion), 1) << Answers.All();
    ASSERT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
    EXPECT_EQ(MainOptions->Items(std::string(FTPCertificateKey) + "127.0.0.1"), Fingerprint(cert));
    EXPECT_EQ(MainOptions->Items(plainKey), "") << "trusting the certificate ends the old answer";

    // The host stops offering TLS; an answer "allowed" comes back (set by
    // hand, or by an older version): still nothing goes out in the clear.
    TRealFtpSettings plain;
    ASSERT_TRUE(ftp.Restart(plain)) << ftp.Error();
    ftp.PutFile(kPublished, kOldPAD, 0644);
    FakeFtpServer fake(TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword);
    for (const std::string& allowed : {std::string("TRUE"), std::string()}) {
        for (const int port : {ftp.Port(), fake.Port()}) {
            SCOPED_TRACE(allowed + " " + std::to_string(port));
            MainOptions->SetItems(plainKey, allowed);
            Answers.Asked.clear();
            TShowScript again;
            Frame->OnUploadDialog = [&again, port](TdlgUploadXML* d) {
                d->installEventFilter(&again);
                again.Steps.push_back([d, port] {
                    d->editHost->setText(QString("127.0.0.1:%1").arg(port));
                    d->editUserName->setText(TRealFtpServer::DefaultUser);
                    d->editPassword->setText(QString::fromUtf8(TRealFtpServer::DefaultPassword));
                    d->cbPassiveFTP->setChecked(true);
                    d->btnUpload->click();
                });
                again.Steps.push_back([d] { d->btnCancel->click(); });
            };
            Frame->actUpload->trigger();
            EXPECT_EQ(again.Shown, 2) << Answers.All();
            EXPECT_EQ(Answers.Count("Send them unencrypted to this server?"), 0) << Answers.All();
            EXPECT_EQ(
                Answers.Count("but you trusted its certificate (SHA-256 " + Fingerprint(cert)), 1)
                << Answers.All();
        }
        EXPECT_EQ(ftp.File(kPublished), kOldPAD);
        for (const std::string& c : fake.Commands()) EXPECT_EQ(c.rfind("AUTH ", 0), 0u) << c;
    }
    // Nor can the answer be turned to "allowed" while the certificate is kept.
    RememberPlainFTPAnswer(*MainOptions, "127.0.0.1", true);
    EXPECT_EQ(RememberedPlainFTPAnswer(*MainOptions, "127.0.0.1"), TPlainFTPAnswer::NotAsked);
}

// A "#" or "?" in the path is part of the file's name: the upload goes to
// that file, not to the name cut before it.
TEST_F(UploadE2E, APathHoldingHashOrQuestionMarkUploadsToThatFile) {
    if (const std::string why = TRealFtpServer::Available(); !why.empty()) FAIL() << why;
    TRealFtpServer ftp;
    ASSERT_TRUE(ftp.Running()) << ftp.Error();
    ftp.PutFile("/public_html/pad/a", kOldPAD, 0644);
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    for (const char* name : {"a#b.xml", "a?b=1.xml", "ä #1 ö?.xml"}) {
        SCOPED_TRACE(name);
        Answers.Asked.clear();
        TShowScript script;
        UploadTo(script, Frame.get(), ftp, QString::fromUtf8("/pad/") + QString::fromUtf8(name));
        EXPECT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
        EXPECT_NE(
            ftp.File(std::string("/public_html/pad/") + name).find("<Program_Name>Alpha Tool"),
            std::string::npos);
    }
    EXPECT_EQ(ftp.File("/public_html/pad/a"), kOldPAD);
}

// Uploading the sample product publishes it; its settings are not kept (the
// sample never changes) and no error follows the success.
TEST_F(UploadE2E, TheSampleProductUploadsWithoutAnError) {
    if (const std::string why = TRealFtpServer::Available(); !why.empty()) FAIL() << why;
    TRealFtpServer ftp;
    ASSERT_TRUE(ftp.Running()) << ftp.Error();
    ftp.PutFile("/public_html/pad/sample.xml", kOldPAD, 0644);
    TProduct sample;
    sample.SetItems("Velocast/Company_UIN", "CMP-A");
    sample.SetItems("Velocast/Product_UIN", SampleProductUIN);
    sample.SetItems("Program_Info/Program_Name", "Sample Tool");
    sample.SetItems("Web_Info/Application_URLs/Application_XML_File_URL",
                    "http://127.0.0.1/public_html/pad/sample.xml");
    StoreProfile(sample);
    Frame->actRefresh->trigger();
    ASSERT_TRUE(Frame->SelectProductNode(SampleProductUIN, false));
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    TShowScript script;
    UploadTo(script, Frame.get(), ftp);
    EXPECT_TRUE(Answers.Any("Upload complete.")) << Answers.All();
    EXPECT_FALSE(Answers.Any("Sorry!")) << Answers.All();
    EXPECT_NE(ftp.File("/public_html/pad/sample.xml").find("Sample Tool"), std::string::npos);
}

// One FTP session is one TLS session on every connection it opens: servers
// that require a data connection to resume the control connection's TLS
// session (vsftpd and ProFTPD at their default settings) take the upload,
// passive and active, whether the system vouches for the certificate or the
// user trusted it; the published file is stored whole and keeps its rights.
TEST_F(UploadE2E, UploadsOverTLSReachEachServerWholeWithTheirRightsKept) {
    TlsTestCert cert;
    for (const TFtpServerKind kind :
         {TFtpServerKind::PureFtpd, TFtpServerKind::Vsftpd, TFtpServerKind::ProFtpd}) {
        SCOPED_TRACE(TRealFtpServer::Name(kind));
        if (const std::string why = TRealFtpServer::Available(kind); !why.empty()) {
            ADD_FAILURE() << why;
            continue;
        }
        TRealFtpSettings settings;
        settings.Kind = kind;
        settings.Certificate = &cert;
        // New files get 0600, so the rights are set back over the session;
        // vsftpd never lets its anonymous login set them: its umask keeps them.
        settings.Umask = kind == TFtpServerKind::Vsftpd ? "133:022" : "177:077";
        TRealFtpServer ftp(settings);
        ASSERT_TRUE(ftp.Running()) << ftp.Error();
        for (const bool passive : {true, false}) {
            for (const bool pinned : {false, true}) {
                SCOPED_TRACE(std::string(passive ? "passive" : "active") +
                             (pinned ? ", pinned" : ", trusted by the system"));
                ftp.PutFile(kPublished, kOldPAD, 0644);
                MainOptions->SetItems(std::string(FTPCertificateKey) + "127.0.0.1",
                                      pinned ? Fingerprint(cert) : std::string());
                SetInetFTPTrustedCAFile(pinned ? std::string() : cert.PemPath);
                Answers.Asked.clear();
                TShowScript script;
                UploadTo(script, Frame.get(), ftp, QString(), pinned ? "127.0.0.1" : "localhost",
                         passive);
                if (!passive && InetFtpActiveTlsBroken()) {
                    // This libcurl would send the data connection back
                    // unencrypted: refused before anything is sent, with
                    // passive mode offered (declined here).
                    EXPECT_EQ(script.Shown, 2) << Answers.All();
                    EXPECT_EQ(Answers.Count("this computer's FTP library cannot encrypt that "
                                            "connection, so the file would travel unencrypted. "
                                            "Nothing was sent."),
                              1)
                        << Answers.All();
                    EXPECT_EQ(ftp.File(kPublished), kOldPAD);
                    EXPECT_EQ(ftp.Names("/public_html/pad"), std::vector<std::string>{"alpha.xml"});
                    continue;
                }
                EXPECT_EQ(script.Shown, 1) << Answers.All();
                ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
                EXPECT_EQ(Answers.Asked[0].Message, "Upload complete.") << Answers.All();
                EXPECT_TRUE(IsWholePAD(ftp.File(kPublished))) << ftp.File(kPublished);
                EXPECT_EQ(ftp.Mode(kPublished), 0644);
                EXPECT_EQ(ftp.Names("/public_html/pad"), std::vector<std::string>{"alpha.xml"});
            }
        }
    }
    MainOptions->SetItems(std::string(FTPCertificateKey) + "127.0.0.1", "");
}

namespace {

// A server of a kind, or the scripted one, for one row.
struct TRowServer {
    std::unique_ptr<TRealFtpServer> Real;
    std::unique_ptr<FakeFtpServer> Fake;
    int Port() const { return Real ? Real->Port() : Fake->Port(); }
    std::string User() const { return Real ? Real->User() : std::string("pub"); }
    std::string Password() const { return Real ? Real->Password() : std::string("right"); }
    void PutFile(const std::string& Path, const std::string& Content, int Mode) {
        if (Real)
            Real->PutFile(Path, Content, mode_t(Mode));
        else
            Fake->PutFile(Path, Content, Mode);
    }
    void PutLink(const std::string& Path, const std::string& Target) {
        if (Real)
            Real->PutLink(Path, Target);
        else
            Fake->PutLink(Path, Target);
    }
    std::string File(const std::string& Path) const {
        return Real ? Real->File(Path) : Fake->File(Path);
    }
    int Mode(const std::string& Path) const { return Real ? Real->Mode(Path) : Fake->Mode(Path); }
    bool IsLink(const std::string& Path) const {
        return Real ? Real->IsLink(Path) : Fake->IsLink(Path);
    }
    std::vector<std::string> Names() const {
        return Real ? Real->Names("/public_html/pad") : Fake->Names("/public_html/pad");
    }
};

}  // namespace

// A published file that is a link stays a link: nothing is sent until the
// user agrees to write through it, which keeps the rights of the file it
// points to; a server that refuses the temporary name gets the in-place
// question, with its risk, once per host, and no message quotes a
// programming interface. On each real server and the scripted one.
TEST_F(UploadE2E, ALinkStaysALinkAndARefusedTemporaryNameOffersTheInPlaceUpload) {
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    const std::string real = "/public_html/pad/real.xml";
    for (const int kind : {0, 1, 2, 3}) {
        const bool scripted = kind == 3;
        const TFtpServerKind serverKind = TFtpServerKind(scripted ? 0 : kind);
        SCOPED_TRACE(scripted ? "scripted" : TRealFtpServer::Name(serverKind));
        if (!scripted) {
            if (const std::string why = TRealFtpServer::Available(serverKind); !why.empty()) {
                ADD_FAILURE() << why;
                continue;
            }
        }
        for (const bool link : {true, false}) {
            SCOPED_TRACE(link ? "a link" : "dot names refused");
            TRowServer server;
            if (scripted) {
                server.Fake = std::make_unique<FakeFtpServer>("pub", "right");
                server.Fake->NewFileMode = 0600;
                server.Fake->RefuseDotNames = !link;
            } else {
                TRealFtpSettings settings;
                settings.Kind = serverKind;
                settings.NoDotNames = !link;
                server.Real = std::make_unique<TRealFtpServer>(settings);
                ASSERT_TRUE(server.Real->Running()) << server.Real->Error();
            }
            if (link) {
                server.PutFile(real, kOldPAD, 0644);
                server.PutLink(kPublished, "real.xml");
            } else {
                server.PutFile(kPublished, kOldPAD, 0644);
            }
            // "No" first: nothing changes; then "Yes".
            for (const char* answer : {"No", "Yes"}) {
                SCOPED_TRACE(answer);
                MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "");
                Answers.Asked.clear();
                Answers.Queue = {answer};
                TShowScript script;
                UploadToPort(script, Frame.get(), server.Port(), server.User(), server.Password());
                // pure-ftpd never writes through a link: it refuses, and
                // the user reads its reply.
                const bool refusesLinks =
                    link && !scripted && serverKind == TFtpServerKind::PureFtpd;
                const bool yes = std::string(answer) == "Yes" && !refusesLinks;
                EXPECT_EQ(script.Shown, yes ? 1 : 2) << Answers.All();
                if (refusesLinks && std::string(answer) == "Yes") {
                    EXPECT_EQ(Answers.Count("Could not upload the PAD file to 127.0.0.1"), 1)
                        << Answers.All();
                    EXPECT_EQ(Answers.Count("553 Can't open that file"), 1) << Answers.All();
                }
                EXPECT_EQ(Answers.Count(link ? "is a link to another file on the server"
                                             : "refused to store the upload under a temporary "
                                               "name beside /public_html/pad/alpha.xml"),
                          1)
                    << Answers.All();
                EXPECT_EQ(Answers.Count(link ? "Upload through the link?"
                                             : "left cut or empty until the next complete upload"),
                          1)
                    << Answers.All();
                EXPECT_EQ(Answers.Any("Upload complete."), yes) << Answers.All();
                EXPECT_FALSE(Answers.Any("InternetGetLastResponseInfo")) << Answers.All();
                EXPECT_FALSE(Answers.Any("Connection failed")) << Answers.All();
                EXPECT_EQ(server.IsLink(kPublished), link);
                const std::string target = link ? real : kPublished;
                EXPECT_EQ(IsWholePAD(server.File(target)), yes) << server.File(target);
                if (!yes) {
                    EXPECT_EQ(server.File(target), kOldPAD);
                }
                EXPECT_EQ(server.Mode(target), 0644) << "never widened, never narrowed";
                const std::vector<std::string> names =
                    link ? std::vector<std::string>{"alpha.xml", "real.xml"}
                         : std::vector<std::string>{"alpha.xml"};
                EXPECT_EQ(server.Names(), names);
            }
            // The in-place answer is kept for the host: asked no more.
            if (!link) {
                EXPECT_EQ(MainOptions->Items(std::string(FTPInPlaceKey) + "127.0.0.1"), "TRUE");
                Answers.Asked.clear();
                TShowScript script;
                UploadToPort(script, Frame.get(), server.Port(), server.User(), server.Password());
                ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
                EXPECT_EQ(Answers.Asked[0].Message, "Upload complete.");
            }
        }
    }
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "");
}

// The rights a published file had are read by MLST, then STAT, then LIST,
// each falling through to the next, a value read whole or not at all and a
// listing line matched by its whole name; where no way tells them, the
// user reads that they could not be checked instead of "Upload complete.".
// A server that confirms a transfer it stored only in part keeps the
// published file. On the scripted server, which can answer each way.
TEST_F(UploadE2E, ThePublishedFilesRightsAreReadEveryWayOrTheUserIsTold) {
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    struct TRow {
        const char* Name;
        std::function<void(FakeFtpServer&)> Setup;
        int Mode;  // of the published file afterwards
        bool Uploaded;
        std::vector<std::string> Told;
    } rows[] = {
        {"MLST without a mode, STAT tells it",
         [](FakeFtpServer& f) { f.ModeFact = ""; },
         0644,
         true,
         {"Upload complete."}},
        {"a mode written 0o644",
         [](FakeFtpServer& f) { f.ModeFact = "UNIX.mode=0o"; },
         0644,
         true,
         {"Upload complete."}},
        {"no MLST nor STAT: LIST, beside a wider \"Copy of\" sibling",
         [](FakeFtpServer& f) {
             f.AnswerMlst = f.AnswerStat = false;
             f.PutFile("/public_html/pad/Copy of alpha.xml", "copy", 0666);
         },
         0644,
         true,
         {"Upload complete."}},
        {"no way tells the mode",
         [](FakeFtpServer& f) {
             f.ModeFact = "";
             f.AnswerStat = f.AnswerList = false;
         },
         0600,
         true,
         {"its access rights could not be checked",
          "The server does not tell which it has now either", "127.0.0.1",
          "/public_html/pad/alpha.xml"}},
        {"MLST alone tells the rights",
         [](FakeFtpServer& f) { f.AnswerStat = f.AnswerList = false; },
         0644,
         true,
         {"Upload complete."}},
        {"MLST alone, and no SIZE: a 226 over a cut file",
         [](FakeFtpServer& f) {
             f.AnswerStat = f.AnswerList = f.AnswerSize = false;
             f.StoreOnly = 2963;
         },
         0644,
         false,
         {"the server confirmed the transfer but holds only 2963 of the "}},
        {"a 226 over a cut file",
         [](FakeFtpServer& f) { f.StoreOnly = 100; },
         0644,
         false,
         {"the server confirmed the transfer but holds only 100 of the ",
          "The published file /public_html/pad/alpha.xml was not changed."}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        FakeFtpServer ftp("pub", "right");
        ftp.NewFileMode = 0600;
        ftp.PutFile(kPublished, kOldPAD, 0644);
        r.Setup(ftp);
        Answers.Asked.clear();
        TShowScript script;
        UploadToPort(script, Frame.get(), ftp.Port(), "pub", "right");
        EXPECT_EQ(script.Shown, r.Uploaded ? 1 : 2) << Answers.All();
        ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
        for (const std::string& t : r.Told)
            EXPECT_TRUE(Answers.Any(t)) << t << "\n" << Answers.All();
        EXPECT_EQ(IsWholePAD(ftp.File(kPublished)), r.Uploaded) << ftp.File(kPublished);
        if (!r.Uploaded) {
            EXPECT_EQ(ftp.File(kPublished), kOldPAD);
        }
        EXPECT_EQ(ftp.Mode(kPublished), r.Mode);
        for (const auto& [path, data] : ftp.Files())
            EXPECT_EQ(path.find(".part"), std::string::npos) << "no temporary file is left";
    }
}

// What each upload that fails in its last step tells the user, through the
// dialog: a server that keeps less than it was sent, or refuses the file
// (451, 452, 552), refused it: that is no dropped connection, and the text
// says what the published file holds now, byte for byte: unchanged after a
// temporary file, cut after an upload straight into it, or whole where the
// server kept every byte. On the scripted server (each way of telling the
// size alone) and pure-ftpd over its quota.
TEST_F(UploadE2E, AFailedUploadSaysWhatItLeftInThePublishedFile) {
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    const char* const written =
        "The upload was written straight into the published file, so the "
        "published file /public_html/pad/alpha.xml now holds ";
    struct TRow {
        const char* Name;
        bool InPlace;
        std::function<void(FakeFtpServer&)> Setup;  // null: pure-ftpd over its quota
        int64_t Kept;                               // bytes the server keeps; -1: all
        std::vector<std::string> Told;
    } rows[] = {
        {"by rename, a full disk",
         false,
         [](FakeFtpServer& f) { f.FinalReply = "452 Insufficient storage space"; },
         -1,
         {"Could not upload the PAD file to 127.0.0.1: Cannot save (the server refused the "
          "request; its reply says why):\r\n452 Insufficient storage space\r\n",
          "The published file /public_html/pad/alpha.xml was not changed."}},
        {"in place, a 226 over 100 bytes, MLST alone",
         true,
         [](FakeFtpServer& f) {
             f.StoreOnly = 100;
             f.AnswerSize = f.AnswerStat = f.AnswerList = false;
         },
         100,
         {"Could not upload the PAD file to 127.0.0.1: the server confirmed the transfer but did "
          "not keep all of it."}},
        {"in place, a 226 over 100 bytes, LIST alone",
         true,
         [](FakeFtpServer& f) {
             f.StoreOnly = 100;
             f.AnswerSize = f.AnswerStat = f.AnswerMlst = false;
         },
         100,
         {"the server confirmed the transfer but did not keep all of it."}},
        {"in place, a 451 after 100 bytes",
         true,
         [](FakeFtpServer& f) {
             f.StoreOnly = 100;
             f.FinalReply = "451-Error during write to file\r\n451 Transfer aborted";
         },
         100,
         {"Cannot save (the server refused the request; its reply says why):\r\n451-Error "
          "during write to file\r\n451 Transfer aborted\r\n"}},
        {"in place, a 552 over the whole file",
         true,
         [](FakeFtpServer& f) { f.FinalReply = "552 Quota exceeded"; },
         -1,
         {"Cannot save (the server refused the request; its reply says why):\r\n552 Quota "
          "exceeded"}},
        {"in place, pure-ftpd over its quota",
         true,
         nullptr,
         0,
         {"Cannot save (the server refused"}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        TRowServer server;
        if (r.Setup) {
            server.Fake = std::make_unique<FakeFtpServer>("pub", "right");
            server.Fake->RefuseDotNames = r.InPlace;
        } else {
            if (const std::string why = TRealFtpServer::Available(); !why.empty()) {
                ADD_FAILURE() << why;
                continue;
            }
            TRealFtpSettings settings;
            settings.NoDotNames = true;
            settings.Quota = "5:1";
            server.Real = std::make_unique<TRealFtpServer>(settings);
            ASSERT_TRUE(server.Real->Running()) << server.Real->Error();
        }
        MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", r.InPlace ? "TRUE" : "");
        // A whole upload first, for the size of the file the dialog sends.
        server.PutFile(kPublished, kOldPAD, 0644);
        Answers.Asked.clear();
        {
            TShowScript script;
            UploadToPort(script, Frame.get(), server.Port(), server.User(), server.Password());
        }
        ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
        ASSERT_EQ(Answers.Asked[0].Message, "Upload complete.") << Answers.All();
        const std::string whole = server.File(kPublished);
        ASSERT_TRUE(IsWholePAD(whole));
        server.PutFile(kPublished, kOldPAD, 0644);
        if (r.Setup)
            r.Setup(*server.Fake);
        else  // all but 100 bytes of the user's 1 MiB used
            server.PutFile("/.ftpquota", "0 1048476\n", 0600);
        Answers.Asked.clear();
        TShowScript script;
        UploadToPort(script, Frame.get(), server.Port(), server.User(), server.Password());
        EXPECT_EQ(script.Shown, 2) << Answers.All();
        ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
        const std::string told = Answers.Asked[0].Message;
        for (const std::string& t : r.Told)
            EXPECT_NE(told.find(t), std::string::npos) << t << "\n" << told;
        EXPECT_EQ(told.find("Connection failed"), std::string::npos) << told;
        EXPECT_EQ(told.find("Upload complete."), std::string::npos) << told;
        const std::string now = server.File(kPublished);
        if (server.Names().empty()) {
            // pure-ftpd deletes a file it refused to keep whole.
            EXPECT_FALSE(r.Setup);
            EXPECT_NE(told.find("The upload was written straight into the published file, so the "
                                "server removed the published file /public_html/pad/alpha.xml: "
                                "it is not on the server until the next complete upload."),
                      std::string::npos)
                << told;
            continue;
        }
        if (!r.InPlace) {
            EXPECT_EQ(now, kOldPAD);
            EXPECT_EQ(told.find(written), std::string::npos) << told;
        } else {
            if (r.Kept >= 0 && r.Setup) {
                EXPECT_EQ(now, whole.substr(0, size_t(r.Kept)));
            }
            // A file the server kept whole, though it refused it, is told as whole.
            if (r.Kept < 0) {
                EXPECT_EQ(now, whole);
            } else {
                EXPECT_LT(now.size(), whole.size());
            }
            const std::string holds =
                r.Kept < 0 ? "all " + std::to_string(whole.size()) + " bytes of the new file."
                           : std::to_string(now.size()) + " of " + std::to_string(whole.size()) +
                                 " bytes until the next complete upload.";
            EXPECT_NE(told.find(written + holds), std::string::npos) << told;
        }
        EXPECT_EQ(server.Names(), std::vector<std::string>{"alpha.xml"});
    }
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "");
}

// Cancel in the transfer window, through the dialog: a cancel that came
// before the upload reached the published file leaves it as it was and
// says so as before; once bytes went straight into it, the text says what
// the server now holds, byte for byte, as a failure does, and a file that
// arrived whole is told as whole; an upload the server had confirmed whole
// when the cancel came is complete. On the scripted server, which stalls or
// holds its answer until the cancel.
TEST_F(UploadE2E, ACancelledUploadSaysWhatItLeftInThePublishedFile) {
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "TRUE");
    // The file the dialog sends, from a whole upload.
    std::string pad;
    {
        FakeFtpServer ftp("pub", "right");
        Answers.Asked.clear();
        TShowScript script;
        UploadToPort(script, Frame.get(), ftp.Port(), "pub", "right");
        ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
        ASSERT_EQ(Answers.Asked[0].Message, "Upload complete.");
        pad = ftp.File(kPublished);
        ASSERT_TRUE(IsWholePAD(pad)) << pad;
    }
    const std::string written =
        "\r\n\r\nThe upload was written straight into the published file, so the published "
        "file /public_html/pad/alpha.xml now holds ";
    const std::string whole = std::to_string(pad.size());
    const size_t none = static_cast<size_t>(-1);
    struct TRow {
        const char* Name;
        bool InPlace;
        const char* HoldAt;  // the command whose answer waits for the cancel
        size_t StallAt;      // the server reads no more after this many bytes
        std::string Kept;    // the published file afterwards
        std::string Note;    // told after "Aborted"; "complete": the upload ended whole
    } rows[] = {
        {"while logging in, in place", true, "PASS", none, kOldPAD, ""},
        {"after 1000 bytes, by rename", false, "", 1000, kOldPAD, ""},
        {"after 1000 bytes, in place", true, "", 1000, pad.substr(0, 1000),
         written + "1000 of " + whole + " bytes until the next complete upload."},
        {"after every byte arrived, before the server confirmed them, in place", true, "",
         pad.size(), pad, written + "all " + whole + " bytes of the new file."},
        {"after the server confirmed the whole file, in place", true, "SIZE", none, pad,
         "complete"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", r.InPlace ? "TRUE" : "");
        FakeFtpServer ftp("pub", "right");
        ftp.PutFile(kPublished, kOldPAD, 0644);
        ftp.StallDataAfter = r.StallAt;
        std::atomic<bool> held{false}, released{false};
        ftp.BeforeCommand = [&](const std::string& Command) {
            if (Command == r.HoldAt && !held.exchange(true))
                testsupport::WaitFor([&] { return released.load(); });
        };
        // Cancel is clicked once the server holds its answer or has stalled.
        bool clicked = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (clicked || !(held || ftp.Stalls() > 0)) return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = dynamic_cast<TfrmDownload*>(w); f && f->isVisible()) {
                    clicked = true;
                    f->btnCancel->click();
                    released = true;
                    return;
                }
        });
        watch.start(2);
        Answers.Asked.clear();
        TShowScript script;
        UploadToPort(script, Frame.get(), ftp.Port(), "pub", "right");
        released = true;
        EXPECT_TRUE(clicked);
        const bool complete = r.Note == "complete";
        EXPECT_EQ(script.Shown, complete ? 1 : 2) << Answers.All();
        ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
        EXPECT_EQ(Answers.Asked[0].Message,
                  complete ? std::string("Upload complete.")
                           : "Could not upload the PAD file to 127.0.0.1: Aborted\r\n(ftp://"
                             "127.0.0.1:" +
                                 std::to_string(ftp.Port()) + kPublished + ")." + r.Note);
        EXPECT_EQ(ftp.File(kPublished), r.Kept);
        EXPECT_EQ(ftp.Names("/public_html/pad"), std::vector<std::string>{"alpha.xml"});
    }
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "");
}

// The network to the server goes away once the upload straight into the
// published file stalled, and the user presses Cancel: the window stays
// alive and says that it stops while the server is asked what the file
// holds, the server gone is waited for once, not once per question, and the
// text says that the server could not be reached, not that it does not tell.
TEST_F(UploadE2E, ACancelWithTheServerGoneKeepsTheWindowAliveAndSaysSo) {
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "TRUE");
    FakeFtpServer ftp("pub", "right");
    ftp.PutFile(kPublished, kOldPAD, 0644);
    ftp.StallDataAfter = 1000;
    // The window goes once the upload ends, while the timer may still tick.
    QPointer<TfrmDownload> window;
    bool found = false;
    int ticksWhileWaiting = 0;
    std::string shownWhileWaiting;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (window && ftp.UnansweredOpen() > 0) {
            ++ticksWhileWaiting;
            shownWhileWaiting = window->sbMainPanel->text().toStdString();
        }
        if (found || ftp.Stalls() == 0) return;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<TfrmDownload*>(w); f && f->isVisible()) {
                window = f;
                found = true;
                ftp.Unreachable = true;
                f->btnCancel->click();
                return;
            }
    });
    watch.start(2);
    Answers.Asked.clear();
    TShowScript script;
    UploadToPort(script, Frame.get(), ftp.Port(), "pub", "right");
    watch.stop();
    ASSERT_TRUE(found);
    EXPECT_EQ(ftp.UnansweredWaits(), 1) << "one wait for the server gone, not one per question";
    EXPECT_GT(ticksWhileWaiting, 0) << "the window's timer ran while the program waited";
    EXPECT_EQ(shownWhileWaiting, " Disconnecting");
    ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
    EXPECT_EQ(Answers.Asked[0].Message,
              "Could not upload the PAD file to 127.0.0.1: Aborted\r\n(ftp://127.0.0.1:" +
                  std::to_string(ftp.Port()) + kPublished +
                  ").\r\n\r\nThe upload was written straight into the published file, so the "
                  "published file /public_html/pad/alpha.xml may now be cut: the server could "
                  "not be reached to ask how much of it it holds.");
    EXPECT_EQ(ftp.File(kPublished).size(), 1000u);
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "127.0.0.1", "");
}

// A published file with a second name (a hard link) would be split by the
// rename: the other name would keep the old edition. Nothing is sent until
// the user agrees to write straight into it, which gives every name the new
// file; the answer is asked each time, as for a symbolic link. On each real
// server and the scripted one (which tells the count by MLST alone).
TEST_F(UploadE2E, AFileWithASecondNameIsNeverSplit) {
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    const std::string copy = "/public_html/pad/copy.xml";
    for (const int kind : {0, 1, 2, 3}) {
        const bool scripted = kind == 3;
        const TFtpServerKind serverKind = TFtpServerKind(scripted ? 0 : kind);
        SCOPED_TRACE(scripted ? "scripted" : TRealFtpServer::Name(serverKind));
        TRowServer server;
        if (scripted) {
            server.Fake = std::make_unique<FakeFtpServer>("pub", "right");
            server.Fake->AnswerStat = server.Fake->AnswerList = false;
            server.Fake->NamesFact = "UNIX.nlink=";
            server.Fake->NameCounts[kPublished] = 2;
        } else {
            if (const std::string why = TRealFtpServer::Available(serverKind); !why.empty()) {
                ADD_FAILURE() << why;
                continue;
            }
            TRealFtpSettings settings;
            settings.Kind = serverKind;
            server.Real = std::make_unique<TRealFtpServer>(settings);
            ASSERT_TRUE(server.Real->Running()) << server.Real->Error();
        }
        server.PutFile(kPublished, kOldPAD, 0644);
        if (!scripted) server.Real->PutHardLink(copy, kPublished);
        for (const char* answer : {"No", "Yes"}) {
            SCOPED_TRACE(answer);
            const bool yes = std::string(answer) == "Yes";
            Answers.Asked.clear();
            Answers.Queue = {answer};
            TShowScript script;
            UploadToPort(script, Frame.get(), server.Port(), server.User(), server.Password());
            EXPECT_EQ(script.Shown, yes ? 1 : 2) << Answers.All();
            EXPECT_EQ(Answers.Count("The published file /public_html/pad/alpha.xml on 127.0.0.1 "
                                    "has 2 names on the server (hard links). Replacing it would "
                                    "give the new file to this name only, while the other names "
                                    "kept the old content, so nothing was sent."),
                      1)
                << Answers.All();
            EXPECT_EQ(Answers.Any("Upload complete."), yes) << Answers.All();
            EXPECT_EQ(IsWholePAD(server.File(kPublished)), yes) << server.File(kPublished);
            if (!scripted) {
                EXPECT_EQ(server.File(copy), server.File(kPublished)) << "one file, two names";
                EXPECT_EQ(server.Names(), (std::vector<std::string>{"alpha.xml", "copy.xml"}));
            } else {
                EXPECT_EQ(server.Names(), std::vector<std::string>{"alpha.xml"});
            }
            EXPECT_EQ(server.Mode(kPublished), 0644);
        }
        EXPECT_EQ(MainOptions->Items(std::string(FTPInPlaceKey) + "127.0.0.1"), "")
            << "the file's own matter is not kept for the host";
    }
}

// A server that took the login over TLS but refuses to encrypt the file's
// connection (PROT P, or PBSZ, refused) is never called one without TLS, and
// never gets the login in the clear, whatever was answered for the host
// before: the user is offered the file in the clear with the login
// encrypted, or nothing is sent.
TEST_F(UploadE2E, ALoginTakenEncryptedNeverGoesInTheClear) {
    TlsTestCert cert;
    SetInetFTPTrustedCAFile(cert.PemPath);
    for (const bool pbsz : {false, true}) {
        for (const char* kept : {"", "TRUE"}) {
            SCOPED_TRACE(std::string(pbsz ? "PBSZ refused" : "PROT P refused") +
                         ", plain answer \"" + kept + "\"");
            FakeFtpServer ftp("pub", "right", &cert);
            ftp.RefusePbsz = pbsz;
            ftp.RefuseProtP = !pbsz;
            ftp.PutFile(kPublished, kOldPAD);
            MainOptions->SetItems(std::string(PlainFTPLoginKey) + "localhost", kept);
            Answers.Asked.clear();
            Answers.Queue = {"No", "Yes"};
            TShowScript script;
            Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
                d->installEventFilter(&script);
                script.Steps.push_back([&, d] {
                    d->editHost->setText(QString("localhost:%1").arg(ftp.Port()));
                    d->editUserName->setText("pub");
                    d->editPassword->setText("right");
                    d->cbPassiveFTP->setChecked(true);
                    d->btnUpload->click();
                });
                script.Steps.push_back([d] { d->btnUpload->click(); });
                script.Steps.push_back([d] { d->btnCancel->click(); });
            };
            Frame->actUpload->trigger();
            EXPECT_EQ(script.Shown, 2) << Answers.All();
            const std::string question =
                std::string(
                    "The FTP server localhost took your user name and password encrypted "
                    "(TLS), but refuses to encrypt the connection that carries the "
                    "file:\r\n") +
                (pbsz ? "503 PBSZ first" : "534 Protection level denied by server policy") +
                "\r\n\r\nThe PAD file can be sent unencrypted while your user name and password "
                "stay encrypted";
            EXPECT_EQ(Answers.Count(question), 2) << Answers.All();
            EXPECT_EQ(Answers.Count(kClearQuestion), 0) << Answers.All();
            EXPECT_EQ(Answers.Count("Upload complete."), 1) << Answers.All();
            EXPECT_EQ(Answers.Asked.size(), 3u) << Answers.All();
            EXPECT_TRUE(IsWholePAD(ftp.File(kPublished)));
            EXPECT_EQ(ftp.EncryptedStores(), 0);
            // Three connections, each in the clear only for its request to encrypt.
            EXPECT_EQ(ftp.ClearCommands(),
                      (std::vector<std::string>{"AUTH TLS", "AUTH TLS", "AUTH TLS"}));
            const std::vector<std::string> commands = ftp.Commands();
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "PROT C"), 1);
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS ***"), 3);
            EXPECT_EQ(MainOptions->Items(std::string(PlainFTPLoginKey) + "localhost"), kept);
        }
    }
}

// FTP over TLS from the first byte (implicit, as on port 990) is reached
// from the dialog by writing the host as "ftps://name": nothing crosses
// the wire unencrypted.
TEST_F(UploadE2E, AnFtpsHostIsReachedOverTLSFromTheFirstByte) {
    TlsTestCert cert;
    SetInetFTPTrustedCAFile(cert.PemPath);
    FakeFtpServer ftp("pub", "right", &cert);
    ftp.Implicit = true;
    TShowScript script;
    QString shown;
    Frame->OnUploadDialog = [&](TdlgUploadXML* d) {
        d->installEventFilter(&script);
        script.Steps.push_back([&, d] {
            d->editHost->setText(QString("ftps://localhost:%1").arg(ftp.Port()));
            shown = d->editFullURL->text();
            d->editUserName->setText("pub");
            d->editPassword->setText("right");
            d->cbPassiveFTP->setChecked(true);
            d->btnUpload->click();
        });
        script.Steps.push_back([d] { d->btnCancel->click(); });
    };
    Frame->actUpload->trigger();
    EXPECT_EQ(shown, QString("ftps://localhost:%1/public_html/pad/alpha.xml").arg(ftp.Port()));
    EXPECT_EQ(script.Shown, 1) << Answers.All();
    ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
    EXPECT_EQ(Answers.Asked[0].Message, "Upload complete.");
    EXPECT_TRUE(IsWholePAD(ftp.File(kPublished)));
    EXPECT_EQ(ftp.EncryptedStores(), 1);
    EXPECT_EQ(ftp.ClearCommands(), std::vector<std::string>{});
    EXPECT_EQ(ftp.Logins(), 1);
}

// A folder of the path that is not there yet is made, whatever its name holds.
TEST_F(UploadE2E, AFolderThatIsNotThereYetIsMade) {
    if (const std::string why = TRealFtpServer::Available(); !why.empty()) FAIL() << why;
    TRealFtpServer ftp;
    ASSERT_TRUE(ftp.Running()) << ftp.Error();
    ftp.PutFile("/public_html/index.html", "", 0644);
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "127.0.0.1", "TRUE");
    for (const char* path : {"/pad/alpha.xml", "/neu ö/tief 日本/alpha.xml"}) {
        SCOPED_TRACE(path);
        Answers.Asked.clear();
        TShowScript script;
        UploadTo(script, Frame.get(), ftp, QString::fromUtf8(path));
        ASSERT_EQ(Answers.Asked.size(), 1u) << Answers.All();
        EXPECT_EQ(Answers.Asked[0].Message, "Upload complete.");
        EXPECT_TRUE(IsWholePAD(ftp.File(std::string("/public_html") + path)));
    }
}
