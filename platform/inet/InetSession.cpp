#include "platform/inet/InetSession.h"
#include "platform/rtl/SysUtils.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

namespace {

// An upload hands curl this much at once (curl's own upload buffer).
constexpr size_t kSendAtOnce = 64 << 10;

// libcurl must be initialised once per process before the first handle.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* E(void* p) {
    return static_cast<CURL*>(p);
}
CURLM* M(void* p) {
    return static_cast<CURLM*>(p);
}

// Runs one transfer on Multi to its end and takes its handle off again;
// the handle stays the caller's to clean up. Its result.
CURLcode RunToEnd(CURLM* Multi, CURL* Easy) {
    curl_multi_add_handle(Multi, Easy);
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0, left = 0;
        curl_multi_perform(Multi, &running);
        while (CURLMsg* m = curl_multi_info_read(Multi, &left))
            if (m->msg == CURLMSG_DONE) {
                done = true;
                result = m->data.result;
            }
        if (!done) curl_multi_poll(Multi, nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(Multi, Easy);
    return result;
}

bool HasCrLf(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// A reply line as the server sent it, without its line end: a leading
// blank belongs to it (an MLST reply puts one before the facts).
std::string ReplyLine(const char* p, size_t n) {
    std::string line(p, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// An FTP path in URL form as curl must get it: "%XX" and the characters a
// path may hold stay; every other byte (a "#" or "?", which would end the
// path, a blank, a letter beyond ASCII) is percent-encoded, so the server
// receives the name exactly as written.
std::string FtpUrlPath(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-._~/%!$&'()*+,;=:@").find(ch) != std::string_view::npos;
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string Unescape(const std::string& s) {
    int n = 0;
    char* d = curl_easy_unescape(nullptr, s.c_str(), static_cast<int>(s.size()), &n);
    std::string out = d ? std::string(d, size_t(n)) : std::string();
    curl_free(d);
    return out;
}

bool IsReplyCode(const std::string& line, char sep) {
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == sep;
}

// Permission bits from a listing's "-rw-r--r--" (a regular file's only);
// -1 when the text is none.
int ModeFromListing(const std::string& perms) {
    if (perms.size() < 10 || perms[0] != '-') return -1;
    int mode = 0;
    for (int i = 0; i < 9; ++i) {
        const char c = perms[size_t(1 + i)];
        const int bit = 1 << (8 - i);
        const int triplet = i / 3, pos = i % 3;
        if (pos == 0 && c == 'r')
            mode |= bit;
        else if (pos == 1 && c == 'w')
            mode |= bit;
        else if (pos == 2) {
            const char set = triplet == 2 ? 't' : 's';
            if (c == 'x' || c == set) mode |= bit;
            if (c == set || c == char(std::toupper(set)))
                mode |= triplet == 0 ? 04000 : triplet == 1 ? 02000 : 01000;
            if (c != 'x' && c != '-' && c != set && c != char(std::toupper(set))) return -1;
        } else if (c != '-') {
            return -1;
        }
    }
    return mode;
}

// A listing line's time of day ("12:34") or year ("2024"): the field that
// ends the date, after which the name follows.
bool IsTimeOrYear(std::string_view field) {
    if (field.size() == 5 && field[2] == ':')
        return std::isdigit(static_cast<unsigned char>(field[0])) &&
               std::isdigit(static_cast<unsigned char>(field[1])) &&
               std::isdigit(static_cast<unsigned char>(field[3])) &&
               std::isdigit(static_cast<unsigned char>(field[4]));
    return field.size() == 4 && std::all_of(field.begin(), field.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0;
           });
}

// A count written in decimal, whole: -1 for anything else.
int64_t DecimalSize(const std::string& text) {
    if (text.empty() || text.size() > 18) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Every line of a text, without its line end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

// The line of a listing (LIST, or STAT of a file) whose name is name,
// whole: the name follows the date's last field, so "Copy of p.xml" is not
// "p.xml"; a link's line names it as "p.xml -> target".
TInetFtpSession::TRemoteEntry TInetFtpSession::EntryFromListing(const std::string& text,
                                                                const std::string& name) {
    TRemoteEntry entry;
    for (std::string line : Lines(text)) {
        // STAT's reply may indent its lines or carry the reply code.
        if (IsReplyCode(line, '-') || IsReplyCode(line, ' ')) line.erase(0, 4);
        line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
        if (line.size() < 10) continue;
        const bool link = line[0] == 'l';
        std::string tail = " " + name;
        size_t at = std::string::npos;
        if (link) {
            at = line.find(tail + " -> ");
        } else if (line.size() > tail.size() &&
                   line.compare(line.size() - tail.size(), std::string::npos, tail) == 0) {
            at = line.size() - tail.size();
        }
        if (at == std::string::npos) continue;
        // The field before the name must end the date.
        const size_t fieldEnd = line.find_last_not_of(' ', at);
        if (fieldEnd == std::string::npos) continue;
        const size_t fieldStart = line.find_last_of(' ', fieldEnd);
        if (fieldStart == std::string::npos ||
            !IsTimeOrYear(std::string_view(line).substr(fieldStart + 1, fieldEnd - fieldStart)))
            continue;
        entry.State = TRemoteEntry::There;
        entry.Link = link;
        // A link's own bits say nothing of the file it points to.
        entry.Mode = link ? -1 : ModeFromListing(line.substr(0, 10));
        // The fields before the date: the bits, the count of the file's
        // names (its hard links), owner, group and size; the date's three
        // fields end at the time or year.
        std::vector<std::string> fields;
        for (size_t b = 0; (b = line.find_first_not_of(' ', b)) < fieldStart;) {
            const size_t e = std::min(line.find(' ', b), fieldStart);
            fields.push_back(line.substr(b, e - b));
            b = e;
        }
        // (A folder's count is of its subfolders, not of its names.)
        const bool file = line[0] == '-';
        if (fields.size() >= 2 && file)
            entry.Names = int(std::min<int64_t>(DecimalSize(fields[1]), INT32_MAX));
        if (fields.size() >= 5 && file) entry.Size = DecimalSize(fields[fields.size() - 3]);
        return entry;
    }
    return entry;
}

namespace {

// Common settings of every transfer: time-outs in curl's terms. A receive
// time-out becomes "less than one byte per second for that long".
void ApplyOptions(CURL* e, const TInetOptions& o, char* errBuf) {
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errBuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, o.Agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.ConnectTimeout));
    long idle = std::max(o.ReceiveTimeout, o.SendTimeout) / 1000;
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, idle));
    if (!o.ProxyUser.empty()) {
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, o.ProxyUser.c_str());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, o.ProxyPass.c_str());
    }
    if (!o.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.CAFile.c_str());
}

