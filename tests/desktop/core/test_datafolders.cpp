// The folders the program finds: its shipped data (and how the user's copy
// is brought up to a build without overwriting the user's own files), and
// the data folder of a server installed as a system unit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitStartup.h"
#include "desktop/core/unitSupportTools.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& File, const std::string& Text) {
    fs::create_directories(fs::path(File).parent_path());
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
}

std::string Read(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ShippedData, FoundInTheBuildTreeThenXdgDataDirsThenBesideTheProgram) {
    testsupport::TTempFolder t("shipped");
    const std::string build = t.Path + "build/", prefix = t.Path + "prefix/",
                      other = t.Path + "other/";
    Write(build + "CMakeCache.txt", "");
    Write(build + "data/NameSpace.dat", "[Company]\n");
    Write(prefix + "share/mervantis/NameSpace.dat", "[Company]\n");
    Write(other + "mervantis/NameSpace.dat", "[Company]\n");
    fs::create_directories(build + "desktop/shell/app");
    fs::create_directories(prefix + "bin");

    testsupport::TScopedEnv dirs("XDG_DATA_DIRS", (t.Path + "none:" + other).c_str());
    EXPECT_EQ(FindShippedDataFolder(build + "desktop/shell/app/"), build + "data/");
    EXPECT_EQ(FindShippedDataFolder(prefix + "bin/"), other + "mervantis/");
    {
        // Only absolute folders count; then the program's own prefix.
        testsupport::TScopedEnv relative("XDG_DATA_DIRS", "share:/nonexistent");
        EXPECT_EQ(FindShippedDataFolder(prefix + "bin/"), prefix + "share/mervantis/");
    }
    // A data folder without the field names is no shipped data.
    fs::remove(other + "mervantis/NameSpace.dat");
    fs::remove(prefix + "share/mervantis/NameSpace.dat");
    EXPECT_EQ(FindShippedDataFolder(prefix + "bin/"), "");
}

TEST(ShippedData, NewerBuildRefreshesOnlyFilesTheUserLeftAlone) {
    testsupport::TTempFolder t("refresh");
    const std::string src = t.Path + "src/", dst = t.Path + "dst/";
    Write(src + "NameSpace.dat", "names v1");
    Write(src + "listvars.dat", "vars v1");
    Write(src + "TML/Sample_Product.tml", "sample v1");
    ASSERT_TRUE(RefreshShippedData(src, dst, "100"));
    EXPECT_EQ(Read(dst + "TML/Sample_Product.tml"), "sample v1");

    // The user edits one file and deletes another; the same build puts back
    // what is missing and nothing else.
    Write(dst + "listvars.dat", "vars edited by the user");
    fs::remove(dst + "NameSpace.dat");
    Write(src + "TML/Sample_Product.tml", "sample v2");
    ASSERT_TRUE(RefreshShippedData(src, dst, "100"));
    EXPECT_EQ(Read(dst + "NameSpace.dat"), "names v1");
    EXPECT_EQ(Read(dst + "TML/Sample_Product.tml"), "sample v1");

    // A newer build: untouched files follow it, the user's edit stays, a new
    // file arrives. Builds compare as numbers.
    Write(src + "NameSpace.dat", "names v2");
    Write(src + "listvars.dat", "vars v2");
    Write(src + "categories.dat", "new in v2");
    ASSERT_TRUE(RefreshShippedData(src, dst, "1000"));
    EXPECT_EQ(Read(dst + "NameSpace.dat"), "names v2");
    EXPECT_EQ(Read(dst + "TML/Sample_Product.tml"), "sample v2");
    EXPECT_EQ(Read(dst + "listvars.dat"), "vars edited by the user");
    EXPECT_EQ(Read(dst + "categories.dat"), "new in v2");

    // An older build changes nothing that exists.
    Write(src + "NameSpace.dat", "names v0");
    ASSERT_TRUE(RefreshShippedData(src, dst, "999"));
    EXPECT_EQ(Read(dst + "NameSpace.dat"), "names v2");

    // A user folder filled before the record existed: differing files stay.
    fs::remove(dst + ".shipped");
    Write(src + "NameSpace.dat", "names v3");
    ASSERT_TRUE(RefreshShippedData(src, dst, "2000"));
    EXPECT_EQ(Read(dst + "NameSpace.dat"), "names v2");
    EXPECT_FALSE(RefreshShippedData(t.Path + "missing/", dst, "2000"));
}

