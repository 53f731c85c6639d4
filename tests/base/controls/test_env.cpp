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

// Fontconfig keeps a cache for the life of the process and never frees it;
// the leak checker of the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
