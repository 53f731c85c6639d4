#include "base/unitInet.h"
#include "platform/rtl/Base64.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

#include "base/unitLog.h"
#include "base/unitResultCodes.h"
#include "platform/inet/InetSession.h"
#include "platform/net/SynaUtil.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* kTraceLog = "inet.log";
constexpr int kUploadBlockSize = 1024;
// WinInet's code for an FTP server's refusal whose reply says why.
constexpr int32_t kWinInetExtendedError = 12003;
// How often a running download queues a progress event.
constexpr std::chrono::milliseconds kProgressInterval{50};

void Trace(const std::string& text) {
    WriteLog(kTraceLog, text);
}

// Cookie values are session secrets: the trace keeps the header lines and
// the cookies' names, not what the cookies hold.
std::string MaskCookies(const std::string& headers, bool namesOnly) {
    std::string out;
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t nl = headers.find('\n', pos);
        std::string line =
            headers.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? headers.size() : nl + 1;
        bool cookie = line.size() >= 11 && SameText(line.substr(0, 11), "set-cookie:");
        if (namesOnly) {
            if (!cookie) continue;
            size_t eq = line.find('=');
            if (!out.empty()) out += "; ";
            out += Trim(line.substr(11, eq == std::string::npos ? std::string::npos : eq - 11)) +
                   "=***";
        } else {
            if (cookie) {
                size_t eq = line.find('=');
                line = line.substr(0, eq == std::string::npos ? 11 : eq + 1) + "***\r\n";
            }
            out += line;
        }
    }
    return out;
}

struct TShared {
    std::mutex Lock;
    std::string AgentName = "Tervani Software";
    TInetProxySettings Proxy;
    TInetLoginDialog LoginDialog;
    int32_t LastErrorCode = 0;
    std::string LastResponse;
    int32_t FTPReceiveTimeout = 120000;
    std::string FTPCAFile;
    // Certificates the user trusted, by host (lower case).
    std::map<std::string, std::string> FTPPins;
    // The last upload failure: the certificate a TLS handshake met, and
    // whether the login had succeeded (the data connection failed).
    std::string LastCertificate;
    bool LastFailedAfterLogin = false;
    TInetFtpUploadReport LastReport;
    // Hosts (lower case) whose uploads write in place, on the user's word.
    std::map<std::string, bool> InPlaceHosts;
    // The kept FTP session and its key (host, port, user and password).
    std::unique_ptr<TInetFtpSession> Session;
    std::string SessionKey;
    std::mutex SessionLock;  // one upload at a time uses the kept session
    // One login dialog at a time.
    std::mutex DialogLock;
};

TShared& Shared() {
    static TShared s;
    return s;
}

// Runs a call when the scope ends, however it ends.
template <class F>
struct TAtExit {
    F Call;
    ~TAtExit() { Call(); }
};
template <class F>
TAtExit(F) -> TAtExit<F>;

TInetOptions MakeOptions() {
    TInetOptions o;
    TShared& s = Shared();
    std::lock_guard<std::mutex> g(s.Lock);
    o.Agent = s.AgentName;
    o.ConnectTimeout = 15000;
    o.ReceiveTimeout = 120000;
    o.SendTimeout = 30000;
    o.ProxyUser = s.Proxy.User;
    o.ProxyPass = s.Proxy.Password;
    return o;
}

TInetOptions MakeFTPOptions(TInetFTPSecurity Security, const std::string& Host) {
    TInetOptions o = MakeOptions();
    std::lock_guard<std::mutex> g(Shared().Lock);
    o.ReceiveTimeout = Shared().FTPReceiveTimeout;
    o.CAFile = Shared().FTPCAFile;
    o.FtpRequireTLS = Security != TInetFTPSecurity::Plain;
    o.FtpClearData = Security == TInetFTPSecurity::TLSLoginOnly;
    const auto pin = Shared().FTPPins.find(LowerCase(Host));
    if (pin != Shared().FTPPins.end()) o.FtpPinnedSHA256 = pin->second;
    return o;
}

