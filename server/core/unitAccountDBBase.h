// What the main profile database (TAccountDB) and the profile-section
// databases (TAccountDBPS) share: one connection, one transaction and one
// query per object, the three transaction modes, creation and opening, the
// column text encoding, the failure log and the login setting.
//
// Result codes at this boundary: 0 done, 5 a failed write, -1 a failed read
// or delete; CreateDatabase 1 (file not made) or 5 (schema failed);
// OpenDatabase -1 (not open) or 2 (error).
#pragma once

#include "common/unitCommandProtocol.h"
#include "platform/db/FIBDatabase.h"

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

// ---- Column text encoding --------------------------------------------------

// Bytes 0-31, '"', '$', '%' and '\'' become "$" and two upper-case hex
// digits; with Width > 0 the output stops before the first byte or escape
// that would pass Width bytes, so an escape is never split.
std::string EncodeDBString(const std::string& Value, int Width);
// EncodeDBString, then at most Width bytes (Width <= 0: no limit).
std::string EncodeDBStringCut(const std::string& Value, int Width);
// As EncodeDBString; Cut tells whether the value did not fit whole.
std::string EncodeDBStringChecked(const std::string& Value, int Width, bool& Cut);
// "$" and two hex digits become that byte; everything else is copied.
std::string DecodeDBString(const std::string& Value);

// ---- Values longer than their column ---------------------------------------

// A value that does not fit its column is refused, never cut: a cut
// identifier names another profile, and a cut text loses the user's words
// without a word. The write that meets it fails (and its transaction is
// rolled back), and the refusal is noted on the database object
// (TAccountDBBase::Refusal), so the answer can say which value and its
// limit.
class EValueTooLong : public Exception {
public:
    EValueTooLong(const std::string& Field, const std::string& Column, int Width, size_t Size);
    const char* ClassName() const noexcept override { return "EValueTooLong"; }
};
// Field's value, escaped, is longer than Width bytes.
bool ValueTooLong(const std::string& Value, int Width);

// ---- Failure log -----------------------------------------------------------

// Writes up to three lines to the exception log: Operation, "  Query Failed: "
// + Statement, "  Error Message: " + Message; an empty part's line is left out.
void LogQueryFailure(const std::string& Operation, const std::string& Statement,
                     const std::string& Message);

// ---- Login -----------------------------------------------------------------

// The administrator login used to create and open the profile databases.
// Defaults: "SYSDBA" / "plumtiger"; the server sets them from its settings
// before it opens a database. The embedded engine checks only the user name
// (it owns the objects), a Firebird server checks both. Never logged.
void SetAccountDBLogin(const std::string& User, const std::string& Password);
std::string AccountDBUser();
std::string AccountDBPassword();

// How long a change waits for the lock of a profile that another server (or
// another slot) is changing, in seconds (1 to 32767; default 30). The
// server sets it from its setting "ProfileLockTimeout".
inline constexpr int kDefaultProfileLockTimeout = 30;
void SetProfileLockTimeout(int Seconds);
int ProfileLockTimeout();

// ---- Identifiers -----------------------------------------------------------

// A profile identifier that may be placed in a statement: letters, digits,
// '-' and '_' only, at most 255 bytes (empty is allowed). Anything else is
// refused before it reaches a statement.
bool IsSafeDBIdentifier(const std::string& UIN);

// ---- Profiling hooks (empty) -------------------------------------------------

inline void ProfilerEnter(const std::string& /*Step*/, const std::string& /*Tag*/,
                          int64_t /*Value*/) {}
inline int64_t ProfilerLeave(int64_t Result, const std::string& /*Step*/,
                             const std::string& /*Tag*/) {
    return Result;
}

// ---- Shared database object ------------------------------------------------

// A named parameter value for a statement's "?Name": values are always bound,
// so a statement's text stays the same and its prepared form is reused.
struct TDBParam {
    std::string Name;
    std::variant<std::string, int64_t> Value;
};
using TDBParams = std::vector<TDBParam>;

class TAccountDBBase {
public:
    TAccountDBBase();
    virtual ~TAccountDBBase();
    TAccountDBBase(const TAccountDBBase&) = delete;
    TAccountDBBase& operator=(const TAccountDBBase&) = delete;

