// What the server core's modules read of the program's start-up: the
// settings list and the folders it resolved (the globals of unitOptions).
// Tests put an environment of their own in place of those globals, so the
// command executor, the intermediate server and the status pages never
// need a started program.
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

// Puts Env in place of the program's globals until ResetServerEnvironment.
// Thread-safe: readers keep the one they took.
void SetServerEnvironment(TServerEnvironment Env);
void ResetServerEnvironment();
// The environment in use: the one set, or the program's globals (settings
// empty before they are loaded). Never null.
std::shared_ptr<const TServerEnvironment> ServerEnvironment();
// The value of one setting, unescaped; empty when absent.
std::string ServerSetting(const std::string& Name);
// Makes Options the program's settings from now on (start-up, and a reload
// on SIGHUP). Readers that took the earlier list keep it until they let it
// go, so a request never sees a list change under it.
void PublishServerOptions(std::shared_ptr<const TOptionsList> Options);
// The program's settings as last published (an empty list before that).
std::shared_ptr<const TOptionsList> PublishedServerOptions();

class TExtServer;
// The running module server: the one set here (tests), else the program's
// global. Not owned.
void SetGlobalExtServer(TExtServer* Server);
TExtServer* GlobalExtServer();