// Failures of TLS (curl's SSL_CONNECT_ERROR, SSL_CERTPROBLEM, SSL_CIPHER,
// PEER_FAILED_VERIFICATION, USE_SSL_FAILED, SSL_ENGINE_INITFAILED,
// SSL_CACERT_BADFILE, SSL_SHUTDOWN_FAILED, SSL_CRL_BADFILE,
// SSL_ISSUER_ERROR, SSL_PINNEDPUBKEYNOTMATCH, SSL_INVALIDCERTSTATUS), where
// the server's last reply ("234" to AUTH TLS) says nothing and curl's text
// says why.
bool IsTLSFailure(int CurlCode) {
    for (int code : {35, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91})
        if (CurlCode == code) return true;
    return false;
}

void SetLastUploadError(int32_t code, const std::string& response,
                        const std::string& certificate = std::string(), bool afterLogin = false) {
    TShared& s = Shared();
    std::lock_guard<std::mutex> g(s.Lock);
    s.LastErrorCode = code;
    s.LastResponse = response;
    s.LastCertificate = certificate;
    s.LastFailedAfterLogin = afterLogin;
}

int32_t MapStatus(int32_t status, std::string& text) {
    std::string st = IntToStr(status);
    if (status == 400 || status == 402 || status == 404 || status == 410) {
        text = "Not found (" + st + ")";
        return inetFileNotFound;
    }
    if (status == httpStatusUnauthorized || status == httpStatusProxyAuthRequired) {
        text = "Authorization required (" + st + ")";
        return inetAuthorizationRequired;
    }
    if (status == 403) {
        text = "Access denied (" + st + ")";
        return inetAccessDenied;
    }
    if (status == 408 || status == 504) {
        text = "Server timeout (" + st + ")";
        return inetServerTimeout;
    }
    if ((status >= 500 && status <= 503) || (status >= 505 && status <= 599)) {
        text = "Server Error (" + st + ")";
        return inetServerError;
    }
    text = "StatusCode: " + st;
    return inetConnectionFailed;
}

// Polls a transfer thread the way every wrapper does: progress events and a
// tick every 50 ms; a cancel stops and joins the worker before returning.
int32_t WaitForTransfer(TInetTransferThread& t, std::atomic<bool>& Cancel,
                        const TInetProgress& Progress, bool& cancelled) {
    cancelled = false;
    for (;;) {
        bool ended = t.WaitEnded(50);
        t.DeliverProgress(Progress);
        if (ended) break;
        if (Cancel) {
            t.Cancel();
            // The worker may still ask the server what the stopped upload
            // left (a few seconds at most): the caller shows that it stops
            // and keeps its window alive on the ticks meanwhile.
            if (Progress) Progress(t.DoneBytes(), t.TotalBytes(), inetStateDisconnecting);
            while (!t.WaitEnded(50))
                if (Progress) Progress(t.DoneBytes(), t.TotalBytes(), inetStateTick);
            t.WaitFor();
            cancelled = true;
            return inetAborted;
        }
        if (Progress) Progress(t.DoneBytes(), t.TotalBytes(), inetStateTick);
    }
    t.WaitFor();
    t.DeliverProgress(Progress);
    return t.Result();
}

}  // namespace

// ---- shared settings ---------------------------------------------------------

std::string InetMaskURL(const std::string& URL) {
    // Masked as for a log, then the window hides the user's name as well.
    const std::string masked = MaskAddressForLog(URL);
    const size_t sep = masked.find("://");
    if (sep == std::string::npos) return masked;
    const size_t from = sep + 3;
    const size_t end = masked.find_first_of("/?#", from);
    const size_t at = masked.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < from) return masked;
    return masked.substr(0, from) + "***" + masked.substr(at);
}

void SetInetLoginDialog(TInetLoginDialog Dialog) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    Shared().LoginDialog = std::move(Dialog);
}

std::string InetAgentName() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().AgentName;
}

void SetInetAgentName(const std::string& Name) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    Shared().AgentName = Name;
}

