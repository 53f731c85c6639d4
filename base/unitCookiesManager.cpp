/*
 * Stores the cookies that HTTP responses set and adds the matching ones to later requests.
 * Set-Cookie lines are split into a TCookie, checked against the responding host and put in the
 * session list or, when they carry a readable expiry date, in the persistent list. Requests
 * collect from both lists through CookieDomainMatch and CookiePathMatch. FLock guards both lists:
 * ProcessResponseHeaders, AddCookieHeader, DeleteExpired and Clear take it, while
 * DeleteExpiredLocked expects its caller to hold it.
 */
#include "base/unitCookiesManager.h"

#include <arpa/inet.h>

#include <mutex>

#include "base/unitCriticalSection.h"
#include "platform/net/SynaUtil.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

struct TCookiesManager::TLock {
    ::TCriticalSection CS{"unitCookiesManager"};
};

namespace {

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() &&
           SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

bool IsIPAddress(const std::string& host) {
    // An in6_addr is large enough for an address of either family; the parsed bytes are dropped
    // and just the success of the parse counts.
    in6_addr a;
    return inet_pton(AF_INET, host.c_str(), &a) == 1 || inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// RFC 6265 5.1.4: the directory of the request path.
std::string DefaultPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return "/";
    // "/a/b" gives "/a", and "/a" gives "/" because its last slash is also its first character.
    size_t last = path.rfind('/');
    return last == 0 ? "/" : path.substr(0, last);
}

struct TCookie {
    std::string Name, Value, Path, Domain;
    bool HasExpiry = false;
    double Expires = 0;
};

// Identity is name, path and domain together, so the same name under another path is a second
// cookie. index is written just on a hit.
TDataListItem* FindSame(TDataList* list, const TCookie& c, int32_t* index) {
    for (int32_t i = 0; i < list->Count(); ++i) {
        TDataListItem* it = list->GetItem(i);
        TDataList* ch = it->Children.get();
        if (!ch) continue;
        if (SameText(ch->GetString("Name"), c.Name) && SameText(ch->GetString("Path"), c.Path) &&
            SameText(ch->GetString("Domain"), c.Domain)) {
            if (index) *index = i;
            return it;
        }
    }
    return nullptr;
}

void AddCookie(TDataList* list, const TCookie& c, bool persistent) {
    // The item name is the count at this moment and may repeat after a deletion: with 0, 1 and 2
    // stored and 0 deleted, the next one is "2" again. Look cookies up through FindSame, not by
    // item name.
    TDataListItem* it = list->Add(IntToStr(list->Count()));
    TDataList* ch = it->GetChildren();
    ch->SetString("Name", c.Name);
    ch->SetString("Path", c.Path);
    ch->SetString("Domain", c.Domain);
    ch->SetString("Value", c.Value);
    if (persistent) ch->FindOrAdd("Expires")->SetAsDateTime(c.Expires);
}

}  // namespace

