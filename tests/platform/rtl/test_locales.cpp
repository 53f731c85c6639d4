// The locales the suites run under come from the build: each of them can be
// set on a machine that generated none, and a scope gives back what it found.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/Locales.h"

TEST(TestLocales, EachLocaleOfTheTableIsInForceForItsScopeOnly) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        {
            testsupport::TLocaleScope locale(name);
            ASSERT_TRUE(locale.Active());
            EXPECT_STREQ(std::getenv("LC_ALL"), name);
            char text[16];
            std::snprintf(text, sizeof text, "%.2f", 1.5);
            const bool comma = std::string(name).find('_') != std::string::npos;
            EXPECT_STREQ(text, comma ? "1,50" : "1.50");
        }
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    }
}