// What a stopped upload asks the server (what the published file holds, the
// removal of its temporary file) takes this long at most, all questions
// together: the user waits for it after pressing Cancel.
constexpr int kAskAfterStopMs = 5000;

// A question that went without the server's answer: no connection, or
// none in the time it had.
bool Unanswered(CURLcode result) {
    return result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT ||
           result == CURLE_OPERATION_TIMEDOUT || result == CURLE_GOT_NOTHING ||
           result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR;
}

// Resets a TCP connection at once (a socket connected to no address drops
// its connection): what the system still held to send on it is never
// delivered.
void ResetConnection(int fd) {
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(fd, &none, sizeof none);
}

std::string EnvAny(const char* a, const char* b) {
    const char* v = std::getenv(a);
    if (!v || !*v) v = std::getenv(b);
    return v ? std::string(v) : std::string();
}

// "http://user:pw@host:port/" -> "host:port" (credentials never leave here).
std::string ProxyHostPort(std::string v) {
    size_t sp = v.find("://");
    if (sp != std::string::npos) v.erase(0, sp + 3);
    size_t at = v.rfind('@');
    if (at != std::string::npos) v.erase(0, at + 1);
    size_t slash = v.find('/');
    if (slash != std::string::npos) v.erase(slash);
    return v;
}

// The slot of an SSL_CTX that points to its session's certificate check.
int CertCheckIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string Fingerprint(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        if (i) out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Called for each certificate of the server's chain: records the server's
// own certificate and, with a pinned one, accepts that and nothing else;
// without, the system's verdict stands.
int VerifyServerCertificate(int preverified, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<TInetFtpSession::TCertCheck*>(
                            SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CertCheckIndex()))
                      : nullptr;
    if (!check) return preverified;
    check->Seen = Fingerprint(X509_STORE_CTX_get0_cert(store));
    if (check->Pinned.empty()) return preverified;
    return !check->Seen.empty() && check->Seen == check->Pinned ? 1 : 0;
}

CURLcode PrepareTls(CURL*, void* sslCtx, void* data) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    auto* check = static_cast<TInetFtpSession::TCertCheck*>(data);
    SSL_CTX_set_ex_data(ctx, CertCheckIndex(), check);
    // A pinned certificate is checked here alone, so the check must stop a
    // handshake even where curl's own verification is off for it.
    const int mode = check->Pinned.empty() ? SSL_CTX_get_verify_mode(ctx) : SSL_VERIFY_PEER;
    SSL_CTX_set_verify(ctx, mode, &VerifyServerCertificate);
    return CURLE_OK;
}

}  // namespace

std::string InetNormalFingerprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (hex.size() != 64) return {};
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

TInetProxyInfo InetGetProxyInfo() {
    TInetProxyInfo info;
    std::string http = ProxyHostPort(EnvAny("http_proxy", "HTTP_PROXY"));
    std::string https = ProxyHostPort(EnvAny("https_proxy", "HTTPS_PROXY"));
    if (!http.empty()) info.ProxyList = "http=" + http;
    if (!https.empty()) info.ProxyList += (info.ProxyList.empty() ? "" : " ") + ("https=" + https);
    info.Named = !info.ProxyList.empty();
    info.Bypass = EnvAny("no_proxy", "NO_PROXY");
    return info;
}

bool InetCombineUrl(const std::string& base, const std::string& relative, std::string& result) {
    if (HasCrLf(base) || HasCrLf(relative)) return false;
    CURLU* h = curl_url();
    if (!h) return false;
    bool ok = curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
              curl_url_set(h, CURLUPART_URL, relative.c_str(), 0) == CURLUE_OK;
    if (ok) {
        char* out = nullptr;
        ok = curl_url_get(h, CURLUPART_URL, &out, 0) == CURLUE_OK;
        if (ok) result = out;
        curl_free(out);
    }
    curl_url_cleanup(h);
    return ok;
}

// ---- HTTP request --------------------------------------------------------

TInetHttpRequest::TInetHttpRequest(const TInetOptions& options) : FOptions(options) {
    GlobalInit();
    // Made here, not when sending, so that Abort() from another thread never
    // meets a handle being created.
    FEasy = curl_easy_init();
    FMulti = curl_multi_init();
}

TInetHttpRequest::~TInetHttpRequest() {
    if (FMulti && FEasy) curl_multi_remove_handle(M(FMulti), E(FEasy));
    if (FEasy) curl_easy_cleanup(E(FEasy));
    if (FMulti) curl_multi_cleanup(M(FMulti));
    if (FHeaderList) curl_slist_free_all(static_cast<curl_slist*>(FHeaderList));
}

void TInetHttpRequest::SetPost(const std::string& contentType, const std::string& body) {
    FPost = true;
    FContentType = contentType;
    FBody = body;
}

bool TInetHttpRequest::AddHeader(const std::string& line) {
    if (HasCrLf(line) || line.empty()) return false;
    FHeaderList = curl_slist_append(static_cast<curl_slist*>(FHeaderList), line.c_str());
    return true;
}

