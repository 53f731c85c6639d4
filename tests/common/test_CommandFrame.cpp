/*
 * Checks the command frame codec in both directions: frames it writes are compared with golden
 * header bytes and read back, and frames built by hand with one wrong field must be refused with
 * the right error, value and log line. A plain frame is three stream integers (mode 0, count 1,
 * text size) and the text. A compressed one is its mode and the unpacked length, then the plain
 * frame without its mode field, packed. The plain frame is thus built first, its size helps to
 * choose the mode, and EncodeFrame packs it. Later tests hold the packed bytes against bzlib and
 * zlib, damage frames at random and splice frames around a shared tail.
 */
#include "common/unitCommandFrame.h"
#include "tests/support/Hex.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

std::string Hex(const std::string& s, size_t n) {
    return testsupport::Hex(s, testsupport::HexForm::Spaced, n);
}

// Cuts the repeated lines to exactly n bytes, so the sizes in the headers are known in advance.
// The repetition makes a packed frame much smaller than the plain one.
std::string Text(size_t n) {
    std::string s;
    s.reserve(n);
    while (s.size() < n) s += "[General]\r\nCommand=11\r\nProduct_UIN=APP-1234ABCD\r\n";
    s.resize(n);
    return s;
}

std::string SI(int32_t v) {
    std::string s;
    AppendStreamInteger(s, v);
    return s;
}

}  // namespace

// Each header integer takes 6 bytes: a two-byte length of 4, then a four-byte value, low byte
// first. Three of them make 18, so 3000 bytes of text give 3018, and B8 0B in the size field is
// 0x0BB8 = 3000.
TEST(CommandFrame, PlainFrameOf3000ByteTextHasGoldenHeader) {
    std::string frame = WriteFrame(Text(3000), FRAME_MODE_PLAIN);
    ASSERT_EQ(frame.size(), 3018u);
    EXPECT_EQ(Hex(frame, 18), "04 00 00 00 00 00 04 00 01 00 00 00 04 00 B8 0B 00 00");
    EXPECT_EQ(frame.substr(18), Text(3000));
}

TEST(CommandFrame, Bzip2FrameStartsWithModeLengthAndBlockSize3Stream) {
    std::string text = Text(3000);
    std::string body = WriteFrame(text, FRAME_MODE_BZIP2);
    // mode 1, length 3012 (the plain frame minus its mode field), then "BZh3".
    EXPECT_EQ(Hex(body, 12), "04 00 01 00 00 00 04 00 C4 0B 00 00");
    EXPECT_EQ(body.substr(12, 4), "BZh3");
    EXPECT_LT(body.size(), 3018u);

    TFrameReadResult r = ReadFrame(body);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.Mode, FRAME_MODE_BZIP2);
    EXPECT_EQ(r.Text, text);
}

TEST(CommandFrame, GzipFrameStartsWithModeLengthAndGzipMagic) {
    std::string text = Text(3000);
    std::string body = WriteFrame(text, FRAME_MODE_GZIP);
    // C4 0B is 3012, as for bzip2: the length describes the unpacked rest and does not depend on
    // the packer. 1F 8B 08 begins a gzip member that uses deflate.
    EXPECT_EQ(Hex(body, 15), "04 00 02 00 00 00 04 00 C4 0B 00 00 1F 8B 08");

    TFrameReadResult r = ReadFrame(body);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.Mode, FRAME_MODE_GZIP);
    EXPECT_EQ(r.Text, text);
}

TEST(CommandFrame, CompressedRestDecodesToThePlainFrameWithoutItsMode) {
    std::string plain = BuildPlainFrame(Text(5000));
    for (int32_t mode : {FRAME_MODE_BZIP2, FRAME_MODE_GZIP}) {
        std::string body = EncodeFrame(plain, mode);
        // Rebuild a plain frame from the decompressed rest via a mode-0 reader:
        // the rest must be count, size and text exactly.
        TFrameReadResult r = ReadFrame(body);
        ASSERT_TRUE(r.Ok()) << mode;
        EXPECT_EQ(SI(0) + SI(1) + SI(int32_t(r.Text.size())) + r.Text, plain) << mode;
    }
}

