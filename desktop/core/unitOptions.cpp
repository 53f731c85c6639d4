/*
 * Gathers helpers that mostly work on their arguments alone: search keys for names, Base64 and
 * percent encoding, URL splitting, comparison of option lists, file sizes and dates. The search
 * keys are made by decoding a name to code points, lowering and filtering these, and encoding them
 * again. The one state kept here is the form last minimised, which HandleMinimizeCommand sets and
 * RestoreMinimizedForm uses and clears.
 */
#include "desktop/core/unitOptions.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "base/unitCheckMask.h"
#include "base/unitLog.h"
#include "base/unitShellOpen.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "platform/os/Folders.h"

namespace fs = std::filesystem;

// ---- Identifiers and names ----------------------------------------------------

std::string NewUINBody() {
    return GenerateDateRandomID();
}

std::string GetWindowsUserName() {
    return os::UserName();
}

std::string GetWindowsComputerName() {
    return os::ComputerName();
}

namespace {

// One code point from UTF-8 at i (advanced); a byte that starts no valid
// sequence is taken as a Windows-1252 character, as older files hold them.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four, and 0 marks a byte that cannot start a sequence. For D0 90 the length is 2, the first
    // byte leaves 0x10, and adding the six bits of the second gives 0x410.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len > 1 && i + size_t(len) <= s.size()) {
        uint32_t cp = b & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((c >> 6) != 2) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            i += size_t(len);
            return cp;
        }
    }
    // ASCII comes here as well as broken sequences. Only one byte is passed over, so the bytes
    // after a bad one are decoded on their own; a lone E9 gives 0xE9.
    ++i;
    return b;
}

void AppendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Lowering comes before the filter, because the filter lists lower-case letters only. "Foo+ 2.0"
// gives "foo+20" with KeepPlus and "foo20" without. A name with no kept character gives an empty
// key, which callers must expect.
std::string NormalizeSearchKey(const std::string& Name, bool KeepPlus) {
    std::string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size();) {
        uint32_t cp = NextCodePoint(Name, i);
        // Lower case: ASCII, Latin-1 capitals, Cyrillic capitals and Yo.
        if (cp >= 'A' && cp <= 'Z')
            cp += 32;
        else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
            cp += 32;
        else if (cp >= 0x410 && cp <= 0x42F)
            cp += 32;
        else if (cp == 0x401)
            cp = 0x451;
        // 0xD7 above and 0xF7 here are the multiplication and division signs, which lie among the
        // Latin-1 letters and are no part of a name's key.
        const bool keep = (KeepPlus && cp == '+') || (cp >= '0' && cp <= '9') ||
                          (cp >= 'a' && cp <= 'z') || (cp >= 0xE0 && cp <= 0xFF && cp != 0xF7) ||
                          (cp >= 0x430 && cp <= 0x44F) || cp == 0x451;
        if (keep) AppendUTF8(out, cp);
    }
    return out;
}

std::string NormalizeSearchName(const std::string& Name) {
    return NormalizeSearchKey(Name, true);
}

// ---- Encodings ----------------------------------------------------------------

std::string Base64EncodeBuf(const void* Buffer, int32_t Count) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (!Buffer || Count <= 0) return out;
    const auto* p = static_cast<const unsigned char*>(Buffer);
    out.reserve(size_t(Count + 2) / 3 * 4);
    for (int32_t i = 0; i < Count; i += 3) {
        const uint32_t b0 = p[i];
        // Bytes missing from the last group count as zero and four characters are still written.
        // "ab" gives the six-bit values 24, 22, 8 and 0, hence "YWIA"; the text alone does not
        // tell how many bytes went in.
        const uint32_t b1 = i + 1 < Count ? p[i + 1] : 0;
        const uint32_t b2 = i + 2 < Count ? p[i + 2] : 0;
        const uint32_t n = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    return out;
}

std::string Base64EncodeStr(const std::string& Text) {
    return Base64EncodeBuf(Text.data(), static_cast<int32_t>(Text.size()));
}