void TInetHttpRequest::SetServerLogin(const std::string& user, const std::string& pass) {
    FUser = user;
    FPass = pass;
    FUseLogin = !user.empty();
}

size_t TInetHttpRequest::OnHeader(char* p, size_t sz, size_t n, void* self) {
    auto* r = static_cast<TInetHttpRequest*>(self);
    std::string line(p, sz * n);
    if (line.size() >= 5 && LowerCase(line.substr(0, 5)) == "http/") {
        // A new response (after a redirect or a 100): its headers replace the last.
        r->FHeaders.clear();
        size_t sp = line.find(' ');
        r->FStatus = sp == std::string::npos ? -1 : std::atoi(line.c_str() + sp + 1);
        if (r->FStatus <= 0) r->FStatus = -1;
    }
    r->FHeaders += line;
    if (Trim(line).empty() && r->FStatus >= 200) {
        bool redirect = r->FStatus == 301 || r->FStatus == 302 || r->FStatus == 303 ||
                        r->FStatus == 307 || r->FStatus == 308;
        if (!redirect || r->HeaderValue("Location").empty()) r->FHeadersDone = true;
    }
    return sz * n;
}

size_t TInetHttpRequest::OnData(char* p, size_t sz, size_t n, void* self) {
    auto* r = static_cast<TInetHttpRequest*>(self);
    const size_t size = sz * n;
    if (r->FAbort) return 0;  // makes curl fail the transfer
    size_t taken = 0;
    // A reader is waiting and nothing is queued ahead of these bytes: they
    // go to it straight from curl's buffer.
    if (r->FSink && r->FSinkLeft > 0 && r->FInPos == r->FIn.size()) {
        taken = std::min(size, r->FSinkLeft);
        if (!(*r->FSink)(p, taken)) {
            r->FSinkFailed = true;
            return 0;
        }
        r->FSinkLeft -= taken;
        r->FSinkRead += taken;
        if (taken == size) return size;
    }
    // Nobody reads: curl keeps the piece until a reader comes, so a body is
    // never copied aside wholesale. Pausing hands back the whole piece, so
    // only the rest of a piece a reader took from is buffered here (and
    // anything before the final headers, which Send waits for unpaused).
    if (taken == 0 && r->FHeadersDone) {
        r->FPaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (r->FInPos > 0 && r->FInPos == r->FIn.size()) {
        r->FIn.clear();
        r->FInPos = 0;
    }
    r->FIn.append(p + taken, size - taken);
    return size;
}

bool TInetHttpRequest::Start() {
    if (!FEasy || !FMulti) {
        FError = CURLE_FAILED_INIT;
        return false;
    }
    if (HasCrLf(FUrl)) {
        FError = CURLE_URL_MALFORMAT;
        return false;
    }
    CURL* e = E(FEasy);
    ApplyOptions(e, FOptions, FErrBuf);
    curl_easy_setopt(e, CURLOPT_URL, FUrl.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // curl's 16 KB default makes a fast download mostly per-piece overhead.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L << 10);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TInetHttpRequest::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &TInetHttpRequest::OnData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (FUseLogin) {
        curl_easy_setopt(e, CURLOPT_USERNAME, FUser.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, FPass.c_str());
    }
    if (FPost) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, FBody.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FBody.size()));
        if (!FContentType.empty()) AddHeader("Content-Type: " + FContentType);
    }
    // No caching anywhere on the way: the platform asked for fresh copies.
    AddHeader("Pragma: no-cache");
    AddHeader("Cache-Control: no-cache");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(FHeaderList));
    curl_multi_add_handle(M(FMulti), e);
    FStarted = true;
    return true;
}

// Runs curl until the headers are complete (untilData false) or body bytes
// are buffered (untilData true), or the transfer ends.
bool TInetHttpRequest::Drive(bool untilData) {
    for (;;) {
        if (FAbort) {
            FError = CURLE_ABORTED_BY_CALLBACK;
            FDone = true;
            return false;
        }
        if (FPaused && FSink) {
            FPaused = false;
            curl_easy_pause(E(FEasy), CURLPAUSE_CONT);
        }
        int running = 0;
        curl_multi_perform(M(FMulti), &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(M(FMulti), &left)) {
            if (m->msg == CURLMSG_DONE) {
                FDone = true;
                FError = m->data.result;
            }
        }
        if (FDone) return FError == CURLE_OK;
        if (untilData ? FSinkRead > 0 || FIn.size() > FInPos : FHeadersDone) return true;
        curl_multi_poll(M(FMulti), nullptr, 0, 50, nullptr);
    }
}

bool TInetHttpRequest::Send() {
    if (FStarted) return FError == 0;
    if (!Start()) return false;
    bool ok = Drive(false);
    // Once the answer's headers are in, a failure later in the body is
    // reported by Read, after the bytes that did arrive.
    return ok || FHeadersDone;
}

std::string TInetHttpRequest::HeaderValue(const std::string& name) const {
    std::string want = LowerCase(name) + ":";
    std::string out;
    size_t pos = 0;
    while (pos < FHeaders.size()) {
        size_t nl = FHeaders.find('\n', pos);
        std::string line =
            FHeaders.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? FHeaders.size() : nl + 1;
        if (LowerCase(line.substr(0, want.size())) == want) {
            if (!out.empty()) out += ", ";
            out += Trim(line.substr(want.size()));
        }
    }
    return out;
}

