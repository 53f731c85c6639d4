#include "base/unitLog.h"
#include "platform/rtl/ThreadAnnotations.h"

#include "base/unitCriticalSection.h"
#include "base/unitStrUtils.h"
#include "platform/os/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

// The settings of one log, copied out under the lock that guards them so a
// writer never reads them while a registration changes them.
struct TLogSettings {
    std::string Folder;  // with a trailing '/'
    std::string BaseName;
    std::string Extension;  // with its dot
    bool Daily = false;
    bool UserPrefix = true;
    bool Configured = false;
};

// One log. Shared with the writers that are using it, so neither the log
// nor its lock goes away while a thread still waits on the lock.
struct TLogItem {
    explicit TLogItem(const std::string& name) : Name(name), Lock("unitLog." + name) {}
    ~TLogItem() {
        if (Fd >= 0) ::close(Fd);
    }

    std::string Name;
    TCriticalSection Lock;
    TLogSettings Settings;  // named logs: guarded by the list lock; default: by Lock
    std::atomic<bool> DefaultConfigured{false};  // default log only
    // The file kept open for appending, guarded by Lock.
    int Fd GUARDED_BY(Lock) = -1;
    std::string OpenPath GUARDED_BY(Lock);
};

struct TLogState {
    TMutex ListLock;  // the list, the folders, the key and the user prefix
    std::vector<std::shared_ptr<TLogItem>> Logs GUARDED_BY(ListLock);
    std::shared_ptr<TLogItem> Default;
    std::string StartupFolder GUARDED_BY(ListLock);
    std::string DefaultFolder GUARDED_BY(ListLock);
    std::string UserPrefixText GUARDED_BY(ListLock);
    TCipherContext Cipher GUARDED_BY(ListLock);
    std::atomic<bool> Active{false};
    std::atomic<bool> Closing{false};
    std::atomic<bool> Encipher{false};
};

// Never destroyed: threads may still log while static objects are torn down.
TLogState& State() {
    static TLogState* state = new TLogState;
    return *state;
}

// What the fatal-signal handler needs to write a default-log line without
// locks or heap: refreshed whenever the default log's settings change.
struct TSignalSnapshot {
    std::atomic<bool> Ready{false};
    char PathStem[4096] = {};  // folder + base name
    char Extension[256] = {};
    char Prefix[300] = {};
    bool Daily = false;
    bool Encipher = false;
    TCipherContext Cipher;
    long GmtOffset = 0;
};
TSignalSnapshot SignalSnapshot;

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

std::string WithSlash(std::string folder) {
    AddTrailingBackslash(folder);
    return folder;
}

std::string FileNamePart(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string FolderPart(const std::string& path) {
    size_t p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtOf(const std::string& fileName) {
    size_t p = fileName.rfind('.');
    return p == std::string::npos ? std::string() : fileName.substr(p);
}

std::string StemOf(const std::string& fileName) {
    size_t p = fileName.rfind('.');
    return p == std::string::npos ? fileName : fileName.substr(0, p);
}

bool EnsureFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    // Logs are the user's own: a folder made for them is private.
    return os::ForceFolder(folder, 0700);
}

std::string ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return WithSlash(exe.parent_path().string());
}

std::string UserDataFolder() {
    return WithSlash(XdgBaseDir("XDG_DATA_HOME", ".local/share")) + "Velocast/";
}

// The program folder may be read-only on Linux; a log that cannot be written
// there would lose every line, so fall back to the user's data folder.
std::string ChooseStartupFolder(const std::string& dataFolder) {
    if (!dataFolder.empty()) {
        std::string f = WithSlash(dataFolder);
        if (EnsureFolder(f)) return f;
    }
    std::string exe = ExecutableFolder();
    if (!exe.empty() && ::access(exe.c_str(), W_OK) == 0) return exe;
    std::string data = UserDataFolder();
    EnsureFolder(data);
    return data;
}

std::string ReadUserPrefix() {
    std::string name;
    struct passwd pw;
    struct passwd* result = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
        name = result->pw_name;
    if (name.empty())
        if (const char* u = std::getenv("USER")) name = u;
    if (name.empty()) return std::string();
    if (name.size() > 254) name.resize(254);
    return "(" + name + ") ";
}

struct TLocalTime {
    int Year, Month, Day, Hour, Minute, Second;
};

TLocalTime NowLocal() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Writes n as exactly `width` digits (zero-padded) at p; no heap, no locale.
char* PutNum(char* p, int n, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return p + width;
}

std::string FormatDate(const TLocalTime& t) {
    char buf[16];
    char* p = PutNum(buf, t.Day, 2);
    *p++ = '-';
    p = PutNum(p, t.Month, 2);
    *p++ = '-';
    p = PutNum(p, t.Year, 4);
    return std::string(buf, p);
}

std::string FormatTime(const TLocalTime& t) {
    char buf[16];
    char* p = PutNum(buf, t.Hour, 2);
    *p++ = ':';
    p = PutNum(p, t.Minute, 2);
    *p++ = ':';
    p = PutNum(p, t.Second, 2);
    return std::string(buf, p);
}

// ---------------------------------------------------------------------------
// Secrets
// ---------------------------------------------------------------------------
//
// One rule says which names hold secrets (IsSecretName), and one masker
// (MaskSecretsInText) finds their values wherever a text shows them: in an
// address's query or fragment, after a header name, in a "name=value" of a
// command line, a DSN or an environment list, and as the password of a
// "user:password@host". Both programs mask with it, so the server's info
// page, the desktop's logs and its bug reports keep the same things back.

bool IsSchemeChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '+' ||
           C == '-' || C == '.';
}

bool IsAsciiLetter(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

bool IsAsciiAlnum(char C) {
    return IsAsciiLetter(C) || (C >= '0' && C <= '9');
}

char AsciiLower(char C) {
    return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
}

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Where an address ends inside a free text.
bool EndsAddressInText(char C) {
    const auto u = static_cast<unsigned char>(C);
    return u <= ' ' || u == 0x7F || C == '"' || C == '\'' || C == '<' || C == '>' || C == '`';
}

// One character as a reader of addresses sees it: "%XX" stands for the
// character XX, "%25XX" for "%XX" encoded once more, and so on; Level counts
// the decodings (0 for a plain character). A "%" that starts no code is
// itself. A name or a separator is judged by what it decodes to, so
// "Pass%77ord" is a password and "%3D" ends a name as "=" does.
struct TCode {
    char C;
    size_t Len;
    int Level;
};

TCode CodeAt(std::string_view S, size_t I) {
    auto hexPair = [&](size_t At) {
        return At + 1 < S.size() && HexValue(S[At]) >= 0 && HexValue(S[At + 1]) >= 0;
    };
    if (S[I] != '%' || !hexPair(I + 1)) return {S[I], 1, 0};
    size_t j = I + 1;
    int level = 1;
    while (S[j] == '2' && S[j + 1] == '5' && hexPair(j + 2)) {
        j += 2;
        ++level;
    }
    return {char(HexValue(S[j]) * 16 + HexValue(S[j + 1])), j + 2 - I, level};
}

std::string DecodedName(std::string_view Name) {
    std::string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size();) {
        const TCode c = CodeAt(Name, i);
        out += c.C;
        i += c.Len;
    }
    return out;
}

// Where the value of a "name=value" whose "=" was encoded Level times ends:
// at an "&" encoded as often or less. A "%26" inside a plain value is the
// password's own character, while in an encoded query it parts the pairs.
size_t ValueEnd(std::string_view S, size_t From, int Level) {
    for (size_t i = From; i < S.size();) {
        const TCode c = CodeAt(S, i);
        if (c.C == '&' && c.Level <= Level) return i;
        i += c.Len;
    }
    return S.size();
}

// [First, Last) of a secret; Value for the value of a "name=value", encoded
// Level times.
struct TSpan {
    size_t First, Last;
    bool Value;
    int Level;
    bool operator<(const TSpan& O) const { return First < O.First; }
};

// What starts a name in an address: the query, a fragment, a pair before,
// a path segment, the host after the user information. Each masked part
// ends at one of these ("&", "@"), so masking never changes a name read
// after it.
bool EndsNameInAddress(char C) {
    return C == '?' || C == '&' || C == '#' || C == ';' || C == '/' || C == '=' || C == '@';
}

