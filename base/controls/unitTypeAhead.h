// TTypeAhead: the keys typed while a modal dialog comes up go into it.
//
// A modal dialog blocks the other windows the moment it is shown, but the
// window system hands it the focus only once it has mapped it: a key typed
// in between is addressed to the window that had the focus, and Qt drops a
// key for a blocked window before anything in the program sees it. Building
// the dialog takes time of its own, and a key typed meanwhile would move on
// in the window it was typed in.
//
// From the moment a TTypeAhead is made, every key addressed to the program's
// windows is held back, in the order typed. The first modal dialog shown
// after that (and each one shown after that one has closed) is kept from
// blocking the other windows itself; this object blocks their input instead,
// as the modal dialog would, and once the dialog runs it gets the held keys
// and, after them, every key addressed to one of the blocked windows, as if
// it had had the focus from the start. Keys still held when no dialog takes
// them (none opened, or one closed by a key before the rest) go on to the
// windows they were addressed to when this object goes. The dialog still is
// the program's active modal widget.
//
// The keys are taken where the window they were sent to gets them, after
// every filter of the application: the accessibility bridge holds each key
// the window system sends while it asks the screen reader about it, and
// sends it on later. Taken before that, some keys would pass others.
#pragma once

#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>
#include <vector>

class QDialog;
class QEvent;
class QWindow;

class TTypeAhead : public QObject {
public:
    // Make one while handling the key or click that opens a dialog.
    TTypeAhead();
    ~TTypeAhead() override;
    TTypeAhead(const TTypeAhead&) = delete;
    TTypeAhead& operator=(const TTypeAhead&) = delete;

    // The key events held back so far (a press and its release count two).
    int HeldCount() const { return FHeldCount; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Takes the keys where a window gets them (see above).
    class TWindowKeys : public QObject {
    public:
        explicit TWindowKeys(TTypeAhead* Owner) : FOwner(Owner) {}

    protected:
        bool eventFilter(QObject* Watched, QEvent* Event) override;

    private:
        TTypeAhead* FOwner;
    };
    struct THeld {
        QPointer<QObject> Target;  // where the window system sent it
        std::unique_ptr<QEvent> Event;
    };
    bool Adopt(QObject* Watched);
    void Start(int Turn);
    bool Running() const;
    bool Outside(QWindow* Window) const;
    void Watch(QWindow* Window);
    bool TakeKey(QWindow* Window, QEvent* Event);
    void Hold(QObject* Target, QEvent* Event);
    void Deliver(QEvent* Event);
    void Drain();
    QPointer<QDialog> FDialog;
    QPointer<QWindow> FOpener;                            // the dialog's transient parent
    Qt::WindowModality FModality = Qt::ApplicationModal;  // and its own modality
    QPointer<QWindow> FModalBefore;                       // the modal window on top before it
    int FLoopLevel = 0;     // the thread's event loops when the dialog showed
    bool FLooped = false;   // its own loop has run a turn
    bool FLive = false;     // the dialog runs: keys go to it as they come
    bool FSending = false;  // an event this object sends on
    TWindowKeys FWindowKeys{this};
    std::vector<QPointer<QWindow>> FWatched;  // the windows FWindowKeys is on
    std::deque<THeld> FHeld;
    int FHeldCount = 0;
};
