// The folders the Windows programs took from the shell's special-folder
// calls, found the XDG way: $XDG_DATA_HOME and $XDG_CONFIG_HOME when set to an
// absolute path, else ~/.local/share and ~/.config below $HOME (or the
// account's home directory when HOME is unset). Every result ends with "/";
// an empty result means the system gave no such folder.
#pragma once

#include <string>

namespace os {

std::string HomeFolder();
// The user's and the common application-data folder of the Windows programs.
std::string DataHomeFolder();
std::string ConfigHomeFolder();
// The folder of systemd's user units: ConfigHomeFolder() + "systemd/user/".
std::string UserUnitFolder();

// Creates Folder and its missing parents; a folder made here gets Mode (the
// umask still applies). True when the folder exists afterwards.
bool ForceFolder(const std::string& Folder, unsigned Mode);

// The login name of the process's user ("" when the system cannot tell).
std::string UserName();
std::string ComputerName();

}  // namespace os
