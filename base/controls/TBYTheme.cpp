/*
 * Keeps the built-in colour themes and the current choice, paints docks, frames, buttons and marks
 * with it, and tells registered controls when the look changes. TColorTheme draws from a row of
 * kThemes or, for "Default", from the application palette, while a second table fills the record
 * that the bevel, tab and embossed text helpers read. State() owns the themes and holds the
 * current one and the client list. A theme switch runs in a fixed order: the current pointer is
 * set, the record is refilled, the clients are called, and ThemeChanged is emitted last. A palette
 * or style change of the application joins the same path through the notifier's event filter.
 */
#include "base/controls/TBYTheme.h"

#include <QApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/rtl/SysUtils.h"

// ---- colours --------------------------------------------------------------

namespace {

// Maps a system colour constant to the palette role that stands for it. Constants without a case
// of their own fall back to the window background.
QPalette::ColorRole SystemRole(TColor c) {
    switch (c) {
        case clBtnText:
            return QPalette::ButtonText;
        case clBtnFace:
            return QPalette::Button;
        case clWindow:
            return QPalette::Base;
        case clWindowText:
            return QPalette::WindowText;
        case clBtnShadow:
            return QPalette::Dark;
        case clBtnHighlight:
            return QPalette::Light;
        case clHighlight:
            return QPalette::Highlight;
        case clWindowFrame:
            return QPalette::Shadow;
        default:
            return QPalette::Window;
    }
}

}  // namespace

