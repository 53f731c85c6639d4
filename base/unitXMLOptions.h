#pragma once
// PAD XML documents to and from options lists: an element's text is stored
// under its element path below the root ("Program_Info/Program_Name"), an
// attribute under its element's path, "/" and its name. Documents are parsed
// as untrusted input: no DTD loading, no external entities, no network.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"

class TOptionsList;

// ---- Markup escaping ------------------------------------------------------------

// A character and the text that stands for it in markup ("" drops it).
template <class Char>
struct TMarkupEscapeT {
    Char From;
    const Char* To;
};
using TMarkupEscape = TMarkupEscapeT<char>;

// Text with each character that Table names replaced by its text; the
// others are kept as they are.
template <class Char, size_t N>
std::basic_string<Char> EscapeMarkup(const std::basic_string<Char>& Text,
                                     const TMarkupEscapeT<Char> (&Table)[N]) {
    std::basic_string<Char> out;
    out.reserve(Text.size());
    for (Char c : Text) {
        const TMarkupEscapeT<Char>* hit = nullptr;
        for (const auto& e : Table)
            if (e.From == c) {
                hit = &e;
                break;
            }
        if (hit)
            out += hit->To;
        else
            out += c;
    }
    return out;
}

// Text safe in HTML text and quoted attributes: & < > " and ' escaped.
std::string EscapeHTML(const std::string& Text);

enum TXMLError {
    XML_NOERROR = 0,
    XML_NOTINSTALLED = 1,  // the document object could not be created
    XML_FILENOTFOUND = 2,  // the file could not be read or written
    XML_PARSEERROR = 3,    // the document could not be read or filled
};

// What a document may hold before it is parsed at all: a PAD file is small,
// and a parser fed megabytes of distinct names or one endless value takes
// time and memory out of all proportion. Refused documents get a message
// saying which limit they passed (the reader and UpdateXML alike). The
// largest file the standard allows is well under 1 MB (its longest field
// holds 20 000 characters); 4 MB leaves room for many languages and
// extensions.
inline constexpr size_t DefaultXMLSizeLimit = 4u * 1024 * 1024;
inline constexpr size_t DefaultXMLElementLimit = 20000;
void SetXMLReadLimits(size_t MaxBytes, size_t MaxElements);
size_t XMLSizeLimit();
size_t XMLElementLimit();

// How the bytes at a place in UTF-8 text read. Every writer of documents
// decides with this one reading what it keeps of a value.
enum class TUtf8Form {
    Valid,        // a character in its shortest form
    Broken,       // no sequence: a stray continuation byte, a sequence cut
                  // short, a byte that begins none (F8-FF)
    Overlong,     // a character in more bytes than it takes (C0 AF for "/")
    Surrogate,    // U+D800-U+DFFF, which only UTF-16 uses, and only in pairs
    BeyondRange,  // past U+10FFFF, the last code point
};
struct TUtf8Char {
    TUtf8Form Form = TUtf8Form::Broken;
    size_t Length = 1;       // bytes the reading takes (1 for Broken)
    uint32_t CodePoint = 0;  // as the bytes spell it (the byte for Broken)
};
// The character at At (< Text.size()) of Text.
TUtf8Char Utf8CharAt(std::string_view Text, size_t At);

// The characters of a value that a written document leaves out, as
// SetXMLValueByPath would ("U+XXXX", comma-separated); empty when none.
std::string XMLUnwritableChars(const std::string& Value);

// Text as XML 1.0 can carry it: characters the standard forbids (controls
// other than tab, CR and LF, U+FFFE, U+FFFF, surrogates, code points past
// U+10FFFF) and bytes that are no UTF-8 (cut or stray sequences, overlong
// forms) are dropped; the rest is kept. Dropped (may be nil) receives each
// dropped character as "U+XXXX" and each run of such bytes as "the bytes
// C0 AF (no UTF-8)", comma-separated, in order.
std::string XMLWritableText(const std::string& Utf8, std::string* Dropped = nullptr);

