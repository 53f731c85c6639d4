/*
 * Catches the first error libxml2 reports during a parse and turns it, with the file's bytes, into
 * advice on mending the file. A TFirstParseError must be in place before the parse starts: it
 * hooks the context's SAX error handler, and KeepFirst fills its fault through a per-thread
 * pointer. PublisherRefusalText then looks at the bytes themselves (byte-order marks, declaration,
 * encoding) before it falls back on FaultText, which goes by the error's code and wording. An
 * empty result from there means that no specific text fits, and GeneralRefusalText can phrase the
 * fault instead.
 */
#include "base/unitXMLRefusals.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/unitXMLOptions.h"

namespace {

// The parse that keeps its first error on this thread: a parse runs
// synchronously, and the handler's own argument is the SAX user data, which
// the parser needs for itself.
thread_local TFirstParseError* GCurrent = nullptr;

void KeepFirst(void*, xmlErrorPtr Error) {
    TFirstParseError* self = GCurrent;
    // Warnings are dropped by level. A message that is not empty marks the fault as taken, so
    // later errors of the same parse leave it alone.
    if (!self || !Error || Error->level < XML_ERR_ERROR || !self->FFault.Message.empty()) return;
    std::string m = Error->message ? Error->message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    self->FFault = {m.empty() ? "The XML parser stopped" : m, Error->line, Error->code};
}

// The unsigned parameter keeps bytes from 80 up at two digits; a signed char passed on to the
// format would be sign-extended first.
std::string Hex(unsigned char Byte) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", Byte);
    return b;
}

std::string LineText(const std::string& Data, size_t At) {
    return "line " + std::to_string(1 + std::count(Data.begin(),
                                                   Data.begin() + std::min(At, Data.size()), '\n'));
}

// substr cuts at the end of s, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The XML declaration's end (after "?>") and its encoding, when the text
// begins with one (after a byte-order mark).
struct TDecl {
    // npos says that no complete declaration was found; callers must test it before using End as
    // an offset.
    size_t End = std::string::npos;
    std::string Encoding;
};
// From must not exceed the size of Data, or compare throws. An unclosed declaration leaves End at
// npos; one without a quoted encoding still sets End and leaves Encoding empty.
TDecl Declaration(const std::string& Data, size_t From) {
    TDecl d;
    if (Data.compare(From, 5, "<?xml") != 0) return d;
    const size_t end = Data.find("?>", From);
    if (end == std::string::npos) return d;
    d.End = end + 2;
    // The search is confined to the declaration, so the word "encoding" further on in the document
    // is not taken for the attribute. Offsets from here on count from From, not from the start of
    // Data.
    const std::string head = Data.substr(From, end - From);
    const size_t at = head.find("encoding");
    if (at == std::string::npos) return d;
    const size_t q = head.find_first_of("\"'", at);
    if (q == std::string::npos) return d;
    // The value must close with the same quote that opened it. In <?xml version="1.0"
    // encoding="UTF-8"?> the word starts at 20, the quotes stand at 29 and 35, and the five
    // characters between them are UTF-8.
    const size_t q2 = head.find(head[q], q + 1);
    if (q2 != std::string::npos) d.Encoding = head.substr(q + 1, q2 - q - 1);
    return d;
}

// An offset at or past the end counts as blank, npos included.
bool IsBlankFrom(const std::string& Data, size_t From) {
    return Data.find_first_not_of(" \t\r\n", From) == std::string::npos;
}

// Where Data stops converting from Encoding, npos when all of it converts
// (or iconv does not know the encoding).
size_t FirstUnconvertible(const std::string& Data, const std::string& Encoding) {
    iconv_t cd = iconv_open("UTF-8", Encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string::npos;
    // iconv takes a pointer to non-const input, hence the copy; its offsets are the same as those
    // in Data.
    std::string in = Data;
    char* src = in.data();
    size_t left = in.size();
    char buf[4096];
    size_t at = std::string::npos;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        // E2BIG only means that the buffer is full: the converted text is thrown away and the loop
        // goes on with an empty buffer. Other errors are a byte sequence that is invalid or cut
        // off at the end, and iconv leaves src at its start, which gives the offset.
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1) && errno != E2BIG) {
            at = static_cast<size_t>(src - in.data());
            break;
        }
    }
    iconv_close(cd);
    return at;
}

