// "Upload PAD": writes the PAD file of a company and product to a temporary
// file, proposes the FTP host, document root, path and login from the
// product's XML address and FTP settings, uploads the file with the
// transfer window (over TLS when the server offers it, else in the clear
// only after the user agreed for that host) and, after a successful upload,
// stores the settings the user changed back into the product.
#pragma once

#include <QDialog>
#include <string>

#include "desktop/shell/unitImportExportRules.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class TCompany;
class TProduct;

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
};