TEST(ShippedData, SystemUnitServerFolderFromItsUnitFile) {
    testsupport::TTempFolder t("unit");
    struct TCase {
        const char* Unit;
        std::string Folder;
    } cases[] = {
        {"[Service]\nExecStart=/usr/bin/QXDBServer -BindAddress:127.0.0.1\nUser=root\n",
         "/root/.local/share/Velocast/"},
        {"[Service]\nExecStart=/usr/bin/QXDBServer \"-DataFolder:/srv/qx data\" -x\nUser=root\n",
         "/srv/qx data/"},
        {"ExecStart=/opt/QXDBServer -DataFolder:/srv/100%%/\n", "/srv/100%/"},
        {"ExecStart=/opt/QXDBServer\nUser=no-such-account-here\n", ""},
        {"", ""},
    };
    for (const TCase& c : cases) {
        Write(t.Path + "QXDBServerService.service", c.Unit);
        EXPECT_EQ(SystemUnitServerDataFolder(t.Path + "QXDBServerService.service"), c.Folder)
            << c.Unit;
    }
    EXPECT_EQ(SystemUnitServerDataFolder(t.Path + "missing.service"), "");

    // The information file (the port) of a system unit: its run-time
    // folder, else its data folder.
    const TCase info[] = {
        {"[Service]\nExecStart=/usr/bin/QXDBServer -DataFolder:/var/lib/qxdbserver/ "
         "-RuntimeFolder:/run/qxdbserver/\nRuntimeDirectory=qxdbserver\n",
         "/run/qxdbserver/"},
        {"ExecStart=/usr/bin/QXDBServer -DataFolder:/srv/qx\nRuntimeDirectory=qx other\n",
         "/run/qx/"},
        {"ExecStart=/usr/bin/QXDBServer -DataFolder:/srv/qx\nRuntimeDirectory=../etc\n",
         "/srv/qx/"},
        {"ExecStart=/usr/bin/QXDBServer -DataFolder:/srv/qx\n", "/srv/qx/"},
    };
    for (const TCase& c : info) {
        Write(t.Path + "QXDBServerService.service", c.Unit);
        EXPECT_EQ(SystemUnitServerInfoFolder(t.Path + "QXDBServerService.service"), c.Folder)
            << c.Unit;
    }
}

namespace {

// Runs Body with writes past Limit bytes into any file failing (EFBIG), as a
// full disk fails them.
template <class F>
void WithFileSizeLimit(rlim_t Limit, F Body) {
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ::getrlimit(RLIMIT_FSIZE, &was);
    rlimit small = was;
    small.rlim_cur = Limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    Body();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previous);
}

mode_t ModeOf(const std::string& File) {
    struct stat st {};
    ::stat(File.c_str(), &st);
    return st.st_mode & 07777;
}

// Everything in Folder (and below) that is neither a folder nor one of Known.
std::vector<std::string> Leftovers(const std::string& Folder, std::vector<std::string> Known) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Folder)) {
        const std::string rel = fs::relative(e.path(), Folder).generic_string();
        if (!e.is_directory() && std::find(Known.begin(), Known.end(), rel) == Known.end())
            out.push_back(rel);
    }
    return out;
}

}  // namespace

