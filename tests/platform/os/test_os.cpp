/*
 * Runs the os helpers against the live Linux system and compares their answers with what stat,
 * getpid and the environment report. Tests that need disk space work in a fresh folder from
 * TempFolder and remove the whole tree as their last step. Environment values are overridden
 * through scoped objects, so nested blocks can try different settings under one HOME. The lock
 * test also forks, because exclusion has to hold between processes as well as between objects.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/Folders.h"
#include "platform/os/LockFile.h"
#include "platform/os/SystemInfo.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using TEnvVar = testsupport::TScopedEnv;

// mkdtemp overwrites the X characters in place, so the template must be a writable array. The
// added slash lets callers append names directly.
std::string TempFolder() {
    char tmpl[] = "/tmp/mvos-XXXXXX";
    return std::string(::mkdtemp(tmpl)) + "/";
}

}  // namespace

// The XDG variables count only with an absolute path; otherwise the folders
// fall back below HOME.
TEST(OSFolders, XdgVariablesAndTheirFallbacks) {
    TEnvVar home("HOME", "/home/tester");
    {
        // One value lacks the final slash and the other has it; both results must end in exactly
        // one.
        TEnvVar d("XDG_DATA_HOME", "/x/data");
        TEnvVar c("XDG_CONFIG_HOME", "/x/config/");
        EXPECT_EQ(os::DataHomeFolder(), "/x/data/");
        EXPECT_EQ(os::ConfigHomeFolder(), "/x/config/");
        EXPECT_EQ(os::UserUnitFolder(), "/x/config/systemd/user/");
    }
    {
        TEnvVar d("XDG_DATA_HOME", "relative/data");
        TEnvVar c("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(os::DataHomeFolder(), "/home/tester/.local/share/");
        EXPECT_EQ(os::ConfigHomeFolder(), "/home/tester/.config/");
    }
    EXPECT_EQ(os::HomeFolder(), "/home/tester/");
}

TEST(OSFolders, ForceFolderMakesParentsWithTheMode) {
    std::string t = TempFolder();
    ::umask(022);
    // A umask of 022 removes nothing from 0700, so the mode checked below is exact whatever umask
    // the process inherited.
    EXPECT_TRUE(os::ForceFolder(t + "a/b/c/", 0700));
    struct stat st {};
    ASSERT_EQ(::stat((t + "a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(os::ForceFolder(t + "a/b/c", 0700)) << "an existing folder is success";
    std::ofstream(t + "file") << "x";
    EXPECT_FALSE(os::ForceFolder(t + "file/sub", 0700)) << "a file in the way";
    fs::remove_all(t);
}

// An existing folder loses its group and other bits whatever they were; a
// shared (sticky) folder is left alone, and a file in the way is no folder.
TEST(OSFolders, ForcePrivateFolderTakesInAnExistingFolder) {
    const std::string t = TempFolder();
    // Pairs of mode before and mode after. 02775 becomes 02700, so the setgid bit survives; 0500
    // stays 0500, so no owner bit is added.
    const std::pair<unsigned, unsigned> cases[] = {
        {0755, 0700}, {0777, 0700}, {0750, 0700},   {0705, 0700},   {0711, 0700},
        {0700, 0700}, {0500, 0500}, {02775, 02700}, {01777, 01777},
    };
    for (const auto& [before, after] : cases) {
        const std::string f = t + "f" + std::to_string(before);
        fs::create_directory(f);
        // The mode is set explicitly because the umask would cut the one given at creation.
        ASSERT_EQ(::chmod(f.c_str(), before), 0);
        bool changed = true;
        EXPECT_TRUE(os::ForcePrivateFolder(f, &changed));
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
        // A change is reported only if there were bits to remove and the folder is not sticky:
        // 0750 gives true, 0500 and 01777 give false.
        EXPECT_EQ(changed, (before & 077) != 0 && (before & 01000) == 0) << std::oct << before;
        ::chmod(f.c_str(), 0700);
    }
    // Starts true, so the false expected below must come from the call: a folder it has just made
    // does not count as changed.
    bool changed = true;
    EXPECT_TRUE(os::ForcePrivateFolder(t + "new/sub", &changed));
    EXPECT_FALSE(changed);
    std::ofstream(t + "file") << "x";
    EXPECT_FALSE(os::ForcePrivateFolder(t + "file", &changed));
    fs::remove_all(t);
}

// One holder at a time, whoever asks (another descriptor of this process or
// another process); the refused one learns the holder's pid; the lock goes
// with the holder.
TEST(OSLockFile, RefusesASecondHolderAndNamesTheFirst) {
    std::string t = TempFolder();
    std::string name = t + "dbsrv.lock";
    os::TLockFile first, second;
    int owner = -1;
    std::string error;
    ASSERT_TRUE(first.Acquire(name, owner, error)) << error;
    EXPECT_EQ(os::TLockFile::ReadOwnerPid(name), ::getpid());
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A classic fcntl record lock belongs to the process, so on its own it would not refuse this
    // second object.
    EXPECT_FALSE(second.Acquire(name, owner, error));
    EXPECT_EQ(owner, ::getpid());

    pid_t child = ::fork();
    if (child == 0) {
        // The child reports through its exit code: 0 refused with the parent's pid, 1 lock
        // obtained, 2 refused with another pid. Leaving by _exit keeps it from running the
        // remaining tests.
        os::TLockFile l;
        int o = 0;
        std::string e;
        ::_exit(l.Acquire(name, o, e) ? 1 : (o == ::getppid() ? 0 : 2));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process is refused too";

    first.Release();
    // The object refused earlier can be used again once the holder lets go.
    EXPECT_TRUE(second.Acquire(name, owner, error));
    os::TLockFile third;
    EXPECT_FALSE(third.Acquire(t + "missing/x.lock", owner, error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(t);
}

TEST(OSSystemInfo, ReadsTheSystemsFigures) {
    os::TMemoryStatus m;
    ASSERT_TRUE(os::GetMemoryStatus(m));
    EXPECT_GT(m.TotalPhys, 0u);
    EXPECT_LE(m.AvailPhys, m.TotalPhys);
    EXPECT_GT(m.AvailVirtual, 0u);
    EXPECT_LE(m.AvailVirtual, m.TotalVirtual);
    EXPECT_GE(m.MemoryLoad, 0);
    EXPECT_LE(m.MemoryLoad, 100);

    EXPECT_EQ(os::OSVersionText().rfind("Linux ", 0), 0u) << os::OSVersionText();
    int major = 0, minor = 0, build = 0;
    EXPECT_TRUE(os::OSVersionNumbers(major, minor, build));
    EXPECT_GE(major, 3);
    EXPECT_GE(os::ProcessorCount(), 1);

    EXPECT_TRUE(os::ProcessExists(::getpid()));
    // To kill(), 0 and -1 address groups of processes, so a bare signal probe could succeed for
    // them; neither may count as a process.
    EXPECT_FALSE(os::ProcessExists(0));
    EXPECT_FALSE(os::ProcessExists(-1));

    bool found = false;
    ::setenv("MV_OS_TEST_VARIABLE", "a=b", 1);
    // The value itself contains an equals sign and must come through whole.
    for (const std::string& e : os::EnvironmentStrings())
        found = found || e == "MV_OS_TEST_VARIABLE=a=b";
    EXPECT_TRUE(found);
}

// Mount points stand in for drive letters: every path lies on one, even a
// path that does not exist yet; the root's space is readable.
TEST(OSSystemInfo, MountPointsAndDiskSpace) {
    EXPECT_EQ(os::MountPointOf("/"), "/");
    std::string proc = os::MountPointOf("/proc/self/status");
    EXPECT_EQ(proc, "/proc");
    std::string tmp = os::MountPointOf("/tmp/no/such/file");
    EXPECT_EQ(tmp.front(), '/');
    // The answer depends on the machine, "/tmp" or "/" for example, so only its being a prefix of
    // the path is checked.
    EXPECT_EQ(std::string("/tmp/no/such/file").rfind(tmp, 0), 0u) << tmp;

    uint64_t freeBytes = 0, total = 0;
    EXPECT_TRUE(os::DiskSpace("/", freeBytes, total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    EXPECT_FALSE(os::DiskSpace("/no/such/folder", freeBytes, total));
    // The earlier call left a nonzero total, so zero here shows that a failure clears it.
    EXPECT_EQ(total, 0u);
}
