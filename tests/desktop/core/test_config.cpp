#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "base/unitDataList.h"
#include "base/unitFileDataSection.h"
#include "base/unitInet.h"
#include "base/unitXMLOptions.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitQXDBClass.h"

namespace fs = std::filesystem;

namespace {

// Each test gets empty XDG folders of its own, no switches, no registry
// values, and a seam that records the messages it was asked to show.
class DataFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = FreshFolder("xdg");
        fs::create_directories(root + "data");
        fs::create_directories(root + "config");
        ::setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
        SetCommandLineParams(std::vector<std::string>{});
        ResetDataFolders();
        TCoreUIHooks hooks;
        hooks.ShowCustom = [this](const std::string&, const std::string& message, TUIMessageKind,
                                  const std::string&, const std::string& close,
                                  const std::string&) {
            messages.push_back(message);
            return close;
        };
        SetCoreUIHooks(hooks);
    }
    void TearDown() override {
        ResetCoreUIHooks();
        SetCommandLineParams(std::vector<std::string>{});
        ResetDataFolders();
        MainOptions.reset();
        InstallOptions.reset();
    }
    std::string Mervantis() const { return root + "data/Mervantis/"; }
    std::string root;
    std::vector<std::string> messages;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST_F(DataFolders, DefaultFoldersAndTable) {
    EXPECT_EQ(GetDataPath(21), Mervantis() + "NameSpace.dat");
    EXPECT_EQ(LocalDataFolder, Mervantis());
    EXPECT_EQ(UserFolder, Mervantis());
    EXPECT_EQ(ExeFolder, GetExecutableDir());
    EXPECT_EQ(GetDataPath(263), Mervantis() + "Data/");
    EXPECT_EQ(GetDataPath(260), Mervantis() + "Data/config.dat");
    EXPECT_EQ(GetDataFolder(261), Mervantis() + "Temp/");
    EXPECT_EQ(GetDataFolder(260), Mervantis() + "Data/");
    EXPECT_EQ(GetDataPath(4), Mervantis() + "TML/");
    EXPECT_EQ(GetDataPath(34), Mervantis() + "TML/Sample_Company.tml");
    EXPECT_EQ(GetDataPath(321), Mervantis() + "SpellChecker/");
    EXPECT_EQ(GetDataPath(1), ExeFolder);
    for (int id : {5, 200, 201, 9999, -1}) EXPECT_EQ(GetDataPath(id), "") << id;
    EXPECT_EQ(GetDataFileName(200), "main.rdb");
    EXPECT_EQ(GetDataFolder(5), "");
    // Every other id of the table resolves.
    const int ids[] = {1,   2,   4,   3,   307, 320, 29,  30,  31,  32,  26,  34,  35,  302,
                       306, 303, 304, 305, 11,  12,  13,  14,  19,  20,  21,  22,  23,  25,
                       27,  28,  33,  300, 301, 321, 100, 101, 102, 103, 104, 105, 107, 106,
                       108, 150, 151, 152, 153, 154, 155, 156, 157, 160, 161, 162, 163, 190,
                       191, 192, 164, 165, 166, 167, 401, 250, 251, 256, 252, 253, 254, 255,
                       261, 262, 263, 259, 260, 267, 268, 269, 264, 265, 266};
    for (int id : ids) EXPECT_FALSE(GetDataPath(id).empty()) << id;
}

