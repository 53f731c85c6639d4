// MARQ records: their typed value streams byte by byte, list streams and
// their truncations, the planner's reading of name=value lines.
#include "server/planner/unitMARQRecords.h"

#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Expected bytes, written out by hand: tag, little-endian size, payload.
std::string Le32(int32_t v) {
    const auto u = uint32_t(v);
    return {char(u & 255), char((u >> 8) & 255), char((u >> 16) & 255), char(u >> 24)};
}
std::string I(int32_t v) {
    return std::string("\x01", 1) + Le32(4) + Le32(v);
}
std::string D(double v) {
    char b[8];
    std::memcpy(b, &v, 8);  // the test host is little-endian, as the format
    return std::string("\x03", 1) + Le32(8) + std::string(b, 8);
}
std::string S(const std::string& s) {
    return std::string("\x05", 1) + Le32(int32_t(s.size())) + s;
}
std::string W(const std::u16string& s) {
    std::string out = std::string("\x06", 1) + Le32(int32_t(2 * s.size()));
    for (char16_t c : s) out += {char(c & 255), char(c >> 8)};
    return out;
}

std::string Bytes(TNamedObject& R) {
    TMemoryStream m;
    R.SaveToStream(&m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

std::string Bytes(const TNamedObjectList& L) {
    TMemoryStream m;
    L.SaveToStream(&m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size()));
}

template <class R>
void ExpectRoundTrip(R& Record, const std::string& Expected) {
    const std::string got = Bytes(Record);
    EXPECT_EQ(got, Expected);
    EXPECT_EQ(Record.GetStreamSize(), int32_t(Expected.size()));
    TMemoryStream m;
    m.Write(got.data(), int64_t(got.size()));
    m.SetPosition(0);
    R back;
    back.LoadFromStream(&m);
    EXPECT_EQ(Bytes(back), got);
    EXPECT_EQ(m.Position(), m.Size());
}

TEST(MARQRecords, HostStreamIsByteExact) {
    TMARQHost h;
    h.ID = 1;
    h.UIN = "AB";
    h.HostName = "h";
    h.TimeShift = -2;
    h.UpdatedAt = 1.5;
    const std::string expected(
        "\x01\x04\x00\x00\x00\x01\x00\x00\x00"  // ID 1
        "\x05\x02\x00\x00\x00"
        "AB"  // UIN
        "\x05\x01\x00\x00\x00"
        "h"                                                      // HostName
        "\x05\x00\x00\x00\x00"                                   // ComputerName
        "\x05\x00\x00\x00\x00"                                   // UserName
        "\x05\x00\x00\x00\x00"                                   // ComputerHardware
        "\x01\x04\x00\x00\x00\xFE\xFF\xFF\xFF"                   // TimeShift -2
        "\x03\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF8\x3F",  // UpdatedAt 1.5
        59);
    ExpectRoundTrip(h, expected);

    TMARQHost empty;
    empty.UIN = "AB";
    EXPECT_EQ(empty.GetStreamSize(), 58);  // 9 + 7 + 4 * 5 + 9 + 13
}

// A record of kind R with these fields (ID -1, UIN empty).
template <class R>
R With(const typename R::FieldsType& Fields) {
    R r;
    static_cast<typename R::FieldsType&>(r) = Fields;
    return r;
}

TEST(MARQRecords, EveryKindStreamsItsFieldsInColumnOrder) {
    const std::string noID = I(-1) + S("");
    auto planner = With<TMARQPlanner>(
        {"op", "ho", "c", "p", u"Ком", u"X", "s", 1, 2, 3, 4, 5, 6, 1, 40000.25, 99});
    planner.ID = 7;
    planner.UIN = "u";
    ExpectRoundTrip(planner, I(7) + S("u") + S("op") + S("ho") + S("c") + S("p") + W(u"Ком") +
                                 W(u"X") + S("s") + I(1) + I(2) + I(3) + I(4) + I(5) + I(6) + I(1) +
                                 D(40000.25) + I(99));

    auto item = With<TMARQPlannerItem>({3, 4, "pc", "m", "sf", "su", "sn", "en", "sc", 2, 1, "o"});
    ExpectRoundTrip(item, noID + I(3) + I(4) + S("pc") + S("m") + S("sf") + S("su") + S("sn") +
                              S("en") + S("sc") + I(2) + I(1) + S("o"));

    auto data = With<TMARQPlannerData>({9, "a=b\r\n"});
    ExpectRoundTrip(data, noID + I(9) + S("a=b\r\n"));

    auto worker = With<TMARQWorkerItem>({1, 2, 3, 4, 5, 6, 7, 8, "q?", "a", 2.0, 10, 11, 12});
    ExpectRoundTrip(worker, noID + I(1) + I(2) + I(3) + I(4) + I(5) + I(6) + I(7) + I(8) + S("q?") +
                                S("a") + D(2.0) + I(10) + I(11) + I(12));

    auto capt = With<TMARQWorkerCapt>({1, 2, "img"});
    ExpectRoundTrip(capt, noID + I(1) + I(2) + S("img"));

    const std::string png("\x89PNG\0\x01", 6);
    auto shot = With<TMARQWorkerData>({1, 2, png, "log"});
    ExpectRoundTrip(shot, noID + I(1) + I(2) + S(png) + S("log"));

    auto result =
        With<TMARQResults>({5, "P", "S", "N", "C", -3, 45000.5, "L", "D", 4, "cap", "long"});
    ExpectRoundTrip(result, noID + I(5) + S("P") + S("S") + S("N") + S("C") + I(-3) + D(45000.5) +
                                S("L") + S("D") + I(4) + S("cap") + S("long"));
}

TEST(MARQRecords, AssignCopiesFieldsOnlyFromTheSameClassAndClearKeepsThem) {
    TMARQHost a, b;
    a.ID = 4;
    a.UIN = "x";
    a.HostName = "host";
    b.Assign(&a);
    EXPECT_EQ(b.HostName, "host");
    EXPECT_EQ(b.ID, 4);
    TMARQPlanner p;
    p.HostName = "mine";
    p.Assign(&a);  // the base part only
    EXPECT_EQ(p.ID, 4);
    EXPECT_EQ(p.HostName, "mine");
    p.Assign(nullptr);
    EXPECT_EQ(p.ID, 4);
    b.Clear();
    EXPECT_EQ(b.ID, -1);
    EXPECT_EQ(b.UIN, "");
    EXPECT_EQ(b.HostName, "host");  // the fields stay
}

std::string FiveWorkerCapts(std::vector<size_t>& Boundaries) {
    TMARQWorkerCaptList l;
    for (int i = 0; i < 5; ++i) {
        auto* c = l.AddNew();
        c->ID = i + 1;
        c->UIN = "u" + std::to_string(i);
        c->Captcha = std::string(size_t(i) * 3, 'c');
    }
    std::string all;
    Boundaries = {0};
    for (int i = 0; i < 5; ++i) {
        all += Bytes(*l.Items(i));
        Boundaries.push_back(all.size());
    }
    EXPECT_EQ(Bytes(l), all);  // no count, no header
    return all;
}

TEST(MARQRecords, ListReadsCountedOrToTheEnd) {
    std::vector<size_t> bounds;
    const std::string all = FiveWorkerCapts(bounds);
    TMemoryStream m;
    m.Write(all.data(), int64_t(all.size()));

    m.SetPosition(0);
    TMARQWorkerCaptList two;
    EXPECT_EQ(two.LoadFromStream(&m, 2), 2);
    EXPECT_EQ(size_t(m.Position()), bounds[2]);
    EXPECT_EQ(two.Items(1)->ID, 2);
    EXPECT_EQ(two.Items(2), nullptr);
    EXPECT_EQ(two.Items(-1), nullptr);

    m.SetPosition(0);
    TMARQWorkerCaptList rest;
    EXPECT_EQ(rest.LoadFromStream(&m, 0), 0);
    EXPECT_EQ(rest.LoadFromStream(nullptr, -1), 0);
    EXPECT_EQ(rest.LoadFromStream(&m, -1), 5);
    EXPECT_EQ(rest.Items(4)->Captcha, std::string(12, 'c'));

    TMemoryStream empty;
    EXPECT_EQ(rest.LoadFromStream(&empty, -1), 0);
}

TEST(MARQRecords, EveryTruncationInsideARecordIsRefusedAndKeepsTheRecordsBefore) {
    std::vector<size_t> bounds;
    const std::string all = FiveWorkerCapts(bounds);
    for (size_t cut = 1; cut < all.size(); ++cut) {
        TMemoryStream m;
        m.Write(all.data(), int64_t(cut));
        m.SetPosition(0);
        TMARQWorkerCaptList l;
        size_t whole = 0;
        while (whole + 1 < bounds.size() && bounds[whole + 1] <= cut) ++whole;
        const bool atBoundary = bounds[whole] == cut;
        if (atBoundary) {
            EXPECT_EQ(l.LoadFromStream(&m, -1), int32_t(whole)) << cut;
        } else {
            EXPECT_THROW(l.LoadFromStream(&m, -1), Exception) << cut;
            EXPECT_EQ(l.GetCount(), int32_t(whole)) << cut;
        }
    }
}

TEST(MARQRecords, RandomBytesNeverCrashTheReaders) {
    std::mt19937 rng(1234);
    std::vector<size_t> bounds;
    const std::string valid = FiveWorkerCapts(bounds);
    for (int round = 0; round < 3000; ++round) {
        std::string data = valid;
        // Damage a few bytes (sizes included), or take pure noise.
        if (round % 3 == 0) {
            data.assign(rng() % 200, '\0');
            for (auto& ch : data) ch = char(rng());
        } else {
            for (int k = 0; k < 1 + int(rng() % 4); ++k) data[rng() % data.size()] = char(rng());
        }
        TMemoryStream m;
        m.Write(data.data(), int64_t(data.size()));
        m.SetPosition(0);
        TMARQResultsList results;
        TMARQPlannerList planners;
        try {
            results.LoadFromStream(&m, -1);
        } catch (const Exception&) {}
        m.SetPosition(0);
        try {
            planners.LoadFromStream(&m, -1);
        } catch (const Exception&) {}
    }
}

TEST(MARQRecords, PlannerFromStrings) {
    TOptionsList o;
    o.SetItems("OperatorName", "oper");
    o.SetItems("CompanyName", "Компания");
    o.SetItems("ProductUIN", "P-1");
    o.SetItems("Priority", "12");
    o.SetItems("ProgressMax", "x7");
    o.SetItems("AddedAt", "2009-05-31 14:22:05");
    o.SetItems("Extra", "keep");
    o.SetItems("Other", "too");
    TMARQPlanner p;
    p.ID = 3;
    p.UIN = "same";
    p.LoadFromStrings(&o, true);
    EXPECT_EQ(p.OperatorName, "oper");
    EXPECT_EQ(p.CompanyName, u"Компания");
    EXPECT_EQ(p.ProductUIN, "P-1");
    EXPECT_EQ(p.Priority, 12);
    EXPECT_EQ(p.ProgressMax, -1);  // malformed
    EXPECT_EQ(p.IsPaused, -1);     // missing reads as empty
    EXPECT_DOUBLE_EQ(p.AddedAt, EncodeDate(2009, 5, 31) + EncodeTime(14, 22, 5, 0));
    EXPECT_EQ(p.ID, 3);
    EXPECT_EQ(p.UIN, "same");
    ASSERT_EQ(o.Count(), 2);
    EXPECT_EQ(o.Items("Extra"), "keep");
    EXPECT_EQ(o.Items("Other"), "too");

    for (const char* bad : {"2009/05/31 14:22:05", "2009-05-31", "2009-13-01 00:00:00", ""}) {
        TOptionsList one;
        one.SetItems("AddedAt", bad);
        TMARQPlanner q;
        q.AddedAt = 5;
        q.LoadFromStrings(&one, false);
        EXPECT_EQ(q.AddedAt, 0) << bad;
        EXPECT_EQ(one.Count(), bad[0] ? 1 : 0);  // nothing removed without Remove
    }
    p.LoadFromStrings(nullptr, true);
    EXPECT_EQ(p.OperatorName, "oper");
}

}  // namespace