int64_t TInetHttpRequest::ContentLength() const {
    if (FEasy) {
        curl_off_t len = -1;
        if (curl_easy_getinfo(E(FEasy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK &&
            len >= 0)
            return len;
    }
    return -1;
}

std::string TInetHttpRequest::EffectiveUrl() const {
    char* u = nullptr;
    if (FEasy && curl_easy_getinfo(E(FEasy), CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u) return u;
    return FUrl;
}

bool TInetHttpRequest::Read(void* buffer, size_t size, size_t& read) {
    char* to = static_cast<char*>(buffer);
    return ReadInto(
        [&to](const char* data, size_t n) {
            std::memcpy(to, data, n);
            to += n;
            return true;
        },
        size, read);
}

bool TInetHttpRequest::ReadInto(const TSink& sink, size_t max, size_t& read) {
    read = 0;
    if (!FStarted) {
        FError = CURLE_FAILED_INIT;
        return false;
    }
    if (FIn.size() == FInPos && !FDone && max > 0) {
        FSink = &sink;
        FSinkLeft = max;
        FSinkRead = 0;
        Drive(true);
        FSink = nullptr;
        read = FSinkRead;
        if (FSinkFailed) return StopAfterRefusal();
        // Bytes that came before a failure are handed out first; the
        // failure shows on the next call.
        if (read > 0) return true;
    }
    if (FIn.size() > FInPos) {
        const size_t n = std::min(max, FIn.size() - FInPos);
        if (!sink(FIn.data() + FInPos, n)) return StopAfterRefusal();
        FInPos += n;
        read = n;
        return true;
    }
    // Nothing buffered and the transfer is over: its end or its failure.
    return FError == CURLE_OK;
}

// A reader that refused bytes ends the transfer for good: nothing buffered
// is handed out after them.
bool TInetHttpRequest::StopAfterRefusal() {
    FSinkFailed = false;
    FDone = true;
    FError = CURLE_WRITE_ERROR;
    FIn.clear();
    FInPos = 0;
    return false;
}

void TInetHttpRequest::Abort() {
    FAbort = true;
    if (FMulti) curl_multi_wakeup(M(FMulti));
}

std::string TInetHttpRequest::LastErrorText() const {
    if (FErrBuf[0]) return FErrBuf;
    return curl_easy_strerror(static_cast<CURLcode>(FError));
}

// ---- FTP -------------------------------------------------------------------

TInetFtpSession::TInetFtpSession(const TInetOptions& options, const std::string& scheme,
                                 const std::string& host, int port, const std::string& user,
                                 const std::string& pass, bool passive)
    : FOptions(options),
      FScheme(LowerCase(scheme)),
      FHost(host),
      FUser(user),
      FPass(pass),
      FPort(port),
      FPassive(passive) {
    FCertCheck.Pinned = InetNormalFingerprint(FOptions.FtpPinnedSHA256);
    GlobalInit();
    FMulti = curl_multi_init();
    // curl keeps TLS sessions per easy handle, and each step of the session
    // runs on a handle of its own: shared here, every connection the
    // session opens (the data connections above all) resumes the TLS
    // session of the control connection, as servers that check it require.
    CURLSH* share = curl_share_init();
    if (share) {
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(
            share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data, curl_lock_access, void* self) {
                static_cast<TInetFtpSession*>(self)->FShareLock.lock();
            });
        curl_share_setopt(
            share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* self) {
                static_cast<TInetFtpSession*>(self)->FShareLock.unlock();
            });
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    }
    FShare = share;
}

TInetFtpSession::~TInetFtpSession() {
    // The connections go first: they may still use the shared sessions.
    if (FMulti) curl_multi_cleanup(M(FMulti));
    if (FShare) curl_share_cleanup(static_cast<CURLSH*>(FShare));
}

std::string TInetFtpSession::LastCertificateSHA256() const {
    return FCertCheck.Seen;
}

std::string TInetFtpSession::BaseUrl() const {
    std::string host = FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost;
    return FScheme + "://" + host + ":" + std::to_string(FPort);
}

void* TInetFtpSession::NewEasy(const std::string& url) {
    CURL* e = curl_easy_init();
    if (!e) return nullptr;
    if (FShare && curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(FShare)) != CURLE_OK) {
        curl_easy_cleanup(e);
        return nullptr;
    }
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    curl_easy_setopt(e, CURLOPT_USERNAME, FUser.empty() ? "anonymous" : FUser.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, FPass.c_str());
    if (!FPassive) curl_easy_setopt(e, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(e, CURLOPT_FTP_USE_EPSV, 1L);
    // "ftps" is TLS from the first byte; "ftp" may ask for it after the greeting.
    if (FScheme == "ftps" || FOptions.FtpRequireTLS) {
        curl_easy_setopt(
            e, CURLOPT_USE_SSL,
            static_cast<long>(FOptions.FtpClearData ? CURLUSESSL_CONTROL : CURLUSESSL_ALL));
        // "AUTH TLS" is the standard's word; "AUTH SSL" only as the fallback.
        curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    }
    // The end of an upload's bytes closes its data connection: it is held
    // open (its end told to the server all the same) until the upload is
    // released, so that a cancel while the server's reply is awaited still
    // drops what the system has not sent yet.
    curl_easy_setopt(
        e, CURLOPT_CLOSESOCKETFUNCTION, +[](void* self, curl_socket_t fd) -> int {
            auto* session = static_cast<TInetFtpSession*>(self);
            if (fd != session->FDataSocket) return ::close(fd);
            ::shutdown(fd, SHUT_WR);
            session->FDataHeld = true;
            return 0;
        });
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    // Every TLS connection records the server's certificate, for the user
    // to judge one the system refused; a pinned one replaces the system's
    // check of chain and name.
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &PrepareTls);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &FCertCheck);
    if (!FCertCheck.Pinned.empty()) {
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    return e;
}

