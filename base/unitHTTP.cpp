/*
 * Runs HTTP requests over a blocking socket and adds a worker thread that follows redirects and
 * asks for logins. In THTTPClient one request travels as a TRequest through preparing, head, body,
 * response headers and response body. Document and Headers serve both directions: they hold the
 * request until it is sent, are cleared, and then take the response. THTTPThread copies its
 * settings into the client under FLock, wakes Execute, and repeats requests until HandleStatus
 * settles on a result; Ready tells callers when the next one may start. The free functions at the
 * end check redirects and combine addresses.
 */
#include "base/unitHTTP.h"

#include <netdb.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/unitCookiesManager.h"
#include "base/unitGZip.h"
#include "base/unitInet.h"
#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"
#include "platform/inet/InetSession.h"
#include "platform/net/SynaUtil.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The steady clock keeps progress intervals right when the system time is changed.
int64_t TickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Header names fold by ASCII letters only: the C library's toupper follows
// the locale, and the Turkish one leaves "i" as it is.
bool StartsWithUpper(const std::string& line, const char* upperPrefix) {
    const std::string_view prefix(upperPrefix);
    return line.size() >= prefix.size() &&
           SameText(std::string_view(line).substr(0, prefix.size()), prefix);
}

// The value after the first blank of a header line.
std::string AfterFirstBlank(const std::string& line) {
    // For "Content-Type: text/html" this gives "text/html"; a line without a blank gives an empty
    // string.
    size_t sp = line.find(' ');
    return sp == std::string::npos ? std::string() : Trim(line.substr(sp + 1));
}

bool HasCrLf(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// A header's number: decimal digits with blanks around them.
bool ParseHeaderNumber(const std::string& s, int64_t& v) {
    return TryParseDecimal(Trim(s), v, false);
}

// Body pieces are received straight into Document in steps of this size,
// so memory grows with what arrives, not with what a peer announces.
constexpr int64_t kReadPiece = 256 * 1024;
constexpr int64_t kPreReserveMax = 32 << 20;
// Size of the pieces handed to OnSaveData; the last piece of a response may be shorter.
constexpr int32_t kSaveBufferSize = 1024;

}  // namespace

// MD5 yields 16 bytes, each appended to the result as hexadecimal. len starts at 0, so a digest
// that cannot be started gives an empty string.
std::string MD5DigestHex(const std::string& S) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(S.data(), S.size(), md, &len, EVP_md5(), nullptr);
    std::string out;
    for (unsigned i = 0; i < len; ++i) AppendHexByte(out, md[i]);
    return out;
}

// ---------------------------------------------------------------------------
// THTTPClient
// ---------------------------------------------------------------------------

THTTPClient::THTTPClient(int64_t InitialCapacity, int64_t MaxCapacity, int64_t GrowBy)
    : FSock(std::make_unique<TTCPBlockSocket>()),
      FDocument(std::make_unique<TMemoryStream>(InitialCapacity, MaxCapacity, GrowBy)) {
    Clear(false);
}

THTTPClient::~THTTPClient() = default;

// Brings the socket's error into one numbering, with resolver failures mapped apart from errno
// values. Zero means the socket had no error, and RunRequest then looks for the cause elsewhere.
int32_t THTTPClient::SockLastError() const {
    int e = FSock->LastError();
    if (e == 0) return 0;
    if (e == SOCK_ERR_HOST_NOT_FOUND) return SocketErrorFromResolver(EAI_NONAME);
    return SocketErrorFromErrno(e);
}

void THTTPClient::FreeGzipStreams() {
    // A writer that was never finished is dropped without its trailer.
    FGZip.reset();
    FGUnzip.reset();
}

// Resets what belongs to a single request or response, including the range and the MIME type, so
// these have to be set again before each request. FResultCode and FResultString are left alone;
// RunRequest still reads the last status after a redirect has cleared the rest. A FRealSize of -1
// means the size is unknown.
void THTTPClient::Clear(bool ClearCookies) {
    FMaxSizeExceeded = false;
    FDownloadSize = 0;
    FUploadSize = 0;
    FRealSize = -1;
    FRangeStart = 0;
    FRangeEnd = 0;
    FreeGzipStreams();
    FDocument->Clear();
    FHeaders.Clear();
    FMimeType = "text/html";
    if (ClearCookies) {
        FExtraHeader.clear();
        FCookies.Clear();
        if (FCookiesManager) FCookiesManager->Clear();
    }
}

// Empties Document, so it has to be called before the body is written. Clear and Prepare drop
// FGZip again, which makes this call part of setting up each directly compressed body.
void THTTPClient::SetCompression(THTTPCompression v) {
    FCompression = v;
    FreeGzipStreams();
    FDocument->Clear();
    if (v == httpcGzip && FDirectCompression)
        FGZip = std::make_unique<TGZipStream>(FDocument.get());
}

// Callers should write through the stream returned here: with direct compression, bytes written to
// Document itself would mix plain data into the gzip data.
TStream* THTTPClient::PostData() {
    if (FGZip) return FGZip.get();
    return FDocument.get();
}

TStream* THTTPClient::Response() {
    if (FGUnzip) return FGUnzip.get();
    return FDocument.get();
}

void THTTPClient::CloseConnection() {
    FSock->CloseSocket();
    FAliveHost.clear();
    FAlivePort.clear();
    FAliveProt.clear();
}

// FAborted is set before the socket is aborted, so the code that wakes up with a socket error
// already finds the flag. HTTPMethod turns it into the cancelled result and then clears it.
void THTTPClient::Abort() {
    FAborted = true;
    FResultCode = httpResultCancelled;
    FSock->AbortSocket();
}

bool THTTPClient::Fail(bool closeConn) {
    if (closeConn) CloseConnection();
    return false;
}

// The key starts at the hyphen and so matches both the WWW- and the Proxy- form of the header. The
// search runs on an upper-case copy, while the value is cut from the original line to keep its
// case: a line ending in realm="Files" gives Files.
std::string THTTPClient::Realm() const {
    static const std::string key = "-AUTHENTICATE: BASIC REALM=\"";
    for (int i = 0; i < FHeaders.Count(); ++i) {
        const std::string& line = FHeaders.Get(i);
        std::string up = UpperCase(line);
        size_t p = up.find(key);
        if (p == std::string::npos) continue;
        std::string rest = line.substr(p + key.size());
        if (!rest.empty()) rest.pop_back();  // the closing quotation mark
        return rest;
    }
    return "";
}

std::string THTTPClient::GetLocation() const {
    for (int i = 0; i < FHeaders.Count(); ++i) {
        const std::string& line = FHeaders.Get(i);
        if (StartsWithUpper(line, "LOCATION: ")) return Trim(line.substr(10));
    }
    return "";
}

