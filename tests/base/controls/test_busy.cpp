/*
 * Checks the busy window and the splash window: when they appear, what they display and that
 * another top-level window is blocked while they are visible. The busy tests nest BeginBusy and
 * EndBusy pairs and send SetProgress reports. Where elapsed time matters, FakeClock replaces the
 * shared tick source and the test moves time by hand. It is declared before the window, so the
 * window is destroyed first.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Helpers.h"
#include "base/controls/unitAppBusy.h"
#include "base/controls/unitSplash.h"
#include "tests/support/QtTestSupport.h"

namespace {
struct FakeClock {
    uint32_t now = 5000;
    FakeClock() {
        // The lambda reads this very object, so the destructor has to take it out of the global
        // source; a later tick query would otherwise read a destroyed clock.
        SetTBYTickSource([this] { return now; });
    }
    ~FakeClock() { SetTBYTickSource(nullptr); }
};
}  // namespace

TEST(Busy, NestedLevelsShowOnceAndHideAtTheOuterEnd) {
    TdlgAppBusy busy;
    QWidget other;
    other.show();
    busy.BeginBusy("Saving", true, 0);
    EXPECT_TRUE(busy.isVisible());
    EXPECT_EQ(busy.windowTitle(), "Saving...");
    EXPECT_TRUE(busy.btnCancel->isVisible());
    EXPECT_EQ(busy.ProgressBar->width(), 321);
    EXPECT_FALSE(busy.ProgressBar->isVisible());
    EXPECT_FALSE(other.isEnabled());  // the rest of the program waits
    // The inner level asks for another title and no Cancel button, but the outer level keeps its
    // say over both, and two EndBusy calls are needed to hide the window.
    busy.BeginBusy("Inner", false, 0);
    EXPECT_EQ(busy.windowTitle(), "Saving...");
    EXPECT_TRUE(busy.btnCancel->isVisible());
    QTest::mouseClick(busy.btnCancel, Qt::LeftButton);
    EXPECT_TRUE(busy.Cancelled);
    busy.EndBusy();
    EXPECT_TRUE(busy.isVisible());
    busy.EndBusy();
    EXPECT_FALSE(busy.isVisible());
    EXPECT_TRUE(other.isEnabled());
    busy.EndBusy();  // one too many
    // The counter stops at 0. At -1 the next BeginBusy would only bring it back to 0, not to a
    // first level.
    EXPECT_EQ(busy.Counter(), 0);
    EXPECT_FALSE(busy.isVisible());
    busy.BeginBusy("Packing", false, 0);
    EXPECT_FALSE(busy.Cancelled);
    EXPECT_EQ(busy.ProgressBar->width(), 401);
    EXPECT_FALSE(busy.btnCancel->isVisible());
    busy.EndBusy();
}

TEST(Busy, DelayAndProgressRules) {
    FakeClock clock;
    TdlgAppBusy busy;
    busy.BeginBusy("Restoring", true, 500);
    // These reports come at ticks 5000 to 5400, inside the 500 ms delay. The one after the loop
    // comes at 5500: exactly 500 ms is enough to show the window.
    for (int t = 0; t < 500; t += 100) {
        busy.SetProgress(1, 10, false);
        EXPECT_FALSE(busy.isVisible()) << t;
        clock.now += 100;
    }
    busy.SetProgress(1, 10, false);
    EXPECT_TRUE(busy.isVisible());
    struct Case {
        int pos, max;
        bool force, visible;
    } cases[] = {
        {5, 0, false, false}, {5, 0, true, true}, {-1, 10, true, false}, {3, 10, false, true}};
    // A maximum of 0 hides the bar unless forced; a negative position hides it even when forced.
    // The clock moves one refresh interval per case, because a report inside the interval changes
    // nothing.
    for (const Case& c : cases) {
        clock.now += TdlgAppBusy::kRefreshMs;
        busy.SetProgress(c.pos, c.max, c.force);
        EXPECT_EQ(busy.ProgressBar->isVisible(), c.visible) << c.pos << " " << c.max;
    }
    EXPECT_EQ(busy.ProgressBar->ProgressPos(), 3);
    qtsupport::SaveScreen(&busy, "busy-window");
    // Within the refresh window nothing changes.
    busy.SetProgress(7, 10, false);
    EXPECT_EQ(busy.ProgressBar->ProgressPos(), 3);
    busy.EndBusy();
}

// Reports come far more often than the window can show them: within one
// refresh window a report neither redraws nor runs the event loop, however
// many come; past it, each one does.
TEST(Busy, ProgressReportsStayCheap) {
    // Counts the runs of the event loop: each delivers the event posted before.
    struct TLoopRuns : QObject {
        int Runs = 0;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            ++Runs;
            return true;
        }
    } loop;
    FakeClock clock;
    TdlgAppBusy busy;
    busy.BeginBusy("Measuring", true, 0);
    // Whether a report ran the event loop.
    auto report = [&](int Position, int Max) {
        // The posted event is a probe that reaches loop only if SetProgress runs the event loop.
        // An undelivered probe is removed below, or it would be counted for a later report.
        QCoreApplication::postEvent(&loop, new QEvent(QEvent::User));
        const int before = loop.Runs;
        busy.SetProgress(Position, Max, false);
        const bool ran = loop.Runs > before;
        QCoreApplication::removePostedEvents(&loop, QEvent::User);
        return ran;
    };
    clock.now += TdlgAppBusy::kRefreshMs;
    EXPECT_TRUE(report(1, 200000));
    int ran = 0;
    // The clock stands still, so these 199998 reports share the refresh window opened by the first
    // one and the bar stays at 1.
    for (int i = 2; i < 200000; ++i) ran += report(i, 200000);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(busy.ProgressBar->ProgressPos(), 1);
    for (int i = 0; i < 300; ++i) {
        clock.now += TdlgAppBusy::kRefreshMs;
        ran += report(i, 300);
    }
    EXPECT_EQ(ran, 300);
    EXPECT_EQ(busy.ProgressBar->ProgressPos(), 299);
    busy.EndBusy();
}

TEST(Splash, ShowsTheMessagePanelAndFreesTheOtherWindows) {
    QWidget other;
    other.show();
    {
        TfrmSplash splash;
        EXPECT_TRUE(splash.isVisible());
        EXPECT_EQ(splash.size(), QSize(311, 401));
        EXPECT_FALSE(other.isEnabled());
        EXPECT_FALSE(splash.pnConvertingWSD->isVisible());
        splash.ShowConvertingMessage("Converting the data files...");
        EXPECT_TRUE(splash.pnConvertingWSD->isVisible());
        EXPECT_EQ(splash.pnConvertingWSD->size(), splash.labWSDConvert->size() + QSize(16, 15));
        EXPECT_EQ(splash.imgMsgBackground->size(), splash.pnConvertingWSD->size());
        const QImage img = splash.grab().toImage();
        const QPoint inPanel = splash.pnConvertingWSD->geometry().topLeft() + QPoint(2, 2);
        EXPECT_EQ(img.pixelColor(inPanel), QColor(Qt::white));
        qtsupport::SaveScreen(&splash, "splash");
        // Hiding is enough to release the other window; the check runs while splash still exists.
        splash.hide();
        EXPECT_TRUE(other.isEnabled());
    }
}
