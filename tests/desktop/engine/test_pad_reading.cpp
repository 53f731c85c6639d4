// PAD files as the import, UpdateXML, the export and Check PAD read them:
// every character of a value's text reaches the profile under the
// standard's name, whatever layout the file has (blocks in parts and in
// another order, markup inside a value, each form of line end), as the
// system's XML parser itself gives the text; Check PAD says the same of the
// imported profile as of the file.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "CheckPADFixture.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Locales.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kPadDir = std::string(MV_TESTDATA_DIR) + "/pad/";
const std::string kPadStandard = std::string(MV_TESTDATA_DIR) + "/../padspec/pad-4.0-spec.xml";

bool SharedData() {
    return fs::exists(kPadDir) && fs::exists(kPadStandard);
}

class PADReading : public ::testing::Test {
protected:
    void SetUp() override { testsupport::LoadShippedNameSpace(); }
    std::string Write(const std::string& Name, const std::string& Text) const {
        const std::string path = (Dir / Name).string();
        SaveFileAtomically(path, Text);
        return path;
    }
    testsupport::TTempFolder Temp{"mv_padreading"};
    fs::path Dir{Temp.Path};
};

// ---- the standard, read by the parser itself -------------------------------------------

struct TDocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using TDoc = std::unique_ptr<xmlDoc, TDocFree>;

// From memory: the program's reader refuses every outside resource, the
// file named by a path among them.
TDoc ParseFile(const std::string& Path) {
    const std::string text = LoadFileToString(Path);
    return TDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR));
}

std::string Content(xmlNodePtr Node) {
    xmlChar* t = xmlNodeGetContent(Node);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

// The element paths of the standard below XML_DIZ_INFO, in its order.
std::vector<std::string> SpecPaths() {
    std::vector<std::string> paths;
    TDoc doc = ParseFile(kPadStandard);
    if (!doc) return paths;
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr n) {
        for (; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            if (xmlStrcmp(n->name, BAD_CAST "Path") == 0) {
                const std::string p = Content(n);
                paths.push_back(p.substr(p.find('/') + 1));
            }
            walk(n->children);
        }
    };
    walk(xmlDocGetRootElement(doc.get()));
    return paths;
}

// The text of every element at Path (all of them, in document order, as a
// reader that keeps everything sees them), line ends as CR LF.
std::string TextAt(xmlDocPtr Doc, const std::string& Path) {
    std::vector<xmlNodePtr> level{xmlDocGetRootElement(Doc)};
    size_t start = 0;
    while (start < Path.size()) {
        size_t end = Path.find('/', start);
        if (end == std::string::npos) end = Path.size();
        const std::string seg = Path.substr(start, end - start);
        start = end + 1;
        std::vector<xmlNodePtr> next;
        for (xmlNodePtr p : level)
            for (xmlNodePtr c = p->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && seg == reinterpret_cast<const char*>(c->name))
                    next.push_back(c);
        level = std::move(next);
    }
    std::string text, lines;
    for (xmlNodePtr n : level) text += Content(n);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i] == '\r' || text[i] == '\n' ? std::string("\r\n") : text.substr(i, 1);
    }
    return lines;
}

// ---- generated documents -------------------------------------------------------------

struct TElement {
    std::string Name, Text;  // Text: markup as written, for a value
    std::vector<TElement> Children;
};

TElement& Child(TElement& Parent, const std::string& Name) {
    for (auto& c : Parent.Children)
        if (c.Name == Name) return c;
    Parent.Children.push_back({Name, "", {}});
    return Parent.Children.back();
}

void Serialize(const TElement& E, const std::string& Indent, std::string& Out) {
    Out += Indent + "<" + E.Name + ">";
    if (E.Children.empty()) {
        Out += E.Text;
    } else {
        Out += "\n";
        for (const auto& c : E.Children) Serialize(c, Indent + "  ", Out);
        Out += Indent;
    }
    Out += "</" + E.Name + ">\n";
}

std::string DocumentText(const TElement& Root) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Serialize(Root, "", out);
    return out;
}

// A PAD document holding every element of the standard, each value its own.
TElement FullDocument(const std::vector<std::string>& Paths,
                      std::map<std::string, std::string>& Values) {
    TElement root{"XML_DIZ_INFO", "", {}};
    for (size_t i = 0; i < Paths.size(); ++i) {
        TElement* e = &root;
        for (const std::string& seg : SplitFields(Paths[i], '/')) e = &Child(*e, seg);
        e->Text = Paths[i] == PADVersionKey ? "4.0" : "value " + std::to_string(i) + " ok";
        Values[Paths[i]] = e->Text;
    }
    return root;
}

// Every block of the document, as the list of child positions leading to it.
void Blocks(const TElement& E, std::vector<size_t>& Here, std::vector<std::vector<size_t>>& Out) {
    for (size_t i = 0; i < E.Children.size(); ++i) {
        if (E.Children[i].Children.empty()) continue;
        Here.push_back(i);
        Out.push_back(Here);
        Blocks(E.Children[i], Here, Out);
        Here.pop_back();
    }
}

// The block at Where written in two parts (its children halved), the
// second part first when Swap.
TElement SplitBlock(TElement Root, const std::vector<size_t>& Where, bool Swap) {
    TElement* parent = &Root;
    for (size_t k = 0; k + 1 < Where.size(); ++k) parent = &parent->Children[Where[k]];
    const size_t at = Where.back();
    TElement block = parent->Children[at];
    TElement first{block.Name, "", {}}, second{block.Name, "", {}};
    const size_t half = (block.Children.size() + 1) / 2;
    for (size_t i = 0; i < block.Children.size(); ++i)
        (i < half ? first : second).Children.push_back(block.Children[i]);
    parent->Children.erase(parent->Children.begin() + static_cast<ptrdiff_t>(at));
    std::vector<TElement> parts{first};
    if (!second.Children.empty()) parts.push_back(second);
    if (Swap) std::reverse(parts.begin(), parts.end());
    // The parts apart: the first where the block was, the other after the
    // parent's last child.
    parent->Children.insert(parent->Children.begin() + static_cast<ptrdiff_t>(at), parts[0]);
    if (parts.size() > 1) parent->Children.push_back(parts[1]);
    return Root;
}

// ---- the program's readings ----------------------------------------------------------

// The profile an import makes of the file, as the editor hands it to Check PAD.
TOptionsList ImportedProfile(const std::string& Path) {
    TCompany company;
    TProduct product;
    TOptionsList values;
    if (ImportCompanyFromPADFile(company, Path, nullptr, false) != 0) return values;
    if (product.ImportProductFromPADFields(Path, nullptr, false) != 0) return values;
    for (int i = 0; i < company.Count(); ++i)
        values.SetItems(company.Names(i), company.GetValueByIndex(i));
    for (int i = 0; i < product.Count(); ++i) {
        const std::string key = product.Names(i);
        values.SetItems(key == "Velocast/Company_UIN" ? "Product::Velocast/Company_UIN" : key,
                        product.GetValueByIndex(i));
    }
    return values;
}

std::vector<std::string> CheckKeys(const TOptionsList& Values, int MinKind = 2) {
    TCheckRun run(ShippedRules());
    run.Values = Values;
    EXPECT_TRUE(run.Run());
    return run.Keys(MinKind);
}

std::vector<std::string> Descriptions(const TOptionsList& Values, const std::string& Field) {
    TCheckRun run(ShippedRules());
    run.Values = Values;
    EXPECT_TRUE(run.Run());
    std::vector<std::string> out;
    for (const auto& f : run.Findings)
        if (f.Field == Field) out.push_back(std::to_string(f.Kind) + " " + f.Description);
    return out;
}

std::string ExportOf(const std::string& Path, const std::string& Out,
                     const std::function<void(TCompany&, TProduct&)>& Edit = {}) {
    TCompany company;
    TProduct product;
    EXPECT_EQ(ImportCompanyFromPADFile(company, Path, nullptr, false), 0) << Path;
    EXPECT_EQ(product.ImportProductFromPADFields(Path, nullptr, false), 0) << Path;
    if (Edit) Edit(company, product);
    TOptionsList c, p;
    BuildCompanyPADExportFields(company, &c);
    product.BuildPADExportFields(&p);
    std::string dropped;
    OptionsToPADXMLFile(Out, &c, &p, &dropped);
    return dropped;
}

size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t p = Text.find(Part); p != std::string::npos; p = Text.find(Part, p + 1)) ++n;
    return n;
}

}  // namespace

