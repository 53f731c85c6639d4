// Small complete programs run with the standard library; each must write
// exactly its .expected file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/script/PascalScript.h"

namespace {

// Binary mode keeps line ends as stored, so outputs compare byte for byte. A file that cannot be
// opened reads as empty text.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ScriptPrograms, OutputMatchesExpected) {
    std::filesystem::path dir = std::filesystem::path(MV_TEST_DIR) / "programs";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".pas") continue;
        ++seen;
        SCOPED_TRACE(entry.path().filename().string());
        std::filesystem::path expected = entry.path();
        expected.replace_extension(".expected");
        // Without this check a missing file would read as empty and match a program that writes
        // nothing.
        ASSERT_TRUE(std::filesystem::exists(expected));
        TPSRunResult r = PSRunProgram(ReadFile(entry.path()));
        // Any message fails the test, even when the program compiled.
        for (auto& m : r.Messages) ADD_FAILURE() << m.MessageToString();
        ASSERT_TRUE(r.Compiled);
        EXPECT_EQ(r.Status, TPSExitStatus::Normal) << r.ExceptionText;
        EXPECT_EQ(r.Output, ReadFile(expected));
    }
    // A folder with no programs would otherwise pass without checking anything.
    EXPECT_GE(seen, 4);
}

}  // namespace