TEST_F(DataFolders, Switches) {
    SetCommandLineParams(std::vector<std::string>{"-x", "-mapdatafolderstocurrent"});
    EXPECT_EQ(GetDataPath(21), GetExecutableDir() + "data/NameSpace.dat");
    EXPECT_EQ(UserFolder, GetExecutableDir());

    std::string value = "?";
    SetCommandLineParams(
        std::vector<std::string>{"-MAPDATAFOLDERSTOCURRENT", "-RegValueModificator:"});
    EXPECT_TRUE(GetCommandLineParam("MapDataFoldersToCurrent", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(GetCommandLineParam("RegValueModificator", value));
    EXPECT_EQ(value, "");

    // The suffix picks other registry values; a folder given without its
    // trailing separator works all the same.
    const std::string local = FreshFolder("local");
    const std::string user = root + "not-made-yet";
    WriteRegistryValue("HKCU\\Software\\Tervani\\Velocast\\1.0\\LocalDataDir_test",
                       local.substr(0, local.size() - 1));
    WriteRegistryValue("HKCU\\Software\\Tervani\\Velocast\\1.0\\UserDir_test", user);
    SetCommandLineParams(std::vector<std::string>{"-RegValueModificator:_test"});
    ResetDataFolders();
    EXPECT_EQ(GetDataPath(21), local + "NameSpace.dat");
    EXPECT_EQ(UserFolder, user + "/");  // taken without an existence check

    // A missing folder under HKCU gives way to an existing one under HKLM.
    const std::string machine = FreshFolder("machine");
    WriteRegistryValue("HKCU\\Software\\Tervani\\Velocast\\1.0\\LocalDataDir", root + "missing");
    WriteRegistryValue("HKLM\\Software\\Tervani\\Velocast\\1.0\\LocalDataDir", machine);
    SetCommandLineParams(std::vector<std::string>{});
    ResetDataFolders();
    GetDataPath(1);
    EXPECT_EQ(LocalDataFolder, machine);
}

TEST_F(DataFolders, LoadersReportFailures) {
    TMultiOptions mo;
    EXPECT_FALSE(LoadMOByPathID(mo, 23, false));
    TStringList list;
    EXPECT_FALSE(LoadStringListByPathID(list, 11, true));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Cannot load " + Mervantis() + "listvars.dat");
    EXPECT_EQ(messages[1], "Cannot load " + Mervantis() + "country_short.dat\r\nExiting.");

    // The field-definition file: one "KWOZ" section holding a data list.
    TDataList tree;
    tree.Add("Title");
    Classes::TMemoryStream plain, file;
    tree.SaveToStream(&plain, true);
    plain.SetPosition(0);
    ASSERT_EQ(WriteDataSection(0x5A4F574B, "KWOZ", "PadHierarchy", 1, 1, &plain, &file), 0);
    const std::string dir = FreshFolder("dl");
    file.SaveToFile(dir + "ok.dl");
    TDataList loaded;
    EXPECT_TRUE(LoadDataListFile(loaded, dir + "ok.dl", true));
    SaveFileAtomically(dir + "bad.dl", std::string(64, 'x'));
    messages.clear();
    EXPECT_FALSE(LoadDataListFile(loaded, dir + "bad.dl", true));
    EXPECT_FALSE(LoadDataListFile(loaded, dir + "none.dl", true));
    EXPECT_FALSE(LoadDataListFile(loaded, dir + "none.dl", false));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Cannot read from " + dir + "bad.dl. File corrupt?");
    EXPECT_EQ(messages[1], "Cannot open " + dir + "none.dl");
}

TEST_F(DataFolders, ShippedDataInstallsAndLoads) {
    if (!std::filesystem::exists(MV_TESTDATA_DIR)) GTEST_SKIP() << "shared test data absent";
    GetDataPath(1);
    ASSERT_TRUE(InstallDataFolder(MV_DATA_BUILD_DIR, LocalDataFolder));
    SaveFileAtomically(Mervantis() + "categories.dat", "Mine\r\n");  // the user's own file stays
    ASSERT_TRUE(InstallDataFolder(MV_DATA_BUILD_DIR, LocalDataFolder));
    EXPECT_EQ(LoadFileToString(Mervantis() + "categories.dat"), "Mine\r\n");

    TMultiOptions nameSpace, listVars;
    ASSERT_TRUE(LoadMOByPathID(nameSpace, 21, true));
    ASSERT_TRUE(LoadMOByPathID(listVars, 23, true));
    for (const char* section :
         {"Company", "Company/Private", "Product", "Product/Private", "Runtime"})
        EXPECT_NE(nameSpace.GetItemByID(section), nullptr) << section;
    EXPECT_EQ(nameSpace.GetItemByID("Product/Private")->Items("Velocast/FTP_Password"), "*");
    EXPECT_NE(
        listVars.GetItemByID("Company_Info/Country")->Items("Russian Federation").find("россия"),
        std::string::npos);
    TStringList months, countries, states, categories;
    ASSERT_TRUE(LoadStringListByPathID(months, 12, true));
    ASSERT_TRUE(LoadStringListByPathID(countries, 11, true));
    ASSERT_TRUE(LoadStringListByPathID(states, 13, true));
    ASSERT_TRUE(LoadStringListByPathID(categories, 19, true));
    EXPECT_EQ(months.Count(), 12);
    EXPECT_EQ(months.Values("February"), "Feb");
    EXPECT_EQ(countries.Values("Germany"), "DE");
    EXPECT_EQ(states.Values("Texas"), "TX");
    EXPECT_TRUE(FileExists(GetDataPath(34)));
    EXPECT_TRUE(FileExists(GetDataPath(35)));
    EXPECT_TRUE(FileExists(GetDataPath(321) + "en_US.dic"));
    EXPECT_TRUE(messages.empty());

    // Every field of the public PAD specification is defined, in its section.
    const std::string spec =
        LoadFileToString(std::string(MV_TESTDATA_DIR) + "/../padspec/pad-4.0-spec.xml");
    int fields = 0;
    for (size_t at = spec.find("<Path>"); at != std::string::npos;
         at = spec.find("<Path>", at + 1)) {
        const size_t end = spec.find("</Path>", at);
        std::string path = spec.substr(at + 6, end - at - 6);
        path = path.substr(path.find('/') + 1);  // below XML_DIZ_INFO
        ++fields;
        std::string section = "Product";
        if (path.rfind("Company_Info/", 0) == 0 || path.rfind("ASP/", 0) == 0) section = "Company";
        // The header is the exporter's own, apart from the certificate the
        // publisher holds.
        if (path.rfind("MASTER_PAD_VERSION_INFO/", 0) == 0 &&
            path.find("/CERTIFI") == std::string::npos)
            section = "Product/Private";
        EXPECT_GE(nameSpace.GetItemByID(section)->IndexOfName(path), 0) << path;
    }
    EXPECT_EQ(fields, 104);
}

TEST_F(DataFolders, FirstRunAndSecondRun) {
    AppBuild = "756";
    LoadConfig();
    EXPECT_TRUE(MovedFromOldInstallation);
    EXPECT_FALSE(ConfigUnreadable());
    EXPECT_TRUE(DirectoryExists(Mervantis() + "Temp"));
    EXPECT_TRUE(DirectoryExists(Mervantis() + "Data"));
    EXPECT_EQ(DumpFolder, Mervantis() + "Dump/");
    MainOptions->SetItems("QXRemoteIntermediateServerHost", "127.0.0.1");
    MainOptions->SetItems("MARQPlannerDBProxyPass", "server-password");
    SaveConfig();
    const std::string path = GetDataPath(260);
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::string first = LoadFileToString(path);
    EXPECT_EQ(
        first,
        "Autosearch2_Folder=Dump/\r\nTheme=Aluminum\r\nHome_URL=https://tervani.com/mervantis/\r\n"
        "Support_Email=support@tervani.com\r\nUpgrade_URL=https://tervani.com/mervantis/upgrade/"
        "\r\n"
        "Bug report email=bugs@tervani.com\r\nSites "
        "Repository=https://tervani.com/mervantis/sites/\r\n"
        "Application_Author=" +
            EncodeOptionValue(EncipherOptionValue("Tervani")) +
            "\r\nDO_NOT_DROP_OVERRIDE=FALSE\r\nPassive FTP=TRUE\r\n"
            "QXRemoteIntermediateServerHost=127.0.0.1\r\nConfigSavedByAppBuild=756\r\n");
    // The planner proxy keys stay in memory for the run but never reach the file.
    EXPECT_EQ(MainOptions->Items("MARQPlannerDBProxyPass"), "server-password");
    SaveConfigOnExit();
    EXPECT_EQ(MainOptions->IndexOfName("MARQPlannerDBProxyPass"), -1);

    LoadConfig();
    EXPECT_FALSE(MovedFromOldInstallation);
    EXPECT_EQ(MainOptions->Text(), first);
    SaveConfig();
    EXPECT_EQ(LoadFileToString(path), first);
}

TEST_F(DataFolders, UnreadableConfigurationIsLeftAlone) {
    fs::create_directories(GetDataPath(260));  // something that is no readable file
    LoadConfig();
    EXPECT_TRUE(ConfigUnreadable());
    EXPECT_EQ(MainOptions->Items("Theme"), "Aluminum");  // defaults apply for the run
    SaveConfig();
    SaveConfigOnExit();
    EXPECT_TRUE(DirectoryExists(GetDataPath(260)));
    EXPECT_TRUE(messages.empty());
}

TEST_F(DataFolders, FolderOptions) {
    const std::string appData = FreshFolder("appdata");
    const std::string dataDir = Mervantis() + "Data/";
    fs::create_directories(dataDir);
    struct Case {
        std::string dump;
        std::string expected;
    };
    const Case cases[] = {
        {"/var/dumps", "/var/dumps/"},
        {"Dump", appData + "Dump/"},
        {"D:\\dumps\\", "D:/dumps/"},
        {"\\\\server\\share\\", "//server/share/"},
    };
    for (const Case& c : cases) {
        ResetDataFolders();
        SaveFileAtomically(dataDir + "config.dat",
                           "AppData_Dir=" + appData.substr(0, appData.size() - 1) +
                               "\r\nAutosearch2_Folder=" + EncodeOptionValue(c.dump) + "\r\n");
        LoadConfig();
        EXPECT_EQ(LocalDataFolder, appData);
        EXPECT_EQ(GetDataPath(21), appData + "NameSpace.dat");
        EXPECT_EQ(DumpFolder, c.expected) << c.dump;
    }
    // The older home page form is replaced by the current one.
    MainOptions->SetItems("Home_URL", "https://www.tervani.com/mervantis/");
    ApplyDefaultOptions();
    EXPECT_EQ(MainOptions->Items("Home_URL"), DefaultHomeURL);
    // The largest PAD file read is a setting in MB; nonsense keeps the default.
    for (const auto& [setting, limit] : {std::pair<const char*, size_t>{"", DefaultXMLSizeLimit},
                                         {"1", 1024 * 1024},
                                         {"0", DefaultXMLSizeLimit},
                                         {"lots", DefaultXMLSizeLimit}}) {
        MainOptions->SetItems("Max_PAD_File_Size_MB", setting);
        ApplyDefaultOptions();
        EXPECT_EQ(XMLSizeLimit(), limit) << setting;
    }
    MainOptions->SetItems("Max_PAD_File_Size_MB", "");
    ApplyDefaultOptions();
}

TEST_F(DataFolders, OlderInstallation) {
    const std::string old = FreshFolder("old-install");
    fs::create_directories(old + "data/Companies");
    fs::create_directories(old + "data/Products");
    WriteRegistryValue(
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velocast 3_is1\\Inno "
        "Setup: App Path",
        old.substr(0, old.size() - 1));
    SaveFileAtomically(old + "data/config.dat",
                       "Active Company=Sample_Company\r\nActive Product=APP-1\r\nTheme=Old\r\n");
    std::string folder, config;
    ASSERT_TRUE(FindOldInstallation(folder, config));
    EXPECT_EQ(folder, old + "data/");
    EXPECT_EQ(config, old + "data/config.dat");
    LoadConfig();
    EXPECT_TRUE(MovedFromOldInstallation);
    EXPECT_EQ(MainOptions->Items("Active Company"), "");  // the sample is never taken over
    EXPECT_EQ(MainOptions->Items("Theme"), "Aluminum");
    SaveFileAtomically(old + "data/config.dat", "Active Company=CMP-1\r\nActive Product=APP-1\r\n");
    LoadConfig();
    EXPECT_EQ(MainOptions->Items("Active Company"), "CMP-1");
    EXPECT_EQ(MainOptions->Items("Active Product"), "APP-1");
    EXPECT_TRUE(IsOldProfilesFolder(old + "data/"));
    EXPECT_FALSE(IsOldProfilesFolder(old));
}

TEST_F(DataFolders, CipherAndSavedLogin) {
    for (const std::string& value :
         std::vector<std::string>{"", "x", "pass word|with|bars", std::string("\0\xff\x01", 3)})
        EXPECT_EQ(DecipherOptionValue(EncipherOptionValue(value)), value);
    EXPECT_NE(EncipherOptionValue("secret"), "secret");
    EXPECT_EQ(EncipherOptionValue("secret"),
              EncipherOptionValue("secret"));  // each value on its own

    LoadConfig();
    const std::string raw = EncodeOptionValue(EncipherOptionValue("Brand New Tool"));
    MainOptions->Add("Application_Name=" + raw);
    const std::string savedName = AppName;
    ApplyDefaultOptions();
    if (raw.find('+') == std::string::npos) {
        EXPECT_EQ(AppName, "Brand New Tool");
    }
    AppName = savedName;

    VolumeSerial = "1234ABCD";
    ::setenv("http_proxy", "http://proxy.example:3128", 1);
    std::string host, port, login, password;
    MainOptions->SetItems("Shortcut1", EncipherOptionValue("1234ABCD|proxy.example|3128|joe|pw"));
    ASSERT_TRUE(GetSavedHTTPLogin(host, port, login, password));
    EXPECT_EQ(host, "proxy.example");
    EXPECT_EQ(port, "3128");
    EXPECT_EQ(login, "joe");
    EXPECT_EQ(password, "pw");
    VolumeSerial = "FFFF0000";  // saved on another computer
    GetSavedHTTPLogin(host, port, login, password);
    EXPECT_EQ(login, "");
    MainOptions->SetItems("Shortcut1", EncipherOptionValue("garbage"));
    GetSavedHTTPLogin(host, port, login, password);
    EXPECT_EQ(login, "");
    ::unsetenv("http_proxy");
}

TEST_F(DataFolders, ProxyLoginPrompt) {
    LoadConfig();
    VolumeSerial = "1234ABCD";
    SetInetProxySettings("proxy.example", "", "3128", "", nullptr, nullptr);
    int prompts = 0;
    bool answer = true;
    TCoreUIHooks hooks;
    hooks.AskLogin = [&](const std::string& caption, const std::string&, std::string& login,
                         std::string& password, bool& remember) {
        ++prompts;
        EXPECT_EQ(caption, "Connect to proxy.example");
        login = "ann";
        password = "pw1";
        remember = true;
        return answer;
    };
    SetCoreUIHooks(hooks);
    std::string login, password;
    EXPECT_TRUE(HTTPAuthCallback(nullptr, "Proxy", "proxy.example", login, password));
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(login, "ann");
    EXPECT_EQ(GetInetProxySettings().User, "ann");
    EXPECT_EQ(DecipherOptionValue(MainOptions->Items("Shortcut1")),
              "1234ABCD|proxy.example|3128|ann|pw1");
    // The session's login failed once: the user is asked again, and a
    // cancelled prompt ends the retries.
    answer = false;
    EXPECT_FALSE(HTTPAuthCallback(nullptr, "Proxy", "proxy.example", login, password));
    EXPECT_EQ(prompts, 2);
    // A caller that has not tried the session's login yet gets it without a prompt.
    std::string other = "x", otherPassword = "y";
    EXPECT_TRUE(HTTPAuthCallback(nullptr, "Proxy", "proxy.example", other, otherPassword));
    EXPECT_EQ(other, "ann");
    EXPECT_EQ(prompts, 2);
    SetInetProxySettings("", "", "", "", nullptr, nullptr);
}
