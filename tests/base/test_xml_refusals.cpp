// A file the reader refuses says what the publisher must fix, in the
// publisher's words: where the fault is, what it is, and how to save the
// file so that it reads, never only the parser's own message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitXMLOptions.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Widens each byte to a four-byte little-endian unit behind a byte-order mark: '<' (0x3C) becomes
// 3C 00 00 00. Each byte is taken as a whole character, so a multi-byte UTF-8 sequence passed in
// would come out as several wrong characters.
std::string Utf32Le(const std::string& Ascii) {
    // The explicit length 4 keeps the two zero bytes. Without it the string would end at the first
    // zero, leaving FF FE, which is the UTF-16 mark.
    std::string s("\xFF\xFE\0\0", 4);
    for (char c : Ascii) s += std::string(1, c) + std::string(3, '\0');
    return s;
}

}  // namespace

// Runs every case through both the reader and UpdateXML, so a new fault needs only a new row in
// the table. The checks are EXPECT rather than ASSERT, so one failing case does not hide the rest,
// and the name printed with each tells which row failed.
TEST(XmlRefusals, EachRefusalSaysWhatToFix) {
    const struct {
        const char* name;
        // A std::string because the UTF-32 case contains zero bytes. In the literals a hex escape
        // swallows any hex digit after it, so a following letter from a to f must be escaped too,
        // as in \x80\x70\x61ir for "pair", or start a new literal, as in "A\x81" "B".
        std::string content;
        // Fragments, not the full text, so the wording around them may change. Rows such as "cut
        // short" name no line, which leaves the position unchecked.
        std::vector<std::string> says;  // each must be in the message
    } cases[] = {
        {"overlong two bytes",
         kDecl + "<A>\n<B>Over\xC0\xAF\x6Cong</B></A>",
         {"line 3", "C0 AF", "Save the file as UTF-8"}},
        {"overlong three bytes",
         kDecl + "<A>\n<B>Over\xE0\x80\xAF\x6Cong</B></A>",
         {"line 3", "E0 80 AF", "Save the file as UTF-8"}},
        {"overlong four bytes",
         kDecl + "<A>\n\n<B>Over\xF0\x80\x80\xAF\x6Cong</B></A>",
         {"line 4", "F0 80 80 AF", "Save the file as UTF-8"}},
        {"surrogate",
         kDecl + "<A>\n<B>Half\xED\xA0\x80\x70\x61ir</B></A>",
         {"line 3", "U+D800", "Remove it"}},
        {"U+FFFE",
         kDecl + "<A>\n<B>No\xEF\xBF\xBE\x63har</B></A>",
         {"line 3", "U+FFFE", "Remove it"}},
        {"U+FFFE as a reference",
         kDecl + "<A>\n<B>No&#xFFFE;char</B></A>",
         {"line 3", "U+FFFE", "Remove it"}},
        {"UTF-32 with a byte-order mark",
         Utf32Le("<A><B>x</B></A>"),
         {"UTF-32", "Save the file as UTF-8"}},
        {"windows-1252 undefined byte 0x81",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<A>\n<Company_Name>A\x81"
         "B</Company_Name></A>",
         {"line 3", "0x81", "windows-1252", "Save the file as UTF-8"}},
        {"windows-1252 undefined byte 0x8D",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<A>\n\n<Company_Name>\x8D"
         "</Company_Name></A>",
         {"line 4", "0x8D", "windows-1252"}},
        {"declaration only", kDecl, {"only the XML declaration"}},
        {"declaration and blanks", kDecl + "\n\n  ", {"only the XML declaration"}},
        {"two byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF" + kDecl + "<A/>",
         {"byte-order mark twice", "Save the file as UTF-8"}},
        {"content after the root",
         kDecl + "<A>x</A>\n<B>y</B>\n",
         {"line 3", "after the end of the root element <A>"}},
        {"bare ampersands",
         kDecl + "<A>\n<B>Tom & Jerry</B>\n<C>Salt & pepper</C></A>",
         {"line 3", "&amp;"}},
        {"ampersand in a web address",
         kDecl + "<A>\n<B>http://example.com/?a=1&b=2</B></A>",
         {"line 3", "&amp;"}},
        {"ampersand before a name", kDecl + "<A>\n<B>Tom &Jerry</B></A>", {"line 3", "&amp;"}},
        {"HTML entity", kDecl + "<A>\n<B>a&nbsp;b</B></A>", {"line 3", "&nbsp;", "&#160;"}},
        {"decimal reference without its semicolon",
         kDecl + "<A>\n<B>a &#38 b</B></A>",
         {"line 3", "&#38;"}},
        {"hexadecimal reference without its semicolon",
         kDecl + "<A>\n<B>a &#x26 b</B></A>",
         {"line 3", "&#x26;"}},
        {"end tag in another letter case",
         kDecl + "<A>\n<B>x</b></A>",
         {"line 3", "<B>", "</b>", "letter case"}},
        {"cut short", kDecl + "<A>\n<B>x", {"<B>", "cut short"}},
        {"attribute twice", kDecl + "<A>\n<B x=\"1\" x=\"2\">y</B></A>", {"line 3", "x twice"}},
        {"attribute without quotes", kDecl + "<A>\n<B x=1>y</B></A>", {"line 3", "name=\"value\""}},
        {"attribute without a value", kDecl + "<A>\n<B x>y</B></A>", {"line 3", "name=\"value\""}},
        {"less-than in an attribute", kDecl + "<A>\n<B x=\"a<b\">y</B></A>", {"line 3", "&lt;"}},
        {"less-than in text", kDecl + "<A>\n<B>a < b</B></A>", {"line 3", "&lt;"}},
        {"start tag not closed", kDecl + "<A>\n<B x=\"1\"</A>", {"line 3", "\">\""}},
        {"no attribute name", kDecl + "<A>\n<B/ x></B></A>", {"line 3", "name=\"value\""}},
        {"double hyphen in a comment", kDecl + "<A>\n<!-- a -- b --><B/></A>", {"line 3", "--"}},
        {"comment not closed", kDecl + "<A>\n<!-- a </A>", {"comment"}},
        {"CDATA end in text", kDecl + "<A>\n<B>a ]]> b</B></A>", {"line 3", "&gt;"}},
        {"CDATA not closed", kDecl + "<A>\n<![CDATA[ x </A>", {"CDATA", "]]>"}},
        {"declaration after a blank line", "\n" + kDecl + "<A/>", {"line 2", "XML declaration"}},
        {"no XML at all", "Service unavailable", {"line 1", "no XML"}},
        {"unknown encoding",
         "<?xml version=\"1.0\" encoding=\"x-unknown\"?>\n<A/>",
         {"x-unknown", "UTF-8"}},
        {"nested past the parser's depth",
         kDecl +
             [] {
                 std::string deep;
                 for (int i = 0; i < 258; ++i) deep += "<d>";
                 return deep;
             }(),
         {"line 2", "depth", "256"}},
        {"any other fault",
         "<?xml version=\"1.0\" standalone=\"maybe\"?>\n<A/>",
         {"line 1", "well-formed XML", "standalone"}},
    };
    testsupport::TTempFolder dir;
    for (const auto& c : cases) {
        // The same path serves every case, so each save replaces the previous case's file.
        const std::string file = dir.Path + "/refused.xml";
        SaveFileAtomically(file, c.content);
        TOptionsList opt;
        TXMLReadDetails details;
        // The message is left in details.Error, which the checks below and the comparison with
        // UpdateXML depend on.
        EXPECT_EQ(XMLFileToOptions(file, &opt, nullptr, true, &details), XML_PARSEERROR) << c.name;
        // Never only the parser's own words: what to fix comes first.
        EXPECT_EQ(details.Error.rfind("The file", 0), 0u) << c.name << ": " << details.Error;
        // Each fragment is searched from the start of the message, so their order does not matter,
        // but letter case does.
        for (const std::string& s : c.says)
            EXPECT_NE(details.Error.find(s), std::string::npos)
                << c.name << ": \"" << s << "\" not in: " << details.Error;
        // UpdateXML refuses the file with the same words and leaves it as it was.
        TOptionsList one;
        // Gives the update a value to write, so that an unchanged file afterwards means the
        // refusal stopped it.
        one.SetItems("B", "new");
        std::string error;
        EXPECT_EQ(UpdateXML(&one, file, "A", &error), XML_PARSEERROR) << c.name;
        // Compares the whole message, so the fragment checks above hold for UpdateXML as well.
        EXPECT_EQ(error, details.Error) << c.name;
        // Compares every byte, including marks, zero bytes and invalid sequences, so even a
        // re-encoded or tidied copy of the file would fail.
        EXPECT_EQ(LoadFileToString(file), c.content) << c.name;
    }
}
