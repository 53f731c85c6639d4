// The page of the profile editor's "Info" pane: a template of the
// field-definition tree expanded over the variables of the selected node
// (its caption, description, limits, flags, the pane's pictures and the
// program's name and version). Plain functions, so the page is built and
// tested without a browser.
#pragma once

#include <string>

#include "base/unitOptionsList.h"
#include "desktop/editors/profile/unitProfileFields.h"

inline constexpr const char* kFieldInfoTemplate = "ProfileEditor->Templates->FieldInfoTemplate";
inline constexpr const char* kHierarchyItemInfoTemplate =
    "ProfileEditor->Templates->HierarchyItemInfoTemplate";

// The address under which the browser shows a picture of the data folder's
// "TML" folder (data ids 303-306), "" when the file is missing.
std::string InfoPictureAddress(int DataId);

// The program the page names: AppName, AlternativeAppName, AppVer, AppBuild.
struct TFieldInfoProgram {
    std::string Name;
    std::string Build;
};
// The running program's name and build.
TFieldInfoProgram CurrentInfoProgram();

// The variables of Node's page (see the pane's description in the editor):
// the start list, then every variable the start list does not name.
void BuildFieldInfoVariables(TProfileFields& Fields, const vtItemsRec& Node,
                             const TFieldInfoProgram& Program, TOptionsList& Vars);
// The expanded page of Node; "" when its template is missing.
std::string BuildFieldInfoPage(TProfileFields& Fields, const vtItemsRec& Node,
                               const TFieldInfoProgram& Program);
// A group's description: '|' becomes a line break except around the
// references to the fifteen page variables, which stay to be expanded.
std::string GroupDescriptionLines(const std::string& Description);