// clNone is tested before the system bit and gives a fully transparent colour. System colours are
// looked up in the palette at the moment of the call, so callers that keep the symbolic value
// follow a palette change. Plain values hold red in the low byte: 0x68CAE6 is red 0xE6, green
// 0xCA, blue 0x68.
QColor TColorToQColor(TColor c) {
    if (c == clNone) return QColor(Qt::transparent);
    if (c & clSystemColor) return QApplication::palette().color(SystemRole(c));
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Freezes a system colour to its present palette value; a colour without the system bit comes back
// unchanged. The channel arithmetic below needs this, because a symbolic constant has no usable
// channels.
TColor ColorToRGB(TColor c) {
    if (!(c & clSystemColor)) return c;
    QColor q = TColorToQColor(c);
    return RGBColor(q.red(), q.green(), q.blue());
}

// Blends per channel, with w as the percentage of c1; the added 50 rounds to the nearest value.
// MixColors(0xFFFFFF, 0x00FFFF, 75) keeps the two low channels at 255, and the high one becomes
// (255 * 75 + 0 + 50) / 100 = 191, giving 0xBFFFFF. With w outside 0 to 100 a channel could leave
// the byte range, as nothing clamps here.
TColor MixColors(TColor c1, TColor c2, int w) {
    c1 = ColorToRGB(c1);
    c2 = ColorToRGB(c2);
    auto ch = [&](int shift) {
        int a = int((c1 >> shift) & 0xFF), b = int((c2 >> shift) & 0xFF);
        return (a * w + b * (100 - w) + 50) / 100;
    };
    return RGBColor(ch(0), ch(8), ch(16));
}

// Adds n to the three channels and clamps them to a byte, so a negative n darkens. 0xF0F0F0 with
// -64 gives 0xB0B0B0; 0xE0A030 with 64 gives 0xFFE070, where the high channel would be 288 and
// stops at 255. Clamping can therefore shift the hue.
TColor LightenColor(TColor c, int n) {
    c = ColorToRGB(c);
    auto ch = [&](int shift) { return std::clamp(int((c >> shift) & 0xFF) + n, 0, 255); };
    return RGBColor(ch(0), ch(8), ch(16));
}

// ---- theme painters ---------------------------------------------------------

void TTBXTheme::PaintBackgnd(QPainter& p, const QRect& r, const QColor& c) const {
    p.fillRect(r, c);
}

void TTBXTheme::PaintCaption(QPainter& p, const QRect& r, const TTBXItemInfo& info,
                             const QString& text, int flags) const {
    p.save();
    p.setPen(CaptionColor(info));
    p.drawText(r, flags, text);
    p.restore();
}

void TTBXTheme::PaintImage(QPainter& p, const QRect& r, const TTBXItemInfo& info,
                           const TImageList& images, int index) const {
    // An index outside the list, such as the -1 that controls use for no image, draws nothing.
    if (index < 0 || index >= images.Count()) return;
    const QPixmap& px = images.Images[size_t(index)];
    p.save();
    if (!info.Enabled) p.setOpacity(0.4);
    // Centres by the list's nominal size, not the pixmap's own: a 16 wide image in a 20 wide
    // rectangle starts 2 pixels in. A larger image gets a negative offset and spills over the
    // edges, since nothing clips it here.
    p.drawPixmap(r.x() + (r.width() - images.Width) / 2, r.y() + (r.height() - images.Height) / 2,
                 px);
    p.restore();
}

namespace {

// The colours of one of our themes.
struct TThemeColors {
    // Must match the name used in kThemeInfoTable exactly, or the theme runs with the unchanged
    // start values of the record.
    const char* Name;
    // Written with red in the high byte, the reverse of the TColor values in kThemeInfoTable. The
    // hot border of Eos is 0xE6CA68 here, and the same colour appears there as 0x68CAE6.
    QRgb DockTop, DockBottom, View, Border, HotBorder, HotFill, DownFill, BtnTop, BtnBottom, Text,
        Mark;
    // The answer to GetBooleanMetrics(5). PaintTBYSurface paints the dock gradient only if this is
    // true, and the flat view colour otherwise.
    bool DockMetric;
};

// Our themes. "Default" is not here: it takes its colours from the palette.
constexpr TThemeColors kThemes[] = {
    {"Aluminum", 0xD6D6D6, 0xB4B4B4, 0xDFDFDF, 0x9F9F9F, 0x6C6C6C, 0xF2F2F2, 0xBCBCBC, 0xF6F6F6,
     0xD6D6D6, 0x000000, 0x303030, true},
    {"Tristan", 0xCCD4DE, 0xA6B2C2, 0xD8DEE6, 0x6E7E90, 0x3E5670, 0xE6EEF8, 0xAAB8CA, 0xEEF2F6,
     0xC8D2DE, 0x101820, 0x203040, true},
    {"Tristan2", 0xD2DCCC, 0xAEBEA4, 0xDCE4D6, 0x72866A, 0x44603A, 0xEAF4E4, 0xB2C4A8, 0xF0F6EC,
     0xCCDAC4, 0x102010, 0x203020, true},
    {"Roma", 0xEADFCB, 0xD2C2A4, 0xEFE6D6, 0xA08C6C, 0x7A6440, 0xFAF2E2, 0xD6C6A6, 0xF8F2E6,
     0xE2D4BA, 0x281E10, 0x402C10, true},
    {"Stripes", 0xE6E6EE, 0xCECEDC, 0xEAEAF0, 0x8A8AA0, 0x5A5A80, 0xF6F6FC, 0xC8C8DA, 0xF8F8FC,
     0xDCDCE8, 0x101018, 0x30304A, true},
    {"Monai", 0xDAE6F2, 0xB6CAE0, 0xE2ECF6, 0x7896B8, 0x3E6A9C, 0xF0F6FC, 0xB4CCE6, 0xF4F8FC,
     0xD2E0F0, 0x0C1828, 0x1E4070, true},
    {"MonaiXP", 0xE2EEFA, 0xC2D6EC, 0xE8F0FA, 0x7C9CC0, 0x3A6EA6, 0xF4F8FE, 0xBCD2EC, 0xF8FBFE,
     0xD8E6F6, 0x0C1828, 0x1E4070, true},
    {"Miranda", 0xEAE2F2, 0xD0C4E0, 0xEEE8F4, 0x9484AE, 0x65508A, 0xF8F4FC, 0xD0C2E2, 0xFAF6FC,
     0xE2D8EE, 0x1C1028, 0x402A60, true},
    {"OfficeK", 0xF2F2F2, 0xDADADA, 0xF4F4F4, 0xA0A0A0, 0x3A6EA6, 0xDCE8F6, 0xB8CEEA, 0xFAFAFA,
     0xE6E6E6, 0x000000, 0x202020, true},
    {"OfficeC", 0xFFF9DC, 0xF0E4B0, 0xFFFFBF, 0xB4A46C, 0x8A7430, 0xFFF4C8, 0xF0D890, 0xFFFCEC,
     0xF6ECC4, 0x201C08, 0x403810, true},
    {"Office11Adaptive", 0xE3EFFF, 0xC4DAFA, 0xF0F6FF, 0x7A96C8, 0x000080, 0xFFEEC2, 0xFE8E4B,
     0xF6FAFF, 0xD6E6FC, 0x000000, 0x0A246A, true},
    {"Xito", 0xFFFFFF, 0xEAEAEA, 0xFFFFFF, 0xA8A8A8, 0x5A7EB4, 0xEEF4FC, 0xC8D8EE, 0xFFFFFF,
     0xEEEEEE, 0x000000, 0x202020, true},
    {"Eos", 0x56605E, 0x323A3A, 0x3A4444, 0x707C7C, 0xE6CA68, 0x4E5A5A, 0x283030, 0x5C6868,
     0x3C4646, 0xFFFFE0, 0xFFFFE0, true},
    {"Relifer", 0xF0F0F0, 0xE4E0DC, 0xF0F0F0, 0xB0B0B0, 0x90949C, 0xFAFAFA, 0xD8D4D0, 0xFAFAFA,
     0xE8E6E2, 0x000000, 0x202020, false},
    {"Nexos4", 0xF4F4F4, 0xE2E2E2, 0xF4F4F4, 0xA4A4A4, 0x4A78B0, 0xE4EEFA, 0xC0D4EE, 0xFCFCFC,
     0xE8E8E8, 0x000000, 0x202020, true},
    {"Nexos5", 0xF4F4F4, 0xDCDCDC, 0xF4F4F4, 0x9C9C9C, 0x3C6CA8, 0xE0ECFA, 0xBAD0EE, 0xFCFCFC,
     0xE4E4E4, 0x000000, 0x202020, true},
    {"Athen", 0xD8D8D8, 0xC0C0C0, 0xD0D0D0, 0x30A0E0, 0x1070C0, 0xE6F2FC, 0x70C0F0, 0xEEEEEE,
     0xD0D0D0, 0x000000, 0x1060A0, false},
    {"Dream", 0xDCD8D0, 0xC4C0B8, 0xD0D0D0, 0x909090, 0x606060, 0xECEAE4, 0xB8B6B0, 0xF0EEEA,
     0xD4D2CC, 0x000000, 0x303030, false},
    {"Nexos3", 0xEAEAEA, 0xD2D2D2, 0xE8E8E8, 0x7A9ACC, 0x3070E0, 0xE8F0FC, 0xB8D0F4, 0xF8F8F8,
     0xE0E0E0, 0x000000, 0x1C3C80, true},
    {"MacOSx", 0xEAEAEA, 0xCFCFCF, 0xE8E8E8, 0x7A9ACC, 0x3070E0, 0xE4EEFC, 0x8CB4E0, 0xDCEAF8,
     0x9CC0E6, 0x000000, 0x101820, true},
};

QColor Rgb(QRgb v) {
    // fromRgb ignores the alpha byte and makes the colour opaque. The table values carry a zero
    // alpha, so reading them with fromRgba would make them invisible.
    return QColor::fromRgb(v);
}

// A theme of ours drawn from a colour table, or the palette's for "Default".
class TColorTheme : public TTBXTheme {
public:
    // A null colour row selects the palette look; the methods below test FC for it before reading
    // the table.
    TColorTheme(std::string name, const TThemeColors* colors)
        : TTBXTheme(std::move(name)), FC(colors) {}

    bool GetBooleanMetrics(int index) const override {
        // Metric 5 is the one index with an answer of its own; other indexes, and the palette
        // theme, give false.
        return index == 5 && (FC ? FC->DockMetric : false);
    }
    QColor GetViewColor(int) const override {
        return FC ? Rgb(FC->View) : QApplication::palette().color(QPalette::Button);
    }
    void PaintDock(QPainter& p, const QRect& r) const override {
        if (!FC) {
            p.fillRect(r, QApplication::palette().color(QPalette::Window));
            return;
        }
        // The gradient spans the rectangle it is given. To keep the shading continuous across
        // nested controls, pass the whole surface and clip to the part needed, as PaintTBYSurface
        // does; passing just the part would restart the gradient there.
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Rgb(FC->DockTop));
        g.setColorAt(1, Rgb(FC->DockBottom));
        p.fillRect(r, g);
    }
    void PaintFrame(QPainter& p, const QRect& r, const TTBXItemInfo& info) const override {
        p.save();
        p.setBrush(Qt::NoBrush);
        // Hot is tested first, so a frame that is both hot and disabled shows the hot colour.
        // PaintEditFrame tests for disabled first.
        p.setPen(info.Hot ? Hot() : info.Enabled ? Border() : Disabled(Border()));
        // A one pixel pen draws the right and bottom lines one pixel beyond the rectangle's size;
        // the -1 keeps them inside r.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.restore();
    }
    void PaintEditFrame(QPainter& p, const QRect& r, const TTBXItemInfo& info,
                        int buttonWidth) const override {
        p.save();
        QColor border = !info.Enabled ? Disabled(Border()) : info.Hot ? Hot() : Border();
        p.setBrush(Qt::NoBrush);
        p.setPen(border);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(info.Enabled ? QApplication::palette().color(QPalette::Base) : GetViewColor(0));
        p.drawRect(r.adjusted(1, 1, -2, -2));
        if (buttonWidth > 0) {
            // The button stays inside the outer border. In a 100 by 20 rectangle with a
            // buttonWidth of 16 it covers columns 83 to 98 and rows 1 to 18, leaving column 99 and
            // the outer rows to the frame.
            QRect b(r.right() - buttonWidth, r.top() + 1, buttonWidth, r.height() - 2);
            TTBXItemInfo bi = info;
            // The copy changes just the view type, so the button face follows the hot, pushed and
            // enabled state of the whole edit.
            bi.ViewType = tvtButton;
            Face(p, b, bi);
            p.setPen(border);
            p.drawLine(b.topLeft(), b.bottomLeft());
            QPointF c = QRectF(b).center();
            QPainterPath arrow;
            arrow.moveTo(c.x() - 3.5, c.y() - 1.5);
            arrow.lineTo(c.x() + 3.5, c.y() - 1.5);
            arrow.lineTo(c.x(), c.y() + 2.5);
            arrow.closeSubpath();
            // Switched on only for the arrow, after the frame and the dividing line, which must
            // stay sharp. The restore below turns it off again for the caller.
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(arrow, CaptionColor(info));
        }
        p.restore();
    }
    void PaintButton(QPainter& p, const QRect& r, const TTBXItemInfo& info) const override {
        p.save();
        Face(p, r, info);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(!info.Enabled ? Disabled(Border()) : (info.Hot || info.Pushed) ? Hot() : Border());
        // The half pixel inset puts the one pixel pen on pixel centres; without it the antialiased
        // outline would blur over two pixels. The face beneath is a plain rectangle painted before
        // the outline.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        p.restore();
    }
    QColor CaptionColor(const TTBXItemInfo& info) const override {
        QColor t = FC ? Rgb(FC->Text) : QApplication::palette().color(QPalette::ButtonText);
        return info.Enabled ? t : Disabled(t);
    }
    // Draws a dark line with a light one right after it, which looks like a groove. For a vertical
    // separator 6 pixels wide starting at 0 the centre is 2, so the dark line is at 2 and the
    // light one at 3.
    void PaintSeparator(QPainter& p, const QRect& r, bool vertical) const override {
        p.save();
        QColor dark = Border(), light = FC ? Rgb(FC->HotFill) : QColor(Qt::white);
        if (vertical) {
            int x = r.center().x();
            p.setPen(dark);
            p.drawLine(x, r.top(), x, r.bottom());
            p.setPen(light);
            p.drawLine(x + 1, r.top(), x + 1, r.bottom());
        } else {
            int y = r.center().y();
            p.setPen(dark);
            p.drawLine(r.left(), y, r.right(), y);
            p.setPen(light);
            p.drawLine(r.left(), y + 1, r.right(), y + 1);
        }
        p.restore();
    }
    void PaintCheckMark(QPainter& p, const QRect& r, int flags, bool radio) const override {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const bool enabled = !(flags & cmDisabled);
        // The first matching state wins: disabled, then pressed, then focused. The cmFocused flag
        // selects the hot colours here and for the border.
        QColor fill = !enabled              ? GetViewColor(0)
                      : (flags & cmPressed) ? (FC ? Rgb(FC->DownFill) : QColor(Qt::lightGray))
                      : (flags & cmFocused) ? (FC ? Rgb(FC->HotFill) : QColor(Qt::white))
                                            : QApplication::palette().color(QPalette::Base);
        QColor border = enabled ? ((flags & cmFocused) ? Hot() : Border()) : Disabled(Border());
        // The box is filled with the base colour: a light theme text would vanish.
        QColor mark = FC ? Rgb(FC->Mark) : QApplication::palette().color(QPalette::Text);
        // The light mark of Eos, 0xFFFFE0, has a lightness near 239 and is replaced by a dark
        // grey, while 0x0A246A of Office11Adaptive has 58 and stays. A disabled box is filled with
        // the view colour instead, so its mark keeps the theme colour and is blended on the next
        // line.
        if (enabled && mark.lightness() > 160) mark = QColor(0x20, 0x20, 0x20);
        if (!enabled) mark = Disabled(mark);
        QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(border);
        p.setBrush(fill);
        if (radio)
            p.drawEllipse(box);
        else
            p.drawRect(box);
        // A radio button shows the same dot for checked and grayed. For a check box grayed wins
        // over checked, so with both flags set the square is drawn and not the tick.
        if (flags & (cmChecked | cmGrayed)) {
            if (radio) {
                p.setPen(Qt::NoPen);
                p.setBrush(mark);
                // The dot scales with the box: a 13 pixel rectangle gives a box width of 12 after
                // the inset and a dot 5.4 across.
                qreal d = box.width() * 0.45;
                p.drawEllipse(box.center(), d / 2, d / 2);
            } else if (flags & cmGrayed) {
                p.fillRect(box.adjusted(3, 3, -3, -3), Disabled(mark));
            } else {
                // The stroke grows with the box but never gets thinner than 1.5: a box width of 12
                // gives about 1.7, and a width of 9 would give 1.29 and is raised to 1.5.
                QPen pen(mark, std::max(1.5, box.width() / 7.0));
                p.setPen(pen);
                QPainterPath tick;
                tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.28);
                p.setBrush(Qt::NoBrush);
                p.drawPath(tick);
            }
        }
        p.restore();
    }

private:
    QColor Border() const {
        return FC ? Rgb(FC->Border) : QApplication::palette().color(QPalette::Mid);
    }
    QColor Hot() const {
        return FC ? Rgb(FC->HotBorder) : QApplication::palette().color(QPalette::Highlight);
    }
    // Fades a colour by averaging it with the view colour, channel by channel. The black text of
    // Aluminum over its view colour 0xDF becomes (0 + 223) / 2 = 111, a mid grey.
    QColor Disabled(const QColor& c) const {
        QColor v = GetViewColor(0);
        return QColor((c.red() + v.red()) / 2, (c.green() + v.green()) / 2,
                      (c.blue() + v.blue()) / 2);
    }
    // Fills the background of a button without any outline; PaintButton and PaintEditFrame draw
    // the border on top afterwards. The order of the tests sets the priority: disabled beats
    // pushed, and pushed beats hot.
    void Face(QPainter& p, const QRect& r, const TTBXItemInfo& info) const {
        // The palette look has three flat fills and none for the disabled state, which shows in
        // the border and caption instead.
        if (!FC) {
            QPalette pal = QApplication::palette();
            p.fillRect(r, info.Pushed ? pal.color(QPalette::Mid)
                          : info.Hot  ? pal.color(QPalette::Light)
                                      : pal.color(QPalette::Button));
            return;
        }
        if (!info.Enabled) {
            p.fillRect(r, Rgb(FC->View));
            return;
        }
        if (info.Pushed && info.Hot) {
            p.fillRect(r, Rgb(FC->DownFill));
            return;
        }
        if (info.Pushed) {  // the default look: half way to pressed
            // For Aluminum the red channel is (0xBC + 0xF6) / 2 = 0xD9, so a button that stays
            // down looks lighter than one that is down with the mouse over it.
            QColor a = Rgb(FC->DownFill), b = Rgb(FC->BtnTop);
            p.fillRect(r, QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2,
                                 (a.blue() + b.blue()) / 2));
            return;
        }
        if (info.Hot) {
            p.fillRect(r, Rgb(FC->HotFill));
            return;
        }
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Rgb(FC->BtnTop));
        g.setColorAt(1, Rgb(FC->BtnBottom));
        p.fillRect(r, g);
    }

    // Points into the static kThemes array and is not owned; null for "Default".
    const TThemeColors* FC;
};

