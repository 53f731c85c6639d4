/*
 * Turns process state, registry values, folders, profile options and version texts into plain
 * strings and lists. Two pieces of state are shared between threads, each behind its own mutex:
 * the parameter list, which fills itself on first use, and the application version, which stays
 * empty until it is set. Registry reads and writes split a path the same way and mirror each
 * other's escaping, and the data folder lookup is built on those reads. Routines with a catch
 * block turn an exception into false, an empty text or a partial list, while the profile load and
 * save helpers let it reach the caller.
 */
#include "common/unitSharedRoutines.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

#include "base/unitOptionsList.h"
#include "platform/os/Folders.h"
#include "platform/os/SystemInfo.h"
#include "platform/registry/Registry.h"

#ifndef MV_BUILD_NUMBER
// Fallback when the build defines no number; BuildNumberValue reads it as 0, below any positive
// build.
#define MV_BUILD_NUMBER "0"
#endif

namespace {

std::mutex gParamsLock;
// Kept apart from gParams because an empty list is a valid setting: without the flag, a program
// started with no parameters would be read again on each call.
bool gParamsSet = false;
std::vector<std::string> gParams;

std::mutex gVersionLock;
std::string gAppFileVersion;

// The kernel ends each argument with a NUL, so the text is cut at those bytes. An empty argument
// survives as an empty string: "app", NUL, "-x", NUL, NUL gives "app", "-x" and "", and the first
// is then dropped.
std::vector<std::string> ReadProcCmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> list;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\0', pos);
        // The last piece may lack its NUL; it then runs to the end of the text.
        if (end == std::string::npos) end = all.size();
        list.push_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    if (!list.empty()) list.erase(list.begin());  // the program itself
    return list;
}

bool StartsWithNoCase(const std::string& Text, const std::string& Prefix) {
    return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// Splits "ROOT\key\path\value" into its root, key and value name.
bool SplitRegistryPath(const std::string& Path, HKEY& Root, std::string& Key, std::string& Name) {
    std::size_t first = Path.find('\\');
    if (first == std::string::npos) return false;
    // The key needs a "\" of its own after the root: "HKCU\Software\A\B" gives key "Software\A"
    // and name "B", while "HKCU\B" is refused. On false the outputs are left untouched.
    std::string rest = Path.substr(first + 1);
    std::size_t last = rest.rfind('\\');
    if (last == std::string::npos) return false;
    Root = SameText(Path.substr(0, first), "HKLM") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    Key = rest.substr(0, last);
    Name = rest.substr(last + 1);
    return true;
}

// An existing folder named by a registry value, with a trailing "/"; empty
// when the value is empty or names no folder.
std::string ExistingFolderFromRegistry(const std::string& Path) {
    std::string value = ReadRegistryValue(Path);
    if (value.empty() || !DirectoryExists(value)) return {};
    return IncludeTrailingPathDelimiter(value);
}

// The whole part of the result is the day and the fraction is the time of day. If the conversion
// fails and lt stays zeroed, day 0 is no valid date and the result is 0.
TDateTime LocalFileTime(time_t t) {
    struct tm lt {};
    localtime_r(&t, &lt);
    TDateTime d = 0, tm = 0;
    if (!TryEncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, d)) return 0;
    // A leap second can arrive as 60, so it is held at 59 to stay a valid time.
    TryEncodeTime(lt.tm_hour, lt.tm_min, std::min(lt.tm_sec, 59), 0, tm);
    return d + tm;
}

}  // namespace

// ---- Command line ------------------------------------------------------------

void SetCommandLineParams(const std::vector<std::string>& Params) {
    std::lock_guard<std::mutex> g(gParamsLock);
    gParams = Params;
    gParamsSet = true;
}

// Takes no lock itself: the overload it ends in locks gParamsLock, which is not recursive. A null
// entry becomes an empty parameter, so the others keep their positions.
void SetCommandLineParams(int argc, char** argv) {
    std::vector<std::string> list;
    for (int i = 1; i < argc; ++i) list.emplace_back(argv[i] ? argv[i] : "");
    SetCommandLineParams(list);
}

