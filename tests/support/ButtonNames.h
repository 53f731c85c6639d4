// Finds buttons of a window whose name, as a screen reader says it, does not
// tell what they do: a button without a name, two buttons of one window with
// one name, or a button called just "Close" that is not the window's own
// close (one in a pane or a tab, or a tool button whose name falls back to
// its tooltip). Radio buttons and check boxes say a choice, not an action,
// and are left out. A toolbar's overflow button counts while its toolbar
// shows, as the window may be narrowed at any time. Also finds the controls
// of a window a screen reader meets without any name at all.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QDockWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabBar>
#include <QWidget>
#include <functional>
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
        if (b->window() != Window) continue;
        // A toolbar's overflow button shows whenever the window is too
        // narrow for all of the toolbar's buttons: it counts wherever its
        // toolbar shows, whatever the window's width now.
        const QWidget* shown = b->objectName() == "qt_toolbar_ext_button" ? b->parentWidget() : b;
        if (!shown || !shown->isVisibleTo(Window)) continue;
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

// The shown controls of Window that a screen reader meets with no name, one
// line each; empty when none. The window is walked as the accessibility bus
// shows it, so a control's own parts count too (the text field of an editable
// combo box is where the reader lands). Cells and list items are named by
// what they show and are left out; so are controls of hidden tabs: show each
// tab in turn to check them all.
inline std::vector<std::string> UnnamedControls(QWidget* Window) {
    using namespace namedetail;
    static const QSet<QAccessible::Role> operable = {
        QAccessible::PushButton,   QAccessible::ButtonMenu,  QAccessible::ButtonDropDown,
        QAccessible::CheckBox,     QAccessible::RadioButton, QAccessible::ComboBox,
        QAccessible::EditableText, QAccessible::SpinBox,     QAccessible::Slider,
        QAccessible::List,         QAccessible::Table,       QAccessible::Tree,
        QAccessible::PageTab,      QAccessible::PageTabList, QAccessible::MenuItem};
    std::vector<std::string> faults;
    const std::string window = Window->objectName().toStdString();
    const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a,
                                                                     int Depth) {
        if (!a || !a->isValid() || a->state().invisible || Depth > 64) return;
        if (operable.contains(a->role()) && a->text(QAccessible::Name).trimmed().isEmpty()) {
            std::string what;
            if (auto* w = qobject_cast<QWidget*>(a->object())) {
                what = Describe(w);
            } else {
                what = "a part (role " + std::to_string(int(a->role())) + ")";
                QAccessibleInterface* p = a->parent();
                if (auto* pw = p ? qobject_cast<QWidget*>(p->object()) : nullptr)
                    what += " of " + Describe(pw);
            }
            faults.push_back(window + ": " + what + " has no name");
        }
        for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), Depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(Window), 0);
    return faults;
}

}  // namespace qtsupport
