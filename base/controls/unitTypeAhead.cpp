#include "base/controls/unitTypeAhead.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>
#if defined(MV_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define MV_TYPEAHEAD_X11 1
#endif

namespace {

// How many turns of the event loop the held keys wait for the dialog's own
// loop to run (a dialog opened without one gets them after that).
constexpr int kStartTurns = 50;

QWindow* TopWindowOf(QObject* Object) {
    QWindow* window = qobject_cast<QWindow*>(Object);
    if (!window)
        if (auto* widget = qobject_cast<QWidget*>(Object))
            window = widget->window()->windowHandle();
    while (window && window->parent()) window = window->parent();
    return window;
}

// The window manager keeps Dialog above Opener, as it keeps any dialog
// above the window it was opened from (Qt has named no window to it, so as
// not to block that one).
void KeepAbove(QWindow* Dialog, QWindow* Opener) {
#ifdef MV_TYPEAHEAD_X11
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    const xcb_window_t opener = xcb_window_t(Opener->winId());
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(Dialog->winId()),
                        XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &opener);
    xcb_flush(x11->connection());
#else
    (void)Dialog;
    (void)Opener;
#endif
}

}  // namespace

TTypeAhead::TTypeAhead() {
    qApp->installEventFilter(this);
    for (QWindow* window : QGuiApplication::topLevelWindows()) Watch(window);
}

TTypeAhead::~TTypeAhead() {
    if (qApp) qApp->removeEventFilter(this);
    for (const QPointer<QWindow>& window : FWatched)
        if (window) window->removeEventFilter(&FWindowKeys);
    // Keys no dialog took go where they were typed, as they would have.
    for (THeld& held : FHeld)
        if (held.Target) QCoreApplication::sendEvent(held.Target, held.Event.get());
}

// The dialog is shown: it takes the keys from now on, and blocks the other
// windows through this object rather than through Qt, which would drop
// every key addressed to them before this object could see it.
bool TTypeAhead::Adopt(QObject* Watched) {
    auto* dialog = qobject_cast<QDialog*>(Watched);
    if (!dialog || !dialog->isWindow() || !dialog->testAttribute(Qt::WA_ShowModal) ||
        !dialog->windowHandle())
        return false;
    FDialog = dialog;
    FLive = false;
    FLooped = false;
    FLoopLevel = QThread::currentThread()->loopLevel();
    // The show event comes before the window is shown, and with it the
    // blocking of the others: modal to no window, it blocks none.
    QWindow* window = dialog->windowHandle();
    FOpener = window->transientParent();
    FModalBefore = QGuiApplication::modalWindow();
    FModality = dialog->windowModality();
    window->setTransientParent(nullptr);
    window->setModality(Qt::WindowModal);
    Watch(window);
    QTimer::singleShot(0, this, [this] { Start(0); });
    return true;
}

// The held keys go in once the dialog's own loop runs, an Escape among them
// must find the loop it ends, and what the dialog set out to do on its first
// turn (open the field it starts on) is done.
void TTypeAhead::Start(int Turn) {
    if (!Running() || FLive) return;
    if (Turn == 0) {
        // Shown: the dialog is modal to the windows it was, with the window
        // it was opened from as its parent again, for the window manager and
        // for Qt, which hands the focus on to it from a window it blocks.
        // Qt works out anew which windows drop their keys only when a modal
        // window next comes or goes; the keys have the dialog by then.
        QWindow* window = FDialog->windowHandle();
        if (FOpener) {
            KeepAbove(window, FOpener);
            window->setTransientParent(FOpener);
        }
        window->setModality(FModality);
    }
    const bool looping = QThread::currentThread()->loopLevel() > FLoopLevel;
    if (!FLooped && Turn < kStartTurns) {
        // Posted after what the dialog posted as it showed: that runs first.
        FLooped = looping;
        QTimer::singleShot(0, this, [this, Turn] { Start(Turn + 1); });
        return;
    }
    FLive = true;
    Drain();
}

