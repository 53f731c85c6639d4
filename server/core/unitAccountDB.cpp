/*
 * Keeps company and product profiles in a Firebird database: loads, adds, updates, renames and
 * deletes rows of TDBCompany and TDBProduct, keeps their options text and reports clashing or
 * orphaned rows. The methods for the two kinds mostly just hand table, procedure and column names
 * to shared helpers, which run the work through SelectRows, Transacted or Attempt on the one
 * FQuery. The record templates walk T::Fields(), so that list drives reading, binding and width
 * checks alike. An Add...Start call prepares the statement its matching Add call executes, and
 * LockProfiles must succeed before LockMoreProfiles.
 */
#include "server/core/unitAccountDB.h"

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "server/core/unitAccountDBSchema.h"
#include "server/core/unitClientLog.h"

#include <cctype>
#include <chrono>
#include <set>
#include <thread>

namespace {

// The bound identifier in a condition: cast to the widest identifier, so a
// longer value than the column simply matches no row, as it would as text.
constexpr const char* kUINParam = "CAST(?KeyUIN AS VARCHAR(255))";

// Pairs with kUINParam: the name here must stay the one written in that SQL text, or the
// identifier is never bound.
TDBParams BindKey(const std::string& UIN) {
    return {{"KeyUIN", UIN}};
}

// Logs a refused identifier without echoing it: it came from a peer.
void RefuseIdentifier(const std::string& Operation) {
    LogQueryFailure(Operation, "",
                    "Refused profile identifier: only letters, digits, '-' and '_' are allowed");
}

// ArgumentList writes this name into the SQL and BindRecord looks it up again, so both must get it
// from here. P_EULA becomes EULABlob, while any other column X becomes XBlob.
std::string BlobParam(const std::string& Column) {
    return Column == "P_EULA" ? "EULABlob" : Column + "Blob";
}

// The pointer only selects the overload and is never dereferenced, so a template can ask for the
// columns of T with a null pointer when it has no record at hand.
std::span<const TDBColumn> ColumnsOf(const TDBCompany*) {
    return DBCompanyColumns();
}
std::span<const TDBColumn> ColumnsOf(const TDBProduct*) {
    return DBProductColumns();
}

// "?UIN, ?QX_CompanyUIN, ..." with the BLOB columns as "?<name>Blob"; the
// revision (an integer) as given by IntArg, the ID first when IdArg is set.
template <class T>
std::string ArgumentList(const std::string& IdArg, const std::string& RevArg) {
    // The arguments are positional for the stored procedure, so the order of T::Fields() has to
    // match its parameter list. For a text field A, an integer field R and a BLOB field B, an add
    // gives "?UIN, ?A, ?R, ?BBlob" and an update with "?ID" and "?Revision" gives "?ID, ?UIN, ?A,
    // ?Revision, ?BBlob".
    std::string s = IdArg.empty() ? "" : IdArg + ", ";
    s += "?UIN";
    for (const auto& f : T::Fields()) {
        s += ", ";
        if (f.Int)
            s += RevArg.empty() ? std::string("?") + f.Column : RevArg;
        else if (f.Blob)
            s += "?" + BlobParam(f.Column);
        else
            s += std::string("?") + f.Column;
    }
    return s;
}

}  // namespace

// Different identifiers can end up with the same key, which is why the searches further down
// compare keys and not only identifiers. A space turns into an underscore, characters outside the
// kept set are dropped and letters are folded: "Acme (UK)" gives "acme_(uk)", and "A.B" and "AB"
// both give "ab". An identifier made only of dropped characters gives an empty key.
std::string CompanyDBFileKey(const std::string& CompanyUIN) {
    std::string key;
    for (const char ch : CompanyUIN) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
            key.push_back('_');
        else if (c == '(' || c == ')' || c == '-' || c == '_' || (c < 128 && std::isalnum(c)))
            key.push_back(char(c));
    }
    // The key names a file: folded by ASCII rules, never by the locale's.
    return LowerCase(key);
}

// The lock table goes in with the main schema, so a new file already has what
// EnsureProfileLockTable would otherwise add when it is opened.
int TAccountDB::CreateDatabase(const std::string& FileName) {
    std::vector<std::string> schema = MainDBSchemaStatements();
    schema.push_back(ProfileLockTableStatement());
    return CreateDatabaseWith(FileName, schema);
}

// The two upgrades run only on a file that opened, and they report their own failures to the log.
// The caller gets the result of the opening alone, so 0 does not prove that the lock table exists
// or that the columns are wide.
int TAccountDB::OpenDatabase(const std::string& FileName) {
    const int rc = TAccountDBBase::OpenDatabase(FileName);
    if (rc == 0) {
        EnsureProfileLockTable();
        EnsureColumnWidths();
    }
    return rc;
}

