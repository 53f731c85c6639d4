// The real Mervantis program, started offscreen against a real QXDBServer
// in a temporary home: it reaches its main window, stops in order on
// SIGTERM, and a start that fails ends with a non-zero code and says why.
#if defined(MV_QXDBSERVER_EXE) && defined(MV_MERVANTIS_EXE)

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/unitLog.h"
#include "common/unitSharedRoutines.h"
#include "tests/support/Deadline.h"
#include "tests/support/EndWithParent.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/ServerProcess.h"

namespace {

using testsupport::ReadWholeFile;

const char* const NoticeAnswer = "Continue with Mervantis (not recommended)";

// How long the program may take to reach its main window or to end: a
// sanitize build starts its web engine and checks for leaks at the end
// several times slower, and a busy machine slows it more.
constexpr int kProgramMs = testsupport::kEventDeadlineMs;

// Runs Exe with the home of Server, offscreen; its output goes to a file.
class TProgram {
public:
    TProgram(const std::string& Exe, const std::string& Home, const std::string& Answers,
             const std::vector<std::pair<std::string, std::string>>& Env = {}) {
        FOutput = Home + "/mervantis-output.txt";
        const pid_t parent = ::getpid();
        FPid = ::fork();
        if (FPid == 0) {
            // A test killed outright (ctest's time-out) takes the program with it.
            testsupport::EndWithParent(parent);
            ::setenv("HOME", Home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (Home + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (Home + "/config").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("MERVANTIS_AUTO_ANSWERS", Answers.c_str(), 1);
            // An empty value takes the variable away.
            for (const auto& [name, value] : Env)
                value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
            std::freopen(FOutput.c_str(), "w", stdout);
            ::dup2(::fileno(stdout), 2);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execl(Exe.c_str(), Exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TProgram() {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    void Stop() { ::kill(FPid, SIGTERM); }
    // The exit code, or -1 when it still runs after TimeoutMs.
    int Wait(int TimeoutMs = kProgramMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string Output() const { return ReadWholeFile(FOutput); }

private:
    pid_t FPid = -1;
    std::string FOutput;
};

bool WaitFor(const std::function<bool()>& Pred, int Ms = kProgramMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A server in a temporary home, and the update server the program asks
// first thing at its first activation (so a test sees the main window up).
struct TProgramHome {
    testsupport::TServerProcess Server;
    FakeHttpServer Updates{
        [](const FakeRequest&) { return FakeReply(FakeHttpServer::Response(200, "Build=1\r\n")); }};
    std::string Config() const { return Server.Root + "/data/Mervantis/Data/config.dat"; }
    bool StartServer() {
        Server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
        return Server.Start();
    }
    void WriteOptions(const std::string& Lines) {
        testsupport::CreatePrivateFolders(Server.Root + "/data/Mervantis/Data");
        // The sites tab stays on this machine too.
        std::ofstream(Config(), std::ios::binary)
            << Lines << "Sites Repository=" << Updates.Url("/sites/") << "\r\n";
    }
    bool Asked(int Times = 1) const {
        int n = 0;
        for (const FakeRequest& r : Updates.Requests()) n += r.uri == "/mv_ver.dat";
        return n >= Times;
    }
};

// The lines of the program's log in its data folder (assertions(dd-mm-yyyy).log,
// any day), deciphered, each without its time stamp ("hh:nn:ss ").
std::vector<std::string> ProgramLog(const std::string& DataFolder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DataFolder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("assertions(", 0) != 0 || e.path().extension() != ".log") continue;
        std::ifstream in(e.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string text = DecodeLogLineWithKey(line, DefaultLogLineKey);
            const bool stamped =
                text.size() >= 9 && text[2] == ':' && text[5] == ':' && text[8] == ' ' &&
                std::all_of(text.begin(), text.begin() + 8,
                            [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
            lines.push_back(stamped ? text.substr(9) : text);
        }
    }
    return lines;
}

}  // namespace

TEST(Program, StartsIntoItsMainWindowAndStopsInOrder) {
    TProgramHome home;
    ASSERT_TRUE(home.StartServer()) << home.Server.Output();
    home.WriteOptions("Update_Server=" + home.Updates.Url("") + "\r\n");
    {
        TProgram program(MV_MERVANTIS_EXE, home.Server.Root, NoticeAnswer);
        ASSERT_TRUE(WaitFor([&] { return home.Asked(); })) << program.Output();
        program.Stop();
        EXPECT_EQ(program.Wait(), 0) << program.Output();
    }
    // Closed in order: the placement (maximised, none was stored), the stamp
    // of the check and the shipped data copied into the user's folder.
    const std::string config = ReadWholeFile(home.Config());
    EXPECT_NE(config.find("Window_frmMain=State:M"), std::string::npos) << config;
    EXPECT_NE(config.find("Update Last Checked="), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(home.Server.Root + "/data/Mervantis/NameSpace.dat"));

    // The second start keeps a placement the user made (and checks for
    // updates again, the stamp taken away).
    std::string edited;
    for (size_t start = 0; start < config.size();) {
        size_t end = config.find('\n', start);
        if (end == std::string::npos) end = config.size();
        const std::string line = config.substr(start, end - start);
        if (line.rfind("Window_frmMain=", 0) == 0)
            edited += "Window_frmMain=State:D L:40 T:30 W:640 H:480\r\n";
        else if (line.rfind("Update Last Checked=", 0) != 0)
            edited += line + "\n";
        start = end + 1;
    }
    home.WriteOptions(edited);
    {
        TProgram program(MV_MERVANTIS_EXE, home.Server.Root, NoticeAnswer);
        ASSERT_TRUE(WaitFor([&] { return home.Asked(2); })) << program.Output();
        program.Stop();
        EXPECT_EQ(program.Wait(), 0) << program.Output();
    }
    EXPECT_NE(ReadWholeFile(home.Config()).find("Window_frmMain=State:D L:40 T:30 W:640 H:480"),
              std::string::npos)
        << ReadWholeFile(home.Config());
}

// A question the running program asks, and the answer given, are written
// to its log in the data folder, as the user's own lines (with the user's
// name): the offer of a newer build at the first activation, answered No.
TEST(Program, AQuestionAndItsAnswerAreWrittenToTheLogInTheDataFolder) {
    TProgramHome home;
    ASSERT_TRUE(home.StartServer()) << home.Server.Output();
    const std::string newer = std::to_string(BuildNumberValue(BuildNumber()) + 1);
    FakeHttpServer updates([newer](const FakeRequest&) {
        return FakeReply(FakeHttpServer::Response(200, "Build=" + newer + "\r\n"));
    });
    home.WriteOptions("Update_Server=" + updates.Url("") + "\r\n");
    const std::string data = home.Server.Root + "/data/Mervantis/";
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const std::string user = std::string("(") + account->pw_name + ") ";
    const std::string question =
        user +
        "ShowConfirm: There is a newer build of Mervantis available.\r\nUpgrade the program?";
    const std::string answer = user + "ShowConfirm: No";
    const auto count = [&](const std::string& Line) {
        const std::vector<std::string> lines = ProgramLog(data);
        return std::count(lines.begin(), lines.end(), Line);
    };
    {
        TProgram program(MV_MERVANTIS_EXE, home.Server.Root, std::string(NoticeAnswer) + "|No");
        ASSERT_TRUE(WaitFor([&] { return count(answer) > 0; })) << program.Output();
        program.Stop();
        EXPECT_EQ(program.Wait(), 0) << program.Output();
    }
    const std::vector<std::string> lines = ProgramLog(data);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), question), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), answer), 1);
    EXPECT_LT(std::find(lines.begin(), lines.end(), question),
              std::find(lines.begin(), lines.end(), answer));
}

// As root (as CI runs) and without the variable the suite sets, the browser
// engine runs without its sandbox: the sites page loads, the program lives
// on and says so in one line.
TEST(Program, AsRootTheBrowserRunsWithoutItsSandboxAndSaysSoOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root meets the browser's refusal";
    TProgramHome home;
    ASSERT_TRUE(home.StartServer()) << home.Server.Output();
    home.WriteOptions("Update_Server=" + home.Updates.Url("") + "\r\n");
    const auto sitesAsked = [&] {
        for (const FakeRequest& r : home.Updates.Requests())
            if (r.uri.rfind("/sites/", 0) == 0) return true;
        return false;
    };
    TProgram program(MV_MERVANTIS_EXE, home.Server.Root, NoticeAnswer,
                     {{"QTWEBENGINE_DISABLE_SANDBOX", ""}});
    ASSERT_TRUE(WaitFor(sitesAsked)) << program.Output();
    EXPECT_EQ(program.Wait(1500), -1) << "ended: " << program.Output();
    program.Stop();
    EXPECT_EQ(program.Wait(), 0) << program.Output();
    const std::string out = program.Output();
    size_t lines = 0;
    for (size_t at = out.find("without its sandbox"); at != std::string::npos;
         at = out.find("without its sandbox", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

TEST(Program, AFailedStartEndsNonZeroWithItsMessage) {
    // No server answers on the port its information file names.
    TProgramHome home;
    testsupport::CreatePrivateFolders(home.Server.DataFolder);
    std::ofstream(home.Server.DataFolder + "dbsrvinfolog.dat")
        << "ListenPort=" << testsupport::FreeLoopbackPort() << "\r\n";
    home.WriteOptions("QXRemoteIntermediateServerPort=" +
                      std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    TProgram program(MV_MERVANTIS_EXE, home.Server.Root, std::string(NoticeAnswer) + "|Cancel");
    const int code = program.Wait();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_NE(program.Output().find(
                  "Mervantis could not start: Unable to connect to the Velocast/Mervantis "
                  "Database Server."),
              std::string::npos)
        << program.Output();
}

#ifdef MV_BUILD_DIR
// "cmake --install" into a temporary prefix; the installed program, started
// with a fresh home and XDG_DATA_DIRS naming the prefix's share/, finds the
// shipped data there and copies it into the user's data folder.
TEST(Program, InstalledProgramFindsAndCopiesItsShippedData) {
    TProgramHome home;
    ASSERT_TRUE(home.StartServer()) << home.Server.Output();
    const std::string prefix = home.Server.Root + "/prefix";
    using testsupport::ShellQuoted;
    const std::string command = "cmake --install " + ShellQuoted(MV_BUILD_DIR) + " --prefix " +
                                ShellQuoted(prefix) + " > " +
                                ShellQuoted(home.Server.Root + "/install.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(home.Server.Root + "/install.txt");
    for (const char* file :
         {"bin/Mervantis", "bin/QXDBServer", "share/mervantis/NameSpace.dat",
          "share/mervantis/PadHierarchy.dl", "share/mervantis/TML/Sample_Product.tml",
          "share/applications/mervantis.desktop",
          "share/icons/hicolor/scalable/apps/mervantis.svg"})
        EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
    EXPECT_NE(
        ReadWholeFile(prefix + "/share/applications/mervantis.desktop").find("Exec=Mervantis"),
        std::string::npos);

    home.WriteOptions("Update_Server=" + home.Updates.Url("") + "\r\n");
    {
        TProgram program(prefix + "/bin/Mervantis", home.Server.Root, NoticeAnswer,
                         {{"XDG_DATA_DIRS", prefix + "/share"}});
        ASSERT_TRUE(WaitFor([&] { return home.Asked(); })) << program.Output();
        program.Stop();
        EXPECT_EQ(program.Wait(), 0) << program.Output();
    }
    const std::string data = home.Server.Root + "/data/Mervantis/";
    EXPECT_EQ(ReadWholeFile(data + "NameSpace.dat"),
              ReadWholeFile(prefix + "/share/mervantis/NameSpace.dat"));
    EXPECT_TRUE(std::filesystem::exists(data + "SpellChecker/en_US.dic"));
    EXPECT_NE(ReadWholeFile(data + ".shipped").find("Build="), std::string::npos);
}
#endif

#endif
