// Fills the application core's UI hooks with the themed dialogs, the busy
// and splash windows and the login dialog. The desktop program calls it on
// the GUI thread after InstallGuiDispatcher; every hook may then be used from
// any thread.
#pragma once

void InstallThemedCoreUI();

#include <functional>
#include <string>

// The editors' shared forms as the start-up makes and frees them; whoever
// provides those forms sets both before InstallThemedCoreUI.
struct TSharedFormsHooks {
    std::function<void()> Create;
    std::function<void()> Free;
};
TSharedFormsHooks& SharedFormsHooks();

// Switches the controls to the named look and repaints them.
void ApplyThemeByName(const std::string& Theme);
