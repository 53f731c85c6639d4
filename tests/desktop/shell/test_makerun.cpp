// scripts/run, what `make run` runs, with stand-ins for the two programs:
// it starts a server only when none holds the data folder, stops the one it
// started when the desktop program ends, and without a display runs the
// server alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Script(const std::string& File, const std::string& Text) {
    fs::create_directories(fs::path(File).parent_path());
    std::ofstream(File) << "#!/usr/bin/env bash\n" << Text;
    fs::permissions(File, fs::perms::owner_all);
}

// A build folder whose server holds the data folder's lock, names a port and
// notes how it ended; whose desktop program notes that it ran.
struct TStandIns {
    testsupport::TTempFolder Root{"makerun"};
    std::string Build = Root.Path + "build", Data = Root.Path + "data";
    TStandIns() {
        Script(Build + "/server/app/QXDBServer",
               "folder=${2#-DataFolder:}\n"
               "mkdir -p \"$folder\"\n"
               "exec 9>\"$folder/dbsrv.lock\"; flock 9\n"
               "trap 'echo stopped > \"$folder/server.end\"; exit 0' TERM\n"
               "echo ListenPort=23999 > \"$folder/dbsrvinfolog.dat\"\n"
               "echo started >> \"$folder/server.runs\"\n"
               "[ -n \"${STANDIN_QUIT:-}\" ] && exit 0\n"
               "while :; do sleep 0.05; done\n");
        Script(Build + "/desktop/shell/app/Mervantis",
               "echo ran > " + testsupport::ShellQuoted(Root.Path + "desktop.ran") + "\n");
    }
    // Runs the script with Env before it; its output lands in Out.
    int Run(const std::string& Env) {
        using testsupport::ShellQuoted;
        const std::string cmd = "env " + Env + " timeout 30 bash " +
                                ShellQuoted(MV_SOURCE_DIR "/scripts/run") + " " +
                                ShellQuoted(Build) + " " + ShellQuoted(Data) + " > " +
                                ShellQuoted(Root.Path + "out.txt") + " 2>&1";
        return std::system(cmd.c_str());
    }
    std::string Out() const { return Read(Root.Path + "out.txt"); }
};

}  // namespace

TEST(MakeRun, StartsTheServerWhenNoneRunsAndStopsItAfterTheDesktop) {
    TStandIns s;
    ASSERT_EQ(s.Run("DISPLAY=:5 WAYLAND_DISPLAY="), 0) << s.Out();
    EXPECT_EQ(Read(s.Root.Path + "desktop.ran"), "ran\n");
    EXPECT_EQ(Read(s.Data + "/server.runs"), "started\n");
    EXPECT_EQ(Read(s.Data + "/server.end"), "stopped\n") << s.Out();
}

TEST(MakeRun, LeavesARunningServerAlone) {
    TStandIns s;
    fs::create_directories(s.Data);
    const int fd = ::open((s.Data + "/dbsrv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(s.Run("DISPLAY= WAYLAND_DISPLAY=wayland-0"), 0) << s.Out();
    ::close(fd);
    EXPECT_NE(s.Out().find("already serves"), std::string::npos) << s.Out();
    EXPECT_EQ(Read(s.Root.Path + "desktop.ran"), "ran\n");
    EXPECT_FALSE(fs::exists(s.Data + "/server.runs"));
}

TEST(MakeRun, WithoutADisplayRunsTheServerAloneInTheForeground) {
    TStandIns s;
    EXPECT_EQ(s.Run("DISPLAY= WAYLAND_DISPLAY= STANDIN_QUIT=1"), 0) << s.Out();
    const std::string out = s.Out();
    EXPECT_NE(out.find("No display"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_EQ(Read(s.Data + "/server.runs"), "started\n");
    EXPECT_FALSE(fs::exists(s.Root.Path + "desktop.ran"));
}
