#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLOptions.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class XmlTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    testsupport::TTempFolder Temp{"mv_xml"};
    fs::path dir{Temp.Path};
};

std::string Fixture(const std::string& name) {
    return LoadFileToString(std::string(MV_TEST_DIR) + "/fixtures/streams/" + name);
}

TXMLError FromText(const std::string& xml, TOptionsList& opt, TStrings* ns = nullptr) {
    TStringStream s(xml);
    return XMLStreamToOptions(&s, &opt, ns, true);
}

std::string Lines(const TOptionsList& opt) {
    std::string r;
    for (int i = 0; i < opt.Count(); ++i) r += opt.Names(i) + "=" + opt.GetValueByIndex(i) + "\n";
    return r;
}

}  // namespace

TEST_F(XmlTest, ReadsElementsAndAttributesInDocumentOrder) {
    TOptionsList opt;
    TStringList ns;
    ASSERT_EQ(FromText("<r><a x=\"1\">t</a><a>u</a></r>", opt, &ns), XML_NOERROR);
    EXPECT_EQ(opt.Items("a/x"), "1");
    EXPECT_EQ(opt.Items("a"), "u");
    EXPECT_EQ(ns.Text(), "a/x\r\na\r\na\r\n");

    // Root attributes, blank layout text, comments, CDATA and empty elements.
    TOptionsList o2;
    TStringList ns2;
    ASSERT_EQ(
        FromText("<?xml version=\"1.0\"?>\n<!-- c -->\n<r id=\"7\">\n  <e/>\n  <c><!-- x --></c>\n"
                 "  <d><![CDATA[raw]]></d>\n  <b>  keep  </b>\n  <w>   </w>\n</r>\n",
                 o2, &ns2),
        XML_NOERROR);
    EXPECT_EQ(Lines(o2), "id=7\nd=raw\nb=  keep  \n");
    EXPECT_EQ(ns2.Text(), "id\r\nd\r\nb\r\n");

    // Values are added to what the list holds; the list is not cleared.
    TOptionsList o3;
    o3.SetItems("other", "kept");
    o3.SetItems("a", "old");
    ASSERT_EQ(FromText("<r><a>new</a></r>", o3), XML_NOERROR);
    EXPECT_EQ(o3.Items("other"), "kept");
    EXPECT_EQ(o3.Items("a"), "new");
}

// A value is its text and CDATA sections together; a comment between them
// neither ends nor drops the text; an entity the document declares is not
// expanded and stays visible as written.
TEST_F(XmlTest, ValueTextSpansCDATAAndComments) {
    const struct {
        const char* name;
        std::string doc, value;
    } cases[] = {
        {"CDATA alone", "<r><a><![CDATA[a<b & c]]></a></r>", "a<b & c"},
        {"comment inside", "<r><a>ab<!-- note -->cd</a></r>", "abcd"},
        {"CDATA between text", "<r><a>x <![CDATA[<y>]]> z</a></r>", "x <y> z"},
        {"instruction inside", "<r><a>ab<?pi x?>cd</a></r>", "abcd"},
        {"declared entity", "<!DOCTYPE r [<!ENTITY co \"Company\">]><r><a>x &co; y</a></r>",
         "x &co; y"},
        // Text beside elements is one value: no character of it is lost,
        // and the elements stay as their tags.
        {"text around a child", "<r><a>x<b>y</b>z</a></r>", "x<b>y</b>z"},
        {"text around an empty child", "<r><a>one<br/>two</a></r>", "one<br/>two"},
    };
    for (const auto& c : cases) {
        TOptionsList opt;
        ASSERT_EQ(FromText(c.doc, opt), XML_NOERROR) << c.name;
        EXPECT_EQ(opt.Items("a"), c.value) << c.name;
    }
}

// Records keep what the options fold together: every repeated element in
// document order, numbered from its second occurrence; writing the records
// back makes the same records.
TEST_F(XmlTest, RepeatedRecordsAreReadAndWrittenBack) {
    const std::string in = Path("records.xml");
    SaveFileAtomically(in,
                       "<r><U><V>1</V><D>a</D></U><U><V>2</V></U><X/><U><V>3</V></U>"
                       "<U/><U><V>5</V></U></r>");
    TOptionsList opt;
    TXMLReadDetails details;
    details.WantRecords = true;
    ASSERT_EQ(XMLFileToOptions(in, &opt, nullptr, true, &details), XML_NOERROR);
    EXPECT_EQ(details.RootName, "r");
    EXPECT_EQ(opt.Items("U/V"), "5");  // the options: the last one wins
    std::string records;
    for (const auto& r : details.Records) records += r.Path + "=" + r.Value + "\n";
    EXPECT_EQ(records, "U/V=1\nU/D=a\nU[2]/V=2\nU[3]/V=3\nU[5]/V=5\n");

    TOptionsList lines;
    for (const auto& r : details.Records) lines.SetItems(r.Path, r.Value);
    const std::string out = Path("written.xml");
    ASSERT_EQ(OptionsToXMLFile(&lines, out, "r"), XML_NOERROR);
    TOptionsList again;
    TXMLReadDetails back;
    back.WantRecords = true;
    ASSERT_EQ(XMLFileToOptions(out, &again, nullptr, true, &back), XML_NOERROR);
    std::string written;
    for (const auto& r : back.Records) written += r.Path + "=" + r.Value + "\n";
    EXPECT_EQ(written, records);
}

TEST_F(XmlTest, LineBreaksReadAsCrLf) {
    TOptionsList opt;
    ASSERT_EQ(FromText("<r><a>one\r\ntwo\nthree</a><b v=\"x&#10;y&#13;z\"/></r>", opt),
              XML_NOERROR);
    EXPECT_EQ(opt.Items("a"), "one\r\ntwo\r\nthree");
    EXPECT_EQ(opt.Items("b/v"), "x\r\ny\r\nz");  // a CR written as a reference ends a line
    EXPECT_EQ(NormalizeLineBreaks(u"a\rb\nc\r\nd"), u"ab\r\nc\r\nd");
}