// The text of a value: its text and CDATA sections, a comment between them
// skipped; an entity reference the parser does not expand (it expands none
// a document declares) stays as written, "&name;"; an element inside a value
// (inline markup) stays as its tags around its text ("a <b>bold</b> word").
// Line breaks are CR LF, a CR the document wrote as a reference included.
//
// Which elements of a document are values and which are blocks of values,
// and how a kind of document spells its element paths; registered for
// documents by their root element (any letter case). PAD files' layout
// (XML_DIZ_INFO) is known from the start.
enum class TXMLElementKind { Unknown, Value, Block };
struct TXMLLayout {
    // The kind of the element at Path (as the document spells it).
    std::function<TXMLElementKind(const std::string& Path)> Kind;
    // Path as the kind of document spells it (Path itself when unknown).
    std::function<std::string(const std::string& Path)> Spelling;
};
void RegisterXMLLayout(const std::string& RootName, const TXMLLayout& Layout);

// How "Name[k]" numbers the elements of one parent whose names differ only
// in letter case (one element written in several spellings), for every
// reader and writer alike: Exact tells, of each in the file's order, whether
// it is spelled as the layout spells it (an element the layout does not
// know is, in any spelling). "Name" (1) is the first so spelled, else the
// last written (the one a reader that ignores case takes); the others
// follow in the file's order. So an element appended is the last number,
// unless none was spelled as the layout spells it.
std::vector<size_t> NumberAlike(const std::vector<bool>& Exact);

// One value as the document holds it: its key and the value as the options
// get it. The key is the path as the document spells it; a block written in
// several parts is one block, and only a value that really repeats in a
// block has its position: the second and later of a repeated element
// ("Program_Name[2]"), the parts of a block that hold the same value twice
// as records ("Program_Updates/Update[2]/Version").
struct TXMLRecord {
    std::string Path, Value;
    bool Attribute = false;  // an attribute (or namespace declaration) of its element
    // The key as the document spells it: Path but for an element written in
    // several letter cases, whose occurrences a document with a registered
    // layout numbers together ("<Tag>1</Tag><TAG>2</TAG>": Path "Tag[2]",
    // Spelled "TAG").
    std::string Spelled;
};

// What a reading tells besides the options.
struct TXMLReadDetails {
    bool WantRecords = false;         // set by the caller
    std::string RootName;             // the document element as spelled
    std::vector<TXMLRecord> Records;  // every value in document order, when wanted
    std::string Error;                // why the document was not read
};

// The work the walks over documents (the reader, UpdateXML's addressing)
// have done on the calling thread since the last reset, in steps of bounded
// cost: a node looked at, a record set aside. Tests compare it across
// document sizes, so that no walk's work grows faster than the document.
size_t XMLWalkSteps();
void ResetXMLWalkSteps();
// Adds Steps to the count: for walks over a reading's records outside this unit.
void CountXMLWalkSteps(size_t Steps);

// The options take each value under its path, the last of a path (letter
// case aside) winning; a document with a registered layout is read as that
// kind of document: each value under its key, an element written in
// several letter cases numbered as one (the occurrences spelled as the
// layout spells it first), so that no value is lost.
// NameSpace (may be nil) receives the name of every value stored, in
// document order. Opt is never cleared. Without Quiet a reading failure is
// shown through the error dialog hook below.
TXMLError XMLFileToOptions(const std::string& FName, TOptionsList* Opt, TStrings* NameSpace,
                           bool Quiet = false);
TXMLError XMLFileToOptions(const std::string& FName, TOptionsList* Opt, TStrings* NameSpace,
                           bool Quiet, TXMLReadDetails* Details);
// The same from Stream's position; the encoding is detected from the data.
TXMLError XMLStreamToOptions(TStream* Stream, TOptionsList* Opt, TStrings* NameSpace, bool Quiet);
// A new indented UTF-8 document with the root RootName.
TXMLError OptionsToXMLFile(TOptionsList* Opt, const std::string& FName,
                           const std::string& RootName);
// Sets the lines' values in FName or creates it with the root RootName. The
// file keeps every byte that no changed value touches: line ends, byte-order
// mark, declaration, empty-element forms, character references, layout. A
// value equal to the one the file holds is not written (so not trimmed); a
// changed one is trimmed, and a file none of whose values change is not
// written at all. A line addresses the element the reader takes its value
// from: of the elements the path names, in any letter case (the reader's
// lines do not tell case apart), the last that holds a value; in a
// document with a registered layout the value whose key the line names,
// spelled exactly, else in any letter case as above. What the document
// lacks is made where a document written from the lines would have it
// ("Update[3]/Version" in a file of one Update makes the second and third
// Update); new elements go at the end of their parent, indented like the
// document. A line that cannot be written (a name that is no XML name or no
// UTF-8, a prefix declared nowhere) fails the update, which then writes
// nothing (XML_PARSEERROR, each such line named in Error). A
// file that exists but does not parse, is empty, passes the read limits or
// has another root than RootName is left untouched (XML_PARSEERROR, with the
// reason in Error when given); a document the reader accepts is edited. A
// UTF-16 file stays UTF-16 (its byte-order mark and declaration kept).
TXMLError UpdateXML(TOptionsList* Opt, const std::string& FName, const std::string& RootName,
                    std::string* Error = nullptr);

