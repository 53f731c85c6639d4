/*
 * Keeps a Windows-style registry in .reg text files, one for the machine root and one for the
 * current user. Between calls a TRegistry object carries a root, a path and a read-only flag,
 * while value reads load and parse the files again and so see what other processes saved. Reads go
 * through LoadHive, which lays the user's file for the machine root over the machine-wide one.
 * Changes go through ModifyHive, which reads, changes and saves the user's file under one
 * exclusive lock. Value calls work on the path that OpenKey stored, so a key is opened first.
 */
#include "platform/registry/Registry.h"
#include "platform/rtl/SysUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

namespace {

// Windows value types as the .reg form numbers them.
constexpr int kRegSz = 1;
constexpr int kRegExpandSz = 2;
constexpr int kRegBinary = 3;
constexpr int kRegDword = 4;

struct TRegValue {
    // Empty for the key's default value, which the file writes as @ instead of a quoted name.
    std::string Name;
    // Numbers without a constant above are kept as read, so a hex(7) value goes back to the file
    // with its type and bytes unchanged.
    int Type = kRegSz;
    // Strings: the text; DWORD: 4 bytes little-endian; others: the raw bytes.
    std::string Data;
};

struct TRegKey {
    std::string Path;  // spelling as created, "" for the root
    // In file order, at most one per name: Parse, LoadHive and PutValue look for the name before
    // they append.
    std::vector<TRegValue> Values;
};

// Keys by their ASCII-lower-cased path; the map's order gives sorted key lists.
using THive = std::map<std::string, TRegKey>;

bool SameName(const std::string& a, const std::string& b) {
    return SameText(a, b);
}

// Any root other than HKEY_LOCAL_MACHINE counts as the current user here, and RootFileName divides
// them the same way, so section names and files agree.
const char* RootName(HKEY root) {
    return root == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string ConfigHome() {
    return XdgBaseDir("XDG_CONFIG_HOME", ".config");
}

// ---- UTF-8 <-> UTF-16LE for string values kept in hex(1) form --------------

std::string Utf8ToUtf16Le(const std::string& s) {
    std::string out;
    // Takes one 16-bit unit and appends its low byte first; larger code points have to be split
    // into surrogates before they come here.
    auto put = [&](uint32_t u) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    };
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes the lead byte asks for. A byte from 0x80 to 0xBF cannot
        // begin a character and gives -1.
        int extra = c < 0x80 ? 0 : c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        uint32_t cp = extra == 0   ? c
                      : extra == 1 ? (c & 0x1Fu)
                      : extra == 2 ? (c & 0x0Fu)
                                   : (c & 0x07u);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            // A character cut off by the end of the text is treated like a malformed one, so its
            // bytes are taken one at a time below.
            if (i + size_t(k) >= s.size()) {
                ok = false;
                break;
            }
            const auto cc = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        if (!ok) {  // not UTF-8: the byte stands for itself
            put(c);
            // Only one byte is consumed, so the bytes after a bad lead byte are examined afresh
            // and a good character among them is not lost.
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        // Beyond 16 bits a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600; its upper ten
        // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string Utf16LeToUtf8(const std::string& b) {
    std::string out;
    // Steps through whole 16-bit units; an odd byte at the end is dropped.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint32_t c = static_cast<unsigned char>(b[i]) |
                     (uint32_t(static_cast<unsigned char>(b[i + 1])) << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < b.size()) {
            uint32_t d = static_cast<unsigned char>(b[i + 2]) |
                         (uint32_t(static_cast<unsigned char>(b[i + 3])) << 8);
            // The two halves join only when a low surrogate really follows: D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of 2 passes over the second unit.
            if (d >= 0xDC00 && d < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                i += 2;
            }
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- the .reg text form ------------------------------------------------------

std::string Quote(const std::string& s) {
    // Escapes the two characters that ParseQuoted treats specially, so C:\a is written as "C:\\a"
    // and reads back unchanged.
    std::string r = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') r += '\\';
        r += c;
    }
    return r + "\"";
}

std::string HexBytes(const std::string& data) {
    std::string r;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i) r += ',';
        AppendHexByte(r, static_cast<unsigned char>(data[i]), true);  // .reg files write lower case
    }
    return r;
}

// Covers everything below 0x20, so a tab or a zero byte also sends a string to the hex form, not
// just a line break.
bool HasControl(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

// Writes the part after the equals sign in a form that ParseValueLine reads back. A change to one
// of them needs the matching change in the other.
std::string FormatData(const TRegValue& v) {
    switch (v.Type) {
        case kRegSz:
            // A line break inside a quoted string would end the line, so such
            // texts take the hex form (UTF-16 with its terminating zero).
            if (!HasControl(v.Data)) return Quote(v.Data);
            return "hex(1):" + HexBytes(Utf8ToUtf16Le(v.Data) + std::string(2, '\0'));
        case kRegDword: {
            uint32_t d = 0;
            // Data shorter than four bytes is padded with zero high bytes. The bytes 2C 01 00 00
            // give 300, written as dword:0000012c.
            for (size_t i = 0; i < 4 && i < v.Data.size(); ++i)
                d |= uint32_t(static_cast<unsigned char>(v.Data[i])) << (8 * i);
            char buf[20];
            std::snprintf(buf, sizeof buf, "dword:%08x", d);
            return buf;
        }
        case kRegBinary:
            return "hex:" + HexBytes(v.Data);
        default:
            return "hex(" + std::to_string(v.Type) + "):" + HexBytes(v.Data);
    }
}

std::string Serialize(const THive& hive, HKEY root) {
    std::string out = "Windows Registry Editor Version 5.00\n";
    // The map's order puts a key before its subkeys and makes the same content give the same text
    // on each save.
    for (const auto& [lower, key] : hive) {
        out += "\n[";
        out += RootName(root);
        // The root key has an empty path, so its section is the bare root name without a
        // backslash.
        if (!key.Path.empty()) out += "\\" + key.Path;
        out += "]\n";
        for (const auto& v : key.Values) {
            out += v.Name.empty() ? std::string("@") : Quote(v.Name);
            out += '=';
            out += FormatData(v);
            out += '\n';
        }
    }
    return out;
}

// Reads a quoted text at s[i] (which is '"'); i ends after the closing quote.
bool ParseQuoted(const std::string& s, size_t& i, std::string& out) {
    out.clear();
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            // Whatever follows the backslash is taken as it is, so \" gives a quote and \n gives
            // the letter n, not a line break.
            out += s[++i];
        } else if (s[i] == '"') {
            ++i;
            return true;
        } else {
            out += s[i];
        }
    }
    // The text ended before a closing quote; the caller rejects the line although out already
    // holds the part that was read.
    return false;
}

