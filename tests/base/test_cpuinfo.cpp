/*
 * Feeds made-up CPUID answers to GetCPUInfoFrom and checks the record it fills, then runs
 * GetCPUInfo on the real processor. FakeSource turns a table of leaves into the two callbacks of a
 * TCPUIDSource and counts the speed measurements, because whether the clock is measured at all is
 * part of what is checked.
 */
#include "base/unitCPUInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

namespace {

// Copies four characters in memory order, the way CPUID lays text out in a register.
uint32_t Text4(const char* s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

// A processor described leaf by leaf; unknown leaves read as zeros.
TCPUIDSource FakeSource(std::map<uint32_t, std::array<uint32_t, 4>> leaves, int* speedCalls) {
    TCPUIDSource s;
    s.Supported = true;
    // The table is captured by value, since the parameter is gone by the time the callback runs.
    s.Cpuid = [leaves](uint32_t leaf, uint32_t regs[4]) {
        auto it = leaves.find(leaf);
        for (int i = 0; i < 4; ++i) regs[i] = it == leaves.end() ? 0 : it->second[i];
    };
    // Holds only the caller's pointer, so the counter must outlive the source.
    s.Speed = [speedCalls] {
        ++*speedCalls;
        return 70000u;  // wider than the 16-bit field
    };
    s.GenericName = "Pentium Class CPU";
    return s;
}

}  // namespace

TEST(CPUInfo, WithoutExtendedLeavesTheGenericNameIsUsed) {
    struct TCase {
        uint32_t Signature;  // leaf 1 EAX
        int32_t Family;
        uint16_t Frequency;
        int SpeedCalls;
    };
    // 0x0435 splits into family 4, model 3, stepping 5, and 0x0543 into 5, 4, 3. Family 4 must not
    // have its speed measured; family 5 is measured once, and 70000 is stored as 70000 - 65536 =
    // 4464.
    for (TCase c : {TCase{0x0000'0435, 4, 0, 0}, TCase{0x0000'0543, 5, uint16_t(70000), 1}}) {
        int calls = 0;
        const TCPUIDSource src =
            FakeSource({{0, {1, Text4("Genu"), Text4("ntel"), Text4("ineI")}},
                        {1, {c.Signature, 0, 0, 0}},
                        {0x80000000u, {0x0000'0001, 0, 0, 0}}},  // bit 31 clear: no extended leaves
                       &calls);
        TCPUInfo info;
        GetCPUInfoFrom(src, info);
        EXPECT_EQ(info.Name, "Pentium Class CPU");
        // The table lists EAX, EBX, ECX, EDX but the vendor reads EBX, EDX, ECX, hence Genu, ineI,
        // ntel.
        EXPECT_EQ(info.Vendor, "GenuineIntel");
        EXPECT_EQ(info.Family, c.Family);
        EXPECT_EQ(info.Model, int32_t(c.Signature >> 4 & 0xF));
        EXPECT_EQ(info.Stepping, c.Signature & 0xF);
        EXPECT_EQ(info.Frequency, c.Frequency);
        EXPECT_EQ(calls, c.SpeedCalls);
        EXPECT_EQ(info.L1DataCache + info.L1CodeCache + info.L2Cache, 0);
    }
}

TEST(CPUInfo, ExtendedLeavesGiveBrandSignatureAndCaches) {
    char brand[48] = "   Some Brand CPU @ 2.00GHz";
    // Three leaves of four registers carry the 48 bytes; the array is zero after the text.
    uint32_t b[12];
    std::memcpy(b, brand, 48);
    int calls = 0;
    const TCPUIDSource src = FakeSource({{0, {0xD, Text4("Auth"), Text4("cAMD"), Text4("enti")}},
                                         {1, {0x00A2'0F12, 0, 0, 0}},
                                         {0x80000000u, {0x8000'0008, 0, 0, 0}},
                                         {0x80000001u, {0x00A2'0F12 & 0xFFF, 0, 0, 0}},
                                         {0x80000002u, {b[0], b[1], b[2], b[3]}},
                                         {0x80000003u, {b[4], b[5], b[6], b[7]}},
                                         {0x80000004u, {b[8], b[9], b[10], b[11]}},
                                         {0x80000005u, {0, 0, 32u << 24, 64u << 24}},
                                         {0x80000006u, {0, 0, 512u << 16, 0}}},
                                        &calls);
    TCPUInfo info;
    GetCPUInfoFrom(src, info);
    EXPECT_EQ(info.Name, std::string(brand, 48)) << "leading blanks and zero bytes kept";
    EXPECT_EQ(info.Vendor, "AuthenticAMD");
    // Family, model and stepping come from the low 12 bits, 0xF12; the higher bits of 0x00A20F12
    // do not enter them.
    EXPECT_EQ(info.Family, 0xF);
    EXPECT_EQ(info.Model, 1);
    EXPECT_EQ(info.Stepping, 2);
    // The cache sizes sit in high bits: the top byte of ECX and of EDX in leaf 80000005, the top
    // half of ECX in leaf 80000006.
    EXPECT_EQ(info.L1DataCache, 32);
    EXPECT_EQ(info.L1CodeCache, 64);
    EXPECT_EQ(info.L2Cache, 512);
    EXPECT_EQ(info.Frequency, uint16_t(70000));
    EXPECT_EQ(calls, 1);
}

TEST(CPUInfo, WithoutCPUIDTheRecordIsUnidentified) {
    TCPUIDSource src;
    TCPUInfo info;
    GetCPUInfoFrom(src, info);
    EXPECT_EQ(info.Name, "Unidentified CPU");
    EXPECT_EQ(info.Vendor, "Unidentified");
    EXPECT_EQ(info.Frequency, 0);
    EXPECT_EQ(info.Family, -1);
    EXPECT_EQ(info.Model, -1);
    EXPECT_EQ(info.Stepping, -1);
    EXPECT_EQ(info.L2Cache, 0);
}

TEST(CPUInfo, ThisMachine) {
    TCPUInfo info;
    GetCPUInfo(info);
#if defined(__x86_64__)
    EXPECT_TRUE(IsCPUIDSupported());
    EXPECT_EQ(info.Vendor.size(), 12u);
    EXPECT_EQ(info.Vendor, GetCPUVendor());
    // The brand text spans leaves 80000002 to 80000004, so its checks need level 4.
    if (GetMaxExtendedLevel() >= 4) {
        EXPECT_EQ(info.Name.size(), 48u);
        EXPECT_EQ(info.Name, GetCPUBrandString());
    }
    EXPECT_GT(info.Frequency, 0);
#else
    EXPECT_EQ(info.Name, "Unidentified CPU");
#endif
}
