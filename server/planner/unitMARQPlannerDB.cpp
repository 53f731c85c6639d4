/*
 * Turns filter values into SQL conditions and bound parameters, converts between columns and
 * record fields, and runs the loads, deletes and transactions of the planner's tables. A load
 * fills a TMARQFilter, puts Where into the statement and lets Bind supply the values in the order
 * they were added. ID lists are parsed to int32 before they become SQL text, while text values
 * travel as parameters. The statements share FQuery and FTransaction, so a query is closed before
 * the next one runs. A list that does not parse is refused before any SQL is executed.
 */
#include "server/planner/unitMARQPlannerDB.h"

#include "base/unitExceptions.h"
#include "base/unitStrUtils.h"
#include "platform/db/FIBEngine.h"
#include "platform/rtl/SysUtils.h"
#include "server/planner/unitPlannerDatabases.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <utility>

namespace {

// Firebird refuses an IN list of more than 1500 values; longer lists are
// split into OR-ed lists of this many.
constexpr size_t kInChunk = 1000;

// Strips blanks and tabs only. For a text made of nothing else the first loop moves a up to b, and
// the result is empty.
std::string Trimmed(const std::string& S) {
    size_t a = 0, b = S.size();
    while (a < b && (S[a] == ' ' || S[a] == '\t')) ++a;
    while (b > a && (S[b - 1] == ' ' || S[b - 1] == '\t')) --b;
    return S.substr(a, b - a);
}

// 2500 IDs become three lists of 1000, 1000 and 500 joined by OR. The outer brackets keep them one
// condition when a caller puts NOT or AND beside them. No IDs give an empty string, which is not a
// valid condition, so callers must rule that case out first.
std::string InList(const std::string& Column, const std::vector<int32_t>& IDs) {
    std::string s;
    for (size_t i = 0; i < IDs.size(); i += kInChunk) {
        const size_t end = std::min(IDs.size(), i + kInChunk);
        std::vector<int32_t> part(IDs.begin() + long(i), IDs.begin() + long(end));
        if (!s.empty()) s += " OR ";
        s += Column + " IN (" + JoinIDList(part) + ")";
    }
    return IDs.size() > kInChunk ? "(" + s + ")" : s;
}

// DeleteRecord empties these by PlannerID, in this order, before it removes the planner row.
// TMARQResults has a PlannerID too but is not listed, so DeleteRecord issues no delete for a
// planner's results.
const char* const kDependants[] = {"TMARQWorkerData", "TMARQWorkerCapt", "TMARQWorkerItem",
                                   "TMARQPlannerData", "TMARQPlannerItem"};

}  // namespace

// ---------------------------------------------------------------- helpers

