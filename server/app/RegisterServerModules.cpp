#include "server/app/RegisterServerModules.h"

#include "server/core/unitExtServerModule.h"
#include "server/core/unitOptions.h"
#include "server/core/unitQXDBIServerModule.h"
#include "server/core/unitServerInfoModule.h"
#include "server/core/unitServerStatus.h"
#include "server/planner/unitMARQPlannerDB.h"
#include "server/planner/unitMARQPlannerDBHTTPServer.h"

void RegisterServerModules() {
    // One line per module class, as RegisterExtServerModule<TModuleClass>();
    // a module's name comes from its class (Module=<name> in a request).
    RegisterExtServerModule<TQXDBIServerModule>();
    RegisterExtServerModule<TInfoHTTPServer>();
    RegisterPlannerModules();  // "MARQPlanner" and "RecognizedCaptchasDB"
    // The command executor's planner results go through the planner library.
    InstallMARQPlannerDBFactory();
    // The status pages ("/status.dl", "/status.html", Module=ServerHealthStatus)
    // answer through the request hook.
    SetStatusRequestHandler(&HandleStatusRequest);
}
