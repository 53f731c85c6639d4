// The process-wide named lock "unitHTTP" that keeps login prompts one at a
// time. It lives in a file of its own because the named lock's header and
// the runtime's thread header both declare a lock class of the same name.

#include "base/unitCriticalSection.h"

namespace {

TCriticalSection& HTTPLock() {
    static TCriticalSection cs("unitHTTP");
    return cs;
}

}  // namespace

// The lock stays out of the header, so these two are the lock's own entry
// and exit, not holders the analysis could check.
void EnterHTTPPromptLock() NO_THREAD_SAFETY_ANALYSIS {
    HTTPLock().Enter();
}
void LeaveHTTPPromptLock() NO_THREAD_SAFETY_ANALYSIS {
    HTTPLock().Leave();
}
