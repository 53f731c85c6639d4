#pragma once
// Minimal FTP server on 127.0.0.1 for tests: one login, passive data
// connections (EPSV and PASV), STOR into memory, RNFR/RNTO and DELE. Like a
// real server, STOR empties the file at once and fills it as bytes arrive.
// The reply to the end of a transfer can be set, to test a server that
// refuses the file after taking its bytes; a transfer can be dropped or
// stalled after some bytes, and any reply held by the test; an active data
// connection (PORT, EPRT) always fails, as one does through a firewall.
// Given a certificate it offers explicit TLS (AUTH TLS, PBSZ, PROT P:
// control and data connections encrypted); without one it refuses AUTH as a
// plain server does.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackAcceptor.h"

struct TlsTestCert;

class FakeFtpServer {
public:
    // Cert, when given, must outlive the server.
    FakeFtpServer(std::string user, std::string pass, TlsTestCert* cert = nullptr);
    ~FakeFtpServer();
    int Port() const { return FAcceptor.Port(); }
    int Logins() const { return FLogins.load(); }
    int ControlConnections() const { return FAcceptor.Connections(); }
    std::string File(const std::string& path) const;  // stored bytes, by full path
    void PutFile(const std::string& path, const std::string& data, int mode = 0644);
    // A symbolic link at path to target (as the link holds it).
    void PutLink(const std::string& path, const std::string& target);
    int Mode(const std::string& path) const;  // -1 when there is no such file
    bool IsLink(const std::string& path) const;
    std::map<std::string, std::string> Files() const;
    // The names of files and links in folder ("/pub"), sorted.
    std::vector<std::string> Names(const std::string& folder) const;
    std::string FinalReply = "226 Transfer complete";
    // The data connection closes after this many bytes of a STOR ("426").
    size_t DropDataAfter = static_cast<size_t>(-1);
    // After this many bytes of a STOR the server reads no more of it (the
    // file keeps exactly those) and answers nothing until the client closes
    // its control connection, as a server whose disk hangs.
    size_t StallDataAfter = static_cast<size_t>(-1);
    int Stalls() const { return FStalls.load(); }  // STORs stalled so far
    // As vsftpd behind a slow network: a stalled STOR goes on once the
    // client leaves (closes its control connection, or resets or ends the
    // data connection). What had reached the server by then is written at
    // once; what was still on its way only after a SIZE has been answered,
    // until the data connection ends. Plain data connections only.
    bool LateQueuedBytes = false;
    int StoresEnded() const { return FStoresEnded.load(); }
    // The host's network is gone: nothing more is answered, neither a new
    // connection (never greeted) nor a command on an open one, until the
    // client gives up.
    std::atomic<bool> Unreachable{false};
    // The client's waits for such an answer: all of them, and those it
    // still waits in right now.
    int UnansweredWaits() const { return FUnansweredWaits.load(); }
    int UnansweredOpen() const { return FUnansweredOpen.load(); }
    // Only this many bytes of a STOR are kept, though FinalReply confirms it.
    size_t StoreOnly = static_cast<size_t>(-1);
    // Names beginning with a dot refused for STOR ("553 Prohibited file name").
    bool RefuseDotNames = false;
    // MLST and STAT answered (else "500"); the MLST mode fact is written as
    // ModeFact followed by the bits in octal, and left out when it is empty.
    bool AnswerMlst = true, AnswerStat = true, AnswerList = true;
    std::string ModeFact = "UNIX.mode=0";
    // SIZE answered (else "500").
    bool AnswerSize = true;
    // The count of a file's names (hard links) that the listings show, by
    // path (1 when not set); MLST tells it as NamesFact followed by the
    // count, and leaves it out when NamesFact is empty.
    std::map<std::string, int> NameCounts;
    std::string NamesFact;
    // "534" to PBSZ (and then "503" to PROT P), or to PROT P, after the
    // login went over TLS.
    bool RefusePbsz = false, RefuseProtP = false;
    // TLS from the first byte (implicit, as on port 990): no AUTH.
    bool Implicit = false;
    int NewFileMode = 0644;  // of a file STOR creates
    // Runs on the server's thread with each command's word (upper case)
    // before the server answers it: a test may hold the answer there.
    std::function<void(const std::string&)> BeforeCommand;
    std::vector<std::string> Commands() const;  // every command, passwords masked
    // The commands that arrived unencrypted (before AUTH TLS took effect).
    std::vector<std::string> ClearCommands() const;
    // Files stored through an encrypted data connection.
    int EncryptedStores() const { return FEncryptedStores.load(); }

private:
    void Serve(int fd);

    std::string FUser, FPass;
    void* FTls = nullptr;  // SSL_CTX*, or nullptr without a certificate
    std::atomic<int> FLogins{0}, FEncryptedStores{0}, FStalls{0}, FStoresEnded{0},
        FUnansweredWaits{0}, FUnansweredOpen{0};
    // A STOR with LateQueuedBytes: 1 stalled, 2 took what reached it, 3 a
    // SIZE was answered since.
    std::atomic<int> FLate{0};
    mutable std::mutex FLock;
    std::map<std::string, std::string> FFiles;
    std::map<std::string, int> FModes;
    std::map<std::string, std::string> FLinks;
    // A listing line for the name at path, "" when there is none (locked).
    std::string ListingLine(const std::string& path, const std::string& name) const;
    std::vector<std::string> FCommands, FClearCommands;
    // Last: its threads use the members above.
    testsupport::LoopbackAcceptor FAcceptor;
};
