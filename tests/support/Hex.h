// Bytes as hexadecimal text, for failure messages and byte-exact expectations.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

enum class HexForm {
    Plain,   // "6e635b": lower case, nothing between the bytes
    Spaced,  // "6E 63 5B": a blank between the bytes
    Listed,  // "6E 63 5B ": a blank after every byte
};

// At most limit bytes of data.
std::string Hex(std::string_view data, HexForm form = HexForm::Spaced,
                size_t limit = std::string_view::npos);

}  // namespace testsupport
