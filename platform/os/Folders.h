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
// ForceFolder with 0700, and a Folder that exists already is made private
// too: the group and other bits are taken from it. Only a folder of this
// user that is not a shared one (sticky, as /tmp) is changed. True when the
// folder exists afterwards; Changed (when given) says whether its mode was
// taken in.
bool ForcePrivateFolder(const std::string& Folder, bool* Changed = nullptr);

// The login name of the process's user ("" when the system cannot tell).
std::string UserName();
std::string ComputerName();

}  // namespace os
