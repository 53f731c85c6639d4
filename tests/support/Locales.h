// Running a test as a user who does not write English: the five locales the
// suites check against, TLocaleScope, which puts the whole process (and every
// program it starts) under one of them for a scope, and kFolderNames, folder
// names in the letters such users' paths hold.
//
// The locales come from the build, not from the system: the build generates
// them with localedef from the sources of Debian's `locales` package into
// <build>/locales (LocalesFolder()), and TLocaleScope points LOCPATH there,
// so a machine that has generated none of them runs the same tests. glibc
// reads only LOCPATH's folders while it is set (not the system's archive),
// which is why "C.UTF-8" is generated as well.
//
//   for (const char* name : testsupport::kLocales) {
//       SCOPED_TRACE(name);
//       testsupport::TLocaleScope locale(name);
//       ... // snprintf("%.2f") writes "1,50" under de_DE.UTF-8
//   }
//
// A scope sets LC_ALL and LOCPATH in the environment (child processes and
// Qt's QLocale::system(), which reads the environment, see them) and calls
// setlocale(LC_ALL, "") so the C library follows at once. A locale that
// cannot be set fails the test where the scope is made, never a silent run
// under "C". The locale and environment are per process: use a scope on the
// test's own thread, with no other thread formatting or reading the
// environment meanwhile (GoogleTest runs a suite's tests one at a time).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <string>

namespace testsupport {

// The plain C locale, its UTF-8 form, and three with a decimal comma; Turkish
// also folds 'i' and 'I' to the dotted and dotless letters of its own.
inline constexpr std::array<const char*, 5> kLocales = {"C", "C.UTF-8", "de_DE.UTF-8",
                                                        "fr_FR.UTF-8", "tr_TR.UTF-8"};

// Folder names with letters beyond ASCII: Latin letters with marks, the
// Turkish dotless i and capital G with breve (whose case folding differs
// under tr_TR), CJK, and all of them with spaces in one name.
inline constexpr std::array<const char*, 8> kFolderNames = {
    "Käthe", "Jürgen", "Søren", "François", "Kapı", "DOĞAN", "日本語", "Jürgen ø ç ı Ğ 日本"};

// The test name of a locale of the table ("de_DE_UTF_8"), for a suite run
// once per locale, each its own test that runs beside the others:
//   INSTANTIATE_TEST_SUITE_P(Locales, MyTest, ::testing::ValuesIn(kLocales),
//                            testsupport::LocaleTestName);
inline std::string LocaleTestName(const ::testing::TestParamInfo<const char*>& Info) {
    std::string name = Info.param;
    for (char& c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    return name;
}

// The folder the build generated the locales into (for LOCPATH).
inline std::string LocalesFolder() {
#ifdef MV_LOCALES_DIR
    return MV_LOCALES_DIR;
#else
    return {};
#endif
}

// Puts the process under Name until the end of the scope, then restores the
// environment (LC_ALL, LOCPATH) and the C library's locale that were there.
class TLocaleScope {
public:
    explicit TLocaleScope(const std::string& Name) : FLcAll("LC_ALL"), FLocPath("LOCPATH") {
        const char* was = std::setlocale(LC_ALL, nullptr);
        FOldLocale = was ? was : "C";
        ::setenv("LOCPATH", LocalesFolder().c_str(), 1);
        ::setenv("LC_ALL", Name.c_str(), 1);
        FActive = std::setlocale(LC_ALL, "") != nullptr;
        if (!FActive)
            ADD_FAILURE() << "locale " << Name << " cannot be set (LOCPATH=" << LocalesFolder()
                          << "; the build generates it there)";
    }
    ~TLocaleScope() {
        FLcAll.Restore();
        FLocPath.Restore();
        // The old locale by its full name, read before LOCPATH moved: the
        // C library loaded it then and still finds it by that name.
        std::setlocale(LC_ALL, FOldLocale.c_str());
    }
    TLocaleScope(const TLocaleScope&) = delete;
    TLocaleScope& operator=(const TLocaleScope&) = delete;

    // True when the locale is in force (a failure was reported otherwise).
    bool Active() const { return FActive; }

private:
    struct TSaved {
        explicit TSaved(const char* Name) : Name(Name) {
            const char* v = std::getenv(Name);
            Had = v != nullptr;
            if (Had) Value = v;
        }
        void Restore() const {
            if (Had)
                ::setenv(Name, Value.c_str(), 1);
            else
                ::unsetenv(Name);
        }
        const char* Name;
        bool Had = false;
        std::string Value;
    };
    TSaved FLcAll, FLocPath;
    std::string FOldLocale;
    bool FActive = false;
};

}  // namespace testsupport
