/*
 * Tests the records in which one option profile's changes are sent to a peer and merged there.
 * BuildMODifference compares a new and an old TMultiOptions into a list of numbered sections and a
 * list of commands, SyncListSaveToMO writes both lists into the SectionsInfo and SyncRecords
 * sections of a request, SyncListLoadFromMO reads them back, and Process2MODifference applies
 * them. A command names its section by number, so the two lists have to travel and be applied
 * together. An empty value stands for a removed field throughout. Process2MODifference also takes
 * a rollback text, which picks records of one's own to undo from the old profile. Later tests
 * drive the same path with random data from fixed seeds.
 */
#include "common/unitQXDBClassDirect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>

#include "base/unitOptionsList.h"
#include "platform/rtl/Classes.h"
#include "tests/support/Deadline.h"

namespace {

using Lines = std::initializer_list<std::pair<const char*, const char*>>;

// A section with the given name=value lines (values stored through Items).
TOptionsList* AddSection(TMultiOptions& mo, const std::string& uin, Lines lines) {
    TOptionsList* s = mo.AddItem2(uin);
    // SetItems encodes the value, so a line break or percent sign survives the text form, and an
    // empty value removes the field. Tests that need an odd or empty line as it stands call Add
    // instead.
    for (const auto& [name, value] : lines) s->SetItems(name, value);
    return s;
}

// Section -> name -> value, for comparing whole profiles.
std::map<std::string, std::map<std::string, std::string>> Dump(TMultiOptions& mo) {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (int i = 0; i < mo.Count(); ++i) {
        TOptionsList* s = mo.Items(i);
        // Indexing the map creates the entry even for a section with no lines, so Dump shows an
        // empty section as present; NonEmpty is there to drop those.
        auto& section = out[s->UIN()];
        // Values are read by name and so come out decoded. A name held twice takes one map entry.
        for (int k = 0; k < s->Count(); ++k) section[s->Names(k)] = s->Items(s->Names(k));
    }
    return out;
}

// Sections without lines compare as absent: a removed section leaves an
// empty one behind on the receiving side.
std::map<std::string, std::map<std::string, std::string>> NonEmpty(TMultiOptions& mo) {
    auto d = Dump(mo);
    std::erase_if(d, [](const auto& kv) { return kv.second.empty(); });
    return d;
}

// Gives the record in the shape of a line in SyncRecords, such as "1=1|site2=". A record without a
// text form would show as its index and a bare "=", which fails the comparison in the caller.
std::string RecordText(const TSyncCommand& c) {
    std::string t;
    SyncCommandToText(c, t);
    return std::to_string(c.CommandIndex) + "=" + t;
}

// Passes a message through its text stream, as the wire does.
void ThroughText(TMultiOptions& from, TMultiOptions& to) {
    TStringStream s;
    from.SaveToStream(s);
    // Writing leaves the stream positioned at its end, so without this step the load would start
    // there and find nothing.
    s.Seek(0, soBeginning);
    to.LoadFromStream(s);
}

}  // namespace

