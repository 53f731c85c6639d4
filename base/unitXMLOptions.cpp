#include "base/unitXMLOptions.h"

#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/unitOptionsList.h"
#include "base/unitPADLayout.h"
#include "base/unitStrUtils.h"
#include "base/unitXMLRefusals.h"
#include "platform/rtl/SysUtils.h"

namespace {

TXMLErrorDialogProc& ErrorDialog() {
    static TXMLErrorDialogProc proc;
    return proc;
}

// See XMLWalkSteps: per thread, so that parallel readers do not mix counts.
thread_local size_t WalkSteps = 0;

std::atomic<size_t> SizeLimit{DefaultXMLSizeLimit};
std::atomic<size_t> ElementLimit{DefaultXMLElementLimit};

// The reader and UpdateXML say the same of a file with nothing in it.
constexpr const char* EmptyDocumentText = "The document is empty; it holds no XML";

// Blank, or a byte-order mark and blanks: a document that says nothing.
bool IsBlankDocument(const std::string& Data) {
    if (Data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return Data.find_first_not_of(" \t\r\n", 3) == std::string::npos;
    if (Data.size() >= 2 &&
        ((Data[0] == '\xFF' && Data[1] == '\xFE') || (Data[0] == '\xFE' && Data[1] == '\xFF')))
        return Data.find_first_not_of(std::string(" \t\r\n\0", 5), 2) == std::string::npos;
    return Data.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Where the text first breaks the shape of UTF-8 (a lead byte and its
// continuation bytes), npos when it does not. Text of that shape is UTF-8
// text, even where a sequence spells a character wrongly (overlong, a
// surrogate): the writers drop such a sequence, they do not re-read the
// whole text in another code page.
size_t FirstBrokenUtf8(const std::string& Data) {
    for (size_t i = 0; i < Data.size();) {
        const TUtf8Char c = Utf8CharAt(Data, i);
        if (c.Form == TUtf8Form::Broken) return i;
        i += c.Length;
    }
    return std::string::npos;
}

// What the publisher of a file in another encoding than it declares must
// do; empty when the text is UTF-8 after all.
std::string NotUtf8Text(const std::string& Data) {
    const size_t at = FirstBrokenUtf8(Data);
    if (at == std::string::npos) return std::string();
    const size_t line = 1 + static_cast<size_t>(std::count(Data.begin(), Data.begin() + at, '\n'));
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(Data[at]));
    return "The file is read as UTF-8 (its declaration names UTF-8 or no encoding), but line " +
           std::to_string(line) + " holds the byte " + byte +
           ", which is no UTF-8: the file was saved in another encoding, such as Windows-1252 or "
           "ISO-8859-1. Save the file as UTF-8, or name the encoding it was saved in in its "
           "first line, as in <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
}

std::string SizeLimitText(size_t Size) {
    return "The file is " + std::to_string(Size) + " bytes long; a PAD file may hold at most " +
           std::to_string(SizeLimit.load()) + " bytes";
}

// Text whose markup is not ASCII (UTF-16, UTF-32, EBCDIC) cannot be edited
// byte-wise; such a document is rewritten in UTF-8 first.
bool AsciiCompatible(const std::string& Data) {
    if (Data.size() >= 2 &&
        ((Data[0] == '\xFE' && Data[1] == '\xFF') || (Data[0] == '\xFF' && Data[1] == '\xFE')))
        return false;
    if (Data.compare(0, 4, "\x4C\x6F\xA7\x94") == 0) return false;
    return Data.substr(0, 4).find('\0') == std::string::npos;
}

// What is refused before the parser sees the bytes (empty when nothing is):
// too many bytes, too many elements (each start tag counted by its "<"), and
// in ASCII-based text a NUL byte, which XML does not allow anywhere.
std::string RefusalBeforeParsing(const std::string& Data) {
    if (Data.size() > SizeLimit.load()) return SizeLimitText(Data.size());
    if (IsBlankDocument(Data)) return EmptyDocumentText;
    const bool ascii = AsciiCompatible(Data);
    const size_t maxElements = ElementLimit.load();
    size_t elements = 0;
    for (size_t p = 0; p < Data.size(); ++p) {
        if (ascii && Data[p] == '\0')
            return "The document holds a NUL byte (offset " + std::to_string(p) +
                   "), which XML does not allow";
        if (Data[p] != '<' || p + 1 >= Data.size()) continue;
        const char next = Data[p + 1];
        if (next == '/' || next == '!' || next == '?') continue;
        if (++elements > maxElements)
            return "The document holds more than " + std::to_string(maxElements) +
                   " elements; a PAD file holds far fewer";
    }
    return std::string();
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Outside resources are never fetched while a document is read: whatever a
// document names (DTD, external entity) resolves to nothing.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

void InitParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(RefuseExternal);
    });
}

// Parses untrusted bytes: no DTD loading, no entity substitution, no
// network; libxml2's default limits bound entity expansion (no XML_PARSE_HUGE).
DocPtr ParseMemory(const std::string& Data, bool KeepBlanks, std::string& Error,
                   const char* Encoding = nullptr) {
    Error = RefusalBeforeParsing(Data);
    if (!Error.empty()) return nullptr;
    InitParser();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        Error = "The XML parser could not be created";
        return nullptr;
    }
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (!KeepBlanks) options |= XML_PARSE_NOBLANKS;
    // Text already converted (see UpdateXML) is read as what it now is.
    if (Encoding) options |= XML_PARSE_IGNORE_ENC;
    // No declared encoding: UTF-8, which is also the parser's default.
    DocPtr doc;
    TParseFault fault;
    {
        TFirstParseError first(ctxt);
        doc.reset(xmlCtxtReadMemory(ctxt, Data.data(), static_cast<int>(Data.size()), nullptr,
                                    Encoding, options));
        fault = first.Fault();
    }
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        // The first error is where the file breaks; libxml2 reads on past it.
        if (const xmlError* e = xmlCtxtGetLastError(ctxt); fault.Message.empty() && e)
            fault = {e->message ? Trim(e->message) : std::string(), e->line, e->code};
        Error = "The document has no root element";
        // The parser's words name its own state, not what the publisher
        // must fix: each refusal is said in the publisher's words.
        bool said = false;
        if (fault.Message.find("not proper UTF-8") != std::string::npos)
            if (std::string why = NotUtf8Text(Data); !why.empty()) Error = why, said = true;
        if (std::string why = PublisherRefusalText(Data, fault, Encoding == nullptr); !why.empty())
            Error = why, said = true;
        if (!said && !fault.Message.empty()) Error = GeneralRefusalText(fault);
        doc.reset();
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string S(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// The name as the document spells it, prefix included.
std::string QName(const xmlChar* name, xmlNsPtr ns) {
    if (ns && ns->prefix) return S(ns->prefix) + ":" + S(name);
    return S(name);
}

// UTF-8 with each line break as CR LF. The parser has turned the line
// ends written literally into LF already; a CR left is one the document
// wrote as a reference ("&#13;"): alone, or before an LF, it ends a line as
// well, and is not lost.
std::string NormalizeUtf8(std::string_view s) {
    // Most values are one line: nothing to change, one copy.
    if (s.find_first_of("\r\n") == std::string_view::npos) return std::string(s);
    std::string r;
    r.reserve(s.size() + s.size() / 16);
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            r += "\r\n";
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            r += c;
        }
    }
    return r;
}

bool IsBlank(const xmlChar* s) {
    if (s == nullptr) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// ---------------------------------------------------------------- indentation

bool IsBlankText(xmlNodePtr n) {
    return n && n->type == XML_TEXT_NODE && IsBlank(n->content);
}

// The line break and indentation in front of an element: the blank text
// before it, from its last line break; "\n" for the root.
std::string IndentOf(xmlNodePtr n, const std::string& unit) {
    if (n == nullptr || n->parent == nullptr || n->parent->type != XML_ELEMENT_NODE) return "\n";
    if (IsBlankText(n->prev)) {
        const std::string ws = S(n->prev->content);
        const size_t nl = ws.rfind('\n');
        if (nl != std::string::npos) return ws.substr(nl);
    }
    return IndentOf(n->parent, unit) + unit;
}

// The document's own indentation step: a tab when its blank text uses tabs.
std::string IndentUnit(xmlNodePtr root) {
    for (xmlNodePtr c = root ? root->children : nullptr; c; c = c->next)
        if (IsBlankText(c)) return S(c->content).find('\t') != std::string::npos ? "\t" : "  ";
    return "  ";
}

// Appends a new element at the end of Parent, on a line of its own when the
// parent is laid out that way (or empty), leaving other layouts as they are.
void AppendIndented(xmlNodePtr Parent, xmlNodePtr Child) {
    const std::string unit = IndentUnit(xmlDocGetRootElement(Parent->doc));
    const std::string parentIndent = IndentOf(Parent, unit);
    const std::string childIndent = parentIndent + unit;
    xmlNodePtr last = Parent->last;
    if (last == nullptr) {
        xmlAddChild(Parent, xmlNewDocText(Parent->doc, X(childIndent)));
        xmlAddChild(Parent, Child);
        xmlAddChild(Parent, xmlNewDocText(Parent->doc, X(parentIndent)));
    } else if (IsBlankText(last) && (last->prev == nullptr || last->prev->type != XML_TEXT_NODE)) {
        // Element first: a text node inserted next to another text node merges with it.
        xmlAddPrevSibling(last, Child);
        xmlAddPrevSibling(Child, xmlNewDocText(Parent->doc, X(childIndent)));
    } else {
        xmlAddChild(Parent, Child);
    }
}

xmlAttrPtr FindAttribute(xmlNodePtr n, const std::string& name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        ++WalkSteps;
        if (QName(a->name, a->ns) == name) return a;
    }
    return nullptr;
}

void SetNodeText(xmlNodePtr Node, const std::string& Utf8) {
    if (Node->type == XML_ATTRIBUTE_NODE) {
        xmlAttrPtr a = reinterpret_cast<xmlAttrPtr>(Node);
        xmlSetNsProp(a->parent, a->ns, a->name, X(Utf8));
        return;
    }
    // Replaces every child with one text node, as setting an element's text does.
    xmlNodePtr c = Node->children;
    while (c) {
        xmlNodePtr next = c->next;
        xmlUnlinkNode(c);
        xmlFreeNode(c);
        c = next;
    }
    if (!Utf8.empty()) xmlAddChild(Node, xmlNewDocText(Node->doc, X(Utf8)));
}

std::string Serialize(xmlDocPtr Doc) {
    xmlChar* mem = nullptr;
    int size = 0;
    // Formatting is our own (see AppendIndented): the document is written as it stands.
    xmlDocDumpFormatMemoryEnc(Doc, &mem, &size, "UTF-8", 0);
    if (mem == nullptr) throw Exception("The XML document could not be written");
    std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    return out;
}

DocPtr NewDocument(const std::string& RootName) {
    InitParser();
    DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return nullptr;
    if (xmlValidateName(X(RootName), 0) != 0)
        throw Exception("Invalid root element name: " + RootName);
    xmlDocSetRootElement(doc.get(), xmlNewDocNode(doc.get(), nullptr, X(RootName), nullptr));
    doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return doc;
}

// Where one reading puts what it finds: the options, the name space and,
// when asked for, every value as a record.
struct TReadSink {
    TOptionsList* Opt = nullptr;
    TStrings* NameSpace = nullptr;
    std::vector<TXMLRecord>* Records = nullptr;
};

// One value of a document: the element path as the document spells it
// ("Program_Info/Program_Name"), its key (the path with the position of a
// value that really repeats, "Program_Updates/Update[2]/Version"), the value
// and the element or attribute that holds it.
struct TLeaf {
    std::string Path, Key, Value;
    xmlNodePtr Node = nullptr;
    bool Attribute = false;
    std::string Spelled;  // the key as the document spells it (see NumberSpellingsTogether)
};

bool IsBlankView(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// An attribute value in markup that is kept as text.
std::string QuotedAttr(const std::string& Value) {
    static constexpr TMarkupEscape table[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'"', "&quot;"}};
    return "\"" + EscapeMarkup(Value, table) + "\"";
}