// Opens a fresh connection, including the TLS handshake for https. The FAlive fields are written
// last, when the connection is ready to use; after a failure DoHTTPMethod closes the socket and
// empties them.
bool THTTPClient::ConnectTo(const std::string& prot, const std::string& host,
                            const std::string& port) {
    FSock->CloseSocket();
    // Port 0 lets the system pick the local port; just the local interface is chosen here.
    FSock->Bind(IPInterface, "0");
    FSock->ConnectionTimeout = Timeout;
    FSock->Connect(host, port);
    if (FSock->LastError() != 0) return false;
    if (SameText(prot, "https") && !FSock->SSLDoConnect()) return false;
    FAliveHost = host;
    FAlivePort = port;
    FAliveProt = LowerCase(prot);
    return true;
}

void THTTPClient::ClearAbort() {
    FAborted = false;
    FSock->ResetAbort();
}

bool THTTPClient::HTTPMethod(const std::string& Method, const std::string& URL) {
    // An abort stays in force until the request it met has ended, so one that
    // arrives just before the request starts is not lost.
    bool ok = !FAborted && DoHTTPMethod(Method, URL);
    if (FAborted) {
        ok = false;
        FResultCode = httpResultCancelled;
        FResultString = "Cancelled";
        CloseConnection();
    }
    ClearAbort();
    return ok;
}

// What one request carries from step to step.
struct THTTPClient::TRequest {
    std::string Method, URL;
    TParsedURL Target;
    bool Https = false, ViaProxy = false;
    std::string User, Password;
    bool HasBody = false, Expect = false;
    // Length as sent, after any gzip packing; it becomes the Content-Length of a POST.
    int64_t BodySize = 0;
    std::string Head;
    std::string StatusLine;  // read early by a refused 100-continue
    bool HaveStatus = false;
    bool CloseAfter = false;
    // -1 means no usable length was given, which differs from 0, an announced empty body.
    int64_t ContentLength = -1;
};

// A failure in Prepare or BuildHead leaves the kept-alive connection open, because nothing has
// been sent on it yet. From SendHead on, a failure closes it, since the connection may hold half a
// message. Clear between sending and reading drops the request's body and headers; it also zeroes
// FUploadSize, which switches SockStatus from counting sent bytes to counting received ones.
bool THTTPClient::DoHTTPMethod(const std::string& Method, const std::string& URL) {
    TRequest r;
    r.Method = Method;
    r.URL = URL;
    if (!Prepare(r) || !BuildHead(r)) return false;
    if (!SendHead(r) || !AwaitContinue(r) || !SendBody(r)) return Fail(true);
    // The response goes into Document and Headers.
    Clear(false);
    // Applies when the response names neither chunked framing nor a length; ReadStatusAndHeaders
    // replaces it otherwise.
    FTransferMode = tmUntilClose;
    if (!ReadStatusAndHeaders(r)) return Fail(true);
    if (!ReadBody(r)) {
        CloseConnection();
        return false;
    }
    return FinishResponse(r);
}

// Resets the results, finishes or packs the body and sets the tunnel for
// https through a proxy. False (ResultCode httpResultGzipFailed) when packing fails.
bool THTTPClient::Prepare(TRequest& r) {
    FResultCode = -1;
    FResultString.clear();
    FRealSize = -1;
    FUploadSize = 0;
    FDownloadSize = 0;
    FMaxSizeExceeded = false;
    FContentCoding.clear();
    FSaveBuffer.clear();

    // Finish a body written through the direct gzip stream.
    if (FGZip) {
        try {
            // Close writes the gzip trailer into Document, so it has to come before Document's
            // size is taken as the body length.
            FGZip->Close();
        } catch (const std::exception& e) {
            FGZip.reset();
            FResultCode = httpResultGzipFailed;
            FResultString = e.what();
            return false;
        }
        FGZip.reset();
    }
    FGUnzip.reset();

    r.Target = ParseURL(r.URL);
    FLastHost = r.Target.Host;
    r.User = r.Target.User;
    r.Password = r.Target.Pass;
    // A login in the address wins over the UserName and Password properties, and the two parts are
    // taken together from one source.
    if (r.User.empty()) {
        r.User = UserName;
        r.Password = Password;
    }
    if (FHashPassword && !r.Password.empty()) r.Password = MD5DigestHex(r.Password);

    r.Https = SameText(r.Target.Prot, "https");
    // With a proxy set, https goes through a tunnel the socket builds, while plain http is sent to
    // the proxy itself with a full address (ViaProxy). The tunnel fields are emptied for http so
    // that values from an earlier https request do not linger.
    FSock->HTTPTunnelIP = r.Https ? FProxyHost : std::string();
    FSock->HTTPTunnelPort = r.Https ? FProxyPort : std::string();
    FSock->HTTPTunnelUser = r.Https ? FProxyUser : std::string();
    FSock->HTTPTunnelPass = r.Https ? FProxyPass : std::string();
    r.ViaProxy = !FProxyHost.empty() && !r.Https;

    r.HasBody = FDocument->Size() > 0;
    if (r.HasBody && FCompression == httpcGzip && !FDirectCompression) {
        try {
            Classes::TMemoryStream packed;
            {
                TGZipStream gz(&packed, 9);
                gz.WriteBuffer(FDocument->Memory(), FDocument->Size());
                // Without this call the destructor would free zlib's state and packed would lack
                // its trailer. The inner block ends the compressor before packed is read.
                gz.Close();
            }
            FDocument->Clear();
            // Document may have a maximum size, so a short write is treated as a failure here;
            // otherwise a cut gzip body would be sent.
            if (FDocument->Write(packed.Memory(), packed.Size()) != packed.Size())
                throw Exception("The compressed body does not fit the document");
        } catch (const std::exception& e) {
            FResultCode = httpResultGzipFailed;
            FResultString = e.what();
            return false;
        }
    }
    r.BodySize = FDocument->Size();
    return true;
}

