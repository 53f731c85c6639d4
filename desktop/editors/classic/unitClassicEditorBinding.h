// Moves one binding-table row between a form's control and the profile.
// The control is found on the form by the row's object name; its kind (edit,
// memo, drop-down list, check list, check box, radio buttons, list box)
// decides how the row's rule reads and writes it.
#pragma once

#include <QWidget>
#include <span>

#include "base/unitOptionsList.h"
#include "desktop/editors/classic/unitClassicEditorRules.h"

// Loads the row's control from Profile. False when a stored value could not
// be shown (a value outside a fixed list, a country not found).
bool LoadBinding(QWidget* Form, const TBinding& Row, const TOptionsList& Profile);
// Writes the control's state into Profile (an empty value removes the key).
void SaveBinding(QWidget* Form, const TBinding& Row, TOptionsList& Profile);

void LoadBindings(QWidget* Form, std::span<const TBinding> Rows, const TOptionsList& Profile);
void SaveBindings(QWidget* Form, std::span<const TBinding> Rows, TOptionsList& Profile);

// What a Browse button does with its edit's address: expanded for the
// active profile, then opened in the user's browser when it is a web or
// mail address (the values come from imported PAD files, so nothing else
// leaves the program); Owner is told when it is not.
void BrowseProfileAddress(QWidget* Owner, const std::string& Address);

// The text of a control of any kind the tables use ("" when none).
QString ControlText(QWidget* Control);