void SetInetProxySettings(const std::string& Host, const std::string& User, const std::string& Port,
                          const std::string& Password, THTTPAuthorizationFunc OnProxyAuthorization,
                          THTTPAuthorizationFunc OnProxyAuthorizationFunc) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    TInetProxySettings& p = Shared().Proxy;
    p.Host = Host;
    p.User = User;
    p.Port = Port;
    p.Password = Password;
    p.OnProxyAuthorization = std::move(OnProxyAuthorization);
    p.OnProxyAuthorizationFunc = std::move(OnProxyAuthorizationFunc);
}

TInetProxySettings GetInetProxySettings() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().Proxy;
}

void SetInetFTPReceiveTimeout(int32_t Ms) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    Shared().FTPReceiveTimeout = Ms;
}

void SetInetFTPTrustedCAFile(const std::string& PemFile) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    Shared().FTPCAFile = PemFile;
}

int32_t GetInetLastErrorCode() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().LastErrorCode;
}

std::string GetInternetLastResponse() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().LastResponse;
}

std::string GetInetLastFTPCertificate() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().LastCertificate;
}

bool InetLastUploadFailedAfterLogin() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().LastFailedAfterLogin;
}

TInetFtpUploadReport GetInetLastUploadReport() {
    std::lock_guard<std::mutex> g(Shared().Lock);
    return Shared().LastReport;
}

void SetInetFTPWriteInPlace(const std::string& Host, bool InPlace) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    if (InPlace)
        Shared().InPlaceHosts[LowerCase(Host)] = true;
    else
        Shared().InPlaceHosts.erase(LowerCase(Host));
}

void SetInetFTPCertificatePin(const std::string& Host, const std::string& SHA256) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    const std::string pin = InetNormalFingerprint(SHA256);
    if (pin.empty())
        Shared().FTPPins.erase(LowerCase(Host));
    else
        Shared().FTPPins[LowerCase(Host)] = pin;
}

void GetHTTPProxyFromList(const std::string& List, std::string& Host, std::string& Port) {
    Host.clear();
    Port.clear();
    std::string entry = List;
    size_t p = List.find("http=");
    if (p != std::string::npos) {
        entry = List.substr(p + 5);
        size_t sp = entry.find(' ');
        if (sp != std::string::npos) entry.erase(sp);
    }
    size_t colon = entry.find(':');
    Host = Trim(entry.substr(0, colon));
    if (colon != std::string::npos) Port = Trim(entry.substr(colon + 1));
}

void GetSystemHTTPProxy(std::string& Host, std::string& Port) {
    Host.clear();
    Port.clear();
    TInetProxyInfo info = InetGetProxyInfo();
    if (info.Named) GetHTTPProxyFromList(info.ProxyList, Host, Port);
}

std::string InetEncodeBase64(const std::string& Text) {
    return Base64Encode(Text);
}

std::string InetDecodeBase64(const std::string& Text) {
    return Base64DecodeUnpadded(Text);
}

// ---- thread base -------------------------------------------------------------

TInetTransferThread::TInetTransferThread(std::atomic<bool>& CancelFlag)
    : TThread(true), FCancelFlag(CancelFlag) {
    // Queued before the worker starts: a worker slow to start must not let
    // the waiting caller's first tick come before it.
    Report(inetStateInitializing);
}

TInetTransferThread::~TInetTransferThread() = default;

bool TInetTransferThread::WaitEnded(int32_t TimeoutMs) {
    std::unique_lock<std::mutex> g(FLock);
    return FEnded.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return FIsEnded; });
}

void TInetTransferThread::Cancel() {
    Terminate();
    TMutexLock g(FIOLock);
    AbortIO();
}

void TInetTransferThread::Report(int32_t State) {
    std::lock_guard<std::mutex> g(FLock);
    // Byte counts of one state arrive in bursts; the caller needs only the latest.
    if (!FEvents.empty() && FEvents.back().State == State &&
        (State == inetStateDownloading || State == inetStateUploading)) {
        FEvents.back().Done = FDone;
        FEvents.back().Total = FTotal;
        return;
    }
    FEvents.push_back({FDone.load(), FTotal.load(), State});
}

