// Every suite of this executable runs with HOME and the XDG folders pointed at
// a fresh temporary folder, so nothing reads or writes the user's own files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestEnv.h"

namespace {

std::string MakeRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mvcoreXXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

class CoreTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string root = TestRoot();
        for (const char* sub : {"home", "data", "config"})
            std::filesystem::create_directories(root + "/" + sub);
        ::setenv("HOME", (root + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(TestRoot(), ec);
    }
};

[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new CoreTestEnvironment);

}  // namespace

const std::string& TestRoot() {
    static const std::string root = MakeRoot();
    return root;
}

std::string FreshFolder(const std::string& name) {
    static int counter = 0;
    const std::string dir = TestRoot() + "/" + name + std::to_string(++counter) + "/";
    std::filesystem::create_directories(dir);
    return dir;
}
