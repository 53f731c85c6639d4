// The TBY controls: framed input controls, themed panels (with a progress
// mode), check boxes, radio buttons and groups, the splitter and the tree
// header. They follow the current theme (TBYTheme.h) and repaint when it
// changes. Beside them, the toolbar that names its overflow button. The tab
// control is in TBYTabControl.h, the button in TBYButtons.h.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTextEdit>
#include <QToolBar>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/controls/TBYTheme.h"

// ---- framed controls ----------------------------------------------------------

// The hover and focus tracking that the framed controls share, and their
// two-pixel themed frame. Base is the Qt control the framed one extends.
template <class Base>
class TTBYFramed : public Base, public TTBYThemeClient {
public:
    explicit TTBYFramed(QWidget* parent = nullptr);
    ~TTBYFramed() override;
    // The frame is drawn hot (focus or mouse).
    bool Hot() const { return FHot; }
    bool MouseInside() const { return FMouseInside; }
    std::function<void()> OnResize;
    void TBMThemeChange(int param) override;

protected:
    bool event(QEvent* e) override;
    void RedrawFrame() { this->update(); }
    void ApplyFrameStyle();
    bool FHot = false;
    bool FMouseInside = false;
};

using TTBYEdit = TTBYFramed<QLineEdit>;
using TTBYTntEdit = TTBYFramed<QLineEdit>;
using TTBYSpinEdit = TTBYFramed<QSpinBox>;
using TTBYMemo = TTBYFramed<QPlainTextEdit>;
using TTBYTntRichEdit = TTBYFramed<QTextEdit>;
using TTBYListBox = TTBYFramed<QListWidget>;
// A list box whose items carry check boxes (Qt::ItemIsUserCheckable).
class TTBYCheckListBox : public TTBYFramed<QListWidget> {
public:
    explicit TTBYCheckListBox(QWidget* parent = nullptr);
    QListWidgetItem* AddItem(const QString& text, bool checked);
    bool Checked(int index) const;
};

// The combo box: three states and a drop-down button part in its frame.
class TTBYComboBox : public QComboBox, public TTBYThemeClient {
public:
    enum TState { csNormal = 0, csHot = 1, csDown = 2 };
    explicit TTBYComboBox(QWidget* parent = nullptr);
    ~TTBYComboBox() override;
    TState State() const { return FState; }
    std::function<void()> OnDropDown;
    void showPopup() override;
    void hidePopup() override;
    void TBMThemeChange(int param) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void SetState(TState s);
    // An editable box's text field says the box's accessible name.
    void NameTextField();
    TState FState = csNormal;
    bool FMouseInside = false;
    bool FDropped = false;
};

// ---- panels -------------------------------------------------------------------

enum class TTBYProgressMode { prNone, prHorizontal, prVertical };

// A panel painted with the theme's dock or toolbar background, an optional
// group caption and frame, and an optional progress bar.
//
// Enabling: use SetEnabled, not QWidget::setEnabled. The panel keeps its own
// flag and hands it to the children whose tag (SetWidgetTag) is 0 or more; a
// child with a negative tag keeps its own state and stays usable inside a
// disabled panel (Qt would otherwise disable every child with its parent).
class TTBYPanel : public QWidget, public TTBYThemeClient, public TTBYSurface {
public:
    explicit TTBYPanel(QWidget* parent = nullptr);
    ~TTBYPanel() override;

    bool SolidBackground() const { return FSolidBackground; }
    void SetSolidBackground(bool v);
    bool UseDockBackground() const { return FUseDockBackground; }
    void SetUseDockBackground(bool v);
    bool ParentDockBackground() const { return FParentDockBackground; }
    void SetParentDockBackground(bool v);
    bool ThemedFrame() const { return FThemedFrame; }
    void SetThemedFrame(bool v);
    int ProgressMax() const { return FProgressMax; }
    void SetProgressMax(int v);
    int ProgressPos() const { return FProgressPos; }
    void SetProgressPos(int v);
    TTBYProgressMode ProgressMode() const { return FProgressMode; }
    void SetProgressMode(TTBYProgressMode m);
    TBevelCut BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TBevelCut c);
    TBevelCut BevelInner() const { return FBevelInner; }
    void SetBevelInner(TBevelCut c);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& c);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool on);

    // The moving block of an unknown amount: its step (0..15) and direction.
    int BlockPosition() const { return FBlockPos; }
    // The filled part of the bar for the current position (empty for none).
    QRect ProgressFillRect() const;
    QRect ProgressBarRect() const;

    std::function<void()> OnResize;
    void TBMThemeChange(int param) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void UpdateClientMargins();
    // The dock setting in force (the parent's when ParentDockBackground).
    bool EffectiveDock() const;
    void PaintBackground(QPainter& p, const QRect& r);
    void PaintCaptionAndFrame(QPainter& p, QRect client, bool hot);
    void PaintProgress(QPainter& p);
    void AdvanceBlock();

    bool FSolidBackground = false;
    bool FUseDockBackground = false;
    bool FParentDockBackground = true;
    bool FThemedFrame = true;
    int FProgressMax = 0;
    int FProgressPos = 0;
    TTBYProgressMode FProgressMode = TTBYProgressMode::prNone;
    TBevelCut FBevelOuter = TBevelCut::bvRaised;
    TBevelCut FBevelInner = TBevelCut::bvNone;
    QString FCaption;
    TColor FColor = clBtnFace;
    bool FEnabled = true;
    int FBlockPos = 0;
    bool FBlockForward = true;
    uint32_t FLastStep = 0;
    bool FStepped = false;
};

