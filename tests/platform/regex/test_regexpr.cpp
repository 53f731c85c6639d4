#include <gtest/gtest.h>

#include <chrono>

#include "platform/regex/RegExpr.h"
#include "tests/support/Deadline.h"

TEST(RegExpr, FindsAndReplacesLiterally) {
    TRegExpr re("b+");
    ASSERT_TRUE(re.Exec("aabbbc"));
    EXPECT_EQ(re.MatchPos(), 2u);
    EXPECT_EQ(re.MatchLen(), 3u);
    EXPECT_FALSE(re.Exec("xyz"));

    struct Case {
        const char *pattern, *input, *repl, *want;
    } cases[] = {
        {"b+", "abbcb", "$1", "a$1c$1"},   // replacement is literal
        {"(a)", "aXa", "\\1", "\\1X\\1"},  // no back references either
        {"x*", "ab", "-", "-a-b-"},        // empty matches advance
        {"[0-9]+", "v12.5", "#", "v#.#"}, {"q", "none", "z", "none"},
    };
    for (const auto& c : cases) {
        TRegExpr r(c.pattern);
        EXPECT_EQ(r.ReplaceAll(c.input, c.repl), c.want) << c.pattern;
    }
}

TEST(RegExpr, Utf8PatternsCountCharacters) {
    TRegExpr re("^.$", true);
    EXPECT_TRUE(re.Exec("\xD0\x96"));  // one Cyrillic letter, two bytes
    TRegExpr bytes("^.$", false);
    EXPECT_FALSE(bytes.Exec("\xD0\x96"));
    // A malformed UTF-8 subject is no error, it just does not match there.
    TRegExpr any("a", true);
    EXPECT_TRUE(
        any.Exec("\xFF"
                 "a"));
}

TEST(RegExpr, InvalidPatternRaises) {
    EXPECT_THROW(TRegExpr("["), ERegExpr);
    EXPECT_THROW(TRegExpr("(a"), ERegExpr);
}

TEST(RegExpr, CatastrophicBacktrackingHitsTheLimitQuickly) {
    std::string subject(40, 'a');
    subject += '!';
    TRegExprLimits limits;
    limits.MatchLimit = 100000;
    auto start = std::chrono::steady_clock::now();
    TRegExpr re("^(a+)+$", false, limits);
    EXPECT_THROW(re.Exec(subject), ERegExprLimit);
    EXPECT_THROW(re.ReplaceAll(subject, "x"), ERegExprLimit);
    EXPECT_TRUE(testsupport::EndedWithinDeadline(start));  // unlimited, it would take hours
}

TEST(RegExpr, DefaultLimitsApplyToNewExpressions) {
    TRegExprLimits saved = GetDefaultRegExprLimits();
    TRegExprLimits tight;
    tight.MatchLimit = 10;
    SetDefaultRegExprLimits(tight);
    TRegExpr re("^(a|b)*c$", false, GetDefaultRegExprLimits());
    EXPECT_THROW(re.Exec(std::string(200, 'a') + "c!"), ERegExprLimit);
    SetDefaultRegExprLimits(saved);
}