// The whole content of an element as text: its text and CDATA sections, an
// entity reference the parser did not expand as it was written ("&name;"),
// inline elements as their tags around their own content; comments and
// processing instructions are no text.
void ContentText(xmlNodePtr Node, std::string& Out) {
    for (xmlNodePtr c = Node->children; c; c = c->next) {
        switch (c->type) {
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                if (c->content) Out += reinterpret_cast<const char*>(c->content);
                break;
            case XML_ENTITY_REF_NODE:
                Out += "&" + S(c->name) + ";";
                break;
            case XML_ELEMENT_NODE: {
                const std::string name = QName(c->name, c->ns);
                Out += "<" + name;
                for (xmlNsPtr ns = c->nsDef; ns; ns = ns->next)
                    Out += std::string(" xmlns") + (ns->prefix ? ":" + S(ns->prefix) : "") + "=" +
                           QuotedAttr(S(ns->href));
                for (xmlAttrPtr a = c->properties; a; a = a->next) {
                    xmlChar* v = xmlNodeListGetString(c->doc, a->children, 1);
                    Out += " " + QName(a->name, a->ns) + "=" + QuotedAttr(S(v));
                    xmlFree(v);
                }
                if (c->children == nullptr) {
                    Out += "/>";
                } else {
                    Out += ">";
                    ContentText(c, Out);
                    Out += "</" + name + ">";
                }
                break;
            }
            default:
                break;
        }
    }
}

// The layouts registered for documents by their root element. PAD files'
// is there from the start: how a PAD file is read and addressed never
// depends on what ran before in the process.
std::mutex LayoutLock;
std::vector<std::pair<std::string, std::shared_ptr<const TXMLLayout>>>& Layouts() {
    static std::vector<std::pair<std::string, std::shared_ptr<const TXMLLayout>>> list{
        {"XML_DIZ_INFO", std::make_shared<const TXMLLayout>(PADXMLLayout())}};
    return list;
}

std::shared_ptr<const TXMLLayout> LayoutOf(xmlDocPtr Doc) {
    const xmlNodePtr root = Doc ? xmlDocGetRootElement(Doc) : nullptr;
    if (root == nullptr) return nullptr;
    const std::string name = QName(root->name, root->ns);
    std::lock_guard<std::mutex> g(LayoutLock);
    for (const auto& [rootName, layout] : Layouts())
        if (SameText(rootName, name)) return layout;
    return nullptr;
}

// Reads the values of a document. The layout (may be nil) says which
// elements are values and which blocks; without its word an element that
// holds elements is a block, one with text beside its elements (mixed
// content) a value. A block written in several parts, or with its parts in
// another order, is one block; only a value that really repeats in a block
// is numbered: a repeated value, and the parts of a block that hold the
// same value twice (a list of records, each part numbered, "Update[2]").
//
// Two parts hold the same value when a value (element, attribute, text of a
// block) lies at the same element path, numbers aside, in both. That is
// decided for every block of the document in one walk before the reading
// (the survey), so that no part is ever read twice. Contract: the keys are
// those of reading each part on its own and comparing the keys, except that
// values the parts number among themselves count by their path (a part of
// two records and a part of one that share a value make records too); a
// block the layout knows is one block whatever its parts hold. Cost: each
// node is looked at once by the survey and once by the reading, each value
// takes nearly constant union-find work, and each key costs its length; no
// walk ever starts again below a node it has passed.
class TLeafWalker {
public:
    explicit TLeafWalker(const TXMLLayout* Layout) : FLayout(Layout) {}

    // The values of Node, named from Path (the root's children from "").
    std::vector<TLeaf> Read(xmlNodePtr Node, const std::string& Path = std::string()) {
        std::vector<TLeaf> out;
        Survey(Node, Path);
        if (!Path.empty() && FGroups[0].Value)
            Value(Node, Path, Path, out);
        else
            Block({Node}, Path, Path, out);
        return out;
    }

private:
    // A group of the survey: one element, or the parts of a block the layout
    // knows (always one block, so surveyed as one).
    struct TGroup {
        std::vector<xmlNodePtr> Members;
        std::string Name, Path;
        int Depth = 0, Trie = 0;
        bool Value = false;
        std::string Text;                        // a value's whole text
        std::unordered_set<std::string> Shared;  // children whose parts share a value
    };

    // Whether the element is one value: what the layout says of Kind; else
    // when it holds no element, or text beside its elements.
    static bool IsValue(xmlNodePtr Node, TXMLElementKind Kind) {
        if (Kind != TXMLElementKind::Unknown) return Kind == TXMLElementKind::Value;
        bool elements = false, text = false;
        for (xmlNodePtr c = Node->children; c; c = c->next) {
            ++WalkSteps;
            if (c->type == XML_ELEMENT_NODE) elements = true;
            if (c->type == XML_ENTITY_REF_NODE) text = true;
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) &&
                !IsBlank(c->content))
                text = true;
        }
        return !elements || text;
    }

    TXMLElementKind KindOf(const std::string& Path) const {
        return FLayout && FLayout->Kind ? FLayout->Kind(Path) : TXMLElementKind::Unknown;
    }

    // The element path (numbers aside) below Parent's named Name, as a number.
    int TrieChild(int Parent, const std::string& Name) {
        auto [it, added] = FTrie.try_emplace(std::to_string(Parent) + '/' + Name,
                                             static_cast<int>(FTrie.size()) + 1);
        if (added) FLast.push_back(-1);
        return it->second;
    }

    // ---- the survey
    // A depth-first walk over the groups, with each value as a point of the
    // tree (a group, or an attribute as a point of its own below its element).
    // Two values at the same path lie in two parts of one block exactly when
    // the block is their lowest common ancestor and they lie below two of its
    // children, and of all the values at a path it is enough to look at each
    // with the one before it in document order. The lowest common ancestor
    // of those two is found by Tarjan's offline method (a union-find over the
    // points, each joined to its parent when its walk ends): nearly constant
    // work for each value, so the survey stays linear in the document.
    int NewPoint(int Depth, bool Attribute) {
        FUnion.push_back(static_cast<int>(FUnion.size()));
        FAncestor.push_back(static_cast<int>(FAncestor.size()));
        FPointDepth.push_back(Depth);
        FPointAttr.push_back(Attribute);
        FPointGroup.push_back(-1);
        return static_cast<int>(FUnion.size()) - 1;
    }
    int Find(int P) {
        while (FUnion[P] != P) {
            ++WalkSteps;
            FUnion[P] = FUnion[FUnion[P]];  // path halving
            P = FUnion[P];
        }
        return P;
    }
    // The walk of Point has ended: it joins its parent's set.
    void Join(int Point, int Parent) {
        const int a = Find(Point), b = Find(Parent);
        FUnion[a] = b;
        FAncestor[b] = Parent;
    }
    // A value at path Trie, at Point (whose ancestors are on FStack).
    void Leaf(int Trie, int Point) {
        ++WalkSteps;
        const auto at = [](int P) { return static_cast<size_t>(P); };
        const int before = FLast[at(Trie)];
        FLast[at(Trie)] = Point;
        if (before < 0 || before == Point) return;
        const int common = FAncestor[at(Find(before))];
        const int depth = FPointDepth[at(common)] + 1;
        // An attribute beside an element of its own name in one element is no
        // second part: both stand just below their common ancestor.
        if (FPointDepth[at(Point)] == depth && (FPointAttr[at(Point)] || FPointAttr[at(before)]))
            return;
        const int branch = FStack[at(depth)];
        FGroups[at(FPointGroup[at(common)])].Shared.insert(
            FGroups[at(FPointGroup[at(branch)])].Name);
    }

    void Survey(xmlNodePtr Node, const std::string& Path) {
        FGroups.clear();
        FGroupOf.clear();
        FTrie.clear();
        FLast.assign(1, -1);
        FGroups.push_back({});
        FGroups[0].Members = {Node};
        FGroups[0].Path = Path;
        FGroups[0].Value = !Path.empty() && IsValue(Node, KindOf(Path));
        FGroupOf[Node] = 0;
        Visit(0);
    }

    // Walks group G: its values, then its child groups.
    int Visit(size_t G) {
        const int point = NewPoint(FGroups[G].Depth, false);
        FPointGroup.back() = static_cast<int>(G);
        if (FStack.size() <= static_cast<size_t>(FGroups[G].Depth) + 1)
            FStack.resize(static_cast<size_t>(FGroups[G].Depth) + 2);
        FStack[static_cast<size_t>(FGroups[G].Depth)] = point;
        const int trie = FGroups[G].Trie;
        const int depth = FGroups[G].Depth;
        for (size_t m = 0; m < FGroups[G].Members.size(); ++m) {
            const xmlNodePtr member = FGroups[G].Members[m];
            const auto attribute = [&](const std::string& Name) {
                const int at = NewPoint(depth + 1, true);
                FStack[static_cast<size_t>(depth) + 1] = at;
                Leaf(TrieChild(trie, Name), at);
                Join(at, point);
            };
            for (xmlNsPtr ns = member->nsDef; ns; ns = ns->next)
                attribute(ns->prefix ? "xmlns:" + S(ns->prefix) : std::string("xmlns"));
            for (xmlAttrPtr a = member->properties; a; a = a->next)
                attribute(QName(a->name, a->ns));
        }
        if (FGroups[G].Value) {
            std::string text;
            ContentText(FGroups[G].Members[0], text);
            if (!IsBlankView(text)) Leaf(trie, point);
            FGroups[G].Text = std::move(text);
            return point;
        }
        // The child elements by name, in the order the names first appear.
        std::vector<std::pair<std::string, std::vector<xmlNodePtr>>> names;
        std::unordered_map<std::string, size_t> index;
        for (size_t m = 0; m < FGroups[G].Members.size(); ++m) {
            for (xmlNodePtr c = FGroups[G].Members[m]->children; c; c = c->next) {
                ++WalkSteps;
                if (c->type == XML_ELEMENT_NODE) {
                    std::string name = QName(c->name, c->ns);
                    const auto [it, added] = index.try_emplace(name, names.size());
                    if (added) names.push_back({std::move(name), {}});
                    names[it->second].second.push_back(c);
                } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) &&
                           !IsBlank(c->content) && !FGroups[G].Path.empty()) {
                    Leaf(trie, point);
                }
            }
        }
        const std::string prefix = FGroups[G].Path.empty() ? std::string() : FGroups[G].Path + "/";
        for (auto& [name, nodes] : names) {
            const std::string path = prefix + name;
            const TXMLElementKind kind = KindOf(path);
            const int childTrie = TrieChild(trie, name);
            std::vector<std::vector<xmlNodePtr>> split;
            if (kind == TXMLElementKind::Block)
                split.push_back(std::move(nodes));
            else
                for (xmlNodePtr n : nodes) split.push_back({n});
            for (auto& members : split) {
                const size_t child = FGroups.size();
                FGroups.push_back({});
                TGroup& g = FGroups.back();
                g.Name = name;
                g.Path = path;
                g.Depth = depth + 1;
                g.Trie = childTrie;
                g.Value = members.size() == 1 && IsValue(members[0], kind);
                g.Members = std::move(members);
                for (xmlNodePtr n : g.Members) FGroupOf[n] = child;
                Join(Visit(child), point);
            }
        }
        return point;
    }

    // ---- the reading

    bool IsValueNode(xmlNodePtr Node) const { return FGroups[FGroupOf.at(Node)].Value; }

    static void Put(std::vector<TLeaf>& Out, const std::string& Path, const std::string& Key,
                    std::string Value, xmlNodePtr Node, bool Attribute = false) {
        ++WalkSteps;
        Out.push_back({Path, Key, NormalizeUtf8(Value), Node, Attribute, std::string()});
    }

    void Attributes(xmlNodePtr Node, const std::string& Path, const std::string& Key,
                    std::vector<TLeaf>& Out) const {
        const std::string prefix = Path.empty() ? std::string() : Path + "/";
        const std::string keyPrefix = Key.empty() ? std::string() : Key + "/";
        // Namespace declarations are attributes of the element as the
        // document spells it.
        for (xmlNsPtr ns = Node->nsDef; ns; ns = ns->next) {
            const std::string name = ns->prefix ? "xmlns:" + S(ns->prefix) : std::string("xmlns");
            Put(Out, prefix + name, keyPrefix + name, S(ns->href), nullptr, true);
        }
        for (xmlAttrPtr a = Node->properties; a; a = a->next) {
            xmlChar* v = xmlNodeListGetString(Node->doc, a->children, 1);
            const std::string name = QName(a->name, a->ns);
            Put(Out, prefix + name, keyPrefix + name, S(v), reinterpret_cast<xmlNodePtr>(a), true);
            xmlFree(v);
        }
    }

    void Value(xmlNodePtr Node, const std::string& Path, const std::string& Key,
               std::vector<TLeaf>& Out) {
        Attributes(Node, Path, Key, Out);
        std::string& text = FGroups[FGroupOf.at(Node)].Text;
        // Blank text is layout, not a value.
        if (!IsBlankView(text)) Put(Out, Path, Key, std::move(text), Node);
    }

    // The parts of one block (in document order) under one key.
    void Block(const std::vector<xmlNodePtr>& Parts, const std::string& Path,
               const std::string& Key, std::vector<TLeaf>& Out) {
        const std::string prefix = Path.empty() ? std::string() : Path + "/";
        const std::string keyPrefix = Key.empty() ? std::string() : Key + "/";
        // The child elements by name, in the order the names first appear,
        // and the names whose parts share a value, as the survey found them.
        std::vector<std::pair<std::string, std::vector<xmlNodePtr>>> groups;
        std::unordered_map<std::string, size_t> index;
        std::unordered_set<std::string> shared;
        size_t lastGroup = FGroups.size();
        for (xmlNodePtr part : Parts) {
            if (const size_t g = FGroupOf.at(part); g != lastGroup) {
                shared.insert(FGroups[g].Shared.begin(), FGroups[g].Shared.end());
                lastGroup = g;
            }
            Attributes(part, Path, Key, Out);
            for (xmlNodePtr c = part->children; c; c = c->next) {
                ++WalkSteps;
                if (c->type == XML_ELEMENT_NODE) {
                    std::string name = QName(c->name, c->ns);
                    const auto [it, added] = index.try_emplace(name, groups.size());
                    if (added) groups.push_back({std::move(name), {}});
                    groups[it->second].second.push_back(c);
                } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) &&
                           !IsBlank(c->content) && !Path.empty()) {
                    // Text beside the elements of a block: kept under the
                    // block's own name.
                    Put(Out, Path, Key, S(c->content), part);
                }
            }
        }
        for (const auto& [name, nodes] : groups) {
            const std::string path = prefix + name;
            bool values = false;
            for (xmlNodePtr n : nodes) values = values || IsValueNode(n);
            const bool known = nodes.size() > 1 && KindOf(path) == TXMLElementKind::Block;
            const auto numbered = [&](size_t k) {
                return keyPrefix + name + (k > 0 ? "[" + std::to_string(k + 1) + "]" : "");
            };
            if (values || (!known && shared.count(name))) {
                for (size_t k = 0; k < nodes.size(); ++k) {
                    if (IsValueNode(nodes[k]))
                        Value(nodes[k], path, numbered(k), Out);
                    else
                        Block({nodes[k]}, path, numbered(k), Out);
                }
            } else {
                Block(nodes, path, keyPrefix + name, Out);
            }
        }
    }

    const TXMLLayout* FLayout;
    std::vector<TGroup> FGroups;
    std::unordered_map<xmlNodePtr, size_t> FGroupOf;
    std::unordered_map<std::string, int> FTrie;  // "parent/name" to its number
    std::vector<int> FLast;                      // by path: the point of its last value
    std::vector<int> FUnion, FAncestor, FPointDepth, FPointGroup;
    std::vector<bool> FPointAttr;
    std::vector<int> FStack;  // the points on the walk's way down, by depth
};

