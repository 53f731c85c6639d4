// Lengths as the PAD standard counts them: in characters (code points), so
// an emoji or U+20BB7 is one character, not the two UTF-16 units it takes,
// and a combining mark is one character of its own. Every check, counter
// and cut of a value's length goes through these, so all of them agree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Characters of UTF-8 text. A byte that begins no character (or a
// malformed sequence, read as the writers read it) counts as one.
size_t Utf8Length(std::string_view Text);

// Characters of UTF-16 text: a surrogate pair is one, a lone surrogate one.
size_t WideLength(std::u16string_view Text);

// The first Count characters of UTF-8 text, never a cut character.
std::string Utf8Left(std::string_view Text, size_t Count);

// How many UTF-16 units the first Count characters of Text take (all of
// Text when it has fewer): where a cut after Count characters falls.
size_t WideUnitsOf(std::u16string_view Text, size_t Count);
