// Finds keys that two things of one window answer to: two actions or
// shortcuts on one key, an action on the Alt+letter of a menu title or a
// button, two buttons or menu titles with one mnemonic, two items of one menu
// with one underlined letter. Qt then runs neither (it warns "Ambiguous
// shortcut overload") or only the first, so the user's key does nothing.
//
// Scopes follow what Qt matches: a window-wide key (menu titles, buttons,
// labels with a buddy, actions and shortcuts of window or application
// context) meets every other key of its window; a key bound to a widget
// (and its children) meets those of that widget and of its ancestors and
// descendants; an item of a menu meets only the other items of that menu,
// which is open on its own.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTabBar>
#include <QWidget>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qtsupport {

namespace clashdetail {

struct TKeyUse {
    const QObject* Owner;  // the action, shortcut or widget that answers
    const QWidget* Scope;  // nullptr: the whole window
    const QMenu* Menu;     // an item of this open menu only
    std::string What;      // for the report
};

inline std::string Describe(const QObject* o) {
    std::string name = o->objectName().toStdString();
    QString text;
    if (auto* a = qobject_cast<const QAction*>(o)) text = a->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(o)) text = b->text();
    if (auto* l = qobject_cast<const QLabel*>(o)) text = l->text();
    std::string s = o->metaObject()->className();
    if (!name.empty()) s += " " + name;
    if (!text.isEmpty()) s += " \"" + text.toStdString() + "\"";
    if (qobject_cast<const QShortcut*>(o) && o->parent()) s += " of " + Describe(o->parent());
    return s;
}

// The letter after a single '&' ("&&" is a literal ampersand).
inline QChar Mnemonic(const QString& Text) {
    for (int i = 0; i + 1 < Text.size(); ++i) {
        if (Text[i] != '&') continue;
        if (Text[i + 1] == '&') {
            ++i;
            continue;
        }
        return Text[i + 1].toUpper();
    }
    return QChar();
}

inline bool Related(const QWidget* A, const QWidget* B) {
    if (!A || !B) return true;
    return A == B || A->isAncestorOf(B) || B->isAncestorOf(A);
}

// Whether W is shown with its window (hidden widgets take no keys).
inline bool Reachable(const QWidget* W, const QWidget* Window) {
    return W->isVisibleTo(Window) && W->isEnabled();
}

inline void AddMenu(const QMenu* Menu, std::vector<TKeyUse>& Uses, std::set<const QMenu*>& Seen) {
    if (!Menu || !Seen.insert(Menu).second) return;
    for (QAction* a : Menu->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        const QChar m = Mnemonic(a->text());
        if (!m.isNull()) Uses.push_back({a, nullptr, Menu, "letter " + QString(m).toStdString()});
        for (const QKeySequence& k : a->shortcuts())
            Uses.push_back(
                {a, nullptr, Menu, k.toString(QKeySequence::PortableText).toStdString()});
        if (a->menu()) AddMenu(a->menu(), Uses, Seen);
    }
}

inline void AddAction(const QAction* A, const QWidget* Window, std::vector<TKeyUse>& Uses) {
    if (A->shortcuts().isEmpty() || !A->isVisible()) return;
    // Items of menus are found with their menus; an action on no widget of
    // the window answers no key there.
    const Qt::ShortcutContext c = A->shortcutContext();
    const QWidget* scope = nullptr;
    bool placed = false;
    for (QObject* o : A->associatedObjects()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || qobject_cast<QMenu*>(w) || w->window() != Window) continue;
        // A key bound to a widget that never takes the focus never runs.
        if (c == Qt::WidgetShortcut && w->focusPolicy() == Qt::NoFocus) continue;
        placed = true;
        scope = w;
    }
    if (!placed) return;
    if (c == Qt::WindowShortcut || c == Qt::ApplicationShortcut) scope = nullptr;
    for (const QKeySequence& k : A->shortcuts())
        Uses.push_back({A, scope, nullptr, k.toString(QKeySequence::PortableText).toStdString()});
}