// A segment of a line's path: "Update[2]" names the second element Update
// of its parent, as a reader numbers repeated records; a segment without a
// number (Index 0) the first.
struct TLineSeg {
    std::string Name;
    size_t Index = 0;
};
TLineSeg ParseLineSeg(const std::string& Seg) {
    const size_t open = Seg.find('[');
    if (open != std::string::npos && Seg.back() == ']' && open > 0 && open + 2 < Seg.size()) {
        const std::string digits = Seg.substr(open + 1, Seg.size() - open - 2);
        // Records count from 1: "Name[0]" is no number, and no name either.
        if (digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos &&
            std::stoul(digits) > 0)
            return {Seg.substr(0, open), static_cast<size_t>(std::stoul(digits))};
    }
    return {Seg, 0};
}

}  // namespace

std::vector<size_t> NumberAlike(const std::vector<bool>& Exact) {
    std::vector<size_t> numbers(Exact.size());
    if (Exact.empty()) return numbers;
    const auto exact = std::find(Exact.begin(), Exact.end(), true);
    const size_t first =
        exact == Exact.end() ? Exact.size() - 1 : static_cast<size_t>(exact - Exact.begin());
    size_t next = 2;
    for (size_t i = 0; i < Exact.size(); ++i) numbers[i] = i == first ? 1 : next++;
    return numbers;
}

