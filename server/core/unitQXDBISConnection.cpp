#include "server/core/unitQXDBISConnection.h"

#include <mutex>

#include "base/unitCriticalSection.h"
#include "base/unitOptionsList.h"
#include "common/unitCommandProtocol.h"

TQXDBISConnection::TQXDBISConnection(const std::string& Name, TCriticalSection* PullCS,
                                     std::function<uint64_t()> Clock)
    : Executor(std::make_unique<TQXDBClassDirect>()),
      Name(Name),
      FPullCS(PullCS),
      FClock(std::move(Clock)) {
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
    if (IsReady) CompanyUIN.clear();
}

TCommandOutcome TQXDBISConnection::ProcessCommand(TMultiOptions* Request, const TUserInfo& User) {
    int32_t result = QXDB_STATUS_COMMAND_FAILED;
    bool ran = false;
    // The status report and the slot choice of other requests read these
    // under the pool's lock, so they are written under it too.
    {
        std::lock_guard<TCriticalSection> lock(*FPullCS);
        IsReady = false;
        CommandStart = FClock();
    }
    try {
        TOptionsList* general = Request->GetItemByID(SECTION_GENERAL);
        if (!general) {
            result = QXDB_STATUS_NO_GENERAL;
        } else {
            const int32_t command = general->Ints(KEY_COMMAND);
            {
                std::lock_guard<TCriticalSection> lock(*FPullCS);
                CompanyUIN = general->Items(KEY_COMPANY_UIN);
            }
            const TProtocolCommandInfo* info = FindProtocolCommand(command);
            if (!info || !info->Handled) {
                result = QXDB_STATUS_UNKNOWN_COMMAND;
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
    std::lock_guard<TCriticalSection> lock(*FPullCS);
    LastCommandTime = FClock() - CommandStart;
    return outcome;
}
