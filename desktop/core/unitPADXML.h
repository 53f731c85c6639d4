// Writing PAD XML files from the field lists the product and company exports
// build, the conventional name of such a file, and the rules that keep the
// derived profile fields (file sizes, repeated contact data) equal to their
// sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitPADLayout.h"
#include "platform/rtl/Classes.h"

inline constexpr const char* PADEditorURL = "https://tervani.com/mervantis/";
inline constexpr const char* PADSpecificationURL = "https://www.asp-shareware.org/pad/";

// Writes the file: the fixed first block, then every line of Fields (may be
// nil) and of Extra (may be nil), values trimmed, in the order of the PAD standard. The file
// declares the version DeclaredPADVersion gives and holds what that version asks for: a 4.0 file
// says whether it is certified and whether its publisher is an ASP member, and leaves out the 4.0
// elements that hold nothing; a file of an earlier version has no 4.0 elements. Characters XML
// cannot carry are left out (bytes that are no UTF-8 among them), and so is
// a second value of an element the standard has once
// ("Program_Info/Program_Name[2]"): each element is written once. A line
// whose name no XML file can hold (bytes that are no UTF-8, no XML name, a
// prefix declared nowhere) is left out too, so the file is always
// well-formed, also for readers that know namespaces. What was left out
// goes to Dropped when given, else the user is told once. Errors of the
// file raise Exception.
void OptionsToPADXMLFile(const std::string& FileName, TOptionsList* Fields, TOptionsList* Extra,
                         std::string* Dropped = nullptr);
// The version a written file declares: the one a line
// "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION" names (the version of the file
// the profile was imported from), raised to "4.0" when a line holds a value
// in an element that version lacks, never lowered; without such a line
// "4.0" when a value needs it, else "3.11".
std::string DeclaredPADVersion(TOptionsList* Fields, TOptionsList* Extra);
// Whether Path (any letter case) is an element PAD 3.11 does not have.
bool IsFourOnlyPath(const std::string& Path);
// The profile key that remembers the PAD version of an imported file.
inline constexpr const char* PADVersionKey = "MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION";

// The readers and UpdateXML read PAD files as PAD files from the start (the
// standard's values and blocks known, a block written in parts one block,
// the standard's spelling preferred: base/unitPADLayout.h); this registers
// the same layout once more and changes nothing for them.
void RegisterPADLayout();
// A PAD file read for an import: every value of the file kept, under the
// standard's spelling (an element written in several letter cases is
// numbered as one, the occurrences spelled exactly first), the value of
// each element of the standard its whole text, and only what really
// repeats numbered as the reader's records are
// ("Program_Updates/Update[2]/Version"). A namespace declaration is kept
// where a kept element's prefix needs it; other attributes are left out.
// Notes (may be nil) receives a line for each element the file spells
// otherwise than PAD, for each attribute left out and for a root element
// in another letter case. A document whose root element
// is not XML_DIZ_INFO is refused. Returns a TXMLError; Error (may be nil)
// says why a file was not read, and without Quiet the user is told.
int32_t ReadPADFileFields(const std::string& FileName, TOptionsList& Fields, TStrings* NameSpace,
                          bool Quiet, std::vector<std::string>* Notes, std::string* Error);
// A PAD file as Check PAD reads it: the values as the import reads them
// (an element the file spells only in another letter case under that
// spelling, so that the check can say so) and, for a root element in
// another letter case, its spelling as the line PADRootKey. A
// document whose root element is not XML_DIZ_INFO is refused as above.
inline constexpr const char* PADRootKey = "intRootElement";
int32_t PADFileToCheckValues(const std::string& FileName, TOptionsList& Values, std::string* Error);

// Whether Path (any letter case) is an element of the PAD standard.
bool IsStandardPADPath(const std::string& Path);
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
