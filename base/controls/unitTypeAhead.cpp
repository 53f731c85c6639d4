#include "base/controls/unitTypeAhead.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>
#if defined(MV_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstring>
#include <deque>
#define MV_TYPEAHEAD_X11 1
#endif

namespace {

constexpr const char* kWelcomeProperty = "mvTypeAheadTarget";

}  // namespace

void TTypeAhead::Welcome(QWidget* Dialog) {
    if (Dialog) Dialog->setProperty(kWelcomeProperty, true);
}

bool TTypeAhead::Welcomes(const QWidget* Dialog) {
    return Dialog && Dialog->property(kWelcomeProperty).toBool();
}

#ifdef MV_TYPEAHEAD_X11

namespace {

// QT_LOGGING_RULES="mervantis.keygate.debug=true" tells which keys were
// dropped, and why.
Q_LOGGING_CATEGORY(lcKeyGate, "mervantis.keygate", QtWarningMsg)

bool IsModalWindow(const QWidget* W) {
    return W->isWindow() && (W->testAttribute(Qt::WA_ShowModal) || W->isModal());
}

// The top-level window of ours that the X window Id is, or is in.
QWindow* TopLevelOf(xcb_window_t Id) {
    for (QWindow* w : QGuiApplication::allWindows()) {
        if (!w->handle() || xcb_window_t(w->winId()) != Id) continue;
        while (w->parent()) w = w->parent();
        return w;
    }
    return nullptr;
}

// The gate every key of the window system passes, before Qt sees it.
//
// Qt reads the window system's events in batches and handles a batch's
// keys only after it has read all of them: a key that runs a command (and
// opens a dialog) is handled while the keys typed after it already wait
// in Qt's own queue, where no one can take them any more, and the input
// method has already composed their accents for the window behind. So the
// gate lets one key into Qt at a time: a key that comes while the one
// before is still on its way (not yet delivered where it goes) waits here,
// and goes in, through the X server again, once that one is done. A key
// typed at a person's speed finds the gate idle and passes at once.
//
// A key let in again goes only to the window it was typed in, while that
// window has the focus and no modal window blocks it; otherwise it is
// dropped, as Qt drops a key for a blocked window: a key typed before a
// question showed never answers it. Under a hold (TTypeAhead) the keys wait
// for the hold's dialog instead, and go to it alone.
//
// A key that waited is read by Qt with the keyboard map of when it comes
// back. A tool that types a letter the layout lacks by binding a spare key
// to it and unbinding it right after (xdotool) races every program on a
// loaded machine; such a letter made to wait here loses that race more
// often. A keyboard's own keys never change the map.
class TKeyGate : public QObject, public QAbstractNativeEventFilter {
public:
    static TKeyGate* Instance;
    static void Install();
    unsigned BeginHold();
    void CommandDone(unsigned Hold);
    bool Active() const { return FHold.Active || FInFlight || FAwaiting || !FHeld.empty(); }
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr* Result) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Sees a key where its window gets it: after every filter of the
    // application (the accessibility bridge holds a key while it asks the
    // screen reader, and sends it on later).
    class TDelivered : public QObject {
    public:
        explicit TDelivered(TKeyGate* Owner) : FOwner(Owner) {}

    protected:
        bool eventFilter(QObject* Watched, QEvent* Event) override;

    private:
        TKeyGate* FOwner;
    };
    struct THold {
        unsigned Number = 0;
        bool Active = false;
        QPointer<QWidget> Target;  // the dialog the keys are for
        bool Handing = false;      // it is active: the keys go to it
    };
    TKeyGate();
    xcb_connection_t* Connection() const;
    void Let(bool Sent);
    void Done();
    void Check();
    void Next();
    struct TKey {
        xcb_key_press_event_t Event;  // a release has the same layout
        QPointer<QWindow> For;        // the window it was typed for
    };
    QWindow* WindowFor(xcb_window_t Typed) const;
    bool DestinationOk(const TKey& Key) const;
    void Hand();
    void EndHold(bool DropKeys);
    void Watch();
    std::deque<TKey> FHeld;
    QPointer<QWindow> FLastFocus;  // the last window with the focus, not a popup
    THold FHold;
    TDelivered FDelivered{this};
    QPointer<QWindow> FDeliveryWindow;  // the window FDelivered watches
    QTimer FStalled;                    // a key not back, or not delivered, for long
    QTimer FTargetWait;                 // the dialog not active for long
    bool FInFlight = false;             // one sent through the X server, not back yet
    TKey FSent{};
    bool FAwaiting = false;   // one let into Qt, not delivered yet
    bool FGenerated = false;  // Qt made a key event of it
    bool FWatching = false;   // the application's events are filtered
};

TKeyGate* TKeyGate::Instance = nullptr;

