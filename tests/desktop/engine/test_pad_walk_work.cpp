// The work of every reader of PAD files grows linearly with the file: a
// document of blocks the layout does not know, nested and written in parts,
// is read by the import, Check PAD's reading, UpdateXML and the generic
// reader with a step count that at twice the size is about twice, up to the
// parser's own depth limit; and each value of it reaches the reading.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include "base/unitOptionsList.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitPADXML.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class PADWalkWork : public ::testing::Test {
protected:
    std::string Write(const std::string& Name, const std::string& Text) const {
        const std::string path = (Dir / Name).string();
        SaveFileAtomically(path, Text);
        return path;
    }
    testsupport::TTempFolder Temp{"mv_padwalk"};
    fs::path Dir{Temp.Path};
};

// A valid PAD head, then a block the layout does not know, nested Depth
// levels deep: on each level the block <A> is written in Parts parts, the
// first holding the next level, each other one Width values. Distinct
// values make each level's parts one block (the case whose work once
// doubled with every level); Records gives every part of a level the same
// value <r>, so the parts are numbered records instead. Cased writes the
// block as <PROGRAM_INFO>, a block of the standard in another letter case,
// so that the import has a note for each of its values. Paired writes each
// value twice, its name in two letter cases ("z0" and "Z0"), which the
// readers number together.
struct TShape {
    int Depth, Width, Parts;
    bool Records, Cased = false, Paired = false;
};

struct TGenerated {
    std::string Text;
    size_t Values = 0;  // the values below <Ext>
};

void Nest(const TShape& S, int Level, TGenerated& G) {
    const auto values = [&](const std::string& Stem) {
        for (int i = 0; i < S.Width; ++i) {
            const std::string name = Stem + std::to_string(i);
            G.Text += "<" + name + ">v</" + name + ">";
            ++G.Values;
            if (!S.Paired) continue;
            const std::string other = char(std::toupper(name[0])) + name.substr(1);
            G.Text += "<" + other + ">w</" + other + ">";
            ++G.Values;
        }
    };
    const auto record = [&] {
        if (!S.Records) return;
        G.Text += "<r>v</r>";
        ++G.Values;
    };
    if (Level == S.Depth) {
        values("z");
        return;
    }
    G.Text += "<A>";
    record();
    Nest(S, Level + 1, G);
    G.Text += "</A>";
    for (int p = 1; p < S.Parts; ++p) {
        G.Text += "<A>";
        record();
        values("y" + std::to_string(Level) + "_" + std::to_string(p) + "_");
        G.Text += "</A>";
    }
}

TGenerated Generate(const TShape& S) {
    TGenerated g;
    g.Text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><MASTER_PAD_VERSION_INFO>"
        "<MASTER_PAD_VERSION>4.0</MASTER_PAD_VERSION></MASTER_PAD_VERSION_INFO><Program_Info>"
        "<Program_Name>Example</Program_Name><Program_Version>1.0</Program_Version>"
        "</Program_Info>";
    const std::string block = S.Cased ? "PROGRAM_INFO" : "Ext";
    g.Text += "<" + block + ">";
    Nest(S, 0, g);
    g.Text += "</" + block + "></XML_DIZ_INFO>";
    return g;
}

// Whether Key names a value of the generated block, in any spelling.
bool Generated(const std::string& Key) {
    const std::string key = LowerCase(Key);
    return key.rfind("ext/", 0) == 0 || key.rfind("program_info/a", 0) == 0 ||
           key.rfind("program_info/r", 0) == 0 || key.rfind("program_info/z", 0) == 0;
}

size_t ValuesBelowExt(const TOptionsList& Opt) {
    size_t n = 0;
    for (int i = 0; i < Opt.Count(); ++i) n += Generated(Opt.Names(i)) ? 1 : 0;
    return n;
}

// Each reader of a PAD file: its work on File, and that it read every value.
struct TReader {
    const char* Name;
    std::function<void(const std::string& File, size_t Values)> Run;
    bool KeepsAttributes = false;  // as values (PAD's readers leave them out)
};