// Each block of the standard written in two parts, and with its parts in
// the other order: every value reaches the profile under the standard's
// name, none under a numbered one, each as the parser's own text of the
// file has it; the export writes each element once.
TEST_F(PADReading, BlocksInPartsAndInAnyOrderAreOneBlock) {
    if (!SharedData()) GTEST_SKIP() << "shared test data absent";
    const std::vector<std::string> paths = SpecPaths();
    ASSERT_EQ(paths.size(), 104u);
    std::map<std::string, std::string> values;
    const TElement full = FullDocument(paths, values);
    std::vector<std::vector<size_t>> blocks;
    std::vector<size_t> here;
    Blocks(full, here, blocks);
    ASSERT_GE(blocks.size(), 15u);
    size_t variants = 0;
    for (const auto& where : blocks)
        for (const bool swap : {false, true}) {
            const std::string name = "block" + std::to_string(variants++) + ".xml";
            const std::string file = Write(name, DocumentText(SplitBlock(full, where, swap)));
            TOptionsList fields;
            std::string error;
            ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, &error), XML_NOERROR)
                << error;
            TDoc doc = ParseFile(file);
            ASSERT_TRUE(doc);
            for (const std::string& p : paths) {
                EXPECT_EQ(fields.Items(p), values[p]) << name << " " << p;
                EXPECT_EQ(TextAt(doc.get(), p), fields.Items(p)) << name << " " << p;
            }
            for (int i = 0; i < fields.Count(); ++i)
                EXPECT_EQ(fields.Names(i).find('['), std::string::npos)
                    << name << " " << fields.Names(i);
            TOptionsList checked;
            ASSERT_EQ(PADFileToCheckValues(file, checked, nullptr), XML_NOERROR);
            for (const std::string& p : paths) EXPECT_EQ(checked.Items(p), values[p]) << p;

            // Imported and exported: each element once, with its value.
            const std::string out = (Dir / ("out_" + name)).string();
            ExportOf(file, out);
            const std::string written = LoadFileToString(out);
            TOptionsList back;
            ASSERT_EQ(ReadPADFileFields(out, back, nullptr, true, nullptr, nullptr), XML_NOERROR);
            for (const std::string& p : paths) {
                const std::string leaf = p.substr(p.rfind('/') + 1);
                if (leaf == "MASTER_PAD_EDITOR" || leaf == "MASTER_PAD_INFO") continue;
                EXPECT_EQ(back.Items(p), values[p]) << name << " " << p;
                // Keywords is the name of two elements of the standard, and
                // Press_Release of an element and its block.
                if (leaf != "Keywords" && leaf != "Press_Release") {
                    EXPECT_EQ(Count(written, "<" + leaf + ">"), 1u) << name << " " << leaf;
                }
                EXPECT_EQ(Count(written, ">" + values[p] + "<"), 1u) << name << " " << p;
            }
        }
}

// The same in real files, where Check PAD must say of the imported profile
// what it says of the file: the company's contacts in two parts, the video
// links in a second Application_URLs as the standard orders them, and
// whole blocks in another order.
TEST_F(PADReading, SplitBlocksInARealFileImportAndCheckAsTheFile) {
    if (!SharedData()) GTEST_SKIP() << "shared test data absent";
    const std::string text = LoadFileToString(kPadDir + "18_pponec__jworksheet.xml");
    const auto replaced = [&](const std::string& From, const std::string& To) {
        std::string t = text;
        const size_t at = t.find(From);
        EXPECT_NE(at, std::string::npos) << From;
        if (at != std::string::npos) t.replace(at, From.size(), To);
        return t;
    };
    const std::string contactsSplit =
        replaced("</Author_Email>", "</Author_Email>\n</Contact_Info><Contact_Info>");
    // Video links are PAD 4.0 elements.
    std::string videos =
        replaced("</Download_URLs>",
                 "</Download_URLs>\n<Application_URLs><Video_Link_1_URL>notalink</Video_Link_1_URL>"
                 "</Application_URLs>");
    videos.replace(videos.find("<MASTER_PAD_VERSION>2.01<"), 25, "<MASTER_PAD_VERSION>4.0<");
    std::string reordered = text;
    {
        // Program_Info and Company_Info trade places.
        const size_t c0 = reordered.find("<Company_Info>"),
                     c1 = reordered.find("</Company_Info>") + 15;
        const std::string company = reordered.substr(c0, c1 - c0);
        reordered.erase(c0, c1 - c0);
        const size_t p1 = reordered.find("</Program_Info>") + 15;
        reordered.insert(p1, company);
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {{"contacts in two parts", contactsSplit},
                 {"videos after the downloads", videos},
                 {"blocks in another order", reordered}};
    const TOptionsList original = ImportedProfile(kPadDir + "18_pponec__jworksheet.xml");
    for (const auto& c : cases) {
        const std::string file = Write("case.xml", c.text);
        const TOptionsList profile = ImportedProfile(file);
        for (const char* field :
             {"Company_Info/Contact_Info/Contact_First_Name",
              "Company_Info/Contact_Info/Contact_Last_Name",
              "Company_Info/Contact_Info/Contact_Email", "Program_Info/Program_Name"})
            EXPECT_EQ(profile.Items(field), original.Items(field)) << c.name << " " << field;
        for (int i = 0; i < profile.Count(); ++i)
            EXPECT_EQ(profile.Names(i).find("Info["), std::string::npos)
                << c.name << " " << profile.Names(i);
        EXPECT_EQ(CheckKeys(profile), CheckKeys(ReadPADFile(file))) << c.name;
    }
    // The bad video link is reported on the profile as on the file; a new
    // one typed in the editor is the one element the export writes.
    const std::string file = Write("videos.xml", videos);
    const auto keys = CheckKeys(ImportedProfile(file));
    EXPECT_NE(std::find(keys.begin(), keys.end(), "Web_Info/Application_URLs/Video_Link_1_URL 2"),
              keys.end());
    const std::string out = (Dir / "videos_out.xml").string();
    ExportOf(file, out, [](TCompany&, TProduct& p) {
        p.SetItems("Web_Info/Application_URLs/Video_Link_1_URL", "https://video.example/new");
    });
    const std::string written = LoadFileToString(out);
    EXPECT_EQ(Count(written, "<Video_Link_1_URL>"), 1u) << written;
    EXPECT_NE(written.find("<Video_Link_1_URL>https://video.example/new<"), std::string::npos);
}

// Change-log records stay records: a value repeated in the parts of a block
// numbers the parts; a value written twice in one block is numbered, warned
// about, and exported once.
TEST_F(PADReading, OnlyWhatReallyRepeatsIsNumbered) {
    const std::string file = Write(
        "records.xml",
        "<XML_DIZ_INFO><Program_Info><Program_Name>First</Program_Name>"
        "<Program_Version>1.0</Program_Version><Program_Name>Second</Program_Name></Program_Info>"
        "<Program_Updates><Update><Version>1.0</Version><Notes>a</Notes></Update>"
        "<Update><Version>1.1</Version></Update><Update><Notes>c</Notes></Update>"
        "</Program_Updates><Ext><A>1</A></Ext><Ext><B>2</B></Ext></XML_DIZ_INFO>");
    TOptionsList fields;
    ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
    EXPECT_EQ(fields.Items("Program_Info/Program_Name"), "First");
    EXPECT_EQ(fields.Items("Program_Info/Program_Name[2]"), "Second");
    EXPECT_EQ(fields.Items("Program_Updates/Update/Notes"), "a");
    EXPECT_EQ(fields.Items("Program_Updates/Update[2]/Version"), "1.1");
    EXPECT_EQ(fields.Items("Program_Updates/Update[3]/Notes"), "c");
    EXPECT_EQ(fields.Items("Ext/A"), "1");  // an unknown block in two parts
    EXPECT_EQ(fields.Items("Ext/B"), "2");
    TOptionsList checked;
    ASSERT_EQ(PADFileToCheckValues(file, checked, nullptr), XML_NOERROR);
    EXPECT_EQ(checked.Items("Program_Info/Program_Name"), "First");
    const auto said = Descriptions(checked, "Program_Info/Program_Name");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("1 Program Name is written more than once", 0), 0u) << said[0];

    const std::string out = (Dir / "records_out.xml").string();
    const std::string dropped = ExportOf(file, out);
    const std::string written = LoadFileToString(out);
    EXPECT_EQ(Count(written, "<Program_Name>"), 1u) << written;
    EXPECT_NE(written.find("<Program_Name>First<"), std::string::npos);
    EXPECT_NE(dropped.find("Program_Info/Program_Name[2]"), std::string::npos) << dropped;
    EXPECT_EQ(Count(written, "<Update>"), 3u) << written;
}