namespace {

// Kept lists the punctuation that passes unchanged besides letters and digits. The zero byte is
// tested apart, because strchr would find it as the terminator of Kept and let it through.
std::string PercentEncode(const std::string& Text, const char* Kept, bool BlankAsPlus) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    for (char ch : Text) {
        // A plain char may be negative from 0x80 up, and c >> 4 would then index outside the hex
        // table.
        const auto c = static_cast<unsigned char>(ch);
        if (BlankAsPlus && c == ' ') {
            out += '+';
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   (c != 0 && std::strchr(Kept, c))) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string URLEncodeParam(const std::string& Text) {
    // "&" and "=" pass through, so a string of several name=value pairs keeps its structure. "+"
    // becomes %2B, since a plain one stands for a blank.
    return PercentEncode(Text, "!$&'()*,-.=_", true);
}

std::string URLEncodeForm(const std::string& Text) {
    // Here "&" and "=" are encoded, so they cannot be taken for separators between form fields.
    return PercentEncode(Text, "!$'()*+,-._", true);
}

std::string URLEncodeUnreserved(const std::string& Text) {
    return PercentEncode(Text, "-._~", false);
}

std::string URLDecodeParam(const std::string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // The two characters after it are consumed whether or not they are
            // hexadecimal; a "%" too near the end takes what is left.
            const int hi = i + 1 < Text.size() ? HexDigit(Text[i + 1]) : -1;
            const int lo = i + 2 < Text.size() ? HexDigit(Text[i + 2]) : -1;
            // "%41" gives 4 * 16 + 1 = 65, "A". A pair that is not hexadecimal adds nothing:
            // "x%zzy" decodes to "xy".
            if (hi >= 0 && lo >= 0) out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// ---- URLs and texts -----------------------------------------------------------

int32_t NthPos(const std::string& SubStr, const std::string& Text, int32_t N) {
    // An empty SubStr counts as not found; otherwise find would match it at every position.
    if (N == 0 || SubStr.empty()) return N > 0 ? int32_t(Text.size()) + 1 : 0;
    if (N > 0) {
        size_t from = 0;
        size_t found = std::string::npos;
        for (int32_t k = 0; k < N; ++k) {
            found = Text.find(SubStr, from);
            if (found == std::string::npos) return int32_t(Text.size()) + 1;
            // Moving on by one character, not by the length of SubStr, lets matches overlap: the
            // second "aa" in "aaa" is at position 2.
            from = found + 1;
        }
        return int32_t(found) + 1;
    }
    // The sizes are unsigned, so the subtraction below would wrap for a SubStr longer than Text.
    if (SubStr.size() > Text.size()) return 0;
    int32_t left = -N;
    // Tries start positions from the last possible one down to 0. For "/" in "a/b/c", N = -1 gives
    // 4 and N = -2 gives 2.
    for (size_t p = Text.size() - SubStr.size() + 1; p-- > 0;) {
        if (Text.compare(p, SubStr.size(), SubStr) == 0 && --left == 0) return int32_t(p) + 1;
    }
    return 0;
}

void ParseURL(const std::string& URL, std::string& Protocol, std::string& User, std::string& Path,
              std::string& Port, std::string& Host, std::string& Password) {
    // The outputs are cleared before URL is read, so URL must not refer to the same string as one
    // of them. Parts the address lacks stay empty.
    Protocol.clear();
    User.clear();
    Path.clear();
    Port.clear();
    Host.clear();
    Password.clear();
    if (URL.empty()) return;
    size_t start = 0;
    if (const size_t p = URL.find("://"); p != std::string::npos) {
        Protocol = URL.substr(0, p);
        start = p + 3;
    } else if (URL[0] == '/') {
        Protocol = "http";
        // "/dir/x" is a path without a host, while "//host/x" goes on to be split like a full
        // address.
        if (URL.size() > 1 && URL[1] != '/') {
            Path = URL;
            return;
        }
        start = 2;
    } else if (SameText(Copy(URL, 1, 5), "http:")) {
        Protocol = "http";
        if (URL.size() > 6 && URL[6] != '/') {
            Path = URL.substr(5);
            return;
        }
        start = 6;
    } else if (SameText(Copy(URL, 1, 7), "mailto:")) {
        Protocol = "mailto";
        start = URL.find(':') + 1;
    }
    // A URL of just "/" sets start to 2, past its end, where substr would throw.
    if (start > URL.size()) start = URL.size();
    const std::string rest = URL.substr(start);
    const size_t slash = rest.find('/');
    std::string authority = rest;
    if (slash != std::string::npos) {
        Path = rest.substr(slash);
        authority = rest.substr(0, slash);
    }
    const size_t c = authority.rfind(':');
    const size_t a = authority.rfind('@');
    if (c == std::string::npos && a == std::string::npos) {
        Host = authority;
        return;
    }
    // A colon introduces a port only when it follows the last "@"; an earlier one belongs to the
    // user and password. In "joe:pw@host:21" the "@" is at 6 and the last colon at 11, giving host
    // "host" and port "21".
    if (c != std::string::npos && (a == std::string::npos || a < c)) {
        Port = authority.substr(c + 1);
        const size_t hostStart = a == std::string::npos ? 0 : a + 1;
        Host = authority.substr(hostStart, c - hostStart);
        if (a == std::string::npos) return;
    } else {
        Host = authority.substr(a + 1);
    }
    const std::string userInfo = authority.substr(0, a);
    // Split at the first colon, so a password may itself contain colons.
    if (const size_t colon = userInfo.find(':'); colon != std::string::npos) {
        User = userInfo.substr(0, colon);
        Password = userInfo.substr(colon + 1);
    } else {
        User = userInfo;
    }
}

WideString WideReplaceAllNoCase(const WideString& S, const WideString& OldPattern,
                                const WideString& NewPattern) {
    return WideReplaceAllIgnoreCase(S, OldPattern, NewPattern);
}

// ---- Profile keys and options -------------------------------------------------

bool IsDroppedExtensionPath(const std::string& Path) {
    // The match is case-sensitive and includes the slash, so "Videos/x" is not dropped.
    for (const char* prefix : {"Article/", "Video/", "SocialNetwork/", "PADRING/"})
        if (Path.rfind(prefix, 0) == 0) return true;
    return Path == "PADRING";
}

bool IsSectionSwitchedOff(const TOptionsList& List, const std::string& Prefix,
                          const std::string& Except, const std::string& OffValues) {
    TStringList except, off;
    FillFixedList(except, Except);
    FillFixedList(off, OffValues);
    for (int i = 0; i < List.Count(); ++i) {
        const std::string key = List.Names(i);
        if (key.rfind(Prefix, 0) != 0) continue;
        if (except.IndexOf(key) >= 0) continue;
        // With no off values given, the mere presence of a key counts as switched on, whatever it
        // holds. A list with no key under Prefix, or only excepted ones, is reported as switched
        // off.
        if (off.Count() > 0 && off.IndexOf(List.GetValueByIndex(i)) >= 0) continue;
        return false;
    }
    return true;
}

bool SameOptions(const TOptionsList& A, const TOptionsList& B) {
    if (A.Count() == 0 && B.Count() == 0) return true;
    const TOptionsList& walked = A.Count() <= B.Count() ? A : B;
    // A copy, because matched lines are deleted from it while the caller's lists stay as they are.
    // The order of the lines does not matter.
    TOptionsList remainder(A.Count() <= B.Count() ? B : A);
    for (int i = 0; i < walked.Count(); ++i) {
        const std::string key = walked.Names(i);
        if (walked.GetValueByIndex(i) != remainder.Items(key)) return false;
        const int at = remainder.IndexOfName(key);
        if (at >= 0) remainder.Delete(at);
    }
    // Lines left over without a name are ignored; a named one makes the lists differ.
    for (int i = 0; i < remainder.Count(); ++i)
        if (!remainder.Names(i).empty()) return false;
    return true;
}

// ---- Files, dates, windows ----------------------------------------------------

int64_t GetFileSizeByName(const std::string& FileName) {
    std::error_code ec;
    if (FileName.find_first_of("*?") == std::string::npos) {
        if (fs::is_regular_file(FileName, ec)) {
            const auto size = fs::file_size(FileName, ec);
            return ec ? -1 : int64_t(size);
        }
        return -1;
    }
    const std::string dir = ExtractFileDir(FileName);
    const std::string mask = ExtractFileName(FileName);
    // Directory order is unspecified, so when several files match the mask the size may be that of
    // any of them. The error_code forms keep a missing or unreadable directory from throwing; the
    // result is then -1.
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (CheckMask(it->path().filename().string(), mask)) {
            const auto size = it->file_size(ec);
            return ec ? -1 : int64_t(size);
        }
    }
    return -1;
}

std::string DateToStrOrEmpty(TDateTime Date) {
    if (Date < 1) return std::string();
    // The user's format writes "/" for the user's separator; quoting it keeps
    // the program's forced separator out.
    std::string format;
    // With "." as the separator, "dd/mm/yyyy" becomes dd"."mm"."yyyy, and FormatDateTime copies
    // quoted parts literally.
    for (char c : UserFormatSettings.ShortDateFormat) {
        if (c == '/')
            format += std::string("\"") + UserFormatSettings.DateSeparator + "\"";
        else
            format += c;
    }
    return FormatDateTime(format, Date);
}

bool OpenDocumentWithDesktop(const std::string& Target) {
    return ShellOpenDocument(Target);
}

bool OpenHomePage() {
    // Missing options and an empty setting both lead to the built-in address.
    std::string url = MainOptions ? MainOptions->Items("Home_URL") : std::string();
    if (url.empty()) url = DefaultHomePageURL;
    return OpenDocumentWithDesktop(url);
}

namespace {
// Not owned: the form must stay alive until RestoreMinimizedForm has run, or the pointer passed on
// there dangles. A later minimise command replaces it.
void* MinimizedForm = nullptr;
}

bool HandleMinimizeCommand(uint32_t SysCommand, void* Form) {
    if ((SysCommand & 0xFFF0u) != 0xF020u) return false;
    MinimizedForm = Form;
    UIMinimizeApplication(Form);
    return true;
}

void RestoreMinimizedForm() {
    // Nothing happens without a form minimised here, nor on a second call, since the first clears
    // the pointer.
    if (!MinimizedForm) return;
    UIBringFormToFront(MinimizedForm);
    MinimizedForm = nullptr;
}
