// The editors count a value's length in characters, as PAD and Check PAD do:
// an emoji or U+20BB7 (two UTF-16 units) is one character, a combining
// accent is one of its own, a CJK letter is one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <set>

#include "base/unitTextLength.h"
#include "desktop/core/unitTextSpinningRoutines.h"
#include "desktop/editors/dialogs/unitCharLimit.h"
#include "desktop/editors/dialogs/unitProfileTextRules.h"
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/QtTestSupport.h"

namespace {

const struct {
    const char* Name;
    const char* Unit;
} kKinds[] = {
    {"emoji", "\xF0\x9F\x9A\x80"},                        // U+1F680
    {"U+20BB7", "\xF0\xA0\xAE\xB7"},                      // outside the BMP
    {"combining", "e\xCC\x81"},                           // e and U+0301: two
    {"CJK", "\xE6\xBC\xA2"},                              // 漢
    {"mixed", "a\xF0\x9F\x98\x80\xE5\xAD\x97o\xCC\x88"},  // a 😀 字 o U+0308
};

QString Repeated(const char* Unit, int Characters) {
    std::string s;
    while (Utf8Length(s) < size_t(Characters)) s += Unit;
    return QString::fromStdString(Utf8Left(s, size_t(Characters)));
}

std::u16string U16(const QString& s) {
    return s.toStdU16String();
}

// Every limit the shipped rules give a field.
std::set<int> ShippedLimits() {
    std::set<int> limits;
    auto tree = editortest::ShippedTree();
    if (!tree) return limits;
    TDataListItem* fields = tree->FindByPath("PADFields", "~");
    for (int i = 0; fields && fields->Children && i < fields->Children->Count(); ++i)
        if (TDataListItem* m =
                fields->Children->GetItem(i)->Children
                    ? fields->Children->GetItem(i)->Children->FindByPath("Script~PC_MaxLength", "~")
                    : nullptr)
            if (const int n = std::atoi(m->GetAsString().c_str()); n > 0) limits.insert(n);
    return limits;
}

}  // namespace

// Each field's limit, each kind of character, at the limit and one past it:
// the stored length, the refusal of OK, the spin counter and the one-line
// box's cut agree with the count of characters; the cut never halves a pair.
TEST(CharacterLimits, EveryLimitCountsCharacters) {
    qtsupport::StartOffscreenApp();
    const std::set<int> limits = ShippedLimits();
    ASSERT_GE(limits.size(), 10u) << "PadHierarchy.dl missing from the build's data folder";
    for (const int limit : limits)
        for (const auto& k : kKinds)
            for (const int step : {0, 1}) {
                const int n = limit + step;
                const QString text = Repeated(k.Unit, n);
                SCOPED_TRACE(std::string(k.Name) + " at " + std::to_string(limit) + "+" +
                             std::to_string(step));
                EXPECT_EQ(CharLength(text), n);
                EXPECT_EQ(StoredLength(text), n);
                EXPECT_EQ(StoredLength(text + "\n"), n + 2) << "a break stores as CR LF";
                const std::string why = OverLimitMessage(text, limit);
                EXPECT_EQ(why.empty(), step == 0) << why;
                if (step) {
                    EXPECT_NE(why.find("is " + std::to_string(n) + " characters long"),
                              std::string::npos)
                        << why;
                }
                EXPECT_EQ(SpinTextMaxLengthW(U16(text)), n);
                EXPECT_EQ(SpinTextMaxLength(text.toStdString()), n);

                // A field of 150 characters or more is edited in the text
                // dialog, not in a one-line box.
                if (limit >= 150) continue;
                QLineEdit box;
                SetCharLimit(&box, limit);
                box.insert(text);  // as a paste
                EXPECT_EQ(box.text(), Repeated(k.Unit, limit));
            }
}

// The text dialog's counter and its cut of what is typed past the limit:
// a character typed at the limit goes whole, the counter says 0 and -1.
TEST(CharacterLimits, TextDialogCountsAndCutsCharacters) {
    qtsupport::StartOffscreenApp();
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.Name);
        TdlgProfileTextEditor d;
        d.CounterMax = 45;
        d.SetText(Repeated(k.Unit, 46).toStdString());  // a longer text stays as it was
        d.DescChange();
        EXPECT_EQ(d.labCharsLeft->text(), "Characters left: -1");
        d.MaxLength = 45;
        d.SetText(Repeated(k.Unit, 45).toStdString());
        d.DescChange();
        EXPECT_EQ(d.labCharsLeft->text(), "Characters left: 0");
        QTextCursor c(d.editText->document());
        c.movePosition(QTextCursor::End);
        c.insertText(QString::fromUtf8("\xF0\x9F\x98\x80"));
        ASSERT_TRUE(qtsupport::WaitUntil([&] {
            return d.editText->toPlainText() == Repeated(k.Unit, 45);
        })) << d.editText->toPlainText().toStdString();
        EXPECT_EQ(d.labCharsLeft->text(), "Characters left: 0");
    }
}
