// Processor identification: CPUID vendor, brand, signature and caches on
// x86-64, a clock estimate from the time-stamp counter, and the
// "Unidentified" record on other processors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TCPUInfo {
    std::string Name;        // at most 128 characters, kept as the processor gives it
    std::string Vendor;      // at most 12 characters
    uint16_t Frequency = 0;  // MHz
    int32_t Family = 0;
    int32_t Model = 0;
    int32_t Stepping = 0;
    uint16_t L1DataCache = 0;  // KB
    uint16_t L1CodeCache = 0;  // KB
    uint16_t L2Cache = 0;      // KB
};

void GetCPUInfo(TCPUInfo& Info);
bool IsCPUIDSupported();
std::string GetCPUVendor();
void GetCPUSignature(int32_t& Family, int32_t& Model, int32_t& Stepping);
uint32_t GetMaxExtendedLevel();
void GetExtendedSignature(int32_t& Family, int32_t& Model, int32_t& Stepping);
std::string GetCPUBrandString();  // 48 bytes, blanks and zero bytes kept
uint32_t GetL1DataCacheSize();
uint32_t GetL1CodeCacheSize();
uint32_t GetL2CacheSize();
std::string GetGenericCPUName();
uint32_t GetCPUSpeed();  // MHz, measured over a little more than 100 ms

// The same filling rules over a given CPUID source, so that other processors
// can be described: Cpuid(leaf, regs) sets regs to EAX, EBX, ECX, EDX.
struct TCPUIDSource {
    bool Supported = false;
    std::function<void(uint32_t Leaf, uint32_t Regs[4])> Cpuid;
    std::function<uint32_t()> Speed;
    std::string GenericName;
};
void GetCPUInfoFrom(const TCPUIDSource& Source, TCPUInfo& Info);
