/*
 * Turns a numeric id into a path by joining a table row's relative name to a base folder, and
 * keeps the local data folder stocked from the data shipped with the program. The base folders are
 * shared globals, filled by the first path lookup and reused until they are cleared. The loaders
 * resolve their path through the same lookup and report failures to the user. Installing finds the
 * shipped folder, compares builds and file digests with a manifest kept in the destination, then
 * copies what is missing or out of date. Code that reads the globals directly must make a lookup
 * first, as the install step does.
 */
#include "desktop/core/unitDataPaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/unitFileDataSection.h"
#include "base/unitMemoryStream.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitQXDBClass.h"
#include "platform/os/Folders.h"
#include "platform/rtl/SysUtils.h"

namespace fs = std::filesystem;

std::string ExeFolder;
std::string LocalDataFolder;
std::string UserFolder;

namespace {

// The data-path table. Rows without a user in this program are kept so their
// ids are never given to other files.
constexpr TFNameRec DataPathTable[] = {
    {dpkExe, 1, ""},
    {dpkLocalData, 2, ""},
    {dpkTemplates, 4, ""},
    {dpkNone, 5, ""},
    {dpkUser, 3, ""},
    {dpkExe, 307, "MARQWorker.exe"},
    {dpkExe, 320, "hunspelldll.dll"},
    {dpkTemplates, 29, "listing.tml"},
    {dpkTemplates, 30, "Report.tml"},
    {dpkTemplates, 31, "siteinfo.tml"},
    {dpkTemplates, 32, "login.html"},
    {dpkTemplates, 26, "submitter.html"},
    {dpkTemplates, 34, "Sample_Company.tml"},
    {dpkTemplates, 35, "Sample_Product.tml"},
    {dpkTemplates, 302, "aluminum_dark.jpg"},
    {dpkTemplates, 306, "aluminum_light.jpg"},
    {dpkTemplates, 303, "alert16.gif"},
    {dpkTemplates, 304, "warning16.gif"},
    {dpkTemplates, 305, "info16.gif"},
    {dpkLocalData, 11, "country_short.dat"},
    {dpkLocalData, 12, "month_short.dat"},
    {dpkLocalData, 13, "state_short.dat"},
    {dpkLocalData, 14, "aliases.dat"},
    {dpkLocalData, 19, "categories.dat"},
    {dpkLocalData, 20, "Banners.img"},
    {dpkLocalData, 21, "NameSpace.dat"},
    {dpkLocalData, 22, "notfound.dat"},
    {dpkLocalData, 23, "listvars.dat"},
    {dpkLocalData, 25, "status.dat"},
    {dpkLocalData, 27, "tips.dat"},
    {dpkLocalData, 28, "Translate.dat"},
    {dpkLocalData, 33, "default.smtp"},
    {dpkLocalData, 300, "PadHierarchy.dl"},
    {dpkLocalData, 301, "marqwizard.dl"},
    {dpkLocalData, 321, "SpellChecker/"},
    {dpkLocalData, 100, "autosearch_tml.dat"},
    {dpkLocalData, 101, "autosubmit_tml.dat"},
    {dpkLocalData, 102, "Ratings.dat"},
    {dpkLocalData, 103, "autosubmit.dat"},
    {dpkLocalData, 104, "exceptions.dat"},
    {dpkLocalData, 105, "assertions.log"},
    {dpkLocalData, 107, "assertions.dat"},
    {dpkLocalData, 106, "products_lock.dat"},
    {dpkLocalData, 108, "dbsrvinfolog.dat"},
    {dpkLocalData, 150, "alterconfig.dat"},
    {dpkLocalData, 151, "categories_tab.dat"},
    {dpkLocalData, 152, "wsdfilters.dat"},
    {dpkLocalData, 153, "popupvars.dat"},
    {dpkLocalData, 154, "questions.dat"},
    {dpkLocalData, 155, "questions.tml"},
    {dpkLocalData, 156, "marqchanges.dat"},
    {dpkLocalData, 157, "marqchanges.txt"},
    {dpkLocalData, 160, "scripts_to_fix.cat"},
    {dpkLocalData, 161, "scripts_to_fix_stat.dat"},
    {dpkLocalData, 162, "clearinginfo.dat"},
    {dpkLocalData, 163, "profiler.dat"},
    {dpkLocalData, 190, "alexa_coef.dat"},
    {dpkLocalData, 191, "custom_flags_list.dat"},
    {dpkLocalData, 192, "custom_flags.dat"},
    {dpkLocalData, 164, "NegProdNameSuffix.dat"},
    {dpkLocalData, 165, "userslist.dat"},
    {dpkLocalData, 166, "GetURL.cfg"},
    {dpkLocalData, 167, "tool_descriptions.dat"},
    {dpkLocalData, 401, "mervantis.lock"},
    {dpkNone, 200, "main.rdb"},
    {dpkNone, 201, "catprod.dat"},
    {dpkLocalData, 250, "Sites/"},
    {dpkLocalData, 251, "Marq/"},
    {dpkLocalData, 256, "Marq_Editor/"},
    {dpkLocalData, 252, "Dump/"},
    {dpkLocalData, 253, "pad_check_cfg/"},
    {dpkLocalData, 254, "pad_check_cfg/images/"},
    {dpkLocalData, 255, "categories/"},
    {dpkUser, 261, "Temp/"},
    {dpkUser, 262, "Temp/"},
    {dpkUserData, 263, ""},
    {dpkLocalData, 259, "config.ins"},
    {dpkUserData, 260, "config.dat"},
    {dpkUserData, 267, "Favorites.dat"},
    {dpkUserData, 268, "allowed_popups.dat"},
    {dpkUserData, 269, "bugs_history.dat"},
    {dpkUserData, 264, "custom_sets.dat"},
    {dpkUserData, 265, "filters.dat"},
    {dpkUserData, 266, "hotkeys.dat"},
};

// Scans the table from the top and gives the first row with this id, so a duplicate id further
// down would be unreachable. The pointer refers to the constant table and stays valid for the
// whole run; an unknown id gives nullptr, which callers must test.
const TFNameRec* FindRow(int32_t ID) {
    for (const TFNameRec& row : DataPathTable)
        if (row.ID == ID) return &row;
    return nullptr;
}

// Empty stays empty because an empty folder means "none" throughout this code; adding the
// delimiter would turn it into "/", the root folder.
std::string WithSlash(const std::string& Folder) {
    return Folder.empty() ? Folder : IncludeTrailingPathDelimiter(Folder);
}

// The error_code overload makes an unreadable or malformed path count as "not there" instead of
// throwing. The empty name is ruled out first.
bool FolderExists(const std::string& Folder) {
    std::error_code ec;
    return !Folder.empty() && fs::is_directory(Folder, ec);
}

// A registry value naming an existing folder under HKCU, else under HKLM;
// a value naming a missing folder counts as empty.
std::string ExistingFolderFromRegistry(const std::string& KeyAndValue) {
    for (const char* root : {"HKCU\\", "HKLM\\"}) {
        const std::string value = ReadRegistryValue(root + KeyAndValue);
        if (!value.empty()) {
            if (FolderExists(value)) return WithSlash(value);
            // A stale per-user value does not end the search: the machine-wide value still gets
            // its turn.
            continue;
        }
    }
    return std::string();
}

// Fills the three globals, later sources overriding earlier ones. The local data folder comes from
// the registry if that names an existing folder, else from the data home, else from "data/" beside
// the program. The user folder follows the same order but ends at the program folder itself.
void FindBaseFolders() {
    ExeFolder = WithSlash(GetExecutableDir());
    std::string value;
    // This switch keeps everything beside the program and returns before the data home or the
    // registry is looked at. With the program in "/opt/app/", local data is "/opt/app/data/" and
    // the user folder is "/opt/app/".
    if (GetCommandLineParam("MapDataFoldersToCurrent", value)) {
        LocalDataFolder = ExeFolder + "data/";
        UserFolder = ExeFolder;
        return;
    }
    const std::string dataHome = os::DataHomeFolder();
    LocalDataFolder = dataHome.empty() ? std::string() : WithSlash(dataHome) + "Mervantis/";
    // The suffix is appended to both registry value names, so one run can use a different pair of
    // folders: with "2" the values read are "LocalDataDir2" and "UserDir2". Without it the plain
    // names are read.
    std::string suffix;
    GetCommandLineParam("RegValueModificator", suffix);
    const std::string fromRegistry =
        ExistingFolderFromRegistry("Software\\Tervani\\Velocast\\1.0\\LocalDataDir" + suffix);
    if (!fromRegistry.empty()) LocalDataFolder = fromRegistry;
    if (LocalDataFolder.empty()) LocalDataFolder = ExeFolder + "data/";

    // This is the same folder as the data-home default above, so by default user files are told
    // apart from local data only by the "Data/" and "Temp/" parts of their table entries.
    UserFolder = dataHome.empty() ? std::string() : WithSlash(dataHome) + "Mervantis/";
    std::string userDir =
        ReadRegistryValue("HKCU\\Software\\Tervani\\Velocast\\1.0\\UserDir" + suffix);
    if (userDir.empty())
        userDir = ReadRegistryValue("HKLM\\Software\\Tervani\\Velocast\\1.0\\UserDir" + suffix);
    // The user folder is taken as given: it is created when first written.
    if (!userDir.empty()) UserFolder = WithSlash(userDir);
    if (UserFolder.empty()) UserFolder = ExeFolder;
}

}  // namespace

