/*
 * Describes the eight planner tables as data and generates from that description the SQL that
 * creates them and the calls that write to them. The column arrays feed BuildTables, whose result
 * MARQTableDef builds once and shares with the other functions here. The schema statements declare
 * procedure parameters in column order, and the MARQ...Params functions list names in that same
 * order for MARQProcedureCall. Arguments are matched by position, so the two sides must change
 * together; both read the same arrays, which keeps them in step.
 */
#include "server/planner/unitMARQPlannerDBSchema.h"

#include <array>

namespace {

using K = TDBColumnKind;

// In each of these arrays ID must come first and UIN must be present: the insert code skips
// element 0 as the generated key, and the group updates look UIN up by name. The order of the rest
// sets the order of procedure parameters. The third value is the length of a Text column and 0 for
// the other kinds.
constexpr TDBColumn kHost[] = {
    {"ID", K::Int, 0},         {"UIN", K::Text, 32},
    {"HostName", K::Text, 32}, {"ComputerName", K::Text, 32},
    {"UserName", K::Text, 32}, {"ComputerHardware", K::Text, 512},
    {"TimeShift", K::Int, 0},  {"UpdatedAt", K::Timestamp, 0},
};

constexpr TDBColumn kPlanner[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"OperatorName", K::Text, 32},
    {"HostName", K::Text, 32},
    {"CompanyUIN", K::Text, 32},
    {"ProductUIN", K::Text, 32},
    {"CompanyName", K::Text, 256},
    {"ProductName", K::Text, 256},
    {"SiteName", K::Text, 32},
    {"ProgressMax", K::Int, 0},
    {"ProgressPos", K::Int, 0},
    {"SubmittedCount", K::Int, 0},
    {"SkippedCount", K::Int, 0},
    {"FailedCount", K::Int, 0},
    {"Priority", K::Int, 0},
    {"IsPaused", K::Int, 0},
    {"AddedAt", K::Timestamp, 0},
    {"LUT", K::Int, 0},
};

// Widths are set per table, so a value that fits one need not fit another: SiteName holds 64 here
// but 32 in kPlanner, and SiteCategory holds 32 here but 64 in kResults.
constexpr TDBColumn kPlannerItem[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"PlannerID", K::Int, 0},
    {"WorkerID", K::Int, 0},
    {"ProgramCategory", K::Text, 512},
    {"MARQFilename", K::Text, 64},
    {"SiteFilename", K::Text, 64},
    {"SiteUIN", K::Text, 32},
    {"SiteName", K::Text, 64},
    {"SiteLanguage", K::Text, 32},
    {"SiteCategory", K::Text, 32},
    {"Status", K::Int, 0},
    {"Attempts", K::Int, 0},
    {"Options", K::Text, 128},
};

constexpr TDBColumn kPlannerData[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"PlannerID", K::Int, 0},
    {"Options", K::Text, 16384},
};

// LUT, CLUT and DLUT are integers, unlike the timestamp StartedAt. The CLUT and DLUT groups write
// LUT along with their own column, so a caller must set both fields before such an update.
constexpr TDBColumn kWorkerItem[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"PlannerID", K::Int, 0},
    {"ProcessID", K::Int, 0},
    {"ProgressMax", K::Int, 0},
    {"ProgressPos", K::Int, 0},
    {"SubmittedCount", K::Int, 0},
    {"SkippedCount", K::Int, 0},
    {"FailedCount", K::Int, 0},
    {"QuestionType", K::Int, 0},
    {"Question", K::Text, 256},
    {"Answer", K::Text, 128},
    {"StartedAt", K::Timestamp, 0},
    {"LUT", K::Int, 0},
    {"CLUT", K::Int, 0},
    {"DLUT", K::Int, 0},
};

constexpr TDBColumn kWorkerCapt[] = {
    {"ID", K::Int, 0},       {"UIN", K::Text, 32},        {"PlannerID", K::Int, 0},
    {"WorkerID", K::Int, 0}, {"Captcha", K::Text, 16000},
};