// Collects digits in nib until a separator or the end completes the byte; -1 means that none is
// pending. "4,1f" gives 04 1F, and repeated separators add nothing. Empty input succeeds with no
// bytes.
bool ParseHexBytes(const std::string& s, std::string& out) {
    out.clear();
    int nib = -1;
    for (char c : s) {
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) {
            if (c == ',' || c == ' ' || c == '\t') {
                if (nib >= 0) {
                    out += char(nib);
                    nib = -1;
                }
                continue;
            }
            return false;
        }
        nib = nib < 0 ? d : (nib << 4 | d);
        // Bytes must be separated: "4100" fails at its third digit, where nib would reach 0x410.
        if (nib > 0xFF) return false;
    }
    if (nib >= 0) out += char(nib);
    return true;
}

// Expects a non-empty line, because it looks at line[0] at once; Parse drops empty lines before
// the call. On failure v may be partly filled and must not be used.
bool ParseValueLine(const std::string& line, TRegValue& v) {
    size_t i = 0;
    if (line[0] == '@') {
        v.Name.clear();
        i = 1;
    } else if (!ParseQuoted(line, i, v.Name)) {
        return false;
    }
    if (i >= line.size() || line[i] != '=') return false;
    const std::string data = line.substr(i + 1);
    if (!data.empty() && data[0] == '"') {
        size_t k = 0;
        v.Type = kRegSz;
        return ParseQuoted(data, k, v.Data);
    }
    if (data.rfind("dword:", 0) == 0) {
        const std::string hex = data.substr(6);
        // At most eight digits fit in 32 bits, and the digit check comes first because strtoul
        // would also take a sign, leading spaces or a 0x prefix.
        if (hex.empty() || hex.size() > 8 ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        uint32_t d = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        v.Type = kRegDword;
        // Stored low byte first whatever the machine's byte order, as FormatData and ReadInteger
        // expect: 0000012c becomes 2C 01 00 00.
        v.Data.assign(
            {char(d & 0xFF), char((d >> 8) & 0xFF), char((d >> 16) & 0xFF), char(d >> 24)});
        return true;
    }
    if (data.rfind("hex:", 0) == 0) {
        v.Type = kRegBinary;
        return ParseHexBytes(data.substr(4), v.Data);
    }
    if (data.rfind("hex(", 0) == 0) {
        const size_t close = data.find("):");
        if (close == std::string::npos) return false;
        v.Type = std::atoi(data.substr(4, close - 4).c_str());
        if (!ParseHexBytes(data.substr(close + 2), v.Data)) return false;
        // Only plain strings are turned into UTF-8, and the terminating zero that FormatData added
        // is cut off again. Other types keep the bytes of the file.
        if (v.Type == kRegSz) {
            v.Data = Utf16LeToUtf8(v.Data);
            while (!v.Data.empty() && v.Data.back() == '\0') v.Data.pop_back();
        }
        return true;
    }
    return false;
}

TRegKey& EnsureKey(THive& hive, const std::string& path);

// Lines that do not parse are skipped: a damaged line loses only itself.
THive Parse(const std::string& text, HKEY root) {
    THive hive;
    const std::string rootName = RootName(root);
    // Null while no section of this root is open, which drops the value lines there. The pointer
    // stays good while EnsureKey adds further keys, because a std::map does not move its elements.
    TRegKey* current = nullptr;
    size_t pos = 0;
    std::string pending;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Files with Windows line ends parse the same way as those with plain ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A hex value may continue on the next line after a trailing "\".
        if (!pending.empty()) {
            size_t k = line.find_first_not_of(" \t");
            // Leading blanks of the continuation are dropped before joining, so "hex:01,\"
            // followed by "  02" becomes "hex:01,02".
            line = pending + (k == std::string::npos ? std::string() : line.substr(k));
            pending.clear();
        }
        // A joined line still holds its "=hex", so a value can run over any number of lines. If
        // the text ends while one is pending, that value is dropped.
        if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
            line.pop_back();
            pending = line;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == '[') {
            // Cleared before the header is checked, so the values under a damaged header or
            // another root's header do not land in the previous key.
            current = nullptr;
            if (line.back() != ']') continue;
            std::string path = line.substr(1, line.size() - 2);
            if (LowerCase(path.substr(0, rootName.size())) != LowerCase(rootName)) continue;
            path = path.substr(rootName.size());
            // The name must end here or go on with a backslash; otherwise a longer name that
            // merely begins with the root's name would pass.
            if (!path.empty() && path[0] != '\\') continue;
            while (!path.empty() && path[0] == '\\') path.erase(0, 1);
            current = &EnsureKey(hive, path);
            continue;
        }
        // The file's title line and comment lines end here too, as they begin with neither a quote
        // nor @.
        if (!current || (line[0] != '"' && line[0] != '@')) continue;
        TRegValue v;
        if (!ParseValueLine(line, v)) continue;
        auto it = std::find_if(current->Values.begin(), current->Values.end(),
                               [&](const TRegValue& x) { return SameName(x.Name, v.Name); });
        // When a name occurs twice in a section the later line wins, spelling included, but keeps
        // the earlier one's place.
        if (it != current->Values.end())
            *it = std::move(v);
        else
            current->Values.push_back(std::move(v));
    }
    return hive;
}