class TXMLDocument;
struct TXMLAccess;

// An element or attribute of a TXMLDocument; empty when there is none. Valid
// while its document lives and the node has not been replaced.
class TXMLNode {
public:
    TXMLNode() = default;
    explicit operator bool() const { return FNode != nullptr; }
    bool operator==(const TXMLNode& Other) const { return FNode == Other.FNode; }
    bool IsAttribute() const;
    // The name as the document spells it, prefix included.
    std::string Name() const;
    // The text content (an attribute's value), UTF-8.
    std::string Text() const;
    TXMLNode Parent() const;

private:
    friend struct TXMLAccess;
    void* FNode = nullptr;
};

// A document of the system's DOM parser; its types stay inside this unit.
class TXMLDocument {
public:
    ~TXMLDocument();
    TXMLDocument(const TXMLDocument&) = delete;
    TXMLDocument& operator=(const TXMLDocument&) = delete;

    // Parses untrusted bytes (no DTD loading, no external entities, no
    // network, white space kept); nil with Error set when they hold no document.
    static std::unique_ptr<TXMLDocument> Parse(const std::string& Data,
                                               std::string* Error = nullptr);
    // A new UTF-8 document holding only the root RootName; raises Exception
    // for a name that is no element name.
    static std::unique_ptr<TXMLDocument> Create(const std::string& RootName);

    TXMLNode Root() const;
    // The whole document as UTF-8 text with its declaration.
    std::string SaveToString() const;

private:
    friend struct TXMLAccess;
    TXMLDocument() = default;
    void* FDoc = nullptr;
};

// Sets the text of the node at Path (created when missing) to the UTF-8 Value,
// without the characters XML cannot carry (listed in Dropped, may be nil).
// Raises Exception when a segment is not a valid element name.
void SetXMLValueByPath(TXMLDocument& Doc, const std::string& Path, const std::string& Value,
                       std::string* Dropped = nullptr);
// Sets the attribute Path names: its last segment is the attribute's name
// (a prefix declared on the element or above puts it in that namespace),
// the rest the element's path (created when missing). Raises Exception for
// a name that is no attribute name.
void SetXMLAttributeByPath(TXMLDocument& Doc, const std::string& Path, const std::string& Value,
                           std::string* Dropped = nullptr);
// Whether a document with the root RootName, written from lines, takes the
// line Path as an attribute rather than an element: the reader names an
// attribute by its element's path and its name, and an element that holds a
// value holds no elements of its own. So a line below a value is that
// value's attribute: below an element the registered layout calls a value,
// or (where the layout does not know the element) below a line whose value
// is not blank (ValuePaths: the paths of those lines). What is directly
// below the root stays an element. SetXMLValueByPath writes a name of the
// xml: and xsi: namespaces, which have attributes only, as an attribute too.
bool IsXMLAttributeLine(const std::string& RootName, const std::string& Path,
                        const std::set<std::string>& ValuePaths);
// Whether Path declares a namespace on the root ("xmlns", "xmlns:xsi"): a
// writer writes these lines first, so that the names after them find their
// prefix declared whatever the order of the lines.
bool IsXMLRootNamespaceLine(const std::string& Path);
// Walks Path from the document element; an attribute named like a segment
// ends the walk there (Node is then the attribute). Node is empty when a
// segment is missing and Create is false.
void FindXMLNodeByPath(TXMLDocument& Doc, const std::string& Path, bool Create, TXMLNode& Node);
void XMLNodeToOptions(const std::string& Path, const TXMLNode& Node, TOptionsList* Opt,
                      TStrings* NameSpace);
// Every CR removed, every LF turned into CR LF.
std::u16string NormalizeLineBreaks(const std::u16string& S);

// The desktop program installs its error dialog (one "Close" button) here;
// without one, reading failures are only returned.
using TXMLErrorDialogProc = std::function<void(const std::string& Message)>;
void SetXMLErrorDialog(TXMLErrorDialogProc Proc);
