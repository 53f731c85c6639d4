// Qt windows, tree headers and the themed tab control as the targets of the
// core's window placements, column layouts and hidden editor tabs.
#pragma once

#include <QHeaderView>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "base/controls/TBYTabControl.h"
#include "desktop/core/unitWindowLayouts.h"

// A form's position setting is kept as its property "FormPosition"; a form
// is sizeable unless its size is fixed.
class TQtFormTarget : public TPlacementTarget {
public:
    explicit TQtFormTarget(QWidget* Form) : FForm(Form) {}
    std::string Name() const override;
    bool IsMaximized() const override;
    TFormPosition Position() const override;
    TPlacementRect NormalRect() const override;
    bool IsSizeable() const override;
    void SetPosition(TFormPosition Position) override;
    void SetLeft(int32_t Left) override;
    void SetTop(int32_t Top) override;
    void SetWidth(int32_t Width) override;
    void SetHeight(int32_t Height) override;
    void SetMaximized(bool Maximized) override;

private:
    // Placement applies to the restored rectangle.
    QRect Restored();
    QPointer<QWidget> FForm;
};

// Every named top-level window of the application, for SaveFormPlacements
// and RestoreFormPlacements.
class TQtFormTargets {
public:
    TQtFormTargets();
    std::vector<TPlacementTarget*> Targets() const;

private:
    std::vector<std::unique_ptr<TQtFormTarget>> FTargets;
};

class TQtColumnTarget : public TColumnTarget {
public:
    explicit TQtColumnTarget(QHeaderView* Header) : FHeader(Header) {}
    int32_t ColumnCount() const override;
    int32_t ColumnAtPosition(int32_t Position) const override;
    bool IsColumnVisible(int32_t Column) const override;
    int32_t ColumnWidth(int32_t Column) const override;
    bool CanResizeColumn(int32_t Column) const override;
    void MoveColumn(int32_t Column, int32_t Position) override;
    void HideColumn(int32_t Column) override;
    void SetColumnWidth(int32_t Column, int32_t Width) override;

private:
    QHeaderView* FHeader;  // not owned
};

class TTabControlTarget : public TTabTarget {
public:
    explicit TTabControlTarget(TTBYTabControl* TabControl) : FTabs(TabControl) {}
    int32_t TabCount() const override;
    std::string TabCaption(int32_t Index) const override;
    void SetTabVisible(int32_t Index, bool Visible) override;
    void SetActiveTab(int32_t Index) override;

private:
    TTBYTabControl* FTabs;  // not owned
};

// Colours of the core (red in the lowest byte) and Qt's.
QColor CoreColorToQColor(TColor C);
TColor QColorToCoreColor(const QColor& C);
