// UpdateXML addresses a PAD file's values as the import names them, in a
// process where nothing but the XML unit has run: records by their number,
// blocks in parts as one block, a value the standard has once by its
// position, the standard's spelling first. An independent reading of the
// written file (the XML reader's records) is the oracle.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitXMLOptions.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class PADAddressing : public ::testing::Test {
protected:
    testsupport::TTempFolder Temp{"mv_padaddr"};
    fs::path Dir{Temp.Path};
};

std::string Records(const std::string& File) {
    TOptionsList opt;
    TXMLReadDetails details;
    details.WantRecords = true;
    EXPECT_EQ(XMLFileToOptions(File, &opt, nullptr, true, &details), XML_NOERROR);
    std::string out;
    for (const auto& r : details.Records) out += r.Path + "=" + r.Value + "\n";
    return out;
}

// Change logs in records, a known block in two parts holding one value
// twice, a known value with markup inside, a block in two parts, an element
// in two letter cases.
const char* const kFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO>\n"
    "  <Program_Info><Program_Name>First</Program_Name></Program_Info>\n"
    "  <Program_Info><Program_Name>Second</Program_Name>"
    "<Program_Version>1.0</Program_Version><PROGRAM_VERSION>x</PROGRAM_VERSION></Program_Info>\n"
    "  <Program_Descriptions><English><Char_Desc_45>a <b>bold</b> word</Char_Desc_45>"
    "</English></Program_Descriptions>\n"
    "  <Web_Info><Application_URLs><Application_Info_URL>i</Application_Info_URL>"
    "</Application_URLs><Application_URLs><Video_Link_1_URL>v</Video_Link_1_URL>"
    "</Application_URLs></Web_Info>\n"
    "  <Program_Updates><Update><Version>1</Version></Update>"
    "<Update><Version>2</Version></Update></Program_Updates>\n"
    "</XML_DIZ_INFO>\n";

}  // namespace

