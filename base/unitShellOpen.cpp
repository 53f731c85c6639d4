#include "base/unitShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "base/unitLog.h"
#include "platform/rtl/SysUtils.h"

extern char** environ;

bool IsWebOrMailAddress(const std::string& Target) {
    const size_t colon = Target.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = LowerCase(Target.substr(0, colon));
    if (scheme == "mailto") return true;
    if (scheme != "http" && scheme != "https") return false;
    // "http:/etc/passwd" names no web site.
    return Target.compare(colon + 1, 2, "//") == 0 && Target.size() > colon + 3 &&
           Target[colon + 3] != '/';
}

namespace {
std::function<bool(const std::string&)>& WebAddressOpener() {
    static std::function<bool(const std::string&)> opener = ShellOpenDocument;
    return opener;
}
}  // namespace

bool OpenWebOrMailAddress(const std::string& Address) {
    if (!IsWebOrMailAddress(Address)) {
        WriteToDefaultLog("Not opened (not a web or mail address): " + MaskAddressForLog(Address));
        return false;
    }
    return WebAddressOpener()(Address);
}

void SetWebAddressOpener(std::function<bool(const std::string&)> Opener) {
    WebAddressOpener() = Opener ? std::move(Opener) : ShellOpenDocument;
}

bool ShellOpenDocument(const std::string& Target) {
    const bool address = IsWebOrMailAddress(Target);
    bool local = false;
    if (!address) {
        std::string path = Target;
        if (LowerCase(Copy(path, 1, 7)) == "file://") path = path.substr(7);
        std::error_code ec;
        local = !path.empty() && path[0] == '/' && std::filesystem::exists(path, ec);
    }
    if (!address && !local) {
        WriteToDefaultLog("Not opened (not an address or local file): " +
                          MaskAddressForLog(Target));
        return false;
    }
    // The argument vector goes to the opener as it is; nothing is parsed by a
    // shell, so quotes or ";" in the target stay part of the target.
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(Target.c_str()),
                               nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) return false;
    // xdg-open hands the target to the browser and ends; waiting keeps no
    // zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
