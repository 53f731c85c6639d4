// TTypeAhead: the keys typed while a command brings up its dialog go into
// that dialog, and nowhere else.
//
// The user types on without waiting for the dialog a key or click opens.
// Until the dialog has the focus, the window system addresses the keys to
// the window typed in: Qt drops a key for a window a modal dialog blocks,
// and one for a window not yet blocked would act there.
//
// Under X11 every key of the window system passes a gate before Qt sees it
// (unitTypeAhead.cpp): one key at a time goes into Qt, and a key that comes
// while the one before is still on its way waits, and goes in again through
// the X server once that one is done. Its contract:
// - Kept of Qt's own path: the key is the window system's key, so the input
//   method composes dead keys and accents, shortcuts and the focus widget
//   see it as typed, in the order typed. Qt's modality, a dialog's parent
//   and its stacking are never touched.
// - A key that waited goes only to the window it was typed in, while that
//   window has the focus and no modal window blocks it, or else is dropped
//   (as Qt drops a key for a blocked window).
// - Under a hold (one of these objects, made while handling the key or
//   click that runs a command) the keys wait for the first modal window
//   shown after it. A dialog that welcomes typed keys (Welcome) gets them
//   once it is the active window, then the hold ends. Any other modal
//   window (a message, a question, a confirmation), shown first or while
//   the keys go in, the dialog hiding or losing the focus while they go in,
//   and a dialog not active kTargetWaitMs after it showed end the hold and
//   drop the keys left: a key never answers a question that showed after
//   it was typed. A command that shows no modal window gives the keys back
//   to the window they were typed in.
// - Cost: nothing for a key that finds the gate idle (typed at a person's
//   speed); one round trip to the X server for each key that waited; the
//   application's events are filtered only while a key is on its way or a
//   hold waits.
//
// Elsewhere (Wayland, the offscreen platform) there is no gate: a key typed
// for a dialog before it has the focus is lost, as in any Qt program.
#pragma once

class QWidget;

class TTypeAhead {
public:
    // Make one while handling the key or click that runs the command; the
    // hold it starts may outlive it (a dialog shown with open()).
    TTypeAhead();
    ~TTypeAhead();
    TTypeAhead(const TTypeAhead&) = delete;
    TTypeAhead& operator=(const TTypeAhead&) = delete;

    // Marks Dialog as one a command opens for the user to type into.
    // Messages, questions and confirmations are never marked.
    static void Welcome(QWidget* Dialog);
    static bool Welcomes(const QWidget* Dialog);
    // Keys wait at the gate, are on their way into Qt, or a hold waits.
    static bool Active();

    // How long a shown dialog may take to become active before a hold's
    // keys are dropped, and a key on its way before the gate goes on.
    static constexpr int kTargetWaitMs = 10000;

private:
    unsigned FHold = 0;  // the hold this one began
};
