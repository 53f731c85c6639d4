// Keys typed on while a command brings up its dialog: in a real X server,
// typed as a keyboard sends them to whichever window has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusAbstractInterface>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>

#include "base/controls/TBYDialogs.h"
#include "base/controls/unitAppBusy.h"
#include "base/controls/unitTypeAhead.h"
#include "tests/typeahead/XServer.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new xtest::XServerEnvironment);

using xtest::Settle;
using xtest::TTypist;
using xtest::Until;

// A dialog with one field and OK/Cancel, Return accepting it.
class TFieldDialog : public QDialog {
public:
    explicit TFieldDialog(QWidget* Parent, bool Welcome = true, bool FocusField = true)
        : QDialog(Parent) {
        if (Welcome) TTypeAhead::Welcome(this);
        setWindowTitle("Field");
        auto* layout = new QVBoxLayout(this);
        Field = new QLineEdit(this);
        layout->addWidget(Field);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        if (FocusField) Field->setFocus();
    }
    QLineEdit* Field;
    std::function<void()> OnEscape;  // instead of closing

    void reject() override {
        if (OnEscape) return OnEscape();
        QDialog::reject();
    }
};

// The window the user types in: a field, and the command keys.
class TOpener : public QWidget {
public:
    TOpener() {
        setWindowTitle("Opener");
        auto* layout = new QVBoxLayout(this);
        Field = new QLineEdit(this);
        layout->addWidget(Field);
        Field->installEventFilter(this);
        resize(400, 200);
    }
    // Key runs Command while it is held down, as a shortcut of this window.
    void Bind(Qt::Key Key, std::function<void()> Command) {
        auto* s = new QShortcut(QKeySequence(Key), this);
        connect(s, &QShortcut::activated, this, [Command] { Command(); });
    }
    void ShowActive() {
        ASSERT_TRUE(xtest::ShowActive(this)) << "the window never got the focus\n"
                                             << xtest::KeyTrace();
        Field->setFocus();
    }
    QLineEdit* Field;
    int Returns = 0;  // Return or Enter pressed in the field

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(Event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) ++Returns;
        }
        return false;
    }
};

// Waits for every key typed to have gone where it goes: the typist done,
// its keys read, the hold over.
void SettleTyping(TTypist& Typist) {
    ASSERT_TRUE(Until([&] { return Typist.Typed(); }));
    Settle();
    ASSERT_TRUE(Until([] { return !TTypeAhead::Active(); }));
    Settle();
}

QMessageBox* ShownQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

TTBYDialog* ShownMessage() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = dynamic_cast<TTBYDialog*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The clock the question guard reads while one lives: the test's own.
struct TTestClock {
    static inline int64_t Ms = 0;
    TTestClock() {
        TAnswerGuard::SetClock([] { return Ms; });
    }
    ~TTestClock() { TAnswerGuard::SetClock(nullptr); }
    TTestClock(const TTestClock&) = delete;
    TTestClock& operator=(const TTestClock&) = delete;
};

// The key presses the X server sent the program while one lives, as typed
// (not those the gate sent itself again): how many, the X server's time of
// the last, and how long ago it came by the program's clock.
struct TPresses : QAbstractNativeEventFilter {
    TPresses() { qApp->installNativeEventFilter(this); }
    ~TPresses() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        auto* e = static_cast<xcb_key_press_event_t*>(Message);
        if (Type == "xcb_generic_event_t" && e->response_type == XCB_KEY_PRESS) {
            ++Count;
            LastTime = e->time;
            Since.start();
        }
        return false;
    }
    int Count = 0;
    uint32_t LastTime = 0;
    QElapsedTimer Since;
};

class TypeAhead : public ::testing::Test {
protected:
    void SetUp() override {
        xtest::TKeyTrace::Instance().Clear();
        ASSERT_TRUE(xtest::SetLayout("us"));
        FOpener = std::make_unique<TOpener>();
        FOpener->ShowActive();
    }
    void TearDown() override {
        Settle();
        // What reached the program after the test had failed (a key that
        // came late); MV_TYPEAHEAD_TRACE=1 shows every test's trace.
        if (HasFailure()) std::cout << xtest::TKeyTrace::Instance().Later() << std::endl;
        if (qEnvironmentVariableIsSet("MV_TYPEAHEAD_TRACE"))
            std::cout << xtest::KeyTrace() << std::endl;
        FOpener.reset();
    }
    std::unique_ptr<TOpener> FOpener;
};

// Text typed on after the key that opens the dialog arrives in it as typed,
// composed by the input method (dead keys), in order, at a fast typist's
// speed and a person's, in the layouts users have.
TEST_F(TypeAhead, TextArrivesInTheDialogAsTyped) {
    struct TCase {
        const char* Layout;
        const char* Variant;
        QStringList Keys;
        QString Text;
    };
    const TCase cases[] = {
        {"us", "", {"shift+k", "e", "s", "t", "r", "e", "l"}, "Kestrel"},
        {"fr", "", {"shift+c", "r", "dead_circumflex", "e", "p", "e"}, QString::fromUtf8("Crêpe")},
        {"us", "intl", {"dead_acute", "e", "x", "dead_diaeresis", "o"}, QString::fromUtf8("éxö")},
        {"de", "", {"shift+m", "dead_circumflex", "a", "n", "g", "e"}, QString::fromUtf8("Mânge")},
    };
    for (const TCase& c : cases)
        for (const int delay : {0, 60}) {
            SCOPED_TRACE(c.Text.toStdString() + " typed " + std::to_string(delay) + " ms a key");
            ASSERT_TRUE(xtest::SetLayout(c.Layout, c.Variant));
            xtest::TKeyTrace::Instance().Note("case " + c.Text + " " + QString::number(delay));
            QString got, sofar;
            int opened = 0;
            FOpener->Bind(Qt::Key_F2, [&] {
                const TTypeAhead typeAhead;
                ++opened;
                TFieldDialog dlg(FOpener.get());
                QTimer::singleShot(0, &dlg, [&] {
                    // Accepted once the whole text is in.
                    auto* poll = new QTimer(&dlg);
                    QObject::connect(poll, &QTimer::timeout, &dlg, [&] {
                        sofar = dlg.Field->text();
                        if (sofar.size() >= c.Text.size()) dlg.accept();
                    });
                    poll->start(5);
                });
                dlg.exec();
                got = dlg.Field->text();
            });
            TTypist typist(QStringList{"F2"} + c.Keys, delay);
            ASSERT_TRUE(Until([&] { return opened == 1 && !got.isEmpty(); }))
                << "opened " << opened << " times, holding \"" << sofar.toStdString() << "\"\n"
                << "behind it: \"" << FOpener->Field->text().toStdString() << "\"\n"
                << xtest::KeyTrace();
            SettleTyping(typist);
            EXPECT_EQ(got, c.Text) << xtest::KeyTrace();
            EXPECT_EQ(FOpener->Field->text(), "") << "a key reached the window behind";
            delete FOpener->findChild<QShortcut*>();
            // The next keys are typed at once: the window they are for must
            // have the focus back from the closed dialog first, which a busy
            // window manager gives it late.
            FOpener->ShowActive();
        }
}

