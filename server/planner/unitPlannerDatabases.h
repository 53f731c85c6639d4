#pragma once
// The planner's two database files (the planner database and the
// recognised-captcha database) are made when the server starts, each on a
// thread of its own, so that no client request pays for making them: on a
// new data folder that is hundreds of synchronous page writes and the
// engine's first search for its Unicode library, seconds on a busy disk,
// while the server already listens.
//
// Contract of the start-up making, beside the providers' rule that a
// missing local file is made when an operation needs it:
//  * A provider (or the command executor) that opens a file being made
//    waits until the making has ended, at most kPlannerDatabaseWaitMs, then
//    goes on exactly as before: it opens the file, or makes it only when it
//    is still missing (the making failed, the file was removed since, or the
//    configuration names another file now). A creation of that file asked
//    for meanwhile (the command that makes the main database on a new
//    folder) waits too and takes the file the start-up made. The making and a provider's own
//    making hold the same lock, so a file is never made twice nor opened
//    half made, whichever comes first.
//  * A file that exists is opened once and closed on that thread, so that
//    the engine's one-time start in the process (its search for the
//    Unicode library: thousands of file look-ups) is not a request's either;
//    requests do not wait for that.
//  * A path on a Firebird server ("host:path") is never made nor opened here.
//  * Cost: one creation per missing file, or one open per existing file,
//    once per server start.

#include <string>

// How long a request waits for a file the start-up is making: the server's
// own time-out for a request, far beyond a creation on a loaded machine.
inline constexpr int kPlannerDatabaseWaitMs = 60000;

// Marks the missing local files that SettingsText names
// ("MARQPlannerDBPath", "RecognizedCaptchasDBPath") as being made and makes
// each on a thread of its own, logging what it did; opens each existing one
// once on a thread of its own. Call after the engine's folders
// are set and before the listener starts, so that no request can come
// before the mark.
void StartMakingPlannerDatabases(const std::string& SettingsText);

// Waits for the start-up making to end (join); call when the server stops,
// before the engine shuts down. Afterwards no file is marked.
void FinishMakingPlannerDatabases();

// Returns at once when Path is not being made at start (or when called by
// the making itself); otherwise waits until it is made or BoundMs have
// passed, and sets *Waited. True when it is not (or no longer) being made.
bool WaitPlannerDatabaseMade(const std::string& Path, int BoundMs = kPlannerDatabaseWaitMs,
                             bool* Waited = nullptr);
