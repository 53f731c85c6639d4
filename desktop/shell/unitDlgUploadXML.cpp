/*
 * Writes a product's PAD fields to a temporary XML file and uploads it by FTP, asking the user
 * whenever the server forces a choice. Execute drives it all: it fills the fields, shows the
 * dialog, tries the upload, and after a failure either asks a question and tries again, shows a
 * message and reopens the dialog, or ends on Cancel. The question methods return the user's
 * decision, and some answers are kept per host in the program's options. Error code, server
 * response, certificate and upload report are shared state describing the latest transfer, so they
 * must be read before another upload starts. The text helpers at the top turn that report into
 * messages.
 */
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
#include "desktop/core/unitQXDBClass.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The FTP control connection gives up after this long without an answer.
constexpr int32_t kFTPReceiveTimeoutMs = 10000;

// The field is created without a parent; the dialog adopts it when the constructor puts the form
// into the main layout. The accessible name is the caption without its colon, so "Path:" is
// announced as "Path".
QLineEdit* AddEdit(QFormLayout* Form, const char* Name, const char* Caption) {
    auto* edit = new QLineEdit;
    edit->setObjectName(Name);
    edit->setAccessibleName(QString(Caption).remove(':'));
    edit->setMinimumWidth(320);
    Form->addRow(Caption, edit);
    return edit;
}

// The result is UTF-8, so characters outside ASCII take more than one byte in it.
std::string Text(const QLineEdit* Edit) {
    return Edit->text().toStdString();
}

// A negative mode means that the server did not tell it. The mask keeps the permission and special
// bits and drops the file type: 33188 (octal 100644) gives "0644". With at most four digits, the
// text fits the buffer.
std::string OctalMode(int Mode) {
    if (Mode < 0) return "unknown";
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(Mode) & 07777u);
    return text;
}

// The temporary file a failed upload left on the server, for the user to
// delete: every try that fails may leave one more.
std::string TempLeftNote(const TInetFtpUploadReport& Report) {
    // An empty result lets callers append the note to any message without testing first.
    if (Report.TempLeft.empty()) return {};
    return "\r\n\r\nThe server refused to delete the temporary file of this try, so it is "
           "still there:\r\n" +
           Report.TempLeft + "\r\nDelete it with your hosting's file manager.";
}

// The published file took the server's permissions for new files instead of
// its own: what was uploaded is less reachable than before.
std::string ModeNotKeptText(const std::string& Host, const std::string& Path,
                            const TInetFtpUploadReport& Report) {
    // Execute calls this only with a known ModeBefore. ModeAfter may still be negative, and
    // OctalMode then writes "unknown" for it.
    std::string text = "The PAD file was uploaded to " + Host + " (" + Path +
                       "), but its access rights could not be set back: it had " +
                       OctalMode(Report.ModeBefore) + " before, and has " +
                       OctalMode(Report.ModeAfter) + " now.";
    // The answer is optional: a server can change the rights without having said anything about
    // it.
    if (!Report.ModeResponse.empty()) text += "\r\nThe server answered:\r\n" + Report.ModeResponse;
    return text +
           "\r\n\r\nWeb visitors and download sites may no longer be able to read it. Set "
           "its rights back to " +
           OctalMode(Report.ModeBefore) + " with your hosting's file manager.";
}

// The published file kept the server's rights for new files, and no way
// of asking told the rights it had before: the user is told which it has
// now, where the server tells that.
std::string ModeUncheckedText(const std::string& Host, const std::string& Path,
                              const TInetFtpUploadReport& Report) {
    // ModeAfter decides the wording: 384 gives "It has 0600 now.", while a negative value gives
    // the sentence about the server's settings.
    const std::string now =
        Report.ModeAfter >= 0
            ? "It has " + OctalMode(Report.ModeAfter) + " now."
            : std::string(
                  "The server does not tell which it has now either: new files get "
                  "the rights the server's settings give them.");
    return "The PAD file was uploaded to " + Host + " (" + Path +
           "), but its access rights could not be checked: the server does not tell which "
           "rights the file had, so they could not be kept. " +
           now +
           "\r\n\r\nWeb visitors and download sites may no longer be able to read it. Check its "
           "rights with your hosting's file manager.";
}

