// Publishing a file by FTP against a real server (pure-ftpd) started by
// the test: after an upload the published file is exactly as reachable as
// before, whatever the server's umask; a server that refuses renames
// leaves the published file as it was and no temporary file unnamed; the
// name reaching the server is the name written, whatever it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "base/unitInet.h"
#include "base/unitResultCodes.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeFtpServer.h"
#include "tests/support/RealFtpServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TlsTestServer.h"

namespace {

const std::string kOld = "<XML_DIZ_INFO>published</XML_DIZ_INFO>";
const std::string kNew = "<XML_DIZ_INFO>new edition</XML_DIZ_INFO>";

class FtpPublish : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = TRealFtpServer::Available(); !why.empty()) FAIL() << why;
        Source = Folder.Path + "pad ü.xml";
        std::ofstream(Source, std::ios::binary) << kNew;
        SetInetFTPReceiveTimeout(10000);
    }
    void TearDown() override {
        SetInetFTPWriteInPlace("127.0.0.1", false);
        InetCloseHandles();
    }
    int32_t Upload(const TRealFtpServer& Server, const std::string& Path, bool Passive = true) {
        std::atomic<bool> cancel{false};
        return InetUploadFile("ftp://127.0.0.1:" + std::to_string(Server.Port()) + Path, Source,
                              Server.User(), Server.Password(), cancel, nullptr, Passive, false,
                              TInetFTPSecurity::Plain);
    }
    testsupport::TTempFolder Folder;
    std::string Source;
};

// Whatever umask the server gives new files, the published file keeps the
// bits it had; a file that was not there takes the server's.
TEST_F(FtpPublish, TheReplacedFileKeepsItsPermissions) {
    struct TRow {
        const char* Umask;
        int Before;  // -1: no file before
        int After;
        bool Restored;
    } rows[] = {
        {"133:022", 0644, 0644, false}, {"177:077", 0644, 0644, true},
        {"177:077", 0640, 0640, true},  {"177:077", 0755, 0755, true},
        {"177:077", 0444, 0444, true},  {"133:022", 0600, 0600, true},
        {"177:077", -1, 0600, false},   {"133:022", -1, 0644, false},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::string(r.Umask) + " " + std::to_string(r.Before));
        TRealFtpSettings settings;
        settings.Umask = r.Umask;
        TRealFtpServer ftp(settings);
        ASSERT_TRUE(ftp.Running()) << ftp.Error();
        if (r.Before >= 0)
            ftp.PutFile("/pad/pad.xml", kOld, mode_t(r.Before));
        else
            ftp.PutFile("/pad/other.xml", kOld, 0644);
        ASSERT_EQ(Upload(ftp, "/pad/pad.xml"), inetOK) << GetInternetLastResponse();
        EXPECT_EQ(ftp.File("/pad/pad.xml"), kNew);
        EXPECT_EQ(ftp.Mode("/pad/pad.xml"), r.After);
        const TInetFtpUploadReport report = GetInetLastUploadReport();
        EXPECT_EQ(report.ModeBefore, r.Before);
        EXPECT_EQ(report.ModeAfter, r.Before >= 0 ? r.After : -1);
        EXPECT_EQ(report.ModeRestored, r.Restored);
        EXPECT_TRUE(report.TempLeft.empty());
        EXPECT_EQ(ftp.Names("/pad").size(), r.Before >= 0 ? 1u : 2u) << "no temporary file left";
    }
}

