#include "server/core/unitOptions.h"

#include "server/core/unitServerEnv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/unitExceptions.h"
#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "common/unitSharedRoutines.h"
#include "platform/os/Folders.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/SysUtils.h"
#include "server/core/unitServerLimits.h"

std::string ExeFolder;
std::string DataFolder;
std::string RuntimeFolder;
std::string RuntimeFolderError;
std::string LogFolder;
std::string ConfigFile;
std::string DumpFolder;
std::string ProfilerFile;
std::string AppBuild;
std::string OSVersionText;
std::string MemoryText;
std::string IEVersionText;
std::unique_ptr<TOptionsList> ServerOptions;
TExtServer* ExtServer = nullptr;

namespace {

bool gSystemInfoLogged = false;
std::string gConfigModeWarnedFor;  // the file already warned about

std::mutex gStatusLock;
TExtServerRequestHook gStatusHandler;

void Log(const std::string& Line) {
    WriteExceptionLog(Line);
}

// "16,314,880" for 16314880.
std::string ThousandsText(uint64_t Value) {
    std::string digits = std::to_string(Value), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool ReadOptionsWithRetries(const std::string& FileName, TOptionsList& Target) {
    thread_local std::mt19937 gen{std::random_device{}()};
    for (int i = 0; i < 10; ++i) {
        try {
            TOptionsList fresh;
            fresh.LoadFromFile(FileName);
            Target.Assign(fresh);
            return true;
        } catch (...) {
            // A file being rewritten may fail to read; the next try reads it again.
        }
        if (i < 9)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 999)(gen)));
    }
    return false;
}

// The listen port of the options: the configured number when it is one from
// 1 to 65535; anything else falls back to the default with a warning (a
// missing value, 0 or a negative number silently, as they always did).
int32_t ListenPortFromOptions(TOptionsList& Options) {
    const char* key = "QXRemoteIntermediateServerListenPort";
    std::string text = Trim(Options.Items(key));
    int32_t port = 0;
    if (text.empty()) return DefaultListenPort;
    if (!TryStrToInt(text, port) || port > 65535) {
        Log("[Warning] [S] Invalid listen port \"" + text + "\" in the config; using " +
            std::to_string(DefaultListenPort));
        return DefaultListenPort;
    }
    return port > 0 ? port : DefaultListenPort;
}

void SetDefault(TOptionsList& Options, const std::string& Name, const std::string& Value) {
    if (Trim(Options.Items(Name)).empty()) Options.SetItems(Name, Value);
}

std::string RandomPassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    unsigned char bytes[24] = {};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) ::close(fd);
    if (!ok) {
        std::random_device rd;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rd());
    }
    std::string out;
    for (unsigned char b : bytes) out += alphabet[b % (sizeof alphabet - 1)];
    return out;
}

// Folders whose group and other bits were taken away, for the log (the
// data folder is made before the log can take a line).
std::vector<std::string> gFoldersMadePrivate;

// Makes a folder with mode 0700 when it is missing, and one that exists
// private as well: it holds logs, access lists or databases.
bool MakePrivateFolder(const std::string& Folder) {
    bool changed = false;
    const bool ok = os::ForcePrivateFolder(Folder, &changed);
    if (changed) gFoldersMadePrivate.push_back(Folder);
    return ok;
}

void LogFoldersMadePrivate() {
    for (const std::string& f : gFoldersMadePrivate)
        Log("[Info] [S] Other users could open " + f + "; it is private now (mode 700)");
    gFoldersMadePrivate.clear();
}

// Whether a switch named the run-time or log folder (else each is the data
// folder, wherever the settings move it).
bool gRuntimeFolderGiven = false;
bool gLogFolderGiven = false;

// The folder a switch names, absolute and ending with "/"; empty without it.
std::string FolderSwitch(const char* Name) {
    std::string value;
    if (!GetCommandLineParam(Name, value) || value.empty()) return {};
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(value, ec);
    return IncludeTrailingPathDelimiter(ec ? value : abs.lexically_normal().string());
}

}  // namespace

