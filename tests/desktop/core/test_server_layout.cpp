// Where the desktop program finds the real QXDBServer: through a value of
// the machine-wide "HKLM" file that both programs read (the server takes it
// as its data folder, the desktop looks there for the port), and through the
// run-time folder of a system unit's layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/unitSharedRoutines.h"
#include "desktop/core/unitStartup.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// One word of a unit's ExecStart as the service installer writes it: in
// quotes, backslashes and double quotes escaped, so a folder with blanks
// stays one word.
std::string UnitWord(const std::string& Word) {
    std::string quoted = "\"";
    for (const char c : Word) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

void WriteText(const std::string& File, const std::string& Text) {
    fs::create_directories(fs::path(File).parent_path());
    std::ofstream(File, std::ios::binary) << Text;
}

std::string RegFile(const std::string& Root, const std::string& Folder) {
    return "Windows Registry Editor Version 5.00\r\n\r\n[" + Root +
           "\\Software\\Tervani\\Velocast\\4.0]\r\n\"LocalDataDir\"=\"" + Folder + "\"\r\n";
}

class ServerLayout : public ::testing::Test {
protected:
    testsupport::TTempFolder Dir{"layout"};
    // The desktop side runs in this process with a configuration of its own.
    testsupport::TScopedEnv Config{"XDG_CONFIG_HOME", Dir.Path + "config"};
    testsupport::TScopedEnv Data{"XDG_DATA_HOME", Dir.Path + "data"};
    testsupport::TScopedEnv Machine{"MV_MACHINE_REGISTRY", Dir.Path + "etc/HKLM.reg"};
};

TEST_F(ServerLayout, MachineWideDataFolderIsReadByBothPrograms) {
    const std::string shared = Dir.Path + "srv/velocast/";
    fs::create_directories(shared);
    WriteText(Dir.Path + "etc/HKLM.reg", RegFile("HKEY_LOCAL_MACHINE", shared));

    // The server (a child with its own home, which inherits the machine file)
    // keeps its data there.
    testsupport::TServerProcess server;
    server.DataFolder = shared;
    server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_NE(server.Output().find("data folder " + shared), std::string::npos) << server.Output();
    EXPECT_TRUE(fs::exists(shared + "dbsrv.lock"));

    // The desktop finds the same folder and the port the server wrote.
    EXPECT_EQ(GetDBServerDataFolder(), shared);
    EXPECT_EQ(ReadServerInfoPort(), std::to_string(server.Port()));

    // The account's own HKLM file wins over the machine-wide one.
    const std::string mine = Dir.Path + "mine/";
    fs::create_directories(mine);
    WriteText(Dir.Path + "config/Tervani/registry/HKLM.reg", RegFile("HKEY_LOCAL_MACHINE", mine));
    EXPECT_EQ(GetDBServerDataFolder(), mine);
    server.Stop();
    EXPECT_EQ(server.WaitExit(), 0) << server.Output();
}

TEST_F(ServerLayout, SystemUnitFoldersHoldPortLockAndLogs) {
    const std::string data = Dir.Path + "var/lib/qxdbserver/";
    const std::string run = Dir.Path + "run/qxdbserver/";
    const std::string logs = Dir.Path + "var/log/qxdbserver/";
    // As under systemd, the run-time folder's parent is there; the server
    // makes only the last folder.
    fs::create_directories(Dir.Path + "run");
    testsupport::TServerProcess server;
    server.DataFolder = data;
    server.WriteConfig("QXRemoteIntermediateServerListenPort=" +
                       std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    server.DataFolder = run;  // where the information file appears
    ASSERT_TRUE(
        server.Start({"-DataFolder:" + data, "-RuntimeFolder:" + run, "-LogFolder:" + logs}))
        << server.Output();
    EXPECT_TRUE(fs::exists(run + "dbsrv.lock"));
    EXPECT_FALSE(fs::exists(data + "dbsrvinfolog.dat"));
    struct stat st {};
    ASSERT_EQ(::stat((run + "dbsrvinfolog.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "other accounts' desktops read the port";
    EXPECT_TRUE(fs::is_directory(logs + "logs"));
    bool mainLog = false;
    for (const auto& e : fs::directory_iterator(logs))
        mainLog |= e.path().filename().string().rfind("dbsrv_assertions", 0) == 0;
    EXPECT_TRUE(mainLog);
    EXPECT_TRUE(fs::exists(data + "acl/permissions.lst"));

    // The desktop reads the unit as -install writes it and finds the port.
    const std::string unit = Dir.Path + "QXDBServerService.service";
    WriteText(unit, "[Service]\nExecStart=/usr/bin/QXDBServer " + UnitWord("-DataFolder:" + data) +
                        " " + UnitWord("-RuntimeFolder:" + run) + " " +
                        UnitWord("-LogFolder:" + logs) +
                        "\nUser=qxdb\nStateDirectory=qxdbserver\nRuntimeDirectory=qxdbserver\n");
    EXPECT_EQ(SystemUnitServerInfoFolder(unit), run);
    std::ifstream info(SystemUnitServerInfoFolder(unit) + "dbsrvinfolog.dat");
    std::string line, port;
    while (std::getline(info, line))
        if (line.rfind("ListenPort=", 0) == 0) port = line.substr(11);
    if (!port.empty() && port.back() == '\r') port.pop_back();
    EXPECT_EQ(port, std::to_string(server.Port()));

    server.Stop();
    EXPECT_EQ(server.WaitExit(), 0) << server.Output();
    EXPECT_FALSE(fs::exists(run + "dbsrvinfolog.dat")) << "removed when the server stops";
}

}  // namespace