// A server that refuses what the upload needs: the result says what could
// not be done; nothing is left unnamed.
TEST_F(FtpPublish, RefusalsAreReportedNotHidden) {
    struct TRow {
        const char* Name;
        TRealFtpSettings Settings;
        bool InPlace;
        int32_t Result;
        std::string Content;  // of the published file afterwards
        int Mode;
        bool RenameRefused, TempLeft;
    } rows[] = {
        // The bits cannot be set again: the upload succeeded, the report
        // says the file is less reachable than before.
        {"no chmod",
         {"177:077", false, false, true, nullptr, ""},
         false,
         inetOK,
         kNew,
         0600,
         false,
         false},
        // Rename refused: the published file as it was, the temporary one gone.
        {"no rename",
         {"177:077", true, false, false, nullptr, ""},
         false,
         inetAccessDenied,
         kOld,
         0644,
         true,
         false},
        // Rename and delete refused: the temporary file stays and is named.
        {"no rename, no delete",
         {"177:077", true, true, false, nullptr, ""},
         false,
         inetAccessDenied,
         kOld,
         0644,
         true,
         true},
        // In place on the user's word: written straight into the file, which
        // keeps its bits.
        {"in place",
         {"177:077", true, true, false, nullptr, ""},
         true,
         inetOK,
         kNew,
         0644,
         false,
         false},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        TRealFtpServer ftp(r.Settings);
        ASSERT_TRUE(ftp.Running()) << ftp.Error();
        ftp.PutFile("/pad/pad.xml", kOld, 0644);
        SetInetFTPWriteInPlace("127.0.0.1", r.InPlace);
        EXPECT_EQ(Upload(ftp, "/pad/pad.xml"), r.Result) << GetInternetLastResponse();
        const TInetFtpUploadReport report = GetInetLastUploadReport();
        EXPECT_EQ(ftp.File("/pad/pad.xml"), r.Content);
        EXPECT_EQ(ftp.Mode("/pad/pad.xml"), r.Mode);
        EXPECT_EQ(report.RenameRefused, r.RenameRefused);
        const std::vector<std::string> names = ftp.Names("/pad");
        if (r.TempLeft) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(report.TempLeft, "/pad/" + (names[0] == "pad.xml" ? names[1] : names[0]));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"pad.xml"});
            EXPECT_EQ(report.TempLeft, "");
        }
        if (r.RenameRefused) {
            EXPECT_EQ(GetInetLastErrorCode(), 12003);
            EXPECT_NE(GetInternetLastResponse().find("550"), std::string::npos)
                << GetInternetLastResponse();
        }
        // A folder that is not there yet is made: the upload goes on as to
        // the folder that was there.
        EXPECT_EQ(Upload(ftp, "/missing/pad.xml"), r.Result) << GetInternetLastResponse();
        EXPECT_EQ(GetInetLastUploadReport().TempLeft.empty(), !r.TempLeft);
        EXPECT_EQ(ftp.File("/missing/pad.xml"), r.Result == inetOK ? kNew : "");
        if (r.Result == inetOK && r.Mode != 0644) {
            EXPECT_FALSE(report.ModeRestored);
            EXPECT_EQ(report.ModeBefore, 0644);
            EXPECT_EQ(report.ModeAfter, r.Mode);
            EXPECT_FALSE(report.ModeResponse.empty());
        }
    }
}

