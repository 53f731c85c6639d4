/*
 * Loads, completes and saves the program's option lists, and looks after the proxy login kept in
 * one of them. LoadConfig fills MainOptions from its file or, without one, from an older
 * installation, then settles the folders and ends in ApplyDefaultOptions, which also publishes
 * UpgradeURL, AppName and the XML read limits. SaveConfig applies the defaults again and writes a
 * copy, unless LoadConfig found the file unreadable. LoadConfig has to come first, because saving
 * and the saved login give up while MainOptions is null. A proxy login moves between the session's
 * inet settings, the user prompt and the enciphered option "Shortcut1".
 */
#include "desktop/core/unitConfig.h"

#include <filesystem>
#include <mutex>

#include "base/unitInet.h"
#include "base/unitLog.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitQXDBClass.h"
#include "platform/os/Folders.h"

// Ends in a path delimiter once LoadConfig has run, so a file name can be appended directly.
std::string DumpFolder;
std::string UpgradeURL;

namespace {

// Set by LoadConfig and kept until its next call; while it is true, SaveConfig writes nothing.
bool FConfigUnreadable = false;

const char* const PlannerProxyKeys[] = {"MARQPlannerDBProxyHost", "MARQPlannerDBProxyPort",
                                        "MARQPlannerDBProxyUser", "MARQPlannerDBProxyPass"};

std::string WwwForm(const std::string& Address) {
    const size_t scheme = Address.find("://");
    return scheme == std::string::npos
               ? Address
               : Address.substr(0, scheme + 3) + "www." + Address.substr(scheme + 3);
}

void SaveOptionsPrivately(TOptionsList& Options, const std::string& Path) {
    SaveFileAtomically(Path, Options.Text(), 0600);
}

// The raw (still escaped) text of a line.
std::string RawValue(const TOptionsList& Options, const std::string& Name) {
    // A missing name gives a negative index and an empty result, so callers cannot tell it from a
    // blank value.
    const int i = Options.IndexOfName(Name);
    return i < 0 ? std::string() : Options.ValueFromIndex(i);
}

std::string NormalizeFolder(std::string Folder) {
    for (char& c : Folder)
        if (c == '\\') c = '/';
    return Folder;
}

}  // namespace

bool ConfigUnreadable() {
    return FConfigUnreadable;
}

void LoadConfig() {
    OldDataFolder.clear();
    OldConfigFile.clear();
    MovedFromOldInstallation = false;
    FConfigUnreadable = false;
    MainOptions = std::make_unique<TOptionsList>();
    const std::string configPath = GetDataPath(260);
    // Anything at that path (also a folder or a link that leads nowhere) is
    // the user's: it is read or left alone, never taken for a first run.
    std::error_code existsError;
    // symlink_status does not follow links, so a dangling link counts as present. A failed check
    // yields file_type::none, not not_found, and so also counts as present; the load below then
    // decides.
    const bool present = std::filesystem::symlink_status(configPath, existsError).type() !=
                         std::filesystem::file_type::not_found;
    if (present) {
        if (!LoadOptionsFromFile(*MainOptions, configPath)) {
            // The run goes on with default options, but the flag keeps them from being written
            // over the file.
            FConfigUnreadable = true;
            WriteToDefaultLog("Cannot read " + configPath + "; it will not be overwritten");
        }
    } else {
        // Set before the search, so it is true for every start without a config file, even if no
        // old installation turns up or the search throws.
        MovedFromOldInstallation = true;
        try {
            FindOldInstallation(OldDataFolder, OldConfigFile);
            if (!OldConfigFile.empty() && FileExists(OldConfigFile)) {
                TOptionsList old;
                old.LoadFromFile(OldConfigFile);
                MainOptions->Clear();
                old.SetItems("AppData_Dir", "");
                old.SetItems("Autosearch2_Folder", "");
                const std::string company = Trim(old.Items("Active Company"));
                const std::string product = Trim(old.Items("Active Product"));
                // Both values must be filled in and neither may be the sample one; otherwise
                // neither is carried over. Trimming serves the comparison, while the values are
                // stored as they were read.
                if (!company.empty() && !product.empty() && company != SampleCompanyUIN &&
                    product != SampleProductUIN) {
                    MainOptions->SetItems("Active Company", old.Items("Active Company"));
                    MainOptions->SetItems("Active Product", old.Items("Active Product"));
                }
            }
        } catch (...) {}
    }
    (void)MainOptions->Items("ConfigSavedByAppBuild");

    // A folder written without its trailing separator is taken all the same.
    const std::string appData = NormalizeFolder(MainOptions->Items("AppData_Dir"));
    std::error_code ec;
    // With the error code overload a failed check reads as false instead of throwing, and
    // LocalDataFolder keeps its earlier value.
    if (!appData.empty() && std::filesystem::is_directory(appData, ec)) {
        LocalDataFolder = IncludeTrailingPathDelimiter(appData);
        // The folder the settings name holds the profiles' files from now
        // on: private, as the default one.
        os::ForcePrivateFolder(LocalDataFolder);
    }

    ForceDirectories(GetDataFolder(261));
    ForceDirectories(GetDataFolder(263));

    if (MainOptions->Items("Autosearch2_Folder").empty())
        MainOptions->SetItems("Autosearch2_Folder", "Dump/");
    const std::string dump = NormalizeFolder(MainOptions->Items("Autosearch2_Folder"));
    // An absolute folder (or a Windows drive or network path kept from an old
    // file) is used as it stands; anything else lies in the local data folder.
    const bool absolute = (dump.size() > 1 && dump[1] == ':') || dump.rfind("//", 0) == 0 ||
                          (!dump.empty() && dump[0] == '/');
    // "D:\Out" has become "D:/Out" and is absolute by its colon, "\\srv\x" by its leading "//".
    // The default "Dump/" is relative and is appended to GetDataPath(2), which is why
    // LocalDataFolder is settled further up.
    DumpFolder = IncludeTrailingPathDelimiter(absolute ? dump : GetDataPath(2) + dump);
    ApplyDefaultOptions();
}

