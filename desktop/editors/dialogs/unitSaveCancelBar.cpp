/*
 * Builds each button through one helper, so that name, tooltip, least width and click wiring
 * follow the same rules, and returns the pointers while Parent owns the buttons.
 */
#include "desktop/editors/dialogs/unitSaveCancelBar.h"

#include <QBoxLayout>

#include "base/controls/TBYButtons.h"

namespace {

TTBYButton* Add(QWidget* Parent, QBoxLayout* Layout, const TSaveCancelBar& Bar, const char* Name,
                const QString& Text, const QString& Hint, const std::function<void()>& Click) {
    auto* b = new TTBYButton(Parent);
    b->setObjectName(Name);
    b->setText(Text);
    if (Bar.Hints && !Hint.isEmpty()) b->setToolTip(Hint);
    if (Bar.MinWidth > 0) b->setMinimumWidth(Bar.MinWidth);
    // Click is captured by value because Bar may be gone when the button is pressed; an empty one
    // makes the click do nothing. With Parent as context the connection ends with it.
    QObject::connect(b, &QPushButton::clicked, Parent, [Click] {
        if (Click) Click();
    });
    Layout->addWidget(b);
    return b;
}

}  // namespace

TSaveCancelButtons AddSaveCancelButtons(QWidget* Parent, QBoxLayout* Layout,
                                        const TSaveCancelBar& Bar) {
    TSaveCancelButtons made;
    Layout->addStretch(1);
    made.Save = Add(Parent, Layout, Bar, Bar.SaveName, "Save", "Accept changes", Bar.Save);
    made.Cancel = Add(Parent, Layout, Bar, "btnCancel", "Cancel",
                      "Discard changes and close window", Bar.Cancel);
    if (Bar.Help) made.Help = Add(Parent, Layout, Bar, "btnHelp", "Help", {}, Bar.Help);
    return made;
}
