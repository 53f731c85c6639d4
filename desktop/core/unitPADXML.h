// Writing PAD XML files from the field lists the product and company exports
// build, the conventional name of such a file, and the rules that keep the
// derived profile fields (file sizes, repeated contact data) equal to their
// sources.
#pragma once

#include <string>

#include "base/unitOptionsList.h"

inline constexpr const char* PADEditorURL = "https://tervani.com/mervantis/";
inline constexpr const char* PADSpecificationURL = "https://www.asp-shareware.org/pad/";

// Writes the file: the fixed first block, then every line of Fields (may be
// nil) and of Extra (may be nil; a line that cannot be written is skipped),
// values trimmed. Errors of the document or the file raise Exception.
void OptionsToPADXMLFile(const std::string& FileName, TOptionsList* Fields, TOptionsList* Extra);
// The first eight (transliterated) characters of Name + "_pad.xml", blanks as
// "_". Separators, control characters and ".." become "_" as well, so the
// name always stays inside the folder it is put in.
std::string MakePADFileName(const std::string& Name);
// Makes a name taken from profile text safe as one file name: "/", "\", NUL,
// control characters and ".." become "_".
std::string SafeFileNamePart(const std::string& Name);
// Either may be nil; true when a field changed.
bool ProcessProfileFieldsInheritance(TOptionsList* Company, TOptionsList* Product);
std::string GetInheritedFieldPath(const std::string& Path);
bool IsExtensionFormKey(const std::string& Key);