// Can be repeated without harm: it fills empty options and replaces old address forms, and leaves
// other values alone. An option blanked by the user therefore gets its default back.
void ApplyDefaultOptions() {
    if (!MainOptions) return;
    TOptionsList& o = *MainOptions;
    const std::pair<const char*, const char*> defaults[] = {
        {"Theme", "Aluminum"},
        {"Home_URL", DefaultHomeURL},
        {"Support_Email", DefaultSupportEmail},
        {"Upgrade_URL", DefaultUpgradeURL},
        {"Bug report email", DefaultBugReportEmail},
        {"Sites Repository", DefaultSitesRepository},
    };
    for (const auto& [key, value] : defaults)
        if (o.Items(key).empty()) o.SetItems(key, value);
    for (const auto& [key, value] :
         {std::pair{"Home_URL", DefaultHomeURL}, std::pair{"Upgrade_URL", DefaultUpgradeURL},
          std::pair{"Sites Repository", DefaultSitesRepository}})
        if (o.Items(key) == WwwForm(value)) o.SetItems(key, value);
    if (o.Items("Application_Author").empty())
        o.SetItems("Application_Author", EncipherOptionValue(DefaultApplicationAuthor));
    if (o.Items("DO_NOT_DROP_OVERRIDE").empty()) o.SetItems("DO_NOT_DROP_OVERRIDE", "FALSE");
    if (o.Items("Passive FTP").empty()) o.SetItems("Passive FTP", "TRUE");
    if (!o.Items("Upgrade_URL").empty()) UpgradeURL = o.Items("Upgrade_URL");
    // Read raw because the value is enciphered and then escaped: URL decoding has to come before
    // deciphering. An empty option leaves AppName as it is.
    const std::string rawName = RawValue(o, "Application_Name");
    if (!rawName.empty()) AppName = DecipherOptionValue(URLDecodeParam(rawName));
    // The largest PAD file the program reads, in MB; files past it are
    // refused with a message before they are parsed.
    const int64_t padMB = StrToInt64Def(Trim(o.Items("Max_PAD_File_Size_MB")), 0);
    // Missing, non-numeric, negative or too large values fall back to the default limit. The top
    // value 4095 gives 4293918720 bytes, which still fits a 32-bit size_t; 4096 would wrap to 0
    // there.
    SetXMLReadLimits(
        padMB > 0 && padMB < 4096 ? static_cast<size_t>(padMB) * 1024 * 1024 : DefaultXMLSizeLimit,
        DefaultXMLElementLimit);
}

void SaveConfig() {
    if (!MainOptions) return;
    const std::string path = GetDataPath(260);
    if (FConfigUnreadable) {
        WriteToDefaultLog("Configuration not saved: " + path + " could not be read at start-up");
        return;
    }
    ApplyDefaultOptions();
    MainOptions->SetItems("ConfigSavedByAppBuild", AppBuild);
    try {
        // The planner proxy keys carry the server login for this run only.
        TOptionsList stored(*MainOptions);
        // Blanked in the copy, so the running program keeps its planner login after a save.
        for (const char* key : PlannerProxyKeys) stored.SetItems(key, "");
        SaveOptionsPrivately(stored, path);
    } catch (...) {
        UIShowError("Cannot save " + path, "Close");
    }
}

// Unlike SaveConfig, this also blanks the planner keys in the live options, so the login is gone
// from them afterwards.
void SaveConfigOnExit() {
    if (MainOptions)
        for (const char* key : PlannerProxyKeys) MainOptions->SetItems(key, "");
    SaveConfig();
}

