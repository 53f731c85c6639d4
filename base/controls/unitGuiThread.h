// The main-thread dispatcher over Qt's event loop. The desktop program calls
// InstallGuiDispatcher once, on the GUI thread, after its QApplication
// exists: from then on TThread::Synchronize, RunInMainThread and every
// dialog routine asked for by a worker run on the GUI thread while the
// worker waits.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

void InstallGuiDispatcher();
void UninstallGuiDispatcher();

// Disables every other top-level window (remembering which), and enables them
// again; shared by the windows that keep the user from the rest meanwhile.
std::vector<QPointer<QWidget>> DisableOtherWindows(QWidget* except);
void EnableWindows(std::vector<QPointer<QWidget>>& windows);
