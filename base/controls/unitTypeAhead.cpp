#include "base/controls/unitTypeAhead.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/controls/unitStdMessages.h"
#include "base/unitLog.h"

#include <QtGui/qguiapplication_platform.h>
#if defined(MV_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstring>
#include <deque>
#include <iterator>
#define MV_TYPEAHEAD_X11 1
#endif

namespace {

constexpr const char* kWelcomeProperty = "mvTypeAheadTarget";

// The window system's time (ms) of the last key or button the user
// pressed, as the X server stamped it; 0 where no such time is known.
uint32_t gLastPressTime = 0;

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
// QT_LOGGING_RULES="mervantis.keygate.trace.debug=true" tells what it did
// with every key and button: let in, held, sent again, back, done.
Q_LOGGING_CATEGORY(lcKeyTrace, "mervantis.keygate.trace", QtWarningMsg)

// A key or button event as the X server made it, for the trace.
QString Describe(const xcb_key_press_event_t& E) {
    static const char* const kinds[] = {"key press", "key release", "button press",
                                        "button release"};
    const uint8_t kind = E.response_type & 0x7f;
    return QString("%1 %2 at %3 seq %4 in 0x%5%6")
        .arg(kind >= XCB_KEY_PRESS && kind <= XCB_BUTTON_RELEASE ? kinds[kind - XCB_KEY_PRESS]
                                                                 : "event")
        .arg(E.detail)
        .arg(E.time)
        .arg(E.sequence)
        .arg(E.event, 0, 16)
        .arg(E.response_type & 0x80 ? " (sent)" : "");
}

bool IsModalWindow(const QWidget* W) {
    return W->isWindow() && (W->testAttribute(Qt::WA_ShowModal) || W->isModal());
}

// Object takes text from an input method (a field, not a button or a list).
bool TakesInputMethod(QObject* Object) {
    if (!Object) return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(Object, &query);
    return query.value(Qt::ImEnabled).toBool();
}

// A button press or release of the X input extension (version 2), as the
// X library delivers it (its full sequence number inserted after 32 bytes).
struct TXIButtonEvent {
    uint8_t ResponseType;
    uint8_t Extension;
    uint16_t Sequence;
    uint32_t Length;
    uint16_t EventType;
    uint16_t DeviceId;
    uint32_t Time;
    uint32_t Detail;
    uint32_t Root;
    uint32_t Event;
    uint32_t Child;
    uint32_t FullSequence;
    int32_t RootX, RootY, EventX, EventY;  // 16.16 fixed point
    uint16_t ButtonsLen, ValuatorsLen, SourceId, Pad;
    uint32_t Flags;
    uint32_t ModsBase, ModsLatched, ModsLocked, ModsEffective;
    uint8_t GroupBase, GroupLatched, GroupLocked, GroupEffective;
    // then ButtonsLen 32-bit words: the buttons down before the event
};
constexpr uint16_t kXIButtonPress = 4;
constexpr uint16_t kXIButtonRelease = 5;
constexpr uint32_t kXIPointerEmulated = 1u << 16;  // made of a touch: Qt takes the touch

// The window of ours that the X window Id is.
QWindow* WindowOf(xcb_window_t Id) {
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && xcb_window_t(w->winId()) == Id) return w;
    return nullptr;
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

// Qt takes a window of its as active as soon as it asks the window manager
// to activate it. When that window goes before a busy window manager got
// to it, the X server's focus never left the window behind, so no focus
// event comes for it, and Qt is left with no active window while the X
// server gives the keys to the window behind: no shortcut runs there and no
// dead key composes. So where Qt has no active window, it is given the
// focus event it missed for the window the X server's focus is in, if that
// is ours (sent with no event mask, the X server gives it to the client
// that made the window). True when it was: what is sent through the X
// server after it comes after it.
bool FollowServerFocus(xcb_connection_t* C) {
    if (!C || QGuiApplication::focusWindow()) return false;
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr);
    const xcb_window_t focus = r ? r->focus : xcb_window_t(XCB_NONE);
    free(r);
    QWindow* window = TopLevelOf(focus);
    if (!window || !window->isVisible() || window->type() == Qt::Popup) return false;
    xcb_focus_in_event_t in{};
    in.response_type = XCB_FOCUS_IN;
    in.detail = XCB_NOTIFY_DETAIL_NONLINEAR;
    in.event = xcb_window_t(window->winId());
    in.mode = XCB_NOTIFY_MODE_NORMAL;
    xcb_send_event(C, 0, in.event, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&in));
    xcb_flush(C);
    qCDebug(lcKeyGate) << "Qt had no active window while the X server's focus was in" << window
                       << ": given its focus event";
    return true;
}