// An empty ExeFolder is what triggers the next search; the other two are cleared with it so that
// no folder from the earlier search can be read in between.
void ResetDataFolders() {
    ExeFolder.clear();
    LocalDataFolder.clear();
    UserFolder.clear();
}

// Gives the full path for an id, or an empty string when the id is unknown, its kind has no base
// folder, or that base is empty. With local data in "/d/", id 29 gives "/d/TML/listing.tml", while
// id 2, whose name is empty, gives "/d/" itself. The path need not exist.
std::string GetDataPath(int32_t ID) {
    if (ExeFolder.empty()) FindBaseFolders();
    const TFNameRec* row = FindRow(ID);
    if (!row) return std::string();
    std::string base;
    switch (row->Kind) {
        case dpkExe:
            base = ExeFolder;
            break;
        case dpkLocalData:
            base = LocalDataFolder;
            break;
        case dpkUser:
            base = UserFolder;
            break;
        case dpkTemplates:
            base = LocalDataFolder.empty() ? "" : WithSlash(LocalDataFolder) + "TML/";
            break;
        case dpkUserData:
            base = UserFolder.empty() ? "" : WithSlash(UserFolder) + "Data/";
            break;
        default:
            return std::string();
    }
    // Without this test a missing base would leave just the relative name, which would then be
    // resolved against the current directory.
    if (base.empty()) return std::string();
    return WithSlash(base) + row->FileName;
}

