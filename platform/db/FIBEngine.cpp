#include "platform/db/FIBEngine.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

bool EnsureFolder(const std::string& Var, const std::filesystem::path& Folder) {
    if (const char* set = std::getenv(Var.c_str()); set && *set)
        return true;  // the user's choice wins
    std::error_code ec;
    std::filesystem::create_directories(Folder, ec);
    if (ec || !std::filesystem::is_directory(Folder)) return false;
    ::chmod(Folder.c_str(), 0700);
    return ::setenv(Var.c_str(), Folder.c_str(), 1) == 0;
}

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool FIBSetEngineFolders(const std::string& DataFolder) {
    const std::filesystem::path base(DataFolder);
    const bool lockOk = EnsureFolder("FIREBIRD_LOCK", base / "fblock");
    const bool tmpOk = EnsureFolder("FIREBIRD_TMP", base / "fbtmp");
    return lockOk && tmpOk;
}

void FIBBlockTerminationSignals() {
    sigset_t set = TerminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int FIBWaitTerminationSignal() {
    sigset_t set = TerminationSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    return sig;
}

void FIBShutdown() {
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker reads every thread's thread-local storage at exit; a
    // library the engine unloads at its shutdown (its plugins, the
    // character-set and Unicode libraries) leaves stale entries there, and
    // the checker then crashes in about half the runs of a short-lived
    // server. In the sanitize build every library loaded by now stays mapped.
    std::vector<std::string> loaded;
    ::dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Names) {
            if (Info->dlpi_name && *Info->dlpi_name)
                static_cast<std::vector<std::string>*>(Names)->push_back(Info->dlpi_name);
            return 0;
        },
        &loaded);
    for (const std::string& name : loaded)
        ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
    fb_shutdown(0, fb_shutrsn_app_stopped);
}

Firebird::IMaster* FIBMaster() {
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return master;
}

Firebird::IUtil* FIBUtil() {
    static Firebird::IUtil* util = FIBMaster()->getUtilInterface();
    return util;
}

bool FIBIsRemotePath(const std::string& Path) {
    const auto colon = Path.find(':');
    if (colon == std::string::npos) return false;
    // "C:\..." or "C:/..." is a drive letter, not a host.
    if (colon == 1 && Path.size() > 2 && (Path[2] == '\\' || Path[2] == '/')) return false;
    const auto slash = Path.find_first_of("/\\");
    // A host part never holds a slash other than the "host/port" one, and a
    // local Linux path starts with '/', so a colon after the first path
    // separator belongs to the file name.
    if (slash == 0) return false;
    return colon > 0;
}
