// What the tests of the real QXDBServer program share besides the process:
// the program to run (MV_TEST_SERVER_EXE names another build). The main log,
// deciphered, is DecodedServerLog in ServerProcess.h.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/ServerProcess.h"

namespace testsupport {

#ifdef MV_QXDBSERVER_EXE
// The program the tests run: this build's, or the one MV_TEST_SERVER_EXE names.
inline std::string TestServerExe() {
    const char* other = std::getenv("MV_TEST_SERVER_EXE");
    return other && *other ? std::string(other) : ServerExecutable();
}
#endif

}  // namespace testsupport
