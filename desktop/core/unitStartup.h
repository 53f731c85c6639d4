// The start-up and the shutdown of the desktop program's core: the instance
// lock, cipher keys, logs, locale formats and identity texts, the
// configuration, the connection to the database server with the core data
// files and profile lists, and on the way out the configuration saved and
// the session marker removed.
#pragma once

#include <string>

// Exit codes of a start that did not reach the main window.
inline constexpr int StartupOK = 0;
inline constexpr int StartupFailed = 1;          // no server, a data file missing, ...
inline constexpr int StartupAlreadyRunning = 2;  // another instance holds the lock

// Runs the start-up steps once. On a failure after the lock was taken the
// shutdown runs at once (configuration saved, marker removed) and the result
// is StartupFailed; a refused second instance changes nothing of the running
// one's and gives StartupAlreadyRunning.
int CoreInitialization();
// The shutdown steps; runs once per successful or failed start.
void CoreFinalization();

bool ConnectAndLoadCoreData();
void LogSystemInfo();
// The language's English name of the user's locale ("English" when unknown).
std::string GetUserLocaleLanguage();
// The maker's contact page shown in the failure messages.
inline constexpr const char* SupportContactURL = "https://tervani.com/mervantis/support/";
// The user-agent text of the program's transfers: name, version, build and
// the system text (empty until the system information was read).
std::string ProductUserAgent();
// The data folder of a database server installed as a system unit
// ("-install:<account>"): the unit's "-DataFolder:" switch, else the
// account's ~/.local/share/Velocast/. Empty without a readable unit.
std::string SystemUnitServerDataFolder(const std::string& UnitFile);
// The folder of that server's information file (its port): the unit's
// "-RuntimeFolder:" switch, else /run/<RuntimeDirectory=>/, else its data
// folder.
std::string SystemUnitServerInfoFolder(const std::string& UnitFile);
// The port a server on this machine names in its information file: this
// account's server (its data folder), else the system unit's; empty when
// neither file is there.
std::string ReadServerInfoPort();
inline constexpr const char* SystemServerUnitFile = "/etc/systemd/system/QXDBServerService.service";
// The lock file that marks a running instance (in the local data folder).
std::string InstanceLockFileName();
