/*
 * Checks a growable in-memory stream and its length-prefixed block helpers by comparing counts,
 * positions and bytes after short sequences of calls. The three constructor numbers act as initial
 * capacity, maximum (negative for no limit) and growth step. Within a test the calls build on one
 * another, since reads, writes and seeks share one position. The block tests use string streams as
 * the other end, so the exact bytes can be compared.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <string>

#include "base/unitMemoryStream.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Copies from the start of the buffer whatever the position is; the explicit length keeps embedded
// zero bytes.
std::string Bytes(TMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

}  // namespace

// Steps of 4 give 4, 8, 12, so the maximum of 10 falls between steps and must still be usable in
// full.
TEST(MemoryStream, WriteIsCutAtTheMaximumAndLoadReportsTheShortfall) {
    TMemoryStream s(0, 10, 4);
    const char twelve[] = "0123456789AB";
    EXPECT_EQ(s.Write(twelve, 12), 10);
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(Bytes(s), "0123456789");

    TStringStream src(std::string(twelve, 12));
    TMemoryStream t(0, 10, 4);
    try {
        t.LoadFromStream(&src);
        FAIL() << "expected an insufficient-memory error";
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Insufficient memory. 12 bytes needed. Only 10 bytes available");
    }
    // The error comes after the copy: the bytes that fitted stay in the stream.
    EXPECT_EQ(Bytes(t), "0123456789");
}

TEST(MemoryStream, CapacityGrowsInStepsFromTheInitialCapacity) {
    TMemoryStream fixed(8, -1, 0);  // no growth step: never past the initial capacity
    EXPECT_EQ(fixed.Write("0123456789", 10), 8);

    TMemoryStream s(3, -1, 4);
    EXPECT_EQ(s.Capacity(), 3);
    s.Write("abcd", 4);  // 3 + one step
    EXPECT_EQ(s.Capacity(), 7);
    // From 7, the steps give 11, 15 and 19; 19 is the first that holds 16 bytes.
    s.SetSize(16);  // 3 + 4 steps = 19
    EXPECT_EQ(s.Capacity(), 19);
    EXPECT_EQ(s.Size(), 16);
    // The 12 bytes that SetSize added after "abcd" must read as zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()) + 4, 12),
              std::string(12, '\0'));

    TMemoryStream neg(-5, -7, -1);
    EXPECT_EQ(neg.Capacity(), 0);
    EXPECT_EQ(neg.MaxCapacity(), -1);
    EXPECT_EQ(neg.Write("x", 1), 0);
}

TEST(MemoryStream, SeekClampsAndCountsBackFromTheEnd) {
    TMemoryStream s(0, -1, 16);
    s.Write("0123456789", 10);
    struct Case {
        int64_t offset;
        TSeekOrigin origin;
        int64_t expected;
    };
    // An offset from soEnd is subtracted: 10 - 3 = 7, while 10 + 3 is clamped to 10. Row order
    // matters, as the soCurrent rows start where the row before them stopped: 4 - 10 clamps to 0,
    // then 0 + 2 = 2.
    const Case cases[] = {
        {3, soEnd, 7},       {-3, soEnd, 10},     {20, soBeginning, 10}, {-1, soBeginning, 0},
        {4, soBeginning, 4}, {-10, soCurrent, 0}, {2, soCurrent, 2},
    };
    s.SetPosition(0);
    for (const Case& c : cases)
        EXPECT_EQ(s.Seek(c.offset, c.origin), c.expected) << c.offset << "/" << c.origin;
}

TEST(MemoryStream, SizeClearReadAndString) {
    TMemoryStream s(0, -1, 8);
    s.Write("hello world", 11);
    s.SetSize(5);  // position pulled back
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.GetAsString(), "hello");
    char buf[8];
    s.SetPosition(3);
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(s.Read(buf, 8), 0);
    EXPECT_EQ(s.Read(buf, -1), 0);
    const int64_t cap = s.Capacity();
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Capacity(), cap);
    // Writing past the end after a seek leaves no hole in the count.
    s.Write("ab", 2);
    EXPECT_EQ(s.GetAsString(), "ab");
}

TEST(MemoryStream, SizePrefixedBlocks) {
    TMemoryStream mem(0, -1, 16);
    mem.Write("abc", 3);
    TStringStream out;
    WriteMemStreamWithSize(&out, &mem);
    EXPECT_EQ(out.DataString(), std::string("\x03\x00\x00\x00"
                                            "abc",
                                            7));
    EXPECT_EQ(mem.Size(), 0);

    TMemoryStream empty(0, -1, 16);
    TStringStream out2;
    WriteMemStreamWithSize(&out2, &empty);
    EXPECT_EQ(out2.DataString(), std::string(4, '\0'));

    // The trailing "rest" shows that reading stops after 4 count bytes and 3 data bytes.
    TStringStream in(out.DataString() + "rest");
    TMemoryStream back(0, -1, 16);
    ReadMemStreamWithSize(&in, &back);
    EXPECT_EQ(back.Position(), 0);
    EXPECT_EQ(back.GetAsString(), "abc");
    EXPECT_EQ(in.Position(), 7);

    // A negative count reads as an empty block.
    TStringStream neg(std::string("\xFF\xFF\xFF\xFF", 4));
    // The target still holds "abc" here, so size 0 proves that old content is dropped.
    ReadMemStreamWithSize(&neg, &back);
    EXPECT_EQ(back.Size(), 0);
}

TEST(MemoryStream, SizePrefixedBlockThatEndsEarlyIsAReadError) {
    const std::string cases[] = {
        std::string("\x03\x00", 2),  // inside the count
        std::string("\x05\x00\x00\x00"
                    "ab",
                    6),  // inside the bytes
        std::string("\xFF\xFF\xFF\x7F"
                    "ab",
                    6),  // a huge count over a short input
    };
    for (const std::string& c : cases) {
        TStringStream in(c);
        TMemoryStream mem(0, -1, 16);
        EXPECT_THROW(ReadMemStreamWithSize(&in, &mem), EReadError);
        // The last case announces 2147483647 bytes; the buffer must not grow to match a count the
        // input can't fill.
        EXPECT_LT(mem.Capacity(), 1 << 20);
    }
}

TEST(MemoryStream, SaveToFileWritesTheContent) {
    const std::string path = GetTempDir() + "mv_memstream_" + std::to_string(::getpid()) + ".bin";
    TMemoryStream s(0, -1, 4);
    // Six bytes with a zero inside, in a buffer that grows by 4: the file must follow the size,
    // not the capacity or a terminator.
    s.Write("data\0x", 6);
    s.SaveToFile(path);
    EXPECT_EQ(LoadFileToString(path), std::string("data\0x", 6));
    DeleteFile(path);
}
