/*
 * Checks the line cipher through its two ways in. EncryptString and DecryptString leave the
 * context as it was and begin from its key at each call, while EncryptBuffer and DecryptBuffer
 * work in place and move the key on. Keyed builds a fresh context from a key text, so a test that
 * needs the starting key again calls it anew.
 */
#include "base/unitCriticalSection.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TCipherContext Keyed(const std::string& key) {
    TCipherContext ctx;
    InitCipher(ctx, key);
    return ctx;
}

std::string Hex(const std::string& s) {
    return testsupport::Hex(s, testsupport::HexForm::Plain);
}

}  // namespace

TEST(LineCipher, StringRoundTripsAndLeavesTheContextAlone) {
    const TCipherContext ctx = Keyed("Zeq");
    // The binary case gives its length, 12, because its leading zero byte would otherwise end the
    // text.
    const std::string cases[] = {
        std::string(),
        "a",
        "12:00:01 (user) Starting...",
        std::string("\0\x01\xff binary\r\n", 12),
        std::string(5000, 'x'),
    };
    for (const std::string& plain : cases) {
        const std::string enc = EncryptString(ctx, plain);
        EXPECT_EQ(enc.size(), plain.size());
        EXPECT_EQ(DecryptString(ctx, enc), plain);
        EXPECT_EQ(EncryptString(ctx, plain), enc) << "same input, same output";
        // A text of a few bytes could encipher to itself by chance, and the empty one always does.
        if (plain.size() > 3) {
            EXPECT_NE(enc, plain);
        }
    }
    const TCipherContext fresh = Keyed("Zeq");
    EXPECT_EQ(ctx.Key, fresh.Key);
}

TEST(LineCipher, BufferInPiecesEqualsOneCall) {
    std::string plain;
    // 7 is odd, so the first 256 steps pass through every byte value once before the pattern
    // repeats.
    for (int i = 0; i < 300; ++i) plain += static_cast<char>(i * 7 + 3);

    TCipherContext whole = Keyed("Marbelt");
    std::string once = plain;
    EncryptBuffer(whole, once.data(), static_cast<int32_t>(once.size()));
    EXPECT_EQ(once, EncryptString(Keyed("Marbelt"), plain));

    for (size_t split : {size_t(0), size_t(1), size_t(150), size_t(299)}) {
        TCipherContext ctx = Keyed("Marbelt");
        std::string pieces = plain;
        EncryptBuffer(ctx, pieces.data(), static_cast<int32_t>(split));
        EncryptBuffer(ctx, pieces.data() + split, static_cast<int32_t>(plain.size() - split));
        EXPECT_EQ(pieces, once) << "split at " << split;
        EXPECT_EQ(ctx.Key, whole.Key);

        // Deciphering is cut elsewhere than enciphering, for example into 299 and 1 after 1 and
        // 299: only the order of the bytes counts, not the size of the pieces.
        TCipherContext dec = Keyed("Marbelt");
        const size_t otherSplit = plain.size() - split;
        DecryptBuffer(dec, pieces.data(), static_cast<int32_t>(otherSplit));
        DecryptBuffer(dec, pieces.data() + otherSplit, static_cast<int32_t>(split));
        EXPECT_EQ(pieces, plain);
    }

    TCipherContext ctx = Keyed("k");
    const int32_t before = ctx.Key;
    char b = 'x';
    EncryptBuffer(ctx, &b, 0);
    EncryptBuffer(ctx, &b, -1);
    EXPECT_EQ(b, 'x');
    EXPECT_EQ(ctx.Key, before);
}

TEST(LineCipher, KeyingRules) {
    EXPECT_EQ(Keyed("").Key, CipherKeySeed);
    EXPECT_EQ(Keyed("").Multiplier, CipherMultiplierSeed);
    EXPECT_EQ(Keyed("").Addend, CipherAddendSeed);
    // A zero byte inside the key text gives key 0, while an empty text leaves the seeds.
    EXPECT_EQ(Keyed(std::string("ab\0cd", 5)).Key, 0);
    EXPECT_NE(Keyed("Zeq").Key, Keyed("Zer").Key);
}

// Enciphered logs and stored secrets outlive the program: these bytes must
// never change, whatever is refactored.
TEST(LineCipher, OutputIsStable) {
    EXPECT_EQ(Keyed("Zeq").Key, 0x5F82);
    // The first character is 0x31 and comes out as 0x6e, which is 0x31 xor 0x5F, the high byte of
    // the key 0x5F82.
    EXPECT_EQ(Hex(EncryptString(Keyed("Zeq"), "12:00:01 text")), "6e635b7c5c6ddb464257e40dc1");
}

// Regression: a running key near 0xFFFF times the multiplier seed does not fit
// in an int; the step must wrap at 16 bits (found by a sanitizer run that
// flagged the signed overflow), and the bytes are those of 16-bit arithmetic.
TEST(LineCipher, LargeKeysWrapWithoutOverflow) {
    TCipherContext ctx = Keyed("");
    // Set past InitCipher to begin at the largest 16-bit key; the empty key text left multiplier
    // and addend at their seeds.
    ctx.Key = 0xFFFF;
    std::string data("\x00\xff\x10\x80", 4);
    EncryptBuffer(ctx, data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(Hex(data), "ffd775e1");
    EXPECT_EQ(ctx.Key, 0xB21F);
}