// A path typed into a file dialog, whose name box shows its completer's
// list as the first letter comes: the list takes the keys for the box, with
// the dialog opened by a command typed ahead of and once it is up.
TEST_F(TypeAhead, AFileDialogsCompleterListTakesTheKeysForItsBox) {
    const QStringList path{"slash", "t", "m", "p", "slash", "x", "y", "z", "Return"};
    for (const bool ahead : {true, false})
        for (const int delay : {0, 60}) {
            SCOPED_TRACE(std::string(ahead ? "typed ahead" : "typed into the dialog") + ", " +
                         std::to_string(delay) + " ms a key");
            xtest::TKeyTrace::Instance().Clear();
            QStringList chosen;
            bool done = false;
            std::unique_ptr<TTypist> typist;
            FOpener->Bind(Qt::Key_F2, [&] {
                const TTypeAhead typeAhead;
                QFileDialog dlg(FOpener.get(), "Enter user info archive", "/");
                TTypeAhead::Welcome(&dlg);
                dlg.setAcceptMode(QFileDialog::AcceptSave);
                dlg.setOption(QFileDialog::DontUseNativeDialog);
                if (!ahead)
                    QTimer::singleShot(0, &dlg, [&] {
                        if (Until([&] { return QApplication::activeWindow() == &dlg; }))
                            typist = std::make_unique<TTypist>(path, delay);
                        else
                            dlg.reject();
                    });
                // Every key gone where it goes and the dialog still open: the
                // Return never reached it.
                QTimer look;
                QObject::connect(&look, &QTimer::timeout, &dlg, [&] {
                    if (!typist || !typist->Typed() || TTypeAhead::Active()) return;
                    look.stop();
                    SettleTyping(*typist);
                    if (dlg.isVisible()) dlg.reject();
                });
                look.start(5);
                if (dlg.exec() == QDialog::Accepted) chosen = dlg.selectedFiles();
                done = true;
            });
            typist = std::make_unique<TTypist>(ahead ? QStringList{"F2"} + path : QStringList{"F2"},
                                               delay);
            ASSERT_TRUE(Until([&] { return done; }));
            SettleTyping(*typist);
            EXPECT_EQ(chosen, QStringList{"/tmp/xyz"}) << xtest::KeyTrace();
            EXPECT_EQ(FOpener->Field->text(), "");
            delete FOpener->findChild<QShortcut*>();
            FOpener->ShowActive();
        }
}

// A key typed before a question, message or confirmation showed never
// answers it, nor reaches the window behind.
TEST_F(TypeAhead, NeverAnswersAQuestionShownAfterTheKey) {
    struct TRoute {
        const char* Name;
        QStringList Keys;
        // The command; Typed waits until every key is typed.
        std::function<void(QWidget* Opener, const std::function<void()>& Typed)> Run;
        QString Field;                       // what the intended dialog ends with, if one opens
        QMessageBox::StandardButton Answer;  // the user's, once the question is read
    };
    QString field;
    const TRoute routes[] = {
        {"a file dialog, then an overwrite question",
         {"F2", "a", "b", "Return", "Return"},
         [&](QWidget* opener, const std::function<void()>& typed) {
             TFieldDialog dlg(opener);
             typed();
             if (dlg.exec() != QDialog::Accepted) return;
             field = dlg.Field->text();
             QMessageBox::question(opener, "Restore", "Override old info?");
         },
         "ab",
         QMessageBox::No},
        {"a delete confirmation first",
         {"F2", "Return"},
         [](QWidget* opener, const std::function<void()>& typed) {
             typed();
             QMessageBox::question(opener, "Delete", "Delete the company?");
         },
         "",
         QMessageBox::No},
        {"a warning before the editor (its default button pressed by Space or Return)",
         {"F2", "c", "o", "o", "l", "space", "Return"},
         [&](QWidget* opener, const std::function<void()>& typed) {
             typed();
             QMessageBox box(QMessageBox::Warning, "Warning", "This is a SAMPLE company profile!",
                             QMessageBox::Retry | QMessageBox::Close, opener);
             box.setDefaultButton(QMessageBox::Retry);
             if (box.exec() != QMessageBox::Close) return;
             TFieldDialog dlg(opener);
             QTimer::singleShot(0, &dlg, [&] { dlg.reject(); });
             dlg.exec();
             field = dlg.Field->text();
         },
         "",
         QMessageBox::Close},
        {"a question raised by a key typed ahead (Escape: save changes?)",
         {"F2", "shift+z", "q", "Escape", "Return"},
         [&](QWidget* opener, const std::function<void()>& typed) {
             TFieldDialog dlg(opener);
             dlg.OnEscape = [&] {
                 field = dlg.Field->text();
                 if (QMessageBox::question(&dlg, "Editor", "Save changes?") != QMessageBox::Yes)
                     dlg.done(QDialog::Rejected);
             };
             typed();
             dlg.exec();
         },
         "Zq",
         QMessageBox::No},
    };
    for (const TRoute& r : routes)
        for (const int delay : {0, 5}) {
            SCOPED_TRACE(std::string(r.Name) + ", " + std::to_string(delay) + " ms a key");
            field.clear();
            bool done = false;
            int waited = -1;  // the question was open once every key had gone
            std::unique_ptr<TTypist> typist;
            // The question runs a loop of its own: it is looked at from there.
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, [&] {
                QPointer<QMessageBox> box = ShownQuestion();
                if (!box || !typist->Typed()) return;
                look.stop();
                SettleTyping(*typist);
                waited = box && box->isVisible();
                // The user reads it and answers.
                if (box) box->done(r.Answer);
            });
            FOpener->Bind(Qt::Key_F2, [&] {
                const TTypeAhead typeAhead;
                r.Run(FOpener.get(), [&] { ASSERT_TRUE(typist->WaitTyped()); });
                done = true;
            });
            typist = std::make_unique<TTypist>(r.Keys, delay);
            look.start(5);
            ASSERT_TRUE(Until([&] { return done; })) << xtest::KeyTrace();
            EXPECT_EQ(waited, 1) << "a typed key answered the question\n" << xtest::KeyTrace();
            EXPECT_EQ(field, r.Field) << xtest::KeyTrace();
            EXPECT_EQ(FOpener->Returns, 0)
                << "a key typed for the dialog reached the window behind";
            EXPECT_EQ(FOpener->Field->text(), "");
            delete FOpener->findChild<QShortcut*>();
            FOpener->ShowActive();
        }
}

