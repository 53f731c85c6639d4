// The one line splitter of every text the suite reads (string lists, option
// files, reports), so that no reader sees a line another one joins.
#pragma once

#include <cstddef>
#include <string_view>

// Line := the line that begins at Pos, and the result is where the next one
// begins. A line ends at CR, LF or CR LF; a final break adds no empty line.
// The break itself is Text between Pos + Line.size() and the result. Call
// while Pos < Text.size().
size_t NextTextLine(std::string_view Text, size_t Pos, std::string_view& Line);
