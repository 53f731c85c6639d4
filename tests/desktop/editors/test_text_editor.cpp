// The long-text editor: its rules (marks, counters, wrapping, categories) as
// plain functions, and the dialog on the offscreen platform with the real
// Hunspell dictionaries of the build's data folder.
#include <gtest/gtest.h>
#include <hunspell/hunspell.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

#include "base/browser/unitHTMLView.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "tests/support/QtTestSupport.h"

namespace {

// The build's en_US dictionaries, loaded once for the file's tests.
std::function<bool(const std::string&)> Dictionary() {
    static Hunhandle* handle = [] {
        const std::string dir = std::string(MV_DATA_BUILD_DIR) + "/SpellChecker/en_US.";
        return Hunspell_create((dir + "aff").c_str(), (dir + "dic").c_str());
    }();
    if (!handle) return {};
    return [](const std::string& w) { return Hunspell_spell(handle, w.c_str()) != 0; };
}

TEST(ProfileTextRules, BadCharactersRunsAndFirstOne) {
    struct Case {
        const char16_t* text;
        bool nonAscii, control;
        std::vector<TTextMark> want;
        int first;
    } cases[] = {
        {u"caf\u00e9 cr\u00e8me", true, false, {{3, 1, true}, {7, 1, true}}, 3},
        {u"a\u00e9\u00e8b\u00fc",
         true,
         false,
         {{1, 2, true}, {4, 1, true}},
         1},                                             // run at the end too
        {u"a\tb\r\nc", false, true, {{1, 1, true}}, 1},  // CR and LF never
        {u"a\tb\u00e9", false, false, {}, -1},           // checks off
        {u"plain", true, true, {}, -1},
    };
    for (const auto& c : cases) {
        const QString t = QString::fromUtf16(c.text);
        EXPECT_EQ(FindBadRuns(t, c.nonAscii, c.control), c.want) << t.toStdString();
        EXPECT_EQ(FirstBadChar(t, c.nonAscii, c.control), c.first) << t.toStdString();
    }
}

TEST(ProfileTextRules, SpellingWordsCountersAndFlattening) {
    auto dict = Dictionary();
    ASSERT_TRUE(dict) << "the build's data folder has no en_US dictionary";
    int asked = 0;
    TSpellingCache spelling([&](const std::string& w) {
        ++asked;
        return dict(w);
    });
    // Words are runs of A-Z and a-z only: digits and accents cut them.
    const auto marks = spelling.FindMisspelt("The qwzzyx program qwzzyx café2go");
    EXPECT_EQ(marks, (std::vector<TTextMark>{{4, 6, false}, {19, 6, false}, {26, 3, false}}));
    EXPECT_EQ(asked, 5);  // "qwzzyx" asked once
    // A checker that throws marks nothing.
    TSpellingCache failing([](const std::string&) -> bool { throw std::runtime_error("x"); });
    EXPECT_TRUE(failing.FindMisspelt("anything at all").empty());

    EXPECT_EQ(CountWords("one two\nthree"), 2);
    EXPECT_EQ(CountWords("  one  "), 1);
    EXPECT_EQ(CountWords(""), 0);
    EXPECT_EQ(FlattenLines("a\r\nb\n\rc\nd\re"), "a b c d e");
    EXPECT_EQ(StoredLength("ab\ncd"), 6);
}

TEST(ProfileTextRules, DescriptionWrapsToFourteenLinesWithHint) {
    QFont f("DejaVu Sans");
    f.setPixelSize(13);
    const QFontMetrics fm(f);
    const int width = fm.horizontalAdvance("word word word") + 1;
    std::string text, hint;
    for (int i = 0; i < 20; ++i) text += i ? " word word word" : "word word word";
    const std::string shown = WrapDescriptionText(text, fm, width, 14, &hint);
    const auto lines = QString::fromStdString(shown).split("\r\n");
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines.back(), "word word word...");
    EXPECT_EQ(QString::fromStdString(hint).split("\r\n").size(), 20);
    // A word wider than the label stays whole; CR LF always breaks.
    EXPECT_EQ(WrapDescriptionText("Supercalifragilistic x\r\ny", fm, fm.horizontalAdvance("Super"),
                                  0, &hint),
              "Supercalifragilistic\r\nx\r\ny");
    EXPECT_TRUE(hint.empty());
}

