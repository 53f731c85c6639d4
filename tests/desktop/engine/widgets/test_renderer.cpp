// The small HTML renderer with a fixed-width measurer (every character 10 px
// wide, lines 14 px high with an ascent of 11, bigger fonts scale), and the
// coloured log routines on a real rich edit.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>
#include <random>

#include "base/controls/TBYControls.h"
#include "desktop/engine/widgets/unitRichEditRoutines.h"
#include "desktop/engine/widgets/unitTinyHTMLRenderer.h"
#include "desktop/engine/widgets/unitVirtualTreeHTMLRenderer.h"
#include "tests/support/QtTestSupport.h"

namespace {

class TFixedCanvas : public TRichTextCanvas {
public:
    bool Measure(const TRichTextFont& f, const std::u16string& s, int& w, int& h, int& a) override {
        const int scale = f.Style.Size;  // 10 pt is the unit
        w = int(s.size()) * scale;
        h = 14 * scale / 10;
        a = 11 * scale / 10;
        return true;
    }
    void Draw(const TRichTextFont&, int, int, const std::u16string&) override {}
};

// The text and the style of every fragment, as "text|flags|size|colour".
struct TRun {
    std::u16string Text;
    TDefaultFontSettings Style;
};
std::vector<TRun> Runs(const std::u16string& html, int width = 10000) {
    TRichTextFlowLayer layer;
    layer.WordWrap = true;
    layer.SetText(html);
    TFixedCanvas canvas;
    layer.Height(canvas, width);
    std::vector<TRun> out;
    for (const auto& f : layer.Fragments()) out.push_back({f.Chars, f.Font->Style});
    return out;
}
std::u16string Joined(const std::u16string& html) {
    std::u16string s;
    for (const auto& r : Runs(html)) s += r.Text;
    return s;
}

TEST(TinyHTMLRenderer, EntitiesAndTagsAsTheListShowsThem) {
    struct Case {
        std::u16string html, shown;
    } cases[] = {
        {u"a &amp; b", u"a & b"},
        {u"a & b", u"a  b"},          // a lone "&" goes, the blank stays
        {u"x &AMP; y", u"x AMP; y"},  // names are case-sensitive
        {u"&lt;b&gt;", u"<b>"},
        {u"&copy;&nbsp;&#169;&#xa9;", u"\u00A9\u00A0\u00A9\u00A9"},
        {u"&#65601;", u"A"},       // numbers fold modulo 65536
        {u"a&#0;b", u"ab"},        // character 0 is not emitted
        {u"&#55296;", u"\uFFFD"},  // a lone surrogate half
        {u"&#12a;", u"#12a;"},
        {u"&#xAB;", u"#xAB;"},  // hex digits are lower case
        {u"&amp", u"amp"},
        {u"<hr>line<p>", u"hr>linep>"},
        {u"<q>x", u"q>x"},
        {u"text <b unclosed", u"text "},
        {u"a</b>b", u"a"},  // closing the outermost ends the text
        {u"<", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Joined(c.html), c.shown) << QString::fromStdU16String(c.html).toStdString();
    // However long the number, it is read without overflow as one character.
    EXPECT_EQ(Joined(u"&#99999999999999999999999999999999;").size(), 1u);
}

TEST(TinyHTMLRenderer, StylesNestAndCloseTheInnermost) {
    auto r = Runs(u"<b>bold</b>plain<i>italic");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].Style.Bold);
    EXPECT_FALSE(r[1].Style.Bold);
    EXPECT_FALSE(r[1].Style.Italic);
    EXPECT_TRUE(r[2].Style.Italic);

    r = Runs(u"<b>B<u>BU</i>B</x>P");  // a closing tag of any name
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(r[1].Style.Bold && r[1].Style.Underline);
    EXPECT_TRUE(r[2].Style.Bold && !r[2].Style.Underline);
    EXPECT_FALSE(r[3].Style.Bold);

