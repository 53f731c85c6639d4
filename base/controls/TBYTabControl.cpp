/*
 * Draws and runs a strip of tabs above a stack of page widgets, of which the active one is shown.
 * Pages register themselves with the control, which keeps them in FPages in tab order and tells
 * the program's handlers about additions, removals and switches. Layout turns that order, the
 * first tab shown and the button states into rectangles, and painting, hit testing and scrolling
 * read those rectangles, so it has to run before them. Switching goes through SetActiveTab whether
 * it starts from mouse, keyboard, code or a screen reader. The control and its pages point at each
 * other, and both destructors break that link.
 */
#include "base/controls/TBYTabControl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <algorithm>
#include <set>

#include "base/controls/TBYControls.h"

namespace {
// Indexes into FButtons. kLeft and kRight also serve as the direction given to ScrollStep, and
// mousePressEvent tests the buttons in this order.
enum { kClose = 0, kLeft = 1, kRight = 2 };

// Screen readers see the strip as a list of page tabs, each named by its
// caption, the selected one marked, and each page's controls inside its tab
// (as toolkits with native tab controls show them).
class TTabControlAccessible : public QAccessibleWidget {
public:
    explicit TTabControlAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTabList) {}
};

class TTabSheetAccessible : public QAccessibleWidget {
public:
    explicit TTabSheetAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::PageTab) {}
    // The cast holds because the factory makes this interface only for objects listed in
    // LiveSheets.
    TTBYTabSheet* Sheet() const { return static_cast<TTBYTabSheet*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return Sheet()->TabCaption();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        TTBYTabControl* c = Sheet()->TabControl();
        // An inactive page is hidden, its tab is not.
        s.invisible = !Sheet()->TabVisible();
        // Set again after the base class filled it in, since the base judges the hidden page
        // widget and not its tab.
        s.offscreen = s.invisible;
        s.selectable = true;
        s.selected = c && c->ActiveTab() == Sheet();
        return s;
    }
    QRect rect() const override {
        TTBYTabControl* c = Sheet()->TabControl();
        // TabRect is empty for a tab that Layout gave no place, such as one scrolled off to the
        // left; the page's own rectangle then stands in. Otherwise the strip coordinates are
        // mapped to the screen, as accessibility clients expect.
        const QRect r = c ? c->TabRect(Sheet()) : QRect();
        if (!c || r.isEmpty()) return QAccessibleWidget::rect();
        return QRect(c->mapToGlobal(r.topLeft()), r.size());
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            if (TTBYTabControl* c = Sheet()->TabControl()) c->SetActiveTab(Sheet());
    }
};

// The live controls and pages. The factory is asked about every object,
// also ones half built or half destroyed, so it compares addresses and
// never looks into an object it does not know.
std::set<const QObject*>& LiveControls() {
    // A function-local static is built on first use, so the set exists before the first
    // constructor inserts into it.
    static std::set<const QObject*> live;
    return live;
}
std::set<const QObject*>& LiveSheets() {
    static std::set<const QObject*> live;
    return live;
}

// Comparing addresses comes first, and only a match is cast down. The casts go through QWidget
// because the sets hold QObject addresses. A null result tells Qt to try its other factories.
QAccessibleInterface* TabAccessibleFactory(const QString&, QObject* o) {
    if (LiveControls().count(o))
        return new TTabControlAccessible(static_cast<TTBYTabControl*>(static_cast<QWidget*>(o)));
    if (LiveSheets().count(o))
        return new TTabSheetAccessible(static_cast<TTBYTabSheet*>(static_cast<QWidget*>(o)));
    return nullptr;
}

void InstallTabAccessibility() {
    // The initialiser of a local static runs once, so the factory is installed a single time
    // however many controls and pages are made.
    static const bool installed = (QAccessible::installFactory(TabAccessibleFactory), true);
    (void)installed;
}

// Runs a program handler and swallows whatever it throws. Variables the handler had already
// changed keep their new values: an OnChanging that sets allow to false and then throws still
// refuses the switch.
template <class F>
void Guarded(F f) {
    // Handlers of the program must not break the control's bookkeeping.
    try {
        f();
    } catch (...) {}
}
}  // namespace

// ---- pages ------------------------------------------------------------------------

TTBYTabSheet::TTBYTabSheet(QWidget* parent) : QWidget(parent) {
    InstallTabAccessibility();
    // Registered before SetTabControl below, because attaching can show the page and run handlers,
    // and the factory may be asked about it by then.
    LiveSheets().insert(this);
    hide();
    RegisterTBYThemeClient(this);
    if (auto* c = dynamic_cast<TTBYTabControl*>(parent)) SetTabControl(c);
}

TTBYTabSheet::~TTBYTabSheet() {
    // Taken out of the set first, so that the factory no longer casts this half-destroyed object
    // while DetachPage runs handlers.
    LiveSheets().erase(this);
    UnregisterTBYThemeClient(this);
    if (FTabControl) FTabControl->DetachPage(this);
}

// Moves a page between controls: it leaves the old one completely, handlers included, before the
// new one takes it. Null only detaches.
void TTBYTabSheet::SetTabControl(TTBYTabControl* c) {
    if (c == FTabControl) return;
    if (FTabControl) FTabControl->DetachPage(this);
    if (c) c->AttachPage(this);
}

int TTBYTabSheet::TabIndex() const {
    if (!FTabControl) return -1;
    auto& v = FTabControl->FPages;
    // A page no longer in the list yields the list's size. OnDeleteTab sees this, as the page is
    // already erased but still linked: with two pages left, its index reads 2.
    return int(std::find(v.begin(), v.end(), this) - v.begin());
}

void TTBYTabSheet::SetTabIndex(int i) {
    // Negative positions are ignored here, while positions past the end are clamped in MovePage.
    if (!FTabControl || i < 0 || i == TabIndex()) return;
    FTabControl->MovePage(this, i);
}

void TTBYTabSheet::SetTabPosition(int p) {
    // Stored even when there is no control yet, so that Loaded can apply it later. With a control,
    // MovePage overwrites it with the clamped index.
    FTabPosition = p;
    SetTabIndex(p);
}

