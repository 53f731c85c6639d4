/*
 * Opens the application's message windows for real and checks their size, buttons, focus, answers
 * and log lines. A modal call blocks its caller, so each test first queues handlers on a
 * ModalResponder; a handler runs while the window is open, inspects it and ends it, and the test
 * then checks what the call returned. The message routines also write to log files, which are read
 * back from the folder named by MV_TEST_LOGS. The last parts cover Alt-key assignment and worker
 * threads that need the GUI thread while it is itself waiting.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "Helpers.h"
#include "base/controls/TBYDialogs.h"
#include "base/controls/unitMnemonics.h"
#include "base/controls/unitStdMessages.h"
#include "platform/rtl/Threads.h"
#include "tests/support/QtTestSupport.h"

namespace {

TTBYDialog* AsDialog(QWidget* w) {
    return dynamic_cast<TTBYDialog*>(w);
}

// Shows a dialog through run, lets inspect look at it and answer it.
template <class Run>
void WithDialog(Run run, std::function<void(TTBYDialog*)> inspect) {
    // The responder has to exist and hold its handler before run() is called, because run() does
    // not return until the dialog has been closed.
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        TTBYDialog* d = AsDialog(w);
        // A failed ASSERT leaves only this lambda, not the test, so the checks after run() are
        // still reached.
        ASSERT_NE(d, nullptr);
        inspect(d);
        // An inspect that pressed a button may have closed the dialog already; only one still open
        // is rejected, which gives the close answer.
        if (d->isVisible()) d->reject();
    });
    run();
    // One answer means that run() opened a dialog at all and that the handler got to see it.
    EXPECT_EQ(r.Answered(), 1);
}

// Keys go to the widget with the focus, as real typing does, so Return reaches the focused button;
// without a focus the window itself gets the key.
void PressKey(QWidget* w, Qt::Key key) {
    QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, key);
}

}  // namespace

TEST(Dialog, ShortMessageOneButtonSizesFromTheRules) {
    // Starts with a text that is no caption, so the final check proves that the call wrote the
    // answer.
    std::string chosen = "x";
    WithDialog([&] { TBYShowCustom("Title", "Hi", dkInformation, "OK", "OK", "", chosen); },
               [](TTBYDialog* d) {
                   EXPECT_EQ(d->OuterSize(), QSize(200, 136));
                   ASSERT_EQ(d->Buttons().size(), 1u);
                   TTBYButton* ok = d->Buttons()[0];
                   EXPECT_EQ(ok->width(), 75);
                   // The button is centred in the outer width less 6: (200 - 6 - 75) / 2 is 59 in
                   // whole numbers.
                   EXPECT_EQ(ok->x(), (200 - 6 - 75) / 2);
                   EXPECT_EQ(ok->y(), d->pnlMain->height() - 30);
                   EXPECT_TRUE(d->imInfo->isVisible());
                   EXPECT_FALSE(d->imError->isVisible());
                   EXPECT_EQ(d->windowTitle(), "Title");
                   qtsupport::SaveScreen(d, "dialog-information");
               });
    EXPECT_EQ(chosen, "OK");  // closed without a button: the close answer
}

TEST(Dialog, ButtonWidthsComeFromTheFont) {
    const std::string longCaption = "Continue with the rather long operation";
    std::string chosen;
    WithDialog(
        [&] {
            TBYShowCustom("T", "Message", dkWarning, "Go|" + longCaption + "|Stop", "", "", chosen);
        },
        [&](TTBYDialog* d) {
            ASSERT_EQ(d->Buttons().size(), 3u);
            // All buttons share the width of the longest caption, measured in the dialog's own
            // font plus 30, so the figure holds whatever font the machine has.
            const int expected =
                d->fontMetrics().horizontalAdvance(QString::fromStdString(longCaption)) + 30;
            for (TTBYButton* b : d->Buttons()) EXPECT_EQ(b->width(), expected);
            // Three buttons and two gaps of 15 between them; the window is 16 wider than this row.
            const int row = 3 * expected + 30;
            EXPECT_EQ(d->OuterSize().width(), row + 16);
            EXPECT_EQ(d->Buttons()[1]->x() - d->Buttons()[0]->x(), expected + 15);
        });
    EXPECT_EQ(chosen, "");  // no close-button caption matched
}

TEST(Dialog, CaptionListsAndAnswers) {
    // An empty list gives no buttons, while "A||B" gives three, the middle one with an empty
    // caption. An empty focus caption puts the focus on the first button, and one that matches
    // nothing, as "Nothing" does, puts it on none. Escape answers with the close caption, Return
    // with the focused button.
    struct Case {
        std::string buttons, close, focused;
        int count;
        int focusIndex;  // button expected to have the focus; -1 none
        Qt::Key key;     // how the dialog is ended
        std::string chosen;
    } cases[] = {
        {"", "", "", 0, -1, Qt::Key_Escape, ""},
        {"A||B", "", "", 3, 0, Qt::Key_Return, "A"},
        {"Same|Same", "Same", "Same", 2, 0, Qt::Key_Escape, "Same"},
        {"Yes|No", "No", "No", 2, 1, Qt::Key_Return, "No"},
        {"Yes|No", "No", "Nothing", 2, -1, Qt::Key_Escape, "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        std::string chosen = "unset";
        // CloseIndex is copied out by the handler, since the test has no access to the dialog once
        // TBYShowCustom has returned.
        int closeIndex = -1;
        qtsupport::ModalResponder r;
        r.Then([&](QWidget* w) {
            TTBYDialog* d = AsDialog(w);
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(int(d->Buttons().size()), c.count);
            if (c.count == 3) {
                EXPECT_EQ(d->Buttons()[1]->text(), "");
            }
            closeIndex = d->CloseIndex;
            if (c.focusIndex >= 0) {
                // Focus arrives through the event loop after the window is shown; Return sent too
                // early would not reach the expected button.
                EXPECT_TRUE(qtsupport::WaitUntil(
                    [&] { return d->Buttons()[size_t(c.focusIndex)]->hasFocus(); }));
            }
            PressKey(d, c.key);
        });
        TBYShowCustom("T", "Choose", dkConfirmation, c.buttons, c.close, c.focused, chosen);
        EXPECT_EQ(chosen, c.chosen);
        // CloseIndex counts from 1, so 2 is the second button. With equal captions the focus goes
        // to the first match but the close answer to the last.
        if (c.buttons == "Same|Same") {
            EXPECT_EQ(closeIndex, 2);  // the later one
        }
    }
}

TEST(Dialog, WideMessageIsCutToTheScreen) {
    std::string chosen;
    // 400 wide letters without a space cannot be wrapped at a word, so the width has to be limited
    // by the screen: 50 less for the window, and 100 less again for the text.
    const std::string wide(400, 'W');
    WithDialog([&] { TBYShowCustom("T", wide, dkError, "OK", "OK", "", chosen); },
               [](TTBYDialog* d) {
                   EXPECT_EQ(d->OuterSize().width(), qtsupport::kScreenWidth - 50);
                   EXPECT_EQ(d->lCaption->width(), qtsupport::kScreenWidth - 50 - 100);
               });
}

TEST(Dialog, CheckBoxStateComesBackHoweverTheDialogEnds) {
    for (bool viaButton : {true, false}) {
        TTBYDialog d;
        // The check box is described before ShowDialog, which shows it with this state and writes
        // the final state back to CheckBoxChecked.
        d.CheckBoxCaption = "Do not ask again";
        d.CheckBoxChecked = true;
        std::string chosen;
        qtsupport::ModalResponder r;
        r.Then([&](QWidget*) {
            ASSERT_NE(d.CheckBox(), nullptr);
            EXPECT_TRUE(d.CheckBox()->isChecked());
            EXPECT_EQ(d.CheckBox()->x(), d.lCaption->x());
            // Clicks near the left edge instead of the default centre, which in a wide check box
            // can lie beyond its text. The click turns the initial true into false, and both ways
            // of ending must report that.
            QTest::mouseClick(d.CheckBox(), Qt::LeftButton, {}, QPoint(5, 5));
            if (viaButton) {
                qtsupport::SaveScreen(&d, "dialog-checkbox");
                QTest::mouseClick(d.Buttons()[0], Qt::LeftButton);
            } else {
                d.reject();
            }
        });
        d.ShowDialog("T", "Delete the profile?", dkConfirmation, "Yes|No", "No", "", chosen);
        EXPECT_FALSE(d.CheckBoxChecked);
        EXPECT_EQ(chosen, viaButton ? "Yes" : "No");
        // 136 is the height of a dialog with a one-line message and no check box, so the box must
        // have added room.
        EXPECT_GT(d.OuterSize().height(), 136);
    }
}

TEST(Dialog, EveryKindHasItsIconAndPicture) {
    const char* names[] = {"warning", "error", "information", "confirmation"};
    // The kind is used as a plain number from 0 to 3, and the names and icons below are listed in
    // that same order; a reordering of the kinds would show here as the wrong icon.
    for (uint8_t kind = 0; kind < 4; ++kind) {
        std::string chosen;
        WithDialog(
            [&] {
                TBYShowCustom(names[kind], "A message\r\non two lines", kind, "OK|Cancel", "Cancel",
                              "", chosen);
            },
            [&](TTBYDialog* d) {
                QLabel* icons[] = {d->imWarning, d->imError, d->imInfo, d->imConfirm};
                for (int i = 0; i < 4; ++i) EXPECT_EQ(icons[i]->isVisible(), i == kind);
                // The label holds a bare line feed where the message had a carriage return and
                // line feed.
                EXPECT_EQ(d->lCaption->text(), "A message\non two lines");
                qtsupport::SaveScreen(d, QString("dialog-kind-%1").arg(names[kind]));
            });
    }
}

// ---- message routines and the messages log ----------------------------------------

namespace {

// Gathers the lines of all files whose names start with "messages", in file name order, so the
// last line comes from the last file by name. Blank lines are dropped and the rest trimmed at both
// ends; a file that cannot be opened is passed over.
std::vector<std::string> MessageLogLines() {
    std::vector<std::string> lines;
    QDir dir(qgetenv("MV_TEST_LOGS"));
    for (const QString& f : dir.entryList({"messages*"}, QDir::Files)) {
        QFile file(dir.filePath(f));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& l : file.readAll().split('\n'))
            if (!l.trimmed().isEmpty()) lines.push_back(l.trimmed().toStdString());
    }
    return lines;
}

// The two lines follow each other at the end of the log.
void ExpectLastLines(const std::string& first, const std::string& second) {
    auto lines = MessageLogLines();
    // Guards the index size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(lines.size(), 2u);
    // Only the end of a line is compared, so whatever the log puts before the message does not
    // matter.
    auto endsWith = [](const std::string& s, const std::string& e) {
        return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
    };
    EXPECT_TRUE(endsWith(lines[lines.size() - 2], first)) << lines[lines.size() - 2];
    EXPECT_TRUE(endsWith(lines.back(), second)) << lines.back();
}

}  // namespace

TEST(Messages, EachRoutineLogsQuestionAndAnswer) {
    {
        qtsupport::ModalResponder r;
        // Each block has its own responder, so a handler left over from one routine cannot answer
        // the next.
        r.Then([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
        ShowError("Disk full", "Close");
        ExpectLastLines("ShowError: Disk full", "ShowError: Close");
    }
    {
        qtsupport::ModalResponder r;
        r.Then([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
        // Escape chooses the second caption, "Keep", so the result is false; the log records the
        // caption and not the boolean.
        EXPECT_FALSE(ShowConfirm("Delete?", "Delete", "Keep"));
        ExpectLastLines("ShowConfirm: Delete?", "ShowConfirm: Keep");
    }
    {
        qtsupport::ModalResponder r;
        r.Then([](QWidget* w) { AsDialog(w)->reject(); });
        // With equal captions the answer text cannot tell the two buttons apart, and even a
        // rejected dialog counts as confirmed.
        EXPECT_TRUE(ShowConfirm("Same?", "Same", "Same"));
    }
    {
        qtsupport::ModalResponder r;
        r.Then([](QWidget* w) { AsDialog(w)->reject(); });
        std::string chosen = "x";
        // The close caption "C" is not among the buttons, so closing gives an empty answer. The
        // logged line then ends at the colon, as the reader trims trailing blanks.
        ShowCustom("T", "Pick", dkInformation, "A|B", "C", "", chosen);
        EXPECT_EQ(chosen, "");
        ExpectLastLines("ShowCustom: Pick (A|B)", "ShowCustom:");
    }
    {
        qtsupport::ModalResponder r;
        r.Then([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
        EXPECT_EQ(MessageDlg("Save?", TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel, 0),
                  mrCancel);
        ExpectLastLines("MessageDlg: Save? (Yes,No,Cancel)", "MessageDlg: Cancel");
    }
}

TEST(Messages, ButtonAndResultNames) {
    EXPECT_EQ(MsgDlgButtonName(0), "");
    // The names come out in a fixed order, not in the order in which the flags were combined here.
    EXPECT_EQ(MsgDlgButtonName(mbHelp | mbOK | mbYesToAll), "OK,YesToAll,Help");
    EXPECT_EQ(ModalResultName(mrOk), "Ok");
    EXPECT_EQ(ModalResultName(mrNoToAll), "NoToAll");
    // A number without a result name gives an empty text, not an error.
    EXPECT_EQ(ModalResultName(11), "");
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
    // A set without buttons still opens a window that Escape can end; the log shows empty brackets
    // and the result as None.
    MessageDlg("Nothing to press", TMsgDlgType::mtInformation, 0, 0);
    ExpectLastLines("MessageDlg: Nothing to press ()", "MessageDlg: None");
}

TEST(Messages, WorkerThreadsAskThroughTheGuiThread) {
    QThread* gui = QThread::currentThread();
    QThread* ranOn = nullptr;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        ranOn = QThread::currentThread();
        QTest::mouseClick(AsDialog(w)->Buttons()[0], Qt::LeftButton);
    });
    // -1 means no answer yet, which keeps a refusal, 0, distinct from still waiting.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = ShowConfirm("From a worker?") ? 1 : 0; });
    // The GUI thread must process events here so that the worker's question can be shown and
    // answered. Calling join() first would leave each thread waiting for the other.
    EXPECT_TRUE(qtsupport::WaitUntil([&] { return answer.load() >= 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(ranOn, gui);
}

TEST(Messages, DeprecationNoticeOpensThePageOrContinues) {
    for (bool open : {true, false}) {
        qtsupport::ModalResponder r;
        r.Then([&](QWidget* w) {
            TTBYDialog* d = AsDialog(w);
            ASSERT_EQ(d->Buttons().size(), 2u);
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return d->Buttons()[0]->hasFocus(); }));
            if (open) qtsupport::SaveScreen(d, "dialog-deprecation");
            if (open)
                PressKey(d, Qt::Key_Return);
            else
                d->reject();
        });
        std::string opened;
        // The callback stands in for starting a browser, and returning true reports that it
        // opened. When the user continues instead it is not called, so opened stays empty.
        EXPECT_EQ(ShowDeprecationNotice([&](const std::string& u) {
                      opened = u;
                      return true;
                  }),
                  open);
        EXPECT_EQ(opened, open ? BrevantoControlPanelURL : "");
        ExpectLastLines("(Open Brevanto Control Panel|Continue with Mervantis (not recommended))",
                        open ? "ShowCustom: Open Brevanto Control Panel"
                             : "ShowCustom: Continue with Mervantis (not recommended)");
    }
}

// No browser could be started: the user hears so and is back at the notice,
// which Enter (its default) or continuing then answers; the program does not end.
TEST(Messages, DeprecationNoticeStaysWhenNoBrowserOpens) {
    for (const bool thenOpens : {true, false}) {
        qtsupport::ModalResponder r;
        std::string error;
        // Three windows are expected in this order: the notice, the message about the browser, and
        // the notice again. The handlers are used up in the order they are queued.
        r.Then([&](QWidget* w) { PressKey(w, Qt::Key_Return); });
        r.Then([&](QWidget* w) {
            TTBYDialog* d = AsDialog(w);
            ASSERT_NE(d, nullptr);
            error = d->windowTitle().toStdString() + ": " + d->lCaption->text().toStdString();
            qtsupport::SaveScreen(d, "dialog-deprecation-no-browser");
            PressKey(w, Qt::Key_Return);
        });
        r.Then([&](QWidget* w) {
            TTBYDialog* d = AsDialog(w);
            ASSERT_NE(d, nullptr);
            if (thenOpens)
                PressKey(d, Qt::Key_Return);
            else
                d->reject();
        });
        int tries = 0;
        // The first attempt fails because 1 > 1 is false and the second succeeds because 2 > 1.
        // Continuing after the error leaves tries at 1.
        EXPECT_EQ(ShowDeprecationNotice([&](const std::string&) { return ++tries > 1; }),
                  thenOpens);
        EXPECT_EQ(r.Answered(), 3);
        EXPECT_EQ(tries, thenOpens ? 2 : 1);
        EXPECT_NE(error.find("No web browser could be opened"), std::string::npos) << error;
        EXPECT_NE(error.find(BrevantoControlPanelURL), std::string::npos) << error;
    }
}

// Every button of a set answers to an Alt key no other of the set has; a
// "&" in a caption stays text; a caption whose letters are all taken gets
// none rather than a clash.
TEST(Mnemonics, EachCaptionGetsALetterOfItsOwn) {
    // First letters of words are preferred to later letters. After "Yes" has taken Y, "Yes to All"
    // gets T; "No to All" then finds N and T gone and gets A. "Save" with S taken falls back to
    // its second letter. The third "OK" finds both letters used and stays bare.
    const struct {
        QStringList Captions;
        QString Taken;
        QStringList Expected;
    } cases[] = {
        {{"Yes", "No"}, "", {"&Yes", "&No"}},
        {{"Yes", "Yes to All", "No", "No to All"},
         "",
         {"&Yes", "Yes &to All", "&No", "No to &All"}},
        {{"Save", "Cancel"}, "s", {"S&ave", "&Cancel"}},
        {{"Fish & Chips", "Close"}, "", {"&Fish && Chips", "&Close"}},
        {{"OK", "OK", "OK"}, "", {"&OK", "O&K", "OK"}},
        // Captions that name their own key keep it; the others avoid it.
        {{"&Retry", "Restart &server and retry", "Cancel"},
         "",
         {"&Retry", "Restart &server and retry", "&Cancel"}},
        {{"Sa&ve", "Save as"}, "", {"Sa&ve", "&Save as"}},
        {{"Open Brevanto Control Panel", "Continue with Mervantis (not recommended)"},
         "",
         {"&Open Brevanto Control Panel", "&Continue with Mervantis (not recommended)"}},
    };
    for (const auto& c : cases) {
        const QStringList got = WithMnemonics(c.Captions, c.Taken);
        EXPECT_EQ(got, c.Expected) << c.Captions.join('|').toStdString();
        // Starts with the letters taken beforehand, so a clash with those counts as much as one
        // between two captions.
        QString seen = c.Taken;
        for (const QString& g : got) {
            const QChar m = MnemonicOf(g);
            if (m.isNull()) continue;
            EXPECT_FALSE(seen.contains(m)) << g.toStdString();
            seen += m;
        }
    }
}

// The message windows: each button has an Alt key of its own, the answer
// is still the caption, and a long title fits the window.
TEST(Dialog, ButtonsAnswerToAltKeysAndTheTitleFits) {
    std::string chosen;
    const std::string title = "Varilex: the service could not be reached at all today";
    WithDialog(
        [&] {
            TBYShowCustom(title, "Connection failed", dkError, "Retry|Rename|Cancel", "Cancel", "",
                          chosen);
        },
        [&](TTBYDialog* d) {
            ASSERT_EQ(d->Buttons().size(), 3u);
            QString keys;
            for (TTBYButton* b : d->Buttons()) {
                // Read from the text on the button, because the captions passed in carry no mark.
                // R goes to "Retry", so "Rename" needs another letter.
                const QChar m = MnemonicOf(b->text());
                EXPECT_FALSE(m.isNull()) << b->text().toStdString();
                EXPECT_FALSE(keys.contains(m)) << b->text().toStdString();
                keys += m;
            }
            QFont bold = d->font();
            bold.setBold(true);
            EXPECT_GT(d->OuterSize().width(),
                      QFontMetrics(bold).horizontalAdvance(QString::fromStdString(title)) + 100);
            qtsupport::SaveScreen(d, "dialog-mnemonics");
            // Qt delivers a button's Alt key only in the active window, so the key must not be
            // sent before activation.
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return d->isActiveWindow(); }, 2000));
            // keys[1] belongs to "Rename", the second button. Qt's codes for Latin letter keys
            // equal the upper-case characters, hence toUpper().
            QTest::keyClick(d->focusWidget() ? d->focusWidget() : d,
                            Qt::Key(QChar(keys[1]).toUpper().unicode()), Qt::AltModifier);
            // A mnemonic presses its button as a click does, a moment later.
            EXPECT_TRUE(qtsupport::WaitUntil([&] { return !d->isVisible(); }, 2000));
        });
    EXPECT_EQ(chosen, "Rename");
    qtsupport::ModalResponder r;
    QStringList texts;
    r.Then([&](QWidget* w) {
        // The texts are copied while the window is open; its buttons may be gone by the time
        // MessageDlg returns.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) texts << b->text();
        qtsupport::WaitUntil([&] { return w->isActiveWindow(); }, 2000);
        QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, Qt::Key_N, Qt::AltModifier);
    });
    EXPECT_EQ(MessageDlg("Go on?", TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel, 0), mrNo);
    QString keys;
    for (const QString& t : texts) {
        const QChar m = MnemonicOf(t);
        EXPECT_FALSE(m.isNull()) << t.toStdString();
        EXPECT_FALSE(keys.contains(m)) << t.toStdString();
        keys += m;
    }
}

// ---- threads and windows ---------------------------------------------------------------

namespace {
// Keeps the GUI thread busy with Synchronize calls, each of which holds the worker until its
// function has run there.
class TickingThread : public TThread {
public:
    // The thread is created without running, so FLabel is set before Execute can use it; the test
    // calls Start itself.
    explicit TickingThread(QLabel* l) : TThread(true), FLabel(l) {}
    // The wait belongs in this destructor: by the time the base destructor runs, ticks and this
    // class's Execute are no longer usable.
    ~TickingThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> ticks{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            Synchronize([this] { FLabel->setText(QString::number(++ticks)); });
        }
        // One more call after the window asked it to stop.
        Synchronize([this] { FLabel->setText("done"); });
    }

private:
    QLabel* FLabel;
};

// A window that stops its worker when it closes.
class WorkerWindow : public QWidget {
public:
    WorkerWindow() : label(new QLabel(this)), worker(label) {}
    // The order of these two members matters: label is initialised first because worker's
    // constructor takes it, and worker is destroyed first, while the label still exists.
    QLabel* label;
    TickingThread worker;

protected:
    void closeEvent(QCloseEvent* e) override {
        // Terminate only asks, and the worker may still make Synchronize calls, so WaitFor has to
        // let those run on this thread or neither side would go on.
        worker.Terminate();
        worker.WaitFor();
        QWidget::closeEvent(e);
    }
};
}  // namespace

TEST(GuiThread, ClosingAWindowWhoseWorkerWaitsForTheGuiThreadDoesNotDeadlock) {
    WorkerWindow w;
    w.show();
    w.worker.Start();
    // Several ticks prove that the worker is in its loop before the window is closed.
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return w.worker.ticks.load() > 3; }));
    w.close();  // waits for a worker that is inside Synchronize
    EXPECT_TRUE(w.worker.Finished());
    // "done" is set by the call made after the loop, so it was carried out during the wait in
    // closeEvent.
    EXPECT_EQ(w.label->text(), "done");
}
