// The kit's own page control: a strip of tabs along the top, one page shown
// below it, scroll buttons when the tabs do not fit and an optional close
// button, painted in the three regimes of the theme layer. It keeps its
// pages in its own list.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "base/controls/TBYTheme.h"

class TTBYTabControl;

class TTBYTabSheet : public QWidget, public TTBYThemeClient, public TTBYSurface {
public:
    explicit TTBYTabSheet(QWidget* parent = nullptr);
    ~TTBYTabSheet() override;

    TTBYTabControl* TabControl() const { return FTabControl; }
    void SetTabControl(TTBYTabControl* c);
    int TabIndex() const;
    void SetTabIndex(int i);
    int TabPosition() const { return FTabPosition; }
    void SetTabPosition(int p);
    bool TabVisible() const { return FTabVisible; }
    void SetTabVisible(bool v);
    bool TabShowing() const { return FTabShowing; }
    QString TabCaption() const { return FTabCaption; }
    void SetTabCaption(const QString& c);
    int TabCaptionWidth() const { return FTabCaptionWidth; }
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int i);
    // Made by the control's AddPage (only such pages can be closed).
    bool OwnedByControl() const { return FOwnedByControl; }

    void TBMThemeChange(int param) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    friend class TTBYTabControl;
    void MeasureCaption();
    TTBYTabControl* FTabControl = nullptr;
    int FTabPosition = 0;
    bool FTabVisible = true;
    bool FTabShowing = false;
    QString FTabCaption;
    int FTabCaptionWidth = 0;
    int FImageIndex = -1;
    bool FOwnedByControl = false;
};

// A strip button: close, scroll left, scroll right.
struct TTBYTabButton {
    QRect Rect;
    bool Hot = false, Pressed = false, Enabled = false, Visible = false;
    int ImageIndex = -1;
    QString Caption;
};

class TTBYTabControl : public QWidget, public TTBYThemeClient {
public:
    explicit TTBYTabControl(QWidget* parent = nullptr);
    ~TTBYTabControl() override;

    // Not owned; must outlive the control.
    const TImageList* Images() const { return FImages; }
    void SetImages(const TImageList* images);
    int ImageClose = -1, ImageLeft = -1, ImageRight = -1;
    TColor HoverColor = clNone;
    bool ShowTabs() const { return FShowTabs; }
    void SetShowTabs(bool v);
    bool ShowSingleTab() const { return FShowSingleTab; }
    void SetShowSingleTab(bool v);
    bool ShowCloseButton() const { return FShowCloseButton; }
    void SetShowCloseButton(bool v);
    TTBYTabSheet* ActiveTab() const { return FActiveTab; }
    void SetActiveTab(TTBYTabSheet* page);
    int ActiveTabIndex() const;
    void SetActiveTabIndex(int index);
    int MinTabWidth() const { return FMinTabWidth; }
    void SetMinTabWidth(int w);
    bool FixedTabWidth() const { return FFixedTabWidth; }
    void SetFixedTabWidth(bool v);
    int LeftMargin() const { return FLeftMargin; }
    void SetLeftMargin(int m);
    bool WizardMode() const { return FWizardMode; }
    void SetWizardMode(bool v);
    bool UseDockBackground() const { return FUseDockBackground; }
    void SetUseDockBackground(bool v);
    bool ParentDockBackground() const { return FParentDockBackground; }
    void SetParentDockBackground(bool v);
    bool ThemedFrame() const { return FThemedFrame; }
    void SetThemedFrame(bool v);
    TBevelCut BevelOuter = TBevelCut::bvRaised;
    TBevelCut BevelInner = TBevelCut::bvNone;

    std::function<void()> OnChange;
    std::function<void(bool& AllowChange)> OnChanging;
    std::function<void(TTBYTabSheet*)> OnAddTab, OnDeleteTab, OnRemoveTab;
    // Action: 0 keep, 2 hide the tab, anything else (1 on entry) free the page.
    std::function<void(TTBYTabSheet*, int& Action)> OnCloseTab;

    int GetPageCount() const { return int(FPages.size()); }
    TTBYTabSheet* GetPage(int index) const;
    TTBYTabSheet* AddPage();
    TTBYTabSheet* FindNextPage(TTBYTabSheet* page, bool forward, bool visibleOnly, bool wrap) const;
    // After a form has put its pages in place: the first visible page
    // becomes the first shown and the active one.
    void Loaded();

    // Geometry and state as last laid out (also for tests).
    int TabHeight() const { return FTabHeight; }
    bool StripShown() const { return FStripShown; }
    QRect TabRect(const TTBYTabSheet* page) const;
    TTBYTabSheet* FirstShown() const { return FFirstShown; }
    TTBYTabSheet* HotTab() const { return FHotTab; }
    const TTBYTabButton& CloseButton() const { return FButtons[0]; }
    const TTBYTabButton& ScrollLeftButton() const { return FButtons[1]; }
    const TTBYTabButton& ScrollRightButton() const { return FButtons[2]; }
    QRect PageArea() const;
    // The repeat timer of the scroll buttons.
    QTimer& RepeatTimer() { return FRepeat; }

    void TBMThemeChange(int param) override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class TTBYTabSheet;
    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and Ctrl+PgUp: the next or
    // previous shown page; true when the key is one of them.
    bool SwitchByKey(const QKeyEvent* k);
    void AttachPage(TTBYTabSheet* page);
    void DetachPage(TTBYTabSheet* page);
    void MovePage(TTBYTabSheet* page, int index);
    void ClosePage();
    void ClearHot();
    void ScrollStep(int button);
    void UpdateStripVisibility();
    void RecalcTabHeight();
    void Layout();
    void LayoutPages();
    void MakeTabVisible(TTBYTabSheet* page);
    void ScrollBackIfAllFit();
    int TabWidth(const TTBYTabSheet* page) const;
    int TabsStart() const;
    int StripEnd() const;
    int TabAreaEnd() const;
    bool EffectiveDock() const;
    TTBYTabSheet* NeighbourForRemoval(TTBYTabSheet* page, bool& becomesFirstShown) const;
    void DrawTab(QPainter& p, TTBYTabSheet* page, const QRect& r, bool active);
    void DrawButton(QPainter& p, const TTBYTabButton& b);
    void DrawFrame(QPainter& p);

    std::vector<TTBYTabSheet*> FPages;
    const TImageList* FImages = nullptr;
    bool FShowTabs = true, FShowSingleTab = true, FShowCloseButton = false;
    TTBYTabSheet* FActiveTab = nullptr;
    int FMinTabWidth = 20;
    bool FFixedTabWidth = false;
    int FLeftMargin = 0;
    bool FWizardMode = true;
    bool FUseDockBackground = true, FParentDockBackground = false, FThemedFrame = true;

    TTBYTabSheet* FFirstShown = nullptr;
    TTBYTabSheet* FHotTab = nullptr;
    int FActiveLeft = 0, FActiveRight = 0;
    int FTabHeight = 21;
    int FFontHeight = 0;
    bool FStripShown = true;
    bool FLastWasRemoval = false;
    int FPressedButton = -1;
    TTBYTabButton FButtons[3];
    QTimer FRepeat;
    std::map<const TTBYTabSheet*, QRect> FTabRects;
    bool FDestroying = false;
    bool FChanging = false;
};
