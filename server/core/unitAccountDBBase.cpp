#include "server/core/unitAccountDBBase.h"
#include "platform/rtl/SysUtils.h"

#include "base/unitExceptions.h"
#include "base/unitStrUtils.h"
#include "server/core/unitClientLog.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {

std::mutex gLoginLock;
std::string gUser = "SYSDBA";
std::string gPassword = "plumtiger";

bool NeedsEscape(unsigned char C) {
    return C < 32 || C == '"' || C == '$' || C == '%' || C == '\'';
}

}  // namespace

// ---------------------------------------------------------------------------

std::string EncodeDBStringChecked(const std::string& Value, int Width, bool& Cut) {
    Cut = false;
    std::string out;
    out.reserve(Value.size() * 3);
    for (const char ch : Value) {
        const auto c = static_cast<unsigned char>(ch);
        const size_t need = NeedsEscape(c) ? 3 : 1;
        if (Width > 0 && out.size() + need > size_t(Width)) {
            Cut = true;
            break;
        }
        if (need == 1) {
            out.push_back(ch);
        } else {
            out.push_back('$');
            AppendHexByte(out, c);
        }
    }
    return out;
}

std::string EncodeDBString(const std::string& Value, int Width) {
    bool cut = false;
    return EncodeDBStringChecked(Value, Width, cut);
}

std::string EncodeDBStringCut(const std::string& Value, int Width) {
    std::string s = EncodeDBString(Value, Width);
    if (Width > 0 && s.size() > size_t(Width)) s.resize(size_t(Width));
    return s;
}

std::string DecodeDBString(const std::string& Value) {
    return HexDecode(Value, '$');
}

void LogQueryFailure(const std::string& Operation, const std::string& Statement,
                     const std::string& Message) {
    if (!Operation.empty()) ServerLog(Operation);
    if (!Statement.empty()) ServerLog("  Query Failed: " + Statement);
    if (!Message.empty()) ServerLog("  Error Message: " + Message);
}

void SetAccountDBLogin(const std::string& User, const std::string& Password) {
    std::lock_guard<std::mutex> lock(gLoginLock);
    gUser = User;
    gPassword = Password;
}

std::string AccountDBUser() {
    std::lock_guard<std::mutex> lock(gLoginLock);
    return gUser;
}

std::string AccountDBPassword() {
    std::lock_guard<std::mutex> lock(gLoginLock);
    return gPassword;
}

namespace {
std::atomic<int> gProfileLockTimeout{kDefaultProfileLockTimeout};
}  // namespace

void SetProfileLockTimeout(int Seconds) {
    gProfileLockTimeout = (Seconds >= 1 && Seconds <= 32767) ? Seconds : kDefaultProfileLockTimeout;
}

int ProfileLockTimeout() {
    return gProfileLockTimeout;
}

