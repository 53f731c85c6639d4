#pragma once
// A real FTP server for tests: Debian's pure-ftpd, started as a child
// process on 127.0.0.1 with its own port, login database and folder, and
// stopped (with its session processes) when the object goes. One virtual
// user logs in; its files belong to the account "nobody" and live below
// Root() (the user's "/" on the server).
//
// The server runs as root only (it changes root into the folder and takes
// the account of its files); Available() says why it cannot start, for a
// test to skip with that reason.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

struct TlsTestCert;

struct TPureFtpSettings {
    // The server's umask for files and folders, as its "-U" takes it.
    std::string Umask = "133:022";
    bool NoRename = false;   // RNFR/RNTO refused
    bool NoDelete = false;   // DELE refused
    bool NoChmod = false;    // SITE CHMOD refused
    // With a certificate the server offers explicit TLS (AUTH TLS) beside
    // plain logins; without, it offers none.
    TlsTestCert* Certificate = nullptr;
    // "files:megabytes" the user may keep, as the server's "-n" takes it;
    // empty for none. An upload beyond it fails with a multi-line reply.
    std::string Quota;
};

class TPureFtpServer {
public:
    static constexpr const char* User = "pub";
    static constexpr const char* Password = "pädword'1";

    // Empty when the server can be started here; else why not.
    static std::string Available();

    explicit TPureFtpServer(const TPureFtpSettings& Settings = {});
    ~TPureFtpServer();
    TPureFtpServer(const TPureFtpServer&) = delete;
    TPureFtpServer& operator=(const TPureFtpServer&) = delete;

    // False (with Error() saying why) when the server did not come up.
    bool Running() const { return FPid > 0; }
    const std::string& Error() const { return FError; }
    int Port() const { return FPort; }
    // The folder the user sees as "/", ending in '/'.
    const std::string& Root() const { return FRoot; }

    // A file below Root() (Path as the server names it, "/pad/a.xml"),
    // owned by the server's account, with Mode; its folders are made too.
    void PutFile(const std::string& Path, const std::string& Content, mode_t Mode);
    // Content of that file; empty when there is none.
    std::string File(const std::string& Path) const;
    // Its permission bits, or -1 when there is no such file.
    int Mode(const std::string& Path) const;
    // Names in a folder below Root(), dot files included, sorted.
    std::vector<std::string> Names(const std::string& Folder) const;

    // Stops the server and starts it again with other settings on the same
    // port and folder (a host that changes what it offers).
    bool Restart(const TPureFtpSettings& Settings);

private:
    bool Start(const TPureFtpSettings& Settings);
    void Stop();

    testsupport::TTempFolder FFolder{"mvftp"};
    std::string FRoot, FError;
    int FPort = 0;
    pid_t FPid = -1;
    uid_t FUid = 0;
    gid_t FGid = 0;
};
