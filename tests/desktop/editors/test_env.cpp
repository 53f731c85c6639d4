// One offscreen application for the suite, the GUI dispatcher over its loop,
// and logs in a folder of the run's own.
#include "tests/support/GuiSuiteEnvironment.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new qtsupport::GuiSuiteEnvironment);

}  // namespace