struct TThemeState {
    std::mutex Lock;
    std::vector<std::unique_ptr<TTBXTheme>> Themes;
    // Points at an entry of Themes and owns nothing. State() sets it before handing out the
    // record, so it is not null for callers.
    TTBXTheme* Current = nullptr;
    bool VisualStyles = true;
    // Not owned. Clients must unregister before they are destroyed, because the broadcast calls
    // them through these pointers.
    std::vector<TTBYThemeClient*> Clients;
    // True while the clients are being called; a broadcast started by a client's reaction is
    // dropped, not queued.
    bool Broadcasting = false;
};

// Builds the themes on first use. "Default" must stay at index 0, because SetCurrentTBXTheme falls
// back to that entry, and the rows of kThemes follow in table order, which makes index 1 the first
// of them.
TThemeState& State() {
    static TThemeState s;
    static std::once_flag once;
    std::call_once(once, [] {
        s.Themes.push_back(std::make_unique<TColorTheme>("Default", nullptr));
        for (const TThemeColors& c : kThemes)
            s.Themes.push_back(std::make_unique<TColorTheme>(c.Name, &c));
        s.Current = s.Themes[1].get();  // "Aluminum", the program's default
    });
    return s;
}

}  // namespace

// Lists the names in the same order as the themes in State(): "Default" first, then the rows of
// kThemes. The list is built once, and the reference stays valid while the program runs.
const std::vector<std::string>& TBXThemeNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n{"Default"};
        for (const TThemeColors& c : kThemes) n.push_back(c.Name);
        return n;
    }();
    return names;
}