constexpr TDBColumn kWorkerData[] = {
    {"ID", K::Int, 0},       {"UIN", K::Text, 32},       {"PlannerID", K::Int, 0},
    {"WorkerID", K::Int, 0}, {"Screenshot", K::Blob, 0}, {"Log", K::Blob, 0},
};

constexpr TDBColumn kResults[] = {
    {"ID", K::Int, 0},
    {"UIN", K::Text, 32},
    {"PlannerID", K::Int, 0},
    {"ProductUIN", K::Text, 32},
    {"SiteUIN", K::Text, 32},
    {"SiteName", K::Text, 64},
    {"SiteCategory", K::Text, 64},
    {"ResultCode", K::Int, 0},
    {"SavedAt", K::Timestamp, 0},
    {"Log", K::Blob, 0},
    {"Dump", K::Blob, 0},
    {"Status", K::Int, 0},
    {"ResultCodeCaption", K::Text, 128},
    {"ResultCodeLongCaption", K::Text, 1024},
};

// For groups whose two column lists are the same. NoDump is built without this helper because its
// second list also holds the two caption columns.
TMARQGroupDef Group(const std::string& Name, const std::string& Proc,
                    std::vector<std::string> Columns) {
    return TMARQGroupDef{Name, Columns, Columns, "UPDATE_" + Proc};
}

// The position of an entry is its identity, since MARQTableDef indexes this array with the enum
// value; reordering entries without the enum would silently swap tables. Group names are lookup
// keys for MARQGroupDef, and group columns must be spelled exactly as in the column arrays.
std::array<TMARQTableDef, 8> BuildTables() {
    return {{
        {"TMARQHost",
         "MARQHost",
         "MARQHosts",
         "MARQHOST",
         kHost,
         {Group("LastUpdate", "MARQHOSTLASTUPDATE", {"UpdatedAt"})},
         {{"IDX_MARQHost", "ID"},
          {"IDX_MARQHost_HostName", "HostName"},
          {"IDX_MARQHost_ComputerName", "ComputerName"},
          {"IDX_MARQHost_UserName", "UserName"}}},
        {"TMARQPlanner",
         "MARQPlanner",
         "MARQPlanners",
         "MARQPLANNER",
         kPlanner,
         {Group("Host", "MARQPLANNERHOST", {"HostName"}),
          Group("Progress", "MARQPLANNERPROGRESS",
                {"ProgressMax", "ProgressPos", "SubmittedCount", "SkippedCount", "FailedCount"}),
          Group("Priority", "MARQPLANNERPRIORITY", {"Priority"}),
          Group("Paused", "MARQPLANNERPAUSED", {"IsPaused"}),
          Group("LUT", "MARQPLANNERLUT", {"LUT"})},
         {{"IDX_MARQPlanner", "ID"},
          {"IDX_MARQPlanner_OperatorName", "OperatorName"},
          {"IDX_MARQPlanner_HostName", "HostName"},
          {"IDX_MARQPlanner_ProductUIN", "ProductUIN"}}},
        {"TMARQPlannerItem",
         "MARQPlannerItem",
         "MARQPlannerItems",
         "MARQPLANNERITEM",
         kPlannerItem,
         {Group("Worker", "MARQPLANNERITEMWORKER", {"WorkerID"}),
          Group("Status", "MARQPLANNERITEMSTATUS", {"Status"}),
          Group("Attempts", "MARQPLANNERITEMATTEMPTS", {"Attempts"})},
         {{"IDX_MARQPlannerItem", "ID"},
          {"IDX_MARQPlannerItem_PlannerID", "PlannerID"},
          {"IDX_MARQPlannerItem_WorkerID", "WorkerID"},
          {"IDX_MARQPlannerItem_Status", "Status"}}},
        {"TMARQPlannerData",
         "MARQPlannerData",
         "MARQPlannerDatas",
         "MARQPLANNERDATA",
         kPlannerData,
         {},
         {{"IDX_MARQPlannerData", "ID"}, {"IDX_MARQPlannerData_PlannerID", "PlannerID"}}},
        {"TMARQWorkerItem",
         "MARQWorkerItem",
         "MARQWorkerItems",
         "MARQWORKERITEM",
         kWorkerItem,
         {Group("Answer", "MARQWORKERITEMANSWER", {"QuestionType", "Answer"}),
          Group("LUT", "MARQWORKERITEMLUT", {"LUT"}),
          Group("CLUT", "MARQWORKERITEMCLUT", {"LUT", "CLUT"}),
          Group("DLUT", "MARQWORKERITEMDLUT", {"LUT", "DLUT"})},
         {{"IDX_MARQWorkerItem", "ID"}, {"IDX_MARQWorkerItem_PlannerID", "PlannerID"}}},
        {"TMARQWorkerCapt",
         "MARQWorkerCapt",
         "MARQWorkerCapts",
         "MARQWORKERCAPT",
         kWorkerCapt,
         {},
         {{"IDX_MARQWorkerCapt", "ID"},
          {"IDX_MARQWorkerCapt_PlannerID", "PlannerID"},
          {"IDX_MARQWorkerCapt_WorkerID", "WorkerID"}}},
        {"TMARQWorkerData",
         "MARQWorkerData",
         "MARQWorkerDatas",
         "MARQWORKERDATA",
         kWorkerData,
         {Group("Screenshot", "MARQWORKERDATASCREENSHOT", {"Screenshot"}),
          Group("Logs", "MARQWORKERDATALOGS", {"Log"})},
         {{"IDX_MARQWorkerData", "ID"},
          {"IDX_MARQWorkerData_PlannerID", "PlannerID"},
          {"IDX_MARQWorkerData_WorkerID", "WorkerID"}}},
        {"TMARQResults",
         "MARQResults",
         "MARQResultses",
         "MARQRESULTS",
         kResults,
         {TMARQGroupDef{"NoDump",
                        {"ProductUIN", "SiteUIN", "SiteName", "SiteCategory", "ResultCode",
                         "SavedAt", "Status"},
                        {"ProductUIN", "SiteUIN", "SiteName", "SiteCategory", "ResultCode",
                         "SavedAt", "Status", "ResultCodeCaption", "ResultCodeLongCaption"},
                        "UPDATE_MARQRESULTSNODUMP"},
          Group("Log", "MARQRESULTSLOG", {"Log"}), Group("Dump", "MARQRESULTSDUMP", {"Dump"})},
         {{"IDX_MARQResults", "ID"},
          {"IDX_MARQResults_ProductUIN", "ProductUIN"},
          {"IDX_MARQResults_SiteUIN", "SiteUIN"},
          {"IDX_MARQResults_ResultCode", "ResultCode"},
          {"IDX_MARQResults_SavedAt", "SavedAt"}}},
    }};
}

