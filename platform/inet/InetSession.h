#pragma once
// Internet transfers in the shape the transfer threads were written against
// (open a URL or post a form, query the answer's headers, read the body in
// blocks; connect to an FTP server once and write files in blocks), built on
// libcurl. Each object drives its own curl multi handle, so reads and writes
// are pulled by the caller in blocks while curl does the protocol work.
//
// Errors never raise: LastError() is the raw CURLcode (0 = none) and
// LastErrorText() curl's text for it; the base library maps codes to the
// WinInet numbers its callers expect.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TInetOptions {
    std::string Agent = "Tervani Software";
    int ConnectTimeout = 15000;   // ms
    int ReceiveTimeout = 120000;  // ms without a byte arriving
    int SendTimeout = 30000;      // ms without a byte leaving
    // Proxy login used only when a proxy is in use (never sent to the server).
    std::string ProxyUser, ProxyPass;
    // Extra trust anchors for https and FTP over TLS (PEM); the system store
    // is always used.
    std::string CAFile;
    // For "ftp://": ask the server for explicit TLS (AUTH TLS, then PBSZ 0
    // and PROT P, so that the login and the files travel encrypted) and check
    // its certificate; a server that offers none fails the connection with
    // CURLE_USE_SSL_FAILED before the login is sent.
    bool FtpRequireTLS = false;
    // For FTP over TLS: the SHA-256 fingerprint (hex, ":" optional) of the
    // one server certificate the user chose to trust for this host although
    // the system does not vouch for it. Set, it is the only check: any other
    // certificate is refused, whoever signed it.
    std::string FtpPinnedSHA256;
    // With TLS asked for: only the login is encrypted (PROT C), and the
    // files travel in the clear, for a server that takes the login over
    // TLS but refuses to encrypt data connections. The login never goes
    // unencrypted.
    bool FtpClearData = false;
};

// "AB:CD:..." for a fingerprint in any hex form; empty when it is none.
std::string InetNormalFingerprint(const std::string& text);

// The proxy configuration in effect, in the system's terms: a named proxy
// list ("http=host:port https=host:port") and its bypass list, taken from
// the http_proxy, https_proxy (or HTTP_PROXY, HTTPS_PROXY) and no_proxy
// variables. Empty lists mean direct access.
struct TInetProxyInfo {
    bool Named = false;
    std::string ProxyList;
    std::string Bypass;
};
TInetProxyInfo InetGetProxyInfo();

// True when this system's libcurl sends an active-mode (PORT) data
// connection unencrypted although TLS was asked for: FTP over TLS must then
// go passive.
bool InetFtpActiveTlsBroken();

// Resolves Relative against Base like a browser; false when either cannot
// be parsed as a URL.
bool InetCombineUrl(const std::string& base, const std::string& relative, std::string& result);

class TInetHttpRequest {
public:
    explicit TInetHttpRequest(const TInetOptions& options);
    ~TInetHttpRequest();
    TInetHttpRequest(const TInetHttpRequest&) = delete;
    TInetHttpRequest& operator=(const TInetHttpRequest&) = delete;

    // A GET of the URL, or a POST of Body when SetPost was called. Redirects
    // are followed (up to 10, to http and https only; a login is not carried
    // to another host). Lines with CR or LF are refused by AddHeader.
    void SetUrl(const std::string& url) { FUrl = url; }
    void SetPost(const std::string& contentType, const std::string& body);
    bool AddHeader(const std::string& line);
    void SetServerLogin(const std::string& user, const std::string& pass);

    // Sends the request and waits for the final answer's headers.
    bool Send();
    int StatusCode() const { return FStatus; }  // -1 when there is none
    const std::string& RawHeaders() const { return FHeaders; }
    // Values of all lines of that header (case-insensitive), joined by ", ".
    std::string HeaderValue(const std::string& name) const;
    int64_t ContentLength() const;  // -1 when not announced
    std::string EffectiveUrl() const;

    // Up to size bytes of the body; true with read 0 at its end, false on a
    // failure (also when the connection ended before the announced length).
    bool Read(void* buffer, size_t size, size_t& read);

