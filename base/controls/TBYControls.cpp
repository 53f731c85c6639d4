/*
 * Themed versions of the standard Qt controls paint themselves according to the current regime:
 * System, Classic or TBX. Every themed control registers as a theme client in its constructor,
 * unregisters in its destructor and repaints when TBMThemeChange gets 2. Edits, lists and combo
 * boxes mostly let Qt paint first and then draw a frame ring over it, while panels, check marks
 * and splitter handles are painted here entirely. Panels also pass a dock background and an
 * enabled state down to what they hold, and the check marks ask their parent panel for that
 * background. The radio group is a panel that owns its buttons and keeps their checks in step with
 * one index.
 */
#include "base/controls/TBYControls.h"

#include <qdrawutil.h>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <cmath>
#include <type_traits>

int TBYTextWidth(const QWidget* w, const QString& text) {
    return w->fontMetrics().horizontalAdvance(text);
}

// Empty text is measured as "0", so that the result is still the height of a line.
int TBYTextHeight(const QWidget* w, const QString& text) {
    return w->fontMetrics().boundingRect(text.isEmpty() ? QStringLiteral("0") : text).height();
}

namespace {

bool IsDefaultTheme() {
    return TBYThemeInfo().ThemeName == "Default";
}

}  // namespace

// ---- framed controls ----------------------------------------------------------

template <class Base>
TTBYFramed<Base>::TTBYFramed(QWidget* parent) : Base(parent) {
    this->setAttribute(Qt::WA_Hover);
    RegisterTBYThemeClient(this);
    // Needed here as well as on a theme change, since a control made later gets no notice of the
    // theme already in force.
    ApplyFrameStyle();
}

template <class Base>
TTBYFramed<Base>::~TTBYFramed() {
    UnregisterTBYThemeClient(this);
}

template <class Base>
void TTBYFramed<Base>::ApplyFrameStyle() {
    // Scroll areas keep their viewport inside the frame: our ring is two
    // pixels wide, so the frame is made exactly that in the themed look.
    if constexpr (std::is_base_of_v<QAbstractScrollArea, Base>) {
        if (IsDefaultTheme()) {
            this->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        } else {
            this->setFrameStyle(QFrame::Box | QFrame::Plain);
            this->setLineWidth(2);
        }
    }
}

template <class Base>
void TTBYFramed<Base>::TBMThemeChange(int param) {
    // The theme values have to be refreshed first, because ApplyFrameStyle chooses the frame by
    // the theme's name.
    if (param != 2) return;
    UpdateTBYThemeInfo(TBYThemeInfo());
    ApplyFrameStyle();
    RedrawFrame();
}

// Keeps FHot true while the control has the focus or the mouse is inside, and paints the ring from
// it. The state is updated before the base class handles the event, the painting and OnResize come
// after it.
template <class Base>
bool TTBYFramed<Base>::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::FocusIn:
            FHot = true;
            RedrawFrame();
            break;
        case QEvent::FocusOut:
            // Losing the focus leaves the control hot while the mouse is still over it; the Leave
            // case makes the same check the other way round.
            if (!FMouseInside) FHot = false;
            RedrawFrame();
            break;
        case QEvent::Enter:
            FMouseInside = true;
            if (!FHot) {
                FHot = true;
                RedrawFrame();
            }
            break;
        case QEvent::Leave:
            FMouseInside = false;
            if (!this->hasFocus()) FHot = false;
            RedrawFrame();
            break;
        case QEvent::EnabledChange:
            RedrawFrame();
            break;
        default:
            break;
    }
    const bool result = Base::event(e);
    if (e->type() == QEvent::MouseButtonPress) RedrawFrame();
    if (e->type() == QEvent::Resize) {
        // Called after the base class has handled the resize, so the callback finds the control
        // already laid out.
        if (OnResize) OnResize();
        RedrawFrame();
    }
    // The ring must follow the base class's own painting, or that would cover it. With the
    // "Default" theme the Qt frame stays as it is.
    if (e->type() == QEvent::Paint && !IsDefaultTheme()) {
        QPainter p(this);
        TTBXItemInfo info;
        info.Enabled = this->isEnabled();
        info.Hot = info.Enabled && (this->hasFocus() || FHot);
        PaintTBYFrameRing(p, this, info, 0, false);
    }
    return result;
}

// The template's members are defined in this file, so each base class in use needs an
// instantiation here; a new one without it fails to link.
template class TTBYFramed<QLineEdit>;
template class TTBYFramed<QSpinBox>;
template class TTBYFramed<QPlainTextEdit>;
template class TTBYFramed<QTextEdit>;
template class TTBYFramed<QListWidget>;

TTBYCheckListBox::TTBYCheckListBox(QWidget* parent) : TTBYFramed<QListWidget>(parent) {}

