// The select-variant dialog built from an options list, and the
// profile-changes dialog with the rows it builds from two profiles.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <memory>
#include <utility>

#include "base/unitExceptions.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/dialogs/unitDlgProfileChanges.h"
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "tests/support/QtTestSupport.h"

namespace {

// The slot number ties keys together. Slot 0 has text and style but neither ID nor button caption,
// which makes it a heading; slot 1 has text, ID and caption and becomes a row that can be picked.
// The tests below count on this list giving exactly one button.
TOptionsList PADHeadingWithOneVariant() {
    TOptionsList o;
    o.SetItems("Text_0", "PAD XML Files");
    o.SetItems("TextStyle_0", "bold");
    o.SetItems("TextSize_0", "12");
    o.SetItems("Text_1", "This will import data from an external PAD XML file into profiles.");
    o.SetItems("ID_1", "padcompany");
    o.SetItems("ButtonText_1", "Import Company");
    return o;
}

}  // namespace

TEST(SelectVariant, PressingAVariantReturnsItsIdentifier) {
    // The answer has to be queued before SelectVariant is called, as that call returns after the
    // dialog has closed. Results are copied into locals such as rows while the handler has the
    // dialog in hand.
    qtsupport::ModalResponder r;
    int rows = 0;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgSelectVariant*>(w);
        ASSERT_NE(d, nullptr);
        rows = static_cast<int>(d->VariantButtons().size());
        // The row sits inside the heading's panel.
        EXPECT_EQ(d->VariantButtons()[0]->parentWidget()->objectName(), "grpVariant_0");
        d->VariantButtons()[0]->click();
    });
    std::string id;
    EXPECT_TRUE(SelectVariant(nullptr, "Import...", PADHeadingWithOneVariant(), id));
    EXPECT_EQ(id, "padcompany");
    EXPECT_EQ(rows, 1);

    // Headings only: Cancel (or Esc) is the only way out, and it is no choice.
    TOptionsList headings;
    headings.SetItems("Text_0", "PAD XML Files");
    headings.SetItems("Text_3", "Data files");
    r.Then([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    // A leftover value in id shows that cancelling clears the output and does not merely leave it
    // untouched.
    id = "stale";
    EXPECT_FALSE(SelectVariant(nullptr, "Import...", headings, id));
    EXPECT_EQ(id, "");
}

// Slots without sizes and a bad width are the usual case, not an error:
// building the wizard raises nothing that the exception log would record.
TEST(SelectVariant, MissingOrBadNumbersRaiseNothing) {
    // Static, so the writer lambda below can reach it without a capture. It therefore outlives one
    // run of the test and is cleared before use, which matters when the test is repeated in one
    // process.
    static std::vector<std::string> raised;
    raised.clear();
    InitExceptionLog();
    SetExceptionLogWriter([](const std::string& Text) { raised.push_back(Text); });
    SetLogRaisedExceptions(true);
    TOptionsList o = PADHeadingWithOneVariant();
    o.SetItems("TextSize_0", "large");
    o.SetItems("MaxWidthForDescrWarp", "wide");
    o.SetItems("Text_2", "Data files");
    o.SetItems("ID_3", "datcompany");
    o.SetItems("Text_3", "Import a company data file.");
    o.SetItems("ButtonText_3", "Import Company");
    {
        TdlgSelectVariant d;
        d.Build(o);
        EXPECT_EQ(d.VariantButtons().size(), 2u);
    }
    DoneExceptionLog();
    EXPECT_EQ(raised, std::vector<std::string>{});
}

TEST(SelectVariant, RowsGroupsAndWidths) {
    TOptionsList o;
    // Slot 0 has an ID and comes before the first heading, so its button belongs to tbypTop. Slot
    // 3 follows the heading in slot 2, and the panel takes its name from the heading's slot:
    // grpVariant_2.
    o.SetItems("Text_0", "Top row before any heading");
    o.SetItems("ID_0", "top");
    o.SetItems("ButtonText_0", "Go");
    o.SetItems("ButtonText_1", "A much wider caption without text");  // no row, but widens buttons
    o.SetItems("Text_2", "Group");
    o.SetItems("Text_3",
               std::string(60, 'w') + " " + std::string(60, 'w'));  // wrapped at the blank
    o.SetItems("ID_3", "grouped");
    o.SetItems("ButtonText_3", "Pick");
    TdlgSelectVariant d;
    d.Build(o);
    ASSERT_EQ(d.VariantButtons().size(), 2u);
    EXPECT_EQ(d.VariantButtons()[0]->parentWidget(), d.tbypTop);
    EXPECT_EQ(d.VariantButtons()[1]->parentWidget()->objectName(), "grpVariant_2");
    // Measured with the dialog's own font, so the check does not depend on the fonts of one
    // machine. The 30 is the padding added to the widest caption.
    const int b0 = QFontMetrics(d.font()).horizontalAdvance("A much wider caption without text");
    EXPECT_GE(d.VariantButtons()[0]->width(), b0 + 30);
    for (QPushButton* b : d.VariantButtons())  // no caption is clipped
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    QLabel* wrapped = nullptr;
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->text().startsWith("www")) wrapped = l;
    ASSERT_NE(wrapped, nullptr);
    // A label that stayed on one line would fall short of one and a half lines, while two lines
    // exceed that.
    EXPECT_GT(wrapped->height(), QFontMetrics(wrapped->font()).height() * 3 / 2);

    // The measuring rule: a narrow maximum widens to fit the widest heading.
    std::vector<TVariantSlot> slots(2);
    slots[0].Text = "Heading";
    slots[1].Text = "t";
    slots[1].ID = "x";
    slots[1].ButtonText = "b";
    // Fixed widths in place of font metrics: 0 for an empty text, 800 for the heading, 50 for the
    // button caption and 300 for the description. The other two arguments are ignored.
    const auto width = [](const std::string& t, const std::string&, const std::string&) {
        return t.empty() ? 0 : t == "Heading" ? 800 : t == "b" ? 50 : 300;
    };
    // Button is 50 + 30 = 80. The heading needs 800, more than the maximum of 350 allows, so the
    // description grows to 800 - 50 - 30 = 720 and the client width to 720 + 80 + 30 = 830.
    TVariantWidths w = MeasureVariantWidths(slots, 350, width);
    EXPECT_EQ(w.Button, 80);
    EXPECT_EQ(w.Description, 800 - 50 - 30);
    EXPECT_EQ(w.Client, w.Description + 80 + 30);
    slots[0].Text.clear();
    w = MeasureVariantWidths(slots, 350, width);
    EXPECT_EQ(w.Description, 320);  // T = 300 fits under the maximum: T + 20
    // With a maximum of 200 the 320 wanted for the text no longer fits, and the maximum itself
    // becomes the width.
    w = MeasureVariantWidths(slots, 200, width);
    EXPECT_EQ(w.Description, 200);

    TOptionsList bad;
    bad.SetItems("MaxWidthForDescrWarp", "wide");
    EXPECT_EQ(MaxDescriptionWidth(bad), 350);
    const QFont f = VariantFont(QFont(), "0", "Bold,ITALIC");
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_FALSE(f.underline());
}

