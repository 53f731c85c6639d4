#pragma once
// The blocking HTTP/1.0 and 1.1 client of the desktop program (THTTPClient),
// the worker thread that runs it with redirects and login prompts
// (THTTPThread), and the URL routines for redirects and meta refresh tags.
//
// The client runs one request at a time on the calling thread. Only Abort()
// may be called from another thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/unitMemoryStream.h"
#include "platform/net/BlockSocket.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Threads.h"

class TCookiesManager;
class TGZipStream;
class TGUnzipStream;

enum THTTPCompression { httpcNone, httpcGzip };

// The HTTP statuses the clients act on.
inline constexpr int32_t httpStatusOK = 200;
inline constexpr int32_t httpStatusPartialContent = 206;
inline constexpr int32_t httpStatusNoContent = 204;
inline constexpr int32_t httpStatusMovedPermanently = 301;
inline constexpr int32_t httpStatusFound = 302;
inline constexpr int32_t httpStatusNotModified = 304;
inline constexpr int32_t httpStatusTemporaryRedirect = 307;
inline constexpr int32_t httpStatusUnauthorized = 401;
inline constexpr int32_t httpStatusProxyAuthRequired = 407;

// THTTPClient::ResultCode values that are no HTTP status.
inline constexpr int32_t httpResultCancelled = 2;     // Abort() met the request
inline constexpr int32_t httpResultGzipFailed = 100;  // the body could not be packed or unpacked

class THTTPClient;
// Pieces of the body when the caller keeps it itself: the client, the
// status, the offset of the piece within the resource, the bytes.
using THTTPSaveDataEvent = std::function<void(THTTPClient* Sender, int32_t HTTPCode,
                                              int64_t RangeStart, const void* Data, int32_t Size)>;

class THTTPClient {
public:
    // Sizes of Document; a MaxCapacity below 0 means no limit.
    THTTPClient(int64_t InitialCapacity = 0, int64_t MaxCapacity = -1, int64_t GrowBy = 4096);
    ~THTTPClient();
    THTTPClient(const THTTPClient&) = delete;
    THTTPClient& operator=(const THTTPClient&) = delete;

    // One request. True when a response was read, whatever its status
    // (ResultCode tells it); False on a network failure (see SockLastError),
    // on a request that cannot be sent safely (CR or LF in the URL or in a
    // header line), or with ResultCode httpResultGzipFailed on a gzip failure.
    bool HTTPMethod(const std::string& Method, const std::string& URL);
    // From any thread: the running request (or, when none runs, the next
    // one) fails with ResultCode httpResultCancelled, "Cancelled".
    void Abort();
    void Clear(bool ClearCookies);
    void CloseConnection();

    // --- settings of the socket client ---
    std::string TargetHost, TargetPort;  // set by each request to what was connected
    std::string IPInterface = "0.0.0.0";
    int32_t Timeout = 90000;  // ms for each socket read
    std::string UserName, Password;

    TTCPBlockSocket* Sock() { return FSock.get(); }
    // The socket's last failure as a WinSock code (0 when none).
    int32_t SockLastError() const;