void TTBYTabSheet::SetTabVisible(bool v) {
    if (v == FTabVisible) return;
    // Only the strip reacts here. Which page is active stays as it was; ClosePage picks a
    // neighbour itself when it hides a tab.
    FTabVisible = v;
    if (FTabControl) {
        FTabControl->UpdateStripVisibility();
        FTabControl->update();
    }
}

void TTBYTabSheet::SetTabCaption(const QString& c) {
    if (c == FTabCaption) return;
    FTabCaption = c;
    MeasureCaption();
    if (FTabControl && FTabVisible) FTabControl->update();
}

void TTBYTabSheet::SetImageIndex(int i) {
    FImageIndex = i;
    if (FTabControl) FTabControl->update();
}

void TTBYTabSheet::MeasureCaption() {
    // The width is cached because TabWidth is asked for it on each layout. It depends on the
    // control's font, so it is 0 without a control and has to be measured again on attaching and
    // on a font or theme change.
    FTabCaptionWidth = FTabControl ? FTabControl->fontMetrics().horizontalAdvance(FTabCaption) : 0;
}

void TTBYTabSheet::TBMThemeChange(int param) {
    if (param == 2) update();
}

void TTBYTabSheet::enterEvent(QEnterEvent* e) {
    // The mouse went below the strip onto the page.
    QWidget::enterEvent(e);
    if (FTabControl) FTabControl->ClearHot();
}

void TTBYTabSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    switch (TBYRegime()) {
        case TTBYRegime::TBX:
            PaintTBYSurface(p, this, rect(), false);
            break;
        case TTBYRegime::Classic:
            p.fillRect(rect(), TColorToQColor(clBtnFace));
            break;
        case TTBYRegime::System:
            break;
    }
}

// ---- the control ---------------------------------------------------------------------

TTBYTabControl::TTBYTabControl(QWidget* parent) : QWidget(parent) {
    InstallTabAccessibility();
    LiveControls().insert(this);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    FButtons[kClose].Caption = "X";
    FButtons[kLeft].Caption = "<";
    FButtons[kRight].Caption = "<";
    FButtons[kRight].Caption = ">";
    FRepeat.setSingleShot(false);
    // mousePressEvent makes the first step itself and starts the timer at 500 ms; after the first
    // tick the interval drops to 200. An arrow held for one second thus steps at 0, 500, 700 and
    // 900 ms. If no arrow is held when the timer fires, it stops itself.
    QObject::connect(&FRepeat, &QTimer::timeout, this, [this] {
        if (FPressedButton == kLeft || FPressedButton == kRight) {
            ScrollStep(FPressedButton);
            FRepeat.setInterval(200);
        } else {
            FRepeat.stop();
        }
    });
    RegisterTBYThemeClient(this);
    RecalcTabHeight();
}

TTBYTabControl::~TTBYTabControl() {
    LiveControls().erase(this);
    FDestroying = true;
    UnregisterTBYThemeClient(this);
    if (!FWizardMode) qApp->removeEventFilter(this);
    // The pages are child widgets and are deleted later, by the QWidget base destructor. With the
    // link cleared, their destructors do not call DetachPage on a control whose own part is
    // already gone.
    for (TTBYTabSheet* p : FPages) p->FTabControl = nullptr;
}

void TTBYTabControl::SetImages(const TImageList* images) {
    FImages = images;
    RecalcTabHeight();
}

void TTBYTabControl::SetShowTabs(bool v) {
    FShowTabs = v;
    UpdateStripVisibility();
}

void TTBYTabControl::SetShowSingleTab(bool v) {
    FShowSingleTab = v;
    UpdateStripVisibility();
}

void TTBYTabControl::SetShowCloseButton(bool v) {
    FShowCloseButton = v;
    update();
}

void TTBYTabControl::SetMinTabWidth(int w) {
    // Widths under 20 are raised to 20, so SetMinTabWidth(5) gives 20. This also bounds
    // fixed-width tabs, which use the same field.
    FMinTabWidth = std::max(20, w);
    update();
}

void TTBYTabControl::SetFixedTabWidth(bool v) {
    FFixedTabWidth = v;
    update();
}

void TTBYTabControl::SetLeftMargin(int m) {
    FLeftMargin = m;
    update();
}

void TTBYTabControl::SetWizardMode(bool v) {
    if (v == FWizardMode) return;
    FWizardMode = v;
    // Ctrl+Tab reaches the focused control first; the control looks at it
    // on its way there.
    if (v)
        qApp->removeEventFilter(this);
    else
        qApp->installEventFilter(this);
    // Tabs the user switches are reached with Tab too; a wizard's pages are
    // switched by its own buttons.
    setFocusPolicy(v ? Qt::ClickFocus : Qt::StrongFocus);
}

void TTBYTabControl::SetUseDockBackground(bool v) {
    FUseDockBackground = v;
    update();
}

void TTBYTabControl::SetParentDockBackground(bool v) {
    FParentDockBackground = v;
    update();
}

void TTBYTabControl::SetThemedFrame(bool v) {
    FThemedFrame = v;
    LayoutPages();
    update();
}

TTBYTabSheet* TTBYTabControl::GetPage(int index) const {
    return index >= 0 && index < int(FPages.size()) ? FPages[size_t(index)] : nullptr;
}

int TTBYTabControl::ActiveTabIndex() const {
    return FActiveTab ? FActiveTab->TabIndex() : -1;
}

void TTBYTabControl::SetActiveTabIndex(int index) {
    // An index out of range gives a null page, which SetActiveTab takes as "no active page"; -1
    // therefore deselects.
    SetActiveTab(GetPage(index));
}

TTBYTabSheet* TTBYTabControl::AddPage() {
    // The page's constructor recognises its parent and attaches itself, so OnAddTab and the switch
    // handlers have already run before FOwnedByControl is set on the next line. That flag is what
    // lets ClosePage close the page.
    auto* page = new TTBYTabSheet(this);
    page->FOwnedByControl = true;
    // Does nothing when the constructor has already attached the page.
    if (page->FTabControl != this) AttachPage(page);
    return page;
}