// Returns the key for path and creates what is missing: for "A\B" it visits "A" and then "A\B". An
// empty path gives the root key. GetKeyNames relies on these ancestors, because it lists only
// entries one level below the current key.
TRegKey& EnsureKey(THive& hive, const std::string& path) {
    // Every ancestor exists as a key of its own, as it does in the registry.
    size_t p = 0;
    for (;;) {
        p = path.find('\\', p);
        const std::string part = path.substr(0, p);
        auto& k = hive[LowerCase(part)];
        // A new entry has no path yet and takes this spelling; an existing key keeps the spelling
        // it was created with.
        if (k.Path.empty()) k.Path = part;
        if (p == std::string::npos) return k;
        ++p;
    }
}

// The pointer leads into the hive passed in, so it is good only while that hive lives and the key
// is not erased.
TRegKey* FindKey(THive& hive, const std::string& path) {
    auto it = hive.find(LowerCase(path));
    if (it != hive.end()) return &it->second;
    return nullptr;
}

// ---- file access under flock -----------------------------------------------

class TLockedFile {
public:
    // Waits until the lock is free. flock ties a lock to the opened file, so two of these objects
    // on one name also exclude each other within a process: a thread that holds the exclusive lock
    // would wait for itself if it asked again.
    TLockedFile(const std::string& fileName, bool exclusive) {
        if (exclusive) {
            // Only a writer creates the directory. An error is not reported here, because the open
            // below then fails and Locked() tells the caller.
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(fileName).parent_path(), ec);
        }
        // Only locked, never written: the file itself must stay the same
        // file for every process, so it is opened in place.
        FFd = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FFd < 0) return;
        while (::flock(FFd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            // A signal may interrupt the wait, which is then simply resumed; any other error gives
            // up and leaves the object unlocked.
            if (errno != EINTR) {
                ::close(FFd);
                FFd = -1;
                return;
            }
        }
    }
    ~TLockedFile() {
        if (FFd >= 0) ::close(FFd);  // closing releases the lock
    }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;
    bool Locked() const { return FFd >= 0; }