namespace {

// The keys of a document with a layout, so that no two values share one
// letter case aside: an options list takes keys that differ only in letter
// case for one key, and a reader that ignores case takes either value.
// Elements of one parent whose names differ only in letter case are one
// element written in several spellings, its occurrences numbered together
// as NumberAlike says (the one the value is taken from first, the others
// in the file's order), all under the name of the first, so "<Tag>1</Tag>
// <TAG>2</TAG><Tag>3</Tag>" reads as "Tag", "Tag[2]" and "Tag[3]", as
// UpdateXML addresses them. A block the layout knows is one block whatever
// its spellings; its parts keep their own. Keys of one spelling throughout
// stay as the reader made them. Spelled (the key as the document spells
// it) is kept for each leaf. Cost: each segment of each key looked up once,
// so each key its length, as making it took.
struct TKeySeg {
    std::string Name;
    size_t Index = 1;
};

std::vector<TKeySeg> KeySegs(const std::string& Key) {
    std::vector<TKeySeg> out;
    size_t start = 0;
    while (start <= Key.size()) {
        size_t end = Key.find('/', start);
        if (end == std::string::npos) end = Key.size();
        const std::string seg = Key.substr(start, end - start);
        const TLineSeg line = ParseLineSeg(seg);
        out.push_back({line.Name, std::max<size_t>(line.Index, 1)});
        start = end + 1;
    }
    return out;
}

std::string SegText(const std::string& Name, size_t Index) {
    return Index > 1 ? Name + "[" + std::to_string(Index) + "]" : Name;
}

// The element at segment D of Leaf's key (the key has Segs segments), nil
// when the leaf has no node (a namespace declaration).
xmlNodePtr ElementAt(const TLeaf& Leaf, size_t Segs, size_t D) {
    if (Leaf.Node == nullptr) return nullptr;
    xmlNodePtr e = Leaf.Attribute ? Leaf.Node->parent : Leaf.Node;
    size_t at = Leaf.Attribute ? Segs - 2 : Segs - 1;
    for (; e && at > D; --at) {
        ++WalkSteps;
        e = e->parent;
    }
    return e && e->type == XML_ELEMENT_NODE ? e : nullptr;
}

void NumberSpellingsTogether(std::vector<TLeaf>& Leaves, const TXMLLayout& Layout) {
    const size_t n = Leaves.size();
    std::vector<std::vector<TKeySeg>> segs(n);
    size_t depth = 0;
    for (size_t i = 0; i < n; ++i) {
        ++WalkSteps;  // and the key's length, as making it took
        segs[i] = KeySegs(Leaves[i].Key);
        depth = std::max(depth, segs[i].size());
    }
    // The elements in the file's order, once some are numbered together.
    std::unordered_map<xmlNodePtr, size_t> position;
    const auto positionOf = [&](xmlNodePtr Node) {
        const auto element = [](xmlNodePtr E) {
            while (E && E->type != XML_ELEMENT_NODE) E = E->next;
            return E;
        };
        const xmlNodePtr root = xmlDocGetRootElement(Node->doc);
        if (position.empty())
            for (xmlNodePtr e = root; e;) {
                ++WalkSteps;
                position.emplace(e, position.size());
                if (const xmlNodePtr child = element(e->children)) {
                    e = child;
                    continue;
                }
                while (e != root && !element(e->next)) e = e->parent;
                e = e == root ? nullptr : element(e->next);
            }
        const auto it = position.find(Node);
        return it == position.end() ? SIZE_MAX : it->second;
    };
    // The child elements of a parent by name, letter case aside, in the
    // file's order: each parent's children are walked once, however many
    // names below it are numbered together.
    std::unordered_map<xmlNodePtr, std::unordered_map<std::string, std::vector<xmlNodePtr>>>
        children;
    const auto childrenNamed = [&](xmlNodePtr Parent,
                                   const std::string& Lower) -> const std::vector<xmlNodePtr>& {
        static const std::vector<xmlNodePtr> none;
        const auto [named, added] = children.try_emplace(Parent);
        if (added)
            for (xmlNodePtr c = Parent->children; c; c = c->next) {
                ++WalkSteps;
                if (c->type == XML_ELEMENT_NODE)
                    named->second[LowerCase(QName(c->name, c->ns))].push_back(c);
            }
        const auto it = named->second.find(Lower);
        return it == named->second.end() ? none : it->second;
    };
    // Per leaf: the key so far as renamed and as the document spells it,
    // and the number of the renamed element path so far.
    std::vector<std::string> renamed(n), spelled(n);
    std::vector<size_t> parent(n, 0);
    std::unordered_map<std::string, size_t> pathIds;
    bool changed = false;
    for (size_t d = 0; d < depth; ++d) {
        struct TGroup {
            std::string Prefix, Name;              // the renamed parent path; the name all take
            std::unordered_set<std::string> Runs;  // the spelled paths
            std::vector<xmlNodePtr> Parents;
            std::unordered_map<xmlNodePtr, size_t> Number;
            std::map<std::pair<std::string, size_t>, size_t> RunNumber;  // leaves without a node
            bool Merge = false;  // several spellings, numbered together
        };
        std::vector<TGroup> groups;
        std::unordered_map<std::string, size_t> groupOf;
        std::vector<size_t> at(n, SIZE_MAX);
        std::vector<xmlNodePtr> element(n, nullptr);
        for (size_t i = 0; i < n; ++i) {
            // An attribute's own name is no element: it takes no number.
            if (d >= segs[i].size() || (Leaves[i].Attribute && d + 1 == segs[i].size())) continue;
            const TKeySeg& seg = segs[i][d];
            const auto [g, added] = groupOf.try_emplace(
                std::to_string(parent[i]) + "/" + LowerCase(seg.Name), groups.size());
            if (added) groups.push_back({renamed[i], seg.Name, {}, {}, {}, {}, false});
            groups[g->second].Runs.insert(spelled[i] + "/" + seg.Name);
            at[i] = g->second;
        }
        for (TGroup& group : groups) {
            if (group.Runs.size() < 2) continue;
            const std::string path =
                (group.Prefix.empty() ? "" : group.Prefix.substr(1) + "/") + group.Name;
            if (Layout.Kind && Layout.Kind(path) == TXMLElementKind::Block) continue;
            group.Merge = changed = true;
        }
        // The elements of the values numbered together, and their parents
        // with the path the file spells to them.
        std::unordered_map<xmlNodePtr, std::string> parentPath;
        for (size_t i = 0; i < n; ++i) {
            if (at[i] == SIZE_MAX || !groups[at[i]].Merge) continue;
            element[i] = ElementAt(Leaves[i], segs[i].size(), d);
            if (!element[i] || !element[i]->parent) continue;
            groups[at[i]].Parents.push_back(element[i]->parent);
            parentPath.try_emplace(element[i]->parent, spelled[i]);
        }
        for (TGroup& group : groups) {
            if (!group.Merge) continue;
            // Every element of the name below the group's parents (the parts
            // of one block), empty ones too, in the file's order.
            std::sort(group.Parents.begin(), group.Parents.end());
            group.Parents.erase(std::unique(group.Parents.begin(), group.Parents.end()),
                                group.Parents.end());
            std::sort(group.Parents.begin(), group.Parents.end(),
                      [&](xmlNodePtr a, xmlNodePtr b) { return positionOf(a) < positionOf(b); });
            const std::string lower = LowerCase(group.Name);
            std::vector<xmlNodePtr> alike;
            std::vector<std::string> written;
            std::vector<bool> exact;
            for (xmlNodePtr p : group.Parents)
                for (xmlNodePtr c : childrenNamed(p, lower)) {
                    ++WalkSteps;
                    const std::string& above = parentPath.at(p);
                    written.push_back((above.empty() ? "" : above.substr(1) + "/") +
                                      QName(c->name, c->ns));
                    alike.push_back(c);
                    exact.push_back(!Layout.Spelling ||
                                    Layout.Spelling(written.back()) == written.back());
                }
            const std::vector<size_t> numbers = NumberAlike(exact);
            for (size_t k = 0; k < alike.size(); ++k) {
                group.Number[alike[k]] = numbers[k];
                if (numbers[k] != 1) continue;
                const std::string standard =
                    Layout.Spelling ? Layout.Spelling(written[k]) : written[k];
                group.Name = standard.substr(standard.find_last_of('/') + 1);
            }
        }
        // Each leaf's number: its element's; a leaf without a node takes
        // the number of the leaves of its element as the reader numbered it.
        std::vector<size_t> number(n, 0);
        for (size_t i = 0; i < n; ++i) {
            if (at[i] == SIZE_MAX || !groups[at[i]].Merge || !element[i]) continue;
            TGroup& group = groups[at[i]];
            const auto it = group.Number.find(element[i]);
            if (it == group.Number.end()) continue;
            number[i] = it->second;
            group.RunNumber[{spelled[i] + "/" + segs[i][d].Name, segs[i][d].Index}] = it->second;
        }
        for (size_t i = 0; i < n; ++i) {
            if (at[i] == SIZE_MAX || !groups[at[i]].Merge || number[i]) continue;
            const TGroup& group = groups[at[i]];
            const auto it =
                group.RunNumber.find({spelled[i] + "/" + segs[i][d].Name, segs[i][d].Index});
            if (it != group.RunNumber.end()) number[i] = it->second;
        }
        for (size_t i = 0; i < n; ++i) {
            if (d >= segs[i].size()) continue;
            const TKeySeg& seg = segs[i][d];
            std::string text = SegText(seg.Name, seg.Index);
            if (at[i] != SIZE_MAX && groups[at[i]].Merge)
                text = SegText(groups[at[i]].Name, number[i] ? number[i] : seg.Index);
            spelled[i] += "/" + SegText(seg.Name, seg.Index);
            renamed[i] += "/" + text;
            const auto [id, added] = pathIds.try_emplace(
                std::to_string(parent[i]) + "/" + LowerCase(text), pathIds.size() + 1);
            parent[i] = id->second;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        Leaves[i].Spelled = Leaves[i].Key;
        if (changed) Leaves[i].Key = renamed[i].substr(1);
    }
}

// Puts the values where the reading wants them. Records take every value
// under its key. The options take, without a layout, the last value of a
// path (letter case aside) under the path; with one, each value under its
// key (no two of which are one key letter case aside).
void SinkLeaves(const std::vector<TLeaf>& Leaves, const TXMLLayout* Layout, TReadSink& Sink) {
    for (const TLeaf& l : Leaves) {
        if (Sink.Records)
            Sink.Records->push_back(
                {l.Key, l.Value, l.Attribute, l.Spelled.empty() ? l.Key : l.Spelled});
        if (!Sink.Opt) continue;
        const std::string& name = Layout ? l.Key : l.Path;
        Sink.Opt->SetItems(name, l.Value);
        if (Sink.NameSpace) Sink.NameSpace->Add(name);
    }
}

// The leaves in the order the document writes them: the walk takes the
// elements of one name together ("<Tag>1</Tag><TAG>2</TAG><Tag>3</Tag>"
// gives 1 3 2), and a record list that keeps its file's order must not.
// A leaf without a node of its own keeps its place after the one before it.
void InDocumentOrder(std::vector<TLeaf>& Leaves, xmlNodePtr Root) {
    std::unordered_map<const void*, size_t> position;
    size_t next = 0;
    for (xmlNodePtr n = Root; n;) {
        ++WalkSteps;
        // An element's attributes are read before its text.
        for (xmlAttrPtr a = n->properties; a; a = a->next) position[a] = next++;
        position[n] = next++;
        xmlNodePtr child = n->children;
        while (child && child->type != XML_ELEMENT_NODE) child = child->next;
        if (child) {
            n = child;
            continue;
        }
        // The next element after n, climbing back up to Root.
        for (;;) {
            if (n == Root) {
                n = nullptr;
                break;
            }
            xmlNodePtr sibling = n->next;
            while (sibling && sibling->type != XML_ELEMENT_NODE) sibling = sibling->next;
            if (sibling) {
                n = sibling;
                break;
            }
            n = n->parent;
        }
    }
    std::vector<std::pair<size_t, size_t>> order(Leaves.size());
    size_t last = 0;
    for (size_t i = 0; i < Leaves.size(); ++i) {
        if (const auto it = position.find(Leaves[i].Node); it != position.end()) last = it->second;
        order[i] = {last, i};
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TLeaf> sorted;
    sorted.reserve(Leaves.size());
    for (const auto& [at, i] : order) sorted.push_back(std::move(Leaves[i]));
    Leaves = std::move(sorted);
}

void NodeToOptions(const std::string& Path, xmlNodePtr Node, TOptionsList* Opt, TStrings* NameSpace,
                   std::vector<TXMLRecord>* Records = nullptr, const TXMLLayout* Layout = nullptr) {
    if (Node == nullptr || Opt == nullptr) return;
    std::vector<TLeaf> leaves = TLeafWalker(Layout).Read(Node, Path);
    if (Layout) NumberSpellingsTogether(leaves, *Layout);
    if (Records) {
        // The records in the file's order; the options as the walk gives them.
        std::vector<TLeaf> ordered = leaves;
        InDocumentOrder(ordered, Node);
        TReadSink records{nullptr, nullptr, Records};
        SinkLeaves(ordered, Layout, records);
        TReadSink options{Opt, NameSpace, nullptr};
        SinkLeaves(leaves, Layout, options);
        return;
    }
    TReadSink sink{Opt, NameSpace, Records};
    SinkLeaves(leaves, Layout, sink);
}

// Why Name cannot be written as an element's name (Attribute: an
// attribute's), empty when it can. Its bytes must be UTF-8 characters XML
// allows (the parser's own check reads a byte that is no UTF-8 as a Latin-1
// letter, and the file would not read), and it must be an XML name; a
// prefixed name needs its prefix declared, which InScope (may be nil) says.
std::string NameFault(const std::string& Name, bool Attribute,
                      const std::function<bool(const std::string&)>& InScope = {}) {
    std::string bad;
    const std::string shown = XMLWritableText(Name, &bad);
    const char* what = Attribute ? "attribute" : "element";
    if (!bad.empty())
        return "the " + std::string(what) + " name \"" + shown + "\" holds " + bad +
               ", which no XML name may hold";
    if ((Attribute ? xmlValidateQName(X(Name), 0) : xmlValidateName(X(Name), 0)) != 0)
        return "\"" + Name + "\" is no XML " + what + " name";
    const size_t colon = Name.find(':');
    if (colon != std::string::npos && InScope) {
        const std::string prefix = Name.substr(0, colon);
        if (prefix != "xml" && !InScope(prefix))
            return "the prefix \"" + prefix + "\" of \"" + Name +
                   "\" is declared nowhere above it, so no reader could tell its namespace";
    }
    return std::string();
}

// Declares (when not empty) is a prefix the element Path names is about to
// declare itself ("<m:Extra xmlns:m=...>"): it is in scope there.
void FindNode(xmlDocPtr Doc, const std::string& Path, bool Create, xmlNodePtr& Node,
              const std::string& Declares = std::string()) {
    Node = Doc ? xmlDocGetRootElement(Doc) : nullptr;
    if (Node == nullptr) return;
    size_t start = 0;
    while (start <= Path.size()) {
        size_t end = Path.find('/', start);
        if (end == std::string::npos) end = Path.size();
        const std::string seg = Path.substr(start, end - start);
        start = end + 1;
        if (seg.empty()) continue;
        if (xmlAttrPtr a = FindAttribute(Node, seg)) {
            Node = reinterpret_cast<xmlNodePtr>(a);
            return;  // the rest of the path is not used
        }
        // "Name" is the first element of that name; "Name[k]" the k-th of
        // that name in any letter case, as a PAD reading numbers an element
        // written in several (each record keeps its own spelling).
        const TLineSeg line = ParseLineSeg(seg);
        const std::string& name = line.Name;
        const size_t index = line.Index == 0 ? 1 : line.Index;
        size_t found = 0;
        xmlNodePtr match = nullptr;
        for (xmlNodePtr c = Node->children; c && found < index; c = c->next)
            if (c->type == XML_ELEMENT_NODE &&
                (line.Index == 0 ? QName(c->name, c->ns) == name
                                 : SameText(QName(c->name, c->ns), name))) {
                match = c;
                ++found;
            }
        if (found == index) {
            Node = match;
            continue;
        }
        if (!Create) {
            Node = nullptr;
            return;
        }
        const xmlNodePtr parent = Node;
        const bool lastSeg = Path.find_first_not_of('/', start) == std::string::npos;
        const std::string why = NameFault(name, false, [&](const std::string& Prefix) {
            return (lastSeg && !Declares.empty() && Prefix == Declares) ||
                   xmlSearchNs(Doc, parent, X(Prefix)) != nullptr;
        });
        if (!why.empty()) throw Exception(why);
        for (; found < index; ++found) {
            xmlNodePtr n = xmlNewDocNode(Doc, nullptr, X(name), nullptr);
            AppendIndented(Node, n);
            match = n;
        }
        Node = match;
    }
}

// Namespace declarations are read as attributes named "xmlns" or
// "xmlns:prefix"; writing one back must make a declaration again, not an
// element of that name.
bool IsNamespaceDeclarationPath(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    const std::string last = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return last == "xmlns" || last.rfind("xmlns:", 0) == 0;
}

bool SetNamespaceDeclaration(xmlDocPtr Doc, const std::string& Path, const std::string& Value) {
    if (!IsNamespaceDeclarationPath(Path)) return false;
    const size_t slash = Path.find_last_of('/');
    const std::string last = slash == std::string::npos ? Path : Path.substr(slash + 1);
    const std::string prefix = last == "xmlns" ? std::string() : last.substr(6);
    xmlNodePtr owner = nullptr;
    FindNode(Doc, slash == std::string::npos ? std::string() : Path.substr(0, slash), true, owner,
             prefix);
    if (owner == nullptr || owner->type != XML_ELEMENT_NODE) return false;
    for (xmlNsPtr ns = owner->nsDef; ns; ns = ns->next) {
        if (S(ns->prefix) == prefix) {
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = xmlStrdup(X(Value));
            return true;
        }
    }
    return xmlNewNs(owner, X(Value), prefix.empty() ? nullptr : X(prefix)) != nullptr;
}

// Whether text that breaks UTF-8 is UTF-8 text with broken bytes in it (a
// value cut inside a character, a stray byte among characters) rather than
// text of the ANSI code page: it holds a character of several bytes, or
// breaks only at its end, inside a character begun there.
bool IsBrokenUtf8(const std::string& Value, size_t At) {
    const auto length = [](unsigned char Lead) -> size_t {
        return (Lead >> 5) == 6 ? 2 : (Lead >> 4) == 14 ? 3 : 4;
    };
    for (size_t i = 0; i < Value.size(); ++i) {
        const TUtf8Char c = Utf8CharAt(Value, i);
        if (c.Form == TUtf8Form::Valid && c.Length > 1) return true;
    }
    // A sequence begun and cut off by the end of the text.
    const auto lead = static_cast<unsigned char>(Value[At]);
    // A lone last byte may as well be a character of the code page.
    if (lead < 0xC2 || lead > 0xF4 || At + length(lead) <= Value.size() || At + 1 == Value.size())
        return false;
    for (size_t k = At + 1; k < Value.size(); ++k)
        if ((static_cast<unsigned char>(Value[k]) & 0xC0) != 0x80) return false;
    return true;
}

// A value as a document holds it: UTF-8, without CR (a reader sees LF
// only). Text in the ANSI code page (old profiles) is converted; in UTF-8
// text the bytes that break it are dropped, not the whole value re-read in
// another code page. Characters XML cannot carry are dropped (see
// XMLWritableText).
std::string DocumentText(const std::string& Value, std::string* Dropped = nullptr) {
    const size_t broken = FirstBrokenUtf8(Value);
    std::string utf8 = broken == std::string::npos || IsBrokenUtf8(Value, broken)
                           ? Value
                           : WideStringToUTF8(UTF8ToWideString(Value));
    std::string noCr;
    noCr.reserve(utf8.size());
    for (char c : utf8)
        if (c != '\r') noCr += c;
    return XMLWritableText(noCr, Dropped);
}

// The element path above the last segment of Path ("" for the root) and
// that segment.
std::pair<std::string, std::string> SplitLast(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos) return {std::string(), Path};
    return {Path.substr(0, slash), Path.substr(slash + 1)};
}

// XML itself and XML Schema's instance namespace define attributes only
// (xml:lang, xsi:noNamespaceSchemaLocation): a name there is never an element.
bool IsAttributeOnlyNamespace(const xmlNs* Ns) {
    return Ns && (xmlStrEqual(Ns->href, XML_XML_NAMESPACE) ||
                  xmlStrEqual(Ns->href, BAD_CAST "http://www.w3.org/2001/XMLSchema-instance"));
}

// Sets the attribute the last segment of Path names on the element the
// rest names (created when missing), in the namespace of its prefix when
// one is declared there.
void SetAttribute(xmlDocPtr Doc, const std::string& Path, const std::string& Value,
                  std::string* Dropped) {
    if (SetNamespaceDeclaration(Doc, Path, Value)) return;
    const auto [ownerPath, name] = SplitLast(Path);
    if (const std::string why = NameFault(name, true); !why.empty()) throw Exception(why);
    xmlNodePtr owner = nullptr;
    FindNode(Doc, ownerPath, true, owner);
    if (owner == nullptr || owner->type != XML_ELEMENT_NODE)
        throw Exception("No XML element for " + Path);
    const size_t colon = name.find(':');
    xmlNsPtr ns =
        colon == std::string::npos ? nullptr : xmlSearchNs(Doc, owner, X(name.substr(0, colon)));
    if (colon != std::string::npos && ns == nullptr)
        throw Exception(NameFault(name, true, [](const std::string&) { return false; }));
    const std::string text = DocumentText(Value, Dropped);
    if (ns)
        xmlSetNsProp(owner, ns, X(name.substr(colon + 1)), X(text));
    else
        xmlSetProp(owner, X(name), X(text));
}

// Whether Path, written as an element, would be a name of a namespace that
// has attributes only.
bool NamesAttributeOnly(xmlDocPtr Doc, const std::string& Path) {
    const auto [ownerPath, name] = SplitLast(Path);
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    xmlNodePtr owner = nullptr;
    FindNode(Doc, ownerPath, false, owner);
    // Undeclared yet anywhere on the way: only the xml prefix is bound.
    if (owner == nullptr) owner = xmlDocGetRootElement(Doc);
    return owner && owner->type == XML_ELEMENT_NODE &&
           IsAttributeOnlyNamespace(xmlSearchNs(Doc, owner, X(name.substr(0, colon))));
}

void SetValue(xmlDocPtr Doc, const std::string& Path, const std::string& Value,
              std::string* Dropped = nullptr) {
    if (SetNamespaceDeclaration(Doc, Path, Value)) return;
    if (NamesAttributeOnly(Doc, Path)) {
        SetAttribute(Doc, Path, Value, Dropped);
        return;
    }
    xmlNodePtr node = nullptr;
    FindNode(Doc, Path, true, node);
    if (node == nullptr) throw Exception("No XML node for " + Path);
    SetNodeText(node, DocumentText(Value, Dropped));
}

TXMLError ReadDocument(const std::string& Data, TOptionsList* Opt, TStrings* NameSpace, bool Quiet,
                       TXMLReadDetails* Details) {
    std::string error;
    try {
        DocPtr doc = ParseMemory(Data, true, error);
        if (doc) {
            const xmlNodePtr root = xmlDocGetRootElement(doc.get());
            if (Details) {
                Details->RootName = QName(root->name, root->ns);
                Details->Records.clear();
            }
            const std::shared_ptr<const TXMLLayout> layout = LayoutOf(doc.get());
            NodeToOptions("", root, Opt, NameSpace,
                          Details && Details->WantRecords ? &Details->Records : nullptr,
                          layout.get());
            return XML_NOERROR;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (Details) Details->Error = error;
    if (!Quiet && ErrorDialog()) ErrorDialog()(error);
    return XML_PARSEERROR;
}

// ------------------------------------------------------------ faithful update
// UpdateXML edits the file's own text: only the bytes of a changed value (and
// of elements it adds) differ, whatever tool wrote the file. The text is
// scanned into the spans below, each bound to the parsed document's node so
// that it knows the value a reader takes from it.

// An element or attribute of the text, or an element the update adds.
struct TSpan {
    std::string Name;  // as the file spells it, in the file's encoding
    std::string Key;   // the name in UTF-8, as the reader names it
    bool IsAttr = false;
    bool Created = false;  // added by the update: no bytes of its own
    TSpan* Parent = nullptr;
    // Element: [TagStart, TagEnd) the start tag, [ContentStart, ContentEnd)
    // the content, End just after the end tag (or the empty-element tag).
    size_t TagStart = 0, TagEnd = 0, ContentStart = 0, ContentEnd = 0, End = 0;
    bool SelfClosing = false;
    // Attribute: the value between its quotes.
    size_t ValueStart = 0, ValueEnd = 0;
    char Quote = '"';
    std::string Value;          // as a reader reads it (CR LF line breaks)
    xmlNodePtr Node = nullptr;  // the parsed node it stands for
    std::string RecordKey;      // the reader's key of its value, when it has one
    bool Changed = false;       // Value replaces the original content
    bool Dirty = false;         // this span or one inside it changed
    std::vector<std::unique_ptr<TSpan>> Attrs, Children;
    // The children by name in lower case, in order, once a line has looked
    // for one: each line then costs the children it names, not all of them.
    std::unordered_map<std::string, std::vector<TSpan*>> ByName;
    bool Indexed = false;
    // Replaced with its parent's new text: no longer in the document. It is
    // kept (in the root's Retired) while an index of values may still point
    // at it, and a line that names it is addressed in the document instead.
    bool Gone = false;
    std::vector<std::unique_ptr<TSpan>> Retired;  // the root's only
};

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Finds the elements and attributes of a well-formed document's text (the
// parser has accepted it already, so the scan need not diagnose anything).
class TSpanScanner {
public:
    explicit TSpanScanner(const std::string& Text) : T(Text) {}

    std::unique_ptr<TSpan> Scan() {
        std::unique_ptr<TSpan> root;
        std::vector<TSpan*> open;
        for (;;) {
            P = T.find('<', P);
            if (P == std::string::npos) break;
            if (Starts("<?")) {
                if (!SkipPast("?>")) return nullptr;
            } else if (Starts("<!--")) {
                if (!SkipPast("-->")) return nullptr;
            } else if (Starts("<![CDATA[")) {
                if (!SkipPast("]]>")) return nullptr;
            } else if (Starts("<!")) {
                SkipDeclaration();
            } else if (Starts("</")) {
                if (open.empty()) return nullptr;
                open.back()->ContentEnd = P;
                if (!SkipPast(">")) return nullptr;
                open.back()->End = P;
                open.pop_back();
            } else {
                auto e = std::make_unique<TSpan>();
                TSpan* raw = e.get();
                if (!StartTag(*raw)) return nullptr;
                if (open.empty()) {
                    if (root) return nullptr;
                    root = std::move(e);
                } else {
                    raw->Parent = open.back();
                    open.back()->Children.push_back(std::move(e));
                }
                raw->ContentStart = raw->TagEnd;
                if (raw->SelfClosing)
                    raw->ContentEnd = raw->End = raw->TagEnd;
                else
                    open.push_back(raw);
            }
        }
        return open.empty() ? std::move(root) : nullptr;
    }

private:
    bool Starts(const char* s) const { return T.compare(P, std::strlen(s), s) == 0; }
    bool SkipPast(const char* s) {
        const size_t at = T.find(s, P + 1);
        if (at == std::string::npos) return false;
        P = at + std::strlen(s);
        return true;
    }
    // A document type declaration, its internal subset included.
    void SkipDeclaration() {
        int depth = 0;
        char quote = 0;
        for (P += 2; P < T.size(); ++P) {
            const char c = T[P];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                ++P;
                return;
            }
        }
    }
    void SkipBlanks() {
        while (P < T.size() && IsXmlBlank(T[P])) ++P;
    }
    std::string NameHere() {
        const size_t b = P;
        while (P < T.size() && !IsXmlBlank(T[P]) && T[P] != '/' && T[P] != '>' && T[P] != '=') ++P;
        return T.substr(b, P - b);
    }
    bool StartTag(TSpan& e) {
        e.TagStart = P++;
        e.Name = NameHere();
        for (;;) {
            SkipBlanks();
            if (P >= T.size()) return false;
            if (Starts("/>")) {
                e.SelfClosing = true;
                e.TagEnd = P += 2;
                return true;
            }
            if (T[P] == '>') {
                e.TagEnd = ++P;
                return true;
            }
            auto a = std::make_unique<TSpan>();
            a->IsAttr = true;
            a->Parent = &e;
            a->Name = NameHere();
            SkipBlanks();
            if (P >= T.size() || T[P] != '=') return false;
            ++P;
            SkipBlanks();
            if (P >= T.size() || (T[P] != '"' && T[P] != '\'')) return false;
            a->Quote = T[P];
            a->ValueStart = P + 1;
            a->ValueEnd = T.find(a->Quote, a->ValueStart);
            if (a->ValueEnd == std::string::npos || a->Name.empty()) return false;
            P = a->ValueEnd + 1;
            e.Attrs.push_back(std::move(a));
        }
    }

    const std::string& T;
    size_t P = 0;
};

// A name of the text in UTF-8: the file's names are in its own encoding.
class TNameDecoder {
public:
    explicit TNameDecoder(const std::string& Encoding) {
        if (!Encoding.empty() && !SameText(Encoding, "UTF-8") && !SameText(Encoding, "UTF8"))
            FConv = iconv_open("UTF-8", Encoding.c_str());
    }
    ~TNameDecoder() {
        if (FConv != reinterpret_cast<iconv_t>(-1)) iconv_close(FConv);
    }
    TNameDecoder(const TNameDecoder&) = delete;
    TNameDecoder& operator=(const TNameDecoder&) = delete;
    std::string operator()(const std::string& Name) const {
        bool ascii = true;
        for (char c : Name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii || FConv == reinterpret_cast<iconv_t>(-1)) return Name;
        std::string in = Name, out(Name.size() * 4 + 4, '\0');
        char* ip = in.data();
        char* op = out.data();
        size_t inLeft = in.size(), outLeft = out.size();
        iconv(FConv, nullptr, nullptr, nullptr, nullptr);
        if (iconv(FConv, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1)) return Name;
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t FConv = reinterpret_cast<iconv_t>(-1);
};

// Gives each span the value the reader takes from its node; false when the
// text and the parsed document do not match.
bool BindSpan(TSpan& Span, xmlNodePtr Node, const TNameDecoder& Decode) {
    if (Node == nullptr) return false;
    Span.Node = Node;
    Span.Key = QName(Node->name, Node->ns);
    if (Span.Key != Decode(Span.Name)) return false;
    // The parser keeps the text's order of attributes and of namespace
    // declarations, so each is first matched with the next one of the
    // parsed element: binding an element costs its attributes, not their
    // square. A search over all of them is only the fallback.
    xmlAttrPtr nextAttr = Node->properties;
    xmlNsPtr nextNs = Node->nsDef;
    for (auto& a : Span.Attrs) {
        ++WalkSteps;
        bool found = false;
        a->Key = Decode(a->Name);
        if (a->Key == "xmlns" || a->Key.rfind("xmlns:", 0) == 0) {
            const std::string prefix = a->Key == "xmlns" ? std::string() : a->Key.substr(6);
            xmlNsPtr match = nextNs && S(nextNs->prefix) == prefix ? nextNs : nullptr;
            for (xmlNsPtr ns = Node->nsDef; ns && !match; ns = ns->next) {
                ++WalkSteps;
                if (S(ns->prefix) == prefix) match = ns;
            }
            if (match) {
                a->Value = NormalizeUtf8(S(match->href));
                nextNs = match->next;
                found = true;
            }
        } else {
            xmlAttrPtr p = nextAttr && QName(nextAttr->name, nextAttr->ns) == a->Key
                               ? nextAttr
                               : FindAttribute(Node, a->Key);
            if (p) {
                a->Node = reinterpret_cast<xmlNodePtr>(p);
                nextAttr = p->next;
                found = true;
            }
        }
        if (!found) return false;
    }
    size_t child = 0;
    for (xmlNodePtr c = Node->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (child >= Span.Children.size() || !BindSpan(*Span.Children[child], c, Decode))
            return false;
        ++child;
    }
    return child == Span.Children.size();
}

// Gives each span the value the reader takes from its node, and its key.
void AssignValues(TSpan& Span, const std::map<xmlNodePtr, const TLeaf*>& Leaves,
                  std::vector<TSpan*>& Valued) {
    if (const auto it = Leaves.find(Span.Node); Span.Node && it != Leaves.end()) {
        Span.Value = it->second->Value;
        Span.RecordKey = it->second->Key;
        Valued.push_back(&Span);
    }
    for (auto& a : Span.Attrs) AssignValues(*a, Leaves, Valued);
    for (auto& c : Span.Children) AssignValues(*c, Leaves, Valued);
}

// The children of Parent named Name in any letter case: the reader's lines
// do not tell case apart, so the last of them that holds a value is the one
// it reads.
void MatchingChildren(TSpan* Parent, const std::string& Name, std::vector<TSpan*>& Out) {
    if (!Parent->Indexed) {
        for (auto& c : Parent->Children) {
            ++WalkSteps;
            Parent->ByName[LowerCase(c->Key)].push_back(c.get());
        }
        Parent->Indexed = true;
    }
    const auto it = Parent->ByName.find(LowerCase(Name));
    if (it == Parent->ByName.end()) return;
    WalkSteps += it->second.size();
    Out.insert(Out.end(), it->second.begin(), it->second.end());
}

std::vector<std::string> PathSegments(const std::string& Path) {
    std::vector<std::string> segs;
    size_t start = 0;
    while (start <= Path.size()) {
        size_t end = Path.find('/', start);
        if (end == std::string::npos) end = Path.size();
        if (end > start) segs.push_back(Path.substr(start, end - start));
        start = end + 1;
    }
    return segs;
}

// The span a line addresses: of every node the path names, in the order a
// reader visits them (attributes before child elements), the last that holds
// a value, so that reading a file and writing its values back changes
// nothing; else the last such node; else new elements under the last node
// of the longest existing part of the path.
// What decides whether a line names an attribute the document lacks: the
// layout's word on its element, else whether that element holds a value in
// the lines of the update or in the document. The same rule as a document
// written from lines, so an update and a fresh write make one structure.
struct TAttributeRule {
    const TXMLLayout* Layout = nullptr;
    const std::set<std::string>* ValuePaths = nullptr;  // the lines with a value
};

TSpan* AddressSpan(TSpan* Root, const std::vector<std::string>& Segs, const TAttributeRule& Rule);

// The spans that hold a value by their key: the last of each key, and those
// of a key in any letter case in document order. Built once for an update,
// so that a line costs the spans of its key, not a pass over the document.
struct TValueIndex {
    std::unordered_map<std::string, TSpan*> Exact;
    std::unordered_map<std::string, std::vector<TSpan*>> Folded;
    explicit TValueIndex(const std::vector<TSpan*>& Valued) {
        for (TSpan* v : Valued) {
            ++WalkSteps;
            Exact[v->RecordKey] = v;
            Folded[LowerCase(v->RecordKey)].push_back(v);
        }
    }
};

// In a document with a layout: the value whose key the path names, spelled
// exactly; else in any letter case, the last that holds a value; else the
// path is addressed as in any document.
TSpan* AddressValue(TSpan* Root, const TValueIndex& Valued, const std::string& Path,
                    const TAttributeRule& Rule) {
    if (const auto it = Valued.Exact.find(Path); it != Valued.Exact.end() && !it->second->Gone)
        return it->second;
    if (const auto it = Valued.Folded.find(LowerCase(Path)); it != Valued.Folded.end())
        for (auto v = it->second.rbegin(); v != it->second.rend(); ++v) {
            ++WalkSteps;
            if (!(*v)->Gone && !(*v)->Value.empty()) return *v;
        }
    return AddressSpan(Root, PathSegments(Path), Rule);
}

// Whether the element Span, at the first Depth segments of Segs, holds a
// value: what a line names below it is one of its attributes, as the
// document writer makes it, never an element inside the value's text.
bool HoldsValue(const TSpan* Span, const std::vector<std::string>& Segs, size_t Depth,
                const TAttributeRule& Rule) {
    if (Span->Parent == nullptr) return false;  // the root holds no value
    std::string path;
    for (size_t i = 0; i < Depth; ++i) path += (i ? "/" : "") + Segs[i];
    if (Rule.Layout && Rule.Layout->Kind) {
        const TXMLElementKind kind = Rule.Layout->Kind(path);
        if (kind != TXMLElementKind::Unknown) return kind == TXMLElementKind::Value;
    }
    if (Rule.ValuePaths && Rule.ValuePaths->count(path)) return true;
    return !Span->Value.empty() && Span->Children.empty();
}

// Whether Prefix is declared on Span's element or above it in the file
// (an element the update adds declares nothing).
bool PrefixInScope(const TSpan* Span, const std::string& Prefix) {
    while (Span && (Span->Created || Span->Node == nullptr)) Span = Span->Parent;
    return Span && xmlSearchNs(Span->Node->doc, Span->Node, X(Prefix)) != nullptr;
}

// Adds what Segs names from Segs[From] on below Parent, where a document
// written from the lines would have it: "Name[k]" makes the k-th element
// Name (Have of them there already), the last segment below an element that
// holds a value an attribute. Raises Exception, saying why, for a name that
// cannot be written.
TSpan* AddSpans(TSpan* Parent, const std::vector<std::string>& Segs, size_t From, size_t Have,
                const TAttributeRule& Rule) {
    for (size_t k = From; k < Segs.size(); ++k) {
        const TLineSeg seg = ParseLineSeg(Segs[k]);
        if (k + 1 == Segs.size() && HoldsValue(Parent, Segs, k, Rule)) {
            // A prefixed name would need its namespace bound here: such a
            // line is refused rather than written unbound.
            if (xmlValidateNCName(X(Segs[k]), 0) != 0 || !NameFault(Segs[k], true).empty())
                throw Exception(Segs[k].find(':') != std::string::npos
                                    ? "the attribute \"" + Segs[k] +
                                          "\" would need a namespace declared on its element"
                                    : NameFault(Segs[k], true));
            auto made = std::make_unique<TSpan>();
            made->Name = made->Key = Segs[k];
            made->IsAttr = made->Created = true;
            made->Parent = Parent;
            Parent->Attrs.push_back(std::move(made));
            return Parent->Attrs.back().get();
        }
        const std::string why = NameFault(seg.Name, false, [&](const std::string& Prefix) {
            return PrefixInScope(Parent, Prefix);
        });
        if (!why.empty()) throw Exception(why);
        const size_t count = std::max<size_t>(seg.Index, 1);
        for (size_t n = k == From ? Have : 0; n < count; ++n) {
            auto made = std::make_unique<TSpan>();
            made->Name = made->Key = seg.Name;
            made->Created = true;
            made->Parent = Parent;
            if (Parent->Indexed) Parent->ByName[LowerCase(seg.Name)].push_back(made.get());
            Parent->Children.push_back(std::move(made));
        }
        Parent = Parent->Children.back().get();
    }
    return Parent;
}

// The element path of Span as the file spells it (the root's children on).
std::string SpanPath(const TSpan* Span) {
    std::string path;
    for (; Span && Span->Parent; Span = Span->Parent) {
        ++WalkSteps;
        path = Span->Key + (path.empty() ? "" : "/") + path;
    }
    return path;
}

// The span Segs names; what the document lacks is added (see AddSpans).
// "Name[k]" is the k-th element of that name (see NumberAlike) below the
// elements the path has named so far, as a reader numbers records.
TSpan* AddressSpan(TSpan* Root, const std::vector<std::string>& Segs, const TAttributeRule& Rule) {
    std::vector<TSpan*> level{Root};
    for (size_t i = 0; i < Segs.size(); ++i) {
        const bool last = i + 1 == Segs.size();
        const TLineSeg seg = ParseLineSeg(Segs[i]);
        std::vector<TSpan*> next;
        if (seg.Index == 0) {
            for (TSpan* p : level) {
                if (last)
                    for (auto& a : p->Attrs)
                        if (a->Key == Segs[i]) next.push_back(a.get());
                const size_t from = next.size();
                MatchingChildren(p, Segs[i], next);
                // Elements this update made have no reading yet: "Name" is
                // the first of them, as in a document written from the lines.
                const auto first = std::find_if(next.begin() + std::ptrdiff_t(from), next.end(),
                                                [&](TSpan* c) { return c->Key == Segs[i]; });
                if (first != next.end() && (*first)->Created) {
                    TSpan* only = *first;
                    next.resize(from);
                    next.push_back(only);
                }
            }
        } else {
            std::vector<TSpan*> named, same;
            for (TSpan* p : level) MatchingChildren(p, seg.Name, named);
            // The reading of a document with a layout numbers an element
            // written in several letter cases as one; otherwise only the
            // elements spelled alike are one element's records.
            if (Rule.Layout) {
                std::vector<bool> exact;
                for (TSpan* c : named) {
                    const std::string path = SpanPath(c);
                    exact.push_back(!Rule.Layout->Spelling || Rule.Layout->Spelling(path) == path);
                }
                const std::vector<size_t> numbers = NumberAlike(exact);
                same.resize(named.size());
                for (size_t k = 0; k < named.size(); ++k) same[numbers[k] - 1] = named[k];
            } else {
                for (TSpan* c : named)
                    if (c->Key == seg.Name) same.push_back(c);
            }
            if (same.size() >= seg.Index) {
                next.push_back(same[seg.Index - 1]);
            } else if (!same.empty()) {
                // The missing records follow the last one there is.
                return AddSpans(same.back()->Parent, Segs, i, same.size(), Rule);
            }
        }
        if (next.empty()) {
            // Below the last of the elements, the last spelled exactly as
            // the line spells it if there is one (as a value is addressed).
            TSpan* parent = level.back();
            if (i > 0)
                for (auto it = level.rbegin(); it != level.rend(); ++it)
                    if ((*it)->Key == ParseLineSeg(Segs[i - 1]).Name) {
                        parent = *it;
                        break;
                    }
            return AddSpans(parent, Segs, i, 0, Rule);
        }
        level = std::move(next);
    }
    for (auto it = level.rbegin(); it != level.rend(); ++it)
        if (!(*it)->Value.empty()) return *it;
    return level.back();
}

void MarkGone(TSpan* Span) {
    Span->Gone = true;
    for (auto& a : Span->Attrs) MarkGone(a.get());
    for (auto& c : Span->Children) MarkGone(c.get());
}

void MarkDirty(TSpan* Span) {
    for (; Span && !Span->Dirty; Span = Span->Parent) Span->Dirty = true;
}

// Applies one line; false when the value the file holds is the same.
bool SetSpanValue(TSpan* Root, const TValueIndex* Valued, const TAttributeRule& Rule,
                  const std::string& Path, const std::string& Value) {
    TSpan* target = Valued ? AddressValue(Root, *Valued, Path, Rule)
                           : AddressSpan(Root, PathSegments(Path), Rule);
    const bool created = target->Created && !target->Dirty;
    if (target == Root) throw Exception("A line without a path would replace the document");
    if (!created && target->Value == Value) return false;
    const std::string trimmed = Trim(Value);
    if (!created && target->Value == trimmed) return false;
    // The lines are UTF-8: what XML cannot carry, or bytes that are no
    // UTF-8, fail the line instead of being left out or read as another
    // code page (the file would then say something the line did not).
    // A line break is one, however the line writes it.
    std::string lf, dropped;
    for (size_t i = 0; i < trimmed.size(); ++i)
        if (trimmed[i] != '\r')
            lf += trimmed[i];
        else if (i + 1 >= trimmed.size() || trimmed[i + 1] != '\n')
            lf += '\n';
    const std::string text = XMLWritableText(lf, &dropped);
    if (!dropped.empty())
        throw Exception("the value holds " + dropped + ", which an XML file cannot carry");
    // Stored as a reader will read it back.
    target->Value = NormalizeUtf8(text);
    target->Changed = true;
    if (!target->IsAttr) {  // the text replaces the content
        for (auto& c : target->Children) {
            MarkGone(c.get());
            Root->Retired.push_back(std::move(c));
        }
        target->Children.clear();
        target->ByName.clear();
    }
    MarkDirty(target);
    return true;
}

// How the update writes into the file: its line break, its indentation step
// and, for a file not in UTF-8, a converter into its encoding.
class TSpanWriter {
public:
    TSpanWriter(const std::string& Text, const std::string& Encoding) : T(Text) {
        NL = T.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        if (!Encoding.empty() && !SameText(Encoding, "UTF-8") && !SameText(Encoding, "UTF8")) {
            FConv = iconv_open(Encoding.c_str(), "UTF-8");
            // An encoding without a converter here still takes references.
            FRefsOnly = FConv == reinterpret_cast<iconv_t>(-1);
        }
    }
    ~TSpanWriter() {
        if (FConv != reinterpret_cast<iconv_t>(-1)) iconv_close(FConv);
    }
    TSpanWriter(const TSpanWriter&) = delete;
    TSpanWriter& operator=(const TSpanWriter&) = delete;

    std::string Write(TSpan& Root) {
        Unit = UnitOf(Root);
        std::string out;
        out.reserve(T.size() + 256);
        out.append(T, 0, Root.TagStart);
        Element(Root, out);
        out.append(T, Root.End, std::string::npos);
        return out;
    }

private:
    // The indentation of an element of the text: the blanks before it on its
    // own line; else one step more than its parent's.
    std::string IndentOf(const TSpan& e) const {
        if (e.Parent == nullptr) return std::string();
        if (!e.Created) {
            size_t k = e.TagStart;
            while (k > 0 && (T[k - 1] == ' ' || T[k - 1] == '\t')) --k;
            if (k > 0 && T[k - 1] == '\n') return T.substr(k, e.TagStart - k);
        }
        return IndentOf(*e.Parent) + Unit;
    }
    // The document's indentation step: that of the root's first child.
    std::string UnitOf(const TSpan& Root) const {
        if (!Root.Children.empty() && !Root.Children[0]->Created) {
            const TSpan& c = *Root.Children[0];
            size_t k = c.TagStart;
            while (k > 0 && (T[k - 1] == ' ' || T[k - 1] == '\t')) --k;
            if (k > 0 && T[k - 1] == '\n' && k < c.TagStart) return T.substr(k, c.TagStart - k);
        }
        return "  ";
    }

    // UTF-8 text in the document's encoding; a character the encoding lacks
    // becomes a character reference.
    std::string Encode(const std::string& Utf8) {
        if (FConv == reinterpret_cast<iconv_t>(-1) && !FRefsOnly) return Utf8;
        std::string out;
        for (size_t i = 0; i < Utf8.size();) {
            const auto lead = static_cast<unsigned char>(Utf8[i]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            std::string ch = Utf8.substr(i, n);
            i += n;
            if (n == 1) {
                out += ch;
                continue;
            }
            char buf[16];
            char* in = ch.data();
            char* o = buf;
            size_t inLeft = ch.size(), outLeft = sizeof buf;
            if (!FRefsOnly) iconv(FConv, nullptr, nullptr, nullptr, nullptr);
            if (!FRefsOnly && iconv(FConv, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) &&
                inLeft == 0)
                out.append(buf, static_cast<size_t>(o - buf));
            else
                out += "&#" + std::to_string(CodePoint(ch)) + ";";
        }
        return out;
    }
    static uint32_t CodePoint(const std::string& ch) {
        const auto b = [&](size_t i) {
            return static_cast<uint32_t>(static_cast<unsigned char>(ch[i]));
        };
        if (ch.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        if (ch.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }

    // Element text: markup characters escaped, line breaks as the file writes them.
    std::string TextOf(const std::string& Value) {
        const TMarkupEscape table[] = {
            {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', ""}, {'\n', NL.c_str()}};
        return Encode(EscapeMarkup(Value, table));
    }
    // An attribute value: a reader would turn literal line breaks and tabs
    // into blanks, so they are written as references.
    std::string AttrOf(const std::string& Value, char Quote) {
        const TMarkupEscape table[] = {{'&', "&amp;"}, {'<', "&lt;"},
                                       {'\r', ""},     {'\n', "&#10;"},
                                       {'\t', "&#9;"}, {Quote, Quote == '"' ? "&quot;" : "&apos;"}};
        return Encode(EscapeMarkup(Value, table));
    }

    // An element the update made, laid out like the new documents.
    void Fresh(const TSpan& e, const std::string& Indent, std::string& out) {
        const std::string name = Encode(e.Name);
        out += "<" + name;
        MadeAttributes(e, out);
        if (e.Value.empty() && e.Children.empty()) {
            out += "/>";
            return;
        }
        out += ">" + TextOf(e.Value);
        if (!e.Children.empty()) {
            for (const auto& c : e.Children) {
                out += NL + Indent + Unit;
                Fresh(*c, Indent + Unit, out);
            }
            out += NL + Indent;
        }
        out += "</" + name + ">";
    }

    // The attributes the update added, after those of the text.
    void MadeAttributes(const TSpan& e, std::string& out) {
        for (const auto& a : e.Attrs)
            if (a->Created) out += " " + Encode(a->Name) + "=\"" + AttrOf(a->Value, '"') + "\"";
    }

    void StartTag(const TSpan& e, bool Opens, std::string& out) {
        size_t pos = e.TagStart;
        for (const auto& a : e.Attrs) {
            if (!a->Changed || a->Created) continue;
            out.append(T, pos, a->ValueStart - pos);
            out += AttrOf(a->Value, a->Quote);
            pos = a->ValueEnd;
        }
        // The tag's end: ">" or "/>", and the blanks before it.
        size_t close = e.TagEnd - (e.SelfClosing ? 2 : 1);
        while (close > pos && IsXmlBlank(T[close - 1])) --close;
        out.append(T, pos, close - pos);
        MadeAttributes(e, out);
        if (e.SelfClosing && Opens)
            out += '>';  // "<X a='1' />" opens as "<X a='1'>"
        else
            out.append(T, close, e.TagEnd - close);
    }

    // The original content with its changed parts, and the new children at
    // the end, each on a line of its own when the element is laid out so.
    void Content(const TSpan& e, std::string& out) {
        size_t pos = e.ContentStart;
        std::vector<const TSpan*> made;
        for (const auto& c : e.Children) {
            if (c->Created) {
                made.push_back(c.get());
                continue;
            }
            out.append(T, pos, c->TagStart - pos);
            Element(*c, out);
            pos = c->End;
        }
        const std::string tail = T.substr(pos, e.ContentEnd - pos);
        if (made.empty()) {
            out += tail;
            return;
        }
        const std::string indent = IndentOf(e);
        const bool blankTail =
            std::all_of(tail.begin(), tail.end(), [](char c) { return IsXmlBlank(c); });
        if (blankTail && tail.find('\n') != std::string::npos) {
            for (const TSpan* c : made) {
                out += NL + indent + Unit;
                Fresh(*c, indent + Unit, out);
            }
            out += tail;
        } else if (tail.empty() && e.ContentStart == e.ContentEnd) {
            for (const TSpan* c : made) {
                out += NL + indent + Unit;
                Fresh(*c, indent + Unit, out);
            }
            out += NL + indent;
        } else {
            out += tail;
            for (const TSpan* c : made) Fresh(*c, indent + Unit, out);
        }
    }

    void Element(const TSpan& e, std::string& out) {
        if (!e.Dirty) {
            out.append(T, e.TagStart, e.End - e.TagStart);
            return;
        }
        const bool opens = !e.SelfClosing || (e.Changed && !e.Value.empty()) || !e.Children.empty();
        StartTag(e, opens, out);
        if (!opens) return;
        if (e.Changed) {
            out += TextOf(e.Value);
            for (const auto& c : e.Children) Fresh(*c, IndentOf(e) + Unit, out);
        } else {
            Content(e, out);
        }
        if (e.SelfClosing)
            out += "</" + e.Name + ">";
        else
            out.append(T, e.ContentEnd, e.End - e.ContentEnd);
    }

    const std::string& T;
    std::string NL, Unit;
    iconv_t FConv = reinterpret_cast<iconv_t>(-1);
    bool FRefsOnly = false;
};

// Text converted between two encodings; false when it does not convert.
bool ConvertText(const std::string& In, const char* To, const char* From, std::string& Out) {
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    Out.assign(In.size() * 2 + 16, '\0');
    std::string in = In;
    char* ip = in.data();
    char* op = Out.data();
    size_t inLeft = in.size(), outLeft = Out.size();
    const bool ok =
        iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    Out.resize(Out.size() - outLeft);
    return ok;
}

// A UTF-16 document: its byte order and the byte-order mark it starts with.
struct TUtf16Form {
    const char* Code = nullptr;
    std::string Mark;
};

// The UTF-8 text of a UTF-16 document, without its mark; false for any
// other document or one that does not convert.
bool Utf16ToUtf8(const std::string& Data, TUtf16Form& Form, std::string& Text) {
    if (Data.size() < 4 || (Data[2] == '\0' && Data[3] == '\0')) return false;  // UTF-32
    const char* code = nullptr;
    size_t mark = 0;
    if (Data[0] == '\xFF' && Data[1] == '\xFE')
        code = "UTF-16LE", mark = 2;
    else if (Data[0] == '\xFE' && Data[1] == '\xFF')
        code = "UTF-16BE", mark = 2;
    else if (Data[0] == '<' && Data[1] == '\0')
        code = "UTF-16LE";
    else if (Data[0] == '\0' && Data[1] == '<')
        code = "UTF-16BE";
    if (!code || !ConvertText(Data.substr(mark), "UTF-8", code, Text)) return false;
    Form.Code = code;
    Form.Mark = Data.substr(0, mark);
    return true;
}

// The document in the text, bound to its spans; nil when they do not match.
// Valued receives the spans that hold a value, in the reader's order.
std::unique_ptr<TSpan> ScanDocument(const std::string& Text, xmlDocPtr Doc,
                                    const std::string& Encoding, const TXMLLayout* Layout,
                                    std::vector<TSpan*>& Valued) {
    std::unique_ptr<TSpan> root = TSpanScanner(Text).Scan();
    const TNameDecoder decode(Encoding);
    if (!root || !BindSpan(*root, xmlDocGetRootElement(Doc), decode)) return nullptr;
    std::vector<TLeaf> leaves = TLeafWalker(Layout).Read(xmlDocGetRootElement(Doc));
    if (Layout) NumberSpellingsTogether(leaves, *Layout);
    std::map<xmlNodePtr, const TLeaf*> byNode;
    for (const TLeaf& l : leaves)
        if (l.Node) byNode[l.Node] = &l;
    AssignValues(*root, byNode, Valued);
    return root;
}

}  // namespace

void RegisterXMLLayout(const std::string& RootName, const TXMLLayout& Layout) {
    auto layout = std::make_shared<const TXMLLayout>(Layout);
    std::lock_guard<std::mutex> g(LayoutLock);
    for (auto& [name, known] : Layouts())
        if (SameText(name, RootName)) {
            known = std::move(layout);
            return;
        }
    Layouts().emplace_back(RootName, std::move(layout));
}

size_t XMLWalkSteps() {
    return WalkSteps;
}

void ResetXMLWalkSteps() {
    WalkSteps = 0;
}

void CountXMLWalkSteps(size_t Steps) {
    WalkSteps += Steps;
}

void SetXMLErrorDialog(TXMLErrorDialogProc Proc) {
    ErrorDialog() = std::move(Proc);
}

void SetXMLReadLimits(size_t MaxBytes, size_t MaxElements) {
    SizeLimit.store(MaxBytes ? MaxBytes : DefaultXMLSizeLimit);
    ElementLimit.store(MaxElements ? MaxElements : DefaultXMLElementLimit);
}

size_t XMLSizeLimit() {
    return SizeLimit.load();
}

size_t XMLElementLimit() {
    return ElementLimit.load();
}

TUtf8Char Utf8CharAt(std::string_view Text, size_t At) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned char lead = b(At);
    TUtf8Char c;
    c.CodePoint = lead;
    if (lead < 0x80) {
        c.Form = TUtf8Form::Valid;
        return c;
    }
    // The shape first: C0-F7 lead two to four bytes, whatever they spell.
    const size_t n = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (n == 0 || At + n > Text.size()) return c;
    uint32_t cp = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(At + k) & 0xC0) != 0x80) return c;
        cp = (cp << 6) | (b(At + k) & 0x3F);
    }
    static constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    c.Length = n;
    c.CodePoint = cp;
    c.Form = cp < shortest[n]               ? TUtf8Form::Overlong
             : cp >= 0xD800 && cp <= 0xDFFF ? TUtf8Form::Surrogate
             : cp > 0x10FFFF                ? TUtf8Form::BeyondRange
                                            : TUtf8Form::Valid;
    return c;
}

std::string XMLWritableText(const std::string& Utf8, std::string* Dropped) {
    std::string out;
    out.reserve(Utf8.size());
    const auto name = [&](const std::string& What) {
        if (Dropped) *Dropped += (Dropped->empty() ? "" : ", ") + What;
    };
    const auto noUtf8 = [](const TUtf8Char& c) {
        return c.Form == TUtf8Form::Broken || c.Form == TUtf8Form::Overlong;
    };
    for (size_t i = 0; i < Utf8.size();) {
        TUtf8Char c = Utf8CharAt(Utf8, i);
        if (noUtf8(c)) {
            // A run of bytes that are no UTF-8 (an overlong form spells a
            // character no reader may take) is named as those bytes.
            std::string bytes;
            do {
                for (size_t k = 0; k < c.Length; ++k) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(Utf8[i + k]));
                    bytes += (bytes.empty() ? "" : " ") + std::string(hex);
                }
                i += c.Length;
                if (i < Utf8.size()) c = Utf8CharAt(Utf8, i);
            } while (i < Utf8.size() && noUtf8(c));
            name("the bytes " + bytes + " (no UTF-8)");
            continue;
        }
        const uint32_t cp = c.CodePoint;
        // A valid character is no surrogate and not past U+10FFFF already.
        const bool allowed =
            c.Form == TUtf8Form::Valid &&
            (cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF));
        if (allowed) {
            out.append(Utf8, i, c.Length);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", cp);
            name(buf);
        }
        i += c.Length;
    }
    return out;
}

std::string XMLUnwritableChars(const std::string& Value) {
    std::string dropped;
    DocumentText(Value, &dropped);
    return dropped;
}

std::u16string NormalizeLineBreaks(const std::u16string& S) {
    std::u16string r;
    r.reserve(S.size());
    for (char16_t c : S) {
        if (c == u'\r') continue;
        if (c == u'\n') r += u'\r';
        r += c;
    }
    return r;
}

TXMLError XMLFileToOptions(const std::string& FName, TOptionsList* Opt, TStrings* NameSpace,
                           bool Quiet) {
    return XMLFileToOptions(FName, Opt, NameSpace, Quiet, nullptr);
}

TXMLError XMLFileToOptions(const std::string& FName, TOptionsList* Opt, TStrings* NameSpace,
                           bool Quiet, TXMLReadDetails* Details) {
    if (Opt == nullptr) return XML_NOTINSTALLED;
    std::string data;
    try {
        // A file past the limit is refused before it is read into memory.
        std::error_code ec;
        const auto size = std::filesystem::file_size(FName, ec);
        if (!ec && size > SizeLimit.load()) throw Exception(SizeLimitText(size));
        data = LoadFileToString(FName);
    } catch (const Exception& e) {
        if (Details) Details->Error = e.Message();
        if (!Quiet && ErrorDialog()) ErrorDialog()(e.Message());
        return XML_PARSEERROR;
    }
    return ReadDocument(data, Opt, NameSpace, Quiet, Details);
}

TXMLError XMLStreamToOptions(TStream* Stream, TOptionsList* Opt, TStrings* NameSpace, bool Quiet) {
    if (Opt == nullptr || Stream == nullptr) return XML_NOTINSTALLED;
    std::string data;
    try {
        data = Stream->ReadRest();
    } catch (const Exception& e) {
        if (!Quiet && ErrorDialog()) ErrorDialog()(e.Message());
        return XML_PARSEERROR;
    }
    return ReadDocument(data, Opt, NameSpace, Quiet, nullptr);
}

TXMLError OptionsToXMLFile(TOptionsList* Opt, const std::string& FName,
                           const std::string& RootName) {
    DocPtr doc;
    try {
        doc = NewDocument(RootName);
    } catch (const Exception&) {
        return XML_PARSEERROR;
    }
    if (!doc) return XML_NOTINSTALLED;
    try {
        std::set<std::string> valuePaths;
        for (int i = 0; Opt && i < Opt->Count(); ++i)
            if (!IsBlankView(Opt->GetValueByIndex(i))) valuePaths.insert(Opt->Names(i));
        // The root's namespace declarations first: a name's prefix is
        // looked up where it is written, whatever the order of the lines
        // (one of a deeper element would create that element early).
        std::vector<int> order;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; Opt && i < Opt->Count(); ++i)
                if (IsXMLRootNamespaceLine(Opt->Names(i)) == (pass == 0)) order.push_back(i);
        for (int i : order) {
            // A line without a name would address the root and overwrite the
            // whole document with its text.
            const std::string name = Opt->Names(i);
            if (name.empty()) continue;
            if (IsXMLAttributeLine(RootName, name, valuePaths))
                SetAttribute(doc.get(), name, Opt->GetValueByIndex(i), nullptr);
            else
                SetValue(doc.get(), name, Opt->GetValueByIndex(i));
        }
    } catch (const Exception&) {
        return XML_PARSEERROR;
    }
    try {
        SaveFileAtomically(FName, Serialize(doc.get()));
    } catch (const Exception&) {
        return XML_FILENOTFOUND;
    }
    return XML_NOERROR;
}