    // Open, and the engine still answers on the connection.
    bool IsConnected();
    // 0 when open, -1 not open afterwards; kOpenFailed when trying again may succeed (a lock, the
    // network), kOpenFailedForGood when it cannot as things stand (no such
    // file, not a database, login refused). Nothing is logged.
    static constexpr int kOpenFailed = 2;
    static constexpr int kOpenFailedForGood = 3;
    int OpenDatabase(const std::string& FileName);
    // Whether the last open or create failed in a way no retry can mend (a
    // missing folder, a refused login, a file name the engine cannot take),
    // and the engine's text for it, which names the file ("" after success).
    bool LastFailureFinal() const { return FLastFailureFinal; }
    // The last open failed because the file is not there.
    bool LastFailureMissing() const { return FLastFailureMissing; }
    const std::string& LastFailure() const { return FLastFailure; }
    void CloseDatabase();
    // Runs Statements[0..LastIndex] in one write transaction; 0 or 5.
    int ExecSQL(const std::vector<std::string>& Statements, int LastIndex);
    void StartTransaction();  // errors are logged, not reported
    // 0, or 5 when the commit failed (logged; the transaction is rolled back,
    // so nothing of it stays and the caller can report the failure).
    int CommitTransaction();
    void RollbackTransaction();  // errors reach the caller (EFIBError)
    // 0 write, 1 read, 2 read-only snapshot, 3 read that never waits for a
    // lock; anything else is 0. Takes effect at the next start.
    void SetTransactionMode(int Mode);
    // Starts the connection's reader, when it is not running: the read-only
    // read-committed transaction in which every read of mode 1 runs, kept
    // until the database is closed. Each statement in it sees what was
    // committed when it ran, exactly as a read transaction of its own would,
    // but the engine's transaction bookkeeping (shared by every connection
    // to the file) is done once instead of for every read. Such a
    // transaction is committed at its start for the engine, so keeping it
    // holds back no garbage collection. False when it could not be started
    // (the reads then start it again). The reads start it themselves;
    // calling it when the database opens takes that cost off the first read.
    bool StartReader();
    bool ReaderRunning() const { return FReader.InTransaction(); }
    int TransactionMode() const { return FMode; }
    bool InTransaction() const { return FTransaction.InTransaction(); }
    // A transaction of TAccountDB::LockProfiles is running.
    bool ProfileLockHeld() const { return FHeld && FTransaction.InTransaction(); }
    // The first value refused as too long for its column since the last
    // ClearRefusal.
    const TValueRefusal& Refusal() const { return FRefusal; }
    void ClearRefusal() { FRefusal = TValueRefusal{}; }
    void NoteRefusal(const std::string& Field, int Width) {
        if (FRefusal.Empty()) FRefusal = TValueRefusal{Field, Width};
    }
    // The path of the last OpenDatabase, lower-cased (for comparisons only:
    // the file is opened under its own spelling).
    const std::string& DBPath() const { return FDBPath; }

protected:
    // Creates FileName (never overwriting it) and runs Schema; 0, 1 or 5.
    // After 5 the new file is dropped again, so a later attempt can succeed.
    int CreateDatabaseWith(const std::string& FileName, const std::vector<std::string>& Schema);
    // Starts an operation's own transaction in Mode (closing the query
    // first); throws on failure, also when a transaction is running already.
    // While a profile lock is held the operation runs inside the lock's
    // transaction instead, and CommitOwn leaves it running. A read (mode 1)
    // runs in the connection's kept reader (see StartReader) instead of a
    // transaction of its own.
    void BeginOwn(int Mode);
    void CommitOwn();
    // Gives the query back to FTransaction after a read in the reader.
    void EndRead();
    // Rolls back the operation's own transaction after a failure (a
    // transaction the operation did not start is left alone); its own
    // errors are dropped, the original failure is what the caller reports.
    void RollbackQuietly();
    // Sets the query's text, binds Params and runs it.
    void Run(const std::string& Sql, const TDBParams& Params = {});
    // Closes the query and prepares Sql in the caller's transaction for the
    // executions that follow; 0, or 5 with Operation, Sql and the error logged.
    int PrepareStatement(const std::string& Operation, const std::string& Sql);