const TReader kReaders[] = {
    {"import",
     [](const std::string& File, size_t Values) {
         TOptionsList fields;
         ASSERT_EQ(ReadPADFileFields(File, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
         EXPECT_EQ(ValuesBelowExt(fields), Values);
     }},
    {"Check PAD",
     [](const std::string& File, size_t Values) {
         TOptionsList values;
         ASSERT_EQ(PADFileToCheckValues(File, values, nullptr), XML_NOERROR);
         EXPECT_EQ(ValuesBelowExt(values), Values);
     }},
    {"generic reader",
     [](const std::string& File, size_t Values) {
         TOptionsList opt;
         TXMLReadDetails details;
         details.WantRecords = true;
         ASSERT_EQ(XMLFileToOptions(File, &opt, nullptr, true, &details), XML_NOERROR);
         size_t records = 0;
         for (const auto& r : details.Records) records += Generated(r.Path) ? 1 : 0;
         EXPECT_EQ(records, Values);
     },
     true},
    {"UpdateXML",
     [](const std::string& File, size_t) {
         TOptionsList edit;
         edit.SetItems("Program_Info/Program_Version", "2.0");
         std::string error;
         ASSERT_EQ(UpdateXML(&edit, File, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
         // Back as it was, so that every run edits the same document.
         edit.SetItems("Program_Info/Program_Version", "1.0");
         ASSERT_EQ(UpdateXML(&edit, File, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
     }},
    // Every line the import read written back: each is addressed by its key.
    {"UpdateXML of every line",
     [](const std::string& File, size_t Values) {
         TOptionsList fields;
         ASSERT_EQ(ReadPADFileFields(File, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
         ASSERT_EQ(ValuesBelowExt(fields), Values);
         const std::string before = LoadFileToString(File);
         std::string error;
         ASSERT_EQ(UpdateXML(&fields, File, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
         EXPECT_EQ(LoadFileToString(File), before);
     }},
};

double Elements(const std::string& Text) {
    size_t n = 0;
    for (size_t at = Text.find('<'); at != std::string::npos; at = Text.find('<', at + 1))
        n += Text[at + 1] != '/' && Text[at + 1] != '?' ? 1 : 0;
    return static_cast<double>(n);
}

std::string Describe(const TShape& S) {
    return "depth " + std::to_string(S.Depth) + ", width " + std::to_string(S.Width) + ", parts " +
           std::to_string(S.Parts) + (S.Records ? ", records" : ", one block") +
           (S.Cased ? ", in another letter case" : "") +
           (S.Paired ? ", each name in two letter cases" : "");
}

}  // namespace

// Each row doubles one dimension of a shape (depth up to near the parser's
// limit of 256 levels, width, parts); at about twice the elements every
// reader takes at most about twice the steps.
TEST_F(PADWalkWork, EveryReadersWorkGrowsLinearlyWithTheFile) {
    std::vector<std::pair<TShape, TShape>> rows;
    for (const bool records : {false, true}) {
        for (int depth = 4; depth <= 120; depth *= 2)
            rows.push_back({{depth, 1, 2, records}, {depth * 2, 1, 2, records}});
        rows.push_back({{125, 1, 2, records}, {250, 1, 2, records}});
        for (int width = 2; width <= 64; width *= 2)
            rows.push_back({{8, width, 2, records}, {8, width * 2, 2, records}});
        for (int parts = 2; parts <= 32; parts *= 2)
            rows.push_back({{8, 2, parts, records}, {8, 2, parts * 2, records}});
        rows.push_back({{60, 4, 4, records}, {120, 4, 4, records}});
        rows.push_back({{8, 32, 2, records, true}, {8, 64, 2, records, true}});
        rows.push_back({{60, 4, 4, records, true}, {120, 4, 4, records, true}});
    }
    // Many names each in two letter cases below one parent, in a block of
    // the standard and in one the layout does not know.
    for (const bool cased : {false, true})
        rows.push_back({{0, 500, 1, false, cased, true}, {0, 1000, 1, false, cased, true}});
    for (const auto& [small, large] : rows) {
        const TGenerated a = Generate(small), b = Generate(large);
        const std::string fa = Write("small.xml", a.Text), fb = Write("large.xml", b.Text);
        // The size of a document is its elements: the steps are counted by node.
        const double size = static_cast<double>(Elements(b.Text)) / Elements(a.Text);
        for (const TReader& reader : kReaders) {
            SCOPED_TRACE(std::string(reader.Name) + ": " + Describe(small) + " to " +
                         Describe(large));
            ResetXMLWalkSteps();
            reader.Run(fa, a.Values);
            const size_t stepsA = XMLWalkSteps();
            ResetXMLWalkSteps();
            reader.Run(fb, b.Values);
            const size_t stepsB = XMLWalkSteps();
            ASSERT_GT(stepsA, 0u);
            const double steps = static_cast<double>(stepsB) / static_cast<double>(stepsA);
            ASSERT_LE(steps, 1.2 * size)
                << stepsA << " steps, then " << stepsB << " at " << size << " times the elements";
        }
    }
}

// The file of the report, at the depth that hung every reader, and one past
// the parser's limit: the first is read whole, the second refused with the
// parser's reason, neither takes work beyond its size.
TEST_F(PADWalkWork, TheNestingThatHungTheReadersIsReadAndTooDeepIsRefused) {
    const TGenerated deep = Generate({26, 1, 2, false});
    const std::string file = Write("deep.xml", deep.Text);
    for (const TReader& reader : kReaders) {
        SCOPED_TRACE(reader.Name);
        ResetXMLWalkSteps();
        reader.Run(file, deep.Values);
        EXPECT_LT(XMLWalkSteps(), 40 * deep.Text.size());
    }
    TOptionsList fields;
    ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
    EXPECT_EQ(fields.Items("Ext/A/A/y1_1_0"), "v");

    const std::string tooDeep = Write("too_deep.xml", Generate({300, 1, 2, false}).Text);
    TOptionsList none;
    std::string error;
    EXPECT_EQ(ReadPADFileFields(tooDeep, none, nullptr, true, nullptr, &error), XML_PARSEERROR);
    EXPECT_NE(error.find("depth"), std::string::npos) << error;
}

// Attributes and namespace declarations of one element, doubled: every
// reader and UpdateXML take about twice the steps, and UpdateXML still
// changes a value beside them.
TEST_F(PADWalkWork, ManyAttributesOfOneElementTakeLinearWork) {
    const auto generate = [](size_t Count) {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><Program_Info>"
            "<Program_Version>1.0</Program_Version></Program_Info><Ext";
        for (size_t i = 0; i < Count; ++i) {
            const std::string n = std::to_string(i);
            text += " a" + n + "=\"v\" xmlns:p" + n + "=\"urn:" + n + "\"";
        }
        return text + "><x>1</x></Ext></XML_DIZ_INFO>";
    };
    for (size_t count = 250; count <= 2000; count *= 2) {
        const std::string small = Write("small.xml", generate(count));
        const std::string large = Write("large.xml", generate(count * 2));
        for (const TReader& reader : kReaders) {
            SCOPED_TRACE(std::string(reader.Name) + ": " + std::to_string(count) + " attributes");
            ResetXMLWalkSteps();
            reader.Run(small, reader.KeepsAttributes ? 2 * count + 1 : 1);
            const size_t stepsA = XMLWalkSteps();
            ResetXMLWalkSteps();
            reader.Run(large, reader.KeepsAttributes ? 4 * count + 1 : 1);
            const size_t stepsB = XMLWalkSteps();
            ASSERT_LE(static_cast<double>(stepsB), 2.4 * static_cast<double>(stepsA))
                << stepsA << " steps, then " << stepsB;
        }
    }
}

// One element of the standard written in many letter cases (a file that
// spells Program_Name a different way each time): the import and Check
// PAD's reading keep every value not taken under its own number, with work
// that at twice the spellings is about twice.
TEST_F(PADWalkWork, ManySpellingsOfOneElementTakeLinearWork) {
    const auto spelling = [](size_t Bits) {
        std::string name = "program_name";
        for (size_t i = 0, bit = 0; i < name.size(); ++i)
            if (name[i] != '_') {
                if (Bits & (size_t(1) << bit)) name[i] = static_cast<char>(name[i] - 'a' + 'A');
                ++bit;
            }
        return name;
    };
    const auto generate = [&](size_t Count) {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><Program_Info>"
            "<Program_Version>1.0</Program_Version>";
        for (size_t i = 0; i < Count; ++i) {
            const std::string name = spelling(i);
            text += "<" + name + ">v" + std::to_string(i) + "</" + name + ">";
        }
        return text + "</Program_Info></XML_DIZ_INFO>";
    };
    const auto numbered = [](const TOptionsList& Values) {
        size_t n = 0;
        for (int i = 0; i < Values.Count(); ++i)
            n += Values.Names(i).rfind("Program_Info/Program_Name", 0) == 0 ? 1 : 0;
        return n;
    };
    const std::function<void(const std::string&, size_t)> readers[] = {
        [&](const std::string& File, size_t Count) {
            TOptionsList fields;
            ASSERT_EQ(ReadPADFileFields(File, fields, nullptr, true, nullptr, nullptr),
                      XML_NOERROR);
            EXPECT_EQ(numbered(fields), Count);
        },
        [&](const std::string& File, size_t Count) {
            TOptionsList values;
            ASSERT_EQ(PADFileToCheckValues(File, values, nullptr), XML_NOERROR);
            EXPECT_EQ(numbered(values), Count);
        },
    };
    for (size_t count = 200; count <= 800; count *= 2) {
        const std::string small = Write("small.xml", generate(count));
        const std::string large = Write("large.xml", generate(count * 2));
        for (size_t r = 0; r < std::size(readers); ++r) {
            SCOPED_TRACE(std::string(r == 0 ? "import" : "Check PAD") + ": " +
                         std::to_string(count) + " spellings");
            ResetXMLWalkSteps();
            readers[r](small, count);
            const size_t stepsA = XMLWalkSteps();
            ResetXMLWalkSteps();
            readers[r](large, count * 2);
            const size_t stepsB = XMLWalkSteps();
            ASSERT_LE(static_cast<double>(stepsB), 2.4 * static_cast<double>(stepsA))
                << stepsA << " steps, then " << stepsB;
        }
    }
}
