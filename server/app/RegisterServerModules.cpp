#include "server/app/RegisterServerModules.h"

#include "server/core/unitExtServerModule.h"
#include "server/core/unitOptions.h"

void RegisterServerModules() {
    // One line per module class, as RegisterExtServerModule<TModuleClass>();
    // a module's name comes from its class (Module=<name> in a request).
    // The status pages ("/status.dl", "/status.html", Module=ServerHealthStatus)
    // answer through the request hook: SetStatusRequestHandler(HandleStatusRequest);
}
