// Where the program's windows stood, how the columns of its tree views were
// ordered and sized, the profile editor's level colours and the editor tabs
// that are never shown. Everything is kept as texts in MainOptions. The
// windows, trees and tab controls are reached through the small interfaces
// below; the Qt adapters implement them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/unitOptionsList.h"

// How a form places itself when it is shown.
enum class TFormPosition { Designed, ScreenCenter, DesktopCenter, Other };

struct TPlacementRect {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};

// A top-level window as the placement code sees it.
class TPlacementTarget {
public:
    virtual ~TPlacementTarget() = default;
    virtual std::string Name() const = 0;  // the key suffix after "Window_"
    virtual bool IsMaximized() const = 0;
    virtual TFormPosition Position() const = 0;
    // The normal (restored) rectangle, also while maximised.
    virtual TPlacementRect NormalRect() const = 0;
    // A sizeable window or sizeable tool window.
    virtual bool IsSizeable() const = 0;
    virtual void SetPosition(TFormPosition Position) = 0;
    virtual void SetLeft(int32_t Left) = 0;
    virtual void SetTop(int32_t Top) = 0;
    virtual void SetWidth(int32_t Width) = 0;
    virtual void SetHeight(int32_t Height) = 0;
    virtual void SetMaximized(bool Maximized) = 0;
};

// A tree view's header as the layout code sees it. Columns are numbered by
// their index; positions are display positions, left to right.
class TColumnTarget {
public:
    virtual ~TColumnTarget() = default;
    virtual int32_t ColumnCount() const = 0;
    virtual int32_t ColumnAtPosition(int32_t Position) const = 0;
    virtual bool IsColumnVisible(int32_t Column) const = 0;
    virtual int32_t ColumnWidth(int32_t Column) const = 0;
    virtual bool CanResizeColumn(int32_t Column) const = 0;
    virtual void MoveColumn(int32_t Column, int32_t Position) = 0;
    virtual void HideColumn(int32_t Column) = 0;
    virtual void SetColumnWidth(int32_t Column, int32_t Width) = 0;
};

// The themed tab control's pages.
class TTabTarget {
public:
    virtual ~TTabTarget() = default;
    virtual int32_t TabCount() const = 0;
    virtual std::string TabCaption(int32_t Index) const = 0;
    virtual void SetTabVisible(int32_t Index, bool Visible) = 0;
    virtual void SetActiveTab(int32_t Index) = 0;
};

std::string GetFormPlacement(const TPlacementTarget& Form);
void SetFormPlacement(TPlacementTarget& Form, const std::string& Text);
// Over every form the program owns (the shell hands them in).
void SaveFormPlacements(const std::vector<TPlacementTarget*>& Forms);
// Only the first call of a run applies anything.
void RestoreFormPlacements(const std::vector<TPlacementTarget*>& Forms);
// Lets the next RestoreFormPlacements apply again (a new run, or a test).
void ResetFormPlacementsRestored();

void SaveTreeColumns(TOptionsList& List, const TColumnTarget& Tree, const std::string& OrderKey,
                     const std::string& WidthKey);
void LoadTreeColumns(const TOptionsList& List, TColumnTarget& Tree, const std::string& OrderKey,
                     const std::string& WidthKey);
void SaveTreeColumnsToConfig(const TColumnTarget& Tree, const std::string& OrderKey,
                             const std::string& WidthKey);
void LoadTreeColumnsFromConfig(TColumnTarget& Tree, const std::string& OrderKey,
                               const std::string& WidthKey);

// A colour as the window system stores it: red in the lowest byte.
using TColor = uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
std::string ColorToHex(TColor Color);  // "RRGGBB"
TColor HexToColor(const std::string& Text);

void GetFontLevel(int32_t N, TColor& FontColor, TColor& BackColor);
void SetFontLevel(int32_t N, TColor FontColor, TColor BackColor);
// Levels 1 to 4, font colour first.
using TFontLevels = std::array<std::pair<TColor, TColor>, 4>;
TFontLevels GetFontLevels();
void SetFontLevels(const TFontLevels& Levels);

bool IsEditorTabVisible(const std::string& Key);
void ApplyTabVisibility(const std::string& Prefix, TTabTarget& TabControl);
