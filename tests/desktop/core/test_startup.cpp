// A headless start of the desktop core against the real server program: the
// first run makes the main database and the samples, a second start finds
// them, a second instance is refused, an unreachable server is asked about,
// and the shutdown saves the configuration and removes the marker.
#ifdef MV_QXDBSERVER_EXE

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CoreTestSupport.h"
#include "TestEnv.h"
#include "common/unitSharedRoutines.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitStartup.h"
#include "desktop/core/unitSupportTools.h"
#include "platform/os/LockFile.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/Locales.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

using namespace coretest;

namespace {

const char* const ServerFolderValue = "HKCU\\Software\\Tervani\\Velocast\\4.0\\LocalDataDir";

std::string ReadFile(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Its own data folder (XDG_DATA_HOME) with the shipped data installed, and a
// real server whose data folder the registry value names.
class Startup : public ::testing::Test {
protected:
    TDialogs Dialogs;
    testsupport::TServerProcess Server;
    std::string SavedDataHome;
    void SetUp() override {
        SavedDataHome = std::getenv("XDG_DATA_HOME");
        ::setenv("XDG_DATA_HOME", FreshFolder("startup-data").c_str(), 1);
        ResetDataFolders();
        GetDataPath(1);
        ASSERT_TRUE(InstallDataFolder(MV_DATA_BUILD_DIR, LocalDataFolder));
        Server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
        ASSERT_TRUE(Server.Start()) << Server.Output();
        WriteRegistryValue(ServerFolderValue, Server.DataFolder);
        Dialogs.Install();
    }
    void TearDown() override {
        CoreFinalization();
        WriteRegistryValue(ServerFolderValue, "");
        ResetCoreUIHooks();
        ::setenv("XDG_DATA_HOME", SavedDataHome.c_str(), 1);
        ResetDataFolders();
    }
};

}  // namespace

TEST_F(Startup, FirstRunSecondStartSecondInstanceAndShutdown) {
    // Another instance holds the lock: the start is refused and touches nothing.
    {
        os::TLockFile other;
        int owner = 0;
        std::string error;
        ASSERT_TRUE(other.Acquire(InstanceLockFileName(), owner, error)) << error;
        EXPECT_EQ(CoreInitialization(), StartupAlreadyRunning);
        ASSERT_FALSE(Dialogs.Shown.empty());
        EXPECT_NE(Dialogs.Shown.back().find("already running"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(GetDataPath(260)));
    }

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(CoreInitialization(), StartupOK) << ::testing::PrintToString(Dialogs.Shown);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "first start: " << ms << " ms\n";
    ASSERT_NE(QXDBClass(), nullptr);
    EXPECT_EQ(MainOptions->Items("QXRemoteIntermediateServerPort"),
              std::to_string(Server.Port()));  // from the server's information file
    EXPECT_EQ(MainOptions->Items("MARQPlannerDBProxyUser"), "commonguest");
    ASSERT_NE(CompanyList->Index.GetItemByID("Sample_Company"), nullptr);
    ASSERT_NE(ProductList->Index.GetItemByID("Sample_Product"), nullptr);
    ASSERT_TRUE(NameSpace && NameSpace->GetItemByID("Company"));
    EXPECT_GT(AllFieldKeys->Count(), 100);
    EXPECT_EQ(MonthShortList->Count(), 12);
    EXPECT_TRUE(ListVars && CategoriesList && ActiveProfile);
    EXPECT_TRUE(SpellCheckerLoaded);
    EXPECT_FALSE(OSVersionText.empty());
    EXPECT_NE(MemoryText.find(" Kb"), std::string::npos);
    EXPECT_EQ(VolumeSerial.size(), 8u);
    EXPECT_TRUE(std::filesystem::exists(InstanceLockFileName()));
    const std::string marker = GetDataPath(401);
    EXPECT_NE(
        ReadFile(marker).find(std::to_string(::getpid()) + ":" + ProcessStartTime(::getpid())),
        std::string::npos);
    // A second instance is refused while this one runs.
    {
        os::TLockFile second;
        int owner = 0;
        std::string error;
        EXPECT_FALSE(second.Acquire(InstanceLockFileName(), owner, error));
        EXPECT_EQ(owner, ::getpid());
    }

    CoreFinalization();
    const std::string config = ReadFile(GetDataPath(260));
    EXPECT_NE(config.find("QXRemoteIntermediateServerPort=" + std::to_string(Server.Port())),
              std::string::npos);
    EXPECT_EQ(config.find("MARQPlannerDBProxy"), std::string::npos);
    EXPECT_EQ(ReadFile(marker).find(std::to_string(::getpid()) + ":"), std::string::npos);

    // The second start finds the database and the samples and adds nothing.
    ASSERT_EQ(CoreInitialization(), StartupOK);
    EXPECT_EQ(CompanyList->Index.Count(), 1);
    EXPECT_EQ(ProductList->Index.Count(), 1);
    CoreFinalization();
}

// A data folder that exists with another mode (an earlier version's, or
// made by hand) is private after the start, as a new one is: it holds the
// logs and the configuration. So is a folder the settings name instead.
TEST_F(Startup, ExistingDataFolderIsMadePrivate) {
    auto modeOf = [](const std::string& Folder) {
        struct stat st {};
        return ::stat(Folder.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    };
    const std::string folder = LocalDataFolder;
    for (unsigned mode : {0755u, 0777u, 0750u, 0705u, 0700u}) {
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        ASSERT_EQ(CoreInitialization(), StartupOK) << ::testing::PrintToString(Dialogs.Shown);
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << mode;
        CoreFinalization();
    }
    const std::string other = FreshFolder("startup-other-data");
    ASSERT_TRUE(InstallDataFolder(MV_DATA_BUILD_DIR, other));
    ASSERT_EQ(::chmod(other.c_str(), 0755), 0);
    ASSERT_EQ(CoreInitialization(), StartupOK);
    MainOptions->SetItems("AppData_Dir", other);
    CoreFinalization();
    ASSERT_EQ(CoreInitialization(), StartupOK) << ::testing::PrintToString(Dialogs.Shown);
    EXPECT_EQ(LocalDataFolder, other);
    EXPECT_EQ(modeOf(other), 0700u);
    CoreFinalization();
}

TEST_F(Startup, StoppedServerIsAskedAboutAndTheAnswerHonoured) {
    Server.Stop();
    Server.WaitExit();
    // The freed port could be taken by another test's server meanwhile: the
    // stopped server's information file names a port held here, bound and not
    // listening, which refuses every connection.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    std::ofstream(Server.DataFolder + "dbsrvinfolog.dat", std::ios::binary | std::ios::trunc)
        << "ListenPort=" << ntohs(sa.sin_port) << "\r\n";
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closeHolder{holder};
    int asked = 0;
    TCoreUIHooks h = CoreUI();
    h.AskServerAvailable = [&](TServerQuestion Kind, const std::string& Message) {
        EXPECT_EQ(Kind, TServerQuestion::RetryCancel);
        EXPECT_EQ(Message, "Unable to connect to the Velocast/Mervantis Database Server.");
        return ++asked < 3;  // Retry twice, then Cancel
    };
    SetCoreUIHooks(h);
    EXPECT_EQ(CoreInitialization(), StartupFailed);
    EXPECT_EQ(asked, 3);
    // The failed start still ran the shutdown: configuration saved, marker gone.
    EXPECT_TRUE(std::filesystem::exists(GetDataPath(260)));
    EXPECT_EQ(ReadFile(GetDataPath(401)).find(std::to_string(::getpid()) + ":"), std::string::npos);
    EXPECT_EQ(DBClass, nullptr);
}

namespace {

// A first start with the desktop's data folder and the server's below the
// folder Name (a home such as /home/jürgen), the server's databases on the
// Firebird server DatabaseConfig names when given. With Made the server makes
// its databases there and the desktop puts its samples in; else the start
// fails and the user is told which file could not be made, and why.
// Everything is put back afterwards, also when a check stops the test.
void FirstStartBelow(const std::string& Name, const std::string& DatabaseConfig, bool Made) {
    const testsupport::TNamedTempFolder named(Name);
    const std::string home = named.Folder;
    std::filesystem::create_directories(home + "/data");
    struct Restorer {
        ~Restorer() {
            CoreFinalization();
            WriteRegistryValue(ServerFolderValue, "");
            ResetCoreUIHooks();
            ResetDataFolders();  // after XDG_DATA_HOME is back (declared below)
        }
    } restorer;
    testsupport::TScopedEnv dataHome("XDG_DATA_HOME", home + "/data");
    ResetDataFolders();
    GetDataPath(1);
    ASSERT_TRUE(InstallDataFolder(MV_DATA_BUILD_DIR, LocalDataFolder));
    TDialogs dialogs;
    {
        testsupport::TScopedEnv tmp("TMPDIR", home);
        testsupport::TServerProcess server(testsupport::ServerExecutable(), home);
        server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n" +
                           DatabaseConfig);
        ASSERT_TRUE(server.Start()) << server.Output();
        WriteRegistryValue(ServerFolderValue, server.DataFolder);
        dialogs.Install();
        const int started = CoreInitialization();
        if (Made) {
            EXPECT_EQ(started, StartupOK) << ::testing::PrintToString(dialogs.Shown)
                                          << testsupport::DecodedServerLog(server.DataFolder);
            EXPECT_TRUE(CompanyList && CompanyList->Index.GetItemByID("Sample_Company"));
            EXPECT_TRUE(ProductList && ProductList->Index.GetItemByID("Sample_Product"));
        } else {
            EXPECT_NE(started, StartupOK);
            const std::string main = server.DataFolder + "QXDB/main.rdb";
            const std::string all = ::testing::PrintToString(dialogs.Shown);
            bool named = false;
            for (const std::string& shown : dialogs.Shown)
                named = named || (shown.find("Unable to create the main database") !=
                                      std::string::npos &&
                                  shown.find(main) != std::string::npos &&
                                  shown.find(Name.find(':') != std::string::npos ? "':'"
                                                                                 : "UTF-8") !=
                                      std::string::npos);
            EXPECT_TRUE(named) << all;
        }
        CoreFinalization();
        EXPECT_TRUE(std::filesystem::exists(GetDataPath(260)));
        server.Stop();
        EXPECT_EQ(server.WaitExit(), 0) << server.Output();
    }
}

}  // namespace

// Run once per locale of the table; the server runs under it too.
class StartupPathsIn : public ::testing::TestWithParam<const char*> {};

TEST_P(StartupPathsIn, FirstStartBelowANonAsciiFolder) {
    testsupport::TLocaleScope scope(GetParam());
    FirstStartBelow(testsupport::kFolderNames.back(), "", true);
}

INSTANTIATE_TEST_SUITE_P(Locales, StartupPathsIn, ::testing::ValuesIn(testsupport::kLocales),
                         testsupport::LocaleTestName);

TEST(StartupPaths, FirstStartBelowANonAsciiFolderOnAFirebirdServer) {
    if (const std::string off = testsupport::TFirebirdServer::Off(); !off.empty())
        GTEST_SKIP() << off;
    const testsupport::TFirebirdServer firebird;
    ASSERT_TRUE(firebird.Running()) << firebird.Error();
    const testsupport::TNamedTempFolder named(testsupport::kFolderNames.back());
    const std::string db = firebird.Prefix() + named.Folder + "/";
    FirstStartBelow(testsupport::kFolderNames.back(), "QXRemoteDBPath=" + db + "\r\nMARQPlannerDBPath=" + db +
                                  "marqplanner.rdb\r\nQXRemoteDBUser=SYSDBA\r\n"
                                  "QXRemoteDBPassword=" +
                                  firebird.Password() + "\r\n",
                    true);
}

// A home the database engine cannot keep a database below: a ':' in a
// folder's name (the engine would read a server's name up to it), or a byte
// that is no UTF-8 under a Latin-1 locale. The first start stops with the
// main database's file and the reason in the message the user sees.
TEST(StartupPaths, FirstStartBelowAFolderTheEngineCannotTakeNamesFileAndReason) {
    const struct {
        const char* Name;
        const char* Locale;
    } kCases[] = {{"home-a:b", "C.UTF-8"}, {"12:30", "de_DE.UTF-8"}, {"J\xfcrgen", "C"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        testsupport::TLocaleScope scope(c.Locale);
        FirstStartBelow(c.Name, "", false);
    }
}

TEST(SessionMarker, StaleLinesAreDroppedAndReusedPidsNotTakenForLive) {
    TDialogs dialogs;
    dialogs.Install();
    const std::string saved = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", FreshFolder("marker-data").c_str(), 1);
    ResetDataFolders();
    const std::string marker = GetDataPath(401);
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path());
    const int parent = int(::getppid());
    // The parent runs (kept); our own pid with another start time is a
    // process that ended and whose pid came back (dropped), and so is a
    // pid that no longer runs and a line of the old form.
    std::ofstream(marker, std::ios::binary) << parent << ":" << ProcessStartTime(parent) << "\r\n"
                                            << ::getpid() << ":1\r\n"
                                            << "999999:5\r\n"
                                            << ::getpid() << "\r\n";
    EXPECT_TRUE(CheckPreviousSession());
    EXPECT_EQ(dialogs.SessionReportOffers, 1);  // one offer for all the stale lines
    const std::string own = std::to_string(::getpid()) + ":" + ProcessStartTime(::getpid());
    EXPECT_EQ(ReadFile(marker),
              std::to_string(parent) + ":" + ProcessStartTime(parent) + "\r\n" + own + "\r\n");
    EXPECT_FALSE(CheckPreviousSession());  // only live lines now
    EXPECT_EQ(dialogs.SessionReportOffers, 1);
    RemoveSessionMarker();
    EXPECT_EQ(ReadFile(marker), std::to_string(parent) + ":" + ProcessStartTime(parent) + "\r\n");
    ResetCoreUIHooks();
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    ResetDataFolders();
}

// A marker whose rewrite fails half-way (a full disk, here the file-size
// limit) keeps the lines of the instances that still run.
TEST(SessionMarker, AFailedRewriteKeepsTheOtherInstancesLines) {
    const std::string saved = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", FreshFolder("marker-full").c_str(), 1);
    ResetDataFolders();
    const std::string marker = GetDataPath(401);
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path());
    const int parent = int(::getppid());
    const std::string live = std::to_string(parent) + ":" + ProcessStartTime(parent) + "\r\n";
    std::ofstream(marker, std::ios::binary) << live;
    auto* const previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit small = was;
    small.rlim_cur = live.size() + 4;  // room for the old text, not for ours besides
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool dropped = CheckPreviousSession();
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(dropped);
    EXPECT_EQ(ReadFile(marker), live);
    // No temporary copy is left beside it.
    const std::string temp = "." + std::filesystem::path(marker).filename().string();
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(marker).parent_path()))
        EXPECT_NE(e.path().filename().string().rfind(temp, 0), 0u) << e.path();
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    ResetDataFolders();
}

#endif
