// A small HTML renderer for the message cells of the issue list: a few style
// tags, font tags and character entities, wrapped to a width. A flow layer
// parses one text into styled items, breaks them into positioned fragments
// and draws them on a canvas; the fonts come from one shared context.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRect>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/controls/TBYTheme.h"

struct TDefaultFontSettings {
    std::string Name = "MS Sans Serif";
    int Size = 10;  // points
    bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
    TColor Color = 0;  // $00BBGGRR
    bool operator==(const TDefaultFontSettings& o) const = default;
};

// Font sizes a page may ask for are kept within these points: a size of 0 or
// less cannot be drawn and a huge one makes glyphs of unbounded memory.
inline constexpr int kMinFontSize = 1;
inline constexpr int kMaxFontSize = 144;

// One font of the context: the style it was made for and its Qt font.
struct TRichTextFont {
    TDefaultFontSettings Style;
    QFont Font;
};

// The fonts of every layer, each made once per style and owned here.
class TRichTextContext {
public:
    const TRichTextFont* GetFont(const TDefaultFontSettings& Style);
    int FontCount() const { return int(FFonts.size()); }

private:
    std::vector<std::unique_ptr<TRichTextFont>> FFonts;
};
// The one context of the program.
TRichTextContext& RichTextContext();

// Where the layer measures and draws. The Qt canvas draws with a painter;
// tests measure with fixed widths.
class TRichTextCanvas {
public:
    virtual ~TRichTextCanvas() = default;
    // Width and height of Text in Font and the font's ascent; false when it
    // cannot be measured.
    virtual bool Measure(const TRichTextFont& Font, const std::u16string& Text, int& Width,
                         int& Height, int& Ascent) = 0;
    virtual void Draw(const TRichTextFont& Font, int X, int Y, const std::u16string& Text) = 0;
};

class TQtRichTextCanvas : public TRichTextCanvas {
public:
    // Painter may be null for measuring only; it is not owned.
    explicit TQtRichTextCanvas(QPainter* Painter) : FPainter(Painter) {}
    bool Measure(const TRichTextFont& Font, const std::u16string& Text, int& Width, int& Height,
                 int& Ascent) override;
    void Draw(const TRichTextFont& Font, int X, int Y, const std::u16string& Text) override;

private:
    QPainter* FPainter;
};

struct TRichTextItem {
    enum TKind { Text, Char, LineBreak } Kind = Text;
    const TRichTextFont* Font = nullptr;
    size_t Start = 0, Length = 0;  // of Text items, in the layer's text
    char16_t Ch = 0;               // of Char items
};

struct TRichTextFragment {
    const TRichTextFont* Font = nullptr;
    std::u16string Chars;
    int X = 0, Top = 0, Width = 0, Height = 0, Ascent = 0;
};

class TRichTextFlowLayer {
public:
    explicit TRichTextFlowLayer(TRichTextContext* Context = &RichTextContext());

    bool WordWrap = false;
    int DefaultLineHeight = 0;  // below 1 counts as 10

    void SetText(const std::u16string& Text);
    const std::u16string& Text() const { return FText; }
    void SetStyle(const TDefaultFontSettings& Style);
    const TDefaultFontSettings& Style() const { return FBase; }

    int Height(TRichTextCanvas& Canvas, int Width);
    void Draw(TRichTextCanvas& Canvas, const QRect& Rect);

    // The fragments of the last layout (for tests and painting).
    const std::vector<TRichTextFragment>& Fragments() const { return FFragments; }
    const std::vector<TRichTextItem>& Items();

private:
    void Parse();
    void AddLineBreak();
    // Applies the tag from At to Close (its ">") to the style stack; returns
    // where reading goes on.
    size_t ApplyTag(size_t At, size_t Close, std::vector<TDefaultFontSettings>& Stack);
    void Layout(TRichTextCanvas& Canvas, int W, int H);
    void Invalidate();

    std::vector<TRichTextFragment> FFragments;
    std::vector<TRichTextItem> FItems;
    bool FParsed = false;
    TRichTextContext* FContext;  // not owned; outlives the layer
    TDefaultFontSettings FBase;
    TDefaultFontSettings FLink;
    std::array<TDefaultFontSettings, 6> FHeadings;
    std::u16string FText;
    int FLaidW = -1, FLaidH = -1;
};

// The character of a named entity ("amp" -> '&'), or 0 when unknown.
char16_t LookupHTMLEntity(const std::u16string& Name);