QListWidgetItem* TTBYCheckListBox::AddItem(const QString& text, bool checked) {
    // Passing the list to the constructor adds the item to it, and the list owns it. The returned
    // pointer must not be deleted while the list still counts on it.
    auto* item = new QListWidgetItem(text, this);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

bool TTBYCheckListBox::Checked(int index) const {
    // item() gives null for an index outside the list, which counts as not checked.
    QListWidgetItem* i = item(index);
    return i && i->checkState() == Qt::Checked;
}

TTBYComboBox::TTBYComboBox(QWidget* parent) : QComboBox(parent) {
    setAttribute(Qt::WA_Hover);
    RegisterTBYThemeClient(this);
}

TTBYComboBox::~TTBYComboBox() {
    UnregisterTBYThemeClient(this);
}

void TTBYComboBox::SetState(TState s) {
    FState = s;
    update();
}

void TTBYComboBox::showPopup() {
    FDropped = true;
    SetState(csDown);
    // Runs before the list opens, so the callback can still fill or change the items that will be
    // shown.
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
}

void TTBYComboBox::hidePopup() {
    QComboBox::hidePopup();
    // FDropped is cleared only after the base class has closed the list, and the look then follows
    // where the mouse is.
    FDropped = false;
    SetState(FMouseInside ? csHot : csNormal);
}

void TTBYComboBox::TBMThemeChange(int param) {
    if (param != 2) return;
    UpdateTBYThemeInfo(TBYThemeInfo());
    update();
}

bool TTBYComboBox::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::FocusIn:
            SetState(csHot);
            break;
        case QEvent::FocusOut:
            SetState(csNormal);
            break;
        case QEvent::Enter:
        case QEvent::Leave:
            FMouseInside = e->type() == QEvent::Enter;
            // An open list or the focus holds the present look, so moving the mouse across the box
            // does not disturb it.
            if (!FDropped && !hasFocus()) SetState(FMouseInside ? csHot : csNormal);
            break;
        case QEvent::MouseButtonPress:
            SetState(csDown);
            break;
        case QEvent::MouseButtonRelease:
            if (!FDropped && !hasFocus()) SetState(FMouseInside ? csHot : csNormal);
            break;
        case QEvent::EnabledChange:
            update();
            break;
        case QEvent::Polish:
        // The name may be set after the box was built, so it is passed on when the box is polished
        // and again each time it is shown.
        case QEvent::Show:
            NameTextField();
            break;
        default:
            break;
    }
    return QComboBox::event(e);
}

void TTBYComboBox::NameTextField() {
    // A screen reader walking the window meets an editable box's text field
    // as a control of its own, and the field has no name of its own to say.
    QLineEdit* field = lineEdit();
    // lineEdit() is null for a box that is not editable, and then there is nothing to name.
    if (field && field->accessibleName() != accessibleName())
        field->setAccessibleName(accessibleName());
}

