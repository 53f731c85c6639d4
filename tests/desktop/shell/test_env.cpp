// One offscreen application for the suite, the GUI dispatcher over its loop,
// and logs in a folder of the run's own. The download-sites tab starts the
// web engine, which wants its settings before the application exists.
#include <QCoreApplication>
#include <cstdlib>

#include "tests/support/GuiSuiteEnvironment.h"

namespace {

class ShellSuiteEnvironment : public qtsupport::GuiSuiteEnvironment {
public:
    void SetUp() override {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        GuiSuiteEnvironment::SetUp();
    }
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new ShellSuiteEnvironment);

}  // namespace
