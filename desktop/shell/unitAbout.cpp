/*
 * Shows the program's name, build and credits above two labels that act as links. The addresses
 * come from the options with built-in defaults and are read again on each show and each click, so
 * a changed option takes effect without building the window anew. Clicks and the space bar run a
 * label's OnClick, which passes the address to one opener shared by the whole process;
 * SetLinkOpener swaps that opener.
 */
#include "desktop/shell/unitAbout.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitShellOpen.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"

namespace {

// Returned by reference so that SetLinkOpener can assign to it. Being a local static, it is made
// on first use.
std::function<bool(const std::string&)>& LinkOpener() {
    static std::function<bool(const std::string&)> opener = ShellOpenDocument;
    return opener;
}

// An option set to an empty text counts as unset, as does a missing options object.
std::string OptionOr(const char* name, const char* fallback) {
    const std::string v = MainOptions ? MainOptions->Items(name) : std::string();
    return v.empty() ? fallback : v;
}

constexpr const char* kCredits[] = {
    "Written by Tervani for software publishers.",
    "Icons: the GNOME Project's Adwaita theme (CC BY-SA 3.0).",
};

}  // namespace

TAboutLink::TAboutLink(QWidget* Parent) : QLabel(Parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    SetHot(false);
}

// Changes copies of the label's own palette and font, so other settings of both survive. The
// constructor calls it once with false, which gives the label its underline and black text before
// the mouse first enters.
void TAboutLink::SetHot(bool on) {
    FHot = on;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, on ? Qt::blue : Qt::black);
    setPalette(pal);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void TAboutLink::enterEvent(QEnterEvent* e) {
    SetHot(true);
    QLabel::enterEvent(e);
}

void TAboutLink::leaveEvent(QEvent* e) {
    SetHot(false);
    QLabel::leaveEvent(e);
}

void TAboutLink::mouseReleaseEvent(QMouseEvent* e) {
    // Letting go outside the label does nothing, so a press can be taken back by dragging off it.
    if (OnClick && rect().contains(e->position().toPoint())) OnClick();
    QLabel::mouseReleaseEvent(e);
}

void TAboutLink::keyPressEvent(QKeyEvent* e) {
    // Reached by Tab, a link opens with the space bar.
    if (e->key() == Qt::Key_Space && OnClick) {
        OnClick();
        return;
    }
    QLabel::keyPressEvent(e);
}

TfrmAbout::TfrmAbout(QWidget* Parent) : QDialog(Parent) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("frmAbout");
    setWindowTitle("About " + QString::fromStdString(AppName));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 12);
    root->setSpacing(8);
    lText = new QLabel(this);
    lText->setObjectName("lText");
    lText->setTextFormat(Qt::PlainText);
    root->addWidget(lText);
    lSite = new TAboutLink(this);
    lSite->setObjectName("lSite");
    lSite->setAccessibleName("Web site");
    lMail = new TAboutLink(this);
    lMail->setObjectName("lMail");
    lMail->setAccessibleName("Contact address");
    root->addWidget(lSite);
    root->addWidget(lMail);
    root->addStretch(1);
    btnOk = new TTBYButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setText("OK");
    btnOk->setMinimumWidth(75);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(btnOk);
    root->addLayout(row);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    // The opener is looked up at click time, so one set after the window was built is used as
    // well.
    lSite->OnClick = [] { LinkOpener()(SiteAddress()); };
    lMail->OnClick = [] { LinkOpener()(MailLink()); };
    // The window grows with its text (a long build or translated credits).
    root->setSizeConstraint(QLayout::SetFixedSize);
}

std::string TfrmAbout::SiteAddress() {
    return OptionOr("Home_URL", DefaultHomeURL);
}

std::string TfrmAbout::ContactAddress() {
    return OptionOr("Support_Email", DefaultSupportEmail);
}

std::string TfrmAbout::MailLink() {
    // The name goes into the link encoded: a name with blanks or "&" would
    // otherwise break the address or add fields to it.
    return "mailto:" + ContactAddress() +
           "?subj=" + QUrl::toPercentEncoding(QString::fromStdString(AppName)).toStdString();
}

QString TfrmAbout::AboutText() {
    QString text = QString::fromStdString(AppName) + " " + AboutVersion +
                   " Build: " + QString::fromStdString(AppBuild) + "\n";
    for (const char* line : kCredits) text += QString("\n") + line;
    return text;
}

void TfrmAbout::SetLinkOpener(std::function<bool(const std::string&)> Opener) {
    // An empty Opener brings the desktop's opener back; stored as it is, it would throw on the
    // next click.
    LinkOpener() = Opener ? std::move(Opener) : ShellOpenDocument;
}

void TfrmAbout::showEvent(QShowEvent* e) {
    // The texts are set before the base class handles the event, and the fixed-size layout then
    // fits the window to them.
    lText->setText(AboutText());
    lSite->setText(QString::fromStdString(SiteAddress()));
    lMail->setText(QString::fromStdString(ContactAddress()));
    btnOk->setFocus();
    QDialog::showEvent(e);
}

void TfrmAbout::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
        OpenHomePage();
        return;
    }
    // A label passes on the keys it doesn't handle, so Enter on a focused link closes the window;
    // only the space bar opens the link.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        done(mrOk);
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        done(mrCancel);
        return;
    }
    QDialog::keyPressEvent(e);
}
