// The container's view of the in-process servers: registering the libraries
// that lie beside it, and listing what the registered ones offer.
#pragma once

#include <ostream>
#include <string>

namespace tulka::agent {

// Registers TulkaBase.so and TulkaHost.so from the container's own folder into
// the current user's registry; unchanged entries are not written again.
// Returns false (with a message on stderr) when a library cannot be registered.
bool registerLibrariesBeside(const std::string& folder);

// Runs a server library's DllRegisterServer (or DllUnregisterServer); false,
// with a message on stderr, when the library cannot be loaded or refuses.
bool registerLibrary(const std::string& path, bool unregister = false);
// The libraries beside the container, or those named: `tulka register` and
// `tulka unregister`.
int registerTool(const std::string& folder, bool unregister, int argc, char** argv);

// Every registered class of the system with its interface's members and DISPIDs.
void printTypeLibraries(std::ostream& out);

}  // namespace tulka::agent