void TInetTransferThread::DeliverProgress(const TInetProgress& Progress) {
    std::deque<TEvent> events;
    {
        std::lock_guard<std::mutex> g(FLock);
        events.swap(FEvents);
    }
    if (!Progress) return;
    for (const auto& e : events) Progress(e.Done, e.Total, e.State);
}

void TInetTransferThread::Finish() {
    std::lock_guard<std::mutex> g(FLock);
    FIsEnded = true;
    FEnded.notify_all();
}

// ---- download ------------------------------------------------------------------

TDownloadThread::TDownloadThread(const std::string& URL, TStream* Dest,
                                 std::atomic<bool>& CancelFlag, bool Passive,
                                 const TStrings* PostData, bool StripCR)
    : TInetTransferThread(CancelFlag),
      FURL(URL),
      FDest(Dest),
      FPassive(Passive),
      FHasPost(PostData != nullptr) {
    if (PostData) {
        for (int i = 0; i < PostData->Count(); ++i)
            FPostBody += (i ? "\r\n" : "") + PostData->Get(i);
        if (StripCR) {
            std::string s;
            for (char c : FPostBody)
                if (c != '\r') s += c;
            FPostBody = s;
        }
    }
    Start();
}

TDownloadThread::~TDownloadThread() {
    Cancel();
    WaitFor();
}

std::string TDownloadThread::FinalURL() const {
    TMutexLock g(FURLLock);
    return FURL;
}

void TDownloadThread::AbortIO() {
    if (FRequest) FRequest->Abort();
}

void TDownloadThread::SetRequest(TInetHttpRequest* Request) {
    TMutexLock g(FIOLock);
    FRequest = Request;
}

void TDownloadThread::Execute() {
    std::string url = FinalURL();
    Trace("Downloading " + MaskAddressForLog(url));
    // Going online and the dial-up check have no counterpart here: the
    // network is either there or the connection fails below.
    TServerLogin login;
    int32_t result = inetConnectionFailed;
    for (;;) {
        Report(inetStateConnecting);
        auto req = std::make_unique<TInetHttpRequest>(MakeOptions());
        req->SetUrl(url);
        if (login.Use) req->SetServerLogin(login.User, login.Password);
        if (FHasPost) {
            Report(inetStateUploading);
            req->SetPost("application/x-www-form-urlencoded", FPostBody);
        }
        // AbortIO reaches the request for exactly as long as this pass runs.
        SetRequest(req.get());
        TAtExit clearRequest{[this] { SetRequest(nullptr); }};
        if (Cancelled() || !req->Send()) {
            FLastError = WinInetErrorFromCurl(req->LastError());
            result = Cancelled() ? inetAborted : inetConnectionFailed;
            Trace(std::string(FHasPost ? "HTTPSendRequest" : "InternetOpenUrl") + " failed (" +
                  IntToStr(FLastError) + ")");
            break;
        }
        Trace("// --> RAW HEADERS -- " + MaskCookies(req->RawHeaders(), false));
        Trace("// --> COOKIE -- " + MaskCookies(req->RawHeaders(), true));
        int32_t status = req->StatusCode();
        if (status != httpStatusOK && status != -1) {
            if (AskLogin(status, url, login)) continue;
            std::string text;
            result = MapStatus(status, text);
            FLastError = status;
            Trace(text);
            break;
        }
        result = ReceiveBody(*req, url);
        break;
    }
    FResult = result;
    Report(inetStateDisconnecting);
    Report(inetStateFinished);
    Finish();
}