// The first element's name as written, "" when there is none.
std::string FirstElementName(const std::string& Data) {
    for (size_t p = Data.find('<'); p != std::string::npos; p = Data.find('<', p + 1)) {
        if (p + 1 >= Data.size()) break;
        const char c = Data[p + 1];
        // Passes over declarations, comments, DOCTYPE and end tags by the character after "<"; the
        // search then resumes one character further on.
        if (c == '?' || c == '!' || c == '/') continue;
        const size_t end = Data.find_first_of(" \t\r\n/>", p + 1);
        // The name ends at a blank, "/" or ">", or at the end of the data: <PAD a="1"> gives
        // "PAD".
        return Data.substr(p + 1, (end == std::string::npos ? Data.size() : end) - p - 1);
    }
    return {};
}

// The code point of "... invalid Char value 55296", "... invalid xmlChar
// value 65534" or "Char 0xD800 out of allowed range", -1 when the message
// names none.
long InvalidCharValue(const std::string& Message) {
    // This wording gives the number in hexadecimal. The 7 skips "Char 0x", so "Char 0xD800 out of
    // allowed range" yields 55296.
    if (const size_t hex = Message.find("Char 0x");
        hex != std::string::npos && Message.find("out of allowed range") != std::string::npos)
        return std::strtol(Message.c_str() + hex + 7, nullptr, 16);
    // The other wordings give it in decimal after "value ", which is 6 characters long. Both
    // "invalid" and "value " must be present, so that messages on other subjects yield -1.
    const size_t at = Message.find("value ");
    if (Message.find("invalid") == std::string::npos || at == std::string::npos) return -1;
    return std::strtol(Message.c_str() + at + 6, nullptr, 10);
}

// Pads to at least four hexadecimal digits, as code points are usually written: 55296 becomes
// U+D800 and 11 becomes U+000B. The mask holds the result to eight digits, well within the buffer.
std::string CodePointName(long Cp) {
    char b[24];
    std::snprintf(b, sizeof b, "U+%04lX", static_cast<unsigned long>(Cp) & 0xFFFFFFFFul);
    return b;
}

