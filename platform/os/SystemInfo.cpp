/*
 * Reports memory, system version, processors, disks, processes and environment, each asked of the
 * system anew at every call. System calls supply most figures, and /proc adds those they lack.
 * Sizes are in bytes, so block and unit counts are multiplied out before they are returned. A
 * failed query shows as false, an empty text or a harmless default, depending on the function.
 */
#include "platform/os/SystemInfo.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace os {

namespace {

// A "Name:   123 kB" line of a /proc status file, in bytes; false when absent.
bool ProcKbField(const char* File, const std::string& Name, uint64_t& Bytes) {
    std::ifstream in(File);
    std::string line;
    while (std::getline(in, line)) {
        // The colon must follow at once, or "Active" would also match "Active(anon)".
        if (line.compare(0, Name.size(), Name) != 0 || line.size() <= Name.size() ||
            line[Name.size()] != ':')
            continue;
        Bytes = std::strtoull(line.c_str() + Name.size() + 1, nullptr, 10) * 1024;
        return true;
    }
    return false;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// /proc/self/mounts escapes blanks, tabs, newlines and backslashes as octal.
std::string UnescapeMountField(const std::string& Text) {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // Needs three octal digits after the backslash: "\040" is 0 * 64 + 4 * 8 + 0 = 32, a
        // blank. Anything else is copied unchanged.
        if (Text[i] == '\\' && i + 3 < Text.size() && IsOctal(Text[i + 1]) &&
            IsOctal(Text[i + 2]) && IsOctal(Text[i + 3])) {
            out += static_cast<char>((Text[i + 1] - '0') * 64 + (Text[i + 2] - '0') * 8 +
                                     (Text[i + 3] - '0'));
            i += 3;
        } else {
            out += Text[i];
        }
    }
    return out;
}

// Compares whole path components: "/home" holds "/home/me" but not "/homes". The root is handled
// first, as its own slash would defeat the test for one after the prefix.
bool IsUnder(const std::string& Path, const std::string& Mount) {
    if (Mount == "/") return true;
    return Path.compare(0, Mount.size(), Mount) == 0 &&
           (Path.size() == Mount.size() || Path[Mount.size()] == '/');
}

}  // namespace

bool GetMemoryStatus(TMemoryStatus& Status) {
    Status = TMemoryStatus{};
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return false;
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    Status.TotalPhys = uint64_t(si.totalram) * unit;
    Status.AvailPhys = uint64_t(si.freeram) * unit;
    uint64_t avail = 0;
    // Preferred to freeram, which leaves out the cache the kernel can give back; without the field
    // the freeram figure stays.
    if (ProcKbField("/proc/meminfo", "MemAvailable", avail)) Status.AvailPhys = avail;
    Status.TotalPageFile = uint64_t(si.totalswap) * unit;
    Status.AvailPageFile = uint64_t(si.freeswap) * unit;
    // Avoids a division by zero. With 16 GiB in total and 4 available the load is 75.
    if (Status.TotalPhys > 0)
        Status.MemoryLoad =
            static_cast<int32_t>((Status.TotalPhys - Status.AvailPhys) * 100 / Status.TotalPhys);
    struct rlimit rl {};
    // 128 TiB stands as the address space unless the process has a limit of its own.
    Status.TotalVirtual = uint64_t(1) << 47;
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        Status.TotalVirtual = rl.rlim_cur;
    uint64_t used = 0;
    ProcKbField("/proc/self/status", "VmSize", used);
    // The values are unsigned, so a plain subtraction would wrap to a huge number when more is
    // used than the limit now allows.
    Status.AvailVirtual = used < Status.TotalVirtual ? Status.TotalVirtual - used : 0;
    return true;
}

std::string OSVersionText() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return std::string(u.sysname) + " " + u.release + " (" + u.version + " " + u.machine + ")";
}

bool OSVersionNumbers(int& Major, int& Minor, int& Build) {
    Major = Minor = Build = 0;
    struct utsname u {};
    if (::uname(&u) != 0) return false;
    // Major and minor are required, the third number is optional: "6.8.0-45-generic" gives 6, 8
    // and 0.
    return std::sscanf(u.release, "%d.%d.%d", &Major, &Minor, &Build) >= 2;
}

int32_t ProcessorCount() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

// The longest mount point that contains the path wins, whatever the order of the list: with "/",
// "/home" and "/home/me/data" mounted, "/home/me/x" lies on "/home". Symbolic links are resolved
// first, because the link's target decides the file system.
std::string MountPointOf(const std::string& Path) {
    std::error_code ec;
    std::filesystem::path p =
        std::filesystem::weakly_canonical(std::filesystem::absolute(Path, ec), ec);
    std::string abs = ec ? Path : p.string();
    std::ifstream in("/proc/self/mounts");
    std::string line, best = "/";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mount;
        if (!(fields >> device >> mount)) continue;
        // Decoded only after the line is split, since a decoded blank would cut the mount point in
        // two.
        mount = UnescapeMountField(mount);
        if (IsUnder(abs, mount) && mount.size() > best.size()) best = mount;
    }
    return best;
}

bool DiskSpace(const std::string& Path, uint64_t& FreeForCaller, uint64_t& Total) {
    FreeForCaller = Total = 0;
    struct statvfs s {};
    if (::statvfs(Path.c_str(), &s) != 0) return false;
    const uint64_t unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    // f_bavail leaves out the blocks reserved for the superuser, so this can be less than all the
    // free space.
    FreeForCaller = uint64_t(s.f_bavail) * unit;
    Total = uint64_t(s.f_blocks) * unit;
    return true;
}

bool ProcessExists(int Pid) {
    if (Pid <= 0) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but may
    // not be signalled by this user. Zero and negative ids would address process groups, hence the
    // test above.
    return ::kill(Pid, 0) == 0 || errno == EPERM;
}

std::vector<std::string> EnvironmentStrings() {
    std::vector<std::string> list;
    // The list ends with a null pointer, and environ itself can be null after clearenv. The texts
    // are copied, so later changes to the environment do not reach the result.
    for (char** e = environ; e && *e; ++e) list.emplace_back(*e);
    return list;
}

}  // namespace os
