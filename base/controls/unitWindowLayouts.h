// The Qt side of remembered window placements, tree column layouts, editor
// colours and hidden editor tabs. The texts are kept in an options list that
// the caller passes (the desktop program passes its main options); which
// tabs are hidden is the caller's rule, handed in as a function.
#pragma once

#include <QColor>
#include <QHeaderView>
#include <QWidget>
#include <functional>
#include <string>

#include "base/controls/TBYTabControl.h"
#include "base/controls/TBYTheme.h"
#include "base/unitOptionsList.h"

// A form's position setting: placed as designed, centred on the screen or on
// the desktop. Kept as the widget property "FormPosition".
enum class TFormPosition { poDesigned = 0, poScreenCenter = 1, poDesktopCenter = 2 };
TFormPosition FormPosition(const QWidget* Form);
void SetFormPosition(QWidget* Form, TFormPosition Position);
// A sizeable border: the form's size is not fixed.
bool FormIsSizeable(const QWidget* Form);

// "State:M L:10 T:20 W:300 H:200" from the form's normal (restored) rectangle.
std::string GetFormPlacement(const QWidget* Form);
void SetFormPlacement(QWidget* Form, const std::string& Text);
// Every top-level form with a name, under "Window_" + its name.
void SaveFormPlacements(TOptionsList& Options);
// Once per run; later calls do nothing.
void RestoreFormPlacements(TOptionsList& Options);

// Column order and widths by display position, as comma texts.
void SaveTreeColumns(TOptionsList& List, QHeaderView* Header, const std::string& OrderKey,
                     const std::string& WidthKey);
void LoadTreeColumns(const TOptionsList& List, QHeaderView* Header, const std::string& OrderKey,
                     const std::string& WidthKey);

// Colours of the editor levels are kept as TColor values.
TColor QColorToTColor(const QColor& C);

// Every tab's visibility from IsVisible(Prefix + caption); then the first
// tab becomes the active one.
void ApplyTabVisibility(const std::string& Prefix, TTBYTabControl* TabControl,
                        const std::function<bool(const std::string& Key)>& IsVisible);