// The index comes from the line's name, the section from the text before the first bar, and the
// field from there to the first equals sign. For 9 with "3|A|B=C|D" that gives section 3, field
// "A|B" and value "C|D": later bars and equals signs belong to the field or the value.
TEST(SyncRecords, RecordTextIsReadAtFirstBarAndFirstEquals) {
    struct Case {
        const char* name;
        const char* value;
        // An empty value is accepted, as it marks a removal, but an empty section part, an empty
        // field, a missing separator or an index that is not a non-negative number is refused.
        bool ok;
        int32_t command, section;
        const char* field;
        const char* fieldValue;
    } cases[] = {
        {"5", "2|A=B=C", true, 5, 2, "A", "B=C"},
        {"0", "0|Program_Info/Program_Name=Foo", true, 0, 0, "Program_Info/Program_Name", "Foo"},
        {"7", "1|Login=", true, 7, 1, "Login", ""},
        {"8", "x|A=B", true, 8, -1, "A", "B"},  // the section number is checked by the user
        {"9", "3|A|B=C|D", true, 9, 3, "A|B", "C|D"},
        {"5", "|A=B", false, 0, 0, "", ""},
        {"5", "2|=B", false, 0, 0, "", ""},
        {"x", "2|A=B", false, 0, 0, "", ""},
        {"-1", "2|A=B", false, 0, 0, "", ""},
        {"", "2|A=B", false, 0, 0, "", ""},
        {"5", "2A=B", false, 0, 0, "", ""},
        {"5", "2|AB", false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        TSyncCommand r;
        ASSERT_EQ(SyncCommandFromText(c.name, c.value, r), c.ok) << c.name << "=" << c.value;
        // A refused row ends here, so the zeros and empty strings in its remaining columns are
        // fillers and not expectations about r.
        if (!c.ok) continue;
        EXPECT_EQ(r.CommandIndex, c.command);
        EXPECT_EQ(r.SectionIndex, c.section);
        EXPECT_EQ(r.FieldName, c.field);
        EXPECT_EQ(r.Value, c.fieldValue);
        EXPECT_EQ(r.State, 0);
        // The round trip is checked only for a section that was read as a number. "x|A=B" gives
        // -1, from which the original "x" cannot be written again.
        if (r.SectionIndex >= 0) {
            std::string text;
            ASSERT_TRUE(SyncCommandToText(r, text));
            EXPECT_EQ(text, c.value);
        }
    }
}

// Section lines follow the same index rule as records, but the whole value is the name, blanks
// included.
TEST(SyncRecords, SectionTextAndStatesWithoutTextForm) {
    TSyncSection s;
    ASSERT_TRUE(SyncSectionFromText("3", "Site Login", s));
    EXPECT_EQ(s.SectionIndex, 3);
    EXPECT_EQ(s.Name, "Site Login");
    EXPECT_FALSE(SyncSectionFromText("-3", "X", s));
    EXPECT_FALSE(SyncSectionFromText("three", "X", s));

    // Starts with old content to show that a refused conversion empties the output, so a caller
    // cannot send what an earlier call left in it.
    std::string text = "stale";
    for (int32_t state : {-2, -3}) {
        // The state is the second member here but the first in TSyncCommand below. Both are plain
        // integers, so swapped values would still compile.
        TSyncSection section{0, state, "General"};
        EXPECT_FALSE(SyncSectionToText(section, text));
        EXPECT_EQ(text, "");
        TSyncCommand command{state, 0, 0, "A", "B"};
        EXPECT_FALSE(SyncCommandToText(command, text));
        EXPECT_EQ(text, "");
    }
    // The flags make 17, and a positive state like this does not stop the conversion as -2 and -3
    // do.
    TSyncCommand flagged{16 | 1, 4, 0, "A", "B"};  // the server's own flags keep the text form
    EXPECT_TRUE(SyncCommandToText(flagged, text));

    // Holds "Site" twice and in two letter cases. The search is case sensitive and takes the first
    // match, so "Site" gives 1 and not 3, and "SITE" gives -1.
    TSyncSectionList list{{0, 0, "General"}, {1, 0, "Site"}, {2, 0, "site"}, {3, 0, "Site"}};
    EXPECT_EQ(FindSyncSection("Site", list), 1);
    EXPECT_EQ(FindSyncSection("site", list), 2);
    EXPECT_EQ(FindSyncSection("SITE", list), -1);
}

TEST(SyncRecords, EqualProfilesGiveEmptyListsAndEmptySections) {
    TMultiOptions a, b;
    AddSection(a, "General",
               {{"Program_Info/Program_Name", "Foo"}, {"Velocast/Product_UIN", "APP-1"}});
    AddSection(b, "General",
               {{"Program_Info/Program_Name", "Foo"}, {"Velocast/Product_UIN", "APP-1"}});
    // The lists go in with old entries to show that the comparison replaces their content and does
    // not append to it.
    TSyncCommandList commands{{0, 1, 2, "x", "y"}};
    TSyncSectionList sections{{0, 0, "x"}};
    ASSERT_TRUE(BuildMODifference(&a, &b, commands, sections));
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(sections.empty());

    TMultiOptions request;
    // Empty lists still create both sections in the request, so a reader finds them present with
    // no lines, which is not the same as absent.
    ASSERT_TRUE(SyncListSaveToMO(commands, sections, &request));
    ASSERT_NE(request.GetItemByID("SectionsInfo"), nullptr);
    ASSERT_NE(request.GetItemByID("SyncRecords"), nullptr);
    EXPECT_EQ(request.GetItemByID("SectionsInfo")->Count(), 0);
    EXPECT_EQ(request.GetItemByID("SyncRecords")->Count(), 0);
}

// Only sections that differ get a number, counted from 0 in the order of the new profile, with
// those found only in the old one after them. Command indexes run on across the sections and do
// not restart in each.
TEST(SyncRecords, DifferenceNumbersSectionsInNewOrderAndMarksRemovals) {
    struct Case {
        const char* name;
        // The new profile comes first, as in BuildMODifference. Swapping the two would turn
        // additions into removals.
        std::function<void(TMultiOptions& newMO, TMultiOptions& oldMO)> fill;
        std::vector<std::string> sections;  // "index=name"
        std::vector<std::string> records;   // "index=section|field=value"
    } cases[] = {
        {"changed and removed fields",
         [](TMultiOptions& n, TMultiOptions& o) {
             // The product line is equal on both sides and gives no record. The name differs and
             // becomes record 0 in section 0; site2, missing from the new profile, becomes record
             // 1 in section 1 with an empty value.
             AddSection(n, "General",
                        {{"Program_Info/Program_Name", "Foo"}, {"Velocast/Product_UIN", "APP-1"}});
             AddSection(n, "Site Login", {{"site1", "alice"}});
             AddSection(o, "General",
                        {{"Program_Info/Program_Name", "Bar"}, {"Velocast/Product_UIN", "APP-1"}});
             AddSection(o, "Site Login", {{"site1", "alice"}, {"site2", "bob"}});
         },
         {"0=General", "1=Site Login"},
         {"0=0|Program_Info/Program_Name=Foo", "1=1|site2="}},
        {"section only in old",
         [](TMultiOptions& n, TMultiOptions& o) {
             // General is equal and uses up no number, so Site Comments is section 0 although it
             // stands second in the old profile. A lost section travels as one removal for each of
             // its fields.
             AddSection(n, "General", {{"A", "1"}});
             AddSection(o, "General", {{"A", "1"}});
             AddSection(o, "Site Comments", {{"s1", "x"}, {"s2", "y"}, {"s3", "z"}});
         },
         {"0=Site Comments"},
         {"0=0|s1=", "1=0|s2=", "2=0|s3="}},
        {"section only in new",
         [](TMultiOptions& n, TMultiOptions& o) {
             AddSection(n, "General", {{"A", "1"}});
             TOptionsList* s = AddSection(n, "Site Versions", {{"s1", "1.0"}, {"s2", "2.0"}});
             // A line without an equals sign and one without a name have no field to address, so
             // neither gives a record.
             s->Add("raw line without separator");
             s->Add("=nameless");
             AddSection(o, "General", {{"A", "1"}});
         },
         {"0=Site Versions"},
         {"0=0|s1=1.0", "1=0|s2=2.0"}},
        {"same lines in another order",
         [](TMultiOptions& n, TMultiOptions& o) {
             // Fields are matched by name, so moving lines about is not a change and produces
             // neither sections nor records.
             AddSection(n, "General", {{"A", "1"}, {"B", "2"}});
             AddSection(o, "General", {{"B", "2"}, {"A", "1"}});
         },
         {},
         {}},
        {"new section and a section gone, counts equal",
         [](TMultiOptions& n, TMultiOptions& o) {
             // Both profiles have two sections with one line each, so comparing counts alone would
             // miss the change. The new section is numbered before the one that is gone.
             AddSection(n, "General", {{"A", "1"}});
             AddSection(n, "New Site", {{"k", "v"}});
             AddSection(o, "General", {{"A", "1"}});
             AddSection(o, "Old Site", {{"k", "w"}});
         },
         {"0=New Site", "1=Old Site"},
         {"0=0|k=v", "1=1|k="}},
        {"empty line in new gives two removals",
         [](TMultiOptions& n, TMultiOptions& o) {
             // Add keeps the line "A=", which SetItems would not leave. Its empty value differs
             // from "1" and also counts as missing, so the same removal is expected twice;
             // applying it a second time changes nothing.
             n.AddItem2("General")->Add("A=");
             AddSection(o, "General", {{"A", "1"}});
         },
         {"0=General"},
         {"0=0|A=", "1=0|A="}},
        {"case of a value counts",
         [](TMultiOptions& n, TMultiOptions& o) {
             // Values are compared with letter case, so "foo" against "Foo" is a change that has
             // to be sent.
             AddSection(n, "General", {{"A", "foo"}});
             AddSection(o, "General", {{"A", "Foo"}});
         },
         {"0=General"},
         {"0=0|A=foo"}},
    };
    for (const Case& c : cases) {
        TMultiOptions n, o;
        c.fill(n, o);
        TSyncCommandList commands;
        TSyncSectionList sections;
        ASSERT_TRUE(BuildMODifference(&n, &o, commands, sections)) << c.name;
        std::vector<std::string> gotSections, gotRecords;
        for (const TSyncSection& s : sections)
            gotSections.push_back(std::to_string(s.SectionIndex) + "=" + s.Name);
        for (const TSyncCommand& r : commands) gotRecords.push_back(RecordText(r));
        EXPECT_EQ(gotSections, c.sections) << c.name;
        EXPECT_EQ(gotRecords, c.records) << c.name;
    }
    TSyncCommandList commands;
    TSyncSectionList sections;
    TMultiOptions one;
    // A missing profile on either side is an error and is not treated as an empty profile, which
    // would otherwise look like the removal or addition of everything.
    EXPECT_FALSE(BuildMODifference(nullptr, &one, commands, sections));
    EXPECT_FALSE(BuildMODifference(&one, nullptr, commands, sections));
}

TEST(SyncRecords, ListsTravelAsTheTwoSectionsAndComeBack) {
    TSyncSectionList sections{{0, 0, "General"}, {1, 0, "Site Login"}};
    // The second record has a percent sign in its field name and a line break, a percent sign and
    // non-ASCII bytes in its value. The third is a removal and must keep its line although its
    // value is empty.
    TSyncCommandList commands{{0, 0, 0, "Program_Info/Program_Name", "Foo"},
                              {0, 1, 1, "site%1", "line1\r\nline2 100% \xC3\xA9"},
                              {0, 2, 1, "gone", ""}};
    TMultiOptions request;
    // The request already holds a section of its own, because the two lists are added beside the
    // command's other data.
    AddSection(request, "General", {{"Command", "10"}});
    ASSERT_TRUE(SyncListSaveToMO(commands, sections, &request));
    TOptionsList* info = request.GetItemByID("SectionsInfo");
    TOptionsList* records = request.GetItemByID("SyncRecords");
    ASSERT_TRUE(info && records);
    // Get returns the stored line, so these checks see the encoded form that travels. The whole
    // right-hand side is encoded, field name included: "site%1" becomes "site%251", while the bar
    // and the equals sign stay readable.
    EXPECT_EQ(info->Get(0), "0=General");
    EXPECT_EQ(records->Get(0), "0=0|Program_Info/Program_Name=Foo");
    EXPECT_EQ(records->Get(1), "1=1|site%251=line1%0D%0Aline2 100%25 %C3%A9");
    EXPECT_EQ(records->Get(2), "2=1|gone=");

    TMultiOptions wire;
    ThroughText(request, wire);
    // The old entry must vanish on loading; were the lists appended to, four commands would come
    // back and not three.
    TSyncCommandList gotCommands{{9, 9, 9, "stale", "stale"}};
    TSyncSectionList gotSections;
    ASSERT_TRUE(SyncListLoadFromMO(&wire, gotCommands, gotSections, false));
    ASSERT_EQ(gotSections.size(), 2u);
    EXPECT_EQ(gotSections[1].Name, "Site Login");
    ASSERT_EQ(gotCommands.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(gotCommands[i].CommandIndex, commands[i].CommandIndex);
        EXPECT_EQ(gotCommands[i].SectionIndex, commands[i].SectionIndex);
        EXPECT_EQ(gotCommands[i].FieldName, commands[i].FieldName);
        EXPECT_EQ(gotCommands[i].Value, commands[i].Value);
    }
    EXPECT_EQ(wire.GetItemByID("SyncRecords")->Count(), 3);  // not cleared

    // With the last argument true the lines of both sections are emptied once read, but the
    // sections stay and the returned lists keep their content.
    ASSERT_TRUE(SyncListLoadFromMO(&wire, gotCommands, gotSections, true));
    EXPECT_EQ(wire.GetItemByID("SectionsInfo")->Count(), 0);
    EXPECT_EQ(wire.GetItemByID("SyncRecords")->Count(), 0);
    EXPECT_EQ(gotCommands.size(), 3u);

    // A section in state -2 has no text form, so the whole save fails. Leaving it out would send
    // records whose section number means nothing to the reader.
    TSyncSectionList badSection{{0, -2, "General"}};
    EXPECT_FALSE(SyncListSaveToMO({}, badSection, &request));
    EXPECT_FALSE(SyncListSaveToMO({}, {}, nullptr));
}

// Records need a non-empty section list, since their section numbers refer to it. Without record
// lines, either section may be absent. One bad line refuses the whole load, so a partly read
// difference is not reported as success.
TEST(SyncRecords, LoadingRefusesMalformedSections) {
    struct Case {
        const char* name;
        // An empty vector creates a section without lines, while a single "-" leaves the section
        // out, so the table can tell the two situations apart. In the last row "0|A=B" splits at
        // its first equals sign, which makes the index "0|A", and that is no number.
        std::vector<std::string> info;     // raw lines; "-" = no section
        std::vector<std::string> records;  // raw lines; "-" = no section
        bool ok;
        size_t sections, commands;
    } cases[] = {
        {"records without sections", {"-"}, {"0=0|A=B"}, false, 0, 0},
        {"records with an empty section list", {}, {"0=0|A=B"}, false, 0, 0},
        {"no record lines, no sections", {"-"}, {}, true, 0, 0},
        {"no records section", {"0=General"}, {"-"}, true, 1, 0},
        {"bad section line", {"x=General"}, {}, false, 0, 0},
        {"bad record line", {"0=General"}, {"0=0|=B"}, false, 0, 0},
        {"line without separator", {"0=General"}, {"0|A=B"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        TMultiOptions mo;
        auto fill = [&](const char* uin, const std::vector<std::string>& lines) {
            if (lines.size() == 1 && lines[0] == "-") return;
            TOptionsList* s = mo.AddItem2(uin);
            for (const std::string& l : lines) s->Add(l);
        };
        fill("SectionsInfo", c.info);
        fill("SyncRecords", c.records);
        TSyncCommandList commands;
        TSyncSectionList sections;
        EXPECT_EQ(SyncListLoadFromMO(&mo, commands, sections, false), c.ok) << c.name;
        // The list sizes are compared only after success; a caller must not rely on what a refused
        // load leaves in them.
        if (c.ok) {
            EXPECT_EQ(sections.size(), c.sections) << c.name;
            EXPECT_EQ(commands.size(), c.commands) << c.name;
        }
    }
    TSyncCommandList commands;
    TSyncSectionList sections;
    EXPECT_FALSE(SyncListLoadFromMO(nullptr, commands, sections, false));
}

// A faulty peer sends two lines with the same index. Each line keeps its own
// value: a look-up by name would hand the later value to both.
TEST(SyncRecords, DuplicateIndexesKeepTheirOwnValues) {
    TMultiOptions mo;
    TOptionsList* info = mo.AddItem2("SectionsInfo");
    info->Add("0=General");
    info->Add("0=Site Login");
    TOptionsList* records = mo.AddItem2("SyncRecords");
    records->Add("4=0|A=first");
    records->Add("4=0|B=second");
    TSyncCommandList commands;
    TSyncSectionList sections;
    ASSERT_TRUE(SyncListLoadFromMO(&mo, commands, sections, false));
    // Repeated indexes are not refused or merged: two lines give two entries, in line order.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].Name, "General");
    EXPECT_EQ(sections[1].Name, "Site Login");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].FieldName, "A");
    EXPECT_EQ(commands[0].Value, "first");
    EXPECT_EQ(commands[1].FieldName, "B");
    EXPECT_EQ(commands[1].Value, "second");
}

// The text is a comma-separated list of numbers and low-high ranges. Blanks around a piece are
// dropped and empty pieces skipped, so " 3-5, 7 ,," gives {3,5} and {7,7}. Ranges stay in the
// order written, as "4" before "2-2" shows. Blanks inside a range, a reversed range and a number
// too large for 32 bits are refused.
TEST(SyncRecords, RollbackRanges) {
    using R = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* text;
        bool ok;
        R ranges;
    } cases[] = {
        {" 3-5, 7 ,,", true, {{3, 5}, {7, 7}}},
        {"", true, {}},
        {",, ,", true, {}},
        {"0", true, {{0, 0}}},
        {"\t4\r\n,2-2", true, {{4, 4}, {2, 2}}},
        {"3-5,9", true, {{3, 5}, {9, 9}}},
        {"5-3", false, {}},
        {"-1", false, {}},
        {"2-", false, {}},
        {"1-2-3", false, {}},
        {"a", false, {}},
        {"1,x", false, {}},
        {"3 - 5", false, {}},
        {"99999999999", false, {}},
    };
    for (const Case& c : cases) {
        R got;
        EXPECT_EQ(ParseRollbackText(c.text, got), c.ok) << "'" << c.text << "'";
        // The ranges are compared only after success. In "1,x" the first piece is valid, but the
        // text as a whole is refused.
        if (c.ok) {
            EXPECT_EQ(got, c.ranges) << "'" << c.text << "'";
        }
    }
}

