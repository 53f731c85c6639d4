/*
 * Answers the core's placement, column and tab calls with Qt windows, headers and tab controls,
 * and converts colours between the two sides. The form adapter watches its window through a weak
 * pointer: once the window is gone, queries give empty or default values and setters do nothing.
 * Moving or sizing a form first takes it out of the maximised state, so a caller restoring a
 * placement sets the rectangle before it maximises. Columns are named by logical index, and only
 * their places are visual positions.
 */
#include "desktop/engine/widgets/unitLayoutTargets.h"

#include <QApplication>
#include <QScreen>
#include <QSignalBlocker>

std::string TQtFormTarget::Name() const {
    return FForm ? FForm->objectName().toStdString() : std::string();
}

bool TQtFormTarget::IsMaximized() const {
    return FForm && FForm->isMaximized();
}

TFormPosition TQtFormTarget::Position() const {
    return FForm ? TFormPosition(FForm->property("FormPosition").toInt()) : TFormPosition::Designed;
}

TPlacementRect TQtFormTarget::NormalRect() const {
    if (!FForm) return {};
    // While the window is maximised or minimised its current geometry is not the one it returns
    // to, so the rectangle Qt remembers is taken.
    const QRect r =
        FForm->isMaximized() || FForm->isMinimized() ? FForm->normalGeometry() : FForm->geometry();
    return {r.left(), r.top(), r.width(), r.height()};
}

bool TQtFormTarget::IsSizeable() const {
    return FForm && FForm->minimumSize() != FForm->maximumSize() &&
           !(FForm->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
}

void TQtFormTarget::SetPosition(TFormPosition Position) {
    if (!FForm) return;
    FForm->setProperty("FormPosition", int(Position));
    if (Position != TFormPosition::ScreenCenter && Position != TFormPosition::DesktopCenter) return;
    QScreen* s = FForm->screen() ? FForm->screen() : QGuiApplication::primaryScreen();
    const QRect area =
        Position == TFormPosition::ScreenCenter ? s->geometry() : s->virtualGeometry();
    QRect r = FForm->geometry();
    // The area's origin must be added because a screen need not begin at 0: for an area of 1920 x
    // 1080 at x 1920 and a form of 800 x 600 the corner goes to (2480, 240).
    r.moveTopLeft(QPoint(area.x() + (area.width() - r.width()) / 2,
                         area.y() + (area.height() - r.height()) / 2));
    FForm->setGeometry(r);
}

QRect TQtFormTarget::Restored() {
    // The callers have checked FForm already. Only the maximised bit is cleared, so other state
    // bits stay as they are.
    if (FForm->isMaximized()) FForm->setWindowState(FForm->windowState() & ~Qt::WindowMaximized);
    return FForm->geometry();
}

// The placement texts hold the client rectangle (as geometry() reports it),
// so it is set as such; move() would place the window frame instead.
void TQtFormTarget::SetLeft(int32_t Left) {
    if (!FForm) return;
    QRect r = Restored();
    r.moveLeft(Left);
    FForm->setGeometry(r);
}

void TQtFormTarget::SetTop(int32_t Top) {
    if (!FForm) return;
    QRect r = Restored();
    r.moveTop(Top);
    FForm->setGeometry(r);
}

void TQtFormTarget::SetWidth(int32_t Width) {
    if (!FForm) return;
    QRect r = Restored();
    r.setWidth(Width);
    FForm->setGeometry(r);
}

void TQtFormTarget::SetHeight(int32_t Height) {
    if (!FForm) return;
    QRect r = Restored();
    r.setHeight(Height);
    FForm->setGeometry(r);
}

void TQtFormTarget::SetMaximized(bool Maximized) {
    if (!FForm) return;
    FForm->setWindowState(Maximized ? FForm->windowState() | Qt::WindowMaximized
                                    : FForm->windowState() & ~Qt::WindowMaximized);
}

TQtFormTargets::TQtFormTargets() {
    // Menus and tool tips are top-level widgets too, but no forms.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->objectName().isEmpty() && w->windowType() != Qt::Popup &&
            w->windowType() != Qt::ToolTip)
            FTargets.push_back(std::make_unique<TQtFormTarget>(w));
}

// The pointers stay owned by this object and are valid only while it lives; windows created after
// its construction are not among them.
std::vector<TPlacementTarget*> TQtFormTargets::Targets() const {
    std::vector<TPlacementTarget*> v;
    for (auto& t : FTargets) v.push_back(t.get());
    return v;
}

int32_t TQtColumnTarget::ColumnCount() const {
    return FHeader->count();
}

int32_t TQtColumnTarget::ColumnAtPosition(int32_t Position) const {
    return FHeader->logicalIndex(Position);
}

bool TQtColumnTarget::IsColumnVisible(int32_t Column) const {
    return !FHeader->isSectionHidden(Column);
}

int32_t TQtColumnTarget::ColumnWidth(int32_t Column) const {
    if (!FHeader->isSectionHidden(Column)) return FHeader->sectionSize(Column);
    // Qt reports a hidden column as 0 wide; the width it keeps for showing
    // the column again is the one to remember.
    const QSignalBlocker block(FHeader);
    // The section is shown just long enough to read its size; the blocked signals keep listeners
    // from seeing a change.
    FHeader->showSection(Column);
    const int width = FHeader->sectionSize(Column);
    FHeader->hideSection(Column);
    return width;
}

bool TQtColumnTarget::CanResizeColumn(int32_t Column) const {
    return FHeader->sectionResizeMode(Column) == QHeaderView::Interactive;
}

void TQtColumnTarget::MoveColumn(int32_t Column, int32_t Position) {
    if (Column < 0 || Column >= FHeader->count() || Position < 0 || Position >= FHeader->count())
        return;
    // moveSection works on visual positions, so the logical column is translated first. The
    // columns between shift by one: from the order 0, 1, 2, moving column 2 to position 0 gives 2,
    // 0, 1.
    FHeader->moveSection(FHeader->visualIndex(Column), Position);
}

void TQtColumnTarget::HideColumn(int32_t Column) {
    FHeader->hideSection(Column);
}

void TQtColumnTarget::SetColumnWidth(int32_t Column, int32_t Width) {
    // A width of 0 or less is ignored and the column keeps the width it has.
    if (Width > 0) FHeader->resizeSection(Column, Width);
}

int32_t TTabControlTarget::TabCount() const {
    return FTabs->GetPageCount();
}

std::string TTabControlTarget::TabCaption(int32_t Index) const {
    TTBYTabSheet* p = FTabs->GetPage(Index);
    return p ? p->TabCaption().toStdString() : std::string();
}

void TTabControlTarget::SetTabVisible(int32_t Index, bool Visible) {
    if (TTBYTabSheet* p = FTabs->GetPage(Index)) p->SetTabVisible(Visible);
}

void TTabControlTarget::SetActiveTab(int32_t Index) {
    FTabs->SetActiveTabIndex(Index);
}

QColor CoreColorToQColor(TColor C) {
    // 0x00CC6600 gives red 0, green 0x66 and blue 0xCC; bits above the lowest 24 are dropped.
    return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF));
}

TColor QColorToCoreColor(const QColor& C) {
    return TColor(C.red()) | (TColor(C.green()) << 8) | (TColor(C.blue()) << 16);
}