// A frame and caption with no background of its own (150 x 50 at creation).
class TTBYTransparentPanel : public QWidget, public TTBYThemeClient {
public:
    explicit TTBYTransparentPanel(QWidget* parent = nullptr);
    ~TTBYTransparentPanel() override;
    QString Caption;
    TBevelCut BevelInner = TBevelCut::bvNone;
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    bool ThemedFrame = true;
    void TBMThemeChange(int param) override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// ---- check boxes and radio buttons -------------------------------------------------

// Check box (Radio false) and radio button drawn on the panel's background
// with the theme's mark. Wrapping wraps the caption within the width.
template <class Base, bool Radio>
class TTBYMarkButton : public Base, public TTBYThemeClient {
public:
    explicit TTBYMarkButton(QWidget* parent = nullptr);
    ~TTBYMarkButton() override;
    bool Wrapping = false;
    // The mark's flags as painted now (cm... values).
    int MarkFlags() const;
    QSize sizeHint() const override;
    void TBMThemeChange(int param) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool hitButton(const QPoint& pos) const override;
};

using TTBYCheckBox = TTBYMarkButton<QCheckBox, false>;
using TTBYRadioButton = TTBYMarkButton<QRadioButton, true>;

// Mark size of both controls.
constexpr int kTBYMarkSize = 13;

// A panel with one radio button per item, arranged in columns.
class TTBYRadioGroup : public TTBYPanel {
public:
    explicit TTBYRadioGroup(QWidget* parent = nullptr);
    const std::vector<QString>& Items() const { return FItems; }
    void SetItems(const std::vector<QString>& items);
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int v);
    int Columns() const { return FColumns; }
    void SetColumns(int v);
    int ButtonCount() const { return int(FButtons.size()); }
    TTBYRadioButton* Button(int i) const { return FButtons[size_t(i)]; }
    void SetEnabled(bool on) override;
    std::function<void()> OnClick;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void Rebuild();
    void Arrange();
    void ButtonClicked(TTBYRadioButton* b);
    std::vector<QString> FItems;
    std::vector<TTBYRadioButton*> FButtons;  // children of the group
    int FItemIndex = -1;
    int FColumns = 1;
    bool FSetting = false;
};

// ---- splitter and header -------------------------------------------------------------

// A splitter whose handles are painted in the toolbar colour.
class TTBYSplitter : public QSplitter, public TTBYThemeClient {
public:
    explicit TTBYSplitter(Qt::Orientation o, QWidget* parent = nullptr);
    ~TTBYSplitter() override;
    std::function<void()> OnMouseUp;
    void TBMThemeChange(int param) override;

protected:
    QSplitterHandle* createHandle() override;
};

// Header of the tree views: background and caption by the regime.
class TTBYHeaderView : public QHeaderView, public TTBYThemeClient {
public:
    explicit TTBYHeaderView(Qt::Orientation o, QWidget* parent = nullptr);
    ~TTBYHeaderView() override;
    void TBMThemeChange(int param) override;
    int HotSection() const { return FHot; }

protected:
    void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override;
    bool viewportEvent(QEvent* e) override;

private:
    int FHot = -1;
    int FPressed = -1;
};

// ---- toolbar ----------------------------------------------------------------------------

// A toolbar whose overflow button, which shows the buttons that do not fit
// when its window is too narrow, says to a screen reader what it does and
// of which toolbar ("Commands: more buttons"); Qt leaves it without a name.
// The name follows the toolbar's title.
class TTBYToolBar : public QToolBar {
public:
    explicit TTBYToolBar(const QString& Title, QWidget* Parent = nullptr);

private:
    void NameOverflow();
};

// ---- helpers the controls share ----------------------------------------------------------

// A text measured the way the controls lay themselves out.
int TBYTextWidth(const QWidget* w, const QString& text);
int TBYTextHeight(const QWidget* w, const QString& text);
