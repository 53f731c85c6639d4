// Database, transaction and query objects over the Firebird 3 client library,
// shaped after the FIBPlus components the server's database classes use.
//
//  * TFIBDatabase: one attachment. DBName is a local path (embedded engine,
//    in-process) or "host:path" / "host/port:path" (a Firebird server).
//  * TFIBTransaction: one transaction with a parameter list of TPB item
//    names ("write", "read_committed", "rec_version", "nowait", "read",
//    "wait", "concurrency", "consistency", with or without "isc_tpb_";
//    "lock_timeout=N" bounds a wait for a row lock to N seconds).
//  * TFIBQuery: one statement with named parameters ("?Name" or ":Name"),
//    translated to positional ones, and a current result row.
//
// Each database keeps the statements its queries prepared, keyed by the text
// the engine receives, and hands them out again: preparing and freeing a
// statement for every operation costs more than running it, and freeing
// returns the engine's memory to the system under the process-wide
// address-space lock. Values therefore belong in parameters, never in the
// text. Schema statements are never kept; before one is prepared the kept
// statements that are not in use are freed, so they hold no object in use.
//
// Errors are thrown as EFIBError carrying Firebird's own message and SQL code.
// Objects are used by one thread at a time; each thread that works on a
// database has its own TFIBDatabase (attachment).
#pragma once

#include "platform/rtl/SysUtils.h"

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class CheckStatusWrapper;
}  // namespace Firebird

class TFIBTransaction;
class TFIBQuery;
class TFIBField;

// Why an open failed, as a value (see TFIBDatabase::TryOpen).
struct TFIBOpenFailure {
    std::string Message;  // the engine's text, naming the database
    int SQLCode = 0;
    intptr_t GDSCode = 0;
    bool Final = false;    // as EFIBError::IsFinal
    bool Missing = false;  // the system said the file is not there
};

// A Firebird error: Message() is the engine's text, SQLCode() its SQL code
// (0 when the error did not come from the engine) and GDSCode() the first
// engine error number.
class EFIBError : public Exception {
public:
    EFIBError(const std::string& Msg, int SQLCode = 0, intptr_t GDSCode = 0);
    const char* ClassName() const noexcept override { return "EFIBError"; }
    int SQLCode() const { return FSQLCode; }
    intptr_t GDSCode() const { return FGDSCode; }
    // A row another transaction holds or changed meanwhile (a lock conflict,
    // a wait that timed out, an update conflict, or a key another
    // transaction inserted): trying again may succeed.
    bool IsLockConflict() const;
    // Trying the same again cannot succeed as things stand: the file or its
    // folder is not there or may not be opened, it is no database of this
    // engine, or the login is refused. Transient failures (a lock, a lost or
    // refused network connection, a database shutting down) are not final.
    bool IsFinal() const { return FFinal; }
    void SetFinal(bool Final) { FFinal = Final; }

private:
    bool FFinal = false;
    int FSQLCode;
    intptr_t FGDSCode;
};

// A value of a parameter or a result column.
class TFIBValue {
public:
    using Variant = std::variant<std::monostate, std::string, int64_t, double>;

    bool IsNull() const { return FValue.index() == 0; }
    std::string AsString() const;  // null gives ""; a date-time "yyyy-mm-dd hh:nn:ss"
    int32_t AsInteger() const;     // null gives 0; text that is no number throws
    int64_t AsInt64() const;
    double AsDouble() const;
    double AsDateTime() const { return AsDouble(); }  // TDateTime

    void SetNull() {
        FValue = std::monostate{};
        FIsDateTime = false;
    }
    void SetAsString(const std::string& V) {
        FValue = V;
        FIsDateTime = false;
    }
    void SetAsInteger(int32_t V) {
        FValue = int64_t(V);
        FIsDateTime = false;
    }
    void SetAsInt64(int64_t V) {
        FValue = V;
        FIsDateTime = false;
    }
    void SetAsDouble(double V) {
        FValue = V;
        FIsDateTime = false;
    }
    void SetAsDateTime(double V) {
        FValue = V;
        FIsDateTime = true;
    }

    const Variant& Value() const { return FValue; }
    bool IsDateTime() const { return FIsDateTime; }

private:
    Variant FValue;
    bool FIsDateTime = false;
};

class TFIBParam : public TFIBValue {
public:
    explicit TFIBParam(std::string Name) : FName(std::move(Name)) {}
    const std::string& Name() const { return FName; }

private:
    std::string FName;  // upper case; "" for a plain '?'
};

class TFIBField : public TFIBValue {
public:
    TFIBField(std::string Name, unsigned SQLType) : FName(std::move(Name)), FSQLType(SQLType) {}
    const std::string& Name() const { return FName; }
    unsigned SQLType() const { return FSQLType; }

private:
    std::string FName;
    unsigned FSQLType;
};