TEST(ProfileTextRules, PreviewPage) {
    const std::string page = XhtmlPreviewPage("<b>x</b>");
    EXPECT_NE(page.find("XHTML 1.0 Transitional"), std::string::npos);
    EXPECT_NE(page.find("<body><b>x</b></body>"), std::string::npos);
}

// Opens the dialog like EditProfileText and hands it to Fn once shown.
bool RunEditor(std::string& text, int hardLimit, int counter, bool multiLine, bool nonAscii,
               bool control, bool words, const std::function<void(TdlgProfileTextEditor*)>& fn) {
    qtsupport::ModalResponder r;
    bool opened = false;
    r.Then([&](QWidget* w) {
        opened = true;
        auto* d = dynamic_cast<TdlgProfileTextEditor*>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        fn(d);
    });
    const bool accepted = EditProfileText(
        nullptr, "Edit text", "Describe the program in a few words.", hardLimit, control, true,
        words, nonAscii, text, false, multiLine, counter, "Program_Name");
    EXPECT_TRUE(opened) << "the editor never showed";
    return accepted;
}

TEST(ProfileTextEditor, CountersLimitsAndSingleLine) {
    qtsupport::StartOffscreenApp();
    // Hard limit 150 over counter 100: 120 characters fit and count -20 in red.
    std::string text;
    EXPECT_TRUE(RunEditor(text, 150, 100, false, false, false, true, [](TdlgProfileTextEditor* d) {
        QTest::keyClicks(d->editText, QString(120, 'x'));
        EXPECT_EQ(d->labCharsLeft->text(), "Characters left: -20");
        EXPECT_EQ(d->labCharsLeft->palette().color(QPalette::WindowText), QColor(Qt::red));
        EXPECT_EQ(d->labMaxLength->text(), "Max length: 100");
        // Past the hard limit nothing more is taken.
        QTest::keyClicks(d->editText, QString(40, 'y'));
        QApplication::processEvents();
        EXPECT_EQ(d->editText->toPlainText().size(), 150);
        // One line: Enter does nothing, a pasted break becomes a blank.
        QTest::keyClick(d->editText, Qt::Key_Return);
        d->editText->clear();
        d->editText->insertPlainText("one two\nthree");
        EXPECT_EQ(d->editText->toPlainText(), "one two three");
        EXPECT_EQ(d->labWordsCount->text(), "Words: 3");
        QTest::keyClick(d->editText, Qt::Key_End);
        d->editText->insertPlainText(QString::fromUtf16(u" \u2013 it\u2019s"));
        d->btnOK->click();
    }));
    EXPECT_EQ(text, "one two three - it's");

    // A text longer than the counter at open counts negative; Cancel keeps
    // the caller's text.
    std::string longText(130, 'a');
    EXPECT_FALSE(
        RunEditor(longText, -1, 100, true, false, false, false, [](TdlgProfileTextEditor* d) {
            EXPECT_EQ(d->labCharsLeft->text(), "Characters left: -30");
            EXPECT_TRUE(d->labWordsCount->isHidden());
            QTest::keyClicks(d->editText, "zzz");
            d->btnCancelClick();
        }));
    EXPECT_EQ(longText, std::string(130, 'a'));

    // Multi-line: the word counter joins words across line breaks.
    std::string lines = "one two\r\nthree";
    EXPECT_TRUE(RunEditor(lines, -1, 0, true, false, false, true, [](TdlgProfileTextEditor* d) {
        EXPECT_EQ(d->labWordsCount->text(), "Words: 2");
        EXPECT_TRUE(d->labCharsLeft->isHidden());
        d->btnOKClick();
    }));
    EXPECT_EQ(lines, "one two\r\nthree");
}

