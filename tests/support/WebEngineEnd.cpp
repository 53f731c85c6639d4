// Linked only into the programs that start QtWebEngine (see CMakeLists.txt).
//
// The engine shuts down with the application object: its end runs the
// engine's own, which stops the engine's threads while the program is whole.
// A program that leaves its application standing when its tests are done
// hands that end to the process's exit, and the engine's threads then run
// on while exit() frees what they use: now and then a crash after every test
// passed. Such a program fails here instead, every time.
#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

class TApplicationEnded : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest&) override {
        if (QCoreApplication::instance())
            ADD_FAILURE() << "the application outlived the test environments: the web engine "
                             "would shut down only in the process's exit; an environment's "
                             "TearDown ends it (qtsupport::EndApp)";
    }
};

[[maybe_unused]] const bool kApplicationEnded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TApplicationEnded);
    return true;
}();

}  // namespace
