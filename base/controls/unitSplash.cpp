/*
 * Puts up the start-up window, which shows itself from its constructor and keeps the user from the
 * other windows while it is visible. The picture is drawn in code, and ShowConvertingMessage lays
 * a white message panel over its lower part. The windows disabled in showEvent are kept in
 * FDisabled and enabled again on hiding or destruction.
 */
#include "base/controls/unitSplash.h"

#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

namespace {

// The start-up picture.
class TSplashPicture : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0x1E, 0x4E, 0x8C));
        g.setColorAt(1, QColor(0x0A, 0x1E, 0x3C));
        p.fillRect(rect(), g);
        p.setPen(QColor(0xFF, 0xFF, 0xFF, 0x30));
        // The radii grow from 40 to 166, so the outermost ring runs past the sides of the 311
        // pixel wide window and is clipped.
        for (int i = 0; i < 8; ++i)
            p.drawEllipse(QPoint(width() / 2, 150), 40 + i * 18, 40 + i * 18);
        QFont f("DejaVu Sans");
        f.setBold(true);
        f.setPixelSize(34);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 120, width(), 60), Qt::AlignCenter, "Mervantis");
        f.setBold(false);
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(QColor(0xC8, 0xD8, 0xF0));
        p.drawText(QRect(0, 175, width(), 24), Qt::AlignCenter, "PAD profiles for publishers");
        p.drawText(QRect(0, height() - 40, width(), 24), Qt::AlignCenter, "Loading...");
    }
};

}  // namespace

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setWindowTitle("Mervantis");
    setFixedSize(311, 401);
    setCursor(Qt::WaitCursor);
    imgSplash = new TSplashPicture(this);
    imgSplash->setGeometry(rect());
    pnConvertingWSD = new TTBYPanel(this);
    pnConvertingWSD->setObjectName("pnConvertingWSD");
    pnConvertingWSD->SetSolidBackground(true);
    pnConvertingWSD->SetColor(0xFFFFFF);
    pnConvertingWSD->SetBevelOuter(TBevelCut::bvNone);
    pnConvertingWSD->SetThemedFrame(false);
    pnConvertingWSD->hide();
    imgMsgBackground = new QWidget(pnConvertingWSD);
    imgMsgBackground->setAutoFillBackground(true);
    QPalette pal = imgMsgBackground->palette();
    pal.setColor(QPalette::Window, Qt::white);
    imgMsgBackground->setPalette(pal);
    labWSDConvert = new QLabel("Converting... ", pnConvertingWSD);
    labWSDConvert->setObjectName("labWSDConvert");
    pnConvertingWSD->installEventFilter(this);
    const QRect scr = QGuiApplication::primaryScreen()->geometry();
    move(scr.center() - QPoint(width() / 2, height() / 2));
    // Must stay last: showEvent runs within this call and paints the window, so the child widgets
    // have to exist by then.
    show();
}

TfrmSplash::~TfrmSplash() {
    // Needed if the window is destroyed while visible, when hideEvent of this class is no longer
    // called.
    EnableWindows(FDisabled);
}

void TfrmSplash::ShowConvertingMessage(const QString& Text) {
    labWSDConvert->setText(Text);
    labWSDConvert->adjustSize();
    // Leaves 8 pixels at either side, 7 above and 8 below the text. A label of 100 by 17 gives a
    // panel of 116 by 32 at x = 97, y = 349.
    const QSize s = labWSDConvert->size() + QSize(16, 15);
    // Anchored to the bottom, centred.
    pnConvertingWSD->setGeometry((width() - s.width()) / 2, height() - s.height() - 20, s.width(),
                                 s.height());
    labWSDConvert->move(8, 7);
    pnConvertingWSD->show();
    pnConvertingWSD->raise();
    labWSDConvert->raise();
}

void TfrmSplash::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FDisabled = DisableOtherWindows(this);
    // Painted at once: start-up keeps the loop busy for a while.
    QApplication::processEvents();
}

void TfrmSplash::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    EnableWindows(FDisabled);
}

bool TfrmSplash::eventFilter(QObject* o, QEvent* e) {
    // Keeps the white sheet as large as the panel whenever a new text resizes it. The event is
    // only observed; the panel still handles it.
    if (o == pnConvertingWSD && e->type() == QEvent::Resize)
        imgMsgBackground->setGeometry(pnConvertingWSD->rect());
    return QWidget::eventFilter(o, e);
}