// What the parser's first error says of Data, in the publisher's words.
std::string FaultText(const std::string& Data, const TParseFault& Fault) {
    const std::string line = Fault.Line > 0 ? "line " + std::to_string(Fault.Line) : "a line";
    // Tested before the error code, because the wording alone identifies this fault. Zero is a
    // valid answer here (U+0000), so the test is >= 0 and not plain truth.
    if (const long cp = InvalidCharValue(Fault.Message); cp >= 0)
        return "The file cannot be read: " + line + " holds the character " + CodePointName(cp) +
               ", which XML does not allow in a document (control characters other than tab and "
               "line breaks, U+FFFE, U+FFFF and the surrogates U+D800-U+DFFF). Remove it.";
    if (Fault.Code == XML_ERR_DOCUMENT_END) {
        const std::string root = FirstElementName(Data);
        return "The file cannot be read: " + line + " holds content after the end of the root " +
               "element <" + root + ">. A PAD file holds one root element and nothing after it: " +
               "remove what follows </" + root + ">.";
    }
    const std::string& m = Fault.Message;
    const std::string head = "The file cannot be read: " + line;
    const auto has = [&](const char* Part) { return m.find(Part) != std::string::npos; };
    // The name the parser quotes in its message ("Entity 'nbsp' not defined").
    const auto quoted = [&] {
        const size_t at = m.find('\'');
        const size_t end = at == std::string::npos ? at : m.find('\'', at + 1);
        return end == std::string::npos ? std::string() : m.substr(at + 1, end - at - 1);
    };
    // The word that follows After, up to the next blank or the end of the message; empty when
    // After is absent. When no blank follows, npos minus from is still a huge count, which substr
    // cuts to what is left.
    const auto word = [&](const char* After) {
        const size_t at = m.find(After);
        if (at == std::string::npos) return std::string();
        const size_t from = at + std::strlen(After);
        return m.substr(from, m.find(' ', from) - from);
    };
    // Begins with a blank because it is appended to a finished sentence.
    static const std::string kAmp =
        " Write a \"&\" in text as &amp; (for example \"Tom &amp; Jerry\", or "
        "\"?a=1&amp;b=2\" in a web address).";
    switch (Fault.Code) {
        case XML_ERR_NAME_REQUIRED:
            // One code covers both a bare "&" and a bad tag name; the parser function named in the
            // message tells them apart.
            if (has("EntityRef"))
                return head + " holds a \"&\" that begins no character reference." + kAmp;
            return head +
                   " holds a \"<\" that begins no element name, or a tag with a "
                   "character no name may hold. Write a \"<\" in text as &lt;, begin "
                   "each name with a letter or \"_\", and write attributes as "
                   "name=\"value\".";
        case XML_ERR_ENTITYREF_SEMICOL_MISSING:
            return head +
                   " holds a \"&\" followed by a name and no \";\", which XML reads as a "
                   "broken reference." +
                   kAmp;
        case XML_ERR_UNDECLARED_ENTITY:
        // KeepFirst filters by level and not by code, so a code named as a warning can still reach
        // this switch when it is reported as an error.
        case XML_WAR_UNDECLARED_ENTITY: {
            const std::string name = quoted();
            return head + " holds the reference &" + name +
                   ";, which XML does not know (it "
                   "knows only &amp; &lt; &gt; &quot; and &apos;; names such as &nbsp; "
                   "are HTML's). Write the character itself, or a numeric reference such "
                   "as &#160;, or write the \"&\" as &amp;.";
        }
        case XML_ERR_INVALID_HEX_CHARREF:
        case XML_ERR_INVALID_DEC_CHARREF:
        case XML_ERR_INVALID_CHARREF:
            return head +
                   " holds a character reference (\"&#\") that is not complete or names "
                   "no character: write it as \"&#38;\" or \"&#x26;\", with its \";\"." +
                   kAmp;
        case XML_ERR_TAG_NAME_MISMATCH: {
            // "Opening and ending tag mismatch: B line 3 and b"
            const std::string opened = word("mismatch: ");
            // Searched from the end, since "Opening and ending" holds an " and " too. For the
            // message above, opened is "B" and closed is "b", a mismatch of letter case alone.
            const size_t and_ = m.rfind(" and ");
            const std::string closed = and_ == std::string::npos ? "" : m.substr(and_ + 5);
            return head + " closes <" + opened + "> with </" + closed +
                   ">: close each element with its own name, letter case included, and the "
                   "elements inside it first.";
        }
        case XML_ERR_TAG_NOT_FINISHED:
            return head + ": the file ends before the element <" + word("in tag ") +
                   "> is closed; it was cut short. Save or export the PAD file again.";
        case XML_ERR_GT_REQUIRED:
            return head +
                   " holds a start tag without its closing \">\", or with a character "
                   "no tag may hold: close each tag, and write attributes as "
                   "name=\"value\" with a blank between them.";
        case XML_ERR_LT_IN_ATTRIBUTE:
            return head + " holds a \"<\" inside an attribute's value: write it as &lt;.";
        case XML_ERR_ATTRIBUTE_NOT_STARTED:
        case XML_ERR_ATTRIBUTE_NOT_FINISHED:
        case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
        case XML_ERR_EQUAL_REQUIRED:
        case XML_ERR_STRING_NOT_STARTED:
            return head +
                   " holds an attribute without a value in quotes: write each attribute "
                   "as name=\"value\".";
        case XML_ERR_ATTRIBUTE_REDEFINED:
            return head + " holds an element with the attribute " + word("Attribute ") +
                   " twice: keep one.";
        case XML_ERR_COMMENT_NOT_FINISHED:
        case XML_ERR_HYPHEN_IN_COMMENT:
            return head +
                   " holds a comment that is not closed by \"-->\" or holds \"--\" "
                   "inside: close each comment, and write no \"--\" within it.";
        case XML_ERR_CDATA_NOT_FINISHED:
            return head +
                   " holds a CDATA section (\"<![CDATA[\") that is not closed by "
                   "\"]]>\": close it.";
        case XML_ERR_MISPLACED_CDATA_END:
            return head + " holds \"]]>\" in text: write its \">\" as &gt;.";
        case XML_ERR_SPACE_REQUIRED:
            // A blank can be missing between attributes or inside a declaration, under the same
            // code. Only the first names the attributes construct; the rest falls through to the
            // declaration's text.
            if (has("attributes construct"))
                return head +
                       " holds a start tag without its closing \">\", or attributes "
                       "without a blank between them: close each tag, and write "
                       "attributes as name=\"value\" with a blank between them.";
            [[fallthrough]];
        case XML_ERR_PI_NOT_FINISHED:
        case XML_ERR_XMLDECL_NOT_FINISHED:
            return head +
                   " holds a declaration (\"<?...?>\") that is not written as XML asks: "
                   "begin the file with <?xml version=\"1.0\" encoding=\"UTF-8\"?>.";
        case XML_ERR_RESERVED_XML_NAME:
            return head +
                   " holds the XML declaration (<?xml ...?>) after the start of the "
                   "file: remove what comes before it (blank lines, a second "
                   "declaration).";
        case XML_ERR_DOCUMENT_EMPTY:
            return head +
                   " holds text where the document's first element must begin: the file "
                   "is no XML (perhaps a web page or an error message was saved in its "
                   "place). Save or export the PAD file again.";
        case XML_ERR_UNSUPPORTED_ENCODING:
            return head + " names an encoding the reader does not know (" + word("encoding ") +
                   "): save the file as UTF-8 and name UTF-8 in its first line.";
        default:
            break;
    }
    // Recognized by its wording, as no case above handles its code.
    if (has("Excessive depth"))
        return head +
               " nests elements to a depth of more than 256 levels; a PAD file nests a few. Check "
               "that every element is closed where it ends (</Name>).";
    // The empty string is the signal that no specific text applies, so a new case must not return
    // one by accident.
    return {};
}

}  // namespace

