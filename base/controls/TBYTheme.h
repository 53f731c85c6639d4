// The theme layer of the TBY controls: the current theme and its painter,
// the theme information record that every control reads, the theme-change
// broadcast, and the small drawing routines the controls share.
//
// Three drawing regimes, chosen at each paint:
// - System: theme "Default" with visual styles on; Qt's current style draws.
// - Classic: theme "Default" with visual styles off; Qt's Windows style and
//   plain palette colours draw.
// - TBX: any other theme; our painter draws with the theme's colours.
#pragma once

#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;
class QStyle;
class QWidget;

// A colour as the controls store it: an RGB value $00BBGGRR, or a system
// colour (the high bit set) that is resolved from the palette when drawn.
using TColor = uint32_t;
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clNone = 0x1FFFFFFFu;
constexpr TColor RGBColor(int r, int g, int b) {
    return TColor(r & 0xFF) | (TColor(g & 0xFF) << 8) | (TColor(b & 0xFF) << 16);
}
// Resolves system colours through the application palette (now).
QColor TColorToQColor(TColor c);
// A resolved RGB value of c.
TColor ColorToRGB(TColor c);
// (C1 x W + C2 x (100 - W) + 50) div 100 per channel, system colours resolved.
TColor MixColors(TColor c1, TColor c2, int w);
// Adds n to each channel, clamped to 0..255.
TColor LightenColor(TColor c, int n);

// ---- the theme ------------------------------------------------------------

// The item-state record handed to every painting call of the theme.
constexpr int tvtToolbar = 4097;  // toolbar items (and the toolbar view colour)
constexpr int tvtButton = 4608;   // buttons
struct TTBXItemInfo {
    int ViewType = tvtToolbar;
    int ItemOptions = 33;
    bool Enabled = true;
    bool Pushed = false;
    bool Hot = false;
    bool Selected = false;
};

// Flags of the check-box and radio-button mark.
enum : int {
    cmChecked = 1,
    cmGrayed = 2,
    cmDisabled = 4,
    cmEnabled = 8,
    cmPressed = 16,
    cmFocused = 32,
};

// A list of equally sized images (the image lists of buttons and tabs).
struct TImageList {
    int Width = 16, Height = 16;
    std::vector<QPixmap> Images;
    int Count() const { return int(Images.size()); }
};

// The painter of one theme. Only these operations are used by the controls.
class TTBXTheme {
public:
    virtual ~TTBXTheme() = default;
    const std::string& Name() const { return FName; }
    // Metric 5: the theme has a dock background of its own that panels may
    // show instead of the toolbar background.
    virtual bool GetBooleanMetrics(int index) const = 0;
    virtual QColor GetViewColor(int viewType) const = 0;
    virtual void PaintBackgnd(QPainter& p, const QRect& r, const QColor& c) const;
    // r is the rectangle the background belongs to (for gradients); clip
    // painting to a part of it with the painter.
    virtual void PaintDock(QPainter& p, const QRect& r) const = 0;
    virtual void PaintFrame(QPainter& p, const QRect& r, const TTBXItemInfo& info) const = 0;
    // buttonWidth > 0 adds a drop-down button part at the right.
    virtual void PaintEditFrame(QPainter& p, const QRect& r, const TTBXItemInfo& info,
                                int buttonWidth) const = 0;
    virtual void PaintButton(QPainter& p, const QRect& r, const TTBXItemInfo& info) const = 0;
    virtual void PaintCaption(QPainter& p, const QRect& r, const TTBXItemInfo& info,
                              const QString& text, int flags) const;
    virtual QColor CaptionColor(const TTBXItemInfo& info) const = 0;
    virtual void PaintImage(QPainter& p, const QRect& r, const TTBXItemInfo& info,
                            const TImageList& images, int index) const;
    virtual void PaintSeparator(QPainter& p, const QRect& r, bool vertical) const = 0;
    virtual void PaintCheckMark(QPainter& p, const QRect& r, int flags, bool radio) const = 0;

protected:
    explicit TTBXTheme(std::string name) : FName(std::move(name)) {}
    std::string FName;
};