// The comparison is case-sensitive, and a name that matches nothing yields column 0, which is ID.
const TDBColumn& Column(const TMARQTableDef& T, const std::string& Name) {
    for (const auto& c : T.Columns)
        if (Name == c.Name) return c;
    return T.Columns[0];
}

// The S prefix keeps a parameter apart from the column it fills, as in UIN = :SUIN.
std::string ParamDecl(const TDBColumn& C) {
    return std::string("S") + C.Name + " " + DBColumnSqlType(C);
}

// The new ID is drawn from the generator inside the procedure and returned as SID, so callers
// never supply one. For kPlannerData the columns become "ID, UIN, PlannerID, Options" and the
// values ":SID, :SUIN, :SPlannerID, :SOptions".
std::string AddProcedure(const TMARQTableDef& T) {
    std::string params, cols = "ID", vals = ":SID";
    for (size_t i = 1; i < T.Columns.size(); ++i) {
        if (!params.empty()) params += ",\n  ";
        params += ParamDecl(T.Columns[i]);
        cols += std::string(", ") + T.Columns[i].Name;
        vals += std::string(", :S") + T.Columns[i].Name;
    }
    return "CREATE PROCEDURE ADD_" + T.ProcName + " (\n  " + params +
           ")\nRETURNS (SID INT)\nAS\nBEGIN\n  SID = gen_id(" + T.Table + "_ID, 1);\n" +
           "  INSERT INTO " + T.Table + " (" + cols + ")\n  VALUES (" + vals + ");\nEND";
}