// Every line end, written literally or as a reference, reaches the value as
// a line break: none is lost, and a CR LF pair is one break. The parser's
// own text of the element says where its line ends are.
TEST_F(XmlTest, EveryLineEndFormIsALineBreak) {
    const struct {
        const char* name;
        const char* written;
        int breaks;
    } forms[] = {
        {"LF", "\n", 1},
        {"CR LF", "\r\n", 1},
        {"CR", "\r", 1},
        {"&#10;", "&#10;", 1},
        {"&#13;", "&#13;", 1},
        {"&#xD;", "&#xD;", 1},
        {"&#xA;", "&#xA;", 1},
        {"&#13;&#10;", "&#13;&#10;", 1},
        {"&#13; LF", "&#13;\n", 1},
        {"&#13;&#13;", "&#13;&#13;", 2},
        {"LF LF", "\n\n", 2},
    };
    for (const auto& f : forms) {
        for (const bool attribute : {false, true}) {
            // Literal line ends in an attribute are blanks to every reader.
            if (attribute && std::string(f.written).find_first_of("\r\n") != std::string::npos)
                continue;
            const std::string doc = attribute
                                        ? std::string("<r><a v=\"one") + f.written + "two\"/></r>"
                                        : std::string("<r><a>one") + f.written + "two</a></r>";
            TOptionsList opt;
            ASSERT_EQ(FromText(doc, opt), XML_NOERROR) << f.name;
            std::string want = "one";
            for (int i = 0; i < f.breaks; ++i) want += "\r\n";
            want += "two";
            EXPECT_EQ(opt.Items(attribute ? "a/v" : "a"), want) << f.name << attribute;
            // The parser's text: the same characters, each line end as it reads it.
            std::unique_ptr<TXMLDocument> parsed = TXMLDocument::Parse(doc);
            ASSERT_TRUE(parsed) << f.name;
            TXMLNode node;
            FindXMLNodeByPath(*parsed, attribute ? "a/v" : "a", false, node);
            std::string text = node.Text(), lines;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
                lines +=
                    text[i] == '\r' || text[i] == '\n' ? std::string("\r\n") : text.substr(i, 1);
            }
            EXPECT_EQ(opt.Items(attribute ? "a/v" : "a"), lines) << f.name << attribute;
        }
    }
}

TEST_F(XmlTest, EncodingsAreDetected) {
    TOptionsList opt;
    ASSERT_EQ(FromText("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r><a>caf\xE9</a></r>", opt),
              XML_NOERROR);
    EXPECT_EQ(opt.Items("a"), "caf\xC3\xA9");
    TOptionsList o2;
    ASSERT_EQ(FromText("\xEF\xBB\xBF<r><a>\xD0\x96</a></r>", o2), XML_NOERROR);
    EXPECT_EQ(o2.Items("a"), "\xD0\x96");
    const std::string utf16("\xFF\xFE<\0r\0>\0<\0a\0>\0x\0<\0/\0a\0>\0<\0/\0r\0>\0", 32);
    TOptionsList o3;
    ASSERT_EQ(FromText(utf16, o3), XML_NOERROR);
    EXPECT_EQ(Lines(o3), "a=x\n");
}

TEST_F(XmlTest, ParseErrorsAreReportedOnce) {
    std::vector<std::string> shown;
    SetXMLErrorDialog([&](const std::string& m) { shown.push_back(m); });
    const std::string bad[] = {"", "<r><a></r>", "<<<<<<< HEAD\n<r/>", "<r>&undefined;</r>",
                               "not xml at all"};
    for (const std::string& b : bad) {
        TOptionsList opt;
        EXPECT_EQ(FromText(b, opt), XML_PARSEERROR) << b;
    }
    EXPECT_TRUE(shown.empty());  // quiet

    const std::string file = Path("bad.xml");
    SaveFileAtomically(file, "<r><a></r>");
    TOptionsList opt;
    EXPECT_EQ(XMLFileToOptions(file, &opt, nullptr), XML_PARSEERROR);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(shown[0].empty());
    EXPECT_EQ(XMLFileToOptions(Path("missing.xml"), &opt, nullptr, true), XML_PARSEERROR);
    EXPECT_EQ(shown.size(), 1u);
    SetXMLErrorDialog(nullptr);
}

TEST_F(XmlTest, UntrustedDocumentsFetchNothingAndStayBounded) {
    const std::string secret = Path("secret.txt");
    SaveFileAtomically(secret, "TOPSECRET");
    const std::string xxe = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"file://" +
                            secret + "\">]><r><a>&s;</a></r>";
    TOptionsList opt;
    FromText(xxe, opt);
    EXPECT_EQ(Lines(opt).find("TOPSECRET"), std::string::npos);

    // An outside document type is not fetched: its server is never asked.
    FakeHttpServer dtdServer([](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, "<!ENTITY x \"fetched\">"));
    });
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"" +
                            dtdServer.Url("/x.dtd") + "\"><r><a>v</a></r>";
    TOptionsList o2;
    EXPECT_EQ(FromText(dtd, o2), XML_NOERROR);
    EXPECT_EQ(o2.Items("a"), "v");
    EXPECT_EQ(dtdServer.Connections(), 0);

    std::string lol =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i < 10; ++i) {
        lol += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) lol += "&l" + std::to_string(i - 1) + ";";
        lol += "\">";
    }
    lol += "]><r><a>&l9;</a></r>";
    TOptionsList o3;
    FromText(lol, o3);
    EXPECT_LT(Lines(o3).size(), 1000u);
}