// Steps from page in one direction until a page qualifies. With A, B, C and B's tab hidden,
// forward from A gives C when visibleOnly is set; forward from C gives null without wrap and A
// with it.
TTBYTabSheet* TTBYTabControl::FindNextPage(TTBYTabSheet* page, bool forward, bool visibleOnly,
                                           bool wrap) const {
    const int n = int(FPages.size());
    if (n == 0) return nullptr;
    auto it = std::find(FPages.begin(), FPages.end(), page);
    // A null or unknown page starts just outside the list, at -1 or n, so the first step lands on
    // the first or the last page. That is how callers ask for the first visible tab.
    int start = it == FPages.end() ? (forward ? -1 : n) : int(it - FPages.begin());
    // Wrapping from a known page takes n steps, the last of which comes back to that page. If it
    // is the only visible one it is returned itself, and SetActiveTab then ignores the call.
    const int steps = wrap && it != FPages.end() ? n : n + 1;
    int i = start;
    for (int k = 0; k < steps; ++k) {
        i += forward ? 1 : -1;
        if (i < 0 || i >= n) {
            if (!wrap) return nullptr;
            i = forward ? 0 : n - 1;
        }
        TTBYTabSheet* p = FPages[size_t(i)];
        if (!visibleOnly || p->FTabVisible) return p;
        if (p == page) return nullptr;
    }
    return nullptr;
}

void TTBYTabControl::Loaded() {
    // Walks a copy, because SetTabIndex reorders FPages while the loop runs.
    for (TTBYTabSheet* p : std::vector<TTBYTabSheet*>(FPages)) p->SetTabIndex(p->FTabPosition);
    TTBYTabSheet* first = FindNextPage(nullptr, true, true, false);
    FFirstShown = first;
    if (FActiveTab && FActiveTab != first) FActiveTab->hide();
    // Cleared so that SetActiveTab does not leave early: the first visible page goes through the
    // full switch, handlers included, even if it was active already.
    FActiveTab = nullptr;
    if (first) SetActiveTab(first);
}

void TTBYTabControl::AttachPage(TTBYTabSheet* page) {
    // Guards against a second entry for a page that is already listed.
    if (std::find(FPages.begin(), FPages.end(), page) == FPages.end()) FPages.push_back(page);
    // Has to be set before the steps below: MeasureCaption needs the control's font, and
    // SetActiveTab rejects a page that belongs to another control.
    page->FTabControl = this;
    if (page->parentWidget() != this) page->setParent(this);
    page->MeasureCaption();
    page->setGeometry(PageArea());
    page->hide();
    Guarded([&] {
        if (OnAddTab) OnAddTab(page);
    });
    if (!FFirstShown) FFirstShown = page;
    UpdateStripVisibility();
    // The page attached last asks to become active; OnChanging can refuse, and the page then stays
    // hidden.
    SetActiveTab(page);
}

TTBYTabSheet* TTBYTabControl::NeighbourForRemoval(TTBYTabSheet* page,
                                                  bool& becomesFirstShown) const {
    // Picks the page to activate when page goes: the next visible one if page is the first
    // visible, else the visible one before it. With A, B, C, removing A gives B and removing C
    // also gives B. The page must still be in FPages with its tab visible, since the search starts
    // from its place.
    TTBYTabSheet* firstVisible = FindNextPage(nullptr, true, true, false);
    if (page == firstVisible) {
        becomesFirstShown = true;
        return FindNextPage(page, true, true, false);
    }
    // True also when the strip was scrolled so that page came first; the neighbour then takes over
    // that place.
    becomesFirstShown = page == FFirstShown;
    return FindNextPage(page, false, true, false);
}

void TTBYTabControl::DetachPage(TTBYTabSheet* page) {
    auto it = std::find(FPages.begin(), FPages.end(), page);
    if (it == FPages.end()) return;
    bool becomesFirst = false;
    // Asked before the page is erased, while its position can still be found.
    TTBYTabSheet* next = NeighbourForRemoval(page, becomesFirst);
    if (becomesFirst || FFirstShown == page) FFirstShown = next;
    FPages.erase(it);
    // OnDeleteTab runs while the page still knows its control, OnRemoveTab after that link is cut.
    // Handlers can rely on this difference.
    Guarded([&] {
        if (OnDeleteTab) OnDeleteTab(page);
    });
    page->FTabControl = nullptr;
    if (FHotTab == page) FHotTab = nullptr;
    // Dropped at once, so that a paint or mouse move does not meet a pointer to a page that may be
    // about to be freed.
    FTabRects.erase(page);
    Guarded([&] {
        if (OnRemoveTab) OnRemoveTab(page);
    });
    if (FActiveTab == page) {
        page->hide();
        FActiveTab = nullptr;
    }
    // Tells MakeTabVisible, reached through SetActiveTab, to scroll back if the remaining tabs fit
    // instead of scrolling to a tab.
    FLastWasRemoval = true;
    if (!FDestroying) {
        // The neighbour becomes active whether or not the page was.
        if (FActiveTab == next) {
            MakeTabVisible(next);
        } else {
            TTBYTabSheet* old = FActiveTab;
            SetActiveTab(next);
            // With no visible neighbour left, an active page whose own tab is hidden is put away
            // too, even if OnChanging refused the change to null.
            if (!next && old) {
                old->hide();
                FActiveTab = nullptr;
            }
        }
        UpdateStripVisibility();
        update();
    }
    FLastWasRemoval = false;
}

void TTBYTabControl::MovePage(TTBYTabSheet* page, int index) {
    auto it = std::find(FPages.begin(), FPages.end(), page);
    if (it == FPages.end()) return;
    // The index counts in the list as it will be after the move. Moving A of A, B, C to 5 clamps
    // to 2; erasing leaves B, C, and inserting at 2 gives B, C, A.
    index = std::min(index, int(FPages.size()) - 1);
    FPages.erase(it);
    FPages.insert(FPages.begin() + index, page);
    page->FTabPosition = index;
    if (page->FTabVisible) MakeTabVisible(page);
    update();
}

