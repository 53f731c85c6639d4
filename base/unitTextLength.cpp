#include "base/unitTextLength.h"

#include "base/unitXMLOptions.h"

namespace {

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Bytes of the character at At: the writers' own reading, so a count and
// what an export keeps never disagree on where a character ends.
size_t CharBytes(std::string_view Text, size_t At) {
    return Utf8CharAt(Text, At).Length;
}

}  // namespace

size_t Utf8Length(std::string_view Text) {
    size_t n = 0;
    for (size_t i = 0; i < Text.size(); i += CharBytes(Text, i)) ++n;
    return n;
}

size_t WideLength(std::u16string_view Text) {
    size_t n = 0;
    for (size_t i = 0; i < Text.size(); ++n)
        i += IsHighSurrogate(Text[i]) && i + 1 < Text.size() && IsLowSurrogate(Text[i + 1]) ? 2 : 1;
    return n;
}

std::string Utf8Left(std::string_view Text, size_t Count) {
    size_t i = 0;
    for (size_t n = 0; n < Count && i < Text.size(); ++n) i += CharBytes(Text, i);
    return std::string(Text.substr(0, i));
}

size_t WideUnitsOf(std::u16string_view Text, size_t Count) {
    size_t i = 0;
    for (size_t n = 0; n < Count && i < Text.size(); ++n)
        i += IsHighSurrogate(Text[i]) && i + 1 < Text.size() && IsLowSurrogate(Text[i + 1]) ? 2 : 1;
    return i;
}
