/*
 * Checks the spin-text routines, which turn a text with {a|b} choice groups and
 * {order:separator:count:...} groups into one variant picked by the site name. Small tables feed
 * the same markup to the expander, the longest-variant search, the length count, the stripper and
 * the validator, and compare both texts and error codes. The routines do not judge a broken text
 * alike, so the tests hold a separate expectation for each. The last tests push the number
 * generator and the expansion to their limits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "desktop/core/unitTextSpinningRoutines.h"
#include "tests/support/Deadline.h"

namespace {

// A failure comes back as its code in angle brackets, such as "<8>", so a table row that expects a
// text shows the code when it fails. Pass code to compare the number itself.
std::string Spin(const std::string& text, const std::string& site, int* code = nullptr) {
    std::string out;
    const int c = SpinText(text, site, out);
    if (code) *code = c;
    return c == 0 ? out : "<" + std::to_string(c) + ">";
}

}  // namespace

// Expected variants were worked out by hand from the generator's definition
// (MD5 of the site, the per-group reseed, the 141/28411/134456 sequence).
TEST(Spinning, SeededChoicesPerSite) {
    // The site stands first here, while Spin takes the text first.
    struct Case {
        const char* site;
        const char* text;
        const char* expected;
    };
    // In an order group the number after the separator is how many choices to join, and two
    // numbers are a range: with "-:1:3:" softpedia.com gets two of the three, "a-e". When the
    // count exceeds the choices they repeat, so "only" with 3 comes out three times; a count of 0
    // gives an empty text, not an error.
    const Case cases[] = {
        {"www.download.com", "{a|b|c}", "c"},
        {"softpedia.com", "{a|b|c}", "c"},
        {"example.org", "{a|b|c}", "a"},
        {"www.download.com", "{red|green|blue|cyan|magenta}", "cyan"},
        {"softpedia.com", "{red|green|blue|cyan|magenta}", "magenta"},
        {"example.org", "{red|green|blue|cyan|magenta}", "green"},
        {"example.org", "{one|two}", "two"},
        {"SITE-12345678", "{one|two}", "one"},
        {"www.download.com", "{order:, :2:alpha|beta|gamma}", "alpha, beta"},
        {"softpedia.com", "{order:-:1:3:{a|b}|{c|d}|e} and {x|{y|z}}", "a-e and y"},
        {"example.org",
         "We {offer|provide|deliver} {order:, :2:3:fast|small|free|safe} {tools|apps}.",
         "We provide safe, fast, small apps."},
        {"Farpost", "{order:; :3:only}", "only; only; only"},
        {"any", "{Hello} x{}y", "Hello xy"},
        {"any", "{order:, :0:a|b}", ""},
        {"any", "no groups | at all", "no groups | at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Spin(c.text, c.site), c.expected) << c.site << " " << c.text;
}

TEST(Spinning, ChoiceDependsOnlyOnSiteAndGroup) {
    const std::string alone = Spin("{a|b|c}", "www.download.com");
    EXPECT_EQ(Spin("{a|b|c}", "www.download.com"), alone);
    // The site name's case does not matter, and other groups do not move it.
    EXPECT_EQ(Spin("{a|b|c}", "WWW.Download.COM"), alone);
    // The compared group comes last and its choices are one letter long, so the final character is
    // its pick.
    const std::string more = Spin("x {one|two|three} {a|b|c}", "www.download.com");
    EXPECT_EQ(more.substr(more.size() - 1), alone);
    // An order group with two of three choices names two different ones.
    const std::string two = Spin("{order:, :2:a|b|c}", "example.org");
    // Two letters and the two-character separator make 4, which puts the picks at positions 0 and
    // 3.
    ASSERT_EQ(two.size(), 4u);
    EXPECT_NE(two[0], two[3]);
}

TEST(Spinning, ErrorCodes) {
    struct Case {
        std::string text;
        int spin;
        int longest;
    };
    // 499 bars split a group into 500 empty choices, which SpinText still accepts; one more bar
    // gives 501 and code 4. The longest-variant search takes both.
    const std::string bars499 = "{" + std::string(499, '|') + "}";
    const std::string bars500 = "{" + std::string(500, '|') + "}";
    const Case cases[] = {
        {"a}b", 2, 0},  // without a "{" the longest variant is the text itself
        {"a{b", 8, 1},
        {"}x", 2, 0},
        {"}{a}", 2, 1},
        {bars499, 0, 0},
        {bars500, 4, 0},
        {"{order:, :500:x}", 13, 0},
        {"{order:x}", 14, 14},
        {"{order:,:x:a}", 15, 15},
        {"{order:,:-1:a}", 15, 15},
        {"{order:,}", 14, 14},
        {"{a|b}}", 2, 0},  // a stray "}" after the last group
        {"{a}}{b}", 2, 2},
        {"{{}}}", 2, 0},
    };
    for (const Case& c : cases) {
        // No row expects -99, so a code that was never written fails the comparison.
        int code = -99;
        Spin(c.text, "example.org", &code);
        std::string longest;
        EXPECT_EQ(code, c.spin) << c.text.substr(0, 30);
        EXPECT_EQ(LongestSpinVariant(c.text, longest), c.longest) << c.text.substr(0, 30);
    }
}

TEST(Spinning, LongestVariant) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // An order group takes its choices from longest to shortest: of x, yyy and zz with a count of
    // 2 it joins yyy and zz. A stray closing brace after a complete group stays in the text.
    const Case cases[] = {
        {"{ab|c} {order:-:2:x|yyy|zz}", "ab yyy-zz"},
        {"{a|bb|cc}", "bb"},  // the first of equally long choices
        {"{x{a|bbb}|cc}", "xbbb"},
        {"{order:, :0:a}", ""},
        {"{order:+:4:a|bb}", "bb+a+bb+bb"},  // past the last choice the first repeats
        {"plain", "plain"},
        {"{a}b}", "ab}"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(LongestSpinVariant(c.text, out), 0) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(Spinning, StripAndMaxLength) {
    // A bar or closing brace leaves a blank, hence the one at the end; an opening brace leaves one
    // only where text precedes it. The order header vanishes whole.
    EXPECT_EQ(StripSpinSyntax("{a|b}"), "a b ");
    EXPECT_EQ(StripSpinSyntax("x{a|b}y"), "x a b y");
    EXPECT_EQ(StripSpinSyntax("{order:, :2:a|b}"), "a b ");
    EXPECT_EQ(StripSpinSyntax("{order:, :1:3:a|b}"), "a b ");
    EXPECT_EQ(StripSpinSyntax("no syntax"), "no syntax");

    // Bars outside braces are plain text and count towards the 12.
    EXPECT_EQ(SpinTextMaxLength("a|b and more"), 12);
    EXPECT_EQ(SpinTextMaxLength("{x|Привет}"), 6);  // UTF-16 characters, not bytes
    EXPECT_EQ(SpinTextMaxLength("{ab|c} {order:-:2:x|yyy|zz}"), 9);
    EXPECT_EQ(SpinTextMaxLengthW(u"{ab|c}"), 2);
    EXPECT_EQ(SpinTextMaxLength("a{b"), 3);  // a broken text keeps its own length
}

TEST(Spinning, Validate) {
    EXPECT_EQ(ValidateSpinText("no braces"), 0);
    // Validation is milder than expansion here: a lone opening brace passes, though SpinText
    // answers 8 for "a{b". Once the text also has a complete group, the unclosed one is reported.
    EXPECT_EQ(ValidateSpinText("only { open"), 0);
    EXPECT_EQ(ValidateSpinText("{a|b} and {c"), 8);
    EXPECT_EQ(ValidateSpinText("{a|b} }"), 2);
    EXPECT_EQ(ValidateSpinText("{order:x}"), 14);
    EXPECT_EQ(ValidateSpinText("{a|{b|c}} {order:, :1:2:x|y}"), 0);
    EXPECT_EQ(ValidateSpinTextW(u"{a|b} }"), 2);
}

TEST(Spinning, RandomRangeWrapsWithoutUndefinedBehaviour) {
    TSpinGenerator gen;
    // The fields are set by hand to put the generator in an exact state, which no site name is
    // needed for.
    gen.Seeded = true;
    gen.X = INT32_MIN;  // |X| stays negative in two's complement
    const int32_t v = SpinRandomRange(gen, 0, 10);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 10);
    gen.X = INT32_MAX;
    // Both bounds are inclusive, so this range holds 2147483648 values, one more than int32_t can
    // express.
    const int32_t w = SpinRandomRange(gen, 0, INT32_MAX);
    EXPECT_GE(w, 0);
    EXPECT_EQ(SpinRandomRange(gen, 7, 7), 7);
    // With the bounds reversed the first one is returned.
    EXPECT_EQ(SpinRandomRange(gen, 9, 3), 9);
}

// Inputs built to make an expansion grow without end must fail quickly and
// without holding much memory (the sanitizer build checks the rest).
TEST(Spinning, HostileInputIsBounded) {
    const std::string longChoice(1990, 'a');
    // Unbounded, the third text alone could reach 99999 times 1990 characters, about 199 million,
    // and the second multiplies three counts of two thousand million.
    const std::string hostile[] = {
        "{order::2000000000:x}",
        "{order:,:2000000000:{order:,:2000000000:{order:,:2000000000:xyz}}}",
        "{order::99999:{" + longChoice + "|b}}",
        "{order:" + std::string(3000, '-') + ":99999:{a|b}|c}",
        "{order::1000000:}",
        "{order::1000000:|}",
        std::string(400, '{') + std::string(400, '}'),
        std::string(600, '{') + std::string(600, '}'),
    };
    for (const std::string& text : hostile) {
        // One deadline covers both the expansion and the longest-variant search.
        const auto start = std::chrono::steady_clock::now();
        std::string out;
        const int code = SpinText(text, "example.org", out);
        std::string longest;
        const int lcode = LongestSpinVariant(text, longest);
        EXPECT_TRUE(testsupport::EndedWithinDeadline(start)) << text.substr(0, 40);
        EXPECT_LE(out.size(), 2 * text.size());
        EXPECT_LE(longest.size(), SpinWorkLimit(text.size()));
        (void)code;
        (void)lcode;
    }
    std::string out;
    EXPECT_EQ(SpinText("{order:,:2000000000:x}", "s", out), 13);
    EXPECT_EQ(LongestSpinVariant("{order:,:2000000000:x}", out), 13);
    EXPECT_EQ(SpinText(std::string(600, '{') + std::string(600, '}'), "s", out), 4);
}
