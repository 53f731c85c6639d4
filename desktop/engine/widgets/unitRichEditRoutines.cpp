/*
 * Writes coloured log text into a text control through a cursor of its own, so the text goes to
 * the end wherever the user's caret stands. Adding starts a new block, while extending rewrites
 * the last block in the new colour. Only scrolling to the end moves the visible caret.
 */
#include "desktop/engine/widgets/unitRichEditRoutines.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {
QTextCharFormat ColorFormat(TColor Color) {
    QTextCharFormat f;
    f.setForeground(TColorToQColor(Color));
    return f;
}

// Line breaks of any form become the control's own.
QString ToQ(const std::u16string& s) {
    QString q = QString::fromUtf16(s.data(), qsizetype(s.size()));
    // The pair goes first; otherwise "\r\n" would turn into two breaks.
    q.replace("\r\n", "\n").replace('\r', '\n');
    return q;
}

bool IsEmptyDocument(QTextEdit* Edit) {
    return Edit->document()->isEmpty();
}
}  // namespace

void AddRichEditLogLine(QTextEdit* Edit, const std::u16string& Text, TColor Color,
                        bool ScrollToEnd) {
    if (!Edit) return;
    QTextCursor c(Edit->document());
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    // An empty document already holds one empty block, which takes the first line.
    if (!IsEmptyDocument(Edit)) c.insertBlock();
    c.setCharFormat(ColorFormat(Color));
    c.insertText(ToQ(Text), ColorFormat(Color));
    c.endEditBlock();
    if (ScrollToEnd) ScrollRichEditToEnd(Edit);
}

void AppendRichEditLogText(QTextEdit* Edit, const std::u16string& Text, TColor Color,
                           bool ScrollToEnd) {
    if (!Edit) return;
    if (IsEmptyDocument(Edit)) {
        AddRichEditLogLine(Edit, Text, Color, ScrollToEnd);
        return;
    }
    QTextCursor c(Edit->document());
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    // The old text is kept, deleted and inserted again with the addition, which gives the whole
    // block one colour.
    const QString last = c.block().text();
    c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.insertText(last + ToQ(Text), ColorFormat(Color));
    c.endEditBlock();
    if (ScrollToEnd) ScrollRichEditToEnd(Edit);
}

void ScrollRichEditToEnd(QTextEdit* Edit) {
    if (!Edit) return;
    QTextCursor c = Edit->textCursor();
    c.movePosition(QTextCursor::End);
    // The caret at the start of the last line: at its end it would scroll a
    // long line sideways and hide where every line begins.
    c.movePosition(QTextCursor::StartOfBlock);
    Edit->setTextCursor(c);
    // Setting the caret scrolls only as far as it needs to be visible, so the bars are then moved
    // to the bottom and the left edge.
    if (QScrollBar* bar = Edit->verticalScrollBar()) bar->setValue(bar->maximum());
    if (QScrollBar* bar = Edit->horizontalScrollBar()) bar->setValue(bar->minimum());
}
