// What the long-text editor computes about its text, apart from the window:
// the bad-character and spelling marks, the counters, the one-line
// flattening and the description label's wrapping. Plain functions, so the
// rules are tested (and timed) without a dialog.
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// One marked run of the text: Bad runs are coloured red and wavy-underlined,
// spelling runs only wavy-underlined.
struct TTextMark {
    int Start = 0;
    int Length = 0;
    bool Bad = false;
    bool operator==(const TTextMark&) const = default;
};

// The characters a field must not hold: above 126 with CheckNonAscii, below
// 32 with CheckControl; CR and LF never.
bool IsBadTextChar(char16_t C, bool CheckNonAscii, bool CheckControl);
// The maximal runs of bad characters of Text, in order.
std::vector<TTextMark> FindBadRuns(const QString& Text, bool CheckNonAscii, bool CheckControl);
// The position of the first bad character, -1 when none.
int FirstBadChar(const QString& Text, bool CheckNonAscii, bool CheckControl);

// Judges words of the letters A-Z and a-z. Known (a word in UTF-8) answers
// the spell checker's verdict and may throw: a word it fails on counts as
// known. Answers are kept per word, because a long text repeats its words
// and every keystroke checks the text again.
class TSpellingCache {
public:
    explicit TSpellingCache(std::function<bool(const std::string&)> Known);
    bool IsKnown(const std::string& Word);
    // The misspelt words of Text as unmarked (not Bad) runs, in order.
    std::vector<TTextMark> FindMisspelt(const QString& Text);

private:
    std::function<bool(const std::string&)> FKnown;
    std::unordered_map<std::string, bool> FAnswers;
};
// The spell checker of the program (the loaded Hunspell handle); empty when
// none is loaded.
std::function<bool(const std::string&)> ProgramSpellChecker();

// The runs of characters other than the blank; line breaks join words.
int CountWords(const QString& Text);
// Every CR LF, LF CR, LF and CR becomes one blank.
QString FlattenLines(const QString& Text);
// The length the stored text has, in characters: each line break of the
// box is a CR LF.
int StoredLength(const QString& BoxText);
// Why a text of BoxText cannot be taken with OK when the box holds at most
// Limit characters (Limit 0 or less: no limit); empty when it can.
std::string OverLimitMessage(const QString& BoxText, int Limit);

// The description label's text: cut at CR LF and, inside a line, before the
// last blank that keeps the part narrower than Width in Metrics' font; a word
// as wide as Width stays whole. With MaxLines above 0 and more lines, only
// that many stay, the last with "..." appended, and Hint gets the whole
// wrapped text (else Hint is emptied). Lines are joined with CR LF.
std::string WrapDescriptionText(const std::string& Text, const QFontMetrics& Metrics, int Width,
                                int MaxLines, std::string* Hint);

// The preview page of a text: an XHTML 1.0 Transitional document whose body
// is Text as it is, so its tags take effect.
std::string XhtmlPreviewPage(const std::string& Text);