// The request head, its lines in wire order. False when a line would carry a
// CR or LF: a value could then add lines of its own.
bool THTTPClient::BuildHead(TRequest& r) {
    const TParsedURL& u = r.Target;
    std::string uri = URLRequestURI(u);
    if (uri == "/*" && !r.ViaProxy) uri = "*";
    // An IPv6 address contains colons itself and needs brackets to stay apart from the port: ::1
    // with port 8080 becomes [::1]:8080.
    const std::string host = u.Host.find(':') != std::string::npos ? "[" + u.Host + "]" : u.Host;
    // The port is left out when it is the scheme's default: 80 for http, 443 for https. Any other,
    // such as 8080, is appended.
    std::string hostLine = host;
    if (!((u.Port == "80" && SameText(u.Prot, "http")) || (u.Port == "443" && r.Https)))
        hostLine += ":" + u.Port;
    const std::string reqUri = r.ViaProxy ? u.Prot + "://" + host + ":" + u.Port + uri : uri;
    std::vector<std::string> lines;
    std::string requestLine = UpperCase(r.Method) + " " + reqUri;
    if (FProtocol != "0.9") requestLine += " HTTP/" + FProtocol;
    lines.push_back(requestLine);
    lines.push_back("Host: " + hostLine);
    if (r.ViaProxy && !FProxyUser.empty())
        lines.push_back("Proxy-Authorization: Basic " +
                        Base64EncodeString(FProxyUser + ":" + FProxyPass));
    if (!r.User.empty())
        lines.push_back("Authorization: Basic " + Base64EncodeString(r.User + ":" + r.Password));
    if (!FKeepAlive) lines.push_back("Connection: Close");
    // With a cookies manager the header comes from AddCookieHeader further down. Sending this list
    // as well would give the request two Cookie lines.
    if (!FCookiesManager && FCookies.Count() > 0) {
        std::string c;
        for (int i = 0; i < FCookies.Count(); ++i) c += (i ? "; " : "") + FCookies.Get(i);
        lines.push_back("Cookie: " + c);
    }
    // Start 0 and end 499 give bytes=0-499. Start 500 and end 0 give bytes=500-, which asks for
    // the rest, as an end before the start counts as open. With both at 0 no Range line is sent.
    if (FRangeStart < 1 && FRangeEnd > 0) {
        lines.push_back("Range: bytes=0-" + IntToStr(FRangeEnd));
    } else if (FRangeStart >= 1) {
        lines.push_back("Range: bytes=" + IntToStr(FRangeStart) + "-" +
                        (FRangeEnd < FRangeStart ? "" : IntToStr(FRangeEnd)));
    }
    if (!FUserAgent.empty()) lines.push_back("User-Agent: " + FUserAgent);
    if (FAcceptCompression == httpcGzip) lines.push_back("Accept-Encoding: gzip");
    if (r.HasBody && !FMimeType.empty()) lines.push_back("Content-Type: " + FMimeType);
    if (r.HasBody && FCompression == httpcGzip) lines.push_back("Content-Encoding: gzip");
    if (SameText(r.Method, "POST")) lines.push_back("Content-Length: " + IntToStr(r.BodySize));
    r.Expect = FStatus100 && r.HasBody && FProtocol == "1.1";
    if (r.Expect) lines.push_back("Expect: 100-continue");
    TStringList caller;
    caller.Assign(FHeaders);
    if (FCookiesManager) FCookiesManager->AddCookieHeader(r.URL, caller);
    // At this point Headers still holds the caller's own request lines; the response's lines
    // replace them after sending.
    for (int i = 0; i < caller.Count(); ++i) lines.push_back(caller.Get(i));
    if (!FExtraHeader.empty()) lines.push_back(FExtraHeader);
    // An empty last line would end the head early, and the closing CRLF added below would then be
    // taken as the first bytes of the body.
    if (lines.back().empty()) lines.pop_back();

    // A blank in the method would shift the parts of the request line, so it is refused together
    // with line breaks. ResultCode keeps the -1 from Prepare, and ResultString carries the reason.
    if (HasCrLf(r.URL) || r.Method.empty() ||
        r.Method.find_first_of(" \t\r\n") != std::string::npos) {
        FResultString = "Invalid request";
        return false;
    }
    for (const auto& l : lines)
        if (HasCrLf(l)) {
            FResultString = "Invalid request header";
            return false;
        }
    r.Head.clear();
    // HTTP/0.9 has a request line and nothing else, so the header lines collected above are not
    // sent.
    if (FProtocol == "0.9") {
        r.Head = lines[0] + "\r\n";
    } else {
        for (const auto& l : lines) r.Head += l + "\r\n";
        r.Head += "\r\n";
    }
    return true;
}

// Sends the head over the kept-alive connection to the same target, or over a
// new one.
bool THTTPClient::SendHead(TRequest& r) {
    // Through a proxy the connection is made to the proxy, so requests to different sites can
    // share it. The target test below therefore compares the proxy's host and port, not the
    // site's.
    const std::string targetHost = r.ViaProxy ? FProxyHost : r.Target.Host;
    const std::string targetPort =
        r.ViaProxy ? (FProxyPort.empty() ? "8080" : FProxyPort) : r.Target.Port;
    TargetHost = targetHost;
    TargetPort = targetPort;
    const std::string prot = r.ViaProxy ? "http" : LowerCase(r.Target.Prot);
    if (FSock->Active() && FAliveHost == targetHost && FAlivePort == targetPort &&
        FAliveProt == prot) {
        // Anything readable on an idle kept-alive connection is either the
        // server closing it or bytes that belong to no request of ours: in both
        // cases a fresh connection is the only safe choice.
        if (FSock->CanRead(0) || FSock->LastError() != 0) {
            CloseConnection();
        } else {
            // A write error on the reused connection falls through to a new one, where the head is
            // sent again from the start.
            FSock->SendString(r.Head);
            if (FSock->LastError() == 0) return true;
            CloseConnection();
        }
    }
    if (FAborted || !ConnectTo(prot, targetHost, targetPort)) return false;
    FSock->SendString(r.Head);
    return FSock->LastError() == 0;
}

// With "Expect: 100-continue" the body waits for the server's go-ahead; a final
// status instead keeps the body back and is the response's status line.
bool THTTPClient::AwaitContinue(TRequest& r) {
    if (!r.Expect) return true;
    for (;;) {
        std::string line = FSock->RecvString(Timeout);
        if (FSock->LastError() != 0) return false;
        if (line.empty()) continue;
        int code = 0;
        // For "HTTP/1.1 100 Continue" the three characters after the first blank give 100. A line
        // that is not a status line leaves code at 0 and is kept as the response's first line.
        if (StartsWithUpper(line, "HTTP/"))
            code = StrToIntDef(AfterFirstBlank(line).substr(0, 3), 0);
        if (code >= 100 && code <= 199) {
            // The interim response has header lines of its own. They are read up to the empty
            // line, or ReadStatusAndHeaders would take one for the final status line.
            for (;;) {
                std::string h = FSock->RecvString(Timeout);
                if (FSock->LastError() != 0) return false;
                if (h.empty()) break;
            }
            return true;
        }
        r.StatusLine = line;
        r.HaveStatus = true;
        return true;
    }
}