TTBXTheme& CurrentTBXTheme() {
    // The theme objects stay in State() when another becomes current, so a reference held across a
    // switch still works but keeps painting the old look.
    return *State().Current;
}

std::string CurrentTBXThemeName() {
    return State().Current->Name();
}

// The name must match exactly, including case; an unknown or empty name selects "Default".
// Choosing the theme that is already current returns early, without a broadcast and its repaints.
void SetCurrentTBXTheme(const std::string& name) {
    TThemeState& s = State();
    TTBXTheme* next = s.Themes[0].get();
    for (auto& t : s.Themes)
        if (t->Name() == name) next = t.get();
    if (next == s.Current) return;
    s.Current = next;
    BroadcastTBYThemeChange(2);
}

// Clients are told in whichever theme is current, though the switch affects the regime only under
// a theme that uses the system look. The theme name does not change, so the colour record is not
// refilled.
void SetTBYVisualStyles(bool on) {
    if (State().VisualStyles == on) return;
    State().VisualStyles = on;
    BroadcastTBYThemeChange(2);
}

bool TBYVisualStyles() {
    return State().VisualStyles;
}

// ---- theme information ------------------------------------------------------

namespace {

// One row can serve several themes. The Apply functions capture nothing, which is what lets the
// lambdas of the table convert to a plain function pointer.
struct TThemeRow {
    const char* Names;  // '|'-separated
    void (*Apply)(TTBYThemeInfo&);
};

// Black text on a single bevel in the theme's own colours.
void SingleBevelColors(TTBYThemeInfo& i, TColor Face, TColor Light, TColor Dark, TColor Accent) {
    // FocusRects and ThemedFrames are left alone, so they keep the values set before the row was
    // applied.
    i.SingleBevel = true;
    i.TextColor = 0x000000;
    i.FaceColor = Face;
    i.LightColor = Light;
    i.DarkColor = Dark;
    i.AccentColor = Accent;
}

// Black text with the blue frame colours of the Nexos3 and MacOSx themes.
void BlueFrameColors(TTBYThemeInfo& i) {
    // These are TColor values with red in the low byte: 0xE5AD8A is red 0x8A, green 0xAD, blue
    // 0xE5. FaceColor is not set, so both themes keep clBtnFace and follow the palette.
    i.TextColor = 0x000000;
    i.LightColor = 0xE5AD8A;
    i.DarkColor = 0xCC9A7A;
    i.AccentColor = 0xE0A030;
}

// The per-theme changes to the start values.
const TThemeRow kThemeInfoTable[] = {
    {"Default", [](TTBYThemeInfo& i) { i.UseSystemThemes = true; }},
    {"Aluminum",
     [](TTBYThemeInfo& i) {
         i.ThemedFrames = true;
         i.TextColor = 0x000000;
         i.FaceColor = 0xDFDFDF;
         i.LightColor = 0xC7C7C7;
         i.DarkColor = 0x9F9F9F;
     }},
    {"Tristan|Tristan2|Roma|Stripes|Monai|MonaiXP|Miranda|OfficeK",
     [](TTBYThemeInfo& i) { i.ThemedFrames = true; }},
    {"OfficeC",
     [](TTBYThemeInfo& i) {
         i.ThemedFrames = true;
         // Works out to 0xBFFFFF, the same pale yellow as the View colour 0xFFFFBF of this theme
         // in kThemes, there in the other byte order.
         i.FaceColor = MixColors(0xFFFFFF, 0x00FFFF, 75);
     }},
    {"Office11Adaptive",
     [](TTBYThemeInfo& i) { i.FaceColor = MixColors(clHighlight, clWindow, 20); }},
    {"Xito", [](TTBYThemeInfo& i) { i.FaceColor = 0xFFFFFF; }},
    {"Eos",
     [](TTBYThemeInfo& i) {
         i.ThemedFrames = true;
         i.TextColor = 0xE0FFFF;
         // Half of the light text colour over black: 255 becomes 128 and 224 becomes 112, which
         // gives 0x708080.
         i.FaceColor = MixColors(0xE0FFFF, 0x000000, 50);
         i.AccentColor = 0x68CAE6;
     }},
    {"Relifer",
     [](TTBYThemeInfo& i) {
         // The two dark shades come from the light ones: 0xF0F0F0 less 64 per channel is 0xB0B0B0,
         // and 0xD8D4D0 becomes 0x989490.
         SingleBevelColors(i, 0xF0F0F0, 0xD8D4D0, LightenColor(0xF0F0F0, -64),
                           LightenColor(0xD8D4D0, -64));
     }},
    {"Nexos4|Nexos5", [](TTBYThemeInfo& i) { i.FaceColor = 0xF4F4F4; }},
    {"Athen",
     [](TTBYThemeInfo& i) {
         SingleBevelColors(i, 0xD0D0D0, LightenColor(0xE0A030, 64), 0xE0A030, 0xE0A030);
     }},
    {"Dream",
     [](TTBYThemeInfo& i) { SingleBevelColors(i, 0xD0D0D0, 0xDCD8D0, 0x909090, 0x909090); }},
    {"Nexos3",
     [](TTBYThemeInfo& i) {
         i.ThemedFrames = true;
         BlueFrameColors(i);
     }},
    {"MacOSx",
     [](TTBYThemeInfo& i) {
         i.SingleBevel = true;
         i.FocusRects = false;
         BlueFrameColors(i);
     }},
};

// Compares whole items between the bars, not prefixes. In "Tristan|Tristan2", the name "Tristan2"
// fails against the first item, the search moves on to position 8, and the second item matches;
// "Tris" matches neither.
bool NameInList(const std::string& name, const char* list) {
    std::string l(list);
    size_t start = 0;
    for (;;) {
        size_t bar = l.find('|', start);
        if (l.compare(start, bar == std::string::npos ? std::string::npos : bar - start, name) ==
                0 &&
            (bar == std::string::npos ? l.size() - start : bar - start) == name.size())
            return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

}  // namespace

// Starts from a fresh record, so nothing of the previous theme survives, then lets the first
// matching row change it. A name without a row keeps the start values. Those are symbolic system
// colours, resolved when drawn, whereas a row that calls MixColors stores a value fixed at this
// moment.
void FillTBYThemeInfo(TTBYThemeInfo& info, const std::string& themeName) {
    info = TTBYThemeInfo{};
    info.ThemeName = themeName;
    info.FocusRects = true;
    info.TextColor = clBtnText;
    info.FaceColor = clBtnFace;
    info.LightColor = clWindow;
    info.DarkColor = clBtnShadow;
    info.AccentColor = clHighlight;
    for (const TThemeRow& row : kThemeInfoTable)
        if (NameInList(themeName, row.Names)) {
            row.Apply(info);
            break;
        }
}

// The single shared record, filled on first use. Later theme changes reach it through the
// broadcast, which updates it in place, so references to it stay valid.
TTBYThemeInfo& TBYThemeInfo() {
    static TTBYThemeInfo info;
    static bool filled = false;
    if (!filled) {
        filled = true;
        UpdateTBYThemeInfo(info);
    }
    return info;
}

void UpdateTBYThemeInfo(TTBYThemeInfo& info) {
    const std::string& current = CurrentTBXTheme().Name();
    // The stored name tells whether the record is up to date. To force a refill under the same
    // theme, clear ThemeName first, as the event filter does.
    if (info.ThemeName == current) return;
    FillTBYThemeInfo(info, current);
}

// A theme whose record does not set UseSystemThemes gives TBX whatever the visual styles switch
// says; the switch then decides between System and Classic.
TTBYRegime TBYRegime() {
    if (!TBYThemeInfo().UseSystemThemes) return TTBYRegime::TBX;
    return TBYVisualStyles() ? TTBYRegime::System : TTBYRegime::Classic;
}

QStyle* TBYStyle() {
    if (TBYRegime() == TTBYRegime::Classic) {
        // Created once, on the first call in the classic regime, and kept from then on. If the
        // "Windows" style cannot be created, the application's own style is used.
        static QStyle* windows = QStyleFactory::create("Windows");
        if (windows) return windows;
    }
    return QApplication::style();
}

// ---- broadcast -----------------------------------------------------------------

void RegisterTBYThemeClient(TTBYThemeClient* c) {
    State().Clients.push_back(c);
    TBYThemeNotifier();  // starts watching the application's palette and style
}

void UnregisterTBYThemeClient(TTBYThemeClient* c) {
    auto& v = State().Clients;
    // Removes all entries of this client, and does nothing if it was not registered. This is safe
    // during a broadcast, which walks a copy of the list.
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
}

void BroadcastTBYThemeChange(int param) {
    TThemeState& s = State();
    if (s.Broadcasting) return;
    s.Broadcasting = true;
    // Refilled before any client runs, so that their reactions already read the new colours.
    if (param == 2) UpdateTBYThemeInfo(TBYThemeInfo());
    // A control may be destroyed by another's reaction: walk a copy and skip
    // the ones that left meanwhile.
    std::vector<TTBYThemeClient*> copy = s.Clients;
    // The search in the live list drops clients that unregistered during the walk. Clients that
    // register meanwhile are not in the copy and are not called in this round.
    for (TTBYThemeClient* c : copy)
        if (std::find(s.Clients.begin(), s.Clients.end(), c) != s.Clients.end())
            c->TBMThemeChange(param);
    s.Broadcasting = false;
    // Emitted after the flag is cleared, so a slot may start a broadcast of its own. By then the
    // registered controls have already reacted.
    if (param == 2) Q_EMIT TBYThemeNotifier()->ThemeChanged();
}

bool TTBYThemeNotifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange ||
                            event->type() == QEvent::StyleChange)) {
        // Mixed colours of the record come from the palette: refill it.
        TBYThemeInfo().ThemeName.clear();
        BroadcastTBYThemeChange(2);
    }
    // The event is only observed; returning true would keep the application from handling it.
    return false;
}

