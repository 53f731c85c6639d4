// Lists of files of a folder in the order the program examines them.
#pragma once

#include <string>

#include "platform/rtl/Classes.h"

// Fills List with the full names of the regular files of Folder (not its
// subfolders) whose names match Mask ("*" and "?" wildcards, letter case
// ignored), the most recently modified first; names break ties. A missing
// folder gives an empty list.
void ListFilesByDate(const std::string& Folder, const std::string& Mask, TStrings& List);