// The value of every "name=value" in Url from From on whose name reads like a
// secret; a value runs to the next "&" or the end, whatever it holds, so a
// "#", "/", "?" or "@" in a password hides nothing of it. The pairs are found
// anywhere: in the query, in a fragment, in a fragment that holds a query
// of its own, in a query encoded into a value ("next=%2Fa%3Fpassword%3D...").
// A name is all since the last separator, brackets and codes included
// ("user[password]", "auth%5Btoken%5D").
void FindSecretValues(std::string_view Url, size_t From, std::vector<TSpan>& Spans) {
    size_t name = From;
    for (size_t i = From; i < Url.size();) {
        const TCode c = CodeAt(Url, i);
        const size_t at = i;
        i += c.Len;
        if (c.C == '=' && name < at && IsSecretName(Url.substr(name, at - name))) {
            const size_t end = ValueEnd(Url, i, c.Level);
            Spans.push_back({i, end, true, c.Level});
            i = end;
            name = end;
            continue;
        }
        if (EndsNameInAddress(c.C)) name = i;
    }
}

// A user information without a password that is a key rather than a name:
// 16 characters or more of a token's alphabet, letters and digits mixed.
bool LooksLikeKey(std::string_view Info) {
    if (Info.size() < 16) return false;
    bool letter = false, digit = false;
    for (char c : Info) {
        if (IsAsciiLetter(c))
            letter = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else if (!std::strchr("-._~%+", c))
            return false;
    }
    return letter && digit;
}

// Masks the address that begins at Text[Start] (its scheme) and ends before
// End; appends the result to Out. Every secret found is replaced by "***",
// overlapping ones by one, so the result masks to itself again.
void AppendMaskedAddress(std::string_view Text, size_t Start, size_t End, std::string& Out) {
    const std::string_view url = Text.substr(Start, End - Start);
    const size_t authority = url.find("://") + 3;
    std::vector<TSpan> spans;
    // The user information ends at the last "@": a password may hold "/",
    // "?", "#" or "@" that its writer did not encode. When a ":" comes
    // before that "@", all after it up to the "@" is masked, even where it
    // was a port and a path that holds an "@": a secret counts more than a
    // complete address. A user's name alone is kept, unless it reads as a
    // key (a token given as the user: "https://ghp_...@github.com/").
    const size_t at = url.rfind('@');
    if (at != std::string_view::npos && at >= authority) {
        const std::string_view info = url.substr(authority, at - authority);
        const size_t colon = info.find(':');
        if (colon != std::string_view::npos) {
            const bool plainUser =
                info.substr(0, colon).find_first_of("/?#@") == std::string_view::npos;
            spans.push_back({plainUser ? authority + colon + 1 : authority, at, false, 0});
        }
    }
    // A key as the user: it ends at the first "@", before any path, query
    // or fragment, as a key holds none of those.
    const size_t hostEnd = std::min(url.find_first_of("/?#", authority), url.size());
    const size_t keyAt = url.substr(0, hostEnd).find('@', authority);
    if (keyAt != std::string_view::npos) {
        const std::string_view info = url.substr(authority, keyAt - authority);
        if (info.find(':') == std::string_view::npos && LooksLikeKey(info))
            spans.push_back({authority, keyAt, false, 0});
    }
    FindSecretValues(url, authority, spans);
    std::sort(spans.begin(), spans.end());
    size_t copied = 0;
    for (size_t k = 0; k < spans.size();) {
        const size_t first = spans[k].First;
        size_t last = spans[k].Last;
        bool value = spans[k].Value;
        int level = spans[k].Value ? spans[k].Level : INT_MAX;
        for (++k;; ++k) {
            // A value that swallowed the end of the user information runs on
            // to its "&", as it will when the masked address is read again.
            if (value) last = ValueEnd(url, last, level);
            if (k == spans.size() || spans[k].First > last) break;
            last = std::max(last, spans[k].Last);
            if (spans[k].Value) level = std::min(level, spans[k].Level);
            value = value || spans[k].Value;
        }
        Out.append(url.substr(copied, first - copied)).append("***");
        copied = last;
    }
    Out.append(url.substr(copied));
}

// The start of the scheme before the "://" at Sep, or npos when the letters
// before it are no scheme.
size_t SchemeStart(std::string_view Text, size_t Sep) {
    size_t start = Sep;
    while (start > 0 && IsSchemeChar(Text[start - 1])) --start;
    while (start < Sep && !IsAsciiLetter(Text[start])) ++start;
    return start < Sep ? start : std::string_view::npos;
}

bool EndsWithNoCase(std::string_view S, std::string_view Tail) {
    if (S.size() < Tail.size()) return false;
    for (size_t i = 0; i < Tail.size(); ++i)
        if (AsciiLower(S[S.size() - Tail.size() + i]) != Tail[i]) return false;
    return true;
}

bool IsHeaderNameChar(char C) {
    return IsAsciiAlnum(C) || C == '-' || C == '_';
}

bool EndsNameInText(char C);

// A "name=" of a secret that ends its line: its value stands alone on the
// next line, where MaskPairsInText masks it. A step that would take this
// word (or the rest of its line) as a value leaves it, or the name would be
// masked and the value kept. The name is one MaskPairsInText reads whole:
// one holding a quote, a ":" or the like is another form
// ("X-Api-Key:value=", "name=\"pw\"="), which its own step masks.
bool AwaitsValueOnNextLine(std::string_view Text, size_t From) {
    size_t i = From;
    while (i < Text.size() && Text[i] != '=') {
        const TCode c = CodeAt(Text, i);
        if (EndsNameInText(c.C) || EndsNameInText(Text[i]) || c.C == ':') return false;
        i += c.Len;
    }
    return i > From && i < Text.size() &&
           (i + 1 == Text.size() || Text[i + 1] == '\r' || Text[i + 1] == '\n') &&
           IsSecretName(Text.substr(From, i - From));
}