    // Receives body bytes where curl holds them, in one or more pieces.
    // Returning false stops the transfer: ReadInto then fails with
    // CURLE_WRITE_ERROR, and read counts only the pieces taken before.
    using TSink = std::function<bool(const char* data, size_t size)>;
    // As Read, but hands up to max bytes to sink instead of copying them
    // into a buffer, so a large body passes to its destination without
    // being copied on the way. Waits only while no byte has arrived.
    bool ReadInto(const TSink& sink, size_t max, size_t& read);

    // From any thread: the running Send or Read fails with CURLE_ABORTED_BY_CALLBACK.
    void Abort();

    int LastError() const { return FError; }
    std::string LastErrorText() const;

private:
    static size_t OnHeader(char* p, size_t sz, size_t n, void* self);
    static size_t OnData(char* p, size_t sz, size_t n, void* self);
    bool Drive(bool untilData);
    bool Start();
    bool StopAfterRefusal();

    TInetOptions FOptions;
    void* FEasy = nullptr;
    void* FMulti = nullptr;
    void* FHeaderList = nullptr;
    std::string FUrl, FBody, FContentType;
    bool FPost = false;
    std::string FUser, FPass;
    bool FUseLogin = false;
    std::string FHeaders;
    int FStatus = -1;
    bool FHeadersDone = false;
    bool FDone = false;
    bool FPaused = false;
    bool FStarted = false;
    int FError = 0;
    std::string FIn;  // bytes that arrived while nobody read
    size_t FInPos = 0;
    // The running ReadInto: its sink, how much more it takes, how much it took.
    const TSink* FSink = nullptr;
    size_t FSinkLeft = 0, FSinkRead = 0;
    bool FSinkFailed = false;
    std::atomic<bool> FAbort{false};
    char FErrBuf[256] = {0};
};

class TInetFtpFile;

// What an upload did to the server beyond the bytes sent.
struct TInetFtpUploadReport {
    // Permission bits of the file the upload replaced (-1: none there, or
    // the server tells none), and of the new one in its place.
    int ModeBefore = -1, ModeAfter = -1;
    // The bits differed after the rename and SITE CHMOD set them again.
    bool ModeRestored = false;
    // The transfer succeeded but the server refused the rename: the file
    // at the path is as it was.
    bool RenameRefused = false;
    // Why the bits could not be set again: the server's reply to SITE CHMOD.
    std::string ModeResponse;
    // A temporary file the server refused to delete (its path as the
    // server names it); empty when none is left.
    std::string TempLeft;
    // The file was there but no way of asking (MLST, STAT, LIST) told its
    // permission bits: nothing could be set back; ModeAfter holds the new
    // file's bits where the server tells them.
    bool ModeUnknown = false;
    // The published file is a symbolic link: nothing was sent, since a
    // rename would replace the link by a plain file. Writing in place
    // writes through it.
    bool PublishedIsLink = false;
    // The server refused to store the file under its temporary name (many
    // refuse names beginning with a dot): nothing was stored.
    bool TempNameRefused = false;
    // Active mode over TLS, which this system's libcurl cannot encrypt on
    // the data connection: nothing was sent (passive mode works).
    bool ActiveTlsUnsupported = false;
    // The server holds StoredSize bytes of the SentSize sent (-1: not
    // checked, or untold). After a rename refused for it, the published file
    // was kept; after an upload in place (InPlace) that failed, was stored
    // short or was closed after Abort, it is what the published file now
    // holds.
    int64_t StoredSize = -1, SentSize = -1;
    // The upload wrote straight into the published file.
    bool InPlace = false;
    // After an upload in place failed: the server removed the published file.
    bool PublishedRemoved = false;
    // After an upload in place failed or was cancelled: the server could not
    // be asked what the published file holds (no connection, or no answer
    // within the few seconds a stopped upload may take); StoredSize is -1.
    bool ServerUnreached = false;
    // The published file has this many names (hard links), more than one:
    // nothing was sent, since a rename would give the new file to this name
    // only and the others would keep the old content. Writing in place
    // writes it for every name.
    int PublishedNames = 0;
    // The server took the login over TLS, then refused to encrypt the data
    // connections (its reply says how): nothing was stored.
    bool DataTLSRefused = false;
};

