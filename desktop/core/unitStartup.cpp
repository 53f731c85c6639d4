/*
 * Brings the desktop program from process start to loaded core data, and takes it down again.
 * CoreInitialization takes the instance lock, opens the logs, gathers system facts and loads the
 * configuration; ConnectAndLoadCoreData then finds a server that answers, loads the fixed lists
 * and fetches the company and product index. The steps share global state, chiefly MainOptions,
 * DBClass and the data folders, so their order matters: folders come before logs, and the
 * configuration before the connection. The functions that read a systemd unit file let the desktop
 * find a server running under another account. If connecting or loading fails, CoreFinalization
 * undoes what was started.
 */
#include "desktop/core/unitStartup.h"

#include <hunspell/hunspell.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "base/unitCPUInfo.h"
#include "base/unitExceptions.h"
#include "base/unitInet.h"
#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "common/unitCommandProtocol.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitMsgTable.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitQXDBClassISClient.h"
#include "desktop/core/unitSupportTools.h"
#include "platform/os/Folders.h"
#include "platform/os/LockFile.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Becomes true only once the instance lock is held. While it is true a second CoreInitialization
// returns StartupOK at once; while it is false CoreFinalization does nothing.
bool gStarted = false;
// Held from start-up until late in CoreFinalization; a failed attempt to lock never gets here,
// because the local lock object is dropped instead.
std::unique_ptr<os::TLockFile> gInstanceLock;
// Owns the database object; the global DBClass is only a plain pointer to it, so the two must be
// changed together, as NewDatabase and CoreFinalization do.
std::unique_ptr<TQXDBClass> gDatabase;

void Log(const std::string& Text) {
    WriteExceptionLog(Text);
}

std::string Version() {
    return "2.0";
}

// Gives the distribution's display name without its surrounding quotes, or an empty string when
// the file cannot be read or has no such line; LogSystemInfo then shows the kernel text alone.
std::string ReadOSRelease() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string v = line.substr(12);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
    return {};
}

std::string ThousandsKb(uint64_t Kb) {
    std::string digits = std::to_string(Kb), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 1234567
        // that is at i = 1 (six left) and i = 4 (three left), giving 1,234,567. The i > 0 test
        // stops 123456 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out + " Kb";
}

// The client reads host, port and login from MainOptions in its constructor, so a changed address
// takes effect only through a new object. DBClass is null during the swap and so never points at
// the destroyed one.
void NewDatabase() {
    DBClass = nullptr;
    gDatabase = std::make_unique<TQXDBClass>(2);
    DBClass = gDatabase.get();
}

// The outcome of the connection test: the list request answers 0 when the
// main database exists and 1 when the server has none yet.
enum class TConnection { Connected, NoMainDatabase, Refused, AuthFailed, Unreachable, Other };

// Sends the list command with both lists switched off, so only the status matters. Code is handed
// back as well, because ConnectToServer puts the number or its text into the messages.
TConnection TestConnection(int32_t& Code) {
    TMultiOptions request;
    TOptionsList* general = request.AddItem2(SECTION_GENERAL);
    general->SetInts(KEY_COMMAND, cmdGetCompaniesAndProductsCacheList);
    general->SetBool(KEY_GET_COMPANIES_CACHE_LIST, false);
    general->SetBool(KEY_GET_PRODUCTS_CACHE_LIST, false);
    // Without a client the code is -1, which counts as Unreachable and so leads to the retry
    // question instead of an error message.
    Code = gDatabase->Client() ? gDatabase->Client()->SendCommandToServer(request) : -1;
    if (Code == 0) return TConnection::Connected;
    if (Code == 1) return TConnection::NoMainDatabase;
    if (Code == 401 || Code == 403 || Code == QXDB_STATUS_BAD_LOGIN) return TConnection::AuthFailed;
    // No HTTP answer at all: a socket error code, or -1 when the call failed
    // without one.
    if (Code == -1 || (Code >= 10000 && Code < 12000)) return TConnection::Unreachable;
    // Has to follow the authorization and socket checks: 401 and a socket error such as 10061 are
    // also above 400 and would otherwise be reported as a refusal.
    if (Code >= 400) return TConnection::Refused;
    return TConnection::Other;
}