// SID only selects the row and is never assigned. The planner's LUT group, for example, sets UIN =
// :SUIN and LUT = :SLUT where ID = :SID. An ID without a row changes nothing and raises no SQL
// error.
std::string UpdateProcedure(const std::string& Proc, const std::string& Table,
                            const std::vector<const TDBColumn*>& Cols) {
    std::string params = "SID INT", sets;
    for (const TDBColumn* c : Cols) {
        params += ",\n  " + ParamDecl(*c);
        if (!sets.empty()) sets += ",\n    ";
        sets += std::string(c->Name) + " = :S" + c->Name;
    }
    return "CREATE PROCEDURE " + Proc + " (\n  " + params + ")\nAS\nBEGIN\n  UPDATE " + Table +
           " SET\n    " + sets + "\n  WHERE ID = :SID;\nEND";
}

}  // namespace

// The static is built on the first call, and C++ guarantees that this happens once even with
// several threads. References into it stay valid until the program ends. The index is not
// range-checked.
const TMARQTableDef& MARQTableDef(TMARQTable Table) {
    static const std::array<TMARQTableDef, 8> tables = BuildTables();
    return tables[size_t(Table)];
}

// Returns nullptr for an unknown group, so test the result before using it. A found pointer refers
// to the shared static table.
const TMARQGroupDef* MARQGroupDef(TMARQTable Table, const std::string& Group) {
    for (const auto& g : MARQTableDef(Table).Groups)
        if (g.Name == Group) return &g;
    return nullptr;
}

// Parameters become named placeholders: "ID", "UIN" and "LUT" give "(?ID, ?UIN, ?LUT);".
std::string MARQProcedureCall(const std::string& Procedure,
                              const std::vector<std::string>& Params) {
    std::string s = "EXECUTE PROCEDURE " + Procedure + "(";
    for (size_t i = 0; i < Params.size(); ++i) s += (i ? ", ?" : "?") + Params[i];
    return s + ");";
}

// Leaves out ID, because the ADD_ procedure has no parameter for it.
std::vector<std::string> MARQInsertParams(TMARQTable Table) {
    std::vector<std::string> out;
    for (const auto& c : MARQTableDef(Table).Columns.subspan(1)) out.emplace_back(c.Name);
    return out;
}

std::vector<std::string> MARQUpdateParams(TMARQTable Table) {
    std::vector<std::string> out;
    for (const auto& c : MARQTableDef(Table).Columns) out.emplace_back(c.Name);
    return out;
}

// UIN follows ID because each group procedure also writes UIN; a record with an unset UIN would
// overwrite the stored one.
std::vector<std::string> MARQGroupParams(const TMARQGroupDef& Group) {
    std::vector<std::string> out{"ID", "UIN"};
    out.insert(out.end(), Group.WriteColumns.begin(), Group.WriteColumns.end());
    return out;
}

// Each element is one complete statement. Procedure bodies contain semicolons, so joining the
// elements and splitting them at semicolons would break them. Within a table the generator and the
// table come first, since the procedures and indexes refer to them. The host table yields nine:
// four fixed, one group and four indexes.
std::vector<std::string> MARQPlannerSchemaStatements() {
    std::vector<std::string> out;
    for (int t = 0; t < 8; ++t) {
        const TMARQTableDef& T = MARQTableDef(TMARQTable(t));
        out.push_back(DBGeneratorStatement(T.Table, "ID"));
        out.push_back(DBCreateTableStatement(T.Table, T.Columns));
        out.push_back(AddProcedure(T));
        std::vector<const TDBColumn*> all;
        for (const auto& c : T.Columns.subspan(1)) all.push_back(&c);
        out.push_back(UpdateProcedure("UPDATE_" + T.ProcName, T.Table, all));
        for (const auto& g : T.Groups) {
            // UIN leads the list to match MARQGroupParams, which puts it right after ID.
            std::vector<const TDBColumn*> cols{&Column(T, "UIN")};
            for (const auto& name : g.WriteColumns) cols.push_back(&Column(T, name));
            out.push_back(UpdateProcedure(g.Procedure, T.Table, cols));
        }
        for (const auto& [index, column] : T.Indexes)
            out.push_back(DBCreateIndexStatement(index, T.Table, column));
    }
    return out;
}