// The gate every key and button of the window system passes, before Qt
// sees it.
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
// window has the focus and no modal window blocks it, and only while the
// focus is on the widget the keys before it left it on; otherwise it is
// dropped, as Qt drops a key for a blocked window: a key typed before a
// question showed never answers it. Under a hold (TTypeAhead) the keys wait
// for the hold's dialog instead, and go to it alone.
//
// The mouse buttons pressed and released while keys wait here wait behind
// them, in the order made, and go in again to the window they were made in
// (Qt drops them if it is blocked by then): text typed before a click on
// another field or on a button is all in the field it was typed in first.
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
    void Let(bool Sent, const xcb_key_press_event_t& Key);
    void MadeNothing(const char* Why) const;
    void Done(const char* How);
    void Check();
    void Next();
    struct TKey {
        // A key or button press or release: the X core events have one layout.
        xcb_key_press_event_t Event;
        QPointer<QWindow> For;  // the window it was typed for
        bool Again = false;     // sent once more, as the input method lost it
    };
    static bool IsButton(const TKey& Key) {
        const uint8_t kind = Key.Event.response_type & 0x7f;
        return kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE;
    }
    bool Busy() const {
        return (FHold.Active && !FHold.Handing) || FInFlight || FAwaiting || !FHeld.empty() ||
               FClickDue || KeysWaitForMethod();
    }
    // The window the keys go to: the focus window, or for a popup (a
    // completer's list, a menu) the window it belongs to.
    QWindow* KeysWindow() const {
        QWindow* focus = QGuiApplication::focusWindow();
        return focus && focus->type() == Qt::Popup ? FLastFocus.data() : focus;
    }
    // The asynchronous input method has yet to take the focus of Window,
    // whose focus widget takes text.
    bool MethodPending(const QWindow* Window) const {
        return FAsyncMethod && Window && Window != FMethodWindow &&
               TakesInputMethod(QGuiApplication::focusObject());
    }
    // The window whose keys wait for the input method: a waiting hold's
    // dialog, else the keys' window.
    QWindow* MethodWaitWindow() const {
        return FHold.Active && !FHold.Handing && FHold.Target ? FHold.Target->windowHandle()
                                                              : KeysWindow();
    }
    // A key waits for an input method with a context for each window.
    bool KeysWaitForMethod() const { return FContextPerWindow && MethodPending(KeysWindow()); }
    void WaitForMethod();
    void FocusWindowChanged();
    void MethodReady();
    // A click waits behind the keys that go back where they were typed, or
    // into the hold's dialog; while a hold waits for its dialog it goes in
    // at once (it may be what gives the dialog the focus).
    bool ButtonWaits() const {
        return !(FHold.Active && !FHold.Handing) && (FInFlight || FAwaiting || !FHeld.empty());
    }
    bool HoldButton(const xcb_generic_event_t* Event);
    bool ClickMade(const xcb_generic_event_t* Event);
    void SelectClicksMade();
    void HoldClick(const TKey& Click);
    QWindow* WindowFor(xcb_window_t Typed) const;
    static constexpr int kMethodWaitMs = TTypeAhead::kMethodWaitMs;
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
    QTimer FReadyWait;                  // nor taking a window's focus
    QTimer FClickWait;                  // a click made over a window of ours not come
    bool FAsyncMethod = false;          // the input method answers later (IBus, Fcitx)
    bool FContextPerWindow = false;     // with a context of its own for each window (Fcitx)
    QPointer<QWindow> FMethodWindow;    // the window whose focus it has taken
    bool FInFlight = false;             // one sent through the X server, not back yet
    TKey FSent{};
    QPointer<QWidget> FSentFocus;  // the focus widget when it was sent
    bool FSentUnfocused = false;   // no window had the focus then
    uint8_t FXInput = 0;           // the X input extension's opcode
    uint32_t FClickDue = 0;        // the time of a click made over a window of ours, not come
    uint32_t FLastPress = 0;       // the time of the last button press come
    bool FAwaiting = false;        // one let into Qt, not delivered yet
    bool FClick = false;           // and it is a mouse button
    bool FGenerated = false;       // Qt made a key event of it
    bool FMadeEvent = false;       // or any event (a shortcut's, an input method's)
    unsigned FLetCount = 0;        // keys let in so far: tells a late turn's check its key
    bool FAsking = false;          // Qt is handing the key let in to the input method
    // What Qt made while handing it in: the input method's call about it
    // (an asynchronous one answers as a D-Bus call, IBus and Fcitx alike).
    std::vector<QPointer<QObject>> FCalls;
    bool FAnswered = false;                       // the input method has answered about it
    bool FAskedAgain = false;                     // and was asked once more, to be sure it sent all
    bool FAskedBack = false;                      // and that answer is back
    QPointer<QDBusAbstractInterface> FMethodBus;  // how it is reached (Fcitx)
    unsigned FAnswers = 0;  // its answers and messages so far: tells a late turn's check the last
    bool WithMethod() const {
        return std::any_of(FCalls.begin(), FCalls.end(), [](const QPointer<QObject>& C) {
            return C && C->inherits("QDBusPendingCallWatcher");
        });
    }
    void Answered();
    xcb_key_press_event_t FLet{};  // the one let in
    bool FLetAgain = false;        // sent once more already
    QPointer<QWindow> FLetFocus;   // the focus window when it went in
    bool FWatching = false;        // the application's events are filtered
};

TKeyGate* TKeyGate::Instance = nullptr;