bool ParseIDList(const std::string& CSV, std::vector<int32_t>& IDs) {
    // Cleared first, so numbers from an earlier call never mix in. After a false return IDs holds
    // the numbers read before the bad piece and must not be used.
    IDs.clear();
    // Empty text is a valid list without numbers; filters take it as no condition.
    if (CSV.empty()) return true;
    size_t start = 0;
    while (true) {
        const size_t comma = CSV.find(',', start);
        const std::string piece = Trimmed(
            CSV.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        int32_t v = 0;
        if (!TryDecimalToInt(piece, v)) return false;
        IDs.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The result consists of decimal numbers and commas only, so it can be placed in SQL text without
// quoting. No IDs give an empty string.
std::string JoinIDList(const std::vector<int32_t>& IDs) {
    std::string s;
    for (size_t i = 0; i < IDs.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(IDs[i]);
    }
    return s;
}

// Encodes one character at a time and stops before the first whose encoded form would pass Width
// bytes, so no character is stored in part. With Width 10 and 8 bytes written, a piece of 3 bytes
// ends the loop and the result keeps its 8 bytes. A Width of 0 or less gives an empty text.
std::string EncodeDBWideString(const std::u16string& Text, int Width) {
    if (Width <= 0) return {};
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        // A surrogate pair is one character.
        size_t n = 1;
        if (Text[i] >= 0xD800 && Text[i] <= 0xDBFF && i + 1 < Text.size()) n = 2;
        const std::string piece = EncodeDBString(WideStringToUTF8(Text.substr(i, n)), 0);
        if (out.size() + piece.size() > size_t(Width)) break;
        out += piece;
        // The loop itself adds one, so this skips the second half of a pair and adds nothing for a
        // single unit.
        i += n - 1;
    }
    return out;
}

std::u16string DecodeDBWideString(const std::string& Text) {
    // The steps of EncodeDBWideString in reverse: the database encoding comes off first, and what
    // remains is UTF-8.
    return UTF8ToWideString(DecodeDBString(Text));
}

// Keeps the list's order and appends ExtraID when it is positive and not yet present. IDs 4 and 9
// with ExtraID 9 give "4,9", with ExtraID 7 they give "4,9,7". A null list with ExtraID 0 gives an
// empty text.
std::string IDListToCSV(const TNamedObjectList* List, int32_t ExtraID) {
    std::string s;
    bool seen = false;
    if (List)
        for (int32_t i = 0; i < List->GetCount(); ++i) {
            const int32_t id = List->GetItem(i)->ID;
            if (!s.empty()) s += ',';
            s += std::to_string(id);
            seen = seen || id == ExtraID;
        }
    if (ExtraID > 0 && !seen) s += (s.empty() ? "" : ",") + std::to_string(ExtraID);
    return s;
}

// ---------------------------------------------------------------- filter

void TMARQFilter::AddText(const std::string& Column, const std::string& Value) {
    if (Value.empty()) return;
    // The column holds the encoded text, so the value is compared encoded.
    AddBound("(" + Column + " = ?" + NextParam() + ")", EncodeDBString(Value, 0));
}

// Zero is compared like any other value; only a negative number leaves the condition out.
void TMARQFilter::AddInt(const std::string& Column, int32_t Value) {
    if (Value >= 0) FParts.push_back("(" + Column + " = " + std::to_string(Value) + ")");
}

// With Negate, the IDs 1 and 2 for ResultCode give (NOT (ResultCode IN (1,2))). In SQL a NULL
// column satisfies neither form, so such rows are left out both ways. An empty list adds nothing,
// also when negated.
void TMARQFilter::AddIDs(const std::string& Column, const std::vector<int32_t>& IDs, bool Negate) {
    if (IDs.empty()) return;
    const std::string in = InList(Column, IDs);
    FParts.push_back(Negate ? "(NOT (" + in + "))" : "(" + in + ")");
}

bool TMARQFilter::AddCSV(const std::string& Column, const std::string& CSV, bool Negate) {
    std::vector<int32_t> ids;
    // The whole text is parsed before a condition is added, so a refused list leaves the filter as
    // it was.
    if (!ParseIDList(CSV, ids)) return false;
    AddIDs(Column, ids, Negate);
    return true;
}

// Part must name its parameter the way Bind does, as P and the index that Value gets here. Callers
// therefore take NextParam before this call stores the value: the first bound value is ?P0, the
// second ?P1.
void TMARQFilter::AddBound(const std::string& Part, const std::string& Value) {
    FParts.push_back(Part);
    FValues.push_back(Value);
}

// Each piece starts with a blank, so the result can directly follow a table name. Without
// conditions it is empty and the statement covers the whole table.
std::string TMARQFilter::Where() const {
    std::string s;
    for (const auto& p : FParts) s += (s.empty() ? " WHERE " : " AND ") + p;
    return s;
}

void TMARQFilter::Bind(TFIBQuery& Query) const {
    for (size_t i = 0; i < FValues.size(); ++i)
        Query.ParamByName("P" + std::to_string(i)).SetAsString(FValues[i]);
}

// ---------------------------------------------------------------- connection

TMARQPlannerDB::TMARQPlannerDB() {
    // In dialect 3 Firebird reads double-quoted text as an identifier, so string literals in the
    // statements need single quotes.
    FDatabase.SetSQLDialect(3);
}

TMARQPlannerDB::~TMARQPlannerDB() = default;

bool TMARQPlannerDB::IsConnected() {
    return TAccountDBBase::IsConnected();
}

int32_t TMARQPlannerDB::OpenDatabase(const std::string& Path) {
    // The command executor opens the file without the provider: a file the
    // server's start-up is still making is waited for, not opened half made.
    if (!FIBIsRemotePath(Path)) WaitPlannerDatabaseMade(Path);
    const int rc = TAccountDBBase::OpenDatabase(Path);
    // Clean-up runs after each successful open, and its outcome is only logged: rc still reports
    // the open alone.
    if (rc == 0) ClearGarbage();
    return rc;
}

void TMARQPlannerDB::CloseDatabase() {
    TAccountDBBase::CloseDatabase();
}

int32_t TMARQPlannerDB::CreateDatabase(const std::string& Path) {
    // Asked for while the server's start-up makes the same file (the command
    // that makes the main database, on a new folder): the file the start-up
    // made is taken, not made a second time.
    bool waited = false;
    if (!FIBIsRemotePath(Path)) WaitPlannerDatabaseMade(Path, kPlannerDatabaseWaitMs, &waited);
    // Both conditions count: when the wait ends and no file is there, the database is created
    // below after all.
    if (waited && std::filesystem::exists(Path)) return 0;
    return CreateDatabaseWith(Path, MARQPlannerSchemaStatements());
}

// Transaction steps report failure as false (logged), never by throwing.
bool TMARQPlannerDB::StartTransaction(bool ReadOnly) {
    return Attempt("StartTransaction", "", -1, [&] {
               // The mode is set before the start because Firebird takes a transaction's
               // parameters when it begins. A transaction that is already running is kept and not
               // started anew.
               FQuery.Close();
               SetTransactionMode(ReadOnly ? kMARQReadMode : kMARQWriteMode);
               if (!FTransaction.InTransaction()) FTransaction.StartTransaction();
           }) == 0;
}

bool TMARQPlannerDB::CommitTransaction() {
    return Attempt("CommitTransaction", "", -1, [&] {
               FTransaction.Commit();
               FQuery.Close();
           }) == 0;
}

bool TMARQPlannerDB::RollbackTransaction() {
    return Attempt("RollbackTransaction", "", -1, [&] {
               FTransaction.Rollback();
               FQuery.Close();
           }) == 0;
}

void TMARQPlannerDB::CloseQuery() {
    // Any exception is swallowed, so callers can use this while cleaning up, but they get no sign
    // that freeing the handle failed.
    try {
        FQuery.FreeHandle();
    } catch (...) {}
}

std::string TMARQPlannerDB::PreparedSQL() const {
    // Empty unless a statement is prepared, even if the query object still holds a text.
    return FQuery.Prepared() ? FQuery.SQL() : std::string();
}

// ---------------------------------------------------------------- columns

void TMARQPlannerDB::ReadColumn(int Index, const TDBColumn&, int32_t& Value) {
    Value = IntField(Index);
}

void TMARQPlannerDB::ReadColumn(int Index, const TDBColumn&, double& Value) {
    // NULL gives 0, and so does a field whose conversion raises Exception, so one unreadable time
    // does not end the whole load.
    try {
        const TFIBField& f = FQuery.Fields(Index);
        Value = f.IsNull() ? 0 : f.AsDateTime();
    } catch (const Exception&) {
        Value = 0;
    }
}

void TMARQPlannerDB::ReadColumn(int Index, const TDBColumn& Column, std::string& Value) {
    // The flag asks for decoding and is set for Text columns only. It is the counterpart of
    // BindColumn, which stores Blob values as they are.
    Value = TextField(Index, Column.Kind == TDBColumnKind::Text);
}

void TMARQPlannerDB::ReadColumn(int Index, const TDBColumn&, std::u16string& Value) {
    // The text is fetched undecoded because DecodeDBWideString does that step; asking for both
    // would decode twice.
    Value = DecodeDBWideString(TextField(Index, false));
}

void TMARQPlannerDB::BindColumn(TFIBParam& Param, const TDBColumn&, const int32_t& Value) {
    Param.SetAsInteger(Value);
}

void TMARQPlannerDB::BindColumn(TFIBParam& Param, const TDBColumn&, const double& Value) {
    Param.SetAsDateTime(Value);
}

void TMARQPlannerDB::BindColumn(TFIBParam& Param, const TDBColumn& Column,
                                const std::string& Value) {
    // A Blob is bound unchanged and without a length limit. Other columns get the encoded text cut
    // to Column.Width, so a long value is shortened here.
    if (Column.Kind == TDBColumnKind::Blob)
        Param.SetAsString(Value);
    else
        Param.SetAsString(EncodeDBStringCut(Value, Column.Width));
}

void TMARQPlannerDB::BindColumn(TFIBParam& Param, const TDBColumn& Column,
                                const std::u16string& Value) {
    Param.SetAsString(EncodeDBWideString(Value, Column.Width));
}

// Insert decides first: when it is set, a given Group is ignored. Otherwise a Group selects its
// own procedure and parameters, and without one the full update procedure of the table is called.
std::string TMARQPlannerDB::SmartStatement(TMARQTable Table, bool Insert,
                                           const TMARQGroupDef* Group) const {
    const TMARQTableDef& def = MARQTableDef(Table);
    if (Insert) return MARQProcedureCall("ADD_" + def.ProcName, MARQInsertParams(Table));
    if (Group) return MARQProcedureCall(Group->Procedure, MARQGroupParams(*Group));
    return MARQProcedureCall("UPDATE_" + def.ProcName, MARQUpdateParams(Table));
}

// Only a plural "Update" gets the extra "List": the name is then Update, the table's Plural, List
// and the group. Other verbs, and the singular form, are joined without it.
std::string TMARQPlannerDB::OperationName(const char* Verb, TMARQTable Table, bool Plural,
                                          const std::string& Group) {
    const TMARQTableDef& def = MARQTableDef(Table);
    const std::string verb = Verb;
    if (!Plural) return verb + def.Singular + Group;
    return verb + def.Plural + (verb == "Update" ? "List" : "") + Group;
}

// ---------------------------------------------------------------- deletes

int TMARQPlannerDB::DeleteRecord(TMARQTable Table, int32_t ID, bool UseTransaction) {
    const std::string id = std::to_string(ID);
    const std::string op = OperationName("Delete", Table, false, "");
    std::vector<std::string> statements;
    // The rows that depend on the planner go first and the planner row last. All statements run
    // inside one Transacted call, so they belong to the same unit of work.
    if (Table == TMARQTable::Planner) {
        for (const char* t : kDependants)
            statements.push_back(std::string("DELETE FROM ") + t + " WHERE PlannerID=" + id);
        statements.push_back("DELETE FROM TMARQPlanner WHERE ID=" + id);
    } else if (Table == TMARQTable::WorkerItem) {
        statements = {"DELETE FROM TMARQWorkerItem WHERE ID=" + id,
                      "DELETE FROM TMARQWorkerCapt WHERE WorkerID=" + id,
                      "DELETE FROM TMARQWorkerData WHERE WorkerID=" + id};
    } else {
        statements = {"DELETE FROM " + MARQTableDef(Table).Table + " WHERE ID=" + id};
    }
    // With several statements the operation name does not show which one failed, so the failing
    // SQL is logged as well.
    const bool cascade = statements.size() > 1;
    return Transacted(UseTransaction, kMARQWriteMode, op, "", -1, [&] {
        for (const auto& sql : statements) {
            try {
                Run(sql);
                FQuery.Close();
            } catch (const std::exception&) {
                if (cascade) WriteExceptionLog("Last operator: " + sql);
                // Rethrown so that the loop stops and Transacted learns of the failure. If it were
                // swallowed, the remaining deletes would still run.
                throw;
            }
        }
    });
}

int TMARQPlannerDB::DeleteRecordsByCSV(TMARQTable Table, const std::string& CSV,
                                       bool UseTransaction) {
    // Needed as well as the parse, which accepts empty text: with no IDs InList would be empty and
    // the statement would end in a bare WHERE.
    if (CSV.empty()) return 0;
    const std::string op = OperationName("Delete", Table, false, "") + "ByCSV";
    std::vector<int32_t> ids;
    if (!ParseIDList(CSV, ids)) {
        LogQueryFailure(op, "", "Not a list of numbers: the request is refused");
        return -1;
    }
    // The table itself is asked for all the numbers, its dependants only for those above 0. For 5,
    // 0 and -2 the first delete names all three, while the dependants' deletes name just 5. This
    // keeps rows whose owner number is 0 or negative from being removed along with it.
    std::vector<int32_t> positive;
    for (int32_t v : ids)
        if (v > 0) positive.push_back(v);
    // The CSV was not empty and parsed, so ids holds at least one number here and InList gives a
    // real condition.
    std::vector<std::string> statements{"DELETE FROM " + MARQTableDef(Table).Table + " WHERE " +
                                        InList("ID", ids)};
    if (!positive.empty()) {
        if (Table == TMARQTable::Planner) {
            for (const char* t : {"TMARQPlannerItem", "TMARQPlannerData", "TMARQWorkerItem",
                                  "TMARQWorkerCapt", "TMARQWorkerData"})
                statements.push_back(std::string("DELETE FROM ") + t + " WHERE " +
                                     InList("PlannerID", positive));
        } else if (Table == TMARQTable::WorkerItem) {
            statements.push_back("DELETE FROM TMARQWorkerCapt WHERE " +
                                 InList("WorkerID", positive));
            statements.push_back("DELETE FROM TMARQWorkerData WHERE " +
                                 InList("WorkerID", positive));
        }
    }
    return Transacted(UseTransaction, kMARQWriteMode, op, "", -1, [&] {
        for (const auto& sql : statements) {
            try {
                Run(sql);
                FQuery.Close();
            } catch (const std::exception&) {
                WriteExceptionLog("Last operator: " + sql);
                throw;
            }
        }
    });
}

// Deletes without a WHERE, so the tables end up empty. Planner and WorkerItem replace the
// one-table list with their own table and its dependants; other tables are cleared alone.
int TMARQPlannerDB::ClearRecords(TMARQTable Table, bool UseTransaction) {
    std::vector<std::string> tables{MARQTableDef(Table).Table};
    if (Table == TMARQTable::Planner)
        tables = {"TMARQPlanner",    "TMARQPlannerItem", "TMARQPlannerData",
                  "TMARQWorkerItem", "TMARQWorkerCapt",  "TMARQWorkerData"};
    else if (Table == TMARQTable::WorkerItem)
        tables = {"TMARQWorkerItem", "TMARQWorkerCapt", "TMARQWorkerData"};
    // The first four characters of Plural are dropped because the literal brings its own prefix.
    // Plural must have at least four, since substr throws std::out_of_range beyond the end.
    const std::string op = "ClearMARQ" + MARQTableDef(Table).Plural.substr(4);
    return Transacted(UseTransaction, kMARQWriteMode, op, "", -1, [&] {
        for (const auto& t : tables) {
            Run("DELETE FROM " + t);
            FQuery.Close();
        }
    });
}

// ---------------------------------------------------------------- list loads

namespace {

// A null List means no condition. False tells the caller to answer with an empty result and run no
// query; going on would drop the condition and load rows of every planner. Column decides what is
// filtered, so LoadByOwner uses this for worker lists too.
bool AddPlannerIDs(TMARQFilter& F, const std::string& Column, const TNamedObjectList* List) {
    if (!List) return true;
    if (List->GetCount() == 0) return false;  // an empty list selects nothing
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < List->GetCount(); ++i) ids.push_back(List->GetItem(i)->ID);
    F.AddIDs(Column, ids);
    return true;
}

// Gives callers one way to refuse: the operation is logged and -1 returned, which sets a refusal
// apart from the 0 of an empty result.
int RefuseList(const std::string& Operation) {
    LogQueryFailure(Operation, "", "Not a list of numbers: the request is refused");
    return -1;
}

// Rows of the owning planner (and worker, where the table has one): a
// number below 0 filters nothing; a list that is given but empty selects
// nothing, answered as an empty result.
template <class R>
int LoadByOwner(TMARQPlannerDB& DB, TNamedObjectList& List, const std::string& Operation,
                int32_t PlannerID, const TNamedObjectList* Planners, int32_t WorkerID = -1,
                const TNamedObjectList* Workers = nullptr) {
    // The number and the list are joined by AND and do not add to each other. PlannerID 5 with a
    // list of 7 and 8 gives (PlannerID = 5) AND (PlannerID IN (7,8)), which no row meets.
    TMARQFilter f;
    f.AddInt("PlannerID", PlannerID);
    if (!AddPlannerIDs(f, "PlannerID", Planners)) return 0;
    f.AddInt("WorkerID", WorkerID);
    if (!AddPlannerIDs(f, "WorkerID", Workers)) return 0;
    return DB.LoadList<R>(List, f, Operation);
}

// Rows whose columns are in the given comma-separated ID lists (an empty
// list filters nothing); a list that is not made of numbers refuses the
// whole request.
template <class R>
int LoadByCSV(TMARQPlannerDB& DB, TNamedObjectList& List, const std::string& Operation,
              std::initializer_list<std::pair<const char*, const std::string&>> Lists) {
    // Conditions gathered before a bad list are dropped with f, so a request never runs with only
    // part of its filter.
    TMARQFilter f;
    for (const auto& [column, csv] : Lists)
        if (!f.AddCSV(column, csv)) return RefuseList(Operation);
    return DB.LoadList<R>(List, f, Operation);
}

// Rows whose text columns hold the given values (an empty value filters
// nothing).
template <class R>
int LoadByTexts(TMARQPlannerDB& DB, TNamedObjectList& List, const std::string& Operation,
                std::initializer_list<std::pair<const char*, const std::string&>> Texts) {
    // The pairs hold references to the caller's strings, valid during this call; the filter has to
    // take the values now and must not keep the pairs.
    TMARQFilter f;
    for (const auto& [column, value] : Texts) f.AddText(column, value);
    return DB.LoadList<R>(List, f, Operation);
}

}  // namespace

// The conditions are joined by AND, and with all three texts empty the statement has no WHERE
// clause.
int TMARQPlannerDB::LoadMARQHosts(TMARQHostList& List, const std::string& HostName,
                                  const std::string& ComputerName, const std::string& UserName) {
    return LoadByTexts<TMARQHost>(
        *this, List, "LoadMARQHosts",
        {{"HostName", HostName}, {"ComputerName", ComputerName}, {"UserName", UserName}});
}

int TMARQPlannerDB::LoadMARQPlanners(TMARQPlannerList& List, const std::string& OperatorName,
                                     const std::string& HostName, const std::string& ProductUIN) {
    return LoadByTexts<TMARQPlanner>(
        *this, List, "LoadMARQPlanners",
        {{"OperatorName", OperatorName}, {"HostName", HostName}, {"ProductUIN", ProductUIN}});
}

int TMARQPlannerDB::LoadMARQPlannerItems(TMARQPlannerItemList& List, int32_t PlannerID,
                                         const TMARQPlannerList* Planners, int32_t WorkerID,
                                         int32_t Status) {
    // A Status of 0 still filters; pass a negative number to get items of any status.
    TMARQFilter f;
    f.AddInt("PlannerID", PlannerID);
    if (!AddPlannerIDs(f, "PlannerID", Planners)) return 0;
    f.AddInt("WorkerID", WorkerID);
    f.AddInt("Status", Status);
    return LoadList<TMARQPlannerItem>(List, f, "LoadMARQPlannerItems");
}

int TMARQPlannerDB::LoadMARQPlannerItemsByCSV(TMARQPlannerItemList& List,
                                              const std::string& PlannerIDs,
                                              const std::string& WorkerIDs,
                                              const std::string& Statuses) {
    return LoadByCSV<TMARQPlannerItem>(
        *this, List, "LoadMARQPlannerItemsByCSV",
        {{"PlannerID", PlannerIDs}, {"WorkerID", WorkerIDs}, {"Status", Statuses}});
}

// The loads of the tables whose rows belong to a planner, and of those
// whose rows belong to a planner and a worker: by number and list, and by
// comma-separated ID lists.
#define MARQ_PLANNER_ROW_LOADS(T, Ts)                                                              \
    int TMARQPlannerDB::LoadMARQ##Ts(TMARQ##T##List& List, int32_t PlannerID,                      \
                                     const TMARQPlannerList* Planners) {                           \
        return LoadByOwner<TMARQ##T>(*this, List, "LoadMARQ" #Ts, PlannerID, Planners);            \
    }                                                                                              \
    int TMARQPlannerDB::LoadMARQ##Ts##ByCSV(TMARQ##T##List& List, const std::string& PlannerIDs) { \
        return LoadByCSV<TMARQ##T>(*this, List, "LoadMARQ" #Ts "ByCSV",                            \
                                   {{"PlannerID", PlannerIDs}});                                   \
    }
