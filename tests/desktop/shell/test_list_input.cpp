// The list selection dialog.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "desktop/shell/unitListInput.h"
#include "tests/support/QtTestSupport.h"

namespace {

// Runs one list dialog through a table of cases, each giving the items, the incoming value and a
// user action, then checks the row selected on opening, the result and the value left behind.
// Execute blocks while the dialog is modal, so each action is queued on a ModalResponder
// beforehand. The same dialog serves all the cases, so a selection left over from one would show
// up in the next.
TEST(ListInputDialog, ChoosingALine) {
    auto& d = *CreateListInputDialog();
    using Action = std::function<void()>;
    const Action ok = [&] { QTest::mouseClick(d.btnOk, Qt::LeftButton); };
    auto choose = [&](int row) {
        return [&d, row] {
            d.lbList->setCurrentRow(row);
            QTest::mouseClick(d.btnOk, Qt::LeftButton);
        };
    };
    struct Case {
        const char* name;
        const char* items;
        char sep;
        const char* value;
        bool excludeLast;
        int shownRow;  // the row selected when the dialog opens
        Action act;
        bool result;
        const char* valueAfter;
    } cases[] = {
        {"case ignored", "alpha|Beta site|gamma", '|', "BETA SITE", false, 1, ok, true,
         "Beta site"},
        {"text before the brace, trimmed", "one|  two words {id=7}|three", '|', "", false, -1,
         choose(1), true, "two words"},
        {"brace first", "{x}|b", '|', "", false, -1, choose(0), true, ""},
        {"last line excluded", "a,b,Other...", ',', "a", true, 0, choose(2), true, ""},
        {"last line allowed", "a,b,Other", ',', "a", false, 0, choose(2), true, "Other"},
        {"nothing selected", "a|b", '|', "zzz", false, -1, ok, true, ""},
        {"double click", "Русский|日本語", '|', "", false, -1,
         [&] {
             // The list needs its on-screen layout before item rectangles can be used as click
             // targets.
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, testsupport::kEventDeadlineMs));
             // The rectangle is in viewport coordinates, so the clicks go to the viewport, not to
             // the list widget itself.
             const QRect r = d.lbList->visualItemRect(d.lbList->item(1));
             QTest::mouseClick(d.lbList->viewport(), Qt::LeftButton, {}, r.center());
             QTest::mouseDClick(d.lbList->viewport(), Qt::LeftButton, {}, r.center());
         },
         true, "日本語"},
        {"cancel keeps the value", "a|b", '|', "b", false, 1,
         [&] { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }, false, "b"},
        {"escape", "a|b", '|', "b", false, 1, [&] { QTest::keyClick(d.lbList, Qt::Key_Escape); },
         false, "b"},
    };
    for (const auto& c : cases) {
        qtsupport::ModalResponder r;
        // Neither a row nor the -1 for no selection: if the dialog never opens, the comparison
        // with shownRow fails.
        int shown = -2;
        r.Then([&](QWidget*) {
            // A list can have a current row with nothing selected, so the selection is tested
            // first.
            shown = d.lbList->selectedItems().isEmpty() ? -1 : d.lbList->currentRow();
            EXPECT_EQ(d.windowTitle(), "Pick one") << c.name;
            c.act();
        });
        std::string value = c.value;
        EXPECT_EQ(d.Execute("Pick one", c.items, c.sep, value, c.excludeLast), c.result) << c.name;
        EXPECT_EQ(shown, c.shownRow) << c.name;
        EXPECT_EQ(value, c.valueAfter) << c.name;
    }

    // No items: nothing shown, false.
    std::string value = "kept";
    // No responder is waiting here, so a dialog that did open would block the test.
    EXPECT_FALSE(d.Execute("Pick one", "", '|', value, false));
    EXPECT_EQ(value, "kept");

    qtsupport::ModalResponder r;
    r.Then([&](QWidget*) {
        qtsupport::SaveScreen(&d, "list_input");
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
    // Differs from the second item only in case.
    value = "download.EXAMPLE {manual}";
    d.Execute("Select a download site", "Softpedia {PAD}|Download.example {manual}|Other...", '|',
              value, true);
}

}  // namespace
