#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "Helpers.h"
#include "base/controls/TBYTabControl.h"
#include "tests/support/QtTestSupport.h"

namespace {

// A control with n pages made by AddPage, captioned "Page 1".."Page n".
struct Tabs {
    explicit Tabs(int n, int width = 400) {
        tc.resize(width, 150);
        for (int i = 0; i < n; ++i) {
            pages.push_back(tc.AddPage());
            pages.back()->SetTabCaption(QString("Page %1").arg(i + 1));
        }
        tc.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&tc, testsupport::kEventDeadlineMs));
        tc.grab();  // lays the strip out
    }
    QPoint Centre(TTBYTabSheet* p) { return tc.TabRect(p).center(); }
    // The move a window system sends with nothing pressed.
    void Hover(const QPoint& at) {
        QMouseEvent e(QEvent::MouseMove, at, tc.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&tc, &e);
    }
    void Click(const QPoint& at) {
        QTest::mousePress(&tc, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&tc, Qt::LeftButton, {}, at);
    }
    TTBYTabControl tc;
    std::vector<TTBYTabSheet*> pages;
};

}  // namespace

TEST(TabControl, WidthsAndStripVisibility) {
    Tabs t(2);
    t.tc.SetMinTabWidth(5);
    EXPECT_EQ(t.tc.MinTabWidth(), 20);
    EXPECT_EQ(t.tc.TabRect(t.pages[0]).width(), t.pages[0]->TabCaptionWidth() + 20);
    t.tc.SetMinTabWidth(90);
    t.tc.SetFixedTabWidth(true);
    t.tc.grab();
    for (auto* p : t.pages) EXPECT_EQ(t.tc.TabRect(p).width(), 90);

    t.tc.SetShowSingleTab(false);
    EXPECT_TRUE(t.tc.StripShown());
    t.pages[1]->SetTabVisible(false);
    EXPECT_FALSE(t.tc.StripShown());
    EXPECT_LT(t.tc.PageArea().top(), t.tc.TabHeight());
    EXPECT_EQ(t.pages[0]->geometry(), t.tc.PageArea());
    t.pages[1]->SetTabVisible(true);
    EXPECT_TRUE(t.tc.StripShown());
    EXPECT_GE(t.pages[0]->geometry().top(), t.tc.TabHeight());
}

TEST(TabControl, PagesAddedActivatedAndRemoved) {
    Tabs t(3);
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[2]);   // the last added
    EXPECT_FALSE(t.tc.CloseButton().Visible);  // not asked for
    t.tc.SetShowCloseButton(true);
    t.tc.grab();
    EXPECT_TRUE(t.tc.CloseButton().Enabled);
    auto* designed = new TTBYTabSheet(&t.tc);  // placed on the control by a form
    designed->SetTabCaption("Designed");
    EXPECT_EQ(t.tc.ActiveTab(), designed);
    t.tc.grab();
    EXPECT_FALSE(t.tc.CloseButton().Enabled);

    std::vector<std::string> events;
    t.tc.OnDeleteTab = [&](TTBYTabSheet*) { events.push_back("delete"); };
    t.tc.OnRemoveTab = [&](TTBYTabSheet*) {
        events.push_back("remove");
        throw std::runtime_error("ignored");
    };
    t.tc.SetActiveTab(t.pages[2]);
    t.pages[1]->SetTabControl(nullptr);  // an inactive page: its neighbour becomes active
    EXPECT_EQ(events, (std::vector<std::string>{"delete", "remove"}));
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[0]);
    EXPECT_EQ(t.tc.GetPageCount(), 3);
    delete t.pages[1];

    t.tc.SetActiveTabIndex(99);
    EXPECT_EQ(t.tc.ActiveTab(), nullptr);
    EXPECT_EQ(t.tc.ActiveTabIndex(), -1);
}