TEST_F(PADAddressing, UpdateAddressesWhatTheImportNamesWithoutAnyPriorReading) {
    const struct {
        const char *Line, *Value, *Changed;  // the record of the written file that changes
    } cases[] = {
        {"Program_Updates/Update[2]/Version", "3", "Program_Updates/Update[2]/Version=3"},
        {"Program_Updates/Update/Version", "0.9", "Program_Updates/Update/Version=0.9"},
        {"Program_Info/Program_Name[2]", "Other", "Program_Info/Program_Name[2]=Other"},
        {"Program_Info/Program_Name", "One", "Program_Info/Program_Name=One"},
        {"Program_Info/Program_Version", "2.0", "Program_Info/Program_Version=2.0"},
        {"Web_Info/Application_URLs/Video_Link_1_URL", "w",
         "Web_Info/Application_URLs/Video_Link_1_URL=w"},
        {"Program_Descriptions/English/Char_Desc_45", "plain",
         "Program_Descriptions/English/Char_Desc_45=plain"},
    };
    const std::string file = (Dir / "pad.xml").string();
    SaveFileAtomically(file, kFile);
    const std::string before = Records(file);
    // The reading itself names the records as the import does.
    EXPECT_NE(before.find("Program_Updates/Update[2]/Version=2\n"), std::string::npos) << before;
    EXPECT_NE(before.find("Program_Info/Program_Name[2]=Second\n"), std::string::npos) << before;
    EXPECT_NE(before.find("Char_Desc_45=a <b>bold</b> word\n"), std::string::npos) << before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        SaveFileAtomically(file, kFile);
        TOptionsList line;
        line.SetItems(c.Line, c.Value);
        std::string error;
        ASSERT_EQ(UpdateXML(&line, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
        // Exactly the addressed record changed, every other one is as it was.
        const std::string key = std::string(c.Line) + "=";
        std::string expected;
        for (size_t at = 0; at < before.size();) {
            const size_t end = before.find('\n', at) + 1;
            const std::string rec = before.substr(at, end - at);
            expected += rec.rfind(key, 0) == 0 ? std::string(c.Changed) + "\n" : rec;
            at = end;
        }
        EXPECT_EQ(Records(file), expected);
    }
}

// A line that gives a block text replaces what the block held; a later line
// naming a value that was inside it is addressed in the document as it is
// then (made anew), never in what the block held before (which the index of
// values still named: the sanitizer build sees a use of freed memory there).
TEST_F(PADAddressing, ALineAfterItsBlockWasReplacedAddressesTheDocumentAsItIsThen) {
    const std::string file = (Dir / "pad.xml").string();
    SaveFileAtomically(file, kFile);
    TOptionsList lines;
    lines.SetItems("Program_Updates", "none");
    lines.SetItems("Program_Updates/Update[2]/Version", "3");
    lines.SetItems("Program_Updates/Update/Version", "4");
    std::string error;
    ASSERT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
    const std::string after = Records(file);
    EXPECT_EQ(after.find("Version=1\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("Version=2\n"), std::string::npos) << after;
    EXPECT_NE(after.find("Program_Updates=none"), std::string::npos) << after;
    EXPECT_NE(after.find("<Version>4</Version>"), std::string::npos) << after;
}

// A line naming an attribute the file lacks, below a value of the standard
// (one the file holds, one it lacks), is added as an attribute: never as an
// element inside the value, which a reader would take for its text.
TEST_F(PADAddressing, ALineNamingAMissingAttributeOfAValueAddsAnAttribute) {
    for (const char* value :
         {"Program_Info/Program_Version", "Program_Info/Program_Cost_Dollars"}) {
        SCOPED_TRACE(value);
        const std::string file = (Dir / "pad.xml").string();
        SaveFileAtomically(file, kFile);
        const std::string before = Records(file);
        TOptionsList lines;
        lines.SetItems(std::string(value) + "/lang", "en");
        std::string error;
        ASSERT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
        const std::string after = Records(file);
        EXPECT_NE(after.find(std::string(value) + "/lang=en\n"), std::string::npos) << after;
        EXPECT_EQ(LoadFileToString(file).find("<lang"), std::string::npos)
            << LoadFileToString(file);
        // Every record the file had reads as before.
        for (size_t at = 0; at < before.size();) {
            const size_t end = before.find('\n', at) + 1;
            EXPECT_NE(after.find(before.substr(at, end - at)), std::string::npos)
                << before.substr(at, end - at);
            at = end;
        }
    }
}

namespace {

// The records of a file, sorted: two documents hold the same values in
// the same places whatever the order they were written in.
std::vector<std::string> SortedRecords(const std::string& File) {
    std::vector<std::string> out;
    const std::string text = Records(File);
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A line naming what the file lacks (a numbered record past the last one,
// a record of a block the file does not have, a value of an existing
// record) is made where a document written from the file's values and the
// lines has it: the updated file reads as that document does.
TEST_F(PADAddressing, WhatTheFileLacksIsMadeWhereAFreshDocumentHasIt) {
    const std::string head =
        "<XML_DIZ_INFO>\n  <Program_Info>\n    <Program_Name>P</Program_Name>\n";
    const std::string tail = "  </Program_Info>\n</XML_DIZ_INFO>\n";
    const struct {
        const char* Name;
        std::string File;
        std::vector<std::pair<const char*, const char*>> Lines;
    } cases[] = {
        {"a second record beside one",
         head + "    <Upd><Ver>1</Ver></Upd>\n" + tail,
         {{"Program_Info/Upd[2]/Ver", "2"}, {"Program_Info/Program_Name", "Q"}}},
        {"a fourth record beside three",
         head + "    <Upd><Ver>1</Ver></Upd><Upd><Ver>2</Ver></Upd><Upd><Ver>3</Ver></Upd>\n" +
             tail,
         {{"Program_Info/Upd[4]/Ver", "4"}}},
        {"a second record of none", head + tail, {{"Program_Info/Rec[2]/Ver", "r2"}}},
        {"two records at once",
         head + "    <Upd><Ver>1</Ver></Upd>\n" + tail,
         {{"Program_Info/Upd[3]/Ver", "3"}, {"Program_Info/Upd[2]/Ver", "2"}}},
        {"a value of an existing record",
         head + "    <Upd><Ver>1</Ver></Upd><Upd><Ver>2</Ver></Upd>\n" + tail,
         {{"Program_Info/Upd[2]/Note", "n"}}},
        {"a numbered value of the standard", head + tail, {{"Program_Info/Program_Name[2]", "R"}}},
        {"a block of its own", head + tail, {{"Program_Updates/Update[2]/Version", "2.0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = (Dir / "pad.xml").string();
        SaveFileAtomically(file, c.File);
        TOptionsList lines, all;
        ASSERT_EQ(XMLFileToOptions(file, &all, nullptr, true), XML_NOERROR);
        for (const auto& [line, value] : c.Lines) {
            lines.SetItems(line, value);
            all.SetItems(line, value);
        }
        std::string error;
        ASSERT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
        const std::string fresh = (Dir / "fresh.xml").string();
        ASSERT_EQ(OptionsToXMLFile(&all, fresh, "XML_DIZ_INFO"), XML_NOERROR);
        EXPECT_EQ(SortedRecords(file), SortedRecords(fresh)) << LoadFileToString(file);
    }
}

// A line whose name no XML file can hold fails the update, naming the
// line, and the file stays as it was: a name that is no UTF-8 (which the
// parser's own name check would let pass), one that is no XML name, and a
// prefix declared nowhere; the other lines of the update are not written
// either.
TEST_F(PADAddressing, ALineThatCannotBeWrittenFailsTheUpdateAndNamesIt) {
    const std::string text =
        "<XML_DIZ_INFO xmlns:d=\"urn:d\">\n  <Program_Info>\n    <Program_Name>P</Program_Name>\n"
        "  </Program_Info>\n</XML_DIZ_INFO>\n";
    const struct {
        std::string Line;
        const char* Says;
    } cases[] = {
        {"Ext/Bad Name", "is no XML element name"},
        {"Ext/1x", "is no XML element name"},
        {"Ext/Tag[0]", "is no XML element name"},
        {"Ext/x\xC3", "no UTF-8"},
        {"Ext/\xFF"
         "y",
         "no UTF-8"},
        {"Ext/m:Extra", "declared nowhere"},
        {"Program_Info/Upd[2]/m:V", "declared nowhere"},
        {"Program_Info/Program_Name/m:lang", "namespace"},
    };
    const std::string file = (Dir / "pad.xml").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        SaveFileAtomically(file, text);
        TOptionsList lines;
        lines.SetItems("Program_Info/Program_Name", "Q");
        lines.SetItems(c.Line, "v");
        std::string error;
        EXPECT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_PARSEERROR);
        EXPECT_NE(error.find(c.Says), std::string::npos) << error;
        EXPECT_NE(error.find(XMLWritableText(c.Line) + ": "), std::string::npos) << error;
        EXPECT_EQ(LoadFileToString(file), text);
    }
    // A prefix the file declares is bound: the line is written.
    SaveFileAtomically(file, text);
    TOptionsList bound;
    bound.SetItems("Ext/d:Extra", "v");
    std::string error;
    ASSERT_EQ(UpdateXML(&bound, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
    EXPECT_NE(Records(file).find("Ext/d:Extra=v\n"), std::string::npos) << LoadFileToString(file);
}
