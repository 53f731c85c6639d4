/*
 * Keeps one shared dialog on screen while long work runs. The work brackets itself with BeginBusy
 * and EndBusy and calls SetProgress in between, which pumps the event loop so that painting and
 * Cancel clicks get through. Cancelling only sets Cancelled; the work has to poll it and stop by
 * itself. Showing the dialog disables the other windows and sets the wait cursor, and hiding it
 * undoes both.
 */
#include "base/controls/unitAppBusy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>

#include "base/controls/TBYTheme.h"
#include "base/controls/unitTypeAhead.h"

TdlgAppBusy::TdlgAppBusy(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("Working...");
    setFixedSize(417, 31);
    setCursor(Qt::WaitCursor);
    pnlMain = new TTBYPanel(this);
    pnlMain->setGeometry(0, 0, 417, 31);
    pnlMain->SetUseDockBackground(true);
    pnlMain->SetBevelOuter(TBevelCut::bvNone);
    ProgressBar = new TTBYPanel(pnlMain);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->SetProgressMode(TTBYProgressMode::prHorizontal);
    ProgressBar->SetBevelOuter(TBevelCut::bvLowered);
    ProgressBar->setGeometry(8, 5, 321, 21);
    btnCancel = new TTBYButton(pnlMain);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setText("Cancel");
    btnCancel->setGeometry(335, 3, 75, 25);
    QObject::connect(btnCancel, &QAbstractButton::clicked, this, [this] { btnCancelClick(); });
    // A key typed on after the one that started the work (a second Return)
    // cancels nothing: the window is answered only once it could be read.
    TAnswerGuard::Guard(this, {});
}

// Repeats the clean-up of hideEvent, because a dialog destroyed while visible no longer reaches
// that override from its base destructor.
TdlgAppBusy::~TdlgAppBusy() {
    EnableWindows(FDisabled);
    if (FCursorSet) QApplication::restoreOverrideCursor();
}

void TdlgAppBusy::BeginBusy(const std::string& Caption, bool ShowCancel, int32_t DelayMs) {
    if (FCounter < 0) FCounter = 0;
    // Only an outermost call with a caption sets up the window; a nested or uncaptioned one just
    // counts and clears Cancelled.
    if (FCounter == 0 && !Caption.empty()) {
        setWindowTitle(QString::fromStdString(Caption) + "...");
        const QRect scr = QGuiApplication::primaryScreen()->geometry();
        move(scr.center() - QPoint(width() / 2, height() / 2));
        ProgressBar->hide();
        // 321 ends the bar left of the button at 335; without the button, 8 + 401 = 409 leaves an
        // 8-pixel margin in 417.
        ProgressBar->resize(ShowCancel ? 321 : 401, ProgressBar->height());
        btnCancel->setVisible(ShowCancel);
        FDelay = DelayMs;
        if (FDelay > 0)
            FDelayStart = TBYTickCount();
        else
            show();
        FUpdated = false;
    }
    ++FCounter;
    Cancelled = false;
}

void TdlgAppBusy::EndBusy() {
    --FCounter;
    if (FCounter > 0) return;
    QApplication::processEvents();
    hide();
    QApplication::processEvents();
    FCounter = 0;
}

void TdlgAppBusy::SetProgress(int32_t Position, int32_t Max, bool Force) {
    const uint32_t now = TBYTickCount();
    if (FDelay > 0 && !isVisible()) {
        // Either direction: the tick count may have wrapped meanwhile.
        const uint32_t a = now - FDelayStart, b = FDelayStart - now;
        // With a start of 0xFFFFFF00 and now at 0x100, a is 512 although the count passed zero, so
        // a delay of 500 is over.
        if (std::min(a, b) >= uint32_t(FDelay)) {
            show();
            FDelay = 0;
        }
    }
    if (!isVisible()) return;
    // Within 16 ms of the last refresh the call does nothing, event pumping included; FUpdated
    // lets the first one through.
    if (FUpdated && now - FLastUpdate < kRefreshMs) return;
    FUpdated = true;
    FLastUpdate = now;
    const bool bar = Position >= 0 && (Max > 0 || Force);
    ProgressBar->setVisible(bar);
    if (bar) {
        ProgressBar->SetProgressMax(Max);
        ProgressBar->SetProgressPos(Position);
    }
    QApplication::processEvents();
}

void TdlgAppBusy::btnCancelClick() {
    Cancelled = true;
}

void TdlgAppBusy::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FDisabled = DisableOtherWindows(this);
    raise();
    // Override cursors stack in Qt, so the flag pairs one push with one pop.
    if (!FCursorSet) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        FCursorSet = true;
    }
}

void TdlgAppBusy::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    EnableWindows(FDisabled);
    if (FCursorSet) {
        QApplication::restoreOverrideCursor();
        FCursorSet = false;
    }
}

void TdlgAppBusy::closeEvent(QCloseEvent* e) {
    // The work decides when the window goes: the close box cancels instead.
    e->ignore();
    Cancelled = true;
}

namespace {
TdlgAppBusy*& BusyInstance() {
    static TdlgAppBusy* busy = nullptr;
    return busy;
}
void FreeBusy() {
    delete BusyInstance();
    BusyInstance() = nullptr;
}
}  // namespace

TdlgAppBusy* dlgAppBusy() {
    if (!BusyInstance()) {
        BusyInstance() = new TdlgAppBusy;
        // The widget has to go before the application object does, hence a Qt post routine.
        qAddPostRoutine(FreeBusy);
    }
    return BusyInstance();
}