// The keys go in once the dialog has the focus: the letters reach the field
// Qt focuses, and a Return after them accepts the dialog with them.
TEST_F(TypeAhead, DialogThatFocusesNoFieldItselfGetsTheLetters) {
    for (const int delay : {0, 60}) {
        SCOPED_TRACE(std::to_string(delay) + " ms a key");
        QString got;
        int result = -1;
        std::unique_ptr<TTypist> typist;
        FOpener->Bind(Qt::Key_F2, [&] {
            const TTypeAhead typeAhead;
            TFieldDialog dlg(FOpener.get(), true, false);
            if (delay == 0) {
                ASSERT_TRUE(typist->WaitTyped());
            }
            result = dlg.exec();
            got = dlg.Field->text();
        });
        typist = std::make_unique<TTypist>(QStringList{"F2", "a", "b", "c", "Return"}, delay);
        ASSERT_TRUE(Until([&] { return result != -1; }));
        SettleTyping(*typist);
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(got, "abc");
        delete FOpener->findChild<QShortcut*>();
        // The next keys are typed at once: the window they are for must have
        // the focus back from the closed dialog first, which a busy window
        // manager gives it late.
        FOpener->ShowActive();
    }
}

// A dialog that closes before a busy window manager got to give it the
// focus: Qt took it as active when it asked for that, the X server's focus
// never left the window behind, and no focus event comes. The keys typed
// next still run that window's commands and compose its accents.
TEST_F(TypeAhead, KeysAfterADialogTheWindowManagerNeverFocusedRunCommands) {
    auto* opener = FOpener->windowHandle();
    // The window manager stops (a busy machine) while the X server's focus
    // goes back to the window behind; the dialog asks for the focus once
    // more, which Qt takes as given, and closes before the window manager
    // runs again.
    auto dlg = std::make_unique<TFieldDialog>(FOpener.get(), false);
    ASSERT_TRUE(xtest::ShowActive(dlg.get()));
    xtest::XServerEnvironment::PauseWindowManager(true);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(FOpener->winId()),
                        XCB_CURRENT_TIME);
    const bool back = Until([&] { return QGuiApplication::focusWindow() == opener; });
    dlg->activateWindow();
    const bool tookIt =
        back && Until([&] { return QGuiApplication::focusWindow() == dlg->windowHandle(); });
    dlg.reset();
    xtest::XServerEnvironment::PauseWindowManager(false);
    ASSERT_TRUE(tookIt) << "Qt did not take the dialog as active\n" << xtest::KeyTrace();
    ASSERT_EQ(xtest::XFocus(), xcb_window_t(FOpener->winId()));
    ASSERT_TRUE(xtest::SetLayout("fr"));
    QString got;
    FOpener->Bind(Qt::Key_F2, [&] {
        const TTypeAhead typeAhead;
        TFieldDialog typed(FOpener.get());
        QTimer::singleShot(0, &typed, [&] {
            auto* poll = new QTimer(&typed);
            QObject::connect(poll, &QTimer::timeout, &typed, [&] {
                if (typed.Field->text().size() >= 5) typed.accept();
            });
            poll->start(5);
        });
        typed.exec();
        got = typed.Field->text();
    });
    TTypist typist({"F2", "shift+c", "r", "dead_circumflex", "e", "p", "e"}, 0);
    ASSERT_TRUE(Until([&] { return !got.isEmpty(); }))
        << "behind it: \"" << FOpener->Field->text().toStdString() << "\"\n"
        << xtest::KeyTrace();
    SettleTyping(typist);
    EXPECT_EQ(got, QString::fromUtf8("Crêpe")) << xtest::KeyTrace();
    EXPECT_EQ(FOpener->Field->text(), "");
    delete FOpener->findChild<QShortcut*>();
}

