#include "server/app/RegisterServerModules.h"

#include "server/core/unitExtServerModule.h"
#include "server/core/unitOptions.h"
#include "server/planner/unitMARQPlannerDB.h"
#include "server/planner/unitMARQPlannerDBHTTPServer.h"

void RegisterServerModules() {
    // One line per module class, as RegisterExtServerModule<TModuleClass>();
    // a module's name comes from its class (Module=<name> in a request).
    // The status pages ("/status.dl", "/status.html", Module=ServerHealthStatus)
    // answer through the request hook: SetStatusRequestHandler(HandleStatusRequest);
    RegisterPlannerModules();  // "MARQPlanner" and "RecognizedCaptchasDB"
    // The command executor's planner results go through the planner library.
    InstallMARQPlannerDBFactory();
}