// Markup inside a value, of every kind of node: the value holds all of its
// text (as the parser's text content has it) with the elements as their
// tags; Check PAD reports markup in a field that takes none, on the file and
// on the imported profile alike.
TEST_F(PADReading, InlineMarkupKeepsEveryCharacter) {
    if (!SharedData()) GTEST_SKIP() << "shared test data absent";
    const std::string base = LoadFileToString(kPadDir + "18_pponec__jworksheet.xml");
    const size_t open = base.find("<Char_Desc_2000>") + 16;
    const size_t close = base.find("</Char_Desc_2000>");
    ASSERT_LT(open, close);
    const struct {
        const char* name;
        const char* written;
        const char* value;  // what the profile holds
        bool markup;        // Check PAD reports markup
    } cases[] = {
        {"elements with text", "First line.<br/>Second line with <b>bold</b> text.",
         "First line.<br/>Second line with <b>bold</b> text.", true},
        {"paragraphs only", "<p>One.</p>\n<p>Two.</p>", "<p>One.</p>\r\n<p>Two.</p>", true},
        {"nested, with an attribute",
         "See <a href=\"https://x.example/?a=1&amp;b=2\">the <i>site</i></a>.",
         "See <a href=\"https://x.example/?a=1&amp;b=2\">the <i>site</i></a>.", true},
        {"empty element alone", "Text<hr/>", "Text<hr/>", true},
        {"CDATA", "Plain <![CDATA[and a < b]]> end", "Plain and a < b end", false},
        {"comment", "Before<!-- note -->after", "Beforeafter", false},
        {"processing instruction", "Before<?pi x?>after", "Beforeafter", false},
        {"character references", "caf&#233; &#x2014; &amp; done", "caf\xC3\xA9 \xE2\x80\x94 & done",
         false},
    };
    for (const auto& c : cases) {
        std::string text = base;
        text.replace(open, close - open, c.written);
        const std::string file = Write("markup.xml", text);
        TOptionsList fields;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR)
            << c.name;
        const std::string value = fields.Items("Program_Descriptions/English/Char_Desc_2000");
        EXPECT_EQ(value, c.value) << c.name;
        // The value without its tags is the parser's text content.
        std::string plain;
        bool tag = false;
        for (char ch : value) {
            if (c.markup && ch == '<') tag = true;
            if (!tag) plain += ch;
            if (ch == '>') tag = false;
        }
        TDoc doc = ParseFile(file);
        ASSERT_TRUE(doc);
        EXPECT_EQ(plain, TextAt(doc.get(), "Program_Descriptions/English/Char_Desc_2000"))
            << c.name;
        for (int i = 0; i < fields.Count(); ++i)
            EXPECT_EQ(fields.Names(i).rfind("Program_Descriptions/English/Char_Desc_2000/", 0),
                      std::string::npos)
                << c.name << ": " << fields.Names(i);
        const auto onFile =
            Descriptions(ReadPADFile(file), "Program_Descriptions/English/Char_Desc_2000");
        bool reported = false;
        for (const auto& d : onFile) reported |= d.find("holds markup") != std::string::npos;
        EXPECT_EQ(reported, c.markup) << c.name;
        EXPECT_EQ(
            Descriptions(ImportedProfile(file), "Program_Descriptions/English/Char_Desc_2000"),
            onFile)
            << c.name;
    }
}

// Each form of line end, written literally and as a reference: the value
// holds a line break for it, and Check PAD reports it in a single-line field
// on the file and on the imported profile.
TEST_F(PADReading, EveryLineEndReachesTheValueAndIsReportedInOneLineFields) {
    if (!SharedData()) GTEST_SKIP() << "shared test data absent";
    const std::string base = LoadFileToString(kPadDir + "18_pponec__jworksheet.xml");
    const std::string from =
        "<Char_Desc_45>The jWorkSheet is a time tracker application</Char_Desc_45>";
    ASSERT_NE(base.find(from), std::string::npos);
    for (const char* end :
         {"\n", "\r\n", "\r", "&#10;", "&#13;", "&#xD;", "&#13;&#10;", "&#xD;\n"}) {
        std::string text = base;
        text.replace(text.find(from), from.size(),
                     std::string("<Char_Desc_45>Line one") + end + "Line two</Char_Desc_45>");
        const std::string file = Write("lines.xml", text);
        TOptionsList fields;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
        EXPECT_EQ(fields.Items("Program_Descriptions/English/Char_Desc_45"), "Line one\r\nLine two")
            << end;
        TDoc doc = ParseFile(file);
        ASSERT_TRUE(doc);
        EXPECT_EQ(TextAt(doc.get(), "Program_Descriptions/English/Char_Desc_45"),
                  "Line one\r\nLine two");
        const auto onFile =
            Descriptions(ReadPADFile(file), "Program_Descriptions/English/Char_Desc_45");
        EXPECT_EQ(onFile, std::vector<std::string>{"2 Short Description (45 characters) must be a "
                                                   "single line of text."})
            << end;
        EXPECT_EQ(Descriptions(ImportedProfile(file), "Program_Descriptions/English/Char_Desc_45"),
                  onFile)
            << end;
    }
}

// One element in two letter cases: the import, Check PAD and UpdateXML all
// take the one spelled as the standard spells it.
TEST_F(PADReading, TheExactSpellingIsTheValueEverywhere) {
    const std::string text =
        "<XML_DIZ_INFO><Program_Info><Program_Name>Exact Name</Program_Name>"
        "<PROGRAM_NAME>x</PROGRAM_NAME><PROGRAM_VERSION>1.0</PROGRAM_VERSION></Program_Info>"
        "</XML_DIZ_INFO>";
    const std::string file = Write("spelling.xml", text);
    TProduct product;
    ASSERT_EQ(product.ImportProductFromPADFields(file, nullptr, false), 0);
    EXPECT_EQ(product.Items("Program_Info/Program_Name"), "Exact Name");
    EXPECT_EQ(product.Items("Program_Info/Program_Version"), "1.0");
    TOptionsList checked;
    ASSERT_EQ(PADFileToCheckValues(file, checked, nullptr), XML_NOERROR);
    EXPECT_EQ(checked.Items("Program_Info/Program_Name"), "Exact Name");
    EXPECT_EQ(checked.Items("Program_Info/Program_Version"), "1.0");

    RegisterPADLayout();
    TOptionsList edit;
    edit.SetItems("Program_Info/Program_Name", "New Name");
    edit.SetItems("Program_Info/Program_Version", "2.0");
    ASSERT_EQ(UpdateXML(&edit, file, "XML_DIZ_INFO"), XML_NOERROR);
    EXPECT_EQ(LoadFileToString(file),
              "<XML_DIZ_INFO><Program_Info><Program_Name>New Name</Program_Name>"
              "<PROGRAM_NAME>x</PROGRAM_NAME><PROGRAM_VERSION>2.0</PROGRAM_VERSION></Program_Info>"
              "</XML_DIZ_INFO>");
    TProduct again;
    ASSERT_EQ(again.ImportProductFromPADFields(file, nullptr, false), 0);
    EXPECT_EQ(again.Items("Program_Info/Program_Name"), "New Name");

    // UpdateXML addresses what the import reads in split blocks and records.
    const std::string split = Write(
        "split.xml",
        "<XML_DIZ_INFO><Web_Info><Application_URLs><Application_Info_URL>i</Application_Info_URL>"
        "</Application_URLs><Application_URLs><Video_Link_1_URL>v</Video_Link_1_URL>"
        "</Application_URLs></Web_Info><Program_Updates><Update><Version>1</Version></Update>"
        "<Update><Version>2</Version></Update></Program_Updates></XML_DIZ_INFO>");
    TOptionsList lines;
    lines.SetItems("Web_Info/Application_URLs/Video_Link_1_URL", "w");
    lines.SetItems("Program_Updates/Update[2]/Version", "3");
    ASSERT_EQ(UpdateXML(&lines, split, "XML_DIZ_INFO"), XML_NOERROR);
    EXPECT_EQ(
        LoadFileToString(split),
        "<XML_DIZ_INFO><Web_Info><Application_URLs><Application_Info_URL>i</Application_Info_URL>"
        "</Application_URLs><Application_URLs><Video_Link_1_URL>w</Video_Link_1_URL>"
        "</Application_URLs></Web_Info><Program_Updates><Update><Version>1</Version></Update>"
        "<Update><Version>3</Version></Update></Program_Updates></XML_DIZ_INFO>");
}

// A country outside the program's list is a hint that says so, never a
// breach of PAD; the common English and ASCII forms are taken.
TEST_F(PADReading, CountryListIsTheProgramsOwn) {
    if (!SharedData()) GTEST_SKIP() << "shared test data absent";
    const TOptionsList base = ReadPADFile(kPadDir + "18_pponec__jworksheet.xml");
    const struct {
        const char* country;
        bool hint;
    } cases[] = {{"Germany", false},
                 {"Turkey", false},
                 {"T\xC3\xBCrkiye", false},
                 {"Cote d'Ivoire", false},
                 {"C\xC3\xB4te d'Ivoire", false},
                 {"Ivory Coast", false},
                 {"USA", false},
                 {"Deutschland", true},
                 {"\xC3\x96sterreich", true}};
    for (const auto& c : cases) {
        TOptionsList v = base;
        v.SetItems("Company_Info/Country", c.country);
        const auto said = Descriptions(v, "Company_Info/Country");
        if (!c.hint) {
            EXPECT_TRUE(said.empty()) << c.country << ": " << said.front();
            continue;
        }
        ASSERT_EQ(said.size(), 1u) << c.country;
        EXPECT_EQ(said[0], std::string("0 Country \"") + c.country +
                               "\" is not in this program's list of names; PAD itself sets no "
                               "list, but check the spelling that download sites will show.");
        EXPECT_EQ(said[0].find("PAD allows"), std::string::npos);
    }
}