// A write that fails half-way (a full disk) leaves the record and the data
// whole and is reported, never a cut file taken for the whole.
TEST(ShippedData, AFailedWriteLeavesTheRecordAndTheDataWhole) {
    testsupport::TTempFolder t("full");
    const std::string src = t.Path + "src/", dst = t.Path + "dst/";
    Write(src + "big.dat", "big v1");
    // Enough files that the record outgrows the limit, each one within it.
    for (int i = 0; i < 200; ++i) Write(src + "small/" + std::to_string(i) + ".dat", "s");
    ASSERT_TRUE(RefreshShippedData(src, dst, "100"));
    const std::string record = Read(dst + ".shipped");
    ASSERT_GT(record.size(), 4096u);

    struct TCase {
        const char* Name;
        std::string Big;  // the newer build's big.dat
    } cases[] = {
        {"a data file outgrows the limit, and the record", std::string(10000, 'b')},
        {"only the record outgrows it", "big v2"},
    };
    int build = 200;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(src + "big.dat", c.Big);
        bool ok = true;
        WithFileSizeLimit(4096,
                          [&] { ok = RefreshShippedData(src, dst, std::to_string(build++)); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(Read(dst + ".shipped"), record);
        EXPECT_EQ(Read(dst + "big.dat"), c.Big.size() > 4096 ? "big v1" : c.Big);
    }
    std::vector<std::string> known{".shipped", "big.dat"};
    for (int i = 0; i < 200; ++i) known.push_back("small/" + std::to_string(i) + ".dat");
    EXPECT_EQ(Leftovers(dst, known), std::vector<std::string>{});
}

// A shipped file's copy is the user's file: a new one takes the umask, not
// the mode the package gave the shipped one; a refresh keeps the rights and
// links the user gave it.
TEST(ShippedData, CopiesTakeTheUmaskAndKeepTheUsersRights) {
    testsupport::TTempFolder t("modes");
    const std::string src = t.Path + "src/", dst = t.Path + "dst/";
    struct TCase {
        const char* Name;
        mode_t Shipped, Umask, Installed;
    } cases[] = {
        {"exec.dat", 0755, 022, 0644},
        {"readonly.dat", 0444, 022, 0644},
        {"private.dat", 0644, 077, 0600},
    };
    for (const TCase& c : cases) {
        Write(src + c.Name, "v1");
        ASSERT_EQ(::chmod((src + c.Name).c_str(), c.Shipped), 0);
        const mode_t was = ::umask(c.Umask);
        EXPECT_TRUE(InstallDataFolder(src, dst)) << c.Name;
        ::umask(was);
        EXPECT_EQ(ModeOf(dst + c.Name), c.Installed) << c.Name;
        fs::remove(dst + c.Name);
    }
    ASSERT_TRUE(RefreshShippedData(src, dst, "100"));
    // The user shares one file through a second name and closes it to others.
    ASSERT_EQ(::chmod((dst + "exec.dat").c_str(), 0600), 0);
    fs::create_hard_link(dst + "exec.dat", t.Path + "shared.dat");
    Write(src + "exec.dat", "v2");
    ASSERT_TRUE(RefreshShippedData(src, dst, "200"));
    EXPECT_EQ(Read(dst + "exec.dat"), "v2");
    EXPECT_EQ(Read(t.Path + "shared.dat"), "v2");
    EXPECT_EQ(ModeOf(dst + "exec.dat"), 0600u);
}

namespace {

// What a save cut short and the file written again since leave: the
// content from before the save beside it, no record of the save. The
// sentence the reader is to pass on.
std::string LeaveACutSave(const std::string& File, const std::string& Now) {
    Write(File, Now);
    Write(File + ".save-backup", "from before the save");
    return "\"" + File +
           "\" was being saved when the program stopped and may be incomplete; its content from "
           "before that save is kept in \"" +
           File + ".kept-backup\".";
}

}  // namespace

// A save cut short that could not be put back is passed on by every reader
// of the core: shown to the user for the installed data and its record,
// logged for the server's unit file and the session marker. Each file is
// read as it stands, the old content kept where the sentence says, and told
// once.
TEST(ShippedData, ACutSaveThatCannotGoBackIsPassedOnByEachReader) {
    coretest::TCoreFixtureState state;
    testsupport::TTempFolder t("told");
    const std::string src = t.Path + "src/", dst = t.Path + "dst/";
    Write(src + "listvars.dat", "vars v1");
    ASSERT_TRUE(RefreshShippedData(src, dst, "100"));
    const std::string data = LeaveACutSave(dst + "listvars.dat", "vars edited by the user");
    const std::string record = LeaveACutSave(dst + ".shipped", "Build=100\n");
    // A newer build, so that each installed file is read.
    ASSERT_TRUE(RefreshShippedData(src, dst, "200"));
    EXPECT_EQ(state.Dialogs.Shown, (std::vector<std::string>{record, data}));
    EXPECT_EQ(Read(dst + "listvars.dat"), "vars edited by the user");
    EXPECT_EQ(Read(dst + "listvars.dat.kept-backup"), "from before the save");
    ASSERT_TRUE(RefreshShippedData(src, dst, "300"));
    EXPECT_EQ(state.Dialogs.Shown.size(), 2u);

    const std::string unit = t.Path + "QXDBServerService.service";
    const std::string unitNote =
        LeaveACutSave(unit, "ExecStart=/opt/QXDBServer -DataFolder:/srv/qx\n");
    EXPECT_EQ(SystemUnitServerDataFolder(unit), "/srv/qx/");
    EXPECT_EQ(coretest::LogLines(), std::vector<std::string>{unitNote});

    {
        testsupport::TScopedEnv dataHome("XDG_DATA_HOME", t.Path + "data");
        ResetDataFolders();
        const std::string marker = GetDataPath(401);
        const std::string markerNote = LeaveACutSave(marker, "999999:5\r\n");
        EXPECT_TRUE(CheckPreviousSession());  // the stale line as it stands
        EXPECT_TRUE(coretest::Logged(markerNote)) << coretest::AllLogged();
    }
    ResetDataFolders();
}
