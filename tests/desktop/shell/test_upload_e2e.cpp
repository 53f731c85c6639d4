// The Import... and Export... wizards as the task pane and the toolbar open
// them, and "Upload PAD" against a real FTP server on 127.0.0.1: a refused
// login keeps the dialog and what was typed, a dropped transfer stores
// nothing, a successful one stores the changed settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ImportExportTestSupport.h"
#include "base/controls/unitDownload.h"
#include "base/controls/unitMnemonics.h"
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "desktop/shell/unitDlgUploadXML.h"
#include "platform/inet/InetSession.h"
#include "tests/support/FakeFtpServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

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

// Active mode ("Passive FTP" unticked) against a server offering TLS whose
// connection back fails: the message says so and offers passive mode; "No"
// shows the dialog again, "Yes" uploads passively. The file already on the
// server stays whole until the complete new one replaces it.
TEST_F(UploadE2E, AFailedActiveUploadSaysWhyOffersPassiveAndKeepsThePublishedFile) {
    TlsTestCert cert;
    FakeFtpServer ftp("pub", "right", &cert);
    ftp.PutFile("/public_html/pad/alpha.xml", "old");
    SetInetFTPTrustedCAFile(cert.PemPath);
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
