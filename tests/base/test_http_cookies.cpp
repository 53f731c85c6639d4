#include <gtest/gtest.h>

#include "base/unitCookiesManager.h"
#include "platform/rtl/Classes.h"

namespace {

std::string CookieLine(TCookiesManager& jar, const std::string& url) {
    TStringList h;
    h.Add("X-Other: 1");
    jar.AddCookieHeader(url, h);
    return h.Count() > 1 ? h.Get(1) : "";
}

void Take(TCookiesManager& jar, const std::string& url, std::initializer_list<std::string> lines) {
    TStringList h;
    h.Add("HTTP/1.1 200 OK");
    for (const auto& l : lines) h.Add(l);
    jar.ProcessResponseHeaders(url, h);
}

}  // namespace

TEST(Cookies, DomainAndPathMatchByTheRFCRules) {
    struct D {
        const char *host, *domain;
        bool match;
    } domains[] = {
        {"a.example.com", ".example.com", true},
        {"example.com", ".example.com", true},
        {"A.Example.COM", ".example.com", true},
        {"badexample.com", ".example.com", false},
        {"example.com", "example.com", true},
        {"a.example.com", "example.com", false},
        {"1.2.3.4", ".3.4", false},
        {"", ".example.com", false},
        {"example.com", "", false},
        {"example.com", ".", false},
    };
    for (const auto& d : domains)
        EXPECT_EQ(CookieDomainMatch(d.host, d.domain), d.match) << d.host << " / " << d.domain;
    struct P {
        const char *path, *cookie;
        bool match;
    } paths[] = {
        {"/app/page", "/app", true},
        {"/application", "/app", false},
        {"/app/", "/app/", true},
        {"/app", "/app/", false},
        {"/", "/", true},
        {"/x", "", false},
        {"/APP", "/app", false},
    };
    for (const auto& p : paths)
        EXPECT_EQ(CookiePathMatch(p.path, p.cookie), p.match) << p.path << " / " << p.cookie;
}

TEST(Cookies, JarKeepsCookiesPerSiteAndPath) {
    TCookiesManager jar;
    Take(jar, "http://a.example.com/shop/cart.html",
         {"Set-Cookie: host=1", "set-cookie: wide=2; Domain=.example.com; Path=/",
          "Set-Cookie: evil=3; domain=other.org", "Set-Cookie: sib=4; domain=b.example.com",
          "Set-Cookie: gone=EXPIRED", "Set-Cookie: =noname"});
    EXPECT_EQ(CookieLine(jar, "http://a.example.com/shop/x"), "Cookie: host=1; wide=2");
    EXPECT_EQ(CookieLine(jar, "http://b.example.com/shop/x"), "Cookie: wide=2");
    EXPECT_EQ(CookieLine(jar, "http://a.example.com/other"),
              "Cookie: wide=2");  // host=1 lives under /shop
    EXPECT_EQ(CookieLine(jar, "http://other.org/"), "");
    EXPECT_EQ(CookieLine(jar, "http://notexample.com/"), "");
    // items are named by their position when added
    ASSERT_EQ(jar.SessionCookies()->Count(), 2);
    EXPECT_EQ(jar.SessionCookies()->GetItem(1)->Name, "1");
    EXPECT_EQ(jar.SessionCookies()->GetItem(1)->Children->GetString("Domain"), ".example.com");

    // same name, path and domain (any case): the value is replaced
    Take(jar, "http://a.example.com/shop/", {"Set-Cookie: HOST=9"});
    EXPECT_EQ(CookieLine(jar, "http://a.example.com/shop/x"), "Cookie: host=9; wide=2");

    // an existing Cookie line is replaced, not repeated
    TStringList h;
    h.Add("Cookie: stale=1");
    jar.AddCookieHeader("http://b.example.com/", h);
    ASSERT_EQ(h.Count(), 1);
    EXPECT_EQ(h.Get(0), "Cookie: wide=2");
}

TEST(Cookies, ExpiryMovesAndRemovesCookies) {
    TCookiesManager jar;
    Take(jar, "http://h/", {"Set-Cookie: s=session; path=/"});
    Take(jar, "http://h/", {"Set-Cookie: s=kept; path=/; expires=Fri, 31 Dec 2100 23:59:59 GMT"});
    EXPECT_EQ(jar.SessionCookies()->Count(), 0);
    ASSERT_EQ(jar.PersistentCookies()->Count(), 1);
    EXPECT_EQ(CookieLine(jar, "http://h/"), "Cookie: s=kept");
    Take(jar, "http://h/", {"Set-Cookie: old=x; path=/; expires=Thu, 01 Jan 1998 00:00:00 GMT"});
    EXPECT_EQ(jar.PersistentCookies()->Count(), 2);
    EXPECT_EQ(CookieLine(jar, "http://h/"), "Cookie: s=kept");
    EXPECT_EQ(jar.PersistentCookies()->Count(), 1);  // the expired one was dropped on the way
    jar.Clear();
    EXPECT_EQ(CookieLine(jar, "http://h/"), "");
}
