// A script's float constants and conversions read and write the dot under
// any locale the process runs in: the check programs compare the sizes a
// PAD file states ("1.50") with constants such as 0.000001.
#include <gtest/gtest.h>

#include "platform/script/PascalScript.h"
#include "tests/support/Locales.h"

TEST(ScriptNumbers, ConstantsAndConversionsKeepTheDotUnderEveryLocale) {
    const char* program =
        "var d: Double;\n"
        "begin\n"
        "  d := 0.25 + StrToFloat('1.25') + 0.000001;\n"
        "  WriteLn(FloatToStr(d) + ' ' + FloatToStr(1.5e2) + ' ' + Format('%.2f %g', [d, 2.5]) +\n"
        "    ' ' + FormatFloat('0.00', 0.125));\n"
        "  if Abs(StrToFloat('1.50') - 1572864 / 1048576) <= 0.01 + 0.000001 then "
        "WriteLn('near');\n"
        "  WriteLn(FloatToStr(StrToFloatDef('1,5', -1)));\n"
        "end.";
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        const TPSRunResult r = PSRunProgram(program);
        ASSERT_TRUE(r.Compiled && r.Loaded);
        EXPECT_EQ(r.Status, TPSExitStatus::Normal) << r.ExceptionText;
        EXPECT_EQ(r.Output, "1.500001 150 1.50 2.5 0.13\nnear\n-1\n");
    }
}