TKeyGate::TKeyGate() {
    // An input method that filters keys asynchronously (IBus, Fcitx 5: Qt
    // picks its input method by this variable alone) takes the focus of a
    // window after a round trip to its daemon. Any other name is composed
    // by Qt at once: its own module, or the one it falls back to for a name
    // it lacks ("xim", which many desktops still set).
    const QByteArray method = qgetenv("QT_IM_MODULE");
    FAsyncMethod = method == "ibus" || method == "fcitx" || method == "fcitx5";
    FContextPerWindow = method == "fcitx" || method == "fcitx5";
    FReadyWait.setSingleShot(true);
    FReadyWait.setInterval(kMethodWaitMs);
    connect(&FReadyWait, &QTimer::timeout, this, [this] {
        QWindow* window = MethodWaitWindow();
        qCDebug(lcKeyGate) << "the input method took no focus in" << window << "in" << kMethodWaitMs
                           << "ms: the keys for it go in";
        FMethodWindow = window;
        MethodReady();
    });
    FClickWait.setSingleShot(true);
    FClickWait.setInterval(kMethodWaitMs);
    connect(&FClickWait, &QTimer::timeout, this, [this] {
        if (!FClickDue) return;
        qCDebug(lcKeyGate) << "the click made at" << FClickDue << "did not come in" << kMethodWaitMs
                           << "ms: the keys after it go in";
        FClickDue = 0;
        Next();
    });
    FStalled.setSingleShot(true);
    FStalled.setInterval(TTypeAhead::kTargetWaitMs);
    // A key that never came back, whose delivery went unseen (its window
    // went first) or whose input method never answered: the gate goes on
    // with the next.
    connect(&FStalled, &QTimer::timeout, this, [this] {
        if (FInFlight)
            qCDebug(lcKeyGate).noquote() << Describe(FSent.Event) << "lost: never came back in"
                                         << TTypeAhead::kTargetWaitMs << "ms";
        else
            qCDebug(lcKeyGate) << "a key let in was not seen delivered in"
                               << TTypeAhead::kTargetWaitMs << "ms: the gate goes on";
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
    static const char xinput[] = "XInputExtension";
    if (xcb_query_extension_reply_t* r = xcb_query_extension_reply(
            x11->connection(), xcb_query_extension(x11->connection(), sizeof xinput - 1, xinput),
            nullptr)) {
        if (r->present) Instance->FXInput = r->major_opcode;
        free(r);
    }
    Instance->SelectClicksMade();
    qGuiApp->installNativeEventFilter(Instance);
    // Qt gave up waiting for a focus event for the window it took as
    // active: the X server may have kept the focus in a window of ours.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, Instance, [](QWindow* W) {
        if (!W) FollowServerFocus(Instance->Connection());
        Instance->FocusWindowChanged();
    });
}

xcb_connection_t* TKeyGate::Connection() const {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// An input method with a context for each window (Fcitx) takes the focus
// of a window after a round trip to its daemon: a key that comes first is
// composed without it, and a dead key typed then does not compose with the
// letter after it. So the keys for a window that has just taken the focus
// wait until the input method asks where the text cursor is there (Qt
// itself only asks whether a widget takes text), or kMethodWaitMs at most.
// (IBus has one context for the program, ready before any window: only a
// hold's dialog waits for it, as below.)
void TKeyGate::FocusWindowChanged() {
    QWindow* window = KeysWindow();
    if (!FContextPerWindow || !window || window == FMethodWindow) return;
    FMethodWindow = nullptr;
    FReadyWait.start();
    Watch();
}

// Waits for the input method, kMethodWaitMs at most, seeing its questions.
void TKeyGate::WaitForMethod() {
    if (!FReadyWait.isActive()) FReadyWait.start();
    Watch();
}

void TKeyGate::MethodReady() {
    FReadyWait.stop();
    Watch();
    if (FHold.Active && !FHold.Handing)
        Hand();
    else
        Next();
}

// The application's events are watched while a key is on its way, a hold
// waits, or an input method has yet to take a window's focus: nothing is
// added to the handling of every event otherwise.
void TKeyGate::Watch() {
    const bool want = FHold.Active || FAwaiting || FReadyWait.isActive();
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
    if (DropKeys && !FHeld.empty()) {
        for (const TKey& k : FHeld)
            qCDebug(lcKeyGate).noquote()
                << Describe(k.Event) << "dropped: typed before a question showed";
        FHeld.clear();
    }
    FHold = THold{};
    FTargetWait.stop();
    Watch();
    Next();
}

// The target is the active window: the held keys go to it.
void TKeyGate::Hand() {
    if (!FHold.Active || FHold.Handing || !FHold.Target) return;
    // The dialog's keys wait for the input method as any window's do.
    if (MethodPending(FHold.Target->windowHandle())) return WaitForMethod();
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
    // A click goes where it was made; Qt drops it if that is blocked.
    if (IsButton(Key)) return Key.For;
    QWindow* focus = KeysWindow();
    QWindow* modal = QGuiApplication::modalWindow();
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
        qCDebug(lcKeyGate).noquote()
            << Describe(Key.Event) << "dropped: its window" << Key.For << "has not the focus"
            << focus << "modal" << modal << "hold" << FHold.Active << FHold.Target;
    return ok;
}

// The next waiting key goes in, if the gate is free.
void TKeyGate::Next() {
    while (!FInFlight && !FAwaiting && !FHeld.empty()) {
        if (FHold.Active && !FHold.Handing) return;  // waiting for the dialog
        if (!IsButton(FHeld.front()) && KeysWaitForMethod()) return WaitForMethod();
        if (FClickDue && !IsButton(FHeld.front()) &&
            int32_t(FHeld.front().Event.time - FClickDue) > 0)
            return;  // typed after a click not come yet
        TKey held = FHeld.front();
        if (IsButton(held) && !held.For) {  // its window went
            qCDebug(lcKeyGate).noquote() << Describe(held.Event) << "dropped: its window went";
            FHeld.pop_front();
            continue;
        }
        if (!DestinationOk(held)) {
            if (FHold.Active) return EndHold(true);
            FHeld.pop_front();  // it cannot go where it was typed
            continue;
        }
        xcb_connection_t* c = Connection();
        if (!c) {
            qCDebug(lcKeyGate) << FHeld.size() << "keys dropped: no connection to the X server";
            return FHeld.clear();
        }
        FHeld.pop_front();
        xcb_key_press_event_t& key = held.Event;
        if (!IsButton(held)) {
            QWindow* to = FHold.Active ? FHold.Target->windowHandle() : held.For.data();
            key.event = xcb_window_t(to->winId());
        }
        // With no event mask the X server sends it to the client that made
        // the window, this program: Qt takes it as the window system's key,
        // through the input method and the shortcuts as it was typed.
        xcb_send_event(c, 0, key.event, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&key));
        xcb_flush(c);
        qCDebug(lcKeyTrace).noquote() << Describe(key) << "sent again";
        key.response_type = key.response_type & 0x7f;
        FSent = held;
        FSentFocus = QApplication::focusWidget();
        FSentUnfocused = !FSentFocus;
        FInFlight = true;
        FStalled.start();
        return;
    }
    if (FHeld.empty() && FHold.Active && FHold.Handing && !FInFlight && !FAwaiting)
        EndHold(false);  // every key is in the dialog
}