// T forms the record and list types, Ts the method and operation names. WorkerCapt with
// WorkerCapts defines LoadMARQWorkerCapts and LoadMARQWorkerCaptsByCSV, which fill a
// TMARQWorkerCaptList with TMARQWorkerCapt records.
#define MARQ_WORKER_ROW_LOADS(T, Ts)                                                             \
    int TMARQPlannerDB::LoadMARQ##Ts(TMARQ##T##List& List, int32_t PlannerID,                    \
                                     const TMARQPlannerList* Planners, int32_t WorkerID,         \
                                     const TMARQWorkerItemList* Workers) {                       \
        return LoadByOwner<TMARQ##T>(*this, List, "LoadMARQ" #Ts, PlannerID, Planners, WorkerID, \
                                     Workers);                                                   \
    }                                                                                            \
    int TMARQPlannerDB::LoadMARQ##Ts##ByCSV(TMARQ##T##List& List, const std::string& PlannerIDs, \
                                            const std::string& WorkerIDs) {                      \
        return LoadByCSV<TMARQ##T>(*this, List, "LoadMARQ" #Ts "ByCSV",                          \
                                   {{"PlannerID", PlannerIDs}, {"WorkerID", WorkerIDs}});        \
    }
MARQ_PLANNER_ROW_LOADS(PlannerData, PlannerDatas)
MARQ_PLANNER_ROW_LOADS(WorkerItem, WorkerItems)
MARQ_WORKER_ROW_LOADS(WorkerCapt, WorkerCapts)
MARQ_WORKER_ROW_LOADS(WorkerData, WorkerDatas)
#undef MARQ_PLANNER_ROW_LOADS
#undef MARQ_WORKER_ROW_LOADS