// Qt paints the box first, and outside the "Default" theme the ring goes over it. An editable box
// keeps its Qt text field; otherwise the face and the current text are painted here.
void TTBYComboBox::paintEvent(QPaintEvent* e) {
    QComboBox::paintEvent(e);
    if (IsDefaultTheme()) return;
    TState s = FState;
    // The order matters: the focus turns a normal look into a hot one, a pressed look stays, and
    // being disabled overrides both.
    if (hasFocus() && s != csDown) s = csHot;
    if (!isEnabled()) s = csNormal;
    QPainter p(this);
    TTBXItemInfo info;
    info.ViewType = 0;
    info.Enabled = isEnabled();
    info.Hot = s == csHot;
    info.Pushed = s == csDown;
    const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (isEditable())
        PaintTBYFrameRing(p, this, info, arrow, false);
    else {
        // The whole face is ours: the Qt look would show through otherwise.
        p.fillRect(rect(), QApplication::palette().color(QPalette::Base));
        PaintTBYFrameRing(p, this, info, arrow, false);
        // On the base colour, in the palette's text colour (a dark theme's
        // caption colour is light).
        p.setPen(
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        // The text stops four pixels before the arrow part, whose width is that of a scroll bar.
        p.drawText(rect().adjusted(5, 0, -arrow - 4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   currentText());
    }
}

// ---- panels -------------------------------------------------------------------

TTBYPanel::TTBYPanel(QWidget* parent) : QWidget(parent) {
    RegisterTBYThemeClient(this);
    UpdateClientMargins();
}

TTBYPanel::~TTBYPanel() {
    UnregisterTBYThemeClient(this);
}

void TTBYPanel::SetSolidBackground(bool v) {
    FSolidBackground = v;
    update();
}

namespace {
// Gives null when the parent is no TTBYPanel and also when there is no parent at all.
const TTBYPanel* PanelParent(const QWidget* w) {
    return dynamic_cast<const TTBYPanel*>(w->parentWidget());
}
}  // namespace

void TTBYPanel::SetUseDockBackground(bool v) {
    const TTBYPanel* parent = PanelParent(this);
    const bool parentValue = parent ? parent->FUseDockBackground : false;
    // Choosing a value other than the parent's own ends following the parent, since EffectiveDock
    // would otherwise ignore the new value.
    if (v != parentValue) FParentDockBackground = false;
    FUseDockBackground = v;
    update();
    // All widgets below are repainted too, at any depth, because their backgrounds may be drawn
    // from this setting.
    for (QWidget* c : findChildren<QWidget*>()) c->update();
}

void TTBYPanel::SetParentDockBackground(bool v) {
    // Without a parent panel there is nothing to follow, so the flag stays false.
    FParentDockBackground = v && PanelParent(this);
    update();
    for (QWidget* c : findChildren<QWidget*>()) c->update();
}

void TTBYPanel::SetThemedFrame(bool v) {
    FThemedFrame = v;
    update();
}

// A negative maximum selects the block that runs to and fro, and zero gives an empty bar.
void TTBYPanel::SetProgressMax(int v) {
    if (v == FProgressMax) return;
    FProgressMax = v;
    if (FProgressMode != TTBYProgressMode::prNone) update();
}

void TTBYPanel::SetProgressPos(int v) {
    if (v == FProgressPos) return;
    // The old fill must be taken before FProgressPos changes, as ProgressFillRect computes from
    // it.
    const QRect oldFill = ProgressFillRect();
    const int old = FProgressPos;
    FProgressPos = v;
    if (FProgressMode == TTBYProgressMode::prNone || !isVisible()) return;
    // Growing bars repaint only what changed; a shrinking one needs its
    // background back.
    if (v < old || FProgressMax <= 0)
        repaint(ProgressBarRect());
    else
        repaint(ProgressFillRect().united(oldFill));
}

void TTBYPanel::SetProgressMode(TTBYProgressMode m) {
    if (m == FProgressMode) return;
    FProgressMode = m;
    // The caption is not drawn while progress is shown, so the room kept for it changes with the
    // mode.
    UpdateClientMargins();
    update();
}

void TTBYPanel::SetBevelOuter(TBevelCut c) {
    FBevelOuter = c;
    update();
}

void TTBYPanel::SetBevelInner(TBevelCut c) {
    FBevelInner = c;
    UpdateClientMargins();
    update();
}

void TTBYPanel::SetCaption(const QString& c) {
    FCaption = c;
    UpdateClientMargins();
    update();
}

void TTBYPanel::SetColor(TColor c) {
    FColor = c;
    update();
}

// Stores the state in the panel's own flag and passes it to the direct children; the panel itself
// stays enabled for Qt. Painting must therefore look at FEnabled and not at isEnabled().
void TTBYPanel::SetEnabled(bool on) {
    FEnabled = on;
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // A child with a negative tag is left out and keeps its own enabled state.
        if (!w || WidgetTag(w) < 0) continue;
        // A nested panel gets this same call, so its flag and its own children follow in turn.
        if (auto* panel = dynamic_cast<TTBYPanel*>(w))
            panel->SetEnabled(on);
        else
            w->setEnabled(on);
    }
    update();
}

void TTBYPanel::TBMThemeChange(int param) {
    if (param != 2) return;
    UpdateTBYThemeInfo(TBYThemeInfo());
    update();
}

void TTBYPanel::UpdateClientMargins() {
    int top = 0;
    if (!FCaption.isEmpty() && FProgressMode == TTBYProgressMode::prNone)
        top = TBYTextHeight(this, "0");
    const int m = 2 + (FBevelInner != TBevelCut::bvNone ? 1 : 0);
    setContentsMargins(m, top + m, m, m);
}

void TTBYPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (OnResize) OnResize();
    update();
}

// Climbs as long as each panel follows its parent, and answers with the setting of the first one
// that does not.
bool TTBYPanel::EffectiveDock() const {
    if (FParentDockBackground)
        if (const TTBYPanel* parent = PanelParent(this)) return parent->EffectiveDock();
    return FUseDockBackground;
}

// A solid background comes before any theme. In the System look a panel of the standard face
// colour paints nothing, so what lies behind it shows through.
void TTBYPanel::PaintBackground(QPainter& p, const QRect& r) {
    if (FSolidBackground) {
        p.fillRect(r, TColorToQColor(FColor));
        return;
    }
    switch (TBYRegime()) {
        case TTBYRegime::System:
            if (FColor != clBtnFace) p.fillRect(r, TColorToQColor(FColor));
            break;
        case TTBYRegime::Classic:
            p.fillRect(r, TColorToQColor(FColor));
            break;
        case TTBYRegime::TBX:
            PaintTBYSurface(p, this, r, EffectiveDock());
            break;
    }
}