// Why the upload could not put the new file in place without writing
// straight into the published one; empty when that is not why it failed.
std::string NotInPlaceWhy(const std::string& Host, const std::string& Path,
                          const std::string& Response, const TInetFtpUploadReport& Report) {
    // Closes the sentence in both cases: a full stop when the server said nothing, otherwise a
    // colon and its words on a new line.
    const std::string said = Response.empty() ? std::string(".") : ":\r\n" + Response;
    // The file's own obstacles come before the server's refusals. InPlaceWanted tests names and
    // link in the same order, so the reason given here matches the question put after it.
    if (Report.PublishedNames > 1)
        return "The published file " + Path + " on " + Host + " has " +
               std::to_string(Report.PublishedNames) +
               " names on the server (hard links). Replacing it would give the new file to this "
               "name only, while the other names kept the old content, so nothing was sent.";
    if (Report.PublishedIsLink)
        return "The published file " + Path + " on " + Host +
               " is a link to another file on the server. Replacing it would put a plain file "
               "in place of the link while the file it points to kept the old content, so "
               "nothing was sent.";
    // Unlike the two cases above, the server was really asked to do something here, so its reply
    // goes into the text.
    if (Report.TempNameRefused)
        return "The FTP server " + Host +
               " refused to store the upload under a temporary name beside " + Path + said +
               "\r\n\r\nThe file on the server was not changed.";
    if (Report.RenameRefused)
        return "The FTP server " + Host + " refused to put the uploaded file in place of " + Path +
               said + "\r\n\r\nThe file on the server was not changed.";
    // Execute takes the empty text as the sign to build the general transfer message instead.
    return {};
}

// An upload written straight into the published file failed (Failure says
// how, with the server's reason): what the file holds now.
std::string InPlaceLeftText(const std::string& Failure, const std::string& Path,
                            const TInetFtpUploadReport& Report) {
    // The tests below run from the most certain knowledge to the least, and the first that fits
    // ends the text. Failure comes first, so it must read as a complete sentence.
    std::string text =
        Failure + "\r\n\r\nThe upload was written straight into the published file, so ";
    // Tested before the sizes, since a removed file makes any byte count meaningless.
    if (Report.PublishedRemoved)
        return text + "the server removed the published file " + Path +
               ": it is not on the server until the next complete upload.";
    // The transfer can be reported as failed although the whole file arrived, so equal sizes are
    // told apart from a cut file. The test for a negative size keeps an unknown size from counting
    // as a match.
    if (Report.StoredSize >= 0 && Report.StoredSize == Report.SentSize)
        return text + "the published file " + Path + " now holds all " +
               std::to_string(Report.SentSize) + " bytes of the new file.";
    if (Report.ServerUnreached)
        return text + "the published file " + Path +
               " may now be cut: the server could not be reached to ask how much of it it holds.";
    // Here the size is known and differs from what was sent: 1200 stored of 5000 sent reads "now
    // holds 1200 of 5000 bytes".
    if (Report.StoredSize >= 0)
        return text + "the published file " + Path + " now holds " +
               std::to_string(Report.StoredSize) + " of " + std::to_string(Report.SentSize) +
               " bytes until the next complete upload.";
    return text + "the published file " + Path +
           " may now be cut: the server does not tell how much of it it holds.";
}

}  // namespace