class TFIBDatabase {
public:
    TFIBDatabase();
    ~TFIBDatabase();
    TFIBDatabase(const TFIBDatabase&) = delete;
    TFIBDatabase& operator=(const TFIBDatabase&) = delete;

    const std::string& DBName() const { return FDBName; }
    void SetDBName(const std::string& Name) { FDBName = Name; }
    // Connection parameters, one a line: "user_name=X", "password=X",
    // "lc_ctype=X", "sql_role_name=X", or the creation forms USER "X" and
    // PASSWORD "X".
    std::vector<std::string>& DBParams() { return FDBParams; }
    int SQLDialect() const { return FSQLDialect; }
    void SetSQLDialect(int Dialect) { FSQLDialect = Dialect; }

    bool Connected() const { return FAttachment != nullptr; }
    // Connected, and the engine answers on the attachment (one round trip to
    // a server; in-process for a local file).
    bool TestConnected() const;
    void Open();
    // Open, with the engine's refusal handed back instead of thrown: a file
    // that is not there is an everyday answer for a server whose clients
    // name the files, and a throw is logged where it happens. True when
    // open; otherwise Failure says why. Misuse (already open, no name)
    // still throws.
    bool TryOpen(TFIBOpenFailure& Failure);
    // Rolls back the transactions and closes the queries bound to it first.
    void Close();
    // Creates the file DBName (never overwriting one) with the dialect
    // SQLDialect and leaves the new database open.
    void CreateDatabase();
    // Drops the database of the open connection: the file is deleted.
    void DropDatabase();

    // Not owned; must outlive its use as default.
    TFIBTransaction* DefaultTransaction() const { return FDefaultTransaction; }
    void SetDefaultTransaction(TFIBTransaction* T) { FDefaultTransaction = T; }

    // Next value of a generator (sequence), advanced by Step, in the given
    // transaction or the default one.
    int64_t Gen_Id(const std::string& Generator, int64_t Step,
                   TFIBTransaction* Transaction = nullptr);

    bool IsRemote() const;
    Firebird::IAttachment* Handle() const { return FAttachment; }

    // How many prepared statements not in use are kept (the least recently
    // used go first); 0 frees each statement when its query lets it go.
    size_t StatementCacheSize() const { return FStatementCacheSize; }
    void SetStatementCacheSize(size_t Count);
    // Statements prepared on the attachment now, in use or kept.
    size_t PreparedStatementCount() const { return FStatements.size(); }

private:
    friend class TFIBTransaction;
    friend class TFIBQuery;
    struct TStatementEntry;
    // A prepared statement of Text for the caller's sole use until it is
    // given back: a kept one when there is one free, else a new one
    // (prepared in Transaction). Keep false: freed when given back.
    TStatementEntry* AcquireStatement(const std::string& Text, TFIBTransaction* Transaction,
                                      bool Keep);
    void ReleaseStatement(TStatementEntry* Entry);
    // Frees the statements not in use beyond Limit.
    void TrimStatements(size_t Limit);
    // Failure null: the engine's refusal is thrown; else it is stored there
    // and false returned.
    bool Attach(bool Create, TFIBOpenFailure* Failure = nullptr);
    // Frees the bound queries' statements and rolls back bound transactions.
    void EndWork();
    std::string BuildConnectionDPB(bool Create);

    std::string FDBName;
    std::vector<std::string> FDBParams;
    int FSQLDialect = 3;
    Firebird::IAttachment* FAttachment = nullptr;
    TFIBTransaction* FDefaultTransaction = nullptr;
    std::set<TFIBTransaction*> FTransactions;                 // bound to this database, not owned
    std::set<TFIBQuery*> FQueries;                            // bound to this database, not owned
    std::list<std::unique_ptr<TStatementEntry>> FStatements;  // most recently used first
    size_t FStatementCacheSize = 64;
};

class TFIBTransaction {
public:
    TFIBTransaction();
    ~TFIBTransaction();  // rolls back when active
    TFIBTransaction(const TFIBTransaction&) = delete;
    TFIBTransaction& operator=(const TFIBTransaction&) = delete;

    // Not owned; the database must outlive this object or be set to null.
    TFIBDatabase* DefaultDatabase() const { return FDatabase; }
    void SetDefaultDatabase(TFIBDatabase* Database);

    // TPB item names; an empty list gives the engine's default (write,
    // concurrency, wait). Changing them affects the next start only.
    std::vector<std::string>& TRParams() { return FTRParams; }

    void StartTransaction();
    void Commit();
    void CommitRetaining();
    void Rollback();
    bool InTransaction() const { return FTransaction != nullptr; }
    bool Active() const { return InTransaction(); }
    Firebird::ITransaction* Handle() const { return FTransaction; }

private:
    friend class TFIBDatabase;
    friend class TFIBQuery;
    std::string BuildTPB() const;
    void EndQueries();