// Draws the caption first and then a frame that runs through the middle of its line and leaves a
// gap for it, like a group box.
void TTBYPanel::PaintCaptionAndFrame(QPainter& p, QRect client, bool hot) {
    const TTBYThemeInfo& ti = TBYThemeInfo();
    const TTBYRegime regime = TBYRegime();
    p.save();
    if (!FCaption.isEmpty()) {
        const int cw = TBYTextWidth(this, FCaption), ch = fontMetrics().height();
        const QRect box(8, 0, cw + 8, ch);
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        if (regime == TTBYRegime::System && FThemedFrame) {
            p.setPen(palette().color(FEnabled ? QPalette::Active : QPalette::Disabled,
                                     QPalette::WindowText));
            p.drawText(box, flags, FCaption);
        } else if (FEnabled) {
            p.setPen(TColorToQColor(ti.TextColor));
            p.drawText(box, flags, FCaption);
        } else {
            DrawEmbossedText(p, box, flags, FCaption);
        }
        p.setClipRegion(QRegion(rect()) - QRegion(box));
        client.setTop(client.top() + ch / 2);
    }
    if (regime == TTBYRegime::System && FThemedFrame) {
        QStyleOptionFrame opt;
        opt.initFrom(this);
        // initFrom reads Qt's enabled state, which SetEnabled does not change for the panel, so
        // the flag is applied by hand.
        if (!FEnabled) opt.state &= ~QStyle::State_Enabled;
        opt.rect = client;
        opt.lineWidth = 1;
        opt.features = QStyleOptionFrame::None;
        TBYStyle()->drawPrimitive(QStyle::PE_FrameGroupBox, &opt, &p, this);
    } else if (regime == TTBYRegime::TBX && FThemedFrame && ti.ThemedFrames) {
        TTBXItemInfo info;
        info.Enabled = FEnabled;
        info.Pushed = true;
        info.Hot = hot;
        CurrentTBXTheme().PaintFrame(p, client, info);
    } else {
        DrawTBYBevel(p, client, FBevelOuter);
        if (!ti.SingleBevel) DrawTBYBevel(p, client.adjusted(1, 1, -1, -1), FBevelInner);
    }
    p.restore();
}

// The bar lies inside the border: 3 pixels in for System, otherwise 2 with an outer bevel and 1
// without.
QRect TTBYPanel::ProgressBarRect() const {
    int d = TBYRegime() == TTBYRegime::System ? 3 : FBevelOuter != TBevelCut::bvNone ? 2 : 1;
    return rect().adjusted(d, d, -d, -d);
}

// Gives the filled part of the bar, or an empty rectangle when nothing is to be filled. The
// position is clamped to 0 up to the maximum, so a value beyond either end is harmless.
QRect TTBYPanel::ProgressFillRect() const {
    const QRect bar = ProgressBarRect();
    if (FProgressMax < 0 || FProgressMode == TTBYProgressMode::prNone) return QRect();
    const int pos = std::clamp(FProgressPos, 0, std::max(FProgressMax, 0));
    const bool horizontal = FProgressMode == TTBYProgressMode::prHorizontal;
    const int extent = horizontal ? bar.width() : bar.height();
    // With a bar 194 wide and position 50 of 100, the share is 97. The product is formed in
    // double, so large positions do not overflow.
    int share = FProgressMax < 1 ? 0 : int(std::lround(double(pos) * extent / FProgressMax));
    // The System look grows in steps of ten pixels, so 97 becomes 90. The full position is exempt,
    // or a bar 194 wide would stop at 190.
    if (TBYRegime() == TTBYRegime::System && pos != FProgressMax) share = share / 10 * 10;
    if (share <= 0) return QRect();
    if (horizontal) return QRect(bar.left(), bar.top(), share, bar.height());
    return QRect(QPoint(bar.left(), rect().bottom() - share + 1), bar.bottomRight());
}

// Moves the block one step, at most once in 50 milliseconds however often the panel is painted.
// The first call only notes the time. The position runs from 0 to 15 and back: at 15 the direction
// turns, and the next step gives 14.
void TTBYPanel::AdvanceBlock() {
    const uint32_t now = TBYTickCount();
    if (FStepped && now - FLastStep < 50) return;
    if (FStepped) {
        FBlockPos += FBlockForward ? 1 : -1;
        if (FBlockPos >= 15) FBlockForward = false;
        if (FBlockPos <= 0) FBlockForward = true;
    }
    FStepped = true;
    FLastStep = now;
}

