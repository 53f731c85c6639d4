// The program's main block: the application object with the program-wide
// exception handler, the start-up in its order (UI hooks, the deprecation
// notice, the shipped data, the core's start-up with the splash and the
// shared forms, the main window), the message loop and the core's
// finalisation.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <string>

#include "desktop/shell/unitMain.h"

// Exceptions that leave an event handler are logged (OnApplicationException)
// and the program goes on; Qt itself cannot carry them through its loop.
class TMervantisApplication : public QApplication {
public:
    TMervantisApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// What notify does around each delivery: an exception is logged and the
// delivery counts as not handled.
bool DeliverCatching(const std::function<bool()>& Deliver);

// The start-up and shutdown around the message loop, usable in-process (tests,
// benchmarks) once a QApplication exists.
class TMainBlock {
public:
    TMainBlock();
    ~TMainBlock();
    TMainBlock(const TMainBlock&) = delete;
    TMainBlock& operator=(const TMainBlock&) = delete;

    // Runs the start-up up to the shown main window. -1 when the program goes
    // on into the message loop, else the exit code to end with (0 when the
    // user chose Brevanto, non-zero when the start failed).
    int Start();
    // Closes the main window if open and runs the core's finalisation.
    void Finish();
    // The main window once Start made it (owned here).
    TfrmMain* frmMain() const { return FMain.get(); }
    // The last message the start-up showed (for the failure line on stderr).
    const std::string& LastMessage() const { return FLastMessage; }
    // Show the deprecation notice (the program always does; tests may not).
    bool ShowNotice = true;
    // Given to the main window before it shows (tests keep the browser shut).
    std::function<bool(const std::string& Target)> OpenURL;
    // Milliseconds from the core's start-up returning to the first paint,
    // and of the core's start-up itself (filled by Start and the paint).
    double CoreStartupMs = 0, FirstPaintMs = -1;

private:
    void InstallHooks();
    // Puts the tabs' frames, the preferences, the about window and the bug
    // report into the main window.
    void PlugIn();
    std::unique_ptr<TfrmMain> FMain;
    std::string FLastMessage;
    bool FCoreStarted = false;
};

// The whole program: what main() runs.
int MervantisMain(int argc, char** argv);