TEST_F(XmlTest, FindNodeByPath) {
    std::unique_ptr<TXMLDocument> doc = TXMLDocument::Parse("<r><a x=\"1\">t</a><a>u</a></r>");
    ASSERT_TRUE(doc);
    TXMLDocument& d = *doc;
    TXMLNode n;
    FindXMLNodeByPath(d, "a/x/b", false, n);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n.IsAttribute());
    EXPECT_EQ(n.Name(), "x");
    FindXMLNodeByPath(d, "", false, n);
    EXPECT_EQ(n, d.Root());
    FindXMLNodeByPath(d, "/a//", false, n);
    EXPECT_EQ(n.Text(), "t");  // the first a
    FindXMLNodeByPath(d, "a/missing", false, n);
    EXPECT_FALSE(n);
    FindXMLNodeByPath(d, "new/deeper", true, n);
    ASSERT_TRUE(n);
    EXPECT_EQ(n.Parent().Name(), "new");
    EXPECT_THROW(SetXMLValueByPath(d, "bad name", "v"), Exception);

    SetXMLValueByPath(d, "a/x", "2");
    SetXMLValueByPath(d, "a", "w & <v>");
    TOptionsList opt;
    XMLNodeToOptions("", d.Root(), &opt, nullptr);
    EXPECT_EQ(opt.Items("a/x"), "2");
    EXPECT_EQ(opt.Items("a"), "u");  // the second a was not touched; the later one wins
    FindXMLNodeByPath(d, "a", false, n);
    EXPECT_EQ(n.Text(), "w & <v>");
    EXPECT_FALSE(TXMLDocument::Parse("<r><a></r>"));
}

TEST_F(XmlTest, WritesANewIndentedDocument) {
    TOptionsList opt;
    opt.SetItems("Program_Info/Program_Name", "Tool & Co");
    opt.SetItems("Program_Info/Program_Version", "1.0");
    opt.SetItems("Program_Info/Kind", "app");
    opt.SetItems("Company_Info/Company_Name", "Caf\xC3\xA9");
    opt.SetItems("Descriptions/Text", "line1\r\nline2");
    const std::string file = Path("new.xml");
    ASSERT_EQ(OptionsToXMLFile(&opt, file, "XML_DIZ_INFO"), XML_NOERROR);
    EXPECT_EQ(LoadFileToString(file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<XML_DIZ_INFO>\n"
              "  <Program_Info>\n"
              "    <Program_Name>Tool &amp; Co</Program_Name>\n"
              "    <Program_Version>1.0</Program_Version>\n"
              "    <Kind>app</Kind>\n"
              "  </Program_Info>\n"
              "  <Company_Info>\n"
              "    <Company_Name>Caf\xC3\xA9</Company_Name>\n"
              "  </Company_Info>\n"
              "  <Descriptions>\n"
              "    <Text>line1\nline2</Text>\n"
              "  </Descriptions>\n"
              "</XML_DIZ_INFO>\n");
    TOptionsList back;
    ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR);
    EXPECT_EQ(Lines(back), Lines(opt));

    TOptionsList bad;
    bad.SetItems("not valid/x", "1");
    EXPECT_EQ(OptionsToXMLFile(&bad, Path("bad.xml"), "r"), XML_PARSEERROR);
    EXPECT_EQ(OptionsToXMLFile(&opt, Path("no/such/dir/x.xml"), "r"), XML_FILENOTFOUND);
}

TEST_F(XmlTest, UpdateKeepsTheDocumentAndItsLayout) {
    const std::string file = Path("pad.xml");
    SaveFileAtomically(file, Fixture("update_before.xml"));
    TOptionsList opt;
    opt.SetItems("Company_Info/Company_Name", "  New & Name  ");  // trimmed
    opt.SetItems("Company_Info/Contact_Info/Author_Email", "a@b.example");
    opt.SetItems("Program_Info/Kind", "tool");
    opt.SetItems("Extra", "x");
    opt.Add("a line without a name");
    ASSERT_EQ(UpdateXML(&opt, file, "XML_DIZ_INFO"), XML_NOERROR);
    EXPECT_EQ(LoadFileToString(file), Fixture("update_after.xml"));
    // A line whose name is no XML name fails the update: the file stays.
    opt.SetItems("bad name", "v");
    opt.SetItems("Extra", "y");
    std::string error;
    EXPECT_EQ(UpdateXML(&opt, file, "XML_DIZ_INFO", &error), XML_PARSEERROR);
    EXPECT_NE(error.find("bad name: \"bad name\" is no XML element name"), std::string::npos)
        << error;
    EXPECT_EQ(LoadFileToString(file), Fixture("update_after.xml"));
}

TEST_F(XmlTest, NamespaceDeclarationsRoundTripAsAttributes) {
    TOptionsList opt;
    ASSERT_EQ(FromText("<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:noNamespaceSchemaLocation=\"pad.xsd\"><a>1</a></r>",
                       opt),
              XML_NOERROR);
    EXPECT_EQ(Lines(opt),
              "xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance\n"
              "xsi:noNamespaceSchemaLocation=pad.xsd\na=1\n");
    const std::string file = Path("ns.xml");
    ASSERT_EQ(OptionsToXMLFile(&opt, file, "r"), XML_NOERROR);
    TOptionsList back;
    ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR);
    EXPECT_EQ(Lines(back), Lines(opt));
}

TEST_F(XmlTest, UpdateCreatesAMissingFileAndLeavesABrokenOneAlone) {
    const std::string file = Path("created.xml");
    TOptionsList opt;
    opt.SetItems("A/B", "1");
    ASSERT_EQ(UpdateXML(&opt, file, "ROOT"), XML_NOERROR);
    EXPECT_EQ(LoadFileToString(file),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROOT>\n  <A>\n    <B>1</B>\n  "
              "</A>\n</ROOT>\n");

    const std::string broken = Path("broken.xml");
    const std::string content = "<XML_DIZ_INFO><Program_Info><Program_Name>Mine</Program_Name>";
    SaveFileAtomically(broken, content);
    EXPECT_EQ(UpdateXML(&opt, broken, "ROOT"), XML_PARSEERROR);
    EXPECT_EQ(LoadFileToString(broken), content);
}