void LoadInstallOptions() {
    try {
        if (!InstallOptions) InstallOptions = std::make_unique<TOptionsList>();
        const std::string path = GetDataPath(259);
        // Without a file the list stays as it was, empty if just created. Exceptions are
        // swallowed, so a caller cannot see a failed load.
        if (FileExists(path)) InstallOptions->LoadFromFile(path);
    } catch (...) {}
}

void SaveInstallOptions() {
    try {
        if (InstallOptions) SaveOptionsPrivately(*InstallOptions, GetDataPath(259));
    } catch (...) {}
}

// ---- Remembered proxy login ---------------------------------------------------

namespace {

// Fields 3 and 4 of "Shortcut1" when it belongs to this computer and proxy.
bool SavedLoginFor(const std::string& Host, const std::string& Port, std::string& Login,
                   std::string& Password) {
    if (!MainOptions) return false;
    const std::string saved = DecipherOptionValue(MainOptions->Items("Shortcut1"));
    // The layout is serial|host|port|login|password, counted from 0. An empty or shortened value
    // has fewer than 5 fields and is rejected before any field is read.
    if (FieldsCount(saved, '|') < 5) return false;
    if (GetField(saved, 1, '|') != Host || GetField(saved, 2, '|') != Port ||
        GetField(saved, 0, '|') != VolumeSerial)
        return false;
    Login = GetField(saved, 3, '|');
    Password = GetField(saved, 4, '|');
    return true;
}

// True from just before the login dialog opens until its answer is stored; other callers of
// HTTPAuthCallback wait on it.
bool PromptOpen = false;

}  // namespace

bool GetSavedHTTPLogin(std::string& ProxyHost, std::string& ProxyPort, std::string& Login,
                       std::string& Password) {
    ProxyHost.clear();
    ProxyPort.clear();
    Login.clear();
    Password.clear();
    try {
        GetSystemHTTPProxy(ProxyHost, ProxyPort);
        const TInetProxySettings session = GetInetProxySettings();
        // The session's login counts only if it belongs to the same proxy as the system's. It goes
        // before the saved one, which is consulted when both fields are still empty.
        if (ProxyHost == session.Host && ProxyPort == session.Port) {
            Login = session.User;
            Password = session.Password;
        }
        if (Login.empty() && Password.empty()) SavedLoginFor(ProxyHost, ProxyPort, Login, Password);
        // True means that the lookup ran, not that a login was found; both login fields may be
        // empty.
        return true;
    } catch (...) {
        return false;
    }
}

bool HTTPAuthCallback(THTTPThread*, const std::string& Prompt, const std::string& Host,
                      std::string& Login, std::string& Password) {
    TInetProxySettings session = GetInetProxySettings();
    // Replaces user and password only; host, port and both authorization callbacks are passed back
    // unchanged.
    const auto remember = [&](const std::string& user, const std::string& pass) {
        SetInetProxySettings(session.Host, user, session.Port, pass, session.OnProxyAuthorization,
                             session.OnProxyAuthorizationFunc);
    };
    if (PromptOpen) {
        while (PromptOpen) {
            UIProcessMessages();
            Sleep(10);
        }
        session = GetInetProxySettings();
        // The dialog brought nothing new, for instance because it was cancelled, so a retry with
        // the same login is pointless.
        if (Login == session.User && Password == session.Password) return false;
        Login = session.User;
        Password = session.Password;
        return true;
    }
    if (session.User.empty() && session.Password.empty()) {
        std::string user, pass;
        if (SavedLoginFor(session.Host, session.Port, user, pass)) {
            remember(user, pass);
            session.User = user;
            session.Password = pass;
        }
    }
    // If the caller already holds the session's login, that one has been used and the user is
    // asked. With "ann" saved and an empty Login, the first call returns "ann" without a dialog; a
    // second call that passes "ann" back opens it.
    if (Login == session.User && Password == session.Password) {
        PromptOpen = true;
        bool rememberLogin = !Login.empty() && !Password.empty();
        const bool ok = UIAskLogin("Connect to " + Host, Prompt, Login, Password, rememberLogin);
        if (ok) {
            // The session gets the login in any case; "Shortcut1" changes only if the user ticked
            // the box, and reaches the disk with the next SaveConfig.
            remember(Login, Password);
            if (rememberLogin && MainOptions)
                MainOptions->SetItems(
                    "Shortcut1", EncipherOptionValue(VolumeSerial + "|" + session.Host + "|" +
                                                     session.Port + "|" + Login + "|" + Password));
        }
        // Cleared after the login is stored, so that a waiting caller reads the new one.
        PromptOpen = false;
        return ok;
    }
    Login = session.User;
    Password = session.Password;
    return true;
}
