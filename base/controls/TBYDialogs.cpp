/*
 * Builds and runs a modal message box whose answers come as captions joined by '|', and gives back
 * the caption that was picked. The constructor makes the panels, the icon labels and the text
 * label once; ShowDialog then sizes them to the message, makes the buttons and the optional check
 * box anew and runs the event loop. Buttons, Esc and the close box end in done(), and the answer
 * travels in ResultIndex as a 1-based button number, 0 meaning none. CloseIndex stands in when no
 * button was pressed. The free routines use a fresh dialog for each call.
 */
#include "base/controls/TBYDialogs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <map>
#include <memory>

#include "base/controls/unitMnemonics.h"
#include "base/controls/unitQtText.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"

namespace {

// Messages arrive with CR LF line breaks.
QString MessageText(const std::string& s) {
    QString t = Q(s);
    // The pair goes first: were the lone CR replaced before it, "a\r\nb" would become two line
    // breaks instead of one.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// Paints the 48 x 48 icon in code. The warning triangle returns early; the other kinds share the
// disc, and a kind that is neither error nor confirmation gets the blue "i".
QPixmap DrawIcon(uint8_t kind) {
    QPixmap px(48, 48);
    px.fill(Qt::transparent);
    QPainter p(&px);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(30);
    p.setFont(f);
    if (kind == dkWarning) {
        QPainterPath tri;
        tri.moveTo(24, 3);
        tri.lineTo(46, 44);
        tri.lineTo(2, 44);
        tri.closeSubpath();
        p.setPen(QPen(QColor(0x8A, 0x6A, 0x00), 2));
        p.setBrush(QColor(0xFF, 0xCC, 0x22));
        p.drawPath(tri);
        p.setPen(Qt::black);
        // The text box runs from y 12 to the triangle's base at 44, so the mark sits in the wide
        // part and not at the centre of the pixmap.
        p.drawText(QRect(0, 12, 48, 32), Qt::AlignCenter, "!");
        return px;
    }
    QColor fill = kind == dkError ? QColor(0xD8, 0x28, 0x20) : QColor(0x2A, 0x6C, 0xC8);
    p.setPen(QPen(fill.darker(140), 2));
    p.setBrush(fill);
    p.drawEllipse(QRectF(3, 3, 42, 42));
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    if (kind == dkError) {
        p.drawLine(16, 16, 32, 32);
        p.drawLine(32, 16, 16, 32);
    } else {
        p.drawText(QRect(3, 3, 42, 42), Qt::AlignCenter, kind == dkConfirmation ? "?" : "i");
    }
    return px;
}

}  // namespace

// Draws each kind at its first request and hands out the cached pixmap afterwards. The map has no
// lock and QPixmap needs a running QGuiApplication, so call this from the GUI thread only.
QPixmap TBYDialogIcon(uint8_t kind) {
    static std::map<uint8_t, QPixmap> cache;
    auto it = cache.find(kind);
    if (it == cache.end()) it = cache.emplace(kind, DrawIcon(kind)).first;
    return it->second;
}

TTBYDialog::TTBYDialog(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle("Confirm");
    QFont f;
    f.setFamilies({"Tahoma", "DejaVu Sans"});
    f.setPixelSize(13);
    setFont(f);
    resize(204, 107);

    pnlMain = new TTBYPanel(this);
    pnlMain->setObjectName("pnlMain");
    pnlMain->SetUseDockBackground(true);
    pnlMain->SetThemedFrame(false);
    pnlMain->SetBevelOuter(TBevelCut::bvNone);
    pnlCaption = new TTBYPanel(pnlMain);
    pnlCaption->setObjectName("pnlCaption");
    pnlCaption->SetUseDockBackground(false);
    pnlCaption->SetThemedFrame(true);
    pnlCaption->SetBevelOuter(TBevelCut::bvLowered);
    // The icon labels lie on the same spot; ShowDialog hides them all and shows the one that fits
    // the kind.
    auto icon = [this](const char* name, uint8_t kind) {
        auto* l = new QLabel(pnlCaption);
        l->setObjectName(name);
        l->setGeometry(6, 6, 48, 48);
        l->setPixmap(TBYDialogIcon(kind));
        return l;
    };
    imConfirm = icon("imConfirm", dkConfirmation);
    imInfo = icon("imInfo", dkInformation);
    imWarning = icon("imWarning", dkWarning);
    imError = icon("imError", dkError);
    lCaption = new QLabel(pnlCaption);
    lCaption->setObjectName("lCaption");
    // Markup characters in a message appear as typed instead of being read as rich text.
    lCaption->setTextFormat(Qt::PlainText);
    lCaption->setWordWrap(false);
    lCaption->move(68, 6);
    // Every answer but the close one waits until the message could be read.
    TAnswerGuard::Guard(this, [this]() -> QAbstractButton* {
        // CloseIndex is 1-based and both it and FButtons are filled only by ShowDialog, so they
        // are read when the lambda runs, with null for no close button.
        return CloseIndex >= 1 && size_t(CloseIndex) <= FButtons.size()
                   ? FButtons[size_t(CloseIndex - 1)]
                   : nullptr;
    });
}

namespace {
// What a title bar takes beside the title: the window's icon and its three
// buttons, with their margins.
constexpr int kTitleBarExtra = 130;
}  // namespace

// Lays out the box, blocks until it is closed and stores the picked caption in chosen. The string
// stays empty when the box is closed without a button and closeButton matches none of the
// captions.
void TTBYDialog::ShowDialog(const std::string& title, const std::string& message, uint8_t kind,
                            const std::string& buttons, const std::string& closeButton,
                            const std::string& focusedButton, std::string& chosen) {
    chosen.clear();
    // A number left from an earlier run would keep done() from falling back to CloseIndex.
    ResultIndex = 0;
    FocusButton = nullptr;
    setWindowTitle(Q(title));
    lCaption->setText(MessageText(message));
    const QFontMetrics fm(font());
    QSize label = fm.size(0, lCaption->text());
    imConfirm->hide();
    imInfo->hide();
    imWarning->hide();
    imError->hide();
    (kind == dkWarning        ? imWarning
     : kind == dkError        ? imError
     : kind == dkConfirmation ? imConfirm
                              : imInfo)
        ->show();

    int hExtra = 100, vExtra = 90;
    int checkHeight = 0;
    if (!CheckBoxCaption.empty()) {
        int widest = 0;
        const QStringList pieces = Q(CheckBoxCaption).split(QLatin1Char('\r'));
        for (const QString& piece : pieces) {
            // Our check box puts its mark before the text: the text keeps
            // the width it was measured with.
            widest = std::max(widest, fm.horizontalAdvance(piece) + kTBYMarkSize + 6);
            checkHeight += fm.height();
        }
        vExtra += checkHeight + 20;
        // Widens the box so that the check box fits under a short message: with a label of 120 and
        // a widest line of 200, hExtra becomes 190 and the width 310, which is 200 + 10 + the
        // usual 100.
        if (label.width() < widest + 10) hExtra += widest + 10 - label.width();
    }
    const QRect scr = (screen() ? screen() : QGuiApplication::primaryScreen())->geometry();
    int width = std::max(200, label.width() + hExtra);
    // The title bar shows the whole title beside the window's own buttons.
    {
        QFont bold = font();
        bold.setBold(true);
        width = std::max(width, QFontMetrics(bold).horizontalAdvance(Q(title)) + kTitleBarExtra);
    }
    // Keeps the box 50 pixels narrower than the screen, and the label gets what hExtra leaves: on
    // a 1024 wide screen the box is 974 and the label 874.
    if (width >= scr.width() - 50) {
        label.setWidth(scr.width() - 50 - hExtra);
        width = scr.width() - 50;
    }
    int height = std::max(136, label.height() + vExtra);
    if (height >= scr.height() - 50) {
        label.setHeight(scr.height() - 50 - vExtra);
        height = scr.height() - 50;
    }
    lCaption->resize(label);

    std::string focused = focusedButton;
    // With no focus caption given, the first button takes the focus.
    if (focused.empty()) focused = GetField(buttons, 0, '|');
    const int count = FieldsCount(buttons, '|');
    std::vector<std::string> captions;
    int buttonWidth = 75;
    CloseIndex = 0;
    for (int i = 0; i < count; ++i) {
        captions.push_back(GetField(buttons, i, '|'));
        // If a caption occurs twice, the last match becomes the close answer, while the focus
        // below goes to the first match.
        if (captions.back() == closeButton) CloseIndex = i + 1;
        buttonWidth = std::max(buttonWidth, fm.horizontalAdvance(Q(captions.back())) + 30);
    }
    // All buttons share the widest one's width, with gaps of 15: three of 75 make a row of 255, so
    // a box of 200 grows to 271.
    const int row = count * buttonWidth + 15 * (count - 1);
    if (width < row + 16) width = row + 16;
    const int firstLeft = (width - kBorderWidth - row) / 2;

    FOuter = QSize(width, height);
    // The sizes so far include the window border, but setFixedSize takes the area inside it.
    const QSize client(width - kBorderWidth, height - kBorderHeight);
    setFixedSize(client);
    pnlMain->setGeometry(0, 0, client.width(), client.height());
    // Anchored to all four sides: keeps its designed distances to the edges.
    pnlCaption->setGeometry(6, 6, client.width() - 13, client.height() - 46);

    // A dialog can be shown again, so the previous run's buttons go first; the list is cleared
    // with them because the guard's lambda reads it.
    for (TTBYButton* b : FButtons) delete b;
    FButtons.clear();
    const int buttonHeight = std::max(25, fm.height() + 10);
    // Every button answers to Alt and a letter of its own; the answer is
    // still the caption as given.
    QStringList plain;
    for (const std::string& c : captions) plain << Q(c);
    const QStringList labels = WithMnemonics(plain);
    for (int i = 0; i < count; ++i) {
        auto* b = new TTBYButton(pnlMain);
        // The tag is the button's 1-based number, which ButtonClick stores as the result; 0 stays
        // free for no answer.
        SetWidgetTag(b, i + 1);
        b->setGeometry(firstLeft + i * (buttonWidth + 15), pnlMain->height() - 30, buttonWidth,
                       buttonHeight);
        b->setText(labels[i]);
        // Enter presses the focused button, as in every dialog.
        b->setAutoDefault(true);
        if (!FocusButton && captions[size_t(i)] == focused) FocusButton = b;
        QObject::connect(b, &QAbstractButton::clicked, this, [this, b] { ButtonClick(b); });
        b->show();
        FButtons.push_back(b);
    }
    // The check box is made anew for each run; CheckBoxChecked carries its state from one run to
    // the next.
    delete FCheckBox;
    FCheckBox = nullptr;
    if (!CheckBoxCaption.empty()) {
        FCheckBox = new TTBYCheckBox(pnlCaption);
        // Lines end in CR (as measured above) or CR LF: one break each.
        QString text = Q(CheckBoxCaption);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        FCheckBox->setText(text);
        FCheckBox->setChecked(CheckBoxChecked);
        FCheckBox->Wrapping = true;
        const int left = lCaption->x();
        // With two lines of 16 pixels, checkHeight is 32: the box starts 42 above the panel's
        // bottom and is 36 high, leaving 6 below it.
        FCheckBox->setGeometry(left, pnlCaption->height() - checkHeight - 10,
                               pnlCaption->width() - left - 5, checkHeight + 4);
        FCheckBox->show();
    }

    raise();
    exec();
    // done() has settled ResultIndex by now. The range test leaves chosen empty for 0.
    if (ResultIndex >= 1 && ResultIndex <= count) chosen = captions[size_t(ResultIndex - 1)];
    // The tick is read back however the box was closed, Esc included.
    if (FCheckBox) CheckBoxChecked = FCheckBox->isChecked();
}

// The number must be set before accept(), which leads to done(), where a result of 0 is replaced
// by the close answer.
void TTBYDialog::ButtonClick(TTBYButton* button) {
    ResultIndex = WidgetTag(button);
    accept();
}

void TTBYDialog::done(int r) {
    // Every way of closing ends here: a button, Esc or the close box.
    if (ResultIndex <= 0) ResultIndex = CloseIndex;
    QDialog::done(r);
}

void TTBYDialog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // reject() leads to done(), so Esc gives the close button's answer.
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TTBYDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The focus is placed at the first activation only.
    if (FocusButton) {
        FocusButton->setFocus(Qt::ActiveWindowFocusReason);
        // Cleared so that a later show event, such as after a restore, leaves the focus where the
        // user put it.
        FocusButton = nullptr;
    }
}

