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
// the X server once that one is done. A key is done once Qt has delivered
// it to its window; under an input method that answers asynchronously
// (IBus, Fcitx), once its answer about the key has come back (a key it
// takes, a dead key, makes no event: it is done then), after the round
// trip to its daemon and no later. Its contract:
// - Kept of Qt's own path: the key is the window system's key, so the input
//   method composes dead keys and accents, shortcuts and the focus widget
//   see it as typed, in the order typed. Qt's modality, a dialog's parent
//   and its stacking are never touched.
// - Input keeps its order: a mouse button pressed or released while keys
//   wait waits behind them, and goes in after them to the window it was
//   made in. A click that a window manager's grab sends on late goes in
//   before the keys typed after it (by the X server's time): the gate learns
//   of each click made over a window of ours as it is made (the X server's
//   raw button presses, which no grab holds), and the keys typed after it
//   wait for it, kMethodWaitMs at most. Text
//   typed before a click on another field or on a button is whole in the
//   field it was typed in.
// - A key that waited goes only to the window it was typed in, while that
//   window has the focus, the focus is on the widget the keys before it
//   left it on, and no modal window blocks it; or else it is dropped (as Qt
//   drops a key for a blocked window), and the drop is logged.
// - A key for a window whose X focus Qt never saw come back goes in as for
//   the active window: Qt takes a dialog as active when it asks for the
//   focus, and when the dialog closes before a busy window manager got to
//   it, no focus event comes for the window behind. Qt is then given that
//   focus event for the window the X server's focus is in (so too when Qt
//   drops its active window while the X server's focus is in one of ours),
//   and the key goes in after it, so its shortcuts run and its dead keys
//   compose.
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
// - No key goes without a word: a key the gate drops, and one that reached
//   Qt and made no event there (the input method took it, or Qt dropped it
//   for a window a modal window blocks), are told in the debug category
//   mervantis.keygate; mervantis.keygate.trace tells what the gate did with
//   every key and button (let in, held, sent again, back, done).
// - A key for a window that has just taken the focus waits, under an input
//   method with a context for each window (Fcitx), until the input method
//   has taken that window's focus (kMethodWaitMs at most), so a dead key
//   typed the moment a window shows composes with the letter after it.
// - Cost: nothing for a key that finds the gate idle (typed at a person's
//   speed, dead keys included: the input method's answer to one comes
//   back long before the next key); one round trip to the X server for each key that waited; the
//   application's events are filtered only while a key is on its way, a
//   hold waits, or such an input method has yet to take a window's focus.
//
// Elsewhere (Wayland, the offscreen platform) there is no gate: a key typed
// for a dialog before it has the focus is lost, as in any Qt program.
#pragma once

#include <cstdint>
#include <functional>

class QAbstractButton;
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
    // How long the keys typed after a click wait for it, and for an input
    // method with a context for each window to take a window's focus.
    static constexpr int kMethodWaitMs = 1000;

private:
    unsigned FHold = 0;  // the hold this one began
};

// TAnswerGuard: a question is answered only by input made after the user
// could have read it.
//
// A key typed on after the one that raised a question (Return after
// Delete, a second Return after a file dialog's) reaches the question a few
// milliseconds after it showed. So for kReadMs after a guarded window took
// the focus (after it showed, if it never takes it), the keys and clicks on
// it that would act are ignored and written with the questions and their
// answers (the messages log, or the default log once the program has set
// one up: in the desktop program its assertions log); only the
// answer that leaves everything as it was (Safe: the question's close
// answer; Escape, a click on it, its Alt key, Space or Return while it has
// the focus) is taken at once. Input the window system stamped within
// kReadMs of the last press before the question showed is held too, however
// late it arrives (an input method or a busy program delivers keys late):
// one comparison per input, no wait. A key held down since before (autorepeat)
// never answers. The default button and the focus stay as they are. What
// the program itself does to the window (a script's answer, an
// accessibility action) is no input and is never held.
//
// Where no one can see the window (the offscreen and minimal platforms of
// the tests) nothing is guarded.
class TAnswerGuard {
public:
    // Guards Window each time it shows. Safe (may be empty, or answer
    // nullptr: every answer waits) names the button that leaves everything
    // as it was; it is asked at each input.
    static void Guard(QWidget* Window, std::function<QAbstractButton*()> Safe);
    // The questions a dialog asks itself (a file dialog's "replace it?"):
    // each message box it makes is guarded, its escape button the safe one.
    static void GuardQuestionsOf(QWidget* Dialog);
    // Input on Window that would act is still ignored.
    static bool Holding(const QWidget* Window);
    // The clock the hold is read by (ms, never going back): the steady
    // clock, or Now (a test's own); nullptr restores the steady clock.
    static void SetClock(int64_t (*Now)());

    // About a second, as browsers hold the buttons of dangerous prompts.
    static constexpr int kReadMs = 1000;
};
