// The environment of a widget test suite: one offscreen application for the
// whole run, the GUI dispatcher over its loop, and logs in a folder of the
// run's own, named in MV_TEST_LOGS for the tests that read them back.
// Whoever includes this links the controls library.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "base/controls/unitGuiThread.h"
#include "base/unitLog.h"
#include "tests/support/QtTestSupport.h"

namespace qtsupport {

class GuiSuiteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        StartOffscreenApp();
        InstallGuiDispatcher();
        FLogs = std::make_unique<QTemporaryDir>();
        setenv("MV_TEST_LOGS", FLogs->path().toUtf8().constData(), 1);
        InitLogs(FLogs->path().toStdString());
    }
    void TearDown() override {
        UninstallGuiDispatcher();
        DoneLogs();
        // The application goes before the process's own clean-up, as the
        // program's does.
        EndApp();
    }

private:
    std::unique_ptr<QTemporaryDir> FLogs;
};

}  // namespace qtsupport
