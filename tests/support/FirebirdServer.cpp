#include "tests/support/FirebirdServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// The package's programs and files. Its root folder (messages, character
// sets, plugins) comes from the build's configuration: it is named by the
// machine's multiarch triplet.
constexpr const char* kServer = "/usr/sbin/firebird";
constexpr const char* kIsql = "/usr/bin/isql-fb";
constexpr const char* kSecuritySchema = "/usr/share/firebird/3.0/security.sql";
constexpr const char* kPackageRoot = MV_FIREBIRD_PACKAGE_ROOT;

// A password of letters and digits, new for each server.
std::string NewPassword() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string password;
    for (int i = 0; i < 20; ++i) password += kLetters[pick(random)];
    return password;
}

std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts Argv with the environment Env, Input on its standard input and
// its output appended to Log, in a process group of its own that ends with
// the test program (a test killed outright leaves no server behind).
// Everything is prepared before fork: between fork and exec only what is
// safe there.
pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
            const std::string& Input, const std::string& Log) {
    std::vector<char*> argv, env;
    for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : Env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        EndWithParent(parent);
        ::setpgid(0, 0);
        const int log = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0 || ::dup2(in[0], 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), env.data());
        ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);
    ::close(in[0]);
    if (pid > 0 && !Input.empty()) (void)!::write(in[1], Input.data(), Input.size());
    ::close(in[1]);
    return pid;
}

// Whether the child Pid has ended (reaped then), without waiting.
bool Ended(pid_t Pid, int* Status = nullptr) {
    int status = 0;
    if (::waitpid(Pid, &status, WNOHANG) != Pid) return false;
    if (Status) *Status = status;
    return true;
}

}  // namespace

std::string TFirebirdServer::Off() {
    const char* off = std::getenv("MV_FIREBIRD_SERVER");
    if (off && std::string(off) == "off")
        return "the tests of a Firebird server are left out (MV_FIREBIRD_SERVER=off)";
    return {};
}

TFirebirdServer::TFirebirdServer() {
    for (const char* needed : {kServer, kIsql, kSecuritySchema, kPackageRoot}) {
        if (::access(needed, R_OK) != 0) {
            FError = std::string("the Firebird server is not installed: ") + needed +
                     " is missing (scripts/setup installs firebird3.0-server)";
            return;
        }
    }
    // A plain folder of the system's own, whatever TMPDIR is: the server
    // is one of the machine's tools, and its configuration names its
    // files by path.
    std::string root = "/tmp/mv-firebird-XXXXXX";
    if (!::mkdtemp(root.data())) {
        FError = "no folder for the Firebird server below /tmp";
        return;
    }
    FRoot = root + "/";
    FPassword = NewPassword();
    Start();
}

TFirebirdServer::~TFirebirdServer() {
    Stop();
    if (!FRoot.empty()) {
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
}

std::string TFirebirdServer::Prefix() const {
    return "127.0.0.1/" + std::to_string(FPort) + ":";
}

std::string TFirebirdServer::Output() const {
    return ReadAll(FRoot + "setup.log") + ReadAll(FRoot + "server.log");
}

bool TFirebirdServer::Start() {
    std::error_code ec;
    // The server's root holds its own configuration; everything else it
    // reads there (messages, character sets, plugins) is the package's.
    for (const auto& entry : fs::directory_iterator(kPackageRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "firebird.conf" || name == "databases.conf") continue;
        fs::create_symlink(entry.path(), FRoot + name, ec);
    }
    fs::create_directories(FRoot + "lock", ec);
    fs::create_directories(FRoot + "tmp", ec);
    const std::string security = FRoot + "security3.fdb";
    std::ofstream(FRoot + "databases.conf") << "security.db = " << security << "\n";
    const std::vector<std::string> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + FRoot, "TMPDIR=" + FRoot + "tmp",
        "FIREBIRD=" + FRoot, "FIREBIRD_LOCK=" + FRoot + "lock", "FIREBIRD_TMP=" + FRoot + "tmp",
        // The server takes database file names in the character set of its
        // locale: under a UTF-8 one, a path with any letters reaches its
        // file; under "C" only ASCII paths would.
        "LC_ALL=C.UTF-8"};
    const auto writeConfig = [&] {
        std::ofstream(FRoot + "firebird.conf") << "RemoteBindAddress = 127.0.0.1\n"
                                               << "RemoteServicePort = " << FPort << "\n"
                                               << "SecurityDatabase = " << security << "\n"
                                               << "ExternalFileAccess = None\n"
                                               << "UdfAccess = None\n";
    };
    writeConfig();

    // The security database, made by the embedded engine from the
    // package's schema, with SYSDBA and this server's password.
    const std::string script = "create database '" + security + "';\ninput '" + kSecuritySchema +
                               "';\ncommit;\ncreate user " + User + " password '" + FPassword +
                               "' using plugin Srp;\ncommit;\n";
    const pid_t isql = Spawn({kIsql, "-q", "-b", "-user", User}, env, script, FRoot + "setup.log");
    int status = -1;
    if (isql <= 0 || ::waitpid(isql, &status, 0) != isql || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0 || !fs::exists(security)) {
        FError = "the Firebird server's security database was not made: " + Output();
        return false;
    }

    // The port is free when chosen, and may be taken before the server
    // binds it: then another one is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FPort = FreeLoopbackPort();
        writeConfig();
        FPid = Spawn({kServer}, env, "", FRoot + "server.log");
        if (FPid <= 0) break;
        bool ended = false;
        const bool up = WaitFor([&] {
            ended = Ended(FPid);
            return ended || LoopbackAccepts(FPort);
        });
        if (ended) {
            FPid = -1;
            continue;
        }
        if (up) return true;
        Stop();
        break;
    }
    FPid = -1;
    FError = "the Firebird server did not answer on 127.0.0.1: " + Output();
    return false;
}

void TFirebirdServer::Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    if (!WaitFor([&] { return Ended(FPid); })) {
        ::kill(-FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    FPid = -1;
}

}  // namespace testsupport
