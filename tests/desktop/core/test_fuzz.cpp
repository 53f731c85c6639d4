// Readers of outside bytes never crash, hang or grow without bound on
// damaged input: profile files, override commands, column layouts,
// placement texts and spun texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitTextSpinningRoutines.h"
#include "desktop/core/unitVarilex.h"

namespace {

// The length runs from 0 to maxLength, both included, so empty input turns up too. The alphabet
// must not be empty, since size() - 1 would wrap around.
std::string RandomText(std::mt19937& rng, const std::string& alphabet, size_t maxLength) {
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(length(rng), ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    return s;
}

}  // namespace

TEST(Fuzz, DamagedInputIsHandled) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(20261213);
    std::string bytes;
    // The counter is an int because a char could never reach 256. The set includes the zero byte.
    for (int c = 0; c < 256; ++c) bytes += char(c);
    const std::string profileChars = "[]=\r\n%ABCSITE-General Varilex/*x0123456789";
    const std::string spinChars = "{}|:order,-0123456789ab";
    for (int round = 0; round < 400; ++round) {
        // Odd rounds use any byte; even rounds use the characters of real profiles, which get
        // deeper into the parser.
        const std::string raw = RandomText(rng, round % 2 ? bytes : profileChars, 600);
        TProduct product;
        TStringStream ps(raw);
        product.LoadFromStream(ps);
        TStringStream out;
        product.SaveToStream(out);
        TCompany company;
        TStringStream cs(raw);
        company.LoadFromStream(cs);

        TVXOverride o;
        o.Parse("Enabled|GetAlternative|" + RandomText(rng, "|'\" ab", 40));
        EXPECT_LE(o.ParamCount, TVXOverride::MaxParams);

        const std::string spin = RandomText(rng, spinChars, 300);
        std::string result;
        SpinText(spin, "fuzz", result);
        // Spinning may not blow the text up: 300 characters may give at most 600.
        EXPECT_LE(result.size(), 2 * spin.size());
        // These calls only have to return.
        LongestSpinVariant(spin, result);
        ValidateSpinText(spin);
        StripSpinSyntax(spin);
    }
}