// A dialog shown with open(), after a command whose hold has ended before
// the dialog's first turn, and a window made after the hold: Qt's modality
// and stacking are the dialog's own, the keys reach it alone, and a command
// key typed ahead does not run its command again inside the first.
TEST_F(TypeAhead, OpenedDialogKeepsItsModalityAndTakesTheKeysAlone) {
    int runs = 0;
    QPointer<TFieldDialog> dlg;
    std::unique_ptr<QWidget> other;
    std::unique_ptr<TTypist> typist;
    FOpener->Bind(Qt::Key_F2, [&] {
        const TTypeAhead typeAhead;
        ++runs;
        other = std::make_unique<QWidget>();
        other->setWindowTitle("Other");
        auto* otherField = new QLineEdit(other.get());
        otherField->setObjectName("otherField");
        other->show();
        ASSERT_TRUE(typist->WaitTyped());
        dlg = new TFieldDialog(FOpener.get());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
        EXPECT_EQ(dlg->windowHandle()->transientParent(), FOpener->windowHandle());
    });
    typist = std::make_unique<TTypist>(QStringList{"F2", "F2", "x", "y"}, 0);
    ASSERT_TRUE(Until([&] { return dlg && dlg->Field->text() == "xy"; }));
    SettleTyping(*typist);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dlg->Field->text(), "xy");
    EXPECT_EQ(other->findChild<QLineEdit*>("otherField")->text(), "");
    EXPECT_EQ(FOpener->Field->text(), "");
    EXPECT_EQ(QGuiApplication::modalWindow(), dlg->windowHandle());
    EXPECT_EQ(dlg->windowHandle()->transientParent(), FOpener->windowHandle());
    dlg->close();
}

// A command that opens nothing gives the keys back to the window they were
// typed in.
TEST_F(TypeAhead, KeysGoBackWhereTypedWhenNoDialogOpens) {
    std::unique_ptr<TTypist> typist;
    bool ran = false;
    FOpener->Bind(Qt::Key_F2, [&] {
        const TTypeAhead typeAhead;
        ASSERT_TRUE(typist->WaitTyped());
        ran = true;
    });
    typist = std::make_unique<TTypist>(QStringList{"F2", "a", "b"}, 0);
    ASSERT_TRUE(Until([&] { return ran; }));
    SettleTyping(*typist);
    EXPECT_EQ(FOpener->Field->text(), "ab");
}

// A burst typed into an open field, with no command, arrives whole and in
// order, accents composed, however the keys queue on their way.
TEST_F(TypeAhead, ABurstInAnOpenFieldArrivesAsTyped) {
    ASSERT_TRUE(xtest::SetLayout("fr"));
    QStringList keys;
    QString text;
    for (int i = 0; i < 12; ++i) {
        keys << "shift+c"
             << "r"
             << "dead_circumflex"
             << "e"
             << "p"
             << "e"
             << "space";
        text += QString::fromUtf8("Crêpe ");
    }
    TTypist typist(keys, 0);
    ASSERT_TRUE(Until([&] { return FOpener->Field->text().size() >= text.size(); }));
    SettleTyping(typist);
    EXPECT_EQ(FOpener->Field->text(), text);
}

// A word typed the moment a window takes the focus arrives composed, in a
// new window and in one the focus comes back to: an input method with a
// context for each window (Fcitx) takes a window's focus a round trip
// after it, and a dead key that came first was taken without it, so the
// letter after it came plain ("Crepe").
TEST_F(TypeAhead, AWordTypedAsAWindowTakesTheFocusArrivesComposed) {
    ASSERT_TRUE(xtest::SetLayout("fr"));
    const QStringList keys{"shift+c", "r", "dead_circumflex", "e", "p", "e"};
    const QString word = QString::fromUtf8("Crêpe");
    TOpener other;
    other.setWindowTitle("Other");
    struct TCase {
        const char* Name;
        TOpener* Window;
    };
    const TCase cases[] = {{"a new window", &other},
                           {"the window the focus comes back to", FOpener.get()}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Window == FOpener.get()) other.hide();
        c.Window->ShowActive();
        TTypist typist(keys, 0);
        ASSERT_TRUE(Until([&] { return c.Window->Field->text().size() >= word.size(); }));
        SettleTyping(typist);
        EXPECT_EQ(c.Window->Field->text(), word);
    }
}

// A list of companies, the focus on its row: Delete runs Command.
class TCompanies : public QWidget {
public:
    explicit TCompanies(std::function<void(QWidget*)> Command) {
        setWindowTitle("Companies and Products");
        auto* layout = new QVBoxLayout(this);
        List = new QListWidget(this);
        List->addItem("Kestrel Works");
        List->setCurrentRow(0);
        layout->addWidget(List);
        auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), this);
        connect(del, &QShortcut::activated, this, [this, Command] { Command(this); });
        resize(400, 200);
        EXPECT_TRUE(xtest::ShowActive(this)) << "the list never got the focus";
        List->setFocus();
    }
    QListWidget* List;
};

// A key typed on after the one that raised a question, before the user
// could have read it, answers nothing but "leave it as it is": the
// question waits. Delete on a company row, then Return, Space or the Yes
// button's Alt key a moment after. Escape and No's Alt key, typed as soon
// as the question has the focus, are taken at once. (Typed a fixed time
// after Delete, they may come before the question shows on a busy
// machine: they are dropped then, as every key typed before it.)
TEST_F(TypeAhead, AQuestionWaitsUntilItCouldBeRead) {
    struct TCase {
        const char* Key;
        int DelayMs;    // after Delete; for an answer, after the question took the focus
        bool Answered;  // No, at once
    };
    const TCase cases[] = {
        {"Return", 15, false}, {"Return", 40, false}, {"Return", 120, false}, {"space", 15, false},
        {"space", 40, false},  {"space", 120, false}, {"alt+y", 15, false},   {"alt+y", 40, false},
        {"alt+y", 120, false}, {"alt+n", 0, true},    {"Escape", 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("Delete, then ") + c.Key +
                     (c.Answered ? std::string(" as the question takes the focus")
                                 : " " + std::to_string(c.DelayMs) + " ms after"));
        xtest::TKeyTrace::Instance().Clear();
        int answers = 0;
        bool deleted = false;
        TCompanies companies([&](QWidget* list) {
            const TTypeAhead typeAhead;
            deleted = TBYShowConfirm(list,
                                     "All company products, passwords, version info etc. will be "
                                     "deleted as well.\r\nDelete the company?",
                                     "Yes", "No", false);
            ++answers;
        });
        std::unique_ptr<TTypist> answer;
        TTypist typist(c.Answered ? QStringList{"Delete"} : QStringList{"Delete", c.Key},
                       c.DelayMs);
        // The question runs a loop of its own: it is looked at from there,
        // once every key has gone where it goes.
        int waited = -1;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (c.Answered && !answer) {
                // Active for Qt, the X server and the window manager alike:
                // a window manager still busy with it may move the focus to
                // a window of its own for a moment, and a key typed then is
                // its own.
                TTBYDialog* box = ShownMessage();
                const auto id = box ? xcb_window_t(box->winId()) : xcb_window_t(XCB_NONE);
                if (!box || !box->isActiveWindow() || xtest::XFocus() != id ||
                    xtest::NetActiveWindow() != id)
                    return;
                answer = std::make_unique<TTypist>(QStringList{c.Key}, 0);
            }
            TTypist& last = answer ? *answer : typist;
            if (!typist.Typed() || !last.Typed() || (!answers && !ShownMessage())) return;
            look.stop();
            SettleTyping(typist);
            SettleTyping(last);
            QPointer<TTBYDialog> box = ShownMessage();
            // A button a key pressed answers once its press has shown.
            const bool pressed =
                box && std::any_of(box->Buttons().begin(), box->Buttons().end(),
                                   [](const QAbstractButton* b) { return b->isDown(); });
            waited = box && !pressed;
            if (waited) box->reject();  // the user reads it, and keeps the company
        });
        look.start(5);
        ASSERT_TRUE(Until([&] { return answers == 1 && waited != -1; })) << xtest::KeyTrace();
        if (c.Answered)
            EXPECT_EQ(waited, 0) << "the question was not answered\n" << xtest::KeyTrace();
        else
            EXPECT_EQ(waited, 1) << "a key typed before the question could be read answered it\n"
                                 << xtest::KeyTrace();
        EXPECT_FALSE(deleted) << xtest::KeyTrace();
    }
}