// Makes page the active one; null leaves none active. Calls made while a switch is under way are
// dropped, because showing, hiding and moving the focus can run code that asks for another switch.
void TTBYTabControl::SetActiveTab(TTBYTabSheet* page) {
    if (page == FActiveTab || FChanging) return;
    // A page of another control, or one just detached, cannot become active here.
    if (page && page->FTabControl != this) return;
    bool allow = true;
    Guarded([&] {
        if (OnChanging) OnChanging(allow);
    });
    if (!allow) return;
    FChanging = true;
    TTBYTabSheet* old = FActiveTab;
    // Read before anything is hidden: Qt moves the focus away from a widget that gets hidden, and
    // the test below would then miss it.
    QWidget* focus = QApplication::focusWidget();
    const bool focusOnOld = old && focus && old->isAncestorOf(focus);
    if (page) {
        page->setGeometry(PageArea());
        page->raise();
        page->show();
    }
    if (old) old->hide();
    FActiveTab = page;
    if (focusOnOld) {
        // The focus follows the pages: the new page's first control, else us.
        QWidget* target = nullptr;
        // Takes the first match in the order of the child tree, which need not be the tab order.
        // isVisibleTo asks about visibility relative to the page, so controls hidden inside it are
        // skipped.
        if (page)
            for (QWidget* w : page->findChildren<QWidget*>())
                if (w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(page) && w->isEnabled()) {
                    target = w;
                    break;
                }
        (target ? target : static_cast<QWidget*>(this))->setFocus(Qt::OtherFocusReason);
    }
    // Cleared before OnChange, so that its handler may itself switch to another page.
    FChanging = false;
    Guarded([&] {
        if (OnChange) OnChange();
    });
    if (page) MakeTabVisible(page);
    update();
}

void TTBYTabControl::ClosePage() {
    TTBYTabSheet* page = FActiveTab;
    // Pages not made by AddPage, unless flagged elsewhere, are not closed from the strip.
    if (!page || !page->FOwnedByControl) return;
    // The handler chooses: 0 keeps the page, 2 hides its tab but keeps the page in the list, and
    // the preset 1 or another value removes and frees it.
    int action = 1;
    Guarded([&] {
        if (OnCloseTab) OnCloseTab(page, action);
    });
    if (action == 0) return;
    if (action == 2) {
        bool becomesFirst = false;
        // Must come before the tab is hidden. With A, B, C and A closing, this finds B; with A
        // already hidden it would no longer count as first visible, and the search to its left
        // would find nothing.
        TTBYTabSheet* next = NeighbourForRemoval(page, becomesFirst);
        if (becomesFirst || FFirstShown == page) FFirstShown = next;
        page->FTabVisible = false;
        FLastWasRemoval = true;
        UpdateStripVisibility();
        ScrollBackIfAllFit();
        SetActiveTab(next);
        FLastWasRemoval = false;
        update();
        return;
    }
    // Freed after the mouse handler that asked for it has returned: the
    // page may hold the very control whose event is being handled.
    DetachPage(page);
    page->hide();
    page->deleteLater();
}

// ---- geometry ---------------------------------------------------------------------------

void TTBYTabControl::RecalcTabHeight() {
    FFontHeight = fontMetrics().boundingRect("ABC").height();
    int h = FImages ? FImages->Height + 10 : 20;
    // The larger of the image's and the text's needs: a text box 14 high gives 22 without images,
    // while images 16 high raise it to 26. The page area starts at this height, so the pages are
    // laid out again.
    FTabHeight = std::max(h, FFontHeight + 8);
    LayoutPages();
    update();
}

int TTBYTabControl::TabWidth(const TTBYTabSheet* page) const {
    if (FFixedTabWidth) return FMinTabWidth;
    // A caption 40 wide needs 60, or 76 with an image 16 wide. The image test matches the one in
    // DrawTab, so room is kept just where an image is drawn.
    int w = page->FTabCaptionWidth + 20;
    if (FImages && page->FImageIndex >= 0 && page->FImageIndex < FImages->Count())
        w += FImages->Width;
    return std::max(w, FMinTabWidth);
}

int TTBYTabControl::TabsStart() const {
    return FLeftMargin + 2 + (TBYThemeInfo().UseSystemThemes ? 0 : 8);
}

int TTBYTabControl::StripEnd() const {
    // The left margin cancels out, leaving the same inset at the right as the tabs have beyond the
    // margin. With width 300, margin 10 and no system themes, tabs start at 20 and the strip ends
    // at 290.
    return FLeftMargin + width() - TabsStart();
}

// Where tabs must stop: at the leftmost visible button, else at the strip's end. It reads what
// Layout last stored in FButtons, so Layout calls it only after setting the button rectangles.
int TTBYTabControl::TabAreaEnd() const {
    if (FButtons[kLeft].Visible) return FButtons[kLeft].Rect.left();
    if (FButtons[kClose].Visible) return FButtons[kClose].Rect.left();
    return StripEnd();
}

QRect TTBYTabControl::TabRect(const TTBYTabSheet* page) const {
    auto it = FTabRects.find(page);
    return it == FTabRects.end() ? QRect() : it->second;
}

QRect TTBYTabControl::PageArea() const {
    QRect r = rect();
    if (FStripShown) r.setTop(FTabHeight);
    const TTBYRegime regime = TBYRegime();
    // Shift and inset together leave 2 pixels at the left and top and 4 at the right and bottom.
    if (regime == TTBYRegime::System) return r.translated(-1, -1).adjusted(3, 3, -3, -3);
    if (regime == TTBYRegime::TBX && FThemedFrame && TBYThemeInfo().ThemedFrames)
        return r.adjusted(3, 3, -3, -3);
    // One pixel, plus one for each bevel drawn. The inner bevel counts only if there is an outer
    // one, so the inset is 1, 2 or 3.
    int d = 1;
    if (BevelOuter != TBevelCut::bvNone) {
        ++d;
        if (BevelInner != TBevelCut::bvNone) ++d;
    }
    return r.adjusted(d, d, -d, -d);
}

void TTBYTabControl::LayoutPages() {
    const QRect area = PageArea();
    // Hidden pages are sized too, so that they already fit when they are shown.
    for (TTBYTabSheet* p : FPages) p->setGeometry(area);
}

