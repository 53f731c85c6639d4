#pragma once
// The layout of PAD files (the root XML_DIZ_INFO): the elements the standard
// has as values and as blocks, and how it spells them. The readers and
// UpdateXML know it from the start, so that a PAD file is read and
// addressed alike whatever ran before in the process.

#include <span>
#include <string>

#include "base/unitXMLOptions.h"

// Every element of the PAD standard, in the order the standard gives them;
// an exported file follows it.
std::span<const char* const> PADStandardPaths();
// What an element of a PAD file is: a value or a block of the standard (the
// descriptions in any language as the English ones), else unknown.
TXMLElementKind PADElementKind(const std::string& Path);
// Path with each leading segment that the standard has spelled as the
// standard spells it ("WEB_INFO/x" becomes "Web_Info/x").
std::string StandardPADSpelling(const std::string& Path);
// Both, as a reader takes them.
TXMLLayout PADXMLLayout();