TEST(SyncRecords, RollbackRestoresWhatThePeerLastConfirmed) {
    TMultiOptions old, current;
    // F5 is left out here and present in the current profile, so that undoing it has to remove the
    // field.
    AddSection(old, "General", {{"F3", "old3"}, {"F4", "old4"}, {"F6", "old6"}, {"F7", "old7"}});
    AddSection(current, "General",
               {{"F3", "new3"}, {"F4", "new4"}, {"F5", "new5"}, {"F6", "new6"}, {"F7", "new7"}});
    AddSection(current, "Site Comments", {{"s1", "fresh"}});
    // My records 0..2 touch other fields; 3..7 as below. 8 is in a section old lacks.
    TSyncSectionList mine{{0, 0, "General"}, {1, 0, "Site Comments"}};
    TSyncCommandList my;
    const char* fields[] = {"X0", "X1", "X2", "F3", "F4", "F5", "F6", "F7"};
    // The command number equals the position, so record 3 is F3 and record 7 is F7. The values "v"
    // differ from those in the current profile.
    for (int32_t i = 0; i < 8; ++i) my.push_back({0, i, 0, fields[i], "v"});
    my.push_back({0, 8, 1, "s1", "fresh"});

    bool changed = false;
    // The text selects records 3, 4, 5, 7 and 8. Record 6 is not named, so F6 keeps its new value.
    // The peer's own lists are empty, so everything that changes here comes from the rollback.
    ASSERT_TRUE(Process2MODifference({}, {}, my, mine, " 3-5, 7 ,,8", &current, &old, changed));
    EXPECT_TRUE(changed);
    TOptionsList* g = current.GetItemByID("General");
    EXPECT_EQ(g->Items("F3"), "old3");
    EXPECT_EQ(g->Items("F4"), "old4");
    EXPECT_EQ(g->Items("F5"), "");      // old had no value: removed
    EXPECT_EQ(g->Items("F6"), "new6");  // not refused
    EXPECT_EQ(g->Items("F7"), "old7");
    EXPECT_EQ(current.GetItemByID("Site Comments")->Items("s1"), "");  // section absent in old

    // Failures: an index without a record, a malformed text, a record whose
    // section is unknown.
    EXPECT_FALSE(Process2MODifference({}, {}, my, mine, "12", &current, &old, changed));
    // A malformed text makes the call fail; it is not taken as having nothing to undo.
    EXPECT_FALSE(Process2MODifference({}, {}, my, mine, "5-3", &current, &old, changed));
    // Record 0 exists, but its section number 5 is in no entry of mine, so there is no name by
    // which to find the field.
    TSyncCommandList orphan{{0, 0, 5, "A", "B"}};
    EXPECT_FALSE(Process2MODifference({}, {}, orphan, mine, "0", &current, &old, changed));
    // A missing current profile is refused even when there is nothing to undo or apply.
    EXPECT_FALSE(Process2MODifference({}, {}, {}, {}, "", nullptr, &old, changed));
}

