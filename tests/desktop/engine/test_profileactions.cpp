#include <gtest/gtest.h>

#include "base/unitOptionsList.h"
#include "desktop/engine/unitProfileActions.h"

namespace {

std::string Substitute(const TOptionsList& v, std::string text) {
    SubstituteProfileValue(v, '|', text, "");
    return text;
}

TEST(ProfileActions, ActionsAndExpressions) {
    TOptionsList v;
    v.SetItems("Program_Info/Program_Name", "Editor");
    v.SetItems("Count", "12");
    v.SetItems("Flag", "TRUE");
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"begin ResultString := GetValue('Program_Info/Program_Name') + ' 1.0'; end.",
         "Editor 1.0"},
        {"Please begin here |Program_Info/Program_Name|", "Please begin here Editor"},
        {"begin ResultString := IntToStr(GetInt('Count') + GetInt('Program_Info/Program_Name')); "
         "end.",
         "11"},
        {"begin if GetBool('Flag') and not GetBool('Count') then ResultString := 'yes'; end.",
         "yes"},
        {"begin ResultString := Replace('a-b-c', '-', '+') + IntToStr(FieldsCount('a;b', ';')) + "
         "GetField('x;y', 1, ';'); end.",
         "a+b+c2y"},
        {"begin ResultString := ReplaceByTemplate('Version 2.5', 'version {{v}}', 'ver {{v}}', "
         "false); end.",
         "ver 2.5"},
        {"begin ResultString := ReplaceByTemplate('Version 2.5', 'version {{v}}', 'ver {{v}}', "
         "true); end.",
         ""},
        {"begin ResultString := 'partial'; RaiseException(erCustomError, 'x'); ResultString := "
         "'no'; end.",
         "partial"},
        {"begin ResultString := 'x' end.", "x"},
        {"uses Foo; begin ResultString := 'x'; end.", ""},
        {"begin ResultString := ; end.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Substitute(v, c.text), c.want) << c.text;
}

// A looping action is stopped by its step guard: its result so far stands,
// and it never takes a step past the guard's count.
TEST(ProfileActions, GuardStopsLoopingScripts) {
    TOptionsList v;
    EXPECT_EQ(Substitute(v, "begin ResultString := 'a'; while true do ; end."), "a");
    TProfileAction action;
    EXPECT_EQ(action.RunProfileScript(&v, "begin ResultString := 'b'; while true do ; end."), "b");
    EXPECT_GT(action.StepCount, 0);
    EXPECT_LE(action.StepCount, TProfileAction::MaxSteps + 1);
}

TEST(ProfileActions, LengthLimit) {
    TOptionsList v;
    const std::string body = "begin ResultString := 'ran'; end.";
    EXPECT_EQ(Substitute(v, body + std::string(10000 - body.size(), ' ')), "ran");
    EXPECT_EQ(Substitute(v, body + std::string(10001 - body.size(), ' ')), "Script is too long");
}

TEST(ProfileActions, GlobalVariables) {
    TOptionsList v;
    Substitute(v, "begin SetVar('shared', 'kept'); end.");
    EXPECT_EQ(Substitute(v, "begin ResultString := GetVar('shared'); end."), "kept");
    TProfileGlobalVars& g = TProfileGlobalVars::Instance();
    for (int i = 0; i < 101; ++i) g.SetVar("n" + std::to_string(i), "v");
    EXPECT_EQ(g.GetVar("n0"), "");  // the oldest went
    EXPECT_EQ(g.GetVar("n100"), "v");
    g.SetVar("n100", "");
    EXPECT_EQ(g.GetVar("n100"), "");
}

TEST(ProfileActions, AppendedValuesStayData) {
    TOptionsList v;
    v.SetItems("Name", "Editor");
    std::string text = "<b>|Name|</b>";
    SubstituteProfileValue(v, '|', text, "", "<p>begin ResultString := 'owned'; end. |Name|</p>");
    EXPECT_EQ(text, "<b>Editor</b><p>begin ResultString := 'owned'; end. |Name|</p>");
    // Values that expressions insert are not expanded again either.
    v.SetItems("Desc", "begin ResultString := 'owned'; end. |Name|");
    EXPECT_EQ(Substitute(v, "|Desc|"), "begin ResultString := 'owned'; end. |Name|");
}

}  // namespace
