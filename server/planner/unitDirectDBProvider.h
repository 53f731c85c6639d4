#pragma once
// What the direct providers of the planner's databases share: the settings
// text and the database path taken from it, the failure texts (text, call
// stack, step) and the rule that every operation first makes sure its
// database is connected, reopening it after a failed operation and creating
// a missing local file.
//
// Interface is the provider's programming interface (it holds LastAction,
// LastError and LastErrorStack and declares SetOptions); DB is the database
// class, which needs DatabaseName, IsConnected, OpenDatabase, CreateDatabase
// and CloseDatabase.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/unitExceptions.h"
#include "base/unitOptionsList.h"
#include "platform/db/FIBEngine.h"
#include "server/planner/unitPlannerDatabases.h"

// The texts that tell the providers apart in the log and in their settings.
struct TDirectDBProviderTexts {
    const char* ClassName;             // before ".SetLastError" in the log
    const char* PathKey;               // the settings key of the database path
    const char* PrepareFailurePrefix;  // before an exception's text in LastError
};

template <class Interface, class DB>
class TDirectDBProvider : public Interface {
public:
    // Keeps the text and takes the database path from it; the same text as
    // last time is not parsed again (modules pass it with every request).
    void SetOptions(const std::string& Text) override {
        if (FHaveSettings && Text == FSettingsText) return;
        FSettings.SetText(Text);
        FSettingsText = Text;
        FHaveSettings = true;
        FDatabasePath = FSettings.Items(FTexts.PathKey);
    }

    // Connected to DatabasePath (opened, or a missing local file created);
    // false with LastError set otherwise.
    bool PrepareDB();
    // The server's start-up making: creates DatabasePath when it is a local
    // file that does not exist, under the lock that Connect takes, and
    // leaves it closed; Made tells whether this call made it. True when the
    // file exists afterwards (or the path names a server); false with
    // LastError set.
    bool MakeMissingFile(bool& Made);
    void SetLastError(const std::string& Text) {
        this->LastError = Text;
        this->LastErrorStack = GetCallStack();
        WriteExceptionLog(std::string(FTexts.ClassName) + ".SetLastError: " + Text + "[" +
                          GetCallStack() + "]");
    }

    const std::string& DatabasePath() const { return FDatabasePath; }
    bool PrevDBOperationFailed() const { return FPrevDBOperationFailed; }
    DB& Database() { return *FDB; }

protected:
    explicit TDirectDBProvider(const TDirectDBProviderTexts& Texts)
        : FTexts(Texts), FDB(std::make_unique<DB>()) {}

    // Why the database is opened again (the planner logs it; empty here).
    virtual void OnReconnect(const char* /*Why*/) {}
    // Runs after every open or create that succeeded.
    virtual void OnConnected() {}

    void ClearTexts() {
        this->LastError.clear();
        this->LastAction.clear();
    }
    // "<Name> Failed. Error Code: <Value>" as LastError; with MarkFailed the
    // next operation reconnects first. Always -1.
    int32_t Failed(const std::string& Name, int Value, bool MarkFailed) {
        SetLastError(Name + " Failed. Error Code: " + std::to_string(Value));
        if (MarkFailed) FPrevDBOperationFailed = true;
        return -1;
    }
    // The uniform operation: clear the texts, PrepareDB, run, and turn a
    // non-zero database result into Failed.
    template <class Fn>
    int32_t Uniform(const std::string& Name, Fn&& Run, bool MarkFailed = true) {
        ClearTexts();
        if (!PrepareDB()) return -1;
        const int rc = Run();
        return rc == 0 ? 0 : Failed(Name, rc, MarkFailed);
    }

    const TDirectDBProviderTexts FTexts;
    TOptionsList FSettings;
    std::string FSettingsText;
    bool FHaveSettings = false;
    std::unique_ptr<DB> FDB;
    std::string FDatabasePath;
    bool FPrevDBOperationFailed = false;

private:
    // Opens the database, or creates a missing local file (a database on a
    // server, "host:path", is always opened); false with LastError set.
    bool Connect();
    // Every module instance of this kind opens the same file: while one makes
    // a missing file, the others (and the start-up making) wait for it
    // instead of opening a database whose tables are not there yet or failing
    // to make it a second time.
    static std::mutex& CreatingLock() {
        static std::mutex creating;
        return creating;
    }
};

template <class Interface, class DB>
bool TDirectDBProvider<Interface, DB>::PrepareDB() {
    const std::string remembered = this->LastAction;
    this->LastAction = "PrepareDB";
    try {
        bool reconnect = false;
        if (FPrevDBOperationFailed) {
            reconnect = true;
            OnReconnect("FPrevDBOperationFailed");
        }
        // Paths are compared as spelled: on this platform two spellings are
        // two files.
        if (FDB->DatabaseName() != FDatabasePath) {
            FDB->CloseDatabase();
            reconnect = true;
            OnReconnect("<>");
        }
        if (FDatabasePath.empty()) {
            SetLastError("DatabasePath not specified");
            return false;
        }
        if (!reconnect && !FDB->IsConnected()) {
            reconnect = true;
            OnReconnect("Connected");
        }
        if (reconnect && !Connect()) return false;
        this->LastAction = remembered;
        return true;
    } catch (const std::exception& e) {
        SetLastError(FTexts.PrepareFailurePrefix + std::string(e.what()));
        return false;
    }
}

template <class Interface, class DB>
bool TDirectDBProvider<Interface, DB>::MakeMissingFile(bool& Made) {
    Made = false;
    if (FDatabasePath.empty()) {
        SetLastError("DatabasePath not specified");
        return false;
    }
    if (FIBIsRemotePath(FDatabasePath)) return true;
    std::lock_guard<std::mutex> guard(CreatingLock());
    if (std::filesystem::exists(FDatabasePath)) return true;
    if (FDB->CreateDatabase(FDatabasePath) != 0) {
        SetLastError("CreateDatabase(" + FDatabasePath + ") - Failed");
        return false;
    }
    FDB->CloseDatabase();
    Made = true;
    return true;
}

template <class Interface, class DB>
bool TDirectDBProvider<Interface, DB>::Connect() {
    std::unique_lock<std::mutex> guard(CreatingLock(), std::defer_lock);
    if (!FIBIsRemotePath(FDatabasePath)) {
        // A file the server's start-up is making is waited for, not made
        // again; past the bound the lock below still keeps the two apart.
        WaitPlannerDatabaseMade(FDatabasePath);
        guard.lock();
    }
    if (!FIBIsRemotePath(FDatabasePath) && !std::filesystem::exists(FDatabasePath)) {
        if (FDB->CreateDatabase(FDatabasePath) != 0) {
            SetLastError("CreateDatabase(" + FDatabasePath + ") - Failed");
            FPrevDBOperationFailed = true;
            OnReconnect("error on create");
            return false;
        }
    } else if (FDB->OpenDatabase(FDatabasePath) != 0) {
        SetLastError("OpenDatabase(" + FDatabasePath + ") - Failed");
        FPrevDBOperationFailed = true;
        return false;
    } else {
        FPrevDBOperationFailed = false;
    }
    OnConnected();
    return true;
}