private:
    int FFd = -1;
};

// A save of the file that a kill cut short is put right first. Where it
// cannot be, a change is refused with the message that says where the old
// content is kept (it would otherwise be written over the cut file), and a
// read takes the file as it stands.
std::string ReadWhole(const std::string& fileName, bool forChange) {
    if (const std::string note = RecoverInterruptedSave(fileName); !note.empty() && forChange)
        throw ERegistryException(note);
    std::string data;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened reads as empty text, which Parse turns into an empty hive. This
    // is how the first write to a new registry begins.
    if (fd < 0) return data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, size_t(n));
    }
    ::close(fd);
    return data;
}

THive LoadUserHive(HKEY root) {
    const std::string file = TRegistry::RootFileName(root);
    // Without a file the hive is empty, and returning here means that a mere read leaves no lock
    // file behind.
    if (!std::filesystem::exists(file)) return {};
    TLockedFile lock(file, false);
    return Parse(ReadWhole(file, false), root);
}

// HKLM: the machine-wide file (read as it stands: users cannot lock in /etc,
// and the administrator replaces it whole), with the user's file over it.
THive LoadHive(HKEY root) {
    THive hive = LoadUserHive(root);
    if (root != HKEY_LOCAL_MACHINE) return hive;
    const std::string machineFile = TRegistry::MachineFileName();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(machineFile, ec)) return hive;
    THive merged;
    try {
        merged = Parse(ReadWhole(machineFile, false), root);
    } catch (const Exception&) {
        return hive;  // an unreadable machine file must not hide the user's values
    }
    for (auto& [path, key] : hive) {
        TRegKey& into = merged[path];
        // A key that only the user's file has was just created in merged and takes its path from
        // there; a shared key keeps the machine file's spelling.
        if (into.Path.empty()) into.Path = key.Path;
        for (auto& v : key.Values) {
            // The user's value replaces a machine value of the same name, type included; machine
            // values without a counterpart stay visible.
            auto same = std::find_if(into.Values.begin(), into.Values.end(),
                                     [&](const TRegValue& x) { return SameName(x.Name, v.Name); });
            if (same != into.Values.end())
                *same = std::move(v);
            else
                into.Values.push_back(std::move(v));
        }
    }
    return merged;
}

