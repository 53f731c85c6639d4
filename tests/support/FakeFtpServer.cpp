#include "tests/support/FakeFtpServer.h"
#include "tests/support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

bool Say(int fd, const std::string& line) {
    std::string s = line + "\r\n";
    return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

int ListenLoopback(int& port) {
    return testsupport::ListenLoopback(4, port);
}

}  // namespace

FakeFtpServer::FakeFtpServer(std::string user, std::string pass)
    : FUser(std::move(user)),
      FPass(std::move(pass)),
      FAcceptor(4, [this](int fd, int) { Serve(fd); }) {}

FakeFtpServer::~FakeFtpServer() {
    FAcceptor.Stop();
}

std::string FakeFtpServer::File(const std::string& path) const {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FFiles.find(path);
    return it == FFiles.end() ? std::string("<missing>") : it->second;
}

std::vector<std::string> FakeFtpServer::Commands() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCommands;
}

void FakeFtpServer::Serve(int fd) {
    std::string in, user, cwd = "/";
    bool loggedIn = false;
    int dataListen = -1;
    char buf[65536];
    Say(fd, "220 fake ftp ready");
    for (;;) {
        size_t nl;
        while ((nl = in.find('\n')) == std::string::npos) {
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0) goto done;
            in.append(buf, static_cast<size_t>(r));
        }
        {
            std::string line = in.substr(0, nl);
            in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string cmd = line.substr(0, line.find(' '));
            std::string arg =
                line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            for (auto& c : cmd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            {
                std::lock_guard<std::mutex> g(FLock);
                FCommands.push_back(cmd == "PASS" ? "PASS ***" : line);
            }
            if (cmd == "USER") {
                user = arg;
                Say(fd, "331 password please");
            } else if (cmd == "PASS") {
                loggedIn = user == FUser && arg == FPass;
                if (loggedIn) ++FLogins;
                Say(fd, loggedIn ? "230 logged in" : "530 login incorrect");
            } else if (!loggedIn && cmd != "QUIT") {
                Say(fd, "530 please log in");
            } else if (cmd == "PWD") {
                Say(fd, "257 \"" + cwd + "\"");
            } else if (cmd == "CWD") {
                cwd = arg.empty() || arg[0] == '/' ? arg : (cwd == "/" ? "/" : cwd + "/") + arg;
                Say(fd, "250 ok");
            } else if (cmd == "EPSV" || cmd == "PASV") {
                if (dataListen >= 0) close(dataListen);
                int port = 0;
                dataListen = ListenLoopback(port);
                if (cmd == "EPSV") {
                    Say(fd,
                        "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
                } else {
                    Say(fd, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                                "," + std::to_string(port % 256) + ")");
                }
            } else if (cmd == "STOR") {
                if (dataListen < 0) {
                    Say(fd, "425 no data connection");
                    continue;
                }
                Say(fd, "150 ok to send data");
                int dfd = accept(dataListen, nullptr, nullptr);
                close(dataListen);
                dataListen = -1;
                std::string data;
                ssize_t r;
                while (dfd >= 0 && (r = recv(dfd, buf, sizeof buf, 0)) > 0)
                    data.append(buf, static_cast<size_t>(r));
                if (dfd >= 0) close(dfd);
                std::string path = (cwd == "/" ? "/" : cwd + "/") + arg;
                {
                    std::lock_guard<std::mutex> g(FLock);
                    FFiles[path] = data;
                }
                Say(fd, FinalReply);
            } else if (cmd == "QUIT") {
                Say(fd, "221 bye");
                break;
            } else {
                Say(fd, "200 ok");  // TYPE, MODE, NOOP and the like
            }
        }
    }
done:
    if (dataListen >= 0) close(dataListen);
}
