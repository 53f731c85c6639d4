// An upload replaces the file already on the server only after the server
// confirmed the whole new one: every way a transfer can fail leaves the
// published file whole and no temporary file behind.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/inet/InetSession.h"
#include "tests/support/FakeFtpServer.h"

namespace {

TInetOptions Opts() {
    TInetOptions o;
    o.ConnectTimeout = 10000;
    o.ReceiveTimeout = 10000;
    return o;
}

const std::string kOld = "<XML_DIZ_INFO>published</XML_DIZ_INFO>";

enum class TEnd { Complete, DroppedMidway, RefusedAtEnd, Cancelled, ActiveRefused };

// Uploads 20000 bytes to /pub/pad.xml in blocks and ends as the case says;
// true when the upload reported success.
bool Upload(FakeFtpServer& ftp, TEnd End, const std::string& data, std::string& error) {
    TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "pw",
                      End != TEnd::ActiveRefused);
    if (!s.Connect()) return false;
    auto f = s.OpenFile("/pub/pad.xml");
    if (!f) {
        error = s.LastResponse();
        return false;
    }
    size_t w = 0;
    for (size_t i = 0; i < data.size(); i += 1000) {
        if (End == TEnd::Cancelled && i >= data.size() / 2) {
            f->Abort();
            return false;
        }
        if (!f->Write(data.data() + i, 1000, w)) {
            error = s.LastResponse();
            return false;
        }
    }
    const bool ok = f->Close();
    error = s.LastResponse();
    return ok;
}

}  // namespace

TEST(InetFtpReplace, OnlyACompleteUploadReplacesThePublishedFile) {
    const std::string data(20000, 'n');
    const struct {
        const char* name;
        TEnd end;
    } cases[] = {
        {"complete", TEnd::Complete},
        {"dropped midway", TEnd::DroppedMidway},
        {"refused at the end", TEnd::RefusedAtEnd},
        {"cancelled", TEnd::Cancelled},
        {"active connection refused", TEnd::ActiveRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpServer ftp("me", "pw");
        ftp.PutFile("/pub/pad.xml", kOld);
        if (c.end == TEnd::DroppedMidway) ftp.DropDataAfter = 5000;
        if (c.end == TEnd::RefusedAtEnd) ftp.FinalReply = "452 Insufficient storage space";
        std::string error;
        const bool ok = Upload(ftp, c.end, data, error);
        EXPECT_EQ(ok, c.end == TEnd::Complete) << error;
        const std::map<std::string, std::string> expected{
            {"/pub/pad.xml", c.end == TEnd::Complete ? data : kOld}};
        EXPECT_EQ(ftp.Files(), expected) << "the published file, and nothing beside it";
        bool stored = false, renamed = false;
        for (const std::string& cmd : ftp.Commands()) {
            stored = stored || cmd.rfind("STOR .pad.xml.", 0) == 0;
            renamed = renamed || cmd == "RNTO pad.xml";
        }
        EXPECT_TRUE(stored) << "written under a temporary name";
        EXPECT_EQ(renamed, c.end == TEnd::Complete);
        if (c.end == TEnd::ActiveRefused) {
            EXPECT_NE(error.find("425 Could not open data connection"), std::string::npos) << error;
        }
    }
}

// The rename names the files as the server knows them: a name that the
// address carries percent-encoded arrives decoded; one that decodes to a
// line break is refused before anything is sent.
TEST(InetFtpReplace, TheRenameUsesTheDecodedName) {
    FakeFtpServer ftp("me", "pw");
    ftp.PutFile("/pub/my pad.xml", kOld);
    TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "pw", true);
    ASSERT_TRUE(s.Connect());
    {
        auto f = s.OpenFile("/pub/my%20pad.xml");
        ASSERT_TRUE(f) << s.LastError();
        size_t w = 0;
        ASSERT_TRUE(f->Write("new", 3, w));
        ASSERT_TRUE(f->Close()) << f->LastErrorText();
    }
    EXPECT_EQ(ftp.Files(), (std::map<std::string, std::string>{{"/pub/my pad.xml", "new"}}));
    for (const char* bad : {"/pub/a%0D%0ADELE%20x.xml", "/pub/", "/pub/a%00.xml"}) {
        EXPECT_EQ(s.OpenFile(bad), nullptr) << bad;
        EXPECT_EQ(s.LastError(), CURLE_URL_MALFORMAT) << bad;
    }
    EXPECT_EQ(ftp.Files().size(), 1u);
}

