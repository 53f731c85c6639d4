// Every file and folder of the desktop program is named by a data id and
// found through one table, from one of three base folders: the program
// folder, the local data folder and the user folder. The folders are found
// once per run from the command line, the registry stand-in and the XDG
// folders.
#pragma once

#include <cstdint>
#include <string>

#include "base/unitDataList.h"
#include "base/unitOptionsList.h"
#include "platform/rtl/Classes.h"

struct TFNameRec {
    uint8_t Kind;          // base folder, see TDataPathKind
    int32_t ID;            // the data id
    const char* FileName;  // relative name; a folder ends with "/"; empty for a base folder
};

enum TDataPathKind : uint8_t {
    dpkExe = 0,        // ExeFolder
    dpkLocalData = 1,  // LocalDataFolder
    dpkUser = 2,       // UserFolder
    dpkTemplates = 3,  // LocalDataFolder + "TML/"
    dpkNone = 4,       // always empty
    dpkUserData = 5,   // UserFolder + "Data/"
};

// The cached base folders; each ends with "/" when not empty. Computed by the
// first GetDataPath of a run (while ExeFolder is empty).
extern std::string ExeFolder;
extern std::string LocalDataFolder;
extern std::string UserFolder;
// Forgets the base folders so that the next GetDataPath finds them afresh.
void ResetDataFolders();

std::string GetDataPath(int32_t ID);
std::string GetDataFileName(int32_t ID);
std::string GetDataFolder(int32_t ID);

// An older installation's data folder and configuration file ("/opt" stands
// for the program-files folder).
bool FindOldInstallation(std::string& DataFolder, std::string& ConfigFile);
bool IsOldProfilesFolder(const std::string& Folder);

// Load a core data file by data id with the retrying loaders; a failure shows
// "Cannot load <path>" (with "Exiting." when ExitNote is set) and gives false.
bool LoadMOByPathID(TMultiOptions& List, int32_t ID, bool ExitNote);
bool LoadStringListByPathID(TStrings& List, int32_t ID, bool ExitNote);
// The field-definition file: a sectioned data file with one "KWOZ" section
// holding a data-list stream. An empty Path means the file of data id 300.
bool LoadDataListFile(TDataList& List, const std::string& Path, bool ShowErrors);

// Copies the shipped data folder Source into Dest: folders are created, a
// file is copied only when Dest has none of that name, so a user's own files
// are never overwritten. False when Source is no folder or a copy fails.
bool InstallDataFolder(const std::string& Source, const std::string& Dest);

// The data folder this build ships, first found of: the build tree's "data/"
// (a folder above the program holding CMakeCache.txt), "mervantis/" in each
// folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share), and
// "../share/mervantis/" beside the program's folder. Empty when none holds
// "NameSpace.dat". ExeFolder names the program's folder.
std::string FindShippedDataFolder(const std::string& ExeFolder);
// Brings Dest up to the shipped data of Source for the build Build: missing
// files are copied; when Build is newer than the one that last installed,
// files that the user has not changed since (their contents match what was
// installed, recorded in Dest's ".shipped") are replaced by the shipped
// ones. A file the user changed is never overwritten. False when Source is
// no folder or a copy failed.
bool RefreshShippedData(const std::string& Source, const std::string& Dest,
                        const std::string& Build);
// The program's own step: the shipped data of this build into the local data
// folder (found by GetDataPath). False, and nothing done, when no shipped
// data folder is found.
bool InstallShippedData();