int TMARQPlannerDB::LoadMARQResultses(TMARQResultsList& List, const std::string& ProductUIN,
                                      const std::string& SiteUIN, int32_t ResultCode) {
    TMARQFilter f;
    f.AddText("ProductUIN", ProductUIN);
    f.AddText("SiteUIN", SiteUIN);
    f.AddInt("ResultCode", ResultCode);
    return LoadList<TMARQResults>(List, f, "LoadMARQResultses");
}

int TMARQPlannerDB::LoadMARQResultsesByCSV(TMARQResultsList& List, const std::string& ProductUIN,
                                           const std::string& SiteUIN,
                                           const std::string& ResultCodes) {
    TMARQFilter f;
    f.AddText("ProductUIN", ProductUIN);
    f.AddText("SiteUIN", SiteUIN);
    // A bad list has to be told from an empty one: empty text passes and filters nothing, while a
    // piece that is not a number ends the call with -1 before any query.
    if (!f.AddCSV("ResultCode", ResultCodes)) return RefuseList("LoadMARQResultsesByCSV");
    return LoadList<TMARQResults>(List, f, "LoadMARQResultsesByCSV");
}

// ---------------------------------------------------------------- results

std::unique_ptr<TNamedObjectList> TMARQPlannerDB::NewResultsList() {
    // The caller owns the list and can pass it to the LoadMARQResultses overloads that take a
    // TNamedObjectList.
    return std::make_unique<TMARQResultsList>();
}

