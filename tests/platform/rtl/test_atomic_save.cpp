#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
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

// Every extended attribute of a file, the ACL among them, name to value.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n;) {
        const std::string name(names + at);
        at += ssize_t(name.size()) + 1;
        char value[4096];
        const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        out[name] = v >= 0 ? std::string(value, size_t(v)) : "<unreadable>";
    }
    return out;
}

// A POSIX access ACL in the kernel's own form (what setfacl writes), so the
// tests need no ACL tools: the owner rw, the owning group nothing, the user
// 33 (a web server's account) read, mask read, others nothing.
std::string WebServerMayReadAcl() {
    std::string acl;
    auto put = [&acl](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += char((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // version
    const uint32_t none = 0xFFFFFFFF;
    const uint32_t entries[][3] = {
        {0x01, 6, none}, {0x02, 4, 33}, {0x04, 0, none}, {0x10, 4, none}, {0x20, 0, none}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return acl;
}

// Runs Body on a thread that has the rights of an ordinary user: root's
// powers over file rights (to ignore modes, to give files away) dropped
// from that thread only. The thread keeps its identity, so it still reaches
// every folder the test's own files are in, whatever TMPDIR holds; what it
// may not do is what the modes forbid their owner.
bool DropRootsFileRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    for (int cap : {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID})
        data[0].effective &= ~(1u << cap);
    return ::syscall(SYS_capset, &header, data) == 0;
}

void AsOrdinaryUser(const std::function<void()>& body) {
    std::thread([&] {
        EXPECT_TRUE(DropRootsFileRights());
        body();
    }).join();
}

// The bytes of a file without the recovery of a cut save.
std::string LoadFileToStringAsItStands(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int gHeldAnnounce = -1;

void HoldAtTheLimit(int) {
    const char c = 'x';
    (void)!::write(gHeldAnnounce, &c, 1);
    for (;;) ::pause();
}

// Saves Content over File in a child process (as an ordinary user when
// asked) that is held at byte Limit of whatever it writes after its content
// is in the temporary file (the file-size limit stops it there, and its
// handler says so and waits), runs WhileHeld, then kills the child with
// SIGKILL. InChild runs in the child before the save. true when the child
// was held and killed so.
bool KillTheSaveAt(const std::string& file, const std::string& content, off_t limit,
                   bool ordinaryUser, const std::function<void()>& whileHeld,
                   const std::function<void()>& inChild = {}) {
    int announce[2];
    if (::pipe2(announce, O_CLOEXEC) != 0) return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        testsupport::EndWithParent(parent);
        ::close(announce[0]);
        gHeldAnnounce = announce[1];
        if (ordinaryUser && !DropRootsFileRights()) ::_exit(2);
        if (inChild) inChild();
        try {
            TAtomicFileWriter w(file);
            w.Write(content);
            struct sigaction held {};
            held.sa_handler = HoldAtTheLimit;
            ::sigaction(SIGXFSZ, &held, nullptr);
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = rlim_t(limit);
            ::setrlimit(RLIMIT_FSIZE, &r);
            w.Commit();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(announce[1]);
    pollfd p{announce[0], POLLIN, 0};
    char c = 0;
    const bool held = child > 0 && ::poll(&p, 1, testsupport::kEventDeadlineMs) == 1 &&
                      ::read(announce[0], &c, 1) == 1;
    if (held && whileHeld) whileHeld();
    int status = 0;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(announce[0]);
    return held && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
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
        {0444, 0644, 0444},
        {02750, 0644, 02750},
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

// A folder the user may not write to: the save runs as an ordinary user
// (root's rights would ignore the folder's mode), who truly cannot create a
// file there. A file that user may write is saved in place, as a plain write
// would; one the user may not write fails with a clear error and stays whole.
TEST(AtomicSave, AReadOnlyFolderSavesAWritableFileInPlace) {
    testsupport::TTempFolder tmp;
    const std::string dir = tmp.Path + "ro/";
    const std::string spare = tmp.Path + "spare/";
    fs::create_directories(dir);
    fs::create_directories(spare);
    // The fallback's temporary files go to the temporary folder, its
    // backup to the state folder.
    testsupport::TScopedEnv tmpdir("TMPDIR", spare.c_str());
    testsupport::TScopedEnv stateHome("XDG_STATE_HOME", (tmp.Path + "state").c_str());
    struct Case {
        const char* name;
        mode_t mode;
        bool saves;
    } cases[] = {{"writable.xml", 0666, true}, {"read-only.xml", 0444, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveFileAtomically(dir + c.name, "published");
        ASSERT_EQ(::chmod((dir + c.name).c_str(), c.mode), 0);
        struct stat was {};
        ASSERT_EQ(::stat((dir + c.name).c_str(), &was), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        std::string error;
        AsOrdinaryUser([&] {
            try {
                SaveFileAtomically(dir + c.name, "new content, longer than before");
            } catch (const EFCreateError& e) {
                error = e.what();
            }
        });
        ::chmod(dir.c_str(), 0755);
        struct stat st {};
        ASSERT_EQ(::stat((dir + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, was.st_ino) << "written in place";
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, was.st_uid);
        if (c.saves) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(LoadFileToString(dir + c.name), "new content, longer than before");
        } else {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_EQ(LoadFileToString(dir + c.name), "published");
        }
    }
    EXPECT_EQ(Others(dir, {"writable.xml", "read-only.xml"}), std::vector<std::string>{});
    EXPECT_EQ(Others(spare, {}), std::vector<std::string>{});
    EXPECT_EQ(Others(tmp.Path + "state/Mervantis/unfinished saves", {}),
              std::vector<std::string>{});
}

// A save changes the content and nothing else: each row sets something up
// on the file that a rename over it would lose.
TEST(AtomicSave, KeepsLinksOwnerAndAttributes) {
    testsupport::TTempFolder tmp;
    fs::create_directories(tmp.Path + "web");
    const std::string probe = tmp.Path + "probe";
    SaveFileAtomically(probe, "");
    const std::string acl = WebServerMayReadAcl();
    const bool aclSupported =
        ::setxattr(probe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    const bool xattrSupported = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(probe);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        bool needsAcl, needsXattr, needsRoot;
        std::function<void(const std::string&)> setup;
        bool asUser;  // saved by an ordinary user who may write the file
    } cases[] = {
        {"hard link into the web folder", false, false, false,
         [&](const std::string& f) {
             fs::create_hard_link(f, tmp.Path + "web/" + fs::path(f).filename().string());
         },
         false},
        {"symbolic link to a file with a second link, in a folder named in other letters", false,
         false, false,
         [&](const std::string& f) {
             const std::string name = fs::path(f).filename().string();
             const std::string real = tmp.Path + "web/Jürgen ø " + name;
             fs::rename(f, real);
             fs::create_hard_link(real, tmp.Path + "web/" + name);
             fs::create_symlink("web/Jürgen ø " + name, f);
         },
         false},
        {"user attribute", false, true, false,
         [](const std::string& f) {
             ASSERT_EQ(::setxattr(f.c_str(), "user.origin", "publisher", 9, 0), 0);
         },
         false},
        {"ACL for the web server's account", true, false, false,
         [&](const std::string& f) {
             ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
             ASSERT_EQ(::setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                       0);
         },
         false},
        {"ACL, attribute and a second link", true, true, false,
         [&](const std::string& f) {
             ASSERT_EQ(::setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                       0);
             ASSERT_EQ(::setxattr(f.c_str(), "user.origin", "publisher", 9, 0), 0);
             fs::create_hard_link(f, tmp.Path + "web/" + fs::path(f).filename().string());
         },
         false},
        {"someone else's file we may write", false, false, true,
         [&](const std::string& f) {
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
         },
         true},
        {"ACL on someone else's file", true, false, true,
         [&](const std::string& f) {
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
             ASSERT_EQ(::setxattr(f.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0),
                       0);
             ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
         },
         true},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needsAcl && !aclSupported) || (c.needsXattr && !xattrSupported) ||
            (c.needsRoot && !root)) {
            std::printf("skipped \"%s\": %s\n", c.name,
                        c.needsRoot && !root ? "needs root to give the file to another user"
                        : c.needsAcl && !aclSupported
                            ? "the file system of TMPDIR has no POSIX ACLs"
                            : "the file system of TMPDIR has no user attributes");
            continue;
        }
        const std::string file = tmp.Path + "pad" + std::to_string(i++) + ".xml";
        SaveFileAtomically(file, "old");
        c.setup(file);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const bool link = fs::is_symlink(file);
        const auto attributes = AttributesOf(file);
        if (c.asUser)
            AsOrdinaryUser([&] { EXPECT_NO_THROW(SaveFileAtomically(file, "new")); });
        else
            SaveFileAtomically(file, "new");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(LoadFileToString(file), "new");
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        if (before.st_nlink > 1) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        }
        EXPECT_EQ(fs::is_symlink(file), link);
        EXPECT_EQ(AttributesOf(file), attributes);
        const std::string other = tmp.Path + "web/" + fs::path(file).filename().string();
        if (before.st_nlink > 1) {
            EXPECT_EQ(LoadFileToString(other), "new") << "the other name";
        }
    }
    std::vector<std::string> known{"web"};
    for (int k = 0; k < i; ++k) known.push_back("pad" + std::to_string(k) + ".xml");
    EXPECT_EQ(Others(tmp.Path, known), std::vector<std::string>{});
}

// A new file is made as any program makes one: the umask decides.
TEST(AtomicSave, ANewFileTakesTheUmask) {
    testsupport::TTempFolder tmp;
    struct Case {
        mode_t umask;
        int asked;
        mode_t after;
    } cases[] = {{022, 0644, 0644}, {077, 0644, 0600}, {022, 0600, 0600}, {027, 0664, 0640}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string file = tmp.Path + "new" + std::to_string(i++) + ".xml";
        const mode_t was = ::umask(c.umask);
        SaveFileAtomically(file, "x", c.asked);
        ::umask(was);
        EXPECT_EQ(ModeOf(file), c.after) << "umask " << std::oct << c.umask;
    }
}

// A write in place that fails half-way (here: the file-size limit, as a
// full disk would) puts the old content back and leaves no backup behind.
TEST(AtomicSave, AFailedWriteInPlaceRestoresTheOldContent) {
    testsupport::TTempFolder tmp;
    fs::create_directories(tmp.Path + "web");
    const std::string file = tmp.Path + "pad.xml";
    const std::string old(1000, 'o');
    SaveFileAtomically(file, old);
    fs::create_hard_link(file, tmp.Path + "web/pad.xml");
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    std::string error;
    {
        TAtomicFileWriter w(file);
        w.Write(std::string(100000, 'n'));
        rlimit small = was;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            w.Commit();
        } catch (const EFCreateError& e) {
            error = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &was);
    }
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error.find("pad.xml"), std::string::npos) << error;
    EXPECT_EQ(error.find("kept in"), std::string::npos) << error;
    EXPECT_EQ(LoadFileToString(file), old);
    EXPECT_EQ(LoadFileToString(tmp.Path + "web/pad.xml"), old);
    EXPECT_EQ(Others(tmp.Path, {"pad.xml", "web"}), std::vector<std::string>{});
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

// A file stream created over a file replaces it whole when freed; one whose
// write failed (the file-size limit, as a full disk) leaves it as it was.
TEST(AtomicSave, ACreatedFileStreamReplacesTheFileWholeOrNotAtAll) {
    testsupport::TTempFolder tmp;
    const std::string file = tmp.Path + "out.txt";
    SaveFileAtomically(file, "old");
    {
        TFileStream f(file, fmCreate);
        f.WriteBuffer("new", 3);
        EXPECT_EQ(LoadFileToString(file), "old") << "not before it is freed";
    }
    EXPECT_EQ(LoadFileToString(file), "new");

    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit small = was;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        TFileStream f(file, fmCreate);
        const std::string big(10000, 'b');
        EXPECT_THROW(f.WriteBuffer(big.data(), int64_t(big.size())), EWriteError);
    }
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(LoadFileToString(file), "new");
    EXPECT_EQ(Others(tmp.Path, {"out.txt"}), std::vector<std::string>{});
}

// A save in place that a kill cuts short leaves a file that holds neither
// version. The old content must then wait, whole and under a name the user
// is told, and the next open of the file must put it back; nothing else may
// be left behind. The saving process is a real child, held by the
// file-size limit at a byte past the old content's end of its write into
// the file and killed there.
TEST(AtomicSave, AKillDuringAWriteInPlaceIsPutRightAtTheNextOpen) {
    testsupport::TTempFolder tmp;
    const std::string spare = tmp.Path + "spare/", state = tmp.Path + "state/";
    fs::create_directories(spare);
    testsupport::TScopedEnv tmpdir("TMPDIR", spare.c_str());
    testsupport::TScopedEnv stateHome("XDG_STATE_HOME", state.c_str());
    const std::string stateFolder = state + "Mervantis/unfinished saves/";
    const std::string old(8 << 20, 'o'), fresh(24 << 20, 'n');
    const off_t limit = 16 << 20;
    const bool root = ::geteuid() == 0;
    enum TNext { Open, Save, OpenUnwritable };
    struct Case {
        const char* name;
        const char* folder;
        bool needsRoot;
        std::function<void(const std::string& file)> setup;
        bool ordinaryUser;  // the saving process
        TNext next;
        bool backupBeside = true;  // the backup lies beside the file
    } cases[] = {
        {"second hard link", "site/", false,
         [&](const std::string& f) { fs::create_hard_link(f, tmp.Path + "web/site.xml"); }, false,
         Open},
        {"second hard link, then a save", "saved/", false,
         [&](const std::string& f) { fs::create_hard_link(f, tmp.Path + "web/saved.xml"); }, false,
         Save},
        {"read-only folder", "ro/", false,
         [&](const std::string& f) {
             ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
             ASSERT_EQ(::chmod(fs::path(f).parent_path().c_str(), 0555), 0);
         },
         true, Open, false},
        {"someone else's file", "foreign/", true,
         [&](const std::string& f) {
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
         },
         true, Open},
        {"second hard link, opened by a user who may not write it", "locked/", false,
         [&](const std::string& f) { fs::create_hard_link(f, tmp.Path + "web/locked.xml"); }, false,
         OpenUnwritable},
    };
    fs::create_directories(tmp.Path + "web");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            std::printf("skipped \"%s\": needs root to give the file to another user\n", c.name);
            continue;
        }
        const std::string dir = tmp.Path + c.folder;
        const std::string file = dir + "pad.xml";
        fs::create_directories(dir);
        SaveFileAtomically(file, old);
        c.setup(file);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const std::string other =
            tmp.Path + "web/" + fs::path(dir).parent_path().filename().string() + ".xml";

        // A save still under way is no save cut short: an open meanwhile
        // reads what is there and leaves the backup to the save.
        const auto whileHeld = [&] {
            if (c.next != Open) return;
            EXPECT_EQ(LoadFileToString(file).size(), size_t(limit));
            EXPECT_EQ(Others(dir, {"pad.xml"}).size(), c.backupBeside ? 1u : 0u);
        };
        ASSERT_TRUE(KillTheSaveAt(file, fresh, limit, c.ordinaryUser, whileHeld))
            << "held in its write";
        ASSERT_EQ(FileSizeOf(file), int64_t(limit)) << "cut in its write in place";
        // What the kill left: the old content under one fixed name the user
        // can be told, no copy in the temporary folder.
        const bool beside = fs::exists(dir + "pad.xml.save-backup");
        EXPECT_EQ(Others(dir, {"pad.xml", "pad.xml.save-backup"}), std::vector<std::string>{});
        EXPECT_EQ(Others(spare, {}), std::vector<std::string>{});
        std::string backup = dir + "pad.xml.save-backup";
        if (!beside) {
            ASSERT_TRUE(fs::is_directory(stateFolder));
            const auto inState = Others(stateFolder, {});
            ASSERT_EQ(inState.size(), 1u);
            backup = stateFolder + inState[0];
            EXPECT_EQ(inState[0].rfind("pad.xml.", 0), 0u) << inState[0];
        }
        EXPECT_EQ(beside, c.backupBeside);
        EXPECT_EQ(LoadFileToString(backup), old);

        switch (c.next) {
            case Open:
                EXPECT_EQ(LoadFileToString(file), old);
                break;
            case Save:
                SaveFileAtomically(file, "third");
                EXPECT_EQ(LoadFileToString(file), "third");
                break;
            case OpenUnwritable: {
                ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
                std::string said;
                AsOrdinaryUser([&] {
                    try {
                        (void)LoadFileToString(file);
                    } catch (const EFOpenError& e) {
                        said = e.what();
                    }
                });
                EXPECT_NE(said.find("\"" + file + "\""), std::string::npos) << said;
                EXPECT_NE(said.find("\"" + backup + "\""), std::string::npos) << said;
                EXPECT_EQ(LoadFileToString(backup), old) << "kept while it cannot go back";
                // A user who may write it later gets the old content back.
                EXPECT_EQ(LoadFileToString(file), old);
                ASSERT_EQ(::chmod(file.c_str(), before.st_mode & 07777), 0);
                break;
            }
        }
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (before.st_nlink > 1) {
            EXPECT_EQ(LoadFileToString(other), c.next == Save ? "third" : old) << "the other name";
        }
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(Others(dir, {"pad.xml"}), std::vector<std::string>{});
        EXPECT_EQ(Others(spare, {}), std::vector<std::string>{});
        if (fs::exists(stateFolder)) {
            EXPECT_EQ(Others(stateFolder, {}), std::vector<std::string>{});
        }
    }
}

// Whoever may create files beside a file (a shared folder, a sticky one)
// must not be able to have its content written into it by leaving a
// backup there: only the user's own backup is put back.
TEST(AtomicSave, ABackupAnotherAccountLeftIsNotPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    testsupport::TTempFolder tmp;
    const std::string file = tmp.Path + "pad.xml", planted = file + ".save-backup";
    SaveFileAtomically(file, "mine");
    SaveFileAtomically(planted, "planted");
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(LoadFileToString(file), "mine");
    EXPECT_EQ(RecoverInterruptedSave(file), "");
    EXPECT_EQ(LoadFileToString(planted), "planted");
}

// The old content goes back only over the file the cut left. A file written
// again after the cut (a sync tool, a download, an editor) stays as it is,
// and its backup moves aside, where the message says it is, so the next
// open and save work. Each row kills a real save in place (a second hard
// link keeps it from renaming) at a byte of its write, then changes the
// file or not, then opens it.
TEST(AtomicSave, ABackupGoesBackOnlyOverTheFileTheCutLeft) {
    testsupport::TTempFolder tmp;
    const std::string old = [] {
        std::string s;
        for (int i = 0; s.size() < 200000; ++i) s += "old line " + std::to_string(i) + "\n";
        s.resize(49 * 4096, '.');  // a kill stops a write between pages
        return s;
    }();
    const std::string fresh = [] {
        std::string s;
        for (int i = 0; s.size() < 500000; ++i) s += "new line " + std::to_string(i) + "\n";
        return s;
    }();
    enum TAfter {
        Nothing,
        Touched,
        SameSizeOtherBytes,
        OneByteChanged,
        Shorter,
        Longer,
        RenamedOver,
        WholeAgainInPlace
    };
    struct Case {
        const char* name;
        off_t limit;  // where the save is killed, from the end of the old content
        TAfter after;
        bool putBack;
    } cases[] = {
        // Killed where its write reached the old content's length, further
        // on at a page, and further on at a byte inside a block: the last
        // cut leaves half a block that no record can vouch for.
        {"cut at the old length", 0, Nothing, true},
        {"cut two chunks on", 2 * 65536 + 4096, Nothing, true},
        {"cut inside a block", 70000, Nothing, false},
        // The cut file, its time changed alone: still what the cut left.
        {"touched after the cut", 4096, Touched, true},
        // Written again after the cut.
        {"same size, other bytes", 4096, SameSizeOtherBytes, false},
        {"one byte changed in the new part", 4096, OneByteChanged, false},
        {"shorter", 4096, Shorter, false},
        {"longer", 4096, Longer, false},
        {"a new file renamed over it", 4096, RenamedOver, false},
        {"written whole again in place", 4096, WholeAgainInPlace, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp.Path + "r" + std::to_string(row++) + "/";
        fs::create_directories(dir);
        const std::string file = dir + "pad.xml";
        SaveFileAtomically(file, old);
        fs::create_hard_link(file, dir + "other.xml");
        const off_t limit = off_t(old.size()) + c.limit;
        ASSERT_TRUE(KillTheSaveAt(file, fresh, limit, false, {}));
        ASSERT_EQ(FileSizeOf(file), int64_t(limit));
        const std::string cut = LoadFileToStringAsItStands(file);
        std::string later = cut;
        switch (c.after) {
            case Nothing:
                break;
            case Touched: {
                const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
                ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
                break;
            }
            case SameSizeOtherBytes:
                later = std::string(cut.size(), 'z');
                break;
            case OneByteChanged:
                later[old.size() - 10] ^= 1;  // new content there, from the first chunk
                break;
            case Shorter:
                later = "written later";
                break;
            case Longer:
                later = cut + "more";
                break;
            case RenamedOver:
                later = "downloaded\n";
                break;
            case WholeAgainInPlace:
                later = fresh.substr(0, 1000) + "edited";
                break;
        }
        if (c.after == RenamedOver) {
            std::ofstream(dir + "download.tmp", std::ios::binary) << later;
            fs::rename(dir + "download.tmp", file);
        } else if (c.after != Nothing && c.after != Touched) {
            std::ofstream(file, std::ios::binary | std::ios::trunc) << later;
        }
        const std::string backup = file + ".save-backup", kept = file + ".kept-backup";
        ASSERT_TRUE(fs::exists(backup));
        if (c.putBack) {
            EXPECT_EQ(LoadFileToString(file), old);
            EXPECT_EQ(Others(dir, {"pad.xml", "other.xml"}), std::vector<std::string>{});
            continue;
        }
        std::string said;
        try {
            (void)LoadFileToString(file);
        } catch (const EFOpenError& e) {
            said = e.what();
        }
        EXPECT_EQ(said, "\"" + file +
                            "\" was written again after a save of it was cut short, so its "
                            "content from before that save was not put back over it; that "
                            "content is kept in \"" +
                            kept + "\".");
        // The file as it was written after the cut, and the old content
        // whole and plain beside it; the next open and save just work.
        EXPECT_EQ(LoadFileToStringAsItStands(file), later);
        EXPECT_EQ(LoadFileToStringAsItStands(kept), old);
        EXPECT_EQ(::getxattr(kept.c_str(), "user.mervantis.save-in-place", nullptr, 0), -1);
        EXPECT_EQ(Others(dir, {"pad.xml", "other.xml", "pad.xml.kept-backup"}),
                  std::vector<std::string>{});
        EXPECT_EQ(LoadFileToString(file), later);
        SaveFileAtomically(file, "saved again");
        EXPECT_EQ(LoadFileToString(file), "saved again");
        // A second such backup takes the next free name.
        if (fs::hard_link_count(file) == 1) fs::create_hard_link(file, dir + "again.xml");
        ASSERT_TRUE(KillTheSaveAt(file, fresh, off_t(old.size()) + 4096, false, {}));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "third";
        EXPECT_THROW((void)LoadFileToString(file), EFOpenError);
        EXPECT_TRUE(fs::exists(kept + "-2"));
        EXPECT_EQ(LoadFileToString(file), "third");
    }
}

namespace {

// Makes every later call of this process that sets an extended attribute
// on an open file fail with Error, as on a file system that takes none
// (NFSv3, ramfs, some FUSE and SMB mounts). With KeepSize, a value of that
// many bytes is still taken: the space runs out for any other. With
// HoldAtWriteOf, a write at a place of that many bytes is held before it
// begins (SIGSYS, taken as the file-size limit's signal is). For a child
// only: there is no way back.
void RefuseAttributes(int error, uint32_t keepSize = 0, uint32_t holdAtWriteOf = 0) {
    if (holdAtWriteOf) {
        struct sigaction held {};
        held.sa_handler = HoldAtTheLimit;
        ::sigaction(SIGSYS, &held, nullptr);
    }
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, holdAtWriteOf, 0, 5),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsetxattr, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, keepSize, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(4);
}

}  // namespace

// A save in place cut short goes back where the backup takes no extended
// attribute, or stops taking one part way through the save, just as where
// it does: the old content whole, byte for byte, and no word to the user;
// a file written again after the cut is still told and kept; and nothing is
// left beside the file after a good save or a put-back. The saving process
// is a real child whose calls that set an attribute fail, killed in its
// write into the file, or before it writes the last chunk there, while old
// content still follows the new.
TEST(AtomicSave, ACutSaveGoesBackWhereTheBackupTakesNoAttribute) {
    testsupport::TTempFolder tmp;
    // Line numbers in both, so a block of old in the new or one out of
    // place shows; a kill stops a write between pages.
    const std::string old = [] {
        std::string s;
        for (int i = 0; s.size() < 49 * 4096; ++i) s += "old line " + std::to_string(i) + "\n";
        s.resize(49 * 4096, '.');
        return s;
    }();
    const std::string fresh = [] {
        std::string s;
        for (int i = 0; s.size() < 3 * 65536 + 9000; ++i)
            s += "new line " + std::to_string(i) + "\n";
        s.resize(3 * 65536 + 9000);
        return s;
    }();
    // The note for a whole chunk of the new content; the last one is
    // shorter, so a space that takes only this runs out in the last chunk.
    const uint32_t wholeChunkNote = 40 + 128 * 8;
    enum TAfter { Nothing, WrittenAgain, RecordLost };
    const off_t lastChunk = 3 * 65536, pastTheOld = off_t(old.size()) + 4096;
    struct Case {
        const char* name;
        uint32_t keepSize;  // 0: no attribute at all
        off_t limit;        // where the save is killed, unless
        bool beforeLast;    // it is killed before it writes the last chunk
        TAfter after;
    } cases[] = {
        {"no attributes, cut past the old length", 0, pastTheOld, false, Nothing},
        {"no attributes, old and new mixed", 0, off_t(1) << 30, true, Nothing},
        {"attribute space runs out in the last chunk", wholeChunkNote, lastChunk + 4096, false,
         Nothing},
        {"no attributes, written again after the cut", 0, pastTheOld, false, WrittenAgain},
        {"no attributes, the record lost, its name taken by the user's own file", 0, pastTheOld,
         false, RecordLost},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp.Path + "r" + std::to_string(row++) + "/";
        fs::create_directories(dir);
        const std::string file = dir + "pad.xml", backup = file + ".save-backup",
                          record = dir + "pad.xml.save-record", kept = file + ".kept-backup";
        SaveFileAtomically(file, old);
        fs::create_hard_link(file, dir + "other.xml");  // so the save goes in place
        const uint32_t holdAt = c.beforeLast ? uint32_t(fresh.size() - size_t(lastChunk)) : 0;
        ASSERT_TRUE(KillTheSaveAt(file, fresh, c.limit, false, {},
                                  [&] { RefuseAttributes(EOPNOTSUPP, c.keepSize, holdAt); }));
        const std::string cut = LoadFileToStringAsItStands(file);
        if (c.beforeLast)
            ASSERT_EQ(cut, fresh.substr(0, size_t(lastChunk)) + old.substr(size_t(lastChunk)));
        else
            ASSERT_EQ(cut.size(), size_t(c.limit));
        ASSERT_TRUE(fs::exists(backup));
        // The fault took: no note on the backup, or one from before the
        // space ran out.
        EXPECT_EQ(::getxattr(backup.c_str(), "user.mervantis.save-in-place", nullptr, 0) >= 0,
                  c.keepSize != 0);
        EXPECT_TRUE(fs::exists(record));
        if (c.after == Nothing) {
            EXPECT_EQ(RecoverInterruptedSave(file), "");
            EXPECT_EQ(LoadFileToStringAsItStands(file), old);
            EXPECT_EQ(LoadFileToString(dir + "other.xml"), old);
            EXPECT_EQ(Others(dir, {"pad.xml", "other.xml"}), std::vector<std::string>{});
            continue;
        }
        std::string later = cut;
        if (c.after == WrittenAgain) {
            later[old.size() + 100] ^= 1;  // in a chunk the save had written
            std::ofstream(file, std::ios::binary | std::ios::trunc) << later;
        } else {
            ASSERT_TRUE(fs::remove(record));
            std::ofstream(record, std::ios::binary) << "the user's own";
        }
        // Told once: where the old content is kept, and that the file was
        // written again only where the record shows it.
        const std::string said = RecoverInterruptedSave(file);
        EXPECT_EQ(said, c.after == WrittenAgain
                            ? "\"" + file +
                                  "\" was written again after a save of it was cut short, so its "
                                  "content from before that save was not put back over it; that "
                                  "content is kept in \"" +
                                  kept + "\"."
                            : "\"" + file +
                                  "\" was being saved when the program stopped and may be "
                                  "incomplete; its content from before that save is kept in \"" +
                                  kept + "\".");
        EXPECT_EQ(LoadFileToStringAsItStands(file), later);
        EXPECT_EQ(LoadFileToStringAsItStands(kept), old);
        if (c.after == RecordLost) {
            EXPECT_EQ(LoadFileToStringAsItStands(record), "the user's own");
            fs::remove(record);
        }
        EXPECT_EQ(Others(dir, {"pad.xml", "other.xml", "pad.xml.kept-backup"}),
                  std::vector<std::string>{});
        EXPECT_EQ(LoadFileToString(file), later);
    }

    // A good save in place, and one that fails at once, leave no record; a
    // file of the record's name that is no record is left as it is, and the
    // save goes on without a record.
    const std::string dir = tmp.Path + "good/", file = dir + "pad.xml";
    const std::string record = dir + "pad.xml.save-record";
    fs::create_directories(dir);
    SaveFileAtomically(file, old);
    fs::create_hard_link(file, dir + "other.xml");
    for (const char* name : {"a good save", "the disk full", "the record's name taken"}) {
        SCOPED_TRACE(name);
        const bool full = name[4] == 'd', taken = name[4] == 'r';
        if (taken) std::ofstream(record, std::ios::binary) << "the user's own";
        const pid_t child = ::fork();
        if (child == 0) {
            RefuseAttributes(EOPNOTSUPP);
            try {
                TAtomicFileWriter w(file);
                w.Write(fresh);
                if (full) {  // the file may grow a page past the old content, no more
                    std::signal(SIGXFSZ, SIG_IGN);
                    rlimit r{};
                    ::getrlimit(RLIMIT_FSIZE, &r);
                    r.rlim_cur = rlim_t(old.size()) + 4096;
                    ::setrlimit(RLIMIT_FSIZE, &r);
                }
                w.Commit();
            } catch (const EFCreateError&) {
                ::_exit(full ? 0 : 3);
            }
            ::_exit(full ? 3 : 0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(LoadFileToStringAsItStands(file), full ? old : fresh);
        if (taken) {
            EXPECT_EQ(LoadFileToStringAsItStands(record), "the user's own");
            fs::remove(record);
        }
        EXPECT_EQ(Others(dir, {"pad.xml", "other.xml"}), std::vector<std::string>{});
        SaveFileAtomically(file, old);
    }
}

namespace {

// What stands under a name, for a test to see that nothing touched it: the
// kind, the inode, and the bytes (a link's, its target's).
std::string WhatStandsAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    const std::string inode = " inode " + std::to_string(st.st_ino) + ": ";
    if (S_ISDIR(st.st_mode))
        return "folder" + inode + std::to_string(std::distance(fs::directory_iterator(path), {}));
    if (S_ISFIFO(st.st_mode)) return "pipe" + inode;
    if (S_ISLNK(st.st_mode))
        return "link" + inode + fs::read_symlink(path).string() + " to " +
               LoadFileToStringAsItStands(path);
    return "file" + inode + LoadFileToStringAsItStands(path);
}

std::string KeptInMessage(const std::string& file, const std::string& kept) {
    return "\"" + file +
           "\" was being saved when the program stopped and may be incomplete; its content "
           "from before that save is kept in \"" +
           kept + "\".";
}

}  // namespace

// Where the backup takes no attribute, whatever of the user's own stands
// under the record's name ("<name>.save-record") is never written over nor
// removed, and blocks no save: the save goes on without a record, as one did
// before there was any. One cut short is then told, with where its old
// content is kept, never put back nor told as written again, as nothing
// shows what it wrote. Each row saves a file in place in a real child whose
// calls that set an attribute fail, then kills another such save past the
// old content's end and opens the file.
TEST(AtomicSave, WhatTheUserKeepsUnderTheRecordsNameIsNeverTouched) {
    testsupport::TTempFolder tmp;
    const std::string old = [] {
        std::string s;
        for (int i = 0; s.size() < 49 * 4096; ++i) s += "old line " + std::to_string(i) + "\n";
        s.resize(49 * 4096, '.');
        return s;
    }();
    const std::string fresh = [] {
        std::string s;
        for (int i = 0; s.size() < 3 * 65536 + 9000; ++i)
            s += "new line " + std::to_string(i) + "\n";
        s.resize(3 * 65536 + 9000);
        return s;
    }();
    const std::string elsewhere = tmp.Path + "notes.txt";
    std::ofstream(elsewhere, std::ios::binary) << "the user's notes";
    const auto fileOf = [](std::string bytes) {
        return [bytes](const std::string& p) { std::ofstream(p, std::ios::binary) << bytes; };
    };
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        uint32_t keepSize = 0;  // a note of this size still goes on the backup
    } cases[] = {
        {"an empty file", fileOf("")},
        {"a file of 1,064 bytes", fileOf(std::string(1064, 'u'))},
        {"a file as long as the save's record", fileOf(std::string(1090, 'u'))},
        {"a file of 12 bytes", fileOf("twelve bytes")},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }},
        {"a link to the user's notes",
         [&](const std::string& p) { fs::create_symlink(elsewhere, p); }},
        {"a link to nothing", [](const std::string& p) { fs::create_symlink("gone", p); }},
        {"a pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        // The backup took notes until its space ran out in the last chunk:
        // they are no record of what the save wrote after.
        {"a file of 12 bytes, the attribute space runs out in the last chunk",
         fileOf("twelve bytes"), 40 + 128 * 8},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp.Path + "r" + std::to_string(row++) + "/";
        fs::create_directories(dir);
        const std::string file = dir + "pad.xml", record = file + ".save-record",
                          kept = file + ".kept-backup";
        SaveFileAtomically(file, old);
        fs::create_hard_link(file, dir + "other.xml");  // so the save goes in place
        c.make(record);
        const std::string theUsers = WhatStandsAt(record);

        const pid_t child = ::fork();
        if (child == 0) {
            RefuseAttributes(EOPNOTSUPP, c.keepSize);
            try {
                SaveFileAtomically(file, fresh);
            } catch (const EFCreateError& e) {
                std::fprintf(stderr, "%s\n", e.what());
                ::_exit(3);
            }
            ::_exit(0);
        }
        // A save that hangs (a pipe opened to write waits for a reader) is
        // killed at the deadline and fails the row.
        int status = -1;
        const bool ended =
            testsupport::WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "saved: " << status;
        EXPECT_TRUE(LoadFileToStringAsItStands(file) == fresh);
        EXPECT_EQ(WhatStandsAt(record), theUsers);
        EXPECT_EQ(Others(dir, {"pad.xml", "other.xml", "pad.xml.save-record"}),
                  std::vector<std::string>{});

        SaveFileAtomically(file, old);
        const off_t limit = c.keepSize ? 3 * 65536 + 4096 : off_t(old.size()) + 4096;
        if (!KillTheSaveAt(file, fresh, limit, false, {},
                           [&] { RefuseAttributes(EOPNOTSUPP, c.keepSize); })) {
            ADD_FAILURE() << "not held in its write";
            continue;
        }
        const std::string cut = LoadFileToStringAsItStands(file);
        ASSERT_EQ(cut.size(), size_t(limit));
        EXPECT_EQ(RecoverInterruptedSave(file), KeptInMessage(file, kept));
        EXPECT_TRUE(LoadFileToStringAsItStands(file) == cut);
        EXPECT_TRUE(LoadFileToStringAsItStands(kept) == old);
        EXPECT_EQ(WhatStandsAt(record), theUsers);
        EXPECT_TRUE(LoadFileToString(file) == cut);
        EXPECT_EQ(
            Others(dir, {"pad.xml", "other.xml", "pad.xml.save-record", "pad.xml.kept-backup"}),
            std::vector<std::string>{});
    }
    EXPECT_EQ(LoadFileToStringAsItStands(elsewhere), "the user's notes");
}