// Asks the installed login dialog for a login after 401 or 407; true when the
// user gave one and the request should go again.
bool TDownloadThread::AskLogin(int32_t Status, const std::string& URL, TServerLogin& Login) {
    if (Status != httpStatusUnauthorized && Status != httpStatusProxyAuthRequired) return false;
    TInetLoginDialog dialog;
    {
        std::lock_guard<std::mutex> g(Shared().Lock);
        dialog = Shared().LoginDialog;
    }
    if (!dialog || Cancelled()) return false;
    // One dialog at a time; the others wait their turn and ask again.
    std::unique_lock<std::mutex> dl(Shared().DialogLock);
    std::string u, p;
    if (Status == httpStatusProxyAuthRequired) {
        TInetProxySettings ps = GetInetProxySettings();
        u = ps.User;
        p = ps.Password;
    } else {
        u = Login.User;
        p = Login.Password;
    }
    bool retry = false;
    try {
        retry = dialog(Status, URL, u, p);
    } catch (...) {
        retry = false;  // a failing dialog counts as the user declining
    }
    dl.unlock();
    if (!retry) return false;
    if (Status == httpStatusProxyAuthRequired) {
        if (!u.empty() && !p.empty()) {
            std::lock_guard<std::mutex> g(Shared().Lock);
            Shared().Proxy.User = u;
            Shared().Proxy.Password = p;
        }
    } else {
        Login.User = u;
        Login.Password = p;
        Login.Use = !u.empty();
    }
    return true;
}

// Copies the answer's body into FDest; URL becomes the address that answered.
int32_t TDownloadThread::ReceiveBody(TInetHttpRequest& Request, std::string& URL) {
    int64_t total = Request.ContentLength();
    FTotal = total;
    Trace("Content Length: " + IntToStr(total));
    Trace("Total: " + IntToStr(total));
    URL = Request.EffectiveUrl();
    {
        TMutexLock g(FURLLock);
        FURL = URL;
    }
    Trace("URL: " + MaskAddressForLog(URL));
    Report(inetStateDownloading);
    // The body goes from curl's buffer straight to Dest, and the waiting
    // caller reads the live byte count on every tick: per block, only a
    // progress event at most once an interval, and one more at the end.
    auto lastReport = std::chrono::steady_clock::now();
    int64_t reported = 0;
    bool readOk = true, writeOk = true;
    const TInetHttpRequest::TSink sink = [&](const char* data, size_t size) {
        const auto n = static_cast<int64_t>(size);
        if (FDest->Write(data, n) != n) {
            writeOk = false;
            return false;
        }
        FDone += n;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= kProgressInterval) {
            lastReport = now;
            reported = FDone;
            Report(inetStateDownloading);
        }
        return true;
    };
    for (;;) {
        if (Cancelled()) break;
        // Never more than the announced length.
        size_t want = std::numeric_limits<size_t>::max();
        if (total >= 0) want = static_cast<size_t>(std::max<int64_t>(0, total - FDone));
        if (want == 0) break;
        size_t got = 0;
        if (!Request.ReadInto(sink, want, got)) {
            readOk = false;
            if (writeOk) {
                FLastError = WinInetErrorFromCurl(Request.LastError());
                Trace("InternetReadFile error: " + IntToStr(FLastError));
            }
            break;
        }
        if (got == 0) break;
        if (total >= 0 && FDone >= total) {
            Trace("Readed: " + IntToStr(FDone.load()) + " Total: " + IntToStr(total));
            break;
        }
    }
    if (FDone != reported) Report(inetStateDownloading);
    if (Terminated()) Trace("Terminated");
    if (FCancelFlag) Trace("Canceled");
    if (!readOk || Cancelled() || (total >= 0 && FDone < total)) {
        const int32_t result = Cancelled() ? inetAborted : inetConnectionFailed;
        if (result == inetConnectionFailed)
            Trace("InternetReadFile failed (" + IntToStr(FLastError.load()) + ")");
        return result;
    }
    Trace("Successfully downloaded (" + IntToStr(FLastError.load()) + ")");
    return inetOK;
}