// One FTP login whose connection is kept for the files written
// through it while the object lives.
class TInetFtpSession {
public:
    // scheme is "ftp" or "ftps".
    TInetFtpSession(const TInetOptions& options, const std::string& scheme, const std::string& host,
                    int port, const std::string& user, const std::string& pass, bool passive);
    ~TInetFtpSession();
    TInetFtpSession(const TInetFtpSession&) = delete;
    TInetFtpSession& operator=(const TInetFtpSession&) = delete;

    // Logs in, so that a wrong login or host fails here as it did on the
    // platform.
    bool Connect();
    // Opens the remote file at path for writing (binary). nullptr on failure.
    // path is in URL form: "%XX" stands for a byte, and every other
    // character (a "#" or "?" among them) is part of the name, since an FTP
    // address has neither query nor fragment.
    //
    // The bytes go to a temporary name beside it (".name.<tag>.part"), which
    // is renamed over path (RNFR, RNTO) only after the server confirmed the
    // whole transfer: a failed or cancelled upload leaves the file already
    // at path as it was, and its temporary file is deleted where the server
    // still answers (else Report().TempLeft names it). A file put in place
    // by a rename takes the server's umask, so the permission bits of the
    // file it replaces are read first (MLST, else STAT, else LIST) and set
    // again on the new one (SITE CHMOD); Report() says how that went. The
    // rename waits until the server holds as many bytes as were sent. A
    // published file that is a symbolic link is never replaced: OpenFile
    // fails with Report().PublishedIsLink, nothing sent.
    //
    // inPlace writes straight into path (STOR) instead, for a server that
    // refuses renames or temporary names, or through a link: the file keeps
    // its permissions (a link stays a link), but a failed upload leaves it
    // cut.
    std::unique_ptr<TInetFtpFile> OpenFile(const std::string& path, bool inPlace = false);

    int LastError() const { return FError; }
    // Every line of the server's last reply (a multi-line one whole),
    // joined by CR LF.
    std::string LastResponse() const { return FLastResponse; }
    // What the last file opened did besides its bytes (see OpenFile); kept
    // after the file is gone.
    const TInetFtpUploadReport& LastUploadReport() const { return FReport; }
    // After Connect failed for want of TLS: true when the server took the
    // login encrypted (AUTH TLS, or "ftps") and refused to encrypt the data
    // connections (PBSZ or PROT P), false when it offered no TLS at all.
    bool LoginWasEncrypted() const { return FLoginEncrypted; }
    // What curl said of the last failure (for a refused certificate, why).
    std::string LastErrorText() const { return FLastErrorText; }
    // The SHA-256 fingerprint ("AB:CD:...") of the certificate the server
    // showed in the last TLS handshake; empty before one.
    std::string LastCertificateSHA256() const;

    // What the TLS check of a connection reads and records.
    struct TCertCheck {
        std::string Pinned;  // normal form, or empty
        std::string Seen;
    };

