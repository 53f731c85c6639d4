// System figures the Windows programs read from the system's memory, disk
// and version calls, read here from /proc, uname, sysinfo and statvfs.
// Drive letters become mount points. Figures Linux does not have are
// reported as not available, never invented.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

struct TMemoryStatus {
    uint64_t TotalPhys = 0;
    uint64_t AvailPhys = 0;      // MemAvailable of /proc/meminfo
    uint64_t TotalPageFile = 0;  // swap
    uint64_t AvailPageFile = 0;
    // The process's address space: its limit (RLIMIT_AS, else the 47-bit user
    // space of x86-64) and what of it is not mapped yet (VmSize subtracted).
    uint64_t TotalVirtual = 0;
    uint64_t AvailVirtual = 0;
    int32_t MemoryLoad = 0;  // percent of physical memory in use
};

// False when the figures could not be read (the record then stays zero).
bool GetMemoryStatus(TMemoryStatus& Status);

// "Linux 6.1.0-13-amd64 (#1 SMP ... x86_64)"; empty when uname fails.
std::string OSVersionText();
// Kernel release numbers ("6.1.0-13" gives 6, 1, 0); false when unknown.
bool OSVersionNumbers(int& Major, int& Minor, int& Build);
int32_t ProcessorCount();

// The mount point that holds Path (its longest mount-point prefix after the
// path is made absolute; the path need not exist). "/" when unknown.
std::string MountPointOf(const std::string& Path);
// Bytes free for the caller and total bytes of the file system that holds
// Path; false when statvfs fails (both stay 0).
bool DiskSpace(const std::string& Path, uint64_t& FreeForCaller, uint64_t& Total);

// Whether a process with that id runs (a process of another user counts).
bool ProcessExists(int Pid);
// The process's environment strings, "NAME=value", in the block's order.
std::vector<std::string> EnvironmentStrings();

}  // namespace os
