// The program's dialogs never minimise alone: minimising one minimises the
// whole application, which brings the dialog back on top when it returns.
#pragma once

#include <QEvent>
#include <QWidget>

#include "desktop/core/unitOptions.h"

// Called from a dialog's changeEvent before the base class's.
inline void MinimizeApplicationInstead(QWidget* Dialog, QEvent* Event) {
    constexpr uint32_t kMinimizeCommand = 0xF020;
    if (Event->type() == QEvent::WindowStateChange && (Dialog->windowState() & Qt::WindowMinimized))
        HandleMinimizeCommand(kMinimizeCommand, Dialog);
}
