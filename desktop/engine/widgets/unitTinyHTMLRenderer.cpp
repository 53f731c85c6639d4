/*
 * Shows text with a small set of HTML tags and entities in three stages. Parsing splits the text
 * into runs, single characters and line breaks, each run or character with a font from a shared
 * cache; layout cuts them into positioned fragments for a given width; drawing puts the fragments
 * on a canvas. Each stage starts the one before it when its result is absent, and a new text or
 * base style discards both results. Measuring the height and drawing use the same layout limit, so
 * at the same width the second reuses the work of the first.
 */
#include "desktop/engine/widgets/unitTinyHTMLRenderer.h"

#include <QFontMetrics>
#include <algorithm>

#include "platform/rtl/SysUtils.h"

// ---- fonts ------------------------------------------------------------------------

const TRichTextFont* TRichTextContext::GetFont(const TDefaultFontSettings& Style) {
    // Each font is held by its own pointer, so the address handed out stays valid while the list
    // grows; items and fragments keep such addresses.
    for (const auto& f : FFonts)
        if (f->Style == Style) return f.get();
    auto f = std::make_unique<TRichTextFont>();
    // The style is stored as asked for, with only the QFont's size clamped, so an out-of-range
    // size is found again at the next request.
    f->Style = Style;
    f->Font = QFont(QString::fromStdString(Style.Name));
    f->Font.setPointSize(std::clamp(Style.Size, kMinFontSize, kMaxFontSize));
    f->Font.setBold(Style.Bold);
    f->Font.setItalic(Style.Italic);
    f->Font.setUnderline(Style.Underline);
    f->Font.setStrikeOut(Style.StrikeOut);
    FFonts.push_back(std::move(f));
    return FFonts.back().get();
}

TRichTextContext& RichTextContext() {
    static TRichTextContext context;
    return context;
}

