// TTypeAhead: the keys typed while a command brings up its dialog go into
// that dialog, and nowhere else.
//
// The user types on without waiting for the dialog a key or click opens.
// Until the dialog has the focus, the window system addresses the keys to
// the window typed in: Qt drops a key for a window a modal dialog blocks,
// and one for a window not yet blocked would act there.
//
// What it does (under X11; the window system's key events, before Qt sees
// them):
// - From the moment one is made (while handling the key or click that runs
//   the command) every key press and release is held, in order. Qt's
//   modality, the dialog's parent and its stacking are left as they are.
// - The first modal window shown after that decides where they go. A dialog
//   that welcomes typed keys (Welcome) is the target: once it is the active
//   window, the held keys are handed to the window system again, one at a
//   time and each once the one before has been delivered, so they take
//   Qt's own keyboard path (the input method composes dead keys and
//   accents, shortcuts and the focus widget see them as typed). Keys typed
//   meanwhile queue behind them. When none is left the hold ends.
// - What must never happen: a held key answering a message, question or
//   confirmation that showed after it was typed, or reaching any window but
//   the one typed in or the target. So any other modal window shown first
//   or during the hand-over, the target hiding or losing the focus while
//   keys still go in, and a target not active kTargetWaitMs after it showed
//   (or after the last key handed) end the hold and drop the keys left.
// - A command that shows no modal window gives the keys back to the window
//   they were typed in, when it still has the focus and no modal window
//   blocks it; otherwise they are dropped.
// - Cost: one round trip to the X server per held key event; with no hold
//   the filter is not installed at all.
//
// Elsewhere (Wayland, the offscreen platform) nothing is held: a key typed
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
    // A hold is active (keys are held or being handed over).
    static bool Active();

    // How long a shown target may take to become active, and a hand-over to
    // deliver its next key, before the keys are dropped.
    static constexpr int kTargetWaitMs = 5000;

private:
    unsigned FHold = 0;  // the hold this one began
};
