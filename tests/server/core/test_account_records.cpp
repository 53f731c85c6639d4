// Company and product records, their key tables and the column encoding.
#include "server/core/unitAccountDBBase.h"
#include "server/core/unitAccountDBRecords.h"
#include "server/core/unitAccountDBSchema.h"

#include "base/unitOptionsList.h"

#include <gtest/gtest.h>

namespace {

// Checks the in-memory account records and the text encoding of their columns without opening a
// database. Options keys are loaded into a record and saved to a fresh list, so the key tables are
// exercised in both directions, and Assign is tried within and across record classes. The encoding
// tests compare encoded text with the expected output and decode it again. Each test builds its
// own lists and records, so their order does not matter.
TEST(AccountRecords, KeyTablesFollowTheColumns) {
    // Rows are read and written by position: the key tables must list the
    // columns after ID and UIN in table order, with nothing left out but
    // QX_Options.
    auto check = [](auto fields, std::span<const TDBColumn> columns) {
        // The 3 are ID and UIN in front and QX_Options at the end: 21 company keys mean 24
        // columns. A mismatch leaves the lambda here, before columns[i + 2] could run past the
        // end.
        ASSERT_EQ(fields.size() + 3, columns.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_STREQ(fields[i].Column, columns[i + 2].Name);
            EXPECT_EQ(fields[i].Int != nullptr, columns[i + 2].Kind == TDBColumnKind::Int)
                << fields[i].Column;
            EXPECT_EQ(fields[i].Blob, columns[i + 2].Kind == TDBColumnKind::Blob)
                << fields[i].Column;
        }
        EXPECT_STREQ(columns.back().Name, "QX_Options");
    };
    check(TDBCompany::Fields(), DBCompanyColumns());
    check(TDBProduct::Fields(), DBProductColumns());
    EXPECT_EQ(TDBCompany::Fields().size(), 21u);
    EXPECT_EQ(TDBProduct::Fields().size(), 71u);
}

TEST(AccountRecords, CompanyLoadWithRemoveLeavesOnlyOtherKeys) {
    TOptionsList o;
    for (const auto& f : TDBCompany::Fields())
        o.SetItems(f.Key, f.Int ? "12" : std::string("v-") + f.Column);
    o.SetItems("Other/One", "1");
    o.SetItems("Other/Two", "2");
    // Shares the Velocast section with Company_Rev but is not in the key table, so removal must go
    // by the whole key, not by section.
    o.SetItems("Velocast/Other", "3");
    TDBCompany c;
    c.LoadFromOptions(&o, true);
    EXPECT_EQ(o.Count(), 3);
    EXPECT_EQ(o.Items("Other/Two"), "2");
    EXPECT_EQ(c.QX_CompanyRev, 12);
    EXPECT_EQ(c.CI_SI_FaxPhone, "v-CI_SI_FaxPhone");
    EXPECT_EQ(c.Extensions, "v-Extensions");

    TOptionsList back;
    back.SetItems("Keep", "k");
    // An emptied field has to erase the stale value already in the target list, not just be
    // skipped.
    c.CI_Address2.clear();
    back.SetItems("Company_Info/Address_2", "old");
    c.SaveToOptions(&back);
    EXPECT_EQ(back.IndexOfName("Company_Info/Address_2"), -1);  // empty removes the key
    EXPECT_EQ(back.Items("Keep"), "k");
    EXPECT_EQ(back.Items("Company_Info/Company_Name"), "v-CI_CompanyName");
    EXPECT_EQ(back.Items("Velocast/Company_Rev"), "12");

    c.LoadFromOptions(nullptr, true);  // nothing happens
    EXPECT_EQ(c.QX_CompanyRev, 12);
}

TEST(AccountRecords, RevisionParsing) {
    struct Case {
        const char* Value;
        int32_t Rev;
    } cases[] = {{"", -1}, {"7", 7}, {"-3", -3}, {"x1", -1}, {"1x", -1}, {"99999999999", -1}};
    for (const auto& c : cases) {
        TOptionsList o;
        // An empty Value stands for a list without the key. It loads as -1, as does text that is
        // not wholly a number or does not fit int32_t.
        if (*c.Value) o.SetItems("Velocast/Product_Rev", c.Value);
        o.SetItems("Program_Info/Program_Name", "Line1\r\nA \"quoted\" 100%");
        TDBProduct p;
        p.LoadFromOptions(&o, false);
        EXPECT_EQ(p.QX_ProductRev, c.Rev) << c.Value;
        EXPECT_EQ(p.PI_ProgramName, "Line1\r\nA \"quoted\" 100%");
        EXPECT_EQ(o.Count(), *c.Value ? 2 : 1);
    }
    TOptionsList out;
    TDBProduct p;
    p.QX_ProductRev = -1;
    p.SaveToOptions(&out);
    // -1 is written like any other number, while the empty text fields add no key.
    EXPECT_EQ(out.Items("Velocast/Product_Rev"), "-1");
    EXPECT_EQ(out.Count(), 1);
}

TEST(AccountRecords, AssignCopiesColumnsOnlyWithinOneClass) {
    TDBProduct p;
    p.ID = 4;
    p.UIN = "P";
    p.PI_ProgramName = "Prog";
    TDBCompany c;
    c.CI_CompanyName = "Kept";
    // Across classes just ID and UIN are carried over.
    c.Assign(&p);
    EXPECT_EQ(c.ID, 4);
    EXPECT_EQ(c.UIN, "P");
    EXPECT_EQ(c.CI_CompanyName, "Kept");
    TDBCompany c2;
    c2.Assign(&c);
    EXPECT_EQ(c2.CI_CompanyName, "Kept");
    c2.Assign(nullptr);
    EXPECT_EQ(c2.ID, 4);

    TDBPSProduct r;
    r.ProductID = 3;
    r.FieldValue = "v";
    r.TStamp = 9;
    TDBPSProduct r2;
    r2.Assign(&r);
    EXPECT_EQ(r2.ProductID, 3);
    EXPECT_EQ(r2.TStamp, 9);
    EXPECT_EQ(r2.FieldValue, "v");
}

TEST(AccountEncoding, EscapesAndCutsWithoutSplittingAnEscape) {
    struct Case {
        std::string In;
        int Width;
        std::string Out;
    } cases[] = {
        {"", 0, ""},
        {"a\r\nb", 0, "a$0D$0Ab"},
        {"\"$%'", -1, "$22$24$25$27"},
        {std::string("\0\x1F", 2), 0, "$00$1F"},
        {" !#&()~\x7F\x80\xFF", 0, " !#&()~\x7F\x80\xFF"},
        {"abcdef", 4, "abcd"},
        {"ab\"cd", 4, "ab"},  // the escape would pass the width: the rest is not tried
        {"ab\"cd", 5, "ab$22"},
        {std::string(447, 'a') + "\t", 450, std::string(447, 'a') + "$09"},
        {std::string(448, 'a') + "\t", 450, std::string(448, 'a')},
    };
    // A width of 0 or -1 sets no limit. An escape counts as three characters: 447 letters plus $09
    // make exactly 450 and fit, 448 would make 451, so the tab is dropped whole.
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDBString(c.In, c.Width), c.Out) << c.In;
        EXPECT_EQ(EncodeDBStringCut(c.In, c.Width), c.Out) << c.In;
        // Starts as true so that the call has to clear it when nothing was cut.
        bool cut = true;
        EncodeDBStringChecked(c.In, c.Width, cut);
        EXPECT_EQ(cut, DecodeDBString(c.Out) != c.In) << c.In;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    const std::string enc = EncodeDBString(all, 0);
    EXPECT_EQ(enc.find('"'), std::string::npos);
    EXPECT_EQ(enc.find('\''), std::string::npos);
    // The round trip is exact because $ is itself escaped, as $24.
    EXPECT_EQ(DecodeDBString(enc), all);
}

TEST(AccountEncoding, IdentifierRule) {
    for (const char* ok : {"", "CMP-07B0C1A2B3", "Sample_Company", "a1"})
        EXPECT_TRUE(IsSafeDBIdentifier(ok)) << ok;
    for (const char* bad : {"a\"b", "a'b", "a b", "a;b", "a\nb", "a.b", "caf\xC3\xA9"})
        EXPECT_FALSE(IsSafeDBIdentifier(bad)) << bad;
    EXPECT_FALSE(IsSafeDBIdentifier(std::string(256, 'a')));
}

}  // namespace
