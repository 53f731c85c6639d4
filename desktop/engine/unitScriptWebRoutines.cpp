/*
 * Serves template scripts with web fetches, page scans, image checks and text tests. Each HTTP
 * request goes through Download, which runs an HTTP thread and fills a TDownload plus the two
 * result codes; the public functions differ in the size cap they pass and in the fields they hand
 * back. FTP sizes take a separate path over a plain socket. Page scans and type detection work on
 * bytes already in memory, and a resize decodes, resamples, encodes and saves in that order. The
 * shared state is an atomic download limit and two hooks guarded by a mutex.
 */
#include "desktop/engine/unitScriptWebRoutines.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "base/unitHTTP.h"
#include "base/unitInet.h"
#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"
#include "desktop/engine/unitTmlScriptExtension.h"
#include "platform/image/ImageCodecs.h"
#include "platform/net/BlockSocket.h"
#include "platform/net/SynaUtil.h"

namespace {

// Atomic, so that the setting can change while downloads run. EffectiveLimit reads it once, before
// a download begins, so a later change affects later downloads only.
std::atomic<int64_t> GDownloadLimit{64LL * 1024 * 1024};

// Held only while the hooks are stored or copied, not while one runs. A hook can therefore call
// SetSpinTextHooks itself without a deadlock.
std::mutex GSpinLock;
TSpinMaxLengthHook GSpinMaxLength;
TSpinStripHook GSpinStrip;

// Reported together with resWinAPIError for a URL that Download refuses before it creates a
// thread.
constexpr int32_t kErrInvalidURL = 12005;
constexpr int32_t kErrUnrecognizedScheme = 12006;

bool StartsWithNoCase(const std::string& S, const std::string& P) {
    return S.size() >= P.size() && SameText(S.substr(0, P.size()), P);
}

// What one request leaves behind. The fields are filled after the wait, one by one, so an
// exception midway leaves the later ones at their defaults.
struct TDownload {
    std::string Doc;
    std::string Header;
    int64_t RealSize = 0;
    std::string FinalURL;
    // Does not alter the result codes by itself; FailIfExceeded turns it into an error where the
    // caller asked for no cap.
    bool Exceeded = false;
    bool Started = false;
};

// The common core: one GET through an HTTP thread, waited for in 100 ms steps
// and aborted when the script's template run is cancelled.
void Download(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode, int32_t Timeout,
              int64_t MaxSize, TDownload& D) {
    // -1 in both codes stands for "no result yet". It is what the caller sees when an exception
    // strikes before either code is assigned again.
    ResultCode = ErrorCode = -1;
    if (URL.empty()) {
        ResultCode = resWinAPIError;
        ErrorCode = kErrInvalidURL;
        return;
    }
    // Scripts may fetch web pages only (file:, ftp: and the like never).
    if (!StartsWithNoCase(URL, "http://") && !StartsWithNoCase(URL, "https://")) {
        ResultCode = resWinAPIError;
        ErrorCode = kErrUnrecognizedScheme;
        return;
    }
    try {
        // Callers that want only a size or the final address pass 128, which shrinks the first
        // argument to the cap and the third to 0. A cap of 262144 gives the arguments 65536,
        // 262144 and 65536.
        const bool small = MaxSize <= 128;
        THTTPThread t(small ? MaxSize : 65536, MaxSize, small ? 0 : 65536);
        t.SetProtocol("1.1");
        t.SetUserAgent("Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)");
        t.SetExtraHeader("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
        // A proxy login prompt is a dialog and so stays on the GUI thread
        // (the thread's default).
        if (!StartBackgroundGET(t, URL, Timeout, ResultCode, ErrorCode)) return;
        // Lets callers tell an empty document from a request that was never launched.
        D.Started = true;
        TTmlRunControl* control = CurrentTmlRunControl();
        bool aborted = false;
        // The loop goes on after Abort, because the thread object lives in this frame and its
        // results are read below only once it reports ready. The aborted flag keeps Abort to a
        // single call.
        while (!t.WaitReady(100)) {
            if (!aborted && control && control->IsCancelled()) {
                t.Abort();
                aborted = true;
            }
        }
        // A cancelled request passes here too, so its codes and whatever document it holds are
        // handed over like those of a finished one.
        ResultCode = t.ResultCode;
        ErrorCode = t.ErrorCode;
        D.Doc = t.GetDocument()->GetAsString();
        D.Header = t.GetHeaders().Text();
        D.RealSize = t.GetRealSize();
        D.FinalURL = t.URL;
        D.Exceeded = t.Client()->MaxSizeExceeded();
    } catch (...) {
        // The codes keep their last values.
    }
}

// Limited downloads keep what fits, as the HTTP thread's document does; an
// unlimited one is bounded by the setting and fails past it.
int64_t EffectiveLimit(int64_t Limit) {
    // Zero and negative limits both take the setting: with the default, 0 gives 67108864 bytes,
    // while 1000 stays 1000.
    return Limit > 0 ? Limit : GetScriptDownloadLimit();
}

// Limit is the caller's own value, not the effective one, since only that tells whether a cap was
// asked for. A cut at 1000 leaves the codes alone; a cut at 0 becomes errMaxSizeExceeded.
void FailIfExceeded(const TDownload& D, int64_t Limit, int32_t& ResultCode, int32_t& ErrorCode) {
    if (Limit <= 0 && D.Exceeded) {
        ResultCode = resCustomError;
        ErrorCode = errMaxSizeExceeded;
    }
}

std::string Stamp() {
    return DateTimeToStr(Now());
}

// The size of an "ftp://" file: a login with the default anonymous
// credentials (the URL's own are not used) and SIZE.
int32_t FTPGetSize(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                   int32_t Timeout) {
    TParsedURL u = ParseURL(URL);
    const std::string port = u.PortGiven ? u.Port : "21";
    TTCPBlockSocket sock;
    // Written by both lambdas: the code of the last reply, or -1 once the connection fails. The
    // login test and the error reports read it after the calls.
    int code = 0;
    std::string text;
    // Reads one reply, multi-line ones included; -1 when the connection fails.
    auto reply = [&]() {
        // A reply ends at a line of digits followed by a blank or by nothing, so "213-text" is
        // passed over and "213 4096" gives code 213 with the text "4096". The bound of 1000 lines
        // stops a server that never finishes its reply.
        for (int lines = 0; lines < 1000; ++lines) {
            std::string l = sock.RecvString(Timeout);
            if (sock.LastError() != 0) return code = -1;
            if (l.size() >= 3 && isdigit(static_cast<unsigned char>(l[0])) &&
                (l.size() == 3 || l[3] == ' ')) {
                text = l.size() > 4 ? l.substr(4) : std::string();
                return code = std::atoi(l.substr(0, 3).c_str());
            }
        }
        return code = -1;
    };
    auto command = [&](const std::string& c) {
        sock.SendString(c + "\r\n");
        return sock.LastError() == 0 ? reply() : (code = -1);
    };
    sock.Connect(u.Host, port);
    // The user name goes out only after a 220 greeting and the password only after a 331. A server
    // content with the name alone answers 230 at once, and code then already holds the value
    // tested next.
    if (sock.LastError() == 0 && reply() == 220) {
        if (command("USER anonymous") == 331) command("PASS anonymous@");
    }
    if (code != 230 && code != 202) {
        ResultCode = 6;
        ErrorCode = code;
        return 0;
    }
    // Binary type is set before SIZE because a server may refuse SIZE, or count differently, in
    // ASCII mode.
    command("TYPE I");
    int64_t size = -1;
    // A 213 reply whose text is not a number leaves size at -1 and ends as a failure with
    // ErrorCode 213.
    if (command("SIZE " + (u.Path.empty() ? std::string("/") : u.Path)) == 213)
        size = StrToInt64Def(Trim(text), -1);
    // Kept before QUIT, whose reply overwrites code.
    const int sizeCode = code;
    command("QUIT");
    if (size < 0) {
        ResultCode = 6;
        ErrorCode = sizeCode;
        return 0;
    }
    ResultCode = 0;
    ErrorCode = 0;
    // A size past 2147483647 is reported as that maximum instead of wrapping to a negative number.
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

}  // namespace

int64_t GetScriptDownloadLimit() {
    return GDownloadLimit.load();
}
// Zero and negative values are stored as 1, so EffectiveLimit always yields a positive cap.
void SetScriptDownloadLimit(int64_t Bytes) {
    GDownloadLimit.store(Bytes > 0 ? Bytes : 1);
}

// Keeps at most 262144 bytes of a page. When a refresh is followed, the codes and the returned
// document are those of the second request, even if it fails.
std::string HTTPDownload(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                         int32_t Timeout) {
    TDownload d;
    Download(URL, ResultCode, ErrorCode, Timeout, 262144, d);
    if (!d.Started) return std::string();
    // One meta refresh is followed, as a browser would.
    std::string target = d.FinalURL.empty() ? URL : d.FinalURL;
    // The second page is not searched for a refresh in its turn, so two pages that point at each
    // other cannot cause a loop.
    if (GetMetaRefreshURL(d.Doc, target) && !target.empty()) {
        TDownload again;
        Download(target, ResultCode, ErrorCode, Timeout, 262144, again);
        return again.Doc;
    }
    return d.Doc;
}

// Shared by the two stream downloads, with a cap of 1310720 bytes. A null Stream is reported
// before any request is made, and Header may be null when the caller has no use for it.
static void ToStream(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                     int32_t Timeout, TStream* Stream, std::string* Header) {
    if (!Stream) {
        ResultCode = resCustomError;
        ErrorCode = errUnassignedParameter;
        return;
    }
    TDownload d;
    Download(URL, ResultCode, ErrorCode, Timeout, 1310720, d);
    if (Header) *Header = d.Header;
    // The stream stays untouched here, and the codes remain those of the download.
    if (d.Doc.empty()) return;
    try {
        // An exception replaces the download's own codes, so a fetch that went well can still end
        // as errSaveToStream.
        Stream->WriteBuffer(d.Doc.data(), static_cast<int64_t>(d.Doc.size()));
    } catch (...) {
        ResultCode = resCustomError;
        ErrorCode = errSaveToStream;
    }
}

void HTTPDownloadToStream(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                          int32_t Timeout, TStream* Stream) {
    ToStream(URL, ResultCode, ErrorCode, Timeout, Stream, nullptr);
}

void HTTPDownloadToStreamAll(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                             int32_t Timeout, TStream* Stream, std::string& Header) {
    ToStream(URL, ResultCode, ErrorCode, Timeout, Stream, &Header);
}

// The body is held in memory until the request ends, so a download that never started or went past
// the limit leaves an existing FileName as it was.
void HTTPDownloadToFile(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                        int32_t Timeout, const std::string& FileName) {
    TDownload d;
    Download(URL, ResultCode, ErrorCode, Timeout, EffectiveLimit(0), d);
    if (!d.Started) return;
    FailIfExceeded(d, 0, ResultCode, ErrorCode);
    if (d.Exceeded) return;  // a cut file is worse than none
    try {
        // A false return is turned into an exception so that both kinds of failure end in the one
        // handler.
        if (!SaveStringToFile(d.Doc, FileName)) throw Exception("short write");
    } catch (...) {
        ResultCode = resCustomError;
        ErrorCode = errCannotSaveFile;
    }
}

// The size comes from RealSize and not from the length of the document, which is why a cap of 128
// bytes is enough. An unknown size gives 0.
int32_t HTTPGetSize(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                    int32_t Timeout) {
    if (StartsWithNoCase(URL, "ftp://")) {
        // FTPGetSize assigns the codes only where it returns, so an exception would otherwise
        // leave the caller's old values in them.
        ResultCode = ErrorCode = -1;
        try {
            return FTPGetSize(URL, ResultCode, ErrorCode, Timeout);
        } catch (...) {
            return 0;
        }
    }
    TDownload d;
    Download(URL, ResultCode, ErrorCode, Timeout, 128, d);
    if (!d.Started || d.RealSize < 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(d.RealSize, INT32_MAX));
}

// With Allowsize 1000, a longer page returns the part that was kept and the codes stay as they
// are. With 0 or less, the setting applies and an overrun returns an empty string with
// errMaxSizeExceeded, though Header is still filled.
std::string HTTPDownloadAll(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                            int32_t Timeout, int32_t Allowsize, std::string& Header) {
    TDownload d;
    Download(URL, ResultCode, ErrorCode, Timeout, EffectiveLimit(Allowsize), d);
    Header = d.Header;
    FailIfExceeded(d, Allowsize, ResultCode, ErrorCode);
    if (Allowsize <= 0 && d.Exceeded) return std::string();
    return d.Doc;
}

int32_t HTTPGetSizeSL(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                      int32_t Timeout, std::string& ErrorString, std::string& SL) {
    SL = "\r\n" + Stamp() + " Starting the HTTPGetSize\r\n";
    SL += Stamp() + " Timeout=" + std::to_string(Timeout) + "\r\n";
    int32_t size = 0;
    if (StartsWithNoCase(URL, "ftp://")) {
        size = HTTPGetSize(URL, ResultCode, ErrorCode, Timeout);
    } else {
        SL += Stamp() + " Sending the GET command... \r\n";
        TDownload d;
        // Called directly because HTTPGetSize does not pass on Started, which decides whether the
        // "sent OK" line is written.
        Download(URL, ResultCode, ErrorCode, Timeout, 128, d);
        if (d.Started) {
            SL += Stamp() + " Command sent OK. Awaiting for the server to reply... \r\n";
            if (d.RealSize > 0)
                size = static_cast<int32_t>(std::min<int64_t>(d.RealSize, INT32_MAX));
        }
        SL += Stamp() + " Received result code " + std::to_string(ResultCode) + "\r\n";
        SL += Stamp() + " Received error code " + std::to_string(ErrorCode) + "\r\n";
        SL += Stamp() + " Received Size " + std::to_string(size) + "\r\n";
    }
    ErrorString = GetTinyErrorString(ResultCode, ErrorCode);
    return size;
}

// OutURL receives the thread's URL as it stands after the request, and stays empty when the
// request never ran.
void ScriptHTTPCheckOnRedirect(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                               int32_t Timeout, std::string& OutURL) {
    OutURL.clear();
    TDownload d;
    Download(URL, ResultCode, ErrorCode, Timeout, 128, d);
    OutURL = d.FinalURL;
}

// ---- links and images of a page ----------------------------------------------------

namespace {

// Turns "a<!--x-->b" into "ab". The search for the end begins after the opener's four characters,
// so its own dashes cannot close it; an opener without an end stays in the text with all that
// follows.
std::string RemoveComments(const std::string& S) {
    std::string out;
    size_t p = 0;
    for (;;) {
        size_t a = S.find("<!--", p);
        if (a == std::string::npos) break;
        size_t b = S.find("-->", a + 4);
        if (b == std::string::npos) break;
        out.append(S, p, a - p);
        p = b + 3;
    }
    out.append(S, p, std::string::npos);
    return out;
}

std::string RemoveBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The value of an img tag's attribute: between the first quotation mark after
// the name and the next one, else between apostrophes, else the whole tag.
bool ImgAttribute(const std::string& Tag, const std::string& TagLC, const std::string& Name,
                  std::string& Value) {
    size_t k = TagLC.find(Name);
    if (k == std::string::npos) return false;
    for (char q : {'"', '\''}) {
        size_t a = Tag.find(q, k + Name.size());
        if (a == std::string::npos) continue;
        size_t b = Tag.find(q, a + 1);
        // A value whose closing mark is missing runs to the end of the tag.
        Value = b == std::string::npos ? Tag.substr(a + 1) : Tag.substr(a + 1, b - a - 1);
        return true;
    }
    Value = Tag;
    return true;
}

}  // namespace

// Links are collected in a first pass and images in a second, so in MO the links come before the
// images whatever their order on the page. Addresses are stored as the page writes them; aURL is
// only tested for being empty.
bool GetLinkListOnPageByURL(const std::string& aURL, const std::string& aData, TMultiOptions* MO) {
    const std::string data = RemoveComments(aData);
    if (aURL.empty() || data.empty() || !MO) return true;
    // Searches run on lc and cuts are made from data at the same offsets, so the lower-casing must
    // keep each byte in its place.
    const std::string lc = AsciiLowerCase(data);
    if (lc.find("<a") != std::string::npos) {
        size_t p = 0;
        while ((p = lc.find("<a", p)) != std::string::npos) {
            // A blank or control character must follow "<a"; this passes over "<abbr" and "<area".
            if (p + 2 >= lc.size() || static_cast<unsigned char>(lc[p + 2]) > 32) {
                p += 2;
                continue;
            }
            size_t tagEnd = lc.find('>', p);
            if (tagEnd == std::string::npos) break;
            // The element ends at the first tag that reads "/a" once blanks are removed.
            size_t close = tagEnd, closeEnd = std::string::npos;
            while ((close = lc.find('<', close + 1)) != std::string::npos) {
                size_t e = lc.find('>', close);
                if (e == std::string::npos) break;
                // Accepts "</ a >" as well as "</a>". Other tags inside the link, such as "<b>",
                // fail the test and are stepped over.
                if (RemoveBlanks(lc.substr(close + 1, e - close - 1)) == "/a") {
                    closeEnd = e;
                    break;
                }
            }
            // With no closing tag from here on, no later link can be complete either, so the whole
            // pass ends.
            if (closeEnd == std::string::npos) break;
            const std::string tag = data.substr(p, tagEnd - p + 1);
            const std::string tagLC = lc.substr(p, tagEnd - p + 1);
            size_t h = tagLC.find("href=");
            if (h != std::string::npos) {
                std::string link;
                if (h + 5 < tag.size()) {
                    // The character after "=" serves as the delimiter, so single and double quotes
                    // both work. When it does not occur again, the whole tag is stored as the
                    // link.
                    char q = tag[h + 5];
                    size_t e = tag.find(q, h + 6);
                    link = e == std::string::npos ? tag : tag.substr(h + 6, e - h - 6);
                } else {
                    link = tag;
                }
                std::string anchor = ReplaceString(
                    DeleteHTMLTags(data.substr(tagEnd + 1, close - tagEnd - 1)), "&nbsp;", " ");
                TOptionsList* s = MO->AddItem();
                s->SetItems("Link", link);
                // A link without text has no "Anchor" entry, whereas the image pass below writes
                // one even when it is empty.
                if (!anchor.empty()) s->SetItems("Anchor", anchor);
                s->SetItems("Type", "0");
            }
            p = closeEnd + 1;
        }
    }
    if (lc.find("<img") != std::string::npos) {
        size_t p = 0;
        while ((p = lc.find('<', p)) != std::string::npos) {
            size_t e = lc.find('>', p);
            if (e == std::string::npos) break;
            const std::string tagLC = lc.substr(p, e - p + 1);
            size_t sp = tagLC.find(' ');
            // The name ends at the first blank. A bare "<img>" therefore reads "img>" and is
            // passed over, as it has no attributes to list.
            std::string name =
                RemoveBlanks(tagLC.substr(1, sp == std::string::npos ? std::string::npos : sp - 1));
            if (name == "img") {
                const std::string tag = data.substr(p, e - p + 1);
                std::string src, alt;
                if (ImgAttribute(tag, tagLC, "src", src)) {
                    ImgAttribute(tag, tagLC, "alt", alt);
                    TOptionsList* s = MO->AddItem();
                    s->SetItems("Link", src);
                    s->SetItems("Anchor", alt);
                    s->SetItems("Type", "1");
                }
            }
            p = e + 1;
        }
    }
    return true;
}

// ---- images --------------------------------------------------------------------------

void GetImagePropertiesOfData(const std::string& Data, std::string& Ext, int32_t& X, int32_t& Y,
                              bool OnlyExt) {
    // -1 means that the size is unknown, and it stays so on each early return, the OnlyExt one
    // included. Ext is left as the caller set it when no type is recognised; ResizeImageTo depends
    // on that.
    X = Y = -1;
    // Makes the fixed offsets used below, which end at 25, valid for head.
    if (Data.size() < 50) return;
    const std::string head = Data.substr(0, 50);
    auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(head[i])); };
    std::string type;
    if (head.compare(0, 2, "BM") == 0) type = "bmp";
    if (head.compare(0, 3, "GIF") == 0) type = "gif";
    if (head.compare(1, 3, "PNG") == 0) type = "png";
    if (head.compare(6, 4, "JFIF") == 0) type = "jpg";
    if (type.empty()) return;
    Ext = type;
    if (OnlyExt) return;
    if (type == "bmp") {
        // Both numbers are little-endian: the bytes 80 02 00 00 give 640. The height can be
        // negative for a picture stored from the top down, and the cast keeps the sign.
        X = static_cast<int32_t>(u8(18) | u8(19) << 8 | u8(20) << 16 | u8(21) << 24);
        Y = static_cast<int32_t>(u8(22) | u8(23) << 8 | u8(24) << 16 | u8(25) << 24);
    } else if (type == "gif") {
        X = static_cast<int32_t>(u8(6) | u8(7) << 8);
        Y = static_cast<int32_t>(u8(8) | u8(9) << 8);
    } else if (type == "png") {
        // The numbers follow the chunk name and are big-endian: 00 00 01 2C gives 300. The 12
        // bytes asked for are the name and both numbers.
        size_t i = head.find("IHDR");
        if (i != std::string::npos && head.size() - i >= 12) {
            X = static_cast<int32_t>(u8(i + 4) << 24 | u8(i + 5) << 16 | u8(i + 6) << 8 |
                                     u8(i + 7));
            Y = static_cast<int32_t>(u8(i + 8) << 24 | u8(i + 9) << 16 | u8(i + 10) << 8 |
                                     u8(i + 11));
        }
    } else {
        // A JPEG holds its dimensions at no fixed offset, so the reader gets the whole data and
        // not just the head.
        MvImage::TImageInfo info;
        if (MvImage::ReadImageInfo(Data, info) && info.Format == "jpeg") {
            X = info.Width;
            Y = info.Height;
        }
    }
}