TEST(CommandFrame, GzipModeTakesDataWithoutGzipHeaderAsItStands) {
    std::string plain = BuildPlainFrame("[General]\r\nCommand=28\r\n");
    // Without its six mode bytes this is count, size and text, just what would otherwise be
    // packed. Under gzip mode the reader has to notice that no gzip header follows and take the
    // bytes unchanged.
    std::string rest = plain.substr(STREAM_INTEGER_SIZE);
    std::string body = SI(FRAME_MODE_GZIP) + SI(int32_t(rest.size())) + rest;
    TFrameReadResult r = ReadFrame(body);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.Text, "[General]\r\nCommand=28\r\n");
}

// The threshold is 2048 bytes of plain frame, inclusive. From there on an empty setting means
// bzip2 and names match in any case. A setting of blanks alone counts as empty, but " BZIP" is not
// trimmed to BZIP and gives a plain frame.
TEST(CommandFrame, RequestModeFollowsThresholdAndSetting) {
    struct Case {
        size_t length;
        bool on;
        const char* setting;
        int32_t mode;
    } cases[] = {
        {2047, true, "", FRAME_MODE_PLAIN},     {2047, true, "GZIP", FRAME_MODE_PLAIN},
        {2048, true, "", FRAME_MODE_BZIP2},     {2048, true, "BZIP", FRAME_MODE_BZIP2},
        {2048, true, "bZiP", FRAME_MODE_BZIP2}, {2048, true, " \t ", FRAME_MODE_BZIP2},
        {2048, true, "GZIP", FRAME_MODE_GZIP},  {2048, true, "gzip", FRAME_MODE_GZIP},
        {2048, true, "NONE", FRAME_MODE_PLAIN}, {2048, true, " BZIP", FRAME_MODE_PLAIN},
        {2048, false, "", FRAME_MODE_PLAIN},    {1 << 20, true, "GZip", FRAME_MODE_GZIP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRequestFrameMode(c.length, c.on, c.setting), c.mode)
            << c.length << " '" << c.setting << "' " << c.on;
}

// From 2048 bytes on the answer is packed: as gzip after a gzip request, otherwise as bzip2. That
// holds after a plain request too, so a client that sends plain frames must still be able to
// unpack bzip2.
TEST(CommandFrame, AnswerModeFollowsThresholdAndRequest) {
    struct Case {
        size_t length;
        int32_t request;
        int32_t mode;
    } cases[] = {
        {2047, FRAME_MODE_PLAIN, FRAME_MODE_PLAIN}, {2047, FRAME_MODE_GZIP, FRAME_MODE_PLAIN},
        {2048, FRAME_MODE_PLAIN, FRAME_MODE_BZIP2}, {2048, FRAME_MODE_BZIP2, FRAME_MODE_BZIP2},
        {2048, FRAME_MODE_GZIP, FRAME_MODE_GZIP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseAnswerFrameMode(c.length, c.request), c.mode)
            << c.length << " " << c.request;
}

TEST(CommandFrame, FrameOf2047And2048BytesAroundTheThreshold) {
    // A 2029-byte text makes a 2047-byte plain frame.
    for (size_t textLen : {size_t(2029), size_t(2030)}) {
        // The 18 header bytes count towards the threshold: 2029 + 18 = 2047 stays plain, while
        // 2030 + 18 = 2048 is packed.
        std::string plain = BuildPlainFrame(Text(textLen));
        int32_t mode = ChooseRequestFrameMode(plain.size(), true, "");
        EXPECT_EQ(mode, textLen == 2029 ? FRAME_MODE_PLAIN : FRAME_MODE_BZIP2);
        TFrameReadResult r = ReadFrame(EncodeFrame(plain, mode));
        ASSERT_TRUE(r.Ok());
        EXPECT_EQ(r.Text.size(), textLen);
    }
}

TEST(CommandFrame, RefusedFramesNameTheFieldAndLogIt) {
    const std::string text = "[General]\r\nCommand=11\r\n";
    const std::string good = BuildPlainFrame(text);
    // 4000 bytes of text and 12 for count and size give the declared length 4012, which the
    // truncated cases expect as their value.
    const std::string bz = WriteFrame(Text(4000), FRAME_MODE_BZIP2);
    const std::string gz = WriteFrame(Text(4000), FRAME_MODE_GZIP);
    struct Case {
        const char* name;
        std::string body;
        TFrameError error;
        // The refused field as it was read, or -1 when the body ends before the field does, so a
        // missing field and a real -1 look alike. After a failed unpacking it is the declared
        // length.
        int32_t value;
        const char* clientLine;  // first log line; empty: compare with Message
        const char* serverLine;
    } cases[] = {
        {"mode 3", SI(3) + good.substr(6), TFrameError::Mode, 3, "[Sync] Unknown protocol mode: 3",
         "[Critical] Unknown protocol mode: 3"},
        {"negative mode", SI(-1) + good.substr(6), TFrameError::Mode, -1,
         "[Sync] Unknown protocol mode: -1", "[Critical] Unknown protocol mode: -1"},
        {"empty body", "", TFrameError::Mode, -1, "[Sync] Unknown protocol mode: -1",
         "[Critical] Unknown protocol mode: -1"},
        {"count 2", SI(0) + SI(2) + SI(int32_t(text.size())) + text, TFrameError::Count, 2,
         "[Sync] Illegal replay count: 2", "[Critical] Illegal command count: 2"},
        {"count cut off", SI(0) + "\x04", TFrameError::Count, -1, "[Sync] Illegal replay count: -1",
         "[Critical] Illegal command count: -1"},
        {"size 2", SI(0) + SI(1) + SI(2) + "ab", TFrameError::Size, 2,
         "[Sync] Illegal replay size: 2", "[Critical] Illegal command size: 2"},
        {"size beyond body", SI(0) + SI(1) + SI(int32_t(text.size() + 1)) + text, TFrameError::Size,
         int32_t(text.size() + 1), "[Sync] Illegal replay size: 24",
         "[Critical] Illegal command size: 24"},
        {"negative size", SI(0) + SI(1) + SI(-5) + text, TFrameError::Size, -5,
         "[Sync] Illegal replay size: -5", "[Critical] Illegal command size: -5"},
        {"truncated bzip2", bz.substr(0, bz.size() / 2), TFrameError::Decompress, 4012, "", ""},
        {"truncated gzip", gz.substr(0, gz.size() / 2), TFrameError::Decompress, 4012, "", ""},
        {"bzip2 garbage", SI(1) + SI(100) + "BZh3garbage-garbage-garbage", TFrameError::Decompress,
         100, "", ""},
        {"length above cap", SI(1) + SI(int32_t(DEFAULT_MAX_FRAME_SIZE + 1)) + bz.substr(12),
         TFrameError::Length, int32_t(DEFAULT_MAX_FRAME_SIZE + 1), "", ""},
        {"negative length", SI(2) + SI(-12) + gz.substr(12), TFrameError::Length, -12, "", ""},
    };
    for (const Case& c : cases) {
        TFrameReadResult r = ReadFrame(c.body);
        EXPECT_EQ(r.Error, c.error) << c.name;
        EXPECT_EQ(r.Value, c.value) << c.name;
        auto clientLines = FrameRejectionLogLines(r, TFrameSide::Client);
        auto serverLines = FrameRejectionLogLines(r, TFrameSide::Server);
        ASSERT_FALSE(clientLines.empty()) << c.name;
        ASSERT_FALSE(serverLines.empty()) << c.name;
        // Failures of length and unpacking have no fixed line in the table; the client's first
        // line must then be the reader's own message, without a tag.
        if (*c.clientLine) {
            EXPECT_EQ(clientLines[0], c.clientLine) << c.name;
            EXPECT_EQ(serverLines[0], c.serverLine) << c.name;
        } else {
            EXPECT_FALSE(r.Message.empty()) << c.name;
            EXPECT_EQ(clientLines[0], r.Message) << c.name;
        }
    }
}

TEST(CommandFrame, TruncatedCompressedDataSaysHowMuchCameOut) {
    std::string gz = WriteFrame(Text(4000), FRAME_MODE_GZIP);
    // Only the gzip trailer cut off: the reader stops once the declared length
    // is out, so the frame is still usable.
    TFrameReadResult r = ReadFrame(gz.substr(0, gz.size() - 8));
    EXPECT_TRUE(r.Ok()) << r.Message;
    std::string bz = WriteFrame(Text(4000), FRAME_MODE_BZIP2);
    r = ReadFrame(bz.substr(0, 40));
    ASSERT_EQ(r.Error, TFrameError::Decompress);
    EXPECT_NE(r.Message.find("of 4012 bytes"), std::string::npos) << r.Message;
}

TEST(CommandFrame, UnknownModeDumpsATextBodyOnTheClientOnly) {
    // '<' and 'h' read as the length 0x683C = 26684, beyond the 24-byte body, so the mode cannot
    // be read.
    std::string body = "<html>Bad gateway</html>";
    TFrameReadResult r = ReadFrame(body);
    ASSERT_EQ(r.Error, TFrameError::Mode);
    auto lines = FrameRejectionLogLines(r, TFrameSide::Client, body.data(), body.size());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[Sync] Server's reply dump: " + body);
    EXPECT_EQ(FrameRejectionLogLines(r, TFrameSide::Server, body.data(), body.size()).size(), 1u);
    // A large text body is cut to a few KiB with its size noted.
    std::string page = "<html>" + std::string(100000, 'x') + "</html>";
    r = ReadFrame(page);
    lines = FrameRejectionLogLines(r, TFrameSide::Client, page.data(), page.size());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[1].size(), 4200u);
    EXPECT_NE(lines[1].find("... (100013 bytes)"), std::string::npos);
    // A binary body (holding a zero byte) is not dumped.
    std::string binary = SI(7) + "xyz";
    r = ReadFrame(binary);
    EXPECT_EQ(FrameRejectionLogLines(r, TFrameSide::Client, binary.data(), binary.size()).size(),
              1u);
}

TEST(CommandFrame, LyingLengthIsRefusedAgainstTheCallersCap) {
    std::string bz = WriteFrame(Text(4000), FRAME_MODE_BZIP2);
    // For a packed frame the cap is held against the declared length, which includes the 12 bytes
    // of count and size: 4012 just passes and 4011 does not.
    EXPECT_EQ(ReadFrame(bz, 4012).Error, TFrameError::None);
    EXPECT_EQ(ReadFrame(bz, 4011).Error, TFrameError::Length);
    // A tiny stream claiming the whole cap: the decompressor stops at what the
    // data yields and the frame is refused.
    std::string small = BZip2Compress("abc", 3);
    // The claimed length equals the cap and so passes the length check; only unpacking shows that
    // three bytes come out.
    std::string liar = SI(1) + SI(int32_t(DEFAULT_MAX_FRAME_SIZE)) + small;
    TFrameReadResult r = ReadFrame(liar);
    EXPECT_EQ(r.Error, TFrameError::Decompress);
    // A plain frame whose size exceeds the cap even though the body holds it.
    std::string plain = BuildPlainFrame(Text(100));
    EXPECT_EQ(ReadFrame(plain, 99).Error, TFrameError::Size);
}

// Compression lends its work memory from a pool: the bytes must be those of
// the library's one-call compressor at the frame's block size, for inputs
// from empty to several blocks long, while threads compress at once.
TEST(CommandFrame, PooledBZip2GivesTheLibrarysBytes) {
    // The fixed seed makes a mismatch repeatable. Random bytes do not pack, and 700000 of them
    // fill more than two blocks of 300000, the size that "BZh3" stands for.
    std::mt19937 rng(46);
    std::string noise(700000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    const std::vector<std::string> inputs = {std::string(), "a", Text(4000), noise,
                                             std::string(1 << 20, 'z')};
    auto reference = [](const std::string& in) {
        // Input that does not pack grows a little. One percent and 600 bytes more is the room
        // bzlib asks for, so 700000 bytes get a buffer of 707600.
        unsigned len = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
        std::string out(len, '\0');
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()),
                                           static_cast<unsigned>(in.size()), FRAME_BZIP2_BLOCK_SIZE,
                                           0, 0),
                  BZ_OK);
        out.resize(len);
        return out;
    };
    std::vector<std::string> expected;
    for (const std::string& in : inputs) expected.push_back(reference(in));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < inputs.size(); ++i) {
                    // Threads start at different inputs, so large and small jobs overlap and
                    // pooled memory that served one size has to serve another. With five inputs,
                    // thread 5 starts at input 0 again.
                    const size_t k = (i + size_t(t)) % inputs.size();
                    if (BZip2Compress(inputs[k].data(), inputs[k].size()) != expected[k])
                        ++mismatches;
                }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The first two bytes give the value's length, and lengths other than 4 are accepted. The bytes 34
