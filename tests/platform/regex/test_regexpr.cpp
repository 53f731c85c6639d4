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

// An item takes a character, whatever its bytes; bytes that are no UTF-8
// match nothing, never raise, and leave the rest of the text matchable.
TEST(RegExpr, ItemsTakeCharactersNotBytes) {
    const struct {
        const char *pattern, *input;
        bool match;
    } rows[] = {
        {"^.$", "a", true},
        {"^.$", "\xC3\xA9", true},          // é, two bytes
        {"^.$", "\xE6\xBC\xA2", true},      // 漢, three
        {"^.$", "\xF0\x9F\x9A\x80", true},  // U+1F680, four
        {"^.{2}$", "\xF0\x9F\x9A\x80", false},
        {"^.{3}$", "a\xC3\xA9\xE6\xBC\xA2", true},
        {"^\\xE9$", "\xC3\xA9", true},  // a code point, not a byte
        {"^[^\\x00-\\x7F]+$", "\xD0\xB6\xF0\x9F\x98\x80", true},
        {"(?i)^\xD0\x96$", "\xD0\xB6", true},  // Ж and ж: case folds beyond ASCII
        {"^\\w+$", "\xD0\xB6", false},         // classes stay ASCII
        {"^\\d$", "\xD9\xA3", false},          // Arabic-Indic three is no \d
        // A lone byte, a cut sequence, a surrogate: no character, no error.
        {"a",
         "\xFF"
         "a",
         true},
        {"^.",
         "\xFF"
         "a",
         false},
        {"^a.$", "a\xC3", false},
        {"^a.b$",
         "a\xED\xA0\x80"
         "b",
         false},
        {"b$",
         "\xED\xA0\x80"
         "b",
         true},
        // A check of a whole value never passes one that holds such a byte:
        // \Z and \z hold at the text's real end only, as "$" does.
        {"^\\d+\\Z",
         "12\xFF"
         "abc",
         false},
        {"^\\d+\\z",
         "12\xFF"
         "abc",
         false},
        {"^[0-9]{3,16}\\Z", "123\xFF<script>", false},
        {"^([a-zA-Z '\\-]|[^\\x00-\\x7F])*\\Z",
         "Fran\xE7"
         "e; DROP @@",
         false},
        {"^(http|https)://.{2,120}\\Z", "http://ab\xFF evil", false},
        {"^\\d+\\Z", "12\xFF", false},
        {"\\d+\\z",
         "\xFF"
         "12",
         true},                          // after the byte, the real end
        {"^\\d+\\Z", "12\n", true},      // \Z: before a last line break too
        {"^\\d+\\z", "12\n", false},     // \z: the very end only
        {"(?m)^1\\Z", "1\n2", false},    // the text's end, not a line's
        {"^a\\Q\\Z\\E$", "a\\Z", true},  // quoted: the letters
        {"^a\\\\Z$", "a\\Z", true},      // an escaped backslash, then Z
        // Where PCRE2 reads no escape, the letters are no end: comments, a
        // verb's name, the character after \c.
        {"a(?#\\Z)b", "ab", true},
        {"^\\d+(?# digits up to \\Z)$", "12", true},
        {"a(?# end: \\z )b", "ab", true},
        {"(*MARK:\\Z)a", "a", true},
        {"(*:x\\z)a", "a", true},
        {"a\\c\\Z", "a\x1cZ", true},
        {"^[0-9]{4}\\Z(?# year, then the end: \\Z)", "2024", true},
        {"^[0-9]{4}\\Z(?# year, then the end: \\Z)", "2024\xFF", false},
        // However the end is written, it is the text's real end.
        {"(?#\\Q)^\\d+\\Z",
         "12\xFF"
         "abc",
         false},
        {"(?#\\Q)^\\d+\\Z", "12", true},
        {"(?x)^\\d+ # \\Q note\n\\Z",
         "12\xFF"
         "abc",
         false},
        {"(?x)^\\d+ # \\Q note\n\\Z", "12", true},
        {"^\\d+(?:\\c\\Q)?\\Z",  // \c\ and a Q, not a quote
         "12\xFF"
         "abc",
         false},
        {"^\\d+(?:\\c\\Q)?\\Z", "12\x1cQ", true},
        {"^\\d+\\c\\\\Z", "12\x1c\xFF", false},
        {"^\\d+\\Z", "12\n\xFF", false},  // no line break before a real end
        {"(*CRLF)^\\d+\\Z", "12\r\n\xFF", false},
        {"(*ANY)^\\d+\\Z", "12\xE2\x80\xA8", true},  // U+2028 ends a line
        {"(*ANY)^\\d+\\Z", "12\xE2\x80\xA8\xFF", false},
        {"^\\d+(?C1)\\Z",
         "12\xFF"
         "abc",
         false},
        {"(?<=\\d\\z)",
         "12\xFF"
         "abc",
         false},
        {"(?(DEFINE)(?<e>\\z))^\\d+(?&e)",
         "12\xFF"
         "abc",
         false},
        {"(?(DEFINE)(?<e>\\z))^\\d+(?&e)", "12", true},
    };
    for (const auto& r : rows) {
        try {
            TRegExpr re(r.pattern);
            EXPECT_EQ(re.Exec(r.input), r.match) << r.pattern << " on " << r.input;
        } catch (const ERegExpr& e) {
            ADD_FAILURE() << r.pattern << ": " << e.what();
        }
    }
    // As many ends as PCRE2 takes.
    std::string ends = "^a";
    for (int i = 0; i < 3000; ++i) ends += "\\z";
    EXPECT_NO_THROW(EXPECT_TRUE(TRegExpr(ends).Exec("a")));
    EXPECT_NO_THROW(EXPECT_FALSE(TRegExpr(ends).Exec("a\xFF")));
    // Too large for a callout before every item: UTF-8 text matches as
    // written, a text that is not is never passed.
    const std::string as(10000, 'a');
    TRegExpr large("^" + as + "\\z");
    EXPECT_TRUE(large.Exec(as));
    EXPECT_FALSE(large.Exec("b\xFF"));
    bool passed = false;
    try {
        passed = large.Exec(as + "\xFF");
    } catch (const ERegExprLimit&) {}
    EXPECT_FALSE(passed);
    // Offsets are bytes of the UTF-8 text, on character boundaries.
    TRegExpr b("b+");
    ASSERT_TRUE(
        b.Exec("\xC3\xA9\xF0\x9F\x9A\x80"
               "bb"));
    EXPECT_EQ(b.MatchPos(), 6u);
    EXPECT_EQ(b.MatchLen(), 2u);
    // A start inside a character finds what follows it.
    EXPECT_TRUE(
        b.Exec("\xC3\xA9"
               "b",
               1));
    EXPECT_EQ(b.MatchPos(), 2u);
    // Empty matches step over whole characters; bad bytes are kept.
    TRegExpr empty("x*");
    EXPECT_EQ(empty.ReplaceAll("\xC3\xA9\xFF", "-"), "-\xC3\xA9-\xFF-");
    EXPECT_EQ(TRegExpr("x\\z").ReplaceAll("ax\xFF"
                                          "x",
                                          "-"),
              "ax\xFF-");
    EXPECT_EQ(TRegExpr("(?#\\Q)x\\z")
                  .ReplaceAll("ax\xFF"
                              "x",
                              "-"),
              "ax\xFF-");
    TRegExpr dot(".");
    EXPECT_EQ(dot.ReplaceAll("\xF0\x9F\x9A\x80\xFF"
                             "a",
                             "#"),
              "#\xFF#");
    // A pattern that is no UTF-8 is an invalid pattern.
    EXPECT_THROW(TRegExpr("\xFF"), ERegExpr);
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
    TRegExpr re("^(a+)+$", limits);
    EXPECT_THROW(re.Exec(subject), ERegExprLimit);
    EXPECT_THROW(re.ReplaceAll(subject, "x"), ERegExprLimit);
    EXPECT_TRUE(testsupport::EndedWithinDeadline(start));  // unlimited, it would take hours
}

TEST(RegExpr, DefaultLimitsApplyToNewExpressions) {
    TRegExprLimits saved = GetDefaultRegExprLimits();
    TRegExprLimits tight;
    tight.MatchLimit = 10;
    SetDefaultRegExprLimits(tight);
    TRegExpr re("^(a|b)*c$", GetDefaultRegExprLimits());
    EXPECT_THROW(re.Exec(std::string(200, 'a') + "c!"), ERegExprLimit);
    SetDefaultRegExprLimits(saved);
}
