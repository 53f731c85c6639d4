/*
 * Checks the runtime's conversions, formatting, dates, streams, string lists, code pages, random
 * numbers and threads by calling them with fixed input and comparing exact results. The hashed
 * list is also compared with a plain scan over random edits, and its cost is judged by the ratio
 * of two timed runs rather than by a fixed limit. Two pieces of state belong to the whole process,
 * the ANSI code page and the main thread dispatcher, so the tests that change them set them again
 * before they end. The thread tests start suspended workers and read their results after WaitFor.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Random.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"
#include "tests/support/Deadline.h"

TEST(Conversions, StrToIntFollowsThePlatformRules) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Hexadecimal text may fill all 32 bits, so $FFFFFFFF is accepted and reads as -1, while
    // decimal 2147483648 is one past the range and is refused. Leading blanks are skipped, but a
    // trailing one makes "12 " fail.
    const Case cases[] = {
        {"0", true, 0},
        {"  42", true, 42},
        {"-17", true, -17},
        {"+5", true, 5},
        {"$FF", true, 255},
        {"0x1f", true, 31},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"", false, 0},
        {"12 ", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        // After a refusal v is not checked, so the test makes no promise about what a failed
        // conversion leaves there.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_THROW(StrToInt("x1z"), EConvertError);
    EXPECT_EQ(StrToIntDef("zz", -1), -1);
    EXPECT_EQ(StrToInt64("9000000000"), 9000000000LL);
}

TEST(Conversions, IntToHexPadsAndShowsNegativesAsTheirSixtyFourBits) {
    const struct {
        int64_t Value;
        int Digits;
        const char* Hex;
    } cases[] = {
        {0, 0, "0"},
        {0, 4, "0000"},
        {255, 1, "FF"},
        {255, 4, "00FF"},
        {0xABCDEF, 2, "ABCDEF"},
        {-1, 0, "FFFFFFFFFFFFFFFF"},
        {-16, 18, "00FFFFFFFFFFFFFFF0"},
        {INT64_MIN, 0, "8000000000000000"},
    };
    // Digits is a minimum and never cuts: 0xABCDEF with 2 keeps its six digits. A negative number
    // already has sixteen, so -16 with 18 gains two leading zeros.
    for (const auto& c : cases) EXPECT_EQ(IntToHex(c.Value, c.Digits), c.Hex) << c.Value;
}

TEST(Conversions, FloatsUseTheDecimalSeparator) {
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_EQ(FloatToStr(100), "100");
    EXPECT_EQ(FloatToStr(1e20), "1E+20");
    EXPECT_DOUBLE_EQ(StrToFloat(" 2.25 "), 2.25);
    EXPECT_THROW(StrToFloat("2,5"), EConvertError);
    EXPECT_EQ(FormatFloat("0.00", 1.0 / 3), "0.33");
    EXPECT_EQ(FormatFloat("0.00", 1048576.0 * 3 / 1048576), "3.00");
    EXPECT_EQ(FormatFloat("#,##0", 1234567), "1,234,567");
}

// Exact halves round away from zero, in FormatFloat and in Format's %f and
// %n alike; values just below a half (1.005 is 1.00499... in binary) round
// down, and a carry may add an integer digit.
TEST(Conversions, ExactHalvesRoundAwayFromZero) {
    struct Case {
        const char* pattern;
        double value;
        const char* expected;
    };
    // A negative value that rounds to zero loses its sign: -0.001 under "0.00" gives "0.00", not
    // "-0.00".
    const Case cases[] = {
        {"0.00", 0.125, "0.13"},  {"0.00", -0.125, "-0.13"},
        {"0.00", 0.375, "0.38"},  {"0.00", 1.005, "1.00"},
        {"0", 2.5, "3"},          {"0", 0.5, "1"},
        {"0.00", 9.995, "9.99"},  {"0.0", 9.96, "10.0"},
        {"0.00", 0.001, "0.00"},  {"#,##0.00", 1234.565, "1,234.57"},
        {"0.00", 0, "0.00"},      {"0.00", -0.001, "0.00"},
        {"0.000", 1e-7, "0.000"}, {"0.00", 123456789012.345, "123456789012.35"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatFloat(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;
    // With printf's ties to even, 0.125 would give 0.12 and 2.5 would give 2; here they must give
    // 0.13 and 3.
    EXPECT_EQ(Format("%.2f|%.1f|%.0f", {0.125, -0.25, 2.5}), "0.13|-0.3|3");
    EXPECT_EQ(Format("%.2n", {1234.565}), "1,234.57");
}

TEST(FormatTest, SpecifiersWidthsAndIndexes) {
    // A specifier ends at its type letter, so the digits after it are plain text: 4711 followed by
    // 6, a dash, then 5 followed by 2.
    EXPECT_EQ(Format("%d6-%d2", {4711, 5}), "47116-52");
    EXPECT_EQ(Format("%s=%s", {"a", std::string("b")}), "a=b");
    // An explicit index also moves the argument counter. After %0:s the next argument is number 1,
    // so the bare %s prints y again.
    EXPECT_EQ(Format("%1:s %0:s %s", {"x", "y"}), "y x y");
    EXPECT_EQ(Format("[%5d][%-5d][%.3d]", {42, 42, 7}), "[   42][42   ][007]");
    EXPECT_EQ(Format("%x %.4x", {255, 10}), "FF 000A");
    EXPECT_EQ(Format("%.2f %%", {3.14159}), "3.14 %");
    // The star takes its width from the argument list, so 4 is the width and 1 is the number
    // printed.
    EXPECT_EQ(Format("%*d", {4, 1}), "   1");
    EXPECT_THROW(Format("%d", {"text"}), EConvertError);
    EXPECT_THROW(Format("%s %s", {"one"}), EConvertError);
}

TEST(Dates, EncodeDecodeAndFormat) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526);
    // The last day of the month is the one most easily lost in a round trip. February covers leap
    // years (1600, 2000, 2024) and 1900, which is not one; the years before 1899 give negative day
    // numbers.
    for (int y : {1, 1600, 1899, 1900, 2000, 2024, 9999})
        for (int m : {1, 2, 12}) {
            int yy, mm, dd;
            DecodeDate(EncodeDate(y, m, DaysInAMonth(y, m)), yy, mm, dd);
            // Packing the three parts into one number, such as 20240229, compares them at once and
            // shows the whole date on failure.
            EXPECT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + DaysInAMonth(y, m));
        }
    const TDateTime dt = EncodeDate(2026, 12, 13) + EncodeTime(7, 5, 9, 45);
    EXPECT_EQ(FormatDateTime("dd-mm-yyyy hh:nn:ss.zzz", dt), "13-12-2026 07:05:09.045");
    // The slash stands for the date separator and comes out as a dash. The letters mm mean minutes
    // when they follow an hour, but the month elsewhere.
    EXPECT_EQ(FormatDateTime("yyyy/m/d h:mm", dt), "2026-12-13 7:05");
    EXPECT_EQ(FormatDateTime("ddd mmm 'at' hh", dt), "Sun Dec at 07");
    // The am/pm mark turns h into a twelve-hour clock, so 15:01 prints as 3:01.
    EXPECT_EQ(FormatDateTime("h:nn am/pm", EncodeTime(15, 1, 0, 0)), "3:01 pm");
    EXPECT_EQ(DateTimeToStr(dt - EncodeTime(0, 0, 0, 45)), "13-12-2026 07:05:09");
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1);
    EXPECT_DOUBLE_EQ(StrToDateTime("13-12-2026 07:05:09"),
                     EncodeDate(2026, 12, 13) + EncodeTime(7, 5, 9, 0));
    EXPECT_THROW(StrToDate("31-02-2026"), EConvertError);
    // A Unix time becomes a fraction of a day in a double, so the way back has to round to the
    // second; truncation could come out one second short.
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
}

TEST(Text, CaseAndCopyHelpers) {
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    EXPECT_TRUE(SameText("Program_Info", "PROGRAM_INFO"));
    EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
    // Positions count from 1. A start of 0 is taken as 1 without shortening the count, so two
    // characters still come back.
    EXPECT_EQ(Copy("abc", 0, 2), "ab");
    EXPECT_EQ(Copy("abc", 5, 2), "");
    EXPECT_EQ(Pos("cd", "abcdcd"), 3);
    EXPECT_EQ(Pos("cd", "abcdcd", 4), 5);
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", rfReplaceAll | rfIgnoreCase), "a-b-c");
    EXPECT_EQ(StringReplace("aXbxc", "x", "-", 0), "aXb-c");
    // The dot belongs to a directory name, so the file has no extension.
    EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
    EXPECT_EQ(ChangeFileExt("/x/y.dat", ".bak"), "/x/y.bak");
}

TEST(Streams, MemoryFileAndStringStreams) {
    Classes::TMemoryStream m;
    m.WriteString("hello");
    EXPECT_EQ(m.Size(), 5);
    m.SetPosition(1);
    char buf[8] = {};
    // Four bytes remain after position 1, so Read returns 4 instead of the 10 asked for.
    // ReadBuffer below treats the same kind of shortage as an error.
    EXPECT_EQ(m.Read(buf, 10), 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
    EXPECT_EQ(m.Seek(-2, soEnd), 3);

    // The process id keeps test processes that run at the same time from sharing one file.
    const std::string path = GetTempDir() + "mv_rtl_stream_" + std::to_string(::getpid());
    {
        TFileStream f(path, fmCreate);
        // A count of 0 copies the whole source from its start: m stands at 3 here, yet the file
        // ends up with all five bytes.
        f.CopyFrom(m, 0);
    }
    TFileStream f(path, fmOpenRead);
    EXPECT_EQ(f.Size(), 5);
    EXPECT_EQ(f.ReadRest(), "hello");
    DeleteFile(path);
    EXPECT_THROW(TFileStream(path, fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);

    TStringStream s("abc");
    s.Seek(0, soEnd);
    s.WriteString("d");
    EXPECT_EQ(s.DataString(), "abcd");
}

TEST(StringLists, TextCommaTextAndValues) {
    TStringList l;
    l.SetText("a=1\r\nb=2\nc\rd=4\r\n");
    // CR LF, a lone LF and a lone CR each end a line, and the final break adds no empty one, which
    // makes four lines. Text() writes them all back with CR LF.
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l.Values("D"), "4");
    EXPECT_EQ(l.Names(2), "");
    EXPECT_EQ(l.Text(), "a=1\r\nb=2\r\nc\r\nd=4\r\n");
    l.SetText(std::string("x\0y", 3));
    EXPECT_EQ(l.Count(), 1);
    // The blank after the first comma is skipped, a doubled quote stands for one quote, and both
    // the empty field and the trailing comma yield an empty item, hence six.
    l.SetCommaText("one, \"two three\",\"q\"\"uote\",,last,");
    ASSERT_EQ(l.Count(), 6);
    EXPECT_EQ(l.Get(1), "two three");
    EXPECT_EQ(l.Get(2), "q\"uote");
    EXPECT_EQ(l.Get(5), "");
    EXPECT_EQ(l.CommaText(), "one,\"two three\",\"q\"\"uote\",,last,");
    TStringList s;
    s.SetSorted(true);
    // Order and equality ignore case in a sorted list, so the second "apple" is dropped as a
    // duplicate of "Apple".
    for (const char* w : {"pear", "Apple", "fig", "apple"}) s.Add(w);
    EXPECT_EQ(s.CommaText(), "Apple,fig,pear");
}

TEST(StringLists, HashedLookupsFindTheLaterLineAndFollowEveryChange) {
    THashedStringList h;
    h.Add("Name=1");
    h.Add("other=2");
    h.Add("NAME=3");
    h.Add("raw line");
    EXPECT_EQ(h.IndexOfName("name"), 2);
    EXPECT_EQ(h.IndexOf("RAW LINE"), 3);
    EXPECT_EQ(h.IndexOfName("raw line"), -1);

    // Random edits checked against a plain scan that prefers the later line.
    std::mt19937 rng(7);
    // The test for '=' keeps lines without a name out of the scan, as IndexOfName must.
    auto expectedName = [&](const std::string& name) {
        int found = -1;
        for (int i = 0; i < h.Count(); ++i)
            if (SameText(h.Names(i), name) && h.Get(i).find('=') != std::string::npos) found = i;
        return found;
    };
    for (int step = 0; step < 3000; ++step) {
        // Twenty names in two spellings make duplicates frequent, which is where a stale index
        // entry would show.
        const std::string name = "k" + std::to_string(rng() % 20);
        const std::string line = (rng() % 2 ? name : UpperCase(name)) + "=" + std::to_string(step);
        switch (rng() % 5) {
            case 0:
                h.Add(line);
                break;
            case 1:
                if (h.Count()) h.Put(static_cast<int>(rng() % h.Count()), line);
                break;
            case 2:
                if (h.Count()) h.Delete(static_cast<int>(rng() % h.Count()));
                break;
            case 3:
                // The extra 1 allows insertion at the very end and keeps the modulus above zero
                // for an empty list; Put and Delete need the Count() check instead.
                h.Insert(static_cast<int>(rng() % (h.Count() + 1)), line);
                break;
            default:
                if (h.Count()) h.Delete(h.Count() - 1);
                break;
        }
        const std::string probe = "K" + std::to_string(rng() % 20);
        ASSERT_EQ(h.IndexOfName(probe), expectedName(probe)) << "step " << step;
        // Whole lines too, on the same edits (the two indexes are made and
        // kept apart).
        if (step % 7 == 0 && h.Count()) {
            const std::string whole = UpperCase(h.Get(static_cast<int>(rng() % h.Count())));
            int later = -1;
            for (int i = 0; i < h.Count(); ++i)
                if (SameText(h.Get(i), whole)) later = i;
            ASSERT_EQ(h.IndexOf(whole), later) << "step " << step;
        }
    }
}

// Indexing and looking up lines costs the same whether the names repeat or
// not: a list of one name repeated must not turn into one long probe run.
TEST(StringLists, HashedIndexIsLinearWhateverTheNames) {
    constexpr int kLines = 100000;
    auto load = [](bool equalNames) {
        THashedStringList h;
        for (int i = 0; i < kLines; ++i)
            h.Add((equalNames ? std::string("a") : "a" + std::to_string(i)) + "=b");
        // The first look-up builds the index; then lines go from the end, as a
        // reader that removes every copy of a name does.
        int hits = 0;
        for (int i = 0; i < 1000; ++i) {
            // Both kinds of list must answer with the last line: 99999 first, then 99998 once that
            // line is deleted, and so on.
            const int at = h.IndexOfName(equalNames ? "A" : "a" + std::to_string(kLines - 1 - i));
            EXPECT_EQ(at, kLines - 1 - i);
            if (at >= 0) {
                h.Delete(at);
                ++hits;
            }
        }
        EXPECT_EQ(hits, 1000);
        EXPECT_EQ(h.IndexOf("a=b"), equalNames ? kLines - 1001 : -1);
    };
    const double distinct = testsupport::CpuSecondsOf([&] { load(false); });
    const double equal = testsupport::CpuSecondsOf([&] { load(true); });
    // Same order of work; quadratic probing took minutes here.
    EXPECT_LT(equal, distinct * 10) << "equal " << equal << " s, distinct " << distinct << " s";
}

// Whole lines are filed by their name and the ends of their value: lines
// that share all of that and differ only inside a long value are still told
// apart, and a huge value costs an index no more than a short one.
TEST(StringLists, LongValuesAreFiledByNameAndEnds) {
    // With 300 characters on either side, the differing letter lies far from both ends of the
    // value.
    const std::string head(300, 'h'), tail(300, 't');
    THashedStringList h;
    h.Add("v=" + head + "x" + tail);
    h.Add("w=short");
    h.Add("v=" + head + "y" + tail);
    h.Add(head + "x" + tail);  // a line without a name
    h.Add("V=" + UpperCase(head) + "X" + tail);
    EXPECT_EQ(h.IndexOf("v=" + head + "y" + tail), 2);
    EXPECT_EQ(h.IndexOf("v=" + head + "x" + tail), 4);  // the later of two equal lines
    EXPECT_EQ(h.IndexOf(head + "X" + tail), 3);
    EXPECT_EQ(h.IndexOf("v=" + head + "z" + tail), -1);
    EXPECT_EQ(h.IndexOfName("v"), 4);
    h.Delete(4);
    EXPECT_EQ(h.IndexOf("v=" + head + "x" + tail), 0);
    h.Put(0, "v=" + head + "q" + tail);
    EXPECT_EQ(h.IndexOf("v=" + head + "x" + tail), -1);
    EXPECT_EQ(h.IndexOf("v=" + head + "q" + tail), 0);

    // Each rebuild files ten thousand short lines besides the long one: it
    // costs the same whether that one holds ten bytes or 16 MB (hashing the
    // whole 16 MB line on each rebuild took over a second here).
    auto rebuilds = [](size_t valueBytes) {
        THashedStringList l;
        l.Add("a=1");
        l.Add("big=" + std::string(valueBytes, 'v'));
        for (int i = 0; i < 10000; ++i) l.Add("k" + std::to_string(i) + "=x");
        // Building the list stays outside the measurement; the swaps and look-ups alone are timed.
        return testsupport::CpuSecondsOf([&] {
            for (int i = 0; i < 100; ++i) {
                l.Exchange(0, 1);  // reordering drops the indexes
                // The first swap puts "big" at 0 and the next puts it back at 1, so the expected
                // position follows the parity of i.
                EXPECT_EQ(l.IndexOfName("BIG"), i % 2 == 0 ? 0 : 1);
                EXPECT_EQ(l.IndexOf("a=1"), i % 2 == 0 ? 1 : 0);
            }
        });
    };
    const double small = rebuilds(10);
    const double huge = rebuilds(16 << 20);
    EXPECT_LT(huge, small * 4) << "huge " << huge << " s, small " << small << " s";
}

TEST(CodePages, AnsiCodePageFollowsTheLanguage) {
    SetACPForLanguage("en_US");
    EXPECT_EQ(GetACP(), 1252);
    EXPECT_EQ(MultiByteToWide("\x80"), u"\u20AC");
    // The Cyrillic letter has no place in code page 1252 and becomes a question mark; in 1251 it
    // is the byte C6.
    EXPECT_EQ(WideToMultiByte(u"\u20AC\u0416"), "\x80?");
    SetACPForLanguage("ru_RU.UTF-8");
    EXPECT_EQ(GetACP(), 1251);
    EXPECT_EQ(WideToMultiByte(u"\u0416"), "\xC6");
    EXPECT_EQ(ConvertCodePage("\xC6", 1251, CP_UTF8), "\xD0\x96");
    SetACP(1252);
}

TEST(RandomTest, StaysInRangeAcrossThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                const int r = Random(999999);
                // The bound is exclusive, so 999998 is the largest value allowed. Workers count
                // misses in an atomic, and the check is made after the joins.
                if (r < 0 || r > 999998) ++bad;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Random(0), 0);
}

namespace {
class CountingThread : public TThread {
public:
    CountingThread() : TThread(true) {}
    // The worker uses loops and the overridden Execute, so it has to be stopped and joined here,
    // before the derived part of the object is gone.
    ~CountingThread() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> loops{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            ++loops;
            // For loops to reach 3, two of these calls must return while the main thread does
            // nothing but sleep.
            Synchronize([] {});
            Sleep(1);
        }
        SetReturnValue(7);
    }
};
}  // namespace

TEST(Threads, StartTerminateWaitFor) {
    CountingThread t;
    t.Start();
    while (t.loops.load() < 3) Sleep(1);
    t.Terminate();
    EXPECT_EQ(t.WaitFor(), 7);
    EXPECT_TRUE(t.Finished());

    // The event starts unset, so the first wait times out. A successful wait consumes the signal,
    // which is why the last wait fails.
    TEvent e(false, false);
    EXPECT_FALSE(e.WaitFor(10));
    std::thread setter([&] { e.SetEvent(); });
    EXPECT_TRUE(e.WaitFor(2000));
    setter.join();
    EXPECT_FALSE(e.WaitFor(0));
}

namespace {
class SyncingThread : public TThread {
public:
    SyncingThread() : TThread(true) {}
    // Execute ends by itself after four synchronised calls, so waiting is enough and no Terminate
    // is needed.
    ~SyncingThread() override { WaitFor(); }
    std::vector<std::thread::id> ranOn;
    std::string caught;

protected:
    void Execute() override {
        for (int i = 0; i < 3; ++i)
            Synchronize([this] { ranOn.push_back(std::this_thread::get_id()); });
        try {
            // An exception thrown in a synchronised call travels back and is raised from
            // Synchronize on the worker, where it can be caught.
            Synchronize([] { throw Exception("from the main thread"); });
        } catch (const Exception& e) {
            caught = e.Message();
        }
    }
};
}  // namespace

// With a queued dispatcher and no event loop, only WaitFor can serve the
// worker's synchronised calls; without that the two threads wait for each
// other for ever.
TEST(Threads, WaitForOnTheMainThreadRunsQueuedSynchronisedCalls) {
    std::atomic<int> wakes{0};
    SetMainThreadDispatcher(MakeQueuedDispatcher([&] { ++wakes; }));
    {
        // The inner scope destroys the worker while the dispatcher is still installed.
        SyncingThread t;
        bool terminated = false;
        t.OnTerminate = [&](TThread*) { terminated = IsMainThread(); };
        t.Start();
        t.WaitFor();
        ASSERT_EQ(t.ranOn.size(), 3u);
        for (auto id : t.ranOn) EXPECT_EQ(id, std::this_thread::get_id());
        EXPECT_EQ(t.caught, "from the main thread");
        EXPECT_TRUE(terminated);
        // Three recorded calls, the one that throws and the OnTerminate handler make five wakes.
        EXPECT_EQ(wakes.load(), 5);
    }
    // Off the main thread CheckSynchronize runs nothing.
    bool ran = true;
    std::thread other([&] { ran = CheckSynchronize(0); });
    other.join();
    EXPECT_FALSE(ran);
    // The dispatcher's callback refers to the local wakes, so it must be removed before this
    // function returns.
    SetMainThreadDispatcher(nullptr);
}
