// What the widget test suites share: a QApplication on the offscreen platform
// with a pinned screen and Debian's DejaVu fonts, a responder that answers
// modal dialogs so that no test waits for a person, and PNG shots of widgets
// into build/screens/.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <source_location>
#include <string>

#include "tests/support/Deadline.h"

namespace qtsupport {

// clang 14 over libstdc++ 12 (the lock check runs clang on the tests) has no
// std::source_location; there an unused answer is reported without its line.
#ifdef __cpp_lib_source_location
using TSourcePlace = std::source_location;
#else
struct TSourcePlace {
    static TSourcePlace current() { return {}; }
    const char* file_name() const { return "(line unknown)"; }
    unsigned line() const { return 0; }
};
#endif

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// Starts the application once per process (call from the main thread).
inline QApplication* StartOffscreenApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return app;
    // One screen file for every test process: written beside and renamed
    // into place, so a process never reads a half-written one.
    const QString config = QDir::temp().filePath(
        QString("mv-offscreen-%1x%2.json").arg(kScreenWidth).arg(kScreenHeight));
    if (!QFile::exists(config)) {
        const QString part = config + QString(".%1").arg(QCoreApplication::applicationPid());
        QFile f(part);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QString("{\"screens\":[{\"name\":\"Screen1\",\"x\":0,\"y\":0,\"width\":%1,"
                            "\"height\":%2,\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}")
                        .arg(kScreenWidth)
                        .arg(kScreenHeight)
                        .toUtf8());
            f.close();
            std::rename(part.toUtf8().constData(), config.toUtf8().constData());
        }
    }
    // Qt reads the platform's arguments as Latin-1 and splits them at every
    // ':', so below a TMPDIR such as /tmp/Jürgen (or one with a colon) the
    // plugin would not find the file and end the process. It gets the file
    // by a name that is ASCII whatever the real path: this process's own
    // descriptor of it, open until the application has read it.
    const int screenFile = ::open(config.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    const std::string platform =
        "offscreen:configfile=" +
        (screenFile >= 0 ? "/proc/self/fd/" + std::to_string(screenFile) : config.toStdString());
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    unsetenv("QT_SCALE_FACTOR");
    if (!getenv("XDG_RUNTIME_DIR")) {
        // Qt wants a private runtime folder; a test run makes its own.
        const QString runtime = QDir::temp().filePath(QString("mv-runtime-%1").arg(getuid()));
        QDir().mkpath(runtime);
        QFile::setPermissions(
            runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
    }
    static int argc = 1;
    static char name[] = "mervantis-tests";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    if (screenFile >= 0) {
        ::close(screenFile);
        // Programs a test starts (the web engine's helpers among them) would
        // meet a descriptor they do not have: they get the plain platform.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication::setStyle("Fusion");
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    QApplication::setFont(font);
    return app;
}

// Answers modal dialogs in the order they appear: each handler gets the next
// modal widget once it is shown. Lives as long as the test needs it. An
// answer still queued when the responder goes fails the test at the line
// that queued it: the dialog it was meant for never opened.
class ModalResponder {
public:
    using Handler = std::function<void(QWidget*)>;
    ModalResponder() {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    ModalResponder(const ModalResponder&) = delete;
    ModalResponder& operator=(const ModalResponder&) = delete;
    ~ModalResponder() {
        FTimer.stop();
        for (const TAnswer& a : FAnswers)
            ADD_FAILURE_AT(a.Where.file_name(), int(a.Where.line()))
                << "no dialog took the answer queued here";
    }
    void Then(Handler h, TSourcePlace where = TSourcePlace::current()) {
        FAnswers.push_back({std::move(h), where});
    }
    int Answered() const { return FAnswered; }

private:
    struct TAnswer {
        Handler Answer;
        TSourcePlace Where;
    };
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == FLast || FAnswers.empty() || !w->isVisible()) return;
        FLast = w;
        Handler h = std::move(FAnswers.front().Answer);
        FAnswers.pop_front();
        ++FAnswered;
        h(w);
    }
    QTimer FTimer;
    std::deque<TAnswer> FAnswers;
    QPointer<QWidget> FLast;
    int FAnswered = 0;
};

// Runs the event loop until pred holds or ms have passed; true when it held.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = testsupport::kEventDeadlineMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

#ifdef MV_SCREENS_DIR
// Writes w's picture to build/screens/<name>.png.
inline void SaveScreen(QWidget* w, const QString& name) {
    QDir().mkpath(MV_SCREENS_DIR);
    w->grab().save(QString(MV_SCREENS_DIR) + "/" + name + ".png");
}
#endif

}  // namespace qtsupport