int32_t InetDownloadToStream(std::string& URL, TStream* Dest, std::atomic<bool>& Cancel,
                             const TInetProgress& Progress, bool Passive, const TStrings* PostData,
                             bool StripCR) {
    Cancel = false;
    TDownloadThread t(URL, Dest, Cancel, Passive, PostData, StripCR);
    bool cancelled = false;
    int32_t result = WaitForTransfer(t, Cancel, Progress, cancelled);
    if (cancelled) return result;
    // A short body is the server's fault, unless the caller cancelled it.
    if (result != inetAborted && t.TotalBytes() >= 0 && t.DoneBytes() < t.TotalBytes())
        result = inetServerTimeout;
    URL = t.FinalURL();
    if (Progress) Progress(t.DoneBytes(), t.TotalBytes(), inetStateFinished);
    return result;
}

int32_t InetDownloadToFile(std::string& URL, const std::string& FileName, std::atomic<bool>& Cancel,
                           const TInetProgress& Progress, bool Passive, const TStrings* PostData,
                           bool StripCR) {
    namespace fs = std::filesystem;
    try {
        fs::path target(FileName);
        if (target.has_parent_path()) fs::create_directories(target.parent_path());
        // The new copy is written beside the file the name resolves to and
        // put in its place only once it is complete.
        TAtomicFileWriter writer(FileName);
        int32_t result;
        {
            TFileStream f(writer.TempName(), fmOpenWrite);
            result = InetDownloadToStream(URL, &f, Cancel, Progress, Passive, PostData, StripCR);
        }
        if (result != inetOK) return result;
        writer.Commit();
        return inetOK;
    } catch (...) {
        return inetCannotSave;
    }
}

// ---- upload --------------------------------------------------------------------

TUploadThread::TUploadThread(const std::string& URL, TStream* Source, const std::string& User,
                             const std::string& Password, std::atomic<bool>& CancelFlag,
                             bool Passive, bool KeepSession, TInetFTPSecurity Security)
    : TInetTransferThread(CancelFlag),
      FURL(URL),
      FUser(User),
      FPassword(Password),
      FSource(Source),
      FPassive(Passive),
      FKeepSession(KeepSession),
      FSecurity(Security) {
    Start();
}

TUploadThread::~TUploadThread() {
    Cancel();
    WaitFor();
}

void TUploadThread::AbortIO() {
    if (FFile) FFile->Abort();
}

void TUploadThread::SetFile(TInetFtpFile* File) {
    TMutexLock g(FIOLock);
    FFile = File;
}

namespace {
// The path of an FTP URL as written: everything after the host. The
// general parser would end it at a "#" or "?", and the upload would go to
// another file.
std::string FtpPathOf(const std::string& URL) {
    const size_t scheme = URL.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = URL.find('/', from);
    return slash == std::string::npos ? std::string("/") : Trim(URL.substr(slash));
}

// The server's reply refuses to keep the file: 451 (a write failed), 452
// (no room), 552 (quota or size).
bool RefusedToStore(const std::string& Response) {
    for (const char* code : {"451", "452", "552"})
        if (Response.compare(0, 3, code) == 0) return true;
    return false;
}

// A failure after the login is a connection's only when one failed: a
// server that refused a command said so in its reply (CURLE_REMOTE_ACCESS_
// DENIED, QUOTE_ERROR, UPLOAD_FAILED), and a full disk or quota is a file
// that could not be saved (REMOTE_DISK_FULL, or the server's reply to the
// transfer, whatever curl made of it).
int32_t AfterLoginResult(int CurlCode, const std::string& Response) {
    if (RefusedToStore(Response)) return inetCannotSave;
    switch (CurlCode) {
        case 9:
        case 21:
        case 25:
            return inetAccessDenied;
        case 70:
            return inetCannotSave;
        default:
            return inetConnectionFailed;
    }
}

void SetLastUploadReport(const TInetFtpUploadReport& Report) {
    std::lock_guard<std::mutex> g(Shared().Lock);
    Shared().LastReport = Report;
}
}  // namespace

