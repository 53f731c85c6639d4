/*
 * Checks the template expression evaluator, which rewrites a text in place by replacing each
 * expression between '|' signs with its value. Most of the language is pinned down by one table of
 * input and expected output, run once as separately named tests and again in a loop under each
 * test locale, both times against the same fixed values. Separate tests cover name lookup, regular
 * expressions that are refused, and random or very deep input. MAKEFILE sends its output through a
 * save dialog hook that outlives a single test, so those tests share a fixture that removes the
 * hook afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>

#include "base/unitOptionsList.h"
#include "desktop/engine/unitEngineHooks.h"
#include "desktop/engine/unitTemplateExpressions.h"
#include "platform/regex/RegExpr.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Locales.h"

namespace {

// Adds the pairs in the order given, which matters when a name is repeated, because lookup takes
// the first line. Names and values arrive as C strings, so a value cannot carry an embedded NUL.
TOptionsList MakeValues(std::initializer_list<std::pair<const char*, const char*>> lines) {
    TOptionsList v;
    for (const auto& [n, val] : lines) v.AddValue(n, val);
    return v;
}

// Takes the text by value because the evaluator edits its argument. If the evaluator throws, that
// copy is lost, so tests that look at the text after an exception call the evaluator directly.
std::string Expand(const TOptionsList& v, std::string text, const std::string& prefix = "") {
    EvaluateTemplateExpressions(v, '|', text, prefix);
    return text;
}

// The name becomes part of a GoogleTest test name, so it has to be unique in the table and use
// only letters, digits and underscores.
struct ExprCase {
    const char* name;
    const char* text;
    const char* want;
};

// Shown by the test runner in place of the case's raw bytes.
void PrintTo(const ExprCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\" -> \"" << c.want << "\"";
}

// Backslashes are doubled for C++: '\\41' reaches the evaluator as \41 and gives "A". Positions
// differ by function: ELEMENT counts from 0, so ELEMENT(1) of 'a b;c' is "b", while COPY counts
// from 1, so COPY(2, 3) of 'abcdef' is "bcd". Literals are split after some \x escapes because a
// hex escape would otherwise swallow a following "e" or "b" as another digit. In
// length_counts_characters, 11 bytes (1+4+1+2+3) make 5 characters.
const ExprCase kCases[] = {
    {"identifier", "Name: |Program_Info/Program_Name|", "Name: Editor"},
    {"unknown_identifier", "Name: |Nothing/Here|", "Name: "},
    {"single_delimiter_stays", "a|b", "a|b"},
    {"empty_expression", "||", ""},
    {"side_by_side_concatenates", "|'a' 'b'|", "ab"},
    {"plus_concatenates", "|'a' + 'b'|", "ab"},
    {"double_quotes", "|\"x\"|", "x"},
    {"numeric_compare", "|'1.0' <= '1'|", "TRUE"},
    {"text_compare_exact", "|'1.0' == '1'|", "FALSE"},
    {"text_compare_nocase", "|'abc' = 'ABC'|", "TRUE"},
    {"not_equal_nocase", "|'abc' <> 'ABC'|", "FALSE"},
    {"not_equal", "|'abc' != 'ABC'|", "TRUE"},
    {"numeric_greater", "|'10' > '9'|", "TRUE"},
    {"decimal_less", "|'1.5' < '1.7'|", "TRUE"},
    {"decimal_equal_values", "|'2.50' >= '2.5'|", "TRUE"},
    {"nocase_with_capital_i", "|'FILE_INFO' = 'file_info'|", "TRUE"},
    {"in_with_capital_i", "|'INFO' in 'File_Info'|", "TRUE"},
    {"text_greater", "|'10' > '9x'|", "FALSE"},
    {"if_true", "|IF(X == 'a'){'yes'}ELSE{'no'}|", "yes"},
    {"if_false_else", "|IF(Y == 'a'){'yes'}ELSE{'no'}|", "no"},
    {"if_true_drops_tail", "|IF(X == 'a'){'yes'} 'tail'|", "yes"},
    {"if_false_keeps_tail", "|IF(Y == 'a'){'yes'} 'tail'|", "tail"},
    {"elsif", "|IF(Y == 'a'){'1'}ELSIF(X == 'a'){'2'}ELSE{'3'}|", "2"},
    {"lowercase_false_is_true", "|IF(L){'set'}|", "set"},
    {"element_default_separators", "|ELEMENT(1) 'a b;c'|", "b"},
    {"element_own_separator", "|ELEMENT(0, '/') 'x/y'|", "x"},
    {"element_leading_separator", "|ELEMENT(0) ' a'|", ""},
    {"urldomain", "|URLDOMAIN('http://host:8080/a/b.html?q=1')|", "host"},
    {"urlpath", "|URLPATH('http://host:8080/a/b.html?q=1')|", "/a/"},
    {"urlpath_root", "|URLPATH('http://host')|", "/"},
    {"urlfilename", "|URLFILENAME('http://host:8080/a/b.html?q=1')|", "b.html"},
    {"urlparams", "|URLPARAMS('http://host:8080/a/b.html?q=1')|", "?q=1"},
    {"urlproto", "|URLPROTO('http://host:8080/a/b.html?q=1')|", "http://"},
    {"url_without_scheme", "|URLDOMAIN('host/a') URLPATH('host/a') URLPROTO('host/a')|", ""},
    {"length_then_concat", "|LENGTH('abc') + 'x'|", "3x"},
    {"escape_newline", "|'ab\\n'|", "ab\r\n"},
    {"escape_cr", "|'a\\rb'|", "a\rb"},
    {"escape_hex", "|'\\41'|", "A"},
    {"escape_quote", "|'\\27'|", "'"},
    {"escape_bad_hex", "|'\\zz'|", "?"},
    {"language_fallback", "|Program_Descriptions/German/Char_Desc_45|", "Short"},
    {"no_fallback_in_condition", "|IF(Program_Descriptions/German/Char_Desc_45){'de'}ELSE{'none'}|",
     "none"},
    {"blanks_in_names", "|Program_Info/Program_Version|", "1.0"},
    {"grouped_and", "|(X == 'a') AND (Y == 'b')|", "TRUE"},
    {"ungrouped_and_has_no_precedence", "|X == 'a' AND Y == 'b'|", "FALSE"},
    {"or", "|(X == 'z') OR (Y == 'b')|", "TRUE"},
    {"in", "|'ED' IN Program_Info/Program_Name|", "TRUE"},
    {"in_empty_left", "|'' IN 'abc'|", "FALSE"},
    {"not_operand", "|!X|", "FALSE"},
    {"not_group", "|!(X == 'b')|", "TRUE"},
    {"uppercase", "|UPPERCASE 'abc' 'd'|", "ABCD"},
    {"lowercase_in_group", "|(LOWERCASE 'AB') 'C'|", "abC"},
    {"trimleft_blanks", "|TRIMLEFT('') '  x '|", "x "},
    {"trimleft_set", "|TRIMLEFT('ab') 'abacus'|", "cus"},
    {"trimword", "|TRIMWORD(' ') 'one two three'|", "one two"},
    {"trimword_empty_set", "|TRIMWORD('') 'abc'|", ""},
    {"replace_nocase", "|REPLACE('A', 'x') 'banana'|", "bxnxnx"},
    {"pregreplace_literal", "|PREGREPLACE('[0-9]+', '$1') 'v12.5'|", "v$1.$1"},
    {"pregreplace_end_in_comment", "|PREGREPLACE('a(?#\\5CZ)b', '-') 'xaby'|", "x-y"},
    {"copy", "|COPY(2, 3) 'abcdef'|", "bcd"},
    {"copy_clipped", "|COPY(5, 10) 'abcdef'|", "ef"},
    {"delete", "|DELETE(2, 3) 'abcdef'|", "aef"},
    // Characters, as PAD counts them: an emoji or U+20BB7 is one, never cut
    // in two; a combining accent is one of its own.
    {"length_counts_characters",
     "|LENGTH('a\xF0\x9F\x9A\x80"
     "e\xCC\x81\xE6\xBC\xA2')|",
     "5"},
    {"copy_by_characters",
     "|COPY(2, 2) 'a\xF0\x9F\x9A\x80\xF0\xA0\xAE\xB7"
     "b'|",
     "\xF0\x9F\x9A\x80\xF0\xA0\xAE\xB7"},
    {"copy_never_halves_a_pair", "|COPY(1, 1) '\xF0\x9F\x98\x80\xF0\x9F\x98\x80'|",
     "\xF0\x9F\x98\x80"},
    {"delete_by_characters",
     "|DELETE(2, 1) 'a\xF0\xA0\xAE\xB7"
     "b'|",
     "ab"},
    {"tokens_are_not_delimited", "|ORDER|", "FALSE"},
    {"missing_paren_ends_expression", "|ELEMENT(1 'a b'|", ""},
    {"unknown_character_stops", "|'a' # 'b'|", "a"},
    {"unclosed_literal", "|'abc|", "abc"},
    {"os_flag_tail_is_part_of_the_name", "|Runtime/OS_Flags/OS\\2 Warp 4 + 'z'|", "z"},
    {"no_tail_elsewhere", "|Runtime/OS_Flags/XX\\2 + 'z'|", ""},
    {"two_expressions", "|X|-|Y|", "a-b"},
};

class ExpressionCases : public ::testing::TestWithParam<ExprCase> {};

// Built on first use and then shared read-only by both runs of the table. Several lines are there
// for one particular case: the name with blanks is asked for with underscores, "false" in lower
// case must still count as true in an IF, and only the English description exists so that a German
// lookup has something to fall back to.
const TOptionsList& CaseValues() {
    static const TOptionsList v = MakeValues({
        {"Program_Info/Program_Name", "Editor"},
        {"Program Info/Program Version", "1.0"},
        {"X", "a"},
        {"Y", "b"},
        {"L", "false"},
        {"Program_Descriptions/English/Char_Desc_45", "Short"},
    });
    return v;
}

TEST_P(ExpressionCases, Expands) {
    EXPECT_EQ(Expand(CaseValues(), GetParam().text), GetParam().want) << GetParam().text;
}

// Uses the case name as the test's suffix, so a single case can be picked with a filter instead of
// by its index, which shifts when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Language, ExpressionCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Numbers compare by value and names by ASCII letters whatever the locale
// (the dot under a comma locale, "I" and "i" under the Turkish rules).
TEST(Expressions, EveryCaseExpandsAlikeUnderEveryLocale) {
    for (const char* name : testsupport::kLocales) {
        // The trace adds the locale to a failure message; without it, the same case failing under
        // two locales would look identical.
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        for (const ExprCase& c : kCases) EXPECT_EQ(Expand(CaseValues(), c.text), c.want) << c.name;
    }
}

TEST(Expressions, ValuesAreUtf8AndTextIsUtf8) {
    // Two letters of two bytes each, so a length counted in bytes would give 4 instead of 2.
    TOptionsList v = MakeValues({{"N", "\xD0\x96\xD0\xB0"}});  // Cyrillic, UTF-8
    EXPECT_EQ(Expand(v, "|LENGTH(N)|"), "2");
    EXPECT_EQ(Expand(v, "\xC3\xA9 |N|"), "\xC3\xA9 \xD0\x96\xD0\xB0");
}

TEST(Expressions, PrefixIsTriedFirst) {
    TOptionsList v =
        MakeValues({{"Field/Caption", "with prefix"}, {"Caption", "plain"}, {"Other", "o"}});
    // "Field/Caption" exists and wins over "Caption"; "Field/Other" does not, so the lookup goes
    // on to plain "Other" and gives "o".
    EXPECT_EQ(Expand(v, "|Caption| |Other|", "Field/"), "with prefix o");
}

TEST(Expressions, FirstOfTwoLinesWins) {
    TOptionsList v;
    v.AddValue("A", "first");
    v.AddValue("A", "second");
    EXPECT_EQ(Expand(v, "|A|"), "first");
}

TEST(Expressions, InvalidRegularExpressionRaisesAndKeepsText) {
    TOptionsList v;
    std::string text = "keep |PREGREPLACE('[', 'x') 'abc'|";
    // The text in front of the expression must survive too, so a caller that catches the exception
    // still holds the whole template and not a half-expanded one.
    EXPECT_THROW(EvaluateTemplateExpressions(v, '|', text, ""), ERegExpr);
    EXPECT_EQ(text, "keep |PREGREPLACE('[', 'x') 'abc'|");
}

TEST(Expressions, BacktrackingRegularExpressionIsBounded) {
    // The pointer from c_str() belongs to a temporary string. That is valid here because the
    // temporary lives until the end of the full statement, after MakeValues has returned; storing
    // the pointer first and using it in a later statement would leave it dangling.
    TOptionsList v = MakeValues({{"S", std::string(40, 'a').append("!").c_str()}});
    // The nested + lets 40 letters be split into groups in 2^39 ways, and the closing "!" makes
    // each of them fail at $. A plain backtracking matcher would practically never finish, so the
    // evaluator has to give up with ERegExprLimit.
    std::string text = "|PREGREPLACE('^(a+)+$', 'x') S|";
    EXPECT_THROW(EvaluateTemplateExpressions(v, '|', text, ""), ERegExprLimit);
}

class MakeFileTest : public ::testing::Test {
protected:
    // The hooks installed by these tests can capture locals of the test body by reference, so none
    // may stay installed once the test is over. Later tests also count on starting without a hook.
    void TearDown() override { SetEngineSaveDialogHook(nullptr); }
    // The process id keeps test processes running at the same time out of each other's folder. The
    // path is only computed here; a test that needs the folder creates and removes it itself.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("mv_makefile_" + std::to_string(::getpid()));
};

TEST_F(MakeFileTest, SavesTheExpandedRestOfTheTemplate) {
    std::filesystem::create_directories(dir);
    const std::string target = (dir / "out.txt").string();
    TSaveDialogRequest seen;
    SetEngineSaveDialogHook([&](const TSaveDialogRequest& r, std::string& chosen) {
        seen = r;
        chosen = target;
        return true;
    });
    TOptionsList v = MakeValues({{"Name", "Editor"}});
    // MAKEFILE splits the output: what precedes it stays in the result, followed by the chosen
    // path, while the template after the closing '|' is expanded into the file. The literal
    // 'ignored' inside the same expression ends up in neither.
    std::string out = Expand(v, "head |MAKEFILE('pad', 'xml') 'ignored'|line1 |Name|\nline2");
    EXPECT_EQ(out, "head " + target);
    EXPECT_EQ(seen.FileName, "pad");
    EXPECT_EQ(seen.DefaultExt, "xml");
    EXPECT_EQ(seen.Filter, "*.xml|*.xml");
    // The saved text has CR LF line ends and one after the last line, although the template uses a
    // bare \n and does not end with a line break.
    EXPECT_EQ(LoadFileToString(target), "line1 Editor\r\nline2\r\n");
    std::filesystem::remove_all(dir);
}

TEST_F(MakeFileTest, CancelledOrHeadlessDialogWritesNothing) {
    TOptionsList v;
    // Has to run before the next line installs a hook. With no hook the result is the same as for
    // a cancelled dialog: the output stops at the expression, and the rest of the template is
    // dropped, including the expression in it.
    EXPECT_EQ(Expand(v, "a|MAKEFILE('n', 'txt')|rest |'x'|"), "a");  // no hook installed
    SetEngineSaveDialogHook([](const TSaveDialogRequest&, std::string&) { return false; });
    EXPECT_EQ(Expand(v, "b|MAKEFILE('n', 'txt')|rest"), "b");
}

TEST(Expressions, RandomInputNeverCrashes) {
    const char* pieces[] = {"|",
                            "'",
                            "\"",
                            "(",
                            ")",
                            "{",
                            "}",
                            "IF(",
                            "ELSE",
                            "ELSIF(",
                            "+",
                            "==",
                            "=",
                            "<",
                            "!",
                            "AND",
                            "OR",
                            "IN",
                            "ELEMENT(",
                            "COPY(",
                            "DELETE(",
                            "REPLACE(",
                            "PREGREPLACE(",
                            "URLPATH(",
                            "LENGTH(",
                            "TRIMWORD(",
                            ",",
                            "\\",
                            "\\4",
                            "1",
                            "-5",
                            "X",
                            " ",
                            "UPPERCASE ",
                            "a.b/c",
                            "\xD0\x96",
                            "\xFF",
                            "TRIMLEFT(",
                            "MAKEFILE("};
    TOptionsList v = MakeValues({{"X", "a"}});
    // A fixed seed makes a failure repeatable. The C++ standard fixes the output of mt19937 but
    // not that of its distributions, so plain remainders keep the texts the same with every
    // standard library.
    std::mt19937 rng(1234);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        int n = static_cast<int>(rng() % 30);
        for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
        // The evaluator overwrites text, so the input is kept for both checks below. An exception
        // other than ERegExpr is not caught and fails the test.
        const std::string before = text;
        try {
            EvaluateTemplateExpressions(v, '|', text, "");
            // Valid UTF-8 without a delimiter holds no expression: it stays.
            if (before.find('|') == std::string::npos && before.find('\xFF') == std::string::npos) {
                EXPECT_EQ(text, before);
            }
        } catch (const ERegExpr&) {
            EXPECT_EQ(text, before) << "a refused regular expression changes nothing";
        }
    }
    // Deep nesting ends with the value built so far instead of exhausting
    // the stack: nothing before the parentheses run out, the first letters
    // of a long sum.
    std::string deep = "<|" + std::string(100000, '(') + "'x'|>";
    EvaluateTemplateExpressions(v, '|', deep, "");
    EXPECT_EQ(deep, "<>");
    std::string chain = "<|";
    for (int i = 0; i < 50000; ++i) chain += "'a'+";
    chain += "|>";
    EvaluateTemplateExpressions(v, '|', chain, "");
    ASSERT_GT(chain.size(), 3u);
    // All 50000 letters plus "<" and ">" would make 50002 characters, so a smaller size proves
    // that the sum was cut short.
    EXPECT_LT(chain.size(), 50002u);
    // The search starts after "<" and must first stop at the final ">", so nothing but "a" lies
    // between them and no piece of the unread expression leaks into the result.
    EXPECT_EQ(chain.find_first_not_of('a', 1), chain.size() - 1) << chain.substr(0, 80);
}

}  // namespace