// A listing line names a file by its whole name, after the date; a link's
// line names it before " -> ", and its own bits are never taken.
TEST(InetFtpReplace, AListingLineIsMatchedByTheWholeName) {
    using TEntry = TInetFtpSession::TRemoteEntry;
    const struct {
        const char* Listing;
        int State, Mode;
        bool Link;
    } rows[] = {
        {"-rw-r--r--    1 1000     1000          12 Dec 16 02:59 p.xml", TEntry::There, 0644,
         false},
        {"-rw-r-----    1 ftp ftp 12 Jan  1  2024 p.xml\r\n", TEntry::There, 0640, false},
        {"-rw-rw-rw-    1 ftp ftp 4 Dec 16 02:59 Copy of p.xml\r\n"
         "-rw-r--r--    1 ftp ftp 4 Dec 16 02:59 p.xml\r\n",
         TEntry::There, 0644, false},
        {"-rw-rw-rw-    1 ftp ftp 4 Dec 16 02:59 Copy of p.xml", TEntry::Unknown, -1, false},
        {"lrwxrwxrwx    1 ftp ftp 15 Dec 16 02:59 p.xml -> ../www/real.xml", TEntry::There, -1,
         true},
        {"lrwxrwxrwx    1 ftp ftp 5 Dec 16 02:59 a p.xml -> p.xml", TEntry::Unknown, -1, false},
        {"213-Status follows:\r\n"
         "-rwsr-xr-x    1 ftp ftp 4 Dec 16 02:59 p.xml\r\n213 End of status",
         TEntry::There, 04755, false},
        {"drwxr-xr-x    2 ftp ftp 4096 Dec 16 02:59 p.xml", TEntry::There, -1, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Listing);
        const TEntry e = TInetFtpSession::EntryFromListing(r.Listing, "p.xml");
        EXPECT_EQ(int(e.State), r.State);
        EXPECT_EQ(e.Mode, r.Mode);
        EXPECT_EQ(e.Link, r.Link);
    }
}

namespace {

enum class TWay { Mlst, Stat, List };

// The scripted server answering only one way of reading a file: the other
// two refused, and SIZE too.
void OnlyOneWay(FakeFtpServer& ftp, TWay way) {
    ftp.AnswerMlst = way == TWay::Mlst;
    ftp.AnswerStat = way == TWay::Stat;
    ftp.AnswerList = way == TWay::List;
    ftp.AnswerSize = false;
    ftp.NamesFact = "UNIX.nlink=";
}

}  // namespace

