#include "desktop/editors/dialogs/unitCharLimit.h"

#include <QLineEdit>
#include <QValidator>
#include <algorithm>

#include "base/unitTextLength.h"

namespace {

std::u16string_view U16(const QString& Text) {
    return {reinterpret_cast<const char16_t*>(Text.utf16()), size_t(Text.size())};
}

// Cuts what goes past the limit from the end of the text, as setMaxLength
// does with a paste; the cursor stays within what is left.
class TCharLimitValidator : public QValidator {
public:
    TCharLimitValidator(int MaxChars, QObject* Parent) : QValidator(Parent), FMax(MaxChars) {}
    State validate(QString& Input, int& Pos) const override {
        if (CharLength(Input) > FMax) {
            Input.truncate(int(WideUnitsOf(U16(Input), size_t(FMax))));
            Pos = std::min(Pos, int(Input.size()));
        }
        return Acceptable;
    }

private:
    int FMax;
};

}  // namespace

int CharLength(const QString& Text) {
    return int(WideLength(U16(Text)));
}

void SetCharLimit(QLineEdit* Edit, int MaxChars) {
    if (!Edit || MaxChars <= 0) return;
    Edit->setValidator(new TCharLimitValidator(MaxChars, Edit));
    // Room for MaxChars characters of two units each (Qt caps it at 32767).
    Edit->setMaxLength(std::max(Edit->maxLength(), 2 * std::min(MaxChars, 16383)));
}

int UnitsToDrop(const QString& Text, int Start, int End, int Excess) {
    int at = std::min(End, int(Text.size()));
    int dropped = 0;
    while (dropped < Excess && at > Start) {
        const QChar c = Text[at - 1];
        int take = 1;
        if (c.isLowSurrogate() && at - 2 >= Start && Text[at - 2].isHighSurrogate()) take = 2;
        dropped += c == u'\n' ? 2 : 1;
        at -= take;
    }
    return std::min(End, int(Text.size())) - at;
}