bool TInetFtpSession::Connect() {
    if (HasCrLf(FHost) || HasCrLf(FUser) || HasCrLf(FPass)) {
        FError = CURLE_URL_MALFORMAT;
        return false;
    }
    if (!FMulti) {
        FError = CURLE_FAILED_INIT;
        return false;
    }
    if (FScheme != "ftp" && FScheme != "ftps") {
        FError = CURLE_UNSUPPORTED_PROTOCOL;
        return false;
    }
    // Log in and list nothing: the connection stays in the multi handle's
    // cache for the files that follow.
    CURL* e = E(NewEasy(BaseUrl() + "/"));
    if (!e) {
        FError = CURLE_FAILED_INIT;
        return false;
    }
    char err[CURL_ERROR_SIZE] = {0};
    ApplyOptions(e, FOptions, err);
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(
        e, CURLOPT_HEADERFUNCTION, +[](char* p, size_t sz, size_t n, void* self) -> size_t {
            const std::string line = ReplyLine(p, sz * n);
            auto* session = static_cast<TInetFtpSession*>(self);
            if (!line.empty()) {
                // The server took AUTH TLS: the login that follows goes encrypted.
                if (line.compare(0, 4, "234 ") == 0) session->FLoginEncrypted = true;
                session->FReplies.Add(line);
                session->FLastResponse = session->FReplies.Text;
            }
            return sz * n;
        });
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    FLoginEncrypted = FScheme == "ftps";
    const CURLcode result = RunToEnd(M(FMulti), e);
    curl_easy_cleanup(e);
    FError = result;
    FLastErrorText = result == CURLE_OK ? std::string()
                     : err[0]           ? std::string(err)
                                        : curl_easy_strerror(result);
    return result == CURLE_OK;
}

void TInetFtpSession::TReplyLines::Add(const std::string& line) {
    if (Open) {
        Text += "\r\n" + line;
        if (IsReplyCode(line, ' ') && line.compare(0, 3, Text, 0, 3) == 0) Open = false;
        return;
    }
    Text = line;
    Open = IsReplyCode(line, '-');
}

namespace {
struct TCommandRun {
    TInetFtpSession::TReplyLines Replies;
    std::string* Body = nullptr;
};
}  // namespace

bool TInetFtpSession::Command(const std::string& dirUrl, const std::vector<std::string>& commands,
                              std::string& reply) {
    reply.clear();
    CURL* e = E(NewEasy(dirUrl));
    if (!e) return false;
    char err[CURL_ERROR_SIZE] = {0};
    ApplyOptions(e, FOptions, err);
    if (!WithinAskTime(e)) {
        curl_easy_cleanup(e);
        return false;
    }
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char*, size_t sz, size_t n, void*) { return sz * n; });
    TCommandRun run;
    curl_easy_setopt(
        e, CURLOPT_HEADERFUNCTION, +[](char* p, size_t sz, size_t n, void* self) -> size_t {
            const std::string line = ReplyLine(p, sz * n);
            if (!line.empty()) static_cast<TCommandRun*>(self)->Replies.Add(line);
            return sz * n;
        });
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &run);
    // After the folder change, so the names are the folder's own.
    curl_slist* quote = nullptr;
    for (const std::string& c : commands) quote = curl_slist_append(quote, c.c_str());
    curl_easy_setopt(e, CURLOPT_POSTQUOTE, quote);
    const CURLcode result = RunToEnd(M(FMulti), e);
    curl_easy_cleanup(e);
    curl_slist_free_all(quote);
    reply = run.Replies.Text;
    if (Unanswered(result)) FUnanswered = true;
    return result == CURLE_OK;
}

void TInetFtpSession::AskWithin(int Ms) {
    FAskUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    FUnanswered = false;
}

bool TInetFtpSession::WithinAskTime(void* e) {
    if (FAskUntil == std::chrono::steady_clock::time_point::max()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          FAskUntil - std::chrono::steady_clock::now())
                          .count();
    // Once the server left a question unanswered, nothing more is asked.
    if (left <= 0 || FUnanswered) {
        FUnanswered = true;
        return false;
    }
    // The whole question: its connection and login too.
    curl_easy_setopt(E(e), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    return true;
}

bool TInetFtpSession::Delete(const std::string& dirUrl, const std::string& name) {
    std::string reply;
    return Command(dirUrl, {"DELE " + name}, reply);
}

namespace {

// The facts of an MLST reply ("type=file;size=12;UNIX.mode=0644; name"),
// names in lower case; empty when the reply holds none.
std::vector<std::pair<std::string, std::string>> MlstFacts(const std::string& reply) {
    std::vector<std::pair<std::string, std::string>> facts;
    for (const std::string& line : Lines(reply)) {
        // The facts line starts with a blank; the path follows the facts'
        // first blank.
        if (line.empty() || line[0] != ' ') continue;
        const std::string list = line.substr(1, line.find(' ', 1) - 1);
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = list.find(';', pos);
            if (end == std::string::npos) end = list.size();
            const std::string fact = list.substr(pos, end - pos);
            const size_t eq = fact.find('=');
            if (eq != std::string::npos)
                facts.emplace_back(LowerCase(fact.substr(0, eq)), fact.substr(eq + 1));
            pos = end + 1;
        }
        break;
    }
    return facts;
}

// Permission bits written in octal ("644", "0644"), read whole or not at
// all: -1 for anything else ("0o644", "rw-r--r--", "").
int OctalMode(const std::string& text) {
    if (text.empty() || text.size() > 5) return -1;
    int mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return -1;
        mode = mode * 8 + (c - '0');
    }
    return mode <= 07777 ? mode : -1;
}

}  // namespace

std::string TInetFtpSession::List(const std::string& dirUrl, bool& ok) {
    std::string body;
    ok = false;
    CURL* e = E(NewEasy(dirUrl));
    if (!e) return body;
    char err[CURL_ERROR_SIZE] = {0};
    ApplyOptions(e, FOptions, err);
    if (!WithinAskTime(e)) {
        curl_easy_cleanup(e);
        return body;
    }
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char* p, size_t sz, size_t n, void* self) -> size_t {
            auto* out = static_cast<std::string*>(self);
            // A listing is small; one that is not is cut, not held whole.
            if (out->size() < (1u << 22)) out->append(p, sz * n);
            return sz * n;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    const CURLcode result = RunToEnd(M(FMulti), e);
    curl_easy_cleanup(e);
    ok = result == CURLE_OK;
    if (Unanswered(result)) FUnanswered = true;
    return body;
}

