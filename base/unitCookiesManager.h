#pragma once
// A cookie jar that HTTP clients can share: session cookies and persistent
// (expiring) cookies, each a data-list item named by its position when it
// was added, with the children "Name", "Path", "Domain", "Value" and, for
// persistent ones, "Expires" (DateTime, UTC). The jar lives in memory only.
//
// Domains and paths match by the rules of RFC 6265: a host-only cookie
// (stored Domain without a leading dot) matches only its own host; a cookie
// set with a Domain attribute (stored with a leading dot) matches that
// domain and its subdomains; a path matches itself and the paths below it.

#include <memory>
#include <string>

#include "base/unitDataList.h"

class TStrings;

class TCookiesManager {
public:
    TCookiesManager();
    ~TCookiesManager();
    TCookiesManager(const TCookiesManager&) = delete;
    TCookiesManager& operator=(const TCookiesManager&) = delete;

    // Takes the Set-Cookie lines of a response received from URL.
    void ProcessResponseHeaders(const std::string& URL, const TStrings& Headers);
    // Puts the cookies that URL may see into the request lines: the first
    // line holding "Cookie: " is replaced, else one line is added at the end.
    void AddCookieHeader(const std::string& URL, TStrings& Headers);
    void DeleteExpired();
    void Clear();

    // For inspection; use under no lock of your own while other threads work.
    TDataList* SessionCookies() { return FSessionCookies.get(); }
    TDataList* PersistentCookies() { return FPersistentCookies.get(); }

private:
    void DeleteExpiredLocked();
    // The jar's named lock, kept out of this header so that it can sit beside
    // the runtime's thread header, which has a lock class of the same name.
    struct TLock;
    std::unique_ptr<TLock> FLock;
    std::unique_ptr<TDataList> FSessionCookies;
    std::unique_ptr<TDataList> FPersistentCookies;
};

// RFC 6265 matching, exposed for tests and for the client.
bool CookieDomainMatch(const std::string& host, const std::string& storedDomain);
// The name and value of a Set-Cookie line's first "name=value" pair (both
// trimmed; a pair without "=" is all name).
void SplitSetCookiePair(const std::string& Line, std::string& Name, std::string& Value);
bool CookiePathMatch(const std::string& requestPath, const std::string& cookiePath);
