// Finds buttons of a window whose name, as a screen reader says it, does not
// tell what they do: a button without a name, two buttons of one window with
// one name, or a button called just "Close" that is not the window's own
// close (one in a pane or a tab, or a tool button whose name falls back to
// its tooltip). Radio buttons and check boxes say a choice, not an action,
// and are left out.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QDockWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

namespace qtsupport {

namespace namedetail {

// What a screen reader announces for W.
inline QString AccessibleName(QWidget* W) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(W);
    return a ? a->text(QAccessible::Name).trimmed() : QString();
}

inline std::string Describe(const QWidget* W) {
    std::string s = W->metaObject()->className();
    if (!W->objectName().isEmpty()) s += " " + W->objectName().toStdString();
    if (const QWidget* p = W->parentWidget(); p && !p->objectName().isEmpty())
        s += " of " + p->objectName().toStdString();
    return s;
}

// Whether W sits in a part of Window that closes on its own: a pane or a tab.
inline bool InPart(const QWidget* W, const QWidget* Window) {
    for (const QWidget* p = W->parentWidget(); p && p != Window; p = p->parentWidget())
        if (qobject_cast<const QDockWidget*>(p) || qobject_cast<const QTabBar*>(p)) return true;
    return false;
}

}  // namespace namedetail

// The unclear names of Window, one line each; empty when none.
inline std::vector<std::string> UnclearButtonNames(const QWidget* Window) {
    using namespace namedetail;
    std::vector<std::string> faults;
    std::map<QString, QWidget*> named;
    const std::string window = Window->objectName().toStdString();
    for (QAbstractButton* b : Window->findChildren<QAbstractButton*>()) {
        if (b->window() != Window || !b->isVisibleTo(Window)) continue;
        if (qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b)) continue;
        const QString name = AccessibleName(b);
        const std::string said = "\"" + name.toStdString() + "\"";
        if (name.isEmpty()) {
            faults.push_back(window + ": " + Describe(b) + " has no name");
            continue;
        }
        if (name.compare("Close", Qt::CaseInsensitive) == 0 &&
            (!qobject_cast<QPushButton*>(b) || InPart(b, Window)))
            faults.push_back(window + ": " + Describe(b) + " is called " + said +
                             " but does not close the window");
        const auto [first, added] = named.emplace(name.toLower(), b);
        if (!added)
            faults.push_back(window + ": " + Describe(first->second) + " and " + Describe(b) +
                             " are both called " + said);
    }
    return faults;
}

}  // namespace qtsupport
