#include "server/core/unitQXDBISConnection.h"

#include <cstdlib>

#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"
#include "platform/db/FIBEngine.h"
#include "platform/os/SystemInfo.h"
#include "server/core/unitServerLimits.h"

namespace {

// Whether the file systems the embedded engine writes to (the local
// database folder, its lock and temporary folders) still have room. The
// engine maps its lock and shared-memory files: a page of them that a full
// file system cannot back ends the whole process (SIGBUS), where a full disk
// must only fail the command. Folder names the first one short of room.
bool EnoughDiskSpace(const std::string& DBFolder, std::string& Folder) {
    std::string folders[3] = {FIBIsRemotePath(DBFolder) ? std::string() : DBFolder};
    if (const char* lock = std::getenv("FIREBIRD_LOCK")) folders[1] = lock;
    if (const char* tmp = std::getenv("FIREBIRD_TMP")) folders[2] = tmp;
    for (const std::string& f : folders) {
        uint64_t free = 0, total = 0;
        if (f.empty() || !os::DiskSpace(f, free, total)) continue;
        if (free < uint64_t(limits::kMinFreeDiskBytes)) {
            Folder = f;
            return false;
        }
    }
    return true;
}

}  // namespace

TQXDBISConnection::TQXDBISConnection(const std::string& Name)
    : Executor(std::make_unique<TQXDBClassDirect>()), Name(Name) {
    Executor->ShowErrors = false;
    Executor->ShowWarnings = false;
    Executor->ProfileTag = Name;
}

TQXDBISConnection::~TQXDBISConnection() = default;

bool TQXDBISConnection::HoldsDatabases() {
    return Executor->DB->IsConnected() || Executor->DBPS->IsConnected() ||
           (Executor->PlannerDB && Executor->PlannerDB->IsConnected());
}

void TQXDBISConnection::Disconnect() {
    try {
        Executor->CloseDatabases(false);
    } catch (...) {}
    try {
        if (Executor->PlannerDB) Executor->PlannerDB->CloseDatabase();
    } catch (...) {}
}

TCommandOutcome TQXDBISConnection::ProcessCommand(TMultiOptions* Request, const TUserInfo& User) {
    int32_t result = QXDB_STATUS_COMMAND_FAILED;
    bool ran = false;
    try {
        TOptionsList* general = Request->GetItemByID(SECTION_GENERAL);
        if (!general) {
            result = QXDB_STATUS_NO_GENERAL;
        } else {
            const int32_t command = general->Ints(KEY_COMMAND);
            const TProtocolCommandInfo* info = FindProtocolCommand(command);
            std::string full;
            if (!info || !info->Handled) {
                result = QXDB_STATUS_UNKNOWN_COMMAND;
            } else if (!EnoughDiskSpace(Executor->GetDBFolder(), full)) {
                Executor->ShowError("Not enough free disk space for the databases (less than " +
                                    std::to_string(limits::kMinFreeDiskBytes >> 20) +
                                    " MiB free): " + full);
            } else {
                ran = true;
                if (command == cmdSyncAndSaveProduct || command == cmdSyncAndSaveCompany)
                    result = Executor->SyncAndSave(Request, command == cmdSyncAndSaveProduct, User);
                else
                    result = Executor->ProcessCommand(Request, command, User);
            }
        }
    } catch (...) {
        // the result stays 1501
    }
    TCommandOutcome outcome;
    if (ran) outcome = Executor->LastOutcome();
    outcome.Status = result;
    // A profile that others hold or queue for: whatever the command made of
    // it, the client is told to come back later.
    if (outcome.ProfileBusy && result != 0) outcome.Status = kBusyStatus;
    return outcome;
}