// Draws the empty bar of the regime first, then either the running block or the filled share over
// it.
void TTBYPanel::PaintProgress(QPainter& p) {
    const TTBYThemeInfo& ti = TBYThemeInfo();
    const TTBYRegime regime = TBYRegime();
    const QRect bar = ProgressBarRect();
    const bool horizontal = FProgressMode == TTBYProgressMode::prHorizontal;
    // Background.
    if (regime == TTBYRegime::System) {
        QStyleOptionProgressBar opt;
        opt.initFrom(this);
        opt.rect = rect();
        opt.minimum = 0;
        // The groove is asked for with a progress of 0 out of 1, as the fill is painted separately
        // below.
        opt.maximum = 1;
        opt.progress = 0;
        opt.state |= horizontal ? QStyle::State_Horizontal : QStyle::State_None;
        TBYStyle()->drawControl(QStyle::CE_ProgressBarGroove, &opt, &p, this);
    } else if (regime == TTBYRegime::Classic) {
        QRect r = rect();
        if (FBevelOuter != TBevelCut::bvNone) {
            qDrawShadePanel(&p, r, palette(), true, 1);
            r.adjust(1, 1, -1, -1);
        }
        p.fillRect(r, TColorToQColor(clBtnFace));
    } else {
        PaintTBYSurface(p, this, rect(), EffectiveDock());
        if (FThemedFrame && ti.ThemedFrames) {
            TTBXItemInfo info;
            info.Enabled = FEnabled;
            info.Pushed = true;
            CurrentTBXTheme().PaintFrame(p, rect(), info);
        } else if (FBevelOuter != TBevelCut::bvNone) {
            DrawTBYBevel(p, rect(), TBevelCut::bvLowered);
        }
    }
    const QColor fill = regime == TTBYRegime::System ? palette().color(QPalette::Highlight)
                                                     : TColorToQColor(ti.AccentColor);
    if (FProgressMax < 0) {
        AdvanceBlock();
        QRect block = bar;
        if (horizontal) {
            // A bar 200 wide gets a block of 10 * (200 / 50) = 40. At position 15 it starts at 160
            // and so ends exactly at the bar's end. Bars narrower than 50 would give 0, which the
            // minimum of 10 prevents.
            const int w = std::max(10, 10 * (bar.width() / 50));
            const int x = int(std::nearbyint(double(FBlockPos) * (bar.width() - w) / 15.0));
            block = QRect(bar.left() + x, bar.top(), w, bar.height());
        }
        p.fillRect(block, fill);
        return;
    }
    const QRect f = ProgressFillRect();
    if (!f.isEmpty()) p.fillRect(f.intersected(bar), fill);
}

void TTBYPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    // In progress mode the bar replaces the background, the caption and the frame.
    if (FProgressMode != TTBYProgressMode::prNone) {
        PaintProgress(p);
        return;
    }
    PaintBackground(p, rect());
    PaintCaptionAndFrame(p, rect(), true);
}

TTBYTransparentPanel::TTBYTransparentPanel(QWidget* parent) : QWidget(parent) {
    resize(150, 50);
    RegisterTBYThemeClient(this);
}

TTBYTransparentPanel::~TTBYTransparentPanel() {
    UnregisterTBYThemeClient(this);
}

void TTBYTransparentPanel::TBMThemeChange(int param) {
    if (param == 2) update();
}

// Paints a caption and a frame as TTBYPanel does but no background, so what is behind stays
// visible. Unlike that panel it goes by Qt's own enabled state.
void TTBYTransparentPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const TTBYThemeInfo& ti = TBYThemeInfo();
    const TTBYRegime regime = TBYRegime();
    QRect client = rect();
    if (!Caption.isEmpty()) {
        const QRect box(8, 0, TBYTextWidth(this, Caption) + 8, fontMetrics().height());
        if (isEnabled()) {
            p.setPen(regime == TTBYRegime::System ? palette().color(QPalette::WindowText)
                                                  : TColorToQColor(ti.TextColor));
            p.drawText(box, Qt::AlignCenter, Caption);
        } else {
            DrawEmbossedText(p, box, Qt::AlignCenter, Caption);
        }
        // Set after the text is drawn, so the frame leaves the caption free but the caption itself
        // is not cut.
        p.setClipRegion(QRegion(rect()) - QRegion(box));
        client.setTop(client.top() + box.height() / 2);
    }
    if (regime == TTBYRegime::System && ThemedFrame) {
        QStyleOptionFrame opt;
        opt.initFrom(this);
        opt.rect = client;
        opt.lineWidth = 1;
        TBYStyle()->drawPrimitive(QStyle::PE_FrameGroupBox, &opt, &p, this);
    } else if (regime == TTBYRegime::TBX && ThemedFrame && ti.ThemedFrames) {
        TTBXItemInfo info;
        info.Enabled = true;
        info.Pushed = true;
        CurrentTBXTheme().PaintFrame(p, client, info);
    } else {
        DrawTBYBevel(p, client, BevelOuter);
        if (!ti.SingleBevel) DrawTBYBevel(p, client.adjusted(1, 1, -1, -1), BevelInner);
    }
}

// ---- check boxes and radio buttons -------------------------------------------------

