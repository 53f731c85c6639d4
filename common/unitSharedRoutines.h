// The desktop routines that the database server carries too: command-line
// switches, registry values, the server's data folder, the file scan of a
// folder, the profile-text helpers of the database client, and the size,
// environment, disk and version texts of the support tools. No Qt here:
// both programs link this unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

class TMultiOptions;

// ---- Command line ------------------------------------------------------------

// The program's parameters (without the program name). Read from
// /proc/self/cmdline until a program or a test sets them.
void SetCommandLineParams(const std::vector<std::string>& Params);
void SetCommandLineParams(int argc, char** argv);
std::vector<std::string> GetCommandLineParams();

// True when a parameter equals "-" + Name (Value empty) or begins with
// "-" + Name + ":" (Value is the rest), case ignored; the first match wins.
bool GetCommandLineParam(const std::string& Name, std::string& Value);

// ---- Registry values ---------------------------------------------------------

// Path: a root name ("HKCU", "HKLM"; HKCR, HKU, HKCC and any other text mean
// the current user, the only other root this platform keeps), "\", the key
// path, "\" and the value name. Values are stored in the escaped form of
// option values. Read gives empty and write does nothing for a path without
// a key or on any failure.
std::string ReadRegistryValue(const std::string& Path);
void WriteRegistryValue(const std::string& Path, const std::string& Value);

// The database server's data folder as the desktop finds it: the XDG data
// folder + "Velocast/", replaced by an existing folder named by the value
// "Software\Tervani\Velocast\4.0\LocalDataDir" of HKCU, else of HKLM. Ends
// with "/"; empty when nothing gives a folder.
std::string GetDBServerDataFolder();

// ---- Files -------------------------------------------------------------------

// List := Folder + name of every regular file of Folder that matches Mask
// ("*" and "?", case ignored) and whose last write (local time) lies within
// From..To (0 leaves a bound open), newest first. A hidden file (leading
// ".") is no match. False when the folder cannot be read.
bool ScanFilesFromFolder(const std::string& Folder, const std::string& Mask, TStrings* List,
                         TDateTime From, TDateTime To);

// ---- Profile texts -----------------------------------------------------------

// False for "General", "Varilex", "MARQ Info" and "SMTP" (case matters), true
// for every other section name: the per-site sections of a profile.
bool IsSiteSection(const std::string& Name);
// Text := the stream's whole content, read from its start; false when the
// stream cannot be read.
bool StreamToString(TStream& Stream, std::string& Text);
// An empty text clears Target; any other is read with Target's text reader.
void LoadMOFromString(const std::string& Text, TMultiOptions& Target);
// Source's text form.
void SaveMOToString(TMultiOptions& Source, std::string& Text);
std::string SaveMOToString(TMultiOptions& Source);

// ---- Sizes, environment, disks -------------------------------------------------

// Bytes / 1048576 with two decimals, then "Mb" ("1.50Mb").
std::string FormatSizeMb(int64_t Bytes);
// Appends the process's environment strings in the block's order; entries
// that begin with "=" (hidden entries of other systems) are left out.
void GetEnvironmentList(TStrings& List);
// MountPoint + ":  " + free + " free of " + total + " total" (sizes of the
// file system mounted there, 0 when it cannot be read).
std::string GetDiskInfoLine(const std::string& MountPoint);
// For every distinct mount point that holds one of Paths (absolute paths
// only; others add nothing), in mount-point order, appends "Disk info:  "
// + GetDiskInfoLine. Never raises.
void GetDisksInfo(const TStrings& Paths, TStrings& Lines);

// ---- Version and build -------------------------------------------------------

// The build number of this build: a compile-time constant (CMake cache
// variable MV_BUILD_NUMBER).
std::string BuildNumber();
// Each program sets its file version ("4.0.1." + BuildNumber()) at start-up;
// empty until then.
void SetAppFileVersion(const std::string& Version);
std::string GetAppFileVersion();
// The build of GetAppFileVersion: the text after its last "." ("4.0.1.756"
// and "4.0.10.756" both give "756"); empty without a ".".
std::string GetAppBuildFromVersion();
// The build of a version or build text as a number (the text after the last
// "."; -1 when that is no number), and two such texts compared by it: builds
// are compared as numbers, so 76 comes before 756.
int32_t BuildNumberValue(const std::string& Version);
int CompareBuilds(const std::string& A, const std::string& B);
