// The desktop routines the server shares: switches, registry values, the
// server's data folder, the folder scan, the profile texts and the size,
// environment, disk and version texts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "common/unitSharedRoutines.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TTempFolder;

// Points the registry stand-in and the XDG data folder into a temporary
// folder for one test.
class SharedRegistryTest : public ::testing::Test {
protected:
    // Must stay the first member: members initialise in declaration order, and both variables
    // below build their values from T.Path, which already ends in "/".
    TTempFolder T;
    testsupport::TScopedEnv FConfigHome{"XDG_CONFIG_HOME", T.Path + "config"};
    testsupport::TScopedEnv FDataHome{"XDG_DATA_HOME", T.Path + "data"};
};

// Sets access and modification time alike, in whole seconds.
void SetMTime(const std::string& File, time_t When) {
    utimbuf t{When, When};
    ::utime(File.c_str(), &t);
}

}  // namespace

TEST(SharedCommandLine, SwitchesWithAndWithoutValues) {
    // "-Twice" comes in two spellings with different values, so one lookup covers both matching
    // without regard to case and the choice among duplicates.
    SetCommandLineParams({"plain", "-MapDataFoldersToCurrent", "-regvaluemodificator:_test",
                          "-Empty:", "-Twice:1", "-twice:2"});
    struct Case {
        const char* Name;
        bool Found;
        const char* Value;
    };
    for (const Case& c : std::vector<Case>{
             {"mapdatafolderstocurrent", true, ""},
             {"RegValueModificator", true, "_test"},
             {"Empty", true, ""},
             {"Twice", true, "1"},  // the first match wins
             {"Map", false, ""},    // a prefix is no switch
             {"plain", false, ""},  // a parameter without "-" is none
         }) {
        // Starts non-empty, so a lookup that finds nothing must also clear the value to pass.
        std::string value = "stale";
        EXPECT_EQ(GetCommandLineParam(c.Name, value), c.Found) << c.Name;
        EXPECT_EQ(value, c.Value) << c.Name;
    }
    // The parameters outlive this test, so they are emptied for whichever test runs next in the
    // process.
    SetCommandLineParams(std::vector<std::string>{});
}

// Values go through the option escaping; a root the platform does not keep
// means the current user; a path without key does nothing.
TEST_F(SharedRegistryTest, RegistryValuesRoundTrip) {
    // "%" and the line break are the characters the escaping has to carry through unchanged.
    WriteRegistryValue("HKCU\\Software\\Tervani\\Test\\Name", "a%b\r\nc");
    EXPECT_EQ(ReadRegistryValue("HKCU\\Software\\Tervani\\Test\\Name"), "a%b\r\nc");
    EXPECT_EQ(ReadRegistryValue("hkcu\\software\\tervani\\test\\name"), "a%b\r\nc");
    // The same path under the other root is still empty: the two roots keep separate values.
    EXPECT_EQ(ReadRegistryValue("HKLM\\Software\\Tervani\\Test\\Name"), "");
    WriteRegistryValue("HKLM\\Software\\Tervani\\Test\\Name", "machine");
    EXPECT_EQ(ReadRegistryValue("HKLM\\Software\\Tervani\\Test\\Name"), "machine");
    // By now both roots hold a value under this path, so getting the HKCU text and not "machine"
    // shows which one an unknown root falls back to.
    EXPECT_EQ(ReadRegistryValue("HKXX\\Software\\Tervani\\Test\\Name"), "a%b\r\nc");
    WriteRegistryValue("HKCU\\NoKey", "x");
    EXPECT_EQ(ReadRegistryValue("HKCU\\NoKey"), "");
    EXPECT_EQ(ReadRegistryValue("HKCU"), "");
    EXPECT_EQ(ReadRegistryValue("HKCU\\Software\\Missing\\Value"), "");
}

// The XDG data folder + "Velocast/", unless HKCU's LocalDataDir names an
// existing folder, else HKLM's; a value naming a missing folder is skipped.
TEST_F(SharedRegistryTest, ServerDataFolder) {
    // Starts with a backslash because it is appended directly to the root name.
    const std::string key = "\\Software\\Tervani\\Velocast\\4.0\\LocalDataDir";
    EXPECT_EQ(GetDBServerDataFolder(), T.Path + "data/Velocast/");
    fs::create_directories(T.Path + "machine");
    WriteRegistryValue("HKCU" + key, T.Path + "missing");
    WriteRegistryValue("HKLM" + key, T.Path + "machine");
    // The value was written without a trailing "/" and the result has one; the user value below
    // already ends in "/" and doesn't get a second.
    EXPECT_EQ(GetDBServerDataFolder(), T.Path + "machine/");
    fs::create_directories(T.Path + "user");
    WriteRegistryValue("HKCU" + key, T.Path + "user/");
    EXPECT_EQ(GetDBServerDataFolder(), T.Path + "user/");
}