// A key goes into Qt (Sent: one sent back through the X server).
void TKeyGate::Let(bool Sent, const xcb_key_press_event_t& Key) {
    if (Sent) FInFlight = false;
    FLet = Key;
    FLetAgain = Sent && FSent.Again;
    FAskedAgain = false;
    FAskedBack = false;
    FLetFocus = QGuiApplication::focusWindow();
    FMadeEvent = false;
    FAwaiting = true;
    FClick = Sent && IsButton(FSent);
    FGenerated = false;
    FCalls.clear();
    FAnswered = false;
    FAsking = true;
    const unsigned key = ++FLetCount;
    FStalled.start();
    Watch();
    // After Qt has handled it: Qt's queue of window-system events is
    // emptied on the loop's next turn.
    QTimer::singleShot(0, this, [this, key] {
        if (key == FLetCount) FAsking = false;
        QTimer::singleShot(0, this, [this, key] {
            if (key == FLetCount) Check();
        });
    });
}

// Qt has handled the key let in. One that made a key event is done once
// that event has reached its window. One an asynchronous input method was
// asked about is done once it answered. Any other (Qt's own composing took
// it, or a shortcut ran) is done now. A click never goes through the input
// method: it is done once Qt has handled it.
void TKeyGate::Check() {
    if (!FAwaiting || FGenerated) return;
    if (!FClick && (FAnswered || WithMethod())) return;  // its answer ends it
    if (!FClick && !FMadeEvent) MadeNothing("Qt made no event of it");
    Done("handled, no key event made");
}

// The input method answered about the key let in: it took it (a dead key,
// the letter it composes), or sent it on, into Qt's queue of window-system
// events, read on the loop's next turn. Done then, unless it made a key
// event (done once delivered).
//
// Fcitx goes on after its answer: it answers that it took every key, then
// sends the key on, commits text or shows a preedit, each a message of its
// own, and the key Qt makes of one goes through Qt's queue of window-system
// events. So each message it sends about the key starts the wait again,
// and before a key it answered about is taken as one that made nothing, it
// is asked once more over the same connection: it answers that after what
// it sent about the key, so the key waits for that answer, whatever else
// comes meanwhile (the key itself, which runs its command, may come last).
void TKeyGate::Answered() {
    FAnswered = true;
    const unsigned key = FLetCount, answer = ++FAnswers;
    QTimer::singleShot(0, this, [this, key, answer] {
        QTimer::singleShot(0, this, [this, key, answer] {
            if (key != FLetCount || answer != FAnswers || !FAwaiting || FGenerated) return;
            if (!FMadeEvent && FContextPerWindow && !FAskedAgain && FMethodBus) {
                FAskedAgain = true;
                const QDBusMessage ping = QDBusMessage::createMethodCall(
                    FMethodBus->service(), "/", "org.freedesktop.DBus.Peer", "Ping");
                auto* call =
                    new QDBusPendingCallWatcher(FMethodBus->connection().asyncCall(ping), this);
                connect(call, &QDBusPendingCallWatcher::finished, this, [this, key, call] {
                    call->deleteLater();
                    if (key != FLetCount || !FAwaiting) return;
                    FAskedBack = true;
                    Answered();
                });
                return;
            }
            if (!FMadeEvent && FAskedAgain && !FAskedBack) return;
            if (!FMadeEvent && FContextPerWindow && !FLetAgain &&
                QGuiApplication::focusWindow() != FLetFocus) {
                // Fcitx sends a key on only to the window it came from
                // while that still has the focus: a popup that opened in
                // the meantime (a completer's list) made it drop the key.
                qCDebug(lcKeyGate).noquote()
                    << Describe(FLet) << "made nothing: the focus went to another window while"
                    << "the input method had it: sent once more";
                TKey again{FLet, WindowFor(FLet.event), true};
                again.Event.response_type &= 0x7f;
                FHeld.push_front(again);
                return Done("lost by the input method");
            }
            if (!FMadeEvent) MadeNothing("the input method took it");
            Done("answered by the input method");
        });
    });
}

