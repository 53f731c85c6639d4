#include "desktop/editors/profile/unitEarlyKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <deque>

#include <QtGui/qguiapplication_platform.h>
#if defined(MV_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define MV_EARLY_KEYS_X11 1
#endif

namespace {
// A window manager that is slow to give the dialog the focus (or never
// does) must not keep the keys from it for longer than this: from then on
// each key is sent on to the dialog as it comes, until the dialog has the
// focus, so none goes to the blocked window in between.
constexpr int kLongestWaitMs = 2000;
}  // namespace

#ifdef MV_EARLY_KEYS_X11

struct TEarlyKeys::TState {
    QPointer<QWidget> Dialog;
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Window = 0;
    bool Holding = true;   // until the dialog has the focus and all are through
    bool Focused = false;  // the dialog's window has the X focus
    bool Forward = false;  // waited long enough: send each key on at once
    int InFlight = 0;      // sent to the dialog, not come back yet
    std::deque<xcb_key_press_event_t> Held;
    QElapsedTimer Since;

    void Send() {
        while (!Held.empty()) {
            xcb_key_press_event_t e = Held.front();
            Held.pop_front();
            e.event = Window;
            e.child = XCB_NONE;
            // To the client that made the window (this one), not to the
            // windows under it.
            xcb_send_event(Connection, false, Window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&e));
            ++InFlight;
        }
        xcb_flush(Connection);
    }
};

TEarlyKeys::TEarlyKeys(QWidget* Dialog) : F(std::make_unique<TState>()) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !Dialog || !x11->connection()) {
        F.reset();
        return;
    }
    F->Dialog = Dialog;
    F->Connection = x11->connection();
    F->Window = xcb_window_t(Dialog->winId());
    F->Since.start();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TEarlyKeys::~TEarlyKeys() {
    if (F && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TEarlyKeys::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
    if (!F || !F->Holding || EventType != "xcb_generic_event_t" || !Message) return false;
    auto* event = static_cast<xcb_generic_event_t*>(Message);
    const uint8_t type = event->response_type & 0x7f;
    const bool sent = (event->response_type & 0x80) != 0;
    if (type == XCB_FOCUS_IN) {
        auto* focus = reinterpret_cast<xcb_focus_in_event_t*>(event);
        if (focus->event == F->Window && focus->detail != XCB_NOTIFY_DETAIL_POINTER &&
            !F->Focused) {
            F->Focused = true;
            F->Send();
        }
        return false;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (sent) {
        if (key->event == F->Window && F->InFlight > 0) --F->InFlight;
        if (F->Focused && F->InFlight == 0 && F->Held.empty()) F->Holding = false;
        return false;
    }
    if (!F->Dialog) {
        F->Holding = false;
        return false;
    }
    if (!F->Focused && F->Since.elapsed() > kLongestWaitMs) F->Forward = true;
    // Only the dialog's own focus ends the holding: a key addressed to the
    // blocked window before that would be dropped.
    if (F->Focused && F->InFlight == 0 && F->Held.empty()) {
        F->Holding = false;
        return false;
    }
    F->Held.push_back(*key);
    ++FHeldCount;
    if (F->Focused || F->Forward) F->Send();
    return true;
}

#else

struct TEarlyKeys::TState {};

TEarlyKeys::TEarlyKeys(QWidget*) {}
TEarlyKeys::~TEarlyKeys() = default;
bool TEarlyKeys::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}

#endif
