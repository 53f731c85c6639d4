// One offscreen application for the whole suite, the GUI dispatcher over its
// loop, and logs in a folder of the run's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "base/controls/TBYTheme.h"
#include "base/controls/unitGuiThread.h"
#include "base/unitLog.h"
#include "tests/support/QtTestSupport.h"

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qtsupport::StartOffscreenApp();
        InstallGuiDispatcher();
        FLogs = std::make_unique<QTemporaryDir>();
        setenv("MV_TEST_LOGS", FLogs->path().toUtf8().constData(), 1);
        InitLogs(FLogs->path().toStdString());
    }
    void TearDown() override {
        UninstallGuiDispatcher();
        DoneLogs();
    }

private:
    std::unique_ptr<QTemporaryDir> FLogs;
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