// A screen reader names the text box by the field it edits.
TEST(ProfileTextEditor, TextBoxIsNamedByItsField) {
    qtsupport::StartOffscreenApp();
    std::string text;
    RunEditor(text, -1, 100, false, false, false, false, [](TdlgProfileTextEditor* d) {
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(d->editText);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(QAccessible::Name), "Program_Name:");
        d->btnCancelClick();
    });
}

// 1 MB pasted into a 2000-character field showed "Characters left:
// -1046576" and OK still took it. OK past the box's limit says by how much
// the text is too long and keeps the dialog open; within the limit it closes.
TEST(ProfileTextEditor, OkIsRefusedPastTheBoxLimit) {
    qtsupport::StartOffscreenApp();
    EXPECT_EQ(OverLimitMessage(QString(2000, 'a'), 2000), "");
    EXPECT_EQ(OverLimitMessage(QString(5000, 'a'), 0), "");
    EXPECT_NE(OverLimitMessage(QString(1999, 'a') + "\n", 2000), "") << "a break counts two";

    TdlgProfileTextEditor d;
    d.CounterMax = d.MaxLength = 2000;
    d.SetText(std::string(3000, 'p'));  // as after a long paste
    d.DescChange();
    d.show();
    QString shown;
    {
        qtsupport::ModalResponder r;
        r.Then([&](QWidget* w) {
            for (QLabel* l : w->findChildren<QLabel*>()) shown += l->text() + "\n";
            qtsupport::SaveScreen(w, "long_text_over_limit");
            static_cast<QDialog*>(w)->reject();
        });
        d.btnOKClick();
    }
    EXPECT_FALSE(d.Accepted);
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(shown.indexOf("3000 characters long"), -1) << shown.toStdString();
    EXPECT_NE(shown.indexOf("at most 2000"), -1) << shown.toStdString();
    d.SetText(std::string(2000, 'b'));
    d.btnOKClick();
    EXPECT_TRUE(d.Accepted);
    EXPECT_EQ(d.Text(), std::string(2000, 'b'));
}