// A value with a broken UTF-8 tail keeps its characters in the export; the
// broken bytes are left out and named, and Check PAD names them as well.
TEST_F(PADReading, BrokenUtf8TailIsDroppedAndNamed) {
    const std::string value =
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
        "\xE3\x83\x88\xE3\x82\xA8\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xBF";  // 日本語のテキストエディタ
    TOptionsList fields;
    fields.SetItems("Program_Info/Program_Name", "Tool");
    fields.SetItems("Program_Descriptions/English/Char_Desc_80", value + "\xE3\x81");
    const std::string out = (Dir / "broken.xml").string();
    std::string dropped;
    OptionsToPADXMLFile(out, nullptr, &fields, &dropped);
    const std::string written = LoadFileToString(out);
    EXPECT_NE(written.find("<Char_Desc_80>" + value + "</Char_Desc_80>"), std::string::npos)
        << written;
    EXPECT_EQ(dropped, "Program_Descriptions/English/Char_Desc_80: the bytes E3 81 (no UTF-8)");
    const auto said = Descriptions(fields, "Program_Descriptions/English/Char_Desc_80");
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "2 Description (80 characters) holds characters that a PAD file "
                        "cannot carry (the bytes E3 81 (no UTF-8)); the export would drop them."),
              said.end())
        << (said.empty() ? "" : said[0]);
}

namespace {

// An export read by the parser itself, apart from the program's reader:
// every element that holds no element, under its path, with its text (line
// ends as CR LF), and every attribute under its element's path and "@name".
std::map<std::string, std::string> IndependentReading(const std::string& File) {
    std::map<std::string, std::string> out;
    TDoc doc = ParseFile(File);
    EXPECT_TRUE(doc) << File;
    if (!doc) return out;
    std::function<void(xmlNodePtr, const std::string&)> walk = [&](xmlNodePtr n,
                                                                   const std::string& path) {
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            out[path + "/@" + reinterpret_cast<const char*>(a->name)] =
                Content(reinterpret_cast<xmlNodePtr>(a));
        bool elements = false;
        for (xmlNodePtr c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) {
                elements = true;
                const std::string name = reinterpret_cast<const char*>(c->name);
                walk(c, path.empty() ? name : path + "/" + name);
            }
        if (!elements && !path.empty()) {
            std::string text;
            for (char ch : Content(n))
                text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            out[path] = text;
        }
    };
    walk(xmlDocGetRootElement(doc.get()), "");
    return out;
}

// The profile as the export gets it: the company's and the product's fields.
TOptionsList ExportedProfile(const TCompany& Company, const TProduct& Product) {
    TOptionsList all;
    for (const TOptionsList* l :
         {static_cast<const TOptionsList*>(&Company), static_cast<const TOptionsList*>(&Product)})
        for (int i = 0; i < l->Count(); ++i) all.SetItems(l->Names(i), l->GetValueByIndex(i));
    return all;
}

const char* const kAttributeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<XML_DIZ_INFO{root}>\n"
    "<MASTER_PAD_VERSION_INFO><MASTER_PAD_VERSION>4.0</MASTER_PAD_VERSION>"
    "</MASTER_PAD_VERSION_INFO>\n"
    "<Company_Info{block}><Company_Name>Example Soft</Company_Name>"
    "<Contact_Info{inner}><Contact_Email>a@example.com</Contact_Email></Contact_Info>"
    "</Company_Info>\n"
    "<Program_Info><Program_Name{leaf}>Example Editor</Program_Name>"
    "<Program_Version>1.0</Program_Version>"
    "<Expire_Info><Expire_Count{deep}>30</Expire_Count></Expire_Info></Program_Info>\n"
    "<Program_Descriptions><English><Char_Desc_45{leaf2}>A small editor</Char_Desc_45>"
    "</English></Program_Descriptions>\n"
    "</XML_DIZ_INFO>\n";

// The head with Attrs written into the start tag Where names, the others bare.
std::string WithAttributes(const std::string& Where, const std::string& Attrs) {
    std::string text = kAttributeHead;
    for (const char* slot : {"{root}", "{block}", "{inner}", "{leaf}", "{deep}", "{leaf2}"}) {
        const size_t at = text.find(slot);
        text.replace(at, std::strlen(slot), Where == slot ? " " + Attrs : std::string());
    }
    return text;
}

}  // namespace

// An attribute on the root, on a block or on a value is no value of PAD:
// the import leaves it out and says so, and the export writes the file's
// structure as it was read, never the attribute as text or as an element;
// Check PAD says the same of the imported profile as of the file.
TEST_F(PADReading, AttributesAreNeverWrittenAsElementsOrText) {
    const struct {
        const char *Where, *Attrs, *Owner;
        std::vector<std::string> Names;
    } cases[] = {
        {"{root}", "version=\"4.0\"", "the root element", {"version"}},
        {"{root}",
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"http://pad.example/pad.xsd\"",
         "the root element",
         {"xmlns:xsi", "xsi:noNamespaceSchemaLocation"}},
        {"{block}", "id=\"c1\"", "Company_Info", {"id"}},
        {"{inner}", "id=\"c2\" kind=\"main\"", "Company_Info/Contact_Info", {"id", "kind"}},
        {"{leaf}", "lang=\"en\"", "Program_Info/Program_Name", {"lang"}},
        {"{leaf}",
         "xml:lang=\"en\" note=\"a &amp; b\"",
         "Program_Info/Program_Name",
         {"xml:lang", "note"}},
        {"{deep}", "unit=\"days\"", "Program_Info/Expire_Info/Expire_Count", {"unit"}},
        {"{leaf2}", "lang=\"en\"", "Program_Descriptions/English/Char_Desc_45", {"lang"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.Where) + " " + c.Attrs);
        const std::string file =
            Write("attr" + std::to_string(i) + ".xml", WithAttributes(c.Where, c.Attrs));
        TOptionsList fields;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, &notes, &error), XML_NOERROR)
            << error;
        EXPECT_EQ(fields.Items("Program_Info/Program_Name"), "Example Editor");
        for (const std::string& name : c.Names) {
            const std::string key =
                std::string(c.Owner) == "the root element" ? name : c.Owner + ("/" + name);
            EXPECT_LT(fields.IndexOfName(key), 0) << key;
            EXPECT_NE(std::find(notes.begin(), notes.end(),
                                "the attribute \"" + name + "\" of " + c.Owner +
                                    " is left out; PAD elements carry no attributes"),
                      notes.end())
                << (notes.empty() ? "" : notes[0]);
        }
        TOptionsList onFile;
        ASSERT_EQ(PADFileToCheckValues(file, onFile, nullptr), XML_NOERROR);
        EXPECT_EQ(CheckKeys(ImportedProfile(file)), CheckKeys(onFile));

        // The export, read by the parser alone, holds the profile's values
        // and nothing else: no attribute became an element or text.
        const std::string out = (Dir / ("out" + std::to_string(i) + ".xml")).string();
        TOptionsList profile;
        ExportOf(file, out, [&](TCompany& co, TProduct& pr) { profile = ExportedProfile(co, pr); });
        const std::map<std::string, std::string> written = IndependentReading(out);
        EXPECT_EQ(written.at("Program_Info/Program_Name"), "Example Editor");
        for (const auto& [path, text] : written) {
            EXPECT_EQ(path.find('@'), std::string::npos) << path;
            for (const std::string& name : c.Names)
                EXPECT_FALSE(path.ends_with("/" + name) || path == name) << path;
            if (profile.IndexOfName(path) >= 0) {
                EXPECT_EQ(text, Trim(profile.Items(path))) << path;
            }
        }
    }
}