bool THTTPClient::SendBody(const TRequest& r) {
    // HaveStatus means the server has already answered instead of asking for the body, so it stays
    // unsent.
    if (!r.HasBody || r.HaveStatus) return true;
    // A value above 0 makes SockStatus report upload progress. It is set before the first send so
    // that the first write event is counted.
    FUploadSize = r.BodySize;
    const uint8_t* p = FDocument->Memory();
    int64_t left = r.BodySize;
    while (left > 0) {
        int n = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        FSock->SendBuffer(p, n);
        if (FSock->LastError() != 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// The status line and the header lines; they decide how the body is framed.
bool THTTPClient::ReadStatusAndHeaders(TRequest& r) {
    if (!r.HaveStatus) {
        // Empty lines in front of the status line are skipped, since the end of an earlier
        // response on the same connection may leave a line break behind.
        for (;;) {
            r.StatusLine = FSock->RecvString(Timeout);
            if (FSock->LastError() != 0) return false;
            if (!r.StatusLine.empty()) break;
        }
    }
    const bool gotStatus = StartsWithUpper(r.StatusLine, "HTTP/");
    if (gotStatus) {
        FHeaders.Add(r.StatusLine);
        std::string rest = AfterFirstBlank(r.StatusLine);
        size_t sp = rest.find(' ');
        // "404 Not Found" splits into code 404 and text "Not Found". A bare "200" has no blank, so
        // the whole string is the code and the text stays empty.
        FResultCode = StrToIntDef(rest.substr(0, sp), 0);
        FResultString = sp == std::string::npos ? std::string() : Trim(rest.substr(sp + 1));
    } else {
        // An HTTP/0.9 answer has no head: its first line is already body.
        FDocument->WriteString(r.StatusLine + "\r\n");
        FResultCode = 0;
    }

    r.CloseAfter = FProtocol != "1.1";
    bool chunked = false;
    if (gotStatus) {
        for (int n = 0;; ++n) {
            std::string line = FSock->RecvString(Timeout);
            if (FSock->LastError() != 0) return false;
            // Bounds the number of stored lines, so a server that never ends its head cannot fill
            // memory.
            if (n >= MaxHeaderLines) {
                FResultString = "Too many response header lines";
                return false;
            }
            FHeaders.Add(line);
            if (line.empty()) break;
            if (StartsWithUpper(line, "CONTENT-RANGE: BYTES")) {
                // For "bytes 500-999/1234" v is "500-999/1234": the offset 500 goes to FSaveOffset
                // and the total 1234 to FRealSize. A total given as * does not parse and gives 0.
                std::string v = Trim(line.substr(20));
                size_t dash = v.find('-');
                int64_t off = 0;
                if (ParseHeaderNumber(v.substr(0, dash), off)) FSaveOffset = off;
                size_t slash = v.find('/');
                int64_t total = 0;
                FRealSize =
                    slash != std::string::npos && ParseHeaderNumber(v.substr(slash + 1), total)
                        ? total
                        : 0;
            } else if (StartsWithUpper(line, "CONTENT-LENGTH:")) {
                int64_t len = 0;
                if (ParseHeaderNumber(AfterFirstBlank(line), len)) {
                    r.ContentLength = len;
                    // In a partial response this length covers just the part sent; FRealSize is
                    // left to the total in Content-Range.
                    if (FResultCode != httpStatusPartialContent) FRealSize = len;
                }
            } else if (StartsWithUpper(line, "CONTENT-TYPE:")) {
                FMimeType = AfterFirstBlank(line);
            } else if (StartsWithUpper(line, "CONTENT-ENCODING:")) {
                FContentCoding = LowerCase(AfterFirstBlank(line));
            } else if (StartsWithUpper(line, "TRANSFER-ENCODING:")) {
                if (UpperCase(line).find("CHUNKED") != std::string::npos) chunked = true;
            } else if (StartsWithUpper(line, "CONNECTION: CLOSE")) {
                r.CloseAfter = true;
            }
        }
    }
    // Chunked framing wins over a length, whatever the order of the lines: a
    // length beside it is not the length of what is on the wire.
    if (chunked) {
        FTransferMode = tmChunked;
    } else if (r.ContentLength >= 0) {
        FTransferMode = tmBySize;
    }
    return true;
}

bool THTTPClient::ReadBody(const TRequest& r) {
    const int32_t status = FResultCode;
    // These responses have no body even when they carry a Content-Length. Reading one would wait
    // for bytes that never come.
    if (r.Method == "HEAD" || status == httpStatusNoContent || status == httpStatusNotModified)
        return true;
    switch (FTransferMode) {
        case tmUntilClose:
            return ReadUntilClose();
        case tmBySize:
            // SockStatus shows this as the total of the download. Chunked bodies and those ended
            // by a close have no known total, so it stays 0 for them.
            FDownloadSize = r.ContentLength;
            return ReadBySize(r.ContentLength);
        case tmChunked:
            return ReadChunked();
    }
    return false;
}

// Closes the connection when asked to, takes the cookies, rewinds Document
// and hands the body over or unpacks it.
bool THTTPClient::FinishResponse(const TRequest& r) {
    // After a body cut at the maximum, the remainder is still on its way in. Reusing the
    // connection would read it as the next response.
    if (r.CloseAfter || FMaxSizeExceeded) CloseConnection();
    ParseCookies();
    if (FCookiesManager) FCookiesManager->ProcessResponseHeaders(r.URL, FHeaders);
    FDocument->Seek(0, soBeginning);
    // With OnSaveData the receiver gets the body as it came over the wire, gzip data included.
    // This flush hands over the last piece, shorter than a full buffer.
    if (OnSaveData) {
        FlushSaveBuffer();
    } else if (FContentCoding == "gzip") {
        if (!Gunzip()) return false;
    }
    return true;
}

bool THTTPClient::Gunzip() {
    try {
        if (FDirectDecompression) {
            // The reader pulls from Document while the caller reads Response(), so Document must
            // be left untouched until that is done.
            FGUnzip = std::make_unique<TGUnzipStream>(FDocument.get());
            if (FDocument->MaxCapacity() >= 0) FGUnzip->SetMaxOutput(FDocument->MaxCapacity());
            return true;
        }
        // The unpacked body obeys the same maximum as a plain one.
        int64_t max = FDocument->MaxCapacity();
        TGUnzipStream unzip(FDocument.get());
        if (max >= 0) unzip.SetMaxOutput(max + 1);
        std::string out;
        out.reserve(static_cast<size_t>(std::min<int64_t>(FDocument->Size() * 2, 64 << 20)));
        char buf[1024];
        for (;;) {
            int64_t n = unzip.Read(buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            if (max >= 0 && static_cast<int64_t>(out.size()) > max) {
                out.resize(static_cast<size_t>(max));
                FMaxSizeExceeded = true;
                break;
            }
        }
        // Close may seek in Document, so it has to come before Document is emptied and refilled
        // with the unpacked body.
        unzip.Close();
        FDocument->Clear();
        FDocument->Write(out.data(), static_cast<int64_t>(out.size()));
        FDocument->Seek(0, soBeginning);
        return true;
    } catch (const std::exception& e) {
        if (FMaxSizeExceeded) return true;
        FResultCode = httpResultGzipFailed;
        FResultString = e.what();
        FGUnzip.reset();
        return false;
    }
}

// Gathers data into full buffers before handing it on. With 1000 bytes waiting and 500 arriving,
// 24 complete the 1024-byte piece, which is flushed, and 476 start the next.
void THTTPClient::SaveData(const void* Data, int64_t Size) {
    const char* p = static_cast<const char*>(Data);
    while (Size > 0) {
        int64_t take =
            std::min<int64_t>(Size, kSaveBufferSize - static_cast<int64_t>(FSaveBuffer.size()));
        FSaveBuffer.append(p, static_cast<size_t>(take));
        p += take;
        Size -= take;
        if (static_cast<int64_t>(FSaveBuffer.size()) >= kSaveBufferSize) FlushSaveBuffer();
    }
}

// The receiver gets the offset of the piece's first byte. The data pointer is good only during the
// call, because the buffer is cleared right after it.
void THTTPClient::FlushSaveBuffer() {
    if (FSaveBuffer.empty()) return;
    try {
        if (OnSaveData)
            OnSaveData(this, FResultCode, FSaveOffset, FSaveBuffer.data(),
                       static_cast<int32_t>(FSaveBuffer.size()));
    } catch (...) {
        // a failing receiver must not break the transfer
    }
    // Moves on even when the receiver has thrown, so later pieces keep their true offsets.
    FSaveOffset += static_cast<int64_t>(FSaveBuffer.size());
    FSaveBuffer.clear();
}

bool THTTPClient::ReadUntilClose() {
    int64_t max = FDocument->MaxCapacity();
    for (;;) {
        // With OnSaveData the bytes are not gathered in Document, so the save offset takes the
        // place of its size.
        int64_t sofar = OnSaveData ? FSaveOffset : FDocument->Size();
        if (max >= 0 && sofar >= max) {
            FMaxSizeExceeded = true;
            break;
        }
        std::string packet = FSock->RecvPacket(Timeout);
        if (FSock->LastError() != 0) {
            // Only the server's orderly close ends such a body; a reset, a
            // time-out or a cancel leaves it incomplete.
            if (!FSock->PeerClosed() || FAborted) return false;
            break;
        }
        if (OnSaveData) {
            SaveData(packet.data(), static_cast<int64_t>(packet.size()));
        } else {
            FDocument->Write(packet.data(), static_cast<int64_t>(packet.size()));
        }
    }
    CloseConnection();
    return true;
}

// Receives exactly Size bytes into the end of Document (or hands them over).
bool THTTPClient::ReadInto(int64_t Size) {
    if (OnSaveData) {
        char buf[kSaveBufferSize];
        while (Size > 0) {
            int n = static_cast<int>(std::min<int64_t>(Size, kSaveBufferSize));
            // Document keeps just the latest piece in this mode, so memory use does not grow with
            // the length of the body.
            FDocument->Clear();
            int got = FSock->RecvBufferEx(buf, n, Timeout);
            if (got > 0) FDocument->Write(buf, got);
            if (got != n) return false;
            SaveData(buf, n);
            Size -= n;
        }
        return true;
    }
    // Room for an announced body is made at once, up to a bound, so a large
    // body is not copied at every doubling; beyond the bound it grows as it arrives.
    FDocument->Reserve(FDocument->Size() + std::min<int64_t>(Size, kPreReserveMax));
    while (Size > 0) {
        int64_t piece = std::min<int64_t>(Size, kReadPiece);
        int64_t old = FDocument->Size();
        // Document is enlarged first and the socket writes straight into the new room. A body of
        // 600 KiB arrives as pieces of 256, 256 and 88 KiB.
        FDocument->SetSize(old + piece);
        if (FDocument->Size() < old + piece) return false;  // cannot happen after the cap
        int got = FSock->RecvBufferEx(FDocument->Memory() + old, static_cast<int>(piece), Timeout);
        if (got != piece) {
            // Cuts off the part that was not filled, so Document ends with the bytes that really
            // arrived.
            FDocument->SetSize(old + std::max(got, 0));
            FDocument->Seek(0, soEnd);
            return false;
        }
        Size -= piece;
    }
    FDocument->Seek(0, soEnd);
    return true;
}

// Reads one sized body or one chunk. With a maximum of 1000 and 900 bytes in Document, a piece of
// 300 is cut to 100. The call still succeeds, with FMaxSizeExceeded set, and the connection is
// closed because 200 bytes remain unread on it.
bool THTTPClient::ReadBySize(int64_t Size) {
    int64_t max = FDocument->MaxCapacity();
    if (max >= 0 && FDocument->Size() + Size > max) {
        FMaxSizeExceeded = true;
        Size = std::max<int64_t>(0, max - FDocument->Size());
    }
    if (!ReadInto(Size)) return Fail(true);
    if (FMaxSizeExceeded) CloseConnection();
    return true;
}

bool THTTPClient::ReadChunked() {
    for (;;) {
        std::string line = FSock->RecvString(Timeout);
        if (FSock->LastError() != 0) return Fail(true);
        line = Trim(line);
        // Each chunk's data is followed by a line break of its own, which shows up here as an
        // empty line before the next size.
        if (line.empty()) continue;
        // A size may carry an extension after a semicolon: "1a;name=x" gives "1a", a chunk of 26
        // bytes.
        std::string hex = line.substr(0, line.find_first_of(" ;"));
        // A size line that is not a hexadecimal number is a broken body, not
        // its end.
        if (hex.empty() || hex.size() > 15 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return Fail(true);
        // With at most 15 hexadecimal digits the value stays below 2 to the power of 60, so the
        // conversion cannot overflow, nor can adding Document's size to it.
        int64_t size = std::stoll(hex, nullptr, 16);
        if (size == 0) {
            // The trailer and the closing empty line normally arrive with the last
            // chunk. Taking what is already there keeps the connection clean for
            // the next request; nothing more is waited for.
            while (FSock->CanRead(0)) {
                std::string t = FSock->RecvString(0);
                if (FSock->LastError() != 0 || t.empty()) break;
            }
            // The body is complete by now. An error left from draining the trailer would otherwise
            // be seen by later checks of LastError.
            FSock->ResetLastError();
            return true;
        }
        if (!ReadBySize(size)) return false;
        if (FMaxSizeExceeded) {
            CloseConnection();
            return true;
        }
    }
}

// Keeps the client's own list as name=value entries, one per name. It is updated even when a
// cookies manager is set, although BuildHead sends it only without one.
void THTTPClient::ParseCookies() {
    for (int i = 0; i < FHeaders.Count(); ++i) {
        const std::string& line = FHeaders.Get(i);
        if (!StartsWithUpper(line, "SET-COOKIE:")) continue;
        std::string name, value;
        SplitSetCookiePair(line, name, value);
        if (name.empty()) continue;
        int idx = FCookies.IndexOfName(name);
        // An empty value is how a server withdraws a cookie, so the entry is removed and not
        // stored blank.
        if (value.empty()) {
            if (idx >= 0) FCookies.Delete(idx);
        } else if (idx >= 0) {
            FCookies.Put(idx, name + "=" + value);
        } else {
            FCookies.Add(name + "=" + value);
        }
    }
}

// ---------------------------------------------------------------------------
// THTTPThread
// ---------------------------------------------------------------------------

THTTPThread::THTTPThread(int64_t InitialCapacity, int64_t MaxCapacity, int64_t GrowBy)
    : TThread(true), FHTTP(std::make_unique<THTTPClient>(InitialCapacity, MaxCapacity, GrowBy)) {
    // Socket events arrive on the thread that runs the request, and drive the progress reports.
    FHTTP->Sock()->OnStatus = [this](TTCPBlockSocket*, THookSocketReason r, const std::string& v) {
        SockStatus(r, v);
    };
    // The thread is created suspended and started last, once the client and its hook exist for
    // Execute to use.
    Start();
}

// The order matters: Terminate makes the loop end, Abort frees a request blocked in the socket,
// and the notification ends the idle wait. WaitFor then holds the members alive until the worker
// has stopped using them.
THTTPThread::~THTTPThread() {
    Terminate();
    FHTTP->Abort();
    FWake.notify_all();
    WaitFor();
}

// Waits at most TimeoutMs and returns whether the thread is idle; false means the request is still
// running.
bool THTTPThread::WaitReady(int32_t TimeoutMs) {
    std::unique_lock<std::mutex> g(FLock);
    return FWake.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return Ready.load(); });
}

int32_t THTTPThread::StartRequest(const std::string& AMethod, const std::string& AURL,
                                  const std::string& AMimeType, int64_t ARangeStart,
                                  int64_t ARangeEnd) {
    try {
        std::lock_guard<std::mutex> g(FLock);
        // A running request owns the client and the fields set below, so a second start is turned
        // away with 1. The method returns 0 on success and 255 when something throws.
        if (!Ready) return 1;
        Total = 0;
        Done = 0;
        URL = AURL;
        Method = AMethod;
        // The MIME type and the range are kept here as well, because the client clears its own
        // copies during a request and PrepareRetry needs them again.
        FMimeType = AMimeType;
        FRangeStart = ARangeStart;
        FRangeEnd = ARangeEnd;
        FHTTP->SetMimeType(AMimeType);
        FHTTP->SetProxyHost(ProxyHost);
        FHTTP->SetProxyPort(ProxyPort);
        FHTTP->SetProxyUser(ProxyUser);
        FHTTP->SetProxyPass(ProxyPass);
        FHTTP->UserName = UserName;
        FHTTP->Password = Password;
        FHTTP->Timeout = Timeout;
        FHTTP->SetRangeStart(ARangeStart);
        FHTTP->SetRangeEnd(ARangeEnd);
        ResultCode = 0;
        ErrorCode = 0;
        // After a request the list holds that response's status and header
        // lines; sent again they would be read as request lines of ours.
        TStringList& h = FHTTP->Headers();
        if (h.Count() > 0 && SameText(h.Get(0).substr(0, 5), "HTTP/")) h.Clear();
        FHTTP->Document()->Clear();
        if (PostData && PostData->Size() > 0)
            FHTTP->Document()->Write(PostData->Memory(), PostData->Size());
        FCancel = false;
        FHTTP->ClearAbort();  // an abort given while idle belongs to no request
        // Changed after the last call that may throw, so a result of 255 leaves the thread ready
        // for another start.
        Ready = false;
        FRequestPending = true;
    } catch (...) {
        return 255;
    }
    FWake.notify_all();
    return 0;
}

// FCancel covers the whole chain of redirects and login retries, while the client's own flag is
// cleared at the end of each HTTPMethod. Setting it first lets RunRequest see it as soon as the
// aborted call returns.
void THTTPThread::Abort() {
    FCancel = true;
    FHTTP->Abort();
}

// Returns 1 while a request is running, -1 when clearing throws, and 0 when done.
int32_t THTTPThread::Reset(bool ClearCookies) {
    if (!Ready) return 1;
    try {
        FHTTP->Clear(ClearCookies);
        if (PostData) PostData->Clear();
    } catch (...) {
        return -1;
    }
    return 0;
}

void THTTPThread::Execute() {
    while (!Terminated()) {
        {
            std::unique_lock<std::mutex> g(FLock);
            // The periodic wake-up only notices a Terminate() given without
            // the destructor's notification.
            FWake.wait_for(g, std::chrono::milliseconds(100),
                           [this] { return FRequestPending || Terminated(); });
            // The lock is released at the end of this block, before the request runs, so WaitReady
            // and StartRequest are not held up for its duration.
            if (!FRequestPending || Terminated()) continue;
        }
        RunRequest();
        // The closing progress call shows 100 of 100 for failed requests too; the outcome is in
        // ResultCode and ErrorCode.
        Total = 100;
        Done = 100;
        CallProgress();
        // OnDone runs while Ready is still false. A handler that calls StartRequest from here gets
        // 1, so a follow-up request has to wait until the thread reports ready.
        CallDone();
        Total = 0;
        Done = 0;
        {
            std::lock_guard<std::mutex> g(FLock);
            FRequestPending = false;
            Ready = true;
        }
        FWake.notify_all();
    }
}

void THTTPThread::CallProgress() {
    if (!OnProgress) return;
    // The catch sits inside the lambda, so an exception from the handler is stopped on whichever
    // thread runs it and does not end the worker.
    auto call = [this] {
        try {
            OnProgress(this);
        } catch (...) {}
    };
    if (SyncProgress) {
        Synchronize(call);
    } else {
        call();
    }
}

void THTTPThread::CallDone() {
    if (!OnDone) return;
    auto call = [this] {
        try {
            OnDone(this);
        } catch (...) {}
    };
    // SyncProgress decides for OnDone as well as for OnProgress.
    if (SyncProgress) {
        Synchronize(call);
    } else {
        call();
    }
}

void THTTPThread::SockStatus(THookSocketReason Reason, const std::string& Value) {
    // A plain Terminate does not touch the socket, so a running transfer notices it here, at its
    // next socket event.
    if (Terminated()) {
        if (FHTTP->Sock()->Active()) FHTTP->Abort();
        return;
    }
    int64_t up = FHTTP->UploadSize();
    Total = up > 0 ? up : FHTTP->DownloadSize();
    // Upload and download are told apart by UploadSize. Received bytes are taken from Document's
    // size, while sent bytes are added up from each event's value; events of the other direction
    // are ignored.
    if (Reason == HR_ReadCount && up == 0) {
        Done = FHTTP->Document()->Size();
    } else if (Reason == HR_WriteCount && up > 0) {
        Done += StrToInt64Def(Value, 0);
    } else {
        return;
    }
    if (ProgressRate >= 1) {
        int64_t now = TickMs();
        // A ProgressRate of 4 allows a report every 250 ms. Rates above 1000 divide to 0 and
        // report at each counted event; a rate below 1 gives no reports during the transfer.
        if (now - FLastProgress >= 1000 / ProgressRate) {
            CallProgress();
            FLastProgress = now;
        }
    }
}

// user and pass are references to the thread's own fields, so what the callback enters is still
// there for later requests. Without a callback, or when it throws, the answer counts as refused.
bool THTTPThread::Prompt(const THTTPAuthorizationFunc& fn, bool sync, std::string& user,
                         std::string& pass) {
    if (!fn) return false;
    bool result = false;
    auto call = [&] {
        try {
            result = fn(this, Realm, AuthHost, user, pass);
        } catch (...) {
            result = false;
        }
    };
    // The lock lets one prompt show at a time across threads. The catch inside call makes sure a
    // throwing callback still reaches the release below.
    EnterHTTPPromptLock();
    if (sync) {
        Synchronize(call);
    } else {
        call();
    }
    LeaveHTTPPromptLock();
    return result;
}

// Restores what the refused attempt used up: the body from PostData, the range and the MIME type.
// Clear also removes the response's header lines, which BuildHead would otherwise send as request
// headers. Cookies and the extra header are dropped with them.
void THTTPThread::PrepareRetry() {
    FHTTP->Clear(true);
    if (PostData && PostData->Size() > 0)
        FHTTP->Document()->Write(PostData->Memory(), PostData->Size());
    FHTTP->SetRangeStart(FRangeStart);
    FHTTP->SetRangeEnd(FRangeEnd);
    FHTTP->SetMimeType(FMimeType);
}

void THTTPThread::SetResult(int32_t Result, int32_t Error) {
    ResultCode = Result;
    ErrorCode = Error;
}

void THTTPThread::RunRequest() {
    int32_t redirects = 0;
    for (;;) {
        Total = 0;
        Done = 0;
        // With MaxRedirects at 10, ten redirects are followed and the eleventh ends here with its
        // own status as the error; URL already names the target that was not fetched. Zero or less
        // switches the limit off.
        if (MaxRedirects > 0 && redirects > MaxRedirects)
            return SetResult(resHTTPError, FHTTP->ResultCode());
        CallProgress();
        FLastProgress = TickMs();
        // Catches an abort given during the progress callback or a login prompt, when no transfer
        // was running that could fail.
        if (FCancel) return SetResult(resCustomError, errUserAbort);
        bool ok = FHTTP->HTTPMethod(Method, URL);
        // A cancel reaches here as a failed request; it is reported as a cancel.
        if (FCancel || (!ok && FHTTP->ResultCode() == httpResultCancelled))
            return SetResult(resCustomError, errUserAbort);
        if (!ok) {
            // A socket error is reported by its number. Failures without one, such as a refused
            // header line or a broken chunk size, end as errUnknown.
            int32_t sockErr = FHTTP->SockLastError();
            if (sockErr != 0) return SetResult(resSocketError, sockErr);
            return SetResult(resCustomError, errUnknown);
        }
        if (!HandleStatus(FHTTP->ResultCode(), redirects)) return;
    }
}

// Returns true when the request should be sent again with the changed settings, false when
// SetResult has stored the outcome. Login prompts repeat for as long as the callback agrees and
// the server refuses; they do not count as redirects.
bool THTTPThread::HandleStatus(int32_t Status, int32_t& Redirects) {
    switch (Status) {
        case 0:  // an answer without a status line
        case httpStatusOK:
        case httpStatusPartialContent:
            SetResult(resOK, Status);
            return false;
        case httpResultCancelled:
            SetResult(resCustomError, errUserAbort);
            return false;
        case httpStatusMovedPermanently:
        case httpStatusFound:
        case httpStatusTemporaryRedirect:
            ++Redirects;
            return FollowRedirect(Status);
        case httpStatusUnauthorized:
            AuthHost = FHTTP->LastHost();
            Realm = FHTTP->Realm();
            if (Prompt(OnAuthorization, SyncAuthorization, UserName, Password)) {
                // The prompt changed the thread's fields, but the client sends its own copies, so
                // these are updated before the retry.
                FHTTP->UserName = UserName;
                FHTTP->Password = Password;
                PrepareRetry();
                return true;
            }
            SetResult(resHTTPError, httpStatusUnauthorized);
            return false;
        case httpStatusProxyAuthRequired: {
            AuthHost = FHTTP->ProxyHost();
            Realm = FHTTP->Realm();
            const THTTPAuthorizationFunc& fn =
                OnProxyAuthorization ? OnProxyAuthorization : OnProxyAuthorizationFunc;
            if (Prompt(fn, SyncProxyAuthorization, ProxyUser, ProxyPass)) {
                FHTTP->SetProxyUser(ProxyUser);
                FHTTP->SetProxyPass(ProxyPass);
                PrepareRetry();
                return true;
            }
            SetResult(resHTTPError, httpStatusProxyAuthRequired);
            return false;
        }
        default:
            SetResult(resHTTPError, Status);
            return false;
    }
}

bool THTTPThread::FollowRedirect(int32_t Status) {
    std::string next = CombineURL(URL, FHTTP->GetLocation());
    Method = "GET";
    if (next.empty()) {
        SetResult(resHTTPError, Status);
        return false;
    }
    TParsedURL from = ParseURL(URL), to = ParseURL(next);
    // Only web addresses are followed.
    if (to.Prot != "http" && to.Prot != "https") {
        // The address is stored although it is not fetched, so the caller can see where the
        // redirect pointed.
        URL = next;
        SetResult(resHTTPError, Status);
        return false;
    }
    // Logins and cookies belong to the site that asked for them.
    if (from.Prot != to.Prot || !SameText(from.Host, to.Host) || from.Port != to.Port) {
        FHTTP->UserName.clear();
        FHTTP->Password.clear();
        FHTTP->Cookies().Clear();
    }
    URL = next;
    // Also removes the redirect's header lines, which would otherwise be sent along with the next
    // request.
    FHTTP->Clear(false);
    if (PostData) PostData->Clear();
    return true;
}

// ---------------------------------------------------------------------------
// Redirect check and URL routines
// ---------------------------------------------------------------------------

bool StartBackgroundGET(THTTPThread& Thread, const std::string& URL, int32_t Timeout,
                        int32_t& ResultCode, int32_t& ErrorCode) {
    // Returns true when the request is under way. Otherwise ErrorCode holds StartRequest's code, 1
    // for a busy thread or 255 for an exception, and the two results are final.
    const TInetProxySettings ps = GetInetProxySettings();
    Thread.ProxyHost = ps.Host;
    Thread.ProxyPort = ps.Port;
    Thread.ProxyUser = ps.User;
    Thread.ProxyPass = ps.Password;
    Thread.OnProxyAuthorization = ps.OnProxyAuthorization;
    Thread.OnProxyAuthorizationFunc = ps.OnProxyAuthorizationFunc;
    Thread.MaxRedirects = 10;
    Thread.Timeout = Timeout;
    // Callbacks stay on the worker. HTTPCheckOnRedirect blocks its caller until the end, and a
    // main thread blocked that way could not run synchronised calls.
    Thread.SyncProgress = false;
    const int32_t started = Thread.StartRequest("GET", URL, "text/html", 0, 0);
    if (started == 0) return true;
    ResultCode = resCustomError;
    ErrorCode = started;
    return false;
}

void HTTPCheckOnRedirect(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                         int32_t Timeout, std::string& OutURL) {
    ResultCode = -1;
    ErrorCode = -1;
    OutURL.clear();
    if (URL.empty()) {
        ResultCode = resWinAPIError;
        ErrorCode = winInetInvalidURL;
        return;
    }
    try {
        // Only the final address matters, so Document is limited to 128 bytes. A longer body with
        // a known length is cut there and its connection closed, which avoids downloading the
        // page.
        THTTPThread t(128, 128, 0);
        if (!StartBackgroundGET(t, URL, Timeout, ResultCode, ErrorCode)) return;
        // StartRequest has set Ready to false before returning, so the loop cannot mistake the
        // idle state before the request for its end.
        while (!t.WaitReady(100)) {}
        ResultCode = t.ResultCode;
        ErrorCode = t.ErrorCode;
        OutURL = t.URL;
    } catch (...) {
        // the values set so far stand
    }
}

std::string CombineURL(const std::string& Base, const std::string& Relative) {
    std::string out;
    if (InetCombineUrl(Base, Relative, out)) return out;
    return ResolveRelativeURL(Base, Relative);
}

// Joins by text alone, without checking that the result exists or is well formed. Backslashes are
// treated as slashes in both parts, and a Relative with a scheme of its own is returned as it
// stands.
std::string ResolveRelativeURL(const std::string& BaseIn, const std::string& RelativeIn) {
    std::string Base = BaseIn, Relative = RelativeIn;
    std::replace(Base.begin(), Base.end(), '\\', '/');
    std::replace(Relative.begin(), Relative.end(), '\\', '/');
    if (Relative.find("://") != std::string::npos) return Relative;
    std::string result;
    size_t sp = Base.find("://");
    if (sp != std::string::npos) {
        result = Base.substr(0, sp + 3);
        Base.erase(0, sp + 3);
    }
    std::vector<std::string> fields;
    {
        size_t pos = 0;
        for (;;) {
            size_t sl = Base.find('/', pos);
            fields.push_back(
                Base.substr(pos, sl == std::string::npos ? std::string::npos : sl - pos));
            if (sl == std::string::npos) break;
            pos = sl + 1;
        }
    }
    const std::string& host = fields[0];
    if (Relative.find("../") == std::string::npos) {
        if (!Relative.empty() && Relative[0] == '/') return result + host + Relative;
        // A plain relative name sits in the base's folder.
        std::string dir;
        for (size_t i = 0; i + 1 < fields.size(); ++i) dir += fields[i] + "/";
        // A base without any slash is a bare host; its single field is the host and not a file
        // name to be dropped.
        if (fields.size() == 1) dir = host + "/";
        return result + dir + Relative;
    }
    std::vector<std::string> rel;
    {
        size_t pos = 0;
        for (;;) {
            size_t sl = Relative.find('/', pos);
            rel.push_back(
                Relative.substr(pos, sl == std::string::npos ? std::string::npos : sl - pos));
            if (sl == std::string::npos) break;
            pos = sl + 1;
        }
    }
    size_t n = 0;
    while (n < rel.size() && rel[n] == "..") ++n;
    // Keep the base's folders (its fields without the last, the file name)
    // less one per "..", and never less than the host.
    size_t keep = fields.size() > n + 1 ? fields.size() - 1 - n : 1;
    keep = std::max<size_t>(1, keep);
    std::string out;
    for (size_t i = 0; i < keep; ++i) out += (i ? "/" : "") + fields[i];
    for (size_t i = n; i < rel.size(); ++i) out += "/" + rel[i];
    return result + out;
}

// URL is the page's address on entry and the refresh target on return; it is unchanged when the
// result is false. With several refresh tags, each target is resolved against the one before.
bool GetMetaRefreshURL(const std::string& HTML, std::string& URL) {
    bool result = false;
    int pos = 1;
    for (;;) {
        int found = 0;
        std::string content =
            GetDataFromTag(HTML, "meta", "content", "http-equiv", "refresh", pos, found);
        if (content.empty() || found <= 0) break;
        std::string c = Trim(content);
        std::string up = UpperCase(c);
        size_t p = up.find("URL=");
        if (p != std::string::npos) {
            // "5; url='next.html'" gives 'next.html' with its quotes. The loop below removes
            // apostrophes, both plain and written as an HTML entity, wherever they stand.
            std::string target = Trim(c.substr(p + 4));
            for (const char* junk : {"&#39;", "'"}) {
                size_t q;
                while ((q = target.find(junk)) != std::string::npos)
                    target.erase(q, std::strlen(junk));
            }
            if (!target.empty()) {
                result = true;
                URL = CombineURL(URL, target);
            }
        }
        // The search has to move forward; a position that does not advance would find the same tag
        // again without end.
        if (found <= pos) break;
        pos = found;
    }
    return result;
}