namespace {

// Finds the same answer as the panel's EffectiveDock through its public getters; a control outside
// any panel gets false.
bool ParentUsesDock(const QWidget* w) {
    const TTBYPanel* parent = PanelParent(w);
    if (!parent) return false;
    // The setting in force, the parent's own when it follows its parent.
    const TTBYPanel* p = parent;
    while (p->ParentDockBackground() && PanelParent(p)) p = PanelParent(p);
    return p->UseDockBackground();
}

// Turns the button's state into the flags for the mark. A disabled button still shows whether it
// is checked, but never as pressed or focused.
int MarkFlagsOf(const QAbstractButton* b, Qt::CheckState state, bool radio) {
    int f = 0;
    if (!b->isEnabled()) f |= cmDisabled;
    if (state == Qt::Checked) f |= cmChecked;
    if (!radio && state == Qt::PartiallyChecked) f |= cmGrayed;
    if (b->isEnabled()) {
        f |= cmEnabled;
        if (b->isDown()) f |= cmPressed;
        if (b->hasFocus()) f |= cmFocused;
    }
    return f;
}

QRect MarkRect(const QWidget* w) {
    return QRect(1, (w->height() - kTBYMarkSize + 1) / 2, kTBYMarkSize, kTBYMarkSize);
}

QRect TextRect(const QWidget* w) {
    // The text starts 6 pixels after the mark's width and ends one pixel before the control's
    // right edge. MarkSizeHint counts on these distances, so they have to change together.
    return QRect(kTBYMarkSize + 6, 0, w->width() - kTBYMarkSize - 7, w->height());
}

// Paints the background, the mark, the text and the focus frame for check boxes and radio buttons
// alike.
void PaintMarkControl(QAbstractButton* b, int flags, bool radio, bool wrapping) {
    QPainter p(b);
    const TTBYRegime regime = TBYRegime();
    const TTBYThemeInfo& ti = TBYThemeInfo();
    // In the System look no background is painted here, and the parent's shows through.
    if (regime != TTBYRegime::System) PaintTBYSurface(p, b, b->rect(), ParentUsesDock(b));
    const QRect mark = MarkRect(b);
    if (regime == TTBYRegime::System) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.rect = mark;
        opt.state |= (flags & cmChecked)  ? QStyle::State_On
                     : (flags & cmGrayed) ? QStyle::State_NoChange
                                          : QStyle::State_Off;
        if (flags & cmPressed) opt.state |= QStyle::State_Sunken;
        b->style()->drawPrimitive(
            radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &opt, &p, b);
    } else {
        CurrentTBXTheme().PaintCheckMark(p, mark, flags, radio);
    }
    const int textFlags =
        Qt::AlignVCenter | Qt::AlignLeft | (wrapping ? Qt::TextWordWrap : Qt::TextSingleLine);
    const QRect tr = TextRect(b);
    if (!b->isEnabled() && regime != TTBYRegime::System) {
        DrawEmbossedText(p, tr, textFlags, b->text());
    } else {
        p.setPen(regime == TTBYRegime::System
                     ? b->palette().color(b->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                          QPalette::WindowText)
                     : TColorToQColor(ti.TextColor));
        p.drawText(tr, textFlags, b->text());
    }
    if (b->hasFocus() && ti.FocusRects) {
        QStyleOptionFocusRect fr;
        fr.initFrom(b);
        // The focus frame goes round the text alone, widened by one pixel at each side, and not
        // round the whole control.
        fr.rect = p.boundingRect(tr, textFlags, b->text()).adjusted(-1, 0, 1, 0);
        b->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, b);
    }
}

QSize MarkSizeHint(const QAbstractButton* b, bool wrapping) {
    const QFontMetrics fm = b->fontMetrics();
    // A wrapped height depends on the width, so the present width is taken as given and only the
    // height is computed. A control too narrow to hold any text falls through to the single-line
    // size.
    if (wrapping && b->width() > kTBYMarkSize + 7) {
        QRect r = fm.boundingRect(QRect(0, 0, b->width() - kTBYMarkSize - 7, 10000),
                                  Qt::TextWordWrap, b->text());
        return QSize(b->width(), std::max(kTBYMarkSize + 4, r.height() + 4));
    }
    // The extra 8 leaves the text rectangle one pixel wider than the caption.
    return QSize(kTBYMarkSize + 8 + fm.horizontalAdvance(b->text()),
                 std::max(kTBYMarkSize + 4, fm.height() + 4));
}

}  // namespace

template <class Base, bool Radio>
TTBYMarkButton<Base, Radio>::TTBYMarkButton(QWidget* parent) : Base(parent) {
    RegisterTBYThemeClient(this);
}
template <class Base, bool Radio>
TTBYMarkButton<Base, Radio>::~TTBYMarkButton() {
    UnregisterTBYThemeClient(this);
}
template <class Base, bool Radio>
int TTBYMarkButton<Base, Radio>::MarkFlags() const {
    // A radio button has no third state.
    if constexpr (Radio)
        return MarkFlagsOf(this, this->isChecked() ? Qt::Checked : Qt::Unchecked, true);
    else
        return MarkFlagsOf(this, this->checkState(), false);
}
template <class Base, bool Radio>
QSize TTBYMarkButton<Base, Radio>::sizeHint() const {
    return MarkSizeHint(this, Wrapping);
}
template <class Base, bool Radio>
void TTBYMarkButton<Base, Radio>::TBMThemeChange(int param) {
    if (param == 2) this->update();
}
template <class Base, bool Radio>
void TTBYMarkButton<Base, Radio>::paintEvent(QPaintEvent*) {
    PaintMarkControl(this, MarkFlags(), Radio, Wrapping);
}
template <class Base, bool Radio>
bool TTBYMarkButton<Base, Radio>::hitButton(const QPoint& pos) const {
    // The whole control takes clicks, including the empty room beside the caption.
    return this->rect().contains(pos);
}