bool CookieDomainMatch(const std::string& hostIn, const std::string& storedDomain) {
    if (hostIn.empty() || storedDomain.empty()) return false;
    std::string host = LowerCase(hostIn);
    if (storedDomain[0] != '.') return host == LowerCase(storedDomain);  // host-only cookie
    std::string domain = LowerCase(storedDomain.substr(1));
    if (domain.empty()) return false;
    if (host == domain) return true;
    return !IsIPAddress(host) && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool CookiePathMatch(const std::string& requestPath, const std::string& cookiePath) {
    if (cookiePath.empty() || requestPath.empty()) return false;
    if (requestPath == cookiePath) return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // Here requestPath is longer than cookiePath, so the index is in range. "/docs" covers
    // "/docs/a" but not "/docsold".
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

TCookiesManager::TCookiesManager()
    : FLock(std::make_unique<TLock>()),
      FSessionCookies(std::make_unique<TDataList>()),
      FPersistentCookies(std::make_unique<TDataList>()) {}

// Defaulted here because destroying FLock needs the complete TLock.
TCookiesManager::~TCookiesManager() = default;

void SplitSetCookiePair(const std::string& Line, std::string& Name, std::string& Value) {
    // A line without a colon is taken whole, since npos + 1 is 0.
    const std::string rest = Line.substr(Line.find(':') + 1);
    const std::string pair = Trim(rest.substr(0, rest.find(';')));
    // The split is at the first "=", so "a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = pair.find('=');
    Name = Trim(pair.substr(0, eq));
    Value = eq == std::string::npos ? std::string() : Trim(pair.substr(eq + 1));
}

void TCookiesManager::ProcessResponseHeaders(const std::string& URL, const TStrings& Headers) {
    std::lock_guard<::TCriticalSection> g(FLock->CS);
    TParsedURL u = ParseURL(URL);
    std::string host = LowerCase(u.Host);
    for (int i = 0; i < Headers.Count(); ++i) {
        const std::string& line = Headers.Get(i);
        if (!StartsWithNoCase(line, "set-cookie:")) continue;
        std::string rest = line.substr(line.find(':') + 1);
        size_t semi = rest.find(';');
        TCookie c;
        SplitSetCookiePair(line, c.Name, c.Value);
        std::string domainAttr, pathAttr;
        while (semi != std::string::npos) {
            size_t next = rest.find(';', semi + 1);
            std::string attr = Trim(rest.substr(
                semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
            semi = next;
            size_t aeq = attr.find('=');
            std::string aname = LowerCase(Trim(attr.substr(0, aeq)));
            if (aname.empty()) break;
            std::string aval =
                aeq == std::string::npos ? std::string() : Trim(attr.substr(aeq + 1));
            if (aname == "expires") {
                // A date that cannot be decoded leaves HasExpiry false, which makes this a session
                // cookie.
                c.HasExpiry = DecodeRfcDateTime(aval, c.Expires);
            } else if (aname == "path") {
                pathAttr = aval;
            } else if (aname == "domain") {
                domainAttr = aval;
            }
        }
        if (c.Name.empty() || c.Value == "EXPIRED") continue;
        // A server may set cookies for its own domain and the domains above it,
        // never for a sibling or an unrelated site.
        if (!domainAttr.empty()) {
            while (!domainAttr.empty() && domainAttr[0] == '.') domainAttr.erase(0, 1);
            domainAttr = LowerCase(domainAttr);
            // With the dot added, the host passes when it equals the domain or lies below it:
            // "a.shop.test" may set "shop.test" but not "b.shop.test".
            if (domainAttr.empty() || !CookieDomainMatch(host, "." + domainAttr)) continue;
            c.Domain = "." + domainAttr;
        } else {
            c.Domain = host;
        }
        if (c.Domain.empty()) continue;
        c.Path = !pathAttr.empty() && pathAttr[0] == '/' ? pathAttr : DefaultPath(u.Path);

        if (!c.HasExpiry) {
            if (TDataListItem* it = FindSame(FSessionCookies.get(), c, nullptr)) {
                it->Children->SetString("Value", c.Value);
            } else {
                AddCookie(FSessionCookies.get(), c, false);
            }
        } else {
            int32_t idx = -1;
            // The cookie has turned persistent, so its session copy goes; otherwise
            // AddCookieHeader would send both.
            if (FindSame(FSessionCookies.get(), c, &idx)) FSessionCookies->Delete(idx, false);
            // A date already in the past is stored too; the next DeleteExpiredLocked removes the
            // cookie, which is how a server deletes one.
            if (TDataListItem* it = FindSame(FPersistentCookies.get(), c, nullptr)) {
                it->Children->SetString("Value", c.Value);
                it->Children->FindOrAdd("Expires")->SetAsDateTime(c.Expires);
            } else {
                AddCookie(FPersistentCookies.get(), c, true);
            }
        }
    }
}

void TCookiesManager::DeleteExpiredLocked() {
    double now = NowUTC();
    // Backwards, because Delete moves the later items down by one and a forward loop would skip
    // the item after a deleted one.
    for (int32_t i = FPersistentCookies->Count() - 1; i >= 0; --i) {
        TDataList* ch = FPersistentCookies->GetItem(i)->Children.get();
        TDataListItem* e = ch ? ch->FindItem("Expires", false) : nullptr;
        if (e && e->GetAsFloat() < now) FPersistentCookies->Delete(i, false);
    }
}

void TCookiesManager::DeleteExpired() {
    std::lock_guard<::TCriticalSection> g(FLock->CS);
    DeleteExpiredLocked();
}

void TCookiesManager::AddCookieHeader(const std::string& URL, TStrings& Headers) {
    std::lock_guard<::TCriticalSection> g(FLock->CS);
    TParsedURL u = ParseURL(URL);
    std::string result;
    auto collect = [&](TDataList* list) {
        for (int32_t i = 0; i < list->Count(); ++i) {
            TDataList* ch = list->GetItem(i)->Children.get();
            if (!ch) continue;
            if (!CookieDomainMatch(u.Host, ch->GetString("Domain")) ||
                !CookiePathMatch(u.Path, ch->GetString("Path")))
                continue;
            if (!result.empty()) result += "; ";
            result += ch->GetString("Name") + "=" + ch->GetString("Value");
        }
    };
    collect(FSessionCookies.get());
    // Expired cookies are removed before the persistent list is read, so they are not sent.
    DeleteExpiredLocked();
    collect(FPersistentCookies.get());
    // With no match Headers stays untouched, an existing Cookie line included.
    if (result.empty()) return;
    for (int i = 0; i < Headers.Count(); ++i) {
        if (Headers.Get(i).find("Cookie: ") != std::string::npos) {
            Headers.Put(i, "Cookie: " + result);
            return;
        }
    }
    Headers.Add("Cookie: " + result);
}

void TCookiesManager::Clear() {
    std::lock_guard<::TCriticalSection> g(FLock->CS);
    // The list objects survive, so pointers from SessionCookies and PersistentCookies remain
    // valid.
    FSessionCookies->Clear();
    FPersistentCookies->Clear();
}
