/*
 * Checks TRegistry through the files it keeps on disk. The fixture points two environment
 * variables into a temporary folder, so a test starts with no stored keys and touches no real
 * settings. Tests write through one object, then look at the result through a second object, the
 * raw text of the root's file, or both. Two of them fork children, one to be killed in the middle
 * of a save and others to compete for the same file, and the parent judges them by their wait
 * status. The HKEY_LOCAL_MACHINE tests also write files by hand, to cover parsing and the layering
 * of a machine-wide file under the user's own.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/TempFolder.h"

namespace {

// Members are built in the order declared, so FDir must stay first: the other members take their
// values from its Path.
class Registry : public ::testing::Test {
protected:
    // The registry stand-in writes below a configuration folder of the test's own.
    testsupport::TTempFolder FDir{"registry"};
    testsupport::TScopedEnv FConfigHome{"XDG_CONFIG_HOME", FDir.Path};
    // The machine-wide layer of HKLM: a file of the test's own, absent unless
    // a test writes it.
    std::string FMachineFile = FDir.Path + "machine/HKLM.reg";
    testsupport::TScopedEnv FMachine{"MV_MACHINE_REGISTRY", FMachineFile};
    // Gives the raw bytes, line ends included. A file that cannot be opened gives an empty string,
    // so a comparison fails instead of throwing.
    static std::string ReadFile(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Copies the list in its own order, so the comparisons check order as well as content.
    static std::vector<std::string> Lines(TStrings& s) {
        std::vector<std::string> v;
        for (int i = 0; i < s.Count(); ++i) v.push_back(s.Get(i));
        return v;
    }
};

TEST_F(Registry, KeysOpenCreateListAndDelete) {
    TRegistry reg;
    EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.OpenKey("Software\\Tervani", false));  // nothing there, nothing made
    // The failed open must not have left an empty root file behind.
    EXPECT_FALSE(std::filesystem::exists(TRegistry::RootFileName(HKEY_CURRENT_USER)));
    EXPECT_FALSE(reg.KeyExists("Software"));

    ASSERT_TRUE(reg.OpenKey("Software\\Tervani\\Velocast", true));
    EXPECT_EQ(reg.CurrentPath(), "Software\\Tervani\\Velocast");
    EXPECT_TRUE(reg.CreateKey("1.0"));  // relative to the open key
    EXPECT_TRUE(reg.CreateKey("\\Software\\Tervani\\Velocast\\4.0"));
    EXPECT_TRUE(reg.KeyExists("\\SOFTWARE\\tervani"));  // ancestors exist; case ignored
    TStringList names;
    reg.GetKeyNames(names);
    EXPECT_EQ(Lines(names), (std::vector<std::string>{"1.0", "4.0"}));
    reg.CloseKey();
    // With no key open the names come from the root. The list still held "1.0" and "4.0", so the
    // call has to replace its content, not add to it.
    reg.GetKeyNames(names);
    EXPECT_EQ(Lines(names), (std::vector<std::string>{"Software"}));

    ASSERT_TRUE(reg.OpenKey("Software\\Tervani\\Velocast\\1.0", false));
    // Gives the subkey a value, so the delete below has to remove a key that has both children and
    // data.
    reg.WriteString("UserDir", "/home/u");
    reg.CloseKey();
    EXPECT_TRUE(reg.DeleteKey("software\\TERVANI\\velocast"));  // the whole tree
    EXPECT_FALSE(reg.KeyExists("Software\\Tervani\\Velocast\\1.0"));
    EXPECT_TRUE(reg.KeyExists("Software\\Tervani"));
    EXPECT_FALSE(reg.DeleteKey("Software\\Tervani\\Velocast"));
    EXPECT_FALSE(reg.OpenKeyReadOnly("Software\\Tervani\\Velocast\\1.0"));

    // The other root is another file.
    TRegistry lm(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(lm.KeyExists("Software\\Tervani"));
}

TEST_F(Registry, ValuesAndTypes) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Tervani\\Bug", true));
    reg.WriteString("Sender_Name", "J\xC3\xBCrgen \"J\" \\ x");
    reg.WriteString("Multi", "line1\r\nline2");
    reg.WriteString("", "default");
    reg.WriteInteger("Count", -2);
    reg.WriteString("sender_name", "Jo");  // value names ignore case

    EXPECT_TRUE(reg.ValueExists("SENDER_NAME"));
    EXPECT_FALSE(reg.ValueExists("Sender_Email"));
    // A missing value reads as an empty string, while a value of the wrong type throws, as the two
    // checks on Count and Sender_Name below show.
    EXPECT_EQ(reg.ReadString("Sender_Email"), "");
    EXPECT_EQ(reg.ReadString("Sender_Name"), "Jo");
    EXPECT_EQ(reg.GetDataType("Sender_Name"), rdString);
    EXPECT_EQ(reg.GetDataType("Count"), rdInteger);
    EXPECT_EQ(reg.GetDataType("none"), rdUnknown);
    EXPECT_EQ(reg.ReadInteger("Count"), -2);
    EXPECT_THROW(reg.ReadString("Count"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Sender_Name"), ERegistryException);

    TStringList names;
    reg.GetValueNames(names);
    // Names come in the order first written. The second write as "sender_name" changed the data
    // but neither the place nor the spelling, and the empty name is the key's default value.
    EXPECT_EQ(Lines(names), (std::vector<std::string>{"Sender_Name", "Multi", "", "Count"}));

    // A second object (as another process would) reads everything back from the file.
    TRegistry other;
    ASSERT_TRUE(other.OpenKeyReadOnly("Software\\Tervani\\Bug"));
    EXPECT_EQ(other.ReadString("Multi"), "line1\r\nline2");
    EXPECT_EQ(other.ReadString(""), "default");
    EXPECT_THROW(other.WriteString("x", "y"), ERegistryException);  // opened read-only
    EXPECT_TRUE(reg.DeleteValue("Multi"));
    // This object was opened before the delete, so it must see the changed file and not a copy
    // from its opening.
    EXPECT_FALSE(other.ValueExists("Multi"));

    // The file is the .reg text form.
    const std::string text = ReadFile(TRegistry::RootFileName(HKEY_CURRENT_USER));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tervani\\Bug]\n"), std::string::npos);
    EXPECT_NE(text.find("\"Sender_Name\"=\"Jo\"\n"), std::string::npos);
    // Integers are stored as 32 unsigned bits in hex: -2 is 0x100000000 - 2 = fffffffe.
    EXPECT_NE(text.find("\"Count\"=dword:fffffffe\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(TRegistry::RootFileName(HKEY_CURRENT_USER)).permissions() &
                  std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

// A change after a save of the file that a kill cut short starts from the
// content before that save, which waits in its backup, not from the cut
// file: nothing the file held is lost.
TEST_F(Registry, AChangeAfterACutSaveStartsFromTheOldContent) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Tervani\\Bug", true));
        reg.WriteString("Kept", "1");
        reg.WriteString("Also", "2");
    }
    const std::string file = TRegistry::RootFileName(HKEY_CURRENT_USER);
    const std::string whole = ReadFile(file);
    // A save in place (a second name keeps it from renaming) killed in its
    // write: the file cut, and its old content whole beside it.
    std::filesystem::create_hard_link(file, file + ".second");
    // The first page boundary above the old size: 150 bytes give (0 + 1) * 4096 = 4096, and
    // exactly 4096 give 8192. The cut file is thus longer than the old one.
    const off_t limit = off_t((whole.size() / 4096 + 1) * 4096);
    const pid_t child = ::fork();
    if (child == 0) {
        // The default action of SIGXFSZ dumps core; a zero limit keeps a core file from being
        // written.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        try {
            TAtomicFileWriter w(file, 0600);
            // Written before the limit is lowered, so the new content is taken whole and only the
            // write in Commit runs into the limit. Twice the limit makes sure it does.
            w.Write(std::string(size_t(limit) * 2, 'x'));
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = rlim_t(limit);
            ::setrlimit(RLIMIT_FSIZE, &r);
            w.Commit();
        } catch (...) {}
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child whose Commit returned or threw exits with 0 and fails here, so the rest runs only
    // after a real kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(std::filesystem::file_size(file), uintmax_t(limit));
    ASSERT_TRUE(std::filesystem::exists(file + ".save-backup"));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Tervani\\Bug", true));
    // The first change after the cut. The two older values can be read below only if it began from
    // the backup, as the cut file holds nothing but x's.
    reg.WriteString("New", "3");
    EXPECT_EQ(reg.ReadString("Kept"), "1");
    EXPECT_EQ(reg.ReadString("Also"), "2");
    EXPECT_EQ(reg.ReadString("New"), "3");
    // The backup must be used up, or a later open could bring back content from before this
    // change.
    EXPECT_FALSE(std::filesystem::exists(file + ".save-backup"));
}

TEST_F(Registry, ReadsHandWrittenFileAndSkipsDamage) {
    const std::string file = TRegistry::RootFileName(HKEY_LOCAL_MACHINE);
    // Nothing has been saved yet, so the folder for the root's file may not exist.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tervani\\Velocast\\4.0]\r\n"
           "\"LocalDataDir\"=\"C:\\\\data\"\r\n"
           "\"Broken\"=\"no end\r\n"
           "garbage line\r\n"
           "\"Bin\"=hex:01,02,\\\r\n"
           "  03\r\n"
           "\"W\"=hex(1):41,00,0a,00,00,00\r\n"
           "[HKEY_CURRENT_USER\\Elsewhere]\r\n"
           "\"Lost\"=\"x\"\r\n";
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Tervani\\Velocast\\4.0"));
    EXPECT_EQ(reg.ReadString("LocalDataDir"), "C:\\data");
    // The string has no closing quote, so only its line is dropped; the values after it still
    // load.
    EXPECT_FALSE(reg.ValueExists("Broken"));
    EXPECT_EQ(reg.GetDataType("Bin"), rdBinary);
    // hex(1) is a string in UTF-16, low byte first: 41,00 is A, 0a,00 is a line feed, and the
    // closing 00,00 is dropped.
    EXPECT_EQ(reg.ReadString("W"), "A\n");
    // A section of another root in this root's file is skipped together with its values.
    EXPECT_FALSE(reg.KeyExists("\\Elsewhere"));
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
    // Threads with objects of their own, then processes: every value arrives.
    std::vector<std::thread> threads;
    // Four threads with 25 names each, none shared, make 100 values, so one lost update shows in
    // the count.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            TRegistry reg;
            // A failed open is not reported here; it shows as missing values in the count below.
            if (!reg.OpenKey("Software\\Shared", true)) return;
            for (int i = 0; i < 25; ++i)
                reg.WriteString("t" + std::to_string(t) + "_" + std::to_string(i), "v");
        });
    // Joined before the forks, because a child gets only the forking thread and a lock held by
    // another would stay locked in it.
    for (auto& th : threads) th.join();

    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: falling out of this block would let it go on with
        // the loop and fork children of its own.
        if (pid == 0) {
            TRegistry reg;
            bool ok = reg.OpenKey("Software\\Shared\\Proc", true);
            for (int i = 0; ok && i < 25; ++i)
                reg.WriteString("p" + std::to_string(p) + "_" + std::to_string(i), "v");
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    TRegistry reg;
    TStringList names;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Shared"));
    reg.GetValueNames(names);
    EXPECT_EQ(names.Count(), 100);
    // Relative to Shared, which is still open. Its own 100 values did not include the 3 * 25 = 75
    // in this subkey.
    ASSERT_TRUE(reg.OpenKeyReadOnly("Proc"));
    reg.GetValueNames(names);
    EXPECT_EQ(names.Count(), 75);
    // No temporary files are left beside the registry file.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(
             std::filesystem::path(TRegistry::RootFileName(HKEY_CURRENT_USER)).parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2);  // HKCU.reg and its lock file
}

}  // namespace

namespace {

TEST_F(Registry, MachineWideFileUnderTheUsersOwnHKLM) {
    std::filesystem::create_directories(FDir.Path + "machine");
    const std::string machine =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tervani\\Velocast\\4.0]\r\n"
        "\"LocalDataDir\"=\"/srv/velocast\"\r\n"
        "\"Shared\"=\"machine\"\r\n";
    { std::ofstream(FMachineFile, std::ios::binary) << machine; }
    ::chmod(FMachineFile.c_str(), 0444);
    ::chmod((FDir.Path + "machine").c_str(), 0555);

    TRegistry lm(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(lm.OpenKeyReadOnly("\\Software\\Tervani\\Velocast\\4.0"));
    EXPECT_EQ(lm.ReadString("LocalDataDir"), "/srv/velocast");
    EXPECT_EQ(lm.ReadString("Shared"), "machine");

    // The user's HKLM file wins where it has the value; the machine file
    // is never written, and its values cannot be deleted from here.
    TRegistry mine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(mine.OpenKey("\\Software\\Tervani\\Velocast\\4.0", true));
    mine.WriteString("Shared", "user");
    mine.WriteString("Own", "x");
    // lm was opened before these writes and still sees them, so the layers are merged when a value
    // is read.
    EXPECT_EQ(lm.ReadString("Shared"), "user");
    EXPECT_EQ(lm.ReadString("LocalDataDir"), "/srv/velocast");
    TStringList names;
    lm.GetValueNames(names);
    // LocalDataDir, Shared and Own: a name present in both layers is listed once.
    EXPECT_EQ(Lines(names).size(), 3u);
    EXPECT_FALSE(mine.DeleteValue("LocalDataDir"));
    EXPECT_EQ(lm.ReadString("LocalDataDir"), "/srv/velocast");
    EXPECT_TRUE(mine.DeleteValue("Shared"));
    // Deleting the user's value uncovers the machine's value under it.
    EXPECT_EQ(lm.ReadString("Shared"), "machine");
    // Root ignores the read-only modes set above, so the bytes are compared as well.
    EXPECT_EQ(ReadFile(FMachineFile), machine);
    // Saving the user's layer must not copy machine values into it, where they would hide later
    // changes to the machine file.
    EXPECT_EQ(ReadFile(TRegistry::RootFileName(HKEY_LOCAL_MACHINE)).find("/srv/velocast"),
              std::string::npos);

    // HKCU has no machine-wide layer.
    TRegistry cu(HKEY_CURRENT_USER);
    EXPECT_FALSE(cu.KeyExists("\\Software\\Tervani\\Velocast\\4.0\\"));
    EXPECT_FALSE(cu.OpenKeyReadOnly("\\Software\\Tervani\\Velocast\\4.0"));
    ::chmod((FDir.Path + "machine").c_str(), 0755);
}

}  // namespace