TXMLError UpdateXML(TOptionsList* Opt, const std::string& FName, const std::string& RootName,
                    std::string* Error) {
    const auto refuse = [&](TXMLError Code, const std::string& Why) {
        if (Error) *Error = Why;
        return Code;
    };
    std::string data;
    const bool existed = FileExists(FName);
    if (existed) {
        try {
            std::error_code ec;
            const auto size = std::filesystem::file_size(FName, ec);
            if (!ec && size > SizeLimit.load()) return refuse(XML_PARSEERROR, SizeLimitText(size));
            data = LoadFileToString(FName);
        } catch (const Exception& e) {
            return refuse(XML_FILENOTFOUND, e.Message());
        }
        // An existing file is the user's, whatever it holds: an empty one is
        // no document to add to, and is not replaced by one.
        if (IsBlankDocument(data)) return refuse(XML_PARSEERROR, EmptyDocumentText);
    }
    std::string text = data;
    DocPtr doc;
    std::string error;
    // A UTF-16 file is edited as UTF-8 text and written back in UTF-16.
    TUtf16Form utf16;
    try {
        if (!existed) {
            doc = NewDocument(RootName);
            if (!doc) return refuse(XML_NOTINSTALLED, "The XML document could not be created");
            text = Serialize(doc.get());
        } else {
            const bool ascii = AsciiCompatible(text);
            if (!ascii && Utf16ToUtf8(data, utf16, text))
                doc = ParseMemory(text, true, error, "UTF-8");
            else
                doc = ParseMemory(text, true, error);
            // The user's file is never replaced by one that lost its content.
            if (!doc) return refuse(XML_PARSEERROR, error);
            const xmlNodePtr root = xmlDocGetRootElement(doc.get());
            const std::string rootName = QName(root->name, root->ns);
            if (!SameText(rootName, RootName))
                return refuse(XML_PARSEERROR, "The document's root element is <" + rootName +
                                                  ">, not <" + RootName + ">");
            if (!ascii && !utf16.Code) {
                // Other encodings whose markup is not ASCII are rewritten in UTF-8.
                text = Serialize(doc.get());
                doc = ParseMemory(text, true, error);
                if (!doc) return refuse(XML_PARSEERROR, error);
            }
        }
    } catch (const Exception& e) {
        return refuse(XML_PARSEERROR, e.Message());
    }
    const std::string encoding = utf16.Code      ? std::string("UTF-8")
                                 : doc->encoding ? S(doc->encoding)
                                                 : std::string();
    const std::shared_ptr<const TXMLLayout> layout = LayoutOf(doc.get());
    std::vector<TSpan*> valued;
    std::unique_ptr<TSpan> root = ScanDocument(text, doc.get(), encoding, layout.get(), valued);
    if (!root) return refuse(XML_PARSEERROR, "The document's text could not be followed");
    // Only a changed value makes a write: an untouched file keeps every byte.
    const TValueIndex index(valued);
    std::set<std::string> valuePaths;
    for (int i = 0; Opt && i < Opt->Count(); ++i)
        if (!IsBlankView(Opt->GetValueByIndex(i))) valuePaths.insert(Opt->Names(i));
    const TAttributeRule rule{layout.get(), &valuePaths};
    bool changed = false;
    // A line that cannot be written fails the update, which then writes
    // nothing: an update that said it succeeded would hold every line.
    std::string unwritten;
    for (int i = 0; Opt && i < Opt->Count(); ++i) {
        if (Opt->Names(i).empty()) continue;  // it would replace the whole document with its text
        try {
            changed = SetSpanValue(root.get(), layout ? &index : nullptr, rule, Opt->Names(i),
                                   Opt->GetValueByIndex(i)) ||
                      changed;
        } catch (const Exception& e) {
            unwritten += (unwritten.empty() ? "" : "; ") + XMLWritableText(Opt->Names(i)) + ": " +
                         e.Message();
        }
    }
    if (!unwritten.empty())
        return refuse(
            XML_PARSEERROR,
            "The document was left as it was: these lines cannot be written in it: " + unwritten);
    if (!changed && existed) return XML_NOERROR;
    try {
        TSpanWriter writer(text, encoding);
        std::string written = writer.Write(*root);
        // What is written must read again: a name the file's encoding
        // cannot spell would otherwise break the user's document.
        if (!ParseMemory(written, true, error, utf16.Code ? "UTF-8" : nullptr))
            return refuse(XML_PARSEERROR,
                          "The updated document would not be well-formed: " + error);
        if (utf16.Code) {
            std::string wide;
            if (!ConvertText(written, utf16.Code, "UTF-8", wide))
                return refuse(XML_PARSEERROR, "The updated document could not be written in " +
                                                  std::string(utf16.Code));
            written = utf16.Mark + wide;
        }
        SaveFileAtomically(FName, written);
    } catch (const Exception& e) {
        return refuse(XML_FILENOTFOUND, e.Message());
    }
    return XML_NOERROR;
}

