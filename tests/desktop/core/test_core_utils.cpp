#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <string>

#include "TestEnv.h"
#include "base/unitOptionsList.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitMsgTable.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitQXDBClass.h"
#include "platform/rtl/Random.h"
#include "tests/support/Deadline.h"

TEST(CoreUtils, Base64WithoutPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},      {"abc", "YWJj"},      {"ab", "YWIA"},
        {"a", "YQAA"}, {"abcd", "YWJjZAAA"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Base64EncodeStr(in), out) << in;
    const unsigned char buf[] = {0xFB, 0xFF};
    EXPECT_EQ(Base64EncodeBuf(buf, 2), "+/8A");
    EXPECT_EQ(Base64EncodeBuf(buf, 0), "");
}

TEST(CoreUtils, URLEncoders) {
    EXPECT_EQ(URLEncodeParam("a b&c=d"), "a+b&c=d");
    EXPECT_EQ(URLEncodeForm("a b&c=d"), "a+b%26c%3Dd");
    EXPECT_EQ(URLEncodeParam("x+y/z~\xC3\xA9"), "x%2By%2Fz%7E%C3%A9");
    EXPECT_EQ(URLEncodeForm("x+y!*'()"), "x+y!*'()");
    EXPECT_EQ(URLEncodeParam(std::string("\0", 1)), "%00");
    struct Case {
        const char* in;
        std::string out;
    };
    const Case decode[] = {
        {"a+b%20c", "a b c"},
        {"%41%4a%4A", "AJJ"},
        {"x%zzy", "xy"},
        {"100%", "100"},
        {"%4", ""},
        {"%C3%A9", "\xC3\xA9"},
        {"%00", std::string("\0", 1)},
    };
    for (const Case& c : decode) EXPECT_EQ(URLDecodeParam(c.in), c.out) << c.in;
}

