// Preferences, FTP servers: a host whose certificate the user trusted keeps
// its unencrypted login refused; the answer cannot be turned to "allowed"
// there while the certificate is kept.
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

// Changes the login answer of Host in the Preferences window and saves.
void ChangeLoginAnswer(const char* Host) {
    TOptionsList snapshot;
    snapshot.Assign(*MainOptions);
    TdlgOptions dlg(snapshot);
    qtsupport::ModalResponder r;
    r.Then([&](QWidget*) {
        dlg.PageControl->SetActiveTab(dlg.tsFTPServers);
        for (int i = 0; i < dlg.twFTPAnswers->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = dlg.twFTPAnswers->topLevelItem(i);
            item->setSelected(item->text(0) == Host &&
                              item->text(1).startsWith("Unencrypted login"));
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
        ChangeLoginAnswer(r.Host);
        EXPECT_EQ(MainOptions->Items(std::string(PlainFTPLoginKey) + r.Host), r.After);
        // Nor does the upload read "allowed" for it, whatever is stored.
        MainOptions->SetItems(std::string(PlainFTPLoginKey) + r.Host, "TRUE");
        EXPECT_EQ(RememberedPlainFTPAnswer(*MainOptions, r.Host),
                  r.Trusted ? TPlainFTPAnswer::Refused : TPlainFTPAnswer::Allowed);
    }
    MainOptions.reset();
}

}  // namespace
