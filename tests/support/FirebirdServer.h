// A Firebird server of the test's own: the installed package's server
// program (Debian's firebird3.0-server), started as a child process with its
// own configuration, security database, SYSDBA password, lock and temporary
// folders, listening on 127.0.0.1 on a port of its own, and stopped when the
// object goes. The system's Firebird service is neither used nor touched,
// so the test runs the same on any machine, whatever that service's state.
//
// The server runs as the test's own user and reaches the test's files as
// the test does. Where it cannot start, Error() says why: a test that needs
// it fails with that reason. Only MV_FIREBIRD_SERVER=off (asked by the
// user) leaves such tests out, each with a skip that says so.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class TFirebirdServer {
public:
    static constexpr const char* User = "SYSDBA";

    // Why the tests of a Firebird server are left out: the user's
    // MV_FIREBIRD_SERVER=off; empty otherwise.
    static std::string Off();

    TFirebirdServer();
    ~TFirebirdServer();
    TFirebirdServer(const TFirebirdServer&) = delete;
    TFirebirdServer& operator=(const TFirebirdServer&) = delete;

    // False (with Error() saying why) when the server did not come up.
    bool Running() const { return FPid > 0; }
    const std::string& Error() const { return FError; }
    // What goes before a database file's path to reach it through this
    // server: "127.0.0.1/<port>:".
    std::string Prefix() const;
    const std::string& Password() const { return FPassword; }
    int Port() const { return FPort; }
    // What the server and its set-up wrote to their output so far.
    std::string Output() const;

private:
    bool Start();
    void Stop();

    std::string FRoot, FError, FPassword;
    int FPort = 0;
    pid_t FPid = -1;
};

}  // namespace testsupport
