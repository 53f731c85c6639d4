/*
 * Push buttons are painted here from their own state, with the theme deciding among three looks.
 * The setters and the hover tracking only change fields and ask for a repaint; paintEvent then
 * draws the face for the current regime and hands the inside to DrawContent. DrawContent measures
 * the caption, lets CalcButtonLayout place image and caption, and shifts them for a pressed look.
 * Each button is registered as a theme client from its constructor to its destructor, so that
 * theme changes reach it.
 */
#include "base/controls/TBYButtons.h"

#include <qdrawutil.h>
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// Centres both parts across the layout direction and spreads them along it by margin and spacing,
// where -1 asks for a computed value. The results are relative to the rectangle's corner, so the
// caller has to add its own origin.
TButtonPlacement CalcButtonLayout(int w, int h, QSize image, QSize caption, TButtonLayout layout,
                                  int margin, int spacing, bool rightToLeft) {
    // Only the left and right layouts are mirrored; top and bottom read the same in both
    // directions.
    if (rightToLeft) {
        if (layout == TButtonLayout::blGlyphLeft)
            layout = TButtonLayout::blGlyphRight;
        else if (layout == TButtonLayout::blGlyphRight)
            layout = TButtonLayout::blGlyphLeft;
    }
    const bool horizontal =
        layout == TButtonLayout::blGlyphLeft || layout == TButtonLayout::blGlyphRight;
    TButtonPlacement r;
    if (horizontal) {
        r.Image.setY((h - image.height() + 1) / 2);
        r.Caption.setY((h - caption.height() + 1) / 2);
    } else {
        r.Image.setX((w - image.width() + 1) / 2);
        r.Caption.setX((w - caption.width() + 1) / 2);
    }
    if (caption.width() == 0 || image.width() == 0) spacing = 0;
    const int s = horizontal ? w : h;
    const int img = horizontal ? image.width() : image.height();
    const int cap = horizontal ? caption.width() : caption.height();
    // Take a length of 100, an image of 16 and a caption of 40. With both values -1, each becomes
    // (100 - 16 - 40) / 3 = 14. With margin -1 and spacing 4, the margin is 41 / 2 = 20, which
    // centres the pair. With margin 10 and spacing -1, the spacing is 34 / 2 = 17.
    if (margin == -1 && spacing == -1) {
        margin = spacing = (s - img - cap) / 3;
    } else if (margin == -1) {
        margin = (s - img - spacing - cap + 1) / 2;
    } else if (spacing == -1) {
        spacing = (s - margin - img - cap) / 2;
    }
    // The margin is measured from the edge the image stands at, and the caption follows from the
    // image. With blGlyphRight, a width of 100, margin 20 and spacing 4, an image of 16 stands at
    // 64 and a caption of 40 at 20.
    switch (layout) {
        case TButtonLayout::blGlyphLeft:
            r.Image.setX(margin);
            r.Caption.setX(margin + image.width() + spacing);
            break;
        case TButtonLayout::blGlyphRight:
            r.Image.setX(w - margin - image.width());
            r.Caption.setX(r.Image.x() - spacing - caption.width());
            break;
        case TButtonLayout::blGlyphTop:
            r.Image.setY(margin);
            r.Caption.setY(margin + image.height() + spacing);
            break;
        case TButtonLayout::blGlyphBottom:
            r.Image.setY(h - margin - image.height());
            r.Caption.setY(r.Image.y() - spacing - caption.height());
            break;
    }
    return r;
}

TTBYButton::TTBYButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
    RegisterTBYThemeClient(this);
}

TTBYButton::~TTBYButton() {
    UnregisterTBYThemeClient(this);
}

void TTBYButton::SetImages(const TImageList* images) {
    if (images == FImages) return;
    FImages = images;
    update();
}

// The index is not checked against the list here; DrawContent checks it at each paint, so the list
// and the index may be set in either order.
void TTBYButton::SetImageIndex(int i) {
    if (i == FImageIndex) return;
    FImageIndex = i;
    update();
}

void TTBYButton::SetLayout(TButtonLayout l) {
    if (l == FLayout) return;
    FLayout = l;
    update();
}

void TTBYButton::SetMargin(int m) {
    if (m < -1 || m == FMargin) return;
    FMargin = m;
    update();
}

void TTBYButton::SetSpacing(int s) {
    if (s == FSpacing) return;
    FSpacing = s;
    update();
}

// Copies the action's state at once, as its changed signal reports later changes only. The image
// is taken once and does not follow the action. The action must not be null.
void TTBYButton::SetAction(QAction* action, const TImageList* actionImages, int actionImageIndex) {
    setText(action->text());
    setEnabled(action->isEnabled());
    setToolTip(action->toolTip());
    QObject::connect(action, &QAction::changed, this, [this, action] {
        setText(action->text());
        setEnabled(action->isEnabled());
        setToolTip(action->toolTip());
    });
    QObject::connect(this, &QAbstractButton::clicked, action, &QAction::trigger);
    if (!FImages && actionImages && actionImageIndex >= 0 &&
        actionImageIndex < actionImages->Count()) {
        FImages = actionImages;
        FImageIndex = actionImageIndex;
        update();
    }
}

void TTBYButton::TBMThemeChange(int param) {
    // The theme values are refreshed before the repaint, so that it does not use the old ones.
    if (param != 2) return;
    UpdateTBYThemeInfo(TBYThemeInfo());
    update();
}

bool TTBYButton::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::Enter:
            // The callbacks run only when the hover state really changes, so a repeated Enter or
            // Leave does not call them twice.
            if (!FHot) {
                FHot = true;
                update();
                if (OnMouseEnter) OnMouseEnter();
            }
            break;
        case QEvent::Leave:
            if (FHot) {
                FHot = false;
                update();
                if (OnMouseLeave) OnMouseLeave();
            }
            break;
        case QEvent::FontChange:
        case QEvent::EnabledChange:
            update();
            break;
        default:
            break;
    }
    return QPushButton::event(e);
}

void TTBYButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second click of a double click presses the button again.
    mousePressEvent(e);
}

// Shared by all three looks. With tbx set the theme paints image and caption from info; otherwise
// they are painted here and info is not used.
void TTBYButton::DrawContent(QPainter& p, const QRect& r, bool pressedOffset, bool captionOffset,
                             bool tbx, const TTBXItemInfo& info) {
    const int textFlags = Qt::AlignCenter | Qt::TextShowMnemonic;
    const QString caption = text();
    QSize capSize;
    if (!caption.isEmpty())
        capSize = p.fontMetrics()
                      .boundingRect(QRect(0, 0, r.width(), r.height()), textFlags, caption)
                      .size();
    const bool hasImage = FImages && FImageIndex >= 0 && FImageIndex < FImages->Count();
    // The size comes from the list alone, so an index outside it draws no image but still keeps
    // the room for one.
    const QSize imgSize = FImages ? QSize(FImages->Width, FImages->Height) : QSize();
    TButtonPlacement pl = CalcButtonLayout(r.width(), r.height(), imgSize, capSize, FLayout,
                                           FMargin, FSpacing, layoutDirection() == Qt::RightToLeft);
    pl.Image += r.topLeft();
    pl.Caption += r.topLeft();
    // A pressed image moves one pixel to the right; the caption moves right and down only if
    // captionOffset is set, which the Classic look asks for.
    if (pressedOffset) {
        pl.Image += QPoint(1, 0);
        if (captionOffset) pl.Caption += QPoint(1, 1);
    }
    FLastPlacement = pl;
    if (hasImage) {
        const QRect ir(pl.Image, imgSize);
        if (tbx) {
            CurrentTBXTheme().PaintImage(p, ir, info, *FImages, FImageIndex);
        } else {
            p.save();
            if (!isEnabled()) p.setOpacity(0.4);
            p.drawPixmap(ir.topLeft(), FImages->Images[size_t(FImageIndex)]);
            p.restore();
        }
    }
    if (caption.isEmpty()) return;
    const QRect cr(pl.Caption, capSize);
    if (tbx) {
        CurrentTBXTheme().PaintCaption(p, cr, info, caption, textFlags);
    } else if (!isEnabled()) {
        p.save();
        // The light copy, one pixel down and right, must be drawn first so that the dark text lies
        // over it and looks engraved.
        p.setPen(TColorToQColor(clBtnHighlight));
        p.drawText(cr.translated(1, 1), textFlags, caption);
        p.setPen(TColorToQColor(clBtnShadow));
        p.drawText(cr, textFlags, caption);
        p.restore();
    } else {
        p.save();
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(cr, textFlags, caption);
        p.restore();
    }
}

// Each regime draws the face first and the content over it, with the focus mark last. System and
// Classic return early, and the rest of the method is the TBX look.
void TTBYButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    const TTBYRegime regime = TBYRegime();
    const TTBYThemeInfo& ti = TBYThemeInfo();
    const bool pressed = isEnabled() && isDown();
    const bool defaultLook = isDefault();
    TTBXItemInfo info;
    info.ViewType = tvtButton;
    info.ItemOptions = 33;
    info.Enabled = isEnabled();
    info.Hot = FHot;
    if (regime == TTBYRegime::System) {
        QStyleOptionButton opt;
        opt.initFrom(this);
        // The hover state is taken from FHot instead of what initFrom found, so the face agrees
        // with the tracking in event().
        opt.state &= ~QStyle::State_MouseOver;
        if (FHot && isEnabled()) opt.state |= QStyle::State_MouseOver;
        if (pressed) opt.state |= QStyle::State_Sunken;
        if (defaultLook || hasFocus()) opt.features |= QStyleOptionButton::DefaultButton;
        style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
        const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
        DrawContent(p, content, pressed, false, false, info);
        if (hasFocus()) {
            QStyleOptionFocusRect fr;
            fr.initFrom(this);
            fr.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &opt, this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
        }
        return;
    }
    if (regime == TTBYRegime::Classic) {
        QRect r = rect();
        // The dark frame takes the outermost pixel, and the bevel then has to shrink inside it.
        if (defaultLook || hasFocus()) {
            p.setPen(TColorToQColor(clWindowFrame));
            p.drawRect(r.adjusted(0, 0, -1, -1));
            r.adjust(1, 1, -1, -1);
        }
        if (pressed) {
            p.setPen(TColorToQColor(clBtnShadow));
            p.setBrush(TColorToQColor(clBtnFace));
            p.drawRect(r.adjusted(0, 0, -1, -1));
        } else {
            qDrawWinButton(&p, r, palette(), false, &palette().brush(QPalette::Button));
        }
        QRect content = defaultLook ? rect().adjusted(1, 1, -1, -1) : rect();
        DrawContent(p, content, pressed, true, false, info);
        if (ti.FocusRects && defaultLook && hasFocus()) {
            QStyleOptionFocusRect fr;
            fr.initFrom(this);
            fr.rect = rect().adjusted(4, 4, -4, -4);
            TBYStyle()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
        }
        return;
    }
    // A held button looks pushed only while the mouse is over it, whereas a default button is
    // painted pushed all the time.
    info.Pushed = (pressed && FHot) || defaultLook;
    CurrentTBXTheme().PaintButton(p, rect(), info);
    DrawContent(p, rect(), false, false, true, info);
    if (ti.FocusRects && hasFocus()) {
        QPen pen(Qt::black, 1, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, so -3 leaves
        // the same two pixels free on the right and below as on the left and above.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
}