// Reads only the table, so it needs no base folders and still gives a name where GetDataPath gives
// none: id 200 yields "main.rdb" here and an empty path there.
std::string GetDataFileName(int32_t ID) {
    const TFNameRec* row = FindRow(ID);
    return row ? row->FileName : std::string();
}

// Cuts the path after its last delimiter. An id that names a folder already ends in "/", so it
// comes back whole.
std::string GetDataFolder(int32_t ID) {
    const std::string path = GetDataPath(ID);
    return path.empty() ? path : ExtractFilePath(path);
}

// An old data folder is recognised by its "Companies" and "Products" subfolders, both of which
// must be present. An empty name gives false.
bool IsOldProfilesFolder(const std::string& Folder) {
    const std::string f = WithSlash(Folder);
    return FolderExists(f) && FolderExists(f + "Companies") && FolderExists(f + "Products");
}

// Candidates are tried in a fixed order and the first that qualifies wins. The result tells only
// whether the search ran without an exception: true also comes back when nothing was found, so
// callers must check whether DataFolder is empty.
bool FindOldInstallation(std::string& DataFolder, std::string& ConfigFile) {
    DataFolder.clear();
    ConfigFile.clear();
    try {
        const std::string uninstall = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
        // The program-files folder of this platform.
        const std::string programFiles = "/opt/";
        // Stores the candidate in the caller's strings only once it has qualified. Candidates must
        // already end in "/", since file names are appended directly. ConfigFile stays empty when
        // the folder has no "config.dat" or when withConfig is false.
        const auto accept = [&](const std::string& candidate, bool withConfig) {
            if (!IsOldProfilesFolder(candidate)) return false;
            DataFolder = candidate;
            if (withConfig && FileExists(candidate + "config.dat"))
                ConfigFile = candidate + "config.dat";
            return true;
        };
        for (const char* root : {"HKCU", "HKLM"}) {
            const std::string value =
                ReadRegistryValue(root + uninstall + "Velocast 3_is1\\Inno Setup: App Path");
            if (!value.empty() && accept(WithSlash(value) + "data/", true)) return true;
        }
        if (accept(programFiles + "Velocast 3/data/", true)) return true;
        for (const char* root : {"HKCU", "HKLM"}) {
            const std::string value =
                ReadRegistryValue(root + uninstall + "Mervantis_is1\\Inno Setup: App Path");
            if (!value.empty() && accept(WithSlash(value) + "data/", false)) return true;
        }
        // The last candidate's answer is dropped on purpose: found or not, the search is complete.
        accept(programFiles + "Mervantis/data/", false);
        return true;
    } catch (...) {
        return false;
    }
}