// A key that reached Qt and made no event: the input method took it (a dead
// key), or Qt dropped it (its window blocked by a modal window). Told, so
// that no key goes without a word.
void TKeyGate::MadeNothing(const char* Why) const {
    QWindow* typed = TopLevelOf(FLet.event);
    QWindow* modal = QGuiApplication::modalWindow();
    qCDebug(lcKeyGate).noquote() << Describe(FLet) << "made nothing:" << Why
                                 << "(taken by the input method, or dropped by Qt"
                                 << (modal && typed && modal != typed
                                         ? "as the modal window \"" + modal->title() +
                                               "\" blocks its window)"
                                         : QString(")"));
}

void TKeyGate::Done(const char* How) {
    qCDebug(lcKeyTrace).noquote() << "done:" << How
                                  << (FAnswered ? "(the input method answered)" : "");
    FCalls.clear();
    FAsking = false;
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
            if (owner->FAwaiting && !owner->FGenerated) owner->Done("delivered");
        });
    }
    return false;
}

bool TKeyGate::nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) {
    if (Type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(Message);
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_GE_GENERIC) return ClickMade(event) || HoldButton(event);
    const bool button = kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE && !button) return false;
    auto* key = static_cast<xcb_key_press_event_t*>(Message);
    if ((kind == XCB_KEY_PRESS || kind == XCB_BUTTON_PRESS) && !(event->response_type & 0x80))
        gLastPressTime = key->time;
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->type() != Qt::Popup)
        FLastFocus = focus;
    // A key for a window of ours while Qt has no active window (it never
    // saw the focus come back): Qt is given its focus event first, and the
    // key, with those after it, waits behind that.
    if (!button && !(event->response_type & 0x80) && !Busy() && FollowServerFocus(Connection())) {
        qCDebug(lcKeyTrace).noquote() << Describe(*key) << "held behind Qt's focus event";
        FHeld.push_back({*key, WindowFor(key->event)});
        Next();
        return true;
    }
    if (FInFlight && (event->response_type & 0x80)) {
        xcb_key_press_event_t back = *key;
        back.response_type = back.response_type & 0x7f;
        back.sequence = FSent.Event.sequence;
        if (std::memcmp(&back, &FSent.Event, sizeof back) == 0) {
            // The windows, or the focus in the window, may have changed
            // while it was on its way.
            bool ok = DestinationOk(FSent);
            if (ok && !IsButton(FSent) && !FHold.Active && !FSentUnfocused &&
                FSentFocus != QApplication::focusWidget()) {
                qCDebug(lcKeyGate).noquote()
                    << Describe(FSent.Event) << "dropped: typed for" << FSentFocus
                    << "the focus went to" << QApplication::focusWidget();
                ok = false;
            }
            if (!ok) {
                qCDebug(lcKeyTrace).noquote() << Describe(*key) << "back: dropped";
                FInFlight = false;
                if (FHold.Active)
                    EndHold(true);
                else
                    Next();
                return true;
            }
            qCDebug(lcKeyTrace).noquote() << Describe(*key) << "back: in";
            Let(true, FSent.Event);
            return false;
        }
    }
    if (button ? ButtonWaits() : Busy()) {
        if (button)
            HoldClick({*key, WindowOf(key->event)});
        else
            FHeld.push_back({*key, WindowFor(key->event)});
        if (!button && KeysWaitForMethod()) WaitForMethod();
        qCDebug(lcKeyTrace).noquote() << Describe(*key) << "held," << FHeld.size() << "waiting"
                                      << (FHold.Active ? "under a hold" : "");
        return true;
    }
    qCDebug(lcKeyTrace).noquote() << Describe(*key) << "in";
    if (!button) Let(false, *key);
    return false;
}

// A window manager that takes the clicks on a window with a grab of its
// own (to focus and raise it) holds each click until it has run, and sends
// it on then: the keys typed after it, which no grab holds, reach us first.
// So the gate asks for the X input extension's raw button presses, which
// the X server sends as each is made, grab or not; a press made over a
// window of ours is due here, and the keys typed after it wait until it
// has come (kMethodWaitMs at most: it may have gone to a window over ours).
void TKeyGate::SelectClicksMade() {
    xcb_connection_t* c = Connection();
    if (!FXInput || !c) return;
    // XISelectEvents on the root: raw button presses of the master devices.
    struct {
        uint8_t Major, Minor;
        uint16_t Length;
        uint32_t Window;
        uint16_t Masks, Pad;
        uint16_t Device, MaskLength;
        uint32_t Mask;
    } request{FXInput, 46, 5,       xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 1, 0,
              1,       1,  1u << 15};
    static_assert(sizeof request == 20);
    iovec parts[3];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    xcb_protocol_request_t how{1, nullptr, FXInput, 1};
    xcb_send_request(c, 0, parts + 2, &how);
    xcb_flush(c);
}