    const std::string& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& v) { FProxyHost = v; }
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v) { FProxyPort = v; }
    const std::string& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const std::string& v) { FProxyUser = v; }
    const std::string& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const std::string& v) { FProxyPass = v; }
    bool KeepAlive() const { return FKeepAlive; }
    void SetKeepAlive(bool v) { FKeepAlive = v; }
    const std::string& Protocol() const { return FProtocol; }
    void SetProtocol(const std::string& v) { FProtocol = v; }
    const std::string& MimeType() const { return FMimeType; }
    void SetMimeType(const std::string& v) { FMimeType = v; }
    const std::string& UserAgent() const { return FUserAgent; }
    void SetUserAgent(const std::string& v) { FUserAgent = v; }
    THTTPCompression Compression() const { return FCompression; }
    void SetCompression(THTTPCompression v);
    THTTPCompression AcceptCompression() const { return FAcceptCompression; }
    void SetAcceptCompression(THTTPCompression v) { FAcceptCompression = v; }
    bool DirectCompression() const { return FDirectCompression; }
    void SetDirectCompression(bool v) { FDirectCompression = v; }
    bool DirectDecompression() const { return FDirectDecompression; }
    void SetDirectDecompression(bool v) { FDirectDecompression = v; }
    bool HashPassword() const { return FHashPassword; }
    void SetHashPassword(bool v) { FHashPassword = v; }
    bool Status100() const { return FStatus100; }
    void SetStatus100(bool v) { FStatus100 = v; }

    TStringList& Cookies() { return FCookies; }
    TStringList& Headers() { return FHeaders; }
    TMemoryStream* Document() { return FDocument.get(); }
    // Where the caller writes the body: Document, or with gzip compression
    // and DirectCompression a gzip stream over it (finished by HTTPMethod).
    TStream* PostData();
    // Where the caller reads the body: Document, or the gunzip stream kept
    // for a direct decompression.
    TStream* Response();

    int64_t RealSize() const { return FRealSize; }
    int64_t UploadSize() const { return FUploadSize; }
    int64_t DownloadSize() const { return FDownloadSize; }
    bool MaxSizeExceeded() const { return FMaxSizeExceeded; }
    int32_t MaxSendBandwidth() const { return FSock->MaxSendBandwidth; }
    void SetMaxSendBandwidth(int32_t v) { FSock->MaxSendBandwidth = v; }
    int32_t MaxRecvBandwidth() const { return FSock->MaxRecvBandwidth; }
    void SetMaxRecvBandwidth(int32_t v) { FSock->MaxRecvBandwidth = v; }
    int64_t RangeStart() const { return FRangeStart; }
    void SetRangeStart(int64_t v) { FRangeStart = v; }
    int64_t RangeEnd() const { return FRangeEnd; }
    void SetRangeEnd(int64_t v) { FRangeEnd = v; }
    int32_t ResultCode() const { return FResultCode.load(); }
    const std::string& ResultString() const { return FResultString; }
    const std::string& LastHost() const { return FLastHost; }
    // The realm of the response's Basic challenge (server or proxy).
    std::string Realm() const;
    // The trimmed value of the response's Location line.
    std::string GetLocation() const;
    THTTPSaveDataEvent OnSaveData;
    TCookiesManager* CookiesManager() const { return FCookiesManager; }
    // Not owned: the jar must outlive its use by this client.
    void SetCookiesManager(TCookiesManager* v) { FCookiesManager = v; }

    // One request line sent after the caller's lines ("" for none).
    void SetExtraHeader(const std::string& v) { FExtraHeader = v; }
    const std::string& ExtraHeader() const { return FExtraHeader; }

    // Limits on what a server may send before the client gives up.
    static constexpr int MaxHeaderLines = 1000;

private:
    friend class THTTPThread;
    // How the response's body is framed.
    enum TTransferMode { tmUntilClose, tmBySize, tmChunked };
    struct TRequest;
    bool DoHTTPMethod(const std::string& Method, const std::string& URL);
    bool Prepare(TRequest& r);
    bool BuildHead(TRequest& r);
    bool SendHead(TRequest& r);
    bool AwaitContinue(TRequest& r);
    bool SendBody(const TRequest& r);
    bool ReadStatusAndHeaders(TRequest& r);
    bool ReadBody(const TRequest& r);
    bool FinishResponse(const TRequest& r);
    void ClearAbort();
    bool ReadUntilClose();
    bool ReadBySize(int64_t Size);
    bool ReadChunked();
    bool ReadInto(int64_t Size);
    void SaveData(const void* Data, int64_t Size);
    void FlushSaveBuffer();
    void ParseCookies();
    void FreeGzipStreams();
    bool Gunzip();
    bool Fail(bool closeConn);
    bool ConnectTo(const std::string& prot, const std::string& host, const std::string& port);

    std::unique_ptr<TTCPBlockSocket> FSock;
    std::string FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    bool FKeepAlive = true;
    std::string FProtocol = "1.0";
    std::string FMimeType = "text/html";
    std::string FUserAgent = "Mozilla/4.0 (compatible)";
    THTTPCompression FCompression = httpcNone;
    THTTPCompression FAcceptCompression = httpcNone;
    bool FDirectCompression = false;
    bool FDirectDecompression = false;
    bool FHashPassword = false;
    bool FStatus100 = false;
    TStringList FCookies;
    TStringList FHeaders;
    std::unique_ptr<TMemoryStream> FDocument;
    std::unique_ptr<TGZipStream> FGZip;
    std::unique_ptr<TGUnzipStream> FGUnzip;
    int64_t FRealSize = -1;
    int64_t FUploadSize = 0;
    int64_t FDownloadSize = 0;
    bool FMaxSizeExceeded = false;
    int64_t FRangeStart = 0, FRangeEnd = 0;
    std::atomic<int32_t> FResultCode{-1};
    std::string FResultString;
    std::string FLastHost;
    TCookiesManager* FCookiesManager = nullptr;
    std::string FExtraHeader;
    std::string FAliveHost, FAlivePort, FAliveProt;
    TTransferMode FTransferMode = tmUntilClose;
    int64_t FSaveOffset = 0;
    std::string FSaveBuffer;
    std::string FContentCoding;
    std::atomic<bool> FAborted{false};
};

