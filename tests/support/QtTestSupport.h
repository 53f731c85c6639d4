// What the widget test suites share: a QApplication on the offscreen platform
// with a pinned screen and Debian's DejaVu fonts, a responder that answers
// modal dialogs so that no test waits for a person, and PNG shots of widgets
// into build/screens/.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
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

// A modal window that nothing closes holds its exec() (the test's or the
// product's) until ctest kills the whole program, and the report then names
// no window. The watchdog looks at the active modal window from whatever
// loop runs: one that has stayed the active modal window for the event
// deadline is reported by class, title and texts, and closed. Once a test
// has given up that way (or a responder's handler failed), every further
// modal window of that test is closed at once and reported, so the test
// ends instead of waiting out a deadline per window.
// It never closes a window before its deadline in a test that has not
// given up, never answers a window (closing is a reject, or a hide for a
// window that refuses), and costs one look at the active modal window
// every 20 ms. One per process, made with the application and gone with it.
class ModalWatchdog : public QObject {
public:
    static ModalWatchdog& Install() {
        static QPointer<ModalWatchdog> watchdog;
        if (!watchdog) watchdog = new ModalWatchdog(QCoreApplication::instance());
        return *watchdog;
    }
    // How long a window may stay the active modal one; the event deadline
    // unless a test of the watchdog itself sets another.
    void SetDeadline(std::chrono::milliseconds Deadline) { FDeadline = Deadline; }
    // The running test has failed where it cannot go on: its modal windows
    // are closed from now on as soon as they show.
    void GiveUp() { FGivenUp = CurrentTest(); }
    bool GaveUp() const { return FGivenUp && FGivenUp == CurrentTest(); }

    // "QMessageBox \"Title\": text, text" for a report.
    static std::string Describe(QWidget* W) {
        std::string text = std::string(W->metaObject()->className()) + " \"" +
                           W->windowTitle().toStdString() + "\"";
        int shown = 0;
        for (QLabel* l : W->findChildren<QLabel*>()) {
            const QString t = l->text().simplified();
            if (t.isEmpty() || !l->isVisible()) continue;
            text += (shown++ ? ", " : ": ") + t.left(120).toStdString();
            if (shown == 3) break;
        }
        return text;
    }
    // Closes a modal window without answering it: a reject, and a window
    // that refuses to close (one busy with its page) is hidden, which ends
    // its exec() too.
    static void Close(QWidget* W) {
        QPointer<QWidget> w(W);
        if (auto* d = qobject_cast<QDialog*>(W))
            d->reject();
        else
            W->close();
        if (w && w->isVisible()) w->hide();
    }

private:
    explicit ModalWatchdog(QObject* Parent) : QObject(Parent) {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Look(); });
        FTimer.start();
    }
    static const ::testing::TestInfo* CurrentTest() {
        return ::testing::UnitTest::GetInstance()->current_test_info();
    }
    void Look() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) {
            FWatched = nullptr;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (w != FWatched) {
            FWatched = w;
            FSince = now;
        }
        if (GaveUp()) {
            ADD_FAILURE() << "the modal window " << Describe(w)
                          << " opened after the test gave up; closed";
        } else if (now - FSince >= FDeadline) {
            ADD_FAILURE() << "the modal window " << Describe(w) << " was still open after "
                          << FDeadline.count()
                          << " ms: no answer closed it; closed, and the test gives up";
            GiveUp();
        } else {
            return;
        }
        FWatched = nullptr;
        Close(w);
    }
    QTimer FTimer;
    QPointer<QWidget> FWatched;
    std::chrono::steady_clock::time_point FSince;
    std::chrono::milliseconds FDeadline = testsupport::kEventDeadline;
    const ::testing::TestInfo* FGivenUp = nullptr;
};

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
    ModalWatchdog::Install();
    return app;
}

// Answers modal dialogs in the order they appear: each handler gets the next
// modal widget once it is shown. Lives as long as the test needs it. An
// answer still queued when the responder goes fails the test at the line
// that queued it: the dialog it was meant for never opened.
// A handler that fails (an ASSERT returns from the handler only) and leaves
// its window open, or that fails fatally, makes the test give up: its window
// is closed at once, and so is every later one of the test (ModalWatchdog),
// instead of the exec() waiting for an answer that will not come. A window
// no handler is queued for, or one its handler left open, is closed by the
// watchdog after the event deadline.
class ModalResponder {
public:
    using Handler = std::function<void(QWidget*)>;
    ModalResponder() {
        ModalWatchdog::Install();
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
        FTimer.start();
    }
    ModalResponder(const ModalResponder&) = delete;
    ModalResponder& operator=(const ModalResponder&) = delete;
    ~ModalResponder() {
        FTimer.stop();
        // Once the test gave up the answers left are its consequence, not
        // more findings.
        if (ModalWatchdog::Install().GaveUp()) return;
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
    static int FailedParts() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!test) return 0;
        int failed = 0;
        for (int i = 0; i < test->result()->total_part_count(); ++i)
            failed += test->result()->GetTestPartResult(i).failed() ? 1 : 0;
        return failed;
    }
    void Poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == FLast || FAnswers.empty() || !w->isVisible()) return;
        ModalWatchdog& watchdog = ModalWatchdog::Install();
        if (watchdog.GaveUp()) return;  // the watchdog closes it
        FLast = w;
        TAnswer answer = std::move(FAnswers.front());
        FAnswers.pop_front();
        ++FAnswered;
        const std::string what = ModalWatchdog::Describe(w);
        const bool fatalBefore = ::testing::Test::HasFatalFailure();
        const int failedBefore = FailedParts();
        QPointer<QWidget> window(w);
        answer.Answer(w);
        const bool leftOpen = window && window->isVisible();
        if ((!fatalBefore && ::testing::Test::HasFatalFailure()) ||
            (leftOpen && FailedParts() > failedBefore)) {
            ADD_FAILURE_AT(answer.Where.file_name(), int(answer.Where.line()))
                << "the handler queued here failed on the modal window " << what
                << (leftOpen ? "; closed" : "") << ", and the test gives up";
            watchdog.GiveUp();
            if (leftOpen) ModalWatchdog::Close(window);
        }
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

// Ends the application as the web engine requires, once the tests are done:
// what was handed to deleteLater (web views and their pages among it) goes
// while the application is still whole, then the application itself, before
// the process's own clean-up. Its end shuts the engine's threads down; left
// to exit(), they still ran while exit() freed what they use (now and then a
// corrupted heap at exit on a busy host).
inline void EndApp() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete QCoreApplication::instance();
}

// The environment of a suite whose tests start the application themselves:
// it ends the application after the last test.
class AppEndEnvironment : public ::testing::Environment {
public:
    void TearDown() override { EndApp(); }
};

#ifdef MV_SCREENS_DIR
// Writes w's picture to build/screens/<name>.png.
inline void SaveScreen(QWidget* w, const QString& name) {
    QDir().mkpath(MV_SCREENS_DIR);
    w->grab().save(QString(MV_SCREENS_DIR) + "/" + name + ".png");
}
#endif

}  // namespace qtsupport