bool IsSafeDBIdentifier(const std::string& UIN) {
    if (UIN.size() > 255) return false;
    for (const char ch : UIN) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

namespace {

const std::vector<std::string>& ModeItems(int Mode) {
    static const std::vector<std::string> kModes[] = {
        {"isc_tpb_write", "isc_tpb_read_committed", "isc_tpb_rec_version", "isc_tpb_nowait"},
        {"read", "read_committed", "isc_tpb_wait", "rec_version"},
        {"read", "isc_tpb_concurrency", "isc_tpb_nowait"},
        {"read", "read_committed", "isc_tpb_nowait", "rec_version"},
    };
    return kModes[Mode];
}

}  // namespace

TAccountDBBase::TAccountDBBase() {
    FReader.SetDefaultDatabase(&FDatabase);
    FReader.TRParams() = ModeItems(1);
    FTransaction.SetDefaultDatabase(&FDatabase);
    FDatabase.SetDefaultTransaction(&FTransaction);
    FQuery.SetDatabase(&FDatabase);
    FQuery.SetTransaction(&FTransaction);
    FDatabase.SetSQLDialect(1);
    SetTransactionMode(0);
}

TAccountDBBase::~TAccountDBBase() {
    try {
        if (FTransaction.InTransaction()) FTransaction.Rollback();
    } catch (...) {
        // closing below releases whatever is left
    }
    try {
        if (FReader.InTransaction()) FReader.Rollback();
    } catch (...) {
        // closing below releases whatever is left
    }
    try {
        FQuery.FreeHandle();
        FDatabase.Close();
    } catch (...) {
        // A destructor must not throw; the engine drops the attachment with the process.
    }
}

bool TAccountDBBase::IsConnected() {
    try {
        return FDatabase.TestConnected();
    } catch (...) {
        return false;
    }
}

int TAccountDBBase::OpenDatabase(const std::string& FileName) {
    try {
        // The lower-cased path is what callers compare; the file itself keeps
        // its spelling, because Linux paths are case-sensitive.
        FDBPath = LowerCase(FileName);
        FLastFailureFinal = FLastFailureMissing = false;
        FLastFailure.clear();
        CloseDatabase();
        FDatabase.SetDBName(FileName);
        FDatabase.DBParams() = {"user_name=" + AccountDBUser(), "password=" + AccountDBPassword()};
        // A refused open is an answer, not an exception: a client can name
        // files that are not there as often as it likes.
        TFIBOpenFailure failure;
        if (!FDatabase.TryOpen(failure)) {
            FLastFailureFinal = failure.Final;
            FLastFailureMissing = failure.Missing;
            FLastFailure = failure.Message;
            return failure.Final ? kOpenFailedForGood : kOpenFailed;
        }
        return FDatabase.Connected() ? 0 : -1;
    } catch (const EFIBError& e) {
        if (FDatabase.Connected()) return 0;
        FLastFailureFinal = e.IsFinal();
        FLastFailure = e.what();
        return e.IsFinal() ? kOpenFailedForGood : kOpenFailed;
    } catch (const std::exception&) {
        return FDatabase.Connected() ? 0 : kOpenFailed;
    }
}

void TAccountDBBase::CloseDatabase() {
    FOwnTransaction = false;
    FHeld = false;
    EndRead();
    try {
        FQuery.FreeHandle();
        FDatabase.Close();
    } catch (...) {
        // closing never fails the caller
    }
}

int TAccountDBBase::CreateDatabaseWith(const std::string& FileName,
                                       const std::vector<std::string>& Schema) {
    FLastFailureFinal = false;
    FLastFailure.clear();
    try {
        CloseDatabase();
        FDatabase.SetDBName(FileName);
        FDatabase.DBParams() = {"USER \"" + AccountDBUser() + "\"",
                                "PASSWORD \"" + AccountDBPassword() + "\""};
        FDatabase.CreateDatabase();
        if (!FDatabase.Connected()) return 1;
    } catch (const EFIBError& e) {
        FLastFailureFinal = e.IsFinal();
        FLastFailure = e.what();
        return 1;
    } catch (const std::exception&) {
        return 1;
    }
    const int rc = ExecSQL(Schema, int(Schema.size()) - 1);
    if (rc != 0) {
        // A file without its schema could never be created again nor used:
        // take it away again (it holds no data yet).
        try {
            FQuery.FreeHandle();
            FDatabase.DropDatabase();
        } catch (const std::exception& e) {
            LogQueryFailure("CreateDatabase", "", e.what());
        }
    }
    return rc;
}

int TAccountDBBase::ExecSQL(const std::vector<std::string>& Statements, int LastIndex) {
    return Transacted(true, 0, "", "", 5, [&] {
        for (int i = 0; i <= LastIndex && i < int(Statements.size()); ++i) {
            const std::string& current = Statements[size_t(i)];
            try {
                Run(current);
            } catch (const std::exception&) {
                LogQueryFailure("ExecSQL", current, "");
                throw;
            }
        }
    });
}

void TAccountDBBase::StartTransaction() {
    try {
        FQuery.Close();
        if (!FTransaction.InTransaction()) FTransaction.StartTransaction();
    } catch (const std::exception& e) {
        LogQueryFailure("StartTransaction", "", e.what());
    }
}

int TAccountDBBase::CommitTransaction() {
    FOwnTransaction = false;
    FHeld = false;
    try {
        FTransaction.Commit();
        FQuery.Close();
        return 0;
    } catch (const std::exception& e) {
        LogQueryFailure("CommitTransaction", "", e.what());
    }
    // A failed commit leaves the transaction open: end it, so its work is
    // not committed later by chance and the next operation can start.
    try {
        if (FTransaction.InTransaction()) FTransaction.Rollback();
        FQuery.Close();
    } catch (const std::exception& e) {
        LogQueryFailure("CommitTransaction", "", e.what());
    }
    return 5;
}

void TAccountDBBase::RollbackTransaction() {
    FOwnTransaction = false;
    FHeld = false;
    FTransaction.Rollback();
    FQuery.Close();
}

void TAccountDBBase::SetTransactionMode(int Mode) {
    FMode = (Mode >= 0 && Mode <= 3) ? Mode : 0;
    FTransaction.TRParams() = ModeItems(FMode);
}

namespace {

// How many reads of their own run in the embedded engine at once. Its
// transaction bookkeeping (one inventory page and one lock table for all the
// connections to a file) is a convoy beyond a few threads: fifty slots
// reading at once finish several times fewer reads per second than four
// do. A read never waits for a lock (read committed with record versions,
// or a snapshot without waiting), so a turn is short. Writes may wait for a
// lock and take no turn; nor do a server's databases, where the network
// sets the pace.
constexpr int kReadTurns = 4;
constexpr int kTurnAgeMs = 10;

// The waiting slots sleep on a condition; a semaphore of the standard
// library spins and yields first, which fifty waiting slots turn into a
// tenth of the server's processor time.
//
// A free turn goes to whoever asks first, even past sleeping slots: handing
// it to the slot that has waited longest would leave it unused until that
// slot wakes, which on a loaded machine costs a large part of the turns. But
// the first to ask is mostly one that never slept, so a slot woken for a
// freed turn can find it taken again and again. Once the longest waiting
// slot has waited kTurnAgeMs, it is served first: the next turn freed is
// handed to it, and nobody takes a free turn past it. A shorter age hands
// over more turns, each idle until its slot runs (5 ms cost fifty slots a
// fifth of their answers per second); a longer one lets the unlucky wait
// longer (with 20 ms the slowest answers took nearly twice as long as with
// 10 ms).
struct TReadTurnWaiter {
    std::condition_variable Wake;
    std::chrono::steady_clock::time_point Since;
    bool Given = false;
};
struct TReadTurns {
    std::mutex Lock;
    std::deque<TReadTurnWaiter*> Waiting;  // in order of arrival
    int Free = kReadTurns;
};

bool Aged(const TReadTurns& Turns, std::chrono::steady_clock::time_point Now) {
    return !Turns.Waiting.empty() &&
           Now - Turns.Waiting.front()->Since >= std::chrono::milliseconds(kTurnAgeMs);
}

// Under the lock: free turns go to the slots in line. The longest waiting
// slot gets one handed over once it has waited long enough; otherwise it
// is woken to take one if it is still free by then.
void GiveFreeTurns(TReadTurns& Turns, std::chrono::steady_clock::time_point Now) {
    while (Turns.Free > 0 && Aged(Turns, Now)) {
        TReadTurnWaiter* next = Turns.Waiting.front();
        Turns.Waiting.pop_front();
        --Turns.Free;
        next->Given = true;
        // Notified under the lock: the waiter's condition lives on its stack
        // and is gone as soon as it has seen Given.
        next->Wake.notify_one();
    }
    if (Turns.Free > 0 && !Turns.Waiting.empty()) Turns.Waiting.front()->Wake.notify_one();
}

TReadTurns& ReadTurns() {
    static TReadTurns turns;
    return turns;
}

}  // namespace

TAccountDBBase::TReadTurn::TReadTurn(bool Take) : FTaken(Take) {
    if (!FTaken) return;
    TReadTurns& turns = ReadTurns();
    std::unique_lock<std::mutex> lock(turns.Lock);
    const auto now = std::chrono::steady_clock::now();
    if (turns.Free > 0 && !Aged(turns, now)) {
        --turns.Free;
    } else {
        TReadTurnWaiter me;
        me.Since = now;
        turns.Waiting.push_back(&me);
        // A turn left free while the longest waiting slot has not woken yet
        // is handed to it now.
        GiveFreeTurns(turns, now);
        for (;;) {
            if (me.Given) break;  // handed over; the releasing slot took it off the queue
            if (turns.Free > 0 && turns.Waiting.front() == &me) {
                --turns.Free;
                turns.Waiting.pop_front();
                // Another turn may still be free for the next in line.
                GiveFreeTurns(turns, std::chrono::steady_clock::now());
                break;
            }
            me.Wake.wait(lock);
        }
    }
}

TAccountDBBase::TReadTurn::~TReadTurn() {
    if (!FTaken) return;
    TReadTurns& turns = ReadTurns();
    std::lock_guard<std::mutex> lock(turns.Lock);
    ++turns.Free;
    GiveFreeTurns(turns, std::chrono::steady_clock::now());
}

bool TAccountDBBase::StartReader() {
    if (FReader.InTransaction()) return true;
    if (!FDatabase.Connected()) return false;
    try {
        FReader.StartTransaction();
        return true;
    } catch (const std::exception& e) {
        LogQueryFailure("StartReader", "", e.what());
        return false;
    }
}

void TAccountDBBase::EndRead() {
    if (!FReading) return;
    FReading = false;
    FQuery.Close();
    FQuery.SetTransaction(&FTransaction);
}

void TAccountDBBase::BeginOwn(int Mode) {
    // Under a profile lock the read, the change and the lock are one unit:
    // the operation joins the lock's transaction.
    if (ProfileLockHeld()) {
        FQuery.Close();
        FOwnTransaction = false;
        return;
    }
    // Running inside the caller's transaction would commit or roll back the
    // caller's work with this operation's: refuse instead.
    if (FTransaction.InTransaction()) throw EFIBError("Transaction is already active");
    FQuery.Close();
    if (Mode == 1) {
        if (!FReader.InTransaction()) FReader.StartTransaction();
        FQuery.SetTransaction(&FReader);
        FReading = true;
        return;
    }
    SetTransactionMode(Mode);
    FTransaction.StartTransaction();
    FOwnTransaction = true;
}

void TAccountDBBase::CommitOwn() {
    if (FReading) {  // the reader stays for the next read
        EndRead();
        return;
    }
    if (!FOwnTransaction) {  // the profile lock's transaction ends with the change
        FQuery.Close();
        return;
    }
    FTransaction.Commit();
    FOwnTransaction = false;
    FQuery.Close();
}

void TAccountDBBase::RollbackQuietly() {
    if (FReading) {
        // The reader may be what failed (a lost connection): the next read
        // starts a fresh one. It changed nothing, so nothing is lost.
        EndRead();
        try {
            if (FReader.InTransaction()) FReader.Rollback();
        } catch (...) {
            // Rollback has dropped the handle already.
        }
        return;
    }
    if (!FOwnTransaction) return;  // the caller's transaction is the caller's to end
    FOwnTransaction = false;
    try {
        if (FTransaction.InTransaction()) FTransaction.Rollback();
        FQuery.Close();
    } catch (...) {
        // Called on a failure path: the first error is the one reported.
    }
}

void TAccountDBBase::Run(const std::string& Sql, const TDBParams& Params) {
    FQuery.SetSQL(Sql);
    for (const auto& p : Params) {
        TFIBParam& param = FQuery.ParamByName(p.Name);
        if (const auto* text = std::get_if<std::string>(&p.Value))
            param.SetAsString(*text);
        else
            param.SetAsInt64(std::get<int64_t>(p.Value));
    }
    FQuery.ExecQuery();
}

int TAccountDBBase::PrepareStatement(const std::string& Operation, const std::string& Sql) {
    return Attempt(Operation, Sql, 5, [&] {
        FQuery.Close();
        FQuery.SetSQL(Sql);
        FQuery.Prepare();
    });
}

std::string TAccountDBBase::TextField(int Index, bool Decode) {
    try {
        const TFIBField& f = FQuery.Fields(Index);
        if (f.IsNull()) return {};
        return Decode ? DecodeDBString(f.AsString()) : f.AsString();
    } catch (const Exception&) {
        return {};
    }
}

int32_t TAccountDBBase::IntField(int Index) {
    try {
        const TFIBField& f = FQuery.Fields(Index);
        return f.IsNull() ? 0 : f.AsInteger();
    } catch (const Exception&) {
        return 0;
    }
}

std::string TAccountDBBase::ColumnText(const std::string& Operation, const std::string& Column,
                                       const std::string& Value, int Width,
                                       const std::string& Field) {
    std::string s = EncodeDBString(Value, 0);
    if (Width > 0 && int64_t(s.size()) > Width) {
        const std::string field = Field.empty() ? Column : Field;
        NoteRefusal(field, Width);
        ServerLog(Operation + ": value of " + Column + " refused: " + std::to_string(s.size()) +
                  " bytes, the column holds " + std::to_string(Width));
        throw EValueTooLong(field, Column, Width, s.size());
    }
    return s;
}

EValueTooLong::EValueTooLong(const std::string& Field, const std::string& Column, int Width,
                             size_t Size)
    : Exception("Value of " + Field + " (" + Column + ") is " + std::to_string(Size) +
                " bytes long; the column holds " + std::to_string(Width)) {}

bool ValueTooLong(const std::string& Value, int Width) {
    return Width > 0 && EncodeDBString(Value, 0).size() > size_t(Width);
}
