// The check-list dialog: its result text for each way a run can go.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "base/controls/unitStdMessages.h"
#include "desktop/editors/dialogs/unitDlgCheckListBox.h"
#include "tests/support/QtTestSupport.h"

namespace {

TdlgCheckListBox& Dialog() {
    return *CreateCheckListDialog();
}

// One character per item in list order, x for checked: Win98 and WinXP out of the three systems
// read .xx.
std::string Checks(TdlgCheckListBox& d) {
    std::string s;
    for (int i = 0; i < d.cbList->count(); ++i) s += d.cbList->Checked(i) ? 'x' : '.';
    return s;
}

// Sends a mouse event instead of calling a slot, so a disabled button does not respond.
void Click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton);
}

TEST(CheckListDialog, ResultTextForEachCase) {
    using Action = std::function<void(TdlgCheckListBox&)>;
    const Action ok = [](TdlgCheckListBox& d) { Click(d.btnOk); };
    // Enter goes to the list, not to the Ok button, so it can accept even while Ok is disabled.
    const Action enter = [](TdlgCheckListBox& d) { QTest::keyClick(d.cbList, Qt::Key_Return); };
    struct Case {
        const char* name;
        const char* checked;
        bool allowEmpty;
        const char* opened;  // checks shown when the dialog opens
        Action act;
        // Checked names are joined by the separator; a full set reads ALL. An empty set reads NONE
        // if allowEmpty is set, otherwise ALL.
        const char* result;
    } cases[] = {
        {"unchanged", "Win98,WinXP", false, ".xx", ok, "Win98,WinXP"},
        {"all checked", "Win98", false, ".x.",
         [](TdlgCheckListBox& d) {
             Click(d.btnAll);
             Click(d.btnOk);
         },
         "ALL"},
        {"none, empty allowed", "Win98", true, ".x.",
         [](TdlgCheckListBox& d) {
             d.cbList->item(1)->setCheckState(Qt::Unchecked);
             EXPECT_TRUE(d.btnOk->isEnabled());
             Click(d.btnOk);
         },
         "NONE"},
        // Ok is disabled then; Enter still accepts and the empty choice reads "ALL".
        {"none, empty not allowed", "Win98", false, ".x.",
         [enter](TdlgCheckListBox& d) {
             d.cbList->item(1)->setCheckState(Qt::Unchecked);
             EXPECT_FALSE(d.btnOk->isEnabled());
             enter(d);
         },
         "ALL"},
        // The last run ended with Ok disabled; this one opens with it enabled.
        {"unknown piece ignored", "Win2000,WinXP", false, "..x",
         [](TdlgCheckListBox& d) {
             EXPECT_TRUE(d.btnOk->isEnabled());
             Click(d.btnOk);
         },
         "WinXP"},
        {"case matters", "winxp,Win95", false, "x..", ok, "Win95"},
        {"empty text, empty not allowed", "", false, "xxx", ok, "ALL"},
        {"empty text, empty allowed", "", true, "...", ok, "NONE"},
        {"ALL", "ALL", true, "xxx", ok, "ALL"},
        {"NONE", "NONE", false, "...",
         [enter](TdlgCheckListBox& d) {
             EXPECT_FALSE(d.btnOk->isEnabled());
             enter(d);
         },
         "ALL"},
        {"invert", "Win95", false, "x..",
         [](TdlgCheckListBox& d) {
             Click(d.tbnInvert);
             Click(d.btnOk);
         },
         "Win98,WinXP"},
        {"Enter with focus on Cancel", "Win95", false, "x..",
         [](TdlgCheckListBox& d) {
             // Enter accepts even with the focus on Cancel, so the result is the checked item and
             // not the empty text of a cancelled run.
             d.btnCancel->setFocus();
             QTest::keyClick(d.btnCancel, Qt::Key_Return);
         },
         "Win95"},
    };
    TStringList items;
    for (const char* s : {"Win95", "Win98", "WinXP"}) items.Add(s);
    // One dialog serves all the rows, so each run must reset what the one before left behind; the
    // order of the rows matters for that.
    auto& d = Dialog();
    for (const auto& c : cases) {
        qtsupport::ModalResponder r;
        std::string opened;
        // Execute returns only when the dialog has closed, so the action is handed over beforehand
        // and runs while it is open. The checks are read before the action changes them.
        r.Then([&](QWidget*) {
            opened = Checks(d);
            c.act(d);
        });
        const std::string result =
            d.Execute("Operating systems", &items, ',', c.checked, c.allowEmpty);
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        // Accepting by Enter must count as Ok just as a click does.
        EXPECT_EQ(CheckListLastResult, mrOk) << c.name;
    }

    // The caller that joins items itself sees the checked ones, never "ALL".
    qtsupport::ModalResponder r;
    r.Then([&](QWidget*) { Click(d.btnOk); });
    EXPECT_EQ(d.Execute("OS", &items, ',', "Win95,WinXP", false), "Win95,WinXP");
    TStringList got;
    // The stale entry must vanish: the count of 2 below shows that GetCheckedItems empties the
    // list before filling it.
    got.Add("stale");
    d.GetCheckedItems(&got);
    ASSERT_EQ(got.Count(), 2);
    EXPECT_EQ(got.Get(0), "Win95");
    EXPECT_EQ(got.Get(1), "WinXP");
}