// ExitNote only changes the wording of the message. Nothing here ends the program, so the caller
// has to act on the false result.
bool LoadMOByPathID(TMultiOptions& List, int32_t ID, bool ExitNote) {
    const std::string path = GetDataPath(ID);
    if (LoadMOFromFile(List, path)) return true;
    UIShowError("Cannot load " + path + (ExitNote ? "\r\nExiting." : ""), "Close");
    return false;
}

bool LoadStringListByPathID(TStrings& List, int32_t ID, bool ExitNote) {
    const std::string path = GetDataPath(ID);
    if (LoadStringListFromFile(List, path)) return true;
    UIShowError("Cannot load " + path + (ExitNote ? "\r\nExiting." : ""), "Close");
    return false;
}

// Works in three stages, each with its own message: open the file, extract the section into
// memory, parse the list from there. List is touched only in the last stage, so a file that cannot
// be opened or read leaves it as it was.
bool LoadDataListFile(TDataList& List, const std::string& Path, bool ShowErrors) {
    const std::string path = Path.empty() ? GetDataPath(300) : Path;
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyWrite);
    } catch (...) {
        if (ShowErrors) UIShowError("Cannot open " + path, "Close");
        return false;
    }
    TMemoryStream mem(0, -1, 4096);
    TSectionInfo info;
    // Starts as a failure, and an exception sets it back to one, so damaged input takes the same
    // path whether the reader returns a code or throws.
    int rc = -1;
    try {
        rc = ReadDataSection("KWOZ", file.get(), &mem, info);
    } catch (...) {
        rc = -1;
    }
    if (rc != 0) {
        if (ShowErrors) UIShowError("Cannot read from " + path + ". File corrupt?", "Close");
        return false;
    }
    try {
        // The section was just written into this stream, so it has to be rewound before the list
        // is parsed from its start.
        mem.SetPosition(0);
        List.LoadFromStream(&mem, true);
    } catch (...) {
        if (ShowErrors) UIShowError("Unable to load: " + path, "Close");
        return false;
    }
    return true;
}

namespace {
// Declared ahead because InstallDataFolder uses it before its definition. Unnamed namespaces in
// one source file are all the same namespace, so this matches the definition below.
bool CopyInPlace(const fs::path& From, const fs::path& To);
}  // namespace

