// Texts in the forms secrets take where programs write them (addresses with
// dressed-up names, headers, DSNs, command lines, environment lines, a login
// without a scheme), each with its secret and the text as it may be shown.
// The log, the bug report and the server's info page are each checked
// against the whole table.
#pragma once

namespace testsupport {

struct TSecretForm {
    const char* Text;
    const char* Secret;  // appears nowhere else in the table
    const char* Shown;   // the text masked
};

inline constexpr TSecretForm SecretForms[] = {
    {"https://h.example/login?user[password]=Zq01x&next=/", "Zq01x",
     "https://h.example/login?user[password]=***&next=/"},
    {"https://h.example/api?auth%5Btoken%5D=Zq02x&v=2", "Zq02x",
     "https://h.example/api?auth%5Btoken%5D=***&v=2"},
    {"https://h.example/a?Pass%77ord=Zq03x", "Zq03x", "https://h.example/a?Pass%77ord=***"},
    {"https://h.example/a?pw=Zq04x&lang=en", "Zq04x", "https://h.example/a?pw=***&lang=en"},
    {"https://cdn.example/f.zip?sig=Zq05x&se=2026", "Zq05x",
     "https://cdn.example/f.zip?sig=***&se=2026"},
    {"https://b.s3.example/o?X-Amz-Expires=60&X-Amz-Signature=Zq06x", "Zq06x",
     "https://b.s3.example/o?X-Amz-Expires=60&X-Amz-Signature=***"},
    {"https://h.example/r?next=%2Flogin%3Fpassword%3DZq07x%26lang%3Den", "Zq07x",
     "https://h.example/r?next=%2Flogin%3Fpassword%3D***%26lang%3Den"},
    {"proxy puser:Zq08x@proxy.example:3128 refused", "Zq08x",
     "proxy puser:***@proxy.example:3128 refused"},
    {"Authorization: Digest username=\"u\", response=\"Zq09x\"", "Zq09x", "Authorization: ***"},
    {"X-Api-Key: Zq10x", "Zq10x", "X-Api-Key: ***"},
    {"MYSQL_PWD=Zq11x", "Zq11x", "MYSQL_PWD=***"},
    {"REPORT_DB_LOGIN=Zq12x", "Zq12x", "REPORT_DB_LOGIN=***"},
    {"dsn host=db.example user=app password=Zq13x dbname=pad", "Zq13x",
     "dsn host=db.example user=app password=*** dbname=pad"},
    {"Driver={PostgreSQL};Server=db.example;Uid=app;Pwd=Zq14x;Database=pad", "Zq14x",
     "Driver={PostgreSQL};Server=db.example;Uid=app;Pwd=***;Database=pad"},
    {"java -Xmx1g -Dmv.db.Password=Zq15x -Dmv.port=3050", "Zq15x",
     "java -Xmx1g -Dmv.db.Password=*** -Dmv.port=3050"},
    // What the masker held before: "#", "?", "@", ":" and codes inside a
    // password, IPv6 hosts, tokens in fragments.
    {"ftp://u:p#a?b@Zq16x@[::1]:21/pad.xml", "Zq16x", "ftp://u:***@[::1]:21/pad.xml"},
    {"https://h.example/cp#/i.php?Login=bob&Password=a#b?Zq17x&x=1", "Zq17x",
     "https://h.example/cp#/i.php?Login=***&Password=***&x=1"},
    {"https://h.example/a?api_key=Zq18x%26y%3Dz&q=1", "Zq18x",
     "https://h.example/a?api_key=***&q=1"},
    {"{\"Authorization\": \"Bearer Zq19x\"}", "Zq19x", "{\"Authorization\": ***"},
    {"login refused, wrong Password: Zq20x", "Zq20x", "login refused, wrong Password: ***"},
};

}  // namespace testsupport