void TUploadThread::Execute() {
    SetLastUploadError(0, "");
    SetLastUploadReport({});
    TParsedURL u = ParseURL(FURL);
    const std::string path = FtpPathOf(FURL);
    std::string user = FUser.empty() ? u.User : FUser;
    std::string pass = FPassword.empty() ? u.Pass : FPassword;
    int port = u.PortGiven ? StrToIntDef(u.Port, -1) : u.Prot == "ftps" ? 990 : 21;
    int32_t result = inetConnectionFailed;
    TShared& s = Shared();
    const bool inPlace = [&] {
        std::lock_guard<std::mutex> g(s.Lock);
        return s.InPlaceHosts.count(LowerCase(u.Host)) > 0;
    }();
    std::unique_lock<std::mutex> sessionGuard(s.SessionLock);
    std::unique_ptr<TInetFtpSession> own;
    TInetFtpSession* session = nullptr;
    auto fail = [&](int32_t code, int32_t err, const std::string& response,
                    const std::string& certificate = std::string(), bool afterLogin = false) {
        result = code;
        FLastError = err;
        SetLastUploadError(err, response, certificate, afterLogin);
    };
    // The server's refusal to keep the file is told as its own reply.
    auto failAfterLogin = [&](int curlCode) {
        const std::string response = session->LastResponse();
        fail(AfterLoginResult(curlCode, response),
             RefusedToStore(response) ? kWinInetExtendedError : WinInetErrorFromCurl(curlCode),
             response, std::string(), true);
    };
    if ((u.Prot != "ftp" && u.Prot != "ftps") || u.Host.empty() || port <= 0 || port > 65535) {
        fail(inetConnectionFailed, winInetInvalidURL, "");
    } else {
        // A session kept in the clear never serves an upload that asks for TLS.
        const bool tls = FSecurity != TInetFTPSecurity::Plain;
        const TInetOptions options = MakeFTPOptions(FSecurity, u.Host);

        // Nor one that checked another certificate than the one now trusted.
        std::string key = u.Prot + "\n" + u.Host + "\n" + IntToStr(port) + "\n" + user + "\n" +
                          pass + "\n" + IntToStr(int(FSecurity)) + "\n" + options.FtpPinnedSHA256 +
                          "\n" + (FPassive ? "passive" : "active");
        if (!tls && u.Prot == "ftp" && !options.FtpPinnedSHA256.empty()) {
            // The user trusted this host's certificate: its password never
            // goes out unencrypted, whatever was answered before.
            fail(inetConnectionFailed, winInetTLSNotOffered,
                 "The login is never sent unencrypted to " + u.Host +
                     ", whose certificate was trusted (SHA-256 " + options.FtpPinnedSHA256 + ").");
        } else if (s.Session && s.SessionKey == key) {
            session = s.Session.get();
        } else {
            Report(inetStateConnecting);
            own = std::make_unique<TInetFtpSession>(options, u.Prot, u.Host, port, user, pass,
                                                    FPassive);
            if (!own->Connect()) {
                const int error = own->LastError();
                if (error == 64 && own->LoginWasEncrypted()) {
                    // USE_SSL_FAILED after the server took the login over
                    // TLS: it refused PBSZ or PROT P, and its reply says so.
                    TInetFtpUploadReport report;
                    report.DataTLSRefused = true;
                    SetLastUploadReport(report);
                    fail(inetAccessDenied, kWinInetExtendedError, own->LastResponse(),
                         std::string(), true);
                } else {
                    fail(inetConnectionFailed, WinInetErrorFromCurl(error),
                         IsTLSFailure(error) ? own->LastErrorText() : own->LastResponse(),
                         IsTLSFailure(error) ? own->LastCertificateSHA256() : std::string());
                }
                own.reset();
            } else if (FKeepSession) {
                s.Session = std::move(own);
                s.SessionKey = key;
                session = s.Session.get();
            } else {
                session = own.get();
            }
        }
    }
    if (session && Cancelled()) {
        // Cancelled during the login: the published file is never opened.
        result = inetAborted;
    } else if (session) {
        std::unique_ptr<TInetFtpFile> file = session->OpenFile(path, inPlace);
        if (!file) {
            failAfterLogin(session->LastError());
            SetLastUploadReport(session->LastUploadReport());
        } else {
            SetFile(file.get());
            Report(inetStateUploading);
            const int64_t sourceSize = FSource->Size() - FSource->Position();
            char buf[kUploadBlockSize];
            bool atEnd = false, writeOk = true;
            for (;;) {
                int64_t n = FSource->Read(buf, kUploadBlockSize);
                if (n <= 0) {
                    atEnd = true;
                    break;
                }
                if (Cancelled()) break;
                size_t written = 0;
                if (!file->Write(buf, static_cast<size_t>(n), written) || written == 0) {
                    writeOk = false;
                    break;
                }
                FDone += static_cast<int64_t>(written);
                Report(inetStateUploading);
            }
            Report(inetStateDisconnecting);
            bool cancelled = Cancelled();
            if (cancelled) file->Abort();
            // The server's reply to the finished file decides, not the bytes
            // sent; a failed write is closed too, for what it left, and so is
            // a cancelled one written in place: the server is asked what the
            // published file holds.
            bool closed = (!cancelled || inPlace) && file->Close() && !cancelled;
            // A cancel while it closed stopped it as well.
            cancelled = cancelled || (!closed && Cancelled());
            if (atEnd && writeOk && closed) {
                result = inetOK;
            } else if (cancelled) {
                result = inetAborted;
            } else if (session->LastUploadReport().RenameRefused) {
                // No connection failed: the server kept the new file from
                // its place, and its reply says why.
                fail(inetAccessDenied, kWinInetExtendedError, session->LastResponse(),
                     std::string(), true);
            } else {
                failAfterLogin(file->LastError());
            }
            SetFile(nullptr);
            file.reset();
            TInetFtpUploadReport report = session->LastUploadReport();
            // In place, what the published file holds is told against the
            // whole file, not against what went out before the failure.
            if (report.InPlace && report.StoredSize >= 0 && result != inetOK)
                report.SentSize = sourceSize;
            SetLastUploadReport(report);
            if (cancelled && s.Session.get() == session) {
                s.Session.reset();
                s.SessionKey.clear();
            }
        }
    }
    own.reset();
    sessionGuard.unlock();
    FResult = result;
    Report(inetStateFinished);
    Finish();
}

