#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Everything in the folder but the names given: a left-over temporary file.
std::vector<std::string> Others(const std::string& dir, std::vector<std::string> known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
}

}  // namespace

TEST(AtomicSave, KeepsTheModeOfTheFileItReplaces) {
    testsupport::TTempFolder tmp;
    struct Case {
        mode_t before;  // 0 = no file yet
        int asked;      // the caller's mode
        mode_t after;
    } cases[] = {
        {0600, 0644, 0600},
        {0640, 0644, 0640},
        {0644, 0644, 0644},
        {0755, 0644, 0755},
        {0664, 0644, 0664},
        {0, 0644, 0644},
        {0, 0600, 0600},
        // A private file stays private, however open the old one was.
        {0644, 0600, 0600},
        {0640, 0600, 0600},
        {0700, 0600, 0700},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string file = tmp.Path + "f" + std::to_string(i++) + ".xml";
        if (c.before) {
            SaveFileAtomically(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        }
        SaveFileAtomically(file, "new", c.asked);
        EXPECT_EQ(LoadFileToString(file), "new");
        EXPECT_EQ(ModeOf(file), c.after) << std::oct << c.before << " saved as " << c.asked;
    }
    EXPECT_EQ(Others(tmp.Path, {}).size(), std::size(cases)) << "no temporary file is left";
}

TEST(AtomicSave, SavesThroughSymbolicLinksAndKeepsThem) {
    testsupport::TTempFolder tmp;
    fs::create_directories(tmp.Path + "site/deep");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, its text
        std::string saved;                                       // the file the save changes
    } cases[] = {
        {"relative", {{"pad.xml", "site/site-pad.xml"}}, "site/site-pad.xml"},
        {"absolute", {{"pad.xml", tmp.Path + "site/site-pad.xml"}}, "site/site-pad.xml"},
        // Each link's text is read from its own folder.
        {"chain",
         {{"pad.xml", "site/hop.xml"}, {"site/hop.xml", "deep/../deep/real.xml"}},
         "site/deep/real.xml"},
        {"dangling", {{"pad.xml", "site/not-yet.xml"}}, "site/not-yet.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, text] : c.links) fs::create_symlink(text, tmp.Path + link);
        const std::string target = tmp.Path + c.saved;
        const bool dangling = std::string(c.name) == "dangling";
        if (!dangling) {
            SaveFileAtomically(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        SaveFileAtomically(tmp.Path + "pad.xml", "new");
        for (const auto& [link, text] : c.links) {
            EXPECT_TRUE(IsLink(tmp.Path + link)) << link;
            EXPECT_EQ(fs::read_symlink(tmp.Path + link).string(), text);
        }
        EXPECT_EQ(LoadFileToString(target), "new");
        EXPECT_EQ(ModeOf(target), dangling ? 0644u : 0600u);
        EXPECT_EQ(fs::path(ResolveSaveTarget(tmp.Path + "pad.xml")).lexically_normal(),
                  fs::path(target).lexically_normal());
        for (const auto& [link, text] : c.links) fs::remove(tmp.Path + link);
        fs::remove(target);
    }
    EXPECT_EQ(Others(tmp.Path + "site", {"deep"}), std::vector<std::string>{});
    EXPECT_EQ(Others(tmp.Path + "site/deep", {}), std::vector<std::string>{});
}

TEST(AtomicSave, WhatIsNoRegularFileIsRefusedAndKept) {
    testsupport::TTempFolder tmp;
    fs::create_directories(tmp.Path + "dir");
    ASSERT_EQ(::mkfifo((tmp.Path + "fifo").c_str(), 0600), 0);
    fs::create_symlink("dir", tmp.Path + "to-dir");
    for (const char* name : {"dir", "fifo", "to-dir"})
        EXPECT_THROW(SaveFileAtomically(tmp.Path + name, "x"), EFCreateError) << name;
    EXPECT_TRUE(fs::is_directory(tmp.Path + "dir"));
    EXPECT_TRUE(fs::is_fifo(tmp.Path + "fifo"));
    EXPECT_TRUE(IsLink(tmp.Path + "to-dir"));
    EXPECT_EQ(Others(tmp.Path, {"dir", "fifo", "to-dir"}), std::vector<std::string>{});
}

TEST(AtomicSave, ALoopOfLinksIsRefusedAndChangesNothing) {
    testsupport::TTempFolder tmp;
    fs::create_symlink("b.xml", tmp.Path + "a.xml");
    fs::create_symlink("a.xml", tmp.Path + "b.xml");
    EXPECT_THROW(SaveFileAtomically(tmp.Path + "a.xml", "x"), EFCreateError);
    EXPECT_TRUE(IsLink(tmp.Path + "a.xml"));
    EXPECT_TRUE(IsLink(tmp.Path + "b.xml"));
    EXPECT_EQ(Others(tmp.Path, {"a.xml", "b.xml"}), std::vector<std::string>{});
}

// A folder the user may not write to: the save fails with a clear error and
// the file stays as it was. Checked as an unprivileged user even when the
// suite runs as root (whose rights would ignore the folder's mode).
TEST(AtomicSave, AReadOnlyFolderFailsAndLeavesTheFileWhole) {
    testsupport::TTempFolder tmp;
    const std::string dir = tmp.Path + "ro/";
    fs::create_directories(dir);
    SaveFileAtomically(dir + "pad.xml", "published");
    ASSERT_EQ(::chmod(tmp.Path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir + "pad.xml").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    std::string error;
    std::thread([&] {
        // Only this thread's file-system identity changes.
        const bool root = ::geteuid() == 0;
        if (root) ::setfsuid(65534);
        try {
            SaveFileAtomically(dir + "pad.xml", "half");
        } catch (const EFCreateError& e) {
            error = e.what();
        }
        if (root) ::setfsuid(0);
    }).join();
    ::chmod(dir.c_str(), 0755);
    EXPECT_NE(error.find("pad.xml"), std::string::npos) << error;
    EXPECT_EQ(LoadFileToString(dir + "pad.xml"), "published");
    EXPECT_EQ(ModeOf(dir + "pad.xml"), 0666u);
    EXPECT_EQ(Others(dir, {"pad.xml"}), std::vector<std::string>{});
}

TEST(AtomicSave, KeepsTheOwnerWhereAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    testsupport::TTempFolder tmp;
    const std::string file = tmp.Path + "pad.xml";
    SaveFileAtomically(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    SaveFileAtomically(file, "new");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(AtomicSave, AWriterThatIsNotCommittedLeavesTheOldFile) {
    testsupport::TTempFolder tmp;
    const std::string file = tmp.Path + "pad.xml";
    SaveFileAtomically(file, "old");
    {
        TAtomicFileWriter w(file);
        w.Write("partial");
    }
    EXPECT_EQ(LoadFileToString(file), "old");
    EXPECT_EQ(Others(tmp.Path, {"pad.xml"}), std::vector<std::string>{});
}