// Reads whole rows only when both log and dump are wanted. Otherwise it names the columns, so a
// text that was not asked for is not fetched. Tail follows the WHERE clause directly and must
// begin with a blank.
int TMARQPlannerDB::LoadResults(TNamedObjectList* List, const TMARQFilter& Filter,
                                const std::string& Tail, bool WithLog, bool WithDump) {
    if (!List) return -1;
    if (WithLog && WithDump)
        return SelectFiltered("LoadMARQResultses",
                              "SELECT * FROM TMARQResults" + Filter.Where() + Tail, Filter, [&] {
                                  auto rec = std::make_unique<TMARQResults>();
                                  ReadRow(*rec);
                                  List->Add(std::move(rec));
                              });
    std::string sql =
        "SELECT ID,UIN, PlannerID, ProductUIN,SiteUIN,SiteName,SiteCategory,ResultCode,SavedAt, "
        "Status, ResultCodeCaption, ResultCodeLongCaption";
    if (WithLog) sql += ",Log";
    if (WithDump) sql += ",Dump";
    sql += " FROM TMARQResults" + Filter.Where() + Tail;
    const auto cols = MARQTableDef(TMARQTable::Results).Columns;
    return SelectFiltered("LoadMARQResultses", sql, Filter, [&] {
        auto r = std::make_unique<TMARQResults>();
        // The numbers are positions in the SELECT list above, from ID at 0 to
        // ResultCodeLongCaption at 11. A column added or moved there has to be changed here as
        // well.
        r->ID = IntField(0);
        r->UIN = TextField(1);
        r->PlannerID = IntField(2);
        r->ProductUIN = TextField(3);
        r->SiteUIN = TextField(4);
        r->SiteName = TextField(5);
        r->SiteCategory = TextField(6);
        r->ResultCode = IntField(7);
        // Position 8 is SavedAt. The overload for double ignores the column definition, but cols
        // must still have an element 8.
        ReadColumn(8, cols[8], r->SavedAt);
        r->Status = IntField(9);
        r->ResultCodeCaption = TextField(10);
        r->ResultCodeLongCaption = TextField(11);
        // The optional column comes right after the twelve fixed ones. Both together were handled
        // above, so here either Log or Dump is at 12.
        int next = 12;
        if (WithLog) r->Log = TextField(next++, false);
        if (WithDump) r->Dump = TextField(next, false);
        List->Add(std::move(r));
    });
}