void InitServerGlobals() {
    ExeFolder = GetExecutableDir();
    std::string value;
    if (const std::string given = FolderSwitch("DataFolder"); !given.empty()) {
        DataFolder = given;
    } else if (GetCommandLineParam("MapDataFoldersToCurrent", value)) {
        DataFolder = ExeFolder + "data/";
    } else {
        DataFolder = GetDBServerDataFolder();
        if (DataFolder.empty()) DataFolder = ExeFolder + "data/";
    }
    RuntimeFolder = FolderSwitch("RuntimeFolder");
    gRuntimeFolderGiven = !RuntimeFolder.empty();
    if (!gRuntimeFolderGiven) RuntimeFolder = DataFolder;
    LogFolder = FolderSwitch("LogFolder");
    gLogFolderGiven = !LogFolder.empty();
    if (!gLogFolderGiven) LogFolder = DataFolder;
    if (GetCommandLineParam("UseConfigFromCurrentFolder", value))
        ConfigFile = ExeFolder + ServerConfigFileName;
    else
        ConfigFile = DataFolder + ServerConfigFileName;

    OSVersionText = os::OSVersionText();
    os::TMemoryStatus mem;
    os::GetMemoryStatus(mem);
    MemoryText = ThousandsText(mem.TotalPhys / 1024) +
                 " Kb (Page File: " + ThousandsText(mem.TotalPageFile / 1024) + " Kb)";
    IEVersionText = ReadRegistryValue("HKLM\\Software\\Microsoft\\Internet Explorer\\Version");
    if (IEVersionText.empty()) IEVersionText = "unknown";
    AppBuild = GetAppBuildFromVersion();

    // The log lives in the data folder, so the folder is made here, private
    // to the server's user: it will hold the access lists and databases.
    MakePrivateFolder(DataFolder);
    // The run-time folder holds only the port and the lock: readable by
    // the desktop programs of other accounts that look for the server.
    if (RuntimeFolder != DataFolder) {
        std::string why;
        if (!MakeLastFolder(RuntimeFolder, 0755, why)) RuntimeFolderError = why;
    }
    if (LogFolder != DataFolder) MakePrivateFolder(LogFolder);
    InitLogs(LogFolder);
    DeleteOldLogs(LogFolder + "dbsrv_assertions.dat", 0);
    DeleteOldLogs(LogFolder + "dbsrv_assertions.log", 5);
    SetupDefaultLog(LogFolder + "dbsrv_assertions.log", true, true);
    InitExceptionLog();
    SetExceptionLogWriter(WriteToDefaultLog);
    // Lines carry values from the network: no raw line breaks, and a day's
    // log is bounded (the setting replaces the default once read).
    SetDefaultLogLimits(true, limits::DefaultMaxLogBytesPerDay);
    SetLogRaisedExceptions(true);
    EnableLogEncryption();
    LogFoldersMadePrivate();
    struct stat st {};
    if (::stat(DataFolder.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        Log("[Warning] [S] Other users can open the data folder " + DataFolder +
            "; it holds the access lists and databases (chmod 700 it)");
}

void DoneServerGlobals() {
    ExeFolder.clear();
    DataFolder.clear();
    RuntimeFolder.clear();
    RuntimeFolderError.clear();
    LogFolder.clear();
    ConfigFile.clear();
    DumpFolder.clear();
    ProfilerFile.clear();
    AppBuild.clear();
    OSVersionText.clear();
    MemoryText.clear();
    IEVersionText.clear();
}

bool LoadServerOptions() {
    Log("[Info] Loading options...");
    if (!gSystemInfoLogged) {
        gSystemInfoLogged = true;
        // One log line each: the log writes line breaks inside a line as escapes.
        for (const std::string& line :
             {std::string("== System Info ================"), std::string("QXDBServer 1.0"),
              "Build: " + AppBuild, "OS: " + OSVersionText, "Memory: " + MemoryText,
              "IE: " + IEVersionText, std::string("===============================")})
            Log(line);
    }
    if (!ServerOptions) ServerOptions = std::make_unique<TOptionsList>();
    TOptionsList& o = *ServerOptions;
    bool result = false;
    std::string why;
    const TConfigFileState state = ServerConfigFileState(why);
    if (state == TConfigFileState::Unreadable) {
        Log("[Warning] [S] Config file cannot be read (" + why + "): " + ConfigFile);
    } else if (state == TConfigFileState::Readable) {
        result = ReadOptionsWithRetries(ConfigFile, o);
        // The configuration can hold passwords; its text is never logged, and
        // a file that others can read is worth a line.
        struct stat st {};
        if (gConfigModeWarnedFor != ConfigFile && ::stat(ConfigFile.c_str(), &st) == 0 &&
            (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            gConfigModeWarnedFor = ConfigFile;
            Log("[Warning] [S] Config file is readable by other users: " + ConfigFile);
        }
    } else {
        Log("[Info] [S] config file not found: " + ConfigFile);
    }

    SetDefaultLogLimits(true, limits::PositiveSetting(o, limits::kMaxLogBytesPerDay,
                                                      limits::DefaultMaxLogBytesPerDay));

    // The folder names below are appended to it: it needs its separator.
    std::string appData = o.Items("AppData_Dir");
    if (!appData.empty() && DirectoryExists(appData)) {
        DataFolder = IncludeTrailingPathDelimiter(appData);
        // Folders no switch named follow the data folder.
        if (!gRuntimeFolderGiven) RuntimeFolder = DataFolder;
        if (!gLogFolderGiven) LogFolder = DataFolder;
    }

    CompleteServerOptions(o);
    std::string dump = o.Items("Autosearch2_Folder");
    // An absolute path stands as it is; anything else is below the data folder.
    DumpFolder = !dump.empty() && dump[0] == '/' ? dump : DataFolder + dump;
    ProfilerFile = DataFolder + "dbsrvprofiler.dat";
    const int32_t port = o.Ints("QXRemoteIntermediateServerListenPort");
    PublishServerOptions(std::make_shared<const TOptionsList>(o));

    Log("[Info] [S] Config: " + ConfigFile);
    Log("[Info] [S] Listen port: " + std::to_string(port));
    Log("[Info] [S] Data folder: " + DataFolder);
    Log("[Info] [S] Database folder: " + o.Items("QXRemoteDBPath"));
    Log("[Info] [S] Dump folder: " + DumpFolder);
    return result;
}

void CompleteServerOptions(TOptionsList& o) {
    if (o.Items("Autosearch2_Folder").empty()) o.SetItems("Autosearch2_Folder", "Dump/");
    SetDefault(o, "QXRemoteDBPath", DataFolder + "QXDB/");
    SetDefault(o, "MARQPlannerDBPath", DataFolder + "QXDB/" + "marqplanner.rdb");
    SetDefault(o, "RecognizedCaptchasDBPath", DataFolder + "QXDB/" + "recognizedcaptchas.rdb");
    SetDefault(o, "AppData_Dir", DataFolder);
    o.SetInts("QXRemoteIntermediateServerListenPort", ListenPortFromOptions(o));
}

TReloadChanges CompareReloadedOptions(const TOptionsList& Before, const TOptionsList& After) {
    static const char* const kRestart[] = {"QXRemoteIntermediateServerListenPort", "AppData_Dir",
                                           "Autosearch2_Folder", "QXRemoteDBUser",
                                           "QXRemoteDBPassword"};
    static const char* const kDatabases[] = {"QXRemoteDBPath", "MARQPlannerDBPath",
                                             "RecognizedCaptchasDBPath"};
    TReloadChanges out;
    std::vector<std::string> seen;
    auto note = [&](const std::string& Name) {
        for (const std::string& s : seen)
            if (SameText(s, Name)) return;
        seen.push_back(Name);
        if (Before.Items(Name) == After.Items(Name)) return;
        for (const char* k : kRestart)
            if (SameText(Name, k)) return out.NeedRestart.push_back(k);
        for (const char* k : kDatabases)
            if (SameText(Name, k)) return out.Databases.push_back(k);
        out.Applied.push_back(Name);
    };
    for (int i = 0; i < Before.Count(); ++i)
        if (!Before.Names(i).empty()) note(Before.Names(i));
    for (int i = 0; i < After.Count(); ++i)
        if (!After.Names(i).empty()) note(After.Names(i));
    return out;
}

std::string JoinNames(const std::vector<std::string>& Names) {
    if (Names.empty()) return "none";
    std::string out;
    for (const std::string& n : Names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

TConfigFileState ServerConfigFileState(std::string& Why) {
    Why.clear();
    struct stat st {};
    if (::stat(ConfigFile.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return TConfigFileState::Missing;
        Why = std::string("it cannot be examined: ") + std::strerror(errno);
        return TConfigFileState::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        Why = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
        return TConfigFileState::Unreadable;
    }
    if (st.st_size > kMaxConfigFileBytes) {
        Why = "it is " + std::to_string(int64_t(st.st_size)) + " bytes long, more than the " +
              std::to_string(kMaxConfigFileBytes) + " a configuration may have";
        return TConfigFileState::Unreadable;
    }
    return TConfigFileState::Readable;
}

bool ReadServerConfigFile(TOptionsList& Into) {
    std::string why;
    return ServerConfigFileState(why) == TConfigFileState::Readable &&
           ReadOptionsWithRetries(ConfigFile, Into);
}

std::string PrintableLogText(const std::string& Text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    auto escape = [&](unsigned char b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    };
    for (size_t i = 0; i < Text.size();) {
        const auto b = static_cast<unsigned char>(Text[i]);
        if (b >= 32 && b < 127) {
            out += char(b);
            ++i;
            continue;
        }
        // A whole, shortest-form UTF-8 sequence of a character is text.
        size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                   : b >= 0xE0 && b <= 0xEF ? 3
                   : b >= 0xF0 && b <= 0xF4 ? 4
                                            : 0;
        bool ok = n > 0 && i + n <= Text.size();
        for (size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(Text[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            const auto c1 = static_cast<unsigned char>(Text[i + 1]);
            ok = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0);
        }
        if (ok && n == 4) {
            const auto c1 = static_cast<unsigned char>(Text[i + 1]);
            ok = !(b == 0xF0 && c1 < 0x90) && !(b == 0xF4 && c1 >= 0x90);
        }
        if (!ok) {
            escape(b);
            ++i;
            continue;
        }
        out.append(Text, i, n);
        i += n;
    }
    return out;
}

bool MakeLastFolder(const std::string& Folder, unsigned Mode, std::string& Why) {
    Why.clear();
    std::string path = Folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (::mkdir(path.c_str(), static_cast<mode_t>(Mode)) != 0 && errno != EEXIST) {
        Why = errno == ENOENT ? std::string(
                                    "its parent folder does not exist (only the last "
                                    "folder of the path is made)")
                              : std::string(std::strerror(errno));
        return false;
    }
    if (!DirectoryExists(path)) {
        Why = "it is not a folder";
        return false;
    }
    return true;
}

std::string ACLFolderInUse() {
    std::string v = ServerOptions ? ServerOptions->Items("ACLDir") : std::string();
    return IncludeTrailingPathDelimiter(v.empty() ? DataFolder + "acl/" : v);
}

bool PrepareDataFolders() {
    if (!MakePrivateFolder(DataFolder)) return false;
    std::string logs = ServerOptions ? ServerOptions->Items("LogsDir") : std::string();
    MakePrivateFolder(logs.empty() ? LogFolder + "logs/" : logs);
    MakePrivateFolder(ACLFolderInUse());
    // The profile-database folder may name a Firebird server ("host:path");
    // only a local folder is made.
    std::string db = ServerOptions ? ServerOptions->Items("QXRemoteDBPath") : std::string();
    if (!db.empty() && db[0] == '/') MakePrivateFolder(db);
    if (!DumpFolder.empty()) MakePrivateFolder(DumpFolder);
    LogFoldersMadePrivate();
    return true;
}

bool WriteDefaultACL(const std::string& Folder, std::string& PasswordFile) {
    PasswordFile.clear();
    std::string folder = IncludeTrailingPathDelimiter(Folder);
    for (const char* f : {"users.lst", "groups.lst", "permissions.lst"})
        if (FileExists(folder + f)) return false;
    if (!MakePrivateFolder(folder)) return false;
    // The desktop's built-in account owns the module the desktop calls; the
    // group "admins" may call it and the server's own modules; the planner's
    // two modules (whose clients are the worker programs, never the desktop)
    // are for root and the group "planner" only; only root and "admins" may
    // restart the server.
    const std::string users = std::string(GuestLogin) + "=\r\n";
    const std::string groups = "[admins]\r\n\r\n[planner]\r\n\r\n";
    const std::string permissions = "Root Password=" + RandomPassword() + "\r\n" +
                                    "modQXDBIServer=" + GuestLogin + "|admins|440\r\n" +
                                    "modMARQPlanner=root|planner|440\r\n" +
                                    "modRecognizedCaptchasDB=root|planner|440\r\n"
                                    "modinfo=root|admins|040\r\n"
                                    "modrestart=root|admins|040\r\n";
    try {
        SaveFileAtomically(folder + "users.lst", users, 0600);
        SaveFileAtomically(folder + "groups.lst", groups, 0600);
        SaveFileAtomically(folder + "permissions.lst", permissions, 0600);
    } catch (const std::exception& e) {
        Log("[Error] [S] Cannot write the default access lists in " + folder + ": " + e.what());
        return false;
    }
    PasswordFile = folder + "permissions.lst";
    return true;
}

void SetStatusRequestHandler(TExtServerRequestHook Handler) {
    std::lock_guard<std::mutex> g(gStatusLock);
    gStatusHandler = std::move(Handler);
}

bool DispatchStatusRequest(TExtServer* Server, THTTPBackendInfo& Info) {
    TExtServerRequestHook handler;
    {
        std::lock_guard<std::mutex> g(gStatusLock);
        handler = gStatusHandler;
    }
    return handler ? handler(Server, Info) : false;
}
