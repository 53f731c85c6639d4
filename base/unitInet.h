#pragma once
// File transfers in worker threads: TDownloadThread fetches a URL (a GET,
// or a POST of form fields) into a stream, TUploadThread stores a stream on
// an FTP server. The blocking wrappers start a thread, poll it every 50 ms
// with a cancel flag and a progress callback, and return a transfer result
// code (0 "No error" ... 11 "Aborted"). The unit also keeps the shared proxy
// settings that the HTTP thread uses too, and one FTP session that can stay
// open between uploads.
//
// Steps are traced to the named log "inet.log" (written only when a log of
// that name is registered). Form bodies and logins are never traced.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "base/unitHTTP.h"
#include "platform/inet/InetSession.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ThreadAnnotations.h"
#include "platform/rtl/Threads.h"

// Transfer result codes.
enum : int32_t {
    inetOK = 0,
    inetBadHeader = 1,
    inetAuthorizationRequired = 2,
    inetAccessDenied = 3,
    inetCannotLoad = 4,
    inetCannotSave = 5,
    inetWinInetError = 6,
    inetConnectionFailed = 7,
    inetFileNotFound = 8,
    inetServerError = 9,
    inetServerTimeout = 10,
    inetAborted = 11,
};

// Progress states.
enum : int32_t {
    inetStateInitializing = 0,
    inetStateConnecting = 1,
    inetStateDownloading = 2,
    inetStateUploading = 3,
    inetStateDisconnecting = 4,
    inetStateFinished = 5,
    inetStateTick = 6,
};

// Done and Total in bytes (Total -1 when unknown), State as above. Runs on
// the thread that called the wrapper.
using TInetProgress = std::function<void(int64_t Done, int64_t Total, int32_t State)>;

// The login dialog of a transfer answered 401 (server) or 407 (proxy):
// true means "try again with User and Password". The desktop program sets
// it; without one a login request ends the transfer with code 2.
using TInetLoginDialog = std::function<bool(int32_t Status, const std::string& URL,
                                            std::string& User, std::string& Password)>;
void SetInetLoginDialog(TInetLoginDialog Dialog);

// The agent name of every transfer ("Tervani Software" until replaced).
std::string InetAgentName();
void SetInetAgentName(const std::string& Name);

int32_t InetDownloadToStream(std::string& URL, TStream* Dest, std::atomic<bool>& Cancel,
                             const TInetProgress& Progress, bool Passive, const TStrings* PostData,
                             bool StripCR);
// Downloads into a temporary file beside FileName and puts it in place only
// when the transfer succeeded, so a failed download never harms a good copy.
int32_t InetDownloadToFile(std::string& URL, const std::string& FileName, std::atomic<bool>& Cancel,
                           const TInetProgress& Progress, bool Passive, const TStrings* PostData,
                           bool StripCR);
// How an "ftp://" upload treats its login and file. TLS asks the server for
// explicit TLS (AUTH TLS, then PBSZ 0 and PROT P) and checks its certificate
// against the system's store: a server that offers no TLS fails the upload
// with GetInetLastErrorCode() = winInetTLSNotOffered, and a refused
// certificate with its reason as GetInternetLastResponse(), both before the
// login is sent. Plain sends login and file unencrypted, except to a host
// whose certificate the user trusted (SetInetFTPCertificatePin): that one
// fails with winInetTLSNotOffered before connecting. ("ftps://" is TLS
// from the first byte either way.)
//
// The path of an "ftp://" URL is everything after the host: "%XX" stands
// for a byte, and a "#" or "?" is part of the name (FTP addresses have
// neither query nor fragment).
//
// A server that takes the login over TLS but refuses to encrypt the data
// connections (PBSZ or PROT P refused) fails a TLS upload with its reply
// and GetInetLastUploadReport().DataTLSRefused. TLSLoginOnly then keeps the
// login encrypted and sends the file in the clear (PROT C); Plain is never
// the answer to such a host.
//
// "ftps://" without a port goes to 990.
//
// A cancel during the login sends nothing. One after an upload in place
// (SetInetFTPWriteInPlace) opened the published file leaves what that file
// now holds in GetInetLastUploadReport(), as a failure does; one that came
// after the server took the whole file changes nothing: the result is 0.
enum class TInetFTPSecurity { TLS, Plain, TLSLoginOnly };

int32_t InetUploadFile(const std::string& URL, const std::string& FileName, const std::string& User,
                       const std::string& Password, std::atomic<bool>& Cancel,
                       const TInetProgress& Progress, bool Passive, bool KeepSession,
                       TInetFTPSecurity Security);
int32_t InetUploadStream(const std::string& URL, TStream* Source, const std::string& User,
                         const std::string& Password, std::atomic<bool>& Cancel,
                         const TInetProgress& Progress, bool Passive, bool KeepSession,
                         TInetFTPSecurity Security);
// Extra trust anchors (a PEM file) for the certificates of FTP servers,
// beside the system's store; empty for none.
void SetInetFTPTrustedCAFile(const std::string& PemFile);
// The certificate (its SHA-256 fingerprint, "AB:CD:...") the user chose to
// trust for an FTP host although the system does not vouch for it; from
// then on the uploads to Host accept that certificate and refuse any other.
// An empty fingerprint forgets the host's.
void SetInetFTPCertificatePin(const std::string& Host, const std::string& SHA256);
// The fingerprint of the certificate whose refusal failed the last upload
// (empty when the failure was none of a certificate).
std::string GetInetLastFTPCertificate();
// True when the last upload failed after the login succeeded: on the data
// connection or the file itself.
bool InetLastUploadFailedAfterLogin();
// What the last upload did beyond its bytes: the permission bits of the
// file it replaced and of the new one, a refused rename, a temporary file
// the server kept (see TInetFtpSession::OpenFile).
TInetFtpUploadReport GetInetLastUploadReport();
// For a server that refuses renames, the user may let uploads to Host
// write straight into the published file (it keeps its permissions, but a
// failed upload leaves it cut); false goes back to the temporary file and
// rename. Kept per host until changed.
void SetInetFTPWriteInPlace(const std::string& Host, bool InPlace);
// Closes the FTP session kept between uploads.
void InetCloseHandles();
// True while an FTP session is kept (for diagnostics and tests).
bool InetHasCachedSession();