void TTBYTabControl::UpdateStripVisibility() {
    int visible = 0;
    for (TTBYTabSheet* p : FPages)
        if (p->FTabVisible) ++visible;
    // FShowTabs off hides the strip in any case; FShowSingleTab shows it whatever the count;
    // otherwise at least two visible tabs are needed.
    const bool shown = !FShowTabs ? false : FShowSingleTab ? true : visible > 1;
    if (shown == FStripShown) return;
    FStripShown = shown;
    // PageArea starts below the strip only while it is shown, so the pages grow or shrink here.
    LayoutPages();
    update();
}

// Computes button and tab rectangles and button states from FFirstShown, without repainting. It is
// called freely before each use, as widths, captions or the scroll position may have changed
// since.
void TTBYTabControl::Layout() {
    FTabRects.clear();
    for (TTBYTabSheet* p : FPages) p->FTabShowing = false;
    if (!FStripShown) return;
    int b = FImages ? FImages->Width + 7 : 20;
    b = std::max(b, fontMetrics().horizontalAdvance("X") + 7);
    const int bottom =
        std::max(FImages ? FImages->Height + 7 : 20, fontMetrics().boundingRect("X").height() + 7) +
        1;
    int e = width() - 2;
    FButtons[kClose].Visible = FShowCloseButton;
    if (FShowCloseButton) {
        // Both corner points belong to the rectangle. With width 300 and b at 20, the close button
        // spans 278 to 296, the right arrow 256 to 274 and the left one 236 to 254. The arrows get
        // their places even while hidden, because MakeTabVisible measures them.
        FButtons[kClose].Rect = QRect(QPoint(e - b, 2), QPoint(e - 2, bottom - 1));
        e -= b + 2;
    }
    FButtons[kRight].Rect = QRect(QPoint(e - b, 2), QPoint(e - 2, bottom - 1));
    FButtons[kLeft].Rect = QRect(QPoint(e - 2 * b, 2), QPoint(e - b - 2, bottom - 1));
    FButtons[kClose].Enabled = !FPages.empty() && FActiveTab && FActiveTab->FOwnedByControl;
    FButtons[kClose].ImageIndex = ImageClose;
    FButtons[kLeft].ImageIndex = ImageLeft;
    FButtons[kRight].ImageIndex = ImageRight;

    // A first page that is not in the list counts as index 0, so the layout starts with the first
    // page.
    auto firstShownIndex = [&] {
        auto it = std::find(FPages.begin(), FPages.end(), FFirstShown);
        return it == FPages.end() ? 0 : int(it - FPages.begin());
    };
    bool leftEnabled = false;
    for (int i = 0; i < firstShownIndex(); ++i)
        if (FPages[size_t(i)]->FTabVisible) leftEnabled = true;

    // Places tabs from the first shown one until they pass areaEnd and answers whether one was
    // cut. Starting at 10 with tabs 100 wide and the area ending at 236, the third spans 210 to
    // 310: it gets a rectangle and is drawn in part, but does not count as showing.
    auto walk = [&](int areaEnd) {
        FTabRects.clear();
        bool cut = false;
        int x = TabsStart();
        for (size_t i = size_t(firstShownIndex()); i < FPages.size(); ++i) {
            TTBYTabSheet* p = FPages[i];
            p->FTabShowing = false;
            if (!p->FTabVisible) continue;
            const int w = TabWidth(p);
            FTabRects[p] = QRect(x, 0, w, FTabHeight);
            p->FTabShowing = x + w <= areaEnd;
            if (!p->FTabShowing) cut = true;
            x += w;
            if (x > areaEnd) break;
        }
        return cut;
    };
    // Hidden for the first pass, since TabAreaEnd would otherwise stop the tabs at arrows that may
    // not be needed.
    FButtons[kLeft].Visible = FButtons[kRight].Visible = false;
    bool cut = walk(TabAreaEnd());
    // Tabs scrolled off to the left need the arrows as well, even if the rest fits, or the user
    // could not get back to them. The arrows take room, so the tabs are placed a second time.
    if (cut || leftEnabled) {
        FButtons[kLeft].Visible = FButtons[kRight].Visible = true;
        cut = walk(TabAreaEnd());
    }
    FButtons[kLeft].Enabled = leftEnabled;
    FButtons[kRight].Enabled = cut;
    // The span of the active tab, where DrawFrame leaves the frame open. It stays 0 to 0 when that
    // tab has no place, and the frame is then closed.
    FActiveLeft = FActiveRight = 0;
    auto it = FTabRects.find(FActiveTab);
    if (it != FTabRects.end()) {
        FActiveLeft = it->second.left();
        FActiveRight = it->second.right() + 1;
    }
}

void TTBYTabControl::ScrollBackIfAllFit() {
    Layout();
    int total = 0;
    for (TTBYTabSheet* p : FPages)
        if (p->FTabVisible) total += TabWidth(p);
    // Measured without the arrows, because they are not needed once the tabs fit.
    int end = FButtons[kClose].Visible ? FButtons[kClose].Rect.left() : StripEnd();
    if (TabsStart() + total <= end) FFirstShown = FindNextPage(nullptr, true, true, false);
}

