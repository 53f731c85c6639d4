// Minimising any of the editors' dialogs minimises the application instead.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <memory>

#include "desktop/core/unitCoreUI.h"
#include "desktop/editors/classic/unitClassicEditorDialog.h"
#include "desktop/editors/dialogs/unitDlgProfileChanges.h"
#include "desktop/editors/dialogs/unitDlgSelectVariant.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "desktop/editors/varilex/unitDlgVXAlternativeEditor.h"
#include "desktop/editors/varilex/unitDlgVXOverrides.h"
#include "tests/support/QtTestSupport.h"

// Shows each editor dialog in turn, sets its minimised state and expects the hook for minimising
// the application to be called with that same dialog. A dialog that does not pass the request on
// leaves the pointer null and is named in the failure.
TEST(EditorDialogs, MinimisingOneMinimisesTheApplication) {
    qtsupport::StartOffscreenApp();
    // Functions and not finished dialogs, so that each one is built when its turn comes and
    // destroyed before the next.
    const std::function<std::unique_ptr<QDialog>()> makers[] = {
        [] { return std::make_unique<TClassicEditorDialog>(); },
        [] { return std::make_unique<TdlgProfileEditor>(); },
        [] { return std::make_unique<TdlgProfileTextEditor>(); },
        [] { return std::make_unique<TdlgSelectVariant>(); },
        [] { return std::make_unique<TdlgProfileChanges>(); },
        [] { return std::make_unique<TdlgVXOverrides>(); },
        [] { return std::make_unique<TdlgVXAlternativeEditor>(); },
    };
    for (const auto& make : makers) {
        std::unique_ptr<QDialog> d = make();
        void* minimised = nullptr;
        TCoreUIHooks hooks = HeadlessCoreUIHooks();
        // The hook writes to a local of this turn, so it has to be reset before the turn ends.
        hooks.MinimizeApplication = [&](void* Form) { minimised = Form; };
        SetCoreUIHooks(hooks);
        d->show();
        QApplication::processEvents();
        // Adding the flag keeps the other state bits, and processEvents() then delivers the change
        // to the dialog.
        d->setWindowState(d->windowState() | Qt::WindowMinimized);
        QApplication::processEvents();
        EXPECT_EQ(minimised, d.get())
            << d->metaObject()->className() << " " << d->objectName().toStdString();
        ResetCoreUIHooks();
    }
}