// The one button is also the close answer, so the result needs no look. Its caption must not
// contain '|', which would split it in two.
void TTBYDialog::ShowError(const std::string& message, const std::string& button) {
    std::string chosen;
    ShowDialog("Error", message, dkError, button, button, "", chosen);
}

void TTBYDialog::ShowWarning(const std::string& message, const std::string& button) {
    std::string chosen;
    ShowDialog("Warning", message, dkWarning, button, button, "", chosen);
}

void TTBYDialog::ShowInfo(const std::string& message, const std::string& button) {
    std::string chosen;
    ShowDialog("Information", message, dkInformation, button, button, "", chosen);
}

// Closing the box counts as no, while the focus starts on yes as the first caption. The two
// captions must differ, since the answer is told by comparing text.
bool TTBYDialog::ShowConfirm(const std::string& message, const std::string& yes,
                             const std::string& no) {
    std::string chosen;
    ShowDialog("Confirm", message, dkConfirmation, yes + "|" + no, no, "", chosen);
    return chosen == yes;
}

// ---- free routines -----------------------------------------------------------------

void TBYShowError(QWidget* owner, const std::string& message, const std::string& button) {
    // Lives for this call only and is deleted on return, with or without an owner.
    auto d = std::make_unique<TTBYDialog>(owner);
    d->ShowError(message, button);
}
void TBYShowError(const std::string& message, const std::string& button) {
    TBYShowError(nullptr, message, button);
}
void TBYShowWarning(QWidget* owner, const std::string& message, const std::string& button) {
    auto d = std::make_unique<TTBYDialog>(owner);
    d->ShowWarning(message, button);
}
void TBYShowWarning(const std::string& message, const std::string& button) {
    TBYShowWarning(nullptr, message, button);
}
void TBYShowInfo(QWidget* owner, const std::string& message, const std::string& button) {
    auto d = std::make_unique<TTBYDialog>(owner);
    d->ShowInfo(message, button);
}
void TBYShowInfo(const std::string& message, const std::string& button) {
    TBYShowInfo(nullptr, message, button);
}
bool TBYShowConfirm(QWidget* owner, const std::string& message, const std::string& yes,
                    const std::string& no, bool stayOnTop) {
    auto d = std::make_unique<TTBYDialog>(owner);
    // Set before the dialog is shown, because changing window flags hides a visible window.
    if (stayOnTop) d->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    return d->ShowConfirm(message, yes, no);
}
bool TBYShowConfirm(const std::string& message, const std::string& yes, const std::string& no,
                    bool stayOnTop) {
    return TBYShowConfirm(nullptr, message, yes, no, stayOnTop);
}
void TBYShowCustom(QWidget* owner, const std::string& title, const std::string& message,
                   uint8_t kind, const std::string& buttons, const std::string& closeButton,
                   const std::string& focusedButton, std::string& chosen) {
    // The caller gets the picked caption exactly as it stood in buttons, without the mnemonic
    // added to the label.
    auto d = std::make_unique<TTBYDialog>(owner);
    d->ShowDialog(title, message, kind, buttons, closeButton, focusedButton, chosen);
}
void TBYShowCustom(const std::string& title, const std::string& message, uint8_t kind,
                   const std::string& buttons, const std::string& closeButton,
                   const std::string& focusedButton, std::string& chosen) {
    TBYShowCustom(nullptr, title, message, kind, buttons, closeButton, focusedButton, chosen);
}