TInetFtpSession::TRemoteEntry TInetFtpSession::Entry(const std::string& dirUrl,
                                                     const std::string& name) {
    TRemoteEntry entry;
    // Each way adds what the ways before did not tell.
    const auto take = [&entry](const TRemoteEntry& told) {
        if (told.State != TRemoteEntry::There) return;
        entry.State = TRemoteEntry::There;
        entry.Link = entry.Link || told.Link;
        if (entry.Mode < 0) entry.Mode = told.Mode;
        if (entry.Names < 0) entry.Names = told.Names;
        if (entry.Size < 0) entry.Size = told.Size;
        // A link's own bits say nothing of the file it points to.
        if (entry.Link) entry.Mode = -1;
    };
    const auto known = [&entry] { return entry.Link || (entry.Mode >= 0 && entry.Names >= 0); };
    std::string reply;
    // MLST: the standard's facts, "UNIX.mode=0644" among them where the
    // server tells the bits, and whether the name is a link; the count of
    // names only where the server adds a fact of its own for it.
    if (Command(dirUrl, {"MLST " + name}, reply)) {
        TRemoteEntry told;
        told.State = TRemoteEntry::There;
        bool file = false;
        for (const auto& [fact, value] : MlstFacts(reply)) {
            if (fact == "type") {
                const std::string type = LowerCase(value);
                file = type == "file";
                told.Link =
                    type.rfind("os.unix=slink", 0) == 0 || type.rfind("os.unix=symlink", 0) == 0;
            } else if (fact == "unix.mode") {
                told.Mode = OctalMode(value);
            } else if (fact == "size") {
                told.Size = DecimalSize(value);
            } else if (fact == "unix.nlink") {
                told.Names = int(std::min<int64_t>(DecimalSize(value), INT32_MAX));
            }
        }
        if (!file) told.Names = -1;
        take(told);
        if (known()) return entry;
    } else if (reply.compare(0, 3, "550") == 0) {
        // No such file (a server without MLST says 500 or 502).
        entry.State = TRemoteEntry::Missing;
        return entry;
    }
    // STAT of a file: its listing line over the control connection.
    if (Command(dirUrl, {"STAT " + name}, reply)) {
        take(EntryFromListing(reply, name));
        if (known()) return entry;
    }
    // LIST of the folder, over a data connection, as a last resort.
    bool listed = false;
    const std::string body = List(dirUrl, listed);
    if (!listed) return entry;
    const TRemoteEntry line = EntryFromListing(body, name);
    take(line);
    // Listed without it: a name the other ways saw is there still (a
    // listing may leave out names beginning with a dot).
    if (line.State != TRemoteEntry::There && entry.State == TRemoteEntry::Unknown)
        entry.State = TRemoteEntry::Missing;
    return entry;
}

int64_t TInetFtpSession::SizeOf(const std::string& dirUrl, const std::string& name) {
    std::string reply;
    if (Command(dirUrl, {"SIZE " + name}, reply) && reply.compare(0, 4, "213 ") == 0)
        return DecimalSize(Trim(reply.substr(4)));
    // Else what a listing tells (MLST, STAT or LIST).
    return Entry(dirUrl, name).Size;
}

bool InetFtpActiveTlsBroken() {
    // libcurl 7.87.0 up to 8.0.0 left the TLS layer off a data connection
    // the server opens back (active mode): the bytes would go unencrypted
    // where the server expects TLS.
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v && v->version_num >= 0x075700 && v->version_num < 0x080000;
}

