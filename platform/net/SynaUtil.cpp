/*
 * Cuts URLs into their parts, joins path and query again for a request, and turns date texts and
 * the system clock into day counts. ParseURL works on a copy that gets shorter with each part it
 * takes, so the order of its steps matters; URLRequestURI then needs only the parsed result. Dates
 * are doubles whose whole part counts days and whose fraction is the time of day. The functions
 * share no changing state and may be called in any order.
 */
#include "platform/net/SynaUtil.h"
#include "platform/rtl/SysUtils.h"

#include <sys/time.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' without two hex digits after it is copied as it stands, so malformed text passes through
// and never fails. "%41" becomes 4 * 16 + 1 = 65, the letter A. A '+' is not turned into a blank.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
            out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30

}  // namespace

TParsedURL ParseURL(const std::string& urlIn) {
    TParsedURL u;
    std::string url = urlIn;
    // trim blanks a user may have pasted around the address
    size_t b = url.find_first_not_of(" \t");
    size_t e = url.find_last_not_of(" \t");
    url = b == std::string::npos ? std::string() : url.substr(b, e - b + 1);

    // Goes first, so that a '/', '?' or '@' inside the fragment is not taken for a separator
    // below.
    size_t hash = url.find('#');
    if (hash != std::string::npos) url.erase(hash);

    u.Prot = "http";
    size_t sp = url.find("://");
    size_t firstSep = url.find_first_of("/?");
    if (sp != std::string::npos && (firstSep == std::string::npos || sp < firstSep)) {
        u.Prot = LowerCase(url.substr(0, sp));
        url.erase(0, sp + 3);
    }
    size_t pathStart = url.find_first_of("/?");
    std::string authority = pathStart == std::string::npos ? url : url.substr(0, pathStart);
    std::string rest = pathStart == std::string::npos ? std::string() : url.substr(pathStart);

    // The last '@' ends the credentials, so an unescaped one in a password stays part of it.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string cred = authority.substr(0, at);
        authority.erase(0, at + 1);
        size_t colon = cred.find(':');
        // Decoded only after the split at the colon, so "%3A" in a user name does not end it.
        // Without a colon the whole text is the user name.
        u.User = PercentDecode(cred.substr(0, colon));
        if (colon != std::string::npos) u.Pass = PercentDecode(cred.substr(colon + 1));
    }
    // The colons within brackets belong to the IPv6 address; only one right after ']' starts a
    // port.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            u.Host = authority.substr(1);
        } else {
            u.Host = authority.substr(1, close - 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':')
                u.Port = authority.substr(close + 2);
        }
    } else {
        size_t colon = authority.rfind(':');
        if (colon != std::string::npos) {
            u.Host = authority.substr(0, colon);
            u.Port = authority.substr(colon + 1);
        } else {
            u.Host = authority;
        }
    }
    // Must be noted before the default port is filled in, or it would be true for every URL.
    u.PortGiven = !u.Port.empty();
    if (u.Port.empty()) u.Port = u.Prot == "https" ? "443" : "80";

    size_t q = rest.find('?');
    if (q != std::string::npos) {
        u.Para = rest.substr(q + 1);
        rest.erase(q);
    }
    u.Path = rest.empty() ? "/" : rest;
    return u;
}

std::string URLRequestURI(const TParsedURL& u) {
    return u.Para.empty() ? u.Path : u.Path + "?" + u.Para;
}

// Sorts the tokens by their form: a colon marks the time, a month name the month, plain digits the
// day or the year. Other words, such as the weekday or "GMT", are skipped. The result is written
// only on success.
bool DecodeRfcDateTime(const std::string& text, double& result) {
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    // Tokenise on blanks, commas and dashes; the order of day, month and year
    // then tells the three forms apart.
    std::vector<std::string> tok;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            if (!cur.empty()) tok.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) tok.push_back(cur);
    int day = -1, month = -1, year = -1, hh = -1, mm = -1, ss = -1;
    for (const auto& t : tok) {
        std::string l = LowerCase(t);
        if (t.find(':') != std::string::npos) {
            if (std::sscanf(t.c_str(), "%d:%d:%d", &hh, &mm, &ss) < 2) return false;
            if (ss < 0) ss = 0;
            continue;
        }
        bool isMonth = false;
        for (int i = 0; i < 12; ++i)
            if (l.size() >= 3 && l.compare(0, 3, months[i]) == 0) {
                month = i + 1;
                isMonth = true;
            }
        if (isMonth) continue;
        if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            int v = std::atoi(t.c_str());
            // The first number of one or two digits is the day, the next one the year: "06-Nov-94"
            // gives 6 and 94. A further number makes the text invalid.
            if (day < 0 && t.size() <= 2) {
                day = v;
            } else if (year < 0) {
                year = v;
            } else {
                return false;
            }
        }
    }
    // Parts that were not found are still -1 and fail here. Second 60 is let through for a leap
    // second; timegm carries it into the next minute.
    if (day < 1 || day > 31 || month < 1 || year < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
        ss > 60)
        return false;
    // Two-digit years pivot at 70: 94 becomes 1994 and 24 becomes 2024.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // Reads the fields as UTC, where mktime would apply the local zone. 1994-11-06 08:49:37 gives
    // 784111777 seconds, which is day 34644.3678.
    time_t t = timegm(&tm);
    result = kUnixEpochDays + static_cast<double>(t) / 86400.0;
    return true;
}

double NowUTC() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return kUnixEpochDays + (static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6) / 86400.0;
}
