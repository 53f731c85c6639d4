#include "desktop/editors/dialogs/unitKeyPreview.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWidget>

TKeyPreview::TKeyPreview(QWidget* Form, std::function<bool(QKeyEvent*)> Handler)
    : QObject(Form), FHandler(std::move(Handler)) {
    Watch(Form);
}

void TKeyPreview::Watch(QObject* o) {
    if (!o->isWidgetType()) return;
    o->installEventFilter(this);
    for (QObject* c : o->children()) Watch(c);
}

bool TKeyPreview::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ChildAdded:
            // Controls made later (the form's own rebuilding) are watched too.
            Watch(static_cast<QChildEvent*>(event)->child());
            break;
        case QEvent::KeyPress:
            // An event the focused control leaves comes up through its parents,
            // each of which this filter watches: the form sees it once.
            if (event == FLastPress) return false;
            FLastPress = event;
            return FHandler(static_cast<QKeyEvent*>(event));
        case QEvent::KeyRelease:
            FLastPress = nullptr;
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