inline std::string AltOf(QChar M) {
    return "Alt+" + QString(M).toStdString();
}

}  // namespace clashdetail

// The clashes of Window, one line each; empty when none.
inline std::vector<std::string> ShortcutClashes(const QWidget* Window) {
    using namespace clashdetail;
    std::vector<TKeyUse> uses;
    std::set<const QMenu*> menus;
    std::set<const QAction*> actions;
    for (QAction* a : Window->actions()) actions.insert(a);
    for (QAction* a : Window->findChildren<QAction*>()) actions.insert(a);
    for (const QWidget* w : Window->findChildren<QWidget*>()) {
        if (w->window() != Window || !Reachable(w, Window)) continue;
        for (QAction* a : w->actions()) actions.insert(a);
        if (auto* bar = qobject_cast<const QMenuBar*>(w)) {
            for (QAction* a : bar->actions()) {
                if (!a->isVisible()) continue;
                const QChar m = Mnemonic(a->text());
                if (!m.isNull()) uses.push_back({a, nullptr, nullptr, AltOf(m)});
                AddMenu(a->menu(), uses, menus);
            }
        } else if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
            const QChar m = Mnemonic(b->text());
            if (!m.isNull()) uses.push_back({b, nullptr, nullptr, AltOf(m)});
        } else if (auto* l = qobject_cast<const QLabel*>(w); l && l->buddy()) {
            const QChar m = Mnemonic(l->text());
            if (!m.isNull()) uses.push_back({l, nullptr, nullptr, AltOf(m)});
        } else if (auto* g = qobject_cast<const QGroupBox*>(w); g && g->isCheckable()) {
            const QChar m = Mnemonic(g->title());
            if (!m.isNull()) uses.push_back({g, nullptr, nullptr, AltOf(m)});
        } else if (auto* t = qobject_cast<const QTabBar*>(w)) {
            for (int i = 0; i < t->count(); ++i) {
                const QChar m = Mnemonic(t->tabText(i));
                if (!m.isNull() && t->isTabEnabled(i))
                    uses.push_back({t, nullptr, nullptr, AltOf(m)});
            }
        }
    }
    for (const QAction* a : actions) {
        AddAction(a, Window, uses);
        if (a->menu()) AddMenu(a->menu(), uses, menus);
    }
    for (const QShortcut* s : Window->findChildren<QShortcut*>()) {
        auto* parent = qobject_cast<const QWidget*>(s->parent());
        if (!s->isEnabled() || s->key().isEmpty() || !parent || parent->window() != Window ||
            !(parent == Window || Reachable(parent, Window)))
            continue;
        const bool wide =
            s->context() == Qt::WindowShortcut || s->context() == Qt::ApplicationShortcut;
        uses.push_back({s, wide ? nullptr : parent, nullptr,
                        s->key().toString(QKeySequence::PortableText).toStdString()});
    }

    std::vector<std::string> clashes;
    std::set<std::pair<const QObject*, const QObject*>> told;
    for (size_t i = 0; i < uses.size(); ++i)
        for (size_t j = i + 1; j < uses.size(); ++j) {
            const TKeyUse& a = uses[i];
            const TKeyUse& b = uses[j];
            if (a.Owner == b.Owner || a.What != b.What || a.Menu != b.Menu) continue;
            if (!a.Menu && !Related(a.Scope, b.Scope)) continue;
            if (!told.insert({a.Owner, b.Owner}).second) continue;
            clashes.push_back(Window->objectName().toStdString() + ": " + a.What + " is " +
                              Describe(a.Owner) + " and " + Describe(b.Owner) +
                              (a.Menu ? " in menu \"" + a.Menu->title().toStdString() + "\"" : ""));
        }
    return clashes;
}

}  // namespace qtsupport