// With no context or no SAX handler nothing is hooked, and the fault stays empty. The previous
// object of this thread is remembered, so that one may live inside another.
TFirstParseError::TFirstParseError(xmlParserCtxtPtr Ctxt) : FCtxt(Ctxt), FOld(nullptr) {
    // The SAX handler's structured channel comes before the global one, and
    // libxml2 fills the context's last error either way.
    if (FCtxt && FCtxt->sax) {
        FOld = FCtxt->sax->serror;
        FCtxt->sax->serror = KeepFirst;
        FPrevious = GCurrent;
        GCurrent = this;
    }
}

// Undoes the constructor under the same condition, so the context's sax must not be set or cleared
// in between. Nested objects must go in reverse order of their making, or GCurrent and the handler
// would be put back to the wrong ones.
TFirstParseError::~TFirstParseError() {
    if (FCtxt && FCtxt->sax) {
        FCtxt->sax->serror = FOld;
        GCurrent = FPrevious;
    }
}

std::string GeneralRefusalText(const TParseFault& Fault) {
    // An unknown line (0) leaves this empty, which drops both mentions of a line from the
    // sentence.
    const std::string line = Fault.Line > 0 ? "at line " + std::to_string(Fault.Line) : "";
    return "The file is no well-formed XML" + (line.empty() ? "" : " " + line) +
           ", so no PAD reader takes it (the XML parser says: \"" + Fault.Message +
           "\"). Correct the markup" + (line.empty() ? "" : " at that line") +
           " in a text or XML editor, or save or export the PAD file again.";
}

