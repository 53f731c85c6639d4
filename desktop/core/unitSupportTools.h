// What the start-up, the shutdown and the profile storage ask of the support
// tools: the session marker that tells an unclean end of the previous run,
// and the questions about the database server's availability (the dialog
// itself and its diagnosis belong to the user interface, through the UI
// seam).
#pragma once

#include <string>

// The session marker (data id 401): one line per running instance, "pid:start"
// with the process's start time in clock ticks since boot, so a process id
// that the system handed to another program is not taken for a live instance.
// Keeps the lines of live instances, adds this process and writes the file
// back; a dropped line logs "*** Previous session was not ended correctly"
// and offers the bug report through the UI seam. True when a line was
// dropped.
bool CheckPreviousSession();
// Removes this process's line (up to 40 tries, 200 ms apart).
void RemoveSessionMarker();
// The start time of a process ("" when it does not run).
std::string ProcessStartTime(int Pid);

// True unless "&Cancel" was chosen.
bool AskServerAvailableRetryCancel(const std::string& Message);
// True when "&Retry" was chosen.
bool AskServerAvailableRetryAbort(const std::string& Message);
void AskServerAvailableClose(const std::string& Message);