// A file that holds no document to update, or another document than the
// one asked for, is refused with its reason and left as it was.
TEST_F(XmlTest, UpdateRefusesFilesThatAreNoSuchDocument) {
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"web page", "<html><body><p>Hi</p></body></html>",
         "The document's root element is <html>, not <XML_DIZ_INFO>"},
    };
    TOptionsList opt;
    opt.SetItems("Program_Info/Program_Name", "Tool");
    for (const auto& c : cases) {
        const std::string file = Path("refused.xml");
        SaveFileAtomically(file, c.content);
        std::string error;
        EXPECT_EQ(UpdateXML(&opt, file, "XML_DIZ_INFO", &error), XML_PARSEERROR) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(LoadFileToString(file), c.content) << c.name;
    }
}

// What the reader accepts UpdateXML edits (byte-exact outside the value);
// what the reader refuses UpdateXML refuses with the same message.
TEST_F(XmlTest, ReaderAndUpdateAgree) {
    // A Latin-1 document with a name outside ASCII.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<A><B\xCF>v</B\xCF><C>w</C></A>\n";
    const std::string file = Path("agree.xml");
    SaveFileAtomically(file, latin1);
    TOptionsList read;
    ASSERT_EQ(XMLFileToOptions(file, &read, nullptr, true), XML_NOERROR);
    EXPECT_EQ(read.Items("B\xC3\x8F"), "v");
    TOptionsList opt;
    opt.SetItems("B\xC3\x8F", "\xC3\xBC");
    opt.SetItems("C", "x");
    std::string error;
    ASSERT_EQ(UpdateXML(&opt, file, "A", &error), XML_NOERROR) << error;
    EXPECT_EQ(
        LoadFileToString(file),
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<A><B\xCF>\xFC</B\xCF><C>x</C></A>\n");
    // A new element whose name the encoding cannot spell is not written.
    TOptionsList greek;
    greek.SetItems("\xCE\xA9", "1");
    EXPECT_EQ(UpdateXML(&greek, file, "A", &error), XML_PARSEERROR);
    EXPECT_EQ(
        LoadFileToString(file),
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<A><B\xCF>\xFC</B\xCF><C>x</C></A>\n");

    // Refused alike: a NUL byte after the document, a file past the size
    // limit, a document of more elements than the limit, an empty or blank file.
    SetXMLReadLimits(4096, 50);
    std::string many = "<A>";
    for (int i = 0; i < 60; ++i) many += "<E" + std::to_string(i) + "/>";
    many += "</A>";
    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } refused[] = {
        {"NUL", std::string("<A/>\0", 5), "NUL byte (offset 4)"},
        {"size", "<A>" + std::string(5000, 'x') + "</A>",
         "bytes long; a PAD file may hold at most 4096"},
        {"elements", many, "more than 50 elements"},
        {"empty", "", "The document is empty"},
        {"blank", " \r\n\t", "The document is empty"},
        {"byte-order mark only", "\xEF\xBB\xBF", "The document is empty"},
        {"byte-order mark and blanks", "\xEF\xBB\xBF\r\n ", "The document is empty"},
        {"UTF-16 byte-order mark only", "\xFF\xFE", "The document is empty"},
        {"UTF-16 byte-order mark and a blank", std::string("\xFE\xFF\0 ", 4),
         "The document is empty"},
        // Latin-1 bytes in a file read as UTF-8: what to do, not the parser's words.
        {"Latin-1 as UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A>\n<C>\xD6sterreich</C></A>",
         "line 3 holds the byte 0xD6, which is no UTF-8"},
        {"Latin-1 without a declaration", "<A><C>caf\xE9</C></A>",
         "Save the file as UTF-8, or name the encoding"},
    };
    for (const auto& c : refused) {
        SaveFileAtomically(file, c.content);
        std::vector<std::string> shown;
        SetXMLErrorDialog([&](const std::string& m) { shown.push_back(m); });
        TOptionsList r;
        EXPECT_EQ(XMLFileToOptions(file, &r, nullptr), XML_PARSEERROR) << c.name;
        SetXMLErrorDialog(nullptr);
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_NE(shown[0].find(c.reason), std::string::npos) << c.name << ": " << shown[0];
        error.clear();
        EXPECT_EQ(UpdateXML(&opt, file, "A", &error), XML_PARSEERROR) << c.name;
        EXPECT_EQ(error, shown[0]) << c.name;
        EXPECT_EQ(LoadFileToString(file), c.content) << c.name;
    }
    SetXMLReadLimits(DefaultXMLSizeLimit, DefaultXMLElementLimit);
}

// Values are written as XML 1.0 can carry them: the characters it forbids
// are left out and named; tab and line breaks stay.
TEST_F(XmlTest, WrittenTextLeavesOutWhatXMLCannotCarry) {
    const struct {
        std::string in, out, dropped;
    } cases[] = {
        {"plain \xC3\xBC\xE2\x82\xAC", "plain \xC3\xBC\xE2\x82\xAC", ""},
        {"a\tb\r\nc", "a\tb\r\nc", ""},
        {"x\x01y\x0Cz", "xyz", "U+0001, U+000C"},
        {"\x1F\x7F", "\x7F", "U+001F"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF!", "!", "U+FFFE, U+FFFF"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
        // Bytes that are no UTF-8 are left out and named as bytes.
        {"\xE6\x97\xA5\xE3\x81", "\xE6\x97\xA5", "the bytes E3 81 (no UTF-8)"},
        {"a\xFF"
         "b\xC3",
         "ab", "the bytes FF (no UTF-8), the bytes C3 (no UTF-8)"},
    };
    for (const auto& c : cases) {
        std::string dropped;
        EXPECT_EQ(XMLWritableText(c.in, &dropped), c.out) << c.in;
        EXPECT_EQ(dropped, c.dropped) << c.in;
    }
    std::unique_ptr<TXMLDocument> doc = TXMLDocument::Create("R");
    std::string dropped;
    SetXMLValueByPath(*doc, "A", "Tab\x01Name\x0C", &dropped);
    EXPECT_EQ(dropped, "U+0001, U+000C");
    const std::string text = doc->SaveToString();
    EXPECT_NE(text.find("<A>TabName</A>"), std::string::npos) << text;
    EXPECT_TRUE(TXMLDocument::Parse(text));

    // A UTF-8 value with a broken tail (cut inside a character) keeps its
    // characters; it is not re-read as another code page. A value of the
    // ANSI code page (no UTF-8 character in it) is converted as before.
    const struct {
        std::string in, out, dropped;
    } values[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "the bytes E3 81 (no UTF-8)"},
        {"Caf\xC3\xA9 \x80 bar", "Caf\xC3\xA9  bar", "the bytes 80 (no UTF-8)"},
        {"Caf\xE9", "Caf\xC3\xA9", ""},
        {"\xD6sterreich", "\xC3\x96sterreich", ""},
    };
    for (const auto& v : values) {
        std::unique_ptr<TXMLDocument> d = TXMLDocument::Create("R");
        std::string lost;
        SetXMLValueByPath(*d, "A", v.in, &lost);
        EXPECT_EQ(lost, v.dropped) << v.in;
        EXPECT_EQ(lost, XMLUnwritableChars(v.in)) << v.in;
        const std::string written = d->SaveToString();
        EXPECT_NE(written.find("<A>" + v.out + "</A>"), std::string::npos) << written;
    }
}

// Every form of bytes that is no character is caught by each writer alike:
// the valid part of the value is written, the rest left out and named, and
// the file is one the reader takes. Overlong forms spell a character no
// reader may take (C0 AF for "/"), so they are bytes, not characters.
TEST_F(XmlTest, EveryWriterLeavesOutEachFormThatIsNoUtf8) {
    const std::string cjk = "\xE6\x97\xA5";  // a character of three bytes: the value is UTF-8
    const struct {
        std::string in, out, dropped;
    } cases[] = {
        {"Over\xC0\xAFlong", "Overlong", "the bytes C0 AF (no UTF-8)"},
        {"Over\xC1\xBFlong", "Overlong", "the bytes C1 BF (no UTF-8)"},
        {"Over\xE0\x80\xAFlong", "Overlong", "the bytes E0 80 AF (no UTF-8)"},
        {"Over\xE0\x9F\xBFlong", "Overlong", "the bytes E0 9F BF (no UTF-8)"},
        {"Over\xF0\x80\x80\xAFlong", "Overlong", "the bytes F0 80 80 AF (no UTF-8)"},
        {"Over\xF0\x8F\xBF\xBFlong", "Overlong", "the bytes F0 8F BF BF (no UTF-8)"},
        {"a\xC0\xAF\xE0\x80\xAF"
         "b",
         "ab", "the bytes C0 AF E0 80 AF (no UTF-8)"},
        {"Half\xED\xA0\x80pair", "Halfpair", "U+D800"},
        {"Half\xED\xBF\xBFpair", "Halfpair", "U+DFFF"},
        {"Past\xF4\x90\x80\x80"
         "end",
         "Pastend", "U+110000"},
        {"Past\xF7\xBF\xBF\xBF"
         "end",
         "Pastend", "U+1FFFFF"},
        {"Five\xF8\x88\x80\x80\x80"
         "bytes",
         "Fivebytes", "the bytes F8 88 80 80 80 (no UTF-8)"},
        {"Cut\xE3\x81", "Cut", "the bytes E3 81 (no UTF-8)"},
        {"Lone\xE3lead", "Lonelead", "the bytes E3 (no UTF-8)"},
        {"Stray\x80"
         "byte",
         "Straybyte", "the bytes 80 (no UTF-8)"},
        {"x\xC0\xAFy\xED\xA0\x80z", "xyz", "the bytes C0 AF (no UTF-8), U+D800"},
        // The shortest form of the first and last character of each length stays.
        {"\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xEE\x80\x80",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xEE\x80\x80",
         ""},
    };
    const std::string updated = Path("update.xml");
    for (const auto& c : cases) {
        const std::string in = cjk + c.in, out = cjk + c.out;
        SCOPED_TRACE(c.out + " / " + c.dropped);
        std::string dropped;
        EXPECT_EQ(XMLWritableText(in, &dropped), out);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(XMLUnwritableChars(in), c.dropped);

        std::unique_ptr<TXMLDocument> doc = TXMLDocument::Create("R");
        dropped.clear();
        SetXMLValueByPath(*doc, "A", in, &dropped);
        SetXMLAttributeByPath(*doc, "A/b", in);
        EXPECT_EQ(dropped, c.dropped);
        const std::unique_ptr<TXMLDocument> back = TXMLDocument::Parse(doc->SaveToString());
        ASSERT_TRUE(back) << doc->SaveToString();
        TOptionsList read;
        XMLNodeToOptions("", back->Root(), &read, nullptr);
        EXPECT_EQ(read.Items("A"), out);
        EXPECT_EQ(read.Items("A/b"), out);

        TOptionsList opt;
        opt.SetItems("A", in);
        const std::string file = Path("new.xml");
        ASSERT_EQ(OptionsToXMLFile(&opt, file, "R"), XML_NOERROR);
        TOptionsList fromNew;
        ASSERT_EQ(XMLFileToOptions(file, &fromNew, nullptr, true), XML_NOERROR);
        EXPECT_EQ(fromNew.Items("A"), out);

        // UpdateXML edits the user's file: it fails and names what it would
        // leave out, and the file keeps every byte.
        SaveFileAtomically(updated, "<R><A>old</A></R>");
        std::string error;
        if (!c.dropped.empty()) {
            EXPECT_EQ(UpdateXML(&opt, updated, "R", &error), XML_PARSEERROR);
            EXPECT_NE(error.find("A: the value holds " + c.dropped + ","), std::string::npos)
                << error;
            EXPECT_EQ(LoadFileToString(updated), "<R><A>old</A></R>");
            continue;
        }
        ASSERT_EQ(UpdateXML(&opt, updated, "R", &error), XML_NOERROR) << error;
        TOptionsList fromUpdate;
        ASSERT_EQ(XMLFileToOptions(updated, &fromUpdate, nullptr, true), XML_NOERROR)
            << LoadFileToString(updated);
        EXPECT_EQ(fromUpdate.Items("A"), out);
    }
    // Each length a lead byte announces, cut at each place, in the middle of
    // a value and at its end: never a broken file.
    for (const std::string seq : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
        for (size_t cut = 1; cut < seq.size(); ++cut)
            for (const std::string tail : {"", "z"}) {
                const std::string in = cjk + seq.substr(0, cut) + tail;
                std::string dropped;
                EXPECT_EQ(XMLWritableText(in, &dropped), cjk + tail);
                EXPECT_NE(dropped.find("(no UTF-8)"), std::string::npos) << dropped;
            }
}

// A document written from lines writes an attribute the reader named by its
// element's path as an attribute again: never as an element inside a value,
// where a reader would take it for text of the value. The lines come in the
// reader's order (an element's attributes before its text) and in others.
TEST_F(XmlTest, WrittenAttributesStayAttributes) {
    const std::string source =
        "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"pad.xsd\">"
        "<name lang=\"en\" xml:lang=\"en-GB\">Example Editor</name>"
        "<block><leaf kind=\"k\" n=\"2\">v &amp; w</leaf><other>x</other></block>"
        "<mixed note=\"m\">text <b>bold</b></mixed></r>";
    TOptionsList read;
    ASSERT_EQ(FromText(source, read), XML_NOERROR);
    ASSERT_EQ(read.Items("name/lang"), "en");
    ASSERT_EQ(read.Items("block/leaf/kind"), "k");
    // The reader's order, the reverse, and the values before the attributes.
    std::vector<std::vector<int>> orders(3);
    for (int i = 0; i < read.Count(); ++i) {
        orders[0].push_back(i);
        orders[1].insert(orders[1].begin(), i);
    }
    for (bool attributes : {false, true})
        for (int i = 0; i < read.Count(); ++i) {
            const std::string n = read.Names(i);
            const bool attr = n.find("lang") != std::string::npos || n.ends_with("/kind") ||
                              n.ends_with("/n") || n.ends_with("/note") || n.find(':') != n.npos;
            if (attr == attributes) orders[2].push_back(i);
        }
    for (size_t k = 0; k < orders.size(); ++k) {
        SCOPED_TRACE("order " + std::to_string(k));
        TOptionsList opt;
        for (int i : orders[k]) opt.SetItems(read.Names(i), read.GetValueByIndex(i));
        const std::string file = Path("attr.xml");
        ASSERT_EQ(OptionsToXMLFile(&opt, file, "r"), XML_NOERROR);
        const std::string text = LoadFileToString(file);
        // Attributes keep their places as the lines give them; the text of
        // each value is the value alone.
        for (const char* part :
             {"xsi:noNamespaceSchemaLocation=\"pad.xsd\"", "lang=\"en\"", "xml:lang=\"en-GB\"",
              ">Example Editor</name>", "kind=\"k\"", "n=\"2\"", ">v &amp; w</leaf>",
              "<mixed note=\"m\">text &lt;b&gt;bold&lt;/b&gt;</mixed>"})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        for (const char* element : {"<lang", "<xml:", "<xsi:", "<kind", "<n>", "<note"})
            EXPECT_EQ(text.find(element), std::string::npos) << element << "\n" << text;
        TOptionsList back;
        ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR);
        for (int i = 0; i < read.Count(); ++i)
            EXPECT_EQ(back.Items(read.Names(i)), read.GetValueByIndex(i)) << read.Names(i);
        EXPECT_EQ(back.Count(), read.Count()) << Lines(back);
    }
}

// An update whose line names an attribute the file lacks adds it as an
// attribute, as a document written from the same lines does: on an element
// with text, beside other attributes, in a start tag with blanks, on an
// element the update itself creates (the value's line before or after the
// attribute's). The reader over the updated file is the oracle: every line
// reads back, and no value holds markup.
TEST_F(XmlTest, UpdatedAttributesStayAttributes) {
    struct TRow {
        const char* Source;
        std::vector<std::pair<const char*, const char*>> Lines;
    };
    const TRow rows[] = {
        {"<r><name>Example Editor</name></r>", {{"name/lang", "en"}}},
        {"<r><name kind=\"k\">Example Editor</name></r>",
         {{"name/lang", "en"}, {"name", "Example"}}},
        {"<r><name  kind='k'  >Ex</name ></r>", {{"name/lang", "a\"b<c&\td"}}},
        {"<r><block><leaf>v</leaf></block></r>", {{"block/leaf/n", "2"}, {"block/leaf", "w"}}},
        {"<r/>", {{"made", "v"}, {"made/lang", "en"}}},
        {"<r><x/></r>", {{"made/lang", "en"}, {"made", "v"}}},
        {"<r><block/></r>", {{"block/made/lang", "en"}, {"block/made", "v"}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Source);
        const std::string file = Path("update_attr.xml");
        SaveFileAtomically(file, row.Source);
        TOptionsList lines;
        for (const auto& [name, value] : row.Lines) lines.SetItems(name, value);
        ASSERT_EQ(UpdateXML(&lines, file, "r"), XML_NOERROR);
        const std::string text = LoadFileToString(file);
        TOptionsList back;
        ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR) << text;
        for (const auto& [name, value] : row.Lines) EXPECT_EQ(back.Items(name), value) << text;
        for (const char* element : {"<lang", "<n>", "<n/>"})
            EXPECT_EQ(text.find(element), std::string::npos) << element << "\n" << text;
        // A fresh document from the file's lines reads back the same.
        const std::string fresh = Path("fresh_attr.xml");
        ASSERT_EQ(OptionsToXMLFile(&back, fresh, "r"), XML_NOERROR);
        TOptionsList again;
        ASSERT_EQ(XMLFileToOptions(fresh, &again, nullptr, true), XML_NOERROR);
        EXPECT_EQ(Lines(again), Lines(back));
    }
}

TEST_F(XmlTest, RealPadFilesRoundTrip) {
    const fs::path padDir = fs::path(MV_TESTDATA_DIR) / "pad";
    // The shared real-world files sit beside the checkout only where it has them.
    if (!fs::is_directory(padDir)) GTEST_SKIP() << "no real PAD files at " << padDir;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(padDir)) {
        if (entry.path().extension() != ".xml") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        TOptionsList opt;
        TStringList ns;
        ASSERT_EQ(XMLFileToOptions(entry.path().string(), &opt, &ns, true), XML_NOERROR);
        EXPECT_GT(opt.Count(), 10);
        EXPECT_FALSE(opt.Items("MASTER_PAD_VERSION_INFO/MASTER_PAD_VERSION").empty());

        // A new document from the lines reads back to the same lines.
        const std::string fresh = Path("fresh.xml");
        ASSERT_EQ(OptionsToXMLFile(&opt, fresh, "XML_DIZ_INFO"), XML_NOERROR);
        TOptionsList back;
        ASSERT_EQ(XMLFileToOptions(fresh, &back, nullptr, true), XML_NOERROR);
        EXPECT_EQ(Lines(back), Lines(opt));

        // Updating a copy of the original with its own lines changes no byte.
        const std::string copy = Path("copy.xml");
        fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(UpdateXML(&opt, copy, "XML_DIZ_INFO"), XML_NOERROR);
        EXPECT_EQ(LoadFileToString(copy), LoadFileToString(entry.path().string()));
    }
    EXPECT_GE(files, 10);
}