TKeyGate::TKeyGate() {
    // A key that never came back or whose delivery went unseen (its window
    // went first): the gate goes on with the next.
    FStalled.setSingleShot(true);
    FStalled.setInterval(TTypeAhead::kTargetWaitMs);
    connect(&FStalled, &QTimer::timeout, this, [this] {
        FInFlight = false;
        FAwaiting = false;
        FGenerated = false;
        Watch();
        Next();
    });
    // A dialog that never took the focus: the hold's keys are dropped.
    FTargetWait.setSingleShot(true);
    FTargetWait.setInterval(TTypeAhead::kTargetWaitMs);
    connect(&FTargetWait, &QTimer::timeout, this, [this] {
        if (FHold.Active && !FHold.Handing) EndHold(true);
    });
}

void TKeyGate::Install() {
    if (Instance || !qGuiApp) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    Instance = new TKeyGate;
    Instance->setParent(qGuiApp);
    qGuiApp->installNativeEventFilter(Instance);
}

xcb_connection_t* TKeyGate::Connection() const {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The application's events are watched while a key is on its way or a
// hold waits: nothing is added to the handling of every event otherwise.
void TKeyGate::Watch() {
    const bool want = FHold.Active || FAwaiting;
    if (want == FWatching) return;
    FWatching = want;
    if (want)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

unsigned TKeyGate::BeginHold() {
    // A command run by a key typed ahead takes the keys typed after it.
    static unsigned holds = 0;
    FHold = THold{};
    FHold.Number = ++holds;
    FHold.Active = true;
    FTargetWait.stop();
    Watch();
    return FHold.Number;
}

void TKeyGate::CommandDone(unsigned Hold) {
    // No modal window came: the keys go back where they were typed.
    if (FHold.Active && FHold.Number == Hold && !FHold.Target && !FHold.Handing) EndHold(false);
}

void TKeyGate::EndHold(bool DropKeys) {
    if (DropKeys) FHeld.clear();
    FHold = THold{};
    FTargetWait.stop();
    Watch();
    Next();
}

// The target is the active window: the held keys go to it.
void TKeyGate::Hand() {
    if (!FHold.Active || FHold.Handing || !FHold.Target) return;
    FHold.Handing = true;
    FTargetWait.stop();
    Next();
}

// The window a key is for: the window it was typed in, or for a key typed
// into a popup (a completer's list, a menu: it takes the keys of the
// window it belongs to) the last window that had the focus before it.
QWindow* TKeyGate::WindowFor(xcb_window_t Typed) const {
    QWindow* typed = TopLevelOf(Typed);
    return typed && typed->type() != Qt::Popup ? typed : FLastFocus.data();
}

// Where a key waiting here may go now: to the hold's target while it is
// the window with the focus and no other modal window over it, or back to the window it was typed
// in while that has the focus and nothing blocks it.
bool TKeyGate::DestinationOk(const TKey& Key) const {
    QWindow* focus = QGuiApplication::focusWindow();
    QWindow* modal = QGuiApplication::modalWindow();
    if (focus && focus->type() == Qt::Popup) focus = FLastFocus;
    bool ok;
    if (FHold.Active) {
        QWidget* target = FHold.Target;
        QWindow* window = target ? target->windowHandle() : nullptr;
        ok = window && target->isVisible() && focus == window && (!modal || modal == window);
    } else {
        // With no window focused yet (the window manager has not given the
        // focus back), Qt gives a key to the window it was typed in.
        if (!focus) focus = Key.For;
        ok = focus && Key.For == focus && (!modal || modal == focus);
    }
    if (!ok)
        qCDebug(lcKeyGate) << "key" << Key.Event.detail << "kind"
                           << (Key.Event.response_type & 0x7f) << "for" << Key.For
                           << "not for the focus" << focus << "modal" << modal << "hold"
                           << FHold.Active << FHold.Target;
    return ok;
}

// The next waiting key goes in, if the gate is free.
void TKeyGate::Next() {
    while (!FInFlight && !FAwaiting && !FHeld.empty()) {
        if (FHold.Active && !FHold.Handing) return;  // waiting for the dialog
        TKey held = FHeld.front();
        if (!DestinationOk(held)) {
            if (FHold.Active) return EndHold(true);
            FHeld.pop_front();  // it cannot go where it was typed
            continue;
        }
        xcb_connection_t* c = Connection();
        if (!c) return FHeld.clear();
        FHeld.pop_front();
        xcb_key_press_event_t& key = held.Event;
        QWindow* to = FHold.Active ? FHold.Target->windowHandle() : held.For.data();
        key.event = xcb_window_t(to->winId());
        // With no event mask the X server sends it to the client that made
        // the window, this program: Qt takes it as the window system's key,
        // through the input method and the shortcuts as it was typed.
        xcb_send_event(c, 0, key.event, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&key));
        xcb_flush(c);
        key.response_type = key.response_type & 0x7f;
        FSent = held;
        FInFlight = true;
        FStalled.start();
        return;
    }
    if (FHeld.empty() && FHold.Active && FHold.Handing && !FInFlight && !FAwaiting)
        EndHold(false);  // every key is in the dialog
}

// A key goes into Qt (Sent: one sent back through the X server).
void TKeyGate::Let(bool Sent) {
    if (Sent) FInFlight = false;
    FAwaiting = true;
    FGenerated = false;
    FStalled.start();
    Watch();
    // After Qt has handled it: Qt's queue of window-system events is
    // emptied on the loop's next turn.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { Check(); }); });
}

// Qt has handled the key let in. One the input method took (a dead key,
// the letter it composes) or a shortcut ran made no key event: it is done.
// Otherwise it is done once its key event has reached its window.
void TKeyGate::Check() {
    if (FAwaiting && !FGenerated) Done();
}

void TKeyGate::Done() {
    FAwaiting = false;
    FGenerated = false;
    if (!FInFlight) FStalled.stop();
    Watch();
    Next();
}

bool TKeyGate::TDelivered::eventFilter(QObject*, QEvent* Event) {
    const QEvent::Type type = Event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && FOwner->FAwaiting &&
        FOwner->FGenerated) {
        FOwner->FGenerated = false;
        // Done once the key has done what it does here (which may close the
        // dialog or show a question: the next key then finds it so).
        QTimer::singleShot(0, FOwner, [owner = FOwner] {
            if (owner->FAwaiting && !owner->FGenerated) owner->Done();
        });
    }
    return false;
}