    // Only the first letter counts: big is bold, span is struck out.
    r = Runs(u"<big>x</big><span>y</span>");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].Style.Bold);
    EXPECT_TRUE(r[1].Style.StrikeOut);

    r = Runs(
        u"<font color=\"#FF0000\" size=12 face=\"DejaVu Sans\" italic>red</font>"
        u"<font color=red bold=false>keep</font>");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Style.Color, 0x0000FFu);  // $00BBGGRR
    EXPECT_EQ(r[0].Style.Size, 12);
    EXPECT_EQ(r[0].Style.Name, "DejaVu Sans");
    EXPECT_TRUE(r[0].Style.Italic);
    EXPECT_EQ(r[1].Style.Color, 0u);  // a colour name keeps the enclosing one

    // Sizes are clamped.
    EXPECT_EQ(Runs(u"<font size=100000>x")[0].Style.Size, kMaxFontSize);
    EXPECT_EQ(Runs(u"<font size=-5>x")[0].Style.Size, kMinFontSize);

    r = Runs(u"<h1>Title</h1><a href=x>link</a>");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].Style.Bold);
    EXPECT_EQ(r[0].Style.Size, 18);
    EXPECT_TRUE(r[1].Style.Underline);
    EXPECT_FALSE(r[1].Style.Bold);  // the link style replaces the whole style
}