// A profile that holds an attribute under its element's path (as imports
// before kept them) exports it as that element's attribute: the value's
// text stays the value, and a second import reads the same profile.
TEST_F(PADReading, AnAttributeInAProfileIsExportedAsAnAttribute) {
    const std::string file = Write("plain.xml", WithAttributes("", ""));
    const std::string out = (Dir / "out.xml").string();
    ExportOf(file, out, [](TCompany&, TProduct& pr) {
        pr.SetItems("Program_Info/Program_Name/lang", "en");
        pr.SetItems("Program_Info/Expire_Info/Expire_Count/unit", "days");
        pr.SetItems("Program_Descriptions/English/Char_Desc_45/xml:lang", "en-GB");
    });
    const std::map<std::string, std::string> written = IndependentReading(out);
    for (const char* key :
         {"Program_Info/Program_Name/@lang", "Program_Info/Expire_Info/Expire_Count/@unit",
          "Program_Descriptions/English/Char_Desc_45/@lang"})
        ASSERT_EQ(written.count(key), 1u) << key << "\n" << LoadFileToString(out);
    EXPECT_EQ(written.at("Program_Info/Program_Name"), "Example Editor");
    EXPECT_EQ(written.at("Program_Info/Program_Name/@lang"), "en");
    EXPECT_EQ(written.at("Program_Info/Expire_Info/Expire_Count"), "30");
    EXPECT_EQ(written.at("Program_Info/Expire_Info/Expire_Count/@unit"), "days");
    EXPECT_EQ(written.at("Program_Descriptions/English/Char_Desc_45/@lang"), "en-GB");
    EXPECT_EQ(written.at("Program_Descriptions/English/Char_Desc_45"), "A small editor");
    EXPECT_EQ(written.count("Program_Info/Program_Name/lang"), 0u);
    TOptionsList fields;
    ASSERT_EQ(ReadPADFileFields(out, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
    EXPECT_EQ(fields.Items("Program_Info/Program_Name"), "Example Editor");
    EXPECT_EQ(fields.Items("Program_Descriptions/English/Char_Desc_45"), "A small editor");
}

// A value with bytes that are no UTF-8, of every kind, keeps its valid
// part in the export; the rest is left out and named, and the export is a
// file the program's import reads.
TEST_F(PADReading, EveryFormThatIsNoUtf8IsDroppedAndNamedInTheExport) {
    const std::string file = Write("plain.xml", WithAttributes("", ""));
    const struct {
        std::string Value, Kept, Named;
    } cases[] = {
        {"Over\xC0\xAFlong", "Overlong", "the bytes C0 AF (no UTF-8)"},
        {"Over\xE0\x80\xAFlong", "Overlong", "the bytes E0 80 AF (no UTF-8)"},
        {"Over\xF0\x80\x80\xAFlong", "Overlong", "the bytes F0 80 80 AF (no UTF-8)"},
        {"Half\xED\xA0\x80pair", "Halfpair", "U+D800"},
        {"Past\xF4\x90\x80\x80"
         "end",
         "Pastend", "U+110000"},
        {"Cut \xE6\x97\xA5\xE3\x81", "Cut \xE6\x97\xA5", "the bytes E3 81 (no UTF-8)"},
        {"Lone\xE3 lead \xE6\x97\xA5", "Lone lead \xE6\x97\xA5", "the bytes E3 (no UTF-8)"},
    };
    const std::string key = "Program_Descriptions/English/Char_Desc_250";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Kept);
        const std::string out = (Dir / ("out" + std::to_string(i) + ".xml")).string();
        const std::string dropped =
            ExportOf(file, out, [&](TCompany&, TProduct& pr) { pr.SetItems(key, cases[i].Value); });
        EXPECT_EQ(dropped, key + ": " + cases[i].Named);
        TOptionsList back;
        std::string error;
        ASSERT_EQ(ReadPADFileFields(out, back, nullptr, true, nullptr, &error), XML_NOERROR)
            << error;
        EXPECT_EQ(back.Items(key), cases[i].Kept);
        TOptionsList profile;
        profile.SetItems(key, cases[i].Value);
        const auto said = Descriptions(profile, key);
        EXPECT_NE(std::find_if(said.begin(), said.end(),
                               [&](const std::string& d) {
                                   return d.find("(" + cases[i].Named + ")") != d.npos;
                               }),
                  said.end())
            << (said.empty() ? "" : said[0]);
    }
}

// A release date of unexpanded template placeholders is longer than the
// database keeps, so the import stores the profile without it: Check PAD
// reports each of those fields on the file and on the profile as stored.
TEST_F(PADReading, ValuesTheImportLeavesOutAreReportedOnTheFileAndTheProfile) {
    const std::string file = Write(
        "template.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><MASTER_PAD_VERSION_INFO>"
        "<MASTER_PAD_VERSION>3.11</MASTER_PAD_VERSION></MASTER_PAD_VERSION_INFO><Company_Info>"
        "<Company_Name>Template Ltd</Company_Name></Company_Info><Program_Info>"
        "<Program_Name>Template</Program_Name><Program_Version>2.0</Program_Version>"
        "<Program_Release_Month>$RELEASE_MON</Program_Release_Month>"
        "<Program_Release_Day>$RELEASE_DAY</Program_Release_Day>"
        "<Program_Release_Year>$RELEASE_YEAR</Program_Release_Year></Program_Info>"
        "</XML_DIZ_INFO>\n");
    TOptionsList onFile;
    ASSERT_EQ(PADFileToCheckValues(file, onFile, nullptr), XML_NOERROR);
    TOptionsList stored = ImportedProfile(file);
    const char* const dates[] = {"Program_Info/Program_Release_Month",
                                 "Program_Info/Program_Release_Day",
                                 "Program_Info/Program_Release_Year"};
    for (const char* key : dates) stored.SetItems(key, "");
    const std::vector<std::string> fromFile = CheckKeys(onFile), fromStored = CheckKeys(stored);
    const auto reported = [](const std::vector<std::string>& Keys, const std::string& Key) {
        return std::any_of(Keys.begin(), Keys.end(),
                           [&](const std::string& k) { return k.starts_with(Key + " "); });
    };
    for (const char* key : dates) {
        EXPECT_TRUE(reported(fromFile, key)) << key;
        EXPECT_TRUE(reported(fromStored, key)) << key;
    }
}

// An element is known in any letter case by ASCII rules, also under the
// Turkish locale (whose C library keeps "I" from "i"): a second value of
// a size the standard has once is left out of the export there too.
TEST_F(PADReading, ElementsAreKnownInAnyLetterCaseUnderEveryLocale) {
    TOptionsList fields;
    fields.SetItems("Program_Info/Program_Name", "Tool");
    fields.SetItems("Program_Info/File_Info/File_Size_MB", "1.50");
    fields.SetItems("PROGRAM_INFO/FILE_INFO/FILE_SIZE_MB[2]", "9.99");
    const std::string out = (Dir / "twice.xml").string();
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        std::string dropped;
        OptionsToPADXMLFile(out, nullptr, &fields, &dropped);
        EXPECT_NE(dropped.find("FILE_SIZE_MB[2]"), std::string::npos) << dropped;
        const std::string written = LoadFileToString(out);
        EXPECT_NE(written.find("<File_Size_MB>1.50</File_Size_MB>"), std::string::npos);
        EXPECT_EQ(written.find("9.99"), std::string::npos) << written;
    }
}

// A file the import refuses is reported once, with what to fix.
TEST_F(PADReading, ARefusedFileIsReportedOnceWithTheReason) {
    std::vector<std::string> shown;
    TCoreUIHooks hooks;
    hooks.ShowCustom = [&](const std::string&, const std::string& Text, TUIMessageKind,
                           const std::string&, const std::string& Close, const std::string&) {
        shown.push_back(Text);
        return Close;
    };
    SetCoreUIHooks(hooks);
    SetXMLErrorDialog([&](const std::string& m) { shown.push_back(m); });
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"bom.xml", "\xEF\xBB\xBF", "The document is empty"},
        {"latin1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><Company_Info>"
         "<Country>\xD6sterreich</Country></Company_Info></XML_DIZ_INFO>",
         "Save the file as UTF-8"},
        {"rss.xml", "<rss/>", "it is no PAD file"},
    };
    for (const auto& c : cases) {
        const std::string file = Write(c.name, c.text);
        shown.clear();
        std::string why;
        TCompany company;
        EXPECT_NE(ImportCompanyFromPADFile(company, file, nullptr, false, nullptr, &why), 0);
        TProduct product;
        std::string why2;
        EXPECT_NE(product.ImportProductFromPADFields(file, nullptr, false, nullptr, &why2), 0);
        EXPECT_TRUE(shown.empty()) << c.name << ": " << shown.front();
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(why2, why);
    }
    SetXMLErrorDialog(nullptr);
    ResetCoreUIHooks();
}

// Check PAD says of the imported profile what it says of the file: every
// shared real file and every fixture.
TEST_F(PADReading, CheckOfTheImportedProfileAgreesWithTheFile) {
    std::vector<std::string> files;
    for (const std::string& dir : {kPadDir, std::string(MV_TEST_DIR) + "/fixtures/",
                                   std::string(MV_TEST_DIR) + "/../core/fixtures/pad/"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".xml") files.push_back(e.path().string());
    }
    ASSERT_GE(files.size(), 9u);
    for (const std::string& file : files) {
        TOptionsList onFile;
        if (PADFileToCheckValues(file, onFile, nullptr) != XML_NOERROR) continue;  // no PAD file
        EXPECT_EQ(CheckKeys(ImportedProfile(file)), CheckKeys(onFile)) << file;
    }
}