// Reads from the start wherever the stream stands, then puts the position back for the caller.
static std::string ReadWholeStream(TStream* Stream) {
    const int64_t pos = Stream->Position();
    Stream->SetPosition(0);
    std::string data = Stream->ReadRest();
    Stream->SetPosition(pos);
    return data;
}

void GetImageProperties(TStream* Stream, std::string& Ext, int32_t& X, int32_t& Y, bool OnlyExt) {
    X = Y = -1;
    if (!Stream) return;
    GetImagePropertiesOfData(ReadWholeStream(Stream), Ext, X, Y, OnlyExt);
}

// Frames are counted only after the GIF signature matched; a null stream or an exception counts as
// not animated.
bool IsGifAnimated(TStream* Stream) {
    try {
        if (!Stream) return false;
        std::string data = ReadWholeStream(Stream);
        if (data.compare(0, 3, "GIF") != 0) return false;
        return MvImage::CountFrames(data) > 1;
    } catch (...) {
        return false;
    }
}

namespace {

// Steps 2 to 4 of a resize: a bitmap of Width x Height from Data, saved to
// FileImageOut in the format Ext ("bmp", "jpg", "gif"; anything else writes
// nothing).
int32_t ResizeData(const std::string& Data, const std::string& InFormat,
                   const std::string& FileImageOut, const std::string& ExtOut, int32_t Width,
                   int32_t Height, int32_t& ResultCode, int32_t& ErrorCode) {
    MvImage::TBitmap src;
    std::string err;
    if (!MvImage::DecodeImage(Data, InFormat, src, err)) {
        ResultCode = resCustomError;
        ErrorCode = errCannotLoadFile;
        return -1;
    }
    // Tested before the resampling, so that no bitmap of a refused size is built.
    if (!MvImage::SizeAllowed(Width, Height)) {
        ResultCode = resCustomError;
        ErrorCode = errIncorrectDataSize;
        return -1;
    }
    MvImage::TBitmap dst = MvImage::ResampleLanczos3(src, Width, Height);
    std::string out;
    bool ok = true;
    // The comparison is exact, so "JPG" matches none of these. The last branch returns 0 with both
    // codes still at the -1 the callers set.
    if (ExtOut == "bmp")
        ok = MvImage::EncodeBMP(dst, out);
    else if (ExtOut == "jpg")
        ok = MvImage::EncodeJPEG(dst, out);
    else if (ExtOut == "gif")
        ok = MvImage::EncodeGIF(dst, out);
    else
        return 0;
    if (ok) {
        // The old file goes only after the encoding succeeded. The input is already in memory by
        // then, so input and output may be the same file.
        if (FileExists(FileImageOut)) DeleteFile(FileImageOut);
        try {
            ok = SaveStringToFile(out, FileImageOut);
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        ResultCode = resCustomError;
        ErrorCode = errCannotSaveFile;
        return -1;
    }
    ResultCode = resOK;
    ErrorCode = errOK;
    return 0;
}

}  // namespace

// Reads and writes BMP whatever the file names say; ResizeImageTo is the one that detects the
// input format.
int32_t ResizeImage(const std::string& FileImageIn, const std::string& FileImageOut, int32_t Width,
                    int32_t Height, int32_t& ResultCode, int32_t& ErrorCode) {
    ResultCode = ErrorCode = -1;
    try {
        if (!FileExists(FileImageIn)) {
            ResultCode = resCustomError;
            ErrorCode = errFileNotFound;
            return -1;
        }
        std::string data = LoadFileToString(FileImageIn);
        return ResizeData(data, "bmp", FileImageOut, "bmp", Width, Height, ResultCode, ErrorCode);
    } catch (...) {
        return -1;
    }
}

int32_t ResizeImageTo(const std::string& FileImageIn, const std::string& FileImageOut,
                      const std::string& ExtOut, int32_t Width, int32_t Height, int32_t& ResultCode,
                      int32_t& ErrorCode) {
    ResultCode = ErrorCode = -1;
    try {
        std::string data = LoadFileToString(FileImageIn);
        std::string ext = ExtractFileExt(FileImageIn);
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        int32_t x = 0, y = 0;
        // ext starts as the file name's extension and is replaced when the content shows a known
        // type, so a PNG named a.bmp is decoded as png. Anything but jpg, gif and png is then
        // tried as bmp.
        GetImagePropertiesOfData(data, ext, x, y, true);
        std::string format = ext == "jpg" ? "jpeg" : (ext == "gif" || ext == "png") ? ext : "bmp";
        return ResizeData(data, format, FileImageOut, ExtOut, Width, Height, ResultCode, ErrorCode);
    } catch (...) {
        return -1;
    }
}

// ---- texts ---------------------------------------------------------------------------

void GetFileExt(const std::string& aFile, std::string& Ext) {
    static const std::string boms[] = {"\xEF\xBB\xBF", "\xFE\xFF", std::string("\0\0\xFE\xFF", 4),
                                       "\xFF\xFE", std::string("\xFF\xFE\0\0", 4)};
    std::string text = aFile;
    for (const std::string& b : boms) {
        if (text.compare(0, b.size(), b) == 0) {
            if (text.size() > b.size()) text.erase(0, b.size());
            break;
        }
    }
    size_t a = 0, e = text.size();
    while (a < e && static_cast<unsigned char>(text[a]) <= 32) ++a;
    while (e > a && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    text = text.substr(a, e - a);
    // The two tests below look only at the start, so at most 1048576 bytes are folded for them;
    // the HTML test needs the whole text.
    const std::string lc = AsciiLowerCase(text.substr(0, std::min<size_t>(text.size(), 1 << 20)));
    if (lc.compare(0, 5, "<?xml") == 0 || lc.compare(0, 4, "<rss") == 0) {
        Ext = "application/xml";
        return;
    }
    const std::string all = AsciiLowerCase(text);
    if (all.find("<html") != std::string::npos && all.find("<head") != std::string::npos) {
        Ext = "text/html";
        return;
    }
    std::string img;
    int32_t x = 0, y = 0;
    // The type alone is asked for, so x and y are mere placeholders. Content under 50 bytes leaves
    // img empty and goes on to the signatures below.
    GetImagePropertiesOfData(text, img, x, y, true);
    if (!img.empty()) {
        Ext = img == "jpg" ? "image/jpeg" : "image/" + img;
        return;
    }
    if (text.compare(0, 4, "Rar!") == 0)
        Ext = "application/rar";
    else if (text.compare(0, 3, "\xD0\xCF\x11") == 0)
        Ext = "application/x-msi";
    else if (text.compare(0, 2, "MZ") == 0)
        Ext = "application/x-executable";
    else if (text.compare(0, 2, "PK") == 0)
        Ext = "application/zip";
    else
        Ext = "unknown";
}

// An unknown Range adds nothing to the set, and an empty Text passes. "12-3" passes with "digits"
// and "-", while "12a" does not.
bool CheckCharsRange(const std::string& Text, const std::string& Range,
                     const std::string& AdditionalChars) {
    std::string set = AdditionalChars;
    const std::string digits = "0123456789";
    const std::string alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (Range == "digits") set += digits;
    if (Range == "alphanumeric") set += digits + alpha;
    if (Range == "alpha") set += alpha;
    for (char c : Text)
        if (set.find(c) == std::string::npos) return false;
    return true;
}

std::string GetDomain(const std::string& URL, bool CleanWWW) {
    std::string s = URL;
    size_t p = s.find("://");
    if (p != std::string::npos) s.erase(0, p + 3);
    s = s.substr(0, s.find('/'));
    s = s.substr(0, s.find(':'));
    s = LowerCase(s);
    if (!s.empty() && s.back() == '/') s.pop_back();
    if (CleanWWW && s.compare(0, 4, "www.") == 0) s.erase(0, 4);
    return s;
}

// Both hooks change under one lock. Passing an empty function brings back the plain behaviour.
void SetSpinTextHooks(TSpinMaxLengthHook MaxLength, TSpinStripHook Strip) {
    std::lock_guard<std::mutex> g(GSpinLock);
    GSpinMaxLength = std::move(MaxLength);
    GSpinStrip = std::move(Strip);
}

int32_t GetMaxSpinnedLength(const std::string& Text) {
    TSpinMaxLengthHook h;
    {
        std::lock_guard<std::mutex> g(GSpinLock);
        h = GSpinMaxLength;
    }
    // Without a hook the length is counted in bytes.
    return h ? h(Text) : static_cast<int32_t>(Text.size());
}

std::string DeleteSpinningRulesFromText(const std::string& Text) {
    TSpinStripHook h;
    {
        std::lock_guard<std::mutex> g(GSpinLock);
        h = GSpinStrip;
    }
    return h ? h(Text) : Text;
}
