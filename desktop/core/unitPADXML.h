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
// values trimmed, in the order of the PAD standard. The file declares PAD
// 4.0 when a value needs it (DeclaredPADVersion), else 3.11. Characters XML
// cannot carry are left out; which field lost which goes to Dropped when
// given, else the user is told once. Errors of the document or the file
// raise Exception.
void OptionsToPADXMLFile(const std::string& FileName, TOptionsList* Fields, TOptionsList* Extra,
                         std::string* Dropped = nullptr);
// "4.0" when a line holds a value in an element PAD 3.11 does not have, else "3.11".
std::string DeclaredPADVersion(TOptionsList* Fields, TOptionsList* Extra);
// Whether Path (any letter case) is an element PAD 3.11 does not have.
bool IsFourOnlyPath(const std::string& Path);
// Whether Path (any letter case) is an element of the PAD standard.
bool IsStandardPADPath(const std::string& Path);
// Path with each leading segment that the standard has spelled as the
// standard spells it ("WEB_INFO/x" becomes "Web_Info/x").
std::string StandardPADSpelling(const std::string& Path);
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