    TFIBDatabase* FDatabase = nullptr;
    std::vector<std::string> FTRParams;
    Firebird::ITransaction* FTransaction = nullptr;
};

class TFIBQuery {
public:
    TFIBQuery();
    ~TFIBQuery();
    TFIBQuery(const TFIBQuery&) = delete;
    TFIBQuery& operator=(const TFIBQuery&) = delete;

    // Not owned; each must outlive this object or be set to null first.
    TFIBDatabase* Database() const { return FDatabase; }
    void SetDatabase(TFIBDatabase* Database);
    TFIBTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(TFIBTransaction* Transaction) { FTransaction = Transaction; }

    const std::string& SQL() const { return FSQL; }
    // A new text closes and unprepares the statement and resets the params.
    void SetSQL(const std::string& Text);
    // With ParamCheck off the text goes to the engine unchanged (DDL with
    // PSQL ":variables" needs this); on by default.
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool On);

    void Prepare();
    bool Prepared() const { return FStatement != nullptr; }
    // Runs the statement. A SELECT opens a cursor positioned on its first
    // row; EXECUTE PROCEDURE makes its output the current row.
    void ExecQuery();
    bool Open() const { return FResultSet != nullptr; }
    bool Eof() const { return FEof; }
    void Next();
    // Closes the cursor; the statement stays prepared.
    void Close();
    void FreeHandle();

    // Names are looked up without regard to case (parameter names are
    // stored upper-cased, fields keep the engine's spelling); a missing name
    // or an index out of range throws EFIBError.
    int ParamCount() const { return int(FParams.size()); }
    TFIBParam& Params(int Index) { return ByIndex(FParams, Index, "Parameter"); }
    TFIBParam& ParamByName(const std::string& Name) { return ByName(FParams, Name, "Parameter"); }
    TFIBParam* FindParam(const std::string& Name) { return FindByName(FParams, Name); }

    int FieldCount() const { return int(FFields.size()); }
    TFIBField& Fields(int Index) { return ByIndex(FFields, Index, "Field"); }
    TFIBField& FieldByName(const std::string& Name) { return ByName(FFields, Name, "Field"); }
    TFIBField* FindField(const std::string& Name) { return FindByName(FFields, Name); }

    int RowsAffected() const { return FRowsAffected; }
    // The text as the engine receives it, with positional parameters.
    const std::string& PlainSQL() const { return FPlainSQL; }

private:
    friend class TFIBDatabase;
    friend class TFIBTransaction;
    template <class T>
    static T* FindByName(std::vector<T>& Items, const std::string& Name) {
        for (auto& item : Items)
            if (SameText(item.Name(), Name)) return &item;
        return nullptr;
    }
    template <class T>
    static T& ByName(std::vector<T>& Items, const std::string& Name, const char* What) {
        if (T* item = FindByName(Items, Name)) return *item;
        throw EFIBError(std::string(What) + " \"" + Name + "\" not found");
    }
    template <class T>
    static T& ByIndex(std::vector<T>& Items, int Index, const char* What) {
        if (Index < 0 || Index >= int(Items.size()))
            throw EFIBError(std::string(What) + " index out of range: " + std::to_string(Index));
        return Items[size_t(Index)];
    }
    TFIBTransaction* UsedTransaction() const;
    void FetchRow();
    void ReadRow(const unsigned char* Buffer);

    TFIBDatabase* FDatabase = nullptr;
    TFIBTransaction* FTransaction = nullptr;
    std::string FSQL;
    std::string FPlainSQL;
    bool FParamCheck = true;
    std::vector<TFIBParam> FParams;  // one per distinct name, in order of first use
    std::vector<int> FParamSlots;    // positional slot -> index into FParams
    std::vector<TFIBField> FFields;
    TFIBDatabase::TStatementEntry* FEntry = nullptr;  // lent by FDatabase while prepared
    Firebird::IStatement* FStatement = nullptr;
    Firebird::IResultSet* FResultSet = nullptr;
    Firebird::IMessageMetadata* FOutMeta = nullptr;  // owned by FEntry
    std::vector<unsigned char> FOutBuffer;
    unsigned FStatementType = 0;
    bool FEof = true;
    int FRowsAffected = 0;
};

// Splits "?Name" / ":Name" / "?" parameters out of Text (outside quotes and
// comments): returns the text with '?' in their place and their names (upper
// case, "" for a plain '?') in order of appearance. Without ColonNames only
// the '?' forms are parameters (":name" is a PSQL variable in EXECUTE BLOCK).
std::string FIBTranslateParams(const std::string& Text, std::vector<std::string>& Names,
                               bool ColonNames = true);

// True for a plain SQL identifier (letter, then letters, digits, '_' or '$',
// at most 63 bytes), the only form Gen_Id and similar helpers splice.
bool FIBIsIdentifier(const std::string& Name);