// Made once, as a child of the application object. The first call must come after the QApplication
// exists, because the event filter is installed only then and later calls just return the same
// pointer.
TTBYThemeNotifier* TBYThemeNotifier() {
    static TTBYThemeNotifier* n = [] {
        auto* x = new TTBYThemeNotifier(qApp);
        if (qApp) qApp->installEventFilter(x);
        return x;
    }();
    return n;
}

// ---- drawing helpers ------------------------------------------------------------

namespace {

// Gives the colour of the left and top edges first, then that of the right and bottom ones.
// Lowered and raised swap the same two colours; other cuts get the dark colour on all sides.
void CutColors(TBevelCut cut, TColor& first, TColor& second) {
    const TTBYThemeInfo& i = TBYThemeInfo();
    switch (cut) {
        case TBevelCut::bvLowered:
            first = i.DarkColor;
            second = i.LightColor;
            break;
        case TBevelCut::bvRaised:
            first = i.LightColor;
            second = i.DarkColor;
            break;
        default:
            first = second = i.DarkColor;
    }
}

}  // namespace

// Returns false and draws nothing for bvNone. In a 10 by 10 rectangle at the origin the first
// colour runs from (0,8) up to (0,0) and on to (8,0), and the second takes column 9 and row 9, so
// the top right and bottom left corners belong to the second colour.
bool DrawTBYBevel(QPainter& p, const QRect& r, TBevelCut cut) {
    if (cut == TBevelCut::bvNone) return false;
    TColor c1, c2;
    CutColors(cut, c1, c2);
    // The platform's line ends are exclusive; every segment stops one short.
    const int left = r.left(), top = r.top(), right = r.x() + r.width(),
              bottom = r.y() + r.height();
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(TColorToQColor(c1));
    p.drawLine(left, bottom - 2, left, top);
    p.drawLine(left, top, right - 2, top);
    p.setPen(TColorToQColor(c2));
    p.drawLine(right - 1, top, right - 1, bottom - 1);
    p.drawLine(right - 1, bottom - 1, left, bottom - 1);
    p.restore();
    return true;
}