// 12 give 0x1234; of six bytes the first four form the value and the other two are skipped. A cut
// field must leave the position where it was.
TEST(CommandFrame, StreamIntegerToleratesOtherLengths) {
    size_t pos = 0;
    int32_t v = 0;
    std::string two = std::string("\x02\x00\x34\x12", 4);
    ASSERT_TRUE(ReadStreamInteger(two.data(), two.size(), pos, v));
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(pos, 4u);
    std::string six = std::string("\x06\x00\x01\x00\x00\x00\xFF\xFF", 8) + "x";
    pos = 0;
    ASSERT_TRUE(ReadStreamInteger(six.data(), six.size(), pos, v));
    EXPECT_EQ(v, 1);
    EXPECT_EQ(pos, 8u);
    std::string cut = std::string("\x04\x00\x01\x00", 4);
    pos = 0;
    EXPECT_FALSE(ReadStreamInteger(cut.data(), cut.size(), pos, v));
    EXPECT_EQ(pos, 0u);
}

// Truncations and flipped bytes of valid frames: the reader must refuse or
// accept, never crash, hang or allocate without bound (run under sanitizers).
TEST(CommandFrame, DamagedFramesNeverCrashTheReader) {
    std::mt19937 rng(1234);
    for (int32_t mode : {FRAME_MODE_PLAIN, FRAME_MODE_BZIP2, FRAME_MODE_GZIP}) {
        std::string body = WriteFrame(Text(2500), mode);
        // Takes about a hundred cuts at most: the plain frame of 2518 bytes advances by 1 + 25 =
        // 26. The added 1 keeps the loop moving for a body shorter than 97 bytes.
        for (size_t cut = 0; cut <= body.size(); cut += 1 + body.size() / 97) {
            TFrameReadResult r = ReadFrame(body.substr(0, cut));
            // Acceptance is no failure here, since a frame that lost only its gzip trailer still
            // reads. Text longer than the original would be one.
            if (r.Ok()) {
                EXPECT_LE(r.Text.size(), 2500u);
            }
        }
        for (int i = 0; i < 200; ++i) {
            std::string damaged = body;
            for (int k = 0; k < 3; ++k)
                damaged[rng() % damaged.size()] = static_cast<char>(rng() & 0xFF);
            // The smaller cap limits how much a damaged length field can make the reader unpack.
            TFrameReadResult r = ReadFrame(damaged, 1 << 20);
            if (r.Ok()) {
                EXPECT_LE(r.Text.size(), size_t(1) << 20);
            }
        }
    }
}