TEST(TinyHTMLRenderer, LinesBreakAtBreakCharactersAndHeightsFollow) {
    TFixedCanvas canvas;
    TRichTextFlowLayer layer;
    layer.WordWrap = true;
    const auto lines = [&](const std::u16string& text, int width) {
        layer.SetText(text);
        layer.Height(canvas, width);
        std::vector<std::u16string> out;
        int top = -1;
        for (const auto& f : layer.Fragments()) {
            if (f.Top != top) out.emplace_back();
            top = f.Top;
            out.back() += f.Chars;
        }
        return out;
    };
    using V = std::vector<std::u16string>;
    EXPECT_EQ(lines(u"hello world again", 100), (V{u"hello ", u"world ", u"again"}));
    EXPECT_EQ(lines(u"hello world again", 110), (V{u"hello ", u"world again"}));
    EXPECT_EQ(lines(u"abcdefghij", 30), (V{u"abc", u"def", u"ghi", u"j"}));  // cut in the word
    EXPECT_EQ(lines(u"abcdefghij", 5),
              (V{u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"}));
    EXPECT_EQ(lines(u"path/to/file", 80), (V{u"path/to/", u"file"}));
    EXPECT_EQ(lines(u"call f(x) now", 70), (V{u"call f(", u"x) now"}));
    // An opening bracket after the break stays with what it opens.
    EXPECT_EQ(lines(u"ab-(cd", 30), (V{u"ab", u"-(", u"cd"}));
    EXPECT_EQ(lines(u"one\r\ntwo\rthree", 1000), (V{u"one", u"two", u"three"}));
    EXPECT_EQ(lines(u"a<br>b", 1000), (V{u"a", u"b"}));

    layer.SetText(u"");
    EXPECT_EQ(layer.Height(canvas, 100), 0);
    layer.SetText(u"one line");
    EXPECT_EQ(layer.Height(canvas, 1000), 14);
    layer.SetText(u"one\rtwo");
    EXPECT_EQ(layer.Height(canvas, 1000), 28);
    // A bigger font on the line: the line takes its height and the smaller
    // text sits on the common baseline.
    layer.SetText(u"ab<font size=20>CD</font>");
    EXPECT_EQ(layer.Height(canvas, 1000), 28);
    ASSERT_EQ(layer.Fragments().size(), 2u);
    EXPECT_EQ(layer.Fragments()[0].Top, 22 - 11);
    EXPECT_EQ(layer.Fragments()[1].Top, 0);
    EXPECT_EQ(layer.Fragments()[1].X, 20);
    // An empty line between two takes the default line height.
    layer.DefaultLineHeight = 0;
    layer.SetText(u"a\r\rb");
    EXPECT_EQ(layer.Height(canvas, 1000), 14 + 10 + 14);
}

TEST(TinyHTMLRenderer, RandomTextNeverBreaksTheParser) {
    TFixedCanvas canvas;
    TRichTextFlowLayer layer;
    layer.WordWrap = true;
    std::mt19937 rng(7);
    const std::u16string alphabet = u"<>&#;/abfhisux019 \r\n\"=colrsize";
    for (int round = 0; round < 2000; ++round) {
        std::u16string s;
        const int len = int(rng() % 60);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        layer.SetText(s);
        EXPECT_GE(layer.Height(canvas, int(rng() % 80)), 0);
    }
}

TEST(RichEditLog, LinesAndAppendedTextTakeTheirColours) {
    qtsupport::StartOffscreenApp();
    TTBYTntRichEdit edit;
    AddRichEditLogLine(nullptr, u"x", 0, true);  // nothing to write into
    const TColor navy = RGBColor(0, 0, 128), maroon = RGBColor(128, 0, 0);
    AppendRichEditLogText(&edit, u"first", maroon, false);  // no line yet: a new one
    AddRichEditLogLine(&edit, u"a", navy, true);
    AddRichEditLogLine(&edit, u"b", maroon, true);
    AddRichEditLogLine(&edit, u"Check", navy, false);
    AppendRichEditLogText(&edit, u" done", maroon, true);
    const auto* doc = edit.document();
    ASSERT_EQ(doc->blockCount(), 4);
    EXPECT_EQ(doc->toPlainText(), "first\na\nb\nCheck done");
    const auto colourOf = [&](int block) {
        const QTextBlock b = doc->findBlockByNumber(block);
        return b.begin().fragment().charFormat().foreground().color();
    };
    EXPECT_EQ(colourOf(1), QColor(0, 0, 128));
    EXPECT_EQ(colourOf(2), QColor(128, 0, 0));
    const QTextBlock last = doc->findBlockByNumber(3);
    for (auto it = last.begin(); !it.atEnd(); ++it)
        EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(128, 0, 0));
}

// A long last line scrolls the log down, never sideways: every line's start
// stays in sight.
TEST(RichEditLog, ScrollingToTheEndKeepsTheLineStartsInSight) {
    qtsupport::StartOffscreenApp();
    TTBYTntRichEdit edit;
    edit.setLineWrapMode(QTextEdit::NoWrap);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.resize(200, 80);
    edit.show();
    for (int i = 0; i < 20; ++i)
        AddRichEditLogLine(&edit, u"Line " + std::u16string(200, u'x') + u" end", 0, true);
    AppendRichEditLogText(&edit, std::u16string(300, u'y'), 0, true);
    QApplication::processEvents();
    ASSERT_GT(edit.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(edit.horizontalScrollBar()->value(), 0);
    EXPECT_EQ(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->maximum());
}

// The renderer's cells in a real tree, for the picture and the row heights.
TEST(TreeHTMLRenderer, CellsPaintAndRowsFollowTheText) {
    qtsupport::StartOffscreenApp();
    QTreeWidget tree;
    tree.setColumnCount(1);
    tree.setRootIsDecorated(false);
    tree.header()->resizeSection(0, 300);
    tree.resize(320, 300);
    const char* texts[] = {
        "<b>Program_Name</b> is empty",
        // One item on two lines: the parentheses mark the joined literal as meant.
        ("A <font color=\"#C00000\">red</font> word, <i>italic</i>, <u>underlined</u>, "
         "<s>struck</s> and &lt;escaped&gt; &amp; entities &copy; long enough to wrap twice"),
        "", "<h2>Heading</h2>"};
    for (const char* t : texts) {
        auto* item = new QTreeWidgetItem(&tree);
        item->setData(0, HTMLTextRole, QString::fromUtf8(t));
    }
    TDefaultFontSettings style;
    style.Name = "DejaVu Sans";
    style.Size = 9;
    const TCellMargins margins{1, 5, 1, 5};
    std::vector<int> heights;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        heights.push_back(
            HTMLMeasureRow(&tree, tree.model()->index(i, 0), &margins, &style, {0}, 18));
    EXPECT_GT(heights[1], heights[0]);  // wrapped over several lines
    EXPECT_EQ(heights[2], 18);          // an empty text keeps the least height
    EXPECT_GT(heights[3], heights[0]);  // a heading is taller

    QImage img(320, heights[0] + heights[1] + heights[2] + heights[3], QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    int y = 0;
    for (int i = 0; i < 4; ++i) {
        p.fillRect(QRect(0, y, 300, heights[size_t(i)]),
                   i % 2 ? QColor(0xDB, 0xFB, 0xFF) : QColor(0xFD, 0xE6, 0xE6));
        HTMLPaintCell(&tree, tree.model()->index(i, 0), &margins, &style,
                      QRect(0, y, 300, heights[size_t(i)]), &p);
        y += heights[size_t(i)];
    }
    p.end();
    // Something was drawn in the wrapped row's second line.
    bool inked = false;
    for (int x = 0; x < 300 && !inked; ++x)
        inked = img.pixelColor(x, heights[0] + 5 + 20).lightness() < 128;
    EXPECT_TRUE(inked);
    QDir().mkpath(MV_SCREENS_DIR);
    img.save(QString(MV_SCREENS_DIR) + "/html_renderer_cells.png");
}

}  // namespace