class THTTPThread;
using THTTPThreadEvent = std::function<void(THTTPThread* Sender)>;
// Login prompt: true means "retry with the User and Password given back".
using THTTPAuthorizationFunc =
    std::function<bool(THTTPThread* Sender, const std::string& Realm, const std::string& Host,
                       std::string& User, std::string& Password)>;

class THTTPThread : public TThread {
public:
    THTTPThread(int64_t InitialCapacity = 0, int64_t MaxCapacity = -1, int64_t GrowBy = 4096);
    ~THTTPThread() override;

    // 0 started, 1 busy, 255 failed.
    int32_t StartRequest(const std::string& AMethod, const std::string& AURL,
                         const std::string& AMimeType, int64_t ARangeStart, int64_t ARangeEnd);
    void Abort();
    // 1 busy, -1 failed, 0 done.
    int32_t Reset(bool ClearCookies);
    TMemoryStream* GetDocument() { return FHTTP->Document(); }
    TStringList& GetHeaders() { return FHTTP->Headers(); }
    int64_t GetRealSize() const { return FHTTP->RealSize(); }
    void SetUserAgent(const std::string& v) { FHTTP->SetUserAgent(v); }
    void SetProtocol(const std::string& v) { FHTTP->SetProtocol(v); }
    void SetExtraHeader(const std::string& v) { FHTTP->SetExtraHeader(v); }
    THTTPClient* Client() { return FHTTP.get(); }
    // Waits until the thread is Ready (true) or the time (ms) has passed.
    bool WaitReady(int32_t TimeoutMs);

    // Settings and results (read the results once Ready is true).
    std::string URL;
    std::string Method;
    std::unique_ptr<TMemoryStream> PostData;  // owned; nil for no body
    std::string ProxyHost, ProxyPort, ProxyUser, ProxyPass;
    std::string UserName, Password;
    int32_t Timeout = 90000;
    int32_t MaxRedirects = 1;
    int32_t ProgressRate = 2;
    bool SyncProgress = true;
    bool SyncAuthorization = true;
    bool SyncProxyAuthorization = true;
    THTTPThreadEvent OnProgress, OnDone;
    THTTPAuthorizationFunc OnAuthorization;
    THTTPAuthorizationFunc OnProxyAuthorization;
    THTTPAuthorizationFunc OnProxyAuthorizationFunc;
    std::atomic<int32_t> ResultCode{0};
    std::atomic<int32_t> ErrorCode{0};
    std::atomic<int64_t> Total{0}, Done{0};
    std::atomic<bool> Ready{true};
    std::string Realm, AuthHost;

protected:
    void Execute() override;

private:
    void RunRequest();
    // The answer's status decides: true when the request goes again (a
    // redirect followed, a login given), false when the result is final.
    bool HandleStatus(int32_t Status, int32_t& Redirects);
    bool FollowRedirect(int32_t Status);
    void SetResult(int32_t Result, int32_t Error);
    void CallProgress();
    void CallDone();
    void SockStatus(THookSocketReason Reason, const std::string& Value);
    bool Prompt(const THTTPAuthorizationFunc& fn, bool sync, std::string& user, std::string& pass);
    void PrepareRetry();

    std::unique_ptr<THTTPClient> FHTTP;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FRequestPending = false;
    std::atomic<bool> FCancel{false};
    int64_t FLastProgress = 0;
    std::string FMimeType;
    int64_t FRangeStart = 0, FRangeEnd = 0;
};

// Starts a GET of URL ("text/html") on Thread with the process's proxy
// settings, up to 10 redirects and no progress events. False, with
// resCustomError and the start's code, when it does not start.
bool StartBackgroundGET(THTTPThread& Thread, const std::string& URL, int32_t Timeout,
                        int32_t& ResultCode, int32_t& ErrorCode);
// Follows URL's redirects (up to 10) with a GET and tells where it leads:
// ResultCode and ErrorCode as THTTPThread gives them, OutURL the last URL.
void HTTPCheckOnRedirect(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                         int32_t Timeout, std::string& OutURL);
std::string CombineURL(const std::string& Base, const std::string& Relative);
std::string ResolveRelativeURL(const std::string& Base, const std::string& Relative);
bool GetMetaRefreshURL(const std::string& HTML, std::string& URL);

// The MD5 digest of S as 32 upper-case hexadecimal digits.
std::string MD5DigestHex(const std::string& S);

// The named lock "unitHTTP" held around every login prompt.
void EnterHTTPPromptLock();
void LeaveHTTPPromptLock();
