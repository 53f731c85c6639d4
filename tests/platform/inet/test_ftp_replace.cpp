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
