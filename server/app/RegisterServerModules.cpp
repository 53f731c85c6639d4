#include "server/app/RegisterServerModules.h"

#include "server/core/unitExtServerModule.h"
#include "server/core/unitOptions.h"
#include "server/core/unitQXDBIServerModule.h"
#include "server/core/unitServerInfoModule.h"
#include "server/core/unitServerStatus.h"

void RegisterServerModules() {
    // One line per module class, as RegisterExtServerModule<TModuleClass>();
    // a module's name comes from its class (Module=<name> in a request).
    RegisterExtServerModule<TQXDBIServerModule>();
    RegisterExtServerModule<TInfoHTTPServer>();
    // The status pages ("/status.dl", "/status.html", Module=ServerHealthStatus)
    // answer through the request hook.
    SetStatusRequestHandler(&HandleStatusRequest);
}
