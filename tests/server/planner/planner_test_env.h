// Shared fixture of the planner database tests: a fresh planner file per
// test, a second plain connection to look at what was stored, and the
// exception log captured in memory.
#pragma once

#include "server/planner/unitMARQPlannerDB.h"
#include "tests/server/core/test_account_env.h"

#include <string>
#include <vector>

class PlannerDBTest : public AccountDBTestBase {
protected:
    void SetUp() override {
        AccountDBTestBase::SetUp();
        path = FreshDatabase<TMARQPlannerDB>(dir, "planner.rdb");
        ASSERT_EQ(db.OpenDatabase(path), 0);
        Log();
    }
    void TearDown() override {
        db.CloseDatabase();
        AccountDBTestBase::TearDown();
    }

    // Rows of a statement on a connection of its own, columns joined by ':'.
    std::vector<std::string> Rows(const std::string& Sql) {
        TFIBDatabase raw;
        TFIBTransaction tr;
        TFIBQuery q;
        raw.SetDBName(path);
        raw.DBParams() = {"user_name=SYSDBA"};
        raw.Open();
        tr.SetDefaultDatabase(&raw);
        raw.SetDefaultTransaction(&tr);
        q.SetDatabase(&raw);
        q.SetTransaction(&tr);
        std::vector<std::string> out;
        tr.StartTransaction();
        q.SetSQL(Sql);
        for (q.ExecQuery(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                std::string v = q.Fields(i).AsString();
                while (!v.empty() && v.back() == ' ') v.pop_back();
                row += (i ? ":" : "") + v;
            }
            out.push_back(row);
        }
        tr.Commit();
        q.FreeHandle();
        raw.Close();
        return out;
    }
    int Count(const std::string& Table, const std::string& Where = "") {
        return std::stoi(
            Rows("SELECT COUNT(*) FROM " + Table + (Where.empty() ? "" : " WHERE " + Where))[0]);
    }

    std::string path;
    TMARQPlannerDB db;
};