// Spell checking is optional: missing dictionary files or a failed load leave the handle null and
// the flag false, and start-up goes on. A created handle is destroyed in CoreFinalization.
void LoadSpellChecker() {
    SpellCheckerLoaded = false;
    SpellCheckerHandle = nullptr;
    const std::string folder = GetDataPath(321);
    const std::string aff = folder + "en_US.aff", dic = folder + "en_US.dic";
    if (!FileExists(aff) || !FileExists(dic)) return;
    try {
        Hunhandle* handle = Hunspell_create(aff.c_str(), dic.c_str());
        SpellCheckerHandle = handle;
        SpellCheckerLoaded = handle != nullptr;
        if (!handle) Log("Unable to load: " + aff + "  " + dic);
    } catch (...) {
        SpellCheckerHandle = nullptr;
        SpellCheckerLoaded = false;
        Log("Unable to load: " + aff + "  " + dic);
    }
}

}  // namespace

namespace {

// What the desktop needs of a system unit's text: its account, the folder
// switches of its command line and its RuntimeDirectory=.
struct TSystemUnitFolders {
    // An empty string means the unit does not give the value; the callers below rely on this to
    // choose their next fallback.
    std::string User, DataFolder, RuntimeFolder, RuntimeDirectory;
};

// Scans the unit line by line, matching keys at the very start of a line; when a key is repeated
// the last one wins. A file that cannot be opened yields all fields empty. The recovery call comes
// before the open, so that the text read is the one it leaves behind.
TSystemUnitFolders ReadSystemUnitFolders(const std::string& UnitFile) {
    TSystemUnitFolders u;
    if (const std::string note = RecoverInterruptedSave(UnitFile); !note.empty()) Log(note);
    std::ifstream in(UnitFile);
    std::string line;
    while (std::getline(in, line)) {
        // With CRLF line ends the carriage return would otherwise stick to the last word of the
        // command line and become part of a folder path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("User=", 0) == 0) u.User = Trim(line.substr(5));
        if (line.rfind("RuntimeDirectory=", 0) == 0) {
            // The first of its names (systemd takes a list).
            std::string names = Trim(line.substr(17));
            // With no space in the list, find returns npos and substr keeps the whole text.
            u.RuntimeDirectory = names.substr(0, names.find(' '));
        }
        if (line.rfind("ExecStart=", 0) != 0) continue;
        // The words of the command line as the service installer writes
        // them: quoted ones with their quotes off, "\\" escaping inside.
        const std::string exec = line.substr(10);
        // Each round takes one word, and quotes keep spaces inside it: "-DataFolder:/srv/my data"
        // in quotes yields the folder /srv/my data. Trailing spaces produce one empty word, which
        // matches no switch.
        for (size_t i = 0; i < exec.size();) {
            while (i < exec.size() && exec[i] == ' ') ++i;
            std::string word;
            if (i < exec.size() && exec[i] == '"') {
                for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                    // Skips the backslash so that the next character, even a quote, is taken
                    // literally; a backslash at the very end of the text is kept.
                    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
                    word += exec[i];
                }
                // Steps over the closing quote. If the quote was never closed, i ends one past the
                // size, and the loop condition still stops.
                ++i;
            } else {
                while (i < exec.size() && exec[i] != ' ') word += exec[i++];
            }
            // systemd's doubled "%" and "$" stand for one.
            std::string plain;
            for (size_t k = 0; k < word.size(); ++k) {
                // The first character of a pair is copied and the second skipped, so a%%b becomes
                // a%b, while a single % stays as it is.
                plain += word[k];
                if ((word[k] == '%' || word[k] == '$') && k + 1 < word.size() &&
                    word[k + 1] == word[k])
                    ++k;
            }
            word = plain;
            // Switch names match without regard to case. A switch with nothing after its colon is
            // ignored, so it cannot blank a value found earlier.
            for (auto [key, into] :
                 {std::pair<std::string, std::string*>{"-DataFolder:", &u.DataFolder},
                  {"-RuntimeFolder:", &u.RuntimeFolder}})
                if (word.size() > key.size() && SameText(word.substr(0, key.size()), key))
                    *into = word.substr(key.size());
        }
    }
    return u;
}

}  // namespace