// A raw button press (consumed here: Qt asked for none): due if made over
// a window of ours.
bool TKeyGate::ClickMade(const xcb_generic_event_t* Event) {
    struct {
        uint8_t ResponseType, Extension;
        uint16_t Sequence;
        uint32_t Length;
        uint16_t EventType, DeviceId;
        uint32_t Time;
        uint32_t Detail;
        uint16_t SourceId, ValuatorsLength;
        uint32_t Flags;
    } raw;
    static_assert(sizeof raw == 28);
    std::memcpy(&raw, Event, sizeof raw);
    if (!FXInput || raw.Extension != FXInput || raw.EventType != 15) return false;
    // One made of a touch comes as the touch, not as a click.
    if (raw.Flags & kXIPointerEmulated) return true;
    // Made before a press that has come (the X server may tell a press a
    // window manager sends on once more).
    if (int32_t(raw.Time - FLastPress) <= 0) return true;
    xcb_connection_t* c = Connection();
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (!c || !w->isVisible() || !w->handle() || w->type() == Qt::Popup) continue;
        xcb_query_pointer_reply_t* r =
            xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(w->winId())), nullptr);
        const qreal ratio = w->devicePixelRatio();
        const bool over = r && r->same_screen && r->win_x >= 0 && r->win_y >= 0 &&
                          r->win_x < w->width() * ratio && r->win_y < w->height() * ratio;
        free(r);
        if (!over) continue;
        FClickDue = raw.Time ? raw.Time : 1;
        FClickWait.start();
        qCDebug(lcKeyTrace) << "a click made at" << raw.Time << "over" << w
                            << ": the keys typed after it wait for it";
        break;
    }
    return true;
}

// A button of the X input extension made while keys wait here: it waits
// behind them, as the core event Qt takes the same way.
bool TKeyGate::HoldButton(const xcb_generic_event_t* Event) {
    // The X library gives 32 + 4 + Length * 4 bytes of it.
    TXIButtonEvent xi;
    std::memcpy(&xi, Event, 36);
    if (!FXInput || xi.Extension != FXInput) return false;
    if (xi.EventType != kXIButtonPress && xi.EventType != kXIButtonRelease) return false;
    if (36 + size_t(xi.Length) * 4 < sizeof xi + 4) return false;
    std::memcpy(&xi, Event, sizeof xi);
    // Qt takes the pointer's (the master device's) event, not the one of
    // the physical device behind it, nor one made of a touch.
    if (xi.DeviceId == xi.SourceId || xi.Flags & kXIPointerEmulated) return false;
    if (xi.EventType == kXIButtonPress) FLastPress = xi.Time;
    if (FClickDue && xi.EventType == kXIButtonPress && int32_t(xi.Time - FClickDue) >= 0) {
        qCDebug(lcKeyTrace) << "the click made at" << FClickDue << "has come";
        FClickDue = 0;
        FClickWait.stop();
        QTimer::singleShot(0, this, [this] { Next(); });
    }
    if (!ButtonWaits()) {
        qCDebug(lcKeyTrace).noquote()
            << QString("button %1 %2 (XI) at %3 in 0x%4 in")
                   .arg(xi.EventType == kXIButtonPress ? "press" : "release")
                   .arg(xi.Detail)
                   .arg(xi.Time)
                   .arg(xi.Event, 0, 16);
        return false;
    }
    QWindow* window = WindowOf(xi.Event);
    if (!window) return false;
    const bool press = xi.EventType == kXIButtonPress;
    uint32_t down = 0;  // the buttons down before it, bit n for button n
    std::memcpy(&down, reinterpret_cast<const char*>(Event) + sizeof xi, sizeof down);
    if (press)
        down &= ~(1u << (xi.Detail & 31));
    else
        down |= 1u << (xi.Detail & 31);
    xcb_button_press_event_t core{};
    core.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    core.detail = uint8_t(xi.Detail);
    core.sequence = xi.Sequence;
    core.time = xi.Time;
    core.root = xi.Root;
    core.event = xi.Event;
    core.child = xi.Child;
    core.root_x = int16_t(xi.RootX >> 16);
    core.root_y = int16_t(xi.RootY >> 16);
    core.event_x = int16_t(xi.EventX >> 16);
    core.event_y = int16_t(xi.EventY >> 16);
    core.state = uint16_t((xi.ModsEffective & 0xff) | (((down >> 1) & 0x1f) << 8));
    core.same_screen = 1;
    TKey held{};
    static_assert(sizeof held.Event == sizeof core);
    std::memcpy(&held.Event, &core, sizeof core);
    held.For = window;
    HoldClick(held);
    qCDebug(lcKeyTrace).noquote() << Describe(held.Event) << "(XI) held," << FHeld.size()
                                  << "waiting";
    return true;
}