std::unique_ptr<TInetFtpFile> TInetFtpSession::OpenFile(const std::string& path, bool inPlace) {
    FReport = TInetFtpUploadReport();
    FAskUntil = std::chrono::steady_clock::time_point::max();
    if (HasCrLf(path)) {
        FError = CURLE_URL_MALFORMAT;
        return nullptr;
    }
    if (!FPassive && (FScheme == "ftps" || FOptions.FtpRequireTLS) && InetFtpActiveTlsBroken()) {
        // Refused before anything is listed or stored: no byte goes out
        // unencrypted on a connection the user was told is encrypted.
        FReport.ActiveTlsUnsupported = true;
        FError = CURLE_FTP_PORT_FAILED;
        FLastResponse.clear();
        return nullptr;
    }
    std::string p = FtpUrlPath(path.empty() || path[0] != '/' ? "/" + path : path);
    const size_t slash = p.rfind('/');
    const std::string dir = p.substr(0, slash + 1), name = p.substr(slash + 1);
    // The commands name the files as the server knows them: decoded.
    const std::string plain = Unescape(name), plainDir = Unescape(dir);
    if (plain.empty() || plain.find_first_of(std::string_view("\r\n\0/", 4)) != std::string::npos ||
        plainDir.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        FError = CURLE_URL_MALFORMAT;
        return nullptr;
    }
    std::unique_ptr<TInetFtpFile> f(new TInetFtpFile(*this));
    f->FDirUrl = BaseUrl() + dir;
    f->FDirPath = plainDir;
    f->FName = plain;
    std::string target = name;
    if (!inPlace) {
        std::random_device random;
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        // A dot first: most servers leave such a file out of their listings.
        const std::string suffix = std::string(".") + tag + ".part";
        f->FTempName = "." + plain + suffix;
        target = "." + name + suffix;
        // Read before the new file exists, to be given to it after the rename.
        const TRemoteEntry before = Entry(f->FDirUrl, plain);
        if (before.Link) {
            // A rename would put a plain file in place of the link, and the
            // file it points to would keep the old content: nothing is
            // sent; writing through the link is the caller's choice.
            FReport.PublishedIsLink = true;
            FError = CURLE_REMOTE_ACCESS_DENIED;
            FLastResponse.clear();
            return nullptr;
        }
        if (before.Names > 1) {
            // A rename would give the new file to this name alone: the
            // other names would keep the old content. Nothing is sent;
            // writing in place (for every name) is the caller's choice.
            FReport.PublishedNames = before.Names;
            FError = CURLE_REMOTE_ACCESS_DENIED;
            FLastResponse.clear();
            return nullptr;
        }
        FReport.ModeBefore = before.Mode;
        FReport.ModeUnknown = before.State != TRemoteEntry::Missing && before.Mode < 0;
    }
    f->FEasy = NewEasy(f->FDirUrl + target);
    if (!f->FEasy) {
        FError = CURLE_FAILED_INIT;
        return nullptr;
    }
    CURL* e = E(f->FEasy);
    ApplyOptions(e, FOptions, f->FErrBuf);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
    // A folder of the path that is not there yet is made.
    curl_easy_setopt(e, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &TInetFtpFile::OnRead);
    curl_easy_setopt(e, CURLOPT_READDATA, f.get());
    // The last socket the upload opens is its data connection (a new
    // control connection, where one is needed, comes first; a socket of an
    // earlier try that curl let go of is closed).
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(
        e, CURLOPT_SOCKOPTFUNCTION, +[](void* self, curl_socket_t fd, curlsocktype) -> int {
            auto* session = static_cast<TInetFtpSession*>(self);
            if (session->FDataHeld) ::close(session->FDataSocket);
            session->FDataHeld = false;
            session->FDataSocket = fd;
            return CURL_SOCKOPT_OK;
        });
    // A cancel also ends the wait for the server's reply to the whole file,
    // which curl spends inside one call that only this callback reaches.
    // Before curl was told the file ends, DriveUntil and Release stop the
    // transfer instead, so that its data connection is reset, not closed
    // with bytes still to go. The reply may still come on that connection,
    // so it is closed, never handed to the commands that follow.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, f.get());
    curl_easy_setopt(
        e, CURLOPT_XFERINFOFUNCTION,
        +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            auto* file = static_cast<TInetFtpFile*>(self);
            if (!file->FAbort || !file->FEofGiven) return 0;
            curl_easy_setopt(E(file->FEasy), CURLOPT_FORBID_REUSE, 1L);
            return 1;
        });
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &TInetFtpFile::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, f.get());
    curl_multi_add_handle(M(FMulti), e);
    // Let curl reach the point where it asks for data, so a refused path or
    // login fails here like an open would.
    if (!f->DriveUntil(true) && f->FDone && f->FError != CURLE_OK) {
        FError = f->FError;
        FLastErrorText = f->LastErrorText();
        // The folder was there (its change succeeded) and the server refused
        // the temporary name itself: "550", or "553" (name not allowed), as
        // servers that keep names beginning with a dot out answer.
        if (!inPlace && f->FError == CURLE_UPLOAD_FAILED &&
            (FLastResponse.compare(0, 3, "553") == 0 || FLastResponse.compare(0, 3, "550") == 0))
            FReport.TempNameRefused = true;
        f->RemoveTemporary();
        return nullptr;
    }
    // The server opened the published file itself for the bytes.
    FReport.InPlace = inPlace;
    return f;
}

TInetFtpFile::TInetFtpFile(TInetFtpSession& session) : FSession(session) {}

TInetFtpFile::~TInetFtpFile() {
    if (FEasy) {
        if (!FClosed) FAbort = true;
        Release();
        if (!FClosed || FError != CURLE_OK) RemoveTemporary();
    }
}

void TInetFtpFile::Release() {
    if (!FEasy) return;
    // Let go before the server confirmed the whole file (a cancel or a
    // failure): the data connection is reset, so the server gets nothing
    // more of it than it has, and what the published file holds once the
    // server is done is what it tells next. The connection is still curl's
    // until it was told the file ends, else held here if curl let go of it.
    const bool stopped = !FDone || FError != CURLE_OK;
    const int data = FSession.FDataSocket;
    if (stopped && data >= 0 && (FSession.FDataHeld || (!FDone && !FEofGiven)))
        ResetConnection(data);
    FSession.FDataSocket = -1;
    curl_multi_remove_handle(M(FSession.FMulti), E(FEasy));
    curl_easy_cleanup(E(FEasy));
    FEasy = nullptr;
    if (FSession.FDataHeld) ::close(data);
    FSession.FDataHeld = false;
    // The user waits for what is asked after a stop: a few seconds at most
    // in all, whatever the network does.
    if (stopped) FSession.AskWithin(kAskAfterStopMs);
}

void TInetFtpFile::RemoveTemporary() {
    if (FTempRemoved || FTempName.empty()) return;
    FTempRemoved = true;
    Release();
    // The reply that told why the upload failed stays the one reported.
    const std::string why = FSession.FLastResponse;
    // A refused delete of a file that never came to be (the folder is
    // missing, the STOR was refused) leaves nothing behind.
    if (!FSession.Delete(FDirUrl, FTempName) &&
        FSession.Entry(FDirUrl, FTempName).State != TInetFtpSession::TRemoteEntry::Missing)
        FSession.FReport.TempLeft = FDirPath + FTempName;
    FSession.FLastResponse = why;
}

