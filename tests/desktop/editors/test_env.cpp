// One offscreen application for the suite, the GUI dispatcher over its loop,
// logs in a folder of the run's own, and the core's fixed lists with the
// data folder pointed at the data the build generated.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "tests/support/GuiSuiteEnvironment.h"
#include "tests/support/TempFolder.h"

namespace {

class EditorsEnvironment : public qtsupport::GuiSuiteEnvironment {
public:
    void SetUp() override {
        // The editor's information pane and the product editor's extension
        // tabs start the web engine, which wants its settings before the
        // application exists.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        GuiSuiteEnvironment::SetUp();
        CreateFixedLists();
        if (!MainOptions) MainOptions = std::make_unique<TOptionsList>();
        ExeFolder = std::string(MV_DATA_BUILD_DIR) + "/";
        LocalDataFolder = std::string(MV_DATA_BUILD_DIR) + "/";
        // The user's folder (its Temp/ takes the downloads, under fixed
        // names) is the run's own: test programs run side by side, and one
        // deleted another's download while that one read it.
        UserFolder = FUser.Path;
        std::filesystem::create_directories(FUser.Path + "Temp");
        AppName = "Mervantis";
        AppBuild = "100";
    }

private:
    testsupport::TTempFolder FUser{"mvuser"};
};

[[maybe_unused]] ::testing::Environment* const kEnv =
    ::testing::AddGlobalTestEnvironment(new EditorsEnvironment);

}  // namespace