// An explicit -DataFolder: wins; otherwise the path is built from the account's home, so a home of
// /var/lib/velo gives /var/lib/velo/.local/share/Velocast/. Empty when the unit names no account
// or the account is unknown.
std::string SystemUnitServerDataFolder(const std::string& UnitFile) {
    const TSystemUnitFolders u = ReadSystemUnitFolders(UnitFile);
    if (!u.DataFolder.empty()) return IncludeTrailingPathDelimiter(u.DataFolder);
    if (u.User.empty()) return {};
    // The unit runs the server with the account's home and no XDG folders.
    const struct passwd* pw = ::getpwnam(u.User.c_str());
    // getpwnam returns null for an unknown account, and its result lives in static storage that a
    // later call may overwrite, so it is used at once and not kept.
    if (!pw || !pw->pw_dir) return {};
    return IncludeTrailingPathDelimiter(pw->pw_dir) + ".local/share/Velocast/";
}

// Tries the -RuntimeFolder: switch, then RuntimeDirectory= (velo gives /run/velo/), then the data
// folder. The result may be empty, which the caller has to check.
std::string SystemUnitServerInfoFolder(const std::string& UnitFile) {
    const TSystemUnitFolders u = ReadSystemUnitFolders(UnitFile);
    if (!u.RuntimeFolder.empty()) return IncludeTrailingPathDelimiter(u.RuntimeFolder);
    // A name containing ".." could lead out of /run, so it is passed over in favour of the data
    // folder.
    if (!u.RuntimeDirectory.empty() && u.RuntimeDirectory.find("..") == std::string::npos)
        return "/run/" + IncludeTrailingPathDelimiter(u.RuntimeDirectory);
    return SystemUnitServerDataFolder(UnitFile);
}

std::string ProductUserAgent() {
    return AppName + " ( V" + Version() + " Build " + AppBuild + " " + OSVersionText + " )";
}

std::string InstanceLockFileName() {
    GetDataPath(21);  // finds the base folders
    return LocalDataFolder + "Mervantis2InstanceMutex.lock";
}

// Takes the first of the variables that is set and not empty, in the usual POSIX order of
// precedence. de_DE.UTF-8 is cut to "de" and gives German; "C", an unlisted language or no
// variable at all gives English.
std::string GetUserLocaleLanguage() {
    std::string lang;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) {
            lang = v;
            break;
        }
    lang = LowerCase(lang.substr(0, 2));
    static const std::pair<const char*, const char*> names[] = {
        {"ru", "Russian"}, {"de", "German"},    {"fr", "French"},  {"es", "Spanish"},
        {"it", "Italian"}, {"uk", "Ukrainian"}, {"pl", "Polish"},  {"pt", "Portuguese"},
        {"nl", "Dutch"},   {"ja", "Japanese"},  {"zh", "Chinese"}, {"en", "English"}};
    // CoreInitialization compares the returned name with "Russian" to set UIRussian, so the
    // spelling in the table matters.
    for (const auto& [code, name] : names)
        if (lang == code) return name;
    return "English";
}