// Scrolls the strip so that page's tab shows, moving it only if the tab is not showing in full.
// After a removal it only scrolls back when the tabs now fit.
void TTBYTabControl::MakeTabVisible(TTBYTabSheet* page) {
    if (!page) return;
    if (!FFirstShown) {
        FFirstShown = page;
        Layout();
        update();
        return;
    }
    if (FLastWasRemoval) {
        ScrollBackIfAllFit();
    } else {
        Layout();
        if (!page->FTabShowing) {
            // The earliest first page from which the tabs up to this one fit.
            int total = 0;
            for (TTBYTabSheet* p : FPages)
                if (p->FTabVisible) total += TabWidth(p);
            int end = FButtons[kClose].Visible ? FButtons[kClose].Rect.left() : StripEnd();
            // If the tabs do not fit, both arrows will appear, so their room is taken off. An
            // arrow's rectangle is one pixel narrower than its step, hence the 1 added back: a
            // close button at 278 and b at 20 give 238, and the left arrow's edge lowers this to
            // 236.
            if (TabsStart() + total > end) {
                const int b = FButtons[kRight].Rect.width() + 1;
                end = FButtons[kClose].Visible ? FButtons[kClose].Rect.left() - 2 * b
                                               : StripEnd() - 2 * b;
                end = std::min(end, FButtons[kLeft].Rect.left());
            }
            auto it = std::find(FPages.begin(), FPages.end(), page);
            // Goes back from page while the tabs still fit. With four tabs of 100, start 10 and
            // end 236, the last one takes its predecessor along (210), but one more would reach
            // 310, so the third becomes first. A tab wider than the area becomes first itself.
            TTBYTabSheet* first = page;
            int sum = TabWidth(page);
            for (auto j = it; j != FPages.begin();) {
                --j;
                if (!(*j)->FTabVisible) continue;
                if (TabsStart() + sum + TabWidth(*j) > end) break;
                sum += TabWidth(*j);
                first = *j;
            }
            FFirstShown = first;
        }
    }
    Layout();
    update();
}

void TTBYTabControl::ScrollStep(int button) {
    // Brings FTabShowing up to date, which the test for hidden tabs below depends on.
    Layout();
    if (button == kLeft) {
        TTBYTabSheet* prev = FindNextPage(FFirstShown, false, true, false);
        if (prev) FFirstShown = prev;
    } else {
        // A step to the right is made only while some tab from the first shown one onwards does
        // not fit, so scrolling stops once the last tab is in view.
        bool hidden = false;
        bool after = false;
        for (TTBYTabSheet* p : FPages) {
            if (p == FFirstShown) after = true;
            if (after && p->FTabVisible && !p->FTabShowing) hidden = true;
        }
        if (hidden) {
            TTBYTabSheet* next = FindNextPage(FFirstShown, true, true, false);
            if (next) FFirstShown = next;
        }
    }
    Layout();
    update();
}

// With FParentDockBackground set and a panel as parent, the panel's setting wins; otherwise the
// control's own counts.
bool TTBYTabControl::EffectiveDock() const {
    if (FParentDockBackground)
        if (auto* panel = dynamic_cast<const TTBYPanel*>(parentWidget()))
            return panel->UseDockBackground();
    return FUseDockBackground;
}

// ---- painting ---------------------------------------------------------------------------

void TTBYTabControl::DrawTab(QPainter& p, TTBYTabSheet* page, const QRect& tab, bool active) {
    // Each regime first draws the tab's shape and then shrinks r to the content area, so the image
    // and caption code at the end is shared. The active tab is drawn larger than its rectangle,
    // covering its neighbours' edges and the top of the page frame.
    const TTBYRegime regime = TBYRegime();
    const TTBYThemeInfo& ti = TBYThemeInfo();
    TTBXTheme& theme = CurrentTBXTheme();
    const bool hot = page == FHotTab;
    QRect r = tab;
    QColor textColor = TColorToQColor(hot && !active ? ti.AccentColor : ti.TextColor);
    int textShift = 0;
    if (regime == TTBYRegime::System) {
        QStyleOptionTab opt;
        opt.initFrom(this);
        opt.shape = QTabBar::RoundedNorth;
        opt.rect = active ? r.adjusted(-2, 0, 2, 2) : r.adjusted(0, 2, 0, 0);
        opt.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
        if (active) opt.state |= QStyle::State_Selected;
        if (hot) opt.state |= QStyle::State_MouseOver;
        if (!page->isEnabled()) opt.state &= ~QStyle::State_Enabled;
        opt.position = QStyleOptionTab::Middle;
        style()->drawControl(QStyle::CE_TabBarTabShape, &opt, &p, this);
        textColor = palette().color(page->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                    QPalette::WindowText);
        r = r.adjusted(0, 4, 0, -4);
    } else if (regime == TTBYRegime::Classic) {
        r = active ? r.adjusted(-2, 0, 1, 2) : r.adjusted(0, 2, -1, 0);
        p.fillRect(r, TColorToQColor(clBtnFace));
        DrawTBYTabShape(p, r.adjusted(0, 0, -1, 0), BevelOuter,
                        BevelOuter == TBevelCut::bvRaised && BevelInner == TBevelCut::bvNone);
        if (BevelInner != TBevelCut::bvNone)
            DrawTBYTabShape(p, r.adjusted(1, 1, -2, 0), BevelInner, false);
        r = r.adjusted(3, 3, -3, -3);
        if (active) textShift = -1;
    } else {
        if (active) {
            QRect a = r.adjusted(-3, 0, 0, 2);
            theme.PaintBackgnd(p, a, theme.GetViewColor(tvtToolbar));
            if (FThemedFrame && ti.ThemedFrames) {
                TTBXItemInfo info;
                info.Selected = true;
                p.save();
                // The frame is drawn taller than the strip and clipped at its height, which cuts
                // off the lower edge and leaves the tab open towards its page.
                p.setClipRect(QRect(a.left(), 0, a.width(), FTabHeight));
                theme.PaintFrame(p, a.adjusted(0, 0, 0, 2), info);
                p.restore();
            } else {
                // Light left and top edges with a dark right one look raised; swapping the colours
                // makes them look lowered. No bottom line is drawn, as the tab runs into the page.
                TColor c1 = ti.LightColor, c2 = ti.DarkColor;
                if (BevelOuter == TBevelCut::bvLowered) std::swap(c1, c2);
                if (BevelOuter != TBevelCut::bvNone) {
                    p.setPen(TColorToQColor(c1));
                    p.drawLine(a.left(), a.bottom(), a.left(), a.top());
                    p.drawLine(a.left(), a.top(), a.right(), a.top());
                    p.setPen(TColorToQColor(c2));
                    p.drawLine(a.right(), a.top(), a.right(), a.bottom());
                }
            }
            textColor = TColorToQColor(ti.TextColor);
            textShift = -1;
        } else {
            theme.PaintSeparator(p, QRect(r.right() - 3, 2, 2, FTabHeight - 4), true);
        }
        r = r.adjusted(4, 3, -4, -3);
    }
    if (FImages && page->FImageIndex >= 0 && page->FImageIndex < FImages->Count()) {
        TTBXItemInfo info;
        info.Enabled = page->isEnabled();
        theme.PaintImage(p, QRect(r.left(), r.top(), FImages->Width, r.height()), info, *FImages,
                         page->FImageIndex);
        // The caption is centred in what the image leaves.
        r.setLeft(r.left() + FImages->Width);
    }
    p.setPen(textColor);
    p.drawText(r.translated(0, textShift), Qt::AlignCenter | Qt::TextSingleLine, page->FTabCaption);
}