// A key typed while the question is up in the program but not yet on the
// screen (a busy window manager has not mapped it, nor given it the focus)
// goes to the window the question blocks: it answers nothing, and is told,
// never lost without a word.
TEST_F(TypeAhead, AKeyTypedBeforeTheQuestionHasTheFocusIsTold) {
    struct TCase {
        const char* Key;
        uint8_t Keycode;   // of the key that would answer, in the US layout
        const char* Name;  // as Qt names it
    };
    const TCase cases[] = {
        {"Return", 36, "Return"}, {"space", 65, "Space"}, {"alt+y", 29, "Alt+Y"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("Delete, then ") + c.Key + " before the question is mapped");
        xtest::TKeyTrace::Instance().Clear();
        bool deleted = false;
        int answers = 0;
        TCompanies companies([&](QWidget* list) {
            const TTypeAhead typeAhead;
            xtest::XServerEnvironment::PauseWindowManager(true);
            deleted = TBYShowConfirm(list, "Delete the company?", "Yes", "No", false);
            ++answers;
        });
        TTypist typist({"Delete"}, 0);
        std::unique_ptr<TTypist> answer;
        int waited = -1;
        bool told = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            TTBYDialog* box = ShownMessage();
            if (!box || !typist.Typed()) return;
            if (!answer) {
                answer = std::make_unique<TTypist>(QStringList{c.Key}, 0);
                return;
            }
            if (!answer->Typed()) return;
            look.stop();
            SettleTyping(typist);
            SettleTyping(*answer);
            told = xtest::TKeyTrace::Instance().Told(c.Keycode, c.Name);
            const bool pressed = std::any_of(box->Buttons().begin(), box->Buttons().end(),
                                             [](const QAbstractButton* b) { return b->isDown(); });
            waited = box->isVisible() && !pressed;
            xtest::XServerEnvironment::PauseWindowManager(false);
            if (waited) box->reject();
        });
        look.start(5);
        const bool done = Until([&] { return answers == 1; });
        xtest::XServerEnvironment::PauseWindowManager(false);
        ASSERT_TRUE(done) << xtest::KeyTrace();
        EXPECT_EQ(waited, 1) << "the key answered the question\n" << xtest::KeyTrace();
        EXPECT_TRUE(told) << "the key went without a word\n" << xtest::KeyTrace();
        EXPECT_FALSE(deleted);
    }
}

// Once the user could have read the question, Return answers it with its
// default button, and a click on Yes answers Yes: by the test's own clock,
// a second after the question took the focus, and by the X server's, a
// second after Delete.
TEST_F(TypeAhead, AQuestionReadIsAnsweredAsTyped) {
    const TTestClock clock;
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "a click on Yes" : "Return");
        TTestClock::Ms = 0;
        int answers = 0;
        bool yes = false;
        TCompanies companies([&](QWidget* list) {
            const TTypeAhead typeAhead;
            yes = TBYShowConfirm(list, "Delete this language from list?", "Yes", "No", false);
            ++answers;
        });
        const TPresses presses;
        TTypist typist({"Delete"}, 0);
        // Once the user could have read the question, from its own loop.
        std::unique_ptr<TTypist> answer;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            TTBYDialog* box = ShownMessage();
            if (!box || !box->isActiveWindow() || !typist.Typed() || presses.Count != 1 ||
                int32_t(xtest::XServerTime() - presses.LastTime) < TAnswerGuard::kReadMs)
                return;
            look.stop();
            TTestClock::Ms = TAnswerGuard::kReadMs;
            answer = std::make_unique<TTypist>(click ? xtest::ClickOn(box->Buttons().front())
                                                     : QStringList{"key", "Return"});
        });
        look.start(5);
        ASSERT_TRUE(Until([&] { return answers == 1; })) << xtest::KeyTrace();
        SettleTyping(typist);
        ASSERT_TRUE(answer);
        SettleTyping(*answer);
        EXPECT_TRUE(yes) << xtest::KeyTrace();
    }
}

