/*
 * Runs InsertVarsByTemplate over a table of templates and compares each expansion with the
 * expected text. Every case gets a freshly filled variable list, so no case depends on another.
 * The table covers unknown names, unclosed references and nested templates.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "base/unitOptionsList.h"
#include "base/unitTemplateVars.h"

namespace {

struct TemplateCase {
    const char* Tml;
    // When false, the value is inserted in front of the reference and the reference stays: "Hi
    // {{n}}!" becomes "Hi Bob{{n}}!". When true, the reference is removed.
    bool EraseVars;
    const char* Expected;
};

// Shown by the test runner in place of the case's raw bytes.
void PrintTo(const TemplateCase& c, std::ostream* os) {
    *os << "\"" << c.Tml << "\"" << (c.EraseVars ? " erasing" : "") << " -> \"" << c.Expected
        << "\"";
}

class InsertVarsByTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(InsertVarsByTemplateTest, Expands) {
    TOptionsList vars;
    vars.SetItems("n", "Bob");
    vars.SetItems("b", "1");
    vars.SetItems("pct", "50% off");  // stored escaped, read back plain
    const TemplateCase& c = GetParam();
    EXPECT_EQ(InsertVarsByTemplate(c.Tml, vars, c.EraseVars), c.Expected) << c.Tml;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertVarsByTemplateTest,
    ::testing::Values(TemplateCase{"Hi {{n}}!", true, "Hi Bob!"},
                      TemplateCase{"Hi {{n}}!", false, "Hi Bob{{n}}!"},
                      TemplateCase{"{{N}}", true, "Bob"},  // names ignore case
                      TemplateCase{"[{{missing}}]", true, "[]"},
                      TemplateCase{"{{pct}}", true, "50% off"},
                      TemplateCase{"{{a|{b}|}}", true, "a1"},  // inner template
                      TemplateCase{"x{{a|{b}|}}y", false, "xa1{{a|{b}|}}y"},
                      TemplateCase{"{{n}} and {{n", true,
                                   "Bob and {{n"},  // unclosed ends expansion
                      TemplateCase{"a}}b{{n}}", true, "a}}bBob"}, TemplateCase{"{{}}", true, ""},
                      TemplateCase{"", true, ""}, TemplateCase{"no refs", true, "no refs"},
                      TemplateCase{"{{{n}}}", true, "}"}),  // name "{n" is unknown
    [](const ::testing::TestParamInfo<TemplateCase>& info) {
        // Test names must be unique and may hold only letters, digits and underscores, so the
        // index is used instead of the template text.
        return "Case" + std::to_string(info.index);
    });

}  // namespace
