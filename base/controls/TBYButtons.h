// The push button of every form, drawn by itself in the three regimes, with
// an optional image beside, above or below its caption.
#pragma once

#include <QPushButton>
#include <functional>

#include "base/controls/TBYTheme.h"

class QAction;

enum class TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// Where the image and the caption stand inside a W x H rectangle (relative
// to its top-left corner) by the bitmap-button rule.
struct TButtonPlacement {
    QPoint Image;
    QPoint Caption;
};
TButtonPlacement CalcButtonLayout(int w, int h, QSize image, QSize caption, TButtonLayout layout,
                                  int margin, int spacing, bool rightToLeft);

class TTBYButton : public QPushButton, public TTBYThemeClient {
public:
    explicit TTBYButton(QWidget* parent = nullptr);
    ~TTBYButton() override;

    // The image list is not owned; it must outlive the button.
    const TImageList* Images() const { return FImages; }
    void SetImages(const TImageList* images);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int i);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout l);
    int Margin() const { return FMargin; }
    void SetMargin(int m);  // values below -1 are ignored
    int Spacing() const { return FSpacing; }
    void SetSpacing(int s);
    // Links an action: caption, enabled state, hint and click; the button
    // takes the action's image when it has none of its own and the index
    // lies within actionImages (not owned).
    void SetAction(QAction* action, const TImageList* actionImages, int actionImageIndex);

    bool Hot() const { return FHot; }
    // The image and caption positions of the last paint (for tests).
    TButtonPlacement LastPlacement() const { return FLastPlacement; }
    std::function<void()> OnMouseEnter, OnMouseLeave;
    void TBMThemeChange(int param) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void DrawContent(QPainter& p, const QRect& r, bool pressedOffset, bool captionOffset, bool tbx,
                     const TTBXItemInfo& info);
    const TImageList* FImages = nullptr;
    int FImageIndex = 0;
    TButtonLayout FLayout = TButtonLayout::blGlyphLeft;
    int FMargin = -1;
    int FSpacing = 4;
    bool FHot = false;
    TButtonPlacement FLastPlacement;
};
