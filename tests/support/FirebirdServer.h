// The Firebird server the tests of shared databases use: Debian's
// firebird3.0-server on 127.0.0.1:3050 (scripts/firebird-server starts it as
// root). Its SYSDBA password comes from MV_FIREBIRD_PASSWORD or Debian's
// /etc/firebird/3.0/SYSDBA.password. Tests skip when either is missing.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

inline std::string FirebirdServerPassword() {
    if (const char* p = std::getenv("MV_FIREBIRD_PASSWORD")) return p;
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ISC_PASSWORD=", 0) != 0) continue;
        std::string v = line.substr(13);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// Empty when a server answers and its password is known; else why not.
inline std::string FirebirdServerMissing() {
    if (!LoopbackAccepts(3050))
        return "no Firebird server on 127.0.0.1:3050 (scripts/firebird-server starts one as root)";
    if (FirebirdServerPassword().empty())
        return "the Firebird server's SYSDBA password is unknown (set MV_FIREBIRD_PASSWORD)";
    return {};
}

// A folder the server's own account can write its database files into.
inline void OpenFolderToFirebird(const std::string& Folder) {
    ::chmod(Folder.c_str(), 0777);
}

}  // namespace testsupport
