#include "base/unitXMLOptions.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <mutex>

#include "base/unitOptionsList.h"
#include "base/unitStrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

TXMLErrorDialogProc& ErrorDialog() {
    static TXMLErrorDialogProc proc;
    return proc;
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
DocPtr ParseMemory(const std::string& Data, bool KeepBlanks, std::string& Error) {
    InitParser();
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        Error = "The XML parser could not be created";
        return nullptr;
    }
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (!KeepBlanks) options |= XML_PARSE_NOBLANKS;
    // No declared encoding: UTF-8, which is also the parser's default.
    DocPtr doc(xmlCtxtReadMemory(ctxt, Data.data(), static_cast<int>(Data.size()), nullptr, nullptr,
                                 options));
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        Error = e && e->message ? Trim(e->message) : "The document has no root element";
        if (e && e->line > 0) Error += " (line " + std::to_string(e->line) + ")";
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

// UTF-8 with CR removed and LF turned into CR LF.
std::string NormalizeUtf8(const std::string& s) {
    std::string r;
    r.reserve(s.size() + s.size() / 16);
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

bool IsBlank(const xmlChar* s) {
    if (s == nullptr) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

void Store(TOptionsList* Opt, TStrings* NameSpace, const std::string& Name,
           const std::string& Value) {
    Opt->SetItems(Name, NormalizeUtf8(Value));
    if (NameSpace) NameSpace->Add(Name);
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

xmlNodePtr FindChildElement(xmlNodePtr n, const std::string& name) {
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && QName(c->name, c->ns) == name) return c;
    return nullptr;
}

xmlAttrPtr FindAttribute(xmlNodePtr n, const std::string& name) {
    for (xmlAttrPtr a = n->properties; a; a = a->next)
        if (QName(a->name, a->ns) == name) return a;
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

TXMLError ReadDocument(const std::string& Data, TOptionsList* Opt, TStrings* NameSpace,
                       bool Quiet) {
    std::string error;
    try {
        DocPtr doc = ParseMemory(Data, true, error);
        if (doc) {
            XMLNodeToOptions("", xmlDocGetRootElement(doc.get()), Opt, NameSpace);
            return XML_NOERROR;
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!Quiet && ErrorDialog()) ErrorDialog()(error);
    return XML_PARSEERROR;
}

}  // namespace

void SetXMLErrorDialog(TXMLErrorDialogProc Proc) {
    ErrorDialog() = std::move(Proc);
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

void XMLNodeToOptions(const std::string& Path, xmlNodePtr Node, TOptionsList* Opt,
                      TStrings* NameSpace) {
    if (Node == nullptr || Opt == nullptr) return;
    const std::string prefix = Path.empty() ? std::string() : Path + "/";
    // Namespace declarations are attributes of the element as the document
    // spells it.
    for (xmlNsPtr ns = Node->nsDef; ns; ns = ns->next)
        Store(Opt, NameSpace,
              prefix + (ns->prefix ? "xmlns:" + S(ns->prefix) : std::string("xmlns")), S(ns->href));
    for (xmlAttrPtr a = Node->properties; a; a = a->next) {
        xmlChar* v = xmlNodeListGetString(Node->doc, a->children, 1);
        Store(Opt, NameSpace, prefix + QName(a->name, a->ns), S(v));
        xmlFree(v);
    }
    for (xmlNodePtr c = Node->children; c; c = c->next) {
        switch (c->type) {
            case XML_TEXT_NODE:
                // Blank text between elements is layout, not a value.
                if (!IsBlank(c->content)) Store(Opt, NameSpace, Path, S(c->content));
                break;
            case XML_ELEMENT_NODE:
                XMLNodeToOptions(prefix + QName(c->name, c->ns), c, Opt, NameSpace);
                break;
            default:
                // Comments, CDATA sections, processing instructions and entity
                // references hold no attributes or elements: nothing to store.
                break;
        }
    }
}

void FindXMLNodeByPath(xmlDocPtr Doc, const std::string& Path, bool Create, xmlNodePtr& Node) {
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
        if (xmlNodePtr c = FindChildElement(Node, seg)) {
            Node = c;
            continue;
        }
        if (!Create) {
            Node = nullptr;
            return;
        }
        if (xmlValidateName(X(seg), 0) != 0) throw Exception("Invalid XML element name: " + seg);
        xmlNodePtr n = xmlNewDocNode(Doc, nullptr, X(seg), nullptr);
        AppendIndented(Node, n);
        Node = n;
    }
}

// Namespace declarations are read as attributes named "xmlns" or
// "xmlns:prefix"; writing one back must make a declaration again, not an
// element of that name.
static bool SetNamespaceDeclaration(xmlDocPtr Doc, const std::string& Path,
                                    const std::string& Value) {
    const size_t slash = Path.find_last_of('/');
    const std::string last = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (last != "xmlns" && last.rfind("xmlns:", 0) != 0) return false;
    xmlNodePtr owner = nullptr;
    FindXMLNodeByPath(Doc, slash == std::string::npos ? std::string() : Path.substr(0, slash), true,
                      owner);
    if (owner == nullptr || owner->type != XML_ELEMENT_NODE) return false;
    const std::string prefix = last == "xmlns" ? std::string() : last.substr(6);
    for (xmlNsPtr ns = owner->nsDef; ns; ns = ns->next) {
        if (S(ns->prefix) == prefix) {
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = xmlStrdup(X(Value));
            return true;
        }
    }
    return xmlNewNs(owner, X(Value), prefix.empty() ? nullptr : X(prefix)) != nullptr;
}

void SetXMLValueByPath(xmlDocPtr Doc, const std::string& Path, const std::string& Value) {
    if (SetNamespaceDeclaration(Doc, Path, Value)) return;
    xmlNodePtr node = nullptr;
    FindXMLNodeByPath(Doc, Path, true, node);
    if (node == nullptr) throw Exception("No XML node for " + Path);
    // Through UTF-16 as the document holds it: bytes that are not UTF-8 are
    // taken as ANSI text. CR is left out: a reader sees LF only anyway.
    std::string utf8 = WideStringToUTF8(UTF8ToWideString(Value));
    std::string noCr;
    noCr.reserve(utf8.size());
    for (char c : utf8)
        if (c != '\r') noCr += c;
    SetNodeText(node, noCr);
}

TXMLError XMLFileToOptions(const std::string& FName, TOptionsList* Opt, TStrings* NameSpace,
                           bool Quiet) {
    if (Opt == nullptr) return XML_NOTINSTALLED;
    std::string data;
    try {
        data = LoadFileToString(FName);
    } catch (const Exception& e) {
        if (!Quiet && ErrorDialog()) ErrorDialog()(e.Message());
        return XML_PARSEERROR;
    }
    return ReadDocument(data, Opt, NameSpace, Quiet);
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
    return ReadDocument(data, Opt, NameSpace, Quiet);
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
        for (int i = 0; Opt && i < Opt->Count(); ++i) {
            // A line without a name would address the root and overwrite the
            // whole document with its text.
            if (!Opt->Names(i).empty())
                SetXMLValueByPath(doc.get(), Opt->Names(i), Opt->GetValueByIndex(i));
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

TXMLError UpdateXML(TOptionsList* Opt, const std::string& FName, const std::string& RootName) {
    DocPtr doc;
    std::string data;
    if (FileExists(FName)) {
        try {
            data = LoadFileToString(FName);
        } catch (const Exception&) {
            return XML_FILENOTFOUND;
        }
    }
    // An empty file holds nothing to keep: it is filled like a missing one.
    if (!Trim(data).empty()) {
        std::string error;
        doc = ParseMemory(data, true, error);
        // The user's file is never replaced by one that lost its content.
        if (!doc) return XML_PARSEERROR;
        xmlFree(const_cast<xmlChar*>(doc->encoding));
        doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    } else {
        try {
            doc = NewDocument(RootName);
        } catch (const Exception&) {
            return XML_PARSEERROR;
        }
        if (!doc) return XML_NOTINSTALLED;
    }
    for (int i = 0; Opt && i < Opt->Count(); ++i) {
        if (Opt->Names(i).empty()) continue;  // it would replace the whole document with its text
        try {
            SetXMLValueByPath(doc.get(), Opt->Names(i), Trim(Opt->GetValueByIndex(i)));
        } catch (const Exception&) {
            // A line that cannot be set is skipped.
        }
    }
    try {
        SaveFileAtomically(FName, Serialize(doc.get()));
    } catch (const Exception&) {
        return XML_FILENOTFOUND;
    }
    return XML_NOERROR;
}