// Draws the left, top and right edges with cut upper corners and leaves the bottom open. The right
// edge lies on column x + width, one beyond the rectangle, so the caller's clip must leave room
// for it. With darkRightEdge that edge is black and the second colour moves one pixel inwards.
void DrawTBYTabShape(QPainter& p, const QRect& r, TBevelCut cut, bool darkRightEdge) {
    TColor c1, c2;
    CutColors(cut, c1, c2);
    const int left = r.left(), top = r.top(), right = r.x() + r.width(),
              bottom = r.y() + r.height();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(TColorToQColor(c1));
    p.drawLine(left, bottom, left, top + 2);
    p.drawLine(left, top + 2, left + 2, top);
    p.drawLine(left + 2, top, right - 2, top);
    p.setPen(darkRightEdge ? QColor(Qt::black) : TColorToQColor(c2));
    p.drawLine(right - 1, top + 1, right, top + 2);
    p.drawLine(right, top + 2, right, bottom);
    if (darkRightEdge) {
        p.setPen(TColorToQColor(c2));
        p.drawLine(right - 1, bottom, right - 1, top + 1);
    }
    p.restore();
}

// Climbs from the parent through an unbroken chain of TTBYSurface widgets and takes the outermost;
// the control itself is not tested. The result is in the control's coordinates: a control at
// (10,20) in a 300 by 200 surface gets (-10,-20,300,200). When the parent is not a surface, r is
// left untouched.
bool GetTBYSurfaceRect(const QWidget* control, QRect& r) {
    const QWidget* outer = nullptr;
    for (const QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
        if (!dynamic_cast<const TTBYSurface*>(w)) break;
        outer = w;
    }
    if (!outer) return false;
    r = QRect(control->mapFrom(outer, QPoint(0, 0)), outer->size());
    return true;
}