// Every theme name the program offers, "Default" first.
const std::vector<std::string>& TBXThemeNames();
// The current theme; "Aluminum" until the program sets another.
TTBXTheme& CurrentTBXTheme();
std::string CurrentTBXThemeName();
// Switches the theme (an unknown name means "Default") and broadcasts the
// change when the name differs.
void SetCurrentTBXTheme(const std::string& name);
// Visual styles on (the default) makes "Default" the system regime, off the
// classic one.
void SetTBYVisualStyles(bool on);
bool TBYVisualStyles();

// ---- theme information ------------------------------------------------------

struct TTBYThemeInfo {
    std::string ThemeName;
    bool UseSystemThemes = false;
    bool ThemedFrames = false;
    bool SingleBevel = false;
    bool FocusRects = false;
    TColor TextColor = 0;
    TColor FaceColor = 0;
    TColor LightColor = 0;
    TColor DarkColor = 0;
    TColor AccentColor = 0;
};
// The record of the current theme, filled at first use.
TTBYThemeInfo& TBYThemeInfo();
// Refills info for the current theme unless it already holds it.
void UpdateTBYThemeInfo(TTBYThemeInfo& info);
// Clears info and fills it by the theme table for themeName.
void FillTBYThemeInfo(TTBYThemeInfo& info, const std::string& themeName);

enum class TTBYRegime { System, Classic, TBX };
TTBYRegime TBYRegime();
// The style that draws in the system regime (the application's) and in the
// classic regime (Qt's Windows style).
QStyle* TBYStyle();

// ---- theme-change broadcast -------------------------------------------------

// Controls that repaint on a theme change implement this and register while
// they live. The parameter is 2 for "the theme has changed"; other values
// are ignored by every control.
class TTBYThemeClient {
public:
    virtual void TBMThemeChange(int param) = 0;

protected:
    ~TTBYThemeClient() = default;
};
void RegisterTBYThemeClient(TTBYThemeClient* c);
void UnregisterTBYThemeClient(TTBYThemeClient* c);
// Sends the change to every registered control; the signal of
// TBYThemeNotifier follows. Also sent when Qt reports a palette or style
// change of the application.
void BroadcastTBYThemeChange(int param = 2);

class TTBYThemeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
Q_SIGNALS:
    void ThemeChanged();
};
TTBYThemeNotifier* TBYThemeNotifier();

// ---- drawing helpers ----------------------------------------------------------

enum class TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
// Marks the surfaces whose backgrounds run unbroken across nested controls
// (TTBYPanel and TTBYTabSheet).
class TTBYSurface {
public:
    virtual ~TTBYSurface() = default;
};

// The outline of r in the colours of the cut; false (nothing drawn) for none.
bool DrawTBYBevel(QPainter& p, const QRect& r, TBevelCut cut);
// A tab outline with a cut-off upper-left corner.
void DrawTBYTabShape(QPainter& p, const QRect& r, TBevelCut cut, bool darkRightEdge);
// The client rectangle of the outermost TTBYPanel / TTBYTabSheet parent chain
// of control, in control's coordinates; false when the parent is neither.
bool GetTBYSurfaceRect(const QWidget* control, QRect& r);
// Paints the TBX-regime background behind control in rect (control's
// coordinates): the dock when useDock and the theme allows it, else the
// toolbar view; the gradient runs over the surface rectangle.
void PaintTBYSurface(QPainter& p, const QWidget* control, const QRect& rect, bool useDock);
// Caption text drawn embossed (disabled): light one pixel up-left, dark in place.
void DrawEmbossedText(QPainter& p, const QRect& r, int flags, const QString& text);
// Paints the whole-widget frame ring (2 pixels) of the framed controls.
void PaintTBYFrameRing(QPainter& p, const QWidget* w, const TTBXItemInfo& info, int buttonWidth,
                       bool buttonFace);

// The tick count (ms) the controls time their throttles and animations by;
// tests may replace the source.
uint32_t TBYTickCount();
void SetTBYTickSource(std::function<uint32_t()> source);

// A Qt widget's tag (the dynamic property "Tag"; 0 when unset).
int WidgetTag(const QWidget* w);
void SetWidgetTag(QWidget* w, int tag);
