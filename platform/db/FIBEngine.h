// Process-wide set-up of the Firebird client library and its embedded engine.
//
// A database path without a host ("/srv/data/main.rdb") is opened in-process
// by the embedded engine; "host:path" or "host/port:path" reaches a Firebird
// server. The embedded engine needs two things from the program:
//
//  * Lock and temporary folders the running user may write. Every process that
//    opens the same database files must use the same lock folder, so the
//    server derives both from its data folder (FIBSetEngineFolders) unless the
//    user has set FIREBIRD_LOCK / FIREBIRD_TMP already.
//  * Its own SIGINT/SIGTERM handlers would drop every connection. A program
//    that uses the engine calls FIBBlockTerminationSignals() in main() before
//    it starts any thread or makes the first database call (threads inherit
//    the blocked mask), and takes the signals on one thread of its own with
//    FIBWaitTerminationSignal().
#pragma once

#include <string>

namespace Firebird {
class IMaster;
class IUtil;
}  // namespace Firebird

// Sets FIREBIRD_LOCK to <DataFolder>/fblock and FIREBIRD_TMP to
// <DataFolder>/fbtmp (creating them, mode 0700) unless the variables are set
// already. Must run before the first database call of the process; later
// calls change nothing once the engine has started. Returns false when a
// folder could not be created.
bool FIBSetEngineFolders(const std::string& DataFolder);

// Blocks SIGINT and SIGTERM in the calling thread; threads created after the
// call inherit the mask. Call from main() before any thread exists.
void FIBBlockTerminationSignals();

// Waits (sigwait) until SIGINT or SIGTERM arrives and returns its number.
// The signals must have been blocked with FIBBlockTerminationSignals().
int FIBWaitTerminationSignal();

// Stops the engine's threads and closes whatever is still attached. Call once
// when the program ends, after every database object is gone.
void FIBShutdown();

// The client library's master and utility interfaces (process-wide).
Firebird::IMaster* FIBMaster();
Firebird::IUtil* FIBUtil();

// True when Path names a database on a Firebird server rather than a local
// file: "host:path" or "host/port:path" (a drive-like "C:" does not count).
bool FIBIsRemotePath(const std::string& Path);

// Why the engine cannot keep a database in the local file Path, as a text
// for the user; empty when it can. The engine itself reads every name it is
// given as "host:path" up to the first ':' (after following symbolic links),
// so a file below a folder such as "12:30" can be neither made nor opened
// by it, and a name that is no UTF-8 cannot be converted to its character
// set. Path is opened as it is; the check only names the reason.
std::string FIBLocalPathProblem(const std::string& Path);