// A refusal's reply reaches the caller whole: the first line of a
// multi-line one often says why, its last line only how fast.
TEST_F(FtpPublish, AWriteFailureKeepsTheServersWholeReply) {
    TRealFtpSettings settings;
    settings.Quota = "5:1";
    TRealFtpServer ftp(settings);
    ASSERT_TRUE(ftp.Running()) << ftp.Error();
    ftp.PutFile("/pad/pad.xml", kOld, 0644);
    // The user's 1 MiB is all but used: the server refuses the file once
    // it has all of it, so the reply always follows a whole transfer.
    ftp.PutFile("/.ftpquota", "0 1048570\n", 0600);
    // A file the server could not save, not a failed connection.
    ASSERT_EQ(Upload(ftp, "/pad/pad.xml"), inetCannotSave);
    const std::string reply = GetInternetLastResponse();
    EXPECT_NE(reply.find("552-Transfer aborted (quota)\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("552 Quota exceeded"), std::string::npos) << reply;
    EXPECT_EQ(ftp.File("/pad/pad.xml"), kOld);
}

// A server that refuses to keep the file (451 a failed write, 452 a full
// disk, 552 a quota) refused it: the file could not be saved, with the
// server's reply, never a dropped connection. Written straight into the
// published file, the report tells what that file holds now.
TEST_F(FtpPublish, AServerThatRefusesToKeepTheFileIsNoDroppedConnection) {
    struct TRow {
        const char* Name;
        const char* FinalReply;  // of the scripted server; null: pure-ftpd over its quota
        bool InPlace;
        const char* Code;  // the reply's
    } rows[] = {
        {"a full disk", "452 Insufficient storage space", false, "452"},
        {"a failed write, in place", "451-Error during write to file\r\n451 Transfer aborted", true,
         "451"},
        {"a quota, in place", "552 Quota exceeded", true, "552"},
        {"pure-ftpd over its quota, in place", nullptr, true, "552"},
    };
    // Larger than the room the quota leaves.
    std::string data;
    while (data.size() < 5926) data += kNew;
    data.resize(5926);
    std::ofstream(Source, std::ios::binary | std::ios::trunc) << data;
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        std::unique_ptr<FakeFtpServer> fake;
        std::unique_ptr<TRealFtpServer> real;
        int port = 0;
        if (r.FinalReply) {
            fake = std::make_unique<FakeFtpServer>(TRealFtpServer::DefaultUser,
                                                   TRealFtpServer::DefaultPassword);
            fake->FinalReply = r.FinalReply;
            fake->StoreOnly = 10;
            fake->PutFile("/pad/pad.xml", kOld);
            port = fake->Port();
        } else {
            TRealFtpSettings settings;
            settings.Quota = "5:1";
            real = std::make_unique<TRealFtpServer>(settings);
            ASSERT_TRUE(real->Running()) << real->Error();
            real->PutFile("/pad/pad.xml", kOld, 0644);
            real->PutFile("/.ftpquota", "0 1048570\n", 0600);
            port = real->Port();
        }
        SetInetFTPWriteInPlace("127.0.0.1", r.InPlace);
        std::atomic<bool> cancel{false};
        EXPECT_EQ(InetUploadFile("ftp://127.0.0.1:" + std::to_string(port) + "/pad/pad.xml", Source,
                                 TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword,
                                 cancel, nullptr, true, false, TInetFTPSecurity::Plain),
                  inetCannotSave);
        EXPECT_EQ(GetInetLastErrorCode(), 12003);
        EXPECT_EQ(GetInternetLastResponse().substr(0, 3), r.Code) << GetInternetLastResponse();
        if (r.FinalReply) {
            EXPECT_EQ(GetInternetLastResponse(), r.FinalReply);
        }
        const TInetFtpUploadReport report = GetInetLastUploadReport();
        EXPECT_EQ(report.InPlace, r.InPlace);
        const std::string now = fake ? fake->File("/pad/pad.xml") : real->File("/pad/pad.xml");
        const bool removed = real && real->Names("/pad").empty();
        EXPECT_EQ(report.PublishedRemoved, removed);
        if (removed) {
            EXPECT_EQ(report.StoredSize, -1);
        } else if (r.InPlace) {
            EXPECT_EQ(report.StoredSize, int64_t(now.size()));
            EXPECT_EQ(report.SentSize, 5926);
            EXPECT_LT(now.size(), data.size());
            EXPECT_EQ(now, data.substr(0, now.size()));
        } else {
            EXPECT_EQ(now, kOld);
            EXPECT_EQ(report.StoredSize, -1);
        }
    }
}

// The user trusted the host's certificate: an upload in the clear is
// refused before anything reaches the server, whoever asks for it.
TEST_F(FtpPublish, AHostWithATrustedCertificateNeverGetsALoginInTheClear) {
    FakeFtpServer fake(TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword);
    SetInetFTPCertificatePin("127.0.0.1", std::string(64, 'A'));
    std::atomic<bool> cancel{false};
    EXPECT_NE(InetUploadFile("ftp://127.0.0.1:" + std::to_string(fake.Port()) + "/pad/pad.xml",
                             Source, TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword,
                             cancel, nullptr, true, false, TInetFTPSecurity::Plain),
              inetOK);
    SetInetFTPCertificatePin("127.0.0.1", "");
    EXPECT_EQ(GetInetLastErrorCode(), winInetTLSNotOffered);
    EXPECT_NE(GetInternetLastResponse().find("AA:AA:"), std::string::npos);
    EXPECT_EQ(fake.Commands(), std::vector<std::string>{});
}

// Cancelled while a large file goes straight into the published one, the
// upload stops and asks the server what that file holds, as a failure
// does: the report tells the bytes the server kept of the whole file, and
// no failure of the connection or the server is told.
TEST_F(FtpPublish, ACancelledUploadInPlaceTellsWhatThePublishedFileHolds) {
    std::string data(size_t(20) << 20, 'x');
    for (size_t i = 0; i < data.size(); i += 997) data[i] = char('a' + i % 26);
    std::ofstream(Source, std::ios::binary | std::ios::trunc) << data;
    FakeFtpServer fake(TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword);
    fake.PutFile("/pad/pad.xml", kOld);
    fake.StallDataAfter = 100000;
    SetInetFTPWriteInPlace("127.0.0.1", true);
    std::atomic<bool> cancel{false};
    int64_t done = 0;
    // Cancel is pressed once the server has stalled.
    const TInetProgress progress = [&](int64_t Done, int64_t, int32_t) {
        done = Done;
        if (fake.Stalls() > 0) cancel = true;
    };
    EXPECT_EQ(InetUploadFile("ftp://127.0.0.1:" + std::to_string(fake.Port()) + "/pad/pad.xml",
                             Source, TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword,
                             cancel, progress, true, false, TInetFTPSecurity::Plain),
              inetAborted);
    EXPECT_LT(done, int64_t(data.size())) << "cancelled while the bytes were being sent";
    const TInetFtpUploadReport report = GetInetLastUploadReport();
    EXPECT_TRUE(report.InPlace);
    EXPECT_EQ(report.StoredSize, 100000);
    EXPECT_EQ(report.SentSize, int64_t(data.size()));
    EXPECT_EQ(fake.File("/pad/pad.xml"), data.substr(0, 100000));
    EXPECT_EQ(GetInetLastErrorCode(), 0);
    EXPECT_EQ(GetInternetLastResponse(), "");
    EXPECT_FALSE(InetLastUploadFailedAfterLogin());
}

// Cancelled while the upload goes straight into the published file, on a
// server that goes on after the client left (as vsftpd does): it writes at
// once what had reached it, and late, after it answered SIZE, what was still
// on its way. The count told is what the published file holds once the
// server is done, and a file that arrived whole is told as whole.
TEST_F(FtpPublish, ACancelledUploadInPlaceTellsWhatTheFileHoldsOnceTheServerIsDone) {
    const struct TRow {
        const char* Name;
        size_t Size, StallAt;
        bool Whole;  // every byte reached the server before the cancel
    } rows[] = {
        {"cancelled while bytes were still on their way", size_t(20) << 20, 100000, false},
        {"cancelled after every byte reached the server", 150000, 149000, true},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        std::string data(r.Size, 'x');
        for (size_t i = 0; i < data.size(); i += 997) data[i] = char('a' + i % 26);
        std::ofstream(Source, std::ios::binary | std::ios::trunc) << data;
        FakeFtpServer fake(TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword);
        fake.PutFile("/pad/pad.xml", kOld);
        fake.StallDataAfter = r.StallAt;
        fake.LateQueuedBytes = true;
        SetInetFTPWriteInPlace("127.0.0.1", true);
        std::atomic<bool> cancel{false};
        const TInetProgress progress = [&](int64_t, int64_t, int32_t) {
            if (fake.Stalls() > 0) cancel = true;
        };
        EXPECT_EQ(
            InetUploadFile("ftp://127.0.0.1:" + std::to_string(fake.Port()) + "/pad/pad.xml",
                           Source, TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword,
                           cancel, progress, true, false, TInetFTPSecurity::Plain),
            inetAborted);
        ASSERT_TRUE(testsupport::WaitFor([&] { return fake.StoresEnded() == 1; }));
        const std::string now = fake.File("/pad/pad.xml");
        EXPECT_EQ(now, data.substr(0, now.size()));
        const TInetFtpUploadReport report = GetInetLastUploadReport();
        EXPECT_EQ(report.StoredSize, int64_t(now.size()));
        EXPECT_EQ(report.SentSize, int64_t(data.size()));
        EXPECT_FALSE(report.ServerUnreached);
        EXPECT_EQ(now.size() == data.size(), r.Whole) << now.size();
    }
}

// The network to the server goes away while an upload written straight
// into the published file is stopped, by Cancel or by the server's refusal
// of the file: what is then asked of the server waits for it once in all,
// not once per question, the caller's window is ticked while it waits, and
// the report says that the server could not be reached, not that it does
// not tell.
TEST_F(FtpPublish, AStoppedUploadWaitsForAServerGoneOnceNotPerQuestion) {
    const struct TRow {
        const char* Name;
        bool Cancel;
        int32_t Result;
    } rows[] = {
        {"cancelled once the server stalled", true, inetAborted},
        {"refused by the server", false, inetCannotSave},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Name);
        std::ofstream(Source, std::ios::binary | std::ios::trunc) << std::string(4 << 20, 'p');
        FakeFtpServer fake(TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword);
        fake.PutFile("/pad/pad.xml", kOld);
        SetInetFTPWriteInPlace("127.0.0.1", true);
        std::atomic<bool> cancel{false};
        if (r.Cancel) {
            fake.StallDataAfter = 100000;
        } else {
            fake.FinalReply = "451 Transfer aborted";
            fake.BeforeCommand = [&](const std::string& Command) {
                if (Command == "SIZE") fake.Unreachable = true;
            };
        }
        int ticksWhileWaiting = 0;
        const TInetProgress progress = [&](int64_t, int64_t, int32_t State) {
            if (r.Cancel && fake.Stalls() > 0 && !cancel) {
                fake.Unreachable = true;
                cancel = true;
            }
            if (State == inetStateTick && fake.UnansweredOpen() > 0) ++ticksWhileWaiting;
        };
        EXPECT_EQ(
            InetUploadFile("ftp://127.0.0.1:" + std::to_string(fake.Port()) + "/pad/pad.xml",
                           Source, TRealFtpServer::DefaultUser, TRealFtpServer::DefaultPassword,
                           cancel, progress, true, false, TInetFTPSecurity::Plain),
            r.Result);
        EXPECT_EQ(fake.UnansweredWaits(), 1)
            << "one wait for the server gone, not one per question";
        EXPECT_GT(ticksWhileWaiting, 0);
        const TInetFtpUploadReport report = GetInetLastUploadReport();
        EXPECT_TRUE(report.InPlace);
        EXPECT_EQ(report.StoredSize, -1);
        EXPECT_TRUE(report.ServerUnreached);
        EXPECT_FALSE(report.PublishedRemoved);
    }
}