bool TKeyGate::nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) {
    if (Type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(Message);
    const uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    auto* key = static_cast<xcb_key_press_event_t*>(Message);
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->type() != Qt::Popup)
        FLastFocus = focus;
    if (FInFlight && (event->response_type & 0x80)) {
        xcb_key_press_event_t back = *key;
        back.response_type = back.response_type & 0x7f;
        back.sequence = FSent.Event.sequence;
        if (std::memcmp(&back, &FSent.Event, sizeof back) == 0) {
            // The windows may have changed while it was on its way.
            if (!DestinationOk(FSent)) {
                FInFlight = false;
                if (FHold.Active)
                    EndHold(true);
                else
                    Next();
                return true;
            }
            Let(true);
            return false;
        }
    }
    if ((FHold.Active && !FHold.Handing) || FInFlight || FAwaiting || !FHeld.empty()) {
        FHeld.push_back({*key, WindowFor(key->event)});
        return true;
    }
    Let(false);
    return false;
}

bool TKeyGate::eventFilter(QObject* Watched, QEvent* Event) {
    switch (Event->type()) {
        case QEvent::Show: {
            auto* w = qobject_cast<QWidget*>(Watched);
            if (!FHold.Active || !w || w == FHold.Target || !IsModalWindow(w)) return false;
            if (!FHold.Target && !FHold.Handing && TTypeAhead::Welcomes(w)) {
                FHold.Target = w;
                FTargetWait.start();
                if (w->isActiveWindow()) QTimer::singleShot(0, this, [this] { Hand(); });
            } else {
                EndHold(true);  // a question, or a window over the dialog
            }
            return false;
        }
        case QEvent::WindowActivate:
            // Qt gives the window its focus widget after this event.
            if (FHold.Active && Watched == FHold.Target && !FHold.Handing)
                QTimer::singleShot(0, this, [this] { Hand(); });
            return false;
        case QEvent::Hide:
            if (FHold.Active && Watched == FHold.Target) EndHold(true);
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Qt made a key event of the key let in: its delivery is seen
            // where its window gets it.
            auto* window = qobject_cast<QWindow*>(Watched);
            if (!FAwaiting || !Event->spontaneous() || !window) return false;
            FGenerated = true;
            if (FDeliveryWindow != window) {
                if (FDeliveryWindow) {
                    FDeliveryWindow->removeEventFilter(&FDelivered);
                    disconnect(FDeliveryWindow, &QObject::destroyed, this, nullptr);
                }
                FDeliveryWindow = window;
                window->installEventFilter(&FDelivered);
                // A window that goes with the key still on its way (the
                // accessibility bridge drops it then): done with it.
                connect(window, &QObject::destroyed, this, [this] {
                    if (FAwaiting && FGenerated) Done();
                });
            }
            return false;
        }
        default:
            return false;
    }
}

// The gate is there before the first key: made on the loop's first turn.
void InstallGate() {
    QTimer::singleShot(0, [] { TKeyGate::Install(); });
}
Q_COREAPP_STARTUP_FUNCTION(InstallGate)

}  // namespace

TTypeAhead::TTypeAhead() {
    TKeyGate::Install();
    if (TKeyGate::Instance) FHold = TKeyGate::Instance->BeginHold();
}

TTypeAhead::~TTypeAhead() {
    if (TKeyGate::Instance) TKeyGate::Instance->CommandDone(FHold);
}

bool TTypeAhead::Active() {
    return TKeyGate::Instance && TKeyGate::Instance->Active();
}

#else

TTypeAhead::TTypeAhead() = default;
TTypeAhead::~TTypeAhead() = default;
bool TTypeAhead::Active() {
    return false;
}

#endif
