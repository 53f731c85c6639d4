// Limits of text boxes in characters, as PAD counts them: a surrogate pair
// (an emoji, U+20BB7) is one character, where Qt's lengths and
// QLineEdit::setMaxLength count it as two.
#pragma once

#include <QString>

class QLineEdit;

// Characters of a box's text.
int CharLength(const QString& Text);

// Makes Edit take at most MaxChars characters (0 or less: no limit). Like
// setMaxLength it keeps the text set by the program and cuts what is typed
// or pasted past the limit, but it counts characters and never cuts a
// surrogate pair in two. The validator it installs is owned by Edit.
void SetCharLimit(QLineEdit* Edit, int MaxChars);

// How many UTF-16 units to drop before End in Text, never before Start, so
// that the text loses at least Excess characters of stored length (a line
// break stores as CR LF: two). Never splits a surrogate pair.
int UnitsToDrop(const QString& Text, int Start, int End, int Excess);