template class TTBYMarkButton<QCheckBox, false>;
template class TTBYMarkButton<QRadioButton, true>;

// ---- radio group ----------------------------------------------------------------------

TTBYRadioGroup::TTBYRadioGroup(QWidget* parent) : TTBYPanel(parent) {}

void TTBYRadioGroup::SetItems(const std::vector<QString>& items) {
    FItems = items;
    // The index is cut to the last item before Rebuild, which checks the button at that index.
    // With index 4 and three new items it becomes 2; with no items it becomes -1, which means
    // none.
    if (FItemIndex > int(FItems.size()) - 1) FItemIndex = int(FItems.size()) - 1;
    Rebuild();
}

// Brings the number of buttons in line with the items by adding or removing at the end, so
// existing buttons are reused and only get new texts and checks.
void TTBYRadioGroup::Rebuild() {
    while (FButtons.size() < FItems.size()) {
        auto* b = new TTBYRadioButton(this);
        // The group decides which button is checked, also "none".
        b->setAutoExclusive(false);
        QObject::connect(b, &QAbstractButton::clicked, this, [this, b] { ButtonClicked(b); });
        // New buttons take over the group's present state, because SetEnabled reached only those
        // that existed then.
        b->setEnabled(FEnabled);
        FButtons.push_back(b);
    }
    while (FButtons.size() > FItems.size()) {
        delete FButtons.back();
        FButtons.pop_back();
    }
    // While FSetting is true ButtonClicked returns at once, so checks set by the program are not
    // taken for clicks by the user.
    FSetting = true;
    for (size_t i = 0; i < FButtons.size(); ++i) {
        FButtons[i]->setText(FItems[i]);
        FButtons[i]->setChecked(int(i) == FItemIndex);
    }
    FSetting = false;
    Arrange();
    update();
}

// Out-of-range values are clamped, and -1 leaves no button checked. OnClick is not called from
// here; it reports the user's clicks only.
void TTBYRadioGroup::SetItemIndex(int v) {
    v = std::clamp(v, -1, int(FButtons.size()) - 1);
    if (v == FItemIndex) return;
    FSetting = true;
    if (FItemIndex >= 0) FButtons[size_t(FItemIndex)]->setChecked(false);
    FItemIndex = v;
    if (v >= 0) FButtons[size_t(v)]->setChecked(true);
    FSetting = false;
}

void TTBYRadioGroup::SetColumns(int v) {
    v = std::clamp(v, 1, 16);
    if (v == FColumns) return;
    FColumns = v;
    Arrange();
    update();
}

// With auto-exclusion off, a click on the checked button unchecks it, so the check is put back
// first. OnClick runs even if the same item was clicked again.
void TTBYRadioGroup::ButtonClicked(TTBYRadioButton* b) {
    if (FSetting) return;
    if (!b->isChecked()) b->setChecked(true);  // a radio button is never clicked off
    auto it = std::find(FButtons.begin(), FButtons.end(), b);
    SetItemIndex(int(it - FButtons.begin()));
    if (OnClick) OnClick();
}

// Fills the columns from top to bottom: five items in two columns make three rows, with items 0 to
// 2 in the first column and 3 and 4 in the second.
void TTBYRadioGroup::Arrange() {
    if (FButtons.empty()) return;
    const int n = int(FButtons.size());
    const int rows = (n + FColumns - 1) / FColumns;
    const int colWidth = (width() - 10) / FColumns;
    const int h = fontMetrics().height();
    const int freeHeight = height() - h - 5;
    const int rowHeight = freeHeight / rows;
    // With a height of 100 and a font height of 16, 79 pixels are free, so three rows get 26 each
    // and start at 17. Pixels left over by the division are halved to centre the rows.
    const int topOffset = (freeHeight % rows) / 2 + h + 1;
    for (int i = 0; i < n; ++i) {
        int x = (i / rows) * colWidth + 8;
        // Mirrors the column within the group, so that the first column stands at the right.
        if (layoutDirection() == Qt::RightToLeft) x = width() - x - colWidth;
        FButtons[size_t(i)]->setGeometry(x, (i % rows) * rowHeight + topOffset, colWidth,
                                         rowHeight);
        // A child made after its parent was shown stays hidden until it is shown itself.
        FButtons[size_t(i)]->show();
    }
}

void TTBYRadioGroup::SetEnabled(bool on) {
    TTBYPanel::SetEnabled(on);
    for (auto* b : FButtons) b->setEnabled(on);
}

void TTBYRadioGroup::resizeEvent(QResizeEvent* e) {
    TTBYPanel::resizeEvent(e);
    Arrange();
}

void TTBYRadioGroup::changeEvent(QEvent* e) {
    TTBYPanel::changeEvent(e);
    // The row positions are computed from the font height, so a new font needs a new arrangement.
    if (e->type() == QEvent::FontChange) Arrange();
}