// Reads the stored width of the text columns of both tables from the system tables and lets
// MainDBWideningStatements work out what is too narrow. The map is keyed by "TABLE.COLUMN" in
// capitals, as Firebird stores unquoted names, for example "TDBCOMPANY.QX_COMPANYUIN". TRIM is
// needed because the system tables pad names with blanks, which would spoil the keys.
void TAccountDB::EnsureColumnWidths() {
    const char* op = "EnsureColumnWidths";
    std::map<std::string, int> stored;
    const int rc = SelectRows(
        op,
        "SELECT TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_LENGTH "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME IN ('TDBCOMPANY', 'TDBPRODUCT') AND F.RDB$FIELD_TYPE = 37",
        1, [&] { stored[TextField(0, false)] = IntField(1); });
    if (rc != 0) return;
    // An empty list means that the file is up to date, so an ordinary opening ends here without a
    // write.
    const std::vector<std::string> widen = MainDBWideningStatements(stored);
    if (widen.empty()) return;
    // One transaction: a file is widened whole or stays as it was. Two
    // servers opening an old file at once: the second finds it done.
    if (ExecSQL(widen, int(widen.size()) - 1) == 0) {
        WriteExceptionLog(std::string("[Info] ") + op + ": " + std::to_string(widen.size()) +
                          " columns and procedures widened");
        return;
    }
    LogQueryFailure(op, "", "The profile columns could not be widened");
}

void TAccountDB::EnsureProfileLockTable() {
    const char* op = "EnsureProfileLockTable";
    // A failed query counts as "not there". The creation is then tried, and its failure reaches
    // the log if the second look does not find the table either.
    auto exists = [&] {
        int32_t count = 0;
        const int rc = Transacted(true, 1, op, "", -1, [&] {
            Run("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?Name",
                {{"Name", std::string(kProfileLockTable)}});
            count = FQuery.Eof() ? 0 : IntField(0);
            FQuery.Close();
        });
        return rc == 0 && count > 0;
    };
    if (exists()) return;
    // Two servers opening an old database at once may both get here: the
    // second creation fails, and the table is there all the same.
    if (ExecSQL({ProfileLockTableStatement()}, 0) == 0 || exists()) {
        WriteExceptionLog(std::string("[Info] ") + op + ": the profile lock table is ready");
        return;
    }
    LogQueryFailure(op, "", "The profile lock table could not be created");
}

// Takes a row lock for each key in a transaction that stays open when this returns 0; the locks
// last until that transaction ends. Returns 5 when a transaction is already active or a statement
// fails, and 6 when the time ran out. A TimeoutSeconds of zero or less means the default from
// ProfileLockTimeout.
int TAccountDB::LockProfiles(const std::vector<std::string>& Keys, int TimeoutSeconds) {
    const char* op = "LockProfiles";
    if (FTransaction.InTransaction()) {
        LogQueryFailure(op, "", "Transaction is already active");
        return 5;
    }
    const int timeout = TimeoutSeconds > 0 ? TimeoutSeconds : ProfileLockTimeout();
    try {
        // Closes what an earlier query left open before the transaction parameters change.
        FQuery.Close();
        // With "wait" and a lock time-out, a statement that meets a locked row blocks inside the
        // engine for at most that many seconds instead of failing at once. Read committed lets the
        // retry in TakeLockRows see what the previous holder committed; a snapshot would keep
        // conflicting with that newer row version.
        FTransaction.TRParams() = {"write", "read_committed", "rec_version", "wait",
                                   "lock_timeout=" + std::to_string(timeout)};
        FTransaction.StartTransaction();
        // Set only after the start succeeded, so a failed start does not leave the object claiming
        // a lock.
        FHeld = true;
        FOwnTransaction = false;
    } catch (const std::exception& e) {
        LogQueryFailure(op, "", e.what());
        return 5;
    }
    // Some keys may have been taken before one failed. Rolling back releases them all, so the
    // caller ends up with every lock or none.
    const int rc = TakeLockRows(Keys, timeout);
    if (rc != 0) {
        try {
            RollbackTransaction();
        } catch (...) {
            // the lock failure is what the caller reports
        }
    }
    return rc;
}

// Adds keys to the transaction LockProfiles opened. A failure here does not roll back: the earlier
// locks stay held and the caller decides how to end the transaction.
int TAccountDB::LockMoreProfiles(const std::vector<std::string>& Keys) {
    if (!ProfileLockHeld()) {
        LogQueryFailure("LockMoreProfiles", "", "No profile lock is held");
        return 5;
    }
    return TakeLockRows(Keys, ProfileLockTimeout());
}