// Both sides use section number 0, for General in one list and Site Login in the other. Looking up
// a peer's record in the wrong list would write site1 into General.
TEST(SyncRecords, ApplyUsesTheirSectionsNotTheRolledBackOne) {
    TMultiOptions old, current;
    AddSection(old, "General", {{"Name", "confirmed"}});
    AddSection(current, "General", {{"Name", "mine"}});
    TSyncSectionList mine{{0, 0, "General"}};
    TSyncCommandList my{{0, 0, 0, "Name", "mine"}};
    TSyncSectionList theirs{{0, 0, "Site Login"}};
    TSyncCommandList their{{0, 0, 0, "site1", "alice"}};
    bool changed = false;
    ASSERT_TRUE(Process2MODifference(their, theirs, my, mine, "0", &current, &old, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(current.GetItemByID("General")->Items("Name"), "confirmed");
    EXPECT_EQ(current.GetItemByID("General")->Items("site1"), "");
    // The current profile had no such section, so applying a record creates it.
    ASSERT_NE(current.GetItemByID("Site Login"), nullptr);
    EXPECT_EQ(current.GetItemByID("Site Login")->Items("site1"), "alice");
}

// A field is written only if its value differs, and the flag tells the caller whether anything was
// written. Failure does not undo earlier writes: in the last row A becomes "3" before section 7 is
// found to be unknown, so the result is false while the flag is true. A caller has to look at
// both.
TEST(SyncRecords, ApplyChangesOnlyWhatDiffers) {
    struct Case {
        const char* name;
        TSyncCommandList their;
        bool ok, changed;
        const char* a;  // General's A afterwards
    } cases[] = {
        {"equal value", {{0, 0, 0, "A", "1"}}, true, false, "1"},
        {"new value", {{0, 0, 0, "A", "2"}}, true, true, "2"},
        {"case differs", {{0, 0, 0, "A", "x"}}, true, true, "x"},
        {"removal", {{0, 0, 0, "A", ""}}, true, true, ""},
        {"negative section", {{0, 0, -1, "A", "2"}}, false, false, "1"},
        {"unknown section", {{0, 0, 4, "A", "2"}}, false, false, "1"},
        {"change, then failure keeps the change",
         {{0, 0, 0, "A", "3"}, {0, 1, 7, "B", "x"}},
         false,
         true,
         "3"},
    };
    for (const Case& c : cases) {
        TMultiOptions old, current;
        AddSection(current, "General", {{"A", "1"}});
        TSyncSectionList theirs{{0, 0, "General"}};
        // Starts as the opposite of the expected value, so a call that left the flag untouched
        // would fail the test, on the refused rows too.
        bool changed = !c.changed;
        EXPECT_EQ(Process2MODifference(c.their, theirs, {}, {}, "", &current, &old, changed), c.ok)
            << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(current.GetItemByID("General")->Items("A"), c.a) << c.name;
    }
}

// The whole road: a difference is written into a request, passes the wire as
// text, is read back and applied to the peer's copy, which then matches.
TEST(SyncRecords, DifferenceAppliedOnTheOtherSideReproducesTheProfile) {
    TMultiOptions oldMO, newMO;
    AddSection(
        oldMO, "General",
        {{"Program_Info/Program_Name", "Foo"}, {"Velocast/Product_UIN", "APP-1"}, {"Gone", "x"}});
    AddSection(oldMO, "Varilex", {{"VX_1", "a|b"}});
    AddSection(oldMO, "Site Login", {{"s1", "alice"}, {"s2", "bob"}});
    AddSection(oldMO, "Site Comments", {{"s1", "note"}});
    AddSection(newMO, "General",
               {{"Program_Info/Program_Name", "Foo 2.0"}, {"Velocast/Product_UIN", "APP-1"}});
    // The value "dave=x|y" holds both separators, which must not be taken for those of the record.
    // s1 is unchanged and should not travel.
    AddSection(newMO, "Site Login", {{"s1", "alice"}, {"s2", "carol"}, {"s3", "dave=x|y"}});
    // The section stands in another place than in the old profile, which is no change in itself.
    // VX_2 ends in a percent sign and a line break, so it arrives whole only if encoding and
    // decoding match.
    AddSection(newMO, "Varilex", {{"VX_1", "a|b|c"}, {"VX_2", "100%\r\n"}});
    AddSection(newMO, "Site Passwords", {{"s1", "enc:ABCD"}});

    TSyncCommandList commands;
    TSyncSectionList sections;
    // Sections are numbered General 0, Site Login 1, Varilex 2, Site Passwords 3, and Site
    // Comments 4 as the one found only in the old profile. They carry eight records, two of them
    // removals: Gone and the note in Site Comments.
    ASSERT_TRUE(BuildMODifference(&newMO, &oldMO, commands, sections));
    TMultiOptions request, wire;
    AddSection(request, "General", {{"Command", "10"}});
    ASSERT_TRUE(SyncListSaveToMO(commands, sections, &request));
    ThroughText(request, wire);

    TSyncCommandList got;
    TSyncSectionList gotSections;
    ASSERT_TRUE(SyncListLoadFromMO(&wire, got, gotSections, true));
    TMultiOptions peer;
    // The peer starts from the same old profile the difference was built against; from another
    // starting point the result need not match the new one.
    peer.Assign(oldMO);
    bool changed = false;
    ASSERT_TRUE(Process2MODifference(got, gotSections, {}, {}, "", &peer, &oldMO, changed));
    EXPECT_TRUE(changed);
    // Site Comments loses its only field but stays in the peer as an empty section, so the plain
    // dumps would differ.
    EXPECT_EQ(NonEmpty(peer), NonEmpty(newMO));

    // Applying the same records again changes nothing.
    ASSERT_TRUE(Process2MODifference(got, gotSections, {}, {}, "", &peer, &oldMO, changed));
    // The second pass finds the fields already at their target values. The flag was true before
    // the call, so it must have been reset.
    EXPECT_FALSE(changed);
}

TEST(SyncRecords, RecordListGrowsBy50ThenDoubles) {
    size_t length = 0;
    std::vector<size_t> steps;
    // Steps of 50 lead from 0 to 200, and from there the length doubles to 400, which ends the
    // loop because it is past 250.
    while (length < 250) {
        length = NextSyncListLength(length);
        steps.push_back(length);
    }
    EXPECT_EQ(steps, (std::vector<size_t>{50, 100, 150, 200, 400}));

    // 250 changed fields come out as exactly 250 records.
    TMultiOptions n, o;
    TOptionsList* s = n.AddItem2("General");
    o.AddItem2("General")->SetItems("keep", "1");
    // The same field stands on both sides and gives no record, so exactly the 250 fields added
    // below should be counted.
    s->SetItems("keep", "1");
    for (int i = 0; i < 250; ++i) s->SetItems("F" + std::to_string(i), "v");
    TSyncCommandList commands;
    TSyncSectionList sections;
    ASSERT_TRUE(BuildMODifference(&n, &o, commands, sections));
    // The growth steps reach 400 for this many records. The list handed back must hold the real
    // count, with no spare blank entries after number 249.
    EXPECT_EQ(commands.size(), 250u);
    EXPECT_EQ(commands.back().CommandIndex, 249);
}

TEST(SyncRecords, LoadMOFromFileNeedsAnExistingFile) {
    namespace fs = std::filesystem;
    // The clock value keeps the folder name apart from that of another run, which the random seed
    // alone need not do.
    fs::path dir =
        fs::temp_directory_path() /
        ("mv_sync_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    TMultiOptions mo;
    // This section must be gone after the successful load below, where the count is 2: loading
    // replaces the content and does not add to it.
    AddSection(mo, "Stale", {{"a", "b"}});
    // Not retried: the retries' pauses would show as hundreds of waits.
    const long waits = testsupport::ThreadWaits();
    EXPECT_FALSE(LoadMOFromFile(&mo, (dir / "missing.dat").string()));
    // Allows a few waits that have nothing to do with retrying, while staying far below what the
    // pauses would add.
    EXPECT_LT(testsupport::ThreadWaits() - waits, 20);

    {
        // Binary mode writes the line ends as given on any platform. The enclosing block closes
        // the stream, so the content is on disk before it is loaded.
        std::ofstream f(dir / "profile.dat", std::ios::binary);
        f << "[General]\r\nVelocast/Product_UIN=APP-1\r\n\r\n[Site Login]\r\ns1=alice\r\n\r\n";
    }
    ASSERT_TRUE(LoadMOFromFile(&mo, (dir / "profile.dat").string()));
    EXPECT_EQ(mo.Count(), 2);
    EXPECT_EQ(mo.GetItemByID("Site Login")->Items("s1"), "alice");
    EXPECT_FALSE(LoadMOFromFile(nullptr, (dir / "profile.dat").string()));
    fs::remove_all(dir);
}

TEST(SyncRecords, PeerNumberingOtherThanByPositionIsFollowed) {
    TMultiOptions old, current;
    // The peer numbers its sections 7 and 3, and repeats 3: the first one counts.
    TSyncSectionList theirs{{7, 0, "Site Login"}, {3, 0, "General"}, {3, 0, "Varilex"}};
    // Records 10 and 12 name section 3, whose first entry is General; record 11 names section 7,
    // Site Login. Taking 3 as a position would run past the end of the list.
    TSyncCommandList their{{0, 10, 3, "A", "1"}, {0, 11, 7, "s1", "bob"}, {0, 12, 3, "B", "2"}};
    bool changed = false;
    ASSERT_TRUE(Process2MODifference(their, theirs, {}, {}, "", &current, &old, changed));
    EXPECT_EQ(current.GetItemByID("General")->Items("A"), "1");
    EXPECT_EQ(current.GetItemByID("General")->Items("B"), "2");
    EXPECT_EQ(current.GetItemByID("Site Login")->Items("s1"), "bob");
    // The second entry numbered 3 is not used, so its section is not even created.
    EXPECT_EQ(current.GetItemByID("Varilex"), nullptr);
    // My records numbered from 100: the rollback finds them by number.
    AddSection(old, "General", {{"A", "old"}});
    TSyncSectionList mine{{0, 0, "General"}};
    // The records stand at positions 0 and 1 but carry the numbers 100 and 101. A is restored to
    // "old", and B, which the old profile lacks, is removed.
    TSyncCommandList my{{0, 100, 0, "A", "1"}, {0, 101, 0, "B", "2"}};
    ASSERT_TRUE(Process2MODifference({}, {}, my, mine, "100-101", &current, &old, changed));
    EXPECT_EQ(current.GetItemByID("General")->Items("A"), "old");
    EXPECT_EQ(current.GetItemByID("General")->Items("B"), "");
}

// Records and rollbacks from a peer are outside input: random lines and
// texts must load or be refused, and applying whatever loads must end,
// without crashing, in bounded time (run under the sanitizers).
TEST(SyncRecords, RandomPeerRecordsNeverCrashTheMerge) {
    // A fixed seed gives the same inputs on each run, so a failing round can be repeated.
    std::mt19937 rng(77);
    // The pieces are those the parsers react to: separators, small and negative numbers, a known
    // section name and broken percent codes. Random bytes would seldom get past the first check.
    const char* pieces[] = {"0",       "1", "2", "-1", "7", "|", "=", "A",
                            "General", "",  "%", "%0", "x", ",", "-", " "};
    auto randomText = [&](int parts) {
        std::string t;
        for (int i = 0; i < parts; ++i) t += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        return t;
    };
    for (int round = 0; round < 300; ++round) {
        TMultiOptions wire;
        TOptionsList* info = wire.AddItem2("SectionsInfo");
        TOptionsList* records = wire.AddItem2("SyncRecords");
        // The limit is drawn anew on each pass, so there are at most three lines here and at most
        // five in the loop below.
        for (int i = 0; i < int(rng() % 4); ++i) info->Add(randomText(3));
        for (int i = 0; i < int(rng() % 6); ++i) records->Add(randomText(6));
        TSyncCommandList their;
        TSyncSectionList theirs;
        bool loaded = SyncListLoadFromMO(&wire, their, theirs, false);
        TMultiOptions current, old;
        AddSection(current, "General", {{"A", "1"}});
        AddSection(old, "General", {{"A", "0"}});
        TSyncSectionList mine{{0, 0, "General"}};
        TSyncCommandList my{{0, 0, 0, "A", "1"}, {0, 1, 0, "B", "2"}};
        bool changed = false;
        // The result is ignored because both success and refusal are valid for such input. A
        // refused load contributes no records, though the random rollback text is still processed
        // against my two records.
        Process2MODifference(loaded ? their : TSyncCommandList{}, theirs, my, mine, randomText(4),
                             &current, &old, changed);
    }
}

// Merging writes through section drafts; the lines they leave must be the
// very lines, in the same order, that writing each field into the list one
// by one leaves: rewrites in place, removals closing up, additions at the
// end, names spelled as the last writer spelled them.
TEST(SyncRecords, MergeLeavesTheLinesOfFieldByFieldWrites) {
    std::mt19937 rng(4242);
    // Names are looked up without regard to letter case, so "A" and "a" address one field, and a
    // write can change how its name is spelled.
    const char* names[] = {"A", "a", "B", "Site/One", "site/one", "C", "D", "E", "F", "G"};
    // The empty value stands in the list twice, so that removals come up often enough to mix with
    // the additions and rewrites.
    const char* values[] = {
        "", "", "1", "2", "x y", "100%", "line\r\nbreak", "=eq", "long value of a field"};
    for (int round = 0; round < 200; ++round) {
        // True for rounds 4, 9, 14 and so on, 40 of the 200.
        const bool duplicates = round % 5 == 4;  // then the list itself is edited
        TMultiOptions merged, expected;
        TOptionsList* m = merged.AddItem2("General");
        TOptionsList* e = expected.AddItem2("General");
        for (const char* base : {"A", "C", "E"}) {
            m->SetItems(base, "base");
            e->SetItems(base, "base");
        }
        // A line without a separator belongs to no field. It must survive the merge at its place
        // while lines around it are removed or rewritten.
        m->Add("raw line");
        e->Add("raw line");
        if (duplicates) {
            m->Add("C=again");
            e->Add("C=again");
        }
        TSyncSectionList theirs{{0, 0, "General"}};
        TSyncCommandList their;
        int count = 1 + int(rng() % 40);
        for (int i = 0; i < count; ++i) {
            // The moduli are the lengths of the two arrays above and must be changed along with
            // them.
            TSyncCommand c{0, i, 0, names[rng() % 10], values[rng() % 9]};
            their.push_back(c);
            // Follows the merge's own rule of writing only what differs, and this shows in the
            // lines: with "A=1" stored, a record "a" with value "1" leaves the spelling "A",
            // whereas an unconditional write would turn it into "a".
            if (e->Items(c.FieldName) != c.Value) e->SetItems(c.FieldName, c.Value);
        }
        bool changed = false;
        // The old profile may be null here, as an empty rollback text means that nothing is read
        // from it.
        ASSERT_TRUE(Process2MODifference(their, theirs, {}, {}, "", &merged, nullptr, changed));
        std::vector<std::string> got, want;
        for (int k = 0; k < m->Count(); ++k) got.push_back(m->Get(k));
        for (int k = 0; k < e->Count(); ++k) want.push_back(e->Get(k));
        // Compares stored lines, so order, spelling and encoding all count, not just the values
        // found by name.
        ASSERT_EQ(got, want) << "round " << round;
        // The section's own look-ups agree with its lines afterwards.
        for (const char* n : names) EXPECT_EQ(m->Items(n), e->Items(n)) << n;
    }
}

// Whatever two profiles hold (names in other letter cases, a name twice,
// escaped and legacy values), the records of their difference carry the
// old one over to the new one, field by field.
TEST(SyncRecords, RandomProfilesMergeIntoTheNewOne) {
    std::mt19937 rng(99);
    const char* sectionNames[] = {"General", "Varilex", "Site Login", "Site Comments"};
    const char* names[] = {"A", "a", "B", "Program_Info/Program_Name", "program_info/program_name",
                           "C"};
    // Some of these are valid percent codes and some are not, such as "%legacy%" and a lone "%".
    // They go in unencoded to stand for lines that SetItems did not write.
    const char* rawValues[] = {"1", "2", "x%20y", "%legacy%", "%", "", "long%0D%0Atext", "=="};
    auto fill = [&](TMultiOptions& mo) {
        for (const char* uin : sectionNames) {
            // About one section in four is left out, and others may get no lines at all, so
            // sections that are missing or empty on one side occur regularly.
            if (rng() % 4 == 0) continue;
            TOptionsList* s = mo.AddItem2(uin);
            int lines = int(rng() % 6);
            for (int i = 0; i < lines; ++i)
                s->Add(std::string(names[rng() % 6]) + "=" +
                       rawValues[rng() % 8]);  // raw: duplicates allowed
        }
    };
    for (int round = 0; round < 300; ++round) {
        TMultiOptions oldMO, newMO;
        fill(oldMO);
        fill(newMO);
        TSyncCommandList commands;
        TSyncSectionList sections;
        // The lists go straight to the merge without the text form, so a failure here points to
        // the comparison or the merge and not to the encoding.
        ASSERT_TRUE(BuildMODifference(&newMO, &oldMO, commands, sections));
        TMultiOptions peer;
        peer.Assign(oldMO);
        bool changed = false;
        ASSERT_TRUE(Process2MODifference(commands, sections, {}, {}, "", &peer, &oldMO, changed));
        // Compares by look-up and not by line, because duplicates, spelling and line order may
        // rightly differ between the peer and the new profile.
        for (const char* uin : sectionNames) {
            TOptionsList* want = newMO.GetItemByID(uin);
            TOptionsList* got = peer.GetItemByID(uin);
            for (const char* name : names) {
                // An absent section reads as an empty value, just like an absent field or an empty
                // line, since a removal record cannot tell these apart.
                std::string w = want ? want->Items(name) : std::string();
                std::string g = got ? got->Items(name) : std::string();
                ASSERT_EQ(g, w) << "round " << round << " [" << uin << "] " << name;
            }
        }
    }
}