namespace {
QString ToQ(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
}  // namespace

bool TQtRichTextCanvas::Measure(const TRichTextFont& Font, const std::u16string& Text, int& Width,
                                int& Height, int& Ascent) {
    // Metrics follow the painter's device so that measured widths agree with what is drawn there.
    // Measuring also works without a painter, while Draw then does nothing.
    const QFontMetrics fm(Font.Font, FPainter ? FPainter->device() : nullptr);
    Width = fm.horizontalAdvance(ToQ(Text));
    Height = fm.height();
    Ascent = fm.ascent();
    return true;
}

void TQtRichTextCanvas::Draw(const TRichTextFont& Font, int X, int Y, const std::u16string& Text) {
    if (!FPainter) return;
    FPainter->setFont(Font.Font);
    FPainter->setPen(TColorToQColor(Font.Style.Color));
    const QFontMetrics fm(Font.Font, FPainter->device());
    // Y is the top of the text, but drawText expects the baseline, hence the ascent.
    FPainter->drawText(X, Y + fm.ascent(), ToQ(Text));
}

// ---- entities ------------------------------------------------------------------

namespace {
struct TEntity {
    const char* Name;
    char16_t Ch;
};
constexpr TEntity kEntities[] = {
    {"amp", 38},     {"apos", 39},    {"acute", 180},  {"brvbar", 166}, {"copy", 169},
    {"cent", 162},   {"curren", 164}, {"cedil", 184},  {"deg", 176},    {"divide", 247},
    {"frac14", 188}, {"frac12", 189}, {"frac34", 190}, {"gt", 62},      {"iexcl", 161},
    {"iquest", 191}, {"lt", 60},      {"laquo", 171},  {"macr", 175},   {"micro", 181},
    {"middot", 183}, {"nbsp", 160},   {"not", 172},    {"ordf", 170},   {"ordm", 186},
    {"para", 182},   {"pound", 163},  {"plusmn", 177}, {"quot", 34},    {"reg", 174},
    {"raquo", 187},  {"sup1", 185},   {"sup2", 178},   {"sup3", 179},   {"sect", 167},
    {"shy", 173},    {"times", 215},  {"uml", 168},    {"yen", 165},
};

bool IsBlankOrControl(char16_t c) {
    return c <= 32;
}
// Folds the ASCII letters only; other characters pass unchanged.
char16_t Lower(char16_t c) {
    return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
}
}  // namespace

// The match is exact in length and case, so "amp" is found and "AMP" is not. Zero means unknown,
// which works because no table entry has that value.
char16_t LookupHTMLEntity(const std::u16string& Name) {
    for (const auto& e : kEntities) {
        const std::string_view n(e.Name);
        // The lengths are compared first, since std::equal would otherwise read past a shorter
        // Name.
        if (n.size() == Name.size() && std::equal(n.begin(), n.end(), Name.begin())) return e.Ch;
    }
    return 0;
}

// ---- the layer -----------------------------------------------------------------------

TRichTextFlowLayer::TRichTextFlowLayer(TRichTextContext* Context) : FContext(Context) {
    FLink.Underline = true;
    FLink.Color = 0x00CC6600;  // the system's hot-light colour (0, 102, 204)
    // Headings run from 18 points for h1 down to 8 for h6, all bold.
    const int sizes[6] = {18, 16, 14, 12, 10, 8};
    for (int i = 0; i < 6; ++i) {
        FHeadings[size_t(i)].Bold = true;
        FHeadings[size_t(i)].Size = sizes[i];
    }
}

void TRichTextFlowLayer::Invalidate() {
    // Runs are stored as positions in FText, so they must go whenever the text changes, and the
    // fragments with them. The size of -1 makes the next Layout do its work again.
    FItems.clear();
    FFragments.clear();
    FParsed = false;
    FLaidW = FLaidH = -1;
}

void TRichTextFlowLayer::SetText(const std::u16string& Text) {
    if (Text == FText) return;
    FText = Text;
    Invalidate();
}

void TRichTextFlowLayer::SetStyle(const TDefaultFontSettings& Style) {
    if (Style == FBase) return;
    FBase = Style;
    Invalidate();
}

const std::vector<TRichTextItem>& TRichTextFlowLayer::Items() {
    if (!FParsed) Parse();
    return FItems;
}

namespace {
// Reads the attributes of a font tag (the text between "<" and ">") into
// Style; attributes not given keep the enclosing values.
void ReadFontAttributes(const std::u16string& tag, TDefaultFontSettings& style) {
    size_t i = 0;
    const size_t n = tag.size();
    // The tag's own name passes through here as an attribute without a value and matches nothing.
    // In "font size=12 bold", "font" is ignored, the size becomes 12 and "bold" switches on.
    while (i < n) {
        while (i < n && IsBlankOrControl(tag[i])) ++i;
        const size_t nameStart = i;
        while (i < n && !IsBlankOrControl(tag[i]) && tag[i] != '=') ++i;
        std::string name;
        for (size_t k = nameStart; k < i; ++k)
            name += char(Lower(tag[k]) < 128 ? Lower(tag[k]) : '?');
        if (name.empty() && i < n && tag[i] != '=') {
            ++i;
            continue;
        }
        // Looks past blanks with a second index so that "size = 12" is understood, while after an
        // attribute without a value i still stands before the next word.
        size_t j = i;
        while (j < n && IsBlankOrControl(tag[j])) ++j;
        bool hasValue = false;
        std::u16string value;
        if (j < n && tag[j] == '=') {
            hasValue = true;
            i = j + 1;
            while (i < n && IsBlankOrControl(tag[i])) ++i;
            // A quoted value may contain blanks, as font names do; without a closing quote it
            // takes the rest of the tag.
            if (i < n && tag[i] == '"') {
                const size_t close = tag.find(u'"', i + 1);
                const size_t end = close == std::u16string::npos ? n : close;
                value = tag.substr(i + 1, end - i - 1);
                i = end == n ? n : end + 1;
            } else {
                const size_t start = i;
                while (i < n && !IsBlankOrControl(tag[i])) ++i;
                value = tag.substr(start, i - start);
            }
        }
        // A plain ASCII copy serves the comparisons and numbers. The font name is taken from the
        // unreduced value instead, so its other characters survive.
        std::string v;
        for (char16_t c : value) v += c < 128 ? char(c) : '?';
        // An attribute without a value counts as on; only "false" and "0" switch it off.
        const bool flag = !hasValue || !(SameText(v, "false") || v == "0");
        if (name == "bold")
            style.Bold = flag;
        else if (name == "italic")
            style.Italic = flag;
        else if (name == "underline")
            style.Underline = flag;
        else if (name == "strikeout")
            style.StrikeOut = flag;
        else if (name == "size" && hasValue) {
            // Text that is no number leaves the enclosing size in place.
            int64_t size = 0;
            if (TryStrToInt64(Trim(v), size))
                style.Size = int(std::clamp<int64_t>(size, kMinFontSize, kMaxFontSize));
        } else if (name == "face" && hasValue) {
            style.Name = QString::fromUtf16(value.data(), qsizetype(value.size())).toStdString();
        } else if (name == "color" && hasValue) {
            int64_t rgb = 0;
            // Only "#" with exactly six hex digits is accepted. The red and blue bytes change
            // places for the core's order: "#CC6600" becomes 0x0066CC.
            if (v.size() == 7 && v[0] == '#' &&
                std::all_of(v.begin() + 1, v.end(),
                            [](char c) { return std::isxdigit(uint8_t(c)); }) &&
                TryStrToInt64("$" + v.substr(1), rgb))
                style.Color = TColor(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
        }
    }
}

// The entity at text[pos] ("&" there): its character and the position after
// its ";", or false when it is not recognised. Numbers fold into 16 bits as
// they are read, so no length of digits overflows.
bool ReadEntity(const std::u16string& text, size_t pos, char16_t& ch, size_t& next) {
    const size_t n = text.size();
    size_t i = pos + 1;
    if (i < n && text[i] == '#') {
        ++i;
        // The "x" and the digits a to f are recognised in lower case only; any other character
        // makes the entity unrecognised.
        const bool hex = i < n && text[i] == 'x';
        if (hex) ++i;
        uint32_t value = 0;
        size_t digits = 0;
        for (; i < n && text[i] != ';'; ++i, ++digits) {
            const char16_t c = text[i];
            uint32_t d = 0;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                return false;
            // "&#65;" builds 6 and then 65, the letter A. "&#65601;" wraps to 65 as well, because
            // 65536 falls away.
            value = (value * (hex ? 16 : 10) + d) & 0xFFFF;
        }
        // The closing ";" and at least one digit are required.
        if (i >= n || digits == 0) return false;
        // A lone surrogate half is no character of its own.
        ch = (value >= 0xD800 && value <= 0xDFFF) ? char16_t(0xFFFD) : char16_t(value);
        next = i + 1;
        return true;
    }
    size_t end = i;
    // The longest name in the table has six characters, so the limit of eight loses none and keeps
    // a stray "&" from scanning a long word.
    while (end < n && end - i < 8 &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z') ||
            (text[end] >= '0' && text[end] <= '9')))
        ++end;
    if (end >= n || text[end] != ';') return false;
    ch = LookupHTMLEntity(text.substr(i, end - i));
    if (!ch) return false;
    next = end + 1;
    return true;
}
}  // namespace

void TRichTextFlowLayer::AddLineBreak() {
    // The item gets no font; Layout ends the line on this kind before it would use one.
    TRichTextItem item;
    item.Kind = TRichTextItem::LineBreak;
    FItems.push_back(item);
}

// Handles the tag between the "<" at At and the ">" at Close and returns where parsing goes on.
// The first letter decides, with the second consulted for "b" and "h" only. Each opening tag that
// is accepted pushes a style, so it needs a closing tag to end it; a line break pushes nothing.
size_t TRichTextFlowLayer::ApplyTag(size_t At, size_t Close,
                                    std::vector<TDefaultFontSettings>& Stack) {
    const std::u16string& t = FText;
    const char16_t first = Lower(t[At + 1]);
    const char16_t second = At + 2 < t.size() ? Lower(t[At + 2]) : 0;
    TDefaultFontSettings style = Stack.back();
    switch (first) {
        case '/':
            // The name in a closing tag is not compared: whichever it is, the style opened last
            // ends.
            if (Stack.size() <= 1) return t.size();  // closing the outermost ends the text
            Stack.pop_back();
            return Close + 1;
        case 'a':
            // Links and headings replace the enclosing style as a whole, font and size included,
            // whereas bold, italic and the like add to it.
            style = FLink;
            break;
        case 'b':
            if (second == 'r') {
                AddLineBreak();
                return Close + 1;
            }
            style.Bold = true;
            break;
        case 'f':
            ReadFontAttributes(t.substr(At + 1, Close - At - 1), style);
            break;
        case 'h':
            if (second >= '1' && second <= '6') {
                style = FHeadings[size_t(second - '1')];
                break;
            }
            return At + 1;  // not a tag: the "<" goes, the rest is text
        case 'i':
            style.Italic = true;
            break;
        case 's':
            style.StrikeOut = true;
            break;
        case 'u':
            style.Underline = true;
            break;
        default:
            // An unknown tag loses only its "<": "<p>" shows as "p>".
            return At + 1;
    }
    Stack.push_back(style);
    return Close + 1;
}

void TRichTextFlowLayer::Parse() {
    FItems.clear();
    FParsed = true;
    std::vector<TDefaultFontSettings> stack{FBase};
    const std::u16string& t = FText;
    const size_t n = t.size();
    size_t runStart = 0, runLen = 0;
    // Closes the pending run in the style on top of the stack, so it has to be called before a tag
    // changes that stack.
    const auto flush = [&] {
        if (runLen) {
            TRichTextItem item;
            item.Font = FContext->GetFont(stack.back());
            item.Start = runStart;
            item.Length = runLen;
            FItems.push_back(item);
        }
        runLen = 0;
    };
    size_t i = 0;
    while (i < n) {
        const char16_t c = t[i];
        if (c == '\r') {
            flush();
            AddLineBreak();
            ++i;
            // "\r\n" counts as one break. A "\n" without "\r" before it breaks nothing and stays
            // in the run.
            if (i < n && t[i] == '\n') ++i;
            continue;
        }
        if (c == '&') {
            // A run is one unbroken stretch of the text, so it must end before the entity, which
            // becomes an item of its own.
            flush();
            char16_t ch = 0;
            size_t next = 0;
            if (ReadEntity(t, i, ch, next)) {
                // An entity of value zero, such as "&#0;", is consumed without leaving an item.
                if (ch) {
                    TRichTextItem item;
                    item.Kind = TRichTextItem::Char;
                    item.Font = FContext->GetFont(stack.back());
                    item.Ch = ch;
                    FItems.push_back(item);
                }
                i = next;
            } else {
                ++i;  // the "&" goes; what follows is text
            }
            continue;
        }
        if (c != '<') {
            if (!runLen) runStart = i;
            ++runLen;
            ++i;
            continue;
        }
        flush();
        if (i + 1 >= n) break;
        const size_t close = t.find(u'>', i + 1);
        // Without a later ">" the rest of the text is not shown, so a literal "<" must be written
        // as "&lt;" by whoever supplies the text.
        if (close == std::u16string::npos) break;
        i = ApplyTag(i, close, stack);
    }
    flush();
}

namespace {
bool IsBreakChar(char16_t c) {
    return std::u16string_view(u" !\"&'()*+,-./:?@[\\]^`{}~").find(c) != std::u16string_view::npos;
}
bool IsOpening(char16_t c) {
    return c == '(' || c == '[' || c == '{' || c == '~';
}
}  // namespace

void TRichTextFlowLayer::Layout(TRichTextCanvas& Canvas, int W, int H) {
    if (!FParsed) Parse();
    // The same size as last time keeps the fragments; Invalidate resets the remembered size.
    if (W == FLaidW && H == FLaidH) return;
    FFragments.clear();
    FLaidW = W;
    FLaidH = H;
    const int defaultHeight = DefaultLineHeight < 1 ? 10 : DefaultLineHeight;
    int x = 0, y = 0;
    size_t lineStart = 0;
    const auto measure = [&](const TRichTextFont* f, const std::u16string& s, int& w, int& h,
                             int& a) {
        if (!Canvas.Measure(*f, s, w, h, a)) throw Exception("The text cannot be measured");
    };
    // Only now are the tops known, since the tallest fragment decides the baseline. With ascents
    // of 12 and 8 on a line at y 0, the tops become 0 and 4. A line without fragments takes the
    // default height.
    const auto finishLine = [&] {
        int height = 0, baseline = 0;
        for (size_t k = lineStart; k < FFragments.size(); ++k) {
            height = std::max(height, FFragments[k].Height);
            baseline = std::max(baseline, FFragments[k].Ascent);
        }
        if (height == 0) height = defaultHeight;
        for (size_t k = lineStart; k < FFragments.size(); ++k)
            FFragments[k].Top = y + baseline - FFragments[k].Ascent;
        y += height;
        x = 0;
        lineStart = FFragments.size();
    };
    const auto add = [&](const TRichTextFont* f, std::u16string s, int w, int h, int a) {
        // The top is a placeholder until finishLine sets it.
        FFragments.push_back({f, std::move(s), x, 0, w, h, a});
        x += w;
    };
    for (const auto& item : FItems) {
        if (item.Kind == TRichTextItem::LineBreak) {
            finishLine();
            continue;
        }
        // Text is placed only on lines that start at or above H, which bounds the work for long
        // input.
        if (y > H) break;
        std::u16string chars = item.Kind == TRichTextItem::Char
                                   ? std::u16string(1, item.Ch)
                                   : FText.substr(item.Start, item.Length);
        int w = 0, h = 0, a = 0;
        measure(item.Font, chars, w, h, a);
        // An item that fits in what is left of the line, or any item when wrapping is off, stays
        // in one piece.
        if (x + w <= W || !WordWrap) {
            add(item.Font, std::move(chars), w, h, a);
            continue;
        }
        // Each pass places one piece and ends the line if text remains; pos is the first character
        // not yet placed.
        size_t pos = 0;
        for (;;) {
            while (pos < chars.size() && chars[pos] == ' ') ++pos;
            if (pos >= chars.size()) break;
            const std::u16string rest = chars.substr(pos);
            const int room = W - x;
            const auto fits = [&](size_t len) {
                int pw = 0, ph = 0, pa = 0;
                measure(item.Font, rest.substr(0, len), pw, ph, pa);
                return pw <= room;
            };
            size_t len = 0;
            if (fits(rest.size())) {
                len = rest.size();
            } else {
                // How many characters fit at all (widths grow with length).
                size_t lo = 1, hi = rest.size();
                // The middle is rounded up so that lo advances when two candidates remain. If 3 of
                // 5 characters fit, 3 is tried and fits, 4 fails, and the search ends at 3.
                while (lo < hi) {
                    const size_t mid = (lo + hi + 1) / 2;
                    if (fits(mid))
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                // The search can end at 1 without having tried it, so that length is measured
                // here.
                const size_t most = fits(lo) ? lo : 0;
                // The longest of those that ends at a break character; an
                // opening bracket right after it stays with what it opens.
                for (size_t k = most; k > 0; --k) {
                    if (!IsBreakChar(rest[k - 1])) continue;
                    // With room for five characters of "size (bytes)" the break falls after the
                    // blank and "(" follows, so the cut moves back to 4: "size" ends the line, the
                    // blank is skipped and "(bytes)" starts the next one.
                    size_t cand = k;
                    if (cand < rest.size() && IsOpening(rest[cand])) --cand;
                    if (cand > 0) {
                        len = cand;
                        break;
                    }
                }
                // No break fits: as many characters as fit, at least one.
                if (!len) len = std::max<size_t>(most, 1);
            }
            std::u16string piece = rest.substr(0, len);
            int pw = 0, ph = 0, pa = 0;
            measure(item.Font, piece, pw, ph, pa);
            add(item.Font, std::move(piece), pw, ph, pa);
            pos += len;
            if (pos < chars.size()) {
                finishLine();
                if (y > H) break;
                continue;
            }
            break;
        }
    }
    // The last line needs this too, or its fragments would keep their placeholder tops.
    finishLine();
}

int TRichTextFlowLayer::Height(TRichTextCanvas& Canvas, int Width) {
    // The limit must equal the one in Draw; a different value would force a new layout on each
    // switch between the two.
    Layout(Canvas, Width, 3000);
    int h = 0;
    // Only fragments count, so empty text gives 0 and line breaks at the end add nothing.
    for (const auto& f : FFragments) h = std::max(h, f.Top + f.Height);
    return h;
}

void TRichTextFlowLayer::Draw(TRichTextCanvas& Canvas, const QRect& Rect) {
    Layout(Canvas, Rect.width(), 3000);
    for (const auto& f : FFragments) {
        // Fragments are stored line by line from the top, so drawing stops at the first that
        // starts below the rectangle.
        if (Rect.top() + f.Top > Rect.bottom()) break;
        Canvas.Draw(*f.Font, Rect.left() + f.X, Rect.top() + f.Top, f.Chars);
    }
}
