/*
 * Checks option lists of "name=value" lines, the multi-section container that holds them, the
 * binary item list and the helpers for escaping, hashing and count fields. Most expectations are
 * exact bytes or exact stored lines, so a change of any written format shows up here even when
 * reading and writing still agree with each other. SaveText and LoadText carry section lists
 * through in-memory streams, and TTextItem with TTextList stand in for real items of the binary
 * list. Generated UINs draw on one counter shared by the whole process, so the UIN tests compare
 * draws with each other and assume no starting value. Registry tests run on a fixture that
 * redirects the configuration folder.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/unitOptionsList.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempFolder.h"

using namespace std::string_literals;

namespace {

// The counter part of a generated UIN: R "6-" counter "2".
int UINCounter(const std::string& uin) {
    // The length drops both the dash and the closing "2": "471166-522" has its dash at 6 and size
    // 10, so two characters from position 7 give 52.
    const size_t dash = uin.find('-');
    return std::stoi(uin.substr(dash + 1, uin.size() - dash - 2));
}

// One list is created per pass, and the numbers in their UINs must follow each other.
TEST(OptionsUIN, FormatAndCounterSequence) {
    std::vector<int> counters;
    // 101 lists give 100 steps between neighbours, so the wrap from 99 to 0 is crossed exactly
    // once wherever the shared counter stands at the start.
    for (int i = 0; i < 101; ++i) {
        TOptionsList list;
        const std::string& uin = list.UIN();
        // The shortest form has five characters: one digit, "6", "-", one counter digit and "2".
        ASSERT_GE(uin.size(), 5u);
        const size_t dash = uin.find('-');
        ASSERT_NE(dash, std::string::npos) << uin;
        EXPECT_EQ(uin[dash - 1], '6') << uin;
        EXPECT_EQ(uin.back(), '2') << uin;
        // Stops one short of the dash so that the fixed "6" is not taken as part of the number:
        // "471166-522" leaves "47116".
        const std::string r = uin.substr(0, dash - 1);
        EXPECT_EQ(r.find_first_not_of("0123456789"), std::string::npos) << uin;
        EXPECT_LE(std::stol(r), 999998) << uin;
        EXPECT_EQ(list.UINHash, HashUIN(uin));
        counters.push_back(UINCounter(uin));
    }
    // Advanced by one for each list, 0 after 99.
    for (size_t i = 1; i < counters.size(); ++i)
        EXPECT_EQ(counters[i], counters[i - 1] == 99 ? 0 : counters[i - 1] + 1);
}

// The 800 draws are consecutive counter values, so they form eight full cycles from any starting
// point. This holds only while no other code creates lists during the test.
TEST(OptionsUIN, CounterIsSafeAcrossThreads) {
    // 8 threads x 100 lists: with a race-free counter every value 0..99 is drawn
    // exactly 8 times.
    std::vector<std::vector<int>> drawn(8);
    // drawn has its final size before the first thread starts, so the captured references stay
    // valid, and each thread writes only to its own vector, which needs no lock.
    std::vector<std::thread> threads;
    for (auto& d : drawn)
        threads.emplace_back([&d] {
            // The temporary list lives until the end of the full expression, so the reference from
            // UIN() is still good while UINCounter reads it.
            for (int i = 0; i < 100; ++i) d.push_back(UINCounter(TOptionsList().UIN()));
        });
    // The vectors may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    std::map<int, int> histogram;
    for (auto& d : drawn)
        for (int c : d) ++histogram[c];
    // A value that was never drawn has no entry in the map, so the loop below could not notice it;
    // the size check does.
    ASSERT_EQ(histogram.size(), 100u);
    for (auto& [c, n] : histogram) EXPECT_EQ(n, 8) << "counter " << c;
}

TEST(OptionsEscaping, EncodeIsByteExact) {
    // Each pair is checked in both directions. "%" itself has to be escaped, or a value that holds
    // "%41" would come back as "A". The s suffix keeps the leading zero byte, which would
    // otherwise end the literal.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain text = ok", "plain text = ok"},
        {"a\r\nb", "a%0D%0Ab"},
        {"\xC8", "%C8"},
        {"100%", "100%25"},
        {"\x7F~", "\x7F~"},
        {"\0x"s, "%00x"},
        {"\xD0\x96", "%D0%96"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeOptionValue(c.in), c.out);
        EXPECT_EQ(DecodeOptionValue(c.out), c.in);
    }
}

TEST(OptionsEscaping, DecodeKeepsMalformedEscapes) {
    // An escape is "%" with two hex digits in upper case, and anything else stays as it is.
    // Decoding goes on right after a "%" that starts no escape: in "x%%41" the first "%" is
    // literal and "%41" becomes "A". The result is not decoded again, so "%4%41" ends as "%4A". In
    // the quoted form the outer signs go, a doubled "%" becomes one, and the NULL token stands for
    // a zero byte.
    const struct {
        std::string in, out;
    } cases[] = {
        {"%41", "A"},
        {"%4a", "%4a"},
        {"%G1", "%G1"},
        {"ab%4", "ab%4"},
        {"ab%", "ab%"},
        {"%4%41", "%4A"},
        {"x%%41", "x%A"},
        // Legacy values quoted between "%".
        {"%", ""},
        {"%%", ""},
        {"%a%%b%", "a%b"},
        {"%x%41y%", "xAy"},
        {"%a=>\x01NULL\x01<=b%", "a\0b"s},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeOptionValue(c.in), c.out) << c.in;
}

TEST(OptionsList, ItemsIntsAndBool) {
    TOptionsList o;
    o.SetItems("Name", "value\r\n\xC8%");
    ASSERT_EQ(o.Count(), 1);
    // Get returns the stored line, still escaped, while Items below decodes the value and ignores
    // the case of the name.
    EXPECT_EQ(o.Get(0), "Name=value%0D%0A%C8%25");
    EXPECT_EQ(o.Items("NAME"), "value\r\n\xC8%");
    o.SetItems("name", "other");  // rewritten in place, spelled as the caller gives it
    ASSERT_EQ(o.Count(), 1);
    EXPECT_EQ(o.Get(0), "name=other");

    o.SetItems("x", "5");
    EXPECT_EQ(o.Ints("x"), 5);
    // Setting an empty value removes the line, so an empty option and a missing one look the same
    // to a reader.
    o.SetItems("x", "");
    EXPECT_EQ(o.IndexOfName("x"), -1);
    EXPECT_EQ(o.Items("x"), "");
    // A missing name gives -1, which a caller cannot tell from a stored -1. Text that is present
    // but not a number throws instead.
    EXPECT_EQ(o.Ints("x"), -1);
    o.SetItems("n", "12a");
    EXPECT_THROW(o.Ints("n"), EConvertError);
    o.SetInts("n", -7);
    EXPECT_EQ(o.Items("n"), "-7");

    o.SetBool("b", true);
    EXPECT_EQ(o.Items("b"), "TRUE");
    EXPECT_TRUE(o.Bool("b"));
    // Only the exact text "TRUE" counts as true; the case of a value matters although the case of
    // a name does not.
    o.SetItems("b", "True");
    EXPECT_FALSE(o.Bool("b"));
    o.SetBool("b", false);
    EXPECT_EQ(o.Items("b"), "FALSE");

    std::string s;
    int32_t i = 0;
    // Starts as the opposite of the stored value, so the check fails if GetValBool leaves the
    // variable alone.
    bool b = true;
    o.SetValStr("s", "v");
    o.GetValStr("s", s);
    o.GetValInt("n", i);
    o.GetValBool("b", b);
    EXPECT_EQ(s, "v");
    EXPECT_EQ(i, -7);
    EXPECT_FALSE(b);
}

TEST(OptionsList, DuplicatesHashedAndLinear) {
    // AddValue and Add append without looking for an existing name, which is how one list comes to
    // hold "k" twice; SetItems would rewrite the first line.
    TOptionsList o;
    o.AddValue("k", "first");
    o.Add("raw line");
    o.AddValue("K", "second");
    EXPECT_EQ(o.Count(), 3);
    EXPECT_EQ(o.Items("k"), "second");  // hashed: the later line
    o.LinearSearch = true;
    EXPECT_EQ(o.Items("k"), "first");  // scan: the earlier line
    EXPECT_EQ(o.IndexOf("RAW LINE"), 1);
    EXPECT_EQ(o.IndexOfName("raw line"), -1);  // a line without "=" has no name
    o.SetItems("k", "new");
    EXPECT_EQ(o.Get(0), "k=new");
    EXPECT_EQ(o.Get(2), "K=second");
}

TEST(OptionsList, ByIndexSortAndAssign) {
    TOptionsList o;
    o.AddValue("a", "1");
    o.Add("%41raw");
    o.AddValue("a", "2");
    EXPECT_EQ(o.GetItemByIndex(1), "%41raw");
    EXPECT_EQ(o.GetValueByIndex(0), "2");  // the line the name look-up finds
    // A line without "=" has no name to look up, so the whole line is its value and gets decoded.
    EXPECT_EQ(o.GetValueByIndex(1), "Araw");
    // For a line without a name the whole line is replaced by the escaped value.
    o.SetValueByIndex(1, "x\n");
    EXPECT_EQ(o.Get(1), "x%0A");
    o.SetValueByIndex(0, "3");
    EXPECT_EQ(o.Get(2), "a=3");

    TOptionsList s;
    s.SetItems("c", "10");
    s.SetItems("a", "-1");
    s.SetItems("b", "2");
    s.SetItems("d", "2");
    s.SortByIntValues();
    // The order is numeric, since as text "10" would come before "2". The two lines with value 2
    // keep their earlier order.
    EXPECT_EQ(s.Text(), "a=-1\r\nb=2\r\nd=2\r\nc=10\r\n");
    s.SetItems("e", "zz");
    const std::string before = s.Text();
    // All values have to convert before the first line moves, or a failure halfway would leave the
    // list partly sorted.
    EXPECT_THROW(s.SortByIntValues(), EConvertError);
    EXPECT_EQ(s.Text(), before);  // nothing moved

    TOptionsList src;
    src.SetIndex(4);
    src.SetItems("k", "v");
    TOptionsList dst;
    // Assign takes over the UIN, the index and the lines. LinearSearch stays as the target had it,
    // and UINHash ends as 0 and not as the hash of the copied UIN.
    dst.LinearSearch = true;
    dst.Assign(src);
    EXPECT_EQ(dst.UIN(), src.UIN());
    EXPECT_EQ(dst.Index(), 4);
    EXPECT_EQ(dst.UINHash, 0u);
    EXPECT_TRUE(dst.LinearSearch);
    EXPECT_EQ(dst.Items("k"), "v");
}

TEST(OptionsList, PlainStreamAndFile) {
    TOptionsList o;
    o.SetItems("a", "1");
    o.SetItems("b", "x\ry");
    TStringStream out;
    o.SaveToStream(out);
    EXPECT_EQ(out.DataString(), "a=1\r\nb=x%0Dy\r\n");

    // CR, LF and CR LF each end a line, and the last line needs no ending. The CR LF pair right
    // after "r=3" leaves one empty line, which this plain reader keeps, so five lines come out.
    TStringStream in("p=1\rq=2\nr=3\r\n\r\nlast");
    o.LoadFromStream(in);
    EXPECT_EQ(o.Count(), 5);
    EXPECT_EQ(o.Get(3), "");
    EXPECT_EQ(o.Get(4), "last");
    // Loading replaces the former content, so "b" is gone.
    EXPECT_EQ(o.Items("b"), "");
}

// ---- TMultiOptions ---------------------------------------------------------

std::string SaveText(TMultiOptions& mo) {
    // Works in memory, so the caller can compare the exact bytes that would reach a file.
    TStringStream s;
    mo.SaveToStream(s);
    return s.DataString();
}

void LoadText(TMultiOptions& mo, const std::string& text) {
    TStringStream s(text);
    mo.LoadFromStream(s);
}

TEST(MultiOptions, TextStreamIsByteExact) {
    TMultiOptions mo;
    EXPECT_EQ(SaveText(mo), "");
    TOptionsList* g = mo.AddItem2("General");
    g->SetItems("Command", "11");
    g->SetItems("Text", "a\r\nb");
    mo.AddItem2("Empty");
    EXPECT_EQ(g->ParentList(), &mo);
    // Each section is its header, its lines and one empty line, and a section without lines still
    // gets its header. The reader does not count the closing empty line as content, as the zero
    // count of "Empty" shows below.
    EXPECT_EQ(SaveText(mo), "[General]\r\nCommand=11\r\nText=a%0D%0Ab\r\n\r\n[Empty]\r\n\r\n");

    TMultiOptions back;
    LoadText(back, SaveText(mo));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items(0)->UIN(), "General");
    EXPECT_EQ(back.Items(0)->Items("Text"), "a\r\nb");
    EXPECT_EQ(back.Items(1)->UIN(), "Empty");
    EXPECT_EQ(back.Items(1)->Count(), 0);
    EXPECT_EQ(back.Items(1)->Index(), 1);
}

TEST(MultiOptions, LoadEdgeCases) {
    TMultiOptions mo;
    // "lost=1" comes before any header and belongs to no section, so it is dropped. The second
    // "[A]" restarts that section: a=1 and b=2 go and c=3 takes their place. The s suffix carries
    // the text past its embedded zero byte.
    LoadText(mo,
             "lost=1\r\n[A]\r\na=1\r\n\r\n\r\nb=2\n[B]\rx=1\r\n[A]\r\nc=3\r\n"
             " [C]\r\n[D] \r\n[]\r\n[E]\r\ne=1\0after=1\r\n"s);
    ASSERT_EQ(mo.Count(), 4);
    EXPECT_EQ(mo.Items(0)->UIN(), "A");  // the repeated header keeps the first place
    // Headers with blanks around them are ordinary lines of the current section.
    EXPECT_EQ(mo.Items(0)->Text(), "c=3\r\n [C]\r\n[D] \r\n");
    EXPECT_EQ(mo.Items(1)->UIN(), "B");
    EXPECT_EQ(mo.Items(1)->Text(), "x=1\r\n");
    EXPECT_EQ(mo.Items(2)->UIN(), "");  // "[]" is a header with an empty UIN
    EXPECT_EQ(mo.Items(3)->UIN(), "E");
    EXPECT_EQ(mo.Items(3)->Text(), "e=1\r\n");  // the text ends at byte 0
}

// A line the reader would give back as other lines, another section or the
// end of the text is left out; everything around it survives.
TEST(MultiOptions, LinesThatWouldNotReadBackAreLeftOut) {
    // Add stores a line unescaped, so these reach the writer as they stand. The last two start
    // with "[" and end with "]", which the reader would take for headers.
    const std::string bad[] = {"ASP/Member\0x=1"s, "Member\r\nVelocast/Product_UIN=APP-INJECTED",
                               "Member\n[Side]=x", "Member\rx=1",
                               "[Velocast]",       "[a]=[b]"};
    for (const std::string& line : bad) {
        TMultiOptions mo;
        // The bad line sits between two good ones and a second section follows, so lost neighbours
        // and shifted sections are both noticed.
        TOptionsList* product = mo.AddItem2("Product");
        product->Add("Program_Info/Program_Name=Notes");
        product->Add(line);
        product->Add("Velocast/Product_UIN=APP-1");
        mo.AddItem2("Side")->Add("Site=kept");
        TMultiOptions back;
        LoadText(back, SaveText(mo));
        ASSERT_EQ(back.Count(), 2) << line;
        EXPECT_EQ(back.Items(0)->Text(),
                  "Program_Info/Program_Name=Notes\r\nVelocast/Product_UIN=APP-1\r\n")
            << line;
        EXPECT_EQ(back.Items(1)->Items("Site"), "kept") << line;
    }
    // A section whose name would break its header goes with its lines.
    TMultiOptions mo;
    // Written out, this name would give the lines "[Side]" and "[Product]" and so open a second
    // Product section ahead of the real one.
    mo.AddItem2("Side]\r\n[Product")->Add("Velocast/Product_UIN=APP-INJECTED");
    mo.AddItem2("Product")->Add("Velocast/Product_UIN=APP-1");
    EXPECT_EQ(SaveText(mo), "[Product]\r\nVelocast/Product_UIN=APP-1\r\n\r\n");
}

// Loading costs the same per section whatever their number: each header was
// once looked up among all sections read so far (40,000 empty sections took
// 11 s), and the lines of one repeated name once formed one probe run.
TEST(MultiOptions, LoadIsLinearInSectionsAndRepeatedNames) {
    auto text = [](int Sections, int LinesPerSection) {
        std::string t;
        for (int i = 0; i < Sections; ++i) {
            t += "[S" + std::to_string(i) + "]\r\n";
            for (int k = 0; k < LinesPerSection; ++k) t += "a=b\r\n";
        }
        return t;
    };
    auto load = [](const std::string& Text, int Sections, int LinesPerSection) {
        TMultiOptions mo;
        LoadText(mo, Text);
        EXPECT_EQ(mo.Count(), Sections);
        EXPECT_EQ(mo.Items(Sections - 1)->UIN(), "S" + std::to_string(Sections - 1));
        // Reads through the name look-up, so the case with many equal names covers searching them
        // as well as adding them.
        EXPECT_EQ(mo.Items(0)->Items("a"), LinesPerSection ? "b" : "");
    };
    // Sixty-four times the sections cost about as much as sixty-four loads of
    // one sixty-fourth (a few times more, as the larger list outgrows the
    // caches), never sixty-four times more; likewise one name on sixty-four
    // times the lines.
    std::map<int, std::string> sections, lines;
    // The texts are built up front so that the measured calls contain loading and its checks, not
    // the building of strings.
    for (int n : {500, 32000}) {
        sections[n] = text(n, 0);
        lines[n] = text(1, n);
    }
    EXPECT_LT(testsupport::GrowthRatio([&](int N) { load(sections[N], N, 0); }, 500, 32000), 16.0);
    EXPECT_LT(testsupport::GrowthRatio([&](int N) { load(lines[N], 1, N); }, 500, 32000), 16.0);
}

TEST(MultiOptions, LookupByIdAssignAndFile) {
    TMultiOptions mo;
    mo.AddItem2("ABC")->SetItems("k", "1");
    // UINs are compared with case, unlike option names, so this is a second section.
    mo.AddItem2("abc")->SetItems("k", "2");
    EXPECT_EQ(mo.Count(), 2);
    EXPECT_EQ(mo.GetItemByID("abc")->Items("k"), "2");
    EXPECT_EQ(mo.GetItemByID("abc")->Index(), 1);
    EXPECT_EQ(mo.GetItemByID("Abc"), nullptr);
    // AddItem2 returns the existing section when the UIN is already present and does not add a
    // second one.
    EXPECT_EQ(mo.AddItem2("ABC"), mo.Items(0));

    TMultiOptions copy;
    copy.AddItem2("old");
    copy.Assign(mo);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(SaveText(copy), SaveText(mo));
    // Assign makes new sections that belong to the copy; sharing them would leave two lists
    // holding the same objects.
    EXPECT_NE(copy.Items(0), mo.Items(0));
    EXPECT_EQ(copy.Items(1)->ParentList(), &copy);

    // The process id keeps test runs at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("options_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    mo.Fname = (dir / "profile.dat").string();
    mo.Save();
    TMultiOptions loaded;
    loaded.LoadFromFile(mo.Fname);
    EXPECT_EQ(SaveText(loaded), SaveText(mo));
    EXPECT_THROW(loaded.LoadFromFile((dir / "missing.dat").string()), EFOpenError);
    // The folder "no" does not exist, and saving must raise an error and not create it.
    EXPECT_THROW(mo.SaveToFile((dir / "no" / "x.dat").string()), EFCreateError);
    std::filesystem::remove_all(dir);
}

// A long list answers GetItemByID through an index by UIN: after any mix of
// adds, duplicates, renames (directly and through Assign), deletions and a
// clear it must find what a scan from the first section finds.
TEST(MultiOptions, IndexByUINFollowsEveryChange) {
    // The slow reference answer: with repeated UINs the first section wins, and the index must
    // agree.
    auto scan = [](TMultiOptions& mo, const std::string& uin) -> TOptionsList* {
        for (int i = 0; i < mo.Count(); ++i)
            if (mo.Items(i)->UIN() == uin) return mo.Items(i);
        return nullptr;
    };
    TMultiOptions mo;
    // A fixed seed makes a failing round repeatable. Only 120 names are in play, so repeats, hits
    // and misses all occur often.
    std::mt19937 rng(46);
    auto name = [&] { return "S" + std::to_string(rng() % 120); };
    for (int round = 0; round < 4000; ++round) {
        // Every thousandth round picks 6 and so clears the list; the other rounds draw 0 to 5 and
        // never reach the default branch.
        switch (round % 1000 == 999 ? 6 : rng() % 6) {
            case 0:
            case 1:
                mo.AddItem2(name());
                break;
            case 2:
                // AddItem does not look for the name, so this is the way repeated UINs get into
                // the list, next to the renames below.
                mo.AddItem()->SetUIN(name());
                break;  // may repeat a UIN
            case 3:
                if (mo.Count()) mo.Items(int(rng() % unsigned(mo.Count())))->SetUIN(name());
                break;
            case 4:
                if (mo.Count()) mo.Delete(int(rng() % unsigned(mo.Count())));
                break;
            case 5:
                // Assign also copies the UIN and so renames the target without a call to SetUIN
                // from here. Both draws may pick the same section, which makes it a
                // self-assignment.
                if (mo.Count() > 1)
                    mo.Items(int(rng() % unsigned(mo.Count())))
                        ->Assign(*mo.Items(int(rng() % unsigned(mo.Count()))));
                break;
            default:
                if (round % 1000 == 999) mo.Clear();
                break;
        }
        const std::string wanted = name();
        TOptionsList* expected = scan(mo, wanted);
        ASSERT_EQ(mo.GetItemByID(wanted), expected) << "round " << round << ", " << wanted;
        if (expected) {
            // Deleting a section shifts those behind it, and their stored positions have to
            // follow.
            EXPECT_EQ(expected->Index(), mo.IndexOf(expected));
        }
    }
    // A copy of a section belongs to no list: its renames leave the index alone.
    while (mo.Count() < TMultiOptions::IndexedFrom + 1) mo.AddItem2("T" + name());
    TOptionsList copy(*mo.Items(0));
    copy.SetUIN("elsewhere");
    EXPECT_EQ(mo.GetItemByID("elsewhere"), nullptr);
    EXPECT_EQ(mo.GetItemByID(mo.Items(0)->UIN()), scan(mo, mo.Items(0)->UIN()));
}

// Filling a list section by section (as a restore fills the product index)
// costs about the same per section at 500 and at 32,000 sections.
TEST(MultiOptions, AddItem2IsLinear) {
    // Each AddItem2 has to find out whether the UIN exists already, so a scan there would make the
    // whole fill quadratic.
    auto fill = [](int Sections) {
        TMultiOptions mo;
        for (int i = 0; i < Sections; ++i) mo.AddItem2("APP-" + std::to_string(i));
        int found = 0;
        for (int i = 0; i < Sections; ++i)
            found += mo.GetItemByID("APP-" + std::to_string(i)) != nullptr;
        EXPECT_EQ(found, Sections);
        EXPECT_EQ(mo.Count(), Sections);
    };
    EXPECT_LT(testsupport::GrowthRatio(fill, 500, 32000), 16.0);
}

TEST(OptionsHash, KnownValues) {
    // The results are written out as numbers because the UIN test compares UINHash with HashUIN
    // itself and would still pass if both changed together.
    const struct {
        std::string uin;
        uint32_t hash;
    } cases[] = {{"", 0},
                 {"abc", 0xC525},
                 {"12345678", 0x7B6A5945},
                 {"47116-52", 0x4548A076},
                 {"Company_UIN_0001x", 0xECEEAD78}};
    for (const auto& c : cases) EXPECT_EQ(HashUIN(c.uin), c.hash) << c.uin;
}

// ---- stream integer and the binary list stream ------------------------------

// A small item that streams one text as its bytes.
class TTextItem : public TPersistObj {
public:
    std::string Text;
    // Tells an item that was loaded from zero bytes from one that was never loaded, since Text is
    // empty in both cases.
    bool Loaded = false;
    void SaveToStream(TStream& Stream) override { Stream.WriteString(Text); }
    // Reads to the end of the stream, so it depends on the list giving each item a stream that
    // ends with that item's own bytes.
    void LoadFromStream(TStream& Stream) override {
        Text = Stream.ReadRest();
        Loaded = true;
    }
};

class TTextList : public TPersistObjList {
public:
    std::unique_ptr<TPersistObj> CreateItem() override { return std::make_unique<TTextItem>(); }
    // The cast is unchecked and holds because CreateItem makes nothing but TTextItem.
    TTextItem* Item(int i) { return static_cast<TTextItem*>(Get(i)); }
};

TEST(StreamInteger, WriteAndRead) {
    // The field is a two-byte length, here 4, followed by the value, both with the low byte first.
    const struct {
        int32_t value;
        std::string bytes;
    } cases[] = {{0, "\x04\x00\x00\x00\x00\x00"s},
                 {1, "\x04\x00\x01\x00\x00\x00"s},
                 {-1, "\x04\x00\xFF\xFF\xFF\xFF"s},
                 {0x12345678, "\x04\x00\x78\x56\x34\x12"s}};
    for (const auto& c : cases) {
        TStringStream s;
        WriteCountField(s, c.value);
        EXPECT_EQ(s.DataString(), c.bytes);
        s.SetPosition(0);
        // Starts at a value that none of the cases uses, so a read that stores nothing is noticed.
        int32_t v = 7;
        ReadCountField(s, v);
        EXPECT_EQ(v, c.value);
    }
    // Other lengths: shorter fills the low bytes, longer is read past.
    const struct {
        std::string bytes;
        int32_t value;
        int64_t consumed;
    } odd[] = {{"\x02\x00\x34\x12rest"s, 0x1234, 4},
               {"\x06\x00\x01\x02\x03\x04\x05\x06rest"s, 0x04030201, 8},
               {"\x00\x00rest"s, 0, 2}};
    for (const auto& c : odd) {
        TStringStream s(c.bytes);
        int32_t v = -5;
        ReadCountField(s, v);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(s.Position(), c.consumed);
    }
    // The streams end before the length, inside it, and inside the value. The last one holds all
    // four bytes that would be kept, yet still fails because its length promises eight.
    for (const std::string& truncated :
         {""s, "\x04"s, "\x04\x00\x01\x02"s, "\x08\x00\x01\x02\x03\x04\x05"s}) {
        TStringStream s(truncated);
        int32_t v;
        EXPECT_THROW(ReadCountField(s, v), EReadError) << truncated.size();
    }
}

TEST(PersistObjList, BinaryStreamIsByteExact) {
    TTextList list;
    // SetCount creates the items, so they can be filled directly. Item 1 stays empty to cover a
    // size of zero.
    list.SetCount(3);
    list.Item(0)->Text = "ab";
    list.Item(2)->Text = "xyz";
    TStringStream s;
    list.SaveToStream(s);
    // After the count field each item is a four-byte size and its bytes, which makes 6 + 6 + 4 + 7
    // = 23 bytes in all.
    EXPECT_EQ(s.DataString(),
              "\x04\x00\x03\x00\x00\x00"
              "\x02\x00\x00\x00"
              "ab"
              "\x00\x00\x00\x00"
              "\x03\x00\x00\x00"
              "xyz"s);

    TTextList back;
    s.SetPosition(0);
    back.LoadFromStream(s);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Item(0)->Text, "ab");
    EXPECT_TRUE(back.Item(1)->Loaded);  // an empty item loads from an empty stream
    EXPECT_EQ(back.Item(1)->Text, "");
    EXPECT_EQ(back.Item(2)->Text, "xyz");

    TTextList copy;
    copy.Assign(list);
    EXPECT_EQ(copy.Item(2)->Text, "xyz");

    // A count of 0 and a count of -1 both give an empty list, and the three items loaded before
    // must be gone.
    for (const std::string& empty : {"\x04\x00\x00\x00\x00\x00"s, "\x04\x00\xFF\xFF\xFF\xFF"s}) {
        TStringStream e(empty);
        back.LoadFromStream(e);
        EXPECT_EQ(back.Count(), 0);
    }
    // A negative item size reads as an empty item.
    TStringStream neg("\x04\x00\x01\x00\x00\x00\xFF\xFF\xFF\xFF"s);
    back.LoadFromStream(neg);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Item(0)->Text, "");
}

TEST(PersistObjList, HostileAndTruncatedStreamsRaiseReadError) {
    TTextList list;
    // Counts and sizes far beyond the data are refused before any allocation.
    for (const std::string& bad :
         {"\x04\x00\xFF\xFF\xFF\x7F"s, "\x04\x00\x02\x00\x00\x00\x00\x00\x00\x00"s,
          "\x04\x00\x01\x00\x00\x00\xFF\xFF\xFF\x7F"s,
          "\x04\x00\x01\x00\x00\x00\x05\x00\x00\x00"s + "abc"}) {
        TStringStream s(bad);
        EXPECT_THROW(list.LoadFromStream(s), EReadError);
    }

    // Every truncation of a valid stream either loads or raises EReadError.
    list.SetCount(4);
    // The texts are 0, 3, 6 and 9 bytes long, so the stream has 6 + 4 * 4 + 18 = 40 bytes and the
    // cuts fall in the count, in the sizes and in the texts.
    for (int i = 0; i < 4; ++i) list.Item(i)->Text = std::string(size_t(i) * 3, char('a' + i));
    TStringStream full;
    list.SaveToStream(full);
    const std::string bytes = full.DataString();
    // Stops short of the full length, so every cut here loses at least one byte and must raise.
    for (size_t n = 0; n < bytes.size(); ++n) {
        TStringStream s(bytes.substr(0, n));
        TTextList t;
        EXPECT_THROW(t.LoadFromStream(s), EReadError) << n;
    }

    // Random bytes: never a crash, a hang or a huge allocation.
    std::mt19937 gen(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string junk(size_t(gen() % 40), '\0');
        for (auto& c : junk) c = char(gen());
        // Every second round gets a valid length of 4, as random bytes would seldom get past the
        // count field.
        if (round % 2 && junk.size() >= 2) junk[0] = 4, junk[1] = 0;
        TStringStream s(junk);
        TTextList t;
        try {
            t.LoadFromStream(s);
        } catch (const EReadError&) {}
        // Also checked after a failed load. At most 39 bytes, less two for the length and four for
        // each item's size, leave room for nine items, so a larger count would mean that items
        // were made without data behind them.
        EXPECT_LE(t.Count(), 10);
    }
}

// ---- registry forms ----------------------------------------------------------

class OptionsRegistry : public ::testing::Test {
protected:
    // The registry stand-in writes below a configuration folder of the test's own.
    testsupport::TTempFolder FDir{"options_reg"};
    // Has to stay below FDir, because members are initialised in the order of their declaration
    // and this one reads FDir.Path.
    testsupport::TScopedEnv FConfigHome{"XDG_CONFIG_HOME", FDir.Path};
};

TEST_F(OptionsRegistry, OptionsListRoundTrip) {
    TOptionsList o;
    o.SetItems("LocalDataDir", "/data/x");
    o.SetItems("Text", "a\r\n%");
    // A registry value needs a name, so this line is not saved and only two options come back.
    o.Add("no equals sign");
    ASSERT_TRUE(o.SaveToRegistry("Software\\Tervani\\Test", HKEY_CURRENT_USER));

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Tervani\\Test"));
    EXPECT_EQ(reg.ReadString("Text"), "a%0D%0A%25");  // stored still escaped
    reg.CloseKey();

    TOptionsList back;
    // Present before loading to show that the load replaces the content and does not merge into
    // it.
    back.SetItems("stale", "1");
    ASSERT_TRUE(back.LoadFromRegistry("Software\\Tervani\\Test", HKEY_CURRENT_USER));
    EXPECT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Items("LocalDataDir"), "/data/x");
    EXPECT_EQ(back.Items("Text"), "a\r\n%");
    EXPECT_EQ(back.Items("stale"), "");

    // Saving again replaces what the key held.
    TOptionsList smaller;
    smaller.SetItems("only", "1");
    ASSERT_TRUE(smaller.SaveToRegistry("Software\\Tervani\\Test", HKEY_CURRENT_USER));
    ASSERT_TRUE(back.LoadFromRegistry("Software\\Tervani\\Test", HKEY_CURRENT_USER));
    EXPECT_EQ(back.Text(), "only=1\r\n");

    // A missing key gives false and still empties the list, so the old options do not survive a
    // failed load.
    EXPECT_FALSE(back.LoadFromRegistry("Software\\Tervani\\Missing", HKEY_LOCAL_MACHINE));
    EXPECT_EQ(back.Count(), 0);
}

TEST_F(OptionsRegistry, NonStringValueGivesFalseKeepingEarlierValues) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\T", true));
    reg.WriteString("a", "1");
    reg.WriteInteger("b", 5);
    reg.WriteString("c", "3");
    TOptionsList o;
    // Loading stops at the integer "b": "a" is kept and "c" is never reached, so false can come
    // with a partly filled list.
    EXPECT_FALSE(o.LoadFromRegistry("Software\\T", HKEY_CURRENT_USER));
    EXPECT_EQ(o.Text(), "a=1\r\n");
}

TEST_F(OptionsRegistry, MultiOptionsRoundTrip) {
    TMultiOptions mo;
    mo.AddItem2("General")->SetItems("Command", "11");
    mo.AddItem2("APP-1")->SetItems("Name", "x y");
    mo.AddItem2("Empty");
    ASSERT_TRUE(mo.SaveToRegistry("Software\\Tervani\\MO", HKEY_LOCAL_MACHINE));

    TMultiOptions back;
    ASSERT_TRUE(back.LoadFromRegistry("Software\\Tervani\\MO", HKEY_LOCAL_MACHINE));
    ASSERT_EQ(back.Count(), 3);
    // Sections are found by UIN and not by position, so the test does not depend on the order in
    // which the registry gives them back.
    EXPECT_EQ(back.GetItemByID("General")->Items("Command"), "11");
    EXPECT_EQ(back.GetItemByID("APP-1")->Items("Name"), "x y");
    // A section without options must survive too, and the check has to come before the pointer is
    // used.
    ASSERT_NE(back.GetItemByID("Empty"), nullptr);
    EXPECT_EQ(back.GetItemByID("Empty")->Count(), 0);
    EXPECT_FALSE(back.LoadFromRegistry("Software\\Nothing", HKEY_LOCAL_MACHINE));
    EXPECT_EQ(back.Count(), 0);
}

}  // namespace

namespace {

TEST(OptionsFuzz, TextReaderAndUnescapingNeverCrash) {
    std::mt19937 gen(777);
    // These are the characters that mean something to the reader or the decoder, among them a zero
    // byte in the middle of the literal. For that reason the length comes from sizeof less the
    // terminator and not from a string function.
    const char alphabet[] = "[]=%0A9Fgx\r\n\0 ";
    for (int round = 0; round < 2000; ++round) {
        std::string s(size_t(gen() % 64), '\0');
        // About three characters in four come from the alphabet, so headers and escapes really
        // form, and the rest are arbitrary bytes.
        for (auto& c : s) c = gen() % 4 ? alphabet[gen() % (sizeof alphabet - 1)] : char(gen());
        TMultiOptions mo;
        LoadText(mo, s);
        for (int i = 0; i < mo.Count(); ++i)
            for (int k = 0; k < mo.Items(i)->Count(); ++k) (void)mo.Items(i)->GetValueByIndex(k);
        // Whatever was read writes back and reads again to the same sections.
        TMultiOptions again;
        LoadText(again, SaveText(mo));
        // The first reading may drop input, so the saved texts are compared with each other and
        // not with s.
        EXPECT_EQ(SaveText(again), SaveText(mo));
        // Must hold for any bytes. Since "%" is written as "%25", an encoded value cannot end in
        // "%" and is not mistaken for the older quoted form.
        EXPECT_EQ(DecodeOptionValue(EncodeOptionValue(s)), s);
    }
}

}  // namespace