TEST_F(XmlTest, RandomAndTruncatedDocumentsNeverCrash) {
    const std::string good = Fixture("update_before.xml");
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string in = good;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 5); ++i)
            in[rng() % in.size()] = static_cast<char>(rng());
        if (round % 2 == 0) in.resize(rng() % in.size());
        TOptionsList opt;
        const TXMLError rc = FromText(in, opt);
        EXPECT_TRUE(rc == XML_NOERROR || rc == XML_PARSEERROR);
    }
}

// ---------------------------------------------------------------------------
// UpdateXML keeps every byte a changed value does not touch.

namespace {

std::vector<fs::path> PadFiles() {
    std::vector<fs::path> files;
    for (const fs::path& dir :
         {fs::path(MV_TEST_DIR) / "fixtures/pad", fs::path(MV_TESTDATA_DIR) / "pad"}) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".xml") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(XmlTest, UpdateChangesOnlyTheChangedElementsContent) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    const std::vector<fs::path> files = PadFiles();
    ASSERT_GE(files.size(), 5u);
    int edits = 0;
    for (const fs::path& source : files) {
        SCOPED_TRACE(source.filename().string());
        const std::string original = LoadFileToString(source.string());
        const bool latin1 =
            LowerCase(original.substr(0, 100)).find("iso-8859-1") != std::string::npos;
        TOptionsList opt;
        ASSERT_EQ(XMLFileToOptions(source.string(), &opt, nullptr, true), XML_NOERROR);
        const std::string file = Path("pad.xml");

        // Its own values written back: the very same bytes.
        SaveFileAtomically(file, original);
        ASSERT_EQ(UpdateXML(&opt, file, "XML_DIZ_INFO"), XML_NOERROR);
        ASSERT_EQ(LoadFileToString(file), original);

        // One value changed: only that element's content differs. Elements
        // whose tag occurs once in the file are located here by plain search;
        // a dozen spread over each file (every write is synced to disk).
        std::vector<std::string> names;
        for (int i = 0; i < opt.Count(); ++i) {
            const std::string name = opt.Names(i);
            const std::string tag = name.substr(name.find_last_of('/') + 1);
            if (Count(original, "<" + tag + ">") == 1 && Count(original, "</" + tag + ">") == 1)
                names.push_back(name);
        }
        const std::size_t step = std::max<std::size_t>(1, names.size() / 12);
        for (std::size_t k = 0; k < names.size(); k += step) {
            const std::string& name = names[k];
            const std::string tag = name.substr(name.find_last_of('/') + 1);
            const std::string open = "<" + tag + ">", close = "</" + tag + ">";
            const std::size_t b = original.find(open) + open.size(), e = original.find(close);
            TOptionsList one;
            one.SetItems(name, " New & <\xC3\xBC> ");
            std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
            ASSERT_EQ(UpdateXML(&one, file, "XML_DIZ_INFO"), XML_NOERROR) << name;
            const std::string value =
                latin1 ? "New &amp; &lt;\xFC&gt;" : "New &amp; &lt;\xC3\xBC&gt;";
            ASSERT_EQ(LoadFileToString(file), original.substr(0, b) + value + original.substr(e))
                << name;
            ++edits;
        }
    }
    EXPECT_GT(edits, 150);
}