    // The frame of every operation, so each one states only its own step:
    // Body throws on failure; then Operation, Statement and the error are
    // logged (an empty part's line is left out) and FailCode is returned.
    template <class Body>
    int Attempt(const std::string& Operation, const std::string& Statement, int FailCode,
                Body&& Do) {
        try {
            Do();
            return 0;
        } catch (const std::exception& e) {
            LogQueryFailure(Operation, Statement, e.what());
            return FailCode;
        }
    }

    // A turn of the reads of their own that run in the embedded engine at
    // once, across every connection of the process (see the unit). Writes
    // and a server's databases ("host:path") take none.
    class TReadTurn {
    public:
        explicit TReadTurn(bool Take);
        ~TReadTurn();
        TReadTurn(const TReadTurn&) = delete;
        TReadTurn& operator=(const TReadTurn&) = delete;

    private:
        bool FTaken;
    };
    bool TakesReadTurn(bool Own, int Mode) const {
        return Own && Mode != 0 && !ProfileLockHeld() && FDatabase.Connected() &&
               !FDatabase.IsRemote();
    }

    // As Attempt, with Body inside the operation's own transaction started
    // in Mode (committed after Body, rolled back before the failure is
    // logged); without Own it runs in the caller's transaction, only the
    // query being closed first.
    template <class Body>
    int Transacted(bool Own, int Mode, const std::string& Operation, const std::string& Statement,
                   int FailCode, Body&& Do) {
        const TReadTurn turn(TakesReadTurn(Own, Mode));
        try {
            if (Own)
                BeginOwn(Mode);
            else
                FQuery.Close();
            Do();
            if (Own) CommitOwn();
            return 0;
        } catch (const std::exception& e) {
            if (Own) RollbackQuietly();
            LogQueryFailure(Operation, Statement, e.what());
            return FailCode;
        }
    }

    // Runs the SELECT Sql and calls Row on each row; a failure while the rows
    // are walked is logged under Operation with Sql, then passed on.
    template <class RowFn>
    void WalkRows(const std::string& Operation, const std::string& Sql, RowFn&& Row) {
        WalkRows(Operation, Sql, TDBParams{}, Row);
    }
    template <class RowFn>
    void WalkRows(const std::string& Operation, const std::string& Sql, const TDBParams& Params,
                  RowFn&& Row) {
        Run(Sql, Params);
        try {
            for (; !FQuery.Eof(); FQuery.Next()) Row();
        } catch (const std::exception&) {
            LogQueryFailure(Operation, Sql, "");
            throw;
        }
    }

    // WalkRows in the operation's own transaction started in Mode (1 read,
    // 2 snapshot); 0, or -1 after the transaction is rolled back and the
    // error logged on its own line.
    template <class RowFn>
    int SelectRows(const std::string& Operation, const std::string& Sql, int Mode, RowFn&& Row) {
        return SelectRows(Operation, Sql, Mode, TDBParams{}, Row);
    }
    template <class RowFn>
    int SelectRows(const std::string& Operation, const std::string& Sql, int Mode,
                   const TDBParams& Params, RowFn&& Row) {
        return Transacted(true, Mode, "", "", -1, [&] { WalkRows(Operation, Sql, Params, Row); });
    }
    // A text column of the current row: decoded, "" when NULL or unreadable.
    std::string TextField(int Index, bool Decode = true);
    // An integer column of the current row: 0 when NULL or unreadable.
    int32_t IntField(int Index);
    // Escapes Value for Column; a value longer than Width escaped is refused
    // with EValueTooLong naming Field (the key the client knows the value
    // by; Column when empty), noted in Refusal and logged under Operation
    // (without the value).
    std::string ColumnText(const std::string& Operation, const std::string& Column,
                           const std::string& Value, int Width, const std::string& Field = "");

    TFIBDatabase FDatabase;
    TFIBTransaction FTransaction;
    TFIBTransaction FReader;  // see StartReader
    TFIBQuery FQuery;
    // The running transaction holds profile locks (see ProfileLockHeld).
    bool FHeld = false;
    bool FOwnTransaction = false;  // the running transaction was started by BeginOwn
    bool FReading = false;         // the query runs in FReader for the current read

private:
    int FMode = 0;
    std::string FDBPath;
    bool FLastFailureFinal = false;
    bool FLastFailureMissing = false;
    std::string FLastFailure;
    TValueRefusal FRefusal;
};