// A Return typed on after the one that started a long work does not press
// the Cancel of the progress window that shows meanwhile.
TEST_F(TypeAhead, AKeyTypedOnDoesNotCancelTheWork) {
    for (const int delay : {15, 60}) {
        SCOPED_TRACE(std::to_string(delay) + " ms a key");
        bool cancelled = true;
        std::unique_ptr<TTypist> typist;
        FOpener->Bind(Qt::Key_F2, [&] {
            TdlgAppBusy* busy = dlgAppBusy();
            busy->BeginBusy("Restoring", true, 0);
            // The work goes on until every key has gone where it goes.
            EXPECT_TRUE(Until([&] {
                busy->SetProgress(1, 2, true);
                return typist->Typed() && !TTypeAhead::Active();
            }));
            Settle();
            cancelled = busy->Cancelled;
            busy->EndBusy();
        });
        typist = std::make_unique<TTypist>(QStringList{"F2", "Return", "space", "Escape"}, delay);
        ASSERT_TRUE(Until([&] { return !cancelled || !dlgAppBusy()->isVisible(); }));
        SettleTyping(*typist);
        EXPECT_FALSE(cancelled) << "a key typed before the progress window showed cancelled it";
        delete FOpener->findChild<QShortcut*>();
        FOpener->ShowActive();
    }
}

// A form of two fields and a Save button, the focus in the first.
class TForm : public QWidget {
public:
    TForm() {
        setWindowTitle("Bug report");
        auto* layout = new QVBoxLayout(this);
        Sender = new QLineEdit(this);
        Sender->setObjectName("Sender");
        Mail = new QLineEdit(this);
        Mail->setObjectName("Mail");
        Save = new QPushButton("Save", this);
        layout->addWidget(Sender);
        layout->addWidget(Mail);
        layout->addWidget(Save);
        connect(Save, &QPushButton::clicked, this, [this] { Saved << Sender->text(); });
        resize(400, 200);
        EXPECT_TRUE(xtest::ShowActive(this)) << "the form never got the focus";
        Sender->setFocus();
    }
    QLineEdit* Sender;
    QLineEdit* Mail;
    QPushButton* Save;
    QStringList Saved;  // Sender's text at each click on Save
};

// Keys typed while the program is busy, then a click on another field or
// on a button, then more keys: the text typed before the click is whole in
// the field it was typed in and the button sees it; the text after it goes
// where the click put the focus.
TEST_F(TypeAhead, KeysTypedBeforeAClickArriveBeforeIt) {
    for (const bool onButton : {false, true})
        for (const int delay : {0, 40}) {
            SCOPED_TRACE(std::string(onButton ? "a click on Save" : "a click on E-Mail") + ", " +
                         std::to_string(delay) + " ms a key");
            TForm form;
            std::unique_ptr<TTypist> typist;
            bool stalled = false;
            // The program is busy until the user has typed and clicked.
            auto* stall = new QShortcut(QKeySequence(Qt::Key_F3), &form);
            QObject::connect(stall, &QShortcut::activated, &form, [&] {
                ASSERT_TRUE(typist->WaitTyped());
                stalled = true;
            });
            const QString d = QString::number(delay);
            typist = std::make_unique<TTypist>(
                QStringList{"key", "--delay", d, "F3", "s", "m", "i", "t", "h"} +
                xtest::ClickOn(onButton ? static_cast<QWidget*>(form.Save) : form.Mail) +
                QStringList{"key", "--delay", d, "j", "o"});
            ASSERT_TRUE(Until([&] { return stalled; }));
            SettleTyping(*typist);
            EXPECT_EQ(form.Sender->text(), "smith") << xtest::KeyTrace();
            EXPECT_EQ(form.Mail->text(), onButton ? "" : "jo") << xtest::KeyTrace();
            EXPECT_EQ(form.Saved, onButton ? QStringList{"smith"} : QStringList{});
            xtest::TKeyTrace::Instance().Clear();
        }
}

// A window manager that takes a click with a grab of its own (to focus and
// raise the window) sends it on once it has run: on a busy machine the keys
// typed after the click reach the program first. They still go where the
// click put the focus.
TEST_F(TypeAhead, KeysAfterAClickTheWindowManagerSendsOnLateFollowIt) {
    TForm form;
    xtest::XServerEnvironment::PauseWindowManager(true);
    TTypist typist(xtest::ClickOn(form.Mail) + QStringList{"key", "--delay", "0", "j", "o"});
    const bool typed = typist.WaitTyped();
    Settle();
    xtest::XServerEnvironment::PauseWindowManager(false);
    ASSERT_TRUE(typed);
    SettleTyping(typist);
    ASSERT_TRUE(Until([&] { return form.Mail->hasFocus(); })) << xtest::KeyTrace();
    Settle();
    EXPECT_EQ(form.Mail->text(), "jo") << xtest::KeyTrace();
    EXPECT_EQ(form.Sender->text(), "") << xtest::KeyTrace();
}

// ---- the input method's answer, and the question's hold by the test's clock ----

