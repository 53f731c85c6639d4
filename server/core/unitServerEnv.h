// What the program's start-up hands the server core: the settings list and
// the folders it resolved. The command executor, the intermediate server and
// the status pages read them here, so they never reach into the program's own
// globals and tests can give them a settings list of their own.
#pragma once

#include <memory>
#include <string>

#include "base/unitOptionsList.h"

struct TServerEnvironment {
    // The server's settings; never changed once handed over.
    std::shared_ptr<const TOptionsList> Options;
    std::string ProgramFolder;  // each folder ends with "/"
    std::string DataFolder;
    std::string DumpFolder;
    std::string ConfigFile;
    std::string ProfilerFile;
    std::string AppBuild;
};

// Replaces the environment (start-up, or a test). Thread-safe: readers keep
// the one they took.
void SetServerEnvironment(TServerEnvironment Env);
// The current environment; never null (empty settings before the first set).
std::shared_ptr<const TServerEnvironment> ServerEnvironment();
// The value of one setting, unescaped; empty when absent.
std::string ServerSetting(const std::string& Name);

class TExtServer;
// The running module server (set by the start-up once it is made, cleared
// before it is freed); modules read its status text through it. Not owned.
void SetGlobalExtServer(TExtServer* Server);
TExtServer* GlobalExtServer();
