#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "base/unitGZip.h"
#include "base/unitMemoryStream.h"

namespace {

std::string Gzip(const std::string& data, int level = 9) {
    TMemoryStream mem(0, -1, 4096);
    TGZipStream z(&mem, level);
    if (!data.empty()) {
        EXPECT_EQ(z.Write(data.data(), static_cast<int64_t>(data.size())),
                  static_cast<int64_t>(data.size()));
    }
    z.Close();
    return mem.GetAsString();
}

// Everything a reader delivers, in reads of `chunk` bytes.
std::string Gunzip(const std::string& gz, int64_t chunk = 1024, int64_t maxOutput = -2) {
    TStringStream src(gz);
    TGUnzipStream z(&src);
    if (maxOutput != -2) z.SetMaxOutput(maxOutput);
    std::string out, buf(static_cast<size_t>(chunk), '\0');
    for (;;) {
        const int64_t n = z.Read(buf.data(), chunk);
        if (n == 0) break;
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

std::string Sample(size_t n) {
    std::string s;
    std::mt19937 rng(7);
    while (s.size() < n)
        s += "line " + std::to_string(rng() % 1000) + " of a compressible body\r\n";
    s.resize(n);
    return s;
}

// zlib's own inflate, independent of the classes under test.
std::string ZlibInflate(const std::string& gz) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<error>";
}

}  // namespace

TEST(GZip, WriterMakesAGzipMemberThatZlibReads) {
    const std::string data = Sample(10000);
    const std::string gz = Gzip(data);
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3));
    EXPECT_LT(gz.size(), data.size());
    EXPECT_EQ(ZlibInflate(gz), data);
    // The trailer holds the CRC-32 and the length.
    const uint32_t crc =
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    EXPECT_EQ(gz.substr(gz.size() - 8, 4), std::string(reinterpret_cast<const char*>(&crc), 4));

    const std::string empty = Gzip("");
    EXPECT_EQ(ZlibInflate(empty), "");
    EXPECT_EQ(Gunzip(empty), "");
}

TEST(GZip, RoundTripInReadsOf1024) {
    const std::string data = Sample(5000);
    TStringStream src(Gzip(data));
    TGUnzipStream z(&src);
    std::string out;
    char buf[1024];
    int64_t n;
    std::vector<int64_t> sizes;
    while ((n = z.Read(buf, 1024)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        sizes.push_back(n);
    }
    EXPECT_EQ(out, data);
    ASSERT_FALSE(sizes.empty());
    EXPECT_LT(sizes.back(), 1024);
    EXPECT_EQ(z.Read(buf, 1024), 0);
    // Every level gives data that reads back.
    for (int level = 0; level <= 9; ++level)
        EXPECT_EQ(Gunzip(Gzip(data, level), 333), data) << level;
}

TEST(GZip, CounterCountsWhatWasAskedFor) {
    TMemoryStream mem(0, -1, 4096);
    TGZipStream w(&mem);
    w.Write("abcde", 5);
    w.Write("fghij", 5);
    EXPECT_EQ(w.Seek(0, soBeginning), 10);
    w.Close();

    TStringStream src(Gzip(Sample(300)));
    TGUnzipStream r(&src);
    char buf[1024];
    EXPECT_EQ(r.Read(buf, 1024), 300);
    EXPECT_EQ(r.Seek(123, soEnd), 1024);
}

TEST(GZip, DataWithoutTheMagicPassesThrough) {
    const std::string plain = "plain text, not gzip";
    EXPECT_EQ(Gunzip(plain, 7), plain);
    EXPECT_EQ(Gunzip("x"), "x");
    EXPECT_EQ(Gunzip(""), "");
}

TEST(GZip, ConcatenatedMembersAndTrailingBytes) {
    EXPECT_EQ(Gunzip(Gzip("first ") + Gzip("second")), "first second");
    EXPECT_EQ(Gunzip(Gzip("only") + "junk after the member"), "only");
}

TEST(GZip, LevelOutOfRangeCannotOpen) {
    TMemoryStream mem(0, -1, 16);
    try {
        TGZipStream z(&mem, 10);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Can't gzopen.");
    }
    EXPECT_THROW(TGUnzipStream(nullptr), Exception);
}

TEST(GZip, DamagedAndTruncatedDataRaise) {
    const std::string gz = Gzip(Sample(20000));
    // Cut inside the deflate data and inside the trailer.
    for (size_t cut : {size_t(10), gz.size() / 2, gz.size() - 3})
        EXPECT_THROW(Gunzip(gz.substr(0, cut)), Exception) << cut;
    std::string bad = gz;
    bad[gz.size() - 6] ^= 0x55;  // CRC in the trailer
    EXPECT_THROW(Gunzip(bad), Exception);
    std::string badBlock = gz;
    badBlock[10] = static_cast<char>(0xFF);  // reserved block type
    EXPECT_THROW(Gunzip(badBlock), Exception);
}

TEST(GZip, DecompressionBombIsAnError) {
    const std::string bomb = Gzip(std::string(8 << 20, '\0'));
    EXPECT_LT(bomb.size(), 64u * 1024);
    EXPECT_THROW(Gunzip(bomb, 65536, 1 << 20), Exception);
    EXPECT_EQ(Gunzip(bomb, 65536).size(), size_t(8 << 20));  // under the default cap
}

TEST(GZip, RandomInputNeverCrashes) {
    std::mt19937 rng(1234);
    const std::string gz = Gzip(Sample(4000));
    for (int round = 0; round < 300; ++round) {
        std::string in = gz;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) in[rng() % in.size()] = static_cast<char>(rng());
        if (round % 3 == 0) in.resize(rng() % in.size());
        try {
            Gunzip(in, 1 + rng() % 2000, 1 << 20);
        } catch (const Exception&) {}
    }
}

TEST(GZip, CloseLeavesTheSourceAfterTheMember) {
    const std::string gz = Gzip("payload");
    TStringStream src(gz + "NEXT");
    {
        TGUnzipStream z(&src);
        char buf[64];
        EXPECT_EQ(z.Read(buf, 64), 7);
        EXPECT_EQ(z.Read(buf, 64), 0);
        z.Close();
    }
    EXPECT_EQ(src.Position(), static_cast<int64_t>(gz.size()));
}