// Runs change(hive) on the current file contents under the exclusive lock and
// writes the result back when change returns true.
template <typename F>
bool ModifyHive(HKEY root, F&& change) {
    // This is the user's file for the machine root too. It is loaded without the machine-wide
    // values, which would otherwise be copied into the user's file at the first save.
    const std::string file = TRegistry::RootFileName(root);
    // Held until the function returns, so no other writer can save between the read and the write
    // and have its change lost. For the same reason change must not call LoadHive or ModifyHive
    // for this root: it would wait for the lock held here.
    TLockedFile lock(file, true);
    if (!lock.Locked()) throw ERegistryException("Cannot lock registry file \"" + file + "\"");
    THive hive = Parse(ReadWhole(file, true), root);
    const bool changed = change(hive);
    // The whole file is rebuilt from the hive, so comments and lines that Parse skipped are gone
    // after a save. When change returns false the file is not touched.
    if (changed) {
        try {
            SaveFileAtomically(file, Serialize(hive, root), 0600);
        } catch (const Exception& e) {
            // Callers of the registry get one exception type for a failed change, whichever step
            // of the save raised it.
            throw ERegistryException(e.Message());
        }
    }
    return changed;
}

// Drops leading, trailing and doubled backslashes, so "\Software\\App\" becomes "Software\App".
// The hive looks keys up by their exact lower-cased path and would miss the other forms.
std::string Canonical(const std::string& path) {
    std::string out;
    size_t i = 0;
    // The bound includes the end of the text, and i moves past it after the last part, which ends
    // the loop.
    while (i <= path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) {
            if (!out.empty()) out += '\\';
            out.append(path, i, j - i);
        }
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string TRegistry::RootFileName(HKEY root) {
    return ConfigHome() + "/Tervani/registry/" +
           (root == HKEY_LOCAL_MACHINE ? "HKLM.reg" : "HKCU.reg");
}

std::string TRegistry::MachineFileName() {
    const char* env = std::getenv("MV_MACHINE_REGISTRY");
    // The variable replaces the default path; when it is set but empty it counts as not set.
    return env && *env ? std::string(env) : std::string("/etc/tervani/registry/HKLM.reg");
}

void TRegistry::SetRootKey(HKEY root) {
    // The open path belongs to the old root and would name a different key under the new one.
    CloseKey();
    FRootKey = root;
}

// A leading backslash makes Key absolute, otherwise it is taken below the open key. With
// "Software" open, "App" gives "Software\App", "\App" gives "App", and an empty Key gives the open
// key itself.
std::string TRegistry::Resolve(const std::string& Key) const {
    if (!Key.empty() && Key[0] == '\\') return Canonical(Key);
    if (FKeyOpen && !FCurrentPath.empty()) return Canonical(FCurrentPath + "\\" + Key);
    return Canonical(Key);
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    const std::string path = Resolve(Key);
    if (CanCreate) {
        ModifyHive(FRootKey, [&](THive& hive) {
            // An existing key needs no save. Only the user's file is searched here, so under the
            // machine root a key known from the machine-wide file is added to the user's file as
            // well.
            if (FindKey(hive, path)) return false;
            EnsureKey(hive, path);
            return true;
        });
    } else if (!path.empty()) {
        // The root itself is not looked up, as it can be opened even when no file exists.
        THive hive = LoadHive(FRootKey);
        if (!FindKey(hive, path)) return false;
    }
    // Set only once the key is known to exist, so a failed open leaves the previously opened key
    // as it was.
    FCurrentPath = path;
    FKeyOpen = true;
    FReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
    if (!OpenKey(Key, false)) return false;
    // Must follow OpenKey, which clears the flag on success.
    FReadOnly = true;
    return true;
}

// True also when the key was already there; a failure to lock or save comes as an exception. The
// open key does not change.
bool TRegistry::CreateKey(const std::string& Key) {
    const std::string path = Resolve(Key);
    ModifyHive(FRootKey, [&](THive& hive) {
        if (FindKey(hive, path)) return false;
        EnsureKey(hive, path);
        return true;
    });
    return true;
}

bool TRegistry::DeleteKey(const std::string& Key) {
    const std::string path = Resolve(Key);
    if (path.empty()) return false;  // the root itself cannot go
    // Works on the user's file alone, so a key that comes from the machine-wide file is still
    // found by later reads.
    return ModifyHive(FRootKey, [&](THive& hive) {
        const std::string lower = LowerCase(path);
        const std::string prefix = lower + "\\";
        bool removed = hive.erase(lower) > 0;
        // The key and its subkeys are erased separately because they need not be neighbours in the
        // map: "a-b" sorts between "a" and "a\c". The trailing backslash in prefix also spares a
        // key such as "ab".
        for (auto it = hive.lower_bound(prefix);
             it != hive.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
            it = hive.erase(it);
            removed = true;
        }
        return removed;
    });
}

bool TRegistry::KeyExists(const std::string& Key) {
    const std::string path = Resolve(Key);
    if (path.empty()) return true;
    THive hive = LoadHive(FRootKey);
    return FindKey(hive, path) != nullptr;
}

void TRegistry::CloseKey() {
    FCurrentPath.clear();
    FKeyOpen = false;
    FReadOnly = false;
}

// With no key open the path is empty, so this and the other value calls look at the root key.
bool TRegistry::ValueExists(const std::string& Name) {
    THive hive = LoadHive(FRootKey);
    TRegKey* k = FindKey(hive, FCurrentPath);
    if (!k) return false;
    for (const auto& v : k->Values)
        if (SameName(v.Name, Name)) return true;
    return false;
}

bool TRegistry::DeleteValue(const std::string& Name) {
    // Checked first, so a key opened read-only raises before any lock is taken.
    CheckWritable(Name);
    return ModifyHive(FRootKey, [&](THive& hive) {
        TRegKey* k = FindKey(hive, FCurrentPath);
        if (!k) return false;
        auto it = std::find_if(k->Values.begin(), k->Values.end(),
                               [&](const TRegValue& v) { return SameName(v.Name, Name); });
        if (it == k->Values.end()) return false;
        // Under the machine root this removes the user's value only; a machine-wide value of the
        // same name then shows through again.
        k->Values.erase(it);
        return true;
    });
}

void TRegistry::GetValueNames(TStrings& Strings) {
    Strings.Clear();
    THive hive = LoadHive(FRootKey);
    if (TRegKey* k = FindKey(hive, FCurrentPath))
        for (const auto& v : k->Values) Strings.Add(v.Name);
}

void TRegistry::GetKeyNames(TStrings& Strings) {
    Strings.Clear();
    THive hive = LoadHive(FRootKey);
    const std::string prefix =
        FCurrentPath.empty() ? std::string() : LowerCase(FCurrentPath) + "\\";
    // Keys with a common prefix stand together in the map, so the scan starts at the first one and
    // stops at the first that differs.
    for (auto it = hive.lower_bound(prefix); it != hive.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        const std::string rest = it->first.substr(prefix.size());
        // Deeper keys are passed over rather than ending the scan, since further direct subkeys
        // may follow them. An empty rest is the root key's own entry.
        if (rest.empty() || rest.find('\\') != std::string::npos) continue;
        // The map key is lower-cased, so the name is cut from the end of Path in its original
        // spelling. For "Software\App" the rest "app" has three characters, which gives "App".
        Strings.Add(it->second.Path.substr(it->second.Path.size() - rest.size()));
    }
}

TRegDataType TRegistry::GetDataType(const std::string& Name) {
    THive hive = LoadHive(FRootKey);
    TRegKey* k = FindKey(hive, FCurrentPath);
    // A missing key, a missing value and a type outside the four constants all give the same
    // answer.
    if (!k) return rdUnknown;
    for (const auto& v : k->Values) {
        if (!SameName(v.Name, Name)) continue;
        switch (v.Type) {
            case kRegSz:
                return rdString;
            case kRegExpandSz:
                return rdExpandString;
            case kRegDword:
                return rdInteger;
            case kRegBinary:
                return rdBinary;
            default:
                return rdUnknown;
        }
    }
    return rdUnknown;
}

std::string TRegistry::ReadString(const std::string& Name) {
    THive hive = LoadHive(FRootKey);
    TRegKey* k = FindKey(hive, FCurrentPath);
    if (!k) return {};
    for (const auto& v : k->Values) {
        if (!SameName(v.Name, Name)) continue;
        // A value of another type raises, while a missing key or value just gives an empty string.
        if (v.Type != kRegSz && v.Type != kRegExpandSz)
            throw ERegistryException("Invalid data type for '" + Name + "'");
        return v.Data;
    }
    return {};
}

int32_t TRegistry::ReadInteger(const std::string& Name) {
    THive hive = LoadHive(FRootKey);
    if (TRegKey* k = FindKey(hive, FCurrentPath))
        for (const auto& v : k->Values) {
            if (!SameName(v.Name, Name)) continue;
            // The size is checked as well, because a hex(4) line in the file can give this type
            // any number of bytes.
            if (v.Type != kRegDword || v.Data.size() != 4) break;
            uint32_t d = 0;
            for (size_t i = 0; i < 4; ++i)
                d |= uint32_t(static_cast<unsigned char>(v.Data[i])) << (8 * i);
            // Turns the bit pattern back into a signed number, so FFFFFFFF reads as -1, as
            // WriteInteger stored it.
            return static_cast<int32_t>(d);
        }
    // Also reached when the key or the value does not exist, unlike in ReadString, so a caller for
    // whom it is optional has to ask ValueExists first.
    throw ERegistryException("Invalid data type for '" + Name + "'");
}

void TRegistry::CheckWritable(const std::string& Name) const {
    // Tests only the flag that OpenKeyReadOnly sets; whether the key still exists is found out
    // later, under the lock.
    if (FReadOnly) throw ERegistryException("Failed to set data for '" + Name + "'");
}

namespace {
void PutValue(HKEY root, const std::string& path, TRegValue value) {
    const std::string name = value.Name;
    bool missing = false;
    ModifyHive(root, [&](THive& hive) {
        // The root key may have no entry yet and is created on demand. Any other key must already
        // be in the user's file, where OpenKey with CanCreate puts it.
        TRegKey* k = path.empty() ? &EnsureKey(hive, path) : FindKey(hive, path);
        if (!k) {  // deleted behind our back: a write must not bring it back silently
            missing = true;
            return false;
        }
        auto it = std::find_if(k->Values.begin(), k->Values.end(),
                               [&](const TRegValue& v) { return SameName(v.Name, value.Name); });
        if (it != k->Values.end()) {  // the name keeps its first spelling
            it->Type = value.Type;
            it->Data = std::move(value.Data);
        } else {
            k->Values.push_back(std::move(value));
        }
        return true;
    });
    // Raised after ModifyHive has returned, so the lock is already released and nothing was
    // written.
    if (missing) throw ERegistryException("Failed to set data for '" + name + "'");
}
}  // namespace

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    CheckWritable(Name);
    // The text is stored as given; FormatData decides at the save whether it needs the hex form.
    PutValue(FRootKey, FCurrentPath, TRegValue{Name, kRegSz, Value});
}

void TRegistry::WriteInteger(const std::string& Name, int32_t Value) {
    CheckWritable(Name);
    // Shifting the unsigned form gives the same four bytes for negative numbers: -1 becomes FF FF
    // FF FF and is saved as dword:ffffffff.
    const auto d = static_cast<uint32_t>(Value);
    PutValue(FRootKey, FCurrentPath,
             TRegValue{Name, kRegDword,
                       std::string{char(d & 0xFF), char((d >> 8) & 0xFF), char((d >> 16) & 0xFF),
                                   char(d >> 24)}});
}