TEST(CoreUtils, NthPos) {
    struct Case {
        const char* sub;
        const char* text;
        int n;
        int expected;
    };
    const Case cases[] = {
        {":", "a:b:c", 1, 2},  {":", "a:b:c", 2, 4},  {":", "a:b:c", 3, 6},  // beyond the length
        {":", "a:b:c", -1, 4}, {":", "a:b:c", -2, 2}, {":", "a:b:c", -3, 0},
        {"aa", "aaaa", 2, 2},  // overlapping occurrences count
        {"aa", "aaaa", -1, 3}, {":", "a:b:c", 0, 0},  {"x", "", 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NthPos(c.sub, c.text, c.n), c.expected) << c.sub << " " << c.text << " " << c.n;
}

TEST(CoreUtils, ParseURL) {
    struct Case {
        const char* url;
        const char *protocol, *user, *path, *port, *host, *password;
    };
    const Case cases[] = {
        {"ftp://joe:secret@ftp.example.com:2121/pub/pad.xml", "ftp", "joe", "/pub/pad.xml", "2121",
         "ftp.example.com", "secret"},
        {"/index.html", "http", "", "/index.html", "", "", ""},
        {"//host.org/x", "http", "", "/x", "", "host.org", ""},
        // "http:" without "//": the scan starts at the seventh character, or
        // the rest from the sixth on is the path.
        {"http:x/y", "http", "", "/y", "", "", ""},
        {"http:/host:81/a", "http", "", "/host:81/a", "", "", ""},
        {"http:a/host:81", "http", "", "/host:81", "", "", ""},
        {"mailto:joe@example.com", "mailto", "joe", "", "", "example.com", ""},
        {"example.com:8080", "", "", "", "8080", "example.com", ""},
        {"https://user@host", "https", "user", "", "", "host", ""},
        {"https://a:b@host", "https", "a", "", "", "host", "b"},
        {"", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        std::string protocol = "?", user = "?", path = "?", port = "?", host = "?", password = "?";
        ParseURL(c.url, protocol, user, path, port, host, password);
        EXPECT_EQ(protocol, c.protocol) << c.url;
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(password, c.password) << c.url;
    }
}

TEST(CoreUtils, NormalizeSearchNameKeepsLettersOfEveryScript) {
    EXPECT_EQ(NormalizeSearchName("My Tool+ 2.0!"), "mytool+20");
    // Two different Cyrillic names stay different (UTF-8 is decoded first).
    EXPECT_EQ(NormalizeSearchName("Привет Мир"), "приветмир");
    EXPECT_NE(NormalizeSearchName("Привет"), NormalizeSearchName("Пока"));
    EXPECT_EQ(NormalizeSearchName("Ёлка"), "ёлка");
    EXPECT_EQ(NormalizeSearchName("CAFÉ Über"), "caféüber");
    EXPECT_EQ(NormalizeSearchName("\xE9t\xE9"), "été");  // a Windows-1252 byte that is no UTF-8
    EXPECT_EQ(NormalizeSearchName("日本"), "");
}

TEST(CoreUtils, ProfileKeyPredicates) {
    for (const char* p : {"Article/Title", "Video/URL", "SocialNetwork/X", "PADRING/A", "PADRING"})
        EXPECT_TRUE(IsDroppedExtensionPath(p)) << p;
    for (const char* p : {"article/Title", "PADRINGS", "Program_Info/Program_Name", "Video"})
        EXPECT_FALSE(IsDroppedExtensionPath(p)) << p;

    TOptionsList list;
    list.SetItems("Site/A", "x");
    list.SetItems("Other/B", "y");
    EXPECT_TRUE(IsSectionSwitchedOff(list, "Site/", "Site/A", ""));
    EXPECT_FALSE(IsSectionSwitchedOff(list, "Site/", "", ""));
    EXPECT_TRUE(IsSectionSwitchedOff(list, "Site/", "", "FALSE|x"));
    EXPECT_FALSE(IsSectionSwitchedOff(list, "Other/", "", "FALSE|x"));
    EXPECT_TRUE(IsSectionSwitchedOff(list, "site/", "", ""));  // the prefix keeps its case

    TOptionsList a, b, empty1, empty2;
    a.SetItems("x", "1");
    a.SetItems("y", "2");
    b.SetItems("y", "2");
    b.SetItems("x", "1");
    EXPECT_TRUE(SameOptions(empty1, empty2));
    EXPECT_TRUE(SameOptions(a, b));
    b.SetItems("z", "3");
    EXPECT_FALSE(SameOptions(a, b));
    EXPECT_FALSE(SameOptions(b, a));
    b.SetItems("z", "");
    b.SetItems("y", "other");
    EXPECT_FALSE(SameOptions(a, b));
    b.SetItems("y", "2");
    b.Add("no key line");  // lines without a key are ignored
    EXPECT_TRUE(SameOptions(a, b));
}

TEST(CoreUtils, FilesAndDates) {
    const std::string dir = FreshFolder("files");
    SaveFileAtomically(dir + "one.dat", std::string(1234, 'x'));
    EXPECT_EQ(GetFileSizeByName(dir + "one.dat"), 1234);
    EXPECT_EQ(GetFileSizeByName(dir + "*.dat"), 1234);
    EXPECT_EQ(GetFileSizeByName(dir + "missing.dat"), -1);
    EXPECT_EQ(GetFileSizeByName(dir), -1);

    EXPECT_EQ(DateToStrOrEmpty(0), "");
    EXPECT_EQ(DateToStrOrEmpty(0.99), "");
    const TFormatSettings saved = UserFormatSettings;
    UserFormatSettings.ShortDateFormat = "m/d/yyyy";
    UserFormatSettings.DateSeparator = '/';
    EXPECT_EQ(DateToStrOrEmpty(EncodeDate(2012, 1, 5)), "1/5/2012");
    UserFormatSettings = saved;
}

TEST(CoreUtils, OpenerTakesOnlyAddressesAndLocalFiles) {
    // Rejected before anything is started.
    for (const char* t : {"javascript:alert(1)", "file:///no/such/file", "relative/path",
                          "; rm -rf /tmp/x", "smb://host/share", ""})
        EXPECT_FALSE(OpenDocumentWithDesktop(t)) << t;
}

TEST(CoreUtils, MinimizeCommandGoesThroughTheSeam) {
    void* minimized = nullptr;
    void* restored = nullptr;
    TCoreUIHooks hooks;
    hooks.MinimizeApplication = [&](void* f) { minimized = f; };
    hooks.BringFormToFront = [&](void* f) { restored = f; };
    SetCoreUIHooks(hooks);
    int form = 0;
    EXPECT_FALSE(HandleMinimizeCommand(0xF030, &form));  // maximise
    EXPECT_TRUE(HandleMinimizeCommand(0xF022, &form));   // low bits are ignored
    EXPECT_EQ(minimized, &form);
    RestoreMinimizedForm();
    EXPECT_EQ(restored, &form);
    restored = nullptr;
    RestoreMinimizedForm();  // forgotten after the first restore
    EXPECT_EQ(restored, nullptr);
    ResetCoreUIHooks();
}

TEST(CoreUI, HeadlessAnswersAreTheCarefulOnes) {
    ResetCoreUIHooks();
    EXPECT_FALSE(UIShowConfirm("Delete everything?"));
    EXPECT_EQ(UIShowCustom("T", "M", umkWarning, "&Retry|&Abort", "&Abort", ""), "&Abort");
    EXPECT_EQ(UIShowCustom("T", "M", umkInformation, "Close", "", ""), "Close");
    std::string login = "u", password = "p";
    bool remember = true;
    EXPECT_FALSE(UIAskLogin("Connect", "proxy", login, password, remember));
    EXPECT_FALSE(UIAskServerAvailable(TServerQuestion::RetryCancel, "down"));

    TCoreUIHooks hooks;  // only one hook replaced: the rest stay headless
    hooks.ShowCustom = [](const std::string&, const std::string&, TUIMessageKind,
                          const std::string& buttons, const std::string&,
                          const std::string&) { return buttons.substr(0, buttons.find('|')); };
    SetCoreUIHooks(hooks);
    EXPECT_TRUE(UIShowConfirm("Sure?", "Go", "Stay"));
    EXPECT_FALSE(UIAskServerAvailable(TServerQuestion::RetryAbort, "down"));
    ResetCoreUIHooks();
}

TEST(MessageTable, TextsAndVariables) {
    MsgVars().SetItems("AppName", "Mervantis");
    EXPECT_EQ(GetMsgText(0), "");
    EXPECT_EQ(GetMsgText(16), "");
    EXPECT_EQ(FindMsgRec(7).ID, 7);
    EXPECT_EQ(FindMsgRec(-3).ID, 0);
    EXPECT_EQ(GetMsgText(14),
              "This will send your Mervantis assertion logs to the\r\nMervantis developers. Thank "
              "you for your feedback!");
    UIRussian = true;  // the Russian column is empty: English is used
    EXPECT_EQ(GetMsgText(12),
              "Velocast Local Database Server login failed. Damaged\r\nconfiguration files? Please "
              "contact Mervantis support.");
    UIRussian = false;
    const std::string nine = FormatMsgText(9, {"/home", "unused", 50});
    EXPECT_NE(nine.find("on the disk /home where"), std::string::npos);
    EXPECT_NE(nine.find("At least 50 Mb"), std::string::npos);
    EXPECT_EQ(nine.find("unused"), std::string::npos);
    const std::string four = FormatMsgText(4, {"refused", "10.0.0.5", "23460"});
    EXPECT_NE(four.find("10.0.0.5:23460 (refused)"), std::string::npos);
    EXPECT_NE(four.find("http://10.0.0.5:23460/status.html"), std::string::npos);
    // Every row with placeholders formats with enough arguments.
    // (3 and 4 take the port as a text, 9 and 10 the megabytes as a number.)
    for (int id = 1; id <= 15; ++id) {
        const std::string text = id == 3 || id == 4 ? FormatMsgText(id, {"a", "b", "c"})
                                                    : FormatMsgText(id, {"a", "b", 2, "d", "e"});
        EXPECT_EQ(text.find("%"), std::string::npos) << id;
    }
}

// The server on this machine is started here through systemd or by hand;
// its texts say so in plain spacing.
TEST(MessageTable, LocalServerTextsSayHowToStartItHere) {
    MsgVars().SetItems("AppName", "Mervantis");
    const std::string three = FormatMsgText(3, {"Connection refused", "127.0.0.1", "23460"});
    for (const char* how : {"systemctl --user start QXDBServerService", "make server",
                            "sudo systemctl start QXDBServerService",
                            "port 23460: Connection refused", "http://127.0.0.1:23460/status.html"})
        EXPECT_NE(three.find(how), std::string::npos) << how << "\n" << three;
    for (int id : {1, 2, 3}) {
        const std::string text = id == 3 ? three : GetMsgText(id);
        EXPECT_EQ(text.find("  "), std::string::npos) << id << ": " << text;
        EXPECT_EQ(text.find("Control"), std::string::npos) << id << ": " << text;
        EXPECT_EQ(text.find("Start->"), std::string::npos) << id << ": " << text;
    }
}

TEST(MessageTable, PercentInVariablesNeverRaises) {
    MsgVars().SetItems("AppName", "100% Tools %s %0:d");
    EXPECT_EQ(FormatMsgText(14, {}),
              "This will send your 100% Tools %s %0:d assertion logs to the\r\n100% Tools %s %0:d "
              "developers. Thank you for your feedback!");
    const std::string three = FormatMsgText(3, {"x", "127.0.0.1", "23460"});
    EXPECT_EQ(three.rfind("100% Tools %s %0:d is unable", 0), 0u);
    EXPECT_NE(three.find("http://127.0.0.1:23460/status.html"), std::string::npos);
    // Too few arguments: the unformatted text, no exception.
    EXPECT_NE(FormatMsgText(3, {}).find("%2:s"), std::string::npos);
    MsgVars().SetItems("AppName", "Mervantis");
}

TEST(Identifiers, UINFormsUnderAFixedClock) {
    struct Case {
        int y, m, d, rnd;
        const char* body;
    };
    const Case cases[] = {
        {2011, 12, 31, 291, "00BC1F0123"},
        {2012, 1, 5, 0, "00C1050000"},
        {2009, 12, 31, 0xFFFFE, "009C1FFFFFE"},
        {2026, 10, 9, 0xABCD, "01AA09ABCD"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatUINBody(EncodeDate(c.y, c.m, c.d), c.rnd), c.body);
    const std::string company = GenerateCompanyUIN();
    const std::string product = GenerateProductUIN();
    EXPECT_EQ(company.rfind("CMP-", 0), 0u);
    EXPECT_EQ(product.rfind("APP-", 0), 0u);
    EXPECT_TRUE(company.size() == 14 || company.size() == 15) << company;
    EXPECT_EQ(NewUINBody().substr(0, 6), FormatUINBody(Date(), 0).substr(0, 6));
}

TEST(Identifiers, GeneratorsDoNotReseed) {
    // A fixed seed gives a known sequence; the generators must draw from it
    // instead of starting over from the clock (which repeats within a tick).
    RandSeed(12345);
    const int32_t first = Random(0xFFFFF);
    const int32_t second = Random(0xFFFFF);
    RandSeed(12345);
    const std::string a = GenerateCompanyUIN();
    const std::string b = GenerateProductUIN();
    EXPECT_EQ(a, "CMP-" + FormatUINBody(Date(), first));
    EXPECT_EQ(b, "APP-" + FormatUINBody(Date(), second));
    std::set<std::string> many;
    for (int i = 0; i < 200; ++i) many.insert(GenerateCompanyUIN());
    EXPECT_GT(many.size(), 195u);
}

TEST(RetryingLoaders, MissingFilesFailAtOnceAndFailuresRetry) {
    const std::string dir = FreshFolder("loaders");
    TMultiOptions mo;
    TOptionsList opts;
    TStringList lines;
    // A missing file is not retried: the retries' pauses would show as
    // hundreds of waits.
    const long waits = testsupport::ThreadWaits();
    EXPECT_FALSE(LoadMOFromFile(mo, dir + "none.dat"));
    EXPECT_FALSE(LoadOptionsFromFile(opts, dir + "none.dat"));
    EXPECT_FALSE(LoadStringListFromFile(lines, dir + "none.dat"));
    EXPECT_LT(testsupport::ThreadWaits() - waits, 20);

    int calls = 0, cleared = 0;
    EXPECT_FALSE(RetryFileOperation([&] { ++calls, throw EFOpenError("locked"); },
                                    [&] { ++cleared; }, FileRetryAttempts, 0));
    EXPECT_EQ(calls, 201);
    EXPECT_EQ(cleared, 201);
    calls = 0;
    EXPECT_TRUE(RetryFileOperation(
        [&] {
            if (++calls < 3) throw EFOpenError("locked");
        },
        nullptr, FileRetryAttempts, 0));
    EXPECT_EQ(calls, 3);

    // A save and a load of a two-section file; the file is private.
    mo.AddItem2("General")->SetItems("Velocast/Product_UIN", "APP-1");
    mo.AddItem2("Varilex")->SetItems("a", "b");
    ASSERT_TRUE(SaveMOToFile(mo, dir + "p.dat"));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "p.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TMultiOptions back;
    ASSERT_TRUE(LoadMOFromFile(back, dir + "p.dat"));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItemByID("General")->Items("Velocast/Product_UIN"), "APP-1");
    EXPECT_FALSE(SaveMOToFile(mo, dir + "no/such/folder/p.dat"));
}

TEST(CoreGlobals, FixedLists) {
    CreateFixedLists();
    EXPECT_EQ(LanguageList->Count(), 139);
    EXPECT_EQ(LanguageList->Strings(0), "English");
    EXPECT_EQ(LanguageList->Strings(138), "Zulu");
    EXPECT_EQ(OSList->Count(), 82);
    EXPECT_EQ(OSList->Strings(15), "Windows Tablet PC Edition 2005");
    EXPECT_EQ(OSList->Strings(16), "Windows Media Center Edition 2005");
    EXPECT_EQ(OSList->Strings(81), "Not Applicable");
    EXPECT_EQ(ReleaseStatusList->Text(),
              "Shareware\r\nFreeware\r\nAdware\r\nDemo\r\nCommercial\r\nData Only\r\n");
    EXPECT_EQ(VarilexLanguages->Count(), 0);
    EXPECT_FALSE(AdminMode);
    FreeCoreGlobals();
    EXPECT_EQ(LanguageList, nullptr);
}

TEST(CoreUtils, UserAndComputerNames) {
    EXPECT_FALSE(GetWindowsUserName().empty());
    EXPECT_FALSE(GetWindowsComputerName().empty());
}
