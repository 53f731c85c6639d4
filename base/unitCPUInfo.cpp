/*
 * Reads processor data through CPUID and fills a TCPUInfo from it. The filling code takes its
 * leaves, clock measurement and generic name from a TCPUIDSource; HostSource binds that to the
 * running machine, and another source can describe a different one. The small decoders for vendor,
 * signature and brand text serve both the single getters and the full record. Asking for the full
 * record can busy-wait for about a tenth of a second, because the clock is measured during the
 * call.
 */
#include "base/unitCPUInfo.h"

#include <chrono>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define MV_HAVE_CPUID 1
#else
#define MV_HAVE_CPUID 0
#endif

namespace {

void Cpuid(uint32_t leaf, uint32_t regs[4]) {
#if MV_HAVE_CPUID
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
    // Zeros flow through the decoders without special cases: the signature becomes 0, 0, 0 and the
    // extended level 0.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

std::string RegText(uint32_t r) {
    char c[4];
    std::memcpy(c, &r, 4);  // register byte order (the processor is little-endian)
    return std::string(c, 4);
}

std::string VendorFrom(const TCPUIDSource& src) {
    uint32_t r[4];
    src.Cpuid(0, r);
    // Leaf 0 spreads the vendor text over EBX, EDX, ECX in that order, hence the indexes 1, 3, 2.
    return RegText(r[1]) + RegText(r[3]) + RegText(r[2]);
}

void SignatureOf(uint32_t eax, int32_t& family, int32_t& model, int32_t& stepping) {
    // Only the three low four-bit fields are read; the extended family and model bits above them
    // are left out. 0x000906EA gives family 6, model 14, stepping 10.
    family = static_cast<int32_t>((eax >> 8) & 0xF);
    model = static_cast<int32_t>((eax >> 4) & 0xF);
    stepping = static_cast<int32_t>(eax & 0xF);
}

std::string BrandFrom(const TCPUIDSource& src) {
    std::string s;
    // Three leaves of four registers with four bytes each make up the 48 bytes.
    for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        uint32_t r[4];
        src.Cpuid(leaf, r);
        for (uint32_t v : r) s += RegText(v);
    }
    return s;
}

uint32_t MaxExtendedFrom(const TCPUIDSource& src) {
    uint32_t r[4];
    src.Cpuid(0x80000000u, r);
    // Processors without extended leaves echo other data here; only a value
    // with bit 31 set names a real extended level.
    if ((r[0] & 0x80000000u) == 0) return 0;
    // The result is the level without bit 31, so 0x80000008 gives 8. A processor answering just
    // 0x80000000 gives 0, the same as one without extended leaves.
    return r[0] & 0x7FFFFFFFu;
}

uint64_t MilliTicks() {
    using namespace std::chrono;
    // The steady clock keeps a change of the system time from stretching or cutting short the
    // measurement in GetCPUSpeed.
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TCPUIDSource HostSource() {
    TCPUIDSource s;
    s.Supported = IsCPUIDSupported();
    s.Cpuid = Cpuid;
    // Only the function is stored here; the time is spent when GetCPUInfoFrom calls it.
    s.Speed = GetCPUSpeed;
    s.GenericName = GetGenericCPUName();
    return s;
}

}  // namespace

bool IsCPUIDSupported() {
    // Every x86-64 processor has CPUID (the flags-register bit 21 test always
    // succeeds there); other architectures have no such instruction.
    return MV_HAVE_CPUID != 0;
}

std::string GetCPUVendor() {
    return VendorFrom(HostSource());
}

void GetCPUSignature(int32_t& Family, int32_t& Model, int32_t& Stepping) {
    uint32_t r[4];
    Cpuid(1, r);
    SignatureOf(r[0], Family, Model, Stepping);
}

uint32_t GetMaxExtendedLevel() {
    return MaxExtendedFrom(HostSource());
}

void GetExtendedSignature(int32_t& Family, int32_t& Model, int32_t& Stepping) {
    uint32_t r[4];
    Cpuid(0x80000001u, r);
    SignatureOf(r[0], Family, Model, Stepping);
}

std::string GetCPUBrandString() {
    return BrandFrom(HostSource());
}

uint32_t GetL1DataCacheSize() {
    uint32_t r[4];
    Cpuid(0x80000005u, r);
    return r[2] >> 24;
}

uint32_t GetL1CodeCacheSize() {
    uint32_t r[4];
    Cpuid(0x80000005u, r);
    return r[3] >> 24;
}

uint32_t GetL2CacheSize() {
    uint32_t r[4];
    Cpuid(0x80000006u, r);
    return r[2] >> 16;
}

std::string GetGenericCPUName() {
    // Windows reports every x86 processor from the Pentium on as type 586.
#if MV_HAVE_CPUID
    return "Pentium Class CPU";
#else
    return "Unknown CPU";
#endif
}

uint32_t GetCPUSpeed() {
#if MV_HAVE_CPUID
    uint32_t r[4];
    const uint64_t t0 = MilliTicks();
    // Waiting for the millisecond count to move on first starts the interval close to a tick, not
    // somewhere within one.
    uint64_t t = t0;
    while (t - t0 <= 1) t = MilliTicks();
    // The registers are not used: CPUID is a serialising instruction, so earlier instructions
    // finish before the counter is read.
    Cpuid(0, r);
    const uint32_t c0 = static_cast<uint32_t>(__rdtsc());
    const uint64_t t1 = t;
    while (t - t1 <= 100) t = MilliTicks();
    Cpuid(0, r);
    const uint32_t c1 = static_cast<uint32_t>(__rdtsc());
    // Unsigned subtraction stays right when the low 32 bits wrap once between the readings. Ticks
    // in 100 ms divided by 100000 are ticks per microsecond, so 250,000,000 ticks give 2500 MHz.
    return static_cast<uint32_t>(c1 - c0) / 100000u;
#else
    return 0;
#endif
}

void GetCPUInfoFrom(const TCPUIDSource& Source, TCPUInfo& Info) {
    // An empty Cpuid function would throw when called, so it counts as unsupported. The signature
    // becomes -1 here because 0 is a value a processor can report.
    if (!Source.Supported || !Source.Cpuid) {
        Info.Name = "Unidentified CPU";
        Info.Vendor = "Unidentified";
        Info.Frequency = 0;
        Info.Family = Info.Model = Info.Stepping = -1;
        Info.L1DataCache = Info.L1CodeCache = Info.L2Cache = 0;
        return;
    }
    uint32_t r[4];
    Source.Cpuid(1, r);
    int32_t family, model, stepping;
    SignatureOf(r[0], family, model, stepping);
    auto speed = [&]() -> uint16_t {
        // A source without a Speed function gives frequency 0. The lambda lets each branch below
        // decide whether to pay for the measurement.
        return static_cast<uint16_t>(Source.Speed ? Source.Speed() : 0);
    };

    if (MaxExtendedFrom(Source) != 0) {
        Info.Name = BrandFrom(Source).substr(0, 128);
        Info.Vendor = VendorFrom(Source).substr(0, 12);
        Info.Frequency = speed();
        Source.Cpuid(0x80000001u, r);
        // The extended signature is the one reported here; the values decoded from leaf 1 are used
        // only in the other branch.
        SignatureOf(r[0], Info.Family, Info.Model, Info.Stepping);
        Source.Cpuid(0x80000005u, r);
        // The top byte of the register is the size in KB: 0x40020140 gives 64.
        Info.L1DataCache = static_cast<uint16_t>(r[2] >> 24);
        Info.L1CodeCache = static_cast<uint16_t>(r[3] >> 24);
        Source.Cpuid(0x80000006u, r);
        // The L2 size takes the upper 16 bits: 0x02006140 gives 512.
        Info.L2Cache = static_cast<uint16_t>(r[2] >> 16);
    } else {
        Info.Name = Source.GenericName.substr(0, 128);
        Info.Vendor = VendorFrom(Source).substr(0, 12);
        // Families up to 4 are not measured, since the time-stamp counter came with family 5.
        Info.Frequency = family > 4 ? speed() : 0;
        Info.Family = family;
        Info.Model = model;
        Info.Stepping = stepping;
        Info.L1DataCache = Info.L1CodeCache = Info.L2Cache = 0;
    }
}

void GetCPUInfo(TCPUInfo& Info) {
    GetCPUInfoFrom(HostSource(), Info);
}
