/*
 * Pins the binary form of TDataList, how its reader takes sound, cut and damaged input, and how
 * its lookups, deletions and value conversions behave. The stream tests fill a list, often with
 * FillAllTypes, turn it into bytes with Save and load those into another list, where saving again
 * must give the same bytes. ReadFrom packs what a read leaves behind into an Outcome, so that
 * reading in place and reading through a window can be compared.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "base/unitDataList.h"
#include "base/unitMemoryStream.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Hex.h"
#include "tests/support/Locales.h"

namespace {

std::string Save(const TDataList& l) {
    std::string s;
    l.SaveToString(s, true);
    return s;
}

std::string Hex(const std::string& s) {
    return testsupport::Hex(s, testsupport::HexForm::Listed);
}

// Sets the fields directly, so a test can pair any type with a raw 64-bit value. The value is
// stored as it is and not converted, so a double has to come through Bits.
TDataListItem* Typed(TDataList& l, const std::string& name, uint8_t type, uint64_t value) {
    TDataListItem* it = l.Add(name);
    it->DataType = type;
    it->IsNull = 0;
    it->Value = value;
    return it;
}

// The bit pattern of the double; a cast would give its whole part instead, 2 for 2.5.
uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

// One list holding every type, nested two levels.
void FillAllTypes(TDataList& l) {
    l.Add("s")->SetAsString("ansi");
    TDataListItem* w = l.Add("w");
    w->DataType = dltWideString;
    w->IsNull = 0;
    w->WideValue = u"wide \u0416";
    TDataListItem* u8 = l.Add("u8");
    u8->DataType = dltUTF8String;
    u8->IsNull = 0;
    u8->StrValue = "utf8 \xC3\xA9";
    l.Add("b")->SetAsBoolean(true);
    l.Add("i")->SetAsInteger(-5);
    l.Add("i64")->SetAsInt64(-(int64_t(1) << 40));
    Typed(l, "f", dltFloat, Bits(2.5));
    l.Add("dt")->SetAsDateTime(39479.75);
    TDataListItem* blob = l.Add("blob");
    blob->DataType = dltBLOB;
    blob->IsNull = 0;
    blob->StrValue = std::string("\0\1\2", 3);
    l.Add("lw")->SetAsLongWord(4000000000u);
    // Eight different bytes show both the byte order and the width of the saved form.
    Typed(l, "m", dltMethod, 0x1122334455667788ull);
    Typed(l, "ud", dltUserData, 0x99);
    l.Add("null");
    // The children hang on an item that has a value of its own: the two are independent.
    TDataList* c = l.FindItem("s", false)->GetChildren();
    c->SetInteger("child", 1);
    c->FindItem("child", false)->GetChildren()->SetString("grandchild", "g");
}

}  // namespace

TEST(DataList, ExactBytes) {
    TDataList empty;
    EXPECT_EQ(Save(empty), std::string(4, '\0'));

    // The layout, traced on this item: count 01 00 00 00, type 04, null flag 00, name length 01 00
    // 00 00, name 41, value 05 00 00 00, children count 00 00 00 00, terminator 0D 0A. That makes
    // 4 bytes for the count and 17 for the item, sizes at which later tests cut.
    TDataList one;
    one.SetInteger("A", 5);
    EXPECT_EQ(Hex(Save(one)), "01 00 00 00 04 00 01 00 00 00 41 05 00 00 00 00 00 00 00 0D 0A ");

    // A null item writes no value; a child list is written before the terminator.
    TDataList nested;
    nested.Add("n")->GetChildren()->Add("c");
    EXPECT_EQ(Hex(Save(nested)),
              "01 00 00 00 00 01 01 00 00 00 6E "
              "01 00 00 00 00 01 01 00 00 00 63 00 00 00 00 0D 0A 0D 0A ");

    // Wide text is a character count then UTF-16LE; a string a byte count.
    TDataList texts;
    TDataListItem* w = texts.Add("");
    w->DataType = dltWideString;
    w->IsNull = 0;
    w->WideValue = u"hi";
    texts.Add("")->SetAsString("hi");
    EXPECT_EQ(Hex(Save(texts)),
              "02 00 00 00 01 00 00 00 00 00 02 00 00 00 68 00 69 00 00 00 00 00 0D 0A "
              "00 00 00 00 00 00 02 00 00 00 68 69 00 00 00 00 0D 0A ");
}

TEST(DataList, HandMadeStatusFile) {
    const std::string bytes =
        LoadFileToString(std::string(MV_TEST_DIR) + "/fixtures/streams/status.dl");
    TFileStream f(std::string(MV_TEST_DIR) + "/fixtures/streams/status.dl",
                  fmOpenRead | fmShareDenyWrite);
    TDataList l;
    ASSERT_TRUE(l.LoadFromStream(&f, true));
    EXPECT_EQ(l.GetString("Name"), "srv");
    EXPECT_EQ(l.GetChildrenByName("Modules", false)->GetInteger("Minimum Free Slots"), 3);
    EXPECT_EQ(
        l.FindByPath("Modules->Age of oldest active command", "->")->GetAsInt64Def(0, 0, INT64_MAX),
        1500);
    EXPECT_EQ(
        l.ItemByPath("DB Connections~Free", '~', false)->GetAsIntegerDef(0, INT32_MIN, INT32_MAX),
        5);
    EXPECT_EQ(l.FindItem("w", false)->GetAsWideString(), u"h\u00E9");
    // Saving what was read gives the file back byte for byte, so item order, types and null flags
    // survive as well as the values checked above.
    EXPECT_EQ(Save(l), bytes);
}

TEST(DataList, EveryTypeRoundTrips) {
    TDataList l;
    FillAllTypes(l);
    const std::string bytes = Save(l);
    TStringStream in(bytes);
    TDataList back;
    ASSERT_TRUE(back.LoadFromStream(&in, true));
    EXPECT_EQ(in.Position(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(Save(back), bytes);
    ASSERT_EQ(back.Count(), l.Count());
    for (int i = 0; i < l.Count(); ++i) {
        const TDataListItem* a = l.GetItem(i);
        const TDataListItem* b = back.GetItem(i);
        EXPECT_EQ(a->Name, b->Name);
        EXPECT_EQ(a->DataType, b->DataType);
        EXPECT_EQ(a->IsNull, b->IsNull);
        EXPECT_EQ(a->GetAsRawData(), b->GetAsRawData()) << a->Name;
    }
    EXPECT_EQ(back.FindByPath("s->child->grandchild", "->")->GetAsString(), "g");
    EXPECT_EQ(back.FindItem("m", false)->GetAsRawData(),
              std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
    EXPECT_EQ(back.FindItem("ud", false)->GetAsRawData(), std::string("\x99\0\0\0", 4));
    EXPECT_EQ(back.FindItem("w", false)->GetAsWideString(), u"wide \u0416");
    // The children list takes its owner's name.
    EXPECT_EQ(back.FindItem("s", false)->Children->Name(), "s");
}

TEST(DataList, ReaderLeavesTheStreamAfterTheList) {
    TDataList l;
    FillAllTypes(l);
    const std::string bytes = Save(l);
    // Bytes past the list must be left for the next reader, even if the list was read ahead in
    // larger blocks.
    TStringStream in(bytes + "TRAILER");
    TDataList back;
    ASSERT_TRUE(back.LoadFromStream(&in, true));
    EXPECT_EQ(in.Position(), static_cast<int64_t>(bytes.size()));
}

namespace {

// A string stream that hands out at most three bytes a call. Being a class of
// its own (not a string stream as such) it is read through the reader's
// window, not in place.
class TDribbleStream : public TStringStream {
public:
    using TStringStream::TStringStream;
    int64_t Read(void* buffer, int64_t count) override {
        // A short answer is not the end of the stream, so the reader has to ask again until it has
        // what it needs.
        return TStringStream::Read(buffer, std::min<int64_t>(count, 3));
    }
};

// Everything a read leaves behind: the answer, the error, the list as read
// so far and where the stream stands.
struct Outcome {
    bool ok = false;
    std::string error;
    std::string list;
    int64_t position = 0;
    // Compares all four members, so two failed reads agree only if they stop at the same position
    // with the same text and the same partial list.
    bool operator==(const Outcome&) const = default;
};

// The list is saved and the position noted after a failure too. The prefix on the error text keeps
// the two exception types apart even when their messages match. An exception of another kind
// escapes and fails the calling test.
Outcome ReadFrom(TStream& in) {
    Outcome o;
    TDataList l;
    try {
        o.ok = l.LoadFromStream(&in, true);
    } catch (const EDataListException& e) {
        o.error = "list: " + e.Message();
    } catch (const EReadError& e) {
        o.error = "read: " + e.Message();
    }
    l.SaveToString(o.list, true);
    o.position = in.Position();
    return o;
}

// A list larger than the reader's 64 KB window.
void FillLarge(TDataList& l) {
    // Each section carries 60 texts of 0 to 59 characters, 1770 characters in all, so item lengths
    // vary and values can fall across the window's edge at different places.
    for (int s = 0; s < 40; ++s) {
        TDataList* c = l.Add("section " + std::to_string(s))->GetChildren();
        FillAllTypes(*c);
        for (int i = 0; i < 60; ++i)
            c->SetString("text " + std::to_string(i), std::string(static_cast<size_t>(i), 'x'));
    }
}

}  // namespace

TEST(DataList, EveryKindOfStreamReadsTheSameAndStopsAfterTheList) {
    TDataList l;
    FillLarge(l);
    const std::string bytes = Save(l);
    // Over two windows' worth, so the window has to be refilled during the read; a smaller sample
    // would not reach that path.
    ASSERT_GT(bytes.size(), 2u * 65536);
    const std::string prefix = "PREFIX", whole = prefix + bytes + "TRAILER";
    const int64_t end = static_cast<int64_t>(prefix.size() + bytes.size());

    const std::string path = GetTempDir() + "mv_datalist_" + std::to_string(::getpid()) + ".bin";
    ASSERT_TRUE(SaveStringToFile(whole, path));
    TStringStream str(whole);
    TDribbleStream dribble(whole);
    TMemoryStream suite(0, -1, 4096);
    suite.Write(whole.data(), static_cast<int64_t>(whole.size()));
    Classes::TMemoryStream platform;
    platform.Write(whole.data(), static_cast<int64_t>(whole.size()));
    {
        // The file stream lives in this block so that it is closed before DeleteFile.
        TFileStream file(path, fmOpenRead);
        TStream* const streams[] = {&str, &dribble, &suite, &platform, &file};
        for (TStream* s : streams) {
            SCOPED_TRACE(typeid(*s).name());
            // Skips the prefix, and takes the memory streams back from the end, where Write left
            // them.
            s->SetPosition(static_cast<int64_t>(prefix.size()));
            const Outcome o = ReadFrom(*s);
            EXPECT_TRUE(o.ok) << o.error;
            EXPECT_EQ(o.list, bytes);
            EXPECT_EQ(o.position, end);
        }
    }
    DeleteFile(path);
}

TEST(DataList, DamagedInputGivesTheSameOutcomeInPlaceAndThroughTheWindow) {
    TDataList l;
    FillAllTypes(l);
    const std::string good = Save(l);
    std::vector<std::string> inputs;
    // Every cut, the full length included, is followed by two bytes that are not the terminator's
    // 0D 0A, so the reader meets wrong data as well as too little.
    for (size_t cut = 0; cut <= good.size(); ++cut) inputs.push_back(good.substr(0, cut) + "~~");
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string in = good;
        // The bound is drawn anew at each check: the first pass always runs and a fifth never
        // does, so a round makes one to four replacements.
        for (int i = 0; i < 1 + static_cast<int>(rng() % 4); ++i)
            in[rng() % in.size()] = static_cast<char>(rng());
        inputs.push_back(in);
    }
    for (const std::string& in : inputs) {
        TStringStream inPlace(in);
        TDribbleStream windowed(in);
        const Outcome a = ReadFrom(inPlace), b = ReadFrom(windowed);
        ASSERT_EQ(a, b) << Hex(in) << "\n" << a.error << " / " << b.error;
    }
}

TEST(DataList, AnItemWhoseChildrenFailKeepsNone) {
    TDataList src;
    TDataList* c = src.Add("parent")->GetChildren();
    c->SetInteger("one", 1);
    c->SetInteger("two", 2);
    const std::string bytes = Save(src);
    // The last 6 bytes are the parent's terminator, the second child's terminator and half of that
    // child's children count. The first child was read in full, yet it goes too: the parent stays
    // in the list with its name and no children.
    TStringStream in(bytes.substr(0, bytes.size() - 6));  // inside the second child
    TDataList l;
    EXPECT_FALSE(l.LoadFromStream(&in, false));
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l.GetItem(0)->Name, "parent");
    EXPECT_EQ(l.GetItem(0)->Children, nullptr);
}

TEST(DataList, MalformedInput) {
    struct Case {
        std::string bytes;
        const char* message;  // nullptr: the platform's read error
        bool quietFalse;      // without RaiseErrors: false (all cases are)
    };
    // The same 17-byte item as in ExactBytes. The A is a literal of its own because it is also a
    // hex digit and would be taken into the escape before it.
    const std::string okItem = std::string(
        "\x04\x00\x01\x00\x00\x00"
        "A"
        "\x05\x00\x00\x00"
        "\x00\x00\x00\x00"
        "\r\n",
        17);
    // Counts are little-endian and at most 0xFFFFFF: 00 00 00 01 reads as 16777216 and is refused,
    // FF FF FF FF as -1. A name length of 16777216 is refused as well. Cutting okItem at 13 leaves
    // 2 of the 4 bytes of its children count, hence the node_size message, while 16 leaves half
    // the terminator, which is a plain read error.
    const Case cases[] = {
        {std::string("\x01\x00", 2),
         "DataList: Malformed input data. Cannot read \"node_size\" value", true},
        {std::string("\x00\x00\x00\x01", 4),
         "DataList: Range check error. \"node_size\" value too big or negative", true},
        {std::string("\xFF\xFF\xFF\xFF", 4),
         "DataList: Range check error. \"node_size\" value too big or negative", true},
        // 16777215 items are allowed; the missing items are then a short read.
        {std::string("\xFF\xFF\xFF\x00", 4), nullptr, true},
        {std::string("\x01\x00\x00\x00\x04\x00\x00\x00\x00\x01", 10),
         "DataListItem: Range check error. Item name too long", true},
        // Name, value and terminator cut short.
        {std::string("\x01\x00\x00\x00\x04\x00\x05\x00\x00\x00"
                     "AB",
                     12),
         nullptr, true},
        {std::string("\x01\x00\x00\x00", 4) + okItem.substr(0, 13),
         "DataList: Malformed input data. Cannot read \"node_size\" value", true},
        {std::string("\x01\x00\x00\x00", 4) + okItem.substr(0, 16), nullptr, true},
        // A value length that the input cannot hold.
        {std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F", 14), nullptr,
         true},
        {std::string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F", 14), nullptr,
         true},
        {std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 14), nullptr,
         true},
        // A children count that is missing.
        {std::string("\x01\x00\x00\x00\x04\x01\x00\x00\x00\x00\x01", 11),
         "DataList: Malformed input data. Cannot read \"node_size\" value", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        {
            TStringStream in(c.bytes);
            TDataList l;
            EXPECT_FALSE(l.LoadFromStream(&in, false));
        }
        TStringStream in(c.bytes);
        TDataList l;
        try {
            l.LoadFromStream(&in, true);
            ADD_FAILURE() << "no exception";
        } catch (const EDataListException& e) {
            // A null message means that a read error was due; stopping here also keeps the
            // comparison below from using a null pointer.
            ASSERT_NE(c.message, nullptr) << e.Message();
            EXPECT_EQ(e.Message(), c.message);
        } catch (const EReadError&) {
            EXPECT_EQ(c.message, nullptr);
        }
    }

    // No bytes at all is an error with a message of its own, unlike four zero bytes, which are a
    // valid list of no items.
    TStringStream empty;
    TDataList l;
    EXPECT_FALSE(l.LoadFromStream(&empty, false));
    try {
        l.LoadFromStream(&empty, true);
        FAIL();
    } catch (const EDataListException& e) {
        EXPECT_EQ(e.Message(), "DataList: Source stream is empty");
    }
}

TEST(DataList, InputCutInsideANameLengthIsAFailureAndItemsBeforeItStay) {
    // Two items; the second is cut inside its name length. The input ended
    // early, so this is a failure, not a shorter item.
    std::string bytes("\x02\x00\x00\x00", 4);
    bytes += std::string(
        "\x04\x00\x01\x00\x00\x00"
        "A"
        "\x05\x00\x00\x00"
        "\x00\x00\x00\x00"
        "\r\n",
        17);
    bytes += std::string("\x00\x01\x01\x00", 4);
    TStringStream in(bytes);
    TDataList l;
    EXPECT_THROW(l.LoadFromStream(&in, true), EReadError);
    ASSERT_EQ(l.Count(), 2);
    EXPECT_EQ(l.GetInteger("A"), 5);

    // Three promised, one present: the first stays after the failure.
    std::string three = bytes.substr(0, 21);
    three[0] = 3;
    TStringStream in3(three);
    // The list still holds two items from the load above. A count of 2 and not 4 afterwards shows
    // that loading replaces the old content, even when it fails.
    EXPECT_FALSE(l.LoadFromStream(&in3, false));
    EXPECT_EQ(l.Count(), 2);  // the first item and the one that failed
    EXPECT_EQ(l.GetInteger("A"), 5);
}

TEST(DataList, DeepNestingIsRefused) {
    std::string bytes;
    // Each 10 bytes are a count of 1, type 0, null flag 1 and an empty name, and the next block's
    // count serves as this item's children count. So each block opens one more level, and with
    // every count and length in range only the depth can be the ground for refusal.
    for (int i = 0; i < 100000; ++i)
        bytes += std::string(
            "\x01\x00\x00\x00"
            "\x00\x01"
            "\x00\x00\x00\x00",
            10);
    TStringStream in(bytes);
    TDataList l;
    EXPECT_THROW(l.LoadFromStream(&in, true), EDataListException);

    // The deepest accepted nesting reads back.
    TDataList deep;
    TDataList* cur = &deep;
    for (int i = 0; i < TDataList::MaxDepth; ++i) cur = cur->Add("n")->GetChildren();
    cur->SetInteger("leaf", 1);
    TStringStream in2(Save(deep));
    EXPECT_TRUE(l.LoadFromStream(&in2, true));
}

TEST(DataList, RandomAndTruncatedInputNeverCrashes) {
    TDataList l;
    FillAllTypes(l);
    const std::string good = Save(l);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        TStringStream in(good.substr(0, cut));
        TDataList r;
        EXPECT_FALSE(r.LoadFromStream(&in, false)) << cut;
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        std::string in = good;
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i) in[rng() % in.size()] = static_cast<char>(rng());
        if (round % 4 == 0) in.resize(rng() % in.size());
        TStringStream s(in);
        TDataList r;
        // Loading may succeed or raise an Exception, and either is accepted; anything else, a
        // crash included, fails the test.
        try {
            r.LoadFromStream(&s, true);
        } catch (const Exception&) {}
        // Any result keeps a consistent list that can be written again.
        std::string again;
        r.SaveToString(again, false);
    }
}

TEST(DataList, ChildrenOfZeroItemsAreNil) {
    TDataList src;
    src.SetInteger("A", 1);
    TStringStream in(Save(src));
    TDataList l;
    ASSERT_TRUE(l.LoadFromStream(&in, true));
    TDataListItem* a = l.FindItem("A", false);
    EXPECT_EQ(a->Children, nullptr);
    const std::string before = Save(l);
    // GetChildren creates the list on first use, while the Children field only shows whether there
    // is one. An empty list saves as a count of zero just as a missing one does, so the bytes stay
    // the same.
    a->GetChildren();
    EXPECT_NE(a->Children, nullptr);
    EXPECT_EQ(Save(l), before);
}

TEST(DataList, NameLookup) {
    TDataList l;
    l.Add("ABC");
    l.Add("a");
    l.Add("A");
    EXPECT_EQ(l.IndexOf("abc"), 0);
    // Case is ignored and the first match wins: the lower-case item at 1 is found before the exact
    // one at 2.
    EXPECT_EQ(l.IndexOf("A"), 1);
    EXPECT_EQ(l.IndexOf("missing"), -1);
    EXPECT_EQ(l.FindItem("x", false), nullptr);
    TDataListItem* x = l.FindOrAdd("x");
    EXPECT_EQ(x, l.GetItem(3));
    x = l.Add("x");  // Add never looks for an existing item
    EXPECT_EQ(x, l.GetItem(4));
    EXPECT_EQ(l.GetItem(-1), nullptr);
    EXPECT_EQ(l.ItemAt(5), nullptr);
    // Removes only the first match; the second x moves down from 4 to 3, so the name can still be
    // found.
    EXPECT_TRUE(l.DeleteByName("X", false));
    EXPECT_EQ(l.GetItem(3)->Name, "x");
    EXPECT_EQ(l.GetChildrenAt(9), nullptr);
    EXPECT_EQ(l.GetChildrenByName("nope", false), nullptr);
    EXPECT_EQ(l.GetChildrenByName("ABC", false), nullptr);  // exists, no children yet
    // Gives the existing ABC a child list but adds no item, while the next call adds one called
    // new. Five items less the deleted x plus this one make 5 again.
    EXPECT_NE(l.GetChildrenByName("abc", true), nullptr);
    EXPECT_NE(l.GetChildrenByName("new", true), nullptr);
    EXPECT_EQ(l.Count(), 5);
}

TEST(DataList, Paths) {
    TDataList l;
    l.Add("A")->GetChildren()->Add("B")->SetAsString("b");
    TDataListItem* b = l.GetChildrenByName("A", false)->GetItem(0);
    EXPECT_EQ(l.FindByPath("A->B", "->"), b);
    // FindByPath lets a leading separator pass but finds nothing when one trails.
    EXPECT_EQ(l.FindByPath("A->", "->"), nullptr);
    EXPECT_EQ(l.FindByPath("->A", "->"), l.GetItem(0));
    EXPECT_EQ(l.FindByPath("", "->"), nullptr);
    EXPECT_EQ(l.FindByPath("A->C", "->"), nullptr);
    EXPECT_EQ(l.FindByPath("B", "->"), nullptr);

    // ItemByPath skips empty parts wherever they stand. With its last argument false it adds
    // nothing, as the count below shows.
    EXPECT_EQ(l.ItemByPath("~A~~B~", '~', false), b);
    EXPECT_EQ(l.GetChildrenByName("A", false)->Count(), 1);
    EXPECT_EQ(l.ItemByPath("A~", '~', false), l.GetItem(0));
    EXPECT_EQ(l.ItemByPath("A~C", '~', false), nullptr);
    EXPECT_EQ(l.ItemByPath("", '~', true), nullptr);
    TDataListItem* c = l.ItemByPath("A~C", '~', true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name, "C");
    EXPECT_EQ(l.FindByPath("A->C", "->"), c);
}

TEST(DataList, DeleteAndCapacity) {
    auto names = [](TDataList& l) {
        std::string s;
        for (int i = 0; i < l.Count(); ++i) s += l.GetItem(i)->Name;
        return s;
    };
    TDataList fast;
    for (const char* n : {"a", "b", "c"}) fast.Add(n);
    EXPECT_TRUE(fast.Delete(0, true));
    // With true the last item fills the gap and the order is lost; with false the rest move down
    // and keep it.
    EXPECT_EQ(names(fast), "cb");
    TDataList slow;
    for (const char* n : {"a", "b", "c"}) slow.Add(n);
    EXPECT_TRUE(slow.Delete(0, false));
    EXPECT_EQ(names(slow), "bc");
    EXPECT_FALSE(slow.Delete(2, false));
    EXPECT_FALSE(slow.Delete(-1, true));

    TDataList l(0, 10);
    for (int i = 0; i < 11; ++i) l.Add("n" + std::to_string(i));
    // Growth goes by Delta: from 0 to 10, then to 20 for the eleventh item.
    EXPECT_EQ(l.Capacity(), 20);
    EXPECT_EQ(l.HighIndex(), 10);
    l.Delete(0, true);
    // With 10 items 10 slots are spare, no more than Delta, and the capacity stays. At 9 items 11
    // would be spare, and it drops to the count.
    EXPECT_EQ(l.Capacity(), 20);
    l.Delete(0, true);
    EXPECT_EQ(l.Capacity(), 9);
    EXPECT_EQ(l.Count(), 9);

    // A negative capacity becomes 0 and a Delta of 0 becomes 1, since growing by 0 would never
    // make room.
    TDataList defaults(-4, 0);
    EXPECT_EQ(defaults.Capacity(), 0);
    EXPECT_EQ(defaults.Delta(), 1);
    EXPECT_EQ(defaults.HighIndex(), -1);
}

TEST(DataList, AssignIsDeepAndKeepsTheName) {
    TDataList src;
    FillAllTypes(src);
    TDataList dst(0, 3);
    dst.SetName("mine");
    dst.SetInteger("old", 1);
    dst.Assign(&src);
    EXPECT_EQ(dst.Name(), "mine");
    // The capacity is fitted to the source's count and Delta is taken over, so the 0 and 3 given
    // to dst are replaced.
    EXPECT_EQ(dst.Capacity(), src.Count());
    EXPECT_EQ(dst.Delta(), src.Delta());
    EXPECT_EQ(Save(dst), Save(src));
    src.FindByPath("s->child", "->")->SetAsInteger(99);
    EXPECT_EQ(dst.FindByPath("s->child", "->")->GetAsIntegerDef(0, -100, 100), 1);
    dst.Assign(nullptr);
    EXPECT_EQ(dst.Count(), 0);
}

TEST(DataList, Conversions) {
    // Dates in text follow these settings: 01-02-2008 is 1 February only in day-month order.
    ForceSuiteFormatSettings();
    TDataList l;
    l.SetString("t12abc", "12abc");
    l.SetString("t42", "-42");
    l.SetString("on", "on");
    l.SetString("yes", "Yes");
    l.SetString("empty", "");
    l.SetString("f35", "3.5");
    l.SetString("date", "01-02-2008");
    Typed(l, "method", dltMethod, 1);
    l.SetInteger("int", 7);
    l.Add("null");
    TDataListItem* blob3 = l.Add("blob3");
    blob3->DataType = dltBLOB;
    blob3->IsNull = 0;
    blob3->StrValue = "abc";
    TDataListItem* blob4 = l.Add("blob4");
    blob4->DataType = dltBLOB;
    blob4->IsNull = 0;
    blob4->StrValue = std::string("\x01\x02\x00\x00", 4);
    l.FindOrAdd("dt")->SetAsDateTime(EncodeDate(2008, 2, 1) + 0.75);
    Typed(l, "half", dltFloat, Bits(2.5));
    Typed(l, "i64", dltInt64, 0x0000000100000001ull);
    l.FindOrAdd("bool")->SetAsBoolean(true);

    // There is no partial parse: the leading 12 is not used, and the result is 0.
    EXPECT_EQ(l.GetInteger("t12abc"), 0);
    EXPECT_EQ(l.GetInteger("t42"), -42);
    EXPECT_EQ(l.GetIntegerDef("absent", 7, 0, 5), 7);  // an absent item's default is not clamped
    EXPECT_EQ(l.GetIntegerDef("method", 7, 0, 5), 5);  // a type without a value: default, clamped
    EXPECT_EQ(l.GetIntegerDef("null", 7, 0, 5), 7);    // nor is a null item's
    EXPECT_EQ(l.GetIntegerDef("int", 0, 0, 5), 5);
    // A BLOB counts as an integer only when it has 4 bytes, read little-endian: 01 02 00 00 is
    // 0x201.
    EXPECT_EQ(l.FindItem("blob3", false)->GetAsIntegerDef(-1, INT32_MIN, INT32_MAX), -1);
    EXPECT_EQ(l.FindItem("blob4", false)->GetAsIntegerDef(-1, INT32_MIN, INT32_MAX), 0x201);
    EXPECT_EQ(l.GetInteger("half"), 2);  // halves to even
    EXPECT_EQ(l.GetInteger("i64"), 1);   // low 32 bits
    EXPECT_EQ(l.GetInt64("i64"), 0x100000001ll);
    EXPECT_EQ(l.GetInteger("bool"), 1);

    EXPECT_TRUE(l.GetBooleanDef("on", false));
    // This word is not understood, so the default decides, whichever it is.
    EXPECT_FALSE(l.GetBooleanDef("yes", false));
    EXPECT_TRUE(l.GetBooleanDef("yes", true));
    EXPECT_FALSE(l.FindItem("empty", false)->GetAsBoolean());
    EXPECT_TRUE(l.FindItem("i64", false)->GetAsBoolean());  // low 32 bits are 1
    EXPECT_TRUE(l.FindItem("method", false)->GetAsBoolean());

    EXPECT_EQ(l.FindItem("f35", false)->GetAsFloatDef(-1, -1e9, 1e9),
              -1);  // read as a date, not a number
    EXPECT_EQ(l.FindItem("date", false)->GetAsFloatDef(-1, -1e9, 1e9), EncodeDate(2008, 2, 1));
    EXPECT_EQ(l.FindItem("int", false)->GetAsFloatDef(-1, -1e9, 1e9), -1);

    // The time of day, 0.75 or 18:00, is left out of the text.
    EXPECT_EQ(l.GetString("dt"), "01-02-2008");
    EXPECT_EQ(l.GetString("bool"), "TRUE");
    EXPECT_EQ(l.FindItem("bool", false)->GetAsWideString(), u"True");
    EXPECT_EQ(l.GetString("half"), "2.5");
    EXPECT_EQ(l.GetString("method"), "");
    EXPECT_EQ(l.GetStringDef("null", "dflt"), "dflt");
    EXPECT_EQ(l.GetStringDef("absent", "dflt"), "dflt");
    EXPECT_EQ(l.FindItem("int", false)->GetAsWideString(), u"7");

    l.SetLongWord("lw", 4000000000u);
    EXPECT_EQ(l.GetLongWord("lw"), 4000000000u);
    EXPECT_EQ(l.GetInt64("lw"), 4000000000ll);  // zero-extended
    EXPECT_EQ(l.GetString("lw"), "4000000000");
    l.SetString("big", "4294967297");
    EXPECT_EQ(l.GetLongWord("big"), 1u);  // low 32 bits of the 64-bit number
    l.IncInteger("counter", 3);
    l.IncInteger("counter", 4);
    EXPECT_EQ(l.GetInteger("counter"), 7);

    // A UTF-8 item reads as ANSI text and widens back to the same characters.
    TDataListItem* u8 = l.Add("u8");
    u8->DataType = dltUTF8String;
    u8->IsNull = 0;
    u8->StrValue = "caf\xC3\xA9";
    EXPECT_EQ(u8->GetAsString(), "caf\xE9");
    EXPECT_EQ(u8->GetAsWideString(), u"caf\u00E9");
}

// A float item's text is what rules and templates compare and files carry:
// the dot under every locale.
TEST(DataList, FloatTextKeepsTheDotUnderEveryLocale) {
    TDataList l;
    Typed(l, "half", dltFloat, Bits(2.5));
    Typed(l, "small", dltFloat, Bits(-0.000125));
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        EXPECT_EQ(l.GetString("half"), "2.5");
        EXPECT_EQ(l.GetString("small"), "-0.000125");
        EXPECT_EQ(l.FindItem("half", false)->GetAsWideString(), u"2.5");
    }
}

TEST(DataList, IntegerGettersOfEveryWidth) {
    // One row per stored value, with what each getter must give. Numbers sit in value, text and
    // BLOB bytes in text. The three defaults differ, so a getter that falls back to another's
    // default is noticed.
    struct Case {
        const char* what;
        uint8_t type;
        uint64_t value;
        std::string text;  // StrValue of the text and BLOB types
        int32_t asInteger;
        int64_t asInt64;
        uint32_t asLongWord;
    };
    // Defaults: integer -1, Int64 -2, LongWord 3 (full ranges, no clamping).
    const Case cases[] = {
        {"negative integer", dltInteger, 0xFFFFFFFFu, "", -1, -1, 0xFFFFFFFFu},
        {"Int64 above 32 bits", dltInt64, 0x1234567890ull, "", 0x34567890, 0x1234567890ll,
         0x34567890u},
        {"LongWord above the integer range", dltLongWord, 0xFFFFFFFEu, "", -2, 0xFFFFFFFEll,
         0xFFFFFFFEu},
        {"float -2.5", dltFloat, Bits(-2.5), "", -2, -2, 0},
        {"float beyond every range", dltFloat, Bits(1e300), "", INT32_MAX, INT64_MAX, 0xFFFFFFFFu},
        {"float NaN", dltFloat, Bits(std::nan("")), "", -1, -2, 3},
        {"text beyond 32 bits", dltString, 0, "4294967297", -1, 4294967297ll, 1u},
        {"text -5", dltString, 0, "-5", -5, -5, 0xFFFFFFFBu},
        {"BLOB of 4 bytes", dltBLOB, 0, std::string("\xFF\xFF\xFF\xFF", 4), -1, -2, 0xFFFFFFFFu},
        {"BLOB of 8 bytes", dltBLOB, 0, std::string("\x01\0\0\0\x01\0\0\0", 8), -1, 0x100000001ll,
         3},
        {"method", dltMethod, 5, "", -1, -2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDataListItem it;
        it.DataType = c.type;
        it.IsNull = 0;
        it.Value = c.value;
        it.StrValue = c.text;
        // Whole numbers are cut to their low 32 bits, so LongWord 0xFFFFFFFE reads as -2, while
        // floats are clamped: 1e300 gives the largest value of each type, and -2.5 gives 0 as a
        // LongWord. NaN has no nearest value and yields the default. Text 4294967297 does not fit
        // the integer getter, which answers -1, but the LongWord getter keeps its low half, 1.
        EXPECT_EQ(it.GetAsIntegerDef(-1, INT32_MIN, INT32_MAX), c.asInteger);
        EXPECT_EQ(it.GetAsInt64Def(-2, INT64_MIN, INT64_MAX), c.asInt64);
        EXPECT_EQ(it.GetAsLongWordDef(3, 0, UINT32_MAX), c.asLongWord);
    }
}

TEST(DataList, ClearValueKeepsTypeAndSettersClearText) {
    TDataList l;
    TDataListItem* it = l.Add("x");
    it->SetAsString("text");
    it->SetAsInteger(3);
    EXPECT_EQ(it->StrValue, "");
    EXPECT_EQ(it->DataType, dltInteger);
    it->ClearValue();
    // The type outlives the value, and the getter goes by the null flag: 9 is the default, not the
    // old 3.
    EXPECT_EQ(it->IsNull, 1);
    EXPECT_EQ(it->DataType, dltInteger);
    EXPECT_EQ(it->GetAsIntegerDef(9, 0, 100), 9);
}

TEST(DataList, Dump) {
    TDataList l;
    EXPECT_EQ(
        [&] {
            std::string s;
            l.Dump(s);
            return s;
        }(),
        "");
    l.SetInteger("a", 1);
    l.Add("b")->GetChildren()->SetString("c", "x");
    std::string s;
    l.Dump(s);
    // The items stand on one line as name = value; the null b has a blank value, and its children
    // follow in braces.
    EXPECT_EQ(s, "a = 1    b =      {  c = x      }     ");
}
