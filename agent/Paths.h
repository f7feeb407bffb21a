// `tulka paths`: every folder the container and its libraries use for this
// user, and why each is the one it is.
#pragma once

#include <string>

namespace tulka::agent {

// Prints one line a folder ("data", "settings", "registry", "policy", "PDF",
// "log", "runtime"): its name, its path and, in brackets, why.
int runPaths(const std::string& folder);

}  // namespace tulka::agent