void TInetFtpFile::RestoreMode() {
    TInetFtpUploadReport& r = FSession.FReport;
    if (r.ModeBefore < 0) {
        // Nothing to set back; where the old bits could not be read the
        // new ones are reported, when the server tells them.
        if (r.ModeUnknown) r.ModeAfter = FSession.Entry(FDirUrl, FName).Mode;
        return;
    }
    int after = FSession.Entry(FDirUrl, FName).Mode;
    if (after != r.ModeBefore) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(r.ModeBefore));
        std::string reply;
        if (FSession.Command(FDirUrl, {"SITE CHMOD " + std::string(mode) + " " + FName}, reply)) {
            after = FSession.Entry(FDirUrl, FName).Mode;
            // A server that set the bits but tells none of them is taken at its word.
            if (after < 0) after = r.ModeBefore;
            r.ModeRestored = after == r.ModeBefore;
        }
        if (after != r.ModeBefore) r.ModeResponse = reply;
    }
    r.ModeAfter = after;
}

size_t TInetFtpFile::OnRead(char* p, size_t sz, size_t n, void* self) {
    auto* f = static_cast<TInetFtpFile*>(self);
    if (f->FAbort) return CURL_READFUNC_ABORT;
    size_t avail = f->FOut.size() - f->FOutPos;
    if (avail == 0) {
        if (f->FEof) {
            f->FEofGiven = true;
            return 0;
        }
        f->FPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    size_t take = std::min(avail, sz * n);
    std::memcpy(p, f->FOut.data() + f->FOutPos, take);
    f->FOutPos += take;
    f->FSent += take;
    return take;
}

size_t TInetFtpFile::OnHeader(char* p, size_t sz, size_t n, void* self) {
    auto* f = static_cast<TInetFtpFile*>(self);
    const std::string line = ReplyLine(p, sz * n);
    if (!line.empty()) {
        f->FSession.FReplies.Add(line);
        f->FSession.FLastResponse = f->FSession.FReplies.Text;
    }
    return sz * n;
}

// Runs curl until it has taken everything written so far (and is waiting
// for more) or the transfer ends.
bool TInetFtpFile::DriveUntil(bool untilDrained) {
    CURLM* m = M(FSession.FMulti);
    for (;;) {
        if (FAbort) {
            FError = CURLE_ABORTED_BY_CALLBACK;
            return false;
        }
        if (FPaused && (FOut.size() > FOutPos || FEof)) {
            FPaused = false;
            curl_easy_pause(E(FEasy), CURLPAUSE_CONT);
        }
        int running = 0;
        curl_multi_perform(m, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == E(FEasy)) {
                FDone = true;
                FError = msg->data.result;
            }
        if (FDone) return FError == CURLE_OK;
        if (untilDrained && FPaused && FOut.size() == FOutPos) return true;
        curl_multi_poll(m, nullptr, 0, 50, nullptr);
    }
}

bool TInetFtpFile::Write(const void* buffer, size_t size, size_t& written) {
    written = 0;
    if (FDone || FClosed) {
        if (FError == 0) FError = CURLE_SEND_ERROR;
        return false;
    }
    if (FOutPos == FOut.size()) {
        FOut.clear();
        FOutPos = 0;
    }
    FOut.append(static_cast<const char*>(buffer), size);
    // Small pieces wait until there is a larger one to send: a file that
    // fits goes out in one send at Close, so a server that takes only part
    // of it and then resets the data connection (pure-ftpd over its quota)
    // cannot fail the next send before its reply with the reason is read.
    if (FOut.size() - FOutPos < kSendAtOnce) {
        written = size;
        return true;
    }
    bool ok = DriveUntil(true);
    if (!ok && FDone && FError == CURLE_OK) {
        FError = CURLE_SEND_ERROR;  // the server ended the transfer early
        ok = false;
    }
    if (ok) written = size;
    return ok;
}

bool TInetFtpFile::Close() {
    if (FClosed) return FError == CURLE_OK;
    FEof = true;
    bool ok = FDone ? FError == CURLE_OK : DriveUntil(false);
    FClosed = true;
    const bool inPlace = FSession.FReport.InPlace;
    if (!ok) {
        FSession.FError = FError;
        if (inPlace) {
            // The published file itself took the failed transfer: what it
            // holds now is told (the server's reply stays the one reported).
            Release();
            FSession.FReport.StoredSize = FSession.SizeOf(FDirUrl, FName);
            FSession.FReport.SentSize = int64_t(FSent);
            // Some servers delete a file they refused to keep whole.
            FSession.FReport.PublishedRemoved =
                FSession.FReport.StoredSize < 0 &&
                FSession.Entry(FDirUrl, FName).State == TInetFtpSession::TRemoteEntry::Missing;
            // Unasked is not untold: the user is told which.
            FSession.FReport.ServerUnreached =
                FSession.FReport.StoredSize < 0 && FSession.FUnanswered;
        }
        RemoveTemporary();
        return false;
    }
    Release();
    // A server may confirm a transfer it stored only in part: the cut file
    // never replaces the published one, and one written in place is told.
    const int64_t stored = FSession.SizeOf(FDirUrl, inPlace ? FName : FTempName);
    if (stored >= 0 && uint64_t(stored) != FSent) {
        FSession.FReport.StoredSize = stored;
        FSession.FReport.SentSize = int64_t(FSent);
        FError = CURLE_PARTIAL_FILE;
        FSession.FError = FError;
        FSession.FLastResponse.clear();
        RemoveTemporary();
        return false;
    }
    if (inPlace) return true;
    std::string reply;
    if (!FSession.Command(FDirUrl, {"RNFR " + FTempName, "RNTO " + FName}, reply)) {
        FSession.FReport.RenameRefused = true;
        FError = CURLE_QUOTE_ERROR;
        FSession.FError = FError;
        FSession.FLastResponse = reply;
        RemoveTemporary();
        return false;
    }
    FTempRemoved = true;  // it is the published file now
    RestoreMode();
    return true;
}

void TInetFtpFile::Abort() {
    FAbort = true;
    curl_multi_wakeup(M(FSession.FMulti));
}

std::string TInetFtpFile::LastErrorText() const {
    if (FErrBuf[0]) return FErrBuf;
    return curl_easy_strerror(static_cast<CURLcode>(FError));
}