int32_t TMARQPlannerDB::LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN,
                                          const std::string& SiteUIN, const std::string& FromTime,
                                          const std::string& ToTime, const std::string& Filter1,
                                          const std::string& Filter2, int32_t FirstItem,
                                          int32_t ItemsCount, bool IncludeLogs, bool IncludeDumps) {
    TMARQFilter f;
    f.AddText("ProductUIN", ProductUIN);
    f.AddText("SiteUIN", SiteUIN);
    // The times are bound too: the engine converts the text to a timestamp
    // and refuses one it cannot read.
    if (!FromTime.empty()) f.AddBound("(SavedAt >= ?" + f.NextParam() + ")", FromTime);
    if (!ToTime.empty()) f.AddBound("(SavedAt <= ?" + f.NextParam() + ")", ToTime);
    // Filter1 lists the codes to keep and Filter2 those to leave out. With "1,2" and "2" a row
    // must pass both conditions, so only code 1 remains.
    if (!f.AddCSV("ResultCode", Filter1) || !f.AddCSV("ResultCode", Filter2, true))
        return RefuseList("LoadMARQResultses");
    std::string tail;
    // ROWS counts from 1 and includes both ends: FirstItem 21 with ItemsCount 20 gives rows 21 to
    // 40. If either is below 1 there is no paging and all matching rows are loaded. The sum is
    // formed in 64 bits, so large values do not overflow.
    if (FirstItem >= 1 && ItemsCount >= 1)
        tail = " ROWS " + std::to_string(FirstItem) + " to " +
               std::to_string(int64_t(FirstItem) + ItemsCount - 1);
    return LoadResults(List, f, tail, IncludeLogs, IncludeDumps);
}

