// "Upload PAD": writes the PAD file of a company and product to a temporary
// file, proposes the FTP host, document root, path and login from the
// product's XML address and FTP settings, uploads the file with the
// transfer window (over TLS when the server offers it, else in the clear
// only after the user agreed for that host and never to a host whose
// certificate the user trusted; with a certificate the system refuses only
// after the user trusted it for that host) and, after a successful upload,
// stores the settings the user changed back into the product. A failed
// upload leaves the file on the server as it was; a successful one leaves
// it as reachable as before, or says that it could not.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "desktop/shell/unitImportExportRules.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class TCompany;
class TProduct;
struct TInetFtpUploadReport;

class TdlgUploadXML : public QDialog {
public:
    explicit TdlgUploadXML(QWidget* Owner = nullptr);
    QLineEdit *editHost, *editRoot, *editPath, *editFullURL, *editUserName, *editPassword;
    QCheckBox *cbSavePassword, *cbPassiveFTP;
    QPushButton *btnUpload, *btnCancel;

    // True after a successful upload (the product then holds the changed
    // settings and has been saved). Neither pointer is kept.
    bool Execute(TCompany& Company, TProduct& Product);
    void MakeFullURL();
    // What the edits hold.
    TUploadSettings Edits() const;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    // For a server that offers no TLS: the user's answer for URL's host to
    // sending the login unencrypted, asked once and kept in the configuration.
    bool PlainLoginAllowed(const std::string& URL);
    // For a certificate the system refused: shows its fingerprint and the
    // reason and asks whether to trust it for Host (kept in the
    // configuration); refuses one other than the certificate trusted
    // before. True when the upload may go again with it.
    bool CertificateTrusted(const std::string& Host);
    // For a host whose certificate the user trusted, when it offers no TLS:
    // says that nothing was sent and why (the login never goes to it in the
    // clear).
    void TrustedHostWithoutTLS(const std::string& Host, const std::string& SHA256);
    // After the server refused to rename the uploaded file over Path or to
    // store it under a temporary name, or when Path is a link or has other
    // names (hard links): says so, and what writing straight into the file
    // (through the link) risks. True when the user wants that.
    bool InPlaceWanted(const std::string& Host, const std::string& Path,
                       const std::string& Response, const TInetFtpUploadReport& Report);
    // For a server that took the login encrypted but refuses to encrypt the
    // file's connection (Response): says so and offers to send the file in
    // the clear with the login encrypted. True when the user wants that.
    bool ClearFileWanted(const std::string& Host, const std::string& Response);
    // Active mode over TLS, which this system cannot encrypt: says that
    // nothing was sent and offers passive mode. True when the user wants it.
    bool ActiveTlsPassiveWanted(const std::string& Host);
    // After an active-mode upload failed on its data connection: says why
    // and offers passive mode (Note: what else the try left). True when the
    // user wants it.
    bool PassiveWanted(const std::string& Host, const std::string& Error, int32_t Code,
                       const std::string& Response, const std::string& Note);
};
