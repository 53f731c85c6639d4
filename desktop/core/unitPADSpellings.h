// An element of the PAD standard written more than once in different
// letter cases ("Program_Name" and "PROGRAM_NAME", or a second
// "PROGRAM_INFO" block). Readers that ignore case take either value, so it
// is a repeat like the same spelling written twice: the value not taken is
// kept numbered ("Program_Info/Program_Name[2]"), where Check PAD warns of it
// and the export leaves it out and names it, on the file and on the
// imported profile alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitXMLOptions.h"

// Spelling gives a path's standard spelling (the path itself when the
// standard has no such element). Values holds, under each standard path, the
// value the reading took; every other value of that path written in another
// spelling is added under the next free number. Notes (may be nil): a note
// of the reading that names a spelling of such a path ("P is written as
// ...") is replaced by one that names every spelling and the one taken.
// Cost: one pass over Records and one look-up per record.
void KeepValuesOfOtherSpellings(const std::vector<TXMLRecord>& Records,
                                const std::function<std::string(const std::string&)>& Spelling,
                                TOptionsList& Values, std::vector<std::string>* Notes);
