#pragma once
// Minimal FTP server on 127.0.0.1 for tests: one login, passive data
// connections (EPSV and PASV), STOR into memory. The reply to the end of a
// transfer can be set, to test a server that refuses the file after taking
// its bytes.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackAcceptor.h"

class FakeFtpServer {
public:
    FakeFtpServer(std::string user, std::string pass);
    ~FakeFtpServer();
    int Port() const { return FAcceptor.Port(); }
    int Logins() const { return FLogins.load(); }
    int ControlConnections() const { return FAcceptor.Connections(); }
    std::string File(const std::string& path) const;  // stored bytes, by full path
    std::string FinalReply = "226 Transfer complete";
    std::vector<std::string> Commands() const;  // every command, passwords masked

private:
    void Serve(int fd);

    std::string FUser, FPass;
    std::atomic<int> FLogins{0};
    mutable std::mutex FLock;
    std::map<std::string, std::string> FFiles;
    std::vector<std::string> FCommands;
    // Last: its threads use the members above.
    testsupport::LoopbackAcceptor FAcceptor;
};