// What the reader gives, written back by UpdateXML, changes no byte of any
// file: the real ones and those with blocks in parts, markup inside values,
// line ends as references and two spellings of one element.
TEST_F(PADReading, UpdateWithTheReadValuesChangesNothing) {
    RegisterPADLayout();
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kPadDir, ec))
        if (e.path().extension() == ".xml") files.push_back(e.path().string());
    const char* made[] = {
        "<XML_DIZ_INFO><Company_Info><Contact_Info><Author_Email>a@b.example</Author_Email>"
        "</Contact_Info><Contact_Info><Contact_Email>c@d.example</Contact_Email></Contact_Info>"
        "</Company_Info></XML_DIZ_INFO>",
        "<XML_DIZ_INFO><Program_Descriptions><English><Char_Desc_2000>One<br/>two <b>x</b>."
        "</Char_Desc_2000><Char_Desc_45>a&#13;b</Char_Desc_45></English></Program_Descriptions>"
        "</XML_DIZ_INFO>",
        "<XML_DIZ_INFO><Program_Info><Program_Name>A</Program_Name><PROGRAM_NAME>B</PROGRAM_NAME>"
        "<Program_Name>C</Program_Name></Program_Info><Program_Updates><Update><V>1</V></Update>"
        "<Update><V>2</V></Update></Program_Updates></XML_DIZ_INFO>",
    };
    for (size_t i = 0; i < std::size(made); ++i)
        files.push_back(Write("made" + std::to_string(i) + ".xml", made[i]));
    for (const std::string& source : files) {
        const std::string file = Write("copy.xml", LoadFileToString(source));
        const std::string before = LoadFileToString(file);
        TOptionsList values;
        ASSERT_EQ(XMLFileToOptions(file, &values, nullptr, true), XML_NOERROR) << source;
        ASSERT_EQ(UpdateXML(&values, file, "XML_DIZ_INFO"), XML_NOERROR) << source;
        EXPECT_EQ(LoadFileToString(file), before) << source;
        // And the import's values are those values.
        TOptionsList fields;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
        for (int k = 0; k < fields.Count(); ++k) {
            if (values.IndexOfName(fields.Names(k)) < 0) continue;
            EXPECT_EQ(values.Items(fields.Names(k)), fields.GetValueByIndex(k))
                << source << " " << fields.Names(k);
        }
    }
}

namespace {

// Whether the parser, reading as a namespace-aware reader does, finds the
// file well-formed and every prefix bound; Why says what it found.
bool NamespaceWellFormed(const std::string& File, std::string& Why) {
    const std::string text = LoadFileToString(File);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlDocPtr doc =
        xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool ok = doc && ctxt->wellFormed && ctxt->nsWellFormed;
    if (const xmlError* e = xmlCtxtGetLastError(ctxt); !ok && e && e->message) Why = e->message;
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return ok;
}

}  // namespace

