// Preferences, FTP servers: a host whose certificate the user trusted keeps
// its unencrypted login refused; the answer cannot be turned to "allowed"
// there while the certificate is kept. The answer to uploading straight
// into the published file is shown and changed there too.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>

#include "base/controls/unitStdMessages.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/shell/unitDlgOptions.h"
#include "desktop/shell/unitImportExportRules.h"
#include "tests/support/QtTestSupport.h"

namespace {

const std::string kPin =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
    "89";

// Changes the answer of Host whose text starts with Answer in the
// Preferences window and saves.
void ChangeAnswer(const char* Host, const QString& Answer = "Unencrypted login") {
    TOptionsList snapshot;
    snapshot.Assign(*MainOptions);
    TdlgOptions dlg(snapshot);
    qtsupport::ModalResponder r;
    r.Then([&](QWidget*) {
        dlg.PageControl->SetActiveTab(dlg.tsFTPServers);
        for (int i = 0; i < dlg.twFTPAnswers->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dlg.twFTPAnswers->topLevelItem(i);
            item->setSelected(item->text(0) == Host && item->text(1).startsWith(Answer));
        }
        QTest::mouseClick(dlg.btnFTPAnswerChange, Qt::LeftButton);
        QTest::mouseClick(dlg.btnSave, Qt::LeftButton);
    });
    dlg.Run();
}

TEST(FtpHostAnswers, ATrustedHostsLoginStaysRefused) {
    MainOptions = std::make_unique<TOptionsList>();
    struct TRow {
        const char* Host;
        bool Trusted;
        const char* After;
    } rows[] = {
        {"trusted.example", true, "FALSE"},
        {"plain.example", false, "TRUE"},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Host);
        MainOptions->SetItems(std::string(PlainFTPLoginKey) + r.Host, "FALSE");
        if (r.Trusted) MainOptions->SetItems(std::string(FTPCertificateKey) + r.Host, kPin);
        ChangeAnswer(r.Host);
        EXPECT_EQ(MainOptions->Items(std::string(PlainFTPLoginKey) + r.Host), r.After);
        // Nor does the upload read "allowed" for it, whatever is stored.
        MainOptions->SetItems(std::string(PlainFTPLoginKey) + r.Host, "TRUE");
        EXPECT_EQ(RememberedPlainFTPAnswer(*MainOptions, r.Host),
                  r.Trusted ? TPlainFTPAnswer::Refused : TPlainFTPAnswer::Allowed);
    }
    MainOptions.reset();
}

// The answer to writing uploads straight into the published file is shown
// per host and changed there.
TEST(FtpHostAnswers, TheInPlaceAnswerIsShownAndChanged) {
    MainOptions = std::make_unique<TOptionsList>();
    MainOptions->SetItems(std::string(FTPInPlaceKey) + "host.example", "TRUE");
    MainOptions->SetItems(std::string(PlainFTPLoginKey) + "host.example", "FALSE");
    const std::vector<TFTPHostAnswer> answers = FTPHostAnswers(*MainOptions);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].InPlace);
    ChangeAnswer("host.example", "Uploads written straight");
    EXPECT_EQ(RememberedInPlaceAnswer(*MainOptions, "Host.Example"), TInPlaceAnswer::Refused);
    EXPECT_EQ(RememberedPlainFTPAnswer(*MainOptions, "host.example"), TPlainFTPAnswer::Refused);
    MainOptions.reset();
}

}  // namespace
