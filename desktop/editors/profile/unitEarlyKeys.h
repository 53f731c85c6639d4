// TEarlyKeys: the keys typed while a modal dialog comes up go into it.
//
// A modal dialog blocks the window that has the focus the moment it is
// shown, but the window system hands the focus to the dialog only once it
// has mapped it: a key typed in between is addressed to the blocked window,
// and Qt drops it. Under X11 this holds every key event back from the moment
// the dialog shows until it has the focus, then sends them to the dialog in
// the order they were typed; a key typed meanwhile waits behind them. On
// other platforms (and offscreen) it does nothing.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <memory>

class TEarlyKeys : public QAbstractNativeEventFilter {
public:
    // Dialog is borrowed; make this right before it is shown (exec).
    explicit TEarlyKeys(QWidget* Dialog);
    ~TEarlyKeys() override;
    TEarlyKeys(const TEarlyKeys&) = delete;
    TEarlyKeys& operator=(const TEarlyKeys&) = delete;

    bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

    // The key events held back and sent on so far.
    int Held() const { return FHeldCount; }

private:
    struct TState;
    std::unique_ptr<TState> F;
    int FHeldCount = 0;
};
