// A child a test starts (a server, an X server, a window manager) ends with
// the test program: killed outright (CTest's time-out sends SIGKILL), the
// program runs no destructor that could stop it, and on CI such children
// pile up.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

// Called in the child between fork and exec. The kernel sends SIGKILL when
// the thread that forked ends, so children are started from the test's own
// thread, which lives as long as the test; a parent already gone before the
// request was made is seen here.
inline void EndWithParent(pid_t Parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != Parent) ::_exit(127);
}

}  // namespace testsupport