// Takes the keys in the order given. Two callers that need the same keys should pass them in the
// same order, otherwise each can hold the row the other is waiting for.
int TAccountDB::TakeLockRows(const std::vector<std::string>& Keys, int Timeout) {
    const char* op = "LockProfiles";
    const int timeout = Timeout;
    // The lock is the uncommitted change of the row, not the value in it. Taken flips between 0
    // and 1 (a null becomes 1) so that each update writes a row version, which makes other
    // transactions wait.
    const std::string update = std::string("UPDATE ") + kProfileLockTable +
                               " SET Taken = 1 - COALESCE(Taken, 0) WHERE LockKey = ?LockKey";
    const std::string insert =
        std::string("INSERT INTO ") + kProfileLockTable + " (LockKey, Taken) VALUES (?LockKey, 1)";
    // One clock serves all the keys, so the time-out bounds the whole call and not each key. With
    // 10 seconds, a conflict on the second key 9 seconds in is tried again, while one 11 seconds
    // in returns 6. The clock is steady, so a change of the system time does not matter.
    const auto start = std::chrono::steady_clock::now();
    auto fail = [&](int Code, const std::string& Why) {
        LogQueryFailure(op, "", Why);
        return Code;
    };
    for (const std::string& key : Keys) {
        // Checked before any statement, so an overlong key is reported plainly and not as a
        // database error.
        if (key.size() > 260) return fail(5, "Lock key too long");
        for (;;) {
            try {
                Run(update, {{"LockKey", key}});
                // No row changed means that the key was never locked before, so its row is made
                // now. If another transaction is inserting the same key, this statement conflicts,
                // and the loop goes back to the update.
                if (FQuery.RowsAffected() == 0) Run(insert, {{"LockKey", key}});
                FQuery.Close();
                break;
            } catch (const EFIBError& e) {
                // A wait ends in a conflict when the holder committed: the
                // next try sees the holder's row and takes it. Only a wait
                // that outlasts the time-out gives up.
                const bool late =
                    std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout);
                // Only a lock conflict is worth another try. Any other database error would come
                // back each time, so it ends the call at once, whatever time is left.
                if (!e.IsLockConflict()) return fail(5, e.what());
                if (late)
                    return fail(
                        6, "Profile lock not had within " + std::to_string(timeout) + " s: " + key);
                // A conflict that does not wait (a transaction in limbo)
                // must not spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } catch (const std::exception& e) {
                return fail(5, e.what());
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Rows of TDBCompany and TDBProduct are read by position: ID, UIN, then the
// record's fields in column order; QX_Options, the last column, is not read.

template <class T>
void TAccountDB::ReadRecordRow(T& Rec) {
    // The query is SELECT *, so the positions follow the table's own column order. The first entry
    // of T::Fields() is column 2, and a field added to or moved in that list without the same
    // change in the table shifts every later value into the wrong member.
    Rec.ID = IntField(0);
    Rec.UIN = TextField(1);
    int col = 2;
    for (const auto& f : T::Fields()) {
        if (f.Int)
            Rec.*f.Int = IntField(col);
        else
            Rec.*f.Text = TextField(col, !f.Blob);
        ++col;
    }
}

// An empty UIN leaves out the WHERE clause and loads the whole table. A refused identifier returns
// -1 before any query runs. With a null List the rows are still read and converted but not kept,
// so the result code still tells whether they can be read.
template <class T, class L>
int TAccountDB::LoadRows(const char* Operation, const char* Table, const char* KeyColumn, L* List,
                         const std::string& UIN) {
    if (!IsSafeDBIdentifier(UIN)) {
        RefuseIdentifier(Operation);
        return -1;
    }
    std::string sql = std::string("SELECT * FROM ") + Table;
    if (!UIN.empty()) sql += std::string(" WHERE (") + KeyColumn + " = " + kUINParam + ")";
    // A snapshot: the rows carry BLOBs, and a read-committed read could meet
    // a row whose BLOB a save committed beside it has already replaced and
    // the engine collected ("BLOB not found"). A snapshot keeps the version
    // it sees, BLOBs included, until it ends.
    return SelectRows(Operation, sql, 2, UIN.empty() ? TDBParams{} : BindKey(UIN), [&] {
        auto rec = std::make_unique<T>();
        ReadRecordRow(*rec);
        if (List) List->Add(std::move(rec));
    });
}

int TAccountDB::LoadDBCompanies(TDBCompanyList* List, const std::string& CompanyUIN) {
    return LoadRows<TDBCompany>("LoadDBCompanies", "TDBCompany", "QX_CompanyUIN", List, CompanyUIN);
}

int TAccountDB::LoadDBProducts(TDBProductList* List, const std::string& ProductUIN) {
    return LoadRows<TDBProduct>("LoadDBProducts", "TDBProduct", "QX_ProductUIN", List, ProductUIN);
}

// ---------------------------------------------------------------------------
// Adding and updating

template <class T>
int TAccountDB::AddStart(const char* Operation, const char* Procedure) {
    // Prepares the statement once, and each AddRecord then only binds and executes it. Running
    // another statement on FQuery between the two would replace the prepared one.
    return PrepareStatement(Operation, std::string("EXECUTE PROCEDURE ") + Procedure + "(" +
                                           ArgumentList<T>("", "") + ");");
}

// Text values go in escaped; one longer than its column is refused (see
// EValueTooLong), named by its profile key. BLOBs and the revision go in as
// they are.
template <class T>
void TAccountDB::BindRecord(const char* Operation, const T& Rec) {
    // Every value goes in as a parameter of a statement that must already be prepared. ColumnText
    // throws for a value that is too long, so the caller's ExecQuery is not reached and no cut-off
    // text is stored.
    const auto columns = ColumnsOf(&Rec);
    FQuery.ParamByName("UIN").SetAsString(ColumnText(Operation, "UIN", Rec.UIN, 32));
    for (const auto& f : T::Fields()) {
        if (f.Int) {
            // FindParam is used here because the parameter may be absent: an add names it after
            // the column, but an update calls it ?Revision and UpdateRecord binds it itself.
            if (TFIBParam* p = FQuery.FindParam(f.Column)) p->SetAsInteger(Rec.*f.Int);
        } else if (f.Blob) {
            FQuery.ParamByName(BlobParam(f.Column)).SetAsString(Rec.*f.Text);
        } else {
            FQuery.ParamByName(f.Column).SetAsString(ColumnText(
                Operation, f.Column, Rec.*f.Text, DBColumnWidth(columns, f.Column), f.Key));
        }
    }
}

namespace {

// Lets a caller test a record before it starts a write. It stops at the first text field that is
// too long and fills Refusal with that field's profile key and width; when everything fits,
// Refusal is left untouched. The log names the column but not the value. Integers and BLOBs have
// no width to check, and the UIN is not part of this test.
template <class T>
bool RecordFitsColumns(const char* Operation, const T& Rec, TValueRefusal& Refusal) {
    const auto columns = ColumnsOf(&Rec);
    for (const auto& f : T::Fields()) {
        if (f.Int || f.Blob) continue;
        const int width = DBColumnWidth(columns, f.Column);
        if (!ValueTooLong(Rec.*f.Text, width)) continue;
        Refusal = TValueRefusal{f.Key, width};
        ServerLog(std::string(Operation) + ": value of " + f.Column + " refused: longer than the " +
                  std::to_string(width) + " bytes the column holds");
        return false;
    }
    return true;
}

// Turns a profile key such as "Velocast/Product_UIN" into the width of the column behind it. A key
// that is unknown, or that belongs to an integer or BLOB field, gives 0.
template <class T>
int KeyColumnWidth(const std::string& Key) {
    for (const auto& f : T::Fields())
        if (!f.Int && !f.Blob && Key == f.Key)
            return DBColumnWidth(ColumnsOf(static_cast<const T*>(nullptr)), f.Column);
    return 0;
}

}  // namespace

int TAccountDB::KeyWidth(const TDBCompany*, const std::string& Key) {
    return KeyColumnWidth<TDBCompany>(Key);
}

int TAccountDB::KeyWidth(const TDBProduct*, const std::string& Key) {
    return KeyColumnWidth<TDBProduct>(Key);
}

bool TAccountDB::RecordFits(const char* Operation, const TDBCompany& Rec, TValueRefusal& Refusal) {
    return RecordFitsColumns(Operation, Rec, Refusal);
}

bool TAccountDB::RecordFits(const char* Operation, const TDBProduct& Rec, TValueRefusal& Refusal) {
    return RecordFitsColumns(Operation, Rec, Refusal);
}

template <class T>
int TAccountDB::AddRecord(const char* Operation, T* Rec) {
    return Attempt(Operation, "", 5, [&] {
        // Thrown inside the body so that a null record takes the same failure path as a statement
        // that fails.
        if (!Rec) throw EFIBError("No record");
        BindRecord(Operation, *Rec);
        FQuery.ExecQuery();
        // The procedure returns the new row's number as SID. Storing it in the record lets the
        // same object go to UpdateRecord afterwards, which finds its row by ID.
        Rec->ID = FQuery.FieldByName("SID").AsInteger();
    });
}

// Unlike an add, this prepares and executes in one call and one transaction. The row is addressed
// by Rec->ID, so the record must have been loaded or added before; its UIN is written as an
// ordinary value.
template <class T>
int TAccountDB::UpdateRecord(const char* Operation, const char* Procedure, T* Rec) {
    // The revision is read from the record before Transacted is entered, so a null pointer has to
    // be turned away here.
    if (!Rec) return 5;
    int32_t rev = 0;
    for (const auto& f : T::Fields())
        if (f.Int) rev = Rec->*f.Int;
    const std::string sql = std::string("EXECUTE PROCEDURE ") + Procedure + "(" +
                            ArgumentList<T>("?ID", "?Revision") + ")";
    return Transacted(true, 0, Operation, sql, 5, [&] {
        FQuery.SetSQL(sql);
        FQuery.Prepare();
        BindRecord(Operation, *Rec);
        FQuery.ParamByName("ID").SetAsInteger(Rec->ID);
        // ID and Revision are not names BindRecord binds, because ArgumentList was given them in
        // place of the usual ones. Without these two lines the procedure would run with unset
        // arguments.
        FQuery.ParamByName("Revision").SetAsInteger(rev);
        FQuery.ExecQuery();
    });
}

int TAccountDB::AddDBCompanySmartStart() {
    return AddStart<TDBCompany>("AddDBCompanySmartStart", "ADD_DBCOMPANY");
}

int TAccountDB::AddDBCompanySmart(TDBCompany* Company) {
    return AddRecord("AddDBCompanySmart", Company);
}

int TAccountDB::UpdateDBCompany(TDBCompany* Company) {
    return UpdateRecord("UpdateDBCompany", "UPDATE_DBCOMPANY", Company);
}

int TAccountDB::AddDBProductSmartStart() {
    return AddStart<TDBProduct>("AddDBProductSmartStart", "ADD_DBPRODUCT");
}

int TAccountDB::AddDBProductSmart(TDBProduct* Product) {
    return AddRecord("AddDBProductSmart", Product);
}

int TAccountDB::UpdateDBProduct(TDBProduct* Product) {
    return UpdateRecord("UpdateDBProduct", "UPDATE_DBPRODUCT", Product);
}

// ---------------------------------------------------------------------------
// Short lists, revisions, existence

int TAccountDB::GetDBCompaniesAndProductsShortInfo(TMultiOptions* Companies,
                                                   TMultiOptions* Products, bool WithCompanies,
                                                   bool WithProducts,
                                                   const std::string& CompanyUIN) {
    const char* op = "GetDBCompaniesAndProductsShortInfo";
    // Cleared before the identifier is checked, so after a refusal the caller holds empty lists
    // and not those of an earlier call.
    if (Companies) Companies->Clear();
    if (Products) Products->Clear();
    if (!IsSafeDBIdentifier(CompanyUIN)) {
        RefuseIdentifier(op);
        return -1;
    }
    // Each list is read in a transaction of its own; the products are read
    // first, and a failure there leaves the companies unread.
    if (WithProducts && Products) {
        std::string sql =
            "SELECT QX_ProductUIN, QX_CompanyUIN, PI_ProgramName, PI_ProgramVersion, "
            "PD_E_CharDesc80, QX_Options FROM TDBProduct";
        if (!CompanyUIN.empty()) sql += std::string(" WHERE (QX_CompanyUIN=") + kUINParam + ")";
        static const char* const kKeys[] = {"Velocast/Product_UIN",
                                            "Velocast/Company_UIN",
                                            "Program_Info/Program_Name",
                                            "Program_Info/Program_Version",
                                            "Program_Descriptions/English/Char_Desc_80",
                                            "Options"};
        const int rc =
            SelectRows(op, sql, 1, CompanyUIN.empty() ? TDBParams{} : BindKey(CompanyUIN), [&] {
                TOptionsList* section = Products->AddItem2(TextField(0));
                // The keys pair with the selected columns by position, so kKeys and the SELECT
                // list must change together. Column 0 serves twice, as the section's name and as
                // its first value.
                for (int i = 0; i < 6; ++i) section->AddValue(kKeys[i], TextField(i));
            });
        if (rc != 0) return rc;
    }
    if (WithCompanies && Companies) {
        const std::string sql = "SELECT QX_CompanyUIN, CI_CompanyName, QX_Options FROM TDBCompany";
        static const char* const kKeys[] = {"Velocast/Company_UIN", "Company_Info/Company_Name",
                                            "Options"};
        return SelectRows("LoadDBCompanies", sql, 1, [&] {
            TOptionsList* section = Companies->AddItem2(TextField(0));
            for (int i = 0; i < 3; ++i) section->AddValue(kKeys[i], TextField(i));
        });
    }
    return 0;
}

// ID and Rev are written only when a row matches. An identifier without a row still returns 0 and
// leaves both as the caller set them, so set them beforehand to tell the cases apart.
int TAccountDB::RevisionInfo(const char* Operation, const char* Table, const char* KeyColumn,
                             const char* RevColumn, const std::string& UIN, int32_t& ID,
                             int32_t& Rev) {
    if (!IsSafeDBIdentifier(UIN)) {
        RefuseIdentifier(Operation);
        return -1;
    }
    const std::string sql = std::string("SELECT ID, ") + RevColumn + " FROM " + Table + " WHERE (" +
                            KeyColumn + "=" + kUINParam + ")";
    return SelectRows(Operation, sql, 1, BindKey(UIN), [&] {
        ID = IntField(0);
        Rev = IntField(1);
    });
}

int TAccountDB::GetDBProductsRevisionInfo(const std::string& ProductUIN, int32_t& ID,
                                          int32_t& Rev) {
    return RevisionInfo("GetDBProductsRevisionInfo", "TDBProduct", "QX_ProductUIN", "QX_ProductRev",
                        ProductUIN, ID, Rev);
}

int TAccountDB::GetDBCompanyRevisionInfo(const std::string& CompanyUIN, int32_t& ID, int32_t& Rev) {
    return RevisionInfo("GetDBCompanyRevisionInfo", "TDBCompany", "QX_CompanyUIN", "QX_CompanyRev",
                        CompanyUIN, ID, Rev);
}

int TAccountDB::Exists(const char* Operation, const char* Table, const char* KeyColumn,
                       const std::string& UIN, int32_t& Count, int32_t& ID, bool UseTransaction) {
    // Set before the identifier check, so a refused or unknown identifier leaves Count 0 and ID
    // -1. Only the return value separates them: -1 for refused, 0 for not found.
    Count = 0;
    ID = -1;
    if (!IsSafeDBIdentifier(UIN)) {
        RefuseIdentifier(Operation);
        return -1;
    }
    const std::string sql =
        std::string("SELECT ID FROM ") + Table + " WHERE (" + KeyColumn + " = " + kUINParam + ")";
    return Transacted(UseTransaction, 1, Operation, "", -1, [&] {
        Run(sql, BindKey(UIN));
        // Counts every match, since several rows can share an identifier. Count can then exceed 1,
        // and ID is that of the last row read.
        for (; !FQuery.Eof(); FQuery.Next()) {
            ID = IntField(0);
            ++Count;
        }
        FQuery.Close();
    });
}

int TAccountDB::IsCompanyExistsInDB(const std::string& CompanyUIN, int32_t& Count, int32_t& ID,
                                    bool UseTransaction) {
    return Exists("IsCompanyExistsInDB", "TDBCompany", "QX_CompanyUIN", CompanyUIN, Count, ID,
                  UseTransaction);
}

int TAccountDB::IsProductExistsInDB(const std::string& ProductUIN, int32_t& Count, int32_t& ID,
                                    bool UseTransaction) {
    return Exists("IsProductExistsInDB", "TDBProduct", "QX_ProductUIN", ProductUIN, Count, ID,
                  UseTransaction);
}

// Removes every row that carries the identifier, duplicates included. The number of rows deleted
// is not looked at, so an identifier without a row is no error.
int TAccountDB::DeleteByUIN(const char* Operation, const char* Table, const char* KeyColumn,
                            const std::string& UIN, bool UseTransaction) {
    if (!IsSafeDBIdentifier(UIN)) {
        RefuseIdentifier(Operation);
        return -1;
    }
    const std::string sql =
        std::string("DELETE FROM ") + Table + " WHERE " + KeyColumn + "=" + kUINParam;
    return Transacted(UseTransaction, 0, Operation, "", -1, [&] { Run(sql, BindKey(UIN)); });
}

int TAccountDB::DeleteDBProductByUIN(const std::string& ProductUIN, bool UseTransaction) {
    return DeleteByUIN("DeleteDBProductByUIN", "TDBProduct", "QX_ProductUIN", ProductUIN,
                       UseTransaction);
}

int TAccountDB::DeleteDBCompanyByUIN(const std::string& CompanyUIN, bool UseTransaction) {
    return DeleteByUIN("DeleteDBCompanyByUIN", "TDBCompany", "QX_CompanyUIN", CompanyUIN,
                       UseTransaction);
}

// ---------------------------------------------------------------------------
// Options text of a profile

int TAccountDB::LoadOptions(const char* Operation, const char* Table, const char* KeyColumn,
                            const std::string& UIN, TOptionsList* Options, bool UseTransaction) {
    // Cleared first, so a refused identifier or one without a row leaves empty options and not the
    // previous profile's.
    if (Options) Options->Clear();
    if (!IsSafeDBIdentifier(UIN)) {
        RefuseIdentifier(Operation);
        return -1;
    }
    const std::string sql = std::string("SELECT QX_Options FROM ") + Table + " WHERE (" +
                            KeyColumn + "=" + kUINParam + ")";
    return Transacted(UseTransaction, 1, Operation, "", -1, [&] {
        Run(sql, BindKey(UIN));
        for (; !FQuery.Eof(); FQuery.Next())
            if (Options) Options->SetText(TextField(0));
        FQuery.Close();
    });
}

// Returns 5 for a refused identifier, where LoadOptions returns -1. A null Options stores an empty
// text, which wipes what the row had.
int TAccountDB::SetOptions(const char* Operation, const char* Table, const char* KeyColumn,
                           const std::string& UIN, TOptionsList* Options, bool UseTransaction) {
    if (!IsSafeDBIdentifier(UIN)) {
        RefuseIdentifier(Operation);
        return 5;
    }
    // The value is bound, not spliced: it never becomes statement text.
    const std::string sql = std::string("UPDATE ") + Table + " SET QX_Options=?QX_Options WHERE " +
                            KeyColumn + "=" + kUINParam;
    return Transacted(UseTransaction, 0, Operation, "", 5, [&] {
        const std::string text = Options ? Options->Text() : std::string();
        FQuery.SetSQL(sql);
        FQuery.ParamByName("KeyUIN").SetAsString(UIN);
        // The whole options text shares one column of 1024 bytes. ColumnText refuses a longer text
        // before the update runs, so the stored options stay as they were.
        FQuery.ParamByName("QX_Options")
            .SetAsString(ColumnText(Operation, "QX_Options", text, 1024, "options"));
        FQuery.ExecQuery();
    });
}

int TAccountDB::GetCompanyOptions(const std::string& CompanyUIN, TOptionsList* Options,
                                  bool UseTransaction) {
    return LoadOptions("GetCompanyOptions", "TDBCompany", "QX_CompanyUIN", CompanyUIN, Options,
                       UseTransaction);
}

int TAccountDB::GetProductOptions(const std::string& ProductUIN, TOptionsList* Options,
                                  bool UseTransaction) {
    return LoadOptions("GetProductOptions", "TDBProduct", "QX_ProductUIN", ProductUIN, Options,
                       UseTransaction);
}

int TAccountDB::SetProductOptions(const std::string& ProductUIN, TOptionsList* Options,
                                  bool UseTransaction) {
    return SetOptions("SetProductOptions", "TDBProduct", "QX_ProductUIN", ProductUIN, Options,
                      UseTransaction);
}

int TAccountDB::SetCompanyOptions(const std::string& CompanyUIN, TOptionsList* Options,
                                  bool UseTransaction) {
    return SetOptions("SetCompanyOptions", "TDBCompany", "QX_CompanyUIN", CompanyUIN, Options,
                      UseTransaction);
}

// ---------------------------------------------------------------------------

int TAccountDB::ChangeProductUIN(const std::string& OldUIN, const std::string& NewUIN) {
    // The checks run from cheap to costly: allowed characters, width, then whether the new
    // identifier is taken. Each failure returns 5, and the log tells them apart. Passing the same
    // value as old and new also fails, because the product's own row already holds it.
    const char* op = "ChangeProductUIN";
    if (!IsSafeDBIdentifier(OldUIN) || !IsSafeDBIdentifier(NewUIN)) {
        RefuseIdentifier(op);
        return 5;
    }
    const int width = KeyWidth(static_cast<const TDBProduct*>(nullptr), "Velocast/Product_UIN");
    // Tested ahead of the query so that NoteRefusal can record the profile key and the width for
    // the caller. ColumnText applies the same width again when the value is bound.
    if (ValueTooLong(NewUIN, width)) {
        NoteRefusal(KEY_PRODUCT_UIN, width);
        LogQueryFailure(op, "", "The new identifier is longer than its column");
        return 5;
    }
    int32_t count = 0, id = -1;
    if (IsProductExistsInDB(NewUIN, count, id, true) != 0) {
        LogQueryFailure(op, "", "Negative result for IsProductExistsInDB!");
        return 5;
    }
    if (count > 0) {
        LogQueryFailure(op, "", "Product with the same UIN already exists: " + NewUIN);
        return 5;
    }
    return Transacted(true, 0, op, "", 5, [&] {
        FQuery.SetSQL(
            std::string("UPDATE TDBProduct SET QX_ProductUIN=?NewUIN WHERE QX_ProductUIN=") +
            kUINParam);
        FQuery.ParamByName("KeyUIN").SetAsString(OldUIN);
        FQuery.ParamByName("NewUIN").SetAsString(
            ColumnText(op, "QX_ProductUIN", NewUIN, width, KEY_PRODUCT_UIN));
        FQuery.ExecQuery();
    });
}

// Looks for another company whose identifier gives the same file key, for example "ACME-1" when
// asked about "Acme-1". The result is 0 whether or not one is found, so OtherUIN has to be tested.
// The key is computed here and not in SQL, so all rows are read and compared.
int TAccountDB::FindCompanyFileClash(const std::string& CompanyUIN, std::string& OtherUIN) {
    OtherUIN.clear();
    const std::string key = CompanyDBFileKey(CompanyUIN);
    // An empty key names no file, so nothing can clash with it.
    if (key.empty()) return 0;
    const std::string sql = "SELECT QX_CompanyUIN FROM TDBCompany";
    return Transacted(true, 1, "FindCompanyFileClash", sql, -1, [&] {
        Run(sql);
        for (; !FQuery.Eof(); FQuery.Next()) {
            const std::string other = TextField(0);
            // The company's own row has the same key by definition and must not be reported as a
            // clash with itself.
            if (other != CompanyUIN && CompanyDBFileKey(other) == key) {
                OtherUIN = other;
                break;
            }
        }
    });
}

// Writes one line for each identifier that more than one row carries, companies first and then
// products. The query returns only such rows, sorted by identifier, so the rows of a group arrive
// together and can be gathered in a single pass.
int TAccountDB::FindSharedUINs(std::vector<std::string>& Lines) {
    Lines.clear();
    struct TKind {
        const char* Noun;
        const char* Table;
        const char* Key;
        const char* Name;
    };
    static const TKind kinds[] = {{"companies", "TDBCompany", "QX_CompanyUIN", "CI_CompanyName"},
                                  {"products", "TDBProduct", "QX_ProductUIN", "PI_ProgramName"}};
    for (const TKind& k : kinds) {
        const std::string sql = std::string("SELECT ") + k.Key + ", ID, " + k.Name + " FROM " +
                                k.Table + " WHERE " + k.Key + " IN (SELECT " + k.Key + " FROM " +
                                k.Table + " GROUP BY " + k.Key + " HAVING COUNT(*) > 1) ORDER BY " +
                                k.Key + ", ID";
        std::string uin, rows;
        int count = 0;
        // Ends the current group and resets the gathering state. The test on count also makes the
        // last call harmless when the query gave no rows, as count is then 0.
        auto flush = [&] {
            if (count > 1)
                Lines.push_back(std::to_string(count) + " " + k.Noun + " share the identifier \"" +
                                uin + "\": " + rows +
                                "; they are kept apart, not merged, and the identifier does not "
                                "load until all but one are removed");
            rows.clear();
            count = 0;
        };
        const int r = SelectRows("FindSharedUINs", sql, 1, [&] {
            const std::string key = TextField(0);
            // The finished group must be written before uin takes the new key, as the line quotes
            // uin. For rows X/3, X/9, Y/4, Y/7 the third row writes X with "row 3, row 9" and
            // starts Y.
            if (count > 0 && key != uin) flush();
            uin = key;
            rows += std::string(count ? ", " : "") + "row " + std::to_string(IntField(1)) + " (\"" +
                    TextField(2) + "\")";
            ++count;
        });
        if (r != 0) {
            // Drops the companies' lines as well when the products cannot be read, so a partial
            // report is not taken for a full one.
            Lines.clear();
            return r;
        }
        // A group is otherwise written only when the next one begins, so the last one needs this
        // call.
        flush();
    }
    return 0;
}

int TAccountDB::ListCompanyUINs(std::vector<std::string>& UINs) {
    UINs.clear();
    const int r = SelectRows("ListCompanyUINs", "SELECT QX_CompanyUIN FROM TDBCompany", 1,
                             [&] { UINs.push_back(TextField(0)); });
    // Rows read before the failure are dropped, so a short list cannot pass for the complete one.
    if (r != 0) UINs.clear();
    return r;
}

// Finds the stored spelling of the company whose database file the given identifier leads to.
// StoredUIN stays empty, with result 0, when no company has that key. Asked for "Acme" with rows
// "ACME", "Acme" and "acme", it takes the first, replaces it with the exact second and keeps that
// past the third. Without an exact match the first row with the key stands.
int TAccountDB::FindCompanyOfFile(const std::string& CompanyUIN, std::string& StoredUIN,
                                  bool UseTransaction) {
    StoredUIN.clear();
    const std::string key = CompanyDBFileKey(CompanyUIN);
    if (key.empty()) return 0;
    const std::string sql = "SELECT QX_CompanyUIN FROM TDBCompany";
    return Transacted(UseTransaction, 1, "FindCompanyOfFile", sql, -1, [&] {
        Run(sql);
        for (; !FQuery.Eof(); FQuery.Next()) {
            const std::string uin = TextField(0);
            // The exact identifier wins over another letter case of it.
            if (uin == CompanyUIN || (StoredUIN.empty() && CompanyDBFileKey(uin) == key))
                StoredUIN = uin;
        }
        FQuery.Close();
    });
}

// Lists row number and identifier of each product that belongs to the company by file key, so a
// product stored under "ACME" is found for "acme". The row number is kept because identifiers can
// be shared between rows.
int TAccountDB::ListProductsOfCompany(const std::string& CompanyUIN,
                                      std::vector<std::pair<int32_t, std::string>>& Products,
                                      bool UseTransaction) {
    Products.clear();
    const std::string key = CompanyDBFileKey(CompanyUIN);
    // Without this, an identifier that gives an empty key would match every product whose company
    // also gives an empty key.
    if (key.empty()) return 0;
    const std::string sql = "SELECT ID, QX_ProductUIN, QX_CompanyUIN FROM TDBProduct";
    const int r = Transacted(UseTransaction, 1, "ListProductsOfCompany", sql, -1, [&] {
        Run(sql);
        for (; !FQuery.Eof(); FQuery.Next())
            if (CompanyDBFileKey(TextField(2)) == key)
                Products.emplace_back(IntField(0), TextField(1));
        FQuery.Close();
    });
    if (r != 0) Products.clear();
    return r;
}

// Reports products whose company has no row, in row order. The company list is read first, in a
// query of its own, and its failure code is passed on unchanged.
int TAccountDB::FindProductsWithoutCompany(std::vector<std::string>& Lines) {
    Lines.clear();
    std::vector<std::string> companies;
    int r = ListCompanyUINs(companies);
    if (r != 0) return r;
    std::set<std::string> keys;
    // Compared by file key, as in ListProductsOfCompany, so a product that differs from its
    // company only in letter case is not reported. The set keeps the test quick for each product
    // and merges companies that share a key.
    for (const std::string& c : companies) keys.insert(CompanyDBFileKey(c));
    r = SelectRows("FindProductsWithoutCompany",
                   "SELECT QX_ProductUIN, ID, QX_CompanyUIN FROM TDBProduct ORDER BY ID", 1, [&] {
                       const std::string company = TextField(2);
                       if (keys.count(CompanyDBFileKey(company))) return;
                       Lines.push_back("product \"" + TextField(0) + "\" (row " +
                                       std::to_string(IntField(1)) + ") belongs to company \"" +
                                       company + "\", which has no row; command 15 deletes it");
                   });
    if (r != 0) Lines.clear();
    return r;
}