void PaintTBYSurface(QPainter& p, const QWidget* control, const QRect& rect, bool useDock) {
    QRect surface;
    // Without a surface around it, the control is its own surface and a gradient starts at its top
    // edge.
    if (!GetTBYSurfaceRect(control, surface)) surface = control->rect();
    TTBXTheme& t = CurrentTBXTheme();
    p.save();
    // The whole surface is painted and cut down to rect, so the gradient lines up with what the
    // parent shows. Intersecting keeps any clip the painter already has.
    p.setClipRect(rect, Qt::IntersectClip);
    if (useDock && t.GetBooleanMetrics(5))
        t.PaintDock(p, surface);
    else
        t.PaintBackgnd(p, surface, t.GetViewColor(tvtToolbar));
    p.restore();
}

void DrawEmbossedText(QPainter& p, const QRect& r, int flags, const QString& text) {
    p.save();
    p.setPen(TColorToQColor(TBYThemeInfo().LightColor));
    // The light copy goes first, one pixel up and to the left; the dark text then covers it except
    // along that edge.
    p.drawText(r.translated(-1, -1), flags, text);
    p.setPen(TColorToQColor(TBYThemeInfo().DarkColor));
    p.drawText(r, flags, text);
    p.restore();
}

void PaintTBYFrameRing(QPainter& p, const QWidget* w, const TTBXItemInfo& info, int buttonWidth,
                       bool buttonFace) {
    TTBXTheme& t = CurrentTBXTheme();
    const QRect whole = w->rect();
    QRegion ring(whole);
    // The area of the content, cut out of the clip so that painting the frame does not wipe it. At
    // 100 by 20 with a buttonWidth of 16 it ends at column 80, which leaves the button, starting
    // at column 83, inside the painted ring.
    QRect interior =
        buttonWidth > 0
            ? QRect(QPoint(2, 2), QPoint(whole.width() - buttonWidth - 4, whole.height() - 3))
            : QRect(QPoint(2, 2), QPoint(whole.width() - 2, whole.height() - 2));
    ring -= QRegion(interior);
    p.save();
    p.setClipRegion(ring);
    if (t.GetBooleanMetrics(5))
        p.fillRect(whole, t.GetViewColor(tvtToolbar));
    else
        t.PaintDock(p, whole);
    if (buttonFace)
        t.PaintButton(p, whole, info);
    else
        t.PaintEditFrame(p, whole, info, buttonWidth);
    p.restore();
}

namespace {
std::function<uint32_t()>& TickSource() {
    static std::function<uint32_t()> source;
    return source;
}
}  // namespace

uint32_t TBYTickCount() {
    // An injected source replaces the system counter, so callers can be driven by a clock of their
    // own choosing.
    return TickSource() ? TickSource()() : GetTickCount();
}

void SetTBYTickSource(std::function<uint32_t()> source) {
    // Takes effect from the next TBYTickCount call. An empty function brings the system counter
    // back.
    TickSource() = std::move(source);
}

// Reads the dynamic property "Tag". A widget without one gives 0, so an unset tag cannot be told
// from a tag of 0.
int WidgetTag(const QWidget* w) {
    QVariant v = w->property("Tag");
    return v.isValid() ? v.toInt() : 0;
}

void SetWidgetTag(QWidget* w, int tag) {
    w->setProperty("Tag", tag);
}
