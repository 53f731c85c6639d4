// Shared set-up of the database tests: one temporary folder per test, the
// engine's lock and temporary folders under a process-wide temporary folder.
#pragma once

#include "platform/db/FIBDatabase.h"
#include "platform/db/FIBEngine.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class TTempDir {
public:
    TTempDir() {
        static std::atomic<int> counter{0};
        std::filesystem::path base = testsupport::TempBase();
        FPath = base / ("mvdbtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    std::string File(const std::string& Name) const { return (FPath / Name).string(); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// Stops the engine's threads once every test has run, so that the process
// ends with nothing of the engine still running.
class TFIBShutdownEnvironment : public ::testing::Environment {
public:
    void TearDown() override { FIBShutdown(); }
};
inline ::testing::Environment* const gFIBShutdownEnvironment =
    ::testing::AddGlobalTestEnvironment(new TFIBShutdownEnvironment);

// Points the engine at private lock and temp folders before the first call.
inline void FIBTestEngineSetup() {
    static TTempDir* engineDir = [] {
        auto* d = new TTempDir();  // lives to the end of the process
        ::unsetenv("FIREBIRD_LOCK");
        ::unsetenv("FIREBIRD_TMP");
        FIBSetEngineFolders(d->Path().string());
        return d;
    }();
    (void)engineDir;
}

// The rows Sql selects, read in a transaction of its own on Tr through Q:
// the columns joined by ':', each without its trailing blanks.
inline std::vector<std::string> QueryRows(TFIBTransaction& Tr, TFIBQuery& Q,
                                          const std::string& Sql) {
    std::vector<std::string> out;
    Tr.StartTransaction();
    Q.SetSQL(Sql);
    for (Q.ExecQuery(); !Q.Eof(); Q.Next()) {
        std::string row;
        for (int i = 0; i < Q.FieldCount(); ++i) {
            std::string v = Q.Fields(i).AsString();
            while (!v.empty() && v.back() == ' ') v.pop_back();
            row += (i ? ":" : "") + v;
        }
        out.push_back(row);
    }
    Tr.Commit();
    return out;
}

// A connection of its own to the database file Path, as SYSDBA, with a
// transaction and a query on it: a second look at what a test stored, or a
// second writer.
struct TFIBSideConnection {
    TFIBDatabase Db;
    TFIBTransaction Tr;
    TFIBQuery Q;
    explicit TFIBSideConnection(const std::string& Path) {
        Db.SetDBName(Path);
        Db.DBParams() = {"user_name=SYSDBA"};
        Db.Open();
        Tr.SetDefaultDatabase(&Db);
        Db.SetDefaultTransaction(&Tr);
        Q.SetDatabase(&Db);
        Q.SetTransaction(&Tr);
    }
    ~TFIBSideConnection() {
        Q.FreeHandle();
        Db.Close();
    }
};