bool InstallDataFolder(const std::string& Source, const std::string& Dest) {
    std::error_code ec;
    if (!fs::is_directory(Source, ec)) return false;
    bool ok = true;
    const fs::path src(Source);
    // A failed copy is remembered in ok and the walk goes on, so one bad file does not hold back
    // the rest. An error in the walk itself ends the loop with ec set, which also makes the result
    // false.
    for (fs::recursive_directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = fs::path(Dest) / fs::relative(it->path(), src, ec);
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
        } else if (!fs::exists(target, ec)) {
            if (!CopyInPlace(it->path(), target)) ok = false;
        }
    }
    return ok && !ec;
}

namespace {

// The presence of this one file is what marks a folder as a real data folder in the search below.
bool HasNameSpace(const fs::path& Folder) {
    std::error_code ec;
    return fs::is_regular_file(Folder / "NameSpace.dat", ec);
}

// Normalising removes "." and ".." parts and the slash is added last:
// "/usr/bin/../share/mervantis" becomes "/usr/share/mervantis/".
std::string FolderText(const fs::path& Folder) {
    return WithSlash(Folder.lexically_normal().string());
}

// A content digest (64-bit FNV-1a) of a file, "" when it cannot be read. It
// only tells "unchanged since installed" from "changed", no secret rides on it.
std::string FileDigest(const fs::path& File) {
    // An installed file's save cut short is put right first; where it cannot
    // be, the user is told where its old content is.
    if (const std::string note = RecoverInterruptedSave(File.string()); !note.empty())
        UIShowWarning(note);
    std::ifstream in(File, std::ios::binary);
    if (!in) return {};
    // This start value and the multiplier below are part of the manifest format. Changing either
    // would make recorded digests stop matching, and untouched files would then pass for files the
    // user had edited.
    uint64_t h = 1469598103934665603ull;
    char buf[65536];
    // The final short block makes read() fail although it delivered bytes, hence the gcount test.
    // A file of 70000 bytes comes as 65536 and then 4464.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // The cast keeps bytes above 127 from being sign-extended, which would flip the upper
            // bits of the hash.
            h ^= static_cast<unsigned char>(buf[i]);
            h *= 1099511628211ull;
        }
        if (!in) break;
    }
    // Sixteen digits plus the terminator. The zero padding matters, because the manifest reader
    // expects the digest to fill exactly the first 16 characters of a line.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

// Copies through the careful save: a reader never sees half a file, a full
// disk leaves the old file whole, a file the user already has keeps its
// rights and links, and a new one takes the umask, not the shipped file's
// mode (which comes from wherever the package put it).
bool CopyInPlace(const fs::path& From, const fs::path& To) {
    std::error_code ec;
    fs::create_directories(To.parent_path(), ec);
    std::ifstream in(From, std::ios::binary);
    if (!in) return false;
    try {
        TAtomicFileWriter writer(To.string());
        char buf[65536];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            writer.Write(std::string_view(buf, size_t(in.gcount())));
            if (!in) break;
        }
        // End of file and a read error both stop the loop; only bad() tells them apart. Returning
        // before Commit keeps a partly read source from replacing the target.
        if (in.bad()) return false;
        writer.Commit();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

const char* const ShippedManifest = ".shipped";

}  // namespace

// The parameter hides the global of the same name, so the search depends only on what the caller
// passes. When it is empty, the build tree and the folder beside the program are skipped and only
// the XDG folders are tried.
std::string FindShippedDataFolder(const std::string& ExeFolder) {
    std::error_code ec;
    // The program's folder without its trailing "/", so that its parent is
    // the folder above.
    fs::path exe = fs::path(ExeFolder).lexically_normal();
    // "/usr/bin/" has no file name part and becomes "/usr/bin", whose parent is "/usr". With the
    // slash left on, the parent would be "/usr/bin" and the last lookup would go to
    // "/usr/bin/share".
    if (!exe.has_filename()) exe = exe.parent_path();
    if (!ExeFolder.empty()) {
        fs::path dir = exe;
        // Looks at the program's own folder and at most five above it. The root is its own parent,
        // which is what the test inside the loop stops on.
        for (int up = 0; up < 6 && !dir.empty(); ++up) {
            if (fs::is_regular_file(dir / "CMakeCache.txt", ec) && HasNameSpace(dir / "data"))
                return FolderText(dir / "data");
            if (dir == dir.parent_path()) break;
            dir = dir.parent_path();
        }
    }
    const char* env = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = env && *env ? env : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string one =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Relative and empty entries are skipped, so "/a::/b" tries just "/a" and "/b" and the
        // result cannot depend on the current directory.
        if (!one.empty() && one[0] == '/' && HasNameSpace(fs::path(one) / "mervantis"))
            return FolderText(fs::path(one) / "mervantis");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (!ExeFolder.empty()) {
        const fs::path beside = exe.parent_path() / "share" / "mervantis";
        if (HasNameSpace(beside)) return FolderText(beside);
    }
    return {};
}

