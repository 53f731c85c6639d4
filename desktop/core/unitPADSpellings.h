// An element written more than once in different letter cases
// ("Program_Name" and "PROGRAM_NAME", or a second "PROGRAM_INFO" block).
// Readers that ignore case take either value, so it is a repeat like the
// same spelling written twice: the reading numbers the values not taken
// ("Program_Info/Program_Name[2]"), where Check PAD warns of it and the
// export leaves it out and names it (a value of the standard), on the file
// and on the imported profile alike; the import says so in its notes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitXMLOptions.h"

// Spelling gives a path's standard spelling (the path itself when the
// standard has no such element). The reading has numbered the values of an
// element written in several spellings together (TXMLRecord::Spelled keeps
// each one's own); Notes: a note of the reading that names a spelling of
// such a path ("P is written as ...") is replaced by one that names every
// spelling and, for a value of the standard, the one taken. Cost: one pass
// over Records and one look-up per record.
void NoteOtherSpellings(const std::vector<TXMLRecord>& Records,
                        const std::function<std::string(const std::string&)>& Spelling,
                        std::vector<std::string>* Notes);
