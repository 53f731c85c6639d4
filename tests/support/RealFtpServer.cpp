/*
 * Runs a real FTP server (pure-ftpd, vsftpd or ProFTPD) as a child process on a loopback port, and
 * lets a test plant and inspect files in the folder it serves. The constructor picks the account,
 * writes the login files and chooses the port; Start then has WriteConfig turn the settings into a
 * command line, launches it through Run and polls Greets until the server answers. Account, login
 * files, port and folder are made once, so Restart only replaces the configuration and the
 * process. Failures end up as text in FError, and an FPid above zero means there is a process for
 * Stop to end. The file helpers map server paths to disk through Under and work on the disk
 * directly, not over FTP.
 */
#include "tests/support/RealFtpServer.h"

#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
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
#include <string_view>

#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestServer.h"

extern char** environ;

namespace {

constexpr const char* kPureServer = "/usr/sbin/pure-ftpd";
constexpr const char* kPasswordTool = "/usr/bin/pure-pw";
// Where scripts/ftp-servers unpacked vsftpd and ProFTPD.
const std::string kUnpacked = MV_FTP_SERVERS_DIR;
// The paths below are built from kUnpacked and must stay after it: globals of one source file are
// initialised in the order they stand.
const std::string kVsftpd = kUnpacked + "/root/usr/sbin/vsftpd";
const std::string kProftpd = kUnpacked + "/root/usr/sbin/proftpd";
const std::string kProftpdModules = kUnpacked + "/root/usr/lib/proftpd";
const std::string kUnpackedLibs = kUnpacked + "/root/usr/lib/x86_64-linux-gnu";

constexpr const char* kUser = TRealFtpServer::DefaultUser;
constexpr const char* kPassword = TRealFtpServer::DefaultPassword;

// Runs Argv with Input on its standard input; its exit status (-1 when it
// could not run). Output goes to Log.
int Run(const std::vector<std::string>& Argv, const std::string& Input, const std::string& Log,
        bool NewGroup, pid_t* Started = nullptr, const std::vector<std::string>& Env = {}) {
    // Close-on-exec matters here: a child that kept the write end of its own input pipe would
    // never see end of file. The copies dup2 makes on descriptors 0 to 2 lose the flag and so
    // survive the exec.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    std::vector<char*> argv;
    for (const std::string& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : Env) env.push_back(const_cast<char*>(e.c_str()));
    // Inherited variables follow those of Env, except the ones Env sets itself, so that no name
    // appears twice. With Env {"LD_LIBRARY_PATH=/x"} an inherited "LD_LIBRARY_PATH=/y" is left
    // out.
    for (char** e = environ; *e; ++e) {
        const std::string_view var(*e);
        const bool replaced = std::any_of(Env.begin(), Env.end(), [&](const std::string& n) {
            return var.substr(0, var.find('=')) == std::string_view(n).substr(0, n.find('='));
        });
        if (!replaced) env.push_back(*e);
    }
    env.push_back(nullptr);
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
        // Opened for appending, so a restarted server adds to the log of the run before. A failure
        // up to the exec ends in _exit(127), which skips the exit handlers and stream buffers
        // copied from the test program.
        const int log = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0 || ::dup2(in[0], 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), env.data());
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
    // Both callers pass an empty Input; closing the write end then gives the child end of file at
    // its first read.
    if (!Input.empty()) (void)!::write(in[1], Input.data(), Input.size());
    ::close(in[1]);
    // With Started the caller owns the child and must reap it. The 0 says only that the fork
    // worked: a program that cannot be executed shows up later as a child that exited with 127.
    if (Started) {
        *Started = pid;
        return 0;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and counts as -1, like one that never ran.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server's first line, read from a fresh connection: it is up once it
// greets.
bool Greets(int Port) {
    const int fd = testsupport::ConnectLoopback(Port);
    if (fd < 0) return false;
    char buf[4] = {0};
    // A server that accepts the connection but stays silent counts as not up after two seconds,
    // instead of blocking the caller's polling.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_WAITALL collects all three digits even when they arrive in pieces. 220 is FTP's "ready"
    // reply; a refusal such as 421 gives false.
    const bool ok = ::recv(fd, buf, 3, MSG_WAITALL) == 3 && std::string(buf, 3) == "220";
    ::close(fd);
    return ok;
}

// A file that cannot be opened reads as empty. Available relies on this for its optional note,
// Start for logs that a server never wrote.
std::string ReadAll(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Gives the first reason found, from what each kind needs down to the program of this one. The
// constructor relies on the account checks here when it uses getpwnam's result without testing it
// again.
std::string TRealFtpServer::Available(TFtpServerKind Kind) {
    if (::geteuid() != 0) return "the FTP servers run their test logins only when started as root";
    if (!::getpwnam("nobody")) return "there is no account \"nobody\" for the server's files";
    // vsftpd changes into its anonymous account's home before its own
    // folder: "nobody" has none.
    if (const passwd* daemon = ::getpwnam("daemon");
        Kind == TFtpServerKind::Vsftpd && (!daemon || ::access(daemon->pw_dir, X_OK) != 0))
        return "there is no account \"daemon\" with a home for vsftpd's anonymous logins";
    // When the unpacking left an UNAVAILABLE note, its text is the reason given; otherwise the
    // message names the target to build.
    const auto unpacked = [](const std::string& Program) -> std::string {
        if (::access(Program.c_str(), X_OK) == 0) return {};
        const std::string why = ReadAll(kUnpacked + "/UNAVAILABLE");
        return Program + " is missing: scripts/ftp-servers unpacks it into the build" +
               (why.empty() ? std::string(" (build the target mv_ftp_servers)") : ": " + why);
    };
    switch (Kind) {
        case TFtpServerKind::PureFtpd:
            if (::access(kPureServer, X_OK) != 0 || ::access(kPasswordTool, X_OK) != 0)
                return "pure-ftpd is not installed (scripts/setup installs it)";
            return {};
        case TFtpServerKind::Vsftpd:
            return unpacked(kVsftpd);
        case TFtpServerKind::ProFtpd:
            return unpacked(kProftpd);
    }
    return "unknown server";
}

const char* TRealFtpServer::Name(TFtpServerKind Kind) {
    switch (Kind) {
        case TFtpServerKind::PureFtpd:
            return "pure-ftpd";
        case TFtpServerKind::Vsftpd:
            return "vsftpd";
        case TFtpServerKind::ProFtpd:
            return "proftpd";
    }
    return "?";
}

std::string TRealFtpServer::User() const {
    // The vsftpd configuration allows anonymous logins only, so kUser exists just for the other
    // two kinds.
    return FSettings.Kind == TFtpServerKind::Vsftpd ? "anonymous" : kUser;
}

std::string TRealFtpServer::Password() const {
    return kPassword;
}

TRealFtpServer::TRealFtpServer(const TRealFtpSettings& Settings) : FSettings(Settings) {
    // The closing '/' is part of the contract: Under appends to it, PutFile measures against its
    // length, and the configurations that want no slash cut off exactly one character.
    FRoot = FFolder.Path + "home ø O'Brien/";
    if (const std::string why = Available(Settings.Kind); !why.empty()) {
        FError = why;
        return;
    }
    const passwd* account =
        ::getpwnam(Settings.Kind == TFtpServerKind::Vsftpd ? "daemon" : "nobody");
    // Copied at once, because getpwnam hands out storage that its next call may overwrite.
    FUid = account->pw_uid;
    FGid = account->pw_gid;
    std::filesystem::create_directories(FRoot);
    // vsftpd refuses a root its login could write to: the files go in
    // folders below it.
    if (Settings.Kind != TFtpServerKind::Vsftpd) ::chown(FRoot.c_str(), FUid, FGid);
    const std::string log = FFolder.Path + "setup.log";
    // The login's line written here with a SHA-512 crypt hash (pure-pw's
    // own, argon2, costs a second of CPU at every login, which a busy
    // machine multiplies). pure-ftpd and ProFTPD read the same form.
    crypt_data data{};
    // The hash lies inside data, which therefore has to live until the login file is written.
    const char* hash = ::crypt_r(kPassword, "$6$mervantistest$", &data);
    if (!hash) {
        FError = "crypt_r failed";
        return;
    }
    if (Settings.Kind == TFtpServerKind::PureFtpd) {
        {
            // The inner block closes the file before pure-pw reads it. FRoot ends in '/', so the
            // "./" completes the "/./" mark by which pure-ftpd confines the login to its home.
            std::ofstream out(FFolder.Path + "passwd", std::ios::binary);
            out << kUser << ':' << hash << ':' << FUid << ':' << FGid << "::" << FRoot
                << "./::::::::::::\n";
        }
        // Compiles the text file into users.pdb, the database that WriteConfig names after
        // "puredb:". Run waits here, so the database is complete before the server starts.
        if (Run({kPasswordTool, "mkdb", FFolder.Path + "users.pdb", "-f", FFolder.Path + "passwd"},
                "", log, false) != 0) {
            FError = "pure-pw failed: " + ReadAll(log);
            return;
        }
    } else if (Settings.Kind == TFtpServerKind::ProFtpd) {
        // ProFTPD checks the login's home as the login's account: the way
        // there is open to pass through, not to list.
        ::chmod(FFolder.Path.c_str(), 0711);
        // A passwd line with the home's closing '/' removed. The temporary stream closes at the
        // end of the statement, before the chmod below. /bin/false passes as a shell because the
        // configuration turns RequireValidShell off.
        std::ofstream(FFolder.Path + "passwd", std::ios::binary)
            << kUser << ':' << hash << ':' << FUid << ':' << FGid
            << "::" << FRoot.substr(0, FRoot.size() - 1) << ":/bin/false\n";
        // A group id without a name becomes "nogroup", the same fallback as in WriteConfig, so
        // that both files name the same group.
        const group* g = ::getgrgid(FGid);
        std::ofstream(FFolder.Path + "group", std::ios::binary)
            << (g ? g->gr_name : "nogroup") << ":x:" << FGid << ":\n";
        ::chmod((FFolder.Path + "passwd").c_str(), 0600);
        ::chmod((FFolder.Path + "group").c_str(), 0600);
    }
    // Chosen once and kept, which is what lets Restart come back on the same port.
    FPort = testsupport::FreeLoopbackPort();
    Start(Settings);
}

TRealFtpServer::~TRealFtpServer() {
    Stop();
}

// Fills Argv with the complete command line and writes the configuration file of the kinds that
// read one; pure-ftpd takes everything as options. Files are rewritten from scratch on every call,
// so nothing of earlier settings stays in force. All three servers are told to stay in the
// foreground, or do so by default: FPid must be the server itself, not a launcher that exits.
bool TRealFtpServer::WriteConfig(const TRealFtpSettings& Settings, std::vector<std::string>& Argv) {
    // "133:022" gives 133 for files and 022 for folders; a value without a colon serves for both.
    const std::string fileUmask = Settings.Umask.substr(0, Settings.Umask.find(':'));
    const std::string dirUmask = Settings.Umask.find(':') == std::string::npos
                                     ? fileUmask
                                     : Settings.Umask.substr(Settings.Umask.find(':') + 1);
    // Key and certificate in one file, as each server can read them.
    const std::string pem = FFolder.Path + "server.pem";
    if (Settings.Certificate) {
        FILE* f = std::fopen(pem.c_str(), "w");
        if (!f) return false;
        // Without a cipher the key is written unencrypted, so the server can load it without
        // asking for a passphrase.
        PEM_write_PrivateKey(f, static_cast<EVP_PKEY*>(Settings.Certificate->Key), nullptr, nullptr,
                             0, nullptr, nullptr);
        PEM_write_X509(f, static_cast<X509*>(Settings.Certificate->Cert));
        std::fclose(f);
        ::chmod(pem.c_str(), 0600);
    }
    switch (Settings.Kind) {
        case TFtpServerKind::PureFtpd:
            Argv = {kPureServer,
                    "-S",
                    "127.0.0.1," + std::to_string(FPort),
                    "-l",
                    "puredb:" + FFolder.Path + "users.pdb",
                    "-E",
                    "-H",
                    "-U",
                    Settings.Umask};
            if (Settings.NoRename) Argv.push_back("-G");
            if (Settings.NoDelete) Argv.push_back("-K");
            if (Settings.NoChmod) Argv.push_back("-R");
            if (Settings.NoDotNames) Argv.push_back("-x");
            if (!Settings.Quota.empty()) Argv.insert(Argv.end(), {"-n", Settings.Quota});
            // "-Y 1" offers TLS beside plain logins; 2 would refuse the plain ones.
            if (Settings.Certificate) Argv.insert(Argv.end(), {"-Y", "1", "-2", pem});
            return true;
        case TFtpServerKind::Vsftpd: {
            // The folder it changes root into before a login: empty, root's.
            const std::string empty = FFolder.Path + "empty";
            std::filesystem::create_directories(empty);
            ::chmod(empty.c_str(), 0755);
            const std::string conf = FFolder.Path + "vsftpd.conf";
            std::ofstream out(conf, std::ios::binary | std::ios::trunc);
            // vsftpd takes a value up to the end of its line, so the paths stand unquoted, spaces
            // included. The 0 put before the umask makes it octal: "133" is written as "0133".
            out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << FPort
                << "\nbackground=NO\nsecure_chroot_dir=" << empty.substr(0, empty.size())
                << "\nnopriv_user=nobody\nftp_username=daemon\n"
                   // The sandbox's system call list predates this system's C library.
                   "seccomp_sandbox=NO\n"
                   "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                   "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                   "anon_other_write_enable=YES\n"
                   "xferlog_enable=YES\nvsftpd_log_file="
                << FFolder.Path << "vsftpd.log\nlog_ftp_protocol=YES\n"
                << "anon_root=" << FRoot.substr(0, FRoot.size() - 1) << "\nanon_umask=0"
                << fileUmask << "\n";
            // Each part ends in a comma and the last one is cut: both settings together give
            // "RNFR,RNTO,DELE". NoChmod, Quota and the folder half of the umask have no
            // counterpart for this kind.
            std::string denied;
            if (Settings.NoRename) denied += "RNFR,RNTO,";
            if (Settings.NoDelete) denied += "DELE,";
            if (!denied.empty())
                out << "cmds_denied=" << denied.substr(0, denied.size() - 1) << "\n";
            if (Settings.NoDotNames) out << "deny_file={.*}\n";
            if (Settings.Certificate)
                out << "ssl_enable=YES\nallow_anon_ssl=YES\nrsa_cert_file=" << pem
                    << "\nrsa_private_key_file=" << pem << "\n";
            Argv = {kVsftpd, conf};
            return bool(out);
        }
        case TFtpServerKind::ProFtpd: {
            const group* g = ::getgrgid(FGid);
            const std::string conf = FFolder.Path + "proftpd.conf";
            std::ofstream out(conf, std::ios::binary | std::ios::trunc);
            // Quotes keep a path with a space one argument of its directive.
            const auto q = [](const std::string& s) { return "\"" + s + "\""; };
            // AuthOrder limits logins to the two files the constructor wrote, leaving the system's
            // accounts out, and DefaultRoot confines the login to its home. mod_tls is loaded in
            // any case but switched on only by the block for a certificate. Quota has no effect
            // for this kind.
            out << "ServerType standalone\nServerName \"test\"\n"
                   "DefaultAddress 127.0.0.1\nSocketBindTight on\nPort "
                << FPort << "\nUser nobody\nGroup " << (g ? g->gr_name : "nogroup") << "\nUmask "
                << fileUmask << " " << dirUmask << "\nPidFile " << q(FFolder.Path + "proftpd.pid")
                << "\nScoreboardFile " << q(FFolder.Path + "proftpd.scoreboard") << "\nSystemLog "
                << q(FFolder.Path + "proftpd.log")
                << "\nWtmpLog off\nUseReverseDNS off\nDelayEngine off\n"
                   "AuthOrder mod_auth_file.c\nAuthUserFile "
                << q(FFolder.Path + "passwd") << "\nAuthGroupFile " << q(FFolder.Path + "group")
                << "\nRequireValidShell off\nDefaultRoot ~\nAllowOverwrite on\n"
                << "ModulePath " << q(kProftpdModules) << "\nLoadModule mod_tls.c\n";
            for (const auto& [on, cmds] :
                 {std::pair{Settings.NoRename, "RNFR RNTO"}, std::pair{Settings.NoDelete, "DELE"},
                  std::pair{Settings.NoChmod, "SITE_CHMOD"}})
                if (on) out << "<Limit " << cmds << ">\n  DenyAll\n</Limit>\n";
            // A bracket, not a backslash, which the configuration's quoting takes.
            if (Settings.NoDotNames) out << "PathDenyFilter \"(^|/)[.]\"\n";
            if (Settings.Certificate)
                out << "<IfModule mod_tls.c>\nTLSEngine on\nTLSLog " << q(FFolder.Path + "tls.log")
                    << "\nTLSRSACertificateFile " << q(pem) << "\nTLSRSACertificateKeyFile "
                    << q(pem) << "\n</IfModule>\n";
            Argv = {kProftpd, "-n", "-q", "-c", conf};
            return bool(out);
        }
    }
    // Reached only with a kind outside the enumeration; Start reports it as a configuration that
    // could not be written.
    return false;
}

bool TRealFtpServer::Start(const TRealFtpSettings& Settings) {
    // Stored before anything can fail, so User and the next Restart go by the latest settings even
    // when this start does not succeed.
    FSettings = Settings;
    std::vector<std::string> argv;
    if (!WriteConfig(Settings, argv)) {
        FError = "the server's configuration could not be written";
        return false;
    }
    const std::string log = FFolder.Path + "server.log";
    pid_t pid = -1;
    // The server gets its own process group, which Stop signals as a whole.
    if (Run(argv, "", log, true, &pid, {"LD_LIBRARY_PATH=" + kUnpackedLibs}) != 0) {
        FError = std::string(Name(Settings.Kind)) + " did not start";
        return false;
    }
    FPid = pid;
    // The wait ends on either of two events: the server greets, or it has exited. In the second
    // case waitpid has reaped it and FPid becomes -1, so a server that rejects its configuration
    // fails at once instead of using up the deadline.
    const bool up = testsupport::WaitFor([&] {
        int status = 0;
        if (::waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            return true;
        }
        return Greets(FPort);
    });
    // A true "up" alone is not success, since an exited server also ends the wait; FPid tells the
    // two apart.
    if (!up || FPid <= 0) {
        FError = std::string(Name(Settings.Kind)) + " did not answer on port " +
                 std::to_string(FPort) + ": " + ReadAll(log) +
                 ReadAll(FFolder.Path + "proftpd.log");
        // Ends a server that runs but never greeted; for one already reaped it does nothing.
        Stop();
        return false;
    }
    return true;
}

void TRealFtpServer::Stop() {
    // Makes a second call harmless, and more: with FPid at -1 the kill below would go to process
    // 1, and with 0 to the test program's own group.
    if (FPid <= 0) return;
    ::kill(-FPid, SIGTERM);
    // Reaps the server and waits until it is gone, so that Restart does not launch the next one
    // while this one still holds the port.
    int status = 0;
    ::waitpid(FPid, &status, 0);
    // Session processes of the group end with their parent; one still
    // busy is stopped too.
    ::kill(-FPid, SIGKILL);
    FPid = -1;
}

bool TRealFtpServer::Restart(const TRealFtpSettings& Settings) {
    Stop();
    TRealFtpSettings same = Settings;
    // The kind cannot change here: the account, the login files and the owner of the root folder
    // were all set up for the first one.
    same.Kind = FSettings.Kind;
    return Start(same);
}

std::string TRealFtpServer::Under(const std::string& Path) const {
    // "/pad/a.xml" becomes FRoot + "pad/a.xml"; "/" and an empty path both give FRoot itself.
    const size_t from = Path.find_first_not_of('/');
    return FRoot + (from == std::string::npos ? std::string() : Path.substr(from));
}

void TRealFtpServer::PutFile(const std::string& Path, const std::string& Content, mode_t Mode) {
    const std::filesystem::path file = Under(Path);
    std::filesystem::create_directories(file.parent_path());
    // Climbs from the file's folder and stops below the root. For "/pad/a.xml" it changes "pad";
    // the next parent is FRoot without its closing '/', one character too short, and ends the
    // loop. The root thus keeps its owner, which vsftpd depends on.
    for (std::filesystem::path p = file.parent_path(); p.string().size() >= FRoot.size();
         p = p.parent_path())
        ::chown(p.c_str(), FUid, FGid);
    {
        // The block closes the file before its owner and mode are set. The mode comes last: the
        // umask would trim it at creation, and a change of owner can clear the set-id bits.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << Content;
    }
    ::chown(file.c_str(), FUid, FGid);
    ::chmod(file.c_str(), Mode);
}

void TRealFtpServer::PutLink(const std::string& Path, const std::string& Target) {
    const std::filesystem::path link = Under(Path);
    std::filesystem::create_directories(link.parent_path());
    std::error_code ec;
    // An existing name would make create_symlink fail, so it goes first. Target is stored as
    // given, not mapped through Under: a relative one counts from the link's folder, an absolute
    // one from the root of whoever follows it. The lchown then changes the link itself, not what
    // it points to.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(Target, link, ec);
    ::lchown(link.c_str(), FUid, FGid);
}

void TRealFtpServer::PutHardLink(const std::string& Path, const std::string& Existing) {
    const std::filesystem::path name = Under(Path);
    std::filesystem::create_directories(name.parent_path());
    std::error_code ec;
    std::filesystem::remove(name, ec);
    // Here both names are server paths, and Existing must already be there. The two names share
    // one file, so owner and mode are those of Existing and need no setting.
    std::filesystem::create_hard_link(Under(Existing), name, ec);
}

std::string TRealFtpServer::File(const std::string& Path) const {
    // Reading follows a symbolic link to its target, while Mode and IsLink look at the link
    // itself.
    return ReadAll(Under(Path));
}

int TRealFtpServer::Mode(const std::string& Path) const {
    struct stat st {};
    if (::lstat(Under(Path).c_str(), &st) != 0) return -1;
    // Drops the file type and keeps the permissions with the set-id and sticky bits: 0100644 gives
    // 0644.
    return int(st.st_mode & 07777);
}

bool TRealFtpServer::IsLink(const std::string& Path) const {
    struct stat st {};
    return ::lstat(Under(Path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> TRealFtpServer::Names(const std::string& Folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec a folder that cannot be opened yields no entries instead of an exception, so it
    // looks the same as an empty one. The iterator leaves out "." and "..".
    for (const auto& e : std::filesystem::directory_iterator(Under(Folder), ec))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorting by bytes gives tests a fixed order, with "B" before
    // "a".
    std::sort(names.begin(), names.end());
    return names;
}
