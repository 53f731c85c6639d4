/*
 * Writes each byte as two digits, high half first, until the data or the limit ends.
 */
#include "tests/support/Hex.h"

namespace testsupport {

std::string Hex(std::string_view data, HexForm form, size_t limit) {
    const char* digits = form == HexForm::Plain ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < data.size() && i < limit; ++i) {
        if (i > 0 && form == HexForm::Spaced) out += ' ';
        // Unsigned, since a negative char would index before the digits.
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        if (form == HexForm::Listed) out += ' ';
    }
    return out;
}

}  // namespace testsupport
