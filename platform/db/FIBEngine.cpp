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
#include <system_error>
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

namespace {

bool IsUtf8(const std::string& S) {
    for (size_t i = 0; i < S.size();) {
        const auto c = static_cast<unsigned char>(S[i]);
        const size_t n = c < 0x80           ? 1
                         : (c >> 5) == 0x6  ? 2
                         : (c >> 4) == 0xE  ? 3
                         : (c >> 3) == 0x1E ? 4
                                            : 0;
        if (n == 0 || i + n > S.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(S[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The engine's own test of a name for a server part: a ':' that is neither
// the first nor the last character.
bool EngineSeesHost(const std::string& Name) {
    const auto colon = Name.find(':');
    return colon != std::string::npos && colon != 0 && colon + 1 != Name.size();
}

}  // namespace

std::string FIBLocalPathProblem(const std::string& Path) {
    if (!IsUtf8(Path))
        return "the path holds bytes that are no UTF-8, and the database engine cannot convert "
               "such a name";
    // The engine follows symbolic links (and puts the working folder before
    // a relative name) before it looks for a server's name, so a link to a
    // folder with a ':' fails as that folder does.
    std::error_code ec;
    const std::string resolved = std::filesystem::weakly_canonical(Path, ec).string();
    const bool viaLink = !ec && resolved != Path && EngineSeesHost(resolved);
    if (!EngineSeesHost(Path) && !viaLink) return {};
    return std::string(
               "the database engine reads the part of a file's path before a ':' as the "
               "name of a server, so it can keep no database below a folder whose name "
               "holds a ':'") +
           (viaLink && !EngineSeesHost(Path) ? " (the path leads to " + resolved + ")" : "") +
           "; choose a data folder without ':' in its path";
}
