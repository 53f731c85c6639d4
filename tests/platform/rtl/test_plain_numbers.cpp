// Numbers the suite writes into files, fields and the protocol, and reads
// back from them, carry the dot whatever locale the process runs under: a Qt
// program takes the user's locale from the environment, and the C library's
// printf and strtod follow it ("1,50" under de_DE.UTF-8). Every conversion is
// checked under each locale of the table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/SysUtils.h"
#include "tests/support/Locales.h"

TEST(PlainNumbers, RuntimeConversionsKeepTheDotUnderEveryLocale) {
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        EXPECT_EQ(FloatToStr(1.5), "1.5");
        EXPECT_EQ(FloatToStr(-0.000125), "-0.000125");
        EXPECT_EQ(FloatToStr(1e20), "1E+20");
        EXPECT_EQ(FloatToStr(2.5e-7), "2.5E-7");
        EXPECT_DOUBLE_EQ(StrToFloat(" 2.25 "), 2.25);
        EXPECT_DOUBLE_EQ(StrToFloatDef("1.50", 0), 1.5);
        EXPECT_DOUBLE_EQ(StrToFloat("-1.5e2"), -150);
        EXPECT_THROW(StrToFloat("2,5"), EConvertError);
        EXPECT_EQ(Format("%.2f|%e|%.3e|%g|%.3g|%.2n|%m", {1.5, 1.5, 0.125, 0.1, 2.25, 1234.5, 3.0}),
                  "1.50|1.50000000000000E+000|1.25E-001|0.1|2.25|1,234.50|3.00");
        const double inf = std::numeric_limits<double>::infinity();
        EXPECT_EQ(Format("%e|%.3e|%g", {inf, -inf, -inf}), "INF|-INF|-INF");
        EXPECT_EQ(FormatFloat("#,##0.00", 1572864.0 / 1024), "1,536.00");
        EXPECT_EQ(FormatFloat("0.###", 0.125), "0.125");
    }
}

TEST(PlainNumbers, TheSharedFormAndItsReader) {
    struct Case {
        double Value;
        char Form;
        int Precision;
        const char* Text;
    };
    const Case writes[] = {
        {1.5, 'f', 2, "1.50"},     {1572864.0 / 1048576, 'f', 2, "1.50"},
        {-0.125, 'f', 2, "-0.12"},  // printf's rounding: the binary value, ties to even
        {0.1, 'g', -1, "0.1"},     {1.0 / 3, 'g', -1, "0.3333333333333333"},
        {1e21, 'g', -1, "1e+21"},  {123456.0, 'e', 2, "1.23e+05"},
        {2.5, 'g', 15, "2.5"},     {std::numeric_limits<double>::infinity(), 'g', -1, "inf"},
    };
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        for (const Case& c : writes)
            EXPECT_EQ(PlainFloatText(c.Value, c.Form, c.Precision), c.Text) << c.Value;
        // The widest texts are whole, not cut, and a precision past what a
        // double holds is bounded.
        EXPECT_EQ(PlainFloatText(-1.7e308, 'f', 2).size(), 1u + 309 + 3);
        EXPECT_EQ(PlainFloatText(1.0 / 3, 'f', 5000).size(), 2u + 1000);
        EXPECT_EQ(Format("%.5000e", {1.5}).substr(0, 4), "1.50");

        struct Read {
            const char* Text;
            bool Ok;
            double Value;
        };
        const Read reads[] = {
            {"1.50", true, 1.5}, {"+2", true, 2},         {"-.5", true, -0.5}, {"5.", true, 5},
            {"1e3", true, 1000}, {"1.5E-2", true, 0.015}, {"1,50", false, 0},  {"1 000", false, 0},
            {" 1", false, 0},    {"1.", true, 1},         {".", false, 0},     {"", false, 0},
            {"+", false, 0},     {"1e", false, 0},        {"1e+", false, 0},   {"inf", false, 0},
            {"nan", false, 0},   {"0x10", false, 0},      {"1e400", false, 0}, {"1.2.3", false, 0},
            {"--1", false, 0},   {"+-1", false, 0},       {"1.5\n", false, 0},
        };
        for (const Read& r : reads) {
            double v = -7;
            EXPECT_EQ(TryParsePlainFloat(r.Text, v), r.Ok) << r.Text;
            if (r.Ok) {
                EXPECT_DOUBLE_EQ(v, r.Value) << r.Text;
            }
        }
        // Every shortest text reads back as the same double.
        for (double x : {0.1, 1.0 / 3, 6.02214076e23, -2.5e-310, 1572864.0 / 1048576}) {
            double back = 0;
            ASSERT_TRUE(TryParsePlainFloat(PlainFloatText(x), back)) << x;
            EXPECT_EQ(back, x);
        }
    }
}
