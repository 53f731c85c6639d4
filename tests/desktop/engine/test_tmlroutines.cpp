/*
 * Checks the text-template helpers and two boolean evaluators, mostly through tables of input and
 * expected result. Expressions come first, with a callback judging the operands and then with
 * wildcard masks; after them come filling a template, extracting values by one and cleaning those
 * values. No test keeps state for another, so they can run in any order. A closing loop feeds
 * generated templates to the same routines and checks only limits that hold whatever the template
 * says.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/unitOptionsList.h"
#include "desktop/engine/unitBooleanExpressions.h"
#include "desktop/engine/unitTmlRoutines.h"

namespace {

// Positions count from 1 and are -1 without an error. Something missing is reported just past the
// text: "t and" has 5 characters, so its missing operand is at 6.
struct BoolCase {
    const char* expr;
    bool result;
    int error;
    int pos;
};

// Operands are true when they are "t" or "\"t\"", false for "f"; anything
// else is rejected.
bool Judge(const std::string& op, bool& valid) {
    // The answer has two parts: valid tells whether the operand is known, the return value is its
    // truth. The operand t t can only arrive whole from quotes, since two bare operands in a row
    // give error 3.
    valid = op == "t" || op == "f" || op == "t t";
    return op == "t" || op == "t t";
}

TEST(BooleanExpression, Cases) {
    const BoolCase cases[] = {
        {"t", true, 0, -1},
        {"f or t", true, 0, -1},
        {"t and f", false, 0, -1},
        {"f and t or t", true, 0, -1},   // left to right: (f and t) or t
        {"t or t and f", false, 0, -1},  // (t or t) and f
        {"not t", false, 0, -1},
        {"t not f", true, 0, -1},  // the negation of f
        {"(f or t) and (t)", true, 0, -1},
        {"\"t t\"", true, 0, -1},
        {"t and (f or t", false, 4, 14},
        {"t f", false, 3, 3},
        {"and t", false, 2, 1},
        {"", false, 2, 1},
        {"t and", false, 2, 6},
        {"not not t", false, 2, 5},
        {") t", false, 5, 1},
        {"t)", false, 5, 2},
        {"\"t", false, 6, 3},
        {"x", false, 1, 1},
        {"t and x", false, 1, 7},
    };
    for (const auto& c : cases) {
        TBooleanExpression e;
        e.OnGetValue = Judge;
        e.Expression = c.expr;
        e.Evaluate();
        EXPECT_EQ(e.ErrorCode, c.error) << c.expr;
        EXPECT_EQ(e.ErrorPos, c.pos) << c.expr;
        // After an error only the code and position are compared; Result is left open.
        if (c.error == 0) {
            EXPECT_EQ(e.Result, c.result) << c.expr;
        }
    }
}

TEST(BooleanExpression, ShortCircuitSkipsTheCallback) {
    TBooleanExpression e;
    int calls = 0;
    e.OnGetValue = [&](const std::string& op, bool& valid) {
        ++calls;
        return Judge(op, valid);
    };
    e.Expression = "f and x";  // x would be rejected
    e.Evaluate();
    EXPECT_EQ(e.ErrorCode, 0);
    EXPECT_EQ(calls, 1);
    // The expression stays set, so the same object can run it again. Now x reaches Judge, which
    // rejects it with error 1.
    e.ShortCircuit = false;
    e.Evaluate();
    EXPECT_EQ(e.ErrorCode, 1);
    TBooleanExpression none;
    none.Expression = "a";
    none.Evaluate();
    EXPECT_EQ(none.ErrorCode, 1);  // no callback rejects every operand
}

TEST(BooleanExpression, DeepNestingIsAnError) {
    TBooleanExpression e;
    e.OnGetValue = Judge;
    // A recursive parser without a depth limit could run out of stack here. The expected 2 also
    // differs from the 4 that a plain unclosed parenthesis gets in the table above.
    e.Expression = std::string(100000, '(') + "t";
    e.Evaluate();
    EXPECT_EQ(e.ErrorCode, 2);
}

TEST(BooleanWrapper, MasksAgainstOneValue) {
    TBooleanWrapper w;
    // Each mask is an operand tested against the first argument: a-b fits *-* but not *--*, so the
    // negated part holds, while a--b fits both and fails. In v## each # takes one digit.
    EXPECT_TRUE(w.Evaluate("a-b", "*-* and not *--*"));
    EXPECT_FALSE(w.Evaluate("a--b", "*-* and not *--*"));
    EXPECT_TRUE(w.Evaluate("v12", "x* or v##"));
}

TEST(TmlRoutines, RemoveVarsAndLowerTemplateText) {
    EXPECT_EQ(RemoveVars("x{{a}}y{{b"), "xy{{b");
    EXPECT_EQ(RemoveVars("{{a}}{{b}}"), "");
    EXPECT_EQ(LowerTemplateText("AbC {{Name|1|2|Z}} DEF {X}"), "abc {{Name|1|2|Z}} def {x}");
    EXPECT_EQ(LowerTemplateText("A{{B}x}C}D"), "a{{B}x}c}d");  // two "}" end the reference
}

TEST(TmlRoutines, InsertVarsStaysInBase) {
    TOptionsList v;
    v.SetItems("n", "Bob");
    v.SetItems("b", "1");
    EXPECT_EQ(InsertVarsByTemplate("Hi {{n}}!", v, true), "Hi Bob!");
    // With false the value goes in front of the reference, which stays in the text.
    EXPECT_EQ(InsertVarsByTemplate("Hi {{n}}!", v, false), "Hi Bob{{n}}!");
    EXPECT_EQ(InsertVarsByTemplate("{{a|{b}|}}", v, true), "a1");
}

// The result is the position just past the match, counted from 1, or -1 for none: "Size: 12 MB"
// has 11 characters and matches whole, giving 12.
struct ExtractCase {
    const char* name;
    const char* input;
    const char* tml;
    int result;
    const char* vars;  // expected "name=value" lines joined by ";"
};

// The meaning of a part depends on the bars before it: after three come allowed characters, after
// four forbidden ones, after five cleaning steps, after six a condition. So &<> cleans the value
// in one case and rejects it in another with one bar less. In retry_further the first a= is
// followed by letters, so the search moves on to the second.
TEST(TmlRoutines, ExtractVarsByTemplate) {
    const ExtractCase cases[] = {
        {"size", "Size: 12 MB", "Size: {{s|1|5|#}} MB", 12, "s=12"},
        {"to_end", "Name: Editor Pro", "Name: {{n}}", 17, "n=Editor Pro"},
        {"cleanup", "v: <b>x</b>&nbsp; \t", "v: {{v|||||&<>}}", 20, "v=x"},
        {"retry_further", "a=xy; a=12;", "a={{n|||#}};", 12, "n=12"},
        {"no_fit", "a=xy;", "a={{n|1||#}};", -1, ""},
        {"adjacent_first_dropped", "a12b", "a{{x}}{{y}}b", 5, "y=12"},
        {"condition", "id: ab-1", "id: {{i||||||*-#}}", 9, "i=ab-1"},
        {"condition_rejects", "id: ab", "id: {{i||||||*-#}}", -1, ""},
        {"forbidden", "n=a b", "n={{v|||| }}", -1, ""},
        {"four_bars_name_forbidden", "v: <b>x</b>", "v: {{v||||&<>}}", -1, ""},
        {"allowed_classes", "n=Ab9", "n={{v|||Zz#}}", 6, "v=Ab9"},
        {"bad_name_not_stored", "n=1", "n={{9x}}", 4, ""},
        {"literal_missing", "nothing", "x={{v}}", -1, ""},
        {"no_references", "abc", "b", 3, ""},
    };
    for (const auto& c : cases) {
        TOptionsList vars;
        // This entry exists before the call and must survive a match as well as a failure.
        vars.SetItems("keep", "k");
        int r = ExtractVarsByTemplate(c.input, c.input, c.tml, vars, 1);
        EXPECT_EQ(r, c.result) << c.name;
        std::string got;
        for (int i = 0; i < vars.Count(); ++i)
            if (vars.Names(i) != "keep")
                got += (got.empty() ? "" : ";") + vars.Names(i) + "=" + vars.GetValueByIndex(i);
        EXPECT_EQ(got, c.vars) << c.name;
        EXPECT_EQ(vars.Items("keep"), "k");
    }
}

TEST(TmlRoutines, ExtractWithoutRegardToCase) {
    const std::string in = "Version 2.5 Final";
    std::string lc = in;
    // The cast matters because tolower is undefined for negative char values.
    for (char& ch : lc) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    TOptionsList v;
    EXPECT_EQ(ExtractVarsByTemplate(in, lc, LowerTemplateText("VERSION {{Ver}} final"), v, 1), 18);
    EXPECT_EQ(v.Items("Ver"), "2.5");
}

// Steps are single characters that remove or change something. A backslash makes the next
// character literal, so \- deletes hyphens, while t and n alone delete tabs and line feeds. The
// step ! shrinks each run of white space to one blank and drops it at the end, but keeps one in
// front.
TEST(TmlRoutines, CleanUpSteps) {
    struct {
        const char *value, *steps, *want;
    } cases[] = {
        {"  a \t\r\n b  ", "!", " a b"},
        {"x<i>y</i>&amp;z", "&", "xyz"},
        {" \tab \r\n", "<", " \tab"},
        {" \tab \r\n", ">", "ab \r\n"},
        {"aBc", "^", "ABC"},
        {"aBc", "_", "abc"},
        {"a1b22c", "#", "abc"},
        {"a-b-c", "\\-", "abc"},
        {"Hello World", "Z", "ello orld"},
        {"a,b.c", ",", "ab.c"},
        {"x\ty\nz", "tn", "xyz"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanUpValue(c.value, c.steps), c.want) << c.steps;
    EXPECT_TRUE(IsValidFieldName("Program Info/Name_2"));
    EXPECT_FALSE(IsValidFieldName("2nd"));
    EXPECT_FALSE(IsValidFieldName("a-b"));
    EXPECT_FALSE(IsValidFieldName(""));
}

// Random templates and inputs: a match ends inside the input and takes its
// values from it, a failed one leaves the variables alone, and the template
// helpers never lengthen the template.
TEST(TmlRoutines, RandomTemplatesStayBounded) {
    const char* pieces[] = {"{{", "}}", "a", "|", "1", "#", "x", " ", "*", "and", "not", "(", ")"};
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    int matched = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string tml, in;
        for (int k = static_cast<int>(rng() % 10); k > 0; --k)
            tml += pieces[rng() % std::size(pieces)];
        for (int k = static_cast<int>(rng() % 20); k > 0; --k)
            in += pieces[rng() % std::size(pieces)];
        SCOPED_TRACE("template \"" + tml + "\", input \"" + in + "\"");
        TOptionsList v;
        // Starts run from -1 to 3 and so include places before the first character and, for short
        // inputs, past the end.
        const int start = static_cast<int>(rng() % 5) - 1;
        const int end = ExtractVarsByTemplate(in, in, tml, v, start);
        if (end < 0) {
            EXPECT_EQ(v.Count(), 0);
        } else {
            ++matched;
            EXPECT_LE(end, static_cast<int>(in.size()) + 1);  // positions count from 1
            for (int k = 0; k < v.Count(); ++k)
                EXPECT_LE(v.GetValueByIndex(k).size(), in.size()) << v.Names(k);
        }
        TBooleanWrapper w;
        w.Evaluate(in, tml);
        EXPECT_EQ(LowerTemplateText(tml).size(), tml.size());
        EXPECT_LE(RemoveVars(tml).size(), tml.size());
    }
    // Without any match, the checks on end positions and value sizes would never have run.
    EXPECT_GT(matched, 0);
}

}  // namespace