// Besides writing the log block this fills the globals OSVersionText, MemoryText, IEVersionText
// and VolumeSerial; the user agent text depends on the first of them.
void LogSystemInfo() {
    std::string os = ReadOSRelease();
    const std::string kernel = os::OSVersionText();
    OSVersionText = os.empty() ? kernel : os + (kernel.empty() ? "" : " (" + kernel + ")");
    struct sysinfo si {};
    // totalram counts units of mem_unit bytes, and widening it first keeps the product in 64 bits:
    // 4194304 units of 4096 bytes give 16,777,216 Kb.
    MemoryText = ::sysinfo(&si) == 0 ? ThousandsKb(uint64_t(si.totalram) * si.mem_unit / 1024)
                                     : std::string("not available");
    IEVersionText = ReadRegistryValue("HKLM\\Software\\Microsoft\\Internet Explorer\\Version");
    if (IEVersionText.empty()) IEVersionText = "unknown";
    // The file system id of the program's folder stands for the volume serial.
    struct statvfs fs {};
    // The zeros remain if statvfs fails. Otherwise the low 32 bits are written as eight hex
    // digits, so 0x1A2B becomes 00001A2B.
    char serial[16] = "00000000";
    if (::statvfs(ExeFolder.empty() ? "/" : ExeFolder.c_str(), &fs) == 0)
        std::snprintf(serial, sizeof serial, "%08lX",
                      static_cast<unsigned long>(fs.f_fsid & 0xFFFFFFFFu));
    VolumeSerial = serial;
    std::string cpu;
    try {
        TCPUInfo info;
        GetCPUInfo(info);
        cpu = CanonizeString(info.Vendor + " [" + info.Name + "] at " +
                             std::to_string(info.Frequency) + " MHz");
    } catch (...) {
        cpu = "Unknown";
    }
    Log("\r\n\r\n== Application Info ===========\r\n" + AppName + " " + Version() +
        "\r\nBuild: " + AppBuild + "\r\n== System Info ================\r\nCPU: " + cpu +
        "\r\nMemory: " + MemoryText + "\r\nOS: " + OSVersionText + "\r\nIE: " + IEVersionText +
        "\r\n" + VolumeSerial + "\r\n===============================");
}

// The listening port a local server wrote into its data folder, or empty.
std::string ReadServerInfoPort() {
    std::string infoPort;
    std::string folder = GetDBServerDataFolder();
    // No server of this account: a server installed as a system unit for
    // another account writes its information file in the unit's run-time
    // folder (/run/<name>/), or in that account's data folder.
    if (folder.empty() || !FileExists(folder + GetDataFileName(108))) {
        // The folder changes only if the unit's folder really holds the information file;
        // otherwise the account's own folder is kept and is the one named in the log.
        const std::string system = SystemUnitServerInfoFolder(SystemServerUnitFile);
        if (!system.empty() && FileExists(system + GetDataFileName(108))) folder = system;
    }
    // Every failure from here on gives an empty port, which ConnectToServer treats as no local
    // server. A "-1" in the file is passed on unchanged and is filtered out there.
    if (folder.empty() || !DirectoryExists(folder)) return infoPort;
    Log("Directory exists: " + folder);
    const std::string path = folder + GetDataFileName(108);
    if (FileExists(path)) {
        Log("File exists: " + path);
        TOptionsList info;
        if (LoadOptionsFromFile(info, path))
            infoPort = Trim(info.Items("ListenPort"));
        else
            Log("Unable to load file: " + path);
    } else {
        Log("File not exists: " + path);
    }
    return infoPort;
}

