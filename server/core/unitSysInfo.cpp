/*
 * Gathers facts about the machine and the process for reports: disk space by mount point, the
 * environment with secrets masked, and a text of sections chosen by bits. GetSystemInfoText
 * appends the sections in a fixed order, and their failures are caught, so a report may lack parts
 * but the others still appear. The heap and memory sections share one try, so a failure in the
 * first also drops the second.
 */
#include "server/core/unitSysInfo.h"

#include <malloc.h>
#include <sched.h>
#include <sys/utsname.h>

#include <set>
#include <string>

#include "base/unitLog.h"
#include "common/unitSharedRoutines.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Figures beyond the signed range become INT64_MAX instead of wrapping to a negative number.
int64_t Signed(uint64_t V) {
    return V > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(V);
}

}  // namespace

std::vector<TDiskFigures> GetDisksOfPaths(const std::vector<std::string>& Paths) {
    // The set makes paths on the same disk one entry and sorts the result: two folders that both
    // lie on "/data" give a single "/data". Relative and empty paths are left out.
    std::set<std::string> mounts;
    for (const auto& p : Paths)
        if (!p.empty() && p[0] == '/') mounts.insert(os::MountPointOf(p));
    std::vector<TDiskFigures> out;
    for (const auto& m : mounts) {
        TDiskFigures d;
        d.MountPoint = m;
        uint64_t freeBytes = 0, total = 0;
        // A disk that cannot be read stays in the result with Known false, so callers must test
        // Known before they use the figures.
        d.Known = os::DiskSpace(m, freeBytes, total);
        d.Free = Signed(freeBytes);
        d.Total = Signed(total);
        out.push_back(d);
    }
    return out;
}

std::vector<std::string> GetSafeEnvironmentList() {
    TStringList list;
    GetEnvironmentList(list);
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        const std::string& entry = list.Strings(i);
        // Without a "=" the find gives npos and the whole entry is taken as the name.
        const std::string name = entry.substr(0, entry.find('='));
        // A variable with a secret name keeps its name but loses its value, so the reader still
        // sees that it is set. Other values are searched for secrets inside them.
        out.push_back(IsSecretName(name) ? name + "=" : MaskSecretsInText(entry));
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
            // The arena figure leaves out blocks that malloc maps separately, so hblkhd is added
            // here and to the allocated bytes. With an arena of 30 MB, 10 MB mapped and 22 MB in
            // use, the space is 40 MB, allocated 32 MB and free 8 MB.
            const int64_t space = int64_t(mi.arena + mi.hblkhd);
            Text += "[Heap Status]" + nl;
            Text += "Total Addr Space:  " + FormatSizeMb(space) + nl;
            Text += "Total Uncommitted: " + FormatSizeMb(0) + nl;
            Text += "Total Committed:   " + FormatSizeMb(space) + nl;
            Text += "Total Allocated:   " + FormatSizeMb(int64_t(mi.uordblks + mi.hblkhd)) + nl;
            Text += "Total Free:        " + FormatSizeMb(int64_t(mi.fordblks)) + nl;
            Text += "Free Small:        " + FormatSizeMb(int64_t(mi.fsmblks)) + nl;
            // The free bytes in fast bins are part of fordblks, so small and big together give the
            // total above.
            Text += "Free Big:          " + FormatSizeMb(int64_t(mi.fordblks - mi.fsmblks)) + nl;
            Text += "Unused:            " + FormatSizeMb(int64_t(mi.keepcost)) + nl;
            Text += "Overhead:          " + FormatSizeMb(0) + nl;
            Text += "Heap Error Code:   0" + nl + nl;
            // The program uses the system allocator: there is no second heap.
            Text += "[FastMM Heap Status]" + nl + "Not available (system allocator)" + nl + nl;
        }
        if (Sections & SI_MEMORY) {
            os::TMemoryStatus m;
            os::GetMemoryStatus(m);
            Text += "[Global Memory Status]" + nl;
            Text += "Memory Load:    " + IntToStr(m.MemoryLoad) + "%" + nl;
            Text += "Total Phys:     " + FormatSizeMb(Signed(m.TotalPhys)) + nl;
            Text += "Avail Phys:     " + FormatSizeMb(Signed(m.AvailPhys)) + nl;
            Text += "Total PageFile: " + FormatSizeMb(Signed(m.TotalPageFile)) + nl;
            Text += "Avail PageFile: " + FormatSizeMb(Signed(m.AvailPageFile)) + nl;
            Text += "Total Virtual:  " + FormatSizeMb(Signed(m.TotalVirtual)) + nl;
            Text += "Avail Virtual:  " + FormatSizeMb(Signed(m.AvailVirtual)) + nl + nl;
        }
    } catch (...) {}
    if (Sections & SI_SYSTEM) {
        try {
            int major = 0, minor = 0, build = 0;
            os::OSVersionNumbers(major, minor, build);
            // Zeroed first, so a failing uname leaves an empty machine name and the type becomes
            // 0.
            struct utsname u {};
            ::uname(&u);
            // "x86_64" also contains "86", so it has to be compared before the search that catches
            // names such as "i686".
            const std::string machine = u.machine;
            // The processor type numbers of the other platform: 8664 for
            // x86-64, 586 for 32-bit x86, 0 for anything else.
            const int type = machine == "x86_64"                       ? 8664
                             : machine.find("86") != std::string::npos ? 586
                                                                       : 0;
            cpu_set_t set;
            CPU_ZERO(&set);
            // One bit for each processor this process may run on, for the first 32 only:
            // processors 0, 1 and 3 give 1 + 2 + 8 = 11, hex B. The mask stays 0 if the call
            // fails.
            uint32_t mask = 0;
            if (::sched_getaffinity(0, sizeof set, &set) == 0)
                for (int i = 0; i < 32; ++i)
                    if (CPU_ISSET(i, &set)) mask |= 1u << i;
            // The figures are read before the first line is added, so a failure up to here leaves
            // no heading without content.
            Text += "[System Info]" + nl;
            Text += "OS Version: " + IntToStr(major) + "." + IntToStr(minor) + "." +
                    IntToStr(build) + nl;
            // A server has no window: no display to measure.
            Text += "Screen Resolution: 0x0  0dpi" + nl;
            Text += "CPU Type:         " + IntToStr(type) + nl;
            Text += "CPU Number Of Processors: " + IntToStr(os::ProcessorCount()) + nl;
            Text += "Active Processor Mask:    " + IntToHex(mask, 8) + nl + nl;
        } catch (...) {}
    }
    // With no folders given, the section is left out together with its heading.
    if ((Sections & SI_DISKS) && !Folders.empty()) {
        try {
            TStringList paths, lines;
            for (const auto& f : Folders) paths.Add(f);
            GetDisksInfo(paths, lines);
            Text += "[Disk Spaces]" + nl;
            for (int i = 0; i < lines.Count(); ++i) Text += lines.Strings(i) + nl;
            Text += nl;
        } catch (...) {}
    }
    if (Sections & SI_ENVIRONMENT) {
        try {
            Text += "[Enviroment Variables]" + nl;
            // Goes through the masked list, never the raw environment, since this text is meant to
            // be read outside the process.
            for (const auto& e : GetSafeEnvironmentList()) Text += e + nl;
            Text += nl;
        } catch (...) {}
    }
}
