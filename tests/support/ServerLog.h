// What the tests of the real QXDBServer program share besides the process:
// the program to run (MV_TEST_SERVER_EXE names another build) and the main
// log, deciphered. Whoever includes this links the base library.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/unitLog.h"
#include "tests/support/ServerProcess.h"

namespace testsupport {

#ifdef MV_QXDBSERVER_EXE
// The program the tests run: this build's, or the one MV_TEST_SERVER_EXE names.
inline std::string TestServerExe() {
    const char* other = std::getenv("MV_TEST_SERVER_EXE");
    return other && *other ? std::string(other) : ServerExecutable();
}
#endif

// The lines of the main logs ("dbsrv_assertions*") in Folder, deciphered.
inline std::string DecodedServerLog(const std::string& Folder) {
    std::string text;
    for (auto& e : std::filesystem::directory_iterator(Folder)) {
        if (e.path().filename().string().rfind("dbsrv_assertions", 0) != 0) continue;
        std::ifstream in(e.path());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += DecodeLogLine(line) + "\n";
        }
    }
    return text;
}

}  // namespace testsupport
