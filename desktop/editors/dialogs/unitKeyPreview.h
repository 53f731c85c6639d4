// "Key preview" of a form: the form sees each key press before the control
// that has the focus, and may take it. Qt hands keys to the focused widget
// first (a focused button would take Enter), so the form watches the key
// presses of all its children.
#pragma once

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

class TKeyPreview : public QObject {
public:
    // Handler returns true when it took the key. Form owns the preview.
    TKeyPreview(QWidget* Form, std::function<bool(QKeyEvent*)> Handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Watch(QObject* o);
    std::function<bool(QKeyEvent*)> FHandler;
    const QEvent* FLastPress = nullptr;  // the press being passed up, if any
};
