#include <gtest/gtest.h>

#include "platform/script/PascalScript.h"

// A script may cast any object to any class; the library's classes check the
// object before they use it, so a wrong cast is a script exception, not a crash.
TEST(ScriptCasts, WrongCastsRaiseInsteadOfCrashing) {
    struct {
        const char* body;
        const char* out;
    } cases[] = {
        {"TStream(sl).Write('x', 1);", "caught"},
        {"TMemoryStream(sl).Clear;", "caught"},
        {"WriteLn(IntToStr(TStream(sl).Size));", "caught"},
        {"TStringList(m).Add('x');", "caught"},
        {"m.CopyFrom(TStream(sl), 1);", "caught"},
        {"sl.LoadFromStream(TStream(sl));", "caught"},
        {"if TObject(m) is TStringList then WriteLn('wrong') else WriteLn('not a list');",
         "not a list"},
        {"if TObject(sl) is TStringList then WriteLn('list');", "list"},
    };
    for (const auto& c : cases) {
        std::string text =
            "var sl: TStringList; m: TMemoryStream;\nbegin\n  sl := TStringList.Create; m := "
            "TMemoryStream.Create;\n  try\n    " +
            std::string(c.body) + "\n  except\n    WriteLn('caught');\n  end;\nend.";
        TPSRunResult r = PSRunProgram(text);
        ASSERT_TRUE(r.Compiled) << c.body;
        EXPECT_EQ(r.Status, TPSExitStatus::Normal) << c.body;
        EXPECT_EQ(r.Output, std::string(c.out) + "\n") << c.body;
    }
}
