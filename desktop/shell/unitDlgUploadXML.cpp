#include "desktop/shell/unitDlgUploadXML.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "base/controls/unitDownload.h"
#include "base/controls/unitMnemonics.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitInet.h"
#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The FTP control connection gives up after this long without an answer.
constexpr int32_t kFTPReceiveTimeoutMs = 10000;

QLineEdit* AddEdit(QFormLayout* Form, const char* Name, const char* Caption) {
    auto* edit = new QLineEdit;
    edit->setObjectName(Name);
    edit->setAccessibleName(QString(Caption).remove(':'));
    edit->setMinimumWidth(320);
    Form->addRow(Caption, edit);
    return edit;
}

std::string Text(const QLineEdit* Edit) {
    return Edit->text().toStdString();
}

}  // namespace

TdlgUploadXML::TdlgUploadXML(QWidget* Owner) : QDialog(Owner) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgUploadXML");
    setWindowTitle("Upload PAD");
    auto* form = new QFormLayout;
    editHost = AddEdit(form, "editHost", "Host Address:");
    editRoot = AddEdit(form, "editRoot", "HTML Document Root:");
    editPath = AddEdit(form, "editPath", "Path:");
    editFullURL = AddEdit(form, "editFullURL", "Full URL:");
    editFullURL->setReadOnly(true);
    editUserName = AddEdit(form, "editUserName", "User Name:");
    editPassword = AddEdit(form, "editPassword", "Password:");
    editPassword->setEchoMode(QLineEdit::Password);
    cbSavePassword = new QCheckBox("Save Password");
    cbSavePassword->setObjectName("cbSavePassword");
    cbPassiveFTP = new QCheckBox("Passive FTP");
    cbPassiveFTP->setObjectName("cbPassiveFTP");
    form->addRow("", cbSavePassword);
    form->addRow("", cbPassiveFTP);
    btnUpload = new QPushButton("Upload");
    btnUpload->setObjectName("btnUpload");
    btnUpload->setDefault(true);
    btnCancel = new QPushButton("Cancel");
    btnCancel->setObjectName("btnCancel");
    {
        // Each button and check box answers to an Alt key of its own.
        const std::vector<QAbstractButton*> all = {btnUpload, btnCancel, cbSavePassword,
                                                   cbPassiveFTP};
        QStringList plain;
        for (QAbstractButton* b : all) plain << b->text();
        const QStringList labels = WithMnemonics(plain);
        for (size_t i = 0; i < all.size(); ++i) all[i]->setText(labels[qsizetype(i)]);
    }
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(btnUpload, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    connect(btnUpload, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit* e : {editHost, editRoot, editPath})
        connect(e, &QLineEdit::textChanged, this, [this] { MakeFullURL(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setTabOrder(editHost, editRoot);
    setTabOrder(editRoot, editPath);
    setTabOrder(editPath, editUserName);
    setTabOrder(editUserName, editPassword);
    setTabOrder(editPassword, cbSavePassword);
    setTabOrder(cbSavePassword, cbPassiveFTP);
}

void TdlgUploadXML::MakeFullURL() {
    editFullURL->setText(
        QString::fromStdString(::MakeFullURL(Text(editHost), Text(editRoot), Text(editPath))));
}

TUploadSettings TdlgUploadXML::Edits() const {
    TUploadSettings s;
    s.Host = Text(editHost);
    s.Root = Text(editRoot);
    s.Path = Text(editPath);
    s.User = Text(editUserName);
    s.Password = Text(editPassword);
    return s;
}

void TdlgUploadXML::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TdlgUploadXML::PlainLoginAllowed(const std::string& URL) {
    std::string protocol, user, path, port, host, password;
    ParseURL(URL, protocol, user, path, port, host, password);
    TOptionsList none;
    TOptionsList& config = MainOptions ? *MainOptions : none;
    switch (RememberedPlainFTPAnswer(config, host)) {
        case TPlainFTPAnswer::Allowed:
            return true;
        case TPlainFTPAnswer::Refused:
            UIShowCustom("Information",
                         "The FTP server " + host +
                             " offers no encrypted connection, and you chose not to send your "
                             "login to it unencrypted, so nothing was sent.\r\n(The answer is "
                             "kept in config.dat as \"" +
                             PlainFTPLoginKey + AsciiLowerCase(host) + "\".)",
                         umkError, "OK", "OK", "OK");
            return false;
        case TPlainFTPAnswer::NotAsked:
            break;
    }
    const bool allowed = UIShowConfirm(
        "The FTP server " + host +
        " offers no encrypted connection (TLS). Your user name and password, and the file, "
        "would travel unencrypted: anyone on the way could read them.\r\n\r\nSend them "
        "unencrypted to this server? Your answer is kept for " +
        host + ".");
    RememberPlainFTPAnswer(config, host, allowed);
    return allowed;
}

bool TdlgUploadXML::CertificateTrusted(const std::string& Host) {
    TOptionsList none;
    TOptionsList& config = MainOptions ? *MainOptions : none;
    const std::string seen = GetInetLastFTPCertificate();
    const std::string reason = GetInternetLastResponse();
    const std::string trusted = RememberedFTPCertificate(config, Host);
    if (!trusted.empty()) {
        UIShowCustom("Information",
                     "The FTP server " + Host +
                         " shows another certificate than the one you chose to trust for it, "
                         "so nothing was sent.\r\nTrusted: " +
                         trusted + "\r\nShown now: " + (seen.empty() ? reason : seen) +
                         "\r\n\r\nIf the host has changed its certificate, remove the old answer "
                         "under Preferences, FTP servers, and upload again.",
                     umkError, "OK", "OK", "OK");
        return false;
    }
    if (seen.empty()) {
        UIShowCustom("Information",
                     "The FTP server's certificate was refused, so nothing was sent:\r\n" + reason,
                     umkError, "OK", "OK", "OK");
        return false;
    }
    const bool trust = UIShowConfirm(
        "The FTP server " + Host + " shows a certificate that this system does not trust:\r\n" +
        reason + "\r\n\r\nIts SHA-256 fingerprint:\r\n" + seen +
        "\r\n\r\nCompare it with the fingerprint your hosting provider gives. Trust this "
        "certificate for " +
        Host +
        " and send the file? Nothing has been sent yet. The answer "
        "is kept for " +
        Host +
        " (Preferences, FTP servers); any other certificate will be "
        "refused.");
    if (trust) RememberFTPCertificate(config, Host, seen);
    return trust;
}

bool TdlgUploadXML::PassiveWanted(const std::string& Host, const std::string& Error, int32_t Code,
                                  const std::string& Response) {
    std::string what = Format("%s (%d)", {Error, Code});
    if (!Response.empty()) what += " " + Response;
    return UIShowConfirm(
        "The upload to " + Host +
        " failed when the server was to open the data connection back to this computer "
        "(\"Passive FTP\" is not ticked, so the server connects to this computer for the "
        "file):\r\n" +
        what +
        "\r\n\r\nA firewall or router on the way usually stops that connection, and many "
        "servers cannot open it over an encrypted connection. The file already on the server "
        "was not changed.\r\n\r\nTick \"Passive FTP\" and upload again?");
}

bool TdlgUploadXML::Execute(TCompany& Company, TProduct& Product) {
    if (isVisible()) {
        raise();
        activateWindow();
        return false;
    }
    if (Trim(Product.Items("Web_Info/Application_URLs/Application_XML_File_URL")).empty()) {
        UIShowError("Please, fill the \"Application XML Info URL\" field first", "Close");
        return false;
    }
    const std::string file = GetDataPath(261) + "pad_file.xml";
    // The temporary file goes whatever happens below.
    struct TRemove {
        std::string Path;
        ~TRemove() {
            std::error_code ec;
            std::filesystem::remove(Path, ec);
        }
    } remove{file};
    try {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        TOptionsList companyFields, productFields;
        if (!BuildCompanyPADExportFields(Company, &companyFields) ||
            !Product.BuildPADExportFields(&productFields))
            throw std::runtime_error("fields");
        OptionsToPADXMLFile(file, &companyFields, &productFields);
    } catch (...) {
        UIShowCustom("Information", "Cannot create " + file, umkInformation, "OK", "OK", "OK");
        return false;
    }
    const TUploadSettings defaults = DefaultUploadSettings(Product);
    editHost->setText(QString::fromStdString(defaults.Host));
    editRoot->setText(QString::fromStdString(defaults.Root));
    editPath->setText(QString::fromStdString(defaults.Path));
    editUserName->setText(QString::fromStdString(defaults.User));
    editPassword->setText(QString::fromStdString(defaults.Password));
    MakeFullURL();
    cbSavePassword->setChecked(!defaults.Password.empty());
    cbPassiveFTP->setChecked(MainOptions && SameText(MainOptions->Items("Passive FTP"), "TRUE"));
    editRoot->setFocus();
    for (;;) {
        if (exec() != QDialog::Accepted) return false;
        SetInetFTPReceiveTimeout(kFTPReceiveTimeoutMs);
        const std::string url = Text(editFullURL);
        std::string protocol, user, path, port, host, password;
        ParseURL(url, protocol, user, path, port, host, password);
        auto upload = [&](TInetFTPSecurity Security, std::string& Error) {
            return UploadFileWithProgress(url, file, Text(editUserName), Text(editPassword),
                                          cbPassiveFTP->isChecked(), false, Security, Error);
        };
        std::string error;
        int32_t rc = -1;
        bool answered = false;  // the failure was told and answered already
        for (bool again = true; again;) {
            again = false;
            // A certificate the user trusted for this host is the only one
            // it may show.
            SetInetFTPCertificatePin(
                host, MainOptions ? RememberedFTPCertificate(*MainOptions, host) : "");
            // Encrypted whenever the server offers it; in the clear only with
            // the user's word for this host.
            rc = upload(TInetFTPSecurity::TLS, error);
            if (rc != 0 && GetInetLastErrorCode() == winInetTLSNotOffered) {
                if (!PlainLoginAllowed(url)) {
                    answered = true;
                    break;
                }
                rc = upload(TInetFTPSecurity::Plain, error);
            }
            if (rc == 0) break;
            const int32_t failure = GetInetLastErrorCode();
            if (failure == winInetInvalidCA || failure == winInetSecurityChannelError) {
                again = CertificateTrusted(host);
                answered = !again;
            } else if (!cbPassiveFTP->isChecked() && InetLastUploadFailedAfterLogin()) {
                again = PassiveWanted(host, error, failure, GetInternetLastResponse());
                if (again) cbPassiveFTP->setChecked(true);
                answered = true;
            }
        }
        if (rc == 0) break;
        if (answered) continue;
        const int32_t code = GetInetLastErrorCode();
        const std::string response = GetInternetLastResponse();
        // What failed, with which host, and why: a bare code names nothing.
        const std::string text =
            TransferFailedText("upload the PAD file to", url, error, code, response);
        UIShowCustom("Information", text, umkError, "OK", "OK", "OK");
    }
    UIShowInfo("Upload complete.", "OK");
    StoreUploadSettings(Product, Edits(), cbSavePassword->isChecked());
    if (MainOptions)
        MainOptions->SetItems("Passive FTP", cbPassiveFTP->isChecked() ? "TRUE" : "FALSE");
    SaveProductToDatabase(Product);
    return true;
}