// The answers the question guard ignored, as the messages log tells them.
QStringList IgnoredInTheLog() {
    QStringList lines;
    const QDir dir(qEnvironmentVariable("MV_TEST_LOGS"));
    for (const QString& name : dir.entryList({"messages*"}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (const qsizetype at = line.indexOf("Ignored "); at >= 0)
                lines << QString::fromUtf8(line.mid(at).trimmed());
    }
    return lines;
}

// A key typed into Opener's field has gone through the input method of the
// run, if it has one (one started with the test takes the window's focus
// late on a busy machine: a key before reaches the field without it), and
// the field is empty again.
void KeyWentThroughTheInputMethod(TOpener& Opener) {
    const bool method = !qEnvironmentVariable("MV_TYPEAHEAD_IM").isEmpty();
    const auto answered = [] {
        return QString::fromStdString(xtest::KeyTrace()).contains("(the input method answered)");
    };
    QElapsedTimer since;
    since.start();
    do {
        xtest::TKeyTrace::Instance().Clear();
        Opener.Field->clear();
        TTypist key({"x"}, 0);
        ASSERT_TRUE(Until([&] { return Opener.Field->text() == "x"; })) << xtest::KeyTrace();
        SettleTyping(key);
    } while (method && !answered() && since.elapsed() < testsupport::kEventDeadlineMs);
    ASSERT_TRUE(!method || answered()) << "no key went through the input method\n"
                                       << xtest::KeyTrace();
    Opener.Field->clear();
    xtest::TKeyTrace::Instance().Clear();
}

// A word with dead keys typed at a person's pace into an open field is
// whole as soon as its last key is: an input method that takes a dead key
// and sends nothing back (IBus, Fcitx) still answers about it, and the
// keys after it do not wait for more. Counted as the gate's work: no key
// of the word ends by any of its deadlines, only by what the input method
// and Qt did with it. (How soon, in ms, is printed, not judged: a loaded
// machine or a sanitizer's build is slower at every step.)
TEST_F(TypeAhead, DeadKeysTypedAtAPersonsPaceCostNothing) {
    ASSERT_NO_FATAL_FAILURE(KeyWentThroughTheInputMethod(*FOpener));
    ASSERT_TRUE(xtest::SetLayout("us", "intl"));
    const QStringList keys{"dead_acute", "e", "l", "dead_grave", "e", "v", "e"};
    const QString word = QString::fromUtf8("élève");
    const TPresses presses;
    TTypist typist(keys, 100);
    ASSERT_TRUE(Until([&] { return presses.Count == keys.size(); })) << xtest::KeyTrace();
    ASSERT_TRUE(Until([&] { return FOpener->Field->text() == word; })) << xtest::KeyTrace();
    const qint64 after = presses.Since.elapsed();
    SettleTyping(typist);
    const QString trace = QString::fromStdString(xtest::KeyTrace());
    for (const char* deadline :
         {"ms: the keys for it go in", "never came back in", "was not seen delivered in",
          "did not come in", "sent nothing back in time"})
        EXPECT_FALSE(trace.contains(deadline)) << "a key ended by a deadline\n"
                                               << trace.toStdString();
    EXPECT_EQ(FOpener->Field->text(), word);
    RecordProperty("ms_after_the_last_key", int(after));
}

// The question's hold, each rule by a clock the test sets: the guard's
// own (ms since the question took the focus) and the X server's stamp on
// the answer (ms after Delete, the key that raised it). The answer is
// Return on the default button, Yes, sent through the X server with that
// stamp. An answer ignored is written to the messages log.
TEST_F(TypeAhead, AQuestionsHoldEndsByItsClockAndTheRaisingKeysTime) {
    struct TCase {
        const char* Name;
        int64_t ClockMs;       // the guard's clock at the answer
        int32_t StampAfterMs;  // the answer's X time after Delete's
        bool Answered;
    };
    const TCase cases[] = {
        {"900 ms after the question took the focus", 900, 5000, false},
        {"1,100 ms after the question took the focus", 1100, 5000, true},
        {"stamped 900 ms after Delete, come late", 5000, 900, false},
        {"stamped 1,100 ms after Delete", 5000, 1100, true},
    };
    const TTestClock clock;
    const QStringList logged = IgnoredInTheLog();
    QStringList ignored;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("Return ") + c.Name);
        xtest::TKeyTrace::Instance().Clear();
        TTestClock::Ms = 0;
        int answers = 0;
        bool deleted = false;
        TCompanies companies([&](QWidget* list) {
            const TTypeAhead typeAhead;
            deleted = TBYShowConfirm(list, "Delete the company?", "Yes", "No", false);
            ++answers;
        });
        const TPresses presses;
        TTypist typist({"Delete"}, 0);
        int waited = -1;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            TTBYDialog* box = ShownMessage();
            if (!box || !box->isActiveWindow() || !typist.Typed() || presses.Count != 1) return;
            look.stop();
            SettleTyping(typist);
            TTestClock::Ms = c.ClockMs;
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            xcb_key_press_event_t key{};
            key.detail = 36;  // Return, in the US layout
            key.time = presses.LastTime + uint32_t(c.StampAfterMs);
            key.root = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data->root;
            key.event = xcb_window_t(box->winId());
            key.same_screen = 1;
            for (const uint8_t kind : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
                key.response_type = kind;
                xcb_send_event(x11->connection(), 0, key.event, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&key));
            }
            xcb_flush(x11->connection());
            Settle();
            ASSERT_TRUE(Until([] { return !TTypeAhead::Active(); }));
            Settle();
            QPointer<TTBYDialog> shown = ShownMessage();
            const bool pressed =
                shown && std::any_of(shown->Buttons().begin(), shown->Buttons().end(),
                                     [](const QAbstractButton* b) { return b->isDown(); });
            waited = shown && !pressed;
            if (waited) shown->reject();  // the user keeps the company
        });
        look.start(5);
        ASSERT_TRUE(Until([&] { return answers == 1 && waited != -1; })) << xtest::KeyTrace();
        EXPECT_EQ(waited, c.Answered ? 0 : 1) << xtest::KeyTrace();
        EXPECT_EQ(deleted, c.Answered) << xtest::KeyTrace();
        if (!c.Answered)
            ignored << QString(
                           "Ignored the key Return on \"Confirm\", %1 ms after it could be read")
                           .arg(c.ClockMs);
        EXPECT_EQ(IgnoredInTheLog(), logged + ignored);
    }
}

