#include "base/unitLog.h"

#include "base/unitCriticalSection.h"
#include "base/unitStrUtils.h"
#include "tests/support/SecretForms.h"

#include <gtest/gtest.h>

#include <random>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string DateText(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%d-%m-%Y", &tm);
    return buf;
}

std::string Today() {
    return DateText(std::time(nullptr));
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits on CR LF; every line must end with it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t e = text.find("\r\n", from);
        if (e == std::string::npos) {
            out.push_back("<unterminated>" + text.substr(from));
            break;
        }
        out.push_back(text.substr(from, e - from));
        from = e + 2;
    }
    return out;
}

// "hh:nn:ss" (daily) or "dd-mm-yyyy hh:nn:ss" at the start of a line,
// followed by one blank.
bool HasStamp(const std::string& line, bool daily) {
    const std::string shape = daily ? "99:99:99 " : "99-99-9999 99:99:99 ";
    if (line.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                            : line[i] != shape[i])
            return false;
    return true;
}

std::set<std::string> FileNames(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mv_logtest_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        InitLogs(Dir.string());
    }
    void TearDown() override {
        DoneLogs();
        InitLogs();  // leave a working unit for whoever runs next
        fs::remove_all(Dir);
    }
    std::string Folder() const { return Dir.string() + "/"; }
    fs::path Dir;
};

}  // namespace

TEST_F(LogTest, DailyNamedLogWithUserPrefix) {
    EXPECT_EQ(GetLogFolder(), Folder());
    RegisterLog("messages.log", true, true);
    WriteLog("messages.log", "text one");
    WriteLog("messages", "text two");  // the extension does not matter

    const fs::path file = Dir / ("messages(" + Today() + ").log");
    ASSERT_TRUE(fs::exists(file)) << "files: " << FileNames(Dir).size();
    const auto lines = Lines(ReadFile(file));
    ASSERT_EQ(lines.size(), 2u);
    const std::string prefix = GetUserNamePrefix();
    ASSERT_FALSE(prefix.empty());
    EXPECT_TRUE(HasStamp(lines[0], true)) << lines[0];
    EXPECT_EQ(lines[0].substr(9), prefix + "text one");
    EXPECT_EQ(lines[1].substr(9), prefix + "text two");
}

TEST_F(LogTest, UnforcedLinesGoToTheDefaultLogOnceItIsSetUp) {
    RegisterLog("errors.log", false, false, Folder() + "sub/errors.txt");
    WriteLog("errors.log", "before");
    SetupDefaultLog(Folder() + "assertions", false, false);  // no extension: ".log"
    WriteLog("errors.log", "routed");
    WriteLog("errors.log", "forced", true);
    WriteToDefaultLog("direct");

    const auto own = Lines(ReadFile(Dir / "sub" / "errors.txt"));
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].substr(20), "before");
    EXPECT_EQ(own[1].substr(20), "forced");
    // Not daily: "dd-mm-yyyy hh:nn:ss " before the text.
    EXPECT_TRUE(HasStamp(own[0], false)) << own[0];

    const auto def = Lines(ReadFile(Dir / "assertions.log"));
    ASSERT_EQ(def.size(), 2u);
    EXPECT_EQ(def[0].substr(20), "routed");
    EXPECT_EQ(def[1].substr(20), "direct");
}

TEST_F(LogTest, NothingIsWrittenWithoutARegisteredLogOrAConfiguredDefault) {
    WriteLog("never.log", "lost", true);
    WriteLog("", "lost", true);
    WriteToDefaultLog("no default log yet");
    RegisterLog(".log", true, true);  // empty name: ignored
    WriteLog(".log", "lost", true);
    EXPECT_TRUE(FileNames(Dir).empty());

    DoneLogs();
    RegisterLog("late.log", false, false);
    WriteLog("late.log", "after the end", true);
    EXPECT_TRUE(FileNames(Dir).empty());
}

