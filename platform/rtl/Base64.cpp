/*
 * Turns bytes into Base64 text and back. Both decoders run the same Decode loop, which emits three
 * bytes per four characters and hands back an unfinished group in left and acc; each then applies
 * its own rule to decide whether AppendPartialGroup adds what that group holds. No state is kept
 * between calls.
 */
#include "platform/rtl/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int AlphabetValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes up to the first "="; Ended tells whether one was there.
std::string Decode(std::string_view text, bool blankIsPlus, bool& ended, int& left, uint32_t& acc) {
    std::string r;
    r.reserve(text.size() * 3 / 4);
    acc = 0;
    left = 0;
    ended = false;
    for (char c : text) {
        if (blankIsPlus && c == ' ') c = '+';
        if (c == '=') {
            ended = true;
            break;
        }
        const int v = AlphabetValue(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++left == 4) {
            // acc holds exactly 24 bits here; each cast keeps the low 8 of the shifted value.
            r += static_cast<char>(acc >> 16);
            r += static_cast<char>(acc >> 8);
            r += static_cast<char>(acc);
            acc = 0;
            left = 0;
        }
    }
    return r;
}

// Two or three characters of a last group carry one or two bytes.
void AppendPartialGroup(std::string& r, int left, uint32_t acc) {
    // Two characters carry 12 bits, of which the low 4 are filler: "TQ" gives 19 and 16, acc is
    // 1232, and 1232 >> 4 is 77, "M". A single leftover character holds 6 bits, less than a byte,
    // and adds nothing.
    if (left == 2) {
        r += static_cast<char>(acc >> 4);
    } else if (left == 3) {
        r += static_cast<char>(acc >> 10);
        r += static_cast<char>(acc >> 2);
    }
}

}  // namespace

std::string Base64Encode(std::string_view Data, int LineLength) {
    std::string r;
    const size_t len = Data.size();
    if (len == 0) return r;
    const auto* p = reinterpret_cast<const unsigned char*>(Data.data());
    const size_t chars = (len + 2) / 3 * 4;
    r.reserve(chars + (LineLength > 0 ? (chars / size_t(LineLength) + 1) * 2 : 0));
    int col = 0;
    auto put = [&](char c) {
        r += c;
        // col counts padding too; when the last character of the text fills a line, a CR LF still
        // follows it.
        if (LineLength > 0 && ++col == LineLength) {
            r += "\r\n";
            col = 0;
        }
    };
    size_t i = 0;
    for (; i + 2 < len; i += 3) {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    if (i < len) {
        // One byte left gives two characters and "==", two bytes give three and "="; the absent
        // bytes count as zero bits.
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < len) v |= uint32_t(p[i + 1]) << 8;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return r;
}

std::string Base64DecodeFormText(std::string_view Text) {
    bool ended;
    int left;
    uint32_t acc;
    std::string r = Decode(Text, true, ended, left, acc);
    if (ended) AppendPartialGroup(r, left, acc);
    return r;
}

std::string Base64DecodeUnpadded(std::string_view Text) {
    bool ended;
    int left;
    uint32_t acc;
    std::string r = Decode(Text, false, ended, left, acc);
    AppendPartialGroup(r, left, acc);
    return r;
}
