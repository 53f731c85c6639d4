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
#include "tests/support/FakeFtpServer.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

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
        for (const char* host : {"127.0.0.1", "localhost"})
            MainOptions->SetItems(std::string(PlainFTPLoginKey) + host, "");
    }
    void TearDown() override {
        SetInetFTPTrustedCAFile("");
        ImportExportFixture::TearDown();
    }
};

const char* const kClearQuestion = "offers no encrypted connection (TLS)";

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
    Frame->actUpload->trigger();
    EXPECT_EQ(script.Shown, 4) << Answers.All();
    EXPECT_EQ(Answers.Count(kClearQuestion), 1) << Answers.All();
    EXPECT_EQ(Answers.Count("you chose not to send your login to it unencrypted"), 1)
        << Answers.All();
    EXPECT_EQ(MainOptions->Items(std::string(PlainFTPLoginKey) + "127.0.0.1"), "FALSE");
    for (const std::string& c : plain.Commands()) EXPECT_EQ(c.rfind("AUTH ", 0), 0u) << c;
    EXPECT_EQ(Answers.Count("certificate was refused, so nothing was sent"), 1) << Answers.All();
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
