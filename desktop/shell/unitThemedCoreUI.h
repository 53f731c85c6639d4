// Fills the application core's UI hooks with the themed dialogs, the busy
// and splash windows and the login dialog. The desktop program calls it on
// the GUI thread after InstallGuiDispatcher; every hook may then be used from
// any thread.
#pragma once

void InstallThemedCoreUI();