void TTBYTabControl::DrawButton(QPainter& p, const TTBYTabButton& b) {
    if (!b.Visible) return;
    TTBXItemInfo info;
    info.ViewType = tvtButton;
    info.ItemOptions = 0;
    info.Enabled = b.Enabled;
    info.Pushed = b.Pressed;
    info.Hot = b.Hot;
    TTBXTheme& theme = CurrentTBXTheme();
    theme.PaintButton(p, b.Rect, info);
    // Without an image the captions set in the constructor are drawn, embossed when the button is
    // disabled.
    if (FImages && b.ImageIndex >= 0) {
        theme.PaintImage(p, b.Rect, info, *FImages, b.ImageIndex);
    } else if (b.Enabled) {
        p.setPen(TColorToQColor(TBYThemeInfo().TextColor));
        p.drawText(b.Rect, Qt::AlignCenter, b.Caption);
    } else {
        DrawEmbossedText(p, b.Rect, Qt::AlignCenter, b.Caption);
    }
}

void TTBYTabControl::DrawFrame(QPainter& p) {
    const TTBYRegime regime = TBYRegime();
    const TTBYThemeInfo& ti = TBYThemeInfo();
    TTBXTheme& theme = CurrentTBXTheme();
    const int top = FStripShown ? FTabHeight : 0;
    const QRect area(0, top, width(), height() - top);
    // Leaves a gap two pixels high under the active tab. For a tab from 110 to 210 it covers
    // columns 109 to 210, but it does not run on past the tab area, where the buttons are.
    QRegion clip(area);
    if (FStripShown && FActiveRight > FActiveLeft)
        clip -= QRegion(QRect(QPoint(FActiveLeft - 1, top),
                              QPoint(std::min(FActiveRight, TabAreaEnd()), top + 1)));
    p.save();
    if (regime == TTBYRegime::System) {
        QStyleOptionTabWidgetFrame opt;
        opt.initFrom(this);
        opt.rect = area;
        opt.shape = QTabBar::RoundedNorth;
        opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        // The style is told where the selected tab lies and opens its own frame there, so this
        // branch does not use the clip.
        if (FActiveRight > FActiveLeft)
            opt.selectedTabRect = QRect(FActiveLeft, 0, FActiveRight - FActiveLeft, top);
        style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
    } else if (regime == TTBYRegime::Classic) {
        p.fillRect(area, TColorToQColor(clBtnFace));
        p.setClipRegion(clip);
        DrawTBYBevel(p, area, BevelOuter);
        if (!ti.SingleBevel) DrawTBYBevel(p, area.adjusted(1, 1, -1, -1), BevelInner);
    } else {
        if (FPages.empty() && theme.GetBooleanMetrics(5) && EffectiveDock())
            theme.PaintDock(p, area);
        else
            theme.PaintBackgnd(p, area, theme.GetViewColor(tvtToolbar));
        // Set only after the background is filled, so the gap shows the page's colour and just the
        // frame lines are kept out.
        p.setClipRegion(clip);
        if (FThemedFrame && ti.ThemedFrames) {
            TTBXItemInfo info;
            info.Selected = true;
            theme.PaintFrame(p, area, info);
        } else {
            DrawTBYBevel(p, area, BevelOuter);
            if (!ti.SingleBevel) DrawTBYBevel(p, area.adjusted(1, 1, -1, -1), BevelInner);
        }
    }
    p.restore();
}

void TTBYTabControl::paintEvent(QPaintEvent*) {
    if (FParentDockBackground)
        if (auto* panel = dynamic_cast<const TTBYPanel*>(parentWidget()))
            FUseDockBackground = panel->UseDockBackground();
    QPainter p(this);
    // Comes before the drawing below, which takes the tab rectangles, the active span and the
    // buttons' places from it.
    Layout();
    if (FStripShown) {
        const QRect strip(0, 0, width(), FTabHeight);
        if (TBYThemeInfo().UseSystemThemes)
            p.fillRect(strip, TColorToQColor(clBtnFace));
        else
            PaintTBYSurface(p, this, strip, EffectiveDock());
    }
    DrawFrame(p);
    if (!FStripShown) return;
    p.save();
    // Keeps a cut tab from running under the buttons. The two extra rows let the active tab cover
    // the frame's top edge.
    p.setClipRect(QRect(0, 0, TabAreaEnd(), FTabHeight + 2));
    for (auto& [page, r] : FTabRects)
        if (page != FActiveTab) DrawTab(p, const_cast<TTBYTabSheet*>(page), r, false);
    // Drawn after the other tabs and after the frame, because it overlaps both.
    if (FActiveTab && FTabRects.count(FActiveTab)) {
        DrawTab(p, FActiveTab, FTabRects[FActiveTab], true);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = FTabRects[FActiveTab].adjusted(3, 3, -3, -2);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
    p.restore();
    // The buttons lie outside the tabs' clip, so they are drawn once it has been lifted.
    for (const TTBYTabButton& b : FButtons) DrawButton(p, b);
}

// ---- events -----------------------------------------------------------------------------

void TTBYTabControl::TBMThemeChange(int param) {
    if (param != 2) return;
    // Comes before LayoutPages, as PageArea reads the theme info.
    UpdateTBYThemeInfo(TBYThemeInfo());
    for (TTBYTabSheet* p : FPages) p->MeasureCaption();
    LayoutPages();
    update();
}

void TTBYTabControl::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutPages();
    update();
}