// A window manager that takes the clicks on a window with a grab of its
// own (to give the window the focus) sends them on once it has run: keys
// typed after the click reach us before it then. The click waits in the
// order the X server stamped, before the held keys typed after it.
void TKeyGate::HoldClick(const TKey& Click) {
    auto at = FHeld.end();
    while (at != FHeld.begin()) {
        const TKey& before = *std::prev(at);
        if (IsButton(before) || int32_t(before.Event.time - Click.Event.time) <= 0) break;
        --at;
    }
    FHeld.insert(at, Click);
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
        case QEvent::InputMethodQuery: {
            // An input method asks where the text cursor is in the dialog's
            // focus widget once it has taken the focus there (Qt itself
            // only asks whether a widget takes text).
            auto* w = qobject_cast<QWidget*>(Watched);
            // Only the window the keys wait for: a question in the window
            // left would end its wait.
            QWindow* window = w ? w->window()->windowHandle() : nullptr;
            if (!window || window != MethodWaitWindow() || window == FMethodWindow ||
                !(static_cast<QInputMethodQueryEvent*>(Event)->queries() & Qt::ImCursorRectangle))
                return false;
            FMethodWindow = window;
            // Not while Qt is in the query: the filter is taken off after it.
            QTimer::singleShot(0, this, [this] { MethodReady(); });
            return false;
        }
        case QEvent::InputMethod:
        case QEvent::ShortcutOverride:
            if (FAwaiting) FMadeEvent = true;
            return false;
        case QEvent::ChildAdded:
            // Made as Qt hands the key to the input method: its call about
            // the key, if it answers later.
            if (FAsking && FAwaiting)
                FCalls.emplace_back(static_cast<QChildEvent*>(Event)->child());
            return false;
        case QEvent::MetaCall: {
            // A message from the input method after its answer: it goes on
            // about the key (sends it on, commits or shows text).
            if (FAsyncMethod && FAwaiting && Watched->inherits("QDBusAbstractInterface")) {
                FMethodBus = static_cast<QDBusAbstractInterface*>(Watched);
                if (FAnswered && !FGenerated) Answered();
                return false;
            }
            // The answer to that call: the input method has taken the key,
            // or sends it on (handled as this event is).
            const auto call = std::find(FCalls.begin(), FCalls.end(), Watched);
            if (!FAwaiting || call == FCalls.end() || !Watched->inherits("QDBusPendingCallWatcher"))
                return false;
            FCalls.erase(call);
            if (!FMethodBus && Watched->parent())
                FMethodBus = Watched->parent()->findChild<QDBusAbstractInterface*>();
            if (!WithMethod()) Answered();
            return false;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Qt made a key event of the key let in: its delivery is seen
            // where its window gets it.
            auto* window = qobject_cast<QWindow*>(Watched);
            if (!FAwaiting || !Event->spontaneous() || !window) return false;
            // Made of the key let in, not one an input method sent on late:
            // the same key (where the maker tells it) and the same way.
            const auto* key = static_cast<QKeyEvent*>(Event);
            const bool press = (FLet.response_type & 0x7f) == XCB_KEY_PRESS;
            if (!FClick && ((key->nativeScanCode() && key->nativeScanCode() != FLet.detail) ||
                            press != (Event->type() == QEvent::KeyPress)))
                return false;
            FGenerated = true;
            FMadeEvent = true;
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
                    if (FAwaiting && FGenerated) Done("its window went");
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

// ---- the answer guard ----------------------------------------------------------------

namespace {

constexpr const char* kGuardName = "mvAnswerGuard";

// QT_LOGGING_RULES="mervantis.answers.debug=true" tells it on the terminal too.
Q_LOGGING_CATEGORY(lcAnswers, "mervantis.answers", QtWarningMsg)

int64_t (*gClock)() = nullptr;  // a test's own clock

int64_t Now() {
    if (gClock) return gClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Watches one guarded window: its showing, its first activation, and while
// it is shown every input of the application (the input for the window's
// buttons goes to them, not to it).
class TGuard : public QObject {
public:
    TGuard(QWidget* Window, std::function<QAbstractButton*()> Safe)
        : QObject(Window), FWindow(Window), FSafe(std::move(Safe)) {
        setObjectName(kGuardName);
        Window->installEventFilter(this);
        if (Window->isVisible()) Shown();
    }
    ~TGuard() override {
        if (FFiltering) qApp->removeEventFilter(this);
    }
    // Asked at each input, so the hold ends exactly when its time is up: a
    // timer may fire early (a coarse one by up to 5 %), and what a test or
    // a user sees of the hold and what the guard does must agree.
    bool Holding() const { return FSince >= 0 && Now() - FSince < TAnswerGuard::kReadMs; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        switch (Event->type()) {
            case QEvent::Show:
                if (Watched == FWindow && !FFiltering) Shown();
                return false;
            case QEvent::Hide:
                if (Watched == FWindow) Hidden();
                return false;
            case QEvent::WindowActivate:
                // The user reads it from when it has the focus, however
                // long it was up without.
                if (Watched == FWindow && FFiltering && !FActivated) {
                    FActivated = true;
                    Restart();
                }
                return false;
            case QEvent::ShortcutOverride:
            case QEvent::KeyPress: {
                QWidget* to = Inside(Watched);
                auto* key = static_cast<QKeyEvent*>(Event);
                if (!to || (!key->isAutoRepeat() &&
                            ((!Holding() && !TypedEarly(key)) || SafeKey(to, key))))
                    return false;
                if (Event->type() == QEvent::ShortcutOverride) {
                    // No shortcut (a button's Alt key) runs for it: it comes
                    // as a key press next, and is ignored there.
                    Event->accept();
                    return true;
                }
                Ignored(key->isAutoRepeat() ? "the held key " + KeyName(key)
                                            : "the key " + KeyName(key));
                return true;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: {
                QWidget* to = Inside(Watched);
                if (!to || (!Holding() && !TypedEarly(static_cast<QInputEvent*>(Event))) ||
                    InSafe(to))
                    return false;
                Ignored("a click");
                return true;
            }
            default:
                return false;
        }
    }

private:
    void Shown() {
        FFiltering = true;
        qApp->installEventFilter(this);
        FActivated = FWindow->isActiveWindow();
        Restart();
    }
    void Hidden() {
        if (FFiltering) qApp->removeEventFilter(this);
        FFiltering = false;
        FSince = -1;
    }
    void Restart() {
        FSince = Now();
        FRaisedAt = gLastPressTime;
    }
    // Made (by the window system's clock) within the reaction time of the
    // input that raised the question: an input method or a busy program may
    // deliver such a key late, after the hold has run out.
    bool TypedEarly(const QInputEvent* Event) const {
        const uint32_t made = uint32_t(Event->timestamp());
        if (!FRaisedAt || !made) return false;
        return int32_t(made - FRaisedAt) < TAnswerGuard::kReadMs;
    }
    // The widget of the guarded window an event is for, if it is one.
    QWidget* Inside(QObject* Watched) const {
        auto* w = qobject_cast<QWidget*>(Watched);
        return w && w->window() == FWindow ? w : nullptr;
    }
    bool InSafe(const QWidget* W) const {
        QAbstractButton* safe = FSafe ? FSafe() : nullptr;
        return safe && (W == safe || safe->isAncestorOf(W));
    }
    // A key that gives the answer leaving everything as it was.
    bool SafeKey(const QWidget* To, const QKeyEvent* Key) const {
        QAbstractButton* safe = FSafe ? FSafe() : nullptr;
        if (!safe) return false;
        const Qt::KeyboardModifiers mods = Key->modifiers() & ~Qt::KeypadModifier;
        const int key = Key->key();
        if (key == Qt::Key_Escape && mods == Qt::NoModifier) return true;
        if (mods == Qt::AltModifier) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(safe->text());
            if (!mnemonic.isEmpty() && mnemonic[0].key() == Qt::Key(key)) return true;
        }
        return InSafe(To) && mods == Qt::NoModifier &&
               (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                key == Qt::Key_Select);
    }
    static QString KeyName(const QKeyEvent* Key) {
        const QString name =
            QKeySequence(Key->keyCombination()).toString(QKeySequence::PortableText);
        return name.isEmpty() ? QString("0x%1").arg(Key->nativeScanCode(), 0, 16) : name;
    }
    void Ignored(const QString& What) {
        const QString line = QString("Ignored %1 on \"%2\", %3 ms after it could be read")
                                 .arg(What, FWindow->windowTitle())
                                 .arg(Now() - FSince);
        // Written with the questions and their answers.
        RegisterMessagesLog();
        WriteLog("messages.log", line.toStdString());
        qCDebug(lcAnswers).noquote() << line;
    }
    QWidget* FWindow;
    std::function<QAbstractButton*()> FSafe;
    int64_t FSince = -1;     // when it could be read (the hold: kReadMs from then)
    uint32_t FRaisedAt = 0;  // the time of the last press before it showed
    bool FActivated = false;
    bool FFiltering = false;  // the application's input is watched
};

// The questions a dialog makes (children of it): guarded as they show.
class TQuestionsOf : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() != QEvent::ChildPolished) return false;
        auto* box = qobject_cast<QMessageBox*>(static_cast<QChildEvent*>(Event)->child());
        if (box && !box->findChild<TGuard*>(kGuardName, Qt::FindDirectChildrenOnly))
            TAnswerGuard::Guard(box, [box] { return box->escapeButton(); });
        return false;
    }
};

bool NoOneSees() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

}  // namespace

void TAnswerGuard::Guard(QWidget* Window, std::function<QAbstractButton*()> Safe) {
    if (!Window || !qApp || NoOneSees()) return;
    new TGuard(Window, std::move(Safe));
}

void TAnswerGuard::GuardQuestionsOf(QWidget* Dialog) {
    if (!Dialog || !qApp || NoOneSees()) return;
    Dialog->installEventFilter(new TQuestionsOf(Dialog));
}

void TAnswerGuard::SetClock(int64_t (*Clock)()) {
    gClock = Clock;
}

bool TAnswerGuard::Holding(const QWidget* Window) {
    const TGuard* guard =
        Window ? Window->findChild<TGuard*>(kGuardName, Qt::FindDirectChildrenOnly) : nullptr;
    return guard && guard->Holding();
}