bool RefreshShippedData(const std::string& Source, const std::string& Dest,
                        const std::string& Build) {
    std::error_code ec;
    if (!fs::is_directory(Source, ec)) return false;
    const fs::path manifestPath = fs::path(Dest) / ShippedManifest;
    // The manifest: "Build=<n>" and one "<digest> <relative name>" line per
    // file as installed.
    std::string installedBuild;
    std::map<std::string, std::string> installed;
    {
        if (const std::string note = RecoverInterruptedSave(manifestPath.string()); !note.empty())
            UIShowWarning(note);
        std::ifstream in(manifestPath, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Build=", 0) == 0) {
                // Whatever follows the six characters of "Build=" is the build text. The other
                // lines hold 16 digits, a space and a name of at least one character, which may
                // itself contain spaces.
                installedBuild = line.substr(6);
            } else if (line.size() > 17 && line[16] == ' ') {
                installed[line.substr(17)] = line.substr(0, 16);
            }
        }
    }
    // With the same or an older build, only missing files are added and the manifest is left
    // alone. With no recorded build the code goes on below, where existing files are compared and
    // recorded but none is replaced.
    if (!installedBuild.empty() && CompareBuilds(Build, installedBuild) <= 0)
        return InstallDataFolder(Source, Dest);
    const bool newer = !installedBuild.empty();
    bool ok = true;
    // Starts from the old records so that entries survive for files this build no longer ships and
    // for files left as the user has them.
    std::map<std::string, std::string> now = installed;
    const fs::path src(Source);
    for (fs::recursive_directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string rel = fs::relative(it->path(), src, ec).generic_string();
        const fs::path target = fs::path(Dest) / rel;
        const std::string shipped = FileDigest(it->path());
        if (!fs::exists(target, ec)) {
            if (!CopyInPlace(it->path(), target)) ok = false;
            now[rel] = shipped;
            continue;
        }
        const std::string current = FileDigest(target);
        if (current == shipped) {
            now[rel] = shipped;
            continue;
        }
        // Say the record holds A and the shipped file is now B. A current digest of A means the
        // file is untouched, so it is replaced and recorded as B; a current digest of C means it
        // was edited, so both file and record stay.
        const auto was = installed.find(rel);
        if (newer && was != installed.end() && was->second == current) {
            if (CopyInPlace(it->path(), target))
                now[rel] = shipped;
            else
                ok = false;
        }
        // Otherwise the user's own version stays, and its record with it.
    }
    // The manifest is written after the copies. A run cut off before this point keeps the old
    // build number and is repeated, and files already replaced then simply match the shipped ones.
    fs::create_directories(Dest, ec);
    std::string manifest = "Build=" + Build + "\n";
    for (const auto& [rel, digest] : now) manifest += digest + ' ' + rel + "\n";
    try {
        SaveFileAtomically(manifestPath.string(), manifest);
    } catch (const Exception&) {
        return false;  // the old record stays whole, so the next start tries again
    }
    return ok;
}

bool InstallShippedData() {
    // Called only for its effect of filling the base folders; the path it returns is not needed.
    GetDataPath(1);
    const std::string source = FindShippedDataFolder(ExeFolder);
    if (source.empty() || LocalDataFolder.empty()) return false;
    // Done ahead of the copying, which would otherwise create the folder itself with default
    // rights.
    os::ForcePrivateFolder(LocalDataFolder);
    return RefreshShippedData(source, LocalDataFolder, BuildNumber());
}