TEST_F(LogTest, EncipheredLinesDecodeBackToTheirPlainForm) {
    SetupDefaultLog(Folder() + "dbsrv_assertions.log", true, true);
    WriteToDefaultLog("plain line");
    EnableLogEncryption();
    WriteToDefaultLog("secret line with blanks");

    const auto lines = Lines(ReadFile(Dir / ("dbsrv_assertions(" + Today() + ").log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(DecodeLogLine(lines[0]), lines[0]);
    EXPECT_EQ(lines[1].find(' '), std::string::npos);
    const std::string decoded = DecodeLogLine(lines[1]);
    EXPECT_EQ(decoded.substr(9), GetUserNamePrefix() + "secret line with blanks");
    EXPECT_EQ(DecodeLogLineWithKey(lines[1], DefaultLogLineKey), decoded);

    // The stored form is the cipher under "Zeq" in standard Base64.
    TCipherContext ctx;
    InitCipher(ctx, "Zeq");
    EXPECT_EQ(Base64EncodeString(EncryptString(ctx, decoded)), lines[1]);
}

TEST_F(LogTest, AnotherLineKeyIsUsedForWritingAndReading) {
    SetLogLineKey("other");
    SetupDefaultLog(Folder() + "k.log", false, false);
    EnableLogEncryption();
    WriteToDefaultLog("keyed");
    const auto lines = Lines(ReadFile(Dir / "k.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(DecodeLogLine(lines[0]).substr(20), "keyed");
    EXPECT_EQ(DecodeLogLineWithKey(lines[0], "other").substr(20), "keyed");
    EXPECT_NE(DecodeLogLineWithKey(lines[0], DefaultLogLineKey).substr(20), "keyed");
}

TEST_F(LogTest, CredentialsNeverReachTheFile) {
    SetupDefaultLog(Folder() + "a.log", false, false);
    WriteToDefaultLog("GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nHost: x");
    WriteToDefaultLog("proxy-authorization:Basic cHJveHk6cHc=");
    const std::string text = ReadFile(Dir / "a.log");
    EXPECT_EQ(text.find("dXNlcjpwYXNz"), std::string::npos);
    EXPECT_EQ(text.find("cHJveHk6cHc="), std::string::npos);
    EXPECT_NE(text.find("Authorization: ***\r\nHost: x"), std::string::npos) << text;
    EXPECT_NE(text.find("proxy-authorization:***"), std::string::npos) << text;
}

TEST(AddressMasking, PasswordsOfAddressesAreMasked) {
    struct Case {
        const char* in;
        const char* out;
    } one[] = {
        {"ftp://vx.example.com/cp/index.php?Action=Login&Login=bob&Password=pw 1#x",
         "ftp://vx.example.com/cp/index.php?Action=Login&Login=***&Password=***"},
        // A fragment holds a query of its own; a password ends only at "&".
        {"ftp://vx.example/cp#/index.php?Action=Login&Login=bob&Password=a/b#c?d&x=1",
         "ftp://vx.example/cp#/index.php?Action=Login&Login=***&Password=***&x=1"},
        {"https://h/a?q=1?token=t#k", "https://h/a?q=1?token=***"},
        // A password holding "/", "?", "#" or "@" is masked whole.
        {"ftp://u:pa/ss@h/x", "ftp://u:***@h/x"},
        {"ftp://u:p@s/s?#@h/x?e=1", "ftp://u:***@h/x?e=1"},
        {"ftp://h/a@b", "ftp://h/a@b"},
        {"http://h:8080/p?mail=me@x.org", "http://h:***@x.org"},
        {"http://puser:ppass6@proxy:3128", "http://puser:***@proxy:3128"},
        {"postgres://dbu:p@ss?#8@db/x?sslmode=require", "postgres://dbu:***@db/x?sslmode=require"},
        {"https://token@github.com/x.git", "https://token@github.com/x.git"},
        {"https://h/a?api_key=1&access_token=2&pwd=3&q=4",
         "https://h/a?api_key=***&access_token=***&pwd=***&q=4"},
        {"https://h/a#Password=in-the-fragment", "https://h/a#Password=***"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"/home/user/file.txt", "/home/user/file.txt"},
        {"", ""},
    };
    for (const Case& c : one) EXPECT_EQ(MaskAddressForLog(c.in), c.out) << c.in;

    Case text[] = {
        {"Not opened: ftp://u:pw@h/i.php?Password=x y, then \"http://a:b@c/\"",
         "Not opened: ftp://u:***@h/i.php?Password=*** y, then \"http://a:***@c/\""},
        {"https_proxy=http://puser:ppass6@host:3128\r\nLANG=C",
         "https_proxy=http://puser:***@host:3128\r\nLANG=C"},
        {"://x no scheme, 1://y digit scheme, a://u:p@h",
         "://x no scheme, 1://y digit scheme, a://u:***@h"},
        {"plain line", "plain line"},
    };
    for (const Case& c : text) EXPECT_EQ(MaskAddressesInText(c.in), c.out) << c.in;
}

// Random addresses built from the pieces that end or start a part of an
// address, with passwords planted where users put them: masking twice
// gives what masking once gives, and no character of a password survives.
// Passwords are the only text in the input with the capitals A to H and Z,
// so any of them in the output is a leak.
TEST(AddressMasking, IsIdempotentAndLeavesNoPasswordOnRandomInput) {
    std::mt19937 rnd(20261214);
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(from.begin()[rnd() % from.size()]);
    };
    auto secret = [&](bool inQuery) {
        // "&" and blanks end a value in a query and an address in a text.
        const std::string chars = inQuery ? "ABCDEFGH/?#@:=%;." : "ABCDEFGH/?#@:=%;.&";
        std::string s(1, char('A' + rnd() % 8));
        for (size_t n = 1 + rnd() % 10; n > 0; --n) s += chars[rnd() % chars.size()];
        return s + "Z";
    };
    auto noise = [&] {
        std::string s;
        for (size_t n = rnd() % 6; n > 0; --n)
            s += pick({"a", "b1", "/", "?", "#", "@", ":", "&", "=", ".", "%2f", "***", "x=y",
                       "pass", "index.php", "e=me@x.org"});
        return s;
    };
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string url = pick({"ftp", "http", "https", "ftps", "sftp"}) + "://";
        if (rnd() % 2) url += pick({"u", "user", "me"}) + ":" + secret(false) + "@";
        url += pick({"vx.example", "127.0.0.1", "h:21", "[::1]:8080"}) + noise();
        for (size_t n = rnd() % 4; n > 0; --n) {
            url += pick({"?", "&", "#", "#/", "#/i.php?", "?a=1&"});
            url += pick({"Password", "pwd", "token", "api_key", "Login", "x_secret"}) + "=" +
                   secret(true) + noise();
        }
        const std::string once = MaskAddressForLog(url);
        ASSERT_EQ(MaskAddressForLog(once), once) << url;
        const std::string text = "see " + url + " now";
        const std::string onceInText = MaskAddressesInText(text);
        ASSERT_EQ(MaskAddressesInText(onceInText), onceInText) << url;
        std::string upper;
        for (const std::string& out : {once, onceInText})
            for (char c : out.substr(out.find("://") + 3))
                if (c >= 'A' && c <= 'Z') upper += c;
        ASSERT_EQ(upper.find_first_of("ABCDEFGHZ"), std::string::npos) << url << "\n" << once;
        ++checked;
    }
    EXPECT_EQ(checked, 20000);
    // Any text at all: masking twice changes nothing more.
    const char* pieces[] = {"a", "://", "ftp://", ":", "/",  "?",    "#",     "@",  "&",
                            "=", "*",   "***",    " ", "\"", "pass", "token", "x1", "%"};
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        for (size_t n = rnd() % 16; n > 0; --n) t += pieces[rnd() % std::size(pieces)];
        const std::string once = MaskAddressesInText(t);
        ASSERT_EQ(MaskAddressesInText(once), once) << t;
        const std::string one = MaskAddressForLog(t);
        ASSERT_EQ(MaskAddressForLog(one), one) << t;
    }
}

// A bug report masks whole log files as one text, and a log line may be
// long: one line of pairs twice as long costs twice the work, not four
// times, and every value on it is masked.
TEST(SecretRule, OneLongLineCostsItsLength) {
    auto work = [](size_t pairs) {
        std::string line, masked;
        for (size_t k = 0; k < pairs; ++k) {
            line += k % 2 ? "password=x " : "pwd='a b' ";
            masked += k % 2 ? "password=*** " : "pwd='***' ";
        }
        const size_t before = MaskScanSteps();
        EXPECT_EQ(MaskSecretsInText(line), masked) << pairs;
        return MaskScanSteps() - before;
    };
    const size_t once = work(4000), twice = work(8000);
    EXPECT_GT(once, 0u);
    EXPECT_LE(twice, 2 * once + 64) << once;
}

// The one rule of secret names, judged on the decoded name whatever
// dresses it: brackets, percent codes, separators, letter case.
TEST(SecretRule, NamesWhateverSurroundsThem) {
    struct Case {
        const char* name;
        bool secret;
    } cases[] = {
        {"user[password]", true},
        {"auth%5Btoken%5D", true},
        {"Pass%77ord", true},
        {"Pass%2577ord", true},
        {"pw", true},
        {"DB_PW", true},
        {"userPw", true},
        {"sig", true},
        {"api-sig", true},
        {"X-Amz-Signature", true},
        {"MYSQL_PWD", true},
        {"ORACLE_LOGIN", true},
        {"-Ddb.Password", true},
        {"XDG_SESSION_COOKIE", true},
        {"Shortcut1", true},
        {"[Shortcut1]", true},
        {"access_token", true},
        {"X-Amz-Credential", true},
        {"Shortcut2", false},
        {"pwr", false},
        {"design", false},
        {"signal", false},
        {"LANG", false},
        {"next", false},
        {"%70%77", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
}

// Every form of the table, masked alone, in a line of the log as it lies on
// the disk, and masked again; texts that hold no secret stay as they are.
TEST_F(LogTest, NoSecretFormReachesTheLog) {
    SetupDefaultLog(Folder() + "forms.log", false, false);
    for (const auto& f : testsupport::SecretForms) {
        const std::string once = MaskSecretsInText(f.Text);
        EXPECT_EQ(once, f.Shown) << f.Text;
        EXPECT_EQ(MaskSecretsInText(once), once) << f.Text;
        WriteToDefaultLog(f.Text);
    }
    const std::string log = ReadFile(Dir / "forms.log");
    for (const auto& f : testsupport::SecretForms) {
        EXPECT_EQ(log.find(f.Secret), std::string::npos) << f.Text;
        EXPECT_NE(log.find(std::string(f.Shown) + "\r\n"), std::string::npos) << f.Text;
    }
    for (const char* plain : {"12:00:03 plain line",
                              "mailto:someone@example.com",
                              "Basic authentication only",
                              "Headless session: started",
                              "https://h/p?q=1&x=y#top",
                              "key=",
                              "lang=en design=2",
                              "at 10:20:30 user@host",
                              "Parola=Пароль日本",
                              "https://bob@h.example/1",
                              "https://token@github.com/x.git",
                              "(Basic authentication)",
                              "token == x",
                              "a = b",
                              "sort -u names.txt",
                              "run --verbose --user app",
                              "-Dmv.port:3050",
                              "Content-Type:text/xml",
                              "<b>bold</b> <input name=\"user\" value=\"bob\">",
                              "{\"user\":\"bob\"}"})
        EXPECT_EQ(MaskSecretsInText(plain), plain);
}

// Generated texts (fixed seed, bounded count) that mix every form with
// noise: secrets are the only bytes from 0x80 up, so any such byte in the
// result is a leak (tokens and keys, which are ASCII, carry "QZQ" instead,
// found nowhere else); masking twice gives what masking once gives.
TEST(SecretRule, GeneratedTextsLeakNothingAndMaskOnce) {
    std::mt19937 rnd(20261215);
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(from.begin()[rnd() % from.size()]);
    };
    // Specials: what may stand in a secret of that place without ending it.
    auto secret = [&](const std::string& specials) {
        std::string s = pick({"ж", "日", "ø", "ç"});
        for (size_t n = rnd() % 8; n > 0; --n)
            s += rnd() % 2 ? pick({"ж", "日", "ø", "ç"})
                           : std::string(1, specials[rnd() % specials.size()]);
        return s;
    };
    auto name = [&] {
        return pick({"password", "Password", "pw", "PWD", "sig", "X-Amz-Signature",
                     "user[password]", "auth%5Btoken%5D", "Pass%77ord", "Pass%2577ord", "api_key",
                     "MYSQL_PWD", "DB_LOGIN", "-Ddb.Password", "--password", "access_token"});
    };
    // A token or key as its issuers write them.
    auto token = [&](size_t atLeast) {
        static const char alphabet[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
        std::string s = "QZQ7";
        for (size_t n = atLeast + rnd() % 12; n > 0; --n)
            s += alphabet[rnd() % (sizeof alphabet - 1)];
        return s;
    };
    int kinds[13] = {};
    auto form = [&]() -> std::string {
        const int kind = int(rnd() % 13);
        ++kinds[kind];
        switch (kind) {
            case 0: {  // an address
                std::string url = pick({"ftp", "http", "https"}) + "://";
                if (rnd() % 2) url += pick({"u", "me"}) + ":" + secret("/?#@:=%;.") + "@";
                url += pick({"h.example", "[::1]:8080", "h:21"}) + pick({"", "/a", "/a/b.php"});
                url += pick({"?", "#", "#/i.php?", "?a=1&", "?next=%2Fl%3F"});
                const std::string eq = pick({"=", "%3D"});
                url += name() + eq + secret(eq == "=" ? "/?#@:=%;." : "/?#@:=;.");
                return url + pick({"", "&x=1", "%26y%3D2"});
            }
            case 1:  // a pair of a command line or a DSN
                return name() + "=" + secret("/?#@:=%.,");
            case 2:  // a quoted or braced pair
                return rnd() % 2 ? name() + "='" + secret(" ;&/=@") + "'"
                                 : name() + "={" + secret(" ;&/=@") + "}";
            case 3:  // a login without a scheme
                return pick({"u", "proxy.user", "me%40x"}) + ":" + secret("?#@:=;.,&") + "@" +
                       pick({"h.example", "10.0.0.1:3128", "[::1]"});
            case 4: {  // a header line, or a header as a quoted key, escaped or not
                const bool auth = rnd() % 2;
                const std::string header = auth ? pick({"Authorization", "Proxy-Authorization"})
                                                : pick({"X-Api-Key", "Cookie", "X-Auth-Token"});
                const bool dashed = header.find('-') != std::string::npos;
                std::string head;
                switch (rnd() % 3) {
                    case 0:
                        head = "\r\n" + header + (auth || dashed ? pick({": ", ":"}) : ": ");
                        break;
                    case 1:
                        head = "{\"" + header + "\": \"";
                        break;
                    default:
                        head = "body=\"{\\\"" + header + "\\\":\\\"";
                }
                return head + secret(" ;&=:@/\"") + "\r\n";
            }
            case 5:  // a credential wherever it stands
                return pick({"(Bearer ", "Bearer ", "\"Bearer ", "[Basic "}) + token(0) +
                       pick({")", ",", "\"", "]", ""});
            case 6:  // blanks around "="
                return pick({"password", "db_pw", "API_KEY", "user[password]"}) +
                       pick({" = ", "\t=\t", " =", "  =  "}) + secret("/?#@:=%.,");
            case 7:  // an option of a command line
                switch (rnd() % 4) {
                    case 0:
                        return pick({"--password", "-storepass", "--api-key"}) + " " +
                               secret("/?#@:=%;.,");
                    case 1:
                        return pick({"--password", "-keypass"}) + " '" + secret(" ;&/=@") + "'";
                    case 2:
                        return pick({"-Ddb.password", "-Dapi.token", "--secret"}) + ":" +
                               secret("/?#@:=%;.,");
                    default:
                        return pick({"-u", "--user", "-U"}) + " " + pick({"bob", "me.x"}) + ":" +
                               secret("/?#@:=%;.,");
                }
            case 8:  // an element of XML
                return pick({"<Password>", "<api_key>", "<Token type=\"x\">"}) +
                       secret(" ;&=:@/\"'") + pick({"</Password>", "</x>", ""});
            case 9: {  // a field of an HTML form, its attributes in any order
                std::vector<std::string> attrs = {
                    pick({"name=\"password\"", "type=\"password\"", "id='api_key'",
                          "autocomplete=\"current-password\""}),
                    "value=\"" + secret(" ;&=:@/'") + "\""};
                if (rnd() % 2) std::swap(attrs[0], attrs[1]);
                return "<input " + attrs[0] + " " + attrs[1] + pick({">", "/>", " >"});
            }
            case 10:  // a key as the user of an address
                return pick({"https", "git+ssh", "ftp"}) + "://" + token(12) + "@" +
                       pick({"github.com/o/r.git", "h.example:8080/1", "[::1]/x?q=1"});
            case 11:  // what tools take, JSON pretty-printed, a folded header, prose
                switch (rnd() % 8) {
                    case 0:
                        return "\r\nPASS " + secret(" ;&=:@/\"'") + "\r\n";
                    case 1:
                        return pick({"\nmachine h.example login bob", "\nmachine h\nlogin bob",
                                     "\ndefault"}) +
                               pick({" password ", "\npassword "}) + secret("/?#@:=%;.,") + "\n";
                    case 2:
                        return pick({"sshpass -p ", "sshpass -p", "ncftpput -u bob -p ",
                                     "mysql -uapp -p", "/usr/bin/mariadb -p"}) +
                               secret("/?#@:=%;.,") + pick({"", " ssh h", " pad"});
                    case 3:
                        return "lftp -u bob," + secret("/?#@:=%;.") + " h.example";
                    case 4:
                        return pick({"password:", "token:", "The password is: "}) +
                               secret("/?#:=%;.,");
                    case 5:
                        return "{\n  \"" + pick({"password", "passwords", "token"}) +
                               "\":" + pick({"\n    \"", " [\n    \"", " {\"v\": \""}) +
                               secret(" ;&=:@/") + "\"" + pick({"", "\n  ]", "}"}) + "\n}\n";
                    case 6:
                        return "\r\nAuthorization: Basic\r\n " + secret(" ;&=:@/\"") + "\r\n";
                    default:
                        return "\r\n" + pick({"password=", "api_key="}) + "\n" +
                               secret("/?#@:%.,") + "\n";
                }
            default:  // noise
                return pick({"a", "x=1", "10:20", "mailto:me@x.org", "Basic authentication",
                             "https://h/p?q=1", "&", ";", "key=", "lang=en", "u@h", "=", ":"});
        }
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (size_t n = 1 + rnd() % 5; n > 0; --n) text += form() + pick({" ", "\r\n", ", ", "\t"});
        const std::string once = MaskSecretsInText(text);
        ASSERT_EQ(MaskSecretsInText(once), once) << text;
        for (char c : once)
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text << "\n=> " << once;
        ASSERT_EQ(once.find("QZQ"), std::string::npos) << text << "\n=> " << once;
    }
    std::printf("generated texts: 20000, forms by kind:");
    for (int k : kinds) std::printf(" %d", k);
    std::printf("\n");
    // Any text at all from the pieces the steps look for: masking twice
    // changes nothing more.
    const char* pieces[] = {"a",
                            "pw",
                            "Pass",
                            "token",
                            "=",
                            "%3D",
                            "%26",
                            "%25",
                            "&",
                            ":",
                            ": ",
                            "@",
                            "/",
                            "?",
                            "#",
                            ";",
                            "'",
                            "\"",
                            "{",
                            "}",
                            "[",
                            "]",
                            "://",
                            "ftp://",
                            "Authorization",
                            "X-Key",
                            "Bearer ",
                            "Basic ",
                            "mailto",
                            " ",
                            "\r\n",
                            "***",
                            "ж",
                            "h.example",
                            "(",
                            ")",
                            ",",
                            " = ",
                            "\\\"",
                            "--password ",
                            "-u ",
                            "-Dpw:",
                            "<",
                            ">",
                            "</",
                            "<Password>",
                            "<input ",
                            "value=",
                            "name=\"pw\"",
                            "X-Api-Key:",
                            "https://",
                            "QZQ7abcdefghijk12345@",
                            "PASS ",
                            "machine ",
                            "login ",
                            "password ",
                            "password",
                            "default ",
                            "sshpass ",
                            "-p ",
                            "-p",
                            "ncftpput ",
                            "mysql ",
                            "lftp ",
                            "-u bob,",
                            "password:",
                            "is: ",
                            "\n",
                            "\n  ",
                            "\":",
                            "Authorization: Basic\r\n ",
                            "</",
                            "Authorizationh",
                            "=Bearer ",
                            "Zq",
                            "OPTS=\"",
                            "pw = "};
    int anyText = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string t;
        for (size_t n = rnd() % 16; n > 0; --n) t += pieces[rnd() % std::size(pieces)];
        const std::string once = MaskSecretsInText(t);
        ASSERT_EQ(MaskSecretsInText(once), once) << t;
        ++anyText;
    }
    EXPECT_EQ(anyText, 40000);
}

TEST_F(LogTest, DeleteOldLogsRemovesOnlyTheLogsOwnOldFiles) {
    const std::time_t now = std::time(nullptr);
    const std::string today = Today();
    const std::string ahead = DateText(now + 366L * 86400);
    const std::string twoDaysAgo = DateText(now - 2L * 86400);
    const std::vector<std::string> files = {
        "a.log",
        "a(01-01-2020).log",
        "a(" + today + ").log",
        "a(" + twoDaysAgo + ").log",
        "a(" + ahead + ").log",
        "a(bad).log",
        "a(31-02-2020).log",
        "a(01-01-2020.log",
        "a(01-01-2020)x.log",
        "ab(01-01-2020).log",
        "ab.log",
        "a(01-01-2020).txt",
        "A(01-01-2020).log",
    };
    for (const auto& f : files) std::ofstream(Dir / f) << "x";
    fs::create_directory(Dir / "a(02-02-2020).log");  // a folder is never touched

    DeleteOldLogs(Folder() + "a.log", 7);
    std::set<std::string> expected = {
        "a(" + today + ").log", "a(" + twoDaysAgo + ").log",
        "a(bad).log",           "a(31-02-2020).log",
        "a(01-01-2020.log",     "a(01-01-2020)x.log",
        "ab(01-01-2020).log",   "ab.log",
        "a(01-01-2020).txt",    "A(01-01-2020).log",
        "a(02-02-2020).log",
    };
    EXPECT_EQ(FileNames(Dir), expected);

    // Days 0: every dated copy goes, the unrelated files stay. The name
    // without extension means ".log", and no folder means the log folder.
    DeleteOldLogs("a", 0);
    expected.erase("a(" + today + ").log");
    expected.erase("a(" + twoDaysAgo + ").log");
    EXPECT_EQ(FileNames(Dir), expected);
}

TEST_F(LogTest, FolderThatCannotBeMadeFallsBackToTheLogFolder) {
    std::ofstream(Dir / "plainfile") << "x";
    RegisterLog("traffic.log", false, false, Folder() + "plainfile/sub/traffic.log");
    WriteLog("traffic.log", "line", true);
    EXPECT_TRUE(fs::exists(Dir / "traffic.log"));

    EXPECT_EQ(SetLogFolder(Folder() + "logs"), 0);
    EXPECT_EQ(GetLogFolder(), Folder() + "logs/");
    EXPECT_TRUE(fs::is_directory(Dir / "logs"));
    RegisterLog("hooks.log", true, false);
    WriteLog("hooks.log", "hook", true);
    EXPECT_TRUE(fs::exists(Dir / "logs" / ("hooks(" + Today() + ").log")));
    SetLogFolder("");
    EXPECT_EQ(GetLogFolder(), Folder());
}

TEST_F(LogTest, AFileDeletedWhileOpenIsCreatedAgain) {
    SetupDefaultLog(Folder() + "d.log", false, false);
    WriteToDefaultLog("first");
    fs::remove(Dir / "d.log");
    WriteToDefaultLog("second");
    const auto lines = Lines(ReadFile(Dir / "d.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "second");
}

TEST_F(LogTest, ManyThreadsWriteWholeLinesWhileLogsAreReRegistered) {
    SetupDefaultLog(Folder() + "busy.log", false, false);
    RegisterLog("x.log", false, false);
    EnableLogEncryption();
    constexpr int threads = 8, perThread = 300;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        bool daily = false;
        while (!stop) {
            RegisterLog("x.log", daily, false, Folder() + "x.log");
            daily = !daily;
            RegisterLog("y" + std::to_string(daily) + ".log", daily, false);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                if (i % 2)
                    WriteLog("x.log", "t" + std::to_string(t) + " line " + std::to_string(i));
                else
                    WriteToDefaultLog("t" + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    for (auto& w : writers) w.join();
    stop = true;
    churn.join();

    const auto lines = Lines(ReadFile(Dir / "busy.log"));
    ASSERT_EQ(lines.size(), size_t(threads * perThread));
    std::set<std::string> seen;
    for (const auto& l : lines) {
        const std::string plain = DecodeLogLine(l);
        ASSERT_GT(plain.size(), 20u) << l;
        seen.insert(plain.substr(20));
    }
    EXPECT_EQ(seen.size(), size_t(threads * perThread));
}

TEST_F(LogTest, AppendLineToFileAndFindLogFiles) {
    EXPECT_TRUE(AppendLineToFile(Folder() + "f1.log", "one"));
    EXPECT_TRUE(AppendLineToFile(Folder() + "f1.log", "two"));
    EXPECT_EQ(ReadFile(Dir / "f1.log"), "one\r\ntwo\r\n");
    EXPECT_FALSE(AppendLineToFile(Folder() + "missing/dir/f.log", "x"));

    std::ofstream(Dir / "f2.log") << "";
    std::ofstream(Dir / "g.log") << "";
    fs::create_directory(Dir / "f3.log");
    std::vector<std::string> found;
    FindLogFiles("f?.log", found);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{Folder() + "f1.log", Folder() + "f2.log"}));
    found.clear();
    FindLogFiles(Folder() + "*", found);
    EXPECT_EQ(found.size(), 3u);
}

TEST_F(LogTest, DecodingArbitraryBytesNeverFails) {
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 2000; ++i) {
        std::string line(next() % 200, '\0');
        for (char& c : line) c = static_cast<char>(next() >> 16);
        const std::string decoded = DecodeLogLine(line);
        if (line.find(' ') != std::string::npos) {
            EXPECT_EQ(decoded, line);
        } else {
            EXPECT_LE(decoded.size(), line.size());
        }
        DecodeLogLineWithKey(line, "");
    }
}

TEST_F(LogTest, SignalSafePathWritesTheSameLineLayoutToTheSameFile) {
    for (bool daily : {true, false}) {
        for (bool encipher : {false, true}) {
            DoneLogs();
            InitLogs(Dir.string());
            const std::string name =
                std::string("sig") + (daily ? "d" : "n") + (encipher ? "e" : "p");
            SetupDefaultLog(Folder() + name + ".log", daily, true);
            if (encipher) EnableLogEncryption();
            WriteToDefaultLog("ordinary line");
            const std::string text = "fatal line with a longer text to cover several Base64 groups";
            WriteToDefaultLogSignalSafe(text.data(), text.size());

            const fs::path file = Dir / (daily ? name + "(" + Today() + ").log" : name + ".log");
            const auto lines = Lines(ReadFile(file));
            ASSERT_EQ(lines.size(), 2u) << file;
            const std::string a = DecodeLogLine(lines[0]);
            const std::string b = DecodeLogLine(lines[1]);
            EXPECT_EQ(lines[1].find(' ') == std::string::npos, encipher);
            EXPECT_TRUE(HasStamp(b, daily)) << b;
            const size_t stamp = daily ? 9 : 20;
            EXPECT_EQ(a.substr(stamp), GetUserNamePrefix() + "ordinary line");
            EXPECT_EQ(b.substr(stamp), GetUserNamePrefix() + text);
            auto seconds = [stamp](const std::string& l) {
                return std::stoi(l.substr(stamp - 9, 2)) * 3600 +
                       std::stoi(l.substr(stamp - 6, 2)) * 60 + std::stoi(l.substr(stamp - 3, 2));
            };
            const int apart = (seconds(b) - seconds(a) + 86400) % 86400;
            EXPECT_LE(apart, 1) << "same clock: " << a << " / " << b;
        }
    }
}

// The daily cap is for noise: past it, event lines (in an event scope, or
// "[Error]" and "[Critical]" lines) still get in, up to a reserve as large as
// the cap, and each limit is announced once.
TEST_F(LogTest, TheDailyCapDropsNoiseButKeepsEventsWithinTheirReserve) {
    SetupDefaultLog(Folder() + "capped.log", false, false);
    SetDefaultLogLimits(true, 2000);
    const std::string noise(80, 'n');
    for (int i = 0; i < 100; ++i) WriteToDefaultLog(noise);
    WriteEventToDefaultLog("reloaded");
    WriteToDefaultLog("[Error] a command failed");
    {
        TLogEventScope event;
        WriteToDefaultLog("stopping");
    }
    WriteToDefaultLog("noise after the cap");
    for (int i = 0; i < 100; ++i) WriteEventToDefaultLog(noise);
    SetDefaultLogLimits(false, 0);

    const std::string text = ReadFile(Dir / "capped.log");
    for (const char* kept : {"reloaded", "[Error] a command failed", "stopping"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
    EXPECT_EQ(text.find("noise after the cap"), std::string::npos);
    for (const char* note : {"reached its limit of 2000 bytes", "reserve of 2000 bytes"}) {
        EXPECT_NE(text.find(note), std::string::npos) << note;
        EXPECT_EQ(text.find(note), text.rfind(note)) << note;
    }
    EXPECT_LE(text.size(), 2u * 2000u + 300u);
}
