#pragma once
// PAD XML documents to and from options lists: an element's text is stored
// under its element path below the root ("Program_Info/Program_Name"), an
// attribute under its element's path, "/" and its name. Documents are parsed
// as untrusted input: no DTD loading, no external entities, no network.

#include <functional>
#include <string>

#include <libxml/tree.h>

#include "platform/rtl/Classes.h"

class TOptionsList;

enum TXMLError {
    XML_NOERROR = 0,
    XML_NOTINSTALLED = 1,  // the document object could not be created
    XML_FILENOTFOUND = 2,  // the file could not be read or written
    XML_PARSEERROR = 3,    // the document could not be read or filled
};

// NameSpace (may be nil) receives the name of every value stored, in
// document order. Opt is never cleared. Without Quiet a reading failure is
// shown through the error dialog hook below.
TXMLError XMLFileToOptions(const std::string& FName, TOptionsList* Opt, TStrings* NameSpace,
                           bool Quiet = false);
// The same from Stream's position; the encoding is detected from the data.
TXMLError XMLStreamToOptions(TStream* Stream, TOptionsList* Opt, TStrings* NameSpace, bool Quiet);
// A new indented UTF-8 document with the root RootName.
TXMLError OptionsToXMLFile(TOptionsList* Opt, const std::string& FName,
                           const std::string& RootName);
// Sets the lines' values in FName, keeping the rest of the document and its
// formatting (new elements go at the end of their parent, indented), or
// creates it with the root RootName. A file that exists but does not parse
// is left untouched and XML_PARSEERROR returned.
TXMLError UpdateXML(TOptionsList* Opt, const std::string& FName, const std::string& RootName);

// Sets the text of the node at Path (created when missing) to the UTF-8 Value.
// Raises Exception when a segment is not a valid element name.
void SetXMLValueByPath(xmlDocPtr Doc, const std::string& Path, const std::string& Value);
// Walks Path from the document element; an attribute named like a segment
// ends the walk there (Node is then the attribute, cast). Node is nil when a
// segment is missing and Create is false.
void FindXMLNodeByPath(xmlDocPtr Doc, const std::string& Path, bool Create, xmlNodePtr& Node);
void XMLNodeToOptions(const std::string& Path, xmlNodePtr Node, TOptionsList* Opt,
                      TStrings* NameSpace);
// Every CR removed, every LF turned into CR LF.
std::u16string NormalizeLineBreaks(const std::u16string& S);

// The desktop program installs its error dialog (one "Close" button) here;
// without one, reading failures are only returned.
using TXMLErrorDialogProc = std::function<void(const std::string& Message)>;
void SetXMLErrorDialog(TXMLErrorDialogProc Proc);
