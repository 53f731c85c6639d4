#include <gtest/gtest.h>

#include <string>

#include "base/unitCheckMask.h"

TEST(CheckMask, Cases) {
    struct Case {
        const char* input;
        const char* mask;
        bool expected;
    };
    const Case cases[] = {
        {"report.txt", "*.txt", true},
        {"report.txt", "*.doc", false},
        {"abc", "ab", false},  // input left over
        {"ab", "abc", false},  // mask left over
        {"ab", "ab*", true},   // a final "*" may match nothing
        {"abxyz", "ab*", true},
        {"a1b", "a#b", true},
        {"axb", "a#b", false},
        {"axb", "a?b", true},
        {"ab", "a?b", false},
        {"aab", "[a]b", true},
        {"b", "[a]b", true},  // a set may match zero characters
        {"xb", "[!a]b", true},
        {"ab", "[!a]b", false},
        {"ab", "a[]b", false},  // empty set
        {"ab", "a[b", false},   // set not closed
        {"a", "a[", false},
        {"a", "a**", false},  // forbidden pairs
        {"ab", "*?", false},
        {"a1", "*#", false},
        {"ab", "*[a]", false},
        {"ab", "[a]?", false},
        {"ab", "[a]#", false},
        {"ab", "[a][b]", false},
        {"ab", "[a]*", false},
        {"abxb", "a*b", false},  // the run after "*" is placed at its first occurrence
        {"axxb", "a*b", true},
        {"", "*", false},
        {"a", "", false},
        {"Report.TXT", "*.txt", false},  // exact bytes: callers fold case
        {"abc", "a*c", true},
        {"a12c", "a*1#c", true},
        {"xyz", "[xyz]", true},
        {"xyzq", "[xyz]", false},
        {"process.exe", "proc*.exe", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckMask(c.input, c.mask), c.expected)
            << "'" << c.input << "' ~ '" << c.mask << "'";
}
