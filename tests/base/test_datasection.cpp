/*
 * Pins down a binary section format made of a 34-byte header, an optional name and the data, along
 * with the checksum, cipher and text-section functions used around it. Sections are built in
 * memory with the writer and read back, whole or with bytes patched or cut, and the reader's code
 * and output are compared with what that input calls for. Patches address header fields by byte
 * offset, so they hold only while the layout spelled out in the first test does. Text sections are
 * read from fixture files and one temporary file instead.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <unistd.h>
#include <random>
#include <string>

#include "base/unitCriticalSection.h"
#include "base/unitFileDataSection.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/WireBytes.h"

namespace {

// A failed write is recorded but does not stop the caller, which then gets whatever had been
// written so far.
std::string Section(const std::string& data, uint8_t scramble, uint8_t compress,
                    const std::string& name = "", const std::string& key = "key",
                    uint32_t sig = 0) {
    TStringStream src(data), dst;
    EXPECT_EQ(WriteDataSection(sig, key, name, scramble, compress, &src, &dst), 0);
    return dst.DataString();
}

// Returns the reader's code unchecked, because callers expect failures too. `out` is replaced even
// then, with whatever the reader had written before it stopped.
int Read(const std::string& section, std::string& out, const std::string& key = "key",
         TSectionInfo* info = nullptr) {
    TStringStream src(section), dst;
    TSectionInfo local;
    const int rc = ReadDataSection(key, &src, &dst, info ? *info : local);
    out = dst.DataString();
    return rc;
}

uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

using testsupport::Le32;

// Overwrites four bytes in place, so the length and the later offsets stay as they are. Needs `at
// + 4` within the string, otherwise it would grow.
void SetU32(std::string& s, size_t at, uint32_t v) {
    s.replace(at, 4, Le32(v));
}

// Gives the same text for the same `n`, so failures repeat. The number in each line is the length
// so far modulo 97, which keeps the lines similar enough to pack well without being identical.
std::string Sample(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "12:00:01 [Info] a log line that repeats " + std::to_string(s.size() % 97) + "\r\n";
    s.resize(n);
    return s;
}

}  // namespace

TEST(DataSection, PlainSectionBytes) {
    const std::string s = Section("hello", 0, 0);
    const uint32_t crc = Crc("hello");
    // Seven 32-bit fields take 28 bytes and six zero bytes follow, which gives the data offset of
    // 34. Sizes and checksums agree in pairs because nothing is packed or scrambled. The explicit
    // length 6 is needed, as the literal would otherwise end at its first zero byte.
    const std::string expected = Le32(0) + Le32(5) + Le32(34) + Le32(1) + Le32(crc) + Le32(crc) +
                                 Le32(5) + std::string("\0\0\0\0\0\0", 6) + "hello";
    EXPECT_EQ(s, expected);
    EXPECT_EQ(s.size(), 39u);

    // A name sits between the header and the data; DataOffset points past it.
    const std::string named = Section("hi", 0, 0, "NAME", "key", 0x44434241);
    // The signature is stored low byte first: 0x44434241 becomes 41 42 43 44, or "ABCD".
    EXPECT_EQ(named.substr(0, 4), "ABCD");
    EXPECT_EQ(named.substr(8, 4), Le32(38));
    EXPECT_EQ(named.substr(32, 2), std::string("\x04\x00", 2));
    EXPECT_EQ(named.substr(34), "NAMEhi");
}

TEST(DataSection, RoundTripsForEveryMethod) {
    const std::string data = Sample(700000);  // more than one bzip2 block of 300,000
    struct Case {
        uint8_t scramble, compress;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
        // The trace shows the methods as two digits: 10 is scrambled only, 11 scrambled and
        // compressed.
        SCOPED_TRACE(int(c.scramble) * 10 + c.compress);
        const std::string s =
            Section(data, c.scramble, c.compress, "logs", "908!kdw$LPB", 0x6b6f6f62);
        EXPECT_EQ(uint8_t(s[28]), c.scramble);
        EXPECT_EQ(uint8_t(s[29]), c.compress);
        EXPECT_EQ(s.substr(24, 4), Le32(static_cast<uint32_t>(data.size())));
        // The bound is 700,000 / 5 = 140,000 bytes, header and name included.
        if (c.compress) {
            EXPECT_LT(s.size(), data.size() / 5);
        }
        if (c.scramble) {
            EXPECT_NE(s.substr(16, 4), s.substr(20, 4));  // stored and plain CRC differ
        }
        std::string out;
        TSectionInfo info;
        EXPECT_EQ(Read(s, out, "908!kdw$LPB", &info), 0);
        EXPECT_EQ(out, data);
        EXPECT_EQ(info.Name, "logs");
        // The stored bytes spell "book"; the text form comes back in capitals while the numeric
        // code keeps the original value.
        EXPECT_EQ(info.Signature, "BOOK");
        EXPECT_EQ(info.SignatureCode, 0x6b6f6f62u);
    }
    // Scrambled data is the line cipher over the compressed bytes.
    const std::string s = Section("abc", 1, 0, "", "k");
    TCipherContext ctx;
    InitCipher(ctx, "k");
    EXPECT_EQ(s.substr(34), EncryptString(ctx, "abc"));
}

// Damages one thing at a time, so that each code points to its cause: 1 for sizes, offsets or
// arguments that cannot hold, 2 for a wrong key, 3 for damaged or cut data, 4 for a cut header or
// name, 5 to 7 for an unsupported version or method.
TEST(DataSection, ReadResults) {
    const std::string good = Section(Sample(2000), 1, 1, "nm");
    struct Case {
        const char* what;
        std::string bytes;
        const char* key;
        int expected;
    };
    std::string flipped = good;
    flipped[good.size() - 10] ^= 1;
    std::string v10 = good;
    SetU32(v10, 12, 10);
    std::string v9 = Section("x", 0, 0);
    SetU32(v9, 12, 9);
    std::string scr2 = good;
    scr2[28] = 2;
    std::string cmp2 = good;
    cmp2[29] = 2;
    std::string farOffset = good;
    SetU32(farOffset, 8, static_cast<uint32_t>(good.size() + 1));
    std::string empty = Section("", 0, 0);
    std::string shortData = Section("hello", 0, 0);
    std::string unpackedTooBig = shortData;
    SetU32(unpackedTooBig, 24, 6);  // more than the stored bytes of an uncompressed section
    std::string bombClaim = good;
    // The size claim comes from the input, so a claim of almost 2 GiB has to end in an error code.
    SetU32(bombClaim, 24, 0x7FFFFFFF);
    std::string longerClaim = good;
    SetU32(longerClaim, 24, 2001);  // compressed data unpacks to fewer bytes than claimed
    // With the name "nm" the data starts at 36, so a cut at 20 ends inside the header and one at
    // 35 after the name's first letter.
    const Case cases[] = {
        {"good", good, "key", 0},
        {"wrong key", good, "other", 2},
        {"flipped data byte", flipped, "key", 3},
        {"cut in header", good.substr(0, 20), "key", 4},
        {"cut in name", good.substr(0, 35), "key", 4},
        {"cut in data", good.substr(0, good.size() - 1), "key", 3},
        {"version 10", v10, "key", 5},
        {"version 9", v9, "key", 0},
        {"scramble 2", scr2, "key", 6},
        {"compress 2", cmp2, "key", 7},
        {"offset past end", farOffset, "key", 1},
        {"empty section", empty, "key", 0},
        {"unpacked beyond data", unpackedTooBig, "key", 1},
        {"huge unpacked claim", bombClaim, "key", 1},
        {"unpacks short", longerClaim, "key", 1},
        {"nothing", "", "key", 4},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Read(c.bytes, out, c.key), c.expected) << c.what;
    }
    std::string out;
    EXPECT_EQ(Read(empty, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(empty.size(), 34u);

    TSectionInfo info;
    // The record must be cleared even when the arguments are refused, or a caller would see the
    // previous section's name.
    info.Name = "stale";
    EXPECT_EQ(ReadDataSection("k", nullptr, nullptr, info), 1);
    EXPECT_EQ(info.Name, "");
    TStringStream src(good);
    EXPECT_EQ(WriteDataSection(0, "", "", 0, 0, nullptr, &src), 1);
}

TEST(DataSection, SectionsFollowEachOtherInOneStream) {
    TStringStream a("first"), b("second"), all;
    ASSERT_EQ(WriteDataSection(0, "k", "a", 1, 1, &a, &all), 0);
    ASSERT_EQ(WriteDataSection(0, "k", "b", 0, 1, &b, &all), 0);
    // Writing left the position at the end. From here on the reader itself must stop exactly where
    // the next section begins.
    all.SetPosition(0);
    TStringStream out1, out2;
    TSectionInfo info;
    ASSERT_EQ(ReadDataSection("k", &all, &out1, info), 0);
    EXPECT_EQ(info.Name, "a");
    ASSERT_EQ(ReadDataSection("k", &all, &out2, info), 0);
    EXPECT_EQ(info.Name, "b");
    EXPECT_EQ(out1.DataString(), "first");
    EXPECT_EQ(out2.DataString(), "second");
    EXPECT_EQ(all.Position(), all.Size());
}

TEST(DataSection, RandomAndTruncatedSectionsNeverCrash) {
    const std::string good = Section(Sample(5000), 1, 1, "name");
    std::mt19937 rng(3);
    for (int round = 0; round < 1500; ++round) {
        std::string in = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            // Header bytes are hit more often: they steer the reader.
            const size_t at = (rng() % 2) ? rng() % 40 : rng() % in.size();
            // The random byte can equal the old one, so a round may leave the section intact and
            // code 0 is a valid result.
            in[at] = static_cast<char>(rng());
        }
        if (round % 3 == 0) in.resize(rng() % in.size());
        std::string out;
        const int rc = Read(in, out);
        EXPECT_GE(rc, 0);
        EXPECT_LE(rc, 7);
        // Damaged size fields must not make the reader produce more than the 5000 bytes packed.
        EXPECT_LE(out.size(), 5000u);
    }
}

TEST(DataSection, CrcAndCipherHelpers) {
    const std::string data = "The quick brown fox";
    // UpdateCRC32 works on the raw register: the caller starts with all ones and inverts the
    // result to get the usual CRC-32.
    uint32_t reg = 0xFFFFFFFF;
    for (unsigned char c : data) reg = UpdateCRC32(reg, c);
    EXPECT_EQ(~reg, Crc(data));

    TStringStream s(data);
    s.SetPosition(4);
    uint32_t crc = 1;
    // A count of -1 means up to the end. The starting value 1 in `crc` must not leak into the
    // result, and the position returns to 4.
    EXPECT_EQ(CalcStreamCRC32(&s, crc, -1), 0);
    EXPECT_EQ(crc, Crc(data.substr(4)));
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(CalcStreamCRC32(&s, crc, 5), 0);
    EXPECT_EQ(crc, Crc(data.substr(4, 5)));
    EXPECT_EQ(CalcStreamCRC32(&s, crc, 0), 0);
    EXPECT_EQ(crc, 0u);
    // Only 15 of the 19 bytes are left after position 4, so 100 is refused, again without moving
    // the position.
    EXPECT_EQ(CalcStreamCRC32(&s, crc, 100), 2);
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(CalcStreamCRC32(nullptr, crc, -1), 1);

    // 512-byte blocks carry the running key: the same as one pass.
    const std::string big = Sample(1500);
    TStringStream in(big), enc;
    EXPECT_EQ(CryptStreamData(&in, &enc, -1, "key", true), 0);
    TCipherContext ctx;
    InitCipher(ctx, "key");
    std::string once = big;
    EncryptBuffer(ctx, once.data(), static_cast<int32_t>(once.size()));
    EXPECT_EQ(enc.DataString(), once);
    enc.SetPosition(0);
    TStringStream dec;
    // 1000 bytes end inside the second 512-byte block, so a partial last block is covered as well.
    EXPECT_EQ(CryptStreamData(&enc, &dec, 1000, "key", false), 0);
    EXPECT_EQ(dec.DataString(), big.substr(0, 1000));
    TStringStream shortIn("abc"), shortOut;
    EXPECT_EQ(CryptStreamData(&shortIn, &shortOut, 10, "key", true),
              0);  // source ends early: still done
    EXPECT_EQ(shortOut.DataString().size(), 3u);
}

TEST(DataSection, TextSections) {
    const std::string dir = std::string(MV_TEST_DIR) + "/fixtures/streams/";
    struct Case {
        const char* file;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"sections.txt", "info", "abc"},
        {"sections.txt", "NEXT", "x"},
        {"sections.txt", "none", ""},
        {"sections2.txt", "empty", ""},
        {"sections2.txt", "lines", "one\r\ntwo\r\n"},
        {"sections2.txt", "last", "tail\r\n"},  // to the end of the file, as it stands
    };
    for (const Case& c : cases) {
        // The old text shows that a section not found empties the result, although the call still
        // returns true.
        std::string text = "stale";
        EXPECT_TRUE(ReadTextSection(dir + c.file, c.name, text)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    std::string text = "stale";
    EXPECT_FALSE(ReadTextSection(dir + "missing.txt", "info", text));
    EXPECT_EQ(text, "");

    // A marker beyond the first 16384 bytes is still found.
    const std::string path = GetTempDir() + "mv_textsect_" + std::to_string(::getpid()) + ".txt";
    SaveFileAtomically(path, "[Head]\r\n" + std::string(20000, 'x') + "\r\n[Far]\r\nfound");
    // "far" finds "[Far]", so case is ignored in names. The marker starts at 8 + 20000 + 2 =
    // 20010.
    EXPECT_TRUE(ReadTextSection(path, "far", text));
    EXPECT_EQ(text, "found");
    SaveFileAtomically(path, "");
    // An empty file counts as read, with no text; false is left for a file that cannot be opened.
    EXPECT_TRUE(ReadTextSection(path, "far", text));
    EXPECT_EQ(text, "");
    DeleteFile(path);
}