void TTBYTabControl::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Caption widths are cached per page and belong to the old font.
        for (TTBYTabSheet* p : FPages) p->MeasureCaption();
        RecalcTabHeight();
    }
}

void TTBYTabControl::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    TTBYTabSheet* hot = nullptr;
    bool changed = false;
    if (FStripShown && pos.y() < FTabHeight) {
        // A cut tab's rectangle can reach under the buttons; from the area's end on, the buttons
        // have the mouse.
        if (pos.x() < TabAreaEnd())
            for (auto& [page, r] : FTabRects)
                if (r.contains(pos)) hot = const_cast<TTBYTabSheet*>(page);
        for (TTBYTabButton& b : FButtons) {
            const bool h = b.Visible && pos.x() >= TabAreaEnd() && b.Rect.contains(pos);
            changed |= h != b.Hot;
            b.Hot = h;
        }
    } else {
        for (TTBYTabButton& b : FButtons) {
            changed |= b.Hot;
            b.Hot = false;
        }
    }
    // Repaints only when the highlight really changed, not on each move of the mouse.
    if (hot != FHotTab || changed) {
        FHotTab = hot;
        update();
    }
    QWidget::mouseMoveEvent(e);
}

void TTBYTabControl::ClearHot() {
    FHotTab = nullptr;
    // Only the look is reset. FPressedButton stays, so that mouseReleaseEvent can still end the
    // press.
    for (TTBYTabButton& b : FButtons) b.Hot = b.Pressed = false;
    update();
}

void TTBYTabControl::leaveEvent(QEvent* e) {
    ClearHot();
    QWidget::leaveEvent(e);
}

void TTBYTabControl::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (!FStripShown || pos.y() >= FTabHeight || e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // The rectangles may date from before the last change, so they are renewed before they are
    // tested.
    Layout();
    for (int i = 0; i < 3; ++i) {
        TTBYTabButton& b = FButtons[i];
        // A disabled arrow is passed over. The close button takes the press in any case, and
        // ClosePage checks for itself whether the page may be closed.
        const bool hittable = i == kClose ? b.Visible : b.Visible && b.Enabled;
        if (!hittable || pos.y() > b.Rect.bottom() || !b.Rect.contains(pos)) continue;
        b.Pressed = true;
        FPressedButton = i;
        if (i != kClose) {
            // Steps at once; holding the button then repeats through the timer set up in the
            // constructor.
            ScrollStep(i);
            FRepeat.start(500);
        }
        update();
        return;
    }
    for (auto& [page, r] : FTabRects)
        if (r.contains(pos) && pos.x() < TabAreaEnd()) {
            SetActiveTab(const_cast<TTBYTabSheet*>(page));
            // Has to leave the loop here: the switch lays the tabs out again and so clears the
            // very map being walked.
            return;
        }
}

void TTBYTabControl::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends a double click in place of the second press. Treating it as a press makes quick
    // clicks on an arrow count one by one.
    mousePressEvent(e);
}

void TTBYTabControl::mouseReleaseEvent(QMouseEvent* e) {
    FRepeat.stop();
    const int pressed = FPressedButton;
    // Reset before ClosePage runs program handlers, so they find no press still pending.
    FPressedButton = -1;
    if (pressed < 0) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    FButtons[pressed].Pressed = false;
    update();
    // Closing waits for the release and happens only if the mouse is still on the button, so the
    // user can slide off to cancel.
    if (pressed == kClose && FButtons[kClose].Rect.contains(e->position().toPoint())) ClosePage();
}

// Ctrl+Tab and Ctrl+PageDown go forward, Ctrl+Shift+Tab and Ctrl+PageUp back, wrapping round at
// the ends. Such a key counts as handled even when there is no other page, so it does not reach
// the focused control.
bool TTBYTabControl::SwitchByKey(const QKeyEvent* k) {
    if (!(k->modifiers() & Qt::ControlModifier) || (k->modifiers() & Qt::AltModifier)) return false;
    bool back = false;
    switch (k->key()) {
        case Qt::Key_Tab:
            back = k->modifiers() & Qt::ShiftModifier;
            break;
        // Qt usually reports Shift+Tab as a key of its own, so both forms are accepted.
        case Qt::Key_Backtab:
        case Qt::Key_PageUp:
            back = true;
            break;
        case Qt::Key_PageDown:
            break;
        default:
            return false;
    }
    if (TTBYTabSheet* next = FindNextPage(FActiveTab, !back, true, true)) SetActiveTab(next);
    return true;
}

bool TTBYTabControl::eventFilter(QObject* o, QEvent* e) {
    // Installed on the application, this sees events of all its objects, so the cheap tests come
    // first.
    if (e->type() != QEvent::KeyPress || FWizardMode) return false;
    auto* w = qobject_cast<QWidget*>(o);
    // isAncestorOf holds only within one window, so keys typed in a dialog opened from a page do
    // not switch tabs here.
    if (!w || (w != this && !isAncestorOf(w))) return false;
    return SwitchByKey(static_cast<QKeyEvent*>(e));
}

void TTBYTabControl::keyPressEvent(QKeyEvent* e) {
    // With the strip focused the arrows switch pages, as on any tab bar.
    const bool left = e->key() == Qt::Key_Left, right = e->key() == Qt::Key_Right;
    // The keypad flag is let through, because some platforms set it for arrow keys; with Shift,
    // Ctrl or Alt the key goes to the base class.
    if (!FWizardMode && (left || right) && !(e->modifiers() & ~Qt::KeypadModifier)) {
        if (TTBYTabSheet* next = FindNextPage(FActiveTab, right, true, false)) {
            SetActiveTab(next);
            // The key may have come up unhandled from a control on the page, and SetActiveTab then
            // moves the focus into the new page. Taking it back lets the next arrow press switch
            // again.
            setFocus(Qt::OtherFocusReason);
        }
        // Accepted at the first and last tab too, where nothing moves, so the key does not travel
        // on to the parent.
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TTBYTabControl::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // The focus rectangle on the active tab is drawn only while the control has the focus, so
    // gaining it needs a repaint, and so does losing it below.
    update();
}

void TTBYTabControl::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}
