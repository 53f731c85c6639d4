// The main window's decisions without a window: when the update check is
// due, what a version file asks for, the addresses of the maker's services;
// and the program-wide exception handler.
#include <gtest/gtest.h>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "desktop/shell/unitMainBlock.h"
#include "desktop/shell/unitMainRules.h"

TEST(MainRules, VersionFileOutcomes) {
    const std::string asked = "http://127.0.0.1:1/mv_ver.dat";
    struct TCase {
        const char* Final;
        const char* Text;
        const char* Running;
        TUpdateOutcome Outcome;
    } cases[] = {
        {"", "Build=75\r\n", "100", TUpdateOutcome::Nothing},  // numbers, not bytes
        {"", "Build=101\r\n", "100", TUpdateOutcome::OfferUpgrade},
        {"", "Build=100\r\n", "100", TUpdateOutcome::Nothing},
        {"", "Build=1000", "999", TUpdateOutcome::OfferUpgrade},
        {"", "Name=Mervantis\r\n", "100", TUpdateOutcome::Nothing},
        {"", "Build=soon\r\n", "100", TUpdateOutcome::Nothing},
        {"", "\x01\x02garbage", "100", TUpdateOutcome::Nothing},
        // A redirect never offers an upgrade; only a web address may be opened.
        {"https://tervani.example/new/mv_ver.dat", "Build=999", "100",
         TUpdateOutcome::OfferRedirect},
        {"HTTP://host/x", "", "100", TUpdateOutcome::OfferRedirect},
        {"file:///etc/passwd", "Build=999", "100", TUpdateOutcome::RefusedRedirect},
        {"javascript:alert(1)", "", "100", TUpdateOutcome::RefusedRedirect},
        {"ftp://host/mv_ver.dat", "", "100", TUpdateOutcome::RefusedRedirect},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DecideUpdate(asked, c.Final[0] ? c.Final : asked, c.Text, c.Running), c.Outcome)
            << c.Final << " " << c.Text << " vs " << c.Running;
}

TEST(MainRules, UpdateCheckIsDueFromThreeDays) {
    const TDateTime now = EncodeDate(2026, 3, 10) + EncodeTime(12, 0, 0, 0);
    struct TCase {
        std::string Stamp;
        bool Due;
    } cases[] = {
        {FormatUpdateStamp(now - 2), false},
        {FormatUpdateStamp(now - 2.99), false},
        {FormatUpdateStamp(now - 3), true},
        {FormatUpdateStamp(now - 30), true},
        {"", true},
        {"not a date", true},
        {"31-02-2026 10:00:00", true},
    };
    for (const TCase& c : cases) EXPECT_EQ(UpdateCheckDue(c.Stamp, now), c.Due) << c.Stamp;
    // After a failed check the next one waits a day, however old the last success.
    const std::string old = FormatUpdateStamp(now - 30);
    for (const TCase& c : {TCase{FormatUpdateStamp(now - 0.5), false},
                           TCase{FormatUpdateStamp(now - 1), true}, TCase{"", true}})
        EXPECT_EQ(UpdateCheckDue(old, now, c.Stamp), c.Due) << c.Stamp;
    EXPECT_FALSE(UpdateCheckDue(FormatUpdateStamp(now - 2), now, FormatUpdateStamp(now - 5)));
    EXPECT_EQ(FormatUpdateStamp(now), "10-03-2026 12:00:00");
}

TEST(MainRules, ServiceAddressesFromOptionsOrDefaults) {
    TOptionsList o;
    EXPECT_EQ(VersionFileURL(o), std::string(DefaultUpdateServer) + "/mv_ver.dat");
    o.SetItems("Update_Server", "http://127.0.0.1:8080/");
    o.SetItems("Statistics_Server", "http://127.0.0.1:8081");
    o.SetItems("Sites Repository", "http://127.0.0.1:8082/sites/");
    EXPECT_EQ(VersionFileURL(o), "http://127.0.0.1:8080/mv_ver.dat");
    EXPECT_EQ(InstallationNoticeURL(o, "INST-7"), "http://127.0.0.1:8081/images/img0INST-7.jpg");
    // The UIN comes from a local file: it stays one path segment.
    EXPECT_EQ(InstallationNoticeURL(o, "../x?y"),
              "http://127.0.0.1:8081/images/img0..%2Fx%3Fy.jpg");
    EXPECT_EQ(SitesPageURL(o, "/pad/"), "http://127.0.0.1:8082/sites/pad/");

    TOptionsList install;
    EXPECT_FALSE(InstallationNoticeDue(install));
    install.SetItems("InstallationUIN", "INST-7");
    EXPECT_TRUE(InstallationNoticeDue(install));
    install.SetItems("InstallationSuccessfull", "TRUE");
    EXPECT_FALSE(InstallationNoticeDue(install));
}

// An exception out of an event handler is logged in two lines and the
// program goes on.
TEST(ApplicationException, LoggedAndSwallowed) {
    static std::vector<std::string> lines;
    lines.clear();
    SetExceptionLogWriter([](const std::string& Text) { lines.push_back(Text); });
    EXPECT_FALSE(DeliverCatching([]() -> bool { throw Exception("bad index 7"); }));
    EXPECT_FALSE(DeliverCatching([]() -> bool { throw 42; }));
    EXPECT_TRUE(DeliverCatching([] { return true; }));
    SetExceptionLogWriter(nullptr);
    // The throws themselves may be logged where they happen (with their
    // addresses in brackets); the handler's lines come in pairs.
    std::erase_if(lines, [](const std::string& l) { return l.find('[') != std::string::npos; });
    const std::vector<std::string> expected = {
        "TfrmMain.OnApplicationException:", "bad index 7",
        "TfrmMain.OnApplicationException:", "Unknown exception"};
    EXPECT_EQ(lines, expected);
}