TEST(TabControl, ChangingCanBeRefusedAndHandlerErrorsAreSwallowed) {
    Tabs t(2);
    bool allow = false;
    int changes = 0;
    t.tc.OnChanging = [&](bool& a) { a = allow; };
    t.tc.OnChange = [&] { ++changes; };
    t.Click(t.Centre(t.pages[0]));
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[1]);
    allow = true;
    t.Click(t.Centre(t.pages[0]));
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[0]);
    EXPECT_EQ(changes, 1);
    t.tc.OnChanging = [](bool&) { throw std::runtime_error("handler failed"); };
    t.tc.SetActiveTab(t.pages[1]);
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[1]);  // AllowChange stood at true
    TTBYTabControl other;
    TTBYTabSheet* foreign = other.AddPage();
    t.tc.SetActiveTab(foreign);
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[1]);
}

TEST(TabControl, FindNextPage) {
    Tabs t(4);
    auto& p = t.pages;
    p[2]->SetTabVisible(false);
    struct Case {
        TTBYTabSheet* from;
        bool forward, visible, wrap;
        TTBYTabSheet* expected;
    } cases[] = {
        {p[1], true, false, false, p[2]},   {p[1], true, true, false, p[3]},
        {p[3], true, true, false, nullptr}, {p[3], true, true, true, p[0]},
        {nullptr, true, true, false, p[0]}, {nullptr, false, true, false, p[3]},
        {p[0], false, true, true, p[3]},    {p[3], false, true, false, p[1]},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.tc.FindNextPage(c.from, c.forward, c.visible, c.wrap), c.expected)
            << c.from << " " << c.forward << c.visible << c.wrap;
    // Wrapping comes back to the page itself when nothing else is visible.
    for (int i : {0, 1, 3}) p[size_t(i)]->SetTabVisible(i == 1);
    EXPECT_EQ(t.tc.FindNextPage(p[1], true, true, true), p[1]);
}

TEST(TabControl, CloseButtonActions) {
    for (int action : {0, 2, 1}) {
        SCOPED_TRACE(action);
        Tabs t(3);
        t.tc.SetShowCloseButton(true);
        t.tc.SetActiveTab(t.pages[1]);
        t.tc.grab();
        TTBYTabSheet* seen = nullptr;
        t.tc.OnCloseTab = [&](TTBYTabSheet* s, int& a) {
            seen = s;
            EXPECT_EQ(a, 1);
            a = action;
        };
        QPointer<TTBYTabSheet> closed = t.pages[1];
        // A control on the page has the focus while its page goes.
        auto* edit = new QLineEdit(t.pages[1]);
        edit->show();
        edit->setFocus();
        t.Click(t.tc.CloseButton().Rect.center());
        EXPECT_EQ(seen, t.pages[1]);
        if (action == 0) {
            EXPECT_EQ(t.tc.ActiveTab(), t.pages[1]);
        } else if (action == 2) {
            EXPECT_FALSE(t.pages[1]->TabVisible());
            EXPECT_EQ(t.tc.ActiveTab(), t.pages[0]);  // the previous visible page
        } else {
            EXPECT_EQ(t.tc.GetPageCount(), 2);
            EXPECT_EQ(t.tc.ActiveTab(), t.pages[0]);
            EXPECT_FALSE(closed.isNull());  // still there while the handler runs
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(closed.isNull());
        }
    }
    // Hiding the first visible tab activates the next one.
    Tabs t(3);
    t.tc.SetShowCloseButton(true);
    t.tc.SetActiveTab(t.pages[0]);
    t.tc.OnCloseTab = [](TTBYTabSheet*, int& a) { a = 2; };
    t.tc.grab();
    t.Click(t.tc.CloseButton().Rect.center());
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[1]);
}

