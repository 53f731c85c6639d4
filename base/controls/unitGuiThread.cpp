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
        // Disabling a window disables the child windows it owns: Except's
        // owner is left to Except's modality, or Except itself (its Cancel
        // button among it) would be dead.
        // (isAncestorOf stops at window borders: the owners are walked here.)
        bool owner = false;
        for (QWidget* p = except ? except->parentWidget() : nullptr; p && !owner;
             p = p->parentWidget())
            owner = p == w;
        if (owner) continue;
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