bool TTypeAhead::Running() const {
    return FDialog && FDialog->isVisible();
}

// A window whose input the dialog blocks: before the dialog shows, every
// window the user could type in.
bool TTypeAhead::Outside(QWindow* Window) const {
    if (!Window) return false;
    const Qt::WindowType type = Window->type();
    if (type == Qt::Popup || type == Qt::ToolTip) return false;
    if (!Running()) return true;
    QWindow* dialog = FDialog->windowHandle();
    // Not the dialog nor one it opened (those name it as their transient
    // parent); a modal window shown after it is above it, one shown before
    // (the editor it opened from) is blocked like any other, also while the
    // dialog's show event is under way and Qt does not count it modal yet.
    for (QWindow* w = Window; w; w = w->transientParent())
        if (w == dialog) return false;
    return Window != QGuiApplication::modalWindow() || Window == FModalBefore;
}

void TTypeAhead::Watch(QWindow* Window) {
    Window->installEventFilter(&FWindowKeys);
    FWatched.push_back(Window);
}

bool TTypeAhead::TWindowKeys::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress && Event->type() != QEvent::KeyRelease) return false;
    auto* window = qobject_cast<QWindow*>(Watched);
    return window && FOwner->TakeKey(window, Event);
}

// A key pressed or released, as its window gets it: held, sent on to the
// dialog, or left to the window.
bool TTypeAhead::TakeKey(QWindow* Window, QEvent* Event) {
    if (FSending) return false;
    // The dialog's own keys pass, once none typed before them waits.
    if (!Outside(Window) && (FHeld.empty() || !Running())) return false;
    Hold(Window, Event);
    if (FLive) Drain();
    return true;
}

void TTypeAhead::Hold(QObject* Target, QEvent* Event) {
    FHeld.push_back({Target, std::unique_ptr<QEvent>(Event->clone())});
    ++FHeldCount;
}

void TTypeAhead::Deliver(QEvent* Event) {
    const bool wasSending = FSending;
    FSending = true;
    if (Event->type() == QEvent::InputMethod) {
        QWidget* focus = FDialog->focusWidget();
        QCoreApplication::sendEvent(focus ? focus : FDialog.data(), Event);
    } else if (QWindow* window = FDialog->windowHandle()) {
        // To the window, as the window system's keys come: it gives them to
        // its focus widget, and what that leaves (Escape) to the dialog.
        QCoreApplication::sendEvent(window, Event);
    }
    FSending = wasSending;
}

void TTypeAhead::Drain() {
    while (!FHeld.empty() && FLive && Running()) {
        THeld held = std::move(FHeld.front());
        FHeld.pop_front();
        Deliver(held.Event.get());
    }
}

bool TTypeAhead::eventFilter(QObject* Watched, QEvent* Event) {
    const QEvent::Type type = Event->type();
    switch (type) {
        case QEvent::Show:
            if (!Running()) Adopt(Watched);
            return false;
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod: {
            // The shortcut check comes before the key, and typed text from
            // an input method after it; both go to the focus widget.
            if (FSending) return false;
            QWindow* window = TopWindowOf(Watched);
            if (!window || (!Outside(window) && (FHeld.empty() || !Running()))) return false;
            if (type == QEvent::ShortcutOverride) {
                // Taken as a key: no shortcut runs on a key held for the dialog.
                Event->accept();
                return true;
            }
            Hold(Watched, Event);
            if (FLive) Drain();
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
            if (!Running() || !Outside(qobject_cast<QWindow*>(Watched))) return false;
            // A click elsewhere brings the dialog back to the front, as a
            // modal dialog's does.
            FDialog->raise();
            FDialog->activateWindow();
            return true;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return Running() && Outside(qobject_cast<QWindow*>(Watched));
        case QEvent::Close:
            // The window manager's close button of a blocked window.
            if (!Running() || !Event->spontaneous() || !Outside(qobject_cast<QWindow*>(Watched)))
                return false;
            Event->ignore();
            return true;
        default:
            return false;
    }
}
