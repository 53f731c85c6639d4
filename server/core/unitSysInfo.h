// System information of the server: the plain-text report of the "info"
// module and the memory and disk figures of the status report.
//
// Linux has no drive letters: disks are the mount points of the paths, named
// by their mount path. The figures come from the platform layer (platform/os)
// and mallinfo2; what Linux does not have (the FastMM heap) is reported as
// not available.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/unitLog.h"

// Sections of GetSystemInfoText.
inline constexpr uint32_t SI_HEAP = 1;
inline constexpr uint32_t SI_MEMORY = 2;
inline constexpr uint32_t SI_DISKS = 4;
inline constexpr uint32_t SI_ENVIRONMENT = 8;
inline constexpr uint32_t SI_SYSTEM = 16;
inline constexpr uint32_t SI_ALL = 31;

void GetSystemInfoText(uint32_t Sections, const std::vector<std::string>& Folders,
                       std::string& Text);

struct TDiskFigures {
    std::string MountPoint;
    bool Known = false;  // false: the space could not be read
    int64_t Free = 0;    // bytes free for the caller
    int64_t Total = 0;
};
// The distinct mount points of the absolute paths (others add nothing), in
// name order.
std::vector<TDiskFigures> GetDisksOfPaths(const std::vector<std::string>& Paths);

// The environment as "NAME=value" lines in order; entries beginning with "="
// are skipped, the values of secret names (IsSecretName, the rule the
// desktop's reports follow too) are blanked, and any other value goes
// through MaskSecretsInText (a DSN's "password=", "-D...Password=", an
// address's login).
std::vector<std::string> GetSafeEnvironmentList();