// A burst typed ahead of a dialog while the input method is slow to
// answer (its daemon stopped until every key is typed and read): each key
// waits for the input method's answer about the one before, so the keys
// after the command go into the dialog it opens, accents composed, and
// none into the window behind.
TEST_F(TypeAhead, ABurstWaitsForTheInputMethodsAnswer) {
    ASSERT_NO_FATAL_FAILURE(KeyWentThroughTheInputMethod(*FOpener));
    ASSERT_TRUE(xtest::SetLayout("fr"));
    if (!xtest::XServerEnvironment::PauseInputMethod(true))
        GTEST_SKIP() << "no input method of the test's own: nothing answers late";
    const QString word = QString::fromUtf8("Crêpe");
    QString got;
    bool resumed = false, closed = false;
    std::unique_ptr<TTypist> typist;
    // Once every key is typed and read by the program: the event it sent
    // itself after the typist ended is back. Checked from whichever loop
    // runs then (the dialog's, if the command ran meanwhile), and running
    // none of its own, so the command may run at any point of the wait.
    uint32_t read = 0;
    const auto resume = [&] {
        if (resumed || !read || !xtest::TSettle::Instance().Back(read)) return;
        resumed = xtest::XServerEnvironment::PauseInputMethod(false);
    };
    FOpener->Bind(Qt::Key_F2, [&] {
        const TTypeAhead typeAhead;
        TFieldDialog dlg(FOpener.get());
        // Every key gone where it goes: the dialog holds what reached it.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &dlg, [&] {
            resume();
            if (!resumed || !typist->Typed() || TTypeAhead::Active()) return;
            look.stop();
            SettleTyping(*typist);
            dlg.accept();
        });
        look.start(5);
        dlg.exec();
        got = dlg.Field->text();
        closed = true;
    });
    typist = std::make_unique<TTypist>(
        QStringList{"F2", "shift+c", "r", "dead_circumflex", "e", "p", "e"}, 0);
    const bool typed = typist->WaitTyped();
    read = xtest::TSettle::Instance().Send();
    const bool ended = Until([&] {
        resume();
        return closed;
    });
    if (!resumed) xtest::XServerEnvironment::PauseInputMethod(false);
    ASSERT_TRUE(typed);
    ASSERT_TRUE(resumed) << xtest::KeyTrace();
    ASSERT_TRUE(ended) << xtest::KeyTrace();
    SettleTyping(*typist);
    EXPECT_EQ(got, word) << xtest::KeyTrace();
    EXPECT_EQ(FOpener->Field->text(), "") << "a key reached the window behind";
}

// The input method's signals (on the interface a key was asked about) the
// program has taken from its bus while one lives: each reaches the proxy
// of an input context as a queued call.
struct TMethodSignals : QObject {
    explicit TMethodSignals(xtest::TBusRelay& Relay) : FRelay(Relay) {
        qApp->installEventFilter(this);
    }
    ~TMethodSignals() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        // Counted from when the program asked again: what came before has
        // been handled then.
        auto* proxy = qobject_cast<QDBusAbstractInterface*>(Watched);
        if (Event->type() == QEvent::MetaCall && proxy && FRelay.PassedOnAsking() >= 0 &&
            proxy->interface() == FRelay.Interface())
            ++Count;
        return false;
    }
    xtest::TBusRelay& FRelay;
    int Count = 0;
};

// The keys the gate sends again that the X server gives back while one
// lives, held until GiveBack(): a busy program reads them late.
struct TLateKeys : QAbstractNativeEventFilter {
    TLateKeys() { qApp->installNativeEventFilter(this); }
    ~TLateKeys() override {
        GiveBack();
        qApp->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& Type, void* Message, qintptr*) override {
        auto* e = static_cast<xcb_key_press_event_t*>(Message);
        const uint8_t kind = e->response_type & 0x7f;
        if (FGiven || Type != "xcb_generic_event_t" || !(e->response_type & 0x80) ||
            (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE))
            return false;
        FHeld.push_back(*e);
        return true;
    }
    // Sent to the program once more through the X server, in order.
    void GiveBack() {
        FGiven = true;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        for (xcb_key_press_event_t e : FHeld) {
            e.response_type &= 0x7f;
            xcb_send_event(x11->connection(), 0, e.event, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&e));
        }
        xcb_flush(x11->connection());
        FHeld.clear();
    }
    std::vector<xcb_key_press_event_t> FHeld;
    bool FGiven = false;
};

// Fcitx tells of a key in several messages: its answer (that it took the
// key), its preedit, and then the key itself sent on, of which Qt makes the
// event that runs the key's command. On a busy machine they come apart:
// here what follows its answer comes once the program has asked it again,
// and the key itself only after the program has handled what came before
// it, while the X server gives back late what the gate sends meanwhile.
// The key still counts as the one that opens the dialog, and the letters
// typed after it go into that dialog, in order.
TEST_F(TypeAhead, LettersAfterAKeyTheInputMethodSendsOnLateGoIntoItsDialog) {
    xtest::TBusRelay& relay = xtest::TBusRelay::Instance();
    if (!relay.Running())
        GTEST_SKIP() << "the input method tells of a key in one message, or there is none";
    ASSERT_NO_FATAL_FAILURE(KeyWentThroughTheInputMethod(*FOpener));
    // Whatever happens, nothing stays held for the tests after it.
    struct TRelease {
        ~TRelease() { xtest::TBusRelay::Instance().Release(); }
    } const release;
    const TMethodSignals handled(relay);
    TLateKeys late;
    QString got;
    int opened = 0;
    bool closed = false;
    std::unique_ptr<TTypist> typist;
    FOpener->Bind(Qt::Key_F2, [&] {
        const TTypeAhead typeAhead;
        ++opened;
        late.GiveBack();
        TFieldDialog dlg(FOpener.get());
        // Every key gone where it goes: the dialog holds what reached it.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &dlg, [&] {
            if (!typist->Typed() || TTypeAhead::Active()) return;
            look.stop();
            SettleTyping(*typist);
            dlg.accept();
        });
        look.start(5);
        dlg.exec();
        got = dlg.Field->text();
        closed = true;
    });
    relay.HoldAfterNextKey();
    typist = std::make_unique<TTypist>(QStringList{"F2", "shift+k", "i", "t", "e"}, 0);
    ASSERT_TRUE(Until([&] {
        const int passed = relay.PassedOnAsking();
        return passed >= 0 && handled.Count >= passed;
    })) << "the program never asked the input method again\n"
        << xtest::KeyTrace();
    Settle();
    relay.Release();
    ASSERT_TRUE(Until([&] { return closed; })) << xtest::KeyTrace();
    SettleTyping(*typist);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(got, "Kite") << xtest::KeyTrace();
    EXPECT_EQ(FOpener->Field->text(), "") << "a key reached the window behind";
    EXPECT_FALSE(xtest::TKeyTrace::Instance().Told(68, "F2"))
        << "F2, which opened the dialog, was told as a key that made nothing\n"
        << xtest::KeyTrace();
}

}  // namespace
