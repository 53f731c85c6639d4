// Shared fixture of the profile database tests: a temporary folder, the
// engine's private lock folder, and the exception log captured in memory.
#pragma once

#include "base/unitExceptions.h"
#include "server/core/unitAccountDBBase.h"
#include "tests/platform/db/FIBTestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

class TAccountLogCapture {
public:
    static TAccountLogCapture& Instance() {
        static TAccountLogCapture capture;
        return capture;
    }
    void Install() { SetExceptionLogWriter(&TAccountLogCapture::Write); }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(FLock);
        auto out = std::move(FLines);
        FLines.clear();
        return out;
    }
    std::string Joined() {
        std::string s;
        for (const auto& l : Take()) s += l + "\n";
        return s;
    }

private:
    static void Write(const std::string& Text) {
        auto& self = Instance();
        std::lock_guard<std::mutex> lock(self.FLock);
        self.FLines.push_back(Text);
    }
    std::mutex FLock;
    std::vector<std::string> FLines;
};

class AccountDBTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        FIBTestEngineSetup();
        TAccountLogCapture::Instance().Install();
        TAccountLogCapture::Instance().Take();
    }
    void TearDown() override {
        // Whatever a test did, the database password never reaches the log.
        for (const auto& line : TAccountLogCapture::Instance().Take())
            EXPECT_EQ(line.find(AccountDBPassword()), std::string::npos) << line;
    }
    // Copies a database made once per process by Create (a closed file is
    // plain bytes), which spares every test the schema's creation.
    template <class TDB>
    static std::string FreshDatabase(const TTempDir& Dir, const std::string& Name) {
        static TTempDir templateDir;
        const std::string source = templateDir.File(Name);
        if (!std::filesystem::exists(source)) {
            TDB db;
            EXPECT_EQ(db.CreateDatabase(source), 0);
            db.CloseDatabase();
        }
        const std::string target = Dir.File(Name);
        std::filesystem::copy_file(source, target);
        return target;
    }
    std::vector<std::string> Log() { return TAccountLogCapture::Instance().Take(); }
    std::string LogText() { return TAccountLogCapture::Instance().Joined(); }

    TTempDir dir;
};

// Runs schema statements on the database file Path through a connection of
// its own (the engine reads database triggers when a connection opens).
inline void RunSchemaOn(const std::string& Path, const std::vector<std::string>& Statements,
                        int Dialect = 1) {
    TFIBDatabase db;
    TFIBTransaction tr;
    TFIBQuery q;
    db.SetDBName(Path);
    db.DBParams() = {"user_name=SYSDBA", "password=x"};
    db.SetSQLDialect(Dialect);
    db.Open();
    tr.SetDefaultDatabase(&db);
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    for (const auto& sql : Statements) {
        tr.StartTransaction();
        q.SetSQL(sql);
        q.ExecQuery();
        tr.Commit();
    }
}