namespace {

// The whole stream behind a compressed frame's mode and length, inflated by
// the reference decoders to their end: bzip2 checks each block's CRC and the
// stream's, gzip the member's CRC-32 and length.
std::string InflateWhole(const std::string& Body, int32_t Mode, size_t Length) {
    // ReadFrame stops once the declared length is out and can miss a wrong checksum at the end, so
    // the library decoders run over the whole stream. It starts 12 bytes in.
    const char* data = Body.data() + 2 * STREAM_INTEGER_SIZE;
    const size_t len = Body.size() - 2 * STREAM_INTEGER_SIZE;
    // One byte more than expected, so that a stream holding too much shows in the result and is
    // not cut to the right length.
    std::string out(Length + 1, '\0');
    if (Mode == FRAME_MODE_BZIP2) {
        unsigned outLen = unsigned(out.size());
        const int rc = BZ2_bzBuffToBuffDecompress(out.data(), &outLen, const_cast<char*>(data),
                                                  unsigned(len), 0, 0);
        EXPECT_EQ(rc, BZ_OK);
        out.resize(outLen);
        return out;
    }
    z_stream z{};
    // 15 is the full 32 KiB window; the added 16 makes zlib expect a gzip header and check the
    // gzip trailer.
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(len);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // With Z_FINISH the stream has to end within this one call. Z_STREAM_END comes only after the
    // trailer has been checked, and no input left over then rules out stray bytes behind it.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

// Frames spliced around a shared tail read back, with every reader and to the
// stream's last checksum, as the frame of the whole text does: for tails of
// one and many bzip2 blocks, runs that grow bzip2's first step, a tail of one
// byte and none, and own parts of every length a session has (so the own
// part's bits end at every place within a byte).
TEST(CommandFrame, FramesAroundASharedTailReadAsTheWholeText) {
    std::mt19937 random(7);
    std::string letters(450000, 'a');
    for (char& c : letters) c = char('a' + random() % 26);
    // bzip2 first writes four equal bytes as those four and a count, so each "xxxxy" of 5 bytes
    // becomes 6. The 420000 bytes grow to 504000, and blocks fill sooner than the input size
    // suggests.
    std::string runs;
    while (runs.size() < 420000) runs += "xxxxy";
    // Ends right behind "CommandSession=", so the own part, the only text that differs between the
    // frames of one tail, is the session number.
    const std::string head = "[General]\r\nCommand=32\r\nCommandSession=";
    const struct {
        const char* Name;
        std::string Tail;
    } tails[] = {{"letters", "\r\nCommandResult=0\r\n\r\n[Data]\r\n" + letters},
                 {"runs of four", runs},
                 {"one block exactly", letters.substr(0, 200000)},
                 {"one byte", "\n"},
                 {"none", ""}};
    // Running total of what the callback reports; it can return to 0 only if releases are reported
    // as negative amounts.
    int64_t held = 0;
    for (const auto& t : tails) {
        SCOPED_TRACE(t.Name);
        // Declared outside the inner block so that it outlives the spliced frame, and shows
        // whether the pieces alone keep the shared part alive.
        TBytePieces last;
        {
            const auto made = std::make_shared<const TSplicedFrame>(
                head, t.Tail, [&held](int64_t Bytes) { held += Bytes; });
            const TSplicedFrame& spliced = *made;
            for (int32_t mode : {FRAME_MODE_BZIP2, FRAME_MODE_GZIP, FRAME_MODE_PLAIN}) {
                for (const char* own : {"", "7", "-12", "123", "2147483647", "-2147483648", "1000",
                                        "99999", "42", "5555555", "31", "604"}) {
                    SCOPED_TRACE(std::to_string(mode) + " " + own);
                    const TBytePieces pieces = spliced.Encode(own, mode);
                    const std::string body = pieces.Joined();
                    const std::string text = head + own + t.Tail;
                    const TFrameReadResult r = ReadFrame(body, 64u << 20);
                    ASSERT_TRUE(r.Ok()) << r.Message;
                    EXPECT_EQ(r.Mode, mode);
                    // Compared inside EXPECT_TRUE so that a failure does not print two texts of
                    // hundreds of kilobytes.
                    EXPECT_TRUE(r.Text == text);
                    if (mode != FRAME_MODE_PLAIN) {
                        EXPECT_TRUE(InflateWhole(body, mode, text.size() + 12) ==
                                    BuildPlainFrame(text).substr(STREAM_INTEGER_SIZE));
                    }
                    // The tail's large part is the shared piece.
                    EXPECT_LE(pieces.Before.size() + pieces.After.size(),
                              t.Tail.size() > 1000 ? size_t(4096) : body.size());
                    last = pieces;
                }
            }
            EXPECT_GT(held, int64_t(t.Tail.size()));
        }
        // What a frame still to be sent shares stays held, and told.
        EXPECT_EQ(held > 0, last.Shared != nullptr);
        // Dropping the last pieces must bring the total back to 0, which shows that whatever was
        // reported as held was also reported as released.
        last = {};
        EXPECT_EQ(held, 0);
    }
}
