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
        TFIBSideConnection raw(path);
        return QueryRows(raw.Tr, raw.Q, Sql);
    }
    int Count(const std::string& Table, const std::string& Where = "") {
        return std::stoi(
            Rows("SELECT COUNT(*) FROM " + Table + (Where.empty() ? "" : " WHERE " + Where))[0]);
    }

    std::string path;
    TMARQPlannerDB db;
};