// ------------------------------------------------------------ documents and nodes

struct TXMLAccess {
    static xmlNodePtr Node(const TXMLNode& N) { return static_cast<xmlNodePtr>(N.FNode); }
    static TXMLNode Make(xmlNodePtr P) {
        TXMLNode n;
        n.FNode = P;
        return n;
    }
    static xmlDocPtr Doc(const TXMLDocument& D) { return static_cast<xmlDocPtr>(D.FDoc); }
    static std::unique_ptr<TXMLDocument> Wrap(DocPtr Doc) {
        if (!Doc) return nullptr;
        std::unique_ptr<TXMLDocument> d(new TXMLDocument());
        d->FDoc = Doc.release();
        return d;
    }
};

bool TXMLNode::IsAttribute() const {
    return FNode && TXMLAccess::Node(*this)->type == XML_ATTRIBUTE_NODE;
}

std::string TXMLNode::Name() const {
    if (!FNode) return std::string();
    xmlNodePtr n = TXMLAccess::Node(*this);
    return QName(n->name, n->ns);
}

std::string TXMLNode::Text() const {
    if (!FNode) return std::string();
    xmlChar* t = xmlNodeGetContent(TXMLAccess::Node(*this));
    std::string out = S(t);
    xmlFree(t);
    return out;
}

