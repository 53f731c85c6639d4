/*
 * Converts text between 8-bit code pages and UTF-16 through iconv. Going from one code page to
 * another passes through UTF-16, so either half of the trip can put in a '?'. One process-wide
 * atomic setting supplies the code page whenever a caller passes 0, and it is read at each
 * conversion.
 */
#include "platform/rtl/CodePage.h"

#include <iconv.h>
#include <atomic>
#include <cerrno>
#include <string>

namespace {

std::atomic<int> gACP{1252};

std::string IconvName(int codePage) {
    if (codePage == CP_ACP) codePage = gACP.load();
    if (codePage == CP_UTF8) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

// Converts with iconv; an input sequence that is invalid or cannot be mapped
// becomes '?' (unitBytes: the width of one input unit to skip).
std::string Iconv(std::string_view in, const std::string& from, const std::string& to,
                  size_t unitBytes, std::string_view replacement) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    // Starts with four output bytes per input byte plus slack, so 10 bytes get 56; the E2BIG
    // branch doubles that if it runs out.
    out.resize(in.size() * 4 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            const size_t used = out.size() - outLeft;
            out.resize(out.size() * 2);
            // Resizing can move the buffer, so the write pointer is rebuilt from the bytes already
            // used.
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: replace one unit and go on.
        if (outLeft < replacement.size() + 8) {
            const size_t used = out.size() - outLeft;
            out.resize(out.size() * 2 + 16);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        // Copied past iconv, so the replacement must already be in the target encoding.
        for (char c : replacement) {
            *outPtr++ = c;
            --outLeft;
        }
        // A tail shorter than one unit is skipped whole, which keeps inLeft from wrapping below
        // zero.
        const size_t skip = inLeft < unitBytes ? inLeft : unitBytes;
        inPtr += skip;
        inLeft -= skip;
        // Returns the converter to its initial state before it resumes after the skipped unit.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out.size() - outLeft);
    iconv_close(cd);
    return out;
}

}  // namespace

int GetACP() {
    return gACP.load();
}
void SetACP(int codePage) {
    // Zero is never stored; IconvName would otherwise turn it into "CP0".
    gACP.store(codePage == CP_ACP ? 1252 : codePage);
}

void SetACPForLanguage(std::string_view language) {
    const bool russian = language.size() >= 2 && (language[0] == 'r' || language[0] == 'R') &&
                         (language[1] == 'u' || language[1] == 'U');
    SetACP(russian ? 1251 : 1252);
}

std::u16string MultiByteToWide(std::string_view s, int codePage) {
    // The explicit length 2 keeps the zero high byte of the UTF-16LE '?', which a plain C string
    // would drop.
    const std::string bytes = Iconv(s, IconvName(codePage), "UTF-16LE", 1, std::string("?\0", 2));
    std::u16string w(bytes.size() / 2, u'\0');
    // The low byte comes first: 0x10, 0x04 gives 0x0410.
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return w;
}

std::string WideToMultiByte(std::u16string_view s, int codePage) {
    std::string bytes;
    bytes.reserve(s.size() * 2);
    for (char16_t c : s) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return Iconv(bytes, "UTF-16LE", IconvName(codePage), 2, "?");
}

std::string ConvertCodePage(std::string_view s, int fromCodePage, int toCodePage) {
    return WideToMultiByte(MultiByteToWide(s, fromCodePage), toCodePage);
}