TEST(TabControl, ScrollButtonsRepeatWhileHeld) {
    Tabs t(12, 300);
    t.tc.SetActiveTab(t.pages[0]);
    t.tc.grab();
    EXPECT_TRUE(t.tc.ScrollRightButton().Visible);
    EXPECT_TRUE(t.tc.ScrollRightButton().Enabled);
    EXPECT_FALSE(t.tc.ScrollLeftButton().Enabled);
    const QPoint right = t.tc.ScrollRightButton().Rect.center();
    QTest::mousePress(&t.tc, Qt::LeftButton, {}, right);
    EXPECT_EQ(t.tc.FirstShown(), t.pages[1]);  // one step at once
    EXPECT_EQ(t.tc.RepeatTimer().interval(), 500);
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return t.tc.FirstShown() != t.pages[1]; }));
    EXPECT_EQ(t.tc.FirstShown(), t.pages[2]);
    EXPECT_EQ(t.tc.RepeatTimer().interval(), 200);
    QTest::mouseRelease(&t.tc, Qt::LeftButton, {}, right);
    EXPECT_FALSE(t.tc.RepeatTimer().isActive());
    t.tc.grab();
    EXPECT_TRUE(t.tc.ScrollLeftButton().Enabled);
    // Activating the last page brings its tab into view.
    t.tc.SetActiveTab(t.pages[11]);
    EXPECT_TRUE(t.pages[11]->TabShowing());
    EXPECT_FALSE(t.pages[0]->TabShowing());
}

TEST(TabControl, KeysAndHover) {
    Tabs t(3);
    t.tc.SetActiveTab(t.pages[0]);
    auto* edit = new QLineEdit(t.pages[0]);
    edit->show();
    QApplication::setActiveWindow(&t.tc);
    edit->setFocus();
    ASSERT_TRUE(qtsupport::WaitUntil([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[0]);  // wizard mode: Ctrl+Tab is not ours
    t.tc.SetWizardMode(false);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[1]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(t.tc.ActiveTab(), t.pages[2]);  // wrapped round

    t.Hover(t.Centre(t.pages[1]));
    EXPECT_EQ(t.tc.HotTab(), t.pages[1]);
    t.Hover(t.tc.CloseButton().Rect.center());  // no close button: nothing there
    EXPECT_EQ(t.tc.HotTab(), nullptr);
    t.Hover(t.Centre(t.pages[0]));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(t.tc.ActiveTab(), &enter);  // onto the page below the strip
    EXPECT_EQ(t.tc.HotTab(), nullptr);
}

TEST(TabControl, LoadingActivatesTheFirstVisiblePage) {
    TTBYTabControl tc;
    tc.resize(300, 100);
    auto* a = new TTBYTabSheet(&tc);
    auto* b = new TTBYTabSheet(&tc);
    auto* c = new TTBYTabSheet(&tc);
    a->SetTabVisible(false);
    // Stored places put c first.
    c->SetTabPosition(0);
    a->SetTabPosition(1);
    b->SetTabPosition(2);
    tc.SetActiveTab(b);
    tc.Loaded();
    EXPECT_EQ(tc.GetPage(0), c);
    EXPECT_EQ(tc.ActiveTab(), c);
    EXPECT_EQ(tc.FirstShown(), c);
    EXPECT_FALSE(b->isVisibleTo(&tc));
}

TEST(TabControl, TabsInEveryTheme) {
    std::vector<std::pair<std::string, bool>> looks;
    for (const std::string& th : TBXThemeNames()) looks.emplace_back(th, true);
    looks.emplace_back("Default", false);
    for (const auto& [theme, styles] : looks) {
        ThemeScope scope(theme, styles);
        Tabs t(9, 420);
        t.tc.SetShowCloseButton(true);
        t.tc.SetActiveTab(t.pages[1]);
        auto* edit = new QLineEdit("A control on the page", t.pages[1]);
        edit->setGeometry(10, 10, 200, 22);
        edit->show();
        const QRect hotRect = t.tc.TabRect(t.pages[0]);
        const QImage before = t.tc.grab().toImage().copy(hotRect);
        t.Hover(t.Centre(t.pages[0]));
        EXPECT_EQ(t.tc.HotTab(), t.pages[0]);
        // The hot look (in the system regime the style decides whether it has one).
        if (TBYRegime() != TTBYRegime::System) {
            EXPECT_NE(t.tc.grab().toImage().copy(hotRect), before) << theme;
        }
        qtsupport::SaveScreen(&t.tc,
                              QString::fromStdString("tabs-" + theme + (styles ? "" : "-classic")));
    }
}
