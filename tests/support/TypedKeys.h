// Keys typed as the window system sends them: each press and release goes to
// the window named, whichever window has the focus (a fast typist's keys
// reach the window that had it before a new one took it).
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "tests/support/Deadline.h"

namespace qtsupport {

// Types Keys into Window: '\b' is Backspace, '\x1b' Escape, '\r' Return.
inline void TypeInto(QWindow* Window, const QString& Keys) {
    for (const QChar c : Keys) {
        const int key = c == '\b'     ? Qt::Key_Backspace
                        : c == '\x1b' ? Qt::Key_Escape
                        : c == '\r'   ? Qt::Key_Return
                                      : int(c.toUpper().unicode());
        const QString text = c == '\b' || c == '\x1b' ? QString() : QString(c);
        if (!qt_sendShortcutOverrideEvent(Window, 0, key, {}, text, false, 1))
            qt_handleKeyEvent(Window, QEvent::KeyPress, key, {}, text);
        qt_handleKeyEvent(Window, QEvent::KeyRelease, key, {}, text);
    }
}

// The fast typist at a dialog: as soon as a modal dialog Is accepts has the
// focus, Keys are typed into it. (Keys typed before that, to the window that
// had the focus, are held for it only under X11: the typed-ahead tests
// run in an X server of their own.) Then Done, if given, is asked until it
// says the dialog has what it should (and has answered it); keys that never
// reach the dialog leave it open, and it is closed after the suite's
// deadline with GaveUp set. Any other modal dialog is counted in Others and
// rejected.
class TTypistAtDialog : public QObject {
public:
    using TCheck = std::function<bool(QWidget*)>;
    TTypistAtDialog(QString Keys, TCheck Is, TCheck Done = {})
        : FKeys(std::move(Keys)), FIs(std::move(Is)), FDone(std::move(Done)) {
        qApp->installEventFilter(this);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    }
    ~TTypistAtDialog() override { qApp->removeEventFilter(this); }
    int Seen = 0;  // dialogs shown
    int Others = 0;
    bool GaveUp = false;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        auto* w = qobject_cast<QWidget*>(Watched);
        if (Event->type() != QEvent::Show || !w || !w->isWindow() ||
            !w->testAttribute(Qt::WA_ShowModal))
            return false;
        if (!FIs(w)) {
            ++Others;
            if (auto* d = qobject_cast<QDialog*>(w))
                QTimer::singleShot(0, d, [d] { d->QDialog::done(QDialog::Rejected); });
        } else if (Seen++ == 0) {
            FDialog = w;
            FSince.start();
            FTimer.start(5);
        }
        return false;
    }

private:
    void Poll() {
        QWidget* w = FDialog;
        if (w && !FTyped && w->windowHandle() &&
            QGuiApplication::focusWindow() == w->windowHandle()) {
            FTyped = true;
            TypeInto(w->windowHandle(), FKeys);
            return;
        }
        if (!w || !w->isVisible()) {
            FTimer.stop();
        } else if (FDone && FDone(w)) {
            FTimer.stop();
        } else if (FSince.elapsed() > testsupport::kEventDeadlineMs) {
            FTimer.stop();
            GaveUp = true;
            if (auto* d = qobject_cast<QDialog*>(w))
                d->QDialog::done(QDialog::Rejected);
            else
                w->close();
        }
    }
    bool FTyped = false;
    QString FKeys;
    TCheck FIs, FDone;
    QPointer<QWidget> FDialog;
    QTimer FTimer;
    QElapsedTimer FSince;
};

}  // namespace qtsupport