namespace {

// Connects to the database server, trying the local server's own port once
// when the configured one does not answer. CreateMain is set when the server
// has no main database yet. False when the user gives up or the server
// refuses.
bool ConnectToServer(bool& CreateMain) {
    // If the configured port is 5000 and the file names 23460, an unreachable 5000 leads to one
    // silent switch to 23460; if that is unreachable too, the user is asked. Each retry then tests
    // the same address again.
    const std::string infoPort = ReadServerInfoPort();
    bool onInfoPort = ChooseServerAddress(*MainOptions, infoPort);
    NewDatabase();
    CreateMain = false;
    for (;;) {
        int32_t code = 0;
        const TConnection outcome = TestConnection(code);
        if (outcome == TConnection::Connected) return true;
        // A missing main database still counts as a connection; ConnectAndLoadCoreData creates it
        // only after the core lists are loaded.
        if (outcome == TConnection::NoMainDatabase) {
            CreateMain = true;
            return true;
        }
        if (outcome == TConnection::AuthFailed) {
            UIShowError(
                "Mervantis Database Server authorization failed!\r\nPlease check your database "
                "server configuration.",
                "Close");
            return false;
        }
        if (outcome == TConnection::Refused) {
            UIShowError("The database server refused the request: " +
                            (GetProtocolStatusText(code).empty() ? std::to_string(code)
                                                                 : GetProtocolStatusText(code)),
                        "Close");
            return false;
        }
        if (outcome == TConnection::Unreachable) {
            const std::string port = Trim(MainOptions->Items("QXRemoteIntermediateServerPort"));
            // onInfoPort limits the switch to one attempt, and the comparison with the current
            // port avoids testing the same port again as if it were new.
            if (!onInfoPort && !infoPort.empty() && infoPort != "-1" && !SameText(infoPort, port)) {
                MainOptions->SetItems("QXRemoteIntermediateServerHost", "127.0.0.1");
                MainOptions->SetItems("QXRemoteIntermediateServerPort", infoPort);
                NewDatabase();
                onInfoPort = true;
                continue;
            }
            if (AskServerAvailableRetryCancel(
                    "Unable to connect to the Velocast/Mervantis Database Server."))
                continue;
            return false;
        }
        UIShowError("Database server error " + std::to_string(code) +
                        "\r\nPlease contact Mervantis support: " + SupportContactURL,
                    "Close");
        return false;
    }
}

// The planner's proxy settings follow the database server's.
void CopyProxySettings() {
    static const char* const proxyKeys[][2] = {
        {"QXRemoteIntermediateServerHost", "MARQPlannerDBProxyHost"},
        {"QXRemoteIntermediateServerPort", "MARQPlannerDBProxyPort"},
        {"QXRemoteIntermediateServerLogin", "MARQPlannerDBProxyUser"},
        {"QXRemoteIntermediateServerPassword", "MARQPlannerDBProxyPass"}};
    // Runs after ConnectToServer, so the planner gets the address that really answered, including
    // one taken from the information file.
    for (const auto& [from, to] : proxyKeys) MainOptions->SetItems(to, MainOptions->Items(from));
    // Without a login the guest account is used, and the password just copied is cleared so that
    // it is not sent with the guest name.
    if (Trim(MainOptions->Items("MARQPlannerDBProxyUser")).empty()) {
        MainOptions->SetItems("MARQPlannerDBProxyUser", "commonguest");
        MainOptions->SetItems("MARQPlannerDBProxyPass", "");
    }
}

// The field names and the fixed lists every page reads.
bool LoadCoreLists() {
    NameSpace = std::make_unique<TMultiOptions>();
    AllFieldKeys = std::make_unique<TOptionsList>();
    if (!LoadMOByPathID(*NameSpace, 21, true)) return false;
    try {
        for (int s = 0; s < NameSpace->Count(); ++s) {
            TOptionsList* section = NameSpace->Items(s);
            for (int i = 0; i < section->Count(); ++i) {
                const std::string line = section->Get(i);
                // AllFieldKeys gets the line as it was read, before NameSpace's copy is completed:
                // a bare Price stays Price here but becomes "Price= " in NameSpace, so that each
                // of its lines has the name=value form.
                AllFieldKeys->Add(line);
                if (line.find('=') == std::string::npos) section->Put(i, line + "= ");
            }
        }
    } catch (...) {
        UIShowError("Error at processing " + GetDataPath(21) + "\rExiting.", "Close");
        return false;
    }
    MonthShortList = std::make_unique<TStringList>();
    CountryShortList = std::make_unique<TStringList>();
    StateShortList = std::make_unique<TStringList>();
    if (!LoadStringListByPathID(*MonthShortList, 12, true)) return false;
    if (!LoadStringListByPathID(*CountryShortList, 11, true)) return false;
    if (!LoadStringListByPathID(*StateShortList, 13, true)) return false;
    CreateFixedLists();
    ActiveProfile = std::make_unique<TProfile>();
    ListVars = std::make_unique<TMultiOptions>();
    if (!LoadMOByPathID(*ListVars, 23, true)) return false;
    CategoriesList = std::make_unique<TStringList>();
    // The categories and the tips below are optional: their load results are ignored, while a
    // failure of the lists above ends the start-up.
    LoadStringListByPathID(*CategoriesList, 19, false);
    Tips = std::make_unique<TMultiOptions>();
    if (FileExists(GetDataPath(27))) LoadMOByPathID(*Tips, 27, false);
    CompanyList = std::make_unique<TCompanyList>();
    ProductList = std::make_unique<TProductList>();
    return true;
}

// A server without a main database: this is the first run against it. The
// database is made, and profiles of an older installation and the samples
// are put into it.
bool CreateMainDatabase() {
    // A folder that is already known is kept; the search runs only when it is blank.
    if (Trim(OldDataFolder).empty()) {
        OldDataFolder.clear();
        OldConfigFile.clear();
        FindOldInstallation(OldDataFolder, OldConfigFile);
    }
    if (gDatabase->CreateDatabaseAndConvertProfiles(OldDataFolder, GetDataPath(34),
                                                    GetDataPath(35)))
        return true;
    AskServerAvailableClose(
        "We were unable to convert your product profiles into\r\nthe new format.\r\n"
        "Please contact Mervantis support: " +
        std::string(SupportContactURL));
    return false;
}

}  // namespace

