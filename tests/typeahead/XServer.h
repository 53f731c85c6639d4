// A real X server for one test process: Xvfb on a display it picks itself,
// a window manager (focus and stacking as users have them), the keyboard
// layout a test asks for, and keys typed through the X test extension by
// xdotool, as a keyboard sends them to whichever window has the focus.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/QtTestSupport.h"

namespace xtest {

// Runs the loop until Pred holds (true) or the suite's deadline passes.
inline bool Until(const std::function<bool()>& Pred) {
    QElapsedTimer since;
    since.start();
    while (!Pred()) {
        if (since.elapsed() > testsupport::kEventDeadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Every event the X server made before now has reached the program: a
// round trip on the program's own connection, then its queue emptied.
inline void Settle() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class XServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t self = getpid();
        FXvfb = fork();
        if (FXvfb == 0) {
            testsupport::EndWithParent(self);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execl(MV_XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string display;
        char ch = 0;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
        close(fds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + display).c_str(), 1);
        FOpenbox = fork();
        if (FOpenbox == 0) {
            testsupport::EndWithParent(self);
            execl(MV_OPENBOX, "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(WaitForWindowManager()) << "no window manager came up";
        // The compose tables of the input method follow the character type.
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("QT_IM_MODULE");
        unsetenv("QT_SCALE_FACTOR");
        if (!getenv("XDG_RUNTIME_DIR")) {
            FRuntime = std::make_unique<QTemporaryDir>();
            setenv("XDG_RUNTIME_DIR", FRuntime->path().toUtf8().constData(), 1);
        }
        static int argc = 1;
        static char name[] = "mervantis-typeahead-tests";
        static char* argv[] = {name, nullptr};
        FApp = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        // A dialog whose keys never come would hold its exec() for good.
        qtsupport::ModalWatchdog::Install();
    }
    void TearDown() override {
        delete FApp;
        for (pid_t p : {FOpenbox, FXvfb})
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
    }

private:
    static bool WaitForWindowManager() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        bool up = false;
        if (atom) {
            up = testsupport::WaitFor([&] {
                xcb_get_property_reply_t* r = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
                const bool there = r && xcb_get_property_value_length(r) > 0;
                free(r);
                return there;
            });
            free(atom);
        }
        xcb_disconnect(c);
        return up;
    }
    pid_t FXvfb = -1;
    pid_t FOpenbox = -1;
    std::unique_ptr<QTemporaryDir> FRuntime;
    QApplication* FApp = nullptr;
};

// The keyboard layout of the X server (setxkbmap's layout and variant).
inline bool SetLayout(const QString& Layout, const QString& Variant = {}) {
    QStringList args{"-layout", Layout};
    if (!Variant.isEmpty()) args << "-variant" << Variant;
    return QProcess::execute(MV_SETXKBMAP, args) == 0;
}

// Keys typed by xdotool (keysym names), DelayMs apart, while the loop runs.
class TTypist {
public:
    TTypist(const QStringList& Keys, int DelayMs) {
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        FProcess.start(MV_XDOTOOL, QStringList{"key", "--delay", QString::number(DelayMs)} + Keys);
    }
    ~TTypist() {
        if (FProcess.state() == QProcess::NotRunning ||
            FProcess.waitForFinished(testsupport::kEventDeadlineMs))
            return;
        ADD_FAILURE() << "xdotool still typed after the event deadline";
        FProcess.kill();
        FProcess.waitForFinished(testsupport::kEventDeadlineMs);
    }
    // Waits (without running the loop) until every key is typed: what the
    // program does next comes after them, as after a fast typist's keys.
    bool WaitTyped() {
        // Done already, and seen so by the loop: waitForFinished says false.
        return FProcess.state() == QProcess::NotRunning ||
               FProcess.waitForFinished(testsupport::kEventDeadlineMs);
    }
    bool Typed() const { return FProcess.state() == QProcess::NotRunning; }

private:
    QProcess FProcess;
};

}  // namespace xtest