    // Collects a server's reply lines as they arrive, keeping the last
    // reply whole: "ddd-" opens a multi-line one that "ddd " closes.
    struct TReplyLines {
        std::string Text;
        bool Open = false;
        void Add(const std::string& line);
    };

private:
    friend class TInetFtpFile;
    void* NewEasy(const std::string& url);
    std::string BaseUrl() const;
    // Sends commands, in order, in the folder at dirUrl over the kept
    // connection; stops at the first the server refuses. True when all
    // succeeded; reply gets the last reply whole.
    bool Command(const std::string& dirUrl, const std::vector<std::string>& commands,
                 std::string& reply);
    // Deletes name in the folder at dirUrl; false when it stays there.
    bool Delete(const std::string& dirUrl, const std::string& name);

public:
    // What the server tells of a name in a folder.
    struct TRemoteEntry {
        enum { Unknown, Missing, There } State = Unknown;
        int Mode = -1;  // the file's permission bits; -1 when untold
        bool Link = false;
        int Names = -1;     // how many names (hard links) the file has; -1 when untold
        int64_t Size = -1;  // in bytes; -1 when untold
    };
    // The entry of a listing (LIST, or STAT of a file) whose name is name.
    static TRemoteEntry EntryFromListing(const std::string& text, const std::string& name);

private:
    // The name in the folder at dirUrl, asked by MLST, then STAT, then
    // LIST: each way that leaves the permission bits or the count of names
    // untold falls through to the next. A link's own bits are never taken.
    TRemoteEntry Entry(const std::string& dirUrl, const std::string& name);
    // The folder's listing (LIST); ok false when it failed.
    std::string List(const std::string& dirUrl, bool& ok);
    // The size of name in bytes (SIZE, else MLST, STAT or LIST), -1 when
    // untold.
    int64_t SizeOf(const std::string& dirUrl, const std::string& name);
    // From now on the questions share Ms milliseconds as a whole, each
    // with what is left: the user waits for them after a stopped upload.
    void AskWithin(int Ms);
    // Gives the question run by e what is left of that time; false (the
    // question unanswered) when nothing is left.
    bool WithinAskTime(void* e);

    TInetOptions FOptions;
    std::string FScheme, FHost, FUser, FPass;
    int FPort;
    bool FPassive;
    void* FMulti = nullptr;
    // The TLS sessions every handle of this session resumes (a CURLSH).
    void* FShare = nullptr;
    std::mutex FShareLock;
    int FError = 0;
    std::string FLastResponse, FLastErrorText;
    TReplyLines FReplies;
    bool FLoginEncrypted = false;
    TCertCheck FCertCheck;
    TInetFtpUploadReport FReport;
    // The end of the time the questions share (AskWithin); the greatest
    // time point while each has only its own time-outs.
    std::chrono::steady_clock::time_point FAskUntil = std::chrono::steady_clock::time_point::max();
    // A question since AskWithin went without the server's answer.
    bool FUnanswered = false;
    // The running upload's data connection (-1: none), and whether curl let
    // go of it: it is then held open here until the upload is released.
    int FDataSocket = -1;
    bool FDataHeld = false;
};

class TInetFtpFile {
public:
    ~TInetFtpFile();
    TInetFtpFile(const TInetFtpFile&) = delete;
    TInetFtpFile& operator=(const TInetFtpFile&) = delete;
    // Writes size bytes (all of them, or false with LastError set).
    bool Write(const void* buffer, size_t size, size_t& written);
    // Finishes the file; false when the server's final reply is an error.
    bool Close();
    // Stops the transfer at once (from any thread), also while curl waits
    // for the server's final reply; a Close after it fails a file whose
    // transfer had not ended. What the system still held to send of it never
    // reaches the server (in active mode, once the last byte went to the
    // system, it still may).
    void Abort();
    int LastError() const { return FError; }
    std::string LastErrorText() const;
    const TInetFtpUploadReport& Report() const { return FSession.FReport; }

private:
    friend class TInetFtpSession;
    explicit TInetFtpFile(TInetFtpSession& session);
    static size_t OnRead(char* p, size_t sz, size_t n, void* self);
    static size_t OnHeader(char* p, size_t sz, size_t n, void* self);
    bool DriveUntil(bool untilDrained);

    // After a failure: the temporary file goes, once.
    void RemoveTemporary();
    // Lets go of the finished transfer, so its connection serves commands.
    void Release();
    // After the rename: the replaced file's permission bits on the new one.
    void RestoreMode();

    TInetFtpSession& FSession;
    void* FEasy = nullptr;
    std::string FDirUrl;
    std::string FDirPath, FTempName, FName;  // as the server knows them (decoded)
    bool FTempRemoved = false;
    uint64_t FSent = 0;  // bytes curl took for the server
    std::string FOut;
    size_t FOutPos = 0;
    bool FEof = false;
    bool FEofGiven = false;  // curl was told the file ends
    bool FDone = false;
    bool FPaused = false;
    bool FClosed = false;
    int FError = 0;
    std::atomic<bool> FAbort{false};
    char FErrBuf[256] = {0};
};
