// The coloured log of the Check PAD panel: add a line, extend the last line,
// scroll to the end. Each routine does nothing when no control is given.
#pragma once

#include <QTextEdit>
#include <string>

#include "base/controls/TBYTheme.h"

void AddRichEditLogLine(QTextEdit* Edit, const std::u16string& Text, TColor Color,
                        bool ScrollToEnd);
// The last line gets Text at its end and takes Color as a whole; a control
// without any text gets a new line.
void AppendRichEditLogText(QTextEdit* Edit, const std::u16string& Text, TColor Color,
                           bool ScrollToEnd);
void ScrollRichEditToEnd(QTextEdit* Edit);
