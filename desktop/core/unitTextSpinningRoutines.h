// Text spinning: groups of choices in braces ("{a|b|c}", nested to any depth)
// and order groups ("{order:Sep:Min[:Max]:a|b|c}") that pick several choices
// in a random order. The expansion is deterministic per site: a group's choice
// depends only on a digest of the site's name and on the group's own text.
// Nothing survives a call.
#pragma once

#include <cstdint>
#include <string>

// Result codes.
inline constexpr int spinOK = 0;
inline constexpr int spinUnexpected = 1;     // also: no "}" at all, or "}" first (longest variant)
inline constexpr int spinStrayClose = 2;     // "}" with no open group before it
inline constexpr int spinTooManyParts = 4;   // a group's entry stack passed 501 entries
inline constexpr int spinUnclosed = 8;       // "{" without its "}"
inline constexpr int spinTooManySteps = 13;  // the expansion outgrew its step (and size) budget
inline constexpr int spinOrderNoSep = 14;    // order group: no ":" after the separator
inline constexpr int spinOrderBadMin = 15;   // order group: bad or missing minimum
inline constexpr int spinEscaped = -1;       // ValidateSpinText: an error escaped the checks

inline constexpr int SpinMaxGroupEntries = 501;
// What one expansion may hold at once. The step guard already ends every
// expansion that would produce more than twice its input; this bound also
// covers the text a step has not reached yet (order groups repeating long
// nested groups), so hostile input fails fast instead of exhausting memory:
// 64 times the input, at least 256 KiB. Results that fit are unchanged.
inline constexpr size_t SpinMinWorkBytes = size_t(256) << 10;
inline size_t SpinWorkLimit(size_t inputSize) {
    return inputSize > SpinMinWorkBytes / 64 ? inputSize * 64 : SpinMinWorkBytes;
}

// The generator state of one expansion.
struct TSpinGenerator {
    std::string SiteName;
    bool Seeded = false;
    uint16_t Seed = 0;
    int32_t X = 0;
};

// The first two bytes of the MD5 digest of the lower-cased site name.
uint16_t SpinSeed(const std::string& SiteName);
// X := Seed mixed with the exclusive-or of the group's bytes.
void SpinReseed(TSpinGenerator& Gen, const std::string& GroupText);
// A number from Lo to Hi (Lo when Lo >= Hi), in the generator's 32-bit
// arithmetic (wrapping, as the stored results depend on it).
int32_t SpinRandomRange(TSpinGenerator& Gen, int32_t Lo, int32_t Hi);
// The choice of a plain group "{a|b|c}" (braces included) for the generator's site.
std::string SpinPickChoice(TSpinGenerator& Gen, const std::string& GroupText);

int SpinText(const std::string& Text, const std::string& SiteName, std::string& Result);
int LongestSpinVariant(const std::string& Text, std::string& Result);
std::string StripSpinSyntax(const std::string& Text);
// Lengths in UTF-16 characters (the editors count them so).
int32_t SpinTextMaxLength(const std::string& Text);
int32_t SpinTextMaxLengthW(const std::u16string& Text);
int ValidateSpinText(const std::string& Text);
int ValidateSpinTextW(const std::u16string& Text);