std::string PublisherRefusalText(const std::string& Data, const TParseFault& Fault,
                                 bool AsWritten) {
    const std::string_view d(Data);
    // Converted text no longer has the bytes its declaration speaks of, so the checks of marks and
    // encoding below would mislead; only the parser's fault counts.
    if (!AsWritten) return FaultText(Data, Fault);
    // The lengths are spelled out because the marks hold zero bytes. Taken as plain C strings, the
    // second would be empty and match every file, and the first would shrink to FF FE, the UTF-16
    // mark.
    if (StartsWith(d, std::string_view("\xFF\xFE\0\0", 4)) ||
        StartsWith(d, std::string_view("\0\0\xFE\xFF", 4)))
        return "The file is saved as UTF-32 (it begins with the UTF-32 byte-order mark), which "
               "PAD readers do not read. Save the file as UTF-8.";
    // Must come before the next step, which passes over a single mark and would leave the second
    // in front of the declaration.
    if (StartsWith(d, "\xEF\xBB\xBF\xEF\xBB\xBF"))
        return "The file begins with the byte-order mark twice (EF BB BF EF BB BF), so its first "
               "characters are no XML. Save the file as UTF-8 with one byte-order mark or none.";
    const size_t start = StartsWith(d, "\xEF\xBB\xBF") ? 3 : 0;
    const TDecl decl = Declaration(Data, start);
    // The npos test is needed: IsBlankFrom answers true for npos, so a file without a declaration
    // would be reported as empty.
    if (decl.End != std::string::npos && IsBlankFrom(Data, decl.End))
        return "The file holds only the XML declaration and no PAD data (no root element such as "
               "<XML_DIZ_INFO>): it was saved empty or cut short. Save or export the PAD file "
               "again.";
    const std::string enc = Lower(decl.Encoding);
    const bool utf8 = enc.empty() || enc == "utf-8" || enc == "utf8";
    // The declaration was matched byte by byte, so text really stored in two-byte or four-byte
    // units does not get this far with a name. Trying such an encoding on single-byte text would
    // blame an arbitrary byte.
    if (!utf8 && enc.find("utf-16") == std::string::npos && enc.find("ucs") == std::string::npos)
        if (const size_t at = FirstUnconvertible(Data, decl.Encoding); at != std::string::npos)
            return "The file names the encoding " + decl.Encoding + " in its first line, but " +
                   LineText(Data, at) + " holds the byte 0x" +
                   Hex(static_cast<unsigned char>(Data[at])) + ", which " + decl.Encoding +
                   " does not define: the file was saved in another encoding. Save the file as "
                   "UTF-8, or name the encoding it was saved in in its first line.";
    // Also runs when no encoding is declared, since XML then takes UTF-8. The scan starts after
    // the byte-order mark.
    if (utf8)
        for (size_t i = start; i < Data.size();) {
            const TUtf8Char c = Utf8CharAt(Data, i);
            if (c.Form == TUtf8Form::Overlong || c.Form == TUtf8Form::BeyondRange) {
                std::string bytes;
                // Lists the whole sequence with blanks between the bytes, so a two-byte form
                // prints like "C0 80".
                for (size_t k = 0; k < c.Length; ++k)
                    bytes += (k ? " " : "") + Hex(static_cast<unsigned char>(Data[i + k]));
                return "The file is read as UTF-8, but " + LineText(Data, i) + " holds the bytes " +
                       bytes +
                       (c.Form == TUtf8Form::Overlong
                            ? ", a character written in more bytes than UTF-8 allows"
                            : ", a code past U+10FFFF, the last character there is") +
                       ", which no XML reader takes. Save the file as UTF-8 with a program "
                       "that writes it correctly, or remove the character.";
            }
            if (c.Form == TUtf8Form::Broken) break;  // another encoding: said elsewhere
            // The loop moves on by this alone, so it relies on Length being at least 1 for the
            // forms that get here.
            i += c.Length;
        }
    // The bytes show no fault of their own, so the parser's error decides; the result may be
    // empty.
    return FaultText(Data, Fault);
}