// A kill after a save in place removed its backup and before it removed its
// record leaves the record alone beside a file that holds the new content
// whole. The next open, or the next save, removes it without a word.
TEST(AtomicSave, ARecordLeftWithoutItsBackupGoesAtTheNextOpenOrSave) {
    testsupport::TTempFolder tmp;
    const std::string old(49 * 4096, 'o'), fresh(3 * 65536 + 9000, 'n');
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "opened" : "saved");
        const std::string dir = tmp.Path + (open ? "open/" : "save/");
        fs::create_directories(dir);
        const std::string file = dir + "pad.xml", backup = file + ".save-backup",
                          record = file + ".save-record";
        SaveFileAtomically(file, old);
        fs::create_hard_link(file, dir + "other.xml");
        ASSERT_TRUE(KillTheSaveAt(file, fresh, off_t(old.size()) + 4096, false, {},
                                  [] { RefuseAttributes(EOPNOTSUPP); }));
        ASSERT_TRUE(fs::exists(record));
        // What the kill between the two removals leaves.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << fresh;
        ASSERT_TRUE(fs::remove(backup));
        if (open) {
            EXPECT_TRUE(LoadFileToString(file) == fresh);
        } else {
            SaveFileAtomically(file, "third");
            EXPECT_EQ(LoadFileToString(file), "third");
        }
        EXPECT_EQ(Others(dir, {"pad.xml", "other.xml"}), std::vector<std::string>{});
    }
}

