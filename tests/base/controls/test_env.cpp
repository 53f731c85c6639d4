// The suite's environment; its tests read the logs back through MV_TEST_LOGS.
#include "tests/support/GuiTestEnvironment.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new qtsupport::TGuiTestEnvironment(true));

}  // namespace
