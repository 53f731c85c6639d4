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

class FakeFtpServer {
public:
    FakeFtpServer(std::string user, std::string pass);
    ~FakeFtpServer();
    int Port() const { return FPort; }
    int Logins() const { return FLogins.load(); }
    int ControlConnections() const { return FConnections.load(); }
    std::string File(const std::string& path) const;  // stored bytes, by full path
    std::string FinalReply = "226 Transfer complete";
    std::vector<std::string> Commands() const;  // every command, passwords masked

private:
    void AcceptLoop();
    void Serve(int fd);

    std::string FUser, FPass;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FLogins{0}, FConnections{0};
    std::thread FAccept;
    mutable std::mutex FLock;
    std::map<std::string, std::string> FFiles;
    std::vector<std::string> FCommands;
    std::vector<std::thread> FThreads;
    std::vector<int> FFds;
};