int32_t TMARQPlannerDB::LoadMARQResultses(TNamedObjectList* List, const std::string& PlannerIDs,
                                          const std::string& ProductUIN, bool IncludeLogs,
                                          bool IncludeDumps) {
    TMARQFilter f;
    f.AddText("ProductUIN", ProductUIN);
    if (!f.AddCSV("PlannerID", PlannerIDs)) return RefuseList("LoadMARQResultses");
    return LoadResults(List, f, "", IncludeLogs, IncludeDumps);
}

// Loads the newest result of each site for one product. The inner query finds the latest SavedAt
// per site, and the join keeps the rows saved at that time; of results from 10:00 and 12:00 only
// the later remains. Two rows with the same latest time both come back. Just SiteUIN, ResultCode
// and Status are filled, the other fields keep their initial values.
int32_t TMARQPlannerDB::LoadMARQResultses(TNamedObjectList* List, const std::string& ProductUIN) {
    if (ProductUIN.empty() || !List) return -1;
    TMARQFilter f;
    // The column holds encoded text, so the value is encoded before comparing. It is added twice
    // because ?P0 and ?P1 are separate parameters; the filter carries only values here, as the
    // statement has its own WHERE.
    const std::string product = EncodeDBString(ProductUIN, 0);
    f.AddValue(product);
    f.AddValue(product);
    const std::string sql =
        "select s.SITEUIN, s.RESULTCODE, s.STATUS from TMARQRESULTS s left join ( SELECT "
        "r.SITEUIN, max(r.SAVEDAT) as maxat  FROM TMARQRESULTS r where r.PRODUCTUIN = ?P0 group "
        "by r.SITEUIN) b on (s.SITEUIN = b.SITEUIN) where (s.PRODUCTUIN = ?P1) and (s.SAVEDAT = "
        "b.maxat)";
    return SelectFiltered("LoadMARQResultses", sql, f, [&] {
        auto r = std::make_unique<TMARQResults>();
        r->SiteUIN = FQuery.FieldByName("SITEUIN").AsString();
        r->ResultCode = FQuery.FieldByName("RESULTCODE").AsInteger();
        r->Status = FQuery.FieldByName("STATUS").AsInteger();
        List->Add(std::move(r));
    });
}