// The path after the host is the file's name as written: "#" and "?" are
// part of it (an FTP address has neither fragment nor query), "%XX" stands
// for a byte, letters beyond ASCII and blanks pass as they are.
TEST_F(FtpPublish, TheNameReachingTheServerIsTheNameWritten) {
    TRealFtpServer ftp;
    ASSERT_TRUE(ftp.Running()) << ftp.Error();
    ftp.PutFile("/pad/a", kOld, 0644);
    const std::pair<std::string, std::string> rows[] = {
        {"/pad/a#b.xml", "a#b.xml"},
        {"/pad/q?x=1.xml", "q?x=1.xml"},
        {"/pad/%23c.xml", "#c.xml"},
        {"/pad/Jürgen ø 日本.xml", "Jürgen ø 日本.xml"},
        {"/pad/O'Brien & co;.xml", "O'Brien & co;.xml"},
        {"/pa#d/x.xml", "x.xml"},
    };
    for (const auto& [path, name] : rows) {
        SCOPED_TRACE(path);
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        ftp.PutFile(folder + ".keep", "", 0644);
        ASSERT_EQ(Upload(ftp, path), inetOK) << GetInternetLastResponse();
        EXPECT_EQ(ftp.File(folder + name), kNew);
    }
    EXPECT_EQ(ftp.File("/pad/a"), kOld) << "no name was cut at a '#' or '?'";
}

}  // namespace