// Each way of reading the published file (MLST, STAT, LIST) tells on its
// own what the upload needs: its rights, whether it is a link, how many
// names it has, and how much of a file the server holds.
TEST(InetFtpReplace, EachWayOfReadingThePublishedFileWorksOnItsOwn) {
    enum class TCase { RightsKept, Link, SecondName, CutFile };
    const std::string data(5926, 'n');
    for (const TWay way : {TWay::Mlst, TWay::Stat, TWay::List}) {
        for (const TCase c : {TCase::RightsKept, TCase::Link, TCase::SecondName, TCase::CutFile}) {
            SCOPED_TRACE(std::string(way == TWay::Mlst   ? "MLST"
                                     : way == TWay::Stat ? "STAT"
                                                         : "LIST") +
                         " case " + std::to_string(int(c)));
            FakeFtpServer ftp("me", "pw");
            OnlyOneWay(ftp, way);
            ftp.NewFileMode = 0600;
            if (c == TCase::Link) {
                ftp.PutFile("/pub/real.xml", kOld, 0644);
                ftp.PutLink("/pub/pad.xml", "real.xml");
            } else {
                ftp.PutFile("/pub/pad.xml", kOld, 0640);
            }
            if (c == TCase::SecondName) ftp.NameCounts["/pub/pad.xml"] = 2;
            if (c == TCase::CutFile) ftp.StoreOnly = 2963;
            TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "pw", true);
            ASSERT_TRUE(s.Connect());
            auto f = s.OpenFile("/pub/pad.xml");
            const TInetFtpUploadReport& report = s.LastUploadReport();
            if (c == TCase::Link || c == TCase::SecondName) {
                EXPECT_EQ(f, nullptr);
                EXPECT_EQ(report.PublishedIsLink, c == TCase::Link);
                EXPECT_EQ(report.PublishedNames, c == TCase::SecondName ? 2 : 0);
                EXPECT_EQ(ftp.File("/pub/pad.xml"), c == TCase::Link ? "<missing>" : kOld);
                for (const std::string& cmd : ftp.Commands())
                    EXPECT_NE(cmd.rfind("STOR", 0), 0u) << "nothing is sent";
                continue;
            }
            ASSERT_TRUE(f) << s.LastResponse();
            size_t w = 0;
            ASSERT_TRUE(f->Write(data.data(), data.size(), w));
            const bool closed = f->Close();
            EXPECT_EQ(closed, c == TCase::RightsKept) << s.LastResponse();
            if (c == TCase::RightsKept) {
                EXPECT_EQ(ftp.File("/pub/pad.xml"), data);
                EXPECT_EQ(ftp.Mode("/pub/pad.xml"), 0640);
                EXPECT_EQ(report.ModeBefore, 0640);
                EXPECT_EQ(report.ModeAfter, 0640);
                EXPECT_TRUE(report.ModeRestored);
            } else {
                EXPECT_EQ(report.StoredSize, 2963);
                EXPECT_EQ(report.SentSize, 5926);
                EXPECT_EQ(ftp.File("/pub/pad.xml"), kOld);
            }
            EXPECT_EQ(ftp.Names("/pub"), std::vector<std::string>{"pad.xml"});
        }
    }
}

// Written straight into the published file, the upload is checked as one
// put in place by a rename: a server that keeps less than was sent, or
// refuses the file at its end, fails it, and the report tells what the
// published file holds now, on every way of reading it.
TEST(InetFtpReplace, AnUploadInPlaceIsCheckedAndTellsWhatItLeft) {
    const std::string data(20000, 'n');
    const struct {
        const char* Name;
        size_t StoreOnly;
        const char* FinalReply;
        bool Ok;
        int64_t Stored;
    } rows[] = {
        {"whole", size_t(-1), "226 Transfer complete", true, -1},
        {"a 226 over 100 bytes", 100, "226 Transfer complete", false, 100},
        {"a 451 after 4096 bytes", 4096, "451-Error during write to file\r\n451 Transfer aborted",
         false, 4096},
        {"a 552 over the whole file", size_t(-1), "552 Quota exceeded", false, 20000},
    };
    for (const auto& r : rows) {
        for (const TWay way : {TWay::Mlst, TWay::Stat, TWay::List}) {
            SCOPED_TRACE(std::string(r.Name) + " way " + std::to_string(int(way)));
            FakeFtpServer ftp("me", "pw");
            OnlyOneWay(ftp, way);
            ftp.PutFile("/pub/pad.xml", kOld, 0644);
            ftp.StoreOnly = r.StoreOnly;
            ftp.FinalReply = r.FinalReply;
            TInetFtpSession s(Opts(), "ftp", "127.0.0.1", ftp.Port(), "me", "pw", true);
            ASSERT_TRUE(s.Connect());
            auto f = s.OpenFile("/pub/pad.xml", true);
            ASSERT_TRUE(f) << s.LastResponse();
            size_t w = 0;
            for (size_t i = 0; i < data.size(); i += 1000) ASSERT_TRUE(f->Write(&data[i], 1000, w));
            EXPECT_EQ(f->Close(), r.Ok) << s.LastResponse();
            const TInetFtpUploadReport& report = s.LastUploadReport();
            EXPECT_TRUE(report.InPlace);
            EXPECT_EQ(report.StoredSize, r.Stored);
            EXPECT_EQ(report.SentSize, r.Ok ? -1 : 20000);
            EXPECT_EQ(ftp.File("/pub/pad.xml"), data.substr(0, r.StoreOnly));
            if (r.FinalReply[0] != '2') {
                EXPECT_EQ(s.LastResponse(), r.FinalReply) << "the server's own reason is kept";
            }
        }
    }
}