TEST_F(XmlTest, UpdateAddressesTheElementTheReaderRead) {
    struct {
        const char* Name;
        std::string Before;
        std::string Path;
        std::string Value;
        std::string After;
    } cases[] = {
        {"the last of repeated records holds the value", "<R><U><V>1</V></U><U><V>2</V></U></R>",
         "U/V", "3", "<R><U><V>1</V></U><U><V>3</V></U></R>"},
        {"a later record without a value does not take it", "<R><U><D>x</D></U><U><D></D></U></R>",
         "U/D", "y", "<R><U><D>y</D></U><U><D></D></U></R>"},
        {"a new element goes into the last record", "<R><U><V>1</V></U><U><V>2</V></U></R>", "U/W",
         "n", "<R><U><V>1</V></U><U><V>2</V><W>n</W></U></R>"},
        {"another letter case is the same element",
         "<R><COMPANY_INFO><Company_Name>A</Company_Name></COMPANY_INFO></R>",
         "Company_Info/Company_Name", "B",
         "<R><COMPANY_INFO><Company_Name>B</Company_Name></COMPANY_INFO></R>"},
        {"the later of two letter cases", "<R><a>1</a><A>2</A></R>", "A", "3",
         "<R><a>1</a><A>3</A></R>"},
        {"the later of two letter cases, the exact one first",
         "<R><Program_Name>Exact</Program_Name><PROGRAM_NAME>Upper</PROGRAM_NAME></R>",
         "Program_Name", "New",
         "<R><Program_Name>Exact</Program_Name><PROGRAM_NAME>New</PROGRAM_NAME></R>"},
        {"an empty element opens for its value", "<R><E /><F/></R>", "E", "v",
         "<R><E>v</E><F/></R>"},
        {"attribute values keep their quotes", "<R><P Kind='app' n=\"1\"/></R>", "P/Kind",
         "it's \"x\"\n", "<R><P Kind='it&apos;s \"x\"' n=\"1\"/></R>"},
        {"an unchanged value keeps its blanks", "<R><A>  v  </A></R>", "A", "  v  ",
         "<R><A>  v  </A></R>"},
        {"a changed value is trimmed", "<R><A>  v  </A></R>", "A", " w ", "<R><A>w</A></R>"},
        {"line breaks as the file writes them", "<R>\r\n\t<A>x</A>\r\n</R>", "A", "one\r\ntwo",
         "<R>\r\n\t<A>one\r\ntwo</A>\r\n</R>"},
        {"new elements indented like the file", "<R>\r\n    <A>1</A>\r\n</R>", "B/C", "x",
         "<R>\r\n    <A>1</A>\r\n    <B>\r\n        <C>x</C>\r\n    </B>\r\n</R>"},
        {"characters the encoding lacks become references",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><A>x</A></R>", "A",
         "\xC3\xBC\xE2\x82\xAC",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><A>\xFC&#8364;</A></R>"},
    };
    for (const auto& c : cases) {
        const std::string file = Path("case.xml");
        SaveFileAtomically(file, c.Before);
        TOptionsList opt;
        opt.SetItems(c.Path, c.Value);
        ASSERT_EQ(UpdateXML(&opt, file, "R"), XML_NOERROR) << c.Name;
        EXPECT_EQ(LoadFileToString(file), c.After) << c.Name;
        // And what was written reads back as what was given.
        TOptionsList back;
        ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR) << c.Name;
        std::string want = Trim(c.Value) == c.Value || c.Value == "  v  " ? c.Value : Trim(c.Value);
        std::string crlf;
        for (char ch : want) {
            if (ch == '\r') continue;
            if (ch == '\n') crlf += '\r';
            crlf += ch;
        }
        EXPECT_EQ(back.Items(c.Path), crlf) << c.Name;
    }
}