TEST(ProfileTextEditor, MarksBadCharactersAndSpellingAndCtrlQSelects) {
    qtsupport::StartOffscreenApp();
    auto dict = Dictionary();
    ASSERT_TRUE(dict);
    std::string text = "Caf\xC3\xA9 qwzzyx\tprogram";  // é, an unknown word, a tab
    RunEditor(text, -1, 200, true, true, true, true, [&](TdlgProfileTextEditor* d) {
        d->SetSpellChecker(dict);
        d->resize(690, 300);
        const auto marks = d->Marks();
        EXPECT_EQ(marks, (std::vector<TTextMark>{
                             {0, 3, false}, {3, 1, true}, {5, 6, false}, {11, 1, true}}));
        QTest::keyClick(d->editText, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(d->editText->textCursor().selectionStart(), 3);
        EXPECT_EQ(d->editText->textCursor().selectedText(), QString::fromUtf16(u"\u00e9"));
        qtsupport::SaveScreen(d, "long_text_marks");
        d->btnCancelClick();
    });
    // "Caf" is cut by the accent and is no word the dictionary knows: its
    // mark is right. OK switches the checks off: no marks remain.
    std::string clean = "Caf\xC3\xA9";
    RunEditor(clean, -1, 0, true, true, true, false, [](TdlgProfileTextEditor* d) {
        EXPECT_FALSE(d->Marks().empty());
        d->btnOKClick();
        EXPECT_TRUE(d->Marks().empty());
    });

    // A description of several lines at the dialog's own size: the marks sit
    // on the second line's unknown word and accent, the counter counts each
    // line break as two characters.
    std::string description =
        "Mervantis keeps the PAD profiles of your programs in one place.\r\n\r\nIt checks every "
        "field, writes the files and uploads them. Its editor marks wordz it does not know "
        "and charact\xC3\xA9rs a PAD file may not hold.";
    RunEditor(description, -1, 2000, true, true, false, true, [&](TdlgProfileTextEditor* d) {
        d->SetSpellChecker(dict);
        d->resize(690, 477);
        const QString shown = d->editText->toPlainText();
        const auto marks = d->Marks();
        const auto marked = [&](const QString& part, bool bad) {
            const TTextMark want{int(shown.indexOf(part)), int(part.size()), bad};
            return std::find(marks.begin(), marks.end(), want) != marks.end();
        };
        EXPECT_TRUE(marked("wordz", false));
        EXPECT_TRUE(marked(QString::fromUtf16(u"\u00e9"), true));
        EXPECT_FALSE(marked("profiles", false));
        EXPECT_EQ(d->labCharsLeft->text(),
                  QString("Characters left: %1").arg(2000 - int(shown.size()) - 2));
        QApplication::processEvents();
        qtsupport::SaveScreen(d, "long_text_editor");
        d->btnCancelClick();
    });
}

TEST(ProfileTextEditor, CategoriesModeListsAndStoresOnlyChanges) {
    qtsupport::StartOffscreenApp();
    TProduct product;
    product.SetItems("Program_Info/Program_Categories", "Games,Utilities");
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) {
        auto* d = static_cast<TdlgProfileTextEditor*>(w);
        EXPECT_EQ(d->lbCategories->count(), 2);
        EXPECT_TRUE(d->editText->isHidden());
        qtsupport::SaveScreen(d, "categories_editor");
        d->btnOKClick();
    });
    // Unchanged list: false, and the stored text stays as it was.
    EXPECT_FALSE(
        EditProfileCategories(nullptr, "Categories", "Pick categories", &product, "Categories"));
    EXPECT_EQ(product.Items("Program_Info/Program_Categories"), "Games,Utilities");

    product.SetItems("Program_Info/Program_Categories", "Games;\r\nUtilities");
    r.Then([](QWidget* w) {
        auto* d = static_cast<TdlgProfileTextEditor*>(w);
        d->cbCategories->setCurrentText("Business");
        d->btnAddCategoryClick();
        d->btnAddCategoryClick();  // listed once
        d->lbCategories->setCurrentRow(2);
        d->btnUpClick();
        d->lbCategories->setCurrentRow(0);
        d->btnDelCategoryClick();
        d->btnOKClick();
    });
    EXPECT_TRUE(
        EditProfileCategories(nullptr, "Categories", "Pick categories", &product, "Categories"));
    EXPECT_EQ(product.Items("Program_Info/Program_Categories"), "Business,Utilities");
}

TEST(ProfileTextEditor, PreviewShowsTheTextAsAPage) {
    qtsupport::StartOffscreenApp();
    std::string text = "<b>Bold</b> words";
    std::string body, title;
    qtsupport::ModalResponder r;
    TdlgProfileTextEditor* editor = nullptr;
    r.Then([&](QWidget* w) {
        editor = static_cast<TdlgProfileTextEditor*>(w);
        EXPECT_TRUE(editor->btnPreviewAsHTML->isVisible());
        // Clicked once this handler has returned: the preview is modal too.
        QTimer::singleShot(0, editor, [editor] { editor->btnPreviewAsHTML->click(); });
    });
    r.Then([&](QWidget* w) {
        auto* view = dynamic_cast<TfrmHTMLView*>(w);
        ASSERT_NE(view, nullptr);
        title = view->windowTitle().toStdString();
        QVariant v;
        view->embdwbmain->RunScript("document.body.innerHTML", &v);
        body = v.toString().toStdString();
        view->ButtonClick(view->Buttons()[0]);
        QTimer::singleShot(0, editor, [editor] { editor->btnCancelClick(); });
    });
    EditProfileText(nullptr, "Edit text", "Long description", -1, false, true, false, false, text,
                    false, true, 0, "Char_Desc_2000");
    EXPECT_EQ(title, "Preview as HTML");
    EXPECT_EQ(body.rfind("<b>Bold</b> words", 0), 0u) << body;
}

}  // namespace