TXMLNode TXMLNode::Parent() const {
    xmlNodePtr n = FNode ? TXMLAccess::Node(*this)->parent : nullptr;
    return TXMLAccess::Make(n && n->type != XML_DOCUMENT_NODE ? n : nullptr);
}

TXMLDocument::~TXMLDocument() {
    xmlFreeDoc(static_cast<xmlDocPtr>(FDoc));
}

std::unique_ptr<TXMLDocument> TXMLDocument::Parse(const std::string& Data, std::string* Error) {
    std::string error;
    DocPtr doc = ParseMemory(Data, true, error);
    if (!doc && Error) *Error = error;
    return TXMLAccess::Wrap(std::move(doc));
}

std::unique_ptr<TXMLDocument> TXMLDocument::Create(const std::string& RootName) {
    return TXMLAccess::Wrap(NewDocument(RootName));
}

TXMLNode TXMLDocument::Root() const {
    return TXMLAccess::Make(xmlDocGetRootElement(TXMLAccess::Doc(*this)));
}

std::string TXMLDocument::SaveToString() const {
    return Serialize(TXMLAccess::Doc(*this));
}

void SetXMLValueByPath(TXMLDocument& Doc, const std::string& Path, const std::string& Value,
                       std::string* Dropped) {
    SetValue(TXMLAccess::Doc(Doc), Path, Value, Dropped);
}

