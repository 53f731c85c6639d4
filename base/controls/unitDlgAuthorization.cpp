/*
 * Asks for a login and password in a modal dialog and hands the answer back through the caller's
 * strings. InstallInetLoginDialog registers a callback that leads to ShowAuthorizationDialog,
 * which builds a new dialog on the main thread, fills it, runs it and copies the fields out.
 * Inside the dialog the enabled state of actOK is the gate for accepting, and it follows the two
 * edits.
 */
#include "base/controls/unitDlgAuthorization.h"

#include <QKeyEvent>
#include <QPainter>
#include <memory>

#include "base/unitInet.h"
#include "platform/rtl/Threads.h"

namespace {

// Later shapes cover earlier ones, so the order counts: the white disc makes the hole in the gold
// one, and the shaft starts at x 23 to overlap the ring, which ends at 24.
QPixmap KeysPicture() {
    QPixmap px(48, 48);
    px.fill(Qt::transparent);
    QPainter p(&px);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x8A, 0x6A, 0x00), 2));
    p.setBrush(QColor(0xF0, 0xC0, 0x30));
    p.drawEllipse(QRectF(4, 8, 20, 20));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(10, 14, 8, 8));
    p.setBrush(QColor(0xF0, 0xC0, 0x30));
    p.drawRect(QRectF(23, 15, 21, 6));
    p.drawRect(QRectF(36, 21, 4, 8));
    p.drawRect(QRectF(29, 21, 4, 6));
    return px;
}

}  // namespace

TdlgAuthorization::TdlgAuthorization(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Authorization");
    setFixedSize(459, 250);
    pnlTop = new TTBYPanel(this);
    // The three panels fill the fixed height, 64 + 142 + 44 = 250, so a change to one has to be
    // made up in another.
    pnlTop->setGeometry(0, 0, 459, 64);
    pnlTop->SetSolidBackground(true);
    pnlTop->SetColor(clWindow);
    pnlTop->SetBevelOuter(TBevelCut::bvNone);
    lTabCaption = new QLabel(pnlTop);
    lTabCaption->setObjectName("lTabCaption");
    QFont bold = font();
    bold.setBold(true);
    lTabCaption->setFont(bold);
    lTabCaption->setWordWrap(true);
    // The prompt may hold a URL; plain text keeps QLabel from taking any part of it for markup.
    lTabCaption->setTextFormat(Qt::PlainText);
    lTabCaption->setGeometry(12, 8, 370, 48);
    imgKeys = new QLabel(pnlTop);
    imgKeys->setPixmap(KeysPicture());
    imgKeys->setGeometry(398, 8, 48, 48);

    pnlMain = new TTBYPanel(this);
    pnlMain->setGeometry(0, 64, 459, 142);
    pnlMain->SetBevelOuter(TBevelCut::bvNone);
    auto* prompt = new QLabel("Please enter your login and password:", pnlMain);
    prompt->setGeometry(16, 10, 420, 18);
    auto* l1 = new QLabel("Login:", pnlMain);
    l1->setGeometry(16, 40, 90, 22);
    editUsername = new TTBYTntEdit(pnlMain);
    editUsername->setObjectName("editUsername");
    editUsername->setGeometry(110, 40, 320, 22);
    auto* l2 = new QLabel("Password:", pnlMain);
    l2->setGeometry(16, 72, 90, 22);
    editPassword = new TTBYTntEdit(pnlMain);
    editPassword->setObjectName("editPassword");
    editPassword->setEchoMode(QLineEdit::Password);
    editPassword->setGeometry(110, 72, 320, 22);
    cbRememberPassword = new TTBYCheckBox(pnlMain);
    cbRememberPassword->setObjectName("cbRememberPassword");
    cbRememberPassword->setText("Remember my password");
    cbRememberPassword->setGeometry(110, 104, 320, 20);

    pnlBottom = new TTBYPanel(this);
    pnlBottom->setGeometry(0, 206, 459, 44);
    pnlBottom->SetUseDockBackground(true);
    pnlBottom->SetBevelOuter(TBevelCut::bvNone);
    actOK = new QAction("OK", this);
    btnOK = new TTBYButton(pnlBottom);
    btnOK->setObjectName("btnOK");
    btnOK->SetAction(actOK, nullptr, -1);
    btnOK->setAutoDefault(false);
    btnOK->setGeometry(285, 10, 75, 25);
    btnCancel = new TTBYButton(pnlBottom);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("Cancel");
    btnCancel->setAutoDefault(false);
    btnCancel->setGeometry(370, 10, 75, 25);
    QObject::connect(actOK, &QAction::triggered, this, [this] { actOKExecute(); });
    QObject::connect(btnCancel, &QAbstractButton::clicked, this, &QDialog::reject);
    for (QLineEdit* e : {editUsername, editPassword}) {
        QObject::connect(e, &QLineEdit::textChanged, this, [this] { actOKUpdate(); });
        e->installEventFilter(this);
    }
    // Both edits start empty, so OK starts disabled; text filled in later enables it through
    // textChanged.
    actOKUpdate();
}