// ---- splitter ----------------------------------------------------------------------------

namespace {

class TTBYSplitterHandle : public QSplitterHandle {
public:
    TTBYSplitterHandle(Qt::Orientation o, TTBYSplitter* parent)
        : QSplitterHandle(o, parent), FOwner(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        TTBXTheme& t = CurrentTBXTheme();
        t.PaintBackgnd(p, rect(), t.GetViewColor(tvtToolbar));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The base class ends the drag first, so OnMouseUp finds the final sizes.
        QSplitterHandle::mouseReleaseEvent(e);
        update();
        if (FOwner->OnMouseUp) FOwner->OnMouseUp();
    }

private:
    TTBYSplitter* FOwner;
};

}  // namespace

TTBYSplitter::TTBYSplitter(Qt::Orientation o, QWidget* parent) : QSplitter(o, parent) {
    RegisterTBYThemeClient(this);
}

TTBYSplitter::~TTBYSplitter() {
    UnregisterTBYThemeClient(this);
}

void TTBYSplitter::TBMThemeChange(int param) {
    if (param != 2) return;
    for (int i = 0; i < count(); ++i) handle(i)->update();
}

QSplitterHandle* TTBYSplitter::createHandle() {
    // QSplitter calls this for each widget it takes in; the handle keeps the splitter to reach its
    // OnMouseUp.
    return new TTBYSplitterHandle(orientation(), this);
}

// ---- header -------------------------------------------------------------------------------

TTBYHeaderView::TTBYHeaderView(Qt::Orientation o, QWidget* parent) : QHeaderView(o, parent) {
    setSectionsClickable(true);
    setMouseTracking(true);
    RegisterTBYThemeClient(this);
}

TTBYHeaderView::~TTBYHeaderView() {
    UnregisterTBYThemeClient(this);
}

void TTBYHeaderView::TBMThemeChange(int param) {
    // The sections are painted on the viewport, so updating that is what redraws them.
    if (param == 2) viewport()->update();
}

// Tracks the section under the mouse and the pressed one as logical indexes for paintSection, with
// -1 for none. Every event still goes on to the base class, which does the sorting clicks and
// resizing.
bool TTBYHeaderView::viewportEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseMove: {
            int s = logicalIndexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
            // A repaint is asked for only when the mouse reaches another section, not at every
            // move.
            if (s != FHot) {
                FHot = s;
                viewport()->update();
            }
            break;
        }
        case QEvent::Leave:
            FHot = -1;
            viewport()->update();
            break;
        case QEvent::MouseButtonPress:
            FPressed = logicalIndexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
            viewport()->update();
            break;
        case QEvent::MouseButtonRelease:
            FPressed = -1;
            viewport()->update();
            break;
        default:
            break;
    }
    return QHeaderView::viewportEvent(e);
}

void TTBYHeaderView::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    const TTBYRegime regime = TBYRegime();
    const bool pressed = logicalIndex == FPressed;
    const bool hot = logicalIndex == FHot;
    if (regime == TTBYRegime::System) {
        QHeaderView::paintSection(p, rect, logicalIndex);
        return;
    }
    const TTBYThemeInfo& ti = TBYThemeInfo();
    TTBXTheme& t = CurrentTBXTheme();
    // The painter is shared by all sections, so its state is put back at the end.
    p->save();
    if (pressed)
        t.PaintDock(*p, rect);
    else
        t.PaintBackgnd(*p, rect, TColorToQColor(ti.FaceColor));
    const int right = rect.right() + 1;
    // Both rectangles have their middle near the section's right edge. With right at 100 they span
    // 96 to 103 and 0 to 197.
    const QRect sep = ti.UseSystemThemes
                          ? QRect(QPoint(right - 4, rect.top()), QPoint(right + 3, rect.bottom()))
                          : QRect(QPoint(0, rect.top()), QPoint(2 * right - 3, rect.bottom()));
    t.PaintSeparator(*p, sep, true);
    TTBXItemInfo info;
    info.Enabled = isEnabled();
    info.Pushed = info.Selected = pressed;
    info.Hot = hot;
    const QString text =
        model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    t.PaintCaption(*p, rect.adjusted(4, 0, -4, 0), info, text, Qt::AlignVCenter | Qt::AlignLeft);
    p->restore();
}

// ---- toolbar ----------------------------------------------------------------------------

TTBYToolBar::TTBYToolBar(const QString& Title, QWidget* Parent) : QToolBar(Title, Parent) {
    connect(this, &QWidget::windowTitleChanged, this, &TTBYToolBar::NameOverflow);
    // The title was set by the base constructor before the signal was connected, so the first
    // naming has to be done directly.
    NameOverflow();
}

void TTBYToolBar::NameOverflow() {
    // The toolbar's layout makes the button once, with the toolbar.
    if (auto* more =
            findChild<QAbstractButton*>("qt_toolbar_ext_button", Qt::FindDirectChildrenOnly))
        more->setAccessibleName(windowTitle() + ": more buttons");
}