// Header lines: whatever follows "Authorization:" (or "Proxy-Authorization:",
// also quoted as a JSON key) up to the end of its line is replaced; so is
// what follows any other secret name and ": ", wherever it stands (after a
// log line's time, in prose: "X-Api-Key: ...", "Cookie: ...", "Wrong
// password: ..."), or a quoted secret key (its quotes escaped too, as JSON
// inside a string). The blank keeps "user:password@host" and times apart; a
// header's own name, with a "-" and starting a word ("X-Api-Key:..."),
// needs none.
std::string MaskHeaderValues(const std::string& Text) {
    std::string out;
    size_t copied = 0;
    for (size_t i = Text.find(':'); i != std::string::npos; i = Text.find(':', i + 1)) {
        size_t e = i;
        const bool quoted = e > 0 && (Text[e - 1] == '"' || Text[e - 1] == '\'');
        if (quoted) --e;
        if (quoted && e > 0 && Text[e - 1] == '\\') --e;
        size_t s = e;
        while (s > 0 && IsHeaderNameChar(Text[s - 1])) --s;
        if (s == e) continue;
        const std::string_view name(Text.data() + s, e - s);
        size_t v = i + 1;
        // A quote may be escaped: JSON written into a string ("{\"pw\":\"x\"}").
        // A JSON value may be an array or an object, or stand on the next
        // line of a pretty-printed text.
        const bool spaced =
            v < Text.size() && (std::strchr(" \t\r\n\"[{", Text[v]) != nullptr ||
                                (Text[v] == '\\' && v + 1 < Text.size() && Text[v + 1] == '"'));
        const bool keyed = !quoted || (s > 0 && Text[s - 1] == Text[i - 1]);
        // A name that starts a word ("X-Api-Key:x", "password:x") needs no
        // blank; an option's ("-Ddb.password:x") is MaskOptionValues's, and
        // one inside a word ("user:password@host") is no name.
        const bool header =
            !quoted && name[0] != '-' &&
            (name.find('-') != std::string_view::npos || v >= Text.size() || Text[v] != '/') &&
            (s == 0 || (Text[s - 1] != 0 && std::strchr(" \t\r\n=;,([{", Text[s - 1])));
        // Prose: "The FTP password is: x".
        auto saysSecretIs = [&] {
            const std::string lower = DecodedName(name);
            std::string word;
            for (char c : lower) word += AsciiLower(c);
            if (word != "is" && word != "was" && word != "are") return false;
            size_t we = s;
            while (we > 0 && (Text[we - 1] == ' ' || Text[we - 1] == '\t')) --we;
            size_t ws = we;
            while (ws > 0 && IsHeaderNameChar(Text[ws - 1])) --ws;
            return we < s && ws < we && IsSecretName(std::string_view(Text.data() + ws, we - ws));
        };
        if (!EndsWithNoCase(name, "authorization") &&
            !(((spaced && keyed) || header) && (IsSecretName(name) || saysSecretIs())))
            continue;
        while (v < Text.size() && (Text[v] == ' ' || Text[v] == '\t')) ++v;
        auto lineEnd = [&](size_t From) {
            while (From < Text.size() && Text[From] != '\r' && Text[From] != '\n') ++From;
            return From;
        };
        // The start of the next line.
        auto nextLine = [&](size_t From) {
            if (From < Text.size() && Text[From] == '\r') ++From;
            if (From < Text.size() && Text[From] == '\n') ++From;
            return From;
        };
        size_t end = lineEnd(v), first = v;
        // A plain word and ":" without a blank ("password:x") gives a word,
        // up to an "@" as in "user:password@host".
        const bool tight = !quoted && !spaced && name.find('-') == std::string_view::npos &&
                           !EndsWithNoCase(name, "authorization");
        if (tight) {
            end = v;
            while (end < Text.size() && static_cast<unsigned char>(Text[end]) > ' ' &&
                   Text[end] != '@')
                ++end;
            if (end == v) continue;
        } else if (end == v) {
            // The value on the next line.
            first = nextLine(end);
            while (first < Text.size() && (Text[first] == ' ' || Text[first] == '\t')) ++first;
            end = lineEnd(first);
            if (end == first) continue;
        }
        if (tight) {
        } else if (Text[first] == '[' || Text[first] == '{') {
            // An array or an object, to the line where it closes.
            int depth = 0;
            bool inString = false;
            size_t k = first;
            for (; k < Text.size(); ++k) {
                const char c = Text[k];
                if (inString) {
                    if (c == '\\')
                        ++k;
                    else if (c == '"')
                        inString = false;
                } else if (c == '"') {
                    inString = true;
                } else if (c == '[' || c == '{') {
                    ++depth;
                } else if ((c == ']' || c == '}') && --depth == 0) {
                    break;
                }
            }
            end = std::max(end, lineEnd(std::min(k, Text.size())));
        }
        if (!quoted && !tight) {
            // A header folded over lines that start with a blank.
            for (size_t n = nextLine(end);
                 n > end && n < Text.size() && (Text[n] == ' ' || Text[n] == '\t');
                 n = nextLine(end))
                end = lineEnd(n);
        }
        if (AwaitsValueOnNextLine(Text, first)) continue;
        // A value on the next line is masked there: the line break stays.
        out.append(Text, copied, first - copied).append("***");
        copied = end;
        i = end - 1;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

// The credentials of a "Bearer" or "Basic" value wherever it stands (a
// header's value under a harmless name): the scheme, blanks, then a word in
// the header's token alphabet ending at a blank, the end or a closing mark.
std::string MaskSchemeCredentials(const std::string& Text) {
    auto isWordChar = [](char c) { return IsAsciiAlnum(c) || c == '_'; };
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
        for (std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")}) {
            if (i + scheme.size() >= Text.size() || (i > 0 && isWordChar(Text[i - 1]))) continue;
            if (!EndsWithNoCase(std::string_view(Text.data() + i, scheme.size()), scheme)) continue;
            size_t j = i + scheme.size();
            if (Text[j] != ' ' && Text[j] != '\t') continue;
            while (j < Text.size() && (Text[j] == ' ' || Text[j] == '\t')) ++j;
            size_t end = j;
            bool plainWord = true;  // "Basic authentication" is prose, not a login
            while (end < Text.size() &&
                   (isWordChar(Text[end]) || std::strchr("-._~+/=", Text[end]))) {
                if (!(Text[end] >= 'a' && Text[end] <= 'z')) plainWord = false;
                ++end;
            }
            // It ends at a blank, the end, or a mark that closes what holds
            // it: "(Bearer x)", "Bearer x, ...", "\"Bearer x\"".
            if (end == j || (end < Text.size() && static_cast<unsigned char>(Text[end]) > ' ' &&
                             !std::strchr("),;]}\"'>", Text[end])))
                continue;
            if (scheme == "basic" && plainWord) continue;
            out.append(Text, copied, j - copied).append("***");
            copied = end;
            i = end - 1;
            break;
        }
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

// What ends a name or a value of a "name=value" in a free text (a command
// line, a DSN, an environment line, prose). "-Ddb.Password" and
// "user[password]" are names whole. Every part the masker replaces ends at
// a character that also ends a name (a blank, a quote, "&", ";", "}", the
// "@" of a "user:password@host"), so masking never changes a name read
// after it.
bool EndsNameInText(char C) {
    const auto u = static_cast<unsigned char>(C);
    return u <= ' ' || u == 0x7F || (C != 0 && std::strchr("\"'`&;?#,(){}<>=/@", C));
}
bool EndsValueInText(char C) {
    const auto u = static_cast<unsigned char>(C);
    return u <= ' ' || u == 0x7F || C == ';' || C == '"' || C == '\'' || C == '<' || C == '>' ||
           C == '`';
}

// See MaskScanSteps: per thread, as masking runs on any thread.
thread_local size_t MaskScanCount = 0;

// The value of every "name=value" of a free text whose name reads like a
// secret. A value in quotes or braces ("password='a b'", "Pwd={a;b}") runs
// to its closing mark; any other ends at a blank, a ";" (a DSN's
// separator), a quote or an "&" (see ValueEnd). An empty value is left.
std::string MaskPairsInText(const std::string& Text) {
    std::string out;
    size_t copied = 0, name = 0;
    // Whether an odd number of each quote stands between the line's start
    // and Text[counted].
    static constexpr char kQuotes[] = "\"'`";
    std::array<bool, 3> quotes{};
    size_t counted = 0;
    for (size_t i = 0; i < Text.size();) {
        const TCode c = CodeAt(Text, i);
        const size_t at = i;
        i += c.Len;
        if (c.C != '=' || name == at ||
            !IsSecretName(std::string_view(Text.data() + name, at - name))) {
            if (EndsNameInText(c.C) || EndsNameInText(Text[at])) name = i;
            continue;
        }
        size_t first = i, last = i;
        const char open = i < Text.size() ? Text[i] : '\0';
        if (open == '"' || open == '\'' || open == '{') {
            first = i + 1;
            const char closing[] = {open == '{' ? '}' : open, '\r', '\n', '\0'};
            last = Text.find_first_of(closing, first);
            if (last == std::string::npos) last = Text.size();
        } else {
            // A quote ends the value only where it closes one opened on the
            // line before the name ("x 'password=y' z"); else it is the
            // password's own character ("password=ab\"c"), unless the value
            // before it was masked already ("***").
            // The quotes before the name are counted once as the names
            // move on (they only move forward), so a long line costs its
            // length, not its length for each pair on it.
            for (; counted < name; ++counted, ++MaskScanCount) {
                const char q = Text[counted];
                if (q == '\r' || q == '\n')
                    quotes = {};
                else if (const char* k = std::strchr(kQuotes, q); k && q != '\0')
                    quotes[size_t(k - kQuotes)] ^= true;
            }
            auto closesQuote = [&](char q) {
                return quotes[size_t(std::strchr(kQuotes, q) - kQuotes)];
            };
            while (last < Text.size() &&
                   (!EndsValueInText(Text[last]) ||
                    ((Text[last] == '"' || Text[last] == '\'' || Text[last] == '`') &&
                     !closesQuote(Text[last]) && Text.compare(first, last - first, "***") != 0))) {
                const TCode v = CodeAt(Text, last);
                if (v.C == '&' && v.Level <= c.Level) break;
                last += v.Len;
            }
            // "password=" at the end of a line, the value alone on the next.
            if (last == first && last < Text.size() && (Text[last] == '\r' || Text[last] == '\n')) {
                size_t n = last;
                if (Text[n] == '\r') ++n;
                if (n < Text.size() && Text[n] == '\n') ++n;
                size_t e = n;
                while (e < Text.size() && static_cast<unsigned char>(Text[e]) > ' ') ++e;
                // Only a line that holds the value alone: a line with an
                // "=" is a pair of its own (a list where values may be
                // empty), one with a mask was masked already.
                const std::string_view alone(Text.data() + n, e - n);
                if (e > n && (e == Text.size() || Text[e] == '\r' || Text[e] == '\n') &&
                    alone.find('=') == std::string_view::npos &&
                    alone.find("***") == std::string_view::npos) {
                    first = n;
                    last = e;
                }
            }
        }
        if (last > first) {
            out.append(Text, copied, first - copied).append("***");
            copied = last;
        }
        i = last;
        name = last;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

// The value a command line gives an option whose name reads like a secret:
// the next word ("--password x", "-storepass 'a b'") unless it is another
// option, or what follows a ":" in the option itself ("-Ddb.password:x");
// and the password of the login curl and its kind take as "-u user:x".
// An option is a word that starts with "-" after a blank or the start;
// "name=value" options are MaskPairsInText's. A quoted value is masked
// inside its quotes, so what is masked masks to itself again.
std::string MaskOptionValues(const std::string& Text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto endsWord = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; };
    std::string out;
    size_t copied = 0;
    // Masks the value that starts at From (a word, or a quoted text), only
    // what follows its first ":" for a login; returns where it ends.
    // Closer: the quote before the option, which ends its value too
    // ("OPTS=\"--password x\"").
    char closer = '\0';
    auto maskValue = [&](size_t From, bool AfterColon) {
        if (!AfterColon && AwaitsValueOnNextLine(Text, From)) return From;
        size_t first = From, last = From;
        if (From < Text.size() && (Text[From] == '"' || Text[From] == '\'')) {
            first = From + 1;
            last = Text.find_first_of(std::string{Text[From], '\r', '\n'}, first);
            if (last == std::string::npos) last = Text.size();
        } else {
            while (last < Text.size() && !endsWord(Text[last]) && Text[last] != closer) ++last;
        }
        if (AfterColon) {
            // A login: a user's name, then the password after the ":".
            size_t colon = first;
            while (colon < last &&
                   (IsAsciiAlnum(Text[colon]) || std::strchr("._-+%@~", Text[colon])))
                ++colon;
            if (colon == first || colon >= last || (Text[colon] != ':' && Text[colon] != ','))
                return last;
            first = colon + 1;
        }
        if (last > first) {
            out.append(Text, copied, first - copied).append("***");
            copied = last;
        }
        return last;
    };
    for (size_t i = 0; i < Text.size();) {
        // A setting's value may be a command line, quoted or not
        // ("OPTS=--password x", "OPTS='--password x'").
        if (Text[i] != '-' ||
            (i > 0 && !endsWord(Text[i - 1]) && !std::strchr("=\"'", Text[i - 1]))) {
            ++i;
            continue;
        }
        closer = i > 0 && (Text[i - 1] == '"' || Text[i - 1] == '\'') ? Text[i - 1] : '\0';
        // An "=" ends the option's name coded or not ("-a%3Dx"), as
        // MaskPairsInText reads it: that pair is its.
        size_t end = i;
        while (end < Text.size() && !endsWord(Text[end]) && CodeAt(Text, end).C != '=' &&
               Text[end] != ':')
            ++end;
        const std::string_view option(Text.data() + i, end - i);
        size_t nameStart = 0;
        while (nameStart < option.size() && option[nameStart] == '-') ++nameStart;
        const std::string_view name = option.substr(nameStart);
        if (end < Text.size() && CodeAt(Text, end).C == '=') {
            i = end;
            continue;
        }
        const bool login =
            option == "-u" || option == "-U" || option == "--user" || option == "--proxy-user";
        if (name.empty() || (!login && !IsSecretName(name))) {
            i = end;
            continue;
        }
        if (end < Text.size() && Text[end] == ':') {
            i = login ? end : maskValue(end + 1, false);
            continue;
        }
        size_t v = end;
        while (v < Text.size() && blank(Text[v])) ++v;
        if (v == end || v == Text.size() || endsWord(Text[v]) || Text[v] == '-' || Text[v] == '=') {
            i = end;
            continue;
        }
        i = maskValue(v, login);
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

// Secrets in markup: the text of an element whose name reads like a secret
// ("<Password>x</Password>", up to the next "<"), and the value="..." of a
// tag whose name, id, type or autocomplete says it holds one ("<input
// type=\"password\" value=\"x\">").
std::string MaskMarkup(const std::string& Text) {
    auto nameChar = [](char c) {
        return IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
    };
    std::vector<TSpan> spans;
    for (size_t lt = Text.find('<'); lt != std::string::npos; lt = Text.find('<', lt + 1)) {
        size_t p = lt + 1;
        while (p < Text.size() && nameChar(Text[p])) ++p;
        if (p == lt + 1 || !IsAsciiLetter(Text[lt + 1])) continue;
        const std::string_view element(Text.data() + lt + 1, p - lt - 1);
        // The attributes, up to the tag's ">" (on its line).
        bool secretField = false;
        size_t valueFirst = std::string::npos, valueLast = 0;
        for (;;) {
            while (p < Text.size() && (Text[p] == ' ' || Text[p] == '\t')) ++p;
            const size_t attr = p;
            while (p < Text.size() && nameChar(Text[p])) ++p;
            if (p == attr || p >= Text.size() || Text[p] != '=') break;
            std::string attrName;
            for (size_t k = attr; k < p; ++k) attrName += AsciiLower(Text[k]);
            ++p;
            size_t first = p, last = p;
            if (p < Text.size() && (Text[p] == '"' || Text[p] == '\'')) {
                first = p + 1;
                last = Text.find_first_of(std::string{Text[p], '\r', '\n', '>'}, first);
                if (last == std::string::npos) last = Text.size();
                p = last < Text.size() && Text[last] == Text[first - 1] ? last + 1 : last;
            } else {
                while (last < Text.size() && !std::strchr(" \t\r\n>", Text[last]) && Text[last])
                    ++last;
                p = last;
            }
            const std::string_view value(Text.data() + first, last - first);
            if (attrName == "value") {
                valueFirst = first;
                valueLast = last;
            } else if ((attrName == "name" || attrName == "id" || attrName == "type" ||
                        attrName == "autocomplete") &&
                       IsSecretName(value)) {
                secretField = true;
            }
        }
        if (p >= Text.size() || (Text[p] != '>' && Text[p] != '/')) continue;
        if (secretField && valueFirst != std::string::npos && valueLast > valueFirst)
            spans.push_back({valueFirst, valueLast, false, 0});
        if (Text[p] == '>' && IsSecretName(element)) {
            const size_t first = p + 1;
            size_t last = Text.find('<', first);
            if (last == std::string::npos) last = Text.size();
            if (Text.find_first_not_of(" \t\r\n", first) < last)
                spans.push_back({first, last, false, 0});
        }
    }
    if (spans.empty()) return Text;
    std::sort(spans.begin(), spans.end());
    std::string out;
    size_t copied = 0;
    for (const TSpan& sp : spans) {
        if (sp.First < copied) continue;
        out.append(Text, copied, sp.First - copied).append("***");
        copied = sp.Last;
    }
    out.append(Text, copied, std::string::npos);
    return out;
}

// "password = x" as people write it in prose and settings: a plain word
// that reads like a secret, blanks, "=", then the value after any blanks, a
// word or a text in quotes (masked inside them); "token == x" compares and
// is left. The last step: a pair inside the value ("pw = Pwd={a;b}") is
// masked by then, and the value is masked whole as it stands.
std::string MaskSpacedPairs(const std::string& Text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto plain = [](char c) { return IsAsciiAlnum(c) || (c != 0 && std::strchr("_-.[]%", c)); };
    std::string out;
    size_t copied = 0;
    for (size_t eq = Text.find('='); eq != std::string::npos; eq = Text.find('=', eq + 1)) {
        if (eq == 0 || !blank(Text[eq - 1])) continue;
        size_t e = eq;
        while (e > 0 && blank(Text[e - 1])) --e;
        size_t s = e;
        while (s > 0 && plain(Text[s - 1])) --s;
        if (s == e || (s > 0 && !EndsNameInText(Text[s - 1])) || s < copied ||
            !IsSecretName(std::string_view(Text.data() + s, e - s)))
            continue;
        size_t first = eq + 1;
        while (first < Text.size() && blank(Text[first])) ++first;
        if (first == Text.size()) continue;
        size_t last;
        if (Text[first] == '"' || Text[first] == '\'') {
            const char closing[] = {Text[first], '\r', '\n', '\0'};
            last = Text.find_first_of(closing, ++first);
            if (last == std::string::npos) last = Text.size();
        } else {
            last = first;
            while (last < Text.size() && !EndsValueInText(Text[last])) ++last;
        }
        if (last == first || Text[first] == '=') continue;
        // A value that is the name of the next such pair is that pair's.
        size_t next = last;
        while (next < Text.size() && blank(Text[next])) ++next;
        if (next < Text.size() && Text[next] == '=' &&
            std::all_of(Text.begin() + long(first), Text.begin() + long(last), plain) &&
            IsSecretName(std::string_view(Text.data() + first, last - first)))
            continue;
        out.append(Text, copied, first - copied).append("***");
        copied = last;
        eq = last - 1;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

// Passwords that tools take without a name that says so: the FTP command
// "PASS x" (to the end of its line), the "password x" of a .netrc entry
// (after "machine h", "login u" or "default", on one line or several), the
// "-p x" of sshpass and of ncftp's tools, and the "-px" of sshpass and of
// mysql's ("-p x" gives mysql a database's name).
std::string MaskToolPasswords(const std::string& Text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto space = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    auto lower = [](std::string_view w) {
        std::string out;
        for (char c : w) out += AsciiLower(c);
        return out;
    };
    std::string out;
    size_t copied = 0;
    auto mask = [&](size_t First, size_t Last) {
        if (Last <= First || First < copied || AwaitsValueOnNextLine(Text, First)) return;
        out.append(Text, copied, First - copied).append("***");
        copied = Last;
    };
    std::string before2, before1;  // the two words before, across lines (.netrc)
    auto push = [&](std::string w) {
        before2 = std::move(before1);
        before1 = std::move(w);
    };
    auto isTool = [](const std::string& base) {
        return base == "sshpass" || base.rfind("ncftp", 0) == 0 || base == "mysql" ||
               base == "mysqldump" || base == "mysqladmin" || base == "mariadb" ||
               base == "mariadb-dump";
    };
    // A word as a setting's value or a path names the same tool
    // ("Note=sshpass", "/usr/bin/mysql").
    auto bareOf = [](std::string_view w) {
        const size_t cut = w.find_last_of("=/>");
        return cut == std::string_view::npos ? w : w.substr(cut + 1);
    };
    std::string tool;  // the tool of this line
    for (size_t i = 0; i < Text.size();) {
        if (space(Text[i])) {
            if (Text[i] == '\n' || Text[i] == '\r') tool.clear();
            ++i;
            continue;
        }
        size_t e = i;
        while (e < Text.size() && !space(Text[e])) ++e;
        const std::string_view word(Text.data() + i, e - i);
        size_t v = e;
        while (v < Text.size() && blank(Text[v])) ++v;
        size_t ve = v;
        while (ve < Text.size() && !space(Text[ve])) ++ve;
        const std::string_view bare = bareOf(word);
        if (bare == "PASS" && v > e && v < Text.size() && Text[v] != '\r' && Text[v] != '\n') {
            size_t le = v;
            while (le < Text.size() && Text[le] != '\r' && Text[le] != '\n') ++le;
            mask(v, le);
            i = le;
            continue;
        }
        const std::string w = lower(word);
        if (w == "password" && ve > v &&
            (before2 == "machine" || before2 == "login" || before2 == "account" ||
             before1 == "default")) {
            mask(v, ve);
            push(w);
            // A value that starts another form ("password PASS x", "password
            // sshpass -p x") is read as that form too, so its own value is
            // masked as well.
            const std::string_view next = bareOf(std::string_view(Text.data() + v, ve - v));
            if (next == "PASS" || isTool(lower(next))) {
                i = v;
                continue;
            }
            push("***");
            i = ve;
            continue;
        }
        const std::string base = lower(bare);
        if (isTool(base)) {
            tool = base;
        } else if (!tool.empty() && word.size() >= 2 && word[0] == '-' && word[1] == 'p') {
            const bool sshpass = tool == "sshpass", ncftp = tool.rfind("ncftp", 0) == 0;
            if (word.size() > 2 && (sshpass || !ncftp)) {
                mask(i + 2, e);
            } else if (word.size() == 2 && (sshpass || ncftp) && ve > v && Text[v] != '-') {
                mask(v, ve);
                push(w);
                i = ve;
                continue;
            }
        }
        push(w);
        i = e;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

// The password of a "user:password@host" written without a scheme (a proxy
// setting, a command line). A word of the text holding "://" is an address
// and masked as one; "mailto:someone@host" and its kind name no password.
std::string MaskBareUserInfo(const std::string& Text) {
    static const char* const schemes[] = {"mailto", "sip", "sips", "xmpp", "im", "pres", "tel"};
    auto isUserChar = [](char c) {
        return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '~' || c == '%' || c == '+' ||
               c == '-';
    };
    std::string out;
    size_t copied = 0;
    for (size_t ts = 0; ts < Text.size();) {
        if (EndsAddressInText(Text[ts])) {
            ++ts;
            continue;
        }
        size_t te = ts;
        while (te < Text.size() && !EndsAddressInText(Text[te])) ++te;
        const std::string_view word(Text.data() + ts, te - ts);
        const size_t at = word.rfind('@');
        const size_t colon = word.find(':');
        if (at != std::string_view::npos && colon != std::string_view::npos && colon + 1 < at &&
            at + 1 < word.size() && (IsAsciiAlnum(word[at + 1]) || word[at + 1] == '[') &&
            word.find("://") == std::string_view::npos) {
            size_t user = colon;
            while (user > 0 && isUserChar(word[user - 1])) --user;
            std::string scheme;
            for (size_t k = user; k < colon; ++k) scheme += AsciiLower(word[k]);
            bool isScheme = false;
            for (const char* s : schemes) isScheme = isScheme || scheme == s;
            if (user < colon && !isScheme) {
                out.append(Text, copied, ts + colon + 1 - copied).append("***");
                copied = ts + at;
            }
        }
        ts = te;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

std::string BuildLine(bool daily, bool userPrefix, const std::string& prefixText,
                      const std::string& text, bool encipher, const TCipherContext& cipher) {
    TLocalTime now = NowLocal();
    std::string line;
    line.reserve(32 + prefixText.size() + text.size());
    if (!daily) {
        line += FormatDate(now);
        line += ' ';
    }
    line += FormatTime(now);
    line += ' ';
    if (userPrefix) line += prefixText;
    // Nothing a log holds may carry a password, whoever wrote the line.
    line += MaskSecretsInText(text);
    if (encipher) return Base64EncodeString(EncryptString(cipher, line));
    return line;
}

std::string FileNameOf(const TLogSettings& s) {
    if (s.Daily) return s.Folder + s.BaseName + "(" + FormatDate(NowLocal()) + ")" + s.Extension;
    return s.Folder + s.BaseName + s.Extension;
}

bool WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t w = ::write(fd, data, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

int OpenForAppend(const std::string& fileName) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Appends under the item's lock, keeping the file open between lines. The
// file is reopened when the name changes (a new day) or when it has been
// deleted or replaced meanwhile.
void AppendToItem(TLogItem& item, const std::string& fileName, const std::string& line) {
    std::string data = line;
    data += "\r\n";
    std::lock_guard<TCriticalSection> guard(item.Lock);
    for (int round = 0; round < 2; ++round) {
        if (item.Fd >= 0) {
            struct stat st;
            if (item.OpenPath != fileName || ::fstat(item.Fd, &st) != 0 || st.st_nlink == 0) {
                ::close(item.Fd);
                item.Fd = -1;
            }
        }
        if (item.Fd < 0) {
            item.Fd = OpenForAppend(fileName);
            if (item.Fd < 0) return;
            item.OpenPath = fileName;
        }
        if (WriteAll(item.Fd, data.data(), data.size())) return;
        ::close(item.Fd);
        item.Fd = -1;
    }
}

std::shared_ptr<TLogItem> FindLocked(TLogState& st, const std::string& name) REQUIRES(st.ListLock) {
    for (auto& log : st.Logs)
        if (log->Name == name) return log;
    return nullptr;
}

void StartLocked(TLogState& st, const std::string& dataFolder) REQUIRES(st.ListLock) {
    InitCipher(st.Cipher, DefaultLogLineKey);
    st.UserPrefixText = ReadUserPrefix();
    st.StartupFolder = ChooseStartupFolder(dataFolder);
    st.DefaultFolder = st.StartupFolder;
    st.Logs.clear();
    st.Default = std::make_shared<TLogItem>(std::string());
    st.Encipher = false;
    st.Closing = false;
    st.Active = true;
}

// Starts the unit on first use; false while it is closing.
bool Ready() {
    TLogState& st = State();
    if (st.Closing.load(std::memory_order_acquire)) return false;
    if (st.Active.load(std::memory_order_acquire)) return true;
    TMutexLock guard(st.ListLock);
    if (st.Closing) return false;
    if (!st.Active) StartLocked(st, std::string());
    return true;
}

void RefreshSignalSnapshot() {
    TLogState& st = State();
    TSignalSnapshot& snap = SignalSnapshot;
    snap.Ready.store(false, std::memory_order_release);
    std::shared_ptr<TLogItem> def;
    TLogSettings s;
    {
        TMutexLock guard(st.ListLock);
        def = st.Default;
        snap.Cipher = st.Cipher;
        snap.Encipher = st.Encipher;
        std::string prefix = st.UserPrefixText;
        std::snprintf(snap.Prefix, sizeof snap.Prefix, "%s", prefix.c_str());
    }
    if (!def || st.Closing) return;
    {
        std::lock_guard<TCriticalSection> guard(def->Lock);
        s = def->Settings;
    }
    if (!s.Configured) return;
    std::string stem = s.Folder + s.BaseName;
    if (stem.size() >= sizeof snap.PathStem || s.Extension.size() >= sizeof snap.Extension) return;
    std::memcpy(snap.PathStem, stem.c_str(), stem.size() + 1);
    std::memcpy(snap.Extension, s.Extension.c_str(), s.Extension.size() + 1);
    snap.Daily = s.Daily;
    if (!s.UserPrefix) snap.Prefix[0] = 0;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    snap.GmtOffset = tm.tm_gmtoff;
    snap.Ready.store(true, std::memory_order_release);
}

bool MatchMask(const char* mask, const char* name) {
    // Iterative '*' / '?' matcher with one backtrack point.
    const char* starM = nullptr;
    const char* starN = nullptr;
    while (*name) {
        if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (*mask == '*') {
            starM = mask++;
            starN = name;
        } else if (starM) {
            mask = starM + 1;
            name = ++starN;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == 0;
}

bool ParseDate(const std::string& s, long& days) {
    int part[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int idx = 0;
    for (char c : s) {
        if (c == '-') {
            if (++idx > 2) return false;
        } else if (c >= '0' && c <= '9') {
            if (++digits[idx] > 4) return false;
            part[idx] = part[idx] * 10 + (c - '0');
        } else {
            return false;
        }
    }
    if (idx != 2 || digits[0] == 0 || digits[1] == 0 || digits[2] == 0) return false;
    int d = part[0], m = part[1], y = part[2];
    if (digits[0] > 2 || digits[1] > 2 || y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int maxDay = monthDays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > maxDay) return false;
    days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit start and end
// ---------------------------------------------------------------------------

void InitLogs(const std::string& DataFolder) {
    try {
        TLogState& st = State();
        {
            TMutexLock guard(st.ListLock);
            StartLocked(st, DataFolder);
        }
        RefreshSignalSnapshot();
    } catch (...) {}
}

void DoneLogs() {
    try {
        TLogState& st = State();
        st.Closing = true;
        SignalSnapshot.Ready = false;
        TMutexLock guard(st.ListLock);
        // Writers that still hold a log keep it (and its lock) alive until done.
        while (!st.Logs.empty()) st.Logs.pop_back();
        st.Default.reset();
        st.UserPrefixText.clear();
        st.DefaultFolder.clear();
        st.Active = false;
    } catch (...) {}
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void RegisterLog(const std::string& LogName, bool Daily, bool UserPrefix,
                 const std::string& FilePath) {
    try {
        if (!Ready()) return;
        const std::string logFile = FileNamePart(LogName);
        const std::string name = StemOf(logFile);
        const std::string ownExt = ExtOf(logFile);
        if (name.empty()) return;
        TLogState& st = State();
        TMutexLock guard(st.ListLock);
        std::shared_ptr<TLogItem> item = FindLocked(st, name);
        const bool created = !item;
        if (created) item = std::make_shared<TLogItem>(name);

        TLogSettings s = item->Settings;
        std::string folder = FolderPart(FilePath);
        if (folder.empty()) folder = s.Folder;
        if (folder.empty()) folder = st.DefaultFolder;
        if (!EnsureFolder(folder)) folder = st.DefaultFolder;
        s.Folder = WithSlash(folder);

        const std::string pathFile = FileNamePart(FilePath);
        std::string base = StemOf(pathFile);
        if (base.empty()) base = s.BaseName;
        if (base.empty()) base = name;
        std::string ext = ExtOf(pathFile);
        if (ext.empty()) ext = s.Extension;
        if (ext.empty()) ext = ownExt;
        s.BaseName = base;
        s.Extension = ext;
        s.Daily = Daily;
        s.UserPrefix = UserPrefix;
        s.Configured = true;

        if (created) st.Logs.push_back(item);  // only once everything above has succeeded
        item->Settings = s;
    } catch (...) {}
}

void SetupDefaultLog(const std::string& FileName, bool Daily, bool UserPrefix) {
    try {
        if (!Ready()) return;
        TLogState& st = State();
        std::shared_ptr<TLogItem> def;
        std::string defaultFolder;
        {
            TMutexLock guard(st.ListLock);
            def = st.Default;
            defaultFolder = st.DefaultFolder;
        }
        if (!def) return;
        {
            std::lock_guard<TCriticalSection> guard(def->Lock);
            TLogSettings s = def->Settings;
            std::string folder = FolderPart(FileName);
            if (folder.empty()) folder = s.Folder;
            if (folder.empty()) folder = defaultFolder;
            if (!EnsureFolder(folder)) folder = defaultFolder;
            const std::string file = FileNamePart(FileName);
            s.Folder = WithSlash(folder);
            s.BaseName = StemOf(file);
            s.Extension = ExtOf(file);
            if (s.Extension.empty()) s.Extension = ".log";
            s.Daily = Daily;
            s.UserPrefix = UserPrefix;
            s.Configured = true;
            def->Settings = s;
            def->DefaultConfigured = true;
        }
        RefreshSignalSnapshot();
    } catch (...) {}
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void WriteLog(const std::string& LogName, const std::string& Text, bool Force) {
    try {
        if (!Ready()) return;
        const std::string name = StemOf(FileNamePart(LogName));
        if (name.empty()) return;
        TLogState& st = State();
        std::shared_ptr<TLogItem> item;
        TLogSettings s;
        std::string prefix;
        TCipherContext cipher;
        bool defaultConfigured = false;
        {
            TMutexLock guard(st.ListLock);
            item = FindLocked(st, name);
            if (!item) return;
            s = item->Settings;
            prefix = st.UserPrefixText;
            cipher = st.Cipher;
            defaultConfigured = st.Default && st.Default->DefaultConfigured;
        }
        if (!Force && defaultConfigured) {
            WriteToDefaultLog(Text);
            return;
        }
        std::string line = BuildLine(s.Daily, s.UserPrefix, prefix, Text, st.Encipher, cipher);
        AppendToItem(*item, FileNameOf(s), line);
    } catch (...) {}
}

namespace {

struct TDefaultLogLimits {
    std::atomic<bool> Escape{false};
    std::atomic<int64_t> DailyBytes{0};
    std::mutex Lock;
    std::string File;  // the day's file the count belongs to
    int64_t Written = 0;
    // Event lines written past the cap, into their reserve; and those a
    // client caused, into theirs.
    int64_t EventsWritten = 0;
    int64_t ClientEventsWritten = 0;
    bool CapNoted = false;
    bool ReserveNoted = false;
    bool ClientReserveNoted = false;
};

thread_local int gEventDepth = 0;
thread_local int gClientDepth = 0;

// What a line is to the daily cap.
enum class TLineKind { Noise, ClientEvent, Event };

TLineKind KindOfLine(const std::string& Text) {
    const bool event =
        gEventDepth > 0 || Text.rfind("[Error]", 0) == 0 || Text.rfind("[Critical]", 0) == 0;
    if (!event) return TLineKind::Noise;
    return gClientDepth > 0 ? TLineKind::ClientEvent : TLineKind::Event;
}

TDefaultLogLimits& Limits() {
    static TDefaultLogLimits* limits = new TDefaultLogLimits;
    return *limits;
}

// Whether a line of Size bytes may still go into File today; Note is set
// (once per file) to the line that says the cap, or the events' reserve
// past it, was reached. The cap is for noise: an event line passes it as
// long as the reserve (as large as the cap) lasts.
bool AdmitLine(const std::string& File, size_t Size, TLineKind Kind, std::string& Note) {
    TDefaultLogLimits& l = Limits();
    const int64_t cap = l.DailyBytes.load();
    if (cap <= 0) return true;
    std::lock_guard<std::mutex> g(l.Lock);
    if (l.File != File) {
        l.File = File;
        struct stat st;
        l.Written = ::stat(File.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
        l.EventsWritten = std::max<int64_t>(l.Written - cap, 0);
        l.ClientEventsWritten = 0;
        l.CapNoted = l.ReserveNoted = l.ClientReserveNoted = false;
    }
    const int64_t bytes = int64_t(Size) + 2;
    if (l.Written + bytes <= cap) {
        l.Written += bytes;
        return true;
    }
    if (!l.CapNoted) {
        l.CapNoted = true;
        Note = "[Warning] The log reached its limit of " + std::to_string(cap) +
               " bytes for today; further lines of today are dropped, but for the server's "
               "own events";
        // The note is an event itself: it takes its bytes from the reserve.
        l.EventsWritten += int64_t(Note.size()) + 2;
    }
    // Events a client caused (its failed commands, the counts of its
    // refusals) have a smaller reserve of their own: however many a client
    // causes, the server's own events keep all of theirs.
    if (Kind == TLineKind::ClientEvent) {
        const int64_t reserve = cap / 4;
        if (l.ClientEventsWritten + bytes <= reserve) {
            l.ClientEventsWritten += bytes;
            return true;
        }
        if (!l.ClientReserveNoted && Note.empty() && l.EventsWritten + 200 <= cap) {
            l.ClientReserveNoted = true;
            Note = "[Warning] The log's reserve of " + std::to_string(reserve) +
                   " bytes for what clients cause past its daily limit is used up; their "
                   "further lines of today are dropped";
            l.EventsWritten += int64_t(Note.size()) + 2;
        }
        return false;
    }
    const bool event = Kind == TLineKind::Event;
    if (event && l.EventsWritten + bytes <= cap) {
        l.EventsWritten += bytes;
        return true;
    }
    if (event && !l.ReserveNoted && Note.empty()) {
        l.ReserveNoted = true;
        Note = "[Warning] The log's reserve of " + std::to_string(cap) +
               " bytes for events past its daily limit is used up; further lines of today are "
               "dropped";
    }
    return false;
}

}  // namespace

TLogEventScope::TLogEventScope() {
    ++gEventDepth;
}

TLogEventScope::~TLogEventScope() {
    --gEventDepth;
}

TLogClientScope::TLogClientScope() {
    ++gClientDepth;
}

TLogClientScope::~TLogClientScope() {
    --gClientDepth;
}

void WriteEventToDefaultLog(const std::string& Text) {
    TLogEventScope event;
    WriteToDefaultLog(Text);
}

void SetDefaultLogLimits(bool EscapeControls, int64_t DailyBytes) {
    Limits().Escape = EscapeControls;
    Limits().DailyBytes = DailyBytes;
}

std::string EscapeLogText(const std::string& Text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    for (char c : Text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b != 127) {
            out += c;
        } else if (c == '\t') {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

void WriteToDefaultLog(const std::string& Text) {
    try {
        if (!Ready()) return;
        TLogState& st = State();
        std::shared_ptr<TLogItem> def;
        std::string prefix;
        TCipherContext cipher;
        {
            TMutexLock guard(st.ListLock);
            def = st.Default;
            prefix = st.UserPrefixText;
            cipher = st.Cipher;
        }
        if (!def || !def->DefaultConfigured) return;  // no file to write to yet
        TLogSettings s;
        {
            std::lock_guard<TCriticalSection> guard(def->Lock);
            s = def->Settings;
        }
        const std::string file = FileNameOf(s);
        std::string line =
            BuildLine(s.Daily, s.UserPrefix, prefix,
                      Limits().Escape.load() ? EscapeLogText(Text) : Text, st.Encipher, cipher);
        std::string note;
        const bool admitted = AdmitLine(file, line.size(), KindOfLine(Text), note);
        if (!note.empty())
            AppendToItem(*def, file,
                         BuildLine(s.Daily, s.UserPrefix, prefix, note, st.Encipher, cipher));
        if (admitted) AppendToItem(*def, file, line);
    } catch (...) {}
}

void WriteToDefaultLogSignalSafe(const char* Text, size_t Len) {
    TSignalSnapshot& snap = SignalSnapshot;
    if (!snap.Ready.load(std::memory_order_acquire) || Text == nullptr) return;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long local = static_cast<long>(ts.tv_sec) + snap.GmtOffset;
    long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long secs = local - days * 86400;
    int y, m, d;
    CivilFromDays(days, y, m, d);

    char date[16];
    char* dp = PutNum(date, d, 2);
    *dp++ = '-';
    dp = PutNum(dp, m, 2);
    *dp++ = '-';
    dp = PutNum(dp, y, 4);
    *dp = 0;

    char line[2048];
    size_t n = 0;
    auto put = [&](const char* s, size_t len) {
        if (n + len > sizeof line) len = sizeof line - n;
        std::memcpy(line + n, s, len);
        n += len;
    };
    if (!snap.Daily) {
        put(date, static_cast<size_t>(dp - date));
        put(" ", 1);
    }
    char tm[16];
    char* tp = PutNum(tm, static_cast<int>(secs / 3600), 2);
    *tp++ = ':';
    tp = PutNum(tp, static_cast<int>(secs / 60 % 60), 2);
    *tp++ = ':';
    tp = PutNum(tp, static_cast<int>(secs % 60), 2);
    *tp++ = ' ';
    put(tm, static_cast<size_t>(tp - tm));
    put(snap.Prefix, std::strlen(snap.Prefix));
    put(Text, Len);

    char out[2048 * 4 / 3 + 8];
    const char* data = line;
    size_t dataLen = n;
    if (snap.Encipher) {
        uint16_t key = static_cast<uint16_t>(snap.Cipher.Key);
        const uint16_t mul = static_cast<uint16_t>(snap.Cipher.Multiplier);
        const uint16_t add = static_cast<uint16_t>(snap.Cipher.Addend);
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(line[i] ^ (key >> 8));
            line[i] = static_cast<char>(c);
            key = static_cast<uint16_t>(static_cast<uint16_t>(c + key) * mul + add);
        }
        // Base64 of its own, not Base64Encode: a fatal-signal handler may not allocate.
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        size_t o = 0;
        for (size_t i = 0; i < n; i += 3) {
            uint32_t v = static_cast<unsigned char>(line[i]) << 16;
            if (i + 1 < n) v |= static_cast<unsigned char>(line[i + 1]) << 8;
            if (i + 2 < n) v |= static_cast<unsigned char>(line[i + 2]);
            out[o++] = alphabet[(v >> 18) & 63];
            out[o++] = alphabet[(v >> 12) & 63];
            out[o++] = i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
            out[o++] = i + 2 < n ? alphabet[v & 63] : '=';
        }
        data = out;
        dataLen = o;
    }

    char path[4096 + 256 + 16];
    size_t pn = 0;
    auto putPath = [&](const char* s, size_t len) {
        if (pn + len >= sizeof path) len = sizeof path - 1 - pn;
        std::memcpy(path + pn, s, len);
        pn += len;
    };
    putPath(snap.PathStem, std::strlen(snap.PathStem));
    if (snap.Daily) {
        putPath("(", 1);
        putPath(date, static_cast<size_t>(dp - date));
        putPath(")", 1);
    }
    putPath(snap.Extension, std::strlen(snap.Extension));
    path[pn] = 0;

    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write per piece; the line itself goes in a single call so that it is
    // not torn by other writers.
    char buf[sizeof out + 2];
    std::memcpy(buf, data, dataLen);
    buf[dataLen] = '\r';
    buf[dataLen + 1] = '\n';
    WriteAll(fd, buf, dataLen + 2);
    ::close(fd);
}

void EnableLogEncryption() {
    try {
        if (!Ready()) return;
        State().Encipher = true;
        RefreshSignalSnapshot();
    } catch (...) {}
}

void SetLogLineKey(const std::string& Key) {
    try {
        if (!Ready()) return;
        TLogState& st = State();
        {
            TMutexLock guard(st.ListLock);
            InitCipher(st.Cipher, Key);
        }
        RefreshSignalSnapshot();
    } catch (...) {}
}

std::string DecodeLogLineWithKey(const std::string& Line, const std::string& Key) {
    if (Line.find(' ') != std::string::npos) return Line;
    try {
        TCipherContext ctx;
        InitCipher(ctx, Key);
        return DecryptString(ctx, Base64DecodeString(Line));
    } catch (...) {
        return std::string();
    }
}

std::string DecodeLogLine(const std::string& Line) {
    if (Line.find(' ') != std::string::npos) return Line;
    try {
        TCipherContext ctx;
        InitCipher(ctx, DefaultLogLineKey);
        if (Ready()) {
            TLogState& st = State();
            TMutexLock guard(st.ListLock);
            ctx = st.Cipher;
        }
        return DecryptString(ctx, Base64DecodeString(Line));
    } catch (...) {
        return std::string();
    }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

void FindLogFiles(const std::string& Mask, std::vector<std::string>& List) {
    try {
        if (!Ready()) return;
        std::string folder = FolderPart(Mask);
        if (folder.empty()) folder = GetLogFolder();
        const std::string mask = FileNamePart(Mask);
        DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) return;
        while (struct dirent* e = ::readdir(dir)) {
            if (!MatchMask(mask.c_str(), e->d_name)) continue;
            std::string full = folder + e->d_name;
            struct stat st;
            if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) List.push_back(full);
        }
        ::closedir(dir);
    } catch (...) {}
}

void DeleteOldLogs(const std::string& FileName, int32_t Days) {
    try {
        if (!Ready()) return;
        std::string folder = FolderPart(FileName);
        if (folder.empty()) folder = GetLogFolder();
        const std::string name = FileNamePart(FileName);
        const std::string base = StemOf(name);
        std::string ext = ExtOf(name);
        if (ext.empty()) ext = ".log";
        if (base.empty()) return;
        std::vector<std::string> files;
        FindLogFiles(folder + base + "*" + ext, files);

        TLocalTime now = NowLocal();
        const double nowDays =
            static_cast<double>(DaysFromCivil(now.Year, static_cast<unsigned>(now.Month),
                                              static_cast<unsigned>(now.Day))) +
            (now.Hour * 3600 + now.Minute * 60 + now.Second) / 86400.0;
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            const std::string fileName = FileNamePart(*it);
            if (fileName.size() < ext.size() ||
                fileName.compare(fileName.size() - ext.size(), ext.size(), ext) != 0)
                continue;
            const std::string f = fileName.substr(0, fileName.size() - ext.size());
            bool remove = false;
            if (f == base) {
                remove = true;
            } else {
                // Only the log's own dated copies, exactly base(date), are candidates;
                // names that merely start with base belong to other logs.
                if (f.size() < base.size() + 2 || f.compare(0, base.size(), base) != 0 ||
                    f[base.size()] != '(' || f.back() != ')')
                    continue;
                const std::string date = f.substr(base.size() + 1, f.size() - base.size() - 2);
                long dateDays = 0;
                if (!ParseDate(date, dateDays)) continue;
                const double d = static_cast<double>(dateDays);
                remove = Days <= 0 || d <= nowDays - Days || d > nowDays;
            }
            if (remove) ::unlink(it->c_str());
        }
    } catch (...) {}
}

bool AppendLineToFile(const std::string& FileName, const std::string& Line) {
    try {
        int fd = OpenForAppend(FileName);
        if (fd < 0) return false;
        std::string data = Line + "\r\n";
        bool ok = WriteAll(fd, data.data(), data.size());
        ::close(fd);
        return ok;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Pieces
// ---------------------------------------------------------------------------

std::string GetLogTimeStamp(bool Daily) {
    try {
        TLocalTime now = NowLocal();
        return Daily ? FormatTime(now) : FormatDate(now) + " " + FormatTime(now);
    } catch (...) {
        return std::string();
    }
}

std::string GetLogDateString() {
    try {
        return FormatDate(NowLocal());
    } catch (...) {
        return std::string();
    }
}

std::string GetUserNamePrefix() {
    try {
        if (!Ready()) return std::string();
        TLogState& st = State();
        TMutexLock guard(st.ListLock);
        return st.UserPrefixText;
    } catch (...) {
        return std::string();
    }
}

int32_t SetLogFolder(const std::string& Folder) {
    try {
        if (!Ready()) return 0;
        TLogState& st = State();
        std::string folder;
        {
            TMutexLock guard(st.ListLock);
            folder = st.StartupFolder;
        }
        if (!Folder.empty() && EnsureFolder(WithSlash(Folder))) folder = WithSlash(Folder);
        TMutexLock guard(st.ListLock);
        st.DefaultFolder = folder;
    } catch (...) {}
    return 0;
}

std::string GetLogFolder() {
    try {
        if (!Ready()) return std::string();
        TLogState& st = State();
        TMutexLock guard(st.ListLock);
        return st.DefaultFolder;
    } catch (...) {
        return std::string();
    }
}

bool IsSecretName(std::string_view Name) {
    const std::string name = DecodedName(Name);
    std::string lower(name);
    for (char& c : lower) c = AsciiLower(c);
    for (const char* part :
         {"pass", "pwd", "secret", "token", "key", "auth", "login", "cred", "cookie", "signature"})
        if (lower.find(part) != std::string::npos) return true;
    // Short names count only as a word of their own ("db_pw", "X-Sig",
    // "apiSig"), so that "pwr" or "design" says nothing.
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    for (size_t i = 0; i < name.size();) {
        if (!IsAsciiAlnum(name[i])) {
            ++i;
            continue;
        }
        size_t e = i + 1;
        while (e < name.size() && IsAsciiAlnum(name[e]) &&
               !(isLower(name[e - 1]) && isUpper(name[e])))
            ++e;
        const std::string_view word = std::string_view(lower).substr(i, e - i);
        if (word == "pw" || word == "sig" || word == "shortcut1") return true;
        i = e;
    }
    return false;
}

std::string MaskAddressForLog(const std::string& Address) {
    const size_t sep = Address.find("://");
    if (sep == std::string::npos || SchemeStart(Address, sep) != 0) return Address;
    std::string out;
    AppendMaskedAddress(Address, 0, Address.size(), out);
    return out;
}

std::string MaskAddressesInText(const std::string& Text) {
    std::string out;
    size_t copied = 0;
    for (size_t sep = Text.find("://"); sep != std::string::npos; sep = Text.find("://", sep)) {
        const size_t start = SchemeStart(Text, sep);
        if (start == std::string::npos || start < copied) {
            sep += 3;
            continue;
        }
        size_t end = sep + 3;
        while (end < Text.size() && !EndsAddressInText(Text[end])) ++end;
        if (out.empty()) out.reserve(Text.size());
        out.append(Text, copied, start - copied);
        AppendMaskedAddress(Text, start, end, out);
        copied = end;
        sep = end;
    }
    if (copied == 0) return Text;
    out.append(Text, copied, std::string::npos);
    return out;
}

size_t MaskScanSteps() {
    return MaskScanCount;
}

// It keeps what the log's header scrubbing and the server's own masker did
// before it (whole "Authorization:" values, "Bearer"/"Basic" credentials,
// address logins) and replaces only values and passwords (with a user's
// name only where it cannot be told from the password), never a name of a
// pair, a header's name or a host. Each step reads the text once, a name or value at a time, so
// the cost grows with the text's length, which matters for the many
// megabytes of logs a bug report masks.
std::string MaskSecretsInText(const std::string& Text) {
    // Header values first: they run to the end of their line, past anything
    // the later steps would find. The tools' forms come before the options:
    // an option's value may be the word that starts one ("--password sshpass
    // -p x"), and once masked it would hide the form whose value follows.
    auto pass = [](const std::string& T) {
        return MaskSpacedPairs(MaskBareUserInfo(MaskPairsInText(MaskOptionValues(MaskToolPasswords(
            MaskAddressesInText(MaskSchemeCredentials(MaskHeaderValues(MaskMarkup(T)))))))));
    };
    // A word one step masks may be one another step read as the start of a
    // form ("sshpass pw = mysql -p x": the tool of the line is no longer
    // mysql once its name is masked), so the steps run again until they find
    // nothing more: what is masked masks to itself. A text without secrets,
    // the common one, is read once.
    std::string prev = Text, out = pass(Text);
    for (int round = 0; out != prev && round < 8; ++round) {
        prev = std::move(out);
        out = pass(prev);
    }
    return out;
}