// Matching files only, within the date bounds (0 leaves a bound open),
// newest first; folders and hidden files are no match.
TEST(SharedFiles, ScanFilesFromFolderFiltersAndSortsNewestFirst) {
    TTempFolder t;
    const time_t base = 1700000000;
    struct F {
        const char* Name;
        int Days;
    };
    // The day offsets don't follow the name order, so a sort by name would fail. d.txt and
    // .hidden.log are the newest files, so either would head the list if it slipped through the
    // filter. "b.LOG" shows that the mask ignores case.
    for (const F& f : std::vector<F>{
             {"a.log", 1}, {"b.LOG", 3}, {"c.log", 2}, {"d.txt", 4}, {".hidden.log", 5}}) {
        std::ofstream(t.Path + f.Name) << "x";
        // The temporary stream above is closed at the end of its statement. The time has to be set
        // after that, since flushing the "x" on close would replace it with the current time.
        SetMTime(t.Path + f.Name, base + f.Days * 86400);
    }
    // The name fits the mask, so only the check for folders keeps it out.
    fs::create_directories(t.Path + "dir.log");
    auto names = [&](TDateTime From, TDateTime To) {
        TStringList list;
        EXPECT_TRUE(ScanFilesFromFolder(t.Path, "*.log", &list, From, To));
        std::string out;
        for (int i = 0; i < list.Count(); ++i) out += ExtractFileName(list.Get(i)) + " ";
        return out;
    };
    EXPECT_EQ(names(0, 0), "b.LOG c.log a.log ");
    // Bounds in local time, as the files' dates are read.
    auto local = [](time_t t) {
        struct tm lt {};
        localtime_r(&t, &lt);
        return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) +
               EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec, 0);
    };
    // c.log was changed exactly at this moment (day 2), so its presence here and in the next line
    // shows that both bounds are inclusive. With both set to that moment, it alone remains.
    EXPECT_EQ(names(local(base + 2 * 86400), 0), "b.LOG c.log ");
    EXPECT_EQ(names(0, local(base + 2 * 86400)), "c.log a.log ");
    EXPECT_EQ(names(local(base + 2 * 86400), local(base + 2 * 86400)), "c.log ");

    TStringList list;
    // A scan that matches nothing still succeeds, but it must drop what the list held before.
    list.Add("stale");
    EXPECT_TRUE(ScanFilesFromFolder(t.Path, "*.none", &list, 0, 0));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(ScanFilesFromFolder(t.Path + "missing/", "*", &list, 0, 0));
    EXPECT_FALSE(ScanFilesFromFolder(t.Path, "*", nullptr, 0, 0));
    ASSERT_TRUE(ScanFilesFromFolder(t.Path.substr(0, t.Path.size() - 1), "a.*", &list, 0, 0));
    EXPECT_EQ(list.Get(0), t.Path + "a.log") << "a folder without its \"/\" still joins right";
}

TEST(SharedProfileTexts, SiteSectionsAndTextForms) {
    for (const char* name : {"General", "Varilex", "MARQ Info", "SMTP"})
        EXPECT_FALSE(IsSiteSection(name)) << name;
    // The match is exact: a different case or a trailing space already makes a name a site
    // section.
    for (const char* name : {"general", "Site Login", "", "SMTP "})
        EXPECT_TRUE(IsSiteSection(name)) << name;

    TMultiOptions mo;
    // The value holds "=", which is written as it is: the line is split at its first "=", so
    // "A=b%c" comes back whole. "%" and the line break are escaped to %25 and %0D%0A, otherwise
    // the value would spill into a second line.
    mo.AddItem2("General")->SetItems("Program_Info/Program_Name", "A=b%c\r\n");
    mo.AddItem2("Site Login")->SetItems("Login", "x");
    std::string text = SaveMOToString(mo);
    EXPECT_EQ(text,
              "[General]\r\nProgram_Info/Program_Name=A=b%25c%0D%0A\r\n\r\n"
              "[Site Login]\r\nLogin=x\r\n\r\n");
    TMultiOptions back;
    LoadMOFromString(text, back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItemByID("General")->Items("Program_Info/Program_Name"), "A=b%c\r\n");
    std::string again;
    SaveMOToString(back, again);
    EXPECT_EQ(again, text);
    // Loading replaces the contents, so an empty text removes the two sections loaded above.
    LoadMOFromString("", back);
    EXPECT_EQ(back.Count(), 0);

    TMemoryStream m;
    // The length is passed explicitly because the text contains a zero byte, where a C string
    // would end after "abc".
    m.Write("abc\0def", 7);
    std::string s;
    EXPECT_TRUE(StreamToString(m, s));
    EXPECT_EQ(s, std::string("abc\0def", 7)) << "read from the start, whatever the position";
    TMemoryStream empty;
    // s still holds the seven bytes from above, so an empty stream has to overwrite it.
    EXPECT_TRUE(StreamToString(empty, s));
    EXPECT_EQ(s, "");
}

