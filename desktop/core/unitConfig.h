// The desktop program's configuration: MainOptions ("config.dat" in the
// user's data folder) and InstallOptions ("config.ins" in the local data
// folder), their defaults, the migration from an older installation, the
// option-value cipher for stored secrets and the remembered proxy login.
#pragma once

#include <string>

class THTTPThread;

// The dump folder that LoadConfig derives from "Autosearch2_Folder".
extern std::string DumpFolder;
// A copy of "Upgrade_URL".
extern std::string UpgradeURL;

// Defaults of the maker's addresses (the older form of each with "www." is
// replaced by it) and of the author text.
inline constexpr const char* DefaultHomeURL = "https://tervani.com/mervantis/";
inline constexpr const char* DefaultSupportEmail = "support@tervani.com";
inline constexpr const char* DefaultUpgradeURL = "https://tervani.com/mervantis/upgrade/";
inline constexpr const char* DefaultBugReportEmail = "bugs@tervani.com";
inline constexpr const char* DefaultSitesRepository = "https://tervani.com/mervantis/sites/";
inline constexpr const char* DefaultApplicationAuthor = "Tervani";

void LoadConfig();
void ApplyDefaultOptions();
// Writes MainOptions (temporary file and rename, mode 0600) without the
// planner proxy keys, which hold the server login only for this run. Refuses
// to write while the file that exists could not be read at start-up, so a
// user's configuration is never replaced by defaults.
void SaveConfig();
void SaveConfigOnExit();
// True when "config.dat" existed but could not be read by LoadConfig.
bool ConfigUnreadable();
void LoadInstallOptions();
void SaveInstallOptions();

// The option-value cipher, keyed with "DuskMire" unless the start-up sets
// another key word. Each value is enciphered on its own.
void SetOptionValueCipherKey(const std::string& KeyWord);
std::string EncipherOptionValue(const std::string& Value);
std::string DecipherOptionValue(const std::string& Value);

// The remembered proxy login for the system proxy ("Shortcut1", tied to this
// computer's volume serial and the proxy).
bool GetSavedHTTPLogin(std::string& ProxyHost, std::string& ProxyPort, std::string& Login,
                       std::string& Password);
// The proxy login prompt of the HTTP threads, one at a time.
bool HTTPAuthCallback(THTTPThread* Thread, const std::string& Prompt, const std::string& Host,
                      std::string& Login, std::string& Password);