// The lock is held across the first read, so concurrent first callers read the command line once.
// The result is a copy that later calls to SetCommandLineParams do not affect.
std::vector<std::string> GetCommandLineParams() {
    std::lock_guard<std::mutex> g(gParamsLock);
    if (!gParamsSet) {
        gParams = ReadProcCmdline();
        gParamsSet = true;
    }
    return gParams;
}

bool GetCommandLineParam(const std::string& Name, std::string& Value) {
    Value.clear();
    try {
        const std::string flag = "-" + Name;
        for (const std::string& p : GetCommandLineParams()) {
            if (SameText(p, flag)) return true;
            // The colon is part of the prefix, so with Name "db" the parameter "-db:/x" gives
            // "/x", while "-dbx:1" does not match.
            if (StartsWithNoCase(p, flag + ":")) {
                Value = p.substr(flag.size() + 1);
                return true;
            }
        }
    } catch (...) {}
    return false;
}

// ---- Registry values ---------------------------------------------------------

std::string ReadRegistryValue(const std::string& Path) {
    try {
        HKEY root;
        std::string key, name;
        if (!SplitRegistryPath(Path, root, key, name)) return {};
        TRegistry reg(root);
        // With false the key is only opened; the writer below passes true so that a missing key is
        // created.
        if (!reg.OpenKey("\\" + key, false) || !reg.ValueExists(name)) return {};
        return DecodeOptionValue(reg.ReadString(name));
    } catch (...) {
        return {};
    }
}

void WriteRegistryValue(const std::string& Path, const std::string& Value) {
    try {
        HKEY root;
        std::string key, name;
        if (!SplitRegistryPath(Path, root, key, name)) return;
        TRegistry reg(root);
        if (reg.OpenKey("\\" + key, true)) reg.WriteString(name, EncodeOptionValue(Value));
    } catch (...) {}
}

std::string GetDBServerDataFolder() {
    try {
        std::string result = os::DataHomeFolder();
        // An empty home folder must stay empty, or the result would become the relative path
        // "Velocast/".
        if (!result.empty()) result += "Velocast/";
        std::string v =
            ExistingFolderFromRegistry("HKCU\\Software\\Tervani\\Velocast\\4.0\\LocalDataDir");
        // HKLM is consulted only when HKCU yields no existing folder, so a stale user value falls
        // through to the machine's. The default above is returned without a check that it exists.
        if (v.empty())
            v = ExistingFolderFromRegistry("HKLM\\Software\\Tervani\\Velocast\\4.0\\LocalDataDir");
        if (!v.empty()) result = v;
        return result;
    } catch (...) {
        return {};
    }
}

// ---- Files -------------------------------------------------------------------

