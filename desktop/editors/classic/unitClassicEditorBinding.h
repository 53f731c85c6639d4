// Moves one binding-table row between a form's control and the profile.
// The control is found on the form by the row's object name; its kind (edit,
// memo, drop-down list, check list, check box, radio buttons, list box)
// decides how the row's rule reads and writes it.
#pragma once

#include <QWidget>
#include <optional>
#include <span>
#include <string>

#include "base/unitOptionsList.h"
#include "desktop/editors/classic/unitClassicEditorRules.h"

// Loads the row's control from Profile and remembers what it then holds. A
// value outside a fixed list is shown as it is (added to the list). False
// when the stored value is not one of the control's own (a value outside a
// fixed list, a country not found).
bool LoadBinding(QWidget* Form, const TBinding& Row, const TOptionsList& Profile);
// What the row's control holds, as its key would store it; nullopt when the
// form has no such control.
std::optional<std::string> BindingValue(QWidget* Form, const TBinding& Row);
// Whether the control holds another value than it did when it was loaded
// (true for a control never loaded).
bool BindingChanged(QWidget* Form, const TBinding& Row);
// Writes the control's state into Profile (an empty value removes the key)
// when the user changed it; an unchanged control leaves its key as it was.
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