TEST(SharedSysInfo, SizesEnvironmentDisksAndBuild) {
    // Two decimals, rounded, and no larger unit than Mb. 5242 / 1048576 is just under 0.005 and
    // gives 0.00, while 5243 is just over it, so 15 Mb plus 5243 bytes gives 15.01.
    const std::vector<std::pair<int64_t, const char*>> sizes = {
        {0, "0.00Mb"},
        {1048576, "1.00Mb"},
        {1572864, "1.50Mb"},
        {5242, "0.00Mb"},
        {int64_t(10) << 30, "10240.00Mb"},
        {15728640 + 5243, "15.01Mb"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatSizeMb(bytes), text) << bytes;

    ::setenv("MV_SHARED_ENV", "v", 1);
    TStringList env;
    env.Add("kept");
    GetEnvironmentList(env);
    EXPECT_EQ(env.Get(0), "kept") << "appends";
    // Index 0 belongs to "kept", so the variable can only appear from 1 on.
    EXPECT_GE(env.IndexOf("MV_SHARED_ENV=v"), 1);

    TStringList paths, lines;
    paths.Add("/");
    paths.Add("/proc/self");
    paths.Add("relative/path");
    paths.Add("");
    paths.Add("/usr/../");
    // Five paths give two lines. "/proc/self" is reported as its mount point "/proc", the relative
    // and the empty path are skipped, and "/usr/../" leads back to "/", which is already listed.
    GetDisksInfo(paths, lines);
    ASSERT_EQ(lines.Count(), 2) << lines.Text();
    EXPECT_EQ(lines.Get(0).rfind("Disk info:  /:  ", 0), 0u) << lines.Get(0);
    EXPECT_NE(lines.Get(0).find("Mb free of "), std::string::npos);
    EXPECT_EQ(lines.Get(0).substr(lines.Get(0).size() - 8), "Mb total");
    EXPECT_EQ(lines.Get(1).rfind("Disk info:  /proc:  ", 0), 0u) << lines.Get(1);
    // A mount that can't be queried gives zeros, not an empty line.
    EXPECT_EQ(GetDiskInfoLine("/no/such/mount"), "/no/such/mount:  0.00Mb free of 0.00Mb total");

    EXPECT_FALSE(BuildNumber().empty());
    SetAppFileVersion("");
    EXPECT_EQ(GetAppBuildFromVersion(), "");
    SetAppFileVersion("4.0.1.756");
    EXPECT_EQ(GetAppFileVersion(), "4.0.1.756");
    EXPECT_EQ(GetAppBuildFromVersion(), "756");
    SetAppFileVersion("2.0.0.76");
    EXPECT_EQ(GetAppBuildFromVersion(), "76");
    // A two-digit third part shifts the build by one character, so it has to be found by the last
    // dot and not by a fixed position.
    SetAppFileVersion("4.0.10.756");
    EXPECT_EQ(GetAppBuildFromVersion(), "756");
    // Builds compare as numbers, not as text ("76" < "756" although "8" > "7").
    EXPECT_LT(CompareBuilds("2.0.0.76", "4.0.1.756"), 0);
    EXPECT_GT(CompareBuilds("4.0.1.800", "4.0.1.799"), 0);
    EXPECT_LT(CompareBuilds("80", "756"), 0);
    // Only the build counts, so a full version equals its bare build number.
    EXPECT_EQ(CompareBuilds("4.0.1.756", "756"), 0);
    // A build that isn't a number gives -1.
    EXPECT_EQ(BuildNumberValue("4.0.1.x"), -1);
}