struct TInetProxySettings {
    std::string Host, Port, User, Password;
    THTTPAuthorizationFunc OnProxyAuthorization;
    THTTPAuthorizationFunc OnProxyAuthorizationFunc;
};
void SetInetProxySettings(const std::string& Host, const std::string& User, const std::string& Port,
                          const std::string& Password, THTTPAuthorizationFunc OnProxyAuthorization,
                          THTTPAuthorizationFunc OnProxyAuthorizationFunc);
TInetProxySettings GetInetProxySettings();

// The system's HTTP proxy (from http_proxy / https_proxy); empty when none.
void GetSystemHTTPProxy(std::string& Host, std::string& Port);
// The http entry of a named proxy list ("http=h:p https=..." or "h:p").
void GetHTTPProxyFromList(const std::string& List, std::string& Host, std::string& Port);

// URL as the transfer windows show it: masked as MaskAddressForLog masks
// an address for a log, and the user's name replaced by "***" too.
std::string InetMaskURL(const std::string& URL);

std::string InetEncodeBase64(const std::string& Text);
// Peers may leave out the padding: a last group without "=" still counts.
std::string InetDecodeBase64(const std::string& Text);

// The last upload failure: the error code (a WinInet code) and the server's
// last response text (for a failed TLS handshake, the reason instead).
int32_t GetInetLastErrorCode();
// How long an FTP control connection waits for a byte (120000 ms at start).
void SetInetFTPReceiveTimeout(int32_t Ms);
std::string GetInternetLastResponse();

// Shared by both transfer threads: the figures, the result, and the
// progress events that the waiting caller hands to its callback.
class TInetTransferThread : public TThread {
public:
    ~TInetTransferThread() override;
    int32_t Result() const { return FResult.load(); }
    int32_t LastError() const { return FLastError.load(); }
    int64_t DoneBytes() const { return FDone.load(); }
    int64_t TotalBytes() const { return FTotal.load(); }
    // Waits up to TimeoutMs for the end of Execute; true when it has ended.
    bool WaitEnded(int32_t TimeoutMs);
    // Stops the transfer at once (from the waiting thread).
    void Cancel();
    // Hands queued progress events to Progress on the calling thread.
    void DeliverProgress(const TInetProgress& Progress);

protected:
    explicit TInetTransferThread(std::atomic<bool>& CancelFlag);
    void Report(int32_t State);
    void Finish();
    bool Cancelled() const { return FCancelFlag.load() || Terminated(); }
    virtual void AbortIO() REQUIRES(FIOLock) = 0;

    std::atomic<bool>& FCancelFlag;
    std::atomic<int32_t> FResult{inetConnectionFailed};
    std::atomic<int32_t> FLastError{0};
    std::atomic<int64_t> FDone{0}, FTotal{-1};
    TMutex FIOLock;  // guards the I/O object that AbortIO reaches

private:
    struct TEvent {
        int64_t Done, Total;
        int32_t State;
    };
    std::mutex FLock;
    std::condition_variable FEnded;
    bool FIsEnded = false;
    std::deque<TEvent> FEvents;
};

class TInetHttpRequest;
class TInetFtpFile;

class TDownloadThread : public TInetTransferThread {
public:
    TDownloadThread(const std::string& URL, TStream* Dest, std::atomic<bool>& CancelFlag,
                    bool Passive, const TStrings* PostData, bool StripCR);
    ~TDownloadThread() override;
    std::string FinalURL() const;

protected:
    void Execute() override;
    void AbortIO() override REQUIRES(FIOLock);

private:
    struct TServerLogin {
        std::string User, Password;
        bool Use = false;
    };
    void SetRequest(TInetHttpRequest* Request) EXCLUDES(FIOLock);
    bool AskLogin(int32_t Status, const std::string& URL, TServerLogin& Login);
    int32_t ReceiveBody(TInetHttpRequest& Request, std::string& URL);

    mutable TMutex FURLLock;
    std::string FURL GUARDED_BY(FURLLock);  // the address asked for, then the one answered
    TStream* FDest;  // not owned; the caller keeps it until the thread is joined
    bool FPassive;
    bool FHasPost;
    std::string FPostBody;
    TInetHttpRequest* FRequest GUARDED_BY(FIOLock) = nullptr;  // the running request
};

class TUploadThread : public TInetTransferThread {
public:
    TUploadThread(const std::string& URL, TStream* Source, const std::string& User,
                  const std::string& Password, std::atomic<bool>& CancelFlag, bool Passive,
                  bool KeepSession, TInetFTPSecurity Security);
    ~TUploadThread() override;

protected:
    void Execute() override;
    void AbortIO() override REQUIRES(FIOLock);

private:
    void SetFile(TInetFtpFile* File) EXCLUDES(FIOLock);

    std::string FURL, FUser, FPassword;
    TStream* FSource;  // not owned
    bool FPassive, FKeepSession;
    TInetFTPSecurity FSecurity;
    TInetFtpFile* FFile GUARDED_BY(FIOLock) = nullptr;
};
