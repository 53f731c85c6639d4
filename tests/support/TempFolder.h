// Scratch state of one test: a temporary folder removed at the end, and an
// environment variable set for one scope and restored after it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// The folder tests make their temporary folders in: TMPDIR (/tmp without
// it), so a run with TMPDIR below /home/jürgen puts the tests' files there
// too. A TMPDIR whose path holds a ':' is the exception: the database engine
// can keep no database below it (it reads a server's name up to the ':'),
// so the tests' folders go to /tmp then, and the tests of such folders make
// them themselves.
inline std::string TempBase() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    return base.find(':') == std::string::npos ? base : "/tmp";
}

// A fresh folder "<TempBase()>/<Prefix>-XXXXXX"; Path ends with '/'.
struct TTempFolder {
    explicit TTempFolder(const std::string& Prefix = "mvtest") {
        std::string tmpl = TempBase() + "/" + Prefix + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        Path = tmpl + "/";
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    std::string Path;
};

// A fresh temporary folder holding one folder named Name (Folder, without a
// '/' at its end): a stand-in for a user's home such as /home/jürgen. Other
// accounts (a Firebird server's) may pass through both, not list them.
struct TNamedTempFolder {
    explicit TNamedTempFolder(const std::string& Name) : Base("mvnamed"), Folder(Base.Path + Name) {
        std::filesystem::create_directories(Folder);
        ::chmod(Base.Path.c_str(), 0711);
        ::chmod(Folder.c_str(), 0711);
    }
    TTempFolder Base;
    std::string Folder;
};

// Makes Path and every missing folder above it readable by this user only,
// as the programs make their own data folders: a test's data never lies open
// to the other users of the machine, even for the run of a test.
inline bool CreatePrivateFolders(const std::filesystem::path& Path) {
    std::filesystem::path at;
    for (const auto& part : Path) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return std::filesystem::is_directory(Path);
}

// Sets Name to Value (unsets it when Value is null) until the end of the
// scope, then restores what was there.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const char* Value) : FName(Name) {
        const char* old = std::getenv(Name);
        FHad = old != nullptr;
        if (FHad) FOld = old;
        if (Value)
            ::setenv(Name, Value, 1);
        else
            ::unsetenv(Name);
    }
    TScopedEnv(const char* Name, const std::string& Value) : TScopedEnv(Name, Value.c_str()) {}
    ~TScopedEnv() {
        if (FHad)
            ::setenv(FName.c_str(), FOld.c_str(), 1);
        else
            ::unsetenv(FName.c_str());
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName, FOld;
    bool FHad = false;
};

}  // namespace testsupport