bool ScanFilesFromFolder(const std::string& Folder, const std::string& Mask, TStrings* List,
                         TDateTime From, TDateTime To) {
    if (!List) return false;
    try {
        // Cleared before the folder is opened, so a failed scan does not leave the previous names
        // in List.
        List->Clear();
        std::string folder = IncludeTrailingPathDelimiter(Folder);
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return false;
        std::vector<std::pair<TDateTime, std::string>> found;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            // fnmatch also gives "[...]" and "\" a special meaning in the mask.
            if (::fnmatch(Mask.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
            struct stat st {};
            // stat follows links: a link to a regular file is listed, a dangling one is skipped.
            if (::stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            TDateTime date = LocalFileTime(st.st_mtime);
            // Both bounds are inclusive and compared with the time of day, so a To of 45000
            // (midnight) leaves out a file dated 45000.5, noon of that day.
            if ((From == 0 || date >= From) && (To == 0 || date <= To))
                found.emplace_back(date, folder + name);
        }
        ::closedir(dir);
        // Newest first; equal times by name, so the order does not depend on
        // the order in which the file system lists its entries.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        for (const auto& f : found) List->Add(f.second);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Profile texts -----------------------------------------------------------

bool IsSiteSection(const std::string& Name) {
    return Name != "General" && Name != "Varilex" && Name != "MARQ Info" && Name != "SMTP";
}

// Collects into a local string and moves it to Text only at the end, so Text keeps its old content
// on failure.
bool StreamToString(TStream& Stream, std::string& Text) {
    try {
        int64_t size = Stream.Size();
        Stream.Seek(0, soBeginning);
        std::string out(static_cast<std::size_t>(size), '\0');
        int64_t done = 0;
        // A single Read may deliver less than asked for, so it is repeated until size bytes have
        // arrived; a stream that ends early counts as a failure.
        while (done < size) {
            int64_t n = Stream.Read(out.data() + done, size - done);
            if (n <= 0) return false;
            done += n;
        }
        Text = std::move(out);
        return true;
    } catch (...) {
        return false;
    }
}

void LoadMOFromString(const std::string& Text, TMultiOptions& Target) {
    if (Text.empty()) {
        Target.Clear();
        return;
    }
    TStringStream stream(Text);
    stream.Seek(0, soBeginning);
    Target.LoadFromStream(stream);
}

void SaveMOToString(TMultiOptions& Source, std::string& Text) {
    TStringStream stream("");
    Source.SaveToStream(stream);
    Text = stream.DataString();
}

std::string SaveMOToString(TMultiOptions& Source) {
    std::string text;
    SaveMOToString(Source, text);
    return text;
}

// ---- Sizes, environment, disks -------------------------------------------------

std::string FormatSizeMb(int64_t Bytes) {
    // Converted to double before the division, as an integer division would turn 1572864 bytes
    // into 1 instead of 1.50.
    return FormatFloat("0.00", static_cast<double>(Bytes) / 1048576.0) + "Mb";
}

void GetEnvironmentList(TStrings& List) {
    try {
        for (const std::string& e : os::EnvironmentStrings())
            if (e.empty() || e[0] != '=') List.Add(e);
    } catch (...) {}
}

std::string GetDiskInfoLine(const std::string& MountPoint) {
    uint64_t freeBytes = 0, total = 0;
    os::DiskSpace(MountPoint, freeBytes, total);
    return MountPoint + ":  " + FormatSizeMb(static_cast<int64_t>(freeBytes)) + " free of " +
           FormatSizeMb(static_cast<int64_t>(total)) + " total";
}

void GetDisksInfo(const TStrings& Paths, TStrings& Lines) {
    try {
        // The set merges paths that share a mount point and sorts the result. Lines are added only
        // after it is complete, so a failure while collecting adds none.
        std::set<std::string> mounts;
        for (int i = 0; i < Paths.Count(); ++i) {
            const std::string& p = Paths.Get(i);
            if (!p.empty() && p[0] == '/') mounts.insert(os::MountPointOf(p));
        }
        for (const std::string& m : mounts) Lines.Add("Disk info:  " + GetDiskInfoLine(m));
    } catch (...) {}
}

// ---- Version and build -------------------------------------------------------

std::string BuildNumber() {
    return MV_BUILD_NUMBER;
}

void SetAppFileVersion(const std::string& Version) {
    std::lock_guard<std::mutex> g(gVersionLock);
    gAppFileVersion = Version;
}

std::string GetAppFileVersion() {
    std::lock_guard<std::mutex> g(gVersionLock);
    return gAppFileVersion;
}

std::string GetAppBuildFromVersion() {
    // The build is the last dotted part: "4.0.10.756" has the build 756, which
    // a cut at a fixed position would read as "0.756".
    std::string v = GetAppFileVersion();
    // Unlike BuildNumberValue, a version without a dot gives an empty text here rather than the
    // whole text.
    const size_t dot = v.rfind('.');
    return dot == std::string::npos ? std::string() : v.substr(dot + 1);
}

int32_t BuildNumberValue(const std::string& Version) {
    const size_t dot = Version.rfind('.');
    const std::string build = dot == std::string::npos ? Version : Version.substr(dot + 1);
    return StrToIntDef(Trim(build), -1);
}

int CompareBuilds(const std::string& A, const std::string& B) {
    const int32_t a = BuildNumberValue(A), b = BuildNumberValue(B);
    return a < b ? -1 : (a > b ? 1 : 0);
}