void TdlgAuthorization::actOKUpdate() {
    actOK->setEnabled(!editUsername->text().isEmpty() && !editPassword->text().isEmpty());
}

void TdlgAuthorization::actOKExecute() {
    // The event filter calls this directly, past the button, so the enabled state is checked here
    // as well.
    if (actOK->isEnabled()) accept();
}

bool TdlgAuthorization::eventFilter(QObject* o, QEvent* e) {
    // Enter in either edit is OK, when OK may be pressed at all.
    if (e->type() == QEvent::KeyPress && (o == editUsername || o == editPassword)) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            actOKUpdate();
            actOKExecute();
            // The key is used up even when OK is disabled, so Enter with an empty password does
            // nothing.
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void TdlgAuthorization::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Enter that reaches the dialog itself ends here; QDialog would otherwise click its default
    // button.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
    QDialog::keyPressEvent(e);
}

bool ShowAuthorizationDialog(const std::string& Caption, const std::string& Prompt,
                             std::string& Login, std::string& Password, bool& Remember) {
    bool result = false;
    // Widgets belong to the GUI thread. The lambda writes to this frame by reference, so the call
    // must not return before the lambda has run.
    RunInMainThread([&] {
        auto d = std::make_unique<TdlgAuthorization>();
        d->setWindowTitle(QString::fromStdString(Caption));
        d->lTabCaption->setText(QString::fromStdString(Prompt));
        d->editUsername->setText(QString::fromStdString(Login));
        d->editPassword->setText(QString::fromStdString(Password));
        d->cbRememberPassword->setChecked(Remember);
        // Leaves only the lambda: on Cancel or Escape the caller's values stay as they were and
        // the result is false.
        if (d->exec() != QDialog::Accepted) return;
        Remember = d->cbRememberPassword->isChecked();
        const std::string login = d->editUsername->text().toStdString();
        const std::string password = d->editPassword->text().toStdString();
        // The result tells whether the login or password changed, not whether OK was pressed.
        // Accepting prefilled fields untouched gives false, though Remember has been stored;
        // changing just the password gives true.
        if (login != Login) {
            Login = login;
            result = true;
        }
        if (password != Password) {
            Password = password;
            result = true;
        }
    });
    return result;
}

void InstallInetLoginDialog() {
    SetInetLoginDialog(
        [](int32_t Status, const std::string& URL, std::string& User, std::string& Password) {
            bool remember = false;
            // 407 is HTTP's Proxy Authentication Required; any other status gets the server
            // wording with the URL.
            const std::string prompt = Status == 407
                                           ? "The proxy server asks for a login."
                                           : "The server asks for a login: " + InetMaskURL(URL);
            return ShowAuthorizationDialog("Authorization", prompt, User, Password, remember);
        });
}
