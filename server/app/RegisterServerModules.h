// The modules of QXDBServer. Static libraries drop units that nothing
// references, so the module classes are registered here explicitly, once,
// before the service starts.
#pragma once

// Registers every module class of the server (one line each) and the
// handler of the status pages. Call once from main().
void RegisterServerModules();
