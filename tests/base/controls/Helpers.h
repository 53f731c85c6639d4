// Small helpers of the widget tests.
#pragma once

#include <QImage>
#include <QWidget>
#include <string>

#include "base/controls/TBYTheme.h"

// Switches the theme for one scope and back to "Aluminum".
class ThemeScope {
public:
    explicit ThemeScope(const std::string& name, bool visualStyles = true) {
        SetTBYVisualStyles(visualStyles);
        SetCurrentTBXTheme(name);
    }
    ~ThemeScope() {
        SetTBYVisualStyles(true);
        SetCurrentTBXTheme("Aluminum");
    }
};

inline QColor Pixel(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}
