// What a publisher must fix in a file the XML parser refused, in the
// publisher's words. The parser's messages ("Document is empty", "PCDATA
// invalid Char value 55296") name its own state, not the file's fault; the
// readers and UpdateXML show these texts instead wherever one applies.
#pragma once

#include <libxml/parser.h>

#include <string>

// The first error a parse met: after a fatal error libxml2 reads on and
// reports more, so its last error can lie lines past the fault.
struct TParseFault {
    std::string Message;  // the parser's words, trimmed
    int Line = 0;         // 0: unknown
    int Code = 0;         // xmlParserErrors
};

// Keeps the first error of the parses of Ctxt while it lives. The context
// must outlive it, and the parse runs on the thread that made it; it only
// adds a structured error handler, so the parse itself runs as before.
class TFirstParseError {
public:
    explicit TFirstParseError(xmlParserCtxtPtr Ctxt);
    ~TFirstParseError();
    TFirstParseError(const TFirstParseError&) = delete;
    TFirstParseError& operator=(const TFirstParseError&) = delete;
    const TParseFault& Fault() const { return FFault; }

    TParseFault FFault;  // filled by the handler

private:
    xmlParserCtxtPtr FCtxt;
    xmlStructuredErrorFunc FOld;
    TFirstParseError* FPrevious = nullptr;
};

// The text that says what to fix in Data, which the parser refused with
// Fault; empty when none of the faults this knows applies (the parser's
// words are shown then). AsWritten: Data is the file's own bytes (not text
// converted already), so its byte-order mark and declared encoding apply.
std::string PublisherRefusalText(const std::string& Data, const TParseFault& Fault,
                                 bool AsWritten = true);
// What to do with a file the parser refused for a fault none of the texts
// above names: where, the parser's own words quoted, and how to mend it.
std::string GeneralRefusalText(const TParseFault& Fault);
