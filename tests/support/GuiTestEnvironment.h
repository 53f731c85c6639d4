// The environment of a widget test suite: one offscreen application for the
// whole run, the GUI dispatcher over its loop, and logs in a folder of the
// run's own (removed at the end).
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "base/controls/unitGuiThread.h"
#include "base/unitLog.h"
#include "tests/support/QtTestSupport.h"

namespace qtsupport {

class TGuiTestEnvironment : public ::testing::Environment {
public:
    // ExportLogFolder: the folder is also named in MV_TEST_LOGS, for suites
    // whose tests read the logs back.
    explicit TGuiTestEnvironment(bool ExportLogFolder) : FExportLogFolder(ExportLogFolder) {}
    void SetUp() override {
        StartOffscreenApp();
        InstallGuiDispatcher();
        FLogs = std::make_unique<QTemporaryDir>();
        if (FExportLogFolder) setenv("MV_TEST_LOGS", FLogs->path().toUtf8().constData(), 1);
        InitLogs(FLogs->path().toStdString());
    }
    void TearDown() override {
        UninstallGuiDispatcher();
        DoneLogs();
    }

private:
    bool FExportLogFolder;
    std::unique_ptr<QTemporaryDir> FLogs;
};

}  // namespace qtsupport
