// The server's globals and options: where the data folder and the
// configuration file are, the options loaded with retries and completed with
// defaults, the first-start folders and access lists, and the status-request
// entry of the request hook.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "server/core/unitExtServer.h"

// Folders end with "/". Set once at start-up (DataFolder again while options
// load) on the main thread; read by the modules afterwards without a lock.
extern std::string ExeFolder;
extern std::string DataFolder;
// Where the information and lock files go ("-RuntimeFolder:", a system
// unit's /run/<name>/) and where the logs go ("-LogFolder:", /var/log/<name>/);
// both are the data folder unless the switch names another.
extern std::string RuntimeFolder;
// Why the folder "-RuntimeFolder:" names could not be made; empty when it
// is there (or none was given).
extern std::string RuntimeFolderError;
extern std::string LogFolder;
extern std::string ConfigFile;
extern std::string DumpFolder;
extern std::string ProfilerFile;
extern std::string AppBuild;
extern std::string OSVersionText;
extern std::string MemoryText;
extern std::string IEVersionText;
// The configuration as the start loaded it; made by the service's create
// event, freed by its destroy event, written only while options load, on
// the service's thread. The modules read the published copy
// (PublishedServerOptions, unitServerEnv), which a reload replaces.
extern std::unique_ptr<TOptionsList> ServerOptions;
// The running module server; nil while the service is stopped. Not owned
// here: the service owns it.
extern TExtServer* ExtServer;

inline constexpr int32_t DefaultListenPort = 23460;
inline constexpr const char* ServerInfoFileName = "dbsrvinfolog.dat";
inline constexpr const char* ServerConfigFileName = "dbsrvconfig.dat";
inline constexpr const char* ServerLockFileName = "dbsrv.lock";

// The first step of the program: folders, system texts, build, default log.
// Creates the data folder (mode 0700) so that the log has a place.
void InitServerGlobals();
// Reads ConfigFile into ServerOptions (up to 10 tries, 500..999 ms apart)
// and completes the options with their defaults; false when the file is
// missing or could not be read (the defaults apply all the same).
bool LoadServerOptions();
// Fills in what the configuration leaves out, as the start does: the
// database paths below the data folder, the dump folder, the listen port.
void CompleteServerOptions(TOptionsList& Options);
// What a reload of the configuration changes, by setting name (names only:
// some values are passwords).
struct TReloadChanges {
    // Applied in place: the module server's limits, time-outs, monitors and
    // folders, the request limits, the intermediate server's users and
    // limits, the log limit, the status-page rule.
    std::vector<std::string> Applied;
    // The databases' paths: applied in place, each slot reopening its
    // databases once it is free.
    std::vector<std::string> Databases;
    // Kept until the next start: the listen port, the data and dump folders,
    // the databases' login.
    std::vector<std::string> NeedRestart;
};
TReloadChanges CompareReloadedOptions(const TOptionsList& Before, const TOptionsList& After);
// "a, b, c", or "none".
std::string JoinNames(const std::vector<std::string>& Names);

// What stands at the configuration file's path. Only a regular file of at
// most kMaxConfigFileBytes is read: a folder, a device or a pipe there (a
// read could block the main thread), or a file too large to be a
// configuration, counts as unreadable, and Why says so.
inline constexpr int64_t kMaxConfigFileBytes = 1 << 20;
enum class TConfigFileState { Missing, Readable, Unreadable };
TConfigFileState ServerConfigFileState(std::string& Why);
// Reads the configuration file afresh into Into (the shared options stay as
// they are); false when it is missing or unreadable.
bool ReadServerConfigFile(TOptionsList& Into);
// Text from a file or a peer for a log line: bytes that are not text
// (controls, and bytes from 0x80 up that are no UTF-8) as "\xNN".
std::string PrintableLogText(const std::string& Text);
// Makes the last component of Folder (mode Mode) when it is missing, never
// its parents: a mistyped path is refused instead of built. False (and Why
// set) when Folder is no folder afterwards.
bool MakeLastFolder(const std::string& Folder, unsigned Mode, std::string& Why);
// Empties the string globals (the unit's end).
void DoneServerGlobals();

// The data folder's sub-folders, each made mode 0700 when missing: logs,
// ACL, database and dump folders. False when the data folder itself cannot
// be made.
bool PrepareDataFolders();
// The ACL folder in use: the setting "ACLDir" when given, else DataFolder +
// "acl/".
std::string ACLFolderInUse();
// When none of "users.lst", "groups.lst" and "permissions.lst" exists in
// Folder, writes the default access lists (mode 0600) with a random root
// password and returns true with the name of the file that holds it.
bool WriteDefaultACL(const std::string& Folder, std::string& PasswordFile);

// The request hook passes every request that is not a restart request to
// the status pages' handler (HandleStatusRequest of the status-page unit),
// which the program registers at start-up; without one, no request is
// answered here and every request goes on to the modules.
void SetStatusRequestHandler(TExtServerRequestHook Handler);
bool DispatchStatusRequest(TExtServer* Server, THTTPBackendInfo& Info);