int32_t TMARQPlannerDB::DeleteMARQResults(const std::string& IDs, bool UseTransaction,
                                          const std::string& BeforeDate) {
    std::vector<int32_t> ids;
    if (!ParseIDList(IDs, ids)) return RefuseList("DeleteMARQResults");
    // With neither IDs nor a date there is nothing to delete, and success is returned without a
    // transaction.
    if (ids.empty() && BeforeDate.empty()) return 0;
    return Transacted(UseTransaction, kMARQWriteMode, "DeleteMARQResults", "", -1, [&] {
        // The two deletes are independent, so a row goes when its ID is listed or when it is old
        // enough; it need not meet both.
        if (!ids.empty()) {
            Run("DELETE FROM TMARQResults WHERE " + InList("ID", ids));
            FQuery.Close();
        }
        if (!BeforeDate.empty()) {
            // The comparison is strict: a result saved exactly at BeforeDate stays.
            FQuery.SetSQL("DELETE FROM TMARQResults WHERE (SavedAt < ?BeforeDate)");
            FQuery.ParamByName("BeforeDate").SetAsString(BeforeDate);
            FQuery.ExecQuery();
            FQuery.Close();
        }
    });
}

// Removes rows left by planners older than the oldest one present. With planners 12 and 15, rows
// of planner 11 go, while rows of a missing planner 13 stay. ROWS 1 TO 100 limits each table's
// delete, so a large remainder is worked off over several opens. If TMARQPlanner is empty, min(ID)
// is NULL, the comparison is never true and nothing is deleted.
void TMARQPlannerDB::ClearGarbage() {
    std::vector<std::string> statements;
    for (const char* t : {"TMARQPlannerData", "TMARQPlannerItem", "TMARQWorkerCapt",
                          "TMARQWorkerData", "TMARQWorkerItem"})
        statements.push_back(std::string("DELETE FROM ") + t +
                             " WHERE PlannerID < (SELECT min(ID) FROM TMARQPlanner) ROWS 1 TO 100");
    // Starts non-zero so that an exception, which leaves rc unset, is also logged as a failed
    // clean-up below.
    int rc = 5;
    try {
        rc = ExecSQL(statements, int(statements.size()) - 1);
    } catch (const std::exception& e) {
        WriteExceptionLog(std::string("TMARQPlannerDB.ClearGarbage: ") + e.what());
    }
    if (rc != 0) WriteExceptionLog("Clear Garbage failed");
}

// Lets code that knows only IMARQPlannerDB obtain databases: each call of the installed function
// makes a new TMARQPlannerDB, which the caller owns.
void InstallMARQPlannerDBFactory() {
    SetMARQPlannerDBFactory(
        []() -> std::unique_ptr<IMARQPlannerDB> { return std::make_unique<TMARQPlannerDB>(); });
}