namespace {

// Makes this child act as the account Uid: what it makes is that account's,
// and it may read or write only what the modes give that account, but it
// still passes through every folder, so it reaches the test's folders
// whatever TMPDIR holds.
bool BecomeAccount(uid_t uid) {
    if (::setegid(uid) != 0 || ::seteuid(uid) != 0) return false;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of account cleared it
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective = 1u << CAP_DAC_READ_SEARCH;
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

// In a folder open to two accounts, a save in place by the one is neither
// told nor put back when the other opens the file: not while that save is
// under way, nor after it was cut short (its backup is private to it, so the
// other cannot even read it). The account whose save it was gets its old
// content back at its next open. The saving account owns the file; the one
// that opens it is neither that account nor the file's owner.
TEST(AtomicSave, AnotherAccountsCutSaveIsNeitherToldNorPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another account";
    testsupport::TTempFolder tmp;
    const std::string state = tmp.Path + "state/";
    testsupport::TScopedEnv stateHome("XDG_STATE_HOME", state.c_str());
    const std::string dir = tmp.Path + "shared/", file = dir + "pad.xml",
                      backup = file + ".save-backup";
    const std::string old(49 * 4096, 'o'), fresh(3 * 65536 + 9000, 'n');
    const off_t limit = off_t(old.size()) + 4096;
    fs::create_directories(dir);
    SaveFileAtomically(file, old);
    fs::create_hard_link(file, dir + "other.xml");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    // This process, without root's power over file rights, is the other
    // account: what it was told, and what it read.
    const auto opened = [&] {
        std::string said = "not run", got;
        AsOrdinaryUser([&] {
            said = RecoverInterruptedSave(file);
            try {
                got = LoadFileToString(file);
            } catch (const EFOpenError& e) {
                said += e.what();
            }
        });
        return std::make_pair(said, got);
    };
    ASSERT_TRUE(KillTheSaveAt(
        file, fresh, limit, false,
        [&] {
            const auto [said, got] = opened();
            EXPECT_EQ(said, "") << "while the save is under way";
            EXPECT_EQ(got.size(), size_t(limit));
        },
        [] {
            if (!BecomeAccount(65534)) ::_exit(5);
            RefuseAttributes(EOPNOTSUPP);
        }))
        << "held in its write";
    const std::string cut = LoadFileToStringAsItStands(file);
    ASSERT_EQ(cut.size(), size_t(limit));
    struct stat st {};
    ASSERT_EQ(::lstat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const auto [said, got] = opened();
    EXPECT_EQ(said, "") << "after the cut";
    EXPECT_TRUE(got == cut);
    EXPECT_TRUE(LoadFileToStringAsItStands(backup) == old);
    EXPECT_TRUE(fs::exists(file + ".save-record"));

    const pid_t child = ::fork();
    if (child == 0) ::_exit(BecomeAccount(65534) && RecoverInterruptedSave(file).empty() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(LoadFileToStringAsItStands(file) == old) << "put back for its own account";
    EXPECT_EQ(Others(dir, {"pad.xml", "other.xml"}), std::vector<std::string>{});
}

// A file whose name leaves no room for the backup's suffix beside it (the
// backup then goes to the state folder) is opened without a word, and a
// save of it in place cut short is put back from there.
TEST(AtomicSave, ANameWithNoRoomForTheBackupBesideItIsNotTold) {
    testsupport::TTempFolder tmp;
    const std::string state = tmp.Path + "state/";
    testsupport::TScopedEnv stateHome("XDG_STATE_HOME", state.c_str());
    const std::string file = tmp.Path + std::string(240, 'l') + ".xml";
    const std::string old(49 * 4096, 'o'), fresh(3 * 65536 + 9000, 'n');
    SaveFileAtomically(file, old);
    fs::create_hard_link(file, tmp.Path + "other.xml");
    EXPECT_EQ(RecoverInterruptedSave(file), "");
    ASSERT_TRUE(KillTheSaveAt(file, fresh, off_t(old.size()) + 4096, false, {}));
    EXPECT_EQ(RecoverInterruptedSave(file), "");
    EXPECT_TRUE(LoadFileToStringAsItStands(file) == old);
    EXPECT_EQ(Others(state + "Mervantis/unfinished saves/", {}), std::vector<std::string>{});
}
