#include "server/core/unitSysInfo.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/rtl/SysUtils.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The byte count in mebibytes with two decimals and "Mb".
std::string FormatSizeMb(int64_t Bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2fMb", double(Bytes) / 1048576.0);
    return buf;
}

// The mount point that holds Path: the nearest existing ancestor, walked up
// while the device stays the same.
std::string MountPointOf(const std::string& Path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(Path), ec);
    while (!p.empty() && !fs::exists(p, ec)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::string();
    const dev_t dev = st.st_dev;
    for (;;) {
        const fs::path parent = p.parent_path();
        if (parent == p) break;
        struct stat ps {};
        if (::stat(parent.c_str(), &ps) != 0 || ps.st_dev != dev) break;
        p = parent;
    }
    return p.string();
}

bool IsSecretName(const std::string& Name) {
    const std::string upper = UpperCase(Name);
    for (const char* word : {"PASS", "SECRET", "TOKEN", "KEY", "CRED"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

bool GetMemoryFigures(TMemoryFigures& M) {
    M = TMemoryFigures{};
    std::ifstream in("/proc/meminfo");
    if (!in) return false;
    std::map<std::string, int64_t> kb;
    std::string name;
    int64_t value;
    std::string unit;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        if (ls >> name >> value) kb[name] = value * 1024;
    }
    M.TotalPhys = kb["MemTotal:"];
    M.AvailPhys = kb.count("MemAvailable:") ? kb["MemAvailable:"] : kb["MemFree:"];
    M.TotalSwap = kb["SwapTotal:"];
    M.AvailSwap = kb["SwapFree:"];
    M.TotalVirtual = M.TotalPhys + M.TotalSwap;
    M.AvailVirtual = M.AvailPhys + M.AvailSwap;
    M.Load =
        M.TotalPhys > 0 ? static_cast<int32_t>((M.TotalPhys - M.AvailPhys) * 100 / M.TotalPhys) : 0;
    return M.TotalPhys > 0;
}

std::vector<TDiskFigures> GetDisksOfPaths(const std::vector<std::string>& Paths) {
    std::set<std::string> mounts;
    for (const auto& p : Paths)
        if (!p.empty() && p[0] == '/') {
            const std::string m = MountPointOf(p);
            if (!m.empty()) mounts.insert(m);
        }
    std::vector<TDiskFigures> out;
    for (const auto& m : mounts) {
        TDiskFigures d;
        d.MountPoint = m;
        struct statvfs vs {};
        if (::statvfs(m.c_str(), &vs) == 0) {
            d.Known = true;
            d.Free = int64_t(vs.f_bavail) * int64_t(vs.f_frsize);
            d.Total = int64_t(vs.f_blocks) * int64_t(vs.f_frsize);
        }
        out.push_back(d);
    }
    return out;
}

std::vector<std::string> GetSafeEnvironmentList() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        // Only Windows has hidden "=X:" entries; nothing else is skipped.
        if (entry.empty() || entry[0] == '=') continue;
        const size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        out.push_back(IsSecretName(name) ? name + "=" : entry);
    }
    return out;
}

void GetSystemInfoText(uint32_t Sections, const std::vector<std::string>& Folders,
                       std::string& Text) {
    Text.clear();
    const std::string nl = "\r\n";
    try {
        if (Sections & SI_HEAP) {
            const struct mallinfo2 mi = ::mallinfo2();
            const int64_t space = int64_t(mi.arena + mi.hblkhd);
            Text += "[Heap Status]" + nl;
            Text += "Total Addr Space:  " + FormatSizeMb(space) + nl;
            Text += "Total Uncommitted: " + FormatSizeMb(0) + nl;
            Text += "Total Committed:   " + FormatSizeMb(space) + nl;
            Text += "Total Allocated:   " + FormatSizeMb(int64_t(mi.uordblks + mi.hblkhd)) + nl;
            Text += "Total Free:        " + FormatSizeMb(int64_t(mi.fordblks)) + nl;
            Text += "Free Small:        " + FormatSizeMb(int64_t(mi.fsmblks)) + nl;
            Text += "Free Big:          " + FormatSizeMb(int64_t(mi.fordblks - mi.fsmblks)) + nl;
            Text += "Unused:            " + FormatSizeMb(int64_t(mi.keepcost)) + nl;
            Text += "Overhead:          " + FormatSizeMb(0) + nl;
            Text += "Heap Error Code:   0" + nl + nl;
            // The program uses the system allocator: there is no second heap.
            Text += "[FastMM Heap Status]" + nl + "Not available (system allocator)" + nl + nl;
        }
        if (Sections & SI_MEMORY) {
            TMemoryFigures m;
            GetMemoryFigures(m);
            Text += "[Global Memory Status]" + nl;
            Text += "Memory Load:    " + IntToStr(m.Load) + "%" + nl;
            Text += "Total Phys:     " + FormatSizeMb(m.TotalPhys) + nl;
            Text += "Avail Phys:     " + FormatSizeMb(m.AvailPhys) + nl;
            Text += "Total PageFile: " + FormatSizeMb(m.TotalSwap) + nl;
            Text += "Avail PageFile: " + FormatSizeMb(m.AvailSwap) + nl;
            Text += "Total Virtual:  " + FormatSizeMb(m.TotalVirtual) + nl;
            Text += "Avail Virtual:  " + FormatSizeMb(m.AvailVirtual) + nl + nl;
        }
    } catch (...) {}
    if (Sections & SI_SYSTEM) {
        try {
            struct utsname u {};
            ::uname(&u);
            int major = 0, minor = 0, build = 0;
            std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
            cpu_set_t set;
            CPU_ZERO(&set);
            uint32_t mask = 0;
            if (::sched_getaffinity(0, sizeof set, &set) == 0)
                for (int i = 0; i < 32; ++i)
                    if (CPU_ISSET(i, &set)) mask |= 1u << i;
            const std::string machine = u.machine;
            const int type = machine == "x86_64"                       ? 8664
                             : machine.find("86") != std::string::npos ? 586
                                                                       : 0;
            Text += "[System Info]" + nl;
            Text += "OS Version: " + IntToStr(major) + "." + IntToStr(minor) + "." +
                    IntToStr(build) + nl;
            Text += "Screen Resolution: 0x0  0dpi" + nl;
            Text += "CPU Type:         " + IntToStr(type) + nl;
            Text += "CPU Number Of Processors: " + IntToStr(::sysconf(_SC_NPROCESSORS_ONLN)) + nl;
            Text += "Active Processor Mask:    " + IntToHex(mask, 8) + nl + nl;
        } catch (...) {}
    }
    if ((Sections & SI_DISKS) && !Folders.empty()) {
        try {
            Text += "[Disk Spaces]" + nl;
            for (const auto& d : GetDisksOfPaths(Folders))
                Text += "Disk info:  " + d.MountPoint + ":  " + FormatSizeMb(d.Free) + " free of " +
                        FormatSizeMb(d.Total) + " total" + nl;
            Text += nl;
        } catch (...) {}
    }
    if (Sections & SI_ENVIRONMENT) {
        try {
            Text += "[Enviroment Variables]" + nl;
            for (const auto& e : GetSafeEnvironmentList()) Text += e + nl;
            Text += nl;
        } catch (...) {}
    }
}