// Every export is well-formed, also to readers that know namespaces: a line
// whose name no XML file can hold (bytes that are no UTF-8, no XML name, a
// prefix declared nowhere) is left out and named with its reason; the
// others are written.
TEST_F(PADReading, AnExportIsAlwaysWellFormedAndNamesTheNamesItLeftOut) {
    const struct {
        std::string Line;
        const char* Says;
    } cases[] = {
        {"Ext/x\xC3", "no UTF-8"},
        {"Ext/\xFF"
         "y",
         "no UTF-8"},
        {"Ext/Bad Name", "is no XML element name"},
        {"Ext/1x", "is no XML element name"},
        {"m:Extra", "declared nowhere"},
        {"Ext/m:Inner/Deep", "declared nowhere"},
        {"Ext/Value/m:lang", "declared nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        TOptionsList fields;
        fields.SetItems("Program_Info/Program_Name", "Tool");
        fields.SetItems("Ext/Value", "kept");
        fields.SetItems(c.Line, "v");
        const std::string out = (Dir / "names.xml").string();
        std::string dropped;
        OptionsToPADXMLFile(out, nullptr, &fields, &dropped);
        std::string why;
        EXPECT_TRUE(NamespaceWellFormed(out, why)) << why << "\n" << LoadFileToString(out);
        EXPECT_NE(dropped.find(XMLWritableText(c.Line) + ": "), std::string::npos) << dropped;
        EXPECT_NE(dropped.find(c.Says), std::string::npos) << dropped;
        TOptionsList back;
        ASSERT_EQ(ReadPADFileFields(out, back, nullptr, true, nullptr, nullptr), XML_NOERROR);
        EXPECT_EQ(back.Items("Ext/Value"), "kept");
        EXPECT_EQ(back.Items("Program_Info/Program_Name"), "Tool");
    }
}

// A prefixed element of a file keeps the declaration of its prefix through
// the import, so the export writes it bound: on the root and on the block
// that holds it.
TEST_F(PADReading, APrefixedElementKeepsItsNamespaceThroughImportAndExport) {
    for (const auto& [root, block] :
         {std::pair<std::string, std::string>{" xmlns:m=\"urn:m\"", ""},
          std::pair<std::string, std::string>{"", " xmlns:m=\"urn:m\""}}) {
        SCOPED_TRACE(root + block);
        const std::string file = Write(
            "ns.xml", "<XML_DIZ_INFO" + root +
                          "><Program_Info><Program_Name>Tool</Program_Name>"
                          "</Program_Info><Ext" +
                          block + "><m:Extra>v</m:Extra><Plain>p</Plain></Ext></XML_DIZ_INFO>");
        const std::string out = (Dir / "ns_out.xml").string();
        TOptionsList fields;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
        std::string dropped, why;
        OptionsToPADXMLFile(out, nullptr, &fields, &dropped);
        EXPECT_TRUE(NamespaceWellFormed(out, why)) << why << "\n" << LoadFileToString(out);
        EXPECT_EQ(dropped, "");
        TOptionsList back;
        ASSERT_EQ(ReadPADFileFields(out, back, nullptr, true, nullptr, nullptr), XML_NOERROR);
        EXPECT_EQ(back.Items("Ext/m:Extra"), "v");
        EXPECT_EQ(back.Items("Ext/Plain"), "p");
    }
}

namespace {

// The values of Fields, each with how many keys hold it.
std::map<std::string, int> ValueCounts(const TOptionsList& Fields) {
    std::map<std::string, int> out;
    for (int i = 0; i < Fields.Count(); ++i) ++out[Fields.GetValueByIndex(i)];
    return out;
}

// Every value of the file is kept once by the import and by Check PAD's
// reading (Values: each distinct, none of them in the file's head), and
// each line of the import, given to UpdateXML with a new value, changes
// that value and no other.
void ExpectEveryValueKeptAndAddressed(const std::string& File,
                                      const std::vector<std::string>& Values) {
    TOptionsList fields, checked;
    ASSERT_EQ(ReadPADFileFields(File, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
    ASSERT_EQ(PADFileToCheckValues(File, checked, nullptr), XML_NOERROR);
    const auto imported = ValueCounts(fields), read = ValueCounts(checked);
    for (const std::string& v : Values) {
        EXPECT_EQ(imported.count(v) ? imported.at(v) : 0, 1) << "import: " << v;
        EXPECT_EQ(read.count(v) ? read.at(v) : 0, 1) << "Check PAD: " << v;
    }
    const std::string text = LoadFileToString(File);
    for (int i = 0; i < fields.Count(); ++i) {
        const std::string key = fields.Names(i);
        SCOPED_TRACE(key);
        SaveFileAtomically(File, text);
        TOptionsList line;
        line.SetItems(key, "changed");
        std::string error;
        ASSERT_EQ(UpdateXML(&line, File, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
        TOptionsList after;
        ASSERT_EQ(ReadPADFileFields(File, after, nullptr, true, nullptr, nullptr), XML_NOERROR);
        for (int k = 0; k < fields.Count(); ++k)
            EXPECT_EQ(after.Items(fields.Names(k)), k == i ? "changed" : fields.GetValueByIndex(k))
                << fields.Names(k) << "\n"
                << LoadFileToString(File);
    }
    SaveFileAtomically(File, text);
}

}  // namespace

// Elements in several letter cases, outside the standard and inside it:
// every value and record is kept (as records, or numbered repeats), Check
// PAD reads each too, and UpdateXML addresses each by the import's key.
// The export writes the repeats of elements outside the standard in the
// file's order.
TEST_F(PADReading, EveryValueOfEverySpellingIsKept) {
    const struct {
        const char* Name;
        std::string Body;
        std::vector<std::pair<std::string, std::string>> Keys;  // some of the import's
        std::string Exported;                                   // a part of the export
    } cases[] = {
        {"a value outside the standard",
         "<Ext><Tag>one</Tag><TAG>two</TAG></Ext>",
         {{"Ext/Tag", "one"}, {"Ext/Tag[2]", "two"}},
         "<Tag>one</Tag>\n    <TAG>two</TAG>"},
        {"records outside the standard",
         "<Ext><Rec><V>r1</V></Rec><Rec><V>r2</V></Rec><REC><V>r3</V></REC><REC><V>r4</V></REC>"
         "</Ext>",
         {{"Ext/Rec/V", "r1"},
          {"Ext/Rec[2]/V", "r2"},
          {"Ext/Rec[3]/V", "r3"},
          {"Ext/Rec[4]/V", "r4"}},
         "<V>r3</V>"},
        {"repeats inside a block of the standard",
         "<Program_Info><Program_Name>N</Program_Name><Upd>u1</Upd><Upd>u2</Upd><UPD>u3</UPD>"
         "</Program_Info>",
         {{"Program_Info/Upd", "u1"}, {"Program_Info/Upd[2]", "u2"}, {"Program_Info/Upd[3]", "u3"}},
         "<Upd>u1</Upd>\n    <Upd>u2</Upd>\n    <UPD>u3</UPD>"},
        {"a spelling that repeats",
         "<Program_Info><Program_Name>A</Program_Name><PROGRAM_NAME>B</PROGRAM_NAME>"
         "<program_name>C</program_name><PROGRAM_NAME>D</PROGRAM_NAME>"
         "<program_name>E</program_name></Program_Info>",
         {{"Program_Info/Program_Name", "A"}},
         "<Program_Name>A</Program_Name>"},
        {"a block of the standard in two letter cases",
         "<Program_Info><Program_Name>A</Program_Name></Program_Info>"
         "<PROGRAM_INFO><Program_Name>B</Program_Name><PROGRAM_NAME>C</PROGRAM_NAME>"
         "<Extra>x</Extra></PROGRAM_INFO>",
         {{"Program_Info/Program_Name", "A"}, {"Program_Info/Extra", "x"}},
         "<Extra>x</Extra>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Write("cases.xml", "<XML_DIZ_INFO>" + c.Body + "</XML_DIZ_INFO>");
        std::vector<std::string> values;
        for (size_t at = c.Body.find('>'); at != std::string::npos; at = c.Body.find('>', at + 1))
            if (at + 1 < c.Body.size() && c.Body[at + 1] != '<')
                values.push_back(c.Body.substr(at + 1, c.Body.find('<', at) - at - 1));
        ExpectEveryValueKeptAndAddressed(file, values);
        TOptionsList fields;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
        for (const auto& [key, value] : c.Keys) EXPECT_EQ(fields.Items(key), value) << key;
        const std::string out = (Dir / "cases_out.xml").string();
        std::string dropped;
        OptionsToPADXMLFile(out, nullptr, &fields, &dropped);
        EXPECT_NE(LoadFileToString(out).find(c.Exported), std::string::npos)
            << LoadFileToString(out);
    }
}

// UpdateXML never writes a character other than the line's: a value with a
// character XML cannot carry, or bytes that are no UTF-8, fails the update
// and names them, and the file keeps every byte.
TEST_F(PADReading, UpdateRefusesWhatItCannotWriteAsItIs) {
    const std::string original =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO>\n  <Program_Info>\n"
        "    <Program_Name>Old</Program_Name>\n  </Program_Info>\n</XML_DIZ_INFO>\n";
    const struct {
        std::string Value, Named;
    } rows[] = {
        {"A\xC3", "the bytes C3 (no UTF-8)"},  // a lone byte, once written as "Ã"
        {"Caf\xE9", "the bytes E9 (no UTF-8)"},
        {"A\x01"
         "B",
         "U+0001"},
        {"A\xED\xA0\x80"
         "B",
         "U+D800"},
        {"A\xEF\xBF\xBE"
         "B",
         "U+FFFE"},
        {"\xE6\x97\xA5\xC0\xAF", "the bytes C0 AF (no UTF-8)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Named);
        for (const std::string& line :
             {std::string("Program_Info/Program_Name"), std::string("Program_Info/Program_Version"),
              std::string("Ext/Rec/v")}) {
            const std::string file = Write("update.xml", original);
            TOptionsList lines;
            lines.SetItems(line, r.Value);
            std::string error;
            EXPECT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_PARSEERROR) << line;
            EXPECT_NE(error.find(line + ": the value holds " + r.Named + ","), std::string::npos)
                << error;
            EXPECT_EQ(LoadFileToString(file), original) << line;
        }
    }
    // What it can carry it writes as it is, a lone CR as a line break.
    const std::string file = Write("update.xml", original);
    TOptionsList lines;
    lines.SetItems("Program_Info/Program_Name", "\xF0\x9F\x9A\x80 a\rb\r\nc\td");
    ASSERT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO"), XML_NOERROR);
    TOptionsList back;
    ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR);
    EXPECT_EQ(back.Items("Program_Info/Program_Name"), "\xF0\x9F\x9A\x80 a\r\nb\r\nc\td");
}

// UpdateXML numbers records as the import does, also records it makes
// itself and records of one element in several letter cases: the file it
// writes reads back with every line's value under the line's key, and no
// record the lines do not name.
TEST_F(PADReading, UpdateNumbersRecordsAsTheImportDoes) {
    const std::string head =
        "<XML_DIZ_INFO><Program_Info><Program_Name>N</Program_Name>"
        "</Program_Info>";
    const struct {
        const char* Name;
        std::string Body;
        std::vector<std::pair<std::string, std::string>> Lines;
        std::string Written;  // a part of the file
    } cases[] = {
        {"a later record first, in a block the file lacks",
         "",
         {{"Ext/Rec[2]/v", "b"}, {"Ext/Rec/v", "a"}},
         "<Ext>\n    <Rec>\n      <v>a</v>\n    </Rec>\n    <Rec>\n      <v>b</v>\n    </Rec>\n  "
         "</Ext>"},
        {"three records, the last first",
         "",
         {{"Ext/Rec[3]/v", "c"}, {"Ext/Rec/v", "a"}, {"Ext/Rec[2]/v", "b"}},
         "<v>a</v>\n    </Rec>\n    <Rec>\n      <v>b</v>\n    </Rec>\n    <Rec>\n      <v>c</v>"},
        {"a new record after two spellings",
         "<Ext><Upd><Ver>1</Ver></Upd><UPD><Ver>2</Ver></UPD></Ext>",
         {{"Ext/Upd[3]/Ver", "3"}},
         "<Ext><Upd><Ver>1</Ver></Upd><UPD><Ver>2</Ver></UPD><Upd>\n      <Ver>3</Ver>\n    "
         "</Upd></Ext>"},
        {"a new value in the second spelling's record",
         "<Ext><Upd><Ver>1</Ver></Upd><UPD><Ver>2</Ver></UPD></Ext>",
         {{"Ext/Upd[2]/Date", "d"}},
         "<UPD><Ver>2</Ver><Date>d</Date></UPD>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Write("records.xml", head + c.Body + "</XML_DIZ_INFO>");
        TOptionsList lines;
        for (const auto& [key, value] : c.Lines) lines.SetItems(key, value);
        std::string error;
        ASSERT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
        const std::string text = LoadFileToString(file);
        EXPECT_NE(text.find(c.Written), std::string::npos) << text;
        TOptionsList back;
        ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR);
        for (const auto& [key, value] : c.Lines) EXPECT_EQ(back.Items(key), value) << key;
        std::multiset<std::string> got, want;
        for (int i = 0; i < back.Count(); ++i)
            if (back.Names(i).rfind("Ext/", 0) == 0) got.insert(back.GetValueByIndex(i));
        for (const auto& [key, value] : c.Lines) want.insert(value);
        for (size_t at = c.Body.find("<Ver>"); at != std::string::npos;
             at = c.Body.find("<Ver>", at + 1))
            want.insert(c.Body.substr(at + 5, 1));
        EXPECT_EQ(got, want) << text;
        EXPECT_EQ(text.find("<Upd/>"), std::string::npos) << text;
        EXPECT_EQ(text.find("<Rec/>"), std::string::npos) << text;
    }
}

// "Name[k]" is the k-th element of that name in any letter case, in the
// file's order, for UpdateXML, the import, Check PAD and the export alike:
// a value UpdateXML writes for a record that is there, the next one or one
// further on reads back under the line it was written with, every other
// value keeps its key, and the export of the import writes the records in
// the file's order, each in its own spelling.
TEST_F(PADReading, RecordsInSeveralSpellingsAreNumberedAlikeEverywhere) {
    const struct {
        const char* Name;
        std::string Parent, Body, Leaf;  // Leaf: the value below a record ("" for the record)
        size_t Records;
    } files[] = {
        {"one spelling", "Ext", "<Upd><Ver>1</Ver></Upd><Upd><Ver>2</Ver></Upd>", "/Ver", 2},
        {"two spellings interleaved", "Ext",
         "<Upd><Ver>1</Ver></Upd><UPD><Ver>2</Ver></UPD><Upd><Ver>3</Ver></Upd>", "/Ver", 3},
        {"other spelling first", "Ext", "<UPD><Ver>1</Ver></UPD><Upd><Ver>2</Ver></Upd>", "/Ver",
         2},
        {"mixed with a gap", "Ext",
         "<Upd><Ver>1</Ver></Upd><Other>o</Other><UPD><Date>2</Date></UPD><Upd/>"
         "<upd><Ver>4</Ver></upd>",
         "/Ver", 4},
        {"values in a block of the standard", "Program_Info",
         "<Program_Name>N</Program_Name><Upd>1</Upd><UPD>2</UPD><Upd>3</Upd>", "", 3},
    };
    const auto tags = [](const std::string& Text) {
        // Each record that holds a value, as "<spelling>:<first value>".
        std::vector<std::string> out;
        const std::size_t size = Text.size();
        for (std::size_t at = Text.find('<'); at != std::string::npos;
             at = Text.find('<', at + 1)) {
            if (at + 5 > size || Text[at + 4] != '>') continue;
            const std::string tag = Text.substr(at + 1, 3);
            std::string lower = tag;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (lower != "upd") continue;
            // A value of its own, or of the element it begins with.
            std::size_t p = at + 5;
            while (p < size && std::isspace(static_cast<unsigned char>(Text[p]))) ++p;
            if (p < size && Text[p] == '<') {
                std::size_t q = p + 1;
                while (q < size && std::isalpha(static_cast<unsigned char>(Text[q]))) ++q;
                if (q > p + 1 && q < size && Text[q] == '>') p = q + 1;
            }
            const std::size_t end = Text.find('<', p);
            if (end == std::string::npos || end == p) continue;
            out.push_back(tag + ":" + Text.substr(p, end - p));
        }
        return out;
    };
    for (const auto& f : files) {
        for (const size_t k : {size_t(1), size_t(2), f.Records, f.Records + 1, f.Records + 3}) {
            for (const std::string spelling : {"Upd", "UPD"}) {
                const std::string line = f.Parent + "/" + spelling +
                                         (k > 1 ? "[" + std::to_string(k) + "]" : "") + f.Leaf;
                SCOPED_TRACE(std::string(f.Name) + ": " + line);
                const std::string file =
                    Write("alike.xml", "<XML_DIZ_INFO><" + f.Parent + ">" + f.Body + "</" +
                                           f.Parent + "></XML_DIZ_INFO>");
                TOptionsList before;
                ASSERT_EQ(ReadPADFileFields(file, before, nullptr, true, nullptr, nullptr),
                          XML_NOERROR);
                TOptionsList lines;
                lines.SetItems(line, "new");
                std::string error;
                ASSERT_EQ(UpdateXML(&lines, file, "XML_DIZ_INFO", &error), XML_NOERROR) << error;
                const std::string text = LoadFileToString(file);
                SCOPED_TRACE(text);
                TOptionsList after, checked, plain;
                ASSERT_EQ(ReadPADFileFields(file, after, nullptr, true, nullptr, nullptr),
                          XML_NOERROR);
                ASSERT_EQ(PADFileToCheckValues(file, checked, nullptr), XML_NOERROR);
                ASSERT_EQ(XMLFileToOptions(file, &plain, nullptr, true), XML_NOERROR);
                EXPECT_EQ(after.Items(line), "new");
                EXPECT_EQ(checked.Items(line), "new");
                EXPECT_EQ(plain.Items(line), "new");
                // A record the update made is read under the line's spelling.
                if (k > f.Records && after.IndexOfName(line) >= 0) {
                    EXPECT_EQ(after.Names(after.IndexOfName(line)), line);
                }
                // Every other value keeps its key, and nothing else is read.
                int others = 0;
                for (int i = 0; i < before.Count(); ++i) {
                    const std::string key = before.Names(i);
                    if (SameText(key, line)) continue;
                    ++others;
                    EXPECT_EQ(after.Items(key), before.GetValueByIndex(i)) << key;
                    if (after.IndexOfName(key) >= 0) {
                        EXPECT_EQ(after.Names(after.IndexOfName(key)), key);
                    }
                    EXPECT_EQ(checked.Items(key), before.GetValueByIndex(i)) << key;
                }
                EXPECT_EQ(after.Count(), others + 1);
                // The export of the import: the file's records in its order
                // and spellings, and the same profile read back.
                const std::string out = (Dir / "alike_out.xml").string();
                std::string dropped;
                OptionsToPADXMLFile(out, nullptr, &after, &dropped);
                EXPECT_EQ(dropped, "");
                const std::string exported = LoadFileToString(out);
                EXPECT_EQ(tags(exported), tags(text)) << exported;
                TOptionsList again;
                ASSERT_EQ(ReadPADFileFields(out, again, nullptr, true, nullptr, nullptr),
                          XML_NOERROR);
                for (int i = 0; i < again.Count(); ++i) {
                    if (LowerCase(again.Names(i)).find("/upd") != std::string::npos) {
                        EXPECT_GE(after.IndexOfName(again.Names(i)), 0) << again.Names(i);
                    }
                }
                for (int i = 0; i < after.Count(); ++i) {
                    const std::string key = after.Names(i);
                    if (again.IndexOfName(key) < 0) {
                        ADD_FAILURE() << key << " is not read back from\n" << exported;
                        continue;
                    }
                    EXPECT_EQ(again.Names(again.IndexOfName(key)), key);
                    EXPECT_EQ(again.GetValueByIndex(again.IndexOfName(key)),
                              after.GetValueByIndex(i));
                }
            }
        }
    }
}

// The export writes what the import kept as the file had it: an element
// that declares its own prefix, and records of one element in several
// letter cases in the file's order and each in its own spelling.
TEST_F(PADReading, ExportKeepsOrderSpellingAndOwnDeclarations) {
    const struct {
        const char* Name;
        std::string Body, Exported;
    } cases[] = {
        {"an element declaring its own prefix", "<m:Extra xmlns:m=\"urn:x\">kept</m:Extra>",
         "<m:Extra xmlns:m=\"urn:x\">kept</m:Extra>"},
        {"a block declaring its own prefix", "<m:Ext xmlns:m=\"urn:x\"><m:V>1</m:V></m:Ext>",
         "<m:Ext xmlns:m=\"urn:x\">\n    <m:V>1</m:V>\n  </m:Ext>"},
        {"values in two spellings", "<Ext><Tag>1</Tag><TAG>2</TAG><Tag>3</Tag><TAG>4</TAG></Ext>",
         "<Ext>\n    <Tag>1</Tag>\n    <TAG>2</TAG>\n    <Tag>3</Tag>\n    <TAG>4</TAG>\n  </Ext>"},
        {"records in two spellings",
         "<Ext><Rec><V>1</V></Rec><REC><V>2</V></REC><Rec><V>3</V></Rec><REC><V>4</V></REC></Ext>",
         "<Ext>\n    <Rec>\n      <V>1</V>\n    </Rec>\n    <REC>\n      <V>2</V>\n    </REC>\n"
         "    <Rec>\n      <V>3</V>\n    </Rec>\n    <REC>\n      <V>4</V>\n    </REC>\n  </Ext>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file =
            Write("kept.xml",
                  "<XML_DIZ_INFO><Program_Info><Program_Name>N</Program_Name></Program_Info>" +
                      c.Body + "</XML_DIZ_INFO>");
        TOptionsList fields;
        ASSERT_EQ(ReadPADFileFields(file, fields, nullptr, true, nullptr, nullptr), XML_NOERROR);
        const std::string out = (Dir / "kept_out.xml").string();
        std::string dropped;
        OptionsToPADXMLFile(out, nullptr, &fields, &dropped);
        EXPECT_EQ(dropped, "");
        const std::string text = LoadFileToString(out);
        EXPECT_NE(text.find(c.Exported), std::string::npos) << text;
        // And the profile's import of the export is the profile.
        TOptionsList again;
        ASSERT_EQ(ReadPADFileFields(out, again, nullptr, true, nullptr, nullptr), XML_NOERROR);
        for (int i = 0; i < fields.Count(); ++i) {
            const std::string key = fields.Names(i);
            if (key.rfind("Program_Info/", 0) == 0 || key.rfind("MASTER_PAD", 0) == 0) continue;
            EXPECT_EQ(again.Items(key), fields.GetValueByIndex(i)) << key;
            EXPECT_EQ(again.Names(again.IndexOfName(key)), key);
        }
    }
}

// Program_Name in every sequence of up to four spellings of three (PAD's,
// upper and lower case): each value is kept once, and each line of the
// import addresses the value it came from.
TEST_F(PADReading, EverySequenceOfSpellingsKeepsEveryValue) {
    const char* const spellings[] = {"Program_Name", "PROGRAM_NAME", "program_name"};
    std::vector<std::vector<int>> sequences{{}};
    for (size_t length = 1; length <= 4; ++length)
        for (size_t i = 0, n = sequences.size(); i < n; ++i)
            if (sequences[i].size() == length - 1)
                for (int s = 0; s < 3; ++s) {
                    auto next = sequences[i];
                    next.push_back(s);
                    sequences.push_back(next);
                }
    for (const auto& seq : sequences) {
        if (seq.empty()) continue;
        std::string body, trace;
        std::vector<std::string> values;
        for (size_t i = 0; i < seq.size(); ++i) {
            const std::string name = spellings[seq[i]], value = "v" + std::to_string(i);
            body += "<" + name + ">" + value + "</" + name + ">";
            values.push_back(value);
            trace += "SUL"[seq[i]];
        }
        SCOPED_TRACE(trace);
        const std::string file = Write(
            "seq.xml", "<XML_DIZ_INFO><Program_Info>" + body + "</Program_Info></XML_DIZ_INFO>");
        ExpectEveryValueKeptAndAddressed(file, values);
    }
}