// Builds the widgets and their connections only; the values are filled in by Execute before each
// showing. Upload merely accepts the dialog, and the transfer itself runs in Execute after exec
// returns.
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
    // Execute uploads to the address in this field, so it may change only through the three fields
    // it is made from.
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
        // The captions are collected first and handed over together, because keys that must differ
        // from each other can only be chosen with all captions known. The order must stay that of
        // the button list, as the labels are given back by index.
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
    // Host, root and path are the parts of the full URL. User name and password are left out of it
    // and go to the upload separately.
    for (QLineEdit* e : {editHost, editRoot, editPath})
        connect(e, &QLineEdit::textChanged, this, [this] { MakeFullURL(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The read-only full URL is left out of this chain, which leads from the path straight to the
    // user name.
    setTabOrder(editHost, editRoot);
    setTabOrder(editRoot, editPath);
    setTabOrder(editPath, editUserName);
    setTabOrder(editUserName, editPassword);
    setTabOrder(editPassword, cbSavePassword);
    setTabOrder(cbSavePassword, cbPassiveFTP);
}

// The leading :: is needed: inside the class the plain name means this method, which takes no
// arguments and hides the free function that joins the parts.
void TdlgUploadXML::MakeFullURL() {
    editFullURL->setText(
        QString::fromStdString(::MakeFullURL(Text(editHost), Text(editRoot), Text(editPath))));
}

// Execute stores these values after a successful upload, so what is kept for the product is what
// worked. The full URL is left out because it follows from host, root and path.
TUploadSettings TdlgUploadXML::Edits() const {
    TUploadSettings s;
    s.Host = Text(editHost);
    s.Root = Text(editRoot);
    s.Path = Text(editPath);
    s.User = Text(editUserName);
    s.Password = Text(editPassword);
    return s;
}

// Catches an Enter that the focused widget left unhandled, from the main keys or the number pad,
// and starts the upload. Other keys, Escape among them, go on to QDialog, which closes the window
// on Escape.
void TdlgUploadXML::keyPressEvent(QKeyEvent* Event) {
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// Decides whether the login may go out unencrypted. A kept answer settles it without a question;
// otherwise the user is asked and the answer, yes or no, is kept. Execute calls this only for a
// host without a trusted certificate.
bool TdlgUploadXML::PlainLoginAllowed(const std::string& URL) {
    std::string protocol, user, path, port, host, password;
    // Only the host is used from the parts: the answer holds for the server, whatever the path or
    // user name.
    ParseURL(URL, protocol, user, path, port, host, password);
    // Without program options the answer goes into a list that ends with this call, so the
    // question comes again next time.
    TOptionsList none;
    TOptionsList& config = MainOptions ? *MainOptions : none;
    switch (RememberedPlainFTPAnswer(config, host)) {
        case TPlainFTPAnswer::Allowed:
            return true;
        case TPlainFTPAnswer::Refused:
            // A kept refusal is told rather than applied silently, since the user would otherwise
            // see an upload end without a reason.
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
    // Both answers are recorded, so a refusal also spares the user the question next time.
    RememberPlainFTPAnswer(config, host, allowed);
    return allowed;
}

// Handles a certificate that was refused in the try just made. True means that the user trusts it
// now and Execute should try again; the next pass then reads the kept fingerprint as its pin.
bool TdlgUploadXML::CertificateTrusted(const std::string& Host) {
    TOptionsList none;
    TOptionsList& config = MainOptions ? *MainOptions : none;
    // Both values describe the latest transfer, so they are fetched before anything else can
    // replace them.
    const std::string seen = GetInetLastFTPCertificate();
    const std::string reason = GetInternetLastResponse();
    const std::string trusted = RememberedFTPCertificate(config, Host);
    // With a fingerprint already kept there is no question, only a refusal: a changed certificate
    // must not be accepted by a quick click. The user has to remove the old answer in the
    // preferences first.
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
    // Without a fingerprint there is nothing the user could compare or the program could keep, so
    // trust is not offered.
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
    // Only a yes is kept. After a no, the next upload asks again.
    if (trust) RememberFTPCertificate(config, Host, seen);
    return trust;
}

// Takes the place of PlainLoginAllowed for a host with a trusted certificate. Even an earlier
// permission to log in unencrypted is not looked at then, because a server that suddenly lacks TLS
// may be another one.
void TdlgUploadXML::TrustedHostWithoutTLS(const std::string& Host, const std::string& SHA256) {
    UIShowCustom("Information",
                 "The FTP server " + Host +
                     " offers no encrypted connection (TLS) now, but you trusted its certificate "
                     "(SHA-256 " +
                     SHA256 +
                     "), so your user name and password were not sent unencrypted. Nothing was "
                     "sent.\r\n\r\nSomeone on the way may be posing as the server. If the "
                     "host really stopped offering TLS, remove its certificate under Preferences, "
                     "FTP servers, and upload again.",
                 umkError, "OK", "OK", "OK");
}

// Asks for the riskier way of writing, with the reason from NotInPlaceWhy in front. The first two
// questions concern this one file; only the last says that the answer is kept, and Execute records
// it in that case only.
bool TdlgUploadXML::InPlaceWanted(const std::string& Host, const std::string& Path,
                                  const std::string& Response, const TInetFtpUploadReport& Report) {
    const std::string why = NotInPlaceWhy(Host, Path, Response, Report);
    if (Report.PublishedNames > 1)
        return UIShowConfirm(
            why +
            "\r\n\r\nThe new file can be written straight into the published one, so that "
            "every name shows it; the file keeps its access rights. If that upload fails or is "
            "interrupted, the file is left cut or empty under every name until the next "
            "complete upload.\r\n\r\nUpload straight into the published file?");
    if (Report.PublishedIsLink)
        return UIShowConfirm(
            why +
            "\r\n\r\nThe new file can be written through the link, straight into the file it "
            "points to, which keeps its access rights. If that upload fails or is interrupted, "
            "that file is left cut or empty until the next complete upload.\r\n\r\nUpload "
            "through the link?");
    // Only this question carries the note on a leftover temporary file, as in the two cases above
    // nothing was sent.
    return UIShowConfirm(
        why + TempLeftNote(Report) +
        "\r\n\r\nThis server does not let the new file be put in place by renaming it, so it "
        "can only be written straight into the published one. If that upload fails or is "
        "interrupted, the published file is left cut or empty until the next complete "
        "upload.\r\n\r\nUpload straight into the published file? Your answer is kept for " +
        Host + " (Preferences, FTP servers).");
}

// The answer covers the current try only and is not recorded. It concerns the file alone, since by
// then the login has already gone out encrypted.
bool TdlgUploadXML::ClearFileWanted(const std::string& Host, const std::string& Response) {
    return UIShowConfirm(
        "The FTP server " + Host +
        " took your user name and password encrypted (TLS), but refuses to encrypt the "
        "connection that carries the file" +
        (Response.empty() ? std::string(".") : ":\r\n" + Response) +
        "\r\n\r\nThe PAD file can be sent unencrypted while your user name and password "
        "stay encrypted; anyone on the way could read or change the file, not the login. "
        "Nothing has been sent yet.\r\n\r\nSend the file unencrypted, with the login "
        "encrypted?");
}

// Only asks; Execute ticks the box after a yes, and the retry reads it from there.
bool TdlgUploadXML::ActiveTlsPassiveWanted(const std::string& Host) {
    return UIShowConfirm(
        "The upload to " + Host +
        " was not started: with \"Passive FTP\" not ticked the server opens the data connection "
        "back to this computer, and this computer's FTP library cannot encrypt that "
        "connection, so the file would travel unencrypted. Nothing was sent.\r\n\r\nTick "
        "\"Passive FTP\" and upload again?");
}

// The text states that the file on the server was not changed, so this may be called only when
// nothing was written into the published file. Note is empty or tells of a temporary file left
// behind.
bool TdlgUploadXML::PassiveWanted(const std::string& Host, const std::string& Error, int32_t Code,
                                  const std::string& Response, const std::string& Note) {
    // Gives the error text with its number, such as "Timeout (12002)", followed by the server's
    // words if there are any.
    std::string what = Format("%s (%d)", {Error, Code});
    if (!Response.empty()) what += "\r\n" + Response;
    return UIShowConfirm(
        "The upload to " + Host +
        " failed when the server was to open the data connection back to this computer "
        "(\"Passive FTP\" is not ticked, so the server connects to this computer for the "
        "file):\r\n" +
        what +
        "\r\n\r\nA firewall or router on the way usually stops that connection, and many "
        "servers cannot open it over an encrypted connection. The file already on the server "
        "was not changed." +
        Note + "\r\n\r\nTick \"Passive FTP\" and upload again?");
}

// Returns true only after a complete upload. False covers a window that is already open, a missing
// URL, a PAD file that could not be made, and Cancel.
bool TdlgUploadXML::Execute(TCompany& Company, TProduct& Product) {
    // A second call while the window is open brings it to the front and leaves at once, so the
    // fields being edited are not overwritten.
    if (isVisible()) {
        raise();
        activateWindow();
        return false;
    }
    // Trimmed first, so a field holding only spaces counts as empty.
    if (Trim(Product.Items("Web_Info/Application_URLs/Application_XML_File_URL")).empty()) {
        UIShowError("Please, fill the \"Application XML Info URL\" field first", "Close");
        return false;
    }
    const std::string file = GetDataPath(261) + "pad_file.xml";
    // The temporary file goes whatever happens below.
    struct TRemove {
        std::string Path;
        // A failed delete, or a file that was never made, is put into ec and ignored; an exception
        // must not leave a destructor.
        ~TRemove() {
            std::error_code ec;
            std::filesystem::remove(Path, ec);
        }
    } remove{file};
    try {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        // Either builder may report failure by returning false. The throw turns that into the same
        // path as a failed write, so one message below serves all of them.
        TOptionsList companyFields, productFields;
        if (!BuildCompanyPADExportFields(Company, &companyFields) ||
            !Product.BuildPADExportFields(&productFields))
            throw std::runtime_error("fields");
        OptionsToPADXMLFile(file, &companyFields, &productFields);
    } catch (...) {
        UIShowCustom("Information", "Cannot create " + file, umkInformation, "OK", "OK", "OK");
        return false;
    }
    // Filled once, before the loop: when a failed upload brings the dialog back, it still shows
    // what the user typed.
    const TUploadSettings defaults = DefaultUploadSettings(Product);
    editHost->setText(QString::fromStdString(defaults.Host));
    editRoot->setText(QString::fromStdString(defaults.Root));
    editPath->setText(QString::fromStdString(defaults.Path));
    editUserName->setText(QString::fromStdString(defaults.User));
    editPassword->setText(QString::fromStdString(defaults.Password));
    // Called directly because setText signals only a real change; the URL must be right even if
    // the three fields already held these values.
    MakeFullURL();
    // A stored password shows that the user chose to keep it, so the box starts ticked in that
    // case only.
    cbSavePassword->setChecked(!defaults.Password.empty());
    cbPassiveFTP->setChecked(MainOptions && SameText(MainOptions->Items("Passive FTP"), "TRUE"));
    editRoot->setFocus();
    // Each round shows the dialog once and ends in success, in Cancel, or in a failure that
    // returns to the dialog.
    for (;;) {
        if (exec() != QDialog::Accepted) return false;
        SetInetFTPReceiveTimeout(kFTPReceiveTimeoutMs);
        // Read anew in each round, since the user may have entered another host, and the kept
        // answers are looked up by host.
        const std::string url = Text(editFullURL);
        std::string protocol, user, path, port, host, password;
        ParseURL(url, protocol, user, path, port, host, password);
        // Reads login and passive mode from the widgets at the moment of the call, so a box ticked
        // after a question already counts in the next try.
        auto upload = [&](TInetFTPSecurity Security, std::string& Error) {
            return UploadFileWithProgress(url, file, Text(editUserName), Text(editPassword),
                                          cbPassiveFTP->isChecked(), false, Security, Error);
        };
        const std::string remotePath = Text(editRoot) + Text(editPath);
        TOptionsList none;
        TOptionsList& config = MainOptions ? *MainOptions : none;
        std::string error;
        int32_t rc = -1;
        bool answered = false;  // the failure was told and answered already
        // The user's word for a server that will not put the file in place
        // by a rename: kept per host.
        const TInPlaceAnswer kept = RememberedInPlaceAnswer(config, host);
        // Starts from the kept answer, so a server known to refuse renaming is written to directly
        // at the first try.
        bool inPlace = kept == TInPlaceAnswer::Allowed;
        // Repeats the upload without showing the dialog, as long as an answer has changed
        // something that may make the next try succeed.
        for (bool again = true; again;) {
            again = false;
            answered = false;
            // A certificate the user trusted for this host is the only one
            // it may show, and the login never goes to it unencrypted.
            const std::string pin =
                MainOptions ? RememberedFTPCertificate(*MainOptions, host) : std::string();
            // Set in every pass, not just once: a certificate accepted after the previous try has
            // to be in force for this one.
            SetInetFTPCertificatePin(host, pin);
            SetInetFTPWriteInPlace(host, inPlace);
            // Encrypted whenever the server offers it; in the clear only with
            // the user's word for this host.
            rc = upload(TInetFTPSecurity::TLS, error);
            if (rc != 0 && GetInetLastUploadReport().DataTLSRefused) {
                // The login went encrypted: it never goes in the clear to
                // this host; only the file may, on the user's word.
                if (!ClearFileWanted(host, GetInternetLastResponse())) {
                    answered = true;
                    break;
                }
                // This second try replaces error and the shared report, so the code below judges
                // it and not the first one.
                rc = upload(TInetFTPSecurity::TLSLoginOnly, error);
            } else if (rc != 0 && GetInetLastErrorCode() == winInetTLSNotOffered) {
                if (!pin.empty()) {
                    TrustedHostWithoutTLS(host, pin);
                    answered = true;
                    break;
                }
                if (!PlainLoginAllowed(url)) {
                    // The user has seen the message or answered the question, so the dialog comes
                    // back without a second report.
                    answered = true;
                    break;
                }
                rc = upload(TInetFTPSecurity::Plain, error);
            }
            if (rc == 0) break;
            // Taken after a possible second try, so both belong to the transfer whose result is in
            // rc.
            const int32_t failure = GetInetLastErrorCode();
            const TInetFtpUploadReport report = GetInetLastUploadReport();
            // A link, or a file with other names, is the file's own matter:
            // asked each time; a server's refusal once per host.
            const bool fileMatter = report.PublishedIsLink || report.PublishedNames > 1;
            const bool notInPlace = report.RenameRefused || report.TempNameRefused || fileMatter;
            if (notInPlace && !inPlace) {
                // A server refusal the user has already declined by a kept answer is not asked
                // again. It stays unanswered here, so the message after the loop explains it.
                if (fileMatter || kept == TInPlaceAnswer::NotAsked) {
                    // A yes sets both flags: the upload is repeated, and the next pass writes in
                    // place and skips this branch, so the question cannot go round in circles.
                    again = inPlace =
                        InPlaceWanted(host, remotePath, GetInternetLastResponse(), report);
                    if (!fileMatter) RememberInPlaceAnswer(config, host, inPlace);
                    answered = true;
                }
            } else if (report.ActiveTlsUnsupported) {
                again = ActiveTlsPassiveWanted(host);
                if (again) cbPassiveFTP->setChecked(true);
                answered = true;
            } else if (report.StoredSize >= 0 || report.InPlace) {
                // Told below.
            } else if (failure == winInetInvalidCA || failure == winInetSecurityChannelError) {
                // After a yes the loop goes on with the new pin. After a no, CertificateTrusted
                // has already told or asked the user, so no further message follows.
                again = CertificateTrusted(host);
                answered = !again;
            } else if (!cbPassiveFTP->isChecked() && InetLastUploadFailedAfterLogin()) {
                // Reached only if no file was written in place and no stored size is known, which
                // the branch above takes out; the claim that the published file is unchanged
                // depends on that. Once the box is ticked the condition fails, so the question
                // comes at most once per round.
                again = PassiveWanted(host, error, failure, GetInternetLastResponse(),
                                      TempLeftNote(report));
                if (again) cbPassiveFTP->setChecked(true);
                answered = true;
            }
        }
        // The permission to write in place was given for this round. The loop above is left by
        // break and not by return, so this reset is reached on success as well as on failure.
        SetInetFTPWriteInPlace(host, false);
        if (rc == 0) break;
        // Back to the dialog with the user's entries intact.
        if (answered) continue;
        const int32_t code = GetInetLastErrorCode();
        const std::string response = GetInternetLastResponse();
        const TInetFtpUploadReport report = GetInetLastUploadReport();
        // What failed, with which host, and why: a bare code names nothing.
        std::string text = NotInPlaceWhy(host, remotePath, response, report);
        // A cancel after the published file was opened left it as a failure does.
        if (report.InPlace && (rc == inetAborted || InetLastUploadFailedAfterLogin())) {
            // A known stored size with no error reply, and no cancel, is told as a confirmed but
            // incomplete transfer. Anything else gets the general failure text, and
            // InPlaceLeftText adds what the published file holds now.
            text = InPlaceLeftText(
                rc != inetAborted && response.empty() && report.StoredSize >= 0
                    ? "Could not upload the PAD file to " + host +
                          ": the server confirmed the transfer but did not keep all of it."
                    : TransferFailedText("upload the PAD file to", url, error, code, response),
                remotePath, report);
        } else if (report.StoredSize >= 0) {
            // Here the upload did not go into the published file, so the short copy is not the one
            // visitors see: with 1200 of 5000 bytes stored, the old file is still in place.
            text = "Could not upload the PAD file to " + host +
                   ": the server confirmed the transfer but holds only " +
                   std::to_string(report.StoredSize) + " of the " +
                   std::to_string(report.SentSize) + " bytes sent.\r\n\r\nThe published file " +
                   remotePath + " was not changed.";
        } else if (text.empty()) {
            text = TransferFailedText("upload the PAD file to", url, error, code, response);
            // A refused store never touched the published file.
            if (rc == inetCannotSave)
                text += "\r\n\r\nThe published file " + remotePath + " was not changed.";
        } else if (!report.PublishedIsLink &&
                   RememberedInPlaceAnswer(config, host) == TInPlaceAnswer::Refused) {
            // Reminds the user of a refusal kept from before, which is why no question appeared
            // this time. A refusal given just now does not come here, as it counts as answered.
            text += "\r\n\r\nYou chose not to write straight into the published file on " + host +
                    " (the answer is kept under Preferences, FTP servers).";
        }
        // The note is empty unless a temporary file stayed behind. After this message the loop
        // shows the dialog again.
        UIShowCustom("Information", text + TempLeftNote(report), umkError, "OK", "OK", "OK");
    }
    const TInetFtpUploadReport report = GetInetLastUploadReport();
    // Warns if the rights were known before and differ now: 0644 turned into 0600, for example. A
    // new mode the server does not tell is negative, so it differs too and is shown as "unknown".
    if (report.ModeBefore >= 0 && report.ModeAfter != report.ModeBefore)
        UIShowCustom("Information",
                     ModeNotKeptText(TransferHost(Text(editFullURL)),
                                     Text(editRoot) + Text(editPath), report),
                     umkWarning, "OK", "OK", "OK");
    else if (report.ModeUnknown)
        UIShowCustom("Information",
                     ModeUncheckedText(TransferHost(Text(editFullURL)),
                                       Text(editRoot) + Text(editPath), report),
                     umkWarning, "OK", "OK", "OK");
    else
        UIShowInfo("Upload complete.", "OK");
    // Kept only after a success, so a setting that led to failure does not become the default.
    // This includes a box that Execute ticked after a question.
    if (MainOptions)
        MainOptions->SetItems("Passive FTP", cbPassiveFTP->isChecked() ? "TRUE" : "FALSE");
    // The sample product is never changed, so its settings are not kept
    // (saving it would only report that it cannot be changed).
    if (Product.Items("Velocast/Product_UIN") != SampleProductUIN) {
        // The settings go into the product first and the product is then saved; in the other order
        // the database would miss them.
        StoreUploadSettings(Product, Edits(), cbSavePassword->isChecked());
        SaveProductToDatabase(Product);
    }
    return true;
}