bool IsXMLRootNamespaceLine(const std::string& Path) {
    return Path.find('/') == std::string::npos && IsNamespaceDeclarationPath(Path);
}

void SetXMLAttributeByPath(TXMLDocument& Doc, const std::string& Path, const std::string& Value,
                           std::string* Dropped) {
    SetAttribute(TXMLAccess::Doc(Doc), Path, Value, Dropped);
}

bool IsXMLAttributeLine(const std::string& RootName, const std::string& Path,
                        const std::set<std::string>& ValuePaths) {
    const std::string parent = SplitLast(Path).first;
    // The root holds no value; what is below it stays an element.
    if (parent.empty()) return false;
    std::shared_ptr<const TXMLLayout> layout;
    {
        std::lock_guard<std::mutex> g(LayoutLock);
        for (const auto& [rootName, l] : Layouts())
            if (SameText(rootName, RootName)) layout = l;
    }
    if (layout && layout->Kind) {
        const TXMLElementKind kind = layout->Kind(parent);
        if (kind != TXMLElementKind::Unknown) return kind == TXMLElementKind::Value;
    }
    // Without the layout's word an element with a value is a value: the
    // reader reads one with text beside its elements as a value too.
    return ValuePaths.count(parent) > 0;
}

void FindXMLNodeByPath(TXMLDocument& Doc, const std::string& Path, bool Create, TXMLNode& Node) {
    xmlNodePtr n = nullptr;
    FindNode(TXMLAccess::Doc(Doc), Path, Create, n);
    Node = TXMLAccess::Make(n);
}

void XMLNodeToOptions(const std::string& Path, const TXMLNode& Node, TOptionsList* Opt,
                      TStrings* NameSpace) {
    NodeToOptions(Path, TXMLAccess::Node(Node), Opt, NameSpace);
}

std::string EscapeHTML(const std::string& Text) {
    static constexpr TMarkupEscape table[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
    return EscapeMarkup(Text, table);
}
