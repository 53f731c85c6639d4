#pragma once
// URL and date helpers of the socket library the HTTP client was written
// against.

#include <string>

struct TParsedURL {
    std::string Prot;        // lower-case scheme; "http" when the URL names none
    std::string User, Pass;  // percent-decoded
    std::string Host;        // without the brackets of an IPv6 literal
    std::string Port;        // "80", or "443" for https, when the URL names none
    bool PortGiven = false;  // the URL named a port
    std::string Path;        // begins with "/"
    std::string Para;        // the query, without "?"
};

// Splits a URL. The fragment ("#...") is dropped: it is never sent.
TParsedURL ParseURL(const std::string& url);

// The request URI of a parsed URL: Path, plus "?" + Para when Para is set.
std::string URLRequestURI(const TParsedURL& u);

// Parses an RFC 1123 / RFC 850 / asctime date-time ("Sun, 06 Nov 1994
// 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37
// 1994") into days since 1899-12-30 in UTC. Returns false when the text is
// not such a date.
bool DecodeRfcDateTime(const std::string& text, double& result);

// Current UTC time as days since 1899-12-30.
double NowUTC();