int32_t InetUploadStream(const std::string& URL, TStream* Source, const std::string& User,
                         const std::string& Password, std::atomic<bool>& Cancel,
                         const TInetProgress& Progress, bool Passive, bool KeepSession,
                         TInetFTPSecurity Security) {
    Cancel = false;
    TUploadThread t(URL, Source, User, Password, Cancel, Passive, KeepSession, Security);
    bool cancelled = false;
    int32_t result = WaitForTransfer(t, Cancel, Progress, cancelled);
    // A cancel that came after the server took the whole file stopped
    // nothing: the upload ended complete.
    if (cancelled) return t.Result() == inetOK ? inetOK : result;
    if (Progress) Progress(t.DoneBytes(), t.TotalBytes(), inetStateFinished);
    return result;
}

int32_t InetUploadFile(const std::string& URL, const std::string& FileName, const std::string& User,
                       const std::string& Password, std::atomic<bool>& Cancel,
                       const TInetProgress& Progress, bool Passive, bool KeepSession,
                       TInetFTPSecurity Security) {
    std::unique_ptr<TFileStream> f;
    try {
        f = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
    } catch (...) {
        return inetCannotLoad;
    }
    try {
        return InetUploadStream(URL, f.get(), User, Password, Cancel, Progress, Passive,
                                KeepSession, Security);
    } catch (...) {
        return inetCannotLoad;
    }
}

void InetCloseHandles() {
    TShared& s = Shared();
    std::lock_guard<std::mutex> g(s.SessionLock);
    s.Session.reset();
    s.SessionKey.clear();
}

bool InetHasCachedSession() {
    TShared& s = Shared();
    std::lock_guard<std::mutex> g(s.SessionLock);
    return s.Session != nullptr;
}