// A UTF-16 file keeps its encoding, mark and declaration; an update that
// changes no value leaves it as it is.
TEST_F(XmlTest, UpdateOfAUtf16FileKeepsItsEncoding) {
    const auto utf16 = [](const std::u16string& Text, bool Big, bool Mark) {
        std::string out = Mark ? (Big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char16_t c : Text) {
            const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += Big ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    const std::u16string decl = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
    for (const bool big : {false, true})
        for (const bool mark : {true, false}) {
            const std::string name = std::string(big ? "BE" : "LE") + (mark ? " with mark" : "");
            const std::string file = Path("u16.xml");
            const std::string before = utf16(decl + u"<R><A>x</A><B>y</B></R>\r\n", big, mark);
            SaveFileAtomically(file, before);
            TOptionsList same;
            same.SetItems("A", "x");
            ASSERT_EQ(UpdateXML(&same, file, "R"), XML_NOERROR) << name;
            EXPECT_EQ(LoadFileToString(file), before) << name;

            TOptionsList opt;
            opt.SetItems("A", "z\xC3\xBC");
            ASSERT_EQ(UpdateXML(&opt, file, "R"), XML_NOERROR) << name;
            EXPECT_EQ(LoadFileToString(file),
                      utf16(decl + u"<R><A>z\u00FC</A><B>y</B></R>\r\n", big, mark))
                << name;
            TOptionsList back;
            ASSERT_EQ(XMLFileToOptions(file, &back, nullptr, true), XML_NOERROR) << name;
            EXPECT_EQ(back.Items("A"), "z\xC3\xBC") << name;
        }
}

TEST(MarkupEscape, HTMLEscapesTheFiveMarkupCharactersAndKeepsTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"plain text, 100%", "plain text, 100%"},
        {"<b>Tom & \"Jerry's\"</b>", "&lt;b&gt;Tom &amp; &quot;Jerry&#39;s&quot;&lt;/b&gt;"},
        {"&amp;", "&amp;amp;"},
        {"line\r\nbreak\ttab \xC3\xBC", "line\r\nbreak\ttab \xC3\xBC"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EscapeHTML(in), out) << in;
}
