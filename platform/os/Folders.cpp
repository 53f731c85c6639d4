/*
 * Finds the user's folders from environment variables, with the account database behind them, and
 * creates folders on request. The lookups build on one another, from the unit folder through the
 * configuration folder down to the home folder, and an empty result is handed up unchanged.
 * Nothing is cached, so a changed variable shows at the next call.
 */
#include "platform/os/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace os {

namespace {

// Empty stays empty: a slash added here would turn "no folder" into the root folder.
std::string WithSlash(std::string Folder) {
    if (!Folder.empty() && Folder.back() != '/') Folder += '/';
    return Folder;
}

std::string PasswdHome() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null result tells. The strings
    // lie in buf, so they are copied out on return.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

// A base directory variable counts only when it holds an absolute path, as
// the XDG rules say; anything else falls back to the default below HOME.
std::string XdgFolder(const char* Variable, const char* BelowHome) {
    const char* v = std::getenv(Variable);
    if (v && v[0] == '/') return WithSlash(v);
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + BelowHome;
}

}  // namespace

std::string HomeFolder() {
    const char* h = std::getenv("HOME");
    if (h && h[0] == '/') return WithSlash(h);
    return WithSlash(PasswdHome());
}

std::string DataHomeFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share/");
}

std::string ConfigHomeFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config/");
}

std::string UserUnitFolder() {
    std::string c = ConfigHomeFolder();
    return c.empty() ? c : c + "systemd/user/";
}

// Checks each prefix in turn: "/srv/a/b" tries "/srv", "/srv/a" and "/srv/a/b". Stops at the first
// that is no folder or cannot be made; parents made before that remain.
bool ForceFolder(const std::string& Folder, unsigned Mode) {
    if (Folder.empty()) return false;
    std::string path;
    std::size_t pos = 0;
    while (pos <= Folder.size()) {
        std::size_t next = Folder.find('/', pos);
        if (next == std::string::npos) next = Folder.size();
        path = Folder.substr(0, next);
        if (!path.empty()) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                // EEXIST is accepted because another process may create the folder between stat
                // and mkdir; the final stat settles whether it is one.
                if (::mkdir(path.c_str(), static_cast<mode_t>(Mode)) != 0 && errno != EEXIST)
                    return false;
            } else if (!S_ISDIR(st.st_mode)) {
                return false;
            }
        }
        pos = next + 1;
    }
    struct stat st {};
    return ::stat(Folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForcePrivateFolder(const std::string& Folder, bool* Changed) {
    if (Changed) *Changed = false;
    if (!ForceFolder(Folder, 0700)) return false;
    // A folder made by an earlier run, a copy or the user's own mkdir keeps
    // whatever mode it got; its logs and databases are this user's alone.
    struct stat st {};
    if (::stat(Folder.c_str(), &st) != 0) return false;
    if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) != 0)
        return true;
    // Keeps the special bits, drops those of group and others and gives the owner full access:
    // 02755 becomes 02700. A failed chmod leaves Changed false but still returns true, since the
    // folder exists.
    if (::chmod(Folder.c_str(), (st.st_mode & 07700) | 0700) == 0 && Changed) *Changed = true;
    return true;
}

std::string UserName() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    const char* u = std::getenv("USER");
    return u ? u : "";
}

std::string ComputerName() {
    char name[256] = {};
    // One byte less than the array, so a name cut short still ends in a zero.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace os