TEST(CheckListDialog, CancelEscapeAndAbsentItems) {
    TStringList items;
    for (const char* s : {"Win95", "Win98", "WinXP"}) items.Add(s);
    auto& d = Dialog();
    // Three ways out: the Cancel button, Escape and closing the window. All items are checked
    // first, so the empty result shows that the changes are dropped, where accepting would give
    // ALL.
    for (const auto& cancel : std::vector<std::function<void()>>{
             [&] { Click(d.btnCancel); }, [&] { QTest::keyClick(d.cbList, Qt::Key_Escape); },
             [&] { d.close(); }}) {
        qtsupport::ModalResponder r;
        r.Then([&](QWidget*) {
            Click(d.btnAll);
            cancel();
        });
        EXPECT_EQ(d.Execute("OS", &items, ',', "Win95", false), "");
        EXPECT_EQ(CheckListLastResult, mrCancel);
    }
    // No list: nothing shown, the last result reset.
    EXPECT_EQ(d.Execute("OS", nullptr, ',', "ALL", false), "");
    // The runs above left mrCancel here, so the 0 comes from this call.
    EXPECT_EQ(CheckListLastResult, 0);
}

TEST(CheckListDialog, OptionChoiceIsKeptFromTheLastAcceptedRun) {
    TStringList items;
    for (const char* s : {"English", "Deutsch", "Русский", "Ελληνικά"}) items.Add(s);
    auto& d = Dialog();
    {
        // The block ends this responder before the next run sets up its own.
        qtsupport::ModalResponder r;
        r.Then([&](QWidget*) {
            EXPECT_TRUE(d.pnlOptions->isVisible());
            EXPECT_TRUE(d.rbOption1->isChecked());
            // OptionChoice reports the second option as true, and it is read after the dialog has
            // closed.
            d.rbOption2->setChecked(true);
            qtsupport::SaveScreen(&d, "checklist_dialog");
            Click(d.btnOk);
        });
        EXPECT_EQ(
            d.Execute("Languages", &items, '|', "Deutsch|Ελληνικά", false, "Replace", "Append"),
            "Deutsch|Ελληνικά");
    }
    EXPECT_TRUE(d.OptionChoice());
    {
        // Cancel keeps the remembered choice.
        qtsupport::ModalResponder r;
        r.Then([&](QWidget*) {
            EXPECT_TRUE(d.rbOption2->isChecked());
            // Switched back before cancelling, so a choice stored on Cancel would show up as false
            // below.
            d.rbOption1->setChecked(true);
            Click(d.btnCancel);
        });
        d.Execute("Languages", &items, '|', "", false, "Replace", "Append");
    }
    EXPECT_TRUE(d.OptionChoice());
    {
        qtsupport::ModalResponder r;
        r.Then([&](QWidget*) {
            EXPECT_FALSE(d.pnlOptions->isVisible());
            Click(d.btnOk);
        });
        // An empty second caption leaves nothing to choose between, so the options panel stays
        // hidden.
        d.Execute("Languages", &items, '|', "English", false, "Replace", "");
    }
}

}  // namespace
