#include "tests/support/PureFtpServer.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

extern char** environ;

namespace {

constexpr const char* kServer = "/usr/sbin/pure-ftpd";
constexpr const char* kPasswordTool = "/usr/bin/pure-pw";

// Runs Argv with Input on its standard input; its exit status (-1 when it
// could not run). Output goes to Log.
int Run(const std::vector<std::string>& Argv, const std::string& Input, const std::string& Log,
        bool NewGroup, pid_t* Started = nullptr) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Forked rather than spawned: the child asks to end with the test
    // program, so a test killed outright leaves no server behind. Between
    // fork and exec only what is safe there (everything is prepared before).
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        testsupport::EndWithParent(parent);
        // Its own process group, so that stopping it reaches the session
        // processes it forks and nothing else.
        if (NewGroup) ::setpgid(0, 0);
        const int log = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0 || ::dup2(in[0], 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    // Also made here, so that the group exists once fork returns.
    if (pid > 0 && NewGroup) ::setpgid(pid, pid);
    const int rc = pid > 0 ? 0 : -1;
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        return -1;
    }
    if (!Input.empty()) (void)!::write(in[1], Input.data(), Input.size());
    ::close(in[1]);
    if (Started) {
        *Started = pid;
        return 0;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's first line, read from a fresh connection: it is up once it
// greets.
bool Greets(int Port) {
    const int fd = testsupport::ConnectLoopback(Port);
    if (fd < 0) return false;
    char buf[4] = {0};
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const bool ok = ::recv(fd, buf, 3, MSG_WAITALL) == 3 && std::string(buf, 3) == "220";
    ::close(fd);
    return ok;
}

std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string TPureFtpServer::Available() {
    if (::access(kServer, X_OK) != 0 || ::access(kPasswordTool, X_OK) != 0)
        return "pure-ftpd is not installed (scripts/setup installs it)";
    if (::geteuid() != 0) return "pure-ftpd runs its virtual users only when started as root";
    if (!::getpwnam("nobody")) return "there is no account \"nobody\" for the server's files";
    return {};
}

TPureFtpServer::TPureFtpServer(const TPureFtpSettings& Settings) {
    FRoot = FFolder.Path + "home ø O'Brien/";
    if (const std::string why = Available(); !why.empty()) {
        FError = why;
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    FUid = nobody->pw_uid;
    FGid = nobody->pw_gid;
    std::filesystem::create_directories(FRoot);
    ::chown(FRoot.c_str(), FUid, FGid);
    const std::string log = FFolder.Path + "setup.log";
    // The login's line written here with a SHA-512 crypt hash: the tool's
    // own hash (argon2) costs a second of CPU at every login, which a busy
    // machine multiplies.
    crypt_data data{};
    const char* hash = ::crypt_r(Password, "$6$mervantistest$", &data);
    {
        std::ofstream out(FFolder.Path + "passwd", std::ios::binary);
        out << User << ':' << (hash ? hash : "") << ':' << FUid << ':' << FGid << "::" << FRoot
            << "./::::::::::::\n";
    }
    if (!hash ||
        Run({kPasswordTool, "mkdb", FFolder.Path + "users.pdb", "-f", FFolder.Path + "passwd"}, "",
            log, false) != 0) {
        FError = "pure-pw failed: " + ReadAll(log);
        return;
    }
    FPort = testsupport::FreeLoopbackPort();
    Start(Settings);
}

TPureFtpServer::~TPureFtpServer() {
    Stop();
}

bool TPureFtpServer::Start(const TPureFtpSettings& Settings) {
    std::vector<std::string> argv = {kServer,
                                     "-S",
                                     "127.0.0.1," + std::to_string(FPort),
                                     "-l",
                                     "puredb:" + FFolder.Path + "users.pdb",
                                     "-E",
                                     "-H",
                                     "-U",
                                     Settings.Umask};
    if (Settings.NoRename) argv.push_back("-G");
    if (Settings.NoDelete) argv.push_back("-K");
    if (Settings.NoChmod) argv.push_back("-R");
    if (!Settings.Quota.empty()) argv.insert(argv.end(), {"-n", Settings.Quota});
    if (Settings.Certificate) {
        // Its key and certificate in one file, as the server reads them.
        const std::string pem = FFolder.Path + "server.pem";
        FILE* f = std::fopen(pem.c_str(), "w");
        if (!f) return false;
        PEM_write_PrivateKey(f, static_cast<EVP_PKEY*>(Settings.Certificate->Key), nullptr, nullptr,
                             0, nullptr, nullptr);
        PEM_write_X509(f, static_cast<X509*>(Settings.Certificate->Cert));
        std::fclose(f);
        argv.insert(argv.end(), {"-Y", "1", "-2", pem});
    }
    const std::string log = FFolder.Path + "server.log";
    pid_t pid = -1;
    if (Run(argv, "", log, true, &pid) != 0) {
        FError = "pure-ftpd did not start";
        return false;
    }
    FPid = pid;
    const bool up = testsupport::WaitFor([&] {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return true;
        }
        return Greets(FPort);
    });
    if (!up || FPid <= 0) {
        FError = "pure-ftpd did not answer on port " + std::to_string(FPort) + ": " + ReadAll(log);
        Stop();
        return false;
    }
    return true;
}

void TPureFtpServer::Stop() {
    if (FPid <= 0) return;
    ::kill(-FPid, SIGTERM);
    int status = 0;
    ::waitpid(FPid, &status, 0);
    // Session processes of the group end with their parent; one still
    // busy is stopped too.
    ::kill(-FPid, SIGKILL);
    FPid = -1;
}

bool TPureFtpServer::Restart(const TPureFtpSettings& Settings) {
    Stop();
    return Start(Settings);
}

void TPureFtpServer::PutFile(const std::string& Path, const std::string& Content, mode_t Mode) {
    const std::filesystem::path file = FRoot + Path.substr(Path.find_first_not_of('/'));
    std::filesystem::create_directories(file.parent_path());
    for (std::filesystem::path p = file.parent_path(); p.string().size() >= FRoot.size();
         p = p.parent_path())
        ::chown(p.c_str(), FUid, FGid);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << Content;
    }
    ::chown(file.c_str(), FUid, FGid);
    ::chmod(file.c_str(), Mode);
}

std::string TPureFtpServer::File(const std::string& Path) const {
    return ReadAll(FRoot + Path.substr(Path.find_first_not_of('/')));
}

int TPureFtpServer::Mode(const std::string& Path) const {
    struct stat st {};
    if (::stat((FRoot + Path.substr(Path.find_first_not_of('/'))).c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

std::vector<std::string> TPureFtpServer::Names(const std::string& Folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string rel = Folder.find_first_not_of('/') == std::string::npos
                                ? std::string()
                                : Folder.substr(Folder.find_first_not_of('/'));
    for (const auto& e : std::filesystem::directory_iterator(FRoot + rel, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