bool ConnectAndLoadCoreData() {
    bool createMain = false;
    if (!ConnectToServer(createMain)) return false;
    CopyProxySettings();
    if (!LoadCoreLists()) return false;
    // Must come before the index is requested below, because the index is read from this database.
    if (createMain && !CreateMainDatabase()) return false;
    if (MovedFromOldInstallation) {
        Log("Moving files from old installation:");
        Log("Config files...");
    }
    if (!gDatabase->LoadCopmaniesAndProductsChacheList(true, true, "", false)) {
        AskServerAvailableClose("Error loading companies and products index from database !");
        return false;
    }
    LoadSpellChecker();
    return true;
}

int CoreInitialization() {
    if (gStarted) return StartupOK;
    ResetDataFolders();
    SpellCheckerLoaded = false;
    // One instance per data folder: the lock file replaces the named mutex.
    {
        // Comes first because the call also sets LocalDataFolder, which the next step uses.
        const std::string lockName = InstanceLockFileName();
        // An existing folder is made private as well: it holds the logs.
        os::ForcePrivateFolder(LocalDataFolder);
        auto lock = std::make_unique<os::TLockFile>();
        int owner = 0;
        std::string error;
        // On failure gStarted is still false and the lock object goes out of scope, so the caller
        // has nothing to undo. An owner above 0 is the process holding the lock; otherwise the
        // error text explains why locking failed.
        if (!lock->Acquire(lockName, owner, error)) {
            UIShowError(
                owner > 0 ? "Mervantis is already running (process " + std::to_string(owner) + ")."
                          : "Mervantis cannot lock " + lockName + ": " + error,
                "Close");
            return StartupAlreadyRunning;
        }
        gInstanceLock = std::move(lock);
    }
    // Set before the steps that can fail, because CoreFinalization returns at once without it and
    // would leave the lock and logs open.
    gStarted = true;
    SetOptionValueCipherKey("DuskMire");

    InitLogs(LocalDataFolder);
    DeleteOldLogs(GetDataPath(107), 0);
    DeleteOldLogs(GetDataPath(105), 7);
    SetupDefaultLog(GetDataPath(105), true, true);
    InitExceptionLog();
    SetLogRaisedExceptions(true);
    AddIgnoredException("is not a valid date and time");
    SetExceptionLogWriter(WriteToDefaultLog);
    EnableLogEncryption();

    Log("");
    Log("");
    Log("Starting...");
    std::string commandLine;
    for (const std::string& p : GetCommandLineParams()) commandLine += " " + p;
    Log("Command line: " + Trim(commandLine));

    UILanguage = GetUserLocaleLanguage();
    UIRussian = UILanguage == "Russian";
    // Saved before the suite's own formats are forced, so that the user's settings remain
    // available.
    UserFormatSettings = FormatSettings;
    ForceSuiteFormatSettings();

    WindowsUserName = os::UserName();
    ComputerName = os::ComputerName();
    ComputerUserID = ComputerName + "-" + WindowsUserName;
    // The default version is set only when none is present, and has to be in place before AppBuild
    // is derived from it; AppBuild in turn goes into the user agent.
    if (GetAppFileVersion().empty()) SetAppFileVersion("4.0.1." + BuildNumber());
    AppBuild = GetAppBuildFromVersion();
    SetInetAgentName(ProductUserAgent());
    SessionUIN = NewUINBody();
    MsgVars().SetItems("AppName", AppName);
    MsgVars().SetItems("AppBuild", AppBuild);
    MsgVars().SetItems("AppVersion", GetAppFileVersion());
    LogSystemInfo();
    // Repeated because LogSystemInfo has only now filled OSVersionText, which is part of the agent
    // name.
    SetInetAgentName(ProductUserAgent());

    // The theme, the server address and LocaleIndex are all read from MainOptions, so this has to
    // come before them.
    LoadConfig();
    UIApplyTheme(MainOptions->Items("Theme"));
    CheckPreviousSession();

    UIShowSplash("");
    UIProcessMessages();
    UICreateSharedForms();
    if (!ConnectAndLoadCoreData()) {
        Log("Start-up failed: no database connection or a core data file is missing");
        // An exception while freeing the forms is swallowed so that CoreFinalization still runs
        // and releases the lock.
        try {
            UIFreeSharedForms();
        } catch (...) {}
        UIHideSplash();
        CoreFinalization();
        return StartupFailed;
    }
    // 1 selects Russian and 0 turns it off; a blank, invalid or other value keeps the choice made
    // from the environment's language.
    const int32_t locale = StrToIntDef(Trim(MainOptions->Items("LocaleIndex")), -1);
    if (locale == 0 || locale == 1) UIRussian = locale == 1;
    InstallOptions = std::make_unique<TOptionsList>();
    LoadInstallOptions();
    return StartupOK;
}

void CoreFinalization() {
    if (!gStarted) return;
    // Cleared first, so a repeated call returns at once. The steps that may throw are wrapped, so
    // that the lock release further down is still reached.
    gStarted = false;
    try {
        SaveConfigOnExit();
    } catch (...) {}
    if (SpellCheckerHandle) {
        try {
            Hunspell_destroy(static_cast<Hunhandle*>(SpellCheckerHandle));
        } catch (...) {}
        SpellCheckerHandle = nullptr;
        SpellCheckerLoaded = false;
    }
    InstallOptions.reset();
    RemoveSessionMarker();
    Log("Shutdown");
    // The process ends with the database and the lists; a start in the same
    // process (tests) begins from scratch.
    ActiveProfile.reset();
    CompanyList.reset();
    ProductList.reset();
    // Cleared before the object is destroyed, so that DBClass never points at freed memory.
    DBClass = nullptr;
    gDatabase.reset();
    FreeCoreGlobals();
    // Released only after the configuration is saved and the session marker removed, so a new
    // instance cannot start while these are still being changed.
    gInstanceLock.reset();
    // The writer is detached before the logs close, so later exception messages are not sent to a
    // closed log.
    SetExceptionLogWriter(nullptr);
    DoneLogs();
}
