#include "base/controls/unitGuiThread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>

#include "platform/rtl/Threads.h"

void InstallGuiDispatcher() {
    SetMainThreadId();
    SetMainThreadDispatcher(MakeQueuedDispatcher([] {
        // Posted, so it runs when the loop (or a modal loop, or a wait in
        // TThread::WaitFor) comes round; CheckSynchronize takes what is queued.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { CheckSynchronize(0); }, Qt::QueuedConnection);
    }));
}

void UninstallGuiDispatcher() {
    SetMainThreadDispatcher(nullptr);
}

std::vector<QPointer<QWidget>> DisableOtherWindows(QWidget* except) {
    std::vector<QPointer<QWidget>> list;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == except || !w->isVisible() || !w->isEnabled()) continue;
        w->setEnabled(false);
        list.emplace_back(w);
    }
    return list;
}

void EnableWindows(std::vector<QPointer<QWidget>>& windows) {
    for (auto& w : windows)
        if (w) w->setEnabled(true);
    windows.clear();
}
