/*
 * Works out the marks, counters, wrapping and messages for an edited text, with TSpellingCache
 * alone keeping state between calls. FindBadRuns and FirstBadChar share the test in IsBadTextChar,
 * so marks and first position agree. FindMisspelt cuts the text into letter runs and asks IsKnown,
 * which calls the checker once per distinct word. Positions count QString's UTF-16 units, so they
 * fit the QString they were found in.
 */
#include "desktop/editors/dialogs/unitProfileTextRules.h"

#include <hunspell/hunspell.h>

#include "base/unitStrUtils.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/dialogs/unitCharLimit.h"
#include "platform/rtl/SysUtils.h"

// The bounds are exclusive: with both checks on, 32 to 126 pass, while a tab (9) and 127 are bad.
bool IsBadTextChar(char16_t C, bool CheckNonAscii, bool CheckControl) {
    if (C == u'\r' || C == u'\n') return false;
    return (CheckNonAscii && C > 126) || (CheckControl && C < 32);
}

std::vector<TTextMark> FindBadRuns(const QString& Text, bool CheckNonAscii, bool CheckControl) {
    std::vector<TTextMark> out;
    if (!CheckNonAscii && !CheckControl) return out;
    const int n = int(Text.size());
    for (int i = 0; i < n;) {
        if (!IsBadTextChar(Text[i].unicode(), CheckNonAscii, CheckControl)) {
            ++i;
            continue;
        }
        // j runs to the first good character or the end, so neighbours share one mark: two control
        // characters after "ab" give {2, 2, true}.
        int j = i + 1;
        while (j < n && IsBadTextChar(Text[j].unicode(), CheckNonAscii, CheckControl)) ++j;
        out.push_back({i, j - i, true});
        i = j;
    }
    return out;
}

int FirstBadChar(const QString& Text, bool CheckNonAscii, bool CheckControl) {
    if (!CheckNonAscii && !CheckControl) return -1;
    for (int i = 0; i < int(Text.size()); ++i)
        if (IsBadTextChar(Text[i].unicode(), CheckNonAscii, CheckControl)) return i;
    return -1;
}

TSpellingCache::TSpellingCache(std::function<bool(const std::string&)> Known)
    : FKnown(std::move(Known)) {}

bool TSpellingCache::IsKnown(const std::string& Word) {
    if (!FKnown) return true;
    auto it = FAnswers.find(Word);
    if (it != FAnswers.end()) return it->second;
    bool known = true;
    try {
        known = FKnown(Word);
    } catch (...) {
        known = true;  // the checker's failure is no spelling mistake
    }
    // The fallback after an exception is kept as well, so a word the checker failed on is not
    // tried again by this cache.
    FAnswers.emplace(Word, known);
    return known;
}

namespace {
bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
}  // namespace

std::vector<TTextMark> TSpellingCache::FindMisspelt(const QString& Text) {
    std::vector<TTextMark> out;
    if (!FKnown) return out;
    const int n = int(Text.size());
    std::string word;
    for (int i = 0; i < n;) {
        // Anything but an ASCII letter ends a word: "don't" is judged as "don" at 0 and "t" at 4.
        if (!IsAsciiLetter(Text[i].unicode())) {
            ++i;
            continue;
        }
        int j = i;
        word.clear();
        while (j < n && IsAsciiLetter(Text[j].unicode())) word += char(Text[j++].unicode());
        if (!IsKnown(word)) out.push_back({i, j - i, false});
        i = j;
    }
    return out;
}

std::function<bool(const std::string&)> ProgramSpellChecker() {
    // The empty function makes TSpellingCache count every word as known. Otherwise the lambda
    // keeps the bare handle without owning it, so it must not be called once the handle is freed.
    if (!SpellCheckerLoaded || !SpellCheckerHandle) return {};
    auto* handle = static_cast<Hunhandle*>(SpellCheckerHandle);
    return [handle](const std::string& Word) { return Hunspell_spell(handle, Word.c_str()) != 0; };
}

int CountWords(const QString& Text) {
    int words = 0;
    bool inWord = false;
    for (const QChar c : Text) {
        const bool blank = c == u' ';
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    return words;
}

QString FlattenLines(const QString& Text) {
    QString s = Text;
    // The pairs must go before the single characters, or one CR LF would become two blanks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    s.replace(QStringLiteral("\n\r"), QStringLiteral(" "));
    s.replace(u'\n', u' ');
    s.replace(u'\r', u' ');
    return s;
}

int StoredLength(const QString& BoxText) {
    // The box has a lone LF where the stored text has CR LF, so each LF adds one: "ab\ncd" counts
    // as 6.
    return CharLength(BoxText) + int(BoxText.count(u'\n'));
}

std::string WrapDescriptionText(const std::string& Text, const QFontMetrics& Metrics, int Width,
                                int MaxLines, std::string* Hint) {
    std::vector<QString> lines;
    const QStringList paragraphs = QString::fromUtf8(Text.c_str()).split(QStringLiteral("\r\n"));
    for (const QString& paragraph : paragraphs) {
        QString rest = paragraph;
        while (Metrics.horizontalAdvance(rest) >= Width) {
            // The last blank before which the line still fits; a word that
            // alone is too wide is cut after itself.
            int cut = -1;
            for (int p = rest.indexOf(u' '); p >= 0; p = rest.indexOf(u' ', p + 1)) {
                if (Metrics.horizontalAdvance(rest.left(p)) < Width)
                    cut = p;
                else
                    break;
            }
            // No blank fits (-1), or only a leading one does (0), which would give an empty line.
            // The next blank then ends the too wide word; with none left, the rest stays whole.
            if (cut <= 0) cut = rest.indexOf(u' ', cut < 0 ? 0 : 1);
            if (cut < 0) break;
            lines.push_back(rest.left(cut));
            // The blank at the cut is dropped, so rest shrinks on every pass and the loop ends.
            rest = rest.mid(cut + 1);
        }
        lines.push_back(rest);
    }
    const auto join = [](const std::vector<QString>& L) {
        QString s;
        for (size_t i = 0; i < L.size(); ++i) s += (i ? QStringLiteral("\r\n") : QString()) + L[i];
        return s.toStdString();
    };
    if (Hint) Hint->clear();
    if (MaxLines > 0 && int(lines.size()) > MaxLines) {
        // The hint is joined before resize drops the lines it has to show.
        if (Hint) *Hint = join(lines);
        lines.resize(size_t(MaxLines));
        lines.back() += QStringLiteral("...");
    }
    return join(lines);
}

std::string XhtmlPreviewPage(const std::string& Text) {
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
           "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\r\n"
           "</head>\r\n<body>" +
           Text + "</body>\r\n</html>\r\n";
}

// With "ab\ncd" and Limit 5 the stored length is 6, so the message asks to shorten by 1.
std::string OverLimitMessage(const QString& BoxText, int Limit) {
    if (Limit <= 0) return {};
    const int length = StoredLength(BoxText);
    if (length <= Limit) return {};
    return "The text is " + std::to_string(length) +
           " characters long, and this field holds at most " + std::to_string(Limit) +
           ".\r\nShorten it by " + std::to_string(length - Limit) +
           " characters before you press OK, or press Cancel to keep the text it had.";
}
