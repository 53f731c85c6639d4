#pragma once
// Real FTP servers for tests: pure-ftpd (installed), vsftpd and ProFTPD
// (unpacked into the build by scripts/ftp-servers, since vsftpd conflicts
// with pure-ftpd as a package), each started as a child process on
// 127.0.0.1 with its own port, configuration, login and folder, and stopped
// (with its session processes) when the object goes. The login's files
// belong to the account "nobody" and live below Root() (the user's "/").
//
// pure-ftpd and ProFTPD log in a user of their own login file; vsftpd,
// which logs its local users in through the system's PAM, takes an
// anonymous login with write rights instead (and so never allows SITE
// CHMOD). Each runs at its own default TLS settings (vsftpd and ProFTPD
// require the data connection to resume the control connection's TLS
// session).
//
// The servers run as root only (they change root into the folder and take
// the account of its files); Available() says why one cannot start, for a
// test to fail with that reason.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

struct TlsTestCert;

enum class TFtpServerKind { PureFtpd, Vsftpd, ProFtpd };

struct TRealFtpSettings {
    // The umask for new files and folders, "file:folder" ("133:022").
    std::string Umask = "133:022";
    bool NoRename = false;  // RNFR/RNTO refused
    bool NoDelete = false;  // DELE refused
    bool NoChmod = false;   // SITE CHMOD refused
    // With a certificate the server offers explicit TLS (AUTH TLS) beside
    // plain logins; without, it offers none.
    TlsTestCert* Certificate = nullptr;
    // pure-ftpd only: "files:megabytes" the user may keep, as its "-n"
    // takes it; empty for none.
    std::string Quota;
    // Names beginning with a dot refused for writing (hosts do it to keep
    // ".htaccess" out).
    bool NoDotNames = false;
    TFtpServerKind Kind = TFtpServerKind::PureFtpd;
};

class TRealFtpServer {
public:
    // Empty when a server of that kind can be started here; else why not.
    static std::string Available(TFtpServerKind Kind = TFtpServerKind::PureFtpd);
    static const char* Name(TFtpServerKind Kind);
    // The login of pure-ftpd and ProFTPD.
    static constexpr const char* DefaultUser = "pub";
    static constexpr const char* DefaultPassword = "pädword'1";

    explicit TRealFtpServer(const TRealFtpSettings& Settings = {});
    ~TRealFtpServer();
    TRealFtpServer(const TRealFtpServer&) = delete;
    TRealFtpServer& operator=(const TRealFtpServer&) = delete;

    // False (with Error() saying why) when the server did not come up.
    bool Running() const { return FPid > 0; }
    const std::string& Error() const { return FError; }
    int Port() const { return FPort; }
    TFtpServerKind Kind() const { return FSettings.Kind; }
    // The login the server takes (vsftpd: "anonymous", any password).
    std::string User() const;
    std::string Password() const;
    // The folder the user sees as "/", ending in '/'.
    const std::string& Root() const { return FRoot; }

    // A file below Root() (Path as the server names it, "/pad/a.xml"),
    // owned by the server's account, with Mode; its folders are made too.
    void PutFile(const std::string& Path, const std::string& Content, mode_t Mode);
    // A symbolic link at Path pointing to Target (as written in the link).
    void PutLink(const std::string& Path, const std::string& Target);
    // A second name (hard link) at Path for the file at Existing.
    void PutHardLink(const std::string& Path, const std::string& Existing);
    // Content of that file (through links); empty when there is none.
    std::string File(const std::string& Path) const;
    // Its permission bits (of the file itself, not through a link), or -1
    // when there is no such file.
    int Mode(const std::string& Path) const;
    // True when Path is a symbolic link.
    bool IsLink(const std::string& Path) const;
    // Names in a folder below Root(), dot files included, sorted.
    std::vector<std::string> Names(const std::string& Folder) const;

    // Stops the server and starts it again with other settings (of the same
    // kind) on the same port and folder (a host that changes what it offers).
    bool Restart(const TRealFtpSettings& Settings);

private:
    bool Start(const TRealFtpSettings& Settings);
    bool WriteConfig(const TRealFtpSettings& Settings, std::vector<std::string>& Argv);
    void Stop();
    std::string Under(const std::string& Path) const;

    testsupport::TTempFolder FFolder{"mvftp"};
    TRealFtpSettings FSettings;
    std::string FRoot, FError;
    int FPort = 0;
    pid_t FPid = -1;
    uid_t FUid = 0;
    gid_t FGid = 0;
};