TEST(ProfileChanges, RowsForDifferingFieldsAndDescriptions) {
    // B is added before A, yet the expected rows run in name order, so the result does not follow
    // the order of this list. The description rows are not in the list at all and come from the
    // profiles themselves.
    TStringList fields;
    for (const char* f :
         {"Company_Info/Company_Name=", "Velocast/Company_UIN=", "B=", "A=", "Same="})
        fields.Add(f);
    TOptionsList before, after;
    before.SetItems("Company_Info/Company_Name", "Acme");
    after.SetItems("Company_Info/Company_Name", "Acme Inc");
    before.SetItems("Velocast/Company_UIN", "CMP-1");  // never listed
    after.SetItems("Velocast/Company_UIN", "CMP-2");
    after.SetItems("B", "new");  // one side empty
    before.SetItems("A", "old");
    before.SetItems("Same", "x");
    after.SetItems("Same", "x");
    after.SetItems("Program_Descriptions/German/Keywords", "Werkzeug");  // only in the new profile
    before.SetItems("Program_Descriptions/English/Keywords", "tool");
    after.SetItems("Program_Descriptions/English/Keywords", "tool");
    const std::vector<TProfileChangeRow> rows = BuildProfileChangeRows(fields, before, after);
    const std::vector<TProfileChangeRow> expected = {
        {"A", "old", ""},
        {"B", "", "new"},
        {"Company_Info/Company_Name", "Acme", "Acme Inc"},
        {"Program_Descriptions/German/Keywords", "", "Werkzeug"}};
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(BuildProfileChangeRows(fields, before, before).empty());
}

TEST(ProfileChanges, DialogShowsTheRowsAndEnterAccepts) {
    // A configuration of its own; the suite's goes back afterwards, also
    // when an assertion ends the test early.
    struct TOwnOptions {
        // The swap happens in the member's initialiser, so the empty configuration is in place as
        // soon as ownOptions exists. Being declared first, ownOptions is destroyed after the
        // responder and the lists.
        std::unique_ptr<TOptionsList> Saved =
            std::exchange(MainOptions, std::make_unique<TOptionsList>());
        ~TOwnOptions() { MainOptions = std::move(Saved); }
    } ownOptions;
    TStringList fields;
    for (const char* f : {"Company_Info/Company_Name=", "Company_Info/Contact_Info/Contact_Email=",
                          "Company_Info/Address_1="})
        fields.Add(f);
    TOptionsList before, after;
    before.SetItems("Company_Info/Company_Name", "Acme Software");
    after.SetItems("Company_Info/Company_Name", "Acme Software GmbH");
    before.SetItems("Company_Info/Contact_Info/Contact_Email", "info@acme.example");
    after.SetItems("Company_Info/Contact_Info/Contact_Email", "sales@acme.example");
    after.SetItems("Company_Info/Address_1", "Hauptstraße 5");
    after.SetItems("Program_Descriptions/Japanese/Keywords", "ツール");
    qtsupport::ModalResponder r;
    int shown = 0;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgProfileChanges*>(w);
        ASSERT_NE(d, nullptr);
        shown = d->Model()->rowCount();
        // Row 0 is the address because rows are sorted by name and Address_1 comes before
        // Company_Name; column 2 holds the new value.
        EXPECT_EQ(d->Model()->index(0, 2).data().toString(), QString::fromUtf8("Hauptstraße 5"));
        EXPECT_EQ(d->vtList->header()->sectionSize(0), 298);
        qtsupport::SaveScreen(d, "profile_changes");
        QTest::keyClick(d, Qt::Key_Return);
    });
    EXPECT_TRUE(ShowProfileChanges("Company info differs from the previously stored. Override?",
                                   fields, before, after));
    // Three listed fields differ and the Japanese keywords exist on one side, which makes 3 + 1 =
    // 4.
    EXPECT_EQ(shown, 4);
    // The column layout went to the configuration.
    EXPECT_FALSE(MainOptions->Items("ProfileChanges List Width").empty());
    r.Then([&](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_FALSE(ShowProfileChanges("x", fields, before, after));
}
