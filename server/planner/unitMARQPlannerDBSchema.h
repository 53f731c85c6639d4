#pragma once
// Stored format of the MARQ planner database: one table per record class,
// each described once by a column table from which the CREATE TABLE, the
// insert, full-update and narrow-update procedures and the statements of the
// access class are generated, so a width or a column order cannot differ
// between the schema and the code. The file uses SQL dialect 3.

#include <span>
#include <string>
#include <vector>

#include "server/core/unitAccountDBSchema.h"

enum class TMARQTable {
    Host,
    Planner,
    PlannerItem,
    PlannerData,
    WorkerItem,
    WorkerCapt,
    WorkerData,
    Results
};

// A column group: the columns a reload reads and a narrow update writes
// (besides UIN), and the procedure of that update.
struct TMARQGroupDef {
    std::string Name;                       // "LastUpdate", "Progress", ...
    std::vector<std::string> ReadColumns;   // in column order
    std::vector<std::string> WriteColumns;  // in the procedure's parameter order
    std::string Procedure;                  // "UPDATE_MARQHOSTLASTUPDATE"
};

struct TMARQTableDef {
    std::string Table;     // "TMARQHost"
    std::string Singular;  // "MARQHost"
    std::string Plural;    // "MARQHosts"
    std::string ProcName;  // "MARQHOST": ADD_<ProcName>, UPDATE_<ProcName>
    std::span<const TDBColumn> Columns;
    std::vector<TMARQGroupDef> Groups;
    std::vector<std::pair<std::string, std::string>> Indexes;  // name, column
};

const TMARQTableDef& MARQTableDef(TMARQTable Table);
// The group of a table by name; nullptr when the table has no such group.
const TMARQGroupDef* MARQGroupDef(TMARQTable Table, const std::string& Group);

// "EXECUTE PROCEDURE <Proc>(?A, ?B, ...);" for the given parameter names.
std::string MARQProcedureCall(const std::string& Procedure, const std::vector<std::string>& Params);
// The parameters of the insert (every column but ID), of the full update
// (ID first) and of a narrow update (ID, UIN, the group's columns).
std::vector<std::string> MARQInsertParams(TMARQTable Table);
std::vector<std::string> MARQUpdateParams(TMARQTable Table);
std::vector<std::string> MARQGroupParams(const TMARQGroupDef& Group);

// The 77 statements that create the planner database, in the order they run.
std::vector<std::string> MARQPlannerSchemaStatements();
